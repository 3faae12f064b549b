// The server program's own socket and files: a second program started on a port in use stops
// with a French message, the first one going on answering every request; the data folder and
// every file the program writes are its owner's alone, and a folder left readable by others is
// narrowed at start with a log line; so are a backup's archive and what a restoration leaves.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "app/securite/fernet.hpp"
#include "app/socle/dossier_travail.hpp"
#include "app/web/http.hpp"
#include "tests/app/bascule/aller_retour.hpp"
#include "tests/app/serveur_programme.hpp"
#include "tests/app/service_en_ligne.hpp"
#include "tests/commun/autre_compte.hpp"

namespace fs = std::filesystem;
using namespace sorvane;
using sorvane::test::programme::Navigateur;
using sorvane::test::programme::Serveur;

namespace {

std::map<std::string, std::string> reglages(const fs::path& dossier) {
  return {{"FLASK_ENV", "production"},
          {"SORVANE_BASEDIR", SORVANE_SOURCE_DIR},
          {"NOTIFICATIONS_URL", ""},
          {"VERSION_CHECK_URL", ""},
          {"TELEMETRIE_COMPTES_URL", ""},
          {"SECRET_KEY", web::hex_aleatoire(32)},
          {"LOCAL_DATA_DIR", dossier.string()},
          {"UPLOAD_FOLDER", (dossier / "uploads").string()},
          {"EMCEF_ENCRYPTION_KEY", fernet::nouvelle_cle_fernet()}};
}

unsigned mode_de(const fs::path& p) {
  struct stat s {};
  return ::lstat(p.c_str(), &s) == 0 ? (s.st_mode & 07777) : 07777;
}

// Every entry of the folder, itself included, whose mode is not 0700 (folders) or 0600 (files).
std::vector<std::string> ouverts_a_d_autres(const fs::path& dossier) {
  std::vector<std::string> r;
  if (mode_de(dossier) != 0700) r.push_back(dossier.string());
  for (const auto& e : fs::recursive_directory_iterator(dossier)) {
    unsigned voulu = e.is_directory() ? 0700 : 0600;
    if (!e.is_symlink() && mode_de(e.path()) != voulu)
      r.push_back(e.path().string() + " " + std::to_string(mode_de(e.path())));
  }
  return r;
}

}  // namespace

TEST(EcouteDuProgramme, UnSecondServeurSurUnPortPrisEstRefuse) {
  DossierTemporaire travail(fs::temp_directory_path().string(), "test_port_pris_");
  const fs::path a = fs::path(travail.chemin()) / "a", b = fs::path(travail.chemin()) / "b";
  fs::create_directories(a);
  Serveur premier(a, reglages(a));
  ASSERT_GT(premier.port(), 0) << premier.journal();

  // The second program on the same port: without an exclusive binding it would report that it
  // listens and stay (the time-out ends it, status 124).
  std::string commande = "env";
  for (const auto& [k, v] : reglages(b)) commande += " '" + k + "=" + v + "'";
  commande += std::string(" timeout 60 '") + SORVANE_BINAIRE_SERVEUR + "' --port " + std::to_string(premier.port()) + " 2>&1";
  FILE* f = ::popen(commande.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string sortie;
  char tampon[512];
  while (std::size_t n = std::fread(tampon, 1, sizeof tampon, f)) sortie.append(tampon, n);
  int statut = ::pclose(f);
  ASSERT_TRUE(WIFEXITED(statut));
  EXPECT_EQ(WEXITSTATUS(statut), 1) << sortie;
  EXPECT_NE(sortie.find("Démarrage impossible : Le port " + std::to_string(premier.port()) +
                        " est déjà utilisé par un autre programme"),
            std::string::npos)
      << sortie;
  EXPECT_EQ(sortie.find("écoute sur"), std::string::npos) << sortie;

  // The first program alone takes every request.
  for (int i = 0; i < 50; ++i) {
    Navigateur n(premier.url());
    ASSERT_EQ(n.get("/static/vendor/bootstrap/bootstrap.min.css").statut, 200) << "requête " << i << "\n" << premier.journal();
  }
}

// Run as script/server runs it, the program answers its own account, and another account of the
// computer reads a French refusal before any page, logged once with its uid.
TEST(EcouteDuProgramme, UnAutreCompteDeLOrdinateurEstRefuse) {
  ASSERT_EQ(test::preparer_compte_etranger(), "");
  DossierTemporaire travail(fs::temp_directory_path().string(), "test_autre_compte_");
  const fs::path dossier = fs::path(travail.chemin()) / "donnees";
  fs::create_directories(dossier);
  auto r = reglages(dossier);
  r["SORVANE_MODE"] = "";
  r["SORVANE_MODE_BUREAU"] = "1";
  Serveur s(dossier, r);
  ASSERT_GT(s.port(), 0) << s.journal();

  for (int i = 0; i < 2; ++i) {
    auto etranger = test::get_d_un_autre_compte(s.url() + "/");
    ASSERT_EQ(etranger.probleme, "");
    EXPECT_EQ(etranger.statut, 403) << etranger.corps;
    EXPECT_NE(etranger.corps.find("Accès refusé : ce Sorvane appartient à un autre compte de cet ordinateur."),
              std::string::npos)
        << etranger.corps;
    EXPECT_EQ(etranger.corps.find("/choisir-mode/local"), std::string::npos) << etranger.corps;
  }
  // The first page of an empty data folder: the choice of working mode.
  Navigateur moi(s.url());
  auto page = moi.get("/");
  EXPECT_EQ(page.statut, 200) << s.journal();
  EXPECT_NE(page.corps.find("/choisir-mode/local"), std::string::npos);

  const std::string log = test::programme::lire(dossier / "logs" / "sorvane.log");
  const std::string ligne = "Connexion refusée : elle vient du compte Unix " + std::to_string(test::uid_etranger()) +
                            ", ce serveur ne sert que le compte " + std::to_string(::geteuid());
  std::size_t mentions = 0;
  for (auto p = log.find(ligne); p != std::string::npos; p = log.find(ligne, p + 1)) ++mentions;
  EXPECT_EQ(mentions, 1u) << log;
}

// The on-line service is reached through its proxy, another account by design: it serves every
// account.
TEST(EcouteDuProgramme, LeServiceEnLigneSertLesAutresComptes) {
  test::BaseEnLigne base;
  SORVANE_EXIGER_PG(base);
  ASSERT_EQ(test::preparer_compte_etranger(), "");
  DossierTemporaire travail(fs::temp_directory_path().string(), "test_autre_compte_en_ligne_");
  const fs::path dossier = fs::path(travail.chemin()) / "service";
  fs::create_directories(dossier);
  Serveur s(dossier, test::programme::reglages_service(base, dossier, fernet::nouvelle_cle_fernet()));
  ASSERT_GT(s.port(), 0) << s.journal();
  auto etranger = test::get_d_un_autre_compte(s.url() + "/static/vendor/bootstrap/bootstrap.min.css");
  ASSERT_EQ(etranger.probleme, "");
  EXPECT_EQ(etranger.statut, 200) << etranger.corps << s.journal();
  EXPECT_EQ(etranger.corps.find("Accès refusé"), std::string::npos);
}

TEST(DroitsDesFichiers, DossierDeDonneesAuSeulProprietaire) {
  for (const bool ancien : {false, true}) {
    SCOPED_TRACE(ancien ? "dossier d'une installation antérieure" : "premier démarrage");
    DossierTemporaire travail(fs::temp_directory_path().string(), "test_droits_");
    const fs::path dossier = fs::path(travail.chemin()) / "donnees";
    // The folder holds the test's record of the program's output from the start.
    fs::create_directories(dossier);
    ::chmod(dossier.c_str(), 0700);
    if (ancien) {
      // As an older program left it: folders 0755, files 0644.
      fs::create_directories(dossier / "societes");
      std::ofstream(dossier / "societes" / "societe_1.db") << "x";
      ::chmod(dossier.c_str(), 0755);
      ::chmod((dossier / "societes").c_str(), 0755);
      ::chmod((dossier / "societes" / "societe_1.db").c_str(), 0644);
    }
    {
      Serveur s(dossier, reglages(dossier));
      ASSERT_GT(s.port(), 0) << s.journal();
      Navigateur n(s.url());
      ASSERT_EQ(n.get("/static/vendor/bootstrap/bootstrap.min.css").statut, 200) << s.journal();
      EXPECT_TRUE(fs::exists(dossier / "compta_cabinet.db"));
      EXPECT_TRUE(fs::exists(dossier / "logs" / "sorvane.log"));
      EXPECT_EQ(ouverts_a_d_autres(dossier), std::vector<std::string>{});
      const std::string log = test::programme::lire(dossier / "logs" / "sorvane.log");
      EXPECT_EQ(log.find("droits resserrés au seul propriétaire") != std::string::npos, ancien) << log;
    }
  }
}

// A cabinet of an older program (its files left readable by others), backed up by hand through the
// real program into a folder the user made readable by all, then restored from that archive: the
// archive is the owner's alone, and so is everything of the data folder after each step (the
// backups' settings, the work folder, the data put aside by the restoration, the files it put in
// place).
TEST(DroitsDesFichiers, SauvegardeEtRestaurationAuSeulProprietaire) {
  test::voyage::Bureau bureau;
  const fs::path dossier = bureau.t.dossier;
  DossierTemporaire ailleurs(fs::temp_directory_path().string(), "test_droits_sauvegardes_");
  const fs::path sauvegardes = fs::path(ailleurs.chemin()) / "Sauvegardes";
  fs::create_directories(sauvegardes);
  ::chmod(sauvegardes.c_str(), 0755);
  Serveur s(dossier, test::programme::reglages_bureau(dossier));
  ASSERT_GT(s.port(), 0) << s.journal();
  Navigateur n(s.url());
  ASSERT_TRUE(n.connexion("admin@aller.bj", "secret")) << s.journal();
  n.get("/admin/sauvegardes/");
  ASSERT_EQ(n.post("/admin/sauvegardes/sauvegarder", {{"dossier", sauvegardes.string()}}).statut, 302) << s.journal();
  std::vector<fs::path> archives;
  for (const auto& e : fs::directory_iterator(sauvegardes)) archives.push_back(e.path());
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_EQ(mode_de(archives[0]), 0600u) << archives[0];
  // The user's own folder keeps the mode he gave it.
  EXPECT_EQ(mode_de(sauvegardes), 0755u);
  EXPECT_TRUE(fs::exists(dossier / "sauvegardes.json"));
  EXPECT_EQ(ouverts_a_d_autres(dossier), std::vector<std::string>{});

  auto page = n.post("/admin/sauvegardes/restaurer", {{"nom", archives[0].filename().string()}});
  ASSERT_EQ(page.statut, 200) << s.journal();
  const auto debut = page.corps.find("name=\"jeton\" value=\"");
  ASSERT_NE(debut, std::string::npos);
  EXPECT_EQ(ouverts_a_d_autres(dossier), std::vector<std::string>{});
  auto r = n.post("/admin/sauvegardes/restaurer/confirmer",
                  {{"jeton", page.corps.substr(debut + 20, 32)}, {"confirmer", "oui"}, {"password", "secret"}});
  ASSERT_EQ(r.statut, 302) << s.journal();
  EXPECT_TRUE(fs::exists(dossier / "sauvegardes"));
  EXPECT_EQ(ouverts_a_d_autres(dossier), std::vector<std::string>{});
}
