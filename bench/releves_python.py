#!/usr/bin/python3
"""The peer of bench_app_releves: the same camt.053 statement read with the standard library's
ElementTree and matched the same way (same amount, 5 days either side) against the account's
unpointed lines read from the same société file with sqlite3.

    /usr/bin/python3 bench/releves_python.py DOSSIER   (releve.xml and societe.db, left by the bench)
"""
import datetime
import sqlite3
import sys
import time
import xml.etree.ElementTree as ET
from collections import defaultdict
from decimal import Decimal

dossier = sys.argv[1]
debut = time.perf_counter()
ns = {"c": "urn:iso:std:iso:20022:tech:xsd:camt.053.001.08"}
racine = ET.parse(dossier + "/releve.xml").getroot()
lignes = []
for e in racine.iterfind(".//c:Ntry", ns):
    cts = int(Decimal(e.find("c:Amt", ns).text) * 100)
    if e.find("c:CdtDbtInd", ns).text == "DBIT":
        cts = -cts
    jour = datetime.date.fromisoformat(e.find("c:BookgDt/c:Dt", ns).text)
    lignes.append((jour, cts))
lecture = time.perf_counter() - debut
t = time.perf_counter()
jours = [j for j, _ in lignes]
de = min(jours) - datetime.timedelta(days=5)
a = max(jours) + datetime.timedelta(days=5)
db = sqlite3.connect(dossier + "/societe.db")
compte = db.execute("SELECT id FROM comptes WHERE numero = '52100000'").fetchone()[0]
par_montant = defaultdict(list)
for lid, jour, cts in db.execute(
        "SELECT l.id, l.date_ecriture, COALESCE(l.debit, 0) - COALESCE(l.credit, 0) FROM ecriture_lignes l "
        "WHERE l.compte_id = ? AND l.date_ecriture BETWEEN ? AND ? "
        "AND NOT EXISTS (SELECT 1 FROM pointage_lignes p WHERE p.ligne_id = l.id)",
        (compte, de.isoformat(), a.isoformat())):
    par_montant[cts].append((datetime.date.fromisoformat(jour[:10]), lid))
exactes = 0
for jour, cts in lignes:
    candidats = [lid for d, lid in par_montant.get(cts, ()) if abs((d - jour).days) <= 5]
    exactes += len(candidats) == 1
appariement = time.perf_counter() - t
print("python3 (ElementTree + sqlite3) lecture %6.0f ms, propositions %6.0f ms : total %6.0f ms — %d lignes, %d uniques"
      % (lecture * 1000, appariement * 1000, (time.perf_counter() - debut) * 1000, len(lignes), exactes))
