#!/usr/bin/python3
"""A cabinet moved between two cells (deploy/cellules: a directory, two cells each with its own
PostgreSQL and service process, HAProxy in front) by the operator's command
`sorvane --deplacer-cabinet N --vers CELLULE`, run with the source cell's settings:
  - the command killed (kill -9) at several points (the copy's first table, the catch-up while
    writes go on, the read-only mark, before and after the switch), each held there by a lock this
    test takes on a row or table the next step needs (a table of points): the directory puts the
    cabinet on one cell, whose database holds it whole; within a minute the source cell's running
    processes (or the command run again, which says what it did) end the move: undone when the
    copy had no table done, resumed from its catch-up once the copy was done (the target's rows
    kept, not copied again), finished after the switch; the cabinet is on one cell only, and
    writable;
  - the command killed inside its copy (the tables before the entries done) while three users of
    the cabinet and a neighbour write: resumed from the entries' step, the tables done kept and
    brought up to the new snapshot; every acknowledged entry once on the target, the answers
    only 200, the planned 503 or the 421;
  - the move from cell 1 to cell 2 while three users write through the front (one with request
    keys), a document is sent, and entries and accounts are renamed, deleted and added on cell 1's
    database: all go on during the copy; once the cabinet is read only for the last catch-up both
    copies hold the same rows (the change log is also dropped by every recovery); every
    acknowledged entry is on cell 2 once as last changed, none deleted comes back, nothing is
    left on cell 1 (nor its change log) once its processes have removed the copy after the
    command ended at the switch, the document and its file are on cell 2 under the société's new
    id, the trial balances are equal, and the users, logged in again on cell 2, write there;
  - an entry whose save began before the mark and commits after the copies were compared is
    refused, written nowhere;
  - the same entry sent with the same Idempotency-Key before and after a move is booked once;
  - a second move out of a cell while the source copy of a first is removed there (the removal
    held at its end by a lock): both end, the second's writer answered as planned, a command for
    the first refused naming the process that finishes it and what it does.
Prints each check as it passes; exits non-zero at the first failure."""
import json
import os
import re
import signal
import subprocess
import sys
import threading
import time
import traceback

import cellules_test as T
from cellules_test import G, etape


def reglages(g, n):
    """The settings of cell n, as deploy/cellules/demarrer wrote them for the operator."""
    env = dict(os.environ, NOTIFICATIONS_URL="", VERSION_CHECK_URL="", TELEMETRIE_COMPTES_URL="",
               **g.courrier.reglages())
    with open(os.path.join(g.dossier, "cellule%d" % n, "reglages")) as f:
        for ligne in f:
            cle, _, valeur = ligne.rstrip("\n").partition("=")
            if cle:
                env[cle] = valeur
    d = os.path.join(g.travail, "operateur%d" % n)
    os.makedirs(os.path.join(d, "uploads"), exist_ok=True)
    env.update(LOCAL_DATA_DIR=d, UPLOAD_FOLDER=os.path.join(d, "uploads"))
    return env


def binaire():
    return os.environ.get("SORVANE_BINAIRE", G.RACINE + "/build/sorvane")


def lancer_deplacement(g, cabinet, source, cible, **autres):
    return subprocess.Popen([binaire(), "--deplacer-cabinet", str(cabinet), "--vers", "cellule%d" % cible],
                            env=dict(reglages(g, source), **autres), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True)


def deplacer(g, cabinet, source, cible):
    """The move by the command, which ends at the switch; then the source copy removed in the
    background by the source cell's processes."""
    p = lancer_deplacement(g, cabinet, source, cible)
    sortie, _ = p.communicate(timeout=180)
    assert p.returncode == 0 and "supprimée en arrière-plan" in sortie, sortie
    attendre_reprise(g, cabinet)
    assert cabinets_sur(g, source, cabinet) == 0
    return sortie


def attendre_reprise(g, cabinet, delai=60):
    """Until the cell's running processes have ended the dead move (they look every 20 s)."""
    fin = time.monotonic() + delai
    while etape_notee(g, cabinet) is not None:
        assert time.monotonic() < fin, "déplacement interrompu toujours pas repris après %d s" % delai
        time.sleep(0.5)


class Tenu:
    """A transaction of the test holding a lock until released."""

    def __init__(self, url, sql, params=()):
        self.c = G.psycopg2.connect(url, connect_timeout=5)
        with self.c.cursor() as cur:
            cur.execute(sql, params)

    def relacher(self):
        if not self.c.closed:
            self.c.rollback()
            self.c.close()


def attendu_bloque(g, url, fin, tenu, noter=None):
    """Until a lock the test holds (`tenu`) is waited for on that database: the command reached the
    held step. Another wait on the cluster (the servers' own, on a loaded machine) is not that one.
    With `noter` (cabinet, step), until the directory records that step too: a cell's own process
    that writes the held table (its look for dead moves) waits for the lock as well, and may come
    first."""
    pid = tenu.c.get_backend_pid()
    while time.monotonic() < fin:
        if g.requete(url, "SELECT count(*) FROM pg_locks WHERE NOT granted AND %s = ANY(pg_blocking_pids(pid))",
                     (pid,))[0][0] > 0 and (noter is None or etape_notee(g, noter[0]) == noter[1]):
            return
        time.sleep(0.05)
    raise AssertionError("la commande n'atteint pas l'étape tenue" +
                         ("" if noter is None else " (étape notée : %s)" % etape_notee(g, noter[0])))


def etape_notee(g, cabinet):
    r = g.annuaire("SELECT etape FROM deplacements_cabinets WHERE cabinet_id = %s", (cabinet,))
    return r[0][0] if r else None


def cabinets_sur(g, n, cabinet):
    return g.cellule(n, "SELECT count(*) FROM partage.cabinets WHERE id = %s", (cabinet,))[0][0]


def balance(g, n, cabinet, vue=None):
    sql = "SELECT r.nom_affichage, co.numero, sum(l.debit), sum(l.credit) FROM partage.ecriture_lignes l " \
          "JOIN partage.comptes co ON co.id = l.compte_id JOIN partage.societes_registry r ON r.id = l.societe_id " \
          "WHERE r.cabinet_id = %s GROUP BY 1, 2 ORDER BY 1, 2"
    if vue is None:
        return g.cellule(n, sql, (cabinet,))
    with vue.cursor() as cur:
        cur.execute(sql, (cabinet,))
        return cur.fetchall()


class Vue:
    """Cell n's database as it was at one moment (`prendre`), read afterwards for as long as the
    test needs: a held step whose wait is bounded (the move's switch, 1 s) is held only while the
    snapshot is taken. Connected beforehand, so that taking it costs one statement."""

    def __init__(self, g, n):
        self.c = G.psycopg2.connect(g.adresses["CELLULE%d_PG" % n], connect_timeout=5)
        self.c.set_session(isolation_level="REPEATABLE READ", readonly=True)

    def prendre(self):
        with self.c.cursor() as cur:
            cur.execute("SELECT count(*) FROM partage.cabinets")

    def cursor(self):
        return self.c.cursor()

    def fermer(self):
        if not self.c.closed:
            self.c.rollback()
            self.c.close()


def balances_egales(g, a, b, cabinet, vues=None):
    """Whether both cells' trial balances of the cabinet are the same (in `vues`, when given, the
    snapshots of cells a and b); when not, what differs, read twice (a change under way or a state),
    with each cell's lines that no entry of theirs holds."""
    vues = vues or {}
    x, y = balance(g, a, cabinet, vues.get(a)), balance(g, b, cabinet, vues.get(b))
    if x == y:
        return True, ""
    orphelines = "SELECT l.id, l.ecriture_id, l.societe_id, e.societe_id, co.numero, l.debit, l.credit, l.libelle FROM " \
                 "partage.ecriture_lignes l JOIN partage.societes_registry r ON r.id = l.societe_id LEFT JOIN " \
                 "partage.ecritures e ON e.id = l.ecriture_id LEFT JOIN partage.comptes co ON co.id = l.compte_id " \
                 "WHERE r.cabinet_id = %s AND (e.id IS NULL OR e.societe_id <> l.societe_id) ORDER BY l.id LIMIT 10"
    return False, "cellule %d seule : %s ; cellule %d seule : %s ; relues : %s ; lignes hors de leurs écritures : %s / %s" % (
        a, [r for r in x if r not in y][:5], b, [r for r in y if r not in x][:5],
        balance(g, a, cabinet) == balance(g, b, cabinet), g.cellule(a, orphelines, (cabinet,)),
        g.cellule(b, orphelines, (cabinet,)))


class Poste:
    """A user at the front: logged in on the cabinet's cell, its société entered, its ids read there."""

    def __init__(self, g, cab):
        self.g, self.cab = g, dict(cab)
        self.connecter()

    def connecter(self):
        g = self.g
        self.nav = G.Navigateur(g.web)
        _, (statut, loc, _) = T.poster_connexion(g, self.nav, self.cab["email"], G.MDP)
        assert statut == 302 and loc.endswith("/dashboard"), (statut, loc)
        cellule = g.annuaire("SELECT cellule FROM cabinets_cellules WHERE cabinet_id = %s", (self.cab["cabinet"],))[0][0]
        self.cab["sid"] = g.cellule(int(cellule[-1]), "SELECT id FROM partage.societes_registry WHERE cabinet_id = %s",
                                    (self.cab["cabinet"],))[0][0]
        assert self.nav.get("/societes/%d/entrer" % self.cab["sid"])[0] == 302
        _, _, page = self.nav.get("/societes/%d/saisie" % self.cab["sid"])
        donnees = json.loads(re.search(r'<script type="application/json" id="sv-donnees">(.*?)</script>', page, re.S).group(1))
        comptes = donnees["comptes"]
        comptes = comptes.values() if isinstance(comptes, dict) else comptes
        self.cab["comptes"] = {str(c["numero"]): c["id"] for c in comptes}
        self.cab["journaux"] = {j["code"]: j["id"] for j in donnees["journaux"]}
        return page

    def deposer(self, nom, contenu):
        """A document sent from the entry page (multipart): the answer's status and JSON."""
        limite = "sorvane-" + os.urandom(8).hex()
        champs = "".join('--%s\r\nContent-Disposition: form-data; name="%s"\r\n\r\n%s\r\n' % (limite, k, v)
                         for k, v in (("societe_id", self.cab["sid"]), ("type_document", "facture")))
        corps = (champs + '--%s\r\nContent-Disposition: form-data; name="fichier"; filename="%s"\r\n'
                 'Content-Type: application/pdf\r\n\r\n' % (limite, nom)).encode() + contenu + \
            ("\r\n--%s--\r\n" % limite).encode()
        statut, _, texte = self.nav.appel("/api/saisie/document-upload", corps, {
            "Content-Type": "multipart/form-data; boundary=" + limite, "Accept": "application/json",
            "X-CSRFToken": self.nav.csrf})
        return statut, (json.loads(texte) if texte.startswith("{") else {})

    def ecrire(self, libelle, centimes=12345, cle=None):
        """The entry posted for validation, with an Idempotency-Key when given: (status, answer)."""
        corps = json.dumps(G.ecriture(self.cab, libelle, centimes)).encode()
        entetes = {"Content-Type": "application/json", "Accept": "application/json", "X-CSRFToken": self.nav.csrf}
        if cle:
            entetes["Idempotency-Key"] = cle
        statut, _, texte = self.nav.appel("/api/saisie/valider", corps, entetes)
        return statut, (json.loads(texte) if texte.startswith("{") else {})


# The points the command is held at, then killed: (name, the database where the test holds a lock
# the next step needs, that lock, the step the directory then records, the cell that holds the
# cabinet after the recovery: the source when the copy was cut short, undone; the target once the
# copy was done, the move resumed from there). The catch-up is held on the change log once the
# import, held first, has gone by.
POINTS = [
    ("au début de la copie", "cible", "LOCK TABLE partage.cabinets IN SHARE MODE", "copie", "source"),
    ("pendant le rattrapage", "source", "LOCK TABLE partage.deplacements_journal IN ACCESS EXCLUSIVE MODE", "rattrapage",
     "cible"),
    ("avant la lecture seule", "source", "SELECT 1 FROM partage.cabinets WHERE id = %s FOR SHARE", "lecture_seule",
     "cible"),
    ("importé, avant la bascule", "annuaire",
     "SELECT 1 FROM cabinets_cellules WHERE cabinet_id = %s FOR NO KEY UPDATE", "importe", "cible"),
    ("basculé, avant la suppression de la source", "source",
     "SELECT 1 FROM partage.cabinets WHERE id = %s FOR KEY SHARE", "bascule", "cible"),
]


def journal_absent(g, n):
    """No cabinet followed by cell n's change log any more, nothing left in it; the log itself, its
    function and its triggers stay, installed with the cell (a move creates and drops nothing)."""
    assert g.cellule(n, "SELECT (SELECT count(*) FROM partage.deplacements_suivis), "
                        "(SELECT count(*) FROM partage.deplacements_journal)") == [(0, 0)]
    assert g.cellule(n, "SELECT count(*) FROM pg_trigger WHERE tgname IN ('deplacements_noter_ins', 'deplacements_noter_maj', "
                        "'deplacements_noter_sup')")[0][0] > 30
    assert g.cellule(n, "SELECT count(*) FROM pg_trigger WHERE tgname = 'deplacement_noter'")[0][0] == 0


def tuer_au_point(g, cab, point, source, cible, par_la_commande=False):
    nom, ou, sql, etape_attendue, reste = point
    url = {"source": g.adresses["CELLULE%d_PG" % source], "cible": g.adresses["CELLULE%d_PG" % cible],
           "annuaire": g.adresses["ANNUAIRE_URL"]}[ou]
    finale = source if reste == "source" else cible
    sur_le_journal = "deplacements_journal" in sql
    url_cible = g.adresses["CELLULE%d_PG" % cible]
    tenu = Tenu(url_cible if sur_le_journal else url, POINTS[0][2] if sur_le_journal else sql,
                (cab["cabinet"],) if "%s" in sql else ())
    p = lancer_deplacement(g, cab["cabinet"], source, cible)
    try:
        if sur_le_journal:
            attendu_bloque(g, url_cible, time.monotonic() + 120, tenu)
            premier, tenu = tenu, Tenu(url, sql)
            premier.relacher()
        attendu_bloque(g, url, time.monotonic() + 120, tenu, (cab["cabinet"], etape_attendue))
        if point is POINTS[2]:
            # A second command for the same cabinet meanwhile: refused at once, saying which process
            # runs the move and where to follow it.
            deux = lancer_deplacement(g, cab["cabinet"], source, cible)
            texte, _ = deux.communicate(timeout=120)
            assert deux.returncode != 0 and "est déjà en cours (de cellule%d vers cellule%d, étape « lecture_seule »)" % (source, cible) in texte and \
                "mené par le processus %d de la cellule cellule%d" % (p.pid, source) in texte, texte[-1500:]
            etape("une deuxième commande pendant le déplacement : refusée, le processus qui le mène nommé")
        p.send_signal(signal.SIGKILL)
        p.wait(timeout=30)
    finally:
        if p.poll() is None:
            p.kill()
        tenu.relacher()
    # Killed: the directory names one cell, whose database holds the cabinet whole.
    ici = g.annuaire("SELECT cellule FROM cabinets_cellules WHERE cabinet_id = %s", (cab["cabinet"],))[0][0]
    tient = cible if etape_attendue == "bascule" else source
    assert ici == "cellule%d" % tient and cabinets_sur(g, tient, cab["cabinet"]) == 1, (nom, ici)
    # A copy done is kept: the target's rows as the copy made them, ids included, resumed from.
    copiee = g.cellule(cible, "SELECT id FROM partage.societes_registry WHERE cabinet_id = %s", (cab["cabinet"],))
    assert copiee or reste == "source", nom
    if etape_attendue == "importe":
        # Both copies there, the one the move compared: the same trial balance.
        egales, ecart = balances_egales(g, source, cible, cab["cabinet"])
        assert egales, (nom, ecart)
        # Until the recovery the cabinet reads, with the banner, and writes nothing.
        poste = Poste(g, cab)
        assert 'id="sv-cabinet-en-deplacement"' in poste.connecter(), nom
        statut, r = poste.ecrire("pendant la lecture seule")
        assert statut == 503 and "en cours de transfert" in r.get("message", ""), (nom, statut, r)
    # The source cell's processes end the move within a minute, or the command run again at
    # once does, saying what it did: undone before the switch, finished after it.
    if par_la_commande:
        debut = time.monotonic()
        p = lancer_deplacement(g, cab["cabinet"], source, cible)
        sortie, _ = p.communicate(timeout=180)
        attendre_reprise(g, cab["cabinet"])
        fait = "achevé" if reste == "cible" else "annulé"
        assert ("repris d'abord" in sortie and fait in sortie) or "repris par la cellule" in g.journaux(), (nom, sortie)
    else:
        debut = time.monotonic()
        attendre_reprise(g, cab["cabinet"])
    duree = time.monotonic() - debut
    assert cabinets_sur(g, finale, cab["cabinet"]) == 1 and cabinets_sur(g, source + cible - finale, cab["cabinet"]) == 0, nom
    if reste == "cible" and etape_attendue != "bascule":
        # Resumed, not copied again: the société kept the id the copy gave it.
        assert g.cellule(cible, "SELECT id FROM partage.societes_registry WHERE cabinet_id = %s",
                         (cab["cabinet"],)) == copiee, nom
        assert g.cellule(cible, "SELECT count(*) FROM partage.deplacements_correspondances WHERE cabinet_id = %s",
                         (cab["cabinet"],))[0][0] == 0, nom
        assert par_la_commande or "sans recopier" in g.journaux(), nom
    assert g.cellule(finale, "SELECT desactive_motif FROM partage.cabinets WHERE id = %s", (cab["cabinet"],))[0][0] is None
    journal_absent(g, source)
    statut, r = Poste(g, cab).ecrire("après %s" % nom)
    assert statut == 200 and r.get("success"), (nom, statut, r)
    assert g.cellule(finale, "SELECT count(*) FROM partage.ecritures WHERE libelle = %s", ("après %s" % nom,))[0][0] == 1
    etape("tué %s : repris en %.1f s (%s), le cabinet entier sur la cellule %d seule, modifiable"
          % (nom, duree, "par la commande relancée" if par_la_commande else "par les processus de la cellule", finale))


def ecriture_a_cheval(g, cab, source, cible):
    """An entry whose save began before the cabinet went read only and reaches its commit after
    the copies were compared: refused, never acknowledged (it would be lost with the source copy).
    The move held at its import while the entry is held by a lock on the source's entries table,
    then the directory's switch held by another."""
    poste = Poste(g, cab)
    aiguillage = Tenu(g.adresses["ANNUAIRE_URL"], "SELECT 1 FROM cabinets_cellules WHERE cabinet_id = %s FOR NO KEY UPDATE",
                      (cab["cabinet"],))
    import_tenu = Tenu(g.adresses["CELLULE%d_PG" % cible], "LOCK TABLE partage.ecritures IN SHARE MODE")
    table = None
    reponse = []
    t = threading.Thread(target=lambda: reponse.append(poste.ecrire("à cheval")))
    p = None
    try:
        p = lancer_deplacement(g, cab["cabinet"], source, cible)
        attendu_bloque(g, g.adresses["CELLULE%d_PG" % cible], time.monotonic() + 120, import_tenu)
        table = Tenu(g.adresses["CELLULE%d_PG" % source], "LOCK TABLE partage.ecritures IN SHARE MODE")
        t.start()
        attendu_bloque(g, g.adresses["CELLULE%d_PG" % source], time.monotonic() + 60, table)
        import_tenu.relacher()
        attendu_bloque(g, g.adresses["ANNUAIRE_URL"], time.monotonic() + 120, aiguillage)
        # Asked on the transaction that holds the switch, which waits 1 s at most.
        with aiguillage.c.cursor() as cur:
            cur.execute("SELECT etape FROM deplacements_cabinets WHERE cabinet_id = %s", (cab["cabinet"],))
            assert cur.fetchone() == ("importe",)
        table.relacher()
        t.join(timeout=60)
    finally:
        import_tenu.relacher()
        if table:
            table.relacher()
        aiguillage.relacher()
        if p:
            sortie, _ = p.communicate(timeout=180)
            assert p.returncode == 0, sortie
            attendre_reprise(g, cab["cabinet"])
    statut, r = reponse[0]
    assert statut == 503 and not r.get("success") and "en cours de transfert" in r.get("message", ""), (statut, r)
    for n in (1, 2):
        assert g.cellule(n, "SELECT count(*) FROM partage.ecritures WHERE libelle = 'à cheval'")[0][0] == 0
    etape("une écriture commencée avant la lecture seule et validée après : refusée (503, message en français), "
          "écrite nulle part")


def cle_apres_deplacement(g, cab, source, cible):
    """The same entry with the same Idempotency-Key sent before and after a move: booked once, the
    second answer the first one's with the entry's id on the target (read back there by it), not
    the source's id, which may be another row's on the target."""
    poste = Poste(g, cab)
    # The same bytes both times, as a client's retry sends them (the société's id of before).
    corps = json.dumps(G.ecriture(poste.cab, "clé traversante", 4321)).encode()
    entetes = {"Content-Type": "application/json", "Accept": "application/json", "Idempotency-Key": "traversante-0001"}

    def envoyer():
        statut, _, texte = poste.nav.appel("/api/saisie/valider", corps, dict(entetes, **{"X-CSRFToken": poste.nav.csrf}))
        return statut, json.loads(texte) if texte.startswith("{") else {}

    statut, premier = envoyer()
    assert statut == 200 and premier.get("success"), (statut, premier)
    sortie = deplacer(g, cab["cabinet"], source, cible)
    assert re.search(r"[1-9][0-9]* clé\(s\) de demande reprise", sortie), sortie
    poste.connecter()  # logged in again at the front, on the target
    statut, second = envoyer()
    assert statut == 200 and second.get("success") and second.get("numero") == premier.get("numero"), \
        (statut, premier, second)
    for n in (source, cible):
        assert g.cellule(n, "SELECT count(*) FROM partage.ecritures WHERE libelle = 'clé traversante'")[0][0] == \
            (1 if n == cible else 0), n
    ident = second["ecriture_id"]
    assert g.cellule(cible, "SELECT libelle FROM partage.ecritures WHERE id = %s", (ident,)) == [("clé traversante",)]
    statut, _, texte = poste.nav.get("/api/ecriture/%d/lignes" % ident)
    lignes = json.loads(texte).get("lignes", []) if statut == 200 else []
    assert statut == 200 and round(sum(l["debit"] for l in lignes), 2) == 43.21, (statut, texte[:300])
    etape("une demande envoyée avant et après le déplacement avec la même clé : enregistrée une fois, la même réponse, "
          "son écriture n° %d relue sous cet identifiant sur la cible" % ident)


def ecrivain(g, cab, k, arret, acquittees, refus, avec_cles=False, horodatees=False, autres=None):
    """Writes entries until told to stop; notes each one acknowledged (with the time of its answer
    when `horodatees`), and the French refusals. `avec_cles`: each entry with its own
    Idempotency-Key, sent again with it after a broken connection (whose answer was lost).
    `autres`: every other answer (status, message), and every broken connection (0, its error)."""
    poste = Poste(g, cab)
    i = 0
    while not arret.is_set():
        i += 1
        libelle = "E%d-%d" % (k, i)
        for _ in range(20):
            try:
                statut, r = poste.ecrire(libelle, 100 + i, cle="ecrivain-%d-%d" % (k, i) if avec_cles else None)
                break
            except OSError as e:
                if autres is not None:
                    autres.append((0, str(e)))
                time.sleep(0.1)
                if not avec_cles:
                    break
        else:
            continue
        if statut == 200 and r.get("success"):
            acquittees.append((time.monotonic(), libelle) if horodatees else libelle)
        elif statut == 503 and "en cours de transfert" in r.get("message", ""):
            refus.append(libelle)
            time.sleep(0.05)
        elif statut == 503:
            if autres is not None:
                autres.append((statut, r.get("message")))
            time.sleep(0.1)
        else:
            # 421: the page script is told the cabinet's cell, as planned once it has moved.
            if autres is not None and statut != 421:
                autres.append((statut, r.get("message")))
            # Sent to the other cell (421), or its session gone with the source copy: a new login
            # at the front, which lands on the cabinet's cell, and the société's new ids there.
            time.sleep(0.1)
            try:
                poste.connecter()
            except (AssertionError, OSError, AttributeError):
                pass


def voisin(g, cab, arret, reponses):
    """A writer of another cabinet of the source cell, while the move runs: every answer noted."""
    poste = Poste(g, cab)
    i = 0
    while not arret.is_set():
        i += 1
        try:
            reponses.append(poste.ecrire("V-%d" % i, 100 + i)[0:2])
        except OSError as e:
            reponses.append((0, {"erreur": str(e)}))
        time.sleep(0.02)


def contenu(g, n, cabinet, vue=None):
    """The cabinet's rows on cell n by what names them, not by ids: each entry with its lines, the
    accounts, the users, the request keys with their state; the daily and monthly movements and
    the lettering groups as each cell's triggers made them (those left empty by a deletion aside),
    the stored files by path (the société's id aside) and content; the entries' history in its
    order."""
    resume = "SELECT m.%s::text, coalesce(j.code, ''), co.numero, m.debit, m.credit, m.nb_lignes FROM partage.%s m " \
             "JOIN partage.comptes co ON co.id = m.compte_id LEFT JOIN partage.journaux j ON j.id = m.journal_id " \
             "JOIN partage.societes_registry r ON r.id = m.societe_id WHERE r.cabinet_id = %%s AND " \
             "(m.nb_lignes <> 0 OR m.debit <> 0 OR m.credit <> 0) ORDER BY 1, 2, 3"
    # One connection for them all, or the snapshot given.
    c = vue or G.psycopg2.connect(g.adresses["CELLULE%d_PG" % n], connect_timeout=5)
    if vue is None:
        c.autocommit = True

    def lire(sql):
        with c.cursor() as cur:
            cur.execute(sql, (cabinet,))
            return cur.fetchall()

    try:
        return [lire(sql) for sql in (
        "SELECT e.libelle, e.date_ecriture::text, e.numero, e.numero_validation || ':' || e.montant, string_agg(co.numero || ':' || l.debit || ':' || "
        "l.credit || ':' || l.libelle, ',' ORDER BY co.numero, l.debit, l.credit) FROM partage.ecritures e "
        "JOIN partage.ecriture_lignes l ON l.ecriture_id = e.id JOIN partage.comptes co ON co.id = l.compte_id "
        "JOIN partage.societes_registry r ON r.id = e.societe_id WHERE r.cabinet_id = %s "
        "GROUP BY e.id ORDER BY 1, 2, 3, 4, 5",
        "SELECT co.numero, co.libelle FROM partage.comptes co JOIN partage.societes_registry r ON r.id = co.societe_id "
        "WHERE r.cabinet_id = %s ORDER BY 1, 2",
        "SELECT email, role FROM partage.utilisateurs WHERE cabinet_id = %s ORDER BY 1",
        "SELECT k.cle, k.statut, u.email FROM partage.cles_idempotence k JOIN partage.utilisateurs u ON "
        "u.id = k.utilisateur_id WHERE k.cabinet_id = %s ORDER BY 1",
        resume % ("date_mouvement", "mouvements_journaliers"), resume % ("mois", "mouvements_mensuels"),
        "SELECT co.numero, g.lettrage, g.solde, g.nb_lignes, g.date_min::text, g.date_max::text FROM "
        "partage.groupes_lettrage g JOIN partage.comptes co ON co.id = g.compte_id JOIN partage.societes_registry r "
        "ON r.id = g.societe_id WHERE r.cabinet_id = %s AND g.nb_lignes <> 0 ORDER BY 1, 2",
        "SELECT regexp_replace(chemin, 'societe_[0-9]+', 'societe_N', 'g'), md5(contenu) FROM partage.fichiers "
        "WHERE cabinet_id = %s ORDER BY 1, 2",
        # The entries' history, each entry's in its order, each row's entry and line told by the
        # rank of their first row (the rows of one deleted entry together), whether that entry is
        # still there, and the author by address. Entry by entry: the rows of several entries
        # saved at once by different users may be numbered in another interleaving where the
        # catch-up wrote them, round after round.
        "WITH h AS (SELECT h.* FROM partage.historique_ecritures h JOIN partage.societes_registry r ON r.id = h.societe_id "
        "WHERE r.cabinet_id = %s), e AS (SELECT societe_id, ecriture_id, dense_rank() OVER (PARTITION BY societe_id "
        "ORDER BY min(id)) AS rang FROM h GROUP BY 1, 2), l AS (SELECT societe_id, ligne_id, dense_rank() OVER "
        "(PARTITION BY societe_id ORDER BY min(id)) AS rang FROM h WHERE ligne_id IS NOT NULL GROUP BY 1, 2) "
        "SELECT r.nom_affichage, e.rang, l.rang, h.operation, h.champ, h.avant, h.apres, h.date_changement::text, "
        "x.id IS NULL, u.email FROM h JOIN partage.societes_registry r ON r.id = h.societe_id JOIN e USING "
        "(societe_id, ecriture_id) LEFT JOIN l ON l.societe_id = h.societe_id AND l.ligne_id = h.ligne_id "
        "LEFT JOIN partage.ecritures x ON x.id = h.ecriture_id AND x.societe_id = h.societe_id LEFT JOIN "
        "partage.utilisateurs u ON u.id = h.utilisateur_id ORDER BY 1, 2, h.id")]
    finally:
        if vue is None:
            c.close()


def modificateur(g, n, cab, arret, faits):
    """Changes the cabinet's rows on cell n's database as the application's writes do (the
    writers' lock shared, nothing once the cabinet is marked for its move): the last entries
    renamed or deleted (validated ones: the guard lifted as a correction does), accounts added,
    renamed and deleted."""
    c = G.psycopg2.connect(g.adresses["CELLULE%d_PG" % n], connect_timeout=5)
    sid = g.cellule(n, "SELECT id FROM partage.societes_registry WHERE cabinet_id = %s", (cab["cabinet"],))[0][0]
    with c.cursor() as cur:
        cur.execute("SELECT column_name FROM information_schema.columns WHERE table_schema = 'partage' AND "
                    "table_name = 'comptes' AND column_name NOT IN ('id', 'numero', 'libelle', 'parent_id')")
        autres = ", ".join('"%s"' % r[0] for r in cur.fetchall())
    c.rollback()
    dernier = "SELECT id, libelle FROM partage.ecritures WHERE societe_id = %s AND libelle ~ '^E[0-9]+-[0-9]+$' " \
              "ORDER BY id DESC LIMIT 1 OFFSET 3"

    def changer(cur, i):
        """One change in its transaction: what it did, or None."""
        cur.execute("SELECT pg_advisory_xact_lock_shared(7207203, %s)", (cab["cabinet"],))
        cur.execute("SELECT count(*) FROM partage.cabinets WHERE id = %s AND desactive_motif = "
                    "'deplacement_en_cours'", (cab["cabinet"],))
        if cur.fetchone()[0]:
            time.sleep(0.05)
            return None
        cur.execute("SELECT set_config('sorvane.suppression_societe', %s, true)", (str(sid),))
        action = i % 4
        if action in (0, 1):
            cur.execute(dernier, (sid,))
            r = cur.fetchone()
            if r and action == 0:
                cur.execute("UPDATE partage.ecritures SET libelle = libelle || ' modifiée' WHERE id = %s", (r[0],))
                cur.execute("UPDATE partage.ecriture_lignes SET libelle = libelle || ' modifiée' WHERE ecriture_id = %s",
                            (r[0],))
                return "modifiees", r[1]
            if r:
                cur.execute("DELETE FROM partage.ecriture_lignes WHERE ecriture_id = %s", (r[0],))
                cur.execute("DELETE FROM partage.ecritures WHERE id = %s", (r[0],))
                return "supprimees", r[1]
            return None
        if action == 2:
            cur.execute("INSERT INTO partage.comptes (numero, libelle, %s) SELECT %%s, %%s, %s FROM partage.comptes "
                        "WHERE societe_id = %%s AND numero LIKE '401%%%%' ORDER BY id LIMIT 1" % (autres, autres),
                        ("4019%04d" % i, "Fournisseur mouvant %d" % i, sid))
            return "comptes", None
        cur.execute("UPDATE partage.comptes SET libelle = libelle || ' bis' WHERE societe_id = %s AND numero = %s",
                    (sid, "4019%04d" % (i - 1)))
        cur.execute("DELETE FROM partage.comptes WHERE societe_id = %s AND numero = %s", (sid, "4019%04d" % (i - 5)))
        return None

    i = 0
    try:
        while not arret.is_set():
            i += 1
            fait = None
            try:
                with c, c.cursor() as cur:
                    fait = changer(cur, i)
            except G.psycopg2.extensions.TransactionRollbackError:
                continue  # against a writer's summaries: tried again, as a client would
            if fait and fait[0] == "comptes":
                faits["comptes"] += 1
            elif fait:
                faits[fait[0]].append(fait[1])
            time.sleep(0.02)
    finally:
        c.close()


def copie_tuee_sous_ecritures(g, cab, proche, source, cible):
    """The command killed inside its copy, the entries cut into slices of a few rows copied side
    by side: the first slice held on the target (a row of its ids taken by the test), the others
    committed, while three users of the cabinet and a neighbour on the source cell write: the
    command run again (or the cell's processes) resumes the copy from the entries' step, its
    steps and slices done kept (the société's id there too; the entries written since the first
    snapshot, whose ids fall in the last slice, brought by the change log), and ends the move.
    Every acknowledged entry once on the target, none refused written, the answers only 200, the
    planned 503 of the read-only pause or the 421 naming the new cell; the neighbour's all 200."""
    arret = threading.Event()
    acquittees, refus, autres, du_voisin = [], [], [], []
    fils = [threading.Thread(target=ecrivain, args=(g, cab, 10 + k, arret, acquittees, refus, k == 0, False, autres),
                             daemon=True) for k in range(3)]
    fils.append(threading.Thread(target=voisin, args=(g, proche, arret, du_voisin), daemon=True))
    try:
        for t in fils:
            t.start()
        time.sleep(2)
        premiere = g.cellule(source, "SELECT min(e.id), count(*) FROM partage.ecritures e JOIN partage.societes_registry r "
                                     "ON r.id = e.societe_id WHERE r.cabinet_id = %s", (cab["cabinet"],))[0]
        assert premiere[1] >= 8, premiere
        tenu = Tenu(g.adresses["CELLULE%d_PG" % cible], "INSERT INTO partage.deplacements_correspondances "
                    "(cabinet_id, nom_table, ancienne, nouvelle) VALUES (%s, 'ecritures', %s, 0)", (cab["cabinet"], premiere[0]))
        p = lancer_deplacement(g, cab["cabinet"], source, cible, SORVANE_DEPLACEMENT_TRANCHE_MIN="2")
        try:
            attendu_bloque(g, g.adresses["CELLULE%d_PG" % cible], time.monotonic() + 120, tenu)
            assert etape_notee(g, cab["cabinet"]) == "copie"
            fin = time.monotonic() + 30
            while True:
                faites = {r[0] for r in g.cellule(cible, "SELECT etape FROM partage.deplacements_copie WHERE cabinet_id = %s",
                                                   (cab["cabinet"],))}
                tranches = {f for f in faites if f.startswith("ecritures:")}
                if len(tranches) >= 3 or time.monotonic() > fin:
                    break
                time.sleep(0.1)
            assert all(t in faites or any(f.startswith(t + ":") for f in faites)
                       for t in ("cabinets", "utilisateurs", "societes_registry", "comptes")), faites
            assert "ecritures" not in faites, faites
            # The three last of four slices done, the last open-ended: none holds the first entry.
            assert len(tranches) == 3 and any(f.endswith(":9223372036854775807") for f in tranches), faites
            assert all(int(f.split(":")[1]) > premiere[0] for f in tranches), faites
            # Written after the copy's snapshot: the change log brings them.
            avant = len(acquittees)
            fin = time.monotonic() + 30
            while len(acquittees) < avant + 5 and time.monotonic() < fin:
                time.sleep(0.1)
            assert len(acquittees) >= avant + 5, (avant, len(acquittees), autres)
            p.send_signal(signal.SIGKILL)
            p.wait(timeout=30)
        finally:
            if p.poll() is None:
                p.kill()
            tenu.relacher()
        copiee = g.cellule(cible, "SELECT id FROM partage.societes_registry WHERE cabinet_id = %s", (cab["cabinet"],))
        assert copiee
        p = lancer_deplacement(g, cab["cabinet"], source, cible, SORVANE_DEPLACEMENT_TRANCHE_MIN="2")
        sortie, _ = p.communicate(timeout=240)
        attendre_reprise(g, cab["cabinet"], 120)
        assert "repris pendant sa copie, à l'étape « ecritures » (3 tranche(s) de cette table déjà copiée(s))" in \
            sortie + g.journaux(), sortie
        assert g.cellule(cible, "SELECT id FROM partage.societes_registry WHERE cabinet_id = %s", (cab["cabinet"],)) == copiee
        assert g.cellule(cible, "SELECT count(*) FROM partage.deplacements_copie WHERE cabinet_id = %s",
                         (cab["cabinet"],))[0][0] == 0
        apres = len(acquittees)
        fin = time.monotonic() + 30
        while len(acquittees) < apres + 3 and time.monotonic() < fin:
            time.sleep(0.1)
    finally:
        arret.set()
        for t in fils:
            t.join(timeout=120)
    assert cabinets_sur(g, cible, cab["cabinet"]) == 1 and cabinets_sur(g, source, cab["cabinet"]) == 0
    journal_absent(g, source)
    ecrites = dict(g.cellule(cible, "SELECT e.libelle, count(*) FROM partage.ecritures e JOIN partage.societes_registry r "
                                    "ON r.id = e.societe_id WHERE r.cabinet_id = %s AND e.libelle ~ '^E1[0-2]-' GROUP BY 1",
                             (cab["cabinet"],)))
    perdues = [l for l in acquittees if ecrites.get(l) != 1]
    assert not perdues and len(acquittees) > apres, (perdues[:10], apres, len(acquittees))
    assert max(ecrites.values()) == 1 and not [l for l in refus if l in ecrites]
    assert not autres, autres[:10]
    assert du_voisin and all(st == 200 and r.get("success") for st, r in du_voisin), \
        [x for x in du_voisin if x[0] != 200 or not x[1].get("success")][:5]
    etape("tué pendant sa copie sous %d écritures acquittées (%d refusées pendant la lecture seule) : repris à l'étape "
          "« ecritures », chacune une fois sur la cellule %d ; le voisin : %d écritures, toutes acceptées (200)"
          % (len(acquittees), len(refus), cible, len(du_voisin)))


def changements_depuis_depot(g, cab, source, cible):
    """The VAT month of a few entries filed, then in that month an entry created, one changed and
    one deleted on the source, and one changed while the move's copy is held: the declarations'
    page of the target, once moved, names the same entries changed since the filing as the
    source's did, the deleted one among them (which only the history remembers)."""
    poste = Poste(g, cab)
    sid = poste.cab["sid"]
    c = G.psycopg2.connect(g.adresses["CELLULE%d_PG" % source], connect_timeout=5)

    def ecrire(sql, params=()):
        with c, c.cursor() as cur:
            cur.execute("SELECT set_config('sorvane.suppression_societe', %s, true)", (str(sid),))
            cur.execute(sql, params)
            assert cur.rowcount > 0, sql

    def saisir(libelle):
        """An entry of May 2025, a month of its own, posted from the entry page."""
        corps = json.dumps(G.ecriture(poste.cab, libelle, 5000, date="2025-05-10")).encode()
        statut, _, texte = poste.nav.appel("/api/saisie/valider", corps, {
            "Content-Type": "application/json", "Accept": "application/json", "X-CSRFToken": poste.nav.csrf})
        assert statut == 200 and json.loads(texte).get("success"), (statut, texte)
        return g.cellule(source, "SELECT id FROM partage.ecritures WHERE societe_id = %s AND libelle = %s",
                         (sid, libelle))[0][0]

    def page():
        statut, _, html = poste.nav.get("/societes/%d/declarations?annee=2025&mois=5" % poste.cab["sid"])
        assert statut == 200, statut
        liste = re.search(r'id="sv-depot-modifie-ecritures">(.*?)</ul>', html, re.S)
        assert liste, "la page ne dit pas le mois changé depuis son dépôt"
        return [re.sub(r"<[^>]*>", "", li) for li in re.findall(r"<li[^>]*>(.*?)</li>", liste.group(1), re.S)]

    try:
        changee, supprimee, pendant = saisir("mai à changer"), saisir("mai à supprimer"), saisir("mai changée pendant")
        saisir("mai inchangée")
        time.sleep(1.2)  # the history's times are to the second
        ecrire("INSERT INTO partage.depots_production (cabinet_id, societe_id, obligation, periode, mode, depose_le, "
               "tva_due, cree_le) VALUES (%s, %s, 'tva', '2025-05-01', 'neant', current_date, 0, "
               "now() AT TIME ZONE 'UTC')", (cab["cabinet"], sid))
        time.sleep(1.2)
        saisir("mai créée après le dépôt")
        ecrire("UPDATE partage.ecritures SET libelle = 'mai changée' WHERE id = %s", (changee,))
        ecrire("DELETE FROM partage.ecriture_lignes WHERE ecriture_id = %s", (supprimee,))
        ecrire("DELETE FROM partage.ecritures WHERE id = %s", (supprimee,))
        tenu = Tenu(g.adresses["CELLULE%d_PG" % cible], "LOCK TABLE partage.ecritures IN SHARE MODE")
        try:
            p = lancer_deplacement(g, cab["cabinet"], source, cible)
            attendu_bloque(g, g.adresses["CELLULE%d_PG" % cible], time.monotonic() + 120, tenu)
            ecrire("UPDATE partage.ecritures SET libelle = 'mai changée pendant la copie' WHERE id = %s", (pendant,))
            avant = page()
        finally:
            tenu.relacher()
        sortie, _ = p.communicate(timeout=180)
        assert p.returncode == 0, sortie
    finally:
        c.close()
    quoi = sorted(re.sub(r"^.* du \S+ ", "", li) for li in avant)
    assert quoi == ["mai changée : modifiée", "mai changée pendant la copie : modifiée", "mai créée après le dépôt : ajoutée",
                    "mai à supprimer : supprimée"], avant
    poste = Poste(g, cab)
    apres = page()
    assert apres == avant, (avant, apres)
    etape("le mois de TVA déposé : ses %d écritures changées depuis le dépôt (une créée, une changée, une supprimée, "
          "une changée pendant la copie) dites de même sur la cellule %d" % (len(apres), cible))


def deux_deplacements(g, alpha, proche):
    """A second move out of a cell while the source copy of a first is being removed there: the
    removal held at its end by a lock the test takes on the cabinet's row, so that it waits (each
    second, the move's lock kept); a command for the first cabinet meanwhile is refused, naming the
    process that finishes it and what it does; the second cabinet moves beside it, its writer
    answered 200, the planned 503 or 421 only, its copy's removal waiting behind the first's; once
    the lock goes, both removals end."""
    tenu = Tenu(g.adresses["CELLULE1_PG"], "SELECT 1 FROM partage.cabinets WHERE id = %s FOR KEY SHARE",
                (alpha["cabinet"],))
    try:
        p = lancer_deplacement(g, alpha["cabinet"], 1, 2)
        sortie, _ = p.communicate(timeout=180)
        assert p.returncode == 0, sortie
        fin = time.monotonic() + 60
        while not (g.annuaire("SELECT travail FROM deplacements_cabinets WHERE cabinet_id = %s", (alpha["cabinet"],))
                   or [(None,)])[0][0]:
            assert time.monotonic() < fin, "la suppression de la copie ne commence pas"
            time.sleep(0.2)
        # The société's rows gone in slices; the cabinet's row, last, waits for the lock.
        fin = time.monotonic() + 60
        while g.cellule(1, "SELECT count(*) FROM partage.ecritures e JOIN partage.societes_registry r ON r.id = "
                           "e.societe_id WHERE r.cabinet_id = %s", (alpha["cabinet"],))[0][0]:
            assert time.monotonic() < fin, "les lignes de la copie restent"
            time.sleep(0.2)
        deux = lancer_deplacement(g, alpha["cabinet"], 2, 1)
        texte, _ = deux.communicate(timeout=120)
        assert deux.returncode != 0 and "est déjà en cours (de cellule1 vers cellule2, étape « bascule »)" in texte and \
            re.search(r"mené par le processus [0-9]+ de la cellule cellule1 .*qui reprend un déplacement interrompu : il "
                      r"achève le déplacement : suppression de la copie de la cellule cellule1", texte) and \
            "deplacements_cabinets WHERE cabinet_id = %d" % alpha["cabinet"] in texte, texte[-1500:]
        etape("une commande pendant la suppression de la copie : refusée, le processus de la cellule qui l'achève et ce "
              "qu'il fait nommés")
        arret, acquittees, refus, autres = threading.Event(), [], [], []
        t = threading.Thread(target=ecrivain, args=(g, proche, 9, arret, acquittees, refus, False, False, autres),
                             daemon=True)
        t.start()
        time.sleep(1)
        # The command ends at its switch; its copy's removal waits behind the first's, on the same
        # recovery of the cell's process.
        p = lancer_deplacement(g, proche["cabinet"], 1, 2)
        sortie, _ = p.communicate(timeout=180)
        assert p.returncode == 0 and "supprimée en arrière-plan" in sortie, sortie
        time.sleep(2)
        arret.set()
        t.join(timeout=60)
        assert acquittees and not autres, (len(acquittees), autres[:10])
        assert g.annuaire("SELECT cellule FROM cabinets_cellules WHERE cabinet_id = %s", (proche["cabinet"],)) == \
            [("cellule2",)]
        assert etape_notee(g, alpha["cabinet"]) == "bascule" and cabinets_sur(g, 1, alpha["cabinet"]) == 1
        etape("un deuxième déplacement hors de la cellule 1 pendant la suppression de la copie du premier : fait, %d "
              "écritures de son cabinet acquittées, %d refusées pendant sa lecture seule, aucune autre réponse"
              % (len(acquittees), len(refus)))
    finally:
        tenu.relacher()
    attendre_reprise(g, alpha["cabinet"])
    attendre_reprise(g, proche["cabinet"])
    for cab in (alpha, proche):
        assert cabinets_sur(g, 1, cab["cabinet"]) == 0 and cabinets_sur(g, 2, cab["cabinet"]) == 1
    journal_absent(g, 1)
    etape("le verrou rendu, les deux copies de la cellule 1 supprimées")


def test():
    T.outils_presents()
    g = T.Cellules()
    try:
        etape("annuaire et deux cellules démarrés derrière HAProxy (%s)" % g.web)
        alpha = T.inscrire(g, "Cabinet Alpha", "alpha@deplacement.test", "cellule1")
        proche = T.inscrire(g, "Cabinet Voisin", "voisin@deplacement.test", "cellule1")
        alpha["nav"].get("/societes/%d/saisie" % alpha["sid"])
        for i in range(5):
            statut, r = T.ecrire(alpha["nav"], alpha, "avant %d" % i)
            assert statut == 200 and r.get("success"), (statut, r)

        ici = 1
        for point in POINTS[:4]:
            tuer_au_point(g, alpha, point, ici, 3 - ici)
            if point[4] == "cible":
                ici = 3 - ici
        if ici != 1:
            deplacer(g, alpha["cabinet"], ici, 1)
        assert g.cellule(2, "SELECT count(*) FROM partage.ecritures")[0][0] == 0

        # The move under writes: three users at the front, and changes of other kinds made on the
        # source's database; the copy held a while on the target so that they come after the
        # snapshot, the switch held to compare both copies while writes are paused.
        arret = threading.Event()
        acquittees, refus = [], []
        faits = {"modifiees": [], "supprimees": [], "comptes": 0}
        # Daemons, told to stop when the test ends whichever way: a failed check ends the run.
        autres = []
        ecrivains = [threading.Thread(target=ecrivain, args=(g, alpha, k, arret, acquittees, refus, k == 0, False, autres),
                                      daemon=True) for k in range(3)]
        ecrivains.append(threading.Thread(target=modificateur, args=(g, 1, alpha, arret, faits), daemon=True))
        du_voisin = []
        ecrivains.append(threading.Thread(target=voisin, args=(g, proche, arret, du_voisin), daemon=True))
        for t in ecrivains:
            t.start()
        time.sleep(2)
        vues = {}
        import_tenu = Tenu(g.adresses["CELLULE2_PG"], "LOCK TABLE partage.ecritures IN SHARE MODE")
        aiguillage = Tenu(g.adresses["ANNUAIRE_URL"], "SELECT 1 FROM cabinets_cellules WHERE cabinet_id = %s FOR NO KEY UPDATE",
                          (alpha["cabinet"],))
        p = lancer_deplacement(g, alpha["cabinet"], 1, 2)
        try:
            attendu_bloque(g, g.adresses["CELLULE2_PG"], time.monotonic() + 120, import_tenu)
            pendant_la_copie = (len(acquittees), len(faits["modifiees"]) + len(faits["supprimees"]), faits["comptes"])
            piece = b"%PDF-1.4\n% piece deposee pendant la copie\n%%EOF\n"
            statut, r = Poste(g, alpha).deposer("facture-copie.pdf", piece)
            assert statut == 200 and r.get("success"), (statut, r)
            time.sleep(3)
            pendant_la_copie = tuple(x - y for x, y in zip(
                (len(acquittees), len(faits["modifiees"]) + len(faits["supprimees"]), faits["comptes"]), pendant_la_copie))
            assert min(pendant_la_copie) > 0 and not refus, (pendant_la_copie, refus)
            cles_pendant = g.cellule(1, "SELECT count(*) FROM partage.cles_idempotence WHERE cabinet_id = %s",
                                     (alpha["cabinet"],))[0][0]
            # One more key written before the copy goes on (a loaded machine may hold the writer
            # with keys between two of its saves), so that the catch-up has one to bring.
            fin = time.monotonic() + 60
            while g.cellule(1, "SELECT count(*) FROM partage.cles_idempotence WHERE cabinet_id = %s",
                            (alpha["cabinet"],))[0][0] <= cles_pendant and time.monotonic() < fin:
                time.sleep(0.1)
            vues = {n: Vue(g, n) for n in (1, 2)}
            import_tenu.relacher()
            attendu_bloque(g, g.adresses["ANNUAIRE_URL"], time.monotonic() + 120, aiguillage)
            # Both copies as the switch finds them, read once it has gone on: it waits 1 s at
            # most, then undoes the move (the command's failure, below), which reading them whole
            # may take on a loaded machine. Still waiting once they are taken (asked on the
            # transaction that holds it up): taken before it.
            for v in vues.values():
                v.prendre()
            with aiguillage.c.cursor() as cur:
                cur.execute("SELECT count(*) FROM pg_locks WHERE NOT granted AND pg_backend_pid() = ANY(pg_blocking_pids(pid))")
                assert cur.fetchone()[0] > 0, "la bascule n'attendait plus quand les copies ont été prises"
                cur.execute("SELECT etape FROM deplacements_cabinets WHERE cabinet_id = %s", (alpha["cabinet"],))
                assert cur.fetchone() == ("importe",)
            aiguillage.relacher()
            a, b = contenu(g, 1, alpha["cabinet"], vues[1]), contenu(g, 2, alpha["cabinet"], vues[2])
            for x, y, quoi in zip(a, b, ("écritures", "comptes", "utilisateurs", "clés", "mouvements du jour",
                                         "mouvements du mois", "groupes de lettrage", "fichiers",
                                         "historique")):
                assert x == y, (quoi, [r for r in x if r not in y][:5], [r for r in y if r not in x][:5], len(x), len(y),
                                next(((i, x[i], y[i]) for i in range(min(len(x), len(y))) if x[i] != y[i]), None))
            egales, ecart = balances_egales(g, 1, 2, alpha["cabinet"], vues)
            assert egales, ecart
            assert len(a[3]) > cles_pendant > 0, (len(a[3]), cles_pendant)
            assert [r for r in a[8] if r[3] == "suppression" and r[8]], "aucune écriture supprimée dans l'historique"
            etape("pendant la copie, écritures ouvertes : %d écritures acquittées, %d modifiées ou supprimées, %d comptes "
                  "ajoutés ; la lecture seule venue, les deux copies identiques (%d écritures, %d comptes, %d clés)"
                  % (pendant_la_copie + (len(a[0]), len(a[1]), len(a[3]))))
        finally:
            import_tenu.relacher()
            aiguillage.relacher()
            for v in vues.values():
                v.fermer()
        sortie, _ = p.communicate(timeout=180)
        assert p.returncode == 0, sortie
        assert re.search(r"Rattrapage 1 : [1-9][0-9]* changement", sortie), sortie
        assert "Copie : lignes écrites sans leurs déclencheurs, sommes reconstruites." in sortie, sortie
        assert "supprimée en arrière-plan par les processus de la cellule cellule1" in sortie, sortie
        debut = time.monotonic()
        attendre_reprise(g, alpha["cabinet"])
        assert "repris par la cellule cellule1" in g.journaux()
        etape("la commande finie à la bascule ; la copie de la cellule 1 supprimée en arrière-plan par ses processus "
              "%.1f s après" % (time.monotonic() - debut))
        apres = len(acquittees)
        time.sleep(4)
        arret.set()
        for t in ecrivains:
            t.join(timeout=120)
        assert len(acquittees) > apres, (apres, len(acquittees), sortie)
        # Every answer to the moved cabinet's writers: 200, the planned 503 of the read-only
        # pause (its French message), or the 421 telling the page its cabinet's new cell.
        assert not autres, autres[:10]
        assert g.annuaire("SELECT cellule FROM cabinets_cellules WHERE cabinet_id = %s", (alpha["cabinet"],)) == [("cellule2",)]
        assert g.annuaire("SELECT cellule FROM adresses_cellules WHERE email = %s", (alpha["email"],)) == [("cellule2",)]
        assert cabinets_sur(g, 1, alpha["cabinet"]) == 0
        journal_absent(g, 1)
        for table, hors_du_voisin in (("ecritures", "societe_id <> %s"), ("ecriture_lignes", "societe_id <> %s"),
                                      ("utilisateurs", "cabinet_id <> %s"), ("societes_registry", "cabinet_id <> %s")):
            cle = proche["sid"] if hors_du_voisin.startswith("societe") else proche["cabinet"]
            assert g.cellule(1, "SELECT count(*) FROM partage.%s WHERE %s" % (table, hors_du_voisin), (cle,))[0][0] == 0, \
                table
        # The neighbour's daily movements as its lines make them: the removal beside it, which left the
        # moved cabinet's own summaries aside, kept the neighbour's.
        assert g.cellule(1, "SELECT count(*) FROM (SELECT e.exercice_id, e.journal_id, l.compte_id, e.date_ecriture AS d, "
                            "sum(COALESCE(l.debit, 0)) AS deb, sum(COALESCE(l.credit, 0)) AS cre, count(*) AS n FROM "
                            "partage.ecriture_lignes l JOIN partage.ecritures e ON e.id = l.ecriture_id WHERE l.societe_id = "
                            "%(s)s GROUP BY 1, 2, 3, 4) a FULL JOIN (SELECT exercice_id, journal_id, compte_id, date_mouvement "
                            "AS d, debit AS deb, credit AS cre, nb_lignes AS n FROM partage.mouvements_journaliers WHERE "
                            "societe_id = %(s)s) b USING (exercice_id, journal_id, compte_id, d) WHERE a.n IS DISTINCT FROM "
                            "b.n OR a.deb IS DISTINCT FROM b.deb OR a.cre IS DISTINCT FROM b.cre", {"s": proche["sid"]})[0][0] == 0
        # The neighbour on the source cell wrote all along, never refused, never held long.
        assert du_voisin and all(st == 200 and r.get("success") for st, r in du_voisin), \
            [x for x in du_voisin if x[0] != 200 or not x[1].get("success")][:5]
        assert g.cellule(1, "SELECT count(*) FROM partage.ecritures WHERE societe_id = %s AND libelle LIKE 'V-%%'",
                         (proche["sid"],))[0][0] == len(du_voisin)
        # The summaries the copy rebuilt, then kept by the triggers under the writes, as the rows give
        # them (imported here: that test imports this file's helpers).
        from deplacement_declencheurs_test import resumes_refaits
        resumes_refaits(g, 2, alpha["cabinet"], non_vides=False)
        ecrites = dict(g.cellule(2, "SELECT libelle, count(*) FROM partage.ecritures GROUP BY libelle"))
        supprimees, modifiees = set(faits["supprimees"]), set(faits["modifiees"])
        attendues = [l + (" modifiée" if l in modifiees else "") for l in acquittees if l not in supprimees]
        manquantes = [l for l in attendues if ecrites.get(l) != 1]
        assert not manquantes, manquantes[:10]
        assert max(ecrites.values()) == 1
        assert not [l for l in supprimees if l in ecrites], "une écriture supprimée est revenue"
        assert not [l for l in refus if l in ecrites], "une écriture refusée a été écrite"
        # The document sent during the copy: its row and its stored file on cell 2, under the
        # société's id there, its bytes whole.
        sid2 = g.cellule(2, "SELECT id FROM partage.societes_registry WHERE cabinet_id = %s", (alpha["cabinet"],))[0][0]
        doc = g.cellule(2, "SELECT d.filepath, f.contenu FROM partage.documents d JOIN partage.fichiers f ON "
                           "f.cabinet_id = %s AND f.chemin = d.filepath WHERE d.societe_id = %s AND d.filename = %s",
                        (alpha["cabinet"], sid2, "facture-copie.pdf"))
        assert len(doc) == 1 and bytes(doc[0][1]) == piece and "societe_%d/" % sid2 in doc[0][0], doc
        etape("déplacé sous %d écritures acquittées (%d refusées pendant la lecture seule), %d modifiées, %d supprimées : "
              "chacune une fois sur la cellule 2 telle qu'en dernier, rien sur la cellule 1, plus de journal des changements"
              % (len(acquittees), len(refus), len(modifiees), len(supprimees)))
        montants = g.cellule(2, "SELECT sum(l.debit), sum(l.credit) FROM partage.ecriture_lignes l")[0]
        restantes = [l for l in acquittees if l not in supprimees]
        assert montants[0] == montants[1] == 12345 * (5 + 4) + sum(100 + int(l.split("-")[1]) for l in restantes), montants
        etape("balances égales, chaque écriture acquittée comptée une fois ; le voisin de la cellule 1 : %d écritures, "
              "toutes acceptées (200)" % len(du_voisin))

        ecriture_a_cheval(g, alpha, 2, 1)
        # Back to cell 2, killed after the switch: finished by the command run again.
        tuer_au_point(g, alpha, POINTS[4], 1, 2, par_la_commande=True)
        cle_apres_deplacement(g, alpha, 2, 1)
        deux_deplacements(g, alpha, proche)
        copie_tuee_sous_ecritures(g, alpha, proche, 2, 1)
        changements_depuis_depot(g, alpha, 1, 2)
    except BaseException:
        # The failure first: the logs after it may be cut where the output is shown.
        traceback.print_exc(file=sys.stdout)
        print(g.journaux()[-20000:], flush=True)
        raise
    finally:
        g.arreter()


if __name__ == "__main__":
    test()
    print("déplacement : tout est passé", flush=True)
