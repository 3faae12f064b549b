// An annex exported files its own month of its own return, on the desktop files and on the
// on-line database: March's VAT and AIB annexes file March only, April's export leaves April's
// mark as the user made it, and a month without an operation exports nothing and files nothing.
#include <filesystem>
#include <thread>

#include "app/comptabilite/exercices.hpp"
#include "app/declarations/depuis_depot.hpp"
#include "app/models/production.hpp"
#include "tests/app/declarations/modele_edi.hpp"
#include "tests/app/declarations/outils_declarations.hpp"
#include "tests/commun/outils.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

template <class F>
struct ExportDepose : F {
  Dossier d;
  ExportDepose() {
    std::filesystem::create_directories(d / "data");
    this->t.app->dossier_static = d.chemin().string();
    this->poster_api("parametres", {{"type_decl", "tva_deductible"}, {"compte_ids", {this->tva}}, {"journal_ids", {this->ach}}});
    this->poster_api("parametres", {{"type_decl", "aib_deductible"}, {"compte_ids", {this->aib}}, {"journal_ids", {this->ach}}});
  }
  int exporter(const std::string& type, int mois) {
    return this->client
        .get("/societes/" + std::to_string(this->sid) + "/declarations/export?type=" + type + "&annee=2024&mois=" +
             std::to_string(mois))
        .statut;
  }
  std::vector<std::string> depots() {
    std::vector<std::string> r;
    for (const auto& l : this->t.central().lignes(
             "SELECT obligation, periode, mode FROM depots_production WHERE societe_id = ? ORDER BY obligation, periode",
             {this->sid}))
      r.push_back(l.template get<std::string>(0) + " " + db::date_vers_texte(l[1].template comme<std::chrono::year_month_day>()) +
                  " " + l.template get<std::string>(2));
    return r;
  }
};
using Modes = ::testing::Types<DeclarationsTest, DeclarationsEnLigne>;
struct NomsModes {
  template <class T>
  static std::string GetName(int i) {
    return i == 0 ? "Bureau" : "EnLigne";
  }
};
TYPED_TEST_SUITE(ExportDepose, Modes, NomsModes);

TYPED_TEST(ExportDepose, LAnnexeExporteeDeposeSonMois) {
  auto& f = *this;
  ASSERT_TRUE(ecrire_modele_edi(f.d / "data/edi-annexe-TVA.xlsm", false));
  ASSERT_TRUE(ecrire_modele_edi(f.d / "data/edi-annexe-AIB.xlsm", true));
  // April marked filed by hand first: its export keeps the user's mark.
  DepotProduction avril;
  avril.cabinet_id = f.cabinet;
  avril.societe_id = f.sid;
  avril.obligation = "tva";
  avril.periode = std::chrono::year{2024} / 4 / 1;
  avril.mode = DEPOT_MARQUE;
  avril.depose_le = std::chrono::year{2024} / 5 / 10;
  db::inserer(f.t.central(), db::Portee::cabinet(f.cabinet), avril);
  EXPECT_EQ(f.exporter("tva_deductible", 3), 200);
  EXPECT_EQ(f.exporter("aib_deductible", 3), 200);
  EXPECT_EQ(f.exporter("tva_deductible", 3), 200);  // again: still one row
  EXPECT_EQ(f.exporter("tva_deductible", 4), 200);
  EXPECT_EQ(f.exporter("tva_deductible", 6), 302);  // no operation: nothing exported
  EXPECT_EQ(f.depots(), (std::vector<std::string>{"aib 2024-03-01 export", "tva 2024-03-01 export", "tva 2024-04-01 marque"}));
}

// A VAT month filed keeps the VAT due its books gave, by its annex or by a mark; an entry added in
// it afterwards puts the month on the board, red, with the VAT due filed and now.
TYPED_TEST(ExportDepose, UnMoisDeposePuisModifieSeVoitAuTableau) {
  auto& f = *this;
  ASSERT_TRUE(ecrire_modele_edi(f.d / "data/edi-annexe-TVA.xlsm", false));
  const auto due = [&](int mois) { return declarations::tva_due_du_mois(f.base(), f.sid, 2024, mois).centimes(); };
  const auto gardee = [&](const char* periode) {
    return f.t.central().template scalaire<int64_t>(
        "SELECT tva_due FROM depots_production WHERE societe_id = ? AND obligation = 'tva' AND periode = ?",
        {f.sid, std::string(periode)});
  };
  EXPECT_EQ(f.exporter("tva_deductible", 3), 200);
  EXPECT_EQ(gardee("2024-03-01"), due(3));
  const auto marque = f.client.post("/production/societes/" + std::to_string(f.sid) + "/depot/enregistrer",
                                    {{"obligation", "tva"}, {"periode", "2024-04-01"}, {"action", "marque"},
                                     {"depose_le", "2024-05-10"}, {"reference", ""}});
  EXPECT_EQ(marque.statut, 302) << marque.corps;
  EXPECT_EQ(gardee("2024-04-01"), due(4));

  // The history dates its rows to the second: the entry lands clearly after the filing.
  std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  const auto avant = due(3);
  f.passer("ACH", "2024-03-18", {{"601", 10000, 0}, {"44520000", 1800, 0}, {"40110100", 0, 11800}});
  const auto page = f.client.get("/production");
  ASSERT_EQ(page.statut, 200);
  const auto debut = page.corps.find("<tr data-societe=\"" + std::to_string(f.sid) + "\"");
  ASSERT_NE(debut, std::string::npos) << page.corps;
  const auto rangee = page.corps.substr(debut, page.corps.find("</tr>", debut) - debut);
  EXPECT_NE(rangee.find("Modifiée : mars 2024"), std::string::npos) << rangee;
  declarations::MoisModifie m;
  m.depot.due_deposee = Montant::depuis_centimes(avant);
  m.due = Montant::depuis_centimes(due(3));
  EXPECT_NE(rangee.find("TVA de mars 2024 modifiée depuis le dépôt du " + sorvane::date_fr(sorvane::aujourdhui_local()) + " : " +
                        declarations::evolution_due(m)),
            std::string::npos)
      << rangee;
  EXPECT_NE(rangee.find("table-danger"), std::string::npos) << rangee;
  // April, marked and unchanged, says nothing.
  EXPECT_EQ(rangee.find("Modifiée : avr."), std::string::npos) << rangee;
}

}  // namespace
