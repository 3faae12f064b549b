// The print button of the booklet's printable pages.
(function () {
  'use strict';
  var b = document.getElementById('sv-imprimer');
  if (b) b.addEventListener('click', function () { window.print(); });
})();
