// Binds a request to the file of one société: creates the file's missing tables and migrates
// it the first time this process opens it. The binding belongs to the request, so that two
// requests (two tabs, a preload) never write into each other's société.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/db/migrations_en_fond.hpp"
#include "app/web/application.hpp"

namespace sorvane {

// The file of `societe_id` is being migrated on a thread of its own (a large older file): the
// request cannot use it yet and answers with the page that shows the progress.
struct MigrationEnCours : std::runtime_error {
  int64_t societe_id;
  explicit MigrationEnCours(int64_t id)
      : std::runtime_error("migration du fichier de la société en cours"), societe_id(id) {}
};

// Entry lines from which an older file is migrated on its own thread rather than within the
// request (the setting MIGRATION_EN_FOND_LIGNES, 100 000 by default).
int64_t seuil_migration_en_fond(web::Contexte& ctx);

// The société this request is bound to, or none.
std::optional<int64_t> societe_active_bindee(web::Contexte& ctx);

// Binds the request to société `societe_id`. Returns the file's schema version before its
// migration when this call opened the file for the first time in the process (or with
// `force`), none when the file was already known. Raises BaseVersionSuperieureError for a file
// newer than the program (the request stays bound; the caller closes the binding).
// On the desktop, an older file of at least seuil_migration_en_fond lines (never with `force`)
// is migrated on its own thread: the call starts that migration, or finds it running, and
// raises MigrationEnCours (the request is left unbound). The call after its end takes its
// outcome: the version before, as above, or the failure it raised (which it raises again; the
// file is as it was, and the next call tries again).
std::optional<int> rebinder_sur_societe(web::Contexte& ctx, int64_t societe_id, bool force = false);

// Desktop: binds the request to société `societe_id` read only, as when the disk is full: its
// file opened so that SQLite refuses every write, nothing migrated nor created. False (the
// request left unbound) when the file is not at this program's version, and so cannot be read
// without a migration; always false on-line.
bool lier_en_lecture_seule(web::Contexte& ctx, int64_t societe_id);
// Whether the request is bound read only (lier_en_lecture_seule).
bool societe_liee_en_lecture_seule(web::Contexte& ctx);

// What the page of a failed migration tells the user of `echec` (what the migration threw).
std::string message_echec_migration(const std::exception_ptr& echec);

// The state of the migration of `societe_id`'s file running on its own thread, or over and not
// yet taken by a binding; none when there is none (always on-line).
std::optional<db::EtatMigration> etat_migration_societe(web::Contexte& ctx, int64_t societe_id);

// Unbinds the request and gives its company connection back.
void fermer_binding_societe(web::Contexte& ctx);

// Forgets that the file of `societe_id` was opened, and closes its pool: the next binding
// reopens and migrates it (used after the file was replaced on disk).
void oublier_fichier_societe(web::Contexte& ctx, int64_t societe_id);

}  // namespace sorvane
