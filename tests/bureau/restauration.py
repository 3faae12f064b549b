#!/usr/bin/python3
# Restores a backup through the pages of the desktop program's server, as its administrator does
# it by clicks: creates the local workspace, logs in, saves the cabinet into DOSSIER, then
# « Restaurer » on that backup, confirmed with the password. Stops at the confirmation (the
# program then starts again); exits non-zero, saying why, when a step is refused.
#   restauration.py ADRESSE DOSSIER
import html.parser
import http.client
import http.cookiejar
import sys
import urllib.error
import urllib.parse
import urllib.request

BASE, DOSSIER = sys.argv[1].rstrip('/'), sys.argv[2]
EMAIL, MOT_DE_PASSE = 'afi.dossou@restauration.test', 'Restauration-2025'


class Formulaires(html.parser.HTMLParser):
    """The forms of a page: their action and the values of their hidden fields."""

    def __init__(self):
        super().__init__()
        self.formulaires, self.courant = [], None

    def handle_starttag(self, balise, attributs):
        a = dict(attributs)
        if balise == 'form':
            self.courant = {'action': a.get('action', ''), 'champs': {}}
            self.formulaires.append(self.courant)
        elif balise == 'input' and self.courant is not None and a.get('type') == 'hidden' and a.get('name'):
            self.courant['champs'][a['name']] = a.get('value', '')

    def handle_endtag(self, balise):
        if balise == 'form':
            self.courant = None


class SansRedirection(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args):
        return None


cookies = http.cookiejar.CookieJar()
client = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(cookies))
final = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(cookies), SansRedirection)


def page(chemin):
    with client.open(BASE + chemin, timeout=60) as r:
        return r.read().decode()


def formulaire(texte, action):
    p = Formulaires()
    p.feed(texte)
    for f in p.formulaires:
        if f['action'].endswith(action):
            return f
    sys.exit(f'ÉCHEC : pas de formulaire {action}')


def envoyer(texte, action, champs, ouvreur=client):
    f = formulaire(texte, action)
    corps = urllib.parse.urlencode({**f['champs'], **champs}).encode()
    return ouvreur.open(urllib.request.Request(BASE + action, data=corps), timeout=120)


def lu(reponse):
    with reponse as r:
        return r.read().decode()


lu(envoyer(page('/creer-cabinet-local'), '/creer-cabinet-local',
           {'nom_cabinet': 'Cabinet Restauré', 'prenom': 'Afi', 'nom': 'Dossou', 'email': EMAIL,
            'password': MOT_DE_PASSE, 'password_confirm': MOT_DE_PASSE}))
tableau = lu(envoyer(page('/login_local'), '/login_local', {'email': EMAIL, 'password': MOT_DE_PASSE}))
if 'Déconnexion' not in tableau and 'logout' not in tableau:
    sys.exit('ÉCHEC : connexion refusée')
liste = lu(envoyer(page('/admin/sauvegardes/'), '/admin/sauvegardes/sauvegarder', {'dossier': DOSSIER}))
if 'Le cabinet est sauvegardé' not in liste:
    sys.exit('ÉCHEC : pas de sauvegarde')
confirmation = lu(envoyer(liste, '/admin/sauvegardes/restaurer', {}))
# The program closes its window and stops its server as soon as the files are restored: the
# answer may be cut short by the restart.
try:
    r = envoyer(confirmation, '/admin/sauvegardes/restaurer/confirmer', {'confirmer': 'oui', 'password': MOT_DE_PASSE},
                final)
    sys.exit(f'ÉCHEC : confirmation sans redirection ({r.status})')
except urllib.error.HTTPError as e:
    if e.code != 302 or e.headers.get('Location') != '/login_local':
        sys.exit(f'ÉCHEC : confirmation refusée ({e.code} {e.headers.get("Location")})')
except (http.client.RemoteDisconnected, ConnectionResetError):
    pass
