// Le tableau de production d'un cabinet de douze sociétés, dans un vrai navigateur, sur un écran
// de 1 366×768 puis sur un de 1 024×600 : le cabinet ne suit que la TVA, neuf sociétés sont en
// retard (deux d'un seul mois), trois à jour (leur exercice commence ce mois-ci), un collaborateur
// en a quatre. À chaque taille : la connexion, le premier écran du tableau qui montre dix
// sociétés, « En retard » du collaborateur, le mois en retard d'une des deux ouvert depuis sa
// cellule et marqué déposé sur sa page, le tableau vert pour elle ; et rien ne défile en largeur.
//
//   node tests/e2e/tableau_production.mjs [--binaire build/sorvane] [--racine <dépôt>]
import { execFileSync } from 'node:child_process';
import path from 'node:path';

import { etape, lancer, outilsPage, verifier } from './outils.mjs';

const ADMIN = { cabinet: 'Cabinet Production', prenom: 'Afi', nom: 'Mensah',
                email: 'afi.mensah@production.test', password: 'Production-Tableau-2026' };
const COLLEGUE = { prenom: 'Kossi', nom: 'Agbo', email: 'kossi.agbo@production.test', password: 'Collegue-Tableau-2026' };
const A_REGLER = ['Atelier du Nord SARL', 'Boulangerie Kpèdékpo & Fils Réunis SARL'];
const EN_RETARD = ['Cajou du Zou SARL', 'Distribution Ouémé SARL', 'Éditions du Golfe SARL', 'Ferronnerie Akpakpa SARL',
                   'Garage de Cadjèhoun SARL', 'Hôtel des Cocotiers SARL', 'Imprimerie du Mono SARL'];
const A_JOUR = ['Jardins de Porto-Novo SARL', 'Kiosque de Ganhi SARL', 'Librairie Notre-Dame SARL'];
const ECRANS = [{ largeur: 1366, hauteur: 768 }, { largeur: 1024, hauteur: 600 }];

const iso = (d) => d.toISOString().slice(0, 10);
// The first day of the month `n` months after the one of `d` (before it when negative).
const premier = (d, n = 0) => new Date(Date.UTC(d.getFullYear(), d.getMonth() + n, 1));

async function parcours(page, base, dossier) {
  const { aller, cliquer, lien, bouton, connexion, cabinetEtSociete, creerSociete, attendreMessage, codeRecuperation } =
    outilsPage(page, base);
  const ids = {};
  let collegue;
  const sql = (fichier, requete) => execFileSync('sqlite3', [path.join(dossier, fichier), requete]).toString().trim();
  const livres = (id, requete) => sql(path.join('societes', `societe_${id}.db`), requete);
  const central = (requete) => sql('compta_cabinet.db', requete);
  // The last month whose VAT is late today (the 10th of the following month passed), and this month.
  const maintenant = new Date();
  const moisEnRetard = premier(maintenant, maintenant.getDate() > 10 ? -1 : -2);
  const ceMois = premier(maintenant);

  // Its fiscal year from `debut`, twelve months.
  const exerciceDepuis = (id, debut) => livres(id, `UPDATE exercices SET date_debut = '${iso(debut)}',
      date_fin = '${iso(new Date(premier(debut, 12) - 86400e3))}' WHERE societe_id = ${id} AND est_actif = 1;`);
  await etape(page, 'douze-societes', async () => {
    ids[A_REGLER[0]] = await cabinetEtSociete(ADMIN, A_REGLER[0]);
    for (const nom of [...A_REGLER.slice(1), ...EN_RETARD, ...A_JOUR]) {
      await aller('/dashboard?liste=1');
      ids[nom] = await creerSociete(nom);
    }
    for (const nom of A_REGLER) exerciceDepuis(ids[nom], moisEnRetard);
    for (const nom of A_JOUR) exerciceDepuis(ids[nom], ceMois);
    // The cabinet follows the VAT alone: the other returns are the subject of their own tests.
    for (const obligation of ['aib', 'its', 'cnss', 'is', 'etats'])
      central(`INSERT INTO reglages_obligations (cabinet_id, obligation, suivie)
               SELECT id, '${obligation}', 0 FROM cabinets;`);
  }, { pleinePage: false });

  await etape(page, 'un-collaborateur', async () => {
    await aller('/admin/utilisateurs');
    const formulaire = page.locator('#form-ajout-utilisateur');
    for (const champ of ['prenom', 'nom', 'email', 'password'])
      await formulaire.locator(`input[name="${champ}"]`).fill(COLLEGUE[champ]);
    await cliquer(formulaire.getByRole('button', { name: 'Ajouter', exact: true }), /\/ajouter-utilisateur$/);
    await codeRecuperation('Ajout du collaborateur');
    collegue = central(`SELECT id FROM utilisateurs WHERE email = '${COLLEGUE.email}';`);
    // His sociétés: the two to settle, one late, one up to date.
    for (const nom of [...A_REGLER, EN_RETARD[0], A_JOUR[0]])
      central(`INSERT INTO societe_utilisateurs (societe_id, utilisateur_id, cabinet_id)
               SELECT ${ids[nom]}, ${collegue}, cabinet_id FROM societes_registry WHERE id = ${ids[nom]};`);
  });

  for (const [i, ecran] of ECRANS.entries()) {
    const taille = `${ecran.largeur}x${ecran.hauteur}`;
    const aRegler = ids[A_REGLER[i]];
    const ligne = (id) => page.locator(`tr[data-societe="${id}"]`);
    // No page of the board scrolls sideways, and its table holds in the page's width.
    const sansDefilement = async (quoi) => {
      const m = await page.evaluate(() => {
        const t = document.getElementById('tableau-production');
        return { page: document.documentElement.scrollWidth, fenetre: document.documentElement.clientWidth,
                 table: t ? t.getBoundingClientRect().right : 0 };
      });
      verifier(m.page <= m.fenetre && m.table <= m.fenetre,
        `À ${taille}, ${quoi} défile en largeur : page ${m.page} px, table jusqu'à ${m.table} px, fenêtre ${m.fenetre} px.`);
    };

    await etape(page, `connexion-${taille}`, async () => {
      await page.setViewportSize({ width: ecran.largeur, height: ecran.hauteur });
      await aller('/logout');
      await connexion(ADMIN);
      await cliquer(lien('Tableau de production'), /\/production$/);
      if (i === 0) {
        // The books were written beside the program: the administrator has them read again.
        await cliquer(bouton('Relire les sociétés'), /\/production$/);
        await attendreMessage('12 société(s) relue(s)', 'Relecture');
      }
    }, { pleinePage: false });

    await etape(page, `premier-ecran-${taille}`, async () => {
      await cliquer(page.locator('#filtres a', { hasText: 'Toutes' }), /\/production$/);
      const vues = await page.evaluate(() => Array.from(document.querySelectorAll('#tableau-production tbody tr'))
        .filter((r) => r.getBoundingClientRect().bottom <= window.innerHeight).length);
      console.log(`${taille} : ${vues} sociétés entières au premier écran.`);
      verifier(vues >= 10, `À ${taille}, le premier écran doit montrer dix sociétés entières : ${vues}.`);
      const compteurs = (await page.locator('#compteurs').innerText()).trim();
      verifier(compteurs.startsWith(`${EN_RETARD.length + A_REGLER.length - i} en retard sur 12`),
        `Les comptes du tableau : « ${compteurs} ».`);
      verifier(await page.locator('tr.table-danger[data-en-retard="1"]').count() === EN_RETARD.length + A_REGLER.length - i,
        'Les sociétés en retard doivent porter la classe de la teinte.');
      // The class is one the shipped stylesheet paints.
      const fond = (id) => ligne(id).locator('td').first().evaluate((td) => getComputedStyle(td).backgroundColor);
      const [rouge, blanc] = [await fond(ids[EN_RETARD[0]]), await fond(ids[A_JOUR[0]])];
      verifier(rouge !== blanc, `Une ligne en retard doit être teintée : ${rouge} comme une à jour.`);
      const motif = (await ligne(ids[EN_RETARD[0]]).locator('.sv-motifs').innerText()).trim();
      verifier(/^TVA de janvier 2025 non déposée/.test(motif), `Le pourquoi d'une société en retard : « ${motif} ».`);
      await sansDefilement('le tableau');
    }, { pleinePage: false });

    await etape(page, `en-retard-du-collaborateur-${taille}`, async () => {
      await Promise.all([page.waitForEvent('framenavigated', { predicate: (f) => f === page.mainFrame() }),
        page.selectOption('#collaborateur', collegue)]);
      await page.waitForLoadState('load');
      await cliquer(page.locator('#filtres a', { hasText: 'En retard' }), /\/production$/);
      const adresse = new URL(page.url()).searchParams;
      verifier(adresse.get('filtre') === 'retard' && adresse.get('collaborateur') === collegue,
        `« En retard » du collaborateur doit être choisi : ${page.url()}.`);
      const lignes = await page.locator('#tableau-production tbody tr').evaluateAll((rs) => rs.map((r) => r.dataset.societe));
      const attendues = [...A_REGLER.slice(i), EN_RETARD[0]].map((n) => ids[n]);
      verifier(lignes.length === attendues.length && attendues.every((id) => lignes.includes(id)),
        `Ses sociétés en retard : ${JSON.stringify(lignes)}, attendues ${JSON.stringify(attendues)}.`);
      const compteurs = (await page.locator('#compteurs').innerText()).trim();
      verifier(compteurs === `${attendues.length} en retard sur 4 — ${COLLEGUE.prenom} ${COLLEGUE.nom}`,
        `Les comptes du collaborateur : « ${compteurs} ».`);
      await sansDefilement('« En retard » du collaborateur');
    }, { pleinePage: false });

    await etape(page, `mois-regle-depuis-sa-cellule-${taille}`, async () => {
      const cellule = ligne(aRegler).locator('a.text-danger', { hasText: 'mois en retard' });
      verifier((await cellule.innerText()).trim() === '1 mois en retard',
        `Un seul mois de TVA doit être en retard : « ${await cellule.innerText()} ».`);
      await cliquer(cellule, new RegExp(`^/production/societes/${aRegler}/depot$`));
      const adresse = new URL(page.url()).searchParams;
      verifier(adresse.get('obligation') === 'tva' && adresse.get('periode') === iso(moisEnRetard),
        `La page du mois en retard doit s'ouvrir : ${page.url()}.`);
      await page.fill('#reference-depot', `DGI-${taille}`);
      await cliquer(bouton('Marquer déposée'), new RegExp(`^/production/societes/${aRegler}/depot$`));
      await attendreMessage('Période marquée déposée.', 'Dépôt du mois');
    }, { pleinePage: false });

    await etape(page, `tableau-vert-${taille}`, async () => {
      await aller(`/production?collaborateur=${collegue}`);
      verifier(await ligne(aRegler).count() === 1, 'La société réglée doit rester au tableau du collaborateur.');
      verifier(await ligne(aRegler).getAttribute('data-en-retard') === null
        && !(await ligne(aRegler).getAttribute('class') ?? '').includes('table-danger'),
        'La société dont le mois est déposé ne doit plus être en retard.');
      verifier((await ligne(aRegler).innerText()).includes('Déposée'), 'Sa TVA doit se dire déposée.');
      await sansDefilement('le tableau du collaborateur');
      await cliquer(page.locator('#filtres a', { hasText: 'En retard' }), /\/production$/);
      verifier(await ligne(aRegler).count() === 0, '« En retard » ne doit plus la montrer.');
    }, { pleinePage: false });
  }
}

process.exitCode = await lancer(parcours);
