// Both entry pages: a credit note takes its lines and its client from the chosen origin invoice,
// the e-MECeF type follows the document chosen, the due date follows the date until it is typed, the totals are shown as lines are typed
// (computed as the server will compute them), and a refused post comes back with every field as
// it was typed.
(() => {
  const type = document.getElementById('sv-type');
  const bloc = document.getElementById('sv-origine-bloc');
  const lignes = document.getElementById('sv-lignes');
  const origine = document.getElementById('sv-origine');
  const corps = document.getElementById('sv-lignes-avoir');
  if (!type) return;
  const form = type.form;
  const typeEmcef = document.getElementById('sv-type-emcef');
  const bloc_saisie = document.getElementById('sv-saisie');
  // The refused post: each field's values in posted order; empty on a first visit.
  const saisie = bloc_saisie ? JSON.parse(bloc_saisie.textContent) : {};
  const refusee = Object.keys(saisie).length > 0;
  const bloc_donnees = document.getElementById('sv-donnees-totaux');
  const donnees = bloc_donnees ? JSON.parse(bloc_donnees.textContent) : null;
  const texte = (t) => document.createTextNode(t == null ? '' : String(t));
  const nombre = (n) => String(n).replace('.', ',');
  // The credit note's origin as its lines endpoint answered; null while none is loaded.
  let origineChargee = null;
  // Puts the posted values back in the fields of `racine`: the n-th field of a name takes the
  // n-th value; a box is ticked when its value was posted.
  const restaurer = (racine) => {
    const rang = {};
    for (const champ of racine.querySelectorAll('[name]')) {
      const nom = champ.name;
      if (nom === 'csrf_token' || champ.type === 'hidden') continue;
      const valeurs = saisie[nom] || [];
      if (champ.type === 'checkbox' || champ.type === 'radio') {
        champ.checked = valeurs.includes(champ.value);
        continue;
      }
      const i = rang[nom] || 0;
      rang[nom] = i + 1;
      if (i < valeurs.length) champ.value = valeurs[i];
    }
  };

  // ---- the client of a credit note is its origin's, as the origin was issued
  const client = document.getElementById('sv-client');
  const nom = document.getElementById('sv-nom');
  const champsClient = ['sv-nom', 'sv-ifu', 'sv-contact'].map((id) => document.getElementById(id)).filter(Boolean);
  const aib = document.getElementById('sv-aib');
  const paiement = document.getElementById('sv-paiement');
  const clientDeLOrigine = () => {
    const avoir = type.value === 'avoir';
    for (const champ of champsClient) champ.readOnly = avoir;
    if (aib) {
      // A credit note reverses its origin's AIB: shown, not chosen.
      if (avoir) aib.value = origineChargee ? origineChargee.facture.emecef_aib_code : '';
      aib.disabled = avoir;
    }
    if (!avoir || !origineChargee) return;
    const f = origineChargee.facture;
    // Paid back the way the origin was paid, unless another way is chosen.
    if (paiement && !paiement.value && f.emecef_moyen_paiement_id != null) paiement.value = String(f.emecef_moyen_paiement_id);
    if (client && f.compte_client_id != null) client.value = String(f.compte_client_id);
    const valeurs = { 'sv-nom': f.client_nom, 'sv-ifu': f.client_ifu, 'sv-contact': f.client_contact };
    for (const champ of champsClient) champ.value = valeurs[champ.id] == null ? '' : valeurs[champ.id];
  };

  const basculer = () => {
    const avoir = type.value === 'avoir';
    bloc.classList.toggle('d-none', !avoir);
    lignes.classList.toggle('d-none', avoir);
    clientDeLOrigine();
  };
  type.addEventListener('change', () => {
    // The e-MECeF type follows the document: a credit note of the home market or of export.
    if (typeEmcef) {
      const vers = type.value === 'avoir' ? { FV: 'FA', EV: 'EA' } : type.value === 'facture' ? { FA: 'FV', EA: 'EV' } : {};
      if (vers[typeEmcef.value]) typeEmcef.value = vers[typeEmcef.value];
    }
    basculer();
    calculer();
  });
  // The name printed on the document starts as the chosen account's label.
  client.addEventListener('change', () => {
    const option = client.options[client.selectedIndex];
    if (nom && client.value && !nom.value) nom.value = option.text.replace(/^\S+ — /, '');
  });

  // ---- running totals
  const T = window.SvTotaux;
  const M = window.SvMontants;
  const totaux = document.querySelector('#sv-totaux tbody');
  class Illisible extends Error {}
  // A typed number the way the server reads it: French or point decimals, rounded half away
  // from zero to `decimales` (amounts: more decimals are refused), within [0, maximum]; null
  // when empty.
  const lire = (valeur, libelle, decimales, maximum, montant) => {
    const t = M.lire(valeur);
    if (t === '') return null;
    const d = t === null ? null : T.D.lire(t);
    if (!d || d.signe() < 0 || (maximum !== undefined && Number(t) > maximum)) throw new Illisible(libelle);
    const decimalesEcrites = (t.split('.')[1] || '').length;
    if (montant && decimalesEcrites > decimales) throw new Illisible(libelle);
    return d.arrondi(decimales, 'haut');
  };
  const zero = () => T.D.entier(0);
  const CENT = T.D.entier(100);
  const UN = T.D.entier(1);
  const ligneN = (libelle, i) => `${libelle} (ligne ${i + 1})`;

  // The catalogue rows kept, as the server keeps them: an item chosen and a quantity above 0.
  const rangsCatalogue = () => {
    const r = [];
    [...lignes.querySelectorAll('tbody tr')].forEach((tr, i) => {
      const id = tr.querySelector('[name="ligne_fiche_id"]').value;
      const fiche = id && donnees.fiches[id];
      if (!fiche) return;
      const quantite = lire(tr.querySelector('[name="ligne_quantite"]').value, ligneN('Quantité', i), 3, 999999999) || zero();
      if (quantite.estZero()) return;
      const champRemise = tr.querySelector('[name="ligne_remise"]');
      let remise = champRemise ? lire(champRemise.value, ligneN('Remise %', i), 3, 100) : null;
      if (remise === null) remise = T.D.lireOuZero(fiche.remise);
      const champTs = tr.querySelector('[name="ligne_ts_montant"]');
      const ts = champTs ? lire(champTs.value, ligneN('Taxe spécifique', i), 2, undefined, true) : null;
      r.push({ fiche, quantite, remise, ts });
    });
    return r;
  };
  // The credited rows kept: a quantity above 0 on a line of the loaded origin.
  const rangsAvoir = () => {
    const r = [];
    if (!origineChargee) return r;
    const parId = {};
    for (const l of origineChargee.lignes) parId[String(l.ligne_id)] = l;
    [...corps.querySelectorAll('tr')].forEach((tr, i) => {
      const l = parId[tr.querySelector('[name="avoir_ligne_id"]').value];
      const quantite = lire(tr.querySelector('[name="avoir_quantite"]').value, ligneN('Quantité à créditer', i), 3, 999999999);
      if (!l || !quantite || quantite.signe() <= 0) return;
      r.push({ origine: l.calcul, groupe: l.groupe_fiscal_id, quantite });
    });
    return r;
  };

  const simple = (avoir) => {
    if (avoir) {
      const calc = rangsAvoir().map(({ origine: o, quantite }) => {
        const q0 = T.D.lireOuZero(o.quantite);
        const remise = o.remise ? T.D.lire(o.remise) : null;
        const part = UN.moins((remise || zero()).divise(CENT));
        // A share of the origin's TTC, or of its HT when it has none, so that crediting all of a
        // line gives it back.
        const exact = o.total_ht === 0 || q0.estZero() || part.estZero() ? null : T.D.centimes(o.total_ht).divise(q0.fois(part));
        const ttc = o.montant_ttc_ligne == null || q0.estZero() ? null : T.arrondir(T.D.centimes(o.montant_ttc_ligne).fois(quantite).divise(q0));
        return { quantite, prix_ht: T.D.centimes(o.prix_unitaire_ht), remise, exact, ttc };
      });
      const taxes = origineChargee ? origineChargee.facture.taxes.map((t) => ({ libelle: t.libelle, taux: T.D.lireOuZero(t.taux), retenue: t.retenue })) : [];
      return T.simple(calc, taxes);
    }
    const cochees = [...form.querySelectorAll('[name="taxe_id"]:checked')].map((c) => donnees.taxes[c.value]).filter(Boolean);
    // Catalogue prices include the ticked taxes that are not withholdings.
    let somme = zero();
    for (const t of new Set(cochees)) if (!t.retenue) somme = somme.plus(T.D.lireOuZero(t.taux));
    const calc = rangsCatalogue().map(({ fiche, quantite, remise }) => {
      const prix = T.D.centimes(fiche.prix);
      const exact = somme.estZero() ? null : prix.divise(UN.plus(somme.divise(CENT)));
      const remiseGardee = remise.estZero() ? null : remise.arrondi(3, 'haut');
      const ttc = T.arrondir(quantite.fois(prix).fois(UN.moins((remiseGardee || zero()).divise(CENT))));
      return { quantite, prix_ht: exact ? exact.arrondi(2, 'haut') : prix, remise: remiseGardee, exact, ttc };
    });
    return T.simple(calc, cochees.map((t) => ({ libelle: t.libelle, taux: T.D.lireOuZero(t.taux), retenue: t.retenue })));
  };

  const emecef = (avoir) => {
    let calc;
    if (avoir) {
      calc = rangsAvoir().map(({ origine: o, groupe, quantite }) => {
        let q0 = T.D.lireOuZero(o.quantite).nombre();
        if (q0 === 0) q0 = 1;
        const q = quantite.nombre();
        const tsUnitaire = (o.ts_montant || 0) / 100 / q0;
        return { quantite, ttc: T.montantDuDouble((o.montant_ttc_ligne || 0) / 100 / q0 * q),
                 taux: T.D.lireOuZero(o.taux_tva), ts: tsUnitaire !== 0 ? T.montantDuDouble(tsUnitaire * q) : null,
                 groupe: groupe != null ? { id: groupe, libelle: o.libelle_tva } : null };
      });
    } else {
      calc = rangsCatalogue().map(({ fiche, quantite, remise, ts }) => {
        const ttcUnitaire = fiche.prix / 100 * (1 - remise.nombre() / 100);
        return { quantite, ttc: T.montantDuDouble(ttcUnitaire * quantite.nombre()), taux: T.D.lireOuZero(fiche.taux_tva),
                 ts: ts ? T.montantDuDouble(ts.nombre()) : null,
                 groupe: fiche.groupe_id != null ? { id: fiche.groupe_id, libelle: fiche.libelle_tva } : null };
      });
    }
    // A credit note's AIB is its origin's, at the origin's rate.
    let taux = !avoir && aib && aib.value ? donnees.aib[aib.value] : null;
    if (avoir && origineChargee && origineChargee.facture.emecef_aib_code)
      taux = origineChargee.facture.taxes.find((t) => t.retenue) || donnees.aib[origineChargee.facture.emecef_aib_code];
    return T.emecef(calc, taux ? { libelle: taux.libelle, taux: T.D.lireOuZero(taux.taux) } : null);
  };

  const rang = (libelle, valeur, cle, gras) => {
    const tr = document.createElement('tr');
    if (gras) tr.className = 'fw-bold';
    const td1 = document.createElement('td');
    td1.appendChild(texte(libelle));
    const td2 = document.createElement('td');
    td2.className = 'text-end';
    td2.dataset.cle = cle;
    const devise = document.getElementById('sv-devise');
    td2.appendChild(texte(valeur === null ? '—' : M.formater(valeur.nombre()) + (devise && devise.value ? ' ' + devise.value : '')));
    tr.append(td1, td2);
    return tr;
  };
  function calculer() {
    if (!totaux || !donnees || !T || !M) return;
    const avoir = type.value === 'avoir';
    let r;
    try {
      r = donnees.mode === 'emecef' ? emecef(avoir) : simple(avoir);
    } catch (e) {
      if (!(e instanceof Illisible)) throw e;
      const tr = document.createElement('tr');
      const td = document.createElement('td');
      td.colSpan = 2;
      td.className = 'text-danger';
      td.appendChild(texte(`${e.message} : nombre illisible, totaux non calculés.`));
      tr.appendChild(td);
      totaux.replaceChildren(tr);
      return;
    }
    const rangs = [rang('Total HT', r.total_ht, 'total_ht')];
    for (const t of r.taxes) rangs.push(rang(t.libelle, t.montant, 'taxe'));
    rangs.push(rang('Total TTC', r.total_ttc, 'total_ttc'), rang('NET À PAYER', r.net_a_payer, 'net_a_payer', true));
    totaux.replaceChildren(...rangs);
  }
  form.addEventListener('input', calculer);
  form.addEventListener('change', calculer);

  const chargerOrigine = async () => {
    corps.replaceChildren();
    origineChargee = null;
    if (!origine.value) { calculer(); return; }
    const r = await fetch('api/facture/' + encodeURIComponent(origine.value) + '/lignes-avoir',
                          { headers: { 'X-Requested-With': 'XMLHttpRequest' } });
    if (!r.ok) return;
    const j = await r.json();
    for (const l of j.lignes) {
      const tr = document.createElement('tr');
      const td1 = document.createElement('td');
      td1.appendChild(texte(l.libelle));
      const id = document.createElement('input');
      id.type = 'hidden'; id.name = 'avoir_ligne_id'; id.value = l.ligne_id;
      td1.appendChild(id);
      const td2 = document.createElement('td');
      td2.className = 'text-end';
      td2.appendChild(texte(nombre(l.max_creditable)));
      const td3 = document.createElement('td');
      const q = document.createElement('input');
      q.className = 'form-control form-control-sm'; q.name = 'avoir_quantite'; q.value = nombre(l.max_creditable);
      q.inputMode = 'decimal';
      td3.appendChild(q);
      tr.append(td1, td2, td3);
      corps.appendChild(tr);
    }
    origineChargee = j;
    clientDeLOrigine();
    calculer();
  };
  origine.addEventListener('change', chargerOrigine);

  // ---- the due date follows the document's date (plus the settings' delay) until it is typed
  // by hand; the proposed one goes with the post, so that the server tells the two apart.
  const date = document.getElementById('sv-date');
  const echeance = document.getElementById('sv-echeance');
  const proposee = document.getElementById('sv-echeance-proposee');
  const delai = echeance ? Number.parseInt(echeance.dataset.delai, 10) : NaN;
  let echeanceSuit = true;
  const echeanceDe = (jour) => {
    const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(jour || '');
    if (!m) return '';
    return new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]) + delai)).toISOString().slice(0, 10);
  };
  const suivreDate = () => {
    const e = echeanceDe(date.value);
    if (!echeanceSuit || !e) return;
    echeance.value = e;
    proposee.value = e;
  };
  const avecEcheance = date && echeance && proposee && Number.isFinite(delai);
  if (avecEcheance) {
    date.addEventListener('input', suivreDate);
    date.addEventListener('change', suivreDate);
    echeance.addEventListener('input', () => { echeanceSuit = echeance.value === '' || echeance.value === proposee.value; });
  }
  if (refusee) {
    restaurer(form);
    if (avecEcheance) {
      // The due date comes back as posted: still the proposed one, it keeps following the date.
      const posee = (saisie.echeance_proposee || [])[0];
      echeanceSuit = echeance.value === '' || echeance.value === posee;
      if (echeanceSuit && posee) proposee.value = posee;
    }
    // The credited lines come from the origin: the quantities typed go back once they are shown.
    if (type.value === 'avoir' && origine.value) chargerOrigine().then(() => { restaurer(corps); calculer(); });
  }
  basculer();
  calculer();
})();
