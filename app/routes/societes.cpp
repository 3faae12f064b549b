// The selector of sociétés, entering and leaving one, and who may open it with which modules.
// The creation wizard is in societes_creation.cpp, the société's page and its fiscal years in
// societes_exercices.cpp, the modification wizard in societes_modification.cpp.
#include "app/routes/societes.hpp"
#include "app/routes/production.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "app/cadre/application.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/securite/crypto_societe.hpp"
#include "app/db/mapper.hpp"
#include "app/db/schema.hpp"
#include "app/societes/db_societe_bind.hpp"
#include "app/cadre/decorators.hpp"
#include "app/socle/journal.hpp"
#include "app/securite/journal_audit.hpp"
#include "app/models_societe/modules.hpp"
#include "app/societes/module_access.hpp"
#include "app/cadre/pages.hpp"
#include "app/societes/registre.hpp"
#include "app/societes/societe_session.hpp"
#include "app/comptabilite/exercices.hpp"
#include "app/valeurs/decimal.hpp"
#include "app/valeurs/nombres.hpp"

namespace sorvane::routes {

using nlohmann::json;

// The endpoint is looked up before the redirect is built, so an application assembled without the
// blueprint that owns it still gets an answer: the user lands on "/".
web::Reponse rediriger_ou_racine(web::Contexte& ctx, const std::string& endpoint) {
  if (ctx.app.a_endpoint(endpoint)) return web::rediriger(ctx, endpoint);
  return web::Reponse::redirection("/");
}

namespace {

std::string id_texte(int64_t id) { return std::to_string(id); }

// The one shape in which the pages of this code receive a société's card: list, access code page,
// occupied page and access page. Missing summaries become "" or 0, so a template finds the same
// keys for a société that has no fiscal year yet. Of the access code, only its existence is given.
json registry_json(const SocieteRegistry& r) {
  return {{"id", r.id},
          {"nom_affichage", r.nom_affichage},
          {"numero_dossier_resume", r.numero_dossier_resume.value_or("")},
          {"pays_resume", r.pays_resume.value_or("")},
          {"nb_exercices_resume", r.nb_exercices_resume.value_or(0)},
          {"exercice_actif_code_resume", r.exercice_actif_code_resume.value_or("")},
          {"archivee", r.archivee},
          {"protegee_par_code", r.protegee_par_code()}};
}

// ------------------------------------------------------------------ dashboard

web::Reponse dashboard(web::Contexte& ctx) {
  // The cabinet's first page may be its production board; the list stays one click away.
  if (ctx.req.args.valeur("liste") != "1" && ctx.app.a_endpoint("production.tableau") &&
      accueil_tableau_de_production(ctx))
    return web::rediriger(ctx, "production.tableau");
  const auto& u = *ctx.current_user;
  // Both queries below are bound to the cabinet of the logged-in user, whatever his role.
  auto portee = db::Portee::cabinet(u.cabinet_id);
  std::vector<SocieteRegistry> liste;
  // An administrator sees the active sociétés of the cabinet without needing a right of his own;
  // the others go through their rows in societe_utilisateurs. Sorting by id after the name keeps
  // two sociétés of the same name in a steady order.
  if (u.is_admin) {
    liste = db::lister<SocieteRegistry>(ctx.central(), portee, "actif = ?", {true}, "nom_affichage, id");
  } else {
    liste = db::lister<SocieteRegistry>(
        ctx.central(), portee, "actif = ? AND id IN (SELECT societe_id FROM societe_utilisateurs WHERE utilisateur_id = ?)",
        {true, u.id}, "nom_affichage, id");
  }
  json societes = json::array();
  for (const auto& r : liste) {
    auto j = registry_json(r);
    // On-line the test stops at its first half and no société is shown as occupied, in keeping
    // with entrer_societe, which ignores the lock there.
    j["est_occupee_par_autre"] = !app_de(ctx).en_ligne && r.verrou_actif_pour_autre(u.id);
    j["url_entrer"] = ctx.app.url_for("societes.entrer_societe", {{"societe_id", id_texte(r.id)}});
    societes.push_back(std::move(j));
  }
  // The address of the production board is empty when that endpoint is not registered. Creation is
  // refused in one case: an external account that is not an administrator.
  json v = {{"societes", societes},
            {"aucune", societes.empty()},
            {"url_creer", ctx.app.url_for("societes.creer_societe")},
            {"url_tableau_production", ctx.app.a_endpoint("production.tableau") ? ctx.app.url_for("production.tableau") : ""},
            {"peut_creer", u.is_admin || !u.est_compte_externe()}};
  // The key is left out altogether when the session holds no open société; it is not sent as null
  // or 0.
  if (auto sid = ctx.session.entier("societe_active_id")) v["societe_ouverte_id"] = *sid;
  return page(ctx, "user/dashboard.html", v, "Mes sociétés");
}

// ------------------------------------------------------------------ entering and leaving

web::Reponse page_code_acces(web::Contexte& ctx, const SocieteRegistry& r) {
  // The form goes back to the route that shows it: entrer_societe answers a GET with this page and
  // reads the code from the POST. The same page is returned after a wrong code.
  json v = {{"registry", registry_json(r)},
            {"url_entrer", ctx.app.url_for("societes.entrer_societe", {{"societe_id", id_texte(r.id)}})},
            {"url_dashboard", ctx.app.url_for("societes.dashboard")}};
  return page(ctx, "user/societe_code_acces.html", v, "Code d'accès");
}

// Adds the missing tables, then reads the société's own row. A failure to create tables is
// ignored, since the read that follows decides. An exception in the read gives one second try,
// while a row that is simply absent returns at once. The caller therefore gets nullopt both for an
// empty file and for one that failed twice, and treats the two alike.
std::optional<Societe> lire_societe(web::Contexte& ctx, int64_t id) {
  for (int essai = 0; essai < 2; ++essai) {
    try {
      try {
        db::creer_tables_manquantes(ctx.societe(), tables_societe());
      } catch (const std::exception&) {
      }
      return db::charger<Societe>(ctx.societe(), db::Portee::societe(id), id);
    } catch (const std::exception&) {
    }
  }
  return std::nullopt;
}

// An administrator holding the société's data key seals it again for those who lack it; the
// repair is committed only when it wrote something.
void reparer_scellements(web::Contexte& ctx, const SocieteRegistry& registry, const crypto_societe::Octets& dek,
                         const Utilisateur& moi) {
  auto& c = ctx.central();
  c.commencer();
  try {
    if (crypto_societe::reparer_enveloppes(ctx, registry, dek, moi.id) > 0) c.valider();
    else c.annuler();
  } catch (const std::exception& e) {
    // On a full disk the repair waits for the next entry; the société opens all the same.
    if (!db::disque_plein(e)) throw;
    // The transaction begun above is still open when the exception arrives; it is rolled back here
    // because the entry goes on after this function and uses the central database again.
    annuler_transactions(ctx);
    journal::warning("app", "Disque plein : scellement des clés de la société " + std::to_string(registry.id) +
                                " remis à la prochaine ouverture.");
  }
}

// ------------------------------------------------------------------ the migration of a large older file

// What the progress page shows of the migration of the société's file, in the house's figures.
json etat_migration_json(web::Contexte& ctx, int64_t societe_id) {
  // Serves both the first display of the progress page and its polling, so the two show the same
  // figures.
  auto e = etat_migration_societe(ctx, societe_id);
  // With no migration known, the answer holds these two keys and nothing else: a reader must test
  // "statut" before it uses a count.
  if (!e) return {{"success", true}, {"statut", "aucune"}};
  using S = db::EtatMigration::Statut;
  // The fraction is cut, not rounded: a speed of 1234.9 rows per second is shown as 1234.
  auto entier = [](double v) { return nombres::fmt_nombre(Decimal(static_cast<int64_t>(v)), 0); };
  // Any state other than running or finished is given as "echec", the word etat_migration tests to
  // release the lock. The text of the speed stays empty until a speed is known, whereas the number
  // is then 0.
  json j = {{"success", true},
            {"statut", e->statut == S::EnCours ? "en_cours" : e->statut == S::Terminee ? "terminee" : "echec"},
            {"libelle", e->libelle},
            {"phase", e->phase},
            {"etape", e->etape},
            {"etapes", e->etapes},
            {"unite", e->unite},
            {"faites", e->faites},
            {"total", e->total},
            {"faites_texte", entier(static_cast<double>(e->faites))},
            {"total_texte", entier(static_cast<double>(e->total))},
            {"vitesse", static_cast<int64_t>(e->lignes_par_seconde)},
            {"vitesse_texte", e->lignes_par_seconde > 0 ? entier(e->lignes_par_seconde) : ""},
            {"secondes", static_cast<int64_t>(e->secondes)}};
  // The phases over, each with its count and its time, so that every step is seen to have counted.
  json finies = json::array();
  // A phase whose total is unknown or zero keeps its time but has an empty count, so that no "0
  // sur 0" is shown.
  for (const auto& f : e->finies) {
    char s[32];
    // The time is first rounded to one decimal as text, then read back as a Decimal so that it
    // goes through the same number formatting as the other figures: 12.34 becomes "12.3" before it
    // is formatted.
    std::snprintf(s, sizeof s, "%.1f", f.secondes);
    finies.push_back({{"libelle", f.libelle},
                      {"faites", f.faites},
                      {"total", f.total},
                      {"a_total", f.total > 0},
                      {"compte_texte", f.total > 0 ? entier(static_cast<double>(f.faites)) + " " + f.unite + " sur " +
                                                         entier(static_cast<double>(f.total))
                                                   : ""},
                      {"secondes_texte", nombres::fmt_nombre(Decimal::lire(s).value_or(Decimal()), 1) + " s"}});
  }
  j["finies"] = finies;
  j["a_finies"] = !finies.empty();
  // Whole-number division rounds down: 1 row of 3 gives 33, and 999 of 1000 give 99, so 100 does
  // not appear before the last row. The cap covers a count that runs past the total, and a total
  // of 0 gives 0 instead of a division by zero.
  j["pourcentage"] = e->total > 0 ? std::min<int64_t>(100, e->faites * 100 / e->total) : 0;
  // What the page's template tests (it reads every number as a text).
  j["a_etape"] = e->etape > 0;
  j["a_total"] = e->total > 0;
  j["a_vitesse"] = e->lignes_par_seconde > 0;
  j["en_echec"] = e->statut == S::Echouee;
  // Present on failure only, together with "en_echec".
  if (e->statut == S::Echouee) j["message"] = message_echec_migration(e->echec);
  return j;
}

}  // namespace

// `suite` is the address the page is given for afterwards. The caller chooses it, and it goes to
// the template as it stands. When the card is not found the name stays empty and the page is still
// built.
web::Reponse page_migration_societe(web::Contexte& ctx, int64_t societe_id, const std::string& suite) {
  std::string nom;
  if (auto r = registre::registry_ou_404(ctx, societe_id)) nom = r->nom_affichage;
  json v = {{"nom", nom},
            {"etat", etat_migration_json(ctx, societe_id)},
            {"url_etat", ctx.app.url_for("societes.etat_migration", {{"societe_id", id_texte(societe_id)}})},
            {"url_suite", suite},
            {"url_dashboard", ctx.app.url_for("societes.dashboard")}};
  return page(ctx, "user/migration_societe.html", v, "Mise à jour de la société");
}

namespace {

// Polled by the progress page. Once the migration has failed, the lock its entry took is given
// back, the user not being in the société.
web::Reponse etat_migration(web::Contexte& ctx) {
  // The dereference relies on the route: "<int:societe_id>" matches only with a number there. The
  // other handlers of this code that read an id from the path rest on the same rule, so renaming a
  // route parameter means renaming it in its handler too.
  int64_t societe_id = *ctx.arg_entier("societe_id");
  auto registry = registre::registry_ou_404(ctx, societe_id);
  // The right is checked at each poll. The refusal is a JSON body with status 403, not a redirect
  // as in the page handlers, because the caller reads JSON.
  if (!registry || !registre::utilisateur_a_acces_registry(ctx, *registry, *ctx.current_user))
    return web::Reponse::json({{"success", false}, {"error", "Accès non autorisé"}}, 403);
  auto j = etat_migration_json(ctx, societe_id);
  // An empty session value differs from every id, so a user with no société open counts as outside
  // this one. A user who is really working in it keeps his lock even if a failed state is still
  // being reported.
  if (j["statut"] == "echec" && ctx.session.entier("societe_active_id") != societe_id)
    liberer_verrou_societe(ctx, *registry, ctx.current_user->id);
  return web::Reponse::json(j);
}

// Session key of the page asked for before the entry. It lives in the session because an entry can
// take more than one request, for instance when the access code must be typed in between.
// entrer_societe sets it and apres_entree uses it up.
constexpr const char* CLE_SUITE_ENTREE = "suite_entree";

// A path of this site's pages of société `societe_id` ("/societes/12/declarations?mois=3"): never
// another site, nor another société's page.
bool suite_de_la_societe(const std::string& suite, int64_t societe_id) {
  // The closing slash is part of the test: for société 1 the prefix is "/societes/1/", which
  // "/societes/12/declarations" does not match. The bare "/societes/1" is refused as well and
  // leads to the default page.
  const std::string prefixe = "/societes/" + id_texte(societe_id) + "/";
  if (suite.size() > 2000 || !suite.starts_with(prefixe)) return false;
  // The value ends up in a redirect, hence the refusal of line breaks and backslashes. The
  // searches cover the whole text, query included, so "?x=a//b" is turned down too.
  return suite.find_first_of("\\\r\n") == std::string::npos && suite.find("//") == std::string::npos &&
         suite.find("/../") == std::string::npos;
}

// Where the user goes once in the société: the page he asked for, else the société's own.
web::Reponse apres_entree(web::Contexte& ctx, int64_t societe_id) {
  // Taken out of the session before it is judged, so it serves once at most. It is tested again
  // here against the société really entered, because the value kept may have been stored on the
  // way to another one.
  auto suite = ctx.session.texte(CLE_SUITE_ENTREE);
  ctx.session.retirer(CLE_SUITE_ENTREE);
  if (suite && suite_de_la_societe(*suite, societe_id)) return web::Reponse::redirection(*suite);
  return web::rediriger(ctx, "societes.voir_societe", {{"societe_id", id_texte(societe_id)}});
}

// Handles both the click on a société (GET) and the sending of its access code (POST). The order
// matters: account, card and right are settled first, then the shortcut for a société already
// open, then the lock and the code, and only then does entrer_dans_societe open it. What follows
// that call must undo the entry if it gives up, as the unreadable file does below.
web::Reponse entrer_societe(web::Contexte& ctx) {
  int64_t societe_id = *ctx.arg_entier("societe_id");
  // The account is read afresh from the central database, and this row, not the session's user,
  // decides the rights and the lock in the rest of the function.
  auto u = db::charger<Utilisateur>(ctx.central(), db::Portee::cabinet(ctx.current_user->cabinet_id),
                                    ctx.current_user->id);
  if (!u || !u->actif) {
    web::logout_user(ctx);
    ctx.session.vider();
    web::flash(ctx, "Votre compte a été désactivé ou supprimé. Contactez votre administrateur.", "danger");
    return rediriger_ou_racine(ctx, "auth.index");
  }
  auto registry = registre::registry_ou_404(ctx, societe_id);
  if (!registry) {
    web::flash(ctx, "Société introuvable ou accès non autorisé.", "danger");
    return web::rediriger(ctx, "societes.dashboard");
  }
  if (!registre::utilisateur_a_acces_registry(ctx, *registry, *u)) {
    web::flash(ctx, "Vous n'avez pas accès à cette société.", "danger");
    return web::rediriger(ctx, "societes.dashboard");
  }
  // The page asked for before the entry: a path of this site under the société's own pages.
  const std::string suite = ctx.req.args.valeur("suite");
  // A GET without a valid page clears the one remembered, so an old request does not divert a new
  // entry. A POST leaves it alone, since the code form posts to an address without "suite": a GET
  // with "?suite=/societes/12/declarations" shows the code page, the POST brings the code, and the
  // page is still known.
  if (suite_de_la_societe(suite, societe_id)) ctx.session.fixer(CLE_SUITE_ENTREE, suite);
  else if (ctx.req.methode == "GET") ctx.session.retirer(CLE_SUITE_ENTREE);
  bool bindee = societe_active_bindee(ctx) == societe_id;
  if (bindee) {
    try {
      // The shortcut below skips lire_societe, which creates the missing tables on a full entry,
      // so it is done here for a société already open. A failure does not stop the user.
      db::creer_tables_manquantes(ctx.societe(), tables_societe());
    } catch (const std::exception&) {
    }
  }
  // Both the database bound to this request and the session must designate this société. The user
  // is then simply sent on: no lock taken, no code asked, no new line in the audit journal.
  if (bindee && ctx.session.entier("societe_active_id") == societe_id) return apres_entree(ctx, societe_id);

  // On-line there is no lock: whatever the lock columns still hold, nobody is kept out.
  if (!app_de(ctx).en_ligne && registry->est_verrouillee() && registry->verrou_actif_pour_autre(u->id)) {
    // Kept when the holder's account can no longer be found, so that the page still has a subject
    // for its sentence.
    std::string titulaire = "un autre utilisateur";
    if (auto h = utilisateur_central(ctx.central(), registry->locked_by_id)) titulaire = h->nom_complet();
    json v = {{"registry", registry_json(*registry)},
              {"titulaire", titulaire},
              {"url_dashboard", ctx.app.url_for("societes.dashboard")}};
    return page(ctx, "user/societe_verrouillee.html", v, "Société occupée");
  }
  // Limited to GET, because a POST carries the code and has to reach entrer_dans_societe to have
  // it checked. A code already given spares the user the page.
  if (registry->protegee_par_code() && ctx.req.methode == "GET" && !code_acces_deja_donne(ctx, societe_id))
    return page_code_acces(ctx, *registry);

  // Stays without a value on a GET, which is distinct from a code posted empty.
  std::optional<std::string> code_acces;
  if (ctx.req.methode == "POST") code_acces = ctx.req.form.get("code_acces");
  // A missing key does not prevent the entry from being tried; it only means that no seal is
  // repaired further down.
  auto dek = crypto_societe::dek_courante(ctx, *registry);
  ResultatEntree res;
  try {
    res = entrer_dans_societe(ctx, *registry, *u, code_acces);
  } catch (const MigrationEnCours&) {
    // The société is not open yet. The progress page receives this very route as its next address,
    // so the entry is then played again from its first check.
    return page_migration_societe(ctx, societe_id,
                                  ctx.app.url_for("societes.entrer_societe", {{"societe_id", id_texte(societe_id)}}));
  }
  if (!res.ok) {
    std::string message = res.message.value_or("");
    // A wrong code is told from the other refusals by the word "incorrect" in the message. The
    // wording is thus part of the logic: a message that loses the word sends the user to the
    // dashboard instead of back to the code form, and another refusal that contains it brings up
    // that form.
    if (message.find("incorrect") != std::string::npos) {
      web::flash(ctx, message, "danger");
      return page_code_acces(ctx, *registry);
    }
    web::flash(ctx, message.empty() ? "Impossible d'ouvrir cette société." : message, "danger");
    return web::rediriger(ctx, "societes.dashboard");
  }
  // Written once the entry has succeeded and before the file is read, so the journal also holds an
  // opening that ends just below with the unreadable file.
  journal_audit::journaliser(ctx, "societe.ouverte", registry->nom_affichage, {{"societe_id", societe_id}});

  // Three conditions: the key could be obtained, the user is an administrator, and the société is
  // not bound read-only.
  if (dek && u->is_admin && !societe_liee_en_lecture_seule(ctx)) reparer_scellements(ctx, *registry, *dek, *u);

  auto societe = lire_societe(ctx, societe_id);
  if (!societe) {
    // The entry has already succeeded at this point. It is undone before the user is sent away, or
    // he would be held to be inside a société he cannot use.
    quitter_societe(ctx, *registry, *u);
    web::flash(ctx,
               "Impossible d'ouvrir cette société : sa base de données est vide ou introuvable. Ne recréez pas cette "
               "société sans vérifier d'abord si une sauvegarde existe ; contactez un administrateur si besoin.",
               "danger");
    return web::rediriger(ctx, "societes.dashboard");
  }
  // The session carries "societe_id" beside "societe_active_id"; quitter removes both together
  // with the year, and a new key tied to the société should be removed there too.
  ctx.session.fixer("societe_id", societe_id);
  // A société without an active year must not keep the year of the société open before.
  auto actif = db::premier<Exercice>(ctx.societe(), db::Portee::societe(societe_id), "est_actif = ?", {true});
  if (actif) ctx.session.fixer("exercice_id", actif->id);
  else ctx.session.retirer("exercice_id");
  return apres_entree(ctx, societe_id);
}

web::Reponse quitter(web::Contexte& ctx) {
  auto sid = ctx.session.entier("societe_active_id");
  // With no société open, nothing is released and the user just returns to the list. The same
  // holds when the card can no longer be loaded from his cabinet.
  if (sid) {
    auto registry = db::charger<SocieteRegistry>(ctx.central(), db::Portee::cabinet(ctx.current_user->cabinet_id), *sid);
    if (registry) {
      quitter_societe(ctx, *registry, *ctx.current_user);
      // The message speaks of freeing the place for someone else, which has a meaning on the
      // desktop alone, as there is no lock on-line.
      if (!app_de(ctx).en_ligne)
        web::flash(ctx,
                   "Vous avez quitté « " + registry->nom_affichage +
                       " ». Un autre utilisateur peut désormais y accéder.",
                   "info");
    }
  }
  // Whatever the card became, nothing of the société stays in the session.
  ctx.session.retirer("societe_active_id");
  ctx.session.retirer("societe_id");
  ctx.session.retirer("exercice_id");
  return web::rediriger(ctx, "societes.dashboard");
}

// ------------------------------------------------------------------ who may open a société

// The ids made of digits only, each once, in posted order.
std::vector<int64_t> ids_postes(web::Contexte& ctx, const std::string& champ) {
  std::vector<int64_t> ids;
  for (const auto& v : ctx.req.form.toutes(champ)) {
    // Eighteen digits at most keep the value under the largest int64_t, which has nineteen, so
    // std::stoll cannot overflow. Entries that fail are skipped without a message: "12", "abc",
    // "12", "7" gives 12 and 7.
    if (v.empty() || v.size() > 18 || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    int64_t id = std::stoll(v);
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  return ids;
}

json utilisateur_json(const Utilisateur& u) {
  return {{"id", u.id}, {"nom_complet", u.nom_complet()}, {"email", u.email}, {"role", u.role_libelle()}};
}

// Any user with access to the société may see the page; changing it takes an administrator. The
// form posts the full list of ticked collaborators, not a difference, so a box left empty
// withdraws a right.
web::Reponse gerer_acces_societe(web::Contexte& ctx) {
  int64_t societe_id = *ctx.arg_entier("societe_id");
  const auto& moi = *ctx.current_user;
  auto registry = registre::registry_ou_404(ctx, societe_id);
  if (!registry || !registre::utilisateur_a_acces_registry(ctx, *registry, moi)) {
    web::flash(ctx, "Accès non autorisé", "danger");
    return web::rediriger(ctx, "societes.dashboard");
  }
  std::string sid = id_texte(societe_id);
  auto portee = db::Portee::cabinet(moi.cabinet_id);
  auto& c = ctx.central();
  bool en_ligne = app_de(ctx).en_ligne;

  if (ctx.req.methode == "POST") {
    if (!moi.is_admin) {
      web::flash(ctx, "Seul un administrateur peut modifier les accès.", "danger");
      return web::rediriger(ctx, "societes.gerer_acces_societe", {{"societe_id", sid}});
    }
    auto ids = ids_postes(ctx, "acces_utilisateurs[]");
    std::set<int64_t> choisis(ids.begin(), ids.end());
    // The central transaction runs from here to the commit near the end of the branch: rights
    // withdrawn and given, seals and access code are kept together or not at all.
    c.commencer();
    auto existants = db::lister<SocieteUtilisateur>(c, portee, "societe_id = ?", {societe_id});
    // The form offers no box for an administrator: a right he was given before his promotion
    // is not taken back by his absence from the post, and neither is his sealed key.
    std::set<int64_t> admins;
    for (const auto& u : db::lister<Utilisateur>(c, portee, "is_admin = ?", {true})) admins.insert(u.id);
    std::set<int64_t> deja;
    // The addresses of the users whose right changed, for the journal once committed.
    std::vector<std::string> retires, accordes;
    // Example: rights exist for 3, 5 and 8, of whom 8 is an administrator, and the form posts 5
    // and 9. User 3 loses his right, 5 and 8 keep theirs, and 9 is left for the loop below, being
    // absent from `deja`.
    for (const auto& su : existants) {
      deja.insert(su.utilisateur_id);
      if (choisis.count(su.utilisateur_id) || admins.count(su.utilisateur_id)) continue;
      db::supprimer<SocieteUtilisateur>(c, portee, su.id);
      // The copy of the société's key sealed for this user goes with his right, in the same
      // transaction; the right alone would leave it behind.
      c.executer("DELETE FROM acces_societe_chiffrement WHERE societe_id = ? AND utilisateur_id = ? AND cabinet_id = ?",
                 {societe_id, su.utilisateur_id, moi.cabinet_id});
      // The journal names people by e-mail address; an account that cannot be loaded any more is
      // named by its id, such as "utilisateur 12".
      auto ancien = db::charger<Utilisateur>(c, portee, su.utilisateur_id);
      retires.push_back(ancien ? ancien->email : "utilisateur " + id_texte(su.utilisateur_id));
    }
    std::vector<int64_t> nouveaux;
    for (int64_t id : ids) {
      if (deja.count(id)) continue;
      // The load is bound to the cabinet, so a posted id from elsewhere finds nobody and is passed
      // over. An administrator is passed over too, his access not depending on such a row.
      auto cible = db::charger<Utilisateur>(c, portee, id);
      if (!cible || cible->is_admin) continue;
      auto droit = SocieteUtilisateur::pour(*registry, id, moi.id);
      db::inserer(c, portee, droit);
      accordes.push_back(cible->email);
      nouveaux.push_back(id);
    }
    // The sealing goes over everyone ticked, not just the new ones, so saving the form again gives
    // a seal to a collaborator who had no public key the first time. On-line this step is skipped.
    if (!ids.empty() && !en_ligne) {
      auto dek = crypto_societe::dek_courante(ctx, *registry);
      // Without the administrator's own access to the key nothing can be sealed, but the rights
      // are still saved and the warning tells him what remains to be done.
      if (!dek) {
        web::flash(ctx,
                   "Accès mis à jour, mais le chiffrement n'a pas pu être (re)scellé : votre propre accès chiffré à "
                   "cette société doit d'abord être réparé (voir plus bas).",
                   "warning");
      } else {
        // One successful seal is enough to silence the warning: with three users ticked and a
        // single one sealed, no message appears for the other two.
        bool un_scelle = false;
        for (int64_t id : ids) {
          auto cible = db::charger<Utilisateur>(c, portee, id);
          if (cible && crypto_societe::sceller_pour_utilisateur(c, *registry, *dek, *cible, moi.id)) un_scelle = true;
        }
        if (!un_scelle)
          web::flash(ctx,
                     "Accès mis à jour, mais aucun scellement n'a pu être effectué : les utilisateurs cochés n'ont pas "
                     "encore de clé publique (jamais connectés depuis le déploiement du chiffrement).",
                     "warning");
      }
    }
    std::string code = ctx.req.form.valeur("code_acces");
    auto debut = code.find_first_not_of(" \t\r\n");
    // Blanks around the code are dropped, "  48b " becoming "48b". A field of blanks alone counts
    // as empty and leaves the present code in force; removing it takes the separate box.
    code = debut == std::string::npos ? "" : code.substr(debut, code.find_last_not_of(" \t\r\n") - debut + 1);
    // The removal is tested first, so it wins over a new code typed in the same post.
    if (ctx.req.form.valeur("supprimer_code_acces") == "1") {
      c.executer("UPDATE societes_registry SET code_acces_hash = NULL WHERE id = ? AND cabinet_id = ?",
                 {societe_id, moi.cabinet_id});
    } else if (!code.empty()) {
      // The code is turned into its hash on the card in memory, and the hash is what the UPDATE
      // stores.
      registry->definir_code_acces(code);
      c.executer("UPDATE societes_registry SET code_acces_hash = ? WHERE id = ? AND cabinet_id = ?",
                 {registry->code_acces_hash, societe_id, moi.cabinet_id});
    }
    // A new collaborator starts with the entry modules; the others are given on the module page.
    // On the desktop the société's file commits first: were the central commit to fail, its
    // rows would wait for an access that never came, and would only apply once it comes.
    if (!nouveaux.empty()) {
      auto& s = ctx.societe();
      const auto ps = db::Portee::societe(societe_id);
      s.commencer();
      // Restricted to rights created in this post: saving the form again does not touch the
      // modules already chosen for the other collaborators.
      for (int64_t id : nouveaux) donner_modules_par_defaut(s, ps, id, moi.id);
      s.valider();
    }
    c.valider();
    const nlohmann::ordered_json details{{"societe_id", societe_id}, {"societe", registry->nom_affichage}};
    // Journal lines come after the commit, so none reports a change that was rolled back. There is
    // one per person, and a post that changes no right writes none.
    for (const auto& email : accordes) journal_audit::journaliser(ctx, "acces.societe_accorde", email, details);
    for (const auto& email : retires) journal_audit::journaliser(ctx, "acces.societe_retire", email, details);
    web::flash(ctx, "Accès mis à jour.", "success");
    return web::rediriger(ctx, "societes.gerer_acces_societe", {{"societe_id", sid}});
  }

  auto selection = db::lister<SocieteUtilisateur>(c, portee, "societe_id = ?", {societe_id});
  std::set<int64_t> selectionnes;
  for (const auto& su : selection) selectionnes.insert(su.utilisateur_id);
  std::set<int64_t> scelles;
  // The seals are read just for an administrator on the desktop; for others the set stays empty,
  // and the repair list below is guarded by the same condition.
  if (moi.is_admin && !en_ligne)
    for (const auto& a : db::lister<AccesSocieteChiffrement>(c, portee, "societe_id = ?", {societe_id}))
      scelles.insert(a.utilisateur_id);
  json admins = json::array(), non_admins = json::array(), a_reparer = json::array();
  for (const auto& u : db::lister<Utilisateur>(c, portee, "actif = ?", {true}, "nom, id")) {
    auto j = utilisateur_json(u);
    if (u.is_admin) {
      admins.push_back(j);
      // An administrator is listed for repair if he has no public key to seal with, or if he has
      // one but no sealed row for this société.
      if (moi.is_admin && !en_ligne && (!u.cle_publique || u.cle_publique->empty() || !scelles.count(u.id)))
        a_reparer.push_back(j);
    } else {
      j["coche"] = selectionnes.count(u.id) > 0;
      // The link to the modules is given only where a right is recorded, since gerer_acces_modules
      // turns back a collaborator without access to the société.
      if (selectionnes.count(u.id))
        j["url_modules"] = ctx.app.url_for("societes.gerer_acces_modules",
                                           {{"societe_id", sid}, {"utilisateur_id", id_texte(u.id)}});
      non_admins.push_back(j);
    }
  }
  // The name comes from the société's own file; the card's display name stands in when the row is
  // not found.
  auto societe = db::charger<Societe>(ctx.societe(), db::Portee::societe(societe_id), societe_id);
  json v = {{"societe", {{"id", societe_id}, {"raison_sociale", societe ? societe->raison_sociale : registry->nom_affichage}}},
            {"registry", registry_json(*registry)},
            {"admins", admins},
            {"non_admins", non_admins},
            {"aucun_collaborateur", non_admins.empty()},
            {"a_reparer", a_reparer},
            {"des_a_reparer", !a_reparer.empty()},
            {"est_admin", moi.is_admin},
            {"modules_par_defaut", libelles_par_defaut()},
            {"url_societe", ctx.app.url_for("societes.voir_societe", {{"societe_id", sid}})}};
  return page(ctx, "user/acces_societe.html", v, "Accès à la société");
}

// ------------------------------------------------------------------ module rights

web::Reponse gerer_acces_modules(web::Contexte& ctx) {
  // The form shows what is allowed, whereas the database stores what is blocked. The POST
  // therefore turns ticks into blocks, and the GET turns blocks back into ticks.
  int64_t societe_id = *ctx.arg_entier("societe_id");
  int64_t cible_id = *ctx.arg_entier("utilisateur_id");
  const auto& moi = *ctx.current_user;
  std::string sid = id_texte(societe_id);
  auto registry = registre::registry_ou_404(ctx, societe_id);
  if (!registry) {
    web::flash(ctx, "Accès non autorisé", "danger");
    return web::rediriger(ctx, "societes.dashboard");
  }
  auto retour = [&] { return web::rediriger(ctx, "societes.gerer_acces_societe", {{"societe_id", sid}}); };
  if (!moi.is_admin) {
    web::flash(ctx, "Seul un administrateur peut gérer les accès aux modules.", "danger");
    return retour();
  }
  auto cible = utilisateur_central(ctx.central(), cible_id);
  if (!cible) web::abort(404);
  // The account was looked up by its id alone, so the cabinet is compared here. Administrators are
  // refused as well, module blocks being managed for collaborators only.
  if (cible->cabinet_id != moi.cabinet_id || cible->is_admin) {
    web::flash(ctx, "Accès non autorisé", "danger");
    return retour();
  }
  // The right tested is that of the collaborator being edited, not that of the administrator
  // making the request.
  if (!registre::utilisateur_a_acces_registry(ctx, *registry, *cible)) {
    web::flash(ctx, "Cet utilisateur n'a pas encore accès à cette société.", "warning");
    return retour();
  }
  auto portee = db::Portee::societe(societe_id);
  if (ctx.req.methode == "POST") {
    auto postes = ctx.req.form.toutes("modules[]");
    std::set<std::string> coches(postes.begin(), postes.end());
    std::set<std::string> bloques;
    // The blocks are built from MODULES, not from the post, so an unknown key sent by the form has
    // no effect. A group without sub-modules is an entry by itself; one with sub-modules adds only
    // their keys, never its own. With entries a, b and c and only b ticked, a and c are blocked.
    for (const auto& g : MODULES) {
      if (g.sous_modules.empty()) {
        if (!coches.count(g.cle)) bloques.insert(g.cle);
      }
      for (const auto& s : g.sous_modules)
        if (!coches.count(s.cle)) bloques.insert(s.cle);
    }
    // What changes for him, entry by entry of the form (a stored group or virtual key counts as
    // the blocks of its entries), for the journal once committed.
    const auto avant = etendre_blocages(modules_bloques(ctx.societe(), portee, cible->id));
    nlohmann::ordered_json accordes = nlohmann::ordered_json::array(), retires = nlohmann::ordered_json::array();
    // An entry was blocked if its own key or its group's key was stored. The future state needs
    // the entry's key alone, because the set built above lists each entry separately. A group
    // blocked whole whose entry b is now ticked therefore reports b as granted and says nothing of
    // the entries left blocked.
    auto comparer = [&](const std::string& cle, const std::string& groupe) {
      const bool etait = avant.count(cle) || avant.count(groupe), sera = bloques.count(cle) > 0;
      if (etait && !sera) accordes.push_back(cle);
      if (!etait && sera) retires.push_back(cle);
    };
    for (const auto& g : MODULES) {
      if (g.sous_modules.empty()) comparer(g.cle, g.cle);
      for (const auto& s : g.sous_modules) comparer(s.cle, g.cle);
    }
    auto& c = ctx.societe();
    c.commencer();
    // The whole set of blocks is replaced, so an old row for a group gives way to rows for its
    // entries; the transaction keeps the user from being left between the two states.
    remplacer_modules_bloques(c, portee, cible->id, bloques, moi.id);
    c.valider();
    // One journal line for the modules granted and one for those withdrawn, each left out when its
    // list is empty: saving an unchanged form leaves no trace.
    for (auto [action, modules] : {std::pair{"acces.modules_accordes", &accordes}, std::pair{"acces.modules_retires", &retires}})
      if (!modules->empty())
        journal_audit::journaliser(ctx, action, cible->email,
                                   {{"societe_id", societe_id}, {"societe", registry->nom_affichage}, {"modules", *modules}});
    web::flash(ctx, "Accès aux modules mis à jour pour " + cible->prenom + " " + cible->nom + ".", "success");
    return retour();
  }
  auto bloques = etendre_blocages(modules_bloques(ctx.societe(), portee, cible->id));
  json groupes = json::array();
  for (const auto& g : MODULES) {
    json entrees = json::array();
    auto ajouter = [&](const std::string& cle, const std::string& libelle) {
      // A group blocked whole by an older row shows all its entries unticked.
      bool bloque = bloques.count(cle) || bloques.count(g.cle);
      entrees.push_back({{"cle", cle}, {"libelle", libelle}, {"coche", !bloque}});
    };
    // A group without sub-modules is shown as a single entry bearing its own key, the very key the
    // POST looks for among the ticks.
    if (g.sous_modules.empty()) ajouter(g.cle, g.libelle);
    for (const auto& s : g.sous_modules) ajouter(s.cle, s.libelle);
    groupes.push_back({{"cle", g.cle}, {"libelle", g.libelle}, {"icone", g.icone}, {"entrees", entrees}});
  }
  auto societe = db::charger<Societe>(ctx.societe(), portee, societe_id);
  json v = {{"societe", {{"id", societe_id}, {"raison_sociale", societe ? societe->raison_sociale : registry->nom_affichage}}},
            {"cible", utilisateur_json(*cible)},
            {"modules", groupes},
            {"url_retour", ctx.app.url_for("societes.gerer_acces_societe", {{"societe_id", sid}})}};
  return page(ctx, "user/acces_modules_utilisateur.html", v, "Accès aux modules");
}

}  // namespace

// The endpoint names given here are the ones url_for and the redirects use after "societes.", and
// they can differ from the function's name: quitter answers to "quitter_societe". A renamed
// endpoint must be followed in those calls.
web::Blueprint bp_societes(SorvaneApp&) {
  web::Blueprint bp("societes");
  bp.route("/dashboard", "dashboard", web::login_required(dashboard));
  bp.route("/societes/<int:societe_id>/entrer", "entrer_societe", web::login_required(entrer_societe), {"GET", "POST"});
  bp.route("/societes/quitter", "quitter_societe", web::login_required(quitter), {"POST", "GET"});
  bp.route("/societes/<int:societe_id>/migration", "etat_migration", web::login_required(etat_migration));
  // These calls add their routes to this same blueprint, so their endpoints share the "societes."
  // prefix. The creation and modification wizards and the société's page, to which the handlers
  // above link, are registered this way.
  ajouter_routes_creation(bp);
  ajouter_routes_exercices(bp);
  ajouter_routes_modification(bp);
  // The refusal of an entry dated before the creation date links the page that changes it.
  enregistrer_page_nommee(std::string(PAGE_DATE_CREATION), "societes.modifier_societe");
  // The two access pages ask for an open société and not merely a login, as they read and write in
  // the société's own database through ctx.societe().
  bp.route("/societes/<int:societe_id>/acces", "gerer_acces_societe", societe_active_required(gerer_acces_societe),
           {"GET", "POST"});
  bp.route("/societes/<int:societe_id>/acces/modules/<int:utilisateur_id>", "gerer_acces_modules",
           societe_active_required(gerer_acces_modules), {"GET", "POST"});
  return bp;
}

}  // namespace sorvane::routes
