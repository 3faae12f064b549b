#include "app/saisie/lecture.hpp"

#include <cctype>
#include <cstdlib>

namespace sorvane::saisie {

namespace {

bool est_blanc(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Reads "[+-]digits[.digits][e[+-]digits]" (or ".digits") into sign, significant digits and
// the power of ten of the last digit. False for any other text.
bool decouper_decimal(std::string_view t, bool& negatif, std::string& chiffres, long long& exposant) {
  while (!t.empty() && est_blanc(t.front())) t.remove_prefix(1);
  while (!t.empty() && est_blanc(t.back())) t.remove_suffix(1);
  std::size_t i = 0;
  negatif = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negatif = t[i++] == '-';
  chiffres.clear();
  std::size_t avant = 0, apres = 0;
  while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) chiffres += t[i++], ++avant;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) chiffres += t[i++], ++apres;
  }
  if (avant + apres == 0) return false;
  exposant = -static_cast<long long>(apres);
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool neg_e = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg_e = t[i++] == '-';
    std::size_t debut = i;
    long long e = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) {
      if (e < 100000) e = e * 10 + (t[i] - '0');
      ++i;
    }
    if (i == debut) return false;
    exposant += neg_e ? -e : e;
  }
  return i == t.size();
}

std::optional<MontantLu> depuis_texte(std::string_view texte) {
  bool negatif = false;
  std::string chiffres;
  long long exposant = 0;
  if (!decouper_decimal(texte, negatif, chiffres, exposant)) return std::nullopt;
  int decimales = exposant < 0 ? static_cast<int>(std::min<long long>(-exposant, 1000)) : 0;
  // Digits below the hundredths must all be zero: 0.005 is not an amount, 0.50 is.
  while (exposant < -2) {
    if (chiffres.empty()) break;
    if (chiffres.back() != '0') return std::nullopt;
    chiffres.pop_back();
    ++exposant;
  }
  if (exposant < -2) exposant = -2;  // nothing left but zeros
  auto premier = chiffres.find_first_not_of('0');
  chiffres = premier == std::string::npos ? "" : chiffres.substr(premier);
  // In centimes: the digits followed by (exposant + 2) zeros.
  long long zeros = exposant + 2;
  if (!chiffres.empty() && static_cast<long long>(chiffres.size()) + zeros > 15) return std::nullopt;
  int64_t centimes = 0;
  for (char c : chiffres) centimes = centimes * 10 + (c - '0');
  for (long long k = 0; k < zeros && centimes != 0; ++k) centimes *= 10;
  if (centimes > Montant::CENTIMES_MAX) return std::nullopt;
  return MontantLu{Montant::depuis_centimes(negatif ? -centimes : centimes), std::min(decimales, 2)};
}

}  // namespace

bool est_renseigne(const nlohmann::json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer() || v.is_number_unsigned()) return v.get<long long>() != 0;
  if (v.is_number_float()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return true;
}

std::optional<MontantLu> lire_montant(const nlohmann::json& v) {
  if (!est_renseigne(v)) return MontantLu{};
  if (v.is_number_integer() || v.is_number_unsigned() || v.is_number_float()) return depuis_texte(v.dump());
  if (v.is_string()) return depuis_texte(v.get_ref<const std::string&>());
  return std::nullopt;
}

std::string texte_decimal(Montant m, int decimales) {
  int64_t c = m.centimes();
  bool negatif = c < 0;
  uint64_t a = negatif ? static_cast<uint64_t>(-(c + 1)) + 1 : static_cast<uint64_t>(c);
  std::string entier = std::to_string(a / 100);
  uint64_t frac = a % 100;
  std::string s = entier;
  if (decimales == 1) s += "." + std::to_string(frac / 10);
  else if (decimales >= 2) s += std::string(".") + static_cast<char>('0' + frac / 10) + static_cast<char>('0' + frac % 10);
  return negatif ? "-" + s : s;
}

std::optional<std::chrono::year_month_day> lire_date(std::string_view t) {
  auto lire_nombre = [&](std::size_t& i, std::size_t min, std::size_t max) -> std::optional<int> {
    std::size_t debut = i;
    int n = 0;
    while (i < t.size() && i - debut < max && std::isdigit(static_cast<unsigned char>(t[i]))) n = n * 10 + (t[i++] - '0');
    if (i - debut < min) return std::nullopt;
    return n;
  };
  std::size_t i = 0;
  auto a = lire_nombre(i, 4, 4);
  if (!a || i >= t.size() || t[i++] != '-') return std::nullopt;
  auto m = lire_nombre(i, 1, 2);
  if (!m || i >= t.size() || t[i++] != '-') return std::nullopt;
  auto j = lire_nombre(i, 1, 2);
  if (!j || i != t.size()) return std::nullopt;
  std::chrono::year_month_day d{std::chrono::year(*a), std::chrono::month(static_cast<unsigned>(*m)),
                                std::chrono::day(static_cast<unsigned>(*j))};
  if (!d.ok()) return std::nullopt;
  return d;
}

std::optional<int64_t> lire_id(const nlohmann::json& v) {
  if (v.is_number_integer() || v.is_number_unsigned()) {
    auto n = v.get<long long>();
    return n > 0 ? std::optional<int64_t>(n) : std::nullopt;
  }
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s.empty() || s.size() > 18) return std::nullopt;
    for (char c : s)
      if (c < '0' || c > '9') return std::nullopt;
    auto n = std::stoll(s);
    return n > 0 ? std::optional<int64_t>(n) : std::nullopt;
  }
  return std::nullopt;
}

std::size_t longueur_caracteres(std::string_view texte) {
  std::size_t n = 0;
  for (unsigned char c : texte)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace sorvane::saisie
