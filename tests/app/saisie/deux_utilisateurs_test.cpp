// Two users of one société at the same moment, on the desktop files and on the on-line database:
// both change the same entry, letter overlapping lines of one account, or point the same bank
// lines. Whatever the order the database gives them, the books end in the state of one request
// after the other (never a mix of both, never a row twice), and a request that cannot apply
// answers a French message instead of failing.
#include <latch>
#include <set>
#include <thread>

#include "tests/app/saisie/outils_saisie.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

constexpr int TOURS = 8;

// Parameter: on-line (true) or desktop (false).
struct DeuxUtilisateurs : ::testing::WithParamInterface<bool>, AvecPostgres, SaisieTest {
  Client autre{*t.app};

  DeuxUtilisateurs() : SaisieTest(GetParam() ? pg.surcharges() : json::object()) {
    t.donner_acces(sid, collab, cabinet);
    t.connecter(autre, collab, sid);
    choisir_exercice(autre, ex2024);
  }
  void SetUp() override {
    if (GetParam()) SORVANE_EXIGER_PG(pg);
  }

  // Posts both bodies at the same moment, the first as the administrator, the second as the
  // collaborator; their answers, each checked to be a success or a refusal in French.
  std::pair<json, json> en_meme_temps(const std::string& chemin, const json& corps_a, const json& corps_b) {
    std::latch depart(2);
    web::Reponse ra, rb;
    std::thread ta([&] {
      depart.arrive_and_wait();
      ra = client.post_json(chemin, corps_a);
    });
    std::thread tb([&] {
      depart.arrive_and_wait();
      rb = autre.post_json(chemin, corps_b);
    });
    ta.join();
    tb.join();
    std::pair<json, json> r;
    for (auto [rep, j] : {std::pair{&ra, &r.first}, std::pair{&rb, &r.second}}) {
      EXPECT_EQ(rep->statut, 200) << chemin << " " << rep->corps;
      *j = json::parse(rep->corps, nullptr, false);
      if (!j->value("success", false)) {
        EXPECT_FALSE(j->value("error", std::string()).empty()) << j->dump();
      }
    }
    return r;
  }

  int64_t ligne_sur(int64_t ecriture_id, const std::string& compte) {
    return base().scalaire<int64_t>("SELECT id FROM ecriture_lignes WHERE ecriture_id = ? AND compte_id = ?",
                                    {ecriture_id, comptes.at(compte)});
  }
};

TEST_P(DeuxUtilisateurs, UneEcritureModifieeParLesDeuxGardeUneSeuleVersion) {
  const int64_t e = valider_ok(ecriture("AC", "2024-03-05", {ligne("601", 10000, nullptr), ligne("401", nullptr, 10000)}));
  auto version = [&](const std::string& qui, int montant) {
    return ecriture("AC", "2024-03-05", {ligne("601", montant, nullptr, qui), ligne("401", nullptr, montant, qui)});
  };
  const std::string chemin = "/api/saisie/modifier/" + std::to_string(e);
  for (int tour = 0; tour < TOURS; ++tour) {
    auto [a, b] = en_meme_temps(chemin, version("A", 20000 + tour), version("B", 30000 + tour));
    EXPECT_TRUE(a.value("success", false) || b.value("success", false)) << tour;
    // The entry holds the two lines of one version, and its amount is theirs.
    auto l = base().premiere("SELECT COUNT(*), MIN(libelle), MAX(libelle), SUM(debit), SUM(credit) FROM ecriture_lignes "
                             "WHERE ecriture_id = ?", {e});
    EXPECT_EQ(l->get<int64_t>(0), 2) << tour;
    EXPECT_EQ(l->get<std::string>(1), l->get<std::string>(2)) << tour;
    const bool gagnant_a = l->get<std::string>(1) == "A";
    EXPECT_TRUE(gagnant_a ? a.value("success", false) : b.value("success", false)) << tour;
    const int64_t attendu = (gagnant_a ? 20000 + tour : 30000 + tour) * 100;
    EXPECT_EQ(l->get<int64_t>(3), attendu) << tour;
    EXPECT_EQ(l->get<int64_t>(4), attendu) << tour;
    EXPECT_EQ(base().scalaire<int64_t>("SELECT montant FROM ecritures WHERE id = ?", {e}), attendu) << tour;
  }
}

TEST_P(DeuxUtilisateurs, DeuxLettragesQuiSeChevauchentSontAppliquesLUnApresLAutre) {
  const int64_t c411 = comptes.at("411");
  for (int tour = 0; tour < TOURS; ++tour) {
    auto d = valider_ok(ecriture("VT", "2024-03-05", {ligne("411", 10000, nullptr), ligne("701", nullptr, 10000)}));
    auto c1 = valider_ok(ecriture("OD", "2024-03-06", {ligne("585", 10000, nullptr), ligne("411", nullptr, 10000)}));
    auto c2 = valider_ok(ecriture("OD", "2024-03-07", {ligne("571", 10000, nullptr), ligne("411", nullptr, 10000)}));
    auto selection = [&](int64_t e1, int64_t e2) {
      return json{{"societe_id", sid},
                  {"compte_id", c411},
                  {"lignes", {{{"ecriture_id", e1}, {"is_multi", true}, {"ligne_id", ligne_sur(e1, "411")}},
                              {{"ecriture_id", e2}, {"is_multi", true}, {"ligne_id", ligne_sur(e2, "411")}}}}};
    };
    auto [a, b] = en_meme_temps("/api/ecritures/lettrer", selection(d, c1), selection(d, c2));
    ASSERT_TRUE(a.value("success", false) && b.value("success", false)) << a.dump() << b.dump();
    // Two codes, each on its own credit; the shared debit carries the code of the later one.
    const std::string ca = a["code"], cb = b["code"];
    EXPECT_NE(ca, cb) << tour;
    auto code = [&](int64_t e) {
      return base().scalaire<std::string>("SELECT lettrage FROM ecriture_lignes WHERE id = ?", {ligne_sur(e, "411")});
    };
    EXPECT_EQ(code(c1), ca) << tour;
    EXPECT_EQ(code(c2), cb) << tour;
    EXPECT_TRUE(code(d) == ca || code(d) == cb) << tour;
  }
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(DISTINCT lettrage) FROM ecriture_lignes WHERE compte_id = ?", {c411}),
            2 * TOURS);
}

TEST_P(DeuxUtilisateurs, LesMemesLignesBancairesPointeesUneSeuleFois) {
  const int64_t c521 = comptes.at("521");
  for (int tour = 0; tour < TOURS; ++tour) {
    std::vector<std::string> refs;
    for (int i = 0; i < 3; ++i) {
      auto e = valider_ok(ecriture("BNK", "2024-03-0" + std::to_string(i + 1),
                                   {ligne("521", 1000 * (i + 1), nullptr), ligne("701", nullptr, 1000 * (i + 1))}));
      refs.push_back("L-" + std::to_string(ligne_sur(e, "521")));
    }
    auto corps = [&](json r) {
      return json{{"societe_id", sid}, {"compte_id", c521}, {"refs", r}, {"date_pointage", "2024-03-31"}};
    };
    auto [a, b] = en_meme_temps("/api/rapprochement/pointer", corps({refs[0], refs[1], refs[2]}),
                                corps({refs[2], refs[1], refs[0]}));
    // Each line is pointed once, by whichever request came first.
    int pointes = 0;
    for (const auto& j : {a, b})
      if (j.value("success", false)) pointes += j["pointes"].get<int>();
    EXPECT_EQ(pointes, 3) << a.dump() << b.dump();
    for (const auto& r : refs)
      EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM pointage_lignes WHERE ligne_id = ?", {std::stoll(r.substr(2))}),
                1)
          << tour;
  }
}

std::string nom_mode(const ::testing::TestParamInfo<bool>& i) { return i.param ? "EnLigne" : "Bureau"; }
INSTANTIATE_TEST_SUITE_P(Dialectes, DeuxUtilisateurs, ::testing::Values(false, true), nom_mode);

}  // namespace
