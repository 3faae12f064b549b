#!/usr/bin/env bash
# Requests per second and latency percentiles of a light page under 64 concurrent clients (wrk),
# against the server program on a fresh data folder. Run by hand: bench/charge_http.sh [seconds]
set -euo pipefail
# One key for every process of the run (their sessions are shared); production wants 32 bytes at least.
cle_secrete=$(openssl rand -base64 48)
cd "$(dirname "$0")/.."
duree=${1:-10}
script/build sorvane >/dev/null
dossier=$(mktemp -d /tmp/sorvane-bench.XXXXXX)
port=58799
LOCAL_DATA_DIR="$dossier" SECRET_KEY="$cle_secrete" FLASK_ENV=production SORVANE_MODE_BUREAU=1 \
  build/sorvane --port "$port" >/dev/null 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null; rm -rf "$dossier"' EXIT
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/chargement-fenetre" && break; sleep 0.1; done
echo "Page relais /chargement-fenetre, 64 clients, ${duree} s :"
wrk -t8 -c64 -d"${duree}s" --latency "http://127.0.0.1:$port/chargement-fenetre" | grep -E "Requests/sec|Latency|50%|90%|99%"
echo "Page d'erreur 404 (gabarit + contexte), 64 clients, ${duree} s :"
wrk -t8 -c64 -d"${duree}s" --latency -H "Accept: text/html" "http://127.0.0.1:$port/absente" | grep -E "Requests/sec|Latency|50%|90%|99%"
