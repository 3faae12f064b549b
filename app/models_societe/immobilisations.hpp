// The fixed-asset register of a société (`immobilisations`): one card per asset, with its
// accounts, acquisition, depreciation method and duration, the opening taken over by an import,
// the annuities fixed by hand and its disposal. The schedule itself is never stored.
//
// Amounts are Montant (centimes); the VAT rate of a sale is decimal text with 2 decimals
// ("18.00"). `annuites_custom` is a JSON object from the period's year to the annuity, or
// empty. `dotations_sortie_ids` holds entry ids joined by "," without spaces. Helpers prepare
// rows and never commit.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/models_societe/societe.hpp"

namespace sorvane {

struct Immobilisation {
  int64_t id = 0;
  int64_t societe_id = 0;
  std::string reference;
  std::string designation;
  int64_t compte_immo_id = 0;
  std::optional<int64_t> compte_amort_id;
  std::optional<int64_t> compte_dotation_id;
  std::chrono::year_month_day date_acquisition{};
  Montant valeur_origine;
  std::string methode = "lineaire";  // "lineaire", "degressif", "non_amortissable"
  std::optional<int> duree;          // whole years
  std::optional<Montant> valeur_residuelle = Montant{};
  std::optional<Montant> cumul_amort_import = Montant{};
  std::optional<Montant> vnc_import;
  std::optional<std::chrono::year_month_day> date_import;
  std::optional<std::string> annuites_custom;
  std::optional<bool> is_flagged = false;
  std::optional<int64_t> flag_ligne_id;  // an `ecritures` id, no declared reference
  std::optional<int64_t> import_batch_id;
  std::optional<std::chrono::year_month_day> date_sortie;
  std::optional<std::string> type_sortie;  // "cession", "rebut", "autre"
  std::optional<Montant> prix_cession_ht;
  std::optional<std::string> taux_tva_cession;  // percent, 2 decimals
  std::optional<Montant> resultat_cession;
  std::optional<int64_t> ecriture_sortie_id;
  std::optional<std::string> origine_sortie;  // "generee" or "manuelle"
  std::optional<std::string> dotations_sortie_ids;
  std::optional<Horodatage> created_at = maintenant_utc();
  std::optional<Horodatage> updated_at = maintenant_utc();

  bool est_sortie() const { return date_sortie.has_value(); }

  static const db::Table<Immobilisation>& table();
};

// Deletes a card; the entry it was created from loses its flag fields when it still points to
// the card (`flag_immo_id`). False when not in scope. No commit.
bool supprimer_immobilisation(db::Connexion& c, const db::Portee& p, int64_t immobilisation_id);

}  // namespace sorvane
