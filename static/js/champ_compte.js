// Account fields: an <input list> whose datalist holds the accounts matching what is typed, as
// "numéro libellé", and the rule that turns what was typed into one account. The entry page
// holds its chart; the review's pages ask the server for a few accounts at a time as one types
// (SvChampCompte.brancher), so that they never carry the whole chart.
(function () {
  'use strict';

  function libelle(c) { return c.numero + ' ' + c.libelle; }

  // The account typed: "601..." exactly, the "numéro libellé" of the list, or the only account
  // whose number starts with, or whose label contains, what was typed. `complet` false: the
  // list may lack accounts that match, so none of it is the only one.
  function trouver(comptes, texte, complet) {
    var t = String(texte || '').trim();
    if (!t) return null;
    var exact = comptes.filter(function (c) { return c.numero === t || libelle(c) === t; });
    if (exact.length) return exact[0];
    if (complet === false) return null;
    var tl = t.toLowerCase();
    var cands = comptes.filter(function (c) { return c.numero.indexOf(t) === 0; });
    if (cands.length === 1) return cands[0];
    if (!cands.length) cands = comptes.filter(function (c) { return c.libelle.toLowerCase().indexOf(tl) >= 0; });
    return cands.length === 1 ? cands[0] : null;
  }

  function remplir(liste, comptes) {
    liste.innerHTML = '';
    comptes.forEach(function (c) {
      var o = document.createElement('option');
      o.value = libelle(c);
      liste.appendChild(o);
    });
  }

  // The accounts the server finds for `texte`: {comptes, complet}.
  function chercher(url, texte) {
    return fetch(url + '?q=' + encodeURIComponent(String(texte || '').trim()), { credentials: 'same-origin' })
      .then(function (r) { return r.json(); })
      .then(function (j) { return j && j.success ? j : { comptes: [], complet: false }; })
      .catch(function () { return { comptes: [], complet: false }; });
  }

  // Search as one types in `input`: its datalist follows what is typed. A chosen account is kept
  // in input.dataset.id; typing again forgets it until the text reads as an account again.
  function brancher(input, url) {
    var liste = document.getElementById(input.getAttribute('list'));
    var attente = null, demande = 0;
    input.addEventListener('input', function () {
      delete input.dataset.id;
      clearTimeout(attente);
      attente = setTimeout(function () {
        var n = ++demande;
        chercher(url, input.value).then(function (j) {
          if (n !== demande) return;
          remplir(liste, j.comptes);
          // A pick from the list is the whole "numéro libellé": known at once.
          var c = trouver(j.comptes, input.value, false);
          if (c && libelle(c) === input.value.trim()) input.dataset.id = c.id;
        });
      }, 120);
    });
    input.addEventListener('focus', function () {
      if (!liste.options.length) chercher(url, input.value).then(function (j) { remplir(liste, j.comptes); });
    });
  }

  // The account of `input`, asked of the server when not known yet: a promise of the account
  // ({id, numero, libelle}) or null. A found one is written back in full and kept in dataset.id.
  function resoudre(input, url) {
    var t = input.value.trim();
    if (!t) { delete input.dataset.id; return Promise.resolve(null); }
    if (input.dataset.id) return Promise.resolve({ id: Number(input.dataset.id) });
    return chercher(url, t).then(function (j) {
      var c = trouver(j.comptes, t, j.complet);
      if (c) { input.value = libelle(c); input.dataset.id = c.id; }
      return c;
    });
  }

  window.SvChampCompte = { libelle: libelle, trouver: trouver, remplir: remplir, brancher: brancher, resoudre: resoudre };
})();
