"""The cluster of deploy/grappe for the tests: started by deploy/grappe/demarrer on free ports in a
throwaway folder, stopped by deploy/grappe/arreter; a local mail server for the codes that prove
a new cabinet's address; a browser without a page (cookies, form tokens) and the preparation of a
cabinet with its société through the service's own pages."""
import base64
import email
import email.policy
import functools
import html
import http.client
import itertools
import http.cookiejar
import json
import os
import re
import shutil
import ssl
import subprocess
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

import psycopg2

RACINE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
MDP = "mot-de-passe-de-la-grappe"


class ServeurCourrier:
    """tests/email/serveur_smtp.py on a free port, STARTTLS with a certificate of its own."""

    def __init__(self, dossier):
        self.dossier = dossier
        os.makedirs(dossier, exist_ok=True)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                        "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", dossier + "/smtp.key",
                        "-out", dossier + "/smtp.pem"], check=True, capture_output=True)
        self.proc = subprocess.Popen(["/usr/bin/python3", RACINE + "/tests/email/serveur_smtp.py", dossier, "starttls",
                                      "envoi@grappe.test", "grappe"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.port = int(self.proc.stdout.readline())

    def reglages(self):
        return {"SMTP_SERVER": "localhost", "SMTP_PORT": str(self.port), "SMTP_LOGIN": "envoi@grappe.test",
                "SMTP_PASSWORD": "grappe", "SSL_CERT_FILE": self.dossier + "/smtp.pem"}

    def dernier_code(self, destinataire):
        """The 6-digit code of the last message sent to `destinataire`."""
        messages = os.path.join(self.dossier, "messages")
        for _ in range(100):
            noms = sorted((f for f in os.listdir(messages) if f.endswith(".json")), key=lambda f: int(f[:-5]))
            for nom in reversed(noms):
                with open(os.path.join(messages, nom)) as f:
                    if destinataire not in json.load(f).get("rcpt_tos", []):
                        continue
                with open(os.path.join(messages, nom[:-5] + ".eml"), "rb") as f:
                    corps = email.message_from_binary_file(f, policy=email.policy.default).get_body(("plain",)).get_content()
                return re.search(r"\b(\d{6})\b", corps).group(1)
            time.sleep(0.1)
        raise AssertionError("aucun courrier pour " + destinataire)

    def arreter(self):
        self.proc.stdin.close()
        self.proc.wait(10)


OUTILS = {"etcd": "/usr/bin/etcd", "etcdctl": "/usr/bin/etcdctl", "patroni": "/usr/bin/patroni",
          "patronictl": "/usr/bin/patronictl", "pgbouncer": "/usr/sbin/pgbouncer", "haproxy": "/usr/sbin/haproxy",
          "pgbackrest": "/usr/bin/pgbackrest", "openssl": "/usr/bin/openssl",
          "PostgreSQL 15": "/usr/lib/postgresql/15/bin/postgres"}


def outils_presents():
    """Without the cluster's programs the tests are skipped (exit 77), and fail under CI naming
    the missing ones."""
    manquants = [nom for nom, chemin in OUTILS.items() if not os.access(chemin, os.X_OK)]
    if manquants:
        print("outils de la grappe absents : " + ", ".join(manquants) + " (script/bootstrap les installe)", flush=True)
        raise SystemExit(1 if os.environ.get("CI") else 77)


class Grappe:
    """deploy/grappe on free ports; `adresses` holds what demarrer wrote in DOSSIER/adresses."""

    def __init__(self, services=2, env=None):
        self.travail = tempfile.mkdtemp(prefix="sorvane-test-grappe.")
        # The database side runs as postgres when the tests run as root: it must reach its folder.
        os.chmod(self.travail, 0o711)
        self.dossier = os.path.join(self.travail, "grappe")
        self.courrier = ServeurCourrier(os.path.join(self.travail, "courrier"))
        e = dict(os.environ, SORVANE_GRAPPE_PORT="libres", SORVANE_GRAPPE_SERVICES=str(services),
                 SORVANE_BINAIRE=os.environ.get("SORVANE_BINAIRE", RACINE + "/build/sorvane"),
                 NOTIFICATIONS_URL="", VERSION_CHECK_URL="", TELEMETRIE_COMPTES_URL="", **self.courrier.reglages())
        e.update(env or {})
        debut = time.monotonic()
        r = subprocess.run([RACINE + "/deploy/grappe/demarrer", self.dossier], env=e, capture_output=True, text=True)
        if r.returncode != 0:
            journaux = self.journaux()
            self.arreter()
            raise AssertionError("la grappe ne démarre pas :\n" + r.stdout + r.stderr + journaux)
        self.duree_demarrage = time.monotonic() - debut
        self.adresses = {}
        with open(os.path.join(self.dossier, "adresses")) as f:
            for ligne in f:
                for cle, valeur in re.findall(r"(\w+)=('[^']*'|\S+)", ligne):
                    self.adresses[cle] = valeur.strip("'")
        self.services = self.adresses.get("SERVICES", "").split()

    def pg(self, url=None):
        """A connection of the administrator to the write route (autocommit), or to `url`."""
        c = psycopg2.connect(url or self.adresses["SORVANE_DB_URL"], connect_timeout=5)
        c.autocommit = True
        return c

    def requete(self, sql, params=(), url=None):
        c = self.pg(url)
        try:
            with c.cursor() as cur:
                cur.execute(sql, params)
                return cur.fetchall() if cur.description else None
        finally:
            c.close()

    def patroni(self, noeud, chemin, methode="GET", corps=None, auth=None):
        """Patroni's REST answer on `chemin` of n1 or n2, over TLS with the cluster's authority:
        (status, json or None; 0 when nothing answers). `auth`: (user, password) or None."""
        req = urllib.request.Request(self.adresses["PATRONI_" + noeud.upper()] + chemin, method=methode,
                                     data=None if corps is None else json.dumps(corps).encode())
        if auth:
            req.add_header("Authorization", "Basic " + base64.b64encode(("%s:%s" % auth).encode()).decode())
        try:
            with urllib.request.urlopen(req, timeout=5, context=self.tls()) as r:
                texte = r.read()
                try:
                    return r.status, json.loads(texte or b"null")
                except ValueError:
                    return r.status, texte.decode(errors="replace")
        except urllib.error.HTTPError as e:
            return e.code, e.read().decode(errors="replace")
        except OSError:
            return 0, None

    def tls(self):
        return ssl.create_default_context(cafile=self.adresses["PATRONI_CA"])

    def secret(self, nom):
        with open(os.path.join(self.dossier, "secrets", nom)) as f:
            return f.read().strip()

    def leader(self):
        for n in ("n1", "n2"):
            if self.patroni(n, "/primary")[0] == 200:
                return n
        return None

    def pid_postmaster(self, noeud):
        with open(os.path.join(self.dossier, noeud, "donnees", "postmaster.pid")) as f:
            return int(f.readline())

    def journaux(self):
        """The ends of every log of the folder, to understand a failure."""
        r = ""
        for racine, _, fichiers in os.walk(self.dossier) if os.path.isdir(self.dossier) else []:
            for nom in fichiers:
                if nom.endswith(".log"):
                    with open(os.path.join(racine, nom), errors="replace") as f:
                        r += "\n--- %s\n%s" % (os.path.join(racine, nom), f.read()[-6000:])
        return r

    def arreter(self):
        if os.path.isdir(self.dossier):
            subprocess.run([RACINE + "/deploy/grappe/arreter", self.dossier], capture_output=True,
                           env=dict(os.environ, SORVANE_GRAPPE_ARRET="immediat"))
        self.courrier.arreter()
        shutil.rmtree(self.travail, ignore_errors=True)


class SansRedirection(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *a, **k):
        return None


class DepuisAdresse(urllib.request.HTTPHandler):
    """Connections from a loopback address of their own."""

    def __init__(self, adresse):
        super().__init__()
        self.adresse = adresse

    def http_open(self, req):
        return self.do_open(functools.partial(http.client.HTTPConnection, source_address=(self.adresse, 0)), req)


_postes = itertools.count(10)


class Navigateur:
    """Cookies kept, the last form token remembered; `base` may change (another process). Each
    browser speaks from a loopback address of its own, as users from their own machines: the
    service's per-address limits (logins) count each apart."""

    def __init__(self, base):
        self.base = base
        self.jar = http.cookiejar.CookieJar()
        n = next(_postes)
        self.op = urllib.request.build_opener(DepuisAdresse("127.0.%d.%d" % (n // 250, 1 + n % 250)),
                                              urllib.request.HTTPCookieProcessor(self.jar), SansRedirection)
        self.csrf = ""

    def appel(self, chemin, donnees=None, entetes=None, base=None):
        req = urllib.request.Request((base or self.base) + chemin, data=donnees, headers=entetes or {})
        try:
            r = self.op.open(req, timeout=120)
            resultat = r.status, r.headers.get("Location", ""), r.read().decode(errors="replace")
        except urllib.error.HTTPError as e:
            resultat = e.code, e.headers.get("Location", ""), e.read().decode(errors="replace")
        # Production cookies are "Secure"; the tests speak plain HTTP on the loopback.
        for c in self.jar:
            c.secure = False
        m = re.search(r'(?:name="csrf_token" value|data-csrf|name="csrf-token" content)="([^"]+)"', resultat[2])
        if m:
            self.csrf = html.unescape(m.group(1))
        return resultat

    def get(self, chemin, base=None):
        return self.appel(chemin, base=base)

    def post(self, chemin, champs, page_du_jeton=None, base=None):
        if page_du_jeton:
            self.get(page_du_jeton, base=base)
        champs = dict(champs, csrf_token=self.csrf)
        return self.appel(chemin, urllib.parse.urlencode(champs).encode(), base=base)

    def post_json(self, chemin, corps, base=None):
        return self.appel(chemin, json.dumps(corps).encode(),
                          {"Content-Type": "application/json", "Accept": "application/json", "X-CSRFToken": self.csrf},
                          base=base)


def creer_societe(nav, raison_sociale, dossier):
    """A société of the logged-in cabinet made by the creation pages (fiscal year 2025): its id."""
    nav.post("/societes/creer", {"raison_sociale": raison_sociale, "forme_juridique": "SARL", "numero_dossier": dossier,
                                 "pays": "Bénin", "date_creation": "2020-01-01"}, "/societes/creer")
    nav.post("/societes/creer/etape2", {"exercice_n_debut": "2025-01-01", "exercice_n_fin": "2025-12-31",
                                        "date_cloture_exercice": "31", "mois_cloture_exercice": "12", "devise": "XOF"},
             "/societes/creer/etape2")
    nav.post("/societes/creer/etape3", {"capital_social": "1000000", "nombre_parts": "100"}, "/societes/creer/etape3")
    nav.post("/societes/creer/etape4", {}, "/societes/creer/etape4")
    _, loc, _ = nav.get("/societes/creer/finaliser")
    m = re.search(r"/societes/(\d+)", loc)
    assert m, "société non créée (%s)" % loc
    return int(m.group(1))


def preparer_cabinet(grappe, nom, email_admin, nav=None, page_inscription="/inscription"):
    """A cabinet signed up on the first process (or with `nav`, from its form at `page_inscription`),
    its address proved by the mailed code, and a société made by the creation pages:
    {"nav", "sid", "comptes": {numero: id}, "journaux": {code: id}}."""
    nav = nav or Navigateur(grappe.services[0])
    statut, loc, corps = nav.post("/inscription", {"nom_cabinet": nom, "nom": "Grappe", "prenom": "Test", "email": email_admin,
                                                   "password": MDP, "password_confirm": MDP}, page_inscription)
    assert statut == 302 and "verifier-email" in loc, (statut, loc, corps[-2000:])
    statut, loc, _ = nav.post("/verifier-email", {"code": grappe.courrier.dernier_code(email_admin)}, "/verifier-email")
    assert statut == 302 and "dashboard" in loc, (statut, loc)
    sid = creer_societe(nav, nom + " SARL", "G-" + nom[-1])
    nav.get("/societes/%d/entrer" % sid)
    _, _, page = nav.get("/societes/%d/saisie" % sid)
    donnees = json.loads(re.search(r'<script type="application/json" id="sv-donnees">(.*?)</script>', page, re.S).group(1))
    comptes = donnees["comptes"]
    comptes = comptes.values() if isinstance(comptes, dict) else comptes
    return {"nav": nav, "sid": sid, "nom": nom, "email": email_admin,
            "comptes": {str(c["numero"]): c["id"] for c in comptes},
            "journaux": {j["code"]: j["id"] for j in donnees["journaux"]}}


def compte(cab, prefixe):
    return next(i for n, i in sorted(cab["comptes"].items()) if n.startswith(prefixe))


def ecriture(cab, libelle, centimes, date="2025-03-15", comptes=("601", "401")):
    """An entry of `centimes` from the first account of `comptes` to the second (the first
    accounts of the chart under those prefixes) in the first journal, as the entry page posts it."""
    montant = "%d.%02d" % divmod(centimes, 100)
    return {"societe_id": cab["sid"], "journal_id": next(iter(cab["journaux"].values())), "date_ecriture": date,
            "libelle": libelle,
            "lignes": [{"compte_id": compte(cab, comptes[0]), "libelle": libelle, "debit": montant},
                       {"compte_id": compte(cab, comptes[1]), "libelle": libelle, "credit": montant}]}
