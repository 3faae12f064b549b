// The numbered notes of the tax return that follow from the ledger, one pair of amounts (year N,
// year N-1) per row of the sheet, and note 3D on the fixed assets that left the books.
//
// A balance row sums debit minus credit of the active accounts under its prefixes ("true"), or
// credit minus debit ("false"), never clipped at zero. A third-party row totals, account by
// account, only the debit balances ("actif") or only the credit balances as positive amounts
// ("passif"): within a row, debtors and creditors are never netted. Rows are independent (an
// account may count in two rows). Amounts exact. Reads only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/etats/sommes.hpp"
#include "app/etats/tables.hpp"
#include "app/liasse/notes_immo.hpp"
#include "app/models_societe/societe.hpp"
#include "app/valeurs/montant.hpp"

namespace sorvane::liasse {

struct MontantsNote {
  Montant n, n1;
  friend bool operator==(const MontantsNote&, const MontantsNote&) = default;
};
// Row of the sheet → amounts, one entry per row of the table, in table order.
using LignesNote = std::vector<std::pair<int, MontantsNote>>;

// From the sums of year N and of the year before (null: none, every N-1 amount zero).
LignesNote note_soldes(const etats::Sommes& n, const etats::Sommes* n1, const etats::TableLignesNote& table);
LignesNote note_tiers(const etats::Sommes& n, const etats::Sommes* n1, const etats::TableLignesNote& table);

// The same on the société's books; without year N every amount is zero.
LignesNote calculer_note_soldes(db::Connexion& c, int64_t societe_id, std::optional<int64_t> exercice_id,
                                std::optional<int64_t> exercice_n1_id, const etats::TableLignesNote& table);
LignesNote calculer_note_tiers(db::Connexion& c, int64_t societe_id, std::optional<int64_t> exercice_id,
                               std::optional<int64_t> exercice_n1_id, const etats::TableLignesNote& table);

// One category of note 3D: gross value and depreciation of the assets disposed of during the
// year and their sale prices excluding VAT. No price (nullopt) for a category completed from the
// ledger, where only the user can know it.
struct LigneNote3D {
  std::string cle;
  Montant brut, amort;
  std::optional<Montant> prix_cession;
};

// Every category of NOTE_3D_LIGNES in table order. The cards disposed of within the year
// (first and last days included, whatever the kind of exit) give the gross value, the
// depreciation their own schedule reached at the disposal date, and, for a sale, its price. A
// category without a disposed card but whose note 3A shows disposals takes them, with the note
// 3C exits as depreciation, when both notes are given.
std::vector<LigneNote3D> calculer_note_3d_dgi(db::Connexion& c, int64_t societe_id, const Exercice& exercice,
                                              const NotesImmo* notes = nullptr);

}  // namespace sorvane::liasse
