// Les avis de l'éditeur sur le service en ligne, dans un vrai navigateur : un serveur local tient
// lieu de plateforme et publie deux avis ; après l'inscription et la connexion, la cloche en
// compte deux, un bandeau fermé ne revient pas au rechargement, la liste s'ouvre et « Tout
// marquer comme lu » remet la cloche à zéro.
//
//   node tests/e2e/notifications.mjs [--binaire build/sorvane] [--racine <dépôt>]
import { etape, lancer, outilsPage, plateformeAvis, verifier, attendre } from './outils.mjs';

const ADMIN = { cabinet: 'Cabinet Cloche', prenom: 'Afi', nom: 'Mensah',
                email: 'afi.mensah@cloche.test', password: 'Cloche-2025!' };

const ilYa = (heures) => new Date(Date.now() - heures * 3600e3).toISOString().replace(/\.\d{3}Z$/, 'Z');
const AVIS = [
  { id: 11, titre: 'Version 1.3 disponible', corps: 'Nouveautés des états financiers.', publiee_le: ilYa(2),
    lien_url: 'https://www.sorvane.com/1.3', lien_libelle: 'Voir les nouveautés' },
  { id: 12, titre: 'Maintenance <samedi>', corps: 'Le service sera indisponible une heure.', publiee_le: ilYa(5),
    lien_url: 'https://ailleurs.example/piege' },
];

// La plateforme de l'éditeur publie les avis ; les serveurs lancés ensuite les relèvent.
const plateforme = await plateformeAvis(AVIS);

async function parcours(page, base, dossier, courrier) {
  const { aller, connexion, inscription } = outilsPage(page, base);
  const compteur = () => page.locator('#sv-cloche-compteur');

  await etape(page, 'inscription-et-connexion', async () => {
    await inscription(ADMIN, courrier);
    await aller('/logout');
    await connexion(ADMIN);
  });

  await etape(page, 'cloche-et-bandeaux', async () => {
    // Le premier relevé part au démarrage du serveur, en arrière-plan.
    for (let i = 0; i < 50 && (await compteur().innerText()).trim() !== '2'; i++) {
      await attendre(200);
      await aller('/dashboard');
    }
    verifier((await compteur().innerText()).trim() === '2', `La cloche doit compter 2 avis, elle affiche « ${await compteur().innerText()} ».`);
    const bandeaux = page.locator('.sv-notif-flash');
    verifier(await bandeaux.count() === 2, `Deux bandeaux attendus, ${await bandeaux.count()} affichés.`);
    await page.getByText('Maintenance <samedi>').waitFor();  // du texte, jamais du balisage
    verifier(await page.locator('.sv-notif-flash a[href="https://www.sorvane.com/1.3"]').count() === 1,
      'Le lien vers le site de l\'éditeur doit être offert.');
    verifier(await page.locator('a[href^="https://ailleurs.example"]').count() === 0, 'Un lien hors du domaine de l\'éditeur ne doit jamais paraître.');
    const ferme = page.waitForResponse((r) => r.url().endsWith('/notifications-plateforme/12/fermer-flash') && r.status() === 200);
    await page.locator('.sv-notif-flash[data-nid="12"] .sv-notif-fermer').click();
    await ferme;
    await aller('/dashboard');
    verifier(await page.locator('.sv-notif-flash[data-nid="12"]').count() === 0, 'Le bandeau fermé ne doit pas revenir.');
    verifier(await page.locator('.sv-notif-flash[data-nid="11"]').count() === 1, 'L\'autre bandeau doit rester.');
    verifier((await compteur().innerText()).trim() === '2', 'Fermer un bandeau ne marque pas l\'avis comme lu.');
  });

  await etape(page, 'liste-et-tout-lu', async () => {
    await page.locator('#sv-cloche').click();
    await page.locator('#sv-notifications-liste').getByText('Version 1.3 disponible').waitFor();
    await page.locator('#sv-notifications-liste').getByText('Maintenance <samedi>').waitFor();
    const lues = page.waitForResponse((r) => r.url().endsWith('/notifications-plateforme/marquer-lues') && r.status() === 200);
    await page.locator('#sv-notifications-lues').click();
    await lues;
    // The page hides the count once it has read the answer, a moment after it arrives.
    const cachee = await compteur().waitFor({ state: 'hidden', timeout: 5000 }).then(() => true, () => false);
    verifier(cachee, 'La cloche doit être vide une fois tout lu.');
    await aller('/dashboard');
    verifier((await compteur().getAttribute('data-n')) === '0' && await page.locator('.sv-notif-flash').count() === 0,
      'Après « Tout marquer comme lu », ni compteur ni bandeau.');
  });
}

try {
  process.exitCode = await lancer(parcours, { enLigne: true });
} finally {
  plateforme.close();
}
