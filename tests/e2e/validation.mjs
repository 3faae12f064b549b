// La validation des écritures, dans un vrai navigateur : une écriture tapée, validée depuis la
// page de la société, puis refusée à la modification avec « Contre-passer » proposé, et enfin
// contre-passée à la date choisie.
//
//   node tests/e2e/validation.mjs [--binaire build/sorvane] [--racine <dépôt>]
//
// Mêmes variables d'environnement que tests/e2e/parcours.mjs.
import { etape, lancer, outilsPage, verifier } from './outils.mjs';

const ADMIN = { cabinet: 'Cabinet Brouillard', prenom: 'Akossiwa', nom: 'Mensah',
                email: 'akossiwa.mensah@brouillard.test', password: 'Brouillard-Valide-2025' };
const SOCIETE = 'Boulangerie du Marché SARL';

async function parcours(page, base) {
  const { aller, cliquer, bouton, lien, attendreMessage, cabinetEtSociete } = outilsPage(page, base);
  const clavier = page.keyboard;

  let societeId;
  await etape(page, 'cabinet-et-societe', async () => {
    societeId = await cabinetEtSociete(ADMIN, SOCIETE);
  });

  await etape(page, 'saisie', async () => {
    await aller(`/societes/${societeId}/saisie`);
    await page.focus('#sv-date');
    await clavier.press('Enter');
    await clavier.type('OD');
    await clavier.press('Enter');
    await clavier.type('OD-001');
    await clavier.press('Enter');
    await clavier.type('60100000');
    await clavier.press('Enter');
    await clavier.type('Achat farine');
    await clavier.press('Enter');
    await clavier.press('Enter');
    await clavier.press('Enter');
    await clavier.type('150000');
    await clavier.press('Enter');
    await clavier.press('Enter');
    await clavier.type('40100000');
    for (let k = 0; k < 5; k += 1) await clavier.press('Enter');
    await Promise.all([page.waitForEvent('load'), clavier.press('Control+Enter')]);
    await attendreMessage('Écriture enregistrée', 'Saisie');
  });

  await etape(page, 'valider', async () => {
    await aller(`/societes/${societeId}`);
    await cliquer(lien('Valider les écritures'), /\/validation$/);
    await cliquer(bouton('Valider les écritures'), /\/validation$/);
    await attendreMessage('1 écriture(s) validée(s), numéros 1 à 1.', 'Validation');
  });

  await etape(page, 'modification-refusee', async () => {
    await aller(`/societes/${societeId}/ecritures`);
    const modifier = page.locator('tr[data-ecriture]', { hasText: 'Achat farine' }).locator('a.sv-modifier').first();
    await Promise.all([page.waitForEvent('load'), modifier.click()]);
    await attendreMessage('Cette écriture est validée', 'Modification d\'une écriture validée');
    const offre = page.locator('.alert a', { hasText: 'Contre-passer' });
    verifier(await offre.count() === 1, 'Le refus doit proposer « Contre-passer ».');
    await cliquer(offre, /\/contre-passer$/);
  });

  await etape(page, 'contre-passer', async () => {
    await cliquer(bouton('Contre-passer'), /\/saisie$/);
    await attendreMessage('Écriture contre-passée', 'Contre-passation');
    // La contre-passation est une nouvelle écriture, en brouillard : la liste montre les deux.
    await aller(`/societes/${societeId}/ecritures`);
    const texte = await page.locator('table.sv-ecritures').innerText();
    verifier(texte.includes('Total de la sélection (2 écriture(s))'),
      `La liste doit montrer l'écriture et sa contre-passation, elle montre : ${texte}`);
    await aller(`/societes/${societeId}/validation`);
    const brouillard = (await page.locator('.sv-brouillard .fs-5').innerText()).trim();
    verifier(brouillard === '1', `La contre-passation doit rester en brouillard : ${brouillard} écriture(s) en brouillard.`);
  });
}

process.exitCode = await lancer(parcours);
