// The reminders sent to customers (`relances`): for one customer account, the day of the letter,
// its level (1 « premier rappel », 2 « deuxième rappel », 3 « mise en demeure »), the amount it
// claimed (centimes) and its author. Helpers prepare rows and never commit.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "app/models_societe/societe.hpp"

namespace sorvane {

struct Relance {
  int64_t id = 0;
  int64_t societe_id = 0;
  int64_t compte_id = 0;
  std::chrono::year_month_day date_relance{};
  int niveau = 1;
  Montant montant;
  std::optional<int64_t> utilisateur_id;  // central user, no reference
  std::optional<Horodatage> created_at = maintenant_utc();

  static const db::Table<Relance>& table();
};

// The reminders of one account, the latest first (day, then id).
std::vector<Relance> relances_du_compte(db::Connexion& c, const db::Portee& p, int64_t compte_id);

// The latest reminder of each account of the société that has one (one grouped read): account
// id → reminder.
std::map<int64_t, Relance> dernieres_relances(db::Connexion& c, const db::Portee& p, int64_t societe_id);

}  // namespace sorvane
