#!/usr/bin/env bash
# What the page of a société computes for a fiscal year of about 1 M entry lines (the monthly
# grid per journal and the finance summary), beside `ledger bal` on the same books. Figures are
# printed, not asserted.
#
#   bench/page_societe.sh [dossier_de_build] [dossier_de_travail]
#
# Needs the Debian package ledger (script/bootstrap installs it).
set -euo pipefail

racine="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$racine/build}"
travail="${2:-$(mktemp -d /tmp/sorvane-page.XXXX)}"
mkdir -p "$travail"

ninja -C "$build" bench_app_generer bench_app_page_societe >/dev/null

# The generator spreads its lines over 2024 and 2025: twice 1 M gives about 1 M in 2024.
n=2000000
base="$travail/livres_$n.db"
journal="$travail/livres_$n.journal"
[ -f "$base" ] || "$build/bench_app_generer" "$base" "$n" --ledger "$journal"
"$build/bench_app_page_societe" "$base" 1 5
if command -v ledger >/dev/null; then
  debut=$(date +%s.%N)
  ledger -f "$journal" -b 2024-01-01 -e 2025-01-01 bal >/dev/null
  fin=$(date +%s.%N)
  printf '%-28s %9.1f ms\n' "ledger bal (exercice 2024)" "$(echo "($fin - $debut) * 1000" | bc)"
else
  echo "ledger absent : apt-get install ledger"
fi
echo "fichiers dans $travail"
