#!/usr/bin/python3
"""A ledger-like workbook read back by openpyxl in read-only mode, as JSON on stdout: per sheet its
name and rows; per block (account or journal) of the line rows read, debit and credit in centimes
and the last balance, the sheets it stands on, where it was carried; the sheets' carried rows
checked against the lines above them and a journal's « Total » row against its lines (`erreurs`).
   lecture_feuilles.py <classeur.xlsx> gl|journaux"""
import datetime, json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1], read_only=True)
grand_livre = sys.argv[2] == 'gl'
col_d, col_c = (6, 7) if grand_livre else (7, 8)
lib = 5 if grand_livre else 6
cents = lambda v: int(round((v or 0) * 100))
feuilles, blocs, erreurs = [], {}, []
bloc = None
for ws in wb.worksheets:
    n = 0
    en_tete = False
    courant = None  # the block's sums since the sheet's heading row, as the sheet shows them
    for r in ws.iter_rows(values_only=True):
        n += 1
        if not en_tete:
            en_tete = len(r) > 1 and r[0] in ('Compte', 'Journal') and r[1] == 'Date'
            continue
        r = list(r) + [None] * (9 - len(r))
        if isinstance(r[1], datetime.datetime):
            b = blocs[bloc]
            b['debit'] += cents(r[col_d]); b['credit'] += cents(r[col_c]); b['lignes'] += 1
            if grand_livre: b['solde'] = cents(r[8])
            courant[0] += cents(r[col_d]); courant[1] += cents(r[col_c])
        elif r[0]:
            nom = r[0].split(' — ')[0]
            if r[0].endswith(' (suite)'):
                if nom != bloc: erreurs.append(ws.title + ': suite de ' + nom + ' après ' + str(bloc))
            else:
                bloc = nom
                blocs[bloc] = {'debit': 0, 'credit': 0, 'solde': 0, 'lignes': 0, 'feuilles': []}
            blocs[bloc]['feuilles'].append(ws.title)
            courant = [0, 0]
        elif r[lib] == 'Report':
            b = blocs[bloc]
            if [cents(r[col_d]), cents(r[col_c])] != [b['debit'], b['credit']]: erreurs.append(ws.title + ': Report ' + bloc)
            b['report'] = ws.title
            courant = [cents(r[col_d]), cents(r[col_c])]
        elif r[lib] == 'À reporter':
            b = blocs[bloc]
            if [cents(r[col_d]), cents(r[col_c])] != [b['debit'], b['credit']] or courant != [b['debit'], b['credit']]:
                erreurs.append(ws.title + ': À reporter ' + bloc)
            if grand_livre and cents(r[8]) != b['solde']: erreurs.append(ws.title + ': solde reporté ' + bloc)
            blocs[bloc]['a_reporter'] = ws.title
        elif isinstance(r[lib], str) and r[lib].startswith('Total '):
            b = blocs[bloc]
            if [cents(r[col_d]), cents(r[col_c])] != [b['debit'], b['credit']]: erreurs.append(ws.title + ': ' + r[lib])
    feuilles.append({'nom': ws.title, 'lignes': n})
print(json.dumps({'feuilles': feuilles, 'blocs': blocs, 'erreurs': erreurs}))
