// La consultation d'un compte dans un vrai navigateur : deux écritures saisies au clavier, un
// compte créé depuis la page de recherche (numéro mal formé et doublon refusés d'abord), le
// compte client trouvé dans la recherche, son grand livre, le lettrage des deux lignes (code A),
// le délettrage, la correction d'une écriture dans la fenêtre de modification (libellé, une ligne
// ajoutée puis retirée), puis un commentaire et un fichier joints à une ligne, dont les
// compteurs se mettent à jour ; enfin une facture d'une écriture qui en porte deux, lettrée seule
// avec son règlement.
//
//   node tests/e2e/consultation.mjs [--binaire build/sorvane] [--racine <dépôt>]
import { etape, lancer, modaleVue, outilsPage, tenueDansSaBoite, verifier } from './outils.mjs';

const ADMIN = { cabinet: 'Cabinet Revue des Comptes', prenom: 'Afi', nom: 'Mensah',
                email: 'afi.mensah@revue.test', password: 'Revue-Comptes-2025' };
const SOCIETE = 'Boulangerie du Plateau SARL';
const ECRITURES = [
  { journal: 'VEN', piece: 'FV-010', compte: '41100000', libelle: 'Vente pains', debit: '500', contrepartie: '70100000' },
  { journal: 'OD', piece: 'RG-010', compte: '40100000', libelle: 'Compensation client', debit: '500', contrepartie: '41100000' },
];
const PDF_MINIMAL = Buffer.from('%PDF-1.4\ntrailer<</Root 1 0 R>>\n%%EOF\n');

async function parcours(page, base) {
  const { aller, cliquer, bouton, lien, attendreMessage, urlCourante, cabinetEtSociete, saisirAuClavier } = outilsPage(page, base);

  let societeId;
  await etape(page, 'cabinet-et-societe', async () => { societeId = await cabinetEtSociete(ADMIN, SOCIETE); });

  await saisirAuClavier(societeId, ECRITURES);

  await etape(page, 'creation-de-compte', async () => {
    await aller(`/societes/${societeId}/revision/consultation`);
    verifier((await page.textContent('#sv-aucun-compte')).trim() === '' && !(await page.isVisible('#sv-aucun-compte')),
      'Avant toute recherche, la page ne doit pas dire qu\'aucun compte ne correspond.');
    await page.fill('#sv-recherche-compte', '4110');
    verifier(!(await page.isVisible('#sv-aucun-compte')), 'Une recherche qui trouve un compte ne dit pas « Aucun compte ».');
    await page.fill('#sv-recherche-compte', '7011');
    verifier((await page.textContent('#sv-aucun-compte')).includes('Aucun compte ne correspond à la recherche.'),
      'Une recherche qui ne trouve rien le dit.');
    await page.locator('#sv-aucun-compte:not(.d-none)').waitFor();
    const form = page.locator('#sv-creer-compte:not(.d-none)');
    await form.waitFor();
    verifier((await page.inputValue('#sv-nouveau-numero')) === '7011', 'Le numéro cherché doit être proposé à la création.');
    const refus = async (numero, libelle, texte) => {
      await page.fill('#sv-nouveau-numero', numero);
      await page.fill('#sv-nouveau-libelle', libelle);
      await bouton('Créer le compte').click();
      await page.locator('#sv-creer-message:not(.d-none)', { hasText: texte }).waitFor();
    };
    await refus('70A1', 'Ventes de viennoiseries', 'Le numéro de compte doit compter de 1 à 8 chiffres');
    await refus('411', 'Doublon', 'Le compte 41100000 existe déjà');
    await page.fill('#sv-nouveau-numero', '7011');
    await page.fill('#sv-nouveau-libelle', 'Ventes de viennoiseries');
    await cliquer(bouton('Créer le compte'), /\/revision\/consultation\/\d+$/);
    const titre = await page.locator('main h1').first().innerText();
    verifier(titre.includes('70110000') && titre.includes('Ventes de viennoiseries'),
      `Le grand livre du compte créé doit s'ouvrir, titre lu « ${titre} ».`);
  });

  await etape(page, 'recherche-du-compte', async () => {
    await aller(`/societes/${societeId}/revision/consultation`);
    await page.fill('#sv-recherche-compte', 'clients');
    const visibles = page.locator('.sv-compte:not(.d-none)');
    verifier((await visibles.count()) >= 1, 'La recherche « clients » doit garder au moins un compte.');
    await cliquer(page.locator('.sv-compte:not(.d-none)', { hasText: '41100000' }).first(), /\/revision\/consultation\/\d+$/);
    // The entries carry today's date: every fiscal year is shown.
    for (const c of await page.locator('.sv-ex').all()) await c.check();
    await cliquer(bouton('Afficher'), /\/revision\/consultation\/\d+$/);
    const texte = await page.locator('#sv-grand-livre').innerText();
    for (const e of ['Vente pains', 'Compensation client']) verifier(texte.includes(e), `Le grand livre doit montrer « ${e} ».`);
  });

  await etape(page, 'lettrage', async () => {
    await page.locator('#sv-tout').check();
    await Promise.all([page.waitForEvent('load'), bouton('Lettrer').click()]);
    const codes = await page.locator('.sv-code').allInnerTexts();
    verifier(codes.length === 2 && codes.every((c) => c.trim() === 'A'), `Les deux lignes doivent porter le code A, lu ${JSON.stringify(codes)}.`);
  });

  await etape(page, 'delettrage', async () => {
    // The row's actions are in the menu its button opens; « Délettrer » names the code.
    await page.locator('tr.sv-ligne', { has: page.locator('.sv-code') }).first().locator('.sv-actions').click();
    const delettrer = page.locator('#sv-menu-ligne .sv-delettrer');
    verifier((await delettrer.innerText()).includes('(A)'), 'Le menu doit proposer de délettrer le code A.');
    await Promise.all([page.waitForEvent('load'), delettrer.click()]);
    verifier((await page.locator('.sv-code').count()) === 0, 'Après le délettrage, aucune ligne ne doit porter de code.');
  });

  // The dialog of the sale entry, opened from its ledger row; its lines as shown.
  const ouvrirVente = async () => {
    await page.locator('tr.sv-ligne', { hasText: 'Vente pains' }).locator('.sv-actions').click();
    await page.locator('#sv-menu-ligne .sv-modifier').click();
    await modaleVue(page, '#sv-modal-ecriture');
    await page.locator('#sv-ed-lignes tr').first().waitFor();
    return page.locator('#sv-ed-lignes tr');
  };
  const comptesDuDialogue = async () => page.locator('#sv-ed-lignes .sv-ed-compte').evaluateAll(
    (s) => s.map((x) => x.value.slice(0, 8)));
  const enregistrer = () => Promise.all([page.waitForEvent('load'), page.locator('#sv-ed-enregistrer').click()]);

  await etape(page, 'correction', async () => {
    const lignes = await ouvrirVente();
    await lignes.first().locator('.sv-ed-libelle').fill('Vente pains et viennoiseries');
    // A third line: the sale is split between two revenue accounts.
    await lignes.nth(1).locator('.sv-ed-credit').fill('400');
    await page.locator('#sv-ed-ajouter').click();
    verifier((await lignes.count()) === 3, 'Le bouton « Ajouter une ligne » doit ajouter une ligne.');
    const nouvelle = lignes.nth(2);
    verifier((await nouvelle.locator('.sv-ed-credit').inputValue()) === '100,00',
      'La ligne ajoutée doit proposer le montant qui équilibre l\'écriture.');
    // The account field searches the chart as one types: the page does not carry it.
    await nouvelle.locator('.sv-ed-compte').pressSequentially('viennois');
    await page.locator('#sv-comptes-trouves option[value="70110000 Ventes de viennoiseries"]').waitFor({ state: 'attached' });
    verifier((await page.locator('#sv-comptes-trouves option').count()) === 1,
      'La liste du champ de compte ne doit proposer que les comptes qui répondent à la saisie.');
    await enregistrer();
    verifier((await page.locator('#sv-grand-livre').innerText()).includes('Vente pains et viennoiseries'),
      'Le libellé corrigé doit paraître dans le grand livre.');
    await ouvrirVente();
    const comptes = await comptesDuDialogue();
    verifier(JSON.stringify(comptes) === JSON.stringify(['41100000', '70100000', '70110000']),
      `L'écriture doit avoir trois lignes après l'ajout, lu ${JSON.stringify(comptes)}.`);
  });

  await etape(page, 'retrait-de-ligne', async () => {
    const lignes = page.locator('#sv-ed-lignes tr');
    // Unbalanced once the line is taken out: refused with the server's message, nothing saved.
    await lignes.nth(2).locator('.sv-ed-retirer').click();
    verifier((await page.locator('#sv-ed-ecart').innerText()).trim() === '100,00', 'L\'écart de 100,00 doit s\'afficher.');
    await page.locator('#sv-ed-enregistrer').click();
    await page.locator('#sv-ed-message:not(.d-none)', { hasText: 'L\'écriture n\'est pas équilibrée' }).waitFor();
    await lignes.nth(1).locator('.sv-ed-credit').fill('500');
    await enregistrer();
    await ouvrirVente();
    const comptes = await comptesDuDialogue();
    verifier(JSON.stringify(comptes) === JSON.stringify(['41100000', '70100000']),
      `L'écriture doit retrouver deux lignes après le retrait, lu ${JSON.stringify(comptes)}.`);
    await page.locator('#sv-modal-ecriture .btn-close').click();
    await page.locator('#sv-modal-ecriture').waitFor({ state: 'hidden' });
  });

  await etape(page, 'recherche-avancee', async () => {
    await page.locator('#sv-recherche summary').click();
    await page.fill('#sv-recherche-form input[name="intitule"]', 'compensation');
    await bouton('Rechercher').click();
    await page.locator('#sv-recherche-resultats:not(.d-none) tbody tr').first().waitFor();
    const lignes = await page.locator('#sv-recherche-resultats tbody tr').allInnerTexts();
    verifier(lignes.length === 2 && lignes.every((l) => l.includes('Compensation client')),
      `La recherche « compensation » doit trouver les deux lignes de l'écriture, lu ${JSON.stringify(lignes)}.`);
  });

  await etape(page, 'commentaire-et-fichier', async () => {
    const ligne = () => page.locator('tr.sv-ligne', { hasText: 'Compensation client' });
    await ligne().locator('.sv-actions').click();
    await page.locator('#sv-menu-ligne .sv-com').click();
    await page.locator('#sv-modal-annexe.show').waitFor();
    await page.fill('#sv-texte-com', 'Compensation validée par le gérant');
    await page.locator('#sv-envoyer-com').click();
    await page.locator('#sv-annexe-liste', { hasText: 'Compensation validée par le gérant' }).waitFor();
    await Promise.all([page.waitForEvent('load'), page.locator('#sv-modal-annexe .btn-close').click()]);
    verifier((await ligne().locator('.sv-actions').innerText()).includes('1 com.'), 'Le compteur de commentaires doit passer à 1.');

    await ligne().locator('.sv-actions').click();
    verifier((await page.locator('#sv-menu-ligne .sv-com').innerText()).includes('(1)'), 'Le menu doit compter le commentaire.');
    await page.locator('#sv-menu-ligne .sv-pj').click();
    await page.locator('#sv-modal-annexe.show').waitFor();
    await page.setInputFiles('#sv-fichier', { name: 'accord.pdf', mimeType: 'application/pdf', buffer: PDF_MINIMAL });
    await page.locator('#sv-envoyer-pj').click();
    await page.locator('#sv-annexe-liste', { hasText: 'accord.pdf' }).waitFor();
    await Promise.all([page.waitForEvent('load'), page.locator('#sv-modal-annexe .btn-close').click()]);
    verifier((await ligne().locator('.sv-actions').innerText()).startsWith('1 PJ'), 'Le compteur de pièces doit passer à 1.');
  });

  // Two invoices of one customer in one entry, and the payment of the first: ticking that invoice
  // and its payment letters those two rows only, and the amounts read the house way.
  await etape(page, 'lettrage-d-une-ligne', async () => {
    const NBSP = '\u00a0';
    const poster = await page.evaluate(async () => {
      const options = (sel) => Array.from(document.querySelectorAll(`${sel} option`)).filter((o) => o.value);
      const trouves = async (n) => (await (await fetch(`${document.getElementById('sv-consultation').dataset.urlComptes}?q=${n}`,
        { credentials: 'same-origin' })).json()).comptes[0].id;
      const ids = { 411: await trouves('411'), 521: await trouves('521'), 701: await trouves('701') };
      const compte = (n) => ids[n];
      const journal = Number(options('#sv-nouveau-journal').find((o) => o.text.startsWith('OD ')).value);
      const societe = Number(document.getElementById('sv-consultation').dataset.societe);
      const csrf = document.getElementById('sv-csrf').value;
      const entete = { 'Content-Type': 'application/json', 'X-CSRFToken': csrf, 'X-Requested-With': 'XMLHttpRequest' };
      const une = document.querySelector('tr.sv-ligne').dataset.ecriture;
      const date = (await (await fetch(`/api/ecriture/${une}/lignes`, { credentials: 'same-origin' })).json()).date;
      const ligne = (c, libelle, debit, credit, refs = {}) => ({ compte_id: compte(c), libelle, debit, credit, ...refs });
      const reponses = [];
      for (const lignes of [
        [ligne('411', 'Facture FA-1', '850000', '', { piece_1: 'FA-1', piece_2: 'BC-1', echeance: date }),
         ligne('411', 'Facture FA-2', '920000', ''), ligne('701', 'Ventes', '', '1770000')],
        [ligne('521', 'Règlement FA-1', '850000', ''), ligne('411', 'Règlement FA-1', '', '850000')],
      ]) {
        const r = await fetch('/api/saisie/valider', { method: 'POST', credentials: 'same-origin', headers: entete,
          body: JSON.stringify({ societe_id: societe, journal_id: journal, date_ecriture: date, lignes }) });
        reponses.push(await r.json());
      }
      return { reponses, date };
    });
    verifier(poster.reponses.every((j) => j.success), `Les deux écritures doivent être enregistrées, lu ${JSON.stringify(poster)}.`);
    await page.reload();
    const rangee = (texte) => page.locator('tr.sv-ligne', { hasText: texte });
    const cocher = async (textes) => {
      for (const c of await page.locator('.sv-coche').all()) await c.uncheck();
      for (const t of textes) await rangee(t).locator('.sv-coche').check();
      return [await page.locator('#sv-nb-coches').textContent(), await page.locator('#sv-solde-sel').textContent()];
    };
    // The line shows which invoice it is: its references and its due date, written the French way.
    const cellules = await rangee('Facture FA-1').locator('td').allInnerTexts();
    const echeance = poster.date.split('-').reverse().join('/');
    verifier(['FA-1', 'BC-1', echeance].every((t) => cellules.includes(t)),
      `La ligne doit montrer FA-1, BC-1 et l'échéance ${echeance}, lu ${JSON.stringify(cellules)}.`);
    verifier((await rangee('Facture FA-1').getAttribute('data-multi')) === 'true',
      'La ligne d\'une écriture à plusieurs lignes doit être marquée comme telle.');

    let [nb, solde] = await cocher(['Facture FA-2']);
    verifier(nb === '1' && solde === `920${NBSP}000,00`, `Une ligne cochée : solde 920 000,00 attendu, lu « ${nb} » / « ${solde} ».`);
    await bouton('Lettrer').click();
    await page.locator('#sv-message.alert-danger').waitFor();
    const refus = await page.locator('#sv-message').textContent();
    verifier(refus === `Solde non nul (920${NBSP}000,00)`, `Le refus doit écrire le solde en français, lu « ${refus} ».`);

    [nb, solde] = await cocher(['Facture FA-1', 'Règlement FA-1']);
    verifier(nb === '2' && solde === '0,00', `La facture et son règlement doivent s'équilibrer, lu « ${nb} » / « ${solde} ».`);
    await Promise.all([page.waitForEvent('load'), bouton('Lettrer').click()]);
    const code = async (t) => (await rangee(t).locator('.sv-code').allInnerTexts()).join();
    const codes = [await code('Facture FA-1'), await code('Règlement FA-1'), await code('Facture FA-2')];
    verifier(codes[0] !== '' && codes[0] === codes[1] && codes[2] === '',
      `Seules la facture FA-1 et son règlement doivent être lettrées, lu ${JSON.stringify(codes)}.`);
  });

  // The other actions of a row are in its menu too: an adjustment of the chosen type pre-filled
  // from the movement, and the fixed-asset flag set then taken off.
  await etape(page, 'menu-de-la-ligne', async () => {
    const rangee = () => page.locator('tr.sv-ligne', { hasText: 'Compensation client' }).first();
    const menu = page.locator('#sv-menu-ligne');
    const retour = page.url();
    const [ecriture, montant] = [await rangee().getAttribute('data-ecriture'), await rangee().getAttribute('data-montant')];
    await rangee().locator('.sv-actions').click();
    await Promise.all([page.waitForURL(/\/reg\/FAE\/depuis-flag\?/), menu.locator('[data-reg="FAE"]').click()]);
    const q = new URL(page.url()).searchParams;
    verifier(q.get('libelle') === 'Compensation client' && q.get('montant') === montant && q.get('source_ecriture_id') === ecriture,
      `La régularisation doit partir du mouvement, lu ${page.url()}.`);
    await page.goto(retour);

    await rangee().locator('.sv-actions').click();
    await Promise.all([page.waitForEvent('load'), menu.locator('.sv-flag-immo').click()]);
    verifier((await rangee().innerText()).includes('IMMO'), 'La ligne flaguée doit montrer IMMO.');
    await rangee().locator('.sv-actions').click();
    verifier(await menu.locator('.sv-flag-retirer').isVisible() && !(await menu.locator('.sv-flag-immo').isVisible()) &&
      !(await menu.locator('[data-reg="FNP"]').isVisible()), 'Une ligne flaguée ne doit proposer que le retrait du flag.');
    page.once('dialog', (d) => d.accept());
    await Promise.all([page.waitForEvent('load'), menu.locator('.sv-flag-retirer').click()]);
    verifier(!(await rangee().innerText()).includes('IMMO'), 'Le flag retiré ne doit plus paraître.');
  });
  // On a 1 366 px screen the ledger fits its box, with the widest a row may be (long references,
  // a long label, amounts of hundreds of millions, a due date, the modified badge): no column,
  // the attachments' and comments' one included, lies beyond the box nor needs it to scroll.
  await etape(page, 'compte-a-1366-px', async () => {
    const fait = await page.evaluate(async () => {
      const consultation = document.getElementById('sv-consultation');
      const trouves = async (n) => (await (await fetch(`${consultation.dataset.urlComptes}?q=${n}`,
        { credentials: 'same-origin' })).json()).comptes[0].id;
      const journal = Number(Array.from(document.querySelectorAll('#sv-nouveau-journal option')).find((o) => o.text.startsWith('OD ')).value);
      const une = document.querySelector('tr.sv-ligne').dataset.ecriture;
      const date = (await (await fetch(`/api/ecriture/${une}/lignes`, { credentials: 'same-origin' })).json()).date;
      const libelle = 'Facture de fournitures de bureau et de consommables informatiques — agence de Cotonou, deuxième trimestre';
      const lignes = [
        { compte_id: await trouves('411'), libelle, debit: '987654321.99', credit: '',
          piece_1: 'FACT-2025-000123456', piece_2: 'BL-2025-000987654', echeance: date },
        { compte_id: await trouves('701'), libelle: 'Ventes', debit: '', credit: '987654321.99' }];
      const r = await fetch('/api/saisie/valider', { method: 'POST', credentials: 'same-origin',
        headers: { 'Content-Type': 'application/json', 'X-CSRFToken': document.getElementById('sv-csrf').value,
          'X-Requested-With': 'XMLHttpRequest' },
        body: JSON.stringify({ societe_id: Number(consultation.dataset.societe), journal_id: journal, date_ecriture: date, lignes }) });
      return r.json();
    });
    verifier(fait.success, `L'écriture large doit être enregistrée, lu ${JSON.stringify(fait)}.`);
    await page.setViewportSize({ width: 1366, height: 768 });
    await page.reload({ waitUntil: 'load' });
    const mesure = await tenueDansSaBoite(page, 'sv-grand-livre', 'thead th, tbody tr.sv-ligne td');
    verifier(mesure.coupees.length === 0, `À 1 366 px, des colonnes du grand livre sortent de leur boîte : ${JSON.stringify(mesure.coupees)}.`);
    verifier(mesure.defile <= 0, `À 1 366 px, le grand livre ne doit pas défiler en largeur (${mesure.defile} px de trop).`);
    verifier(mesure.page <= 1366, `À 1 366 px, la page ne doit pas défiler en largeur (${mesure.page} px).`);
  });
}

process.exitCode = await lancer(parcours);
