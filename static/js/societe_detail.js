// La page d'une société : la clôture d'un exercice se confirme, en nommant l'exercice, ce que
// la clôture génère sur l'exercice suivant et les cycles de révision non validés.
(function () {
  'use strict';
  document.querySelectorAll('form.sv-cloturer').forEach(function (f) {
    f.addEventListener('submit', function (ev) {
      var an = f.querySelector('input[name="generer_an"]');
      var texte = 'Clôturer l\'exercice ' + f.dataset.exercice + ' ? ' +
        (an && an.checked
          ? 'Les écritures d\'À-Nouveaux de l\'exercice suivant seront générées.'
          : 'Aucune écriture d\'À-Nouveaux ne sera générée sur l\'exercice suivant.') +
        (f.dataset.cyclesNonRevus
          ? '\n\nCycles de révision non validés : ' + f.dataset.cyclesNonRevus + '.'
          : '');
      if (!window.confirm(texte)) ev.preventDefault();
    });
  });
})();
