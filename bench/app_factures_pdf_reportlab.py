"""Peer of bench/app_factures_pdf.cpp: the same A4 invoice (15 lines, DGI block, QR code) laid
out N times by ReportLab platypus, with ReportLab's own QR code drawing.

Usage: /usr/bin/python3 bench/app_factures_pdf_reportlab.py N LAST.pdf — prints the seconds it took.
"""
import io
import sys
import time

from reportlab.graphics.barcode.qr import QrCodeWidget
from reportlab.graphics.shapes import Drawing
from reportlab.lib import colors
from reportlab.lib.pagesizes import A4
from reportlab.lib.styles import ParagraphStyle, getSampleStyleSheet
from reportlab.lib.units import mm
from reportlab.platypus import Paragraph, SimpleDocTemplate, Spacer, Table, TableStyle


def montant(v, devise=""):
    return ("{:,.2f}".format(v).replace(",", " ").replace(".", ",") + " " + devise).strip()


def facture(n):
    principale = colors.HexColor("#1a365d")
    base = getSampleStyleSheet()["Normal"]
    normal = ParagraphStyle("normal_fact", parent=base, fontSize=9, leading=12)
    petit = ParagraphStyle("petit_fact", parent=base, fontSize=8, leading=11, textColor=colors.Color(0.5, 0.5, 0.5))
    gros = ParagraphStyle("gros_titre", parent=base, fontName="Helvetica-Bold", fontSize=20, leading=24,
                          textColor=colors.white)
    num = ParagraphStyle("num_fact", parent=base, fontSize=11, leading=11, textColor=colors.white)
    lbl = ParagraphStyle("lbl", parent=petit, fontName="Helvetica-Bold", textColor=principale)
    story = []
    bande = Table([[[Paragraph("FACTURE", gros), Paragraph("N° FA-2025-%d" % (100000 + n), num)]]], colWidths=[180 * mm])
    bande.setStyle(TableStyle([("BACKGROUND", (0, 0), (-1, -1), principale), ("VALIGN", (0, 0), (-1, -1), "MIDDLE"),
                               ("TOPPADDING", (0, 0), (-1, -1), 12), ("BOTTOMPADDING", (0, 0), (-1, -1), 12),
                               ("RIGHTPADDING", (0, 0), (-1, -1), 10)]))
    story += [bande, Spacer(1, 8 * mm)]
    vendeur = [Paragraph("ÉMETTEUR", lbl), Paragraph("<b>Quincaillerie du Port SARL</b>", normal),
               Paragraph("Boulevard de la Marina, Cotonou", petit), Paragraph("IFU : 3201234567890", petit)]
    client = [Paragraph("CLIENT", lbl), Paragraph("<b>Établissements Koffi &amp; Fils</b>", normal),
              Paragraph("Lot 1245, Haie Vive, Cotonou", petit), Paragraph("IFU : 3201900123456", petit)]
    meta = [Paragraph("<b>Date de facture :</b> 05/03/2025", normal), Paragraph("<b>Devise :</b> XOF", normal)]
    haut = Table([[vendeur, client, meta]], colWidths=[63 * mm, 63 * mm, 54 * mm])
    haut.setStyle(TableStyle([("VALIGN", (0, 0), (-1, -1), "TOP"), ("BOTTOMPADDING", (0, 0), (-1, -1), 10),
                              ("LINEBELOW", (0, 0), (-1, 0), 0.5, colors.HexColor("#e2e8f0"))]))
    story += [haut, Spacer(1, 8 * mm)]
    data = [["Désignation", "Qté", "Groupe fiscal", "Prix unit. HT", "Total HT"]]
    ht = 0
    for i in range(15):
        q = i % 4 + 1
        pu = 12500 + i * 100
        ht += pu * q
        data.append([Paragraph("Article de quincaillerie numéro %d" % (i + 1), normal), str(q), "B — 18.000%",
                     montant(pu), montant(pu * q)])
    t = Table(data, colWidths=[62 * mm, 16 * mm, 30 * mm, 32 * mm, 40 * mm], repeatRows=1)
    t.setStyle(TableStyle([("BACKGROUND", (0, 0), (-1, 0), principale), ("TEXTCOLOR", (0, 0), (-1, 0), colors.white),
                           ("FONTNAME", (0, 0), (-1, 0), "Helvetica-Bold"), ("FONTSIZE", (0, 0), (-1, -1), 9),
                           ("ALIGN", (1, 0), (-1, -1), "RIGHT"), ("VALIGN", (0, 0), (-1, -1), "MIDDLE"),
                           ("TOPPADDING", (0, 0), (-1, -1), 6), ("BOTTOMPADDING", (0, 0), (-1, -1), 6),
                           ("ROWBACKGROUNDS", (0, 1), (-1, -1), [None, colors.HexColor("#f7fafc")]),
                           ("LINEBELOW", (0, 1), (-1, -2), 0.5, colors.HexColor("#e2e8f0")),
                           ("LINEBELOW", (0, -1), (-1, -1), 1, colors.HexColor("#cbd5e0"))]))
    story += [t, Spacer(1, 8 * mm)]
    tva = ht * 18 / 100
    totaux = Table([["Total HT", montant(ht, "XOF")], ["TVA collectée (B — 18.000%)", montant(tva, "XOF")],
                    ["Total TTC", montant(ht + tva, "XOF")], ["NET À PAYER", montant(ht + tva, "XOF")]],
                   colWidths=[45 * mm, 45 * mm])
    totaux.setStyle(TableStyle([("FONTSIZE", (0, 0), (-1, -1), 9), ("ALIGN", (1, 0), (1, -1), "RIGHT"),
                                ("TOPPADDING", (0, 0), (-1, -1), 4), ("BOTTOMPADDING", (0, 0), (-1, -1), 4),
                                ("FONTNAME", (0, -1), (-1, -1), "Helvetica-Bold"), ("FONTSIZE", (0, -1), (-1, -1), 11),
                                ("TEXTCOLOR", (0, -1), (-1, -1), principale),
                                ("LINEABOVE", (0, -1), (-1, -1), 1, principale)]))
    story.append(Table([["", totaux]], colWidths=[90 * mm, 90 * mm]))
    story += [Spacer(1, 3 * mm), Table([["", Paragraph("Moyen de paiement : <b>Espèces</b>", petit)]],
                                       colWidths=[90 * mm, 90 * mm])]
    qr = QrCodeWidget("F;TS01000123;ABCDEFGHIJKLMNOPQRSTUVWX;3201234567890;20250305143210", barLevel="M")
    x0, y0, x1, y1 = qr.getBounds()
    dessin = Drawing(28 * mm, 28 * mm, transform=[28 * mm / (x1 - x0), 0, 0, 28 * mm / (y1 - y0), 0, 0])
    dessin.add(qr)
    securite = [Paragraph("FACTURE NORMALISÉE — DGI BÉNIN", lbl),
                Paragraph("Code MECeF/DGI : <b>ABCD-EFGH-IJKL-MNOP-QRST-UVWX</b>", petit),
                Paragraph("Compteur : 12/15 FV", petit), Paragraph("NIM : TS01000123", petit),
                Paragraph("Horodatage DGI : 05/03/2025 14:32:10", petit)]
    bloc = Table([[securite, dessin]], colWidths=[140 * mm, 32 * mm])
    bloc.setStyle(TableStyle([("BOX", (0, 0), (-1, -1), 0.5, colors.HexColor("#e2e8f0")),
                              ("VALIGN", (0, 0), (-1, -1), "MIDDLE"), ("ALIGN", (1, 0), (1, 0), "RIGHT")]))
    story += [Spacer(1, 8 * mm), bloc, Spacer(1, 6 * mm),
              Paragraph("Marchandises vendues non reprises ni échangées.", petit)]
    tampon = io.BytesIO()
    SimpleDocTemplate(tampon, pagesize=A4, leftMargin=15 * mm, rightMargin=15 * mm, topMargin=15 * mm,
                      bottomMargin=15 * mm).build(story)
    return tampon.getvalue()


def main():
    n, sortie = int(sys.argv[1]), sys.argv[2]
    t0 = time.perf_counter()
    dernier = b""
    for i in range(n):
        dernier = facture(i)
    s = time.perf_counter() - t0
    with open(sortie, "wb") as f:
        f.write(dernier)
    print(s)


if __name__ == "__main__":
    main()
