// La reprise d'une SARL de négoce au 1er juillet, par les clics seuls depuis la page d'accueil :
// la balance de reprise importée avec plusieurs clients, le semestre importé (trois factures
// d'un même client, un chèque émis fin décembre que la banque n'a pas encore débité), le
// rapprochement de décembre validé avec ce chèque en suspens, le résultat des SIG égal à celui
// du compte de résultat, la clôture, puis dans le nouvel exercice chacune des trois factures
// lettrée seule contre son règlement et le rapprochement de janvier qui reprend le chèque.
//
//   node tests/e2e/reprise.mjs [--binaire build/sorvane] [--racine <dépôt>]
//
// Mêmes variables d'environnement que tests/e2e/parcours.mjs.
import { etape, lancer, libelleExact, outilsPage, verifier } from './outils.mjs';

const ADMIN = { cabinet: 'Cabinet Reprise Lagune', prenom: 'Fifamè', nom: 'Dossou',
                email: 'fifame.dossou@reprise-lagune.test', password: 'Reprise-Lagune-2025' };
const SOCIETE = 'Négoce Lagune SARL';
const NBSP = '\u00a0';
const normal = (t) => t.replace(/[\u00a0\u202f]/g, ' ').replace(/[ \t]+/g, ' ').trim();
const csv = (lignes) => Buffer.from(`\ufeff${lignes.map((l) => l.join(';')).join('\r\n')}\r\n`);

// Les soldes au 30 juin repris de l'ancien logiciel : deux clients, un fournisseur, la banque.
const BALANCE = csv([
  ['N° Compte', 'Libellé', 'Débit', 'Crédit', 'Solde Débit', 'Solde Crédit'],
  ['10100000', 'Capital social', '', '', '', '4729200'],
  ['411ZONGO', 'Client Zongo', '', '', '1200000', ''],
  ['411ADJOV', 'Client Adjovi', '', '', '750000', ''],
  ['401DOSSO', 'Fournisseur Dossou', '', '', '', '600000'],
  ['52100000', 'Banque Lagune', '', '', '3379200', ''],
]);

const JOURNAUX = csv([
  ['Code', 'Libellé', 'Type', 'Compte'],
  ['BQL', 'Banque Lagune', 'banque', '52100000'],
]);

const ENTETE = ['Date', 'Journal', 'Libelle', 'Compte', 'Compte_Auxiliaire', 'Libelle_Compte', 'Libelle_Compte_Auxiliaire',
  'Debit', 'Credit', 'Piece_1', 'Piece_2', 'Echeance', 'Code_Lettrage'];
const mouvement = (date, journal, libelle, compte, debit, credit, piece = '', piece2 = '', echeance = '') =>
  [date, journal, libelle, compte, '', '', '', debit, credit, piece, piece2, echeance, ''];

// Le semestre : les factures de Zongo restent ouvertes à la clôture ; Adjovi règle en décembre ;
// le chèque de Dossou n'est débité qu'en janvier.
const SEMESTRE = csv([ENTETE,
  mouvement('10/09/2025', 'ACH', 'Achat marchandises Dossou', '60100000', '400000', '', 'FD-12'),
  mouvement('10/09/2025', 'ACH', 'Achat marchandises Dossou', '401DOSSO', '', '400000', 'FD-12'),
  mouvement('15/09/2025', 'VEN', 'Facture FA-101 Zongo', '411ZONGO', '590000', '', 'FA-101', 'BC-7', '15/10/2025'),
  mouvement('15/09/2025', 'VEN', 'Facture FA-101 Zongo', '70100000', '', '590000', 'FA-101'),
  mouvement('20/10/2025', 'VEN', 'Facture FA-102 Zongo', '411ZONGO', '413000', '', 'FA-102', 'BC-8', '20/11/2025'),
  mouvement('20/10/2025', 'VEN', 'Facture FA-102 Zongo', '70100000', '', '413000', 'FA-102'),
  mouvement('25/11/2025', 'VEN', 'Facture FA-103 Zongo', '411ZONGO', '236000', '', 'FA-103', 'BC-9', '25/12/2025'),
  mouvement('25/11/2025', 'VEN', 'Facture FA-103 Zongo', '70100000', '', '236000', 'FA-103'),
  mouvement('05/12/2025', 'BQL', 'Règlement Adjovi', '52100000', '750000', '', 'VIR-881'),
  mouvement('05/12/2025', 'BQL', 'Règlement Adjovi', '411ADJOV', '', '750000', 'VIR-881'),
  mouvement('30/12/2025', 'BQL', 'Chèque 0001234 Dossou', '401DOSSO', '400000', '', 'CHQ-1234'),
  mouvement('30/12/2025', 'BQL', 'Chèque 0001234 Dossou', '52100000', '', '400000', 'CHQ-1234'),
  mouvement('31/12/2025', 'BQL', 'Frais bancaires décembre', '63100000', '24300', '', 'REL-12'),
  mouvement('31/12/2025', 'BQL', 'Frais bancaires décembre', '52100000', '', '24300', 'REL-12'),
]);

// Janvier : les trois règlements de Zongo, chacun de sa facture.
const JANVIER = csv([ENTETE,
  ...[['08/01/2026', 'FA-101', '590000'], ['14/01/2026', 'FA-102', '413000'], ['22/01/2026', 'FA-103', '236000']]
    .flatMap(([date, facture, montant]) => [
      mouvement(date, 'BQL', `Règlement ${facture} Zongo`, '52100000', montant, '', `RG-${facture}`),
      mouvement(date, 'BQL', `Règlement ${facture} Zongo`, '411ZONGO', '', montant, `RG-${facture}`),
    ]),
]);

async function parcours(page, base) {
  const { cliquer, bouton, lien, attendreMessage, cabinetEtSociete } = outilsPage(page, base);
  const menu = (nom) => page.locator('nav[aria-label="Modules"]').getByRole('link', { name: nom, exact: true });
  const importer = async (formulaire, fichier, nom, attendu) => {
    await page.setInputFiles(`${formulaire} input[type="file"]`, { name: nom, mimeType: 'text/csv', buffer: fichier });
    await cliquer(page.locator(`${formulaire} button[type="submit"]`), /\/imports$/);
    await attendreMessage(attendu, `Import de ${nom}`);
  };
  let id;

  await etape(page, 'cabinet-et-societe', async () => {
    id = await cabinetEtSociete(ADMIN, SOCIETE, '2018-03-01');
  });

  await etape(page, 'balance-de-reprise', async () => {
    await cliquer(menu('Import'), new RegExp(`/societes/${id}/imports$`));
    await page.fill('#date_import', '2025-07-01');
    await importer('#form-balance', BALANCE, 'balance_30_juin.csv', 'Balance importée : 5 ligne(s) dans le journal RBAL au 01/07/2025');
    await importer('#form-journaux', JOURNAUX, 'journaux.csv', '1 journal/journaux importé(s)');
    await importer('#form-ecritures', SEMESTRE, 'semestre.csv', '7 écriture(s) importée(s) — 14 ligne(s)');
  });

  // The bank page of a month: the account's book balance, then the lines of the statement pointed
  // and the statement's balance typed, the gap falling to 0,00 before the validation.
  const ecart = () => page.locator('#sv-ecart');
  const rangeeBanque = (libelle) => page.locator('tr', { hasText: libelle });
  const rapprocher = async (dateFin, soldeComptable, pointees, releve) => {
    await cliquer(menu('Rapprochement bancaire'), new RegExp(`/societes/${id}/rapprochement`));
    await page.selectOption('#sv-journal', { label: 'BQL — Banque Lagune' });
    await page.fill('#sv-date-fin', dateFin);
    await cliquer(bouton('Afficher'), new RegExp(`/societes/${id}/rapprochement$`));
    verifier(normal(await page.locator('#sv-solde-comptable').innerText()) === soldeComptable,
      `Solde comptable au ${dateFin} attendu ${soldeComptable}, lu ${await page.locator('#sv-solde-comptable').innerText()}.`);
    for (const libelle of pointees) await rangeeBanque(libelle).locator('input.sv-ref-non').check();
    await Promise.all([page.waitForEvent('load'), page.locator('#sv-pointer').click()]);
    await page.fill('#sv-solde-releve', releve);
    await ecart().filter({ hasText: /^0,00$/ }).waitFor();
    await Promise.all([page.waitForEvent('load'), page.locator('#sv-valider').click()]);
    return normal(await page.locator('#sv-arrete-valide').innerText());
  };

  // Décembre : le solde d'ouverture repris sur RBAL est le point de départ du premier
  // rapprochement, pas une opération à pointer ; le chèque de Dossou, pas encore débité, reste en
  // suspens.
  await etape(page, 'rapprochement-de-decembre', async () => {
    const valide = await rapprocher('2025-12-31', '3 704 900,00',
      ['Règlement Adjovi', 'Frais bancaires décembre'], '4 104 900,00');
    verifier(await rangeeBanque('Balance 52100000').count() === 0,
      'La balance de reprise (RBAL) ne doit pas figurer parmi les opérations à pointer.');
    verifier(valide.includes('Rapprochement validé au 31/12/2025') && valide.includes('1 opération(s) en suspens')
      && valide.includes('Chèque 0001234 Dossou'), `Décembre doit être validé avec le chèque en suspens : ${valide}.`);
  });

  // Deux exercices cochés côte à côte ou un seul : les états de 2025 seuls.
  const etat = async (onglet, tableau) => {
    await cliquer(page.locator(`main a[data-onglet="${onglet}"]`), new RegExp(`/societes/${id}/etats/editions/${onglet}$`));
    await page.check('#fmode_e');
    for (const c of await page.locator('main input[type="checkbox"][name="exercices"]').all()) await c.uncheck();
    await page.locator('main').getByLabel('2025', { exact: true }).check();
    await cliquer(bouton('Générer'), new RegExp(`/societes/${id}/etats/editions/${onglet}$`));
    return normal(await page.locator(tableau).innerText());
  };

  await etape(page, 'sig-et-compte-de-resultat', async () => {
    await cliquer(menu('États — SIG'), new RegExp(`/societes/${id}/etats/editions/`));
    const sig = await etat('sig', 'table.sv-sig');
    const cr = await etat('bilan', 'table.sv-compte-resultat');
    // Ventes 1 239 000, achats 400 000, frais bancaires 24 300.
    for (const [quoi, texte] of [['Les SIG', sig], ['Le compte de résultat', cr]])
      verifier(/RÉSULTAT NET[^\n]*814 700/.test(texte), `${quoi} de 2025 doivent finir sur un résultat net de 814 700 ; lu : ${texte.slice(-500)}.`);
  });

  await etape(page, 'cloture', async () => {
    await cliquer(page.locator('a.navbar-brand'), /\/(dashboard|societes\/\d+)$/);
    if (!new RegExp(`/societes/${id}$`).test(new URL(page.url()).pathname))
      await cliquer(page.locator('main tr', { hasText: SOCIETE }).getByRole('link', { name: 'Ouvrir' }), new RegExp(`/societes/${id}`));
    const ligne = page.locator('table.sv-exercices tbody tr', { hasText: '2025' });
    verifier(await ligne.locator('input[name="generer_an"]').isChecked(), 'La clôture doit proposer les À-Nouveaux.');
    page.once('dialog', (d) => d.accept());
    // Adjovi's invoice and its December payment cancel out, and so do Dossou's September invoice
    // and his December cheque: lettered before the opening is made. Zongo's invoices stay open.
    await cliquer(ligne.getByRole('button', { name: libelleExact('Clôturer') }), /\/cloturer\/lettrage$/);
    const proposes = await page.locator('form.sv-cloture-lettrage').innerText();
    verifier(proposes.includes('411ADJOV') && proposes.includes('401DOSSO') && proposes.includes('CHQ-1234')
      && !proposes.includes('411ZONGO'),
      `Adjovi, soldé, et la facture de Dossou avec son chèque doivent être proposés au lettrage, pas Zongo : ${proposes}`);
    await cliquer(bouton('Lettrer les lignes cochées et clôturer'), new RegExp(`/societes/${id}$`));
    await attendreMessage('Exercice 2025 clôturé.', 'Clôture');
    await attendreMessage('2 groupe(s) de lignes de tiers lettré(s).', 'Clôture');
  });

  await etape(page, 'reglements-de-janvier', async () => {
    await cliquer(menu('Import'), new RegExp(`/societes/${id}/imports$`));
    await importer('#form-ecritures', JANVIER, 'janvier.csv', '3 écriture(s) importée(s) — 6 ligne(s)');
  });

  // Dans le nouvel exercice, chaque facture reprise à nouveau se lettre seule contre son règlement.
  await etape(page, 'lettrage-facture-par-facture', async () => {
    await cliquer(menu('Consultation'), new RegExp(`/societes/${id}/revision/consultation`));
    await page.fill('#sv-recherche-compte', '411ZONGO');
    await cliquer(page.locator('.sv-compte:not(.d-none)', { hasText: '411ZONGO' }).first(), /\/revision\/consultation\/\d+$/);
    const rangee = (texte) => page.locator('tr.sv-ligne', { hasText: texte });
    for (const [facture, montant] of [['FA-102', '413 000,00'], ['FA-101', '590 000,00'], ['FA-103', '236 000,00']]) {
      for (const c of await page.locator('.sv-coche').all()) await c.uncheck();
      const reprise = page.locator('tr.sv-ligne', { hasText: facture }).filter({ hasNotText: 'Règlement' });
      verifier((await reprise.count()) === 1, `La facture ${facture} doit être reprise seule à nouveau, ${await reprise.count()} ligne(s) lue(s).`);
      verifier(normal(await reprise.innerText()).includes(montant), `La reprise de ${facture} doit porter ${montant}.`);
      await reprise.locator('.sv-coche').check();
      await rangee(`Règlement ${facture}`).locator('.sv-coche').check();
      verifier(normal(await page.locator('#sv-solde-sel').textContent()) === '0,00',
        `${facture} et son règlement : solde 0,00 attendu, lu ${await page.locator('#sv-solde-sel').textContent()}.`);
      await Promise.all([page.waitForEvent('load'), bouton('Lettrer').click()]);
      const code = (await reprise.locator('.sv-code').innerText()).trim();
      verifier(code !== '' && code === (await rangee(`Règlement ${facture}`).locator('.sv-code').innerText()).trim(),
        `${facture} et son règlement doivent porter le même code, lu « ${code} ».`);
    }
    const codes = await page.locator('.sv-code').allInnerTexts();
    verifier(codes.length === 6 && new Set(codes.map((c) => c.trim())).size === 3,
      `Six lignes lettrées par trois codes attendues, lu ${JSON.stringify(codes)}.`);
  });

  // Janvier repart du chèque de décembre : débité avec les trois règlements, rien ne reste en suspens.
  await etape(page, 'rapprochement-de-janvier', async () => {
    const valide = await rapprocher('2026-01-31', '4 943 900,00',
      ['Chèque 0001234 Dossou', 'Règlement FA-101', 'Règlement FA-102', 'Règlement FA-103'], '4 943 900,00');
    verifier(valide.includes('Rapprochement validé au 31/01/2026') && valide.includes('0 opération(s) en suspens'),
      `Janvier doit être validé sans opération en suspens : ${valide}.`);
  });
}

process.exitCode = await lancer(parcours);
