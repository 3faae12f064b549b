// La première ouverture d'un livre enregistré par une version précédente : le fichier d'une société
// (quelque 130 000 lignes, dont des lignes de tiers lettrées) ramené à la version 13, le serveur
// relancé, la société ouverte depuis le tableau de bord montre la page « Mise à jour de la société ».
// Pendant que la mise à jour tourne, la page est interrogée comme elle s'interroge elle-même : chaque
// étape qui parcourt les lignes y montre son compte (jamais « 0 sur 0 »), les étapes terminées s'y
// listent chacune avec toutes ses lignes faites, puis la société s'ouvre avec ses écritures.
//
//   node tests/e2e/migration_progression.mjs [--binaire build/sorvane] [--racine <dépôt>]
//
// Mêmes variables d'environnement que tests/e2e/parcours.mjs ; demande le programme sqlite3.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { arreterServeur, demarrerServeur, etape, lancer, outilsPage, RACINE, verifier } from './outils.mjs';

const ADMIN = { cabinet: 'Cabinet Archives Mono', prenom: 'Comlan', nom: 'Houngbo',
                email: 'comlan.houngbo@archives-mono.test', password: 'Archives-Mono-2025' };
const SOCIETE = 'Archives Mono SARL';
const ECRITURES = 45000;  // trois lignes chacune : au-delà du seuil d'une mise à jour en fond (100 000 lignes)
// Les étapes qui parcourent les lignes d'une version 13, et ce qu'elles comptent au moins.
// Chacun des trois index des lignes refaits est une étape à lui, avec son compte.
const ETAPES_COMPTEES = ["Date des lignes d'écritures", 'Groupes de lettrage',
  ...[1, 2, 3].map((k) => `Création des index (ecriture_lignes, ${k} sur 3)`)];

const sqlite3 = (fichier, sql) => execFileSync('sqlite3', ['-bail', fichier], { input: sql, encoding: 'utf8' }).trim();

// Le livre : ECRITURES écritures de trois lignes (un client, une vente, la TVA), les lignes du client
// lettrées par trois écritures de suite ; puis ce que les versions 14 à 25 ont ajouté retiré.
function ancienLivre(fichier) {
  const un = (sql) => sqlite3(fichier, sql);
  const exercice = un('SELECT id FROM exercices ORDER BY date_debut LIMIT 1');
  const journal = un("SELECT id FROM journaux ORDER BY code = 'VE' DESC, id LIMIT 1");
  const compte = (prefixe) => un(`SELECT id FROM comptes WHERE numero LIKE '${prefixe}%' ORDER BY numero LIMIT 1`);
  const societe = un('SELECT id FROM societes ORDER BY id LIMIT 1');
  const [client, vente, tva] = [compte('411'), compte('70'), compte('44')];
  verifier(societe && exercice && journal && client && vente && tva,
    `Plan de la société incomplet : ${[societe, exercice, journal, client, vente, tva]}.`);
  un(`BEGIN;
DROP TRIGGER IF EXISTS trg_groupes_lettrage_ins; DROP TRIGGER IF EXISTS trg_groupes_lettrage_sup;
DROP TRIGGER IF EXISTS trg_groupes_lettrage_maj; DROP TABLE IF EXISTS groupes_lettrage;
DROP INDEX IF EXISTS ix_ecriture_lignes_groupes; DROP INDEX IF EXISTS ix_ecriture_lignes_ouvertes;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${ECRITURES})
INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, numero_piece, libelle, montant, created_at)
SELECT ${societe}, ${exercice}, ${journal}, date('2025-01-01', '+' || (i % 365) || ' days'), 'FA-' || i, 'Vente ' || i, 0,
       '2025-01-01 08:00:00' FROM n;
INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, debit, credit, lettrage)
SELECT ${societe}, id, k.ordre, k.compte, libelle, k.debit, k.credit, CASE WHEN k.ordre = 0 THEN printf('L%X', id / 3) END
  FROM ecritures, (SELECT 0 AS ordre, ${client} AS compte, 118000 AS debit, 0 AS credit
                   UNION ALL SELECT 1, ${vente}, 0, 100000 UNION ALL SELECT 2, ${tva}, 0, 18000) k
 WHERE numero_piece LIKE 'FA-%';
DROP TRIGGER IF EXISTS trg_date_ligne_ins; DROP TRIGGER IF EXISTS trg_date_ligne_maj;
DROP TRIGGER IF EXISTS trg_date_lignes_ecriture; DROP INDEX IF EXISTS ix_ecriture_lignes_compte;
ALTER TABLE ecriture_lignes DROP COLUMN date_ecriture;
CREATE INDEX ix_ecriture_lignes_compte ON ecriture_lignes (societe_id, compte_id);
DROP TRIGGER IF EXISTS trg_ecriture_validee_maj; DROP TRIGGER IF EXISTS trg_ecriture_validee_sup;
DROP TRIGGER IF EXISTS trg_ligne_validee_maj; DROP TRIGGER IF EXISTS trg_ligne_validee_sup;
DROP INDEX IF EXISTS uq_ecritures_validation; DROP INDEX IF EXISTS ix_ecritures_brouillards;
ALTER TABLE ecritures DROP COLUMN numero_validation; ALTER TABLE ecritures DROP COLUMN date_validation;
ALTER TABLE ecritures DROP COLUMN empreinte; ALTER TABLE exercices DROP COLUMN valide_jusqu_au;
PRAGMA user_version = 13;
COMMIT;
PRAGMA wal_checkpoint(TRUNCATE);`);
  return Number(un('SELECT COUNT(*) FROM ecriture_lignes'));
}

// Un autre programme qui tient le fichier en écriture (un collègue, une sauvegarde) : la mise à jour,
// lancée dès la lecture du tableau de bord, l'attend ; `lacher()` le rend.
async function tenirEnEcriture(fichier) {
  const p = spawn('sqlite3', [fichier], { stdio: ['pipe', 'pipe', 'inherit'] });
  const fini = new Promise((r) => p.once('exit', r));
  await new Promise((pret, echec) => {
    p.stdout.on('data', (d) => { if (String(d).includes('tenu')) pret(); });
    p.once('exit', () => echec(new Error('sqlite3 n\'a pas pu tenir le fichier')));
    p.stdin.write("BEGIN IMMEDIATE;\nINSERT INTO societes (id) SELECT NULL WHERE 0;\n.print tenu\n");
  });
  return { lacher: async () => { p.stdin.end('COMMIT;\n'); await fini; } };
}

async function parcours(page, base, dossier, _courrier, _poste, serveur) {
  const { aller, bouton, cliquer, connexion, lien, cabinetEtSociete, urlCourante } = outilsPage(page, base);
  let id;
  await etape(page, 'cabinet-et-societe', async () => {
    id = await cabinetEtSociete(ADMIN, SOCIETE);
    await cliquer(bouton('Quitter la société'), /\/dashboard$/);
  });

  const fichier = path.join(dossier, 'societes', `societe_${id}.db`);
  let lignes = 0;
  let relance = null;
  let tenu = null;
  try {
    await etape(page, 'livre-ancien', async () => {
      await arreterServeur(serveur);
      lignes = ancienLivre(fichier);
      verifier(lignes >= 3 * ECRITURES, `${3 * ECRITURES} lignes attendues dans le livre, ${lignes} lues.`);
      relance = await demarrerServeur(dossier, Number(new URL(base).port), null, RACINE);
      tenu = await tenirEnEcriture(fichier);
      await aller('/dashboard');
      if (urlCourante() !== '/dashboard') await connexion(ADMIN);
    });

    // Chaque état que la page lit, et d'autres lus aussi vite que possible pendant la mise à jour.
    // Les réponses lues par la page arrivent dans `etats` quand leur corps est lu, pas forcément
    // dans l'ordre ; `suivis` garde celles que le test demande lui-même, une à la fois, dans l'ordre.
    const etats = [];
    const suivis = [];
    page.on('response', async (r) => {
      if (!new URL(r.url()).pathname.endsWith(`/societes/${id}/migration`)) return;
      try { etats.push(await r.json()); } catch { /* page quittée */ }
    });
    await etape(page, 'mise-a-jour-montree', async () => {
      await cliquer(lien('Ouvrir'), new RegExp(`/societes/${id}`));
      verifier(await page.getByRole('heading', { name: 'Mise à jour de la société' }).isVisible(),
        `La page de la mise à jour doit s'afficher à l'ouverture, page lue : ${page.url()}.`);
      await tenu.lacher();
      tenu = null;
      const textes = new Set();
      for (let fin = false; !fin;) {
        const e = await page.evaluate(async (url) => {
          try { return await (await fetch(url, { headers: { Accept: 'application/json' } })).json(); } catch { return null; }
        }, `${base}/societes/${id}/migration`).catch((err) => {
          // La page partie vers la société pendant la lecture emporte son contexte avec elle.
          if (/Execution context was destroyed|navigation/i.test(String(err))) return null;
          throw err;
        });
        if (!e) break;  // la page est partie vers la société
        etats.push(e);
        suivis.push(e);
        fin = e.statut !== 'en_cours';
        const compte = await page.locator('#svMigCompte').textContent().catch(() => null);
        if (compte) textes.add(compte.trim());
      }
      await page.waitForURL(new RegExp(`/societes/${id}$`));
      verifier([...textes].every((t) => !/^0 \S+ sur 0$/.test(t)), `La page a montré un compte vide : ${[...textes]}.`);
    });

    await etape(page, 'chaque-etape-comptee', async () => {
      const vus = etats.filter((e) => e && e.success);
      verifier(vus.length > 0, 'Aucun état de la mise à jour lu.');
      verifier(vus.every((e) => e.statut !== 'echec'), `La mise à jour a échoué : ${vus.find((e) => e.statut === 'echec')?.message}.`);
      // En cours, une étape des lignes a toujours son total.
      for (const e of vus)
        if (e.statut === 'en_cours' && ETAPES_COMPTEES.includes(e.libelle))
          verifier(e.total >= lignes && e.faites <= e.total, `« ${e.libelle} » montrée ${e.faites} sur ${e.total}.`);
      const comptes = new Map();
      for (const e of vus)
        if (e.statut === 'en_cours' && e.total) comptes.set(e.libelle, new Set([...(comptes.get(e.libelle) ?? []), e.faites]));
      console.log(`${vus.length} états lus ; comptes vus en cours : ${[...comptes].map(([l, c]) => `${l} ${[...c].join(', ')}`).join(' ; ')}`);
      verifier([...comptes.values()].some((c) => [...c].filter((n) => n > 0).length >= 2),
        'Aucun compte n\'a bougé pendant la mise à jour.');
      const dernier = vus.filter((e) => e.finies?.length).at(-1);
      verifier(dernier, 'Aucune étape terminée lue.');
      for (const libelle of ETAPES_COMPTEES) {
        const faites = dernier.finies.filter((f) => f.libelle === libelle);
        verifier(faites.length > 0, `L'étape « ${libelle} » manque parmi les étapes terminées : ${dernier.finies.map((f) => f.libelle)}.`);
        for (const f of faites)
          verifier(f.total >= ECRITURES && f.faites === f.total && /^\d[\d\s\u202f\u00a0]* lignes sur \d/.test(f.compte_texte),
            `« ${libelle} » terminée à ${f.compte_texte || '(aucun compte)'}.`);
      }
      // Le compte qui bouge : d'un état à l'autre d'une même étape, jamais en arrière.
      const ordonnes = suivis.filter((e) => e && e.success);
      for (let i = 1; i < ordonnes.length; i += 1)
        if (ordonnes[i].phase === ordonnes[i - 1].phase)
          verifier(ordonnes[i].faites >= ordonnes[i - 1].faites,
            `« ${ordonnes[i].libelle} » est revenue de ${ordonnes[i - 1].faites} à ${ordonnes[i].faites}.`);
    });

    await etape(page, 'societe-ouverte', async () => {
      await aller(`/societes/${id}`);
      verifier(await page.getByText(SOCIETE).first().isVisible(), 'La société doit s\'ouvrir une fois mise à jour.');
      verifier(Number(sqlite3(fichier, 'PRAGMA user_version')) > 13, 'Le fichier doit porter la version du programme.');
      const groupes = sqlite3(fichier, 'SELECT COUNT(*), SUM(nb_lignes) FROM groupes_lettrage');
      const attendus = sqlite3(fichier, "SELECT COUNT(DISTINCT lettrage), COUNT(*) FROM ecriture_lignes WHERE lettrage <> ''");
      verifier(groupes === attendus && attendus.endsWith(`|${ECRITURES}`),
        `Groupes de lettrage lus : ${groupes} (groupes|lignes), attendus ${attendus}.`);
      verifier(sqlite3(fichier, 'SELECT COUNT(*) FROM ecriture_lignes WHERE date_ecriture IS NULL') === '0',
        'Chaque ligne doit porter la date de son écriture.');
    });
  } finally {
    await tenu?.lacher();
    await arreterServeur(relance);
  }
}

fs.accessSync('/usr/bin/sqlite3');
process.exitCode = await lancer(parcours);
