// The administrator's work on the cabinet's other accounts: creation (with its key pair and
// a recovery code shown once), deactivation and reactivation, deletion (the row is
// anonymised, never removed, so that history keeps finding its author) and password reset.
// Every answer returns to the users page of the administration, except the display of a new
// recovery code, which leads back to it.
#include <set>

#include "app/cadre/application.hpp"
#include "app/cellules/annuaire.hpp"
#include "app/en_ligne/base_centrale.hpp"
#include "app/securite/comptes.hpp"
#include "app/socle/config.hpp"
#include "app/socle/journal.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/securite/copie_recuperation.hpp"
#include "app/securite/crypto_societe.hpp"
#include "app/db/mapper.hpp"
#include "app/cadre/decorators.hpp"
#include "app/securite/journal_audit.hpp"
#include "app/securite/email_service.hpp"
#include "app/securite/mots_de_passe.hpp"
#include "app/securite/reinit_mdp.hpp"
#include "app/routes/auth_commun.hpp"
#include "app/societes/societe_session.hpp"
#include "app/plateforme/telemetrie_comptes.hpp"
#include "app/valeurs/elision.hpp"

namespace sorvane::routes {

namespace {

using web::Contexte;
using web::Reponse;

const char* const CLE_SAISIE = "saisie_ajout_utilisateur";
// Reserved top-level domain (RFC 2606): an anonymised address can never receive mail.
const char* const DOMAINE_ANONYME = "@comptes-supprimes.invalid";

std::string champ_net(Contexte& ctx, const char* nom) { return comptes::sans_blancs(ctx.req.form.valeur(nom)); }

Reponse vers_utilisateurs(Contexte& ctx) { return web::rediriger(ctx, "admin.liste_utilisateurs"); }

bool en_ligne(Contexte& ctx) { return app_de(ctx).en_ligne; }

std::string url_utilisateurs(Contexte& ctx) { return ctx.app.url_for("admin.liste_utilisateurs"); }

bool role_valide(const std::string& role) {
  for (const auto& r : ROLES_COLLABORATEUR)
    if (role == r.code) return true;
  return false;
}

// The account a deactivation or deletion acts on, or the refusal already flashed. A deleted
// account is gone for these routes: nothing may bring it back.
std::optional<Utilisateur> compte_cible(Contexte& ctx, int64_t utilisateur_id) {
  auto u = db::charger<Utilisateur>(ctx.central(), db::Portee::sans_filtre("compte visé par un administrateur"),
                                    utilisateur_id);
  if (!u || u->role == "compte_supprime") {
    web::flash(ctx, "Utilisateur introuvable.", "danger");
    return std::nullopt;
  }
  if (u->cabinet_id != ctx.current_user->cabinet_id) {
    web::flash(ctx, "Accès non autorisé.", "danger");
    return std::nullopt;
  }
  return u;
}

Reponse ajouter_utilisateur(Contexte& ctx) {
  auto& c = ctx.central();
  const Utilisateur& admin = *ctx.current_user;
  std::string nom = champ_net(ctx, "nom"), prenom = champ_net(ctx, "prenom");
  std::string email = comptes::normaliser_email(ctx.req.form.valeur("email"));
  std::string password = champ_net(ctx, "password");
  const bool saas = en_ligne(ctx);
  const bool inviter = saas && ctx.req.form.valeur("envoyer_mail") == "oui";
  std::string role = champ_net(ctx, "role");
  if (role.empty()) role = "collaborateur";
  bool externe = ctx.req.form.valeur("est_externe") == "on";
  auto refuser = [&](const std::string& m) {
    // What was typed comes back in the form, the password excepted.
    ctx.session.fixer(CLE_SAISIE, {{"nom", nom},
                                   {"prenom", prenom},
                                   {"email", email},
                                   {"role", role},
                                   {"est_externe", externe},
                                   {"envoyer_mail", inviter}});
    web::flash(ctx, m, "warning");
    return vers_utilisateurs(ctx);
  };
  // On-line the password may be left empty: a temporary one is made, changed at first login.
  if (nom.empty() || prenom.empty() || email.empty() || (password.empty() && !saas))
    return refuser("Tous les champs sont obligatoires.");
  if (auto e = refus_champs_compte(nom, prenom, email)) return refuser(*e);
  if (!password.empty())
    if (auto e = reinit_mdp::refus_longueur(password, saas)) return refuser(*e);
  if (password.empty()) password = reinit_mdp::generer_mdp();
  if (!role_valide(role)) role = "collaborateur";
  auto portee = db::Portee::cabinet(admin.cabinet_id);
  if (db::compter<Utilisateur>(c, portee, "email = ?", {email}) > 0 || comptes::email_deja_pris(ctx, email))
    return refuser("Cet email est déjà utilisé.");

  Utilisateur u;
  u.cabinet_id = admin.cabinet_id;
  u.nom = nom;
  u.prenom = prenom;
  u.email = email;
  u.password_hash = generer_hash_mot_de_passe(password);
  u.is_admin = false;
  u.role = role;
  u.actif = true;
  u.est_externe = externe;
  u.doit_changer_mdp = saas;
  // Hashes and key pair are made before the transaction, which only writes the row. On-line
  // there is neither key pair nor recovery code.
  std::string code;
  std::optional<crypto_societe::CopieRecuperation> copie;
  if (!saas) {
    code = u.generer_code_recuperation();
    copie = crypto_societe::poser_nouvelle_paire_et_copie(ctx, u, password, code);
  }
  // Among cells the address is first reserved for this one in the directory.
  auto& annuaire = app_de(ctx).annuaire;
  using Reservation = cellules::Annuaire::Reservation;
  Reservation reservation = annuaire ? annuaire->reserver_adresse(email) : Reservation::Reprise;
  if (reservation == Reservation::Refusee) return refuser("Cet email est déjà utilisé.");
  if (copie) crypto_societe::ecrire_copie(ctx, *copie);
  c.commencer();
  try {
    db::inserer(c, portee, u);
    c.valider();
  } catch (const db::ErreurBase& e) {
    // Another creation of the same address got there first.
    c.annuler();
    if (copie) crypto_societe::effacer_copie(ctx, *copie);
    if (reservation == Reservation::Nouvelle && !e.issue_inconnue() && base_centrale::email_disponible(c, email))
      annuaire->liberer_adresse(email);
    if (e.violation_unicite()) return refuser("Cet email est déjà utilisé.");
    throw;
  }
  ctx.session.retirer(CLE_SAISIE);
  journal_audit::journaliser(ctx, "utilisateur.ajoute", u.email, {{"role", u.role}});
  if (auto cabinet = db::charger<Cabinet>(c, portee, admin.cabinet_id))
    telemetrie_comptes::notifier_creation_compte(app_de(ctx), *cabinet, u, false);
  if (saas) {
    const std::string nom = u.prenom + " " + u.nom;
    if (inviter) {
      // The invitation carries a link to choose a password, never a password: a mail is read
      // and kept far from here.
      if (reinit_mdp::envoyer_lien(ctx, u, "invitation")) {
        web::flash(ctx, "Utilisateur " + nom + " ajouté. Son invitation à choisir son mot de passe a été envoyée à " +
                            u.email + ".",
                   "success");
        return vers_utilisateurs(ctx);
      }
      return page_mot_de_passe_provisoire(
          ctx, "Utilisateur " + nom + " ajouté, mais l'invitation n'a pas pu être envoyée. Mot de passe provisoire à lui transmettre :",
          "warning", password);
    }
    return page_mot_de_passe_provisoire(
        ctx, "Utilisateur " + nom + " ajouté. Mot de passe provisoire à lui transmettre (il devra le remplacer à sa première connexion) :",
        "success", password);
  }
  web::flash(ctx, "Utilisateur " + u.prenom + " " + u.nom + " ajouté avec succès.", "success");
  return comptes::afficher_code_recuperation(ctx, u, code, url_utilisateurs(ctx));
}

Reponse desactiver_utilisateur(Contexte& ctx) {
  const Utilisateur& admin = *ctx.current_user;
  auto u = compte_cible(ctx, *ctx.arg_entier("utilisateur_id"));
  if (!u) return vers_utilisateurs(ctx);
  if (u->id == admin.id) {
    web::flash(ctx, "Vous ne pouvez pas désactiver votre propre compte.", "warning");
    return vers_utilisateurs(ctx);
  }
  bool actif = !u->actif;
  ctx.central().executer("UPDATE utilisateurs SET actif = ? WHERE id = ? AND cabinet_id = ?",
                         {actif, u->id, admin.cabinet_id});
  // A deactivated colleague's sociétés are free at once for the others.
  if (!actif) liberer_verrous_utilisateur(ctx, admin.cabinet_id, u->id);
  journal_audit::journaliser(ctx, actif ? "utilisateur.reactive" : "utilisateur.desactive", u->email);
  web::flash(ctx, "Compte " + de_nom(u->nom_complet()) + " " + (actif ? "réactivé" : "désactivé") + ".", "success");
  return vers_utilisateurs(ctx);
}

Reponse supprimer_utilisateur(Contexte& ctx) {
  const Utilisateur& admin = *ctx.current_user;
  auto u = compte_cible(ctx, *ctx.arg_entier("utilisateur_id"));
  if (!u) return vers_utilisateurs(ctx);
  if (u->id == admin.id) {
    web::flash(ctx, "Vous ne pouvez pas supprimer votre propre compte.", "warning");
    return vers_utilisateurs(ctx);
  }
  if (u->actif) {
    web::flash(ctx, "Désactivez d'abord le compte avant de le supprimer.", "warning");
    return vers_utilisateurs(ctx);
  }
  std::string nom_affiche = u->nom_complet();
  std::string ancien_email = u->email;
  int64_t cab = admin.cabinet_id;
  // A hash of a random password nobody knows, made before the write lock is taken.
  const std::string hash_inutilisable = generer_hash_mot_de_passe(web::hex_aleatoire(32));
  auto& c = ctx.central();
  c.commencer();
  c.executer("UPDATE societes_registry SET locked_by_id = NULL, locked_at = NULL WHERE cabinet_id = ? AND locked_by_id = ?",
             {cab, u->id});
  c.executer("DELETE FROM societe_utilisateurs WHERE cabinet_id = ? AND utilisateur_id = ?", {cab, u->id});
  c.executer("UPDATE societe_utilisateurs SET ajoute_par_id = NULL WHERE cabinet_id = ? AND ajoute_par_id = ?",
             {cab, u->id});
  c.executer("DELETE FROM acces_societe_chiffrement WHERE cabinet_id = ? AND utilisateur_id = ?", {cab, u->id});
  u->nom = "supprimé";
  u->prenom = "Compte";
  u->email = "supprime-" + std::to_string(cab) + "-" + std::to_string(u->id) + DOMAINE_ANONYME;
  u->password_hash = hash_inutilisable;
  u->is_admin = false;
  u->role = "compte_supprime";
  u->actif = false;
  u->est_externe = false;
  u->tentatives_echouees = 0;
  u->verrouille_jusqu_a.reset();
  u->niveau_verrouillage = 0;
  u->code_recuperation_hash.reset();
  u->code_recuperation_genere_le.reset();
  u->force_logout_at = maintenant_utc();
  u->doit_changer_mdp = false;
  u->cle_publique.reset();
  u->cle_privee_chiffree.reset();
  u->cle_privee_nonce.reset();
  u->kdf_sel.reset();
  db::mettre_a_jour(c, db::Portee::cabinet(cab), *u);
  c.valider();
  // The address goes back to the directory, free for a sign-up on any cell. Out of reach, the
  // directory keeps it for this cell, where a new account can still take it: the deletion stands.
  if (auto& annuaire = app_de(ctx).annuaire) try {
      annuaire->liberer_adresse(ancien_email);
    } catch (const std::exception& e) {
      journal::warning("sorvane.cellules", "Adresse d'un compte supprimé laissée à l'annuaire : " + std::string(e.what()));
    }
  journal_audit::journaliser(ctx, "utilisateur.supprime", ancien_email);
  web::flash(ctx,
             "Le compte " + de_nom(nom_affiche) +
                 " a été supprimé. Son profil a été anonymisé et l'historique comptable est conservé.",
             "success");
  return vers_utilisateurs(ctx);
}

// On-line: the colleague's password is replaced at once by one nobody knows, and the mail
// carries the signed link of an invitation (3 days, one use) to choose his own: never a
// password, which whoever reads the mail first would take. When the mail cannot leave, that
// temporary password is shown once to the administrator instead, to be changed at the next login.
// Nothing is read from the form.
Reponse reinitialiser_en_ligne(Contexte& ctx, Utilisateur u) {
  const Utilisateur& admin = *ctx.current_user;
  if (!u.actif) {
    web::flash(ctx, "Ce compte est désactivé.", "warning");
    return vers_utilisateurs(ctx);
  }
  std::string password = reinit_mdp::generer_mdp();
  u.password_hash = generer_hash_mot_de_passe(password);
  u.doit_changer_mdp = true;
  u.reinitialiser_verrouillage();
  u.force_logout_at = maintenant_utc();
  db::mettre_a_jour(ctx.central(), db::Portee::cabinet(admin.cabinet_id), u);
  liberer_verrous_utilisateur(ctx, admin.cabinet_id, u.id);
  journal_audit::journaliser(ctx, "mot_de_passe.reinitialisation_admin", u.email);
  // The link's fingerprint is that of the new hash: it serves until a password is chosen.
  if (reinit_mdp::envoyer_lien(ctx, u, "reset_admin")) {
    web::flash(ctx,
               "Un lien pour choisir un nouveau mot de passe a été envoyé à " + u.email + " (valable " +
                   email_service::libelle_duree("reset_admin") + ", une seule fois). Son ancien mot de passe ne "
                   "fonctionne plus.",
               "success");
    return vers_utilisateurs(ctx);
  }
  return page_mot_de_passe_provisoire(
      ctx, "Mot de passe " + de_nom(u.nom_complet()) + " réinitialisé, mais l'e-mail n'a pas pu être envoyé. Mot de passe provisoire à lui transmettre :",
      "warning", password);
}

Reponse reinitialiser_mdp_collaborateur(Contexte& ctx) {
  const Utilisateur& admin = *ctx.current_user;
  auto& c = ctx.central();
  auto portee = db::Portee::cabinet(admin.cabinet_id);
  auto u = db::charger<Utilisateur>(c, portee, *ctx.arg_entier("utilisateur_id"));
  if (!u || u->role == "compte_supprime") web::abort(404);
  if (u->id == admin.id) {
    web::flash(ctx, "Utilisez votre profil pour changer votre propre mot de passe.", "warning");
    return vers_utilisateurs(ctx);
  }
  if (en_ligne(ctx)) return reinitialiser_en_ligne(ctx, *u);
  std::string password = champ_net(ctx, "nouveau_password");
  if (auto e = reinit_mdp::refus_longueur(password, false)) {
    web::flash(ctx, *e, "warning");
    return vers_utilisateurs(ctx);
  }
  // Hashes made before the transaction, which only writes the row.
  std::string hash = generer_hash_mot_de_passe(password);
  Utilisateur prepare = *u;
  std::string code = prepare.generer_code_recuperation();
  c.commencer();
  u = db::charger<Utilisateur>(c, portee, u->id);
  if (!u) web::abort(404);
  u->password_hash = hash;
  u->reinitialiser_verrouillage();
  u->force_logout_at = maintenant_utc();
  u->code_recuperation_hash = prepare.code_recuperation_hash;
  u->code_recuperation_genere_le = prepare.code_recuperation_genere_le;
  // Set without the old password, the new one cannot open the old private key.
  const auto ancienne_cle = u->cle_publique;
  const auto ancien_code = u->code_recuperation_hash;
  u->invalider_paire_cles(c);
  db::mettre_a_jour(c, portee, *u);
  c.valider();
  crypto_societe::effacer_copie(ctx, ancienne_cle, ancien_code);
  liberer_verrous_utilisateur(ctx, admin.cabinet_id, u->id);
  journal_audit::journaliser(ctx, "mot_de_passe.reinitialisation_admin", u->email);
  web::flash(ctx, "Mot de passe " + de_nom(u->nom_complet()) + " réinitialisé.", "success");
  return comptes::afficher_code_recuperation(ctx, *u, code, url_utilisateurs(ctx));
}

}  // namespace

void routes_comptes_collegues(web::Blueprint& bp, SorvaneApp&) {
  bp.route("/utilisateurs/<int:utilisateur_id>/reinitialiser-mdp", "reinitialiser_mdp_collaborateur",
           admin_required(reinitialiser_mdp_collaborateur), {"POST"});
  bp.route("/ajouter-utilisateur", "ajouter_utilisateur", admin_required(ajouter_utilisateur), {"POST"});
  bp.route("/desactiver-utilisateur/<int:utilisateur_id>", "desactiver_utilisateur",
           admin_required(desactiver_utilisateur), {"POST"});
  bp.route("/supprimer-utilisateur/<int:utilisateur_id>", "supprimer_utilisateur", admin_required(supprimer_utilisateur),
           {"POST"});
}

}  // namespace sorvane::routes
