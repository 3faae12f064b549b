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
// (migrating it when older) and puts it in the session. On the desktop, when the disk is full
// and the lock cannot be written, the société is entered read only (lier_en_lecture_seule,
// db_societe_bind.hpp) and the session remembers it (ouverte_en_lecture_seule); a file that
// needs its migration cannot be read so, and the disk-full error comes out. When the file is large and older, its
// migration runs on its own thread and MigrationEnCours (db_societe_bind.hpp) comes out: the
// lock stays with the user and the session remembers that the access code was given, so that
// the entry that follows the migration does not ask for it again.
ResultatEntree entrer_dans_societe(web::Contexte& ctx, SocieteRegistry& registry, const Utilisateur& utilisateur,
                                   const std::optional<std::string>& code_acces = std::nullopt);
// The band of a société entered read only because the disk was full.
inline constexpr const char* MESSAGE_CONSULTATION_DISQUE_PLEIN = "Disque plein : consultation seulement";

// Whether this session entered `societe_id` read only because the disk was full.
bool ouverte_en_lecture_seule(web::Contexte& ctx, int64_t societe_id);

enum class Reprise { Reprise, DisquePlein, Occupee };
// For a société entered read only: tries again to take its lock for `utilisateur_id`. Reprise:
// taken, the session forgets the read-only entry (the caller binds the file as usual);
// DisquePlein: the disk still refuses it; Occupee: someone else took it meanwhile. Nothing
// stays open on the central connection.
Reprise reprendre_apres_disque_plein(web::Contexte& ctx, SocieteRegistry& registry, int64_t utilisateur_id);

// Leaves the société: its lock given back (on a full disk, left to lapse), the session cleared of it.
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
