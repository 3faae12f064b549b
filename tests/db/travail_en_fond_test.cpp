// Work asked by requests and run after them, on a thread of its own: requests made during a pass
// make one more pass after it, and whoever waits (a test, the server stopping) sees it done.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "app/db/travail_en_fond.hpp"
#include "app/socle/journal.hpp"

namespace sorvane::db {
namespace {

namespace fs = std::filesystem;

// Each pass reports its start and, while `retenir` is set, waits until it is let go.
struct Passes {
  std::mutex m;
  std::condition_variable cv;
  int commencees = 0, finies = 0;
  bool retenir = true, echouer = false;
  void passe() {
    std::unique_lock l(m);
    ++commencees;
    cv.notify_all();
    cv.wait(l, [&] { return !retenir; });
    ++finies;
    if (echouer) throw std::runtime_error("échec de la passe");
  }
  void attendre_commencees(int n) {
    std::unique_lock l(m);
    cv.wait(l, [&] { return commencees >= n; });
  }
  void lacher() {
    std::lock_guard l(m);
    retenir = false;
    cv.notify_all();
  }
};

TEST(TravailEnFond, LesDemandesPendantUnePasseEnFontUneSeuleApres) {
  Passes p;
  TravailEnFond t([&] { p.passe(); });
  t.demander();
  p.attendre_commencees(1);
  // Asked three times during the first pass: one more, begun after it.
  for (int i = 0; i < 3; ++i) t.demander();
  {
    std::lock_guard l(p.m);
    EXPECT_EQ(p.commencees, 1);
  }
  p.lacher();
  t.attendre();
  EXPECT_EQ(p.commencees, 2);
  EXPECT_EQ(p.finies, 2);
  // Once idle, a new request starts a new pass; one that throws leaves the next ones running,
  // and what it threw is in the log.
  const fs::path logs = fs::temp_directory_path() / ("sorvane_travail_" + std::to_string(::getpid()));
  journal::configurer(logs.string(), false);
  p.echouer = true;
  t.demander();
  t.attendre();
  {
    std::ifstream f(logs / "sorvane.log");
    const std::string lu((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_NE(lu.find("[ERROR] sorvane: Travail en arrière-plan en échec : échec de la passe"), std::string::npos) << lu;
  }
  std::error_code ec;
  fs::remove_all(logs, ec);
  p.echouer = false;
  t.demander();
  t.attendre();
  EXPECT_EQ(p.finies, 4);
}

TEST(TravailEnFond, LaDestructionAttendLaPasseEnCours) {
  Passes p;
  std::atomic<bool> fin{false};
  std::thread lache;
  {
    TravailEnFond t([&] {
      p.passe();
      fin = true;
    });
    t.demander();
    p.attendre_commencees(1);
    lache = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      p.lacher();
    });
  }
  EXPECT_TRUE(fin);
  lache.join();
}

}  // namespace
}  // namespace sorvane::db
