#!/usr/bin/python3
"""The on-line service as two cells (deploy/cellules: a directory, two cells each with its own
PostgreSQL and service process, HAProxy routing by the cell cookie through its map file), one
cabinet signed up on each through the front:
  - each cabinet lands on the cell the operator's weights name, its rows on that cell's database
    only, its address in the directory; the same address is refused on the other cell;
  - a login posted at the front is carried, unchanged, to the cell of its address (a 307), which
    checks the password; each user works in its own cell;
  - saves of one société arriving together on its cell share one transaction; their writer killed,
    every request key is stored with its entry or absent with none, and each sent again is booked
    once; a request sent to the wrong cell logs
    nobody out; an unknown address and a wrong password of another cell get the same answers;
  - a forged cell cookie, or a request reaching a cell that no longer holds its cabinet, never
    serves the other cell's rows (nor writes there);
  - cell 1's PostgreSQL frozen (SIGSTOP), then stopped: its health address fails within its bound,
    HAProxy takes it out within its check interval, a page and a save caught by the freeze are
    answered 503 (the front's French page) as it does, new browsers log in to cell 2's cabinet and
    write there while cell 1's get the French 503 page, and every new sign-up is drawn to cell 2;
    the directory stopped too: cell 2's users still work, a new login gets the 503 page.
Prints each check as it passes; exits non-zero at the first failure."""
import contextlib
import copy
import difflib
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "grappe"))
try:
    import grappe as G  # noqa: E402
except ImportError as e:  # psycopg2, which the helpers of tests/grappe use
    print("outils absents : %s (script/bootstrap les installe)" % e, flush=True)
    raise SystemExit(1 if os.environ.get("CI") else 77)

OUTILS = {"haproxy": "/usr/sbin/haproxy", "openssl": "/usr/bin/openssl", "curl": "/usr/bin/curl"}
DEBUT = time.monotonic()


def etape(texte):
    print("[%6.1f s] %s" % (time.monotonic() - DEBUT, texte), flush=True)


def outils_presents():
    manquants = [nom for nom, chemin in OUTILS.items() if not os.access(chemin, os.X_OK)]
    bins = [d for d in os.listdir("/usr/lib/postgresql")] if os.path.isdir("/usr/lib/postgresql") else []
    if not bins:
        manquants.append("PostgreSQL")
    if manquants:
        print("outils absents : " + ", ".join(manquants) + " (script/bootstrap les installe)", flush=True)
        raise SystemExit(1 if os.environ.get("CI") else 77)


class Cellules:
    """deploy/cellules/demarrer in a throwaway folder, with a local mail server for the codes."""

    def __init__(self, reglages=None):
        """`reglages`: more settings for deploy/cellules/demarrer, a function of the work folder."""
        self.travail = tempfile.mkdtemp(prefix="sorvane-test-cellules.")
        os.chmod(self.travail, 0o711)
        self.dossier = os.path.join(self.travail, "cellules")
        self.courrier = G.ServeurCourrier(os.path.join(self.travail, "courrier"))
        env = dict(os.environ, SORVANE_BINAIRE=os.environ.get("SORVANE_BINAIRE", G.RACINE + "/build/sorvane"),
                   NOTIFICATIONS_URL="", VERSION_CHECK_URL="", TELEMETRIE_COMPTES_URL="",
                   SORVANE_ANNUAIRE_CACHE_MS="300", **self.courrier.reglages())
        env.update(reglages(self.travail) if reglages else {})
        r = subprocess.run([G.RACINE + "/deploy/cellules/demarrer", self.dossier], env=env, capture_output=True, text=True)
        if r.returncode != 0:
            journaux = self.journaux()
            self.arreter()
            raise AssertionError("les cellules ne démarrent pas :\n" + r.stdout + r.stderr + journaux)
        self.adresses = {}
        with open(os.path.join(self.dossier, "adresses")) as f:
            for ligne in f:
                cle, _, valeur = ligne.strip().partition("=")
                self.adresses[cle] = valeur.strip("'")
        self.web = self.adresses["URL_WEB"]
        self.services = [self.web]

    def requete(self, url, sql, params=()):
        c = G.psycopg2.connect(url, connect_timeout=5)
        c.autocommit = True
        try:
            with c.cursor() as cur:
                cur.execute(sql, params)
                return cur.fetchall() if cur.description else None
        finally:
            c.close()

    def annuaire(self, sql, params=()):
        return self.requete(self.adresses["ANNUAIRE_URL"], sql, params)

    def cellule(self, n, sql, params=()):
        return self.requete(self.adresses["CELLULE%d_PG" % n], sql, params)

    def arreter_base(self, donnees):
        """Stops a PostgreSQL at once, as a crash of its machine would."""
        binaire = sorted(os.listdir("/usr/lib/postgresql"))[-1]
        commande = ["/usr/lib/postgresql/%s/bin/pg_ctl" % binaire, "-D", donnees, "-m", "immediate", "-w", "stop"]
        if os.getuid() == 0:
            commande = ["runuser", "-u", "postgres", "--"] + commande
        subprocess.run(commande, check=True, capture_output=True)

    def journaux(self):
        r = ""
        for racine, _, fichiers in os.walk(self.dossier) if os.path.isdir(self.dossier) else []:
            for nom in fichiers:
                if nom.endswith(".log"):
                    with open(os.path.join(racine, nom), errors="replace") as f:
                        r += "\n--- %s\n%s" % (os.path.join(racine, nom), f.read()[-4000:])
        return r

    def arreter(self):
        if os.path.isfile(os.path.join(self.dossier, "pids")):
            subprocess.run([G.RACINE + "/deploy/cellules/arreter", self.dossier], capture_output=True)
        self.courrier.arreter()
        shutil.rmtree(self.travail, ignore_errors=True)


@contextlib.contextmanager
def demarrees(reglages=None):
    """Cells started, the end of their logs printed on a failure, stopped at the end."""
    g = Cellules(reglages)
    try:
        yield g
    except BaseException:
        # The failure first: the logs after it may be cut where the output is shown.
        traceback.print_exc(file=sys.stdout)
        print(g.journaux()[-20000:], flush=True)
        raise
    finally:
        g.arreter()


def cookie(nav, nom="sorvane_cellule"):
    return next((c.value for c in nav.jar if c.name == nom), None)


def poser_cookie(nav, valeur):
    for c in list(nav.jar):
        if c.name == "sorvane_cellule":
            c.value = valeur


def copie(nav):
    """Another browser holding the same cookies (what a forged request is sent from)."""
    autre = G.Navigateur(nav.base)
    for c in nav.jar:
        autre.jar.set_cookie(copy.copy(c))
    autre.csrf = nav.csrf
    return autre


def inscrire(g, nom, email, cellule):
    """A cabinet signed up at the front while only `cellule` takes new cabinets."""
    g.annuaire("UPDATE cellules SET poids = CASE WHEN nom = %s THEN 1 ELSE 0 END", (cellule,))
    nav = G.Navigateur(g.web)
    statut, loc, _ = nav.get("/inscription")
    assert statut == 303 and loc == g.web + "/creer-cabinet-local?cellule=" + cellule, (statut, loc)
    assert cookie(nav).startswith(cellule + "."), cookie(nav)
    cab = G.preparer_cabinet(g, nom, email, nav=nav, page_inscription=loc[len(g.web):])
    cab["cabinet"] = g.annuaire("SELECT cabinet_id FROM cabinets_cellules WHERE cellule = %s ORDER BY cabinet_id DESC",
                                (cellule,))[0][0]
    return cab


def poster_connexion(g, nav, email, mdp):
    """The login form as a browser sends it: posted where the front sends a new visitor, then,
    unchanged, where its 307 says (the cell of the address). Both answers."""
    nav.get("/login_local")
    corps = urllib.parse.urlencode({"email": email, "password": mdp, "csrf_token": nav.csrf}).encode()
    premiere = nav.appel("/login_local", corps)
    statut, loc, _ = premiere
    assert statut == 307 and loc.startswith(g.web + "/login_local?cellule="), premiere[:2]
    return premiere, nav.appel(loc[len(g.web):], corps)


def connecter(g, cab, cellule):
    """A new browser at the front: its login carried to the cabinet's cell, its session there."""
    nav = G.Navigateur(g.web)
    (_, loc, _), (statut, suite, _) = poster_connexion(g, nav, cab["email"], G.MDP)
    assert loc.endswith("?cellule=" + cellule) and cookie(nav).startswith(cellule + "."), (loc, cookie(nav))
    assert statut == 302 and suite.endswith("/dashboard"), (statut, suite)
    assert nav.get("/societes/%d/entrer" % cab["sid"])[0] == 302
    nav.get("/societes/%d/saisie" % cab["sid"])
    return nav


def ecrire(nav, cab, libelle):
    statut, _, corps = nav.post_json("/api/saisie/valider", G.ecriture(cab, libelle, 12345))
    return statut, (json.loads(corps) if corps.startswith("{") else {})


def lire(url):
    """GET straight to a process: (status, body, seconds taken)."""
    debut = time.monotonic()
    try:
        with urllib.request.urlopen(url, timeout=30) as r:
            return r.status, r.read().decode(), time.monotonic() - debut
    except urllib.error.HTTPError as e:
        return e.code, e.read().decode(), time.monotonic() - debut


def geler(donnees):
    """Every process of a PostgreSQL stopped by SIGSTOP (a machine that hangs): its pids."""
    with open(os.path.join(donnees, "postmaster.pid")) as f:
        maitre = int(f.readline())
    pids = [maitre]
    for nom in os.listdir("/proc"):
        if nom.isdigit():
            try:
                with open("/proc/%s/stat" % nom) as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == maitre:
                        pids.append(int(nom))
            except (OSError, ValueError, IndexError):
                pass
    for pid in pids:
        os.kill(pid, signal.SIGSTOP)
    return pids


def degeler(pids):
    for pid in reversed(pids):
        try:
            os.kill(pid, signal.SIGCONT)
        except ProcessLookupError:
            pass


def page_503_du_front():
    """The body of the front's French 503 page (deploy/cellules/503.http), its lines ended by \\n."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "deploy", "cellules", "503.http"),
              "rb") as f:
        return f.read().decode().replace("\r\n", "\n").split("\n\n", 1)[1]


def requetes_en_vol(nav, cab):
    """A page and a save of `cab` sent to its cell at once, each on its own thread: {name: [status,
    body, seconds]} filled as they are answered."""
    resultats, fils = {}, []

    def envoyer(nom, f):
        debut = time.monotonic()
        statut, _, corps = f()
        resultats[nom] = [statut, corps, time.monotonic() - debut]

    navs = {nom: G.Navigateur(nav.base) for nom in ("page", "saisie")}
    for n in navs.values():
        for c in nav.jar:
            n.jar.set_cookie(copy.copy(c))
        n.csrf = nav.csrf
    for nom, f in (("page", lambda: navs["page"].appel("/societes/%d/saisie" % cab["sid"], entetes={"Accept": "text/html"})),
                   ("saisie", lambda: navs["saisie"].post_json("/api/saisie/valider",
                                                                G.ecriture(cab, "en vol pendant le gel", 12345)))):
        fils.append(threading.Thread(target=envoyer, args=(nom, f), daemon=True))
        fils[-1].start()
    resultats["fils"] = fils
    return resultats


def verifier_en_vol(resultats, sortie):
    """The requests caught by the frozen database answered 503 in French, the page the front's own,
    before the proxy had taken the cell out for long (2 s of silence, then the health probe)."""
    for f in resultats.pop("fils"):
        f.join(30)
    page = resultats["page"]
    assert page[0] == 503 and page[1] == page_503_du_front() and page[2] < 4.0, (page, sortie)
    statut, corps, duree = resultats["saisie"]
    r = json.loads(corps)
    assert statut == 503 and r["success"] is False and duree < 4.0 and r["message"] in (
        "Service momentanément indisponible, réessayez dans un instant.",
        "La connexion à la base a été perdue pendant l'enregistrement : vérifiez s'il a été fait avant de recommencer."), \
        (statut, corps, duree)
    etape("base de la cellule 1 gelée : une page et une saisie en cours reçoivent 503 en %.1f s et %.1f s (la page : "
          "celle du front, en français ; la saisie : %s), HAProxy sortant la cellule en %.1f s"
          % (page[2], duree, r["message"], sortie))


def serveurs_haproxy(g, backend):
    """The servers of `backend` as HAProxy's stats socket gives them, in order: one dict each, by
    the names of its header (svname, status, stot...)."""
    s = socket.socket(socket.AF_UNIX)
    s.connect(os.path.join(g.dossier, "haproxy.sock"))
    s.sendall(b"show stat\n")
    donnees = b""
    while True:
        morceau = s.recv(65536)
        if not morceau:
            break
        donnees += morceau
    s.close()
    lignes = [l.split(",") for l in donnees.decode().splitlines() if l]
    noms = [n.strip("# ") for n in lignes[0]]
    return [dict(zip(noms, l)) for l in lignes[1:] if l[0] == backend and l[1] not in ("FRONTEND", "BACKEND")]


def etat_haproxy(g, backend):
    """The status HAProxy gives each server of `backend`."""
    return [s["status"] for s in serveurs_haproxy(g, backend)]


def attendre_etat(g, backend, etat, delai):
    """Waits until every server of `backend` has that status: the moment it was seen."""
    fin = time.monotonic() + delai
    while time.monotonic() < fin:
        etats = etat_haproxy(g, backend)
        if etats and all(e.startswith(etat) for e in etats):
            return time.monotonic()
        time.sleep(0.1)
    raise AssertionError("HAProxy : %s pas %s en %d s (%s)" % (backend, etat, delai, etat_haproxy(g, backend)))


def ecritures(g, n, libelle_comme):
    return g.cellule(n, "SELECT count(*) FROM partage.ecritures WHERE libelle LIKE %s", (libelle_comme,))[0][0]


def ecritures_groupees_une_fois(g, nav, cab, n):
    """Saves of one société posted at once with request keys through the front while the test holds
    its numbering lock on the cell's database: the first one's writer, waiting for the lock, is
    killed; the others, grouped behind it in one transaction, commit. Every key is then stored
    with its entry or absent with none, and each sent again is booked once."""
    url = g.adresses["CELLULE%d_PG" % n]
    tenu = G.psycopg2.connect(url, connect_timeout=5)
    with tenu.cursor() as cur:
        cur.execute("SELECT pg_advisory_xact_lock(724010, %s)", (cab["sid"],))
    cles = ["groupe-cellule-%02d-%s" % (i, os.urandom(4).hex()) for i in range(8)]
    libelles = ["groupe cellule %d" % i for i in range(8)]

    def envoyer(i, navigateur):
        corps = json.dumps(G.ecriture(cab, libelles[i], 1000 + i)).encode()
        statut, _, texte = navigateur.appel("/api/saisie/valider", corps, {
            "Content-Type": "application/json", "Accept": "application/json", "X-CSRFToken": navigateur.csrf,
            "Idempotency-Key": cles[i]})
        return statut, (json.loads(texte) if texte.startswith("{") else {})

    reponses = {}
    fils = [threading.Thread(target=lambda i=i: reponses.__setitem__(i, envoyer(i, copie(nav)))) for i in range(8)]
    attendu = "SELECT pid FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND wait_event = 'advisory' " \
              "AND pid <> pg_backend_pid()"
    try:
        fils[0].start()
        fin = time.monotonic() + 30
        while not g.requete(url, attendu) and time.monotonic() < fin:
            time.sleep(0.02)
        for f in fils[1:]:
            f.start()
        # The others reach the process and gather behind the first group.
        time.sleep(1.5)
        tues = [p for (p,) in g.requete(url, attendu) if g.requete(url, "SELECT pg_terminate_backend(%s)", (p,))[0][0]]
        assert len(tues) == 1, tues
    finally:
        tenu.rollback()
        tenu.close()
    for f in fils:
        f.join(120)

    def trace(i):
        cle = g.cellule(n, "SELECT reference FROM partage.cles_idempotence WHERE cle = %s", (cles[i],))
        e = g.cellule(n, "SELECT e.id, e.numero, e.xmin::text FROM partage.ecritures e WHERE e.libelle = %s",
                      (libelles[i],))
        assert len(e) <= 1, (i, e)
        if cle and e:
            assert cle[0][0] == "L'écriture brouillard n° %d" % e[0][1], (i, cle, e)
        return bool(cle), e[0] if e else None

    transactions = []
    for i in range(8):
        avec_cle, e = trace(i)
        assert avec_cle == (e is not None), (i, avec_cle, e, reponses[i])
        statut, r = reponses[i]
        if r.get("success"):
            assert e is not None and r.get("numero") == e[1], (i, r, e)
        else:
            assert e is None, (i, r, e)
        if e:
            transactions.append(e[2])
    assert len(transactions) >= 2 and len(set(transactions)) < len(transactions), \
        "les écritures du groupe partagent une transaction : %s" % transactions
    for i in range(8):
        statut, r = envoyer(i, nav)
        assert statut == 200 and r.get("success"), (i, statut, r)
        avec_cle, e = trace(i)
        assert avec_cle and e is not None and r.get("numero") == e[1], (i, r, e)
    assert ecritures(g, n, "groupe cellule %") == 8


def sous_le_verrou_des_numeros(g, n, cab, fils, pendant):
    """Starts the threads `fils`, each posting a save of `cab`, while the test holds the société's
    numbering lock on cell n's database: the first one, then the others once its save waits for the
    lock; `pendant()` runs before the lock is given up."""
    url = g.adresses["CELLULE%d_PG" % n]
    attendu = "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND wait_event = 'advisory' " \
              "AND pid <> pg_backend_pid()"
    tenu = G.psycopg2.connect(url, connect_timeout=5)
    try:
        with tenu.cursor() as cur:
            cur.execute("SELECT pg_advisory_xact_lock(724010, %s)", (cab["sid"],))
        fils[0].start()
        fin = time.monotonic() + 30
        while g.requete(url, attendu)[0][0] == 0:
            assert time.monotonic() < fin, "la première saisie n'attend pas le verrou des numéros"
            time.sleep(0.02)
        for f in fils[1:]:
            f.start()
        pendant()
    finally:
        tenu.rollback()
        tenu.close()


def reponses_perdues_apres_commit(g, nav, cab, n):
    """Saves of one société posted together through the front while the test holds its numbering
    lock on the cell's database: their clients hang up unanswered, then the lock is given up and
    the group commits, its answers lost. Each sent again with its key answers its entry's number,
    and nothing is booked twice."""
    cles = ["perdue-cellule-%02d-%s" % (i, os.urandom(4).hex()) for i in range(4)]
    libelles = ["perdue cellule %d" % i for i in range(4)]

    def requete(i, navigateur):
        return urllib.request.Request(navigateur.base + "/api/saisie/valider",
                                      data=json.dumps(G.ecriture(cab, libelles[i], 2000 + i)).encode(), headers={
                                          "Content-Type": "application/json", "Accept": "application/json",
                                          "X-CSRFToken": navigateur.csrf, "Idempotency-Key": cles[i]})

    def abandonner(i):
        navigateur = copie(nav)
        try:
            navigateur.op.open(requete(i, navigateur), timeout=3).read()
        except (TimeoutError, socket.timeout, urllib.error.URLError):
            return
        raise AssertionError("réponse reçue pendant que le verrou des numéros est tenu : %d" % i)

    fils = [threading.Thread(target=abandonner, args=(i,)) for i in range(4)]
    # The clients have hung up before the lock is given up.
    sous_le_verrou_des_numeros(g, n, cab, fils, lambda: [f.join(60) for f in fils])
    # The saves whose clients hung up commit, each key with its answer.
    fin = time.monotonic() + 60
    cle_rangee = "SELECT count(*) FROM partage.cles_idempotence WHERE cle = ANY(%s) AND statut IS NOT NULL"
    while g.cellule(n, cle_rangee, (cles,))[0][0] < 4:
        assert time.monotonic() < fin, g.cellule(n, "SELECT cle, statut FROM partage.cles_idempotence WHERE cle = ANY(%s)",
                                                 (cles,))
        time.sleep(0.05)
    numeros = dict(g.cellule(n, "SELECT libelle, numero FROM partage.ecritures WHERE libelle = ANY(%s)", (libelles,)))
    assert len(numeros) == 4, numeros
    for i in range(4):
        r = nav.op.open(requete(i, nav), timeout=60)
        corps = json.loads(r.read().decode())
        assert r.status == 200 and corps.get("success") and corps.get("numero") == numeros[libelles[i]], (i, corps, numeros)
    assert ecritures(g, n, "perdue cellule %") == 4


def mois_verrouille_dans_le_groupe(g, nav, cab, n):
    """Saves of one société posted together through the front while the test holds its numbering
    lock on the cell's database, half of them in March; March is locked while they wait, then the
    lock is given up: each March save is refused with the month named, neither entry nor key, and
    the others are booked, each with its key."""
    cles = ["mars-cellule-%02d-%s" % (i, os.urandom(4).hex()) for i in range(6)]
    libelles = ["mars cellule %d" % i for i in range(6)]
    en_mars = lambda i: i % 2 == 0
    reponses = {}

    def envoyer(i):
        corps = json.dumps(G.ecriture(cab, libelles[i], 3000 + i, date="2025-03-20" if en_mars(i) else "2025-05-20"))
        navigateur = copie(nav)
        statut, _, texte = navigateur.appel("/api/saisie/valider", corps.encode(), {
            "Content-Type": "application/json", "Accept": "application/json", "X-CSRFToken": navigateur.csrf,
            "Idempotency-Key": cles[i]})
        reponses[i] = (statut, json.loads(texte) if texte.startswith("{") else texte)

    fils = [threading.Thread(target=envoyer, args=(i,)) for i in range(6)]
    sous_le_verrou_des_numeros(g, n, cab, fils, lambda: g.cellule(
        n, "INSERT INTO partage.periodes_verrouillees (societe_id, mois, origine) VALUES (%s, '2025-03-01', 'manuel')",
        (cab["sid"],)))
    for f in fils:
        f.join(120)
    try:
        for i in range(6):
            statut, r = reponses[i]
            e = ecritures(g, n, libelles[i])
            cle = g.cellule(n, "SELECT statut FROM partage.cles_idempotence WHERE cle = %s", (cles[i],))
            if en_mars(i):
                assert not (isinstance(r, dict) and r.get("success")) and "mars 2025" in json.dumps(r, ensure_ascii=False), \
                    (i, statut, r)
                assert e == 0 and not cle, (i, e, cle)
            else:
                assert statut == 200 and r.get("success"), (i, statut, r)
                assert e == 1 and cle == [(200,)], (i, e, cle)
    finally:
        g.cellule(n, "DELETE FROM partage.periodes_verrouillees WHERE societe_id = %s", (cab["sid"],))


def test():
    outils_presents()
    # The health address's bound, as an operator sets it.
    g = Cellules(lambda travail: {"SORVANE_SANTE_DELAI_MS": "800"})
    geles = []  # cell 1's PostgreSQL processes while they are frozen
    try:
        etape("annuaire et deux cellules démarrés derrière HAProxy (%s)" % g.web)
        alpha = inscrire(g, "Cabinet Alpha", "alpha@cellules.test", "cellule1")
        bravo = inscrire(g, "Cabinet Bravo", "bravo@cellules.test", "cellule2")
        assert g.annuaire("SELECT email, cellule FROM adresses_cellules ORDER BY email") == [
            ("alpha@cellules.test", "cellule1"), ("bravo@cellules.test", "cellule2")]
        for cab, ici, ailleurs in ((alpha, 1, 2), (bravo, 2, 1)):
            assert g.cellule(ici, "SELECT count(*) FROM partage.cabinets WHERE id = %s", (cab["cabinet"],))[0][0] == 1
            assert g.cellule(ailleurs, "SELECT count(*) FROM partage.utilisateurs WHERE email = %s", (cab["email"],))[0][0] == 0
        assert alpha["cabinet"] != bravo["cabinet"]
        etape("chaque inscription sur la cellule que nomment les poids, ses lignes là seulement, son adresse à l'annuaire")

        # The same address signed up again, on the other cell: refused, nothing written.
        g.annuaire("UPDATE cellules SET poids = CASE WHEN nom = 'cellule2' THEN 1 ELSE 0 END")
        nav = G.Navigateur(g.web)
        _, loc, _ = nav.get("/inscription")
        statut, _, corps = nav.post("/inscription", {"nom_cabinet": "Doublon", "nom": "D", "prenom": "D",
                                                     "email": alpha["email"], "password": G.MDP,
                                                     "password_confirm": G.MDP}, loc[len(g.web):])
        assert statut == 200 and "déjà utilisée" in corps and 'value="Doublon"' in corps, (statut, corps[-1500:])
        assert g.annuaire("SELECT count(*) FROM cabinets_cellules")[0][0] == 2
        assert g.cellule(2, "SELECT count(*) FROM partage.cabinets")[0][0] == 1
        # No open cell of positive weight: no sign-up anywhere.
        g.annuaire("UPDATE cellules SET poids = CASE WHEN nom = 'cellule2' THEN 1 ELSE 0 END, "
                   "etat = CASE WHEN nom = 'cellule2' THEN 'pleine' ELSE 'ouverte' END")
        statut, _, corps = G.Navigateur(g.web).get("/inscription")
        assert statut == 503 and "Aucun nouvel espace de travail" in corps, statut
        g.annuaire("UPDATE cellules SET etat = 'ouverte'")
        etape("une adresse d'une cellule refusée à l'inscription sur l'autre, rien d'écrit ; sans cellule ouverte, "
              "pas d'inscription")

        na, nb = connecter(g, alpha, "cellule1"), connecter(g, bravo, "cellule2")
        for nav, cab, autre, n in ((na, alpha, bravo, 1), (nb, bravo, alpha, 2)):
            statut, r = ecrire(nav, cab, cab["nom"] + " travaille")
            assert statut == 200 and r.get("success"), (statut, r)
            statut, _, page = nav.get("/societes/%d/saisie" % cab["sid"])
            assert statut == 200 and cab["nom"] + " SARL" in page and autre["nom"] not in page
            assert ecritures(g, n, cab["nom"] + " travaille") == 1 and ecritures(g, 3 - n, cab["nom"] + "%") == 0
        etape("le formulaire de connexion posté à l'entrée porté tel quel à la cellule du cabinet (307), qui vérifie le "
              "mot de passe ; chacun travaille dans sa cellule")

        ecritures_groupees_une_fois(g, na, alpha, 1)
        etape("les saisies d'une société arrivées ensemble dans une cellule : une transaction pour le groupe, son "
              "écrivain tué laisse chaque clé avec son écriture ou sans, et chaque clé envoyée à nouveau est "
              "enregistrée une fois")
        reponses_perdues_apres_commit(g, na, alpha, 1)
        etape("les réponses d'un groupe perdues après son COMMIT : chaque clé envoyée à nouveau rend le numéro de son "
              "écriture, rien n'est enregistré deux fois")
        mois_verrouille_dans_le_groupe(g, na, alpha, 1)
        etape("un mois verrouillé pendant que ses saisies attendent leur groupe : chacune refusée seule en nommant le "
              "mois, les autres enregistrées")

        # Forged cookies: Alpha's browser asks cell 2, with a cookie of its own making or with
        # Bravo's real one; cell 2 knows no such session and serves nothing of Bravo's.
        vrai = cookie(na)
        for quoi, valeur in (("signature inventée", "cellule2.0000"), ("cookie de Bravo", cookie(nb))):
            forge = copie(na)
            poser_cookie(forge, valeur)
            statut, loc, page = forge.get("/societes/%d/saisie" % bravo["sid"])
            assert statut in (302, 303) and bravo["nom"] not in page, (quoi, statut, loc)
            statut, r = ecrire(copie(forge), bravo, "forgé " + quoi)
            assert not r.get("success"), (quoi, statut, r)
            assert ecritures(g, 1, "forgé%") == 0 and ecritures(g, 2, "forgé%") == 0
        # A login of Alpha's asked of cell 2 (a new browser holding cell 2's cookie) is carried to
        # cell 1, the form posted once.
        forge = G.Navigateur(g.web)
        forge.jar.set_cookie(copy.copy(next(c for c in nb.jar if c.name == "sorvane_cellule")))
        (_, loc, _), (statut, suite, _) = poster_connexion(g, forge, alpha["email"], G.MDP)
        assert loc.endswith("?cellule=cellule1") and statut == 302 and suite.endswith("/dashboard"), (loc, statut)
        assert cookie(forge) == vrai
        etape("un cookie de cellule forgé ne sert aucune ligne de l'autre cellule ni n'y écrit")

        # Alpha's own browser sent to cell 2 (a stale routing cookie): it reads the login page there
        # and fails a login there, and stays logged in on cell 1, its session cookie untouched.
        poser_cookie(na, cookie(nb))
        assert na.get("/login_local")[0] == 200
        _, (statut, _, page) = poster_connexion(g, na, bravo["email"], "pas le bon")
        assert statut == 200 and "Email ou mot de passe incorrect" in page, statut
        poser_cookie(na, vrai)
        statut, loc, _ = na.get("/societes/%d/saisie" % alpha["sid"])
        assert statut == 200, (statut, loc, [(c.name, c.value[:20]) for c in na.jar])
        assert sorted(c.name for c in na.jar if c.name.startswith("session")) in (
            ["session_cellule1"], ["session_cellule1", "session_cellule2"]), [c.name for c in na.jar]
        etape("une requête envoyée à la mauvaise cellule ne déconnecte pas : un cookie de session par cellule")

        # The login tells nobody who has an account: an unknown address, a wrong password for an
        # address of cell 2, one of cell 1, each from a new browser, are answered alike by the front
        # (a 307 to the address's cell, its routing cookie) and by that cell (the same page).
        def normaliser(page, email):
            # The form's token and key are fresh on every page, whoever asks.
            page = re.sub(r'(name="(?:csrf_token|cle_idempotence)" value|data-csrf|name="csrf-token" content)="[^"]*"',
                          r'\1=""', page)
            return page.replace(email, "ADRESSE")
        vues = {}
        for quoi, email in (("adresse inconnue", "personne@cellules.test"), ("mauvais mot de passe, cellule 2",
                            bravo["email"]), ("mauvais mot de passe, cellule 1", alpha["email"])):
            nav = G.Navigateur(g.web)
            (s1, loc, c1), (s2, _, c2) = poster_connexion(g, nav, email, "pas le bon mot de passe")
            cellule_loc = loc.rsplit("=", 1)[1]
            assert cookie(nav).startswith(cellule_loc + "."), (quoi, loc, cookie(nav))
            # The 307 names the address's cell (an unknown address has one too, drawn from it).
            vues[quoi] = (s1, c1.replace(cellule_loc, "CELLULE"), s2, normaliser(c2, email), sorted(c.name for c in nav.jar if c.name != "sorvane_cellule"))
        premiere = next(iter(vues.values()))
        for quoi, v in vues.items():
            assert v == premiere, (quoi, v[:3], premiere[:3], v[4], premiere[4],
                                   list(difflib.unified_diff(premiere[3].splitlines(), v[3].splitlines(), lineterm="")))
        assert premiere[0] == 307 and premiere[2] == 200 and "Email ou mot de passe incorrect" in premiere[3]
        # The login form's token is bound to its browser's cookie: refused (the French 400 page)
        # without it, altered, or with another browser's cookie, and nothing is checked.
        def jeton_et_cookie():
            nav = G.Navigateur(g.web)
            nav.get("/login_local")
            return nav, nav.csrf, next(c for c in nav.jar if c.name == "sorvane_formulaire")
        _, _, autre_cookie = jeton_et_cookie()

        def sans_cookie(nav, jeton):
            for c in [c for c in nav.jar if c.name == "sorvane_formulaire"]:
                nav.jar.clear(c.domain, c.path, c.name)
            return jeton

        def cookie_d_un_autre(nav, jeton):
            nav.jar.set_cookie(copy.copy(autre_cookie))
            return jeton
        for quoi, changer in (("sans jeton", lambda nav, j: ""), ("jeton altéré", lambda nav, j: j[:-2] + "AA"),
                              ("cookie d'un autre navigateur", cookie_d_un_autre), ("sans cookie", sans_cookie)):
            nav, jeton, _ = jeton_et_cookie()
            jeton = changer(nav, jeton)
            statut, _, page = nav.appel("/login_local", urllib.parse.urlencode(
                {"email": bravo["email"], "password": G.MDP, "csrf_token": jeton}).encode())
            assert statut == 400 and "La page a expiré" in page, (quoi, statut, page[-500:])
        etape("le jeton du formulaire de connexion lié au cookie de son navigateur : refusé sans lui, altéré, ou avec "
              "le cookie d'un autre")
        etape("même réponse pour une adresse inconnue et un mauvais mot de passe d'une autre cellule : %d puis %d, "
              "pages identiques (%d octets), cookies %s" % (premiere[0], premiere[2], len(premiere[3]), premiere[4]))

        # A colleague's account on cell 2: its address held there while it lives, given back to
        # the directory once the account is deleted, so that another cell may sign it up.
        collegue = "charlie@cellules.test"
        statut, _, page = nb.post("/ajouter-utilisateur", {"nom": "Charlie", "prenom": "C", "email": collegue,
                                                           "password": G.MDP, "role": "collaborateur"}, "/utilisateurs")
        assert statut == 200 and "Utilisateur C Charlie ajouté" in page, (statut, re.findall(r"alert[^>]*>[^<]*", page))
        assert g.annuaire("SELECT cellule FROM adresses_cellules WHERE email = %s", (collegue,)) == [("cellule2",)]
        uid = g.cellule(2, "SELECT id FROM partage.utilisateurs WHERE email = %s", (collegue,))[0][0]
        for action in ("desactiver", "supprimer"):
            statut, _, _ = nb.post("/%s-utilisateur/%d" % (action, uid), {}, "/utilisateurs")
            assert statut in (302, 303), (action, statut)
        assert g.cellule(2, "SELECT count(*) FROM partage.utilisateurs WHERE email = %s", (collegue,))[0][0] == 0
        assert g.annuaire("SELECT count(*) FROM adresses_cellules WHERE email = %s", (collegue,))[0][0] == 0
        etape("l'adresse d'un compte supprimé rendue à l'annuaire")

        # The directory moves Alpha to cell 2 while its rows are still on cell 1 (a move under
        # way): cell 1 no longer serves it and sends it on; a cabinet the directory forgets is
        # refused and its session closed.
        g.annuaire("UPDATE cabinets_cellules SET cellule = 'cellule2' WHERE cabinet_id = %s", (alpha["cabinet"],))
        time.sleep(0.5)
        chemin = "/societes/%d/saisie" % alpha["sid"]
        statut, loc, page = na.get(chemin)
        assert statut == 303 and loc == g.web + chemin and "Alpha SARL" not in page, (statut, loc)
        assert cookie(na).startswith("cellule2."), cookie(na)
        poser_cookie(na, vrai)
        statut, r = ecrire(na, alpha, "mauvaise cellule")
        assert statut == 421 and r.get("error") == "autre_cellule", (statut, r)
        assert ecritures(g, 1, "mauvaise cellule") == 0
        g.annuaire("DELETE FROM cabinets_cellules WHERE cabinet_id = %s", (alpha["cabinet"],))
        time.sleep(0.5)
        poser_cookie(na, vrai)
        statut, loc, page = na.get(chemin)
        assert statut == 303 and loc.endswith("/login_local") and "Alpha SARL" not in page, (statut, loc)
        g.annuaire("INSERT INTO cabinets_cellules (cabinet_id, cellule) VALUES (%s, 'cellule1')", (alpha["cabinet"],))
        time.sleep(0.5)
        statut, loc, _ = na.get(chemin)  # the session was closed: a new login is asked
        assert statut == 302 and not loc.endswith(chemin), (statut, loc)
        na = connecter(g, alpha, "cellule1")
        etape("une requête arrivée sur une cellule qui ne tient plus son cabinet est renvoyée, jamais servie ; un "
              "cabinet absent de l'annuaire refusé")

        # Cell 1's PostgreSQL frozen, then stopped: its health address fails within its bound, HAProxy
        # takes its process out within its check interval, and new browsers log in to cabinets of
        # cell 2 (all pass) while those of cell 1 get the French 503 page.
        sante1 = g.adresses["CELLULE1_SERVICES"].split()[0] + "/sante"
        statut, corps, _ = lire(sante1)
        assert statut == 200 and json.loads(corps)["base"] == "ok", (statut, corps)
        for panne in ("gelée", "arrêtée"):
            debut = time.monotonic()
            if panne == "gelée":
                geles = geler(g.adresses["CELLULE1_PG_DONNEES"])
                en_vol = requetes_en_vol(na, alpha)
            else:
                g.arreter_base(g.adresses["CELLULE1_PG_DONNEES"])
            statut, corps, duree = lire(sante1)
            assert statut == 503 and duree < 2.5, (panne, statut, corps, duree)
            assert panne != "gelée" or json.loads(corps)["base"] == "sans réponse en 800 ms", corps
            # Cell 1's own process still shows the login page and carries a login on: neither needs
            # its database.
            direct = G.Navigateur(g.adresses["CELLULE1_SERVICES"].split()[0])
            assert direct.get("/login_local")[0] == 200
            statut_l, loc, _ = direct.post("/login_local", {"email": bravo["email"], "password": G.MDP})
            assert statut_l == 307 and loc == g.web + "/login_local?cellule=cellule2", (panne, statut_l, loc)
            sortie = attendre_etat(g, "cellule1", "DOWN", 20) - debut
            assert sortie < 5, (panne, sortie)
            if panne == "gelée":
                verifier_en_vol(en_vol, sortie)
            etape("base de la cellule 1 %s : /sante répond %d en %.2f s, HAProxy sort la cellule 1 en %.1f s "
                  "(contrôle toutes les 1 s, sortie après 2 échecs) ; son processus montre encore la page de connexion "
                  "et porte une connexion à la cellule 2" % (panne, statut, duree, sortie))
            for i in range(3):
                nouveau = G.Navigateur(g.web)
                (_, loc, _), (statut, suite, _) = poster_connexion(g, nouveau, bravo["email"], G.MDP)
                assert statut == 302 and suite.endswith("/dashboard"), (panne, i, statut, suite)
                assert nouveau.get("/societes/%d/entrer" % bravo["sid"])[0] == 302
                nouveau.get("/societes/%d/saisie" % bravo["sid"])
                statut, r = ecrire(nouveau, bravo, "Bravo nouveau navigateur %s %d" % (panne, i))
                assert statut == 200 and r.get("success"), (panne, statut, r)
                nouveau = G.Navigateur(g.web)
                _, (statut, _, page) = poster_connexion(g, nouveau, alpha["email"], G.MDP)
                assert statut == 503 and "Service momentanément indisponible" in page, (panne, statut, page[-500:])
            etape("base de la cellule 1 %s : 3 nouveaux navigateurs connectés à Bravo (cellule 2) y écrivent, 3 pour "
                  "Alpha (cellule 1) reçoivent la page 503 en français" % panne)
            if panne == "gelée":
                degeler(geles)
                geles = []
                attendre_etat(g, "cellule1", "UP", 30)
                assert na.get("/societes/%d/saisie" % alpha["sid"])[0] == 200
        assert ecritures(g, 2, "Bravo nouveau navigateur%") == 6
        for i in range(5):
            statut, r = ecrire(nb, bravo, "Bravo sans la cellule 1 %d" % i)
            assert statut == 200 and r.get("success"), (statut, r)
        assert nb.get("/societes/%d/saisie" % bravo["sid"])[0] == 200
        statut, _, page = na.get("/societes/%d/saisie" % alpha["sid"])
        assert statut == 503 and "Service momentanément indisponible" in page, (statut, page[-800:])
        etape("la base de la cellule 1 arrêtée : Bravo travaille sans erreur, Alpha reçoit la page 503 en français")

        # Sign-ups while cell 1's database is stopped, both cells open and of the same weight: each
        # drawn to cell 2, whose processes still say they reach theirs, and made there.
        g.annuaire("UPDATE cellules SET poids = 1, etat = 'ouverte'")
        # Once cell 1's processes have not said for 3.5 s that they reach its database (they say
        # it every second while their health check passes), as HAProxy takes them out.
        fin = time.monotonic() + 15
        while g.annuaire("SELECT en_vie_le > now() - interval '3.5 seconds' FROM cellules WHERE nom = 'cellule1'")[0][0]:
            assert time.monotonic() < fin, "la cellule 1 passe toujours pour vivante"
            time.sleep(0.2)
        assert g.annuaire("SELECT en_vie_le > now() - interval '3.5 seconds' FROM cellules WHERE nom = 'cellule2'") == \
            [(True,)]
        for i in range(8):
            nav = G.Navigateur(g.web)
            statut, loc, _ = nav.get("/inscription")
            assert statut == 303 and loc == g.web + "/creer-cabinet-local?cellule=cellule2", (i, statut, loc)
            if i == 0:
                G.preparer_cabinet(g, "Cabinet sans la cellule 1", "nouveau@cellules.test", nav=nav,
                                   page_inscription=loc[len(g.web):])
        assert g.annuaire("SELECT cellule FROM adresses_cellules WHERE email = 'nouveau@cellules.test'") == [("cellule2",)]
        etape("la base de la cellule 1 arrêtée : 8 inscriptions tirées vers la cellule 2 seule, la première créée")

        g.arreter_base(os.path.join(g.dossier, "annuaire", "data"))
        statut, r = ecrire(nb, bravo, "Bravo sans annuaire")
        assert statut == 200 and r.get("success"), (statut, r)
        nouveau = G.Navigateur(g.web)
        for c in nb.jar:
            if c.name == "sorvane_cellule":
                nouveau.jar.set_cookie(copy.copy(c))
        poser = nouveau.get("/login_local")
        statut, _, page = nouveau.post("/login_local", {"email": bravo["email"], "password": G.MDP})
        assert statut == 503 and "Service momentanément indisponible" in page, (statut, poser[0], page[-800:])
        assert ecritures(g, 2, "Bravo sans%") == 6
        etape("l'annuaire arrêté : Bravo travaille encore, une nouvelle connexion reçoit la page 503")
    except BaseException:
        # The failure first: the logs after it may be cut where the output is shown.
        traceback.print_exc(file=sys.stdout)
        print(g.journaux()[-20000:], flush=True)
        raise
    finally:
        # A check failed while cell 1's PostgreSQL was frozen: woken before it is stopped, else it
        # keeps its port and its processes after the test.
        degeler(geles)
        g.arreter()


if __name__ == "__main__":
    test()
    print("cellules : tout est passé", flush=True)
