// Le tableau de production du cabinet, dans un vrai navigateur : deux sociétés, l'une à jour de
// sa TVA (chaque mois marqué déposé), l'autre sans rien de déposé depuis le début de son
// exercice ; de la connexion au tableau par le lien de la liste des sociétés, le filtre « En
// retard » qui ne garde que la seconde, puis son plus ancien mois de TVA en retard ouvert depuis
// sa cellule et marqué déposé : ce mois seul sort du retard.
//
//   node tests/e2e/tableau_production.mjs [--binaire build/sorvane] [--racine <dépôt>]
import { execFileSync } from 'node:child_process';
import path from 'node:path';

import { etape, lancer, outilsPage, verifier } from './outils.mjs';

const ADMIN = { cabinet: 'Cabinet Production', prenom: 'Afi', nom: 'Mensah',
                email: 'afi.mensah@production.test', password: 'Production-Tableau-2026' };

async function parcours(page, base, dossier) {
  const { aller, cliquer, lien, bouton, connexion, cabinetEtSociete, creerSociete, attendreMessage } = outilsPage(page, base);
  let enRetard;
  let aJour;
  const sql = (id, requete) => execFileSync('sqlite3', [path.join(dossier, 'societes', `societe_${id}.db`), requete]).toString().trim();

  await etape(page, 'deux-societes', async () => {
    enRetard = await cabinetEtSociete(ADMIN, 'Atelier du Nord SARL');
    await aller('/dashboard?liste=1');
    aJour = await creerSociete('Boutique du Sud SARL');
    // The cabinet follows the VAT only; the second one's VAT marked filed for each month of its
    // year up to last month.
    const central = (requete) => execFileSync('sqlite3', [path.join(dossier, 'compta_cabinet.db'), requete]).toString().trim();
    const cabinet = central(`SELECT cabinet_id FROM societes_registry WHERE id = ${aJour};`);
    for (const o of ['aib', 'is', 'etats'])
      central(`INSERT INTO reglages_obligations (cabinet_id, obligation, suivie) VALUES (${cabinet}, '${o}', 0);`);
    const maintenant = new Date();
    const dernier = new Date(Date.UTC(maintenant.getUTCFullYear(), maintenant.getUTCMonth() - 1, 1));
    const debut = sql(aJour, 'SELECT date_debut FROM exercices WHERE est_actif = 1;').slice(0, 10);
    for (let m = new Date(`${debut.slice(0, 7)}-01T00:00:00Z`); m <= dernier; m.setUTCMonth(m.getUTCMonth() + 1)) {
      const mois = m.toISOString().slice(0, 10);
      central(`INSERT INTO depots_production (cabinet_id, societe_id, obligation, periode, mode, depose_le) ` +
              `VALUES (${cabinet}, ${aJour}, 'tva', '${mois}', 'marque', '${mois}');`);
    }
  });

  await etape(page, 'connexion-puis-tableau', async () => {
    await aller('/logout');
    await connexion(ADMIN);
    await cliquer(lien('Tableau de production'), /\/production$/);
    // The lock was written beside the program: the administrator has the sociétés read again.
    await cliquer(bouton('Relire les sociétés'), /\/production$/);
    await attendreMessage('2 société(s) relue(s)', 'Relecture');
    verifier(await page.locator(`tr[data-societe="${aJour}"]`).count() === 1, 'La société à jour doit figurer au tableau.');
    verifier((await page.locator('#calendrier-defaut').innerText()).includes('au plus tard le 10 du mois suivant'),
      'Le calendrier par défaut doit être dit sur la page.');
  });

  await etape(page, 'filtre-en-retard', async () => {
    await cliquer(lien('En retard'), /\/production$/);
    verifier(new URL(page.url()).searchParams.get('filtre') === 'retard', 'Le filtre « En retard » doit être choisi.');
    verifier(await page.locator(`tr[data-societe="${aJour}"]`).count() === 0, 'La société à jour ne doit plus paraître.');
    verifier(await page.locator(`tr[data-societe="${enRetard}"][data-en-retard="1"]`).count() === 1,
      'La société en retard doit paraître, marquée en retard.');
  });

  await etape(page, 'mois-en-retard-depose', async () => {
    const ligne = page.locator(`tr[data-societe="${enRetard}"]`);
    const cellule = ligne.locator('a.text-danger', { hasText: 'mois en retard' }).first();
    const avant = parseInt((await cellule.innerText()).trim(), 10);
    verifier(avant > 0, `Des mois de TVA doivent être en retard, lu « ${await cellule.innerText()} ».`);
    await cliquer(cellule, new RegExp(`^/production/societes/${enRetard}/depot$`));
    const adresse = new URL(page.url()).searchParams;
    verifier(adresse.get('obligation') === 'tva' && /^\d{4}-\d{2}-01$/.test(adresse.get('periode') || ''),
      `La page atteinte doit être le dépôt du plus ancien mois de TVA : ${page.url()}.`);
    await cliquer(bouton('Marquer déposée'), new RegExp(`^/production/societes/${enRetard}/depot$`));
    await attendreMessage('Période marquée déposée', 'Dépôt');
    await aller('/production');
    const apres = (await page.locator(`tr[data-societe="${enRetard}"] a.text-danger`, { hasText: 'mois en retard' }).first().innerText()).trim();
    verifier(parseInt(apres, 10) === avant - 1, `Un seul mois doit sortir du retard : ${avant} puis « ${apres} ».`);
  });
}

process.exitCode = await lancer(parcours);
