// The card pages: the schedule preview of the card form while it is typed (the numbers are read by
// the server, as the form's post will read them), and on the page of a stored card its schedule
// year by year with the custom annuities the user types and validates.
(function () {
  'use strict';
  var T = window.SvImmoTableau;
  var element = T.element;

  function message(zone, classe, texte) { zone.replaceChildren(element('div', classe, texte)); }

  // Preview: asked again a moment after each keystroke; an answer overtaken by a later one is dropped.
  var form = document.querySelector('form.sv-form-fiche');
  var zoneApercu = document.querySelector('.sv-apercu-tableau');
  if (form && zoneApercu) {
    var csrf = form.querySelector('[name="csrf_token"]').value;
    var demande = 0, minuteur = null;
    var valeur = function (nom) { return form.elements[nom] ? form.elements[nom].value : ''; };
    var actualiser = function () {
      if (!valeur('date_acquisition')) {
        message(zoneApercu, 'small text-muted', 'Saisissez la date d\'acquisition pour voir le tableau.');
        return;
      }
      var numero = ++demande;
      window.SvRequetes.poster(form.dataset.apercu, {
        societe_id: parseInt(form.dataset.societe, 10), methode: valeur('methode'), duree_mois: valeur('duree_mois'),
        valeur_origine: valeur('valeur_origine'), valeur_residuelle: valeur('valeur_residuelle'),
        date_acquisition: valeur('date_acquisition')
      }, csrf).then(function (j) {
        if (numero !== demande) return;
        if (!j.success) { message(zoneApercu, 'small text-danger sv-apercu-erreur', j.message || j.error); return; }
        zoneApercu.replaceChildren(T.tableau(j.tableau, null));
      }, function () {
        if (numero === demande) message(zoneApercu, 'small text-danger sv-apercu-erreur', 'Aperçu indisponible.');
      });
    };
    var plusTard = function () { clearTimeout(minuteur); minuteur = setTimeout(actualiser, 250); };
    form.addEventListener('input', plusTard);
    form.addEventListener('change', plusTard);
    actualiser();
  }

  // The stored card's schedule and its custom annuities (a disposed card's schedule is read only).
  var racine = document.getElementById('sv-fiche');
  var zone = document.getElementById('sv-tableau-fiche');
  if (!racine || !zone) return;
  var donnees = JSON.parse(document.getElementById('sv-tableau-donnees').textContent);
  var modifiable = !racine.dataset.sortie;
  var afficher = function (lignes, saisies) { zone.replaceChildren(T.tableau(lignes, modifiable ? saisies : null)); };
  afficher(donnees.lignes, donnees.perso);
  var bouton = document.getElementById('sv-valider-annuites');
  if (!bouton) return;
  var retour = document.getElementById('sv-annuites-message');
  var note = document.getElementById('sv-note-perso');
  bouton.addEventListener('click', function () {
    var annuites = {};
    zone.querySelectorAll('input.sv-annuite').forEach(function (c) {
      if (c.value.trim() !== '') annuites[c.dataset.annee] = c.value.trim();
    });
    var csrfPage = form.querySelector('[name="csrf_token"]').value;
    window.SvRequetes.poster(racine.dataset.valider, { annuites: annuites }, csrfPage).then(function (j) {
      if (!j.success) { message(retour, 'text-danger small sv-annuites-erreur', j.message || j.error || 'Opération refusée.'); return; }
      afficher(j.tableau, annuites);
      var aucune = Object.keys(annuites).length === 0;
      note.hidden = aucune;
      message(retour, 'text-success small sv-annuites-ok', aucune
        ? 'Annuités personnalisées retirées : le tableau calculé est rétabli.'
        : 'Annuités validées : le tableau est recalculé.');
    }, function () { message(retour, 'text-danger small sv-annuites-erreur', 'Opération refusée.'); });
  });
})();
