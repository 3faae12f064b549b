// The attempt counts of the on-line service, in the shared database, so that every process of
// the service counts one allowance: one row per (space, key) holding the times of that key's
// attempts still within its window, and the time past which the row may be cleared. The table
// is service-wide (a key is a client address or an e-mail, never a cabinet's row): the requests'
// role has no right on it; it reaches the rows only through the functions below, which run as
// the table's owner and touch the one key they are given (and clear rows whose time is past).
//
// Each call is one statement on the connection it is given, in its transaction: the request's
// own, in a transaction of its own committed at once (valider_a_part, contexte.hpp), for a count
// that must stand whatever the request does after. Times are seconds since the epoch from the
// caller's clock. Thread-safe; throws db::ErreurBase when the database fails.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/db/connexion.hpp"

namespace sorvane::essais_partages {

// Creates the table and its functions when they are missing; changes nothing otherwise. Runs in
// the preparation of the shared database, in its transaction.
void preparer(db::Connexion& c);

struct Compte {
  int nombre = 0;                  // times of the key within the window, after this call
  std::optional<double> dernier;   // the latest of them
};

// Drops the key's times older than `maintenant` − `fenetre_s` (only times strictly after it stay),
// appends `maintenant` when `enregistrer`, and answers what is left. The key's row stays locked
// until the end of the transaction of `c`: inside one, a decision over a few keys is one step.
Compte compter(db::Connexion& c, const std::string& espace, const std::string& cle, double fenetre_s,
               double maintenant, bool enregistrer = true);

// Takes back one recorded time `instant` of the key (none: nothing changes).
void retirer(db::Connexion& c, const std::string& espace, const std::string& cle, double instant);

// Forgets every time of the key up to `maintenant` (a later one, of an attempt under way, stays).
void effacer(db::Connexion& c, const std::string& espace, const std::string& cle, double maintenant);

}  // namespace sorvane::essais_partages
