// What changed in a month's books since its VAT return was filed: the VAT due of the month as the
// VAT aid's card gives it, and the entries of the month added, changed or taken out after a time,
// read from the entries' creation time and the history the triggers keep (periodes.hpp).
//
// Both read one month of one société by its indexes (the entries of the month and the history of
// each, the history rows that moved an entry out of the month) and write nothing; neither
// commits. Amounts in centimes, times naive UTC.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/db/valeur.hpp"
#include "app/valeurs/montant.hpp"

namespace sorvane::declarations {

// The VAT due of the month (1 to 12): collected minus deductible minus the credit carried into
// it, below zero a credit to carry, as the aid's card shows it (tva_des_livres).
Montant tva_due_du_mois(db::Connexion& c, int64_t societe_id, int annee, int mois);

// What happened to an entry of the month after the time asked.
enum class Changement {
  ajoutee,    // created after it (a reversal or a correction dated in the month among them)
  modifiee,   // created before, then a field of it or of its lines changed, or a line added or removed
  supprimee,  // deleted
  sortie,     // given a date outside the month
};
// « ajoutée », « modifiée », « supprimée », « déplacée hors du mois ».
const char* libelle_changement(Changement quoi);

struct EcritureChangee {
  int64_t id = 0;
  std::optional<int64_t> numero;  // none for an entry deleted (the history keeps no number)
  std::optional<int64_t> numero_validation;  // once validated
  std::chrono::year_month_day date{};  // the month's date it had or has
  std::string libelle;
  Changement quoi = Changement::ajoutee;
  bool existe() const { return quoi != Changement::supprimee; }
};

// The entries of month `mois` (1 to 12) of the société added, changed, deleted or moved out of the
// month strictly after `depuis`, by date then number (the deleted ones, without number, by id).
// An entry moved out and back again counts as changed. A validation or a lettering is no change
// (the history does not record them). Throws db::ErreurBase.
std::vector<EcritureChangee> ecritures_changees_depuis(db::Connexion& c, int64_t societe_id, int annee, int mois,
                                                       db::Horodatage depuis);

// A VAT month filed (`mois` its first day, `depose_le` the day it says it was filed, `enregistre_le`
// the time the filing was recorded, `due_deposee` the VAT due then, none when it was not kept)
// whose books changed since: the VAT due now and the entries that changed.
struct DepotTva {
  std::chrono::year_month_day mois{}, depose_le{};
  db::Horodatage enregistre_le{};
  std::optional<Montant> due_deposee;
};
struct MoisModifie {
  DepotTva depot;
  Montant due;
  std::vector<EcritureChangee> ecritures;
};
// None when no entry of the month changed after the filing was recorded. A month locked at or
// before that time cannot have changed and is not read; one locked later keeps what changed
// before its lock. Reads the month only (ecritures_changees_depuis, then tva_due_du_mois when
// something changed).
std::optional<MoisModifie> mois_modifie_depuis_depot(db::Connexion& c, int64_t societe_id, const DepotTva& depot);

// « TVA due 84 600,00 → 96 400,00 » (a credit as « crédit de 1 200,00 »; the amount filed unknown:
// « TVA due maintenant 96 400,00 »), and the whole sentence « Modifiée depuis le dépôt du
// 10/12/2026 : TVA due 84 600,00 → 96 400,00 ».
std::string evolution_due(const MoisModifie& m);
std::string phrase_mois_modifie(const MoisModifie& m);

}  // namespace sorvane::declarations
