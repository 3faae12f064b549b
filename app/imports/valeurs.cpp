#include "app/imports/valeurs.hpp"

#include <cstdio>

#include "app/valeurs/decimal.hpp"
#include "app/imports/lecture.hpp"
#include "app/models_societe/comptes.hpp"

namespace sorvane::imports {

std::string normaliser_numero(std::string_view numero) {
  std::string n = normaliser_numero_compte(sans_espaces(numero));
  return n.empty() ? std::string(8, '0') : n;
}

MontantLu lire_montant(std::string_view valeur) {
  if (valeur.empty()) return {Montant{}, {}};
  std::string brut = sans_espaces(valeur), propre;
  for (std::size_t i = 0; i < brut.size(); ++i) {
    unsigned char c = brut[i];
    if (c == ' ') continue;
    if (c == 0xC2 && i + 1 < brut.size() && static_cast<unsigned char>(brut[i + 1]) == 0xA0) {
      ++i;
      continue;
    }
    propre.push_back(c == ',' ? '.' : static_cast<char>(c));
  }
  // The grammar is checked here, so that nothing the decimal reader would tolerate slips by.
  std::size_t i = 0, n = propre.size();
  if (i < n && (propre[i] == '+' || propre[i] == '-')) ++i;
  std::size_t chiffres = 0, points = 0;
  while (i < n && ((propre[i] >= '0' && propre[i] <= '9') || propre[i] == '.')) {
    (propre[i] == '.' ? points : chiffres)++;
    ++i;
  }
  bool ok = chiffres > 0 && points <= 1;
  if (ok && i < n && (propre[i] == 'e' || propre[i] == 'E')) {
    ++i;
    if (i < n && (propre[i] == '+' || propre[i] == '-')) ++i;
    std::size_t exp = 0;
    while (i < n && propre[i] >= '0' && propre[i] <= '9') ++i, ++exp;
    ok = exp > 0;
  }
  ok = ok && i == n;
  auto refus = [&](const std::string& pourquoi) { return MontantLu{std::nullopt, pourquoi}; };
  if (!ok) return refus("montant illisible : '" + propre + "'");
  auto d = Decimal::lire(propre);
  if (!d) return refus("montant illisible : '" + propre + "'");
  auto arrondi = d->arrondi(2, Arrondi::demi_haut);
  auto limite = Decimal::depuis_montant(Montant::depuis_centimes(Montant::CENTIMES_MAX));
  if (arrondi > limite || arrondi < -limite) return refus("montant hors limites : '" + propre + "'");
  return {arrondi.en_montant(Arrondi::demi_haut), {}};
}

namespace {

// Reads `n` digits of `t` from `i` (at least `min`, at most `max`).
bool nombre(std::string_view t, std::size_t& i, int min, int max, int& v) {
  int k = 0;
  v = 0;
  while (i < t.size() && k < max && t[i] >= '0' && t[i] <= '9') v = v * 10 + (t[i++] - '0'), ++k;
  return k >= min;
}

}  // namespace

std::optional<std::chrono::year_month_day> lire_date(std::string_view valeur) {
  const std::string t = sans_espaces(valeur);
  struct Forme {
    bool annee_d_abord;
    char sep;
  };
  static constexpr Forme formes[] = {{false, '/'}, {true, '-'}, {false, '-'}, {true, '/'}, {false, '.'}};
  for (const auto& f : formes) {
    std::size_t i = 0;
    int a = 0, b = 0, c = 0;
    bool ok;
    if (f.annee_d_abord)
      ok = nombre(t, i, 4, 4, a) && i < t.size() && t[i++] == f.sep && nombre(t, i, 1, 2, b) && i < t.size() &&
           t[i++] == f.sep && nombre(t, i, 1, 2, c);
    else
      ok = nombre(t, i, 1, 2, c) && i < t.size() && t[i++] == f.sep && nombre(t, i, 1, 2, b) && i < t.size() &&
           t[i++] == f.sep && nombre(t, i, 4, 4, a);
    if (!ok || i != t.size()) continue;
    std::chrono::year_month_day d{std::chrono::year{a}, std::chrono::month{static_cast<unsigned>(b)},
                                  std::chrono::day{static_cast<unsigned>(c)}};
    if (d.ok()) return d;
  }
  return std::nullopt;
}

std::optional<std::chrono::year_month_day> lire_date_iso(std::string_view t) {
  std::size_t i = 0;
  int a = 0, m = 0, j = 0;
  if (t.size() != 10 || !nombre(t, i, 4, 4, a) || t[i++] != '-' || !nombre(t, i, 2, 2, m) || t[i++] != '-' ||
      !nombre(t, i, 2, 2, j))
    return std::nullopt;
  std::chrono::year_month_day d{std::chrono::year{a}, std::chrono::month{static_cast<unsigned>(m)},
                                std::chrono::day{static_cast<unsigned>(j)}};
  if (!d.ok()) return std::nullopt;
  return d;
}

std::string date_fr(std::chrono::year_month_day d) {
  char b[16];
  std::snprintf(b, sizeof b, "%02u/%02u/%04d", static_cast<unsigned>(d.day()), static_cast<unsigned>(d.month()),
                static_cast<int>(d.year()));
  return b;
}

}  // namespace sorvane::imports
