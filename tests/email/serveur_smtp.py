#!/usr/bin/python3
"""A real SMTP server on loopback for the tests of the mail transport.

Usage: serveur_smtp.py DOSSIER MODE LOGIN MOT_DE_PASSE
MODE: "starttls" (plain port, STARTTLS required before AUTH), "tls" (TLS from the first byte),
"sans_starttls" (plain port that never offers STARTTLS). The certificate is DOSSIER/smtp.pem
(key DOSSIER/smtp.key), made by the caller. Each accepted message is written to
DOSSIER/messages/<n>.eml (raw content), with its envelope (mail_from, rcpt_tos) in <n>.json. Recipients whose local
part starts with "refuse" are refused (550). Prints the port on stdout once ready, then serves
until its standard input closes.
"""
import json
import warnings
import os
import socket
import ssl
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

warnings.filterwarnings("ignore", category=DeprecationWarning)

dossier, mode, login, mot_de_passe = sys.argv[1:5]
messages = os.path.join(dossier, "messages")
os.makedirs(messages, exist_ok=True)


class Gestionnaire:
    n = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.split("@")[0].startswith("refuse"):
            return "550 5.1.1 Destinataire inconnu"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        Gestionnaire.n += 1
        base = os.path.join(messages, "%03d" % Gestionnaire.n)
        with open(base + ".eml.tmp", "wb") as f:
            f.write(envelope.original_content)
        with open(base + ".json", "w") as f:
            json.dump({"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos}, f)
        os.rename(base + ".eml.tmp", base + ".eml")
        return "250 Message accepté"


def authentifier(server, session, envelope, mechanism, auth_data):
    if isinstance(auth_data, LoginPassword) and auth_data.login.decode() == login \
            and auth_data.password.decode() == mot_de_passe:
        return AuthResult(success=True)
    return AuthResult(success=False, handled=False)


contexte = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
contexte.load_cert_chain(os.path.join(dossier, "smtp.pem"), os.path.join(dossier, "smtp.key"))

s = socket.socket()
s.bind(("127.0.0.1", 0))
port = s.getsockname()[1]
s.close()

# Over TLS from the first byte the whole session is encrypted: aiosmtpd only tracks STARTTLS.
options = dict(hostname="127.0.0.1", port=port, authenticator=authentifier, auth_require_tls=(mode == "starttls"))
if mode == "tls":
    controleur = Controller(Gestionnaire(), ssl_context=contexte, **options)
elif mode == "starttls":
    controleur = Controller(Gestionnaire(), tls_context=contexte, require_starttls=True, **options)
else:
    controleur = Controller(Gestionnaire(), **options)
controleur.start()
print(port, flush=True)
sys.stdin.read()
controleur.stop()
