// La plaquette dans un vrai navigateur : l'attestation écrite dans l'éditeur et enregistrée,
// puis l'export de la plaquette avec deux éléments et un filigrane, relu par pdftotext.
//
//   node tests/e2e/plaquette.mjs [--binaire build/sorvane] [--racine <dépôt>]
//
// Mêmes variables d'environnement que tests/e2e/parcours.mjs.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import { etape, lancer, outilsPage, verifier } from './outils.mjs';

const ADMIN = { cabinet: 'Cabinet Plaquette Test', prenom: 'Edem', nom: 'Agbeko',
                email: 'edem.agbeko@plaquette.test', password: 'Plaquette-Annuelle-2025' };
const SOCIETE = 'Boulangerie du Golfe SARL';

async function parcours(page, base) {
  const { aller, bouton, cabinetEtSociete } = outilsPage(page, base);

  let societeId;
  await etape(page, 'cabinet-et-societe', async () => {
    societeId = await cabinetEtSociete(ADMIN, SOCIETE);
  });
  const plaquette = `/plaquette/societes/${societeId}/plaquette`;

  await etape(page, 'attestation-enregistree', async () => {
    await aller(`${plaquette}?tab=attestation`);
    const editeur = page.locator('#sv-attestation');
    await editeur.click();
    await page.keyboard.type('Attestation des comptes de [RAISON SOCIALE DE LA SOCIÉTÉ] clos le [DATE FIN EXERCICE].');
    await bouton("Enregistrer l'attestation").click();
    await page.locator('#sv-message', { hasText: 'Document enregistré.' }).waitFor();
    await aller(`${plaquette}?tab=attestation`);
    const texte = await page.locator('#sv-attestation').innerText();
    verifier(texte.includes('Attestation des comptes de [RAISON SOCIALE'), `Attestation relue : « ${texte} ».`);
  });

  await etape(page, 'export-avec-filigrane', async () => {
    await aller(`${plaquette}?tab=plaquette`);
    await page.check('#el-attestation');
    await page.check('#el-annexe_comptable');
    await page.selectOption('#sv-filigrane', 'projet');
    const [telechargement] = await Promise.all([page.waitForEvent('download'),
      bouton('Exporter la plaquette').click()]);
    const nom = telechargement.suggestedFilename();
    verifier(nom === `Plaquette_${SOCIETE}_2025.pdf`, `Nom du PDF inattendu : ${nom}.`);
    const chemin = await telechargement.path();
    verifier(fs.readFileSync(chemin).subarray(0, 4).toString() === '%PDF', "Le fichier reçu n'est pas un PDF.");
    const texte = execFileSync('pdftotext', ['-layout', chemin, '-']).toString();
    verifier(texte.includes('SOMMAIRE'), 'Le sommaire manque.');
    verifier(texte.includes(`Attestation des comptes de ${SOCIETE} clos le 31/12/2025.`),
      `Les balises de l'attestation doivent être remplacées : ${texte.slice(0, 600)}`);
    // Le filigrane, tourné et dessiné en dernier, sort lettre par lettre dans l'ordre brut du texte.
    const brut = execFileSync('pdftotext', ['-raw', chemin, '-']).toString().split('\f');
    const pages = brut.filter((p) => p.trim() !== '');
    verifier(pages.length >= 3 && pages.every((p) => p.replace(/\s+/g, '').includes('PROJET')),
      'Le filigrane « PROJET » doit figurer sur chaque page.');
  });
}

process.exitCode = await lancer(parcours);
