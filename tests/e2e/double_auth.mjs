// La double authentification du service en ligne dans un vrai navigateur : inscription par le
// code reçu par courrier, activation avec un code d'oathtool (le QR code et la clé affichés),
// connexion avec un code en faisant confiance au navigateur, puis nouvelle connexion sans code.
//
//   node tests/e2e/double_auth.mjs [--binaire build/sorvane] [--racine <dépôt>]
//
// Mêmes variables d'environnement que tests/e2e/parcours.mjs ; une grappe PostgreSQL jetable et
// un serveur SMTP local sont lancés.
import { execFileSync } from 'node:child_process';

import { etape, lancer, outilsPage, verifier } from './outils.mjs';

const ADMIN = { cabinet: 'Cabinet Deux Facteurs', prenom: 'Yao', nom: 'Koffi',
                email: 'yao.koffi@deux-facteurs.test', password: 'Deux-Facteurs-2025!' };

const totp = (cle) => execFileSync('oathtool', ['--totp', '-b', cle], { encoding: 'utf8' }).trim();
const pas = () => Math.floor(Date.now() / 30000);

async function parcours(page, base, dossier, courrier) {
  const { aller, cliquer, attendreMessage, urlCourante, connexion, inscription } = outilsPage(page, base);
  let cle;

  await etape(page, 'inscription-par-code', async () => {
    await inscription(ADMIN, courrier);
    await attendreMessage(`Bienvenue ${ADMIN.prenom} !`, 'Inscription');
  });

  let activeAuPas;
  await etape(page, 'activation', async () => {
    await aller('/profil');
    await cliquer(page.getByRole('link', { name: 'Activer la double authentification' }), /\/profil\/double-authentification$/);
    const src = await page.locator('#qr-2fa').getAttribute('src');
    verifier(src.startsWith('data:image/svg+xml;base64,'), `QR code attendu en image SVG, lu ${src.slice(0, 40)}.`);
    cle = (await page.locator('#secret-2fa').innerText()).replace(/\s/g, '');
    verifier(/^[A-Z2-7]{32}$/.test(cle), `Clé de 32 caractères base32 attendue, lue « ${cle} ».`);
    await page.fill('input[name="code"]', totp(cle));
    await cliquer(page.locator('#form-activer-2fa button[type="submit"]'), /\/profil\/double-authentification\/activer$/);
    // Le serveur a noté le pas de sa réponse, qu'une machine chargée peut rendre au pas suivant.
    activeAuPas = pas();
    const codes = await page.locator('#codes-secours li').allInnerTexts();
    verifier(codes.length === 10 && codes.every((c) => /^[a-z2-9]{5}-[a-z2-9]{5}$/.test(c.trim())),
      `Dix codes de secours attendus, lus ${JSON.stringify(codes)}.`);
  });

  await etape(page, 'connexion-avec-code-et-confiance', async () => {
    await aller('/logout');
    await aller('/login_local');
    await page.fill('input[name="email"]', ADMIN.email);
    await page.fill('input[name="password"]', ADMIN.password);
    await cliquer(page.getByRole('button', { name: 'Se connecter' }), /\/connexion\/code$/);
    // Le code de l'activation ne resert pas : celui du pas suivant.
    while (pas() <= activeAuPas) await new Promise((r) => setTimeout(r, 500));
    await page.fill('input[name="code"]', totp(cle));
    await page.check('#confiance');
    await cliquer(page.locator('#form-code-2fa button[type="submit"]'), /\/dashboard$/);
    await attendreMessage(`Bienvenue ${ADMIN.prenom} !`, 'Connexion avec code');
    const cookies = await page.context().cookies();
    verifier(cookies.some((c) => /^sv_appareil_\d+$/.test(c.name) && c.httpOnly && c.sameSite === 'Lax'),
      `Cookie de confiance attendu, cookies : ${cookies.map((c) => c.name).join(', ')}.`);
  });

  await etape(page, 'connexion-sans-code', async () => {
    await aller('/logout');
    await connexion(ADMIN);
    verifier(urlCourante() === '/dashboard', `Le navigateur de confiance doit ouvrir la session sans code (${urlCourante()}).`);
  });
}

process.exitCode = await lancer(parcours, { enLigne: true });
