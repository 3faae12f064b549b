// La liasse fiscale dans un vrai navigateur : l'exercice précédent choisi dans la page alors
// qu'un exercice plus récent est actif, le remplissage depuis la comptabilité, une cellule saisie
// à la main qui reste après rechargement, le classeur DGI de cet exercice téléchargé et relu,
// puis la clôture de l'exercice, qui se confirme.
//
//   node tests/e2e/liasse.mjs [--binaire build/sorvane] [--racine <dépôt>]
//
// Mêmes variables d'environnement que tests/e2e/parcours.mjs.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { etape, lancer, outilsPage, verifier } from './outils.mjs';

const ADMIN = { cabinet: 'Cabinet Liasse Annuelle', prenom: 'Kofi', nom: 'Mensah',
                email: 'kofi.mensah@liasse.test', password: 'Liasse-Annuelle-2025' };
const SOCIETE = 'Boulangerie Kora SARL';

async function parcours(page, base, dossier) {
  const { aller, cabinetEtSociete } = outilsPage(page, base);
  let societeId;

  await etape(page, 'livres', async () => {
    societeId = await cabinetEtSociete(ADMIN, SOCIETE);
    const fichier = path.join(dossier, 'societes', `societe_${societeId}.db`);
    const id = (numero) => `(SELECT id FROM comptes WHERE numero = '${numero}')`;
    execFileSync('sqlite3', [fichier, `
      INSERT INTO comptes (societe_id, numero, libelle) SELECT ${societeId}, '41199000', 'Client e2e'
        WHERE NOT EXISTS (SELECT 1 FROM comptes WHERE numero = '41199000');
      INSERT INTO comptes (societe_id, numero, libelle) SELECT ${societeId}, '70199000', 'Ventes e2e'
        WHERE NOT EXISTS (SELECT 1 FROM comptes WHERE numero = '70199000');
      INSERT INTO journaux (societe_id, code, libelle, type_journal) VALUES (${societeId}, 'VT9', 'Ventes e2e', 'ventes');
      INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, montant)
        VALUES (${societeId}, (SELECT id FROM exercices WHERE code = '2025'), (SELECT id FROM journaux WHERE code = 'VT9'),
                '2025-06-30', 'Vente annuelle', 250000000);
      INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, debit, credit) VALUES
        (${societeId}, (SELECT id FROM ecritures WHERE libelle = 'Vente annuelle'), 0, ${id('41199000')}, 'Vente', 250000000, 0),
        (${societeId}, (SELECT id FROM ecritures WHERE libelle = 'Vente annuelle'), 1, ${id('70199000')}, 'Vente', 0, 250000000);
      UPDATE exercices SET est_actif = 0 WHERE societe_id = ${societeId};
      INSERT INTO exercices (societe_id, code, date_debut, date_fin, est_cloture, est_actif)
        VALUES (${societeId}, '2026', '2026-01-01', '2026-12-31', 0, 1);`]);
  });

  // L'exercice 2026 est actif : la liasse de 2025 se choisit dans le sélecteur de la page.
  const choisir2025 = async () => {
    const choix = page.locator('#sv-exercice');
    await choix.waitFor();
    const valeur = await choix.locator('option', { hasText: '2025' }).getAttribute('value');
    await Promise.all([page.waitForNavigation(), choix.selectOption(valeur)]);
    const montree = await page.locator('#sv-liasse').getAttribute('data-exercice');
    verifier(montree === valeur, `La page doit montrer l'exercice choisi (${valeur}), elle montre ${montree}.`);
  };

  const feuille = async (nom) => {
    await page.locator('#sv-onglets button', { hasText: new RegExp(`^${nom}$`) }).click();
    await page.locator('#sv-feuille input').first().waitFor();
  };

  // Types `sigle` on the GARDE sheet, then reads it back once the page is loaded again.
  const saisirSigle = async (sigle, quoi) => {
    await feuille('GARDE');
    await page.locator('#sv-feuille input[data-cellule="C26"]').fill(sigle);
    await page.keyboard.press('Tab');
    await page.locator('#sv-feuille input[data-cellule="C26"].is-valid').waitFor();
    await aller(`/societes/${societeId}/etats/liasse-fiscale`);
    await choisir2025();
    await page.locator('#sv-onglets button', { hasText: 'GARDE' }).waitFor();
    await feuille('GARDE');
    const relu = await page.locator('#sv-feuille input[data-cellule="C26"]').inputValue();
    verifier(relu === sigle, `${quoi} doit rester après rechargement, lu « ${relu} ».`);
  };

  // A year never opened: the page stores no package; the first cell typed makes it, and stays.
  await etape(page, 'premiere-cellule', async () => {
    await aller(`/societes/${societeId}/etats/liasse-fiscale`);
    await choisir2025();
    verifier(await page.locator('#sv-liasse').getAttribute('data-liasse') === '', 'Aucune liasse ne doit être enregistrée à la lecture.');
    await page.locator('#sv-onglets button', { hasText: 'GARDE' }).waitFor();
    await saisirSigle('QB', 'La première cellule saisie');
  });

  await etape(page, 'remplissage', async () => {
    await aller(`/societes/${societeId}/etats/liasse-fiscale`);
    await choisir2025();
    await page.locator('#sv-onglets button', { hasText: 'BILAN' }).waitFor();
    await page.locator('#sv-remplir').click();
    await page.locator('#sv-message.alert-success').waitFor();
    await feuille('RESULTAT');
    const ventes = page.locator('#sv-feuille tr', { hasText: 'Ventes de marchandises' }).locator('input').first();
    verifier((await ventes.inputValue()) === '2500000.0', `Ventes de marchandises attendues 2500000.0, lues ${await ventes.inputValue()}.`);
  });

  await etape(page, 'cellule-saisie', async () => {
    await saisirSigle('BK', 'Le sigle saisi');
  });

  await etape(page, 'export', async () => {
    const [telechargement] = await Promise.all([page.waitForEvent('download'), page.locator('#sv-exporter').click()]);
    verifier(telechargement.suggestedFilename() === 'Liasse_fiscale_Boulangerie_Kora_SARL_2025.xlsm',
      `Nom du classeur inattendu : ${telechargement.suggestedFilename()}.`);
    const classeur = path.join(os.tmpdir(), `liasse-e2e-${process.pid}.xlsm`);
    await telechargement.saveAs(classeur);
    try {
      execFileSync('/usr/bin/python3', ['-c', String.raw`
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1], keep_vba=True)
assert wb['GARDE']['C26'].value == 'BK', wb['GARDE']['C26'].value
assert wb['GARDE']['D22'].value == 'Boulangerie Kora SARL'
# The sales of 2025 are in the income statement's sheet: the workbook is the chosen year's.
ventes = [c.value for ligne in wb['RESULTAT'].iter_rows() for c in ligne if c.value in (2500000, 2500000.0, '2500000.0')]
assert ventes, 'ventes de 2025 absentes de RESULTAT'
`, classeur], { stdio: 'pipe' });
    } catch (e) {
      verifier(false, `Classeur relu par openpyxl : ${e.stderr}`);
    } finally {
      fs.rmSync(classeur, { force: true });
    }
  });

  await etape(page, 'cloture-confirmee', async () => {
    await aller(`/societes/${societeId}`);
    const ligne = page.locator('table.sv-exercices tbody tr')
      .filter({ has: page.locator('td:first-child', { hasText: /^2025$/ }) });
    let question = '';
    page.once('dialog', (d) => { question = d.message(); d.dismiss(); });
    await ligne.getByRole('button', { name: 'Clôturer' }).click();
    // The sales cycle holds an account nobody reviewed: the question names it.
    verifier(question === "Clôturer l'exercice 2025 ? Les écritures d'À-Nouveaux de l'exercice suivant seront générées."
      + "\n\nCycles de révision non validés : Ventes + Clients.",
      `Question de confirmation inattendue : « ${question} ».`);
    verifier((await ligne.locator('td').nth(3).innerText()).trim() === 'Ouvert', 'Un refus ne doit pas clôturer l\'exercice.');
    page.once('dialog', (d) => d.accept());
    await Promise.all([page.waitForNavigation(), ligne.getByRole('button', { name: 'Clôturer' }).click()]);
    await page.locator('.alert', { hasText: 'Exercice 2025 clôturé.' }).waitFor();
  });
}

process.exitCode = await lancer(parcours);
