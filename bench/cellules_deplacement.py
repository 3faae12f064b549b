"""The move of a large cabinet between two cells under writers (bench/cellules.sh deplacement).

deploy/cellules (a directory, two cells each with its own PostgreSQL, fsync on, HAProxy in front)
started as the cellules tests start it; one cabinet signed up on cell 1, its société filled with
LIGNES entry lines (two per entry) written straight into cell 1's database as the server writes
them; WRITERS users of it posting entries at the front, each logged in again where the front sends
it once the cabinet has moved. The cabinet is moved to cell 2 by the operator's command while they
write. Prints:
  - writes paused: the longest gap between two acknowledgements of any writer during the move
    (their own clocks), each writer's own longest gap, and the same from the command's words
    (marked read only to switched);
  - lost (acknowledged, not once on cell 2) and doubled (twice or more on cell 2);
  - the command's total time, and beside it a floor: the same entries and lines copied bare from
    cell 1's PostgreSQL to cell 2's by COPY (psql \\copy piped, into tables with no index, trigger
    nor reference), in one run, and their ratio; the same floor in as many streams side by side
    as the copy's slices (SORVANE_DEPLACEMENT_CONNEXIONS, 4 by default), and that ratio too;
  - a second floor, the writing the copy cannot avoid: the same rows COPYd into throwaway tables
    carrying the live tables' own indexes (no trigger nor reference), in one stream and in as
    many as the copy's slices, and the copy's ratio to each;
  - the move command's largest resident memory;
  - a neighbour: a writer of another cabinet of cell 1, at the front all along: its p50 and p99
    before the move, during it, and while cell 1's processes remove the source copy afterwards,
    and its answers other than 200.
Usage: cellules_deplacement.py [LIGNES] [WRITERS]"""
import os
import re
import subprocess
import sys
import threading
import time

ICI = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(ICI, "..", "tests", "cellules"))
import cellules_test as T  # noqa: E402
import deplacement_test as D  # noqa: E402
from cellules_test import G  # noqa: E402

lignes = int(sys.argv[1]) if len(sys.argv) > 1 else 1000000
nombre = int(sys.argv[2]) if len(sys.argv) > 2 else 8
TRANCHE = 100000  # entries written per transaction of the filling


def remplir(g, cab):
    """LIGNES lines in the cabinet's société on cell 1, as the server writes validated entries' rows."""
    url = g.adresses["CELLULE1_PG"]
    sid = g.cellule(1, "SELECT id FROM partage.societes_registry WHERE cabinet_id = %s", (cab["cabinet"],))[0][0]
    ids = g.cellule(1, "SELECT (SELECT min(id) FROM partage.exercices WHERE societe_id = %(s)s), "
                       "(SELECT min(id) FROM partage.journaux WHERE societe_id = %(s)s), "
                       "(SELECT min(id) FROM partage.comptes WHERE societe_id = %(s)s AND numero LIKE '601%%'), "
                       "(SELECT min(id) FROM partage.comptes WHERE societe_id = %(s)s AND numero LIKE '401%%')", {"s": sid})[0]
    c = G.psycopg2.connect(url)
    fait = 0
    with c.cursor() as cur:
        while fait < lignes // 2:
            n = min(TRANCHE, lignes // 2 - fait)
            # Written in bulk as an import writes them: their creations are not each in the history.
            cur.execute("SELECT set_config('sorvane.cabinet_id', %s, true), set_config('sorvane.societe_id', %s, true), "
                        "set_config('sorvane.historique_en_masse', 'on', true)", (str(cab["cabinet"]), str(sid)))
            # Numbered as the server numbers them, one after the other in the société.
            cur.execute("SELECT COALESCE(max(numero), 0) FROM partage.ecritures WHERE societe_id = %s", (sid,))
            numero = cur.fetchone()[0]
            cur.execute("CREATE TEMP TABLE nouvelles ON COMMIT DROP AS WITH e AS (INSERT INTO partage.ecritures "
                        "(societe_id, exercice_id, journal_id, date_ecriture, numero_piece, libelle, montant, numero, "
                        "created_at, updated_at) SELECT %s, %s, %s, DATE '2025-03-15', '', 'Banc ' || (%s + g), 100000, "
                        "%s + g, now(), now() FROM generate_series(1, %s) g RETURNING id) SELECT id FROM e",
                        (sid, ids[0], ids[1], fait, numero, n))
            cur.execute("INSERT INTO partage.ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, piece_1, "
                        "piece_2, debit, credit, created_at) SELECT %s, e.id, l.ordre, CASE l.ordre WHEN 0 THEN %s ELSE %s END, "
                        "l.libelle, '', '', CASE l.ordre WHEN 0 THEN 100000 ELSE 0 END, CASE l.ordre WHEN 0 THEN 0 ELSE "
                        "100000 END, now() FROM nouvelles e, (VALUES (0, 'Achat'), (1, 'Fournisseur')) AS l(ordre, libelle)",
                        (sid, ids[2], ids[3]))
            c.commit()
            fait += n
    c.close()
    g.cellule(1, "VACUUM ANALYZE")
    return sid


def plancher(g, sid, flux=1, index=False):
    """Seconds to copy the société's entries and lines bare from cell 1 to cell 2 by COPY, each
    table by `flux` streams side by side (ranges of its ids of as many rows each), into throwaway
    tables with no trigger nor reference: with no index, or (`index`) with the live tables' own
    indexes, made as the shared tables' are (LIKE … INCLUDING INDEXES: their keys, unique, partial
    and isolation indexes), the copy's work that no way of writing the rows avoids."""
    avec = " INCLUDING INDEXES" if index else ""
    g.cellule(2, "DROP SCHEMA IF EXISTS banc_nu CASCADE; CREATE SCHEMA banc_nu; "
                 "CREATE TABLE banc_nu.ecritures (LIKE partage.ecritures%s); "
                 "CREATE TABLE banc_nu.ecriture_lignes (LIKE partage.ecriture_lignes%s)" % (avec, avec))
    if index:
        compte = "SELECT count(*) FROM pg_indexes WHERE schemaname = %s AND tablename = %s"
        for table in ("ecritures", "ecriture_lignes"):
            assert g.cellule(2, compte, ("banc_nu", table)) == g.cellule(2, compte, ("partage", table)), table
    bornes = {}
    for table in ("ecritures", "ecriture_lignes"):
        b = g.cellule(1, "SELECT percentile_disc(%%s::float8[]) WITHIN GROUP (ORDER BY id) FROM partage.%s "
                         "WHERE societe_id = %%s" % table, ([k / flux for k in range(1, flux)], sid))[0][0] if flux > 1 else []
        bornes[table] = [None] + list(b) + [None]
    debut = time.monotonic()
    for table in ("ecritures", "ecriture_lignes"):
        lances = []
        for de, a in zip(bornes[table], bornes[table][1:]):
            ou = "".join([" AND id >= %d" % de if de is not None else "", " AND id < %d" % a if a is not None else ""])
            sortie = subprocess.Popen(["psql", g.adresses["CELLULE1_PG"], "-Atqc",
                                       "\\copy (SELECT * FROM partage.%s WHERE societe_id = %d%s) TO STDOUT" % (table, sid, ou)],
                                      stdout=subprocess.PIPE)
            entree = subprocess.Popen(["psql", g.adresses["CELLULE2_PG"], "-v", "ON_ERROR_STOP=1", "-Atqc",
                                       "\\copy banc_nu.%s FROM STDIN" % table], stdin=sortie.stdout)
            sortie.stdout.close()
            lances.append((sortie, entree))
        for sortie, entree in lances:
            assert entree.wait() == 0 and sortie.wait() == 0
    duree = time.monotonic() - debut
    g.cellule(2, "DROP SCHEMA banc_nu CASCADE")
    return duree


def voisin(g, cab, arret, reponses):
    """A writer of another cabinet of cell 1: (instant, seconds, status) of each save."""
    poste = D.Poste(g, cab)
    i = 0
    while not arret.is_set():
        i += 1
        debut = time.monotonic()
        try:
            statut = poste.ecrire("V-%d" % i, 100 + i)[0]
        except OSError:
            statut = 0
        reponses.append((debut, time.monotonic() - debut, statut))
        time.sleep(0.01)


def centiles(reponses, de, a):
    """'p50 … ms, p99 … ms (n saves)' of the neighbour's saves begun between `de` and `a`."""
    d = sorted(x[1] for x in reponses if de <= x[0] < a)
    if not d:
        return "aucune écriture"
    return "p50 %.1f ms, p99 %.1f ms (%d écritures)" % (1000 * d[len(d) // 2], 1000 * d[min(len(d) - 1, len(d) * 99 // 100)],
                                                          len(d))


def main():
    T.outils_presents()
    with T.demarrees() as g:
        cab = T.inscrire(g, "Cabinet banc déplacé", "deplace@cellules-banc.test", "cellule1")
        proche = T.inscrire(g, "Cabinet banc voisin", "voisin@cellules-banc.test", "cellule1")
        debut = time.monotonic()
        sid = remplir(g, cab)
        n = g.cellule(1, "SELECT count(*) FROM partage.ecriture_lignes WHERE societe_id = %s", (sid,))[0][0]
        print("Cabinet de %d lignes d'écritures sur la cellule 1 (rempli en %.0f s), %d écrivains à la façade ; charge de la "
              "machine %.2f %.2f %.2f" % ((n, time.monotonic() - debut, nombre) + os.getloadavg()), flush=True)
        # The floor first, while cell 1 holds the rows (the move's copy there goes after it).
        nu = plancher(g, sid)
        # The same in as many streams as the move's copy cuts its large tables into.
        flux = int(os.environ.get("SORVANE_DEPLACEMENT_CONNEXIONS") or 4)
        nu_k = plancher(g, sid, flux)
        # The same rows into tables carrying the live tables' indexes: the floor of the writing itself.
        indexe = plancher(g, sid, 1, index=True)
        indexe_k = plancher(g, sid, flux, index=True)
        arret = threading.Event()
        acquittees = []
        ecrivains = [threading.Thread(target=D.ecrivain, args=(g, cab, k, arret, acquittees, [], True, True))
                     for k in range(nombre)]
        du_voisin = []
        ecrivains.append(threading.Thread(target=voisin, args=(g, proche, arret, du_voisin)))
        for t in ecrivains:
            t.start()
        time.sleep(5)
        lance = time.monotonic()
        p = D.lancer_deplacement(g, cab["cabinet"], 1, 2)
        sortie = ""
        for ligne in p.stdout:  # each step as the command says it, with its time
            sortie += ligne
            print("  [+%6.1f s] %s" % (time.monotonic() - lance, ligne.rstrip()), flush=True)
        # Waited for here to read its resources: its largest resident memory (as /usr/bin/time -v says it).
        _, etat, ressources = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(etat)
        assert p.returncode == 0, sortie
        fini = time.monotonic()
        charge = os.getloadavg()
        # What the source copy holds of entries and lines, which cell 1's processes then remove.
        copie_source = g.cellule(1, "SELECT (SELECT count(*) FROM partage.ecritures e JOIN partage.societes_registry r "
                                    "ON r.id = e.societe_id WHERE r.cabinet_id = %(c)s) + (SELECT count(*) FROM "
                                    "partage.ecriture_lignes l JOIN partage.societes_registry r ON r.id = l.societe_id "
                                    "WHERE r.cabinet_id = %(c)s)", {"c": cab["cabinet"]})[0][0]
        time.sleep(5)
        # The source copy removed by cell 1's processes, the neighbour writing on.
        D.attendre_reprise(g, cab["cabinet"], 1800)
        supprimee = time.monotonic()
        arret.set()
        for t in ecrivains:
            t.join(timeout=120)
        instants = sorted(t for t, _ in acquittees if lance - 1 <= t <= fini + 5)
        trou, ou = max(((b - a, a - lance) for a, b in zip(instants, instants[1:])), default=(float("nan"), 0))
        sur_la_cible = dict(g.cellule(2, "SELECT libelle, count(*) FROM partage.ecritures e JOIN partage.societes_registry r "
                                         "ON r.id = e.societe_id WHERE r.cabinet_id = %s AND libelle LIKE 'E%%' GROUP BY 1",
                                      (cab["cabinet"],)))
        perdues = sum(1 for _, l in acquittees if sur_la_cible.get(l, 0) == 0)
        doublees = sum(1 for c in sur_la_cible.values() if c > 1)
        pause = re.search(r"écritures suspendues ([0-9,]+) s, déplacement en ([0-9,]+) s", sortie)
        copie = re.search(r"Copie directe de \S+ vers \S+ en ([0-9,]+) s", sortie)
        tours = re.findall(r"Rattrapage [0-9]+ : ([0-9]+) changement", sortie)
        print("Écritures suspendues : %.2f s (plus long écart entre deux acquittements des écrivains, à +%.1f s du lancement) ;"
              " %s s selon la commande (lecture seule à bascule)" % (trou, ou, pause.group(1) if pause else "?"))
        par_ecrivain = []
        for k in range(nombre):
            a_lui = sorted(t for t, l in acquittees if l.startswith("E%d-" % k) and lance - 1 <= t <= fini + 5)
            par_ecrivain.append(max((y - x for x, y in zip(a_lui, a_lui[1:])), default=float("nan")))
        print("Pause de chaque écrivain (son plus long écart entre deux acquittements) : " +
              ", ".join("%.2f s" % x for x in par_ecrivain))
        print("%d écritures acquittées pendant l'essai, %d perdue(s), %d en double" % (len(acquittees), perdues, doublees))
        print("Déplacement complet (la commande, jusqu'à la bascule) : %.1f s (copie directe %s s, %d tours de "
              "rattrapage : %s changements) ; copie de la source supprimée en arrière-plan" %
              (fini - lance, copie.group(1) if copie else "?", len(tours), ", ".join(tours)))
        print("Plancher : les mêmes %d lignes et leurs écritures copiées nues par COPY de la cellule 1 à la cellule 2 : %.1f s"
              % (n, nu))
        print("Plancher en %d flux côte à côte (chaque table en %d tranches d'identifiants, comme la copie) : %.1f s"
              % (flux, flux, nu_k))
        print("Plancher indexé : les mêmes lignes copiées par COPY dans des tables portant les index des tables vivantes "
              "(sans déclencheur ni référence) : %.1f s en un flux, %.1f s en %d flux côte à côte" % (indexe, indexe_k, flux))
        if copie:
            duree_copie = float(copie.group(1).replace(",", "."))
            print("Copie directe : %.1f × le plancher d'un flux, %.1f × celui de %d flux ; %.1f × le plancher indexé d'un "
                  "flux, %.1f × celui de %d flux" % (duree_copie / nu, duree_copie / nu_k, flux, duree_copie / indexe,
                                                     duree_copie / indexe_k, flux))
        print("Mémoire de la commande de déplacement : %.0f Mo au plus (résidente)" % (ressources.ru_maxrss / 1024))
        print("Charge de la machine à la fin du déplacement : %.2f %.2f %.2f" % charge)
        duree_suppression = supprimee - fini - 5
        print("Suppression de la copie de la source : %d écritures et lignes en %.0f s, %.0f par seconde"
              % (copie_source, duree_suppression, copie_source / duree_suppression))
        print("".join("  " + l + "\n" for l in g.journaux().splitlines() if "par tranches de" in l and "supprimée(s)" in l))
        print("Voisin sur la cellule 1 : avant le déplacement %s ; pendant %s ; pendant la suppression de la copie de la "
              "source (%.0f s) %s ; %d réponse(s) autres que 200" % (
                  centiles(du_voisin, lance - 5, lance), centiles(du_voisin, lance, fini), supprimee - fini - 5,
                  centiles(du_voisin, fini + 5, supprimee), sum(1 for x in du_voisin if x[2] != 200)))


if __name__ == "__main__":
    main()
