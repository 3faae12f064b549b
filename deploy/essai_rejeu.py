#!/usr/bin/python3
"""What the shipped proxy sends again, on Debian's HAProxy with deploy/haproxy.cfg (made runnable
by deploy/copie_haproxy.sh, TLS on a self-signed certificate) in front of two small backends of
this script that count every request they receive.

- A POST that a process reads whole and then dies on (its connection closed, no byte answered)
  reaches no other process: the process may have committed it, and the client gets an error,
  never a second write. Four times, as a burst of entries would meet a crash.
- A page (GET) met the same way is not sent again either: nothing is retried once sent.
- The entry API's entries of one session all go to one process, those without a session to
  both.
- A POST whose connection is refused (the process is gone) goes to the other process, once; so do
  the entries of a session that process served.

Exits 0 when all holds, 1 otherwise (each failed check printed); 77 (skipped) when haproxy is not
installed, unless CI is set: CI fails then, naming the missing program.
  deploy/essai_rejeu.py"""
import collections
import http.client
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

RACINE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HAPROXY = "/usr/sbin/haproxy"


class Processus:
    """A backend that answers like a process of the service: 200 to everything, its health check
    included, one request per connection; counts what it received, by method and path. A path
    given to `piege` makes the first backend that receives it read it whole, then close the
    connection without answering, as a process that dies there."""

    pieges = set()
    verrou = threading.Lock()

    def __init__(self, nom):
        self.nom = nom
        self.recus = collections.Counter()
        self.ecoute = socket.socket()
        self.ecoute.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.ecoute.bind(("127.0.0.1", 0))
        self.ecoute.listen(64)
        self.port = self.ecoute.getsockname()[1]
        threading.Thread(target=self._accepter, daemon=True).start()

    def arreter(self):
        """Stops listening: a new connection to its port is refused (the shutdown also wakes the
        thread blocked in accept, which would otherwise keep the socket listening)."""
        try:
            self.ecoute.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.ecoute.close()

    def _accepter(self):
        while True:
            try:
                c, _ = self.ecoute.accept()
            except OSError:
                return
            threading.Thread(target=self._servir, args=(c,), daemon=True).start()

    def _servir(self, c):
        with c:
            try:
                tete = b""
                while b"\r\n\r\n" not in tete:
                    bloc = c.recv(65536)
                    if not bloc:
                        return
                    tete += bloc
                tete, corps = tete.split(b"\r\n\r\n", 1)
                lignes = tete.decode("latin-1").split("\r\n")
                methode, chemin = lignes[0].split(" ")[:2]
                longueur = 0
                for l in lignes[1:]:
                    nom, _, valeur = l.partition(":")
                    if nom.strip().lower() == "content-length":
                        longueur = int(valeur.strip())
                while len(corps) < longueur:
                    bloc = c.recv(65536)
                    if not bloc:
                        break
                    corps += bloc
                with Processus.verrou:
                    self.recus[(methode, chemin)] += 1
                    meurt = chemin in Processus.pieges
                    Processus.pieges.discard(chemin)
                if meurt:
                    return
                c.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n"
                          b"Connection: close\r\n\r\nok")
            except OSError:
                pass


def stats_serveurs(socket_stats):
    """What HAProxy's stats socket says of each server of the backend, by column name:
    {sorvane1: {"status": "UP", "wretr": "0", …}, …}."""
    s = socket.socket(socket.AF_UNIX)
    s.connect(socket_stats)
    s.sendall(b"show stat\n")
    texte = b""
    while True:
        b = s.recv(65536)
        if not b:
            break
        texte += b
    s.close()
    lignes = texte.decode().splitlines()
    noms = lignes[0].lstrip("# ").split(",")
    r = {}
    for l in lignes[1:]:
        c = l.split(",")
        if len(c) == len(noms) and c[0] == "sorvane" and c[1].startswith("sorvane"):
            r[c[1]] = dict(zip(noms, c))
    return r


def commande(socket_stats, texte):
    s = socket.socket(socket.AF_UNIX)
    s.connect(socket_stats)
    s.sendall(texte.encode() + b"\n")
    while s.recv(65536):
        pass
    s.close()


def port_libre():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


def principal():
    if not os.access(HAPROXY, os.X_OK):
        if os.environ.get("CI"):
            print("ÉCHEC : haproxy introuvable (%s) ; script/bootstrap installe le paquet haproxy." % HAPROXY)
            return 1
        print("haproxy introuvable (%s) : test non joué" % HAPROXY)
        return 77
    travail = tempfile.mkdtemp(prefix="sorvane-rejeu.")
    proxy = None
    echecs = []

    def verifier(condition, texte):
        print(("  ok : " if condition else "  ÉCHEC : ") + texte, flush=True)
        if not condition:
            echecs.append(texte)

    try:
        cle, certificat = os.path.join(travail, "cle.pem"), os.path.join(travail, "certificat.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                        "/CN=localhost", "-keyout", cle, "-out", certificat], check=True, capture_output=True)
        pem = os.path.join(travail, "sorvane.pem")
        with open(pem, "w") as f:
            f.write(open(certificat).read() + open(cle).read())
        un, deux = Processus("sorvane1"), Processus("sorvane2")
        port_https = port_libre()
        socket_stats = os.path.join(travail, "haproxy.sock")
        configuration = os.path.join(travail, "haproxy.cfg")
        subprocess.run([os.path.join(RACINE, "deploy", "copie_haproxy.sh"), configuration, str(port_libre()),
                        str(port_https), pem, socket_stats, str(un.port), str(deux.port)], check=True)
        journal = open(os.path.join(travail, "haproxy.log"), "w")
        proxy = subprocess.Popen([HAPROXY, "-db", "-f", configuration], stdout=journal, stderr=journal)
        etats = {}
        for _ in range(100):
            try:
                etats = {n: v["status"] for n, v in stats_serveurs(socket_stats).items()}
                if list(etats.values()).count("UP") == 2:
                    break
            except OSError:
                pass
            time.sleep(0.1)
        if list(etats.values()).count("UP") != 2:
            print("ÉCHEC : HAProxy ne voit pas les deux processus en service : %s" % etats)
            print(open(os.path.join(travail, "haproxy.log")).read()[-2000:])
            return 1

        contexte = ssl._create_unverified_context()

        def envoyer(methode, chemin, session=None):
            c = http.client.HTTPSConnection("127.0.0.1", port_https, context=contexte, timeout=30)
            try:
                corps = "montant=1250000" if methode == "POST" else None
                entetes = {"Content-Type": "application/x-www-form-urlencoded"} if corps else {}
                if session:
                    entetes["Cookie"] = "session=" + session
                c.request(methode, chemin, body=corps, headers=entetes)
                r = c.getresponse()
                r.read()
                return r.status
            finally:
                c.close()

        def recus(methode, chemin):
            return un.recus[(methode, chemin)] + deux.recus[(methode, chemin)]

        print("HAProxy (deploy/haproxy.cfg) devant deux processus :")
        for i in range(1, 5):
            chemin = "/ecriture-%d" % i
            Processus.pieges.add(chemin)
            statut = envoyer("POST", chemin)
            verifier(recus("POST", chemin) == 1 and statut == 502,
                     "POST %d reçu puis processus mort sans répondre : reçu %d fois en tout (1 attendu), "
                     "réponse %d au client (502 attendu)" % (i, recus("POST", chemin), statut))

        Processus.pieges.add("/page")
        statut = envoyer("GET", "/page")
        verifier(statut == 502 and recus("GET", "/page") == 1,
                 "GET dont le processus meurt : %d, demandé %d fois (502 et une seule demande attendus)"
                 % (statut, recus("GET", "/page")))

        # The entry API: the entries of a session all go to one process (each of them is served by
        # one process for some session); a request without a session goes round robin.
        def saisies(session, n, debut=0):
            chemins = ["/api/saisie/valider?s=%s&i=%d" % (session or "-", i) for i in range(debut, debut + n)]
            statuts = [envoyer("POST", c, session) for c in chemins]
            return statuts, [un.recus[("POST", c)] for c in chemins], [deux.recus[("POST", c)] for c in chemins]

        chez = {}
        for k in range(40):
            statuts, par_un, par_deux = saisies("s%d" % k, 3)
            if statuts != [200] * 3 or sorted((sum(par_un), sum(par_deux))) != [0, 3]:
                verifier(False, "saisies d'une session : %s, reçues %s par l'un, %s par l'autre (3 par le même "
                         "processus attendues)" % (statuts, par_un, par_deux))
                break
            chez.setdefault("un" if sum(par_un) else "deux", "s%d" % k)
            if len(chez) == 2:
                break
        verifier(len(chez) == 2, "les saisies de chaque session vont à un seul processus, l'un ou l'autre "
                 "selon la session : %s" % chez)
        statuts, par_un, par_deux = saisies(None, 4)
        verifier(statuts == [200] * 4 and [a + b for a, b in zip(par_un, par_deux)] == [1] * 4
                 and sum(par_un) > 0 and sum(par_deux) > 0,
                 "saisies sans session, réparties entre les processus : %s, reçues %s par l'un, %s par l'autre" % (statuts, par_un, par_deux))

        # The second process gone, its health checks off so that HAProxy still sends it requests:
        # each finds the connection refused and goes to the first.
        commande(socket_stats, "disable health sorvane/sorvane2")
        deux.arreter()
        for i in range(1, 5):
            chemin = "/refusee-%d" % i
            statut = envoyer("POST", chemin)
            verifier(statut == 200 and un.recus[("POST", chemin)] == 1,
                     "POST %d, processus arrêté : %d, reçu %d fois par l'autre (200, une fois attendus)"
                     % (i, statut, un.recus[("POST", chemin)]))
        # The entries of a session the stopped process served go to the other, each once.
        if "deux" in chez:
            statuts, par_un, _ = saisies(chez["deux"], 3, 10)
            verifier(statuts == [200] * 3 and par_un == [1] * 3,
                     "saisies de la session de l'arrêté : %s, reçues %s par l'autre (200, une fois attendus)"
                     % (statuts, par_un))
        # Round robin sent some of them to the stopped process first.
        deuxieme = stats_serveurs(socket_stats)["sorvane2"]
        reessais = int(deuxieme["wretr"] or 0) + int(deuxieme["wredis"] or 0)
        verifier(reessais > 0, "connexions refusées puis réessayées ailleurs : %d" % reessais)
        if echecs:
            print(open(os.path.join(travail, "haproxy.log")).read()[-3000:])
        return 1 if echecs else 0
    finally:
        if proxy:
            proxy.kill()
            proxy.wait()
        shutil.rmtree(travail, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(principal())
