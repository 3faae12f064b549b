# The pages of the desktop program's server, driven as a user does by clicks: the forms of a page
# with their hidden fields (the CSRF token), sent with the cookies of one session. Shared by the
# desktop tests' scripts. Run as a program, creates the local workspace of a new installation,
# logs in and prints the dashboard's page:
#   pages_locales.py ADRESSE NOM_DU_CABINET E-MAIL MOT_DE_PASSE
import html.parser
import http.cookiejar
import sys
import urllib.parse
import urllib.request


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
BASE = ''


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


def creer_cabinet_et_se_connecter(nom_cabinet, prenom, nom, email, mot_de_passe):
    """Creates the local workspace, then logs in: the dashboard's page."""
    lu(envoyer(page('/creer-cabinet-local'), '/creer-cabinet-local',
               {'nom_cabinet': nom_cabinet, 'prenom': prenom, 'nom': nom, 'email': email,
                'password': mot_de_passe, 'password_confirm': mot_de_passe}))
    return se_connecter(email, mot_de_passe)


def se_connecter(email, mot_de_passe):
    tableau = lu(envoyer(page('/login_local'), '/login_local', {'email': email, 'password': mot_de_passe}))
    if 'Déconnexion' not in tableau and 'logout' not in tableau:
        sys.exit('ÉCHEC : connexion refusée')
    return tableau


if __name__ == '__main__':
    BASE = sys.argv[1].rstrip('/')
    print(creer_cabinet_et_se_connecter(sys.argv[2], 'Essai', 'Poste', sys.argv[3], sys.argv[4]))
