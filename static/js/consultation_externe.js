// The consultation window's details, read-only: a button with `data-fragment` shows that HTML
// fragment in the window's dialog; a double-click on a ledger row with `data-detail` shows the
// entry's lines. Files open through the program when it runs the window, else in a new tab.
(function () {
  'use strict';
  window.SorvaneOuvrirFichier = function (evenement, url) {
    var pont = window.pywebview && window.pywebview.api;
    if (pont && pont.ouvrir_fichier) {
      if (evenement) evenement.preventDefault();
      pont.ouvrir_fichier(new URL(url, window.location.href).href);
      return false;
    }
    return true;
  };
  var fenetre = document.getElementById('sv-fragment');
  if (!fenetre) return;
  var titre = document.getElementById('sv-fragment-titre');
  var corps = document.getElementById('sv-fragment-corps');
  function montrer(texteTitre) {
    titre.textContent = texteTitre || '';
    corps.textContent = 'Chargement…';
    bootstrap.Modal.getOrCreateInstance(fenetre).show();
  }
  function echec() { corps.textContent = 'Détail indisponible.'; }
  // Every file of a fragment opens the same way, the line files included.
  corps.addEventListener('click', function (evenement) {
    var lien = evenement.target.closest('a[href^="/uploads/"]');
    if (lien && !lien.hasAttribute('onclick')) window.SorvaneOuvrirFichier(evenement, lien.href);
  });
  document.querySelectorAll('[data-fragment]').forEach(function (bouton) {
    bouton.addEventListener('click', function () {
      montrer(bouton.getAttribute('data-titre'));
      fetch(bouton.getAttribute('data-fragment'), { credentials: 'same-origin' })
        .then(function (r) { if (!r.ok) throw new Error(); return r.text(); })
        .then(function (html) { corps.innerHTML = html; })  // fragments made by the server, every value escaped
        .catch(echec);
    });
  });
  function cellule(ligne, texte, classe) {
    var td = document.createElement('td');
    td.textContent = texte;
    if (classe) td.className = classe;
    ligne.appendChild(td);
  }
  function montant(x) { return x ? window.SvMontants.formater(x) : ''; }
  document.querySelectorAll('tr[data-detail]').forEach(function (tr) {
    tr.addEventListener('dblclick', function () {
      montrer('Écriture');
      fetch(tr.getAttribute('data-detail'), { credentials: 'same-origin' })
        .then(function (r) { return r.json(); })
        .then(function (d) {
          if (!d.success) { corps.textContent = d.message || d.error || 'Détail indisponible.'; return; }
          titre.textContent = 'Écriture du ' + d.date + ' — ' + d.journal_code + (d.numero_piece ? ' — ' + d.numero_piece : '');
          var table = document.createElement('table');
          table.className = 'table table-sm';
          var tete = table.createTHead().insertRow();
          ['Compte', 'Libellé', 'Pièce', 'Débit', 'Crédit', 'Échéance', 'Lettrage'].forEach(function (t) { cellule(tete, t); });
          var tbody = table.createTBody();
          d.lignes.forEach(function (l) {
            var ligne = tbody.insertRow();
            cellule(ligne, l.compte_numero + ' ' + l.compte_libelle);
            cellule(ligne, l.libelle);
            cellule(ligne, [l.piece_1, l.piece_2].filter(Boolean).join(' / '));
            cellule(ligne, montant(l.debit), 'text-end');
            cellule(ligne, montant(l.credit), 'text-end');
            cellule(ligne, l.echeance);
            cellule(ligne, l.lettrage);
          });
          corps.replaceChildren(table);
        })
        .catch(echec);
    });
  });
})();
