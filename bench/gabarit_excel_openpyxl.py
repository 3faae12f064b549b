"""Peer of bench/gabarit_excel.cpp: openpyxl loads the template, writes the same cells (rows 2 to
N + 1, columns A to T) and saves the workbook.

Usage: /usr/bin/python3 bench/gabarit_excel_openpyxl.py TEMPLATE.xlsx N OUTPUT.xlsx — prints the seconds it took.
"""
import sys
import time

from openpyxl import load_workbook

COLONNES = 20


def main():
    gabarit, n, sortie = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    t0 = time.perf_counter()
    wb = load_workbook(gabarit)
    ws = wb["Annexe"]
    for r in range(2, n + 2):
        for c in range(1, COLONNES + 1):
            if c == 1:
                v = "Salarié n°%d" % (r - 1)
            elif c % 2:
                v = (r * 31 + c * 7) % 100000
            else:
                v = ((r * 31 + c * 7) % 100000) * 1.25
            ws.cell(r, c).value = v
    wb.save(sortie)
    print("%.3f" % (time.perf_counter() - t0))


if __name__ == "__main__":
    main()
