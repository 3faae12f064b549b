#include "app/etats/tables.hpp"

#include <stdexcept>

namespace sorvane::etats {

const std::vector<LigneSig>& SIG_DEFINITION_V2() {
  // Each account line takes the accounts of official income-statement lines, so that the SIG,
  // the income statement and the tax return never place an account differently.
  // The shares of the SIG are of the turnover: sales of goods and production sold (the lines
  // flagged `ca`), whatever the purchases or the stocked production.
  auto ligne = [](std::string code, std::string label, std::initializer_list<std::string> lignes, bool ca = false) {
    return LigneSig{"ligne", std::move(code), std::move(label), prefixes_resultat(lignes, true),
                    prefixes_resultat(lignes, false), {}, ca, false};
  };
  auto solde = [](std::string code, std::string label, std::vector<std::string> calc, bool ca = false,
                  bool grand = false) {
    return LigneSig{"solde", std::move(code), std::move(label), {}, {}, std::move(calc), ca, grand};
  };
  static const std::vector<LigneSig> t{
      ligne("ventes_march", "Ventes de marchandises", {"TA"}, true),
      ligne("ach_march", "Achats de marchandises + Variation stocks", {"RA", "RB"}),
      solde("mc", "MARGE COMMERCIALE", {"ventes_march", "ach_march"}),
      ligne("prod_vendue", "Production vendue (702\u2013707)", {"TB", "TC", "TD"}, true),
      ligne("prod_stockee", "Production stockée / déstockée (73)", {"TE"}),
      ligne("prod_immo", "Production immobilisée (72)", {"TF"}),
      solde("pe", "PRODUCTION DE L'EXERCICE", {"prod_vendue", "prod_stockee", "prod_immo"}),
      solde("ca", "MARGE COMMERCIALE + PRODUCTION DE L'EXERCICE", {"mc", "pe"}),
      ligne("conso_ext", "Consommations externes (602 à 605, 608, 61 à 63)", {"RC", "RD", "RE", "RF", "RG", "RH"}),
      solde("va", "VALEUR AJOUTÉE", {"mc", "pe", "conso_ext"}),
      ligne("subv_expl", "Subventions d'exploitation (71)", {"TG"}),
      ligne("imp_taxes", "Impôts et taxes (64)", {"RI"}),
      ligne("chg_pers", "Charges de personnel (66)", {"RK"}),
      solde("ebe", "EBE \u2014 EXCÉDENT BRUT D'EXPLOITATION", {"va", "subv_expl", "imp_taxes", "chg_pers"}),
      ligne("repr_prod", "Reprises et transferts de charges (781, 79)", {"TI", "TJ"}),
      ligne("aut_prod_expl", "Autres produits d'exploitation (75)", {"TH"}),
      ligne("dot_amort", "Dotations aux amortissements et provisions (681, 691)", {"RL"}),
      ligne("aut_chg_expl", "Autres charges d'exploitation (65)", {"RJ"}),
      solde("re", "RÉSULTAT D'EXPLOITATION", {"ebe", "repr_prod", "aut_prod_expl", "dot_amort", "aut_chg_expl"}),
      ligne("prod_fin", "Produits financiers (77)", {"TK"}),
      ligne("chg_fin", "Charges financières (67, 687, 697 nettes de 787, 797)", {"TL", "TM", "RM", "RN"}),
      solde("rf", "RÉSULTAT FINANCIER", {"prod_fin", "chg_fin"}),
      solde("rao", "RÉSULTAT DES ACTIVITÉS ORDINAIRES (RAO)", {"re", "rf"}),
      ligne("prod_hao", "Produits HAO (82, 84, 86, 88)", {"TN", "TO"}),
      ligne("chg_hao", "Charges HAO (81, 83, 85)", {"RO", "RP"}),
      solde("rhao", "RÉSULTAT HAO", {"prod_hao", "chg_hao"}),
      ligne("is_", "Participation et impôts sur le résultat (87, 89)", {"RQ", "RS"}),
      solde("rn", "RÉSULTAT NET DE L'EXERCICE", {"rao", "rhao", "is_"}, false, true),
  };
  return t;
}

const std::vector<std::pair<std::string, std::vector<LigneTft>>>& TFT_STRUCTURE() {
  static const std::vector<std::pair<std::string, std::vector<LigneTft>>> t{
      {"operationnel", {
          {"Capacité d'Autofinancement Globale (CAFG)", "cafg", false},
          {"Variation d'actif circulant HAO", "var_actif_circ_hao", false},
          {"Variation des stocks", "var_stocks", false},
          {"Variation des créances", "var_creances", false},
          {"Variation du passif circulant", "var_passif_circ", false},
          {"= Flux de trésorerie provenant des activités opérationnelles", "total_operationnel", true},
      }},
      {"investissement", {
          {"Décaissements liés aux acquisitions d'immobilisations incorporelles", "acq_incorp", false},
          {"Décaissements liés aux acquisitions d'immobilisations corporelles", "acq_corp", false},
          {"Décaissements liés aux acquisitions d'immobilisations financières", "acq_fin", false},
          {"Encaissements liés aux cessions d'immobilisations incorporelles et corporelles", "cession_incorp_corp", false},
          {"Encaissements liés aux cessions d'immobilisations financières", "cession_fin", false},
          {"= Flux de trésorerie provenant des activités d'investissement", "total_investissement", true},
      }},
      {"financement", {
          {"Augmentations de capital par apports nouveaux", "augm_capital", false},
          {"Subventions d'investissement reçues", "subventions_recues", false},
          {"Prélèvements sur le capital", "prelevements_capital", false},
          {"Dividendes versés", "dividendes", false},
          {"= Flux de trésorerie provenant des capitaux propres", "total_capitaux_propres", true},
          {"Emprunts", "nouveaux_emprunts", false},
          {"Autres dettes financières diverses", "autres_dettes_fin", false},
          {"Remboursements des emprunts et autres dettes financières", "remb_emprunts", false},
          {"= Flux de trésorerie provenant des capitaux étrangers", "total_capitaux_etrangers", true},
          {"= Flux de trésorerie provenant des activités de financement", "total_financement", true},
      }},
  };
  return t;
}

const std::vector<std::pair<std::string, DetailTft>>& TFT_DETAIL_MAP() {
  static const std::vector<std::pair<std::string, DetailTft>> t{
      {"var_stocks", {{"3"}, true}},
      {"var_creances", {{"411", "412", "413", "414", "416", "417", "419", "42", "43", "44", "45", "47", "48"}, true}},
      {"var_passif_circ", {{"40", "42", "43", "44", "45", "46", "47", "48"}, false}},
      {"acq_incorp", {{"20", "21"}, true}},
      {"acq_corp", {{"22", "23", "24"}, true}},
      {"acq_fin", {{"26", "27"}, true}},
      {"cession_incorp_corp", {{"82"}, false}},
      {"augm_capital", {{"101", "102", "1061", "111", "118"}, false}},
      {"subventions_recues", {{"14"}, false}},
      {"nouveaux_emprunts", {{"16"}, false}},
      {"remb_emprunts", {{"16"}, false}},
      {"dividendes", {{"465", "457"}, true}},
  };
  return t;
}

namespace {

// The receivables and payables of 47 split by the sign of each account, the conversion
// differences (478, 479) left to their own lines.
const Prefixes TIERS_47{"471", "472", "473", "474", "475", "476", "477"};

Prefixes avec_47(Prefixes p) {
  p.insert(p.end(), TIERS_47.begin(), TIERS_47.end());
  return p;
}

}  // namespace

const TablePrefixes2& MAPPING_BILAN_ACTIF_CLASSES() {
  static const TablePrefixes2 t{
      {"AE", {"20", "211"}, {}},
      {"AF", {"212", "213", "214"}, {}},
      {"AG", {"215", "216"}, {}},
      {"AH", {"217", "218", "219"}, {}},
      {"AJ", {"22"}, {"282", "292"}},
      {"AK", {"231", "232", "233", "237"}, {}},
      {"AL", {"234", "235", "236", "238", "239"}, {}},
      {"AM", {"241", "242", "243", "244", "246", "247", "248", "249"}, {}},
      {"AN", {"245"}, {}},
      {"AP", {"25"}, {"295"}},
      {"AR", {"26"}, {"296"}},
      {"AS", {"27"}, {"297"}},
      {"BB", {"31", "32", "33", "34", "35", "36", "37", "38"}, {"39"}},
      {"BQ", {"50"}, {"590"}},
      {"BR", {"51"}, {"591"}},
      // Cash, electronic money (55) and treasury instruments (54); the banks (52) and the
      // treasury credits (56) stand here by the sign of their balance (MAPPING_BILAN_ACTIF_TIERS).
      {"BS", {"53", "54", "55", "57", "58"}, {"592", "593", "594"}},
      {"BU", {"478"}, {}},
  };
  return t;
}

const TableCodes& MAPPING_BILAN_AMORT_PARTAGE() {
  static const TableCodes t{
      {"281", {"AE", "AF", "AG", "AH"}},
      {"291", {"AE", "AF", "AG", "AH"}},
      {"283", {"AK", "AL"}},
      {"293", {"AK", "AL"}},
      {"284", {"AM", "AN"}},
      {"294", {"AM", "AN"}},
  };
  return t;
}

const TableCote& MAPPING_BILAN_ACTIF_TIERS() {
  static const TableCote t{
      {"BH", {"40"}, "actif"},
      {"BI", {"41"}, "actif"},
      {"BJ", avec_47({"42", "43", "44", "45", "46"}), "actif"},
      {"BA", {"48"}, "actif"},
      // A bank account or a treasury credit in debit is cash; in credit, it is a bank credit
      // among the liabilities (DQ, DR), never netted against the cash.
      {"BS", {"52", "56"}, "actif"},
  };
  return t;
}

const TableCodes& MAPPING_BILAN_ACTIF_TIERS_AMORT() {
  static const TableCodes t{{"BJ", {"49"}}};
  return t;
}

const TableCodes& MAPPING_BILAN_PASSIF_CLASSES() {
  static const TableCodes t{
      {"CA", {"101", "102", "103", "104"}},
      {"CB", {"109"}},
      {"CD", {"105"}},
      {"CE", {"106"}},
      {"CF", {"111", "112", "113"}},
      {"CG", {"118"}},
      {"CH", {"12"}},
      // What stands on 13 in the books: the previous year's result carried by the opening entry
      // and not allocated yet (the year's own result is CJ, from classes 6 to 8).
      {"CI", {"13"}},
      {"CL", {"14"}},
      {"CM", {"15"}},
      {"DA", {"16", "18"}},
      {"DB", {"17"}},
      {"DC", {"19"}},
      // The short-term provisions of a financial nature (599) stand with the treasury credits.
      {"DR", {"599"}},
      {"DV", {"479"}},
  };
  return t;
}

const TableCote& MAPPING_BILAN_PASSIF_TIERS() {
  static const TableCote t{
      {"DI", {"41"}, "passif"},
      {"DJ", {"40"}, "passif"},
      {"DK", {"42", "43", "44"}, "passif"},
      {"DM", avec_47({"45", "46"}), "passif"},
      {"DH", {"48"}, "passif"},
      // Banks in credit and treasury credits: the discounts (564, 565) apart from the others.
      {"DQ", {"564", "565"}, "passif"},
      {"DR", {"52", "560", "561", "562", "563", "566", "567", "568", "569"}, "passif"},
  };
  return t;
}

const TablePrefixes2& MAPPING_RESULTAT() {
  static const TablePrefixes2 t{
      {"TA", {"701"}, {}},
      {"RA", {}, {"601"}},
      {"RB", {}, {"6031"}},
      {"TB", {"702", "703", "704"}, {}},
      {"TC", {"705", "706"}, {}},
      {"TD", {"707"}, {}},
      {"TE", {"73"}, {}},
      {"TF", {"72"}, {}},
      {"TG", {"71"}, {}},
      {"TH", {"75"}, {}},
      {"TI", {"781"}, {}},
      {"RC", {}, {"602"}},
      {"RD", {}, {"6032"}},
      {"RE", {}, {"604", "605", "608"}},
      {"RF", {}, {"6033"}},
      {"RG", {}, {"61"}},
      {"RH", {}, {"62", "63"}},
      {"RI", {}, {"64"}},
      {"RJ", {}, {"65"}},
      {"RK", {}, {"66"}},
      {"TJ", {"791", "798", "799"}, {}},
      {"RL", {}, {"681", "691"}},
      {"TK", {"77"}, {}},
      {"TL", {"797"}, {}},
      {"TM", {"787"}, {}},
      {"RM", {}, {"67"}},
      // The depreciation of financial assets (687) with their provisions.
      {"RN", {}, {"687", "697"}},
      {"TN", {"82"}, {}},
      {"TO", {"84", "86", "88"}, {}},
      {"RO", {}, {"81"}},
      {"RP", {}, {"83", "85"}},
      {"RQ", {}, {"87"}},
      {"RS", {}, {"89"}},
  };
  return t;
}

Prefixes prefixes_resultat(std::initializer_list<std::string> codes, bool produits) {
  Prefixes r;
  for (const auto& code : codes) {
    bool trouve = false;
    for (const auto& l : MAPPING_RESULTAT())
      if (l.code == code) {
        const auto& p = produits ? l.premiers : l.seconds;
        r.insert(r.end(), p.begin(), p.end());
        trouve = true;
      }
    if (!trouve) throw std::logic_error("ligne du compte de résultat inconnue : " + code);
  }
  return r;
}

const std::vector<FeuilleAuto>& FEUILLES_AUTO_REMPLIES() {
  static const std::vector<FeuilleAuto> t{
      {"GARDE", "En-têtes d'identification (raison sociale, adresse, IFU, sigle, date de clôture)"},
      {"BILAN", "Bilan actif et passif, exercice N et N-1"},
      {"RESULTAT", "Compte de résultat, exercice N et N-1"},
      {"TFT", "Tableau des flux de trésorerie (méthode CAFG), exercice N"},
      {"NOTE 1", "Dettes garanties par des sûretés réelles (montant brut uniquement — nature de la sûreté à compléter à la main)"},
      {"NOTE 3A", "Immobilisations brutes : ouverture, acquisitions, cessions (comptes classe 2)"},
      {"NOTE 3C", "Amortissements : ouverture, dotations, sorties (comptes classe 28)"},
      {"NOTE 3D", "Plus/moins-values de cession (détail par fiche du module Immobilisations quand elle existe ; sinon brut/amorti complétés depuis la compta — prix de cession toujours à saisir à la main)"},
      {"NOTE 6", "Stocks (comptes classe 3)"},
      {"NOTE 7", "Clients (comptes 41)"},
      {"NOTE 8", "Autres créances (comptes 42 à 48, côté débiteur)"},
      {"NOTE 9", "Titres de placement (comptes 50)"},
      {"NOTE 10", "Valeurs à encaisser (comptes 51)"},
      {"NOTE 11", "Disponibilités (comptes 52 à 59)"},
      {"NOTE 16A", "Dettes financières et ressources assimilées (comptes 16 à 19)"},
      {"NOTE 17", "Fournisseurs (comptes 40)"},
      {"NOTE 18", "Dettes fiscales et sociales (comptes 42, 43, 44 — lignes sans compte dédié laissées vides)"},
      {"NOTE 19", "Autres dettes et créditeurs divers (comptes 45, 46, 47, 48 — lignes sans compte dédié laissées vides)"},
      {"NOTE 20", "Banques et crédit de trésorerie (comptes 52, 53, 56)"},
      {"NOTE 21", "Détail du chiffre d'affaires"},
      {"NOTE 22", "Détail des achats"},
      {"NOTE 23", "Détail des transports"},
      {"NOTE 24", "Détail des services extérieurs"},
      {"NOTE 25", "Détail des impôts et taxes"},
      {"NOTE 26", "Détail des autres charges"},
  };
  return t;
}

const TableCategories& NOTE_3A_LIGNES() {
  static const TableCategories t{
      {"incorp_frais_dev", {"211"}, 12},
      {"incorp_brevets", {"212", "213"}, 13},
      {"incorp_fonds_commercial", {"215", "216"}, 14},
      {"incorp_autres", {"20", "214", "217", "218", "219"}, 15},
      {"terrains", {"22"}, 17},
      {"batiments", {"231", "232", "233"}, 19},
      {"amenagements", {"234", "235", "236", "237", "238", "239"}, 21},
      {"materiel_mobilier", {"241", "242", "243", "244"}, 22},
      {"materiel_transport", {"245"}, 23},
      {"avances", {"25"}, 26},
      {"titres_participation", {"26"}, 28},
      {"autres_immo_fin", {"27"}, 29},
  };
  return t;
}

const TableCategories& NOTE_3C_LIGNES() {
  static const TableCategories t{
      {"incorp_frais_dev", {"211"}, 11},
      {"incorp_brevets", {"212", "213"}, 12},
      {"incorp_fonds_commercial", {"215", "216"}, 13},
      {"incorp_autres", {"20", "214", "217", "218", "219"}, 14},
      {"terrains", {"22"}, 16},
      {"batiments", {"231", "232", "233"}, 18},
      {"amenagements", {"234", "235", "236", "237", "238", "239"}, 20},
      {"materiel_mobilier", {"241", "242", "243", "244"}, 21},
      {"materiel_transport", {"245"}, 22},
  };
  return t;
}

const TableCategories& NOTE_3D_LIGNES() {
  static const TableCategories t{
      {"incorp_frais_dev", {"211"}, 10},
      {"incorp_brevets", {"212", "213"}, 11},
      {"incorp_fonds_commercial", {"215", "216"}, 12},
      {"incorp_autres", {"20", "214", "217", "218", "219"}, 13},
      {"terrains", {"22"}, 15},
      {"batiments", {"231", "232", "233"}, 16},
      {"amenagements", {"234", "235", "236", "237", "238", "239"}, 17},
      {"materiel_mobilier", {"241", "242", "243", "244"}, 18},
      {"materiel_transport", {"245"}, 19},
      {"titres_participation", {"26"}, 21},
      {"autres_immo_fin", {"27"}, 22},
  };
  return t;
}

const std::pair<std::string, std::string>& NOTE_6_COLS() {
  static const std::pair<std::string, std::string> c{"E", "G"};
  return c;
}

const std::pair<std::string, std::string>& NOTE_7_COLS() {
  static const std::pair<std::string, std::string> c{"E", "F"};
  return c;
}

const std::pair<std::string, std::string>& NOTE_8_COLS() {
  static const std::pair<std::string, std::string> c{"E", "F"};
  return c;
}

const std::pair<std::string, std::string>& NOTE_9_COLS() {
  static const std::pair<std::string, std::string> c{"E", "G"};
  return c;
}

const std::pair<std::string, std::string>& NOTE_10_COLS() {
  static const std::pair<std::string, std::string> c{"E", "G"};
  return c;
}

const std::pair<std::string, std::string>& NOTE_11_COLS() {
  static const std::pair<std::string, std::string> c{"E", "G"};
  return c;
}

const std::pair<std::string, std::string>& NOTE_16A_COLS() {
  static const std::pair<std::string, std::string> c{"E", "F"};
  return c;
}

const std::pair<std::string, std::string>& NOTE_17_COLS() {
  static const std::pair<std::string, std::string> c{"F", "G"};
  return c;
}

const std::pair<std::string, std::string>& NOTE_18_COLS() {
  static const std::pair<std::string, std::string> c{"E", "F"};
  return c;
}

const std::pair<std::string, std::string>& NOTE_19_COLS() {
  static const std::pair<std::string, std::string> c{"E", "F"};
  return c;
}

const std::pair<std::string, std::string>& NOTE_20_COLS() {
  static const std::pair<std::string, std::string> c{"F", "G"};
  return c;
}

const std::pair<std::string, std::string>& NOTE_21_COLS() {
  static const std::pair<std::string, std::string> c{"F", "G"};
  return c;
}

const std::pair<std::string, std::string>& NOTE_22_COLS() {
  static const std::pair<std::string, std::string> c{"F", "G"};
  return c;
}

const std::pair<std::string, std::string>& NOTE_23_COLS() {
  static const std::pair<std::string, std::string> c{"F", "G"};
  return c;
}

const std::pair<std::string, std::string>& NOTE_24_COLS() {
  static const std::pair<std::string, std::string> c{"F", "G"};
  return c;
}

const std::pair<std::string, std::string>& NOTE_25_COLS() {
  static const std::pair<std::string, std::string> c{"F", "G"};
  return c;
}

const std::pair<std::string, std::string>& NOTE_26_COLS() {
  static const std::pair<std::string, std::string> c{"F", "G"};
  return c;
}

const std::string& NOTE_1_COL() {
  static const std::string c = "F";
  return c;
}

const TableLignesNote& NOTE_6_LIGNES() {
  static const TableLignesNote t{
      {9, {"31"}, "true"},
      {10, {"32"}, "true"},
      {11, {"33"}, "true"},
      {12, {"34"}, "true"},
      {13, {"35"}, "true"},
      {14, {"36"}, "true"},
      {15, {"37"}, "true"},
      {16, {"38"}, "true"},
      {18, {"39"}, "true"},
  };
  return t;
}

const TableLignesNote& NOTE_7_LIGNES() {
  static const TableLignesNote t{
      {9, {"41"}, "actif"},
  };
  return t;
}

const TableLignesNote& NOTE_7_LIGNES_DIRECTES() {
  static const TableLignesNote t{
      {18, {"491", "499"}, "true"},
  };
  return t;
}

const TableLignesNote& NOTE_7_LIGNES_CREDIT() {
  static const TableLignesNote t{
      {22, {"41"}, "passif"},
  };
  return t;
}

const TableLignesNote& NOTE_8_LIGNES() {
  static const TableLignesNote t{
      {9, {"42"}, "actif"},
      {10, {"43"}, "actif"},
      {11, {"44"}, "actif"},
      {12, {"45"}, "actif"},
      {13, {"46"}, "actif"},
      {15, {"47", "48"}, "actif"},
  };
  return t;
}

const TableLignesNote& NOTE_8_LIGNES_DIRECTES() {
  static const TableLignesNote t{
      {20, {"49"}, "true"},
  };
  return t;
}

const TableLignesNote& NOTE_9_LIGNES() {
  static const TableLignesNote t{
      {9, {"501"}, "true"},
      {10, {"502"}, "true"},
      {11, {"503"}, "true"},
      {12, {"504"}, "true"},
      {13, {"505"}, "true"},
      {14, {"506"}, "true"},
      {15, {"508"}, "true"},
      {17, {"590"}, "true"},
  };
  return t;
}

const TableLignesNote& NOTE_10_LIGNES() {
  static const TableLignesNote t{
      {9, {"511"}, "true"},
      {10, {"512"}, "true"},
      {11, {"513"}, "true"},
      {12, {"514"}, "true"},
      {13, {"515"}, "true"},
      {14, {"518"}, "true"},
      {16, {"591"}, "true"},
  };
  return t;
}

const TableLignesNote& NOTE_11_LIGNES() {
  static const TableLignesNote t{
      {9, {"521"}, "true"},
      {10, {"522"}, "true"},
      {12, {"524", "525"}, "true"},
      {13, {"526"}, "true"},
      {14, {"531"}, "true"},
      {15, {"533", "538"}, "true"},
      {16, {"536"}, "true"},
      {17, {"541", "542", "543", "544", "545"}, "true"},
      {18, {"551", "552", "553", "554", "558"}, "true"},
      {19, {"571", "572", "573"}, "true"},
      {20, {"581", "582", "585", "588"}, "true"},
      {22, {"592", "593", "594"}, "true"},
  };
  return t;
}

const TableLignesNote& NOTE_16A_LIGNES() {
  static const TableLignesNote t{
      {9, {"161"}, "false"},
      {10, {"162"}, "false"},
      {11, {"163"}, "false"},
      {12, {"164"}, "false"},
      {13, {"165"}, "false"},
      {14, {"166"}, "false"},
      {15, {"167"}, "false"},
      {16, {"168"}, "false"},
      {17, {"181", "182", "183"}, "false"},
      {18, {"184"}, "false"},
      {20, {"172"}, "false"},
      {21, {"173"}, "false"},
      {22, {"174"}, "false"},
      {23, {"176"}, "false"},
      {24, {"178"}, "false"},
      {26, {"191"}, "false"},
      {27, {"192"}, "false"},
      {28, {"193"}, "false"},
      {29, {"194"}, "false"},
      {30, {"195"}, "false"},
      {31, {"19610"}, "false"},
      {32, {"19620"}, "false"},
      {33, {"197000"}, "false"},
      {34, {"19810"}, "false"},
      {35, {"19830"}, "false"},
      {36, {"19840"}, "false"},
      {37, {"19850"}, "false"},
      {38, {"198000", "19820"}, "false"},
  };
  return t;
}

const TableLignesNote& NOTE_17_LIGNES() {
  static const TableLignesNote t{
      {9, {"40"}, "passif"},
  };
  return t;
}

const TableLignesNote& NOTE_17_LIGNES_DEBIT() {
  static const TableLignesNote t{
      {21, {"40"}, "actif"},
  };
  return t;
}

const TableLignesNote& NOTE_18_LIGNES() {
  static const TableLignesNote t{
      {9, {"422"}, "passif"},
      {10, {"4281"}, "passif"},
      {12, {"423", "424", "425", "426", "427"}, "passif"},
      {13, {"431"}, "passif"},
      {14, {"432"}, "passif"},
      {18, {"433"}, "passif"},
      {20, {"441"}, "passif"},
      {21, {"446"}, "passif"},
      {22, {"444"}, "passif"},
      {23, {"447"}, "passif"},
      {24, {"448", "449"}, "passif"},
  };
  return t;
}

const TableLignesNote& NOTE_19_LIGNES() {
  static const TableLignesNote t{
      {9, {"452"}, "passif"},
      {10, {"461"}, "passif"},
      {11, {"462"}, "passif"},
      {12, {"465"}, "passif"},
      {13, {"466"}, "passif"},
      {14, {"463"}, "passif"},
      {16, {"47", "48"}, "passif"},
  };
  return t;
}

const TableLignesNote& NOTE_20_LIGNES() {
  static const TableLignesNote t{
      {12, {"52", "53"}, "true"},
  };
  return t;
}

const TableLignesNote& NOTE_20_LIGNES_INV() {
  static const TableLignesNote t{
      {16, {"56"}, "false"},
  };
  return t;
}

const TableLignesNote& NOTE_21_LIGNES() {
  static const TableLignesNote t{
      {9, {"701"}, "false"},
      {15, {"702", "703", "704"}, "false"},
      {21, {"705", "706", "707"}, "false"},
      {27, {"71"}, "false"},
  };
  return t;
}

const TableLignesNote& NOTE_22_LIGNES() {
  static const TableLignesNote t{
      {9, {"601"}, "true"},
      {14, {"602"}, "true"},
      {19, {"604", "605", "608"}, "true"},
  };
  return t;
}

const TableLignesNote& NOTE_23_LIGNES() {
  static const TableLignesNote t{
      {9, {"61"}, "true"},
  };
  return t;
}

const TableLignesNote& NOTE_24_LIGNES() {
  static const TableLignesNote t{
      {9, {"621"}, "true"},
      {10, {"622"}, "true"},
      {11, {"623"}, "true"},
      {12, {"624"}, "true"},
      {13, {"625"}, "true"},
      {14, {"626"}, "true"},
      {15, {"627"}, "true"},
      {16, {"628"}, "true"},
      {17, {"631"}, "true"},
      {18, {"632"}, "true"},
      {19, {"633"}, "true"},
      {20, {"634"}, "true"},
      {21, {"635"}, "true"},
      {22, {"637"}, "true"},
      {23, {"638"}, "true"},
  };
  return t;
}

const TableLignesNote& NOTE_25_LIGNES() {
  static const TableLignesNote t{
      {9, {"641"}, "true"},
      {10, {"645"}, "true"},
      {11, {"646"}, "true"},
      {12, {"647"}, "true"},
      {13, {"642", "643", "644", "648"}, "true"},
  };
  return t;
}

const TableLignesNote& NOTE_26_LIGNES() {
  static const TableLignesNote t{
      {12, {"654"}, "true"},
      {17, {"65"}, "true"},
  };
  return t;
}

const TableLignesNote& NOTE_1_LIGNES_SOLDES() {
  static const TableLignesNote t{
      {11, {"1612", "1613"}, "false"},
      {12, {"1611", "1618"}, "false"},
      {13, {"162"}, "false"},
      {14, {"163", "164", "165", "166", "167", "168"}, "false"},
      {17, {"172"}, "false"},
      {18, {"173"}, "false"},
      {19, {"174"}, "false"},
      {20, {"176", "178"}, "false"},
  };
  return t;
}

const TableLignesNote& NOTE_1_LIGNES_TIERS() {
  static const TableLignesNote t{
      {23, {"40"}, "passif"},
      {24, {"41"}, "passif"},
      {25, {"42"}, "passif"},
      {26, {"43"}, "passif"},
      {27, {"44"}, "passif"},
      {28, {"45"}, "passif"},
      {29, {"46"}, "passif"},
      {30, {"47", "48"}, "passif"},
  };
  return t;
}

}  // namespace sorvane::etats
