// Une facture non parvenue à la clôture, dans un vrai navigateur : la ligne FNP saisie avec le
// calcul de TVA du serveur, son OD générée au 31/12, puis son extourne datée dans l'exercice suivant.
//
//   node tests/e2e/avances.mjs [--binaire build/sorvane] [--racine <dépôt>]
//
// Mêmes variables d'environnement que tests/e2e/parcours.mjs.
import { execFileSync } from 'node:child_process';
import path from 'node:path';

import { etape, lancer, outilsPage, verifier } from './outils.mjs';

const ADMIN = { cabinet: 'Cabinet Clôture Annuelle', prenom: 'Afi', nom: 'Mensah',
                email: 'afi.mensah@cloture.test', password: 'Cloture-Annee-2025' };
const SOCIETE = 'Imprimerie du Golfe SARL';
const normal = (t) => t.replace(/[\u00a0\u202f]/g, ' ').trim();

async function parcours(page, base, dossier) {
  const { aller, cliquer, attendreMessage, cabinetEtSociete } = outilsPage(page, base);
  let societeId;
  const sql = (requete) => execFileSync('sqlite3', [path.join(dossier, 'societes', `societe_${societeId}.db`), requete]).toString().trim();

  await etape(page, 'societe-et-exercice-suivant', async () => {
    societeId = await cabinetEtSociete(ADMIN, SOCIETE);
    sql(`INSERT INTO exercices (societe_id, code, date_debut, date_fin, est_cloture, est_actif)
         VALUES (${societeId}, '2026', '2026-01-01', '2026-12-31', 0, 0);`);
  });

  await etape(page, 'ligne-fnp-et-tva', async () => {
    await aller(`/societes/${societeId}/fnp`);
    await page.fill('#sv-libelle', 'Électricité décembre');
    await page.selectOption('#sv-compte', { label: '60500000 — autres achats' });
    await page.fill('#sv-ht', '1 000 000');
    await page.fill('#sv-taux', '18');
    await page.locator('#sv-taux').dispatchEvent('change');
    await page.waitForFunction(() => document.getElementById('sv-tva').value.replace(/\u00a0/g, ' ') === '180 000,00');
    verifier(normal(await page.inputValue('#sv-ttc')) === '1 180 000,00', 'Le TTC calculé doit être 1 180 000,00.');
    await cliquer(page.locator('#sv-ajouter'), /\/fnp$/);
    await attendreMessage('Ligne FNP « Électricité décembre » ajoutée.', 'Ajout de la ligne');
  });

  await etape(page, 'od-generee', async () => {
    await cliquer(page.locator('.sv-generer').first(), /\/fnp$/);
    await attendreMessage('OD générée — pièce : FNP-2025-', 'Génération de l\'OD');
    const texte = normal(await page.locator('#sv-lignes').innerText());
    verifier(texte.includes('1 180 000,00') && texte.includes('Généré'), `Ligne générée attendue, lu : ${texte}.`);
  });

  await etape(page, 'extourne', async () => {
    await page.fill('.sv-date-extourne', '2026-02-15');
    await cliquer(page.locator('.sv-extourner').first(), /\/fnp$/);
    await attendreMessage('Extourne générée dans 2026 au 15/02/2026 — pièce : FNP-EXT-2025-', 'Extourne');
    const lignes = sql(`SELECT c.numero || ':' || l.debit || ':' || l.credit FROM ecriture_lignes l
                        JOIN ecritures e ON e.id = l.ecriture_id JOIN comptes c ON c.id = l.compte_id
                        WHERE e.numero_piece LIKE 'FNP-EXT-%' ORDER BY l.id`).split('\n');
    verifier(lignes.join(' ') === '40800000:118000000:0 44566000:0:18000000 60500000:0:100000000',
      `Lignes de l'extourne inattendues : ${lignes.join(' ')}.`);
  });
}

process.exitCode = await lancer(parcours);
