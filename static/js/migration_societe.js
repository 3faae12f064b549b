// The progress page of a société file being migrated: polls its state, shows the phase, the
// rows done and the rate, goes on once it is over, shows the failure otherwise.
(function () {
  var racine = document.getElementById('svMigration');
  if (!racine) return;
  var urlEtat = racine.getAttribute('data-etat');
  var urlSuite = racine.getAttribute('data-suite');
  function el(id) { return document.getElementById(id); }

  // True when the page has nothing more to wait for.
  function montrer(e) {
    if (!e || e.statut === 'terminee' || e.statut === 'aucune') {
      window.location.replace(urlSuite);
      return true;
    }
    if (e.statut === 'echec') {
      el('svMigMessage').textContent = e.message || 'La mise à jour du fichier de cette société n\u2019a pas pu aboutir.';
      el('svMigEnCours').hidden = true;
      el('svMigEchec').hidden = false;
      return true;
    }
    el('svMigLibelle').textContent = e.libelle || '';
    el('svMigPhase').textContent = e.etape ? '(étape ' + e.etape + ' sur ' + e.etapes + ')' : '';
    var p = e.pourcentage || 0;
    el('svMigBarre').setAttribute('aria-valuenow', String(p));
    el('svMigRemplissage').style.width = p + '%';
    el('svMigRemplissage').textContent = p + '\u00a0%';
    el('svMigCompte').textContent = e.total ? e.faites_texte + ' ' + e.unite + ' sur ' + e.total_texte : '';
    var finies = el('svMigFinies');
    finies.textContent = '';
    (e.finies || []).forEach(function (f) {
      var li = document.createElement('li');
      li.textContent = f.libelle + (f.total ? ' : ' + f.compte_texte : '') + ' (' + f.secondes_texte + ')';
      finies.appendChild(li);
    });
    finies.hidden = !(e.finies && e.finies.length);
    el('svMigVitesse').textContent = e.vitesse_texte ? '\u2014 ' + e.vitesse_texte + ' ' + e.unite + ' par seconde' : '';
    return false;
  }

  function sonder() {
    fetch(urlEtat, {credentials: 'same-origin', headers: {'Accept': 'application/json', 'X-Requested-With': 'XMLHttpRequest'}})
      .then(function (r) { return r.json(); })
      .then(function (e) { if (!montrer(e)) setTimeout(sonder, 500); })
      .catch(function () { setTimeout(sonder, 2000); });
  }
  setTimeout(sonder, 500);
})();
