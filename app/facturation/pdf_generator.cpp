#include "app/facturation/pdf_generator.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace sorvane::facturation {

std::string _fmt_montant(double valeur, const std::string& devise) {
  char tampon[64];
  std::snprintf(tampon, sizeof tampon, "%.2f", valeur);
  std::string s(tampon);
  std::string signe;
  if (!s.empty() && s[0] == '-') {
    signe = "-";
    s.erase(0, 1);
  }
  auto point = s.find('.');
  std::string entiers = s.substr(0, point), decimales = s.substr(point + 1);
  std::string groupe;
  for (std::size_t i = 0; i < entiers.size(); ++i) {
    if (i > 0 && (entiers.size() - i) % 3 == 0) groupe += ' ';
    groupe += entiers[i];
  }
  std::string r = signe + groupe + "," + decimales;
  if (!devise.empty()) r += " " + devise;
  auto debut = r.find_first_not_of(" \t\r\n");
  auto fin = r.find_last_not_of(" \t\r\n");
  return debut == std::string::npos ? "" : r.substr(debut, fin - debut + 1);
}

std::string _nom_fichier_facture(const Facture& facture) {
  std::string nom = facture.libelle_type() + "_" + facture.numero_interne + ".pdf";
  std::replace(nom.begin(), nom.end(), ' ', '_');
  std::replace(nom.begin(), nom.end(), '/', '-');
  return nom;
}

std::string couleur_documents(const std::optional<std::string>& reglage) {
  std::string c = reglage.value_or("");
  auto debut = c.find_first_not_of(" \t\r\n");
  auto fin = c.find_last_not_of(" \t\r\n");
  c = debut == std::string::npos ? "" : c.substr(debut, fin - debut + 1);
  bool bon = c.size() == 7 && c[0] == '#' &&
             std::all_of(c.begin() + 1, c.end(), [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)); });
  if (!bon) return "#1a365d";
  std::transform(c.begin(), c.end(), c.begin(), [](char ch) { return static_cast<char>(std::tolower(static_cast<unsigned char>(ch))); });
  return c;
}

FiligraneRecu filigrane_recu(double largeur_page, double hauteur_page) {
  FiligraneRecu f;
  f.taille_police = std::max(0.09 * largeur_page, 10.0);
  f.pas = 3 * f.taille_police;
  int n = static_cast<int>(std::floor(hauteur_page / f.pas)) + 3;
  f.premier = -static_cast<int>(std::ceil(n / 2.0));
  f.dernier = n / 2;
  return f;
}

}  // namespace sorvane::facturation
