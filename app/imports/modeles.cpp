#include "app/imports/modeles.hpp"

namespace sorvane::imports {

const std::map<std::string, Modele>& MODELES() {
  static const std::vector<std::string> ECRITURES{"Date", "Journal", "Libelle", "Compte", "Compte_Auxiliaire",
                                                  "Libelle_Compte", "Libelle_Compte_Auxiliaire", "Debit", "Credit",
                                                  "Piece_1", "Piece_2", "Echeance", "Code_Lettrage"};
  static const std::map<std::string, Modele> m = [] {
    std::map<std::string, Modele> t;
    t["plan-comptable"] = {
        "modele_plan_comptable.csv",
        {"Numéro_Compte", "Numéro_Auxiliaire", "Libellé"},
        {{"60100000", "", "Achats de marchandises"},
         {"60200000", "", "Achats de matières premières"},
         {"40100000", "", "Fournisseurs (collectif)"},
         {"40100000", "401FURN1", "FOURNISSEUR VANTRIN SA"},
         {"41100000", "", "Clients (collectif)"},
         {"41100000", "411CLI01", "CLIENT LOBRELLE FRÈRES"}},
        "Numéro_Compte : numéro du compte, 8 caractères au plus (un numéro plus court est complété par des 0). "
        "Numéro_Auxiliaire : à renseigner UNIQUEMENT pour les comptes auxiliaires ; dans ce cas Numéro_Compte doit être le compte collectif existant. Les comptes "
        "déjà présents dans le plan ne sont pas écrasés."};
    t["journaux"] = {
        "modele_journaux.csv",
        {"Code", "Libellé", "Type", "Compte"},
        {{"ACH", "Achats fournisseurs", "achats", ""},
         {"VTE", "Ventes clients", "ventes", ""},
         {"BNQ", "Banque BELDARO", "banque", "52100000"},
         {"CAI", "Caisse principale", "caisse", "57100000"},
         {"OD", "Opérations diverses", "operations_diverses", ""},
         {"GEN", "Journal général", "general", ""}},
        "Types valides : achats, ventes, banque, caisse, operations_diverses, general. La colonne Compte (numéro à 8 "
        "chiffres) est obligatoire pour les types banque et caisse ; le compte doit déjà exister dans le plan "
        "comptable. Le journal AN est réservé au système et ne peut pas être importé ici."};
    t["ecritures"] = {
        "modele_ecritures.csv",
        ECRITURES,
        {{"31/12/2024", "ACH", "Achat fournitures bureau", "60100000", "", "Achats fournitures", "", "150000", "",
          "FA-2024-001", "", "", ""},
         {"31/12/2024", "ACH", "Achat fournitures bureau", "40100000", "401FURN1", "Fournisseurs", "VANTRIN SA", "",
          "150000", "FA-2024-001", "", "31/01/2025", "A1"},
         {"31/12/2024", "VTE", "Vente produits finis", "41100000", "411CLI02", "Clients", "ALPHA CORP", "500000", "",
          "VT-2024-005", "", "15/01/2025", "B1"},
         {"31/12/2024", "VTE", "Vente produits finis", "70100000", "", "Ventes produits finis", "", "", "500000", "",
          "", "", ""}},
        "Chaque ligne = un mouvement (débit ou crédit). Les lignes de même Date + Journal + Libelle forment une "
        "écriture. Piece_1 = référence principale (devient aussi le numéro de pièce de l'écriture). Piece_2 = "
        "référence secondaire facultative. Echeance : date d'échéance JJ/MM/AAAA. Code_Lettrage : ex. A1, B2. "
        "Journal AN interdit. Numéros de compte : 8 caractères au plus."};
    auto fec = ECRITURES;
    fec.push_back("Piece_Fichier");
    t["fec"] = {
        "modele_fec.csv",
        fec,
        {{"01/01/2024", "AN", "Report à nouveau - Réserves", "10600000", "", "Réserves", "", "5000000", "", "", "", "",
          "", ""},
         {"01/01/2024", "AN", "Report à nouveau - Clients", "41100000", "411CLI02", "Clients", "ALPHA CORP", "1800000",
          "", "", "", "", "A1", ""},
         {"15/03/2024", "ACH", "Achat fournitures", "60100000", "", "", "", "150000", "", "FA-001", "", "", "", ""},
         {"15/03/2024", "ACH", "Achat fournitures", "40100000", "401FURN1", "", "VANTRIN SA", "", "150000", "FA-001",
          "", "15/04/2024", "A2", "facture_FA001.pdf"}},
        "Même format que l'import des écritures, plus Piece_Fichier. Journal AN autorisé. Piece_Fichier : nom du "
        "fichier de la facture dans le ZIP. Pour importer avec les pièces jointes : nommer le CSV FEC_*.csv et le "
        "zipper avec les factures."};
    t["immobilisations"] = {
        "modele_immobilisations.csv",
        {"Référence", "Désignation", "Compte_Immo", "Compte_Amort", "Date_Acquisition", "Valeur_Origine", "Méthode",
         "Durée_Années", "Cumul_Amort", "VNC", "Date_Import"},
        {{"VEH-001", "Véhicule utilitaire KARSEL", "24510000", "28451000", "01/01/2022", "8500000", "lineaire", "5",
          "2833333", "5666667", "31/12/2023"},
         {"INFO-001", "Serveur informatique", "24420000", "28442000", "15/06/2023", "1200000", "lineaire", "3", "200000",
          "1000000", "31/12/2023"},
         {"TERR-001", "Terrain industriel", "22100000", "", "01/03/2020", "15000000", "non_amortissable", "", "0",
          "15000000", "31/12/2023"}},
        "Méthode : lineaire | degressif | non_amortissable. Durée_Années : entier (laisser vide si non amortissable). "
        "Compte_Immo doit exister dans le plan comptable (ex: 241, 244…). Compte_Amort peut être vide (déduit "
        "automatiquement). Cumul_Amort et VNC : valeurs à la date Date_Import (reprise depuis un autre logiciel). "
        "Date_Import : date de référence de ces amortissements (généralement fin d'exercice)."};
    t["balance"] = {
        "modele_balance.csv",
        {"N° Compte", "Libellé", "Débit", "Crédit", "Solde Débit", "Solde Crédit", "Compte auxiliaire", "N° pièce",
         "Date pièce", "Échéance"},
        {{"10100000", "Capital", "", "", "", "10000000", "", "", "", ""},
         {"10600000", "Réserves", "", "", "", "5000000", "", "", "", ""},
         {"40100000", "FOURNISSEUR VANTRIN SA", "", "", "", "2500000", "VANTR", "FF-2024-310", "15/12/2024",
          "15/01/2025"},
         {"41100000", "CLIENT ALPHA CORP", "", "", "1000000", "", "ALPHA", "FA-2024-101", "20/11/2024", "20/12/2024"},
         {"41100000", "CLIENT ALPHA CORP", "", "", "800000", "", "ALPHA", "FA-2024-118", "10/12/2024", "10/01/2025"},
         {"52100000", "Banque BELDARO", "18000000", "14000000", "4000000", "", "", "", "", ""},
         {"60100000", "Achats marchandises", "12000000", "", "12000000", "", "", "", "", ""},
         {"70100000", "Ventes marchandises", "", "18000000", "", "18000000", "", "", "", ""}},
        "Ce sont les soldes (Solde Débit / Solde Crédit) qui sont importés comme écritures. Les mouvements "
        "Débit/Crédit sont ignorés. Toutes les lignes forment une seule écriture dans le journal RBAL (créé "
        "automatiquement) à la date que vous choisissez. Les comptes absents du plan sont créés automatiquement si le "
        "Libellé est renseigné. Pièces non soldées (factures clients et fournisseurs) : une ligne par pièce, avec "
        "Compte auxiliaire (code du tiers, placé sous le compte collectif de N° Compte : 411 + code, 8 caractères au "
        "plus, le Libellé étant alors celui du tiers), N° pièce, Date pièce et Échéance (JJ/MM/AAAA). Chaque pièce "
        "se lettre ensuite seule contre son règlement. Ces quatre colonnes sont facultatives."};
    return t;
  }();
  return m;
}

namespace {

void ecrire_ligne(std::string& out, const std::vector<std::string>& cellules) {
  for (std::size_t i = 0; i < cellules.size(); ++i) {
    if (i) out += ';';
    const auto& c = cellules[i];
    if (c.find_first_of(";\"\r\n") == std::string::npos) {
      out += c;
      continue;
    }
    out += '"';
    for (char ch : c) {
      if (ch == '"') out += '"';
      out += ch;
    }
    out += '"';
  }
  out += "\r\n";
}

}  // namespace

std::string ecrire_modele(const Modele& m) {
  std::string out = "\xEF\xBB\xBF";
  if (!m.note.empty()) ecrire_ligne(out, {"# NOTE : " + m.note});
  ecrire_ligne(out, m.header);
  for (const auto& e : m.examples) ecrire_ligne(out, e);
  return out;
}

}  // namespace sorvane::imports
