#!/usr/bin/env bash
# The ledger of one account with 100 000 movements: the consultation's data and workbook beside
# `ledger reg` and `hledger reg` of the same account on the same books. Figures are printed,
# not asserted.
#
#   bench/consultation.sh [dossier_de_build] [dossier_de_travail] [nb=100000]
set -euo pipefail

racine="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$racine/build}"
travail="${2:-$(mktemp -d /tmp/sorvane-consultation.XXXX)}"
nb="${3:-100000}"
mkdir -p "$travail"

ninja -C "$build" bench_app_consultation >/dev/null

chrono() {
  local debut fin
  debut=$(date +%s.%N)
  "$@" >/dev/null
  fin=$(date +%s.%N)
  echo "$fin - $debut" | bc
}

"$build/bench_app_consultation" "$travail/compte.db" "$nb" --ledger "$travail/compte.journal"
for outil in ledger hledger; do
  if command -v "$outil" >/dev/null; then
    printf '%-34s %9.1f ms\n' "$outil reg 41100000" \
      "$(echo "$(chrono "$outil" -f "$travail/compte.journal" reg '^41100000$') * 1000" | bc)"
    echo "contrôle 41100000 : $outil $("$outil" -f "$travail/compte.journal" bal '^41100000$' | head -1 | tr -s ' ')"
  else
    echo "$outil absent : apt-get install $outil"
  fi
done
echo "fichiers dans $travail"
