// The work folder: what ended processes left goes at start-up, a running process's folder stays.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/socle/dossier_travail.hpp"
#include "app/web/http.hpp"

namespace fs = std::filesystem;
using namespace sorvane;

TEST(DossierTravail, LesRestesPartentLeDossierDUnProcessusEnCoursReste) {
  const fs::path donnees = fs::temp_directory_path() / ("travail-test-" + web::hex_aleatoire(6));
  auto en_cours = std::make_unique<DossierTravail>(donnees.string());
  const fs::path chemin_en_cours = en_cours->chemin();
  std::ofstream(chemin_en_cours / "paquet.zip") << "en cours";
  // Left by a process that ended without cleaning up: no lock is held on it.
  fs::create_directories(donnees / "travail" / "processus_fini" / "sorvane_recu_x");
  std::ofstream(donnees / "travail" / "processus_fini" / "sorvane_recu_x" / "compta_cabinet.db") << "hashes";
  std::ofstream(donnees / "travail" / "perdu.zip") << "perdu";

  DossierTravail nouveau(donnees.string());
  EXPECT_TRUE(fs::exists(chemin_en_cours / "paquet.zip"));
  EXPECT_FALSE(fs::exists(donnees / "travail" / "processus_fini"));
  EXPECT_FALSE(fs::exists(donnees / "travail" / "perdu.zip"));
  EXPECT_EQ(fs::status(donnees / "travail").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(nouveau.chemin()).permissions() & fs::perms::all, fs::perms::owner_all);

  en_cours.reset();
  EXPECT_FALSE(fs::exists(chemin_en_cours));
  EXPECT_TRUE(fs::is_directory(nouveau.chemin()));
  fs::remove_all(donnees);
}
