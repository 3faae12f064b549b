// The administration in a real browser: the cover page edited in its editor (a script typed
// into it is gone once saved, the société tag stays), its preview, the cabinet record, the
// archiving of a société, then the audit journal downloaded as CSV.
//
//   node tests/e2e/admin.mjs [--binaire build/sorvane] [--racine <dépôt>]
import fs from 'node:fs';
import { etape, lancer, outilsPage, verifier } from './outils.mjs';

const ADMIN = { cabinet: 'Cabinet des Administrateurs', prenom: 'Yawa', nom: 'Agbo',
                email: 'yawa.agbo@admin.test', password: 'Admin-Cabinet-2025' };
const SOCIETE = 'Menuiserie du Lac SARL';

async function parcours(page, base) {
  const { aller, cliquer, bouton, lien, attendreMessage, cabinetEtSociete } = outilsPage(page, base);
  await cabinetEtSociete(ADMIN, SOCIETE);

  await etape(page, 'page-de-garde', async () => {
    await aller('/admin/');
    await cliquer(lien('Page de garde des plaquettes'), /\/admin\/page-garde$/);
    const zone = page.locator('#page-garde-contenu');
    verifier((await zone.inputValue()).includes('[RAISON SOCIALE DE LA SOCIÉTÉ]'), 'Le modèle par défaut doit être proposé.');
    await zone.fill('<h1>[RAISON SOCIALE DE LA SOCIÉTÉ]</h1><script>alert(1)</script><p>Mon cabinet</p>');
    await bouton('Enregistrer').click();
    await page.locator('#page-garde-message.alert-success').waitFor();
    await aller('/admin/page-garde');
    const enregistre = await page.locator('#page-garde-contenu').inputValue();
    verifier(!enregistre.includes('script'), `Le script doit être retiré à l'enregistrement : ${enregistre}`);
    verifier(enregistre.includes('[RAISON SOCIALE DE LA SOCIÉTÉ]'), 'La balise de la société doit rester.');
    await bouton('Charger le modèle par défaut').click();
    await page.locator('#page-garde-message.alert-info').waitFor();
    verifier((await page.locator('#page-garde-contenu').inputValue()).includes(ADMIN.cabinet),
      'Le modèle par défaut porte le nom du cabinet.');
    await aller('/admin/page-garde/apercu');
    verifier((await page.locator('h1').innerText()).includes('[RAISON SOCIALE DE LA SOCIÉTÉ]'),
      'L\'aperçu montre la page enregistrée, balises comprises.');
  });

  await etape(page, 'fiche-du-cabinet-et-archivage', async () => {
    await aller('/admin/cabinet');
    await page.fill('#adresse', '12 rue des Palmiers\nLomé');
    await cliquer(bouton('Enregistrer'), /\/admin\/cabinet$/);
    await attendreMessage('Informations du cabinet mises à jour.', 'Fiche du cabinet');
    await aller('/admin/societes');
    await cliquer(bouton('Archiver'), /\/admin\/societes$/);
    await attendreMessage(`« ${SOCIETE} » a été archivée.`, 'Archivage');
  });

  await etape(page, 'journal-csv', async () => {
    await aller('/admin/journal');
    const [telechargement] = await Promise.all([page.waitForEvent('download'), lien('Exporter CSV').click()]);
    verifier(/^journal_audit_\d{8}\.csv$/.test(telechargement.suggestedFilename()),
      `Nom du fichier inattendu : ${telechargement.suggestedFilename()}.`);
    const octets = fs.readFileSync(await telechargement.path());
    verifier(octets.subarray(0, 3).equals(Buffer.from([0xef, 0xbb, 0xbf])), 'Le fichier doit commencer par la marque UTF-8.');
    const lignes = octets.toString('utf8').slice(1).split('\r\n');
    verifier(lignes[0] === 'Date (UTC);Utilisateur;Action;Cible;Détails;Adresse IP;Navigateur', `En-tête : ${lignes[0]}`);
    for (const libelle of ['Informations du cabinet modifiées', 'Société créée', 'Connexion', 'Espace de travail créé'])
      verifier(lignes.some((l) => l.includes(`;${libelle};`)), `Le journal doit contenir « ${libelle} ».`);
  });
}

process.exitCode = await lancer(parcours);
