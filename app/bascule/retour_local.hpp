// The on-line cabinet's return to the desktop, as recorded on its row of the shared database.
//
// While the package is built the cabinet is deactivated with the reason `retour_en_cours:<id>`
// (<id>: the administrator who asked) and the start time in `desactive_le`; only a finished
// package whose link is made turns it into `passage_local`. The process that builds the package
// holds, on its own connection, a PostgreSQL session lock keyed on the cabinet for the whole
// return: the server drops it when that process or its connection dies, so any other process
// tells a live return from an abandoned one without knowing the process. A return whose lock is
// free, or older than `DELAI_RETOUR_LOCAL_MINUTES` whatever its lock, has failed: the cabinet is
// active again and the reason becomes `retour_echoue:<id>`, which that administrator's next
// login announces once, then clears.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/db/connexion.hpp"
#include "app/models/central.hpp"

namespace sorvane::retour_local {

// Past this time a return still under way counts as failed, even if its process still lives:
// a package of the largest cabinets is built in a few minutes.
inline constexpr int DELAI_RETOUR_LOCAL_MINUTES = 15;

inline constexpr const char* MSG_RETOUR_ECHOUE = "Le retour en local n'a pas abouti : rien n'a été modifié.";

std::string motif_en_cours(int64_t administrateur_id);
bool est_en_cours(const Cabinet& cabinet);

// The return's lock, held on `c` (a connection kept for the return alone) until the object goes.
class Verrou {
 public:
  Verrou(db::Connexion& c, int64_t cabinet_id);
  ~Verrou();
  Verrou(const Verrou&) = delete;
  Verrou& operator=(const Verrou&) = delete;
  // False when another return of the cabinet holds it.
  bool tenu() const { return tenu_; }
  // Whether its connection still holds it: one lost with the database (restarted meanwhile) no
  // longer tells the others that the return lives, so the return cannot be made final. Throws
  // when the connection is gone.
  bool encore_tenu();

 private:
  db::Connexion& c_;
  int64_t cabinet_id_;
  bool tenu_ = false;
};

// Records the return of `administrateur_id` as under way since `debut` (its own transaction).
void commencer(db::Connexion& c, int64_t cabinet_id, int64_t administrateur_id, Horodatage debut);
// Makes the return under way final, keeping `empreinte_retour` (the SHA-256 of the secret its
// package carries; none when empty) on the closed copy; false when it is no longer under way
// (counted failed meanwhile).
bool terminer(db::Connexion& c, int64_t cabinet_id, int64_t administrateur_id, const std::string& empreinte_retour = "");
// Gives the cabinet back to its users if that return is still under way.
void echouer(db::Connexion& c, int64_t cabinet_id, int64_t administrateur_id);

// Counts as failed every return under way (only that of `cabinet_id` when given) whose lock is
// free or that is past its time; `c` must see every cabinet (the administration connection).
// The number of returns so failed.
int echouer_abandonnes(db::Connexion& c, std::optional<int64_t> cabinet_id = std::nullopt,
                       Horodatage maintenant = maintenant_utc());

// Whether the cabinet's last return, asked by `utilisateur_id`, failed and was not yet announced
// to him; the announcement is cleared when so.
bool prendre_annonce_echec(db::Connexion& c, int64_t cabinet_id, int64_t utilisateur_id);

}  // namespace sorvane::retour_local
