// The two-factor pages of the on-line service, on PostgreSQL with two cabinets: the code step
// after the password, the trusted-device cookie, the user's settings and the administrator's
// reset.
#include <cmath>
#include <regex>
#include <thread>

#include "app/securite/double_auth.hpp"
#include "app/securite/fernet.hpp"
#include "app/socle/horloge.hpp"
#include "app/securite/reinit_mdp.hpp"
#include "tests/app/auth/outils_auth.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

using Flashes = std::vector<std::pair<std::string, std::string>>;

const char* const INCORRECT = "Code incorrect. Vérifiez l'heure de votre téléphone, ou utilisez un code de secours.";
const char* const RECONNECTEZ = "Reconnectez-vous avec votre e-mail et votre mot de passe.";

struct Preparation {
  Preparation() {
    if (!std::getenv("EMCEF_ENCRYPTION_KEY")) setenv("EMCEF_ENCRYPTION_KEY", fernet::nouvelle_cle_fernet().c_str(), 1);
  }
  ~Preparation() { horloge::fixer(std::nullopt); }
};

}  // namespace

struct DoubleAuthEnLigne : AvecBaseEnLigne, Preparation, ::testing::Test {
  std::unique_ptr<AuthTest> t;
  int64_t a = 0, b = 0, awa = 0, kofi = 0, admin_a = 0, bio = 0;
  std::string secret = double_auth::nouveau_secret();
  std::vector<std::string> secours;
  double t0 = 0;

  void SetUp() override {
    SORVANE_EXIGER_PG(base);
    t = std::make_unique<AuthTest>(base.surcharges());
    a = t->creer_cabinet("Cabinet A");
    b = t->creer_cabinet("Cabinet B");
    awa = t->utilisateur(a, "awa@a.bj", "secret-awa-1");
    kofi = t->utilisateur(a, "kofi@a.bj", "secret-kofi-1", false, "Kofi");
    admin_a = t->utilisateur(a, "chef@a.bj", "secret-chef-1", true, "Chef");
    bio = t->utilisateur(b, "bio@b.bj", "secret-bio-1");
    t0 = std::floor(horloge::secondes() / 30) * 30 + 10;
    horloge::fixer(t0);
    secours = activer(awa, secret);
    horloge::fixer(t0 + 30);
  }
  std::vector<std::string> activer(int64_t id, const std::string& s) {
    auto u = t->lire(id);
    return double_auth::activer(t->central(), u, s);
  }
  std::string code(double instant) { return *double_auth::code_totp(secret, static_cast<int64_t>(instant)); }
  web::Reponse login(Client& c, const std::string& email, const std::string& mdp) {
    return c.post("/login_local", {{"email", email}, {"password", mdp}});
  }
  web::Reponse saisir(Client& c, const std::string& code_saisi, bool confiance = false) {
    std::map<std::string, std::string> f{{"code", code_saisi}};
    if (confiance) f["confiance"] = "1";
    return c.post("/connexion/code", f);
  }
  int64_t nombre(const std::string& action) {
    return t->compter("SELECT COUNT(*) FROM journal_audit WHERE action = ?", {action});
  }
  nlohmann::json details_dernier(const std::string& action) {
    auto l = t->central().premiere("SELECT details FROM journal_audit WHERE action = ? ORDER BY id DESC", {action});
    return l ? nlohmann::json::parse(l->get<std::string>(0)) : nlohmann::json();
  }
};

TEST_F(DoubleAuthEnLigne, EtapeDuCodeEssaisDelaiEtRejeu) {
  Client c(*t->app);
  auto r = login(c, "awa@a.bj", "secret-awa-1");
  EXPECT_EQ(r.entetes.valeur("Location"), "/connexion/code");
  EXPECT_EQ(c.get("/profil").statut, 302);  // not logged in yet
  auto page = c.get("/connexion/code");
  EXPECT_EQ(page.statut, 200);
  EXPECT_NE(page.corps.find("awa@a.bj"), std::string::npos);
  EXPECT_NE(page.corps.find("pendant 30 jours"), std::string::npos);

  // Four wrong codes (an empty one among them) give the page again; the fifth ends the step.
  for (const char* faux : {"000000", "", "12345", "abcde-fghij"}) {
    r = saisir(c, faux);
    EXPECT_EQ(r.statut, 200);
    EXPECT_NE(texte_page(r.corps).find(INCORRECT), std::string::npos);
  }
  r = saisir(c, "999999");
  EXPECT_EQ(r.entetes.valeur("Location"), "/login_local");
  EXPECT_EQ(t->flashes(c), (Flashes{{"danger", "Trop de codes incorrects. Reconnectez-vous avec votre mot de passe."}}));
  EXPECT_EQ(nombre("connexion.code_2fa_refuse"), 5);
  EXPECT_EQ(saisir(c, code(t0 + 30)).entetes.valeur("Location"), "/login_local");

  // A fresh password step: a right code 301 s later is not even checked.
  login(c, "awa@a.bj", "secret-awa-1");
  horloge::fixer(t0 + 30 + 301);
  r = saisir(c, code(t0 + 30 + 301));
  EXPECT_EQ(r.entetes.valeur("Location"), "/login_local");
  EXPECT_EQ(t->flashes(c), (Flashes{{"warning", RECONNECTEZ}}));
  EXPECT_EQ(nombre("connexion.code_2fa_refuse"), 5);
  EXPECT_FALSE(t->lire(awa).totp_dernier_pas > static_cast<int64_t>(t0 + 30) / 30);

  // Within the 300 s: the session opens, on the user's cabinet.
  login(c, "awa@a.bj", "secret-awa-1");
  horloge::fixer(t0 + 30 + 301 + 299);
  std::string bon = code(t0 + 30 + 301 + 299);
  r = saisir(c, bon);
  EXPECT_EQ(r.entetes.valeur("Location"), "/dashboard");
  for (const auto& k : r.cookies) EXPECT_NE(k.nom.rfind("sv_appareil_", 0), 0u);
  EXPECT_EQ(t->flashes(c), (Flashes{{"success", "Bienvenue Awa !"}}));
  EXPECT_EQ(c.get("/profil").statut, 200);
  EXPECT_EQ(details_dernier("connexion.reussie"),
            (nlohmann::json{{"double_authentification", true}, {"appareil_de_confiance_ajoute", false}}));
  EXPECT_EQ(t->sessions_stockees().find("2fa_attente"), std::string::npos);

  // The same code again at a new login, within its tolerance: refused and counted.
  Client d(*t->app);
  login(d, "awa@a.bj", "secret-awa-1");
  r = saisir(d, bon);
  EXPECT_NE(texte_page(r.corps).find(INCORRECT), std::string::npos);
  EXPECT_EQ(nombre("connexion.code_2fa_refuse"), 6);
}

// Beyond the brake's bound of strangers' failures, Awa's right password from a new browser is
// asked her second factor, which proves more than her mailbox: no mail is spent (this service
// has no mail transport, which would have stopped her), and her code opens the session.
TEST_F(DoubleAuthEnLigne, SousUneAttaqueLeSecondFacteurTientLieuDuCodeEnvoye) {
  auto depuis = [&](Client& c, const std::string& adresse, const std::string& mdp) {
    return connexion_depuis(c, adresse, "awa@a.bj", mdp);
  };
  t->hash_rapide(awa, "secret-awa-1");
  for (int n = 0; n <= securite::BORNE_FREIN_COMPTE; ++n) {
    Client c(*t->app);
    ASSERT_EQ(depuis(c, "10.8." + std::to_string(n / 200) + "." + std::to_string(n % 200 + 1), "faux").statut, 200) << n;
  }
  Client neuf(*t->app);
  EXPECT_EQ(depuis(neuf, "198.51.100.61", "secret-awa-1").entetes.valeur("Location"), "/connexion/code");
  EXPECT_EQ(saisir(neuf, code(t0 + 30)).entetes.valeur("Location"), "/dashboard");
  EXPECT_EQ(neuf.get("/profil").statut, 200);
}

TEST_F(DoubleAuthEnLigne, CodeDeSecoursEnCapitalesSansTiretUneFois) {
  ASSERT_FALSE(secours.empty());
  std::string s = secours[0].substr(0, 5) + secours[0].substr(6);
  for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  Client c(*t->app);
  login(c, "awa@a.bj", "secret-awa-1");
  auto r = saisir(c, s);
  EXPECT_EQ(r.entetes.valeur("Location"), "/dashboard");
  EXPECT_EQ(t->flashes(c),
            (Flashes{{"warning", "Code de secours accepté. Il vous en reste 9 : pensez à en régénérer depuis votre profil."},
                     {"success", "Bienvenue Awa !"}}));
  auto actions = t->actions_journal();
  ASSERT_GE(actions.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(actions.end() - 2, actions.end()),
            (std::vector<std::string>{"connexion.reussie", "2fa.code_secours_utilise"}));
  EXPECT_EQ(details_dernier("2fa.code_secours_utilise"), (nlohmann::json{{"restants", 9}}));
  Client d(*t->app);
  login(d, "awa@a.bj", "secret-awa-1");
  EXPECT_NE(texte_page(saisir(d, secours[0]).corps).find(INCORRECT), std::string::npos);
}

TEST_F(DoubleAuthEnLigne, DeuxEnvoisSimultanesDUnCodeOuvrentUneSession) {
  std::string bon = code(t0 + 30);
  for (int tour = 0; tour < 2; ++tour) {
    Client c1(*t->app), c2(*t->app);
    login(c1, "awa@a.bj", "secret-awa-1");
    login(c2, "awa@a.bj", "secret-awa-1");
    web::Reponse r1, r2;
    // The first round races a time-based code, the second a backup code.
    std::string saisie = tour == 0 ? bon : secours[5];
    std::thread f1([&] { r1 = saisir(c1, saisie); });
    std::thread f2([&] { r2 = saisir(c2, saisie); });
    f1.join();
    f2.join();
    int ouvertes = (r1.entetes.valeur("Location") == "/dashboard") + (r2.entetes.valeur("Location") == "/dashboard");
    EXPECT_EQ(ouvertes, 1) << tour;
  }
  EXPECT_EQ(double_auth::codes_secours_restants(t->lire(awa)), 9);
}

TEST_F(DoubleAuthEnLigne, CookieDeConfianceLieAuCompteEtAuxEvenements) {
  Client c(*t->app);
  login(c, "awa@a.bj", "secret-awa-1");
  auto r = saisir(c, code(t0 + 30), true);
  EXPECT_EQ(r.entetes.valeur("Location"), "/dashboard");
  const web::Cookie* confiance = nullptr;
  for (const auto& k : r.cookies)
    if (k.nom.rfind("sv_appareil_", 0) == 0) confiance = &k;
  ASSERT_TRUE(confiance);
  std::string entete = confiance->en_tete();
  EXPECT_EQ(confiance->nom, "sv_appareil_" + std::to_string(awa));
  for (const char* attendu : {"Max-Age=2592000", "; Expires=", "; HttpOnly", "SameSite=Lax", "Path=/"})
    EXPECT_NE(entete.find(attendu), std::string::npos) << attendu;
  EXPECT_EQ(entete.find("Secure"), std::string::npos);
  EXPECT_EQ(details_dernier("connexion.reussie"),
            (nlohmann::json{{"double_authentification", true}, {"appareil_de_confiance_ajoute", true}}));
  const std::string cookie = c.cookies["sv_appareil_" + std::to_string(awa)];

  auto ouvre_sans_code = [&](const std::string& nom_cookie, int64_t uid_cookie, const std::string& email,
                             const std::string& mdp) {
    Client n(*t->app);
    n.cookies[nom_cookie] = cookie;
    (void)uid_cookie;
    return login(n, email, mdp).entetes.valeur("Location") == "/dashboard";
  };
  const std::string nom = "sv_appareil_" + std::to_string(awa);
  horloge::fixer(t0 + 30 + 29 * 86400);
  EXPECT_TRUE(ouvre_sans_code(nom, awa, "awa@a.bj", "secret-awa-1"));
  EXPECT_EQ(details_dernier("connexion.reussie"),
            (nlohmann::json{{"double_authentification", true}, {"appareil_de_confiance", true}}));
  horloge::fixer(t0 + 30 + 2592000 + 1);
  EXPECT_FALSE(ouvre_sans_code(nom, awa, "awa@a.bj", "secret-awa-1"));
  horloge::fixer(t0 + 60);
  // Under another user's name the cookie is nothing.
  auto k = t->lire(kofi);
  double_auth::activer(t->central(), k, double_auth::nouveau_secret());
  EXPECT_FALSE(ouvre_sans_code("sv_appareil_" + std::to_string(kofi), awa, "kofi@a.bj", "secret-kofi-1"));
  // A new activation voids it, and so does a password change.
  horloge::fixer(t0 + 90);
  auto u = t->lire(awa);
  double_auth::desactiver(t->central(), u);
  activer(awa, secret);
  EXPECT_FALSE(ouvre_sans_code(nom, awa, "awa@a.bj", "secret-awa-1"));
}

TEST_F(DoubleAuthEnLigne, UnChangementDeMotDePasseAnnuleLaConfiance) {
  Client c(*t->app);
  login(c, "awa@a.bj", "secret-awa-1");
  saisir(c, code(t0 + 30), true);
  horloge::fixer(t0 + 100);
  // Signed before the change: refused; a password change moves force_logout_at.
  EXPECT_EQ(c.get("/logout").statut, 302);
  auto avant = login(c, "awa@a.bj", "secret-awa-1");
  EXPECT_EQ(avant.entetes.valeur("Location"), "/dashboard");
  c.post("/profil", {{"current_password", "secret-awa-1"}, {"new_password", "secret-awa-22"},
                     {"confirm_password", "secret-awa-22"}});
  reinit_mdp::attendre_envois();
  horloge::fixer(t0 + 200);
  c.get("/logout");
  EXPECT_EQ(login(c, "awa@a.bj", "secret-awa-22").entetes.valeur("Location"), "/connexion/code");
}

TEST_F(DoubleAuthEnLigne, ActivationCodesEtDesactivationDepuisLeProfil) {
  Client c(*t->app);
  ASSERT_EQ(login(c, "kofi@a.bj", "secret-kofi-1").entetes.valeur("Location"), "/dashboard");
  t->flashes(c);
  auto p1 = c.get("/profil/double-authentification"), p2 = c.get("/profil/double-authentification");
  ASSERT_EQ(p1.statut, 200);
  std::smatch m1, m2;
  std::regex motif("id=\"secret-2fa\">([A-Z2-7 ]+)<");
  ASSERT_TRUE(std::regex_search(p1.corps, m1, motif));
  ASSERT_TRUE(std::regex_search(p2.corps, m2, motif));
  EXPECT_EQ(m1[1].str(), m2[1].str());
  std::string s = m1[1].str();
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  EXPECT_EQ(t->sessions_stockees().find(s), std::string::npos);  // held encrypted only

  auto r = c.post("/profil/double-authentification/activer", {{"code", "000000"}});
  EXPECT_EQ(r.entetes.valeur("Location"), "/profil/double-authentification");
  EXPECT_EQ(t->flashes(c), (Flashes{{"danger", "Code incorrect. Saisissez le code affiché par l'application, à 6 chiffres."}}));
  auto c1 = *double_auth::code_totp(s, static_cast<int64_t>(t0 + 30));
  r = c.post("/profil/double-authentification/activer", {{"code", c1}});
  EXPECT_EQ(r.statut, 200);
  EXPECT_EQ(r.entetes.valeur("Cache-Control"), "no-store");
  std::regex code_secours("<li>([a-z2-9]{5}-[a-z2-9]{5})</li>");
  auto n = std::distance(std::sregex_iterator(r.corps.begin(), r.corps.end(), code_secours), std::sregex_iterator());
  EXPECT_EQ(n, 10);
  EXPECT_NE(r.corps.find("La double authentification est activée."), std::string::npos);
  EXPECT_EQ(t->sessions_stockees().find("2fa_secret_en_cours"), std::string::npos);
  EXPECT_EQ(t->compter("SELECT COUNT(*) FROM journal_audit WHERE action = '2fa.activee' AND cible = 'kofi@a.bj'"), 1);
  std::smatch sc;
  ASSERT_TRUE(std::regex_search(r.corps, sc, code_secours));
  const std::string un_secours = sc[1].str();
  // Opening the set-up page again: back to the profile, nothing drawn.
  EXPECT_EQ(c.get("/profil/double-authentification").entetes.valeur("Location"), "/profil");

  // New backup codes need an application code, not a backup code.
  r = c.post("/profil/double-authentification/codes-secours", {{"code", un_secours}});
  EXPECT_EQ(t->flashes(c), (Flashes{{"danger", "Code de l'application incorrect."}}));
  EXPECT_EQ(double_auth::codes_secours_restants(t->lire(kofi)), 10);
  horloge::fixer(t0 + 60);
  r = c.post("/profil/double-authentification/codes-secours",
             {{"code", *double_auth::code_totp(s, static_cast<int64_t>(t0 + 60))}});
  EXPECT_NE(r.corps.find("Vos codes de secours ont été renouvelés"), std::string::npos);
  std::smatch nouveau;
  ASSERT_TRUE(std::regex_search(r.corps, nouveau, code_secours));
  // Copied now: the match points into this answer, which the next post replaces.
  const std::string nouveau_secours = nouveau[1].str();

  // Turning off: the password first, so a wrong one consumes no code.
  r = c.post("/profil/double-authentification/desactiver", {{"password", "faux"}, {"code", nouveau_secours}});
  EXPECT_EQ(t->flashes(c), (Flashes{{"danger", "Mot de passe incorrect."}}));
  r = c.post("/profil/double-authentification/desactiver", {{"password", "secret-kofi-1"}, {"code", un_secours}});
  EXPECT_EQ(t->flashes(c), (Flashes{{"danger", "Code incorrect."}}));
  r = c.post("/profil/double-authentification/desactiver", {{"password", "secret-kofi-1"}, {"code", nouveau_secours}});
  EXPECT_EQ(t->flashes(c), (Flashes{{"success", "Double authentification désactivée."}}));
  EXPECT_FALSE(t->lire(kofi).totp_active);
  EXPECT_EQ(nombre("2fa.codes_secours_regeneres") + nombre("2fa.desactivee"), 2);
}

TEST_F(DoubleAuthEnLigne, ReinitialisationParLAdministrateurDuCabinet) {
  Client c(*t->app);
  ASSERT_EQ(login(c, "chef@a.bj", "secret-chef-1").entetes.valeur("Location"), "/dashboard");
  t->flashes(c);
  struct Cas {
    int64_t id;
    Flashes attendu;
  };
  for (const auto& k : std::vector<Cas>{
           {admin_a, {{"warning", "Pour votre propre compte, passez par votre profil."}}},
           {bio, {{"danger", "Utilisateur introuvable."}}},
           {999999, {{"danger", "Utilisateur introuvable."}}},
           {kofi, {{"success", "Double authentification de Kofi Dupont réinitialisée : il pourra la réactiver depuis son profil."}}},
           {awa, {{"success", "Double authentification d'Awa Dupont réinitialisée : il pourra la réactiver depuis son profil."}}}}) {
    SCOPED_TRACE(k.id);
    auto r = c.post("/utilisateurs/" + std::to_string(k.id) + "/reinitialiser-2fa");
    EXPECT_EQ(r.entetes.valeur("Location"), "/admin/utilisateurs");
    EXPECT_EQ(t->flashes(c), k.attendu);
  }
  EXPECT_FALSE(t->lire(awa).totp_active);
  EXPECT_EQ(nombre("2fa.reinitialisee"), 2);
  EXPECT_EQ(c.post("/utilisateurs/abc/reinitialiser-2fa").statut, 404);
  // Awa logs in with her password alone now; a colleague without the right is refused.
  Client d(*t->app);
  EXPECT_EQ(login(d, "awa@a.bj", "secret-awa-1").entetes.valeur("Location"), "/dashboard");
  t->flashes(d);
  d.post("/utilisateurs/" + std::to_string(kofi) + "/reinitialiser-2fa");
  EXPECT_EQ(t->flashes(d), (Flashes{{"danger", "Accès réservé à l'administrateur du cabinet."}}));
}

TEST_F(DoubleAuthEnLigne, UneReinitialisationPendantLEtapeDuCodeLaTermine) {
  Client c(*t->app);
  login(c, "awa@a.bj", "secret-awa-1");
  auto u = t->lire(awa);
  double_auth::desactiver(t->central(), u);
  EXPECT_EQ(saisir(c, code(t0 + 30)).entetes.valeur("Location"), "/login_local");
  EXPECT_EQ(t->flashes(c), (Flashes{{"warning", RECONNECTEZ}}));
  Client n(*t->app);
  EXPECT_EQ(n.get("/connexion/code").entetes.valeur("Location"), "/login_local");
}
