// Un disque plein, dans un vrai navigateur : le dossier de données du serveur est sur un petit
// disque (tmpfs) monté par le test. Le cabinet et sa société créés, le disque est rempli jusqu'au
// dernier octet ; une nouvelle connexion puis « Ouvrir » ouvre la société en consultation seulement
// (bandeau « Disque plein : consultation seulement »), chaque page de la société que ses menus
// ouvrent s'affiche sans 507 (la liasse fiscale, les paramètres de facturation, la bibliothèque
// des produits et les groupes de taxes, jamais ouverts, compris), la liste des écritures, la
// balance et son PDF s'affichent, l'ajout d'un compte est refusé avec le message du disque plein sans rien
// écrire. La place rendue, la page suivante repasse en écriture et l'ajout réussit.
//
//   node tests/e2e/disque_plein.mjs [--binaire build/sorvane] [--racine <dépôt>]
//
// Le montage demande les droits d'administrateur : refusé, le test est sauté (code 77), sauf en CI où il échoue.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { etape, lancer, libelleExact, outilsPage, verifier } from './outils.mjs';

const ADMIN = { cabinet: 'Cabinet Plein Sud', prenom: 'Afi', nom: 'Houngbo',
                email: 'afi.houngbo@plein-sud.test', password: 'Plein-Sud-2025' };
const SOCIETE = 'Quincaillerie Atlantique SARL';
const BANDE = 'Disque plein : consultation seulement';
const MESSAGE_PLEIN = 'Le disque de cet ordinateur est plein : libérez de la place puis réessayez. Rien n\'a été enregistré.';

// Les fichiers SQLite du dossier, pour vider leurs journaux avant de remplir le disque : une
// écriture devra alors trouver de la place neuve.
function basesDe(dossier) {
  const r = [];
  for (const e of fs.readdirSync(dossier, { withFileTypes: true, recursive: true }))
    if (e.isFile() && e.name.endsWith('.db')) r.push(path.join(e.parentPath ?? e.path, e.name));
  return r;
}

function remplir(disque) {
  const f = fs.openSync(path.join(disque, 'remplissage'), 'w');
  try {
    for (const taille of [1 << 20, 4096, 512, 1]) {
      const bloc = Buffer.alloc(taille, 120);
      try { for (;;) fs.writeSync(f, bloc); } catch (e) { if (e.code !== 'ENOSPC') throw e; }
    }
  } finally { fs.closeSync(f); }
}

function comptes(dossier, societeId, numero) {
  const fichier = path.join(dossier, 'societes', `societe_${societeId}.db`);
  return Number(execFileSync('sqlite3', ['-readonly', fichier, `SELECT COUNT(*) FROM comptes WHERE numero = '${numero}'`],
    { encoding: 'utf8' }).trim());
}

function parcours(disque) {
  return async (page, base, dossier) => {
    let outils = outilsPage(page, base);
    let societeId = null;

    await etape(page, 'cabinet-et-societe', async () => {
      societeId = await outils.cabinetEtSociete(ADMIN, SOCIETE);
      await outils.cliquer(outils.bouton('Quitter la société'), /\/dashboard$/);
      await page.locator('nav .dropdown-toggle').click();
      await outils.cliquer(page.getByRole('link', { name: libelleExact('Se déconnecter') }), /\/(login_local)?$/);
    });

    await etape(page, 'disque-rempli', async () => {
      // Une vente de 1 500 (montants en centimes), pour que la balance lue sur le disque plein ait des comptes.
      const fichier = path.join(dossier, 'societes', `societe_${societeId}.db`);
      execFileSync('sqlite3', [fichier, `
        INSERT INTO comptes (societe_id, numero, libelle) VALUES (${societeId}, '52199000', 'Banque e2e');
        INSERT INTO comptes (societe_id, numero, libelle) VALUES (${societeId}, '70199000', 'Ventes e2e');
        INSERT INTO journaux (societe_id, code, libelle) VALUES (${societeId}, 'E2E', 'Ventes e2e');
        INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, montant, numero_piece)
          VALUES (${societeId}, (SELECT id FROM exercices WHERE code = '2025'),
                  (SELECT id FROM journaux WHERE code = 'E2E'), '2025-03-10', 'Vente e2e', 150000, 'V-1');
        INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, debit, credit)
          SELECT ${societeId}, e.id, 1, (SELECT id FROM comptes WHERE numero = '52199000'), e.libelle, e.montant, 0
            FROM ecritures e WHERE e.libelle = 'Vente e2e';
        INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, debit, credit)
          SELECT ${societeId}, e.id, 2, (SELECT id FROM comptes WHERE numero = '70199000'), e.libelle, 0, e.montant
            FROM ecritures e WHERE e.libelle = 'Vente e2e';`]);
      for (const f of basesDe(dossier)) execFileSync('sqlite3', [f, 'PRAGMA wal_checkpoint(TRUNCATE);']);
      remplir(disque);
      verifier(fs.statfsSync(disque).bavail === 0, 'Le disque du dossier de données doit être plein.');
    });

    await etape(page, 'ouvrir-en-consultation', async () => {
      // The login page's caret is in its first empty field, the address.
      await outils.aller('/login_local');
      const vide = await page.locator('#email').inputValue();
      const curseur = await page.evaluate(() => document.activeElement && document.activeElement.id);
      verifier(vide !== '' || curseur === 'email', `Le curseur doit être dans « Adresse e-mail » vide, il est dans « ${curseur} ».`);
      await outils.connexion(ADMIN);
      await outils.cliquer(page.locator('table.sv-table-societes tr', { hasText: SOCIETE }).getByRole('link', { name: 'Ouvrir' }),
        new RegExp(`/societes/${societeId}$`));
      const bande = (await page.locator('#sv-consultation-disque-plein').innerText()).trim();
      verifier(bande === BANDE, `Bandeau attendu « ${BANDE} », lu « ${bande} ».`);
      verifier((await page.locator('main').innerText()).includes(SOCIETE), 'La fiche de la société doit s\'afficher.');
      // The page opens at its top, its title and the disk's band in view, not on a form of its end.
      const defile = await page.evaluate(() => window.scrollY);
      verifier(defile === 0, `La fiche de la société doit s'ouvrir en haut, elle s'ouvre défilée de ${defile} px.`);
    });

    // Every page of the société reached by its menus and its page's links, read on the full disk:
    // none of them writes, so none answers « Disque plein », those never opened before included.
    await etape(page, 'toutes-les-pages-de-lecture', async () => {
      const racine = `/societes/${societeId}`;
      const hors = /\/(export|exporter|telecharger|imprimer|quitter|sortir|logo)(\/|$)|\/(pdf|excel|xlsx|csv)$/;
      const liens = await page.locator(`a[href^="${racine}"]`).evaluateAll((as) => as.map((a) => a.getAttribute('href')));
      const pages = [...new Set(liens.map((h) => h.split('#')[0]).filter((h) => !hors.test(h.split('?')[0])))];
      for (const attendue of ['/etats/liasse-fiscale', '/facturation/parametres', '/facturation/bibliotheque',
                              '/facturation/groupes-taxes'])
        verifier(pages.some((h) => h.split('?')[0] === racine + attendue), `Le menu doit mener à ${racine}${attendue}.`);
      const refusees = [];
      for (const chemin of pages) {
        const reponse = await page.goto(base + chemin, { waitUntil: 'load' });
        const statut = reponse.status();
        if (statut >= 500) refusees.push(`${statut} ${chemin}`);
        else if (await page.locator('#sv-consultation-disque-plein').count() !== 1)
          refusees.push(`sans le bandeau ${chemin}`);
      }
      console.log(`Pages de lecture ouvertes sur le disque plein : ${pages.length}, refusées : ${refusees.length}.`);
      verifier(refusees.length === 0, `Pages refusées sur le disque plein : ${refusees.join(' ; ')}.`);
      outils = outilsPage(page, base);
    });

    await etape(page, 'lectures-et-export', async () => {
      await outils.aller(`/societes/${societeId}/ecritures`);
      verifier(await page.locator('#sv-consultation-disque-plein').count() === 1,
        'Le bandeau doit rester sur la liste des écritures.');
      await outils.aller(`/societes/${societeId}/etats/editions/balance`);
      await outils.cliquer(outils.bouton('Générer'), new RegExp(`/societes/${societeId}/etats/editions/balance$`));
      const balance = await page.locator('table.sv-balance').innerText();
      verifier(balance.includes('52199000') && balance.includes('1\u00a0500'),
        `La balance lue sur le disque plein doit montrer la banque à 1 500 ; elle montre : ${balance.slice(0, 300)}.`);
      const [telechargement] = await Promise.all([
        page.waitForEvent('download'),
        page.locator('main a[data-export="pdf"]').click(),
      ]);
      const chemin = await telechargement.path();
      verifier(fs.readFileSync(chemin).subarray(0, 5).toString() === '%PDF-', 'L\'export de la balance doit être un PDF.');
    });

    const ajouterCompte = async () => {
      await outils.aller(`/societes/${societeId}/plan-comptable`);
      await page.locator('details.sv-ajout-compte > summary').click();
      const formulaire = page.locator('details.sv-ajout-compte form');
      await formulaire.locator('input[name="numero"]').fill('40119002');
      await formulaire.locator('input[name="libelle"]').fill('Forge de Ouidah');
      const [reponse] = await Promise.all([
        page.waitForResponse((r) => r.request().isNavigationRequest() && r.request().method() === 'POST'),
        formulaire.getByRole('button', { name: libelleExact('Ajouter') }).click(),
      ]);
      await page.waitForLoadState('load');
      return reponse.status();
    };

    await etape(page, 'ecriture-refusee', async () => {
      const statut = await ajouterCompte();
      verifier(statut === 507, `L'ajout d'un compte sur le disque plein doit répondre 507, reçu ${statut}.`);
      const texte = await page.locator('body').innerText();
      verifier(texte.includes(MESSAGE_PLEIN), `Message du disque plein attendu ; la page dit : ${texte.slice(0, 400)}.`);
      verifier(comptes(dossier, societeId, '40119002') === 0, 'Le compte refusé ne doit pas être écrit.');
      // The refused page is the one expected: the checks of the path start again from here.
      outils = outilsPage(page, base);
    });

    await etape(page, 'place-rendue', async () => {
      fs.rmSync(path.join(disque, 'remplissage'));
      await outils.aller(`/societes/${societeId}`);
      verifier(await page.locator('#sv-consultation-disque-plein').count() === 0,
        'La place rendue, le bandeau du disque plein doit disparaître.');
      const statut = await ajouterCompte();
      verifier(statut === 302 || statut === 200, `L'ajout du compte doit réussir, reçu ${statut}.`);
      await outils.attendreMessage('Compte ajouté', 'Ajout du compte, la place rendue');
      verifier(comptes(dossier, societeId, '40119002') === 1, 'Le compte doit être écrit une fois.');
    });
  };
}

const disque = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvane-e2e-disque-'));
try {
  execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=64m,mode=0700', 'tmpfs', disque], { stdio: 'pipe' });
} catch (e) {
  // In CI the refusal is a failure: the full-disk path must run there.
  const enCI = Boolean(process.env.CI);
  console.log(`Montage d'un tmpfs refusé sur cette machine (${String(e.stderr ?? e.message).trim()}) : ` +
              (enCI ? 'échec (CI).' : 'test sauté.'));
  fs.rmSync(disque, { recursive: true, force: true });
  process.exit(enCI ? 1 : 77);
}
try {
  process.exitCode = await lancer(parcours(disque), { racineDonnees: disque });
} finally {
  execFileSync('umount', ['-l', disque]);
  fs.rmSync(disque, { recursive: true, force: true });
}
