// The recovery of a forgotten password with the recovery code, on the desktop.
#include <sys/stat.h>

#include <filesystem>

#include "app/models/central.hpp"
#include "app/securite/crypto_societe.hpp"
#include "tests/app/auth/outils_auth.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

struct Recuperation : ::testing::Test {
  AuthTest t;
  int64_t cab = t.creer_cabinet();
  int64_t uid = t.utilisateur(cab, "awa@cabinet.bj", "ancien");
  std::string code;

  void SetUp() override {
    auto u = t.lire(uid);
    code = u.generer_code_recuperation();
    db::mettre_a_jour(t.central(), db::Portee::cabinet(cab), u);
  }

  web::Reponse poster(Client& c, const std::string& email, const std::string& code_saisi, const std::string& mdp,
                      const std::string& confirmation) {
    return c.post("/recuperation",
                  {{"email", email}, {"code_recuperation", code_saisi}, {"password", mdp}, {"password_confirm", confirmation}});
  }
};

}  // namespace

TEST_F(Recuperation, RefusSansRienChanger) {
  std::string minuscule = code;
  for (auto& ch : minuscule) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  std::string sans_tirets;
  for (char ch : code)
    if (ch != '-') sans_tirets += ch;
  struct Cas {
    std::string email, code, mdp, confirmation, message;
  };
  const std::vector<Cas> cas{
      {"inconnu@cabinet.bj", code, "nouveau", "nouveau", "Email ou code de récupération invalide."},
      {"awa@cabinet.bj", "0000-0000-0000-0000", "nouveau", "nouveau", "Email ou code de récupération invalide."},
      {"awa@cabinet.bj", sans_tirets, "nouveau", "nouveau", "Email ou code de récupération invalide."},
      {"awa@cabinet.bj", minuscule, "", "", "Les mots de passe ne correspondent pas."},
      {"awa@cabinet.bj", code, "nouveau", "nouveaU", "Les mots de passe ne correspondent pas."},
      {"awa@cabinet.bj", code, "cinq5", "cinq5", "Le mot de passe doit contenir au moins 6 caractères."},
  };
  for (const auto& k : cas) {
    Client c(*t.app);
    auto r = poster(c, k.email, k.code, k.mdp, k.confirmation);
    EXPECT_EQ(r.statut, 200);
    EXPECT_NE(texte_page(r.corps).find(k.message), std::string::npos) << k.message;
  }
  auto u = t.lire(uid);
  EXPECT_TRUE(verifier_mot_de_passe(u.password_hash, "ancien"));
  EXPECT_TRUE(u.verifier_code_recuperation(code));
  // A wrong code is not a failed login.
  EXPECT_EQ(u.tentatives_echouees, 0);
  EXPECT_TRUE(t.actions_journal().empty());

  // A deactivated account is refused like an unknown one, even with its right code.
  t.central().executer("UPDATE utilisateurs SET actif = ? WHERE id = ?", {false, uid});
  Client c(*t.app);
  EXPECT_NE(texte_page(poster(c, "awa@cabinet.bj", code, "nouveau", "nouveau").corps).find(
                "Email ou code de récupération invalide."),
            std::string::npos);
}

TEST_F(Recuperation, LeTempsDeReponseNeDitPasQuelleAdresseAUnCompte) {
  // Every refused attempt costs one hash check: an unknown address, a deactivated account or an
  // account without a code answer in about the time of a known account with a wrong code. Without
  // that check they answer some fifty times faster; the margin of ten keeps a loaded machine from
  // failing the test.
  int64_t inactif = t.utilisateur(cab, "inactif@cabinet.bj", "x");
  t.central().executer("UPDATE utilisateurs SET actif = ?, code_recuperation_hash = ? WHERE id = ?",
                       {false, t.lire(uid).code_recuperation_hash, inactif});
  t.utilisateur(cab, "sanscode@cabinet.bj", "x");
  auto duree = [&](const std::string& email) {
    double meilleure = 1e9;
    for (int i = 0; i < 5; ++i) {
      Client c(*t.app);
      auto debut = std::chrono::steady_clock::now();
      auto r = poster(c, email, "0000-0000-0000-0000", "nouveau", "nouveau");
      meilleure = std::min(meilleure, std::chrono::duration<double>(std::chrono::steady_clock::now() - debut).count());
      EXPECT_NE(texte_page(r.corps).find("Email ou code de récupération invalide."), std::string::npos);
    }
    return meilleure;
  };
  double connu = duree("awa@cabinet.bj");
  for (const char* email : {"inconnu@cabinet.bj", "inactif@cabinet.bj", "sanscode@cabinet.bj"})
    EXPECT_GT(duree(email) * 10, connu) << email;
}

TEST_F(Recuperation, NouveauMotDePasseNouveauCodeEtPlusDeCles) {
  // A locked-out user who holds a lock, a right, an envelope and a key pair.
  int64_t sid = t.creer_societe(cab);
  t.donner_acces(sid, uid, cab);
  t.central().executer("INSERT INTO acces_societe_chiffrement (societe_id, utilisateur_id, dek_scellee, cabinet_id) "
                       "VALUES (?, ?, ?, ?)",
                       {sid, uid, db::Octets(80, 1), cab});
  t.central().executer("UPDATE utilisateurs SET niveau_verrouillage = 2, verrouille_jusqu_a = ?, cle_publique = ?, "
                       "cle_privee_chiffree = ?, cle_privee_nonce = ?, kdf_sel = ? WHERE id = ?",
                       {maintenant_utc() + std::chrono::hours(40), db::Octets(32, 2), db::Octets(48, 3),
                        db::Octets(24, 4), db::Octets(16, 5), uid});
  t.central().executer("UPDATE societes_registry SET locked_by_id = ?, locked_at = ? WHERE id = ?", {uid, maintenant_utc(), sid});

  Client c(*t.app);
  // Spaces around the code and lower case are accepted.
  std::string saisi = "  " + code + " ";
  for (auto& ch : saisi) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  auto r = poster(c, " AWA@cabinet.bj", saisi, "nouveau", "nouveau");
  ASSERT_EQ(r.statut, 200);
  EXPECT_EQ(r.entetes.valeur("Cache-Control"), "no-store");
  std::string page = texte_page(r.corps);
  EXPECT_NE(page.find("Mot de passe réinitialisé. Notez votre nouveau code de récupération."), std::string::npos);
  std::string nouveau_code = code_dans(page);
  ASSERT_FALSE(nouveau_code.empty());
  EXPECT_NE(nouveau_code, code);
  EXPECT_EQ(t.sessions_stockees().find(nouveau_code), std::string::npos);
  EXPECT_EQ(lire_journal(t.dossier).find(nouveau_code), std::string::npos);

  auto u = t.lire(uid);
  EXPECT_TRUE(verifier_mot_de_passe(u.password_hash, "nouveau"));
  EXPECT_FALSE(u.verifier_code_recuperation(code));
  EXPECT_TRUE(u.verifier_code_recuperation(nouveau_code));
  EXPECT_FALSE(u.est_verrouille());
  EXPECT_EQ(u.niveau_verrouillage, 0);
  EXPECT_TRUE(u.force_logout_at);
  EXPECT_TRUE(u.necessite_nouvelle_paire_cles());
  EXPECT_FALSE(u.cle_publique);
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM societe_utilisateurs WHERE utilisateur_id = ?", {uid}), 0);
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM acces_societe_chiffrement WHERE utilisateur_id = ?", {uid}), 0);
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM societes_registry WHERE locked_by_id IS NOT NULL"), 0);
  EXPECT_EQ(t.actions_journal(), (std::vector<std::string>{"mot_de_passe.reinitialise"}));
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM journal_audit WHERE utilisateur_id = ? AND cible IS NULL AND details = ?",
                      {uid, std::string(R"({"par": "code_recuperation"})")}),
            1);

  // The used code no longer works; the new password logs in and makes a new key pair.
  EXPECT_NE(texte_page(poster(c, "awa@cabinet.bj", code, "autre6", "autre6").corps).find(
                "Email ou code de récupération invalide."),
            std::string::npos);
  EXPECT_EQ(c.post("/login_local", {{"email", "awa@cabinet.bj"}, {"password", "nouveau"}}).entetes.valeur("Location"),
            "/dashboard");
  EXPECT_FALSE(t.lire(uid).necessite_nouvelle_paire_cles());
}

// An administrator whose code came with his key pair (the workspace's creation, then each
// recovery) keeps the pair through his recoveries: the data key sealed for him still opens with
// the private key his new password unlocks, his right stays, and the used code's copy is gone.
TEST(RecuperationAvecCopie, LaPaireSesEnveloppesEtSesDroitsRestent) {
  namespace cs = crypto_societe;
  namespace fs = std::filesystem;
  AuthTest t;
  Client creation(*t.app);
  std::string code = code_dans(texte_page(creation.post("/inscription", {{"nom_cabinet", "Cabinet Awa"},
                                                                          {"nom", "Dupont"},
                                                                          {"prenom", "Awa"},
                                                                          {"email", "awa@cabinet.bj"},
                                                                          {"password", "secret"},
                                                                          {"password_confirm", "secret"}})
                                                        .corps));
  ASSERT_FALSE(code.empty());
  const int64_t uid = t.compter("SELECT id FROM utilisateurs"), cab = t.compter("SELECT id FROM cabinets");
  const auto avant = t.lire(uid);
  ASSERT_TRUE(avant.is_admin && avant.cle_publique);
  const int64_t sid = t.creer_societe(cab);
  t.donner_acces(sid, uid, cab);
  const cs::Octets dek = cs::generer_dek();
  t.central().executer("INSERT INTO acces_societe_chiffrement (societe_id, utilisateur_id, dek_scellee, cabinet_id) "
                       "VALUES (?, ?, ?, ?)",
                       {sid, uid, db::Octets(cs::sceller_dek(dek, *avant.cle_publique)), cab});
  const fs::path copies = fs::path(t.dossier) / "cles_recuperation";

  auto sel = avant.kdf_sel;
  for (const std::string mdp : {"nouveau1", "nouveau2"}) {
    SCOPED_TRACE(mdp);
    Client c(*t.app);
    auto r = c.post("/recuperation",
                    {{"email", "awa@cabinet.bj"}, {"code_recuperation", code}, {"password", mdp}, {"password_confirm", mdp}});
    const std::string nouveau_code = code_dans(texte_page(r.corps));
    ASSERT_FALSE(nouveau_code.empty()) << texte_page(r.corps);
    code = nouveau_code;
    auto u = t.lire(uid);
    EXPECT_EQ(u.cle_publique, avant.cle_publique);
    EXPECT_NE(u.kdf_sel, sel);
    sel = u.kdf_sel;
    auto privee = cs::dechiffrer_cle_privee(*u.cle_privee_nonce, *u.cle_privee_chiffree, cs::deriver_kek(mdp, *u.kdf_sel));
    auto enveloppe = db::premier<AccesSocieteChiffrement>(t.central(), db::Portee::cabinet(cab), "utilisateur_id = ?", {uid});
    ASSERT_TRUE(enveloppe);
    EXPECT_EQ(cs::desceller_dek(enveloppe->dek_scellee, privee), dek);
    EXPECT_EQ(t.compter("SELECT COUNT(*) FROM societe_utilisateurs WHERE utilisateur_id = ?", {uid}), 1);
    // One copy, the new code's, the owner's alone.
    std::vector<fs::path> fichiers(fs::directory_iterator(copies), fs::directory_iterator{});
    ASSERT_EQ(fichiers.size(), 1u);
    struct stat st {};
    ASSERT_EQ(::stat(fichiers[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(copies.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  // The last password logs in on the same pair.
  Client c(*t.app);
  EXPECT_EQ(c.post("/login_local", {{"email", "awa@cabinet.bj"}, {"password", "nouveau2"}}).entetes.valeur("Location"),
            "/dashboard");
  EXPECT_EQ(t.lire(uid).cle_publique, avant.cle_publique);
}

TEST_F(Recuperation, UneSessionOuverteAvantEstCoupee) {
  Client avant(*t.app);
  t.connecter(avant, uid);
  ASSERT_EQ(avant.get("/profil").statut, 200);
  Client c(*t.app);
  ASSERT_EQ(poster(c, "awa@cabinet.bj", code, "nouveau", "nouveau").statut, 200);
  EXPECT_EQ(avant.get("/profil").statut, 302);
}

TEST(RecuperationPoste, CabinetPasseEnLigne) {
  AuthTest t;
  int64_t cab = t.creer_cabinet("Cabinet Nord");
  t.central().executer("UPDATE cabinets SET bascule_saas_le = ? WHERE id = ?", {maintenant_utc(), cab});
  Client c(*t.app);
  auto r = c.get("/recuperation");
  EXPECT_NE(r.corps.find("Cabinet Nord"), std::string::npos);
  EXPECT_EQ(r.corps.find("code_recuperation"), std::string::npos);
}
