// The monthly annexes of deductible VAT and AIB: which entries of a month feed them, how each
// tax line of an entry becomes a declaration line (supplier, IFU, invoice reference, nature,
// base, rate, prorata, error), the manual corrections applied over it, and the cells of the
// authority's EDI workbook filled from the lines.
//
// VAT takes the booked tax as authoritative and deduces the base from the société's rate; AIB
// takes the booked counterpart as the base and deduces the rate, only to check it against the
// legal rates. Figures are doubles computed from the exact amounts of the books, as the annexes
// are; only the VAT base and the AIB rate are rounded (two decimals, ties to even on the
// double's exact value). Everything here reads the société's rows in one month and writes
// nothing.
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
// The opening journal alone starts unticked, since its entries carry last year's balances, not
// a deduction of the month.
inline constexpr std::string_view CODE_JOURNAL_OUVERTURE = "AN";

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
// nothing. Reads a month of the société's entries, with their lines, accounts, attachments and
// corrections, in a fixed number of queries.
std::pair<std::vector<LigneDeclaration>, TotauxDeclaration> calculer_lignes_declaration(
    db::Connexion& c, int64_t societe_id, const Selection& s, const UrlFichier& url_fichier);

// The accounts and journals of the saved settings of a type, or the proposed ones when nothing
// was saved (active accounts under the type's prefixes; active purchase journals); with the
// reference field.
Selection selection_enregistree(db::Connexion& c, int64_t societe_id, const std::string& type_decl, int annee, int mois);

// The month's VAT as the books give it, over every journal but the opening one and both entry
// forms: collected, the net credit of the 443 accounts and of the accounts the société's
// invoicing tax groups book their VAT on; deductible, the net debit of the other 445 accounts,
// those of AIB (4456 to 4458) left out; due, collected minus deductible (negative for a credit).
struct TvaDesLivres {
  Montant collectee, deductible;
  Montant due() const { return collectee - deductible; }
};
TvaDesLivres tva_des_livres(db::Connexion& c, int64_t societe_id, int annee, int mois);

// The legal AIB rate closest to `taux` (the first on a tie).
double taux_aib_choisi(double taux);

// The cells of the sheet "SAISIE" for these lines: C9 (IFU of the société), C11 (year), C13
// (month label), then one row per line from row 17.
excel::PatchesFeuille cellules_edi(const std::string& type_decl, const std::optional<std::string>& ifu_societe,
                                   int annee, int mois, const std::vector<LigneDeclaration>& lignes);

// The download name: EDI_TVA_Ma_Societe_Mars2025.xlsm.
std::string nom_fichier_edi(const std::string& type_decl, const std::string& raison_sociale, int annee, int mois);

}  // namespace sorvane::declarations
