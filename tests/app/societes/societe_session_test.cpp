// Entering a société, its edit lock, the per-request binding of its file, the version and
// session gates, the route decorators and the read-only consultation.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "app/socle/config.hpp"
#include "app/societes/consultation_externe.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/db/mapper.hpp"
#include "app/societes/db_societe_bind.hpp"
#include "app/societes/migrations_societe.hpp"
#include "app/cadre/decorators.hpp"
#include "app/securite/mots_de_passe.hpp"
#include "app/societes/societe_session.hpp"
#include "app/plateforme/version_check.hpp"
#include "tests/fixtures/fixtures.hpp"

using namespace sorvane;
using sorvane::test::AppTest;
using sorvane::test::Client;

namespace {

const std::map<std::string, std::string> XHR = {{"X-Requested-With", "XMLHttpRequest"}};

// The endpoints the gates send users to (stand-ins where the real pages are not part of the
// build), and views of the tests that exercise the binding.
void routes_de_test(SorvaneApp& app) {
  auto texte = [](std::string t) { return [t](web::Contexte&) { return web::Reponse::texte(t); }; };
  auto au_besoin = [&](const std::string& motif, const std::string& endpoint, web::Vue vue) {
    if (!app.a_endpoint(endpoint)) app.route(motif, endpoint, vue, {"GET", "POST"});
  };
  au_besoin("/", "auth.index", texte("accueil"));
  au_besoin("/login_local", "auth.login_local", texte("connexion"));
  au_besoin("/profil", "auth.profil", texte("profil"));
  au_besoin("/logout", "auth.logout", texte("deconnexion"));
  au_besoin("/admin/cabinet", "admin.cabinet", texte("cabinet"));
  au_besoin("/dashboard", "societes.dashboard", texte("tableau"));
  au_besoin("/societes/<int:societe_id>/entrer", "societes.entrer_societe", texte("entrer"));
  au_besoin("/societes/<int:societe_id>", "societes.voir_societe", texte("societe"));
  app.route("/_test/entrer/<int:societe_id>", "_test_entrer", [](web::Contexte& ctx) {
    auto r = db::charger<SocieteRegistry>(ctx.central(), portee_cabinet(ctx), *ctx.arg_entier("societe_id"));
    auto res = entrer_dans_societe(ctx, *r, *ctx.current_user, ctx.req.form.get("code_acces"));
    return web::Reponse::texte(res.ok ? "entree" : *res.message, res.ok ? 200 : 409);
  }, {"GET", "POST"});
  app.route("/_test/societes/<int:societe_id>", "_test_voir", societe_active_required([](web::Contexte& ctx) {
              return web::Reponse::texte(ctx.societe().scalaire<std::string>("SELECT raison_sociale FROM societes"));
            }));
  app.route("/_test/societes/<int:societe_id>/ecrire/<marque>", "ecrire", societe_active_required([](web::Contexte& ctx) {
              ctx.societe().executer("INSERT INTO exercices (societe_id, code, date_debut, date_fin) VALUES (?, ?, ?, ?)",
                                     {*ctx.arg_entier("societe_id"), ctx.view_args["marque"], "2025-01-01", "2025-12-31"});
              return web::Reponse::texte("ok");
            }));
  app.route("/_test/reserve", "reserve", admin_required([](web::Contexte&) { return web::Reponse::texte("admin"); }));
  app.route("/_test/page", "page", web::login_required([](web::Contexte&) { return web::Reponse::texte("page"); }));
  app.route("/_test/retour", "retour", [](web::Contexte&) { return web::Reponse::redirection("/_test/page"); });
  app.route("/_test/mauvais", "mauvais", [](web::Contexte&) { return web::Reponse::texte("non", 400); });
  app.route("/_test/liberer", "liberer", [](web::Contexte& ctx) {
    ctx.central().executer("UPDATE societes_registry SET locked_by_id = NULL");
    return web::Reponse::texte("libre");
  });
}

// The flash messages waiting in the client's session (a route every gate lets through).
std::string flashes(SorvaneApp& app, Client& c) {
  if (!app.a_endpoint("_flashes")) {
    app.route("/_flashes", "_flashes", [](web::Contexte& ctx) { return web::Reponse::json(web::messages_flash(ctx)); });
    app.ENDPOINTS_AUTORISES_VERSION_OBSOLETE.insert("_flashes");
  }
  return c.get("/_flashes").corps;
}

struct Cabinet1 {
  AppTest t;
  int64_t cabinet, admin, collegue, societe;
  Cabinet1() {
    routes_de_test(*t.app);
    cabinet = t.creer_cabinet();
    admin = t.creer_utilisateur(cabinet, "admin@cab.bj", true);
    collegue = t.creer_utilisateur(cabinet, "awa@cab.bj");
    societe = t.creer_societe(cabinet, "Alpha SARL");
    t.donner_acces(societe, collegue, cabinet);
  }
};

}  // namespace

TEST(Verrou, EntreeConcurrenteUnSeulGagne) {
  Cabinet1 f;
  int64_t autre = f.t.creer_utilisateur(f.cabinet, "ben@cab.bj");
  f.t.donner_acces(f.societe, autre, f.cabinet);
  for (int essai = 0; essai < 5; ++essai) {
    f.t.central().executer("UPDATE societes_registry SET locked_by_id = NULL, locked_at = NULL");
    Client a(*f.t.app), b(*f.t.app);
    f.t.connecter(a, f.collegue);
    f.t.connecter(b, autre);
    std::atomic<int> entrees{0};
    std::string chemin = "/_test/entrer/" + std::to_string(f.societe);
    std::thread ta([&] { if (a.get(chemin).statut == 200) ++entrees; });
    std::thread tb([&] { if (b.get(chemin).statut == 200) ++entrees; });
    ta.join();
    tb.join();
    EXPECT_EQ(entrees.load(), 1);
  }
  // The loser is told who holds the société.
  Client c(*f.t.app);
  f.t.connecter(c, autre);
  f.t.central().executer("UPDATE societes_registry SET locked_by_id = ?, locked_at = ?", {f.collegue, maintenant_utc()});
  auto r = c.get("/_test/entrer/" + std::to_string(f.societe));
  EXPECT_EQ(r.corps, "Cette société est actuellement occupée par Awa Dupont.");
}

TEST(Verrou, ExpirationRafraichissementEtCodeAcces) {
  Cabinet1 f;
  SocieteRegistry r;
  auto maintenant = maintenant_utc();
  r.locked_by_id = 1;
  r.locked_at = maintenant - std::chrono::minutes(30);
  EXPECT_FALSE(r.verrou_est_expire(maintenant));
  EXPECT_TRUE(r.verrou_actif_pour_autre(2, maintenant));
  r.locked_at = maintenant - std::chrono::minutes(30) - std::chrono::microseconds(1);
  EXPECT_TRUE(r.verrou_est_expire(maintenant));
  EXPECT_FALSE(r.verrou_actif_pour_autre(2, maintenant));
  r.locked_at.reset();
  EXPECT_TRUE(r.verrou_est_expire(maintenant));
  EXPECT_FALSE(r.verrou_actif_pour_autre(1, maintenant));

  // A lapsed lock of another user is taken over.
  f.t.central().executer("UPDATE societes_registry SET locked_by_id = ?, locked_at = ?",
                         {f.admin, maintenant - std::chrono::minutes(31)});
  Client c(*f.t.app);
  f.t.connecter(c, f.collegue);
  std::string entrer = "/_test/entrer/" + std::to_string(f.societe);
  EXPECT_EQ(c.get(entrer).statut, 200);
  auto ligne = f.t.central().premiere("SELECT locked_by_id, locked_at FROM societes_registry WHERE id = ?", {f.societe});
  EXPECT_EQ(ligne->get<int64_t>(0), f.collegue);

  // The lock follows the user's successful requests (a redirect counts), not the failed ones.
  auto ancien = maintenant - std::chrono::minutes(10);
  auto locked_at = [&] {
    return f.t.central().scalaire<db::Horodatage>("SELECT locked_at FROM societes_registry WHERE id = ?", {f.societe});
  };
  f.t.central().executer("UPDATE societes_registry SET locked_at = ?", {ancien});
  c.get("/_test/mauvais");
  EXPECT_EQ(locked_at(), ancien);
  c.get("/_test/retour");
  EXPECT_GT(locked_at(), ancien);
  // A lock released by the request itself is not taken again after it.
  f.t.central().executer("UPDATE societes_registry SET locked_at = ?", {ancien});
  EXPECT_EQ(c.get("/_test/liberer").corps, "libre");
  EXPECT_FALSE(f.t.central().premiere("SELECT locked_by_id FROM societes_registry WHERE id = ?", {f.societe})->get<std::optional<int64_t>>(0));
  EXPECT_EQ(locked_at(), ancien);
  f.t.central().executer("UPDATE societes_registry SET locked_by_id = ?", {f.collegue});

  // An access code: refused without it, accepted with it.
  f.t.central().executer("UPDATE societes_registry SET locked_by_id = NULL, code_acces_hash = ?",
                         {generer_hash_mot_de_passe("1234")});
  EXPECT_EQ(c.get(entrer).corps, "Code d'accès incorrect.");
  EXPECT_EQ(c.post(entrer, {{"code_acces", "1234"}}).statut, 200);

  // An inactive user is refused before the code is looked at.
  f.t.app->route("/_test/entrer_inactif", "_entrer_inactif", [&](web::Contexte& ctx) {
    auto r = db::charger<SocieteRegistry>(ctx.central(), db::Portee::cabinet(f.cabinet), f.societe);
    auto u = *db::charger<Utilisateur>(ctx.central(), db::Portee::cabinet(f.cabinet), f.collegue);
    u.actif = false;
    return web::Reponse::texte(*entrer_dans_societe(ctx, *r, u, std::string("1234")).message);
  });
  EXPECT_EQ(c.get("/_test/entrer_inactif").corps,
            "Votre compte a été désactivé ou supprimé. Contactez votre administrateur.");
}

TEST(Liaison, DeuxRequetesSurDeuxSocietesNeSeMelangentPas) {
  Cabinet1 f;
  int64_t beta = f.t.creer_societe(f.cabinet, "Beta SA");
  int64_t autre = f.t.creer_utilisateur(f.cabinet, "ben@cab.bj");
  f.t.donner_acces(beta, autre, f.cabinet);
  Client a(*f.t.app), b(*f.t.app);
  f.t.connecter(a, f.collegue, f.societe);
  f.t.connecter(b, autre, beta);
  auto ecrire = [&](Client& c, int64_t sid, const std::string& marque) {
    for (int i = 0; i < 40; ++i)
      ASSERT_EQ(c.get("/_test/societes/" + std::to_string(sid) + "/ecrire/" + marque + std::to_string(i)).statut, 200);
  };
  std::thread ta([&] { ecrire(a, f.societe, "A"); });
  std::thread tb([&] { ecrire(b, beta, "B"); });
  ta.join();
  tb.join();
  auto compter = [&](int64_t sid, const std::string& prefixe) {
    auto base = db::Base::ouvrir("sqlite:///" + Config::chemin_db_societe(f.t.app->config, sid));
    auto c = base->emprunter();
    return c->scalaire<int64_t>("SELECT COUNT(*) FROM exercices WHERE code LIKE ?", {prefixe + "%"});
  };
  EXPECT_EQ(compter(f.societe, "A"), 40);
  EXPECT_EQ(compter(f.societe, "B"), 0);
  EXPECT_EQ(compter(beta, "B"), 40);
  EXPECT_EQ(compter(beta, "A"), 0);
  EXPECT_EQ(a.get("/_test/societes/" + std::to_string(f.societe)).corps, "Alpha SARL");
}

TEST(Liaison, RegistreDisparuDroitRetireEtFichierTropRecent) {
  Cabinet1 f;
  Client c(*f.t.app);
  f.t.connecter(c, f.collegue, f.societe);
  std::string page = "/_test/societes/" + std::to_string(f.societe);
  EXPECT_EQ(c.get(page).corps, "Alpha SARL");

  // The right is withdrawn: the next request gives the société up.
  f.t.central().executer("DELETE FROM societe_utilisateurs WHERE utilisateur_id = ?", {f.collegue});
  auto r = c.get(page);
  EXPECT_EQ(r.statut, 302);
  EXPECT_EQ(r.entetes.valeur("Location"),
            "/societes/" + std::to_string(f.societe) + "/entrer?suite=%2F_test%2Fsocietes%2F" + std::to_string(f.societe));
  // Entering refuses it again on the way to the dashboard: the user reads the refusal once.
  EXPECT_TRUE(c.get(r.entetes.valeur("Location")).entetes.valeur("Location").ends_with("/dashboard"));
  auto lus = flashes(*f.t.app, c);
  const std::string refuse = "Vous n'avez pas accès à cette société.";
  ASSERT_NE(lus.find(refuse), std::string::npos) << lus;
  EXPECT_EQ(lus.find(refuse, lus.find(refuse) + 1), std::string::npos) << lus;

  // A file written by a newer program is refused with both versions.
  int64_t gamma = f.t.creer_societe(f.cabinet, "Gamma SA");
  f.t.donner_acces(gamma, f.collegue, f.cabinet);
  {
    auto base = db::Base::ouvrir("sqlite:///" + Config::chemin_db_societe(f.t.app->config, gamma));
    base->emprunter()->executer("PRAGMA user_version = 99");
  }
  page = "/_test/societes/" + std::to_string(gamma);
  Client d(*f.t.app);
  f.t.connecter(d, f.collegue, gamma);
  auto refus = d.get(page, XHR);
  EXPECT_EQ(refus.statut, 302);
  EXPECT_EQ(refus.entetes.valeur("Location"), "/dashboard");
  EXPECT_NE(flashes(*f.t.app, d).find("(schéma v99, cette installation gère v" + std::to_string(APP_DB_VERSION_SOCIETE) + ")"), std::string::npos);
  // The keys are gone: the decorator sends the user through the entry again.
  EXPECT_EQ(d.get(page).entetes.valeur("Location"),
            "/societes/" + std::to_string(gamma) + "/entrer?suite=%2F_test%2Fsocietes%2F" + std::to_string(gamma));
}

TEST(Liaison, MigrationRelevantLaVersionMinimaleDuCabinet) {
  struct Cas {
    std::optional<std::string> avant;
    std::string apres;
  };
  for (const auto& cas : std::vector<Cas>{{std::nullopt, "1.2.0"}, {"1.1.9", "1.2.0"}, {"1.10.0", "1.10.0"}}) {
    Cabinet1 f;
    {
      auto base = db::Base::ouvrir("sqlite:///" + Config::chemin_db_societe(f.t.app->config, f.societe));
      base->emprunter()->executer("PRAGMA user_version = 0");
    }
    f.t.central().executer("UPDATE cabinets SET version_min_requise = ?", {cas.avant});
    Client c(*f.t.app);
    f.t.connecter(c, f.collegue, f.societe);
    c.get("/_test/page");
    EXPECT_EQ(f.t.central().scalaire<std::string>("SELECT version_min_requise FROM cabinets"), cas.apres);
  }
}

TEST(Portes, VersionMinimaleDuCabinetEtDeLaPlateforme) {
  Cabinet1 f;
  Client c(*f.t.app), adm(*f.t.app);
  f.t.connecter(c, f.collegue);
  f.t.connecter(adm, f.admin);
  f.t.central().executer("UPDATE cabinets SET version_min_requise = '1.10.0'");
  auto page = c.get("/_test/page");
  EXPECT_EQ(page.statut, 302);
  EXPECT_EQ(page.entetes.valeur("Location"), "/profil");  // a page it may open: no redirect loop
  EXPECT_NE(flashes(*f.t.app, c).find("(version 1.10.0 requise, vous avez la 1.2.0)"), std::string::npos);
  EXPECT_EQ(c.get("/profil").statut, 200);
  EXPECT_EQ(adm.get("/_test/page").entetes.valeur("Location"), "/admin/cabinet");
  auto json = nlohmann::json::parse(c.get("/_test/page", XHR).corps);
  EXPECT_EQ(json, (nlohmann::json{{"error", "version_obsolete"}, {"version_requise", "1.10.0"}}));
  EXPECT_EQ(c.get("/inexistante", XHR).statut, 403);  // an unknown address gets the gate's answer
  for (const char* v : {"1.2.0", "1.1.9", "abc", ""}) {
    f.t.central().executer("UPDATE cabinets SET version_min_requise = ?", {std::string(v)});
    EXPECT_EQ(c.get("/_test/page").corps, "page") << v;
  }

  version_check::enregistrer_reponse("1.2.0", "2.0", "https://www.sorvane.com/telecharger");
  auto bloque = c.get("/_test/page", {{"Accept", "text/html"}});
  EXPECT_EQ(bloque.statut, 426);
  EXPECT_NE(bloque.corps.find("https://www.sorvane.com/telecharger"), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(c.get("/_test/page", XHR).corps)["error"], "mise_a_jour_requise");
  EXPECT_NE(c.get("/logout").statut, 426);
  Client anonyme(*f.t.app);
  EXPECT_EQ(anonyme.get("/login_local").statut, 200);
  version_check::reinitialiser();
  EXPECT_EQ(adm.get("/_test/page").corps, "page");
}

TEST(Portes, SessionCoupeeEtSocieteArchivee) {
  Cabinet1 f;
  Client c(*f.t.app);
  f.t.connecter(c, f.collegue, f.societe);
  EXPECT_EQ(c.get("/_test/page").corps, "page");
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  f.t.central().executer("UPDATE cabinets SET force_logout_at = ?", {maintenant_utc()});
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(nlohmann::json::parse(c.get("/_test/page", XHR).corps)["error"], "session_invalidee");
  EXPECT_EQ(c.get("/_test/page").entetes.valeur("Location").rfind("/?next=", 0), 0u);  // anonymous now

  Client d(*f.t.app);
  f.t.connecter(d, f.collegue);
  auto r = d.get("/_test/page");
  EXPECT_EQ(r.corps, "page");  // logged in after the cut-off: the session stays
  f.t.central().executer("UPDATE cabinets SET force_logout_at = NULL, bascule_saas_le = ?", {maintenant_utc()});
  EXPECT_EQ(d.get("/_test/page").entetes.valeur("Location"), "/login_local");
  f.t.central().executer("UPDATE cabinets SET bascule_saas_le = NULL");

  Client e(*f.t.app);
  f.t.connecter(e, f.collegue, f.societe);
  f.t.central().executer("UPDATE societes_registry SET archivee = ?", {true});
  auto refus = e.get("/_test/page");
  EXPECT_EQ(refus.entetes.valeur("Location"), "/societes/" + std::to_string(f.societe));
  EXPECT_EQ(nlohmann::json::parse(e.get("/_test/page", XHR).corps)["error"], "societe_archivee");
  EXPECT_EQ(e.get("/societes/" + std::to_string(f.societe)).statut, 200);  // the société's page stays open
  EXPECT_EQ(e.get("/profil").statut, 200);
  EXPECT_EQ(e.get("/favicon.ico").statut, 200);  // the icon of the pages that stay open
  EXPECT_EQ(e.get("/nulle-part", XHR).statut, 403);
}

TEST(Decorateurs, AdministrateurEtSocieteActive) {
  Cabinet1 f;
  Client c(*f.t.app);
  EXPECT_EQ(c.get("/_test/reserve").entetes.valeur("Location"), "/?next=%2F_test%2Freserve");
  EXPECT_NE(flashes(*f.t.app, c).find("Veuillez vous connecter pour accéder à cette page."), std::string::npos);
  f.t.connecter(c, f.collegue);
  auto r = c.get("/_test/reserve", XHR);
  EXPECT_EQ(r.statut, 302);
  EXPECT_EQ(r.entetes.valeur("Location"), "/dashboard");
  EXPECT_NE(flashes(*f.t.app, c).find("Accès réservé à l'administrateur du cabinet."), std::string::npos);

  int64_t beta = f.t.creer_societe(f.cabinet, "Beta SA");
  f.t.connecter(c, f.collegue, f.societe);
  EXPECT_EQ(c.get("/_test/societes/" + std::to_string(beta)).entetes.valeur("Location"),
            "/societes/" + std::to_string(beta) + "/entrer?suite=%2F_test%2Fsocietes%2F" + std::to_string(beta));
  Client d(*f.t.app);
  f.t.connecter(d, f.admin);
  EXPECT_EQ(d.get("/_test/reserve").corps, "admin");
}

TEST(Consultation, LectureSeuleParJeton) {
  Cabinet1 f;
  int64_t beta = f.t.creer_societe(f.cabinet, "Beta SA");
  int64_t etranger_cab = f.t.creer_cabinet("Autre cabinet");
  int64_t etranger = f.t.creer_utilisateur(etranger_cab, "x@autre.bj", true);
  std::string jeton;
  f.t.app->route("/_test/consulter/<int:sid>", "_consulter", [&](web::Contexte& ctx) {
    auto r = db::charger<SocieteRegistry>(ctx.central(), db::Portee::sans_filtre("test"), *ctx.arg_entier("sid"));
    try {
      if (ctx.req.args.contient("ouvrir")) jeton = ouvrir_consultation(ctx, *r);
      auto s = session_lecture_seule(ctx, *r, ctx.req.args.valeur("jeton", jeton));
      auto nom = s->connexion().scalaire<std::string>("SELECT raison_sociale FROM societes");
      try {
        s->connexion().executer("UPDATE societes SET raison_sociale = 'modifiée'");
        return web::Reponse::texte("écrit !");
      } catch (const std::exception&) {
        return web::Reponse::texte(nom);
      }
    } catch (const AccesLectureSeuleRefuse& e) {
      return web::Reponse::texte(e.what(), 403);
    }
  });
  Client c(*f.t.app);
  f.t.connecter(c, f.admin, f.societe);
  EXPECT_EQ(c.get("/_test/consulter/" + std::to_string(f.societe) + "?ouvrir=1").corps,
            "Cette société est actuellement ouverte en écriture sur ce poste -- utilisez la vue normale, pas la "
            "consultation externe.");
  EXPECT_EQ(c.get("/_test/consulter/" + std::to_string(beta) + "?ouvrir=1").corps, "Beta SA");
  EXPECT_EQ(jeton.size(), 32u);
  EXPECT_EQ(c.get("/_test/consulter/" + std::to_string(beta)).corps, "Beta SA");
  // The token names one société and one user.
  EXPECT_EQ(c.get("/_test/consulter/" + std::to_string(f.societe) + "?jeton=" + jeton).statut, 403);
  Client e(*f.t.app);
  f.t.connecter(e, etranger);
  EXPECT_EQ(e.get("/_test/consulter/" + std::to_string(beta) + "?jeton=" + jeton).statut, 403);
  EXPECT_EQ(e.get("/_test/consulter/" + std::to_string(beta) + "?ouvrir=1").corps, "Vous n'avez pas accès à cette société.");

  std::filesystem::remove(Config::chemin_db_societe(f.t.app->config, beta));
  EXPECT_EQ(c.get("/_test/consulter/" + std::to_string(beta)).corps, "Fichier de la société introuvable pour la consultation.");

  std::filesystem::create_directories(f.t.dossier + "/consultation_externe/x");
  nettoyer_fantomes_orphelins(f.t.dossier);
  EXPECT_FALSE(std::filesystem::exists(f.t.dossier + "/consultation_externe"));
}

TEST(Requetes, ChargerOuIntrouvable) {
  Cabinet1 f;
  f.t.app->route("/_test/registre/<int:id>", "_registre", [](web::Contexte& ctx) {
    auto r = charger_ou_404<SocieteRegistry>(ctx.central(), portee_cabinet(ctx), *ctx.arg_entier("id"));
    auto premier = premier_ou_404<SocieteRegistry>(ctx.central(), portee_cabinet(ctx), "nom_affichage = ?", {r.nom_affichage});
    return web::Reponse::texte(premier.nom_affichage);
  });
  int64_t etranger = f.t.creer_societe(f.t.creer_cabinet("Autre"), "Étrangère SA");
  Client c(*f.t.app);
  f.t.connecter(c, f.admin);
  EXPECT_EQ(c.get("/_test/registre/" + std::to_string(f.societe)).corps, "Alpha SARL");
  EXPECT_EQ(c.get("/_test/registre/" + std::to_string(etranger), XHR).statut, 404);  // another cabinet's row
  EXPECT_EQ(c.get("/_test/registre/999", XHR).statut, 404);
}
