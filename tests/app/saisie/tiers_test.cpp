// From the entry page, on both databases: an entry typed line after line whatever its running
// balance, and a new third party typed by number (401SHANG) created under its collective.
#include "tests/app/saisie/outils_saisie.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

struct TiersDepuisLaSaisie : ::testing::WithParamInterface<bool>, AvecPostgres, SaisieTest {
  TiersDepuisLaSaisie() : SaisieTest(GetParam() ? pg.surcharges() : json::object()) {
    // The collectives of a chart made by the application: suppliers, customers, and a sub-account.
    base().executer("UPDATE comptes SET allow_auxiliary = ? WHERE societe_id = ? AND numero IN ('40100000', '41100000')",
                    {true, sid});
    comptes["4011"] = base().inserer(
        "INSERT INTO comptes (societe_id, numero, libelle, est_actif, allow_auxiliary) VALUES (?, ?, ?, ?, ?)",
        {sid, "40110000", "Fournisseurs locaux", true, true});
  }
  void SetUp() override {
    if (GetParam()) SORVANE_EXIGER_PG(pg);
  }
  json creer(json corps, int statut) {
    corps["societe_id"] = sid;
    auto r = client.post_json("/api/plan-comptable/creer-compte", corps);
    EXPECT_EQ(r.statut, statut) << r.corps;
    return json::parse(r.corps, nullptr, false);
  }
  // The collective (its number) of the account numbered `numero`, "" when it has none.
  std::string collectif_de(const std::string& numero) {
    return base().scalaire<std::string>(
        "SELECT COALESCE(p.numero, '') FROM comptes c LEFT JOIN comptes p ON p.id = c.parent_id "
        "WHERE c.societe_id = ? AND c.numero = ?",
        {sid, numero});
  }
};

TEST_P(TiersDepuisLaSaisie, UneEcritureSaisieDansLOrdreDesLignes) {
  comptes["6031"] = base().inserer("INSERT INTO comptes (societe_id, numero, libelle, est_actif) VALUES (?, ?, ?, ?)",
                                   {sid, "60310000", "Variation des stocks", true});
  comptes["311"] = base().inserer("INSERT INTO comptes (societe_id, numero, libelle, est_actif) VALUES (?, ?, ?, ?)",
                                  {sid, "31100000", "Marchandises", true});
  // Balanced after its second line, then two lines more.
  auto id = valider_ok(ecriture("OD", "2024-03-31", {ligne("6031", 1250, nullptr, "Stock initial"),
                                                     ligne("311", nullptr, 1250, "Stock initial"),
                                                     ligne("311", 980.5, nullptr, "Stock final"),
                                                     ligne("6031", nullptr, 980.5, "Stock final")}));
  auto lignes = base().lignes("SELECT compte_id, debit, credit FROM ecriture_lignes WHERE ecriture_id = ? ORDER BY ordre",
                              {id});
  ASSERT_EQ(lignes.size(), 4u);
  const std::vector<std::tuple<int64_t, int64_t, int64_t>> attendu{{comptes["6031"], 125000, 0},
                                                                   {comptes["311"], 0, 125000},
                                                                   {comptes["311"], 98050, 0},
                                                                   {comptes["6031"], 0, 98050}};
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(std::make_tuple(lignes[i].get<int64_t>(0), lignes[i].get<int64_t>(1), lignes[i].get<int64_t>(2)), attendu[i])
        << i;
}

TEST_P(TiersDepuisLaSaisie, UnTiersCreeSousLeCollectifQueSonNumeroNomme) {
  // The page knows the collectives and what a refused number is told.
  auto page = client.get("/societes/" + std::to_string(sid) + "/saisie");
  ASSERT_EQ(page.statut, 200);
  EXPECT_NE(page.corps.find("\"racines_collectifs\":\"401, 411\""), std::string::npos);
  EXPECT_NE(page.corps.find("Ajouter une ligne"), std::string::npos);

  struct Cas {
    const char* numero;
    const char* collectif;  // "" : refused
  };
  for (const Cas& k : {Cas{"401SHANG", "40100000"}, Cas{"4011KOFI", "40110000"}, Cas{"411ALPHA", "41100000"},
                       Cas{"401AB", "40100000"}}) {
    SCOPED_TRACE(k.numero);
    auto j = creer({{"numero", k.numero}, {"libelle", "Tiers " + std::string(k.numero)}}, 200);
    ASSERT_TRUE(j.value("success", false)) << j.dump();
    EXPECT_TRUE(j["compte"]["is_auxiliary"].get<bool>());
    EXPECT_EQ(collectif_de(j["compte"]["numero"]), k.collectif);
  }
  EXPECT_EQ(collectif_de("401AB000"), "40100000");  // stored on eight characters like every number

  // The collective chosen on the page must take the number; a number no collective takes is
  // refused naming the collectives; nothing is written then.
  const int64_t avant = nb("comptes");
  auto j = creer({{"numero", "411SHANG"}, {"libelle", "X"}, {"is_auxiliary", true}, {"parent_account_id", comptes["401"]}},
                 400);
  EXPECT_EQ(j["error"], "Le compte 411SHANG ne tient pas sous le collectif 40100000 : son numéro doit commencer par 401.");
  j = creer({{"numero", "601SHANG"}, {"libelle", "X"}}, 400);
  EXPECT_EQ(j["error"], "Aucun compte collectif ne prend le numéro 601SHANG : le numéro d'un tiers commence par la racine "
                        "d'un collectif (401, 411).");
  EXPECT_EQ(creer({{"numero", "401SHANG"}, {"libelle", "Encore"}}, 409)["error"], "Le compte 401SHANG existe déjà");
  EXPECT_EQ(nb("comptes"), avant);

  // An all-digit number stays an account of its own; the new supplier takes an entry.
  auto k = creer({{"numero", "6012"}, {"libelle", "Achats locaux"}}, 200);
  EXPECT_FALSE(k["compte"]["is_auxiliary"].get<bool>());
  comptes["401SHANG"] = base().scalaire<int64_t>("SELECT id FROM comptes WHERE societe_id = ? AND numero = '401SHANG'", {sid});
  valider_ok(ecriture("AC", "2024-03-15", {ligne("601", 500, nullptr), ligne("401SHANG", nullptr, 500)}));
}

// A collaborator with the entry right but not the chart's creates the new supplier he posts to,
// under its collective; a general account is neither offered to him nor created for him. Without
// the entry right either, the third party is refused too.
TEST_P(TiersDepuisLaSaisie, LeDroitDeSaisieCreeUnTiersPasUnCompteGeneral) {
  t.donner_acces(sid, collab, cabinet);
  auto bloquer = [&](const char* module) {
    base().executer("INSERT INTO acces_modules_bloques (societe_id, utilisateur_id, module_cle) VALUES (?, ?, ?)",
                    {sid, collab, module});
  };
  bloquer("parametres.plan_comptable");
  Client c(*t.app);
  t.connecter(c, collab, sid);
  const std::string saisie = "/societes/" + std::to_string(sid) + "/saisie";
  choisir_exercice(c, ex2024);
  EXPECT_NE(c.get(saisie).corps.find("\"peut_creer_compte_general\":false"), std::string::npos);
  EXPECT_NE(client.get(saisie).corps.find("\"peut_creer_compte_general\":true"), std::string::npos);

  auto creer_par = [&](const std::string& numero) {
    return c.post_json("/api/plan-comptable/creer-compte", {{"societe_id", sid}, {"numero", numero}, {"libelle", "Beurrerie"}});
  };
  auto r = creer_par("401BEURR");
  ASSERT_EQ(r.statut, 200) << r.corps;
  EXPECT_EQ(collectif_de("401BEURR"), "40100000");
  const std::string refus = "{\"error\":\"Accès non autorisé au module « Plan comptable ».\",\"success\":false}";
  r = creer_par("605");
  EXPECT_EQ(r.statut, 403);
  EXPECT_EQ(r.corps, refus);
  EXPECT_EQ(nb("comptes WHERE numero = '60500000'"), 0);

  bloquer("tenue.saisie");
  r = creer_par("401LAIT");
  EXPECT_EQ(r.statut, 403);
  EXPECT_EQ(json::parse(r.corps).value("error", ""), "Accès non autorisé au module « Plan comptable ».");
  EXPECT_EQ(nb("comptes WHERE numero = '401LAIT0'"), 0);
}

std::string nom_mode(const ::testing::TestParamInfo<bool>& i) { return i.param ? "EnLigne" : "Bureau"; }
INSTANTIATE_TEST_SUITE_P(Dialectes, TiersDepuisLaSaisie, ::testing::Values(false, true), nom_mode);

}  // namespace
