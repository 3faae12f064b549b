// The maker's notices: the bell's list (read when the window opens), "mark all read" and the
// closing of a banner. Every text is inserted as plain text; a link only from `lien_url`, which
// the server has already restricted to the maker's domain.
(function () {
  'use strict';
  var BASE = '/notifications-plateforme';
  var fenetre = document.getElementById('sv-notifications');
  if (!fenetre) return;
  var csrf = fenetre.getAttribute('data-csrf') || '';

  function compteur(n) {
    var c = document.getElementById('sv-cloche-compteur');
    if (!c || typeof n !== 'number') return;
    c.textContent = String(n);
    c.setAttribute('data-n', String(n));
  }
  function poster(url) {
    return window.SvRequetes.envoyer(url, {
      method: 'POST', credentials: 'same-origin',
      headers: { 'X-CSRFToken': csrf, 'X-Requested-With': 'XMLHttpRequest', 'Idempotency-Key': window.SvRequetes.cle() }
    }).then(function (r) { return r.json(); });
  }
  function dateFr(iso) {
    var m = /^(\d{4})-(\d{2})-(\d{2})/.exec(iso || '');
    return m ? m[3] + '/' + m[2] + '/' + m[1] : '';
  }
  function element(n) {
    var li = document.createElement('li');
    li.className = 'border-bottom py-2' + (n.lue ? '' : ' sv-notif-nouvelle');
    var titre = document.createElement('div');
    titre.textContent = n.titre;
    var date = document.createElement('small');
    date.className = 'text-muted ms-2';
    date.textContent = dateFr(n.publiee_le);
    titre.appendChild(date);
    var corps = document.createElement('div');
    corps.className = 'small';
    corps.textContent = n.corps;
    li.appendChild(titre);
    li.appendChild(corps);
    if (n.lien_url) {
      var a = document.createElement('a');
      a.href = n.lien_url;
      a.target = '_blank';
      a.rel = 'noopener noreferrer';
      a.className = 'small';
      a.textContent = n.lien_libelle || 'En savoir plus';
      li.appendChild(a);
    }
    return li;
  }
  function afficher(reponse) {
    var liste = document.getElementById('sv-notifications-liste');
    liste.replaceChildren();
    var notifications = (reponse && reponse.notifications) || [];
    if (!notifications.length) {
      var vide = document.createElement('li');
      vide.className = 'text-muted';
      vide.textContent = 'Aucune notification.';
      liste.appendChild(vide);
    }
    notifications.forEach(function (n) { liste.appendChild(element(n)); });
    compteur(reponse && reponse.non_lues);
  }

  fenetre.addEventListener('show.bs.modal', function () {
    fetch(BASE + '/liste', { credentials: 'same-origin', headers: { 'X-Requested-With': 'XMLHttpRequest' } })
      .then(function (r) { return r.json(); }).then(afficher).catch(function () {});
  });
  document.getElementById('sv-notifications-lues').addEventListener('click', function () {
    poster(BASE + '/marquer-lues').then(function (r) {
      compteur(r.non_lues);
      document.querySelectorAll('.sv-notif-nouvelle').forEach(function (li) { li.classList.remove('sv-notif-nouvelle'); });
      document.querySelectorAll('.sv-notif-flash').forEach(function (b) { b.remove(); });
    }).catch(function () {});
  });
  document.querySelectorAll('.sv-notif-flash .sv-notif-fermer').forEach(function (bouton) {
    bouton.addEventListener('click', function () {
      var bandeau = bouton.closest('.sv-notif-flash');
      poster(BASE + '/' + encodeURIComponent(bandeau.getAttribute('data-nid')) + '/fermer-flash')
        .then(function (r) { compteur(r.non_lues); }).catch(function () {});
      bandeau.remove();
    });
  });
})();
