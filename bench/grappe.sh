#!/usr/bin/env bash
# The on-line service on the cluster of deploy/grappe (two PostgreSQL nodes under Patroni,
# synchronous commits, fsync on), wrk at 64 connections: 1, 2 and 4 service processes behind a
# web HAProxy, each through pgbouncer (transaction mode) and the database HAProxy to the leader,
# beside one process speaking straight to the leader's PostgreSQL. Same load as
# bench/charge_en_ligne.sh (10 cabinets: entry list, chart page, entry validations). Prints
# req/s, p50 and p99 of each and the ratios to the straight process. Run by hand:
# bench/grappe.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
duree=${1:-10}
script/build sorvane >/dev/null
travail=$(mktemp -d /tmp/sorvane-banc-grappe.XXXXXX)
chmod 711 "$travail"  # the cluster's user must reach its folder
pids=()
nettoyer() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  exec 3>&- || true  # the mail server stops when its input closes
  [ -f "$travail/grappe/pids" ] && SORVANE_GRAPPE_ARRET=immediat deploy/grappe/arreter "$travail/grappe"
  rm -rf "$travail"
}
trap nettoyer EXIT
port_libre() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# The codes that prove a new cabinet's address go to a local mail server, read back by the preparation.
source bench/courrier_local.sh
demarrer_courrier
courrier=(SMTP_SERVER=localhost SMTP_PORT="$port_smtp" SMTP_LOGIN=envoi@banc.test SMTP_PASSWORD=banc
          SSL_CERT_FILE="$travail/smtp/smtp.pem")

# The cluster with four service processes.
env "${courrier[@]}" SORVANE_GRAPPE_PORT=libres SORVANE_GRAPPE_SERVICES=4 SORVANE_GRAPPE_SAUVEGARDE_INITIALE=non \
  deploy/grappe/demarrer "$travail/grappe" >/dev/null || { tail -n 30 "$travail"/grappe/n1/patroni.log >&2; exit 1; }
# shellcheck disable=SC1091
. "$travail/grappe/adresses"
read -r -a services <<<"$SERVICES"

# One more process, straight to the leader's PostgreSQL: no pgbouncer, no HAProxy.
leader=$(curl -sf "$PATRONI_N1/primary" >/dev/null && echo N1 || echo N2)
url_direct=$(eval echo "\$URL_PG_DIRECT_$leader")
port_pg=$(echo "$url_direct" | sed -E 's|.*:([0-9]+)/.*|\1|')
mdp_app=$(cat "$DOSSIER/secrets/sorvane_requetes")
port_direct=$(port_libre)
mkdir -p "$travail/direct"
env "${courrier[@]}" LOCAL_DATA_DIR="$travail/direct" SECRET_KEY="$(cat "$DOSSIER/secrets/cle_sessions")" \
  EMCEF_ENCRYPTION_KEY="$(cat "$DOSSIER/secrets/cle_emecef")" FLASK_ENV=production SORVANE_MODE=saas \
  SORVANE_DB_URL="$url_direct" SORVANE_DB_URL_APP="postgresql://sorvane_requetes:$mdp_app@127.0.0.1:$port_pg/sorvane" \
  SORVANE_SAAS_URL="http://127.0.0.1:$port_direct" build/sorvane --port "$port_direct" >"$travail/direct.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do curl -s -o /dev/null "http://127.0.0.1:$port_direct/chargement-fenetre" && break; sleep 0.1; done

# The web fronts over the first 1, 2 and 4 processes.
ports_front=()
{
  printf 'defaults\n  mode http\n  timeout connect 3s\n  timeout client 5m\n  timeout server 5m\n'
  for n in 1 2 4; do
    p=$(port_libre); ports_front+=("$p")
    printf 'listen web%d\n  bind 127.0.0.1:%d\n  balance roundrobin\n' "$n" "$p"
    for i in $(seq 0 $((n - 1))); do printf '  server s%d %s\n' "$i" "${services[$i]#http://}"; done
  done
} >"$travail/fronts.cfg"
haproxy -db -f "$travail/fronts.cfg" >"$travail/fronts.log" 2>&1 &
pids+=($!)
sleep 0.5

/usr/bin/python3 bench/charge_en_ligne_preparer.py "${services[0]}" en_ligne 10 "$travail/sessions" "$travail/smtp/messages"
mesurer() {  # url -> "req/s p50 p99 errors" of wrk at 64 connections
  SESSIONS_BANC="$travail/sessions" wrk -t8 -c64 -d"${duree}s" -s bench/charge_en_ligne.lua "$1" | grep -E "req/s"
}
echo "Sur la grappe (Patroni, 2 nœuds, validations synchrones, fsync actif), 10 cabinets, 64 connexions, ${duree} s :"
ligne_direct=$(mesurer "http://127.0.0.1:$port_direct")
echo "  1 processus, directement sur PostgreSQL (leader) :$ligne_direct"
base=$(echo "$ligne_direct" | awk '{print $1}')
for k in 0 1 2; do
  n=$([ $k = 0 ] && echo 1 || { [ $k = 1 ] && echo 2 || echo 4; })
  ligne=$(mesurer "http://127.0.0.1:${ports_front[$k]}")
  rps=$(echo "$ligne" | awk '{print $1}')
  echo "  $n processus, HAProxy web + pgbouncer + HAProxy base :$ligne  (× $(awk -v a="$rps" -v b="$base" 'BEGIN { printf "%.2f", a / b }') du direct)"
done
