// Le passage d'un cabinet du poste au service en ligne, dans un vrai navigateur : sur le poste,
// l'administrateur crée son cabinet et une société, ouvre la page « Mode de travail », coche la
// case, tape son mot de passe et envoie ; le navigateur arrive sur le service en ligne, où il se
// connecte avec la même adresse et le même mot de passe plus le code reçu par courrier une seule
// fois, retrouve sa société, voit la cloche
// compter les avis de l'éditeur et ferme un bandeau. Le poste, lui, ne sert plus ce cabinet.
//
//   node tests/e2e/bascule.mjs [--binaire build/sorvane] [--racine <dépôt>]
import { etape, lancer, outilsPage, plateformeAvis, verifier, attendre } from './outils.mjs';

const ADMIN = { cabinet: 'Cabinet Bascule', prenom: 'Kofi', nom: 'Agbo',
                email: 'kofi.agbo@bascule.test', password: 'Bascule-2025!' };
const SOCIETE = 'Comptoir Bascule SARL';

const ilYa = (heures) => new Date(Date.now() - heures * 3600e3).toISOString().replace(/\.\d{3}Z$/, 'Z');
const AVIS = [
  { id: 21, titre: 'Version 1.3 disponible', corps: 'Nouveautés des états financiers.', publiee_le: ilYa(2) },
  { id: 22, titre: 'Maintenance samedi', corps: 'Le service sera indisponible une heure.', publiee_le: ilYa(5) },
];

// La plateforme de l'éditeur publie les avis ; les serveurs lancés ensuite les relèvent.
const plateforme = await plateformeAvis(AVIS);

async function parcours(page, base, dossier, courrier, poste) {
  const surPoste = outilsPage(page, poste.base);
  const enLigne = outilsPage(page, base);

  await etape(page, 'cabinet-sur-le-poste', async () => {
    await surPoste.cabinetEtSociete(ADMIN, SOCIETE);
  });

  await etape(page, 'page-mode-de-travail', async () => {
    await surPoste.aller('/admin/');
    await surPoste.cliquer(surPoste.lien('Mode de travail : poste ou en ligne'), /\/admin\/mode-travail$/);
    await page.getByRole('heading', { name: 'Passer en ligne' }).waitFor();
    await page.locator('main li', { hasText: SOCIETE }).waitFor();
    // Sans la case cochée, rien ne part.
    await page.fill('#password-saas', ADMIN.password);
    await surPoste.cliquer(surPoste.bouton('Passer en ligne'), /\/admin\/mode-travail$/);
    await surPoste.attendreMessage('Cochez la case de confirmation pour passer en ligne.', 'Case non cochée');
  });

  await etape(page, 'envoi-du-cabinet', async () => {
    await page.locator('#confirmer-saas').check();
    await page.fill('#password-saas', ADMIN.password);
    // Le poste envoie son cabinet au service puis y mène le navigateur.
    await enLigne.cliquer(surPoste.bouton('Passer en ligne'), /\/login_local$/);
    verifier(page.url().startsWith(`${base}/`), `Le navigateur doit arriver sur le service en ligne, il est sur ${page.url()}.`);
  });

  await etape(page, 'connexion-en-ligne', async () => {
    // Venu du poste, le compte confirme son adresse par le code reçu, à sa première connexion.
    await enLigne.aller('/login_local');
    await page.fill('input[name="email"]', ADMIN.email);
    await page.fill('input[name="password"]', ADMIN.password);
    await enLigne.cliquer(enLigne.bouton('Se connecter'), /\/connexion\/verifier-email$/);
    const code = /\n\n(\d{6})\n\n/.exec(courrier.dernier())?.[1];
    verifier(code, `Code de vérification attendu dans le courrier : ${courrier.dernier()}`);
    await page.fill('input[name="code"]', code);
    await enLigne.cliquer(page.locator('#form-code-inscription button[type="submit"]'), /\/dashboard$/);
    await page.locator('main').getByText(SOCIETE).first().waitFor();
    // Une fois confirmée, l'adresse ne se redemande plus.
    await enLigne.aller('/logout');
    await enLigne.connexion(ADMIN);
    await page.locator('main').getByText(SOCIETE).first().waitFor();
  });

  await etape(page, 'cloche-et-bandeau', async () => {
    const compteur = () => page.locator('#sv-cloche-compteur');
    // Le premier relevé part au démarrage du serveur, en arrière-plan.
    for (let i = 0; i < 50 && (await compteur().innerText()).trim() !== '2'; i++) {
      await attendre(200);
      await enLigne.aller('/dashboard');
    }
    verifier((await compteur().innerText()).trim() === '2', `La cloche doit compter 2 avis, elle affiche « ${await compteur().innerText()} ».`);
    const ferme = page.waitForResponse((r) => r.url().endsWith('/notifications-plateforme/22/fermer-flash') && r.status() === 200);
    await page.locator('.sv-notif-flash[data-nid="22"] .sv-notif-fermer').click();
    await ferme;
    await enLigne.aller('/dashboard');
    verifier(await page.locator('.sv-notif-flash[data-nid="22"]').count() === 0, 'Le bandeau fermé ne doit pas revenir.');
    verifier(await page.locator('.sv-notif-flash[data-nid="21"]').count() === 1, 'L\'autre bandeau doit rester.');
  });

  await etape(page, 'poste-ferme-au-cabinet', async () => {
    // Le poste n'ouvre plus ce cabinet : sa page de connexion mène au service en ligne.
    await surPoste.aller('/login_local');
    await page.getByRole('heading', { name: /Votre cabinet travaille en ligne/ }).waitFor();
    verifier(await page.locator('input[name="password"]').count() === 0, 'Le poste ne doit plus offrir de connexion.');
    const lien = page.getByRole('link', { name: 'Ouvrir le service en ligne' });
    verifier(await lien.getAttribute('href') === base, `Le lien doit mener au service en ligne (${base}), il mène à ${await lien.getAttribute('href')}.`);
    // Le cabinet repassé en local s'y installera par la page « Installer un dossier exporté ».
    await surPoste.cliquer(page.getByRole('link', { name: 'Installer un dossier exporté' }), /\/mode-travail\/importer-export$/);
    await page.getByRole('heading', { name: 'Installer un dossier exporté ou restaurer une sauvegarde' }).waitFor();
  });
}

try {
  process.exitCode = await lancer(parcours, { enLigne: true, poste: true });
} finally {
  plateforme.close();
}
