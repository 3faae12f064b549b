// Fixed-asset register page: the disposal preview of the sale and scrapping dialogs, the panel of
// one asset account's cards (their schedules, each card opening its page), and the synthesis of
// the accounts ticked, each filled from its JSON endpoint. Every text from the server is shown as
// text, never as markup.
(function () {
  'use strict';
  var racine = document.getElementById('sv-immo');
  if (!racine) return;
  var csrf = document.getElementById('sv-csrf').value;
  var societe = parseInt(racine.dataset.societe, 10);
  var exercice = racine.dataset.exercice ? parseInt(racine.dataset.exercice, 10) : null;
  var m = window.SvMontants.formater;

  function poster(url, corps) { return window.SvRequetes.poster(url, corps, csrf); }
  function element(balise, classe, texte) {
    var e = document.createElement(balise);
    if (classe) e.className = classe;
    if (texte !== undefined && texte !== null) e.textContent = texte;
    return e;
  }
  // A table of texts or elements; `droite` lists the columns aligned right.
  function tableau(entetes, lignes, droite) {
    var t = element('table', 'table table-sm align-middle');
    var tr = element('tr');
    entetes.forEach(function (h, i) { tr.appendChild(element('th', droite.indexOf(i) >= 0 ? 'text-end' : '', h)); });
    t.appendChild(element('thead')).appendChild(tr);
    var corps = t.appendChild(element('tbody'));
    lignes.forEach(function (l) {
      var r = corps.appendChild(element('tr'));
      l.forEach(function (v, i) {
        var td = r.appendChild(element('td', droite.indexOf(i) >= 0 ? 'text-end' : '', v instanceof Node ? null : v));
        if (v instanceof Node) td.appendChild(v);
      });
    });
    return t;
  }
  function erreur(zone, j) {
    zone.replaceChildren(element('div', 'alert alert-danger', (j && (j.message || j.error)) || 'Opération refusée.'));
  }

  // Disposal preview: the net book value and the supplementary depreciation at the chosen date.
  Array.prototype.forEach.call(document.querySelectorAll('form[data-preview] .sv-date'), function (champ) {
    champ.addEventListener('change', function () {
      var zone = champ.form.querySelector('.sv-preview');
      poster(champ.form.dataset.preview, { date_ref: champ.value }).then(function (d) {
        zone.textContent = d.error ? (d.message || d.error) : 'VNC ' + m(d.vnc) + ' — amortissements ' + m(d.cumul_amort_theorique) +
          ' — dotation complémentaire ' + m(d.dotation_complementaire) +
          (d.exercice_ok ? '' : ' — exercice clôturé ou absent');
      });
    });
  });

  // Panel of one account: ledger against cards, the cards alive in the year and those gone before.
  var panneau = document.getElementById('sv-panneau');
  function lienFiche(f) {
    var a = element('a', 'font-monospace sv-ouvrir-fiche', f.reference);
    a.href = racine.dataset.registre + '/' + encodeURIComponent(f.id) + '/modifier-page';
    return a;
  }
  Array.prototype.forEach.call(document.querySelectorAll('.sv-detail'), function (bouton) {
    bouton.addEventListener('click', function () {
      poster('/api/immo/fiches-compte', { societe_id: societe, compte_id: parseInt(bouton.dataset.compte, 10),
                                          exercice_id: exercice }).then(function (j) {
        if (!j.success) { erreur(panneau, j); return; }
        var contenu = [element('h3', 'h6', 'Compte ' + j.compte.numero + ' — ' + j.compte.libelle +
                                          (j.compte_amort ? ' (amortissements : ' + j.compte_amort.numero + ')' : ''))];
        contenu.push(tableau(['', 'Brut', 'Amort. ouverture', 'Dotations', 'Amort. clôture'], [
          ['Comptabilité', m(j.solde_compta_immo), m(j.solde_compta_amort_debut), m(j.dot_compta), m(j.solde_compta_amort_fin)],
          ['Fiches', m(j.total_vo), m(j.total_amort_debut), m(j.total_dotations), m(j.total_amort_fin)]
        ], [1, 2, 3, 4]));
        contenu.push(tableau(['Référence', 'Désignation', 'Acquisition', 'Valeur d\'origine', 'Amort. antérieurs',
                              'Dotation', 'Amort. clôture', 'VNC'],
          j.fiches.map(function (f) {
            return [lienFiche(f), f.designation + (f.date_sortie ? ' (sortie le ' + f.date_sortie + ')' : ''),
                    f.date_acquisition, m(f.valeur_origine), m(f.amort_ant), m(f.annuite_courante),
                    m(f.amort_fin_ex), m(f.vnc)];
          }), [3, 4, 5, 6, 7]));
        // Each live card's schedule, year by year, folded under its name.
        j.fiches.forEach(function (f) {
          var pli = element('details', 'mb-2 sv-tableau-pli');
          pli.appendChild(element('summary', '', 'Tableau d\'amortissement de ' + f.reference + ' — ' + f.designation +
                                                 (f.a_custom ? ' (annuités personnalisées)' : '')));
          pli.appendChild(window.SvImmoTableau.tableau(f.tableau, null));
          contenu.push(pli);
        });
        if (j.fiches_sorties.length) {
          contenu.push(element('h4', 'h6', 'Sorties antérieures à l\'exercice'));
          contenu.push(tableau(['Référence', 'Désignation', 'Date de sortie', 'Valeur d\'origine', 'Résultat'],
            j.fiches_sorties.map(function (f) {
              return [lienFiche(f), f.designation, f.date_sortie || '', m(f.valeur_origine),
                      f.resultat_cession === null ? '—' : m(f.resultat_cession)];
            }), [3, 4]));
        }
        panneau.replaceChildren.apply(panneau, contenu);
      }, function () { erreur(panneau); });
    });
  });

  // Synthesis of the ticked accounts.
  var synthese = document.getElementById('sv-synthese');
  var boutonSynthese = document.getElementById('sv-synthese-bouton');
  if (boutonSynthese) boutonSynthese.addEventListener('click', function () {
    var ids = Array.prototype.map.call(document.querySelectorAll('.sv-choix-compte:checked'),
                                       function (c) { return parseInt(c.value, 10); });
    if (!ids.length) { erreur(synthese, { error: 'Cochez au moins un compte.' }); return; }
    poster('/api/immo/synthese-selection', { societe_id: societe, compte_ids: ids, exercice_id: exercice })
      .then(function (j) {
        if (!j.success) { erreur(synthese, j); return; }
        var libelles = { acquisitions: 'Brut', amort_debut: 'Amort. ouverture', amort_fin: 'Amort. clôture',
                         dotations: 'Dotations' };
        synthese.replaceChildren(
          element('h3', 'h6', 'Synthèse de ' + j.nb_selectionnes + ' compte(s)'),
          tableau(['', 'Comptabilité', 'Fiches', 'Écart'], Object.keys(libelles).map(function (k) {
            return [libelles[k], m(j.compta[k]), m(j.fiches[k]), m(j.ecarts[k])];
          }), [1, 2, 3]));
      }, function () { erreur(synthese); });
  });
})();
