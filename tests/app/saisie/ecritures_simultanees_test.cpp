// Many users saving entries of one société at once, on the desktop file (whose writers share their
// commits) and on-line: every entry answered saved is in the books, with the number its answer
// gave and the lines its client sent, every refused one is not, and the numbers run 1…n without a
// gap or a repeat.
#include <latch>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "app/db/file_ecrivains.hpp"
#include "tests/app/saisie/outils_saisie.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

// Parameter: on-line (true) or desktop (false).
struct EcrituresSimultanees : ::testing::WithParamInterface<bool>, AvecPostgres, SaisieTest {
  EcrituresSimultanees() : SaisieTest(GetParam() ? pg.surcharges() : json::object()) {}
  void SetUp() override {
    if (GetParam()) SORVANE_EXIGER_PG(pg);
  }
};

TEST_P(EcrituresSimultanees, NumerosSuivisEtRefusSansTrace) {
  constexpr int CLIENTS = 12, PAR_CLIENT = 6;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < CLIENTS; ++i) {
    clients.push_back(std::make_unique<Client>(*t.app));
    t.connecter(*clients.back(), admin, sid);
    choisir_exercice(*clients.back(), ex2024);
  }
  std::mutex m;
  std::set<int64_t> enregistrees;
  std::map<int64_t, std::pair<int64_t, std::string>> reponses;  // id → number answered, label sent
  int refusees = 0;
  std::latch depart(CLIENTS);
  const auto groupes = db::commits_groupes();
  std::vector<std::thread> fils;
  for (int i = 0; i < CLIENTS; ++i)
    fils.emplace_back([&, i] {
      depart.arrive_and_wait();
      for (int k = 0; k < PAR_CLIENT; ++k) {
        // One in four unbalanced: refused, among the others saved at the same moment.
        const bool equilibree = (i + k) % 4 != 0;
        const int montant = 1000 + 10 * i + k;
        const std::string libelle = "client " + std::to_string(i) + " n° " + std::to_string(k);
        auto corps = ecriture("OD", "2024-05-1" + std::to_string(k),
                              {ligne("601", montant, nullptr, libelle),
                               ligne("401", nullptr, equilibree ? montant : montant - 1, libelle)});
        auto r = clients[i]->post_json("/api/saisie/valider", corps);
        auto j = json::parse(r.corps, nullptr, false);
        std::lock_guard v(m);
        EXPECT_EQ(j.value("success", false), equilibree) << r.corps;
        if (j.value("success", false)) {
          enregistrees.insert(j.value("ecriture_id", int64_t{0}));
          reponses[j.value("ecriture_id", int64_t{0})] = {j.value("numero", int64_t{0}), libelle};
        } else
          ++refusees;
      }
    });
  for (auto& f : fils) f.join();
  if (!GetParam()) EXPECT_GT(db::commits_groupes(), groupes) << "des écritures ont partagé un commit";
  EXPECT_EQ(refusees, CLIENTS * PAR_CLIENT / 4);
  const auto n = static_cast<int64_t>(enregistrees.size());
  EXPECT_EQ(n, CLIENTS * PAR_CLIENT - refusees);
  std::set<int64_t> en_base;
  std::vector<int64_t> numeros;
  for (const auto& l : base().lignes("SELECT id, numero FROM ecritures WHERE societe_id = ? ORDER BY numero", {sid})) {
    en_base.insert(l.get<int64_t>(0));
    numeros.push_back(l.get<int64_t>(1));
  }
  EXPECT_EQ(en_base, enregistrees) << "chaque écriture annoncée enregistrée l'est, et rien d'autre";
  // Each answer is its own entry's: the number it gave is the one stored, and the entry holds the
  // two lines its client sent, not a neighbour's of the same commit.
  std::map<int64_t, std::pair<int64_t, std::string>> stockees;
  for (const auto& l : base().lignes("SELECT e.id, e.numero, MIN(l.libelle), MAX(l.libelle), COUNT(*) FROM ecritures e "
                                     "JOIN ecriture_lignes l ON l.ecriture_id = e.id WHERE e.societe_id = ? "
                                     "GROUP BY e.id, e.numero",
                                     {sid})) {
    EXPECT_EQ(l.get<std::string>(2), l.get<std::string>(3)) << "écriture " << l.get<int64_t>(0);
    EXPECT_EQ(l.get<int64_t>(4), 2) << "écriture " << l.get<int64_t>(0);
    stockees[l.get<int64_t>(0)] = {l.get<int64_t>(1), l.get<std::string>(2)};
  }
  EXPECT_EQ(stockees, reponses);
  std::vector<int64_t> suite(static_cast<std::size_t>(n));
  for (int64_t k = 0; k < n; ++k) suite[static_cast<std::size_t>(k)] = k + 1;
  EXPECT_EQ(numeros, suite);
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM ecriture_lignes l JOIN ecritures e ON e.id = l.ecriture_id "
                                     "WHERE e.societe_id = ?",
                                     {sid}),
            2 * n);
}

std::string nom_mode(const ::testing::TestParamInfo<bool>& i) { return i.param ? "EnLigne" : "Bureau"; }
INSTANTIATE_TEST_SUITE_P(Dialectes, EcrituresSimultanees, ::testing::Values(false, true), nom_mode);

}  // namespace
