// Money: an exact count of centimes, and the French display of amounts.
//
// A Montant is a plain value (8 bytes, trivially copyable): no heap, no shared
// state, safe to use from any thread. Amounts of the system hold at most 15
// digits, 2 of them decimals (|amount| <= 9 999 999 999 999,99); the type
// itself computes on the full int64 range and does not check overflow in
// arithmetic: callers add amounts that were each read through `lire` or from
// the database, whose sums stay far below the int64 limit.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sorvane {

class Montant {
public:
    // Largest amount a user may enter: 15 digits, 2 of them decimals.
    static constexpr std::int64_t CENTIMES_MAX = 999'999'999'999'999;

    constexpr Montant() = default;
    static constexpr Montant depuis_centimes(std::int64_t centimes) { return Montant(centimes); }
    constexpr std::int64_t centimes() const { return centimes_; }

    constexpr Montant operator-() const { return Montant(-centimes_); }
    constexpr Montant& operator+=(Montant autre) { centimes_ += autre.centimes_; return *this; }
    constexpr Montant& operator-=(Montant autre) { centimes_ -= autre.centimes_; return *this; }
    friend constexpr Montant operator+(Montant a, Montant b) { return a += b; }
    friend constexpr Montant operator-(Montant a, Montant b) { return a -= b; }
    friend constexpr auto operator<=>(Montant, Montant) = default;
    friend constexpr bool operator==(Montant, Montant) = default;

    // Reads an amount typed by a user: optional blanks around, an optional
    // sign ("+" or "-"), digits that may be grouped by spaces (normal, U+00A0
    // or U+202F), then an optional decimal point or comma followed by one or
    // two digits ("1234.5", "1 234,50", "-0,01", ",5"). Anything else (more
    // than two decimals, a letter, an exponent, an empty text, more than 13
    // integer digits, i.e. more than CENTIMES_MAX) gives nullopt.
    static std::optional<Montant> lire(std::string_view texte);

    // Plain machine form: optional "-", integer digits, ".", two decimals
    // ("1234.50", "-0.01", "0.00"). Readable back by `lire`.
    std::string texte() const;

private:
    constexpr explicit Montant(std::int64_t c) : centimes_(c) {}
    std::int64_t centimes_ = 0;
};

// French display of amounts: two decimals, U+00A0 between groups of three
// digits, a decimal comma, a leading "-" for negatives. UTF-8 result.

// Exact: 999999999999999 centimes gives "9 999 999 999 999,99".
std::string fmt_m(Montant montant);

// Rounds the exact binary value of the double to two decimals, ties to even
// (what printf("%.2f") does): 2.675 gives "2,67", -0.001 gives "-0,00".
// NaN and the infinities give "nan", "inf" and "-inf".
std::string fmt_m(double valeur);

// Integers go through the double they convert to, as every other number
// does: exact for any |valeur| up to 2^53.
std::string fmt_m(int valeur);
std::string fmt_m(long valeur);
std::string fmt_m(long long valeur);

// true gives "1,00", false "0,00".
std::string fmt_m(bool valeur);

// A text holding a number written with a decimal point (blanks around
// ignored, exponent allowed: "1234.5", " -3e2 ") is formatted as that number;
// any other text ("abc", "", "12,50") comes back unchanged.
std::string fmt_m(std::string_view texte);
std::string fmt_m(const std::string& texte);
std::string fmt_m(const char* texte);

// An absent value gives the empty text.
std::string fmt_m(std::nullopt_t);
std::string fmt_m(const std::optional<Montant>& montant);
std::string fmt_m(const std::optional<double>& valeur);

}  // namespace sorvane
