// The JSON posts of the page scripts: same-origin, CSRF token in its header, marked as a script
// request; an answer that is not JSON reads as a refusal naming the server's status.
// Every state-changing call carries an Idempotency-Key: one fresh key per action of the user,
// and the same key when the same action is sent again, so that the server does it once.
//
// A 409 with Retry-After says that the key's first send is still being served, or that its
// process died before answering: the outcome is not known yet, so nothing is reported as lost.
// The same request goes again with the same key, after the pause asked, until the first answer
// or its replay comes; meanwhile the page says « Vérification de l'enregistrement… ».
// The other 409 refusals (a closed period, a société in use) are final and handed back.
(function () {
  'use strict';
  var EN_VERIFICATION = 'Vérification de l\'enregistrement…';
  var PAUSE_MAX_MS = 5000;
  function cle() {
    var c = window.crypto;
    if (c && typeof c.randomUUID === 'function') return c.randomUUID();
    var o = new Uint8Array(16);
    if (c && c.getRandomValues) c.getRandomValues(o);
    else for (var i = 0; i < o.length; i++) o[i] = Math.floor(Math.random() * 256);
    return Array.prototype.map.call(o, function (b) { return (b < 16 ? '0' : '') + b.toString(16); }).join('');
  }
  // The page's own note while a send is checked, for the scripts without a message zone of theirs.
  function noteParDefaut(texte) {
    var n = document.getElementById('sv-verification-envoi');
    if (!texte) { if (n) n.remove(); return; }
    if (!n) {
      n = document.createElement('div');
      n.id = 'sv-verification-envoi';
      n.className = 'alert alert-info position-fixed bottom-0 end-0 m-3';
      n.setAttribute('role', 'status');
      document.body.appendChild(n);
    }
    n.textContent = texte;
  }
  function pause(r, essai) {
    var s = Number(r.headers.get('Retry-After'));
    var ms = isFinite(s) && s > 0 ? s * 1000 : 1000;
    return Math.min(ms * Math.min(essai, 3), PAUSE_MAX_MS);
  }
  // fetch(url, init) with the key of init's headers (a fresh one when absent), sent again with that
  // key while the server answers 409 with Retry-After. `attente(texte)` is told the note to show
  // while waiting, then '' once the answer came (the page's own note when not given). Resolves
  // with the last Response; rejects as fetch does.
  function envoyer(url, init, attente) {
    init = init || {};
    init.headers = init.headers || {};
    if (!init.headers['Idempotency-Key']) init.headers['Idempotency-Key'] = cle();
    var noter = attente || noteParDefaut;
    var essai = 0, attendu = false;
    function fin(r) { if (attendu) noter(''); return r; }
    function une() {
      return fetch(url, init).then(function (r) {
        if (r.status !== 409 || !r.headers.get('Retry-After')) return fin(r);
        attendu = true;
        noter(EN_VERIFICATION);
        essai += 1;
        return new Promise(function (ok) { setTimeout(ok, pause(r, essai)); }).then(une);
      }, function (e) { if (attendu) noter(''); throw e; });
    }
    return une();
  }
  function poster(url, corps, csrf, cleDemande) {
    return envoyer(url, {
      method: 'POST', credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json', 'X-CSRFToken': csrf, 'X-Requested-With': 'XMLHttpRequest',
                 'Idempotency-Key': cleDemande || cle() },
      body: JSON.stringify(corps || {})
    }).then(function (r) {
      return r.json().catch(function () { return { success: false, error: 'Erreur du serveur (' + r.status + ').' }; });
    });
  }
  window.SvRequetes = { poster: poster, envoyer: envoyer, cle: cle, EN_VERIFICATION: EN_VERIFICATION };
})();
