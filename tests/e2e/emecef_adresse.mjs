// L'adresse du service e-MECeF donnée dans les Paramètres de facturation, dans un vrai navigateur,
// comme sur un poste de bureau où rien ne la fixe dans l'environnement : la page propose les
// adresses publiées ; une adresse en http est refusée, en français, le formulaire gardant ce qui
// a été tapé ; le champ vidé, une facture est refusée en disant que l'adresse manque (ni numéro
// tiré ni envoi) ; l'adresse du service e-MECeF local tapée sur la page, « Tester la connexion »
// dit l'adresse atteinte et ce que le service a répondu, puis une facture y est normalisée.
//
//   node tests/e2e/emecef_adresse.mjs [--binaire build/sorvane] [--racine <dépôt>]
//
// Mêmes variables d'environnement que tests/e2e/parcours.mjs ; le service e-MECeF local est le
// programme emulateur_emecef construit à côté du serveur (seul son certificat passe au serveur).
import fs from 'node:fs';
import { demarrerService, etape, lancer, outilsPage, verifier } from './outils.mjs';

const ADMIN = { cabinet: 'Cabinet Adresses', prenom: 'Afi', nom: 'Houngbo',
                email: 'afi.houngbo@adresses.test', password: 'Adresses-Cabinet-2025' };
const SOCIETE = 'Beta Normalisation';
const IFU = '3201234567891';

const { service, dossier } = await demarrerService();
// The address of the local service is typed on the page, never given to the server.
const ADRESSE_SERVICE = `${process.env.SORVANE_EMECEF_URL_TEST}/sygmef-emcf/api`;
delete process.env.SORVANE_EMECEF_URL_TEST;
delete process.env.SORVANE_EMECEF_URL_PRODUCTION;

async function parcours(page, base) {
  const { aller, bouton, attendreMessage, cabinetEtSociete, cliquer, choisir, activerEmecef } = outilsPage(page, base);
  let facturation;

  await etape(page, 'cabinet-et-societe', async () => {
    const id = await cabinetEtSociete(ADMIN, SOCIETE, undefined, IFU);
    facturation = `/societes/${id}/facturation`;
  });

  await etape(page, 'adresses-publiees', async () => {
    await activerEmecef(facturation, IFU);
    const test = await page.inputValue('#emecef_url_test');
    const production = await page.inputValue('#emecef_url_production');
    verifier(test === 'https://developper.impots.bj/sygmef-emcf/api', `Adresse de test proposée : ${test}`);
    verifier(production === 'https://sygmef.impots.bj/emcf/api', `Adresse de production proposée : ${production}`);
  });

  await etape(page, 'adresse-refusee', async () => {
    await page.fill('#emecef_url_test', 'http://emecef.exemple/api');
    await page.fill('#emecef_identifiant_contribuable', IFU);
    await cliquer(bouton('Enregistrer').first(), /\/parametres$/);
    await attendreMessage('Adresse du service (test) : l\'adresse doit commencer par https://', 'Adresse en http');
    const gardee = await page.inputValue('#emecef_url_test');
    verifier(gardee === 'http://emecef.exemple/api', `Le formulaire refusé garde l'adresse tapée : ${gardee}`);
    await aller(`${facturation}/parametres`);
    const enregistree = await page.inputValue('#emecef_url_test');
    verifier(enregistree === 'https://developper.impots.bj/sygmef-emcf/api', `Rien n'est enregistré : ${enregistree}`);
  });

  await etape(page, 'adresse-manquante', async () => {
    await page.fill('#emecef_url_test', '');
    await cliquer(bouton('Enregistrer').first(), /\/parametres$/);
    await attendreMessage('Paramètres de facturation mis à jour.', 'Adresse vidée');
    await page.click('#sv-tester-emecef');
    await page.locator('#sv-resultat-emecef').filter({ hasText: 'Adresse du service e-MECeF non renseignée' }).waitFor();
    await groupeB();
    await aller(`${facturation}/etablir-emecef`);
    await remplirVente();
    await cliquer(bouton('Enregistrer et normaliser'), /\/etablir-emecef$/);
    await attendreMessage('il manque : Adresse du service e-MECeF (', 'Facture sans adresse');
    const texte = await page.locator('main').innerText();
    verifier(!texte.includes('DGI n\'a pas répondu'), `Une adresse manquante n'est pas une panne du réseau : ${texte}`);
  });

  await etape(page, 'adresse-du-service', async () => {
    await aller(`${facturation}/parametres`);
    await page.fill('#emecef_url_test', ADRESSE_SERVICE);
    await page.click('#sv-tester-emecef');
    const resultat = page.locator('#sv-resultat-emecef');
    await resultat.filter({ hasText: 'Connexion réussie' }).waitFor();
    const dit = await resultat.innerText();
    verifier(dit.includes(ADRESSE_SERVICE) && /HTTP 200 ; e-MCF \w+ ; jeton valide jusqu'au/.test(dit),
      `« Tester la connexion » dit l'adresse atteinte et la réponse : ${dit}`);
    await cliquer(bouton('Enregistrer').first(), /\/parametres$/);
    await attendreMessage('Paramètres de facturation mis à jour.', 'Adresse du service');
    await aller(`${facturation}/etablir-emecef`);
    await remplirVente();
    await cliquer(bouton('Enregistrer et normaliser'), /\/facturation\/\d+$/);
    await attendreMessage('normalisée avec succès (Code DGI', 'Facture normalisée');
  });

  // Group B's VAT account and one item, for the sale.
  async function groupeB() {
    await aller(`${facturation}/groupes-taxes`);
    const ligneB = page.locator('tr', { has: page.locator('td', { hasText: /^B$/ }) }).first();
    await ligneB.locator('input[name="compte_tva_id"]').fill('44310000');
    await cliquer(ligneB.getByRole('button', { name: 'Enregistrer' }), /\/groupes-taxes$/);
    await attendreMessage('Groupe fiscal B', 'Groupe B');
    await aller(`${facturation}/bibliotheque`);
    await page.fill('#sv-libelle', 'Conseil');
    await page.fill('#sv-prix', '1180');
    await choisir(page.locator('#sv-groupe'), 'B —');
    await choisir(page.locator('#sv-compte'), '70600000');
    await cliquer(page.locator('#sv-ajout-prestation').getByRole('button', { name: 'Ajouter' }), /\/bibliotheque$/);
    await attendreMessage('« Conseil » ajouté au catalogue.', 'Bibliothèque');
  }
  async function remplirVente() {
    await page.selectOption('#sv-type-emcef', 'FV');
    await choisir(page.locator('#sv-client'), '41110000');
    await page.fill('#sv-date', '2025-06-15');
    await choisir(page.locator('#sv-paiement'), 'Esp');
    await choisir(page.locator('select[name="ligne_fiche_id"]').nth(0), 'Conseil');
    await page.locator('input[name="ligne_quantite"]').nth(0).fill('2');
  }
}

let code = 1;
try {
  code = await lancer(parcours);
} finally {
  service.kill('SIGTERM');
  fs.rmSync(dossier, { recursive: true, force: true });
}
process.exit(code);
