// Entry pages, workspace creation, login, logout, first password change, recovery by code,
// forced unlock and profile. The colleague accounts live in auth_comptes.cpp.
#include "app/routes/auth.hpp"

#include "app/securite/limites.hpp"

#include <cstdlib>

#include "app/cadre/application.hpp"
#include "app/cellules/aiguillage.hpp"
#include "app/bascule/retour_local.hpp"
#include "app/en_ligne/base_centrale.hpp"
#include "app/securite/comptes.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/socle/crypto_session.hpp"
#include "app/securite/copie_recuperation.hpp"
#include "app/securite/crypto_societe.hpp"
#include "app/db/mapper.hpp"
#include "app/db/verrous.hpp"
#include "app/securite/journal_audit.hpp"
#include "app/securite/double_auth.hpp"
#include "app/securite/mots_de_passe.hpp"
#include "app/cadre/pages.hpp"
#include "app/securite/reinit_mdp.hpp"
#include "app/routes/double_auth.hpp"
#include "app/routes/sauvegardes.hpp"
#include "app/routes/auth_commun.hpp"
#include "app/securite/securite.hpp"
#include "app/societes/societe_session.hpp"
#include "app/plateforme/telemetrie_comptes.hpp"
#include "app/socle/config.hpp"

namespace sorvane::routes {

namespace {

using web::Contexte;
using web::Reponse;

// Lifetime of a pending first password change, in seconds.
constexpr int64_t DUREE_ATTENTE_MDP_INITIAL = 900;

const char* const MSG_ESPACE_EXISTE = "Un espace de travail existe déjà.";

bool en_ligne(Contexte& ctx) { return app_de(ctx).en_ligne; }

std::string champ(Contexte& ctx, const char* nom) { return ctx.req.form.valeur(nom); }
std::string champ_net(Contexte& ctx, const char* nom) { return comptes::sans_blancs(ctx.req.form.valeur(nom)); }

int64_t epoque_secondes() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string url_saas(Contexte& ctx) {
  std::string url;
  if (auto v = ctx.app.config.find("SORVANE_SAAS_URL"); v != ctx.app.config.end() && v->is_string())
    url = v->get<std::string>();
  else if (auto e = variable_environnement("SORVANE_SAAS_URL"))
    url = *e;
  url = comptes::sans_blancs(url);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url.empty() ? "http://localhost:5000" : url;
}

Reponse poursuivre_connexion(Contexte& ctx, Utilisateur& compte, const std::optional<std::string>& password) {
  if (en_ligne(ctx) && compte.doit_changer_mdp) {
    // No session yet: the entry names the account and its cabinet until the new password is set.
    ctx.session.fixer("mdp_initial_attente", nlohmann::json{{"uid", compte.id},
                                                            {"cab", compte.cabinet_id},
                                                            {"exp", epoque_secondes() + DUREE_ATTENTE_MDP_INITIAL}});
    return web::rediriger(ctx, "auth.changer_mdp_initial");
  }
  // Two-factor on: a code is asked unless this browser is trusted for the account.
  if (compte.totp_active && !double_auth::appareil_de_confiance(ctx, compte)) return demarrer_verification(ctx, compte);
  securite::ouvrir_session(ctx, compte);
  if (password) crypto_societe::deverrouiller_session_chiffrement(ctx, compte, *password);
  // The user is the entry's author; the details hold only the two-factor flags.
  journal_audit::journaliser(ctx, "connexion.reussie", std::nullopt,
                             {{"double_authentification", compte.totp_active}, {"appareil_de_confiance", compte.totp_active}},
                             &compte);
  web::flash(ctx, "Bienvenue " + compte.prenom + " !", "success");
  auto r = web::rediriger(ctx, "societes.dashboard");
  // This browser is known to the account from now on: strangers' failures no longer slow it down.
  securite::poser_appareil_connu(ctx, r, compte.email);
  return r;
}

std::optional<std::string> refus_champs_compte(const std::string& nom, const std::string& prenom,
                                               const std::string& email) {
  if (auto e = comptes::refus_nom(nom, "Le nom")) return e;
  if (auto e = comptes::refus_nom(prenom, "Le prénom")) return e;
  return comptes::refus_email(email);
}

namespace {

Reponse page_cabinet_en_ligne(Contexte& ctx, const Cabinet& cabinet) {
  return comptes::page_autonome(ctx, "user/cabinet_en_ligne.html",
                                {{"cabinet",
                                  {{"nom_cabinet", cabinet.nom_cabinet},
                                   {"bascule_saas_url", cabinet.bascule_saas_url.value_or("")}}}});
}

db::Portee portee_de(const Utilisateur& u) { return db::Portee::cabinet(u.cabinet_id); }

// ------------------------------------------------------------------ entry pages

Reponse index(Contexte& ctx) {
  if (ctx.est_authentifie()) return web::rediriger(ctx, "societes.dashboard");
  if (en_ligne(ctx)) return web::rediriger(ctx, "auth.login_local");
  if (!comptes::premier_cabinet(ctx.central())) return comptes::page_autonome(ctx, "user/choose_mode.html");
  return web::rediriger(ctx, "auth.login_local");
}

Reponse choisir_mode(Contexte& ctx) {
  if (comptes::premier_cabinet(ctx.central())) {
    web::flash(ctx, MSG_ESPACE_EXISTE, "info");
    return web::rediriger(ctx, "auth.index");
  }
  const std::string& mode = ctx.view_args["mode"];
  if (mode == "local") return web::rediriger(ctx, "auth.creer_cabinet_local");
  if (mode == "saas") {
    auto& app = app_de(ctx);
    if (!app.OUVRIR_SAAS_ET_FERMER) return Reponse::redirection(url_saas(ctx));
    std::string url = url_saas(ctx);
    app.OUVRIR_SAAS_ET_FERMER(url);
    return comptes::page_autonome(ctx, "user/ouverture_saas.html", {{"url", url}});
  }
  web::flash(ctx, "Mode invalide.", "danger");
  return web::rediriger(ctx, "auth.index");
}

// ------------------------------------------------------------------ workspace creation

Reponse creer_cabinet_local(Contexte& ctx) {
  auto& c = ctx.central();
  const bool saas = en_ligne(ctx);
  if (!saas && comptes::premier_cabinet(c)) {
    web::flash(ctx, MSG_ESPACE_EXISTE, "info");
    return web::rediriger(ctx, "auth.index");
  }
  const std::string gabarit = "user/creer_cabinet.html";
  // Among cells a new cabinet is made on an open cell chosen by the operator's weights: the form
  // is filled in and posted there.
  if (auto& annuaire = app_de(ctx).annuaire; saas && annuaire) {
    auto ici = annuaire->cellule_nommee(annuaire->cellule());
    const bool ouverte = ici && ici->etat == cellules::OUVERTE;
    const bool choisie = ctx.req.args.get("cellule") == annuaire->cellule();
    if (ctx.req.methode != "POST" ? !(ouverte && choisie) : !ouverte) {
      auto cellule = annuaire->cellule_pour_inscription();
      if (!cellule) {
        web::flash(ctx, "Aucun nouvel espace de travail ne peut être créé pour le moment. Réessayez plus tard.", "warning");
        return comptes::page_autonome(ctx, "user/login_local.html",
                                      {{"cabinet", nlohmann::json()}, {"saas", true}, {"email", ""}}, 503);
      }
      return cellules::vers_cellule(ctx, *cellule,
                                    ctx.app.url_for("auth.creer_cabinet_local") + "?cellule=" + cellule->nom);
    }
  }
  if (ctx.req.methode != "POST") return comptes::page_autonome(ctx, gabarit, {{"saisie", nlohmann::json::object()}});

  std::string nom_cabinet = champ_net(ctx, "nom_cabinet"), nom = champ_net(ctx, "nom"),
              prenom = champ_net(ctx, "prenom"), email = comptes::normaliser_email(champ(ctx, "email"));
  std::string password = champ(ctx, "password"), confirmation = champ(ctx, "password_confirm");
  // The passwords are never sent back into the page.
  nlohmann::json saisie = {{"nom_cabinet", nom_cabinet}, {"nom", nom}, {"prenom", prenom}, {"email", email}};
  auto refuser = [&](const std::string& message) {
    web::flash(ctx, message, "warning");
    return comptes::page_autonome(ctx, gabarit, {{"saisie", saisie}});
  };
  if (nom_cabinet.empty() || nom.empty() || prenom.empty() || email.empty() || password.empty())
    return refuser("Tous les champs sont obligatoires.");
  if (auto e = refus_champs_compte(nom, prenom, email)) return refuser(*e);
  if (auto e = comptes::refus_nom(nom_cabinet, "Le nom du cabinet", comptes::LONGUEUR_MAX_NOM_CABINET)) return refuser(*e);
  if (auto e = reinit_mdp::refus_mot_de_passe(password, saas ? reinit_mdp::MIN_MDP : 0)) return refuser(*e);
  if (password != confirmation) return refuser("Les mots de passe ne correspondent pas.");
  if (comptes::email_deja_pris(ctx, email))
    return refuser(
        "Cette adresse e-mail est déjà utilisée par un compte Sorvane. Connectez-vous, ou choisissez une autre adresse.");

  // The administrator's hashes and key pair are made first: the transaction that follows only
  // writes rows, so that the write lock is never held through scrypt or Argon2id.
  if (saas) return demarrer_verification_inscription(ctx, nom_cabinet, nom, prenom, email, password, saisie);
  Utilisateur admin;
  admin.nom = nom;
  admin.prenom = prenom;
  admin.email = email;
  admin.password_hash = generer_hash_mot_de_passe(password);
  admin.is_admin = true;
  admin.actif = true;
  std::string code = admin.generer_code_recuperation();
  auto copie = crypto_societe::poser_nouvelle_paire_et_copie(ctx, admin, password, code);
  if (copie) crypto_societe::ecrire_copie(ctx, *copie);

  // The cabinet and its administrator are one transaction, and the existence test runs again
  // inside it under the write lock: of two registrations at once, only the first creates.
  c.commencer();
  verrous::verrouiller_jusqu_au_commit(c, "creation_cabinet", std::vector<std::string>{});
  if (comptes::premier_cabinet(c)) {
    c.annuler();
    if (copie) crypto_societe::effacer_copie(ctx, *copie);
    web::flash(ctx, MSG_ESPACE_EXISTE, "info");
    return web::rediriger(ctx, "auth.index");
  }
  Cabinet cabinet;
  cabinet.nom_cabinet = nom_cabinet;
  cabinet.working_mode = "local";
  db::inserer(c, db::Portee::sans_filtre("création de l'espace de travail"), cabinet);
  admin.cabinet_id = cabinet.id;
  db::inserer(c, portee_de(admin), admin);
  c.valider();
  journal_audit::journaliser(ctx, "cabinet.cree", nom_cabinet, nlohmann::ordered_json::object(), &admin, cabinet.id);
  telemetrie_comptes::notifier_creation_compte(app_de(ctx), cabinet, admin, true);

  web::flash(ctx, "Espace de travail créé avec succès. Notez votre code de récupération avant de vous connecter.",
             "success");
  return comptes::afficher_code_recuperation(ctx, admin, code, ctx.app.url_for("auth.login_local"));
}

// ------------------------------------------------------------------ login

// On-line: the cabinet of the account that carries the e-mail, in any cabinet, chosen for this
// request only (the session gets it when the login succeeds); none when no account carries it.
std::optional<Cabinet> cabinet_de_l_email(Contexte& ctx, const std::string& email) {
  auto comptes_trouves = base_centrale::comptes_par_email(ctx.central(), email);
  if (comptes_trouves.empty()) return std::nullopt;
  int64_t cab = comptes_trouves.front().cabinet_id;
  base_centrale::choisir_cabinet(ctx, cab, false);
  return db::charger<Cabinet>(ctx.central(), db::Portee::cabinet(cab), cab);
}

void dire_compte_verrouille(Contexte& ctx, const Utilisateur& compte) {
  web::flash(ctx,
             "Compte verrouillé suite à plusieurs échecs de connexion. Réessayez après le " +
                 comptes::date_heure_fr(*compte.verrouille_jusqu_a) + ".",
             "danger");
}

// Desktop: a wrong password for an active account, counted on the row read again under the write
// lock, and the flash that says what is left before the lock.
void compter_echec_poste(Contexte& ctx, const Utilisateur& compte, const db::Portee& portee,
                         const std::string& incorrect) {
  auto& c = ctx.central();
  // Counted on the row read again under the write lock: two wrong passwords at once both count.
  c.commencer();
  verrous::verrouiller_jusqu_au_commit(c, "echec_connexion", {compte.id});
  auto frais = db::charger<Utilisateur>(c, portee, compte.id);
  if (!frais || !frais->actif) {
    c.annuler();
    web::flash(ctx, incorrect, "danger");
    return;
  }
  // Locked meanwhile by a concurrent attempt: a locked account counts nothing more, or a
  // burst of wrong passwords would chain the lock into the next tiers at once.
  if (frais->est_verrouille()) {
    c.annuler();
    dire_compte_verrouille(ctx, *frais);
    return;
  }
  auto heures = frais->enregistrer_echec_connexion();
  db::mettre_a_jour(c, portee, *frais);
  c.valider();
  journal_audit::journaliser(ctx, "connexion.echouee", std::nullopt,
                       {{"compte_verrouille_heures", heures ? nlohmann::ordered_json(*heures) : nlohmann::ordered_json()}},
                       &*frais);
  if (heures)
    web::flash(ctx, "Trop de tentatives échouées. Compte verrouillé pendant " + std::to_string(*heures) + "h.",
               "danger");
  else
    web::flash(ctx,
               "Email ou mot de passe incorrect (" + std::to_string(3 - frais->tentatives_echouees) +
                   " essai(s) restant(s)).",
               "danger");
}

Reponse login_local(Contexte& ctx) {
  const bool saas = en_ligne(ctx);
  std::optional<Cabinet> cabinet;
  if (!saas) {
    cabinet = comptes::premier_cabinet(ctx.central());
    if (!cabinet) return web::rediriger(ctx, "auth.index");
    if (cabinet->bascule_saas_le) return page_cabinet_en_ligne(ctx, *cabinet);
  }
  auto rendre = [&](const std::string& email, int statut = 200) {
    nlohmann::json cab = cabinet && !saas ? nlohmann::json{{"nom_cabinet", cabinet->nom_cabinet}} : nlohmann::json();
    return comptes::page_autonome(ctx, "user/login_local.html",
                                  {{"cabinet", cab}, {"saas", saas}, {"email", email}, {"email_connu", !email.empty()}},
                                  statut);
  };
  if (ctx.req.methode != "POST") {
    if (!saas)
      for (const auto& [categorie, message] : prendre_avis_restauration(app_de(ctx).config.value("LOCAL_DATA_DIR", std::string())))
        web::flash(ctx, message, categorie);
    auto connue = ctx.session.prendre("email_connexion");
    return rendre(connue.is_string() ? connue.get<std::string>() : "");
  }

  std::string email = comptes::normaliser_email(champ(ctx, "email"));
  std::string password = champ(ctx, "password");
  // Among cells the form is posted again, unchanged, to the cell of its address, which checks the
  // password: every address, of this cell, of another or of none, is sent on alike the first time.
  if (auto& annuaire = app_de(ctx).annuaire; saas && annuaire) {
    auto cellule = annuaire->cellule_de_connexion(email);
    if (cellule.nom != annuaire->cellule() || !cellules::connexion_relayee_ici(app_de(ctx), ctx))
      return cellules::relayer_connexion(ctx, cellule);
  }
  // On-line every refusal but the cabinet gone back to the desktop says the same.
  const std::string incorrect = saas ? "Email ou mot de passe incorrect, ou compte temporairement verrouillé après plusieurs échecs."
                                     : "Email ou mot de passe incorrect.";
  // On-line failures slow the guesses of a client down instead of locking its account: the
  // brake is asked first, for every client, known or not.
  securite::FreinConnexion frein;
  if (saas) {
    frein = securite::freiner_connexion(ctx, email);
    if (frein.attente_s > 0) {
      web::flash(ctx, securite::message_frein(frein.attente_s), "danger");
      return rendre(email, 429);
    }
  }
  if (saas) {
    cabinet = cabinet_de_l_email(ctx, email);
    // A return to the desktop abandoned or past its time gives the cabinet back here too.
    if (cabinet && retour_local::est_en_cours(*cabinet) &&
        retour_local::echouer_abandonnes(*base_centrale::base_admin(app_de(ctx))->emprunter(), cabinet->id) > 0)
      cabinet = cabinet_de_l_email(ctx, email);
    if (cabinet && cabinet->desactive_le) {
      web::flash(ctx,
                 "Ce cabinet est repassé en mode local le " + comptes::date_fr(*cabinet->desactive_le) +
                     " : il ne s'utilise plus en ligne. Connectez-vous dans Sorvane sur le poste du cabinet.",
                 "warning");
      return rendre(email);
    }
  }
  std::optional<Utilisateur> compte;
  if (cabinet) compte = db::premier<Utilisateur>(ctx.central(), db::Portee::cabinet(cabinet->id), "email = ?", {email});
  auto portee = db::Portee::cabinet(cabinet ? cabinet->id : 1);

  // Desktop: a locked account is refused even with the right password, and nothing is counted.
  // On-line no account is locked (a lock left by an older version included): the brake did its part.
  if (!saas && compte && compte->est_verrouille()) {
    dire_compte_verrouille(ctx, *compte);
    return rendre(email);
  }
  // Exactly one hash check per attempt, so that the answer's time does not tell whether the
  // e-mail has an account. It holds no connection: a burst of logins would otherwise keep the
  // whole pool while the processors hash.
  bool mdp_correct = false;
  sans_connexion(ctx, [&] {
    mdp_correct = verifier_mot_de_passe(compte ? compte->password_hash : comptes::hash_factice(), password);
  });
  auto& c = ctx.central();

  if (compte && compte->actif && mdp_correct) {
    // The right password is no guess: an office's own logins leave its address's allowance whole.
    securite::essai_reussi(ctx);
    securite::noter_succes_connexion(ctx, frein);
    // Written only when there is something to clear: a login must not need room on the disk.
    if (compte->tentatives_echouees != 0 || compte->niveau_verrouillage != 0 || compte->verrouille_jusqu_a)
      c.executer("UPDATE utilisateurs SET tentatives_echouees = ?, niveau_verrouillage = ?, verrouille_jusqu_a = NULL "
                 "WHERE id = ? AND cabinet_id = ?",
                 {0, 0, compte->id, compte->cabinet_id});
    compte->reinitialiser_verrouillage();
    if (saas && compte->email_a_verifier) return demarrer_confirmation_email(ctx, *compte);
    // Strangers are guessing this account's password: a browser it never logged in from proves
    // the mailbox too, or the second factor when the account has one (poursuivre_connexion asks it).
    if (frein.code_requis && !compte->totp_active) return demarrer_confirmation_email(ctx, *compte, true);
    const bool retour_echoue =
        saas && retour_local::prendre_annonce_echec(*base_centrale::base_admin(app_de(ctx))->emprunter(),
                                                    compte->cabinet_id, compte->id);
    Reponse r = poursuivre_connexion(ctx, *compte, password);
    // After the session opens: opening it starts a fresh one.
    if (retour_echoue) web::flash(ctx, retour_local::MSG_RETOUR_ECHOUE, "warning");
    return r;
  }

  if (saas) {
    // Counted by the brake whether or not an account carries the address, which it never tells.
    securite::noter_echec_connexion(ctx, frein);
    if (compte && compte->actif)
      journal_audit::journaliser(ctx, "connexion.echouee", std::nullopt,
                                 {{"compte_verrouille_heures", nlohmann::ordered_json()}}, &*compte);
    web::flash(ctx, incorrect, "danger");
    return rendre(email);
  }

  if (compte && compte->actif) {
    compter_echec_poste(ctx, *compte, portee, incorrect);
    return rendre(email);
  }

  web::flash(ctx, incorrect, "danger");
  return rendre(email);
}

// ------------------------------------------------------------------ logout

Reponse logout(Contexte& ctx) {
  const Utilisateur u = *ctx.current_user;
  auto societe_id = ctx.session.entier("societe_active_id");
  if (u.cabinet_id > 0 && societe_id) {
    auto registry = db::charger<SocieteRegistry>(ctx.central(), portee_de(u), *societe_id);
    if (registry && registry->locked_by_id == u.id) quitter_societe(ctx, *registry, u);
  }
  if (auto sid = ctx.session.texte("crypto_sid"); sid && !sid->empty()) crypto_session::verrouiller(*sid);
  journal_audit::journaliser(ctx, "deconnexion", std::nullopt, nlohmann::ordered_json::object(), &u);
  web::logout_user(ctx);
  for (const char* cle : {"societe_id", "societe_active_id", "exercice_id", "crypto_sid", "cabinet_id"})
    ctx.session.retirer(cle);
  web::flash(ctx, "Vous êtes déconnecté.", "info");
  return web::rediriger(ctx, "auth.index");
}

// ------------------------------------------------------------------ first password change (on-line)

// The user waiting to replace a provisional password, or none (a stale entry is removed).
std::optional<Utilisateur> utilisateur_changement_attente(Contexte& ctx) {
  auto attente = ctx.session.get("mdp_initial_attente");
  if (!attente.is_object()) return std::nullopt;
  auto exp = attente.value("exp", nlohmann::json());
  auto uid = attente.value("uid", nlohmann::json());
  if (!exp.is_number() || exp.get<double>() < static_cast<double>(epoque_secondes()) || !uid.is_number_integer()) {
    ctx.session.retirer("mdp_initial_attente");
    return std::nullopt;
  }
  // On-line the account is read in its cabinet, which the entry names, for this request only:
  // the session gets no cabinet before a login succeeds.
  auto cab = attente.value("cab", nlohmann::json());
  if (en_ligne(ctx) && cab.is_number_integer()) base_centrale::choisir_cabinet(ctx, cab.get<int64_t>(), false);
  auto u = db::charger<Utilisateur>(ctx.central(), db::Portee::sans_filtre("changement de mot de passe en attente"),
                                    uid.get<int64_t>());
  if (!u || !u->actif || !u->doit_changer_mdp) {
    ctx.session.retirer("mdp_initial_attente");
    return std::nullopt;
  }
  return u;
}

Reponse changer_mdp_initial(Contexte& ctx) {
  if (!en_ligne(ctx)) return web::rediriger(ctx, "auth.index");
  auto u = utilisateur_changement_attente(ctx);
  if (!u) {
    web::flash(ctx, "Veuillez vous reconnecter avec votre mot de passe provisoire.", "warning");
    return web::rediriger(ctx, "auth.login_local");
  }
  auto rendre = [&] {
    return comptes::page_autonome(ctx, "user/changer_mdp_initial_saas.html", {{"email", u->email}, {"prenom", u->prenom}});
  };
  if (ctx.req.methode != "POST") return rendre();
  std::string password = champ(ctx, "password"), confirmation = champ(ctx, "password_confirm");
  auto refuser = [&](const std::string& m) {
    web::flash(ctx, m, "warning");
    return rendre();
  };
  if (auto e = reinit_mdp::refus_longueur(password, true)) return refuser(*e);
  if (password != confirmation) return refuser("Les mots de passe ne correspondent pas.");
  if (verifier_mot_de_passe(u->password_hash, password))
    return refuser("Choisissez un mot de passe différent du mot de passe provisoire.");
  u->password_hash = generer_hash_mot_de_passe(password);
  u->doit_changer_mdp = false;
  u->reinitialiser_verrouillage();
  u->force_logout_at = maintenant_utc();
  db::mettre_a_jour(ctx.central(), portee_de(*u), *u);
  ctx.session.retirer("mdp_initial_attente");
  journal_audit::journaliser(ctx, "mot_de_passe.change", std::nullopt, {{"premiere_connexion", true}}, &*u);
  reinit_mdp::confirmer_changement_en_arriere_plan(ctx, *u);
  // He has just proved both passwords: his login goes on, without typing the new one again.
  Reponse r = poursuivre_connexion(ctx, *u, password);
  web::flash(ctx, "Mot de passe enregistré.", "success");
  return r;
}

// ------------------------------------------------------------------ recovery by code

Reponse recuperation(Contexte& ctx) {
  // On-line a forgotten password is replaced through an e-mailed link.
  if (en_ligne(ctx)) return web::rediriger(ctx, "auth.mot_de_passe_oublie");
  auto& c = ctx.central();
  auto cabinet = comptes::premier_cabinet(c);
  if (cabinet && cabinet->bascule_saas_le) return page_cabinet_en_ligne(ctx, *cabinet);
  std::string email = comptes::normaliser_email(champ(ctx, "email"));
  auto rendre = [&] { return comptes::page_autonome(ctx, "user/recuperation_local.html", {{"email", email}}); };
  if (ctx.req.methode != "POST") return rendre();

  std::string code = champ(ctx, "code_recuperation");
  std::string password = champ(ctx, "password"), confirmation = champ(ctx, "password_confirm");
  auto refuser = [&](const std::string& m, const char* categorie) {
    web::flash(ctx, m, categorie);
    return rendre();
  };
  const char* const INVALIDE = "Email ou code de récupération invalide.";
  std::optional<Utilisateur> compte;
  if (cabinet) compte = db::premier<Utilisateur>(c, db::Portee::cabinet(cabinet->id), "email = ?", {email});
  // Exactly one hash check whether or not the e-mail has an active account with a code, so that
  // the answer's time does not tell which addresses have one.
  bool utilisable = compte && compte->actif && compte->code_recuperation_hash && !compte->code_recuperation_hash->empty();
  Utilisateur factice;
  factice.code_recuperation_hash = comptes::hash_factice();
  bool code_valide = (utilisable ? *compte : factice).verifier_code_recuperation(code) && utilisable;
  if (!code_valide) return refuser(INVALIDE, "danger");
  if (password.empty() || password != confirmation) return refuser("Les mots de passe ne correspondent pas.", "danger");
  if (auto e = reinit_mdp::refus_longueur(password, false)) return refuser(*e, "warning");

  // The new hashes are made before the transaction, which only checks and writes the row.
  std::string hash = generer_hash_mot_de_passe(password);
  Utilisateur prepare = *compte;
  std::string nouveau_code = prepare.generer_code_recuperation();
  // The copy of the private key that the code opens keeps the pair, its envelopes and rights.
  auto gardee = crypto_societe::preparer_recuperation(ctx, *compte, code, password,
                                                      prepare.code_recuperation_hash.value_or(""), nouveau_code);
  if (gardee) crypto_societe::ecrire_copie(ctx, gardee->copie);

  c.commencer();
  auto u = db::charger<Utilisateur>(c, portee_de(*compte), compte->id);
  // The code must still be the one just checked: of two recoveries at once with one code,
  // only the first goes through.
  if (!u || !u->actif || u->code_recuperation_hash != compte->code_recuperation_hash) {
    c.annuler();
    if (gardee) crypto_societe::effacer_copie(ctx, gardee->copie);
    return refuser(INVALIDE, "danger");
  }
  // A pair replaced meanwhile (a login that could not open it) is not the one the copy holds.
  if (gardee && !crypto_societe::memes_cles(*u, *compte)) {
    crypto_societe::effacer_copie(ctx, gardee->copie);
    gardee.reset();
  }
  u->password_hash = hash;
  u->reinitialiser_verrouillage();
  u->code_recuperation_hash = prepare.code_recuperation_hash;
  u->code_recuperation_genere_le = prepare.code_recuperation_genere_le;
  u->force_logout_at = maintenant_utc();
  if (gardee) {
    // The same pair, its private key now under the new password.
    u->definir_paire_cles(std::move(gardee->cles.cle_publique), std::move(gardee->cles.cle_privee_chiffree),
                          std::move(gardee->cles.nonce), std::move(gardee->cles.sel));
  } else {
    // Without its copy the private key was wrapped under the forgotten password alone: it is lost
    // with every envelope and right that hung on it; the next login makes a new pair.
    u->invalider_paire_cles(c);
  }
  db::mettre_a_jour(c, portee_de(*u), *u);
  c.valider();
  crypto_societe::effacer_copie(ctx, compte->cle_publique, compte->code_recuperation_hash);
  liberer_verrous_utilisateur(ctx, u->cabinet_id, u->id);
  journal_audit::journaliser(ctx, "mot_de_passe.reinitialise", std::nullopt, {{"par", "code_recuperation"}}, &*u);
  web::flash(ctx, "Mot de passe réinitialisé. Notez votre nouveau code de récupération.", "success");
  return comptes::afficher_code_recuperation(ctx, *u, nouveau_code, ctx.app.url_for("auth.login_local"));
}

// ------------------------------------------------------------------ forced unlock

Reponse forcer_deverrouillage(Contexte& ctx) {
  const Utilisateur& u = *ctx.current_user;
  std::optional<int64_t> societe_id;
  std::string brut = comptes::sans_blancs(champ(ctx, "societe_id"));
  if (!brut.empty() && brut.size() < 19 && brut.find_first_not_of("0123456789") == std::string::npos)
    societe_id = std::stoll(brut);
  std::optional<SocieteRegistry> registry;
  if (societe_id && *societe_id > 0 && u.cabinet_id > 0)
    registry = db::charger<SocieteRegistry>(ctx.central(), portee_de(u), *societe_id);
  if (!registry || registry->cabinet_id != u.cabinet_id || !peut_ouvrir_societe(ctx, u, *registry)) {
    web::flash(ctx, "Société introuvable.", "danger");
    return web::rediriger(ctx, "societes.dashboard");
  }
  forcer_liberation_verrou_societe(ctx, *registry);
  web::flash(ctx, "Verrou libéré. Vous pouvez maintenant ouvrir cette société.", "info");
  return web::rediriger(ctx, "societes.entrer_societe", {{"societe_id", std::to_string(registry->id)}});
}

// ------------------------------------------------------------------ profile

nlohmann::json valeurs_profil(const Utilisateur& u) {
  return {{"user",
           {{"id", u.id},
            {"prenom", u.prenom},
            {"nom", u.nom},
            {"email", u.email},
            {"nom_complet", u.nom_complet()},
            {"role_libelle", u.role_libelle()}}},
          {"saas", false},
          {"codes_secours_restants", 0}};
}

Reponse profil(Contexte& ctx) {
  auto& c = ctx.central();
  if (ctx.req.methode != "POST") {
    auto u = db::charger<Utilisateur>(c, portee_de(*ctx.current_user), ctx.current_user->id);
    if (!u) web::abort(404);
    auto valeurs = valeurs_profil(*u);
    valeurs["saas"] = en_ligne(ctx);
    valeurs["codes_secours_restants"] = double_auth::codes_secours_restants(*u);
    valeurs["totp_active"] = u->totp_active;
    return page(ctx, "user/profil.html", valeurs, "Mon profil");
  }
  std::string prenom = champ_net(ctx, "prenom"), nom = champ_net(ctx, "nom");
  std::string email = comptes::normaliser_email(champ(ctx, "email"));
  std::string actuel = champ_net(ctx, "current_password"), nouveau = champ_net(ctx, "new_password"),
              confirmation = champ_net(ctx, "confirm_password");
  auto portee = portee_de(*ctx.current_user);
  // A field that breaks the account's rules is left as it was, with its reason.
  for (auto [valeur, sujet] : {std::pair{&prenom, "Le prénom"}, std::pair{&nom, "Le nom"}})
    if (auto e = comptes::refus_nom(*valeur, sujet)) {
      web::flash(ctx, *e, "warning");
      valeur->clear();
    }
  if (!en_ligne(ctx) && !email.empty() && email != ctx.current_user->email)
    if (auto e = comptes::refus_email(email)) {
      web::flash(ctx, *e, "warning");
      email.clear();
    }

  // A password change is checked and its hash and keys made before the transaction (scrypt and
  // Argon2id take most of a second and must not hold the write lock); the transaction stores
  // them only if the password and keys they were made from are still those of the row.
  struct Changement {
    Utilisateur lu;
    std::string hash;
    std::optional<crypto_societe::ClesPreparees> cles;
  };
  std::optional<Changement> changement;
  if (!actuel.empty() && !nouveau.empty() && !confirmation.empty()) {
    auto lu = db::charger<Utilisateur>(c, portee, ctx.current_user->id);
    if (!lu) web::abort(404);
    if (!verifier_mot_de_passe(lu->password_hash, actuel)) {
      web::flash(ctx, "Mot de passe actuel incorrect.", "danger");
    } else if (nouveau != confirmation) {
      web::flash(ctx, "Les nouveaux mots de passe ne correspondent pas.", "danger");
    } else if (auto e = reinit_mdp::refus_mot_de_passe(nouveau, en_ligne(ctx) ? reinit_mdp::MIN_MDP : 0,
                                                       "Le nouveau mot de passe")) {
      web::flash(ctx, *e, "warning");
    } else {
      auto hash = generer_hash_mot_de_passe(nouveau);
      // The same private key, wrapped again under the new password: every envelope stays valid.
      auto cles = crypto_societe::preparer_changement_mot_de_passe(ctx, *lu, actuel, nouveau);
      changement = Changement{std::move(*lu), std::move(hash), std::move(cles)};
    }
  }

  c.commencer();
  auto u = db::charger<Utilisateur>(c, portee, ctx.current_user->id);
  if (!u) web::abort(404);
  if (!prenom.empty()) u->prenom = prenom;
  if (!nom.empty()) u->nom = nom;

  if (!en_ligne(ctx) && !email.empty() && email != u->email) {
    bool pris = db::compter<Utilisateur>(c, portee_de(*u), "email = ? AND id <> ?", {email, u->id}) > 0 ||
                comptes::email_deja_pris(ctx, email, u->id);
    if (pris) web::flash(ctx, "Cet email est déjà utilisé par un autre utilisateur.", "warning");
    else u->email = email;
  }

  bool mdp_change = false;
  if (changement) {
    if (u->password_hash != changement->lu.password_hash || !crypto_societe::memes_cles(*u, changement->lu)) {
      web::flash(ctx,
                 "Votre mot de passe a été modifié par ailleurs pendant l'enregistrement : il n'a pas été changé. "
                 "Reconnectez-vous si besoin, puis recommencez.",
                 "danger");
    } else {
      u->password_hash = changement->hash;
      // One time for both: the other sessions of the user end, this one goes on.
      auto maintenant = maintenant_utc();
      u->force_logout_at = maintenant;
      ctx.session.fixer("login_at", securite::horodatage_iso(maintenant));
      if (changement->cles) crypto_societe::stocker_cles(ctx, *u, std::move(*changement->cles));
      mdp_change = true;
    }
  }
  db::mettre_a_jour(c, portee_de(*u), *u);
  if (mdp_change) journal_audit::journaliser(ctx, "mot_de_passe.change", std::nullopt, nlohmann::ordered_json::object(), &*u);
  c.valider();
  if (mdp_change && en_ligne(ctx)) reinit_mdp::confirmer_changement_en_arriere_plan(ctx, *u);
  if (mdp_change) web::flash(ctx, "Mot de passe modifié avec succès.", "success");
  web::flash(ctx, "Profil mis à jour avec succès.", "success");
  return web::rediriger(ctx, "auth.profil");
}

}  // namespace

web::Blueprint bp_auth(SorvaneApp& app) {
  // Made now rather than at the first unknown e-mail, which would otherwise cost two hashes
  // and stand out by its time.
  comptes::hash_factice();
  web::Blueprint bp("auth", "");
  const std::set<std::string> get_post{"GET", "POST"};
  bp.route("/", "index", index);
  bp.route("/choisir-mode/<mode>", "choisir_mode", choisir_mode);
  bp.route("/creer-cabinet-local", "creer_cabinet_local", creer_cabinet_local, get_post);
  bp.route("/inscription", "creer_cabinet_local", creer_cabinet_local, get_post);
  bp.route("/login_local", "login_local", login_local, get_post);
  bp.route("/connexion", "login_local", login_local, get_post);
  bp.route("/changer-mot-de-passe-initial", "changer_mdp_initial", changer_mdp_initial, get_post);
  bp.route("/recuperation", "recuperation", recuperation, get_post);
  bp.route("/forcer-deverrouillage", "forcer_deverrouillage", web::login_required(forcer_deverrouillage), {"POST"});
  bp.route("/logout", "logout", web::login_required(logout));
  routes_comptes_collegues(bp, app);
  routes_en_ligne_auth(bp, app);
  bp.route("/profil", "profil", web::login_required(profil), get_post);
  return bp;
}

}  // namespace sorvane::routes
