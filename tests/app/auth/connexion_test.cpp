// Login with its lock-out, the unlocking of the user's private key, and logout.
#include <algorithm>
#include <ctime>
#include <regex>
#include <thread>

#include "app/socle/crypto_session.hpp"
#include "app/socle/horloge.hpp"
#include "tests/app/auth/outils_auth.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

using Flashes = std::vector<std::pair<std::string, std::string>>;

// The flash of a login refused on its own page.
std::string refus(const web::Reponse& r) {
  std::string page = texte_page(r.corps);
  auto d = page.find("role=\"alert\">");
  if (d == std::string::npos) return "";
  d += 13;
  return page.substr(d, page.find("</div>", d) - d);
}

// A UTC time as "JJ/MM/AAAA à HH:MM", written with the C library.
std::string en_clair(db::Horodatage h) {
  std::time_t tt = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(h));
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char b[64];
  std::strftime(b, sizeof b, "%d/%m/%Y à %H:%M", &tm);
  return b;
}

}  // namespace

TEST(Connexion, SuccesOuvreLaSessionDeverrouilleLaCleEtSalue) {
  AuthTest t;
  int64_t cab = t.creer_cabinet();
  int64_t uid = t.utilisateur(cab, "awa@cabinet.bj", "secret");
  Client c(*t.app);
  EXPECT_EQ(c.get("/connexion").statut, 200);
  // The e-mail is trimmed and lowered; a `next` parameter is ignored.
  auto r = c.post("/login_local?next=/profil", {{"email", "  AWA@Cabinet.bj "}, {"password", "secret"}});
  ASSERT_EQ(r.statut, 302);
  EXPECT_EQ(r.entetes.valeur("Location"), "/dashboard");
  EXPECT_EQ(t.flashes(c), (Flashes{{"success", "Bienvenue Awa !"}}));
  EXPECT_EQ(c.get("/profil").statut, 200);
  // A first key pair was made, and its private key waits in the key store for this session.
  auto u = t.lire(uid);
  ASSERT_TRUE(u.cle_privee_chiffree);
  std::string sid = t.crypto_sid();
  ASSERT_FALSE(sid.empty());
  EXPECT_TRUE(crypto_session::cle_privee(sid));
  EXPECT_EQ(t.actions_journal(), (std::vector<std::string>{"connexion.reussie"}));
  // The user is the entry's author, not one of its details.
  EXPECT_EQ(t.compter("SELECT utilisateur_id FROM journal_audit"), uid);
  EXPECT_EQ(nlohmann::json::parse(t.central().scalaire<std::string>("SELECT details FROM journal_audit")),
            (nlohmann::json{{"double_authentification", false}, {"appareil_de_confiance", false}}));
}

TEST(Connexion, TroisEchecsVerrouillentTroisHeures) {
  AuthTest t;
  int64_t cab = t.creer_cabinet();
  int64_t uid = t.utilisateur(cab, "awa@cabinet.bj", "secret");
  Client c(*t.app);
  const std::vector<std::string> attendus{
      "Email ou mot de passe incorrect (2 essai(s) restant(s)).",
      "Email ou mot de passe incorrect (1 essai(s) restant(s)).",
      "Trop de tentatives échouées. Compte verrouillé pendant 3h.",
  };
  for (const auto& attendu : attendus) {
    auto r = c.post("/login_local", {{"email", "awa@cabinet.bj"}, {"password", "mauvais"}});
    EXPECT_EQ(r.statut, 200);
    EXPECT_EQ(refus(r), attendu);
    EXPECT_NE(r.corps.find("value=\"awa@cabinet.bj\""), std::string::npos);
  }
  auto u = t.lire(uid);
  EXPECT_EQ(u.tentatives_echouees, 0);
  EXPECT_EQ(u.niveau_verrouillage, 1);
  ASSERT_TRUE(u.est_verrouille());
  EXPECT_EQ(t.actions_journal(), (std::vector<std::string>(3, "connexion.echouee")));
  EXPECT_NE(t.central().scalaire<std::string>("SELECT details FROM journal_audit ORDER BY id DESC").find(
                "\"compte_verrouille_heures\": 3"),
            std::string::npos);
  // Each failure names the account's owner as author and carries only the lock's hours.
  std::vector<nlohmann::json> details;
  for (const auto& l : t.central().lignes("SELECT details, utilisateur_id FROM journal_audit ORDER BY id")) {
    details.push_back(nlohmann::json::parse(l[0].comme<std::string>()));
    EXPECT_EQ(l[1].comme<int64_t>(), uid);
  }
  EXPECT_EQ(details, (std::vector<nlohmann::json>{{{"compte_verrouille_heures", nullptr}},
                                                  {{"compte_verrouille_heures", nullptr}},
                                                  {{"compte_verrouille_heures", 3}}}));

  // Locked: even the right password is refused, with the lock's end, and nothing moves.
  auto r = c.post("/login_local", {{"email", "awa@cabinet.bj"}, {"password", "secret"}});
  EXPECT_EQ(refus(r), "Compte verrouillé suite à plusieurs échecs de connexion. Réessayez après le " +
                          en_clair(*u.verrouille_jusqu_a) + ".");
  auto apres = t.lire(uid);
  EXPECT_EQ(apres.niveau_verrouillage, 1);
  EXPECT_EQ(apres.verrouille_jusqu_a, u.verrouille_jusqu_a);
  EXPECT_EQ(t.actions_journal().size(), 3u);
  EXPECT_EQ(c.get("/profil").statut, 302);
}

TEST(Connexion, ApresLeVerrouLePalierSuivantPuisUnSuccesRemetAZero) {
  AuthTest t;
  int64_t cab = t.creer_cabinet();
  int64_t uid = t.utilisateur(cab, "awa@cabinet.bj", "secret");
  // The first lock has passed: tier 1, counter 0.
  t.central().executer("UPDATE utilisateurs SET niveau_verrouillage = 1, verrouille_jusqu_a = ? WHERE id = ?",
                       {maintenant_utc() - std::chrono::minutes(1), uid});
  Client c(*t.app);
  for (int i = 0; i < 2; ++i) c.post("/login_local", {{"email", "awa@cabinet.bj"}, {"password", "non"}});
  EXPECT_EQ(refus(c.post("/login_local", {{"email", "awa@cabinet.bj"}, {"password", "non"}})),
            "Trop de tentatives échouées. Compte verrouillé pendant 24h.");

  // Two failures, then the right password: everything back to zero.
  t.central().executer("UPDATE utilisateurs SET verrouille_jusqu_a = NULL WHERE id = ?", {uid});
  for (int i = 0; i < 2; ++i) c.post("/login_local", {{"email", "awa@cabinet.bj"}, {"password", "non"}});
  EXPECT_EQ(c.post("/login_local", {{"email", "awa@cabinet.bj"}, {"password", "secret"}}).statut, 302);
  auto u = t.lire(uid);
  EXPECT_EQ(u.tentatives_echouees, 0);
  EXPECT_EQ(u.niveau_verrouillage, 0);
  EXPECT_FALSE(u.verrouille_jusqu_a);
}

TEST(Connexion, UneRafaleDEchecsNePoseQuUnVerrou) {
  AuthTest t;
  int64_t cab = t.creer_cabinet();
  int64_t uid = t.utilisateur(cab, "awa@cabinet.bj", "secret");
  // Wrong passwords posted at once: once the third one has locked the account, the others
  // count nothing, so the lock stays at the first tier.
  std::vector<std::thread> fils;
  for (int i = 0; i < 9; ++i)
    fils.emplace_back([&t] {
      Client c(*t.app);
      c.post("/login_local", {{"email", "awa@cabinet.bj"}, {"password", "mauvais"}});
    });
  for (auto& f : fils) f.join();
  auto u = t.lire(uid);
  ASSERT_TRUE(u.est_verrouille());
  EXPECT_EQ(u.niveau_verrouillage, 1);
  EXPECT_EQ(u.tentatives_echouees, 0);
  EXPECT_LE(*u.verrouille_jusqu_a, maintenant_utc() + std::chrono::hours(3));
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM journal_audit WHERE action = 'connexion.echouee'"), 3);
}

TEST(Connexion, CompteInconnuDesactiveOuMotDePasseNonRogneMemeRefus) {
  AuthTest t;
  int64_t cab = t.creer_cabinet();
  int64_t actif = t.utilisateur(cab, "awa@cabinet.bj", "secret");
  int64_t inactif = t.utilisateur(cab, "kofi@cabinet.bj", "secret");
  t.central().executer("UPDATE utilisateurs SET actif = ? WHERE id = ?", {false, inactif});
  struct Cas {
    std::string email, mdp, message;
  };
  const std::vector<Cas> cas{
      {"personne@cabinet.bj", "secret", "Email ou mot de passe incorrect."},
      {"kofi@cabinet.bj", "secret", "Email ou mot de passe incorrect."},
      {"kofi@cabinet.bj", "faux", "Email ou mot de passe incorrect."},
      {"awa@cabinet.bj", " secret", "Email ou mot de passe incorrect (2 essai(s) restant(s))."},
  };
  for (const auto& k : cas) {
    Client c(*t.app);
    EXPECT_EQ(refus(c.post("/login_local", {{"email", k.email}, {"password", k.mdp}})), k.message) << k.email;
  }
  // Only the active account counted its failure; nothing else was written.
  EXPECT_EQ(t.lire(inactif).tentatives_echouees, 0);
  EXPECT_EQ(t.lire(actif).tentatives_echouees, 1);
  EXPECT_EQ(t.actions_journal(), (std::vector<std::string>{"connexion.echouee"}));
}

TEST(Connexion, PosteSansCabinetOuCabinetPasseEnLigne) {
  AuthTest t;
  Client c(*t.app);
  EXPECT_EQ(c.get("/login_local").entetes.valeur("Location"), "/");
  int64_t cab = t.creer_cabinet("Cabinet Nord");
  t.central().executer("UPDATE cabinets SET bascule_saas_le = ? WHERE id = ?", {maintenant_utc(), cab});
  auto r = c.get("/login_local");
  EXPECT_EQ(r.statut, 200);
  EXPECT_NE(r.corps.find("Cabinet Nord"), std::string::npos);
  EXPECT_EQ(r.corps.find("name=\"password\""), std::string::npos);
}

TEST(Deconnexion, LibereLeVerrouOublieLesClesEtJournalise) {
  AuthTest t;
  int64_t cab = t.creer_cabinet();
  int64_t uid = t.utilisateur(cab, "awa@cabinet.bj", "secret", true);
  int64_t sid = t.creer_societe(cab);
  Client c(*t.app);
  ASSERT_EQ(c.post("/login_local", {{"email", "awa@cabinet.bj"}, {"password", "secret"}}).statut, 302);
  t.flashes(c);
  std::string crypto_sid = t.crypto_sid();
  ASSERT_TRUE(crypto_session::cle_privee(crypto_sid));
  // The user holds the société's lock.
  t.central().executer("UPDATE societes_registry SET locked_by_id = ?, locked_at = ? WHERE id = ?",
                       {uid, maintenant_utc(), sid});
  t.app->route("/_test/ouvrir/<int:sid>", "_test_ouvrir", [](web::Contexte& ctx) {
    ctx.session.fixer("societe_active_id", *ctx.arg_entier("sid"));
    return web::Reponse::texte("ok");
  });
  c.get("/_test/ouvrir/" + std::to_string(sid));

  auto r = c.get("/logout");
  EXPECT_EQ(r.entetes.valeur("Location"), "/");
  EXPECT_EQ(t.flashes(c), (Flashes{{"info", "Vous êtes déconnecté."}}));
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM societes_registry WHERE locked_by_id IS NOT NULL"), 0);
  EXPECT_FALSE(crypto_session::cle_privee(crypto_sid));
  EXPECT_TRUE(t.crypto_sid().empty());
  EXPECT_EQ(t.actions_journal(), (std::vector<std::string>{"connexion.reussie", "deconnexion"}));
  EXPECT_EQ(c.get("/profil").statut, 302);

  // Logged out: the login manager sends to the root page and nothing is journaled.
  EXPECT_EQ(c.get("/logout").entetes.valeur("Location").rfind("/", 0), 0u);
  EXPECT_EQ(t.actions_journal().size(), 2u);
}

TEST(Deconnexion, UnVerrouRepriParUnCollegueResteASonDetenteur) {
  AuthTest t;
  int64_t cab = t.creer_cabinet();
  int64_t uid = t.creer_utilisateur(cab, "awa@cabinet.bj", true);
  int64_t collegue = t.creer_utilisateur(cab, "kofi@cabinet.bj", true);
  int64_t sid = t.creer_societe(cab);
  t.central().executer("UPDATE societes_registry SET locked_by_id = ?, locked_at = ? WHERE id = ?",
                       {collegue, maintenant_utc(), sid});
  Client c(*t.app);
  t.connecter(c, uid, sid);
  c.get("/logout");
  EXPECT_EQ(t.compter("SELECT locked_by_id FROM societes_registry WHERE id = ?", {sid}), collegue);
  EXPECT_EQ(c.get("/profil").statut, 302);
}

// ------------------------------------------------------------------ on-line

namespace {

// The on-line service with cabinets A (an account, a provisional one), B, and C gone back to
// the desktop on 3 March 2025.
struct ConnexionEnLigne : AvecBaseEnLigne, ::testing::Test {
  std::unique_ptr<AuthTest> t;
  int64_t a = 0, b = 0, ua = 0, provisoire = 0;
  const std::string incorrect = "Email ou mot de passe incorrect, ou compte temporairement verrouillé après plusieurs échecs.";

  void SetUp() override {
    SORVANE_EXIGER_PG(base);
    horloge::fixer(t0);
    t = std::make_unique<AuthTest>(base.surcharges());
    a = t->creer_cabinet("Cabinet A");
    b = t->creer_cabinet("Cabinet B");
    int64_t cab_c = t->creer_cabinet("Cabinet C");
    ua = t->utilisateur(a, "awa@a.bj", "secret-awa-1");
    provisoire = t->utilisateur(a, "kofi@a.bj", "provisoire-1");
    t->central().executer("UPDATE utilisateurs SET doit_changer_mdp = ? WHERE id = ?", {true, provisoire});
    t->utilisateur(b, "bio@b.bj", "secret-bio-1");
    t->utilisateur(cab_c, "cec@c.bj", "secret-cec-1");
    t->central().executer("UPDATE cabinets SET desactive_le = '2025-03-03 10:00:00' WHERE id = ?", {cab_c});
  }
  void TearDown() override { horloge::fixer(std::nullopt); }
  web::Reponse login(Client& c, const std::string& email, const std::string& mdp) {
    return c.post("/login_local", {{"email", email}, {"password", mdp}});
  }
  // A login post from client address `adresse`, as the trusted proxy names it: from a new
  // browser, or from browser `c` with its cookies.
  web::Reponse login_depuis(const std::string& adresse, const std::string& email, const std::string& mdp) {
    Client c(*t->app);
    return login_depuis(c, adresse, email, mdp);
  }
  web::Reponse login_depuis(Client& c, const std::string& adresse, const std::string& email, const std::string& mdp) {
    return connexion_depuis(c, adresse, email, mdp);
  }
  // "connecte", "code" (a code mailed to the account is asked), "refuse" (the generic refusal,
  // 200) or the brake's wait in seconds (429).
  std::string issue(const web::Reponse& r) {
    if (r.statut == 302 && r.entetes.valeur("Location") == "/dashboard") return "connecte";
    if (r.statut == 302 && r.entetes.valeur("Location") == "/connexion/verifier-email") return "code";
    const std::string page = texte_page(r.corps);
    if (r.statut == 200 && page.find(incorrect) != std::string::npos) return "refuse";
    std::smatch m;
    static const std::regex attente("Trop de tentatives pour ce compte : réessayez dans ([0-9]+) secondes?\\.");
    if (r.statut == 429 && std::regex_search(page, m, attente)) return m[1].str() + " s";
    return "statut " + std::to_string(r.statut);
  }
  double t0 = 1900000000;
  // Whether the client's stored session names a cabinet.
  bool session_a_un_cabinet(Client& c) {
    auto l = t->central().premiere("SELECT donnees FROM sessions_web WHERE cle = ?",
                                   {cle_session_stockee(c.cookies[t->app->nom_cookie_session])});
    return l && nlohmann::json::parse(l->get<std::string>(0)).contains("cabinet_id");
  }
};

TEST_F(ConnexionEnLigne, LAdresseSeuleTrouveLeCabinetEtUnRefusNeLaissePasDeCabinet) {
  struct Cas {
    std::string email, mdp, message;
  };
  for (const auto& k : std::vector<Cas>{{"awa@a.bj", "faux", incorrect},
                                        {"inconnu@a.bj", "secret-awa-1", incorrect},
                                        {"cec@c.bj", "n'importe",
                                         "Ce cabinet est repassé en mode local le 03/03/2025 : il ne s'utilise plus en "
                                         "ligne. Connectez-vous dans Sorvane sur le poste du cabinet."}}) {
    SCOPED_TRACE(k.email);
    Client c(*t->app);
    auto r = login(c, k.email, k.mdp);
    EXPECT_EQ(r.statut, 200);
    EXPECT_NE(texte_page(r.corps).find(k.message), std::string::npos);
    EXPECT_FALSE(session_a_un_cabinet(c));
  }
  Client c(*t->app);
  horloge::avancer(1);  // the tests' address failed for awa@a.bj just before
  auto r = login(c, "  AWA@A.bj ", "secret-awa-1");
  EXPECT_EQ(r.entetes.valeur("Location"), "/dashboard");
  EXPECT_TRUE(session_a_un_cabinet(c));
  EXPECT_EQ(t->flashes(c), (Flashes{{"success", "Bienvenue Awa !"}}));
  EXPECT_EQ(c.get("/profil").statut, 200);
}

// On-line failures never lock the account: guesses from many addresses leave its owner's right
// password from a clean address alone; each address that failed waits 1, 2, 4… seconds; past
// the account's bound every address waits. A refusal by the brake checks no password, counts
// nothing and tells nothing of the account.
TEST_F(ConnexionEnLigne, LesEchecsRalentissentSansVerrouillerLeCompte) {
  // Three wrong passwords from three addresses, then thirty more from as many: no lock.
  for (int i = 1; i <= 33; ++i) EXPECT_EQ(issue(login_depuis("203.0.113." + std::to_string(i), "awa@a.bj", "faux")), "refuse") << i;
  auto u = t->lire(ua);
  EXPECT_FALSE(u.est_verrouille());
  EXPECT_EQ(u.tentatives_echouees, 0);
  EXPECT_EQ(u.niveau_verrouillage, 0);
  EXPECT_EQ(t->compter("SELECT COUNT(*) FROM journal_audit WHERE action = 'connexion.echouee'"), 33);
  // The owner, from an address that never failed, at once.
  EXPECT_EQ(issue(login_depuis("198.51.100.7", "awa@a.bj", "secret-awa-1")), "connecte");

  // An address that failed waits after each failure twice as long as before, its right password
  // included; the wait refused checks nothing and counts nothing.
  const std::string x = "203.0.113.200";
  EXPECT_EQ(issue(login_depuis(x, "awa@a.bj", "faux")), "refuse");
  EXPECT_EQ(issue(login_depuis(x, "awa@a.bj", "secret-awa-1")), "1 s");
  horloge::avancer(1);
  EXPECT_EQ(issue(login_depuis(x, "awa@a.bj", "faux")), "refuse");
  horloge::avancer(1);
  EXPECT_EQ(issue(login_depuis(x, "awa@a.bj", "faux")), "1 s");
  EXPECT_EQ(t->compter("SELECT COUNT(*) FROM journal_audit WHERE action = 'connexion.echouee'"), 35);
  horloge::avancer(1);
  EXPECT_EQ(issue(login_depuis(x, "awa@a.bj", "faux")), "refuse");
  EXPECT_EQ(issue(login_depuis(x, "awa@a.bj", "faux")), "4 s");
  horloge::avancer(4);
  // Its right password clears its count: the next typing error waits one second again.
  EXPECT_EQ(issue(login_depuis(x, "awa@a.bj", "secret-awa-1")), "connecte");
  EXPECT_EQ(issue(login_depuis(x, "awa@a.bj", "faux")), "refuse");
  EXPECT_EQ(issue(login_depuis(x, "awa@a.bj", "faux")), "1 s");
  // Another account is not slowed down at that address, and an address no account carries is
  // braked alike: the wait tells nothing.
  EXPECT_EQ(issue(login_depuis(x, "kofi@a.bj", "faux")), "refuse");
  EXPECT_EQ(issue(login_depuis(x, "inconnu@a.bj", "faux")), "refuse");
  EXPECT_EQ(issue(login_depuis(x, "inconnu@a.bj", "faux")), "1 s");
  // An old lock of the account is no refusal on-line.
  t->central().executer("UPDATE utilisateurs SET verrouille_jusqu_a = ? WHERE id = ?",
                        {maintenant_utc() + std::chrono::hours(24), ua});
  EXPECT_EQ(issue(login_depuis("198.51.100.8", "awa@a.bj", "secret-awa-1")), "connecte");
}

// A browser that logged in to the account holds its device cookie: beyond the account's bound
// the strangers' failures neither slow it down nor ask it for a code, and only its own failures
// slow it. A cookie of another account, or altered, is no device cookie; wrong passwords from
// clean addresses stay « incorrect » without any wait (the unknown client's right password is
// asked for a mailed code: comptes_email_en_ligne_test).
TEST_F(ConnexionEnLigne, AuDelaDeLaBorneDuCompteLesNavigateursConnusPassent) {
  t->hash_rapide(ua, "secret-awa-1");
  Client awa(*t->app), kofi(*t->app);
  ASSERT_EQ(issue(login_depuis(awa, "198.51.100.20", "awa@a.bj", "secret-awa-1")), "connecte");
  const auto cookie = std::find_if(awa.cookies.begin(), awa.cookies.end(),
                                   [](const auto& k) { return k.first.rfind("sv_connu_", 0) == 0; });
  ASSERT_NE(cookie, awa.cookies.end());
  const auto [nom, valeur] = *cookie;
  awa.get("/logout");
  t->central().executer("UPDATE utilisateurs SET doit_changer_mdp = ? WHERE id = ?", {false, provisoire});
  ASSERT_EQ(issue(login_depuis(kofi, "198.51.100.30", "kofi@a.bj", "provisoire-1")), "connecte");
  kofi.get("/logout");
  for (int i = 0; i < securite::BORNE_FREIN_COMPTE + 5; ++i)
    ASSERT_EQ(issue(login_depuis("10.9." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1), "awa@a.bj", "faux")),
              "refuse") << i;
  EXPECT_EQ(issue(login_depuis("198.51.100.21", "awa@a.bj", "faux")), "refuse");

  // Awa's browser, from any address: at once, again and again.
  for (const char* adresse : {"198.51.100.20", "203.0.113.99"}) {
    EXPECT_EQ(issue(login_depuis(awa, adresse, "awa@a.bj", "secret-awa-1")), "connecte") << adresse;
    awa.get("/logout");
  }
  // Kofi's cookie, or Awa's altered, shown for Awa's account: an unknown browser.
  Client autre(*t->app);
  autre.cookies = kofi.cookies;
  EXPECT_NE(issue(login_depuis(autre, "198.51.100.22", "awa@a.bj", "secret-awa-1")), "connecte");
  Client altere(*t->app);
  altere.cookies[nom] = valeur.substr(0, valeur.size() - 2) + (valeur.back() == 'A' ? "BB" : "AA");
  EXPECT_NE(issue(login_depuis(altere, "198.51.100.23", "awa@a.bj", "secret-awa-1")), "connecte");
  // Its own typing errors slow Awa's browser down, and its right password clears them.
  EXPECT_EQ(issue(login_depuis(awa, "198.51.100.20", "awa@a.bj", "faux")), "refuse");
  EXPECT_EQ(issue(login_depuis(awa, "198.51.100.20", "awa@a.bj", "secret-awa-1")), "1 s");
  horloge::avancer(1);
  EXPECT_EQ(issue(login_depuis(awa, "198.51.100.20", "awa@a.bj", "secret-awa-1")), "connecte");
  awa.get("/logout");
  EXPECT_EQ(issue(login_depuis(awa, "198.51.100.20", "awa@a.bj", "faux")), "refuse");
  EXPECT_EQ(issue(login_depuis(awa, "198.51.100.20", "awa@a.bj", "faux")), "1 s");
}

TEST_F(ConnexionEnLigne, UnMotDePasseProvisoire) {
  Client c(*t->app);
  // A provisional password opens no session: it waits for the new one.
  auto r = login(c, "kofi@a.bj", "provisoire-1");
  EXPECT_EQ(r.entetes.valeur("Location"), "/changer-mot-de-passe-initial");
  EXPECT_EQ(c.get("/profil").statut, 302);
  // The new one chosen, he is in without typing it again; it is his password from then on.
  r = c.post("/changer-mot-de-passe-initial", {{"password", "nouveau-mdp-1"}, {"password_confirm", "nouveau-mdp-1"}});
  EXPECT_EQ(r.entetes.valeur("Location"), "/dashboard");
  EXPECT_EQ(c.get("/profil").statut, 200);
  Client ailleurs(*t->app);
  EXPECT_EQ(login(ailleurs, "kofi@a.bj", "nouveau-mdp-1").entetes.valeur("Location"), "/dashboard");
}

TEST_F(ConnexionEnLigne, LInscriptionNEcritRienAvantLeCodeMaisRefuseDAbord) {
  Client c(*t->app);
  std::map<std::string, std::string> f{{"nom_cabinet", "Cabinet Neuf"}, {"nom", "Zinsou"}, {"prenom", "Ada"},
                                       {"email", "ada@neuf.bj"}, {"password", "mot-de-passe-1"},
                                       {"password_confirm", "mot-de-passe-1"}};
  // Without a mail transport the code cannot leave: nothing pending, nothing written.
  auto r = c.post("/inscription", f);
  EXPECT_NE(texte_page(r.corps).find("Le code de vérification n'a pas pu être envoyé."), std::string::npos);
  EXPECT_EQ(c.get("/verifier-email").entetes.valeur("Location"), "/creer-cabinet-local");
  // An address of another cabinet, whatever its case, and a short password are refused.
  Client d(*t->app);
  f["email"] = "BIO@b.bj";
  EXPECT_NE(texte_page(d.post("/inscription", f).corps).find("Cette adresse e-mail est déjà utilisée"), std::string::npos);
  f["email"] = "autre@neuf.bj";
  f["password"] = f["password_confirm"] = "court";
  EXPECT_NE(texte_page(d.post("/inscription", f).corps).find("au moins 10 caractères"), std::string::npos);
  EXPECT_EQ(t->compter("SELECT COUNT(*) FROM cabinets"), 3);
}

}  // namespace
