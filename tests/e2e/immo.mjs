// Le registre des immobilisations dans un vrai navigateur : une fiche saisie « 800 000 » par le
// formulaire (un premier envoi refusé garde la saisie), les
// dotations de l'exercice, la cession par la fenêtre de sortie (aperçu de la VNC affiché), le
// panneau du compte, puis le téléchargement des états en PDF.
//
//   node tests/e2e/immo.mjs [--binaire build/sorvane] [--racine <dépôt>]
//
// Mêmes variables d'environnement que tests/e2e/parcours.mjs.
import fs from 'node:fs';
import { etape, lancer, outilsPage, verifier } from './outils.mjs';

const ADMIN = { cabinet: 'Cabinet Immo Test', prenom: 'Afi', nom: 'Mensah',
                email: 'afi.mensah@immo.test', password: 'Registre-Immo-2025' };
const SOCIETE = 'Transports Lagune SARL';

async function parcours(page, base) {
  const { aller, cliquer, bouton, lien, attendreMessage, cabinetEtSociete } = outilsPage(page, base);

  let societeId;
  await etape(page, 'cabinet-et-societe', async () => {
    societeId = await cabinetEtSociete(ADMIN, SOCIETE);
  });
  const registre = `/societes/${societeId}/immo`;

  await etape(page, 'fiche-creee', async () => {
    await aller(registre);
    await cliquer(lien('Nouvelle immobilisation'), /\/immo\/nouvelle$/);
    await page.fill('#reference', 'VH-01');
    await page.fill('#designation', 'Camion benne');
    const valeur = await page.locator('#compte_immo_id option', { hasText: '24410000' }).first().getAttribute('value');
    await page.selectOption('#compte_immo_id', valeur);
    await page.fill('#date_acquisition', '2025-03-15');
    await page.fill('#valeur_origine', '800 000');
    // A duration beyond any plan is refused by its label, and the form keeps what was typed.
    await page.fill('#duree_mois', '1200000');
    await cliquer(bouton('Enregistrer'), /\/immo\/ajouter-form$/);
    await page.locator('.sv-erreur', { hasText: 'Durée (mois) : durée hors limites' }).waitFor();
    for (const [champ, attendu] of [['#reference', 'VH-01'], ['#designation', 'Camion benne'],
                                    ['#date_acquisition', '2025-03-15'], ['#valeur_origine', '800 000'],
                                    ['#duree_mois', '1200000'], ['#compte_immo_id', valeur]]) {
      const tape = await page.inputValue(champ);
      verifier(tape === attendu, `Après le refus, ${champ} doit garder « ${attendu} », il montre « ${tape} ».`);
    }
    await page.fill('#duree_mois', '60');
    await cliquer(bouton('Enregistrer'), /\/immo$/);
    await attendreMessage('Immobilisation « Camion benne » créée avec succès.', 'Création de la fiche');
    const origine = (await page.locator('tr.sv-fiche', { hasText: 'VH-01' }).locator('td').nth(3).innerText())
      .replace(/[\u00a0\u202f]/g, ' ');
    verifier(origine === '800 000,00', `La valeur d'origine doit se lire 800 000,00, elle se lit « ${origine} ».`);
  });

  await etape(page, 'dotations-de-l-exercice', async () => {
    await cliquer(page.locator('main').getByRole('button', { name: /Générer les dotations/ }), /\/immo$/);
    await attendreMessage('1 écriture(s) de dotation générée(s)', 'Dotations');
    await page.locator('.sv-detail').first().click();
    await page.locator('#sv-panneau', { hasText: 'Camion benne' }).waitFor();
  });

  await etape(page, 'cession-avec-apercu', async () => {
    const ligne = page.locator('tr.sv-fiche', { hasText: 'VH-01' });
    await ligne.locator('summary').click();
    const form = ligne.locator('form.sv-form-cession');
    await form.locator('input[name="date_cession"]').fill('2025-06-30');
    await form.locator('input[name="date_cession"]').dispatchEvent('change');
    await form.locator('.sv-preview', { hasText: 'VNC' }).waitFor();
    const apercu = (await form.locator('.sv-preview').innerText()).replace(/[\u00a0\u202f]/g, ' ');
    verifier(/^VNC [\d ]+,\d\d — amortissements [\d ]+,\d\d — dotation complémentaire [\d ]+,\d\d$/.test(apercu),
      `L'aperçu doit montrer la VNC au 30/06/2025, il montre « ${apercu} ».`);
    await form.locator('input[name="prix_cession_ht"]').fill('900 000');
    await form.locator('input[name="exonere"]').check();
    await cliquer(form.getByRole('button', { name: 'Céder' }), /\/immo$/);
    await attendreMessage('Cession enregistrée pour « Camion benne »', 'Cession');
  });

  await etape(page, 'etats-pdf', async () => {
    const [telechargement] = await Promise.all([page.waitForEvent('download'), lien('États PDF').click()]);
    const nom = telechargement.suggestedFilename();
    verifier(nom === 'Immo_Transports Lagune SA_20251231.pdf', `Nom du PDF inattendu : ${nom}.`);
    const debut = fs.readFileSync(await telechargement.path()).subarray(0, 4).toString();
    verifier(debut === '%PDF', `Le fichier reçu n'est pas un PDF (${debut}).`);
  });
}

process.exitCode = await lancer(parcours);
