// The cabinet's production board, as central rows: one summary per société
// (`tableau_production`) and per treasury journal of it (`tableau_production_journaux`), marked
// to be read again by each request that changes the société's books and written from them by
// production/resume when the board is read, so that the board reads these rows and opens only
// the books written since; the cabinet's filing calendar
// (`parametres_production`: the day of the following month by which the VAT of a month is due)
// and the other due dates it sets per société (`echeances_production`); each return filed, per
// société, return and period (`depots_production`), and the calendar of each return the cabinet
// follows, its own defaults and a société's (`reglages_obligations`).
//
// Dates are calendar days; a month is stored as its first day. Rows are plain values; helpers
// never commit.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/db/table.hpp"
#include "app/models/central.hpp"

namespace sorvane {

using Jour = std::chrono::year_month_day;

struct TableauProduction {
  int64_t id = 0;
  int64_t cabinet_id = 0;
  int64_t societe_id = 0;
  // When the books were read; none: to be read again (the books were written since, or the row
  // came with a restored backup or a move between modes, which keep only tva_exportee and jour_tva).
  std::optional<Horodatage> calcule_le;
  // The last entry typed: when, and the central user who typed it.
  std::optional<Horodatage> derniere_saisie_le;
  std::optional<int64_t> derniere_saisie_par;
  // The société's highest entry number when read: on-line an entry saved since (whose save does
  // not write this row) shows by a higher one.
  std::optional<int64_t> dernier_numero;
  int64_t brouillards = 0;  // entries not validated
  std::optional<Jour> brouillard_plus_ancien;
  std::optional<Jour> valide_jusqu_au;      // of the active fiscal year
  std::optional<Jour> verrouille_jusqu_au;  // the last locked month
  // The last month whose VAT annex was exported; written by the export, kept by the summary.
  std::optional<Jour> tva_exportee;
  bool facturation = false;  // the invoicing module is used
  int64_t factures_a_verifier = 0;
  int64_t ventes_sans_ecriture = 0;
  std::optional<Jour> cloture_mois;  // the month of the DGI closure looked at (the last one ended)
  int64_t cloture_ecarts = 0;
  std::optional<int64_t> non_repris;  // accounts left out of the statements; none without an active year
  std::optional<std::string> exercice_code;
  std::optional<Jour> exercice_debut, exercice_fin;
  bool exercice_cloture = false;
  std::optional<bool> precedent_cloture;  // none without a previous year
  // The module keys blocked per user on the société: {"12": ["tenue.saisie", ...]}.
  std::string modules_bloques = "{}";
  // The société's own VAT day, before the cabinet's; set on the board.
  std::optional<int> jour_tva;
  // The oldest sale to check at the DGI: the board's link opens it.
  std::optional<int64_t> facture_a_verifier_id;
  // Payroll of the last month ended (`paie_mois`, its first day): the employees active in it (a
  // société with some follows ITS and CNSS by default), their payslips made and validated.
  int64_t salaries_actifs = 0;
  std::optional<Jour> paie_mois;
  int64_t bulletins_faits = 0;
  int64_t bulletins_valides = 0;

  static const db::Table<TableauProduction>& table();
};

struct TableauProductionJournal {
  int64_t id = 0;
  int64_t cabinet_id = 0;
  int64_t societe_id = 0;
  int64_t journal_id = 0;
  std::string code;
  std::string libelle;
  std::optional<Jour> rapproche_jusqu_au;  // the last validated reconciliation
  int64_t non_pointees = 0;                // statement lines not matched
  std::optional<Jour> non_pointee_plus_ancienne;
  std::optional<int64_t> releve_id;  // the statement of the oldest of them

  static const db::Table<TableauProductionJournal>& table();
};

// The cabinet's filing calendar.
inline constexpr int JOUR_TVA_PAR_DEFAUT = 10;
struct ParametresProduction {
  int64_t id = 0;
  int64_t cabinet_id = 0;
  int jour_tva = JOUR_TVA_PAR_DEFAUT;
  // The board rather than the list of sociétés as the cabinet's first page.
  bool accueil_tableau = false;

  static const db::Table<ParametresProduction>& table();
};

struct EcheanceProduction {
  int64_t id = 0;
  int64_t cabinet_id = 0;
  int64_t societe_id = 0;
  std::string libelle;
  Jour date_echeance{};
  bool faite = false;
  std::optional<Horodatage> cree_le = maintenant_utc();
  std::optional<int64_t> cree_par_id;

  static const db::Table<EcheanceProduction>& table();
};

// One return filed: by its annex's export, marked filed by a user, or marked nil (a month
// without any operation). Filing a period again replaces its row.
inline constexpr const char* DEPOT_EXPORT = "export";
inline constexpr const char* DEPOT_MARQUE = "marque";
inline constexpr const char* DEPOT_NEANT = "neant";
struct DepotProduction {
  int64_t id = 0;
  int64_t cabinet_id = 0;
  int64_t societe_id = 0;
  std::string obligation;  // "tva", "aib", "its", "cnss", "is", "etats"
  // The period's first day: the month; a quarterly CNSS's first month; the month an IS
  // instalment is due; for the statements, the first day of the fiscal year's last month.
  Jour periode{};
  std::string mode;  // DEPOT_EXPORT, DEPOT_MARQUE, DEPOT_NEANT
  Jour depose_le{};
  std::optional<std::string> reference;
  std::optional<int64_t> tva_due;  // centimes: the month's VAT due when it was filed
  std::optional<Horodatage> cree_le = maintenant_utc();
  std::optional<int64_t> cree_par_id;

  static const db::Table<DepotProduction>& table();
};

// The calendar of one return: the cabinet's default (no société) or a société's own, each field
// left empty following the level above (the société the cabinet, the cabinet the program).
struct ReglageObligation {
  int64_t id = 0;
  int64_t cabinet_id = 0;
  std::optional<int64_t> societe_id;
  std::string obligation;
  std::optional<bool> suivie;
  std::optional<int> jour;                  // the day of the month it is due
  std::optional<std::string> periodicite;  // "mensuelle", "trimestrielle" (CNSS)

  static const db::Table<ReglageObligation>& table();
};

}  // namespace sorvane
