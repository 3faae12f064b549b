// Un chiffre du bilan ouvre ses lignes, dans un vrai navigateur : deux ventes saisies au clavier,
// puis, sur le bilan, un clic sur le net des créances mène à la page des comptes de la ligne (son
// total exact est le chiffre cliqué), et un clic sur le compte client à sa consultation sur la
// même période, dont le total est ce chiffre. Puis, sur la liasse fiscale remplie depuis la
// comptabilité, le brut des créances clients de la feuille BILAN ouvre les comptes de sa ligne,
// et le compte client sa consultation sur l'exercice, de même total.
//
//   node tests/e2e/figures_lignes.mjs [--binaire build/sorvane] [--racine <dépôt>]
import { etape, lancer, outilsPage, verifier } from './outils.mjs';

const ADMIN = { cabinet: 'Cabinet Chiffres Ouverts', prenom: 'Kossi', nom: 'Dossou',
                email: 'kossi.dossou@chiffres.test', password: 'Chiffres-Ouverts-2025' };
const SOCIETE = 'Quincaillerie du Marché SARL';
const ECRITURES = [
  { journal: 'VEN', piece: 'FV-101', compte: '41100000', libelle: 'Vente outillage', debit: '1250', contrepartie: '70100000' },
  { journal: 'VEN', piece: 'FV-102', compte: '41100000', libelle: 'Vente quincaillerie', debit: '750', contrepartie: '70100000' },
];
const TOTAL = '2\u00a0000,00';

async function parcours(page, base) {
  const { aller, cliquer, bouton, lien, attendreMessage, urlCourante, cabinetEtSociete, saisirAuClavier } = outilsPage(page, base);

  let societeId;
  await etape(page, 'cabinet-et-societe', async () => { societeId = await cabinetEtSociete(ADMIN, SOCIETE); });

  await saisirAuClavier(societeId, ECRITURES);

  await etape(page, 'bilan-vers-la-ligne', async () => {
    await aller(`/societes/${societeId}/etats/editions/bilan`);
    // The net of the receivables heading: its third figure.
    const net = page.locator('table.sv-bilan-actif tr[data-code="tiers_actif"] td').nth(3).locator('a.sv-chiffre');
    verifier((await net.innerText()).trim() === '2\u00a0000', `Le net des créances doit être imprimé 2 000, lu « ${await net.innerText()} ».`);
    await cliquer(net, /\/etats\/editions\/ligne$/);
    verifier((await page.innerText('#sv-net-exact')).trim() === TOTAL, 'La page de la ligne doit donner le chiffre exact.');
    verifier((await page.innerText('#sv-total-ligne')).trim() === TOTAL, 'Les comptes de la ligne doivent totaliser le chiffre cliqué.');
  });

  await etape(page, 'ligne-vers-le-compte', async () => {
    const compte = page.locator('tr.sv-compte-ligne[data-numero="41100000"] a.sv-vers-compte');
    await cliquer(compte, /\/revision\/consultation\/\d+$/);
    await page.locator('#sv-fenetre').waitFor();
    const lignes = await page.locator('#sv-grand-livre tbody tr.sv-ligne').count();
    verifier(lignes === 2, `La consultation doit montrer les deux ventes, elle en montre ${lignes}.`);
    verifier((await page.innerText('#sv-total-debit')).trim() === TOTAL, 'Le total débit doit être le chiffre cliqué.');
    const solde = (await page.locator('#sv-grand-livre tfoot tr').first().locator('td').nth(3).innerText()).trim();
    verifier(solde === TOTAL, `Le solde de la consultation doit être le chiffre cliqué, lu « ${solde} ».`);
  });

  await etape(page, 'liasse-vers-la-ligne', async () => {
    await aller(`/societes/${societeId}/etats/liasse-fiscale`);
    await page.locator('#sv-onglets button[data-feuille="BILAN"]').waitFor();
    await page.click('#sv-remplir');
    await page.locator('#sv-message.alert-success').waitFor();
    await page.click('#sv-onglets button[data-feuille="BILAN"]');
    // The customers' line (code BI): its first link is its gross, the fill's figure.
    const ligne = page.locator('#sv-feuille tr', { has: page.locator('td', { hasText: /^BI$/ }) });
    const brut = ligne.locator('a.sv-lien-ligne').first();
    await brut.waitFor();
    const cellule = await brut.getAttribute('data-cellule');
    const valeur = await page.inputValue(`#sv-feuille input[data-cellule="${cellule}"]`);
    verifier(Number(valeur) === 2000, `Le brut des créances doit être 2000, lu « ${valeur} ».`);
    await cliquer(brut, /\/etats\/liasse-fiscale\/ligne$/);
    verifier((await page.innerText('#sv-total-brut')).trim() === TOTAL, 'Les comptes de la ligne doivent totaliser la cellule.');
  });

  await etape(page, 'liasse-ligne-vers-le-compte', async () => {
    await cliquer(page.locator('tr.sv-compte-ligne[data-numero="41100000"] a.sv-vers-compte'), /\/revision\/consultation\/\d+$/);
    await page.locator('#sv-fenetre').waitFor();
    verifier((await page.innerText('#sv-total-debit')).trim() === TOTAL, 'Le total débit doit être la cellule cliquée.');
  });
}

process.exitCode = await lancer(parcours);
