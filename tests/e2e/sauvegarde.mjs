// The desktop's backups in a real browser, by clicks from the administration: « Sauvegarder le
// cabinet » into a chosen folder, a société added afterwards, then « Restaurer une sauvegarde »:
// the archive's content shown, the restoration confirmed with the password, and the books back as
// they were at the backup (the later société gone).
//
//   node tests/e2e/sauvegarde.mjs [--binaire build/sorvane] [--racine <dépôt>]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { etape, lancer, outilsPage, verifier } from './outils.mjs';

const ADMIN = { cabinet: 'Cabinet Sauvegardé', prenom: 'Akossiwa', nom: 'Mensah',
                email: 'akossiwa.mensah@sauvegarde.test', password: 'Sauvegarde-2025' };
const SOCIETE = 'Quincaillerie du Port SARL';
const SOCIETE_APRES = 'Imprimerie Tardive SARL';

async function parcours(page, base) {
  const { aller, cliquer, bouton, lien, attendreMessage, cabinetEtSociete, creerSociete } = outilsPage(page, base);
  const dossier = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvane-e2e-sauvegardes-'));
  try {
    await cabinetEtSociete(ADMIN, SOCIETE);

    await etape(page, 'sauvegarder-le-cabinet', async () => {
      await aller('/admin/');
      await cliquer(lien('Sauvegardes : sauvegarder, restaurer'), /\/admin\/sauvegardes\/$/);
      await page.fill('#dossier-sauvegarde', dossier);
      await cliquer(bouton('Sauvegarder le cabinet'), /\/admin\/sauvegardes\/$/);
      await attendreMessage('Le cabinet est sauvegardé', 'Sauvegarde');
      const archives = fs.readdirSync(dossier);
      verifier(archives.length === 1 && /^sorvane_sauvegarde_\d{8}_\d{6}\.zip$/.test(archives[0]),
        `Une archive attendue dans le dossier choisi, trouvé : ${JSON.stringify(archives)}.`);
      verifier((await page.locator('#derniere-sauvegarde').innerText()).includes('Dernière sauvegarde réussie'),
        'La dernière sauvegarde réussie doit être affichée.');
    });

    await etape(page, 'une-societe-de-plus', async () => {
      await aller('/dashboard');
      await creerSociete(SOCIETE_APRES);
    });

    await etape(page, 'restaurer-une-sauvegarde', async () => {
      await aller('/admin/');
      await cliquer(lien('Sauvegardes : sauvegarder, restaurer'), /\/admin\/sauvegardes\/$/);
      await cliquer(page.locator('#liste-sauvegardes').getByRole('button', { name: 'Restaurer' }),
        /\/admin\/sauvegardes\/restaurer$/);
      verifier((await page.locator('#sauvegarde-cabinet').innerText()) === ADMIN.cabinet, 'Le cabinet de la sauvegarde doit être montré.');
      const societes = await page.locator('#sauvegarde-societes li').allInnerTexts();
      verifier(societes.length === 1 && societes[0] === SOCIETE, `Sociétés montrées : ${JSON.stringify(societes)}.`);
      const jour = (await page.locator('#sauvegarde-date').innerText()).trim().slice(0, 10);
      await page.check('#confirmer-restauration');
      await page.fill('#password-restauration', ADMIN.password);
      await cliquer(bouton('Restaurer'), /\/login_local$/);
      // Le jour de la sauvegarde restaurée, tel que la page de confirmation le montrait.
      await attendreMessage(`Sauvegarde du ${jour} restaurée.`, 'Restauration');
    });

    await etape(page, 'les-livres-de-la-sauvegarde', async () => {
      await page.fill('input[name="email"]', ADMIN.email);
      await page.fill('input[name="password"]', ADMIN.password);
      await cliquer(bouton('Se connecter'), /\/dashboard$/);
      const contenu = await page.locator('main').innerText();
      verifier(contenu.includes(SOCIETE), 'La société sauvegardée doit être là.');
      verifier(!contenu.includes(SOCIETE_APRES), 'La société créée après la sauvegarde ne doit plus être là.');
    });
  } finally {
    fs.rmSync(dossier, { recursive: true, force: true });
  }
}

process.exitCode = await lancer(parcours);
