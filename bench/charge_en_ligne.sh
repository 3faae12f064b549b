#!/usr/bin/env bash
# Load of the on-line service beside the desktop server (wrk, 64 connections): 10 logged-in
# sessions each working in a société of its own (on-line: 10 cabinets), a mix of the entry list,
# the chart page and entry validations, then entry validations alone. Prints req/s, p50 and p99
# of each. On-line it also prints the round trips to PostgreSQL of one entry's validation (the
# server's sends on its PostgreSQL sockets, counted by strace over sequential posts), and the
# floor: the entry's raw transaction in one pipelined exchange through pgbench, at the same
# concurrency on the same database (fsync on). Run by hand: bench/charge_en_ligne.sh [seconds]
set -euo pipefail
# One key for every process of the run (their sessions are shared); production wants 32 bytes at least.
cle_secrete=$(openssl rand -base64 48)
cd "$(dirname "$0")/.."
duree=${1:-10}
script/build sorvane >/dev/null
BIN_PG=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)
travail=$(mktemp -d /tmp/sorvane-banc-el.XXXXXX)
dossier_pg=$(mktemp -d /tmp/pg.XXXXXX)  # of its own: the cluster's user must reach it
pids=()
nettoyer() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  exec 3>&- || true  # the mail server stops when its input closes
  script/pg_temporaire stop "$dossier_pg" || true
  rm -rf "$travail"
}
trap nettoyer EXIT

demarrer() {  # mode port -> the server's pid in pids
  local mode=$1 port=$2
  mkdir -p "$travail/$mode"
  if [ "$mode" = en_ligne ]; then
    LOCAL_DATA_DIR="$travail/$mode" SECRET_KEY="$cle_secrete" FLASK_ENV=production SORVANE_MODE=saas SORVANE_DB_URL="$url_pg" SORVANE_DB_URL_APP="$url_app" SORVANE_SAAS_URL="http://127.0.0.1:$port" \
      SMTP_SERVER=localhost SMTP_PORT="$port_smtp" SMTP_LOGIN=envoi@banc.test SMTP_PASSWORD=banc \
      SSL_CERT_FILE="$travail/smtp/smtp.pem" build/sorvane --port "$port" >"$travail/$mode.log" 2>&1 &
  else
    LOCAL_DATA_DIR="$travail/$mode" SECRET_KEY="$cle_secrete" FLASK_ENV=production \
      build/sorvane --port "$port" >"$travail/$mode.log" 2>&1 &
  fi
  pids+=($!)
  for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/chargement-fenetre" && return 0; sleep 0.1; done
  echo "serveur $mode muet" >&2; cat "$travail/$mode.log" >&2; exit 1
}

# On-line a cabinet exists once its address is proved by the mailed code: a local mail server
# receives the codes (the tests' own), which the preparation reads back.
source bench/courrier_local.sh
demarrer_courrier

url_pg=$(script/pg_temporaire start "$dossier_pg" --fsync)
port_pg=${url_pg##*:}; port_pg=${port_pg%%/*}
echo "PostgreSQL du banc : fsync = $(psql "$url_pg" -Atc 'SHOW fsync')"
# Production serves the requests through a login account of their own, made at the first start.
url_app="postgresql://sorvane_requetes:banc-$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n')@${url_pg#postgresql://*@}"
# The round trips of one entry's validation: what the server sends on its PostgreSQL sockets
# while it validates N entries one after the other.
allers_retours() {  # port pid
  local port=$1 pid=$2 n=50 cookie csrf sid corps
  IFS=$'\t' read -r cookie csrf sid corps <"$travail/en_ligne.sessions"
  poster() {
    curl -s -o /dev/null -w '%{http_code}' -H "Cookie: $cookie" -H "Content-Type: application/json" -H "Accept: application/json" \
      -H "X-CSRFToken: $csrf" --data "$corps" "http://127.0.0.1:$port/api/saisie/valider"
  }
  poster >/dev/null
  strace -f -yy -e trace=sendto,write -o "$travail/strace" -p "$pid" 2>/dev/null &
  local st=$!
  sleep 1
  for _ in $(seq $n); do poster >/dev/null; done
  sleep 0.5
  kill -INT $st; wait $st 2>/dev/null || true
  local envois
  envois=$(grep -c -- "->127.0.0.1:$port_pg\]" "$travail/strace" || true)
  echo "  allers-retours PostgreSQL par écriture validée : $(awk -v e="$envois" -v n=$n 'BEGIN { printf "%.1f", e / n }') ($envois envois sur $n écritures, strace)"
}

# The floor: the entry's raw transaction (plancher.sql) through pgbench, 64 clients.
plancher() {  # nombre de sessions
  psql "$url_pg" -qAt -v ON_ERROR_STOP=1 -f bench/charge_en_ligne_plancher_preparer.sql
  sed "s/__SCHEMA__/partage/g" bench/charge_en_ligne_plancher.sql >"$travail/plancher.sql"
  "$BIN_PG/pgbench" -n -M extended -c 64 -j 8 -T "$duree" -D societes="$1" -D schema=partage -f "$travail/plancher.sql" \
    -l --log-prefix="$travail/pgbench" "$url_pg" >"$travail/pgbench.txt" 2>&1 || { cat "$travail/pgbench.txt" >&2; exit 1; }
  local tps
  tps=$(grep -oE "tps = [0-9.]+" "$travail/pgbench.txt" | head -1 | cut -d' ' -f3)
  # Per-transaction log: the third field is the latency in microseconds.
  cat "$travail"/pgbench.* | awk '{ print $3 }' | sort -n | awk -v tps="$tps" '{ l[NR] = $1 } END {
    printf "  %.0f transactions/s, p50 %.1f ms, p99 %.1f ms\n", tps, l[int(NR * 0.5)] / 1000, l[int(NR * 0.99)] / 1000 }'
}

for mode in en_ligne bureau; do
  port=$([ "$mode" = en_ligne ] && echo 59411 || echo 59412)
  demarrer "$mode" "$port"
  python3 bench/charge_en_ligne_preparer.py "http://127.0.0.1:$port" "$mode" 10 "$travail/$mode.sessions" "$travail/smtp/messages"
  titre=$([ "$mode" = en_ligne ] && echo "En ligne (PostgreSQL, 10 cabinets)" || echo "Bureau (SQLite, 10 sessions)")
  [ "$mode" = en_ligne ] && allers_retours "$port" "${pids[-1]}"
  echo "$titre, 64 connexions, ${duree} s, pages et écritures :"
  SESSIONS_BANC="$travail/$mode.sessions" wrk -t8 -c64 -d"${duree}s" -s bench/charge_en_ligne.lua "http://127.0.0.1:$port" |
    grep -E "req/s"
  echo "$titre, 64 connexions, ${duree} s, écritures validées seules :"
  SESSIONS_BANC="$travail/$mode.sessions" SAISIE_SEULE=1 wrk -t8 -c64 -d"${duree}s" -s bench/charge_en_ligne.lua \
    "http://127.0.0.1:$port" | grep -E "req/s"
  if [ "$mode" = en_ligne ]; then
    echo "Plancher : la transaction brute d'une écriture en un échange (pgbench, 64 clients, ${duree} s) :"
    plancher 10
  fi
done
echo "Charge de la machine : $(uptime | sed 's/.*load average: //')"
