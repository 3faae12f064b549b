// The VAT months a société filed whose books changed afterwards, as its summary keeps them for the
// board: read from its filings (central `depots_production`) and its books
// (declarations/depuis_depot), kept in the summary's `tva_modifiee` as a small JSON array.
//
// Reads only; never commits. Amounts in centimes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/declarations/depuis_depot.hpp"
#include "app/models/production.hpp"

namespace sorvane::production {

inline constexpr const char* OBLIGATION_TVA = "tva";

// The filing of a VAT month as the books' side reads it.
declarations::DepotTva depot_tva(const DepotProduction& d);

// What a filing of VAT month `mois` (its first day) records as the VAT due, in centimes: 0 for a
// nil return (DEPOT_NEANT), else the month's VAT due from the books on `c` as they are now.
int64_t tva_due_au_depot(db::Connexion& c, int64_t societe_id, Jour mois, const std::string& mode);

// A filed VAT month changed since: its month, the day it was filed, the VAT due then (none when
// not kept) and now, and how many entries changed.
struct TvaModifiee {
  Jour mois{}, depose_le{};
  std::optional<Montant> avant;
  Montant apres;
  int64_t ecritures = 0;
};

// The VAT months of société `societe_id` (cabinet `cabinet_id`) filed on `central` whose books on
// `c` changed since, by month. A month locked when it was filed is not read (it cannot change).
std::vector<TvaModifiee> tva_modifiee(db::Connexion& central, int64_t cabinet_id, db::Connexion& c, int64_t societe_id);

// The summary's column and back: "[]" without any; an unreadable text gives none.
std::string tva_modifiee_json(const std::vector<TvaModifiee>& mois);
std::vector<TvaModifiee> lire_tva_modifiee(const std::string& json);

}  // namespace sorvane::production
