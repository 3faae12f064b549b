// The JSON posts of the page scripts: same-origin, CSRF token in its header, marked as a script
// request; an answer that is not JSON reads as a refusal naming the server's status.
(function () {
  'use strict';
  function poster(url, corps, csrf) {
    return fetch(url, {
      method: 'POST', credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json', 'X-CSRFToken': csrf, 'X-Requested-With': 'XMLHttpRequest' },
      body: JSON.stringify(corps || {})
    }).then(function (r) {
      return r.json().catch(function () { return { success: false, error: 'Erreur du serveur (' + r.status + ').' }; });
    });
  }
  window.SvRequetes = { poster: poster };
})();
