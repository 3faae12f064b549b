// Le service en ligne dans un vrai navigateur : inscription d'un cabinet, connexion par l'adresse
// e-mail seule (après le code reçu par courrier à l'inscription), deux sociétés créées, l'une ouverte en écriture, l'autre consultée en lecture
// seule dans un nouvel onglet, actualisée puis fermée, la première restant ouverte ; enfin, la base
// arrêtée sous le serveur, la validation d'une écriture dit la phrase de la panne, pas son code.
//
//   node tests/e2e/en_ligne.mjs [--binaire build/sorvane] [--racine <dépôt>]
//
// Mêmes variables d'environnement que tests/e2e/parcours.mjs ; une grappe PostgreSQL jetable est
// lancée par script/pg_temporaire.
import { etape, lancer, outilsPage, verifier } from './outils.mjs';

const ADMIN = { cabinet: 'Cabinet En Ligne', prenom: 'Afi', nom: 'Mensah',
                email: 'afi.mensah@en-ligne.test', password: 'En-Ligne-2025!' };

async function parcours(page, base, dossier, courrier, poste, serveur, baseEnLigne) {
  const { aller, cliquer, attendreMessage, urlCourante, connexion, creerSociete, envoyerInscription } =
    outilsPage(page, base);

  await etape(page, 'inscription-et-connexion', async () => {
    await aller('/');
    verifier(urlCourante() === '/login_local', `La page d'accueil en ligne doit mener à la connexion, pas à ${urlCourante()}.`);
    await cliquer(page.getByRole('link', { name: 'Créer l\'espace de votre cabinet' }), /\/inscription$/);
    await envoyerInscription(ADMIN, courrier);
    await attendreMessage('Votre adresse e-mail est vérifiée', 'Inscription');
    await aller('/logout');
    await connexion({ ...ADMIN, email: `  ${ADMIN.email.toUpperCase()} ` });
  });

  const creer = async (nom) => {
    await aller('/dashboard');
    return creerSociete(nom);
  };
  let consultee, ouverte;
  await etape(page, 'deux-societes', async () => {
    consultee = await creer('Comptoir Consulté SARL');
    ouverte = await creer('Atelier Ouvert SARL');
    await aller(`/societes/${ouverte}`);
  });

  await etape(page, 'consultation-dans-un-onglet', async () => {
    const liste = await page.evaluate(async () => (await (await fetch('/consultation-externe/societes-disponibles')).json()).societes);
    verifier(liste.length === 1 && String(liste[0].id) === consultee && liste[0].nom === 'Comptoir Consulté SARL',
      `La liste de consultation doit offrir la seule autre société, elle offre ${JSON.stringify(liste)}.`);
    // Le choix de la page de révision ouvre la consultation dans un onglet à elle.
    await aller(`/societes/${ouverte}/revision`);
    const choix = page.locator('#sv-consulter-societe');
    await choix.locator(`option[value="${consultee}"]`).waitFor({ state: 'attached' });
    const [onglet] = await Promise.all([page.context().waitForEvent('page'), choix.selectOption(consultee)]);
    await onglet.waitForLoadState('load');
    verifier(/\/consultation-externe\/societes\/\d+\/revision\?token=[0-9a-f]{32}$/.test(onglet.url()),
      `La consultation doit s'ouvrir sur sa fenêtre, adresse atteinte : ${onglet.url()}.`);
    await onglet.getByText('Comptoir Consulté SARL — consultation en lecture seule').waitFor();
    await onglet.getByRole('button', { name: /Exercice de référence : 2025/ }).waitFor();
    // Le bouton Actualiser recharge la fenêtre ; un rafraîchissement du navigateur aussi.
    await Promise.all([onglet.waitForEvent('load'), onglet.getByRole('button', { name: /Actualiser/ }).click()]);
    await onglet.reload({ waitUntil: 'load' });
    await onglet.getByText('Comptoir Consulté SARL — consultation en lecture seule').waitFor();
    const fermeture = onglet.waitForEvent('close');
    // L'onglet peut se fermer pendant le clic même : ce n'est pas une erreur.
    await onglet.getByRole('button', { name: /Fermer cette consultation/ }).click({ noWaitAfter: true })
      .catch((e) => { if (!onglet.isClosed()) throw e; });
    await Promise.race([fermeture, new Promise((r) => setTimeout(r, 2000))]);
    if (!onglet.isClosed()) await onglet.close();
    // La société ouverte en écriture l'est toujours.
    await aller(`/societes/${ouverte}`);
    verifier(urlCourante() === `/societes/${ouverte}`, `La société ouverte doit le rester, adresse : ${urlCourante()}.`);
    await page.getByText('Atelier Ouvert SARL').first().waitFor();
  });

  await etape(page, 'base-arretee-pendant-la-saisie', async () => {
    await aller(`/societes/${ouverte}/saisie`);
    const clavier = page.keyboard;
    await page.focus('#sv-date');
    await clavier.press('Enter');
    for (const [texte, touches] of [['VEN', 1], ['FV-503', 1], ['41100000', 1], ['Vente panne', 0]]) {
      await clavier.type(texte);
      for (let k = 0; k < touches; k += 1) await clavier.press('Enter');
    }
    await clavier.press('Tab');
    await clavier.press('Enter');
    await clavier.press('Enter');
    await clavier.type('500');
    await clavier.press('Enter');
    await clavier.press('Enter');
    await clavier.type('70100000');
    for (let k = 0; k < 5; k += 1) await clavier.press('Enter');
    baseEnLigne.arreter();
    await clavier.press('Control+Enter');
    const zone = page.locator('#sv-message', { hasText: 'Service momentanément indisponible, réessayez dans un instant.' });
    await zone.waitFor({ timeout: 30000 });
    const texte = await page.locator('#sv-message').innerText();
    verifier(!texte.includes('http_503'), `La zone de message ne doit pas montrer le code de la panne : « ${texte} ».`);
  });
}

process.exitCode = await lancer(parcours, { enLigne: true });
