// Which returns to the desktop another process counts as failed: those whose process no longer
// holds their lock, and those past their time even with it held; never one still alive and in
// time, nor one made final meanwhile.
#include <gtest/gtest.h>

#include <chrono>

#include "app/bascule/retour_local.hpp"
#include "tests/fixtures/en_ligne.hpp"
#include "tests/fixtures/fixtures.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

TEST(RetourLocal, SeulsLesRetoursAbandonnesOuHorsDelaiEchouent) {
  BaseEnLigne base;
  SORVANE_EXIGER_PG(base);
  AppTest t(base.surcharges());
  const int64_t cab = t.creer_cabinet("Cabinet Retour");
  const int64_t admin = t.creer_utilisateur(cab, "admin@retour.bj", true);
  auto admin_pg = base.admin();
  auto motif = [&] {
    return admin_pg->emprunter()->scalaire<std::string>(
        "SELECT COALESCE(desactive_motif, '') || CASE WHEN desactive_le IS NULL THEN '' ELSE '*' END FROM cabinets "
        "WHERE id = ?",
        {cab});
  };
  const auto apres_delai = maintenant_utc() + std::chrono::minutes(retour_local::DELAI_RETOUR_LOCAL_MINUTES + 1);
  const std::string en_cours = "retour_en_cours:" + std::to_string(admin) + "*";
  const std::string echoue = "retour_echoue:" + std::to_string(admin);

  struct Cas {
    const char* nom;
    bool verrou_tenu;
    bool hors_delai;
    bool echoue;
  };
  for (const auto& k : {Cas{"processus vivant, dans le délai", true, false, false},
                        Cas{"processus vivant, hors délai", true, true, true},
                        Cas{"processus disparu", false, false, true}}) {
    SCOPED_TRACE(k.nom);
    // The lock on a connection of its own, the return's writes on another, as the view does.
    auto tient = admin_pg->emprunter();
    auto ecrit = admin_pg->emprunter();
    std::optional<retour_local::Verrou> verrou;
    if (k.verrou_tenu) {
      verrou.emplace(*tient, cab);
      ASSERT_TRUE(verrou->tenu());
      // A second return of the cabinet is refused while the first lives.
      auto autre = admin_pg->emprunter();
      EXPECT_FALSE(retour_local::Verrou(*autre, cab).tenu());
    }
    retour_local::commencer(*ecrit, cab, admin, maintenant_utc());
    auto c = admin_pg->emprunter();
    EXPECT_EQ(retour_local::echouer_abandonnes(*c, std::nullopt, k.hors_delai ? apres_delai : maintenant_utc()),
              k.echoue ? 1 : 0);
    EXPECT_EQ(motif(), k.echoue ? echoue : en_cours);
    // Made final by its process after a failure, it stays failed; in time, it becomes final.
    if (verrou) EXPECT_EQ(verrou->encore_tenu() && retour_local::terminer(*ecrit, cab, admin), !k.echoue);
    EXPECT_EQ(motif(), k.echoue ? echoue : "passage_local*");
    if (k.echoue) {
      EXPECT_TRUE(retour_local::prendre_annonce_echec(*c, cab, admin));
      EXPECT_FALSE(retour_local::prendre_annonce_echec(*c, cab, admin));
      EXPECT_EQ(motif(), "");
    }
  }
}

}  // namespace
