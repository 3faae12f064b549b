// The log file shared by several server processes of one data folder: lines written at once by
// processes that each turn the file over are all kept, once; a quiet process whose file was
// turned over meanwhile by the others writes its next line into the current file.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>

#include <gtest/gtest.h>

#include "app/socle/journal.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t TAILLE = 64 * 1024;

pid_t lancer(const std::function<void()>& travail) {
  pid_t pid = ::fork();
  if (pid == 0) {
    travail();
    ::_exit(0);
  }
  return pid;
}

void attendre(pid_t pid) {
  int statut = 0;
  ::waitpid(pid, &statut, 0);
  EXPECT_TRUE(WIFEXITED(statut) && WEXITSTATUS(statut) == 0);
}

// Every line of the log and its archives.
std::vector<std::string> lignes(const fs::path& dossier) {
  std::vector<std::string> r;
  for (const std::string suffixe : {"", ".0", ".1", ".2"}) {
    std::ifstream f(dossier / ("sorvane.log" + suffixe));
    for (std::string l; std::getline(f, l);) r.push_back(l);
  }
  return r;
}

struct JournalPartage : ::testing::Test {
  fs::path dossier = fs::temp_directory_path() / ("sorvane_journal_" + std::to_string(::getpid()));
  void SetUp() override { fs::remove_all(dossier); }
  void TearDown() override { fs::remove_all(dossier); }
  void ecrire(int processus, int n) {
    sorvane::journal::configurer(dossier.string(), false, TAILLE);
    for (int i = 0; i < n; ++i)
      sorvane::journal::info("sorvane", "processus " + std::to_string(processus) + " ligne " + std::to_string(i) + " ........");
  }
};

TEST_F(JournalPartage, TroisProcessusTournentLeFichierSansPerdreNiDoublerDeLigne) {
  constexpr int PROCESSUS = 3, LIGNES = 850;
  std::vector<pid_t> fils;
  for (int p = 0; p < PROCESSUS; ++p) fils.push_back(lancer([&, p] { ecrire(p, LIGNES); }));
  for (pid_t pid : fils) attendre(pid);
  std::map<std::string, int> vues;
  static const std::regex motif("processus (\\d+) ligne (\\d+) ");
  std::smatch m;
  for (const auto& l : lignes(dossier))
    if (std::regex_search(l, m, motif)) ++vues[m[1].str() + "/" + m[2].str()];
  EXPECT_TRUE(fs::exists(dossier / "sorvane.log.1"));
  EXPECT_EQ(vues.size(), static_cast<std::size_t>(PROCESSUS * LIGNES));
  for (const auto& [cle, n] : vues) EXPECT_EQ(n, 1) << cle;
}

TEST_F(JournalPartage, UnProcessusCalmeEcritDansLeFichierCourant) {
  int tube_pret[2], tube_suite[2];
  ASSERT_EQ(::pipe(tube_pret), 0);
  ASSERT_EQ(::pipe(tube_suite), 0);
  pid_t calme = lancer([&] {
    sorvane::journal::configurer(dossier.string(), false, TAILLE);
    sorvane::journal::info("sorvane", "calme : première ligne");
    char c = 0;
    (void)!::write(tube_pret[1], "x", 1);
    (void)!::read(tube_suite[0], &c, 1);
    sorvane::journal::info("sorvane", "calme : ligne après les rotations");
  });
  char c = 0;
  ASSERT_EQ(::read(tube_pret[0], &c, 1), 1);
  // Another process turns the file over more times than there are archives.
  attendre(lancer([&] { ecrire(9, 6000); }));
  ASSERT_EQ(::write(tube_suite[1], "x", 1), 1);
  attendre(calme);
  auto toutes = lignes(dossier);
  EXPECT_NE(std::find_if(toutes.begin(), toutes.end(),
                         [](const std::string& l) { return l.find("calme : ligne après les rotations") != std::string::npos; }),
            toutes.end());
}

}  // namespace
