// Review page: the status of an account, and one dialog per account for its justification lines,
// its comment thread and its attachments. The dialog's list is an HTML fragment of the server;
// every post goes through fetch as a script request and refreshes the list and the row's counts.
(function () {
  'use strict';
  var racine = document.getElementById('sv-revision');
  if (!racine) return;
  var societe = racine.dataset.societe;
  var exercice = racine.dataset.exercice;
  var csrf = racine.querySelector('input[name="csrf_token"]').value;
  var modal = document.getElementById('sv-revision-modal');
  var corps = document.getElementById('sv-revision-modal-corps');
  var titre = document.getElementById('sv-revision-modal-titre');
  var form = document.getElementById('sv-revision-modal-form');
  var message = document.getElementById('sv-revision-message');
  var courant = null;  // {type, compte, ligne}

  var TYPES = {
    justif: { titre: 'Justification du solde', fragment: '/api/justifs/', post: '/justif/', bloc: 'sv-revision-form-justif' },
    commentaire: { titre: 'Commentaires', fragment: '/api/commentaires/', post: '/commentaires/', bloc: 'sv-revision-form-commentaire' },
    pj: { titre: 'Pièces jointes', fragment: '/api/pj/', post: '/pj/', bloc: 'sv-revision-form-pj' }
  };
  var base = '/societes/' + societe + '/revision';

  function envoyer(url, donnees) {
    return window.SvRequetes.envoyer(url, {
      method: 'POST', credentials: 'same-origin',
      headers: { 'X-Requested-With': 'XMLHttpRequest', 'X-CSRFToken': csrf, 'Idempotency-Key': window.SvRequetes.cle() },
      body: donnees
    }).then(function (r) {
      return r.json().catch(function () { return { success: false, error: 'Erreur du serveur (' + r.status + ').' }; });
    });
  }

  function charger() {
    var t = TYPES[courant.type];
    var url = t.fragment + courant.compte + (courant.type === 'commentaire' ? '?exercice_id=' + exercice : '');
    return fetch(url, { credentials: 'same-origin', headers: { 'X-Requested-With': 'XMLHttpRequest' } })
      .then(function (r) { return r.text(); })
      .then(function (html) { corps.innerHTML = html; });
  }

  function rafraichir(j) {
    if (!j || !j.success) { message.textContent = (j && (j.message || j.message || j.error || j.erreur)) || 'Opération refusée.'; return; }
    message.textContent = '';
    var l = courant.ligne;
    if (j.nb_commentaires !== undefined) l.querySelector('.sv-nb-commentaires').textContent = j.nb_commentaires;
    if (j.nb_pj !== undefined) l.querySelector('.sv-nb-pj').textContent = j.nb_pj;
    if (j.justif_restant !== undefined) {
      var reste = l.querySelector('.sv-reste');
      reste.textContent = window.SvMontants.formater(j.justif_restant);
      reste.classList.toggle('text-success', j.justif_restant === 0);
    }
    charger();
  }

  racine.addEventListener('click', function (ev) {
    var b = ev.target.closest('.sv-ouvrir');
    if (!b) return;
    var ligne = b.closest('tr');
    courant = { type: b.dataset.type, compte: ligne.dataset.compte, ligne: ligne };
    var t = TYPES[courant.type];
    titre.textContent = t.titre + ' — ' + ligne.dataset.libelle;
    // Not `form.action`: the justification form has a field named "action".
    form.setAttribute('action', base + t.post + courant.compte);
    Object.keys(TYPES).forEach(function (k) {
      document.getElementById(TYPES[k].bloc).classList.toggle('d-none', k !== courant.type);
      document.getElementById(TYPES[k].bloc).querySelectorAll('input,textarea').forEach(function (e) {
        e.disabled = k !== courant.type;
      });
    });
    message.textContent = '';
    corps.innerHTML = '';
    charger();
    window.bootstrap.Modal.getOrCreateInstance(modal).show();
  });

  form.addEventListener('submit', function (ev) {
    ev.preventDefault();
    var url = form.getAttribute('action') + (courant.type === 'commentaire' ? '?exercice_id=' + exercice : '');
    envoyer(url, new FormData(form)).then(function (j) {
      if (j && j.success) form.reset();
      rafraichir(j);
    });
  });

  // The delete forms of the fragments.
  corps.addEventListener('submit', function (ev) {
    var f = ev.target;
    if (!f.matches('.justif-delete-form, .comm-delete-form, .pj-delete-form')) return;
    ev.preventDefault();
    envoyer(f.getAttribute('action'), new FormData(f)).then(rafraichir);
  });

  racine.addEventListener('change', function (ev) {
    var s = ev.target;
    if (!s.classList.contains('sv-statut')) return;
    var ligne = s.closest('tr');
    var d = new FormData();
    d.append('csrf_token', csrf);
    d.append('statut', s.value);
    envoyer(base + '/valider/' + ligne.dataset.compte, d).then(function (j) {
      if (!j || !j.success) window.alert((j && (j.message || j.error)) || 'Statut refusé.');
    });
  });
})();
