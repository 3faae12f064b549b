"""Peer of bench/pdf_excel.cpp: the same N-row ledger sheet written by openpyxl, dressed like ours
(band rows, coloured header, frozen pane, amount formats, print set-up).

Usage: /usr/bin/python3 bench/pdf_excel_openpyxl.py N OUTPUT.xlsx [LIGNES.db]   — prints the seconds it took.
With LIGNES.db, the rows are read from that SQLite file (table `lignes`, written by bench_pdf_excel)
as they are written, in openpyxl's write-only mode (its streaming writer), as ours are.
"""
import datetime
import sqlite3
import sys
import time

from openpyxl import Workbook
from openpyxl.cell import WriteOnlyCell
from openpyxl.styles import Alignment, Font, PatternFill


def depuis_fichier(sortie, fichier):
    t0 = time.perf_counter()
    wb = Workbook(write_only=True)
    ws = wb.create_sheet("Grand livre")
    ws.freeze_panes = "A7"
    ws.print_title_rows = "6:6"
    ws.page_setup.orientation = "portrait"
    ws.page_setup.paperSize = 9  # A4
    ws.page_setup.fitToWidth = 1
    ws.page_setup.fitToHeight = 0
    ws.sheet_properties.pageSetUpPr.fitToPage = True
    ws.oddFooter.right.text = "Page &P / &N"
    ws.sheet_view.showGridLines = False
    for texte in ("Cabinet de bench", "Société de bench", "GRAND LIVRE", "Édité avec le bench", None):
        ws.append([texte] if texte else [])
    fond = PatternFill("solid", fgColor="1A365D", bgColor="1A365D")
    entete = []
    for t in ["Date", "Pièce", "Libellé", "Débit", "Crédit", "Solde"]:
        c = WriteOnlyCell(ws, t)
        c.fill = fond
        c.font = Font(bold=True, color="FFFFFF", size=10)
        c.alignment = Alignment(horizontal="center", vertical="center", wrap_text=True)
        entete.append(c)
    ws.append(entete)
    fmt = '#,##0.00;-#,##0.00;"-"'
    db = sqlite3.connect(fichier)
    for jour, piece, libelle, debit, credit, solde in db.execute(
            "SELECT date, piece, libelle, debit, credit, solde FROM lignes ORDER BY rowid"):
        montants = []
        for v in (debit, int(credit), solde):
            c = WriteOnlyCell(ws, v)
            c.number_format = fmt
            montants.append(c)
        ws.append([datetime.date.fromisoformat(jour), piece, libelle] + montants)
    wb.save(sortie)
    print("%.3f" % (time.perf_counter() - t0))


def main():
    n, sortie = int(sys.argv[1]), sys.argv[2]
    if len(sys.argv) > 3:
        return depuis_fichier(sortie, sys.argv[3])
    t0 = time.perf_counter()
    wb = Workbook()
    ws = wb.active
    ws.title = "Grand livre"
    ws.append(["Cabinet de bench"])
    ws.append(["Société de bench"])
    ws.append(["GRAND LIVRE"])
    ws.append(["Édité avec le bench"])
    ws.append([])
    ws.append(["Date", "Pièce", "Libellé", "Débit", "Crédit", "Solde"])
    fond = PatternFill("solid", fgColor="1A365D", bgColor="1A365D")
    for c in ws[6]:
        c.fill = fond
        c.font = Font(bold=True, color="FFFFFF", size=10)
        c.alignment = Alignment(horizontal="center", vertical="center", wrap_text=True)
    fmt = '#,##0.00;-#,##0.00;"-"'
    solde = 0.0
    for i in range(n):
        debit = (i % 97) * 1234.5
        solde += debit
        ws.append([datetime.date(2024, i % 12 + 1, i % 28 + 1), "P%06d" % i, "Écriture de test numéro %d" % i,
                   debit, 0, solde])
        r = i + 7
        ws.cell(r, 4).number_format = fmt
        ws.cell(r, 5).number_format = fmt
        ws.cell(r, 6).number_format = fmt
    ws.freeze_panes = "A7"
    ws.print_title_rows = "6:6"
    ws.page_setup.orientation = "portrait"
    ws.page_setup.paperSize = ws.PAPERSIZE_A4
    ws.page_setup.fitToWidth = 1
    ws.page_setup.fitToHeight = 0
    ws.sheet_properties.pageSetUpPr.fitToPage = True
    ws.oddFooter.right.text = "Page &P / &N"
    ws.sheet_view.showGridLines = False
    wb.save(sortie)
    print("%.3f" % (time.perf_counter() - t0))


if __name__ == "__main__":
    main()
