"""Peer of bench/pdf_excel.cpp: the same N-row ledger table laid out by ReportLab (platypus), split
every 1 000 rows as a ReportLab user would (bench/reportlab_decoupe.py).

Usage: /usr/bin/python3 bench/pdf_excel_reportlab.py N OUTPUT.pdf   — prints the seconds it took.
"""
import sys
import time

from reportlab.lib import colors
from reportlab.lib.pagesizes import A4
from reportlab.lib.units import mm
from reportlab.platypus import SimpleDocTemplate

sys.path.insert(0, __import__("os").path.dirname(__import__("os").path.abspath(__file__)))
from reportlab_decoupe import decouper  # noqa: E402


def montant(v):
    return "{:,.2f}".format(v).replace(",", "\u00a0").replace(".", ",")


def main():
    n, sortie = int(sys.argv[1]), sys.argv[2]
    t0 = time.perf_counter()
    data = [["Date", "Pièce", "Libellé", "Débit", "Crédit", "Solde"]]
    solde = 0.0
    for i in range(n):
        debit = (i % 97) * 1234.5
        solde += debit
        data.append(["%02d/%02d/2024" % (i % 28 + 1, i % 12 + 1), "P%06d" % i, "Écriture de test numéro %d" % i,
                     montant(debit), "-", montant(solde)])
    doc = SimpleDocTemplate(sortie, pagesize=A4, leftMargin=12 * mm, rightMargin=12 * mm, topMargin=11 * mm,
                            bottomMargin=15 * mm, title="Grand livre", author="Bench")
    largeur = A4[0] - 24 * mm
    tables = decouper(data, [
        ("FONTNAME", (0, 0), (-1, -1), "Helvetica"),
        ("FONTSIZE", (0, 0), (-1, -1), 7),
        ("BACKGROUND", (0, 0), (-1, 0), colors.HexColor("#1a365d")),
        ("TEXTCOLOR", (0, 0), (-1, 0), colors.white),
        ("FONTNAME", (0, 0), (-1, 0), "Helvetica-Bold"),
        ("GRID", (0, 0), (-1, -1), 0.4, colors.HexColor("#cbd5e0")),
        ("VALIGN", (0, 0), (-1, -1), "MIDDLE"),
        ("ALIGN", (3, 1), (-1, -1), "RIGHT"),
        ("ROWBACKGROUNDS", (0, 1), (-1, -1), [colors.white, colors.HexColor("#f7fafc")]),
    ], [w * largeur for w in (0.12, 0.12, 0.34, 0.14, 0.14, 0.14)])

    def pied(c, d):
        c.saveState()
        c.setFont("Helvetica", 7)
        c.drawRightString(A4[0] - 12 * mm, 6.5 * mm, "Page %d" % d.page)
        c.restoreState()

    doc.build(tables, onFirstPage=pied, onLaterPages=pied)
    print("%.3f" % (time.perf_counter() - t0))


if __name__ == "__main__":
    main()
