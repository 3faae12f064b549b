// What the A4 invoice and the receipt share: the stored file's name, the text of an amount,
// the colour of the documents and the layout of the receipt's "TEST" watermark. Plain
// functions, thread-safe. (The generators themselves are built on app/pdf/moteur.hpp.)
#pragma once

#include <string>

#include "app/facturation/models.hpp"

namespace sorvane::facturation {

// The amount with two decimals (rounded from the double, ties to even), a plain space between
// thousands and a decimal comma, then a space and `devise` when given: 1234.5 → "1 234,50",
// with "XOF" → "1 234,50 XOF"; 0.125 → "0,12"; -1500 → "-1 500,00".
std::string _fmt_montant(double valeur, const std::string& devise = "");

// The stored A4 file's name: libelle_type "_" numero_interne ".pdf", spaces made "_" and "/"
// made "-": "Facture_FA-2025-00012.pdf".
std::string _nom_fichier_facture(const Facture& facture);

// The colour of the documents: the setting trimmed and lower-cased when it reads "#" and six
// hexadecimal digits, else "#1a365d" (the house colour).
std::string couleur_documents(const std::optional<std::string>& reglage);

// The receipt watermark's layout for a page: font size (the larger of 9 % of the width and
// 10 points), step between the diagonal lines (three font sizes) and the range of line
// indices drawn (from -ceil(n/2) to floor(n/2), n = floor(height / step) + 3).
struct FiligraneRecu {
  double taille_police = 0;
  double pas = 0;
  int premier = 0;
  int dernier = 0;
};
FiligraneRecu filigrane_recu(double largeur_page, double hauteur_page);

}  // namespace sorvane::facturation
