// La saisie au clavier, dans un vrai navigateur : trois écritures tapées sans souris entre le
// premier champ et la validation (Tab/Entrée, ligne d'équilibre proposée, Ctrl+Entrée), un PDF
// joint à l'une d'elles, Tab qui quitte un champ date complet ou vide, puis la liste des
// écritures et ses deux exports ; une écriture dont les lignes s'ajoutent une fois équilibrée, et
// un nouveau fournisseur créé depuis la saisie sous son collectif.
//
//   node tests/e2e/saisie.mjs [--binaire build/sorvane] [--racine <dépôt>]
//
// Mêmes variables d'environnement que tests/e2e/parcours.mjs.
import { etape, lancer, outilsPage, verifier } from './outils.mjs';

const ADMIN = { cabinet: 'Cabinet Saisie Rapide', prenom: 'Edem', nom: 'Agbo',
                email: 'edem.agbo@saisie-rapide.test', password: 'Saisie-Rapide-2025' };
const SOCIETE = 'Quincaillerie du Port SARL';

// Les écritures tapées : [compte, libellé, débit, crédit] ; la ligne de contrepartie reçoit le
// montant proposé par la page.
const ECRITURES = [
  { journal: 'ACH', piece: 'FA-001', compte: '60100000', libelle: 'Achat clous et vis', debit: '1 234,56', contrepartie: '40100000' },
  { journal: 'VEN', piece: 'FV-001', compte: '41100000', libelle: 'Vente comptoir', debit: '2500', contrepartie: '70100000', joint: true },
  { journal: 'OD', piece: 'OD-001', compte: '60100000', libelle: 'Régularisation stock', debit: '99,90', contrepartie: '40100000' },
];

const PDF_MINIMAL = Buffer.from(
  '%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj 2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\n' +
  'trailer<</Root 1 0 R>>\n%%EOF\n');

async function parcours(page, base) {
  const { aller, bouton, attendreMessage, cabinetEtSociete } = outilsPage(page, base);
  const clavier = page.keyboard;

  let societeId;
  await etape(page, 'cabinet-et-societe', async () => {
    societeId = await cabinetEtSociete(ADMIN, SOCIETE);
  });

  for (const [i, e] of ECRITURES.entries()) {
    await etape(page, `saisie-${i + 1}`, async () => {
      if (i === 0) await aller(`/societes/${societeId}/saisie`);
      const actif = () => page.evaluate(() => document.activeElement?.id || document.activeElement?.className || '');
      verifier((await actif()) === 'sv-date', `Écriture ${i + 1} : le curseur doit être sur la date, il est sur « ${await actif()} ».`);
      if (e.joint) {
        // Le fichier est choisi par programme : aucun clic dans le formulaire.
        await page.setInputFiles('#sv-fichiers', { name: 'Facture FV-001.pdf', mimeType: 'application/pdf', buffer: PDF_MINIMAL });
        await page.locator('#sv-joints a', { hasText: 'Facture FV-001.pdf' }).waitFor();
        await page.focus('#sv-date');
      }
      await clavier.press('Enter');                  // date proposée
      await clavier.type(e.journal);                 // le journal se choisit au clavier
      await clavier.press('Enter');
      await clavier.type(e.piece);
      await clavier.press('Enter');
      await clavier.type(e.compte);
      await clavier.press('Enter');
      await clavier.type(e.libelle);
      await clavier.press('Tab');                    // Tab et Entrée avancent de même
      await clavier.press('Enter');                  // pièce 2
      await clavier.press('Enter');                  // échéance
      await clavier.type(e.debit);
      await clavier.press('Enter');
      await clavier.press('Enter');                  // crédit vide : une ligne d'équilibre s'ouvre
      const propose = await page.locator('.sv-credit').nth(1).inputValue();
      verifier(propose === e.debit.replace(/^(\d+)$/, '$1,00').replace(/^(\d)(\d{3}),/, '$1\u00a0$2,').replace(' ', '\u00a0'),
        `Écriture ${i + 1} : la ligne d'équilibre doit proposer ${e.debit} au crédit, elle propose « ${propose} ».`);
      await clavier.type(e.contrepartie);
      for (let k = 0; k < 5; k += 1) await clavier.press('Enter');  // libellé repris, montant proposé
      verifier((await page.locator('#sv-ecart').innerText()).trim() === '0,00',
        `Écriture ${i + 1} : l'écart doit tomber à 0,00, il vaut ${await page.locator('#sv-ecart').innerText()}.`);
      await Promise.all([page.waitForEvent('load'), clavier.press('Control+Enter')]);
      await attendreMessage('Écriture enregistrée', `Validation de l'écriture ${i + 1}`);
    });
  }

  await etape(page, 'refus-garde-la-saisie', async () => {
    await page.focus('#sv-date');
    await clavier.press('Enter');
    await clavier.type('OD');
    await clavier.press('Enter');
    await clavier.press('Enter');
    await clavier.type('60100000');
    await clavier.press('Enter');
    await clavier.type('Sans contrepartie');
    for (let k = 0; k < 3; k += 1) await clavier.press('Enter');
    await clavier.type('10');
    await clavier.press('Control+Enter');
    await page.locator('#sv-message', { hasText: 'équilibrée' }).waitFor();
    await attendreMessage('L\'écriture n\'est pas équilibrée. Débit : 10, Crédit : 0', 'Refus');
    verifier((await page.locator('.sv-libelle').first().inputValue()) === 'Sans contrepartie',
      'Après un refus, ce qui a été tapé doit rester dans le formulaire.');
  });

  await etape(page, 'compte-cree-depuis-la-saisie', async () => {
    const compte = page.locator('.sv-compte').first();
    await compte.fill('60199999');
    await compte.press('Enter');
    await page.locator('#sv-creer-compte', { hasText: 'Le compte 60199999 n\'existe pas' }).waitFor();
    await page.fill('#sv-creer-compte input', 'Achats divers');
    await page.locator('#sv-creer-compte button').click();
    await page.waitForFunction(() => document.querySelector('.sv-compte').value.startsWith('60199999 Achats divers'));
    verifier(!(await compte.getAttribute('class')).includes('is-invalid'), 'Le compte créé doit être pris par la ligne.');
  });

  await etape(page, 'tab-dans-les-dates', async () => {
    await aller(`/societes/${societeId}/saisie`);
    const actif = () => page.evaluate(() => document.activeElement?.id || document.activeElement?.className || '');
    const echeance = page.locator('.sv-echeance').first();
    // La date proposée est complète : Tab passe au journal, Maj+Tab y revient.
    await page.focus('#sv-date');
    await clavier.press('Tab');
    verifier((await actif()) === 'sv-journal', `Tab dans la date doit mener au journal, il mène à « ${await actif()} ».`);
    // Une échéance vide : Tab passe au débit, et ce qui est tapé ensuite va au débit.
    await echeance.focus();
    await clavier.press('Tab');
    verifier((await actif()).includes('sv-debit'), `Tab dans l'échéance vide doit mener au débit, il mène à « ${await actif()} ».`);
    await clavier.type('12');
    verifier((await page.locator('.sv-debit').first().inputValue()) === '12' && (await echeance.inputValue()) === '',
      `Ce qui suit l'échéance doit aller au débit : débit « ${await page.locator('.sv-debit').first().inputValue()} », échéance « ${await echeance.inputValue()} ».`);
    // Une échéance complète : Tab passe au débit.
    await echeance.fill('2024-03-15');
    await echeance.focus();
    await clavier.press('Tab');
    verifier((await actif()).includes('sv-debit'), `Tab après l'échéance complète doit mener au débit, il mène à « ${await actif()} ».`);
    // Une échéance à moitié tapée : Tab reste dans le champ, pour la partie suivante de la date.
    await echeance.fill('');
    await echeance.focus();
    await clavier.type('15');
    await clavier.press('Tab');
    verifier((await actif()).includes('sv-echeance'), `Tab dans une échéance incomplète doit y rester, il mène à « ${await actif()} ».`);
    verifier(await echeance.evaluate((c) => c.value === '' && c.validity.badInput), 'L\'échéance à moitié tapée reste incomplète.');
  });

  await etape(page, 'liste-et-exports', async () => {
    await aller(`/societes/${societeId}/ecritures`);
    const texte = await page.locator('table.sv-ecritures').innerText();
    for (const e of ECRITURES) verifier(texte.includes(e.libelle), `La liste doit montrer « ${e.libelle} ».`);
    verifier(texte.replace(/[\u00a0\u202f]/g, ' ').includes('1 234,56'), 'Les montants de la liste se lisent à la française (1 234,56).');
    await bouton('Tout cocher').click();
    for (const [format, nom, debut] of [['Exporter en Excel', /\.xlsx$/, 'PK'], ['Exporter en PDF', /\.pdf$/, '%PDF']]) {
      const [telechargement] = await Promise.all([page.waitForEvent('download'), bouton(format).click()]);
      verifier(nom.test(telechargement.suggestedFilename()), `${format} : nom de fichier inattendu ${telechargement.suggestedFilename()}.`);
      const chemin = await telechargement.path();
      const { readFileSync } = await import('node:fs');
      verifier(readFileSync(chemin).subarray(0, debut.length).toString() === debut, `${format} : le fichier reçu n'est pas un ${debut}.`);
    }
  });

  await etape(page, 'liste-par-pages', async () => {
    // Une écriture par page : la dernière page montre la plus récente ; « Précédente » garde le
    // filtre, et chaque page porte les totaux de toute la sélection.
    await aller(`/societes/${societeId}/ecritures?limite=1`);
    const nav = page.locator('nav[aria-label="Pages"]').first();
    verifier((await nav.innerText()).includes('Page 3 / 3'), `La liste doit être en trois pages, lu « ${await nav.innerText()} ».`);
    await Promise.all([page.waitForEvent('load'), nav.getByRole('link', { name: /Précédente/ }).click()]);
    const adresse = new URL(page.url());
    verifier(adresse.searchParams.get('limite') === '1' && adresse.searchParams.get('page') === '2',
      `« Précédente » doit mener à la page 2 du même filtre, adresse ${page.url()}.`);
    const texte = await page.locator('table.sv-ecritures tbody').innerText();
    verifier(texte.includes(ECRITURES[1].libelle) && !texte.includes(ECRITURES[2].libelle),
      `La page 2 doit montrer « ${ECRITURES[1].libelle} » seule.`);
    const total = (await page.locator('#sv-total-debit').innerText()).replace(/[\u00a0\u202f]/g, ' ');
    verifier(total === '3 834,46', `Le total des débits de la sélection doit être 3 834,46, lu « ${total} ».`);
  });

  await etape(page, 'modifier-depuis-la-liste', async () => {
    await aller(`/societes/${societeId}/ecritures`);
    const e = ECRITURES[0];
    const lien = page.locator('tr[data-ecriture]', { hasText: e.libelle }).locator('a.sv-modifier').first();
    await Promise.all([page.waitForEvent('load'), lien.click()]);
    await page.locator('#sv-mode', { hasText: 'Modification de l\'écriture brouillard n° ' }).waitFor();
    const libelle = await page.locator('.sv-libelle').first().inputValue();
    verifier(libelle === e.libelle, `« Modifier » doit ouvrir l'écriture « ${e.libelle} » dans la saisie, on y lit « ${libelle} ».`);
  });

  // Une ligne remplie par ses champs : le compte se résout en quittant le champ.
  const ligne = async (i, compte, libelle, debit, credit) => {
    const tr = page.locator('tr.sv-ligne').nth(i);
    await tr.locator('.sv-compte').fill(compte);
    await tr.locator('.sv-libelle').focus();
    await tr.locator('.sv-libelle').fill(libelle);
    if (debit) await tr.locator('.sv-debit').fill(debit);
    if (credit) await tr.locator('.sv-credit').fill(credit);
    await tr.locator('.sv-credit').blur();
  };
  const journal = async (code) => {
    const valeur = await page.locator('#sv-journal option', { hasText: new RegExp(`^${code} —`) }).getAttribute('value');
    await page.selectOption('#sv-journal', valeur);
  };

  await etape(page, 'ajouter-une-ligne', async () => {
    // D 6031 / C 311 équilibre l'écriture dès la deuxième ligne ; « Ajouter une ligne » en ouvre
    // deux autres, D 311 / C 6031, tapées dans cet ordre.
    await aller(`/societes/${societeId}/saisie`);
    await journal('OD');
    const lignes = [['60310000', 'Stock initial', '100', ''], ['31100000', 'Stock initial', '', '100'],
                    ['31100000', 'Stock final', '40', ''], ['60310000', 'Stock final', '', '40']];
    for (const [i, l] of lignes.entries()) {
      if (i > 0) await page.locator('#sv-ajouter-ligne').click();
      verifier((await page.locator('tr.sv-ligne').count()) === i + 1, `« Ajouter une ligne » doit ouvrir la ligne ${i + 1}.`);
      await ligne(i, ...l);
    }
    await Promise.all([page.waitForEvent('load'), page.locator('#sv-valider').click()]);
    await attendreMessage('Écriture enregistrée', 'Écriture de stock en quatre lignes');
    const rangs = (await page.locator('tr.sv-recente').allInnerTexts()).slice(0, 4).map((t) => t.replace(/\s+/g, ' '));
    verifier(rangs[0].includes('Stock initial') && rangs[1].includes('Stock initial') && rangs[2].includes('Stock final') &&
             rangs[3].includes('Stock final'), `Les quatre lignes doivent rester dans l'ordre tapé : ${JSON.stringify(rangs)}.`);
  });

  await etape(page, 'tiers-cree-depuis-la-saisie', async () => {
    await journal('ACH');
    await ligne(0, '60100000', 'Achat porcelaine', '500', '');
    // Un numéro qu'aucun collectif ne prend est refusé en nommant les collectifs.
    await page.locator('#sv-ajouter-ligne').click();
    await ligne(1, '601ZZZ', 'Achat porcelaine', '', '');
    await page.locator('#sv-message', { hasText: 'Aucun compte collectif ne prend le numéro 601ZZZ00' }).waitFor();
    verifier((await page.locator('#sv-message').innerText()).includes('401, '), 'Le refus doit nommer les collectifs (401…).');
    // Le nouveau fournisseur : créé sous 40100000 sans quitter l'écriture, ses lignes gardées.
    await ligne(1, '401SHANG', 'Achat porcelaine', '', '500');
    await page.locator('#sv-creer-compte', { hasText: 'nouveau tiers du collectif 40100000' }).waitFor();
    await page.fill('#sv-creer-compte input', 'SHANGHAI PORCELAINE');
    await page.locator('#sv-creer-compte button').click();
    await page.waitForFunction(() => document.querySelectorAll('.sv-compte')[1].value === '401SHANG SHANGHAI PORCELAINE');
    const premier = page.locator('tr.sv-ligne').nth(0);
    verifier((await premier.locator('.sv-compte').inputValue()).startsWith('60100000') &&
             (await premier.locator('.sv-debit').inputValue()) === '500,00', 'La première ligne doit rester telle qu\'elle était tapée.');
    await Promise.all([page.waitForEvent('load'), page.locator('#sv-valider').click()]);
    await attendreMessage('Écriture enregistrée', 'Achat au nouveau fournisseur');
  });
}

process.exitCode = await lancer(parcours);
