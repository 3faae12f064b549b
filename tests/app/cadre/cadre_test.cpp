// The application frame end to end: error answers, configuration, logos, the relay page,
// preloaded pages and the overlay.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "app/socle/config.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/socle/db_versioning.hpp"
#include "app/cadre/erreurs.hpp"
#include "tests/commun/outils.hpp"
#include "tests/fixtures/fixtures.hpp"

using namespace sorvane;
using sorvane::test::AppTest;
using sorvane::test::Client;

namespace {
// Both sets accept text/html, yet they lead to different error answers: with HTML alone the frame
// renders a page, while the X-Requested-With header in XHR makes it answer JSON. Tests pick one of
// the two to choose the form they want to check.
const std::map<std::string, std::string> HTML = {{"Accept", "text/html,application/xhtml+xml"}};
const std::map<std::string, std::string> XHR = {{"X-Requested-With", "XMLHttpRequest"}, {"Accept", "text/html"}};
}  // namespace

TEST(Erreurs, PageOuJsonSelonLaDemande) {
  AppTest t;
  Client c(*t.app);
  auto page = c.get("/nulle-part", HTML);
  EXPECT_EQ(page.statut, 404);
  EXPECT_NE(page.corps.find("Page introuvable"), std::string::npos);
  EXPECT_NE(page.corps.find("Cette page n&apos;existe pas ou n&apos;est plus disponible."), std::string::npos);
  // A 404 carries no reference, and the JSON form below gives null for it. The 500 and 503 answers
  // of the next test do carry one.
  EXPECT_EQ(page.corps.find("Référence"), std::string::npos);

  for (const auto& entetes : {XHR, std::map<std::string, std::string>{{"Accept", "*/*"}}}) {
    auto json = c.get("/nulle-part", entetes);
    EXPECT_EQ(json.statut, 404);
    auto j = nlohmann::json::parse(json.corps);
    EXPECT_EQ(j, (nlohmann::json{{"success", false},
                                 {"error", "http_404"},
                                 {"message", "Cette page n'existe pas ou n'est plus disponible."},
                                 {"reference", nullptr}}));
  }
  // A method the rule does not take, and a title shared by statuses without a row.
  EXPECT_EQ(erreurs::titre_message(409).first, "Demande invalide");
  EXPECT_EQ(erreurs::titre_message(501).first, "Une erreur est survenue");
  EXPECT_EQ(erreurs::titre_message(504).second, "Le service a mis trop de temps à répondre. Réessayez dans un instant.");
}

TEST(Erreurs, ErreurServeurJournaliseeAvecReferenceEtAnnulee) {
  AppTest t;
  // The transaction is opened before the INSERT, so the row is still pending when the exception
  // leaves the handler. The count of 0 further down then shows that the error path rolled it back.
  t.app->route("/boum", "boum", [](web::Contexte& ctx) -> web::Reponse {
    ctx.central().commencer();
    ctx.central().executer("INSERT INTO cabinets (nom_cabinet, working_mode) VALUES ('Fantôme', 'local')");
    throw std::runtime_error("panne simulée");
  });
  // The last part of the path stands for a token. The log must show [masqué] in its place, which
  // the end of this test checks.
  t.app->route("/service/<path:jeton>", "service", [](web::Contexte&) -> web::Reponse { web::abort(503); });
  Client c(*t.app);
  // The query string is there to be looked for in the log afterwards: the path may be written
  // there, its parameters may not.
  auto r = c.get("/boum?secret=1", XHR);
  EXPECT_EQ(r.statut, 500);
  auto j = nlohmann::json::parse(r.corps);
  std::string ref = j["reference"];
  // regex_match covers the whole string, so the reference is exactly six digits, a dash and four
  // uppercase hexadecimal digits, in the shape of 123456-0A9F.
  EXPECT_TRUE(std::regex_match(ref, std::regex("[0-9]{6}-[0-9A-F]{4}"))) << ref;
  EXPECT_EQ(j["error"], "http_500");
  // Both sessions were rolled back: the half-written row is gone.
  EXPECT_EQ(t.central().scalaire<int64_t>("SELECT COUNT(*) FROM cabinets WHERE nom_cabinet = 'Fantôme'"), 0);
  auto journal = test::lire_journal(t.dossier);
  // The log line must hold the same reference as the answer, so that a user's report leads to its
  // entry. The newline straight after /boum also proves that the query string was cut off.
  EXPECT_NE(journal.find("[ERROR] app: Erreur runtime_error [réf. " + ref + "] sur GET /boum\n"), std::string::npos) << journal;
  EXPECT_NE(journal.find("panne simulée"), std::string::npos);
  EXPECT_EQ(journal.find("secret=1"), std::string::npos);

  // A later request of the same application works normally.
  EXPECT_EQ(c.get("/nulle-part", XHR).statut, 404);

  auto indispo = c.get("/service/6f1e2d3c4b5a69788796a5b4c3d2e1f0", HTML);
  EXPECT_EQ(indispo.statut, 503);
  EXPECT_NE(indispo.corps.find("Service momentanément indisponible"), std::string::npos);
  EXPECT_NE(indispo.corps.find("Référence"), std::string::npos);
  // The log is read again because the earlier string is a copy taken before this request.
  journal = test::lire_journal(t.dossier);
  EXPECT_NE(journal.find("sur GET /service/[masqué]"), std::string::npos) << journal;
}

TEST(Erreurs, JetonCsrfRefuseEtCorpsTropVolumineux) {
  // The token check is switched on by an override here, since the testing class turns it off; the
  // test on configuration classes shows that default.
  AppTest t(nlohmann::json{{"WTF_CSRF_ENABLED", true}, {"MAX_CONTENT_LENGTH", 10}});
  t.app->route("/formulaire", "formulaire", [](web::Contexte&) { return web::Reponse::texte("ok"); }, {"POST"});
  Client c(*t.app);
  // The form is posted without a token, so the answer is 400 before the handler can return its
  // "ok". The same refusal is then checked as JSON.
  auto r = c.post("/formulaire", {{"a", "b"}}, HTML);
  EXPECT_EQ(r.statut, 400);
  EXPECT_NE(r.corps.find("La page a expiré"), std::string::npos);
  auto j = nlohmann::json::parse(c.post("/formulaire", {}, XHR).corps);
  EXPECT_EQ(j["error"], "http_400");
  EXPECT_EQ(j["message"], erreurs::MESSAGE_JETON_EXPIRE);
  EXPECT_NE(test::lire_journal(t.dossier).find("[WARNING] app: Jeton CSRF refusé sur POST /formulaire : "), std::string::npos);

  // Built by hand with the flag already raised, so that no large body has to be sent. This request
  // has no token either, yet it gets 413 and not 400: the size refusal takes precedence over the
  // token's.
  web::Requete gros;
  gros.methode = "POST";
  gros.chemin = "/formulaire";
  gros.trop_volumineux = true;
  gros.entetes.ajouter("Accept", "text/html");
  auto r413 = c.envoyer(gros);
  EXPECT_EQ(r413.statut, 413);
  EXPECT_NE(r413.corps.find("Fichier trop volumineux"), std::string::npos);
}

TEST(Erreurs, GabaritAbsentDonneLaPageMinimale) {
  AppTest t;
  // The section opened by this text is never closed, so rendering the error page fails in its
  // turn. The frame must then fall back on a page that needs no template, keep the original 404
  // instead of turning it into a 500, and log the failed rendering.
  t.app->gabarits.ajouter("erreur.html", "{{#");  // a broken template
  Client c(*t.app);
  auto r = c.get("/absent", HTML);
  EXPECT_EQ(r.statut, 404);
  EXPECT_NE(r.corps.find("<h1>Page introuvable</h1>"), std::string::npos);
  EXPECT_NE(r.corps.find("location.reload()"), std::string::npos);
  EXPECT_NE(test::lire_journal(t.dossier).find("Rendu de la page d'erreur impossible"), std::string::npos);
}

// Production refuses a key shorter than 32 bytes (counted in bytes, not characters), naming the
// setting and how to make one; the other classes take any non-empty key.
TEST(Configuration, CleSecreteCourteRefuseeEnProduction) {
  const std::string eacute = "\xc3\xa9";  // « é », two bytes
  struct Cas {
    std::string classe, cle;
    bool refusee;
  };
  // The pairs around the limit tell bytes from characters. Thirty k plus é make 31 characters but
  // 32 bytes, so the key is accepted; 15 + 2 + 14 make 31 bytes, so it is refused wherever the
  // two-byte letter stands.
  const std::vector<Cas> cas = {
      {"production", "k", true},
      {"production", std::string(31, 'k'), true},
      {"production", std::string(32, 'k'), false},
      {"production", std::string(30, 'k') + eacute, false},
      {"production", std::string(15, 'k') + eacute + std::string(14, 'k'), true},
      {"development", "k", false},
      {"testing", "k", false},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.classe + " / " + std::to_string(c.cle.size()) + " octets");
    nlohmann::json base = {{"SECRET_KEY", c.cle}};
    if (!c.refusee) {
      EXPECT_NO_THROW(config_par_nom(c.classe, base));
      continue;
    }
    try {
      config_par_nom(c.classe, base);
      // ADD_FAILURE records the fault without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "clé acceptée";
    } catch (const std::runtime_error& e) {
      const std::string m = e.what();
      // rfind with position 0 can match at the start only, which makes this a prefix test. The
      // size quoted is in bytes: the mixed key of 30 characters must be announced as 31.
      EXPECT_EQ(m.rfind("SECRET_KEY est trop courte : 32 octets au moins en production (elle en a " +
                            std::to_string(c.cle.size()) + ").",
                        0),
                0u)
          << m;
      EXPECT_NE(m.find("« openssl rand -base64 48 »"), std::string::npos) << m;
    }
  }
}

TEST(Configuration, ChoixDeLaClasseEtVariables) {
  // Builds a lookup function that stands in for the environment, so the process's own variables
  // are neither read nor changed. The map is captured by copy, because the one passed in is gone
  // by the time the function is called.
  auto env = [](std::map<std::string, std::string> m) {
    return [m](const std::string& n) -> std::optional<std::string> {
      auto it = m.find(n);
      if (it == m.end()) return std::nullopt;
      return it->second;
    };
  };
  EXPECT_EQ(nom_configuration(std::nullopt, env({})), "production");
  EXPECT_EQ(nom_configuration(std::string(""), env({{"FLASK_ENV", "development"}})), "development");
  // The name given by the caller wins over FLASK_ENV; with neither of them, the first case above
  // falls back on production, the strictest class for the key.
  EXPECT_EQ(nom_configuration(std::string("testing"), env({{"FLASK_ENV", "development"}})), "testing");
  nlohmann::json base = {{"SECRET_KEY", ""}};
  try {
    config_par_nom("production", base);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "SECRET_KEY est obligatoire en production. Définissez-la dans votre fichier .env ou vos variables "
              "d'environnement.");
  }
  // From here the key has the 32 bytes production asks for, so the exception for "staging" comes
  // from the unknown class name and not from the key.
  base["SECRET_KEY"] = std::string(32, 'k');
  EXPECT_THROW(config_par_nom("staging", base), std::runtime_error);
  EXPECT_TRUE(config_par_nom("production", base)["SESSION_COOKIE_SECURE"].get<bool>());
  EXPECT_FALSE(config_par_nom("testing", base)["WTF_CSRF_ENABLED"].get<bool>());

  // The random suffix keeps two runs on the same machine from sharing a folder.
  auto dossier = std::filesystem::temp_directory_path() / ("sv-config-" + web::hex_aleatoire(4));
  auto c = Config::depuis_environnement(env({{"LOCAL_DATA_DIR", dossier.string()}, {"MAX_CONTENT_LENGTH_MB", "50"}}));
  // The setting is in mebibytes and the result in bytes: 50 × 1024 × 1024 = 52428800. Without the
  // setting, the default checked below is 16 × 1024 × 1024 = 16777216.
  EXPECT_EQ(c["MAX_CONTENT_LENGTH"], 52428800);
  EXPECT_EQ(c["SQLALCHEMY_DATABASE_URI"], "sqlite:///" + (dossier / "compta_cabinet.db").string());
  EXPECT_EQ(Config::chemin_db_societe(c, 7), (dossier / "societes" / "societe_7.db").string());
  // The test did not create this folder: the configuration calls above did so while working out
  // the paths.
  EXPECT_TRUE(std::filesystem::is_directory(dossier / "societes"));
  EXPECT_EQ(Config::depuis_environnement(env({{"LOCAL_DATA_DIR", dossier.string()}}))["MAX_CONTENT_LENGTH"], 16777216);
  // A size that is not a number is refused with an exception; it does not quietly become the
  // default of 16.
  EXPECT_THROW(Config::depuis_environnement(env({{"LOCAL_DATA_DIR", dossier.string()}, {"MAX_CONTENT_LENGTH_MB", "beaucoup"}})),
               std::runtime_error);
  std::filesystem::remove_all(dossier);

  // The position counts: "db" must directly follow the program's name. As a later argument of
  // another command, it does not make a database command.
  EXPECT_TRUE(est_commande_db({"flask", "db", "upgrade"}));
  EXPECT_FALSE(est_commande_db({"flask", "run", "x", "db"}));
}

// The lines of a .env: comments, "export", quotes and trailing notes; nothing expanded; a line
// that names no variable skipped; a variable the environment has kept.
TEST(Configuration, LectureDuFichierEnv) {
  test::Dossier d;
  // The stream is a temporary, closed at the end of this statement, so the whole file is on disk
  // before it is read. Two lines end in CR LF: the carriage return must not end up in the value of
  // SORVANE_T_E.
  std::ofstream(d / ".env") << "# réglages\r\n"
                               "SORVANE_T_A=fichier\n"
                               "export SORVANE_T_B=\"entre guillemets # pas une note\"\n"
                               "SORVANE_T_C=x # note\n"
                               "SORVANE_T_D='$HOME et ${PATH}'\n"
                               "SORVANE_T_E=$(id)\r\n"
                               "SORVANE_T_F=a=b\n"
                               "1SORVANE_T_G=non\n"
                               "SORVANE T_H=non\n"
                               "sans egal\n"
                               "SORVANE_T_I=\n";
  ::setenv("SORVANE_T_A", "reelle", 1);
  charger_dotenv(d / ".env");
  // A file that does not exist is no error: the call returns without throwing.
  charger_dotenv(d / "absent.env");
  struct Cas {
    const char* nom;
    const char* valeur;
  };
  // nullptr marks a line that must define nothing. SORVANE_T_F shows that only the first "="
  // separates name from value, and B against C that "#" starts a note outside quotes but is plain
  // text inside them.
  for (const auto& k : std::vector<Cas>{{"SORVANE_T_A", "reelle"},
                                        {"SORVANE_T_B", "entre guillemets # pas une note"},
                                        {"SORVANE_T_C", "x"},
                                        {"SORVANE_T_D", "$HOME et ${PATH}"},
                                        {"SORVANE_T_E", "$(id)"},
                                        {"SORVANE_T_F", "a=b"},
                                        {"1SORVANE_T_G", nullptr},
                                        {"SORVANE T_H", nullptr},
                                        {"SORVANE_T_I", ""}}) {
    // The value is compared before unsetenv, which may invalidate the pointer; the variable is
    // then removed so that later tests do not inherit it.
    const char* lu = std::getenv(k.nom);
    if (k.valeur) EXPECT_STREQ(lu, k.valeur) << k.nom;
    else EXPECT_EQ(lu, nullptr) << k.nom;
    ::unsetenv(k.nom);
  }
}

// The server program reads the .env of its folder: without it, the refusal sends the user there;
// with it, the program starts on the file's key, and a setting of the environment wins over the
// file's. The key never reaches the log.
TEST(Configuration, LeServeurLitSonFichierEnv) {
  namespace fs = std::filesystem;
  test::Dossier d;
  // The links make the temporary folder pass for the program's folder, with the real resources but
  // a .env of its own.
  for (const char* n : {"app", "static", "LOGOS"}) fs::create_directory_symlink(fs::path(basedir()) / n, d.chemin() / n);
  // Inherited variables would win over the .env and hide what is tested, so they are removed
  // first. Starting from "/" shows that the file is found through SORVANE_BASEDIR and not through
  // the current directory.
  const std::string lancer = "cd / && env -u SECRET_KEY -u LOCAL_DATA_DIR -u UPLOAD_FOLDER -u SORVANE_MODE SORVANE_BASEDIR='" +
                             d.chemin().string() + "' FLASK_ENV=production ";
  const std::string serveur = std::string(SORVANE_BINAIRE_SERVEUR) + " --port 0";
  auto refus = test::executer(lancer + serveur);
  EXPECT_EQ(refus.code, 1) << refus.texte;
  EXPECT_NE(refus.texte.find("SECRET_KEY est obligatoire en production. Définissez-la dans votre fichier .env"),
            std::string::npos)
      << refus.texte;

  // The key is 41 bytes long, above production's minimum of 32. The file and the command line name
  // different data folders, so the one that exists afterwards tells which setting won.
  std::ofstream(d / ".env") << "# l'installation\nSECRET_KEY='cle-du-fichier-env-de-l-installation-0123'\nLOCAL_DATA_DIR=" << (d / "fichier") << "\n";
  // After 4 seconds timeout sends TERM, and --preserve-status hands back the server's own exit
  // code instead of 124. A code of 0 therefore means that the server stopped properly on the
  // signal.
  auto r = test::executer(lancer + "LOCAL_DATA_DIR='" + (d / "environnement") + "' timeout --preserve-status -s TERM 4 " +
                          serveur);
  EXPECT_EQ(r.code, 0) << r.texte;
  EXPECT_NE(r.texte.find("Sorvane écoute sur http://127.0.0.1:"), std::string::npos) << r.texte;
  EXPECT_TRUE(fs::exists(d / "environnement/compta_cabinet.db"));
  EXPECT_FALSE(fs::exists(d / "fichier"));
  std::ifstream f(d / "environnement/logs/sorvane.log");
  const std::string journal((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_NE(journal.find("Serveur prêt"), std::string::npos);
  EXPECT_EQ(journal.find("cle-du-fichier-env-de-l-installation-0123"), std::string::npos);
}

TEST(Configuration, ModeBureauEtDossiers) {
  // Set before the application is built, since the flag is read into its configuration at that
  // point. The inner blocks destroy each application before the variable changes.
  setenv("SORVANE_MODE_BUREAU", "1", 1);
  {
    AppTest t(nlohmann::json{{"SESSION_COOKIE_SECURE", true}});
    // An override given after the class still loses to the desktop flag.
    EXPECT_TRUE(t.app->config["MODE_BUREAU"].get<bool>());
  }
  // The value must be exactly "1": with a leading space, the desktop mode stays off.
  setenv("SORVANE_MODE_BUREAU", " 1", 1);
  {
    AppTest t;
    EXPECT_FALSE(t.app->config["MODE_BUREAU"].get<bool>());
    EXPECT_TRUE(std::filesystem::is_directory(t.dossier + "/societes"));
    EXPECT_TRUE(std::filesystem::is_directory(t.dossier + "/uploads"));
    EXPECT_TRUE(std::filesystem::exists(t.dossier + "/compta_cabinet.db"));
  }
  unsetenv("SORVANE_MODE_BUREAU");
}

TEST(Cadre, LogosEtPageRelais) {
  AppTest t;
  Client c(*t.app);
  auto logo = c.get("/logos/Logo%20rabat.png");
  EXPECT_EQ(c.get("/logos/Logo rabat.png").statut, 200);
  EXPECT_EQ(c.get("/logos/Logo rabat.png").type_contenu, "image/png");
  // Names are matched with their case: "logo" does not find "Logo".
  EXPECT_EQ(c.get("/logos/logo rabat.png", XHR).statut, 404);
  // Once decoded, %2F makes this ../app/main.cpp, a path that climbs out of the logo folder. It
  // must get the same 404 as a missing logo.
  EXPECT_EQ(c.get("/logos/..%2Fapp%2Fmain.cpp", XHR).statut, 404);
  // The icon browsers ask for on every page, before any login: the program's logo.
  auto icone = c.get("/favicon.ico");
  EXPECT_EQ(icone.statut, 200);
  EXPECT_EQ(icone.type_contenu, "image/png");
  EXPECT_EQ(icone.corps, c.get("/logos/Logo ouvert.png").corps);
  // A PNG file starts with one non-ASCII byte followed by these three letters.
  EXPECT_EQ(icone.corps.substr(1, 3), "PNG");

  struct Cas {
    std::string vers, attendu;
  };
  for (const auto& cas : std::vector<Cas>{{"", "\"/\""},
                                          {"//exemple.org", "\"/\""},
                                          {"exemple", "\"/\""},
                                          {"/a%5Cb", "\"/\""},
                                          {"/a%0Ab", "\"/\""},
                                          {"/societes/3?x=1", "\"/societes/3?x=1\""},
                                          {"/a%3C/script%3E", "\"/a\\u003c/script\\u003e\""}}) {
    auto r = c.get("/chargement-fenetre" + (cas.vers.empty() ? "" : "?vers=" + cas.vers));
    EXPECT_EQ(r.statut, 200);
    EXPECT_EQ(r.entetes.valeur("Cache-Control"), "no-store");
    EXPECT_NE(r.corps.find("var vers=" + cas.attendu + ";"), std::string::npos) << cas.vers;
    EXPECT_EQ(r.corps.find("svChargement"), std::string::npos);  // no overlay on the relay page
  }
}

TEST(Cadre, PagesPrechargeesEtVoile) {
  AppTest t;
  // Counts the handler's runs, and the number is printed in the page. A page served from the store
  // leaves it unchanged, which is how the test tells a stored page from a fresh one.
  int appels = 0;
  t.app->route("/lent", "lent", [&](web::Contexte& ctx) {
    ++appels;
    auto m = web::messages_flash(ctx);
    return web::Reponse::html("<html><head></head><body>page " + std::to_string(appels) + " " + m.dump() +
                              "</body></html>");
  });
  t.app->route("/poser-message", "poser_message", [](web::Contexte& ctx) {
    web::flash(ctx, "Enregistré", "success");
    return web::Reponse::texte("ok");
  });
  t.app->route("/json", "json_lent", [](web::Contexte& ctx) {
    // Reading the messages takes them out of the session, which matters for a preloading request:
    // the user might not see its answer.
    auto m = web::messages_flash(ctx);
    return web::Reponse::json({{"messages", m}});
  });
  Client c(*t.app);
  const std::map<std::string, std::string> PRE = {{"X-Sorvane-Prechargement", "1"}};
  auto pre = c.get("/lent?b=2&a=1", PRE);
  EXPECT_EQ(pre.entetes.valeur("Cache-Control"), "no-store");
  EXPECT_NE(pre.corps.find("id=\"svChargement\""), std::string::npos);  // the overlay is added
  EXPECT_NE(pre.corps.find(".sv-chargement"), std::string::npos);
  EXPECT_EQ(appels, 1);

  // The same parameters in another order count as a different address: the page stored for b=2&a=1
  // is not used, and the handler runs a second time.
  EXPECT_EQ(c.get("/lent?a=1&b=2").corps.find("page 2") != std::string::npos, true);  // another target
  auto servie = c.get("/lent?b=2&a=1");
  EXPECT_EQ(servie.corps, pre.corps);
  EXPECT_EQ(servie.entetes.valeur("Cache-Control"), "no-store");
  EXPECT_EQ(appels, 2);
  c.get("/lent?b=2&a=1");
  EXPECT_EQ(appels, 3);  // a stored page serves one navigation

  // A page older than its lifetime is not served.
  c.get("/lent", PRE);
  {
    // The store is shared with request handling, hence the lock; the block releases it before the
    // next request is sent.
    std::lock_guard l(t.app->verrou_pages_prechargees);
    // Moves the storage time back by 16 instead of making the test wait. The preload was run 4, so
    // the count of 5 below shows that the aged page was dropped and rendered anew.
    for (auto& [k, p] : t.app->pages_prechargees) p.stocke_a -= 16;
  }
  c.get("/lent");
  EXPECT_EQ(appels, 5);

  // A preloading request answered with JSON stores nothing and gives its messages back.
  c.get("/poser-message");
  auto j = nlohmann::json::parse(c.get("/json", PRE).corps);
  EXPECT_EQ(j["messages"].size(), 1u);
  // The preload above already read the message, yet this ordinary visit still shows it: it was put
  // back for a page the user really sees.
  auto ensuite = c.get("/lent");
  EXPECT_NE(ensuite.corps.find("Enregistré"), std::string::npos);

  // Fragments and script calls never receive the overlay.
  t.app->route("/fragment", "fragment", [](web::Contexte&) { return web::Reponse::html("<div>x</div></body>"); });
  // The closing body tag alone does not make a full page: the fragment must come back byte for
  // byte.
  EXPECT_EQ(c.get("/fragment").corps, "<div>x</div></body>");
  auto xhr = c.get("/lent", {{"X-Requested-With", "XMLHttpRequest"}});
  EXPECT_EQ(xhr.corps.find("svChargement"), std::string::npos);
}

TEST(Cadre, FiltreMontantDansLesGabarits) {
  AppTest t;
  // The filter wraps a piece of template, not a value. A number is rounded to two decimals with
  // non-breaking spaces between thousands and a comma; text that is no number passes through,
  // still escaped for HTML.
  t.app->gabarits.ajouter("_montant.html", "<td>{{#fmt_m}}{{montant}}{{/fmt_m}}</td><td>{{#fmt_m}}{{texte}}{{/fmt_m}}</td>");
  t.app->route("/_montant", "_montant", [&](web::Contexte& ctx) {
    return web::Reponse::html(t.app->rendre(ctx, "_montant.html", {{"montant", "1234567.891"}, {"texte", "<b>x</b>"}}));
  });
  Client c(*t.app);
  EXPECT_EQ(c.get("/_montant").corps, "<td>1\u00a0234\u00a0567,89</td><td>&lt;b&gt;x&lt;/b&gt;</td>");
}

TEST(Configuration, BaseCentraleRemplaceeEtTropRecente) {
  AppTest t;
  // Imitates a file already upgraded by a newer program: this revision is not among those the code
  // knows.
  t.central().executer("UPDATE alembic_version SET version_num = '9999_futur'");
  try {
    migrer_base_cabinet(*t.app);
    FAIL() << "une base plus récente doit être refusée";
  } catch (const BaseVersionSuperieureError& e) {
    // The sentence names both versions, the file's and the newest this program knows.
    EXPECT_EQ(std::string(e.what()), "Base en version 9999_futur, code en version " + revisions_centrales().back().id +
                                         " : mise à jour de l'application requise.");
  }
  // Refused, the file is left as it came.
  EXPECT_EQ(t.central().scalaire<std::string>("SELECT version_num FROM alembic_version"), "9999_futur");
  // The last entry of the list is the newest revision. Putting it back makes the file current, so
  // that the second call checks the case with nothing to migrate.
  t.central().executer("UPDATE alembic_version SET version_num = ?", {revisions_centrales().back().id});
  migrer_base_cabinet(*t.app);  // up to date: nothing to do, no error
  EXPECT_EQ(t.central().scalaire<std::string>("SELECT version_num FROM alembic_version"), revisions_centrales().back().id);
}
