// Le tableau de production du cabinet, dans un vrai navigateur : deux sociétés, l'une à jour de
// sa TVA (son dernier mois verrouillé), l'autre sans rien de déposé depuis le début de son
// exercice ; de la connexion au tableau par le lien de la liste des sociétés, le filtre « En
// retard » qui ne garde que la seconde, puis son plus ancien mois de TVA en retard ouvert depuis
// sa cellule : l'aide aux déclarations de ce mois, dans cette société.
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
    // The VAT of the second one filed up to last month: that month is locked.
    const maintenant = new Date();
    const mois = new Date(Date.UTC(maintenant.getUTCFullYear(), maintenant.getUTCMonth() - 1, 1)).toISOString().slice(0, 10);
    sql(aJour, `INSERT INTO periodes_verrouillees (societe_id, mois, origine) VALUES (${aJour}, '${mois}', 'manuel');`);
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

  await etape(page, 'aide-du-mois-en-retard', async () => {
    const ligne = page.locator(`tr[data-societe="${enRetard}"]`);
    const cellule = ligne.locator('a.text-danger', { hasText: 'à déposer avant le' }).first();
    const texte = (await cellule.innerText()).trim();
    verifier(texte.startsWith('Janvier 2025'), `Le plus ancien mois dû doit être janvier 2025, lu « ${texte} ».`);
    await cliquer(cellule, new RegExp(`^/societes/${enRetard}/declarations$`));
    const adresse = new URL(page.url()).searchParams;
    verifier(adresse.get('annee') === '2025' && adresse.get('mois') === '1' && adresse.get('type') === 'tva_deductible',
      `L'aide doit s'ouvrir sur la TVA de janvier 2025 : ${page.url()}.`);
    verifier(await page.locator('h1', { hasText: 'Aide' }).count() >= 1 || (await page.title()).includes('Aide déclarations'),
      'La page atteinte doit être l\'aide aux déclarations.');
  });
}

process.exitCode = await lancer(parcours);
