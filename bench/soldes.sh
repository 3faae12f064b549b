#!/usr/bin/env bash
# Balances of a fiscal year on large books: Sorvane's grouped loader beside `ledger bal` and
# `hledger bal` on the same books (exported to their journal format), at 100 k and 1 M entry
# lines over two fiscal years. Figures are printed, not asserted.
#
#   bench/soldes.sh [dossier_de_build] [dossier_de_travail]
#
# Needs the Debian packages ledger and hledger (script/bootstrap installs them).
set -euo pipefail

racine="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$racine/build}"
travail="${2:-$(mktemp -d /tmp/sorvane-soldes.XXXX)}"
mkdir -p "$travail"

ninja -C "$build" bench_app_generer bench_app_soldes >/dev/null

# Wall time of a command in seconds, its output discarded.
chrono() {
  local debut fin
  debut=$(date +%s.%N)
  "$@" >/dev/null
  fin=$(date +%s.%N)
  echo "$fin - $debut" | bc
}

for n in 100000 1000000; do
  base="$travail/livres_$n.db"
  journal="$travail/livres_$n.journal"
  echo "== $n lignes"
  "$build/bench_app_generer" "$base" "$n" --ledger "$journal"
  "$build/bench_app_soldes" "$base" 1 5
  for outil in ledger hledger; do
    if command -v "$outil" >/dev/null; then
      printf '%-28s %9.1f ms\n' "$outil bal (exercice 2024)" \
        "$(echo "$(chrono "$outil" -f "$journal" -b 2024-01-01 -e 2025-01-01 bal) * 1000" | bc)"
    else
      echo "$outil absent : apt-get install $outil"
    fi
  done
  # Same figures: the balance of one account by each tool.
  read -r _ compte solde < <("$build/bench_app_soldes" "$base" 1 0 | grep '^contrôle')
  echo "contrôle $compte : sorvane $solde"
  command -v ledger >/dev/null && echo "contrôle $compte : ledger $(ledger -f "$journal" -b 2024-01-01 -e 2025-01-01 bal "^$compte\$" | head -1 | tr -s ' ')"
  command -v hledger >/dev/null && echo "contrôle $compte : hledger $(hledger -f "$journal" -b 2024-01-01 -e 2025-01-01 bal "^$compte\$" | head -1 | tr -s ' ')"
done
echo "fichiers dans $travail"
