// The product library over HTTP, on the desktop files and on the on-line database: its filters
// and order, the additions and edits with their refusals, and both exports read back.
#include <fstream>

#include "app/stock/models.hpp"
#include "tests/app/facturation/outils_emission.hpp"
#include "tests/commun/outils.hpp"

using namespace sorvane;
using namespace sorvane::test;
using namespace sorvane::facturation;

namespace {

struct Bibliotheque : ::testing::WithParamInterface<bool>, AvecPostgres, EmissionHttp {
  Bibliotheque() : EmissionHttp(GetParam() ? pg.surcharges() : json::object()) {}
  std::vector<std::string> libelles(const std::string& requete) {
    auto lignes = db::lister<ProduitCatalogue>(base(), portee(), "", {}, "id");
    auto page = client.get(base_url() + "/bibliotheque" + requete).corps;
    std::vector<std::pair<size_t, std::string>> vus;
    for (const auto& f : lignes)
      if (auto i = page.find("bibliotheque/" + std::to_string(f.id) + "/modifier"); i != std::string::npos) vus.emplace_back(i, f.libelle);
    std::sort(vus.begin(), vus.end());
    std::vector<std::string> r;
    for (auto& [i, l] : vus) r.push_back(l);
    return r;
  }
  ProduitCatalogue lue(const std::string& libelle) {
    return *db::premier<ProduitCatalogue>(base(), portee(), "libelle = ?", {libelle});
  }
  int64_t produit_stock(const std::string& libelle, bool actif = true) {
    stock::Produit p;
    p.societe_id = sid;
    p.libelle = libelle;
    p.actif = actif;
    db::inserer(base(), portee(), p);
    return p.id;
  }
  void liaison_stock(bool active) {
    base().executer("DELETE FROM parametres_stock WHERE societe_id = ?", {sid});
    stock::ParametresStock ps;
    ps.societe_id = sid;
    ps.generer_sortie_stock_a_la_facture = active;
    db::inserer(base(), portee(), ps);
  }
};

std::string nom_mode(const ::testing::TestParamInfo<bool>& i) { return i.param ? "PostgreSQL" : "SQLite"; }

TEST_P(Bibliotheque, AjoutsModificationsEtFiltres) {
  const auto url = base_url() + "/bibliotheque";
  const auto groupe_b = std::to_string(base().scalaire<int64_t>("SELECT id FROM groupes_fiscaux WHERE code = 'B' AND societe_id = ?", {sid}));
  auto ajouter = [&](const EmissionHttp::Champs& champs) {
    formulaire(client, url + "/ajouter-prestation", champs, {});
    return flash(client);
  };
  EXPECT_EQ(ajouter({{"libelle", "  Étude  "}, {"prix_ttc_sans_remise", "1000"}, {"remise_pourcentage_defaut", "10"},
                     {"groupe_fiscal_id", groupe_b}, {"compte_produit_id", std::to_string(c706)}}),
            "« Étude » ajouté au catalogue.");
  auto e = lue("Étude");
  EXPECT_EQ(e.prix_ttc_avec_remise().en_double(), 900.0);
  EXPECT_EQ(e.groupe_fiscal_id, std::stoll(groupe_b));
  EXPECT_EQ(e.compte_produit_id, c706);
  EXPECT_TRUE(e.actif);
  // Prices and discounts read the French way; a zero discount is none, an unknown account is none.
  ajouter({{"libelle", "Audit"}, {"prix_ttc_sans_remise", "12,5"}, {"remise_pourcentage_defaut", "0"}, {"compte_produit_id", "999999"}});
  auto a = lue("Audit");
  EXPECT_EQ(a.prix_ttc_sans_remise, Montant::depuis_centimes(1250));
  EXPECT_FALSE(a.remise_pourcentage_defaut);
  EXPECT_FALSE(a.compte_produit_id);
  EXPECT_EQ(ajouter({{"libelle", "Forfait"}, {"prix_ttc_sans_remise", "590 000"}, {"remise_pourcentage_defaut", "3,6"}}),
            "« Forfait » ajouté au catalogue.");
  EXPECT_EQ(lue("Forfait").prix_ttc_sans_remise, Montant::depuis_centimes(59000000));
  EXPECT_EQ(lue("Forfait").remise_pourcentage_defaut, "3.600");
  // The page shows them the house way, in fields the reader takes back unchanged.
  const auto page_forfait = client.get(url).corps;
  EXPECT_NE(page_forfait.find("value=\"590\u00a0000,00\""), std::string::npos);
  EXPECT_NE(page_forfait.find("value=\"3,6\""), std::string::npos);
  EXPECT_NE(page_forfait.find(">568\u00a0760,00<"), std::string::npos);
  const auto forfait = std::to_string(lue("Forfait").id);
  formulaire(client, url + "/" + forfait + "/modifier",
             {{"libelle", "Forfait"}, {"prix_ttc_sans_remise", "590\u00a0000,00"}, {"remise_pourcentage_defaut", "3,6"}}, {});
  EXPECT_EQ(lue("Forfait").prix_ttc_sans_remise, Montant::depuis_centimes(59000000));
  base().executer("DELETE FROM produits_catalogue WHERE id = ?", {lue("Forfait").id});
  // Refusals, naming the field: nothing written, neither by an addition nor by an edit.
  for (const auto& [champs, message] : std::vector<std::pair<EmissionHttp::Champs, std::string>>{
           {{{"libelle", "   "}}, "Le libellé du produit est obligatoire."},
           {{{"libelle", "X"}, {"prix_ttc_sans_remise", "-1"}},
            "Prix TTC sans remise : montant hors limites (de 0,00 à 9\u00a0999\u00a0999\u00a0999\u00a0999,99)."},
           {{{"libelle", "X"}, {"prix_ttc_sans_remise", "1e30"}}, "Prix TTC sans remise : montant illisible, caractère non numérique « e » (exemple : 1 250 000,50)."},
           {{{"libelle", "X"}, {"prix_ttc_sans_remise", "1e400"}}, "Prix TTC sans remise : montant illisible, caractère non numérique « e » (exemple : 1 250 000,50)."},
           {{{"libelle", "X"}, {"prix_ttc_sans_remise", "nan"}}, "Prix TTC sans remise : montant illisible, caractère non numérique « n » (exemple : 1 250 000,50)."},
           {{{"libelle", "X"}, {"prix_ttc_sans_remise", "100000000000000"}},
            "Prix TTC sans remise : montant hors limites (de 0,00 à 9\u00a0999\u00a0999\u00a0999\u00a0999,99)."},
           {{{"libelle", "X"}, {"remise_pourcentage_defaut", "120"}}, "Remise % par défaut : taux hors limites (de 0 à 100)."},
           {{{"libelle", std::string(201, 'a')}}, "Le libellé du produit ne peut pas dépasser 200 caractères."}}) {
    EXPECT_EQ(ajouter(champs), message);
    if (message.find(" : ") == std::string::npos) continue;
    formulaire(client, url + "/" + std::to_string(a.id) + "/modifier", champs, {});
    EXPECT_EQ(flash(client), message);
    EXPECT_EQ(lue("Audit").prix_ttc_sans_remise, Montant::depuis_centimes(1250)) << message;
  }
  EXPECT_EQ(nb("produits_catalogue"), 3);

  // Stock items: only while the stock link is on, one per stock product.
  const auto ciment = produit_stock("Ciment"), sable = produit_stock("Sable", false);
  produit_stock("Gravier");
  formulaire(client, url + "/ajouter-stock", {{"produit_stock_id", std::to_string(ciment)}}, {});
  EXPECT_NE(flash(client).find("La liaison au stock est désactivée"), std::string::npos);
  // While invoices draw no stock exits, the page says where the stock items come from, with the
  // setting's link; once they do, the addition form takes its place.
  const auto lien = "href=\"/societes/" + std::to_string(sid) + "/stock/parametres\"";
  auto sans_liaison = client.get(url).corps;
  EXPECT_NE(sans_liaison.find("Les produits du stock apparaissent ici une fois que les factures génèrent les sorties de stock"),
            std::string::npos);
  EXPECT_NE(sans_liaison.find(lien), std::string::npos);
  EXPECT_EQ(sans_liaison.find("ajouter-stock"), std::string::npos);
  liaison_stock(true);
  auto avec_liaison = client.get(url).corps;
  EXPECT_EQ(avec_liaison.find("sv-stock-absent"), std::string::npos);
  EXPECT_NE(avec_liaison.find("ajouter-stock"), std::string::npos);
  for (const auto& [id, message] : std::vector<std::pair<std::string, std::string>>{
           {"", "Sélectionnez un produit du stock."},
           {"999999", "Sélectionnez un produit du stock."},
           {std::to_string(ciment), "Fiche catalogue créée pour « Ciment »."},
           {std::to_string(ciment), "« Ciment » a déjà une fiche catalogue."},
           {std::to_string(sable), "Fiche catalogue créée pour « Sable »."}}) {
    formulaire(client, url + "/ajouter-stock", {{"produit_stock_id", id}, {"prix_ttc_sans_remise", "500"}}, {});
    EXPECT_EQ(flash(client), message) << id;
  }
  auto page = client.get(url).corps;
  EXPECT_NE(page.find(">Gravier ("), std::string::npos);
  EXPECT_EQ(page.find(">Ciment ("), std::string::npos);

  // Edits: a service's empty label keeps it; a stock label never changes; no `actif` = active.
  const auto modifier = [&](const std::string& libelle, const EmissionHttp::Champs& champs) {
    formulaire(client, url + "/" + std::to_string(lue(libelle).id) + "/modifier", champs, {});
    return flash(client);
  };
  EXPECT_EQ(modifier("Audit", {{"libelle", ""}, {"prix_ttc_sans_remise", "10"}, {"actif", ""}}), "Fiche « Audit » mise à jour.");
  EXPECT_FALSE(lue("Audit").actif);
  EXPECT_EQ(modifier("Ciment", {{"libelle", "Autre"}, {"prix_ttc_sans_remise", "600"}}), "Fiche « Ciment » mise à jour.");
  EXPECT_TRUE(lue("Ciment").actif);
  mode_simple();
  modifier("Étude", {{"groupe_fiscal_id", groupe_b}, {"prix_ttc_sans_remise", "1000"}});
  EXPECT_FALSE(lue("Étude").groupe_fiscal_id);
  EXPECT_EQ(formulaire(client, url + "/999999/modifier", {{"libelle", "X"}}, {}).statut, 404);

  // Filters: services first, each kind by label; the search folds capitals and accents.
  using V = std::vector<std::string>;
  EXPECT_EQ(libelles(""), (V{"Audit", "Conseil", "Étude", "Ciment", "Sable"}));
  EXPECT_EQ(libelles("?type_produit=stock"), (V{"Ciment", "Sable"}));
  EXPECT_EQ(libelles("?actif=non"), (V{"Audit"}));
  EXPECT_EQ(libelles("?actif=OUI&type_produit=autre&groupe_fiscal_id=abc&q=+"), (V{"Audit", "Conseil", "Étude", "Ciment", "Sable"}));
  EXPECT_EQ(libelles("?q=%C3%89TU"), (V{"Étude"}));
  // "%" and "_" of the search are the wildcards of a LIKE pattern: any run, exactly one character.
  for (const auto& [q, attendu] : std::vector<std::pair<std::string, V>>{
           {"c%25t", {"Ciment"}},
           {"A_D", {"Audit"}},
           {"s__le", {"Sable"}},
           {"%C3%A9_u", {"Étude"}},
           {"a__d", {}},
           {"%25", {"Audit", "Conseil", "Étude", "Ciment", "Sable"}},
           {"_____%25", {"Audit", "Conseil", "Étude", "Ciment", "Sable"}},
           {"______", {"Conseil", "Ciment"}}})
    EXPECT_EQ(libelles("?q=" + q), attendu) << q;
  EXPECT_EQ(libelles("?groupe_fiscal_id=" + groupe_b), (V{"Conseil"}));
}

TEST_P(Bibliotheque, ExportsRelus) {
  base().executer("UPDATE societes SET raison_sociale = 'Ets <A> & B' WHERE id = ?", {sid});
  const auto url = base_url() + "/bibliotheque";
  formulaire(client, url + "/ajouter-prestation",
             {{"libelle", "Pose <& fixation>"}, {"prix_ttc_sans_remise", "1200000.50"}, {"remise_pourcentage_defaut", "12.5"},
              {"compte_produit_id", std::to_string(c706)}},
             {});
  formulaire(client, url + "/ajouter-prestation", {{"libelle", "Gratuit"}, {"prix_ttc_sans_remise", "0"}}, {});
  auto r = client.get(base_url() + "/bibliotheque/export/pdf?type_produit=prestation");
  ASSERT_EQ(r.statut, 200) << r.corps;
  const auto date = db::date_vers_texte(aujourdhui_local());
  EXPECT_NE(r.entetes.valeur("Content-Disposition").find("bibliotheque_produits_Ets_"), std::string::npos)
      << r.entetes.valeur("Content-Disposition");
  EXPECT_NE(r.entetes.valeur("Content-Disposition").find("_" + date + ".pdf"), std::string::npos)
      << r.entetes.valeur("Content-Disposition");
  Dossier d;
  std::ofstream(d / "b.pdf", std::ios::binary) << r.corps;
  auto texte = executer("pdftotext -layout '" + d / "b.pdf" + "' -").texte;
  for (const char* attendu : {"Bibliothèque des produits — Ets <A> & B", "Pose <& fixation>", "1 200 000,50", "12,5",
                              "1 050 000,44", "70600000 — Services", "B — Taxable", "0,00", "Prestation", "Oui"})
    EXPECT_NE(texte.find(attendu), std::string::npos) << attendu << "\n" << texte;
  r = client.get(base_url() + "/bibliotheque/export/excel");
  ASSERT_EQ(r.statut, 200);
  EXPECT_NE(r.entetes.valeur("Content-Disposition").find(".xlsx"), std::string::npos);
  std::ofstream(d / "b.xlsx", std::ios::binary) << r.corps;
  auto lu = executer("/usr/bin/python3 -c \"import openpyxl; ws=openpyxl.load_workbook('" + d / "b.xlsx" +
                     "')['Bibliothèque']; print([[c.value for c in r] for r in ws.iter_rows()])\"").texte;
  EXPECT_NE(lu.find("['Type', 'Libellé', 'Groupe fiscal', 'TTC sans remise', 'Remise %', 'TTC avec remise', 'Compte produit', "
                    "'Actif']"),
            std::string::npos)
      << lu;
  EXPECT_NE(lu.find("['Prestation', 'Gratuit', None, 0, None, 0, None, 'Oui']"), std::string::npos) << lu;
  EXPECT_NE(lu.find("['Prestation', 'Pose <& fixation>', None, 1200000.5, 12.5, 1050000.4375, '70600000 — Services', 'Oui']"),
            std::string::npos)
      << lu;
  // An empty text is an empty cell.
  // Nothing selected: no file, back to the unfiltered page.
  r = client.get(base_url() + "/bibliotheque/export/excel?actif=non");
  EXPECT_EQ(r.statut, 302);
  EXPECT_EQ(r.entetes.valeur("Location"), url);
  EXPECT_EQ(flash(client), "Aucun produit à exporter avec ces filtres.");
}

INSTANTIATE_TEST_SUITE_P(Dialectes, Bibliotheque, ::testing::Values(false, true), nom_mode);

}  // namespace
