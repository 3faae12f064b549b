// Le passage en ligne dont le poste meurt entre l'import et la réponse : le poste est gelé
// (SIGSTOP) pendant que le service reçoit son cabinet, le service l'importe, puis le poste est
// tué (SIGKILL). Le même paquet renvoyé obtient le même cabinet, et seulement avec son secret ; le
// poste relancé, tant que le service ne répond pas, ouvre le cabinet en lecture seule et dit
// pourquoi ; dès que le service répond, il termine son passage en ligne.
//
//   node tests/e2e/bascule_interrompue.mjs [--binaire build/sorvane] [--racine <dépôt>]
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { etape, lancer, outilsPage, verifier, attendre } from './outils.mjs';

const ADMIN = { cabinet: 'Cabinet Coupure', prenom: 'Ama', nom: 'Sossou',
                email: 'ama.sossou@coupure.test', password: 'Coupure-2025!' };
const SOCIETE = 'Atelier Coupure SARL';
const LECTURE_SEULE = 'Envoi en ligne en cours de vérification : le cabinet est en lecture seule jusqu\'à la réponse du service.';

// Les dossiers de travail d'un serveur dont le nom commence par `prefixe`.
function dossiersDeTravail(dossier, prefixe) {
  const travail = path.join(dossier, 'travail');
  const r = [];
  for (const sous of fs.existsSync(travail) ? fs.readdirSync(travail) : []) {
    let noms = [];
    try { noms = fs.readdirSync(path.join(travail, sous)); } catch { /* pas un dossier, ou retiré */ }
    for (const n of noms) if (n.startsWith(prefixe)) r.push(path.join(travail, sous, n));
  }
  return r;
}

const journal = (dossier) => { try { return fs.readFileSync(path.join(dossier, 'logs', 'sorvane.log'), 'utf8'); } catch { return ''; } };

// La ligne du cabinet dans le fichier central du poste, lue par SQLite lui-même.
function cabinetDuPoste(dossier) {
  const script = 'import json,sqlite3,sys; c=sqlite3.connect(sys.argv[1]); c.row_factory=sqlite3.Row; '
    + 'print(json.dumps([dict(r) for r in c.execute("SELECT bascule_saas_le, bascule_saas_url, envoi_saas_id, envoi_saas_preuve FROM cabinets")]))';
  return JSON.parse(execFileSync('/usr/bin/python3', ['-c', script, path.join(dossier, 'compta_cabinet.db')], { encoding: 'utf8' }));
}

async function poster(url, champs, paquet) {
  const f = new FormData();
  for (const [k, v] of Object.entries(champs)) f.append(k, v);
  if (paquet) f.append('paquet', new Blob([paquet], { type: 'application/zip' }), 'paquet.zip');
  const r = await fetch(url, { method: 'POST', body: f });
  return { statut: r.status, corps: await r.json() };
}

async function parcours(page, base, dossier, courrier, poste, service) {
  const surPoste = outilsPage(page, poste.base);
  let paquet, envoi, cabinetEnLigne;

  await etape(page, 'cabinet-sur-le-poste', async () => {
    await surPoste.cabinetEtSociete(ADMIN, SOCIETE);
  });

  await etape(page, 'poste-gele-puis-tue-apres-import', async () => {
    await surPoste.aller('/admin/mode-travail');
    await page.locator('#confirmer-saas').check();
    await page.fill('#password-saas', ADMIN.password);
    await surPoste.bouton('Passer en ligne').click({ noWaitAfter: true });
    // Le service ne fait son dossier de réception qu'une fois tout le paquet reçu : le poste attend
    // alors sa réponse, et c'est là qu'il est gelé.
    const limite = Date.now() + 60000;
    while (dossiersDeTravail(dossier, 'sorvane_recu_').length === 0) {
      verifier(Date.now() < limite, 'Le service n\'a pas reçu le paquet.');
      await attendre(2);
    }
    process.kill(poste.processus.pid, 'SIGSTOP');
    const archive = dossiersDeTravail(poste.dossier, 'sorvane_paquet_')
      .flatMap((d) => fs.readdirSync(d).filter((n) => n.endsWith('.zip')).map((n) => path.join(d, n)))[0];
    verifier(archive, 'Le paquet du poste gelé doit être dans son dossier de travail.');
    paquet = fs.readFileSync(archive);
    while (!/Cabinet importé en ligne : (\d+)\./.test(journal(dossier))) {
      verifier(Date.now() < limite, 'Le service n\'a pas importé le cabinet.');
      await attendre(20);
    }
    cabinetEnLigne = Number(/Cabinet importé en ligne : (\d+)\./.exec(journal(dossier))[1]);
    process.kill(poste.processus.pid, 'SIGKILL');
    await new Promise((r) => (poste.processus.exitCode !== null || poste.processus.signalCode !== null ? r() : poste.processus.once('exit', r)));
    const [cabinet] = cabinetDuPoste(poste.dossier);
    // Le gel est tombé entre l'import et la réponse : le poste sait seulement qu'il a envoyé.
    verifier(cabinet.bascule_saas_le === null && /^[0-9a-f-]{36}$/.test(cabinet.envoi_saas_id ?? '')
      && cabinet.bascule_saas_url === base, `Envoi en cours attendu sur le poste tué : ${JSON.stringify(cabinet)}.`);
    envoi = cabinet;
  });

  await etape(page, 'meme-paquet-meme-cabinet', async () => {
    const champs = { email: ADMIN.email, password: ADMIN.password, version: 'test', envoi_id: envoi.envoi_saas_id };
    const autreSecret = 'f'.repeat(64);
    const cas = [
      // Le même paquet, avec son secret : le cabinet déjà importé, sans second import.
      { quoi: 'renvoi', preuve: envoi.envoi_saas_preuve, statut: 200, attendu: { ok: true, cabinet_id: cabinetEnLigne } },
      // Sans le secret, l'identifiant ne vaut rien : le paquet est refusé comme tout paquet dont
      // les adresses sont déjà celles de comptes en ligne.
      { quoi: 'autre secret', preuve: autreSecret, statut: 409, attendu: { ok: false } },
    ];
    for (const c of cas) {
      const r = await poster(`${base}/migration/recevoir`, { ...champs, preuve: c.preuve }, paquet);
      verifier(r.statut === c.statut && Object.entries(c.attendu).every(([k, v]) => r.corps[k] === v),
        `${c.quoi} : ${c.statut} ${JSON.stringify(c.attendu)} attendu, reçu ${r.statut} ${JSON.stringify(r.corps)}.`);
    }
    const imports = journal(dossier).match(/Cabinet importé en ligne : \d+\./g) ?? [];
    verifier(imports.length === 1, `Un seul import attendu sur le service, journal : ${JSON.stringify(imports)}.`);
    // L'état d'un envoi ne se dit qu'à qui en a le secret.
    for (const [preuve, recu] of [[envoi.envoi_saas_preuve, true], [autreSecret, false]]) {
      const r = await poster(`${base}/migration/etat-envoi`, { envoi_id: envoi.envoi_saas_id, preuve, emails: ADMIN.email });
      verifier(r.statut === 200 && r.corps.recu === recu && (recu ? r.corps.cabinet_id === cabinetEnLigne : !('cabinet_id' in r.corps)),
        `État de l'envoi (secret ${recu ? 'juste' : 'faux'}) : reçu ${JSON.stringify(r.corps)}.`);
    }
  });

  await etape(page, 'poste-relance-service-muet', async () => {
    // Le service gelé ne répond pas : le poste ne sait pas, et le dit.
    process.kill(service.pid, 'SIGSTOP');
    try {
      await poste.relancer();
      // Une page interroge le service gelé au plus toutes les 15 s et l'abandonne après 10 s :
      // la page de connexion et celle qui la suit peuvent attendre chacune autant.
      page.setDefaultTimeout(40000);
      try {
        await surPoste.connexion(ADMIN);
      } finally {
        page.setDefaultTimeout(15000);
      }
      await surPoste.attendreMessage(LECTURE_SEULE, 'Poste relancé sans réponse du service');
      const refus = await page.evaluate(async () => {
        const jeton = document.querySelector('[data-csrf]')?.dataset.csrf ?? '';
        const r = await fetch('/societes/creer', { method: 'POST', headers: { 'X-CSRFToken': jeton, 'X-Requested-With': 'XMLHttpRequest' },
          body: new URLSearchParams({ raison_sociale: 'Nouvelle SARL' }) });
        return { statut: r.status, corps: await r.json().catch(() => null) };
      });
      verifier(refus.statut === 409 && refus.corps?.error === LECTURE_SEULE,
        `Écriture refusée attendue pendant la vérification, reçu ${JSON.stringify(refus)}.`);
    } finally {
      process.kill(service.pid, 'SIGCONT');
    }
  });

  await etape(page, 'poste-apprend-le-passage', async () => {
    // Le poste redemande au service après un délai ; le service a le cabinet : le poste termine.
    const limite = Date.now() + 40000;
    for (;;) {
      await surPoste.aller('/dashboard');
      if (await page.getByRole('heading', { name: /Votre cabinet travaille en ligne/ }).count()) break;
      verifier(Date.now() < limite, 'Le poste n\'a pas appris que son cabinet est en ligne.');
      await attendre(2000);
    }
    const [cabinet] = cabinetDuPoste(poste.dossier);
    verifier(cabinet.bascule_saas_le !== null && cabinet.envoi_saas_id === null,
      `Passage terminé attendu sur le poste : ${JSON.stringify(cabinet)}.`);
    verifier(await page.locator('input[name="password"]').count() === 0, 'Le poste ne doit plus offrir de connexion.');
  });
}

process.exitCode = await lancer(parcours, { enLigne: true, poste: true });
