// La révision par cycles, dans un vrai navigateur : une facture d'achat saisie, puis le cycle
// « Achats + Fournisseurs » révisé (statut, justification du solde, commentaire, pièce jointe,
// compteurs mis à jour sans recharger) et le dossier de révision téléchargé.
//
//   node tests/e2e/revision.mjs [--binaire build/sorvane] [--racine <dépôt>]
//
// Mêmes variables d'environnement que tests/e2e/parcours.mjs.
import { readFileSync } from 'node:fs';

import { etape, lancer, outilsPage, verifier } from './outils.mjs';

const ADMIN = { cabinet: 'Cabinet Revue', prenom: 'Afi', nom: 'Mensah',
                email: 'afi.mensah@revue.test', password: 'Revue-Cycles-2025' };
const SOCIETE = 'Imprimerie du Lac SA';
const PDF_MINIMAL = Buffer.from('%PDF-1.4\ntrailer<</Root 1 0 R>>\n%%EOF\n');

async function parcours(page, base) {
  const { aller, attendreMessage, cabinetEtSociete } = outilsPage(page, base);
  const normal = (t) => t.replace(/[\u00a0\u202f]/g, ' ');
  let societeId;

  await etape(page, 'facture-fournisseur', async () => {
    societeId = await cabinetEtSociete(ADMIN, SOCIETE);
    await aller(`/societes/${societeId}/saisie`);
    // Date proposée, journal, pièce, compte, libellé, pièce 2, échéance, débit, puis la
    // contrepartie dont la page propose libellé et montant.
    const touches = ['Enter', 'ACH', 'Enter', 'FA-100', 'Enter', '60100000', 'Enter', 'Papier', 'Tab', 'Enter',
                     'Enter', '1 234,56', 'Enter', 'Enter', '40100000', 'Enter', 'Enter', 'Enter', 'Enter', 'Enter'];
    for (const t of touches) await (t === 'Enter' || t === 'Tab' ? page.keyboard.press(t) : page.keyboard.type(t));
    await Promise.all([page.waitForEvent('load'), page.keyboard.press('Control+Enter')]);
    await attendreMessage('Écriture enregistrée', 'Saisie de la facture');
  });

  const ligne = () => page.locator('tr[data-compte]', { hasText: '40100000' });
  await etape(page, 'cycle-achats', async () => {
    await aller(`/societes/${societeId}/revision?cycle=achats_fournisseurs`);
    // The entry takes the date the page proposes, the first day of N (2025, the société's creation
    // date being empty): that year is taken as the reference when it is not already.
    const annee = page.locator('.dropdown-menu a.dropdown-item', { hasText: '2025' });
    if (!(await annee.evaluate((a) => a.classList.contains('active')))) {
      await page.locator('button.dropdown-toggle', { hasText: 'Exercice de référence' }).click();
      await Promise.all([page.waitForEvent('load'), annee.click()]);
    }
    const texte = normal(await page.locator('main').innerText());
    verifier(texte.includes('Achats + Fournisseurs'), 'Le cycle « Achats + Fournisseurs » doit être affiché.');
    verifier(normal(await ligne().innerText()).includes('-1 234,56'), 'Le solde créditeur du fournisseur doit se lire -1 234,56.');
  });

  await etape(page, 'statut-et-justification', async () => {
    await ligne().locator('select.sv-statut').selectOption('en_cours');
    await ligne().locator('button[data-type="justif"]').click();
    await page.locator('#sv-revision-modal-corps', { hasText: 'Aucune ligne de justification' }).waitFor();
    await page.fill('#sv-revision-form-justif input[name="libelle"]', 'Facture FA-100');
    await page.fill('#sv-revision-form-justif input[name="montant"]', '-1234,56');
    await page.locator('#sv-revision-form-justif button').click();
    await page.locator('#sv-revision-modal-corps tr.table-success', { hasText: 'Reste à justifier' }).waitFor();
    // The window writes its amounts as the page does (no-break space, decimal comma).
    const fenetre = await page.locator('#sv-revision-modal-corps').innerText();
    for (const texte of ['Libellé', 'Total justifié', '-1\u00a0234,56'])
      verifier(fenetre.includes(texte), `La fenêtre de justification doit montrer « ${texte} », lu « ${fenetre} ».`);
    verifier(normal(await ligne().locator('.sv-reste').innerText()).trim() === '0,00', 'Le reste à justifier doit tomber à 0,00.');
    await page.keyboard.press('Escape');
  });

  await etape(page, 'commentaire-et-piece', async () => {
    await page.locator('#sv-revision-modal').waitFor({ state: 'hidden' });
    await ligne().locator('button[data-type="commentaire"]').click();
    await page.fill('#sv-revision-form-commentaire textarea', 'Facture rapprochée du bon de commande.');
    await page.locator('#sv-revision-form-commentaire button').click();
    await page.locator('#sv-revision-modal-corps', { hasText: 'Facture rapprochée du bon de commande.' }).waitFor();
    verifier((await ligne().locator('.sv-nb-commentaires').innerText()).trim() === '1', 'Le compteur de commentaires doit passer à 1.');
    await page.keyboard.press('Escape');
    await page.locator('#sv-revision-modal').waitFor({ state: 'hidden' });
    await ligne().locator('button[data-type="pj"]').click();
    await page.locator('#sv-revision-modal-corps', { hasText: 'Aucune piece jointe' }).waitFor();
    await page.setInputFiles('#sv-revision-form-pj input[type="file"]', { name: 'FA-100.pdf', mimeType: 'application/pdf', buffer: PDF_MINIMAL });
    await page.locator('#sv-revision-form-pj button').click();
    await page.locator('#sv-revision-modal-corps a', { hasText: 'FA-100.pdf' }).waitFor();
    verifier((await ligne().locator('.sv-nb-pj').innerText()).trim() === '1', 'Le compteur de pièces jointes doit passer à 1.');
    await page.keyboard.press('Escape');
  });

  await etape(page, 'rechargement-et-dossier', async () => {
    await aller(`/societes/${societeId}/revision?cycle=achats_fournisseurs`);
    verifier((await ligne().locator('select.sv-statut').inputValue()) === 'en_cours', 'Le statut choisi doit rester après rechargement.');
    await page.locator('summary', { hasText: 'Dossier de révision' }).click();
    await page.check('#dossier_achats_fournisseurs');
    const [telechargement] = await Promise.all([page.waitForEvent('download'),
      page.locator('button', { hasText: 'Télécharger le dossier' }).click()]);
    verifier(/^Dossier_revision_Imprimerie du Lac SA_\d{8}\.zip$/.test(telechargement.suggestedFilename()),
      `Nom du dossier inattendu : ${telechargement.suggestedFilename()}.`);
    const octets = readFileSync(await telechargement.path());
    verifier(octets.subarray(0, 2).toString() === 'PK', 'Le dossier reçu doit être une archive ZIP.');
    verifier(octets.includes(Buffer.from('PJ/Achats + Fournisseurs/40100000_')), 'L\'archive doit ranger la pièce sous son cycle et son compte.');
  });
}

process.exitCode = await lancer(parcours);
