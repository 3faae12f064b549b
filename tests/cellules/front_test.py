#!/usr/bin/python3
"""The production front of the cells: deploy/cellules/demarrer given a certificate, every port
set by the operator, and the cells' settings holding a path with a space:
  - HAProxy speaks TLS on the web port, with HSTS, and sends plain HTTP to HTTPS;
  - each piece listens on the port it was given (the front, the redirect, the directory's and the
    cell's PostgreSQL, the service process);
  - the cell reads its settings file whole: its process runs with the path with a space as written,
    and serves the login through TLS (the form carried to the address's cell, cookies Secure).
Prints each check as it passes; exits non-zero at the first failure."""
import http.cookiejar
import os
import re
import socket
import ssl
import subprocess
import sys
import traceback
import urllib.error
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cellules_test as T  # noqa: E402
from cellules_test import G, etape  # noqa: E402


def ports_libres(n):
    prises = []
    for _ in range(n):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        prises.append(s)
    ports = [s.getsockname()[1] for s in prises]
    for s in prises:
        s.close()
    return ports


class SansRedirection(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


def test():
    T.outils_presents()
    web, redirection, annuaire, pg, service = ports_libres(5)
    racine_espace = {}

    def reglages(travail):
        cle = os.path.join(travail, "certificat.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                        "-keyout", cle, "-out", cle + ".crt"], check=True, capture_output=True)
        with open(cle, "a") as f, open(cle + ".crt") as c:
            f.write(c.read())
        os.chmod(cle, 0o644)
        # The program's own folder reached through a path with a space (its templates and files).
        racine_espace["chemin"] = os.path.join(travail, "racine avec espace")
        os.symlink(G.RACINE, racine_espace["chemin"])
        return {"SORVANE_CELLULES_CERTIFICAT": cle, "SORVANE_CELLULES_NOMBRE": "1",
                "SORVANE_CELLULES_PORT_WEB": str(web), "SORVANE_CELLULES_PORT_HTTP": str(redirection),
                "SORVANE_CELLULES_PORT_ANNUAIRE": str(annuaire), "SORVANE_CELLULES_PORT_PG": str(pg),
                "SORVANE_CELLULES_PORT_SERVICES": str(service), "SORVANE_BASEDIR": racine_espace["chemin"]}

    g = T.Cellules(reglages)
    try:
        assert g.web == "https://127.0.0.1:%d" % web, g.web
        assert g.adresses["CELLULE1_SERVICES"] == "http://127.0.0.1:%d" % service, g.adresses
        assert ":%d/" % pg in g.adresses["CELLULE1_PG"] and ":%d/" % annuaire in g.adresses["ANNUAIRE_URL"]
        assert g.annuaire("SELECT count(*) FROM cellules")[0][0] == 1 and g.cellule(1, "SELECT 1")[0][0] == 1
        etape("chaque port comme l'opérateur l'a donné : front %d, redirection %d, annuaire %d, PostgreSQL %d, "
              "service %d" % (web, redirection, annuaire, pg, service))

        with open(os.path.join(g.dossier, "cellule1", "reglages")) as f:
            assert "SORVANE_BASEDIR=%s\n" % racine_espace["chemin"] in f.read()
        with open(os.path.join(g.dossier, "pids")) as f:
            pid = next(int(l.split()[1]) for l in f if l.startswith("cellule1-service1 "))
        with open("/proc/%d/environ" % pid, "rb") as f:
            env = dict(v.split(b"=", 1) for v in f.read().split(b"\0") if b"=" in v)
        assert env[b"SORVANE_BASEDIR"].decode() == racine_espace["chemin"], env[b"SORVANE_BASEDIR"]
        etape("le réglage au chemin avec espace lu entier par le processus de la cellule (%s)" % racine_espace["chemin"])

        contexte = ssl.create_default_context()
        contexte.check_hostname = False
        contexte.verify_mode = ssl.CERT_NONE
        jar = http.cookiejar.CookieJar()
        op = urllib.request.build_opener(urllib.request.HTTPSHandler(context=contexte),
                                         urllib.request.HTTPCookieProcessor(jar), SansRedirection)

        def appel(url, donnees=None):
            try:
                r = op.open(urllib.request.Request(url, data=donnees), timeout=60)
                return r.status, r.headers, r.read().decode(errors="replace")
            except urllib.error.HTTPError as e:
                return e.code, e.headers, e.read().decode(errors="replace")

        statut, entetes, _ = appel("http://127.0.0.1:%d/login_local" % redirection)
        assert statut == 301 and entetes["Location"] == g.web + "/login_local", (statut, entetes["Location"])
        statut, entetes, page = appel(g.web + "/login_local")
        assert statut == 200 and "max-age=63072000" in (entetes["Strict-Transport-Security"] or ""), dict(entetes)
        assert all(c.secure for c in jar) and {c.name for c in jar} == {"sorvane_formulaire", "sorvane_cellule"}, \
            [(c.name, c.secure) for c in jar]
        jeton = re.search(r'name="csrf_token" value="([^"]+)"', page).group(1)
        corps = urllib.parse.urlencode({"email": "personne@cellules.test", "password": "x" * 12,
                                        "csrf_token": jeton}).encode()
        statut, entetes, _ = appel(g.web + "/login_local", corps)
        assert statut == 307 and entetes["Location"] == g.web + "/login_local?cellule=cellule1", (statut, entetes["Location"])
        statut, _, page = appel(entetes["Location"], corps)
        assert statut == 200 and "Email ou mot de passe incorrect" in page, (statut, page[-800:])
        etape("TLS au front : HTTP renvoyé vers HTTPS (301), HSTS, cookies Secure, la connexion portée à la cellule")
    except BaseException:
        # The failure first: the logs after it may be cut where the output is shown.
        traceback.print_exc(file=sys.stdout)
        print(g.journaux()[-20000:], flush=True)
        raise
    finally:
        g.arreter()


if __name__ == "__main__":
    test()
    print("front des cellules : tout est passé", flush=True)
