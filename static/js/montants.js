// French display and reading of amounts, shared by the entry screens.
(function () {
  'use strict';
  var NBSP = '\u00a0';
  // 1234.5 → "1 234,50" (no-break space between thousands, decimal comma).
  function formater(v) {
    var n = Number(v);
    if (!isFinite(n)) return '';
    var negatif = n < 0;
    var c = Math.round(Math.abs(n) * 100);
    var entier = String(Math.floor(c / 100)).replace(/\B(?=(\d{3})+(?!\d))/g, NBSP);
    var dec = String(c % 100).padStart(2, '0');
    return (negatif && c !== 0 ? '-' : '') + entier + ',' + dec;
  }
  // "1 234,56" / "1234.56" / "-0,5" → "1234.56" (exact decimal text), "" when empty, null when unreadable.
  function lire(texte) {
    var t = String(texte || '').replace(/[\s\u00a0\u202f]/g, '');
    if (t === '') return '';
    t = t.replace(',', '.');
    if (!/^[+-]?(\d+(\.\d*)?|\.\d+)$/.test(t)) return null;
    return t;
  }
  // Exact sums in centimes of texts read by `lire` (null when a text has more than two decimals).
  function centimes(t) {
    if (t === '' || t === null || t === undefined) return 0;
    var m = /^([+-]?)(\d*)(?:\.(\d*))?$/.exec(t);
    if (!m) return NaN;
    var frac = (m[3] || '');
    if (frac.replace(/0+$/, '').length > 2) return NaN;
    frac = (frac + '00').slice(0, 2);
    var v = Number(m[2] || '0') * 100 + Number(frac);
    return m[1] === '-' ? -v : v;
  }
  window.SvMontants = { formater: formater, lire: lire, centimes: centimes };
  document.addEventListener('DOMContentLoaded', function () {
    document.querySelectorAll('.sv-montant[data-valeur]').forEach(function (td) {
      var v = Number(td.getAttribute('data-valeur'));
      td.textContent = v === 0 && !td.hasAttribute('data-zero') ? '' : formater(v);
    });
  });
})();
