// A document's state and its entries commit together, on the real program ended by kill -9 at
// several moments of the request that changes the state, on the desktop files and on the shared
// database: a payslip validated (its entry in journal PAI), a truck sold (its exit, sale and
// depreciation entries), a year-end accrual reversed (its reversal entry in the next year). After each kill, as the program left the books and once it has been
// started again: either the state did not change and no entry was written, or it changed with
// each of its entries once.
#include <chrono>

#include "app/comptabilite/exercices.hpp"
#include "app/immobilisations/comptes_immo.hpp"
#include "tests/app/coupures/programme_coupe.hpp"
#include "tests/app/immo/outils_immo.hpp"
#include "tests/app/plan_comptable/outils_plan.hpp"
#include "tests/app/saisie/outils_saisie.hpp"

using namespace sorvane;
using namespace sorvane::test;
using namespace std::chrono_literals;

namespace {

struct AvecPg {
  BaseEnLigne pg;
};

// The moments of the kill, from the form's departure: before the request is read, during its
// work, after its commit.
const std::vector<int> DELAIS_MS{0, 5, 10, 20, 30, 50, 80, 150, 300};

// Parameter: on-line (true) or desktop (false).
struct CoupuresPaie : ::testing::WithParamInterface<bool>, AvecPg, PlanTest {
  CoupuresPaie() : PlanTest("Atelier Zinvié", GetParam() ? pg.surcharges() : nlohmann::json::object()) {}
  void SetUp() override {
    if (GetParam() && !pg.disponible()) GTEST_SKIP() << "SORVANE_TEST_PG_URL non défini";
    fichier().executer("INSERT INTO exercices (societe_id, code, date_debut, date_fin, est_actif) VALUES (?, ?, ?, ?, ?)",
                       {id, "2025", "2025-01-01", "2025-12-31", false});
    for (const auto& [type, champs] : std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>{
             {"taux_cnss", {{"taux_salarial", "3.6"}, {"taux_patronal", "15.4"}}},
             {"risques_pro", {{"taux", "4"}}},
             {"bareme_its", {{"exoneration_base", "60000"}, {"tranche_largeur", "90000"}, {"tranche_taux", "10"},
                             {"tranche_largeur", "50000"}, {"tranche_taux", "15"}, {"tranche_largeur", ""},
                             {"tranche_taux", "19"}}},
             {"plafond_ss", {{"montant", "150000"}}},
             {"allegements_vps", {{"allegement_code", "nouvelle_entreprise"}, {"allegement_libelle", "Nouvelle entreprise"},
                                  {"allegement_taux", "50"}}}}) {
      auto f = champs;
      f.insert(f.begin(), {{"type_parametre", type}, {"date_effet", "2025-01-01"}});
      ASSERT_EQ(poster(url + "/paie/parametres/bareme", f).statut, 302) << type;
    }
    ASSERT_EQ(poster(url + "/paie/salaries/nouveau", {{"nom", "AGBO"}, {"prenoms", "Jean"}, {"date_entree", "2025-01-01"},
                                                      {"taux_horaire", "1250"}, {"n_cnss", "CN-1"}, {"n_ifu", "IFU-1"}})
                  .statut,
              302);
    salarie = nombre("SELECT id FROM salaries WHERE nom = 'AGBO'");
    email = programme::preparer_connexion(t, admin);
  }
  // The payslip to validate: the draft left by the last kill, else the next month's, opened.
  int64_t brouillon(int mois) {
    if (auto b = nombre("SELECT COALESCE(MAX(id), 0) FROM bulletins_paie WHERE salarie_id = ? AND statut = 'brouillon'",
                        {salarie}))
      return b;
    const auto fin = std::chrono::year_month_day_last{std::chrono::year{2025}, std::chrono::month_day_last{std::chrono::month(mois)}};
    EXPECT_EQ(poster(url + "/paie/bulletins/nouveau",
                     {{"salarie_id", std::to_string(salarie)}, {"periode_fin", db::date_vers_texte(std::chrono::year_month_day{fin})}})
                  .statut,
              302);
    return nombre("SELECT COALESCE(MAX(id), 0) FROM bulletins_paie WHERE salarie_id = ?", {salarie});
  }
  // Each validated payslip has its one entry, each draft none.
  void verifier(int64_t bulletin) {
    const auto statut = fichier().scalaire<std::string>("SELECT statut FROM bulletins_paie WHERE id = ?", {bulletin});
    const auto ecriture = fichier().scalaire<std::optional<int64_t>>("SELECT ecriture_id FROM bulletins_paie WHERE id = ?", {bulletin});
    SCOPED_TRACE(statut);
    EXPECT_EQ(ecriture.has_value(), statut == "valide");
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecritures"), nombre("SELECT COUNT(*) FROM bulletins_paie WHERE statut = 'valide'"));
  }
  int64_t salarie = 0;
  std::string email;
};

TEST_P(CoupuresPaie, ValidationDuBulletinTueePendantLaRequete) {
  int mois = 1, validees = 0;
  for (int ms : DELAIS_MS) {
    SCOPED_TRACE("tuée " + std::to_string(ms) + " ms après l'envoi");
    const auto b = brouillon(mois);
    ASSERT_GT(b, 0);
    const auto page = url + "/paie/bulletins/" + std::to_string(b);
    programme::poster_puis_tuer(t.dossier, programme::reglages_de(t, pg, GetParam()), email, id, page, page + "/valider", {},
                                std::chrono::milliseconds(ms));
    verifier(b);
    {
      programme::Serveur s(t.dossier, programme::reglages_de(t, pg, GetParam()));
      verifier(b);
    }
    if (fichier().scalaire<std::string>("SELECT statut FROM bulletins_paie WHERE id = ?", {b}) == "valide") {
      ++validees;
      ++mois;
    }
  }
  EXPECT_GT(validees, 0);
  EXPECT_LT(validees, static_cast<int>(DELAIS_MS.size()));
}

INSTANTIATE_TEST_SUITE_P(Dialectes, CoupuresPaie, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "PostgreSQL" : "SQLite"; });

struct CoupuresImmo : ::testing::WithParamInterface<bool>, AvecPg, ImmoTest {
  CoupuresImmo() : ImmoTest(GetParam() ? pg.surcharges() : nlohmann::json::object()) {}
  void SetUp() override {
    if (GetParam() && !pg.disponible()) GTEST_SKIP() << "SORVANE_TEST_PG_URL non défini";
    email = programme::preparer_connexion(t, admin);
  }
  using ImmoTest::base;
  // The card is sold with its three entries (exit, sale, depreciation to the date), or is still
  // held without any of them.
  void verifier(int64_t carte_id, const std::string& reference) {
    const auto f = lire_fiche(carte_id);
    const bool sortie = f.date_sortie.has_value();
    SCOPED_TRACE(sortie ? "cédée" : "détenue");
    EXPECT_EQ(f.ecriture_sortie_id.has_value(), sortie);
    for (const auto& prefixe : {"CES-", "VTE-", "DOTC-"})
      EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecritures WHERE numero_piece = ?", {prefixe + reference}), sortie ? 1 : 0) << prefixe;
  }
  std::string email;
};

TEST_P(CoupuresImmo, CessionTueePendantLaRequete) {
  int cedees = 0;
  for (std::size_t i = 0; i < DELAIS_MS.size(); ++i) {
    const int ms = DELAIS_MS[i];
    SCOPED_TRACE("tuée " + std::to_string(ms) + " ms après l'envoi");
    const auto reference = "VH-1" + std::to_string(i);
    const auto carte_id = carte(reference, c2844, c6813);
    programme::poster_puis_tuer(t.dossier, programme::reglages_de(t, pg, GetParam()), email, id, base,
                                base + "/" + std::to_string(carte_id) + "/ceder", vente(), std::chrono::milliseconds(ms));
    verifier(carte_id, reference);
    {
      programme::Serveur s(t.dossier, programme::reglages_de(t, pg, GetParam()));
      verifier(carte_id, reference);
    }
    if (lire_fiche(carte_id).date_sortie) ++cedees;
  }
  EXPECT_GT(cedees, 0);
  EXPECT_LT(cedees, static_cast<int>(DELAIS_MS.size()));
}

INSTANTIATE_TEST_SUITE_P(Dialectes, CoupuresImmo, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "PostgreSQL" : "SQLite"; });

// 2024 (the session's year) and 2025 are open; the base chart.
struct CoupuresExtourne : ::testing::WithParamInterface<bool>, AvecPg, SaisieTest {
  CoupuresExtourne() : SaisieTest(GetParam() ? pg.surcharges() : json::object()) {}
  void SetUp() override {
    if (GetParam() && !pg.disponible()) GTEST_SKIP() << "SORVANE_TEST_PG_URL non défini";
    init_plan_comptable(base(), sid);
    email = programme::preparer_connexion(t, admin);
  }
  // An accrued expense of 1 000 000 + VAT, its entry generated at the end of 2024.
  int64_t fnp_generee(const std::string& libelle) {
    const auto charge = base().scalaire<int64_t>("SELECT id FROM comptes WHERE societe_id = ? AND numero = '60500000'", {sid});
    client.post(url() + "/reg/FNP/ajouter", {{"libelle", libelle}, {"compte_contrepartie_id", std::to_string(charge)},
                                             {"montant_ht", "1000000"}, {"montant_tva", "180000"}, {"taux_tva", "18"}});
    const auto id = base().scalaire<int64_t>("SELECT MAX(id) FROM regularisations_fin");
    client.post(url() + "/reg/FNP/" + std::to_string(id) + "/generer", {});
    EXPECT_EQ(statut(id), "genere");
    return id;
  }
  std::string url() const { return "/societes/" + std::to_string(sid); }
  std::string statut(int64_t id) { return base().scalaire<std::string>("SELECT statut FROM regularisations_fin WHERE id = ?", {id}); }
  // Reversed with its one reversal entry, or still generated without any.
  void verifier(int64_t id) {
    const bool extournee = statut(id) == "extourne";
    SCOPED_TRACE(statut(id));
    EXPECT_EQ(base().scalaire<std::optional<int64_t>>("SELECT ecriture_extourne_id FROM regularisations_fin WHERE id = ?", {id})
                  .has_value(),
              extournee);
    EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM ecritures WHERE numero_piece = ?",
                                       {"FNP-EXT-2024-2024-" + std::to_string(id)}),
              extournee ? 1 : 0);
  }
  std::string email;
};

TEST_P(CoupuresExtourne, ExtourneTueePendantLaRequete) {
  int extournees = 0;
  for (int ms : DELAIS_MS) {
    SCOPED_TRACE("tuée " + std::to_string(ms) + " ms après l'envoi");
    const auto id = fnp_generee("Électricité " + std::to_string(ms));
    programme::poster_puis_tuer(t.dossier, programme::reglages_de(t, pg, GetParam()), email, sid, url() + "/fnp",
                                url() + "/reg/FNP/" + std::to_string(id) + "/extourner", {{"date_extourne", "2025-02-15"}},
                                std::chrono::milliseconds(ms));
    verifier(id);
    {
      programme::Serveur s(t.dossier, programme::reglages_de(t, pg, GetParam()));
      verifier(id);
    }
    if (statut(id) == "extourne") ++extournees;
  }
  EXPECT_GT(extournees, 0);
  EXPECT_LT(extournees, static_cast<int>(DELAIS_MS.size()));
}

INSTANTIATE_TEST_SUITE_P(Dialectes, CoupuresExtourne, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "PostgreSQL" : "SQLite"; });

}  // namespace
