#!/usr/bin/python3
# Restores a backup through the pages of the desktop program's server, as its administrator does
# it by clicks: creates the local workspace, logs in, saves the cabinet into DOSSIER, then
# « Restaurer » on that backup, confirmed with the password. Stops at the confirmation (the
# program then starts again); exits non-zero, saying why, when a step is refused.
#   restauration.py ADRESSE DOSSIER
import http.client
import os
import sys
import urllib.error

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pages_locales  # noqa: E402
from pages_locales import creer_cabinet_et_se_connecter, envoyer, final, lu, page  # noqa: E402

pages_locales.BASE, DOSSIER = sys.argv[1].rstrip('/'), sys.argv[2]
EMAIL, MOT_DE_PASSE = 'afi.dossou@restauration.test', 'Restauration-2025'

creer_cabinet_et_se_connecter('Cabinet Restauré', 'Afi', 'Dossou', EMAIL, MOT_DE_PASSE)
liste = lu(envoyer(page('/admin/sauvegardes/'), '/admin/sauvegardes/sauvegarder', {'dossier': DOSSIER}))
if 'Le cabinet est sauvegardé' not in liste:
    sys.exit('ÉCHEC : pas de sauvegarde')
confirmation = lu(envoyer(liste, '/admin/sauvegardes/restaurer', {}))
# The program closes its window and restarts once the files are restored: its answer comes whole
# first, on a connection it then closes in order (a reset or a cut answer is a failure).
try:
    r = envoyer(confirmation, '/admin/sauvegardes/restaurer/confirmer', {'confirmer': 'oui', 'password': MOT_DE_PASSE},
                final)
    sys.exit(f'ÉCHEC : confirmation sans redirection ({r.status})')
except urllib.error.HTTPError as e:
    if e.code != 302 or e.headers.get('Location') != '/login_local':
        sys.exit(f'ÉCHEC : confirmation refusée ({e.code} {e.headers.get("Location")})')
    try:
        corps = e.read()
    except (http.client.HTTPException, OSError) as coupure:
        sys.exit(f'ÉCHEC : réponse de la confirmation coupée ({coupure!r})')
    if len(corps) != int(e.headers.get('Content-Length', len(corps))):
        sys.exit(f'ÉCHEC : réponse de la confirmation incomplète ({len(corps)} octets)')
except (http.client.HTTPException, OSError) as coupure:
    sys.exit(f'ÉCHEC : confirmation sans réponse ({coupure!r})')
