#!/usr/bin/env bash
# The aged balance of customers and suppliers on a book of a million entry lines (one fiscal
# year, invoices with due dates, most settled by lettered payments, some partly): Sorvane's one
# grouped read beside an honest floor (one sum over the same third-party lines) and, for scale,
# `hledger bal` and `ledger bal` of the same accounts on the same books. Figures are printed, not
# asserted.
#
#   bench/balance_agee.sh [dossier_de_build] [dossier_de_travail] [nb_lignes=1000000]
set -euo pipefail

racine="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$racine/build}"
travail="${2:-$(mktemp -d /tmp/sorvane-balance-agee.XXXX)}"
nb="${3:-1000000}"
mkdir -p "$travail"

ninja -C "$build" bench_app_balance_agee >/dev/null

chrono() {
  local debut fin
  debut=$(date +%s.%N)
  "$@" >/dev/null
  fin=$(date +%s.%N)
  echo "$fin - $debut" | bc
}

"$build/bench_app_balance_agee" "$travail/livres.db" "$nb" --ledger "$travail/livres.journal"
for outil in hledger ledger; do
  if command -v "$outil" >/dev/null; then
    printf '%-44s %9.1f ms\n' "$outil bal ^411 ^401 au 2024-12-31" \
      "$(echo "$(chrono "$outil" -f "$travail/livres.journal" bal '^411' '^401' -e 2025-01-01) * 1000" | bc)"
  else
    echo "$outil absent : apt-get install $outil"
  fi
done
echo "fichiers dans $travail"
