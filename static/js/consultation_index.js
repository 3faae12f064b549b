// Account search of the consultation: the list narrows as the user types; an account the chart
// lacks can be created on the spot (through the chart's own creation endpoint), after which its
// ledger opens.
(function () {
  'use strict';
  var champ = document.getElementById('sv-recherche-compte');
  var aucun = document.getElementById('sv-aucun-compte');
  var form = document.getElementById('sv-creer-compte');

  function filtrer() {
    var q = champ.value.trim().toLowerCase();
    var visibles = 0;
    document.querySelectorAll('.sv-compte').forEach(function (a) {
      var cache = q !== '' && a.dataset.texte.toLowerCase().indexOf(q) === -1;
      a.classList.toggle('d-none', cache);
      if (!cache) visibles += 1;
    });
    // The sentence is written only once a search found nothing, so that a page just opened (or
    // read without its styles) never says it.
    var rien = q !== '' && visibles === 0;
    aucun.textContent = rien ? 'Aucun compte ne correspond à la recherche.' : '';
    aucun.classList.toggle('d-none', !rien);
    // A number that matches nothing is offered for creation.
    if (form && q !== '' && visibles === 0 && /^\d+$/.test(q)) ouvrir(q);
  }
  champ.addEventListener('input', filtrer);
  // A search the browser kept (back button) filters again as the page comes back.
  window.addEventListener('pageshow', function () { if (champ.value.trim() !== '') filtrer(); });
  if (!form) return;

  var numero = document.getElementById('sv-nouveau-numero');
  var libelle = document.getElementById('sv-nouveau-libelle');
  var message = document.getElementById('sv-creer-message');
  var societe = parseInt(form.dataset.societe, 10);

  function ouvrir(n) {
    form.classList.remove('d-none');
    if (n !== undefined) numero.value = n;
  }
  function erreur(texte) {
    message.textContent = texte;
    message.classList.toggle('d-none', !texte);
  }
  document.getElementById('sv-nouveau-compte').addEventListener('click', function () {
    var q = champ.value.trim();
    ouvrir(/^\d+$/.test(q) ? q : numero.value);
    (numero.value ? libelle : numero).focus();
  });

  form.addEventListener('submit', function (ev) {
    ev.preventDefault();
    var n = numero.value.trim();
    var l = libelle.value.trim();
    if (!/^\d{1,8}$/.test(n)) { erreur('Le numéro de compte doit compter de 1 à 8 chiffres, sans lettre ni espace.'); numero.focus(); return; }
    if (!l) { erreur('Le libellé du compte est obligatoire.'); libelle.focus(); return; }
    erreur('');
    var bouton = document.getElementById('sv-creer');
    bouton.disabled = true;
    window.SvRequetes.envoyer('/api/plan-comptable/creer-compte', {
      method: 'POST', credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json', 'X-CSRFToken': document.getElementById('sv-csrf').value,
        'X-Requested-With': 'XMLHttpRequest', 'Idempotency-Key': window.SvRequetes.cle() },
      body: JSON.stringify({ societe_id: societe, numero: n, libelle: l })
    }).then(function (r) {
      return r.json().catch(function () { return { success: false, error: 'Erreur du serveur (' + r.status + ').' }; });
    }, function () {
      return { success: false, error: 'Le serveur ne répond pas.' };
    }).then(function (j) {
      bouton.disabled = false;
      if (j.success && j.compte && j.compte.id) {
        window.location.href = '/societes/' + societe + '/revision/consultation/' + j.compte.id + '?depuis=consultation';
        return;
      }
      erreur(j.message || j.error || 'Le compte n\'a pas pu être créé.');
    });
  });
})();
