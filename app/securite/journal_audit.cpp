/*
 * Records audit entries in the central database and erases those past their retention. The request
 * and background entry points both fill a DonneesAudit and pass it to one writer, which behaves
 * differently depending on whether the connection is already in a transaction. Outside one it
 * retries and finally falls back to the application log; inside one it inserts once and lets
 * errors out. The purge runs on a borrowed connection, either on demand or from a detached thread
 * whose single start is guarded by a process-wide flag and mutex.
 */
#include "app/securite/journal_audit.hpp"

#include <mutex>
#include <pthread.h>
#include <thread>

#include "app/cadre/application.hpp"
#include "app/en_ligne/base_centrale.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/db/mapper.hpp"
#include "app/socle/journal.hpp"
#include "app/models/central.hpp"

namespace sorvane::journal_audit {

// The size is also written in the header's declaration, so adding or removing a row means changing
// both. A size larger than the number of rows would leave null codes at the end, which `libelle`
// must not compare with.
const std::array<Action, 38> ACTIONS{{
    {"connexion.reussie", "Connexion"},
    {"connexion.echouee", "Connexion refusée (mot de passe)"},
    {"connexion.code_2fa_refuse", "Code de double authentification refusé"},
    {"deconnexion", "Déconnexion"},
    {"2fa.activee", "Double authentification activée"},
    {"2fa.desactivee", "Double authentification désactivée"},
    {"2fa.reinitialisee", "Double authentification réinitialisée par un administrateur"},
    {"2fa.codes_secours_regeneres", "Codes de secours régénérés"},
    {"2fa.code_secours_utilise", "Code de secours utilisé"},
    {"mot_de_passe.change", "Mot de passe changé"},
    {"mot_de_passe.reinitialise", "Mot de passe réinitialisé"},
    {"mot_de_passe.reinitialisation_admin", "Mot de passe réinitialisé par un administrateur"},
    {"email.change", "Adresse e-mail changée"},
    {"utilisateur.ajoute", "Utilisateur ajouté"},
    {"utilisateur.desactive", "Utilisateur désactivé"},
    {"utilisateur.reactive", "Utilisateur réactivé"},
    {"utilisateur.supprime", "Utilisateur supprimé"},
    {"utilisateur.admin_accorde", "Droits administrateur accordés"},
    {"utilisateur.admin_retire", "Droits administrateur retirés"},
    {"acces.societe_accorde", "Accès à une société accordé"},
    {"acces.societe_retire", "Accès à une société retiré"},
    {"acces.modules_accordes", "Modules accordés sur une société"},
    {"acces.modules_retires", "Modules retirés sur une société"},
    {"societe.creee", "Société créée"},
    {"societe.supprimee", "Société supprimée"},
    {"societe.ouverte", "Dossier ouvert"},
    {"cabinet.cree", "Espace de travail créé"},
    {"cabinet.modifie", "Informations du cabinet modifiées"},
    {"export.fec", "Export FEC"},
    {"export.cabinet_local", "Export du cabinet (retour en local)"},
    {"migration.vers_saas", "Passage en ligne (local vers SaaS)"},
    {"migration.adresse_refusee", "Passage en ligne refusé : adresse d'un compte d'un autre cabinet"},
    {"export.cabinet_telecharge", "Dossier du cabinet téléchargé"},
    {"sauvegarde.creee", "Sauvegarde du cabinet"},
    {"sauvegarde.echouee", "Sauvegarde du cabinet échouée"},
    {"sauvegarde.restauree", "Sauvegarde restaurée"},
    {"periode.verrouillee", "Mois verrouillé"},
    {"periode.deverrouillee", "Mois déverrouillé"},
}};

std::string libelle(std::string_view code) {
  for (const auto& a : ACTIONS)
    if (code == a.code) return a.libelle;
  return std::string(code);
}

namespace {

// Turns an empty text into an absent one, so that missing request data is not recorded as a blank
// value.
std::optional<std::string> non_vide(std::optional<std::string> t) {
  if (t && t->empty()) return std::nullopt;
  return t;
}

void ecrire(db::Connexion& c, const DonneesAudit& d) {
  auto portee = db::Portee::cabinet(d.cabinet_id);
  // Inside the caller's transaction there is a single try and no rollback: a retry would first
  // have to cancel work that belongs to the caller.
  if (c.en_transaction()) {
    auto ligne = entree_audit(d);
    db::inserer(c, portee, ligne);
    return;
  }
  // Each try already waits for a busy database as long as the connection allows; the pauses
  // between tries let a burst of writers pass.
  constexpr int ESSAIS = 5;
  std::string erreur;
  for (int essai = 0; essai < ESSAIS; ++essai) {
    // The first try is immediate; the pauses before the next four are 200, 400, 800 and 1600 ms,
    // so a failing write can hold its caller for 3 seconds on top of the database's own waits.
    if (essai > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100 << essai));
    try {
      // The row is built again for each try, so nothing left on it by a failed insert carries
      // over.
      auto ligne = entree_audit(d);
      db::inserer(c, portee, ligne);
      return;
    } catch (const std::exception& e) {
      erreur = e.what();
      // The failed try is rolled back so that the next one starts on a clean connection; an error
      // of the rollback itself is swallowed, to keep the loop going.
      try {
        c.annuler();
      } catch (...) {
      }
    }
  }
  // The entry is not lost: it stays readable in the log.
  nlohmann::ordered_json entree = {{"cabinet_id", d.cabinet_id},
                                   {"utilisateur_id", d.utilisateur_id ? nlohmann::ordered_json(*d.utilisateur_id) : nullptr},
                                   {"email", d.email.value_or("")},
                                   {"action", d.action},
                                   {"cible", d.cible.value_or("")},
                                   {"details", d.details},
                                   {"ip", d.ip.value_or("")},
                                   {"horodatage", db::horodatage_vers_texte(maintenant_utc())}};
  // The `replace` handler substitutes invalid UTF-8, for instance in a client-supplied value,
  // where the default one would throw and lose the entry. `erreur` holds the message of the last
  // try only.
  journal::error(LOGGER, "[Journal] Écriture impossible : " + d.action + " (" + erreur + ") ; entrée conservée ici : " +
                             entree.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The engine the purge works on: the shared database's administrator on-line (every cabinet),
// else the central database.
std::shared_ptr<db::Base> base_de_purge(SorvaneApp& app) {
  return app.en_ligne ? base_centrale::base_admin(app) : app.base_centrale;
}

int64_t purger_sur(db::Base& base) {
  // The comparison below is strict, so an entry exactly 365 days old survives this run.
  const auto limite = maintenant_utc() - std::chrono::duration_cast<std::chrono::microseconds>(DUREE_CONSERVATION);
  auto c = base.emprunter();
  c->commencer();
  int64_t n = c->executer("DELETE FROM journal_audit WHERE cree_le < ?", {limite});
  c->valider();
  // Logged after the commit, so the count reported is what was really erased.
  if (n != 0)
    journal::info(LOGGER, "[Journal] " + std::to_string(n) + " entrée(s) de plus d'un an effacée(s).");
  return n;
}

std::mutex verrou;
bool purge_demarree = false;

}  // namespace

void journaliser(web::Contexte& ctx, const std::string& action, const std::optional<std::string>& cible,
                 const nlohmann::ordered_json& details, const Utilisateur* auteur, std::optional<int64_t> cabinet_id) {
  const Utilisateur* u = auteur ? auteur : ctx.current_user.get();
  // Zero means "not given" and falls back to the author's cabinet: 0 with an author of cabinet 7
  // records under 7. A negative value does not fall back; it is kept, then stopped by the test
  // below, and nothing is written.
  std::optional<int64_t> cab = cabinet_id && *cabinet_id != 0 ? cabinet_id : std::nullopt;
  if (!cab && u) cab = u->cabinet_id;
  if (!cab || *cab <= 0) return;
  DonneesAudit d;
  d.cabinet_id = *cab;
  if (u) {
    d.utilisateur_id = u->id;
    d.email = non_vide(u->email);
  }
  d.action = action;
  d.cible = cible;
  d.details = details;
  d.ip = non_vide(ctx.req.adresse_client);
  d.navigateur = non_vide(ctx.req.entetes.get("User-Agent"));
  try {
    ecrire(ctx.central(), d);
  } catch (const std::exception& e) {
    // In a transaction the caller must learn of the failure, since its own work shares that
    // transaction. Outside one, `ecrire` has already absorbed the failed inserts, so only errors
    // from its other steps get here.
    if (ctx.central().en_transaction()) throw;
    journal::exception(LOGGER, "[Journal] Écriture impossible : " + action, e);
  }
}

// Leaves the author, address and browser fields unset. Unlike `journaliser` it never rethrows a
// standard exception, even in a transaction, where a failed insert would be logged without a
// retry; hence the need for a connection outside one.
void journaliser_tache(db::Connexion& c, int64_t cabinet_id, const std::string& action,
                       const std::optional<std::string>& cible, const nlohmann::ordered_json& details) {
  DonneesAudit d;
  d.cabinet_id = cabinet_id;
  d.action = action;
  d.cible = cible;
  d.details = details;
  try {
    ecrire(c, d);
  } catch (const std::exception& e) {
    journal::exception(LOGGER, "[Journal] Écriture impossible : " + action, e);
  }
}

int64_t purger(SorvaneApp& app) { return purger_sur(*base_de_purge(app)); }

void demarrer_purge(SorvaneApp& app) {
  {
    std::lock_guard l(verrou);
    const auto& t = app.config.value("TESTING", nlohmann::json(false));
    // Tested before the flag is set, so a call under TESTING does not use up the single start.
    // Only a JSON boolean true counts; a number or a text does not.
    if (purge_demarree || (t.is_boolean() && t.get<bool>())) return;
    purge_demarree = true;
  }
  // The thread captures its own copy of this shared pointer, which keeps the database object alive
  // for as long as the loop runs; `app` is not captured and may be destroyed first.
  std::shared_ptr<db::Base> base = base_de_purge(app);
  std::thread([base] {
    // The kernel keeps 15 characters of a thread's name.
    pthread_setname_np(pthread_self(), std::string("purge-journal-audit").substr(0, 15).c_str());
    std::this_thread::sleep_for(std::chrono::seconds(120));
    for (;;) {
      // An exception leaving a thread's function ends the whole process, so a failed run is caught
      // here and the next one is tried a day later.
      try {
        purger_sur(*base);
      } catch (const std::exception& e) {
        journal::exception(LOGGER, "[Journal] Purge impossible", e);
      }
      std::this_thread::sleep_for(std::chrono::seconds(86400));
    }
  }).detach();
}

}  // namespace sorvane::journal_audit
