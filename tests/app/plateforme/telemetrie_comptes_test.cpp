// The report of each created account to the platform server, on the desktop and on-line: the
// ten keys in order, the first account of a cabinet and a colleague added later, nothing without
// an address, and a server that hangs or fails never delays the creation nor raises.
#include <thread>

#include <filesystem>
#include <regex>
#include <unistd.h>

#include "app/db/mapper.hpp"
#include "app/securite/reinit_mdp.hpp"
#include "app/plateforme/telemetrie_comptes.hpp"
#include "app/securite/verification_email.hpp"
#include "tests/app/auth/outils_auth.hpp"
#include "tests/app/plateforme/emulateur_plateforme.hpp"
#include "tests/email/emulateur_api.hpp"
#include "tests/commun/elements.hpp"

using namespace sorvane;
using namespace sorvane::test;
using nlohmann::json;

namespace {

const std::string CHEMIN = "/api/comptes/notifier";
// Only the fixed start of the log line: the cause written between the parentheses varies, so the
// ending is searched separately.
const std::string LIGNE = "Télémétrie comptes : envoi différé/échoué (";

// The parameter picks the mode: false runs on the desktop files, true on the on-line database. The
// application is declared after the base and the platform emulator, so it is destroyed before the
// two servers it talks to.
struct Rapport : ::testing::TestWithParam<bool> {
  BaseEnLigne base;
  EmulateurPlateforme plateforme;
  std::unique_ptr<AuthTest> t;

  // On-line, a workspace exists once its address is proved by the mailed code: the mails go to a
  // local emulator of the mail service.
  std::filesystem::path dossier_mail = std::filesystem::temp_directory_path() / ("api-mail-rapport-" + std::to_string(getpid()));
  // Null on the desktop: the other methods test this pointer to know whether a mailed code is
  // expected.
  std::unique_ptr<EmulateurApiMail> mail;
  // Empty when the variable was not set at all, so that TearDown removes it instead of leaving an
  // empty value behind.
  std::optional<std::string> ancien_ca;
  void SetUp() override {
    if (GetParam()) SORVANE_EXIGER_PG(base);
    json s = GetParam() ? base.surcharges() : json::object();
    // The settings must be complete before the application is built from them at the end of SetUp.
    s["TELEMETRIE_COMPTES_URL"] = plateforme.adresse(CHEMIN);
    if (GetParam()) {
      std::filesystem::create_directories(dossier_mail);
      mail = std::make_unique<EmulateurApiMail>(dossier_mail.string());
      if (const char* v = std::getenv("SSL_CERT_FILE")) ancien_ca = v;
      // The mail emulator has its own certificate authority, which the TLS client must accept. The
      // environment belongs to the whole process, hence the saved value.
      setenv("SSL_CERT_FILE", mail->ca().c_str(), 1);
      // These counters outlive a test: without emptying them, the attempts of earlier tests would
      // count against this registration.
      reinit_mdp::limiteur().vider();
      verification_email::vider_echecs();
      s["ZEPTOMAIL_TOKEN"] = "Zoho-enczapikey jeton-api-test";
      s["ZEPTOMAIL_URL"] = mail->adresse();
    }
    t = std::make_unique<AuthTest>(s);
  }
  // The order matters: sends still running need both the emulator and its certificate, so they are
  // awaited first. The folder goes last, once the emulator that uses it is destroyed.
  void TearDown() override {
    if (!mail) return;
    reinit_mdp::attendre_envois();
    if (ancien_ca) setenv("SSL_CERT_FILE", ancien_ca->c_str(), 1);
    else unsetenv("SSL_CERT_FILE");
    mail.reset();
    std::filesystem::remove_all(dossier_mail);
  }
  // Registers the workspace; on-line, then types the code of the mail received.
  void inscrire(Client& c, const std::map<std::string, std::string>& f) {
    c.post("/inscription", f);
    if (!mail) return;
    // The mail leaves in the background; reading the messages without this wait could find none.
    reinit_mdp::attendre_envois();
    auto messages = mail->messages();
    ASSERT_FALSE(messages.empty());
    std::smatch m;
    const std::string texte = messages.back()["textbody"];
    // The code is six digits alone between two blank lines, so another number in the text is not
    // taken for it. A failed ASSERT here leaves this helper only; the calling test goes on.
    ASSERT_TRUE(std::regex_search(texte, m, std::regex("\n\n([0-9]{6})\n\n")));
    c.post("/verifier-email", {{"code", m[1].str()}});
  }
  // Waits for the n-th report, counted from 1, and returns its parsed body. With too few requests
  // it returns a JSON null, so the caller's comparisons fail without an index out of range.
  json recu(std::size_t n) {
    EXPECT_TRUE(plateforme.attendre(CHEMIN, n));
    auto r = plateforme.requetes(CHEMIN);
    if (r.size() < n) return nullptr;
    EXPECT_EQ(r[n - 1].methode, "POST");
    EXPECT_EQ(r[n - 1].type, "application/json");
    EXPECT_TRUE(r[n - 1].requete.empty());
    return json::parse(r[n - 1].corps);
  }
};

}  // namespace

TEST_P(Rapport, PremierCompteDuCabinetPuisCollegue) {
  plateforme.repondre(CHEMIN, {500, "erreur"});  // whatever the server answers is ignored
  Client c(*t->app);
  // The spaces around the cabinet's name are deliberate: the report must carry it trimmed.
  std::map<std::string, std::string> f{{"nom_cabinet", " Cabinet Neuf "}, {"nom", "Zinsou"}, {"prenom", "Ada"},
                                       {"email", "ada@neuf.bj"}, {"password", "mot-de-passe-1"},
                                       {"password_confirm", "mot-de-passe-1"}};
  inscrire(c, f);
  // The query selects an id, not a COUNT: the helper serves here to read a single integer.
  auto cab = t->compter("SELECT cabinet_id FROM utilisateurs WHERE email = 'ada@neuf.bj'");
  auto admin = t->compter("SELECT id FROM utilisateurs WHERE email = 'ada@neuf.bj'");
  auto premier = recu(1);
  std::vector<std::string> cles;  // in the order sent
  // The plain json type sorts its keys, which would hide the order sent; ordered_json keeps it.
  // The values are compared below with the plain type, whatever their order.
  auto ordonne = nlohmann::ordered_json::parse(premier_de(plateforme.requetes(CHEMIN)).corps);
  for (const auto& [cle, v] : ordonne.items()) cles.push_back(cle);
  EXPECT_EQ(cles, (std::vector<std::string>{"cabinet_id", "cabinet_nom", "utilisateur_id", "nom", "prenom", "email",
                                            "is_admin", "est_premier_compte", "app_version", "working_mode"}));
  EXPECT_EQ(premier, (json{{"cabinet_id", cab},
                           {"cabinet_nom", "Cabinet Neuf"},
                           {"utilisateur_id", admin},
                           {"nom", "Zinsou"},
                           {"prenom", "Ada"},
                           {"email", "ada@neuf.bj"},
                           {"is_admin", true},
                           {"est_premier_compte", true},
                           {"app_version", "1.2.0"},
                           {"working_mode", "local"}}));

  // The colleague is added from the administrator's session, and the report must describe the new
  // account, not the one that creates it.
  t->connecter(c, admin);
  c.post("/ajouter-utilisateur",
         {{"nom", "Mensah"}, {"prenom", "Kofi"}, {"email", "kofi@neuf.bj"}, {"password", "k-secret-1"}});
  auto collegue = recu(2);
  EXPECT_EQ(collegue["est_premier_compte"], false);
  EXPECT_EQ(collegue["is_admin"], false);
  EXPECT_EQ(collegue["email"], "kofi@neuf.bj");
  EXPECT_EQ(collegue["utilisateur_id"], t->compter("SELECT id FROM utilisateurs WHERE email = 'kofi@neuf.bj'"));
  auto actions = t->actions_journal();
  EXPECT_NE(std::find(actions.begin(), actions.end(), "utilisateur.ajoute"), actions.end());

  // Leaves time for a second attempt to show: counting at once would pass even if one were coming.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(plateforme.compter(CHEMIN), 2u);  // never retried
  EXPECT_EQ(lire_journal(t->dossier).find("Télémétrie"), std::string::npos);  // a 500 is not a failure
}

INSTANTIATE_TEST_SUITE_P(Modes, Rapport, ::testing::Values(false, true),
                         [](const auto& i) { return std::string(i.param ? "EnLigne" : "Bureau"); });

TEST(RapportCompte, SansAdresseRienEtServeurSuspenduSansAttente) {
  EmulateurPlateforme plateforme;
  AuthTest t(json{{"TELEMETRIE_COMPTES_URL", ""}});
  int64_t cab = t.creer_cabinet();
  auto cabinet = *db::charger<Cabinet>(t.central(), db::Portee::sans_filtre("test"), cab);
  auto admin = t.lire(t.utilisateur(cab, "admin@cabinet.bj", "secret", true));
  // False means that no report was started, even though the account is a valid first one.
  EXPECT_FALSE(telemetrie_comptes::notifier_creation_compte(*t.app, cabinet, admin, true));
  Client c(*t.app);
  t.connecter(c, admin.id);
  c.post("/ajouter-utilisateur", {{"nom", "A"}, {"prenom", "B"}, {"email", "b@cabinet.bj"}, {"password", "secret-b"}});
  EXPECT_EQ(lire_journal(t.dossier).find("Télémétrie"), std::string::npos);

  // A server that holds the request: the creation answers at once, and the report gives up
  // after its time-out with one line.
  t.app->config["TELEMETRIE_COMPTES_URL"] = plateforme.adresse(CHEMIN);
  plateforme.tenir(CHEMIN);
  // The address was changed on a running application, so it has to be read at each creation. The
  // answer must come while the emulator still holds the report.
  auto r = c.post("/ajouter-utilisateur", {{"nom", "C"}, {"prenom", "D"}, {"email", "d@cabinet.bj"}, {"password", "secret-d"}});
  EXPECT_EQ(r.statut, 200);
  ASSERT_TRUE(plateforme.attendre(CHEMIN, 1));
  std::string journal;
  // Polls for at most 80 × 100 ms, that is 8 seconds, and stops as soon as the line is there.
  for (int i = 0; i < 80 && journal.find(LIGNE) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    journal = lire_journal(t.dossier);
  }
  auto p = journal.find(LIGNE);
  ASSERT_NE(p, std::string::npos);
  EXPECT_NE(journal.find(") — sans gravité.", p), std::string::npos);
  // Goes back to the start of the line found, so that the level checked is its own and not a
  // neighbour's. With a line break at 120 and the text at 160, characters 121 to 159 are searched;
  // without a break, the search starts at 0.
  auto debut_ligne = journal.rfind('\n', p);
  debut_ligne = debut_ligne == std::string::npos ? 0 : debut_ligne + 1;
  EXPECT_NE(journal.substr(debut_ligne, p - debut_ligne).find("[INFO]"), std::string::npos);
  plateforme.liberer();

  // Nobody listening: the same line.
  telemetrie_comptes::poster(EmulateurPlateforme::adresse_fermee(CHEMIN), {{"cabinet_id", 1}});
  // Called directly, the post has logged its failure by the time it returns, so no polling is
  // needed. Starting at p + 1 skips the time-out's line found above.
  EXPECT_NE(lire_journal(t.dossier).find(LIGNE, p + 1), std::string::npos);
}
