// Declarations page: reads the settings of the type, lists the month's lines with the selected
// accounts and journals, saves the settings, writes IFUs and invoice references back into the
// books and stores the manual corrections of a line, then lists the month again.
(function () {
  'use strict';
  var racine = document.getElementById('sv-declarations');
  if (!racine) return;
  var csrf = document.getElementById('sv-csrf').value;
  var societe = racine.dataset.societe;
  var type = racine.dataset.type;
  var tva = type === 'tva_deductible';
  var base = '/api/declarations/' + societe;
  var message = document.getElementById('sv-message');
  var parametres = null;

  function afficher(texte, ok) {
    message.textContent = texte;
    message.className = 'alert ' + (ok ? 'alert-success' : 'alert-danger');
  }
  function lire(r) {
    return r.json().catch(function () { return { success: false, error: 'Erreur du serveur (' + r.status + ').' }; });
  }
  function obtenir(url) { return fetch(url, { credentials: 'same-origin', headers: { 'X-Requested-With': 'XMLHttpRequest' } }).then(lire); }
  function poster(url, corps) {
    return window.SvRequetes.envoyer(url, {
      method: 'POST', credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json', 'X-CSRFToken': csrf, 'X-Requested-With': 'XMLHttpRequest',
                 'Idempotency-Key': window.SvRequetes.cle() },
      body: JSON.stringify(corps || {})
    }).then(lire);
  }
  function montant(v) { return window.SvMontants.formater(v || 0); }
  // A number the house way: no-break spaces between thousands, a decimal comma, no trailing zero.
  function nombre(v) {
    var parties = String(Number(v) || 0).split('.');
    return parties[0].replace(/\B(?=(\d{3})+(?!\d))/g, '\u00a0') + (parties[1] ? ',' + parties[1] : '');
  }
  function el(balise, attributs, texte) {
    var e = document.createElement(balise);
    Object.keys(attributs || {}).forEach(function (k) { e.setAttribute(k, attributs[k]); });
    if (texte !== undefined && texte !== null) e.textContent = texte;
    return e;
  }
  function coches(conteneur) {
    return Array.prototype.map.call(document.querySelectorAll('#' + conteneur + ' input:checked'), function (c) { return parseInt(c.value, 10); });
  }
  function caseCompte(c, coche) {
    var id = 'sv-compte-' + c.id;
    if (document.getElementById(id)) { document.getElementById(id).checked = true; return; }
    var d = el('div', { 'class': 'form-check' });
    var i = el('input', { 'class': 'form-check-input', type: 'checkbox', id: id, value: c.id });
    i.checked = coche;
    d.appendChild(i);
    d.appendChild(el('label', { 'class': 'form-check-label', 'for': id }, c.numero + ' — ' + c.libelle));
    document.getElementById('sv-comptes').appendChild(d);
  }

  function chargerParametres() {
    return Promise.all([obtenir(base + '/parametres?type=' + type), obtenir(base + '/comptes-fiscaux?type=' + type)]).then(function (r) {
      parametres = r[0];
      if (!parametres.success) { afficher(parametres.message || parametres.error || 'Paramètres illisibles.', false); return; }
      var comptes = document.getElementById('sv-comptes');
      comptes.innerHTML = '';
      if (parametres.avertissement) comptes.appendChild(el('div', { 'class': 'alert alert-warning py-1 px-2 mb-2' }, parametres.avertissement));
      (r[1].comptes || []).forEach(function (c) { caseCompte(c, parametres.comptes_selectionnes.indexOf(c.id) >= 0); });
      if (!comptes.children.length) comptes.appendChild(el('div', { 'class': 'text-muted' }, 'Aucun compte de taxe proposé.'));
      var journaux = document.getElementById('sv-journaux');
      journaux.innerHTML = '';
      parametres.journaux.forEach(function (j) {
        var d = el('div', { 'class': 'form-check' });
        var i = el('input', { 'class': 'form-check-input', type: 'checkbox', id: 'sv-journal-' + j.id, value: j.id });
        i.checked = j.checked;
        d.appendChild(i);
        d.appendChild(el('label', { 'class': 'form-check-label', 'for': 'sv-journal-' + j.id }, j.code + ' — ' + j.libelle));
        journaux.appendChild(d);
      });
      document.getElementById('sv-ref-piece').value = parametres.ref_piece;
      document.getElementById('sv-note').value = parametres.note;
      var taux = document.getElementById('sv-taux');
      if (taux) taux.value = nombre(parametres.taux);
    });
  }

  // A correction's field; `lignes`: a text of that many lines, which wraps rather than being cut.
  function entreeCorrection(l, champ, valeur, largeur, lignes) {
    var i = el(lignes ? 'textarea' : 'input', { 'class': 'form-control form-control-sm sv-correction', 'data-champ': champ,
      style: 'min-width:' + largeur + (lignes ? ';width:' + largeur + ';resize:vertical' : '') });
    if (lignes) i.rows = lignes;
    i.value = valeur === null || valeur === undefined ? '' : valeur;
    i.addEventListener('change', function () {
      poster(base + '/ligne-valeur', { type_decl: type, ecriture_id: l.ecriture_id, ligne_id: l.ligne_id, champ: champ, valeur: i.value })
        .then(function (j) { if (j.success) { chargerOperations(); } else { afficher(j.message || j.error || 'Correction refusée.', false); } });
    });
    return i;
  }

  function ligneTableau(l) {
    var tr = el('tr', l.erreur ? { 'class': 'table-warning' } : {});
    tr.appendChild(el('td', {}, l.date));
    tr.appendChild(el('td', {}, l.journal));
    tr.appendChild(el('td', {}, l.tiers_numero ? l.tiers_numero + ' — ' + l.tiers_nom : ''));
    var ifu = el('input', { 'class': 'form-control form-control-sm sv-ifu', style: 'min-width:8.5rem' });
    ifu.value = l.ifu || '';
    ifu.disabled = !l.ifu_editable;
    tr.appendChild(el('td')).appendChild(ifu);
    var ref = el('input', { 'class': 'form-control form-control-sm sv-ref', style: 'min-width:5.5rem' });
    ref.value = l.ref_facture || '';
    // The button that writes them sits under them: a column of its own did not fit a 1 366 px screen.
    var cellule_ref = tr.appendChild(el('td'));
    cellule_ref.appendChild(ref);
    var maj = el('button', { 'class': 'btn btn-outline-primary btn-sm sv-maj mt-1', type: 'button', title: 'Écrire l\'IFU et la référence dans la comptabilité' });
    maj.appendChild(el('i', { 'class': 'bi bi-check2' }));
    maj.addEventListener('click', function () {
      poster(base + '/actualiser-ligne', { tiers_id: l.tiers_id, ifu: ifu.value, ref_facture: ref.value, ecriture_id: l.ecriture_id,
        ligne_id: l.ligne_id, ref_piece: parametres ? parametres.ref_piece : 'piece_1' })
        .then(function (j) { if (j.success) { chargerOperations(); } else { afficher(j.message || j.error || 'Mise à jour refusée.', false); } });
    });
    cellule_ref.appendChild(maj);
    var nature = el('td');
    nature.appendChild(entreeCorrection(l, 'nature', l.nature_forcee ? l.nature : '', '10rem', 5));
    nature.firstChild.placeholder = l.nature;
    if (l.erreur) nature.appendChild(el('div', { 'class': 'small text-danger sv-erreur' }, l.erreur));
    tr.appendChild(nature);
    var base_ht = el('td', { 'class': 'text-end' });
    base_ht.appendChild(entreeCorrection(l, 'base', '', '6.25rem'));
    base_ht.firstChild.placeholder = montant(l.montant_ht);
    base_ht.appendChild(el('div', { 'class': 'small sv-base' }, montant(l.montant_ht)));
    tr.appendChild(base_ht);
    tr.appendChild(el('td', { 'class': 'text-end' + (l.is_avoir ? ' text-danger' : '') }, montant(l.montant_taxe)));
    tr.appendChild(el('td', { 'class': 'text-end' }, nombre(l.taux) + '\u00a0%'));
    if (tva) {
      tr.appendChild(el('td')).appendChild(entreeCorrection(l, 'prorata', l.prorata === 1 ? '' : nombre(l.prorata), '3rem'));
      tr.appendChild(el('td')).appendChild(entreeCorrection(l, 'nature_bien', l.nature_bien, '7.25rem'));
    } else {
      tr.appendChild(el('td')).appendChild(entreeCorrection(l, 'periode_regularisation', l.periode_regularisation, '7rem'));
    }
    var pj = el('td');
    if (l.nb_pj) {
      var d = el('details');
      d.appendChild(el('summary', { 'class': 'badge bg-secondary' }, String(l.nb_pj)));
      l.pj_docs.forEach(function (p) { d.appendChild(el('div')).appendChild(el('a', { href: p.url, target: '_blank' }, p.filename)); });
      pj.appendChild(d);
    }
    tr.appendChild(pj);
    return tr;
  }

  function chargerOperations() {
    if (!parametres || !parametres.success) return Promise.resolve();
    var q = ['type=' + type, 'annee=' + racine.dataset.annee, 'mois=' + racine.dataset.mois, 'ref_piece=' + parametres.ref_piece];
    coches('sv-comptes').forEach(function (id) { q.push('compte_ids=' + id); });
    coches('sv-journaux').forEach(function (id) { q.push('journal_ids=' + id); });
    return obtenir(base + '/operations?' + q.join('&')).then(function (j) {
      var corps = document.querySelector('#sv-lignes tbody');
      corps.innerHTML = '';
      if (!j.success) { afficher(j.message || j.error || 'Opérations illisibles.', false); return; }
      j.lignes.forEach(function (l) { corps.appendChild(ligneTableau(l)); });
      if (!j.lignes.length) corps.appendChild(el('tr')).appendChild(el('td', { colspan: 13, 'class': 'text-muted' }, 'Aucune opération pour ce mois.'));
      [['sv-nb-lignes', nombre(j.totaux.nb_lignes)], ['sv-total-ht', montant(j.totaux.montant_ht)],
       ['sv-total-taxe', montant(j.totaux.montant_taxe)], ['sv-nb-erreurs', nombre(j.totaux.nb_erreurs)]].forEach(function (c) {
        var z = document.getElementById(c[0]);
        z.textContent = c[1];
        z.removeAttribute('aria-busy');
      });
    });
  }

  document.getElementById('sv-enregistrer').addEventListener('click', function () {
    var taux = document.getElementById('sv-taux');
    poster(base + '/parametres', { type_decl: type, compte_ids: coches('sv-comptes'), journal_ids: coches('sv-journaux'),
      note: document.getElementById('sv-note').value, ref_piece: document.getElementById('sv-ref-piece').value,
      taux: taux ? taux.value : null })
      .then(function (j) {
        if (!j.success) { afficher(j.message || j.error || 'Enregistrement refusé.', false); return; }
        afficher('Paramètres enregistrés.', true);
        chargerParametres().then(chargerOperations);
      });
  });
  var minuterie = null;
  document.getElementById('sv-recherche').addEventListener('input', function (ev) {
    clearTimeout(minuterie);
    minuterie = setTimeout(function () {
      obtenir(base + '/recherche-comptes-44?q=' + encodeURIComponent(ev.target.value)).then(function (j) {
        var liste = document.getElementById('sv-resultats');
        liste.innerHTML = '';
        (j.comptes || []).forEach(function (c) {
          var b = el('button', { type: 'button', 'class': 'list-group-item list-group-item-action' }, c.numero + ' — ' + c.libelle);
          b.addEventListener('click', function () { caseCompte(c, true); liste.innerHTML = ''; });
          liste.appendChild(b);
        });
      });
    }, 250);
  });
  chargerParametres().then(chargerOperations);
})();

// Once the annex is exported, the page offers to lock the month (the form stays hidden before).
(function () {
  'use strict';
  var lien = document.getElementById('sv-export');
  var verrou = document.getElementById('sv-verrouiller-mois');
  if (lien && verrou) lien.addEventListener('click', function () {
    verrou.hidden = false;
    verrou.classList.replace('d-none', 'd-flex');
  });
})();
