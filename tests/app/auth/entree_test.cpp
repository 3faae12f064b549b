// The root page, the first-launch choice of working mode and the creation of the workspace.
#include <thread>

#include "tests/app/auth/outils_auth.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

std::map<std::string, std::string> formulaire_espace(const std::string& email = "awa@cabinet.bj") {
  return {{"nom_cabinet", "  Cabinet Awa  "}, {"nom", " Dupont "}, {"prenom", " Awa "},
          {"email", email},                   {"password", " secret "}, {"password_confirm", " secret "}};
}

}  // namespace

TEST(EntreeAuth, RacineSelonEtatDuPoste) {
  AuthTest t;
  Client c(*t.app);
  // No cabinet: the choice of mode.
  auto r = c.get("/");
  EXPECT_EQ(r.statut, 200);
  EXPECT_NE(r.corps.find("/choisir-mode/local"), std::string::npos);
  EXPECT_NE(r.corps.find("/choisir-mode/saas"), std::string::npos);
  EXPECT_NE(r.corps.find("href=\"/mode-travail/importer-export\""), std::string::npos);
  // A cabinet: the login page; a logged-in user: the dashboard, whatever `next` says.
  int64_t cab = t.creer_cabinet();
  EXPECT_EQ(c.get("/").entetes.valeur("Location"), "/login_local");
  int64_t uid = t.creer_utilisateur(cab, "awa@cabinet.bj");
  t.connecter(c, uid);
  EXPECT_EQ(c.get("/?next=/admin/utilisateurs").entetes.valeur("Location"), "/dashboard");
}

TEST(EntreeAuth, ChoixDuMode) {
  struct Cas {
    std::string mode;
    std::string cible;
    std::string flash;  // empty: none
  };
  const std::vector<Cas> sans_cabinet{
      {"local", "/creer-cabinet-local", ""},
      {"saas", "https://sorvane.example", ""},
      {"LOCAL", "/", "Mode invalide."},
      {"autre", "/", "Mode invalide."},
  };
  AuthTest t(nlohmann::json{{"SORVANE_SAAS_URL", " https://sorvane.example/ "}});
  for (const auto& cas : sans_cabinet) {
    Client c(*t.app);
    auto r = c.get("/choisir-mode/" + cas.mode);
    EXPECT_EQ(r.statut, 302) << cas.mode;
    EXPECT_EQ(r.entetes.valeur("Location"), cas.cible) << cas.mode;
    auto f = t.flashes(c);
    if (cas.flash.empty()) EXPECT_TRUE(f.empty()) << cas.mode;
    else EXPECT_EQ(f, (decltype(f){{"danger", cas.flash}})) << cas.mode;
  }
  // Once a cabinet exists, the choice is refused whatever the mode.
  t.creer_cabinet();
  for (const std::string mode : {"local", "saas", "x"}) {
    Client c(*t.app);
    EXPECT_EQ(c.get("/choisir-mode/" + mode).entetes.valeur("Location"), "/") << mode;
    EXPECT_EQ(t.flashes(c), (std::vector<std::pair<std::string, std::string>>{{"info", "Un espace de travail existe déjà."}}));
  }
}

TEST(CreationEspace, CreeLeCabinetEtSonAdministrateurEtMontreLeCodeUneFois) {
  AuthTest t;
  Client c(*t.app);
  auto formulaire = c.get("/creer-cabinet-local");
  EXPECT_EQ(formulaire.statut, 200);
  EXPECT_NE(formulaire.corps.find("Vous recevrez ensuite un code de récupération à conserver."), std::string::npos);
  auto r = c.post("/inscription", formulaire_espace("  Awa@Cabinet.BJ "));
  ASSERT_EQ(r.statut, 200);
  // The code is in the page body of an answer nobody may keep.
  EXPECT_EQ(r.entetes.valeur("Cache-Control"), "no-store");
  std::string page = texte_page(r.corps);
  EXPECT_NE(page.find("Espace de travail créé avec succès. Notez votre code de récupération avant de vous connecter."),
            std::string::npos);
  std::string code = code_dans(page);
  ASSERT_FALSE(code.empty());
  EXPECT_NE(page.find("href=\"/login_local\""), std::string::npos);

  ASSERT_EQ(t.compter("SELECT COUNT(*) FROM cabinets"), 1);
  EXPECT_EQ(t.central().scalaire<std::string>("SELECT nom_cabinet FROM cabinets"), "Cabinet Awa");
  auto u = t.lire(t.compter("SELECT id FROM utilisateurs"));
  EXPECT_EQ(u.email, "awa@cabinet.bj");
  EXPECT_EQ(u.nom, "Dupont");
  EXPECT_EQ(u.prenom, "Awa");
  EXPECT_TRUE(u.is_admin);
  EXPECT_EQ(u.role, "collaborateur");
  EXPECT_FALSE(u.doit_changer_mdp);
  EXPECT_TRUE(u.cle_publique && u.cle_privee_chiffree && u.cle_privee_nonce && u.kdf_sel);
  EXPECT_TRUE(u.verifier_code_recuperation(code));
  // The password is kept exactly as typed, spaces included.
  EXPECT_TRUE(verifier_mot_de_passe(u.password_hash, " secret "));
  EXPECT_FALSE(verifier_mot_de_passe(u.password_hash, "secret"));

  // Nobody is logged in, and the code is nowhere but in that page.
  EXPECT_EQ(c.get("/profil").statut, 302);
  EXPECT_EQ(t.sessions_stockees().find(code), std::string::npos);
  EXPECT_EQ(lire_journal(t.dossier).find(code), std::string::npos);
  for (const auto& [nom, valeur] : c.cookies) EXPECT_EQ(valeur.find(code), std::string::npos);

  // The installation now has its workspace: both addresses refuse a second one.
  for (const std::string chemin : {"/creer-cabinet-local", "/inscription"}) {
    Client autre(*t.app);
    auto r2 = autre.post(chemin, formulaire_espace("autre@cabinet.bj"));
    EXPECT_EQ(r2.entetes.valeur("Location"), "/");
    EXPECT_EQ(t.flashes(autre), (std::vector<std::pair<std::string, std::string>>{{"info", "Un espace de travail existe déjà."}}));
  }
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM cabinets"), 1);
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM utilisateurs"), 1);
}

TEST(CreationEspace, RefusGardeLaSaisieEtNEcritRien) {
  struct Cas {
    std::map<std::string, std::string> modifs;
    std::string message;
  };
  const std::vector<Cas> cas{
      {{{"nom_cabinet", "   "}}, "Tous les champs sont obligatoires."},
      {{{"prenom", ""}}, "Tous les champs sont obligatoires."},
      {{{"email", "  "}}, "Tous les champs sont obligatoires."},
      {{{"password", ""}, {"password_confirm", ""}}, "Tous les champs sont obligatoires."},
      {{{"password_confirm", ""}}, "Les mots de passe ne correspondent pas."},
      {{{"password_confirm", "secret"}}, "Les mots de passe ne correspondent pas."},
  };
  AuthTest t;
  for (const auto& k : cas) {
    Client c(*t.app);
    auto f = formulaire_espace();
    for (const auto& [cle, v] : k.modifs) f[cle] = v;
    auto r = c.post("/creer-cabinet-local", f);
    EXPECT_EQ(r.statut, 200);
    std::string page = texte_page(r.corps);
    EXPECT_NE(page.find(k.message), std::string::npos) << k.message;
    // What was typed comes back (names trimmed), the passwords never do.
    if (!k.modifs.count("nom_cabinet")) EXPECT_NE(page.find("value=\"Cabinet Awa\""), std::string::npos);
    EXPECT_EQ(page.find(" secret "), std::string::npos);
  }
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM cabinets"), 0);
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM utilisateurs"), 0);
}

TEST(CreationEspace, UnMotDePasseDUnCaractereSuffit) {
  AuthTest t;
  Client c(*t.app);
  auto f = formulaire_espace();
  f["password"] = f["password_confirm"] = "x";
  EXPECT_FALSE(code_dans(c.post("/creer-cabinet-local", f).corps).empty());
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM utilisateurs"), 1);
}

TEST(CreationEspace, DeuxInscriptionsSimultaneesNeCreentQuUnCabinet) {
  AuthTest t;
  std::vector<web::Reponse> reponses(2);
  std::vector<std::thread> fils;
  for (int i = 0; i < 2; ++i) {
    fils.emplace_back([&t, &reponses, i] {
      Client c(*t.app);
      reponses[i] = c.post("/creer-cabinet-local", formulaire_espace("admin" + std::to_string(i) + "@cabinet.bj"));
    });
  }
  for (auto& f : fils) f.join();
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM cabinets"), 1);
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM utilisateurs"), 1);
  int codes = 0, refus = 0;
  for (const auto& r : reponses) {
    if (r.statut == 200 && !code_dans(r.corps).empty()) ++codes;
    if (r.statut == 302 && r.entetes.valeur("Location") == "/") ++refus;
  }
  EXPECT_EQ(codes, 1);
  EXPECT_EQ(refus, 1);
}

TEST(CreationEspace, LesFormulairesPortentLeJetonCsrf) {
  AuthTest t(nlohmann::json{{"WTF_CSRF_ENABLED", true}});
  Client c(*t.app);
  auto page = c.get("/creer-cabinet-local");
  std::smatch m;
  static const std::regex motif("name=\"csrf_token\" value=\"([^\"]+)\"");
  ASSERT_TRUE(std::regex_search(page.corps, m, motif));
  auto f = formulaire_espace();
  EXPECT_EQ(c.post("/creer-cabinet-local", f).statut, 400);
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM cabinets"), 0);
  f["csrf_token"] = m[1].str();
  auto r = c.post("/creer-cabinet-local", f);
  EXPECT_EQ(r.statut, 200);
  EXPECT_FALSE(code_dans(r.corps).empty());
  // The login page's form carries one too, and the login goes through with it.
  auto connexion = c.get("/login_local");
  ASSERT_TRUE(std::regex_search(connexion.corps, m, motif));
  auto ok = c.post("/login_local", {{"email", "awa@cabinet.bj"}, {"password", " secret "}, {"csrf_token", m[1].str()}});
  EXPECT_EQ(ok.entetes.valeur("Location"), "/dashboard");
  // And so does every form of the users page, those of each colleague included.
  t.utilisateur(t.compter("SELECT id FROM cabinets"), "kofi@cabinet.bj", "x");
  auto admin = c.get("/admin/utilisateurs").corps;
  std::size_t formulaires = 0, jetons = 0;
  for (auto p = admin.find("<form"); p != std::string::npos; p = admin.find("<form", p + 1)) ++formulaires;
  for (auto it = std::sregex_iterator(admin.begin(), admin.end(), motif); it != std::sregex_iterator(); ++it) ++jetons;
  EXPECT_GT(formulaires, 1u);
  EXPECT_EQ(jetons, formulaires);
}
