#!/usr/bin/env bash
# The generated notes to the financial statements on large books: the notes of one fiscal year
# of about `nb_lignes` entry lines (the books hold two such years), beside `ledger bal` and a
# grouped SQL sum by account through the sqlite3 program on the same year. Figures are printed,
# not asserted.
#
#   bench/plaquette.sh [dossier_de_build] [dossier_de_travail] [nb_lignes_par_exercice=1000000]
set -euo pipefail

racine="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$racine/build}"
travail="${2:-$(mktemp -d /tmp/sorvane-plaquette.XXXX)}"
n="${3:-1000000}"
mkdir -p "$travail"

ninja -C "$build" bench_app_generer bench_app_annexe >/dev/null

base="$travail/livres_$n.db"
journal="$travail/livres_$n.journal"
echo "== $n lignes par exercice (deux exercices, 2024 et 2025)"
"$build/bench_app_generer" "$base" "$((2 * n))" --ledger "$journal" --classes 1-8
/usr/bin/time -f "bench_app_annexe : %e s, %M Ko de mémoire résidente au plus" "$build/bench_app_annexe" "$base"

mesurer() {
  local nom="$1"
  shift
  local debut fin
  debut=$(date +%s.%N)
  "$@" >/dev/null
  fin=$(date +%s.%N)
  printf '%-40s %9.1f ms\n' "$nom" "$(echo "($fin - $debut) * 1000" | bc)"
}
if command -v ledger >/dev/null; then
  mesurer "ledger bal (exercice 2025)" ledger -f "$journal" -b 2025-01-01 -e 2026-01-01 bal
else
  echo "ledger absent : apt-get install ledger"
fi
if command -v sqlite3 >/dev/null; then
  mesurer "sqlite3 : somme par compte (2025)" sqlite3 "$base" \
    "SELECT l.compte_id, SUM(l.debit), SUM(l.credit) FROM ecriture_lignes l JOIN ecritures e ON e.id = l.ecriture_id
     WHERE e.date_ecriture BETWEEN '2025-01-01' AND '2025-12-31' GROUP BY l.compte_id;"
fi
echo "fichiers dans $travail"
