#!/usr/bin/env bash
# The tax-return package on large books (classes 1 to 8, fiscal years 2024 and 2025): the fill of
# 2025 and the export of its values into the delivered workbook, beside openpyxl opening the same
# workbook, writing the same cells and saving it. Figures are printed, not asserted.
# Goals: fill under 5 s; export ten times faster than openpyxl.
#
#   bench/liasse.sh [dossier_de_build] [dossier_de_travail] [nb_lignes=1000000]
set -euo pipefail

racine="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$racine/build}"
travail="${2:-$(mktemp -d /tmp/sorvane-liasse.XXXX)}"
n="${3:-1000000}"
mkdir -p "$travail"

ninja -C "$build" bench_app_generer bench_app_liasse >/dev/null

base="$travail/livres_1a8_$n.db"
echo "== $n lignes, classes 1 à 8"
[ -f "$base" ] || "$build/bench_app_generer" "$base" "$n" --classes 1-8
donnees="$racine/static/data"
"$build/bench_app_liasse" "$base" "$donnees/DGI-Etats-Financiers-SN.xlsm" "$donnees/liasse_schema.json" \
  "$travail/export.xlsm" "$travail/cellules.json"
/usr/bin/python3 - "$donnees/DGI-Etats-Financiers-SN.xlsm" "$travail/cellules.json" "$travail/openpyxl.xlsm" <<'PY'
import json, sys, time
import openpyxl
cellules = json.load(open(sys.argv[2]))
meilleure = None
for essai in range(3):
    debut = time.perf_counter()
    wb = openpyxl.load_workbook(sys.argv[1], keep_vba=True)
    for feuille, ref, valeur in cellules:
        wb[feuille][ref] = valeur if valeur != '' else None
    wb.save(sys.argv[3])
    ms = (time.perf_counter() - debut) * 1000
    meilleure = ms if meilleure is None else min(meilleure, ms)
print("%-44s %9.1f ms — %d cellules" % ("openpyxl : même classeur, mêmes cellules", meilleure, len(cellules)))
PY
echo "fichiers dans $travail"
