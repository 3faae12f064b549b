// Une écriture enregistrée dont la réponse se perd, comme quand le processus qui l'a servie est
// tué entre son COMMIT et l'enregistrement de sa réponse : la clé de la demande reste sans
// réponse. La page renvoie la même écriture avec la même clé ; en ligne, le serveur répond 409
// tant que l'autre processus pourrait encore répondre, et la page attend en disant
// « Enregistrement en cours de vérification… » ; puis elle annonce « L'écriture n° N a bien été
// enregistrée » sans avoir écrit une seconde écriture, et le clic suivant n'écrit rien de plus.
// Sur le poste, puis en ligne.
//
//   node tests/e2e/reponse_perdue.mjs [--binaire build/sorvane] [--racine <dépôt>]
//
// Mêmes variables d'environnement que tests/e2e/parcours.mjs.
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { etape, lancer, outilsPage, verifier } from './outils.mjs';

const ADMIN = { cabinet: 'Cabinet Réponse Perdue', prenom: 'Kossi', nom: 'Mensah',
                email: 'kossi.mensah@reponse-perdue.test', password: 'Reponse-Perdue-2025' };
const SOCIETE = 'Boulangerie du Marché SARL';
const EN_VERIFICATION = 'Enregistrement en cours de vérification…';

function parcoursDe(enLigne) {
  return async (page, base, dossier, courrier, _poste, _serveur, baseEnLigne) => {
    const { aller, cliquer, attendreMessage, connexion, creerSociete, envoyerInscription, cabinetEtSociete } =
      outilsPage(page, base);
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
        societeId = await creerSociete(SOCIETE);
      } else {
        societeId = await cabinetEtSociete(ADMIN, SOCIETE);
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

    // La première validation va au serveur, qui l'enregistre ; sa réponse est effacée de la clé,
    // comme un processus tué avant de la ranger, et n'arrive jamais au navigateur.
    let premiere = null;
    const statuts = [];
    await page.route('**/api/saisie/valider', async (route) => {
      if (premiere) {
        const r = await route.fetch();
        statuts.push(r.status());
        await route.fulfill({ response: r });
        return;
      }
      const r = await route.fetch();
      const cle = route.request().headers()['idempotency-key'];
      premiere = { cle, statut: r.status(), corps: await r.json() };
      verifier(/^[0-9A-Za-z_:.-]{8,200}$/.test(cle ?? ''), `La page doit envoyer une clé de demande, elle envoie « ${cle} ».`);
      const maintenant = enLigne ? ", cree_le = (now() AT TIME ZONE 'UTC')" : '';
      sql(`UPDATE ${table('cles_idempotence')} SET statut = NULL, nature = NULL, corps = NULL, location = NULL${maintenant} WHERE cle = '${cle}'`);
      await route.abort('connectionreset');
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
      verifier(premiere && premiere.statut === 200 && premiere.corps.success,
        `La première validation doit être enregistrée par le serveur : ${JSON.stringify(premiere)}.`);
      const numero = premiere.corps.numero;
      verifier(!vue.some((t) => t.includes('pas été enregistrée')),
        `La page ne doit jamais dire que l'écriture n'a pas été enregistrée ; elle a affiché ${JSON.stringify(vue)}.`);
      if (enLigne) {
        verifier(statuts[0] === 409 && statuts.includes(200),
          `En ligne, la clé sans réponse doit d'abord valoir 409, puis la réponse rejouée ; statuts reçus : ${statuts}.`);
        verifier(vue.includes(EN_VERIFICATION), `La page doit dire « ${EN_VERIFICATION} » en attendant ; elle a affiché ${JSON.stringify(vue)}.`);
      }
      await attendreMessage(`L'écriture n° ${numero} a bien été enregistrée`, 'Réponse perdue puis rejouée');
      verifier(ecritures() === 1, `Une seule écriture doit être enregistrée, la base en a ${ecritures()}.`);
    });

    await etape(page, 'clic-suivant', async () => {
      await page.locator('#sv-valider').click();
      await page.waitForTimeout(1500);
      verifier(ecritures() === 1, `Le clic suivant ne doit rien écrire, la base a ${ecritures()} écritures.`);
    });
  };
}

process.exitCode = (await lancer(parcoursDe(false))) || (await lancer(parcoursDe(true), { enLigne: true }));
