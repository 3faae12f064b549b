// Stored tokens: the Fernet format read and written like the cryptography library (checked
// against its published vector and against python3-cryptography itself), key rotation, the key
// variable's errors, and the settings' token property.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/securite/fernet.hpp"
#include "tests/commun/outils_requis.hpp"
#include "app/facturation/models.hpp"

namespace sorvane::fernet {
namespace {

using facturation::ParametresFacturation;

// Sets EMCEF_ENCRYPTION_KEY for one test (unset with nullopt), restoring it afterwards.
class VariableCle {
 public:
  explicit VariableCle(const std::optional<std::string>& valeur) {
    if (const char* v = std::getenv("EMCEF_ENCRYPTION_KEY")) avant_ = v;
    if (valeur) setenv("EMCEF_ENCRYPTION_KEY", valeur->c_str(), 1);
    else unsetenv("EMCEF_ENCRYPTION_KEY");
  }
  ~VariableCle() {
    if (avant_) setenv("EMCEF_ENCRYPTION_KEY", avant_->c_str(), 1);
    else unsetenv("EMCEF_ENCRYPTION_KEY");
  }

 private:
  std::optional<std::string> avant_;
};

// Runs a python3 script of Debian's interpreter (with python3-cryptography) and returns its
// output without the final line break.
std::string python(const std::string& script) {
  std::string commande = "/usr/bin/python3 -c '" + script + "'";
  std::unique_ptr<FILE, decltype(&pclose)> f(popen(commande.c_str(), "r"), pclose);
  std::string sortie;
  std::array<char, 512> tampon{};
  while (f && fgets(tampon.data(), tampon.size(), f.get())) sortie += tampon.data();
  while (!sortie.empty() && sortie.back() == '\n') sortie.pop_back();
  return sortie;
}

const std::string A = "cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=";

TEST(EmecefCrypto, VecteurPublieDuFormat) {
  auto cles = cles_depuis_variable(A);
  EXPECT_EQ(dechiffrer_fernet(cles,
                              "gAAAAAAdwJ6wAAECAwQFBgcICQoLDA0ODy021cpGVWKZ_eEwCGM4BLLF_5CV9dOPmrhuVUPgJobwOz7Jc"
                              "bmrR64jVmpU4IwqDA=="),
            "hello");
}

TEST(EmecefCrypto, InteroperableAvecMultiFernetEtRotation) {
  SORVANE_EXIGER(sorvane::test::outil_disponible(python("import cryptography; print(1)") == "1",
                                                 "module Python cryptography (paquet python3-cryptography)"));
  const std::string B = nouvelle_cle_fernet();
  const std::string prefixe = "from cryptography.fernet import Fernet, MultiFernet, InvalidToken\n";
  // Made by the library under A alone: read under "B,A" and "A,B".
  auto de_python = python(prefixe + "print(MultiFernet([Fernet(b\"" + A + "\")]).encrypt(\"jéton\".encode()).decode())");
  EXPECT_EQ(dechiffrer_fernet(cles_depuis_variable(" " + B + " , " + A + ","), de_python), "jéton");
  EXPECT_EQ(dechiffrer_fernet(cles_depuis_variable(A + "," + B), de_python), "jéton");
  // Made here under "B,A": made with B; the library reads it with B alone, not with A alone.
  auto ici = chiffrer_fernet(cles_depuis_variable(B + "," + A), "secret-é", 1700000000);
  auto lire = [&](const std::string& cle) {
    return python(prefixe + "try:\n print(MultiFernet([Fernet(b\"" + cle + "\")]).decrypt(b\"" + ici +
                  "\").decode())\nexcept InvalidToken:\n print(\"refus\")");
  };
  EXPECT_EQ(lire(B), "secret-é");
  EXPECT_EQ(lire(A), "refus");
  EXPECT_FALSE(dechiffrer_fernet(cles_depuis_variable(A), ici));
  // Two encryptions differ and both read back.
  auto autre = chiffrer_fernet(cles_depuis_variable(B), "secret-é", 1700000000);
  EXPECT_NE(autre, ici);
  EXPECT_EQ(dechiffrer_fernet(cles_depuis_variable(B), autre), "secret-é");
  // One altered character, a truncation or a non-token read as nothing.
  auto altere = ici;
  altere[30] = altere[30] == 'A' ? 'B' : 'A';
  for (const auto& mauvais : {altere, ici.substr(0, ici.size() - 4), std::string("pas un jeton")})
    EXPECT_FALSE(dechiffrer_fernet(cles_depuis_variable(B), mauvais)) << mauvais;
}

TEST(EmecefCrypto, VariableEtPropriete) {
  {
    VariableCle absente(std::nullopt);
    // Nothing to encrypt or decrypt reads no key.
    EXPECT_FALSE(chiffrer_jeton(std::string()));
    EXPECT_FALSE(dechiffrer_jeton(std::nullopt));
    try {
      chiffrer_jeton(std::string("x"));
      FAIL();
    } catch (const ErreurCleAbsente& e) {
      EXPECT_NE(std::string(e.what()).find(COMMANDE_NOUVELLE_CLE), std::string::npos);
    }
  }
  {
    VariableCle vide(" , ,");
    try {
      dechiffrer_jeton(std::string("x"));
      FAIL();
    } catch (const ErreurCleInvalide& e) {
      EXPECT_STREQ(e.what(), "aucune clé");
    }
  }
  {
    VariableCle invalide("abc");
    EXPECT_THROW(chiffrer_jeton(std::string("x")), ErreurCleInvalide);
  }
  const std::string B = nouvelle_cle_fernet();
  ParametresFacturation p;
  {
    VariableCle cle(A);
    p.emecef_token(std::string("jeton-clair"));
    ASSERT_TRUE(p.emecef_token_chiffre);
    EXPECT_EQ(p.emecef_token_chiffre->find("jeton-clair"), std::string::npos);
    EXPECT_TRUE(p.emecef_configure());
    EXPECT_EQ(p.emecef_token(), "jeton-clair");
  }
  {
    // A key error leaves the stored token as it was.
    VariableCle absente(std::nullopt);
    auto avant = p.emecef_token_chiffre;
    EXPECT_THROW(p.emecef_token(std::string("autre")), ErreurCleAbsente);
    EXPECT_EQ(p.emecef_token_chiffre, avant);
  }
  {
    // Its key gone from the list: nothing, not configured; set again, stored under B.
    VariableCle autre(B);
    EXPECT_FALSE(p.emecef_token());
    EXPECT_FALSE(p.emecef_configure());
    p.emecef_token(std::string());
    EXPECT_FALSE(p.emecef_token_chiffre);
  }
}

}  // namespace
}  // namespace sorvane::fernet
