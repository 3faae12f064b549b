"""The invoicing clients of deploy/essai_chaos.sh (its `factures` trial): C threads issuing e-MECeF
sales through the program's pages, one after the other, until the file ARRET exists, while the
processes behind URL are killed and the local e-MECeF service (tests/emecef, at EMECEF) loses
answers: every half second or so a creation or a confirmation is handled by the service and its answer
never comes back, as a real outage of the line does.

The société of the first session is set up first as its accountant would: e-MECeF on in test mode
with the service's token and the taxpayer's IFU, the VAT account of group B, an item « Conseil »
(1 180 TTC, group B). Then each client issues sales of its own (a quantity of its own, so a total
of its own; « chaos-c<client>-<n> » in the observations) from « Établir une facture e-MECeF », the
form's key sent again with the same form after any error, as a browser resends a form, waiting on
a 409 of a key still served (Retry-After) and sending it again. A sale whose answer was lost is
then finished from its page as a user would: the button the page offers (« Réessayer la
confirmation », « Vérifier auprès de la DGI », « Normaliser la facture », « Comptabiliser »,
« Réessayer l'annulation »), and on « Vérifier auprès de la DGI » the elements read on the DGI's
portal (the service's own records: the line of the sale's total), or « La DGI ne détient pas
cette facture » when the portal has none. A sale found nowhere after a lost answer is typed again.
Clients slip: one time in two, a client first types the portal line of another sale, which the
program must refuse. Two sales are made « à vérifier » together at the start (their
confirmations counted by the service, the answers lost) and completed at the same moment by two
clients who first type each other's line.

At the end every invoice the service holds as confirmed must be in the books once: one invoice of
the société with its code and the total the service holds for it (no sale booked under another
sale's code), confirmed, with its sales entry, no line of another sale accepted, and no other
entry in the sales journal; the closure page of the month says « Aucun écart », its count of
normalised sales that of the portal. Exits 1 otherwise.
Usage: essai_chaos_factures.py URL SESSIONS CLIENTS ARRET BASE EMECEF JETON IFU"""
import glob
import html
import http.client
import json
import os
import random
import re
import sqlite3
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

url, fichier_sessions, n_clients, arret, base, emecef, jeton_emecef, ifu = sys.argv[1:9]
n_clients = int(n_clients)
DATE = "2025-03-15"  # in the open fiscal year of the prepared société
PRIX = 1180  # TTC of « Conseil », group B
DUREE_REGLEMENT = 240  # seconds a client may take to finish its last sale after ARRET
cible = urllib.parse.urlsplit(url)
contexte = ssl._create_unverified_context()
with open(fichier_sessions) as f:
    cookie, csrf, sid, _ = f.readline().rstrip("\n").split("\t", 3)
sid = int(sid)
racine = "/societes/%d/facturation" % sid

verrou = threading.Lock()
compte = {"requetes": 0, "renvois": 0, "attentes_409": 0, "pertes_ordonnees": 0, "lignes_autres_refusees": 0,
          "lignes_autres_acceptees": 0, "echanges_simultanes": 0}
raisons = {}
ventes = []  # one dict per sale: label, quantity, invoice id, outcome, the actions taken


def noter(cle, n=1):
    with verrou:
        compte[cle] += n


class Navigateur:
    """One client's connection, its session's cookie; the answers of one request at a time."""

    def __init__(self):
        self.connexion = None

    def _connexion(self):
        if self.connexion is None:
            if cible.scheme == "https":
                self.connexion = http.client.HTTPSConnection(cible.hostname, cible.port, context=contexte, timeout=60)
            else:
                self.connexion = http.client.HTTPConnection(cible.hostname, cible.port, timeout=60)
        return self.connexion

    def une_fois(self, methode, chemin, champs=None):
        """(status, Location, body, Retry-After), or raises on a broken connection."""
        entetes = {"Cookie": cookie}
        corps = None
        if champs is not None:
            corps = urllib.parse.urlencode(champs)
            entetes["Content-Type"] = "application/x-www-form-urlencoded"
        noter("requetes")
        try:
            c = self._connexion()
            c.request(methode, chemin, body=corps, headers=entetes)
            r = c.getresponse()
            texte = r.read().decode("utf-8", "replace")
        except Exception:
            if self.connexion is not None:
                self.connexion.close()
            self.connexion = None
            raise
        if r.getheader("Connection", "").lower() == "close":
            self.connexion.close()
            self.connexion = None
        return r.status, r.getheader("Location", ""), texte, r.getheader("Retry-After")

    def page(self, chemin):
        """A page read, read again after any error (a killed process is back within seconds)."""
        for essai in range(200):
            try:
                statut, loc, texte, _ = self.une_fois("GET", chemin)
                if statut == 200:
                    return texte
                raison = "GET HTTP %d" % statut
            except Exception as e:
                raison = "GET " + type(e).__name__
            with verrou:
                raisons[raison] = raisons.get(raison, 0) + 1
            time.sleep(0.3)
        raise SystemExit("page illisible : " + chemin)

    def soumettre(self, chemin, champs):
        """A form sent as a browser sends it: the same body, with its key, again after a broken
        connection or a 5xx; after a 409 of a key still served, again after Retry-After, as the
        page scripts do. (status, Location, body) of the first answer that is neither."""
        for essai in range(300):
            if essai:
                noter("renvois")
            try:
                statut, loc, texte, apres = self.une_fois("POST", chemin, champs)
                if statut == 409 and apres:
                    noter("attentes_409")
                    time.sleep(float(apres))
                    continue
                if statut < 500:
                    return statut, loc, texte
                raison = "POST HTTP %d" % statut
            except Exception as e:
                raison = "POST " + type(e).__name__
            with verrou:
                raisons[raison] = raisons.get(raison, 0) + 1
            time.sleep(random.uniform(0.2, 0.6))
        raise SystemExit("formulaire jamais reçu : " + chemin)


def alertes(page):
    """The messages a page shows, as text."""
    return " | ".join(html.unescape(re.sub(r"<[^>]+>|\s+", " ", m)).strip()
                      for m in re.findall(r'<div class="alert alert-[a-z]+[^"]*"[^>]*>(.*?)</div>', page, re.S))


def champs_du_formulaire(page, action):
    """The hidden fields (CSRF token, key) of the form posted to `action` on `page`, or None."""
    m = re.search(r'<form[^>]*action="%s"[^>]*>(.*?)</form>' % re.escape(action), page, re.S)
    if not m:
        return None
    return {n: html.unescape(v) for n, v in re.findall(r'<input type="hidden" name="([^"]+)" value="([^"]*)"', m.group(1))}


def sql(requete):
    """Rows of a query on the société's books: the shared tables on-line, its file on the desktop."""
    if base.startswith("postgresql://"):
        # Read again while the server restarts, as the program's own connections are.
        for essai in range(60):
            r = subprocess.run(["psql", base, "-At", "-F", "\t", "-c", requete.format(p="partage.")],
                               capture_output=True, text=True)
            if r.returncode == 0:
                return [tuple(l.split("\t")) for l in r.stdout.splitlines()]
            time.sleep(0.5)
        raise SystemExit("lecture impossible des livres : %s" % r.stderr.strip())
    fichiers = glob.glob(os.path.join(base, "**", "societe_%d.db" % sid), recursive=True)
    if len(fichiers) != 1:
        raise SystemExit("fichier de la société %d introuvable sous %s : %s" % (sid, base, fichiers))
    with sqlite3.connect("file:%s?mode=ro" % fichiers[0], uri=True, timeout=30) as b:
        return [tuple("" if v is None else str(v) for v in l) for l in b.execute(requete.format(p="")).fetchall()]


def portail():
    """The DGI's confirmed invoices as its portal shows them: dicts of code, counters, nim, date, total, tva, aib."""
    e = urllib.parse.urlsplit(emecef)
    c = http.client.HTTPSConnection(e.hostname, e.port, context=contexte, timeout=30)
    c.request("GET", "/_portail")
    texte = c.getresponse().read().decode()
    c.close()
    normalisees = texte.split('id="normalisees"', 1)[1].split("</table>", 1)[0]
    lignes = []
    for ligne in re.findall(r"<tr>(.*?)</tr>", normalisees, re.S):
        cellule = lambda classe: html.unescape(re.search(r'<td class="%s">(.*?)</td>' % classe, ligne).group(1))
        if 'class="code"' in ligne:
            lignes.append({"code": cellule("code"), "counters": cellule("compteurs"), "nim": cellule("nim"),
                           "date": cellule("date"), "total": int(cellule("total")), "tva": int(cellule("tva")),
                           "aib": int(cellule("aib"))})
    return lignes


def ordonner(panne, operation):
    e = urllib.parse.urlsplit(emecef)
    c = http.client.HTTPSConnection(e.hostname, e.port, context=contexte, timeout=30)
    c.request("POST", "/_controle/" + panne, body=json.dumps({"operation": operation}),
              headers={"Content-Type": "application/json"})
    r = c.getresponse()
    r.read()
    c.close()
    if r.status != 200:
        raise SystemExit("l'émulateur refuse la panne %s : %d" % (panne, r.status))


# ------------------------------------------------------------------ the société set up by its accountant
nav = Navigateur()


def poster_reglage(chemin, champs, page_du_formulaire):
    page = nav.page(page_du_formulaire)
    cachees = {"csrf_token": re.search(r'name="csrf_token" value="([^"]+)"', page).group(1)}
    statut, loc, texte = nav.soumettre(chemin, dict(champs, **cachees))
    if statut != 302:
        raise SystemExit("réglage refusé sur %s : %d %s" % (chemin, statut, alertes(texte) or texte[:300]))


donnees = json.loads(re.search(r'<script type="application/json" id="sv-donnees">(.*?)</script>',
                               nav.page("/societes/%d/saisie" % sid), re.S).group(1))
comptes = donnees["comptes"]
comptes = list(comptes.values() if isinstance(comptes, dict) else comptes)


def compte_de(prefixe):
    for c in sorted(comptes, key=lambda c: str(c.get("numero"))):
        if str(c.get("numero", "")).startswith(prefixe):
            return c
    raise SystemExit("pas de compte %s dans le plan de la société" % prefixe)


page = nav.page(racine + "/parametres")
choix = re.search(r'<select[^>]*name="journal_vente_id"[^>]*>(.*?)</select>', page, re.S).group(1)
journal = (re.search(r'<option value="(\d+)"[^>]*selected', choix) or re.search(r'<option value="(\d+)"', choix)).group(1)
poster_reglage(racine + "/parametres", {"emecef_actif": "on", "emecef_token": jeton_emecef, "emecef_mode": "test",
                                        "emecef_identifiant_contribuable": ifu, "journal_vente_id": journal,
                                        "delai_echeance_jours": "60", "prefixe_facture": "FV", "prefixe_proforma": "PF",
                                        "prefixe_avoir": "AV"}, racine + "/parametres")
page = nav.page(racine + "/groupes-taxes")
groupe_b = None
for ident, bloc in re.findall(r'action="groupes-taxes/fiscal/(\d+)/modifier"(.*?)</form>', page, re.S):
    if re.search(r'name="code"[^>]*value="B"|>\s*B\s*<', bloc) or groupe_b is None and "18" in bloc:
        groupe_b = ident
if not groupe_b:
    raise SystemExit("groupe fiscal B introuvable sur la page des groupes de taxes")
poster_reglage(racine + "/groupes-taxes/fiscal/%s/modifier" % groupe_b, {"compte_tva_id": compte_de("4431")["numero"]},
               racine + "/groupes-taxes")
poster_reglage(racine + "/bibliotheque/ajouter-prestation",
               {"libelle": "Conseil", "prix_ttc_sans_remise": str(PRIX), "groupe_fiscal_id": groupe_b,
                "compte_produit_id": str(compte_de("706")["id"])}, racine + "/bibliotheque")
page = nav.page(racine + "/etablir-emecef")
selection = lambda nom: re.search(r'<select[^>]*name="%s"[^>]*>(.*?)</select>' % nom, page, re.S).group(1)
client_411 = re.search(r'<option value="(\d+)">411', selection("compte_client_id"))
especes = re.search(r'<option value="(\d+)">Esp', selection("emecef_moyen_paiement_id"))
conseil = re.search(r'<option value="(\d+)">Conseil', selection("ligne_fiche_id"))
if not (client_411 and especes and conseil):
    raise SystemExit("page « Établir une facture e-MECeF » sans client 411, espèces ou « Conseil »")
client_411, especes, conseil = client_411.group(1), especes.group(1), conseil.group(1)


# ------------------------------------------------------------------ the clients
def facture_de(libelle):
    ids = [int(l[0]) for l in sql("SELECT id FROM {p}factures WHERE societe_id = %d AND observations = '%s'" % (sid, libelle))]
    if len(ids) > 1:
        raise SystemExit("vente %s enregistrée %d fois : %s" % (libelle, len(ids), ids))
    return ids[0] if ids else None


def etat(fid):
    l = sql("SELECT emecef_statut, statut, COALESCE(ecriture_id, 0) FROM {p}factures WHERE id = %d" % fid)[0]
    return l[0], l[1], int(l[2])


def normalise(code):
    return code.replace("-", "").replace(" ", "").upper()


def refus_de(texte):
    m = re.search(r'class="alert alert-danger[^"]*"[^>]*>(.*?)</div>', texte, re.S)
    return html.unescape(re.sub(r"<[^>]+>|\s+", " ", m.group(1) if m else texte[:200])).strip()


def saisir_ligne(n, fid, page, d):
    """The portal line `d` typed into the form of `page`: (status, body)."""
    jour, mois, annee = d["date"][:10].split("/")
    champs = dict(champs_du_formulaire(page, "elements-dgi") or {}, code_dgi=d["code"], counters=d["counters"],
                  nim=d["nim"], date_dgi="%s-%s-%s" % (annee, mois, jour), heure_dgi=d["date"][11:],
                  total_dgi=str(d["total"]), tva_dgi=str(d["tva"]), aib_dgi=str(d["aib"]))
    statut, _, texte = n.soumettre(racine + "/facture/%d/elements-dgi" % fid, champs)
    return statut, texte


def ligne_d_une_autre(n, fid, vente, page, autre):
    """A slip: the line `autre` of another sale typed for this one. It must be refused, naming the
    total; accepted, it is counted and the sale is left as it is (the books are checked at the end)."""
    vente["actions"].append("ligne d'une autre vente")
    statut, texte = saisir_ligne(n, fid, page, autre)
    if statut == 200:  # refused: its total, or its code already booked for its own sale
        noter("lignes_autres_refusees")
        return True
    code = sql("SELECT COALESCE(emecef_code_dgi, '') FROM {p}factures WHERE id = %d" % fid)[0][0]
    if normalise(code) == normalise(autre["code"]):
        noter("lignes_autres_acceptees")
        vente["ligne_autre_acceptee"] = autre["code"]
        return False
    return True


def completer(n, fid, vente):
    """« Vérifier auprès de la DGI »: the portal's line of the sale's total, typed in, after the
    line of another sale one time in two (or that of the sale of `vente["echange"]`, at the same
    moment as its client); none there, « La DGI ne détient pas cette facture »."""
    chemin = racine + "/facture/%d/verifier-dgi" % fid
    page = n.page(chemin)
    lignes = portail()
    dgi = [l for l in lignes if l["total"] == vente["quantite"] * PRIX]
    if len(dgi) > 1:
        raise SystemExit("le portail montre %d factures du total de %s" % (len(dgi), vente["libelle"]))
    if dgi:
        echange = vente.pop("echange", None)
        autres = [l for l in lignes if l["total"] != dgi[0]["total"]]
        if echange:
            barriere, quantite = echange
            autres = [l for l in lignes if l["total"] == quantite * PRIX] or autres
            try:
                barriere.wait(60)
            except threading.BrokenBarrierError:
                pass
            noter("echanges_simultanes")
        if autres and (echange or random.random() < 0.5):
            if not ligne_d_une_autre(n, fid, vente, page, autres[0] if echange else random.choice(autres)):
                return
        vente["actions"].append("éléments du portail")
        statut, texte = saisir_ligne(n, fid, page, dgi[0])
        if statut == 200:  # refused: the page says why
            vente["refus_elements"] = refus_de(texte)
    else:
        vente["actions"].append("absente à la DGI")
        n.soumettre(racine + "/facture/%d/absente-dgi" % fid, champs_du_formulaire(page, "absente-dgi") or {})


BOUTONS = ("reconfirmer", "normaliser", "comptabiliser", "annuler-dgi")


def regler(n, fid, vente, limite):
    """Finishes the sale from its page, as its user would, until it is confirmed and booked, or
    finished without normalisation."""
    while time.time() < limite:
        page = n.page(racine + "/%d" % fid)
        fait = False
        if 'href="facture/%d/verifier-dgi"' % fid in page:
            completer(n, fid, vente)
            fait = True
        else:
            for bouton in BOUTONS:
                cachees = champs_du_formulaire(page, "facture/%d/%s" % (fid, bouton))
                if cachees is not None:
                    vente["actions"].append(bouton)
                    n.soumettre(racine + "/facture/%d/%s" % (fid, bouton), cachees)
                    fait = True
                    break
        if fait:
            continue
        emecef_statut, statut, ecriture = etat(fid)
        if emecef_statut == "confirmee" and ecriture:
            vente["issue"] = "comptabilisee"
            return
        if statut == "annulee" or emecef_statut in ("refusee", "annulee"):
            vente["issue"] = "non normalisee (%s)" % emecef_statut
            return
        time.sleep(1)  # a normalisation still claimed by a process that died: the page offers it later
    vente["issue"] = "inachevee"


def client(numero):
    n = Navigateur()
    k = 0
    while not os.path.exists(arret):
        k += 1
        libelle = "chaos-c%d-%d" % (numero, k)
        vente = {"libelle": libelle, "quantite": numero + 1 + n_clients * (k - 1), "facture": None, "issue": None,
                 "actions": [], "saisies": 0}
        with verrou:
            ventes.append(vente)
        emettre(n, vente)
        if vente["facture"] is not None:
            regler(n, vente["facture"], vente, time.time() + DUREE_REGLEMENT)


def emettre(n, vente):
    """The sale `vente` typed on « Établir une facture e-MECeF » until the program holds it."""
    while vente["facture"] is None:
        vente["saisies"] += 1
        page = n.page(racine + "/etablir-emecef")
        formulaire = re.search(r'<form[^>]*id="sv-facture"[^>]*>(.*?)</form>', page, re.S).group(1)
        champs = {k: html.unescape(v) for k, v in re.findall(r'<input type="hidden" name="([^"]+)" value="([^"]*)"',
                                                               formulaire)}
        champs.update(type_document="facture", type_emcef="FV", compte_client_id=client_411, date_facture=DATE,
                      emecef_moyen_paiement_id=especes, observations=vente["libelle"], ligne_fiche_id=conseil,
                      ligne_quantite=str(vente["quantite"]))
        statut, loc, texte = n.soumettre(racine + "/etablir-emecef", champs)
        m = re.search(r"/facturation/(\d+)$", loc)
        vente["facture"] = int(m.group(1)) if m else facture_de(vente["libelle"])
        if vente["facture"] is None and statut == 200:
            refus = re.search(r'class="alert alert-(?:danger|warning)[^"]*"[^>]*>(.*?)</div>', texte, re.S)
            vente["issue"] = "refusee : " + (html.unescape(re.sub(r"<[^>]+>|\s+", " ", refus.group(1))).strip()
                                              if refus else texte[:160])
            return


def paire_a_verifier():
    """Two sales whose confirmations the service counts and whose answers are lost, asked again
    (« à vérifier »), each then finished by its own client; both clients first type the other's
    line at the same moment."""
    barriere = threading.Barrier(2)
    paire = []
    for k, quantite in enumerate((5000, 5001)):
        vente = {"libelle": "chaos-paire-%d" % k, "quantite": quantite, "facture": None, "issue": None, "actions": [],
                 "saisies": 0}
        with verrou:
            ventes.append(vente)
        ordonner("perdue", "confirmation")
        emettre(Navigateur(), vente)
        paire.append(vente)
    paire[0]["echange"] = (barriere, paire[1]["quantite"])
    paire[1]["echange"] = (barriere, paire[0]["quantite"])
    fils = [threading.Thread(target=lambda v=v: v["facture"] is not None and
                             regler(Navigateur(), v["facture"], v, time.time() + DUREE_REGLEMENT)) for v in paire]
    for t in fils:
        t.start()
    for t in fils:
        t.join()


def pertes():
    """A lost answer every half second or so, of a creation or of a confirmation in turn."""
    i = 0
    while not os.path.exists(arret):
        time.sleep(random.uniform(0.3, 0.7))
        ordonner("perdue", ("confirmation", "creation")[i % 2])
        noter("pertes_ordonnees")
        i += 1


# The pair is issued before the other clients start, so that the losses ordered are its own.
paire = threading.Thread(target=paire_a_verifier)
paire.start()
while sum(1 for v in ventes if v["libelle"].startswith("chaos-paire") and v["facture"] is not None) < 2 and paire.is_alive():
    time.sleep(0.2)
fils = [threading.Thread(target=client, args=(i,)) for i in range(n_clients)] + [threading.Thread(target=pertes)]
for t in fils:
    t.start()
for t in fils + [paire]:
    t.join()

# ------------------------------------------------------------------ the DGI's records against the books
echec = False
dgi = portail()
factures = sql("SELECT id, numero_interne, COALESCE(emecef_code_dgi, ''), emecef_statut, COALESCE(ecriture_id, 0), "
               "COALESCE(observations, ''), COALESCE(net_a_payer, 0) FROM {p}factures WHERE societe_id = %d" % sid)
ecritures = {int(l[0]) for l in sql("SELECT id FROM {p}ecritures WHERE societe_id = %d" % sid)}
de_vente = {int(l[0]) for l in sql("SELECT id FROM {p}ecritures WHERE societe_id = %d AND journal_id = %s" % (sid, journal))}
par_code = {}
for f in factures:
    if f[2]:
        par_code.setdefault(normalise(f[2]), []).append(f)
absentes, doubles, sans_ecriture, autre_vente = [], [], [], []
for d in dgi:
    lues = par_code.get(normalise(d["code"]), [])
    if not lues:
        absentes.append(d)
    elif len(lues) > 1:
        doubles.append((d, lues))
    elif int(lues[0][6]) != d["total"] * 100:  # centimes: booked under the code of a sale of another total
        autre_vente.append((d, lues[0]))
    elif lues[0][3] != "confirmee" or int(lues[0][4]) not in ecritures:
        sans_ecriture.append((d, lues[0]))
codes_dgi = {normalise(d["code"]) for d in dgi}
inventees = [f for f in factures if f[2] and normalise(f[2]) not in codes_dgi]
ecritures_des_factures = [int(f[4]) for f in factures if int(f[4])]
partagees = len(ecritures_des_factures) - len(set(ecritures_des_factures))
entrees_en_trop = sorted(de_vente - set(ecritures_des_factures))
issues = {}
for v in ventes:
    cle = (v["issue"] or "?").split(" :")[0]
    issues[cle] = issues.get(cle, 0) + 1
print("Requêtes : %d, formulaires renvoyés : %d, attentes après 409 : %d ; réponses perdues ordonnées à la DGI : %d"
      % (compte["requetes"], compte["renvois"], compte["attentes_409"], compte["pertes_ordonnees"]))
for raison, k in sorted(raisons.items(), key=lambda x: -x[1])[:6]:
    print("  essai en échec : %d × %s" % (k, raison))
print("Ventes : %d (%s) ; ressaisies après une perte : %d" % (
    len(ventes), ", ".join("%s %d" % kv for kv in sorted(issues.items())), sum(v["saisies"] - 1 for v in ventes)))
actions = {}
for v in ventes:
    for a in v["actions"]:
        actions[a] = actions.get(a, 0) + 1
print("  reprises depuis la page de la facture : " + (", ".join("%s %d" % kv for kv in sorted(actions.items())) or "aucune"))
for v in [v for v in ventes if v.get("refus_elements")][:5]:
    print("  éléments du portail refusés : %s : %s" % (v["libelle"], v["refus_elements"]))
for v in [v for v in ventes if v["issue"] != "comptabilisee" and not (v["issue"] or "").startswith("non normalisee")][:5]:
    print("  %s : %s, %s" % (v["libelle"], v["issue"], v["actions"]))
print("Lignes du portail d'une autre vente saisies : refusées %d, acceptées %d ; paire « à vérifier » complétée au même "
      "moment, lignes échangées : %d fois" % (compte["lignes_autres_refusees"], compte["lignes_autres_acceptees"],
                                               compte["echanges_simultanes"]))
print("DGI : %d factures confirmées ; dans les livres une fois avec leur écriture : %d ; absentes des livres %d, "
      "sur plusieurs factures %d, sur une vente d'un autre total %d, sans écriture %d ; codes des livres inconnus de la "
      "DGI %d ; écritures partagées %d, écritures de vente sans facture %d"
      % (len(dgi), len(dgi) - len(absentes) - len(doubles) - len(autre_vente) - len(sans_ecriture), len(absentes),
         len(doubles), len(autre_vente), len(sans_ecriture), len(inventees), partagees, len(entrees_en_trop)))
for d in absentes[:5]:
    print("  absente des livres : %s (%s, total %d)" % (d["code"], d["counters"], d["total"]))
for d, lues in doubles[:5]:
    print("  sur plusieurs factures : %s : %s" % (d["code"], [l[1] for l in lues]))
for d, l in sans_ecriture[:5]:
    print("  sans écriture : %s : %s (%s)" % (d["code"], l[1], l[3]))
for d, l in autre_vente[:5]:
    print("  sur une autre vente : %s (total %d à la DGI) : %s de %s" % (d["code"], d["total"], l[1], int(l[6]) / 100))
# Nothing here is refused, and every sale is finished from its page within its time.
inachevees = [v for v in ventes if v["issue"] != "comptabilisee" and not (v["issue"] or "").startswith("non normalisee")]
if (absentes or doubles or autre_vente or sans_ecriture or inventees or partagees or entrees_en_trop or inachevees or not dgi
        or compte["lignes_autres_acceptees"]):
    echec = True

annee, mois = DATE[:4], str(int(DATE[5:7]))
page = nav.page(racine + "/cloture-dgi?annee=%s&mois=%s" % (annee, mois))
nb = re.search(r"Ventes normalisées \((\d+)\)", page)
totaux = [re.sub(r"<[^>]+>", "", c).strip() for c in re.findall(r'<td class="text-end sv-(?:dgi|journaux|ecart)[^"]*">(.*?)</td>',
                                                                 page)]
ecarts = [html.unescape(re.sub(r"<[^>]+>", "", t)).strip() for t in re.findall(r'<td class="sv-type">(.*?)</td>', page)]
print("Clôture DGI de %s/%s : %s ventes normalisées, %s ; HT %s / %s, TVA %s / %s, AIB %s / %s (DGI / journaux)"
      % (mois, annee, nb.group(1) if nb else "?", "aucun écart" if 'id="sv-aucun-ecart"' in page else
         "écarts : %d (%s)" % (len(ecarts), ", ".join(sorted(set(ecarts)))), *(totaux[0:2] + totaux[3:5] + totaux[6:8])))
if 'id="sv-aucun-ecart"' not in page or not nb or int(nb.group(1)) != len(dgi):
    echec = True
print("ÉCHEC" if echec else "ok")
sys.exit(1 if echec else 0)
