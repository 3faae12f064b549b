// Un nouvel utilisateur atteint d'un clic, depuis le tableau de bord et sans jamais taper une
// adresse après la première, les pages que son travail demande : les paramètres de facturation et
// les groupes de taxes par le menu de la facturation (et par le lien du message de lecture seule),
// la bibliothèque des produits par l'indication du formulaire de facture sans produit, puis la
// fiche d'une immobilisation créée par l'entrée « Nouvelle immobilisation » du menu.
//
//   node tests/e2e/atteindre.mjs [--binaire build/sorvane] [--racine <dépôt>]
//
// Mêmes variables d'environnement que tests/e2e/parcours.mjs.
import { etape, lancer, outilsPage, verifier } from './outils.mjs';

const ADMIN = { cabinet: 'Cabinet Atteindre', prenom: 'Afi', nom: 'Houénou',
                email: 'afi.houenou@atteindre.test', password: 'Atteindre-Cabinet-2025' };
const SOCIETE = 'Lagune Services SARL';

async function parcours(page, base) {
  const { cliquer, bouton, attendreMessage, cabinetEtSociete } = outilsPage(page, base);
  const menu = (nom) => page.locator('nav[aria-label="Modules"]').getByRole('link', { name: nom, exact: true });
  const titre = async () => (await page.locator('main h1').first().innerText()).trim();
  let id;

  await etape(page, 'cabinet-et-societe', async () => {
    id = await cabinetEtSociete(ADMIN, SOCIETE);
  });

  await etape(page, 'societe-ouverte-depuis-le-tableau-de-bord', async () => {
    await cliquer(page.locator('a.navbar-brand'), /\/dashboard$/);
    await cliquer(page.locator('table.sv-table-societes tr', { hasText: SOCIETE }).getByRole('link', { name: 'Ouvrir' }),
      new RegExp(`/societes/${id}$`));
  });

  await etape(page, 'parametres-de-facturation', async () => {
    await cliquer(menu('Paramètres de facturation'), new RegExp(`/societes/${id}/facturation/parametres$`));
    verifier(await titre() === 'Paramètres de facturation', `Titre inattendu : « ${await titre()} ».`);
    verifier(await menu('Paramètres de facturation').evaluate((a) => a.classList.contains('active')),
      'L\'entrée du menu de la page ouverte doit être marquée active.');
  });

  await etape(page, 'groupes-de-taxes', async () => {
    await cliquer(menu('Groupes de taxes'), new RegExp(`/societes/${id}/facturation/groupes-taxes$`));
    verifier(await titre() === 'Groupes de taxes', `Titre inattendu : « ${await titre()} ».`);
    // In simple invoicing the page is read-only and its notice leads to the settings.
    await cliquer(page.locator('main .alert').getByRole('link', { name: 'Paramètres de facturation' }),
      new RegExp(`/societes/${id}/facturation/parametres$`));
  });

  await etape(page, 'facture-sans-produit', async () => {
    await cliquer(menu('Établir une facture'), new RegExp(`/societes/${id}/facturation/etablir$`));
    const indication = page.locator('#sv-sans-produit');
    verifier(await indication.isVisible(), 'Le formulaire sans produit doit dire où les produits se créent.');
    await cliquer(indication.getByRole('link', { name: 'Bibliothèque des produits' }),
      new RegExp(`/societes/${id}/facturation/bibliotheque$`));
  });

  await etape(page, 'fiche-d-immobilisation', async () => {
    await cliquer(menu('Nouvelle immobilisation'), new RegExp(`/societes/${id}/immo/nouvelle$`));
    await page.fill('#reference', 'INF-01');
    await page.fill('#designation', 'Ordinateur portable');
    const compte = await page.locator('#compte_immo_id option', { hasText: '24410000' }).first().getAttribute('value');
    await page.selectOption('#compte_immo_id', compte);
    await page.fill('#date_acquisition', '2025-02-01');
    await page.fill('#valeur_origine', '900 000');
    await page.fill('#duree_mois', '36');
    await cliquer(bouton('Enregistrer'), new RegExp(`/societes/${id}/immo$`));
    await attendreMessage('Immobilisation « Ordinateur portable » créée avec succès.', 'Création de la fiche');
    await cliquer(page.locator('tr.sv-fiche', { hasText: 'INF-01' }).getByRole('link', { name: 'INF-01' }),
      new RegExp(`/societes/${id}/immo/\\d+/modifier-page$`));
    verifier(await titre() === 'Immobilisation INF-01 — Ordinateur portable', `Titre de la fiche inattendu : « ${await titre()} ».`);
  });
}

process.exitCode = await lancer(parcours);
