// Account ledger page: lettering, corrections of the ticked rows, the edit dialog of one entry,
// and the attachments and comments of one movement, through the JSON endpoints; every change
// reloads the page so that balances and codes come from the server.
// The row actions live in one shared menu opened from each row's button, so a page of rows
// carries one button per row rather than a handful of buttons and a select.
// The layout loads bootstrap after the page's content: start once the document is read.
document.addEventListener('DOMContentLoaded', function () {
  'use strict';
  var racine = document.getElementById('sv-consultation');
  if (!racine) return;
  var csrf = document.getElementById('sv-csrf').value;
  var societe = parseInt(racine.dataset.societe, 10);
  var compte = parseInt(racine.dataset.compte, 10);
  var message = document.getElementById('sv-message');
  var M = window.SvMontants;

  function afficher(texte, ok, morceaux) {
    window.SvMessages.ecrire(message, texte, morceaux);
    message.className = 'alert ' + (ok ? 'alert-success' : 'alert-danger');
  }
  function reponse(r) {
    return r.json().catch(function () { return { success: false, error: 'Erreur du serveur (' + r.status + ').' }; });
  }
  function poster(url, corps) {
    return window.SvRequetes.envoyer(url, {
      method: 'POST', credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json', 'X-CSRFToken': csrf, 'X-Requested-With': 'XMLHttpRequest',
                 'Idempotency-Key': window.SvRequetes.cle() },
      body: JSON.stringify(corps || {})
    }).then(reponse);
  }
  function apres(j) {
    if (j && j.success) { window.location.reload(); } else { afficher((j && (j.message || j.error)) || 'Opération refusée.', false, j && j.morceaux); }
  }
  function lignesCochees() {
    return Array.prototype.filter.call(document.querySelectorAll('.sv-ligne'), function (tr) {
      return tr.querySelector('.sv-coche').checked;
    });
  }
  function selection() {
    return lignesCochees().map(function (tr) {
      var o = { ecriture_id: parseInt(tr.dataset.ecriture, 10), is_multi: tr.dataset.multi === 'true', compte_id: compte };
      if (tr.dataset.ligne) o.ligne_id = parseInt(tr.dataset.ligne, 10);
      return o;
    });
  }
  function ecrituresCochees() {
    var ids = [];
    lignesCochees().forEach(function (tr) {
      var id = parseInt(tr.dataset.ecriture, 10);
      if (ids.indexOf(id) === -1) ids.push(id);
    });
    return ids;
  }
  // The balance of the ticked rows in exact centimes, shown as the server shows amounts.
  function majSelection() {
    var s = 0, n = 0;
    lignesCochees().forEach(function (tr) {
      n++;
      s += M.centimes(M.lire(tr.dataset.debit)) - M.centimes(M.lire(tr.dataset.credit));
    });
    document.getElementById('sv-nb-coches').textContent = n;
    document.getElementById('sv-solde-sel').textContent = M.formater(s / 100);
  }
  var grandLivre = document.getElementById('sv-grand-livre');
  grandLivre.addEventListener('change', function (ev) {
    if (ev.target.classList.contains('sv-coche')) majSelection();
  });
  document.getElementById('sv-tout').addEventListener('change', function (ev) {
    document.querySelectorAll('.sv-coche').forEach(function (c) { c.checked = ev.target.checked; });
    majSelection();
  });

  // Fiscal years chosen by the boxes become the `exercices` parameter.
  document.getElementById('sv-filtres').addEventListener('submit', function () {
    var ids = Array.prototype.filter.call(document.querySelectorAll('.sv-ex'), function (c) { return c.checked; })
      .map(function (c) { return c.value; });
    document.getElementById('sv-exercices').value = ids.join(',');
  });

  // The review's buttons are left out for a user who only consults.
  function clic(id, f) { var b = document.getElementById(id); if (b) b.addEventListener('click', f); }
  clic('sv-lettrer', function () {
    poster('/api/ecritures/lettrer', { societe_id: societe, compte_id: compte, lignes: selection() }).then(apres);
  });
  clic('sv-lettrer-partiel', function () {
    poster('/api/ecritures/lettrer-partiel', { societe_id: societe, compte_id: compte, lignes: selection() }).then(apres);
  });
  // Account fields search the chart as one types; the page does not hold it.
  var C = window.SvChampCompte;
  var urlComptes = racine.dataset.urlComptes;
  var champDestination = document.getElementById('sv-nouveau-compte');
  if (champDestination) C.brancher(champDestination, urlComptes);
  clic('sv-changer-compte', function () {
    C.resoudre(champDestination, urlComptes).then(function (c) {
      if (!c) {
        afficher(champDestination.value.trim() ? 'Compte introuvable : « ' + champDestination.value.trim() +
          ' ». Choisissez-le dans la liste.' : 'Choisissez le compte de destination.', false);
        return;
      }
      poster('/api/ecritures/changer-compte', { societe_id: societe, nouveau_compte_id: c.id, lignes: selection() }).then(apres);
    });
  });
  clic('sv-changer-journal', function () {
    var v = parseInt(document.getElementById('sv-nouveau-journal').value, 10);
    if (!v) { afficher('Choisissez le journal de destination.', false); return; }
    poster('/api/ecritures/changer-journal', { societe_id: societe, nouveau_journal_id: v, ecriture_ids: ecrituresCochees() }).then(apres);
  });
  clic('sv-changer-date', function () {
    poster('/api/ecritures/changer-date', { societe_id: societe, nouvelle_date: document.getElementById('sv-nouvelle-date').value,
      ecriture_ids: ecrituresCochees() }).then(apres);
  });
  clic('sv-dupliquer', function () {
    poster('/api/ecritures/dupliquer', { societe_id: societe, nouvelle_date: document.getElementById('sv-nouvelle-date').value,
      ecriture_ids: ecrituresCochees() }).then(apres);
  });
  clic('sv-supprimer', function () {
    if (!window.confirm('Supprimer les écritures sélectionnées ?')) return;
    poster('/api/ecritures/supprimer', { societe_id: societe, ecriture_ids: ecrituresCochees() }).then(apres);
  });

  // ---- search of entry lines across the chosen fiscal years
  document.getElementById('sv-recherche-form').addEventListener('submit', function (ev) {
    ev.preventDefault();
    var params = new URLSearchParams(new FormData(ev.target));
    params.set('societe_id', societe);
    params.set('exercice_ids', document.getElementById('sv-exercices').dataset.ids || '');
    fetch('/api/consultation/recherche-avancee?' + params.toString(), { credentials: 'same-origin' }).then(reponse).then(function (j) {
      if (!j.success) { afficher(j.message || j.error || 'Recherche refusée.', false); return; }
      var table = document.getElementById('sv-recherche-resultats');
      var corps = table.querySelector('tbody');
      corps.innerHTML = '';
      j.lignes.forEach(function (l) {
        var tr = document.createElement('tr');
        [l.exercice_label, l.date, l.journal, l.compte_numero, l.intitule, l.piece_1,
          l.debit ? M.formater(l.debit) : '', l.credit ? M.formater(l.credit) : '', l.lettrage].forEach(function (v, i) {
          var td = document.createElement('td');
          td.textContent = v;
          if (i === 6 || i === 7) td.className = 'text-end';
          tr.appendChild(td);
        });
        corps.appendChild(tr);
      });
      if (!j.lignes.length) corps.innerHTML = '<tr><td colspan="9" class="text-muted">Aucune ligne trouvée.</td></tr>';
      table.classList.remove('d-none');
    });
  });

  // ---- attachments and comments of one movement
  var modalAnnexe = new bootstrap.Modal(document.getElementById('sv-modal-annexe'));
  var annexe = null;
  function chargerAnnexe() {
    var base = annexe.genre === 'pj' ? '/api/ligne-pj/' : '/api/ligne-comment/';
    fetch(base + annexe.type + '/' + annexe.obj, { credentials: 'same-origin' })
      .then(function (r) { return r.text(); })
      .then(function (html) { document.getElementById('sv-annexe-liste').innerHTML = html; });
  }
  function ouvrirAnnexe(tr, genre) {
    annexe = { type: tr.dataset.type, obj: tr.dataset.obj, genre: genre, modifie: false };
    document.getElementById('sv-annexe-titre').textContent = genre === 'pj' ? 'Pièces jointes' : 'Commentaires';
    document.getElementById('sv-annexe-ajout-pj').classList.toggle('d-none', genre !== 'pj');
    document.getElementById('sv-annexe-ajout-com').classList.toggle('d-none', genre === 'pj');
    chargerAnnexe();
    modalAnnexe.show();
  }
  document.getElementById('sv-modal-annexe').addEventListener('hidden.bs.modal', function () {
    if (annexe && annexe.modifie) window.location.reload();
  });
  clic('sv-envoyer-pj', function () {
    var f = document.getElementById('sv-fichier').files[0];
    if (!f) return;
    var fd = new FormData();
    fd.append('fichier', f);
    window.SvRequetes.envoyer('/api/ligne-pj/' + annexe.type + '/' + annexe.obj + '/upload', {
      method: 'POST', credentials: 'same-origin', headers: { 'X-CSRFToken': csrf, 'X-Requested-With': 'XMLHttpRequest', 'Idempotency-Key': window.SvRequetes.cle() }, body: fd
    }).then(reponse).then(function (j) {
      if (j.success) { annexe.modifie = true; document.getElementById('sv-fichier').value = ''; chargerAnnexe(); }
      else afficher(j.message || j.error || 'Envoi refusé.', false);
    });
  });
  clic('sv-envoyer-com', function () {
    var champ = document.getElementById('sv-texte-com');
    poster('/api/ligne-comment/' + annexe.type + '/' + annexe.obj + '/ajouter', { commentaire: champ.value }).then(function (j) {
      if (j.success) { annexe.modifie = true; champ.value = ''; chargerAnnexe(); }
      else afficher(j.message || j.error || 'Commentaire refusé.', false);
    });
  });
  window.supprimerCommentLigne = function (id) {
    poster('/api/ligne-comment/supprimer/' + id, {}).then(function (j) {
      if (j.success) { annexe.modifie = true; chargerAnnexe(); } else afficher(j.message || j.error || 'Suppression refusée.', false);
    });
  };

  // ---- edit dialog of one entry: its header and lines, lines added or taken out before saving;
  // the server checks the whole entry again (balance to the centime, protected lines).
  var modalEcriture = new bootstrap.Modal(document.getElementById('sv-modal-ecriture'));
  var enEdition = null;
  var corpsEdition = document.getElementById('sv-ed-lignes');
  function champ(valeur, classe) {
    var i = document.createElement('input');
    i.className = 'form-control form-control-sm ' + classe;
    i.value = valeur;
    return i;
  }
  function lignesEdition() { return Array.prototype.slice.call(corpsEdition.querySelectorAll('tr')); }
  // Running totals of the dialog in exact centimes; NaN when an amount cannot be read.
  function totauxEdition() {
    var d = 0, c = 0;
    lignesEdition().forEach(function (tr) {
      d += M.centimes(M.lire(tr.querySelector('.sv-ed-debit').value));
      c += M.centimes(M.lire(tr.querySelector('.sv-ed-credit').value));
    });
    var lisible = !isNaN(d) && !isNaN(c);
    document.getElementById('sv-ed-total-debit').textContent = lisible ? M.formater(d / 100) : '';
    document.getElementById('sv-ed-total-credit').textContent = lisible ? M.formater(c / 100) : '';
    var ecart = document.getElementById('sv-ed-ecart');
    ecart.textContent = lisible ? M.formater((d - c) / 100) : 'montant illisible';
    ecart.classList.toggle('text-danger', !lisible || d !== c);
    return { debit: d, credit: c, lisible: lisible };
  }
  function ligneEdition(l) {
    var tr = document.createElement('tr');
    tr.dataset.id = l.id === null || l.id === undefined ? '' : l.id;
    tr.dataset.echeance = l.echeance || '';
    tr.dataset.piece2 = l.piece_2 || '';
    var td = function (el) { var c = document.createElement('td'); c.appendChild(el); tr.appendChild(c); return c; };
    var sel = champ(l.compte_id ? l.compte || '' : '', 'sv-ed-compte');
    sel.setAttribute('list', 'sv-comptes-trouves');
    sel.setAttribute('aria-label', 'Compte');
    sel.setAttribute('placeholder', 'n° ou libellé');
    sel.setAttribute('autocomplete', 'off');
    if (l.compte_id) sel.dataset.id = l.compte_id;
    C.brancher(sel, urlComptes);
    td(sel);
    td(champ(l.libelle || '', 'sv-ed-libelle'));
    td(champ(l.piece_1 || '', 'sv-ed-piece'));
    td(champ(l.debit ? M.formater(l.debit) : '', 'sv-ed-debit text-end'));
    td(champ(l.credit ? M.formater(l.credit) : '', 'sv-ed-credit text-end'));
    var code = document.createElement('span');
    code.textContent = l.lettrage || '';
    td(code);
    var retirer = document.createElement('button');
    retirer.type = 'button';
    retirer.className = 'btn btn-sm btn-outline-danger sv-ed-retirer';
    retirer.innerHTML = '<i class="bi bi-trash"></i>';
    retirer.title = l.lettrage ? 'Ligne lettrée (' + l.lettrage + ') : délettrez-la d\'abord pour la retirer' : 'Retirer la ligne';
    retirer.setAttribute('aria-label', 'Retirer la ligne');
    retirer.disabled = !!l.lettrage;
    retirer.addEventListener('click', function () { tr.remove(); totauxEdition(); });
    td(retirer);
    tr.addEventListener('input', totauxEdition);
    return tr;
  }
  function modifier(tr) {
    enEdition = parseInt(tr.dataset.ecriture, 10);
    fetch('/api/ecriture/' + enEdition + '/lignes', { credentials: 'same-origin' }).then(reponse).then(function (j) {
      if (!j.success) { afficher(j.message || j.error || 'Écriture inaccessible.', false); return; }
      document.getElementById('sv-ed-journal').value = String(j.journal_id);
      document.getElementById('sv-ed-date').value = j.date;
      corpsEdition.innerHTML = '';
      j.lignes.forEach(function (l) { corpsEdition.appendChild(ligneEdition(l)); });
      // The line a fixed-asset card was made from stays in the entry.
      if (j.flag_type === 'IMMO' && j.flag_compte_id) {
        var immo = j.lignes.findIndex(function (l) { return l.id !== null && l.compte_id === j.flag_compte_id; });
        if (immo >= 0) {
          var b = lignesEdition()[immo].querySelector('.sv-ed-retirer');
          b.disabled = true;
          b.title = 'Ligne liée à une immobilisation (flag IMMO) : retirez le flag pour la retirer';
        }
      }
      totauxEdition();
      document.getElementById('sv-ed-message').classList.add('d-none');
      modalEcriture.show();
    });
  }
  // A new line takes the entry's wording and the amount that balances it, on the side it lacks.
  clic('sv-ed-ajouter', function () {
    var premiere = corpsEdition.querySelector('.sv-ed-libelle');
    var t = totauxEdition();
    var ecart = t.lisible ? t.debit - t.credit : 0;
    var tr = ligneEdition({ id: null, compte_id: null, libelle: premiere ? premiere.value : '',
      debit: ecart < 0 ? -ecart / 100 : 0, credit: ecart > 0 ? ecart / 100 : 0 });
    corpsEdition.appendChild(tr);
    totauxEdition();
    tr.querySelector('.sv-ed-compte').focus();
  });
  function erreurEdition(texte, morceaux) {
    var m = document.getElementById('sv-ed-message');
    window.SvMessages.ecrire(m, texte, morceaux);
    m.classList.remove('d-none');
  }
  clic('sv-ed-enregistrer', function () {
    var trs = lignesEdition();
    Promise.all(trs.map(function (tr) { return C.resoudre(tr.querySelector('.sv-ed-compte'), urlComptes); })).then(function (trouves) {
      var introuvables = [];
      trs.forEach(function (tr, i) {
        if (!trouves[i] && tr.querySelector('.sv-ed-compte').value.trim()) introuvables.push('Ligne ' + (i + 1) + ' : compte introuvable');
      });
      if (introuvables.length) { erreurEdition(introuvables.join(' ; ')); return; }
      enregistrerEdition(trs);
    });
  });
  function enregistrerEdition(trs) {
    var lignes = trs.map(function (tr) {
      var montant = function (classe) {
        var brut = tr.querySelector(classe).value;
        var lu = M.lire(brut);
        return lu === null ? brut : lu;
      };
      var o = {
        compte_id: parseInt(tr.querySelector('.sv-ed-compte').dataset.id, 10) || null,
        libelle: tr.querySelector('.sv-ed-libelle').value,
        piece_1: tr.querySelector('.sv-ed-piece').value,
        piece_2: tr.dataset.piece2,
        debit: montant('.sv-ed-debit'),
        credit: montant('.sv-ed-credit'),
        echeance: tr.dataset.echeance
      };
      if (tr.dataset.id) o.id = parseInt(tr.dataset.id, 10);
      return o;
    });
    if (!lignes.length) { erreurEdition('L\'écriture doit garder au moins une ligne.'); return; }
    poster('/api/ecriture/' + enEdition + '/modifier', {
      journal_id: parseInt(document.getElementById('sv-ed-journal').value, 10),
      date_ecriture: document.getElementById('sv-ed-date').value, lignes: lignes
    }).then(function (j) {
      if (j.success) { window.location.reload(); return; }
      erreurEdition(j.message || j.error || 'Modification refusée.', j.morceaux);
    });
  }

  // ---- the menu of one row: what the row allows, shown under its button
  var menu = document.getElementById('sv-menu-ligne');
  var ligneMenu = null, boutonMenu = null;
  function visible(selecteur, oui) { menu.querySelector(selecteur).classList.toggle('d-none', !oui); }
  function items() {
    return Array.prototype.filter.call(menu.querySelectorAll('.dropdown-item'), function (b) { return b.offsetParent !== null; });
  }
  function fermerMenu(rendreFocus) {
    if (!ligneMenu) return;
    menu.classList.remove('show');
    boutonMenu.setAttribute('aria-expanded', 'false');
    if (rendreFocus) boutonMenu.focus();
    ligneMenu = boutonMenu = null;
  }
  function ouvrirMenu(bouton) {
    var tr = bouton.closest('tr'), d = tr.dataset;
    var libre = !d.verrouillee && !d.flag;
    menu.querySelector('.sv-nb-pj').textContent = d.pj;
    menu.querySelector('.sv-nb-com').textContent = d.com;
    menu.querySelector('.sv-code-menu').textContent = d.code || '';
    menu.querySelector('.sv-flag-menu').textContent = d.flag || '';
    visible('.sv-modifier', !d.verrouillee);
    visible('.sv-delettrer', !!d.code);
    visible('.sv-flag-immo', libre);
    visible('.sv-flag-retirer', !!d.flag);
    visible('.sv-flag-reg', libre);
    ligneMenu = tr;
    boutonMenu = bouton;
    bouton.setAttribute('aria-expanded', 'true');
    menu.classList.add('show');
    // Under the button, right-aligned with it, wherever the menu's positioned ancestor is.
    var r = bouton.getBoundingClientRect();
    var o = (menu.offsetParent || document.body).getBoundingClientRect();
    menu.style.position = 'absolute';
    menu.style.top = (r.bottom - o.top + 2) + 'px';
    menu.style.left = Math.max(0, r.right - o.left - menu.offsetWidth) + 'px';
    items()[0].focus();
  }
  grandLivre.addEventListener('click', function (ev) {
    var b = ev.target.closest('.sv-actions');
    if (!b) return;
    ev.stopPropagation();
    if (ligneMenu && boutonMenu === b) { fermerMenu(true); return; }
    fermerMenu(false);
    ouvrirMenu(b);
  });
  document.addEventListener('click', function (ev) { if (ligneMenu && !menu.contains(ev.target)) fermerMenu(false); });
  window.addEventListener('resize', function () { fermerMenu(false); });
  // The menu has no Bootstrap toggle: its keys are taken on the way down, before Bootstrap's own
  // dropdown keys (listening on the document, they look for the toggle and fail).
  window.addEventListener('keydown', function (ev) {
    if (!menu.contains(ev.target)) return;
    var liste = items(), i = liste.indexOf(document.activeElement);
    if (ev.key === 'Escape') { ev.preventDefault(); ev.stopPropagation(); fermerMenu(true); }
    else if (ev.key === 'Tab') fermerMenu(false);
    else if (ev.key === 'ArrowDown' || ev.key === 'ArrowUp') {
      ev.preventDefault();
      ev.stopPropagation();
      liste[(i + (ev.key === 'ArrowDown' ? 1 : liste.length - 1)) % liste.length].focus();
    }
  }, true);
  menu.addEventListener('click', function (ev) {
    var b = ev.target.closest('.dropdown-item');
    if (!b || !ligneMenu) return;
    var tr = ligneMenu, d = tr.dataset;
    fermerMenu(false);
    if (b.classList.contains('sv-pj')) ouvrirAnnexe(tr, 'pj');
    else if (b.classList.contains('sv-com')) ouvrirAnnexe(tr, 'com');
    else if (b.classList.contains('sv-modifier')) modifier(tr);
    else if (b.classList.contains('sv-delettrer')) {
      poster('/api/ecritures/delettrer', { societe_id: societe, compte_id: compte, code: d.code }).then(apres);
    } else if (b.classList.contains('sv-flag-immo')) {
      poster('/api/flag/set', { ligne_id: parseInt(d.ecriture, 10), flag_type: 'IMMO', compte_id: compte }).then(apres);
    } else if (b.classList.contains('sv-flag-retirer')) {
      var type = d.flag;
      var texte = type === 'IMMO' ? 'Retirer le flag IMMO ? La fiche d\'immobilisation créée depuis cette écriture sera supprimée.'
        : 'Retirer le flag ' + type + ' ? La régularisation ' + type + ' liée et ses écritures seront supprimées.';
      if (!window.confirm(texte)) return;
      poster('/api/flag/remove', { ligne_id: parseInt(d.ecriture, 10), supprimer_immo: true,
        supprimer_reg: type !== 'IMMO' }).then(apres);
    } else if (b.dataset.reg) {
      // An adjustment form of the chosen type, pre-filled from the movement.
      var q = new URLSearchParams({ libelle: d.libelle, montant: d.montant, compte_id: compte, source_ecriture_id: d.ecriture });
      window.location.href = '/societes/' + societe + '/reg/' + b.dataset.reg + '/depuis-flag?' + q.toString();
    }
  });
});
