// The constant tables that the statements read: the cascade of intermediate management balances
// (SIG), the rows and account details of the cash-flow statement (TFT), the account mappings of
// the tax-return forms' balance sheet and income statement, the sheets that the automatic filling
// covers, and the row tables of the notes. Built once, never changed; safe from any thread.
// Account prefixes are texts of digits; an account belongs to a prefix when its number begins
// with it.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace sorvane::etats {

using Prefixes = std::vector<std::string>;

// One row of the SIG cascade: a `ligne` (products minus charges of its accounts) or a `solde`
// (the sum of the rows of `calc`, all above it). `ca_ref` marks the rows whose sum is the base of the
// percentages (the turnover), `is_grand_total` the net result.
struct LigneSig {
  std::string type, code, label;
  Prefixes produits, charges;
  std::vector<std::string> calc;
  bool ca_ref = false, is_grand_total = false;
};
const std::vector<LigneSig>& SIG_DEFINITION_V2();

// The rows of the three sections of the cash-flow statement ("operationnel", "investissement",
// "financement", in that order), and the accounts detailed under twelve of its keys (`as_bilan`:
// debit minus credit, else credit minus debit).
struct LigneTft {
  std::string libelle, cle;
  bool total = false;
};
const std::vector<std::pair<std::string, std::vector<LigneTft>>>& TFT_STRUCTURE();
struct DetailTft {
  Prefixes prefixes;
  bool as_bilan = false;
};
const std::vector<std::pair<std::string, DetailTft>>& TFT_DETAIL_MAP();

// Tax-return forms. A code with two lists of prefixes (gross and depreciation, or products and
// charges), a code with one list, a code with a list and the side of the party balances read
// ("actif": debit balances, "passif": credit balances).
struct CodeDeuxListes {
  std::string code;
  Prefixes premiers, seconds;
};
using TablePrefixes2 = std::vector<CodeDeuxListes>;
using TableCodes = std::vector<std::pair<std::string, Prefixes>>;
struct CodeCote {
  std::string code;
  Prefixes prefixes;
  std::string cote;
};
using TableCote = std::vector<CodeCote>;

const TablePrefixes2& MAPPING_BILAN_ACTIF_CLASSES();    // code → (gross, depreciation)
const TableCodes& MAPPING_BILAN_AMORT_PARTAGE();        // shared depreciation prefix → candidate codes
const TableCote& MAPPING_BILAN_ACTIF_TIERS();
const TableCodes& MAPPING_BILAN_ACTIF_TIERS_AMORT();    // party asset code → provision prefixes
const TableCodes& MAPPING_BILAN_PASSIF_CLASSES();
const TableCote& MAPPING_BILAN_PASSIF_TIERS();
const TablePrefixes2& MAPPING_RESULTAT();               // code → (products, charges)

// These tables hold the lines of the revised SYSCOHADA statements: every account of classes 1
// to 5 falls in one balance-sheet line (a receivable or payable, a bank or a treasury credit in
// one asset and one liability line, by the sign of its balance), every account of classes 6 to
// 8 in one income-statement line. The year's result (CJ) is not an account's: it is classes 6
// to 8 whole; what stands on 13 is the previous year's result not yet allocated (CI). The editions' balance sheet and income statement, the SIG and the notes group these
// lines; none places an account on its own.

// The product (`produits`) or charge prefixes of the named income-statement lines, in order.
// Throws std::logic_error on a code the table does not hold.
Prefixes prefixes_resultat(std::initializer_list<std::string> codes, bool produits);

struct FeuilleAuto {
  std::string feuille, description;
};
const std::vector<FeuilleAuto>& FEUILLES_AUTO_REMPLIES();

// Notes. Fixed-asset categories (key, gross prefixes, row of the sheet); column pairs (N, N-1);
// row tables (row, prefixes, reading: "true" / "false" for plain balances taken as debit minus
// credit or credit minus debit, "actif" / "passif" for party balances account by account).
struct CategorieNote {
  std::string cle;
  Prefixes prefixes;
  int ligne = 0;
};
using TableCategories = std::vector<CategorieNote>;
struct LigneNote {
  int ligne = 0;
  Prefixes prefixes;
  std::string lecture;
};
using TableLignesNote = std::vector<LigneNote>;

const TableCategories& NOTE_3A_LIGNES();
const TableCategories& NOTE_3C_LIGNES();
const TableCategories& NOTE_3D_LIGNES();

const std::pair<std::string, std::string>& NOTE_6_COLS();
const std::pair<std::string, std::string>& NOTE_7_COLS();
const std::pair<std::string, std::string>& NOTE_8_COLS();
const std::pair<std::string, std::string>& NOTE_9_COLS();
const std::pair<std::string, std::string>& NOTE_10_COLS();
const std::pair<std::string, std::string>& NOTE_11_COLS();
const std::pair<std::string, std::string>& NOTE_16A_COLS();
const std::pair<std::string, std::string>& NOTE_17_COLS();
const std::pair<std::string, std::string>& NOTE_18_COLS();
const std::pair<std::string, std::string>& NOTE_19_COLS();
const std::pair<std::string, std::string>& NOTE_20_COLS();
const std::pair<std::string, std::string>& NOTE_21_COLS();
const std::pair<std::string, std::string>& NOTE_22_COLS();
const std::pair<std::string, std::string>& NOTE_23_COLS();
const std::pair<std::string, std::string>& NOTE_24_COLS();
const std::pair<std::string, std::string>& NOTE_25_COLS();
const std::pair<std::string, std::string>& NOTE_26_COLS();
const std::string& NOTE_1_COL();  // N only

const TableLignesNote& NOTE_6_LIGNES();
const TableLignesNote& NOTE_7_LIGNES();
const TableLignesNote& NOTE_7_LIGNES_DIRECTES();
const TableLignesNote& NOTE_7_LIGNES_CREDIT();
const TableLignesNote& NOTE_8_LIGNES();
const TableLignesNote& NOTE_8_LIGNES_DIRECTES();
const TableLignesNote& NOTE_9_LIGNES();
const TableLignesNote& NOTE_10_LIGNES();
const TableLignesNote& NOTE_11_LIGNES();
const TableLignesNote& NOTE_16A_LIGNES();
const TableLignesNote& NOTE_17_LIGNES();
const TableLignesNote& NOTE_17_LIGNES_DEBIT();
const TableLignesNote& NOTE_18_LIGNES();
const TableLignesNote& NOTE_19_LIGNES();
const TableLignesNote& NOTE_20_LIGNES();
const TableLignesNote& NOTE_20_LIGNES_INV();
const TableLignesNote& NOTE_21_LIGNES();
const TableLignesNote& NOTE_22_LIGNES();
const TableLignesNote& NOTE_23_LIGNES();
const TableLignesNote& NOTE_24_LIGNES();
const TableLignesNote& NOTE_25_LIGNES();
const TableLignesNote& NOTE_26_LIGNES();
const TableLignesNote& NOTE_1_LIGNES_SOLDES();
const TableLignesNote& NOTE_1_LIGNES_TIERS();

}  // namespace sorvane::etats
