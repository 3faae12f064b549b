#include "app/valeurs/nombres.hpp"

#include <charconv>
#include <cmath>
#include <vector>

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
  return {2, negatif ? -max : Decimal(0), max, "montant", "1 250 000,50", true};
}

Format quantite(int decimales) { return {decimales, Decimal(0), Decimal(std::int64_t{999'999'999}), "quantité", "1 500,5"}; }

Format taux(int maximum) { return {4, Decimal(0), Decimal(maximum), "taux", "18 ou 3,6"}; }

Format entier(std::int64_t minimum, std::int64_t maximum, std::string nature) {
  return {0, Decimal(minimum), Decimal(maximum), std::move(nature), "12"};
}

Ecrit analyser(std::string_view texte, bool exposant) {
  const auto t = sans_blancs_autour(texte);
  if (t.empty()) return {};
  auto defaut = [](std::string pourquoi) { return Ecrit{std::nullopt, std::move(pourquoi)}; };
  std::string propre;
  std::size_t i = 0;
  if (t[i] == '+' || t[i] == '-') {
    if (t[i] == '-') propre.push_back('-');
    ++i;
  }
  // The digit groups before the separator, to check where the grouping spaces stand.
  std::vector<std::size_t> groupes{0};
  bool separateur = false, mal_groupe = false;
  std::size_t decimales = 0;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (chiffre(c)) {
      propre.push_back(c);
      ++(separateur ? decimales : groupes.back());
    } else if (std::size_t n = espace_groupe(t, i)) {
      // A space groups only two digits before the separator.
      if (separateur || groupes.back() == 0 || i + n >= t.size() || !chiffre(t[i + n])) mal_groupe = true;
      groupes.push_back(0);
      i += n - 1;
    } else if (c == ',' || c == '.') {
      if (separateur) return defaut("plusieurs séparateurs décimaux");
      separateur = true;
      propre.push_back('.');
    } else if (c == '+' || c == '-') {
      return defaut("signe mal placé");
    } else if (exposant && (c == 'e' || c == 'E') && propre.find_first_of("0123456789") != std::string::npos) {
      std::size_t j = i + 1;
      if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
      const std::size_t debut = j;
      while (j < t.size() && chiffre(t[j])) ++j;
      if (j == debut || j != t.size()) return defaut("exposant incomplet");
      propre.append(t.substr(i));
      break;
    } else {
      // The whole character, however many bytes it takes.
      const auto b = static_cast<unsigned char>(c);
      std::size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
      if (b < 0x20 || b == 0x7F) return defaut("caractère de contrôle");
      return defaut("caractère non numérique « " + std::string(t.substr(i, n)) + " »");
    }
  }
  if (propre.find_first_of("0123456789") == std::string::npos) return defaut("aucun chiffre");
  if (!mal_groupe && groupes.size() > 1) {
    mal_groupe = groupes.front() > 3;
    for (std::size_t k = 1; k < groupes.size(); ++k) mal_groupe = mal_groupe || groupes[k] != 3;
  }
  if (mal_groupe) return defaut("séparateur de milliers mal placé");
  Ecrit e;
  e.decimales = static_cast<int>(decimales);
  // More digits than any bound holds: out of bounds rather than unreadable.
  if (propre.size() <= 30) e.valeur = Decimal::lire(propre);
  e.trop_grand = !e.valeur;
  return e;
}

Lu lire(std::string_view texte, const Format& format, std::string_view libelle) {
  const auto e = analyser(texte);
  if (e.vide()) return {};
  if (!e.defaut.empty())
    return refus(libelle, format.nature + " illisible, " + e.defaut + " (exemple : " + format.exemple + ").");
  if (e.trop_grand)
    return refus(libelle, format.nature + " hors limites (de " + texte_borne(format.minimum, format) + " à " +
                              texte_borne(format.maximum, format) + ").");
  if (format.decimales_en_trop_refusees && e.decimales > format.decimales)
    return refus(libelle, format.nature + " illisible, trop de décimales (" + std::to_string(format.decimales) + " au plus).");
  return borner(*e.valeur, format, libelle);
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
