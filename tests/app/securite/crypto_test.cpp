// The key hierarchy: password-derived keys, key pairs, sealed data keys, the in-memory key
// store and the encrypted company file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "app/socle/crypto_session.hpp"
#include "app/securite/crypto_societe.hpp"
#include "app/web/http.hpp"

using namespace sorvane;
using namespace sorvane::crypto_societe;
namespace fs = std::filesystem;

namespace {

// One derivation costs 256 MiB and a fraction of a second: the cases share a few.
struct Cles {
  Octets sel = generer_sel_kdf();
  Octets kek = deriver_kek("Mot de passe é 1", sel);
};
const Cles& cles() {
  static Cles c;
  return c;
}

Octets basculer(Octets v, std::size_t i) {
  v[i] ^= 0x01;
  return v;
}

}  // namespace

TEST(CleDerivee, MemeMotDePasseEtSelMemeCle) {
  const auto& c = cles();
  ASSERT_EQ(c.sel.size(), 16u);
  ASSERT_EQ(c.kek.size(), 32u);
  EXPECT_EQ(deriver_kek("Mot de passe é 1", c.sel), c.kek);
  EXPECT_NE(deriver_kek("Mot de passe é 1", generer_sel_kdf()), c.kek);
  // The password is taken as typed, in one normal form (an « é » typed as « e » and its accent is
  // the same password), and the empty password still derives.
  EXPECT_NE(deriver_kek(" Mot de passe é 1", c.sel), c.kek);
  EXPECT_EQ(deriver_kek("Mot de passe e\u0301 1", c.sel), c.kek);
  EXPECT_EQ(deriver_kek("", c.sel).size(), 32u);
  for (std::size_t n : {0u, 15u, 17u}) EXPECT_THROW(deriver_kek("x", Octets(n, 1)), std::invalid_argument) << n;
}

TEST(ClePrivee, ChiffreeSousLaKek) {
  const auto& c = cles();
  auto [publique, privee] = generer_paire_cles();
  ASSERT_EQ(publique.size(), 32u);
  ASSERT_EQ(privee.size(), 32u);
  auto [n1, c1] = chiffrer_cle_privee(privee, c.kek);
  auto [n2, c2] = chiffrer_cle_privee(privee, c.kek);
  EXPECT_EQ(n1.size(), 24u);
  EXPECT_EQ(c1.size(), 48u);
  EXPECT_NE(n1, n2);
  EXPECT_NE(c1, c2);
  EXPECT_EQ(dechiffrer_cle_privee(n1, c1, c.kek), privee);
  EXPECT_EQ(dechiffrer_cle_privee(n2, c2, c.kek), privee);

  Octets autre_kek = deriver_kek("autre", c.sel);
  EXPECT_THROW(dechiffrer_cle_privee(n1, c1, autre_kek), CryptoError);
  for (std::size_t i = 0; i < n1.size(); ++i) EXPECT_THROW(dechiffrer_cle_privee(basculer(n1, i), c1, c.kek), CryptoError);
  for (std::size_t i = 0; i < c1.size(); ++i) EXPECT_THROW(dechiffrer_cle_privee(n1, basculer(c1, i), c.kek), CryptoError);
  // Wrong lengths are not authentication failures.
  EXPECT_THROW(dechiffrer_cle_privee(n1, Octets(c1.begin(), c1.end() - 1), c.kek), std::invalid_argument);
  EXPECT_THROW(chiffrer_cle_privee(privee, Octets{}), std::invalid_argument);
  EXPECT_THROW(chiffrer_cle_privee(privee, Octets(31, 0)), std::invalid_argument);
}

TEST(Enveloppe, SeOuvreAvecLaSeuleCleDuDestinataire) {
  auto [pub_a, priv_a] = generer_paire_cles();
  auto [pub_b, priv_b] = generer_paire_cles();
  Octets dek = generer_dek();
  ASSERT_EQ(dek.size(), 32u);
  Octets e1 = sceller_dek(dek, pub_a);
  Octets e2 = sceller_dek(dek, pub_a);
  EXPECT_EQ(e1.size(), 80u);
  EXPECT_NE(e1, e2);
  EXPECT_EQ(desceller_dek(e1, priv_a), dek);
  EXPECT_EQ(desceller_dek(e2, priv_a), dek);
  EXPECT_THROW(desceller_dek(e1, priv_b), CryptoError);
  EXPECT_THROW(desceller_dek(Octets(e1.begin(), e1.end() - 1), priv_a), CryptoError);
  EXPECT_THROW(desceller_dek(basculer(e1, 40), priv_a), CryptoError);
  EXPECT_THROW(sceller_dek(dek, Octets{}), std::invalid_argument);
  EXPECT_THROW(sceller_dek(dek, Octets(31, 0)), std::invalid_argument);
}

// The whole road of a user: a data key sealed for her opens with her password and no other;
// a password change re-wraps the same private key, and her envelopes still open.
TEST(Hierarchie, AllerRetourEtChangementDeMotDePasse) {
  // Creation of the user.
  Octets sel = generer_sel_kdf();
  auto [publique, privee] = generer_paire_cles();
  auto [nonce, chiffree] = chiffrer_cle_privee(privee, deriver_kek("ancien", sel));
  // An administrator seals two sociétés' keys for her, without her password.
  Octets dek1 = generer_dek(), dek2 = generer_dek();
  Octets env1 = sceller_dek(dek1, publique), env2 = sceller_dek(dek2, publique);

  auto ouvrir = [&](const std::string& mdp, const Octets& s, const Octets& n, const Octets& c, const Octets& env) {
    return desceller_dek(env, dechiffrer_cle_privee(n, c, deriver_kek(mdp, s)));
  };
  EXPECT_EQ(ouvrir("ancien", sel, nonce, chiffree, env1), dek1);
  EXPECT_THROW(ouvrir("mauvais", sel, nonce, chiffree, env1), CryptoError);

  // Password change: new salt, nonce and ciphertext; same key pair.
  Octets privee_ouverte = dechiffrer_cle_privee(nonce, chiffree, deriver_kek("ancien", sel));
  Octets sel2 = generer_sel_kdf();
  auto [nonce2, chiffree2] = chiffrer_cle_privee(privee_ouverte, deriver_kek("nouveau", sel2));
  EXPECT_NE(sel2, sel);
  EXPECT_NE(nonce2, nonce);
  EXPECT_NE(chiffree2, chiffree);
  EXPECT_EQ(ouvrir("nouveau", sel2, nonce2, chiffree2, env1), dek1);
  EXPECT_EQ(ouvrir("nouveau", sel2, nonce2, chiffree2, env2), dek2);
  EXPECT_THROW(ouvrir("ancien", sel2, nonce2, chiffree2, env1), CryptoError);
}

// ---------------------------------------------------------------- key store

namespace {
struct Horloge {
  double t = 1'000'000;
  std::function<double()> fonction() {
    return [this] { return t; };
  }
};
const crypto_session::Octets PRIVEE(32, 7), DEK_A(32, 1), DEK_B(32, 2);
}  // namespace

TEST(MagasinCles, DureeDeVieRenouveleeParLaSeuleClePrivee) {
  Horloge h;
  crypto_session::MagasinCles m(h.fonction());
  m.deverrouiller("s1", 5, PRIVEE);
  m.stocker_dek("s1", 10, DEK_A);
  // Reading a cached DEK does not renew the entry.
  h.t += 28000;
  EXPECT_EQ(m.dek("s1", 10), DEK_A);
  h.t += 799;  // t0 + 28799
  EXPECT_EQ(m.cle_privee("s1"), PRIVEE);  // renewed to t0 + 28799 + 28800
  h.t += 28800;                            // exactly at expiry: still live
  EXPECT_EQ(m.cle_privee("s1"), PRIVEE);
  h.t += 28800.001;
  EXPECT_EQ(m.dek("s1", 10), std::nullopt);
  EXPECT_EQ(m.cle_privee("s1"), std::nullopt);
  // The entry is gone: storing into it stores nothing.
  m.stocker_dek("s1", 10, DEK_A);
  EXPECT_EQ(m.dek("s1", 10), std::nullopt);

  // Only DEK reads: the session ends eight hours after its last private-key use.
  m.deverrouiller("s2", 6, PRIVEE);
  m.stocker_dek("s2", 10, DEK_A);
  h.t += 28800.5;
  EXPECT_EQ(m.dek("s2", 10), std::nullopt);
}

TEST(MagasinCles, EntreesEtClesDeDonnees) {
  Horloge h;
  crypto_session::MagasinCles m(h.fonction());
  m.deverrouiller("s1", 5, PRIVEE);
  m.stocker_dek("s1", 10, DEK_A);
  m.stocker_dek("s1", 11, DEK_B);
  m.oublier_dek("s1", 10);
  EXPECT_EQ(m.dek("s1", 10), std::nullopt);
  EXPECT_EQ(m.dek("s1", 11), DEK_B);
  EXPECT_EQ(m.cle_privee("s1"), PRIVEE);
  m.oublier_dek("s1", 99);
  m.oublier_dek("inconnu", 11);
  m.verrouiller("inconnu");
  // A second unlock of the same id starts afresh, without DEKs.
  m.deverrouiller("s1", 5, PRIVEE);
  EXPECT_EQ(m.dek("s1", 11), std::nullopt);
  m.verrouiller("s1");
  EXPECT_EQ(m.cle_privee("s1"), std::nullopt);

  // An expired entry still in the map accepts a DEK but never gives it back.
  m.deverrouiller("s3", 7, PRIVEE);
  h.t += 28801;
  m.stocker_dek("s3", 10, DEK_A);
  EXPECT_EQ(m.dek("s3", 10), std::nullopt);
}

TEST(MagasinCles, UtilisateursConnectesPurgeLesExpires) {
  Horloge h;
  crypto_session::MagasinCles m(h.fonction());
  EXPECT_TRUE(m.utilisateurs_connectes().empty());
  m.deverrouiller("vieux", 9, PRIVEE);
  h.t += 20000;
  m.deverrouiller("a", 1, PRIVEE);
  m.deverrouiller("b", 1, PRIVEE);
  m.stocker_dek("vieux", 3, DEK_A);
  h.t += 9000;  // "vieux" is expired, "a" and "b" are not
  EXPECT_EQ(m.utilisateurs_connectes(), (std::set<int64_t>{1}));
  EXPECT_EQ(m.cle_privee("vieux"), std::nullopt);

  std::string sid = crypto_session::nouvel_identifiant();
  EXPECT_EQ(sid.size(), 32u);
  EXPECT_EQ(sid.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(sid, crypto_session::nouvel_identifiant());
}

// ---------------------------------------------------------------- encrypted company file

namespace {
struct Dossier {
  fs::path p = fs::temp_directory_path() / ("sorvane-crypto-" + web::hex_aleatoire(6));
  Dossier() { fs::create_directories(p); }
  ~Dossier() { fs::remove_all(p); }
  std::string operator/(const std::string& n) const { return (p / n).string(); }
};
void ecrire(const std::string& chemin, const std::string& contenu) {
  std::ofstream(chemin, std::ios::binary) << contenu;
}
std::string lire(const std::string& chemin) {
  std::ifstream f(chemin, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}
const std::string SQLITE = std::string("SQLite format 3\0", 16) + std::string(200, '\x5a') + "fin";
}  // namespace

TEST(FichierChiffre, AllerRetourEtReconnaissance) {
  Dossier d;
  Octets dek = generer_dek();
  ecrire(d / "societe_1.db", SQLITE);
  chiffrer_fichier(d / "societe_1.db", d / "a.enc", dek);
  chiffrer_fichier(d / "societe_1.db", d / "b.enc", dek);
  EXPECT_EQ(lire(d / "a.enc").size(), SQLITE.size() + 40);
  EXPECT_NE(lire(d / "a.enc"), lire(d / "b.enc"));
  dechiffrer_fichier(d / "a.enc", d / "a.db", dek);
  dechiffrer_fichier(d / "b.enc", d / "b.db", dek);
  EXPECT_EQ(lire(d / "a.db"), SQLITE);
  EXPECT_EQ(lire(d / "b.db"), SQLITE);

  ecrire(d / "vide", "");
  chiffrer_fichier(d / "vide", d / "vide.enc", dek);
  EXPECT_EQ(lire(d / "vide.enc").size(), 40u);
  dechiffrer_fichier(d / "vide.enc", d / "vide.db", dek);
  EXPECT_TRUE(fs::exists(d / "vide.db"));
  EXPECT_EQ(lire(d / "vide.db"), "");

  // Onto its own path: the file is replaced by its encrypted form, and no temporary is left.
  chiffrer_fichier(d / "societe_1.db", d / "societe_1.db", dek);
  EXPECT_TRUE(est_fichier_chiffre(d / "societe_1.db"));
  dechiffrer_fichier(d / "societe_1.db", d / "societe_1.db", dek);
  EXPECT_EQ(lire(d / "societe_1.db"), SQLITE);
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(d.p)) ++n;
  EXPECT_EQ(n, 8);

  ecrire(d / "texte.txt", "bonjour");
  ecrire(d / "court", "SQLite");
  const std::vector<std::pair<std::string, bool>> cas{
      {d / "a.db", false}, {d / "a.enc", true}, {d / "absent", false},
      {d / "vide", true},  {d / "texte.txt", true}, {d / "court", true}};
  for (const auto& [chemin, attendu] : cas) EXPECT_EQ(est_fichier_chiffre(chemin), attendu) << chemin;
  EXPECT_THROW(est_fichier_chiffre(d.p.string()), std::system_error);
}

TEST(FichierChiffre, AltereTronqueOuMauvaiseCleRefuseSansRienEcrire) {
  Dossier d;
  Octets dek = generer_dek();
  ecrire(d / "s.db", SQLITE);
  chiffrer_fichier(d / "s.db", d / "s.enc", dek);
  const std::string chiffre = lire(d / "s.enc");
  ecrire(d / "cible.db", "ancien contenu");

  std::vector<std::pair<std::string, std::string>> alterations{
      {"dernier octet retiré", chiffre.substr(0, chiffre.size() - 1)},
      {"octet ajouté", chiffre + "x"},
      {"10 octets", chiffre.substr(0, 10)},
      {"30 octets", chiffre.substr(0, 30)},
  };
  for (std::size_t i : {0u, 23u, 24u, 39u, 40u, 100u}) {
    std::string c = chiffre;
    c[i] = static_cast<char>(c[i] ^ 0x80);
    alterations.emplace_back("octet " + std::to_string(i), c);
  }
  for (const auto& [quoi, contenu] : alterations) {
    ecrire(d / "x.enc", contenu);
    EXPECT_THROW(dechiffrer_fichier(d / "x.enc", d / "nouveau.db", dek), CryptoError) << quoi;
    EXPECT_FALSE(fs::exists(d / "nouveau.db")) << quoi;
    EXPECT_THROW(dechiffrer_fichier(d / "x.enc", d / "cible.db", dek), CryptoError) << quoi;
    EXPECT_EQ(lire(d / "cible.db"), "ancien contenu") << quoi;
  }
  EXPECT_THROW(dechiffrer_fichier(d / "s.enc", d / "nouveau.db", generer_dek()), CryptoError);
  EXPECT_FALSE(fs::exists(d / "nouveau.db"));
  // A key of the wrong length touches no file; a missing source is the system's error.
  EXPECT_THROW(chiffrer_fichier(d / "s.db", d / "nouveau.enc", Octets(16, 0)), std::invalid_argument);
  EXPECT_FALSE(fs::exists(d / "nouveau.enc"));
  EXPECT_THROW(chiffrer_fichier(d / "absent.db", d / "nouveau.enc", dek), std::system_error);
  EXPECT_FALSE(fs::exists(d / "nouveau.enc"));
}
