/*
 * Exercises the web layer in memory: tests build a Requete, hand it to Application::traiter and
 * check the Reponse, with no socket involved. Routes, blueprints and hooks are registered first,
 * since a request is matched against what the application holds at that moment. A visit that spans
 * several requests is played by taking the session id from one reply's cookie and putting it in
 * the next request. Templates, URL decoding and cookie parsing are also called directly, without
 * an application.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/web/application.hpp"

using namespace sorvane::web;

namespace {

// Cuts the address at the first "?": "/admin?x=1" gives the path "/admin" and the query "x=1",
// from which args is decoded. Without a "?" the whole address is the path. An empty session sends
// no cookie at all.
Requete requete(std::string methode, std::string chemin, std::string session = "") {
  Requete r;
  r.methode = std::move(methode);
  auto q = chemin.find('?');
  r.chemin = chemin.substr(0, q);
  if (q != std::string::npos) r.chaine_requete = chemin.substr(q + 1);
  r.args = analyser_urlencode(r.chaine_requete);
  if (!session.empty()) r.cookies["session"] = session;
  return r;
}

// An empty result means the reply set no session cookie; passed back to requete(), it again means
// no cookie.
std::string cookie_session(const Reponse& r) {
  for (const auto& c : r.cookies)
    if (c.nom == "session") return c.valeur;
  return "";
}

}  // namespace

TEST(Regles, ConvertisseursEtConstruction) {
  struct Cas {
    const char* motif;
    const char* chemin;
    bool correspond;
  };
  // The int converter takes plain digits with no sign and no leading zero, so a number has one
  // address. A path part may span slashes, a plain part stops at one. A missing final slash is no
  // match for the rule itself; the redirect comes from the application.
  for (auto c : std::vector<Cas>{{"/societes/<int:societe_id>", "/societes/12", true},
                                 {"/societes/<int:societe_id>", "/societes/x", false},
                                 {"/societes/<int:societe_id>", "/societes/012", false},
                                 {"/societes/<int:societe_id>", "/societes/-1", false},
                                 {"/f/<path:nom>", "/f/a/b/c.pdf", true},
                                 {"/f/<nom>", "/f/a/b", false},
                                 {"/f/<nom>/x", "/f/a/x", true},
                                 {"/admin/", "/admin", false}}) {
    // Matching does not run the view, so a null one will do here.
    Regle r(c.motif, "e", {"GET"}, nullptr);
    EXPECT_EQ(r.correspond(c.chemin).has_value(), c.correspond) << c.motif << " " << c.chemin;
  }
  Regle r("/societes/<int:societe_id>/paie/<path:f>", "e", {"GET"}, nullptr);
  auto v = r.correspond("/societes/7/paie/a/b");
  ASSERT_TRUE(v);
  // Captured values stay text, even from an int part.
  EXPECT_EQ((*v)["societe_id"], "7");
  EXPECT_EQ((*v)["f"], "a/b");
}

TEST(Application, RoutageBlueprintsEtUrlFor) {
  Application app;
  Blueprint admin("admin", "/admin");
  // The route's path is added to the blueprint's prefix, "/admin" + "/", and the endpoint is named
  // blueprint.route, here "admin.admin_dashboard".
  admin.route("/", "admin_dashboard", [](Contexte&) { return Reponse::texte("tableau"); });
  Blueprint paie("paie", "/societes/<int:societe_id>/paie");
  paie.route("/bulletins", "liste", [](Contexte& c) { return Reponse::texte(c.view_args["societe_id"]); },
             {"GET", "POST"});
  app.enregistrer_blueprint(admin);
  app.enregistrer_blueprint(paie);

  EXPECT_EQ(app.url_for("admin.admin_dashboard"), "/admin/");
  // Values named in the rule fill its path; the others go to the query string, percent-encoded,
  // with %20 for a space.
  EXPECT_EQ(app.url_for("paie.liste", {{"societe_id", "5"}, {"mois", "janvier 2024"}}),
            "/societes/5/paie/bulletins?mois=janvier%202024");
  EXPECT_THROW(app.url_for("inconnu.vue"), std::runtime_error);

  auto r = requete("GET", "/societes/5/paie/bulletins");
  EXPECT_EQ(app.traiter(r).corps, "5");
  auto r2 = requete("DELETE", "/societes/5/paie/bulletins");
  // The path matches a rule but the method does not, hence 405 and not the 404 of an unknown path.
  EXPECT_EQ(app.traiter(r2).statut, 405);
  auto r3 = requete("GET", "/nulle-part");
  EXPECT_EQ(app.traiter(r3).statut, 404);
  auto r4 = requete("GET", "/admin?x=1");
  auto rep4 = app.traiter(r4);
  // The rule ends with a slash that the request lacks. The redirect adds it and keeps the query;
  // status 308 also makes the client keep its method and body.
  EXPECT_EQ(rep4.statut, 308);
  EXPECT_EQ(rep4.entetes.valeur("Location"), "/admin/?x=1");
  // A route registered for GET answers HEAD too: the status is the view's but the body is emptied.
  auto r5 = requete("HEAD", "/admin/");
  auto rep5 = app.traiter(r5);
  EXPECT_EQ(rep5.statut, 200);
  EXPECT_TRUE(rep5.corps.empty());
}

TEST(Application, OrdreDesCrochets) {
  Application app;
  std::vector<std::string> trace;
  // A before hook that returns nullopt lets the request go on; one that returns a reply ends the
  // search for an answer there.
  app.avant_requete([&](Contexte&) -> std::optional<Reponse> { trace.push_back("avant1"); return std::nullopt; });
  app.avant_requete([&](Contexte& c) -> std::optional<Reponse> {
    trace.push_back("avant2");
    if (c.req.chemin == "/court") return Reponse::texte("court-circuit");
    return std::nullopt;
  });
  app.apres_requete([&](Contexte&, Reponse&) { trace.push_back("apres1"); });
  app.apres_requete([&](Contexte&, Reponse&) { trace.push_back("apres2"); });
  app.fin_requete([&](Contexte&) { trace.push_back("fin"); });
  Blueprint bp("bp");
  bp.avant([&](Contexte&) -> std::optional<Reponse> { trace.push_back("avant_bp"); return std::nullopt; });
  bp.apres([&](Contexte&, Reponse&) { trace.push_back("apres_bp"); });
  bp.route("/v", "v", [&](Contexte&) { trace.push_back("vue"); return Reponse::texte("ok"); });
  bp.route("/court", "court", [&](Contexte&) { trace.push_back("vue"); return Reponse::texte("ok"); });
  app.enregistrer_blueprint(bp);

  auto r = requete("GET", "/v");
  app.traiter(r);
  // Before hooks run from the application inwards to the blueprint, in the order they were added.
  // After hooks run the other way, the blueprint's first and then the application's from last to
  // first. The end step comes after them all.
  EXPECT_EQ(trace, (std::vector<std::string>{"avant1", "avant2", "avant_bp", "vue", "apres_bp", "apres2", "apres1", "fin"}));
  trace.clear();
  auto r2 = requete("GET", "/court");
  EXPECT_EQ(app.traiter(r2).corps, "court-circuit");
  // The reply of avant2 skips the blueprint's before hook and the view, but not the after hooks.
  // apres_bp runs because the route, and so its blueprint, was found before the hooks started.
  EXPECT_EQ(trace, (std::vector<std::string>{"avant1", "avant2", "apres_bp", "apres2", "apres1", "fin"}));
  // An unknown address still passes the application's hooks before its 404.
  trace.clear();
  auto r3 = requete("GET", "/absent");
  EXPECT_EQ(app.traiter(r3).statut, 404);
  // No rule matched, so there is no blueprint whose hooks could run.
  EXPECT_EQ(trace, (std::vector<std::string>{"avant1", "avant2", "apres2", "apres1", "fin"}));
}

// A failure that no handler answers any more is logged with its cause, never dropped: a
// teardown step, an after-request step when no handler takes it, an error handler that fails.
TEST(Application, EchecsSansGestionnaireJournalisesAvecLeurCause) {
  Application app;
  // Each failure depends on the path, so a request sets off one fault at a time and its log line
  // can be tied to it.
  app.fin_requete([](Contexte& c) {
    if (c.req.chemin == "/fin") throw std::runtime_error("panne de fin");
  });
  app.apres_requete([](Contexte& c, Reponse&) {
    if (c.req.chemin == "/apres") throw std::runtime_error("panne après la vue");
  });
  // The handler itself throws, which leaves the application's own logging as the last resort for
  // whatever reaches it.
  app.gestionnaire_exception([](Contexte&, const std::exception&) -> Reponse { throw std::runtime_error("panne du gestionnaire"); });
  Blueprint bp("bp");
  for (const std::string nom : {"fin", "apres"}) bp.route("/" + nom, nom, [](Contexte&) { return Reponse::texte("ok"); });
  bp.route("/boum", "boum", [](Contexte&) -> Reponse { throw std::logic_error("panne de la vue"); });
  app.enregistrer_blueprint(bp);
  struct Cas {
    std::string chemin;
    int statut;
    std::string ligne, cause;
  };
  // A failure in the end step or after the view leaves the view's 200 in place. A failing view has
  // no reply to keep, so it becomes a 500, and the cause logged is the handler's exception rather
  // than the view's.
  for (const auto& k : std::vector<Cas>{
           {"/fin", 200, "Échec d'une étape de fin de requête sur GET bp.fin", "panne de fin"},
           {"/apres", 200, "Échec après la réponse (après-requête) sur GET bp.apres", "panne après la vue"},
           {"/boum", 500, "Échec du gestionnaire d'erreur (runtime_error : panne du gestionnaire) sur GET bp.boum",
            "panne du gestionnaire"},
       }) {
    auto r = requete("GET", k.chemin);
    ::testing::internal::CaptureStderr();
    // The log goes to stderr, so the capture has to be open before the request is handled and is
    // closed again for each case.
    const auto rep = app.traiter(r);
    const std::string journal = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rep.statut, k.statut) << k.chemin;
    EXPECT_NE(journal.find(k.ligne), std::string::npos) << k.chemin << " : " << journal;
    EXPECT_NE(journal.find(k.cause), std::string::npos) << k.chemin << " : " << journal;
  }
}

TEST(Application, SessionServeurFlashEtCsrf) {
  Application app;
  installer_csrf(app);
  std::string jeton;
  app.route("/poser", "poser", [&](Contexte& c) {
    c.session.fixer("cle", "valeur");
    flash(c, "Bonjour", "success");
    // The token is copied out of the view because the later POST requests must send back the one
    // tied to this session.
    jeton = jeton_csrf(c);
    return Reponse::texte("ok");
  });
  app.route("/lire", "lire", [](Contexte& c) {
    auto m = messages_flash(c);
    return Reponse::texte(c.session.get("cle").get<std::string>() + "|" + m.dump());
  });
  // Reports how many entries the session holds, which tells an empty session from a restored one.
  app.route("/taille", "taille", [](Contexte& c) { return Reponse::texte(std::to_string(c.session.donnees().size())); });
  app.route("/ecrire", "ecrire", [](Contexte&) { return Reponse::texte("écrit"); }, {"POST"});
  app.route("/recevoir", "recevoir", [](Contexte&) { return Reponse::texte("reçu"); }, {"POST"});
  // The exemption is given by endpoint name, not by path.
  app.exempter_csrf("recevoir");
  // Without a token or with a wrong one, the request ends here with a 400 and the view does not
  // run.
  app.gestionnaire_csrf([](Contexte&, const std::exception&) { return Reponse::texte("csrf", 400); });

  auto r = requete("GET", "/poser");
  auto rep = app.traiter(r);
  // The next requests carry this id, which is how they find the stored values and the token again.
  std::string sid = cookie_session(rep);
  ASSERT_EQ(sid.size(), 64u);  // an opaque id: the data stays on the server
  ASSERT_FALSE(rep.cookies.empty());
  EXPECT_EQ(rep.cookies[0].en_tete().find("HttpOnly") != std::string::npos, true);
  EXPECT_NE(rep.cookies[0].en_tete().find("SameSite=Lax"), std::string::npos);

  auto r2 = requete("GET", "/lire", sid);
  EXPECT_EQ(app.traiter(r2).corps, "valeur|[[\"success\",\"Bonjour\"]]");
  auto r3 = requete("GET", "/lire", sid);
  EXPECT_EQ(app.traiter(r3).corps, "valeur|[]");  // a flash is shown once

  auto sans = requete("POST", "/ecrire", sid);
  EXPECT_EQ(app.traiter(sans).statut, 400);
  auto faux = requete("POST", "/ecrire", sid);
  // The right length but the wrong value: the token is compared, not just checked for its
  // presence.
  faux.form.ajouter("csrf_token", std::string(64, 'a'));
  EXPECT_EQ(app.traiter(faux).statut, 400);
  auto bon = requete("POST", "/ecrire", sid);
  bon.form.ajouter("csrf_token", jeton);
  EXPECT_EQ(app.traiter(bon).corps, "écrit");
  auto entete = requete("POST", "/ecrire", sid);
  // The header is accepted in place of the form field, for requests that send no form.
  entete.entetes.ajouter("X-CSRFToken", jeton);
  EXPECT_EQ(app.traiter(entete).statut, 200);
  // Passes with neither a session nor a token, since its endpoint is exempt.
  auto exempte = requete("POST", "/recevoir");
  EXPECT_EQ(app.traiter(exempte).corps, "reçu");
  // An unknown session id starts an empty session.
  auto inconnue = requete("GET", "/taille", std::string(64, 'b'));
  EXPECT_EQ(app.traiter(inconnue).corps, "0");
}

TEST(Gabarits, EchappementEtPartiels) {
  Gabarits g;
  g.ajouter("partials/pied.html", "<footer>{{auteur}}</footer>");
  // Covers the four marks: two braces escape the value, three write it raw, > includes a partial
  // that sees the same data, and # repeats its content for each item of the list.
  g.ajouter("page.html", "<p>{{texte}}</p>{{{brut}}}{{> partials/pied.html}}{{#liste}}[{{.}}]{{/liste}}");
  auto s = g.rendre("page.html", {{"texte", "<b>O'Brien & co</b>"},
                                  {"brut", "<i>x</i>"},
                                  {"auteur", "A"},
                                  {"liste", {1, 2}}});
  EXPECT_EQ(s, "<p>&lt;b&gt;O&apos;Brien &amp; co&lt;/b&gt;</p><i>x</i><footer>A</footer>[1][2]");
  EXPECT_THROW(g.rendre("absent.html", {}), std::runtime_error);
}

TEST(Gabarits, BlocsEcritsTelsQuelsAChaqueEmplacement) {
  Gabarits g;
  // The third argument of rendre holds data, which is escaped, and the fourth holds blocks of
  // ready HTML. An empty block counts as false, so the "vide" section is left out.
  g.ajouter("cadre.html", "<main>{{{contenu}}}</main>{{#vide}}jamais{{/vide}}{{texte}}|{{{contenu}}}");
  // A text that looks like a mark stays as it is; a block is written where it is asked, each time.
  const std::string faux = "\x1e" "0\x1f";
  auto s = g.rendre("cadre.html", nlohmann::json::object(), nlohmann::json{{"texte", faux + "<"}},
                    {{"contenu", "<table>&amp; \x1e" "1\x1f</table>"}, {"vide", ""}});
  // The block comes out twice, unescaped and with its control characters intact. In the data, the
  // < is escaped and the text that looks like a mark is not replaced by a block.
  EXPECT_EQ(s, "<main><table>&amp; \x1e" "1\x1f</table></main>" + faux + "&lt;|<table>&amp; \x1e" "1\x1f</table>");
}

// Static addresses of the templates carry the folder's version and are cached for good; every
// other address of a static file, and a file changed since start-up, is asked for again.
TEST(Application, StatiquesVersionnesEnCacheImmuable) {
  namespace fs = std::filesystem;
  // The random suffix keeps runs that share the temporary folder from touching each other's files.
  const fs::path dossier = fs::temp_directory_path() / ("sorvane-static-" + hex_aleatoire(6));
  fs::create_directories(dossier / "js");
  // The stream is a temporary, closed at the end of the statement, so the content is on disk
  // before activer_static looks at the folder.
  std::ofstream(dossier / "js" / "a.js") << "var a = 1;";
  std::ofstream(dossier / "b.css") << "b {}";
  Application app;
  // The static folder is enabled before the template is added, so the version is known when the
  // template's addresses are rewritten.
  app.activer_static(dossier.string());
  const std::string v = app.version_static();
  ASSERT_EQ(v.size(), 16u);
  app.gabarits.ajouter("p.html", "<script src=\"/static/js/a.js\"></script><link href=\"/static/b.css\">'/static/js/a.js'");
  // Addresses in src and href attributes get the version; the same address as bare text in single
  // quotes stays as written.
  EXPECT_EQ(app.gabarits.rendre("p.html", nlohmann::json::object()),
            "<script src=\"/static/v/" + v + "/js/a.js\"></script><link href=\"/static/v/" + v + "/b.css\">'/static/js/a.js'");

  auto obtenir = [&](const std::string& chemin, const std::string& etag = "") {
    auto r = requete("GET", chemin);
    if (!etag.empty()) r.entetes.ajouter("If-None-Match", etag);
    return app.traiter(r);
  };
  struct Cas {
    std::string chemin;
    int statut;
    const char* cache;
  };
  // With the current version a file may be kept a year, 365 × 86,400 = 31,536,000 seconds. No
  // version, or another one, still serves the file but asks for a check each time. A missing file,
  // a path that climbs out of the folder and a bare version give 404.
  for (const auto& c : std::vector<Cas>{{"/static/v/" + v + "/js/a.js", 200, "max-age=31536000, immutable"},
                                       {"/static/js/a.js", 200, "no-cache"},
                                       {"/static/v/0123456789abcdef/js/a.js", 200, "no-cache"},
                                       {"/static/v/" + v + "/absent.js", 404, nullptr},
                                       {"/static/v/" + v + "/../../a.js", 404, nullptr},
                                       {"/static/v/" + v, 404, nullptr}}) {
    auto r = obtenir(c.chemin);
    EXPECT_EQ(r.statut, c.statut) << c.chemin;
    // A null cache marks the 404 cases, which have no file content or caching header to compare.
    if (!c.cache) continue;
    EXPECT_EQ(r.corps, "var a = 1;") << c.chemin;
    EXPECT_EQ(r.entetes.valeur("Cache-Control"), c.cache) << c.chemin;
  }
  auto etag = obtenir("/static/js/a.js").entetes.valeur("ETag");
  // Sending back the ETag of an unchanged file gives 304, so a no-cache address costs a check and
  // not a new download.
  EXPECT_EQ(obtenir("/static/js/a.js", etag).statut, 304);

  // Changed while the server runs: the versioned address no longer promises it, and the next
  // start names the new content with another version.
  std::ofstream(dossier / "js" / "a.js") << "var a = 22;";
  auto r = obtenir("/static/v/" + v + "/js/a.js");
  EXPECT_EQ(r.corps, "var a = 22;");
  EXPECT_EQ(r.entetes.valeur("Cache-Control"), "no-cache");
  // A second application on the same folder stands for a restart: it works out its version from
  // the files as they are now.
  Application suivante;
  suivante.activer_static(dossier.string());
  EXPECT_NE(suivante.version_static(), v);
  fs::remove_all(dossier);
}

TEST(Http, DecodageEtUtf8) {
  // A malformed escape such as %zz is kept as it is, while the valid ones around it are decoded.
  EXPECT_EQ(decoder_url("a%20b%2Fc%zz"), "a b/c%zz");
  // The valid two-byte é is kept; the stray byte FF becomes U+FFFD, written EF BF BD in UTF-8.
  EXPECT_EQ(utf8_valide("ok\xC3\xA9\xFF"), "ok\xC3\xA9\xEF\xBF\xBD");
  auto d = analyser_urlencode("a=1&b=x+y&a=2&vide=");
  // A repeated name keeps all its values in the order sent, and a name with an empty value still
  // counts as present.
  EXPECT_EQ(d.toutes("a"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(d.valeur("b"), "x y");
  EXPECT_TRUE(d.contient("vide"));
  EXPECT_EQ(analyser_cookies("a=1; session=\"x\"")["session"], "x");
}

namespace {

// The flag of a part makes it a file, by adding a filename and a content type. The delimiter is
// fixed to xyz, so it must match the boundary in the request's Content-Type and must not occur in
// a value.
std::string multipart(const std::vector<std::tuple<std::string, std::string, bool>>& parties) {
  std::string r;
  for (const auto& [nom, valeur, fichier] : parties) {
    r += "--xyz\r\nContent-Disposition: form-data; name=\"" + nom + "\"" +
         (fichier ? "; filename=\"" + nom + ".bin\"\r\nContent-Type: application/octet-stream" : "") + "\r\n\r\n" +
         valeur + "\r\n";
  }
  return r + "--xyz--\r\n";
}

}  // namespace

// Fields are bounded in number and in memory whatever the body's size limit; files only by it.
TEST(Http, LimitesDuFormulaire) {
  Application app;
  // Answers "fields/files", so "1/1" means that one field and one file were read.
  app.route("/f", "f", [](Contexte& c) {
    return Reponse::texte(std::to_string(c.req.form.paires().size()) + "/" + std::to_string(c.req.fichiers.size()));
  }, {"POST"});
  const std::string URLENCODE = "application/x-www-form-urlencoded", MULTIPART = "multipart/form-data; boundary=xyz";
  // champs(3) gives "c0=v&c1=v&c2=v": n distinct names with no empty piece between them.
  auto champs = [](int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += (i ? "&c" : "c") + std::to_string(i) + "=v";
    return r;
  };
  std::vector<std::tuple<std::string, std::string, bool>> mille_un;
  for (int i = 0; i < 1001; ++i) mille_un.emplace_back("c" + std::to_string(i), "v", false);
  struct Cas {
    const char* nom;
    std::string type, corps;
    int statut;
    std::string reponse;
  };
  // 1000 fields pass and 1001 are refused, in both encodings. Two fields of 300 KiB add up to the
  // 600 KiB refused for a single one, while a 2 MiB file passes because it does not count as field
  // memory. Too much is a 413; a body that cannot be parsed is a 400.
  std::vector<Cas> cas{
      {"1000 champs", URLENCODE, champs(1000), 200, "1000/0"},
      {"1001 champs", URLENCODE, champs(1001), 413, ""},
      {"des « & » seuls ne font pas de champ", URLENCODE, std::string(100000, '&') + "a=1", 200, "1/0"},
      {"un champ de 600 Kio", URLENCODE, "a=" + std::string(600 * 1024, 'x'), 413, ""},
      {"1001 parties", MULTIPART, multipart(mille_un), 413, ""},
      {"deux champs de 300 Kio", MULTIPART,
       multipart({{"a", std::string(300 * 1024, 'x'), false}, {"b", std::string(300 * 1024, 'x'), false}}), 413, ""},
      {"un fichier de 2 Mio compte hors des champs", MULTIPART,
       multipart({{"a", "1", false}, {"logo", std::string(2 * 1024 * 1024, 'x'), true}}), 200, "1/1"},
      {"multipart sans délimiteur", "multipart/form-data", multipart({{"a", "1", false}}), 400, ""},
      {"multipart illisible", MULTIPART, "n'importe quoi", 400, ""},
  };
  for (const auto& c : cas) {
    auto r = requete("POST", "/f");
    r.entetes.ajouter("Content-Type", c.type);
    r.corps = c.corps;
    auto rep = app.traiter(r);
    EXPECT_EQ(rep.statut, c.statut) << c.nom;
    // After a refusal the request may hold the fields read so far, but no more than the limit and
    // no file.
    if (c.statut == 200) EXPECT_EQ(rep.corps, c.reponse) << c.nom;
    else EXPECT_TRUE(r.form.paires().size() <= 1000 && r.fichiers.empty()) << c.nom;
  }
}

// The body is read only once a rule answers the request: an unknown address or method costs nothing.
TEST(Http, CorpsLuSeulementApresLeRoutage) {
  Application app;
  app.route("/f", "f", [](Contexte& c) { return Reponse::texte(c.req.form.valeur("a")); }, {"POST"});
  struct Cas {
    const char* methode;
    const char* chemin;
    int statut;
    bool lu;
  };
  for (auto c : std::vector<Cas>{{"POST", "/f", 200, true}, {"POST", "/absente", 404, false}, {"PUT", "/f", 405, false}}) {
    auto r = requete(c.methode, c.chemin);
    r.entetes.ajouter("Content-Type", "application/x-www-form-urlencoded");
    bool lu = false;
    // Stands in for the connection: the body is produced when the application asks for it, and the
    // flag records that it did.
    r.lire_corps = [&](int64_t) -> std::optional<std::string> {
      lu = true;
      return std::string("a=b");
    };
    auto rep = app.traiter(r);
    EXPECT_EQ(rep.statut, c.statut) << c.methode << " " << c.chemin;
    // The 404 and the 405 are settled from the path and method alone, so the reader must not have
    // been called for them.
    EXPECT_EQ(lu, c.lu) << c.methode << " " << c.chemin;
  }
}
