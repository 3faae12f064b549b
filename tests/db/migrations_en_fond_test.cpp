// A migration on its own thread: one at a time per file, its progress read from elsewhere, its
// outcome taken once.
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "app/db/migrations_en_fond.hpp"

namespace sorvane::db {
namespace {

using Statut = EtatMigration::Statut;

// Holds a migration in its first phase until `lacher`.
struct Barriere {
  std::mutex m;
  std::condition_variable cv;
  // Both flags are read and written under m, so a signal given before the other side starts
  // waiting is not lost.
  bool lache = false, commence = false;
  void attendre_debut() {
    std::unique_lock l(m);
    cv.wait(l, [&] { return commence; });
  }
  void tenir() {
    std::unique_lock l(m);
    commence = true;
    // Both waits share cv, so each change wakes all the waiters and their conditions decide who
    // goes on.
    cv.notify_all();
    cv.wait(l, [&] { return lache; });
  }
  void lacher() {
    std::lock_guard l(m);
    lache = true;
    cv.notify_all();
  }
};

// Polls every 5 ms, up to 2000 times, so for about 10 seconds. A failed migration also counts as
// finished. The outcome is taken out of m, so etat finds nothing for this key afterwards.
EtatMigration attendre_fin(MigrationsEnFond& m, const std::string& cle) {
  for (int i = 0; i < 2000; ++i) {
    if (auto e = m.etat(cle); e && e->statut != Statut::EnCours) return *m.prendre_fin(cle);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  throw std::runtime_error("la migration ne s'est pas terminée");
}

TEST(MigrationsEnFond, UneSeuleParFichierSonAvancementSeLitEtSaFinSePrendUneFois) {
  MigrationsEnFond m;
  Barriere b;
  int executions = 0;
  auto travail = [&](Avancement& a) {
    ++executions;
    a.phase("Calcul des totaux mensuels", 1000, "lignes");
    a.lignes_faites(400);
    b.tenir();
    return 5;
  };
  EXPECT_TRUE(m.lancer("f.db", travail));
  // Once this returns, the task has reported its phase and 400 lines and is held in tenir, so the
  // values read below cannot change.
  b.attendre_debut();
  EXPECT_FALSE(m.lancer("f.db", travail));  // the second opening sees the first one's progress
  auto e = m.etat("f.db");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->statut, Statut::EnCours);
  EXPECT_EQ(e->libelle, "Calcul des totaux mensuels");
  EXPECT_EQ(e->phase, 1);
  EXPECT_EQ(e->faites, 400);
  EXPECT_EQ(e->total, 1000);
  EXPECT_EQ(m.prendre_fin("f.db"), std::nullopt);  // not over yet
  EXPECT_FALSE(m.etat("autre.db"));
  b.lacher();
  auto fin = attendre_fin(m, "f.db");
  EXPECT_EQ(fin.statut, Statut::Terminee);
  // version_avant is the value returned by the task.
  EXPECT_EQ(fin.version_avant, 5);
  EXPECT_EQ(executions, 1);
  EXPECT_FALSE(m.etat("f.db"));
}

TEST(MigrationsEnFond, UnEchecEstGardePourLaPageEtUneNouvelleTentativeLeRemplace) {
  MigrationsEnFond m;
  m.lancer("f.db", [](Avancement&) -> int { throw std::runtime_error("disque plein"); });
  // Waits with etat rather than prendre_fin, because taking the outcome would remove the failure
  // that the rest of the test reads and then replaces.
  for (int i = 0; i < 2000 && m.etat("f.db")->statut == Statut::EnCours; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto e = m.etat("f.db");
  ASSERT_EQ(e->statut, Statut::Echouee);
  try {
    std::rethrow_exception(e->echec);
  } catch (const std::runtime_error& x) {
    EXPECT_STREQ(x.what(), "disque plein");
  }
  EXPECT_TRUE(m.lancer("f.db", [](Avancement&) { return 9; }));
  EXPECT_EQ(attendre_fin(m, "f.db").version_avant, 9);
}

}  // namespace
}  // namespace sorvane::db
