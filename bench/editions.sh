#!/usr/bin/env bash
# The ledger editions on large books: the trial balance of a fiscal year (median of 5, from the
# monthly movements) beside `ledger bal` and `hledger bal` on the same books, the general ledger's first page, a 100 000-line general ledger
# in PDF and .xlsx beside ReportLab and openpyxl writing the same number of rows, the general ledger
# of one day and of one month beside sqlite3 reading its lines, and the check
# that the daily movements kept by the triggers equal the entries. Then the per-account balances
# of the year compared with hledger's, to the centime. Figures are printed, not asserted.
#
#   bench/editions.sh [dossier_de_build] [dossier_de_travail] [nb_lignes=1000000]
# Books already generated in the working folder are read again as they are.
set -euo pipefail

racine="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$racine/build}"
travail="${2:-$(mktemp -d /tmp/sorvane-editions.XXXX)}"
n="${3:-1000000}"
mkdir -p "$travail"

ninja -C "$build" bench_app_generer bench_app_editions >/dev/null

chrono() {
  local debut fin
  debut=$(date +%s.%N)
  "$@" >/dev/null
  fin=$(date +%s.%N)
  echo "($fin - $debut) * 1000" | bc
}

base="$travail/livres_$n.db"
journal="$travail/livres_$n.journal"
echo "== $n lignes"
[ -f "$base" ] || "$build/bench_app_generer" "$base" "$n" --ledger "$journal"
/usr/bin/time -f "bench_app_editions : %e s, %M Ko de mémoire résidente au plus" \
  "$build/bench_app_editions" "$base" 1 100000 --balance "$travail/balance_sorvane.txt"
# The general ledger of one day and of one month as users export it (PDF and workbook), beside
# the time sqlite3 takes to read the same lines with their entries: flat in the book's size for
# the same number of lines.
"$build/bench_app_editions" "$base" 1 0 --periode 2024-03-15 2024-03-15 --periode 2024-03-01 2024-03-31
for p in "2024-03-15 2024-03-15" "2024-03-01 2024-03-31"; do
  set -- $p
  printf '%-34s %9.1f ms\n' "sqlite3, lignes du $1 au $2" "$(chrono sqlite3 "$base" \
    "SELECT l.*, e.date_ecriture, e.libelle FROM ecriture_lignes l JOIN ecritures e ON e.id = l.ecriture_id
     WHERE e.date_ecriture BETWEEN '$1' AND '$2' ORDER BY l.compte_id, e.date_ecriture")"
done
for outil in ledger hledger; do
  if command -v "$outil" >/dev/null; then
    printf '%-34s %9.1f ms\n' "$outil bal (exercice 2024)" "$(chrono "$outil" -f "$journal" -b 2024-01-01 -e 2025-01-01 bal)"
  else
    echo "$outil absent : apt-get install $outil"
  fi
done
if [ -f /usr/bin/python3 ]; then
  printf '%-34s %9.1f ms\n' "openpyxl, 100 000 lignes" \
    "$(chrono /usr/bin/python3 "$racine/bench/pdf_excel_openpyxl.py" 100000 "$travail/pair.xlsx")"
  printf '%-34s %9.1f ms\n' "ReportLab, 100 000 lignes" \
    "$(chrono /usr/bin/python3 "$racine/bench/pdf_excel_reportlab.py" 100000 "$travail/pair.pdf")"
fi

# Per-account balances of 2024, Sorvane against hledger, to the centime.
if command -v hledger >/dev/null; then
  hledger -f "$journal" -b 2024-01-01 -e 2025-01-01 bal --flat --no-total -O csv |
    /usr/bin/python3 -c '
import csv, sys
from decimal import Decimal
autre = {r[0]: Decimal(r[1] or "0") for r in list(csv.reader(sys.stdin))[1:]}
notre = {}
for ligne in open(sys.argv[1]):
    numero, solde = ligne.split()
    notre[numero] = Decimal(solde.replace(",", "."))
ecarts = [k for k in set(autre) | set(notre) if autre.get(k, 0) != notre.get(k, 0)]
print(f"contrôle hledger : {len(notre)} comptes, {len(ecarts)} écart(s)", *ecarts[:5])
print(f"total des soldes : sorvane {sum(notre.values())} hledger {sum(autre.values())}")
' "$travail/balance_sorvane.txt"
fi
echo "fichiers dans $travail"
