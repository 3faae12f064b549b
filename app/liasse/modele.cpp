/*
 * Builds the return's sheets in memory as lists of cells, then renders those lists twice: once
 * through libxlsxwriter into the workbook, once as JSON. The code tables give the main statements
 * their rows in order, while the tables of `etats` fix the row numbers and columns of the notes,
 * so a change there moves the cells here. `feuilles` assembles the sheets by name and hands them
 * over in the order of FEUILLES_AUTO_REMPLIES. `generer_modele_liasse` calls it, then
 * `schema_modele_liasse` calls it again; the two files agree because nothing in the build depends
 * on outside data.
 */
#include "app/liasse/modele.hpp"

#include <xlsxwriter.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

#include "app/etats/tables.hpp"
#include "app/excel/classeur_saisie.hpp"

namespace sorvane::liasse {

namespace {

using json = nlohmann::ordered_json;

// One cell of the model: its sheet row (1-based), column letters, kind and text.
struct Cellule {
  int ligne;
  // `type` is one of "texte_fixe", "saisie" or "formule". The same words go out in the JSON and
  // choose the write call for the workbook, so a new kind has to be handled in both places.
  std::string colonne, type, valeur;
};

// A sheet being built, its cells kept in the order they were added. Nothing checks for duplicates:
// if two cells share a reference, the later one replaces the content of the earlier in both
// outputs.
struct Feuille {
  std::string nom;
  std::vector<Cellule> cellules;
  // Drop-down lists: cell reference → (items, or a range of another sheet).
  std::vector<std::pair<std::string, std::vector<std::string>>> listes;
  std::vector<std::pair<std::string, std::string>> listes_plage;

  void fixe(int l, const std::string& c, const std::string& t) { cellules.push_back({l, c, "texte_fixe", t}); }
  // The text stays empty: an input is known by its type, not by its value.
  void saisie(int l, const std::string& c) { cellules.push_back({l, c, "saisie", ""}); }
  // The formula is held without its leading "=", which is added only when the workbook is written;
  // the description therefore gives it bare, as in "F6-G6".
  void formule(int l, const std::string& c, const std::string& f) { cellules.push_back({l, c, "formule", f}); }
};

std::string ref(const std::string& c, int l) { return c + std::to_string(l); }

// Asset lines in printing order: the position in this table gives the row, starting at 6. Only
// elementary lines belong here, since a subtotal line would be counted twice by the SUM under the
// column.
const std::vector<std::pair<std::string, std::string>>& codes_actif() {
  static const std::vector<std::pair<std::string, std::string>> t{
      {"AE", "Frais de développement et de prospection"},
      {"AF", "Brevets, licences, logiciels et droits similaires"},
      {"AG", "Fonds commercial et droit au bail"},
      {"AH", "Autres immobilisations incorporelles"},
      {"AJ", "Terrains"},
      {"AK", "Bâtiments"},
      {"AL", "Aménagements, agencements et installations"},
      {"AM", "Matériel, mobilier et actifs biologiques"},
      {"AN", "Matériel de transport"},
      {"AP", "Avances et acomptes versés sur immobilisations"},
      {"AR", "Titres de participation"},
      {"AS", "Autres immobilisations financières"},
      {"BA", "Actif circulant HAO"},
      {"BB", "Stocks et encours"},
      {"BH", "Fournisseurs, avances versées"},
      {"BI", "Clients"},
      {"BJ", "Autres créances"},
      {"BQ", "Titres de placement"},
      {"BR", "Valeurs à encaisser"},
      {"BS", "Banques, chèques postaux, caisse et assimilés"},
      {"BU", "Écart de conversion-Actif"},
  };
  return t;
}

// Liability lines, placed by position like the asset lines but on their own side of the sheet. The
// total adds them as they stand, so CB, marked (-), lowers it only when its amount is entered as a
// negative.
const std::vector<std::pair<std::string, std::string>>& codes_passif() {
  static const std::vector<std::pair<std::string, std::string>> t{
      {"CA", "Capital"},
      {"CB", "Apporteurs, capital non appelé (-)"},
      {"CD", "Primes liées au capital social"},
      {"CE", "Écarts de réévaluation"},
      {"CF", "Réserves indisponibles"},
      {"CG", "Réserves libres"},
      {"CH", "Report à nouveau"},
      {"CJ", "Résultat net de l'exercice"},
      // Not an official line: the previous year's result still on 13, so that the form balances.
      {"CI", "Résultat de l'exercice précédent en instance d'affectation"},
      {"CL", "Subventions d'investissement"},
      {"CM", "Provisions réglementées"},
      {"DA", "Emprunts et dettes financières diverses"},
      {"DB", "Dettes de location-acquisition"},
      {"DC", "Provisions pour risques et charges"},
      {"DH", "Dettes circulantes HAO"},
      {"DI", "Clients, avances reçues"},
      {"DJ", "Fournisseurs d'exploitation"},
      {"DK", "Dettes fiscales et sociales"},
      {"DM", "Autres dettes"},
      {"DQ", "Banques, crédits d'escompte"},
      {"DR", "Banques, crédits de trésorerie"},
      {"DV", "Écart de conversion-Passif"},
  };
  return t;
}

// Income and expense lines mixed in the order of the statement. The net result is a plain SUM over
// them: the code letter gives no sign, so expenses reduce the result only if their amounts are
// negative.
const std::vector<std::pair<std::string, std::string>>& codes_resultat() {
  static const std::vector<std::pair<std::string, std::string>> t{
      {"TA", "Ventes de marchandises"},
      {"RA", "Achats de marchandises"},
      {"RB", "Variation de stocks de marchandises"},
      {"TB", "Ventes de produits fabriqués"},
      {"TC", "Travaux, services vendus"},
      {"TD", "Produits accessoires"},
      {"TE", "Production stockée (ou déstockage)"},
      {"TF", "Production immobilisée"},
      {"TG", "Subventions d'exploitation"},
      {"TH", "Autres produits"},
      {"TI", "Transferts de charges d'exploitation"},
      {"RC", "Achats de matières premières et fournitures liées"},
      {"RD", "Variation de stocks de matières premières et fournitures liées"},
      {"RE", "Autres achats"},
      {"RF", "Variation de stocks d'autres approvisionnements"},
      {"RG", "Transports"},
      {"RH", "Services extérieurs"},
      {"RI", "Impôts et taxes"},
      {"RJ", "Autres charges"},
      {"RK", "Charges de personnel"},
      {"TJ", "Reprises d'amortissements, provisions et dépréciations"},
      {"RL", "Dotations aux amortissements, aux provisions et dépréciations"},
      {"TK", "Revenus financiers et assimilés"},
      {"TL", "Reprises de provisions et dépréciations financières"},
      {"TM", "Transferts de charges financières"},
      {"RM", "Frais financiers et charges assimilées"},
      {"RN", "Dotations aux provisions et aux dépréciations financières"},
      {"TN", "Produits des cessions d'immobilisations"},
      {"TO", "Autres produits HAO"},
      {"RO", "Valeurs comptables des cessions d'immobilisations"},
      {"RP", "Autres charges HAO"},
      {"RQ", "Participation des travailleurs"},
      {"RS", "Impôts sur le résultat"},
  };
  return t;
}

// Opening cash comes first among the flows on purpose of the total: the SUM of the column is then
// opening cash plus the year's flows, which is the closing cash named on the total row.
const std::vector<std::pair<std::string, std::string>>& codes_tft() {
  static const std::vector<std::pair<std::string, std::string>> t{
      {"ZA", "Trésorerie nette au 1er janvier"},
      {"FA", "Capacité d'autofinancement globale (CAFG)"},
      {"FB", "Actif circulant HAO"},
      {"FC", "Variation des stocks"},
      {"FD", "Variation des créances"},
      {"FE", "Variation du passif circulant"},
      {"FF", "Décaissements liés aux acquisitions d'immobilisations incorporelles"},
      {"FG", "Décaissements liés aux acquisitions d'immobilisations corporelles"},
      {"FH", "Décaissements liés aux acquisitions d'immobilisations financières"},
      {"FI", "Encaissements liés aux cessions d'immobilisations incorporelles et corporelles"},
      {"FJ", "Encaissements liés aux cessions d'immobilisations financières"},
      {"FK", "Augmentations de capital par apports nouveaux"},
      {"FL", "Subventions d'investissement reçues"},
      {"FM", "Prélèvements sur le capital"},
      {"FN", "Dividendes versés"},
      {"FO", "Emprunts"},
      {"FP", "Autres dettes financières"},
      {"FQ", "Remboursements des emprunts et autres dettes financières"},
  };
  return t;
}

// Wording of the fixed-asset categories by the key that the tables of notes 3A, 3C and 3D use. A
// category added to one of those tables needs an entry here, or `feuille_immo` throws
// std::out_of_range.
const std::map<std::string, std::string>& libelles_categories() {
  static const std::map<std::string, std::string> t{
      {"incorp_frais_dev", "Frais de développement et de prospection"},
      {"incorp_brevets", "Brevets, licences, logiciels et droits similaires"},
      {"incorp_fonds_commercial", "Fonds commercial et droit au bail"},
      {"incorp_autres", "Autres immobilisations incorporelles"},
      {"terrains", "Terrains"},
      {"batiments", "Bâtiments"},
      {"amenagements", "Aménagements, agencements et installations"},
      {"materiel_mobilier", "Matériel, mobilier et actifs biologiques"},
      {"materiel_transport", "Matériel de transport"},
      {"avances", "Avances et acomptes versés sur immobilisations"},
      {"titres_participation", "Titres de participation"},
      {"autres_immo_fin", "Autres immobilisations financières"},
  };
  return t;
}

// Label of a note row, made from its account prefixes: {"601", "602"} gives "Comptes 601, 602".
// The separator is put before each prefix but the first.
std::string comptes(const etats::Prefixes& prefixes) {
  std::string t = "Comptes ";
  for (std::size_t i = 0; i < prefixes.size(); ++i) t += (i ? ", " : "") + prefixes[i];
  return t;
}

// A statement with one line per code: headings on row 5, codes from row 6, and the total on the
// row just after the last code. `colonnes_saisie` lists the amount columns, the current year
// first, since the headings are matched to them by position.
Feuille feuille_codes(const std::string& nom, const std::string& titre,
                      const std::vector<std::pair<std::string, std::string>>& codes,
                      const std::vector<std::string>& colonnes_saisie, const std::string& total) {
  Feuille f{nom};
  f.fixe(1, "A", titre);
  f.fixe(5, "A", "Réf.");
  f.fixe(5, "B", "Libellé");
  const std::vector<std::string> entetes{"Exercice N", "Exercice N-1"};
  // Bounded by both lists, so a sheet with one amount column, such as TFT, takes the "Exercice N"
  // heading alone.
  for (std::size_t i = 0; i < colonnes_saisie.size() && i < entetes.size(); ++i) f.fixe(5, colonnes_saisie[i], entetes[i]);
  int l = 6;
  for (const auto& [code, libelle] : codes) {
    f.fixe(l, "A", code);
    f.fixe(l, "B", libelle);
    for (const auto& c : colonnes_saisie) f.saisie(l, c);
    ++l;
  }
  f.fixe(l, "B", total);
  // Here `l` is already the total's row, so the range stops one above it and does not include
  // itself. With the 33 codes of the income statement, rows 6 to 38 are filled and row 39 holds
  // SUM(I6:I38). An empty code table would give a reversed range that takes in the total itself.
  for (const auto& c : colonnes_saisie) f.formule(l, c, "SUM(" + ref(c, 6) + ":" + ref(c, l - 1) + ")");
  return f;
}

// The two sides of the balance sheet share one sheet and the same starting row: assets in A to I,
// liabilities in J to N. Each side is filled from its own table with its own row counter, and the
// totals are aligned afterwards.
Feuille feuille_bilan() {
  Feuille f{"BILAN"};
  f.fixe(1, "A", "BILAN");
  for (const auto& [c, t] : std::vector<std::pair<std::string, std::string>>{
           {"A", "Réf."}, {"B", "Actif"}, {"F", "Brut"}, {"G", "Amort. et dépréc."}, {"H", "Net N"}, {"I", "Net N-1"},
           {"J", "Réf."}, {"K", "Passif"}, {"M", "Net N"}, {"N", "Net N-1"}})
    f.fixe(5, c, t);
  int l = 6;
  for (const auto& [code, libelle] : codes_actif()) {
    f.fixe(l, "A", code);
    f.fixe(l, "B", libelle);
    f.saisie(l, "F");
    f.saisie(l, "G");
    // Net of the current year is computed from the two inputs beside it; net of the year before is
    // an input, as its gross and depreciation have no column.
    f.formule(l, "H", ref("F", l) + "-" + ref("G", l));
    f.saisie(l, "I");
    ++l;
  }
  // First free row below the assets, kept before `l` is reset for the liabilities.
  const int fin_actif = l;
  l = 6;
  for (const auto& [code, libelle] : codes_passif()) {
    f.fixe(l, "J", code);
    f.fixe(l, "K", libelle);
    f.saisie(l, "M");
    f.saisie(l, "N");
    ++l;
  }
  const int fin_passif = l;
  // Both grand totals on one row, below the longer side.
  const int total = std::max(fin_actif, fin_passif);
  f.fixe(total, "B", "TOTAL GÉNÉRAL ACTIF");
  // Each side sums only its own rows although the total row is shared. With 21 asset codes and 22
  // liability codes, `fin_actif` is 27 and `fin_passif` 28, so both totals sit on row 28: F adds
  // F6:F26, M adds M6:M27, and row 27 stays empty on the asset side.
  for (const std::string c : {"F", "G", "H", "I"}) f.formule(total, c, "SUM(" + ref(c, 6) + ":" + ref(c, fin_actif - 1) + ")");
  f.fixe(total, "K", "TOTAL GÉNÉRAL PASSIF");
  for (const std::string c : {"M", "N"}) f.formule(total, c, "SUM(" + ref(c, 6) + ":" + ref(c, fin_passif - 1) + ")");
  return f;
}

// A fixed-asset note: one row per category, at the row its table gives, with input columns and
// computed columns. `saisies` pairs a column with its heading; `formules` adds a pattern in which
// "#" stands for the category's row.
Feuille feuille_immo(const std::string& nom, const std::string& titre, const etats::TableCategories& table,
                     const std::vector<std::pair<std::string, std::string>>& saisies,
                     const std::vector<std::tuple<std::string, std::string, std::string>>& formules) {
  Feuille f{nom};
  f.fixe(1, "A", titre);
  f.fixe(5, "A", "Rubriques");
  for (const auto& [c, entete] : saisies) f.fixe(5, c, entete);
  for (const auto& [c, entete, _] : formules) f.fixe(5, c, entete);
  for (const auto& cat : table) {
    f.fixe(cat.ligne, "A", libelles_categories().at(cat.cle));
    for (const auto& [c, _] : saisies) f.saisie(cat.ligne, c);
    for (const auto& [c, _, formule] : formules) {
      std::string texte = formule;
      // Replaces the marks one by one until none is left; digits are put in their place, so the
      // loop ends. On row 8, "D#+E#-H#" becomes "D8+E8-H8".
      for (std::size_t p; (p = texte.find('#')) != std::string::npos;) texte.replace(p, 1, std::to_string(cat.ligne));
      f.formule(cat.ligne, c, texte);
    }
  }
  return f;
}

// A note of balance rows: label in A, one column per year.
Feuille feuille_note(const std::string& nom, const std::string& titre, const std::pair<std::string, std::string>& colonnes,
                     const std::vector<const etats::TableLignesNote*>& tables) {
  Feuille f{nom};
  f.fixe(1, "A", titre);
  f.fixe(5, "A", "Libellé");
  f.fixe(5, colonnes.first, "Année N");
  f.fixe(5, colonnes.second, "Année N-1");
  // Several tables may feed one note, because their rows are read from the accounts in different
  // ways. They carry their own row numbers, so the order of the tables does not affect the layout,
  // but two of them must not use the same row.
  for (const auto* t : tables)
    for (const auto& l : *t) {
      f.fixe(l.ligne, "A", comptes(l.prefixes));
      f.saisie(l.ligne, colonnes.first);
      f.saisie(l.ligne, colonnes.second);
    }
  return f;
}

// Builds the whole set of sheets, first under their names, then in the final order. The sheet
// names must match those of FEUILLES_AUTO_REMPLIES to the letter.
std::vector<Feuille> feuilles() {
  using namespace etats;
  std::map<std::string, Feuille> par_nom;
  // `emplace` keeps the sheet already stored under a name, so a second one with the same name
  // would be dropped without an error.
  auto ajouter = [&](Feuille f) { par_nom.emplace(f.nom, std::move(f)); };

  Feuille garde{"GARDE"};
  garde.fixe(1, "A", "ÉTATS FINANCIERS ANNUELS — SYSTÈME NORMAL");
  garde.fixe(17, "A", "Exercice clos le");
  garde.saisie(17, "E");
  garde.fixe(22, "A", "Dénomination sociale");
  garde.saisie(22, "D");
  garde.fixe(26, "A", "Sigle usuel");
  garde.saisie(26, "C");
  garde.fixe(28, "A", "Adresse");
  garde.saisie(28, "C");
  garde.fixe(30, "A", "N° d'identification fiscale (IFU)");
  garde.saisie(30, "D");
  garde.fixe(32, "A", "Régime d'imposition");
  garde.saisie(32, "D");
  garde.listes.push_back({"D32", {"Réel normal", "Réel simplifié", "Synthétique"}});
  garde.fixe(34, "A", "Forme juridique");
  garde.saisie(34, "D");
  // The choices come from the five legal forms written in Z1 to Z5 of NOTE 1 further down: adding
  // a form there means extending this range too. The quotes are required because the sheet's name
  // contains a space.
  garde.listes_plage.push_back({"D34", "'NOTE 1'!$Z$1:$Z$5"});
  ajouter(std::move(garde));

  ajouter(feuille_bilan());
  ajouter(feuille_codes("RESULTAT", "COMPTE DE RÉSULTAT", codes_resultat(), {"I", "J"}, "RÉSULTAT NET"));
  ajouter(feuille_codes("TFT", "TABLEAU DES FLUX DE TRÉSORERIE", codes_tft(), {"I"},
                        "Trésorerie nette au 31 décembre"));

  Feuille note1 = feuille_note("NOTE 1", "NOTE 1 : DETTES GARANTIES PAR DES SÛRETÉS RÉELLES", {NOTE_1_COL(), "G"},
                               {&NOTE_1_LIGNES_SOLDES(), &NOTE_1_LIGNES_TIERS()});
  // One column only: the N-1 inputs are taken out again, and the list of legal forms lives here.
  std::erase_if(note1.cellules, [](const Cellule& c) { return c.colonne == "G"; });
  int i = 1;
  // Added after the removal and in a column away from the note's amounts; the row counter starts
  // at 1 to match the range used by the cover sheet.
  for (const std::string forme : {"SA", "SARL", "SAS", "SNC", "Entreprise individuelle"}) note1.fixe(i++, "Z", forme);
  ajouter(std::move(note1));

  ajouter(feuille_immo("NOTE 3A", "NOTE 3A : IMMOBILISATIONS BRUTES", NOTE_3A_LIGNES(),
                       {{"D", "Montant brut à l'ouverture"}, {"E", "Acquisitions"}, {"H", "Cessions"}},
                       {{"I", "Montant brut à la clôture", "D#+E#-H#"}}));
  ajouter(feuille_immo("NOTE 3C", "NOTE 3C : AMORTISSEMENTS", NOTE_3C_LIGNES(),
                       {{"D", "Cumul à l'ouverture"}, {"F", "Dotations"}, {"H", "Sorties"}},
                       {{"I", "Cumul à la clôture", "D#+F#-H#"}}));
  // The gain is worked from the inputs, not from column F, but gives the same as price minus net
  // value. Gross 2000, depreciation 1700 and price 500 give a net value of 300 and a gain of 500 -
  // 2000 + 1700 = 200; a negative figure is a loss.
  ajouter(feuille_immo("NOTE 3D", "NOTE 3D : PLUS-VALUES ET MOINS-VALUES DE CESSION", NOTE_3D_LIGNES(),
                       {{"D", "Montant brut"}, {"E", "Amortissements pratiqués"}, {"G", "Prix de cession"}},
                       {{"F", "Valeur comptable nette", "D#-E#"}, {"H", "Plus-value ou moins-value", "G#-D#+E#"}}));

  // The notes that share the plain layout: sheet name, title, the pair of columns for N and N-1,
  // and the tables that supply the rows. The tables are held by address, not copied.
  const std::vector<std::tuple<std::string, std::string, std::pair<std::string, std::string>,
                               std::vector<const TableLignesNote*>>>
      notes{
          {"NOTE 6", "NOTE 6 : STOCKS ET EN-COURS", NOTE_6_COLS(), {&NOTE_6_LIGNES()}},
          {"NOTE 7", "NOTE 7 : CLIENTS", NOTE_7_COLS(), {&NOTE_7_LIGNES(), &NOTE_7_LIGNES_DIRECTES(), &NOTE_7_LIGNES_CREDIT()}},
          {"NOTE 8", "NOTE 8 : AUTRES CRÉANCES", NOTE_8_COLS(), {&NOTE_8_LIGNES(), &NOTE_8_LIGNES_DIRECTES()}},
          {"NOTE 9", "NOTE 9 : TITRES DE PLACEMENT", NOTE_9_COLS(), {&NOTE_9_LIGNES()}},
          {"NOTE 10", "NOTE 10 : VALEURS À ENCAISSER", NOTE_10_COLS(), {&NOTE_10_LIGNES()}},
          {"NOTE 11", "NOTE 11 : DISPONIBILITÉS", NOTE_11_COLS(), {&NOTE_11_LIGNES()}},
          {"NOTE 16A", "NOTE 16A : DETTES FINANCIÈRES ET RESSOURCES ASSIMILÉES", NOTE_16A_COLS(), {&NOTE_16A_LIGNES()}},
          {"NOTE 17", "NOTE 17 : FOURNISSEURS D'EXPLOITATION", NOTE_17_COLS(), {&NOTE_17_LIGNES(), &NOTE_17_LIGNES_DEBIT()}},
          {"NOTE 18", "NOTE 18 : DETTES FISCALES ET SOCIALES", NOTE_18_COLS(), {&NOTE_18_LIGNES()}},
          {"NOTE 19", "NOTE 19 : AUTRES DETTES", NOTE_19_COLS(), {&NOTE_19_LIGNES()}},
          {"NOTE 20", "NOTE 20 : BANQUES, CRÉDIT D'ESCOMPTE ET DE TRÉSORERIE", NOTE_20_COLS(),
           {&NOTE_20_LIGNES(), &NOTE_20_LIGNES_INV()}},
          {"NOTE 21", "NOTE 21 : CHIFFRE D'AFFAIRES ET AUTRES PRODUITS", NOTE_21_COLS(), {&NOTE_21_LIGNES()}},
          {"NOTE 22", "NOTE 22 : ACHATS", NOTE_22_COLS(), {&NOTE_22_LIGNES()}},
          {"NOTE 23", "NOTE 23 : TRANSPORTS", NOTE_23_COLS(), {&NOTE_23_LIGNES()}},
          {"NOTE 24", "NOTE 24 : SERVICES EXTÉRIEURS", NOTE_24_COLS(), {&NOTE_24_LIGNES()}},
          {"NOTE 25", "NOTE 25 : IMPÔTS ET TAXES", NOTE_25_COLS(), {&NOTE_25_LIGNES()}},
          {"NOTE 26", "NOTE 26 : AUTRES CHARGES", NOTE_26_COLS(), {&NOTE_26_LIGNES()}},
      };
  for (const auto& [nom, titre, colonnes, tables] : notes) ajouter(feuille_note(nom, titre, colonnes, tables));

  std::vector<Feuille> r;
  // The list decides both the order and the selection: a listed name with no sheet throws
  // std::out_of_range, and a sheet built above but not listed is left out. As the sheet is moved
  // from the map, a name must be listed once only.
  for (const auto& fa : FEUILLES_AUTO_REMPLIES()) r.push_back(std::move(par_nom.at(fa.feuille)));
  return r;
}

// Zero-based column number from its letters, read as base 26 with A worth 1: "A" gives 0, "Z"
// gives 25, and "AA" gives 1 * 26 + 1 - 1 = 26. Capital letters only.
int colonne_index(const std::string& lettres) {
  int n = 0;
  for (char ch : lettres) n = n * 26 + (ch - 'A' + 1);
  return n - 1;
}

}  // namespace

json schema_modele_liasse() {
  json r = json::array();
  for (const auto& f : feuilles()) {
    json cellules = json::object();
    // Keyed by reference, such as "F6"; the ordered JSON type keeps the insertion order, where the
    // default one would sort "F10" before "F6".
    for (const auto& c : f.cellules) cellules[ref(c.colonne, c.ligne)] = {{"type", c.type}, {"valeur", c.valeur}};
    r.push_back({{"nom", f.nom}, {"cells", cellules}});
  }
  return r;
}

void generer_modele_liasse(const std::string& dossier) {
  const std::string chemin = dossier + "/DGI-Etats-Financiers-SN.xlsm";
  lxw_workbook_options options{};
  // Rows must stay in memory until the close. The balance sheet goes back up to row 6 for its
  // liabilities after the last asset row, and constant-memory mode drops writes to a row already
  // passed.
  options.constant_memory = LXW_FALSE;
  lxw_workbook* wb = workbook_new_opt(chemin.c_str(), &options);
  if (!wb) throw std::runtime_error("classeur de la liasse impossible à créer : " + chemin);
  lxw_format* titre = workbook_add_format(wb);
  format_set_bold(titre);
  lxw_format* saisie = workbook_add_format(wb);
  format_set_num_format(saisie, "#,##0.00");
  format_set_bg_color(saisie, 0xFFFDE7);
  format_set_unlocked(saisie);
  lxw_format* total = workbook_add_format(wb);
  format_set_bold(total);
  format_set_num_format(total, "#,##0.00");
  for (const auto& f : feuilles()) {
    lxw_worksheet* ws = workbook_add_worksheet(wb, f.nom.c_str());
    worksheet_set_column(ws, 0, 0, 14, nullptr);
    worksheet_set_column(ws, 1, 1, 48, nullptr);
    worksheet_set_column(ws, 2, 14, 16, nullptr);
    for (const auto& c : f.cellules) {
      // The model counts rows from 1 as a spreadsheet shows them, the library from 0.
      const auto l = static_cast<lxw_row_t>(c.ligne - 1);
      const auto k = static_cast<lxw_col_t>(colonne_index(c.colonne));
      // An input is written as a blank with a format because the library ignores a blank that has
      // none, and the cell would then be absent from the file. Any type other than the first two
      // is treated as a formula.
      if (c.type == "texte_fixe") worksheet_write_string(ws, l, k, c.valeur.c_str(), c.ligne == 1 ? titre : nullptr);
      else if (c.type == "saisie") worksheet_write_blank(ws, l, k, saisie);
      else worksheet_write_formula(ws, l, k, ("=" + c.valeur).c_str(), total);
    }
    for (const auto& [cible, items] : f.listes) {
      std::vector<const char*> valeurs;
      for (const auto& v : items) valeurs.push_back(v.c_str());
      // The library finds the end of the list by this null pointer. The pointers refer to the
      // strings of `f`, which outlive the call.
      valeurs.push_back(nullptr);
      lxw_data_validation dv{};
      dv.validate = LXW_VALIDATION_TYPE_LIST;
      dv.value_list = const_cast<char**>(valeurs.data());
      worksheet_data_validation_cell(ws, lxw_name_to_row(cible.c_str()), lxw_name_to_col(cible.c_str()), &dv);
    }
    for (const auto& [cible, plage] : f.listes_plage) {
      lxw_data_validation dv{};
      dv.validate = LXW_VALIDATION_TYPE_LIST_FORMULA;
      dv.value_formula = const_cast<char*>(plage.c_str());
      worksheet_data_validation_cell(ws, lxw_name_to_row(cible.c_str()), lxw_name_to_col(cible.c_str()), &dv);
    }
  }
  // The file is written to disk by the close, so most write failures, such as a folder that does
  // not exist, show up here rather than at creation.
  if (workbook_close(wb) != LXW_NO_ERROR) throw std::runtime_error("classeur de la liasse non écrit : " + chemin);
  // Works on the finished file by its path, so it has to come after the close.
  excel::declarer_classeur_macros(chemin);
  std::ofstream s(dossier + "/liasse_schema.json", std::ios::binary | std::ios::trunc);
  s << schema_modele_liasse().dump(1) << "\n";
  if (!s) throw std::runtime_error("description de la liasse non écrite");
}

}  // namespace sorvane::liasse
