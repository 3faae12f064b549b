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

extern char** environ;

namespace fs = std::filesystem;
using namespace sorvane;
using namespace sorvane::test;
using namespace sorvane::test::voyage;
using nlohmann::json;

namespace {

// The port the installed desktop program keeps for itself: a test never takes it.
constexpr int PORT_DU_POSTE = 58734;
constexpr auto DELAI_DEMARRAGE = std::chrono::seconds(60);

// The server program started on a data folder, on a free loopback port of its choosing; stopped
// (then killed if it lingers) when the object goes, and killed by the system if this test dies.
class Serveur {
 public:
  Serveur(const fs::path& dossier, const std::map<std::string, std::string>& reglages) : dossier_(dossier) {
    for (int essai = 0; essai < 3; ++essai) {
      demarrer(reglages);
      if (port_ != PORT_DU_POSTE) break;
      arreter();
    }
    EXPECT_NE(port_, PORT_DU_POSTE);
  }
  ~Serveur() { arreter(); }
  // Ends the program at once, as a crash would: nothing of it runs any more.
  void tuer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  Serveur(const Serveur&) = delete;
  Serveur& operator=(const Serveur&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  // The program's output and the end of its log, to understand a failure.
  std::string journal() const {
    std::string r = lire(sortie());
    std::string log = lire(dossier_ / "logs" / "sorvane.log");
    return r + (log.size() > 6000 ? log.substr(log.size() - 6000) : log);
  }

 private:
  fs::path sortie() const { return dossier_ / "serveur.out"; }

  void demarrer(const std::map<std::string, std::string>& reglages) {
    port_ = 0;
    // Everything the child needs is prepared before the fork: after it only exec may run.
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string v(*e);
      auto eg = v.find('=');
      if (eg != std::string::npos) env[v.substr(0, eg)] = v.substr(eg + 1);
    }
    for (const auto& [k, v] : reglages) env[k] = v;
    std::vector<std::string> textes;
    for (const auto& [k, v] : env) textes.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& t : textes) envp.push_back(t.data());
    envp.push_back(nullptr);
    std::string binaire = SORVANE_BINAIRE_SERVEUR, option = "--port", zero = "0";
    std::vector<char*> argv{binaire.data(), option.data(), zero.data(), nullptr};
    std::string chemin_sortie = sortie().string();
    // The output of a former program on this folder would give its port.
    std::error_code ec;
    fs::remove(sortie(), ec);
    const pid_t parent = getpid();

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork impossible");
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      int f = open(chemin_sortie.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (f >= 0) {
        dup2(f, 1);
        dup2(f, 2);
        close(f);
      }
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    // Ready once it prints its address and answers on it.
    const auto limite = std::chrono::steady_clock::now() + DELAI_DEMARRAGE;
    const std::regex ecoute("écoute sur http://127\\.0\\.0\\.1:(\\d+)");
    while (std::chrono::steady_clock::now() < limite) {
      int statut = 0;
      if (waitpid(pid_, &statut, WNOHANG) == pid_) {
        pid_ = 0;
        throw std::runtime_error("le serveur s'est arrêté au démarrage :\n" + journal());
      }
      std::smatch m;
      std::string texte = lire(sortie());
      if (port_ == 0 && std::regex_search(texte, m, ecoute)) port_ = std::stoi(m[1]);
      if (port_ != 0) try {
          Poco::Net::HTTPClientSession s("127.0.0.1", static_cast<Poco::UInt16>(port_));
          s.setTimeout(Poco::Timespan(5, 0));
          Poco::Net::HTTPRequest req(Poco::Net::HTTPRequest::HTTP_GET, "/", Poco::Net::HTTPMessage::HTTP_1_1);
          s.sendRequest(req);
          Poco::Net::HTTPResponse rep;
          s.receiveResponse(rep);
          return;
        } catch (const Poco::Exception&) {
        }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    arreter();
    throw std::runtime_error("le serveur ne répond pas :\n" + journal());
  }

  void arreter() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = 0;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

  fs::path dossier_;
  pid_t pid_ = 0;
  int port_ = 0;
};

struct Reponse {
  int statut = 0;
  std::string corps;
  std::string location;
};

// A browser without a page: keeps its cookies and the last form token it was given.
class Navigateur {
 public:
  explicit Navigateur(std::string base) : base_(std::move(base)) {}

  Reponse get(const std::string& chemin) {
    Poco::Net::HTTPRequest req(Poco::Net::HTTPRequest::HTTP_GET, chemin, Poco::Net::HTTPMessage::HTTP_1_1);
    return envoyer(req, "");
  }
  // A form, as a page sends it, with the token of the last page read.
  Reponse post(const std::string& chemin, std::vector<std::pair<std::string, std::string>> champs,
               const std::optional<std::pair<std::string, std::string>>& fichier = std::nullopt) {
    Poco::Net::HTMLForm form(fichier ? Poco::Net::HTMLForm::ENCODING_MULTIPART : Poco::Net::HTMLForm::ENCODING_URL);
    form.set("csrf_token", csrf_);
    for (const auto& [k, v] : champs) form.set(k, v);
    if (fichier) form.addPart(fichier->first, new Poco::Net::StringPartSource(fichier->second, "application/zip", "Sorvane_dossier.zip"));
    Poco::Net::HTTPRequest req(Poco::Net::HTTPRequest::HTTP_POST, chemin, Poco::Net::HTTPMessage::HTTP_1_1);
    form.prepareSubmit(req);
    std::ostringstream corps;
    form.write(corps);
    return envoyer(req, corps.str());
  }
  // JSON, as the pages' scripts send it.
  Reponse post_json(const std::string& chemin, const json& corps) {
    Poco::Net::HTTPRequest req(Poco::Net::HTTPRequest::HTTP_POST, chemin, Poco::Net::HTTPMessage::HTTP_1_1);
    req.setContentType("application/json");
    req.set("X-CSRFToken", csrf_);
    return envoyer(req, corps.dump());
  }
  // Logs in with the e-mail and password, and the code that `code_recu` gives when one is asked;
  // true when the dashboard follows.
  bool connexion(const std::string& email, const std::string& mot_de_passe,
                 const std::function<std::string()>& code_recu = {}) {
    get("/login_local");
    auto r = post("/login_local", {{"email", email}, {"password", mot_de_passe}});
    if (code_recu && r.statut == 302 && Poco::URI(r.location).getPath() == "/connexion/verifier-email") {
      get("/connexion/verifier-email");
      r = post("/connexion/verifier-email", {{"code", code_recu()}});
    }
    return r.statut == 302 && Poco::URI(r.location).getPath() == "/dashboard";
  }
  // Opens a société as its card in the dashboard does; the status of its page.
  int entrer(int64_t societe) {
    const std::string page = "/societes/" + std::to_string(societe);
    auto r = get(page + "/entrer");
    if (r.statut != 302 || Poco::URI(r.location).getPath() != page) return r.statut;
    return get(page).statut;
  }

 private:
  Reponse envoyer(Poco::Net::HTTPRequest& req, const std::string& corps) {
    Poco::URI uri(base_);
    Poco::Net::HTTPClientSession s(uri.getHost(), uri.getPort());
    // Sending a cabinet (package built, sent, imported) may take a while on a loaded machine.
    s.setTimeout(Poco::Timespan(600, 0));
    Poco::Net::NameValueCollection c;
    for (const auto& [k, v] : cookies_) c.add(k, v);
    if (!cookies_.empty()) req.setCookies(c);
    if (!corps.empty() || req.getMethod() == "POST") req.setContentLength(static_cast<std::streamsize>(corps.size()));
    s.sendRequest(req) << corps;
    Poco::Net::HTTPResponse rep;
    auto& in = s.receiveResponse(rep);
    Reponse r;
    r.statut = static_cast<int>(rep.getStatus());
    Poco::StreamCopier::copyToString(in, r.corps);
    r.location = rep.get("Location", "");
    std::vector<Poco::Net::HTTPCookie> recus;
    rep.getCookies(recus);
    for (const auto& k : recus) {
      if (k.getMaxAge() == 0) cookies_.erase(k.getName());
      else cookies_[k.getName()] = k.getValue();
    }
    std::smatch m;
    static const std::regex jeton(R"((?:name="csrf_token" value|data-csrf)="([^"]+)\")");
    if (std::regex_search(r.corps, m, jeton)) csrf_ = m[1];
    return r;
  }

  std::string base_;
  std::map<std::string, std::string> cookies_;
  std::string csrf_;
};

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
  if (!std::getenv("SORVANE_TEST_PG_URL")) GTEST_SKIP() << "PostgreSQL de test absent (SORVANE_TEST_PG_URL)";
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
        {"EMCEF_ENCRYPTION_KEY", fernet::nouvelle_cle_fernet()},
        // Long enough for the interruption to come while the return is under way; the database
        // stopped, it ends with the export failing on it.
        {"SORVANE_TEST_PAUSE_RETOUR_LOCAL_MS", base_arretee ? "4000" : "120000"}};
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
    if (motif().rfind("retour_en_cours:" + admin_id + "|", 0) != 0) {
      retour.join();
      FAIL() << motif() << service->journal();
    }
    if (base_arretee) {
      ASSERT_TRUE(grappe.arreter());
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
