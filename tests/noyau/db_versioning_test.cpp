/*
 * Checks how version text becomes a vector of integers that can be ordered, and what the error
 * carrying a database version and a code version exposes. Unreadable or absent text gives {0}
 * instead of an error, so it ranks below a version such as "0.0.1".
 */
#include "app/socle/db_versioning.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using sorvane::BaseVersionSuperieureError;
using sorvane::version_str_vers_tuple;
using Tuple = std::vector<long long>;

// Blanks around a part, signs and leading zeros are accepted. A part too large for long long is
// capped at its maximum, as in the last case, rather than wrapping or making the text unreadable.
TEST(VersionStrVersTuple, LitChaquePartieEnEntier) {
    const std::vector<std::pair<std::string, Tuple>> cas = {
        {"1.12.3", {1, 12, 3}},
        {"1.2.0", {1, 2, 0}},
        {" 2.0\n", {2, 0}},
        {"\t3\r\n", {3}},
        {"1.05", {1, 5}},
        {"1. 2 .3", {1, 2, 3}},
        {"+1.-2", {1, -2}},
        {"007", {7}},
        {"99999999999999999999.1", {9223372036854775807LL, 1}},
    };
    for (const auto& [texte, attendu] : cas) EXPECT_EQ(version_str_vers_tuple(texte), attendu) << "«" << texte << "»";
}

// One bad part discards the whole text: "1.2-beta" gives {0}, not {1, 2}.
TEST(VersionStrVersTuple, TexteIlisibleDonneZero) {
    // The explicit length of 4 keeps the embedded null character; built from the literal alone,
    // the string would stop at "1" and be readable.
    const std::vector<std::string> cas = {"", "   ", "1.2-beta", "v1.2", "1..2", "1.2.", ".1", "1.2 3", "1,2",
                                          "+", "1.+", "1e3", "0x10", std::string("1\0.2", 4)};
    for (const auto& texte : cas) EXPECT_EQ(version_str_vers_tuple(texte), Tuple{0}) << "«" << texte << "»";
    EXPECT_EQ(version_str_vers_tuple(std::optional<std::string>{}), Tuple{0});
    EXPECT_EQ(version_str_vers_tuple(static_cast<const char*>(nullptr)), Tuple{0});
    EXPECT_EQ(version_str_vers_tuple(std::optional<std::string>{"1.4"}), (Tuple{1, 4}));
}

// Parts compare as numbers, so 10 is above 9. When one vector begins the other, the shorter is
// smaller: "1.2" is below "1.2.0", not equal to it, and "1.2-beta", read as {0}, is below {0, 1}.
TEST(VersionStrVersTuple, ComparaisonNumeriqueEtLexicographique) {
    const std::vector<std::pair<std::string, std::string>> plus_petit_que = {
        {"1.9.0", "1.10.0"}, {"1.2", "1.2.0"}, {"1.2.0", "1.2.1"}, {"0.9.9", "1"}, {"", "0.0.1"}, {"1.2-beta", "0.1"},
    };
    for (const auto& [a, b] : plus_petit_que) {
        EXPECT_LT(version_str_vers_tuple(a), version_str_vers_tuple(b)) << a << " < " << b;
        EXPECT_FALSE(version_str_vers_tuple(b) < version_str_vers_tuple(a)) << b << " >= " << a;
    }
    EXPECT_EQ(version_str_vers_tuple("1.02.0"), version_str_vers_tuple(" 1.2.0 "));
}

// The code version is free text here, not a number, and goes into the message unchanged.
TEST(BaseVersionSuperieureError, PorteLesDeuxVersionsEtLeMessage) {
    const BaseVersionSuperieureError erreur("12", "révisions connues de ce code");
    const std::runtime_error& e = erreur;  // caught as a standard error by the error handler
    EXPECT_STREQ(e.what(),
                 "Base en version 12, code en version révisions connues de ce code : "
                 "mise à jour de l'application requise.");
    EXPECT_EQ(erreur.version_base, "12");
    EXPECT_EQ(erreur.version_code, "révisions connues de ce code");
}
