// Exact decimals: exponents kept like a Python decimal, the two named roundings, reading.
#include <gtest/gtest.h>

#include "app/valeurs/decimal.hpp"

namespace sorvane {
namespace {

// Only for literals known to be readable, since the result is dereferenced without a test. Texts
// that must be refused go through Decimal::lire directly.
Decimal d(const char* s) { return *Decimal::lire(s); }

// Results are compared as text because == ignores trailing zeros. A product adds the decimals of
// its factors: 3.000 (three) by 33.33 (two) gives 99.99000 (five). A sum keeps the longer scale,
// as in 1.50 + 1 = 2.50.
TEST(Decimal, GardeLesExposantsCommeUnDecimalPython) {
    struct Cas {
        Decimal valeur;
        const char* texte;
    };
    for (const auto& c : std::vector<Cas>{
             {d("3") * d("33.33"), "99.99"},
             {d("99.99") * (Decimal(1) - d("10") / Decimal(100)), "89.991"},
             {d("3.000") * d("33.33"), "99.99000"},
             {d("1.50") + Decimal(1), "2.50"},
             {d("18.000"), "18.000"},
             {d("-0.05"), "-0.05"},
             {d("100") / Decimal(4), "25"},
             {d("1E+3"), "1000"},
             {Decimal::depuis_montant(Montant::depuis_centimes(-5)), "-0.05"},
             {Decimal(), "0"},
         })
        EXPECT_EQ(c.valeur.texte(), c.texte);
}

// The rules differ only on exact ties. demi_haut moves away from zero, so -2.345 gives -2.35;
// demi_pair goes to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. Rounding to more decimals
// than the value has pads it: "10" becomes "10.00".
TEST(Decimal, DeuxArrondisNommes) {
    struct Cas {
        const char* valeur;
        int decimales;
        Arrondi regle;
        const char* attendu;
    };
    for (const auto& c : std::vector<Cas>{
             {"2.345", 2, Arrondi::demi_haut, "2.35"},
             {"2.344", 2, Arrondi::demi_haut, "2.34"},
             {"-2.345", 2, Arrondi::demi_haut, "-2.35"},
             {"0.125", 2, Arrondi::demi_haut, "0.13"},
             {"10", 2, Arrondi::demi_haut, "10.00"},
             {"0.125", 2, Arrondi::demi_pair, "0.12"},
             {"0.5", 0, Arrondi::demi_pair, "0"},
             {"1.5", 0, Arrondi::demi_pair, "2"},
             {"2.5", 0, Arrondi::demi_pair, "2"},
             {"3.5", 0, Arrondi::demi_pair, "4"},
             {"100.5", 0, Arrondi::demi_pair, "100"},
             {"421.2", 0, Arrondi::demi_pair, "421"},
             {"-2.5", 0, Arrondi::demi_pair, "-2"},
         })
        EXPECT_EQ(d(c.valeur).arrondi(c.decimales, c.regle).texte(), c.attendu) << c.valeur;
}

TEST(Decimal, LectureEtComparaisons) {
    // The last text is well formed but has 35 digits: a number too long is refused, not rounded.
    for (const char* mauvais : {"", " ", "1,5", "abc", "1.2.3", "NaN", "Infinity", "1e", "--1",
                                "12345678901234567890123456789012345"})
        EXPECT_FALSE(Decimal::lire(mauvais)) << mauvais;
    EXPECT_EQ(Decimal::lire(" .5 ")->texte(), "0.5");
    EXPECT_EQ(Decimal::lire_ou_zero(std::nullopt), Decimal());
    // Absent and unreadable texts both give zero; a caller that must tell them from a real zero
    // needs lire.
    EXPECT_EQ(Decimal::lire_ou_zero(std::string("x")), Decimal());
    EXPECT_TRUE(d("2.50") == d("2.5"));
    EXPECT_TRUE(d("-0.01") < Decimal());
    EXPECT_TRUE(d("-0.01").est_negatif());
    // Zero has no negative form here, unlike fmt_m on a double, which keeps the sign of -0.0.
    EXPECT_FALSE(d("-0").est_negatif());
    EXPECT_TRUE(d("0.000").est_zero());
    EXPECT_EQ(d("105.29").en_montant(), Montant::depuis_centimes(10529));
    // 0.125 is a tie, so the rule passed decides: to even gives 12 centimes, where demi_haut would
    // give 13.
    EXPECT_EQ(d("0.125").en_montant(Arrondi::demi_pair), Montant::depuis_centimes(12));
    EXPECT_DOUBLE_EQ(d("41865").en_double(), 41865.0);
    EXPECT_THROW(d("1") / Decimal(), std::domain_error);
}

}  // namespace
}  // namespace sorvane
