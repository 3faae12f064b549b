// Rules of a user account: lock-out tiers, recovery codes, key-pair state, names and labels.
#include <gtest/gtest.h>

#include <regex>

#include "app/models/central.hpp"

namespace sorvane {
namespace {

using namespace std::chrono;

// Exercises Utilisateur in memory, without a database, by handing each time-dependent method an
// explicit instant instead of letting it read a clock. Failed logins move two counters, the
// attempts and the tier, and the tier reached decides how long the next lock lasts. The other
// tests cover what the hash, key and name fields mean: a new recovery code replaces the earlier
// one, and a private key counts once it holds bytes. T0, 10 March 2025 at 09:00, is the starting
// instant they share.
const Horodatage T0 = sys_days{2025y / 3 / 10} + 9h;

TEST(Verrouillage, paliers_en_heures) {
  struct Cas {
    int niveau;
    int64_t heures;
  };
  // From tier 1 on, a tier is twice the one before, so tier 7 gives 24 * 2^6 = 1536 hours. Tier 0
  // stands outside that series with 3 hours, and a negative tier falls back to it.
  for (auto [niveau, heures] : {Cas{0, 3}, Cas{1, 24}, Cas{2, 48}, Cas{3, 96}, Cas{4, 192}, Cas{5, 384}, Cas{6, 768},
                                Cas{7, 1536}, Cas{-1, 3}})
    EXPECT_EQ(duree_palier(niveau), heures) << "niveau " << niveau;
  // Far beyond any real sequence the lock end still fits in a date-time.
  Utilisateur u;
  // Doubling a million times would overflow a 64-bit count of hours, so the duration has to be
  // capped before it is added to the instant. With two failures already counted, the next call is
  // the third and sets the lock.
  u.niveau_verrouillage = 1000000;
  u.tentatives_echouees = 2;
  auto h = u.enregistrer_echec_connexion(T0);
  ASSERT_TRUE(h);
  // An overflow that wrapped round to a past instant would leave the account free, hence the lower
  // bound on the lock end.
  EXPECT_GT(*u.verrouille_jusqu_a, T0 + years(10000));
  EXPECT_EQ(Utilisateur{}.duree_prochain_verrouillage_heures(), 3);
}

TEST(Verrouillage, trois_echecs_verrouillent_par_paliers_croissants) {
  Utilisateur u;
  auto t = T0;
  std::vector<int64_t> attendus{3, 24, 48, 96, 192, 384};
  for (auto heures : attendus) {
    // Two failures return no value. The third returns the hours of the lock, sets its end to t
    // plus those hours and puts the attempts back to 0, so the next round needs three again.
    EXPECT_FALSE(u.enregistrer_echec_connexion(t));
    EXPECT_FALSE(u.enregistrer_echec_connexion(t));
    EXPECT_FALSE(u.est_verrouille(t)) << "deux échecs laissent le compte libre";
    EXPECT_EQ(u.tentatives_echouees, 2);
    EXPECT_EQ(u.enregistrer_echec_connexion(t), heures);
    EXPECT_EQ(u.verrouille_jusqu_a, t + hours(heures));
    EXPECT_EQ(u.tentatives_echouees, 0);
    EXPECT_TRUE(u.est_verrouille(t));
    // Free at the exact instant of the lock end, locked one instant before.
    EXPECT_TRUE(u.est_verrouille(*u.verrouille_jusqu_a - microseconds(1)));
    EXPECT_FALSE(u.est_verrouille(*u.verrouille_jusqu_a));
    // The tier is not lowered when a lock runs out, which is why the durations climb over the six
    // rounds.
    t = *u.verrouille_jusqu_a + minutes(1);
  }
  EXPECT_EQ(u.niveau_verrouillage, 6);
  EXPECT_EQ(u.duree_prochain_verrouillage_heures(), 768);

  // This extra failure leaves the attempts at 1, so the reset is seen to clear them as well as the
  // tier and the lock end.
  u.enregistrer_echec_connexion(t);
  u.reinitialiser_verrouillage();
  EXPECT_EQ(u.tentatives_echouees, 0);
  EXPECT_EQ(u.niveau_verrouillage, 0);
  EXPECT_FALSE(u.verrouille_jusqu_a);
  EXPECT_EQ(u.duree_prochain_verrouillage_heures(), 3);
}

TEST(CodeRecuperation, format_unicite_et_seul_le_dernier_verifie) {
  Utilisateur u;
  EXPECT_FALSE(u.verifier_code_recuperation("0000-0000-0000-0000")) << "aucun code créé";
  auto ancien = u.generer_code_recuperation(T0);
  // The second code overwrites both the hash and the creation time, so `ancien` must no longer
  // verify below.
  auto code = u.generer_code_recuperation(T0 + 1s);
  const std::regex forme("^[0-9A-F]{4}(-[0-9A-F]{4}){3}$");
  EXPECT_TRUE(std::regex_match(ancien, forme)) << ancien;
  EXPECT_TRUE(std::regex_match(code, forme)) << code;
  EXPECT_NE(ancien, code);
  EXPECT_EQ(u.code_recuperation_genere_le, T0 + 1s);
  // Only the hash is kept, in the password format.
  ASSERT_TRUE(u.code_recuperation_hash);
  // With position 0, rfind can match only at the start of the text, so this tests the prefix.
  EXPECT_EQ(u.code_recuperation_hash->rfind("scrypt:32768:8:1$", 0), 0u);
  EXPECT_EQ(u.code_recuperation_hash->find(code), std::string::npos);

  std::string minuscules = code;
  for (auto& ch : minuscules) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  std::string sans_tirets;
  for (char ch : code)
    if (ch != '-') sans_tirets += ch;
  struct Cas {
    std::optional<std::string> saisi;
    bool attendu;
  };
  // Outer whitespace is trimmed and letter case is ignored, but the dashes belong to the code: the
  // same 16 digits without them are refused. Empty or absent input gives false.
  for (const auto& [saisi, attendu] : {Cas{code, true}, Cas{"  " + minuscules + "\t\n", true}, Cas{sans_tirets, false},
                                       Cas{ancien, false}, Cas{"", false}, Cas{std::nullopt, false},
                                       Cas{"\xff\xfe-\x00", false}})
    EXPECT_EQ(u.verifier_code_recuperation(saisi), attendu) << saisi.value_or("<absent>");
}

TEST(PaireCles, etat_selon_la_cle_privee) {
  Utilisateur u;
  EXPECT_TRUE(u.necessite_nouvelle_paire_cles());
  u.cle_privee_chiffree = db::Octets{};
  EXPECT_TRUE(u.necessite_nouvelle_paire_cles()) << "une clé vide n'est pas une clé";
  // Four different fill bytes tell the arguments apart: the third one must land in the nonce and
  // not in a neighbouring field.
  u.definir_paire_cles(db::Octets(32, 1), db::Octets(48, 2), db::Octets(24, 3), db::Octets(16, 4));
  EXPECT_FALSE(u.necessite_nouvelle_paire_cles());
  EXPECT_EQ(u.cle_privee_nonce, db::Octets(24, 3));
}

TEST(NomsEtLibelles, nom_complet_et_libelle_du_role) {
  struct Cas {
    std::string prenom, nom, role;
    bool admin;
    std::string nom_complet, libelle;
  };
  // Trimming applies to the joined name and not to its parts, so " afi " and "DOSSOU " keep two
  // spaces between them. The administrator flag wins over the role, and a role without a label is
  // returned as it stands.
  for (const auto& c : {
           Cas{"Afi", "Dossou", "collaborateur", false, "Afi Dossou", "Collaborateur"},
           Cas{"", "Dossou", "chef_mission", false, "Dossou", "Chef de Mission"},
           Cas{" afi ", "DOSSOU ", "externe", false, "afi  DOSSOU", "Externe"},
           Cas{"Afi", "", "stagiaire", true, "Afi", "Administrateur"},
           Cas{"Compte", "Supprimé", "compte_supprime", false, "Compte Supprimé", "compte_supprime"},
       }) {
    Utilisateur u;
    u.prenom = c.prenom;
    u.nom = c.nom;
    u.role = c.role;
    u.is_admin = c.admin;
    EXPECT_EQ(u.nom_complet(), c.nom_complet);
    EXPECT_EQ(u.role_libelle(), c.libelle);
  }
}

}  // namespace
}  // namespace sorvane
