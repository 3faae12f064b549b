// The wizard's record in the server-side session: the access code kept only as its hash, one
// société for one run even when the final step is sent twice at once, and logo file names
// that can neither leave their folder nor drop the user's prefix.
#include <barrier>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/socle/config.hpp"
#include "tests/app/societes/outils_societes.hpp"
#include "tests/fixtures/deux_centrales.hpp"

using namespace sorvane;
using namespace sorvane::test;
namespace fs = std::filesystem;

namespace {

using Form = std::map<std::string, std::string>;

const Form ETAPE1{{"raison_sociale", "Sika SARL"}, {"forme_juridique", "SARL"}, {"pays", "Bénin"}};
const Form ETAPE2{{"exercice_n_debut", "2025-01-01"},
                  {"exercice_n_fin", "2025-12-31"},
                  {"date_cloture_exercice", "31"},
                  {"mois_cloture_exercice", "12"},
                  {"devise", "XOF"}};

struct Assistant : SurLesDeuxCentrales<AppTest> {
  int64_t cabinet = t.creer_cabinet();
  int64_t admin = t.creer_utilisateur(cabinet, "admin@cabinet.bj", true);
  Client c{*t.app};

  Assistant() {
    if (!t.app->a_endpoint("auth.index"))
      t.app->route("/", "auth.index", [](web::Contexte&) { return web::Reponse::texte("accueil"); });
    t.connecter(c, admin);
  }

  std::string session_stockee() {
    auto l = t.central().premiere("SELECT donnees FROM sessions_web WHERE cle = ?", {cle_session_stockee(c.cookies[t.app->nom_cookie_session])});
    return l ? l->get<std::string>(0) : std::string();
  }

  // The wizard up to its last page, with an access code.
  void jusqu_a_la_fin(const std::string& code) {
    c.post("/societes/creer", ETAPE1);
    c.post("/societes/creer/etape2", ETAPE2);
    c.post("/societes/creer/etape3", {});
    ASSERT_TRUE(location(c.post("/societes/creer/etape4", {{"code_acces", code}})).ends_with("/societes/creer/finaliser"));
  }

  std::vector<std::string> fichiers_societes() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(t.app->config.at("SOCIETES_DATA_DIR").get<std::string>()))
      if (e.path().extension() == ".db") out.push_back(e.path().filename().string());
    return out;
  }
};

}  // namespace

TEST_P(Assistant, LeCodeDAccesNAttendQueSousFormeDeHash) {
  jusqu_a_la_fin("  Code-Secret-42 ");
  // Abandoned here: the server keeps no clear code.
  EXPECT_EQ(session_stockee().find("Code-Secret-42"), std::string::npos);
  // Going back to step 4 without a code removes it; with one, it is kept for the final step.
  c.post("/societes/creer/etape4", {{"code_acces", ""}});
  EXPECT_EQ(session_stockee().find("code_acces"), std::string::npos);
  c.post("/societes/creer/etape4", {{"code_acces", " Code-Secret-42"}});
  auto r = c.get("/societes/creer/finaliser");
  ASSERT_EQ(r.statut, 302);
  auto reg = *db::premier<SocieteRegistry>(t.central(), db::Portee::cabinet(cabinet), "nom_affichage = ?", {"Sika SARL"});
  EXPECT_TRUE(reg.verifier_code_acces(std::string("Code-Secret-42")));
  EXPECT_FALSE(reg.verifier_code_acces(std::string(" Code-Secret-42")));
  EXPECT_EQ(session_stockee().find("code_acces"), std::string::npos);
}

TEST_P(Assistant, LaDerniereEtapeEnvoyeeDeuxFoisCreeUneSeuleSociete) {
  jusqu_a_la_fin("");
  // The same session sends the final step twice at once (a reload while it runs).
  Client autre = c;
  web::Reponse r1, r2;
  std::barrier depart(2);
  std::thread a([&] {
    depart.arrive_and_wait();
    r1 = c.get("/societes/creer/finaliser");
  });
  std::thread b([&] {
    depart.arrive_and_wait();
    r2 = autre.get("/societes/creer/finaliser");
  });
  a.join();
  b.join();

  ASSERT_EQ(t.central().scalaire<int64_t>("SELECT COUNT(*) FROM societes_registry"), 1);
  int64_t id = t.central().scalaire<int64_t>("SELECT id FROM societes_registry");
  std::string page = "/societes/" + std::to_string(id);
  EXPECT_EQ(r1.statut, 302);
  EXPECT_EQ(r2.statut, 302);
  EXPECT_TRUE(location(r1).ends_with(page)) << location(r1);
  EXPECT_TRUE(location(r2).ends_with(page)) << location(r2);
  EXPECT_EQ(fichiers_societes(), std::vector<std::string>{"societe_" + std::to_string(id) + ".db"});
  EXPECT_EQ(t.central().scalaire<int64_t>("SELECT COUNT(*) FROM journal_audit WHERE action = 'societe.creee'"), 1);
  EXPECT_EQ(session_stockee().find("wizard_s1"), std::string::npos);

  // Sent again later, it still leads to that société.
  EXPECT_TRUE(location(c.get("/societes/creer/finaliser")).ends_with(page));
  EXPECT_EQ(t.central().scalaire<int64_t>("SELECT COUNT(*) FROM societes_registry"), 1);
}

SORVANE_SUR_LES_DEUX_CENTRALES(Assistant);

namespace {

struct LogoAssistant : SocietesTest {
  // Step 1 posted by the administrator with a logo file of that name.
  web::Reponse etape1_avec_logo(Client& c, const std::string& nom_fichier) {
    t.connecter(c, admin);
    web::Requete req;
    req.methode = "POST";
    req.chemin = "/societes/creer";
    for (const auto& [cle, v] : ETAPE1) req.form.ajouter(cle, v);
    req.fichiers.push_back({"logo", nom_fichier, "image/png", "\x89PNG..."});
    return c.envoyer(req);
  }
};

}  // namespace

TEST_F(LogoAssistant, LeNomDuClientEstNettoyeAvantLePrefixe) {
  struct Cas {
    std::string client, attendu;
  };
  const std::string prefixe = "logo_" + std::to_string(admin) + "_";
  const std::vector<Cas> cas{
      {"Logo Cabinet.png", prefixe + "Logo_Cabinet.png"},
      {"C:\\Images\\sika.jpg", prefixe + "sika.jpg"},
      {"dossier/", prefixe + "logo"},
      {"x/..", prefixe + "logo"},
      {"../../etc/passwd", prefixe + "passwd"},
      {"...", prefixe + "logo"},
      {"</script><img src=x>.png", prefixe + "scriptimg_srcx.png"},
      {"été.png", prefixe + "t.png"},
      {std::string(300, 'a') + ".png", prefixe + std::string(96, 'a') + ".png"},
  };
  fs::path dossier_tmp = fs::path(t.dossier) / "wizard_tmp";
  for (const auto& k : cas) {
    SCOPED_TRACE(k.client);
    Client c(*t.app);
    auto r = etape1_avec_logo(c, k.client);
    ASSERT_EQ(r.statut, 302);
    fs::path chemin = session_de(c)["wizard_s1"]["logo_tmp_path"].get<std::string>();
    EXPECT_EQ(chemin.parent_path(), fs::canonical(dossier_tmp));
    EXPECT_EQ(chemin.filename().string(), k.attendu);
    EXPECT_TRUE(fs::is_regular_file(chemin));
  }
}

TEST_F(LogoAssistant, UnLogoQuiNePeutEtreEcritEstRefuseEnFrancais) {
  // The temporary folder cannot be made: a file stands in its place.
  std::ofstream(fs::path(t.dossier) / "wizard_tmp") << "x";
  Client c(*t.app);
  auto r = etape1_avec_logo(c, "logo.png");
  EXPECT_EQ(r.statut, 200);
  EXPECT_TRUE(montre(r, "Le logo n'a pas pu être enregistré : choisissez un autre fichier."));
  EXPECT_TRUE(montre(r, "Sika SARL"));
  EXPECT_FALSE(session_de(c).contains("wizard_s1"));
}
