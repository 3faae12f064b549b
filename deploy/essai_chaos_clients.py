"""The clients of deploy/essai_chaos.sh: C threads posting entries to the entry API, one after the
other, until the file ARRET exists, while the processes behind URL are killed. Each entry has a
label of its own ("chaos-c<client>-<n>") and a key of its own (`Idempotency-Key`, a UUID), and
is sent again with the same key and the same body after an error (the connection broke, an
answer 5xx), up to 5 times, after a short pause: what a user's page does when it loses the
answer of a save. A 409 with Retry-After (the key's first send is still served, or its process
died before answering) is no error: as the entry page's script does, the same request goes again
with the same key after the pause asked, for as long as the server says so, until the first
answer or its replay (« Déjà enregistré », a success) comes; a 409 without Retry-After is the
server's final refusal.

An entry is acknowledged when an answer says success. One that never got a sure answer (the
last try failed, or a refusal came after an error) has an unknown outcome: it may or may not be
in the books, but at most once.

Then the books of each société are read, in the database (BASE: a PostgreSQL URL, the shared
tables) or in the société's SQLite file (BASE: the data folder), and the script prints the
requests, the retries, the acknowledged entries, those missing, the labels saved more than once,
and the trial balance (debits and credits of the daily movements that the trial balance reads,
and of the entry lines) beside the sum of the acknowledged entries and of the unknown ones found
in the books. Exits 1 unless nothing is missing, nothing is doubled and the balance is right.
Usage: essai_chaos_clients.py URL SESSIONS CLIENTS ARRET BASE"""
import glob
import http.client
import json
import os
import random
import sqlite3
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
import uuid

url, fichier_sessions, n_clients, arret, base = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5]
REESSAIS = 5
PAUSES = [0.2, 0.4, 0.8, 1.6, 3.2]  # before each retry: a killed process is back within them
PAUSE_409_MAX = 5.0  # the page's longest wait between two sends of a key still served
cible = urllib.parse.urlsplit(url)
contexte = ssl._create_unverified_context()
sessions = []
with open(fichier_sessions) as f:
    for ligne in f:
        if ligne.strip():
            cookie, csrf, sid, corps = ligne.rstrip("\n").split("\t", 3)
            sessions.append((cookie, csrf, int(sid), json.loads(corps)))

verrou = threading.Lock()
requetes = 0
reessais = 0
attentes_409 = 0  # sends again after a 409 with Retry-After
rejouees = 0  # answers that were the replay of a send whose answer was lost
ecritures = []  # one dict per entry posted: label, société, amount, outcome, answered id
raisons = {}  # why a try failed -> how many times


def nouvelle_connexion():
    if cible.scheme == "https":
        return http.client.HTTPSConnection(cible.hostname, cible.port, context=contexte, timeout=60)
    return http.client.HTTPConnection(cible.hostname, cible.port, timeout=60)


def pause_409(reponse, attente):
    """The entry page's pause before it sends a key still served again (static/js/requetes.js)."""
    try:
        s = float(reponse.getheader("Retry-After"))
    except (TypeError, ValueError):
        s = 1.0
    return min((s if s > 0 else 1.0) * min(attente, 3), PAUSE_409_MAX)


def client(numero):
    global requetes, reessais, attentes_409, rejouees
    cookie, csrf, sid, modele = sessions[numero % len(sessions)]
    connexion = None
    n = 0
    while not os.path.exists(arret):
        n += 1
        libelle = "chaos-c%d-%d" % (numero, n)
        montant = 1000 + (numero * 7919 + n * 104729) % 90000  # in the currency's units
        lignes = [dict(modele["lignes"][0], libelle=libelle, debit=montant),
                  dict(modele["lignes"][1], libelle=libelle, credit=montant)]
        corps = json.dumps(dict(modele, libelle=libelle, lignes=lignes))
        entetes = {"Cookie": cookie, "X-CSRFToken": csrf, "Content-Type": "application/json",
                   "Accept": "application/json", "Idempotency-Key": str(uuid.uuid4())}
        ecriture = {"libelle": libelle, "societe": sid, "montant": montant, "issue": "inconnue", "id": None}
        deja_en_erreur = False
        essai = 0
        attente = 0  # the 409s with Retry-After met by this send
        while essai <= REESSAIS:
            if essai and not attente:
                time.sleep(PAUSES[essai - 1] * random.uniform(0.75, 1.25))
            raison = None
            en_verification = False
            try:
                if connexion is None:
                    connexion = nouvelle_connexion()
                connexion.request("POST", "/api/saisie/valider", body=corps, headers=entetes)
                r = connexion.getresponse()
                texte = r.read().decode("utf-8", "replace")
                if r.getheader("Connection", "").lower() == "close":
                    connexion.close()
                    connexion = None
                if r.status == 409 and r.getheader("Retry-After"):
                    # « Vérification de l'enregistrement… »: the outcome is not known yet.
                    attente += 1
                    en_verification = True
                    time.sleep(pause_409(r, attente))
                    continue
                attente = 0
                if r.status == 200:
                    reponse = json.loads(texte)
                    if reponse.get("success") is True:
                        ecriture["issue"] = "acquittee"
                        ecriture["id"] = reponse.get("ecriture_id")
                        if reponse.get("deja_enregistre"):
                            with verrou:
                                rejouees += 1
                    else:
                        # Refused: final. After an error an earlier try may have been saved.
                        ecriture["issue"] = "inconnue" if deja_en_erreur else "refusee"
                        ecriture["refus"] = texte[:160]
                    break
                raison = "HTTP %d %s" % (r.status, " ".join(texte[:80].split()))
                if r.status < 500:
                    ecriture["issue"] = "inconnue" if deja_en_erreur else "refusee"
                    ecriture["refus"] = raison
                    break
            except Exception as e:  # the connection broke: sent again on a new one
                raison = type(e).__name__
                if connexion is not None:
                    connexion.close()
                connexion = None
            finally:
                ecriture["dernier_echec"] = raison
                with verrou:
                    requetes += 1
                    reessais += 1 if essai else 0
                    attentes_409 += 1 if en_verification else 0
                    if raison:
                        raisons[raison] = raisons.get(raison, 0) + 1
            deja_en_erreur = True
            essai += 1
        with verrou:
            ecritures.append(ecriture)


fils = [threading.Thread(target=client, args=(i,)) for i in range(n_clients)]
for t in fils:
    t.start()
for t in fils:
    t.join()


def lire_livres(sid):
    """(entries as (label, id) of the société, balance of the daily movements (debit, credit),
    balance of the entry lines (debit, credit)), amounts in centimes."""
    requetes_sql = [
        "SELECT libelle, id FROM {p}ecritures WHERE societe_id = %d" % sid,
        "SELECT COALESCE(SUM(debit), 0), COALESCE(SUM(credit), 0) FROM {p}mouvements_journaliers WHERE societe_id = %d" % sid,
        "SELECT COALESCE(SUM(debit), 0), COALESCE(SUM(credit), 0) FROM {p}ecriture_lignes WHERE societe_id = %d" % sid,
    ]
    if base.startswith("postgresql://"):
        resultats = []
        for q in requetes_sql:
            sortie = subprocess.run(["psql", base, "-At", "-F", "\t", "-c", q.format(p="partage.")],
                                    check=True, capture_output=True, text=True).stdout
            resultats.append([tuple(l.split("\t")) for l in sortie.splitlines()])
    else:
        fichiers = glob.glob(os.path.join(base, "**", "societe_%d.db" % sid), recursive=True)
        if len(fichiers) != 1:
            raise SystemExit("fichier de la société %d introuvable sous %s : %s" % (sid, base, fichiers))
        with sqlite3.connect("file:%s?mode=ro" % fichiers[0], uri=True) as b:
            resultats = [b.execute(q.format(p="")).fetchall() for q in requetes_sql]
    entrees = [(l, int(i)) for l, i in resultats[0]]
    return entrees, tuple(int(x) for x in resultats[1][0]), tuple(int(x) for x in resultats[2][0])


echec = False
par_issue = {}
for e in ecritures:
    par_issue[e["issue"]] = par_issue.get(e["issue"], 0) + 1
print("Requêtes : %d, dont réessais : %d, attentes après un 409 « en cours de traitement » : %d, réponses rejouées "
      "« Déjà enregistré » : %d ; écritures postées : %d (acquittées %d, issue inconnue %d, refusées %d)"
      % (requetes, reessais, attentes_409, rejouees, len(ecritures), par_issue.get("acquittee", 0),
         par_issue.get("inconnue", 0), par_issue.get("refusee", 0)))
for raison, n in sorted(raisons.items(), key=lambda x: -x[1])[:8]:
    print("  essai en échec : %d × %s" % (n, raison))
for e in [e for e in ecritures if e["issue"] == "refusee"][:5]:
    print("  refusée : %s : %s" % (e["libelle"], e["refus"]))
for e in [e for e in ecritures if e["issue"] == "inconnue"][:5]:
    print("  issue inconnue : %s, dernier essai : %s" % (e["libelle"], e.get("refus") or e["dernier_echec"]))

for sid in sorted({s[2] for s in sessions}):
    entrees, mouvements, lignes = lire_livres(sid)
    par_libelle = {}
    for libelle, ident in entrees:
        par_libelle.setdefault(libelle, []).append(ident)
    for ids in par_libelle.values():
        ids.sort()
    postees = [e for e in ecritures if e["societe"] == sid]
    doubles = sorted(l for l, ids in par_libelle.items() if len(ids) > 1)
    manquantes = [e for e in postees if e["issue"] == "acquittee" and not par_libelle.get(e["libelle"])]
    # An acknowledged entry is in the books under the id its answer gave, when it gave one.
    autre_id = [e for e in postees if e["issue"] == "acquittee" and e["id"] and par_libelle.get(e["libelle"])
                and int(e["id"]) not in par_libelle[e["libelle"]]]
    refusees_en_base = [e for e in postees if e["issue"] == "refusee" and par_libelle.get(e["libelle"])]
    inconnues = [e for e in postees if e["issue"] == "inconnue"]
    inconnues_en_base = [e for e in inconnues if par_libelle.get(e["libelle"])]
    # The books hold the acknowledged entries and those of unknown outcome that were saved, once
    # each: their amounts, in centimes, on both sides.
    attendu = 100 * sum(e["montant"] for e in postees
                        if e["issue"] == "acquittee" or (e["issue"] == "inconnue" and par_libelle.get(e["libelle"])))
    etrangeres = len([l for l in par_libelle if not l.startswith("chaos-")])
    print("Société %d : acquittées %d, manquantes %d, libellés enregistrés plusieurs fois %d, "
          "acquittées sous un autre n° %d ; issue inconnue %d dont %d en base ; refusées en base %d"
          % (sid, len([e for e in postees if e["issue"] == "acquittee"]), len(manquantes), len(doubles),
             len(autre_id), len(inconnues), len(inconnues_en_base), len(refusees_en_base)))
    print("  balance : mouvements %d / %d, lignes %d / %d (débit / crédit, centimes) ; attendu %d "
          "(acquittées + issue inconnue en base)" % (mouvements + lignes + (attendu,)))
    for l in doubles[:10]:
        print("  en double : %s (écritures %s)" % (l, par_libelle[l]))
    for e in manquantes[:10]:
        print("  manquante : %s (acquittée, n° %s)" % (e["libelle"], e["id"]))
    for e in autre_id[:5]:
        print("  autre n° : %s acquittée n° %s, en base %s" % (e["libelle"], e["id"], par_libelle[e["libelle"]]))
    for e in refusees_en_base[:5]:
        print("  refusée mais en base : %s" % e["libelle"])
    if etrangeres:
        print("  écritures étrangères à l'essai : %d" % etrangeres)
    if (doubles or manquantes or autre_id or refusees_en_base or etrangeres
            or mouvements != (attendu, attendu) or lignes != (attendu, attendu)):
        echec = True
if not par_issue.get("acquittee"):
    print("aucune écriture acquittée")
    echec = True
print("ÉCHEC" if echec else "ok")
sys.exit(1 if echec else 0)
