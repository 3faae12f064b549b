// La clôture d'un mois, dans un vrai navigateur : le rapprochement bancaire d'un journal de banque
// (pointage, écart montré pendant la saisie du solde du relevé, validation refusée pour un écart
// puis acceptée avec un chèque émis non encaissé laissé en suspens, état PDF téléchargé et relu ;
// avril repart du chèque, le pointe et se valide ; mai se rapproche depuis un relevé camt.053
// importé, sa ligne pointée par « Tout valider »), puis l'annexe de TVA déductible de mars (la
// liste du mois, une base corrigée à la main, le classeur EDI téléchargé et relu), mars verrouillé
// depuis l'aide une fois l'annexe exportée, et une écriture tapée en mars refusée.
//
//   node tests/e2e/rapprochement_declarations.mjs [--binaire build/sorvane] [--racine <dépôt>]
//
// Mêmes variables d'environnement que tests/e2e/parcours.mjs. Le classeur EDI de l'administration
// n'est pas livré : le serveur sert ici un dossier de base dont static/data contient un classeur
// de synthèse de la même disposition.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { RACINE, etape, lancer, outilsPage, tenueDansSaBoite, verifier } from './outils.mjs';

const ADMIN = { cabinet: 'Cabinet Clôture Mensuelle', prenom: 'Edem', nom: 'Agbo',
                email: 'edem.agbo@cloture.test', password: 'Cloture-Mois-2025' };
const SOCIETE = 'Quincaillerie du Port SARL';
const normal = (t) => t.replace(/[\u00a0\u202f]/g, ' ').trim();

// The folder served as the program's base: the repository's templates and static files, and a
// synthetic EDI workbook in static/data.
function dossierDeBase() {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvane-e2e-base-'));
  // Templates are read through a link; static files are served only from inside their folder,
  // hence a copy (a few hundred kilobytes).
  fs.symlinkSync(path.join(RACINE, 'app'), path.join(base, 'app'));
  for (const entree of ['static', 'LOGOS'])
    if (fs.existsSync(path.join(RACINE, entree))) fs.cpSync(path.join(RACINE, entree), path.join(base, entree), { recursive: true, dereference: true });
  fs.mkdirSync(path.join(base, 'static', 'data'), { recursive: true });
  const script = String.raw`
import sys, zipfile
lignes = ''.join('<row r="%d">%s</row>' % (r, ''.join(
    '<c r="I%d"><f>H%d*0.18</f><v>0</v></c>' % (r, r) if c == 'I' else '<c r="%s%d"/>' % (c, r) for c in 'BCDEFGHIJK'))
    for r in range(17, 2017))
entete = ''.join('<row r="%d"><c r="C%d"/></row>' % (r, r) for r in (9, 11, 13))
ns = 'http://schemas.openxmlformats.org/spreadsheetml/2006/main'
rel = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships'
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('[Content_Types].xml', '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.ms-excel.sheet.macroEnabled.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>')
    z.writestr('_rels/.rels', '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="%s/officeDocument" Target="xl/workbook.xml"/></Relationships>' % rel)
    z.writestr('xl/workbook.xml', '<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="%s" xmlns:r="%s"><sheets><sheet name="SAISIE" sheetId="1" r:id="rId1"/></sheets><calcPr calcId="191029"/></workbook>' % (ns, rel))
    z.writestr('xl/_rels/workbook.xml.rels', '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="%s/worksheet" Target="worksheets/sheet1.xml"/></Relationships>' % rel)
    z.writestr('xl/worksheets/sheet1.xml', '<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="%s"><sheetData>%s%s</sheetData></worksheet>' % (ns, entete, lignes))
`;
  execFileSync('/usr/bin/python3', ['-c', script, path.join(base, 'static', 'data', 'edi-annexe-TVA.xlsm')]);
  return base;
}

async function parcours(page, base, dossier) {
  const { aller, attendreMessage, cabinetEtSociete } = outilsPage(page, base);
  let societeId;
  let fichier;
  const sql = (requete) => execFileSync('sqlite3', [fichier, requete]).toString().trim();
  let banque;

  await etape(page, 'livres-de-mars', async () => {
    societeId = await cabinetEtSociete(ADMIN, SOCIETE);
    fichier = path.join(dossier, 'societes', `societe_${societeId}.db`);
    const compte = (numero, libelle, extra = '') => `
      INSERT INTO comptes (societe_id, numero, libelle${extra ? ', is_auxiliary, ifu' : ''})
        SELECT ${societeId}, '${numero}', '${libelle}'${extra} WHERE NOT EXISTS (SELECT 1 FROM comptes WHERE numero = '${numero}');`;
    const id = (numero) => `(SELECT id FROM comptes WHERE numero = '${numero}')`;
    const ecriture = (journal, date, libelle, lignes) => `
      INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, montant)
        VALUES (${societeId}, (SELECT id FROM exercices WHERE code = '2025'), (SELECT id FROM journaux WHERE code = '${journal}'),
                '${date}', '${libelle}', ${lignes[0][1]});` + lignes.map(([numero, debit, credit, piece], i) => `
      INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, piece_1, debit, credit)
        VALUES (${societeId}, (SELECT id FROM ecritures WHERE libelle = '${libelle}'), ${i}, ${id(numero)}, '${libelle}',
                ${piece ? `'${piece}'` : 'NULL'}, ${debit}, ${credit});`).join('');
    // Amounts in centimes, as the file keeps them.
    sql(compte('52199000', 'Banque du Port') + compte('70199000', 'Ventes e2e') + compte('60199000', 'Achats e2e')
      + compte('44520000', 'TVA déductible') + compte('40119900', 'Fournisseur Soleil', ", 1, '3201900000001'") + `
      INSERT INTO journaux (societe_id, code, libelle, type_journal, compte_id)
        VALUES (${societeId}, 'BQ9', 'Banque du Port', 'banque', ${id('52199000')});
      INSERT INTO journaux (societe_id, code, libelle, type_journal) VALUES (${societeId}, 'AC9', 'Achats e2e', 'achats');`
      + ecriture('BQ9', '2025-03-05', 'Encaissement client', [['52199000', 50000000, 0], ['70199000', 0, 50000000]])
      + ecriture('BQ9', '2025-03-12', 'Paiement loyer', [['60199000', 20000000, 0], ['52199000', 0, 20000000]])
      + ecriture('BQ9', '2025-03-28', 'Chèque 0042 Soleil', [['60199000', 5000000, 0], ['52199000', 0, 5000000]])
      + ecriture('AC9', '2025-03-15', 'Facture FA-101', [['60199000', 10000000, 0, 'FA-101'], ['44520000', 1800000, 0, 'FA-101'],
        ['40119900', 0, 11800000, 'FA-101']]));
    banque = sql("SELECT id FROM journaux WHERE code = 'BQ9'");
  });

  const ecart = () => page.locator('#sv-ecart');
  const ligne = (libelle) => page.locator('tr', { hasText: libelle });
  await etape(page, 'pointage', async () => {
    await aller(`/societes/${societeId}/rapprochement?journal_id=${banque}&search=1&date_fin=2025-03-31`);
    const texte = normal(await page.locator('main').innerText());
    verifier(texte.includes('Opérations non pointées (3)'), 'Les trois mouvements de mars doivent attendre leur pointage.');
    verifier(normal(await page.locator('#sv-solde-comptable').innerText()) === '250 000,00',
      `Solde comptable attendu 250 000,00, lu ${await page.locator('#sv-solde-comptable').innerText()}.`);
    // The cheque is not on the statement: only the two other movements are pointed.
    await ligne('Encaissement client').locator('input.sv-ref-non').check();
    await ligne('Paiement loyer').locator('input.sv-ref-non').check();
    await Promise.all([page.waitForEvent('load'), page.locator('#sv-pointer').click()]);
    const apres = normal(await page.locator('main').innerText());
    verifier(apres.includes('Pointées, non encore validées (2)') && apres.includes('Opérations non pointées (1)'),
      'Les deux mouvements doivent être pointés, le chèque rester non pointé.');
    verifier(normal(await page.locator('#sv-solde-rapproche').innerText()) === '300 000,00',
      'Le solde rapproché doit ajouter le chèque non encaissé au solde comptable.');
  });

  await etape(page, 'validation-refusee', async () => {
    await page.fill('#sv-solde-releve', '299 000');
    await ecart().filter({ hasText: /^-1\s000,00$/ }).waitFor();
    verifier(await ecart().evaluate((e) => e.classList.contains('text-danger')), 'Un écart non nul doit se voir en rouge.');
    await page.locator('#sv-valider').click();
    await page.locator('#sv-message', { hasText: 'doit être nul' }).waitFor();
    const message = normal(await page.locator('#sv-message').innerText());
    verifier(message === 'L\'écart (-1 000,00) doit être nul pour valider le rapprochement.', `Message d'écart inattendu : ${message}.`);
  });

  await etape(page, 'validation-et-pdf', async () => {
    await page.fill('#sv-solde-releve', '300 000,00');
    await ecart().filter({ hasText: /^0,00$/ }).waitFor();
    verifier(await ecart().evaluate((e) => e.classList.contains('text-success')), 'Un écart nul doit se voir en vert.');
    await Promise.all([page.waitForEvent('load'), page.locator('#sv-valider').click()]);
    const valide = normal(await page.locator('#sv-arrete-valide').innerText());
    verifier(valide.includes('Rapprochement validé au 31/03/2025') && valide.includes('1 opération(s) en suspens')
      && valide.includes('Chèque 0042 Soleil'), `L'état validé doit lister le chèque en suspens : ${valide}.`);
    const [telechargement] = await Promise.all([page.waitForEvent('download'),
      page.locator('main a', { hasText: 'État PDF' }).click()]);
    verifier(telechargement.suggestedFilename() === 'rapprochement_BQ9_20250331.pdf',
      `Nom de l'état inattendu : ${telechargement.suggestedFilename()}.`);
    const pdf = path.join(dossier, telechargement.suggestedFilename());
    await telechargement.saveAs(pdf);
    verifier(fs.readFileSync(pdf).subarray(0, 5).toString() === '%PDF-', 'L\'état reçu doit être un PDF.');
    const texte = normal(execFileSync('pdftotext', ['-layout', pdf, '-']).toString());
    const suspens = texte.slice(texte.indexOf('Opérations non rapprochées à cette date'));
    verifier(texte.includes('Solde rapproché') && suspens.includes('Chèque 0042 Soleil'),
      `L'état PDF doit donner le solde rapproché et le chèque en suspens : ${texte}`);
  });

  await etape(page, 'avril-repart-du-cheque', async () => {
    await aller(`/societes/${societeId}/rapprochement?journal_id=${banque}&search=1&date_fin=2025-04-30`);
    verifier(normal(await page.locator('#sv-depart').innerText()).includes('Dernier rapprochement validé au 31/03/2025'),
      'Avril doit repartir du rapprochement de mars.');
    verifier(normal(await ligne('Chèque 0042 Soleil').innerText()).includes('En suspens au 31/03/2025'),
      'Le chèque doit être repris comme en suspens au 31/03/2025.');
    await ligne('Chèque 0042 Soleil').locator('input.sv-ref-non').check();
    await Promise.all([page.waitForEvent('load'), page.locator('#sv-pointer').click()]);
    await page.fill('#sv-solde-releve', '250 000,00');
    await ecart().filter({ hasText: /^0,00$/ }).waitFor();
    await Promise.all([page.waitForEvent('load'), page.locator('#sv-valider').click()]);
    const valide = normal(await page.locator('#sv-arrete-valide').innerText());
    verifier(valide.includes('Rapprochement validé au 30/04/2025') && valide.includes('0 opération(s) en suspens'),
      `Avril doit être validé sans opération en suspens : ${valide}.`);
  });

  await etape(page, 'mai-depuis-le-releve-importe', async () => {
    sql(`INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, montant)
           VALUES (${societeId}, (SELECT id FROM exercices WHERE code = '2025'), ${banque}, '2025-05-06', 'Encaissement mai', 10000000);
         INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, debit, credit)
           SELECT ${societeId}, id, 0, (SELECT id FROM comptes WHERE numero = '52199000'), libelle, 10000000, 0 FROM ecritures WHERE libelle = 'Encaissement mai';
         INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, debit, credit)
           SELECT ${societeId}, id, 1, (SELECT id FROM comptes WHERE numero = '70199000'), libelle, 0, 10000000 FROM ecritures WHERE libelle = 'Encaissement mai';`);
    const solde = (code, montant, jour) => `<Bal><Tp><CdOrPrtry><Cd>${code}</Cd></CdOrPrtry></Tp><Amt Ccy="XOF">${montant}</Amt>`
      + `<CdtDbtInd>CRDT</CdtDbtInd><Dt><Dt>${jour}</Dt></Dt></Bal>`;
    const releve = '<?xml version="1.0" encoding="UTF-8"?><Document xmlns="urn:iso:std:iso:20022:tech:xsd:camt.053.001.08">'
      + '<BkToCstmrStmt><GrpHdr><MsgId>MAI</MsgId><CreDtTm>2025-06-01T08:00:00</CreDtTm></GrpHdr><Stmt><Id>MAI</Id>'
      + solde('OPBD', '250000', '2025-05-01') + solde('CLBD', '350000.00', '2025-05-31')
      + '<Ntry><Amt Ccy="XOF">100000</Amt><CdtDbtInd>CRDT</CdtDbtInd><Sts><Cd>BOOK</Cd></Sts><BookgDt><Dt>2025-05-07</Dt></BookgDt>'
      + '<AcctSvcrRef>BQ-0507</AcctSvcrRef><NtryDtls><TxDtls><RmtInf><Ustrd>VIR CLIENT MAI</Ustrd></RmtInf></TxDtls></NtryDtls></Ntry>'
      + '</Stmt></BkToCstmrStmt></Document>';
    await aller(`/societes/${societeId}/rapprochement?journal_id=${banque}&search=1&date_fin=2025-05-31`);
    const bloc = page.locator('#sv-releves');
    if (!(await bloc.evaluate((e) => e.open))) await bloc.locator('summary').click();
    await page.setInputFiles('#sv-fichier-releve', { name: 'releve_mai.xml', mimeType: 'application/xml', buffer: Buffer.from(releve) });
    await Promise.all([page.waitForEvent('load'), bloc.getByRole('button', { name: 'Importer un relevé' }).click()]);
    await attendreMessage('Relevé importé : 1 ligne(s) ajoutée(s), 0 déjà présente(s).', 'Import du relevé de mai');
    await attendreMessage('concorde avec le solde du dernier rapprochement validé au 30/04/2025', 'Solde d\'ouverture de mai');
    const proposee = normal(await page.locator('#sv-lignes-releve tr', { hasText: 'VIR CLIENT MAI' }).innerText());
    verifier(proposee.includes('Encaissement mai'), `L'encaissement de mai doit être proposé pour la ligne du relevé : ${proposee}.`);
    await Promise.all([page.waitForEvent('load'), page.locator('#sv-tout-valider button').click()]);
    await attendreMessage('1 correspondance(s) exacte(s) pointée(s)', 'Tout valider');
    await Promise.all([page.waitForEvent('load'), page.locator('#sv-retour-rapprochement').click()]);
    verifier(normal(await page.locator('#sv-solde-releve').inputValue()) === '350 000,00',
      `Le solde du relevé importé doit être proposé, lu ${await page.locator('#sv-solde-releve').inputValue()}.`);
    await ecart().filter({ hasText: /^0,00$/ }).waitFor();
    await Promise.all([page.waitForEvent('load'), page.locator('#sv-valider').click()]);
    const valide = normal(await page.locator('#sv-arrete-valide').innerText());
    verifier(valide.includes('Rapprochement validé au 31/05/2025') && valide.includes('0 opération(s) en suspens'),
      `Mai doit être validé depuis le relevé importé : ${valide}.`);
  });

  const total = () => page.locator('#sv-total-ht');
  await etape(page, 'tva-de-mars', async () => {
    await aller(`/societes/${societeId}/declarations?type=tva_deductible&annee=2025&mois=3`);
    verifier(!(await page.locator('#sv-verrouiller-mois').isVisible()), '« Annexe exportée » ne doit pas paraître avant l\'export.');
    await page.locator('#sv-lignes tbody input.sv-ref').first().waitFor();
    verifier((await page.locator('#sv-lignes tbody input.sv-ref').inputValue()) === 'FA-101', 'La référence FA-101 doit être proposée.');
    verifier((await page.locator('#sv-lignes tbody input.sv-ifu').inputValue()) === '3201900000001', 'L\'IFU du fournisseur doit être repris.');
    verifier(normal(await total().innerText()) === '100 000,00', `Base totale attendue 100 000,00, lue ${await total().innerText()}.`);
    verifier(normal(await page.locator('#sv-total-taxe').innerText()) === '18 000,00', 'La TVA du mois doit être 18 000,00.');
  });

  // On a 1 366 px screen the annex fits its box: no column (Prorata, Nature du bien, PJ included)
  // lies beyond it nor needs it to scroll, and the nature's field shows its whole text.
  await etape(page, 'annexe-a-1366-px', async () => {
    await page.setViewportSize({ width: 1366, height: 768 });
    await page.reload({ waitUntil: 'load' });
    await page.locator('#sv-lignes tbody input.sv-ref').first().waitFor();
    const mesure = await tenueDansSaBoite(page, 'sv-lignes', 'thead th, tbody td');
    const champs = await page.evaluate(() => {
      const table = document.getElementById('sv-lignes');
      // The height the nature's text takes, wrapped in its field's width and font, against the
      // height the field shows.
      const nature = table.querySelector('tbody [data-champ="nature"]');
      const style = getComputedStyle(nature);
      const texte = nature.value || nature.placeholder;
      const regle = document.createElement('div');
      Object.assign(regle.style, { position: 'absolute', visibility: 'hidden', whiteSpace: 'pre-wrap',
        width: `${nature.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight)}px`,
        font: style.font, lineHeight: style.lineHeight, overflowWrap: style.overflowWrap });
      regle.textContent = texte;
      document.body.appendChild(regle);
      const hauteur = regle.offsetHeight;
      regle.remove();
      const place = nature.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom);
      // The fields of the line whose text, or the placeholder an empty one shows, is wider than the field.
      const mesureur = document.createElement('canvas').getContext('2d');
      const tronques = Array.from(table.querySelectorAll('tbody input')).filter((i) => {
        if (i.value) return i.scrollWidth > i.clientWidth;
        const s = getComputedStyle(i);
        mesureur.font = `${s.fontSize} ${s.fontFamily}`;
        return mesureur.measureText(i.placeholder).width > i.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);
      }).map((i) => `${i.className} « ${i.value || i.placeholder} »`);
      return { nature: { texte, hauteur, place }, tronques };
    });
    verifier(mesure.coupees.length === 0, `À 1 366 px, des colonnes de l'annexe sortent de leur boîte : ${JSON.stringify(mesure.coupees)}.`);
    verifier(mesure.defile <= 0, `À 1 366 px, l'annexe ne doit pas défiler en largeur (${mesure.defile} px de trop).`);
    verifier(mesure.page <= 1366, `À 1 366 px, la page ne doit pas défiler en largeur (${mesure.page} px).`);
    verifier(champs.tronques.length === 0, `À 1 366 px, des champs de l'annexe coupent leur texte : ${JSON.stringify(champs.tronques)}.`);
    verifier(champs.nature.hauteur <= champs.nature.place + 0.5,
      `À 1 366 px, la nature « ${champs.nature.texte} » est coupée (${champs.nature.hauteur} px de haut pour ${champs.nature.place}).`);
  });

  await etape(page, 'base-corrigee', async () => {
    await page.fill('#sv-lignes tbody input[data-champ="base"]', '90 000,00');
    await page.keyboard.press('Tab');
    await page.locator('#sv-total-ht', { hasText: /^90\s000,00$/ }).waitFor();
    await aller(`/societes/${societeId}/declarations?type=tva_deductible&annee=2025&mois=3`);
    await page.locator('#sv-total-ht', { hasText: /^90\s000,00$/ }).waitFor();
  });

  await etape(page, 'export-edi', async () => {
    const [telechargement] = await Promise.all([page.waitForEvent('download'), page.locator('#sv-export').click()]);
    verifier(telechargement.suggestedFilename() === 'EDI_TVA_Quincaillerie_du_Port_SARL_Mars2025.xlsm',
      `Nom du classeur inattendu : ${telechargement.suggestedFilename()}.`);
    const verification = String.raw`
import sys
from openpyxl import load_workbook
ws = load_workbook(sys.argv[1])['SAISIE']
assert ws['C11'].value == 2025 and ws['C13'].value == 'Mars', (ws['C11'].value, ws['C13'].value)
assert ws['B17'].value == '3201900000001' and ws['D17'].value == 'FA-101', (ws['B17'].value, ws['D17'].value)
assert ws['H17'].value == 90000 and ws['K17'].value == 1, (ws['H17'].value, ws['K17'].value)
assert ws['I17'].value == '=H17*0.18' and ws['B18'].value is None
`;
    // openpyxl goes by the file's extension.
    const classeur = path.join(dossier, telechargement.suggestedFilename());
    await telechargement.saveAs(classeur);
    try {
      execFileSync('/usr/bin/python3', ['-c', verification, classeur], { stdio: 'pipe' });
    } catch (e) {
      verifier(false, `Classeur EDI relu par openpyxl : ${e.stderr}`);
    }
  });

  await etape(page, 'mars-verrouille-apres-export', async () => {
    const verrou = page.locator('#sv-verrouiller-mois');
    verifier(await verrou.isVisible(), '« Verrouiller le mois » doit être proposé une fois l\'annexe exportée.');
    await Promise.all([page.waitForEvent('load'), verrou.getByRole('button', { name: 'Verrouiller le mois' }).click()]);
    await attendreMessage('Le mois de mars 2025 est verrouillé', 'Verrouillage de mars');
    const avis = normal(await page.locator('#sv-mois-verrouille').innerText());
    verifier(avis.includes('ne changeront donc pas les montants déclarés'), `L'aide doit dire que mars est verrouillé : ${avis}.`);
    verifier(sql(`SELECT origine FROM periodes_verrouillees WHERE mois = '2025-03-01'`) === 'declaration',
      'Le mois verrouillé depuis l\'aide doit être noté comme tel.');
  });

  await etape(page, 'saisie-refusee-en-mars', async () => {
    await aller(`/societes/${societeId}/saisie`);
    const clavier = page.keyboard;
    const avant = sql('SELECT COUNT(*) FROM ecritures');
    await page.fill('#sv-date', '2025-03-20');
    await page.focus('#sv-date');
    await clavier.press('Enter');
    await clavier.type('AC9');
    await clavier.press('Enter');
    await clavier.type('FA-102');
    await clavier.press('Enter');
    await clavier.type('60199000');
    await clavier.press('Enter');
    await clavier.type('Facture FA-102');
    await clavier.press('Tab');
    await clavier.press('Enter');
    await clavier.press('Enter');
    await clavier.type('100');
    await clavier.press('Enter');
    await clavier.press('Enter');
    await clavier.type('40119900');
    for (let k = 0; k < 5; k += 1) await clavier.press('Enter');
    await clavier.press('Control+Enter');
    await page.locator('#sv-message', { hasText: 'verrouillée' }).waitFor();
    const message = normal(await page.locator('#sv-message').innerText());
    verifier(message.includes('La période de mars 2025 est verrouillée'), `Refus attendu pour mars, message lu : ${message}.`);
    verifier(sql('SELECT COUNT(*) FROM ecritures') === avant, 'Rien ne doit être écrit dans un mois verrouillé.');
  });
}

const base = dossierDeBase();
try {
  process.exitCode = await lancer(parcours, { basedir: base });
} finally {
  fs.rmSync(base, { recursive: true, force: true });
}
