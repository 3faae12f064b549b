#!/usr/bin/python3
"""A cabinet moved between two cells whose administrator is no superuser and may not set
session_replication_role (deploy/cellules/demarrer with SORVANE_CELLULES_ADMIN_ORDINAIRE=1): the
copy writes the entries and their lines with their row triggers on, which make the target's
summaries. The cabinet's books, two sociétés: a few thousand lines over the year's months, in several
journals, lettered lines, simple entries, a validated and locked first month; one of its users
writes during the move. Checked:
  - each cell's administrator is what the option makes of it (no superuser, no SET on the
    parameter), and the command says the copy took the path of the triggers;
  - every acknowledged entry once on the target, none lost, none doubled;
  - the target's daily and monthly movements, entries per day, simple sums and lettering groups of
    the moved sociétés equal those computed from its entries and lines (each kind non-empty);
  - the user logs in again at the front, lands on the target, and writes there.
Prints each check as it passes; exits non-zero at the first failure."""
import os
import re
import threading
import time

import cellules_test as T
import deplacement_test as D
from cellules_test import G, etape

# The summaries of a société, each beside the same figures computed from its entries and lines:
# (name, held rows, computed rows), both keyed alike. A summary row left at zero by a deletion
# counts as absent.
SOMMES = """SELECT e.exercice_id, e.journal_id, l.compte_id, e.date_ecriture AS jour, COALESCE(l.debit, 0) AS debit,
  COALESCE(l.credit, 0) AS credit FROM partage.ecriture_lignes l JOIN partage.ecritures e ON e.id = l.ecriture_id
  WHERE e.societe_id = %(s)s
UNION ALL SELECT exercice_id, journal_id, compte_debit_id, date_ecriture, montant, 0 FROM partage.ecritures
  WHERE societe_id = %(s)s AND compte_debit_id IS NOT NULL
UNION ALL SELECT exercice_id, journal_id, compte_credit_id, date_ecriture, 0, montant FROM partage.ecritures
  WHERE societe_id = %(s)s AND compte_credit_id IS NOT NULL"""
SIMPLES = """SELECT exercice_id, compte_debit_id AS compte_id, date_trunc('month', date_ecriture)::date AS mois,
  montant AS debit, 0 AS credit FROM partage.ecritures WHERE societe_id = %(s)s AND compte_debit_id IS NOT NULL
UNION ALL SELECT exercice_id, compte_credit_id, date_trunc('month', date_ecriture)::date, 0, montant
  FROM partage.ecritures WHERE societe_id = %(s)s AND compte_credit_id IS NOT NULL"""
RESUMES = [
    ("mouvements du jour",
     "SELECT exercice_id, journal_id, compte_id, date_mouvement, debit, credit, nb_lignes FROM "
     "partage.mouvements_journaliers WHERE societe_id = %(s)s AND (nb_lignes <> 0 OR debit <> 0 OR credit <> 0)",
     "SELECT exercice_id, journal_id, compte_id, jour, sum(debit), sum(credit), count(*) FROM (" + SOMMES +
     ") x GROUP BY 1, 2, 3, 4"),
    ("mouvements du mois",
     "SELECT exercice_id, journal_id, compte_id, mois, debit, credit, nb_lignes FROM partage.mouvements_mensuels "
     "WHERE societe_id = %(s)s AND (nb_lignes <> 0 OR debit <> 0 OR credit <> 0)",
     "SELECT exercice_id, journal_id, compte_id, date_trunc('month', jour)::date, sum(debit), sum(credit), count(*) "
     "FROM (" + SOMMES + ") x GROUP BY 1, 2, 3, 4"),
    ("écritures du jour",
     "SELECT exercice_id, journal_id, date_ecriture, nb_ecritures FROM partage.ecritures_journalieres "
     "WHERE societe_id = %(s)s AND nb_ecritures <> 0",
     "SELECT exercice_id, journal_id, date_ecriture, count(*) FROM partage.ecritures WHERE societe_id = %(s)s "
     "GROUP BY 1, 2, 3"),
    ("sommes simples",
     "SELECT exercice_id, compte_id, mois, debit, credit, nb_lignes FROM partage.mouvements_simples "
     "WHERE societe_id = %(s)s AND nb_lignes <> 0",
     "SELECT exercice_id, compte_id, mois, sum(debit), sum(credit), count(*) FROM (" + SIMPLES + ") x GROUP BY 1, 2, 3"),
    ("groupes de lettrage",
     "SELECT compte_id, lettrage, solde, nb_lignes, date_min, date_max, echeance_min FROM partage.groupes_lettrage "
     "WHERE societe_id = %(s)s AND nb_lignes <> 0",
     "SELECT compte_id, lettrage, COALESCE(sum(debit - credit), 0), count(*), min(date_ecriture), max(date_ecriture), "
     "min(echeance) FROM partage.ecriture_lignes WHERE societe_id = %(s)s AND lettrage <> '' GROUP BY 1, 2"),
]


# The cabinet's entries but the writer's, each with its lines, by what names them (not by ids): how
# many, and a digest of them all; and its locked months.
LIVRES = """SELECT count(*), md5(string_agg(x, '|' ORDER BY x)), (SELECT count(*) FROM partage.periodes_verrouillees p
  JOIN partage.societes_registry r ON r.id = p.societe_id WHERE r.cabinet_id = %(c)s) FROM (
  SELECT concat_ws(';', r.nom_affichage, e.numero, j.code, e.date_ecriture, e.libelle, e.montant, e.numero_validation,
    e.date_validation, cd.numero, cc.numero, (SELECT string_agg(concat_ws(':', co.numero, l.debit, l.credit, l.lettrage,
    l.echeance, l.date_ecriture), ',' ORDER BY l.ordre, l.id) FROM partage.ecriture_lignes l JOIN partage.comptes co
    ON co.id = l.compte_id WHERE l.ecriture_id = e.id)) AS x
  FROM partage.ecritures e JOIN partage.societes_registry r ON r.id = e.societe_id JOIN partage.journaux j
  ON j.id = e.journal_id LEFT JOIN partage.comptes cd ON cd.id = e.compte_debit_id LEFT JOIN partage.comptes cc
  ON cc.id = e.compte_credit_id WHERE r.cabinet_id = %(c)s AND e.libelle !~ '^E1-') s"""


def resumes_refaits(g, n, cabinet, non_vides=True):
    """Each summary of each société of the cabinet on cell n equal to what its rows give (both read
    in one statement, writers or not), and, with `non_vides`, none empty: {summary: rows held},
    summed over the sociétés."""
    tailles = {}
    for (sid,) in g.cellule(n, "SELECT id FROM partage.societes_registry WHERE cabinet_id = %s", (cabinet,)):
        for nom, tenus, calcules in RESUMES:
            ecarts = g.cellule(n, "WITH a AS (" + tenus + "), b AS (" + calcules + ") SELECT (SELECT count(*) FROM a), "
                                  "ARRAY(SELECT 'tenu ' || x::text FROM (TABLE a EXCEPT ALL TABLE b) x LIMIT 5), "
                                  "ARRAY(SELECT 'calculé ' || y::text FROM (TABLE b EXCEPT ALL TABLE a) y LIMIT 5)",
                               {"s": sid})[0]
            assert not ecarts[1] and not ecarts[2], (nom, sid, ecarts)
            tailles[nom] = tailles.get(nom, 0) + ecarts[0]
    assert not non_vides or all(tailles.get(nom) for nom, _, _ in RESUMES), tailles
    return tailles


def livre(g, sid, n):
    """A société's book written on cell 1's database as its triggers keep it: n entries of three
    lines over the year (four journals, a line of each on a supplier, two thirds of those lettered
    by fours), n / 6 simple entries; January validated and locked."""
    c = G.psycopg2.connect(g.adresses["CELLULE1_PG"], connect_timeout=5)
    p = {"s": sid, "n": n}
    try:
        with c, c.cursor() as cur:
            for cle, prefixe in (("a", "601"), ("b", "605"), ("f", "401"), ("k", "521"), ("v", "701")):
                cur.execute("SELECT id FROM partage.comptes WHERE societe_id = %s AND numero LIKE %s ORDER BY numero LIMIT 1",
                            (sid, prefixe + "%"))
                p[cle] = cur.fetchone()[0]
            cur.execute("SELECT id FROM partage.journaux WHERE societe_id = %s ORDER BY id LIMIT 4", (sid,))
            p["j"] = [r[0] for r in cur.fetchall()]
            cur.execute("SELECT id FROM partage.exercices WHERE societe_id = %(s)s AND date_debut = '2025-01-01'", p)
            p["x"] = cur.fetchone()[0]
            cur.execute("SET LOCAL sorvane.historique_en_masse = 'on'")
            cur.execute(
                "WITH e AS (INSERT INTO partage.ecritures (societe_id, exercice_id, journal_id, date_ecriture, numero_piece, "
                "libelle, montant, created_at) SELECT %(s)s, %(x)s, (%(j)s::bigint[])[1 + i %% cardinality(%(j)s::bigint[])], "
                "DATE '2025-01-02' + (i * 360 / %(n)s), 'P' || i, 'livre ' || i, 3 * (1000 + i), now() AT TIME ZONE 'UTC' "
                "FROM generate_series(1, %(n)s) i RETURNING id, date_ecriture, montant, "
                "substr(libelle, 7)::int AS i) "
                "INSERT INTO partage.ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, debit, credit, "
                "lettrage, echeance, date_ecriture, created_at) "
                "SELECT %(s)s, e.id, k, CASE k WHEN 1 THEN %(a)s WHEN 2 THEN %(b)s ELSE %(f)s END, 'ligne ' || e.i, "
                "CASE k WHEN 1 THEN 2 * e.montant / 3 WHEN 2 THEN e.montant / 3 ELSE 0 END, "
                "CASE k WHEN 3 THEN e.montant ELSE 0 END, CASE WHEN k = 3 AND e.i %% 3 <> 0 THEN 'A' || (e.i / 6) END, "
                "CASE WHEN k = 3 THEN e.date_ecriture + 30 END, e.date_ecriture, now() AT TIME ZONE 'UTC' "
                "FROM e, generate_series(1, 3) k", p)
            cur.execute(
                "INSERT INTO partage.ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, compte_debit_id, "
                "compte_credit_id, montant, created_at) SELECT %(s)s, %(x)s, (%(j)s::bigint[])[1], DATE '2025-01-03' + (i * 2), "
                "'simple ' || i, %(k)s, %(v)s, 500 + i, now() AT TIME ZONE 'UTC' FROM generate_series(1, %(n)s / 6) i", p)
            cur.execute("UPDATE partage.ecritures e SET numero_validation = v.n, date_validation = DATE '2025-02-05' FROM "
                        "(SELECT id, row_number() OVER (ORDER BY date_ecriture, id) AS n FROM partage.ecritures WHERE "
                        "societe_id = %(s)s AND date_ecriture < '2025-02-01') v WHERE e.id = v.id", p)
            cur.execute("UPDATE partage.exercices SET valide_jusqu_au = '2025-01-31' WHERE id = %(x)s", p)
            cur.execute("INSERT INTO partage.periodes_verrouillees (societe_id, mois, verrouille_le, origine) "
                        "VALUES (%(s)s, '2025-01-01', now() AT TIME ZONE 'UTC', 'validation')", p)
    finally:
        c.close()


def acquises(acquittees, nombre, delai=30):
    """Until the writer has that many entries acknowledged (or the delay is over)."""
    fin = time.monotonic() + delai
    while len(acquittees) < nombre and time.monotonic() < fin:
        time.sleep(0.1)


def test():
    T.outils_presents()
    with T.demarrees(lambda travail: {"SORVANE_CELLULES_ADMIN_ORDINAIRE": "1"}) as g:
        for n in (1, 2):
            assert g.cellule(n, "SELECT r.rolsuper, has_parameter_privilege('session_replication_role', 'SET') FROM "
                                "pg_roles r WHERE r.rolname = current_user") == [(False, False)], n
        etape("deux cellules démarrées, leur administrateur ni superutilisateur ni maître de session_replication_role")
        cab = T.inscrire(g, "Cabinet Déclencheurs", "declencheurs@deplacement.test", "cellule1")
        cab["nav"].get("/societes/%d/saisie" % cab["sid"])
        statut, r = T.ecrire(cab["nav"], cab, "avant le livre")
        assert statut == 200 and r.get("success"), (statut, r)
        # A second société of the cabinet, with a smaller book.
        autre = G.creer_societe(cab["nav"], "Cabinet Déclencheurs Deux SARL", "D-2")
        livre(g, cab["sid"], 900)
        livre(g, autre, 300)
        tailles = resumes_refaits(g, 1, cab["cabinet"])
        lignes = g.cellule(1, "SELECT count(*) FROM partage.ecriture_lignes WHERE societe_id IN %s", ((cab["sid"], autre),))[0][0]
        etape("livres de deux sociétés écrits sur la cellule 1 : %d lignes, résumés %s" % (lignes, tailles))
        livres = g.cellule(1, LIVRES, {"c": cab["cabinet"]})

        arret, acquittees, refus, autres = threading.Event(), [], [], []
        t = threading.Thread(target=D.ecrivain, args=(g, cab, 1, arret, acquittees, refus, True, False, autres), daemon=True)
        t.start()
        try:
            acquises(acquittees, 3)
            debut = time.monotonic()
            sortie = D.deplacer(g, cab["cabinet"], 1, 2)
            duree = time.monotonic() - debut
            assert "Copie : lignes écrites avec leurs déclencheurs" in sortie, sortie
            # The writer's entries after the copy's snapshot came by the change log, with the triggers too.
            assert re.search(r"Rattrapage 1 : [1-9][0-9]* changement", sortie), sortie
            apres = len(acquittees)
            acquises(acquittees, apres + 3)
        finally:
            arret.set()
            t.join(timeout=60)
        assert not autres, autres[:10]
        ecrites = dict(g.cellule(2, "SELECT e.libelle, count(*) FROM partage.ecritures e JOIN partage.societes_registry r "
                                    "ON r.id = e.societe_id WHERE r.cabinet_id = %s AND e.libelle ~ '^E1-' GROUP BY 1",
                                 (cab["cabinet"],)))
        perdues = [l for l in acquittees if ecrites.get(l) != 1]
        assert not perdues and len(acquittees) > apres, (perdues[:10], apres, len(acquittees))
        assert max(ecrites.values()) == 1 and not [l for l in refus if l in ecrites]
        assert D.cabinets_sur(g, 1, cab["cabinet"]) == 0 and D.cabinets_sur(g, 2, cab["cabinet"]) == 1
        etape("déplacé par les déclencheurs en %.1f s (la copie de la source supprimée comprise) sous %d écritures "
              "acquittées (%d refusées pendant la lecture seule) : chacune une fois sur la cellule 2"
              % (duree, len(acquittees), len(refus)))

        # The books whole on the target, as they were on the source, their locked months with them.
        assert g.cellule(2, LIVRES, {"c": cab["cabinet"]}) == livres, (livres, g.cellule(2, LIVRES, {"c": cab["cabinet"]}))
        tailles = resumes_refaits(g, 2, cab["cabinet"])
        etape("sur la cellule 2, les %d écritures des livres telles qu'à la source, les résumés des deux sociétés égaux à "
              "ceux que donnent leurs lignes : %s" % (livres[0][0], tailles))

        statut, r = D.Poste(g, cab).ecrire("après le déplacement")
        assert statut == 200 and r.get("success"), (statut, r)
        assert g.cellule(2, "SELECT count(*) FROM partage.ecritures WHERE libelle = 'après le déplacement'")[0][0] == 1
        assert g.annuaire("SELECT cellule FROM adresses_cellules WHERE email = %s", (cab["email"],)) == [("cellule2",)]
        etape("l'utilisateur reconnecté au front écrit sur la cellule 2")
        # Nothing the program asked of either database was refused for want of a right.
        for n in (1, 2):
            with open(os.path.join(g.dossier, "cellule%d" % n, "pg", "serveur.log"), errors="replace") as f:
                refusees = [l for l in f if re.search(r"permission denied|must be (superuser|owner|a member)|"
                                                      r"insufficient privilege", l)]
            assert not refusees, (n, refusees[:5])
        etape("aucun droit refusé par l'une ou l'autre base")


if __name__ == "__main__":
    test()
    print("déplacement par les déclencheurs : tout est passé", flush=True)
