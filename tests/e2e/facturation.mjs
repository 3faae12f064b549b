// La facturation e-MECeF dans un vrai navigateur, avec le service e-MECeF local : un
// administrateur active e-MECeF en mode test, donne leurs comptes aux groupes de taxes, crée deux
// produits, établit une facture de deux lignes (normalisée), ouvre son reçu, la crédite en
// entier, crédite aussi une facture avec AIB (l'avoir reprend l'AIB et le moyen de paiement de son
// origine), retrouve les documents dans la liste et exporte la liste. Enfin, un forfait saisi
// « 590 000 » est facturé 3 fois : une saisie refusée (moyen de paiement manquant) revient avec
// tout ce qui était tapé, puis la facture et son PDF montrent 1 770 000. Les totaux que les pages
// de saisie affichent pendant la frappe (plusieurs groupes de taxes, remise, TS, AIB, arrondis ;
// facture, avoir, puis en facturation simple) sont ceux du document enregistré ; choisir
// « Avoir » passe le type e-MECeF à FA, revenir à « Facture » le remet à FV. L'échéance suit la
// date tapée, sauf une fois tapée à la main.
//
//   node tests/e2e/facturation.mjs [--binaire build/sorvane] [--racine <dépôt>]
//
// Mêmes variables d'environnement que tests/e2e/parcours.mjs ; le service e-MECeF local est le
// programme emulateur_emecef construit à côté du serveur.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { demanderAuService, demarrerService, etape, lancer, outilsPage, verifier } from './outils.mjs';

const ADMIN = { cabinet: 'Cabinet Factures', prenom: 'Kossi', nom: 'Agbo',
                email: 'kossi.agbo@factures.test', password: 'Factures-Cabinet-2025' };
const SOCIETE = 'Alpha Facturation';
const IFU = '3201234567890';

async function parcours(page, base) {
  const { aller, bouton, lien, attendreMessage, cabinetEtSociete, cliquer, choisir, activerEmecef } = outilsPage(page, base);
  let id;
  let facturation;

  // The totals the entry page shows while typing, and those of the stored document's page: the
  // amounts row by row, spaces of any kind as one.
  const espacesSimples = (t) => t.replace(/\s+/g, ' ').trim();
  const totauxAffiches = async () => (await page.$$eval('#sv-totaux tbody tr', (trs) =>
    trs.map((tr) => [...tr.cells].map((c) => c.innerText)))).map((r) => r.map(espacesSimples));
  const totauxDuDocument = async () => (await page.$$eval('table.w-auto tr', (trs) =>
    trs.map((tr) => [...tr.cells].map((c) => c.innerText)))).map((r) => r.map(espacesSimples));
  const memesTotaux = (affiches, stockes, quoi) => {
    const montants = (rangs) => rangs.map((r) => r[1]);
    verifier(affiches.length > 2 && JSON.stringify(montants(affiches)) === JSON.stringify(montants(stockes)),
      `${quoi} : la saisie affichait ${JSON.stringify(affiches)}, le document enregistré montre ${JSON.stringify(stockes)}.`);
  };

  await etape(page, 'cabinet-et-societe', async () => {
    id = await cabinetEtSociete(ADMIN, SOCIETE, undefined, IFU);
    facturation = `/societes/${id}/facturation`;
  });

  await etape(page, 'parametres-emecef', async () => activerEmecef(facturation, IFU));

  await etape(page, 'groupes-de-taxes', async () => {
    await aller(`${facturation}/groupes-taxes`);
    // The suggestions write the account's number and label, never a database id.
    const tva = await page.evaluate(() => [...document.querySelectorAll('#sv-comptes-4 option')]
      .find((o) => o.value.startsWith('44310000 '))?.value);
    verifier(tva, 'Le compte 44310000 doit être proposé aux groupes fiscaux, avec son libellé.');
    const ligneB = () => page.locator('tr', { has: page.locator('td', { hasText: /^B$/ }) }).first();
    await ligneB().locator('input[name="compte_tva_id"]').fill('44310000');
    await cliquer(ligneB().getByRole('button', { name: 'Enregistrer' }), /\/groupes-taxes$/);
    await attendreMessage('Groupe fiscal B', 'Groupe B');
    const garde = await ligneB().locator('input[name="compte_tva_id"]').inputValue();
    verifier(garde === tva, `Le compte de TVA du groupe B se relit « ${tva} », lu : « ${garde} ».`);
    // The AIB A and the specific tax on their account, for the sale that carries both.
    const ligneAib = () => page.locator('tr', { has: page.locator('td', { hasText: /^AIB_A/ }) }).first();
    await ligneAib().locator('input[name="compte_id"]').fill('44700000');
    await cliquer(ligneAib().getByRole('button', { name: 'Enregistrer' }), /\/groupes-taxes$/);
    await attendreMessage('mise à jour.', 'AIB A');
    const ts = page.locator('form[action="groupes-taxes/ts/modifier"]');
    await ts.locator('input[name="compte_id"]').fill('44700000');
    await cliquer(ts.getByRole('button', { name: 'Enregistrer' }), /\/groupes-taxes$/);
    await attendreMessage('Compte de la taxe spécifique mis à jour.', 'Taxe spécifique');
  });

  await etape(page, 'bibliotheque', async () => {
    for (const [libelle, prix] of [['Conseil', '1180'], ['Formation', '2360'], ['Forfait', '590 000']]) {
      await aller(`${facturation}/bibliotheque`);
      await page.fill('#sv-libelle', libelle);
      await page.fill('#sv-prix', prix);
      await choisir(page.locator('#sv-groupe'), 'B —');
      await choisir(page.locator('#sv-compte'), '70600000');
      await cliquer(page.locator('#sv-ajout-prestation').getByRole('button', { name: 'Ajouter' }), /\/bibliotheque$/);
      await attendreMessage(`« ${libelle} » ajouté au catalogue.`, 'Bibliothèque');
    }
    // An exempt item (group A) priced with cents.
    await aller(`${facturation}/bibliotheque`);
    await page.fill('#sv-libelle', 'Manuel');
    await page.fill('#sv-prix', '1 000,50');
    await choisir(page.locator('#sv-groupe'), 'A —');
    await choisir(page.locator('#sv-compte'), '70600000');
    await cliquer(page.locator('#sv-ajout-prestation').getByRole('button', { name: 'Ajouter' }), /\/bibliotheque$/);
    await attendreMessage('« Manuel » ajouté au catalogue.', 'Bibliothèque');
  });

  let factureId;
  let numero;
  await etape(page, 'facture-normalisee', async () => {
    await aller(`${facturation}/etablir`);
    verifier(page.url().endsWith('/etablir-emecef'), `La saisie e-MECeF est attendue, page : ${page.url()}`);
    await page.selectOption('#sv-type-emcef', 'FV');
    await choisir(page.locator('#sv-client'), '41110000');
    await page.fill('#sv-date', '2025-06-15');
    // The due date follows the date typed: 60 days later by default.
    const echeance = await page.inputValue('#sv-echeance');
    verifier(echeance === '2025-08-14', `Échéance proposée pour le 15/06/2025 : ${echeance}`);
    await choisir(page.locator('#sv-paiement'), 'Esp');
    const produits = page.locator('select[name="ligne_fiche_id"]');
    const quantites = page.locator('input[name="ligne_quantite"]');
    await choisir(produits.nth(0), 'Conseil');
    await quantites.nth(0).fill('3');
    await choisir(produits.nth(1), 'Formation');
    await quantites.nth(1).fill('1');
    await cliquer(bouton('Enregistrer et normaliser'), /\/facturation\/\d+$/);
    await attendreMessage('normalisée avec succès (Code DGI', 'Facture');
    factureId = page.url().match(/\/(\d+)$/)[1];
    numero = (await page.locator('h1').innerText()).match(/FA-\S+/)[0];
  });

  await etape(page, 'recu', async () => {
    const href = await lien('Reçu').getAttribute('href');
    const r = await page.request.get(new URL(href, page.url()).href);
    verifier(r.status() === 200 && r.headers()['content-type'].startsWith('application/pdf'),
      `Le reçu doit être un PDF : ${r.status()} ${r.headers()['content-type']}`);
    verifier((await r.body()).subarray(0, 4).toString() === '%PDF', 'Le reçu commence par %PDF.');
  });

  await etape(page, 'facture-a4', async () => {
    const href = await lien('Facture A4').getAttribute('href');
    const r = await page.request.get(new URL(href, page.url()).href);
    verifier(r.status() === 200 && (await r.body()).subarray(0, 4).toString() === '%PDF', `La facture A4 : ${r.status()}`);
    const texte = await page.locator('main').innerText();
    verifier(texte.includes('41110000') === false && texte.includes('clients'), `Le nom du client vient de son compte : ${texte}`);
  });

  let factureAib;
  await etape(page, 'totaux-pendant-la-saisie', async () => {
    await aller(`${facturation}/etablir-emecef`);
    // The e-MECeF type follows the document.
    await page.selectOption('#sv-type', 'avoir');
    verifier(await page.locator('#sv-type-emcef').inputValue() === 'FA', '« Avoir » choisi, le type e-MECeF doit être FA.');
    await page.selectOption('#sv-type', 'facture');
    verifier(await page.locator('#sv-type-emcef').inputValue() === 'FV', '« Facture » choisie, le type e-MECeF doit être FV.');
    await choisir(page.locator('#sv-client'), '41110000');
    // A due date typed by hand stays when the date changes after it.
    await page.fill('#sv-echeance', '2025-07-31');
    await page.fill('#sv-date', '2025-06-17');
    const tapee = await page.inputValue('#sv-echeance');
    verifier(tapee === '2025-07-31', `L'échéance tapée doit rester : ${tapee}`);
    await choisir(page.locator('#sv-paiement'), 'Esp');
    await choisir(page.locator('#sv-aib'), 'AIB A');
    const produits = page.locator('select[name="ligne_fiche_id"]');
    const quantites = page.locator('input[name="ligne_quantite"]');
    // 1 180 less 12,5 % is 1 032,50 a unit: the DGI's unit price 1 032 (ties to even); 1 000,50 ×
    // 1,5 in group A; 2 × 2 360 with a TS of 100 in group B.
    await choisir(produits.nth(0), 'Conseil');
    await quantites.nth(0).fill('3');
    await page.locator('input[name="ligne_remise"]').nth(0).fill('12,5');
    await choisir(produits.nth(1), 'Manuel');
    await quantites.nth(1).fill('1,5');
    await choisir(produits.nth(2), 'Formation');
    await quantites.nth(2).fill('2');
    await page.locator('input[name="ligne_ts_montant"]').nth(2).fill('100');
    const affiches = await totauxAffiches();
    const attendus = [['Total HT', '8 124,00 XOF'], ['TTC'], ['TS'], ['AIB'], ['Total TTC', '9 434,00 XOF'], ['NET À PAYER', '9 516,00 XOF']];
    verifier(affiches.length === attendus.length && affiches[0][1] === attendus[0][1] && affiches[4][1] === attendus[4][1] &&
      affiches[5][1] === attendus[5][1], `Totaux affichés pendant la saisie : ${JSON.stringify(affiches)}`);
    // A slip of the keyboard: the totals wait for a number.
    await quantites.nth(1).fill('1,5x');
    const illisible = (await totauxAffiches()).flat().join(' ');
    verifier(illisible.includes('Quantité (ligne 2) : nombre illisible'), `Quantité illisible : ${illisible}`);
    await quantites.nth(1).fill('1,5');
    await cliquer(bouton('Enregistrer et normaliser'), /\/facturation\/\d+$/);
    await attendreMessage('normalisée avec succès (Code DGI', 'Facture à plusieurs groupes');
    memesTotaux(affiches, await totauxDuDocument(), 'Facture e-MECeF');
    factureAib = page.url().match(/\/(\d+)$/)[1];
  });

  let avoir;
  await etape(page, 'avoir-total', async () => {
    await aller(`${facturation}/etablir-emecef`);
    await page.selectOption('#sv-type', 'avoir');
    await page.selectOption('#sv-type-emcef', 'FA');
    await page.fill('#sv-date', '2025-06-20');
    await choisir(page.locator('#sv-paiement'), 'Esp');
    await page.selectOption('#sv-origine', factureId);
    await page.locator('input[name="avoir_quantite"]').nth(1).waitFor();
    // The client is the origin's, shown as it will be sent.
    const nomClient = await page.locator('#sv-nom').inputValue();
    verifier(nomClient !== '' && await page.locator('#sv-nom').evaluate((c) => c.readOnly),
      `Le client de l'avoir est celui de la facture d'origine, non modifiable : « ${nomClient} ».`);
    // One unit of the three credited: a share of the line, rounded as the server rounds it.
    await page.locator('input[name="avoir_quantite"]').nth(0).fill('1');
    await page.waitForFunction(() => (document.querySelector('#sv-totaux [data-cle="total_ht"]')?.innerText ?? '')
      .replace(/\s/g, ' ').startsWith('3 000'));
    const affiches = await totauxAffiches();
    await cliquer(bouton('Enregistrer et normaliser'), /\/facturation\/\d+$/);
    await attendreMessage('normalisé avec succès (Code DGI', 'Avoir');
    avoir = (await page.locator('h1').innerText()).match(/AV-\S+/)[0];
    memesTotaux(affiches, await totauxDuDocument(), 'Avoir e-MECeF');
  });

  // The credit note of the invoice with AIB: its AIB is the origin's, shown and not chosen, and
  // its payment method starts as the origin's, so that nothing is missing at the first click.
  await etape(page, 'avoir-avec-aib', async () => {
    await aller(`${facturation}/etablir-emecef`);
    await page.selectOption('#sv-type', 'avoir');
    await page.fill('#sv-date', '2025-06-21');
    await page.selectOption('#sv-origine', factureAib);
    await page.locator('input[name="avoir_quantite"]').nth(2).waitFor();
    const aib = page.locator('#sv-aib');
    verifier(await aib.inputValue() === 'A' && await aib.isDisabled(),
      `L'AIB de l'avoir est celui de la facture d'origine, non modifiable : « ${await aib.inputValue()} ».`);
    verifier(await page.locator('#sv-paiement').inputValue() !== '', 'Le moyen de paiement de l\'avoir part de celui de l\'origine.');
    const affiches = await totauxAffiches();
    verifier(affiches.some((r) => r[0].startsWith('AIB')) && affiches.at(-1)[1] === '9 516,00 XOF',
      `L'avoir reprend l'AIB de son origine : ${JSON.stringify(affiches)}`);
    await cliquer(bouton('Enregistrer et normaliser'), /\/facturation\/\d+$/);
    await attendreMessage('normalisé avec succès (Code DGI', 'Avoir avec AIB');
    memesTotaux(affiches, await totauxDuDocument(), 'Avoir e-MECeF avec AIB');
  });

  await etape(page, 'liste-et-export', async () => {
    await aller(`${facturation}/liste`);
    const texte = await page.locator('main').innerText();
    for (const n of [numero, avoir]) verifier(texte.includes(n), `La liste doit montrer ${n} : ${texte}`);
    const href = await lien('Excel').getAttribute('href');
    const r = await page.request.get(new URL(href, page.url()).href);
    verifier(r.status() === 200 && r.headers()['content-disposition'].includes('mes_factures_'),
      `L'export de la liste : ${r.status()} ${r.headers()['content-disposition']}`);
  });

  // Les espaces insécables des montants comptent comme des espaces.
  const espaces = (t) => t.replace(/\s+/g, ' ');
  await etape(page, 'forfait-saisie-gardee', async () => {
    await aller(`${facturation}/bibliotheque`);
    const prix = await page.locator('tr', { has: page.locator('input[value="Forfait"]') })
      .locator('input[name="prix_ttc_sans_remise"]').inputValue();
    verifier(espaces(prix) === '590 000,00', `Le prix du forfait se relit « 590 000,00 », lu : « ${prix} ».`);
    await aller(`${facturation}/etablir-emecef`);
    await page.selectOption('#sv-type-emcef', 'FV');
    await choisir(page.locator('#sv-client'), '41110000');
    await page.fill('#sv-date', '2025-06-16');
    await page.fill('#sv-nom', 'Ets Dossou');
    await choisir(page.locator('select[name="ligne_fiche_id"]').nth(0), 'Forfait');
    await page.locator('input[name="ligne_quantite"]').nth(0).fill('3');
    await cliquer(bouton('Enregistrer et normaliser'), /\/etablir-emecef$/);
    await attendreMessage('il manque : Moyen de paiement', 'Saisie refusée');
    const gardes = {
      type: await page.locator('#sv-type-emcef').inputValue(),
      date: await page.locator('#sv-date').inputValue(),
      nom: await page.locator('#sv-nom').inputValue(),
      produit: await page.locator('select[name="ligne_fiche_id"]').nth(0).evaluate((s) => s.options[s.selectedIndex].text),
      quantite: await page.locator('input[name="ligne_quantite"]').nth(0).inputValue(),
      client: await page.locator('#sv-client').evaluate((s) => s.options[s.selectedIndex].text),
    };
    verifier(gardes.type === 'FV' && gardes.date === '2025-06-16' && gardes.nom === 'Ets Dossou' &&
      gardes.produit.startsWith('Forfait') && gardes.quantite === '3' && gardes.client.startsWith('41110000'),
      `La saisie refusée revient telle que tapée : ${JSON.stringify(gardes)}`);
  });

  await etape(page, 'forfait-facture-et-pdf', async () => {
    await choisir(page.locator('#sv-paiement'), 'Esp');
    await cliquer(bouton('Enregistrer et normaliser'), /\/facturation\/\d+$/);
    await attendreMessage('normalisée avec succès (Code DGI', 'Facture du forfait');
    const texte = espaces(await page.locator('main').innerText());
    verifier(texte.includes('1 770 000,00'), `La facture montre 1 770 000,00 : ${texte}`);
    const href = await lien('Facture A4').getAttribute('href');
    const r = await page.request.get(new URL(href, page.url()).href);
    verifier(r.status() === 200, `Le PDF de la facture : ${r.status()}`);
    const fichier = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'sorvane-e2e-pdf-')), 'facture.pdf');
    fs.writeFileSync(fichier, await r.body());
    const pdf = espaces(execFileSync('pdftotext', ['-layout', fichier, '-']).toString());
    fs.rmSync(path.dirname(fichier), { recursive: true, force: true });
    verifier(pdf.includes('1 770 000,00'), `Le PDF montre 1 770 000,00 : ${pdf}`);
  });

  // Way out 1 of « À vérifier »: the confirmation's answer is lost, the DGI holds the invoice,
  // its elements are read on the DGI's portal and typed in.
  await etape(page, 'a-verifier-elements-du-portail', async () => {
    const consigne = await demanderAuService('POST', '/_controle/perdue', { operation: 'confirmation' });
    verifier(consigne.statut === 200, `Commutateur « perdue » refusé : ${consigne.texte}`);
    await aller(`${facturation}/etablir-emecef`);
    await page.selectOption('#sv-type-emcef', 'FV');
    await choisir(page.locator('#sv-client'), '41110000');
    await page.fill('#sv-date', '2025-06-22');
    await choisir(page.locator('#sv-paiement'), 'Esp');
    await choisir(page.locator('select[name="ligne_fiche_id"]').nth(0), 'Conseil');
    await page.locator('input[name="ligne_quantite"]').nth(0).fill('1');
    await cliquer(bouton('Enregistrer et normaliser'), /\/facturation\/\d+$/);
    await cliquer(bouton('Vérifier auprès de la DGI'), /\/verifier-dgi$/);
    const avertissement = await page.locator('main').innerText();
    verifier(avertissement.includes('ce choix en fera un doublon à la DGI'),
      `La page « À vérifier » doit avertir du doublon : ${avertissement}`);
    const portail = await demanderAuService('GET', '/_portail');
    const lignes = [...portail.texte.matchAll(/<tr><td class="code">([^<]*)<\/td><td class="compteurs">([^<]*)<\/td><td class="nim">([^<]*)<\/td><td class="date">([^<]*)<\/td>.*?<td class="total">([^<]*)<\/td><td class="tva">([^<]*)<\/td><td class="aib">([^<]*)<\/td>/g)];
    verifier(portail.statut === 200 && lignes.length > 0, `Le portail de la DGI : ${portail.statut} ${portail.texte}`);
    const [, codeDgi, compteurs, nim, date, total, tva, aib] = lignes.at(-1);
    const [jour, heure] = date.split(' ');
    const [j, m, a] = jour.split('/');
    await page.fill('#code_dgi', codeDgi);
    await page.fill('#counters', compteurs);
    await page.fill('#nim', nim);
    await page.fill('#date_dgi', `${a}-${m}-${j}`);
    await page.fill('#heure_dgi', heure);
    await page.fill('#total_dgi', total);
    await page.fill('#tva_dgi', tva);
    await page.fill('#aib_dgi', aib);
    await cliquer(bouton('Enregistrer les éléments de la DGI'), /\/facturation\/\d+$/);
    await attendreMessage(`Facture normalisée d'après les éléments de la DGI et comptabilisée (Code DGI : ${codeDgi}).`,
      'Éléments de la DGI');
  });

  await etape(page, 'totaux-facturation-simple', async () => {
    await aller(`${facturation}/parametres`);
    await page.uncheck('#emecef_actif');
    await cliquer(bouton('Enregistrer').first(), /\/parametres$/);
    await attendreMessage('Paramètres de facturation mis à jour.', 'Paramètres');
    await aller(`${facturation}/etablir`);
    verifier(page.url().endsWith('/etablir'), `La saisie simple est attendue, page : ${page.url()}`);
    await choisir(page.locator('#sv-client'), '41110000');
    await page.fill('#sv-date', '2025-06-18');
    const produits = page.locator('select[name="ligne_fiche_id"]');
    const quantites = page.locator('input[name="ligne_quantite"]');
    // Prices all taxes included: the HT of each line from the unrounded unit price, the VAT
    // once on the total HT.
    await choisir(produits.nth(0), 'Conseil');
    await quantites.nth(0).fill('3');
    await page.locator('input[name="ligne_remise"]').nth(0).fill('10');
    await choisir(produits.nth(1), 'Manuel');
    await quantites.nth(1).fill('2,5');
    const affiches = await totauxAffiches();
    await cliquer(bouton('Enregistrer'), /\/facturation\/\d+$/);
    await attendreMessage('créée avec succès', 'Facture simple');
    memesTotaux(affiches, await totauxDuDocument(), 'Facture simple');
    // Its credit note for 1 of the 2,5 « Manuel »: a share of the line's HT, the origin's VAT.
    const origine = page.url().match(/\/(\d+)$/)[1];
    await aller(`${facturation}/etablir`);
    await page.selectOption('#sv-type', 'avoir');
    await page.fill('#sv-date', '2025-06-19');
    await page.selectOption('#sv-origine', origine);
    await page.locator('input[name="avoir_quantite"]').nth(1).waitFor();
    await page.locator('input[name="avoir_quantite"]').nth(0).fill('0');
    await page.locator('input[name="avoir_quantite"]').nth(1).fill('1');
    await page.waitForFunction(() => (document.querySelector('#sv-totaux [data-cle="total_ht"]')?.innerText ?? '')
      .replace(/\s/g, ' ').startsWith('847,88'));
    const avoirAffiche = await totauxAffiches();
    await cliquer(bouton('Enregistrer'), /\/facturation\/\d+$/);
    await attendreMessage('créé avec succès', 'Avoir simple');
    memesTotaux(avoirAffiche, await totauxDuDocument(), 'Avoir simple');
  });
}

const { service, dossier } = await demarrerService();
let code = 1;
try {
  code = await lancer(parcours);
} finally {
  service.kill('SIGTERM');
  fs.rmSync(dossier, { recursive: true, force: true });
}
process.exit(code);
