#!/usr/bin/env bash
# The ledger editions on large books. First, for each book size, the general ledger as users export
# it (PDF and workbook) of one day, one month and one year, the journals and one account's ledger
# of a month: each beside ReportLab and openpyxl writing the same rows read from the same file
# (bench/editions_pairs.py), and beside the time the sqlite3 program takes to read those rows; the
# day and the month should not grow with the book. Then (unless EDITIONS_SANS_BALANCE=1), on the
# last book, the trial balance of a fiscal year (median of 5, from the monthly movements) beside
# `ledger bal` and `hledger bal`, the general ledger's first page, a 100 000-line general ledger,
# the check that the daily movements kept by the triggers equal the entries, and the per-account
# balances of the year compared with hledger's, to the centime. Figures are printed, not asserted.
#
#   bench/editions.sh [dossier_de_build] [dossier_de_travail] [nb_lignes…=100000 1000000 5000000]
# Books already generated in the working folder are read again as they are. The peers run on
# editions of at most EDITIONS_PAIRS_MAX rows (250 000): beyond, ReportLab and openpyxl take many
# minutes; the table then shows « — ». Each edition's time, ours and the peers', is the median of
# EDITIONS_REPRISES runs (3), of one run for the peers past 20 000 rows (seconds each, which the
# machine's other work moves little).
set -euo pipefail

racine="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$racine/build}"
travail="${2:-$(mktemp -d /tmp/sorvane-editions.XXXX)}"
shift $(( $# < 2 ? $# : 2 ))
tailles=("$@")
[ ${#tailles[@]} -eq 0 ] && tailles=(100000 1000000 5000000)
pairs_max="${EDITIONS_PAIRS_MAX:-250000}"
reprises="${EDITIONS_REPRISES:-3}"
mkdir -p "$travail"

ninja -C "$build" bench_app_generer bench_app_editions >/dev/null

chrono() {
  local debut fin
  debut=$(date +%s.%N)
  "$@" >/dev/null
  fin=$(date +%s.%N)
  echo "($fin - $debut) * 1000" | bc
}

ms_de() { echo "$1 * 1000" | bc; }
rapport() { awk -v a="$1" -v b="$2" 'BEGIN { if (a > 0 && b > 0) printf "%.1f×", b / a; else printf "—" }'; }

printf '\n%-9s %-24s %-23s %9s %9s %9s %9s %7s %9s %9s %9s %7s %9s %6s\n' "livre" "édition" "période" "lignes" \
  "PDF ms" "(CPU)" "ReportLab" "×" ".xlsx ms" "(CPU)" "openpyxl" "×" "sqlite3" "Mo"
for n in "${tailles[@]}"; do
  base="$travail/livres_$n.db"
  journal="$travail/livres_$n.journal"
  [ -f "$base" ] || "$build/bench_app_generer" "$base" "$n" --ledger "$journal" >/dev/null
  # The account of the most lines in March 2024, for its ledger.
  compte=$(sqlite3 "$base" "SELECT c.numero FROM ecriture_lignes l JOIN comptes c ON c.id = l.compte_id
    WHERE l.date_ecriture BETWEEN '2024-03-01' AND '2024-03-31' GROUP BY c.numero ORDER BY COUNT(*) DESC LIMIT 1")
  # Ours first, alone on the machine's share, then the peers edition by edition.
  "$build/bench_app_editions" "$base" 1 0 --reprises "$reprises" --periode 2024-03-15 2024-03-15 --periode 2024-03-01 2024-03-31 \
    --periode 2024-01-01 2024-12-31 --journaux 2024-03-01 2024-03-31 --compte "$compte" 2024-03-01 2024-03-31 \
    >"$travail/editions_$n.tsv"
  while IFS=$'\t' read -r edition debut fin lignes _lecture pdf xlsx rss cpu_pdf cpu_xlsx; do
      opts=()
      case "$edition" in
        journaux) opts=(--journaux) ;;
        compte*) opts=(--compte "${edition#compte }") ;;
      esac
      sql=$(/usr/bin/python3 "$racine/bench/editions_pairs.py" sql "$base" "$debut" "$fin" - "${opts[@]}")
      lecture=$(chrono sqlite3 "$base" "$sql")
      rl=0 ox=0
      r_pairs=$reprises
      [ "$lignes" -gt 20000 ] && r_pairs=1
      opts+=(--reprises "$r_pairs")
      if [ "$lignes" -le "$pairs_max" ]; then
        rl=$(ms_de "$(/usr/bin/python3 "$racine/bench/editions_pairs.py" pdf "$base" "$debut" "$fin" "$travail/pair.pdf" "${opts[@]}" | cut -d' ' -f1)")
        ox=$(ms_de "$(/usr/bin/python3 "$racine/bench/editions_pairs.py" xlsx "$base" "$debut" "$fin" "$travail/pair.xlsx" "${opts[@]}" | cut -d' ' -f1)")
      fi
      printf '%-9s %-24s %-23s %9d %9.1f %9.1f %9s %7s %9.1f %9.1f %9s %7s %9.1f %6s\n' "$n" "$edition" "$debut → $fin" "$lignes" \
        "$pdf" "$cpu_pdf" "$( [ "$rl" = 0 ] && echo — || printf '%.1f' "$rl")" "$(rapport "$pdf" "$rl")" "$xlsx" "$cpu_xlsx" \
        "$( [ "$ox" = 0 ] && echo — || printf '%.1f' "$ox")" "$(rapport "$xlsx" "$ox")" "$lecture" "$rss"
  done <"$travail/editions_$n.tsv"
done
echo "(ms ; (CPU) : temps de processeur du programme pour l'édition, moins sensible à la charge de la machine ; × : temps du pair / le nôtre ; sqlite3 : le programme sqlite3 lisant les mêmes lignes ; Mo : mémoire résidente maximale du programme après l'édition)"
[ "${EDITIONS_SANS_BALANCE:-}" = 1 ] && { echo "fichiers dans $travail"; exit 0; }

echo
echo "== ${tailles[-1]} lignes"
/usr/bin/time -f "bench_app_editions : %e s, %M Ko de mémoire résidente au plus" \
  "$build/bench_app_editions" "$base" 1 100000 --balance "$travail/balance_sorvane.txt"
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
