// The entry page, keyboard first: Tab or Enter moves on, a new line opens with the remaining
// amount while the entry is unbalanced (« Ajouter une ligne » opens one at any time), Ctrl+Enter
// validates. What was typed stays on a refusal.
(function () {
  'use strict';
  var M = window.SvMontants;
  var D = JSON.parse(document.getElementById('sv-donnees').textContent);
  var form = document.getElementById('sv-saisie');
  var corps = document.getElementById('sv-lignes');
  var champDate = document.getElementById('sv-date');
  var champJournal = document.getElementById('sv-journal');
  var champPiece = document.getElementById('sv-piece');
  var zoneMessage = document.getElementById('sv-message');
  var zoneCreer = document.getElementById('sv-creer-compte');
  var liste = document.getElementById('sv-comptes');
  var csrf = document.getElementById('sv-csrf').value;
  var enModification = null;   // id of the entry being rewritten
  var joints = [];             // documents uploaded for this entry: {id, filename, url}

  var C = window.SvChampCompte;
  var libelleCompte = C.libelle;
  function remplirListe() { C.remplir(liste, D.comptes); }
  remplirListe();

  function trouverCompte(texte) { return C.trouver(D.comptes, texte, true); }
  function compteParId(id) {
    for (var i = 0; i < D.comptes.length; i++) if (D.comptes[i].id === id) return D.comptes[i];
    return null;
  }

  function message(texte, genre, morceaux) {
    window.SvMessages.ecrire(zoneMessage, texte, morceaux);
    zoneMessage.className = 'alert alert-' + (genre || 'danger');
    if (!texte) zoneMessage.className = 'alert d-none';
  }

  function champ(type, classe, attrs) {
    var i = document.createElement('input');
    i.type = type;
    i.className = 'form-control form-control-sm ' + classe;
    Object.keys(attrs || {}).forEach(function (k) { i.setAttribute(k, attrs[k]); });
    return i;
  }

  function ajouterLigne(valeurs) {
    valeurs = valeurs || {};
    var tr = document.createElement('tr');
    tr.className = 'sv-ligne';
    if (valeurs.id) tr.dataset.id = valeurs.id;
    var compte = champ('text', 'sv-compte', { list: 'sv-comptes', 'aria-label': 'Compte', placeholder: 'n° ou libellé' });
    var libelle = champ('text', 'sv-libelle', { 'aria-label': 'Libellé', maxlength: '500' });
    var piece2 = champ('text', 'sv-piece2', { 'aria-label': 'Pièce 2', maxlength: '100' });
    var echeance = champ('date', 'sv-echeance', { 'aria-label': 'Échéance' });
    var debit = champ('text', 'sv-debit text-end', { 'aria-label': 'Débit', inputmode: 'decimal' });
    var credit = champ('text', 'sv-credit text-end', { 'aria-label': 'Crédit', inputmode: 'decimal' });
    var suppr = document.createElement('button');
    suppr.type = 'button';
    suppr.className = 'btn btn-sm btn-link text-danger sv-suppr';
    suppr.tabIndex = -1;
    suppr.title = 'Retirer la ligne';
    suppr.innerHTML = '<i class="bi bi-x-lg"></i>';
    if (valeurs.compte_id) {
      var c = compteParId(valeurs.compte_id);
      compte.value = c ? libelleCompte(c) : '';
      compte.dataset.id = valeurs.compte_id;
    }
    libelle.value = valeurs.libelle || '';
    piece2.value = valeurs.piece_2 || '';
    echeance.value = valeurs.echeance || '';
    debit.value = valeurs.debit ? M.formater(valeurs.debit) : '';
    credit.value = valeurs.credit ? M.formater(valeurs.credit) : '';
    [compte, libelle, piece2, echeance, debit, credit, suppr].forEach(function (el) {
      var td = document.createElement('td');
      td.appendChild(el);
      tr.appendChild(td);
    });
    compte.addEventListener('change', function () { resoudreCompte(compte); });
    compte.addEventListener('blur', function () { resoudreCompte(compte); });
    [debit, credit].forEach(function (el) {
      el.addEventListener('input', function () {
        if (el.value.trim() !== '') (el === debit ? credit : debit).value = '';
        totaux();
      });
      el.addEventListener('blur', function () {
        var t = M.lire(el.value);
        if (t !== null && t !== '') el.value = M.formater(Number(t));
        totaux();
      });
    });
    libelle.addEventListener('focus', function () {
      if (libelle.value) return;
      var prec = tr.previousElementSibling;
      if (prec) libelle.value = prec.querySelector('.sv-libelle').value;
    });
    suppr.addEventListener('click', function () {
      if (corps.children.length > 1) tr.remove();
      totaux();
    });
    corps.appendChild(tr);
    totaux();
    return tr;
  }

  function resoudreCompte(input) {
    var c = trouverCompte(input.value);
    if (c) {
      input.value = libelleCompte(c);
      input.dataset.id = c.id;
      input.classList.remove('is-invalid');
      zoneCreer.classList.add('d-none');
      return;
    }
    delete input.dataset.id;
    if (!input.value.trim()) return;
    input.classList.add('is-invalid');
    proposerCreation(input);
  }

  // The number as stored: eight characters, cut or padded with zeros.
  function normaliser(numero) { return (numero + '00000000').slice(0, 8); }
  function racine(numero) { return normaliser(numero).replace(/0+$/, ''); }
  // The collective that takes a third party's number: the longest root that begins it.
  function collectifDe(numero) {
    var retenu = null;
    (D.collectifs || []).forEach(function (k) {
      var r = racine(k.numero);
      if (r && numero.indexOf(r) === 0 && (!retenu || r.length > racine(retenu.numero).length)) retenu = k;
    });
    return retenu;
  }

  // A missing account can be created from here, a third party's (401SHANG) as an auxiliary of
  // its collective; the line then takes it, the other lines left as they are.
  function proposerCreation(input) {
    var numero = input.value.trim().split(/\s+/)[0];
    var collectif = null;
    if (/^\d{2,}[0-9A-Za-z]*[A-Za-z][0-9A-Za-z]*$/.test(numero)) {
      numero = normaliser(numero);
      collectif = collectifDe(numero);
      if (!collectif) {
        zoneCreer.classList.add('d-none');
        message('Aucun compte collectif ne prend le numéro ' + numero + ' : le numéro d\'un tiers commence par la racine ' +
                'd\'un collectif (' + D.racines_collectifs + ').');
        return;
      }
    } else if (!/^\d+$/.test(numero)) {
      return;
    } else if (!D.peut_creer_compte_general) {
      zoneCreer.classList.add('d-none');
      message('Le compte ' + numero + ' n\'existe pas. Seul un utilisateur ayant accès au module « Plan comptable » ' +
              'peut créer un compte général ; un tiers se crée ici sous son collectif (' + D.racines_collectifs + ').');
      return;
    }
    zoneCreer.innerHTML = '';
    var texte = document.createElement('span');
    texte.textContent = collectif
      ? 'Le compte ' + numero + ' n\'existe pas : nouveau tiers du collectif ' + libelleCompte(collectif) + '. Libellé : '
      : 'Le compte ' + numero + ' n\'existe pas. Libellé : ';
    var lib = document.createElement('input');
    lib.type = 'text';
    lib.className = 'form-control form-control-sm d-inline-block w-auto mx-2';
    lib.setAttribute('aria-label', 'Libellé du nouveau compte');
    var bouton = document.createElement('button');
    bouton.type = 'button';
    bouton.className = 'btn btn-sm btn-outline-primary';
    bouton.textContent = 'Créer le compte';
    zoneCreer.append(texte, lib, bouton);
    zoneCreer.classList.remove('d-none');
    bouton.addEventListener('click', function () {
      var demande = { numero: numero, libelle: lib.value, societe_id: D.societe_id };
      if (collectif) { demande.is_auxiliary = true; demande.parent_account_id = collectif.id; }
      envoyerJson(D.url_creer_compte, demande).then(function (r) {
        var c = r.corps && (r.corps.compte || r.corps);
        if (r.statut === 200 && c && c.id) {
          D.comptes.push({ id: c.id, numero: c.numero || numero, libelle: c.libelle || lib.value });
          remplirListe();
          input.value = c.numero || numero;
          resoudreCompte(input);
          zoneCreer.classList.add('d-none');
          message('');
          input.closest('tr').querySelector('.sv-libelle').focus();
        } else {
          message((r.corps && (r.corps.message || r.corps.error || r.corps.erreur)) || 'Le compte n\'a pas pu être créé.');
        }
      });
    });
  }

  function lignes() { return Array.prototype.slice.call(corps.querySelectorAll('tr.sv-ligne')); }

  // Running totals in exact centimes.
  function totaux() {
    var d = 0, c = 0, lisible = true;
    lignes().forEach(function (tr) {
      var td = M.centimes(M.lire(tr.querySelector('.sv-debit').value));
      var tc = M.centimes(M.lire(tr.querySelector('.sv-credit').value));
      if (isNaN(td) || isNaN(tc)) lisible = false; else { d += td; c += tc; }
    });
    document.getElementById('sv-total-debit').textContent = M.formater(d / 100);
    document.getElementById('sv-total-credit').textContent = M.formater(c / 100);
    var ecart = document.getElementById('sv-ecart');
    ecart.textContent = lisible ? M.formater((d - c) / 100) : 'montant illisible';
    ecart.classList.toggle('text-danger', !lisible || d !== c);
    ecart.classList.toggle('text-success', lisible && d === c && d !== 0);
    return { debit: d, credit: c, lisible: lisible };
  }

  // The fields in keyboard order.
  function ordre() {
    var l = [champDate, champJournal, champPiece];
    lignes().forEach(function (tr) {
      l.push(tr.querySelector('.sv-compte'), tr.querySelector('.sv-libelle'), tr.querySelector('.sv-piece2'),
             tr.querySelector('.sv-echeance'), tr.querySelector('.sv-debit'), tr.querySelector('.sv-credit'));
    });
    return l;
  }

  // Leaving the last amount of an unbalanced entry opens a line with the remaining amount.
  function suivant(el, inverse) {
    var l = ordre();
    var i = l.indexOf(el);
    if (i < 0) return false;
    if (!inverse && i === l.length - 1) {
      var t = totaux();
      if (t.lisible && t.debit !== t.credit) {
        var reste = t.debit - t.credit;
        var tr = ajouterLigne(reste > 0 ? { credit: reste / 100 } : { debit: -reste / 100 });
        tr.querySelector('.sv-compte').focus();
        return true;
      }
      document.getElementById('sv-valider').focus();
      return true;
    }
    var cible = l[i + (inverse ? -1 : 1)];
    if (!cible) return false;
    cible.focus();
    if (cible.select) try { cible.select(); } catch (e) { /* date inputs */ }
    return true;
  }

  form.addEventListener('keydown', function (ev) {
    if (ev.key === 'Enter' && (ev.ctrlKey || ev.metaKey)) {
      ev.preventDefault();
      if (ev.target.classList.contains('sv-compte')) resoudreCompte(ev.target);
      valider();
      return;
    }
    if (ev.key === 'Enter' && ev.target.tagName !== 'BUTTON') {
      ev.preventDefault();
      if (ev.target.classList.contains('sv-compte')) resoudreCompte(ev.target);
      suivant(ev.target, ev.shiftKey);
      return;
    }
    // Tab steps through the day, month and year of a date being typed; a date whole or left
    // empty is left like any other field, so that what is typed next goes to the next field.
    if (ev.key === 'Tab' && ev.target.type === 'date' && !ev.target.validity.badInput) {
      if (suivant(ev.target, ev.shiftKey)) ev.preventDefault();
      return;
    }
    if (ev.key === 'Tab' && !ev.shiftKey && ev.target.classList.contains('sv-credit')) {
      var l = ordre();
      if (l.indexOf(ev.target) === l.length - 1 && suivant(ev.target, false)) ev.preventDefault();
    }
  });

  // `attente`: told the note to show while the server checks a send it may already have done.
  function envoyerJson(url, donnees, cle, attente) {
    return window.SvRequetes.envoyer(url, {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json', 'X-CSRFToken': csrf, 'X-Requested-With': 'XMLHttpRequest',
                 'Idempotency-Key': cle || window.SvRequetes.cle() },
      body: JSON.stringify(donnees)
    }, attente).then(function (r) {
      return r.json().catch(function () { return {}; }).then(function (j) { return { statut: r.status, corps: j }; });
    }, function () { return { statut: 0, corps: { error: 'Le serveur ne répond pas.' } }; });
  }

  function documentsChoisis() {
    var ids = joints.map(function (d) { return d.id; });
    document.querySelectorAll('.sv-doc-attente:checked').forEach(function (cb) { ids.push(Number(cb.value)); });
    return ids.filter(function (v, i) { return ids.indexOf(v) === i; });
  }

  function corpsEcriture() {
    var erreurs = [];
    var ls = lignes().map(function (tr, i) {
      var compte = tr.querySelector('.sv-compte');
      if (compte.value.trim() && !compte.dataset.id) resoudreCompte(compte);
      var debit = M.lire(tr.querySelector('.sv-debit').value);
      var credit = M.lire(tr.querySelector('.sv-credit').value);
      if (debit === null || credit === null) erreurs.push('Ligne ' + (i + 1) + ' : montant invalide');
      if (compte.value.trim() && !compte.dataset.id) erreurs.push('Ligne ' + (i + 1) + ' : compte introuvable');
      var l = {
        compte_id: compte.dataset.id ? Number(compte.dataset.id) : null,
        libelle: tr.querySelector('.sv-libelle').value,
        piece_1: champPiece.value,
        piece_2: tr.querySelector('.sv-piece2').value,
        echeance: tr.querySelector('.sv-echeance').value,
        debit: debit || 0,
        credit: credit || 0
      };
      if (tr.dataset.id) l.id = Number(tr.dataset.id);
      return l;
    });
    // A last empty line left by the keyboard flow is not sent.
    while (ls.length > 1) {
      var d = ls[ls.length - 1];
      if (d.compte_id || d.libelle.trim() || d.debit || d.credit) break;
      ls.pop();
    }
    return {
      erreurs: erreurs,
      corps: {
        societe_id: D.societe_id,
        journal_id: champJournal.value ? Number(champJournal.value) : null,
        date_ecriture: champDate.value,
        lignes: ls,
        document_ids: documentsChoisis()
      }
    };
  }

  var envoiEnCours = false;
  // The key of the last save whose outcome the page could not read: the same entry sent again
  // keeps it, so that the server records it once whatever happened to the first send.
  var enSuspens = null;
  // Lost on the way (no answer, or the proxy's 502/503/504): the server may have saved it or not.
  function perdue(r) { return r.statut === 0 || r.statut === 502 || r.statut === 503 || r.statut === 504; }
  // A lost answer is asked for again, same key, for this long before the page gives up asking.
  var VERIFICATION_MAX_MS = 120000;
  function pauseVerification(essai) { return Math.min(500 * Math.pow(2, essai), 5000); }
  function valider() {
    if (envoiEnCours) return;
    var b = corpsEcriture();
    if (b.erreurs.length) { message(b.erreurs[0]); return; }
    envoiEnCours = true;
    var url = enModification ? D.url_modifier + enModification : D.url_valider;
    var texte = url + ' ' + JSON.stringify(b.corps);
    var cle = enSuspens && enSuspens.texte === texte ? enSuspens.cle : window.SvRequetes.cle();
    // Set once the outcome of a send is being asked for: from then on only the server's stored
    // outcome, or its refusal of this very send, is told as what happened.
    var renvoyee = false;
    var debut = 0, essai = 0;
    // `pourquoi`: what the server or the browser said of the lost send, shown before the note.
    function verification(pourquoi) {
      renvoyee = true;
      enSuspens = { texte: texte, cle: cle };
      message((pourquoi ? pourquoi + ' ' : '') + window.SvRequetes.EN_VERIFICATION, 'info');
    }
    // The server is still checking a send it may have done: the key is kept until it answers.
    function attente(note) { if (note) verification(); }
    function reponse(r) {
      if (perdue(r)) {
        if (!debut) debut = Date.now();
        verification(r.corps && (r.corps.message || r.corps.error));
        if (Date.now() - debut < VERIFICATION_MAX_MS) {
          return new Promise(function (ok) { setTimeout(ok, pauseVerification(essai++)); })
            .then(function () { return envoyerJson(url, b.corps, cle, attente); }).then(reponse);
        }
        envoiEnCours = false;
        message('L\'issue de l\'enregistrement n\'est pas encore connue : le serveur ne répond pas. Cliquez à ' +
                'nouveau sur « Valider » quand il répondra : l\'écriture ne sera pas enregistrée deux fois.', 'warning');
        return;
      }
      envoiEnCours = false;
      if (r.statut === 200 && r.corps.success) {
        enSuspens = null;
        // The first answer names the entry (« brouillard n° 8 »); the replay of a send whose
        // answer was lost names it in its message.
        var nom = r.corps.nom;
        if (nom == null && r.corps.deja_enregistre) {
          var m = /((?:brouillard )?n° \d+)/.exec(r.corps.message || '');
          if (m) nom = m[1];
        }
        sessionStorage.setItem('sv-saisie-suite', JSON.stringify({
          date: champDate.value, journal: champJournal.value,
          message: renvoyee || r.corps.deja_enregistre
            ? (nom != null ? 'L\'écriture ' + nom + ' a bien été enregistrée.' : 'L\'écriture a bien été enregistrée.')
            : (enModification ? 'Écriture modifiée' : 'Écriture enregistrée') + (nom != null ? ' (' + nom + ')' : '')
        }));
        window.location.reload();
        return;
      }
      enSuspens = null;
      var raison = (r.corps && (r.corps.message || r.corps.error)) || ('Erreur ' + r.statut);
      // The server refused this very send, its key unknown to it: nothing of the first was saved.
      // A 409 is never that: the ones asked to come back are waited for, the others are the
      // server's own refusal (a closed period, a société in use), told as it is.
      if (renvoyee && r.statut !== 409) {
        message('L\'écriture n\'a pas été enregistrée : ' + raison, 'danger', r.corps && r.corps.morceaux);
        return;
      }
      message(raison, 'danger', r.corps && r.corps.morceaux);
    }
    envoyerJson(url, b.corps, cle, attente).then(reponse);
  }

  form.addEventListener('submit', function (ev) { ev.preventDefault(); valider(); });

  document.getElementById('sv-fichiers').addEventListener('change', function (ev) {
    var fichiers = ev.target.files;
    if (!fichiers.length) return;
    var fd = new FormData();
    fd.append('societe_id', D.societe_id);
    fd.append('csrf_token', csrf);
    for (var i = 0; i < fichiers.length; i++) fd.append('fichiers', fichiers[i]);
    window.SvRequetes.envoyer(D.url_upload, { method: 'POST', body: fd, credentials: 'same-origin', headers: { 'X-Requested-With': 'XMLHttpRequest', 'Idempotency-Key': window.SvRequetes.cle() } })
      .then(function (r) { return r.json(); })
      .then(function (j) {
        if (!j.success) { message(j.message || j.error || 'Envoi refusé'); return; }
        j.documents.forEach(function (d) { joints.push(d); });
        afficherJoints();
        ev.target.value = '';
      }, function () { message('L\'envoi du fichier a échoué.'); });
  });

  function afficherJoints() {
    var z = document.getElementById('sv-joints');
    z.innerHTML = '';
    joints.forEach(function (d, i) {
      var s = document.createElement('span');
      s.className = 'badge text-bg-light border me-1';
      var a = document.createElement('a');
      a.href = d.url; a.target = '_blank'; a.rel = 'noopener'; a.textContent = d.filename;
      var x = document.createElement('button');
      x.type = 'button'; x.className = 'btn btn-sm btn-link p-0 ms-1'; x.tabIndex = -1; x.textContent = '×';
      x.title = 'Détacher';
      x.addEventListener('click', function () { joints.splice(i, 1); afficherJoints(); });
      s.append(a, x);
      z.appendChild(s);
    });
  }

  function nouvelle() {
    enModification = null;
    joints = [];
    afficherJoints();
    corps.innerHTML = '';
    ajouterLigne();
    document.getElementById('sv-mode').textContent = '';
    champPiece.value = '';
    message('');
  }

  // Puts the entry `id` in the form, to be rewritten.
  function ouvrir(id) {
    var e = D.ecritures_data[id];
    if (!e) return;
    if (e.verrouillee) { message('Cette écriture est verrouillée : elle ne peut plus être modifiée.', 'warning'); return; }
    nouvelle();
    enModification = Number(id);
    champDate.value = e.date_ecriture;
    champJournal.value = String(e.journal_id);
    corps.innerHTML = '';
    champPiece.value = e.lignes.length ? e.lignes[0].piece_1 : '';
    e.lignes.forEach(function (l) { ajouterLigne(l); });
    if (!e.lignes.length) ajouterLigne();
    joints = e.documents.slice();
    afficherJoints();
    document.getElementById('sv-mode').textContent = 'Modification de l\'écriture ' + e.nom;
    champDate.focus();
  }

  // A recent entry reopens on a double click.
  document.querySelectorAll('tr.sv-recente').forEach(function (tr) {
    tr.addEventListener('dblclick', function () { ouvrir(tr.getAttribute('data-ecriture')); });
  });
  document.getElementById('sv-annuler').addEventListener('click', nouvelle);
  // A line at any time, the entry balanced or not (D 6031 / C 311 / D 311 / C 6031).
  document.getElementById('sv-ajouter-ligne').addEventListener('click', function () {
    ajouterLigne().querySelector('.sv-compte').focus();
  });

  champDate.min = D.date_min_saisie;
  champDate.max = D.date_max_saisie;
  champDate.value = D.date_defaut;
  var suite = sessionStorage.getItem('sv-saisie-suite');
  if (suite) {
    sessionStorage.removeItem('sv-saisie-suite');
    try {
      suite = JSON.parse(suite);
      champDate.value = suite.date || D.date_defaut;
      champJournal.value = suite.journal || '';
      message(suite.message, 'success');
    } catch (e) { /* ignored */ }
  }
  nouvelle();
  if (suite && suite.message) message(suite.message, 'success');
  champDate.focus();
  // Sent here by the « Modifier » of the entries list.
  if (D.a_modifier) ouvrir(String(D.a_modifier));
  else if (D.refus_modification) message(D.refus_modification, 'danger', D.refus_morceaux);
})();
