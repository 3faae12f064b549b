#!/usr/bin/env bash
# The entry validation API under 64 concurrent clients (wrk posting balanced entries), printed
# beside the floors measured in the same run:
#   - the model's single-writer floor: the same checks and writes, one after the other, through
#     the model without HTTP;
#   - the raw floors of the files: the same rows committed straight through SQLite, one writer per
#     file, on 1 file and on 16 files at once, one entry per commit and then as many per commit as
#     the server grouped in the run measured (the ratios compare grouped with grouped);
#   - one société on the desktop (the writers of one file, served in order): goals ≥ 60 % of the
#     raw 1-file floor grouped as the server grouped, p99 under 40 ms;
#   - 16 sociétés on the desktop, the clients' requests spread over them: goals ≥ 70 % of the raw
#     16-file floor, p99 under 30 ms;
#   - on-line, 10 cabinets with one société each on PostgreSQL (goals: p99 under 30 ms, under
#     1 ms of PostgreSQL's CPU per request, from /proc over the run), one process served straight,
#     then 1, 2 and 4 processes of the same database behind HAProxy, on a
#     throwaway cluster of its own that syncs its commits (fsync on), beside the disk's floor for
#     it on the same cluster (pgbench): 10 writers committing one row at a time, and as many
#     writers as the program has clients, one row per commit too, whose commits the disk groups
#     as it groups the program's (the commits per flush of the log of both are printed; the ratio
#     is taken to this one), each with the p99 of one of their commits; and the schema's floors,
#     the raw transaction of an entry through pgbench on the server's database (the rows written
#     straight, what the database's triggers add to them), then into the same columns bare, and
#     the program's own save function writing 16 entries in one call (the single-call group),
#     each from as many connections as the program's pool, statements prepared, each with
#     PostgreSQL's CPU per transaction (per entry for the group), and the save function again at
#     1 and at 4 entries a call, and at 1 from a single connection (a lone user's floor);
#   - on-line, the shapes of the users' load, each user sending one save after the other: 64
#     users in 64 sociétés (at their limit, then paced at half the rate they reached), 10
#     users of one société, one user alone (goals: under 1 ms of
#     PostgreSQL's CPU per request where users are many, under 0,8 ms and a p50 under 3 ms for the
#     lone user), each with its entries per call and printed beside the floors above; beside the
#     64 users at half their rate, the floors of saves spread as theirs are: the save function at 1
#     entry a call from the pool's connections at the users' rate, and at a rate one connection
#     holds, from one connection and from the pool's, with pgbench's own transaction the same two
#     ways (a connection that waits between two transactions runs the next one dearer); and the
#     lone user at 20 saves a second, each save coming to an idle connection as a typist's do,
#     beside the save function and pgbench's transaction at that pace.
# The machine's load is printed with each set; REPRISES=n runs the desktop set n times (a shared
# machine: keep the best set, with its load), REPRISES=0 none (the on-line part alone); EN_LIGNE=0
# leaves the on-line part out, FRONTS=0 the runs behind HAProxy; CLES=1 sends each request with an
# idempotency key of its own, as the entry page does (its lookup and its storage then measured too). On a shared machine SORVANE_PG_PORT and SORVANE_BANC_PORT set the ports of
# its cluster and of its servers (free ones otherwise).
# Run by hand: bench/saisie.sh [seconds] [build folder]
set -euo pipefail
racine="$(cd "$(dirname "$0")/.." && pwd)"
duree=${1:-10}
build="${2:-$racine/build}"
ninja -C "$build" bench_app_saisie >/dev/null
travail=$(mktemp -d /tmp/sorvane-bench-saisie.XXXXXX)
dossier_pg=$(mktemp -d /tmp/pg.XXXXXX)  # of its own: the cluster's user must reach it
# On a failure, what still runs in the background (HAProxy, the servers) is stopped before the
# cluster: waiting for HAProxy, which never ends by itself, would hold the bench forever.
trap 'exec 3>&- 4>&- 2>/dev/null; kill $(jobs -p) 2>/dev/null || true; wait 2>/dev/null || true; "$racine/script/pg_temporaire" stop "$dossier_pg"; rm -rf "$travail"' EXIT

cd "$racine"

# Each request takes the next société's session and body in turn, so that every client spreads
# its entries over all of them.
cp bench/saisie_post.lua "$travail/post.lua"

# mesurer <titre> <clients...> -- <arguments du serveur>; the last wrk's output stays in $travail/wrk.txt
mesurer() {
  local titre=$1; shift
  local clients=()
  while [ "$1" != "--" ]; do clients+=("$1"); shift; done
  shift
  rm -f "$travail/serveur.txt" "$travail/entree"
  mkfifo "$travail/entree"
  "$build/bench_app_saisie" serveur "$travail/serveur.txt" "$@" <"$travail/entree" | tee "$travail/serveur_sortie.txt" &
  exec 3>"$travail/entree"
  for _ in $(seq 600); do [ -s "$travail/serveur.txt" ] && break; sleep 0.1; done
  local port
  port=$(head -1 "$travail/serveur.txt")
  for c in "${clients[@]}"; do charger "$port" "$titre" "$c"; done
  if [ -n "${AVEC_PLANCHER_SCHEMA:-}" ]; then plancher_schema >"$travail/schema.txt"; fi
  if [ -n "${AVEC_PLANCHER_ETALE:-}" ]; then plancher_etale >"$travail/etale.txt"; fi
  exec 3>&-
  wait
}

# charger <port> <titre> <clients>: wrk on the entry API of that port; its output stays in
# $travail/wrk.txt, PostgreSQL's CPU per request in $travail/cpu.txt (empty without a cluster).
charger() {
  local port=$1 titre=$2 c=$3
  # PAR_FIL: one connection a thread, each keeping its own session (one user's saves in turn).
  local fils=$(( c < 8 ? c : 8 )) mode=""
  [ -n "${PAR_FIL:-}" ] && { fils=$c; mode=par_fil; }
  [ "${CLES:-0}" = 1 ] && mode="$mode cles"
  # A server's first second opens every file's connections and reads their schemas; two
  # seconds of the same load come first, their tail printed, so the figure is the steady one.
  export FILS=$fils  # for a paced load (RYTHME), each thread's share
  wrk -t"$fils" -c"$c" -d2s --latency -s "$travail/post.lua" \
    "http://127.0.0.1:$port/api/saisie/valider" -- "$travail/serveur.txt" $mode >"$travail/wrk.txt"
  echo "  mise en route (2 s, non comptées) : p99 $(en_ms 99%) ms"
  echo "API /api/saisie/valider, $titre, $c client(s), ${duree} s :"
  # The straight on-line run also counts the log's flushes of the measured requests alone.
  [ -n "${AVEC_PLANCHER_SCHEMA:-}" ] && compteurs_pg | cut -d' ' -f2 >"$travail/flushes_avant.txt"
  local cpu_avant; cpu_avant=$(cpu_pg)
  wrk -t"$fils" -c"$c" -d"${duree}s" --latency -s "$travail/post.lua" \
    "http://127.0.0.1:$port/api/saisie/valider" -- "$travail/serveur.txt" $mode >"$travail/wrk.txt"
  local cpu_apres; cpu_apres=$(cpu_pg)
  [ -n "${AVEC_PLANCHER_SCHEMA:-}" ] && compteurs_pg | cut -d' ' -f2 >"$travail/flushes.txt"
  grep -E "Requests/sec|Latency|50%|90%|99%|Non-2xx|requests in" "$travail/wrk.txt"
  : >"$travail/cpu.txt"
  [ -n "$cpu_avant" ] && awk -v a="$cpu_avant" -v b="$cpu_apres" -v hz="$(getconf CLK_TCK)" \
    '/requests in/ {printf "%.2f\n", (b - a) * 1000 / hz / $1}' "$travail/wrk.txt" >"$travail/cpu.txt"
  [ -s "$travail/cpu.txt" ] && echo "  CPU de PostgreSQL : $(cat "$travail/cpu.txt") ms par requête"
  return 0
}

# mesurer_front <processus>: the on-line service as it is deployed, <processus> server processes
# of the same database and sessions behind HAProxy (the entry API's backend of
# deploy/haproxy.cfg: the session's hash picks the process; connections kept to the servers), 64
# clients on HAProxy.
mesurer_front() {
  local n=$1
  rm -f "$travail/serveur.txt" "$travail/serveur.txt.rejoindre" "$travail/entree" "$travail/entree_rejoints" "$travail"/rejoint_*
  mkfifo "$travail/entree" "$travail/entree_rejoints"
  "$build/bench_app_saisie" serveur "$travail/serveur.txt" 10 --en-ligne <"$travail/entree" >"$travail/serveur_sortie.txt" &
  exec 3>"$travail/entree"
  for _ in $(seq 600); do [ -s "$travail/serveur.txt" ] && break; sleep 0.1; done
  local ports=("$(head -1 "$travail/serveur.txt")")
  # The other processes read the same pipe: all of them stop when it closes.
  for i in $(seq 2 "$n"); do
    "$build/bench_app_saisie" rejoindre "$travail/rejoint_$i" "$travail/serveur.txt.rejoindre" <"$travail/entree_rejoints" >/dev/null &
  done
  [ "$n" -gt 1 ] && exec 4>"$travail/entree_rejoints"
  for i in $(seq 2 "$n"); do
    for _ in $(seq 600); do [ -s "$travail/rejoint_$i" ] && break; sleep 0.1; done
    ports+=("$(head -1 "$travail/rejoint_$i")")
  done
  local front
  front=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  {
    printf 'global\n  nbthread 4\n  maxconn 2000\ndefaults\n  mode http\n  timeout connect 5s\n  timeout client 60s\n  timeout server 60s\n'
    printf 'frontend saisie\n  bind 127.0.0.1:%s\n  default_backend serveurs\nbackend serveurs\n  balance hash req.cook(session)\n  hash-type consistent\n  http-reuse always\n' "$front"
    for i in "${!ports[@]}"; do printf '  server s%s 127.0.0.1:%s\n' "$i" "${ports[$i]}"; done
  } >"$travail/front.cfg"
  haproxy -db -f "$travail/front.cfg" >"$travail/front.log" 2>&1 &
  local pid_front=$!
  for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$front/" && break; sleep 0.1; done
  charger "$front" "10 cabinets en ligne, $n processus derrière HAProxy (PostgreSQL, fsync on)" 64
  kill "$pid_front"
  [ "$n" -gt 1 ] && exec 4>&-
  exec 3>&-
  wait
  # The groups of the first process (the others print nothing).
  sed -n 's/^  appels groupés/  premier processus, appels groupés/p' "$travail/serveur_sortie.txt"
}

# The CPU ticks of the bench's PostgreSQL, empty without one: the postmaster and its processes
# alive, and those it has reaped (their ticks go to its children's count, fields 16 and 17), such
# as the autovacuum workers and the connections that ended during the run. A process that ends
# between the list and the read of its figures is skipped (awk's failure to open its file would
# otherwise end the whole bench, under errexit and pipefail).
cpu_pg() {
  local pm
  pm=$(head -1 "$dossier_pg/data/postmaster.pid" 2>/dev/null) || return 0
  { awk '{print $16 + $17}' "/proc/$pm/stat"
    for p in $pm $(pgrep -P "$pm"); do awk '{print $14 + $15}' "/proc/$p/stat" 2>/dev/null || true; done
  } | awk '{s += $1} END {print s}'
}
# The number of the postmaster's processes, and cpu_pg once no more than <n> of them are left: the
# connections of a client that just ended are reaped first, so that none of their ticks falls
# between the postmaster's count and its children's.
processus_pg() {
  local pm
  pm=$(head -1 "$dossier_pg/data/postmaster.pid" 2>/dev/null) || { echo 0; return 0; }
  pgrep -cP "$pm" || true
}
cpu_pg_apres() {
  for _ in $(seq 100); do [ "$(processus_pg)" -le "$1" ] && break; sleep 0.05; done
  cpu_pg
}
# pgbench's figures, one per line: the transactions per second of its output <sortie>, then the p99
# of one transaction in ms from its log of every transaction, <prefixe>.* (the third field of each
# line is its latency in µs).
figures_pgbench() {
  grep -oE "tps = [0-9.]+" "$1" | head -1 | awk '{printf "%.0f\n", $3}'
  cat "$2".[0-9]* | awk '{print $3}' | sort -n | awk '{v[NR] = $1} END {printf "%.1f\n", v[int(NR * 0.99)] / 1000}'
}
# fonction_plancher <connexions> <écritures par appel> [appels par seconde]: the program's save
# function from that many connections on the database of the on-line server running now (its
# .rejoindre file names it), through bench_app_saisie groupe, paced or not; prints the entries per
# second, the p99 of one call in ms, then PostgreSQL's CPU per entry in ms, read around the
# measured calls alone: the tool's connections make their first calls before (a new server
# connection's first calls load its caches and plan the function, as the program's connections
# had done before their saves were measured) and wait for the line sent once the CPU is read.
fonction_plancher() {
  local n_avant; n_avant=$(processus_pg)
  rm -f "$travail/groupe_entree"
  mkfifo "$travail/groupe_entree"
  "$build/bench_app_saisie" groupe "$travail/serveur.txt.rejoindre" "$duree" "$1" "$2" "${3:-0}" \
    <"$travail/groupe_entree" >"$travail/groupe.txt" 2>&1 &
  local pid=$!
  exec 5>"$travail/groupe_entree"
  for _ in $(seq 6000); do
    grep -qx pret "$travail/groupe.txt" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  grep -qx pret "$travail/groupe.txt" || { exec 5>&-; cat "$travail/groupe.txt" >&2; return 1; }
  local avant; avant=$(cpu_pg)
  echo >&5
  exec 5>&-
  wait "$pid" || { cat "$travail/groupe.txt" >&2; return 1; }
  local apres; apres=$(cpu_pg_apres "$n_avant")
  sed -n 2,3p "$travail/groupe.txt"
  awk -v a="$avant" -v b="$apres" -v hz="$(getconf CLK_TCK)" 'NR == 4 {printf "%.2f\n", (b - a) * 1000 / hz / $1}' \
    "$travail/groupe.txt"
}
# The on-line server's pool of connections to PostgreSQL (its requests' pool): the floors below
# write from as many backends, their statements prepared as the program's are.
pool=$("$build/bench_app_saisie" pool)
# The schema's floors, on the database of the on-line server running now (the .rejoindre file of
# mesurer's server names it): the raw transaction of an entry (charge_en_ligne_plancher.sql: the
# entry and its two lines written straight, then its number read back) through pgbench, 64
# clients, in one pipelined exchange each, first into the program's tables (their history,
# numbers and summaries made by the database's own triggers, their indexes, references and row
# security), then into the same columns bare (a key each and nothing else), from the pool's number
# of connections, prepared; then the program's save function writing 16 entries a call. Prints,
# for each, the transactions (entries for the last) per second, the p99 of one in ms and
# PostgreSQL's CPU per transaction (per entry for the last), one per line; then the same three of
# the save function at 1 entry a call, at 4, and at 1 from a single connection.
plancher_schema() {
  local url
  url=$(/usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["SORVANE_DB_URL"])' "$travail/serveur.txt.rejoindre")
  psql "$url" -qAt -v ON_ERROR_STOP=1 -f bench/charge_en_ligne_plancher_preparer.sql
  local societes; societes=$(psql "$url" -Atc 'SELECT count(*) FROM public.banc_plancher')
  for schema in partage banc_nu; do
    rm -f "$travail"/pgbench_schema*
    sed "s/__SCHEMA__/$schema/g" bench/charge_en_ligne_plancher.sql >"$travail/plancher_$schema.sql"
    local n_avant; n_avant=$(processus_pg)
    local avant; avant=$(cpu_pg)
    "$BIN_PG/pgbench" -n -M prepared -c "$pool" -j 8 -T "$duree" \
      -D societes="$societes" -D schema="$schema" -f "$travail/plancher_$schema.sql" \
      -l --log-prefix="$travail/pgbench_schema" "$url" >"$travail/pgbench_schema.txt" 2>&1 ||
      { cat "$travail/pgbench_schema.txt" >&2; return 1; }
    local apres; apres=$(cpu_pg_apres "$n_avant")
    figures_pgbench "$travail/pgbench_schema.txt" "$travail/pgbench_schema"
    awk -v a="$avant" -v b="$apres" -v hz="$(getconf CLK_TCK)" \
      '/number of transactions actually processed/ {split($NF, n, "/"); printf "%.2f\n", (b - a) * 1000 / hz / n[1]}' \
      "$travail/pgbench_schema.txt"
  done
  # The program's own save function, 16 entries in one call (a full group of the server), then 1
  # and 4, from as many connections as its pool: entries per second, p99 of one call, CPU per entry;
  # then 1 a call again from a single connection, as a lone user's saves reach it (the same calls
  # cost more side by side than one after the other: what the shapes with many users are beside).
  local taille connexions appel
  for appel in "16 $pool" "1 $pool" "4 $pool" "1 1"; do
    read -r taille connexions <<<"$appel"
    fonction_plancher "$connexions" "$taille"
  done
}
# pgbench_plancher <connexions> <transactions par seconde>: PostgreSQL's CPU per transaction in ms of
# pgbench's own transaction (simple-update, on the database banc_pgbench that plancher_etale
# makes), from that many connections at that rate in all. pgbench cannot warm its connections
# before it measures: it runs one second, then one second longer than the bench's runs, and the CPU
# and transactions of the first are taken from the second's (their connections' start is in both).
pgbench_plancher() {
  : >"$travail/pgbench_etale_mesures.txt"
  local secondes
  for secondes in 1 $((duree + 1)); do
    local n_avant; n_avant=$(processus_pg)
    local avant; avant=$(cpu_pg)
    "$BIN_PG/pgbench" -n -b simple-update -M prepared -c "$1" -j "$(( $1 < 8 ? $1 : 8 ))" \
      -R "$2" -T "$secondes" "${SORVANE_TEST_PG_URL%/*}/banc_pgbench" >"$travail/pgbench_etale.txt" 2>&1 ||
      { cat "$travail/pgbench_etale.txt" >&2; return 1; }
    local apres; apres=$(cpu_pg_apres "$n_avant")
    awk -v a="$avant" -v b="$apres" '/number of transactions actually processed/ {split($NF, n, "/"); print b - a, n[1]}' \
      "$travail/pgbench_etale.txt" >>"$travail/pgbench_etale_mesures.txt"
  done
  awk -v hz="$(getconf CLK_TCK)" 'NR == 1 {c = $1; n = $2} NR == 2 {printf "%.2f\n", ($1 - c) * 1000 / hz / ($2 - n)}' \
    "$travail/pgbench_etale_mesures.txt"
}
# The floors of saves spread over many connections, or each coming alone, on the database of the
# on-line server running now, PostgreSQL's CPU in ms per transaction on each line: the save
# function at 1 entry a call from as many connections as the pool, paced at $AVEC_PLANCHER_ETALE
# calls a second in all (the rate of the users measured); then, at 400 a second in all, which one
# connection holds, the save function from one connection and from the pool's; then pgbench's own
# transaction the same two ways; then the save function and pgbench's transaction from one
# connection at 20 a second, each coming to a connection idle since the last. The same work costs
# the machine more when each connection waits between two transactions, the more the longer it
# waits. Each figure leaves out what the connections' start costs.
plancher_etale() {
  psql "$SORVANE_TEST_PG_URL" -qAt -v ON_ERROR_STOP=1 -c "CREATE DATABASE banc_pgbench"
  "$BIN_PG/pgbench" -i -q -s 1 "${SORVANE_TEST_PG_URL%/*}/banc_pgbench" >/dev/null 2>&1
  psql "$(/usr/bin/python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["SORVANE_DB_URL"])' \
    "$travail/serveur.txt.rejoindre")" -qAt -v ON_ERROR_STOP=1 -f bench/charge_en_ligne_plancher_preparer.sql
  local appel connexions rythme
  for appel in "$pool $AVEC_PLANCHER_ETALE" "1 400" "$pool 400"; do
    read -r connexions rythme <<<"$appel"
    fonction_plancher "$connexions" 1 "$rythme" | sed -n 3p
  done
  pgbench_plancher 1 400
  pgbench_plancher "$pool" 400
  fonction_plancher 1 1 20 | sed -n 3p
  pgbench_plancher 1 20
}
# The entries per commit of the last desktop server, to a tenth (1 when it printed none): the floor
# is grouped as the server grouped on average (1.5: one, then two per commit...), not rounded.
par_commit() {
  sed -n "s/.*écritures par commit des écrivains : \([0-9.]*\).*/\1/p" "$travail/serveur_sortie.txt" |
    awk '{g = int($1 * 10 + 0.5) / 10} END {print (g >= 1 ? g : 1)}'
}
# Figures of the last wrk: requests per second, p50 and p99 in milliseconds.
par_seconde() { awk '/Requests\/sec/ {print $2}' "$travail/wrk.txt"; }
en_ms() {
  awk -v q="$1" '$1 == q {v = $2; u = v; sub(/[0-9.]+/, "", u); sub(/[a-z]+$/, "", v);
    print (u == "s" ? v * 1000 : u == "us" ? v / 1000 : v)}' "$travail/wrk.txt"
}
# The entries per call of the last on-line server, as it printed them.
par_appel() { sed -n 's/.*, \([0-9.]*\) par appel.*/\1/p' "$travail/serveur_sortie.txt" | tail -1; }
# The first number of a line of the bench's output.
nombre() { sed -n "s/.* \([0-9][0-9.]*\) écritures\/s.*/\1/p" | head -1; }
# The p99 of one transaction on a line of the bench's output.
p99() { sed -n "s/.*p99 \([0-9][0-9.]*\) ms.*/\1/p" | head -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.0f %%", 100 * a / b}'; }

reprises=${REPRISES:-1}
for reprise in $(seq "$reprises"); do
  echo "=== Série $reprise/$reprises, charge de la machine :$(uptime | sed 's/.*load average://')"
  "$build/bench_app_saisie" plancher 2000 | tee "$travail/sortie.txt"
  modele=$(nombre <"$travail/sortie.txt")
  "$build/bench_app_saisie" brut 5 1 | tee "$travail/sortie.txt"
  brut1=$(nombre <"$travail/sortie.txt")
  "$build/bench_app_saisie" brut 5 16 | tee "$travail/sortie.txt"
  brut16=$(nombre <"$travail/sortie.txt"); brut16_99=$(p99 <"$travail/sortie.txt")
  mesurer "une société (bureau)" 64 -- 1
  une=$(par_seconde); une50=$(en_ms 50%); une99=$(en_ms 99%); groupe1=$(par_commit)
  mesurer "16 sociétés (bureau)" 64 -- 16
  seize=$(par_seconde); seize50=$(en_ms 50%); seize99=$(en_ms 99%); groupe16=$(par_commit)
  # The same rows grouped as the server grouped them: the floors its figures are compared with.
  "$build/bench_app_saisie" brut 5 1 "$groupe1" | tee "$travail/sortie.txt"
  brut1g=$(nombre <"$travail/sortie.txt")
  "$build/bench_app_saisie" brut 5 16 "$groupe16" | tee "$travail/sortie.txt"
  brut16g=$(nombre <"$travail/sortie.txt"); brut16g_99=$(p99 <"$travail/sortie.txt")
  echo "--- Série $reprise, charge en fin de série :$(uptime | sed 's/.*load average://')"
  printf '  planchers, une écriture par commit : modèle, un écrivain %s/s ; brut 1 fichier %s/s ; brut 16 fichiers %s/s (une transaction : p99 %s ms)\n' \
    "$modele" "$brut1" "$brut16" "$brut16_99"
  printf '  planchers groupés comme le serveur : brut 1 fichier, %s écritures par commit, %s/s ; brut 16 fichiers, %s par commit, %s/s (une transaction : p99 %s ms)\n' \
    "$groupe1" "$brut1g" "$groupe16" "$brut16g" "$brut16g_99"
  printf '  une société, 64 clients : %s écritures/s, p50 %s ms, p99 %s ms ; %s du brut 1 fichier groupé (but ≥ 60 %%, p99 < 40 ms ; %s de celui à une écriture par commit), %s du plancher du modèle\n' \
    "$une" "$une50" "$une99" "$(ratio "$une" "$brut1g")" "$(ratio "$une" "$brut1")" "$(ratio "$une" "$modele")"
  printf '  16 sociétés, 64 clients : %s écritures/s, p50 %s ms, p99 %s ms ; %s du brut 16 fichiers groupé (but ≥ 70 %%, p99 < 30 ms ; %s de celui à une écriture par commit)\n' \
    "$seize" "$seize50" "$seize99" "$(ratio "$seize" "$brut16g")" "$(ratio "$seize" "$brut16")"
done

[ "${EN_LIGNE:-1}" = 0 ] && exit 0
BIN_PG=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)
SORVANE_TEST_PG_URL=$(script/pg_temporaire start "$dossier_pg" --fsync)
export SORVANE_TEST_PG_URL
echo "PostgreSQL du banc : fsync = $(psql "$SORVANE_TEST_PG_URL" -Atc 'SHOW fsync') ; charge de la machine :$(uptime | sed 's/.*load average://')"
# The disk's floors for the on-line saves, on the same cluster (measured before and after ours:
# the disk is shared). Each société's saves follow one another through their commits: 10 writers
# of one row each, one commit per row. But the program's 64 clients commit side by side, and
# PostgreSQL flushes the commits that wait together in one write of its log: the floor to compare
# it with is as many writers, one row per commit too, grouped by the disk the same way.
psql "$SORVANE_TEST_PG_URL" -qc "CREATE TABLE banc_commits (i bigserial PRIMARY KEY, v int)"
echo "INSERT INTO banc_commits (v) VALUES (1);" >"$travail/commit.sql"
# The cluster's commits and flushes of its log so far, "commits flushes" (read a little late:
# PostgreSQL publishes its counters about once a second).
compteurs_pg() {
  sleep 1.2
  psql "$SORVANE_TEST_PG_URL" -Atc \
    "SELECT (SELECT sum(xact_commit) FROM pg_stat_database) || ' ' || (SELECT wal_sync FROM pg_stat_wal)"
}
# Commits per flush of the log between two readings of compteurs_pg.
par_flush() {
  awk -v a="$1" -v b="$2" 'BEGIN {split(a, x, " "); split(b, y, " "); f = y[2] - x[2];
    printf "%.1f", (f > 0 ? (y[1] - x[1]) / f : 0)}'
}
# plancher_disque <writers>: prints the commits per second, the p99 of one commit in ms, then the
# commits per flush of the log, one per line.
plancher_disque() {
  rm -f "$travail"/pgbench_log*
  local avant; avant=$(compteurs_pg)
  "$BIN_PG/pgbench" -n -c "$1" -j "$(( $1 < 10 ? $1 : 10 ))" -T 5 \
    -f "$travail/commit.sql" -l --log-prefix="$travail/pgbench_log" "$SORVANE_TEST_PG_URL" >"$travail/pgbench_disque.txt" 2>&1
  figures_pgbench "$travail/pgbench_disque.txt" "$travail/pgbench_log"
  par_flush "$avant" "$(compteurs_pg)"
  echo
}
ligne_de() { sed -n "$1p" "$travail/disque.txt"; }
moyenne() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.0f", (a + b) / 2}'; }
plancher_disque 10 >"$travail/disque.txt"
un_avant=$(ligne_de 1); un_avant99=$(ligne_de 2)
plancher_disque 64 >"$travail/disque.txt"
groupe_avant=$(ligne_de 1); groupe_avant99=$(ligne_de 2); groupe_avant_flush=$(ligne_de 3)
AVEC_PLANCHER_SCHEMA=1 mesurer "10 cabinets en ligne (PostgreSQL, fsync on)" 64 -- 10 --en-ligne
en_ligne=$(par_seconde); en_ligne50=$(en_ms 50%); en_ligne99=$(en_ms 99%); en_ligne_cpu=$(cat "$travail/cpu.txt")
schema=$(sed -n 1p "$travail/schema.txt"); schema99=$(sed -n 2p "$travail/schema.txt"); schema_cpu=$(sed -n 3p "$travail/schema.txt")
nu=$(sed -n 4p "$travail/schema.txt"); nu99=$(sed -n 5p "$travail/schema.txt"); nu_cpu=$(sed -n 6p "$travail/schema.txt")
lot=$(sed -n 7p "$travail/schema.txt"); lot99=$(sed -n 8p "$travail/schema.txt"); lot_cpu=$(sed -n 9p "$travail/schema.txt")
lot1_cpu=$(sed -n 12p "$travail/schema.txt"); lot4_cpu=$(sed -n 15p "$travail/schema.txt"); seul_cpu=$(sed -n 18p "$travail/schema.txt")
en_ligne_appel=$(par_appel)
planchers=$(printf 'planchers : la fonction d'"'"'enregistrement à 1 écriture par appel %s ms (%s ms depuis une seule connexion), à 4 %s ms, à 16 %s ms par écriture ; les lignes nues %s ms' \
  "$lot1_cpu" "$seul_cpu" "$lot4_cpu" "$lot_cpu" "$nu_cpu")
# The program's database is dropped when its server stops, and its commits with it: they are
# counted by its requests (one commit each), its flushes by the cluster's around the measured run.
en_ligne_flush=$(par_flush "0 $(cat "$travail/flushes_avant.txt")" \
  "$(awk '/requests in/ {print $1 + 0}' "$travail/wrk.txt") $(cat "$travail/flushes.txt")")
# The shapes of the users' load, each user's saves one after the other (a wrk thread and
# connection per user, keeping its session): 64 users each in a société of their own cabinet, 10
# users of one société, one user alone.
# The disk's floor for a lone user: one writer, one row per commit, each commit awaited.
plancher_disque 1 >"$travail/disque.txt"
seul_commit=$(awk -v t="$(ligne_de 1)" 'BEGIN {printf "%.2f", (t > 0 ? 1000 / t : 0)}'); seul_commit99=$(ligne_de 2)
formes=()
forme() {
  local titre=$1 societes=$2 utilisateurs=$3 clients=$4 but=$5
  echo "--- $titre, charge de la machine :$(uptime | sed 's/.*load average://')"
  PAR_FIL=1 mesurer "$titre (PostgreSQL, fsync on)" "$clients" -- "$societes" --en-ligne --utilisateurs "$utilisateurs"
  formes+=("$(printf '  %s : CPU de PostgreSQL %s ms par requête (but < %s), %s écritures par appel, p50 %s ms, p99 %s ms, %s écritures/s ; %s' \
    "$titre" "$(cat "$travail/cpu.txt")" "$but" "$(par_appel)" "$(en_ms 50%)" "$(en_ms 99%)" "$(par_seconde)" "$planchers")")
}
forme "64 utilisateurs dans 64 sociétés" 64 1 64 "1 ms"
# The same users at half the rate they reached: the program's cost at a load below the machine's
# limit, where its processors are not all busy at once.
moitie=$(awk -v r="$(par_seconde)" 'BEGIN {printf "%d", r / 2}')
AVEC_PLANCHER_ETALE=$moitie RYTHME=$moitie forme "64 utilisateurs dans 64 sociétés à $moitie écritures/s (la moitié)" 64 1 64 "1 ms"
etale() { sed -n "$1p" "$travail/etale.txt"; }
formes+=("$(printf '  planchers étalés : la fonction d'"'"'enregistrement à 1 écriture par appel, %s connexions, %s appels/s en tout : %s ms ; à 400 appels/s, depuis une connexion %s ms, depuis %s %s ms ; la transaction de pgbench (simple-update) à 400/s, depuis une connexion %s ms, depuis %s %s ms' \
  "$pool" "$moitie" "$(etale 1)" "$(etale 2)" "$pool" "$(etale 3)" "$(etale 4)" "$pool" "$(etale 5)")")
forme "10 utilisateurs d'une société" 1 10 10 "1 ms"
forme "un utilisateur seul" 1 1 1 "0,8 ms ; p50 < 3 ms"
# The lone user again, one save every 50 ms: each comes to a server connection idle since the last,
# as the saves of a user who types do, beside the floors of that pace (measured with the 64 users).
RYTHME=20 forme "un utilisateur seul à 20 écritures/s" 1 1 1 "0,8 ms ; p50 < 3 ms"
formes+=("$(printf '  planchers à 20/s depuis une connexion : la fonction d'"'"'enregistrement à 1 écriture par appel %s ms (à 400/s : %s ms), la transaction de pgbench %s ms (à 400/s : %s ms)' \
  "$(etale 6)" "$(etale 2)" "$(etale 7)" "$(etale 4)")")
formes+=("$(printf '  plancher du disque pour l'"'"'utilisateur seul, un écrivain, un commit par ligne : %s ms le commit en moyenne, p99 %s ms' \
  "$seul_commit" "$seul_commit99")")
# The same load through HAProxy on 1, 2 and 4 processes: where the next ceiling is.
fronts=()
for n in $([ "${FRONTS:-1}" = 0 ] || echo 1 2 4); do
  echo "--- $n processus, charge de la machine :$(uptime | sed 's/.*load average://')"
  mesurer_front "$n"
  fronts+=("$(printf '  %s processus derrière HAProxy : %s écritures/s, p50 %s ms, p99 %s ms (but < 30 ms), CPU de PostgreSQL %s ms par requête (but < 1 ms) ; charge :%s' \
    "$n" "$(par_seconde)" "$(en_ms 50%)" "$(en_ms 99%)" "$(cat "$travail/cpu.txt")" "$(uptime | sed 's/.*load average://')")")
done
plancher_disque 10 >"$travail/disque.txt"
un_apres=$(ligne_de 1); un_apres99=$(ligne_de 2)
plancher_disque 64 >"$travail/disque.txt"
groupe_apres=$(ligne_de 1); groupe_apres99=$(ligne_de 2); groupe_apres_flush=$(ligne_de 3)
printf '  plancher du disque, 10 écrivains, un commit par ligne : %s/s avant, %s/s après ; p99 d'"'"'un commit %s ms avant, %s ms après\n' \
  "$un_avant" "$un_apres" "$un_avant99" "$un_apres99"
printf '  plancher du disque, 64 écrivains, un commit par ligne, groupés par le disque : %s/s avant, %s/s après ; p99 %s ms avant, %s ms après ; %s puis %s commits par écriture du journal\n' \
  "$groupe_avant" "$groupe_apres" "$groupe_avant99" "$groupe_apres99" "$groupe_avant_flush" "$groupe_apres_flush"
printf '  en ligne, 64 clients : %s écritures/s, p50 %s ms, p99 %s ms (but p99 < 30 ms), CPU de PostgreSQL %s ms par requête (but < 1 ms), %s écritures par appel ; %s commits par écriture du journal ; %s du plancher groupé (%s de celui à 10 écrivains) ; charge en fin :%s\n' \
  "$en_ligne" "$en_ligne50" "$en_ligne99" "$en_ligne_cpu" "$en_ligne_appel" "$en_ligne_flush" \
  "$(ratio "$en_ligne" "$(moyenne "$groupe_avant" "$groupe_apres")")" \
  "$(ratio "$en_ligne" "$(moyenne "$un_avant" "$un_apres")")" "$(uptime | sed 's/.*load average://')"
printf '  plancher du schéma, la transaction brute d'"'"'une écriture (ses lignes, son historique, son numéro et ses sommes par les déclencheurs de la base ; pgbench, %s connexions comme le pool du programme, instructions préparées, sur la base du serveur) : %s/s, p99 %s ms, CPU de PostgreSQL %s ms par transaction (le programme : %s ms par requête)\n' \
  "$pool" "$schema" "$schema99" "$schema_cpu" "$en_ligne_cpu"
printf '  la fonction d'"'"'enregistrement du programme, 16 écritures par appel (un groupe plein), %s connexions : %s écritures/s, p99 d'"'"'un appel %s ms, CPU de PostgreSQL %s ms par écriture\n' \
  "$pool" "$lot" "$lot99" "$lot_cpu"
printf '  les mêmes colonnes nues (une clé chacune, sans autre index, déclencheur, référence ni sécurité des lignes ; pgbench, %s connexions, instructions préparées) : %s/s, p99 %s ms, CPU de PostgreSQL %s ms par transaction\n' \
  "$pool" "$nu" "$nu99" "$nu_cpu"
printf '  %s\n' "$planchers"
printf '%s\n' "${formes[@]}"
[ ${#fronts[@]} -gt 0 ] && printf '%s\n' "${fronts[@]}"
exit 0
