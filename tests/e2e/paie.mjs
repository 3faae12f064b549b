// La paie dans un vrai navigateur : barèmes saisis sur la page des paramètres, un salarié, son
// bulletin de mars modifié dans la grille (les totaux se mettent à jour sans recharger) et son pied,
// validé, puis le net et la date de paiement retrouvés dans le PDF du bulletin.
//
//   node tests/e2e/paie.mjs [--binaire build/sorvane] [--racine <dépôt>]
//
// Mêmes variables d'environnement que tests/e2e/parcours.mjs.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { etape, lancer, outilsPage, verifier } from './outils.mjs';

const ADMIN = { cabinet: 'Cabinet Paie Claire', prenom: 'Rodrigue', nom: 'Hounkpè',
                email: 'rodrigue@paie-claire.test', password: 'Paie-Claire-2025' };
const SOCIETE = 'Atelier Zinvié SARL';

const BAREMES = [
  { type: 'taux_cnss', champs: { taux_salarial: '3.6', taux_patronal: '15.4' } },
  { type: 'risques_pro', champs: { taux: '4' } },
  { type: 'bareme_its', champs: { exoneration_base: '60000' },
    tranches: [['90000', '10'], ['50000', '15'], ['', '19']] },
];

const chiffres = (t) => t.replace(/[\s\u00a0\u202f]/g, '');

async function parcours(page, base, dossier) {
  const { aller, cliquer, bouton, attendreMessage, cabinetEtSociete } = outilsPage(page, base);

  let paie;
  await etape(page, 'cabinet-et-societe', async () => {
    // Créée en 2018 : les écritures de 2025 y sont permises.
    paie = `/societes/${await cabinetEtSociete(ADMIN, SOCIETE, '2018-01-15')}/paie`;
  });

  await etape(page, 'baremes', async () => {
    for (const b of BAREMES) {
      await aller(`${paie}/parametres`);
      await page.selectOption('#type_parametre', b.type);
      await page.fill('#date_effet', '2025-01-01');
      for (const [nom, valeur] of Object.entries(b.champs)) await page.fill(`#sv-bareme input[name="${nom}"]`, valeur);
      for (const [i, [largeur, taux]] of (b.tranches ?? []).entries()) {
        await page.locator('#sv-bareme input[name="tranche_largeur"]').nth(i).fill(largeur);
        await page.locator('#sv-bareme input[name="tranche_taux"]').nth(i).fill(taux);
      }
      await cliquer(bouton('Enregistrer une version'), /\/paie\/parametres$/);
      await attendreMessage('Barème enregistré.', `Barème ${b.type}`);
    }
  });

  await etape(page, 'salarie', async () => {
    await aller(`${paie}/salaries/nouveau`);
    for (const [champ, valeur] of [['nom', 'AGBO'], ['prenoms', 'Jean'], ['date_entree', '2019-06-01'],
      ['n_cnss', 'CN-AGBO'], ['n_ifu', 'IFU-AGBO'], ['taux_horaire', '1250'],
      ['date_dernier_bulletin_externe', '2025-02-28'], ['solde_conges_dernier_bulletin_externe', '10.50']])
      await page.fill(`#${champ}`, valeur);
    await cliquer(bouton('Enregistrer'), /\/paie\/salaries$/);
  });

  await etape(page, 'bulletin-modifie', async () => {
    await aller(`${paie}/bulletins`);
    await page.fill('#periode_fin', '2025-03-31');
    await cliquer(bouton('Établir le bulletin'), /\/paie\/bulletins\/\d+$/);
    const quantite = page.locator('#sv-lignes tbody tr').first().locator('input[name="quantite"]');
    await quantite.waitFor();
    verifier((await quantite.inputValue()) === '173.33', `Heures proposées : 173.33 attendu, lu « ${await quantite.inputValue()} ».`);
    const net = page.locator('#sv-total-net_paye td').nth(1);
    const avant = chiffres(await net.innerText());
    await quantite.fill('160');
    await quantite.press('Tab');
    await page.waitForFunction(() => {
      const td = document.querySelector('#sv-total-net_paye td:nth-child(2)');
      return td && td.textContent.replace(/[\s\u00a0\u202f]/g, '') === '176300';
    });
    verifier(avant !== '176300', `Le net affiché avant la modification devait différer de 176 300 (lu ${avant}).`);
    const montant = await page.locator('#sv-lignes tbody tr').first().locator('input[name="montant"]').inputValue();
    verifier(montant === '200000', `Montant de la ligne recalculé : 200000 attendu, lu « ${montant} ».`);
    // The footer is saved as soon as it changes.
    await Promise.all([
      page.waitForResponse((r) => r.url().endsWith('/api/pied') && r.status() === 200),
      page.fill('#sv-date-paiement', '2025-04-02'),
    ]);
  });

  await etape(page, 'validation-et-pdf', async () => {
    await cliquer(bouton('Valider le bulletin'), /\/paie\/bulletins\/\d+$/);
    await attendreMessage('Bulletin validé : écriture comptable générée dans le journal PAI.', 'Validation');
    const href = await page.locator('#sv-export-pdf').getAttribute('href');
    const r = await page.request.get(base + href);
    verifier(r.status() === 200, `PDF du bulletin : statut ${r.status()}.`);
    const fichier = path.join(dossier, 'bulletin.pdf');
    fs.writeFileSync(fichier, await r.body());
    const texte = spawnSync('pdftotext', ['-layout', fichier, '-'], { encoding: 'utf8' });
    if (texte.error) return;  // poppler absent : le statut suffit
    for (const attendu of ['176 300 FCFA', 'Date : 02/04/2025'])
      verifier(texte.stdout.includes(attendu), `Le PDF doit montrer « ${attendu} » :\n${texte.stdout}`);
  });
}

process.exit(await lancer(parcours));
