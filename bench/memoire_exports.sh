#!/usr/bin/env bash
# Resident memory of the server program during the exports of large books that grow with their
# lines: the general ledger of a year of the 1 M book (about 470 000 lines of 2024) and of a month
# of the 5 M book (March 2025, about 210 000 lines), and the account ledger of the 1 M book's
# busiest account for 2024 (the lines of 50 accounts gathered on one, about 120 000 lines), each
# in PDF and as a workbook. For every export it prints the resident
# memory (VmRSS) before, its peak during (VmHWM, reset before each export) and after, against the
# allowance: a rise under 64 MB and back within 64 MB of the start.
#
#   bench/memoire_exports.sh [dossier_de_build]
#
# The books are made by bench_app_generer into the file of a société that the running program
# created, and deleted at the end (they take a few GB).
set -euo pipefail

racine="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$racine/build}"
ninja -C "$build" sorvane bench_app_generer >/dev/null
travail=$(mktemp -d /tmp/sorvane-memoire-exports.XXXXXX)
. "$racine/bench/serveur_bureau.sh"
mo() { awk -v cle="$1:" '$1 == cle { printf "%.0f", $2 / 1024 }' "/proc/$pid/status"; }

demarrer
/usr/bin/python3 "$racine/bench/charge_en_ligne_preparer.py" "$url" bureau 1 "$travail/sessions" >/dev/null
IFS=$'\t' read -r cookie _ sid _ <"$travail/sessions"
arreter
fichier=$(find "$travail/donnees" -name "societe_$sid.db" | head -1)
[ -n "$fichier" ] || { echo "fichier de la société $sid introuvable" >&2; exit 1; }

total_depassements=0
exporter() {  # libellé, adresse (FMT: pdf or excel)
  local libelle=$1 adresse=$2 fmt avant pic apres hausse retour
  for fmt in pdf excel; do
    sleep 1
    avant=$(mo VmRSS)
    echo 5 >"/proc/$pid/clear_refs"  # VmHWM counts from here
    local debut fin code
    debut=$(date +%s.%N)
    code=$(curl -s -o "$travail/export" -w '%{http_code}' -H "Cookie: $cookie" \
      "$url${adresse//FMT/$fmt}")
    fin=$(date +%s.%N)
    pic=$(mo VmHWM)
    sleep 2
    apres=$(mo VmRSS)
    hausse=$((pic - avant))
    retour=$((apres - depart))
    local verdict="tenu"
    if [ "$hausse" -ge 64 ] || [ "$retour" -ge 64 ] || [ "$code" != 200 ]; then verdict="DÉPASSÉ"; total_depassements=$((total_depassements + 1)); fi
    printf '  %-32s %-5s HTTP %s %8.1f s %6s Mo : avant %4d Mo, pic %4d Mo (+%d), après %4d Mo (%+d depuis le départ) — %s\n' \
      "$libelle" "$fmt" "$code" "$(echo "$fin - $debut" | bc)" "$(($(stat -c %s "$travail/export") / 1048576))" \
      "$avant" "$pic" "$hausse" "$apres" "$retour" "$verdict"
  done
}

for n in 1000000 5000000; do
  echo "Livres de $n lignes (bench_app_generer) :"
  "$build/bench_app_generer" "$fichier" "$n" | tail -1
  if [ "$n" = 1000000 ]; then
    # One account gathers the lines of 49 others (the triggers keep the summaries in step).
    compte=$(sqlite3 "$fichier" "SELECT compte_id FROM ecriture_lignes GROUP BY compte_id ORDER BY COUNT(*) DESC, compte_id LIMIT 1")
    sqlite3 "$fichier" "UPDATE ecriture_lignes SET compte_id = $compte WHERE compte_id IN (SELECT compte_id FROM ecriture_lignes
      WHERE compte_id <> $compte GROUP BY compte_id ORDER BY compte_id LIMIT 49)"
    numero=$(sqlite3 "$fichier" "SELECT numero FROM comptes WHERE id = $compte")
    exercice=$(sqlite3 "$fichier" "SELECT id FROM exercices WHERE code = '2024-2024'")
    lignes_compte=$(sqlite3 "$fichier" "SELECT COUNT(*) FROM ecriture_lignes l JOIN ecritures e ON e.id = l.ecriture_id
      WHERE l.compte_id = $compte AND e.exercice_id = $exercice")
  fi
  demarrer
  # The first request opens the file (and checks its schema) before the memory is read.
  curl -s -o /dev/null -H "Cookie: $cookie" "$url/societes/$sid/etats/editions/gl?date_debut=2024-01-01&date_fin=2024-01-02"
  sleep 2
  depart=$(mo VmRSS)
  echo "  serveur : $depart Mo résidents au départ (permis : +64 Mo au pic, retour à moins de 64 Mo du départ)"
  if [ "$n" = 1000000 ]; then
    lignes=$(sqlite3 "$fichier" "SELECT COUNT(*) FROM ecriture_lignes l JOIN ecritures e ON e.id = l.ecriture_id WHERE e.date_ecriture BETWEEN '2024-01-01' AND '2024-12-31'")
    exporter "GL année 2024 ($lignes lignes)" "/societes/$sid/etats/editions/gl/export/FMT?date_debut=2024-01-01&date_fin=2024-12-31"
    exporter "compte $numero 2024 ($lignes_compte l.)" \
      "/societes/$sid/revision/consultation/$compte/export?format=FMT&exercice_id=$exercice"
  else
    lignes=$(sqlite3 "$fichier" "SELECT COUNT(*) FROM ecriture_lignes l JOIN ecritures e ON e.id = l.ecriture_id WHERE e.date_ecriture BETWEEN '2025-03-01' AND '2025-03-31'")
    exporter "GL mars 2025 ($lignes lignes)" "/societes/$sid/etats/editions/gl/export/FMT?date_debut=2025-03-01&date_fin=2025-03-31"
  fi
  arreter
  rm -f "$fichier" "$fichier"-wal "$fichier"-shm "$fichier"-journal
done
[ "$total_depassements" = 0 ] && echo "Toutes les exportations tiennent dans 64 Mo." || echo "$total_depassements exportation(s) hors de l'enveloppe."
