"""Prepares the load bench of the on-line service: N logged-in sessions, each with a société of
its own (on-line one cabinet per session; on the desktop one cabinet whose user opens N
sessions), and writes one line per session: cookie, CSRF token, société id, an entry to post.
On-line a cabinet is created once the code mailed to its address is given back: COURRIER is the
folder where the local mail server writes the messages it receives.
Usage: charge_en_ligne_preparer.py URL en_ligne|bureau N FICHIER [COURRIER]"""
import email
import email.policy
import html
import os
import http.cookiejar
import json
import re
import sys
import urllib.parse
import urllib.request

base, mode, n, sortie = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
courrier = sys.argv[5] if len(sys.argv) > 5 else None
MDP = "mot-de-passe-du-banc"


class SansRedirection(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *a, **k):
        return None


def client():
    jar = http.cookiejar.CookieJar()
    op = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(jar), SansRedirection)
    op.jar = jar
    return jar, op


def appel(op, chemin, champs=None):
    donnees = urllib.parse.urlencode(champs).encode() if champs is not None else None
    try:
        r = op.open(base + chemin, data=donnees)
        resultat = r.status, r.headers.get("Location", ""), r.read().decode()
    except urllib.error.HTTPError as e:
        resultat = e.code, e.headers.get("Location", ""), e.read().decode(errors="replace")
    # The production cookies are "Secure"; the bench speaks plain HTTP on the loopback.
    for c in op.jar:
        c.secure = False
    return resultat


def jeton(op, chemin):
    _, _, page = appel(op, chemin)
    m = re.search(r'name="csrf_token" value="([^"]+)"', page)
    if not m:
        raise SystemExit("pas de jeton CSRF sur " + chemin)
    return m.group(1)


def poster(op, chemin, champs, page_du_jeton=None):
    champs = dict(champs, csrf_token=jeton(op, page_du_jeton or chemin))
    return appel(op, chemin, champs)


def dernier_code():
    """The 6-digit code of the last message the mail server received."""
    messages = sorted(f for f in os.listdir(courrier) if f.endswith(".eml")) if courrier and os.path.isdir(courrier) else []
    if not messages:
        raise SystemExit("aucun courrier reçu dans %s" % courrier)
    with open(os.path.join(courrier, messages[-1]), "rb") as f:
        corps = email.message_from_binary_file(f, policy=email.policy.default).get_body(("plain",)).get_content()
    m = re.search(r"\b(\d{6})\b", corps)
    if not m:
        raise SystemExit("pas de code dans le courrier %s" % messages[-1])
    return m.group(1)


def inscrire(op, i):
    statut, loc, _ = poster(op, "/inscription", {"nom_cabinet": "Cabinet banc %d" % i, "nom": "Banc", "prenom": "Util",
                                                 "email": "u%d@banc.bj" % i, "password": MDP, "password_confirm": MDP})
    if mode == "en_ligne":
        if statut != 302 or "verifier-email" not in loc:
            raise SystemExit("inscription refusée pour u%d (%s %s)" % (i, statut, loc))
        statut, loc, _ = poster(op, "/verifier-email", {"code": dernier_code()})
        if statut != 302 or "dashboard" not in loc:
            raise SystemExit("code refusé pour u%d (%s %s)" % (i, statut, loc))


lignes = []
for i in range(n):
    jar, op = client()
    compte = i if mode == "en_ligne" else 0
    if mode == "en_ligne" or i == 0:
        inscrire(op, compte)
    if mode != "en_ligne":  # on-line the proved code has opened the session already
        statut, loc, _ = poster(op, "/login_local", {"email": "u%d@banc.bj" % compte, "password": MDP})
        if statut != 302 or "dashboard" not in loc:
            raise SystemExit("connexion refusée pour u%d (%s %s)" % (compte, statut, loc))
    # Each société its own IFU, 32012345678 then its rank on two digits: the invoicing trials'
    # e-MECeF settings name it.
    poster(op, "/societes/creer", {"raison_sociale": "Banc %d SARL" % i, "forme_juridique": "SARL",
                                   "numero_dossier": "B-%d" % i, "pays": "Bénin", "date_creation": "2020-01-01",
                                   "ifu": "32012345678%02d" % i})
    poster(op, "/societes/creer/etape2", {"exercice_n_debut": "2025-01-01", "exercice_n_fin": "2025-12-31",
                                          "date_cloture_exercice": "31", "mois_cloture_exercice": "12", "devise": "XOF"})
    poster(op, "/societes/creer/etape3", {"capital_social": "1000000", "nombre_parts": "100"})
    poster(op, "/societes/creer/etape4", {})
    _, loc, _ = appel(op, "/societes/creer/finaliser")
    m = re.search(r"/societes/(\d+)", loc)
    if not m:
        raise SystemExit("société non créée (%s)" % loc)
    sid = int(m.group(1))
    appel(op, "/societes/%d" % sid)
    _, _, page = appel(op, "/societes/%d/saisie" % sid)
    d = re.search(r'<script type="application/json" id="sv-donnees">(.*?)</script>', page, re.S)
    if not d:
        raise SystemExit("page de saisie illisible pour la société %d" % sid)
    donnees = json.loads(d.group(1))
    comptes = donnees["comptes"]
    comptes = comptes.values() if isinstance(comptes, dict) else comptes

    def compte_id(prefixe):
        for c in comptes:
            if str(c.get("numero", "")).startswith(prefixe):
                return c["id"]
        raise SystemExit("pas de compte %s" % prefixe)

    journal = donnees["journaux"][0]["id"]
    ecriture = {"societe_id": sid, "journal_id": journal, "date_ecriture": "2025-03-15", "libelle": "Achat banc",
                "lignes": [{"compte_id": compte_id("601"), "libelle": "Achat", "debit": 1000},
                           {"compte_id": compte_id("401"), "libelle": "Fournisseur", "credit": 1000}]}
    csrf = re.search(r'name="csrf_token" value="([^"]+)"', page) or re.search(r'csrf[_-]token" content="([^"]+)"', page)
    csrf = csrf.group(1) if csrf else jeton(op, "/societes/%d/plan-comptable" % sid)
    cookie = "; ".join("%s=%s" % (c.name, c.value) for c in jar)
    lignes.append("\t".join([cookie, html.unescape(csrf), str(sid), json.dumps(ecriture)]))

with open(sortie, "w") as f:
    f.write("\n".join(lignes) + "\n")
