"""Peer of bench/app_immo_rapports.cpp: the register list sheet of N cards written by openpyxl,
twelve columns, every cell with its font, border and fill, amounts formatted. Figures are not
computed; no band rows.

Usage: /usr/bin/python3 bench/app_immo_rapports_openpyxl.py N OUTPUT.xlsx   — prints the seconds.
"""
import sys
import time

from openpyxl import Workbook
from openpyxl.styles import Alignment, Border, Font, PatternFill, Side


def main():
    n, sortie = int(sys.argv[1]), sys.argv[2]
    t0 = time.perf_counter()
    wb = Workbook()
    wb.remove(wb.active)
    ws = wb.create_sheet("Liste immobilisations")
    fin = Side(style="thin", color="CBD5E0")
    bord = Border(left=fin, right=fin, top=fin, bottom=fin)

    def cell(r, c, v, fill, fmt=None, align="left"):
        x = ws.cell(row=r, column=c, value=v)
        x.font = Font(size=8, color="000000")
        x.border = bord
        x.fill = PatternFill("solid", fgColor=fill)
        if fmt:
            x.number_format = fmt
        x.alignment = Alignment(horizontal=align)

    ws["A1"] = "Liste des immobilisations — Bench SA — au 31/12/2024"
    ws.merge_cells("A1:L1")
    for i, h in enumerate(["Référence", "Désignation", "Cpt immo", "Date acq.", "Valeur origine", "Val. résid.",
                           "Méthode", "Durée", "Cumul amort. 2024", "VNC 2024", "Cpt amort.", "Cpt dotation"]):
        cell(3, i + 1, h, "2D3748", align="center")
    for i in range(n):
        r = 4 + i
        fond = "FFFFFF" if r % 2 == 0 else "F7FAFC"
        vo = 1000.0 + (i * 7919) % 1000000
        valeurs = ["IMM-%d" % i, "Matériel de production numéro %d" % i, "24100%03d" % (i % 20),
                   "%02d/%02d/20%02d" % (i % 28 + 1, i % 12 + 1, 15 + i % 10), vo, 0.0, "Linéaire", 1 + i % 10,
                   vo * 0.4, vo * 0.6, "28410000", "68134100"]
        for c, v in enumerate(valeurs):
            montant = c in (4, 5, 8, 9)
            cell(r, c + 1, v, fond, "#,##0.00" if montant else None, "right" if montant else "left")
    wb.save(sortie)
    print("%.3f" % (time.perf_counter() - t0))


main()
