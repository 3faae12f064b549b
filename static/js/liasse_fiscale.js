// Tax-return page: draws the sheets of the workbook's description as grids, shows the stored
// values, saves a cell when the user leaves it (an emptied cell is removed), and runs the fill
// from the books, then reloads the values. A figure the books filled opens its line's accounts;
// once the user types over it, it opens nothing.
(function () {
  'use strict';
  var racine = document.getElementById('sv-liasse');
  if (!racine) return;
  var csrf = document.getElementById('sv-csrf').value;
  var liasse = racine.dataset.liasse;
  var message = document.getElementById('sv-message');
  var onglets = document.getElementById('sv-onglets');
  var zone = document.getElementById('sv-feuille');
  var feuilles = [];
  var valeurs = {};
  var liens = {};
  var courante = null;

  function afficher(texte, ok) {
    message.textContent = texte;
    message.className = 'alert ' + (ok ? 'alert-success' : 'alert-danger');
  }
  // The accounts the books hold but the package takes in no line, in red.
  function nonRepris(textes) {
    var zoneNonRepris = document.getElementById('sv-non-repris');
    zoneNonRepris.innerHTML = '';
    textes.forEach(function (t) {
      var p = document.createElement('p');
      p.className = 'text-danger small fw-bold mb-1 sv-non-repris';
      p.textContent = t;
      zoneNonRepris.appendChild(p);
    });
  }
  function lireJson(url) {
    return fetch(url, { credentials: 'same-origin', headers: { 'X-Requested-With': 'XMLHttpRequest' } })
      .then(function (r) { if (!r.ok) throw new Error(String(r.status)); return r.json(); });
  }
  function colonneIndex(lettres) {
    var n = 0;
    for (var i = 0; i < lettres.length; i++) n = n * 26 + (lettres.charCodeAt(i) - 64);
    return n;
  }
  function lettresColonne(n) {
    var s = '';
    while (n > 0) { var r = (n - 1) % 26; s = String.fromCharCode(65 + r) + s; n = Math.floor((n - 1) / 26); }
    return s;
  }
  function dessiner(nom) {
    courante = nom;
    Array.prototype.forEach.call(onglets.querySelectorAll('button'), function (b) {
      b.classList.toggle('active', b.dataset.feuille === nom);
    });
    var feuille = feuilles.filter(function (f) { return f.nom === nom; })[0];
    var cellules = (feuille && feuille.cells) || {};
    var maxL = 0, maxC = 0, parRef = {};
    Object.keys(cellules).forEach(function (ref) {
      var m = /^([A-Z]+)([0-9]+)$/.exec(ref);
      if (!m) return;
      parRef[ref] = cellules[ref];
      maxL = Math.max(maxL, parseInt(m[2], 10));
      maxC = Math.max(maxC, colonneIndex(m[1]));
    });
    var table = document.createElement('table');
    table.className = 'table table-sm table-bordered small mb-0 sv-liasse-grille';
    var saisies = valeurs[nom] || {};
    for (var l = 1; l <= maxL; l++) {
      var tr = document.createElement('tr');
      var vide = true;
      for (var c = 1; c <= maxC; c++) {
        var ref = lettresColonne(c) + l;
        var def = parRef[ref];
        var td = document.createElement('td');
        if (def) {
          vide = false;
          if (def.type === 'saisie') {
            var input = document.createElement('input');
            input.className = 'form-control form-control-sm text-end';
            input.dataset.cellule = ref;
            input.title = nom + ' ' + ref;
            input.value = saisies[ref] !== undefined && saisies[ref] !== null ? saisies[ref] : '';
            input.addEventListener('change', enregistrer);
            var url = (liens[nom] || {})[ref];
            if (url) {
              var groupe = document.createElement('div');
              groupe.className = 'input-group input-group-sm flex-nowrap';
              var lien = document.createElement('a');
              lien.className = 'btn btn-outline-secondary sv-lien-ligne';
              lien.href = url;
              lien.title = 'Voir les comptes de la ligne';
              lien.dataset.cellule = ref;
              lien.innerHTML = '<i class="bi bi-list-columns"></i>';
              groupe.appendChild(input);
              groupe.appendChild(lien);
              td.appendChild(groupe);
            } else {
              td.appendChild(input);
            }
          } else {
            td.textContent = def.type === 'formule' ? '(calculé)' : (def.valeur || '');
            if (def.type === 'formule') td.className = 'text-muted text-end';
          }
        }
        tr.appendChild(td);
      }
      if (!vide) table.appendChild(tr);
    }
    zone.innerHTML = '';
    zone.appendChild(table);
  }
  function enregistrer(ev) {
    var input = ev.target;
    // A typed figure is the user's, no longer the books'.
    if (liens[courante]) delete liens[courante][input.dataset.cellule];
    var lien = input.parentNode.querySelector('a.sv-lien-ligne');
    if (lien) lien.remove();
    var feuille = courante;
    paquet().then(function (ok) {
      if (!ok) return null;
      return SvRequetes.poster('/api/liasse/' + liasse + '/cellule',
        { feuille: feuille, cellule: input.dataset.cellule, valeur: input.value }, csrf);
    })
      .then(function (r) {
        if (!r) return;
        if (!r.ok) { afficher(r.message || r.error || 'Enregistrement impossible.', false); return; }
        valeurs[feuille] = valeurs[feuille] || {};
        if (r.deleted) delete valeurs[feuille][input.dataset.cellule];
        else valeurs[feuille][input.dataset.cellule] = input.value;
        input.classList.add('is-valid');
        setTimeout(function () { input.classList.remove('is-valid'); }, 800);
      });
  }
  // A year shown for the first time has no stored package: the page reads it as empty, and the
  // package is made when the first cell is typed.
  function paquet() {
    if (liasse) return Promise.resolve(true);
    return SvRequetes.poster(racine.dataset.paquet, { exercice_id: parseInt(racine.dataset.exercice, 10) }, csrf)
      .then(function (r) {
        if (!r.ok) { afficher(r.message || r.error || 'Enregistrement impossible.', false); return false; }
        liasse = String(r.liasse_id);
        return true;
      });
  }
  function chargerValeurs() {
    if (!liasse) { valeurs = {}; liens = {}; return Promise.resolve(); }
    return Promise.all([lireJson('/api/liasse/' + liasse + '/valeurs'), lireJson('/api/liasse/' + liasse + '/liens').catch(function () { return {}; })])
      .then(function (r) { valeurs = r[0] || {}; liens = r[1] || {}; });
  }
  document.getElementById('sv-remplir').addEventListener('click', function () {
    var bouton = this;
    bouton.disabled = true;
    SvRequetes.poster(racine.dataset.remplir, { exercice_id: parseInt(racine.dataset.exercice, 10) }, csrf)
      .then(function (r) {
        bouton.disabled = false;
        if (!r.ok) { afficher(r.message || r.error || 'Le remplissage a échoué.', false); return; }
        afficher(r.message, true);
        if (r.liasse_id) liasse = String(r.liasse_id);
        nonRepris(r.non_repris || []);
        return chargerValeurs().then(function () { if (courante) dessiner(courante); });
      });
  });
  Promise.all([lireJson('/api/liasse/schema.json'), chargerValeurs()]).then(function (r) {
    feuilles = r[0] || [];
    onglets.innerHTML = '';
    feuilles.forEach(function (f) {
      var li = document.createElement('li');
      li.className = 'nav-item';
      var b = document.createElement('button');
      b.type = 'button';
      b.className = 'nav-link py-1 px-2 small';
      b.dataset.feuille = f.nom;
      b.textContent = f.nom;
      b.addEventListener('click', function () { dessiner(f.nom); });
      li.appendChild(b);
      onglets.appendChild(li);
    });
    if (feuilles.length) dessiner(feuilles[0].nom);
    else zone.textContent = 'Le modèle de la liasse ne contient aucune feuille.';
  }).catch(function () {
    zone.textContent = 'Le modèle de la liasse est introuvable sur le serveur.';
  });
})();
