// The monthly CNSS annex: one row per validated payslip overlapping the month, with what the user
// types by hand for it (kept in `cnss_ligne_valeurs`), the contributions the official workbook
// computes, and the alerts on missing data; then the official macro-enabled workbook filled with
// those rows by cell patching (macros, drawings and list validations kept byte for byte).
#pragma once

#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/db/mapper.hpp"
#include "app/models_societe/paie.hpp"
#include "app/models_societe/societe.hpp"

namespace sorvane::paie {

inline constexpr int LIGNE_SAISIE_DEBUT = 17;
inline constexpr int LIGNE_SAISIE_FIN = 2016;


// The number a typed value stands for: commas read as points, plain blanks removed; 0 for none,
// the empty text or a text that is not a number ("1 234,50" gives 1234.5).
double num_cnss(const nlohmann::json& v);
// A default offered in a typed field: two decimals at most, ties to even, no trailing zeros,
// "0" for zero or none (50000.0 gives "50000", 1234.567 gives "1234.57").
std::string fmt_saisie(std::optional<double> v);
// The amount of the payslip's base-salary line (the pinned first gain line, else the first line
// whose label starts with "salaire de base"), none without one. `lignes` in `ordre`.
std::optional<double> salaire_base_bulletin(const std::vector<LignePaie>& lignes);

struct LigneEdiCnss {
  Salarie salarie;
  BulletinPaie bulletin;
  std::optional<std::string> categorie_cnss;  // as declared: the general scheme's when the card leaves it empty
  double taux_risques_pro = 0;  // a fraction: 4 % is 0.04
  std::optional<std::chrono::year_month_day> date_entree, date_sortie;  // when within the month
  double remuneration = 0;  // the base-salary line, rounded to the franc as the payslip's gross
  std::string autres_primes_defaut;
  double its = 0;
  std::vector<std::pair<std::string, std::string>> saisie;  // CHAMPS_CNSS() in order
  // The total of the declared pay, then each contribution on it rounded to the whole franc (half
  // away from zero, the workbook's own ROUND) and their sum.
  double total = 0, prestations_familiales = 0, risques_pro = 0, vieillesse_patronale = 0, vieillesse_ouvriere = 0,
         total_cnss = 0;
  const std::string& valeur(const std::string& champ) const;
};
struct DonneesEdiCnss {
  std::vector<LigneEdiCnss> lignes;
  std::vector<std::string> alertes;
};
// The rows and alerts of month `mois` of `annee`, employees by surname. std::invalid_argument for
// a month outside 1–12 or a year that makes no date. Reads only.
DonneesEdiCnss preparer_donnees_edi_cnss(db::Connexion& c, const db::Portee& p, int mois, int annee);

// The export cannot be made; the message is shown as is.
struct ErreurEdiCnss : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A copy of the official workbook at `modele` filled with the rows: header C9/C11/C13, one row per
// employee from row 17, the example values left in the unused rows reset (U and AA to 0). More than
// 2000 rows, a missing or unfit template: ErreurEdiCnss, no file.
std::string exporter_edi_cnss(const Societe& societe, int mois, int annee, const std::vector<LigneEdiCnss>& lignes,
                              const std::string& modele);

}  // namespace sorvane::paie
