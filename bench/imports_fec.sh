#!/usr/bin/env bash
# An entries CSV of N lines (default 1 000 000: 500 000 two-line entries over 2024, one in ten
# lettered) imported in one batch over HTTP, beside hledger reading the same CSV with a rules file
# and printing it; then the FEC of those lines, beside python3's csv module writing the same 18
# columns from the société file. Peak memory of the server (VmHWM) after each step.
# Each import is printed beside its floor (plancher below) and with its rate of lines.
# Goal: import < 10 s on SQLite and < 30 s on PostgreSQL (fsync on), FEC < 3 s; import below 4× the CSV's size, export below the
# uncompressed FEC's size. Run by hand: bench/imports_fec.sh [lines] [build folder]; SANS_HLEDGER=1 skips the
# hledger peer, which takes minutes on a million lines; SANS_PG=1 runs the SQLite part alone, SANS_SQLITE=1 the
# PostgreSQL part alone. SORVANE_BANC_PORT and SORVANE_PG_PORT, when set, are the ports of the
# application and of the PostgreSQL cluster (SORVANE_PG_OPTIONS adds settings to the cluster).
set -euo pipefail
racine="$(cd "$(dirname "$0")/.." && pwd)"
lignes=${1:-1000000}
build="${2:-$racine/build}"
ninja -C "$build" bench_app_imports >/dev/null
travail=$(mktemp -d /tmp/sorvane-bench-imports.XXXXXX)
dossier_pg=$(mktemp -d /tmp/pg.XXXXXX)  # of its own: the cluster's user must reach it
trap 'exec 3>&- 2>/dev/null; wait 2>/dev/null; "$racine/script/pg_temporaire" stop "$dossier_pg"; rm -rf "$travail"' EXIT
cd "$racine"

"$build/bench_app_imports" csv "$lignes" "$travail/ecritures.csv"
taille=$(stat -c %s "$travail/ecritures.csv")
echo "CSV : $lignes lignes, $((taille / 1048576)) Mio"

# The floor of an import: the same rows, read back from the société's tables, inserted by the
# database's own client into copies of the two tables with their indexes, in one transaction,
# without triggers (no summaries, no numbering) nor foreign keys, and without reading any CSV.
plancher() {
  local mode=$1 fichier=$2 duree=$3 debut fin
  if [ "$mode" = serveur ]; then
    # Through python3's sqlite3 module, which only hands SQLite the statements.
    local t
    t=$(/usr/bin/python3 - "$fichier" "$travail/plancher.db" <<'PY'
import sqlite3, sys, time
source, cible = sys.argv[1], sys.argv[2]
schema = [r[0] for r in sqlite3.connect(source).execute(
    "SELECT sql FROM sqlite_master WHERE tbl_name IN ('ecritures', 'ecriture_lignes') AND type IN ('table', 'index') "
    "AND sql IS NOT NULL ORDER BY type DESC")]
c = sqlite3.connect(cible, isolation_level=None)
c.execute("PRAGMA journal_mode=WAL")
for sql in schema:
    c.execute(sql)
c.execute("ATTACH ? AS s", (source,))
debut = time.monotonic()
c.execute("BEGIN")
c.execute("INSERT INTO main.ecritures SELECT * FROM s.ecritures")
c.execute("INSERT INTO main.ecriture_lignes SELECT * FROM s.ecriture_lignes")
c.execute("COMMIT")
print(time.monotonic() - debut)
PY
)
    rm -f "$travail/plancher.db"*
    debut=0 fin=$t
    printf "  floor, SQLite inserting the same rows without triggers : %.2f s (%s lignes/s) : import = %.1f× floor\n" \
      "$(echo "$fin - $debut" | bc)" "$(echo "$lignes / ($fin - $debut)" | bc)" "$(echo "$duree / ($fin - $debut)" | bc -l)"
  else
    psql "$fichier" -q -v ON_ERROR_STOP=1 -c "SET search_path = partage" \
      -c "CREATE TABLE plancher_ecritures (LIKE ecritures INCLUDING DEFAULTS INCLUDING INDEXES)" \
      -c "CREATE TABLE plancher_lignes (LIKE ecriture_lignes INCLUDING DEFAULTS INCLUDING INDEXES)"
    debut=$(date +%s.%N)
    psql "$fichier" -q -v ON_ERROR_STOP=1 -c "BEGIN" -c "INSERT INTO partage.plancher_ecritures SELECT * FROM partage.ecritures" \
      -c "INSERT INTO partage.plancher_lignes SELECT * FROM partage.ecriture_lignes" -c "COMMIT"
    fin=$(date +%s.%N)
    psql "$fichier" -q -c "DROP TABLE partage.plancher_ecritures, partage.plancher_lignes"
    printf "  floor, psql inserting the same rows without triggers : %.2f s (%s lignes/s) : import = %.1f× floor\n" \
      "$(echo "$fin - $debut" | bc)" "$(echo "$lignes / ($fin - $debut)" | bc)" "$(echo "$duree / ($fin - $debut)" | bc -l)"
  fi
}

# One server: "serveur" (SQLite files) or "serveur-pg" (the on-line service on PostgreSQL).
mesurer() {
  local mode=$1 nom=$2
  rm -f "$travail/entree" "$travail/serveur.txt"
  mkfifo "$travail/entree"
  "$build/bench_app_imports" "$mode" "$travail/serveur.txt" <"$travail/entree" &
  pid=$!
  exec 3>"$travail/entree"
  for _ in $(seq 300); do [ -s "$travail/serveur.txt" ] && break; sleep 0.1; done
  read -r port cookie societe exercice fichier <"$travail/serveur.txt"
  pic() { awk '/VmHWM/ {print int($2/1024)}' "/proc/$pid/status"; }
  rss() { awk '/VmRSS/ {print int($2/1024)}' "/proc/$pid/status"; }
  remise() { echo 5 >"/proc/$pid/clear_refs" 2>/dev/null || true; }
  # CPU seconds of the server (all its threads, user + system): steadier than the wall time on a
  # loaded machine.
  cpu() { awk '{printf "%.2f", ($14 + $15) / 100}' "/proc/$pid/stat"; }

  echo "Charge de la machine (1, 5, 15 min) : $(cut -d' ' -f1-3 /proc/loadavg)"
  checkpoints() { curl -s -b "$cookie" "http://127.0.0.1:$port/_bench/checkpoints"; }
  checkpoints_avant=""
  if [ "$mode" = serveur ]; then checkpoints_avant=$(checkpoints); fi
  remise
  cpu_debut=$(cpu)
  debut=$(date +%s.%N)
  curl -s -o /dev/null -b "$cookie" -F "fichier=@$travail/ecritures.csv;filename=ecritures.csv" \
    "http://127.0.0.1:$port/societes/$societe/imports/ecritures"
  fin=$(date +%s.%N)
  duree=$(echo "$fin - $debut" | bc)
  printf "Import %s over HTTP : %.2f s (CPU du serveur %.2f s, %s lignes/s), pic mémoire du serveur %s Mio (CSV %s Mio)\n" \
    "$nom" "$duree" "$(echo "$(cpu) - $cpu_debut" | bc)" "$(echo "$lignes / $duree" | bc)" "$(pic)" "$((taille / 1048576))"
  # The file's checkpointer copies the import's journal into the file after the answer, once the
  # journal holds 1 000 pages or more (frames of 4 KiB and their 24-byte headers): waited for (at
  # most a minute), so that the floor and the export below do not share the disk with it. A server
  # without the count (older code, which checkpoints inside the commit) is not waited for.
  if [ "$mode" = serveur ] && [[ "$checkpoints_avant" =~ ^[0-9]+$ ]] &&
     [ $(( $(stat -c %s "$fichier-wal" 2>/dev/null || echo 0) / 4120 )) -ge 1000 ]; then
    for _ in $(seq 600); do [ "$(checkpoints)" != "$checkpoints_avant" ] && break; sleep 0.1; done
    fin_checkpoint=$(date +%s.%N)
    printf "  journal copié dans le fichier %.2f s après la réponse (%s checkpoint(s))\n" \
      "$(echo "$fin_checkpoint - $fin" | bc)" "$(( $(checkpoints) - checkpoints_avant ))"
  fi
  plancher "$mode" "$fichier" "$duree"
  if [ "$mode" = serveur ]; then
    n=$(/usr/bin/python3 -c "import sqlite3,sys;print(sqlite3.connect(sys.argv[1]).execute('select count(*) from ecriture_lignes').fetchone()[0])" "$fichier")
    echo "  lignes stockées : $n"
  fi
  if [ "$mode" = serveur ] && [ -z "${SANS_HLEDGER:-}" ] && command -v hledger >/dev/null; then
    debut=$(date +%s.%N)
    hledger -f "$travail/ecritures.csv" --rules-file "$travail/ecritures.csv.rules" print >/dev/null 2>&1 || true
    fin=$(date +%s.%N)
    printf "  beside hledger print of the same CSV : %.2f s\n" "$(echo "$fin - $debut" | bc)"
  fi

  remise
  rss_debut=$(rss)
  cpu_debut=$(cpu)
  debut=$(date +%s.%N)
  curl -s -o "$travail/fec.zip" -b "$cookie" -d "exercice_id=$exercice" \
    "http://127.0.0.1:$port/societes/$societe/export-fec/generer"
  fin=$(date +%s.%N)
  rm -rf "$travail/fec"
  unzip -o -q "$travail/fec.zip" -d "$travail/fec"
  txt=$(ls "$travail"/fec/*.txt | grep -v NOTICE)
  printf "FEC %s : %.2f s (CPU du serveur %.2f s), %s Mio non compressé (%s Kio en ZIP, %s enregistrements), pic mémoire du serveur %s Mio (%s Mio au départ)\n" \
    "$nom" "$(echo "$fin - $debut" | bc)" "$(echo "$(cpu) - $cpu_debut" | bc)" "$(( $(stat -c %s "$txt") / 1048576 ))" \
    "$(( $(stat -c %s "$travail/fec.zip") / 1024 ))" "$(( $(wc -l <"$txt") - 1 ))" "$(pic)" "$rss_debut"
  if [ "$mode" = serveur ]; then
    debut=$(date +%s.%N)
    /usr/bin/python3 - "$fichier" "$travail/pair.txt" <<'PY'
import csv, sqlite3, sys
c = sqlite3.connect(sys.argv[1])
with open(sys.argv[2], 'w', encoding='iso-8859-15', errors='replace', newline='') as f:
    w = csv.writer(f, delimiter='\t', lineterminator='\n')
    for r in c.execute("""SELECT j.code, j.libelle, e.id, e.date_ecriture, k.numero, k.libelle, '', '', l.piece_1,
                          e.date_ecriture, e.libelle, l.debit, l.credit, l.lettrage, '', e.created_at, '', ''
                          FROM ecritures e JOIN ecriture_lignes l ON l.ecriture_id = e.id
                          JOIN journaux j ON j.id = e.journal_id JOIN comptes k ON k.id = l.compte_id
                          ORDER BY e.date_ecriture, e.id, l.ordre"""):
        w.writerow([r[0], r[1], r[2], r[3].replace('-', ''), r[4], r[5], '', '', r[8] or '', r[9].replace('-', ''),
                    r[10], '%.2f' % (r[11] / 100), '%.2f' % (r[12] / 100), r[13] or '', '', r[15][:10].replace('-', ''), '', ''])
PY
    fin=$(date +%s.%N)
    printf "  beside python3 csv writing the same rows from the société file : %.2f s\n" "$(echo "$fin - $debut" | bc)"
  fi
  exec 3>&-
  wait "$pid"
}

if [ -z "${SANS_SQLITE:-}" ]; then mesurer serveur SQLite; fi
[ -n "${SANS_PG:-}" ] && exit 0
# On a throwaway cluster of its own that syncs its commits, as a production server does.
SORVANE_TEST_PG_URL=$(script/pg_temporaire start "$dossier_pg" --fsync)
export SORVANE_TEST_PG_URL
echo "PostgreSQL du banc : fsync = $(psql "$SORVANE_TEST_PG_URL" -Atc 'SHOW fsync'), synchronous_commit = $(psql "$SORVANE_TEST_PG_URL" -Atc 'SHOW synchronous_commit')"
# The machine is shared: the load beside the figures.
echo "Charge avant : $(cut -d' ' -f1-3 /proc/loadavg)"
mesurer serveur-pg "PostgreSQL (fsync on)"
echo "Charge après : $(cut -d' ' -f1-3 /proc/loadavg)"
