// Running a piece of work in a committed transaction.
#pragma once

#include "app/db/connexion.hpp"

namespace sorvane::db {

// Runs `travail` inside a transaction and commits it. A transaction the caller already opened
// is joined and committed with everything it holds; one opened here is rolled back on error.
template <class F>
void dans_une_transaction_validee(Connexion& c, F&& travail) {
  bool a_nous = !c.en_transaction();
  if (a_nous) c.commencer();
  try {
    travail();
  } catch (...) {
    if (a_nous) c.annuler();
    throw;
  }
  c.valider();
}

}  // namespace sorvane::db
