#!/usr/bin/env bash
# The aged balance of customers and suppliers on a book of a million entry lines (one fiscal
# year, invoices with due dates, most settled by lettered payments, some partly): Sorvane's one
# grouped read beside an honest floor (the same figures by one bare SQL query over the same
# indexes, the open lines and the groups still open, run by sqlite3) and, for scale, `hledger bal`
# and `ledger bal` of the same accounts on the same books. Figures are printed, not asserted.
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
# The floor: the buckets of each account at the date in one query, its values written in, the
# best of six runs in one sqlite3 session.
plancher() {
  local au="$1" prefixe="$2" j30 j60 j90 comptes
  j30=$(date -d "$au - 30 days" +%F); j60=$(date -d "$au - 60 days" +%F); j90=$(date -d "$au - 90 days" +%F)
  comptes="(SELECT id FROM comptes WHERE societe_id = 1 AND numero LIKE '$prefixe%')"
  cat <<SQL
SELECT compte_id, SUM(CASE WHEN due > '$au' THEN m ELSE 0 END), SUM(CASE WHEN due <= '$au' AND due >= '$j30' THEN m ELSE 0 END),
SUM(CASE WHEN due < '$j30' AND due >= '$j60' THEN m ELSE 0 END), SUM(CASE WHEN due < '$j60' AND due >= '$j90' THEN m ELSE 0 END),
SUM(CASE WHEN due < '$j90' THEN m ELSE 0 END) FROM (
SELECT l.compte_id AS compte_id, l.debit - l.credit AS m, COALESCE(l.echeance, l.date_ecriture) AS due FROM ecriture_lignes l
 WHERE l.societe_id = 1 AND l.compte_id IN $comptes AND l.date_ecriture >= '2024-01-01' AND l.date_ecriture <= '$au' AND (l.lettrage IS NULL OR l.lettrage = '')
UNION ALL SELECT e.compte_debit_id, e.montant, e.date_ecriture FROM ecritures e WHERE e.societe_id = 1 AND e.date_ecriture >= '2024-01-01'
 AND e.date_ecriture <= '$au' AND e.compte_debit_id IN $comptes AND (e.lettrage IS NULL OR e.lettrage = '')
UNION ALL SELECT e.compte_credit_id, -e.montant, e.date_ecriture FROM ecritures e WHERE e.societe_id = 1 AND e.date_ecriture >= '2024-01-01'
 AND e.date_ecriture <= '$au' AND e.compte_credit_id IN $comptes AND (e.lettrage IS NULL OR e.lettrage = '')
UNION ALL SELECT g.compte_id, g.solde, COALESCE(g.echeance_min, g.date_min) FROM groupes_lettrage g WHERE g.societe_id = 1
 AND g.compte_id IN $comptes AND g.date_max >= '2024-01-01' AND g.date_max <= '$au' AND g.date_min >= '2024-01-01' AND g.solde <> 0
UNION ALL SELECT l.compte_id, SUM(l.debit - l.credit), COALESCE(MIN(l.echeance), MIN(l.date_ecriture)) FROM groupes_lettrage g
 CROSS JOIN ecriture_lignes l WHERE g.societe_id = 1 AND g.compte_id IN $comptes AND g.date_max >= '2024-01-01' AND g.date_min <= '$au'
 AND (g.date_min < '2024-01-01' OR g.date_max > '$au') AND l.societe_id = g.societe_id AND l.compte_id = g.compte_id
 AND l.lettrage = g.lettrage AND l.lettrage IS NOT NULL AND l.lettrage <> '' AND l.date_ecriture >= '2024-01-01'
 AND l.date_ecriture <= '$au' GROUP BY l.compte_id, l.lettrage
) items GROUP BY compte_id;
SQL
}
for au in 2024-06-30 2024-12-31; do
  for tiers in 411:clients 401:fournisseurs; do
    requete=$(plancher "$au" "${tiers%%:*}")
    mesures=$( { echo ".timer on"; for _ in 1 2 3 4 5 6; do echo "$requete"; done; } |
      sqlite3 "$travail/livres.db" | grep '^Run Time' | tail -n 5)
    printf '%-44s %9.1f ms (processeur %7.1f ms)\n' "plancher sqlite3 : ${tiers#*:} au $au" \
      "$(echo "$mesures" | awk '{print $4 * 1000}' | sort -n | head -1)" \
      "$(echo "$mesures" | awk '{print ($6 + $8) * 1000}' | sort -n | head -1)"
  done
done
for outil in hledger ledger; do
  if command -v "$outil" >/dev/null; then
    printf '%-44s %9.1f ms\n' "$outil bal ^411 ^401 au 2024-12-31" \
      "$(echo "$(chrono "$outil" -f "$travail/livres.journal" bal '^411' '^401' -e 2025-01-01) * 1000" | bc)"
  else
    echo "$outil absent : apt-get install $outil"
  fi
done
echo "fichiers dans $travail"
