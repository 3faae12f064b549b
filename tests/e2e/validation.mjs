// La validation des écritures, dans un vrai navigateur : une écriture tapée, validée depuis la
// page de la société ; une écriture datée avant la dernière validation refusée avec le premier
// jour ouvert ; l'écriture validée refusée à la modification avec « Contre-passer » proposé, une
// contre-passation dans un mois verrouillé qui revient sur son formulaire, et enfin la
// contre-passation à la date choisie.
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

  // Tape l'écriture d'achat du jour donné (AAAA-MM-JJ), sans l'enregistrer.
  const taperAchat = async (jour) => {
    await aller(`/societes/${societeId}/saisie`);
    await page.fill('#sv-date', jour);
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
  };

  await etape(page, 'saisie', async () => {
    await taperAchat('2025-01-10');
    await Promise.all([page.waitForEvent('load'), clavier.press('Control+Enter')]);
    await attendreMessage('Écriture enregistrée', 'Saisie');
  });

  await etape(page, 'valider', async () => {
    await aller(`/societes/${societeId}`);
    await cliquer(lien('Valider les écritures'), /\/validation$/);
    // Validated up to the entry's own day: that day closes, the next ones stay open.
    await page.fill('#jusqu_au', '2025-01-10');
    await cliquer(bouton('Valider les écritures'), /\/validation$/);
    await attendreMessage('1 écriture(s) validée(s), numéros 1 à 1.', 'Validation');
  });

  await etape(page, 'saisie-avant-la-validation', async () => {
    await taperAchat('2025-01-05');
    await clavier.press('Control+Enter');
    await page.locator('#sv-message', { hasText: 'Premier jour ouvert' }).waitFor();
    const message = (await page.locator('#sv-message').innerText()).replace(/\s+/g, ' ');
    verifier(message.includes('validées jusqu\'au 10/01/2025') && message.includes('Premier jour ouvert : 11/01/2025.'),
      `Le refus doit donner la dernière validation et le premier jour ouvert, il dit : ${message}`);
  });

  await etape(page, 'verrouiller-mars', async () => {
    await aller(`/societes/${societeId}/periodes-verrouillees`);
    await page.fill('#sv-mois-verrou', '2025-03');
    await cliquer(bouton('Verrouiller le mois'), /\/periodes-verrouillees$/);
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

  await etape(page, 'contre-passer-dans-un-mois-verrouille', async () => {
    await page.fill('#date_ecriture', '2025-03-15');
    await cliquer(bouton('Contre-passer'), /\/contre-passer$/);
    await attendreMessage('La période de mars 2025 est verrouillée', 'Contre-passation en mars');
    await attendreMessage('Premier jour ouvert : 01/04/2025.', 'Contre-passation en mars');
    const date = await page.inputValue('#date_ecriture');
    verifier(date === '2025-03-15', `Le formulaire doit garder la date tapée, il montre : ${date}`);
  });

  await etape(page, 'contre-passer', async () => {
    await page.fill('#date_ecriture', '2025-04-15');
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
