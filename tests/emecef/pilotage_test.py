#!/usr/bin/python3
"""The e-MECeF emulator driven from a shell, as a tester does: started with --port and --token,
a switch set through its control address and seen on the service's API, its portal page read
after an invoice is normalised. Usage: pilotage_test.py <emulateur_emecef>."""
import base64
import http.client
import json
import os
import re
import socket
import ssl
import subprocess
import sys
import tempfile
import time

BINAIRE = sys.argv[1]
IFU = "3201234567890"


def jwt(charge):
    b64 = lambda o: base64.urlsafe_b64encode(json.dumps(o).encode()).rstrip(b"=").decode()
    return b64({"alg": "HS256", "typ": "JWT"}) + "." + b64(charge) + ".c2lnbmF0dXJl"


def port_libre():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def echec(message):
    print("ÉCHEC :", message)
    sys.exit(1)


def verifier(condition, message):
    if not condition:
        echec(message)


# --help is help, not a token; no token, no service.
aide = subprocess.run([BINAIRE, "--help"], capture_output=True, text=True, timeout=10)
verifier(aide.returncode == 0, "--help doit réussir")
for mot in ("--port", "--token", "/_controle/", "coupure", "perdue", "delai", "saturer", "/_portail"):
    verifier(mot in aide.stdout, f"--help ne mentionne pas {mot}")
verifier(subprocess.run([BINAIRE, "--port", "1"], capture_output=True, timeout=10).returncode == 2,
         "sans --token, le programme doit refuser de démarrer")
verifier(subprocess.run([BINAIRE, "--token", "t", "--port", "abc"], capture_output=True, timeout=10).returncode == 2,
         "un port invalide doit être refusé")

jeton = jwt({"ifu": IFU, "nameid": "caisse-1"})
dossier = tempfile.mkdtemp(prefix="emulateur-pilotage-")
port = port_libre()
service = subprocess.Popen([BINAIRE, "--port", str(port), "--token", jeton, "--dossier", dossier],
                           stdout=subprocess.PIPE, text=True)
try:
    sortie = {}
    while "SORVANE_EMECEF_CA" not in sortie:
        ligne = service.stdout.readline()
        if not ligne:
            echec("le service s'est arrêté au démarrage")
        cle, _, valeur = ligne.strip().partition("=")
        sortie[cle] = valeur
    verifier(sortie["SORVANE_EMECEF_URL_TEST"] == f"https://localhost:{port}", sortie)
    contexte = ssl.create_default_context(cafile=sortie["SORVANE_EMECEF_CA"])

    def appel(methode, chemin, corps=None, jeton_utilise=jeton):
        c = http.client.HTTPSConnection("localhost", port, context=contexte, timeout=10)
        entetes = {"Authorization": "Bearer " + jeton_utilise}
        if corps is not None:
            entetes["Content-Type"] = "application/json"
        c.request(methode, chemin, body=None if corps is None else json.dumps(corps), headers=entetes)
        r = c.getresponse()
        texte = r.read().decode()
        c.close()
        return r.status, texte

    api = lambda m, c, corps=None: appel(m, "/sygmef-emcf/api" + c, corps)

    # The token's IFU, as the service answers it.
    statut, texte = api("GET", "/info/status")
    verifier(statut == 200 and json.loads(texte)["ifu"] == IFU, texte)
    verifier(appel("GET", "/sygmef-emcf/api/info/status", jeton_utilise="autre")[0] == 401, "jeton faux accepté")

    # A switch set from outside: the next status call loses its connection, the one after answers.
    statut, texte = appel("POST", "/_controle/coupure", {"operation": "/info/status"})
    verifier(statut == 200 and json.loads(texte) == {"success": True}, texte)
    try:
        api("GET", "/info/status")
        echec("la coupure commandée n'a pas coupé la connexion")
    except (http.client.HTTPException, ConnectionError, ssl.SSLError):
        pass
    verifier(api("GET", "/info/status")[0] == 200, "la coupure ne sert qu'une fois")
    appel("POST", "/_controle/statut", {"operation": "/info/taxGroups", "statut": 503})
    verifier(api("GET", "/info/taxGroups")[0] == 503, "le statut commandé n'est pas répondu")

    # Bad control requests are refused in French and change nothing.
    for chemin, corps in (("/_controle/inconnu", {"operation": "creation"}), ("/_controle/coupure", {}),
                          ("/_controle/delai", {"operation": "creation", "secondes": "dix"}),
                          ("/_controle/ecart_total", {"ecart": "1"})):
        statut, texte = appel("POST", chemin, corps)
        r = json.loads(texte)
        verifier(statut == 400 and r["success"] is False and r["message"], (chemin, texte))
    verifier(appel("GET", "/_controle/saturer")[0] == 405, "le contrôle ne se fait qu'en POST")

    # A normalised invoice, then the DGI's holdings on its portal page.
    facture = {"ifu": IFU, "type": "FV", "operator": {"name": "Caisse"},
               "items": [{"name": "Conseil", "price": 11800, "quantity": 1, "taxGroup": "B"}],
               "payment": [{"name": "ESPECES", "amount": 11800}]}
    statut, texte = api("POST", "/invoice", facture)
    creation = json.loads(texte)
    verifier(statut == 200 and creation["total"] == 11800, texte)
    statut, texte = api("PUT", f"/invoice/{creation['uid']}/confirm")
    securite = json.loads(texte)
    verifier(statut == 200 and securite["codeMECeFDGI"], texte)
    statut, page = appel("GET", "/_portail")
    verifier(statut == 200, page)
    ligne = re.search(r'<tr><td class="code">([^<]*)</td><td class="compteurs">([^<]*)</td><td class="nim">([^<]*)'
                      r'</td><td class="date">([^<]*)</td>', page)
    verifier(ligne, page)
    verifier(ligne.groups() == (securite["codeMECeFDGI"], securite["counters"], securite["nim"], securite["dateTime"]),
             (ligne.groups(), securite))
    verifier(securite["counters"] == "1/1 FV", securite)
    # The amounts of the line, as its creation answered them: total, VAT of its groups, AIB.
    montants = re.search(r'<td class="total">([^<]*)</td><td class="tva">([^<]*)</td><td class="aib">([^<]*)</td>', page)
    verifier(montants and montants.groups() == ("11800", str(creation["vab"]), str(creation["aib"])), page)

    # The 10-pending state set from outside: a creation gets "1", the portal lists the pending ones.
    verifier(appel("POST", "/_controle/saturer", {})[0] == 200, "saturer refusé")
    statut, texte = api("POST", "/invoice", facture)
    verifier(json.loads(texte).get("errorCode") == "1", texte)
    verifier(json.loads(api("GET", "/invoice")[1])["pendingRequestsCount"] == 10, "10 en attente attendues")
    verifier(len(re.findall(r'<td class="uid">', appel("GET", "/_portail")[1])) == 10, "le portail ne liste pas les attentes")
    print("OK")
finally:
    service.terminate()
    service.wait(timeout=10)
    for f in os.listdir(dossier):
        os.remove(os.path.join(dossier, f))
    os.rmdir(dossier)
