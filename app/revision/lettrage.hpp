// Lettering of one account's movements from the account consultation: a ticked selection
// resolved into distinct movements and their exact balance, complete and partial groups coded
// from the account's sequence (A…Z, AA…), the removal of a group, and the form lettering that
// writes a typed or time-stamped code on whole entries.
//
// Each writing function runs in its own transaction on `c` (BEGIN IMMEDIATE on SQLite, the
// account's "lettrage" advisory lock on PostgreSQL, both taken before the codes in use are
// read) and commits it; a refusal writes nothing. Amounts are Montant (centimes).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/db/portee.hpp"
#include "app/valeurs/montant.hpp"

namespace sorvane::revision {

// One ticked row of the ledger.
struct ElementSelection {
  std::optional<int64_t> ecriture_id;
  bool is_multi = false;
  std::optional<int64_t> ligne_id;
};

// The distinct movements a selection names on the account, and their balance (debit minus
// credit; a simple entry counts +montant on its debit side, −montant on its credit side).
// An item whose entry is not in scope is skipped. An item with a `ligne_id` brings that line
// only, and only when it is a line of the item's entry on the account; an item without one
// brings every line of its entry on the account, or the simple entry. A movement named twice
// counts once.
struct SelectionResolue {
  Montant solde;
  std::set<int64_t> lignes;
  std::set<int64_t> ecritures_simples;
  int64_t nb() const { return static_cast<int64_t>(lignes.size() + ecritures_simples.size()); }
};
SelectionResolue resoudre_selection(db::Connexion& c, const db::Portee& p, int64_t compte_id,
                                    const std::vector<ElementSelection>& selection);

// "Solde non nul (-1 234,50)": the balance as every amount is shown (fmt_m).
std::string message_solde_non_nul(Montant solde);

struct ResultatLettrage {
  bool ok = false;
  std::string erreur;
  std::string code;
  int64_t nb = 0;
  bool partiel = false;
};

// Complete lettering: refused when |balance| > 0.01; otherwise the account's next free code on
// every movement of the selection. Commits.
ResultatLettrage lettrer_complet(db::Connexion& c, const db::Portee& p, int64_t compte_id,
                                 const std::vector<ElementSelection>& selection);

// Partial lettering: at least two items; a balanced selection gets a complete code, an
// unbalanced one the next free code followed by "*". Commits.
ResultatLettrage lettrer_partiel(db::Connexion& c, const db::Portee& p, int64_t compte_id,
                                 const std::vector<ElementSelection>& selection);

// Removes the group `code` (complete and partial form; trailing "*" of the given code ignored,
// compared exactly otherwise) from the account's lines and simple entries; when `code` is empty
// the entry `ecriture_id` supplies it. Refused ("Code lettrage ou compte introuvable") when no
// code results. Returns the number of movements changed. Commits.
ResultatLettrage delettrer_groupe(db::Connexion& c, const db::Portee& p, int64_t compte_id, const std::string& code,
                                  std::optional<int64_t> ecriture_id);

// Form lettering: writes `code` (or, when empty, "L" + the local time "%Y%m%d%H%M%S", made
// unique on the account with "-2", "-3"…) on each entry of `ecriture_ids` in scope. Returns the
// code written. Commits.
std::string lettrer_formulaire(db::Connexion& c, const db::Portee& p, int64_t compte_id,
                               const std::vector<int64_t>& ecriture_ids, const std::string& code);

}  // namespace sorvane::revision
