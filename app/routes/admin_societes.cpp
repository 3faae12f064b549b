// The life cycle of the cabinet's sociétés in the administration: the list, archiving (the
// société stays readable; it may be brought back only DELAI_DESARCHIVAGE_JOURS days later),
// unarchiving, and deletion for good (card, rights, sealed keys, the société's file and, on-line,
// its rows and files in the shared database). Every action answers with a flash message and
// the list.
#include <filesystem>
#include <system_error>

#include "app/cadre/application.hpp"
#include "app/securite/comptes.hpp"
#include "app/socle/config.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/db/mapper.hpp"
#include "app/societes/db_societe_bind.hpp"
#include "app/securite/journal_audit.hpp"
#include "app/cadre/pages.hpp"
#include "app/societes/purge_societe.hpp"
#include "app/routes/admin_vues.hpp"

namespace sorvane::routes::admin {

namespace {

namespace fs = std::filesystem;
using web::Contexte;
using web::Reponse;

Reponse vers_liste(Contexte& ctx) { return web::rediriger(ctx, "admin.liste_societes"); }

std::string entre_guillemets(const std::string& nom) { return "« " + nom + " »"; }

// The card of the URL when it belongs to the user's cabinet; otherwise the refusal is
// flashed (nothing about the card is told) and none is returned.
std::optional<SocieteRegistry> carte_du_cabinet(Contexte& ctx) {
  auto carte = db::charger<SocieteRegistry>(ctx.central(), db::Portee::sans_filtre("société visée par un administrateur"),
                                            *ctx.arg_entier("societe_id"));
  if (!carte) {
    web::flash(ctx, "Société introuvable.", "danger");
    return std::nullopt;
  }
  if (carte->cabinet_id != ctx.current_user->cabinet_id) {
    web::flash(ctx, "Accès non autorisé.", "danger");
    return std::nullopt;
  }
  return carte;
}

std::string nom_utilisateur(Contexte& ctx, std::optional<int64_t> id) {
  if (!id) return {};
  auto u = db::charger<Utilisateur>(ctx.central(), db::Portee::sans_filtre("auteur d'une action sur une société"), *id);
  return u ? u->nom_complet() : std::string();
}

// Moves the société's database file (and its journal files) aside, so that a failed commit can
// put it back. The moved paths; an operating-system error goes up with nothing left moved.
std::vector<std::pair<fs::path, fs::path>> mettre_de_cote(const fs::path& fichier) {
  std::vector<std::pair<fs::path, fs::path>> deplaces;
  try {
    for (const char* suffixe : {"", "-wal", "-shm", "-journal"}) {
      fs::path p = fichier.string() + suffixe;
      if (!fs::exists(p)) continue;
      fs::path cote = p.string() + ".suppression";
      fs::rename(p, cote);
      deplaces.emplace_back(p, cote);
    }
  } catch (...) {
    for (auto& [p, cote] : deplaces) {
      std::error_code e;
      fs::rename(cote, p, e);
    }
    throw;
  }
  return deplaces;
}

}  // namespace

Reponse liste_societes(Contexte& ctx) {
  Cabinet cabinet = cabinet_courant(ctx);
  auto maintenant = maintenant_utc();
  nlohmann::json lignes = nlohmann::json::array();
  for (const auto& s : db::lister<SocieteRegistry>(ctx.central(), db::Portee::cabinet(cabinet.id), "actif = ?", {true},
                                                   "archivee, nom_affichage")) {
    auto disponible = s.desarchivage_disponible_le();
    bool verrouillee = s.locked_by_id && !s.verrou_est_expire(maintenant);
    lignes.push_back({{"id", s.id},
                      {"nom_affichage", s.nom_affichage},
                      {"archivee", s.archivee},
                      {"archivee_le", s.archivee_le ? comptes::date_fr(*s.archivee_le) : ""},
                      {"archivee_par", nom_utilisateur(ctx, s.archivee_par_id)},
                      {"desarchivage_disponible_le", disponible ? comptes::date_fr(*disponible) : ""},
                      {"desarchivage_est_possible", s.desarchivage_est_possible(maintenant)},
                      {"jours_avant_desarchivage", s.jours_avant_desarchivage(maintenant)},
                      {"verrouillee", verrouillee},
                      {"verrouille_par", verrouillee ? nom_utilisateur(ctx, s.locked_by_id) : ""}});
  }
  return page(ctx, "admin/societes.html", {{"cabinet", {{"nom_cabinet", cabinet.nom_cabinet}}}, {"societes", lignes}},
              "Sociétés du cabinet");
}

Reponse archiver_societe(Contexte& ctx) {
  auto carte = carte_du_cabinet(ctx);
  if (!carte) return vers_liste(ctx);
  if (carte->archivee) {
    // The delay is not restarted by a second archiving.
    web::flash(ctx, entre_guillemets(carte->nom_affichage) + " est déjà archivée.", "info");
    return vers_liste(ctx);
  }
  carte->archivee = true;
  carte->archivee_le = maintenant_utc();
  carte->archivee_par_id = ctx.current_user->id;
  ctx.central().executer("UPDATE societes_registry SET archivee = ?, archivee_le = ?, archivee_par_id = ? WHERE id = ? AND cabinet_id = ?",
                         {true, *carte->archivee_le, ctx.current_user->id, carte->id, carte->cabinet_id});
  web::flash(ctx,
             entre_guillemets(carte->nom_affichage) +
                 " a été archivée. Elle reste consultable (dashboard, export FEC, export immobilisations), mais ne "
                 "pourra être désarchivée qu'à partir du " +
                 comptes::date_fr(*carte->desarchivage_disponible_le()) + ".",
             "success");
  return vers_liste(ctx);
}

Reponse desarchiver_societe(Contexte& ctx) {
  auto carte = carte_du_cabinet(ctx);
  if (!carte) return vers_liste(ctx);
  if (!carte->archivee) {
    web::flash(ctx, entre_guillemets(carte->nom_affichage) + " n'est pas archivée.", "info");
    return vers_liste(ctx);
  }
  auto maintenant = maintenant_utc();
  if (!carte->desarchivage_est_possible(maintenant)) {
    web::flash(ctx,
               "Impossible de désarchiver " + entre_guillemets(carte->nom_affichage) + " avant le " +
                   comptes::date_fr(*carte->desarchivage_disponible_le()) + " (" +
                   std::to_string(carte->jours_avant_desarchivage(maintenant)) + " jour(s) restant(s)).",
               "warning");
    return vers_liste(ctx);
  }
  ctx.central().executer(
      "UPDATE societes_registry SET archivee = ?, archivee_le = NULL, archivee_par_id = NULL WHERE id = ? AND cabinet_id = ?",
      {false, carte->id, carte->cabinet_id});
  web::flash(ctx, entre_guillemets(carte->nom_affichage) + " a été désarchivée.", "success");
  return vers_liste(ctx);
}

// The edit lock is the only guard against deleting a société someone works in: it refuses the
// administrator himself while he has it open. The file is moved aside before the central
// commit and removed after it (put back if the commit fails), so that a card never outlives
// its file nor the reverse.
Reponse supprimer_societe(Contexte& ctx) {
  auto carte = carte_du_cabinet(ctx);
  if (!carte) return vers_liste(ctx);
  const std::string nom = carte->nom_affichage;
  if (carte->locked_by_id && !carte->verrou_est_expire()) {
    std::string titulaire = nom_utilisateur(ctx, carte->locked_by_id);
    if (titulaire.empty()) titulaire = "un autre utilisateur";
    web::flash(ctx, "Impossible de supprimer " + entre_guillemets(nom) + " : elle est actuellement occupée par " + titulaire + ".",
               "danger");
    return vers_liste(ctx);
  }
  const int64_t societe_id = carte->id;
  const int64_t cabinet_id = ctx.current_user->cabinet_id;
  SorvaneApp& app = app_de(ctx);

  if (app.en_ligne) {
    auto c = app.base_centrale->emprunter();
    c->commencer();
    auto effaces = import_en_ligne::purger_societe(*c, cabinet_id, societe_id);
    c->valider();
    if (!effaces.empty()) {
      c->commencer();
      import_en_ligne::supprimer_fichiers(*c, cabinet_id, effaces);
      c->valider();
    }
  }

  // The file of this société: no pool of this process keeps it open afterwards.
  if (societe_active_bindee(ctx) == societe_id) fermer_binding_societe(ctx);
  oublier_fichier_societe(ctx, societe_id);
  fs::path fichier = Config::chemin_db_societe(app.config, societe_id);
  std::vector<std::pair<fs::path, fs::path>> de_cote;
  try {
    de_cote = mettre_de_cote(fichier);
  } catch (const fs::filesystem_error& e) {
    web::flash(ctx, std::string("Fichier local non supprimé (") + e.code().message() +
                        ") — la fiche a tout de même été effacée.",
               "warning");
  }

  auto& c = ctx.central();
  try {
    c.commencer();
    c.executer("DELETE FROM societe_utilisateurs WHERE societe_id = ? AND cabinet_id = ?", {societe_id, cabinet_id});
    supprimer_societe_registry(c, db::Portee::cabinet(cabinet_id), societe_id);
    c.valider();
  } catch (...) {
    c.annuler();
    for (auto& [p, cote] : de_cote) {
      std::error_code e;
      fs::rename(cote, p, e);
    }
    throw;
  }
  for (auto& [p, cote] : de_cote) {
    std::error_code e;
    fs::remove(cote, e);
    if (e && p == fichier)
      web::flash(ctx, "Fichier local non supprimé (" + e.message() + ") — la fiche a tout de même été effacée.",
                 "warning");
  }
  journal_audit::journaliser(ctx, "societe.supprimee", nom, {{"societe_id", societe_id}});
  web::flash(ctx, entre_guillemets(nom) + " a été supprimée définitivement.", "success");
  return vers_liste(ctx);
}

}  // namespace sorvane::routes::admin
