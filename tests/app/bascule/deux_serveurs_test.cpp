// The cabinet's journey between two real server programs: a desktop one on its SQLite files and
// an on-line one on PostgreSQL, speaking HTTP to each other as in production. The desktop sends
// its cabinet; the users log in on-line with their e-mail and password (the first time with a
// code mailed to their address, caught by an emulator of the e-mail API) and add an entry there;
// the administrator takes the cabinet back (link, download, installation on the desktop). After
// each leg the carried tables and the stored files are the same on both sides, and the desktop
// works afterwards.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <thread>

#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPCookie.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/Net/StringPartSource.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include "app/en_ligne/base_centrale.hpp"
#include "app/securite/fernet.hpp"
#include "tests/app/bascule/aller_retour.hpp"
#include "tests/app/bascule/bombe_zip.hpp"
#include "tests/email/emulateur_api.hpp"
#include "tests/fixtures/en_ligne.hpp"
#include "tests/app/serveur_programme.hpp"
#include "tests/commun/outils.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace sorvane;
using namespace sorvane::test;
using namespace sorvane::test::voyage;
using sorvane::test::programme::Navigateur;
using sorvane::test::programme::Serveur;
using nlohmann::json;

namespace {


// The id of `colonne` in a row of a société's table named by `valeur`, on-line.
int64_t id_en_ligne(db::Connexion& pg, const std::string& table, const std::string& colonne, const std::string& valeur,
                    int64_t societe) {
  return pg.scalaire<int64_t>("SELECT id FROM " + table + " WHERE societe_id = ? AND " + colonne + " = ?", {societe, valeur});
}

struct DeuxServeurs : AvecBaseEnLigne, ::testing::Test {};

TEST_F(DeuxServeurs, LeCabinetVaEnLigneEtRevientParLesDeuxProgrammes) {
  SORVANE_EXIGER_PG(base);
  Bureau bureau;
  DossierTemporaire travail(fs::temp_directory_path().string(), "test_deux_serveurs_");
  const fs::path dossier_service = fs::path(travail.chemin()) / "service";
  fs::create_directories(dossier_service);
  const std::string source = SORVANE_SOURCE_DIR;
  const std::map<std::string, std::string> communs{
      {"FLASK_ENV", "production"},  {"SORVANE_BASEDIR", source}, {"NOTIFICATIONS_URL", ""},
      {"VERSION_CHECK_URL", ""},    {"TELEMETRIE_COMPTES_URL", ""}};
  auto reglages = [&](std::map<std::string, std::string> r) {
    r.insert(communs.begin(), communs.end());
    r["UPLOAD_FOLDER"] = (fs::path(r["LOCAL_DATA_DIR"]) / "uploads").string();
    r["SECRET_KEY"] = web::hex_aleatoire(32);
    return r;
  };
  // The on-line service prepares its database itself at start; its mails go to the emulator.
  fs::create_directories(fs::path(travail.chemin()) / "api");
  EmulateurApiMail api((fs::path(travail.chemin()) / "api").string());
  Serveur service(dossier_service, reglages({{"LOCAL_DATA_DIR", dossier_service.string()},
                                             {"SORVANE_MODE", "saas"},
                                             {"SORVANE_DB_URL", base.url()},
                                             {"SORVANE_DB_URL_APP", base.url(COMPTE_APP_TEST, "mdp-de-test")},
                                             {"EMCEF_ENCRYPTION_KEY", fernet::nouvelle_cle_fernet()},
                                             {"ZEPTOMAIL_TOKEN", "Zoho-enczapikey jeton-api-test"},
                                             {"ZEPTOMAIL_URL", api.adresse()},
                                             {"SSL_CERT_FILE", api.ca()}}));
  // The code of the last mail the service sent.
  auto code_recu = [&] {
    auto m = api.messages();
    std::smatch trouve;
    std::string texte = m.empty() ? "" : m.back()["textbody"].get<std::string>();
    return std::regex_search(texte, trouve, std::regex("\n\n([0-9]{6})\n\n")) ? trouve[1].str() : std::string();
  };
  // The desktop works on the fixture's own folder.
  Serveur poste(bureau.t.dossier, reglages({{"LOCAL_DATA_DIR", bureau.t.dossier},
                                           {"SORVANE_MODE", ""},
                                           {"SORVANE_MODE_BUREAU", "1"},
                                           {"SORVANE_SAAS_URL", service.url()}}));
  auto emprunt_pg = base.admin()->emprunter();
  auto& pg = *emprunt_pg;
  auto sur_echec = [&] { return "\n--- poste :\n" + poste.journal() + "\n--- service :\n" + service.journal(); };

  // ---- Out: the administrator sends the cabinet from the work-mode page.
  Navigateur bureau_nav(poste.url());
  ASSERT_TRUE(bureau_nav.connexion("admin@aller.bj", "secret")) << sur_echec();
  // Working in a société when the cabinet leaves: its file is closed and sent all the same.
  ASSERT_EQ(bureau_nav.entrer(bureau.alpha), 200) << sur_echec();
  ASSERT_EQ(bureau_nav.get("/admin/mode-travail").statut, 200);
  auto r = bureau_nav.post("/admin/mode-travail/vers-saas", {{"confirmer", "oui"}, {"password", "secret"}});
  ASSERT_EQ(r.statut, 302) << r.corps << sur_echec();
  ASSERT_EQ(r.location, service.url()) << sur_echec();
  auto cab = pg.scalaire<int64_t>("SELECT id FROM cabinets WHERE nom_cabinet = 'Cabinet Aller-Retour'");
  Cote en_ligne = cote_en_ligne(pg, cab);
  // The service records the arrival in the cabinet's journal: the one row the desktop cannot have.
  en_ligne.ecrites_depuis = {{"journal_audit", "action = 'migration.vers_saas'"}};
  EXPECT_EQ(pg.scalaire<int64_t>("SELECT COUNT(*) FROM journal_audit WHERE cabinet_id = ? AND action = 'migration.vers_saas'", {cab}), 1);
  {
    Cote avant = bureau.cote();
    comparer(avant, en_ligne);
  }
  // The desktop no longer serves its cabinet: its users are sent to the service.
  EXPECT_FALSE(bureau_nav.connexion("collab@aller.bj", "collab"));

  // ---- On-line: the collaborator logs in with the same e-mail and password, and the code mailed
  // to his address the first time, and adds an entry.
  Navigateur collab(service.url());
  ASSERT_TRUE(collab.connexion("collab@aller.bj", "collab", code_recu)) << sur_echec();
  EXPECT_EQ(api.messages().size(), 1u);
  const int64_t alpha = en_ligne.societes["Alpha"].second;
  ASSERT_EQ(collab.entrer(alpha), 200) << sur_echec();
  json ecriture = {{"societe_id", alpha},
                   {"journal_id", id_en_ligne(pg, "journaux", "code", "BQ", alpha)},
                   {"date_ecriture", "2024-04-01"},
                   {"lignes",
                    {{{"compte_id", id_en_ligne(pg, "comptes", "numero", "521000", alpha)}, {"libelle", "saisie en ligne"}, {"debit", "7.00"}},
                     {{"compte_id", id_en_ligne(pg, "comptes", "numero", "4011001", alpha)}, {"libelle", "saisie en ligne"}, {"credit", "7.00"}}}}};
  r = collab.post_json("/api/saisie/valider", ecriture);
  ASSERT_EQ(r.statut, 200) << r.corps << sur_echec();
  ASSERT_TRUE(json::parse(r.corps).value("success", false)) << r.corps;

  // ---- Back: the administrator closes the cabinet on-line and gets the link of its folder.
  Navigateur admin_en_ligne(service.url());
  ASSERT_TRUE(admin_en_ligne.connexion("admin@aller.bj", "secret", code_recu)) << sur_echec();
  ASSERT_EQ(admin_en_ligne.get("/admin/mode-travail").statut, 200);
  r = admin_en_ligne.post("/admin/mode-travail/vers-local", {{"confirmer", "oui"}, {"password", "secret"}});
  ASSERT_EQ(r.statut, 200) << r.corps << sur_echec();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.corps, m, std::regex(R"(href="[^"]*(/migration/export/[^"]+)\")"))) << r.corps;
  const std::string chemin_lien = m[1];

  // The download, by a fresh browser: the link alone is enough.
  Navigateur telechargement(service.url());
  r = telechargement.get(chemin_lien);
  ASSERT_EQ(r.statut, 200) << sur_echec();
  ASSERT_GT(r.corps.size(), 100u);
  const std::string archive = r.corps;

  // Installed on the desktop by an administrator of the cabinet.
  ASSERT_EQ(bureau_nav.get("/mode-travail/importer-export").statut, 200) << sur_echec();
  r = bureau_nav.post("/mode-travail/importer-export", {{"email", "admin@aller.bj"}, {"password", "secret"}},
                      std::make_pair(std::string("archive"), archive));
  ASSERT_EQ(r.statut, 302) << r.corps << sur_echec();
  EXPECT_EQ(Poco::URI(r.location).getPath(), "/login_local") << sur_echec();

  // The desktop's files now hold the cabinet as it stood on-line, new entry included.
  json sur_le_poste;
  {
    const fs::path d(bureau.t.dossier);
    DossierOuvert revenu(
        d / "compta_cabinet.db", [&](int64_t id) { return fs::path(Config::chemin_db_societe(bureau.t.app->config, id)); },
        d / "uploads", cab);
    Cote apres = cote_en_ligne(pg, cab);
    // Recorded once the folder was written, so outside it.
    apres.ecrites_depuis = {{"journal_audit", "action = 'export.cabinet_local'"}};
    comparer(apres, revenu.cote);
    auto& [societe, id] = revenu.cote.societes["Alpha"];
    EXPECT_EQ(societe->scalaire<int64_t>("SELECT COUNT(*) FROM ecriture_lignes WHERE libelle = 'saisie en ligne'"), 2);
    auto ident = [&](const std::string& table, const std::string& colonne, const std::string& valeur) {
      return societe->scalaire<int64_t>("SELECT id FROM " + table + " WHERE " + colonne + " = ?", {valeur});
    };
    sur_le_poste = {{"societe_id", id},
                    {"journal_id", ident("journaux", "code", "BQ")},
                    {"date_ecriture", "2024-04-02"},
                    {"lignes",
                     {{{"compte_id", ident("comptes", "numero", "521000")}, {"libelle", "saisie de retour"}, {"debit", "9.00"}},
                      {{"compte_id", ident("comptes", "numero", "4011001")}, {"libelle", "saisie de retour"}, {"credit", "9.00"}}}}};
  }

  // Nobody works on-line any more: the collaborator is turned away.
  EXPECT_NE(collab.get("/societes/" + std::to_string(alpha)).statut, 200);

  // ---- And the desktop works: its users log in and enter on the cabinet brought back.
  Navigateur apres(poste.url());
  ASSERT_TRUE(apres.connexion("collab@aller.bj", "collab")) << sur_echec();
  ASSERT_EQ(apres.entrer(sur_le_poste["societe_id"].get<int64_t>()), 200) << sur_echec();
  r = apres.post_json("/api/saisie/valider", sur_le_poste);
  ASSERT_EQ(r.statut, 200) << r.corps << sur_echec();
  EXPECT_TRUE(json::parse(r.corps).value("success", false)) << r.corps;
}

// The files of the work folder of the program on `dossier` whose name begins with `prefixe`.
std::vector<fs::path> dans_le_travail(const fs::path& dossier, const std::string& prefixe) {
  std::vector<fs::path> r;
  std::error_code ec;
  fs::recursive_directory_iterator it(dossier / "travail", ec), fin;
  for (; !ec && it != fin; it.increment(ec))
    if (it->path().filename().string().rfind(prefixe, 0) == 0) r.push_back(it->path());
  return r;
}

// Waits (at most a minute) until the work folder of the program on `dossier` holds a file whose
// name begins with `prefixe`.
bool attendre_dans_le_travail(const fs::path& dossier, const std::string& prefixe) {
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < limite) {
    if (!dans_le_travail(dossier, prefixe).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// What a killed program left is gone once it starts again: while the new one runs, its work
// folder (owner-only) holds that process's own folder, empty.
void verifier_travail_vide(const fs::path& dossier) {
  std::vector<std::string> restes;
  for (const auto& e : fs::recursive_directory_iterator(dossier / "travail"))
    restes.push_back(fs::relative(e.path(), dossier / "travail").string());
  ASSERT_EQ(restes.size(), 1u) << ::testing::PrintToString(restes);
  EXPECT_TRUE(fs::is_directory(dossier / "travail" / restes[0]));
  EXPECT_EQ(fs::status(dossier / "travail").permissions() & fs::perms::all, fs::perms::owner_all);
}

// A program killed while it receives or unpacks a cabinet's package (the central file with its
// password hashes, every société's data) leaves that copy in its work folder only until it starts
// again, on a desktop and on the service alike.
TEST_F(DeuxServeurs, UnImportInterrompuNeLaissePasDeCopieDuCabinet) {
  SORVANE_EXIGER_PG(base);
  Bureau bureau;
  DossierTemporaire travail(fs::temp_directory_path().string(), "test_interrompu_");
  // The cabinet's package, with 256 MiB of zeros that take the unpacking a while.
  const std::string chemin_paquet = bureau.paquet(travail.chemin());
  ajouter_zeros(chemin_paquet, "uploads/zeros.bin", 256ull << 20);
  std::ifstream lu(chemin_paquet, std::ios::binary);
  const std::string archive(std::istreambuf_iterator<char>(lu), {});

  const std::map<std::string, std::string> communs{
      {"FLASK_ENV", "production"}, {"SORVANE_BASEDIR", SORVANE_SOURCE_DIR}, {"NOTIFICATIONS_URL", ""},
      {"VERSION_CHECK_URL", ""},   {"TELEMETRIE_COMPTES_URL", ""},         {"SECRET_KEY", web::hex_aleatoire(32)}};
  auto reglages = [&](const fs::path& dossier, std::map<std::string, std::string> r) {
    r.insert(communs.begin(), communs.end());
    r["LOCAL_DATA_DIR"] = dossier.string();
    r["UPLOAD_FOLDER"] = (dossier / "uploads").string();
    return r;
  };
  const fs::path dossier_poste = fs::path(travail.chemin()) / "poste", dossier_service = fs::path(travail.chemin()) / "service";
  fs::create_directories(dossier_poste);
  fs::create_directories(dossier_service);
  const auto poste = reglages(dossier_poste, {{"SORVANE_MODE", ""}, {"SORVANE_MODE_BUREAU", "1"}});
  const auto service = reglages(dossier_service, {{"SORVANE_MODE", "saas"},
                                                  {"SORVANE_DB_URL", base.url()},
                                                  {"SORVANE_DB_URL_APP", base.url(COMPTE_APP_TEST, "mdp-de-test")},
                                                  {"EMCEF_ENCRYPTION_KEY", fernet::nouvelle_cle_fernet()}});

  // Killed while the package arrives: half of it is on disk.
  {
    Serveur s(dossier_poste, poste);
    Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(s.port()));
    Poco::Net::HTTPRequest req(Poco::Net::HTTPRequest::HTTP_POST, "/mode-travail/importer-export", Poco::Net::HTTPMessage::HTTP_1_1);
    const std::string debut = "--frontiere\r\nContent-Disposition: form-data; name=\"archive\"; filename=\"a.zip\"\r\n"
                              "Content-Type: application/zip\r\n\r\n";
    req.setContentType("multipart/form-data; boundary=frontiere");
    req.setContentLength64(static_cast<Poco::Int64>(debut.size() + archive.size() + 16));
    auto& corps = session.sendRequest(req);
    corps << debut << archive.substr(0, archive.size() / 2);
    corps.flush();
    ASSERT_TRUE(attendre_dans_le_travail(dossier_poste, "sorvane_televersement_")) << s.journal();
    s.tuer();
  }
  {
    Serveur s(dossier_poste, poste);
    verifier_travail_vide(dossier_poste);
  }

  // Killed while the package is unpacked, after its sender's credentials were checked.
  struct Cas { fs::path dossier; std::map<std::string, std::string> reglages; std::string chemin, champ; };
  for (const auto& k : std::vector<Cas>{{dossier_poste, poste, "/mode-travail/importer-export", "archive"},
                                        {dossier_service, service, "/migration/recevoir", "paquet"}}) {
    {
      Serveur s(k.dossier, k.reglages);
      Navigateur nav(s.url());
      nav.get("/mode-travail/importer-export");
      std::thread envoi([&] {
        try {
          nav.post(k.chemin, {{"email", "admin@aller.bj"}, {"password", "secret"}}, std::make_pair(k.champ, archive));
        } catch (const Poco::Exception&) {
        }
      });
      const bool vu = attendre_dans_le_travail(k.dossier, "zeros.bin");
      s.tuer();
      envoi.join();
      ASSERT_TRUE(vu) << k.chemin << s.journal();
    }
    Serveur s(k.dossier, k.reglages);
    verifier_travail_vide(k.dossier);
  }
}

// A PostgreSQL cluster of the test's own (script/pg_temporaire), which the test may stop and
// start again without disturbing the other tests.
class GrappePropre {
 public:
  explicit GrappePropre(const fs::path& dossier) : dossier_(dossier) {
    url_ = sortie_de(script() + " start " + dossier_.string());
    while (!url_.empty() && std::isspace(static_cast<unsigned char>(url_.back()))) url_.pop_back();
    Poco::URI u(url_);
    port_ = u.getPort();
  }
  ~GrappePropre() { std::system((script() + " stop " + dossier_.string() + " >/dev/null 2>&1").c_str()); }
  const std::string& url() const { return url_; }
  bool arreter() { return pg_ctl("-m fast stop"); }
  bool demarrer() {
    return pg_ctl("-l " + (dossier_ / "serveur.log").string() + " -w -o \"-p " + std::to_string(port_) + " -h 127.0.0.1 -k " +
                  dossier_.string() + " -c fsync=off -c max_connections=200\" start");
  }

 private:
  static std::string script() { return std::string(SORVANE_SOURCE_DIR) + "/script/pg_temporaire"; }
  static std::string sortie_de(const std::string& commande) {
    std::string r;
    FILE* f = popen(commande.c_str(), "r");
    if (!f) return r;
    char tampon[512];
    while (fgets(tampon, sizeof tampon, f)) r += tampon;
    pclose(f);
    return r;
  }
  bool pg_ctl(const std::string& arguments) {
    const std::string commande = "BIN=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1); "
                                 "if [ \"$(id -u)\" -eq 0 ]; then P='runuser -u postgres --'; else P=; fi; "
                                 "$P \"$BIN/pg_ctl\" -D " + (dossier_ / "data").string() + " " + arguments + " >/dev/null 2>&1";
    return std::system(commande.c_str()) == 0;
  }
  fs::path dossier_;
  std::string url_;
  int port_ = 0;
};

// A return to the desktop cut short (the service killed, or the database stopped, while the
// package is built) gives the cabinet back: once the service runs again its administrator logs
// in, reads once that the return failed, and works on-line.
TEST(RetourEnLocal, UnRetourInterrompuRendLeCabinetEnLigne) {
  if (!pg_de_test_disponible()) GTEST_SKIP() << "PostgreSQL de test absent (SORVANE_TEST_PG_URL)";
  for (const bool base_arretee : {false, true}) {
    SCOPED_TRACE(base_arretee ? "base arrêtée" : "service tué");
    Bureau bureau;
    DossierTemporaire travail(fs::temp_directory_path().string(), "test_retour_interrompu_");
    // Beside the work folder, not in it: that one is the test's own, and the cluster runs as postgres.
    GrappePropre grappe(fs::temp_directory_path() / ("test_retour_pg_" + web::hex_aleatoire(8)));
    ASSERT_FALSE(grappe.url().empty());
    const std::string archive = lire(bureau.paquet(travail.chemin()));
    const fs::path dossier = fs::path(travail.chemin()) / "service";
    fs::create_directories(dossier);
    const std::map<std::string, std::string> reglages{
        {"FLASK_ENV", "production"},
        {"SORVANE_BASEDIR", SORVANE_SOURCE_DIR},
        {"NOTIFICATIONS_URL", ""},
        {"VERSION_CHECK_URL", ""},
        {"TELEMETRIE_COMPTES_URL", ""},
        {"SECRET_KEY", web::hex_aleatoire(32)},
        {"LOCAL_DATA_DIR", dossier.string()},
        {"UPLOAD_FOLDER", (dossier / "uploads").string()},
        {"SORVANE_MODE", "saas"},
        {"SORVANE_DB_URL", grappe.url()},
        {"SORVANE_DB_URL_APP", std::regex_replace(grappe.url(), std::regex("//sorvane@"),
                                                  std::string("//") + COMPTE_APP_TEST + ":mdp-de-test@")},
        {"EMCEF_ENCRYPTION_KEY", fernet::nouvelle_cle_fernet()}};
    // A fresh connection each time: the cluster may have been restarted meanwhile.
    auto pg = [&](const std::string& sql, const db::Params& p = {}) {
      auto b = db::Base::ouvrir(grappe.url());
      auto e = b->emprunter();
      e->executer(std::string("SET search_path TO ") + base_centrale::SCHEMA);
      auto l = e->lignes(sql, p);
      std::vector<std::string> r;
      for (const auto& x : l) r.push_back(x.get<std::string>(0));
      return r;
    };
    auto motif = [&] {
      auto r = pg("SELECT COALESCE(desactive_motif, '') || '|' || COALESCE(CAST(desactive_le AS text), '') FROM cabinets");
      return r.empty() ? std::string() : r[0];
    };

    std::optional<Serveur> service(std::in_place, dossier, reglages);
    {
      Navigateur envoi(service->url());
      envoi.get("/login_local");
      auto r = envoi.post("/migration/recevoir", {{"email", "admin@aller.bj"}, {"password", "secret"}},
                          std::make_pair(std::string("paquet"), archive));
      ASSERT_EQ(r.statut, 200) << r.corps << service->journal();
    }
    // The mailed code of the first login is not what this test is about.
    pg("UPDATE utilisateurs SET email_a_verifier = false RETURNING email");
    const std::string admin_id = pg("SELECT CAST(id AS text) FROM utilisateurs WHERE email = 'admin@aller.bj'").at(0);
    const std::string societe = pg("SELECT CAST(MIN(id) AS text) FROM societes_registry").at(0);

    Navigateur admin(service->url());
    ASSERT_TRUE(admin.connexion("admin@aller.bj", "secret")) << service->journal();
    ASSERT_EQ(admin.get("/admin/mode-travail").statut, 200);
    // The test holds a table of the cabinet's books against every reader: the return, once under
    // way, waits on it to build the package, so that the interruption comes there.
    std::shared_ptr<db::Base> base_verrou = db::Base::ouvrir(grappe.url());
    std::optional<db::Emprunt> verrou(std::in_place, base_verrou->emprunter());
    (*verrou)->commencer();
    (*verrou)->executer(std::string("LOCK TABLE ") + base_centrale::SCHEMA + ".ecritures IN ACCESS EXCLUSIVE MODE");
    int statut_retour = 0;
    std::thread retour([&] {
      try {
        statut_retour = admin.post("/admin/mode-travail/vers-local", {{"confirmer", "oui"}, {"password", "secret"}}).statut;
      } catch (const Poco::Exception&) {
        statut_retour = -1;
      }
    });
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (motif().rfind("retour_en_cours:" + admin_id + "|", 0) != 0 && std::chrono::steady_clock::now() < limite)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Under way, the return waits on the test's lock to read the books: the interruption comes there.
    auto attend_le_verrou = [&] {
      return pg("SELECT CAST(COUNT(*) AS text) FROM pg_locks WHERE relation = 'ecritures'::regclass AND NOT granted")
                 .at(0) != "0";
    };
    while (!attend_le_verrou() && std::chrono::steady_clock::now() < limite)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (motif().rfind("retour_en_cours:" + admin_id + "|", 0) != 0 || !attend_le_verrou()) {
      (*verrou)->annuler();
      retour.join();
      FAIL() << motif() << service->journal();
    }
    if (base_arretee) {
      // The database stopped under it, the export fails on it.
      ASSERT_TRUE(grappe.arreter());
      verrou.reset();
      retour.join();
      // The service could not give the cabinet back on a database it had lost.
      EXPECT_NE(statut_retour, 200);
      ASSERT_TRUE(grappe.demarrer());
      EXPECT_EQ(motif().rfind("retour_en_cours:", 0), 0u) << motif();
      service.reset();
    } else {
      service->tuer();
      retour.join();
      EXPECT_EQ(statut_retour, -1);
      EXPECT_EQ(motif().rfind("retour_en_cours:", 0), 0u) << motif();
      (*verrou)->annuler();
      verrou.reset();
    }
    service.emplace(dossier, reglages);
    // Active again from the start, before anyone logs in.
    EXPECT_EQ(motif(), "retour_echoue:" + admin_id + "|");

    for (const bool premiere : {true, false}) {
      Navigateur nav(service->url());
      ASSERT_TRUE(nav.connexion("admin@aller.bj", "secret")) << service->journal();
      auto tableau = nav.get("/dashboard");
      ASSERT_EQ(tableau.statut, 200);
      const bool annonce = tableau.corps.find("Le retour en local n") != std::string::npos &&
                           tableau.corps.find("pas abouti : rien n") != std::string::npos;
      EXPECT_EQ(annonce, premiere) << tableau.corps.substr(0, 3000);
      EXPECT_EQ(nav.entrer(std::stoll(societe)), 200) << service->journal();
    }
    EXPECT_EQ(motif(), "|");
  }
}

}  // namespace
