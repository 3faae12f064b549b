#!/usr/bin/env bash
# The financial statements on large books (classes 1 to 8, two fiscal years): each tab's data
# with its comparison year beside the trial balance of the same year and `ledger bal` on the same
# books, then the books' consistency checks (balance sheet balanced, results agreeing to the
# centime). Figures are printed, not asserted.
#
#   bench/etats.sh [dossier_de_build] [dossier_de_travail] [nb_lignes=1000000]
set -euo pipefail

racine="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$racine/build}"
travail="${2:-$(mktemp -d /tmp/sorvane-etats.XXXX)}"
n="${3:-1000000}"
mkdir -p "$travail"

ninja -C "$build" bench_app_generer bench_app_etats >/dev/null

base="$travail/livres_1a8_$n.db"
journal="$travail/livres_1a8_$n.journal"
echo "== $n lignes, classes 1 à 8"
[ -f "$base" ] || "$build/bench_app_generer" "$base" "$n" --ledger "$journal" --classes 1-8
/usr/bin/time -f "bench_app_etats : %e s, %M Ko de mémoire résidente au plus" "$build/bench_app_etats" "$base"
if command -v ledger >/dev/null; then
  debut=$(date +%s.%N)
  ledger -f "$journal" -b 2025-01-01 -e 2026-01-01 bal >/dev/null
  fin=$(date +%s.%N)
  printf '%-40s %9.1f ms\n' "ledger bal (exercice 2025)" "$(echo "($fin - $debut) * 1000" | bc)"
else
  echo "ledger absent : apt-get install ledger"
fi
echo "fichiers dans $travail"
