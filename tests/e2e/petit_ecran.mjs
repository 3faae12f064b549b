// Sur un petit écran (1024×600, celui des ordinateurs portables d'entrée de gamme), les pages
// principales, atteintes par des clics depuis le tableau de bord, restent utilisables : chaque
// bouton et chaque lien visible du contenu peut être amené dans la fenêtre et y est l'élément du
// dessus en son centre (ni caché par une barre fixe, ni coupé par une boîte qui ne défile pas) ;
// aucune page ne défile en largeur (un tableau large défile dans sa boîte) ; les fenêtres modales
// (notifications, modification d'une écriture) et le menu d'une ligne du grand livre tiennent
// dans l'écran, leurs boutons atteints de même. Chaque page est vue à 1024×600 puis dans la fenêtre
// du programme réduite à sa taille minimale, qui doit elle-même tenir sur un écran de 600 px de
// haut avec la barre du bureau. Une capture de ce que montre la fenêtre par page et par taille.
//
//   node tests/e2e/petit_ecran.mjs [--binaire build/sorvane] [--racine <dépôt>]
//
// Mêmes variables d'environnement que tests/e2e/parcours.mjs.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { RACINE, etape, lancer, modaleVue, outilsPage, plateformeAvis, verifier } from './outils.mjs';

const ADMIN = { cabinet: 'Cabinet Petit Écran', prenom: 'Afi', nom: 'Houénou',
                email: 'afi.houenou@petit-ecran.test', password: 'Petit-Ecran-2025' };
const SOCIETE = 'Établissements Kpèdékpo & Fils Réunis SARL';

// Ce que le bureau prend sur un écran de 1024×600 autour de la page : sa barre (en haut ou en bas),
// la barre de titre de la fenêtre, puis, dans la fenêtre, la barre de menus du programme.
const BARRE_BUREAU = 32;
const BARRE_TITRE = 37;
const BARRE_MENUS = 28;

// La taille minimale de la fenêtre, telle que le programme de bureau la fixe.
function tailleMinimaleFenetre() {
  const source = fs.readFileSync(path.join(RACINE, 'desktop', 'pont.hpp'), 'utf8');
  const lire = (nom) => Number(new RegExp(`${nom}\\s*=\\s*(\\d+)`).exec(source)?.[1]);
  const largeur = lire('LARGEUR_MIN_FENETRE');
  const hauteur = lire('HAUTEUR_MIN_FENETRE');
  verifier(largeur > 0 && hauteur > 0, 'desktop/pont.hpp doit fixer LARGEUR_MIN_FENETRE et HAUTEUR_MIN_FENETRE.');
  return { largeur, hauteur };
}

const ilYa = (heures) => new Date(Date.now() - heures * 3600e3).toISOString().replace(/\.\d{3}Z$/, 'Z');
// Assez d'avis de l'éditeur pour que leur liste dépasse la hauteur de l'écran.
const AVIS = Array.from({ length: 14 }, (_, i) => ({
  id: 100 + i, titre: `Avis n° ${i + 1}`, corps: 'Le service sera indisponible une heure samedi soir pour maintenance.',
  publiee_le: ilYa(2 + i),
}));
const plateforme = await plateformeAvis(AVIS);

// Des écritures en nombre, pour que listes, balance et grand livre soient plus hauts que l'écran.
function ecrituresDeVentes(dossier, societeId) {
  const fichier = path.join(dossier, 'societes', `societe_${societeId}.db`);
  execFileSync('sqlite3', [fichier, `
    INSERT INTO comptes (societe_id, numero, libelle) VALUES (${societeId}, '52199000', 'Banque de l''Atlantique — compte courant principal');
    INSERT INTO comptes (societe_id, numero, libelle) VALUES (${societeId}, '70199000', 'Ventes de marchandises — clients divers');
    INSERT INTO journaux (societe_id, code, libelle) VALUES (${societeId}, 'VTE', 'Ventes');
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60)
    INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, montant, numero_piece)
      SELECT ${societeId}, (SELECT id FROM exercices WHERE code = '2025'), (SELECT id FROM journaux WHERE code = 'VTE'),
             date('2025-01-01', '+' || (i * 5) || ' days'), 'Vente au comptant de marchandises diverses n° ' || i,
             123456789, 'VTE-2025-' || i FROM n;
    INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, debit, credit)
      SELECT ${societeId}, e.id, 1, (SELECT id FROM comptes WHERE numero = '52199000'), e.libelle, e.montant, 0 FROM ecritures e;
    INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, debit, credit)
      SELECT ${societeId}, e.id, 2, (SELECT id FROM comptes WHERE numero = '70199000'), e.libelle, 0, e.montant FROM ecritures e;`]);
}

// Dans la page : pour chaque bouton ou lien visible sous `racine`, amené au centre de la fenêtre,
// ce qui l'empêche d'être cliqué (rien quand il l'est).
function defautsAtteinte(racine) {
  const decrire = (el) => {
    let nom = el.tagName.toLowerCase() + (el.id ? `#${el.id}` : '');
    if (el.classList.length) nom += `.${[...el.classList].slice(0, 3).join('.')}`;
    const texte = (el.innerText || el.value || el.getAttribute('aria-label') || el.title || '').trim().replace(/\s+/g, ' ');
    return texte ? `${nom} « ${texte.slice(0, 50)} »` : nom;
  };
  const defauts = [];
  // Rien ne déborde en largeur, hors des boîtes qui défilent : ni la page de la fenêtre, ni une
  // fenêtre modale de son cadre.
  const modale = document.querySelector(`${racine} .modal-content`);
  const bord = modale ? modale.getBoundingClientRect().right : window.innerWidth;
  const defile = (el) => el !== document.body && /auto|scroll|hidden|clip/.test(getComputedStyle(el).overflowX);
  const dansUneBoite = (el) => {
    for (let p = el.parentElement; p && p !== modale; p = p.parentElement) if (defile(p)) return true;
    return false;
  };
  const depasse = (el) => el.getBoundingClientRect().right > bord + 1 && !dansUneBoite(el);
  const fautifs = [...(modale ?? document.body).querySelectorAll('*')]
    .filter((el) => depasse(el) && el.parentElement && !depasse(el.parentElement)).slice(0, 3).map(decrire);
  const largeurPage = document.documentElement.scrollWidth;
  if (largeurPage > window.innerWidth + 1 || fautifs.length)
    defauts.push(modale ? `la fenêtre modale déborde de son cadre : ${fautifs.join(', ')}`
      : `la page défile en largeur (${largeurPage} px pour ${window.innerWidth}) : ${fautifs.join(', ')}`);
  const cibles = [...document.querySelectorAll(racine)].flatMap((b) =>
    [...b.querySelectorAll('a[href], button, input[type=submit], input[type=button], [role=button]')]);
  let vues = 0;
  for (const el of cibles) {
    if (!el.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true })) continue;
    const avant = el.getBoundingClientRect();
    // Réservé aux lecteurs d'écran (visually-hidden).
    if (avant.width <= 1 && avant.height <= 1) continue;
    vues += 1;
    // Les boîtes que l'utilisateur ne peut pas faire défiler : un script peut les décaler, lui non.
    const fermees = [];
    for (let p = el.parentElement; p && p !== document.body; p = p.parentElement) {
      const s = getComputedStyle(p);
      const enLargeur = /hidden|clip/.test(s.overflowX);
      const enHauteur = /hidden|clip/.test(s.overflowY);
      if (enLargeur || enHauteur) fermees.push({ p, enLargeur, enHauteur, x: p.scrollLeft, y: p.scrollTop });
    }
    el.scrollIntoView({ block: 'center', inline: 'center', behavior: 'instant' });
    const coupe = fermees.find((f) => (f.enLargeur && f.p.scrollLeft !== f.x) || (f.enHauteur && f.p.scrollTop !== f.y));
    for (const f of fermees) {
      if (f.enLargeur) f.p.scrollLeft = f.x;
      if (f.enHauteur) f.p.scrollTop = f.y;
    }
    if (coupe) { defauts.push(`${decrire(el)} : coupé par ${decrire(coupe.p)}, qui ne défile pas`); continue; }
    // Un lien sur deux lignes : le centre de sa plus grande partie.
    const r = [...el.getClientRects()].reduce((a, b) => (b.width * b.height > a.width * a.height ? b : a));
    const x = r.left + r.width / 2;
    const y = r.top + r.height / 2;
    if (x < 0 || y < 0 || x >= window.innerWidth || y >= window.innerHeight) {
      defauts.push(`${decrire(el)} : hors de la fenêtre (centre en ${Math.round(x)}, ${Math.round(y)})`);
      continue;
    }
    const dessus = document.elementFromPoint(x, y);
    if (!dessus || !(dessus === el || el.contains(dessus)))
      defauts.push(`${decrire(el)} : couvert par ${dessus ? decrire(dessus) : 'rien'}`);
  }
  window.scrollTo({ top: 0, left: 0, behavior: 'instant' });
  return { vues, defauts };
}

async function parcours(page, base, dossier) {
  const { cliquer, bouton, cabinetEtSociete } = outilsPage(page, base);
  const menu = (nom) => page.locator('nav[aria-label="Modules"]').getByRole('link', { name: nom, exact: true });
  const compte = (nom) => page.locator('nav.sv-topbar .dropdown-menu').getByRole('link', { name: nom });
  const parMenu = (nom, url) => async () => cliquer(menu(nom), url);
  const parCompte = (nom, url) => async () => {
    await page.locator('nav.sv-topbar .dropdown-toggle').click();
    await cliquer(compte(nom), url);
  };
  const generer = async () => cliquer(bouton('Générer'), /\/etats\/editions\/\w+$/);
  // Une fenêtre modale ouverte par `ouvrir`, vue une fois son animation finie, fermée par sa croix.
  const fenetre = (nom, selecteur, ouvrir) => ({
    nom, racine: `${selecteur}.show`,
    ouvrir: async () => {
      await ouvrir();
      await modaleVue(page, selecteur);
    },
    fermer: async () => {
      await page.locator(`${selecteur} .btn-close`).click();
      await page.locator(selecteur).waitFor({ state: 'hidden' });
    },
  });
  let id;

  await etape(page, 'cabinet-et-societe', async () => {
    id = await cabinetEtSociete(ADMIN, SOCIETE);
    ecrituresDeVentes(dossier, id);
  });

  // Les pages dans l'ordre où on les atteint : chacune par un clic depuis la précédente, en
  // partant du tableau de bord. `racine` : où chercher les boutons (le contenu de la page).
  const PAGES = [
    { nom: 'tableau-de-bord', ouvrir: async () => cliquer(page.locator('a.navbar-brand'), /\/dashboard$/) },
    fenetre('notifications', '#sv-notifications', async () => page.locator('#sv-cloche').click()),
    { nom: 'societe', ouvrir: async () => cliquer(page.locator('table.sv-table-societes tr', { hasText: SOCIETE })
      .getByRole('link', { name: 'Ouvrir' }), /\/societes\/\d+$/) },
    { nom: 'saisie', ouvrir: parMenu('Saisie', /\/saisie$/) },
    { nom: 'ecritures', ouvrir: parMenu('Écritures', /\/ecritures$/) },
    { nom: 'balance', ouvrir: async () => { await parMenu('États — Balance', /\/balance$/)(); await generer(); } },
    { nom: 'grand-livre', ouvrir: async () => { await parMenu('États — Grand livre', /\/gl$/)(); await generer(); } },
    { nom: 'journal', ouvrir: async () => { await parMenu('États — Journal', /\/journal$/)(); await generer(); } },
    { nom: 'etats-financiers', ouvrir: async () => { await parMenu('États — Bilan et compte de résultat', /\/bilan$/)(); await generer(); } },
    { nom: 'journaux', ouvrir: parMenu('Journaux', /\/journaux$/) },
    { nom: 'revision', ouvrir: parMenu('Révision', /\/revision$/) },
    { nom: 'consultation', ouvrir: parMenu('Consultation', /\/revision\/consultation$/) },
    { nom: 'consultation-compte', ouvrir: async () => cliquer(page.locator('main').getByRole('link', { name: /52199000/ }).first(),
      /\/revision\/consultation\/.+/) },
    // Le menu d'actions de la dernière ligne affichée, puis la fenêtre de modification d'une écriture.
    { nom: 'actions-de-ligne', racine: '#sv-menu-ligne',
      ouvrir: async () => { await page.locator('#sv-grand-livre .sv-actions').last().click(); await page.locator('#sv-menu-ligne.show').waitFor(); },
      fermer: async () => { await page.keyboard.press('Escape'); await page.locator('#sv-menu-ligne').waitFor({ state: 'hidden' }); } },
    fenetre('modifier-ecriture', '#sv-modal-ecriture', async () => {
      await page.locator('#sv-grand-livre .sv-actions').first().click();
      await page.locator('#sv-menu-ligne .sv-modifier').click();
    }),
    { nom: 'factures', ouvrir: parMenu('Mes factures', /\/facturation\/liste$/) },
    { nom: 'nouvelle-facture', ouvrir: parMenu('Établir une facture', /\/facturation\/etablir$/) },
    { nom: 'parametres-facturation', ouvrir: parMenu('Paramètres de facturation', /\/facturation\/parametres$/) },
    { nom: 'salaries', ouvrir: parMenu('Liste des salariés', /\/paie\/salaries$/) },
    { nom: 'bulletins', ouvrir: parMenu('Établir les fiches de paie', /\/paie\/bulletins$/) },
    { nom: 'immobilisations', ouvrir: parMenu('Immobilisations', /\/immo$/) },
    { nom: 'declarations', ouvrir: parMenu('Aide déclarations (TVA / AIB)', /\/declarations$/) },
    { nom: 'plan-comptable', ouvrir: parMenu('Plan comptable', /\/plan-comptable$/) },
    // Le bandeau d'erreur d'un appel de script reste en bas de la fenêtre : les boutons de pages du
    // plan, les derniers de la page, passent encore au-dessus. La réponse en erreur est simulée.
    { nom: 'bandeau-d-erreur', ouvrir: async () => {
      await page.route('**/api/reponse-en-erreur', (r) => r.fulfill({ status: 500, contentType: 'application/json',
        body: JSON.stringify({ success: false, message: 'Une erreur inattendue s\u2019est produite.' }) }));
      await page.evaluate(() => fetch('/api/reponse-en-erreur'));
      await page.locator('#svBandeauErreur.actif').waitFor();
    } },
    { nom: 'depot', ouvrir: parMenu('Dépôt', /\/depot$/) },
    { nom: 'imports', ouvrir: parMenu('Import', /\/imports$/) },
    { nom: 'bibliotheque', ouvrir: parMenu('Bibliothèque des produits', /\/facturation\/bibliotheque$/) },
    { nom: 'stock', ouvrir: parMenu('Gestion des stocks', /\/stock\/gestion$/) },
    { nom: 'etats-de-paie', ouvrir: parMenu('Mes états de paie', /\/paie\/etats$/) },
    { nom: 'rapprochement', ouvrir: parMenu('Rapprochement bancaire', /\/rapprochement$/) },
    { nom: 'liasse', ouvrir: parMenu('Liasse fiscale', /\/liasse-fiscale$/) },
    { nom: 'plaquette', ouvrir: parMenu('Plaquette', /\/plaquette$/) },
    { nom: 'export-fec', ouvrir: parMenu('Export FEC', /\/export-fec$/) },
    { nom: 'profil', ouvrir: parCompte('Mon profil', /\/profil$/) },
    { nom: 'administration', ouvrir: parCompte('Administration', /\/admin\/?$/) },
    { nom: 'sauvegardes', ouvrir: async () => cliquer(page.locator('#lien-sauvegardes'), /\/admin\/sauvegardes\/$/) },
    { nom: 'utilisateurs', ouvrir: async () => { await cliquer(page.locator('a.navbar-brand'), /\/dashboard$/);
      await parCompte('Administration', /\/admin\/?$/)();
      await cliquer(page.locator('main').getByRole('link', { name: 'Utilisateurs et droits administrateur' }), /\/admin\/utilisateurs$/); } },
    { nom: 'cabinet', ouvrir: async () => { await page.goBack(); await page.waitForLoadState('load');
      await cliquer(page.locator('main').getByRole('link', { name: 'Informations du cabinet' }), /\/admin\/cabinet$/); } },
  ];

  const minimum = tailleMinimaleFenetre();
  verifier(minimum.largeur <= 1024 && minimum.hauteur + BARRE_TITRE + BARRE_BUREAU <= 600,
    `La fenêtre ne peut pas être plus petite que ${minimum.largeur}×${minimum.hauteur} : avec sa barre de titre et la ` +
    `barre du bureau, elle ne tient pas sur un écran de 1024×600.`);
  const ECRANS = [
    { nom: '1024x600', largeur: 1024, hauteur: 600 },
    { nom: 'fenetre-minimale', largeur: minimum.largeur, hauteur: minimum.hauteur - BARRE_MENUS },
  ];

  // Toutes les pages sont vues avant de conclure : l'échec les nomme toutes.
  const pannes = [];
  for (const ecran of ECRANS) {
    await page.setViewportSize({ width: ecran.largeur, height: ecran.hauteur });
    for (const p of PAGES) {
      await etape(page, `${ecran.nom}-${p.nom}`, async () => {
        await p.ouvrir();
        const { vues, defauts } = await page.evaluate(defautsAtteinte, p.racine ?? 'main');
        const ou = `${p.nom} (${ecran.largeur}×${ecran.hauteur})`;
        if (vues === 0) pannes.push(`${ou} : aucun bouton ni lien visible dans la page`);
        for (const d of defauts) pannes.push(`${ou} : ${d}`);
      }, { pleinePage: false });
      if (p.fermer) await p.fermer();
    }
  }
  const montrees = pannes.slice(0, 40).concat(pannes.length > 40 ? [`… et ${pannes.length - 40} autre(s)`] : []);
  verifier(pannes.length === 0, `${pannes.length} défaut(s) d'atteinte :\n  ${montrees.join('\n  ')}`);
}

try {
  process.exitCode = await lancer(parcours);
} finally {
  plateforme.close();
}
