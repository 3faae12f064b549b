"""The clients of deploy/essai_redemarrage.sh: C threads, each posting entries one after the other
through HTTPS (the proxy's self-signed certificate accepted) in one of the prepared sessions, until
the file ARRET exists. Each entry has a label of its own; those the service acknowledged
(HTTP 200, `success` true, an entry id) are then looked up in the shared database.
Prints the requests made, those that failed (with the first reasons), the acknowledged entries,
those missing from the database and the labels saved in two entries (a post made twice); exits 1
when any request failed, any entry is missing or any is saved twice.
Usage: essai_redemarrage_clients.py URL SESSIONS CLIENTS ARRET URL_ADMIN_PG"""
import http.client
import json
import os
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

url, fichier_sessions, n_clients, arret, url_pg = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
cible = urllib.parse.urlsplit(url)
contexte = ssl._create_unverified_context()
sessions = []
with open(fichier_sessions) as f:
    for ligne in f:
        if ligne.strip():
            cookie, csrf, sid, corps = ligne.rstrip("\n").split("\t", 3)
            sessions.append((cookie, csrf, json.loads(corps)))

verrou = threading.Lock()
requetes = 0
echecs = []
acquittees = {}  # label -> entry id


def client(numero):
    global requetes
    cookie, csrf, modele = sessions[numero % len(sessions)]
    connexion = None
    n = 0
    while not os.path.exists(arret):
        n += 1
        libelle = "Essai redémarrage c%d-%d" % (numero, n)
        # The label goes on the entry's first line, where it is stored as sent.
        lignes = [dict(modele["lignes"][0], libelle=libelle)] + modele["lignes"][1:]
        corps = json.dumps(dict(modele, libelle=libelle, lignes=lignes))
        raison = None
        try:
            if connexion is None:
                connexion = http.client.HTTPSConnection(cible.hostname, cible.port, context=contexte, timeout=60)
            connexion.request("POST", "/api/saisie/valider", body=corps, headers={
                "Cookie": cookie, "X-CSRFToken": csrf, "Content-Type": "application/json",
                "Accept": "application/json"})
            r = connexion.getresponse()
            texte = r.read().decode("utf-8", "replace")
            if r.status != 200:
                raison = "HTTP %d %s" % (r.status, texte[:120])
            else:
                reponse = json.loads(texte)
                if reponse.get("success") is not True or not reponse.get("ecriture_id"):
                    raison = "refus : " + texte[:160]
                else:
                    with verrou:
                        acquittees[libelle] = int(reponse["ecriture_id"])
            if r.getheader("Connection", "").lower() == "close":
                connexion.close()
                connexion = None
        except Exception as e:  # the connection to the proxy broke: a failure the user would see
            raison = "%s: %s" % (type(e).__name__, e)
            if connexion is not None:
                connexion.close()
            connexion = None
        with verrou:
            requetes += 1
            if raison:
                echecs.append(raison)


fils = [threading.Thread(target=client, args=(i,)) for i in range(n_clients)]
for t in fils:
    t.start()
for t in fils:
    t.join()

# Every acknowledged entry must be in the shared database, under the id the service answered, and
# no label may be on two entries (a post that the proxy sent twice): counted on the entries
# themselves, one row each, whatever their lines say.
sortie = subprocess.run(["psql", url_pg, "-At", "-F", "\t", "-c",
                         "SELECT libelle, id FROM partage.ecritures WHERE libelle LIKE 'Essai redémarrage %'"],
                        check=True, capture_output=True, text=True).stdout
en_base = {}  # label -> the ids of the entries saved under it
for ligne in sortie.splitlines():
    libelle, ident = ligne.split("\t")
    en_base.setdefault(libelle, []).append(int(ident))
doubles = sorted(l for l, ids in en_base.items() if len(ids) > 1)
perdues = [l for l, i in acquittees.items() if i not in en_base.get(l, [])]

print("Requêtes : %d, en échec : %d" % (requetes, len(echecs)))
for raison in echecs[:10]:
    print("  échec : " + raison)
print("Écritures acquittées : %d, perdues : %d, enregistrées deux fois : %d (en base : %d)"
      % (len(acquittees), len(perdues), len(doubles), sum(len(ids) for ids in en_base.values())))
for l in perdues[:10]:
    print("  perdue : " + l)
for l in doubles[:10]:
    print("  en double : %s (écritures %s)" % (l, sorted(en_base[l])))
sys.exit(1 if echecs or perdues or doubles or not acquittees else 0)
