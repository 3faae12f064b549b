#!/usr/bin/python3
"""The on-line service on the cluster of deploy/grappe (etcd, two PostgreSQL nodes under Patroni
with synchronous replication, HAProxy, pgbouncer in transaction mode, two service processes).

  grappe_test.py service      isolation of two cabinets under concurrent load, invoice numbers
                              issued by both processes at once, the leader's postmaster killed
                              under load (nothing acknowledged lost, no number twice), a read
                              page served by the replica while the primary is busy
  grappe_test.py controle     the control plane closed: Patroni's REST API and etcd refuse a
                              command without (or with a wrong) password, pgbouncer's admin
                              console answers on the machine's own address only; with the
                              passwords a switchover goes through; a piece killed is started
                              again by deploy/grappe/relancer
  grappe_test.py sauvegarde   deploy/grappe/restaurer to a point in time: the books equal to the
                              centime, what was posted afterwards absent, the copy alone (no
                              synchronous standby, no archiving), the live cluster untouched;
                              arreter keeps the backups
Prints each check as it passes; exits non-zero at the first failure."""
import collections
import json
import os
import re
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import http.client
import traceback
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import grappe as G  # noqa: E402
import psycopg2  # noqa: E402

BIN = "/usr/lib/postgresql/15/bin"


def etape(texte):
    print("[%6.1f s] %s" % (time.monotonic() - DEBUT, texte), flush=True)


DEBUT = time.monotonic()


def connecter(grappe, cab, base=None):
    """A new session of the cabinet's administrator (on `base`, the first process by default),
    inside its société."""
    nav = G.Navigateur(base or grappe.services[0])
    statut, loc, _ = nav.post("/login_local", {"email": cab["email"], "password": G.MDP}, "/login_local")
    assert statut == 302 and loc.endswith("/dashboard"), (statut, loc)
    assert nav.get("/societes/%d/entrer" % cab["sid"])[0] == 302
    nav.get("/societes/%d/saisie" % cab["sid"])
    return nav


def en_parallele(n, tache):
    """Runs tache(i) in n threads; their results, in order."""
    resultats = [None] * n
    erreurs = []

    def fil(i):
        try:
            resultats[i] = tache(i)
        except Exception as e:  # noqa: BLE001 — reported by the main thread
            erreurs.append(repr(e))

    fils = [threading.Thread(target=fil, args=(i,)) for i in range(n)]
    for f in fils:
        f.start()
    for f in fils:
        f.join()
    assert not erreurs, erreurs[:3]
    return resultats


def balance(grappe, sid, url=None):
    """The trial balance of the société from its entries, and the same from the daily movements
    the triggers keep: {compte_id: (débit, crédit)} in centimes, each."""
    lignes = grappe.requete(
        "SELECT compte_id, SUM(debit), SUM(credit) FROM partage.ecriture_lignes WHERE societe_id = %s"
        " GROUP BY compte_id ORDER BY compte_id", (sid,), url)
    mouvements = grappe.requete(
        "SELECT compte_id, SUM(debit), SUM(credit) FROM partage.mouvements_journaliers WHERE societe_id = %s"
        " GROUP BY compte_id HAVING SUM(debit) <> 0 OR SUM(credit) <> 0 ORDER BY compte_id", (sid,), url)
    return {l[0]: (int(l[1]), int(l[2])) for l in lignes}, {l[0]: (int(l[1]), int(l[2])) for l in mouvements}


def preparer_facturation(grappe, cab, nav):
    """The sales journal, a client account and one catalogue item: the société can issue invoices."""
    f = "/societes/%d/facturation" % cab["sid"]
    r = nav.post(f + "/parametres", {"journal_vente_id": str(cab["journaux"]["VEN"]), "delai_echeance_jours": "30"},
                 f + "/parametres")
    assert r[0] == 302, r[:2]
    r = nav.post(f + "/bibliotheque/ajouter-prestation", {"libelle": "Conseil", "prix_ttc_sans_remise": "1180",
                                                          "compte_produit_id": str(G.compte(cab, "706"))},
                 f + "/bibliotheque")
    assert r[0] == 302, r[:2]
    cab["fiche"] = grappe.requete("SELECT id FROM partage.produits_catalogue WHERE societe_id = %s", (cab["sid"],))[0][0]
    nav.get(f + "/etablir")


def proformas(grappe, cab, nav, n):
    """n pro formas of the société, made one after the other; their ids."""
    f = "/societes/%d/facturation" % cab["sid"]
    ids = []
    for _ in range(n):
        r = nav.post(f + "/etablir", {"type_facture": "proforma", "compte_client_id": str(G.compte(cab, "4111")),
                                      "date_facture": "2025-03-15", "ligne_fiche_id": str(cab["fiche"]),
                                      "ligne_quantite": "1"}, f + "/etablir")
        m = re.search(r"/facturation/(\d+)$", r[1])
        assert r[0] == 302 and m, r[:2]
        ids.append(int(m.group(1)))
    return ids


def emettre(grappe, cab, nav, facture, base):
    """Issues the pro forma on the process at `base`: the number the service announced, or None."""
    f = "/societes/%d/facturation" % cab["sid"]
    nav.get(f + "/%d" % facture, base=base)
    statut, loc, corps = nav.post(f + "/facture/%d/emettre" % facture, {}, base=base)
    if statut != 302:
        return None
    _, _, page = nav.get(loc, base=base)
    m = re.search(r"Facture (FA-\d{4}-\d{5}) émise avec succès", page)
    return m.group(1) if m else None


# ------------------------------------------------------------------ the service on the cluster

def test_service():
    g = G.Grappe(2, {"SORVANE_GRAPPE_SAUVEGARDE_INITIALE": "non"})
    try:
        etape("grappe démarrée en %.1f s : %s" % (g.duree_demarrage, " ".join(g.services)))
        with open(os.path.join(g.dossier, "pgbouncer.ini")) as f:
            mode = re.search(r"^pool_mode = (\w+)", f.read(), re.M).group(1)
        if ":%s/" % g.adresses["PORT_PGBOUNCER"] in g.adresses["SORVANE_DB_URL_APP"]:
            etape("les processus passent par pgbouncer en mode %s" % mode)
        else:
            etape("les processus parlent directement à HAProxy, sans pgbouncer")
        for s in g.services:
            with open(os.path.join(g.dossier, "services", "s%d" % (g.services.index(s) + 1), "logs", "sorvane.log")) as f:
                j = f.read()
            assert "chaque écriture attend la réplique synchrone" in j and "réplication asynchrone" not in j, j[-3000:]
        etape("chaque processus a vu la réplique synchrone au démarrage")
        alpha = G.preparer_cabinet(g, "Cabinet Alpha", "awa@alpha.bj")
        bravo = G.preparer_cabinet(g, "Cabinet Bravo", "bob@bravo.bj")
        etape("deux cabinets préparés (sociétés %d et %d)" % (alpha["sid"], bravo["sid"]))
        balayage(g, alpha, bravo)
        factures_concurrentes(g, alpha)
        bascule(g, alpha, bravo)
        lecture_sur_replique(g, alpha)
    except BaseException:
        print(g.journaux())
        raise
    finally:
        g.arreter()


def balayage(g, alpha, bravo):
    """Both cabinets at once on both processes through pgbouncer: every answer is 200 and shows
    the asker's société, never the other's, and every acknowledged entry is in the asker's books."""
    fils_par_cabinet, tours = 6, 12
    acquittees = collections.defaultdict(list)
    verrou = threading.Lock()
    pages = ["/societes/%d", "/societes/%d/ecritures", "/societes/%d/plan-comptable", "/societes/%d/saisie"]

    def tache(i):
        cab, autre = (alpha, bravo) if i % 2 == 0 else (bravo, alpha)
        nav = connecter(g, cab, g.services[i % 2])
        problemes = []
        for t in range(tours):
            base = g.services[(i + t) % 2]
            chemin = pages[t % len(pages)] % cab["sid"]
            statut, _, corps = nav.get(chemin, base=base)
            if statut != 200 or cab["nom"] + " SARL" not in corps or autre["nom"] in corps:
                problemes.append((chemin, statut, autre["nom"] in corps))
            libelle = "%s fil %d tour %d" % (cab["nom"], i, t)
            statut, _, corps = nav.post_json("/api/saisie/valider", G.ecriture(cab, libelle, 10000 + i * 100 + t), base=base)
            r = json.loads(corps) if statut == 200 else {}
            if not r.get("success"):
                problemes.append(("valider", statut, corps[:200]))
            else:
                with verrou:
                    acquittees[cab["sid"]].append((r["ecriture_id"], libelle))
        return problemes

    problemes = [p for r in en_parallele(2 * fils_par_cabinet, tache) for p in r]
    assert not problemes, problemes[:5]
    for cab, autre in ((alpha, bravo), (bravo, alpha)):
        lignes = g.requete("SELECT id, libelle FROM partage.ecritures WHERE societe_id = %s AND libelle LIKE '%%fil%%'",
                           (cab["sid"],))
        assert sorted(lignes) == sorted(acquittees[cab["sid"]]), (cab["nom"], len(lignes), len(acquittees[cab["sid"]]))
        assert not any(autre["nom"] in l[1] for l in lignes)
    n = 2 * fils_par_cabinet * tours
    etape("balayage : %d pages et %d écritures de deux cabinets sur deux processus, 0 erreur, chacun ne voit que "
          "ses données" % (n, n))


def factures_concurrentes(g, alpha):
    """20 pro formas issued at once, half on each process: 20 numbers, consecutive, none twice."""
    nav = connecter(g, alpha)
    preparer_facturation(g, alpha, nav)
    ids = proformas(g, alpha, nav, 20)
    navs = [connecter(g, alpha, g.services[i % 2]) for i in range(20)]
    numeros = en_parallele(20, lambda i: emettre(g, alpha, navs[i], ids[i], g.services[i % 2]))
    assert None not in numeros, numeros
    en_base = [r[0] for r in g.requete("SELECT numero_interne FROM partage.factures WHERE societe_id = %s AND "
                                        "type_facture = 'facture' ORDER BY numero_interne", (alpha["sid"],))]
    annee = numeros[0][3:7]
    attendus = ["FA-%s-%05d" % (annee, k) for k in range(1, 21)]
    assert sorted(numeros) == attendus and en_base == attendus, (sorted(numeros), en_base)
    etape("20 émissions simultanées sur deux processus : %s … %s, sans trou ni doublon" % (attendus[0], attendus[-1]))
    alpha["nav_factures"] = nav


def bascule(g, alpha, bravo):
    """The leader's postmaster killed under a load of entry posts (and invoice emissions): Patroni
    promotes the synchronous standby, both processes serve again without restart, every entry and
    invoice acknowledged to a client is on the new primary, and no number was issued twice."""
    ancien = g.leader()
    assert ancien, "pas de leader"
    pids_services = sorted(int(l.split()[1]) for l in open(os.path.join(g.dossier, "pids")) if l.startswith("service"))
    pf = proformas(g, alpha, alpha["nav_factures"], 12)
    arret = threading.Event()
    tuee = threading.Event()
    acquittees, apres, factures_acquittees = [], collections.Counter(), []
    echecs = collections.Counter()
    verrou = threading.Lock()

    def poster(i):
        cab = alpha if i % 2 == 0 else bravo
        base = g.services[i % 2]
        nav = connecter(g, cab, base)
        t = 0
        while not arret.is_set():
            t += 1
            libelle = "%s bascule %d-%d" % (cab["nom"], i, t)
            try:
                statut, _, corps = nav.post_json("/api/saisie/valider", G.ecriture(cab, libelle, 500 + t), base=base)
                r = json.loads(corps) if statut == 200 else {}
            except (OSError, ValueError):
                statut, r = 0, {}
            with verrou:
                if r.get("success"):
                    acquittees.append((cab["sid"], r["ecriture_id"], libelle))
                    if tuee.is_set():
                        apres[base] += 1
                else:
                    echecs[statut] += 1
            if not r.get("success"):
                time.sleep(0.2)

    def facturer(i):
        nav = connecter(g, alpha, g.services[i % 2])
        for k in range(i, len(pf), 2):
            while not arret.is_set():
                try:
                    numero = emettre(g, alpha, nav, pf[k], g.services[i % 2])
                except OSError:
                    numero = None
                if numero:
                    with verrou:
                        factures_acquittees.append(numero)
                    break
                time.sleep(0.3)
            time.sleep(0.4)

    fils = [threading.Thread(target=poster, args=(i,)) for i in range(8)]
    fils += [threading.Thread(target=facturer, args=(i,)) for i in range(2)]
    for f in fils:
        f.start()
    time.sleep(3)
    avant = len(acquittees)
    pid = g.pid_postmaster(ancien)
    os.kill(pid, 9)
    t0 = time.monotonic()
    tuee.set()
    etape("postmaster du leader %s (pid %d) tué par SIGKILL après %d écritures acquittées" % (ancien, pid, avant))
    nouveau = None
    while time.monotonic() - t0 < 90:
        nouveau = g.leader()
        if nouveau and nouveau != ancien and all(apres[s] >= 5 for s in g.services):
            break
        time.sleep(0.5)
    promotion = time.monotonic() - t0
    time.sleep(2)
    arret.set()
    for f in fils:
        f.join(120)
    assert nouveau and nouveau != ancien, "pas de promotion (%s)" % nouveau
    assert all(apres[s] >= 5 for s in g.services), ("un processus ne sert plus", dict(apres), dict(echecs))
    etape("%s promu ; les deux processus servent de nouveau après %.1f s ; %d écritures acquittées, refus pendant la "
          "bascule : %s" % (nouveau, promotion, len(acquittees), dict(echecs)))
    en_base = set(g.requete("SELECT societe_id, id, libelle FROM partage.ecritures WHERE libelle LIKE '%% bascule %%'"))
    perdues = [a for a in acquittees if a not in en_base]
    assert not perdues, ("écritures acquittées perdues", perdues[:5])
    numeros = [r[0] for r in g.requete("SELECT numero_interne FROM partage.factures WHERE societe_id = %s AND "
                                        "type_facture = 'facture'", (alpha["sid"],))]
    assert len(numeros) == len(set(numeros)), "numéro émis deux fois"
    assert set(factures_acquittees) <= set(numeros), set(factures_acquittees) - set(numeros)
    assert len(factures_acquittees) == len(set(factures_acquittees))
    pids = sorted(int(l.split()[1]) for l in open(os.path.join(g.dossier, "pids")) if l.startswith("service"))
    assert pids == pids_services and all(os.path.exists("/proc/%d" % p) for p in pids), "un processus a redémarré"
    etape("après la bascule : les %d écritures acquittées sont toutes là, %d factures acquittées pendant la bascule, "
          "%d numéros distincts, mêmes processus" % (len(acquittees), len(factures_acquittees), len(numeros)))
    # The old leader comes back as the new synchronous standby.
    t0 = time.monotonic()
    while time.monotonic() - t0 < 120:
        r = g.requete("SELECT count(*) FROM pg_stat_replication WHERE sync_state = 'sync'")
        if r and r[0][0] == 1:
            break
        time.sleep(1)
    else:
        raise AssertionError("l'ancien leader ne revient pas en réplique synchrone")
    etape("%s revenu en réplique synchrone en %.1f s" % (ancien, time.monotonic() - t0))


def lecture_sur_replique(g, alpha):
    """A read page while the primary is busy with writes: served, with the société's books, and
    its queries ran on the replica (the replica's own statement counts show them)."""
    if "SORVANE_DB_URL_LECTURE" not in open(os.path.join(g.dossier, "adresses")).read():
        raise AssertionError("pas de route de lecture")
    replique = "n1" if g.leader() == "n2" else "n2"
    url_replique = g.adresses["URL_PG_DIRECT_" + replique.upper()]
    g.requete("CREATE EXTENSION IF NOT EXISTS pg_stat_statements")
    time.sleep(1)
    nav = connecter(g, alpha)
    # Beyond the window in which a user who has just written reads from the primary.
    time.sleep(6)

    def appels():
        return sum(int(r[0]) for r in g.requete(
            "SELECT calls FROM pg_stat_statements s JOIN pg_database d ON d.oid = s.dbid WHERE d.datname = 'sorvane' "
            "AND (query ILIKE '%%mouvements%%' OR query ILIKE '%%ecritures%%') AND query NOT ILIKE '%%pg_stat%%'",
            url=url_replique))

    avant = appels()
    arret = threading.Event()

    def ecrire():
        n2 = connecter(g, alpha, g.services[1])
        while not arret.is_set():
            n2.post_json("/api/saisie/valider", G.ecriture(alpha, "charge du primaire", 100), base=g.services[1])

    fils = [threading.Thread(target=ecrire) for _ in range(4)]
    for f in fils:
        f.start()
    try:
        for _ in range(5):
            statut, _, corps = nav.get("/societes/%d/etats/editions/balance" % alpha["sid"])
            assert statut == 200 and "Cabinet Alpha SARL" in corps, statut
    finally:
        arret.set()
        for f in fils:
            f.join()
    apres = appels()
    assert apres > avant, (avant, apres)
    etape("balance servie 5 fois pendant la charge d'écriture du primaire : %d requêtes sur les écritures et les "
          "mouvements exécutées par la réplique %s" % (apres - avant, replique))


# ------------------------------------------------------------------ the control plane

def etcdctl(g, *args, utilisateur=None):
    return subprocess.run(["etcdctl", "--endpoints=" + g.adresses["ETCD"], "--dial-timeout=5s", "--command-timeout=10s"] +
                          (["--user=" + utilisateur] if utilisateur else []) + list(args),
                          env=dict(os.environ, ETCDCTL_API="3"), capture_output=True, text=True)


def ouverture_pgbouncer(port, source, utilisateur, base):
    """What pgbouncer answers to a login opened from the loopback address `source`, before any
    password: "R" (it asks for the password) or "E" and its message (refused)."""
    with socket.create_connection(("127.0.0.1", port), source_address=(source, 0), timeout=5) as s:
        corps = struct.pack("!i", 196608) + b"user\0" + utilisateur.encode() + b"\0database\0" + base.encode() + b"\0\0"
        s.sendall(struct.pack("!i", len(corps) + 4) + corps)
        r = s.recv(1000)
    return "R" if r[:1] == b"R" else "E " + r[5:].decode(errors="replace")


def attendre(quoi, delai, condition):
    t0 = time.monotonic()
    dernier = None
    while time.monotonic() - t0 < delai:
        try:
            if condition():
                return time.monotonic() - t0
        except (psycopg2.Error, OSError) as e:  # not up yet
            dernier = e
        time.sleep(0.5)
    raise AssertionError("%s : pas dans les %d s (%r)" % (quoi, delai, dernier))


def test_controle():
    g = G.Grappe(0, {"SORVANE_GRAPPE_SAUVEGARDE_INITIALE": "non"})
    try:
        etape("grappe (sans service) démarrée en %.1f s" % g.duree_demarrage)
        leader = g.leader()
        autre = "n2" if leader == "n1" else "n1"
        pid = g.pid_postmaster(leader)
        api = ("patroni", g.secret("patroni_api"))
        # Every command that changes the cluster, without a password and with a wrong one.
        commandes = [("POST", "/switchover", {"leader": leader, "candidate": autre}),
                     ("POST", "/failover", {"candidate": autre}),
                     ("POST", "/restart", {}), ("POST", "/reinitialize", {}), ("POST", "/reload", None),
                     ("PATCH", "/config", {"ttl": 5}), ("PUT", "/config", {}), ("DELETE", "/switchover", None),
                     ("DELETE", "/restart", None)]
        for methode, chemin, corps in commandes:
            for noeud in ("n1", "n2"):
                for auth in (None, ("patroni", "mauvais"), ("admin", api[1])):
                    statut, reponse = g.patroni(noeud, chemin, methode, corps, auth)
                    assert statut == 401, (methode, chemin, noeud, auth and auth[0], statut, reponse)
        # Plain HTTP gets no answer from the API, which speaks TLS only.
        claire = g.adresses["PATRONI_N1"].replace("https://", "http://")
        try:
            urllib.request.urlopen(claire + "/primary", timeout=3)
            raise AssertionError("l'API REST répond en clair")
        except (urllib.error.URLError, OSError, http.client.HTTPException):
            pass
        time.sleep(3)
        assert g.leader() == leader and g.pid_postmaster(leader) == pid
        assert g.patroni(leader, "/config")[1]["ttl"] == 20
        etape("API REST de Patroni : %d commandes × 2 nœuds refusées (401) sans mot de passe ou avec un faux ; "
              "rien en clair ; même leader, même postmaster" % len(commandes))

        # etcd: nothing read or written without its user and password; Patroni's account only
        # under /service/.
        for args in (["get", "--prefix", "/"], ["put", "/service/sorvane/leader", "intrus"], ["user", "list"]):
            r = etcdctl(g, *args)
            assert r.returncode != 0 and "user name is empty" in r.stderr, (args, r.stdout, r.stderr)
        r = etcdctl(g, "get", "--prefix", "/", utilisateur="patroni:mauvais")
        assert r.returncode != 0 and "authentication failed" in r.stderr, r.stderr
        requete = urllib.request.Request(g.adresses["ETCD"] + "/v3/kv/range", data=json.dumps({"key": "Lw==", "range_end": "MA=="}).encode())
        try:
            with urllib.request.urlopen(requete, timeout=5) as rep:
                corps = json.loads(rep.read())
        except urllib.error.HTTPError as e:
            corps = json.loads(e.read())
        assert "kvs" not in corps and "user name is empty" in corps.get("error", ""), corps
        patroni_etcd = "patroni:" + g.secret("etcd_patroni")
        r = etcdctl(g, "get", "--prefix", "--keys-only", "/service/sorvane/", utilisateur=patroni_etcd)
        assert r.returncode == 0 and "/service/sorvane/leader" in r.stdout, r.stdout + r.stderr
        r = etcdctl(g, "put", "/ailleurs", "x", utilisateur=patroni_etcd)
        assert r.returncode != 0 and "permission denied" in r.stderr, r.stderr
        etape("etcd : lecture, écriture et administration refusées sans mot de passe (client et API HTTP) ; le compte "
              "de Patroni ne touche qu'à /service/")

        # pgbouncer's admin console: from the machine's own address only, with its password; the
        # requests' account still logs in from the other loopback addresses (the application
        # servers' network of a layout on several machines).
        port = int(g.adresses["PORT_PGBOUNCER"])
        cas = [("127.0.0.1", "pgbouncer_admin", "pgbouncer", "R"), ("127.0.0.2", "pgbouncer_admin", "pgbouncer", "E"),
               ("127.0.0.2", "sorvane_requetes", "pgbouncer", "E"), ("127.0.0.1", "sorvane_requetes", "pgbouncer", "E"),
               ("127.0.0.2", "sorvane_requetes", "sorvane", "R"), ("127.0.0.2", "postgres", "sorvane", "E")]
        for source, utilisateur, base, attendu in cas:
            r = ouverture_pgbouncer(port, source, utilisateur, base)
            assert r[0] == attendu, (source, utilisateur, base, r)
        url_admin = g.adresses["PGBOUNCER_ADMIN"]
        bases = g.requete("SHOW DATABASES", url=url_admin)
        assert any(b[0] == "sorvane" for b in bases), bases
        try:
            g.requete("SHOW POOLS", url=url_admin.replace(g.secret("pgbouncer_admin"), "mauvais"))
            raise AssertionError("console d'administration ouverte avec un faux mot de passe")
        except psycopg2.OperationalError:
            pass
        etape("pgbouncer : console d'administration refusée depuis 127.0.0.2 et sans le bon mot de passe, servie "
              "depuis 127.0.0.1")

        # The secrets and the command lines that hold them: the owner's only.
        for sous in ("secrets", "commandes"):
            for nom in os.listdir(os.path.join(g.dossier, sous)):
                mode = stat.S_IMODE(os.stat(os.path.join(g.dossier, sous, nom)).st_mode)
                assert mode & 0o077 == 0, (sous, nom, oct(mode))
        for nom in ("adresses", "userlist.txt", "n1/patroni.yml", "n2/patroni.yml", "tls/api.key", "tls/ca.key"):
            mode = stat.S_IMODE(os.stat(os.path.join(g.dossier, nom)).st_mode)
            assert mode & 0o077 == 0, (nom, oct(mode))

        # With the password, patronictl (the nodes' configuration) switches the leader over, and the
        # write route follows it through the health checks over TLS.
        r = subprocess.run(["patronictl", "-c", os.path.join(g.dossier, leader, "patroni.yml"), "switchover",
                            "--leader", leader, "--candidate", autre, "--force"], capture_output=True, text=True)
        assert r.returncode == 0, r.stdout + r.stderr
        attendre("bascule commandée", 60, lambda: g.leader() == autre)
        attendre("route d'écriture vers " + autre, 60,
                 lambda: g.requete("SELECT NOT pg_is_in_recovery(), inet_server_port()")[0] ==
                 (True, int(g.adresses["URL_PG_DIRECT_" + autre.upper()].rsplit(":", 1)[1].split("/")[0])))
        etape("avec le mot de passe, patronictl bascule %s → %s ; la route d'écriture suit" % (leader, autre))

        # A piece killed is started again with its recorded command line and environment.
        def pid_de(nom):
            return next(int(l.split()[1]) for l in open(os.path.join(g.dossier, "pids")) if l.split()[0] == nom)

        relancer = [G.RACINE + "/deploy/grappe/relancer", g.dossier]
        r = subprocess.run(relancer + ["pgbouncer"], capture_output=True, text=True)
        assert r.returncode != 0 and "tourne encore" in r.stderr, r.stderr
        r = subprocess.run(relancer + ["inconnu"], capture_output=True, text=True)
        assert r.returncode != 0 and "pas une pièce" in r.stderr, r.stderr
        for piece in ("etcd", "pgbouncer", "patroni" + autre[1]):
            ancien = pid_de(piece)
            os.kill(ancien, 9)
            attendre(piece + " mort", 10, lambda: not os.path.exists("/proc/%d/cmdline" % ancien)
                     or open("/proc/%d/stat" % ancien).read().rsplit(")", 1)[1].split()[0] == "Z")
            r = subprocess.run(relancer + [piece], capture_output=True, text=True)
            assert r.returncode == 0, r.stdout + r.stderr
            assert pid_de(piece) != ancien
            if piece == "etcd":
                attendre("etcd relancé", 30, lambda: etcdctl(g, "get", "--prefix", "--keys-only", "/service/sorvane/",
                                                               utilisateur=patroni_etcd).returncode == 0)
        attendre("pgbouncer relancé", 30, lambda: any(p[0] == "sorvane" for p in g.requete("SHOW DATABASES", url=url_admin)))
        assert "user name is empty" in etcdctl(g, "get", "--prefix", "/").stderr
        attendre("Patroni relancé", 60, lambda: g.leader() is not None and g.patroni(autre, "/patroni")[0] == 200)
        attendre("réplique synchrone", 120, lambda: g.requete(
            "SELECT count(*) FROM pg_stat_replication WHERE sync_state = 'sync'")[0][0] == 1)
        etape("pgbouncer, etcd et le Patroni du leader tués par SIGKILL puis relancés par deploy/grappe/relancer : "
              "la grappe sert de nouveau (leader %s), etcd toujours fermé" % g.leader())
    except BaseException:
        # The failure first: the logs after it may be cut where the output is shown.
        traceback.print_exc(file=sys.stdout)
        print(g.journaux()[-20000:])
        raise
    finally:
        g.arreter()


# ------------------------------------------------------------------ point-in-time restore

def test_sauvegarde():
    g = G.Grappe(1)
    restaure = None
    en_tant_que = ["runuser", "-u", "postgres", "--"] if os.getuid() == 0 else []
    conf = g.adresses["PGBACKREST_CONF"]

    def restaurer(cible, destination):
        return subprocess.run([G.RACINE + "/deploy/grappe/restaurer", cible, destination], capture_output=True, text=True,
                              env=dict(os.environ, SORVANE_GRAPPE=g.dossier))

    try:
        etape("grappe démarrée avec sa sauvegarde complète en %.1f s" % g.duree_demarrage)
        cab = G.preparer_cabinet(g, "Cabinet Alpha", "awa@alpha.bj")
        nav = connecter(g, cab)
        montants = [123456789, 1, 99, 100000050, 7, 250000000, 3333, 41]

        def poster(prefixe):
            for k, m in enumerate(montants):
                paire = [("601", "401"), ("521", "411"), ("571", "706"), ("622", "521")][k % 4]
                statut, _, corps = nav.post_json("/api/saisie/valider",
                                                 G.ecriture(cab, "%s %d" % (prefixe, k), m, "2025-%02d-10" % (k + 1), paire))
                assert statut == 200 and json.loads(corps)["success"], corps

        poster("avant la cible")
        subprocess.run(en_tant_que + ["pgbackrest", "--config=" + conf, "--stanza=sorvane", "--type=incr", "backup"],
                       check=True, capture_output=True)
        poster("après la sauvegarde")
        attendue, mouvements = balance(g, cab["sid"])
        assert attendue == mouvements, "mouvements et écritures en désaccord avant la restauration"
        time.sleep(1.1)
        cible = g.requete("SELECT now()::text")[0][0]
        time.sleep(1.1)
        poster("après la cible")
        g.requete("SELECT pg_switch_wal()")
        subprocess.run(en_tant_que + ["pgbackrest", "--config=" + conf, "--stanza=sorvane", "check"], check=True,
                       capture_output=True)
        etape("%d écritures avant la cible %s, %d après ; journaux archivés" % (2 * len(montants), cible, len(montants)))

        travail = tempfile.mkdtemp(prefix="sorvane-restaure.")
        os.chmod(travail, 0o711)
        restaure = os.path.join(travail, "copie")
        # Bad input: a clear refusal, and nothing restored.
        os.makedirs(os.path.join(travail, "plein"))
        open(os.path.join(travail, "plein", "x"), "w").close()
        for mauvaise, dest, attendu in (("hier", restaure, "n'est pas une date"),
                                        (cible.rsplit("+", 1)[0], restaure, "préciser le fuseau"),
                                        (cible, os.path.join(travail, "plein"), "n'est pas vide")):
            r = restaurer(mauvaise, dest)
            assert r.returncode != 0 and attendu in r.stderr, (mauvaise, r.stdout, r.stderr)
        assert not os.path.exists(restaure) and os.listdir(os.path.join(travail, "plein")) == ["x"]

        leader, pid_leader = g.leader(), g.pid_postmaster(g.leader())
        archive = os.path.join(g.dossier, "pgbackrest", "depot", "archive", "sorvane")
        avant_archive = sorted(os.path.relpath(os.path.join(r, f), archive) for r, _, fs in os.walk(archive) for f in fs)
        r = restaurer(cible, restaure)
        assert r.returncode == 0, r.stdout + r.stderr
        print(r.stdout, flush=True)
        assert "Cabinet Alpha SARL (n° %d)" % cab["sid"] in r.stdout and "équilibrée" in r.stdout, r.stdout
        url = re.search(r"URL_RESTAUREE='([^']+)'", open(os.path.join(restaure, "adresse")).read()).group(1)
        trouvee, mouvements = balance(g, cab["sid"], url)
        assert trouvee == attendue, (trouvee, attendue)
        assert mouvements == attendue
        libelles = [r[0] for r in g.requete("SELECT libelle FROM partage.ecritures WHERE societe_id = %s", (cab["sid"],), url)]
        assert not [l for l in libelles if l.startswith("après la cible")], libelles
        assert sorted(libelles) == sorted("%s %d" % (p, k) for p in ("avant la cible", "après la sauvegarde")
                                          for k in range(len(montants)))
        total = sum(d for d, _ in attendue.values())
        etape("restaurer : balance identique au centime (%d comptes, %s centimes au débit), écritures d'après la "
              "cible absentes" % (len(attendue), total))
        # The copy runs alone: no standby to wait for, nothing archived, no slot, a port of its own;
        # a write commits at once.
        reglages = dict(g.requete("SELECT name, setting FROM pg_settings WHERE name IN ('synchronous_standby_names', "
                                  "'archive_mode', 'port', 'restore_command', 'primary_conninfo')", url=url))
        assert reglages["synchronous_standby_names"] == "" and reglages["archive_mode"] == "off", reglages
        assert reglages["restore_command"] == "" and reglages["primary_conninfo"] == "", reglages
        assert int(reglages["port"]) not in (int(g.adresses["URL_PG_DIRECT_N1"].rsplit(":", 1)[1].split("/")[0]),
                                             int(g.adresses["URL_PG_DIRECT_N2"].rsplit(":", 1)[1].split("/")[0]))
        assert g.requete("SELECT count(*) FROM pg_replication_slots", url=url)[0][0] == 0
        g.requete("SET statement_timeout = '10s'; CREATE TABLE essai_ecriture (x int); DROP TABLE essai_ecriture", url=url)
        # The live cluster: same leader and postmaster, its synchronous standby, every entry, writes
        # going through, and its archive holds no file of the copy's timeline.
        assert g.leader() == leader and g.pid_postmaster(leader) == pid_leader
        assert g.requete("SELECT count(*) FROM pg_stat_replication WHERE sync_state = 'sync'")[0][0] == 1
        assert balance(g, cab["sid"])[0] != attendue
        poster("pendant la copie")
        g.requete("SELECT pg_switch_wal()")
        subprocess.run(en_tant_que + ["pgbackrest", "--config=" + conf, "--stanza=sorvane", "check"], check=True,
                       capture_output=True)
        apres_archive = sorted(os.path.relpath(os.path.join(r, f), archive) for r, _, fs in os.walk(archive) for f in fs)
        nouveaux = set(apres_archive) - set(avant_archive)
        assert nouveaux and not [f for f in apres_archive if os.path.basename(f).startswith("00000002")], sorted(nouveaux)
        etape("la copie tourne seule (port %s, ni réplique synchrone ni archivage, écriture immédiate) ; la grappe "
              "intacte : même leader, réplique synchrone, écritures et archive sans la ligne de temps de la copie"
              % reglages["port"])
    except BaseException:
        # The failure first: the logs after it may be cut where the output is shown.
        traceback.print_exc(file=sys.stdout)
        print(g.journaux()[-20000:])
        if restaure and os.path.exists(restaure + "/serveur.log"):
            print(open(restaure + "/serveur.log").read()[-5000:])
        raise
    finally:
        if restaure:
            subprocess.run(en_tant_que + [BIN + "/pg_ctl", "-D", restaure + "/donnees", "-m", "immediate", "stop"],
                           capture_output=True)
            subprocess.run(["rm", "-rf", os.path.dirname(restaure)])
        dossier = g.dossier
        subprocess.run([G.RACINE + "/deploy/grappe/arreter", dossier], capture_output=True)
        # arreter keeps the backups, and their passwords; nothing else.
        garde = sorted(os.listdir(dossier)) if os.path.isdir(dossier) else []
        info = subprocess.run(en_tant_que + ["pgbackrest", "--config=" + conf, "--stanza=sorvane", "info"],
                              capture_output=True, text=True).stdout
        # A new cluster is not made over them.
        refus = subprocess.run([G.RACINE + "/deploy/grappe/demarrer", dossier], capture_output=True, text=True,
                               env=dict(os.environ, SORVANE_GRAPPE_PORT="libres", SORVANE_GRAPPE_SERVICES="0"))
        g.arreter()
    assert garde == ["pgbackrest", "secrets"], garde
    assert refus.returncode != 0 and "garde les sauvegardes" in refus.stderr, refus.stderr
    assert "full backup" in info and "incr backup" in info, info
    etape("arreter garde les sauvegardes (%s) et leurs mots de passe, rien d'autre" % os.path.join(dossier, "pgbackrest"))


if __name__ == "__main__":
    G.outils_presents()
    {"service": test_service, "controle": test_controle, "sauvegarde": test_sauvegarde}[sys.argv[1]]()
    etape("réussi")
