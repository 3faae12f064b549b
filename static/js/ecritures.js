// The entries list: the fiscal years ticked become the "exercices" filter, the entries ticked
// are posted to the export.
(function () {
  'use strict';
  var filtres = document.getElementById('sv-filtres');
  filtres.addEventListener('submit', function () {
    var ids = [];
    document.querySelectorAll('.sv-ex:checked').forEach(function (cb) { ids.push(cb.value); });
    document.getElementById('sv-exercices').value = ids.join(',');
  });
  document.getElementById('sv-tout').addEventListener('click', function () {
    var cases = document.querySelectorAll('.sv-choix');
    var toutes = Array.prototype.every.call(cases, function (c) { return c.checked; });
    cases.forEach(function (c) { c.checked = !toutes; });
  });
  document.getElementById('sv-export').addEventListener('submit', function (ev) {
    var ids = [];
    document.querySelectorAll('.sv-choix:checked').forEach(function (cb) { ids.push(cb.value); });
    if (!ids.length) {
      ev.preventDefault();
      alert('Cochez au moins une écriture.');
      return;
    }
    document.getElementById('sv-ids').value = ids.join(',');
  });
})();
