# Peer of bench_app_immo: the same depreciation schedules computed in Python, printing the grand
# total of the annuities, the total depreciation at 31/12/2024, then the seconds on its last line.
import sys, time
from datetime import date, timedelta
from math import ceil

def cartes(n):
    x = 20241231
    def alea():
        nonlocal x
        x = (x * 6364136223846793005 + 1442695040888963407) % (1 << 64)
        return x >> 33
    out = []
    for _ in range(n):
        vo = (100000 + alea() % 100000000) / 100.0
        duree = 1 + alea() % 10
        acq = date(2015, 1, 1) + timedelta(days=alea() % 3650)
        methode = 'lineaire' if alea() % 2 == 0 else 'degressif'
        out.append((vo, duree, acq, methode))
    return out

def ajouter_mois(d, n):
    t = d.month - 1 + n
    a, m = d.year + t // 12, t % 12 + 1
    fins = [31, 29 if (a % 4 == 0 and a % 100 != 0) or a % 400 == 0 else 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]
    return date(a, m, min(d.day, fins[m - 1]))

def nb_mois(d, f):
    fe = f + timedelta(days=1)
    return (fe.year - d.year) * 12 + fe.month - d.month

def periodes(depart, mois):
    # Civil fiscal years cover every date of the bench.
    res, cur, conso = [], depart, 0
    while conso < mois:
        fin = date(cur.year, 12, 31)
        n = nb_mois(cur, fin)
        reste = mois - conso
        if n >= reste:
            fin = min(fin, ajouter_mois(cur, reste) - timedelta(days=1))
            n = reste
        if n < 0:
            n = 0
        res.append((cur, fin, n))
        conso += n
        cur = fin + timedelta(days=1)
    return res

def tableau(vo, duree, acq, methode):
    ps = periodes(acq, duree * 12)
    rows = []
    va = vo
    if methode == 'lineaire':
        taux_jour = va / ((ps[-1][1] - ps[0][0]).days + 1)
        cumul, vnc = 0.0, va
        for i, (d, f, n) in enumerate(ps):
            j = (f - d).days + 1
            a = min(round(taux_jour * j, 2), vnc)
            if a <= 0:
                break
            if i == len(ps) - 1:
                a = round(vnc, 2)
            cumul = round(cumul + a, 2)
            vnc = round(va - cumul, 2)
            rows.append((d, f, j, a, cumul))
            if vnc <= 0.005:
                break
    else:
        coeff = {3: 1.5, 4: 2.0, 5: 2.5, 6: 2.5}.get(duree, 2.5 if duree >= 6 else 1.5)
        td = round(1.0 / duree * coeff * 100, 4)
        cumul, vnc, ecoules = 0.0, va, 0
        for i, (d, f, n) in enumerate(ps):
            if vnc <= 0.005:
                break
            j = (f - d).days + 1
            ar = max(1, ceil((duree * 12 - ecoules) / 12))
            te = max(td, 1.0 / ar * 100)
            a = min(round(vnc * (te / 100) * j / 365.0, 2), vnc)
            if a <= 0:
                break
            if i == len(ps) - 1:
                a = round(vnc, 2)
            cumul = round(cumul + a, 2)
            vn = round(va - cumul, 2)
            rows.append((d, f, j, a, cumul))
            vnc = max(0.0, vn)
            ecoules += n
    return rows

def cumul_au(rows, dref):
    if not rows or dref < rows[0][0]:
        return 0.0
    for d, f, j, a, c in rows:
        if f >= dref:
            fr = max(0, min((dref - d).days + 1, j)) / j
            return round(c - a + round(a * fr, 2), 2)
    return rows[-1][4]

n = int(sys.argv[1])
cs = cartes(n)
t0 = time.perf_counter()
total, au = 0.0, 0.0
for vo, duree, acq, methode in cs:
    rows = tableau(vo, duree, acq, methode)
    for r in rows:
        total = round(total + r[3], 2)
    au = round(au + cumul_au(rows, date(2024, 12, 31)), 2)
t = time.perf_counter() - t0
print('%.2f' % total)
print('%.2f' % au)
print(t)
