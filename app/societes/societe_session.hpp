// Entering and leaving a société, and its edit lock (one working session at a time per société
// on the desktop). The lock lives on the registry row; each operation that writes commits.
// Taking the lock is one conditional UPDATE, so that two simultaneous entries into a free
// société cannot both succeed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/models/central.hpp"
#include "app/web/application.hpp"

namespace sorvane {

struct ResultatEntree {
  bool ok = false;
  std::optional<std::string> message;
};

// Takes the lock for `utilisateur_id` when it is free, lapsed or already his; true when taken.
bool prendre_verrou_societe(web::Contexte& ctx, int64_t societe_id, int64_t utilisateur_id);
// Holder := that user, time := now, whatever the lock's state.
void poser_verrou_societe(web::Contexte& ctx, SocieteRegistry& registry, int64_t utilisateur_id);
// Releases the lock when `utilisateur_id` holds it (or for anyone without an id); true when released.
bool liberer_verrou_societe(web::Contexte& ctx, SocieteRegistry& registry,
                            std::optional<int64_t> utilisateur_id = std::nullopt);
void forcer_liberation_verrou_societe(web::Contexte& ctx, SocieteRegistry& registry);
// Releases every lock of the cabinet held by that user; the number released.
int64_t liberer_verrous_utilisateur(web::Contexte& ctx, int64_t cabinet_id, int64_t utilisateur_id);
// Moves the lock's time to now when that user holds it.
void rafraichir_verrou_societe(web::Contexte& ctx, SocieteRegistry& registry, int64_t utilisateur_id);

// Enters the société: checks the user and the access code, takes the lock, binds its file
// (migrating it when older) and puts it in the session. When the file is large and older, its
// migration runs on its own thread and MigrationEnCours (db_societe_bind.hpp) comes out: the
// lock stays with the user and the session remembers that the access code was given, so that
// the entry that follows the migration does not ask for it again.
ResultatEntree entrer_dans_societe(web::Contexte& ctx, SocieteRegistry& registry, const Utilisateur& utilisateur,
                                   const std::optional<std::string>& code_acces = std::nullopt);
void quitter_societe(web::Contexte& ctx, SocieteRegistry& registry, const Utilisateur& utilisateur);

// Whether this session gave the access code of `societe_id` to an entry that waits for the
// migration of its file.
bool code_acces_deja_donne(web::Contexte& ctx, int64_t societe_id);

// The refusal of a file recorded by a newer program, as entering a société says it.
std::string message_version_superieure(const std::string& version_base, const std::string& version_code);

// Raises the cabinet's minimum program version to this one after a file migration.
void relever_version_minimale(web::Contexte& ctx, int64_t cabinet_id);

// Whether the user may open the société: administrators every active société of their
// cabinet, other users those they were given.
bool peut_ouvrir_societe(web::Contexte& ctx, const Utilisateur& u, const SocieteRegistry& registry);

}  // namespace sorvane
