// The profile page (names, e-mail, password with the re-wrapping of the private key) and the
// first password change of an account with a provisional password.
#include "app/securite/crypto_societe.hpp"
#include "tests/app/auth/outils_auth.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

using Flashes = std::vector<std::pair<std::string, std::string>>;
const std::string SUCCES = "Profil mis à jour avec succès.";

struct Profil : ::testing::Test {
  AuthTest t;
  int64_t cab = t.creer_cabinet();
  int64_t uid = t.utilisateur(cab, "awa@cabinet.bj", "secret");
  Client c{*t.app};
  void SetUp() override { t.connecter(c, uid); }
};

}  // namespace

TEST_F(Profil, PageEtNomsSeuls) {
  auto r = c.get("/profil");
  EXPECT_EQ(r.statut, 200);
  EXPECT_NE(r.corps.find("value=\"awa@cabinet.bj\""), std::string::npos);
  EXPECT_EQ(c.post("/profil", {{"prenom", " Adjoa "}, {"nom", ""}}).entetes.valeur("Location"), "/profil");
  EXPECT_EQ(t.flashes(c), (Flashes{{"success", SUCCES}}));
  auto u = t.lire(uid);
  EXPECT_EQ(u.prenom, "Adjoa");
  EXPECT_EQ(u.nom, "Dupont");
  EXPECT_TRUE(verifier_mot_de_passe(u.password_hash, "secret"));
}

TEST_F(Profil, AdresseEtMotDePasseRefusesLeResteEnregistre) {
  t.utilisateur(cab, "kofi@cabinet.bj", "x");
  struct Cas {
    std::map<std::string, std::string> form;
    Flashes attendu;
  };
  const std::vector<Cas> cas{
      {{{"email", " KOFI@cabinet.bj"}}, {{"warning", "Cet email est déjà utilisé par un autre utilisateur."}, {"success", SUCCES}}},
      {{{"current_password", "faux"}, {"new_password", "n"}, {"confirm_password", "n"}, {"nom", "Koffi"}},
       {{"danger", "Mot de passe actuel incorrect."}, {"success", SUCCES}}},
      {{{"current_password", "secret"}, {"new_password", "n"}, {"confirm_password", "m"}},
       {{"danger", "Les nouveaux mots de passe ne correspondent pas."}, {"success", SUCCES}}},
      // Without a confirmation nothing about the password happens.
      {{{"current_password", "faux"}, {"new_password", "n"}}, {{"success", SUCCES}}},
      // The user's own address changes nothing.
      {{{"email", "AWA@cabinet.bj"}}, {{"success", SUCCES}}},
  };
  for (const auto& k : cas) {
    c.post("/profil", k.form);
    EXPECT_EQ(t.flashes(c), k.attendu);
  }
  auto u = t.lire(uid);
  EXPECT_EQ(u.email, "awa@cabinet.bj");
  EXPECT_EQ(u.nom, "Koffi");
  EXPECT_TRUE(verifier_mot_de_passe(u.password_hash, "secret"));
  EXPECT_FALSE(u.force_logout_at);

  c.post("/profil", {{"email", " Awa.D@Cabinet.bj "}});
  EXPECT_EQ(t.lire(uid).email, "awa.d@cabinet.bj");
}

TEST_F(Profil, ChangementDeMotDePasseGardeLaPaireEtCetteSessionSeule) {
  // A key pair under the old password, and a société data key sealed for it.
  auto u = t.lire(uid);
  web::Requete req;
  web::Contexte ctx(*t.app, req);
  crypto_societe::generer_et_stocker_paire_cles(ctx, u, "secret");
  auto dek = crypto_societe::generer_dek();
  auto enveloppe = crypto_societe::sceller_dek(dek, *u.cle_publique);
  Client autre(*t.app);
  t.connecter(autre, uid);

  c.post("/profil", {{"current_password", "secret"}, {"new_password", "n"}, {"confirm_password", "n"}});
  EXPECT_EQ(t.flashes(c), (Flashes{{"success", "Mot de passe modifié avec succès."}, {"success", SUCCES}}));
  auto apres = t.lire(uid);
  EXPECT_TRUE(verifier_mot_de_passe(apres.password_hash, "n"));
  EXPECT_EQ(apres.cle_publique, u.cle_publique);
  EXPECT_NE(apres.kdf_sel, u.kdf_sel);
  auto privee = crypto_societe::dechiffrer_cle_privee(*apres.cle_privee_nonce, *apres.cle_privee_chiffree,
                                                     crypto_societe::deriver_kek("n", *apres.kdf_sel));
  EXPECT_EQ(crypto_societe::desceller_dek(enveloppe, privee), dek);
  EXPECT_EQ(t.actions_journal(), (std::vector<std::string>{"mot_de_passe.change"}));
  // This session goes on, the other one ends.
  EXPECT_EQ(c.get("/profil").statut, 200);
  EXPECT_EQ(autre.get("/profil").statut, 302);
}

TEST_F(Profil, SansPaireUnNouveauMotDePasseEnDonneUne) {
  ASSERT_TRUE(t.lire(uid).necessite_nouvelle_paire_cles());
  c.post("/profil", {{"current_password", "secret"}, {"new_password", "autre"}, {"confirm_password", "autre"}});
  auto u = t.lire(uid);
  ASSERT_FALSE(u.necessite_nouvelle_paire_cles());
  EXPECT_NO_THROW(crypto_societe::dechiffrer_cle_privee(*u.cle_privee_nonce, *u.cle_privee_chiffree,
                                                        crypto_societe::deriver_kek("autre", *u.kdf_sel)));
}

TEST(ProfilAnonyme, RenvoieALaRacine) {
  AuthTest t;
  Client c(*t.app);
  EXPECT_EQ(c.get("/profil").entetes.valeur("Location").rfind("/?", 0), 0u);
  EXPECT_EQ(c.post("/profil", {{"prenom", "X"}}).statut, 302);
}

// ------------------------------------------------------------------ first password change

namespace {

struct MdpInitial : ::testing::Test {
  AuthTest t;
  explicit MdpInitial(const nlohmann::json& surcharges = nlohmann::json::object()) : t(surcharges) {}
  int64_t cab = t.creer_cabinet();
  int64_t uid = t.utilisateur(cab, "awa@cabinet.bj", "provisoire10");
  Client c{*t.app};

  void SetUp() override {
    t.central().executer("UPDATE utilisateurs SET doit_changer_mdp = ? WHERE id = ?", {true, uid});
    t.app->route("/_test/attente/<int:decalage>", "_test_attente", [this](web::Contexte& ctx) {
      auto maintenant = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
      ctx.session.fixer("mdp_initial_attente",
                        {{"uid", uid}, {"cab", cab}, {"exp", maintenant.count() + *ctx.arg_entier("decalage")}});
      return web::Reponse::texte("ok");
    });
  }
  void en_attente(int decalage = 900) { c.get("/_test/attente/" + std::to_string(decalage)); }
};

// The same page served by the on-line service.
struct MdpInitialEnLigne : AvecBaseEnLigne, MdpInitial {
  MdpInitialEnLigne() : MdpInitial(base.surcharges()) {}
  void SetUp() override {
    SORVANE_EXIGER_PG(base);
    MdpInitial::SetUp();
  }
};

}  // namespace

TEST_F(MdpInitial, SurLePosteRenvoieALaRacine) {
  en_attente();
  EXPECT_EQ(c.get("/changer-mot-de-passe-initial").entetes.valeur("Location"), "/");
  EXPECT_EQ(c.post("/changer-mot-de-passe-initial", {{"password", "nouveau1234"}, {"password_confirm", "nouveau1234"}})
                .entetes.valeur("Location"),
            "/");
  EXPECT_TRUE(verifier_mot_de_passe(t.lire(uid).password_hash, "provisoire10"));
}

TEST_F(MdpInitialEnLigne, ParcoursComplet) {
  // No pending entry: back to the login page.
  EXPECT_EQ(c.get("/changer-mot-de-passe-initial").entetes.valeur("Location"), "/login_local");
  EXPECT_EQ(t.flashes(c), (Flashes{{"warning", "Veuillez vous reconnecter avec votre mot de passe provisoire."}}));

  en_attente();
  auto page = c.get("/changer-mot-de-passe-initial");
  EXPECT_EQ(page.statut, 200);
  EXPECT_NE(page.corps.find("awa@cabinet.bj"), std::string::npos);
  struct Cas {
    std::string mdp, confirmation, message;
  };
  const std::vector<Cas> cas{
      {"neuf99999", "autre", "Le mot de passe doit contenir au moins 10 caractères."},
      {"nouveau1234", "nouveau1235", "Les mots de passe ne correspondent pas."},
      {"provisoire10", "provisoire10", "Choisissez un mot de passe différent du mot de passe provisoire."},
  };
  for (const auto& k : cas) {
    auto r = c.post("/changer-mot-de-passe-initial", {{"password", k.mdp}, {"password_confirm", k.confirmation}});
    EXPECT_NE(texte_page(r.corps).find(k.message), std::string::npos) << k.message;
  }
  EXPECT_TRUE(verifier_mot_de_passe(t.lire(uid).password_hash, "provisoire10"));

  // The new password chosen, his login goes on: he is in, not sent to type it again.
  auto r = c.post("/changer-mot-de-passe-initial", {{"password", "nouveau1234"}, {"password_confirm", "nouveau1234"}});
  EXPECT_EQ(r.entetes.valeur("Location"), "/dashboard");
  const auto bienvenue = t.flashes(c);
  ASSERT_EQ(bienvenue.size(), 2u);
  EXPECT_TRUE(bienvenue[0].second.starts_with("Bienvenue ")) << bienvenue[0].second;
  EXPECT_EQ(bienvenue[1], (std::pair<std::string, std::string>{"success", "Mot de passe enregistré."}));
  EXPECT_EQ(c.get("/profil").statut, 200);
  auto u = t.lire(uid);
  EXPECT_TRUE(verifier_mot_de_passe(u.password_hash, "nouveau1234"));
  EXPECT_FALSE(u.doit_changer_mdp);
  EXPECT_TRUE(u.force_logout_at);
  EXPECT_EQ(t.actions_journal(), (std::vector<std::string>{"mot_de_passe.change", "connexion.reussie"}));
  // The entry is gone.
  EXPECT_EQ(c.get("/changer-mot-de-passe-initial").entetes.valeur("Location"), "/login_local");
}

TEST_F(MdpInitialEnLigne, EntreePerimeeOuCompteDesactive) {
  en_attente(-1);
  EXPECT_EQ(c.get("/changer-mot-de-passe-initial").entetes.valeur("Location"), "/login_local");
  t.flashes(c);
  en_attente();
  t.central().executer("UPDATE utilisateurs SET actif = ? WHERE id = ?", {false, uid});
  EXPECT_EQ(c.get("/changer-mot-de-passe-initial").entetes.valeur("Location"), "/login_local");
  t.central().executer("UPDATE utilisateurs SET actif = ? WHERE id = ?", {true, uid});
  // The entry was removed with the refusal.
  EXPECT_EQ(c.get("/changer-mot-de-passe-initial").entetes.valeur("Location"), "/login_local");
}
