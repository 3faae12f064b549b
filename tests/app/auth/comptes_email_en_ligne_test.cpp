// The on-line account pages that rest on e-mail, on PostgreSQL with two cabinets, the mails
// caught by a local emulator of the e-mail API: the forgotten password and its link, the
// registration confirmed by a mailed code, the change of login address, the first login of the
// accounts that came with their cabinet from the desktop, the request limits.
// Neither link, code nor password may reach the log.
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "app/socle/dossier_travail.hpp"
#include "app/socle/horloge.hpp"
#include "app/bascule/import_en_ligne.hpp"
#include "app/bascule/paquet_cabinet.hpp"
#include "app/securite/reinit_mdp.hpp"
#include "app/securite/verification_email.hpp"
#include "tests/app/auth/outils_auth.hpp"
#include "tests/app/bascule/aller_retour.hpp"
#include "tests/email/emulateur_api.hpp"
#include "tests/commun/elements.hpp"

using namespace sorvane;
using namespace sorvane::test;
namespace fs = std::filesystem;

namespace {

using Flashes = std::vector<std::pair<std::string, std::string>>;

struct Emulateur {
  fs::path dossier = fs::temp_directory_path() / ("api-mail-" + std::to_string(getpid()));
  std::unique_ptr<EmulateurApiMail> api;
  std::optional<std::string> ancien_ca;
  Emulateur() {
    fs::create_directories(dossier);
    api = std::make_unique<EmulateurApiMail>(dossier.string());
    if (const char* v = std::getenv("SSL_CERT_FILE")) ancien_ca = v;
    setenv("SSL_CERT_FILE", api->ca().c_str(), 1);
    reinit_mdp::limiteur().vider();
    reinit_mdp::limiteur_codes_connexion().vider();
    verification_email::vider_echecs();
  }
  ~Emulateur() {
    reinit_mdp::attendre_envois();
    horloge::fixer(std::nullopt);
    if (ancien_ca) setenv("SSL_CERT_FILE", ancien_ca->c_str(), 1);
    else unsetenv("SSL_CERT_FILE");
    api.reset();
    fs::remove_all(dossier);
  }
};

std::string premier(const std::string& texte, const std::string& motif) {
  std::smatch m;
  return std::regex_search(texte, m, std::regex(motif)) ? m[1].str() : std::string();
}

}  // namespace

struct ComptesEmailEnLigne : AvecBaseEnLigne, Emulateur, ::testing::Test {
  std::unique_ptr<AuthTest> t;
  int64_t a = 0, b = 0, awa = 0;
  double t0 = 1900000000;

  void SetUp() override {
    SORVANE_EXIGER_PG(base);
    auto s = base.surcharges();
    s["ZEPTOMAIL_TOKEN"] = "Zoho-enczapikey jeton-api-test";
    s["ZEPTOMAIL_URL"] = api->adresse();
    s["SORVANE_SAAS_URL"] = "https://compta.sorvane.test/";
    t = std::make_unique<AuthTest>(s);
    horloge::fixer(t0);
    a = t->creer_cabinet("Cabinet A");
    b = t->creer_cabinet("Cabinet B");
    awa = t->utilisateur(a, "awa@a.bj", "secret-awa-1");
    t->utilisateur(b, "bio@b.bj", "secret-bio-1");
  }
  // The mails caught so far, as (to, subject, text body).
  std::vector<std::tuple<std::string, std::string, std::string>> mails() {
    reinit_mdp::attendre_envois();
    std::vector<std::tuple<std::string, std::string, std::string>> r;
    for (const auto& m : api->messages())
      r.emplace_back(m["to"][0]["email_address"]["address"], m["subject"], m["textbody"]);
    return r;
  }
  std::string journal() {
    std::ifstream in(fs::path(t->app->config["LOCAL_DATA_DIR"].get<std::string>()) / "logs" / "sorvane.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  web::Reponse demander(Client& c, const std::string& email) { return c.post("/mot-de-passe-oublie", {{"email", email}}); }
};

TEST_F(ComptesEmailEnLigne, LienDeReinitialisationDureeUsageUniqueEtAdresse) {
  Client c(*t->app);
  // Unknown, malformed and known addresses get the same page; only the known one a mail.
  for (const char* e : {"inconnu@a.bj", "sans-arobase", "  AWA@a.bj "}) {
    auto r = demander(c, e);
    EXPECT_EQ(r.statut, 200);
    EXPECT_NE(texte_page(r.corps).find("Si un compte correspond à"), std::string::npos);
  }
  auto m = mails();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(std::get<0>(m[0]), "awa@a.bj");
  EXPECT_EQ(std::get<1>(m[0]), "Réinitialisation de votre mot de passe Sorvane");
  std::string lien = premier(std::get<2>(m[0]), "(https://compta\\.sorvane\\.test/reinitialiser-mot-de-passe/[A-Za-z0-9_.-]+)");
  ASSERT_FALSE(lien.empty());
  EXPECT_NE(std::get<2>(m[0]).find("Ce lien est valable 1 heure"), std::string::npos);
  std::string chemin = lien.substr(std::string("https://compta.sorvane.test").size());

  horloge::fixer(t0 + 3599);
  auto r = c.get(chemin);
  EXPECT_EQ(r.statut, 200);
  EXPECT_NE(r.corps.find("awa@a.bj"), std::string::npos);
  horloge::fixer(t0 + 3601);
  EXPECT_EQ(c.get(chemin).statut, 400);

  // A second request within 60 s sends nothing; after, a new link.
  horloge::fixer(t0 + 3610);
  demander(c, "awa@a.bj");
  EXPECT_EQ(mails().size(), 2u);
  horloge::fixer(t0 + 3620);
  demander(c, "awa@a.bj");
  EXPECT_EQ(mails().size(), 2u);
  std::string chemin2 = premier(std::get<2>(mails()[1]), "https://compta\\.sorvane\\.test(/reinitialiser-mot-de-passe/[A-Za-z0-9_.-]+)");
  r = c.post(chemin2, {{"password", "court-9ch"}, {"password_confirm", "court-9ch"}});
  EXPECT_EQ(r.statut, 200);
  EXPECT_NE(texte_page(r.corps).find("Le mot de passe doit contenir au moins 10 caractères."), std::string::npos);
  r = c.post(chemin2, {{"password", "nouveau-mdp-10"}, {"password_confirm", "nouveau-mdp-10"}});
  EXPECT_EQ(r.entetes.valeur("Location"), "/login_local");
  EXPECT_EQ(t->flashes(c), (Flashes{{"success", "Mot de passe enregistré. Vous pouvez vous connecter."}}));
  EXPECT_EQ(c.get(chemin2).statut, 400);
  EXPECT_EQ(t->compter("SELECT COUNT(*) FROM journal_audit WHERE action = 'mot_de_passe.reinitialise' "
                       "AND details = '{\"par\": \"lien_email\"}'"),
            1);
  m = mails();
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(std::get<1>(m[2]), "Votre mot de passe Sorvane a été modifié");
  EXPECT_EQ(c.post("/login_local", {{"email", "awa@a.bj"}, {"password", "nouveau-mdp-10"}}).entetes.valeur("Location"),
            "/dashboard");

  // A link made before a change of address no longer works.
  horloge::fixer(t0 + 3700);
  Client d(*t->app);
  demander(d, "awa@a.bj");
  std::string chemin3 = premier(std::get<2>(mails()[3]), "https://compta\\.sorvane\\.test(/reinitialiser-mot-de-passe/[A-Za-z0-9_.-]+)");
  EXPECT_EQ(d.get(chemin3).statut, 200);
  t->central().executer("UPDATE utilisateurs SET email = 'Awa@a.bj' WHERE id = ?", {awa});
  EXPECT_EQ(d.get(chemin3).statut, 400);

  auto log = journal();
  for (const std::string& secret : {chemin.substr(28), chemin2.substr(28), chemin3.substr(28), std::string("nouveau-mdp-10"),
                                    std::string("jeton-api-test")})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST(LimitesDemandes, AdresseEspacementEtClient) {
  reinit_mdp::LimiteurDemandes l;
  struct Cas {
    double t;
    bool attendu;
  };
  for (const auto& k : std::vector<Cas>{{0, true}, {59, false}, {60, true}, {120, true}, {180, true}, {240, true},
                                        {300, false}, {3599, false}, {3600, true}}) {
    SCOPED_TRACE(k.t);
    EXPECT_EQ(l.demande_autorisee("awa@a.bj", "ip-" + std::to_string(static_cast<int>(k.t)), k.t), k.attendu);
  }
  // One client: 20 requests an hour, refused ones counted too; nothing recorded for the address.
  reinit_mdp::LimiteurDemandes m;
  for (int i = 0; i < 20; ++i) m.demande_autorisee("x" + std::to_string(i) + "@a.bj", "10.0.0.1", i);
  EXPECT_FALSE(m.demande_autorisee("neuf@a.bj", "10.0.0.1", 30));
  EXPECT_TRUE(m.demande_autorisee("neuf@a.bj", "10.0.0.2", 31));
  // The letter keeps an address and a client of the same text apart.
  reinit_mdp::LimiteurDemandes n;
  EXPECT_TRUE(n.demande_autorisee("1.2.3.4", "1.2.3.4", 0));
  EXPECT_TRUE(n.demande_autorisee("z@a.bj", "1.2.3.4", 1));
}

TEST_F(ComptesEmailEnLigne, InscriptionParCodeEtChangementDAdresse) {
  Client c(*t->app);
  // On-line accounts get no recovery code: the registration page does not promise one.
  auto page = c.get("/creer-cabinet-local");
  ASSERT_EQ(page.statut, 200);
  EXPECT_NE(page.corps.find("Le cabinet et son administrateur."), std::string::npos);
  EXPECT_EQ(page.corps.find("code de récupération"), std::string::npos);
  std::map<std::string, std::string> f{{"nom_cabinet", "Cabinet Neuf"}, {"nom", "Zinsou"}, {"prenom", "Ada"},
                                       {"email", "ADA@neuf.bj"}, {"password", "mot-de-passe-1"},
                                       {"password_confirm", "mot-de-passe-1"}};
  auto r = c.post("/inscription", f);
  EXPECT_EQ(r.entetes.valeur("Location"), "/verifier-email");
  EXPECT_EQ(t->compter("SELECT COUNT(*) FROM cabinets"), 2);
  auto m = mails();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(std::get<0>(m[0]), "ada@neuf.bj");
  std::string code = premier(std::get<2>(m[0]), "\n\n([0-9]{6})\n\n");
  ASSERT_EQ(code.size(), 6u);
  EXPECT_EQ(t->sessions_stockees().find(code), std::string::npos);
  EXPECT_EQ(t->sessions_stockees().find("mot-de-passe-1"), std::string::npos);
  t->flashes(c);
  std::string faux = code == "000000" ? "111111" : "000000";
  r = c.post("/verifier-email", {{"code", faux}});
  EXPECT_NE(texte_page(r.corps).find("Code incorrect."), std::string::npos);
  r = c.post("/verifier-email/renvoyer");
  EXPECT_EQ(t->flashes(c), (Flashes{{"warning", "Patientez une minute avant de redemander un code."}}));
  r = c.post("/verifier-email", {{"code", code.substr(0, 3) + " - " + code.substr(3)}});
  EXPECT_EQ(r.entetes.valeur("Location"), "/dashboard");
  EXPECT_EQ(t->flashes(c), (Flashes{{"success", "Bienvenue Ada ! Votre adresse e-mail est vérifiée et votre espace de travail est prêt."}}));
  EXPECT_EQ(t->compter("SELECT COUNT(*) FROM cabinets c JOIN utilisateurs u ON u.cabinet_id = c.id "
                       "WHERE c.nom_cabinet = 'Cabinet Neuf' AND u.email = 'ada@neuf.bj' AND u.is_admin "
                       "AND u.role = 'collaborateur' AND u.cle_publique IS NULL"),
            1);
  EXPECT_EQ(t->compter("SELECT COUNT(*) FROM journal_audit j JOIN utilisateurs u ON u.id = j.utilisateur_id "
                       "WHERE j.action = 'cabinet.cree' AND j.cible = 'Cabinet Neuf' AND u.email = 'ada@neuf.bj' "
                       "AND j.cabinet_id = u.cabinet_id"),
            1);
  EXPECT_EQ(c.get("/verifier-email").entetes.valeur("Location"), "/creer-cabinet-local");
  t->flashes(c);

  // The new administrator changes the login address: a code to the new address, then a
  // notice to the former one.
  horloge::fixer(t0 + 120);
  r = c.post("/profil/changer-email", {{"nouvel_email", "bio@b.bj"}, {"current_password", "mot-de-passe-1"}});
  EXPECT_EQ(t->flashes(c), (Flashes{{"warning", "Cette adresse e-mail est déjà utilisée par un autre compte."}}));
  r = c.post("/profil/changer-email", {{"nouvel_email", " ADA@neuf.bj"}, {"current_password", "mot-de-passe-1"}});
  EXPECT_EQ(t->flashes(c), (Flashes{{"info", "C'est déjà l'adresse de votre compte."}}));
  r = c.post("/profil/changer-email", {{"nouvel_email", "ada@nouveau.bj"}, {"current_password", "faux"}});
  EXPECT_EQ(t->flashes(c), (Flashes{{"danger", "Mot de passe actuel incorrect."}}));
  r = c.post("/profil/changer-email", {{"nouvel_email", "ada@nouveau.bj"}, {"current_password", "mot-de-passe-1"}});
  EXPECT_EQ(r.entetes.valeur("Location"), "/profil/verifier-email");
  m = mails();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(std::get<0>(m[1]), "ada@nouveau.bj");
  EXPECT_EQ(std::get<1>(m[1]), "Confirmez votre nouvelle adresse e-mail Sorvane");
  std::string code2 = premier(std::get<2>(m[1]), "\n\n([0-9]{6})\n\n");
  // A sign-up code never serves here; five wrong codes end the request.
  t->flashes(c);
  for (int i = 0; i < 5; ++i) c.post("/profil/verifier-email", {{"code", i == 0 ? code : faux}});
  r = c.post("/profil/verifier-email", {{"code", code2}});
  EXPECT_EQ(r.entetes.valeur("Location"), "/profil");
  auto fl = t->flashes(c);
  ASSERT_FALSE(fl.empty());
  EXPECT_EQ(fl.back(), (std::pair<std::string, std::string>{"danger", "Le code a expiré ou trop d'essais ont eu lieu. Recommencez le changement d'adresse."}));
  horloge::fixer(t0 + 200);
  c.post("/profil/changer-email", {{"nouvel_email", "ada@nouveau.bj"}, {"current_password", "mot-de-passe-1"}});
  std::string code3 = premier(std::get<2>(dernier_de(mails())), "\n\n([0-9]{6})\n\n");
  t->flashes(c);
  r = c.post("/profil/verifier-email", {{"code", code3}});
  EXPECT_EQ(t->flashes(c), (Flashes{{"success", "Adresse e-mail modifiée. Utilisez-la désormais pour vous connecter."}}));
  m = mails();
  EXPECT_EQ(std::get<0>(m.back()), "ada@neuf.bj");
  EXPECT_EQ(std::get<1>(m.back()), "L'adresse e-mail de votre compte Sorvane a changé");
  EXPECT_EQ(t->compter("SELECT COUNT(*) FROM journal_audit WHERE action = 'email.change' AND details = "
                       "'{\"ancienne\": \"ada@neuf.bj\", \"nouvelle\": \"ada@nouveau.bj\"}'"),
            1);
  Client d(*t->app);
  EXPECT_EQ(d.post("/login_local", {{"email", "ada@neuf.bj"}, {"password", "mot-de-passe-1"}}).statut, 200);
  EXPECT_EQ(d.post("/login_local", {{"email", "ada@nouveau.bj"}, {"password", "mot-de-passe-1"}}).entetes.valeur("Location"),
            "/dashboard");
  auto log = journal();
  for (const std::string& secret : {code, code2, code3, std::string("mot-de-passe-1")})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(ComptesEmailEnLigne, CollegueInviteEtReinitialisationParLien) {
  int64_t chef = t->utilisateur(a, "chef@a.bj", "secret-chef-1", true, "Chef");
  Client c(*t->app);
  ASSERT_EQ(c.post("/login_local", {{"email", "chef@a.bj"}, {"password", "secret-chef-1"}}).entetes.valeur("Location"),
            "/dashboard");
  t->flashes(c);
  EXPECT_NE(texte_page(c.get("/admin/utilisateurs").corps).find("Envoyer l'invitation par e-mail"), std::string::npos);
  const std::map<std::string, std::string> kofi_form{
      {"nom", "Mensah"}, {"prenom", "Kofi"}, {"email", "kofi@a.bj"}, {"envoyer_mail", "oui"}};
  auto avec = [&](std::map<std::string, std::string> f, const std::string& password) {
    f["password"] = password;
    return f;
  };

  // A typed password follows the length rule of every on-line password form; the form comes
  // back as typed, the password excepted.
  auto r = c.post("/ajouter-utilisateur", avec(kofi_form, "neuf-car9"));
  EXPECT_EQ(r.entetes.valeur("Location"), "/admin/utilisateurs");
  EXPECT_EQ(t->flashes(c), (Flashes{{"warning", "Le mot de passe doit contenir au moins 10 caractères."}}));
  auto page = c.get("/admin/utilisateurs").corps;
  EXPECT_NE(page.find("value=\"kofi@a.bj\""), std::string::npos);
  EXPECT_NE(page.find("value=\"oui\" checked"), std::string::npos);
  EXPECT_EQ(page.find("neuf-car9"), std::string::npos);
  EXPECT_EQ(t->compter("SELECT COUNT(*) FROM utilisateurs WHERE email = 'kofi@a.bj'"), 0);
  EXPECT_TRUE(mails().empty());

  // Invited: the mail carries a link to choose a password, never the password typed.
  r = c.post("/ajouter-utilisateur", avec(kofi_form, "choisi-par-chef"));
  EXPECT_EQ(r.entetes.valeur("Location"), "/admin/utilisateurs");
  EXPECT_EQ(t->flashes(c), (Flashes{{"success", "Utilisateur Kofi Mensah ajouté. Son invitation à choisir son mot de "
                                                "passe a été envoyée à kofi@a.bj."}}));
  auto m = mails();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(std::get<0>(m[0]), "kofi@a.bj");
  EXPECT_EQ(std::get<1>(m[0]), "Votre accès à Sorvane");
  EXPECT_NE(std::get<2>(m[0]).find("Ce lien est valable 3 jours"), std::string::npos);
  // The mail names who invites and his cabinet; its logo is the service's own.
  EXPECT_NE(std::get<2>(m[0]).find(t->lire(chef).nom_complet() + ", administrateur du cabinet « Cabinet A », vous a créé un accès"),
            std::string::npos)
      << std::get<2>(m[0]);
  EXPECT_NE(premier_de(api->messages())["htmlbody"].get<std::string>().find("src=\"https://compta.sorvane.test/static/img/logo.png\""),
            std::string::npos);
  EXPECT_EQ(premier_de(api->messages()).dump().find("www.sorvane.app/static"), std::string::npos);
  EXPECT_EQ(premier_de(api->messages()).dump().find("choisi-par-chef"), std::string::npos);
  EXPECT_EQ(premier_de(api->messages()).dump().find("Mot de passe provisoire"), std::string::npos);
  std::string lien = premier(std::get<2>(m[0]), "https://compta\\.sorvane\\.test(/reinitialiser-mot-de-passe/[A-Za-z0-9_.-]+)");
  ASSERT_FALSE(lien.empty());
  int64_t kofi = t->compter("SELECT id FROM utilisateurs WHERE email = 'kofi@a.bj'");
  EXPECT_TRUE(t->lire(kofi).doit_changer_mdp);

  // The link sets his own password, once.
  Client invite(*t->app);
  EXPECT_EQ(invite.get(lien).statut, 200);
  // The link sets his own password, once, and logs him in: he does not type it again.
  r = invite.post(lien, {{"password", "le-mien-kofi"}, {"password_confirm", "le-mien-kofi"}});
  EXPECT_EQ(r.entetes.valeur("Location"), "/dashboard");
  EXPECT_EQ(invite.get("/profil").statut, 200);
  EXPECT_EQ(invite.get(lien).statut, 400);
  EXPECT_FALSE(t->lire(kofi).doit_changer_mdp);
  Client ailleurs(*t->app);
  EXPECT_EQ(ailleurs.post("/login_local", {{"email", "kofi@a.bj"}, {"password", "le-mien-kofi"}}).entetes.valeur("Location"),
            "/dashboard");
  std::string provisoire = "choisi-par-chef";

  // The administrator's reset asks for no password, and one posted anyway is nobody's: his own
  // stops at once with his sessions, and the mail carries a link of one use for 3 days.
  page = c.get("/admin/utilisateurs").corps;
  EXPECT_EQ(page.find("name=\"nouveau_password\""), std::string::npos);
  EXPECT_NE(page.find("Envoyer un lien de réinitialisation"), std::string::npos);
  horloge::avancer(1);  // a second after his login, for the end of his session to show
  r = c.post("/utilisateurs/" + std::to_string(kofi) + "/reinitialiser-mdp", {{"nouveau_password", "tape-par-le-chef"}});
  EXPECT_EQ(r.entetes.valeur("Location"), "/admin/utilisateurs");
  EXPECT_EQ(t->flashes(c), (Flashes{{"success", "Un lien pour choisir un nouveau mot de passe a été envoyé à kofi@a.bj "
                                                "(valable 3 jours, une seule fois). Son ancien mot de passe ne fonctionne "
                                                "plus."}}));
  EXPECT_EQ(invite.get("/profil").statut, 302);
  m = mails();
  ASSERT_EQ(m.size(), 3u);  // the invitation, the confirmation of his password, the reset
  EXPECT_EQ(std::get<0>(m[2]), "kofi@a.bj");
  EXPECT_EQ(std::get<1>(m[2]), "Réinitialisation de votre mot de passe Sorvane");
  EXPECT_NE(std::get<2>(m[2]).find("Ce lien est valable 3 jours et ne peut servir qu'une fois."), std::string::npos);
  EXPECT_EQ(api->messages()[2].dump().find("tape-par-le-chef"), std::string::npos);
  EXPECT_EQ(api->messages()[2].dump().find("provisoire"), std::string::npos);
  std::string lien_admin = premier(std::get<2>(m[2]), "https://compta\\.sorvane\\.test(/reinitialiser-mot-de-passe/[A-Za-z0-9_.-]+)");
  ASSERT_FALSE(lien_admin.empty());
  for (const char* ancien : {"le-mien-kofi", "tape-par-le-chef"}) {
    Client essai(*t->app);
    EXPECT_EQ(essai.post("/login_local", {{"email", "kofi@a.bj"}, {"password", ancien}}).statut, 200) << ancien;
    horloge::avancer(2);
  }
  // Made at t0 + 1: valid 259200 s.
  Client lecteur(*t->app);
  horloge::fixer(t0 + 1 + 259201);
  EXPECT_EQ(lecteur.get(lien_admin).statut, 400);
  horloge::fixer(t0 + 1 + 259199);
  EXPECT_EQ(lecteur.get(lien_admin).statut, 200);
  lecteur.post(lien_admin, {{"password", "encore-le-mien"}, {"password_confirm", "encore-le-mien"}});
  EXPECT_EQ(lecteur.get(lien_admin).statut, 400);
  EXPECT_EQ(lecteur.post("/login_local", {{"email", "kofi@a.bj"}, {"password", "encore-le-mien"}}).entetes.valeur("Location"),
            "/dashboard");
  // Three days on, the administrator's session has ended: he logs in again.
  EXPECT_EQ(c.get("/admin/utilisateurs").statut, 302);
  ASSERT_EQ(c.post("/login_local", {{"email", "chef@a.bj"}, {"password", "secret-chef-1"}}).entetes.valeur("Location"),
            "/dashboard");
  t->flashes(c);

  // The invitation refused by the mail service: the account exists and its temporary password
  // (made here, none was typed) is shown once to the administrator instead.
  api->statut(500, "indisponible");
  r = c.post("/ajouter-utilisateur",
             {{"nom", "Hounsa"}, {"prenom", "Ida"}, {"email", "ida@a.bj"}, {"password", ""}, {"envoyer_mail", "oui"}});
  EXPECT_EQ(r.statut, 200);
  EXPECT_EQ(r.entetes.valeur("Cache-Control"), "no-store");
  EXPECT_NE(texte_page(r.corps).find("Utilisateur Ida Hounsa ajouté, mais l'invitation n'a pas pu être envoyée."),
            std::string::npos);
  std::string genere = premier(r.corps, "id=\"mot-de-passe-provisoire\">([A-Za-z0-9]{12})<");
  ASSERT_EQ(genere.size(), 12u);
  Client i(*t->app);
  EXPECT_EQ(i.post("/login_local", {{"email", "ida@a.bj"}, {"password", genere}}).entetes.valeur("Location"),
            "/changer-mot-de-passe-initial");

  // The mail refused: the password shown once, in an answer no cache keeps, never in a flash.
  Client k(*t->app);
  api->statut(500, "indisponible");
  r = c.post("/utilisateurs/" + std::to_string(kofi) + "/reinitialiser-mdp");
  EXPECT_EQ(r.statut, 200);
  EXPECT_EQ(r.entetes.valeur("Cache-Control"), "no-store");
  std::string montre = premier(r.corps, "id=\"mot-de-passe-provisoire\">([A-Za-z0-9]{12})<");
  ASSERT_EQ(montre.size(), 12u);
  EXPECT_NE(texte_page(r.corps).find("Mot de passe de Kofi Mensah réinitialisé, mais l'e-mail n'a pas pu être envoyé."),
            std::string::npos);
  EXPECT_EQ(t->sessions_stockees().find(montre), std::string::npos);
  EXPECT_TRUE(t->lire(kofi).doit_changer_mdp);
  EXPECT_EQ(k.post("/login_local", {{"email", "kofi@a.bj"}, {"password", montre}}).entetes.valeur("Location"),
            "/changer-mot-de-passe-initial");
  // Without e-mail the new colleague's password is shown the same way.
  api->statut(201, "{}");
  r = c.post("/ajouter-utilisateur", {{"nom", "Adje"}, {"prenom", "Eli"}, {"email", "eli@a.bj"},
                                      {"password", "choisi-par-admin"}});
  EXPECT_EQ(premier(r.corps, "id=\"mot-de-passe-provisoire\">([^<]+)<"), "choisi-par-admin");
  auto log = journal();
  for (const std::string& secret : {provisoire, genere, montre, std::string("choisi-par-admin"), std::string("le-mien-kofi"),
                                    std::string("encore-le-mien"), lien_admin})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(ComptesEmailEnLigne, CompteVenuDuBureauConfirmeSonAdresseALaPremiereConnexion) {
  // A desktop cabinet sent to the service: its users arrive with their passwords and unproven
  // addresses.
  voyage::Bureau bureau;
  DossierTemporaire travail(fs::temp_directory_path().string(), "test_premiere_connexion_");
  const fs::path p = fs::path(travail.chemin()) / "p", donnees = fs::path(travail.chemin()) / "donnees";
  fs::create_directories(p);
  fs::create_directories(donnees);
  paquet_cabinet::extraire(bureau.paquet(p.string()), donnees.string());
  int64_t cab = import_en_ligne::importer(
      *t->app, "sqlite:///" + (donnees / "compta_cabinet.db").string(),
      [&](int64_t id) { return (donnees / "societes" / ("societe_" + std::to_string(id) + ".db")).string(); },
      (donnees / "uploads").string(), {"admin@aller.bj", "secret"});
  auto a_verifier = [&](const std::string& email) {
    return t->central().scalaire<bool>("SELECT email_a_verifier FROM utilisateurs WHERE email = ?", {email});
  };
  EXPECT_EQ(t->compter("SELECT COUNT(*) FROM utilisateurs WHERE cabinet_id = ? AND email_a_verifier", {cab}), 2);
  EXPECT_FALSE(a_verifier("awa@a.bj"));

  // The right password opens nothing yet: a code goes to the address.
  Client c(*t->app);
  auto r = c.post("/login_local", {{"email", "Collab@aller.bj "}, {"password", "collab"}});
  EXPECT_EQ(r.entetes.valeur("Location"), "/connexion/verifier-email");
  EXPECT_EQ(c.get("/dashboard").statut, 302);
  auto m = mails();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(std::get<0>(m[0]), "collab@aller.bj");
  EXPECT_EQ(std::get<1>(m[0]), "Votre code de vérification Sorvane");
  EXPECT_NE(std::get<2>(m[0]).find("première connexion à Sorvane en ligne"), std::string::npos);
  std::string code = premier(std::get<2>(m[0]), "\n\n([0-9]{6})\n\n");
  ASSERT_EQ(code.size(), 6u);
  std::string faux = code == "000000" ? "111111" : "000000";
  t->flashes(c);
  r = c.get("/connexion/verifier-email");
  EXPECT_NE(r.corps.find("collab@aller.bj"), std::string::npos);
  EXPECT_NE(r.corps.find("action=\"/connexion/verifier-email\""), std::string::npos);
  r = c.post("/connexion/verifier-email", {{"code", faux}});
  EXPECT_NE(texte_page(r.corps).find("Code incorrect."), std::string::npos);
  EXPECT_EQ(c.get("/dashboard").statut, 302);
  // Logging in again meanwhile sends no second mail; a renewal waits its minute.
  EXPECT_EQ(c.post("/login_local", {{"email", "collab@aller.bj"}, {"password", "collab"}}).entetes.valeur("Location"),
            "/connexion/verifier-email");
  t->flashes(c);
  c.post("/connexion/verifier-email/renvoyer");
  EXPECT_EQ(t->flashes(c), (Flashes{{"warning", "Patientez une minute avant de redemander un code."}}));
  EXPECT_EQ(mails().size(), 1u);

  // The code opens the session on the cabinet brought from the desktop, once and for all.
  r = c.post("/connexion/verifier-email", {{"code", code}});
  EXPECT_EQ(r.entetes.valeur("Location"), "/dashboard");
  EXPECT_EQ(t->flashes(c), (Flashes{{"success", "Bienvenue Awa !"}}));
  r = c.get("/dashboard");
  EXPECT_EQ(r.statut, 200);
  EXPECT_NE(r.corps.find("Alpha"), std::string::npos);
  EXPECT_FALSE(a_verifier("collab@aller.bj"));
  EXPECT_TRUE(a_verifier("admin@aller.bj"));
  Client d(*t->app);
  EXPECT_EQ(d.post("/login_local", {{"email", "collab@aller.bj"}, {"password", "collab"}}).entetes.valeur("Location"),
            "/dashboard");
  EXPECT_EQ(mails().size(), 1u);

  // A wrong password asks for no code; five wrong codes end the step, which the next login
  // starts again at once with a new mail: a login code is never told to wait its minute.
  Client e(*t->app);
  EXPECT_EQ(e.post("/login_local", {{"email", "admin@aller.bj"}, {"password", "collab"}}).statut, 200);
  EXPECT_EQ(mails().size(), 1u);
  horloge::avancer(1);  // the address that failed waits its second
  e.post("/login_local", {{"email", "admin@aller.bj"}, {"password", "secret"}});
  ASSERT_EQ(mails().size(), 2u);
  std::string code_admin = premier(std::get<2>(mails()[1]), "\n\n([0-9]{6})\n\n");
  std::string faux_admin = code_admin == "000000" ? "111111" : "000000";
  for (int i = 0; i < 5; ++i) e.post("/connexion/verifier-email", {{"code", faux_admin}});
  t->flashes(e);
  r = e.post("/connexion/verifier-email", {{"code", code_admin}});
  EXPECT_EQ(r.entetes.valeur("Location"), "/login_local");
  EXPECT_EQ(t->flashes(e), (Flashes{{"danger", "Le code a expiré ou trop d'essais ont eu lieu. Reconnectez-vous pour "
                                                "recevoir un nouveau code."}}));
  EXPECT_TRUE(a_verifier("admin@aller.bj"));
  EXPECT_EQ(e.post("/login_local", {{"email", "admin@aller.bj"}, {"password", "secret"}}).entetes.valeur("Location"),
            "/connexion/verifier-email");
  ASSERT_EQ(mails().size(), 3u);
  r = e.post("/connexion/verifier-email", {{"code", premier(std::get<2>(mails()[2]), "\n\n([0-9]{6})\n\n")}});
  EXPECT_EQ(r.entetes.valeur("Location"), "/dashboard");
  EXPECT_FALSE(a_verifier("admin@aller.bj"));

  // Without a step under way, a code opens nothing.
  Client f(*t->app);
  EXPECT_EQ(f.post("/connexion/verifier-email", {{"code", code}}).entetes.valeur("Location"), "/login_local");
  EXPECT_EQ(f.get("/dashboard").statut, 302);
  auto log = journal();
  for (const std::string& secret : {code, code_admin}) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// Strangers guessing an account's password keep its owner out of nothing. 130 addresses fail on
// Awa's account, then an attacker goes on at two posts a second from fresh addresses, the
// addresses named by the trusted proxy; meanwhile Awa logs in every 5 s from the browser she used
// before (its device cookie): every try passes at once. From a new browser her right password is
// asked for the code mailed to her, never refused nor told to wait; once she gives it back that
// browser is known and passes too. The attacker's guesses are all « incorrect ».
TEST_F(ComptesEmailEnLigne, UneAttaqueNeRefuseJamaisLaProprietaire) {
  const std::string incorrect = "Email ou mot de passe incorrect, ou compte temporairement verrouillé après plusieurs échecs.";
  auto depuis = [&](Client& c, const std::string& adresse, const std::string& mdp) {
    auto rep = connexion_depuis(c, adresse, "awa@a.bj", mdp);
    if (rep.statut == 302 && rep.entetes.valeur("Location") == "/dashboard") {
      c.get("/logout");
      return std::string("connecte");
    }
    if (rep.statut == 302 && rep.entetes.valeur("Location") == "/connexion/verifier-email") return std::string("code");
    if (rep.statut == 200 && texte_page(rep.corps).find(incorrect) != std::string::npos) return std::string("refuse");
    return "statut " + std::to_string(rep.statut) + " " + rep.entetes.valeur("Location");
  };
  auto adresse = [](int n) { return "10." + std::to_string(n / 65536 % 256) + "." + std::to_string(n / 256 % 256) + "." +
                                    std::to_string(n % 256); };
  t->hash_rapide(awa, "secret-awa-1");  // some 400 logins follow
  Client connu(*t->app), neuf(*t->app);
  ASSERT_EQ(depuis(connu, "198.51.100.7", "secret-awa-1"), "connecte");
  int n = 0;
  for (; n < 130; ++n) {
    Client c(*t->app);
    ASSERT_EQ(depuis(c, adresse(n), "faux"), "refuse") << n;
  }
  std::map<std::string, int> attaquant, proprietaire, nouveau;
  std::string code;
  for (int demi = 0; demi < 2 * 120; ++demi) {  // two minutes, a post every half second
    horloge::fixer(t0 + 1000 + demi * 0.5);
    Client c(*t->app);
    ++attaquant[depuis(c, adresse(n++), "faux")];
    if (demi % 10) continue;
    ++proprietaire[depuis(connu, "198.51.100.7", "secret-awa-1")];
    ++nouveau[depuis(neuf, "198.51.100.80", "secret-awa-1")];
    // A minute in, the code is read in the mailbox and typed in the new browser.
    if (demi == 120) {
      auto m = mails();
      ASSERT_EQ(m.size(), 1u);
      EXPECT_EQ(std::get<0>(m[0]), "awa@a.bj");
      EXPECT_NE(std::get<2>(m[0]).find("De nombreuses tentatives de connexion visent votre compte"), std::string::npos);
      code = premier(std::get<2>(m[0]), "\n\n([0-9]{6})\n\n");
      auto r = neuf.post("/connexion/verifier-email", {{"code", code}});
      EXPECT_EQ(r.entetes.valeur("Location"), "/dashboard");
      neuf.get("/logout");
    }
  }
  EXPECT_EQ(attaquant, (std::map<std::string, int>{{"refuse", 240}}));
  EXPECT_EQ(proprietaire, (std::map<std::string, int>{{"connecte", 24}}));
  // Asked for the code until it was given back (the first asks mailed it, the next took the step
  // up again without a second mail), known afterwards.
  EXPECT_EQ(nouveau, (std::map<std::string, int>{{"code", 13}, {"connecte", 11}}));
  EXPECT_EQ(mails().size(), 1u);
  EXPECT_FALSE(code.empty());
}

// Strangers fail 101 passwords on Awa's account, then ask for reset links for her address a
// minute apart, all the links the address may have in the hour and more. Over the next 3 min 30 s
// her right password from seven new browsers is each time asked for the code mailed to her, never
// told to wait: the login codes have a budget of their own, which the links never spend; the code
// of the last one opens her session. The strangers' further requests send no link and get the
// very page an unknown address gets.
TEST_F(ComptesEmailEnLigne, LesLiensDemandesParDesTiersNeRetiennentPasLeCodeDeConnexion) {
  auto connexion = [&](Client& c, const std::string& adresse, const std::string& mdp) {
    return connexion_depuis(c, adresse, "awa@a.bj", mdp);
  };
  auto par_sujet = [&] {
    std::map<std::string, int> n;
    for (const auto& [a, sujet, texte] : mails()) ++n[a + " : " + sujet];
    return n;
  };
  const std::string lien = "awa@a.bj : Réinitialisation de votre mot de passe Sorvane",
                    code = "awa@a.bj : Votre code de vérification Sorvane";
  t->hash_rapide(awa, "secret-awa-1");
  for (int n = 0; n <= securite::BORNE_FREIN_COMPTE; ++n) {
    Client c(*t->app);
    ASSERT_EQ(connexion(c, "10.7." + std::to_string(n / 200) + "." + std::to_string(n % 200 + 1), "faux").statut, 200) << n;
  }
  Client etranger(*t->app);
  for (int minute = 0; minute < 5; ++minute) {
    horloge::fixer(t0 + 100 + 60 * minute);
    ASSERT_EQ(demander(etranger, "awa@a.bj").statut, 200);
  }
  EXPECT_EQ(par_sujet(), (std::map<std::string, int>{{lien, 5}}));

  std::string dernier_code;
  std::unique_ptr<Client> neuf;
  for (int k = 0; k < 7; ++k) {  // every 30 s, a stranger's request every minute
    horloge::fixer(t0 + 400 + 30 * k);
    if (k % 2 == 0) {
      auto sienne = demander(etranger, "awa@a.bj"), inconnue = demander(etranger, "personne@a.bj");
      EXPECT_EQ(std::regex_replace(texte_page(sienne.corps), std::regex("awa@a\\.bj"), "personne@a.bj"),
                texte_page(inconnue.corps)) << k;
    }
    neuf = std::make_unique<Client>(*t->app);
    auto r = connexion(*neuf, "198.51.100." + std::to_string(40 + k), "secret-awa-1");
    ASSERT_EQ(r.entetes.valeur("Location"), "/connexion/verifier-email") << k;
    EXPECT_EQ(t->flashes(*neuf).at(0).first, "info") << k;
    auto m = mails();
    ASSERT_EQ(std::get<1>(m.back()), "Votre code de vérification Sorvane") << k;
    EXPECT_NE(std::get<2>(m.back()).find("De nombreuses tentatives de connexion visent votre compte"), std::string::npos);
    dernier_code = premier(std::get<2>(m.back()), "\n\n([0-9]{6})\n\n");
  }
  EXPECT_EQ(par_sujet(), (std::map<std::string, int>{{lien, 5}, {code, 7}}));
  auto r = neuf->post("/connexion/verifier-email", {{"code", dernier_code}});
  EXPECT_EQ(r.entetes.valeur("Location"), "/dashboard");
  EXPECT_EQ(neuf->get("/dashboard").statut, 200);
  // The guesser, without the mailbox, is still answered « incorrect ».
  Client devin(*t->app);
  EXPECT_NE(texte_page(connexion(devin, "10.7.9.9", "faux").corps).find("Email ou mot de passe incorrect"),
            std::string::npos);
}

// The two budgets of mails per address, on the desktop (the process's limiters) and on-line (the
// shared database): the links asked for an address spend nothing of its login codes, and the
// login codes nothing of its links; a login code waits no minute after the previous one.
struct BudgetsDemandes : AvecBaseEnLigne, ::testing::TestWithParam<bool> {};

TEST_P(BudgetsDemandes, LiensEtCodesDeConnexionComptesAPart) {
  std::unique_ptr<AuthTest> t;
  if (GetParam()) {
    SORVANE_EXIGER_PG(base);
    t = std::make_unique<AuthTest>(base.surcharges());
  } else {
    t = std::make_unique<AuthTest>();
  }
  struct Cas {
    double t;
    bool code;  // a login code, else a link
    std::string client;
    bool attendu;
  };
  const std::vector<Cas> cas{
      // Five links a minute apart from five clients: the address's hour is full.
      {0, false, "a", true}, {60, false, "b", true}, {120, false, "c", true}, {180, false, "d", true},
      {240, false, "e", true}, {300, false, "f", false},
      // Ten login codes at once after, from one client: none is refused, the eleventh is.
      {301, true, "p", true}, {302, true, "p", true}, {303, true, "p", true}, {304, true, "p", true},
      {305, true, "p", true}, {306, true, "p", true}, {307, true, "p", true}, {308, true, "p", true},
      {309, true, "p", true}, {310, true, "p", true}, {311, true, "p", false},
      // The full codes leave the links as they were: still full until the first one's hour ends.
      {3599, false, "g", false}, {3600, false, "g", true},
      // And the codes come back with the end of their own hour.
      {3900, true, "q", false}, {3902, true, "q", true}};
  horloge::fixer(1900000000.0);
  for (const auto& k : cas) {
    SCOPED_TRACE(std::to_string(k.t) + (k.code ? " code" : " lien"));
    horloge::fixer(1900000000.0 + k.t);
    web::Requete req;
    web::Contexte ctx(*t->app, req);
    EXPECT_EQ(k.code ? reinit_mdp::code_connexion_autorise(ctx, "awa@a.bj", k.client)
                     : reinit_mdp::demande_autorisee(ctx, "awa@a.bj", k.client),
              k.attendu);
  }
  horloge::fixer(std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Modes, BudgetsDemandes, ::testing::Values(false, true),
                         [](const auto& i) { return std::string(i.param ? "EnLigne" : "Bureau"); });
