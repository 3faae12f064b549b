#!/usr/bin/env bash
# A cabinet of N entry lines (default 1 000 000) goes on-line and back (bench_app_bascule), beside
# a PostgreSQL COPY of the same lines into a bare table of the same server. Run by hand:
# bench/bascule.sh [lignes]
set -euo pipefail
cd "$(dirname "$0")/.."
lignes=${1:-1000000}
cmake --build build --target bench_app_bascule >/dev/null
travail=$(mktemp -d /tmp/sorvane-banc-bascule.XXXXXX)
dossier_pg=$(mktemp -d /tmp/pg.XXXXXX)
trap 'script/pg_temporaire stop "$dossier_pg" >/dev/null 2>&1 || true; rm -rf "$travail"' EXIT
export SORVANE_TEST_PG_URL=$(script/pg_temporaire start "$dossier_pg")
build/bench_app_bascule "$lignes" "$travail"
sqlite3 -csv "$travail/societe.db" \
  "SELECT ecriture_id, ordre, compte_id, libelle, debit, credit FROM ecriture_lignes" > "$travail/lignes.csv"
debut=$(date +%s.%N)
psql -q "$SORVANE_TEST_PG_URL" -c "CREATE TABLE banc_copie (ecriture_id bigint, ordre int, compte_id bigint, libelle text, debit bigint, credit bigint)" \
  -c "\\copy banc_copie FROM '$travail/lignes.csv' CSV"
fin=$(date +%s.%N)
printf "pair : COPY PostgreSQL des %s lignes : %8.1f s\n" "$lignes" "$(echo "$fin - $debut" | bc)"
