// The switch's routes: the desktop's send (against a local emulator of the service's receiving
// address), the service's receipt, the return link and its cleaning, and the installation of an
// exported package on a desktop.
#include <gtest/gtest.h>
#include <zip.h>

#include <chrono>
#include <cstring>
#include <iostream>

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/StreamCopier.h>

#include <filesystem>
#include <fstream>

#include "app/cadre/application.hpp"
#include "app/socle/config.hpp"
#include "app/socle/jetons_signes.hpp"
#include "app/models/central.hpp"
#include "app/securite/mots_de_passe.hpp"
#include "app/socle/dossier_travail.hpp"
#include "app/bascule/paquet_cabinet.hpp"
#include "app/comptabilite/exercices.hpp"
#include "app/routes/migration.hpp"
#include "tests/app/auth/outils_auth.hpp"
#include "tests/app/bascule/bombe_zip.hpp"
#include "tests/app/bascule/retouche_paquet.hpp"
#include "tests/fixtures/en_ligne.hpp"

namespace fs = std::filesystem;
using namespace sorvane;
using namespace sorvane::test;
using Flashes = std::vector<std::pair<std::string, std::string>>;

namespace {

int64_t epoque() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The service's "/migration/recevoir", answering what the test scripts.
class EmulateurService {
 public:
  struct Reponse {
    int statut = 200;
    std::string type = "application/json";
    std::string corps = R"({"ok": true, "cabinet_id": 42})";
  };
  EmulateurService() : socket_(Poco::Net::SocketAddress("127.0.0.1", 0)) {
    serveur_ = std::make_unique<Poco::Net::HTTPServer>(new Fabrique(*this), socket_, new Poco::Net::HTTPServerParams);
    serveur_->start();
  }
  ~EmulateurService() { serveur_->stopAll(true); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(socket_.address().port()); }
  Reponse reponse;
  std::string recu;  // the last body received
  int appels = 0;
  std::function<void()> pendant;  // run while a post is being answered

 private:
  struct Gestion : Poco::Net::HTTPRequestHandler {
    EmulateurService& e;
    explicit Gestion(EmulateurService& em) : e(em) {}
    void handleRequest(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& rep) override {
      ++e.appels;
      if (e.pendant) e.pendant();
      e.recu.clear();
      Poco::StreamCopier::copyToString(req.stream(), e.recu);
      rep.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(e.reponse.statut));
      rep.setContentType(e.reponse.type);
      rep.sendBuffer(e.reponse.corps.data(), e.reponse.corps.size());
    }
  };
  struct Fabrique : Poco::Net::HTTPRequestHandlerFactory {
    EmulateurService& e;
    explicit Fabrique(EmulateurService& em) : e(em) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override { return new Gestion(e); }
  };
  Poco::Net::ServerSocket socket_;
  std::unique_ptr<Poco::Net::HTTPServer> serveur_;
};

web::Requete multipart(const std::string& chemin, const std::map<std::string, std::string>& champs,
                       std::optional<std::pair<std::string, std::string>> fichier, const std::string& nom_champ) {
  web::Requete r;
  r.methode = "POST";
  r.chemin = chemin;
  for (const auto& [k, v] : champs) r.form.ajouter(k, v);
  if (fichier) r.fichiers.push_back({nom_champ, fichier->first, "application/zip", fichier->second});
  r.corps_analyse = true;
  return r;
}

std::string lire_fichier(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Whether the application's work folder holds nothing: what a request put there is gone.
bool travail_vide(const SorvaneApp& app) { return fs::is_empty(app.travail->chemin()); }

// A desktop installation whose cabinet has an administrator (secret) and one société.
struct Poste : AuthTest {
  int64_t cabinet, admin, societe;
  explicit Poste(const nlohmann::json& s = nlohmann::json::object()) : AuthTest(s) {
    cabinet = creer_cabinet("Cabinet Kora");
    admin = utilisateur(cabinet, "admin@kora.bj", "secret", true);
    societe = creer_societe(cabinet, "Kora SA");
  }
  std::string paquet() {
    DossierTemporaire d(fs::temp_directory_path().string(), "test_poste_");
    auto& cfg = app->config;
    auto a = paquet_cabinet::construire_paquet(
        {cfg["SQLALCHEMY_DATABASE_URI"].get<std::string>().substr(10), cfg["UPLOAD_FOLDER"].get<std::string>(),
         cfg["LOCAL_DATA_DIR"].get<std::string>(), [&](int64_t id) { return Config::chemin_db_societe(cfg, id); }},
        d.chemin());
    return lire_fichier(a);
  }
  bool bascule() {
    return !central().scalaire("SELECT bascule_saas_le FROM cabinets WHERE id = ?", {cabinet}).est_nul();
  }
};

}  // namespace

TEST(VersSaas, EnvoiEtReponsesDuService) {
  EmulateurService service;
  Poste p(nlohmann::json{{"SORVANE_SAAS_URL", service.url()}});
  Client c(*p.app);
  p.connecter(c, p.admin);
  Client collegue(*p.app);
  p.connecter(collegue, p.utilisateur(p.cabinet, "collegue@kora.bj", "mdp"));
  const std::string ici = "/admin/mode-travail";
  auto envoyer = [&](const std::map<std::string, std::string>& f) { return c.post(ici + "/vers-saas", f); };

  // Nothing is sent without the box, or with a wrong or empty password.
  EXPECT_EQ(envoyer({{"confirmer", "on"}, {"password", "secret"}}).entetes.valeur("Location"), ici);
  EXPECT_EQ(p.flashes(c), (Flashes{{"warning", "Cochez la case de confirmation pour passer en ligne."}}));
  for (const std::string mdp : {"faux", ""}) {
    envoyer({{"confirmer", "oui"}, {"password", mdp}});
    EXPECT_EQ(p.flashes(c), (Flashes{{"danger", "Mot de passe incorrect : rien n'a été modifié."}}));
  }
  EXPECT_EQ(service.appels, 0);

  struct Cas { EmulateurService::Reponse reponse; std::string message; };
  const std::string refus200 = "Le serveur a refusé le passage en ligne (erreur 200). Rien n'a été modifié.";
  for (const auto& k : std::vector<Cas>{
           {{200, "text/html", "<html>portail</html>"}, refus200},
           {{429, "application/json", R"({"ok": false, "erreur": "Trop d'essais. Réessayez plus tard."})"}, "Trop d'essais. Réessayez plus tard."},
           {{413, "text/html", "trop gros"}, "Le serveur a refusé le passage en ligne (erreur 413). Rien n'a été modifié."},
           {{200, "application/json", R"({"ok": false})"}, refus200},
           {{200, "application/json", "{pas du json"}, "Le serveur Sorvane en ligne (" + service.url() +
                                                          ") est injoignable. Vérifiez votre connexion Internet puis réessayez. Rien n'a été modifié."}}) {
    service.reponse = k.reponse;
    envoyer({{"confirmer", "oui"}, {"password", "secret"}});
    EXPECT_EQ(p.flashes(c), (Flashes{{"danger", k.message}})) << k.reponse.corps;
    EXPECT_FALSE(p.bascule());
  }
  EXPECT_TRUE(travail_vide(*p.app));

  // The post carries the package and the fields of the wire format.
  EXPECT_NE(service.recu.find("name=\"paquet\"; filename=\"paquet.zip\""), std::string::npos);
  EXPECT_NE(service.recu.find("admin@kora.bj"), std::string::npos);
  EXPECT_NE(service.recu.find(std::string("name=\"version\"\r\n\r\n") + APP_VERSION), std::string::npos);

  // While the package travels, the workstation takes no other write: it would not be carried.
  int pendant_l_envoi = 0;
  service.pendant = [&] {
    pendant_l_envoi = collegue.post_json("/profil", nlohmann::json::object()).statut;
  };
  service.reponse = {};
  auto r = envoyer({{"confirmer", "oui"}, {"password", "secret"}});
  EXPECT_EQ(pendant_l_envoi, 409);
  EXPECT_EQ(r.entetes.valeur("Location"), service.url());
  EXPECT_TRUE(p.bascule());
  // Every session of the cabinet ends: a script request is told the cabinet went on-line.
  auto x = collegue.get("/profil", {{"X-Requested-With", "XMLHttpRequest"}});
  EXPECT_EQ(x.statut, 401);
  EXPECT_EQ(nlohmann::json::parse(x.corps), (nlohmann::json{{"error", "cabinet_bascule"}}));
  Client autre(*p.app);
  EXPECT_NE(autre.get("/login_local").corps.find("travaille en ligne"), std::string::npos);
}

TEST(VersSaas, LaPageLaisseSonFormulaireMenerAuService) {
  // A successful send redirects the browser to the service: the page's policy must let its form
  // lead there, and only to an address the desktop would send the cabinet to.
  struct Cas { std::string url, destinations; };
  for (const auto& k : std::vector<Cas>{{"http://127.0.0.1:8123", "form-action 'self' http://127.0.0.1:8123;"},
                                       {"https://compta.sorvane.bj", "form-action 'self' https://compta.sorvane.bj:443;"},
                                       {"http://service.exemple.bj", "form-action 'self';"}}) {
    Poste p(nlohmann::json{{"SORVANE_SAAS_URL", k.url}});
    Client c(*p.app);
    p.connecter(c, p.admin);
    auto r = c.get("/admin/mode-travail");
    ASSERT_EQ(r.statut, 200);
    EXPECT_NE(r.entetes.valeur("Content-Security-Policy").find(k.destinations), std::string::npos)
        << r.entetes.valeur("Content-Security-Policy");
  }
}

TEST(VersSaas, ServiceInjoignableOuAdresseRefusee) {
  for (const std::string url : {"http://127.0.0.1:1", "http://service.exemple.bj"}) {
    Poste p(nlohmann::json{{"SORVANE_SAAS_URL", url}});
    Client c(*p.app);
    p.connecter(c, p.admin);
    c.post("/admin/mode-travail/vers-saas", {{"confirmer", "oui"}, {"password", "secret"}});
    auto f = p.flashes(c);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].first, "danger");
    EXPECT_NE(f[0].second.find(url), std::string::npos);
    EXPECT_NE(f[0].second.find("Rien n'a été modifié."), std::string::npos);
    EXPECT_FALSE(p.bascule());
  }
}

TEST(Recevoir, IntrouvableSurUnPoste) {
  Poste p;
  Client c(*p.app);
  EXPECT_EQ(c.envoyer(multipart("/migration/recevoir", {}, std::pair{"paquet.zip", "x"}, "paquet")).statut, 404);
  EXPECT_EQ(c.get("/migration/export/abc").statut, 404);
}

struct Service : AvecBaseEnLigne, ::testing::Test {};

TEST_F(Service, RecevoirRefusEtSucces) {
  SORVANE_EXIGER_PG(base);
  Poste poste;
  poste.central().executer("INSERT INTO utilisateurs (cabinet_id, nom, prenom, email, password_hash, is_admin, role, actif) "
                           "VALUES (?, 'B', 'B', 'deja@pris.bj', 'x', 0, 'collaborateur', 1)",
                           {poste.cabinet});
  const std::string bon = poste.paquet();
  poste.central().executer("DELETE FROM utilisateurs WHERE email = 'deja@pris.bj'");
  const std::string sans_doublon = poste.paquet();
  AuthTest service(base.surcharges());
  int64_t autre = service.creer_cabinet("Autre");
  service.creer_utilisateur(autre, "deja@pris.bj");
  Client c(*service.app);
  // The service counts the posts of an address in its shared database.
  auto oublier_essais = [&] { service.central().executer("DELETE FROM essais_limites"); };
  auto recevoir = [&](std::optional<std::pair<std::string, std::string>> f, const std::string& mdp = "secret") {
    auto r = c.envoyer(multipart("/migration/recevoir", {{"email", " Admin@Kora.bj "}, {"password", mdp}}, f, "paquet"));
    return std::pair{r.statut, nlohmann::json::parse(r.corps)};
  };
  DossierTemporaire d(fs::temp_directory_path().string(), "test_recevoir_");
  auto zip = [&](const std::vector<std::pair<std::string, std::string>>& membres) {
    std::string chemin = d.chemin() + "/z.zip";
    int e;
    zip_t* z = zip_open(chemin.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &e);
    for (const auto& [n, v] : membres) zip_file_add(z, n.c_str(), zip_source_buffer(z, strdup(v.c_str()), v.size(), 1), 0);
    zip_close(z);
    return lire_fichier(chemin);
  };
  struct Cas { std::optional<std::pair<std::string, std::string>> fichier; std::string mdp; int statut; std::string erreur; };
  for (const auto& k : std::vector<Cas>{
           {std::nullopt, "secret", 400, "Aucune donnée reçue."},
           {std::pair{"", bon}, "secret", 400, "Aucune donnée reçue."},
           {std::pair{"paquet.zip", "pas un zip"}, "secret", 400, "Les données reçues sont illisibles. Réessayez."},
           {std::pair{"paquet.zip", zip({{"../x", "y"}})}, "secret", 400, "Les données reçues sont illisibles. Réessayez."},
           {std::pair{"paquet.zip", zip({{"autre.txt", "y"}})}, "secret", 403, "Identifiants administrateur incorrects."},
           {std::pair{"paquet.zip", bon}, "faux", 403, "Identifiants administrateur incorrects."},
           {std::pair{"paquet.zip", zip({{"compta_cabinet.db", "pas une base"}})}, "secret", 500,
            "Erreur du serveur pendant le passage en ligne. Rien n'a été modifié. Réessayez plus tard."},
           // The société file replaced by another of its size: only the manifest's sums tell.
           {std::pair{"paquet.zip", retoucher_paquet(bon, [&](zip_t* z) {
              alterer_membre(z, "societes/societe_" + std::to_string(poste.societe) + ".db");
            })},
            "secret", 400, "Les données reçues sont illisibles. Réessayez."},
           // A file where a folder is needed, the manifest made again to match.
           {std::pair{"paquet.zip", retoucher_paquet(bon, [&](zip_t* z) {
              ecrire_membre(z, "uploads/intrus", "x");
              ecrire_membre(z, "uploads/intrus/piece.pdf", "y");
            }, true)},
            "secret", 400, "Les données reçues sont illisibles. Réessayez."}}) {
    oublier_essais();
    auto [statut, corps] = recevoir(k.fichier, k.mdp);
    EXPECT_EQ(statut, k.statut) << k.erreur;
    EXPECT_EQ(corps, (nlohmann::json{{"ok", false}, {"erreur", k.erreur}}));
    EXPECT_TRUE(travail_vide(*service.app)) << k.erreur;
  }
  oublier_essais();
  auto [s409, c409] = recevoir(std::pair{"paquet.zip", bon});
  EXPECT_EQ(s409, 409);
  EXPECT_NE(c409["erreur"].get<std::string>().find("deja@pris.bj"), std::string::npos);

  // The package as the desktop sends it, far past the limit of a form's body: the route takes it
  // to disk as it comes, under its own limit.
  service.app->config["MAX_CONTENT_LENGTH"] = 1024;
  web::Requete envoi;
  envoi.methode = "POST";
  envoi.chemin = "/migration/recevoir";
  envoi.entetes.ajouter("Content-Type", "multipart/form-data; boundary=----frontiere");
  auto champ = [](const std::string& nom, const std::string& valeur) {
    return "------frontiere\r\nContent-Disposition: form-data; name=\"" + nom + "\"\r\n\r\n" + valeur + "\r\n";
  };
  envoi.corps = champ("email", " Admin@Kora.bj ") + champ("password", "secret") +
                "------frontiere\r\nContent-Disposition: form-data; name=\"paquet\"; filename=\"paquet.zip\"\r\n"
                "Content-Type: application/zip\r\n\r\n" + sans_doublon + "\r\n------frontiere--\r\n";
  ASSERT_GT(envoi.corps.size(), 1024u);
  auto recu = c.envoyer(envoi);
  const int statut = recu.statut;
  const auto corps = nlohmann::json::parse(recu.corps);
  ASSERT_EQ(statut, 200) << corps.dump();
  int64_t id = corps["cabinet_id"].get<int64_t>();
  EXPECT_EQ(corps, (nlohmann::json{{"ok", true}, {"cabinet_id", id}}));
  auto audit = service.central().premiere("SELECT action, details FROM journal_audit WHERE cabinet_id = ? AND action = 'migration.vers_saas'", {id});
  ASSERT_TRUE(audit);
  EXPECT_EQ(nlohmann::json::parse((*audit)[1].texte()), (nlohmann::json{{"administrateur", "admin@kora.bj"}}));
  EXPECT_TRUE(travail_vide(*service.app)) << "ni le téléversement ni son dossier ne restent";

  // The eleventh post within the hour from one address.
  oublier_essais();
  int dernier = 0;
  for (int i = 0; i < 11; ++i) dernier = recevoir(std::nullopt).first;
  EXPECT_EQ(dernier, 429);
}

// Every desktop's first société is id 1: a package whose société file is another desktop's of the
// same id, or without one of its sociétés' files, is refused naming the société and its file
// before anything is written. The whole package is imported with its cabinet's identifier.
TEST_F(Service, RecevoirRefuseUneSocieteDUnAutreCabinetOuSansSonFichier) {
  SORVANE_EXIGER_PG(base);
  Poste poste;
  const std::string bon = poste.paquet();
  const std::string nom = "societe_" + std::to_string(poste.societe) + ".db";
  std::string etranger;
  {
    Poste autre;
    ASSERT_EQ(autre.societe, poste.societe);
    retoucher_paquet(autre.paquet(), [&](zip_t* z) { etranger = lire_membre(z, "societes/" + nom); });
  }
  ASSERT_FALSE(etranger.empty());
  AuthTest service(base.surcharges());
  Client c(*service.app);
  auto cabinets = [&] { return service.central().scalaire<int64_t>("SELECT COUNT(*) FROM cabinets"); };
  const int64_t avant = cabinets();
  auto recevoir = [&](const std::string& paquet) {
    service.central().executer("DELETE FROM essais_limites");
    auto r = c.envoyer(multipart("/migration/recevoir", {{"email", "admin@kora.bj"}, {"password", "secret"}},
                                 std::pair{"paquet.zip", paquet}, "paquet"));
    return std::pair{r.statut, nlohmann::json::parse(r.corps)};
  };
  const std::string fichier = "Le fichier de la société « Kora SA » (" + nom + ")";
  struct Cas { std::string paquet, erreur; };
  for (const auto& k : std::vector<Cas>{
           {retoucher_paquet(bon, [&](zip_t* z) { ecrire_membre(z, "societes/" + nom, etranger); }, true),
            fichier + " est celui d'un autre cabinet : le dossier n'a pas été importé. Rien n'a été modifié."},
           {retoucher_paquet(bon, [&](zip_t* z) { zip_delete(z, zip_name_locate(z, ("societes/" + nom).c_str(), 0)); }, true),
            fichier + " manque au dossier reçu : il n'a pas été importé. Rien n'a été modifié."}}) {
    auto [statut, corps] = recevoir(k.paquet);
    EXPECT_EQ(statut, 409) << k.erreur;
    EXPECT_EQ(corps, (nlohmann::json{{"ok", false}, {"erreur", k.erreur}}));
    EXPECT_EQ(cabinets(), avant) << k.erreur;
    EXPECT_TRUE(travail_vide(*service.app)) << k.erreur;
  }
  auto [statut, corps] = recevoir(bon);
  ASSERT_EQ(statut, 200) << corps.dump();
  DossierTemporaire d(fs::temp_directory_path().string(), "test_identite_");
  const fs::path paquet = fs::path(d.chemin()) / "paquet.zip";
  std::ofstream(paquet, std::ios::binary) << bon;
  fs::create_directories(fs::path(d.chemin()) / "x");
  paquet_cabinet::extraire(paquet.string(), (fs::path(d.chemin()) / "x").string());
  EXPECT_EQ(service.central().scalaire<std::string>("SELECT uuid FROM identites_cabinets WHERE cabinet_id = ?",
                                                    {corps["cabinet_id"].get<int64_t>()}),
            paquet_cabinet::uuid_du_central((fs::path(d.chemin()) / "x" / paquet_cabinet::MEMBRE_CENTRAL).string()));
}

// The package is named after its cabinet and the day, in characters any file system and any
// header take.
TEST(NomDuPaquet, CabinetEtDate) {
  using namespace std::chrono;
  const year_month_day jour{year{2026}, month{3}, day{9}};
  for (const auto& [cabinet, attendu] : std::vector<std::pair<std::string, std::string>>{
           {"Cabinet Revue des Comptes", "Sorvane_Cabinet_Revue_des_Comptes_2026-03-09.zip"},
           {"Élan & Cœur — Expertise", "Sorvane_Elan_Coeur_Expertise_2026-03-09.zip"},
           {"  \"../a/b\";x  ", "Sorvane_a_b_x_2026-03-09.zip"},
           {"", "Sorvane_cabinet_2026-03-09.zip"},
           {"«   »", "Sorvane_cabinet_2026-03-09.zip"},
           {"\xff\xfe", "Sorvane_cabinet_2026-03-09.zip"},
           {std::string(80, 'A'), "Sorvane_" + std::string(60, 'A') + "_2026-03-09.zip"},
       })
    EXPECT_EQ(routes::nom_paquet_cabinet(cabinet, jour), attendu) << cabinet;
}

TEST_F(Service, LienDeRetour) {
  SORVANE_EXIGER_PG(base);
  AuthTest service(base.surcharges());
  const std::string secret = service.app->config["SECRET_KEY"].get<std::string>();
  fs::path exports = fs::path(service.dossier) / "exports" / "7";
  fs::create_directories(exports);
  std::ofstream(exports / "a.zip") << "PK-contenu";
  Client c(*service.app);
  auto lien = [&](int64_t age, const std::string& cle, const std::string& fichier = "a.zip") {
    return "/migration/export/" + jetons::signer({{"cabinet_id", 7}, {"fichier", fichier}}, cle, routes::SEL_LIEN_EXPORT, epoque() - age);
  };
  auto r = c.get(lien(0, secret));
  ASSERT_EQ(r.statut, 200);
  EXPECT_EQ(r.entetes.valeur("Content-Disposition"),
            "attachment; filename=\"" + routes::nom_paquet_cabinet("", aujourdhui_local()) + "\"");
  // The link names its cabinet, which the signed-out download finds nowhere else once it is closed.
  r = c.get("/migration/export/" + jetons::signer({{"cabinet_id", 7}, {"fichier", "a.zip"}, {"nom", "Cabinet Kôra & Fils"}},
                                                  secret, routes::SEL_LIEN_EXPORT, epoque()));
  ASSERT_EQ(r.statut, 200);
  EXPECT_EQ(r.entetes.valeur("Content-Disposition"),
            "attachment; filename=\"Sorvane_Cabinet_Kora_Fils_" + db::date_vers_texte(aujourdhui_local()) + ".zip\"");
  ASSERT_TRUE(r.flux);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(*r.flux), {}), "PK-contenu");
  EXPECT_EQ(c.get(lien(0, secret)).statut, 200) << "le lien sert plusieurs fois";
  EXPECT_EQ(c.get(lien(routes::DUREE_LIEN_EXPORT - 5, secret)).statut, 200);
  std::string altere = lien(0, secret);
  altere[altere.size() - 3] = altere[altere.size() - 3] == 'A' ? 'B' : 'A';
  for (const auto& refuse : {altere, lien(routes::DUREE_LIEN_EXPORT + 1, secret), lien(-60, secret),
                             lien(0, "une-autre-cle-secrete"), lien(0, secret, "absent.zip"), lien(0, secret, "../7/a.zip")})
    EXPECT_EQ(c.get(refuse).statut, refuse == lien(0, secret, "../7/a.zip") ? 200 : 404) << refuse;
}

TEST(NettoyageDesExports, TrenteJoursEtUneSeconde) {
  DossierTemporaire d(fs::temp_directory_path().string(), "test_nettoyage_");
  fs::path cab = fs::path(d.chemin()) / "3";
  fs::create_directories(cab);
  const int64_t maintenant = epoque();
  auto fichier = [&](const std::string& nom, int64_t age) {
    std::ofstream(cab / nom) << "x";
    fs::last_write_time(cab / nom, fs::file_time_type::clock::from_sys(
                                       std::chrono::system_clock::time_point(std::chrono::seconds(maintenant - age))));
  };
  fichier("vieux.zip", routes::DUREE_LIEN_EXPORT + 1);
  fichier("recent.zip", 29 * 86400);
  routes::nettoyer_exports(d.chemin(), maintenant);
  EXPECT_FALSE(fs::exists(cab / "vieux.zip"));
  EXPECT_TRUE(fs::exists(cab / "recent.zip"));
  fs::remove(cab / "recent.zip");
  fichier("vieux2.zip", routes::DUREE_LIEN_EXPORT + 1);
  routes::nettoyer_exports(d.chemin(), maintenant);
  EXPECT_TRUE(fs::is_directory(cab)) << "les dossiers restent, même vides";
  routes::nettoyer_exports(d.chemin() + "/absent", maintenant);
}

TEST_F(Service, VersLocalPuisInstallationSurUnPoste) {
  SORVANE_EXIGER_PG(base);
  AuthTest service(base.surcharges());
  int64_t cab = service.creer_cabinet("Cabinet Retour");
  int64_t admin = service.utilisateur(cab, "admin@retour.bj", "secret", true);
  service.creer_societe(cab, "Retour SA");
  Client c(*service.app);
  service.connecter(c, admin);
  auto desactive = [&] { return !service.central().scalaire("SELECT desactive_le FROM cabinets WHERE id = ?", {cab}).est_nul(); };
  c.post("/admin/mode-travail/vers-local", {{"password", "secret"}});
  EXPECT_EQ(service.flashes(c), (Flashes{{"warning", "Cochez la case de confirmation pour repasser en local."}}));
  c.post("/admin/mode-travail/vers-local", {{"confirmer", "oui"}, {"password", "faux"}});
  EXPECT_EQ(service.flashes(c), (Flashes{{"danger", "Mot de passe incorrect : rien n'a été modifié."}}));
  EXPECT_FALSE(desactive());
  EXPECT_FALSE(fs::exists(fs::path(service.dossier) / "exports" / std::to_string(cab)));

  auto r = c.post("/admin/mode-travail/vers-local", {{"confirmer", "oui"}, {"password", "secret"}});
  ASSERT_EQ(r.statut, 200);
  EXPECT_TRUE(desactive());
  auto debut = r.corps.find("/migration/export/");
  ASSERT_NE(debut, std::string::npos);
  std::string chemin = r.corps.substr(debut, r.corps.find('"', debut) - debut);
  EXPECT_EQ(service.central().scalaire<int64_t>("SELECT COUNT(*) FROM journal_audit WHERE cabinet_id = ? AND action = 'export.cabinet_local'", {cab}), 1);
  EXPECT_EQ(lire_fichier(fs::path(service.dossier) / "logs" / "sorvane.log").find(chemin), std::string::npos) << "le lien n'est jamais journalisé";
  Client anonyme(*service.app);
  auto t = anonyme.get(chemin);
  ASSERT_EQ(t.statut, 200);
  std::string archive(std::istreambuf_iterator<char>(*t.flux), {});

  // A desktop holding an active local cabinet refuses it, on GET and POST alike.
  {
    Poste occupe;
    Client p(*occupe.app);
    for (const std::string methode : {"GET", "POST"}) {
      auto rep = methode == "GET" ? p.get("/mode-travail/importer-export")
                                  : p.envoyer(multipart("/mode-travail/importer-export", {}, std::pair{"a.zip", archive}, "archive"));
      EXPECT_EQ(rep.statut, 302);
      EXPECT_EQ(occupe.flashes(p), (Flashes{{"info", "Ce poste a déjà un cabinet en mode local."}}));
    }
  }

  // A fresh installation: a failure at each move puts the former files back.
  AuthTest poste;
  const fs::path donnees = poste.dossier;
  fs::create_directories(donnees / "uploads");
  std::ofstream(donnees / "uploads" / "ancien.txt") << "ancien";
  std::ofstream(donnees / "mode_saas.json") << "{}";
  Client p(*poste.app);
  auto installer = [&](const std::string& mdp) {
    return p.envoyer(multipart("/mode-travail/importer-export", {{"email", "ADMIN@retour.bj"}, {"password", mdp}},
                               std::pair{"Sorvane_dossier.zip", archive}, "archive"));
  };
  EXPECT_NE(installer("faux").corps.find("Identifiants administrateur incorrects pour ce dossier."), std::string::npos);
  {
    DossierTemporaire paquets(fs::temp_directory_path().string(), "test_installation_");
    const fs::path fichier = fs::path(paquets.chemin()) / "Sorvane_dossier.zip";
    std::ofstream(fichier, std::ios::binary) << archive;
    int n = 0;
    for (const std::string etape : {"mise_de_cote:base_centrale", "mise_de_cote:societes", "mise_de_cote:uploads",
                                    "installation:base_centrale", "installation:societes", "installation:uploads"}) {
      const fs::path deballe = fs::path(paquets.chemin()) / std::to_string(++n);
      fs::create_directories(deballe);
      paquet_cabinet::extraire(fichier.string(), deballe.string());
      web::Requete req;
      web::Contexte ctx(*poste.app, req);
      bool vue = false;
      EXPECT_FALSE(routes::remplacer_donnees(ctx, deballe, "avant_retour_local_", [&](const std::string& e) {
        vue = vue || e == etape;
        if (e == etape) throw std::runtime_error("panne forcée");
      })) << etape;
      EXPECT_TRUE(vue) << etape;
      EXPECT_EQ(lire_fichier(donnees / "uploads" / "ancien.txt"), "ancien") << etape;
      EXPECT_EQ(poste.central().scalaire<int64_t>("SELECT COUNT(*) FROM cabinets"), 0) << etape;
    }
  }
  auto ok = installer("secret");
  EXPECT_EQ(ok.entetes.valeur("Location"), "/login_local");
  EXPECT_FALSE(fs::exists(donnees / "mode_saas.json"));
  EXPECT_FALSE(fs::exists(donnees / "uploads" / "ancien.txt"));
  bool sauvegarde = false;
  for (const auto& e : fs::directory_iterator(donnees / "sauvegardes"))
    sauvegarde = sauvegarde || fs::exists(e.path() / "uploads" / "ancien.txt");
  EXPECT_TRUE(sauvegarde);
  EXPECT_TRUE(travail_vide(*poste.app));
  // The desktop works: its administrator logs in with the same password.
  Client apres(*poste.app);
  EXPECT_EQ(apres.post("/login_local", {{"email", "admin@retour.bj"}, {"password", "secret"}}).entetes.valeur("Location"), "/dashboard");
  EXPECT_EQ(p.get("/mode-travail/importer-export").statut, 302);
}

// A package of 64 MiB of zeros in a few hundred kilobytes, sent without the right password: before
// the refusal nothing but its central file is inflated, on the service and on a desktop alike.
TEST_F(Service, UneBombeSansLesBonsIdentifiantsNEcritQueLeFichierCentral) {
  SORVANE_EXIGER_PG(base);
  Poste poste;
  DossierTemporaire d(fs::temp_directory_path().string(), "test_bombe_");
  const std::string chemin = d.chemin() + "/bombe.zip";
  std::ofstream(chemin, std::ios::binary) << poste.paquet();
  const std::uint64_t bombe = 64ull << 20;
  ajouter_zeros(chemin, "uploads/zeros.bin", bombe);
  const std::string archive = lire_fichier(chemin);
  std::uint64_t central = 0;
  {
    int e = 0;
    zip_t* z = zip_open(chemin.c_str(), ZIP_RDONLY, &e);
    zip_stat_t st;
    ASSERT_EQ(zip_stat(z, paquet_cabinet::MEMBRE_CENTRAL, 0, &st), 0);
    central = st.size;
    zip_discard(z);
  }

  AuthTest service(base.surcharges());
  AuthTest bureau;  // a desktop without a cabinet
  Client cs(*service.app), cb(*bureau.app);
  struct Cas { std::string nom; SorvaneApp& app; std::function<web::Reponse()> envoyer; std::string refus; };
  for (const auto& k : std::vector<Cas>{
           {"service", *service.app,
            [&] { return cs.envoyer(multipart("/migration/recevoir", {{"email", "admin@kora.bj"}, {"password", "faux"}},
                                             std::pair{"paquet.zip", archive}, "paquet")); },
            "Identifiants administrateur incorrects."},
           {"poste", *bureau.app,
            [&] { return cb.envoyer(multipart("/mode-travail/importer-export", {{"email", "admin@kora.bj"}, {"password", "faux"}},
                                             std::pair{"Sorvane_dossier.zip", archive}, "archive")); },
            "Identifiants administrateur incorrects pour ce dossier."}}) {
    securite::magasin_essais().vider();
    const auto avant = octets_ecrits();
    const auto debut = std::chrono::steady_clock::now();
    auto r = k.envoyer();
    const auto ecrits = octets_ecrits() - avant;
    std::cout << k.nom << " : bombe de " << (bombe >> 20) << " Mio refusée en "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - debut).count() << " s, " << ecrits
              << " octets écrits (archive " << archive.size() << ", fichier central " << central << ")\n";
    EXPECT_NE(texte_page(r.corps).find(k.refus), std::string::npos) << k.nom << " : " << r.corps.substr(0, 300);
    // The upload, the central file, and a margin for the logs.
    EXPECT_LT(ecrits, archive.size() + central + (1u << 20)) << k.nom;
    EXPECT_TRUE(travail_vide(k.app)) << k.nom;
  }
}

// The desktop reads nothing of a package's central file before knowing its schema: a revision it
// does not know, or a file without the tables and columns it reads, is refused in French, and
// the installation stays as it was.
TEST(ImporterExport, UnFichierCentralInconnuOuIncompletEstRefuse) {
  Poste source;
  DossierTemporaire d(fs::temp_directory_path().string(), "test_schema_");
  const fs::path paquet = fs::path(d.chemin()) / "paquet.zip";
  std::ofstream(paquet, std::ios::binary) << source.paquet();
  const fs::path donnees = fs::path(d.chemin()) / "donnees";
  fs::create_directories(donnees);
  paquet_cabinet::extraire(paquet.string(), donnees.string());
  const fs::path central = donnees / paquet_cabinet::MEMBRE_CENTRAL;
  const std::string pas_un_dossier = "Ce fichier n'est pas un dossier exporté de Sorvane.";
  const std::string plus_recent = "Ce dossier a été enregistré par une version plus récente de Sorvane : mettez ce "
                                  "poste à jour puis réessayez. Rien n'a été modifié.";
  AuthTest poste;
  Client c(*poste.app);
  struct Cas { std::string sql; std::string message; };
  for (const auto& k : std::vector<Cas>{{"ALTER TABLE utilisateurs DROP COLUMN is_admin", pas_un_dossier},
                                        {"ALTER TABLE utilisateurs DROP COLUMN actif", pas_un_dossier},
                                        {"DROP TABLE societes_registry", pas_un_dossier},
                                        {"DROP TABLE alembic_version", pas_un_dossier},
                                        {"UPDATE alembic_version SET version_num = '0099_version_future'", plus_recent}}) {
    const fs::path copie = fs::path(d.chemin()) / "copie.db";
    fs::copy_file(central, copie, fs::copy_options::overwrite_existing);
    auto b = db::Base::ouvrir("sqlite:///" + copie.string());
    b->emprunter()->executer(k.sql);
    b->fermer();
    db::Base::oublier_uri("sqlite:///" + copie.string());
    const std::string zip = (fs::path(d.chemin()) / "modifie.zip").string();
    fs::remove(zip);
    int e = 0;
    zip_t* z = zip_open(zip.c_str(), ZIP_CREATE, &e);
    zip_file_add(z, "compta_cabinet.db", zip_source_file(z, copie.c_str(), 0, 0), 0);
    ASSERT_EQ(zip_close(z), 0);
    auto r = c.envoyer(multipart("/mode-travail/importer-export", {{"email", "admin@kora.bj"}, {"password", "secret"}},
                                 std::pair{"Sorvane_dossier.zip", lire_fichier(zip)}, "archive"));
    EXPECT_EQ(r.statut, 200) << k.sql;
    EXPECT_NE(texte_page(r.corps).find(k.message), std::string::npos) << k.sql;
    EXPECT_EQ(poste.central().scalaire<int64_t>("SELECT COUNT(*) FROM cabinets"), 0) << k.sql;
    EXPECT_FALSE(fs::exists(fs::path(poste.dossier) / "sauvegardes")) << k.sql;
    EXPECT_TRUE(travail_vide(*poste.app)) << k.sql;
  }
}

TEST(OuvrirSaas, UnPosteActifNeDevientPasUnPosteEnLigne) {
  Poste p(nlohmann::json{{"SORVANE_SAAS_URL", "https://service.exemple.bj"}});
  std::vector<std::string> ouvertures;
  p.app->OUVRIR_SAAS_ET_FERMER = [&](const std::string& url) { ouvertures.push_back(url); };
  Client c(*p.app);
  auto r = c.get("/mode-travail/ouvrir-saas");
  EXPECT_EQ(r.statut, 302);
  EXPECT_EQ(r.entetes.valeur("Location"), "https://service.exemple.bj");
  EXPECT_TRUE(ouvertures.empty());
  p.central().executer("UPDATE cabinets SET bascule_saas_le = '2026-01-01 00:00:00', bascule_saas_url = 'https://ailleurs.exemple.bj' WHERE id = ?",
                       {p.cabinet});
  r = c.get("/mode-travail/ouvrir-saas");
  EXPECT_EQ(r.statut, 200);
  EXPECT_EQ(ouvertures, std::vector<std::string>{"https://ailleurs.exemple.bj"});
  p.app->OUVRIR_SAAS_ET_FERMER = nullptr;
  EXPECT_EQ(c.get("/mode-travail/ouvrir-saas").entetes.valeur("Location"), "https://ailleurs.exemple.bj");
}
