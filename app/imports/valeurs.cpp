#include "app/imports/valeurs.hpp"

#include <cstdio>

#include "app/valeurs/decimal.hpp"
#include "app/valeurs/nombres.hpp"
#include "app/imports/lecture.hpp"
#include "app/models_societe/comptes.hpp"

namespace sorvane::imports {

std::string normaliser_numero(std::string_view numero) {
  std::string n = normaliser_numero_compte(sans_espaces(numero));
  return n.empty() ? std::string(8, '0') : n;
}

MontantLu lire_montant(std::string_view valeur) {
  if (valeur.empty()) return {Montant{}, {}};
  const auto e = nombres::analyser(valeur, true);
  const std::string cite = "« " + sans_espaces(valeur) + " »";
  if (e.vide() || !e.defaut.empty())
    return {std::nullopt, "montant " + cite + " illisible : " + (e.vide() ? std::string("aucun chiffre") : e.defaut)};
  const auto limite = Decimal::depuis_montant(Montant::depuis_centimes(Montant::CENTIMES_MAX));
  std::optional<Decimal> arrondi;
  if (!e.trop_grand) arrondi = e.valeur->arrondi(2, Arrondi::demi_haut);
  if (!arrondi || *arrondi > limite || *arrondi < -limite)
    return {std::nullopt, "montant " + cite + " hors limites (15 chiffres au plus)"};
  return {arrondi->en_montant(Arrondi::demi_haut), {}};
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
    if (f.annee_d_abord) {
      ok = nombre(t, i, 4, 4, a) && i < t.size() && t[i++] == f.sep && nombre(t, i, 1, 2, b) && i < t.size() &&
           t[i++] == f.sep && nombre(t, i, 1, 2, c);
    } else {
      ok = nombre(t, i, 1, 2, c) && i < t.size() && t[i++] == f.sep && nombre(t, i, 1, 2, b) && i < t.size() &&
           t[i++] == f.sep;
      const std::size_t debut_annee = i;
      // Four digits, or two for a year of the 2000s (three are neither).
      ok = ok && nombre(t, i, 2, 4, a) && i - debut_annee != 3;
      if (ok && i - debut_annee == 2) a += 2000;
    }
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
