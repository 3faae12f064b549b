// Pages loaded in headless chromium up to `load` (the navigation's loadEventEnd: the page's HTML,
// its scripts and styles, laid out), each beside a floor page given with it; best and median of
// the repetitions after a first load, with what the median load waited on. Called by
// bench/pages_http.sh.
//
//   node bench/chargement_pages.mjs URL REPETITIONS "libellé|cookie|chemin|cookie_plancher|chemin_plancher" ...
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ouvrirChromium } from '../tests/e2e/outils.mjs';

const [base, repetitions, ...cas] = process.argv.slice(2);
const n = Number(repetitions) || 10;

async function contexte(cookie) {
  const profil = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvane-banc-chromium-'));
  const navigateur = await ouvrirChromium(profil);
  await navigateur.addCookies(cookie.split('; ').map((c) => {
    const i = c.indexOf('=');
    return { name: c.slice(0, i), value: c.slice(i + 1), url: base };
  }));
  return { navigateur, page: navigateur.pages()[0] ?? await navigateur.newPage(), profil };
}

// What a load waits on, from the navigation's own timing: the page's HTML received, the document
// read (DOMContentLoaded) and the files the browser still asked the server for (neither taken
// from its cache nor revalidated away).
function jalons() {
  const t = performance.getEntriesByType('navigation')[0];
  const fichiers = performance.getEntriesByType('resource');
  return {
    load: t.loadEventEnd, html: t.responseEnd, dcl: t.domContentLoadedEventEnd,
    demandes: fichiers.filter((f) => f.transferSize > 0).length, fichiers: fichiers.length,
  };
}

async function mesurer(page, chemin) {
  const mesures = [];
  let noeuds = 0;
  for (let i = 0; i <= n; i += 1) {
    const r = await page.goto(base + chemin, { waitUntil: 'load' });
    if (!r || r.status() !== 200) throw new Error(`${chemin} : HTTP ${r && r.status()}`);
    const m = await page.evaluate(jalons);
    if (i > 0) mesures.push(m);
    noeuds = await page.evaluate(() => document.getElementsByTagName('*').length);
  }
  mesures.sort((a, b) => a.load - b.load);
  const med = mesures[Math.floor((mesures.length - 1) / 2)];
  return `${mesures[0].load.toFixed(1).padStart(7)} ms (médiane ${med.load.toFixed(1).padStart(7)} : HTML ${med.html.toFixed(0)}, ` +
    `DOMContentLoaded ${med.dcl.toFixed(0)}, ${med.demandes}/${med.fichiers} fichiers au serveur) ${String(noeuds).padStart(5)} éléments`;
}

const ouverts = new Map();
async function pagePour(cookie) {
  if (!ouverts.has(cookie)) ouverts.set(cookie, await contexte(cookie));
  return ouverts.get(cookie).page;
}

try {
  for (const c of cas) {
    const [libelle, cookie, chemin, cookiePlancher, cheminPlancher] = c.split('|');
    const plein = await mesurer(await pagePour(cookie), chemin);
    const plancher = await mesurer(await pagePour(cookiePlancher), cheminPlancher);
    console.log(`    ${libelle.padEnd(34)} ${plein}   | société vide : ${plancher}`);
  }
} finally {
  for (const { navigateur, profil } of ouverts.values()) {
    await navigateur.close();
    fs.rmSync(profil, { recursive: true, force: true });
  }
}
