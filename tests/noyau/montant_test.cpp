/*
 * Checks Montant, an exact amount held as a 64-bit count of centimes, through its arithmetic, its
 * reading of typed text and its plain text form, then fmt_m, which writes values of several types
 * for display with a decimal comma and grouped thousands. The two treat bad text differently:
 * Montant::lire refuses it, while fmt_m hands it back unchanged.
 */
#include "app/valeurs/montant.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using sorvane::fmt_m;
using sorvane::Montant;

namespace {

// Expected texts are written with plain spaces for readability; every one of
// them stands for U+00A0.
std::string insecable(std::string s) {
    std::string r;
    // Replaces each ASCII space by the two bytes of U+00A0 and copies other bytes as they are, so
    // multi-byte characters such as "€" survive. It cannot serve for an expected text that must
    // keep a plain space.
    for (char c : s) r += c == ' ' ? std::string("\xC2\xA0") : std::string(1, c);
    return r;
}

constexpr Montant M(std::int64_t centimes) { return Montant::depuis_centimes(centimes); }

}  // namespace

TEST(Montant, ArithmetiqueEtComparaisonsExactes) {
    // These checks run at compile time, so they also require the operations to stay constexpr.
    static_assert(Montant().centimes() == 0);
    static_assert((M(10) + M(20)).centimes() == 30);
    static_assert((M(10) - M(25)).centimes() == -15);
    static_assert((-M(7)).centimes() == -7);
    static_assert(M(1) < M(2) && M(-1) < M(0) && M(5) == M(5) && M(5) != M(6));

    // 0.1 + 0.2 in centimes is exactly 0.30, which a double would not give.
    Montant total;
    for (int i = 0; i < 10; ++i) total += M(10);
    total -= M(70);
    EXPECT_EQ(total, M(30));
    EXPECT_EQ(M(10) + M(20), M(30));
    EXPECT_GT(M(Montant::CENTIMES_MAX), M(Montant::CENTIMES_MAX - 1));
}

TEST(Montant, LireAccepteLesFormesSaisies) {
    // The literals are split after a hexadecimal escape because the escape would otherwise take in
    // the digits that follow it. Plain space, U+00A0 and U+202F are all accepted between
    // thousands.
    const std::vector<std::pair<std::string, std::int64_t>> cas = {
        {"1234.5", 123450},
        {"1234,50", 123450},
        {"1 234,50", 123450},
        {"1\xC2\xA0" "234,50", 123450},
        {"1\xE2\x80\xAF" "234,50", 123450},
        {"12 345 678", 1234567800},
        {"-0,01", -1},
        {"+3", 300},
        {"  42 ", 4200},
        {"\xC2\xA0" "42\xC2\xA0", 4200},
        {"0", 0},
        {"-0,00", 0},
        {"007.10", 710},
        {",5", 50},
        {"5.", 500},
        {"9999999999999.99", 999999999999999},
        {"-9 999 999 999 999,99", -999999999999999},
        {"0000000000000001", 100},
    };
    for (const auto& [texte, centimes] : cas) {
        auto m = Montant::lire(texte);
        ASSERT_TRUE(m.has_value()) << "«" << texte << "»";
        EXPECT_EQ(m->centimes(), centimes) << "«" << texte << "»";
    }
}

TEST(Montant, LireRefuseCeQuiNEstPasUnMontantExact) {
    // Nothing is rounded or guessed: a third decimal is refused even in "1.234", and grouped
    // digits must come in threes, so "12 34" fails. "10000000000000" is just above the largest
    // amount, 9999999999999.99.
    const std::vector<std::string> cas = {
        "", " ", "-", "+", ".", ",", "abc", "12a", "1.234", "0,001", "1.2.3", "1,2,3", "1e3", "--1", "+-1",
        "- 1", "12 34", "1 2345", " 1 234 5", "1  234", "1 ,5", "12 .5", "1_000", "0x10", "nan", "inf",
        "10000000000000", "99999999999999.99", "9223372036854775807", "1234.5€",
    };
    for (const auto& texte : cas) EXPECT_FALSE(Montant::lire(texte).has_value()) << "«" << texte << "»";
}

TEST(Montant, TexteSimpleRelisible) {
    // The smallest int64 has no positive counterpart, so writing it must not rely on negating it.
    const std::vector<std::pair<std::int64_t, std::string>> cas = {
        {0, "0.00"}, {1, "0.01"}, {-1, "-0.01"}, {123450, "1234.50"}, {-100, "-1.00"},
        {999999999999999, "9999999999999.99"}, {std::numeric_limits<std::int64_t>::min(), "-92233720368547758.08"},
    };
    for (const auto& [centimes, texte] : cas) {
        EXPECT_EQ(M(centimes).texte(), texte);
        // Only amounts within the limits of lire can make the round trip; the smallest int64 is
        // written but not read back.
        if (centimes >= -Montant::CENTIMES_MAX && centimes <= Montant::CENTIMES_MAX) {
            EXPECT_EQ(Montant::lire(texte), M(centimes)) << texte;
        }
    }
}

TEST(FmtM, NombresFlottantsArrondisDepuisLaValeurBinaire) {
    // Rounding uses the value the double really holds, not its decimal spelling, and only exact
    // ties go to even. The sign stays when the result shows as zero, and 1e20 is beyond int64, so
    // large values cannot pass through a count of centimes.
    const std::vector<std::pair<double, std::string>> cas = {
        {1234567.891, "1 234 567,89"},
        {-1234.5, "-1 234,50"},
        {0, "0,00"},
        {1000, "1 000,00"},
        {100, "100,00"},
        {999999.999, "1 000 000,00"},
        {0.125, "0,12"},   // exact tie: to even
        {0.375, "0,38"},   // exact tie: to even
        {2.675, "2,67"},   // held as 2.67499999...
        {1234.005, "1 234,01"},  // held as 1234.00500000000010...
        {999.995, "1 000,00"},
        {-0.001, "-0,00"},
        {-0.0, "-0,00"},
        {9999999999999.99, "9 999 999 999 999,99"},
        {1e20, "100 000 000 000 000 000 000,00"},
    };
    for (const auto& [valeur, attendu] : cas) EXPECT_EQ(fmt_m(valeur), insecable(attendu)) << valeur;

    EXPECT_EQ(fmt_m(std::numeric_limits<double>::quiet_NaN()), "nan");
    // The sign of a NaN is dropped, whereas that of an infinity is kept.
    EXPECT_EQ(fmt_m(-std::numeric_limits<double>::quiet_NaN()), "nan");
    EXPECT_EQ(fmt_m(std::numeric_limits<double>::infinity()), "inf");
    EXPECT_EQ(fmt_m(-std::numeric_limits<double>::infinity()), "-inf");
    // The separators number (309 - 1) / 3 = 102, for 516 bytes in all; the length is in bytes, not
    // characters.
    EXPECT_EQ(fmt_m(std::numeric_limits<double>::max()).size(), 309u + 102u * 2 + 3u);  // 309 digits, 102 two-byte NBSP, ",00"
}

TEST(FmtM, MontantsExacts) {
    const std::vector<std::pair<std::int64_t, std::string>> cas = {
        {999999999999999, "9 999 999 999 999,99"},
        {-999999999999999, "-9 999 999 999 999,99"},
        {0, "0,00"},
        {-1, "-0,01"},
        {5, "0,05"},
        {100000, "1 000,00"},
        {12345678, "123 456,78"},
        {std::numeric_limits<std::int64_t>::min(), "-92 233 720 368 547 758,08"},
    };
    for (const auto& [centimes, attendu] : cas) EXPECT_EQ(fmt_m(M(centimes)), insecable(attendu)) << centimes;
    EXPECT_EQ(fmt_m(std::optional<Montant>(M(150))), "1,50");
    // An absent amount gives an empty text, distinct from the "0,00" of a real zero.
    EXPECT_EQ(fmt_m(std::optional<Montant>()), "");
}

TEST(FmtM, AutresTypesDeValeur) {
    EXPECT_EQ(fmt_m(std::nullopt), "");
    EXPECT_EQ(fmt_m(std::optional<double>()), "");
    EXPECT_EQ(fmt_m(std::optional<double>(2.5)), "2,50");
    EXPECT_EQ(fmt_m(true), "1,00");
    EXPECT_EQ(fmt_m(false), "0,00");
    EXPECT_EQ(fmt_m(0), "0,00");
    // A plain integer counts whole units, not centimes: 1000 gives "1 000,00", the same as
    // M(100000).
    EXPECT_EQ(fmt_m(-1234567), insecable("-1 234 567,00"));
    EXPECT_EQ(fmt_m(std::int64_t{1000}), insecable("1 000,00"));
    EXPECT_EQ(fmt_m(1000LL), insecable("1 000,00"));
}

TEST(FmtM, TexteNombreAvecPointSinonInchange) {
    // Text is read with a point only, so "12,50" is returned as it is although Montant::lire
    // accepts a comma. Exponents are allowed; a value too large becomes inf and one too small
    // becomes zero.
    const std::vector<std::pair<std::string, std::string>> cas = {
        {"1234.5", "1 234,50"},
        {"  1234.5\n", "1 234,50"},
        {"-0.001", "-0,00"},
        {"+12", "12,00"},
        {"1e3", "1 000,00"},
        {"2.5E-1", "0,25"},
        {".5", "0,50"},
        {"5.", "5,00"},
        {"2.675", "2,67"},
        {"1e400", "inf"},
        {"-1e400", "-inf"},
        {"1e-400", "0,00"},
        {"0.000e999999999999", "0,00"},
        // Not numbers: the text comes back as it is.
        {"abc", "abc"},
        {"", ""},
        {"12,50", "12,50"},
        {"1e", "1e"},
        {".", "."},
        {"-", "-"},
        {"e5", "e5"},
        {"0x1p3", "0x1p3"},
        {"12.5€", "12.5€"},
    };
    for (const auto& [texte, attendu] : cas) {
        EXPECT_EQ(fmt_m(texte), insecable(attendu)) << "«" << texte << "»";
        // The const char* form must give the same result as std::string.
        EXPECT_EQ(fmt_m(texte.c_str()), insecable(attendu)) << "«" << texte << "»";
    }
    // Compared without insecable, because the text is not read as a number and its plain space
    // must come back untouched.
    EXPECT_EQ(fmt_m("1 234.5"), "1 234.5");
    EXPECT_EQ(fmt_m(std::string_view("3.5")), "3,50");
}
