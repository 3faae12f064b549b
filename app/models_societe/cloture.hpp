// Year-end work that is not itself an entry: the accrual and deferral lines of a fiscal year
// (`regularisations_fin`), the validated closings of a bank reconciliation
// (`rapprochements_bancaires`) with the movements each left outstanding
// (`rapprochement_suspens`), and the pointings of a treasury account's movements
// (`pointage_lignes`). Amounts are Montant (centimes); VAT rates are decimal text with 2
// decimals ("18.00"). The entry ids of an adjustment line are plain ids without reference.
// Helpers prepare rows and never commit.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/models_societe/societe.hpp"

namespace sorvane {

struct RegularisationFin {
  int64_t id = 0;
  int64_t societe_id = 0;
  int64_t exercice_id = 0;
  std::string type_reg;  // "FNP", "FAE", "CCA", "PCA" or "CP"
  std::string libelle;
  int64_t compte_contrepartie_id = 0;
  Montant montant_ht;
  std::optional<std::string> taux_tva = "0.00";
  std::optional<Montant> montant_tva = Montant{};
  std::optional<int64_t> ecriture_od_id;
  std::optional<int64_t> ecriture_extourne_id;
  std::optional<std::chrono::year_month_day> date_ecriture_od;
  std::optional<std::chrono::year_month_day> date_extourne;
  std::optional<std::string> statut = "brouillon";  // "brouillon", "genere", "extourne"
  std::optional<int64_t> source_flag_ecriture_id;
  std::optional<Horodatage> created_at = maintenant_utc();
  std::optional<Horodatage> updated_at = maintenant_utc();

  // `montant_ht` + `montant_tva` (empty counting as 0), added as doubles, unrounded.
  double montant_ttc() const;
  bool est_genere() const { return statut == "genere" || statut == "extourne"; }
  bool est_extourne() const { return statut == "extourne"; }

  static const db::Table<RegularisationFin>& table();
};

struct RapprochementBancaire {
  int64_t id = 0;
  int64_t societe_id = 0;
  int64_t journal_id = 0;
  int64_t compte_id = 0;
  std::chrono::year_month_day date_arrete{};
  Montant solde_releve;
  Montant solde_comptable;
  Montant ecart;

  std::optional<Horodatage> created_at = maintenant_utc();

  // |ecart| strictly below 0.005.
  bool est_equilibre() const;

  static const db::Table<RapprochementBancaire>& table();
};

// One movement a closing left outstanding (not pointed at its date), as it stood when the
// closing was validated: the closing's report and the next reconciliation read it back even once
// the movement has been pointed, changed or deleted since. The line or entry id is a plain id, so
// that the movement's entry stays free to change.
struct RapprochementSuspens {
  int64_t id = 0;
  int64_t societe_id = 0;
  int64_t rapprochement_id = 0;
  std::optional<int64_t> ligne_id;     // an entry line
  std::optional<int64_t> ecriture_id;  // or a simple entry
  std::chrono::year_month_day date_ecriture{};
  std::optional<std::string> piece;
  std::optional<std::string> libelle;
  Montant montant;  // signed: debit of the bank account positive

  static const db::Table<RapprochementSuspens>& table();
};

// Cancels a closing: its pointings stay, open again (`rapprochement_id` emptied), its list of
// outstanding movements goes with it, and the closing is deleted. False when not in scope. No
// commit.
bool annuler_rapprochement(db::Connexion& c, const db::Portee& p, int64_t rapprochement_id);

struct PointageLigne {
  int64_t id = 0;
  int64_t societe_id = 0;
  int64_t compte_id = 0;
  std::optional<int64_t> ligne_id;     // an entry line
  std::optional<int64_t> ecriture_id;  // or a simple entry
  std::chrono::year_month_day date_pointage{};
  std::optional<int64_t> rapprochement_id;
  std::optional<Horodatage> created_at = maintenant_utc();

  // Frozen by a closing: `rapprochement_id` is set (0 included).
  bool est_valide() const { return rapprochement_id.has_value(); }

  static const db::Table<PointageLigne>& table();
};

// The movement named by a reference text: "L-<id>" an entry line, "E-<id>" a simple entry.
struct CiblePointage {
  std::optional<int64_t> ligne_id;
  std::optional<int64_t> ecriture_id;
};
std::optional<CiblePointage> lire_reference_pointage(std::string_view reference);

}  // namespace sorvane
