/*
 * Handles the second factor of a login and its management from the profile: set-up, activation,
 * new backup codes, removal, and reset by an administrator. demarrer_verification empties the
 * session and leaves a pending step in it; verifier turns that step into an open session once a
 * code is accepted. Set-up works the same way, with configurer keeping an encrypted secret in the
 * session until activer proves it with a code and saves it. The user records are read and changed
 * through ctx.central(), and the outcomes are written to the audit journal.
 */
#include "app/securite/journal_audit.hpp"
#include "app/routes/double_auth.hpp"

#include "app/cadre/application.hpp"
#include "app/securite/comptes.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/db/mapper.hpp"
#include "app/cadre/decorators.hpp"
#include "app/securite/double_auth.hpp"
#include "app/securite/fernet.hpp"
#include "app/securite/limites.hpp"
#include "app/socle/horloge.hpp"
#include "app/securite/mots_de_passe.hpp"
#include "app/cadre/pages.hpp"
#include "app/securite/securite.hpp"
#include "app/valeurs/elision.hpp"

namespace sorvane::routes {

namespace {

using web::Contexte;
using web::Reponse;

// Session key of the pending step: an object with "uid", "exp" (end of validity, on the clock of
// horloge::secondes()) and "essais" (refused codes so far).
const char* const CLE_ATTENTE = "2fa_attente";
const char* const CLE_SECRET = "2fa_secret_en_cours";

bool en_ligne(Contexte& ctx) { return app_de(ctx).en_ligne; }

db::Portee portee_de(int64_t cabinet_id) { return db::Portee::cabinet(cabinet_id); }

// The pending user of the code step, or none after dropping the step.
std::optional<Utilisateur> utilisateur_en_attente(Contexte& ctx) {
  // The object test must come first, because value() throws on JSON that is not an object. A
  // missing "exp" reads as 0 and so counts as expired, and a missing "uid" reads as null and fails
  // the integer test.
  auto a = ctx.session.get(CLE_ATTENTE);
  auto abandonner = [&] {
    ctx.session.retirer(CLE_ATTENTE);
    return std::nullopt;
  };
  if (!a.is_object() || a.empty()) return abandonner();
  auto exp = a.value("exp", nlohmann::json(0));
  if (!exp.is_number() || exp.get<double>() < horloge::secondes()) return abandonner();
  auto uid = a.value("uid", nlohmann::json());
  if (!uid.is_number_integer()) return abandonner();
  // The user is loaded again on each request, so an account deactivated, or whose second factor
  // was removed, since the password step loses its pending step. No cabinet filter applies because
  // nobody is logged in yet; the id comes from the session.
  auto u = db::charger<Utilisateur>(ctx.central(), db::Portee::sans_filtre("étape de double authentification"),
                                    uid.get<int64_t>());
  if (!u || !u->actif || !u->totp_active) return abandonner();
  return u;
}

// The provisional secret of a set-up under way, when it still decrypts.
std::optional<std::string> secret_en_cours(Contexte& ctx) {
  auto v = ctx.session.texte(CLE_SECRET);
  if (!v || v->empty()) return std::nullopt;
  // A token that no longer decrypts counts as no set-up at all: configurer then draws a new secret
  // and activer sends the user back to it.
  auto clair = fernet::dechiffrer_jeton(*v);
  if (!clair || clair->empty()) return std::nullopt;
  return clair;
}

// An empty result means the handler may go on; otherwise the caller must return the answer it
// holds.
std::optional<Reponse> saas_requis(Contexte& ctx) {
  if (en_ligne(ctx)) return std::nullopt;
  web::flash(ctx, "La double authentification est disponible dans Sorvane en ligne.", "info");
  return web::rediriger(ctx, "auth.profil");
}

// Reads the record afresh from the central database, because the handlers need its current state
// and a copy they can pass on for changes. The dereference relies on web::abort not returning.
Utilisateur utilisateur_courant(Contexte& ctx) {
  auto u = db::charger<Utilisateur>(ctx.central(), portee_de(ctx.current_user->cabinet_id), ctx.current_user->id);
  if (!u) web::abort(404);
  return *u;
}

// The backup codes, shown once in the body of an answer no cache keeps.
Reponse page_codes(Contexte& ctx, const std::vector<std::string>& codes, bool premiere_fois) {
  auto r = page(ctx, "user/double_auth_codes.html", {{"codes", codes}, {"premiere_fois", premiere_fois}},
                "Codes de secours");
  r.entetes.fixer("Cache-Control", "no-store");
  return r;
}

// A GET shows the form. A POST ends in one of three ways: accepted, refused with the form shown
// again, or refused once too often and sent back to the password.
Reponse verifier(Contexte& ctx) {
  auto u = utilisateur_en_attente(ctx);
  if (!u) {
    web::flash(ctx, "Reconnectez-vous avec votre e-mail et votre mot de passe.", "warning");
    return web::rediriger(ctx, "auth.login_local");
  }
  auto rendre = [&] {
    return comptes::page_autonome(ctx, "user/double_auth_verifier.html",
                                  {{"email", u->email}, {"jours", double_auth::DUREE_CONFIANCE / 86400}});
  };
  if (ctx.req.methode != "POST") return rendre();
  std::string code = ctx.req.form.valeur("code");
  auto& c = ctx.central();
  // The checks run inside a transaction, so what they write lasts only if the code is accepted; a
  // refusal or an exception rolls it back.
  c.commencer();
  bool accepte = false, secours = false;
  try {
    accepte = double_auth::verifier_code(c, *u, code);
    // The backup code is tried only after the application's code is refused, so a valid
    // application code never spends one. The flag secours later triggers the notice of how many
    // are left.
    if (!accepte) secours = accepte = double_auth::utiliser_code_secours(c, *u, code);
  } catch (...) {
    c.annuler();
    throw;
  }
  if (accepte) {
    c.valider();
    bool confiance = ctx.req.form.valeur("confiance") == "1";
    // Opened only after the commit, so a failed commit leaves the user without a session.
    securite::ouvrir_session(ctx, *u);
    journal_audit::journaliser(ctx, "connexion.reussie", std::nullopt,
                         {{"double_authentification", true}, {"appareil_de_confiance_ajoute", confiance}}, &*u);
    if (secours) {
      int n = double_auth::codes_secours_restants(*u);
      journal_audit::journaliser(ctx, "2fa.code_secours_utilise", std::nullopt, {{"restants", n}}, &*u);
      web::flash(ctx,
                 "Code de secours accepté. Il vous en reste " + std::to_string(n) +
                     " : pensez à en régénérer depuis votre profil.",
                 "warning");
    }
    web::flash(ctx, "Bienvenue " + u->prenom + " !", "success");
    // The redirect is built first because the two calls below add to this very answer.
    auto r = web::rediriger(ctx, "societes.dashboard");
    if (confiance) double_auth::poser_confiance(ctx, r, *u);
    securite::poser_appareil_connu(ctx, r, u->email);
    return r;
  }
  c.annuler();
  // Written after the rollback, which therefore cannot undo it. The user is passed explicitly,
  // since no session is open yet.
  journal_audit::journaliser(ctx, "connexion.code_2fa_refuse", std::nullopt, nlohmann::ordered_json::object(), &*u);
  // a is a copy, so the new count has to be put back with fixer. Its "exp" is untouched: wrong
  // codes do not prolong the step. The count starts at 0 and the refusal that brings it to
  // ESSAIS_MAX_2FA drops the step.
  auto a = ctx.session.get(CLE_ATTENTE);
  int essais = a.value("essais", 0) + 1;
  a["essais"] = essais;
  if (essais >= ESSAIS_MAX_2FA) {
    ctx.session.retirer(CLE_ATTENTE);
    web::flash(ctx, "Trop de codes incorrects. Reconnectez-vous avec votre mot de passe.", "danger");
    return web::rediriger(ctx, "auth.login_local");
  }
  ctx.session.fixer(CLE_ATTENTE, a);
  web::flash(ctx, "Code incorrect. Vérifiez l'heure de votre téléphone, ou utilisez un code de secours.", "danger");
  return rendre();
}

Reponse configurer(Contexte& ctx) {
  if (auto r = saas_requis(ctx)) return *r;
  auto u = utilisateur_courant(ctx);
  if (u.totp_active) return web::rediriger(ctx, "auth.profil");
  // A secret already under way is used again, so reloading the page, or returning after a wrong
  // code, keeps the QR code that the user has already scanned valid.
  std::string secret = secret_en_cours(ctx).value_or("");
  if (secret.empty()) secret = double_auth::nouveau_secret();
  ctx.session.fixer(CLE_SECRET, *fernet::chiffrer_jeton(secret));
  auto r = page(ctx, "user/double_auth_configurer.html",
                {{"qr", double_auth::qr_code(secret, u.email)}, {"secret", double_auth::secret_lisible(secret)}},
                "Double authentification");
  // The page shows the secret in clear, so no cache may keep it.
  r.entetes.fixer("Cache-Control", "no-store");
  return r;
}

Reponse activer(Contexte& ctx) {
  if (auto r = saas_requis(ctx)) return *r;
  auto secret = secret_en_cours(ctx);
  if (!secret) return web::rediriger(ctx, "double_auth.configurer");
  // The code is checked against the secret held in the session, since the account has none saved
  // yet. This proves that the application was set up properly before logins start to depend on it.
  if (!double_auth::code_valide_pour_secret(*secret, ctx.req.form.valeur("code"))) {
    web::flash(ctx, "Code incorrect. Saisissez le code affiché par l'application, à 6 chiffres.", "danger");
    return web::rediriger(ctx, "double_auth.configurer");
  }
  auto u = utilisateur_courant(ctx);
  auto& c = ctx.central();
  c.commencer();
  std::vector<std::string> codes;
  try {
    codes = double_auth::activer(c, u, *secret);
  } catch (...) {
    c.annuler();
    throw;
  }
  c.valider();
  // Dropped only after the commit: if the activation fails, the same secret stays available for
  // another try.
  ctx.session.retirer(CLE_SECRET);
  journal_audit::journaliser(ctx, "2fa.activee", u.email);
  return page_codes(ctx, codes, true);
}

Reponse regenerer_codes(Contexte& ctx) {
  if (auto r = saas_requis(ctx)) return *r;
  auto u = utilisateur_courant(ctx);
  auto& c = ctx.central();
  c.commencer();
  std::vector<std::string> codes;
  try {
    // Only a code from the application is accepted here, not a backup code. The refusal closes the
    // transaction itself, because returning from the try block does not go through the catch.
    if (!double_auth::verifier_code(c, u, ctx.req.form.valeur("code"))) {
      c.annuler();
      web::flash(ctx, "Code de l'application incorrect.", "danger");
      return web::rediriger(ctx, "auth.profil");
    }
    codes = double_auth::generer_codes_secours(c, u);
  } catch (...) {
    c.annuler();
    throw;
  }
  c.valider();
  journal_audit::journaliser(ctx, "2fa.codes_secours_regeneres", u.email);
  return page_codes(ctx, codes, false);
}

Reponse desactiver(Contexte& ctx) {
  if (auto r = saas_requis(ctx)) return *r;
  auto u = utilisateur_courant(ctx);
  std::string code = ctx.req.form.valeur("code");
  // The password is checked before the transaction opens and before any code is tried, so a wrong
  // password cannot use up a backup code.
  if (!verifier_mot_de_passe(u.password_hash, ctx.req.form.valeur("password"))) {
    web::flash(ctx, "Mot de passe incorrect.", "danger");
    return web::rediriger(ctx, "auth.profil");
  }
  auto& c = ctx.central();
  c.commencer();
  try {
    // Either kind of code will do. The backup code is tried, and so spent, only when the first
    // check fails; the removal then shares its transaction.
    if (!double_auth::verifier_code(c, u, code) && !double_auth::utiliser_code_secours(c, u, code)) {
      c.annuler();
      web::flash(ctx, "Code incorrect.", "danger");
      return web::rediriger(ctx, "auth.profil");
    }
    double_auth::desactiver(c, u);
  } catch (...) {
    c.annuler();
    throw;
  }
  c.valider();
  journal_audit::journaliser(ctx, "2fa.desactivee", u.email);
  web::flash(ctx, "Double authentification désactivée.", "success");
  return web::rediriger(ctx, "auth.profil");
}

Reponse reinitialiser(Contexte& ctx) {
  const Utilisateur& admin = *ctx.current_user;
  auto cible = db::charger<Utilisateur>(ctx.central(), portee_de(admin.cabinet_id), *ctx.arg_entier("utilisateur_id"));
  // An unknown id and a user of another cabinet get the same message, which does not reveal that
  // the id exists elsewhere.
  if (!cible || cible->cabinet_id != admin.cabinet_id) {
    web::flash(ctx, "Utilisateur introuvable.", "danger");
    return web::rediriger(ctx, "admin.liste_utilisateurs");
  }
  // Administrators are sent to their own profile, where desactiver asks for the password and a
  // code; this route asks for neither.
  if (cible->id == admin.id) {
    web::flash(ctx, "Pour votre propre compte, passez par votre profil.", "warning");
    return web::rediriger(ctx, "admin.liste_utilisateurs");
  }
  double_auth::desactiver(ctx.central(), *cible);
  journal_audit::journaliser(ctx, "2fa.reinitialisee", cible->email);
  web::flash(ctx,
             "Double authentification " + de_nom(cible->prenom + " " + cible->nom) +
                 " réinitialisée : il pourra la réactiver depuis son profil.",
             "success");
  return web::rediriger(ctx, "admin.liste_utilisateurs");
}

}  // namespace

// Called with a user whose second factor is still to be checked. The ids are copied before the
// session is emptied, so nothing afterwards reads u. Emptying it removes whatever an earlier login
// left, and only the pending step, plus the cabinet when online, is put back: the user is not
// logged in yet.
Reponse demarrer_verification(Contexte& ctx, const Utilisateur& u) {
  const int64_t id = u.id, cabinet = u.cabinet_id;
  ctx.session.vider();
  if (en_ligne(ctx)) ctx.session.fixer("cabinet_id", cabinet);
  ctx.session.fixer(CLE_ATTENTE, {{"uid", id}, {"exp", horloge::secondes() + DUREE_ATTENTE_2FA}, {"essais", 0}});
  return web::rediriger(ctx, "double_auth.verifier");
}

web::Blueprint bp_double_auth(SorvaneApp&) {
  web::Blueprint bp("double_auth", "");
  // Has no login_required, since the user has no open session at this point; the pending step in
  // the session takes its place.
  bp.route("/connexion/code", "verifier", verifier, {"GET", "POST"});
  bp.route("/profil/double-authentification", "configurer", web::login_required(configurer));
  bp.route("/profil/double-authentification/activer", "activer", web::login_required(activer), {"POST"});
  bp.route("/profil/double-authentification/codes-secours", "regenerer_codes", web::login_required(regenerer_codes),
           {"POST"});
  bp.route("/profil/double-authentification/desactiver", "desactiver", web::login_required(desactiver), {"POST"});
  bp.route("/utilisateurs/<int:utilisateur_id>/reinitialiser-2fa", "reinitialiser", admin_required(reinitialiser),
           {"POST"});
  return bp;
}

}  // namespace sorvane::routes
