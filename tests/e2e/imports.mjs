// Les imports et l'export FEC, dans un vrai navigateur : le modèle des journaux téléchargé puis
// renvoyé complété, l'historique des imports et l'annulation d'un import, des écritures importées
// puis le FEC de l'exercice téléchargé, un fichier dont deux tiers deviendraient un seul compte
// refusé puis corrigé, l'heure du Bénin dans l'historique, et une immobilisation reprise par
// import amortie aussitôt.
//
//   node tests/e2e/imports.mjs [--binaire build/sorvane] [--racine <dépôt>]
//
// Mêmes variables d'environnement que tests/e2e/parcours.mjs.
import fs from 'node:fs';

import { etape, lancer, outilsPage, verifier } from './outils.mjs';

const ADMIN = { cabinet: 'Cabinet Reprise Export', prenom: 'Sena', nom: 'Houngbo',
                email: 'sena.houngbo@reprise.test', password: 'Reprise-Export-2025' };
const SOCIETE = 'Boulangerie du Marché SARL';

async function parcours(page, base) {
  const { aller, cliquer, lien, attendreMessage, urlCourante, cabinetEtSociete } = outilsPage(page, base);

  await etape(page, 'cabinet-et-societe', async () => {
    await cabinetEtSociete(ADMIN, SOCIETE, undefined, 'AB-12 34');
  });
  const societeId = urlCourante().match(/\/societes\/(\d+)$/)[1];
  const imports = `/societes/${societeId}/imports`;
  // The file `nom` holding `contenu` put in the field `champ`, then the form `formulaire` sent:
  // back on the imports' page.
  const deposer = async (champ, formulaire, nom, contenu) => {
    await page.setInputFiles(champ, { name: nom, mimeType: 'text/csv', buffer: Buffer.from(contenu) });
    await cliquer(page.locator(`${formulaire} button[type="submit"]`), new RegExp(`${imports}$`));
  };

  await etape(page, 'modele-des-journaux', async () => {
    await aller(imports);
    const [telechargement] = await Promise.all([page.waitForEvent('download'),
      page.locator('a.sv-modele[data-type="journaux"]').click()]);
    verifier(telechargement.suggestedFilename() === 'modele_journaux.csv',
      `Nom du modèle inattendu : ${telechargement.suggestedFilename()}.`);
    const modele = fs.readFileSync(await telechargement.path());
    verifier(modele.subarray(0, 3).equals(Buffer.from([0xef, 0xbb, 0xbf])), 'Le modèle doit commencer par la marque UTF-8.');
    // The note and the header as downloaded, then two journals of this société's own.
    const lignes = modele.toString('utf8').split('\r\n');
    const fichier = [lignes[0], lignes[1], 'VTX;Ventes export;ventes;', 'ODX;OD de reprise;operations_diverses;', ''].join('\r\n');
    await deposer('#f-journaux', '#form-journaux', 'journaux.csv', fichier);
    await attendreMessage('2 journal/journaux importé(s)', 'Import des journaux');
  });

  await etape(page, 'historique-et-annulation', async () => {
    await cliquer(page.locator('#lien-historique'), /\/imports\/historique$/);
    const ligne = page.locator('#table-imports tbody tr');
    verifier((await ligne.count()) === 1, 'L\'historique doit montrer un import.');
    verifier((await ligne.first().innerText()).includes('Journaux'), 'L\'import listé doit être celui des journaux.');
    page.once('dialog', (d) => d.accept());
    await cliquer(ligne.first().locator('button'), /\/imports\/historique$/);
    await attendreMessage('Import supprimé : 2 journal/journaux retiré(s).', 'Annulation de l\'import');
    verifier(await page.locator('#aucun-import').isVisible(), 'Après l\'annulation, l\'historique doit être vide.');
  });

  await etape(page, 'ecritures-puis-fec', async () => {
    await aller(imports);
    const csv = 'Date;Journal;Libelle;Compte;Libelle_Compte;Debit;Credit;Piece_1\n' +
      '15/03/2025;ACH;Farine;60100000;Achats;125000;;FA-1\n15/03/2025;ACH;Farine;40100000;Fournisseurs;;125000;FA-1\n';
    await deposer('#f-ecritures', '#form-ecritures', 'ecritures.csv', csv);
    await attendreMessage('1 écriture(s) importée(s) — 2 ligne(s)', 'Import des écritures');
    await aller(`/societes/${societeId}/export-fec`);
    const annee = await page.locator('#exercice_id option', { hasText: '2025-01-01 au 2025-12-31' }).getAttribute('value');
    await page.selectOption('#exercice_id', annee);
    const attente = page.waitForEvent('download', { timeout: 5000 }).catch(async () => {
      const m = (await page.locator('.alert').allInnerTexts()).map((t) => t.trim());
      verifier(false, `L'export FEC n'a rien téléchargé ; messages affichés : ${JSON.stringify(m)}.`);
    });
    await page.locator('#btn-generer-fec').click();
    const telechargement = await attente;
    verifier(telechargement.suggestedFilename() === 'FEC_AB1234_20251231.zip',
      `Nom de l'archive FEC inattendu : ${telechargement.suggestedFilename()}.`);
    verifier(fs.readFileSync(await telechargement.path()).subarray(0, 2).toString() === 'PK', 'Le FEC doit être une archive ZIP.');
  });

  // Two customers whose numbers the chart's eight characters would merge: the file is refused,
  // naming its lines, then imported once the numbers are made distinct.
  await etape(page, 'tiers-confondus-refuses-puis-corriges', async () => {
    await aller(imports);
    const fichier = (alpha, beta) => 'Date;Journal;Libelle;Compte;Compte_Auxiliaire;Libelle_Compte;Libelle_Compte_Auxiliaire;Debit;Credit\n' +
      `20/04/2025;VTE;Vente Alpha;41100000;${alpha};Clients;CLIENT ALPHA;50000;\n20/04/2025;VTE;Vente Alpha;70100000;;Ventes;;;50000\n` +
      `21/04/2025;VTE;Vente Beta;41100000;${beta};Clients;CLIENT BETA;80000;\n21/04/2025;VTE;Vente Beta;70100000;;Ventes;;;80000\n`;
    const envoyer = (contenu) => deposer('#f-ecritures', '#form-ecritures', 'ventes.csv', contenu);
    await envoyer(fichier('411CLI001', '411CLI002'));
    await attendreMessage('Import annulé : 1 erreur(s) détectée(s), rien n\'a été importé. Lignes 2 et 4 : les numéros ' +
      '411CLI001 et 411CLI002 deviendraient tous deux le compte 411CLI00', 'Import de tiers confondus');
    await envoyer(fichier('411CLI01', '411CLI02'));
    await attendreMessage('2 écriture(s) importée(s) — 4 ligne(s)', 'Import corrigé');
    // The history tells the time of Benin (UTC+1), whatever the zone of the machine.
    await cliquer(page.locator('#lien-historique'), /\/imports\/historique$/);
    const date = (await page.locator('#table-imports tbody tr').first().locator('td').first().innerText()).trim();
    const [, j, m, a, h, mi] = date.match(/^(\d\d)\/(\d\d)\/(\d{4}) (\d\d):(\d\d)$/) || [];
    verifier(a, `Date de l'import illisible : « ${date} ».`);
    const ecart = Math.abs(Date.UTC(+a, +m - 1, +j, +h, +mi) - (Date.now() + 3600e3));
    verifier(ecart < 5 * 60e3, `L'historique doit montrer l'heure du Bénin : lu « ${date} ».`);
    // Undone, the import takes with it the two customers it created.
    page.once('dialog', (d) => d.accept());
    await cliquer(page.locator('#table-imports tbody tr').first().locator('button'), /\/imports\/historique$/);
    await attendreMessage('Import supprimé : 2 écriture(s) retirée(s) de la comptabilité.', 'Annulation de l\'import corrigé');
    const [message] = (await page.locator('.alert').allInnerTexts()).filter((t) => t.includes('Import supprimé'));
    const retires = message.match(/(\d+) compte\(s\) créé\(s\) par l'import retiré\(s\)/);
    verifier(retires && +retires[1] >= 2, `Les comptes créés par l'import doivent être retirés : « ${message} ».`);
  });

  // A fixed asset taken over by import depreciates at once, its card never opened.
  await etape(page, 'immobilisation-reprise-amortie', async () => {
    await aller(imports);
    const csv = 'Référence;Désignation;Compte_Immo;Compte_Amort;Date_Acquisition;Valeur_Origine;Méthode;Durée_Années;' +
      'Cumul_Amort;VNC;Date_Import\nINFO-2024-01;Serveur;24420000;;01/01/2024;1 200 000;lineaire;3;400 000;800 000;31/12/2024\n';
    await deposer('#f-immo', '#form-immobilisations', 'immobilisations.csv', csv);
    await attendreMessage('1 immobilisation(s) importée(s)', 'Import de l\'immobilisation');
    await aller(`/societes/${societeId}/immo`);
    await cliquer(page.locator('main').getByRole('button', { name: /Générer les dotations/ }), /\/immo$/);
    await attendreMessage('1 écriture(s) de dotation générée(s)', 'Dotation de l\'immobilisation importée');
  });
}

process.exitCode = await lancer(parcours);
