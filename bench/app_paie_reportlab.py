# Peer of bench_app_paie: the payroll journal of 2025 of the same société file printed with
# ReportLab (same columns, widths, sub-totals and grand total), timed from the rows in memory to
# the finished PDF; prints the grand total of the net, then the seconds on its last line.
import sqlite3, sys, time
from decimal import Decimal
from reportlab.lib import colors
from reportlab.lib.pagesizes import A4
from reportlab.lib.styles import ParagraphStyle, getSampleStyleSheet
from reportlab.lib.units import mm
from reportlab.platypus import Paragraph, SimpleDocTemplate, Spacer

sys.path.insert(0, __import__("os").path.dirname(__import__("os").path.abspath(__file__)))
from reportlab_decoupe import decouper  # noqa: E402  (one table per 1 000 rows, as a ReportLab user splits)

def fmt(v):
    return "{:,.0f}".format(float(v)).replace(",", " ")

def main(chemin, sortie):
    db = sqlite3.connect(chemin)
    heures = dict(db.execute("SELECT bulletin_id, SUM(CAST(quantite AS REAL)) FROM lignes_paie "
                             "WHERE quantite IS NOT NULL GROUP BY bulletin_id"))
    rows = db.execute(
        "SELECT s.id, COALESCE(s.matricule, ''), s.nom || ' ' || COALESCE(s.prenoms, ''), b.id, b.periode_debut, "
        "b.periode_fin, b.salaire_brut, b.total_cotisations_salariales, b.net_avant_impot, b.total_its, b.net_paye "
        "FROM bulletins_paie b JOIN salaries s ON s.id = b.salarie_id WHERE b.statut = 'valide' "
        "AND b.periode_debut >= '2025-01-01' AND b.periode_fin <= '2025-12-31' ORDER BY b.salarie_id, b.periode_debut").fetchall()
    societe = db.execute("SELECT raison_sociale, COALESCE(adresse, '') FROM societes").fetchone()
    t0 = time.perf_counter()
    styles = getSampleStyleSheet()
    cell = ParagraphStyle("cellule", parent=styles["Normal"], fontSize=6.5, leading=8.5)
    accent = colors.HexColor("#0d9488")
    data = [["Matricule / Nom", "Période", "Heures", "Brut", "CNSS salariale", "Net imposable", "ITS", "Ajustements", "Net à payer"]]
    style = [("FONTNAME", (0, 0), (-1, -1), "Helvetica"), ("FONTSIZE", (0, 0), (-1, -1), 6.5),
             ("GRID", (0, 0), (-1, -1), 0.3, colors.HexColor("#cbd5e0")), ("BACKGROUND", (0, 0), (-1, 0), accent),
             ("TEXTCOLOR", (0, 0), (-1, 0), colors.white), ("FONTNAME", (0, 0), (-1, 0), "Helvetica-Bold"),
             ("ALIGN", (2, 1), (-1, -1), "RIGHT")]
    total = [Decimal(0)] * 5
    courant, sous, nom = None, None, ""
    def d(v):
        return Decimal(v or 0) / 100  # amounts are stored in centimes
    def fermer():
        data.append([Paragraph("Sous-total " + nom, cell), "", str(sous[0]), fmt(sous[1]), fmt(sous[2]), "", fmt(sous[3]), "", fmt(sous[4])])
        style.append(("BACKGROUND", (0, len(data) - 1), (-1, len(data) - 1), colors.HexColor("#edf2f7")))
        for i in range(5):
            total[i] += sous[i]
    for sid, mat, n, bid, deb, fin, brut, cnss, nai, its, net in rows:
        if sid != courant:
            if courant is not None:
                fermer()
            courant, sous, nom = sid, [Decimal(0)] * 5, n
        h = Decimal(str(round(heures.get(bid, 0), 2)))
        per = deb[8:10] + "/" + deb[5:7] + "/" + deb[2:4] + "–" + fin[8:10] + "/" + fin[5:7] + "/" + fin[2:4]
        data.append([Paragraph(mat + " " + n, cell), per, str(h), fmt(d(brut)), fmt(d(cnss)), fmt(d(nai)), fmt(d(its)),
                     fmt(d(net) - d(nai) + d(its)), fmt(d(net))])
        for i, v in enumerate((h, d(brut), d(cnss), d(its), d(net))):
            sous[i] += v
    if courant is not None:
        fermer()
    data.append([Paragraph("TOTAL GÉNÉRAL", cell), "", str(total[0]), fmt(total[1]), fmt(total[2]), "", fmt(total[3]), "", fmt(total[4])])
    style.append(("BACKGROUND", (0, len(data) - 1), (-1, len(data) - 1), accent))
    doc = SimpleDocTemplate(sortie, pagesize=A4, topMargin=12 * mm, bottomMargin=12 * mm, leftMargin=10 * mm, rightMargin=10 * mm)
    tables = decouper(data, style, [w * mm for w in (46, 22, 16, 17, 20, 20, 15, 15, 18)])
    doc.build([Paragraph("<b>%s</b>" % societe[0], styles["Normal"]), Paragraph(societe[1], styles["Normal"]), Spacer(1, 6),
               Paragraph("Journal de paie — Période du 01/01/2025 au 31/12/2025", styles["Title"]), Spacer(1, 8)] + tables)
    secondes = time.perf_counter() - t0
    print("  reportlab : %d lignes (brut %s, net %s)" % (len(data), total[1], total[4]))
    print("%.6f" % secondes)

main(sys.argv[1], sys.argv[2])
