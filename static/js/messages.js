// Writes a server's message into a page's message zone: as plain text, or from the pieces a
// refusal may carry ("morceaux": [{texte, url}]), where a piece with a same-site address
// becomes a link. Text always goes in as text, never as HTML.
(function () {
  'use strict';
  function ecrire(zone, texte, morceaux) {
    zone.replaceChildren();
    if (!Array.isArray(morceaux) || !morceaux.length) { zone.textContent = texte || ''; return; }
    morceaux.forEach(function (m) {
      var t = String((m && m.texte) || '');
      var url = m && typeof m.url === 'string' ? m.url : '';
      if (url.charAt(0) === '/' && url.charAt(1) !== '/' && url.charAt(1) !== '\\') {
        var a = document.createElement('a');
        a.className = 'alert-link';
        a.href = url;
        a.textContent = t;
        zone.appendChild(a);
      } else {
        zone.appendChild(document.createTextNode(t));
      }
    });
  }
  window.SvMessages = { ecrire: ecrire };
})();
