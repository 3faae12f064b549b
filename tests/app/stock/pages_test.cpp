// Stock management over HTTP, on the desktop files and on the on-line database: entries and
// exits with their messages and refusals (numbers typed the French way, what was typed shown
// again), the page's filters, the JSON list of products, the settings and the access checks.
#include "app/stock/calculs.hpp"
#include "app/stock/models.hpp"
#include "tests/app/plan_comptable/outils_plan.hpp"
#include "tests/app/saisie/outils_saisie.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

using Champs = std::vector<std::pair<std::string, std::string>>;

// Parameter: on-line (true) or desktop (false).
struct StockHttp : ::testing::WithParamInterface<bool>, AvecPostgres, SaisieTest {
  StockHttp() : SaisieTest(GetParam() ? pg.surcharges() : json::object()) {}
  void SetUp() override {
    if (GetParam()) SORVANE_EXIGER_PG(pg);
  }
  std::string url(const std::string& suite) { return "/societes/" + std::to_string(sid) + "/stock/" + suite; }
  // Posts a form and returns the one message flashed.
  std::string poster(const std::string& action, const Champs& champs,
                     const std::vector<std::tuple<std::string, std::string, std::string>>& fichiers = {}) {
    auto r = formulaire(client, url(action), champs, fichiers);
    EXPECT_EQ(r.statut, 302) << action << " " << r.corps;
    auto f = flashes(client);
    return f.size() == 1 ? f[0] : "<" + std::to_string(f.size()) + " messages>";
  }
  std::string entree(const Champs& champs) { return poster("entrees/ajouter", champs); }
  std::string sortie(const Champs& champs) { return poster("sorties/ajouter", champs); }
  // Every stock row, to show that a refusal wrote nothing.
  std::string empreinte() {
    std::string e;
    for (const char* t : {"produits", "magasins", "categories_produit", "lots_stock", "mouvements_stock",
                          "mouvements_stock_documents", "documents"})
      e += std::to_string(nb(t)) + ",";
    for (const auto& l : base().lignes("SELECT quantite_restante FROM lots_stock ORDER BY id")) e += l.get<std::string>(0);
    return e;
  }
  std::vector<std::string> restes() {
    std::vector<std::string> r;
    for (const auto& l : base().lignes("SELECT quantite_restante FROM lots_stock ORDER BY id")) r.push_back(l.get<std::string>(0));
    return r;
  }
  // Ciment: 10 at 10.00 on 05/01/2025 (store and category created), 5 at 13.00 on 01/02/2025.
  int64_t ciment() {
    EXPECT_EQ(entree({{"nom_nouveau_produit", " Ciment "}, {"magasin_nom", " Dépôt A "}, {"categorie_nom", "Liants"},
                      {"quantite", "10"}, {"cout_unitaire", "10"}, {"date_mouvement", "2025-01-05"},
                      {"motif", "inventaire_initial"}}),
              "Produit créé et entrée enregistrée pour « Ciment » : +10 unité.");
    auto id = base().scalaire<int64_t>("SELECT MAX(id) FROM produits");
    EXPECT_EQ(entree({{"produit_id", std::to_string(id)}, {"nom_nouveau_produit", "Autre"}, {"unite", "kg"},
                      {"quantite", "5"}, {"cout_unitaire", "13.00"}, {"date_mouvement", "2025-02-01"}}),
              "Entrée enregistrée pour « Ciment » : +5 unité.");
    return id;
  }
};

TEST_P(StockHttp, EntreesPuisSortiesAuCump) {
  auto id = ciment();
  EXPECT_EQ(nb("produits"), 1);
  EXPECT_EQ(base().scalaire<std::string>("SELECT nom FROM magasins"), "Dépôt A");
  EXPECT_EQ(base().scalaire<std::string>("SELECT origine FROM lots_stock WHERE id = (SELECT MIN(id) FROM lots_stock)"),
            "inventaire_initial");
  const auto pid = std::to_string(id);
  auto avant = empreinte();
  EXPECT_EQ(sortie({{"produit_id", pid}, {"quantite", "16"}, {"motif", "casse"}}),
            "Stock insuffisant pour « Ciment » (disponible : 15 unité).");
  EXPECT_EQ(empreinte(), avant);
  // The first exit creates the settings row: weighted average.
  EXPECT_EQ(sortie({{"produit_id", pid}, {"quantite", "12"}, {"motif", "casse"}, {"cout_unitaire", "1"},
                    {"date_mouvement", "2025-03-01"}}),
            "Sortie enregistrée pour « Ciment » : -12 unité.");
  EXPECT_EQ(base().scalaire<std::string>("SELECT methode_valorisation FROM parametres_stock"), "CUMP");
  EXPECT_EQ(base().scalaire<int64_t>("SELECT cout_unitaire FROM mouvements_stock WHERE sens = 'sortie'"), 1100);
  EXPECT_EQ(restes(), (std::vector<std::string>{"0.000", "3.000"}));
  EXPECT_EQ(sortie({{"produit_id", pid}, {"quantite", "3"}, {"motif", "perte"}}),
            "Sortie enregistrée pour « Ciment » : -3 unité.");
  EXPECT_EQ(sortie({{"produit_id", pid}, {"quantite", "0,5"}, {"motif", "perte"}}),
            "Stock insuffisant pour « Ciment » (disponible : 0 unité).");

  auto page = client.get(url("gestion"));
  ASSERT_EQ(page.statut, 200);
  EXPECT_NE(page.corps.find("Ciment"), std::string::npos);
  EXPECT_NE(page.corps.find("Casse"), std::string::npos);
}

TEST_P(StockHttp, EntreeRefuseeNEcritRien) {
  auto id = ciment();
  struct Cas {
    Champs champs;
    const char* message;
  };
  const std::string autre = std::to_string(id + 100);
  for (const auto& cas : std::vector<Cas>{
           {{{"produit_id", autre}, {"quantite", "1"}, {"cout_unitaire", "1"}}, "Produit introuvable."},
           {{{"produit_id", "0"}, {"nom_nouveau_produit", "  "}, {"quantite", "1"}, {"cout_unitaire", "1"}},
            "Sélectionnez un produit existant ou saisissez le nom d'un nouveau produit."},
           {{{"nom_nouveau_produit", "Sable"}, {"magasin_nom", "Neuf"}, {"quantite", "0"}, {"cout_unitaire", "-1"}},
            "Quantité invalide."},
           {{{"nom_nouveau_produit", "Sable"}, {"quantite", "0,0004"}, {"cout_unitaire", "1"}}, "Quantité invalide."},
           {{{"nom_nouveau_produit", "Sable"}, {"quantite", ""}, {"cout_unitaire", "1"}}, "Quantité invalide."},
           {{{"nom_nouveau_produit", "Sable"}, {"quantite", "NaN"}, {"cout_unitaire", "1"}},
            "Quantité : quantité illisible, caractère non numérique « N » (exemple : 1 500,5)."},
           {{{"nom_nouveau_produit", "Sable"}, {"quantite", "inf"}, {"cout_unitaire", "1"}},
            "Quantité : quantité illisible, caractère non numérique « i » (exemple : 1 500,5)."},
           {{{"nom_nouveau_produit", "Sable"}, {"quantite", "1e400"}, {"cout_unitaire", "1"}},
            "Quantité : quantité illisible, caractère non numérique « e » (exemple : 1 500,5)."},
           {{{"nom_nouveau_produit", "Sable"}, {"quantite", "1.250,5"}, {"cout_unitaire", "1"}},
            "Quantité : quantité illisible, plusieurs séparateurs décimaux (exemple : 1 500,5)."},
           {{{"nom_nouveau_produit", "Sable"}, {"quantite", "-1"}, {"cout_unitaire", "1"}},
            "Quantité : quantité hors limites (de 0 à 999\u00a0999\u00a0999)."},
           {{{"nom_nouveau_produit", "Sable"}, {"quantite", "100000000000000000000"}, {"cout_unitaire", "1"}},
            "Quantité : quantité hors limites (de 0 à 999\u00a0999\u00a0999)."},
           {{{"nom_nouveau_produit", "Sable"}, {"categorie_nom", "Neuve"}, {"quantite", "1"}, {"cout_unitaire", ""}},
            "Coût unitaire invalide."},
           {{{"nom_nouveau_produit", "Sable"}, {"quantite", "1"}, {"cout_unitaire", "-0.01"}},
            "Coût unitaire : montant hors limites (de 0,00 à 9\u00a0999\u00a0999\u00a0999\u00a0999,99)."},
           {{{"nom_nouveau_produit", "Sable"}, {"quantite", "1"}, {"cout_unitaire", "nan"}},
            "Coût unitaire : montant illisible, caractère non numérique « n » (exemple : 1 250 000,50)."},
           {{{"nom_nouveau_produit", "Sable"}, {"quantite", "1"}, {"cout_unitaire", "1e20"}},
            "Coût unitaire : montant illisible, caractère non numérique « e » (exemple : 1 250 000,50)."},
           {{{"nom_nouveau_produit", "Sable"}, {"quantite", "1 000"}, {"cout_unitaire", "9 999 999 999 999"}},
            "Valeur de l'entrée (quantité × coût unitaire) hors limites : au plus 9\u00a0999\u00a0999\u00a0999\u00a0999,99."},
           {{{"nom_nouveau_produit", "Sable"}, {"quantite", "1"}, {"cout_unitaire", "1"}, {"date_mouvement", "2025-02-30"}},
            "Date invalide (format attendu : AAAA-MM-JJ)."},
       }) {
    auto avant = empreinte();
    EXPECT_EQ(entree(cas.champs), cas.message);
    EXPECT_EQ(empreinte(), avant) << cas.message;
  }
  // A cost of 0 is accepted; an exit reason falls back to the default entry reason; the
  // quantity is kept at 3 decimals, the cost at 2, half away from zero.
  EXPECT_EQ(entree({{"nom_nouveau_produit", "Sable"}, {"unite", "kg"}, {"quantite", "2.5"}, {"cout_unitaire", "0"},
                    {"motif", "perte"}}),
            "Produit créé et entrée enregistrée pour « Sable » : +2,5 kg.");
  EXPECT_EQ(base().scalaire<std::string>("SELECT motif FROM mouvements_stock ORDER BY id DESC LIMIT 1"), "entree_manuelle");
  entree({{"produit_id", std::to_string(id)}, {"quantite", "1.0005"}, {"cout_unitaire", "2.005"}});
  auto l = base().premiere("SELECT quantite_restante, cout_unitaire FROM lots_stock ORDER BY id DESC LIMIT 1");
  EXPECT_EQ(l->get<std::string>(0), "1.001");
  EXPECT_EQ(l->get<int64_t>(1), 201);
  // French grouping and decimal comma, with no-break spaces as a browser may send them.
  EXPECT_EQ(entree({{"produit_id", std::to_string(id)}, {"quantite", "1\u00a0500,5"}, {"cout_unitaire", "1 250 000,50"}}),
            "Entrée enregistrée pour « Ciment » : +1\u00a0500,5 unité.");
  l = base().premiere("SELECT quantite_restante, cout_unitaire FROM lots_stock ORDER BY id DESC LIMIT 1");
  EXPECT_EQ(l->get<std::string>(0), "1500.500");
  EXPECT_EQ(l->get<int64_t>(1), 125000050);
}

// A refused post comes back to the page with what was typed in its own form, once.
TEST_P(StockHttp, SaisieGardeeApresRefus) {
  auto id = ciment();
  EXPECT_EQ(entree({{"nom_nouveau_produit", "Sable fin"}, {"unite", "kg"}, {"magasin_nom", "Dépôt B"},
                    {"quantite", "12,5"}, {"cout_unitaire", "12 F"}, {"date_mouvement", "2025-03-04"},
                    {"motif", "don"}, {"reference", "BL-9"}, {"observation", "à vérifier"}}),
            "Coût unitaire : montant illisible, caractère non numérique « F » (exemple : 1 250 000,50).");
  auto page = client.get(url("gestion")).corps;
  for (const char* attendu : {R"(name="nom_nouveau_produit" value="Sable fin")", R"(name="unite" value="kg")",
                              R"(name="magasin_nom" value="Dépôt B")", R"(id="sv-entree-quantite" name="quantite" value="12,5")",
                              R"(name="cout_unitaire" value="12 F")", R"(id="sv-entree-date" name="date_mouvement" value="2025-03-04")",
                              R"(<option value="don" selected>)", R"(id="sv-entree-reference" name="reference" value="BL-9")",
                              R"(id="sv-entree-observation" name="observation" value="à vérifier")"})
    EXPECT_NE(page.find(attendu), std::string::npos) << attendu;
  EXPECT_NE(page.find(R"(<option value="entree_manuelle">)"), std::string::npos);
  EXPECT_EQ(client.get(url("gestion")).corps.find("Sable fin"), std::string::npos);

  EXPECT_EQ(sortie({{"produit_id", std::to_string(id)}, {"quantite", "20"}, {"motif", "perte"}}),
            "Stock insuffisant pour « Ciment » (disponible : 15 unité).");
  page = client.get(url("gestion")).corps;
  EXPECT_NE(page.find(R"(id="sv-sortie-quantite" name="quantite" value="20")"), std::string::npos);
  EXPECT_NE(page.find("<option value=\"" + std::to_string(id) + "\" selected>Ciment"), std::string::npos);
  EXPECT_NE(page.find(R"(<option value="perte" selected>)"), std::string::npos);
  EXPECT_EQ(page.find(R"(id="sv-entree-quantite" name="quantite" value="20")"), std::string::npos);
}

TEST_P(StockHttp, SortieRefuseeEtPiecesJointes) {
  auto id = ciment();
  const auto pid = std::to_string(id);
  struct Cas {
    Champs champs;
    const char* message;
  };
  for (const auto& cas : std::vector<Cas>{
           {{{"quantite", "1"}, {"motif", "casse"}}, "Sélectionnez un produit."},
           {{{"produit_id", std::to_string(id + 100)}, {"quantite", "1"}, {"motif", "casse"}}, "Sélectionnez un produit."},
           {{{"produit_id", pid}, {"quantite", "-1"}, {"motif", "don"}},
            "Quantité : quantité hors limites (de 0 à 999\u00a0999\u00a0999)."},
           {{{"produit_id", pid}, {"quantite", "1e400"}, {"motif", "casse"}}, "Quantité : quantité illisible, caractère non numérique « e » (exemple : 1 500,5)."},
           {{{"produit_id", pid}, {"quantite", "0.0001"}, {"motif", "casse"}}, "Quantité invalide."},
           {{{"produit_id", pid}, {"quantite", "1"}, {"motif", "don"}}, "Motif de sortie invalide."},
           {{{"produit_id", pid}, {"quantite", "1"}, {"motif", "facture_vente"}}, "Motif de sortie invalide."},
           {{{"produit_id", pid}, {"quantite", "1"}, {"motif", "casse"}, {"date_mouvement", "05/01/2025"}},
            "Date invalide (format attendu : AAAA-MM-JJ)."},
       }) {
    auto avant = empreinte();
    EXPECT_EQ(sortie(cas.champs), cas.message);
    EXPECT_EQ(empreinte(), avant) << cas.message;
  }
  EXPECT_EQ(poster("sorties/ajouter", {{"produit_id", pid}, {"quantite", "2"}, {"motif", "casse"}},
                   {{"pieces_jointes", "", ""}, {"pieces_jointes", "Bon.PDF", "%PDF-1.4"}}),
            "Sortie enregistrée pour « Ciment » : -2 unité.");
  auto d = base().premiere("SELECT d.filename, d.filepath, d.description, d.type_document, l.ordre FROM documents d "
                           "JOIN mouvements_stock_documents l ON l.document_id = d.id");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->get<std::string>(0), "Bon.PDF");
  EXPECT_EQ(d->get<std::string>(1).rfind("stock/societe_" + std::to_string(sid) + "/", 0), 0u);
  EXPECT_EQ(d->get<std::string>(1).substr(d->get<std::string>(1).size() - 4), ".pdf");
  EXPECT_EQ(d->get<std::string>(2), "Casse — Ciment");
  EXPECT_EQ(d->get<std::string>(3), "mouvement_stock");
  EXPECT_EQ(d->get<int64_t>(4), 1);
}

TEST_P(StockHttp, FiltresEtListeJson) {
  auto id = ciment();
  sortie({{"produit_id", std::to_string(id)}, {"quantite", "1"}, {"motif", "vol"}, {"date_mouvement", "2025-03-01"}});
  entree({{"nom_nouveau_produit", "Inactif"}, {"quantite", "1"}, {"cout_unitaire", "1"}});
  base().executer("UPDATE produits SET actif = ? WHERE libelle = 'Inactif'", {false});
  entree({{"nom_nouveau_produit", "Vide"}, {"quantite", "1"}, {"cout_unitaire", "1"}});
  auto vide = base().scalaire<int64_t>("SELECT id FROM produits WHERE libelle = 'Vide'");
  sortie({{"produit_id", std::to_string(vide)}, {"quantite", "1"}, {"motif", "vol"}});

  auto liste = json::parse(client.get(url("api/produits")).corps);
  ASSERT_EQ(liste.size(), 2u);
  EXPECT_EQ(liste[0]["libelle"], "Ciment");
  EXPECT_EQ(liste[0]["stock_disponible"], 14.0);
  EXPECT_EQ(liste[1]["libelle"], "Vide");
  EXPECT_EQ(liste[1]["stock_disponible"], 0.0);

  auto lignes = [&](const std::string& requete) {
    auto r = client.get(url("gestion") + requete);
    EXPECT_EQ(r.statut, 200) << requete;
    auto debut = r.corps.find("id=\"sv-mouvements\"");
    std::size_t n = 0;
    for (auto i = r.corps.find("<tr><td>", debut); i != std::string::npos; i = r.corps.find("<tr><td>", i + 1)) ++n;
    return n;
  };
  EXPECT_EQ(lignes(""), 6u);
  EXPECT_EQ(lignes("?mv_sens=ENTREE"), 6u);
  EXPECT_EQ(lignes("?mv_sens=sortie"), 2u);
  EXPECT_EQ(lignes("?mv_motif=vol&mv_produit_id=" + std::to_string(id)), 1u);
  EXPECT_EQ(lignes("?mv_date_debut=2025-02-01&mv_date_fin=2025-03-01"), 2u);
  EXPECT_EQ(lignes("?mv_date_debut=2025-03-01&mv_date_fin=2025-02-01"), 0u);
  EXPECT_EQ(lignes("?mv_date_fin=2025-02-30&mv_sens=sortie"), 2u);
  EXPECT_NE(client.get(url("gestion?mv_date_debut=01/02/2025")).corps.find("Date invalide (format attendu : AAAA-MM-JJ)."),
            std::string::npos);

  auto stock = [&](const std::string& requete) {
    auto corps = client.get(url("gestion") + requete).corps;
    auto debut = corps.find("id=\"sv-stock\""), fin = corps.find("</table>", debut);
    return corps.substr(debut, fin - debut);
  };
  EXPECT_EQ(stock("?magasin_id=0"), stock("?magasin_id=abc"));
  EXPECT_NE(stock("?magasin_id=0").find("Vide"), std::string::npos);
  EXPECT_EQ(stock("?produit_id=" + std::to_string(vide) + "&magasin_id=1").find("Vide"), std::string::npos);
}

TEST_P(StockHttp, ParametresEtPointsDeVente) {
  EXPECT_EQ(nb("parametres_stock"), 0);
  auto r = client.get(url("parametres"));
  ASSERT_EQ(r.statut, 200);
  EXPECT_EQ(nb("parametres_stock"), 1);
  EXPECT_EQ(poster("parametres", {{"methode_valorisation", "fifo"}, {"generer_sortie_stock_a_la_facture", "on"}}),
            "Paramètres de stock mis à jour.");
  auto l = base().premiere("SELECT methode_valorisation, generer_sortie_stock_a_la_facture FROM parametres_stock");
  EXPECT_EQ(l->get<std::string>(0), "CUMP");
  EXPECT_TRUE(l->get<bool>(1));
  EXPECT_EQ(poster("parametres", {{"methode_valorisation", "FIFO"}, {"generer_sortie_stock_a_la_facture", "1"}}),
            "Paramètres de stock mis à jour.");
  l = base().premiere("SELECT methode_valorisation, generer_sortie_stock_a_la_facture FROM parametres_stock");
  EXPECT_EQ(l->get<std::string>(0), "FIFO");
  EXPECT_FALSE(l->get<bool>(1));
  for (const char* action : {"points-vente/ajouter", "points-vente/7/modifier", "points-vente/7/affecter",
                             "points-vente/7/retirer/3"})
    EXPECT_EQ(poster(action, {}),
              "Les points de vente sont désactivés pour l'instant — disponibles dans une prochaine mise à jour.");
  EXPECT_EQ(nb("points_vente"), 0);
}

TEST_P(StockHttp, Acces) {
  t.donner_acces(sid, collab, cabinet);
  Client autre{*t.app};
  t.connecter(autre, collab, sid);
  // Non-administrator on the settings.
  auto r = formulaire(autre, url("parametres"), {{"methode_valorisation", "FIFO"}}, {});
  EXPECT_EQ(r.statut, 302);
  EXPECT_EQ(flashes(autre), std::vector<std::string>{"Accès réservé à l'administrateur du cabinet."});
  EXPECT_EQ(nb("parametres_stock"), 0);

  base().executer("INSERT INTO acces_modules_bloques (societe_id, utilisateur_id, module_cle) VALUES (?, ?, ?)",
                  {sid, collab, std::string("stock.gestion")});
  r = autre.get(url("api/produits"), {{"X-Requested-With", "XMLHttpRequest"}});
  EXPECT_EQ(r.statut, 403);
  EXPECT_EQ(json::parse(r.corps), (json{{"error", "Accès non autorisé au module « Gestion des stocks »."}}));
  r = autre.get(url("gestion"));
  EXPECT_EQ(r.statut, 302);
  EXPECT_EQ(flashes(autre), std::vector<std::string>{"Vous n'avez pas accès au module « Gestion des stocks » sur cette société."});

  // A société whose card names another cabinet.
  base().executer("UPDATE societes SET cabinet_id = ?", {cabinet + 1000});
  auto avant = empreinte();
  for (const char* chemin : {"gestion", "parametres"}) {
    r = client.get(url(chemin));
    EXPECT_EQ(r.statut, 302) << chemin;
    EXPECT_EQ(flashes(client), std::vector<std::string>{"Accès non autorisé"}) << chemin;
  }
  EXPECT_EQ(entree({{"nom_nouveau_produit", "Sable"}, {"quantite", "1"}, {"cout_unitaire", "1"}}), "Accès non autorisé");
  EXPECT_EQ(empreinte(), avant);
}

TEST_P(StockHttp, Exports) {
  base().executer("UPDATE societes SET raison_sociale = 'Alpha Négoce'");
  auto id = ciment();
  entree({{"nom_nouveau_produit", "Vis <M6> & écrous"}, {"quantite", "1000"}, {"cout_unitaire", "1234.567891"},
          {"reference", "BL-7"}});
  sortie({{"produit_id", std::to_string(id)}, {"quantite", "2"}, {"motif", "casse"}});
  const auto jour = db::date_vers_texte(
      std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())});
  Dossier d;

  auto r = client.get(url("gestion/export/stock/pdf"));
  ASSERT_EQ(r.statut, 200);
  EXPECT_NE(r.entetes.valeur("Content-Disposition").find("filename*=UTF-8''etat_stock_Alpha_N%C3%A9goce_" + jour + ".pdf"),
            std::string::npos)
      << r.entetes.valeur("Content-Disposition");
  auto texte = texte_pdf(d, r.corps);
  if (!texte.empty()) {
    // The heading opens the story, above the table's header row.
    EXPECT_LT(texte.find("État du stock — Alpha Négoce"), texte.find("Magasin")) << texte;
    EXPECT_NE(texte.find("Vis <M6> & écrous"), std::string::npos) << texte;
    // The text extraction turns the no-break spaces into spaces.
    EXPECT_NE(texte.find("1 234 570,00"), std::string::npos) << texte;  // 1000 × 1234.57
    EXPECT_NE(texte.find("1 000 unité"), std::string::npos) << texte;
    EXPECT_NE(texte.find("—"), std::string::npos);
    EXPECT_NE(texte.find("TOTAL"), std::string::npos);
  }
  r = client.get(url("gestion/export/stock/excel"));
  ASSERT_EQ(r.statut, 200);
  verifier_classeur(d, r.corps, R"(import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).active
assert ws.title == "État du stock", ws.title
assert [c.value for c in ws[1]] == ["Magasin", "Catégorie", "Produit", "Unité", "CUMP actuel", "En stock", "Valeur"]
rows = list(ws.iter_rows(min_row=2, values_only=True))
assert rows[0][:4] == ("Dépôt A", "Liants", "Ciment", "unité"), rows[0]
assert rows[0][5] == 13 and abs(rows[0][6] - 143.0) < 1e-9, rows[0]
assert rows[1][0] is None and rows[1][5] == 1000, rows[1]
assert rows[-1][5] == "TOTAL" and abs(rows[-1][6] - 1234713.0) < 1e-6, rows[-1]
assert ws.cell(row=len(rows) + 1, column=6).font.b
)");

  r = client.get(url("gestion/export/mouvements/excel?mv_sens=sortie"));
  ASSERT_EQ(r.statut, 200);
  EXPECT_NE(r.entetes.valeur("Content-Disposition").find("mouvements_stock_Alpha_N%C3%A9goce_"), std::string::npos);
  verifier_classeur(d, r.corps, R"(import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).active
assert ws.title == "Mouvements de stock", ws.title
assert ws.cell(row=1, column=10).value == "Observation"
rows = list(ws.iter_rows(min_row=2, values_only=True))
assert len(rows) == 1, rows
assert rows[0][2:8] == ("Sortie", "Casse", 2, "unité", 11.0, 22.0), rows[0]
assert rows[0][8] is None and rows[0][9] is None, rows[0]
)");
  r = client.get(url("gestion/export/mouvements/pdf"));
  ASSERT_EQ(r.statut, 200);
  texte = texte_pdf(d, r.corps);
  if (!texte.empty()) {
    EXPECT_LT(texte.find("Mouvements de stock — Alpha Négoce"), texte.find("Référence")) << texte;
    EXPECT_NE(texte.find("2 unité"), std::string::npos) << texte;
    EXPECT_NE(texte.find("1 234,57"), std::string::npos) << texte;
    EXPECT_NE(texte.find("BL-7"), std::string::npos);
    EXPECT_NE(texte.find("Inventaire initial"), std::string::npos);
  }

  for (const char* chemin : {"gestion/export/stock/pdf?produit_id=9999", "gestion/export/stock/excel?magasin_id=9999",
                             "gestion/export/mouvements/pdf?mv_motif=vol", "gestion/export/mouvements/excel?mv_motif=vol"}) {
    r = client.get(url(chemin));
    EXPECT_EQ(r.statut, 302) << chemin;
    EXPECT_EQ(r.entetes.valeur("Location").find('?'), std::string::npos) << chemin;
    auto f = flashes(client);
    ASSERT_EQ(f.size(), 1u) << chemin;
    EXPECT_EQ(f[0].rfind("Aucun ", 0), 0u) << chemin;
  }
}

std::string nom_mode(const ::testing::TestParamInfo<bool>& i) { return i.param ? "EnLigne" : "Bureau"; }
INSTANTIATE_TEST_SUITE_P(Dialectes, StockHttp, ::testing::Values(false, true), nom_mode);

}  // namespace
