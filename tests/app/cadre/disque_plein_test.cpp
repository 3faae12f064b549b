// A full disk: the data folder lies on a small tmpfs mounted by the test and then filled to the
// last byte, so SQLite and the file writes meet the real ENOSPC. Reading, logging in and exporting
// go on; a write answers that the disk is full with nothing written; a committed import says so.
// On-line, a database that went away answers 503.
#include <filesystem>

#include "app/sauvegardes/sauvegarde.hpp"
#include "app/securite/mots_de_passe.hpp"
#include "tests/app/imports/outils_imports.hpp"
#include "tests/app/saisie/outils_saisie.hpp"
#include "tests/fixtures/disque_tmpfs.hpp"
#include "tests/fixtures/en_ligne.hpp"
#include "tests/commun/outils.hpp"

using namespace sorvane;
using namespace sorvane::test;
namespace fs = std::filesystem;

namespace {

const std::string MESSAGE_PLEIN =
    "Le disque de cet ordinateur est plein : libérez de la place puis réessayez. Rien n'a été enregistré.";

// The data folder on one tmpfs (the société files), the central file on a second one, so that
// either can be full alone.
struct DeuxDisques {
  Montage donnees{48}, centrale{24};
  DossierTemporaireDans tmp{donnees.chemin};
};

struct DisquePlein : DeuxDisques, SaisieTest {
  std::string mdp = "secret-plein-1";
  DisquePlein()
      : SaisieTest(json{{"SQLALCHEMY_DATABASE_URI", "sqlite:///" + centrale.chemin + "/compta_cabinet.db"}}) {
    tmp.retablir();
  }
  void SetUp() override {
    if (!donnees.monte || !centrale.monte) GTEST_SKIP() << "montage tmpfs refusé sur cette machine";
    t.central().executer("UPDATE utilisateurs SET password_hash = ? WHERE id = ?", {generer_hash_mot_de_passe(mdp), admin});
    base().executer("UPDATE societes SET ifu = '3202400001234' WHERE id = ?", {sid});
    valider_ok(ecriture("OD", "2024-03-01", json::array({ligne("601", 1000, nullptr), ligne("401", nullptr, 1000)})));
  }
  std::string url(const std::string& fin) { return "/societes/" + std::to_string(sid) + fin; }
  // Empties both WAL files into their databases, so that any later write needs new room.
  void vider_journaux() {
    base().executer("PRAGMA wal_checkpoint(TRUNCATE)");
    t.central().executer("PRAGMA wal_checkpoint(TRUNCATE)");
  }
};

TEST_F(DisquePlein, LireSeConnecterEtExporterMarchentEcrireEstRefuseSansRienEcrire) {
  // A first login made the user's key pair; the login with the disk full is a later one.
  Client neuf(*t.app);
  ASSERT_EQ(neuf.post("/login_local", {{"email", "admin@cabinet.bj"}, {"password", mdp}}).statut, 302);
  neuf.cookies.clear();
  vider_journaux();
  donnees.remplir();
  centrale.remplir();

  // Logging in: the session that the disk refuses is kept by the process.
  auto r = neuf.get("/login_local");
  EXPECT_EQ(r.statut, 200);
  r = neuf.post("/login_local", {{"email", "admin@cabinet.bj"}, {"password", mdp}});
  ASSERT_EQ(r.statut, 302) << r.corps.substr(0, 2000);
  EXPECT_EQ(r.entetes.valeur("Location"), "/dashboard");
  r = neuf.get("/dashboard", {{"Accept", "text/html"}});
  EXPECT_EQ(r.statut, 200) << r.corps.substr(0, 2000);

  // The pages that only read, the ledger among them, those that once stored their defaults on a
  // first visit (never opened here), and the FEC export.
  for (const std::string& page : {std::string("/dashboard"), url("/saisie"), url("/etats/editions/gl"),
                                  url("/etats/liasse-fiscale"), url("/facturation/parametres"),
                                  url("/facturation/bibliotheque"), url("/facturation/groupes-taxes"),
                                  url("/facturation/etablir")}) {
    r = client.get(page, {{"Accept", "text/html"}});
    EXPECT_EQ(r.statut, 200) << page << " " << r.corps.substr(0, 2000);
    // The warning of a full disk is on every page, and says it is full.
    EXPECT_NE(r.corps.find("sv-alerte-disque"), std::string::npos) << page;
    EXPECT_NE(r.corps.find("Le disque du dossier de données est plein"), std::string::npos) << page;
    EXPECT_EQ(r.corps.find("presque épuisé"), std::string::npos) << page;
  }
  r = client.post(url("/export-fec/generer"), {{"exercice_id", std::to_string(ex2024)}});
  EXPECT_EQ(r.statut, 200) << r.corps.substr(0, 2000);
  EXPECT_NE(r.entetes.valeur("Content-Disposition").find("FEC"), std::string::npos);

  // A write: the French message, nothing written, both as JSON and as a page.
  int64_t avant = nb("ecritures");
  r = client.post_json("/api/saisie/valider",
                       ecriture("OD", "2024-03-02", json::array({ligne("601", 500, nullptr), ligne("401", nullptr, 500)})));
  EXPECT_EQ(r.statut, 507);
  auto j = json::parse(r.corps, nullptr, false);
  EXPECT_FALSE(j.value("success", true));
  EXPECT_EQ(j.value("message", ""), MESSAGE_PLEIN);
  EXPECT_EQ(nb("ecritures"), avant);
  EXPECT_EQ(lire_journal(t.dossier).find("Erreur "), std::string::npos) << "logged as a fault of the program";
}

// Entering a société writes its lock: on a full disk it is entered read only, with its band;
// reading and exporting work, every write gets the full disk's answer and changes nothing. Once
// there is room again, the next request takes the lock and writes work.
TEST_F(DisquePlein, OuvrirSurUnDisquePleinConsulteSeulementPuisReprendAvecDeLaPlace) {
  const std::string bande = "Disque plein : consultation seulement";
  Client neuf(*t.app);
  ASSERT_EQ(neuf.post("/login_local", {{"email", "admin@cabinet.bj"}, {"password", mdp}}).statut, 302);
  neuf.cookies.clear();
  auto verrou = [&] {
    return t.central().scalaire<std::optional<int64_t>>("SELECT locked_by_id FROM societes_registry WHERE id = ?", {sid});
  };
  t.central().executer("UPDATE societes_registry SET locked_by_id = NULL, locked_at = NULL WHERE id = ?", {sid});
  vider_journaux();
  donnees.remplir();
  centrale.remplir();

  ASSERT_EQ(neuf.post("/login_local", {{"email", "admin@cabinet.bj"}, {"password", mdp}}).statut, 302);
  auto r = neuf.get("/societes/" + std::to_string(sid) + "/entrer", {{"Accept", "text/html"}});
  ASSERT_EQ(r.statut, 302) << r.corps.substr(0, 2000);
  EXPECT_EQ(r.entetes.valeur("Location"), url(""));
  r = neuf.get(url(""), {{"Accept", "text/html"}});
  ASSERT_EQ(r.statut, 200) << r.corps.substr(0, 2000);
  EXPECT_NE(r.corps.find(bande), std::string::npos);
  EXPECT_NE(r.corps.find("Alpha SARL"), std::string::npos);

  // The entries list, the trial balance and the ledger, two exports.
  for (const std::string& page : {url("/ecritures"), url("/etats/editions/balance"), url("/etats/editions/gl"),
                                  url("/etats/editions/balance/export/excel"), url("/etats/editions/gl/export/pdf")}) {
    r = neuf.get(page, {{"Accept", "text/html"}});
    EXPECT_EQ(r.statut, 200) << page << " " << r.corps.substr(0, 2000);
  }
  EXPECT_NE(neuf.get(url("/ecritures"), {{"Accept", "text/html"}}).corps.find(bande), std::string::npos);

  // Writes, as a script and as a form: the full disk's answer, nothing written.
  const int64_t avant = nb("ecritures");
  r = neuf.post_json("/api/saisie/valider",
                     ecriture("OD", "2024-03-02", json::array({ligne("601", 500, nullptr), ligne("401", nullptr, 500)})));
  EXPECT_EQ(r.statut, 507) << r.corps.substr(0, 2000);
  EXPECT_EQ(json::parse(r.corps, nullptr, false).value("message", ""), MESSAGE_PLEIN);
  std::string csv = ENTETE_ECRITURES + ligne_ecriture("15/04/2024", "OD", "60100000", "2 500", "", "P1") +
                    ligne_ecriture("15/04/2024", "OD", "40100000", "", "2 500", "P1");
  r = formulaire(neuf, url("/imports/ecritures"), {}, {{"fichier", "ecritures.csv", csv}});
  EXPECT_EQ(r.statut, 507) << r.corps.substr(0, 2000);
  EXPECT_NE(r.corps.find(MESSAGE_PLEIN), std::string::npos);
  EXPECT_EQ(nb("ecritures"), avant);
  EXPECT_EQ(verrou(), std::nullopt);

  // Room again: the next request leaves the read-only state, and the write goes through.
  donnees.liberer();
  centrale.liberer();
  r = neuf.get(url(""), {{"Accept", "text/html"}});
  ASSERT_EQ(r.statut, 200);
  EXPECT_EQ(r.corps.find(bande), std::string::npos);
  EXPECT_EQ(verrou(), admin);
  r = neuf.post_json("/api/saisie/valider",
                     ecriture("OD", "2024-03-02", json::array({ligne("601", 500, nullptr), ligne("401", nullptr, 500)})));
  EXPECT_EQ(r.statut, 200) << r.corps.substr(0, 2000);
  EXPECT_EQ(nb("ecritures"), avant + 1);
}

TEST_F(DisquePlein, UnImportValideDitQuIlAEteImporteMemeSiLaSessionNePeutEtreEcrite) {
  // The société file has room, the central file (sessions, flashes) has none.
  vider_journaux();
  centrale.remplir();
  int64_t avant = nb("ecritures");
  std::string csv = ENTETE_ECRITURES + ligne_ecriture("15/04/2024", "OD", "60100000", "2 500", "", "P1") +
                    ligne_ecriture("15/04/2024", "OD", "40100000", "", "2 500", "P1");
  auto r = formulaire(client, url("/imports/ecritures"), {}, {{"fichier", "ecritures.csv", csv}});
  ASSERT_EQ(r.statut, 302) << r.corps.substr(0, 2000);
  EXPECT_EQ(nb("ecritures"), avant + 1);
  auto messages = flashes(client);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("1 écriture(s) importée(s)"), std::string::npos) << messages[0];
}

TEST_F(DisquePlein, AlerteSelonLeSeuil) {
  // 48 MiB free is under the 200 MB of the default threshold (shown above); not under 1 MB.
  t.app->config["SEUIL_ALERTE_DISQUE_MO"] = 1;
  auto r = client.get("/dashboard", {{"Accept", "text/html"}});
  ASSERT_EQ(r.statut, 200);
  EXPECT_EQ(r.corps.find("sv-alerte-disque"), std::string::npos);
  t.app->config["SEUIL_ALERTE_DISQUE_MO"] = 200;
  r = client.get("/dashboard", {{"Accept", "text/html"}});
  EXPECT_NE(r.corps.find("Espace disque presque épuisé : il reste 4"), std::string::npos);
}

// On-line: the server's connections cut and new ones refused (as when PostgreSQL stops), a page
// and an API call answer 503 with the message, not the generic error.
// A backup to a full USB disk: the disk's own error reaches the user as that disk being full,
// in French, and no partial archive stays on it.
TEST_F(DisquePlein, UneSauvegardeSurUnDisqueExternePleinLeDit) {
  Montage usb(1);
  if (!usb.monte) GTEST_SKIP() << "montage tmpfs refusé sur cette machine";
  usb.remplir();
  try {
    sauvegarde::sauvegarder_installation(*t.app, usb.chemin);
    ADD_FAILURE() << "sauvegarde écrite sur un disque plein";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Le disque de sauvegarde « " + usb.chemin +
                                         " » est plein : libérez de la place ou choisissez un autre disque. La "
                                         "sauvegarde n'a pas été écrite.");
  }
  for (const auto& f : fs::directory_iterator(usb.chemin)) EXPECT_EQ(f.path().filename(), "remplissage");
}

TEST(BaseInjoignable, EnLigneLaPageRepond503) {
  BaseEnLigne base;
  SORVANE_EXIGER_PG(base);
  AppTest t(base.surcharges());
  int64_t cab = t.creer_cabinet();
  int64_t uid = t.creer_utilisateur(cab, "awa@cabinet.bj", true);
  Client c(*t.app);
  t.connecter(c, uid);
  ASSERT_EQ(c.get("/profil").statut, 200);
  auto couper = [&] {
    base.admin()->emprunter()->executer(
        "SELECT pg_terminate_backend(pid, 5000) FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid()");
  };
  // Each cut waits until the backends have gone, so that their sockets are closed when the next
  // request borrows. Connections cut alone (a restart, a failover) are replaced when next
  // borrowed: the page is served.
  couper();
  ASSERT_EQ(c.get("/profil").statut, 200);
  db::Base::ouvrir(std::getenv("SORVANE_TEST_PG_URL"))->emprunter()->executer("ALTER DATABASE " + base.nom +
                                                                             " WITH ALLOW_CONNECTIONS false");
  couper();
  auto r = c.get("/profil", {{"Accept", "text/html"}});
  EXPECT_EQ(r.statut, 503) << r.corps.substr(0, 2000);
  EXPECT_NE(r.corps.find("Service momentanément indisponible, réessayez dans un instant."), std::string::npos);
  // The entry page's call: the frame's error object, the status in `error` (which scripts and peers
  // read) and the sentence the page shows in `message`.
  auto appel = c.post_json("/api/saisie/valider", {{"societe_id", 1}});
  EXPECT_EQ(appel.statut, 503);
  auto j = nlohmann::json::parse(appel.corps, nullptr, false);
  EXPECT_EQ(j.value("success", true), false) << appel.corps;
  EXPECT_EQ(j.value("error", ""), "http_503") << appel.corps;
  EXPECT_EQ(j.value("message", ""), "Service momentanément indisponible, réessayez dans un instant.") << appel.corps;
  EXPECT_TRUE(j.contains("reference")) << appel.corps;
}

}  // namespace
