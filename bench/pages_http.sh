#!/usr/bin/env bash
# The pages of a société as its users get them: fetched over HTTP from the server program, on
# books of 1 M and 5 M entry lines (bench_app_generer), beside the floor of the same run: the same
# page of an empty société and a static file served by the same server. For each page: the best
# and the median of the repetitions after a first request. On the 1 M book, the account page of
# the review and the entry list are also loaded in headless chromium up to `load`
# (bench/chargement_pages.mjs), beside the same pages of the empty société.
#
#   bench/pages_http.sh [dossier_de_build] [repetitions=15] [tailles="1000000 5000000"]
#
# MIGRE=1: each book is first taken back to an older schema (bench_app_migration, version 13:
# before the lines' dates, the covering indexes and the months' index), so that the server
# migrates it on its first request, as it does a file written by an older version.
#
# The books are written into the file of a société that the running program created, and
# deleted at the end with the data folder (the 5 M book takes a few GB). Each book also gets a day
# of 100 000 two-line entries (a year of bank lines imported on one date, 2024-06-14), whose list
# is measured in its middle: the page asked by its number, and the next one as its « Suivante »
# link gives it. The DGI closure of June 2024 (its sales journal's entries, none normalised: each a
# difference) is measured on its first page and the next. The build folder may also be a folder holding the two programs alone (another
# version's, for a comparison): nothing is built then.
set -euo pipefail

racine="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$racine/build}"
n="${2:-15}"
tailles="${3:-1000000 5000000}"
[ ! -f "$build/build.ninja" ] || ninja -C "$build" sorvane bench_app_generer bench_app_migration >/dev/null
travail=$(mktemp -d /tmp/sorvane-pages-http.XXXXXX)
. "$racine/bench/serveur_bureau.sh"

# Two sociétés of one user: the first receives the books, the second stays empty (the floor).
demarrer
/usr/bin/python3 "$racine/bench/charge_en_ligne_preparer.py" "$url" bureau 2 "$travail/sessions" >/dev/null
{ IFS=$'\t' read -r cookie _ sid _; IFS=$'\t' read -r cookie_vide _ sid_vide _; } <"$travail/sessions"
arreter
[ "$sid" = 1 ] || { echo "la première société n'a pas l'id 1 (bench_app_generer écrit la société 1)" >&2; exit 1; }
fichier=$(find "$travail/donnees" -name "societe_$sid.db" | head -1)
fichier_vide=$(find "$travail/donnees" -name "societe_$sid_vide.db" | head -1)
[ -n "$fichier" ] && [ -n "$fichier_vide" ] || { echo "fichiers des sociétés introuvables" >&2; exit 1; }

# Best and median in ms of `n` requests after a first one; the status of the last.
mesurer() {  # cookie, chemin
  local code t
  curl -s -o /dev/null -H "Cookie: $1" "$url$2"
  : >"$travail/temps"
  for _ in $(seq "$n"); do
    read -r code t < <(curl -s -o "$travail/page" -w '%{http_code} %{time_total}\n' -H "Cookie: $1" "$url$2")
    echo "$t" >>"$travail/temps"
  done
  sort -g "$travail/temps" | awk -v code="$code" -v octets="$(stat -c %s "$travail/page")" \
    '{ t[NR] = $1 * 1000 } END { printf "%7.1f ms (médiane %7.1f) HTTP %s %7d o", t[1], t[int((NR + 1) / 2)], code, octets }'
}
ligne() {  # libellé, chemin sur la société pleine, chemin sur la société vide
  printf '  %-36s %s   | société vide : %s\n' "$1" "$(mesurer "$cookie" "$2")" "$(mesurer "$cookie_vide" "$3")"
}

for taille in $tailles; do
  echo "Livres de $taille lignes (bench_app_generer) :"
  "$build/bench_app_generer" "$fichier" "$taille" | tail -1
  sqlite3 "$fichier" <<'SQL'
BEGIN;
INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, numero_piece, libelle, montant)
  WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)
  SELECT 1, 1, (SELECT MIN(id) FROM journaux), '2024-06-14', 'R' || i, 'Relevé du jour chargé', 1000 + i FROM n;
INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, debit, credit, date_ecriture)
  SELECT 1, e.id, k.o, CASE k.o WHEN 0 THEN (SELECT MIN(id) FROM comptes WHERE numero LIKE '521%')
                                ELSE (SELECT MIN(id) FROM comptes WHERE numero LIKE '411%') END,
         'Ligne', CASE k.o WHEN 0 THEN e.montant ELSE 0 END, CASE k.o WHEN 0 THEN 0 ELSE e.montant END, e.date_ecriture
  FROM ecritures e, (SELECT 0 AS o UNION ALL SELECT 1) k WHERE e.libelle = 'Relevé du jour chargé';
COMMIT;
SQL
  if [ "${MIGRE:-0}" = 1 ]; then
    "$build/bench_app_migration" "$fichier" "$travail/ancien" 13 --migration-seule --garder-ancien >/dev/null
    mv "$travail/ancien/ancien.db" "$fichier"
    rm -rf "$travail/ancien" "$fichier-wal" "$fichier-shm"
    echo "  ramené à la version $(sqlite3 "$fichier" 'PRAGMA user_version'), migré par le serveur à sa première demande"
  fi
  # The account with the most movements, for the account page of the review.
  compte=$(sqlite3 "$fichier" "SELECT compte_id FROM mouvements_mensuels GROUP BY compte_id ORDER BY SUM(nb_lignes) DESC LIMIT 1")
  compte_vide=$(sqlite3 "$fichier_vide" "SELECT id FROM comptes WHERE numero LIKE '411%' ORDER BY numero LIMIT 1")
  demarrer
  # The first request opens the file. The generator writes no schema version, so a large book is
  # migrated on a thread of its own behind a waiting page: the pages are measured once it is done.
  for _ in $(seq 600); do
    case "$(curl -s -H "Cookie: $cookie" "$url/societes/$sid")" in *'id="svMigration"'*) sleep 1 ;; *) break ;; esac
  done
  echo "  charge de la machine : $(cut -d' ' -f1-3 /proc/loadavg)"
  printf '  %-36s %s\n' "fichier statique (plancher)" "$(mesurer "$cookie" /static/js/montants.js)"
  ligne "page de la société" "/societes/$sid" "/societes/$sid_vide"
  ligne "page de saisie" "/societes/$sid/saisie" "/societes/$sid_vide/saisie"
  ligne "journal de juin 2024 (édition)" "/societes/$sid/etats/editions/journal?date_debut=2024-06-01&date_fin=2024-06-30" \
    "/societes/$sid_vide/etats/editions/journal?date_debut=2025-06-01&date_fin=2025-06-30"
  ligne "liste des écritures" "/societes/$sid/ecritures" "/societes/$sid_vide/ecritures"
  ligne "liste des écritures, page 2" "/societes/$sid/ecritures?page=2" "/societes/$sid_vide/ecritures?page=2"
  jour="date_debut=2024-06-14&date_fin=2024-06-14"
  milieu=$(( $(sqlite3 "$fichier" "SELECT COUNT(*) FROM ecritures WHERE date_ecriture = '2024-06-14'") / 80 ))
  ligne "jour de 100 000 écritures, au milieu" "/societes/$sid/ecritures?$jour&page=$milieu" \
    "/societes/$sid_vide/ecritures?$jour&page=$milieu"
  suivante=$(curl -s -H "Cookie: $cookie" "$url/societes/$sid/ecritures?$jour&page=$milieu" |
    sed -n 's/.*href="\([^"]*\)" rel="next".*/\1/p' | head -1 | sed 's/&amp;/\&/g')
  ligne "  sa page « Suivante »" "${suivante#"$url"}" "/societes/$sid_vide/ecritures?$jour&page=$((milieu + 1))"
  cloture="facturation/cloture-dgi?annee=2024&mois=6"
  ligne "clôture DGI de juin 2024" "/societes/$sid/$cloture" "/societes/$sid_vide/$cloture"
  ligne "  sa page « Page suivante »" "/societes/$sid/$cloture&page=2" "/societes/$sid_vide/$cloture&page=2"
  ligne "compte (révision), le plus mouvementé" "/societes/$sid/revision/consultation/$compte" \
    "/societes/$sid_vide/revision/consultation/$compte_vide"
  if [ "$taille" = 1000000 ]; then
    echo "  chromium, jusqu'à « load » (meilleur et médiane de $n) :"
    node "$racine/bench/chargement_pages.mjs" "$url" "$n" \
      "compte (révision)|$cookie|/societes/$sid/revision/consultation/$compte|$cookie_vide|/societes/$sid_vide/revision/consultation/$compte_vide" \
      "liste des écritures|$cookie|/societes/$sid/ecritures|$cookie_vide|/societes/$sid_vide/ecritures"
  fi
  arreter
  rm -f "$fichier" "$fichier"-wal "$fichier"-shm "$fichier"-journal
done
