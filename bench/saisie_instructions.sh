#!/usr/bin/env bash
# What an on-line save sends to PostgreSQL: the entry API of bench/saisie.sh (10 cabinets, one
# société each, 64 clients), on a throwaway cluster that syncs its commits and counts its
# statements (pg_stat_statements), then every statement the program sent during the measured
# seconds, per saved entry: calls, mean time, total time per entry, and how it was sent (under a
# name prepared by the program or as a one-off statement, from a sample of the server's log taken
# after the measure). The transaction statements (BEGIN, COMMIT…) are counted like the others.
# Run by hand: bench/saisie_instructions.sh [seconds] [build folder]
set -euo pipefail
racine="$(cd "$(dirname "$0")/.." && pwd)"
duree=${1:-10}
build="${2:-$racine/build}"
ninja -C "$build" bench_app_saisie >/dev/null
travail=$(mktemp -d /tmp/sorvane-bench-instructions.XXXXXX)
dossier_pg=$(mktemp -d /tmp/pg.XXXXXX)
trap 'exec 3>&- 2>/dev/null; wait 2>/dev/null; "$racine/script/pg_temporaire" stop "$dossier_pg"; rm -rf "$travail"' EXIT
cd "$racine"

url=$(SORVANE_PG_OPTIONS="-c shared_preload_libraries=pg_stat_statements -c pg_stat_statements.track=all -c pg_stat_statements.max=5000 -c pg_stat_statements.track_planning=on" \
  script/pg_temporaire start "$dossier_pg" --fsync)
psql "$url" -qc "CREATE EXTENSION pg_stat_statements"
export SORVANE_TEST_PG_URL=$url

cp bench/saisie_post.lua "$travail/post.lua"

mkfifo "$travail/entree"
"$build/bench_app_saisie" serveur "$travail/serveur.txt" 10 --en-ligne <"$travail/entree" >"$travail/serveur_sortie.txt" &
exec 3>"$travail/entree"
for _ in $(seq 600); do [ -s "$travail/serveur.txt" ] && break; sleep 0.1; done
port=$(head -1 "$travail/serveur.txt")
base=$(/usr/bin/python3 -c 'import json, sys, urllib.parse as u; print(u.urlparse(json.load(open(sys.argv[1]))["SORVANE_DB_URL"]).path.lstrip("/"))' \
  "$travail/serveur.txt.rejoindre")
charge() {
  wrk -t8 -c64 -d"$1" --latency -s "$travail/post.lua" "http://127.0.0.1:$port/api/saisie/valider" -- "$travail/serveur.txt"
}
echo "charge de la machine :$(uptime | sed 's/.*load average://')"
charge 2s >/dev/null
# Analyzed after the warm-up, as autovacuum does of a table that grew (bench/saisie.sh).
psql "${url%/*}/$base" -qc "ANALYZE"
psql "$url" -qAtc "SELECT pg_stat_statements_reset()" >/dev/null
avant=$(psql "${url%/*}/$base" -Atc "SELECT count(*) FROM partage.ecritures" 2>/dev/null || echo 0)
charge "${duree}s" | grep -E "Requests/sec|99%|Non-2xx|requests in"
apres=$(psql "${url%/*}/$base" -Atc "SELECT count(*) FROM partage.ecritures" 2>/dev/null || echo 0)
n=$(( apres - avant ))
echo "écritures enregistrées pendant la mesure : $n ; charge :$(uptime | sed 's/.*load average://')"
psql "$url" -qAt -F $'\t' -v n="$n" -v base="$base" >"$travail/stats.tsv" <<'SQL'
SELECT round(calls::numeric / :n, 2), round(mean_exec_time::numeric, 3), round((total_exec_time + total_plan_time)::numeric * 1000 / :n, 1),
       calls, plans, regexp_replace(query, '\s+', ' ', 'g')
FROM pg_stat_statements s JOIN pg_database d ON d.oid = s.dbid
WHERE d.datname = :'base' AND calls > 0
ORDER BY total_exec_time + total_plan_time DESC
SQL
# How each statement is sent: a short sample of the log with every statement, after the measure.
psql "$url" -qc "ALTER SYSTEM SET log_min_duration_statement = 0" -c "SELECT pg_reload_conf()" >/dev/null
taille=$(stat -c %s "$dossier_pg/serveur.log")
charge 1s >/dev/null
psql "$url" -qc "ALTER SYSTEM RESET log_min_duration_statement" -c "SELECT pg_reload_conf()" >/dev/null
tail -c +"$((taille + 1))" "$dossier_pg/serveur.log" >"$travail/journal.txt"
/usr/bin/python3 - "$travail/stats.tsv" "$travail/journal.txt" <<'PY'
import re, sys
# The log says "execute sv…:" for a statement prepared by the program, "execute <unnamed>:" for a
# one-off with parameters, "statement:" for a text sent alone.
genres = {}
for l in open(sys.argv[2], encoding="utf-8", errors="replace"):
    m = re.search(r"duration: [0-9.]+ ms  (?:(parse|bind) \S+|execute (\S+?)|statement): (.*)", l)
    if not m or m.group(1):
        continue
    nom, texte = m.group(2), re.sub(r"\s+", " ", m.group(3)).strip()
    g = "préparée" if nom and nom.startswith("sv") else ("sans nom" if nom else "texte")
    genres.setdefault(texte, set()).add(g)
def normal(q):
    return re.sub(r"\$\d+", "?", re.sub(r"\s+", " ", q)).strip()
vus = {normal(t): g for t, g in genres.items()}
print(f"{'par écriture':>12} {'moy. ms':>8} {'µs/écr.':>8}  envoi        instruction")
for l in open(sys.argv[1], encoding="utf-8"):
    par, moy, us, calls, plans, q = l.rstrip("\n").split("\t", 5)
    g = vus.get(normal(q))
    if g is None:
        g = next((v for k, v in vus.items() if k[:60] == normal(q)[:60]), {"?"})
    print(f"{par:>12} {moy:>8} {us:>8}  {'/'.join(sorted(g)):<12} {q[:400]}")
PY
exec 3>&-
wait
