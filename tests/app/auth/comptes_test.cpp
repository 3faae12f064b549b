// The administrator's work on colleague accounts: the users page, creation, deactivation,
// deletion, password reset, and the forced release of a société's edit lock.
#include "tests/app/auth/outils_auth.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

using Flashes = std::vector<std::pair<std::string, std::string>>;

struct Comptes : ::testing::Test {
  AuthTest t;
  int64_t cab = t.creer_cabinet();
  int64_t admin = t.utilisateur(cab, "admin@cabinet.bj", "secret", true);
  Client c{*t.app};

  void SetUp() override { t.connecter(c, admin); }

  std::map<std::string, std::string> formulaire(const std::string& email = "kofi@cabinet.bj") {
    return {{"nom", " Mensah "}, {"prenom", " Kofi "}, {"email", email}, {"password", "kofi-1"}, {"role", "stagiaire"}};
  }
  std::string chemin(const std::string& action, int64_t id) { return "/" + action + "-utilisateur/" + std::to_string(id); }
};

}  // namespace

TEST_F(Comptes, CreationMontreLeCodeAuAdministrateurUneFois) {
  auto r = c.post("/ajouter-utilisateur", formulaire(" Kofi@Cabinet.BJ "));
  ASSERT_EQ(r.statut, 200);
  EXPECT_EQ(r.entetes.valeur("Cache-Control"), "no-store");
  std::string page = texte_page(r.corps);
  EXPECT_NE(page.find("Utilisateur Kofi Mensah ajouté avec succès."), std::string::npos);
  EXPECT_NE(page.find("href=\"/admin/utilisateurs\""), std::string::npos);
  std::string code = code_dans(page);
  ASSERT_FALSE(code.empty());
  EXPECT_EQ(t.sessions_stockees().find(code), std::string::npos);

  auto id = t.compter("SELECT id FROM utilisateurs WHERE email = 'kofi@cabinet.bj'");
  auto u = t.lire(id);
  EXPECT_EQ(u.cabinet_id, cab);
  EXPECT_EQ(u.role, "stagiaire");
  EXPECT_FALSE(u.is_admin);
  EXPECT_FALSE(u.doit_changer_mdp);
  EXPECT_TRUE(u.cle_publique && u.cle_privee_chiffree);
  EXPECT_TRUE(verifier_mot_de_passe(u.password_hash, "kofi-1"));  // six characters, the desktop's minimum
  EXPECT_TRUE(u.verifier_code_recuperation(code));
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM societe_utilisateurs WHERE utilisateur_id = ?", {id}), 0);
  EXPECT_EQ(t.actions_journal(), (std::vector<std::string>{"utilisateur.ajoute"}));

  // The users page lists the new colleague.
  auto liste = c.get("/admin/utilisateurs");
  EXPECT_EQ(liste.statut, 200);
  EXPECT_NE(liste.corps.find("kofi@cabinet.bj"), std::string::npos);
  // No invitation by e-mail on the desktop: the recovery code is handed over in person.
  EXPECT_EQ(liste.corps.find("envoyer_mail"), std::string::npos);
}

TEST_F(Comptes, CreationRefuseeGardeLaSaisie) {
  int64_t inactif = t.utilisateur(cab, "ama@cabinet.bj", "x");
  t.central().executer("UPDATE utilisateurs SET actif = ? WHERE id = ?", {false, inactif});
  struct Cas {
    std::map<std::string, std::string> modifs;
    std::string message;
  };
  const std::vector<Cas> cas{
      {{{"password", "   "}}, "Tous les champs sont obligatoires."},
      {{{"password", " kofi5 "}}, "Le mot de passe doit contenir au moins 6 caractères."},
      {{{"password", "éèàçù"}}, "Le mot de passe doit contenir au moins 6 caractères."},
      {{{"nom", ""}}, "Tous les champs sont obligatoires."},
      {{{"email", " ADMIN@cabinet.bj"}}, "Cet email est déjà utilisé."},
      {{{"email", "ama@cabinet.bj"}}, "Cet email est déjà utilisé."},
  };
  for (const auto& k : cas) {
    auto f = formulaire();
    for (const auto& [cle, v] : k.modifs) f[cle] = v;
    EXPECT_EQ(c.post("/ajouter-utilisateur", f).entetes.valeur("Location"), "/admin/utilisateurs");
    auto page = texte_page(c.get("/admin/utilisateurs").corps);
    EXPECT_NE(page.find(k.message), std::string::npos) << k.message;
    if (!k.modifs.count("nom")) EXPECT_NE(page.find("value=\"Mensah\""), std::string::npos) << k.message;
    EXPECT_NE(page.find("value=\"stagiaire\" selected"), std::string::npos) << k.message;
    EXPECT_EQ(page.find("kofi5"), std::string::npos);  // the password never comes back
  }
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM utilisateurs"), 2);
  EXPECT_TRUE(t.actions_journal().empty());
}

TEST_F(Comptes, RoleInconnuDevientCollaborateur) {
  for (const std::string role : {"compte_supprime", "patron"}) {
    auto f = formulaire(role + "@cabinet.bj");
    f["role"] = role;
    c.post("/ajouter-utilisateur", f);
    EXPECT_EQ(t.central().scalaire<std::string>("SELECT role FROM utilisateurs WHERE email = ?", {role + "@cabinet.bj"}),
              "collaborateur");
  }
}

TEST_F(Comptes, ReserveAuxAdministrateurs) {
  int64_t collegue = t.utilisateur(cab, "kofi@cabinet.bj", "x");
  Client simple(*t.app);
  t.connecter(simple, collegue);
  const std::vector<std::string> chemins{"/admin/utilisateurs", "/ajouter-utilisateur",
                                         chemin("desactiver", admin), chemin("supprimer", admin),
                                         "/utilisateurs/" + std::to_string(admin) + "/reinitialiser-mdp"};
  for (const auto& p : chemins) {
    auto r = p == "/admin/utilisateurs" ? simple.get(p) : simple.post(p, formulaire("z@cabinet.bj"));
    EXPECT_EQ(r.entetes.valeur("Location"), "/dashboard") << p;
    EXPECT_EQ(t.flashes(simple), (Flashes{{"danger", "Accès réservé à l'administrateur du cabinet."}})) << p;
  }
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM utilisateurs"), 2);
  EXPECT_TRUE(t.lire(admin).actif);
}

TEST_F(Comptes, DesactivationLibereLesVerrousPuisSuppressionAnonymise) {
  int64_t kofi = t.utilisateur(cab, "kofi@cabinet.bj", "x", false, "Kofi");
  int64_t s1 = t.creer_societe(cab), s2 = t.creer_societe(cab, "Deux");
  int64_t ama = t.utilisateur(cab, "ama@cabinet.bj", "x");
  t.donner_acces(s1, kofi, cab);
  // A right Kofi granted to Ama stays after his deletion.
  t.central().executer("INSERT INTO societe_utilisateurs (societe_id, utilisateur_id, ajoute_par_id, cabinet_id) "
                       "VALUES (?, ?, ?, ?)",
                       {s2, ama, kofi, cab});
  t.central().executer("INSERT INTO acces_societe_chiffrement (societe_id, utilisateur_id, dek_scellee, cabinet_id) "
                       "VALUES (?, ?, ?, ?)",
                       {s1, kofi, db::Octets(80, 1), cab});
  t.central().executer("UPDATE societes_registry SET locked_by_id = ?, locked_at = ?", {kofi, maintenant_utc()});

  // Still active: deletion refused.
  c.post(chemin("supprimer", kofi));
  EXPECT_EQ(t.flashes(c), (Flashes{{"warning", "Désactivez d'abord le compte avant de le supprimer."}}));

  c.post(chemin("desactiver", kofi));
  EXPECT_EQ(t.flashes(c), (Flashes{{"success", "Compte de Kofi Dupont désactivé."}}));
  EXPECT_FALSE(t.lire(kofi).actif);
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM societes_registry WHERE locked_by_id IS NOT NULL"), 0);
  // Deactivation keeps the rest.
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM societe_utilisateurs WHERE utilisateur_id = ?", {kofi}), 1);

  // The e-mail of a deactivated colleague cannot be reused.
  c.post("/ajouter-utilisateur", formulaire("kofi@cabinet.bj"));
  EXPECT_EQ(t.flashes(c), (Flashes{{"warning", "Cet email est déjà utilisé."}}));

  t.central().executer("UPDATE societes_registry SET locked_by_id = ?, locked_at = ? WHERE id = ?", {kofi, maintenant_utc(), s1});
  c.post(chemin("supprimer", kofi));
  EXPECT_EQ(t.flashes(c),
            (Flashes{{"success",
                      "Le compte de Kofi Dupont a été supprimé. Son profil a été anonymisé et l'historique comptable est conservé."}}));
  auto u = t.lire(kofi);
  EXPECT_EQ(u.nom_complet(), "Compte supprimé");
  EXPECT_EQ(u.role, "compte_supprime");
  EXPECT_EQ(u.email.rfind("supprime-" + std::to_string(cab) + "-" + std::to_string(kofi) + "@", 0), 0u);
  EXPECT_FALSE(u.actif);
  EXPECT_FALSE(u.code_recuperation_hash);
  EXPECT_FALSE(u.cle_publique);
  EXPECT_TRUE(u.force_logout_at);
  EXPECT_FALSE(verifier_mot_de_passe(u.password_hash, "x"));
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM societe_utilisateurs WHERE utilisateur_id = ?", {kofi}), 0);
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM acces_societe_chiffrement WHERE utilisateur_id = ?", {kofi}), 0);
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM societe_utilisateurs WHERE utilisateur_id = ? AND ajoute_par_id IS NULL", {ama}), 1);
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM societes_registry WHERE locked_by_id IS NOT NULL"), 0);
  EXPECT_EQ(t.actions_journal(), (std::vector<std::string>{"utilisateur.desactive", "utilisateur.supprime"}));

  // Gone from the users page, its address free again, and no route brings it back.
  EXPECT_EQ(c.get("/admin/utilisateurs").corps.find("Compte supprimé"), std::string::npos);
  c.post(chemin("desactiver", kofi));
  EXPECT_EQ(t.flashes(c), (Flashes{{"danger", "Utilisateur introuvable."}}));
  EXPECT_FALSE(t.lire(kofi).actif);
  EXPECT_EQ(c.post("/ajouter-utilisateur", formulaire("kofi@cabinet.bj")).statut, 200);
}

TEST_F(Comptes, ReactivationNeVerrouilleRien) {
  int64_t kofi = t.utilisateur(cab, "kofi@cabinet.bj", "x", false, "Kofi");
  c.post(chemin("desactiver", kofi));
  t.flashes(c);
  c.post(chemin("desactiver", kofi));
  EXPECT_EQ(t.flashes(c), (Flashes{{"success", "Compte de Kofi Dupont réactivé."}}));
  EXPECT_TRUE(t.lire(kofi).actif);
  EXPECT_EQ(t.actions_journal(), (std::vector<std::string>{"utilisateur.desactive", "utilisateur.reactive"}));
}

TEST_F(Comptes, RefusSurSoiOuAutreCabinet) {
  int64_t autre_cab = t.creer_cabinet("Autre");
  int64_t etranger = t.utilisateur(autre_cab, "x@autre.bj", "x");
  t.central().executer("UPDATE utilisateurs SET actif = ? WHERE id = ?", {false, etranger});
  int64_t autre_admin = t.utilisateur(cab, "chef@cabinet.bj", "x", true);
  struct Cas {
    std::string action;
    int64_t id;
    Flashes attendu;
  };
  const std::vector<Cas> cas{
      {"desactiver", admin, {{"warning", "Vous ne pouvez pas désactiver votre propre compte."}}},
      {"supprimer", admin, {{"warning", "Vous ne pouvez pas supprimer votre propre compte."}}},
      {"desactiver", etranger, {{"danger", "Accès non autorisé."}}},
      {"supprimer", etranger, {{"danger", "Accès non autorisé."}}},
      {"desactiver", 9999, {{"danger", "Utilisateur introuvable."}}},
      {"supprimer", 9999, {{"danger", "Utilisateur introuvable."}}},
  };
  for (const auto& k : cas) {
    EXPECT_EQ(c.post(chemin(k.action, k.id)).entetes.valeur("Location"), "/admin/utilisateurs");
    EXPECT_EQ(t.flashes(c), k.attendu) << k.action << " " << k.id;
  }
  EXPECT_TRUE(t.lire(admin).actif);
  EXPECT_EQ(t.lire(etranger).email, "x@autre.bj");
  // Another administrator can be deactivated.
  c.post(chemin("desactiver", autre_admin));
  EXPECT_FALSE(t.lire(autre_admin).actif);
}

TEST_F(Comptes, ReinitialisationParLAdministrateur) {
  int64_t kofi = t.utilisateur(cab, "kofi@cabinet.bj", "ancien", false, "Kofi");
  int64_t sid = t.creer_societe(cab);
  t.donner_acces(sid, kofi, cab);
  std::string reinit = "/utilisateurs/" + std::to_string(kofi) + "/reinitialiser-mdp";
  // Locked out by three failures, with a session open.
  Client kofi_c(*t.app);
  for (int i = 0; i < 3; ++i) kofi_c.post("/login_local", {{"email", "kofi@cabinet.bj"}, {"password", "faux"}});
  ASSERT_TRUE(t.lire(kofi).est_verrouille());
  Client ouverte(*t.app);
  t.connecter(ouverte, kofi);

  c.post(reinit, {{"nouveau_password", " cinq5 "}});
  EXPECT_EQ(t.flashes(c), (Flashes{{"warning", "Le mot de passe doit contenir au moins 6 caractères."}}));
  EXPECT_TRUE(verifier_mot_de_passe(t.lire(kofi).password_hash, "ancien"));

  auto r = c.post(reinit, {{"nouveau_password", " six666 "}});
  ASSERT_EQ(r.statut, 200);
  EXPECT_EQ(r.entetes.valeur("Cache-Control"), "no-store");
  std::string page = texte_page(r.corps);
  EXPECT_NE(page.find("Mot de passe de Kofi Dupont réinitialisé."), std::string::npos);
  std::string code = code_dans(page);
  auto u = t.lire(kofi);
  EXPECT_TRUE(u.verifier_code_recuperation(code));
  EXPECT_TRUE(verifier_mot_de_passe(u.password_hash, "six666"));
  EXPECT_FALSE(u.est_verrouille());
  EXPECT_FALSE(u.doit_changer_mdp);
  EXPECT_TRUE(u.necessite_nouvelle_paire_cles());
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM societe_utilisateurs WHERE utilisateur_id = ?", {kofi}), 0);
  EXPECT_NE(std::find(t.actions_journal().begin(), t.actions_journal().end(), "mot_de_passe.reinitialisation_admin"),
            t.actions_journal().end());
  // The open session ends; the new password logs in at once.
  EXPECT_EQ(ouverte.get("/profil").statut, 302);
  EXPECT_EQ(kofi_c.post("/login_local", {{"email", "kofi@cabinet.bj"}, {"password", "six666"}}).entetes.valeur("Location"),
            "/dashboard");
}

TEST_F(Comptes, ReinitialisationRefusee) {
  int64_t autre_cab = t.creer_cabinet("Autre");
  int64_t etranger = t.utilisateur(autre_cab, "x@autre.bj", "x");
  EXPECT_EQ(c.post("/utilisateurs/" + std::to_string(etranger) + "/reinitialiser-mdp", {{"nouveau_password", "123456"}}).statut,
            404);
  EXPECT_EQ(c.post("/utilisateurs/9999/reinitialiser-mdp", {{"nouveau_password", "123456"}}).statut, 404);
  c.post("/utilisateurs/" + std::to_string(admin) + "/reinitialiser-mdp", {{"nouveau_password", "123456"}});
  EXPECT_EQ(t.flashes(c), (Flashes{{"warning", "Utilisez votre profil pour changer votre propre mot de passe."}}));
  EXPECT_TRUE(verifier_mot_de_passe(t.lire(admin).password_hash, "secret"));
  EXPECT_TRUE(verifier_mot_de_passe(t.lire(etranger).password_hash, "x"));
  // A deactivated colleague may be reset on the desktop.
  int64_t kofi = t.utilisateur(cab, "kofi@cabinet.bj", "x");
  t.central().executer("UPDATE utilisateurs SET actif = ? WHERE id = ?", {false, kofi});
  EXPECT_EQ(c.post("/utilisateurs/" + std::to_string(kofi) + "/reinitialiser-mdp", {{"nouveau_password", "123456"}}).statut,
            200);
}

TEST_F(Comptes, DeverrouillageForce) {
  int64_t kofi = t.utilisateur(cab, "kofi@cabinet.bj", "x");
  int64_t ama = t.utilisateur(cab, "ama@cabinet.bj", "x");
  int64_t sid = t.creer_societe(cab);
  int64_t sans_droit = t.creer_societe(cab, "Sans droit");
  int64_t autre_cab = t.creer_cabinet("Autre");
  int64_t etrangere = t.creer_societe(autre_cab, "Étrangère");
  t.donner_acces(sid, kofi, cab);
  t.central().executer("UPDATE societes_registry SET locked_by_id = ?, locked_at = ?", {ama, maintenant_utc()});
  Client k(*t.app);
  t.connecter(k, kofi);
  for (const std::string valeur :
       {std::string(""), std::string("abc"), std::string("0"), std::to_string(sans_droit), std::to_string(etrangere)}) {
    EXPECT_EQ(k.post("/forcer-deverrouillage", {{"societe_id", valeur}}).entetes.valeur("Location"), "/dashboard") << valeur;
    EXPECT_EQ(t.flashes(k), (Flashes{{"danger", "Société introuvable."}})) << valeur;
  }
  EXPECT_EQ(k.post("/forcer-deverrouillage").entetes.valeur("Location"), "/dashboard");
  t.flashes(k);
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM societes_registry WHERE locked_by_id IS NOT NULL"), 3);

  auto r = k.post("/forcer-deverrouillage", {{"societe_id", std::to_string(sid)}});
  EXPECT_EQ(r.entetes.valeur("Location"), t.app->url_for("societes.entrer_societe", {{"societe_id", std::to_string(sid)}}));
  EXPECT_EQ(t.flashes(k), (Flashes{{"info", "Verrou libéré. Vous pouvez maintenant ouvrir cette société."}}));
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM societes_registry WHERE id = ? AND locked_by_id IS NULL", {sid}), 1);
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM societes_registry WHERE locked_by_id IS NOT NULL"), 2);
}
