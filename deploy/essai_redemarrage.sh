#!/usr/bin/env bash
# A rolling restart of the on-line service under load, as deployed: Debian's HAProxy with
# deploy/haproxy.cfg (TLS on a self-signed certificate) in front of N processes of the program on
# one PostgreSQL database. C clients post entries through HTTPS while the processes are restarted
# one by one (SIGTERM, wait for its exit, start again on its port, wait until HAProxy sees it up).
# Prints the requests, those that failed and the acknowledged entries missing from the database;
# fails unless both are 0.
#   deploy/essai_redemarrage.sh [--processus N] [--clients C] [--cabinets K] [--ports-libres]
# Ports 41100 (HTTP), 41101 (HTTPS), 41111… (processes) unless --ports-libres. The database: a
# fresh one on the server of SORVANE_TEST_PG_URL when set, else a throwaway cluster of its own.
# The program: SORVANE_BINAIRE, else build/sorvane.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../script/lib/processus.sh"
cd "$(dirname "$0")/.."
racine=$PWD
processus=4 clients=64 cabinets=8 ports_libres=0
while [ $# -gt 0 ]; do
  case "$1" in
    --processus) processus=$2; shift 2 ;;
    --clients) clients=$2; shift 2 ;;
    --cabinets) cabinets=$2; shift 2 ;;
    --ports-libres) ports_libres=1; shift ;;
    *) echo "option inconnue : $1" >&2; exit 2 ;;
  esac
done
if [ ! -x /usr/sbin/haproxy ]; then
  # 77: skipped (CTest's SKIP_RETURN_CODE); under CI the proxy must be there (script/bootstrap).
  [ -n "${CI:-}" ] && { echo "ÉCHEC : haproxy introuvable (/usr/sbin/haproxy) ; script/bootstrap installe le paquet haproxy" >&2; exit 1; }
  echo "haproxy introuvable (/usr/sbin/haproxy) : test non joué" >&2
  exit 77
fi
binaire=${SORVANE_BINAIRE:-$racine/build/sorvane}
[ -x "$binaire" ] || { echo "programme introuvable : $binaire (script/build sorvane)" >&2; exit 2; }

travail=$(mktemp -d /tmp/sorvane-redemarrage.XXXXXX)
pids=()           # process i's pid in pids[i]
autres=()         # HAProxy, the mail server
dossier_pg="" base_creee="" compte=""
nettoyer() {
  for p in "${pids[@]}" "${autres[@]}"; do tuer "$p"; done
  exec 3>&- 2>/dev/null || true
  if [ -n "$base_creee" ]; then
    psql "$SORVANE_TEST_PG_URL" -qAt -c "DROP DATABASE IF EXISTS $base_creee WITH (FORCE)" >/dev/null 2>&1 || true
    psql "$SORVANE_TEST_PG_URL" -qAt -c "DROP ROLE IF EXISTS $compte" >/dev/null 2>&1 || true
  fi
  [ -n "$dossier_pg" ] && script/pg_temporaire stop "$dossier_pg" || true
  rm -rf "$travail"
}
trap nettoyer EXIT

port_libre() {
  python3 -c 'import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}
if [ "$ports_libres" = 1 ]; then
  port_http=$(port_libre) port_https=$(port_libre)
  ports=(); for _ in $(seq "$processus"); do ports+=("$(port_libre)"); done
else
  port_http=41100 port_https=41101
  ports=(); for i in $(seq "$processus"); do ports+=($((41110 + i))); done
fi

# The database and the two accounts: the administrator prepares it, the requests log in apart.
if [ -n "${SORVANE_TEST_PG_URL:-}" ]; then
  base_creee="essai_redemarrage_$$_$RANDOM"
  psql "$SORVANE_TEST_PG_URL" -qAt -c "CREATE DATABASE $base_creee" >/dev/null
  url_pg="${SORVANE_TEST_PG_URL%/*}/$base_creee"
else
  dossier_pg=$(mktemp -d /tmp/pg.XXXXXX)
  url_pg=$(script/pg_temporaire start "$dossier_pg")
fi
compte="sorvane_essai_$$_$RANDOM"
mot_de_passe=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
reste="${url_pg#*://}"
url_app="postgresql://$compte:$mot_de_passe@${reste#*@}"

# The mail server that receives the sign-up codes (the tests' own), and the proxy's certificate.
mkdir -p "$travail/smtp" "$travail/tls"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 \
  -keyout "$travail/smtp/smtp.key" -out "$travail/smtp/smtp.pem" 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 \
  -keyout "$travail/tls/cle.pem" -out "$travail/tls/certificat.pem" 2>/dev/null
cat "$travail/tls/certificat.pem" "$travail/tls/cle.pem" >"$travail/tls/sorvane.pem"
mkfifo "$travail/smtp/entree"
/usr/bin/python3 tests/email/serveur_smtp.py "$travail/smtp" starttls envoi@essai.test essai <"$travail/smtp/entree" \
  >"$travail/smtp/port" 2>"$travail/smtp/erreurs" &
autres+=($!)
exec 3>"$travail/smtp/entree"
for _ in $(seq 100); do [ -s "$travail/smtp/port" ] && break; sleep 0.1; done
port_smtp=$(cat "$travail/smtp/port")
[ -n "$port_smtp" ] || { echo "serveur de courrier muet" >&2; exit 1; }

secret=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
fernet=$("$binaire" --nouvelle-cle-fernet)
demarrer() {  # i: starts process i on its port
  local i=$1
  mkdir -p "$travail/p$i"
  env LOCAL_DATA_DIR="$travail/p$i" UPLOAD_FOLDER="$travail/p$i/uploads" SECRET_KEY="$secret" \
    EMCEF_ENCRYPTION_KEY="$fernet" FLASK_ENV=production SORVANE_BASEDIR="$racine" \
    SORVANE_MODE=saas SORVANE_DB_URL="$url_pg" SORVANE_DB_URL_APP="$url_app" SORVANE_PROXY_CONFIANCE=127.0.0.1 \
    SORVANE_SAAS_URL="https://127.0.0.1:$port_https" NOTIFICATIONS_URL= VERSION_CHECK_URL= TELEMETRIE_COMPTES_URL= \
    SMTP_SERVER=localhost SMTP_PORT="$port_smtp" SMTP_LOGIN=envoi@essai.test SMTP_PASSWORD=essai \
    SSL_CERT_FILE="$travail/smtp/smtp.pem" \
    "$binaire" --hote 127.0.0.1 --port "${ports[$i]}" >>"$travail/p$i.out" 2>&1 &
  pids[$i]=$!
}
repond() { curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$1/chargement-fenetre"; }

# What HAProxy says of process i: UP when every backend sends it requests (the entry API's and the
# others'), else the first other state (DOWN, …).
etat() {
  python3 - "$travail/haproxy.sock" "sorvane$(($1 + 1))" <<'PY'
import socket, sys
s = socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); s.sendall(b"show stat\n")
texte = b""
while True:
    b = s.recv(65536)
    if not b: break
    texte += b
etats = [c[17] for c in (l.split(",") for l in texte.decode().splitlines())
         if len(c) > 17 and c[0].startswith("sorvane") and c[1] == sys.argv[2]]
print(next((e for e in etats if e != "UP"), "UP") if etats else "")
PY
}
attendre_en_service() {  # i: until HAProxy sends it requests again
  for _ in $(seq 300); do [ "$(etat "$1")" = UP ] && return 0; sleep 0.1; done
  echo "processus $(($1 + 1)) jamais revenu en service" >&2; tail -20 "$travail/p$1.out" >&2; exit 1
}

# Every process starts at once on the fresh database.
for i in $(seq 0 $((processus - 1))); do demarrer "$i"; done
for i in $(seq 0 $((processus - 1))); do
  for _ in $(seq 300); do repond "${ports[$i]}" && break; sleep 0.1; done
  repond "${ports[$i]}" || { echo "processus $((i + 1)) muet" >&2; tail -20 "$travail/p$i.out" >&2; exit 1; }
done
deploy/copie_haproxy.sh "$travail/haproxy.cfg" "$port_http" "$port_https" "$travail/tls/sorvane.pem" \
  "$travail/haproxy.sock" "${ports[@]}"
/usr/sbin/haproxy -db -f "$travail/haproxy.cfg" >"$travail/haproxy.log" 2>&1 &
pid_haproxy=$!
autres+=("$pid_haproxy")
for _ in $(seq 100); do [ -S "$travail/haproxy.sock" ] && break; sleep 0.1; done
# A port it could not bind (taken since it was chosen) makes it stop at once, its socket left behind.
sleep 0.5
kill -0 "$pid_haproxy" 2>/dev/null || { echo "HAProxy arrêté au démarrage :" >&2; tail -5 "$travail/haproxy.log" >&2; exit 1; }
for i in $(seq 0 $((processus - 1))); do attendre_en_service "$i"; done

python3 bench/charge_en_ligne_preparer.py "http://127.0.0.1:${ports[0]}" en_ligne "$cabinets" "$travail/sessions" \
  "$travail/smtp/messages" >/dev/null
echo "HAProxy (TLS) devant $processus processus, $clients clients sur $cabinets cabinets, redémarrage un par un :"
/usr/bin/python3 deploy/essai_redemarrage_clients.py "https://127.0.0.1:$port_https" "$travail/sessions" "$clients" \
  "$travail/arret" "$url_pg" >"$travail/clients.out" 2>&1 &
clients_pid=$!
autres+=($clients_pid)
sleep 3
for i in $(seq 0 $((processus - 1))); do
  debut=$(date +%s.%N)
  kill -TERM "${pids[$i]}"
  if ! timeout 40 tail --pid="${pids[$i]}" -f /dev/null; then
    echo "processus $((i + 1)) toujours là 40 s après SIGTERM" >&2; exit 1
  fi
  wait "${pids[$i]}" || { echo "processus $((i + 1)) : sortie en erreur" >&2; tail -20 "$travail/p$i.out" >&2; exit 1; }
  arret=$(python3 -c "import time; print('%.1f' % (time.time() - $debut))")
  demarrer "$i"
  attendre_en_service "$i"
  echo "  processus $((i + 1)) (port ${ports[$i]}) : arrêté en $arret s, de nouveau en service"
  sleep 1
done
sleep 2
touch "$travail/arret"
statut=0
wait "$clients_pid" || statut=$?
sed 's/^/  /' "$travail/clients.out"
# The proxy's account of what did not go cleanly (a retry elsewhere leaves its trace there).
if [ "$statut" != 0 ]; then
  grep -E 'sorvane_https' "$travail/haproxy.log" | grep -vE ' -{4} ' | head -10 | sed 's/^/  HAProxy : /'
fi
# Each stopped process said it had served everything it held.
servis=$(cat "$travail"/p*/logs/sorvane.log | grep -c "toutes les requêtes servies" || true)
echo "  arrêts avec toutes leurs requêtes servies : $servis sur $processus"
[ "$servis" = "$processus" ] || statut=1
exit "$statut"
