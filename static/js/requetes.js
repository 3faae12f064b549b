// The JSON posts of the page scripts: same-origin, CSRF token in its header, marked as a script
// request; an answer that is not JSON reads as a refusal naming the server's status.
// Every state-changing call carries an Idempotency-Key: one fresh key per action of the user,
// and the same key when the same action is sent again, so that the server does it once.
(function () {
  'use strict';
  function cle() {
    var c = window.crypto;
    if (c && typeof c.randomUUID === 'function') return c.randomUUID();
    var o = new Uint8Array(16);
    if (c && c.getRandomValues) c.getRandomValues(o);
    else for (var i = 0; i < o.length; i++) o[i] = Math.floor(Math.random() * 256);
    return Array.prototype.map.call(o, function (b) { return (b < 16 ? '0' : '') + b.toString(16); }).join('');
  }
  function poster(url, corps, csrf, cleDemande) {
    return fetch(url, {
      method: 'POST', credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json', 'X-CSRFToken': csrf, 'X-Requested-With': 'XMLHttpRequest',
                 'Idempotency-Key': cleDemande || cle() },
      body: JSON.stringify(corps || {})
    }).then(function (r) {
      return r.json().catch(function () { return { success: false, error: 'Erreur du serveur (' + r.status + ').' }; });
    });
  }
  window.SvRequetes = { poster: poster, cle: cle };
})();
