// The fixed-asset notes of the tax return, from the books rather than the asset cards (a card
// can be missing while the entries are there): per category, the gross value at opening, the
// acquisitions and disposals of the year (note 3A), and per depreciable category the accumulated
// depreciation at opening, the year's charge and the write-backs on disposal (note 3C). A
// depreciation account numbered after its asset account goes to its category; a generic one
// (28400000 for all equipment) is shared between the categories of its three-digit class in
// proportion to their gross weight, so that one balance is neither lost nor counted twice.
// Amounts rounded to the centime, ties to even. Reads only.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/etats/sommes.hpp"
#include "app/valeurs/montant.hpp"

namespace sorvane::liasse {

struct LigneNote3A {
  std::string cle;
  Montant ouverture, acquisitions, cessions;
};
struct LigneNote3C {
  std::string cle;
  Montant ouverture, dotations, sorties;
};
struct NotesImmo {
  std::vector<LigneNote3A> note3a;  // every category of NOTE_3A_LIGNES, in table order
  std::vector<LigneNote3C> note3c;  // every category of NOTE_3C_LIGNES, in table order
};

// From one year's sums of the active accounts and the non-depreciable accounts.
NotesImmo notes_immo(const etats::Sommes& s, const std::set<int64_t>& non_amortissables);

// For a fiscal year of the société; every amount zero without a year.
NotesImmo calculer_notes_immo_dgi(db::Connexion& c, int64_t societe_id, std::optional<int64_t> exercice_id);

}  // namespace sorvane::liasse
