// The depreciation schedule of a card as the fixed-asset screens show it, one row per year, built
// from the rows the JSON endpoints answer (dates dd/mm/yyyy or ISO). Every value is set as text.
(function () {
  'use strict';
  var m = window.SvMontants.formater;

  function element(balise, classe, texte) {
    var e = document.createElement(balise);
    if (classe) e.className = classe;
    if (texte !== undefined && texte !== null) e.textContent = texte;
    return e;
  }
  function date(t) {
    var r = /^(\d{4})-(\d\d)-(\d\d)$/.exec(t || '');
    return r ? r[3] + '/' + r[2] + '/' + r[1] : (t || '');
  }
  // A rate in percent the house way: « 20 % », « 41,67 % ».
  function taux(t) {
    return String(Math.round(Number(t) * 100) / 100).replace('.', ',') + '\u00a0%';
  }

  // The table of `lignes`; with `saisies` (year → text typed), a last column holds each year's
  // custom annuity field. A schedule without rows gives a sentence instead.
  function tableau(lignes, saisies) {
    if (!lignes.length)
      return element('p', 'small text-muted sv-tableau-vide',
                     'Aucune annuité : la fiche n\'est pas amortie (méthode non amortissable, durée ou valeur nulle).');
    var t = element('table', 'table table-sm align-middle sv-tableau-amort');
    var tete = t.appendChild(element('thead')).appendChild(element('tr'));
    var entetes = ['Année', 'Période', 'Base', 'Taux', 'Annuité', 'Cumul', 'VNC'];
    if (saisies) entetes.push('Annuité personnalisée');
    entetes.forEach(function (h, i) { tete.appendChild(element('th', i >= 2 && i <= 6 ? 'text-end' : '', h)); });
    var corps = t.appendChild(element('tbody'));
    lignes.forEach(function (l) {
      var tr = corps.appendChild(element('tr'));
      tr.dataset.annee = l.annee;
      tr.appendChild(element('td', '', String(l.annee)));
      tr.appendChild(element('td', 'text-nowrap', date(l.date_debut) + ' – ' + date(l.date_fin) + (l.sortie ? ' (sortie)' : '')));
      tr.appendChild(element('td', 'text-end', m(l.base_amort)));
      tr.appendChild(element('td', 'text-end', taux(l.taux)));
      tr.appendChild(element('td', 'text-end sv-annuite-calculee', m(l.annuite)));
      tr.appendChild(element('td', 'text-end', m(l.cumul_amort)));
      tr.appendChild(element('td', 'text-end', m(l.vnc)));
      if (saisies) {
        var champ = element('input', 'form-control form-control-sm text-end ms-auto sv-annuite');
        champ.style.maxWidth = '11rem';
        champ.inputMode = 'decimal';
        champ.dataset.annee = l.annee;
        champ.value = saisies[l.annee] || '';
        champ.setAttribute('aria-label', 'Annuité personnalisée ' + l.annee);
        tr.appendChild(element('td', 'sv-col-saisie')).appendChild(champ);
      }
    });
    return t;
  }

  window.SvImmoTableau = { tableau: tableau, element: element };
})();
