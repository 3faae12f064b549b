// The loops of the process (the hourly check of sales, the automatic backup) belong to the
// application: destroying it stops their waits at once and lets a turn under way end, after which
// no turn runs; a turn that fails is logged and the loop goes on.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "app/db/tache_reguliere.hpp"

namespace sorvane::db {
namespace {

using namespace std::chrono_literals;

TEST(TacheReguliere, SArreteAvecSonProprietaireSansTourApres) {
  // Destroyed during its first wait (an hour): no turn, and the destructor does not wait the hour.
  std::atomic<int> tours{0};
  { TacheReguliere t("essai-attente", std::chrono::hours(1), std::chrono::hours(1), [&] { ++tours; }); }
  EXPECT_EQ(tours.load(), 0);

  // Destroyed while a turn runs: the turn ends first, and none begins after it.
  std::mutex m;
  std::condition_variable cv;
  bool commence = false;
  std::atomic<int> commences{0}, finis{0};
  auto t = std::make_unique<TacheReguliere>("essai-tour", 0ms, 0ms, [&] {
    ++commences;
    {
      std::lock_guard l(m);
      commence = true;
    }
    cv.notify_all();
    std::this_thread::sleep_for(50ms);
    ++finis;
  });
  {
    std::unique_lock l(m);
    cv.wait(l, [&] { return commence; });
  }
  t.reset();
  EXPECT_EQ(finis.load(), commences.load());
  const int apres = commences.load();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(commences.load(), apres);
}

TEST(TacheReguliere, UnTourEnEchecNArretePasLaBoucle) {
  std::mutex m;
  std::condition_variable cv;
  int tours = 0;
  TacheReguliere t("essai-echec", 0ms, 1ms, [&] {
    std::lock_guard l(m);
    ++tours;
    cv.notify_all();
    if (tours == 1) throw std::runtime_error("premier tour en échec");
  });
  std::unique_lock l(m);
  EXPECT_TRUE(cv.wait_for(l, 30s, [&] { return tours >= 3; }));
}

}  // namespace
}  // namespace sorvane::db
