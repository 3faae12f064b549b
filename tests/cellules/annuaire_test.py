#!/usr/bin/python3
"""Two cells of two service processes each behind HAProxy (deploy/cellules):
  - a session stays on one process of its cell: every request of a logged-in browser is served by
    the same process, and those of other browsers of the same cabinet too, the requests without a
    session (a login's) are spread over both; that process stopped, the same session is served by
    the other one, pages and saves, no new login;
the directory out of reach: its PostgreSQL frozen (SIGSTOP on all its processes, as a hung host):
  - cell 2's logged-in users keep saving entries through the front, each request answered in
    under a second, every acknowledged entry saved once;
  - a new process of cell 2 starts while the directory is frozen (on its own database) and serves
    a session it never saw (sessions live in the cell's database), reads and writes;
  - a new login meanwhile gets the French 503 page within the directory's short bounds;
  - the directory thawed, the new process joins it: a new login on it succeeds.
Prints each check as it passes; exits non-zero at the first failure."""
import copy
import os
import signal
import socket
import subprocess
import sys
import threading
import time
import traceback

import cellules_test as T
from cellules_test import G, etape
import deplacement_test as D

GEL_S = float(os.environ.get("SORVANE_TEST_GEL_ANNUAIRE_S", "15"))
ATTENTE_MAX_S = 1.0


def processus_de(donnees):
    """The postmaster of a data folder and its children."""
    with open(os.path.join(donnees, "postmaster.pid")) as f:
        maitre = int(f.readline())
    enfants = []
    for p in os.listdir("/proc"):
        if p.isdigit():
            try:
                with open("/proc/%s/stat" % p) as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == maitre:
                        enfants.append(int(p))
            except OSError:
                pass
    return [maitre] + enfants


def geler(pids, sig):
    for p in pids:
        try:
            os.kill(p, sig)
        except ProcessLookupError:
            pass


def nouveau_processus(g, n):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    p = subprocess.Popen([D.binaire(), "--port", str(port)], env=D.reglages(g, n), stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, text=True)
    url = "http://127.0.0.1:%d" % port
    fin = time.monotonic() + 60
    while time.monotonic() < fin:
        if subprocess.run(["curl", "-s", "-o", "/dev/null", url + "/chargement-fenetre"]).returncode == 0:
            return p, url
        if p.poll() is not None:
            raise AssertionError("le nouveau processus s'arrête :\n" + p.stdout.read())
        time.sleep(0.2)
    p.kill()
    raise AssertionError("le nouveau processus ne répond pas")


def requetes_par_processus(g, backend):
    """How many requests HAProxy has sent to each server of `backend`."""
    return {s["svname"]: int(s["stot"]) for s in T.serveurs_haproxy(g, backend)}


def servies(g, backend, faire):
    """The requests `faire` sends, by the server of `backend` that got them."""
    avant = requetes_par_processus(g, backend)
    faire()
    apres = requetes_par_processus(g, backend)
    return {s: apres[s] - avant.get(s, 0) for s in apres}


def session_sur_un_processus(g, cab):
    """A logged-in browser's requests all go to one process of its cell, with those of the other
    browsers of its cabinet, the others' spread; that process stopped, the other one serves the
    same session."""
    poste = D.Poste(g, cab)
    cellule = T.cookie(poste.nav)
    # Without a session cookie (the login page, each time a new browser's): round robin, which
    # with consistent hashing walks the ring of both processes' points (16 each), not turn by turn.
    entetes = {"Cookie": "sorvane_cellule=" + cellule}
    vues = servies(g, "cellule1", lambda: [G.Navigateur(g.web).appel("/login_local", None, entetes) for _ in range(32)])
    assert sum(vues.values()) == 32 and min(vues.values()) >= 8, vues
    repartition = " et ".join(str(n) for _, n in sorted(vues.items()))
    saisie = "/societes/%d/saisie" % poste.cab["sid"]

    def pages_et_saisies(n, libelle):
        for i in range(n):
            statut, _, page = poste.nav.get(saisie)
            assert statut == 200 and cab["nom"] + " SARL" in page, (statut, page[-600:])
            statut, r = poste.ecrire("%s %d" % (libelle, i))
            assert statut == 200 and r.get("success"), (statut, r)

    vues = servies(g, "cellule1", lambda: pages_et_saisies(6, "collant"))
    serveur = next(s for s, n in vues.items() if n)
    assert vues[serveur] == 12 and sum(vues.values()) == 12, vues
    # Other browsers of the cabinet (each its own session) go to the same process: by their
    # cabinet's cookie, the same for all, which names no id. Four sessions hashed each its own way
    # would all meet there one time in eight.
    autres = [D.Poste(g, cab) for _ in range(3)]
    processus = {T.cookie(p.nav, "sorvane_processus") for p in [poste] + autres}
    assert len(processus) == 1 and None not in processus, processus
    vues = servies(g, "cellule1", lambda: [p.nav.get(saisie) for p in autres])
    assert vues[serveur] == 3 and sum(vues.values()) == 3, vues
    etape("une session de la cellule 1 : ses 12 requêtes servies par le même processus (%s), comme celles de trois "
          "autres navigateurs de son cabinet ; celles sans session réparties (%s)" % (serveur, repartition))

    with open(os.path.join(g.dossier, "pids")) as f:
        pid = int(next(l.split()[1] for l in f if l.split()[0] == "cellule1-service" + serveur[1:]))
    os.kill(pid, signal.SIGTERM)
    fin = time.monotonic() + 30
    while os.path.exists("/proc/%d" % pid) and time.monotonic() < fin:
        time.sleep(0.1)
    assert not os.path.exists("/proc/%d" % pid), "le processus %s ne s'arrête pas" % serveur
    fin = time.monotonic() + 10
    etat = lambda: next(s["status"] for s in T.serveurs_haproxy(g, "cellule1") if s["svname"] == serveur)  # noqa: E731
    while not etat().startswith("DOWN"):
        assert time.monotonic() < fin, etat()
        time.sleep(0.1)
    vues = servies(g, "cellule1", lambda: pages_et_saisies(3, "collant après"))
    assert vues[serveur] == 0 and sum(vues.values()) == 6, vues
    ecrites = dict(g.cellule(1, "SELECT libelle, count(*) FROM partage.ecritures WHERE libelle LIKE 'collant %%' "
                                "GROUP BY libelle"))
    assert len(ecrites) == 9 and set(ecrites.values()) == {1}, ecrites
    etape("son processus arrêté, la même session servie par l'autre sans nouvelle connexion : pages et écritures, "
          "chacune enregistrée une fois")


def ecrivain(poste, k, arret, acquittees, lentes, echecs, durees):
    i = 0
    while not arret.is_set():
        i += 1
        libelle = "gel %d-%d" % (k, i)
        debut = time.monotonic()
        try:
            statut, r = poste.ecrire(libelle, 100 + i)
        except OSError as e:
            statut, r = 0, {"erreur": str(e)}
        duree = time.monotonic() - debut
        durees.append(duree)
        if duree > ATTENTE_MAX_S:
            lentes.append((libelle, round(duree, 2)))
        if statut == 200 and r.get("success"):
            acquittees.append(libelle)
        else:
            echecs.append((libelle, statut, r))


def test():
    T.outils_presents()
    os.environ.setdefault("SORVANE_CELLULES_SERVICES", "2")
    g = T.Cellules()
    nouveau = None
    gele = []
    try:
        etape("annuaire et deux cellules de deux processus démarrés derrière HAProxy (%s)" % g.web)
        alpha = T.inscrire(g, "Cabinet Alpha", "alpha@annuaire.test", "cellule1")
        session_sur_un_processus(g, alpha)
        bravo = T.inscrire(g, "Cabinet Bravo", "bravo@annuaire.test", "cellule2")
        postes = [D.Poste(g, bravo) for _ in range(4)]
        for k, p in enumerate(postes):
            statut, r = p.ecrire("avant le gel %d" % k)
            assert statut == 200 and r.get("success"), (statut, r)

        gele = processus_de(os.path.join(g.dossier, "annuaire", "data"))
        geler(gele, signal.SIGSTOP)
        debut_gel = time.monotonic()
        arret = threading.Event()
        acquittees, lentes, echecs, durees = [], [], [], []
        fils = [threading.Thread(target=ecrivain, args=(p, k, arret, acquittees, lentes, echecs, durees))
                for k, p in enumerate(postes)]
        for t in fils:
            t.start()

        # Meanwhile a process of cell 2 starts, and serves a session it never saw.
        nouveau, url = nouveau_processus(g, 2)
        demarre_en = time.monotonic() - debut_gel
        ailleurs = G.Navigateur(url)
        for c in postes[0].nav.jar:
            ailleurs.jar.set_cookie(copy.copy(c))
        ailleurs.csrf = postes[0].nav.csrf
        debut = time.monotonic()
        statut, _, page = ailleurs.get("/societes/%d/saisie" % postes[0].cab["sid"])
        assert statut == 200 and "Bravo SARL" in page, (statut, page[-800:])
        statut, corps_ = ailleurs.post_json("/api/saisie/valider", G.ecriture(postes[0].cab, "gel nouveau processus", 777))[::2]
        assert statut == 200 and '"success":true' in corps_.replace(" ", ""), (statut, corps_[-500:])
        assert time.monotonic() - debut < 2 * ATTENTE_MAX_S
        etape("annuaire gelé : un processus de la cellule 2 démarré en %.1f s sert une session qu'il n'a jamais vue "
              "(lecture et écriture)" % demarre_en)

        # A new login needs the directory: the French 503 page, within its short bounds.
        debut = time.monotonic()
        statut, _, page = G.Navigateur(url).post("/login_local", {"email": bravo["email"], "password": G.MDP},
                                                 "/login_local")
        duree = time.monotonic() - debut
        assert statut == 503 and "Service momentanément indisponible" in page and duree < 8, (statut, duree)
        etape("annuaire gelé : une nouvelle connexion reçoit la page 503 en %.1f s" % duree)

        reste = GEL_S - (time.monotonic() - debut_gel)
        if reste > 0:
            time.sleep(reste)
        arret.set()
        for t in fils:
            t.join(timeout=60)
        duree_gel = time.monotonic() - debut_gel
        geler(gele, signal.SIGCONT)
        gele = []
        assert not echecs, echecs[:5]
        assert not lentes, lentes[:10]
        assert len(acquittees) > 4 * duree_gel, (len(acquittees), duree_gel)
        ecrites = dict(g.cellule(2, "SELECT libelle, count(*) FROM partage.ecritures WHERE libelle LIKE 'gel %%' "
                                    "GROUP BY libelle"))
        assert all(ecrites.get(l) == 1 for l in acquittees) and len(ecrites) == len(acquittees) + 1, \
            (len(ecrites), len(acquittees))
        etape("annuaire gelé %.0f s : %d écritures de la cellule 2 acquittées, chacune une fois, aucune requête de plus "
              "de %.0f s (la plus longue : %.3f s)" % (duree_gel, len(acquittees), ATTENTE_MAX_S, max(durees)))

        # Thawed: the process started without it joins the directory; a login on it succeeds.
        fin = time.monotonic() + 30
        while True:
            # Posted straight to this process, as the front's 307 carries a login to its cell.
            statut, loc, _ = G.Navigateur(url).post("/login_local?cellule=cellule2",
                                                    {"email": bravo["email"], "password": G.MDP}, "/login_local")
            if statut == 302 or time.monotonic() > fin:
                break
            time.sleep(0.5)
        assert statut == 302 and loc.endswith("/dashboard"), (statut, loc)
        etape("annuaire dégelé : le processus démarré sans lui le rejoint, une connexion y réussit")
    except BaseException:
        if nouveau is not None and nouveau.poll() is None:
            nouveau.send_signal(signal.SIGTERM)
            print(nouveau.communicate(timeout=30)[0][-6000:], flush=True)
            nouveau = None
        # The failure first: the logs after it may be cut where the output is shown.
        traceback.print_exc(file=sys.stdout)
        print(g.journaux()[-20000:], flush=True)
        raise
    finally:
        geler(gele, signal.SIGCONT)
        if nouveau is not None and nouveau.poll() is None:
            nouveau.send_signal(signal.SIGTERM)
            nouveau.wait(timeout=60)
        g.arreter()


if __name__ == "__main__":
    test()
    print("annuaire : tout est passé", flush=True)
