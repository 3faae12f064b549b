// Money: exact centimes, reading of typed amounts, French display.
#include "app/valeurs/montant.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace sorvane {

namespace {

constexpr std::string_view NBSP = "\xC2\xA0";         // U+00A0
constexpr std::string_view NNBSP = "\xE2\x80\xAF";    // U+202F, what some keyboards and spreadsheets paste

bool est_chiffre(char c) { return c >= '0' && c <= '9'; }

bool est_blanc_ascii(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Length of the space (ASCII, U+00A0 or U+202F) at the start of s, 0 if none.
std::size_t longueur_espace(std::string_view s) {
    if (s.empty()) return 0;
    if (s.front() == ' ' || s.front() == '\t') return 1;
    if (s.starts_with(NBSP)) return NBSP.size();
    if (s.starts_with(NNBSP)) return NNBSP.size();
    return 0;
}

std::string_view sans_espaces(std::string_view s) {
    while (std::size_t n = longueur_espace(s)) s.remove_prefix(n);
    while (!s.empty()) {
        if (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r') {
            s.remove_suffix(1);
        } else if (s.ends_with(NBSP)) {
            s.remove_suffix(NBSP.size());
        } else if (s.ends_with(NNBSP)) {
            s.remove_suffix(NNBSP.size());
        } else {
            break;
        }
    }
    return s;
}

std::string_view sans_blancs_ascii(std::string_view s) {
    while (!s.empty() && est_blanc_ascii(s.front())) s.remove_prefix(1);
    while (!s.empty() && est_blanc_ascii(s.back())) s.remove_suffix(1);
    return s;
}

// Groups the integer digits by threes with U+00A0, then appends the decimals
// behind a comma. `entier` holds only digits.
std::string mettre_en_forme(bool negatif, std::string_view entier, std::string_view decimales) {
    std::string resultat;
    resultat.reserve(entier.size() * 2 + decimales.size() + 2);
    if (negatif) resultat += '-';
    for (std::size_t i = 0; i < entier.size(); ++i) {
        if (i > 0 && (entier.size() - i) % 3 == 0) resultat += NBSP;
        resultat += entier[i];
    }
    resultat += ',';
    resultat += decimales;
    return resultat;
}

// Centimes as unsigned magnitude, so that INT64_MIN has no overflow.
std::uint64_t magnitude(std::int64_t c) {
    return c < 0 ? std::uint64_t(0) - std::uint64_t(c) : std::uint64_t(c);
}

// A number in decimal notation: optional sign,
// digits with an optional point (at least one digit in all), optional
// exponent. Returns nullopt for anything else. Read with from_chars, which
// rounds correctly and ignores the process locale (a desktop running in a
// French locale would make strtod expect a comma).
std::optional<double> lire_nombre_texte(std::string_view s) {
    s = sans_blancs_ascii(s);
    bool negatif = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negatif = s.front() == '-';
        s.remove_prefix(1);
    }
    std::size_t i = 0;
    std::size_t chiffres_avant = 0, chiffres_apres = 0;
    while (i < s.size() && est_chiffre(s[i])) { ++i; ++chiffres_avant; }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && est_chiffre(s[i])) { ++i; ++chiffres_apres; }
    }
    if (chiffres_avant + chiffres_apres == 0) return std::nullopt;
    std::size_t fin_mantisse = i;
    long long exposant = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool exp_negatif = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) { exp_negatif = s[i] == '-'; ++i; }
        std::size_t debut_exp = i;
        while (i < s.size() && est_chiffre(s[i])) {
            if (exposant < 1'000'000'000) exposant = exposant * 10 + (s[i] - '0');
            ++i;
        }
        if (i == debut_exp) return std::nullopt;
        if (exp_negatif) exposant = -exposant;
    }
    if (i != s.size()) return std::nullopt;

    double valeur = 0;
    auto [fin, erreur] = std::from_chars(s.data(), s.data() + s.size(), valeur, std::chars_format::general);
    if (erreur == std::errc::result_out_of_range) {
        // Too large gives an infinity, too small a zero.
        // The order of magnitude is where the first significant digit stands
        // relative to the point, moved by the exponent.
        long long ordre = 0;
        bool trouve = false;
        std::size_t position = 0;  // digits seen, point excluded
        for (std::size_t k = 0; k < fin_mantisse; ++k) {
            if (s[k] == '.') continue;
            if (s[k] != '0') {
                ordre = static_cast<long long>(chiffres_avant) - static_cast<long long>(position);
                trouve = true;
                break;
            }
            ++position;
        }
        valeur = (trouve && ordre + exposant > 0) ? HUGE_VAL : 0.0;
    } else if (erreur != std::errc() || fin != s.data() + s.size()) {
        return std::nullopt;
    }
    return negatif ? -valeur : valeur;
}

}  // namespace

std::optional<Montant> Montant::lire(std::string_view texte) {
    std::string_view s = sans_espaces(texte);
    bool negatif = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negatif = s.front() == '-';
        s.remove_prefix(1);
    }
    // Integer part: digit groups; after a space every group has exactly three
    // digits, so that "12 34" (a typo, not an amount) is refused.
    std::int64_t entier = 0;
    int chiffres_significatifs = 0;
    std::size_t chiffres_entier = 0;
    std::size_t chiffres_groupe = 0;
    bool groupe_apres_espace = false;
    while (!s.empty()) {
        if (est_chiffre(s.front())) {
            int chiffre = s.front() - '0';
            if (chiffres_significatifs > 0 || chiffre != 0) ++chiffres_significatifs;
            if (chiffres_significatifs > 13) return std::nullopt;
            entier = entier * 10 + chiffre;
            ++chiffres_entier;
            ++chiffres_groupe;
            s.remove_prefix(1);
        } else if (std::size_t n = longueur_espace(s)) {
            if (chiffres_groupe == 0 || (groupe_apres_espace && chiffres_groupe != 3)) return std::nullopt;
            s.remove_prefix(n);
            if (s.empty() || !est_chiffre(s.front())) return std::nullopt;
            groupe_apres_espace = true;
            chiffres_groupe = 0;
        } else {
            break;
        }
    }
    if (groupe_apres_espace && chiffres_groupe != 3) return std::nullopt;
    std::int64_t decimales = 0;
    std::size_t chiffres_decimales = 0;
    if (!s.empty() && (s.front() == '.' || s.front() == ',')) {
        s.remove_prefix(1);
        while (!s.empty() && est_chiffre(s.front())) {
            if (++chiffres_decimales > 2) return std::nullopt;
            decimales = decimales * 10 + (s.front() - '0');
            s.remove_prefix(1);
        }
        if (chiffres_decimales == 1) decimales *= 10;
    }
    if (!s.empty() || chiffres_entier + chiffres_decimales == 0) return std::nullopt;
    std::int64_t centimes = entier * 100 + decimales;
    return Montant(negatif ? -centimes : centimes);
}

std::string Montant::texte() const {
    std::uint64_t m = magnitude(centimes_);
    std::string resultat = centimes_ < 0 ? "-" : "";
    resultat += std::to_string(m / 100);
    resultat += '.';
    resultat += char('0' + (m % 100) / 10);
    resultat += char('0' + m % 10);
    return resultat;
}

std::string fmt_m(Montant montant) {
    std::uint64_t m = magnitude(montant.centimes());
    std::string entier = std::to_string(m / 100);
    char decimales[2] = {char('0' + (m % 100) / 10), char('0' + m % 10)};
    return mettre_en_forme(montant.centimes() < 0, entier, std::string_view(decimales, 2));
}

std::string fmt_m(double valeur) {
    if (std::isnan(valeur)) return "nan";
    if (std::isinf(valeur)) return valeur < 0 ? "-inf" : "inf";
    // to_chars in fixed form rounds the exact binary value, ties to even;
    // the largest double needs 309 integer digits.
    char tampon[400];
    auto [fin, erreur] = std::to_chars(tampon, tampon + sizeof tampon, valeur, std::chars_format::fixed, 2);
    if (erreur != std::errc()) return "nan";  // cannot happen with this buffer
    std::string_view texte(tampon, static_cast<std::size_t>(fin - tampon));
    bool negatif = texte.front() == '-';  // kept for -0.001 and -0.0: "-0,00"
    if (negatif) texte.remove_prefix(1);
    std::size_t point = texte.find('.');
    return mettre_en_forme(negatif, texte.substr(0, point), texte.substr(point + 1));
}

std::string fmt_m(int valeur) { return fmt_m(static_cast<double>(valeur)); }
std::string fmt_m(long valeur) { return fmt_m(static_cast<double>(valeur)); }
std::string fmt_m(long long valeur) { return fmt_m(static_cast<double>(valeur)); }

std::string fmt_m(bool valeur) { return fmt_m(valeur ? 1.0 : 0.0); }

std::string fmt_m(std::string_view texte) {
    if (auto nombre = lire_nombre_texte(texte)) return fmt_m(*nombre);
    return std::string(texte);
}

std::string fmt_m(const std::string& texte) { return fmt_m(std::string_view(texte)); }

std::string fmt_m(const char* texte) { return texte == nullptr ? std::string() : fmt_m(std::string_view(texte)); }

std::string fmt_m(std::nullopt_t) { return std::string(); }

std::string fmt_m(const std::optional<Montant>& montant) { return montant ? fmt_m(*montant) : std::string(); }

std::string fmt_m(const std::optional<double>& valeur) { return valeur ? fmt_m(*valeur) : std::string(); }

}  // namespace sorvane
