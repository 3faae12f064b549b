#include "app/valeurs/nombres.hpp"

#include <charconv>
#include <cmath>

namespace sorvane::nombres {

namespace {

// Length of the grouping space that starts at `i` (space, no-break space, narrow no-break
// space), 0 when there is none.
std::size_t espace_groupe(std::string_view t, std::size_t i) {
  if (t[i] == ' ') return 1;
  if (t.substr(i, 2) == "\xC2\xA0") return 2;
  if (t.substr(i, 3) == "\xE2\x80\xAF") return 3;
  return 0;
}

bool chiffre(char c) { return c >= '0' && c <= '9'; }

std::string_view sans_blancs_autour(std::string_view t) {
  for (;;) {
    if (!t.empty() && (t.front() == '\t' || t.front() == '\n' || t.front() == '\r')) t.remove_prefix(1);
    else if (!t.empty() && espace_groupe(t, 0)) t.remove_prefix(espace_groupe(t, 0));
    else break;
  }
  for (;;) {
    if (!t.empty() && (t.back() == '\t' || t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.remove_suffix(1);
    else if (t.size() >= 2 && t.substr(t.size() - 2) == "\xC2\xA0") t.remove_suffix(2);
    else if (t.size() >= 3 && t.substr(t.size() - 3) == "\xE2\x80\xAF") t.remove_suffix(3);
    else break;
  }
  return t;
}

// The text of a number with a point and no grouping, or none when `t` is not written the
// French way (see lire).
std::optional<std::string> texte_propre(std::string_view t) {
  std::string propre;
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    if (t[i] == '-') propre.push_back('-');
    ++i;
  }
  std::size_t chiffres = 0;
  while (i < t.size()) {
    if (chiffre(t[i])) {
      propre.push_back(t[i++]);
      ++chiffres;
    } else if (std::size_t n = espace_groupe(t, i); n && chiffres > 0 && i + n < t.size() && chiffre(t[i + n])) {
      i += n;  // a space between two digits groups them
    } else {
      break;
    }
  }
  if (i < t.size() && (t[i] == ',' || t[i] == '.')) {
    propre.push_back('.');
    ++i;
    while (i < t.size() && chiffre(t[i])) {
      propre.push_back(t[i++]);
      ++chiffres;
    }
  }
  if (i != t.size() || chiffres == 0) return std::nullopt;
  return propre;
}

std::string texte_borne(const Decimal& d, const Format& f) {
  return f.decimales == 2 && f.nature == "montant" ? fmt_m(d.en_montant()) : fmt_nombre(d, f.decimales);
}

Lu refus(std::string_view libelle, const std::string& pourquoi) { return {std::nullopt, std::string(libelle) + " : " + pourquoi}; }

Lu borner(const Decimal& brut, const Format& f, std::string_view libelle) {
  const Decimal v = brut.arrondi(f.decimales, Arrondi::demi_haut);
  if (v < f.minimum || v > f.maximum)
    return refus(libelle, f.nature + " hors limites (de " + texte_borne(f.minimum, f) + " à " + texte_borne(f.maximum, f) + ").");
  return {v, {}};
}

}  // namespace

Format montant(bool negatif) {
  const Decimal max = Decimal::depuis_montant(Montant::depuis_centimes(Montant::CENTIMES_MAX));
  return {2, negatif ? -max : Decimal(0), max, "montant", "1 250 000,50"};
}

Format quantite(int decimales) { return {decimales, Decimal(0), Decimal(std::int64_t{999'999'999}), "quantité", "1 500,5"}; }

Format taux(int maximum) { return {4, Decimal(0), Decimal(maximum), "taux", "18 ou 3,6"}; }

Format entier(std::int64_t minimum, std::int64_t maximum, std::string nature) {
  return {0, Decimal(minimum), Decimal(maximum), std::move(nature), "12"};
}

Lu lire(std::string_view texte, const Format& format, std::string_view libelle) {
  const auto t = sans_blancs_autour(texte);
  if (t.empty()) return {};
  auto propre = texte_propre(t);
  // More digits than any bound holds: out of bounds rather than unreadable.
  std::optional<Decimal> d = propre && propre->size() <= 30 ? Decimal::lire(*propre) : std::nullopt;
  if (propre && !d) return refus(libelle, format.nature + " hors limites (de " + texte_borne(format.minimum, format) +
                                             " à " + texte_borne(format.maximum, format) + ").");
  if (!d) return refus(libelle, format.nature + " illisible (exemple : " + format.exemple + ").");
  return borner(*d, format, libelle);
}

Lu lire_json(const nlohmann::json& valeur, const Format& format, std::string_view libelle) {
  if (valeur.is_null()) return {};
  if (valeur.is_string()) return lire(valeur.get<std::string>(), format, libelle);
  std::optional<Decimal> d;
  if (valeur.is_number_integer()) d = Decimal(valeur.get<std::int64_t>());
  else if (valeur.is_number_unsigned() && valeur.get<std::uint64_t>() <= 999'999'999'999'999'999ULL)
    d = Decimal(static_cast<std::int64_t>(valeur.get<std::uint64_t>()));
  else if (valeur.is_number_float() && std::isfinite(valeur.get<double>())) {
    char tampon[64];
    auto [fin, err] = std::to_chars(tampon, tampon + sizeof tampon, valeur.get<double>());
    if (err == std::errc{}) d = Decimal::lire(std::string_view(tampon, static_cast<std::size_t>(fin - tampon)));
  }
  if (!d) {
    if (valeur.is_number())
      return refus(libelle, format.nature + " hors limites (de " + texte_borne(format.minimum, format) + " à " +
                                texte_borne(format.maximum, format) + ").");
    return refus(libelle, format.nature + " illisible (exemple : " + format.exemple + ").");
  }
  return borner(*d, format, libelle);
}

Montant en_montant(const Decimal& valeur) { return valeur.en_montant(Arrondi::demi_haut); }

std::string fmt_nombre(const Decimal& valeur, int decimales) {
  std::string t = valeur.arrondi(decimales, Arrondi::demi_haut).texte();
  bool negatif = !t.empty() && t[0] == '-';
  if (negatif) t.erase(0, 1);
  std::string entier = t, fraction;
  if (auto p = t.find('.'); p != std::string::npos) {
    entier = t.substr(0, p);
    fraction = t.substr(p + 1);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  }
  std::string groupe;
  for (std::size_t i = 0; i < entier.size(); ++i) {
    if (i > 0 && (entier.size() - i) % 3 == 0) groupe += "\xC2\xA0";
    groupe.push_back(entier[i]);
  }
  if (negatif && (groupe != "0" || !fraction.empty())) groupe = "-" + groupe;
  return fraction.empty() ? groupe : groupe + "," + fraction;
}

std::string fmt_taux(const Decimal& valeur) { return fmt_nombre(valeur, 4) + "\xC2\xA0%"; }

std::string valeur_champ_montant(Montant m) { return fmt_m(m); }

}  // namespace sorvane::nombres
