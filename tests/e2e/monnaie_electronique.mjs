// Un compte de mobile money tenu comme un compte de banque, dans un vrai navigateur : depuis la
// page de la société, le menu mène aux journaux ; la liste des comptes du formulaire suit le type
// choisi (banque : 52x à 55x, caisse : 57x, aucun compte pour les autres types), le serveur refuse
// en nommant le champ ce que la liste n'offrirait pas et rend le formulaire tel qu'il a été saisi ;
// le journal de mobile money créé par clics, ses mouvements se rapprochent depuis le menu
// « Rapprochement bancaire » jusqu'à la validation du mois.
//
//   node tests/e2e/monnaie_electronique.mjs [--binaire build/sorvane] [--racine <dépôt>]
//
// Mêmes variables d'environnement que tests/e2e/parcours.mjs.
import { execFileSync } from 'node:child_process';
import path from 'node:path';

import { etape, lancer, outilsPage, verifier } from './outils.mjs';

const ADMIN = { cabinet: 'Cabinet Mobile Money', prenom: 'Sena', nom: 'Houngbo',
                email: 'sena.houngbo@mobile.test', password: 'Mobile-Money-2025' };
const SOCIETE = 'Boutique du Marché SARL';
const normal = (t) => t.replace(/[\u00a0\u202f]/g, ' ').trim();

async function parcours(page, base, dossier) {
  const { cliquer, attendreMessage, cabinetEtSociete } = outilsPage(page, base);
  let societeId;
  const menu = (libelle) => page.locator('nav a.nav-link', { hasText: libelle });
  // The accounts the list lets the user choose, as shown.
  const offerts = () => page.locator('#nouveau_compte').evaluate((s) => (s.disabled ? null
    : [...s.options].filter((o) => o.value && !o.disabled && !o.parentElement.disabled).map((o) => o.textContent.trim())));

  await etape(page, 'journaux-depuis-la-societe', async () => {
    societeId = await cabinetEtSociete(ADMIN, SOCIETE);
    await cliquer(menu('Journaux'), new RegExp(`/societes/${societeId}/journaux$`));
    await page.locator('.sv-ajout-journal summary').click();
  });

  await etape(page, 'liste-selon-le-type', async () => {
    await page.selectOption('#nouveau_type', 'banque');
    const banque = await offerts();
    verifier(banque.some((t) => t.startsWith('55200000')) && banque.some((t) => t.startsWith('52100000')),
      `Un journal de banque doit offrir le mobile money et la banque : ${JSON.stringify(banque)}.`);
    verifier(!banque.some((t) => t.startsWith('57')), `Un journal de banque ne doit offrir aucune caisse : ${JSON.stringify(banque)}.`);
    await page.selectOption('#nouveau_type', 'caisse');
    const caisse = await offerts();
    verifier(caisse.length > 0 && caisse.every((t) => t.startsWith('57')), `Un journal de caisse n'offre que des 57x : ${JSON.stringify(caisse)}.`);
    await page.selectOption('#nouveau_type', 'achats');
    verifier(await offerts() === null, 'Un journal d\'achats ne prend aucun compte : la liste doit être éteinte.');
  });

  await etape(page, 'refus-du-serveur', async () => {
    // What the list would not offer, posted all the same: a cash account for a bank journal.
    await page.fill('#nouveau_code', 'MM');
    await page.fill('#nouveau_libelle', 'MTN Mobile Money');
    await page.selectOption('#nouveau_type', 'caisse');
    await page.selectOption('#nouveau_compte', { label: '57100000 — caisse siège social' });
    await page.locator('#nouveau_type').evaluate((s) => { s.value = 'banque'; });
    await cliquer(page.locator('.sv-ajout-journal button[type="submit"]'), new RegExp(`/societes/${societeId}/journaux$`));
    await attendreMessage('Compte rattaché : le compte 57100000 ne correspond pas à la classe attendue pour un journal de type "banque" (52x/53x/54x/55x).',
      'Journal de banque sur une caisse');
    verifier(await page.locator('.sv-ajout-journal').evaluate((d) => d.open), 'Le formulaire refusé doit rester ouvert.');
    verifier(await page.inputValue('#nouveau_code') === 'MM' && await page.inputValue('#nouveau_libelle') === 'MTN Mobile Money',
      'Le formulaire refusé doit garder le code et le libellé saisis.');
    // The list follows the type given back: the cash account, of another group, is dropped.
    verifier(await page.inputValue('#nouveau_compte') === '', 'Le compte de caisse ne doit pas rester choisi pour un journal de banque.');
  });

  await etape(page, 'journal-de-mobile-money', async () => {
    await page.selectOption('#nouveau_compte', { label: '55200000 — monnaie électronique téléphone portable' });
    await cliquer(page.locator('.sv-ajout-journal button[type="submit"]'), new RegExp(`/societes/${societeId}/journaux$`));
    await attendreMessage('Journal ajouté', 'Journal de mobile money');
    const ligne = normal(await page.locator('table.sv-journaux tr', { hasText: 'MTN Mobile Money' }).innerText());
    verifier(ligne.includes('Banque') && ligne.includes('55200000'), `Le journal MM doit être rattaché au 55200000 : ${ligne}.`);
  });

  await etape(page, 'rapprochement', async () => {
    const fichier = path.join(dossier, 'societes', `societe_${societeId}.db`);
    const sql = (requete) => execFileSync('sqlite3', [fichier, requete]).toString().trim();
    const id = (numero) => `(SELECT id FROM comptes WHERE numero = '${numero}')`;
    const ecriture = (libelle, date, debit, credit, montant) => `
      INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, montant)
        VALUES (${societeId}, (SELECT id FROM exercices WHERE code = '2025'), (SELECT id FROM journaux WHERE code = 'MM'),
                '${date}', '${libelle}', ${montant});
      INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, debit, credit)
        VALUES (${societeId}, (SELECT id FROM ecritures WHERE libelle = '${libelle}'), 0, ${id(debit)}, '${libelle}', ${montant}, 0),
               (${societeId}, (SELECT id FROM ecritures WHERE libelle = '${libelle}'), 1, ${id(credit)}, '${libelle}', 0, ${montant});`;
    // Amounts in centimes, as the file keeps them.
    sql(ecriture('Encaissement client MoMo', '2025-03-04', '55200000', '70100000', 25000000)
      + ecriture('Frais de retrait MoMo', '2025-03-09', '63100000', '55200000', 150000));
    await cliquer(menu('Rapprochement bancaire'), new RegExp(`/societes/${societeId}/rapprochement$`));
    await page.selectOption('#sv-journal', { label: 'MM — MTN Mobile Money' });
    await page.fill('#sv-date-fin', '2025-03-31');
    await cliquer(page.locator('main form button[type="submit"]'), new RegExp(`/societes/${societeId}/rapprochement$`));
    verifier(normal(await page.locator('#sv-solde-comptable').innerText()) === '248 500,00',
      `Solde comptable du mobile money attendu 248 500,00, lu ${await page.locator('#sv-solde-comptable').innerText()}.`);
    for (const libelle of ['Encaissement client MoMo', 'Frais de retrait MoMo'])
      await page.locator('tr', { hasText: libelle }).locator('input.sv-ref-non').check();
    await Promise.all([page.waitForEvent('load'), page.locator('#sv-pointer').click()]);
    await page.fill('#sv-solde-releve', '248 500,00');
    await Promise.all([page.waitForEvent('load'), page.locator('#sv-valider').click()]);
    const valide = normal(await page.locator('#sv-arrete-valide').innerText());
    verifier(valide.includes('Rapprochement validé au 31/03/2025') && valide.includes('0 opération(s) en suspens'),
      `Le relevé du mobile money doit se rapprocher sans suspens : ${valide}.`);
  });
}

process.exitCode = await lancer(parcours);
