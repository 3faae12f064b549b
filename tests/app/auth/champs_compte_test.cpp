// The fields of an account as people type them: addresses checked as mail addresses, names
// bounded by their columns, passwords in one normal form, without control characters, their
// length counted in the characters a person sees. The rules on their own, then the creation of a
// colleague on both modes: each refusal in French, nothing written.
#include <optional>

#include <openssl/evp.h>

#include "app/securite/comptes.hpp"
#include "app/securite/crypto_societe.hpp"
#include "tests/app/auth/outils_auth.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

using Flashes = std::vector<std::pair<std::string, std::string>>;

const std::string INVALIDE = "Adresse e-mail invalide : saisissez une adresse de la forme nom@domaine.bj.";
const std::string TROP_LONGUE = "L'adresse e-mail ne doit pas dépasser 120 caractères.";
const std::string CONTROLE = "Le mot de passe ne doit contenir aucun caractère de contrôle (retour à la ligne, tabulation…).";
// « e » and a combining acute accent: one character seen, two code points.
const std::string E_AIGU_COMPOSE = "e\xCC\x81";

std::string repeter(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

}  // namespace

TEST(ChampsCompte, LesAdressesSontDesAdresses) {
  struct Cas {
    std::string email;
    std::optional<std::string> refus;
  };
  const std::string locale_64 = repeter("a", 64), domaine_long = repeter("d", 100);
  for (const auto& k : std::vector<Cas>{
           {"kofi@cabinet.bj", std::nullopt},
           {"kofi.mensah+compta@cabinet-lumiere.co.bj", std::nullopt},
           {"awa@société.bj", std::nullopt},
           {locale_64 + "@cabinet.bj", std::nullopt},
           {"kofi@" + repeter("d", 60) + "." + repeter("e", 51) + ".bj", std::nullopt},  // 120 characters
           {"kofi@" + repeter("d", 60) + "." + repeter("é", 25) + "." + repeter("é", 25) + ".bj", std::nullopt},  // 120, in 170 bytes
           {"kofi@" + repeter("d", 60) + "." + repeter("e", 52) + ".bj", TROP_LONGUE},
           {repeter("é", 110) + "@cabinet.bj", TROP_LONGUE},
           {"oui", INVALIDE},
           {"kofi@", INVALIDE},
           {"@cabinet.bj", INVALIDE},
           {"kofi@cabinet", INVALIDE},
           {"kofi@@cabinet.bj", INVALIDE},
           {"kofi@awa@cabinet.bj", INVALIDE},
           {"kofi@cabinet.bj\nbcc: x@y.bj", INVALIDE},
           {"kofi\r@cabinet.bj", INVALIDE},
           {std::string("kofi\0@cabinet.bj", 16), INVALIDE},
           {"ko fi@cabinet.bj", INVALIDE},
           {"kofi\xC2\xA0@cabinet.bj", INVALIDE},  // a no-break space
           {"kofi@cabinet..bj", INVALIDE},
           {"kofi@-cabinet.bj", INVALIDE},
           {"kofi@cabinet_x.bj", INVALIDE},
           {".kofi@cabinet.bj", INVALIDE},
           {"ko..fi@cabinet.bj", INVALIDE},
           {"\"kofi\"@cabinet.bj", INVALIDE},
           {"kofi<x>@cabinet.bj", INVALIDE},
           {locale_64 + "a@cabinet.bj", INVALIDE},
           {"kofi@" + domaine_long.substr(0, 64) + ".bj", INVALIDE},  // a label of 64
           {"kofi@cabinet.bj\xFF", INVALIDE},
       })
    EXPECT_EQ(comptes::refus_email(k.email), k.refus) << k.email;
}

TEST(ChampsCompte, LesMotsDePasseSeComptentEnCaracteresVus) {
  struct Cas {
    std::string mot_de_passe;
    std::size_t minimum;
    std::optional<std::string> refus;
  };
  const std::string dix = "Le mot de passe doit contenir au moins 10 caractères.";
  const std::string pas_a_part = dix + " Les espaces et les accents ne comptent pas à part.";
  for (const auto& k : std::vector<Cas>{
           {"dix-lettre", 10, std::nullopt},
           {"neuf-lett", 10, dix},
           {"          ", 10, pas_a_part},
           {"a b c d e f g h i j", 10, std::nullopt},
           {"   neuf-lett  ", 10, pas_a_part},
           {"éééééééééé", 10, std::nullopt},
           {repeter(E_AIGU_COMPOSE, 10), 10, std::nullopt},  // normalised: ten « é »
           {"abcde" + repeter("\xCC\x81", 5), 10, pas_a_part},  // « ábcde » and four more accents
           {"🇧🇯🇧🇯🇧🇯🇧🇯🇧🇯", 10, pas_a_part},  // five flags, ten code points
           {"\xE2\x80\x8B\xE2\x80\x8B\xE2\x80\x8B\xE2\x80\x8B\xE2\x80\x8Bcinq5", 10, pas_a_part},  // invisible spaces
           {std::string("mot-de-passe\0x", 14), 10, CONTROLE},
           {"mot\tde-passe-1", 10, CONTROLE},
           {"mot-de-passe-1\n", 10, CONTROLE},
           {"mot-de-passe-\xC2\x85", 10, CONTROLE},  // a C1 line break
           {"mot-de-passe-\xFF", 10, "Le mot de passe contient des caractères illisibles : retapez-le."},
           {"kofi-1", 6, std::nullopt},
           {"x", 0, std::nullopt},
           {"   ", 0, "Le mot de passe doit contenir au moins 1 caractère visible. Les espaces et les accents ne comptent pas à part."},
       })
    EXPECT_EQ(reinit_mdp::refus_mot_de_passe(k.mot_de_passe, k.minimum), k.refus) << k.mot_de_passe;
  // One password, however its accents were typed, for its hash and for its key.
  const std::string compose = "cl" + E_AIGU_COMPOSE + "-de-l-" + E_AIGU_COMPOSE + "t" + E_AIGU_COMPOSE;
  EXPECT_EQ(normaliser_mot_de_passe(compose), "clé-de-l-été");
  EXPECT_TRUE(verifier_mot_de_passe(generer_hash_mot_de_passe(compose), "clé-de-l-été"));
  EXPECT_TRUE(verifier_mot_de_passe(generer_hash_mot_de_passe("clé-de-l-été"), compose));
  EXPECT_FALSE(verifier_mot_de_passe(generer_hash_mot_de_passe("cle-de-l-ete"), compose));
  // A hash made before the normal form, from the accents as they were typed, still takes them.
  unsigned char sortie[32];
  const std::string sel = "selAncien0123456";
  ASSERT_EQ(PKCS5_PBKDF2_HMAC(compose.data(), static_cast<int>(compose.size()),
                              reinterpret_cast<const unsigned char*>(sel.data()), static_cast<int>(sel.size()), 1000,
                              EVP_sha256(), sizeof sortie, sortie),
            1);
  std::string ancien = "pbkdf2:sha256:1000$" + sel + "$";
  for (unsigned char o : sortie) {
    const char* hex = "0123456789abcdef";
    ancien += hex[o >> 4];
    ancien += hex[o & 15];
  }
  EXPECT_TRUE(verifier_mot_de_passe(ancien, compose));
  EXPECT_FALSE(verifier_mot_de_passe(ancien, compose + "x"));
}

// ------------------------------------------------------------------ a colleague's creation, both modes

namespace {

struct ChampsCompteHttp : ::testing::TestWithParam<bool> {
  std::optional<BaseEnLigne> base;
  std::unique_ptr<AuthTest> t;
  int64_t cab = 0, admin = 0;
  std::unique_ptr<Client> c;

  void SetUp() override {
    if (GetParam()) {
      base.emplace();
      SORVANE_EXIGER_PG(*base);
      t = std::make_unique<AuthTest>(base->surcharges());
    } else {
      t = std::make_unique<AuthTest>();
    }
    cab = t->creer_cabinet("Cabinet Lumière");
    admin = t->utilisateur(cab, "admin@lumiere.bj", "secret-admin-1", true);
    c = std::make_unique<Client>(*t->app);
    t->connecter(*c, admin);
  }
  std::map<std::string, std::string> formulaire() {
    return {{"nom", "Mensah"}, {"prenom", "Kofi"}, {"email", "kofi@lumiere.bj"}, {"password", "kofi-secret-1"}};
  }
};

}  // namespace

TEST_P(ChampsCompteHttp, UnChampHorsDesReglesEstRefuseEnFrancaisSansRienEcrire) {
  struct Cas {
    std::string champ, valeur, message;
  };
  const std::string mdp_court = GetParam() ? "Le mot de passe doit contenir au moins 10 caractères."
                                           : "Le mot de passe doit contenir au moins 6 caractères.";
  for (const auto& k : std::vector<Cas>{
           {"email", "oui", INVALIDE},
           {"email", "kofi@lumiere.bj\nBcc: tous@lumiere.bj", INVALIDE},
           {"email", repeter("k", 110) + "@lumiere.bj", TROP_LONGUE},
           {"nom", repeter("M", 121), "Le nom ne doit pas dépasser 120 caractères."},
           {"prenom", repeter("é", 121), "Le prénom ne doit pas dépasser 120 caractères."},
           {"prenom", "Ko\nfi", "Le prénom ne doit contenir aucun caractère de contrôle (retour à la ligne, tabulation…)."},
           {"password", std::string("kofi-secret\0-1", 14), CONTROLE},
           {"password", "abcde" + repeter("\xCC\x81", 5), mdp_court},
       }) {
    SCOPED_TRACE(k.champ + " = " + k.valeur);
    auto f = formulaire();
    f[k.champ] = k.valeur;
    auto r = c->post("/ajouter-utilisateur", f);
    EXPECT_EQ(r.statut, 302);
    EXPECT_EQ(r.entetes.valeur("Location"), "/admin/utilisateurs");
    auto vus = t->flashes(*c);
    ASSERT_EQ(vus.size(), 1u);
    EXPECT_EQ(vus[0].first, "warning");
    EXPECT_EQ(vus[0].second.substr(0, k.message.size()), k.message);
    EXPECT_EQ(t->compter("SELECT COUNT(*) FROM utilisateurs WHERE cabinet_id = ?", {cab}), 1);
  }
  EXPECT_TRUE(t->actions_journal().empty());
}

TEST_P(ChampsCompteHttp, UnMotDePasseTapeAvecDesAccentsComposesSeTapeAussiDirectement) {
  auto f = formulaire();
  f["password"] = "cl" + E_AIGU_COMPOSE + "-de-l-" + E_AIGU_COMPOSE + "t" + E_AIGU_COMPOSE;
  c->post("/ajouter-utilisateur", f);
  const int64_t kofi = t->compter("SELECT id FROM utilisateurs WHERE email = 'kofi@lumiere.bj'");
  ASSERT_GT(kofi, 0);
  const auto avant = t->lire(kofi);
  Client k(*t->app);
  auto r = k.post("/login_local", {{"email", "kofi@lumiere.bj"}, {"password", "clé-de-l-été"}});
  EXPECT_EQ(r.entetes.valeur("Location"), GetParam() ? "/changer-mot-de-passe-initial" : "/dashboard");
  // On the desktop the key pair made at the creation opens with it: it is kept as it was.
  if (!GetParam()) EXPECT_EQ(t->lire(kofi).cle_publique, avant.cle_publique);
}

INSTANTIATE_TEST_SUITE_P(Modes, ChampsCompteHttp, ::testing::Values(false, true),
                         [](const auto& i) { return i.param ? "EnLigne" : "Bureau"; });
