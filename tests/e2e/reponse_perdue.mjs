// Une écriture enregistrée dont la réponse se perd, comme quand le processus qui l'a servie est
// tué entre son COMMIT et l'enregistrement de sa réponse, puis le serveur injoignable un moment :
// la page dit « Vérification de l'enregistrement… » et redemande l'issue avec la même clé jusqu'à
// la connaître, sans jamais dire que l'écriture n'a pas été enregistrée ; en ligne, où un autre
// processus peut encore ranger sa réponse, le serveur l'attend et rend celle de la première
// demande. Elle annonce « L'écriture brouillard n° N a bien été enregistrée », une seule écriture est en base
// et le clic suivant n'écrit rien de plus.
// Puis une facture e-MECeF dont la confirmation tarde : le même formulaire, renvoyé avec sa clé
// pendant que la première demande attend le service, ne revient pas vide avec « réessayez dans un
// instant » ; le serveur attend la réponse de la première, puis, trop longue, une page
// « Vérification de l'enregistrement… » renvoie le même formulaire, et la page finit sur la facture
// de la première demande. Une seule facture est en base.
// Sur le poste, puis en ligne.
//
//   node tests/e2e/reponse_perdue.mjs [--binaire build/sorvane] [--racine <dépôt>]
//
// Mêmes variables d'environnement que tests/e2e/parcours.mjs ; le service e-MECeF local est le
// programme emulateur_emecef construit à côté du serveur.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { demanderAuService, demarrerService, etape, lancer, outilsPage, verifier } from './outils.mjs';

const ADMIN = { cabinet: 'Cabinet Réponse Perdue', prenom: 'Kossi', nom: 'Mensah',
                email: 'kossi.mensah@reponse-perdue.test', password: 'Reponse-Perdue-2025' };
const SOCIETE = 'Boulangerie du Marché SARL';
const IFU = '3201234567890';
const EN_VERIFICATION = 'Vérification de l\'enregistrement…';
const pause = (ms) => new Promise((ok) => { setTimeout(ok, ms); });

function parcoursDe(enLigne) {
  return async (page, base, dossier, courrier, _poste, _serveur, baseEnLigne) => {
    const { aller, bouton, cliquer, attendreMessage, connexion, creerSociete, envoyerInscription, cabinetEtSociete,
            choisir, activerEmecef, messages } = outilsPage(page, base);
    let societeId;
    await etape(page, 'cabinet-et-societe', async () => {
      if (enLigne) {
        await aller('/');
        await cliquer(page.getByRole('link', { name: 'Créer l\'espace de votre cabinet' }), /\/inscription$/);
        await envoyerInscription(ADMIN, courrier);
        await attendreMessage('Votre adresse e-mail est vérifiée', 'Inscription');
        await aller('/logout');
        await connexion(ADMIN);
        await aller('/dashboard');
        societeId = await creerSociete(SOCIETE, undefined, IFU);
      } else {
        societeId = await cabinetEtSociete(ADMIN, SOCIETE, undefined, IFU);
      }
    });

    // Le SQL de la base où la clé de la demande est écrite : le fichier de la société sur le
    // poste, la base partagée en ligne.
    const sql = (requete) => (enLigne
      ? execFileSync('psql', [baseEnLigne.url, '-qAt', '-c', requete], { encoding: 'utf8' })
      : execFileSync('sqlite3', ['-cmd', '.timeout 5000', path.join(dossier, 'societes', `societe_${societeId}.db`), requete], { encoding: 'utf8' })).trim();
    // En ligne, les tables sont dans le schéma partagé.
    const table = (nom) => (enLigne ? `partage.${nom}` : nom);
    const ecritures = () => Number(sql(`SELECT COUNT(*) FROM ${table('ecritures')}`));

    const texteSql = (t) => `'${t.replace(/'/g, "''")}'`;

    // La première validation va au serveur, qui l'enregistre ; sa réponse est effacée de la clé,
    // comme un processus tué avant de la ranger, et n'arrive jamais au navigateur ; les deux
    // suivantes ne trouvent pas le serveur. En ligne, la réponse de la première est rangée une
    // seconde après l'arrivée de la quatrième, comme par un autre processus qui finissait.
    let premiere = null;
    let envois = 0;
    const suivantes = [];
    await page.route('**/api/saisie/valider', async (route) => {
      envois += 1;
      if (envois === 1) {
        const r = await route.fetch();
        const cle = route.request().headers()['idempotency-key'];
        premiere = { cle, statut: r.status(), texte: await r.text() };
        verifier(/^[0-9A-Za-z_:.-]{8,200}$/.test(cle ?? ''), `La page doit envoyer une clé de demande, elle envoie « ${cle} ».`);
        const maintenant = enLigne ? ", cree_le = (now() AT TIME ZONE 'UTC')" : '';
        sql(`UPDATE ${table('cles_idempotence')} SET statut = NULL, nature = NULL, corps = NULL, location = NULL${maintenant} WHERE cle = '${cle}'`);
        await route.abort('connectionreset');
        return;
      }
      if (envois <= 3) {
        await route.abort('connectionreset');
        return;
      }
      if (enLigne && envois === 4) {
        setTimeout(() => sql(`UPDATE ${table('cles_idempotence')} SET statut = ${premiere.statut}, nature = 'json', ` +
                             `corps = ${texteSql(premiere.texte)} WHERE cle = '${premiere.cle}'`), 1000);
      }
      const r = await route.fetch();
      suivantes.push({ statut: r.status(), texte: await r.text() });
      await route.fulfill({ response: r });
    });

    const vue = [];
    await etape(page, 'reponse-perdue', async () => {
      await aller(`/societes/${societeId}/saisie`);
      const clavier = page.keyboard;
      await page.focus('#sv-date');
      await clavier.press('Enter');
      await clavier.type('ACH');
      await clavier.press('Enter');
      await clavier.type('FA-853');
      await clavier.press('Enter');
      await clavier.type('60100000');
      await clavier.press('Enter');
      await clavier.type('Achat farine');
      await clavier.press('Tab');
      await clavier.press('Enter');
      await clavier.press('Enter');
      await clavier.type('125 000');
      await clavier.press('Enter');
      await clavier.press('Enter');
      await clavier.type('40100000');
      for (let k = 0; k < 5; k += 1) await clavier.press('Enter');
      // Chaque texte de la zone des messages, tel que la page l'affiche.
      await page.exposeFunction('svNote', (t) => vue.push(t));
      await page.evaluate(() => {
        const zone = document.getElementById('sv-message');
        new MutationObserver(() => window.svNote(zone.textContent)).observe(zone, { childList: true, characterData: true, subtree: true });
      });
      await Promise.all([page.waitForEvent('load', { timeout: 30000 }), clavier.press('Control+Enter')]);
    });

    await etape(page, 'enregistree-une-fois', async () => {
      const corps = premiere && JSON.parse(premiere.texte);
      verifier(premiere && premiere.statut === 200 && corps.success,
        `La première validation doit être enregistrée par le serveur : ${JSON.stringify(premiere)}.`);
      verifier(!vue.some((t) => t.includes('pas été enregistrée')),
        `La page ne doit jamais dire que l'écriture n'a pas été enregistrée ; elle a affiché ${JSON.stringify(vue)}.`);
      verifier(vue.some((t) => t.includes(EN_VERIFICATION)), `La page doit dire « ${EN_VERIFICATION} » en attendant ; elle a affiché ${JSON.stringify(vue)}.`);
      verifier(envois >= 4, `La page doit redemander l'issue tant qu'elle ne la connaît pas ; envois : ${envois}.`);
      // En ligne, la réponse attendue par le serveur est celle de la première demande, mot pour mot.
      if (enLigne)
        verifier(suivantes[0]?.statut === 200 && suivantes[0].texte === premiere.texte,
          `En ligne, la demande renvoyée doit recevoir la réponse de la première : ${JSON.stringify(suivantes)}.`);
      await attendreMessage(`L'écriture ${corps.nom} a bien été enregistrée`, 'Réponse perdue puis retrouvée');
      verifier(ecritures() === 1, `Une seule écriture doit être enregistrée, la base en a ${ecritures()}.`);
    });

    await etape(page, 'clic-suivant', async () => {
      // Counted once the click has its outcome, the page's own refusal or the server's answer,
      // both told in the message zone.
      const avant = await page.locator('#sv-message').textContent();
      await page.locator('#sv-valider').click();
      await page.waitForFunction((t) => document.getElementById('sv-message')?.textContent !== t, avant, { timeout: 30000 });
      verifier(ecritures() === 1, `Le clic suivant ne doit rien écrire, la base a ${ecritures()} écritures.`);
    });

    const facturation = `/societes/${societeId}/facturation`;
    await etape(page, 'parametres-emecef', async () => {
      await activerEmecef(facturation, IFU);
      await aller(`${facturation}/groupes-taxes`);
      const ligneB = () => page.locator('tr', { has: page.locator('td', { hasText: /^B$/ }) }).first();
      await ligneB().locator('input[name="compte_tva_id"]').fill('44310000');
      await cliquer(ligneB().getByRole('button', { name: 'Enregistrer' }), /\/groupes-taxes$/);
      await attendreMessage('Groupe fiscal B', 'Groupe B');
      await aller(`${facturation}/bibliotheque`);
      await page.fill('#sv-libelle', 'Pain de campagne');
      await page.fill('#sv-prix', '1 180');
      await choisir(page.locator('#sv-groupe'), 'B —');
      await choisir(page.locator('#sv-compte'), '70600000');
      await cliquer(page.locator('#sv-ajout-prestation').getByRole('button', { name: 'Ajouter' }), /\/bibliotheque$/);
      await attendreMessage('« Pain de campagne » ajouté au catalogue.', 'Bibliothèque');
    });

    const factures = () => Number(sql(`SELECT COUNT(*) FROM ${table('factures')}`));
    await etape(page, 'formulaire-renvoye', async () => {
      // La confirmation de la DGI tarde : la première demande a enregistré la vente et attend.
      const consigne = await demanderAuService('POST', '/_controle/delai', { operation: 'confirmation', secondes: 8 });
      verifier(consigne.statut === 200, `Le service e-MECeF local refuse le délai : ${consigne.texte}`);
      await aller(`${facturation}/etablir-emecef`);
      await page.selectOption('#sv-type-emcef', 'FV');
      await choisir(page.locator('#sv-client'), '41110000');
      await page.fill('#sv-date', '2025-06-15');
      await choisir(page.locator('#sv-paiement'), 'Esp');
      await choisir(page.locator('select[name="ligne_fiche_id"]').nth(0), 'Pain de campagne');
      await page.locator('input[name="ligne_quantite"]').nth(0).fill('12');
      // Le premier envoi part au serveur, mais sa réponse n'arrivera jamais au navigateur : le
      // même formulaire, avec la même clé, part à nouveau un instant plus tard.
      let premierEnvoi = null;
      const cles = [];
      await page.route('**/etablir-emecef', async (route) => {
        if (route.request().method() !== 'POST') { await route.continue(); return; }
        cles.push(new URLSearchParams(route.request().postData()).get('cle_idempotence'));
        if (!premierEnvoi) {
          premierEnvoi = route.fetch({ maxRedirects: 0 }).then((r) => r.status(), () => 0);
          await pause(800);
        }
        await route.continue();
      });
      const attente = page.locator('#sv-verification-envoi');
      await bouton('Enregistrer et normaliser').click();
      await attente.waitFor({ timeout: 20000 });
      const texteAttente = await attente.innerText();
      verifier(texteAttente.includes(EN_VERIFICATION), `La page d'attente doit dire « ${EN_VERIFICATION} » : ${texteAttente}`);
      await page.waitForURL(/\/facturation\/\d+$/, { timeout: 30000 });
      const statutPremier = await premierEnvoi;
      verifier(statutPremier === 302, `La première demande doit avoir été servie : ${statutPremier}.`);
      verifier(cles.length >= 2 && cles.every((c) => c && c === cles[0]),
        `Le formulaire doit repartir avec la clé de la première demande ; clés envoyées : ${JSON.stringify(cles)}.`);
      // La réponse de la première demande : sa facture, normalisée, et son message.
      const affiches = await messages();
      verifier(affiches.some((m) => m.startsWith('Déjà enregistré : Facture ') && m.includes('normalisée avec succès (Code DGI')),
        `Le formulaire renvoyé doit finir sur la réponse de la première demande ; messages affichés : ${JSON.stringify(affiches)}.`);
      await page.unroute('**/etablir-emecef');
      verifier(factures() === 1, `Une seule facture doit être enregistrée, la base en a ${factures()}.`);
    });
  };
}

const { service, dossier } = await demarrerService();
let code = 1;
try {
  code = (await lancer(parcoursDe(false))) || (await lancer(parcoursDe(true), { enLigne: true }));
} finally {
  service.kill('SIGTERM');
  fs.rmSync(dossier, { recursive: true, force: true });
}
process.exit(code);
