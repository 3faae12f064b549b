// Signed, timed tokens: round trip, expiry at the limit, and every way a token is refused.
#include <gtest/gtest.h>

#include <cctype>

#include "app/socle/jetons_signes.hpp"

using namespace sorvane::jetons;

namespace {
// Fixed signing time in seconds, passed in and never read from a clock, so the expiry checks below
// land on exact ages.
const int64_t T = 1'700'000'000;
}

TEST(JetonsSignes, AllerRetourEtLimiteDAge) {
  nlohmann::json charge = {{"u", 42}, {"e", "a1b2c3"}};
  auto j = signer(charge, "secret", "sel-liens", T);
  for (char ch : j) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_' || ch == '.') << j;
  auto l = lire(j, "secret", "sel-liens", 3600, T + 3600);
  ASSERT_TRUE(l.valide());
  EXPECT_EQ(l.charge, charge);
  EXPECT_EQ(l.signe_le, T);
  // At T + 3600 the age equals the limit and still passes; one second more expires. A token dated
  // after the reading time, age -1, is also reported as expired, not invalid.
  EXPECT_EQ(lire(j, "secret", "sel-liens", 3600, T + 3601).etat, Etat::expire);
  EXPECT_EQ(lire(j, "secret", "sel-liens", 3600, T - 1).etat, Etat::expire);
}

TEST(JetonsSignes, RefusDUnJetonAltereOuDUnAutreSignataire) {
  auto j = signer({{"u", 1}}, "secret", "sel-liens", T);
  std::string change = j;
  // The replacement always differs and stays in the token alphabet, so the refusal cannot come
  // from a forbidden character.
  change[2] = change[2] == 'A' ? 'B' : 'A';
  struct Cas {
    std::string jeton, secret, sel;
  } cas[] = {
      {change, "secret", "sel-liens"},
      {j, "autre secret", "sel-liens"},
      {j, "secret", "sel-appareil"},
      {j.substr(0, j.size() - 1), "secret", "sel-liens"},
      {j + "=", "secret", "sel-liens"},
      {"", "secret", "sel-liens"},
      {"a.b", "secret", "sel-liens"},
      {"..", "secret", "sel-liens"},
  };
  for (const auto& c : cas) EXPECT_EQ(lire(c.jeton, c.secret, c.sel, 3600, T).etat, Etat::invalide) << c.jeton;
}

TEST(JetonsSignes, Base64urlStrict) {
  // Lengths 0 to 4 cover each remainder modulo 3. The last string needs its explicit length
  // because it holds a zero byte; it encodes to "__4A".
  for (const std::string& s : {std::string(), std::string("a"), std::string("ab"), std::string("abc"), std::string("abcd"), std::string("\xff\xfe\x00", 3)})
    EXPECT_EQ(depuis_base64url_sans_bourrage(base64url_sans_bourrage(s)), s);
  EXPECT_FALSE(depuis_base64url_sans_bourrage("ab+c"));
  // Four characters decode to three bytes; the fifth carries only six bits, too few for another
  // byte.
  EXPECT_FALSE(depuis_base64url_sans_bourrage("abcde"));
}
