// The on-line account pages of the blueprint "auth" that rest on e-mail: the workspace
// registration confirmed by a code sent to the address, the forgotten password and the page
// opened from a reset link, the change of login address confirmed by a code sent to the new
// address, and the first login of an account that came with its cabinet from the desktop,
// confirmed by a code sent to its address. On the desktop each route only sends the browser
// back to its desktop page.
#include <set>

#include "app/securite/journal_audit.hpp"
#include "app/cadre/application.hpp"
#include "app/cellules/annuaire.hpp"
#include "app/en_ligne/base_centrale.hpp"
#include "app/securite/comptes.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/db/mapper.hpp"
#include "app/securite/email_service.hpp"
#include "app/securite/mots_de_passe.hpp"
#include "app/cadre/pages.hpp"
#include "app/securite/limites.hpp"
#include "app/securite/reinit_mdp.hpp"
#include "app/routes/auth_commun.hpp"
#include "app/securite/securite.hpp"
#include "app/plateforme/telemetrie_comptes.hpp"
#include "app/societes/societe_session.hpp"
#include "app/securite/verification_email.hpp"

namespace sorvane::routes {

namespace {

using web::Contexte;
using web::Reponse;
namespace ve = verification_email;

// The three MSG_EXPIRE_ texts are flashed when no pending step is found, so someone who opens a
// code page directly, without having started the step, reads them too.
const char* const MSG_EXPIRE_INSCRIPTION = "La demande a expiré. Recommencez la création de votre espace de travail.";
const char* const MSG_EXPIRE_CHANGEMENT = "La demande a expiré. Recommencez le changement d'adresse.";
const char* const MSG_TROP_TOT = "Patientez une minute avant de redemander un code.";
const char* const MSG_TROP_DE_DEMANDES = "Trop de demandes. Patientez une minute avant de réessayer.";
const char* const MSG_TROP_DE_CODES_CONNEXION =
    "Trop de codes de connexion envoyés à cette adresse en une heure. Réessayez plus tard, ou depuis un navigateur "
    "déjà utilisé pour ce compte.";
const char* const MSG_EXPIRE_CONNEXION = "La demande a expiré. Reconnectez-vous pour recevoir un nouveau code.";

// Each route handler below tests this first. The functions shared through auth_commun.hpp do not,
// so their callers have to be on-line already.
bool en_ligne(Contexte& ctx) { return app_de(ctx).en_ligne; }
// The client as the request limits count it (an IPv6 client by its /64).
std::string ip(Contexte& ctx) { return securite::cle_client(ctx); }
email_service::Reglages reglages(Contexte& ctx) { return email_service::reglages_de(ctx.app); }

// refus_email gives the reason for a refusal, or nothing when the address passes, hence the
// negation.
bool adresse_valide(const std::string& email) { return !comptes::refus_email(email); }

// Mails the renewed code, or tells why there is none.
void annoncer_renouvellement(Contexte& ctx, const ve::Resultat& r, const std::string& email, const std::string& prenom,
                             const std::string& objet, const char* trop_d_envois) {
  // The caller has already renewed the code when this runs: `r` holds either the new code or the
  // reason it was withheld. A mail that fails here is only reported; nothing is undone.
  const auto& [code, raison] = r;
  if (code) {
    if (email_service::envoyer_code_verification(reglages(ctx), email, prenom, *code, 10, objet))
      web::flash(ctx, "Un nouveau code vient d'être envoyé.", "success");
    else
      web::flash(ctx, "Le code n'a pas pu être envoyé. Réessayez dans un instant.", "danger");
  } else if (raison == "trop_tot") {
    web::flash(ctx, MSG_TROP_TOT, "warning");
  } else if (raison == "trop_envois") {
    // The limit's text comes from the caller, because each flow tells the user a different place
    // to start again.
    web::flash(ctx, trop_d_envois, "warning");
  } else {
    // Catches whatever other reason the renewal gives, so that the user is told something in each
    // case.
    web::flash(ctx, "Demande impossible.", "warning");
  }
}

// ------------------------------------------------------------------ registration

// The cabinet and its administrator, written in one transaction under the reserved id.
std::optional<Utilisateur> creer_espace_travail_saas(Contexte& ctx, const nlohmann::json& donnees) {
  // Returns none only when the address is already taken, which the caller reports to the user.
  // Other failures leave as exceptions, after what was reserved has been given back where that is
  // possible.
  auto& c = ctx.central();
  // Among cells, the address is reserved for this one and the cabinet's id is the directory's,
  // before anything is written here; both are given back if the creation fails.
  auto& annuaire = app_de(ctx).annuaire;
  using Reservation = cellules::Annuaire::Reservation;
  // Refusee stands here for "nothing reserved by this call": without a directory it stays so, and
  // the later tests for Nouvelle then release nothing.
  Reservation reservation = Reservation::Refusee;
  if (annuaire) {
    // Only Nouvelle is given back on failure. With Reprise the registration goes on as well, but
    // the address was not newly reserved by this call, so it is not this call's to release.
    reservation = annuaire->reserver_adresse(donnees.value("email", ""));
    if (reservation == Reservation::Refusee) return std::nullopt;
  }
  int64_t id = 0;
  try {
    // The address is already reserved at this point, so a failure to obtain an id must release it
    // before the exception goes on. `rendre` cannot serve yet, as there is no cabinet to forget.
    id = annuaire ? annuaire->nouveau_cabinet() : base_centrale::nouveau_cabinet_id(c);
  } catch (...) {
    if (reservation == Reservation::Nouvelle) annuaire->liberer_adresse(donnees.value("email", ""));
    throw;
  }
  // Undoes both directory steps and does nothing without a directory. It captures by reference, so
  // it uses the id and the reservation as they stand when it is called.
  auto rendre = [&] {
    if (!annuaire) return;
    annuaire->oublier_cabinet(id);
    // Kept when a registration of the same address here went through meanwhile.
    if (reservation == Reservation::Nouvelle && base_centrale::email_disponible(c, donnees.value("email", "")))
      annuaire->liberer_adresse(donnees.value("email", ""));
  };
  // The new cabinet is chosen before the first write made under its id; compte_confirme likewise
  // chooses the cabinet before it reads from it.
  base_centrale::choisir_cabinet(ctx, id, true);
  Utilisateur admin;
  admin.cabinet_id = id;
  admin.nom = donnees.value("nom", "");
  admin.prenom = donnees.value("prenom", "");
  admin.email = donnees.value("email", "");
  // The pending record supplies the password already hashed, so it is copied as it is; hashing it
  // again would make the login fail.
  admin.password_hash = donnees.value("password_hash", "");
  admin.is_admin = true;
  admin.actif = true;
  c.commencer();
  try {
    // The cabinet's row goes in before the administrator's, which refers to it, and both share one
    // transaction: a refused address leaves no cabinet without an administrator. The working mode
    // written is "local", although this function is reached on-line only.
    c.executer("INSERT INTO cabinets (id, nom_cabinet, working_mode, created_at) VALUES (?, ?, ?, ?)",
               {id, donnees.value("nom_cabinet", ""), "local", maintenant_utc()});
    db::inserer(c, db::Portee::cabinet(id), admin);
    c.valider();
  } catch (const db::ErreurBase& e) {
    // The transaction is closed first, so that the availability checks below see what is really
    // stored and not this attempt's own rows.
    c.annuler();
    // The outcome of a commit whose answer was lost is not known: the directory keeps the address.
    if (!e.issue_inconnue()) rendre();
    // The address taken meanwhile by another registration (one address, one account).
    if (!base_centrale::email_disponible(c, admin.email)) return std::nullopt;
    throw;
  }
  // Built from the values just written rather than read back. The notification comes after the
  // commit, so a creation that was rolled back is never announced.
  Cabinet cabinet;
  cabinet.id = id;
  cabinet.nom_cabinet = donnees.value("nom_cabinet", "");
  cabinet.working_mode = "local";
  telemetrie_comptes::notifier_creation_compte(app_de(ctx), cabinet, admin, true);
  return admin;
}

// The page that asks for the code mailed to `email`, posted to `verifier`, renewed by `renvoyer`.
Reponse page_code(Contexte& ctx, const std::string& email, const char* verifier, const char* renvoyer,
                  const char* bouton) {
  // `verifier` and `renvoyer` are endpoint names, turned into addresses here. This lets
  // registration and login confirmation share one template, with only the targets and the button's
  // text changing.
  return comptes::page_autonome(ctx, "user/verification_email_saas.html",
                                {{"email", email},
                                 {"action", ctx.app.url_for(verifier)},
                                 {"action_renvoi", ctx.app.url_for(renvoyer)},
                                 {"bouton", bouton}});
}

Reponse page_code_inscription(Contexte& ctx, const std::string& email) {
  return page_code(ctx, email, "auth.verifier_email", "auth.renvoyer_code_verification", "Créer mon espace de travail");
}

Reponse verifier_email(Contexte& ctx) {
  if (!en_ligne(ctx)) return web::rediriger(ctx, "auth.index");
  auto attente = ve::en_attente(ctx);
  if (!attente) {
    web::flash(ctx, MSG_EXPIRE_INSCRIPTION, "warning");
    return web::rediriger(ctx, "auth.creer_cabinet_local");
  }
  // Read before the code is checked, because the form is shown again with this address after a
  // wrong code.
  std::string email = attente->value("email", "");
  if (ctx.req.methode == "POST") {
    auto [donnees, raison] = ve::verifier(ctx, ctx.req.form.get("code"));
    if (donnees) {
      const char* const PRIS =
          "Cette adresse e-mail vient d'être utilisée par un autre compte. Connectez-vous, ou choisissez une autre adresse.";
      // A first check that spares the creation when the address has been taken since the code was
      // mailed. The creation can still meet the same case a moment later and return none, which is
      // why the same message serves twice.
      if (comptes::email_deja_pris(ctx, donnees->value("email", ""))) {
        web::flash(ctx, PRIS, "warning");
        return web::rediriger(ctx, "auth.creer_cabinet_local");
      }
      auto admin = creer_espace_travail_saas(ctx, *donnees);
      if (!admin) {
        web::flash(ctx, PRIS, "warning");
        return web::rediriger(ctx, "auth.creer_cabinet_local");
      }
      securite::ouvrir_session(ctx, *admin);
      // This route does not require a login, so the new administrator is handed to the audit entry
      // explicitly.
      journal_audit::journaliser(ctx, "cabinet.cree", donnees->value("nom_cabinet", ""), nlohmann::ordered_json::object(),
                           &*admin);
      web::flash(ctx,
                 "Bienvenue " + admin->prenom + " ! Votre adresse e-mail est vérifiée et votre espace de travail est prêt.",
                 "success");
      return web::rediriger(ctx, "societes.dashboard");
    }
    // These two reasons end the attempt and send the user back to the start. With any other reason
    // the code was merely wrong, and the same form is shown again below.
    if (raison == "expire" || raison == "trop_essais") {
      web::flash(ctx, "Le code a expiré ou trop d'essais ont eu lieu. Recommencez la création de votre espace.", "danger");
      return web::rediriger(ctx, "auth.creer_cabinet_local");
    }
    web::flash(ctx, "Code incorrect.", "danger");
  }
  return page_code_inscription(ctx, email);
}

Reponse renvoyer_code_verification(Contexte& ctx) {
  if (!en_ligne(ctx)) return web::rediriger(ctx, "auth.index");
  auto attente = ve::en_attente(ctx);
  if (!attente) {
    web::flash(ctx, MSG_EXPIRE_INSCRIPTION, "warning");
    return web::rediriger(ctx, "auth.creer_cabinet_local");
  }
  // The record must hold an object under "donnees": value() throws on a null, whereas a first name
  // missing from that object simply becomes an empty string.
  std::string prenom = (*attente)["donnees"].value("prenom", "");
  // The renewal is an argument, so it has taken place before the announcing function starts. The
  // code page is shown next whatever the outcome, with the flashed message giving the result.
  annoncer_renouvellement(ctx, ve::renouveler_code(ctx), attente->value("email", ""), prenom, "inscription",
                          "Nombre maximum d'envois atteint. Recommencez la création de votre espace.");
  return web::rediriger(ctx, "auth.verifier_email");
}

// ------------------------------------------------------------------ forgotten password

Reponse mot_de_passe_oublie(Contexte& ctx) {
  if (!en_ligne(ctx)) return web::rediriger(ctx, "auth.recuperation");
  const std::string gabarit = "user/mot_de_passe_oublie_saas.html";
  if (ctx.req.methode != "POST") return comptes::page_autonome(ctx, gabarit, {{"envoye", false}, {"email", ""}});
  std::string email = comptes::normaliser_email(ctx.req.form.valeur("email"));
  // An invalid address, an unknown one, a blocked request and a successful one all end on the same
  // page below, so the answer does not tell whether an account exists.
  if (adresse_valide(email)) {
    bool autorise = reinit_mdp::demande_autorisee(ctx, email, ip(ctx));
    // Looked up whatever the limiter said, so that the answer's time does not tell.
    auto trouves = base_centrale::comptes_par_email(ctx.central(), email);
    // Only the first match is used, since an address belongs to one account. A deactivated cabinet
    // gets no mail, and neither does an inactive account.
    if (autorise && !trouves.empty() && !trouves.front().cabinet_desactive) {
      // The lookup gives only ids; the cabinet is opened before the account's full row is loaded
      // from it.
      reinit_mdp::ouvrir_cabinet(ctx, trouves.front().cabinet_id);
      auto u = db::charger<Utilisateur>(ctx.central(), db::Portee::cabinet(trouves.front().cabinet_id),
                                        trouves.front().utilisateur_id);
      // Sent in the background so that the time taken by the mail does not lengthen the answer for
      // existing accounts only.
      if (u && u->actif) reinit_mdp::envoyer_lien_en_arriere_plan(ctx, *u, "reset");
    }
  }
  return comptes::page_autonome(ctx, gabarit, {{"envoye", true}, {"email", email}});
}

Reponse reinitialiser_mdp(Contexte& ctx) {
  if (!en_ligne(ctx)) return web::rediriger(ctx, "auth.index");
  const std::string gabarit = "user/reinitialiser_mdp_saas.html";
  // Checked on GET as well as on POST, so a link that no longer serves is refused when it is
  // opened, before a password is typed. `objet` tells what the link was mailed for and decides
  // what follows a success.
  auto [u, objet] = reinit_mdp::utilisateur_du_jeton(ctx, ctx.view_args["token"]);
  if (!u) return comptes::page_autonome(ctx, gabarit, {{"invalide", true}}, 400);
  if (ctx.req.methode == "POST") {
    std::string password = ctx.req.form.valeur("password"), confirmation = ctx.req.form.valeur("password_confirm");
    // A password that is too short or typed differently twice only flashes a message and falls
    // through to the form. Nothing has been written, so the same link still works.
    if (auto e = reinit_mdp::refus_longueur(password, true)) {
      web::flash(ctx, *e, "warning");
    } else if (password != confirmation) {
      web::flash(ctx, "Les mots de passe ne correspondent pas.", "warning");
    } else {
      // Hashing is slow on purpose, so it is done before the transaction opens and does not hold
      // it up.
      std::string hash = generer_hash_mot_de_passe(password);
      auto& c = ctx.central();
      c.commencer();
      // The link is read again under the transaction: of two posts of one link, one sets it.
      auto frais = db::charger<Utilisateur>(c, db::Portee::cabinet(u->cabinet_id), u->id);
      // The hash read with the link serves as its mark. If two posts both started from hash A, the
      // first stores B; the second then reads B, finds it different from A and gets the 400 page.
      // A changed address voids the link in the same way.
      if (!frais || frais->password_hash != u->password_hash || frais->email != u->email) {
        c.annuler();
        return comptes::page_autonome(ctx, gabarit, {{"invalide", true}}, 400);
      }
      frais->password_hash = hash;
      // The owner has chosen this password himself, so the obligation to replace a temporary one
      // ends here.
      frais->doit_changer_mdp = false;
      frais->reinitialiser_verrouillage();
      frais->force_logout_at = maintenant_utc();
      db::mettre_a_jour(c, db::Portee::cabinet(frais->cabinet_id), *frais);
      c.valider();
      // Done after the commit, so that the sociétés he held are freed only once the new password
      // is really in place.
      liberer_verrous_utilisateur(ctx, frais->cabinet_id, frais->id);
      reinit_mdp::confirmer_changement_en_arriere_plan(ctx, *frais);
      journal_audit::journaliser(ctx, "mot_de_passe.reinitialise", std::nullopt, {{"par", "lien_email"}}, &*frais);
      // A new collaborator who has just chosen his password from his invitation is logged in
      // as a login with it would (the address to confirm, the second factor): not sent to type it again.
      if (objet.value_or("") == "invitation") {
        if (frais->email_a_verifier) return demarrer_confirmation_email(ctx, *frais);
        // `frais` is passed and not `u`, because it carries the new hash and the cleared
        // obligation to change the password; with the older copy the login could ask for that
        // change again. The password was typed in this request, so it is handed on.
        Reponse r = poursuivre_connexion(ctx, *frais, password);
        web::flash(ctx, "Mot de passe enregistré.", "success");
        return r;
      }
      // Links of any other kind do not log the user in: he goes through the login page with his
      // new password.
      web::flash(ctx, "Mot de passe enregistré. Vous pouvez vous connecter.", "success");
      // The login page that follows shows his address, taken once from the session.
      ctx.session.fixer("email_connexion", frais->email);
      return web::rediriger(ctx, "auth.login_local");
    }
  }
  // Reached by a GET and by a refused post alike; the address and first name come from the account
  // behind the link, not from the form.
  return comptes::page_autonome(
      ctx, gabarit, {{"invalide", false}, {"objet", objet.value_or("")}, {"email", u->email}, {"prenom", u->prenom}});
}

// ------------------------------------------------------------------ change of login address

// Taken by another user of the cabinet, or by an account of any cabinet.
bool adresse_prise(Contexte& ctx, const Utilisateur& u, const std::string& email) {
  // The account's own row is left out of both tests, so its present address does not count as
  // taken. The cabinet is searched first, and the wider search runs only if that finds nothing.
  return db::compter<Utilisateur>(ctx.central(), db::Portee::cabinet(u.cabinet_id), "email = ? AND id <> ?",
                                  {email, u.id}) > 0 ||
         comptes::email_deja_pris(ctx, email, u.id);
}

Reponse changer_email(Contexte& ctx) {
  if (!en_ligne(ctx)) return web::rediriger(ctx, "auth.profil");
  const Utilisateur& u = *ctx.current_user;
  std::string email = comptes::normaliser_email(ctx.req.form.valeur("nouvel_email"));
  auto refuser = [&](const char* m, const char* categorie) {
    web::flash(ctx, m, categorie);
    return web::rediriger(ctx, "auth.profil");
  };
  // The password is asked before anything is said about the new address: an open session alone is
  // not enough to change the login, nor to learn which addresses are in use.
  if (!verifier_mot_de_passe(u.password_hash, ctx.req.form.valeur("current_password")))
    return refuser("Mot de passe actuel incorrect.", "danger");
  if (auto e = comptes::refus_email(email)) {
    web::flash(ctx, *e, "warning");
    return web::rediriger(ctx, "auth.profil");
  }
  // Needs its own test, because adresse_prise ignores the account's own row and would let the
  // unchanged address through to a useless code.
  if (email == u.email) return refuser("C'est déjà l'adresse de votre compte.", "info");
  if (adresse_prise(ctx, u, email)) return refuser("Cette adresse e-mail est déjà utilisée par un autre compte.", "warning");
  // Asked after the other checks, so that a mistyped password or an unusable address does not
  // count as a request for a mail.
  if (!reinit_mdp::demande_autorisee(ctx, email, ip(ctx))) return refuser(MSG_TROP_DE_DEMANDES, "warning");
  // The address in the account does not move yet: the new one waits in the pending record until
  // its code is typed. If the mail cannot leave, the record is cancelled, as nobody would know its
  // code.
  std::string code = ve::demarrer_changement_email(ctx, u.id, email);
  if (!email_service::envoyer_code_verification(reglages(ctx), email, u.prenom, code, 10, "changement")) {
    ve::annuler_changement_email(ctx);
    return refuser("Le code n'a pas pu être envoyé. Vérifiez l'adresse e-mail et réessayez.", "danger");
  }
  web::flash(ctx, "Un code de confirmation a été envoyé à " + email + ".", "info");
  return web::rediriger(ctx, "auth.verifier_nouvel_email");
}

// The pending change of the logged-in user, or none (another user's is dropped).
std::optional<nlohmann::json> changement_du_compte(Contexte& ctx) {
  auto a = ve::en_attente_changement_email(ctx);
  if (!a) return std::nullopt;
  // A missing id becomes null and fails the integer test, which also keeps get() from throwing on
  // a value of another type.
  auto uid = (*a)["donnees"].value("uid", nlohmann::json());
  if (!uid.is_number_integer() || uid.get<int64_t>() != ctx.current_user->id) return std::nullopt;
  return a;
}

Reponse verifier_nouvel_email(Contexte& ctx) {
  if (!en_ligne(ctx)) return web::rediriger(ctx, "auth.profil");
  auto attente = changement_du_compte(ctx);
  if (!attente) {
    // Clears a record that belongs to another user of the same browser; when nothing is pending
    // there is simply nothing to keep.
    ve::annuler_changement_email(ctx);
    web::flash(ctx, MSG_EXPIRE_CHANGEMENT, "warning");
    return web::rediriger(ctx, "auth.profil");
  }
  std::string email = attente->value("email", "");
  if (ctx.req.methode == "POST") {
    auto [donnees, raison] = ve::verifier_changement_email(ctx, ctx.req.form.get("code"));
    if (donnees) {
      auto& c = ctx.central();
      auto portee = db::Portee::cabinet(ctx.current_user->cabinet_id);
      // The row is read afresh, so that the old address released and notified below is the one
      // stored now.
      auto u = db::charger<Utilisateur>(c, portee, ctx.current_user->id);
      if (!u) web::abort(404);
      std::string nouvelle = donnees->value("email", "");
      auto& annuaire = app_de(ctx).annuaire;
      // The directory is asked last, only once the address is known to be free here, so a refusal
      // by the first test leaves no reservation behind.
      if (adresse_prise(ctx, *u, nouvelle) ||
          (annuaire && annuaire->reserver_adresse(nouvelle) == cellules::Annuaire::Reservation::Refusee)) {
        web::flash(ctx, "Cette adresse e-mail vient d'être utilisée par un autre compte.", "warning");
        return web::rediriger(ctx, "auth.profil");
      }
      std::string ancienne = u->email;
      // Only the address column is written, which leaves alone any other field changed meanwhile.
      // The object in memory does not follow the statement, hence the assignment after it.
      c.executer("UPDATE utilisateurs SET email = ? WHERE id = ? AND cabinet_id = ?", {nouvelle, u->id, u->cabinet_id});
      u->email = nouvelle;
      // Released only after the row has changed. In the other order, another sign-up could take
      // the address while this account still used it.
      if (annuaire) annuaire->liberer_adresse(ancienne);
      journal_audit::journaliser(ctx, "email.change", std::nullopt, {{"ancienne", ancienne}, {"nouvelle", nouvelle}}, &*u);
      // Goes to the old address, so that its holder learns of the change even if he did not ask
      // for it.
      email_service::envoyer_notification_changement_email(reglages(ctx), ancienne, u->nom_complet(), nouvelle);
      web::flash(ctx, "Adresse e-mail modifiée. Utilisez-la désormais pour vous connecter.", "success");
      return web::rediriger(ctx, "auth.profil");
    }
    if (raison == "expire" || raison == "trop_essais") {
      web::flash(ctx, "Le code a expiré ou trop d'essais ont eu lieu. Recommencez le changement d'adresse.", "danger");
      return web::rediriger(ctx, "auth.profil");
    }
    web::flash(ctx, "Code incorrect.", "danger");
  }
  return page(ctx, "user/verifier_nouvel_email_saas.html", {{"email", email}}, "Confirmer la nouvelle adresse");
}

Reponse renvoyer_code_nouvel_email(Contexte& ctx) {
  if (!en_ligne(ctx)) return web::rediriger(ctx, "auth.profil");
  auto attente = changement_du_compte(ctx);
  if (!attente) {
    web::flash(ctx, MSG_EXPIRE_CHANGEMENT, "warning");
    return web::rediriger(ctx, "auth.profil");
  }
  annoncer_renouvellement(ctx, ve::renouveler_code_changement_email(ctx), attente->value("email", ""),
                          ctx.current_user->prenom, "changement",
                          "Nombre maximum d'envois atteint. Recommencez le changement d'adresse.");
  return web::rediriger(ctx, "auth.verifier_nouvel_email");
}

// ------------------------------------------------------------------ first login of an imported account

Reponse page_code_connexion(Contexte& ctx, const std::string& email) {
  return page_code(ctx, email, "auth.confirmer_email_connexion", "auth.renvoyer_code_connexion",
                   "Confirmer et me connecter");
}

// The account of a confirmed login step, read again in its cabinet: none when it was turned
// off, its address changed or its cabinet left the service meanwhile.
std::optional<Utilisateur> compte_confirme(Contexte& ctx, const nlohmann::json& donnees) {
  // Nobody is logged in at this stage, so both the account and its cabinet come from the pending
  // record. If either is missing or not an integer, the step is refused.
  auto uid = donnees.value("uid", nlohmann::json()), cab = donnees.value("cab", nlohmann::json());
  if (!uid.is_number_integer() || !cab.is_number_integer()) return std::nullopt;
  base_centrale::choisir_cabinet(ctx, cab.get<int64_t>(), false);
  auto portee = db::Portee::cabinet(cab.get<int64_t>());
  auto u = db::charger<Utilisateur>(ctx.central(), portee, uid.get<int64_t>());
  // The code proves only the address it was mailed to. If the account has had another one since,
  // that proof is worth nothing for it and the user must log in again.
  if (!u || !u->actif || comptes::normaliser_email(u->email) != donnees.value("email", "")) return std::nullopt;
  auto cabinet = db::charger<Cabinet>(ctx.central(), portee, u->cabinet_id);
  if (!cabinet || cabinet->desactive_le) return std::nullopt;
  return u;
}

Reponse confirmer_email_connexion(Contexte& ctx) {
  if (!en_ligne(ctx)) return web::rediriger(ctx, "auth.index");
  auto attente = ve::en_attente_connexion(ctx);
  if (!attente) {
    web::flash(ctx, MSG_EXPIRE_CONNEXION, "warning");
    return web::rediriger(ctx, "auth.login_local");
  }
  if (ctx.req.methode == "POST") {
    auto [donnees, raison] = ve::verifier_connexion(ctx, ctx.req.form.get("code"));
    if (donnees) {
      auto u = compte_confirme(ctx, *donnees);
      if (!u) {
        web::flash(ctx, "Reconnectez-vous avec votre e-mail et votre mot de passe.", "warning");
        return web::rediriger(ctx, "auth.login_local");
      }
      // This page serves both an unproven address and an unknown browser. In the second case the
      // flag may already be false, and writing it again changes nothing.
      ctx.central().executer("UPDATE utilisateurs SET email_a_verifier = ? WHERE id = ? AND cabinet_id = ?",
                             {false, u->id, u->cabinet_id});
      // The copy passed on must agree with the row, since the next login steps work from this
      // object.
      u->email_a_verifier = false;
      // The password was typed in an earlier request and is not available here, so the remaining
      // steps run without it.
      return poursuivre_connexion(ctx, *u, std::nullopt);
    }
    if (raison == "expire" || raison == "trop_essais") {
      web::flash(ctx, "Le code a expiré ou trop d'essais ont eu lieu. Reconnectez-vous pour recevoir un nouveau code.",
                 "danger");
      return web::rediriger(ctx, "auth.login_local");
    }
    web::flash(ctx, "Code incorrect.", "danger");
  }
  return page_code_connexion(ctx, attente->value("email", ""));
}

Reponse renvoyer_code_connexion(Contexte& ctx) {
  if (!en_ligne(ctx)) return web::rediriger(ctx, "auth.index");
  auto attente = ve::en_attente_connexion(ctx);
  if (!attente) {
    web::flash(ctx, MSG_EXPIRE_CONNEXION, "warning");
    return web::rediriger(ctx, "auth.login_local");
  }
  annoncer_renouvellement(ctx, ve::renouveler_code_connexion(ctx), attente->value("email", ""),
                          (*attente)["donnees"].value("prenom", ""), "connexion",
                          "Nombre maximum d'envois atteint. Reconnectez-vous pour recevoir un nouveau code.");
  return web::rediriger(ctx, "auth.confirmer_email_connexion");
}

}  // namespace

Reponse demarrer_verification_inscription(Contexte& ctx, const std::string& nom_cabinet, const std::string& nom,
                                          const std::string& prenom, const std::string& email,
                                          const std::string& password, const nlohmann::json& saisie) {
  // Each refusal shows the registration form again with what was typed, instead of redirecting, so
  // that the user does not have to start over.
  auto refuser = [&](const std::string& m, const char* categorie) {
    web::flash(ctx, m, categorie);
    return comptes::page_autonome(ctx, "user/creer_cabinet.html", {{"saisie", saisie}});
  };
  // The registration form checked them already; the pending record is kept only for such entries.
  if (auto e = reinit_mdp::refus_longueur(password, true)) return refuser(*e, "warning");
  if (auto e = comptes::refus_email(email)) return refuser(*e, "warning");
  if (!reinit_mdp::demande_autorisee(ctx, email, ip(ctx))) return refuser(MSG_TROP_DE_DEMANDES, "warning");
  // The first name comes before the name here, the reverse of this function's own parameters. All
  // are strings, so the compiler would not notice a swap.
  std::string code = ve::demarrer(ctx, nom_cabinet, prenom, nom, email, password);
  if (!email_service::envoyer_code_verification(reglages(ctx), email, prenom, code)) {
    // Without this the session would keep a registration waiting for a code that never arrived.
    ve::annuler(ctx);
    return refuser("Le code de vérification n'a pas pu être envoyé. Vérifiez l'adresse e-mail et réessayez.", "danger");
  }
  web::flash(ctx, "Un code de vérification a été envoyé à " + email + ".", "info");
  return web::rediriger(ctx, "auth.verifier_email");
}

Reponse demarrer_confirmation_email(Contexte& ctx, const Utilisateur& compte, bool nouvel_appareil) {
  // A second login while the code is on its way takes the step up again: no second mail.
  if (auto a = ve::en_attente_connexion(ctx);
      a && (*a)["donnees"].value("uid", nlohmann::json()) == compte.id &&
      (*a)["donnees"].value("cab", nlohmann::json()) == compte.cabinet_id)
    return web::rediriger(ctx, "auth.confirmer_email_connexion");
  // The login codes' own budget: the links strangers ask for this address never spend it.
  if (!reinit_mdp::code_connexion_autorise(ctx, compte.email, ip(ctx))) {
    web::flash(ctx, MSG_TROP_DE_CODES_CONNEXION, "warning");
    return web::rediriger(ctx, "auth.login_local");
  }
  std::string code = ve::demarrer_connexion(ctx, compte.id, compte.cabinet_id, compte.email, compte.prenom);
  if (!email_service::envoyer_code_verification(reglages(ctx), compte.email, compte.prenom, code, 10,
                                                nouvel_appareil ? "nouvel_appareil" : "connexion")) {
    // The cancellation matters for the next try: with the step left pending, the test at the top
    // would send the user to the code page without mailing anything.
    ve::annuler_connexion(ctx);
    web::flash(ctx, "Le code de vérification n'a pas pu être envoyé. Réessayez dans un instant.", "danger");
    return web::rediriger(ctx, "auth.login_local");
  }
  web::flash(ctx,
             nouvel_appareil
                 ? "De nombreuses tentatives de connexion visent ce compte : ce navigateur ne s'y est jamais connecté, "
                   "confirmez la connexion avec le code qui vient d'être envoyé à " + compte.email + "."
                 : "Première connexion en ligne : confirmez votre adresse e-mail avec le code qui vient d'être envoyé à " +
                       compte.email + ".",
             "info");
  return web::rediriger(ctx, "auth.confirmer_email_connexion");
}

Reponse page_mot_de_passe_provisoire(Contexte& ctx, const std::string& message, const std::string& categorie,
                                     const std::string& mot_de_passe) {
  auto r = page(ctx, "user/mot_de_passe_provisoire.html",
                {{"message", message}, {"categorie", categorie}, {"mot_de_passe", mot_de_passe},
                 {"retour_url", ctx.app.url_for("admin.liste_utilisateurs")}},
                "Mot de passe provisoire");
  // The page shows a password in clear, and only its hash is stored; a copy kept by the browser
  // would let it be read again later.
  r.entetes.fixer("Cache-Control", "no-store");
  return r;
}

void routes_en_ligne_auth(web::Blueprint& bp, SorvaneApp&) {
  const std::set<std::string> get_post{"GET", "POST"};
  bp.route("/verifier-email", "verifier_email", verifier_email, get_post);
  // The renewals take POST only, because each can send a mail: merely following or preloading an
  // address must not do so.
  bp.route("/verifier-email/renvoyer", "renvoyer_code_verification", renvoyer_code_verification, {"POST"});
  // Left open to visitors without a session, since the login this page completes has not yet
  // opened one.
  bp.route("/connexion/verifier-email", "confirmer_email_connexion", confirmer_email_connexion, get_post);
  bp.route("/connexion/verifier-email/renvoyer", "renvoyer_code_connexion", renvoyer_code_connexion, {"POST"});
  bp.route("/mot-de-passe-oublie", "mot_de_passe_oublie", mot_de_passe_oublie, get_post);
  bp.route("/reinitialiser-mot-de-passe/<token>", "reinitialiser_mdp", reinitialiser_mdp, get_post);
  // The three profile routes use ctx.current_user without testing it, so they depend on
  // login_required to guarantee that there is one.
  bp.route("/profil/changer-email", "changer_email", web::login_required(changer_email), {"POST"});
  bp.route("/profil/verifier-email", "verifier_nouvel_email", web::login_required(verifier_nouvel_email), get_post);
  bp.route("/profil/verifier-email/renvoyer", "renvoyer_code_nouvel_email",
           web::login_required(renvoyer_code_nouvel_email), {"POST"});
}

}  // namespace sorvane::routes
