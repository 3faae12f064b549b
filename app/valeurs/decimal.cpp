#include "app/valeurs/decimal.hpp"

#include <cctype>
#include <cstring>
#include <stdexcept>

// The library is linked in its "by value, rounding and flags passed" form (libbidgcc000).
#define DECIMAL_CALL_BY_REFERENCE 0
#define DECIMAL_GLOBAL_ROUNDING 0
#define DECIMAL_GLOBAL_EXCEPTION_FLAGS 0
extern "C" {
#include <bid_conf.h>
#include <bid_functions.h>
}

namespace sorvane {

namespace {

BID_UINT128 brut(const std::uint64_t (&w)[2]) {
    BID_UINT128 b;
    b.w[0] = w[0];
    b.w[1] = w[1];
    return b;
}

Decimal de(BID_UINT128 b);

BID_UINT128 depuis_chaine(const std::string& s) {
    _IDEC_flags f = 0;
    std::string copie = s;
    return bid128_from_string(copie.data(), BID_ROUNDING_TO_NEAREST, &f);
}

unsigned mode(Arrondi r) { return r == Arrondi::demi_haut ? BID_ROUNDING_TIES_AWAY : BID_ROUNDING_TO_NEAREST; }

}  // namespace

struct AccesDecimal {
    static BID_UINT128 b(const Decimal& d) { return brut(d.w_); }
    static Decimal d(BID_UINT128 b) {
        Decimal r;
        r.w_[0] = b.w[0];
        r.w_[1] = b.w[1];
        return r;
    }
};

namespace {
Decimal de(BID_UINT128 b) { return AccesDecimal::d(b); }
BID_UINT128 bd(const Decimal& d) { return AccesDecimal::b(d); }
}  // namespace

Decimal::Decimal() {
    auto z = bid128_from_int64(0);
    w_[0] = z.w[0];
    w_[1] = z.w[1];
}

Decimal::Decimal(std::int64_t entier) {
    auto z = bid128_from_int64(entier);
    w_[0] = z.w[0];
    w_[1] = z.w[1];
}

Decimal Decimal::depuis_montant(Montant m) {
    // centimes × 10^-2 keeps exactly two decimals.
    return de(depuis_chaine(std::to_string(m.centimes()) + "E-2"));
}

std::optional<Decimal> Decimal::lire(std::string_view texte) {
    std::size_t i = 0, n = texte.size();
    while (i < n && std::isspace(static_cast<unsigned char>(texte[i]))) ++i;
    while (n > i && std::isspace(static_cast<unsigned char>(texte[n - 1]))) --n;
    std::string s(texte.substr(i, n - i));
    std::size_t k = 0;
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
    int chiffres = 0, significatifs = 0;
    bool point = false;
    for (; k < s.size(); ++k) {
        char ch = s[k];
        if (std::isdigit(static_cast<unsigned char>(ch))) {
            ++chiffres;
            if (significatifs > 0 || ch != '0') ++significatifs;
        } else if (ch == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (chiffres == 0 || significatifs > 34) return std::nullopt;
    if (k < s.size()) {
        if (s[k] != 'e' && s[k] != 'E') return std::nullopt;
        ++k;
        if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
        std::size_t debut = k;
        while (k < s.size() && std::isdigit(static_cast<unsigned char>(s[k]))) ++k;
        if (k == debut || k != s.size() || k - debut > 4) return std::nullopt;
    }
    _IDEC_flags f = 0;
    auto b = bid128_from_string(s.data(), BID_ROUNDING_TO_NEAREST, &f);
    if (bid128_isNaN(b) || bid128_isInf(b) || (f & BID_INEXACT_EXCEPTION)) return std::nullopt;
    return de(b);
}

Decimal Decimal::lire_ou_zero(const std::optional<std::string>& texte) {
    if (!texte) return Decimal();
    auto d = lire(*texte);
    return d ? *d : Decimal();
}

std::string Decimal::texte() const {
    char tampon[64];
    _IDEC_flags f = 0;
    bid128_to_string(tampon, bd(*this), &f);
    // The library writes "[-+]<coefficient>E[-+]<exponent>".
    std::string s(tampon);
    bool negatif = !s.empty() && s[0] == '-';
    std::size_t e = s.find('E');
    std::string coef = s.substr(1, e - 1);
    int exposant = std::stoi(s.substr(e + 1));
    std::string r;
    if (exposant >= 0) {
        r = coef == "0" ? "0" : coef + std::string(static_cast<std::size_t>(exposant), '0');
    } else {
        std::size_t dec = static_cast<std::size_t>(-exposant);
        if (coef.size() <= dec) coef = std::string(dec - coef.size() + 1, '0') + coef;
        r = coef.substr(0, coef.size() - dec) + "." + coef.substr(coef.size() - dec);
    }
    return negatif ? "-" + r : r;
}

Decimal Decimal::arrondi(int decimales, Arrondi regle) const {
    _IDEC_flags f = 0;
    auto quantum = depuis_chaine("1E" + std::to_string(-decimales));
    return de(bid128_quantize(bd(*this), quantum, mode(regle), &f));
}

Decimal Decimal::chiffres_significatifs(int chiffres, Arrondi regle) const {
    if (est_zero()) return *this;
    _IDEC_flags f = 0;
    int e = bid128_ilogb(bd(*this), &f);  // exponent of the leading digit
    auto quantum = depuis_chaine("1E" + std::to_string(e - chiffres + 1));
    auto r = de(bid128_quantize(bd(*this), quantum, mode(regle), &f));
    return r == *this ? *this : r;
}

Montant Decimal::en_montant(Arrondi regle) const {
    _IDEC_flags f = 0;
    auto q = bd(arrondi(2, regle));
    auto cent = bid128_from_int64(100);
    auto c = bid128_mul(q, cent, BID_ROUNDING_TO_NEAREST, &f);
    return Montant::depuis_centimes(bid128_to_int64_rnint(c, &f));
}

double Decimal::en_double() const {
    _IDEC_flags f = 0;
    return bid128_to_binary64(bd(*this), BID_ROUNDING_TO_NEAREST, &f);
}

bool Decimal::est_zero() const { return bid128_isZero(bd(*this)); }

bool Decimal::est_negatif() const { return !est_zero() && bid128_isSigned(bd(*this)); }

Decimal Decimal::operator-() const { return de(bid128_negate(bd(*this))); }

Decimal operator+(const Decimal& a, const Decimal& b) {
    _IDEC_flags f = 0;
    return de(bid128_add(bd(a), bd(b), BID_ROUNDING_TO_NEAREST, &f));
}

Decimal operator-(const Decimal& a, const Decimal& b) {
    _IDEC_flags f = 0;
    return de(bid128_sub(bd(a), bd(b), BID_ROUNDING_TO_NEAREST, &f));
}

Decimal operator*(const Decimal& a, const Decimal& b) {
    _IDEC_flags f = 0;
    return de(bid128_mul(bd(a), bd(b), BID_ROUNDING_TO_NEAREST, &f));
}

Decimal operator/(const Decimal& a, const Decimal& b) {
    if (b.est_zero()) throw std::domain_error("division décimale par zéro");
    _IDEC_flags f = 0;
    return de(bid128_div(bd(a), bd(b), BID_ROUNDING_TO_NEAREST, &f));
}

bool operator==(const Decimal& a, const Decimal& b) {
    _IDEC_flags f = 0;
    return bid128_quiet_equal(bd(a), bd(b), &f) != 0;
}

std::partial_ordering operator<=>(const Decimal& a, const Decimal& b) {
    _IDEC_flags f = 0;
    if (bid128_quiet_less(bd(a), bd(b), &f)) return std::partial_ordering::less;
    if (bid128_quiet_equal(bd(a), bd(b), &f)) return std::partial_ordering::equivalent;
    return std::partial_ordering::greater;
}

}  // namespace sorvane
