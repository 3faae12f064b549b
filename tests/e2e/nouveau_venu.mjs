// Le parcours d'un nouvel utilisateur du poste, qui ne tape jamais une adresse après la première :
// il crée son espace et une société, puis, par les menus, les boutons et les liens seuls,
// - ouvre les paramètres de facturation (qui proposent le journal des ventes et le compte de TVA)
//   et les groupes de taxes, crée un produit et établit une facture du premier coup ;
// - saisit les taux de la paie dans ses paramètres, crée un salarié et valide son bulletin de mars ;
// - crée une immobilisation (l'aperçu suit la frappe), ouvre sa fiche depuis le registre, y voit son
//   tableau, valide une annuité personnalisée et voit l'aperçu suivre une nouvelle valeur ;
// - saisit au clavier un achat de mars avec sa TVA, puis exporte l'annexe CNSS et l'annexe de TVA
//   déductible de mars, que openpyxl relit.
//
//   node tests/e2e/nouveau_venu.mjs [--binaire build/sorvane] [--racine <dépôt>]
//
// Mêmes variables d'environnement que tests/e2e/parcours.mjs.
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { etape, lancer, outilsPage, verifier } from './outils.mjs';

const ADMIN = { cabinet: 'Cabinet Premiers Pas', prenom: 'Sika', nom: 'Adjovi',
                email: 'sika.adjovi@premiers-pas.test', password: 'Premiers-Pas-2025' };
const SOCIETE = 'Menuiserie Avotrou SARL';
const normal = (t) => t.replace(/[\u00a0\u202f]/g, ' ').trim();

// Opens the workbook with openpyxl and checks that each expected value is in one of its cells.
function relireClasseur(fichier, attendus, quoi) {
  const script = String.raw`
import json, sys
from openpyxl import load_workbook
classeur = load_workbook(sys.argv[1])
valeurs = {str(c.value).strip() for f in classeur.worksheets for ligne in f.iter_rows() for c in ligne if c.value is not None}
manquants = [a for a in json.loads(sys.argv[2]) if a not in valeurs]
assert not manquants, manquants
`;
  try {
    execFileSync('/usr/bin/python3', ['-c', script, fichier, JSON.stringify(attendus)], { stdio: 'pipe' });
  } catch (e) {
    verifier(false, `${quoi} relu par openpyxl : ${e.stderr}`);
  }
}

async function parcours(page, base, dossier) {
  const { cliquer, bouton, lien, attendreMessage, cabinetEtSociete } = outilsPage(page, base);
  const menu = (nom) => page.locator('nav[aria-label="Modules"]').getByRole('link', { name: nom, exact: true });
  const titre = async () => normal(await page.locator('main h1').first().innerText());
  const choisir = async (liste, debut) => {
    const valeur = await liste.evaluate((s, d) => [...s.options].find((o) => o.text.trim().startsWith(d))?.value, debut);
    verifier(valeur !== undefined, `Option « ${debut}… » introuvable.`);
    await liste.selectOption(valeur);
  };
  const telecharger = async (cible) => {
    const [t] = await Promise.all([page.waitForEvent('download'), cible.click()]);
    const fichier = path.join(dossier, t.suggestedFilename());
    await t.saveAs(fichier);
    return fichier;
  };
  let id;

  await etape(page, 'espace-et-societe', async () => {
    // The program's home page is the only address typed in the whole path. Created in 2018, the
    // société accepts entries of 2025.
    id = await cabinetEtSociete(ADMIN, SOCIETE, '2018-01-15');
  });

  await etape(page, 'parametres-et-groupes-de-taxes', async () => {
    await cliquer(menu('Paramètres de facturation'), new RegExp(`/societes/${id}/facturation/parametres$`));
    // A new société's settings propose its sales journal and its chart's VAT account.
    const journal = await page.locator('#journal_vente_id').evaluate((s) => s.options[s.selectedIndex].text);
    verifier(journal.startsWith('VEN'), `Le journal des ventes proposé est VEN, lu : « ${journal} ».`);
    const compteTva = await page.locator('tr', { has: page.locator('input[name="libelle"][value="TVA"]') })
      .locator('input[name="compte_id"]').inputValue();
    verifier(compteTva.startsWith('44310000'), `Le compte de la TVA proposé est 44310000, lu : « ${compteTva} ».`);
    await cliquer(bouton('Enregistrer').first(), /\/parametres$/);
    await attendreMessage('Paramètres de facturation mis à jour.', 'Paramètres de facturation');
    await cliquer(menu('Groupes de taxes'), new RegExp(`/societes/${id}/facturation/groupes-taxes$`));
    verifier(await titre() === 'Groupes de taxes', `Titre inattendu : « ${await titre()} ».`);
  });

  await etape(page, 'facture', async () => {
    await cliquer(menu('Établir une facture'), new RegExp(`/societes/${id}/facturation/etablir$`));
    await cliquer(page.locator('#sv-sans-produit').getByRole('link', { name: 'Bibliothèque des produits' }),
      /\/facturation\/bibliotheque$/);
    await page.fill('#sv-libelle', 'Pose de placards');
    await page.fill('#sv-prix', '118 000');
    await choisir(page.locator('#sv-compte'), '70600000');
    await cliquer(page.locator('#sv-ajout-prestation').getByRole('button', { name: 'Ajouter' }), /\/bibliotheque$/);
    await attendreMessage('« Pose de placards » ajouté au catalogue.', 'Bibliothèque');
    const remplir = async () => {
      await cliquer(menu('Établir une facture'), /\/facturation\/etablir$/);
      await choisir(page.locator('#sv-client'), '41110000');
      await page.fill('#sv-date', '2025-03-10');
      await choisir(page.locator('select[name="ligne_fiche_id"]').first(), 'Pose de placards');
      await page.locator('input[name="ligne_quantite"]').first().fill('2');
    };
    // The first invoice finds its journal and its VAT account: it is issued at once.
    await remplir();
    await cliquer(bouton('Enregistrer'), /\/facturation\/\d+$/);
    const texte = normal(await page.locator('main').innerText());
    verifier(/FA-\S+/.test(await titre()) && texte.includes('236 000,00'),
      `La facture établie doit montrer son numéro et 236 000,00 : ${await titre()} / ${texte}`);
  });

  await etape(page, 'parametres-de-la-paie', async () => {
    await cliquer(menu('Paramètres'), new RegExp(`/societes/${id}/paie/parametres$`));
    const baremes = [
      { type: 'Taux CNSS', champs: { taux_salarial: '3,6', taux_patronal: '15,4' } },
      { type: 'Versement patronal sur salaires (VPS)', champs: { taux: '4' } },
      { type: 'Barème ITS', champs: { exoneration_base: '60 000' }, tranches: [['90 000', '10'], ['', '15']] },
    ];
    for (const b of baremes) {
      await page.selectOption('#type_parametre', { label: b.type });
      await page.fill('#date_effet', '2025-01-01');
      for (const [nom, valeur] of Object.entries(b.champs)) await page.fill(`#sv-bareme fieldset:not([hidden]) input[name="${nom}"]`, valeur);
      for (const [i, [largeur, taux]] of (b.tranches ?? []).entries()) {
        await page.locator('#sv-bareme input[name="tranche_largeur"]').nth(i).fill(largeur);
        await page.locator('#sv-bareme input[name="tranche_taux"]').nth(i).fill(taux);
      }
      await cliquer(bouton('Enregistrer une version'), /\/paie\/parametres$/);
      await attendreMessage('Barème enregistré.', `Barème ${b.type}`);
    }
  });

  await etape(page, 'salarie-et-bulletin', async () => {
    await cliquer(menu('Liste des salariés'), /\/paie\/salaries$/);
    await cliquer(lien('Nouveau salarié'), /\/paie\/salaries\/nouveau$/);
    for (const [champ, valeur] of [['nom', 'AGBO'], ['prenoms', 'Jean'], ['date_entree', '2019-06-01'],
      ['n_cnss', 'CN-AGBO'], ['n_ifu', 'IFU-AGBO'], ['heures_mensuelles', '173,33'], ['taux_horaire', '1 250'],
      ['date_dernier_bulletin_externe', '2025-02-28']])
      await page.fill(`#${champ}`, valeur);
    await cliquer(bouton('Enregistrer'), /\/paie\/salaries$/);
    await cliquer(menu('Établir les fiches de paie'), /\/paie\/bulletins$/);
    await page.fill('#periode_fin', '2025-03-31');
    await cliquer(bouton('Établir le bulletin'), /\/paie\/bulletins\/\d+$/);
    await page.locator('#sv-lignes tbody tr').first().waitFor();
    await Promise.all([
      page.waitForResponse((r) => r.url().endsWith('/api/pied') && r.status() === 200),
      page.fill('#sv-date-paiement', '2025-04-02'),
    ]);
    await cliquer(bouton('Valider le bulletin'), /\/paie\/bulletins\/\d+$/);
    await attendreMessage('Bulletin validé : écriture comptable générée dans le journal PAI.', 'Validation du bulletin');
  });

  const apercu = page.locator('.sv-apercu-tableau');
  const annees = async (zone) => zone.locator('table.sv-tableau-amort tbody tr').evaluateAll((l) => l.map((tr) => tr.cells[0].innerText.trim()));
  await etape(page, 'immobilisation', async () => {
    await cliquer(menu('Nouvelle immobilisation'), new RegExp(`/societes/${id}/immo/nouvelle$`));
    await page.fill('#reference', 'MAC-01');
    await page.fill('#designation', 'Scie à format');
    await page.selectOption('#compte_immo_id',
      await page.locator('#compte_immo_id option', { hasText: '24410000' }).first().getAttribute('value'));
    await page.fill('#date_acquisition', '2025-01-01');
    await page.fill('#valeur_origine', '600 000');
    await page.fill('#duree_mois', '36');
    await apercu.locator('tbody tr').nth(2).waitFor();
    await cliquer(bouton('Enregistrer'), /\/immo$/);
    await attendreMessage('Immobilisation « Scie à format » créée avec succès.', 'Création de la fiche');
  });

  await etape(page, 'fiche-tableau-annuite-apercu', async () => {
    await cliquer(page.locator('tr.sv-fiche', { hasText: 'MAC-01' }).getByRole('link', { name: 'MAC-01' }),
      /\/immo\/\d+\/modifier-page$/);
    const tableau = page.locator('#sv-tableau-fiche');
    const lignes = await annees(tableau);
    verifier(lignes.join(',') === '2025,2026,2027', `Le tableau de la fiche doit couvrir 2025 à 2027 : ${JSON.stringify(lignes)}.`);
    await tableau.getByLabel('Annuité personnalisée 2025').fill('300 000');
    await bouton('Valider les annuités').click();
    await page.locator('#sv-annuites-message', { hasText: 'Annuités validées' }).waitFor();
    const annuite = normal(await tableau.locator('table.sv-tableau-amort tbody tr').first().locator('td').nth(4).innerText());
    verifier(annuite === '300 000,00', `L'annuité 2025 doit devenir 300 000,00, elle se lit « ${annuite} ».`);
    await apercu.locator('tbody tr').first().waitFor();
    await page.fill('#valeur_origine', '900 000');
    await apercu.locator('tbody tr', { hasText: '900 000,00' }).first().waitFor();
  });

  await etape(page, 'annexe-cnss', async () => {
    await cliquer(menu('Aide déclarations (EDI CNSS)'), new RegExp(`/societes/${id}/paie/etats/edi-cnss$`));
    await page.selectOption('#mois', '3');
    await page.fill('#annee', '2025');
    await cliquer(bouton('Afficher'), /\/paie\/etats\/edi-cnss$/);
    await page.locator('#sv-edi-cnss tbody tr', { hasText: 'CN-AGBO' }).waitFor();
    const fichier = await telecharger(lien('Générer le fichier EDI'));
    relireClasseur(fichier, ['CN-AGBO'], 'Annexe CNSS');
  });

  await etape(page, 'annexe-tva', async () => {
    // The month's purchase with VAT, keyed on the entry page.
    await cliquer(menu('Saisie'), new RegExp(`/societes/${id}/saisie$`));
    const clavier = page.keyboard;
    await page.fill('#sv-date', '2025-03-15');
    await page.focus('#sv-date');
    await clavier.press('Enter');
    for (const [texte, touches] of [['ACH', 1], ['FA-101', 1], ['60100000', 1], ['Facture FA-101', 3], ['100000', 2],
      ['44520000', 4], ['18000', 1]]) {
      await clavier.type(texte);
      for (let k = 0; k < touches; k += 1) await clavier.press('Enter');
    }
    // The balance line proposed on the VAT line is emptied: a new one opens with the supplier's share.
    await clavier.press('Control+A');
    await clavier.press('Delete');
    await clavier.press('Enter');
    await clavier.type('40100000');
    for (let k = 0; k < 5; k += 1) await clavier.press('Enter');
    verifier((await page.locator('#sv-ecart').innerText()).trim() === '0,00',
      `L'écart de l'achat doit tomber à 0,00, il vaut ${await page.locator('#sv-ecart').innerText()}.`);
    await Promise.all([page.waitForEvent('load'), clavier.press('Control+Enter')]);
    await attendreMessage('Écriture enregistrée', 'Achat de mars');

    await cliquer(menu('Aide déclarations (TVA / AIB)'), new RegExp(`/societes/${id}/declarations$`));
    await page.selectOption('#sv-type', 'tva_deductible');
    await page.selectOption('#sv-mois', '3');
    await page.fill('#sv-annee', '2025');
    await cliquer(bouton('Afficher'), /\/declarations$/);
    await page.locator('#sv-lignes tbody input.sv-ref').first().waitFor();
    verifier(normal(await page.locator('#sv-total-taxe').innerText()) === '18 000,00', 'La TVA de mars doit être 18 000,00.');
    const fichier = await telecharger(page.locator('#sv-export'));
    relireClasseur(fichier, ['FA-101'], 'Annexe de TVA');
  });
}

process.exitCode = await lancer(parcours);
