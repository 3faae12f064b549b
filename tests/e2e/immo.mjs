// Le registre des immobilisations dans un vrai navigateur, sur un écran de 1366×768 : une fiche
// saisie « 800 000 » par le formulaire, dont l'aperçu du tableau suit la frappe (un premier envoi
// refusé garde la saisie) ; la fiche ouverte d'un clic depuis le registre, son tableau année par
// année, une annuité personnalisée validée ; les dotations de l'exercice, le panneau du compte et
// ses tableaux, la cession par la fenêtre de sortie (aperçu de la VNC affiché), puis le
// téléchargement des états en PDF.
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
  const { cliquer, bouton, lien, attendreMessage, cabinetEtSociete } = outilsPage(page, base);

  // The screen of the laptops the firms use: the register and the card must fit it.
  await page.setViewportSize({ width: 1366, height: 768 });
  const espaces = (t) => t.replace(/[\u00a0\u202f]/g, ' ').trim();
  // The schedule shown in `zone`: one [year, annuity, cumul, net book value] per row.
  const tableauDe = async (zone) => (await zone.locator('table.sv-tableau-amort tbody tr').evaluateAll((lignes) =>
    lignes.map((tr) => [0, 4, 5, 6].map((i) => tr.cells[i].innerText)))).map((l) => l.map(espaces));
  const apercu = page.locator('.sv-apercu-tableau');

  let societeId;
  await etape(page, 'cabinet-et-societe', async () => {
    societeId = await cabinetEtSociete(ADMIN, SOCIETE);
  });

  await etape(page, 'fiche-creee', async () => {
    await cliquer(page.getByRole('link', { name: 'Immobilisations', exact: true }), new RegExp(`/societes/${societeId}/immo$`));
    await cliquer(lien('Nouvelle immobilisation'), /\/immo\/nouvelle$/);
    await page.fill('#reference', 'VH-01');
    await page.fill('#designation', 'Camion benne');
    const valeur = await page.locator('#compte_immo_id option', { hasText: '24410000' }).first().getAttribute('value');
    await page.selectOption('#compte_immo_id', valeur);
    await page.fill('#date_acquisition', '2025-03-15');
    await page.fill('#valeur_origine', '800 000');
    // The preview follows the typing: 60 months from 15/03/2025 run over six years, 12 months over two.
    await page.fill('#duree_mois', '60');
    await apercu.locator('tbody tr').nth(5).waitFor();
    let lignes = await tableauDe(apercu);
    verifier(lignes.length === 6 && lignes[0][0] === '2025' && lignes[5][3] === '0,00',
      `L'aperçu sur 60 mois doit compter 6 années de 2025 à une VNC nulle, il montre ${JSON.stringify(lignes)}.`);
    await page.fill('#duree_mois', '12');
    await apercu.locator('tbody tr').nth(2).waitFor({ state: 'detached' });
    lignes = await tableauDe(apercu);
    verifier(lignes.length === 2, `L'aperçu sur 12 mois doit compter 2 années, il en montre ${lignes.length}.`);
    // A duration beyond any plan is refused by its label, in the preview and by the form, which keeps what was typed.
    await page.fill('#duree_mois', '1200000');
    await apercu.locator('.sv-apercu-erreur', { hasText: 'Durée (mois) : durée hors limites' }).waitFor();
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

  await etape(page, 'fiche-ouverte-depuis-le-registre', async () => {
    await cliquer(page.locator('tr.sv-fiche', { hasText: 'VH-01' }).getByRole('link', { name: 'VH-01' }),
      /\/immo\/\d+\/modifier-page$/);
    const titre = espaces(await page.locator('main h1').innerText());
    verifier(titre === 'Immobilisation VH-01 — Camion benne', `Titre de la fiche inattendu : « ${titre} ».`);
    const alertes = await page.locator('main .alert').count();
    verifier(alertes === 0, `La fiche ne doit montrer aucune alerte, elle en montre ${alertes}.`);
    const lignes = await tableauDe(page.locator('#sv-tableau-fiche'));
    verifier(lignes.length === 6 && lignes.map((l) => l[0]).join(',') === '2025,2026,2027,2028,2029,2030' &&
             lignes[5][3] === '0,00',
      `Le tableau de la fiche doit aller de 2025 à 2030 jusqu'à une VNC nulle, il montre ${JSON.stringify(lignes)}.`);
  });

  await etape(page, 'annuite-personnalisee', async () => {
    const tableau = page.locator('#sv-tableau-fiche');
    const valider = async () => {
      await page.locator('#sv-annuites-message').evaluate((e) => e.replaceChildren());
      await bouton('Valider les annuités').click();
      await page.locator('#sv-annuites-message > *').waitFor();
      return espaces(await page.locator('#sv-annuites-message').innerText());
    };
    await tableau.getByLabel('Annuité personnalisée 2027').fill('mille');
    let retour = await valider();
    verifier(retour === 'Annuité 2027 : montant illisible, caractère non numérique « m » (exemple : 1 250 000,50).', `Refus attendu, lu « ${retour} ».`);
    await tableau.getByLabel('Annuité personnalisée 2027').fill('');
    await tableau.getByLabel('Annuité personnalisée 2026').fill('300 000');
    retour = await valider();
    verifier(retour === 'Annuités validées : le tableau est recalculé.', `Validation attendue, lu « ${retour} ».`);
    const lignes = await tableauDe(tableau);
    verifier(lignes[1][1] === '300 000,00' && lignes[5][3] === '0,00',
      `L'annuité 2026 doit devenir 300 000,00 et le tableau finir à 0,00 : ${JSON.stringify(lignes)}.`);
    verifier(await page.locator('#sv-note-perso').isVisible(), 'La fiche doit prévenir que l\'enregistrer efface les annuités.');
    // The field keeps what was typed, and the page shown again keeps the validated annuity.
    await page.reload();
    verifier(espaces(await tableau.getByLabel('Annuité personnalisée 2026').inputValue()) === '300 000,00',
      'L\'annuité validée doit être montrée à la réouverture de la fiche.');
    verifier((await tableauDe(tableau))[1][1] === '300 000,00', 'Le tableau rouvert doit garder l\'annuité 2026.');
  });

  await etape(page, 'apercu-de-la-fiche', async () => {
    await apercu.locator('tbody tr').first().waitFor();
    await page.fill('#valeur_origine', '1 000 000');
    await apercu.locator('tbody tr', { hasText: '1 000 000,00' }).first().waitFor();
    const lignes = await tableauDe(apercu);
    verifier(lignes.length === 6 && lignes[5][3] === '0,00', `L'aperçu de 1 000 000 doit compter 6 années : ${JSON.stringify(lignes)}.`);
    await cliquer(lien('Retour au registre'), /\/immo$/);
  });

  await etape(page, 'dotations-de-l-exercice', async () => {
    await cliquer(page.locator('main').getByRole('button', { name: /Générer les dotations/ }), /\/immo$/);
    await attendreMessage('1 écriture(s) de dotation générée(s)', 'Dotations');
    // « Détail » is in view without scrolling the register sideways, on one line.
    const detail = page.locator('.sv-detail').first();
    const boite = await detail.boundingBox();
    const cadre = await page.locator('main .table-responsive').first().boundingBox();
    verifier(boite && boite.x >= cadre.x && boite.x + boite.width <= cadre.x + cadre.width && boite.height < 40,
      `« Détail » doit se voir en entier dans le registre : bouton ${JSON.stringify(boite)}, registre ${JSON.stringify(cadre)}.`);
    await detail.click();
    const panneau = page.locator('#sv-panneau');
    await panneau.locator('summary', { hasText: 'Tableau d\'amortissement de VH-01 — Camion benne' }).click();
    const lignes = await tableauDe(panneau);
    verifier(lignes.length === 6 && lignes[1][1] === '300 000,00',
      `Le panneau doit montrer le tableau de la fiche avec son annuité 2026 : ${JSON.stringify(lignes)}.`);
    const cible = await panneau.getByRole('link', { name: 'VH-01' }).getAttribute('href');
    verifier(/\/immo\/\d+\/modifier-page$/.test(cible), `Le panneau doit ouvrir la fiche, son lien mène à ${cible}.`);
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
    verifier(nom === 'Immo_Transports Lagune_20251231.pdf', `Nom du PDF inattendu : ${nom}.`);
    const debut = fs.readFileSync(await telechargement.path()).subarray(0, 4).toString();
    verifier(debut === '%PDF', `Le fichier reçu n'est pas un PDF (${debut}).`);
  });
}

process.exitCode = await lancer(parcours);
