// The booklet page: saving the synthesis comments, the attestation and the notes, regenerating
// the notes, loading them on demand (on-line), and gathering the chosen elements of the export.
(function () {
  'use strict';
  var racine = document.getElementById('sv-plaquette');
  if (!racine) return;
  var csrf = racine.querySelector('input[name="csrf_token"]').value;
  var societe = parseInt(racine.dataset.societe, 10);
  var exercice = parseInt(racine.dataset.exercice, 10);
  var boite = document.getElementById('sv-message');
  function message(texte, ok) {
    if (!boite) return;
    boite.textContent = texte;
    boite.className = 'alert ' + (ok ? 'alert-success' : 'alert-danger');
  }
  function poster(url, corps, succes) {
    window.SvRequetes.poster(url, corps, csrf).then(function (r) {
      if (r.success) { message(succes, true); return r; }
      message(r.message || r.error || 'Erreur', false);
    });
  }
  function sauverDocument(type, el) {
    poster(racine.dataset.urlSauver, { societe_id: societe, exercice_id: exercice, type_document: type, contenu: el.innerHTML },
      'Document enregistré.');
  }
  document.querySelectorAll('.sv-sauver-cycle').forEach(function (b) {
    b.addEventListener('click', function () {
      var carte = b.closest('[data-cycle]');
      poster(racine.dataset.urlSynthese, { societe_id: societe, exercice_id: exercice, cycle_key: carte.dataset.cycle,
        commentaire: carte.querySelector('.sv-editeur').innerHTML }, 'Commentaire enregistré.');
    });
  });
  var att = document.getElementById('sv-attestation');
  var bAtt = document.getElementById('sv-sauver-attestation');
  if (bAtt) bAtt.addEventListener('click', function () { sauverDocument('attestation', att); });
  var ann = document.getElementById('sv-annexe');
  var bAnn = document.getElementById('sv-sauver-annexe');
  if (bAnn) bAnn.addEventListener('click', function () { sauverDocument('annexe', ann); });
  var bReg = document.getElementById('sv-regenerer');
  if (bReg) bReg.addEventListener('click', function () {
    if (!window.confirm("Régénérer l'annexe remplace le texte enregistré pour cet exercice. Continuer ?")) return;
    window.SvRequetes.poster(racine.dataset.urlRegenerer, { societe_id: societe, exercice_id: exercice }, csrf).then(function (r) {
      if (r.success) { ann.innerHTML = r.contenu_sur || ''; message('Annexe régénérée et enregistrée.', true); }
      else message(r.message || r.error || 'Erreur', false);
    });
  });
  if (ann && racine.dataset.chargerAnnexe === '1' && racine.dataset.urlChargerAnnexe) {
    ann.textContent = "Chargement de l'annexe…";
    fetch(racine.dataset.urlChargerAnnexe, { credentials: 'same-origin', headers: { 'X-Requested-With': 'XMLHttpRequest' } })
      .then(function (r) { return r.json(); })
      .then(function (r) {
        if (r.success) { ann.innerHTML = r.contenu_sur || ''; } else { message(r.message || r.error || 'Erreur', false); }
      });
  }
  var bDon = document.getElementById('sv-donnees');
  if (bDon) bDon.addEventListener('click', function () {
    fetch(racine.dataset.urlDonnees, { credentials: 'same-origin', headers: { 'X-Requested-With': 'XMLHttpRequest' } })
      .then(function (r) { return r.json(); })
      .then(function (r) {
        if (!r.success) { message(r.message || r.error || 'Erreur', false); return; }
        var d = r.data, p = document.createElement('p');
        p.textContent = d.raison_sociale + ' — ' + d.adresse + ' — clôture au ' + d.date_cloture + ' — total du bilan : ' +
          d.total_bilan + ' — chiffre d\'affaires : ' + d.chiffre_affaires + ' — résultat net : ' + d.resultat_net;
        att.appendChild(p);
      });
  });
  var choix = document.getElementById('sv-exercice');
  if (choix) choix.addEventListener('change', function () { choix.form.submit(); });
  var form = document.getElementById('sv-export');
  if (form) form.addEventListener('submit', function () {
    var cles = [];
    form.querySelectorAll('.sv-element:checked').forEach(function (c) { cles.push(c.value); });
    form.querySelector('input[name="elements"]').value = cles.join(',');
  });
})();
