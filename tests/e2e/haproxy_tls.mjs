// Le service en ligne tel qu'il est déployé : le HAProxy de Debian avec la configuration de
// deploy/haproxy.cfg (TLS sur un certificat auto-signé fait ici par openssl) devant deux processus
// du programme sur la même base PostgreSQL, démarrés en même temps. Le HTTP renvoie vers le HTTPS ;
// dans le navigateur, inscription d'un cabinet, déconnexion puis connexion par le proxy : les
// cookies Secure tiennent, et les deux processus ont servi des pages.
//
//   node tests/e2e/haproxy_tls.mjs [--binaire build/sorvane] [--racine <dépôt>]
//
// La base : une base neuve sur le serveur de SORVANE_TEST_PG_URL, sinon une grappe jetable lancée
// par script/pg_temporaire.
import { execFileSync, spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import {
  CAPTURES, EchecParcours, RACINE, arreterServeur, attendre, demarrerCourrier, demarrerServeur, etape, finJournal,
  outilsPage, ouvrirChromium, portLibre, verifier,
} from './outils.mjs';

const ADMIN = { cabinet: 'Cabinet Derrière Le Proxy', prenom: 'Kossi', nom: 'Agbo',
                email: 'kossi.agbo@proxy.test', password: 'Derriere-Le-Proxy-2025!' };

// What HAProxy's stats socket says of each server of the backend: { sorvane1: { etat, reponses2xx } }.
async function etatServeurs(socket) {
  const texte = await new Promise((ok, ko) => {
    let t = '';
    const c = net.createConnection({ path: socket }, () => c.write('show stat\n'));
    c.on('data', (d) => { t += d; });
    c.on('end', () => ok(t));
    c.on('error', ko);
  });
  const lignes = texte.split('\n');
  const noms = lignes[0].replace(/^# /, '').split(',');
  const r = {};
  for (const l of lignes.slice(1)) {
    const v = l.split(',');
    if (v[0] !== 'sorvane' || !/^sorvane\d+$/.test(v[1])) continue;
    r[v[1]] = { etat: v[noms.indexOf('status')], reponses2xx: Number(v[noms.indexOf('hrsp_2xx')]) };
  }
  return r;
}

function reponseHttp(url) {
  return new Promise((ok, ko) => {
    http.get(url, (r) => { r.resume(); ok({ statut: r.statusCode, adresse: r.headers.location }); }).on('error', ko);
  });
}

async function parcours(page, base, courrier, socket) {
  const { aller, attendreMessage, urlCourante, connexion, inscription } = outilsPage(page, base);

  await etape(page, 'inscription-par-le-proxy', async () => {
    await inscription(ADMIN, courrier);
    await attendreMessage('Votre adresse e-mail est vérifiée', 'Inscription');
  });

  await etape(page, 'connexion-par-le-proxy', async () => {
    await aller('/logout');
    await connexion(ADMIN);
    const cookies = await page.context().cookies(base);
    verifier(cookies.length > 0 && cookies.every((c) => c.secure),
      `Les cookies du service doivent être Secure : ${JSON.stringify(cookies.map((c) => [c.name, c.secure]))}.`);
    // La session vit dans la base : chaque page, servie par l'un ou l'autre processus, la retrouve.
    for (let i = 0; i < 6; i += 1) {
      await aller('/dashboard');
      verifier(urlCourante() === '/dashboard', `Le tableau de bord doit rester ouvert, adresse : ${urlCourante()}.`);
    }
    const etats = await etatServeurs(socket);
    verifier(Object.keys(etats).length === 2 && Object.values(etats).every((e) => e.etat === 'UP' && e.reponses2xx > 0),
      `Les deux processus doivent être en service et avoir servi des pages : ${JSON.stringify(etats)}.`);
  });
}

async function principal() {
  const dossier = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvane-e2e-tls-'));
  const profil = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvane-e2e-chromium-'));
  const urlTest = process.env.SORVANE_TEST_PG_URL;
  const dossierPg = urlTest ? null : fs.mkdtempSync(path.join(os.tmpdir(), 'pg-e2e-'));
  const nomBase = `e2e_tls_${randomBytes(4).toString('hex')}`;
  const compte = `sorvane_e2e_tls_${randomBytes(4).toString('hex')}`;
  const psql = (sql) => execFileSync('psql', [urlTest, '-qAt', '-c', sql], { encoding: 'utf8' });
  const serveurs = [];
  let haproxy = null;
  let courrier = null;
  let navigateur = null;
  let page = null;
  fs.mkdirSync(CAPTURES, { recursive: true });
  const nettoyer = () => {
    haproxy?.kill('SIGKILL');
    for (const s of serveurs) s.kill('SIGKILL');
    courrier?.processus.kill('SIGKILL');
  };
  for (const signal of ['SIGINT', 'SIGTERM']) process.once(signal, () => { nettoyer(); process.exit(1); });
  try {
    let urlAdmin;
    if (urlTest) {
      psql(`CREATE DATABASE ${nomBase}`);
      const u = new URL(urlTest);
      u.pathname = `/${nomBase}`;
      urlAdmin = u.toString();
    } else {
      urlAdmin = execFileSync(path.join(RACINE, 'script', 'pg_temporaire'), ['start', dossierPg], { encoding: 'utf8' }).trim();
    }
    const urlApp = new URL(urlAdmin);
    urlApp.username = compte;
    urlApp.password = randomBytes(12).toString('hex');

    courrier = await demarrerCourrier(dossier);
    const [portHttp, portHttps, port1, port2] = [await portLibre(), await portLibre(), await portLibre(), await portLibre()];
    // Les deux processus partagent leurs clés, comme les instances d'une même unité systemd.
    const communs = {
      SECRET_KEY: randomBytes(32).toString('hex'),
      EMCEF_ENCRYPTION_KEY: randomBytes(32).toString('base64url') + '=',
      SORVANE_DB_URL_APP: urlApp.toString(),
      SORVANE_PROXY_CONFIANCE: '127.0.0.1',
      SORVANE_SAAS_URL: `https://127.0.0.1:${portHttps}`,
      NOTIFICATIONS_URL: '', VERSION_CHECK_URL: '', TELEMETRIE_COMPTES_URL: '',
    };
    const lances = await Promise.all([port1, port2].map((port, i) => {
      const d = path.join(dossier, `processus${i + 1}`);
      fs.mkdirSync(d);
      return demarrerServeur(d, port, urlAdmin, RACINE, courrier, communs);
    }));
    serveurs.push(...lances);

    const tls = path.join(dossier, 'tls');
    fs.mkdirSync(tls);
    execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=localhost',
      '-addext', 'subjectAltName=DNS:localhost,IP:127.0.0.1', '-keyout', path.join(tls, 'cle.pem'),
      '-out', path.join(tls, 'certificat.pem')], { stdio: 'ignore' });
    fs.writeFileSync(path.join(tls, 'sorvane.pem'),
      fs.readFileSync(path.join(tls, 'certificat.pem'), 'utf8') + fs.readFileSync(path.join(tls, 'cle.pem'), 'utf8'));
    const socket = path.join(dossier, 'haproxy.sock');
    const configuration = path.join(dossier, 'haproxy.cfg');
    execFileSync(path.join(RACINE, 'deploy', 'copie_haproxy.sh'), [configuration, String(portHttp), String(portHttps),
      path.join(tls, 'sorvane.pem'), socket, String(port1), String(port2)]);
    const journalProxy = fs.openSync(path.join(dossier, 'haproxy.log'), 'a');
    haproxy = spawn('/usr/sbin/haproxy', ['-db', '-f', configuration], { stdio: ['ignore', journalProxy, journalProxy] });
    fs.closeSync(journalProxy);
    let etats = {};
    for (let i = 0; i < 100; i += 1) {
      try {
        etats = await etatServeurs(socket);
        if (Object.values(etats).filter((e) => e.etat === 'UP').length === 2) break;
      } catch { /* pas encore à l'écoute */ }
      await attendre(100);
    }
    verifier(Object.values(etats).filter((e) => e.etat === 'UP').length === 2,
      `HAProxy doit voir les deux processus en service : ${JSON.stringify(etats)}.`);

    // Le HTTP ne sert rien : il renvoie vers la même adresse en HTTPS.
    const renvoi = await reponseHttp(`http://127.0.0.1:${portHttp}/login_local?x=1`);
    verifier(renvoi.statut === 301 && /^https:\/\/127\.0\.0\.1(:\d+)?\/login_local\?x=1$/.test(renvoi.adresse ?? ''),
      `Le HTTP doit renvoyer vers le HTTPS : ${renvoi.statut} ${renvoi.adresse}.`);

    // Le certificat est auto-signé : le navigateur l'accepte sans autorité.
    navigateur = await ouvrirChromium(profil, { ignoreHTTPSErrors: true });
    page = navigateur.pages()[0] ?? await navigateur.newPage();
    await parcours(page, `https://127.0.0.1:${portHttps}`, courrier, socket);
    console.log('Parcours réussi : connexion par HAProxy et TLS devant deux processus.');
    return 0;
  } catch (e) {
    console.error(`ÉCHEC : ${e instanceof EchecParcours ? e.message : (e?.stack ?? String(e))}`);
    if (page) console.error(`Page affichée : ${page.url()}`);
    for (const i of [1, 2]) console.error(finJournal(path.join(dossier, `processus${i}`)));
    try { console.error(fs.readFileSync(path.join(dossier, 'haproxy.log'), 'utf8').split('\n').slice(-15).join('\n')); } catch { /* absent */ }
    return 1;
  } finally {
    if (navigateur) await navigateur.close().catch(() => {});
    haproxy?.kill('SIGTERM');
    for (const s of serveurs) await arreterServeur(s);
    if (courrier) { courrier.processus.stdin.end(); courrier.processus.kill('SIGTERM'); }
    if (urlTest) {
      try { psql(`DROP DATABASE IF EXISTS ${nomBase} WITH (FORCE)`); psql(`DROP ROLE IF EXISTS ${compte}`); } catch { /* déjà fait */ }
    } else {
      try { execFileSync(path.join(RACINE, 'script', 'pg_temporaire'), ['stop', dossierPg]); } catch { /* arrêté */ }
    }
    fs.rmSync(dossier, { recursive: true, force: true });
    fs.rmSync(profil, { recursive: true, force: true });
  }
}

process.exitCode = await principal();
