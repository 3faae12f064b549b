#include "app/models_societe/commun.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace sorvane {

namespace {

bool est_blanc(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string sans_blancs(std::string_view texte) {
  std::size_t debut = 0, fin = texte.size();
  while (debut < fin && est_blanc(texte[debut])) ++debut;
  while (fin > debut && est_blanc(texte[fin - 1])) --fin;
  return std::string(texte.substr(debut, fin - debut));
}

std::optional<int64_t> decimal_en_unites(std::string_view texte, int decimales) {
  std::string t = sans_blancs(texte);
  std::size_t i = 0;
  bool negatif = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negatif = t[i++] == '-';
  std::string entiers, fraction;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') entiers += t[i++];
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') fraction += t[i++];
  }
  if (i != t.size() || (entiers.empty() && fraction.empty())) return std::nullopt;
  while (entiers.size() > 1 && entiers[0] == '0') entiers.erase(0, 1);
  if (entiers.size() + static_cast<std::size_t>(decimales) > 17) return std::nullopt;
  int64_t unites = 0;
  for (char c : entiers) unites = unites * 10 + (c - '0');
  for (int k = 0; k < decimales; ++k)
    unites = unites * 10 + (static_cast<std::size_t>(k) < fraction.size() ? fraction[k] - '0' : 0);
  // Half away from zero, as the database rounds a NUMERIC(p, s) value.
  if (fraction.size() > static_cast<std::size_t>(decimales) && fraction[decimales] >= '5') ++unites;
  return negatif ? -unites : unites;
}

std::string unites_en_decimal(int64_t unites, int decimales) {
  bool negatif = unites < 0;
  std::string chiffres = std::to_string(negatif ? -unites : unites);
  if (decimales > 0) {
    if (chiffres.size() <= static_cast<std::size_t>(decimales))
      chiffres.insert(0, static_cast<std::size_t>(decimales) + 1 - chiffres.size(), '0');
    chiffres.insert(chiffres.size() - decimales, ".");
  }
  return (negatif && unites != 0 ? "-" : "") + chiffres;
}

std::optional<std::string> decimal_normalise(std::string_view texte, int decimales) {
  auto u = decimal_en_unites(texte, decimales);
  if (!u) return std::nullopt;
  return unites_en_decimal(*u, decimales);
}

double decimal_vers_double(const std::optional<std::string>& texte) {
  if (!texte) return 0.0;
  std::string t = sans_blancs(*texte);
  if (t.empty()) return 0.0;
  char* fin = nullptr;
  errno = 0;
  double v = std::strtod(t.c_str(), &fin);
  if (fin != t.c_str() + t.size() || errno != 0) return 0.0;
  return v;
}

std::optional<double> nombre_saisi(std::string_view texte) {
  std::string t;
  for (std::size_t i = 0; i < texte.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(texte[i]);
    if (c == ' ' || c == '\t') continue;
    // U+00A0 (C2 A0) and U+202F (E2 80 AF), the blanks of French number grouping.
    if (c == 0xC2 && i + 1 < texte.size() && static_cast<unsigned char>(texte[i + 1]) == 0xA0) {
      ++i;
      continue;
    }
    if (c == 0xE2 && i + 2 < texte.size() && static_cast<unsigned char>(texte[i + 1]) == 0x80 &&
        static_cast<unsigned char>(texte[i + 2]) == 0xAF) {
      i += 2;
      continue;
    }
    t += c == ',' ? '.' : static_cast<char>(c);
  }
  // Only digits, a point, a sign and an exponent remain acceptable: strtod alone would also
  // take "inf", "nan" and hexadecimal forms.
  return nombre_point(t);
}

std::optional<double> nombre_point(std::string_view texte) {
  std::string t = sans_blancs(texte);
  if (t.empty()) return std::nullopt;
  for (char c : t)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E')) return std::nullopt;
  char* fin = nullptr;
  errno = 0;
  double v = std::strtod(t.c_str(), &fin);
  if (fin != t.c_str() + t.size() || errno == ERANGE || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::string marques_in(const std::vector<int64_t>& ids, db::Params& params) {
  std::string r = "(";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    r += i ? ", ?" : "?";
    params.push_back(ids[i]);
  }
  return r + ")";
}

}  // namespace sorvane
