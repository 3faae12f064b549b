"""Peer of bench/app_declarations.cpp: openpyxl loads the same EDI template (macros kept), writes
the same cells of the sheet "SAISIE" (read beforehand from a JSON file: reference -> value, dates
as YYYY-MM-DD) and saves the workbook.

Usage: /usr/bin/python3 bench/app_declarations_openpyxl.py TEMPLATE.xlsm CELLS.json OUTPUT.xlsm
Prints the seconds that loading, writing and saving took.
"""
import datetime
import json
import sys
import time

from openpyxl import load_workbook


def main():
    gabarit, cellules, sortie = sys.argv[1], sys.argv[2], sys.argv[3]
    with open(cellules, encoding="utf-8") as f:
        valeurs = json.load(f)
    for ref, v in valeurs.items():
        if isinstance(v, dict):
            valeurs[ref] = datetime.date.fromisoformat(v["date"])
    t0 = time.perf_counter()
    wb = load_workbook(gabarit, keep_vba=True)
    ws = wb["SAISIE"]
    for ref, v in valeurs.items():
        ws[ref].value = v
    wb.save(sortie)
    print("%.3f" % (time.perf_counter() - t0))


if __name__ == "__main__":
    main()
