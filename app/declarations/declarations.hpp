// The monthly annexes of deductible VAT and AIB: which entries of a month feed them, how each
// tax line of an entry becomes a declaration line (supplier, IFU, invoice reference, nature,
// base, rate, prorata, error), the manual corrections applied over it, and the cells of the
// authority's EDI workbook filled from the lines.
//
// VAT takes the booked tax as authoritative and deduces the base from the société's rate; AIB
// takes the booked counterpart as the base and deduces the rate, only to check it against the
// legal rates. Figures are doubles computed from the exact amounts of the books, as the annexes
// are; only the VAT base and the AIB rate are rounded (two decimals, ties to even on the
// double's exact value). Everything here reads the société's rows of one month (and, for the
// VAT credit carried into it, the movement summaries of its fiscal year) and writes nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/db/connexion.hpp"
#include "app/excel/utils_excel_edition.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/valeurs/montant.hpp"

namespace sorvane::declarations {

// The declaration types and the prefixes of the tax accounts proposed for each, in order.
struct TypeDeclaration {
  std::string_view code;
  std::vector<std::string_view> prefixes;
};
const std::vector<TypeDeclaration>& PREFIXES_PROPOSITIONS();
const TypeDeclaration* type_declaration(std::string_view code);

// Every active journal is offered and, until settings are saved, selected: VAT is paid on the
// bank journal (direct debits) and booked in miscellaneous operations as often as on purchases.
// The opening journals alone start unticked, since their entries carry balances from before (last
// year's, or the takeover balance's when the books were taken over), not a deduction of the month:
// the opening « AN » and the takeover balance « RBAL ».
inline constexpr std::string_view CODE_JOURNAL_OUVERTURE = "AN";
inline constexpr std::string_view CODE_JOURNAL_REPRISE = "RBAL";

inline constexpr const char* NATURE_AIB_IMMO = "AIB acquitté lors des achats de biens corporels";
inline constexpr const char* NATURE_AIB_SERVICE = "AIB acquitté sur les paiements des prestations de services fournies";
inline constexpr double TAUX_AIB_VALIDES[] = {1.0, 3.0, 5.0};
inline constexpr double TAUX_AIB_TOLERANCE = 0.05;
inline constexpr const char* NATURE_TVA_IMMO = "Déductions sur biens constituant des immobilisations";
inline constexpr const char* NATURE_TVA_SERVICE =
    "Déductions sur bien ne constituant pas des immobilisations et sur services";
inline constexpr double TAUX_TVA_DEFAUT = 18.0;
inline constexpr const char* NATURE_BIEN_IMMO = "Immobilisation";
inline constexpr const char* NATURE_BIEN_AUTRE = "Bien / Service";

inline constexpr int EDI_PREMIERE_LIGNE = 17;
inline constexpr int EDI_DERNIERE_LIGNE = 2016;
inline constexpr int EDI_MAX_LIGNES = EDI_DERNIERE_LIGNE - EDI_PREMIERE_LIGNE + 1;
// The workbook file of a type ("edi-annexe-TVA.xlsm"), empty for an unknown type.
std::string_view modele_edi(std::string_view type_decl);

// First and last day of a month (1 to 12).
std::pair<std::chrono::year_month_day, std::chrono::year_month_day> premier_dernier_jour_mois(int annee, int mois);

// ---- classification of the lines of a tax entry, by the first two characters of the number

bool est_tiers(std::string_view numero);      // 40 to 47
bool est_tiers_ifu(std::string_view numero);  // 40, 41
bool est_taxe(std::string_view numero);       // 44

struct LigneContrepartie {
  double debit = 0, credit = 0;
  std::string numero;  // empty without an account
};
// "immo" when every line is on 20 to 27, "charge" when none is, "mixte" when both occur, none
// without lines; with the unrounded sum of debit minus credit.
std::pair<std::optional<std::string>, double> classer_contrepartie(const std::vector<LigneContrepartie>& lignes);

// Two decimals, ties to even on the double's exact value (2.675 gives 2.67).
double arrondi2(double v);

// ---- declaration lines

struct PieceJointe {
  std::string filename;
  std::string url;
};

struct LigneDeclaration {
  int64_t ecriture_id = 0;
  std::optional<int64_t> ligne_id;
  std::string mode;  // "multi" or "legacy"
  std::chrono::year_month_day date{};
  std::string journal;
  std::optional<int64_t> tiers_id;
  std::string tiers_numero, tiers_nom;
  std::optional<std::string> ifu;  // none when the supplier account has none
  bool a_tiers = false;
  bool ifu_editable = false;
  std::string ref_facture;
  double montant_ht = 0, montant_taxe = 0, taux = 0, prorata = 1.0;
  std::optional<std::string> nature_bien, periode_regularisation;
  std::string nature;
  bool nature_forcee = false;
  std::optional<std::string> erreur;
  std::string compte_fiscal;
  std::vector<PieceJointe> pj_docs;

  bool is_avoir() const { return montant_taxe < 0; }
  nlohmann::json en_json() const;
};

struct TotauxDeclaration {
  double montant_ht = 0, montant_taxe = 0;
  int64_t nb_erreurs = 0, nb_lignes = 0;
  nlohmann::json en_json() const;
};

struct Selection {
  std::string type_decl;
  int annee = 0, mois = 0;  // month 1 to 12
  std::vector<int64_t> compte_ids, journal_ids;
  std::string ref_piece = "piece_1";
};

// The download address of a stored file (relative path).
using UrlFichier = std::function<std::string(const std::string& chemin)>;

// The declaration lines of the month, entries by date then id, the lines of an entry in their
// order; corrections of the type applied last. An unknown type, no account or no journal gives
// nothing. VAT settlements give no line; for AIB, the VAT accounts of the selection are ignored.
// Reads a month of the société's entries, with their lines, accounts, attachments and
// corrections, in a fixed number of queries.
std::pair<std::vector<LigneDeclaration>, TotauxDeclaration> calculer_lignes_declaration(
    db::Connexion& c, int64_t societe_id, const Selection& s, const UrlFichier& url_fichier);

// The accounts and journals of the saved settings of a type, or the proposed ones when nothing
// was saved (active accounts under the type's prefixes; every active journal but the opening
// one); with the reference field.
Selection selection_enregistree(db::Connexion& c, int64_t societe_id, const std::string& type_decl, int annee, int mois);

// ---- VAT accounts and settlement entries

// A VAT account by its number: VAT invoiced (443), due or carried as a credit (444), recoverable
// (445) but for 4458, which holds the AIB paid to suppliers. VAT is never an AIB line.
bool est_compte_tva(std::string_view numero);

// A VAT settlement (déclaration/liquidation de TVA): an entry of at least two lines, every one of
// them on a class-44 account (the State), as D 4431 / C 4452 / C 4449 / C 4441. It moves VAT
// accounts against each other and against the State's due and credit accounts, with no third
// party, sale or purchase beside them: it is neither collected nor deductible VAT, and no line of
// an annex. `numeros`: the accounts of its lines, an empty number for a line without account.
bool est_liquidation_tva(const std::vector<std::string>& numeros);

// The part of the month's VAT that an account's movements make: collected (443, 4457 and the
// accounts the invoicing tax groups book their VAT on), deductible (the other 445 accounts, AIB's
// 4458 excepted), the credit carried from before (4449), or none.
enum class PartTva { aucune, collectee, deductible, credit_reporte };
PartTva part_tva(std::string_view numero, bool compte_de_groupe_fiscal);

// The month's VAT as the books give it, over every journal but the opening one and both entry
// forms, the settlement entries left out of both sides:
// - collected: the net credit of the collected accounts; deductible: the net debit of the
//   deductible ones;
// - the credit carried from before: the debit balance of 4449 as the month opens, within the
//   month's fiscal year, whatever the journal of the entries: its movements dated before the
//   month's first day or on it (an opening or a takeover typed by hand is dated on the first day
//   of what it opens), those of the opening journals' entries of the month, and those of the
//   settlement entries dated in the month before its last day. Such a settlement closes the
//   previous month's return, filed in this month, so what it takes from 4449 or adds to it is
//   the credit this month starts with; a settlement dated on the month's last day closes the
//   month itself. `ecritures_credit` names the entries it was taken from, by date.
// - due: collected minus deductible minus the carried credit; below zero, a credit to carry.
// Each part lists the accounts that make it, by number, those at zero left out. Amounts in
// centimes, summed by the database over the movement summaries (and, for the settlements, over
// the month's lines on tax accounts). Reads only.
struct CompteTva {
  std::string numero, libelle;
  Montant montant;
  int64_t compte_id = 0;
};
struct PartDeTva {
  Montant total;
  std::vector<CompteTva> comptes;
};
// An entry that moved 4449 into the carried credit: its amount is its debit minus credit there.
struct EcritureDuCredit {
  int64_t id = 0;
  std::optional<int64_t> numero, numero_validation;
  std::chrono::year_month_day date;
  std::string journal, libelle;
  Montant montant;
};
struct TvaDesLivres {
  PartDeTva collectee, deductible, credit_anterieur;
  std::vector<EcritureDuCredit> ecritures_credit;
  // Where the result of the month goes: the first active 4441 account (VAT due) or, for a
  // credit, the first active 4449 one; none when the chart has no such account.
  std::optional<CompteTva> compte_due, compte_credit;
  Montant due() const { return collectee.total - deductible.total - credit_anterieur.total; }
};
TvaDesLivres tva_des_livres(db::Connexion& c, int64_t societe_id, int annee, int mois);

// The VAT accounts that the saved AIB settings of the société hold (by number), which the AIB
// annex ignores; none for the VAT type or without saved settings. And the warning that names
// them, empty without any.
std::vector<Compte> comptes_tva_des_parametres_aib(db::Connexion& c, int64_t societe_id, const std::string& type_decl);
std::string avertissement_comptes_tva(const std::vector<Compte>& comptes);

// The legal AIB rate closest to `taux` (the first on a tie).
double taux_aib_choisi(double taux);

// The cells of the sheet "SAISIE" for these lines: C9 (IFU of the société), C11 (year), C13
// (month label), then one row per line from row 17.
excel::PatchesFeuille cellules_edi(const std::string& type_decl, const std::optional<std::string>& ifu_societe,
                                   int annee, int mois, const std::vector<LigneDeclaration>& lignes);

// The download name: EDI_TVA_Ma_Societe_Mars2025.xlsm.
std::string nom_fichier_edi(const std::string& type_decl, const std::string& raison_sociale, int annee, int mois);

}  // namespace sorvane::declarations
