#!/usr/bin/env bash
# Load of the on-line service beside the desktop server (wrk, 64 connections): 10 logged-in
# sessions each working in a société of its own (on-line: 10 cabinets), a mix of the entry list,
# the chart page and entry validations. Prints req/s, p50 and p99 of each. Run by hand:
# bench/charge_en_ligne.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
duree=${1:-10}
script/build sorvane >/dev/null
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
    LOCAL_DATA_DIR="$travail/$mode" SECRET_KEY=banc FLASK_ENV=production SORVANE_MODE=saas SORVANE_DB_URL="$url_pg" SORVANE_DB_URL_APP="$url_app" \
      SMTP_SERVER=localhost SMTP_PORT="$port_smtp" SMTP_LOGIN=envoi@banc.test SMTP_PASSWORD=banc \
      SSL_CERT_FILE="$travail/smtp/smtp.pem" build/sorvane --port "$port" >"$travail/$mode.log" 2>&1 &
  else
    LOCAL_DATA_DIR="$travail/$mode" SECRET_KEY=banc FLASK_ENV=production \
      build/sorvane --port "$port" >"$travail/$mode.log" 2>&1 &
  fi
  pids+=($!)
  for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/chargement-fenetre" && return 0; sleep 0.1; done
  echo "serveur $mode muet" >&2; cat "$travail/$mode.log" >&2; exit 1
}

# On-line a cabinet exists once its address is proved by the mailed code: a local mail server
# receives the codes (the tests' own), which the preparation reads back.
mkdir -p "$travail/smtp"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 \
  -keyout "$travail/smtp/smtp.key" -out "$travail/smtp/smtp.pem" 2>/dev/null
mkfifo "$travail/smtp/entree"
/usr/bin/python3 tests/email/serveur_smtp.py "$travail/smtp" starttls envoi@banc.test banc <"$travail/smtp/entree" >"$travail/smtp/port" 2>"$travail/smtp/erreurs" &
pids+=($!)
exec 3>"$travail/smtp/entree"
for _ in $(seq 100); do [ -s "$travail/smtp/port" ] && break; sleep 0.1; done
port_smtp=$(cat "$travail/smtp/port")
[ -n "$port_smtp" ] || { echo "serveur de courrier muet" >&2; exit 1; }

url_pg=$(script/pg_temporaire start "$dossier_pg" --fsync)
echo "PostgreSQL du banc : fsync = $(psql "$url_pg" -Atc 'SHOW fsync')"
# Production serves the requests through a login account of their own, made at the first start.
url_app="postgresql://sorvane_requetes:banc-$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n')@${url_pg#postgresql://*@}"
for mode in en_ligne bureau; do
  port=$([ "$mode" = en_ligne ] && echo 58811 || echo 58812)
  demarrer "$mode" "$port"
  python3 bench/charge_en_ligne_preparer.py "http://127.0.0.1:$port" "$mode" 10 "$travail/$mode.sessions" "$travail/smtp/messages"
  echo "$([ "$mode" = en_ligne ] && echo "En ligne (PostgreSQL, 10 cabinets)" || echo "Bureau (SQLite, 10 sessions)"), 64 connexions, ${duree} s :"
  SESSIONS_BANC="$travail/$mode.sessions" wrk -t8 -c64 -d"${duree}s" -s bench/charge_en_ligne.lua "http://127.0.0.1:$port" |
    grep -E "req/s"
done
