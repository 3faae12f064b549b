// Entry-row workbooks: a macro-enabled workbook whose sheet "SAISIE" holds the header cells (IFU
// in C9, year in C11, month in C13) and the entry rows 17 to 2016 that the exports fill. The EDI
// annexes are such workbooks; each folder describes its own (paie/ the CNSS annex,
// declarations/ the VAT and AIB annexes) and this engine writes them.
#pragma once

#include <string>
#include <vector>

namespace sorvane::excel {

// One column of the entry rows: its letter, its heading, and either the kind of value typed
// there ("texte", "nombre", "taux", "date") or the formula that computes it from row {r}.
struct Colonne {
  std::string lettre, titre, sorte, formule;
};

struct Modele {
  std::string fichier, titre;
  std::vector<Colonne> colonnes;
  bool listes_entete = false;  // year and month chosen from drop-down lists
};

// Writes each model's workbook under its file name and their description "edi_modeles.json" into
// `dossier` (which must exist), replacing files of those names. Throws std::runtime_error
// (French) when a file cannot be written.
void ecrire_classeurs_saisie(const std::string& dossier, const std::vector<Modele>& modeles);

// Declares the workbook part of an .xlsx file written by libxlsxwriter as macro-enabled, as the
// authority's workbooks are, so that the file matches its ".xlsm" name. Rewrites the file in
// place; throws std::runtime_error (French) when it cannot.
void declarer_classeur_macros(const std::string& chemin);

}  // namespace sorvane::excel
