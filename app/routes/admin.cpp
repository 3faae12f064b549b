#include "app/routes/admin.hpp"

#include <regex>

#include "app/cadre/application.hpp"
#include "app/securite/comptes.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/securite/crypto_societe.hpp"
#include "app/db/mapper.hpp"
#include "app/cadre/decorators.hpp"
#include "app/socle/html_sur.hpp"
#include "app/securite/journal_audit.hpp"
#include "app/models/central.hpp"
#include "app/societes/page_garde.hpp"
#include "app/cadre/pages.hpp"
#include "app/routes/admin_vues.hpp"
#include "app/securite/reinit_mdp.hpp"
#include "app/securite/securite.hpp"
#include "app/societes/storage.hpp"
#include "app/valeurs/elision.hpp"

namespace sorvane::routes {

namespace admin {

Cabinet cabinet_courant(web::Contexte& ctx) {
  int64_t id = ctx.current_user->cabinet_id;
  return charger_ou_404<Cabinet>(ctx.central(), db::Portee::cabinet(id), id);
}

}  // namespace admin

namespace {

using web::Contexte;
using web::Reponse;
using admin::cabinet_courant;

constexpr const char* REFUS_ADMIN = "Accès réservé à l'administrateur du cabinet.";
// The default edition colour, stored as null.
constexpr const char* COULEUR_DEFAUT = "#1a365d";
constexpr std::size_t NOM_CABINET_MAX = 200;

Reponse vers_utilisateurs(Contexte& ctx) { return web::rediriger(ctx, "admin.liste_utilisateurs"); }

// The users of the cabinet, deleted accounts excepted, in order of creation.
std::vector<Utilisateur> utilisateurs_du_cabinet(Contexte& ctx) {
  return db::lister<Utilisateur>(ctx.central(), db::Portee::cabinet(ctx.current_user->cabinet_id), "role <> ?",
                                 {std::string("compte_supprime")}, "created_at, id");
}

nlohmann::json lignes_utilisateurs(Contexte& ctx) {
  const Utilisateur& moi = *ctx.current_user;
  nlohmann::json lignes = nlohmann::json::array();
  for (const auto& u : utilisateurs_du_cabinet(ctx)) {
    lignes.push_back({{"id", u.id},
                      {"nom_complet", u.nom_complet()},
                      {"de_nom", de(u.nom_complet())},
                      {"email", u.email},
                      {"role_libelle", u.role_libelle()},
                      {"is_admin", u.is_admin},
                      {"actif", u.actif},
                      {"est_externe", u.est_compte_externe()},
                      {"verrouille", u.est_verrouille()},
                      {"totp_active", u.totp_active},
                      {"moi", u.id == moi.id}});
  }
  return lignes;
}

// ------------------------------------------------------------------ home and users

Reponse admin_dashboard(Contexte& ctx) {
  Cabinet cabinet = cabinet_courant(ctx);
  auto portee = db::Portee::cabinet(cabinet.id);
  int64_t actives = db::compter<SocieteRegistry>(ctx.central(), portee, "actif = ? AND archivee = ?", {true, false});
  int64_t archivees = db::compter<SocieteRegistry>(ctx.central(), portee, "actif = ? AND archivee = ?", {true, true});
  return page(ctx, "admin/dashboard.html",
              {{"cabinet", {{"nom_cabinet", cabinet.nom_cabinet}}},
               {"nb_societes", actives},
               {"nb_societes_archivees", archivees},
               {"utilisateurs", lignes_utilisateurs(ctx)}},
              "Administration");
}

// The users of the cabinet; the creation form comes back filled with what a refused creation
// typed.
Reponse liste_utilisateurs(Contexte& ctx) {
  auto saisie = ctx.session.get("saisie_ajout_utilisateur");
  if (!saisie.is_object()) saisie = nlohmann::json::object();
  ctx.session.retirer("saisie_ajout_utilisateur");
  std::string role_choisi = saisie.value("role", std::string("collaborateur"));
  nlohmann::json roles = nlohmann::json::array();
  for (const auto& r : ROLES_COLLABORATEUR)
    roles.push_back({{"code", r.code}, {"libelle", r.libelle}, {"choisi", role_choisi == r.code}});
  return page(ctx, "admin/utilisateurs.html",
              {{"utilisateurs", lignes_utilisateurs(ctx)},
               {"saisie", saisie},
               {"roles", roles},
               {"saas", app_de(ctx).en_ligne},
               {"mdp_minimum", reinit_mdp::longueur_minimale(app_de(ctx).en_ligne)}},
              "Utilisateurs du cabinet");
}

// On the desktop a new administrator receives the data key of every active société of the
// cabinet, sealed with the keys the acting administrator holds in this login; the names of
// the sociétés whose key is not at hand. Commits once, after the last société.
std::vector<std::string> sceller_pour_nouvel_admin(Contexte& ctx, const Utilisateur& cible) {
  auto& c = ctx.central();
  const Utilisateur& moi = *ctx.current_user;
  std::vector<std::string> manquantes;
  c.commencer();
  for (const auto& s : db::lister<SocieteRegistry>(c, db::Portee::cabinet(moi.cabinet_id), "actif = ?", {true})) {
    auto dek = crypto_societe::dek_courante(ctx, s);
    if (!dek) {
      manquantes.push_back(s.nom_affichage);
      continue;
    }
    crypto_societe::sceller_pour_utilisateur(c, s, *dek, cible, moi.id);
  }
  c.valider();
  return manquantes;
}

Reponse toggle_admin(Contexte& ctx) {
  auto& c = ctx.central();
  const Utilisateur& moi = *ctx.current_user;
  auto cible = db::charger<Utilisateur>(c, db::Portee::sans_filtre("compte visé par un administrateur"),
                                        *ctx.arg_entier("utilisateur_id"));
  if (!cible) {
    web::flash(ctx, "Utilisateur introuvable.", "danger");
    return vers_utilisateurs(ctx);
  }
  if (cible->cabinet_id != moi.cabinet_id) {
    web::flash(ctx, "Accès non autorisé.", "danger");
    return vers_utilisateurs(ctx);
  }
  if (cible->id == moi.id) {
    web::flash(ctx, "Vous ne pouvez pas modifier votre propre statut admin.", "warning");
    return vers_utilisateurs(ctx);
  }
  const bool accorde = !cible->is_admin;
  c.commencer();
  c.executer("UPDATE utilisateurs SET is_admin = ? WHERE id = ? AND cabinet_id = ?", {accorde, cible->id, moi.cabinet_id});
  // An envelope lives as long as the access: without the right, only the sociétés given to
  // the user by name keep his copy of their data key.
  if (!accorde)
    c.executer(
        "DELETE FROM acces_societe_chiffrement WHERE utilisateur_id = ? AND cabinet_id = ? AND societe_id NOT IN "
        "(SELECT societe_id FROM societe_utilisateurs WHERE utilisateur_id = ?)",
        {cible->id, moi.cabinet_id, cible->id});
  c.valider();
  cible->is_admin = accorde;
  journal_audit::journaliser(ctx, accorde ? "utilisateur.admin_accorde" : "utilisateur.admin_retire", cible->email);

  if (accorde && !app_de(ctx).en_ligne) {
    if (cible->cle_publique) {
      auto manquantes = sceller_pour_nouvel_admin(ctx, *cible);
      if (!manquantes.empty()) {
        std::string noms;
        for (const auto& n : manquantes) noms += (noms.empty() ? "" : ", ") + n;
        web::flash(ctx,
                   cible->nom_complet() + " est maintenant admin, mais l'accès chiffré n'a pas pu être préparé pour : " +
                       noms +
                       " (votre propre accès à ces sociétés doit d'abord être déverrouillé — ouvrez-les une fois depuis "
                       "votre compte, l'accès " +
                       de_nom(cible->prenom) + " se réparera alors automatiquement).",
                   "warning");
      }
    } else {
      web::flash(ctx,
                 cible->nom_complet() +
                     " est maintenant admin, mais doit d'abord se connecter au moins une fois pour que son accès "
                     "chiffré aux sociétés puisse être préparé.",
                 "warning");
    }
  }
  web::flash(ctx, "Statut admin " + de_nom(cible->nom_complet()) + " modifié.", "success");
  return vers_utilisateurs(ctx);
}

// ------------------------------------------------------------------ cabinet record

nlohmann::json vue_cabinet(const Cabinet& c) {
  return {{"nom_cabinet", c.nom_cabinet},
          {"adresse", c.adresse.value_or("")},
          {"couleur_editions", c.couleur_editions.value_or(COULEUR_DEFAUT)},
          {"logo", c.logo ? nlohmann::json(*c.logo) : nlohmann::json(nullptr)}};
}

// A typed edition colour: "#" and six hexadecimal digits (any case, blanks around); the
// default colour gives null. None when the text is not a colour (the stored one stays).
std::optional<std::optional<std::string>> couleur_saisie(const std::string& texte) {
  std::string c = comptes::sans_blancs(texte);
  for (auto& ch : c)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  static const std::regex motif("#[0-9a-f]{6}");
  if (!std::regex_match(c, motif)) return std::nullopt;
  if (c == COULEUR_DEFAUT) return std::optional<std::string>();
  return std::optional<std::string>(c);
}

Reponse cabinet(Contexte& ctx) {
  if (ctx.req.methode != "POST") {
    Cabinet cab = cabinet_courant(ctx);
    const Utilisateur& u = *ctx.current_user;
    return page(ctx, "admin/cabinet.html",
                {{"cabinet", vue_cabinet(cab)}, {"user", {{"is_admin", u.is_admin}, {"nom_complet", u.nom_complet()}}}},
                "Cabinet");
  }
  auto& c = ctx.central();
  // The right as stored now: one withdrawn since the form was shown saves nothing.
  auto moi = db::charger<Utilisateur>(c, db::Portee::cabinet(ctx.current_user->cabinet_id), ctx.current_user->id);
  if (!moi || !moi->is_admin) {
    web::flash(ctx, REFUS_ADMIN, "danger");
    return web::rediriger(ctx, "admin.cabinet");
  }
  Cabinet cab = cabinet_courant(ctx);
  std::string nom = comptes::sans_blancs(ctx.req.form.valeur("nom_cabinet"));
  if (comptes::nombre_caracteres(nom) > NOM_CABINET_MAX) {
    web::flash(ctx, "Le nom du cabinet ne peut pas dépasser 200 caractères.", "warning");
    return web::rediriger(ctx, "admin.cabinet");
  }
  if (!nom.empty()) cab.nom_cabinet = nom;
  cab.adresse = comptes::sans_blancs(ctx.req.form.valeur("adresse"));
  if (auto couleur = couleur_saisie(ctx.req.form.valeur("couleur_editions"))) cab.couleur_editions = *couleur;

  std::optional<std::string> ancien_logo;
  for (const auto& f : ctx.req.fichiers) {
    if (f.nom_champ != "logo" || f.nom_fichier.empty()) continue;
    std::string chemin = storage::nom_relatif_unique("logos", f.nom_fichier);
    storage_app::sauvegarder(ctx, chemin, f.contenu);
    ancien_logo = cab.logo;
    cab.logo = chemin;
    break;
  }
  enregistrer_cabinet(c, cab);
  if (ancien_logo && !ancien_logo->empty()) {
    try {
      storage_app::supprimer(ctx, *ancien_logo);
    } catch (const std::exception&) {
      // A previous file already gone or held does not stop the replacement.
    }
  }
  journal_audit::journaliser(ctx, "cabinet.modifie", cab.nom_cabinet);
  web::flash(ctx, "Informations du cabinet mises à jour.", "success");
  return web::rediriger(ctx, "admin.cabinet");
}

// ------------------------------------------------------------------ cover page

Reponse page_garde(Contexte& ctx) {
  Cabinet cab = cabinet_courant(ctx);
  return page(ctx, "admin/page_garde.html",
              {{"cabinet", vue_cabinet(cab)}, {"contenu", page_garde_du_cabinet(cab)}, {"propre", a_page_garde_propre(cab)}},
              "Page de garde");
}

// Stores the page cleaned of anything that could run (the bracketed tags are plain text and
// stay). A body without a text `contenu` stores nothing.
Reponse page_garde_sauvegarder(Contexte& ctx) {
  nlohmann::json corps;
  try {
    corps = web::lire_corps_json(ctx.req, true);
  } catch (const web::HttpErreur&) {
  }
  if (!corps.is_object() || !corps.contains("contenu") || !corps["contenu"].is_string())
    return Reponse::json({{"success", false}, {"error", "Le contenu de la page de garde est manquant."}}, 400);
  Cabinet cab = cabinet_courant(ctx);
  cab.page_garde_html = securite::nettoyer_html(corps["contenu"].get<std::string>());
  enregistrer_cabinet(ctx.central(), cab);
  return Reponse::json({{"success", true}});
}

Reponse page_garde_reinitialiser(Contexte& ctx) {
  return Reponse::json({{"success", true}, {"contenu", modele_page_garde_defaut(cabinet_courant(ctx))}});
}

// The page as the booklet will open, outside the application's layout, under the policy of
// stored documents: nothing in it runs, whatever an older save kept.
Reponse page_garde_apercu(Contexte& ctx) {
  Cabinet cab = cabinet_courant(ctx);
  auto r = Reponse::html(ctx.app.rendre(ctx, "admin/page_garde_apercu.html",
                                        {{"cabinet", vue_cabinet(cab)}, {"contenu", page_garde_du_cabinet(cab)}}));
  securite::entetes_fichier(r);
  return r;
}

}  // namespace

web::Blueprint bp_admin(SorvaneApp&) {
  web::Blueprint bp("admin", "/admin");
  bp.route("/", "admin_dashboard", admin_required(admin_dashboard));
  bp.route("/utilisateurs", "liste_utilisateurs", admin_required(liste_utilisateurs));
  bp.route("/utilisateurs/<int:utilisateur_id>/toggle-admin", "toggle_admin", admin_required(toggle_admin), {"POST"});
  bp.route("/cabinet", "cabinet", web::login_required(cabinet), {"GET", "POST"});
  bp.route("/page-garde", "page_garde", admin_required(page_garde));
  bp.route("/page-garde/sauvegarder", "page_garde_sauvegarder", admin_required(page_garde_sauvegarder), {"POST"});
  bp.route("/page-garde/reinitialiser", "page_garde_reinitialiser", admin_required(page_garde_reinitialiser), {"POST"});
  bp.route("/page-garde/apercu", "page_garde_apercu", admin_required(page_garde_apercu));
  bp.route("/societes", "liste_societes", admin_required(admin::liste_societes));
  bp.route("/societes/<int:societe_id>/archiver", "archiver_societe", admin_required(admin::archiver_societe), {"POST"});
  bp.route("/societes/<int:societe_id>/desarchiver", "desarchiver_societe", admin_required(admin::desarchiver_societe),
           {"POST"});
  bp.route("/societes/<int:societe_id>/supprimer", "supprimer_societe", admin_required(admin::supprimer_societe),
           {"POST"});
  bp.route("/journal", "journal", admin_required(admin::journal));
  return bp;
}

}  // namespace sorvane::routes
