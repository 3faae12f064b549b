// Shared by the browser tests: the server started on a fresh data folder, headless chromium,
// steps with screenshots, and the helpers of a page.
import { execFileSync, spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

// ------------------------------------------------------------------ paramètres

function option(nom) {
  const i = process.argv.indexOf(nom);
  return i > 0 && i + 1 < process.argv.length ? process.argv[i + 1] : undefined;
}

export const RACINE = path.resolve(option('--racine') ?? process.env.SORVANE_RACINE ?? path.join(path.dirname(new URL(import.meta.url).pathname), '..', '..'));
const BINAIRE = path.resolve(RACINE, option('--binaire') ?? process.env.SORVANE_BINAIRE ?? 'build/sorvane');
export const CAPTURES = path.resolve(RACINE, process.env.SORVANE_CAPTURES ?? 'build/captures-e2e');
const CHROMIUM = process.env.SORVANE_CHROMIUM ?? '/usr/bin/chromium';

// Le réseau de la machine est fermé : sans ces options, chromium attend des connexions
// (mises à jour, synchronisation, QUIC) qui n'aboutiront jamais.
const OPTIONS_CHROMIUM = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

const DELAI_DEMARRAGE_MS = 20000;
const DELAI_PAGE_MS = 15000;

// ------------------------------------------------------------------ outils

export class EchecParcours extends Error {}

export function verifier(condition, message) {
  if (!condition) throw new EchecParcours(message);
}

let etapeCourante = 'démarrage';
// Les pages demandées par le navigateur (statut, méthode, adresse), montrées en cas d'échec.
const navigations = [];
let numeroCapture = 0;

async function capture(page, nom, pleinePage) {
  numeroCapture += 1;
  const fichier = path.join(CAPTURES, `${String(numeroCapture).padStart(2, '0')}-${nom}.png`);
  await page.screenshot({ path: fichier, fullPage: pleinePage });
}

// One step of a path, then its screenshot: the whole page, or with `{ pleinePage: false }` only
// what the window shows.
export async function etape(page, nom, action, { pleinePage = true } = {}) {
  etapeCourante = nom;
  await action();
  await capture(page, nom, pleinePage);
}

// Le libellé exact d'un bouton ou d'un lien. Chromium compte le glyphe des icônes dans le nom
// accessible : ce qui n'est ni lettre ni chiffre est toléré autour du texte.
// How a table fits the box that scrolls it, `cellules` its cells to check (a selector inside the
// table): the cells that lie beyond the box's right edge (their text, else their class or place),
// the pixels the box scrolls and the page's width.
export async function tenueDansSaBoite(page, idTable, cellules) {
  return page.evaluate(([id, selecteur]) => {
    const table = document.getElementById(id);
    const boite = table.closest('.table-responsive');
    const droite = boite.getBoundingClientRect().right;
    const coupees = Array.from(table.querySelectorAll(selecteur))
      .filter((c) => c.getBoundingClientRect().right > droite + 0.5)
      .map((c) => c.textContent.trim() || c.className || c.cellIndex);
    return { coupees: [...new Set(coupees)], defile: boite.scrollWidth - boite.clientWidth,
      page: document.documentElement.scrollWidth };
  }, [idTable, cellules]);
}

export function libelleExact(texte) {
  const echappe = texte.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  return new RegExp(`^[^\\p{L}\\p{N}]*${echappe}[^\\p{L}\\p{N}]*$`, 'u');
}

export function portLibre() {
  return new Promise((resoudre, rejeter) => {
    const s = net.createServer();
    s.unref();
    s.on('error', rejeter);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resoudre(port));
    });
  });
}

export const attendre = (ms) => new Promise((r) => setTimeout(r, ms));

// Une fenêtre modale vue une fois son animation d'ouverture finie : Bootstrap ignore la croix
// tant qu'elle s'ouvre encore, et la fenêtre resterait alors ouverte.
export async function modaleVue(page, selecteur) {
  await page.locator(`${selecteur}.show`).waitFor();
  await page.waitForFunction((s) => getComputedStyle(document.querySelector(s)).opacity === '1', selecteur);
}

// La plateforme de l'éditeur, sur un port local : /api/notifications répond `avis`, le reste 404.
// Les serveurs lancés ensuite la prennent pour source des avis ; la vérification de version et le
// compte rendu des comptes restent éteints. Rend le serveur, à fermer en fin de parcours.
export async function plateformeAvis(avis) {
  const plateforme = http.createServer((req, res) => {
    if (new URL(req.url, 'http://x').pathname !== '/api/notifications') { res.writeHead(404).end(); return; }
    res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ notifications: avis }));
  });
  await new Promise((ok) => plateforme.listen(0, '127.0.0.1', ok));
  process.env.NOTIFICATIONS_URL = `http://127.0.0.1:${plateforme.address().port}/api/notifications`;
  process.env.VERSION_CHECK_URL = '';
  process.env.TELEMETRIE_COMPTES_URL = '';
  return plateforme;
}

// Le courrier du service en ligne : un vrai serveur SMTP local (tests/email/serveur_smtp.py,
// STARTTLS sur un certificat de test que le serveur reconnaît par SSL_CERT_FILE). `dernier()`
// rend le texte du dernier message reçu (partie text/plain décodée), `nombre()` leur nombre.
export async function demarrerCourrier(dossier) {
  const base = path.join(dossier, 'smtp');
  fs.mkdirSync(base, { recursive: true });
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=localhost',
    '-addext', 'subjectAltName=DNS:localhost,IP:127.0.0.1', '-keyout', path.join(base, 'smtp.key'),
    '-out', path.join(base, 'smtp.pem')], { stdio: 'ignore' });
  const processus = spawn('/usr/bin/python3', [path.join(RACINE, 'tests', 'email', 'serveur_smtp.py'), base, 'starttls',
    'envoi@sorvane.test', 'mot-de-passe-smtp'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    processus.stdout.once('data', (d) => resolve(Number(String(d).trim())));
    processus.once('exit', () => reject(new EchecParcours('Le serveur SMTP de test ne démarre pas.')));
  });
  const messages = () => {
    const d = path.join(base, 'messages');
    return fs.existsSync(d) ? fs.readdirSync(d).filter((f) => f.endsWith('.eml')).sort() : [];
  };
  return {
    processus,
    env: { SMTP_SERVER: 'localhost', SMTP_PORT: String(port), SMTP_LOGIN: 'envoi@sorvane.test',
      SMTP_PASSWORD: 'mot-de-passe-smtp', SSL_CERT_FILE: path.join(base, 'smtp.pem') },
    nombre: () => messages().length,
    dernier: () => {
      const liste = messages();
      if (!liste.length) return '';
      const brut = fs.readFileSync(path.join(base, 'messages', liste[liste.length - 1]), 'latin1');
      const m = /Content-Type: text\/plain[^\r]*\r\n(?:[^\r]+\r\n)*\r\n([A-Za-z0-9+\/=\r\n]+)/.exec(brut);
      return m ? Buffer.from(m[1].replace(/\s/g, ''), 'base64').toString('utf8') : '';
    },
  };
}

// En production le service exige un compte de connexion distinct de l'administrateur pour ses
// requêtes : celui-ci, sur la même base, est créé au premier démarrage.
function compteRequetes(urlAdmin) {
  const u = new URL(urlAdmin);
  u.username = 'sorvane_requetes_e2e';
  u.password = randomBytes(12).toString('hex');
  return u.toString();
}

// Le port choisi était pris par un autre programme quand le serveur a voulu s'y mettre.
export class PortPris extends EchecParcours {}

// Démarre le serveur et attend qu'il réponde ; échoue tôt s'il s'arrête en route. `enLigne` :
// l'adresse de la base PostgreSQL du service en ligne ; `basedir` : le dossier des gabarits et des
// fichiers statiques. `autres` : d'autres variables d'environnement du serveur.
// Le serveur est prêt quand il dit écouter sur son port : une réponse sur ce port peut venir d'un
// autre programme qui l'a pris entre son choix et le démarrage. Le serveur refuse alors de démarrer
// sur un port pris (PortPris, pour en choisir un autre).
export async function demarrerServeur(dossier, port, enLigne, basedir, courrier = null, autres = {}) {
  const sortie = path.join(dossier, 'serveur.out');
  const debut = fs.existsSync(sortie) ? fs.statSync(sortie).size : 0;
  const depuisLeDebut = () => fs.readFileSync(sortie).subarray(debut).toString('utf8');
  const journal = fs.openSync(sortie, 'a');
  const serveur = spawn(BINAIRE, ['--port', String(port)], {
    cwd: RACINE,
    stdio: ['ignore', journal, journal],
    env: {
      ...process.env,
      LOCAL_DATA_DIR: dossier,
      UPLOAD_FOLDER: path.join(dossier, 'uploads'),
      SECRET_KEY: randomBytes(32).toString('hex'),
      FLASK_ENV: 'production',
      ...(enLigne ? { SORVANE_MODE: 'saas', SORVANE_DB_URL: enLigne, SORVANE_DB_URL_APP: compteRequetes(enLigne),
                      SORVANE_SAAS_URL: `http://127.0.0.1:${port}` }
                  : { SORVANE_MODE_BUREAU: '1' }),
      ...(courrier ? courrier.env : {}),
      // La clé des secrets chiffrés (codes de double authentification).
      ...(enLigne ? { EMCEF_ENCRYPTION_KEY: randomBytes(32).toString('base64url') + '=' } : {}),
      SORVANE_BASEDIR: basedir,
      ...autres,
    },
  });
  fs.closeSync(journal);
  let fin = null;
  serveur.on('exit', (code, signal) => { fin = { code, signal }; });
  const limite = Date.now() + DELAI_DEMARRAGE_MS;
  while (Date.now() < limite) {
    if (fin !== null && depuisLeDebut().includes(`Le port ${port} est déjà utilisé`)) {
      throw new PortPris(`Le port ${port} était déjà pris.`);
    }
    verifier(fin === null, `Le serveur s'est arrêté au démarrage (code ${fin?.code}, signal ${fin?.signal}).`);
    if (depuisLeDebut().includes(`écoute sur http://127.0.0.1:${port}`)) {
      try {
        const r = await fetch(`http://127.0.0.1:${port}/`, { redirect: 'manual' });
        if (r.status > 0) return serveur;
      } catch { /* pas encore à l'écoute */ }
    }
    await attendre(100);
  }
  serveur.kill('SIGKILL');
  throw new EchecParcours(`Le serveur ne répond pas après ${DELAI_DEMARRAGE_MS / 1000} s.`);
}

export async function arreterServeur(serveur) {
  if (!serveur || serveur.exitCode !== null || serveur.signalCode !== null) return;
  const fini = new Promise((r) => serveur.once('exit', r));
  serveur.kill('SIGTERM');
  const delai = attendre(5000).then(() => 'délai');
  if ((await Promise.race([fini, delai])) === 'délai') {
    serveur.kill('SIGKILL');
    await fini;
  }
}

// Les dernières lignes du journal de l'application, pour comprendre un échec.
export function finJournal(dossier) {
  for (const f of [path.join(dossier, 'logs', 'sorvane.log'), path.join(dossier, 'serveur.out')]) {
    try {
      const lignes = fs.readFileSync(f, 'utf8').trimEnd().split('\n');
      if (lignes.length && lignes[0]) return `${f} :\n  ${lignes.slice(-15).join('\n  ')}`;
    } catch { /* fichier absent */ }
  }
  return '(journal du serveur vide)';
}

// The page's helpers of a path: navigation checked for errors, buttons and links of the
// content, flash messages, login.
export function outilsPage(page, base) {
  // Toute page servie en erreur arrête le parcours à l'étape où elle survient.
  const erreurs = [];
  page.on('response', (r) => {
    if (!r.request().isNavigationRequest() || r.request().frame() !== page.mainFrame()) return;
    const ligne = `${r.status()} ${r.request().method()} ${new URL(r.url()).pathname}`;
    navigations.push(ligne);
    if (r.status() >= 400) erreurs.push(ligne);
  });
  // Une erreur de script dans une page est un défaut au même titre qu'une page en erreur.
  page.on('pageerror', (e) => erreurs.push(`erreur de script sur ${new URL(page.url()).pathname} : ${e.message}`));
  const sansErreur = () => verifier(erreurs.length === 0, `Page en erreur : ${erreurs.join(' ; ')}.`);

  // Clique, attend la page d'arrivée (qui peut garder l'adresse du formulaire envoyé) et vérifie
  // son adresse et qu'aucune page n'est tombée en erreur en chemin.
  const cliquer = async (cible, urlAttendue) => {
    await Promise.all([
      page.waitForEvent('framenavigated', { predicate: (f) => f === page.mainFrame() }),
      cible.click(),
    ]);
    await page.waitForLoadState('load');
    sansErreur();
    verifier(urlAttendue.test(urlCourante()),
      `Adresse attendue après le clic : ${urlAttendue}, adresse atteinte : ${urlCourante()}.`);
  };
  const aller = async (chemin) => {
    await page.goto(base + chemin, { waitUntil: 'load' });
    sansErreur();
  };
  // Boutons et liens du contenu de la page, hors barre du haut et menu des modules.
  const bouton = (nom) => page.locator('main').getByRole('button', { name: libelleExact(nom) });
  const lien = (nom) => page.locator('main').getByRole('link', { name: libelleExact(nom) });
  const messages = async () => (await page.locator('.alert').allInnerTexts()).map((t) => t.trim());
  const attendreMessage = async (texte, quoi) => {
    const m = await messages();
    verifier(m.some((x) => x.includes(texte)), `${quoi} : message « ${texte} » attendu, messages affichés : ${JSON.stringify(m)}.`);
  };
  const urlCourante = () => new URL(page.url()).pathname;
  // Logs in from the login page being shown.
  const seConnecter = async (compte) => {
    await page.fill('input[name="email"]', compte.email);
    await page.fill('input[name="password"]', compte.password);
    await cliquer(bouton('Se connecter'), /\/dashboard$/);
    await attendreMessage(`Bienvenue ${compte.prenom} !`, 'Connexion');
  };
  const connexion = async (compte) => {
    await aller('/login_local');
    await seConnecter(compte);
  };
  // Fills the form that creates a cabinet (a local workspace or an on-line sign-up) with the
  // fields of `compte`.
  const remplirCabinet = async (compte) => {
    for (const [champ, valeur] of [['nom_cabinet', compte.cabinet], ['prenom', compte.prenom], ['nom', compte.nom],
      ['email', compte.email], ['password', compte.password], ['password_confirm', compte.password]])
      await page.fill(`input[name="${champ}"]`, valeur);
  };
  // On-line, from the sign-up page being shown: signs up the cabinet of `compte` with the code
  // mailed to it (`courrier`, the tests' mail server), ending on the dashboard. The cabinet only
  // exists once the address is proved by that code.
  const envoyerInscription = async (compte, courrier) => {
    await remplirCabinet(compte);
    await cliquer(page.locator('form button[type="submit"]'), /\/verifier-email$/);
    const code = /\n\n(\d{6})\n\n/.exec(courrier.dernier())?.[1];
    verifier(code, `Le courrier d'inscription doit porter un code à 6 chiffres : ${courrier.dernier()}`);
    await page.fill('input[name="code"]', code);
    await cliquer(page.locator('form#form-code-inscription button[type="submit"]'), /\/dashboard$/);
  };
  const inscription = async (compte, courrier) => {
    await aller('/inscription');
    await envoyerInscription(compte, courrier);
  };
  const codeRecuperation = async (quoi) => {
    const code = (await page.locator('#code-recuperation').innerText()).trim();
    verifier(/^[0-9A-F]{4}(-[0-9A-F]{4}){3}$/.test(code),
      `${quoi} : code de récupération attendu sous la forme XXXX-XXXX-XXXX-XXXX, lu « ${code} ».`);
    return code;
  };

  // Creates a SARL société with the fiscal year 2025 (created on `dateCreation` when given)
  // through the wizard, from a page that offers "Nouvelle société"; returns its id, its page
  // being shown.
  const creerSociete = async (raisonSociale, dateCreation, ifu) => {
    await cliquer(lien('Nouvelle société'), /\/societes\/creer$/);
    await page.fill('input[name="raison_sociale"]', raisonSociale);
    if (ifu) await page.fill('#ifu', ifu);
    await page.selectOption('select[name="forme_juridique"]', 'SARL');
    if (dateCreation) await page.fill('#date_creation', dateCreation);
    await cliquer(bouton('Suivant'), /\/etape2$/);
    await page.fill('input[name="exercice_n_debut"]', '2025-01-01');
    await page.fill('input[name="exercice_n_fin"]', '2025-12-31');
    await cliquer(bouton('Suivant'), /\/etape3$/);
    await cliquer(bouton('Suivant'), /\/etape4$/);
    await cliquer(bouton('Créer la société'), /\/societes\/\d+$/);
    return urlCourante().match(/\/societes\/(\d+)$/)[1];
  };

  // A new local workspace for `admin`, logged in (no address typed after the first), and a SARL société with the fiscal year
  // 2025 (created on `dateCreation` when given, with the IFU `ifu` when given); returns the société's id, its page
  // being shown.
  const cabinetEtSociete = async (admin, raisonSociale, dateCreation, ifu) => {
    await aller('/');
    await cliquer(lien('Travailler en local'), /\/creer-cabinet-local$/);
    await remplirCabinet(admin);
    await cliquer(bouton('Créer l\'espace de travail'), /\/creer-cabinet-local$/);
    await codeRecuperation('Création de l\'espace de travail');
    await cliquer(lien('J\'ai noté le code, continuer'), /\/login_local$/);
    await seConnecter(admin);
    return creerSociete(raisonSociale, dateCreation, ifu);
  };

  // Types each entry of `ecritures` ({ journal, piece, compte, libelle, debit, contrepartie }) on the
  // entry page of société `societeId`, from the keyboard alone, one step each, and waits for its
  // confirmation.
  const saisirAuClavier = async (societeId, ecritures) => {
    const clavier = page.keyboard;
    for (const [i, e] of ecritures.entries()) {
      await etape(page, `saisie-${i + 1}`, async () => {
        if (i === 0) await aller(`/societes/${societeId}/saisie`);
        await page.focus('#sv-date');
        await clavier.press('Enter');
        await clavier.type(e.journal);
        await clavier.press('Enter');
        await clavier.type(e.piece);
        await clavier.press('Enter');
        await clavier.type(e.compte);
        await clavier.press('Enter');
        await clavier.type(e.libelle);
        await clavier.press('Tab');
        await clavier.press('Enter');
        await clavier.press('Enter');
        await clavier.type(e.debit);
        await clavier.press('Enter');
        await clavier.press('Enter');
        await clavier.type(e.contrepartie);
        for (let k = 0; k < 5; k += 1) await clavier.press('Enter');
        await Promise.all([page.waitForEvent('load'), clavier.press('Control+Enter')]);
        await attendreMessage('Écriture enregistrée', `Validation de l'écriture ${i + 1}`);
      });
    }
  };

  // Chooses in the list `liste` the option whose text starts with `debut`.
  const choisir = async (liste, debut) => {
    const valeur = await liste.evaluate((s, d) => [...s.options].find((o) => o.text.trim().startsWith(d))?.value, debut);
    verifier(valeur !== undefined, `Option « ${debut}… » introuvable.`);
    await liste.selectOption(valeur);
  };
  // Turns e-MECeF on, in test mode with the local service's token, for the société whose
  // invoicing pages are under `facturation`, of IFU `ifu`, its sales on the journal VEN.
  const activerEmecef = async (facturation, ifu) => {
    await aller(`${facturation}/parametres`);
    await page.check('#emecef_actif');
    await page.fill('#emecef_token', 'jeton-e2e');
    await page.selectOption('#emecef_mode', 'test');
    await page.fill('#emecef_identifiant_contribuable', ifu);
    await choisir(page.locator('#journal_vente_id'), 'VEN');
    await cliquer(bouton('Enregistrer').first(), /\/parametres$/);
    await attendreMessage('Paramètres de facturation mis à jour.', 'Paramètres');
  };

  return { aller, cliquer, bouton, lien, messages, attendreMessage, urlCourante, connexion, remplirCabinet,
           envoyerInscription, inscription, codeRecuperation, sansErreur, creerSociete, cabinetEtSociete, saisirAuClavier,
           choisir, activerEmecef };
}

// ------------------------------------------------------------------ le service e-MECeF local

// Le service e-MECeF local : son adresse et son certificat passent au serveur par l'environnement.
export async function demarrerService() {
  const dossier = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvane-e2e-emecef-'));
  const service = spawn(path.join(path.dirname(BINAIRE), 'emulateur_emecef'), ['--token', 'jeton-e2e', '--dossier', dossier], { stdio: ['ignore', 'pipe', 'inherit'] });
  let sortie = '';
  await new Promise((resoudre, rejeter) => {
    const limite = setTimeout(() => rejeter(new Error('Le service e-MECeF local ne démarre pas.')), 10000);
    service.stdout.on('data', (d) => {
      sortie += d;
      if (sortie.includes('SORVANE_EMECEF_CA=')) { clearTimeout(limite); resoudre(); }
    });
    service.on('exit', () => rejeter(new Error('Le service e-MECeF local s\'est arrêté.')));
  });
  for (const ligne of sortie.split('\n')) {
    const [cle, valeur] = ligne.split('=');
    if (cle && valeur) process.env[cle.trim()] = ligne.slice(cle.length + 1).trim();
  }
  process.env.EMCEF_ENCRYPTION_KEY = randomBytes(32).toString('base64').replace(/\+/g, '-').replace(/\//g, '_');
  return { service, dossier };
}

// The emulator's tester side (its control address, its portal page), over HTTPS with its own
// certificate: only the test process may drive it.
export function demanderAuService(methode, chemin, corps) {
  const adresse = new URL(chemin, process.env.SORVANE_EMECEF_URL_TEST);
  return new Promise((resoudre, rejeter) => {
    const req = https.request(adresse, { method: methode, ca: fs.readFileSync(process.env.SORVANE_EMECEF_CA),
      headers: corps ? { 'Content-Type': 'application/json' } : {} }, (r) => {
      let texte = '';
      r.setEncoding('utf8');
      r.on('data', (d) => { texte += d; });
      r.on('end', () => resoudre({ statut: r.statusCode, texte }));
    });
    req.on('error', rejeter);
    if (corps) req.write(JSON.stringify(corps));
    req.end();
  });
}

// ------------------------------------------------------------------ lancement

// Headless chromium on the profile folder `profil`; `autres`: more options of its context.
export async function ouvrirChromium(profil, autres = {}) {
  const navigateur = await chromium.launchPersistentContext(profil, {
    executablePath: CHROMIUM,
    headless: true,
    args: OPTIONS_CHROMIUM,
    locale: 'fr-FR',
    viewport: { width: 1280, height: 900 },
    ...autres,
  });
  navigateur.setDefaultTimeout(DELAI_PAGE_MS);
  return navigateur;
}

// Returned by one run when the browser's page crashed under it.
const NAVIGATEUR_TOMBE = 2;

// `[port, serveur]` : `demarrer(port)` sur un port libre, un autre choisi quand un programme l'a pris
// entre-temps (trois essais).
async function surUnPortLibre(demarrer) {
  for (let essai = 1; ; ++essai) {
    const port = await portLibre();
    try {
      return [port, await demarrer(port)];
    } catch (e) {
      if (!(e instanceof PortPris) || essai === 3) throw e;
    }
  }
}

// Runs a path (`parcours(page, base, dossier)`, `dossier` being the server's data folder) against
// a server started on a fresh data folder, in a fresh chromium profile; 0 when it passes, 1
// otherwise (step and reason printed). With `{ enLigne: true }` the server is the on-line service
// on a throwaway PostgreSQL cluster of its own. `basedir`: the folder of the server's templates
// and static files (the repository by default). With `{ enLigne: true, poste: true }` a desktop
// server runs beside the on-line one, on a data folder of its own, the on-line server being its
// service: the path receives it as a fifth argument `{ base, dossier, processus, relancer }`, and
// the on-line server's process as a sixth. `racineDonnees`: the folder in which the data folder is
// made (the system's temporary folder by default), such as a small disk of the test's own.
export async function lancer(parcours, options = {}) {
  const issue = await lancerUneFois(parcours, options);
  if (issue !== NAVIGATEUR_TOMBE) return issue;
  // Chromium's renderer, not the program, died under the machine's load: the whole path again,
  // from a fresh data folder and profile; a second crash fails.
  console.error('Le moteur de rendu de Chromium s\'est arrêté : le parcours reprend depuis le début.');
  etapeCourante = 'démarrage';
  numeroCapture = 0;
  navigations.length = 0;
  return (await lancerUneFois(parcours, options)) === 0 ? 0 : 1;
}

async function lancerUneFois(parcours, { enLigne = false, basedir = RACINE, poste = false, racineDonnees = os.tmpdir() } = {}) {
  verifier(fs.existsSync(BINAIRE), `Programme serveur introuvable : ${BINAIRE} (construisez la cible sorvane).`);
  verifier(fs.existsSync(CHROMIUM), `Navigateur introuvable : ${CHROMIUM} (paquet Debian chromium).`);
  fs.mkdirSync(CAPTURES, { recursive: true });
  for (const f of fs.readdirSync(CAPTURES))
    if (/^(\d\d-.*|echec)\.png$/.test(f)) fs.rmSync(path.join(CAPTURES, f));

  const dossier = fs.mkdtempSync(path.join(racineDonnees, 'sorvane-e2e-'));
  const profil = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvane-e2e-chromium-'));
  const dossierPg = enLigne ? fs.mkdtempSync(path.join(os.tmpdir(), 'pg-e2e-')) : null;
  const pgTemporaire = (action) => execFileSync(path.join(RACINE, 'script', 'pg_temporaire'), [action, dossierPg], { encoding: 'utf8' }).trim();
  const dossierPoste = poste ? fs.mkdtempSync(path.join(os.tmpdir(), 'sorvane-e2e-poste-')) : null;
  let serveur = null;
  let serveurPoste = null;
  let courrier = null;
  let navigateur = null;
  let page = null;
  try {
    // Interrompu (délai de ctest, Ctrl-C), le test ne laisse ni serveur ni dossier derrière lui.
    for (const signal of ['SIGINT', 'SIGTERM']) {
      process.once(signal, () => {
        serveur?.kill('SIGKILL');
        serveurPoste?.kill('SIGKILL');
        courrier?.processus.kill('SIGKILL');
        fs.rmSync(dossier, { recursive: true, force: true });
        if (dossierPoste) fs.rmSync(dossierPoste, { recursive: true, force: true });
        fs.rmSync(profil, { recursive: true, force: true });
        console.error(`Interrompu (${signal}) à l'étape « ${etapeCourante} ».`);
        process.exit(1);
      });
    }
    // En ligne, les comptes se prouvent par courrier : un serveur SMTP local les reçoit. Le port
    // du serveur se choisit ensuite, pour qu'il ne puisse plus être celui du courrier.
    if (enLigne) courrier = await demarrerCourrier(dossier);
    const urlPg = enLigne ? pgTemporaire('start') : null;
    let port, portPoste;
    [port, serveur] = await surUnPortLibre((p) => demarrerServeur(dossier, p, urlPg, basedir, courrier));
    let posteLance = null;
    if (poste) {
      const demarrerPoste = (p = portPoste) => demarrerServeur(dossierPoste, p, null, basedir, null,
        { SORVANE_SAAS_URL: `http://127.0.0.1:${port}` });
      [portPoste, serveurPoste] = await surUnPortLibre(demarrerPoste);
      // `processus` : le programme du poste ; `relancer()` le redémarre sur son dossier et son port
      // (après qu'un parcours l'a arrêté).
      posteLance = { base: `http://127.0.0.1:${portPoste}`, dossier: dossierPoste, processus: serveurPoste,
        relancer: async () => { serveurPoste = posteLance.processus = await demarrerPoste(); } };
    }
    // Un profil neuf et vide, pour que rien d'un lancement précédent ne s'en mêle.
    navigateur = await ouvrirChromium(profil);
    page = navigateur.pages()[0] ?? await navigateur.newPage();
    // `base.arreter()` : la base en ligne s'arrête sous le serveur qui tourne (une panne de la base) ;
    // `base.url` : son adresse d'administrateur.
    const baseEnLigne = { url: urlPg, arreter: () => { if (dossierPg) pgTemporaire('stop'); } };
    await parcours(page, `http://127.0.0.1:${port}`, dossier, courrier, posteLance, serveur, baseEnLigne);
    console.log(`Parcours réussi : ${numeroCapture} captures dans ${CAPTURES}.`);
    return 0;
  } catch (e) {
    const raison = e instanceof EchecParcours ? e.message : (e?.stack ?? String(e));
    console.error(`ÉCHEC à l'étape « ${etapeCourante} » : ${raison}`);
    if (page) {
      console.error(`Page affichée : ${page.url()}`);
      console.error(`Dernières pages demandées :\n  ${navigations.slice(-8).join('\n  ')}`);
      try { await page.screenshot({ path: path.join(CAPTURES, 'echec.png'), fullPage: true }); } catch { /* page fermée */ }
    }
    console.error(finJournal(dossier));
    if (dossierPoste) console.error(finJournal(dossierPoste));
    return /\b(page|target) crashed\b/i.test(String(e?.message ?? '')) ? NAVIGATEUR_TOMBE : 1;
  } finally {
    if (navigateur) await navigateur.close().catch(() => {});
    await arreterServeur(serveur);
    await arreterServeur(serveurPoste);
    if (courrier) { courrier.processus.stdin.end(); courrier.processus.kill('SIGTERM'); }
    if (dossierPg) try { pgTemporaire('stop'); } catch { /* déjà arrêté */ }
    fs.rmSync(dossier, { recursive: true, force: true });
    if (dossierPoste) fs.rmSync(dossierPoste, { recursive: true, force: true });
    fs.rmSync(profil, { recursive: true, force: true });
  }
}

