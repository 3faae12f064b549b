// Le premier parcours d'un cabinet, dans un vrai navigateur (chromium de Debian piloté par
// playwright-core) : création de l'espace de travail, connexion, création d'une SARL par
// l'assistant, modification de sa fiche, ajout, clôture et réouverture d'un exercice, création
// d'un compte fournisseur auxiliaire, ajout d'un collègue, partage de la société sans aucun module,
// puis refus du plan comptable à ce collègue.
//
//   node tests/e2e/parcours.mjs [--binaire build/sorvane] [--racine <dépôt>]
//
// Variables d'environnement : SORVANE_BINAIRE et SORVANE_RACINE (à défaut des options),
// SORVANE_CAPTURES (dossier des captures, build/captures-e2e par défaut), SORVANE_CHROMIUM
// (/usr/bin/chromium par défaut).
// Le serveur tourne sur un dossier de données neuf, supprimé à la fin. Code de sortie : 0 si le
// parcours passe, 1 sinon (le message dit à quelle étape et pourquoi).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { etape, lancer, libelleExact, outilsPage, verifier } from './outils.mjs';

const ADMIN = { cabinet: 'Cabinet Lagune Conseil', prenom: 'Awa', nom: 'Mensah',
                email: 'awa.mensah@lagune-conseil.test', password: 'Lagune-Admin-2025' };
const COLLEGUE = { prenom: 'Koffi', nom: 'Dossou', email: 'koffi.dossou@lagune-conseil.test',
                   password: 'Koffi-Collegue-2025' };
const SOCIETE = 'Menuiserie Avenir SARL';

// ------------------------------------------------------------------ le parcours

// `dossier` is the server's data folder: the editions steps write sample entries straight into
// the société's file.
async function parcours(page, base, dossier) {
  const { aller, cliquer, bouton, lien, attendreMessage, urlCourante, connexion, codeRecuperation, remplirCabinet } =
    outilsPage(page, base);

  await etape(page, 'choix-du-mode', async () => {
    await aller('/');
    verifier(await lien('Travailler en local').isVisible(),
      'Sur un dossier de données neuf, la page d\'accueil doit proposer « Travailler en local ».');
  });

  let codeAdmin;
  await etape(page, 'code-recuperation-admin', async () => {
    await cliquer(lien('Travailler en local'), /\/creer-cabinet-local$/);
    await remplirCabinet(ADMIN);
    await cliquer(bouton('Créer l\'espace de travail'), /\/creer-cabinet-local$/);
    await attendreMessage('Espace de travail créé avec succès.', 'Création de l\'espace de travail');
    codeAdmin = await codeRecuperation('Création de l\'espace de travail');
  });

  await etape(page, 'tableau-de-bord-admin', async () => {
    await cliquer(lien('J\'ai noté le code, continuer'), /\/login_local$/);
    await connexion(ADMIN);
    verifier((await page.locator('body').innerText()).includes('Aucune société à afficher pour le moment.'),
      'Un cabinet neuf ne doit encore avoir aucune société.');
  });

  await etape(page, 'assistant-identite', async () => {
    await cliquer(lien('Nouvelle société'), /\/societes\/creer$/);
    verifier(await page.inputValue('input[name="date_creation"]') === '',
      'La « Date de création » ne doit pas être pré-remplie : vide, elle ne refuse aucune écriture.');
    await page.fill('input[name="raison_sociale"]', SOCIETE);
    await page.selectOption('select[name="forme_juridique"]', 'SARL');
  });

  await etape(page, 'assistant-exercices', async () => {
    await cliquer(bouton('Suivant'), /\/societes\/creer\/etape2$/);
    await page.fill('input[name="exercice_n_debut"]', '2025-01-01');
    await page.fill('input[name="exercice_n_fin"]', '2025-12-31');
    await page.selectOption('select[name="date_cloture_exercice"]', '31');
    await page.selectOption('select[name="mois_cloture_exercice"]', '12');
  });

  await etape(page, 'assistant-capital', async () => {
    await cliquer(bouton('Suivant'), /\/societes\/creer\/etape3$/);
    await page.fill('input[name="capital_social"]', '1000000');
    await page.fill('input[name="nombre_parts"]', '100');
    await page.locator('input[name="assoc_nom[]"]').first().fill('Houngbo');
    await page.locator('input[name="assoc_prenom[]"]').first().fill('Sèna');
    await page.locator('input[name="assoc_parts[]"]').first().fill('100');
  });

  await etape(page, 'assistant-acces', async () => {
    await cliquer(bouton('Suivant'), /\/societes\/creer\/etape4$/);
  });

  let societeId;
  await etape(page, 'page-societe', async () => {
    await cliquer(bouton('Créer la société'), /\/societes\/\d+$/);
    societeId = urlCourante().match(/\/societes\/(\d+)$/)[1];
    await attendreMessage('Société créée avec succès.', 'Fin de l\'assistant');
    verifier((await page.locator('h1').innerText()).includes(SOCIETE),
      `La page de la société doit porter le titre « ${SOCIETE} ».`);
    const lignes = await page.locator('table.sv-exercices tbody tr').evaluateAll((trs) =>
      trs.map((tr) => ({
        cellules: [...tr.querySelectorAll('td')].slice(0, 3).map((td) => td.innerText.trim()),
        etat: tr.querySelector('td:nth-child(4)')?.innerText.trim() ?? '',
      })));
    const vues = JSON.stringify(lignes);
    verifier(lignes.length === 2, `La société doit avoir exactement deux exercices, la page en montre : ${vues}.`);
    verifier(JSON.stringify(lignes[0].cellules) === JSON.stringify(['2025', '01/01/2025', '31/12/2025'])
      && lignes[0].etat === 'Actif',
      `Premier exercice attendu : 2025 du 01/01/2025 au 31/12/2025, actif ; la page montre : ${vues}.`);
    verifier(JSON.stringify(lignes[1].cellules) === JSON.stringify(['2026', '01/01/2026', '31/12/2026'])
      && lignes[1].etat !== 'Actif',
      `Second exercice attendu : 2026 du 01/01/2026 au 31/12/2026, non actif ; la page montre : ${vues}.`);
  });

  await etape(page, 'fiche-modifiee', async () => {
    await cliquer(lien('Modifier'), new RegExp(`/societes/${societeId}/modifier$`));
    await page.fill('input[name="activite"]', 'Menuiserie et agencement');
    await page.fill('input[name="date_creation"]', '2020-01-15');
    await cliquer(bouton('Suivant'), new RegExp(`/societes/${societeId}/modifier/etape2$`));
    // A new creation date only offers to move the first year, box unticked.
    verifier((await page.locator('main').innerText()).includes('L\'exercice 2025 passera du 15/01/2020 au 31/12/2025')
      && !(await page.isChecked('input[name="deplacer_premier_exercice"]')),
      'L\'étape des exercices doit dire ce que déplacerait la case, laissée décochée.');
    await cliquer(bouton('Suivant'), new RegExp(`/societes/${societeId}/modifier/etape3$`));
    await page.fill('input[name="capital_social"]', '2 000 000');
    await cliquer(bouton('Suivant'), new RegExp(`/societes/${societeId}/modifier/finaliser$`));
    verifier((await page.locator('main').innerText()).includes('Aucun exercice ne sera déplacé.'),
      'La validation doit annoncer qu\'aucun exercice ne bouge sans la case cochée.');
    await cliquer(bouton('Enregistrer'), new RegExp(`/societes/${societeId}$`));
    verifier((await page.locator('table.sv-exercices tbody tr').first().innerText()).includes('01/01/2025'),
      'Le premier exercice doit garder son début du 01/01/2025.');
    await attendreMessage('Société mise à jour avec succès.', 'Modification de la fiche');
    const fiche = await page.locator('main').innerText();
    // Whole francs, as in the statements.
    verifier(fiche.includes('Menuiserie et agencement') && fiche.includes('2\u00a0000\u00a0000')
      && !fiche.includes('2\u00a0000\u00a0000,00'),
      'La fiche doit montrer l\'activité et le capital saisis dans l\'assistant de modification, au franc.');
  });

  await etape(page, 'exercice-ajoute', async () => {
    await cliquer(bouton('Ajouter l\'exercice suivant'), new RegExp(`/societes/${societeId}$`));
    await attendreMessage('Exercice ajouté : 01/01/2027 → 31/12/2027', 'Ajout de l\'exercice suivant');
  });

  const ligneExercice = (code) => page.locator('table.sv-exercices tbody tr', { hasText: code });
  await etape(page, 'exercice-cloture', async () => {
    verifier(await ligneExercice('2025').locator('input[name="generer_an"]').isChecked(),
      'La clôture doit proposer les À-Nouveaux cochés par défaut.');
    let question = '';
    page.once('dialog', (d) => { question = d.message(); d.accept(); });
    await cliquer(ligneExercice('2025').getByRole('button', { name: libelleExact('Clôturer') }),
      new RegExp(`/societes/${societeId}$`));
    verifier(question.startsWith("Clôturer l'exercice 2025 ?"), `La clôture doit se confirmer, question : « ${question} ».`);
    await attendreMessage('Exercice 2025 clôturé. 2026 est maintenant l\'exercice actif (N).', 'Clôture');
    verifier((await ligneExercice('2026').locator('td').nth(3).innerText()).trim() === 'Actif',
      'Après la clôture, 2026 doit être l\'exercice actif.');
  });

  await etape(page, 'exercice-rouvert', async () => {
    await cliquer(ligneExercice('2025').getByRole('button', { name: libelleExact('Déclôturer') }),
      new RegExp(`/societes/${societeId}$`));
    await attendreMessage('Exercice 2025 déclôturé.', 'Réouverture');
  });

  // L'administrateur voit le plan comptable : le refus final tiendra aux droits du collègue,
  // pas à une page cassée.
  await etape(page, 'plan-comptable-admin', async () => {
    await cliquer(lien('Plan comptable'), new RegExp(`/societes/${societeId}/plan-comptable$`));
    verifier(await page.locator('table.sv-plan-comptable tbody tr').count() > 0,
      'Le plan comptable d\'une société neuve doit contenir les comptes initiaux.');
  });

  // Un fournisseur rattaché à son compte collectif, par le formulaire du plan comptable.
  await etape(page, 'compte-auxiliaire', async () => {
    await page.locator('details.sv-ajout-compte > summary').click();
    const formulaire = page.locator('details.sv-ajout-compte form');
    await formulaire.locator('input[name="numero"]').fill('40119001');
    await formulaire.locator('input[name="libelle"]').fill('Scierie du Mono');
    await formulaire.locator('input[name="ifu"]').fill('3202500001');
    await formulaire.locator('input[name="is_auxiliary"]').check();
    const parent = await formulaire.locator('select[name="parent_account_id"] option', { hasText: '40100000' })
      .first().getAttribute('value');
    await formulaire.locator('select[name="parent_account_id"]').selectOption(parent);
    await cliquer(formulaire.getByRole('button', { name: libelleExact('Ajouter') }),
      new RegExp(`/societes/${societeId}/plan-comptable$`));
    await attendreMessage('Compte ajouté', 'Ajout du compte auxiliaire');
    // Le plan se lit par pages : la recherche retrouve le nouveau compte où qu'il soit.
    await page.fill('form.sv-recherche-compte input[name="q"]', '40119001');
    await cliquer(page.locator('form.sv-recherche-compte button[type="submit"]'),
      new RegExp(`/societes/${societeId}/plan-comptable$`));
    const ligne = await page.locator('table.sv-plan-comptable tbody tr',
      { has: page.locator('td:first-child', { hasText: /^40119001$/ }) }).innerText();
    verifier(ligne.includes('Scierie du Mono') && ligne.includes('auxiliaire') && ligne.includes('↳ 40100000')
      && ligne.includes('3202500001'),
      `Le compte 40119001 doit apparaître comme auxiliaire de 40100000 avec son IFU ; la ligne montre : ${ligne}.`);
  });

  // Les éditions comptables : balance d'un exercice choisi, son PDF, puis les pages du grand
  // livre d'un compte de banque de plusieurs centaines de lignes.
  await etape(page, 'editions-balance', async () => {
    const fichier = path.join(dossier, 'societes', `societe_${societeId}.db`);
    const sql = `
      INSERT INTO comptes (societe_id, numero, libelle) SELECT ${societeId}, '52199000', 'Banque e2e'
        WHERE NOT EXISTS (SELECT 1 FROM comptes WHERE numero = '52199000');
      INSERT INTO comptes (societe_id, numero, libelle) SELECT ${societeId}, '70199000', 'Ventes e2e'
        WHERE NOT EXISTS (SELECT 1 FROM comptes WHERE numero = '70199000');
      INSERT INTO journaux (societe_id, code, libelle) SELECT ${societeId}, 'E2E', 'Ventes e2e'
        WHERE NOT EXISTS (SELECT 1 FROM journaux WHERE code = 'E2E');
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 450)
      INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, montant, numero_piece)
        SELECT ${societeId}, (SELECT id FROM exercices WHERE code = '2025'),
               (SELECT id FROM journaux WHERE code = 'E2E'), date('2025-01-01', '+' || (i % 300) || ' days'),
               'Vente e2e ' || i, 100000, 'V-' || i FROM n;
      INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, debit, credit)
        SELECT ${societeId}, e.id, 1, (SELECT id FROM comptes WHERE numero = '52199000'), e.libelle, e.montant, 0
          FROM ecritures e WHERE e.libelle LIKE 'Vente e2e %';
      INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, debit, credit)
        SELECT ${societeId}, e.id, 2, (SELECT id FROM comptes WHERE numero = '70199000'), e.libelle, 0, e.montant
          FROM ecritures e WHERE e.libelle LIKE 'Vente e2e %';`;
    execFileSync('sqlite3', [fichier, sql]);
    await aller(`/societes/${societeId}/etats/editions`);
    await cliquer(page.locator('main a[data-onglet="balance"]'), new RegExp(`/societes/${societeId}/etats/editions/balance$`));
    await page.check('#fmode_e');
    // Only 2025: the active year (2026 since the closing) comes ticked.
    await page.locator('main').getByLabel('2026', { exact: true }).uncheck();
    await page.locator('main').getByLabel('2025', { exact: true }).check();
    await cliquer(bouton('Générer'), new RegExp(`/societes/${societeId}/etats/editions/balance$`));
    const texte = await page.locator('table.sv-balance').innerText();
    verifier(texte.includes('52199000') && texte.includes('450\u00a0000'),
      `La balance de 2025 doit montrer la banque à 450 000 ; elle montre : ${texte.slice(0, 400)}.`);
    verifier((await page.locator('.sv-equilibre').innerText()).includes('Balance équilibrée'),
      'La balance générée doit être équilibrée.');
  });

  await etape(page, 'editions-balance-pdf', async () => {
    const [telechargement] = await Promise.all([
      page.waitForEvent('download'),
      page.locator('main a[data-export="pdf"]').click(),
    ]);
    verifier(/^balance_.*\.pdf$/.test(telechargement.suggestedFilename()),
      `Nom du PDF de la balance inattendu : ${telechargement.suggestedFilename()}.`);
    const chemin = await telechargement.path();
    verifier(fs.readFileSync(chemin).subarray(0, 5).toString() === '%PDF-', 'Le téléchargement doit être un PDF.');
  });

  await etape(page, 'editions-grand-livre-pages', async () => {
    await cliquer(page.locator('main a[data-onglet="gl"]'), new RegExp(`/societes/${societeId}/etats/editions/gl$`));
    await page.check('#fmode_e');
    await page.locator('main').getByLabel('2026', { exact: true }).uncheck();
    await page.locator('main').getByLabel('2025', { exact: true }).check();
    await page.selectOption('#sel_mode', 'comptes');
    await page.fill('#comptes_sel', '52199000');
    await cliquer(bouton('Générer'), new RegExp(`/societes/${societeId}/etats/editions/gl$`));
    verifier((await page.locator('.sv-page').first().innerText()).includes('Page 1 / 3'),
      'Le grand livre d\'un compte de 450 lignes doit tenir en trois pages.');
    await cliquer(page.locator('main a[rel="next"]').first(), new RegExp(`/societes/${societeId}/etats/editions/gl$`));
    await cliquer(page.locator('main a[rel="next"]').first(), new RegExp(`/societes/${societeId}/etats/editions/gl$`));
    verifier((await page.locator('.sv-page').first().innerText()).includes('Page 3 / 3'),
      'La dernière page du grand livre doit être la troisième.');
    const soldes = await page.locator('table.sv-gl-lignes tbody tr td:last-child').allInnerTexts();
    verifier(soldes.at(-1) === '450\u00a0000',
      `La dernière ligne du compte doit porter son solde de 450 000, elle porte ${soldes.at(-1)}.`);
  });

  // Les états financiers de 2025 : bilan et compte de résultat, SIG, TFT, chacun avec son PDF.
  const etatFinancier = async (onglet, tableau, attendus, prefixePdf) => {
    await cliquer(page.locator(`main a[data-onglet="${onglet}"]`), new RegExp(`/societes/${societeId}/etats/editions/${onglet}$`));
    await page.check('#fmode_e');
    await page.locator('main').getByLabel('2026', { exact: true }).uncheck();
    await page.locator('main').getByLabel('2025', { exact: true }).check();
    await cliquer(bouton('Générer'), new RegExp(`/societes/${societeId}/etats/editions/${onglet}$`));
    const texte = await page.locator(tableau).innerText();
    for (const attendu of attendus)
      verifier(texte.includes(attendu), `L'onglet ${onglet} de 2025 doit montrer « ${attendu} » ; il montre : ${texte.slice(0, 400)}.`);
    const [telechargement] = await Promise.all([
      page.waitForEvent('download'),
      page.locator('main a[data-export="pdf"]').click(),
    ]);
    verifier(new RegExp(`^${prefixePdf}_.*\\.pdf$`).test(telechargement.suggestedFilename()),
      `Nom du PDF de l'onglet ${onglet} inattendu : ${telechargement.suggestedFilename()}.`);
    verifier(fs.readFileSync(await telechargement.path()).subarray(0, 5).toString() === '%PDF-',
      `Le PDF de l'onglet ${onglet} doit être un PDF.`);
  };

  await etape(page, 'editions-bilan', async () => {
    await etatFinancier('bilan', 'table.sv-bilan-actif', ['Disponibilités (banques, caisses)', '450\u00a0000'], 'bilan');
    verifier((await page.locator('.sv-equilibre').innerText()).includes('Bilan équilibré'),
      'Le bilan de 2025 doit être équilibré.');
    const cr = await page.locator('table.sv-compte-resultat').innerText();
    verifier(cr.includes('RÉSULTAT NET DE L\'EXERCICE') && cr.includes('450\u00a0000'),
      `Le compte de résultat de 2025 doit montrer un résultat de 450 000 ; il montre : ${cr.slice(-400)}.`);
  });

  await etape(page, 'editions-sig', async () => {
    await etatFinancier('sig', 'table.sv-sig', ['= MARGE COMMERCIALE', '450\u00a0000', '100,0\u00a0%'], 'SIG');
  });

  await etape(page, 'editions-tft', async () => {
    await etatFinancier('tft', 'table.sv-tft', ['Capacité d\'Autofinancement Globale (CAFG)', 'Trésorerie de clôture'], 'TFT');
  });

  await etape(page, 'societe-quittee', async () => {
    await aller(`/societes/${societeId}`);
    await cliquer(bouton('Quitter la société'), /\/dashboard$/);
    await attendreMessage(`Vous avez quitté « ${SOCIETE} »`, 'Quitter la société');
  });

  await etape(page, 'code-recuperation-collegue', async () => {
    // L'entrée « Administration » du menu n'existe pas encore : la liste des utilisateurs
    // s'ouvre par son adresse.
    await aller('/admin/utilisateurs');
    const formulaire = page.locator('#form-ajout-utilisateur');
    await formulaire.locator('input[name="prenom"]').fill(COLLEGUE.prenom);
    await formulaire.locator('input[name="nom"]').fill(COLLEGUE.nom);
    await formulaire.locator('input[name="email"]').fill(COLLEGUE.email);
    await formulaire.locator('input[name="password"]').fill(COLLEGUE.password);
    await cliquer(formulaire.getByRole('button', { name: libelleExact('Ajouter') }), /\/ajouter-utilisateur$/);
    await attendreMessage(`Utilisateur ${COLLEGUE.prenom} ${COLLEGUE.nom} ajouté avec succès.`, 'Ajout du collègue');
    const code = await codeRecuperation('Ajout du collègue');
    verifier(code !== codeAdmin, 'Le collègue doit recevoir son propre code de récupération.');
  });

  await etape(page, 'liste-utilisateurs', async () => {
    await cliquer(lien('J\'ai noté le code, continuer'), /\/admin\/utilisateurs$/);
    verifier((await page.locator('#table-utilisateurs').innerText()).includes(COLLEGUE.email),
      'Le collègue ajouté doit figurer dans la liste des utilisateurs du cabinet.');
  });

  await etape(page, 'acces-societe', async () => {
    await aller('/dashboard');
    await cliquer(page.locator('table.sv-table-societes tr', { hasText: SOCIETE }).getByRole('link', { name: 'Ouvrir' }),
      new RegExp(`/societes/${societeId}$`));
    await cliquer(lien('Accès'), new RegExp(`/societes/${societeId}/acces$`));
    await page.getByLabel(COLLEGUE.email, { exact: false }).check();
    await cliquer(bouton('Enregistrer les accès'), new RegExp(`/societes/${societeId}/acces$`));
    await attendreMessage('Accès mis à jour.', 'Partage de la société');
    verifier(await page.getByLabel(COLLEGUE.email, { exact: false }).isChecked(),
      'Après enregistrement, le collègue doit rester coché parmi les collaborateurs autorisés.');
  });

  await etape(page, 'modules-retires', async () => {
    const ligne = page.locator('div.border-bottom', { hasText: COLLEGUE.email });
    await cliquer(ligne.getByRole('link', { name: 'Modules' }), new RegExp(`/societes/${societeId}/acces/modules/\\d+$`));
    const cases = page.locator('input[name="modules[]"]');
    verifier(await cases.count() > 0, 'La page des modules doit lister des modules à cocher.');
    // The colleague keeps the consultation of the accounts only.
    for (const c of await cases.all()) {
      if ((await c.getAttribute('value')) === 'tenue.consultation') await c.check();
      else await c.uncheck();
    }
    const adresseModules = urlCourante();
    await cliquer(bouton('Enregistrer'), new RegExp(`/societes/${societeId}/acces$`));
    await attendreMessage(`Accès aux modules mis à jour pour ${COLLEGUE.prenom} ${COLLEGUE.nom}.`, 'Retrait des modules');
    await aller(adresseModules);
    const cochees = await page.locator('input[name="modules[]"]:checked').evaluateAll((l) => l.map((c) => c.value));
    verifier(JSON.stringify(cochees) === '["tenue.consultation"]',
      `Après enregistrement, seule la consultation doit rester cochée (${JSON.stringify(cochees)}).`);
  });

  await etape(page, 'admin-deconnecte', async () => {
    // Quitter libère la société : sinon le collègue la trouverait occupée.
    await aller(`/societes/${societeId}`);
    await cliquer(bouton('Quitter la société'), /\/dashboard$/);
    await page.locator('nav .dropdown-toggle').click();
    await cliquer(page.getByRole('link', { name: libelleExact('Se déconnecter') }), /\/(login_local)?$/);
    await attendreMessage('Vous êtes déconnecté.', 'Déconnexion');
  });

  await etape(page, 'tableau-de-bord-collegue', async () => {
    await connexion(COLLEGUE);
    verifier(await page.locator('table.sv-table-societes tr', { hasText: SOCIETE }).count() === 1,
      `Le collègue doit voir « ${SOCIETE} » parmi ses sociétés.`);
  });

  await etape(page, 'societe-collegue', async () => {
    await cliquer(page.locator('table.sv-table-societes tr', { hasText: SOCIETE }).getByRole('link', { name: 'Ouvrir' }),
      new RegExp(`/societes/${societeId}$`));
    verifier(await page.getByRole('link', { name: libelleExact('Plan comptable') }).count() === 0,
      'Sans module, ni la page de la société ni le menu ne doivent proposer le plan comptable au collègue.');
  });

  await etape(page, 'plan-comptable-refuse', async () => {
    await aller(`/societes/${societeId}/plan-comptable`);
    verifier(urlCourante() === '/dashboard',
      `Le plan comptable refusé doit ramener au tableau de bord, la page est restée sur ${urlCourante()}.`);
    await attendreMessage('Vous n\'avez pas accès au module « Plan comptable » sur cette société.', 'Plan comptable du collègue');
    verifier(await page.locator('table.sv-plan-comptable').count() === 0,
      'Le plan comptable ne doit pas s\'afficher au collègue sans module.');
  });

  // Who only consults sees an account's ledger without the review's actions he would be refused.
  await etape(page, 'consultation-sans-revision', async () => {
    await cliquer(page.locator('table.sv-table-societes tr', { hasText: SOCIETE }).getByRole('link', { name: 'Ouvrir' }),
      new RegExp(`/societes/${societeId}$`));
    await aller(`/societes/${societeId}/revision/consultation`);
    await cliquer(page.locator('a.sv-compte').first(), /\/revision\/consultation\/\d+/);
    await page.locator('#sv-grand-livre').waitFor();
    for (const nom of ['Lettrer', 'Lettrage partiel', 'Changer de compte', 'Changer de journal', 'Supprimer', 'PDF', 'Excel'])
      verifier(await page.locator('main').getByRole('button', { name: libelleExact(nom) }).or(
        page.locator('main').getByRole('link', { name: libelleExact(nom) })).count() === 0,
      `Le collègue qui consulte seulement ne doit pas voir « ${nom} » sur la page du compte.`);
    verifier(await page.locator('.sv-actions').count() === 0, 'Le menu de révision des lignes ne doit pas lui être offert.');
  });
}

process.exitCode = await lancer(parcours);
