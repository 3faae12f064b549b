// Exact decimal arithmetic for the rules that compute with decimals rather than centimes
// (invoice lines, rates in percent, quantities with three decimals).
//
// A Decimal is an IEEE 754 decimal128 value (34 significant digits) that keeps its exponent
// the way a decimal of the Python world does: 3 × 33.33 is 99.99, 1.50 + 1 is 2.50, and the
// text form writes every kept digit ("89.991", "18.000"). Sums and products of the values of
// this system are exact; a quotient is rounded to 34 digits, ties to even. Rounding to a
// number of decimals is always explicit and names its rule. Plain value, no shared state:
// safe from any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/valeurs/montant.hpp"

namespace sorvane {

// The rounding rules of the system.
enum class Arrondi {
    demi_haut,  // ties away from zero: 2.345 → 2.35, -2.345 → -2.35
    demi_pair,  // ties to the even neighbour: 2.5 → 2, 3.5 → 4
};

class Decimal {
public:
    Decimal();  // 0
    Decimal(std::int64_t entier);
    Decimal(int entier) : Decimal(static_cast<std::int64_t>(entier)) {}
    // The exact value of an amount: 2 decimals.
    static Decimal depuis_montant(Montant m);

    // Reads a decimal written with a point: optional blanks around, an optional sign, digits
    // with an optional fractional part ("89.991", "-0.5", "18", ".5"), optionally an exponent
    // ("1E+3"). nullopt for anything else (comma, letters, empty text, NaN, infinity, more than
    // 34 significant digits).
    static std::optional<Decimal> lire(std::string_view texte);
    // Same as lire, but an empty or unreadable text counts as 0 (stored optional columns).
    static Decimal lire_ou_zero(const std::optional<std::string>& texte);

    // Plain notation with every kept digit, never an exponent: "89.991", "-0.05", "18.000",
    // "100". Readable back by `lire` with the same value and exponent.
    std::string texte() const;

    // Rounded to `decimales` places (0 for whole units) by `regle`; the result carries exactly
    // that many decimals (10 at 2 gives 10.00).
    Decimal arrondi(int decimales, Arrondi regle) const;
    // Rounded to `chiffres` significant digits by `regle` when it has more; unchanged otherwise
    // (11.00 stays 11.00 at any count).
    Decimal chiffres_significatifs(int chiffres, Arrondi regle = Arrondi::demi_pair) const;
    // The amount of a value that has at most 2 decimals; a value with more is first rounded
    // by `regle`.
    Montant en_montant(Arrondi regle = Arrondi::demi_haut) const;
    // The nearest double.
    double en_double() const;

    bool est_zero() const;
    bool est_negatif() const;  // strictly below 0

    Decimal operator-() const;
    friend Decimal operator+(const Decimal& a, const Decimal& b);
    friend Decimal operator-(const Decimal& a, const Decimal& b);
    friend Decimal operator*(const Decimal& a, const Decimal& b);
    // Throws std::domain_error on a division by zero.
    friend Decimal operator/(const Decimal& a, const Decimal& b);
    Decimal& operator+=(const Decimal& b) { return *this = *this + b; }
    Decimal& operator-=(const Decimal& b) { return *this = *this - b; }
    // Compares values, not representations: 2.50 == 2.5.
    friend bool operator==(const Decimal& a, const Decimal& b);
    friend std::partial_ordering operator<=>(const Decimal& a, const Decimal& b);

private:
    friend struct AccesDecimal;
    std::uint64_t w_[2] = {0, 0};  // the BID128 encoding, low word first
};

}  // namespace sorvane
