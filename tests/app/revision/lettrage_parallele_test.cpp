// Letterings of one account running at the same time, each on its own connection, never share
// a code: on SQLite the write transaction is taken before the codes in use are read, on
// PostgreSQL the account's advisory lock.
#include <thread>

#include "app/revision/lettrage.hpp"
#include "tests/app/models_societe/outils_societe.hpp"

namespace sorvane::test_societe {
namespace {

class LettrageParallele : public FichierSociete {};

TEST_P(LettrageParallele, HuitPairesHuitCodes) {
  const auto client = compte("41100000"), vente = compte("70100000"), od = journal("OD");
  constexpr int N = 8;
  std::vector<std::vector<revision::ElementSelection>> paires(N);
  for (int i = 0; i < N; ++i) {
    auto d = ecriture(od, {ligne(client, 1000 + i, 0), ligne(vente, 0, 1000 + i, 1)});
    auto c_ = ecriture(od, {ligne(vente, 1000 + i, 0), ligne(client, 0, 1000 + i, 1)});
    for (const auto& e : {d, c_}) {
      auto id = c().scalaire<int64_t>("SELECT id FROM ecriture_lignes WHERE ecriture_id = ? AND compte_id = ?", {e.id, client});
      paires[i].push_back({e.id, true, id});
    }
  }
  std::vector<std::string> codes(N);
  std::vector<std::string> erreurs(N);
  {
    std::vector<std::thread> fils;
    for (int i = 0; i < N; ++i)
      fils.emplace_back([&, i] {
        try {
          auto emprunt = base().emprunter();
          auto r = revision::lettrer_complet(*emprunt, p, client, paires[i]);
          codes[i] = r.ok ? r.code : r.erreur;
        } catch (const std::exception& e) {
          erreurs[i] = e.what();
        }
      });
    for (auto& f : fils) f.join();
  }
  for (const auto& e : erreurs) EXPECT_EQ(e, "");
  std::set<std::string> distincts(codes.begin(), codes.end());
  EXPECT_EQ(distincts, (std::set<std::string>{"A", "B", "C", "D", "E", "F", "G", "H"}));
  EXPECT_EQ(nombre("ecriture_lignes", "lettrage IS NOT NULL"), 2 * N);
  EXPECT_EQ(c().scalaire<int64_t>("SELECT COUNT(DISTINCT lettrage) FROM ecriture_lignes WHERE lettrage IS NOT NULL"), N);
}

INSTANTIATE_TEST_SUITE_P(Dialectes, LettrageParallele,
                         ::testing::Values(db::Dialecte::SQLite, db::Dialecte::PostgreSQL), db::test::nom_dialecte);

}  // namespace
}  // namespace sorvane::test_societe
