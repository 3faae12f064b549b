// An annex exported files its own month of its own return, on the desktop files and on the
// on-line database: March's VAT and AIB annexes file March only, April's export leaves April's
// mark as the user made it, and a month without an operation exports nothing and files nothing.
#include <filesystem>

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

}  // namespace
