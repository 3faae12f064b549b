"""Prepares the load of bench/cellules.sh: N cabinets signed up at the cells' front, cabinet i on
cell (i mod CELLULES) + 1 (the directory's weights set for each sign-up), each with a société
made by the creation pages and its user logged in. Writes one line per cabinet: cookie, CSRF
token, société id, an entry to post (as bench/charge_en_ligne.lua reads them).
Usage: cellules_preparer.py URL_WEB ANNUAIRE_URL CELLULES N COURRIER FICHIER
(COURRIER: the folder of tests/email/serveur_smtp.py, where the mailed codes are read back)"""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "grappe"))
import grappe as G  # noqa: E402

web, annuaire, cellules, n, courrier, sortie = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], sys.argv[6]


class Front:
    """What the preparation of a cabinet needs: the front's address and the mail server's codes."""

    def __init__(self):
        self.services = [web]
        self.courrier = object.__new__(G.ServeurCourrier)
        self.courrier.dossier = courrier


def psql(sql):
    r = subprocess.run(["psql", annuaire, "-v", "ON_ERROR_STOP=1", "-Atqc", sql], capture_output=True, text=True)
    if r.returncode != 0:
        raise SystemExit("annuaire : " + r.stderr)
    return r.stdout.strip()


front = Front()
lignes = []
for i in range(n):
    cellule = "cellule%d" % (i % cellules + 1)
    psql("UPDATE cellules SET poids = CASE WHEN nom = '%s' THEN 1 ELSE 0 END" % cellule)
    nav = G.Navigateur(web)
    statut, loc, _ = nav.get("/inscription")
    page = loc[len(web):] if statut == 303 and loc.startswith(web) else "/inscription"
    cab = G.preparer_cabinet(front, "Cabinet banc %d" % i, "u%d@cellules-banc.test" % i, nav=nav, page_inscription=page)
    lu = next((c.value for c in nav.jar if c.name == "sorvane_cellule"), "")
    if not lu.startswith(cellule + "."):
        raise SystemExit("cabinet %d sur %r, pas sur %s" % (i, lu, cellule))
    cookie = "; ".join("%s=%s" % (c.name, c.value) for c in nav.jar)
    lignes.append("\t".join([cookie, nav.csrf, str(cab["sid"]), json.dumps(G.ecriture(cab, "Achat banc", 100000))]))
psql("UPDATE cellules SET poids = 1")

with open(sortie, "w") as f:
    f.write("\n".join(lignes) + "\n")
