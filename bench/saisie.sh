#!/usr/bin/env bash
# The entry validation API under 64 concurrent clients (wrk posting balanced entries into one
# société), printed beside the floor of the same transaction committed straight into SQLite.
# Goal: p99 under 20 ms. Run by hand: bench/saisie.sh [seconds] [build folder]
set -euo pipefail
racine="$(cd "$(dirname "$0")/.." && pwd)"
duree=${1:-10}
build="${2:-$racine/build}"
ninja -C "$build" bench_app_saisie >/dev/null
travail=$(mktemp -d /tmp/sorvane-bench-saisie.XXXXXX)
trap 'exec 3>&- 2>/dev/null; wait 2>/dev/null; rm -rf "$travail"' EXIT

cd "$racine"
"$build/bench_app_saisie" plancher 2000

mkfifo "$travail/entree"
"$build/bench_app_saisie" serveur "$travail/serveur.txt" <"$travail/entree" &
exec 3>"$travail/entree"
for _ in $(seq 100); do [ -s "$travail/serveur.txt" ] && break; sleep 0.1; done
read -r port cookie corps <"$travail/serveur.txt"
cat >"$travail/post.lua" <<LUA
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["X-Requested-With"] = "XMLHttpRequest"
wrk.headers["Cookie"] = "$cookie"
wrk.body = [[$corps]]
LUA
for clients in 1 64; do
  echo "API /api/saisie/valider, $clients client(s), ${duree} s :"
  wrk -t"$(( clients < 8 ? clients : 8 ))" -c"$clients" -d"${duree}s" --latency -s "$travail/post.lua" \
    "http://127.0.0.1:$port/api/saisie/valider" | grep -E "Requests/sec|Latency|50%|90%|99%|Non-2xx|requests in"
done
exec 3>&-
wait
