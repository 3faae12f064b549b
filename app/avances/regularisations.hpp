// Year-end accruals and deferrals (FNP, FAE, CCA, PCA, and CP the leave owed to the employees):
// the table of the five types, the
// adjustment and VAT accounts and the journal their entries need, the rules on what may be
// generated or deleted, and the closing entry of an adjustment with its reversal.
//
// Amounts are Montant (centimes): an entry balances exactly or is refused. The account services
// commit the account they create at once (in a transaction of their own: the caller must hold
// none); everything else prepares or writes rows without committing. Refusals meant for the
// user are ErreurRegularisation (French text); database failures go up as db::ErreurBase.
// One request thread per call.
#pragma once

#include <chrono>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/db/portee.hpp"
#include "app/models_societe/cloture.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/models_societe/ecritures.hpp"
#include "app/models_societe/societe.hpp"

namespace sorvane::avances {

// The settings of one adjustment type.
struct ConfigType {
  std::string code;             // "FNP", "FAE", "CCA", "PCA", "CP"
  std::string full;
  std::string icon, color, bg;  // display only
  std::string compte_label;
  std::string compte_filter;    // class of the counter-accounts offered
  std::string cpt_reg_prefix;
  std::string cpt_reg_libelle;
  bool has_tva = false;
  std::string tva_prefix;       // empty without VAT
  std::string od_prefix;
  bool extourne_libre = false;  // reversal at a date the user chooses
  std::string description;
  std::string module;           // module key of the type's rights (CP shares the FNP's)
};

// The five types, in the order FNP, FAE, CCA, PCA, CP.
const std::vector<ConfigType>& TYPE_CONFIG();
// The type of that exact code (upper case), or null.
const ConfigType* config_type(std::string_view code);

// A refusal shown to the user as it stands.
struct ErreurRegularisation : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// ------------------------------------------------------------------ accounts and journal

// The active accounts whose number starts with `prefixe`, by number (byte order).
std::vector<Compte> comptes_filtres(db::Connexion& c, const db::Portee& p, std::string_view prefixe);

// The type's adjustment account: the first active account of its prefix (byte order); else one
// created and committed (prefix padded with zeros to 8 characters, the type's label); when that
// creation fails, the first account of the prefix, active or not, or none.
std::optional<Compte> get_ou_creer_cpt_reg(db::Connexion& c, const db::Portee& p, const ConfigType& cfg);
// The type's VAT account, likewise (44566000 "TVA déductible sur charges" for 4456, 44571000
// "TVA collectée" for 4457); none for a type without VAT, without reading anything.
std::optional<Compte> get_cpt_tva(db::Connexion& c, const db::Portee& p, const ConfigType& cfg);
// The journal of the closing entries: code "OD", else one of the société's journals, else none.
std::optional<Journal> get_journal_od(db::Connexion& c, const db::Portee& p);

// ------------------------------------------------------------------ rules

// The adjustment's own fiscal year exists and is open (any status).
bool reg_supprimable(db::Connexion& c, const db::Portee& p, const RegularisationFin& reg);
// Whether the adjustment's closing entry or reversal lies in a closed fiscal year: deleting the
// adjustment would then change a closed year's books.
bool ecritures_en_exercice_cloture(db::Connexion& c, const db::Portee& p, const RegularisationFin& reg);
// A draft whose own fiscal year exists and is open.
bool reg_generable(db::Connexion& c, const db::Portee& p, const RegularisationFin& reg);

// ------------------------------------------------------------------ entries

// One line of an adjustment entry.
struct LigneOD {
  int64_t compte_id = 0;
  Montant debit, credit;
  bool operator==(const LigneOD&) const = default;
};

// The lines of the closing entry (or of its reversal) of type `type_reg`, in posting order. The
// VAT line is there only when `tva` > 0 and a VAT account is given; CCA, PCA and CP post HT alone.
std::vector<LigneOD> lignes_od(std::string_view type_reg, bool extourne, Montant ht, Montant tva, int64_t cpt_reg,
                               std::optional<int64_t> cpt_tva, int64_t contrepartie);

// "Écriture déséquilibrée : D=1 000,00 ≠ C=820,00. Vérifiez le compte TVA (4456)."
std::string message_desequilibre(Montant debit, Montant credit, std::string_view tva_prefix);

// An entry ready to be written, its accounts found or created.
struct PlanEcriture {
  Ecriture ecriture;
  std::vector<EcritureLigne> lignes;
};

// Prepares the closing entry of `reg` in `exercice_cible`, dated its last day. Finds or creates
// the accounts first (which may commit: call it outside any transaction). Throws
// ErreurRegularisation "Journal OD introuvable", "Comptes introuvables" or the imbalance message
// when debits and credits differ by any amount. Writes nothing else.
PlanEcriture preparer_od(db::Connexion& c, const db::Portee& p, const RegularisationFin& reg,
                         const Exercice& exercice_cible, const ConfigType& cfg);

// Prepares the reversal of `reg`'s closing entry in `exercice_cible`, dated `date`: the closing
// entry's lines in reverse order, debit and credit swapped, in the closing entry's journal, so
// that it takes back exactly what was posted even when the type's accounts changed since; piece
// number from the adjustment's own year. Reads only (no account is looked up or created), so it
// may run inside the caller's transaction. Throws ErreurRegularisation when the closing entry
// no longer exists.
PlanEcriture preparer_extourne(db::Connexion& c, const db::Portee& p, const RegularisationFin& reg,
                               const Exercice& exercice_cible, const ConfigType& cfg,
                               std::chrono::year_month_day date);

// Writes the prepared entry and its lines (ids set). No commit. Throws ErreurRegularisation
// when the entry is refused.
void ecrire_od(db::Connexion& c, const db::Portee& p, PlanEcriture& plan);

// Moves `reg` from status `de` to `vers` ("genere" or "extourne") and writes the prepared entry
// as its closing entry or reversal, in the caller's open transaction (no commit). False, with
// nothing written, when the adjustment is no longer in status `de` (another post got there
// first); the caller then rolls back nothing of its own.
bool passer_statut(db::Connexion& c, const db::Portee& p, const RegularisationFin& reg, PlanEcriture& plan,
                   const std::string& de, const std::string& vers);

// The fiscal year a reversal on the next year's first day goes to: the first year starting after
// `propre` ends; none when it does not exist yet.
std::optional<Exercice> exercice_suivant(db::Connexion& c, const db::Portee& p, const Exercice& propre);

// The reversals the types without a chosen date (CCA, PCA, CP) promise on the first day of the next
// fiscal year, in the caller's open transaction (no commit): every generated adjustment of such
// a type whose own year is closed is reversed into the next year, when that year exists and is
// open or is one of `annees_closes` (the years closed by the operation that calls, whose books
// take it before their opening entries). A year whose next year does not exist yet keeps its
// adjustments generated until that year is created. An adjustment already reversed (by hand or
// by an earlier call) is never reversed again. Refused (ok false, the caller rolls back), when
// an adjustment of one of `annees_closes` would have to go into a next year that is closed, or
// when its closing entry can no longer be reversed. On success the message counts the
// reversals, empty when there were none.
struct IssueExtournes {
  bool ok = true;
  std::string message;
  int nombre = 0;
};
IssueExtournes extourner_a_l_ouverture(db::Connexion& c, int64_t societe_id, const std::set<int64_t>& annees_closes);

// ------------------------------------------------------------------ calculator

// Rounds the exact binary value of `v` to 2 decimals, ties to even (0.125 → 0.12, 2.675 → 2.67).
double arrondir2(double v);
// VAT = round(ht × taux / 100), TTC = round(ht + VAT).
std::pair<double, double> calcul_tva(double ht, double taux);

}  // namespace sorvane::avances
