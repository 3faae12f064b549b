# Peer of bench_app_paie: the same validated payslips of 2025 read from the same société file and
# computed with `decimal` (gross, CNSS with its ceiling, ITS by brackets, net), printing the grand
# totals, then the seconds on its last line.
import json, sqlite3, sys, time
from decimal import Decimal, ROUND_HALF_UP

def franc(v):
    return v.quantize(Decimal(1), rounding=ROUND_HALF_UP)

def main(chemin):
    t0 = time.perf_counter()
    db = sqlite3.connect(chemin)
    params = {t: json.loads(d) for t, d in db.execute(
        "SELECT type_parametre, donnees_json FROM parametres_paie ORDER BY date_effet")}
    cnss, bareme, plafond = params["taux_cnss"], params["bareme_its"], params["plafond_ss"]
    sal, pat = Decimal(str(cnss["salarial"])), Decimal(str(cnss["patronal"]))
    lignes = {}
    for b, m, sens, comp, alleg in db.execute(
            "SELECT l.bulletin_id, l.montant, l.sens, l.est_complementaire, l.est_allegement FROM lignes_paie l "
            "JOIN bulletins_paie b ON b.id = l.bulletin_id WHERE b.statut = 'valide' "
            "AND b.periode_debut >= '2025-01-01' AND b.periode_fin <= '2025-12-31' ORDER BY l.ordre, l.id"):
        if comp or alleg:
            continue
        v = Decimal(m) / 100  # amounts are stored in centimes
        lignes[b] = lignes.get(b, Decimal(0)) + (-v if sens == "retenue" else v)
    brut_t = its_t = net_t = Decimal(0)
    n = 0
    for bid, plaf in db.execute(
            "SELECT id, applique_plafond_ss FROM bulletins_paie WHERE statut = 'valide' "
            "AND periode_debut >= '2025-01-01' AND periode_fin <= '2025-12-31' ORDER BY salarie_id, periode_debut"):
        brut = max(lignes.get(bid, Decimal(0)), Decimal(0))
        assiette = min(brut, Decimal(str(plafond["montant"]))) if plaf else brut
        cnss_sal = franc(assiette * sal / 100)
        imposable = max(brut - Decimal(str(bareme["exoneration_base"])), Decimal(0))
        its, bas = Decimal(0), Decimal(0)
        for tr in bareme["tranches"]:
            haut = None if tr["largeur"] is None else bas + Decimal(str(tr["largeur"]))
            part = max(Decimal(0), (imposable if haut is None else min(imposable, haut)) - bas)
            if part > 0:
                its += franc(part * Decimal(str(tr["taux"])) / 100)
            if haut is None:
                break
            bas = haut
        brut_t += brut
        its_t += its
        net_t += brut - cnss_sal - its
        n += 1
    secondes = time.perf_counter() - t0
    print("  python decimal : %d bulletins (brut %s, ITS %s, net %s)" % (n, brut_t, its_t, net_t))
    print("%.6f" % secondes)

main(sys.argv[1])
