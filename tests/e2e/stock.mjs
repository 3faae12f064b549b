// La gestion des stocks dans un vrai navigateur : un nouveau produit entré avec son magasin et sa
// catégorie, un second lot, une sortie, les deux listes, puis les exports du stock et des
// mouvements ; enfin une entrée refusée qui garde la saisie, puis un coût tapé à la française.
//
//   node tests/e2e/stock.mjs [--binaire build/sorvane] [--racine <dépôt>]
//
// Mêmes variables d'environnement que tests/e2e/parcours.mjs.
import fs from 'node:fs';
import { etape, lancer, outilsPage, verifier } from './outils.mjs';

const ADMIN = { cabinet: 'Cabinet Stocks', prenom: 'Adjoa', nom: 'Mensah',
                email: 'adjoa.mensah@stocks.test', password: 'Stocks-Cabinet-2025' };
const SOCIETE = 'Alpha Négoce';

async function parcours(page, base) {
  const { aller, bouton, attendreMessage, cabinetEtSociete, cliquer } = outilsPage(page, base);
  let societeId;
  await etape(page, 'cabinet-et-societe', async () => {
    societeId = await cabinetEtSociete(ADMIN, SOCIETE);
  });
  const gestion = () => new RegExp(`/societes/${societeId}/stock/gestion$`);

  const entrer = async (champs) => {
    for (const [champ, valeur] of Object.entries(champs)) await page.fill(`#sv-form-entree [name="${champ}"]`, valeur);
  };

  await etape(page, 'nouveau-produit', async () => {
    await aller(`/societes/${societeId}/stock/gestion`);
    await entrer({ nom_nouveau_produit: 'Ciment', magasin_nom: 'Dépôt A', categorie_nom: 'Liants', quantite: '10',
                   cout_unitaire: '10', date_mouvement: '2025-01-05' });
    await cliquer(bouton('Enregistrer l\'entrée'), gestion());
    await attendreMessage('Produit créé et entrée enregistrée pour « Ciment » : +10 unité.', 'Entrée d\'un nouveau produit');
  });

  await etape(page, 'second-lot', async () => {
    await page.selectOption('#sv-entree-produit', { label: 'Ciment' });
    await entrer({ quantite: '5', cout_unitaire: '13', date_mouvement: '2025-02-01' });
    await cliquer(bouton('Enregistrer l\'entrée'), gestion());
    await attendreMessage('Entrée enregistrée pour « Ciment » : +5 unité.', 'Second lot');
  });

  await etape(page, 'sortie', async () => {
    await page.selectOption('#sv-sortie-produit', { label: 'Ciment' });
    await page.fill('#sv-sortie-quantite', '12');
    await page.selectOption('#sv-sortie-motif', 'casse');
    await cliquer(bouton('Enregistrer la sortie'), gestion());
    await attendreMessage('Sortie enregistrée pour « Ciment » : -12 unité.', 'Sortie');
  });

  await etape(page, 'listes', async () => {
    const stock = await page.locator('#sv-stock').innerText();
    for (const t of ['Ciment\tDépôt A\tLiants\t3\t'])
      verifier(stock.includes(t), `Le stock actuel doit montrer « ${t} » : ${stock}`);
    verifier(stock.replace(/[\u00a0\u202f]/g, ' ').includes('33,00'), `Le stock restant vaut 3 × 11,00 = 33,00 : ${stock}`);
    const mouvements = await page.locator('#sv-mouvements tbody tr').allInnerTexts();
    verifier(mouvements.length === 3, `Trois mouvements attendus, ${mouvements.length} affichés.`);
    verifier(mouvements[0].includes('Casse'), `Le mouvement le plus récent est la sortie : ${mouvements[0]}`);
  });

  await etape(page, 'exports', async () => {
    for (const [lien, nom] of [['#sv-export-stock-pdf', /^etat_stock_Alpha_Négoce_\d{4}-\d\d-\d\d\.pdf$/],
      ['#sv-export-mvt-pdf', /^mouvements_stock_Alpha_Négoce_\d{4}-\d\d-\d\d\.pdf$/],
      ['#sv-export-stock-excel', /^etat_stock_Alpha_Négoce_\d{4}-\d\d-\d\d\.xlsx$/]]) {
      const [telechargement] = await Promise.all([page.waitForEvent('download'), page.locator(lien).click()]);
      verifier(nom.test(telechargement.suggestedFilename()), `Nom de fichier inattendu : ${telechargement.suggestedFilename()}.`);
      const debut = lien.endsWith('pdf') ? '%PDF' : 'PK';
      verifier(fs.readFileSync(await telechargement.path()).subarray(0, debut.length).toString() === debut,
        `${lien} : le fichier reçu n'est pas un ${debut}.`);
    }
  });

  await etape(page, 'montant-a-la-francaise', async () => {
    const espaces = (t) => t.replace(/[\u00a0\u202f]/g, ' ');
    await page.selectOption('#sv-entree-produit', '');
    await entrer({ nom_nouveau_produit: 'Groupe électrogène', quantite: 'deux', cout_unitaire: '1 250 000,50',
                   reference: 'BL-2025-07' });
    await cliquer(bouton('Enregistrer l\'entrée'), gestion());
    await attendreMessage('Quantité : quantité illisible, caractère non numérique « d » (exemple : 1 500,5).', 'Quantité illisible');
    for (const [champ, attendu] of [['nom_nouveau_produit', 'Groupe électrogène'], ['quantite', 'deux'],
      ['cout_unitaire', '1 250 000,50'], ['reference', 'BL-2025-07']]) {
      const valeur = await page.inputValue(`#sv-form-entree [name="${champ}"]`);
      verifier(valeur === attendu, `Après le refus, ${champ} doit garder « ${attendu} » : « ${valeur} ».`);
    }
    await entrer({ quantite: '2' });
    await cliquer(bouton('Enregistrer l\'entrée'), gestion());
    await attendreMessage('Produit créé et entrée enregistrée pour « Groupe électrogène » : +2 unité.', 'Coût à la française');
    const ligne = espaces(await page.locator('#sv-stock tr', { hasText: 'Groupe électrogène' }).innerText());
    for (const t of ['1 250 000,50', '2 500 001,00'])
      verifier(ligne.includes(t), `Le stock doit montrer « ${t} » : ${ligne}`);
    const mouvement = espaces(await page.locator('#sv-mouvements tbody tr', { hasText: 'Groupe électrogène' }).innerText());
    verifier(mouvement.includes('1 250 000,50'), `Le mouvement doit montrer le coût tapé : ${mouvement}`);
  });
}

process.exitCode = await lancer(parcours);
