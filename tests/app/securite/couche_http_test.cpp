// The security layer on real requests: headers of every answer, attempt limits, refused
// uploads, stored files served back, session opening and cut-off, cookie defaults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/db/mapper.hpp"
#include "app/securite/securite.hpp"
#include "tests/fixtures/fixtures.hpp"

using namespace sorvane;
using sorvane::test::AppTest;
using sorvane::test::Client;
namespace fs = std::filesystem;

namespace {

// Requests are built in memory and sent through a test client to an application built anew in each
// test, so no network port is opened. The small routes registered on that application give the
// security layer something to wrap, and the checks read only what comes out: status, headers,
// body, session and log. Requests that need a chosen client address are put together by hand; the
// others use the client's own get. A client keeps its session from one request to the next, so the
// order of calls within a test matters.
const std::map<std::string, std::string> HTML = {{"Accept", "text/html,application/xhtml+xml"}};

// Small routes of the tests: a page, a JSON answer, a PDF, the flashes of the session, and
// stand-ins for the limited endpoints that count how often their view ran.
struct AppSecurite : AppTest {
  // Raised by the one lambda shared by the four counted routes. A test that sees it still at 0
  // knows that a refusal came before the view.
  int vues = 0;
  explicit AppSecurite(const nlohmann::json& surcharges = nlohmann::json::object()) : AppTest(surcharges) {
    app->route("/_sec/page", "_sec_page", [](web::Contexte&) { return web::Reponse::html("<p>page</p>"); });
    // Sets its own Cache-Control, which the security layer has to leave as it is even for a
    // logged-in user.
    app->route("/_sec/cache", "_sec_cache", [](web::Contexte&) {
      auto r = web::Reponse::html("<p>page</p>");
      r.entetes.fixer("Cache-Control", "private, max-age=60");
      return r;
    });
    app->route("/_sec/json", "_sec_json", [](web::Contexte&) { return web::Reponse::json({{"ok", true}}); });
    app->route("/_sec/pdf", "_sec_pdf", [](web::Contexte&) {
      web::Reponse r;
      r.type_contenu = "application/pdf";
      r.corps = "%PDF-1.4";
      return r;
    });
    app->route("/_sec/flashes", "_sec_flashes",
               [](web::Contexte& ctx) { return web::Reponse::json(web::messages_flash(ctx)); });
    app->route("/_sec/session", "_sec_session",
               [](web::Contexte& ctx) { return web::Reponse::json(ctx.session.donnees()); });
    app->route("/_sec/csrf", "_sec_csrf", [](web::Contexte& ctx) { return web::Reponse::texte(web::jeton_csrf(ctx)); });
    // Plants two session keys as an earlier visit might leave them, for the session test to check
    // that opening a session drops them.
    app->route("/_sec/preparer", "_sec_preparer", [](web::Contexte& ctx) {
      ctx.session.fixer("etape_double_auth", 7);
      ctx.session.fixer("societe_active_id", 3);
      return web::Reponse::texte("ok");
    });
    // The uid must be that of an existing user, since the loaded record is dereferenced at once.
    // The session is then opened by the real function, without going through a login form.
    app->route("/_sec/ouvrir/<int:uid>", "_sec_ouvrir", [](web::Contexte& ctx) {
      auto u = db::charger<Utilisateur>(ctx.central(), db::Portee::sans_filtre("test"), *ctx.arg_entier("uid"));
      securite::ouvrir_session(ctx, *u);
      return web::Reponse::texte("ok");
    });
    auto compter = [this](web::Contexte&) {
      ++vues;
      return web::Reponse::texte("vue");
    };
    app->route("/login_local", "auth.login_local", compter, {"GET", "POST"});
    app->route("/recuperation", "auth.recuperation", compter, {"GET", "POST"});
    app->route("/migration/recevoir", "migration.recevoir", compter, {"POST"});
    app->route("/_sec/envoi", "_sec_envoi", compter, {"POST"});
    // The stored-file answer on its own, apart from the download route and its access rules.
    app->route("/_sec/fichiers/<path:filename>", "_sec_download", [this](web::Contexte& ctx) {
      // The folder is read from the configuration at each request, and the path converter lets the
      // name hold slashes, as in "pieces/page.html".
      return securite::reponse_fichier_stocke(app->config["UPLOAD_FOLDER"].get<std::string>(), ctx.view_args["filename"]);
    });
  }
};

// Builds a request whose client address and headers the test chooses. The target is cut at its
// first question mark: "/login_local?next=%2Fx" gives the path "/login_local", the query
// "next=%2Fx" and an argument next worth "/x".
web::Requete requete(const std::string& methode, const std::string& chemin, const std::string& adresse,
                     const std::map<std::string, std::string>& entetes = {}) {
  web::Requete r;
  r.methode = methode;
  auto q = chemin.find('?');
  // Without a question mark q is npos, and substr(0, npos) keeps the whole path.
  r.chemin = chemin.substr(0, q);
  if (q != std::string::npos) r.chaine_requete = chemin.substr(q + 1);
  r.args = web::analyser_urlencode(r.chaine_requete);
  r.adresse_client = adresse;
  for (const auto& [k, v] : entetes) r.entetes.ajouter(k, v);
  return r;
}

// Sends a minimal post, either a one-field form or an empty JSON object, so that a test can
// compare how a browser and a script are refused.
web::Reponse poster(Client& c, const std::string& chemin, const std::string& adresse, bool json = false) {
  auto r = requete("POST", chemin, adresse);
  if (json) {
    r.entetes.fixer("Content-Type", "application/json");
    r.corps = "{}";
  } else {
    r.entetes.fixer("Content-Type", "application/x-www-form-urlencoded");
    r.corps = "identifiant=a";
    // Parsing comes last because it works from the content type and the body set just above.
    r.analyser_corps();
  }
  return c.envoyer(r);
}

// Each pair is a field name and a file name, and a field may come back several times. The parts go
// straight into the parsed request: the body stays empty and the boundary in the header is never
// used.
web::Reponse envoyer_fichiers(Client& c, const std::vector<std::pair<std::string, std::string>>& fichiers,
                              const std::map<std::string, std::string>& entetes) {
  auto r = requete("POST", "/_sec/envoi", "10.9.0.1", entetes);
  r.entetes.fixer("Content-Type", "multipart/form-data; boundary=x");
  for (const auto& [champ, nom] : fichiers) r.fichiers.push_back({champ, nom, "application/octet-stream", "contenu"});
  return c.envoyer(r);
}

}  // namespace

TEST(EntetesHttp, ChaqueReponsePorteSesProtections) {
  AppSecurite t;
  Client c(*t.app);
  // The last two paths lead to nothing, which shows that error answers carry the same headers as
  // pages do.
  for (const char* chemin : {"/_sec/page", "/_sec/json", "/nulle-part", "/static/absent.css"}) {
    auto r = c.get(chemin);
    EXPECT_EQ(r.entetes.valeur("Content-Security-Policy"), securite::CSP()) << chemin;
    EXPECT_EQ(r.entetes.valeur("X-Content-Type-Options"), "nosniff") << chemin;
    EXPECT_EQ(r.entetes.valeur("X-Frame-Options"), "SAMEORIGIN") << chemin;
    EXPECT_EQ(r.entetes.valeur("Referrer-Policy"), "strict-origin-when-cross-origin") << chemin;
    EXPECT_EQ(r.entetes.valeur("Permissions-Policy"), securite::PERMISSIONS) << chemin;
    EXPECT_EQ(r.entetes.valeur("Cross-Origin-Opener-Policy"), "same-origin") << chemin;
    // Holds only if SORVANE_SAAS_HTTPS is not already "1" in the environment that runs the tests.
    EXPECT_FALSE(r.entetes.get("Strict-Transport-Security")) << chemin;
    EXPECT_FALSE(r.entetes.get("Cache-Control")) << chemin;  // anonymous
  }
  // A PDF goes without the content policy but keeps its framing rule.
  auto pdf = c.get("/_sec/pdf");
  EXPECT_FALSE(pdf.entetes.get("Content-Security-Policy"));
  EXPECT_EQ(pdf.entetes.valeur("X-Frame-Options"), "SAMEORIGIN");

  // Logged in: HTML pages are not cached, unless the view says otherwise; JSON is untouched.
  int64_t cab = t.creer_cabinet();
  // The same client is logged in only now, since the loop above needed it anonymous.
  t.connecter(c, t.creer_utilisateur(cab, "a@x.bj"));
  EXPECT_EQ(c.get("/_sec/page").entetes.valeur("Cache-Control"), "no-store");
  EXPECT_EQ(c.get("/_sec/cache").entetes.valeur("Cache-Control"), "private, max-age=60");
  EXPECT_FALSE(c.get("/_sec/json").entetes.get("Cache-Control"));
  EXPECT_FALSE(c.get("/_sec/pdf").entetes.get("Content-Security-Policy"));

  // HTTPS only when the variable is exactly "1".
  ::setenv("SORVANE_SAAS_HTTPS", "true", 1);
  EXPECT_FALSE(c.get("/_sec/page").entetes.get("Strict-Transport-Security"));
  ::setenv("SORVANE_SAAS_HTTPS", "1", 1);
  // One running application follows each change of the variable, so its value is not fixed at
  // start-up. The variable belongs to the whole process: left set, it would break the check that
  // anonymous answers lack this header.
  EXPECT_EQ(c.get("/_sec/page").entetes.valeur("Strict-Transport-Security"), "max-age=31536000; includeSubDomains");
  ::unsetenv("SORVANE_SAAS_HTTPS");

  // The settings shipped for the service behind its TLS proxy turn it on, beside the public address.
  std::ifstream env(std::string(SORVANE_SOURCE_DIR) + "/deploy/sorvane.env");
  // Stops here if the file cannot be opened; the counts below would otherwise be 0 and hide the
  // real cause.
  ASSERT_TRUE(env);
  std::vector<std::string> lignes;
  for (std::string l; std::getline(env, l);) lignes.push_back(l);
  // Counts the lines that begin with the given text. A commented-out setting does not count, and
  // the expected 1 also rejects a setting written twice.
  auto reglee = [&](const std::string& debut) {
    return std::count_if(lignes.begin(), lignes.end(), [&](const std::string& l) { return l.rfind(debut, 0) == 0; });
  };
  EXPECT_EQ(reglee("SORVANE_SAAS_HTTPS=1"), 1);
  EXPECT_EQ(reglee("SORVANE_SAAS_URL=https://"), 1);
}

TEST(EntetesHttp, PolitiqueDuBureauEtReglagesDesCookies) {
  AppSecurite t(nlohmann::json{{"SORVANE_MODE_BUREAU", "1"}, {"SESSION_COOKIE_SAMESITE", "Strict"}, {"REMEMBER_COOKIE_HTTPONLY", false}});
  Client c(*t.app);
  EXPECT_EQ(c.get("/_sec/page").entetes.valeur("Content-Security-Policy"), securite::CSP_BUREAU());
  // A SameSite value given in the configuration is kept, the one left out becomes "Lax", and
  // HttpOnly is put back to true although false was given.
  EXPECT_EQ(t.app->config["SESSION_COOKIE_SAMESITE"], "Strict");
  EXPECT_EQ(t.app->config["REMEMBER_COOKIE_SAMESITE"], "Lax");
  EXPECT_EQ(t.app->config["REMEMBER_COOKIE_HTTPONLY"], true);
}

TEST(FichiersStockes, ServisSansPouvoirRienExecuter) {
  AppSecurite t;
  fs::path up = t.app->config["UPLOAD_FOLDER"].get<std::string>();
  fs::create_directories(up / "pieces");
  // Every file holds the same "x", so the differences expected below can only come from the names.
  // The capitals of photo.PNG check that the case of an extension does not matter.
  for (const char* n : {"page.html", "releve.csv", "photo.PNG", "facture.pdf"}) std::ofstream(up / "pieces" / n) << "x";
  Client c(*t.app);
  struct Cas {
    const char* nom;
    std::string csp;
    std::string disposition;
  };
  // Pages and CSV files are downloaded, while images and PDFs are shown in place. The PDF alone
  // expects an empty policy.
  for (const Cas& k : {Cas{"page.html", securite::CSP_FICHIER, "attachment; filename=\"page.html\""},
                       Cas{"releve.csv", securite::CSP_FICHIER, "attachment; filename=\"releve.csv\""},
                       Cas{"photo.PNG", securite::CSP_FICHIER, "inline; filename=\"photo.PNG\""},
                       Cas{"facture.pdf", "", "inline; filename=\"facture.pdf\""}}) {
    auto r = c.get(std::string("/_sec/fichiers/pieces/") + k.nom);
    EXPECT_EQ(r.statut, 200) << k.nom;
    EXPECT_EQ(r.entetes.valeur("Content-Security-Policy"), k.csp) << k.nom;
    EXPECT_EQ(r.entetes.valeur("Content-Disposition"), k.disposition) << k.nom;
    EXPECT_EQ(r.entetes.valeur("X-Content-Type-Options"), "nosniff") << k.nom;
    EXPECT_EQ(r.entetes.valeur("X-Frame-Options"), "SAMEORIGIN") << k.nom;
  }
  // A path that climbs out of the upload folder is answered 404, and so is a folder, although
  // "pieces" does exist.
  EXPECT_EQ(c.get("/_sec/fichiers/../compta_cabinet.db").statut, 404);
  EXPECT_EQ(c.get("/_sec/fichiers/pieces").statut, 404);
}

// The plain name of a download keeps printable ASCII but for what a client could misread; the
// exact name then follows in its UTF-8 form.
TEST(FichiersStockes, NomsDeTelechargement) {
  struct Cas {
    std::string nom, attendu;
  };
  // In "A<b>&c.pdf" the three characters <, > and & each become an underscore, giving
  // "A_b__c.pdf", and the exact form spells them %3C, %3E and %26. A name that needs no
  // replacement gets no second form. The é is two bytes in UTF-8 (%C3%A9) but yields a single
  // underscore, so the replacement goes by character.
  for (const auto& k : std::vector<Cas>{
           {"Balance 2024.pdf", "attachment; filename=\"Balance 2024.pdf\""},
           {"A<b>&c.pdf", "attachment; filename=\"A_b__c.pdf\"; filename*=UTF-8''A%3Cb%3E%26c.pdf"},
           {"Dupont & Fils <SARL>.xlsx",
            "attachment; filename=\"Dupont _ Fils _SARL_.xlsx\"; filename*=UTF-8''Dupont%20%26%20Fils%20%3CSARL%3E.xlsx"},
           {"Négoce \"Sud\".pdf", "attachment; filename=\"N_goce _Sud_.pdf\"; filename*=UTF-8''N%C3%A9goce%20%22Sud%22.pdf"},
       })
    EXPECT_EQ(securite::disposition("attachment", k.nom), k.attendu) << k.nom;
}

TEST(LimiteEssais, VingtEtUniemeConnexionRefusee) {
  AppSecurite t;
  Client c(*t.app);
  // Each limit test posts from an address of its own, so counts kept by address cannot mix.
  const std::string ip = "10.1.0.1";
  // Showing the form is never counted.
  for (int i = 0; i < 30; ++i) c.envoyer(requete("GET", "/login_local", ip));
  // The first 20 reach the login view (which refuses the empty form in its own way).
  for (int i = 1; i <= 20; ++i) ASSERT_NE(poster(c, "/login_local?next=%2Fx", ip).statut, 303) << i;
  // Reading the flashes empties them. Without this, messages left by the first 20 posts could sit
  // beside the one expected below.
  c.get("/_sec/flashes");
  auto r = poster(c, "/login_local?next=%2Fx", ip);
  EXPECT_EQ(r.statut, 303);
  // The visitor is sent back to the same address with its query intact, so next is not lost. A
  // browser follows a 303 with a GET, which the limit does not count.
  EXPECT_EQ(r.entetes.valeur("Location"), "/login_local?next=%2Fx");
  EXPECT_EQ(nlohmann::json::parse(c.get("/_sec/flashes").corps),
            nlohmann::json::array({nlohmann::json::array({"danger", securite::MESSAGE_TROP_D_ESSAIS})}));
  // A script gets JSON; the recovery login shares the count; the code pages count apart;
  // another address is not concerned.
  auto j = poster(c, "/login_local", ip, true);
  EXPECT_EQ(j.statut, 429);
  EXPECT_EQ(nlohmann::json::parse(j.corps), (nlohmann::json{{"ok", false}, {"erreur", "Trop d'essais. Réessayez plus tard."}}));
  auto rec = poster(c, "/recuperation", ip);
  EXPECT_EQ(rec.statut, 303);
  // This is the first post to the recovery page, yet it is already refused, and sent back to its
  // own page rather than to the login.
  EXPECT_EQ(rec.entetes.valeur("Location"), "/recuperation");
  // The code page runs (and sends a visitor without a pending step to the login page).
  EXPECT_EQ(poster(c, "/connexion/code", ip).entetes.valeur("Location"), "/login_local");
  EXPECT_NE(poster(c, "/login_local", "10.1.0.2").statut, 303);
}

TEST(LimiteEssais, PaquetDeMigrationToujoursEnJson) {
  AppSecurite t;
  Client c(*t.app);
  const std::string ip = "10.2.0.1";
  // Ten posts are let through; the eleventh, below, is the first to be refused.
  for (int i = 1; i <= 10; ++i) {
    auto r = requete("POST", "/migration/recevoir", ip);
    r.entetes.fixer("Content-Type", "multipart/form-data; boundary=x");
    r.fichiers.push_back({"paquet", "paquet.zip", "application/zip", "PK"});
    // The receiving view answers (404 on a desktop) until the limit is reached.
    ASSERT_NE(c.envoyer(r).statut, 429) << i;
  }
  // This request prefers HTML, which on the login page would bring a redirect; here the refusal is
  // still a 429 in JSON.
  auto r = requete("POST", "/migration/recevoir", ip, HTML);
  r.entetes.fixer("Content-Type", "multipart/form-data; boundary=x");
  auto rep = c.envoyer(r);
  EXPECT_EQ(rep.statut, 429);
  EXPECT_EQ(nlohmann::json::parse(rep.corps)["ok"], false);
}

TEST(LimiteEssais, RefusCsrfNonCompte) {
  AppSecurite t(nlohmann::json{{"WTF_CSRF_ENABLED", true}});
  Client c(*t.app);
  const std::string ip = "10.3.0.1";
  // 25 is more than the 20 posts allowed, so if refused tokens were counted, the valid post below
  // would be held.
  for (int i = 0; i < 25; ++i) EXPECT_EQ(poster(c, "/login_local", ip).statut, 400);
  // The token is fetched by the client that will post it, because it is tied to that client's
  // session.
  std::string jeton = c.get("/_sec/csrf").corps;
  auto r = requete("POST", "/login_local", ip);
  r.entetes.fixer("Content-Type", "application/x-www-form-urlencoded");
  r.corps = "csrf_token=" + jeton;
  r.analyser_corps();
  // The refused tokens were not counted: a valid post still reaches the login view.
  auto rep = c.envoyer(r);
  // Not 303 means that the limit did not hold the post, and not 400 that its token was accepted.
  EXPECT_NE(rep.statut, 303);
  EXPECT_NE(rep.statut, 400);
}

TEST(EnvoiDeFichiers, ContenuActifRefuseAvantLaVue) {
  AppSecurite t;
  Client c(*t.app);
  // HTML is accepted at 0.9 and JSON, with no weight given, at 1, so the refusal must come as
  // JSON.
  const std::map<std::string, std::string> JSON_PREFERE = {{"Accept", "text/html;q=0.9, application/json"}};
  // Three files under one field, the second a page: refused, the view never runs.
  auto page = envoyer_fichiers(c, {{"pieces", "a.pdf"}, {"pieces", "x.html"}, {"pieces", "b.png"}}, HTML);
  EXPECT_EQ(page.statut, 400);
  EXPECT_NE(page.corps.find("Demande invalide"), std::string::npos);
  // Trailing dots and spaces must not hide the extension: "photo.svg. ." is refused as an SVG.
  auto script = envoyer_fichiers(c, {{"photo", "photo.svg. ."}}, JSON_PREFERE);
  EXPECT_EQ(script.statut, 400);
  EXPECT_EQ(nlohmann::json::parse(script.corps),
            (nlohmann::json{{"success", false}, {"error", "Type de fichier non autorisé."}}));
  EXPECT_EQ(t.vues, 0);
  // An empty file input is ignored; ordinary documents pass.
  EXPECT_EQ(envoyer_fichiers(c, {{"pieces", ""}, {"releve", "releve.csv"}, {"archive", "archive.php.zip"}}, HTML).statut, 200);
  // The view ran once, so "archive.php.zip" was accepted: its inner .php is not held against it.
  EXPECT_EQ(t.vues, 1);
  auto journal = test::lire_journal(t.dossier);
  EXPECT_NE(journal.find("[Sécurité] Fichier refusé : x.html"), std::string::npos) << journal;
}

TEST(Session, OuvertureRepartDeZero) {
  AppSecurite t;
  int64_t cab = t.creer_cabinet();
  int64_t uid = t.creer_utilisateur(cab, "o@x.bj");
  Client c(*t.app);
  c.get("/_sec/preparer");
  c.get("/_sec/ouvrir/" + std::to_string(uid));
  auto s = nlohmann::json::parse(c.get("/_sec/session").corps);
  EXPECT_FALSE(s.contains("etape_double_auth"));
  EXPECT_FALSE(s.contains("societe_active_id"));
  EXPECT_FALSE(s.contains("cabinet_id"));
  EXPECT_EQ(s["_user_id"], std::to_string(uid));
  ASSERT_TRUE(s["login_at"].is_string());
  // Opening writes one and the same time under both keys.
  EXPECT_EQ(s["login_at"], s["vu_a"]);
  // In an ISO date and time, the date fills positions 0 to 9 and the T stands at 10.
  EXPECT_EQ(s["login_at"].get<std::string>()[10], 'T');
  // Pages are marked no-store only for a logged-in user, so this shows that the opened session is
  // recognised.
  EXPECT_EQ(c.get("/_sec/page").entetes.valeur("Cache-Control"), "no-store");
}

TEST(Session, CompteDesactiveCoupeALaRequeteSuivante) {
  AppSecurite t;
  int64_t cab = t.creer_cabinet();
  int64_t uid = t.creer_utilisateur(cab, "d@x.bj");
  // Two clients hold separate sessions of one user, so cutting the first leaves the second to be
  // tested.
  Client script(*t.app), page(*t.app);
  t.connecter(script, uid);
  t.connecter(page, uid);
  // Only the database row changes. Both sessions still name the user, so the cut-off has to come
  // from looking at the account again on the next request.
  t.central().executer("UPDATE utilisateurs SET actif = ? WHERE id = ?", {false, uid});

  auto r = script.get("/_sec/json", {{"X-Requested-With", "XMLHttpRequest"}});
  EXPECT_EQ(r.statut, 401);
  EXPECT_EQ(nlohmann::json::parse(r.corps), (nlohmann::json{{"error", "session_desactive"}}));
  EXPECT_FALSE(r.entetes.get("Cache-Control"));

  // The path does not exist, yet the answer is a redirect and not a 404: the session is checked
  // first.
  auto p = page.get("/static/absent.css", HTML);
  EXPECT_EQ(p.statut, 302);
  EXPECT_EQ(p.entetes.valeur("Location"), "/");
  auto s = nlohmann::json::parse(page.get("/_sec/session").corps);
  nlohmann::json attendu = nlohmann::json::object();
  attendu["_flashes"] = nlohmann::json::array({nlohmann::json::array({"warning", securite::MESSAGES_SESSION().at("desactive")})});
  // The whole session is compared, so any key left over from the login would fail the test. The
  // flash is still there because this route returns the raw data without consuming messages.
  EXPECT_EQ(s, attendu);
  // Logged out: the next page goes through as an anonymous one.
  EXPECT_EQ(page.get("/_sec/page").statut, 200);
}
