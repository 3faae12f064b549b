#!/usr/bin/env bash
# Every entry written once, through crashes: clients post entries each with its key and send an
# entry again with the same key after any error, and after a 409 of a key still served wait and
# send it again as the entry page does (deploy/essai_chaos_clients.py), while the program's
# processes are killed (SIGKILL) every 2 to 3 s and started again on their port.
#   deploy/essai_chaos.sh en_ligne [--duree S] [--clients C]
#     the on-line service as deployed: Debian's HAProxy with deploy/haproxy.cfg (TLS on a
#     self-signed certificate) in front of two processes on one PostgreSQL database, which is
#     restarted once half-way (fast: its connections are cut). The database is a throwaway
#     cluster of its own (script/pg_temporaire), never the server of SORVANE_TEST_PG_URL, which
#     other tests use meanwhile.
#   deploy/essai_chaos.sh poste [--duree S] [--clients C]
#     the desktop program: one process on a data folder of SQLite files, the clients speaking to
#     it directly as the window's page does.
#   --factures: the clients issue e-MECeF sales through the invoicing pages instead
#     (deploy/essai_chaos_factures.py) to the local e-MECeF service of the tests
#     (emulateur_emecef: SORVANE_EMULATEUR_EMECEF, else build/emulateur_emecef), which loses
#     answers meanwhile, and who sometimes type the portal line of another sale (two sales « à
#     vérifier » completed at the same moment with their lines swapped among them); at the end
#     every invoice the service holds as confirmed is in the books once, under its own code, no
#     other sale's line was accepted, and the month's closure page shows no difference.
# At the end the books of each société are read: every acknowledged entry is there once, no label
# is saved twice, the trial balance is the sum of the acknowledged entries and of those of unknown
# outcome that were saved. Exits 0 when all holds, 1 otherwise; 77 (skipped) when haproxy is
# missing on-line, unless CI is set: CI fails then, naming it. Free ports only. The program:
# SORVANE_BINAIRE, else build/sorvane.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../script/lib/processus.sh"
cd "$(dirname "$0")/.."
racine=$PWD
mode=${1:-}
[ "$mode" = en_ligne ] || [ "$mode" = poste ] || { echo "usage : $0 en_ligne|poste [--factures] [--duree S] [--clients C]" >&2; exit 2; }
shift
duree=60 clients=16 factures=0
[ "$mode" = poste ] && duree=40
while [ $# -gt 0 ]; do
  case "$1" in
    --factures) factures=1; shift ;;
    --duree) duree=$2; shift 2 ;;
    --clients) clients=$2; shift 2 ;;
    *) echo "option inconnue : $1" >&2; exit 2 ;;
  esac
done
if [ "$mode" = en_ligne ]; then
  for outil in /usr/sbin/haproxy /usr/bin/psql; do
    [ -x "$outil" ] && continue
    # 77: skipped (CTest's SKIP_RETURN_CODE); under CI the tools must be there (script/bootstrap).
    [ -n "${CI:-}" ] && { echo "ÉCHEC : $outil introuvable ; script/bootstrap installe son paquet" >&2; exit 1; }
    echo "$outil introuvable : test non joué" >&2
    exit 77
  done
fi
binaire=${SORVANE_BINAIRE:-$racine/build/sorvane}
[ -x "$binaire" ] || { echo "programme introuvable : $binaire (script/build sorvane)" >&2; exit 2; }
emulateur=${SORVANE_EMULATEUR_EMECEF:-$(dirname "$binaire")/emulateur_emecef}
[ "$factures" = 0 ] || [ -x "$emulateur" ] ||
  { echo "émulateur e-MECeF introuvable : $emulateur (script/build emulateur_emecef)" >&2; exit 2; }

travail=$(mktemp -d /tmp/sorvane-chaos.XXXXXX)
pids=()    # process i's pid in pids[i]
autres=()  # HAProxy, the mail server, the clients
dossier_pg=""
nettoyer() {
  for p in "${pids[@]}" "${autres[@]}"; do tuer "$p"; done
  exec 3>&- 2>/dev/null || true
  [ -n "$dossier_pg" ] && script/pg_temporaire stop "$dossier_pg" || true
  rm -rf "$travail"
}
trap nettoyer EXIT

port_libre() {
  /usr/bin/python3 -c 'import socket
s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}
secret=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
fernet=$("$binaire" --nouvelle-cle-fernet)
if [ "$mode" = en_ligne ]; then
  processus=2
  dossier_pg=$(mktemp -d /tmp/pg.XXXXXX)
  url_pg=$(script/pg_temporaire start "$dossier_pg")
  compte="sorvane_chaos_$$"
  mot_de_passe=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
  reste="${url_pg#*://}"
  url_app="postgresql://$compte:$mot_de_passe@${reste#*@}"
  # The mail server that receives the sign-up codes, and the proxy's certificate.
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
  port_https=$(port_libre)
else
  processus=1
fi
ports=(); for _ in $(seq "$processus"); do ports+=("$(port_libre)"); done
emecef=()  # the program's settings of the e-MECeF service
if [ "$factures" = 1 ]; then
  # The taxpayer's token carries his IFU, as the DGI's does: the first société's, as
  # bench/charge_en_ligne_preparer.py gives it.
  ifu=3201234567800
  jeton_emecef=$(/usr/bin/python3 -c 'import base64, json, sys
b = lambda o: base64.urlsafe_b64encode(json.dumps(o).encode()).rstrip(b"=").decode()
print(b({"alg": "HS256", "typ": "JWT"}) + "." + b({"ifu": sys.argv[1], "nameid": "caisse-chaos"}) + ".c2lnbmF0dXJl")' "$ifu")
  mkdir -p "$travail/emecef"
  "$emulateur" --token "$jeton_emecef" --port "$(port_libre)" --dossier "$travail/emecef" >"$travail/emecef/adresse" 2>&1 &
  autres+=($!)
  for _ in $(seq 100); do grep -qs '^SORVANE_EMECEF_CA=' "$travail/emecef/adresse" && break; sleep 0.1; done
  url_emecef=$(sed -n 's/^SORVANE_EMECEF_URL_TEST=//p' "$travail/emecef/adresse")
  [ -n "$url_emecef" ] || { echo "émulateur e-MECeF muet" >&2; cat "$travail/emecef/adresse" >&2; exit 1; }
  emecef=(SORVANE_EMECEF_URL_TEST="$url_emecef" SORVANE_EMECEF_CA="$travail/emecef/emulateur.pem" SORVANE_EMECEF_TIMEOUT=5)
fi

demarrer() {  # i: starts process i on its port
  local i=$1
  if [ "$mode" = en_ligne ]; then
    mkdir -p "$travail/p$i"
    env LOCAL_DATA_DIR="$travail/p$i" UPLOAD_FOLDER="$travail/p$i/uploads" SECRET_KEY="$secret" \
      EMCEF_ENCRYPTION_KEY="$fernet" FLASK_ENV=production SORVANE_BASEDIR="$racine" \
      SORVANE_MODE=saas SORVANE_DB_URL="$url_pg" SORVANE_DB_URL_APP="$url_app" SORVANE_PROXY_CONFIANCE=127.0.0.1 \
      SORVANE_SAAS_URL="https://127.0.0.1:$port_https" NOTIFICATIONS_URL= VERSION_CHECK_URL= TELEMETRIE_COMPTES_URL= \
      SMTP_SERVER=localhost SMTP_PORT="$port_smtp" SMTP_LOGIN=envoi@essai.test SMTP_PASSWORD=essai \
      SSL_CERT_FILE="$travail/smtp/smtp.pem" "${emecef[@]}" \
      "$binaire" --hote 127.0.0.1 --port "${ports[$i]}" >>"$travail/p$i.out" 2>&1 &
  else
    # As script/server runs it: the data folder of the desktop program.
    env LOCAL_DATA_DIR="$travail/donnees" UPLOAD_FOLDER="$travail/donnees/uploads" SECRET_KEY="$secret" \
      EMCEF_ENCRYPTION_KEY="$fernet" FLASK_ENV=production SORVANE_BASEDIR="$racine" SORVANE_MODE_BUREAU=1 \
      NOTIFICATIONS_URL= VERSION_CHECK_URL= TELEMETRIE_COMPTES_URL= "${emecef[@]}" \
      "$binaire" --hote 127.0.0.1 --port "${ports[$i]}" >>"$travail/p$i.out" 2>&1 &
  fi
  pids[$i]=$!
}
repond() { curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$1/chargement-fenetre"; }
attendre_reponse() {  # i
  for _ in $(seq 300); do repond "${ports[$1]}" && return 0; sleep 0.1; done
  echo "processus $(($1 + 1)) muet" >&2; tail -20 "$travail/p$1.out" >&2; exit 1
}

for i in $(seq 0 $((processus - 1))); do demarrer "$i"; done
for i in $(seq 0 $((processus - 1))); do attendre_reponse "$i"; done
if [ "$mode" = en_ligne ]; then
  deploy/copie_haproxy.sh "$travail/haproxy.cfg" "$(port_libre)" "$port_https" "$travail/tls/sorvane.pem" \
    "$travail/haproxy.sock" "${ports[@]}"
  /usr/sbin/haproxy -db -f "$travail/haproxy.cfg" >"$travail/haproxy.log" 2>&1 &
  autres+=($!)
  for _ in $(seq 100); do [ -S "$travail/haproxy.sock" ] && break; sleep 0.1; done
  # Two cabinets, one société each; the clients share their sessions.
  /usr/bin/python3 bench/charge_en_ligne_preparer.py "http://127.0.0.1:${ports[0]}" en_ligne 2 "$travail/sessions" \
    "$travail/smtp/messages" >/dev/null
  url_clients="https://127.0.0.1:$port_https" base="$url_pg"
  echo "HAProxy (TLS) devant $processus processus sur PostgreSQL, $clients clients, un processus tué toutes les 2 à 3 s pendant $duree s, PostgreSQL redémarré une fois :"
else
  # One user, two sociétés.
  mkdir -p "$travail/donnees"
  /usr/bin/python3 bench/charge_en_ligne_preparer.py "http://127.0.0.1:${ports[0]}" bureau 2 "$travail/sessions" >/dev/null
  url_clients="http://127.0.0.1:${ports[0]}" base="$travail/donnees"
  echo "Programme du poste (SQLite), $clients clients, tué toutes les 2 à 3 s pendant $duree s :"
fi

if [ "$factures" = 1 ]; then
  echo "  les clients établissent des factures e-MECeF ; la DGI perd une réponse toutes les demi-secondes environ"
  /usr/bin/python3 deploy/essai_chaos_factures.py "$url_clients" "$travail/sessions" "$clients" "$travail/arret" "$base" \
    "$url_emecef" "$jeton_emecef" "$ifu" >"$travail/clients.out" 2>&1 &
else
  /usr/bin/python3 deploy/essai_chaos_clients.py "$url_clients" "$travail/sessions" "$clients" "$travail/arret" "$base" \
    >"$travail/clients.out" 2>&1 &
fi
clients_pid=$!
autres+=($clients_pid)
debut=$SECONDS
tues=0 pg_redemarre=0
while [ $((SECONDS - debut)) -lt "$duree" ]; do
  sleep "2.$(printf %03d $((RANDOM % 1000)))"  # 2 to 3 s
  if [ "$mode" = en_ligne ] && [ "$pg_redemarre" = 0 ] && [ $((SECONDS - debut)) -ge $((duree / 2)) ]; then
    script/pg_temporaire restart "$dossier_pg"
    pg_redemarre=1
    echo "  PostgreSQL redémarré à $((SECONDS - debut)) s"
    continue
  fi
  i=$((RANDOM % processus))
  tuer "${pids[$i]}"
  wait "${pids[$i]}" 2>/dev/null || true
  tues=$((tues + 1))
  demarrer "$i"
done
# Every process serves again before the clients end their last entries.
for i in $(seq 0 $((processus - 1))); do attendre_reponse "$i"; done
echo "  processus tués : $tues"
touch "$travail/arret"
statut=0
wait "$clients_pid" || statut=$?
sed 's/^/  /' "$travail/clients.out"
exit "$statut"
