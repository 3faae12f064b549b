/*
 * Controls who works in a société and how its file is opened. Entering runs in a fixed order:
 * account and access code, lock, binding of the file, then the session key that marks the société
 * as active. On the desktop the lock is a holder and a time on the central row; the card in memory
 * is a copy, to be reloaded or updated after a write. When the disk is full, entry falls back to a
 * read-only binding and skips the later steps that write. Leaving gives the lock back, closes the
 * binding and clears the session.
 */
#include "app/societes/societe_session.hpp"

#include "app/cadre/application.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/socle/crypto_session.hpp"
#include "app/db/portee.hpp"
#include "app/societes/db_societe_bind.hpp"
#include "app/societes/registre.hpp"
#include "app/socle/db_versioning.hpp"
#include "app/socle/journal.hpp"
#include "app/societes/migrations_societe.hpp"
#include "app/models_societe/societe.hpp"

namespace sorvane {

using namespace std::chrono;

namespace {

db::Portee portee_de(const SocieteRegistry& r) { return db::Portee::cabinet(r.cabinet_id); }

// Reloads the card after a write made by id alone. If the row is no longer found, the card keeps
// its old values.
void relire(web::Contexte& ctx, SocieteRegistry& registry) {
  if (auto r = db::charger<SocieteRegistry>(ctx.central(), portee_de(registry), registry.id)) registry = *r;
}

}  // namespace

bool prendre_verrou_societe(web::Contexte& ctx, int64_t societe_id, int64_t utilisateur_id) {
  auto maintenant = maintenant_utc();
  // Locks set before this moment have lapsed. With a timeout of 30 minutes, for example, at 10:00
  // the limit is 09:30: a lock set at 09:29 can be taken over, one set at 09:30 exactly cannot, as
  // the comparison is strict.
  auto limite = maintenant - minutes(LOCK_TIMEOUT_MINUTES);
  // The test and the write are one statement, so no other entry can slip in between. A holder
  // without a time counts as free. No card is updated here: callers that hold one reload it with
  // relire.
  auto n = ctx.central().executer(
      "UPDATE societes_registry SET locked_by_id = ?, locked_at = ? WHERE id = ? AND "
      "(locked_by_id IS NULL OR locked_by_id = ? OR locked_at IS NULL OR locked_at < ?)",
      {utilisateur_id, maintenant, societe_id, utilisateur_id, limite});
  // Zero rows means that someone else holds a live lock, or that the id matches no row.
  return n == 1;
}

void poser_verrou_societe(web::Contexte& ctx, SocieteRegistry& registry, int64_t utilisateur_id) {
  // On-line several people work in the same société: no lock is ever written there.
  if (app_de(ctx).en_ligne) return;
  auto maintenant = maintenant_utc();
  ctx.central().executer("UPDATE societes_registry SET locked_by_id = ?, locked_at = ? WHERE id = ? AND cabinet_id = ?",
                         {utilisateur_id, maintenant, registry.id, registry.cabinet_id});
  // Changed only after the update went through, so an error leaves the card as it was.
  registry.locked_by_id = utilisateur_id;
  registry.locked_at = maintenant;
}

bool liberer_verrou_societe(web::Contexte& ctx, SocieteRegistry& registry, std::optional<int64_t> utilisateur_id) {
  int64_t n = 0;
  if (utilisateur_id) {
    // The holder is part of the condition: a user whose lapsed lock was taken over by someone else
    // cannot release the new holder's lock, and the result is then false.
    n = ctx.central().executer(
        "UPDATE societes_registry SET locked_by_id = NULL, locked_at = NULL WHERE id = ? AND cabinet_id = ? AND "
        "locked_by_id = ?",
        {registry.id, registry.cabinet_id, *utilisateur_id});
  } else {
    ctx.central().executer(
        "UPDATE societes_registry SET locked_by_id = NULL, locked_at = NULL WHERE id = ? AND cabinet_id = ?",
        {registry.id, registry.cabinet_id});
    // Without a user the release counts as done, even when the société was already free.
    n = 1;
  }
  if (n > 0) {
    // The card is cleared only on a release; otherwise it keeps the holder it was loaded with.
    registry.locked_by_id.reset();
    registry.locked_at.reset();
  }
  return n > 0;
}

void forcer_liberation_verrou_societe(web::Contexte& ctx, SocieteRegistry& registry) {
  liberer_verrou_societe(ctx, registry, std::nullopt);
}

int64_t liberer_verrous_utilisateur(web::Contexte& ctx, int64_t cabinet_id, int64_t utilisateur_id) {
  return ctx.central().executer(
      "UPDATE societes_registry SET locked_by_id = NULL, locked_at = NULL WHERE cabinet_id = ? AND locked_by_id = ?",
      {cabinet_id, utilisateur_id});
}

void rafraichir_verrou_societe(web::Contexte& ctx, SocieteRegistry& registry, int64_t utilisateur_id) {
  // This first test uses the card, which may be out of date. The update repeats it on the row, so
  // a lock taken by someone else since the card was loaded is not prolonged.
  if (registry.locked_by_id != utilisateur_id) return;
  auto maintenant = maintenant_utc();
  ctx.central().executer("UPDATE societes_registry SET locked_at = ? WHERE id = ? AND locked_by_id = ?",
                         {maintenant, registry.id, utilisateur_id});
  registry.locked_at = maintenant;
}

void relever_version_minimale(web::Contexte& ctx, int64_t cabinet_id) {
  auto cabinet = db::charger<Cabinet>(ctx.central(), db::Portee::cabinet(cabinet_id), cabinet_id);
  if (!cabinet) return;
  const auto& v = cabinet->version_min_requise;
  // Compared as tuples and not as text, since text would put "1.10" before "1.9". The minimum is
  // only ever raised: a cabinet already at this version or a later one is left alone.
  if (!v || v->empty() || version_str_vers_tuple(*v) < version_str_vers_tuple(APP_VERSION)) {
    ctx.central().executer("UPDATE cabinets SET version_min_requise = ? WHERE id = ?", {std::string(APP_VERSION), cabinet_id});
  }
}

bool peut_ouvrir_societe(web::Contexte& ctx, const Utilisateur& u, const SocieteRegistry& registry) {
  // The cabinet and the active flag are checked before the administrator shortcut, so an
  // administrator cannot open a société of another cabinet or an inactive one.
  if (registry.cabinet_id != u.cabinet_id || !registry.actif) return false;
  if (u.is_admin) return true;
  return db::compter<SocieteUtilisateur>(ctx.central(), db::Portee::cabinet(u.cabinet_id),
                                         "societe_id = ? AND utilisateur_id = ?", {registry.id, u.id}) > 0;
}

namespace {

// Both keys store a société id, not a yes or no: a code given for société 5 does not open société
// 7.
constexpr const char* CLE_CODE_DONNE = "code_acces_donne_societe";
constexpr const char* CLE_LECTURE_SEULE = "societe_lecture_seule_disque";

// Takes the lock as prendre_verrou_societe; none when the disk refused the write (its failed
// statement left nothing open).
std::optional<bool> prendre_verrou_sauf_disque_plein(web::Contexte& ctx, int64_t societe_id, int64_t utilisateur_id) {
  try {
    return prendre_verrou_societe(ctx, societe_id, utilisateur_id);
  } catch (const std::exception& e) {
    if (!db::disque_plein(e)) throw;
    annuler_transactions(ctx);
    return std::nullopt;
  }
}

}  // namespace

bool ouverte_en_lecture_seule(web::Contexte& ctx, int64_t societe_id) {
  return ctx.session.entier(CLE_LECTURE_SEULE) == societe_id;
}

Reprise reprendre_apres_disque_plein(web::Contexte& ctx, SocieteRegistry& registry, int64_t utilisateur_id) {
  // Three outcomes: true when the lock is taken, false when another user holds it, none when the
  // disk refused the write.
  auto pris = prendre_verrou_sauf_disque_plein(ctx, registry.id, utilisateur_id);
  if (!pris) return Reprise::DisquePlein;
  // Reloaded in both remaining cases, so that the caller sees either its own lock or the present
  // holder.
  relire(ctx, registry);
  if (!*pris) return Reprise::Occupee;
  ctx.session.retirer(CLE_LECTURE_SEULE);
  journal::info("app", "Place retrouvée sur le disque : la société " + std::to_string(registry.id) +
                           " repasse en écriture.");
  return Reprise::Reprise;
}

bool code_acces_deja_donne(web::Contexte& ctx, int64_t societe_id) {
  return ctx.session.entier(CLE_CODE_DONNE) == societe_id;
}

std::string message_version_superieure(const std::string& version_base, const std::string& version_code) {
  return "Cette société a été enregistrée avec une version plus récente de Sorvane (schéma v" + version_base +
         ", cette installation gère v" + version_code + "). Merci de mettre à jour l'application avant de continuer.";
}

ResultatEntree entrer_dans_societe(web::Contexte& ctx, SocieteRegistry& registry, const Utilisateur& utilisateur,
                                   const std::optional<std::string>& code_acces) {
  if (!utilisateur.actif) return {false, "Votre compte a été désactivé ou supprimé. Contactez votre administrateur."};
  // The code is not checked again when this session already gave it for this same société.
  if (!code_acces_deja_donne(ctx, registry.id) && !registry.verifier_code_acces(code_acces))
    return {false, "Code d'accès incorrect."};

  // Reads the holder when called, not when defined, so a reload of the card just before it names
  // the right person. The general wording stays when the lock has no holder any more or the holder
  // is not found in the cabinet.
  auto message_occupee = [&]() {
    std::string nom = "un autre utilisateur";
    if (registry.locked_by_id) {
      if (auto holder = db::charger<Utilisateur>(ctx.central(), portee_de(registry), *registry.locked_by_id))
        nom = holder->nom_complet();
    }
    return "Cette société est actuellement occupée par " + nom + ".";
  };
  // On a full disk the lock cannot be written: the société is then read only (the disk's
  // refusal is kept, for the file that cannot be read so).
  std::exception_ptr refus_disque;
  if (!app_de(ctx).en_ligne) {
    // A quick refusal from the card as loaded; the conditional update below is what really
    // decides.
    if (registry.verrou_actif_pour_autre(utilisateur.id)) return {false, message_occupee()};
    // One conditional update: of two users entering at once, only one gets the lock.
    try {
      if (!prendre_verrou_societe(ctx, registry.id, utilisateur.id)) {
        relire(ctx, registry);
        return {false, message_occupee()};
      }
      relire(ctx, registry);
    } catch (const std::exception& e) {
      if (!db::disque_plein(e)) throw;
      annuler_transactions(ctx);
      refus_disque = std::current_exception();
      journal::warning("app", "Disque plein : verrou de la société " + std::to_string(registry.id) + " non écrit.");
    }
  }

  // Stays empty when the file is not bound for writing, so no migration is deduced from it further
  // down.
  std::optional<int> version_avant;
  if (!refus_disque) {
    try {
      version_avant = rebinder_sur_societe(ctx, registry.id);
    } catch (const BaseVersionSuperieureError& e) {
      // The lock was taken just above; without this release the société would stay occupied
      // although nobody entered it.
      liberer_verrou_societe(ctx, registry, utilisateur.id);
      fermer_binding_societe(ctx);
      return {false, message_version_superieure(e.version_base, e.version_code)};
    } catch (const MigrationEnCours&) {
      // Set before the error goes up, as nothing below runs then. The lock is deliberately not
      // released on this path.
      if (registry.protegee_par_code()) ctx.session.fixer(CLE_CODE_DONNE, registry.id);
      throw;
    } catch (const std::exception& e) {
      // What the binding writes (a migration, missing tables) did not fit on the disk: the lock
      // is given back if the disk lets it, and the file is read as it stands.
      if (app_de(ctx).en_ligne || !db::disque_plein(e)) throw;
      // Kept before the clean-up, whose own errors must not replace it: it is thrown again if the
      // read-only binding fails too.
      refus_disque = std::current_exception();
      annuler_transactions(ctx);
      fermer_binding_societe(ctx);
      try {
        liberer_verrou_societe(ctx, registry, utilisateur.id);
      } catch (const std::exception&) {
        // A release that fails does not stop the read-only entry.
        annuler_transactions(ctx);
      }
    }
  }
  if (refus_disque) {
    // When the file cannot be read as it stands, the first error goes up and the session does not
    // name the société as active.
    if (!lier_en_lecture_seule(ctx, registry.id)) std::rethrow_exception(refus_disque);
    journal::warning("app", "Disque plein : la société " + std::to_string(registry.id) +
                                " est ouverte en consultation seulement.");
    ctx.session.retirer(CLE_CODE_DONNE);
    ctx.session.fixer(CLE_LECTURE_SEULE, registry.id);
    ctx.session.fixer("societe_active_id", registry.id);
    return {true, std::nullopt};
  }
  // Dropped only now that the file is bound: the given code serves until one entry succeeds, and a
  // normal entry ends an earlier read-only one.
  ctx.session.retirer(CLE_CODE_DONNE);
  ctx.session.retirer(CLE_LECTURE_SEULE);
  // A migration made here raises the cabinet's minimum version as the binding hook does.
  if (version_avant && *version_avant < APP_DB_VERSION_SOCIETE) relever_version_minimale(ctx, registry.cabinet_id);

  // What the folders above prepare in the file (SorvaneApp::preparations_entree): made here,
  // while the file can be written.
  for (const auto& preparation : app_de(ctx).preparations_entree) {
    // Each preparation has its own handler: one that fails is rolled back and logged, the next
    // ones still run and the entry goes on.
    try {
      preparation.preparer(ctx.societe(), db::Portee::societe(registry.id), registry.id);
    } catch (const std::exception& e) {
      annuler_transactions(ctx);
      journal::warning("app", preparation.echec + " : " + e.what());
    }
  }
  // The summary is a convenience copy, so a failure to refresh it is logged and does not refuse
  // the entry.
  try {
    if (auto societe = db::charger<Societe>(ctx.societe(), db::Portee::societe(registry.id), registry.id))
      registre::rafraichir_resume_registry(ctx, registry, *societe);
  } catch (const std::exception& e) {
    journal::warning("app", std::string("Rafraîchissement du résumé société impossible : ") + e.what());
  }
  ctx.session.fixer("societe_active_id", registry.id);
  return {true, std::nullopt};
}

void quitter_societe(web::Contexte& ctx, SocieteRegistry& registry, const Utilisateur& utilisateur) {
  // On a full disk the lock stays until it lapses: the user still leaves.
  try {
    liberer_verrou_societe(ctx, registry, utilisateur.id);
  } catch (const std::exception& e) {
    // Other errors go up from here, before the binding and the session are touched.
    if (!db::disque_plein(e)) throw;
    annuler_transactions(ctx);
    journal::warning("app", "Disque plein : verrou de la société " + std::to_string(registry.id) +
                                " laissé jusqu'à son expiration.");
  }
  fermer_binding_societe(ctx);
  // Skipped when the session has no crypto_sid or an empty one.
  if (auto sid = ctx.session.texte("crypto_sid"); sid && !sid->empty()) crypto_session::oublier_dek(*sid, registry.id);
  ctx.session.retirer("societe_active_id");
  ctx.session.retirer("societe_id");
  ctx.session.retirer("exercice_id");
  ctx.session.retirer(CLE_CODE_DONNE);
  ctx.session.retirer(CLE_LECTURE_SEULE);
}

}  // namespace sorvane
