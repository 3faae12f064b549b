// La paie dans un vrai navigateur : un salarié dont les heures tapées « 173,33 » sont gardées et
// montrées ainsi ; son premier bulletin refusé au-delà de son mois, puis établi sans barèmes : la
// page mène aux paramètres, où les barèmes sont saisis à la française (cinq tranches d'ITS) et
// relus en tableaux ; son bulletin de mars
// modifié dans la grille (les totaux se mettent à jour sans recharger) et son pied, validé, puis le
// net et la date de paiement retrouvés dans le PDF du bulletin.
//
//   node tests/e2e/paie.mjs [--binaire build/sorvane] [--racine <dépôt>]
//
// Mêmes variables d'environnement que tests/e2e/parcours.mjs.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { etape, lancer, outilsPage, verifier } from './outils.mjs';

const ADMIN = { cabinet: 'Cabinet Paie Claire', prenom: 'Rodrigue', nom: 'Hounkpè',
                email: 'rodrigue@paie-claire.test', password: 'Paie-Claire-2025' };
const SOCIETE = 'Atelier Zinvié SARL';

const BAREMES = [
  { type: 'Taux CNSS', champs: { taux_salarial: '3,6', taux_patronal: '15,4' } },
  { type: 'Versement patronal sur salaires (VPS)', champs: { taux: '4' } },
  // Five brackets: one more than the form offers at first. Beyond the second they do not touch
  // this payslip's figures.
  { type: 'Barème ITS', champs: { exoneration_base: '60 000' },
    tranches: [['90 000', '10'], ['50 000', '15'], ['100 000', '19'], ['200 000', '30'], ['', '35']] },
];

const chiffres = (t) => t.replace(/[\s\u00a0\u202f]/g, '');

async function parcours(page, base, dossier) {
  const { aller, cliquer, bouton, lien, attendreMessage, cabinetEtSociete } = outilsPage(page, base);

  let paie;
  await etape(page, 'cabinet-et-societe', async () => {
    // Créée en 2018 : les écritures de 2025 y sont permises.
    paie = `/societes/${await cabinetEtSociete(ADMIN, SOCIETE, '2018-01-15')}/paie`;
  });

  await etape(page, 'salarie', async () => {
    await aller(`${paie}/salaries/nouveau`);
    const fiche = [['nom', 'AGBO'], ['prenoms', 'Jean'], ['date_entree', '2019-06-01'],
      ['n_cnss', 'CN-AGBO'], ['n_ifu', 'IFU-AGBO'], ['heures_mensuelles', '173,33 h'], ['taux_horaire', '1 250'],
      ['date_dernier_bulletin_externe', '2025-02-28'], ['solde_conges_dernier_bulletin_externe', '10,50']];
    for (const [champ, valeur] of fiche) await page.fill(`#${champ}`, valeur);
    // An unreadable hour count is refused by its label, and every typed value stays in the form.
    await cliquer(bouton('Enregistrer'), /\/paie\/salaries\/nouveau$/);
    await attendreMessage('Heures mensuelles : quantité illisible, caractère non numérique « h » (exemple : 173,33).', 'Heures refusées');
    for (const [champ, valeur] of fiche)
      verifier((await page.inputValue(`#${champ}`)) === valeur, `Après le refus, « ${champ} » doit garder « ${valeur} ».`);
    await page.fill('#heures_mensuelles', '173,33');
    await cliquer(bouton('Enregistrer'), /\/paie\/salaries$/);
    await page.getByRole('link', { name: 'Modifier' }).first().click();
    await page.waitForURL(/\/salaries\/\d+\/modifier$/);
    const heures = await page.inputValue('#heures_mensuelles');
    verifier(heures === '173,33', `Heures mensuelles gardées : « 173,33 » attendu, lu « ${heures} ».`);
    const taux = chiffres(await page.inputValue('#taux_horaire'));
    verifier(taux === '1250,00', `Taux horaire : « 1 250,00 » attendu, lu « ${taux} ».`);
  });

  await etape(page, 'bulletin-sans-baremes', async () => {
    // A first payslip past its month names the employee field that sets its start.
    await cliquer(page.getByRole('link', { name: 'Établir les fiches de paie' }), /\/paie\/bulletins$/);
    await page.fill('#periode_fin', '2025-04-30');
    await cliquer(bouton('Établir le bulletin'), /\/paie\/bulletins$/);
    await attendreMessage('La période doit rester dans le mois de 03/2025 : elle ne peut pas dépasser le 31/03/2025. '
      + 'Le premier bulletin commence le 01/03/2025, lendemain du « Dernier bulletin hors logiciel » (28/02/2025) '
      + 'de la fiche du salarié.', 'Premier bulletin refusé');
    // Without confirmed scales no payslip opens: the refusal names the scale by its label, with
    // the way to the settings, where the proposed scales wait for confirmation.
    await page.fill('#periode_fin', '2025-03-31');
    await cliquer(bouton('Établir le bulletin'), /\/paie\/bulletins\/nouveau$/);
    await attendreMessage('Impossible d\'établir ce bulletin : aucun barème « Taux CNSS » n\'est en vigueur au '
      + '31/03/2025.', 'Barèmes manquants');
  });

  await etape(page, 'baremes', async () => {
    await cliquer(page.locator('.alert').getByRole('link', { name: 'Paramètres de la paie' }), /\/paie\/parametres$/);
    for (const b of BAREMES) {
      await page.selectOption('#type_parametre', { label: b.type });
      // Only the chosen scale's fields are shown.
      const visibles = await page.locator('#sv-bareme fieldset:not([hidden]) legend').allInnerTexts();
      verifier(visibles.length === 1 && visibles[0].startsWith(b.type),
        `Seuls les champs de « ${b.type} » doivent être montrés, lu ${JSON.stringify(visibles)}.`);
      await page.fill('#date_effet', '2025-01-01');
      for (const [nom, valeur] of Object.entries(b.champs)) await page.fill(`#sv-bareme fieldset:not([hidden]) input[name="${nom}"]`, valeur);
      const largeurs = page.locator('#sv-bareme input[name="tranche_largeur"]');
      for (const [i, [largeur, taux]] of (b.tranches ?? []).entries()) {
        if (i >= await largeurs.count()) await page.getByRole('button', { name: 'Ajouter une tranche' }).click();
        await largeurs.nth(i).fill(largeur);
        await page.locator('#sv-bareme input[name="tranche_taux"]').nth(i).fill(taux);
      }
      await cliquer(bouton('Enregistrer une version'), /\/paie\/parametres$/);
      await attendreMessage('Barème enregistré.', `Barème ${b.type}`);
    }
    // The saved ITS scale reads as a table of its five brackets.
    const tranches = await page.locator('[data-versions="bareme_its"] tbody tr').allInnerTexts();
    verifier(tranches.length === 5 && chiffres(tranches[2]).includes('100000,00FCFA19%')
      && tranches[4].includes('au-delà (sans limite)'), `Tranches ITS lues : ${JSON.stringify(tranches)}.`);
    const cnss = chiffres(await page.locator('[data-versions="taux_cnss"]').innerText());
    verifier(cnss.includes('Partsalariale3,6%') && cnss.includes('Partpatronale15,4%'), `Taux CNSS lus : ${cnss}.`);
  });

  await etape(page, 'bulletin-modifie', async () => {
    await cliquer(page.getByRole('link', { name: 'Établir les fiches de paie' }), /\/paie\/bulletins$/);
    await page.fill('#periode_fin', '2025-03-31');
    await cliquer(bouton('Établir le bulletin'), /\/paie\/bulletins\/\d+$/);
    const quantite = page.locator('#sv-lignes tbody tr').first().locator('input[name="quantite"]');
    await quantite.waitFor();
    verifier((await quantite.inputValue()) === '173,33', `Heures proposées : 173,33 attendu, lu « ${await quantite.inputValue()} ».`);
    const net = page.locator('#sv-total-net_paye td').nth(1);
    const avant = chiffres(await net.innerText());
    await quantite.fill('160');
    await quantite.press('Tab');
    await page.waitForFunction(() => {
      const td = document.querySelector('#sv-total-net_paye td:nth-child(2)');
      return td && td.textContent.replace(/[\s\u00a0\u202f]/g, '') === '176300,00';
    });
    verifier(avant !== '176300,00', `Le net affiché avant la modification devait différer de 176 300 (lu ${avant}).`);
    const montant = chiffres(await page.locator('#sv-lignes tbody tr').first().locator('input[name="montant"]').inputValue());
    verifier(montant === '200000,00', `Montant de la ligne recalculé : 200 000,00 attendu, lu « ${montant} ».`);
    // The footer is saved as soon as it changes.
    await Promise.all([
      page.waitForResponse((r) => r.url().endsWith('/api/pied') && r.status() === 200),
      page.fill('#sv-date-paiement', '2025-04-02'),
    ]);
  });

  await etape(page, 'validation-et-pdf', async () => {
    await cliquer(bouton('Valider le bulletin'), /\/paie\/bulletins\/\d+$/);
    await attendreMessage('Bulletin validé : écriture comptable générée dans le journal PAI.', 'Validation');
    const href = await page.locator('#sv-export-pdf').getAttribute('href');
    const r = await page.request.get(base + href);
    verifier(r.status() === 200, `PDF du bulletin : statut ${r.status()}.`);
    const fichier = path.join(dossier, 'bulletin.pdf');
    fs.writeFileSync(fichier, await r.body());
    const texte = spawnSync('pdftotext', ['-layout', fichier, '-'], { encoding: 'utf8' });
    if (texte.error) return;  // poppler absent : le statut suffit
    for (const attendu of ['176 300 FCFA', 'Date : 02/04/2025'])
      verifier(texte.stdout.includes(attendu), `Le PDF doit montrer « ${attendu} » :\n${texte.stdout}`);
  });
}

process.exit(await lancer(parcours));
