// Whose a société file is: one row naming the cabinet (by its identifier, `IdentiteCabinet`) and
// the société (its id in that cabinet's registry) the file was made for. Every installation's
// first société is id 1: the id alone cannot tell a file of this cabinet from another's, and a
// restoration or an installation reads this row before the file replaces anything.
//
// The row is written when the file is made, by the file's migration for the files made before
// (the société alone: its cabinet is written at the société's next entry, or in the copy that a
// backup or a package takes), and never changed once it names a cabinet. Desktop files only: the
// rows of the shared database on-line carry their cabinet and société themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/db/connexion.hpp"

namespace sorvane::appartenance {

inline constexpr const char* TABLE = "appartenance_fichier";
inline constexpr const char* SQL_CREER =
    "CREATE TABLE IF NOT EXISTS appartenance_fichier (id INTEGER PRIMARY KEY CHECK (id = 1), cabinet_uuid TEXT, "
    "societe_id INTEGER NOT NULL)";
// Parameters: the cabinet's identifier (or NULL), the société's id. A mark naming no cabinet yet
// gets this one when it is of this société; any other mark stays as it is.
inline constexpr const char* SQL_MARQUER =
    "INSERT INTO appartenance_fichier (id, cabinet_uuid, societe_id) VALUES (1, ?, ?) ON CONFLICT (id) DO UPDATE SET "
    "cabinet_uuid = excluded.cabinet_uuid WHERE appartenance_fichier.cabinet_uuid IS NULL AND "
    "appartenance_fichier.societe_id = excluded.societe_id";
inline constexpr const char* SQL_LIRE = "SELECT cabinet_uuid, societe_id FROM appartenance_fichier WHERE id = 1";

struct Marque {
  std::optional<std::string> cabinet_uuid;  // none: made before the marks, its cabinet not written yet
  int64_t societe_id = 0;
};

// Marks the file of société `societe_id` for the cabinet `cabinet_uuid` (none: the société alone),
// as SQL_MARQUER says; creates the table when missing. Nothing on PostgreSQL.
void marquer(db::Connexion& c, int64_t societe_id, const std::optional<std::string>& cabinet_uuid);

// The mark of the file, none when it has none (nor on PostgreSQL).
std::optional<Marque> lire(db::Connexion& c);

// The file's migration: the mark of its one société, when it holds exactly one.
void marquer_fichier_existant(db::Connexion& c);

}  // namespace sorvane::appartenance
