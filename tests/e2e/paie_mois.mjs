// La paie d'un trimestre dans un vrai navigateur : douze salariés saisis sur leur fiche, les barèmes
// proposés confirmés, puis pour janvier, février et mars « Établir les fiches du mois » (douze
// fiches) et « Valider le mois » après son récapitulatif ; enfin l'annexe CNSS du trimestre, mois
// par mois avec leurs totaux et le total du trimestre, lue sur un écran de 1 366 pixels sans
// défilement horizontal.
//
//   node tests/e2e/paie_mois.mjs [--binaire build/sorvane] [--racine <dépôt>]
//
// Mêmes variables d'environnement que tests/e2e/parcours.mjs.
import { etape, lancer, outilsPage, verifier } from './outils.mjs';

const ADMIN = { cabinet: 'Cabinet Gardiennage Sûr', prenom: 'Pélagie', nom: 'Dossou',
                email: 'pelagie@gardiennage-sur.test', password: 'Gardiennage-2025' };
const SOCIETE = 'Vigilance Atlantique SARL';
const NOMS = ['ADJOVI', 'AGOSSOU', 'AHOUANSOU', 'BIO', 'DANSOU', 'DOSSA', 'GBAGUIDI', 'HOUNGBO', 'KPADONOU',
  'LOKOSSOU', 'SOSSA', 'ZINSOU'];

const chiffres = (t) => t.replace(/[\s\u00a0\u202f]/g, '');

async function parcours(page, base) {
  const { aller, cliquer, bouton, attendreMessage, cabinetEtSociete } = outilsPage(page, base);

  let paie;
  await etape(page, 'cabinet-et-societe', async () => {
    paie = `/societes/${await cabinetEtSociete(ADMIN, SOCIETE, '2018-01-15', '3201800000077')}/paie`;
  });

  await etape(page, 'baremes-confirmes', async () => {
    await aller(`${paie}/parametres`);
    await page.fill('input[name="accidents_travail-taux"]', '1');
    await cliquer(bouton('Confirmer les barèmes proposés'), /\/paie\/parametres$/);
  });

  await etape(page, 'douze-salaries', async () => {
    for (const [i, nom] of NOMS.entries()) {
      await aller(`${paie}/salaries/nouveau`);
      for (const [champ, valeur] of [['nom', nom], ['prenoms', 'Agent'], ['date_entree', '2025-01-01'],
        ['n_cnss', `CN-${i + 1}`], ['n_ifu', `IFU-${i + 1}`], ['taux_horaire', `${900 + 50 * i}`]])
        await page.fill(`#${champ}`, valeur);
      await page.selectOption('#categorie_cnss', { index: 1 });
      await cliquer(bouton('Enregistrer'), /\/paie\/salaries$/);
    }
    const lignes = await page.locator('main table tbody tr').count();
    verifier(lignes === 12, `La liste doit montrer 12 salariés, elle en montre ${lignes}.`);
  });

  for (const [mois, libelle] of [['2025-01', '01/2025'], ['2025-02', '02/2025'], ['2025-03', '03/2025']]) {
    await etape(page, `paie-${mois}`, async () => {
      await aller(`${paie}/bulletins`);
      await page.fill('#mois', mois);
      await cliquer(bouton('Afficher le mois'), /\/paie\/bulletins$/);
      await cliquer(bouton('Établir les fiches du mois'), /\/paie\/bulletins$/);
      await attendreMessage(`12 fiches de paie établies pour ${libelle}.`, `Fiches de ${libelle}`);
      const recap = await page.locator('#sv-recapitulatif-mois').innerText();
      verifier(recap.startsWith(`${libelle} : 12 brouillon(s) — brut `), `Récapitulatif du mois : « ${recap} ».`);
      await cliquer(bouton('Valider le mois'), /\/paie\/bulletins$/);
      await attendreMessage(`12 bulletin(s) validé(s) pour ${libelle} : brut `, `Validation de ${libelle}`);
      verifier((await bouton('Valider le mois').count()) === 0, `Après la validation de ${libelle}, plus rien à valider.`);
    });
  }

  await etape(page, 'annexe-cnss-du-trimestre', async () => {
    await page.setViewportSize({ width: 1366, height: 768 });
    await aller(`${paie}/etats/edi-cnss`);
    await page.selectOption('#trimestre', '1');
    await page.fill('#annee_trimestre', '2025');
    await cliquer(bouton('Afficher le trimestre'), /\/paie\/etats\/edi-cnss$/);
    const titre = await page.locator('main h2').first().innerText();
    verifier(titre.includes('1er trimestre 2025'), `Titre du trimestre : « ${titre} ».`);
    const mois = await page.locator('.sv-total-mois').allInnerTexts();
    verifier(mois.length === 3 && ['Janvier', 'Février', 'Mars'].every((m, i) => mois[i].startsWith(`Total ${m} (12 ligne(s))`)),
      `Totaux des mois : ${JSON.stringify(mois)}.`);
    const total = await page.locator('#sv-total-trimestre').innerText();
    verifier(total.startsWith('Total du trimestre (36 ligne(s))'), `Total du trimestre : « ${total} ».`);
    // The quarter's total CNSS is the sum of its three months' (last cell of each total row).
    const dernier = async (sel) => Number(chiffres(await page.locator(sel).last().locator('td').last().innerText()).replace(',', '.'));
    let somme = 0;
    for (let i = 0; i < 3; i += 1)
      somme += Number(chiffres(await page.locator('.sv-total-mois').nth(i).locator('td').last().innerText()).replace(',', '.'));
    const trimestre = await dernier('#sv-total-trimestre');
    verifier(somme > 0 && Math.abs(somme - trimestre) < 0.005, `Total CNSS du trimestre ${trimestre}, somme des mois ${somme}.`);
    // Neither the page nor the table's own box scrolls sideways: every column is in sight.
    const largeurs = await page.evaluate(() => {
      const boite = document.getElementById('sv-edi-trimestre').parentElement;
      return { page: document.documentElement.scrollWidth, fenetre: window.innerWidth,
        table: boite.scrollWidth, boite: boite.clientWidth };
    });
    verifier(largeurs.page <= largeurs.fenetre && largeurs.table <= largeurs.boite,
      `L'annexe du trimestre déborde à droite : page de ${largeurs.page} px pour une fenêtre de ${largeurs.fenetre} px, `
      + `tableau de ${largeurs.table} px dans ${largeurs.boite} px.`);
  });
}

process.exit(await lancer(parcours));
