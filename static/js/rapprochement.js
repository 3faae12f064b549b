// Reconciliation page: pointing, unpointing, closing and cancelling through the JSON endpoints,
// then a reload of the page so that every list and balance comes from the server. The gap between
// the statement balance being typed and the reconciled balance is shown as it is typed, and the
// typed balance outlives the reloads of the same reconciliation.
(function () {
  'use strict';
  var racine = document.getElementById('sv-rapprochement');
  if (!racine) return;
  var csrf = document.getElementById('sv-csrf').value;
  var societe = parseInt(racine.dataset.societe, 10);
  var compte = parseInt(racine.dataset.compte, 10);
  var journal = parseInt(racine.dataset.journal, 10);
  var date = racine.dataset.date;
  var message = document.getElementById('sv-message');
  var M = window.SvMontants;
  var rapproche = parseInt(racine.dataset.rapproche, 10);
  var champ = document.getElementById('sv-solde-releve');
  var ecart = document.getElementById('sv-ecart');
  var cle = 'sv-rapprochement-releve:' + societe + ':' + journal + ':' + date;

  // Centimes of a text read by M.lire, rounded half away from zero past the second decimal: the
  // server judges the typed value exactly, refusing a gap of half a centime or more.
  function centimesArrondis(t) {
    var m = /^([+-]?)(\d*)(?:\.(\d*))?$/.exec(t);
    if (!m) return NaN;
    var frac = (m[3] || '') + '000';
    var v = Number(m[2] || '0') * 100 + Number(frac.slice(0, 2)) + (frac.charAt(2) >= '5' ? 1 : 0);
    return m[1] === '-' ? -v : v;
  }
  function montrerEcart() {
    var t = M.lire(champ.value);
    var c = t === null || t === '' ? NaN : centimesArrondis(t);
    if (isNaN(c)) {
      ecart.textContent = t === null ? 'Montant illisible' : '—';
      ecart.className = 'fs-5 text-end text-muted';
      return;
    }
    var d = c - rapproche;
    ecart.textContent = M.formater(d / 100);
    ecart.className = 'fs-5 text-end ' + (d === 0 ? 'text-success' : 'text-danger');
  }
  if (champ && ecart) {
    var garde = window.sessionStorage.getItem(cle);
    if (garde !== null) champ.value = garde;
    champ.addEventListener('input', function () {
      window.sessionStorage.setItem(cle, champ.value);
      montrerEcart();
    });
    montrerEcart();
  }

  function afficher(texte, ok) {
    message.textContent = texte;
    message.className = 'alert ' + (ok ? 'alert-success' : 'alert-danger');
  }
  function poster(url, corps) { return window.SvRequetes.poster(url, corps, csrf); }
  function apres(j) {
    if (j && j.success) { window.location.reload(); } else { afficher((j && (j.message || j.error)) || 'Opération refusée.', false); }
  }
  function coches(classe) {
    return Array.prototype.map.call(document.querySelectorAll('.' + classe + ':checked'), function (c) { return c.value; });
  }
  Array.prototype.forEach.call(document.querySelectorAll('.sv-tout'), function (t) {
    t.addEventListener('change', function () {
      Array.prototype.forEach.call(document.querySelectorAll('.sv-ref-' + t.dataset.liste), function (c) { c.checked = t.checked; });
    });
  });
  document.getElementById('sv-pointer').addEventListener('click', function () {
    poster('/api/rapprochement/pointer', { societe_id: societe, compte_id: compte, refs: coches('sv-ref-non'), date_pointage: date }).then(apres);
  });
  document.getElementById('sv-depointer').addEventListener('click', function () {
    poster('/api/rapprochement/depointer', { societe_id: societe, refs: coches('sv-ref-oui') }).then(apres);
  });
  var valider = document.getElementById('sv-valider');
  if (valider) valider.addEventListener('click', function () {
    var solde = document.getElementById('sv-solde-releve').value.trim();
    poster('/api/rapprochement/valider', { societe_id: societe, journal_id: journal, date_arrete: date, solde_releve: solde })
      .then(function (j) {
        if (j && j.success) window.sessionStorage.removeItem(cle);
        apres(j);
      });
  });
  Array.prototype.forEach.call(document.querySelectorAll('.sv-annuler'), function (b) {
    b.addEventListener('click', function () {
      if (!window.confirm('Annuler ce rapprochement ? Ses pointages redeviendront modifiables.')) return;
      poster('/api/rapprochement/annuler/' + b.dataset.id).then(apres);
    });
  });
})();
