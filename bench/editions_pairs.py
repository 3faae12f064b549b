"""Peers of bench/editions.sh: the rows of a period's general ledger (or of its journals, or of one
account) read from the société file with sqlite3, as bench_app_editions reads them (the lines of
multi-line entries and both sides of simple entries), then written by ReportLab (PDF: 8 columns,
heading row repeated, split every 1 000 rows as a ReportLab user does, footer « Page n ») or by
openpyxl in its write-only mode (styled amount and date cells, one heading row per account).
Reading alone (`lire`) is timed too, for the floor. The time is that of the edition itself: the
library's imports and a first, empty document are made before the clock starts.

Usage: /usr/bin/python3 bench/editions_pairs.py {pdf|xlsx|lire|sql} FICHIER.db DEBUT FIN SORTIE
                                                [--journaux] [--compte NUMERO] [--reprises N]
Prints "<seconds> <rows>", the seconds the median of N runs (1 unless given); `sql` prints the query, its values in place, for the sqlite3 program.
"""
import datetime
import os
import sqlite3
import sys
import time

LIGNES = """
SELECT l.compte_id AS compte_id, l.date_ecriture AS jour, e.journal_id AS journal_id,
       COALESCE(NULLIF(l.piece_1, ''), e.numero_piece, '') AS piece_1, COALESCE(l.piece_2, '') AS piece_2,
       l.libelle AS libelle, COALESCE(l.debit, 0) AS debit, COALESCE(l.credit, 0) AS credit,
       COALESCE(l.ordre, 0) AS ordre, e.id AS ecriture_id, l.id AS ligne_id, e.libelle AS libelle_ecriture
  FROM ecriture_lignes l JOIN ecritures e ON e.id = l.ecriture_id
 WHERE l.societe_id = 1 AND l.date_ecriture BETWEEN :debut AND :fin
UNION ALL
SELECT e.compte_debit_id, e.date_ecriture, e.journal_id, COALESCE(e.numero_piece, ''), '', e.libelle, e.montant, 0,
       1, e.id, 0, e.libelle
  FROM ecritures e WHERE e.compte_debit_id IS NOT NULL AND e.societe_id = 1 AND e.date_ecriture BETWEEN :debut AND :fin
UNION ALL
SELECT e.compte_credit_id, e.date_ecriture, e.journal_id, COALESCE(e.numero_piece, ''), '', e.libelle, 0, e.montant,
       2, e.id, 0, e.libelle
  FROM ecritures e WHERE e.compte_credit_id IS NOT NULL AND e.societe_id = 1 AND e.date_ecriture BETWEEN :debut AND :fin
"""


def requete(journaux, compte):
    if journaux:
        return ("SELECT j.code, j.libelle, x.jour, x.libelle_ecriture, c.numero, x.libelle, x.piece_1, x.piece_2, "
                "x.debit, x.credit FROM (" + LIGNES + ") x JOIN comptes c ON c.id = x.compte_id "
                "JOIN journaux j ON j.id = x.journal_id ORDER BY j.code, x.jour, x.ecriture_id, x.ordre, x.ligne_id")
    lignes = LIGNES
    if compte:
        # One account's lines by its index, as the ledger of an account reads them.
        un = "(SELECT id FROM comptes WHERE numero = :compte)"
        lignes = (lignes.replace("WHERE l.societe_id = 1", "WHERE l.societe_id = 1 AND l.compte_id = " + un)
                  .replace("e.compte_debit_id IS NOT NULL", "e.compte_debit_id = " + un)
                  .replace("e.compte_credit_id IS NOT NULL", "e.compte_credit_id = " + un))
    return ("SELECT c.numero, c.libelle, x.jour, j.code, x.piece_1, x.piece_2, x.libelle, x.debit, x.credit "
            "FROM (" + lignes + ") x JOIN comptes c ON c.id = x.compte_id JOIN journaux j ON j.id = x.journal_id"
            " ORDER BY c.numero, x.jour, x.ordre, x.ecriture_id, x.ligne_id")


def montant(centimes):
    v = centimes / 100.0
    return "{:,.2f}".format(v).replace(",", "\u00a0").replace(".", ",")


def jour_fr(iso):
    return iso[8:10] + "/" + iso[5:7] + "/" + iso[0:4]


def rangees(db, debut, fin, journaux, compte):
    """(block code, block label, the 8 cells: date … balance as numbers) in the edition's order."""
    solde, bloc = 0, None
    for r in db.execute(requete(journaux, compte), {"debut": debut, "fin": fin, "compte": compte}):
        if journaux:
            code, lib, jour, lib_e, numero, lib_l, p1, p2, d, c = r
            yield code, lib, (jour, lib_e, numero, lib_l, p1, p2, d, c)
        else:
            code, lib, jour, journal, p1, p2, lib_l, d, c = r
            if code != bloc:
                bloc, solde = code, 0
            solde += d - c
            yield code, lib, (jour, journal, p1, p2, lib_l, d, c, solde)


def pdf(db, debut, fin, sortie, journaux, compte):
    from reportlab.lib import colors
    from reportlab.lib.pagesizes import A4
    from reportlab.lib.units import mm
    from reportlab.platypus import SimpleDocTemplate, Paragraph, Spacer
    from reportlab.lib.styles import getSampleStyleSheet

    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from reportlab_decoupe import decouper

    if journaux:
        entete = ["Date", "Libellé écriture", "Compte", "Libellé ligne", "Pièce 1", "Pièce 2", "Débit", "Crédit"]
        largeurs = [18, 38, 18, 40, 18, 18, 18, 18]
    else:
        entete = ["Date", "Journal", "Pièce 1", "Pièce 2", "Libellé", "Débit", "Crédit", "Solde"]
        largeurs = [20, 18, 20, 20, 54, 18, 18, 18]
    style = [
        ("FONTNAME", (0, 0), (-1, -1), "Helvetica"),
        ("FONTSIZE", (0, 0), (-1, -1), 7),
        ("BACKGROUND", (0, 0), (-1, 0), colors.HexColor("#1a365d")),
        ("TEXTCOLOR", (0, 0), (-1, 0), colors.white),
        ("FONTNAME", (0, 0), (-1, 0), "Helvetica-Bold"),
        ("GRID", (0, 0), (-1, -1), 0.4, colors.HexColor("#cbd5e0")),
        ("VALIGN", (0, 0), (-1, -1), "MIDDLE"),
        ("ALIGN", (5 if not journaux else 6, 1), (-1, -1), "RIGHT"),
        ("ROWBACKGROUNDS", (0, 1), (-1, -1), [colors.white, colors.HexColor("#f7f9fc")]),
    ]
    titre = getSampleStyleSheet()["Heading4"]
    histoire, data, bloc, n = [], None, None, 0

    def fermer():
        if data and len(data) > 1:
            histoire.extend(decouper(data, style, [w * mm for w in largeurs]))
            histoire.append(Spacer(1, 4 * mm))

    for code, lib, cellules in rangees(db, debut, fin, journaux, compte):
        if code != bloc:
            fermer()
            bloc = code
            histoire.append(Paragraph("<b>%s - %s</b>" % (code, lib), titre))
            data = [entete]
        n += 1
        if journaux:
            jour, lib_e, numero, lib_l, p1, p2, d, c = cellules
            data.append([jour_fr(jour), lib_e, numero, lib_l, p1, p2, montant(d), montant(c)])
        else:
            jour, journal, p1, p2, lib_l, d, c, s = cellules
            data.append([jour_fr(jour), journal, p1, p2, lib_l, montant(d), montant(c), montant(s)])
    fermer()

    def pied(c, d):
        c.saveState()
        c.setFont("Helvetica", 7)
        c.drawRightString(A4[0] - 12 * mm, 6.5 * mm, "Page %d" % d.page)
        c.restoreState()

    doc = SimpleDocTemplate(sortie, pagesize=A4, leftMargin=12 * mm, rightMargin=12 * mm, topMargin=11 * mm,
                            bottomMargin=15 * mm, title="Grand livre", author="Bench")
    doc.build(histoire or [Spacer(1, 1)], onFirstPage=pied, onLaterPages=pied)
    return n


def xlsx(db, debut, fin, sortie, journaux, compte):
    from openpyxl import Workbook
    from openpyxl.cell import WriteOnlyCell
    from openpyxl.styles import Alignment, Border, Font, PatternFill, Side

    wb = Workbook(write_only=True)
    ws = wb.create_sheet("Journal" if journaux else "Détail")
    ws.freeze_panes = "A2"
    fin_trait = Side(style="thin", color="CBD5E0")
    bord = Border(left=fin_trait, right=fin_trait, top=fin_trait, bottom=fin_trait)
    fond = PatternFill("solid", fgColor="1A365D", bgColor="1A365D")
    sous = PatternFill("solid", fgColor="E7F1FF", bgColor="E7F1FF")
    titres = (["Journal", "Date", "Libellé écriture", "Compte", "Libellé ligne", "Pièce 1", "Pièce 2", "Débit", "Crédit"]
              if journaux else ["Compte", "Date", "Journal", "Pièce 1", "Pièce 2", "Libellé", "Débit", "Crédit", "Solde"])
    ligne = []
    for t in titres:
        c = WriteOnlyCell(ws, t)
        c.fill, c.font, c.border = fond, Font(bold=True, color="FFFFFF"), bord
        c.alignment = Alignment(horizontal="center", vertical="center", wrap_text=True)
        ligne.append(c)
    ws.append(ligne)
    fmt = "#,##0.00"
    centre = Alignment(horizontal="center", vertical="center")
    gauche = Alignment(horizontal="left", vertical="center", wrap_text=True)
    droite = Alignment(horizontal="right", vertical="center")

    def cellule(v, alignement, format_=None):
        c = WriteOnlyCell(ws, v)
        c.border, c.alignment = bord, alignement
        if format_:
            c.number_format = format_
        return c

    bloc, n = None, 0
    for code, lib, cellules in rangees(db, debut, fin, journaux, compte):
        if code != bloc:
            bloc = code
            c = cellule("%s — %s" % (code, lib), gauche)
            c.fill, c.font = sous, Font(bold=True, color="1A365D")
            ws.append([c])
        n += 1
        jour = datetime.date.fromisoformat(cellules[0])
        if journaux:
            _, lib_e, numero, lib_l, p1, p2, d, cr = cellules
            textes = [lib_e, numero, lib_l, p1, p2]
            montants = [d, cr]
        else:
            _, journal, p1, p2, lib_l, d, cr, s = cellules
            textes = [journal, p1, p2, lib_l]
            montants = [d, cr, s]
        ws.append([cellule("", gauche), cellule(jour, centre, "DD/MM/YYYY")] + [cellule(t, gauche) for t in textes] +
                  [cellule(m / 100.0, droite, fmt) for m in montants])
    wb.save(sortie)
    return n


def main():
    mode, fichier, debut, fin, sortie = sys.argv[1:6]
    journaux = "--journaux" in sys.argv
    compte = sys.argv[sys.argv.index("--compte") + 1] if "--compte" in sys.argv else None
    if mode == "sql":
        q = requete(journaux, compte)
        for nom, v in (("debut", debut), ("fin", fin), ("compte", compte)):
            q = q.replace(":" + nom, "'%s'" % v)
        print(q)
        return
    db = sqlite3.connect(fichier)
    if mode != "lire":
        # The library's start (its imports, its first document) once before the clock, as
        # bench_app_editions warms its engines up: the edition itself is timed, not the process.
        (pdf if mode == "pdf" else xlsx)(db, "0000-01-01", "0000-01-01", sortie, journaux, compte)
    # The median of --reprises runs (1 unless given), as bench_app_editions times its own.
    reprises = int(sys.argv[sys.argv.index("--reprises") + 1]) if "--reprises" in sys.argv else 1
    durees = []
    for _ in range(max(1, reprises)):
        t0 = time.perf_counter()
        if mode == "lire":
            n = sum(1 for _ in rangees(db, debut, fin, journaux, compte))
        else:
            n = (pdf if mode == "pdf" else xlsx)(db, debut, fin, sortie, journaux, compte)
        durees.append(time.perf_counter() - t0)
    print("%.3f %d" % (sorted(durees)[len(durees) // 2], n))


if __name__ == "__main__":
    main()
