"""What a ReportLab user does with a long table: one Table per 1 000 rows, each with the heading
row repeated, laid one after the other (platypus splits one long table in quadratic time).

decouper(data, style, colWidths) -> the list of tables; the style's commands (absolute rows of the
whole table, negative ones counted from its end) are carried to the rows of each piece.
"""
from reportlab.platypus import Table, TableStyle

TAILLE = 1000


def decouper(data, style, colWidths, taille=TAILLE):
    entete, corps = data[0], data[1:]
    n = len(data)
    tables = []
    for debut in range(0, max(len(corps), 1), taille):
        lignes = corps[debut:debut + taille]
        premier, dernier = debut + 1, debut + len(lignes)  # rows of the whole table in this piece
        commandes = []
        for cmd in style:
            op, (c0, r0), (c1, r1) = cmd[0], cmd[1], cmd[2]
            r0 = r0 + n if r0 < 0 else r0
            r1 = r1 + n if r1 < 0 else r1
            if r0 == 0:
                commandes.append((op, (c0, 0), (c1, 0)) + tuple(cmd[3:]))
            a, b = max(r0, premier), min(r1, dernier)
            if a > b:
                continue
            if op == "ROWBACKGROUNDS":
                # keep the alternation of the whole table
                couleurs = cmd[3]
                decalage = (a - r0) % len(couleurs)
                cmd = cmd[:3] + (couleurs[decalage:] + couleurs[:decalage],) + tuple(cmd[4:])
            commandes.append((op, (c0, a - debut), (c1, b - debut)) + tuple(cmd[3:]))
        t = Table([entete] + lignes, colWidths=colWidths, repeatRows=1)
        t.setStyle(TableStyle(commandes))
        tables.append(t)
    return tables
