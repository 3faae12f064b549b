// The totals of an invoicing document computed in the browser the way the server computes them,
// for the entry forms to show while lines are typed; the server's computation stays the one
// stored. Numbers are exact decimals (a BigInt coefficient and a power of ten), each operation
// rounded to 34 significant digits ties to even as the server's decimals are; the amounts the
// server derives in double precision are derived here in double precision too, in the same order.
(function () {
  'use strict';
  var PRECISION = 34;
  function puissance(n) { return 10n ** BigInt(n); }
  function abs(c) { return c < 0n ? -c : c; }
  function chiffres(c) { return abs(c).toString().length; }

  // value = c × 10^e
  function D(c, e) { this.c = c; this.e = e; }

  // Drops the digits beyond `n` significant ones, ties to even; `reste` says that something
  // non-zero lies beyond the coefficient (an inexact quotient).
  function reduire(c, e, reste) {
    var k = chiffres(c) - PRECISION;
    if (k <= 0) return new D(c, e);
    var p = puissance(k), q = abs(c) / p, r = abs(c) % p, moitie = p / 2n;
    if (r > moitie || (r === moitie && (reste || q % 2n === 1n))) q += 1n;
    return reduire(c < 0n ? -q : q, e + k, false);
  }

  // "1234.56", "-0.5", "18" → exact value; null when unreadable.
  D.lire = function (t) {
    var m = /^([+-]?)(\d*)(?:\.(\d*))?$/.exec(String(t == null ? '' : t).trim());
    if (!m || (m[2] === '' && !m[3])) return null;
    var frac = m[3] || '';
    var c = BigInt((m[2] || '0') + frac);
    return new D(m[1] === '-' ? -c : c, -frac.length);
  };
  D.lireOuZero = function (t) { return D.lire(t) || new D(0n, 0); };
  D.centimes = function (n) { return new D(BigInt(n), -2); };
  D.entier = function (n) { return new D(BigInt(n), 0); };
  // The exact value of a double.
  D.duDouble = function (x) {
    if (x === 0 || !isFinite(x)) return new D(0n, 0);
    var vue = new DataView(new ArrayBuffer(8));
    vue.setFloat64(0, x);
    var haut = vue.getUint32(0), bas = vue.getUint32(4);
    var signe = haut >>> 31, exposant = (haut >>> 20) & 0x7ff;
    var mantisse = (BigInt(haut & 0xfffff) << 32n) | BigInt(bas);
    if (exposant === 0) exposant = 1; else mantisse |= 1n << 52n;
    var e2 = exposant - 1075;
    var c, e;
    if (e2 >= 0) { c = mantisse << BigInt(e2); e = 0; } else { c = mantisse * 5n ** BigInt(-e2); e = e2; }
    return new D(signe ? -c : c, e);
  };
  D.prototype.plus = function (b) {
    var e = Math.min(this.e, b.e);
    return reduire(this.c * puissance(this.e - e) + b.c * puissance(b.e - e), e, false);
  };
  D.prototype.moins = function (b) { return this.plus(new D(-b.c, b.e)); };
  D.prototype.fois = function (b) { return reduire(this.c * b.c, this.e + b.e, false); };
  D.prototype.divise = function (b) {
    if (b.c === 0n) throw new Error('division par zéro');
    var k = Math.max(0, PRECISION + 2 + chiffres(b.c) - chiffres(this.c));
    var n = abs(this.c) * puissance(k), q = n / abs(b.c), r = n % abs(b.c);
    var negatif = (this.c < 0n) !== (b.c < 0n);
    return reduire(negatif ? -q : q, this.e - b.e - k, r !== 0n);
  };
  // Rounded to `decimales` places: 'haut' ties away from zero, 'pair' ties to even.
  D.prototype.arrondi = function (decimales, regle) {
    var cible = -decimales;
    if (this.e >= cible) return new D(this.c * puissance(this.e - cible), cible);
    var p = puissance(cible - this.e), q = abs(this.c) / p, r = abs(this.c) % p, double = r * 2n;
    if (double > p || (double === p && (regle === 'haut' || q % 2n === 1n))) q += 1n;
    return new D(this.c < 0n ? -q : q, cible);
  };
  D.prototype.signe = function () { return this.c > 0n ? 1 : this.c < 0n ? -1 : 0; };
  D.prototype.estZero = function () { return this.c === 0n; };
  D.prototype.texte = function () {
    if (this.e >= 0) return (this.c * puissance(this.e)).toString();
    var s = abs(this.c).toString().padStart(-this.e + 1, '0');
    var i = s.length + this.e;
    return (this.c < 0n ? '-' : '') + s.slice(0, i) + '.' + s.slice(i);
  };
  D.prototype.nombre = function () { return Number(this.texte()); };

  var CENT = D.entier(100), UN = D.entier(1);
  function arrondir(v) { return v.arrondi(2, 'haut'); }
  function arrondirDgi(v) { return v.arrondi(0, 'pair'); }
  // An amount computed in double precision, to the cent from the double's exact value, exact
  // ties to even (the server prints it with %.2f).
  function montantDuDouble(x) { return D.duDouble(x).arrondi(2, 'pair'); }

  // Simple mode. lignes: {quantite, prix_ht (D), remise (D or null), exact (D or null), ttc (D or
  // null: the line's TTC)}; taxes: {libelle, taux (D), retenue}. Lines that all carry their TTC:
  // the TTC is their sum, the HT taken from it at the collected rates, each collected tax on the
  // HT and the highest rate's taking what the rounding leaves. Otherwise each line to the cent,
  // each tax once on the total HT.
  function simple(lignes, taxes) {
    if (lignes.length && lignes.every(function (l) { return l.ttc; })) return simpleDepuisTtc(lignes, taxes);
    var totalHt = new D(0n, 0);
    lignes.forEach(function (l) {
      var remise = l.remise || new D(0n, 0), brut;
      if (l.exact) {
        brut = l.quantite.fois(l.exact).fois(UN.moins(remise.divise(CENT)));
      } else {
        brut = l.quantite.fois(l.prix_ht);
        if (!remise.estZero()) brut = brut.fois(UN.moins(remise.divise(CENT)));
      }
      totalHt = totalHt.plus(arrondir(brut));
    });
    var totalTaxes = new D(0n, 0), retenues = new D(0n, 0), rangs = [];
    taxes.forEach(function (t) {
      var montant = arrondir(totalHt.fois(t.taux).divise(CENT));
      rangs.push({ libelle: t.libelle, montant: montant });
      if (t.retenue) retenues = retenues.plus(montant); else totalTaxes = totalTaxes.plus(montant);
    });
    var ttc = totalHt.plus(totalTaxes);
    return { total_ht: totalHt, taxes: rangs, total_ttc: ttc, net_a_payer: ttc.moins(retenues) };
  }
  function simpleDepuisTtc(lignes, taxes) {
    var inclus = new D(0n, 0);
    taxes.forEach(function (t) { if (!t.retenue) inclus = inclus.plus(t.taux); });
    var diviseur = UN.plus(inclus.divise(CENT));
    var ttc = new D(0n, 0);
    lignes.forEach(function (l) { ttc = ttc.plus(l.ttc); });
    var ht = arrondir(ttc.divise(diviseur));
    var collectees = new D(0n, 0), retenues = new D(0n, 0), rangs = [], principale = null;
    taxes.forEach(function (t) {
      var r = { libelle: t.libelle, montant: arrondir(ht.fois(t.taux).divise(CENT)) };
      rangs.push(r);
      if (t.retenue) { retenues = retenues.plus(r.montant); return; }
      collectees = collectees.plus(r.montant);
      if (!principale || t.taux.moins(principale.taux).signe() > 0) principale = { taux: t.taux, rang: r };
    });
    if (principale && !inclus.estZero()) principale.rang.montant = principale.rang.montant.plus(ttc.moins(ht).moins(collectees));
    return { total_ht: ht, taxes: rangs, total_ttc: ttc, net_a_payer: ttc.moins(retenues) };
  }

  // e-MECeF mode. lignes: {quantite (D), ttc (D: the line's TTC), taux (D), ts (D or null),
  // groupe: {id, code} or null}; aib: {libelle, taux (D)} or null. Whole francs, ties to even,
  // as the service counts: a tax group's TTC is its lines' unit price × quantity summed and
  // rounded once, its HT taken from that TTC, its VAT the rest plus the VAT of each TS.
  function emecef(lignes, aib) {
    var totalTs = new D(0n, 0), groupes = [];
    lignes.forEach(function (l) {
      var prix = l.quantite.estZero() ? new D(0n, 0) : arrondirDgi(l.ttc.divise(l.quantite));
      var id = l.groupe ? l.groupe.id : null;
      var g = groupes.find(function (x) { return x.id === id && x.taux.moins(l.taux).estZero(); });
      if (!g) {
        g = { id: id, libelle: l.groupe ? l.groupe.libelle : null, taux: l.taux, ttc: new D(0n, 0), tvaTs: new D(0n, 0) };
        groupes.push(g);
      }
      g.ttc = g.ttc.plus(prix.fois(l.quantite));
      var ts = l.ts || new D(0n, 0);
      if (!l.taux.estZero() && !ts.estZero()) g.tvaTs = g.tvaTs.plus(arrondirDgi(ts.fois(l.taux).divise(CENT)));
      totalTs = totalTs.plus(ts);
    });
    var totalHt = new D(0n, 0), totalTva = new D(0n, 0), parGroupe = [];
    groupes.forEach(function (g) {
      var ttc = arrondirDgi(g.ttc);
      var ht = g.taux.estZero() ? ttc : arrondirDgi(ttc.divise(UN.plus(g.taux.divise(CENT))));
      var tva = ttc.moins(ht).plus(g.tvaTs);
      totalHt = totalHt.plus(ht);
      totalTva = totalTva.plus(tva);
      if (g.id == null || tva.estZero()) return;
      var r = parGroupe.find(function (x) { return x.id === g.id; });
      if (r) r.montant = r.montant.plus(tva); else parGroupe.push({ id: g.id, libelle: g.libelle, montant: tva });
    });
    var rangs = parGroupe.filter(function (g) { return g.montant.signe() > 0; })
      .map(function (g) { return { libelle: g.libelle, montant: g.montant }; });
    if (totalTs.signe() > 0) rangs.push({ libelle: 'Taxe spécifique (TS)', montant: totalTs });
    var retenues = new D(0n, 0);
    if (aib) {
      var montantAib = arrondirDgi(totalHt.plus(totalTs).fois(aib.taux).divise(CENT));
      if (montantAib.signe() > 0) {
        rangs.push({ libelle: aib.libelle, montant: montantAib });
        retenues = montantAib;
      }
    }
    var ttc = totalHt.plus(totalTva).plus(totalTs);
    return { total_ht: totalHt, taxes: rangs, total_ttc: ttc, net_a_payer: ttc.plus(retenues) };
  }

  window.SvTotaux = { D: D, simple: simple, emecef: emecef, montantDuDouble: montantDuDouble,
                      arrondir: arrondir, arrondirDgi: arrondirDgi };
})();
