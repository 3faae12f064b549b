/*
 * Converts database values to and from their C++ types and looks up columns in a result row. The
 * free functions write and parse dates, timestamps and hexadecimal bytes; the parsers answer
 * nullopt on malformed text. The `Valeur` conversions try the alternatives held in `v_` in turn
 * and throw through `erreur_type` when none fits.
 */
#include "app/db/valeur.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace sorvane::db {

namespace {

// Reads exactly `chiffres` digits, without sign or spaces. `pos` and `out` change only on success.
bool lire_nombre(std::string_view t, std::size_t& pos, std::size_t chiffres, int& out) {
    if (pos + chiffres > t.size()) return false;
    int v = 0;
    for (std::size_t i = 0; i < chiffres; ++i) {
        char c = t[pos + i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    pos += chiffres;
    out = v;
    return true;
}

// Consumes `c` only when it is there, so callers can use it for both required and optional
// separators.
bool attendre(std::string_view t, std::size_t& pos, char c) {
    if (pos < t.size() && t[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

}  // namespace

namespace {

// `n` on `largeur` digits, zeros in front; `n` must fit.
char* chiffres(char* p, unsigned n, int largeur) {
    // Fills from the right: 7 on two digits gives "07". A number too large would lose its leading
    // digits.
    for (int i = largeur - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + n % 10);
        n /= 10;
    }
    return p + largeur;
}

}  // namespace

// Written by hand rather than through printf: bulk writes format a date or two on every row.
std::string date_vers_texte(std::chrono::year_month_day d) {
    const int a = static_cast<int>(d.year());
    const unsigned m = static_cast<unsigned>(d.month()), j = static_cast<unsigned>(d.day());
    // Values that do not fit the fixed ten characters go through snprintf. The date's validity is
    // not checked: month 13 is written as it stands.
    if (a < 0 || a > 9999 || m > 99 || j > 99) {
        char tampon[32];
        std::snprintf(tampon, sizeof tampon, "%04d-%02u-%02u", a, m, j);
        return tampon;
    }
    char t[10];
    chiffres(t, static_cast<unsigned>(a), 4);
    t[4] = '-';
    chiffres(t + 5, m, 2);
    t[7] = '-';
    chiffres(t + 8, j, 2);
    return std::string(t, sizeof t);
}

std::string horodatage_vers_texte(Horodatage h) {
    using namespace std::chrono;
    // `floor` rounds towards the earlier day, so the time of day stays non-negative before 1970:
    // one second before the epoch gives 1969-12-31 23:59:59.
    auto jour = floor<days>(h);
    year_month_day d{jour};
    hh_mm_ss<microseconds> heure{h - jour};
    std::string r = date_vers_texte(d);
    // Exactly the longest case: a space, eight characters of time, a point and six digits.
    char t[16];
    char* p = t;
    *p++ = ' ';
    p = chiffres(p, static_cast<unsigned>(heure.hours().count()), 2);
    *p++ = ':';
    p = chiffres(p, static_cast<unsigned>(heure.minutes().count()), 2);
    *p++ = ':';
    p = chiffres(p, static_cast<unsigned>(heure.seconds().count()), 2);
    // Whole seconds carry no fraction; 500 microseconds give ".000500".
    if (auto micro = heure.subseconds().count(); micro != 0) {
        *p++ = '.';
        p = chiffres(p, static_cast<unsigned>(micro), 6);
    }
    r.append(t, p);
    return r;
}

std::optional<std::chrono::year_month_day> texte_vers_date(std::string_view t) {
    using namespace std::chrono;
    std::size_t pos = 0;
    int a, m, j;
    if (!lire_nombre(t, pos, 4, a) || !attendre(t, pos, '-') || !lire_nombre(t, pos, 2, m) ||
        !attendre(t, pos, '-') || !lire_nombre(t, pos, 2, j))
        return std::nullopt;
    // What follows the separator is not examined, so a timestamp can be read as its date.
    if (pos < t.size() && t[pos] != ' ' && t[pos] != 'T') return std::nullopt;
    year_month_day d{year{a}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(j)}};
    // Refuses well-formed but impossible dates such as 2023-02-29.
    if (!d.ok()) return std::nullopt;
    return d;
}

std::optional<Horodatage> texte_vers_horodatage(std::string_view t) {
    using namespace std::chrono;
    // A text of ten characters is a date alone and gives midnight.
    auto d = texte_vers_date(t.substr(0, 10));
    if (!d || (t.size() > 10 && t[10] != ' ' && t[10] != 'T')) return std::nullopt;
    Horodatage h = sys_days{*d};
    if (t.size() <= 10) return h;
    std::size_t pos = 11;
    int hh, mm, ss = 0;
    if (!lire_nombre(t, pos, 2, hh) || !attendre(t, pos, ':') || !lire_nombre(t, pos, 2, mm))
        return std::nullopt;
    // Seconds may be absent and then count as zero, but a colon must be followed by two digits.
    if (attendre(t, pos, ':') && !lire_nombre(t, pos, 2, ss)) return std::nullopt;
    if (hh > 23 || mm > 59 || ss > 59) return std::nullopt;
    long long micro = 0;
    if (attendre(t, pos, '.')) {
        std::size_t n = 0;
        while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') {
            // A seventh decimal is refused, not rounded.
            if (n == 6) return std::nullopt;
            micro = micro * 10 + (t[pos] - '0');
            ++pos;
            ++n;
        }
        if (n == 0) return std::nullopt;
        // Scales to microseconds: ".5" reads 5 with n = 1, then five multiplications give 500000.
        for (; n < 6; ++n) micro *= 10;
    }
    std::string_view reste = t.substr(pos);
    // Only spellings of UTC are accepted, since no offset is applied to the result.
    if (!(reste.empty() || reste == "Z" || reste == "+00" || reste == "+00:00")) return std::nullopt;
    return h + hours{hh} + minutes{mm} + seconds{ss} + microseconds{micro};
}

// Bytes 0a and ff give "\x0aff", the hexadecimal form PostgreSQL uses for BYTEA.
std::string octets_vers_hex(const Octets& o) {
    static constexpr char chiffres[] = "0123456789abcdef";
    std::string r = "\\x";
    r.reserve(2 + 2 * o.size());
    for (auto b : o) {
        r += chiffres[b >> 4];
        r += chiffres[b & 0x0f];
    }
    return r;
}

std::optional<Octets> hex_vers_octets(std::string_view t) {
    // The prefix counts two characters, so an even total means whole bytes; the prefix alone gives
    // an empty result.
    if (t.size() < 2 || t[0] != '\\' || t[1] != 'x' || t.size() % 2 != 0) return std::nullopt;
    auto val = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    Octets r;
    r.reserve((t.size() - 2) / 2);
    for (std::size_t i = 2; i < t.size(); i += 2) {
        int h = val(t[i]), l = val(t[i + 1]);
        if (h < 0 || l < 0) return std::nullopt;
        r.push_back(static_cast<std::uint8_t>(h * 16 + l));
    }
    return r;
}

// Always throws, which is why the conversions end on a call to it without returning a value.
void Valeur::erreur_type(const char* attendu) const {
    throw std::runtime_error("Valeur « " + texte() + " » illisible comme " + attendu);
}

std::int64_t Valeur::vers_entier() const {
    if (auto i = std::get_if<std::int64_t>(&v_)) return *i;
    if (auto b = std::get_if<bool>(&v_)) return *b ? 1 : 0;
    if (auto d = std::get_if<double>(&v_)) {
        // The bound lies just under 2^63, so the cast cannot overflow. NaN fails the first test
        // and infinities the second.
        if (std::trunc(*d) == *d && std::fabs(*d) < 9.2e18) return static_cast<std::int64_t>(*d);
        erreur_type("entier");
    }
    if (auto s = std::get_if<std::string>(&v_)) {
        // PostgreSQL answers SUM/AVG of integers as numeric text ("1234" or "1234.00").
        std::string_view t = *s;
        std::size_t point = t.find('.');
        if (point != std::string_view::npos) {
            // "1234.00" is cut to "1234", while "1234.50" is refused so that no fraction is lost
            // silently.
            if (t.find_first_not_of('0', point + 1) != std::string_view::npos) erreur_type("entier");
            t = t.substr(0, point);
        }
        std::int64_t r = 0;
        auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), r);
        // Requires the whole text to be consumed, and also refuses numbers beyond 64 bits.
        if (ec != std::errc() || p != t.data() + t.size() || t.empty()) erreur_type("entier");
        return r;
    }
    erreur_type("entier");
}

double Valeur::vers_reel() const {
    if (auto d = std::get_if<double>(&v_)) return *d;
    // Integers beyond 2^53 may be rounded.
    if (auto i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
    if (auto b = std::get_if<bool>(&v_)) return *b ? 1.0 : 0.0;
    if (auto s = std::get_if<std::string>(&v_)) {
        double r = 0;
        auto [p, ec] = std::from_chars(s->data(), s->data() + s->size(), r);
        if (ec != std::errc() || p != s->data() + s->size() || s->empty()) erreur_type("réel");
        return r;
    }
    erreur_type("réel");
}

bool Valeur::vers_booleen() const {
    if (auto b = std::get_if<bool>(&v_)) return *b;
    if (auto i = std::get_if<std::int64_t>(&v_)) return *i != 0;
    if (auto s = std::get_if<std::string>(&v_)) {
        // Matching is exact: "TRUE" throws, as does a double, even 1.0.
        if (*s == "t" || *s == "true" || *s == "1") return true;
        if (*s == "f" || *s == "false" || *s == "0") return false;
    }
    erreur_type("booléen");
}

// Never throws for a type mismatch: a null value comes back as the word "NULL", so callers who
// must tell it apart have to test beforehand.
std::string Valeur::vers_texte() const {
    if (auto s = std::get_if<std::string>(&v_)) return *s;
    return texte();
}

Octets Valeur::vers_octets() const {
    if (auto o = std::get_if<Octets>(&v_)) return *o;
    // A value stored as text in a BLOB column (SQLite keeps what it was given).
    if (auto s = std::get_if<std::string>(&v_)) return Octets(s->begin(), s->end());
    erreur_type("octets");
}

std::string Valeur::texte() const {
    struct Visiteur {
        std::string operator()(std::monostate) const { return "NULL"; }
        std::string operator()(std::int64_t i) const { return std::to_string(i); }
        std::string operator()(double d) const {
            char tampon[64];
            // Without a precision, `to_chars` writes the shortest text that reads back to the same
            // double: 0.1 gives "0.1".
            auto [p, ec] = std::to_chars(tampon, tampon + sizeof tampon, d);
            return std::string(tampon, p);
        }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(bool b) const { return b ? "true" : "false"; }
        std::string operator()(const Octets& o) const { return octets_vers_hex(o); }
    };
    return std::visit(Visiteur{}, v_);
}

const Valeur& Ligne::operator[](std::size_t i) const {
    if (i >= valeurs_.size())
        throw std::out_of_range("colonne " + std::to_string(i) + " hors de la ligne");
    return valeurs_[i];
}

std::size_t Ligne::index(std::string_view nom) const {
    // With duplicate names, as a join can produce, the first column wins.
    for (std::size_t i = 0; i < noms_->size(); ++i)
        if ((*noms_)[i] == nom) return i;
    throw std::out_of_range("colonne « " + std::string(nom) + " » absente du résultat");
}

// `index` checks the name only, so this relies on a row holding one value per name.
const Valeur& Ligne::operator[](std::string_view nom) const { return valeurs_[index(nom)]; }

}  // namespace sorvane::db
