// The choice "Consulter une autre société" of the review page: the sociétés this user may consult
// (the one open for writing aside), each opened read-only in a window of its own — a native
// window in the desktop program, a new tab in a browser.
(function () {
  'use strict';
  var bloc = document.getElementById('sv-consulter');
  var choix = document.getElementById('sv-consulter-societe');
  var racine = document.getElementById('sv-revision');
  if (!bloc || !choix || !racine) return;
  var courante = String(racine.dataset.societe);
  fetch('/consultation-externe/societes-disponibles', { credentials: 'same-origin', headers: { 'X-Requested-With': 'XMLHttpRequest' } })
    .then(function (r) { return r.ok ? r.json() : { societes: [] }; })
    .then(function (d) {
      (d.societes || []).forEach(function (s) {
        if (String(s.id) === courante) return;
        var o = document.createElement('option');
        o.value = s.id;
        o.textContent = s.nom;
        choix.appendChild(o);
      });
      if (choix.options.length > 1) bloc.classList.remove('d-none');
    })
    .catch(function () {});
  choix.addEventListener('change', function () {
    if (!choix.value) return;
    var url = '/consultation-externe/societes/' + encodeURIComponent(choix.value) + '/ouvrir';
    var nom = choix.options[choix.selectedIndex].textContent;
    var pont = window.pywebview && window.pywebview.api;
    if (pont && pont.ouvrir_consultation_externe) pont.ouvrir_consultation_externe(url, nom);
    else window.open(url, '_blank', 'noopener');
    choix.value = '';
  });
})();
