"""Peer of bench/app_immo_rapports.cpp: a register list table of N cards laid out by ReportLab
(platypus) split every 1 000 rows as its users do, landscape A4, nine columns with the report's table style. Figures are not computed.

Usage: /usr/bin/python3 bench/app_immo_rapports_reportlab.py N OUTPUT.pdf   — prints the seconds.
"""
import sys
import time

from reportlab.lib import colors
from reportlab.lib.pagesizes import A4, landscape
from reportlab.lib.units import mm
from reportlab.platypus import SimpleDocTemplate

sys.path.insert(0, __import__("os").path.dirname(__import__("os").path.abspath(__file__)))
from reportlab_decoupe import decouper  # noqa: E402  (one table per 1 000 rows, as a ReportLab user splits)


def montant(v):
    return "{:,.0f}".format(v).replace(",", "\u00a0")


def main():
    n, sortie = int(sys.argv[1]), sys.argv[2]
    t0 = time.perf_counter()
    data = [["Réf.", "Désignation", "Compte", "Date acq.", "Val. origine", "Méthode", "Durée", "Cumul 2024", "VNC 2024"]]
    for i in range(n):
        vo = 1000 + (i * 7919) % 1000000
        cumul = vo * 0.4
        data.append(["IMM-%d" % i, ("Matériel de production numéro %d" % i)[:36], "24100%03d" % (i % 20),
                     "%02d/%02d/20%02d" % (i % 28 + 1, i % 12 + 1, 15 + i % 10), montant(vo), "Linéaire",
                     str(1 + i % 10), montant(cumul), montant(vo - cumul)])
    data.append(["", "TOTAL", "", "", montant(1), "", "", montant(1), montant(1)])
    doc = SimpleDocTemplate(sortie, pagesize=landscape(A4), leftMargin=12 * mm, rightMargin=12 * mm,
                            topMargin=11 * mm, bottomMargin=15 * mm, title="Immobilisations")
    tables = decouper(data, [
        ("BACKGROUND", (0, 0), (-1, 0), colors.HexColor("#1a365d")),
        ("TEXTCOLOR", (0, 0), (-1, 0), colors.white),
        ("FONTNAME", (0, 0), (-1, 0), "Helvetica-Bold"),
        ("FONTSIZE", (0, 0), (-1, -1), 7.5),
        ("ROWBACKGROUNDS", (0, 1), (-1, -1), [colors.white, colors.HexColor("#F7FAFC")]),
        ("GRID", (0, 0), (-1, -1), 0.4, colors.HexColor("#CBD5E0")),
        ("ALIGN", (4, 0), (-1, -1), "RIGHT"),
        ("VALIGN", (0, 0), (-1, -1), "MIDDLE"),
        ("TOPPADDING", (0, 0), (-1, -1), 3),
        ("BOTTOMPADDING", (0, 0), (-1, -1), 3),
        ("BACKGROUND", (0, -1), (-1, -1), colors.HexColor("#E2E3E5")),
        ("FONTNAME", (0, -1), (-1, -1), "Helvetica-Bold"),
    ], [w * mm for w in (16, 55, 16, 18, 24, 14, 12, 24, 22)])
    doc.build(tables)
    print("%.3f" % (time.perf_counter() - t0))


main()
