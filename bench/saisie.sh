#!/usr/bin/env bash
# The entry validation API under 64 concurrent clients (wrk posting balanced entries), printed
# beside the floor of the same transaction committed straight into SQLite by one writer:
#   - one société on the desktop (the fair queue of one société);
#   - 16 sociétés on the desktop, the clients' requests spread over them (goal: p99 under 20 ms);
#   - on-line, 10 cabinets with one société each on PostgreSQL (goal: p99 under 50 ms), on a
#     throwaway cluster of its own that syncs its commits (fsync on).
# Run by hand: bench/saisie.sh [seconds] [build folder]
set -euo pipefail
racine="$(cd "$(dirname "$0")/.." && pwd)"
duree=${1:-10}
build="${2:-$racine/build}"
ninja -C "$build" bench_app_saisie >/dev/null
travail=$(mktemp -d /tmp/sorvane-bench-saisie.XXXXXX)
dossier_pg=$(mktemp -d /tmp/pg.XXXXXX)  # of its own: the cluster's user must reach it
trap 'exec 3>&- 2>/dev/null; wait 2>/dev/null; "$racine/script/pg_temporaire" stop "$dossier_pg"; rm -rf "$travail"' EXIT

cd "$racine"
"$build/bench_app_saisie" plancher 2000

# Each request takes the next société's session and body in turn, so that every client spreads
# its entries over all of them.
cat >"$travail/post.lua" <<'LUA'
local requetes = {}
local n = 0
function init(args)
  for ligne in io.lines(args[1]) do
    local cookie, corps = ligne:match("^(%S+) (.+)$")
    if cookie then
      table.insert(requetes, wrk.format("POST", nil, {["Content-Type"] = "application/json",
        ["X-Requested-With"] = "XMLHttpRequest", ["Cookie"] = cookie}, corps))
    end
  end
end
function request()
  n = n % #requetes + 1
  return requetes[n]
end
LUA

# mesurer <titre> <clients...> -- <arguments du serveur>
mesurer() {
  local titre=$1; shift
  local clients=()
  while [ "$1" != "--" ]; do clients+=("$1"); shift; done
  shift
  rm -f "$travail/serveur.txt" "$travail/entree"
  mkfifo "$travail/entree"
  "$build/bench_app_saisie" serveur "$travail/serveur.txt" "$@" <"$travail/entree" &
  exec 3>"$travail/entree"
  for _ in $(seq 600); do [ -s "$travail/serveur.txt" ] && break; sleep 0.1; done
  local port
  port=$(head -1 "$travail/serveur.txt")
  for c in "${clients[@]}"; do
    echo "API /api/saisie/valider, $titre, $c client(s), ${duree} s :"
    wrk -t"$(( c < 8 ? c : 8 ))" -c"$c" -d"${duree}s" --latency -s "$travail/post.lua" \
      "http://127.0.0.1:$port/api/saisie/valider" -- "$travail/serveur.txt" |
      grep -E "Requests/sec|Latency|50%|90%|99%|Non-2xx|requests in"
  done
  exec 3>&-
  wait
}

mesurer "une société (bureau)" 1 64 -- 1
mesurer "16 sociétés (bureau)" 64 -- 16
SORVANE_TEST_PG_URL=$(script/pg_temporaire start "$dossier_pg" --fsync)
export SORVANE_TEST_PG_URL
echo "PostgreSQL du banc : fsync = $(psql "$SORVANE_TEST_PG_URL" -Atc 'SHOW fsync')"
mesurer "10 cabinets en ligne (PostgreSQL, fsync on)" 64 -- 10 --en-ligne
