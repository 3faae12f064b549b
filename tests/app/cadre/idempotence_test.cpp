// Keys of state-changing requests, on both databases: a request sent again with its key writes
// nothing and gets the first answer, waiting for it while the first is being served; the key of
// another request is refused; two sends at once write once; a user's key is his own; every form
// of a page carries its own key.
#include <regex>
#include <set>
#include <thread>

#include "app/cadre/idempotence.hpp"
#include "tests/app/saisie/outils_saisie.hpp"
#include "tests/fixtures/en_ligne.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

std::string nom_mode(const ::testing::TestParamInfo<bool>& i) { return i.param ? "EnLigne" : "Bureau"; }

struct Idempotence : ::testing::WithParamInterface<bool>, AvecPostgres, SaisieTest {
  Idempotence() : SaisieTest(GetParam() ? pg.surcharges() : json::object()) {}
  void SetUp() override {
    if (GetParam()) SORVANE_EXIGER_PG(pg);
  }
  json entree(const std::string& libelle, int montant = 100) {
    return ecriture("OD", "2024-03-15", {ligne("601", montant, nullptr, libelle), ligne("401", nullptr, montant)});
  }
  web::Reponse envoyer(Client& c, const std::string& chemin, const json& corps, const std::string& cle) {
    return c.post_json(chemin, corps, {{idempotence::ENTETE, cle}});
  }
  int64_t ecritures(const std::string& libelle) {
    return base().scalaire<int64_t>("SELECT COUNT(*) FROM ecriture_lignes WHERE libelle = ?", {libelle});
  }
  // The key rows of every database the test's requests write to.
  int64_t cles() {
    int64_t n = t.central().scalaire<int64_t>("SELECT COUNT(*) FROM cles_idempotence");
    if (!t.app->en_ligne && base().table_existe("cles_idempotence"))
      n += base().scalaire<int64_t>("SELECT COUNT(*) FROM cles_idempotence");
    return n;
  }
};

TEST_P(Idempotence, UneEcritureRenvoyeeAvecSaCleNEstEnregistreeQuUneFois) {
  const std::string cle = "3f0c2a1e-5b7d-4c11-9e2f-0a1b2c3d4e5f";
  auto premiere = envoyer(client, "/api/saisie/valider", entree("Loyer"), cle);
  ASSERT_EQ(premiere.statut, 200) << premiere.corps;
  auto j = json::parse(premiere.corps);
  ASSERT_TRUE(j.value("success", false)) << premiere.corps;
  // Sent again, quoted as a structured-field string: the first answer, nothing written.
  for (const std::string& entete : {cle, "\"" + cle + "\""}) {
    auto r = envoyer(client, "/api/saisie/valider", entree("Loyer"), entete);
    EXPECT_EQ(r.statut, 200);
    EXPECT_EQ(r.corps, premiere.corps);
  }
  EXPECT_EQ(ecritures("Loyer"), 1);

  // The same key for another body or another route is refused, and nothing is done.
  const int64_t id = j["ecriture_id"].get<int64_t>();
  for (const auto& [chemin, corps] : std::vector<std::pair<std::string, json>>{
           {"/api/saisie/valider", entree("Loyer", 200)},
           {"/api/saisie/modifier/" + std::to_string(id), entree("Loyer modifié")}}) {
    auto r = envoyer(client, chemin, corps, cle);
    EXPECT_EQ(r.statut, 422) << chemin << " " << r.corps;
    auto refus = json::parse(r.corps, nullptr, false);
    EXPECT_EQ(refus.value("success", true), false);
    EXPECT_EQ(refus.value("message", ""), idempotence::MESSAGE_AUTRE_DEMANDE);
  }
  EXPECT_EQ(ecritures("Loyer"), 1);
  EXPECT_EQ(ecritures("Loyer modifié"), 0);
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM ecritures"), 1);

  // A malformed key is refused before anything is done.
  for (const std::string& mauvaise : {std::string("court"), std::string("avec des blancs"), std::string(201, 'a'),
                                      std::string("clé-accentuée"), std::string("\"\"")}) {
    auto r = envoyer(client, "/api/saisie/valider", entree("Mal"), mauvaise);
    EXPECT_EQ(r.statut, 400) << mauvaise;
    EXPECT_EQ(json::parse(r.corps, nullptr, false).value("message", ""), idempotence::MESSAGE_CLE_INVALIDE) << mauvaise;
  }
  EXPECT_EQ(ecritures("Mal"), 0);
  // Without key, as before: each send writes.
  valider_ok(entree("Sans clé"));
  valider_ok(entree("Sans clé"));
  EXPECT_EQ(ecritures("Sans clé"), 2);
}

TEST_P(Idempotence, UnFormulaireRenvoyeNeCreeQuUnJournal) {
  const std::string chemin = "/societes/" + std::to_string(sid) + "/journaux/ajouter";
  const std::string cle = web::hex_aleatoire(16);
  // Refused, it leaves no key: the corrected form goes with the same key.
  auto refus = client.post(chemin, {{"code", "CAI"}, {"type_journal", "general"}, {idempotence::CHAMP, cle}});
  ASSERT_EQ(refus.statut, 302);
  flashes(client);
  EXPECT_EQ(cles(), 0);
  const std::map<std::string, std::string> champs{
      {"code", "CAI"}, {"libelle", "Caisse annexe"}, {"type_journal", "general"}, {idempotence::CHAMP, cle}};
  auto r = client.post(chemin, champs);
  ASSERT_EQ(r.statut, 302);
  auto premier = flashes(client);
  ASSERT_FALSE(premier.empty());
  auto again = client.post(chemin, champs);
  EXPECT_EQ(again.statut, 302);
  EXPECT_EQ(location(again), location(r));
  EXPECT_EQ(flashes(client), std::vector<std::string>{"Déjà enregistré : " + premier[0]});
  // Its stored messages unreadable (a damaged row): the replay still writes nothing and says so,
  // and the log says why its message is the plain one.
  for (db::Connexion* c : {&t.central(), &base()})
    if (c->table_existe("cles_idempotence"))
      c->executer("UPDATE cles_idempotence SET corps = '[[\"success\", ' WHERE cle = ?", {cle});
  auto abimee = client.post(chemin, champs);
  EXPECT_EQ(abimee.statut, 302);
  EXPECT_EQ(location(abimee), location(r));
  EXPECT_EQ(flashes(client), std::vector<std::string>{"Déjà enregistré."});
  EXPECT_NE(lire_journal(t.dossier).find("Messages enregistrés de la clé de demande illisibles"), std::string::npos);
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM journaux WHERE code = 'CAI'"), 1);
  EXPECT_EQ(cles(), 1);
}

TEST_P(Idempotence, DeuxEnvoisSimultanesNEcriventQuUneFoisEtDonnentLaPremiereReponse) {
  for (int tour = 0; tour < 3; ++tour) {
    const std::string cle = "course-" + std::to_string(tour) + "-" + web::hex_aleatoire(8);
    const std::string libelle = "Course " + std::to_string(tour);
    Client a(*t.app), b(*t.app);
    a.cookies = b.cookies = client.cookies;
    web::Reponse ra, rb;
    std::thread ta([&] { ra = envoyer(a, "/api/saisie/valider", entree(libelle), cle); });
    std::thread tb([&] { rb = envoyer(b, "/api/saisie/valider", entree(libelle), cle); });
    ta.join();
    tb.join();
    EXPECT_EQ(ecritures(libelle), 1) << ra.corps << " / " << rb.corps;
    // The second waited for the first's answer: both answers are that one, with its number.
    EXPECT_EQ(ra.statut, 200) << ra.corps;
    EXPECT_EQ(rb.statut, 200) << rb.corps;
    EXPECT_EQ(ra.corps, rb.corps);
    EXPECT_TRUE(json::parse(ra.corps, nullptr, false).contains("numero")) << ra.corps;
  }
  // A page's form sent twice at once: both go where the first went, one journal.
  const std::string chemin = "/societes/" + std::to_string(sid) + "/journaux/ajouter";
  const std::map<std::string, std::string> champs{
      {"code", "DBL"}, {"libelle", "Double clic"}, {"type_journal", "general"}, {idempotence::CHAMP, web::hex_aleatoire(16)}};
  Client a(*t.app), b(*t.app);
  a.cookies = b.cookies = client.cookies;
  web::Reponse ra, rb;
  std::thread ta([&] { ra = a.post(chemin, champs); });
  std::thread tb([&] { rb = b.post(chemin, champs); });
  ta.join();
  tb.join();
  EXPECT_EQ(ra.statut, 302);
  EXPECT_EQ(rb.statut, 302);
  EXPECT_EQ(location(ra), location(rb));
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM journaux WHERE code = 'DBL'"), 1);
}

TEST_P(Idempotence, LaCleDUnUtilisateurNeRejouePasPourUnAutre) {
  t.donner_acces(sid, collab, cabinet);
  Client autre(*t.app);
  t.connecter(autre, collab, sid);
  choisir_exercice(autre, ex2024);
  const std::string cle = "cle-partagee-par-hasard";
  auto r1 = envoyer(client, "/api/saisie/valider", entree("Admin"), cle);
  auto r2 = envoyer(autre, "/api/saisie/valider", entree("Collab"), cle);
  ASSERT_EQ(r1.statut, 200) << r1.corps;
  ASSERT_EQ(r2.statut, 200) << r2.corps;
  EXPECT_NE(r1.corps, r2.corps);
  EXPECT_EQ(ecritures("Admin"), 1);
  EXPECT_EQ(ecritures("Collab"), 1);
  EXPECT_EQ(cles(), 2);
  if (t.app->en_ligne) {
    // The shared table is isolated by cabinet as the other central tables.
    EXPECT_EQ(t.central().scalaire<int64_t>(
                  "SELECT COUNT(*) FROM pg_policies WHERE tablename = 'cles_idempotence' AND policyname = 'isolation'"),
              1);
  }
}

// A key is the user's whatever société he sends it in: used in one, it is refused in another
// with another body, whichever société came first; a key whose first send wrote nothing stays free.
TEST_P(Idempotence, UneCleServieDansUneSocieteEstRefuseeDansUneAutre) {
  const int64_t sid2 = t.creer_societe(cabinet, "Beta SARL");
  std::optional<db::Emprunt> fichier2;
  if (!t.app->en_ligne)
    fichier2.emplace(db::Base::pour_uri("sqlite:///" + Config::chemin_db_societe(t.app->config, sid2))->emprunter());
  db::Connexion& b2 = t.app->en_ligne ? t.central() : **fichier2;
  b2.executer("UPDATE societes SET date_creation = '2020-01-01' WHERE id = ?", {sid2});
  const int64_t ex = b2.scalaire<int64_t>("SELECT id FROM exercices WHERE code = '2024-2024' AND societe_id = ?", {sid2});
  auto compte = [&](const std::string& numero) {
    return b2.inserer("INSERT INTO comptes (societe_id, numero, libelle, est_actif) VALUES (?, ?, ?, ?)",
                      {sid2, numero, "Compte " + numero, true});
  };
  const int64_t c601 = compte("60100000"), c401 = compte("40100000");
  const int64_t od = b2.inserer(
      "INSERT INTO journaux (societe_id, code, libelle, type_journal, est_actif) VALUES (?, ?, ?, ?, ?)",
      {sid2, "OD", "Opérations diverses", "operations_diverses", true});
  auto entree2 = [&](const std::string& libelle) {
    return json{{"societe_id", sid2}, {"journal_id", od}, {"date_ecriture", "2024-03-15"},
                {"lignes", json::array({{{"compte_id", c601}, {"libelle", libelle}, {"debit", 100}},
                                        {{"compte_id", c401}, {"libelle", "Ligne"}, {"credit", 100}}})}};
  };
  auto ecritures2 = [&](const std::string& libelle) {
    return b2.scalaire<int64_t>("SELECT COUNT(*) FROM ecriture_lignes WHERE libelle = ?", {libelle});
  };
  Client deuxieme(*t.app);
  t.connecter(deuxieme, admin, sid2);
  choisir_exercice(deuxieme, ex);

  struct Cas {
    std::string cle;
    bool premiere_dans_alpha;  // else first in Beta
    bool premiere_ecrit;       // the first send writes an entry (else refused: unbalanced)
  };
  for (const Cas& c : std::vector<Cas>{{"cle-alpha-puis-beta", true, true},
                                       {"cle-beta-puis-alpha", false, true},
                                       {"cle-refusee-dans-alpha", true, false}}) {
    SCOPED_TRACE(c.cle);
    const std::string ici = c.cle + "-premiere", la = c.cle + "-seconde";
    json premiere = c.premiere_dans_alpha ? entree(ici) : entree2(ici);
    if (!c.premiere_ecrit) premiere["lignes"][1]["credit"] = 99;
    auto r1 = envoyer(c.premiere_dans_alpha ? client : deuxieme, "/api/saisie/valider", premiere, c.cle);
    ASSERT_EQ(r1.statut, 200) << r1.corps;
    ASSERT_EQ(json::parse(r1.corps).value("success", false), c.premiere_ecrit) << r1.corps;
    auto r2 = envoyer(c.premiere_dans_alpha ? deuxieme : client, "/api/saisie/valider",
                      c.premiere_dans_alpha ? entree2(la) : entree(la), c.cle);
    const int64_t ecrites = c.premiere_dans_alpha ? ecritures2(la) : ecritures(la);
    if (c.premiere_ecrit) {
      EXPECT_EQ(r2.statut, 422) << r2.corps;
      EXPECT_EQ(json::parse(r2.corps, nullptr, false).value("message", ""), idempotence::MESSAGE_AUTRE_DEMANDE);
      EXPECT_EQ(ecrites, 0);
    } else {
      EXPECT_EQ(r2.statut, 200) << r2.corps;
      EXPECT_EQ(ecrites, 1);
    }
  }
  EXPECT_EQ(ecritures("cle-alpha-puis-beta-premiere"), 1);
  EXPECT_EQ(ecritures2("cle-beta-puis-alpha-premiere"), 1);
}

TEST_P(Idempotence, UneCleSansReponseAttendLaReponseDeLaPremiere) {
  const std::string cle = "cle-sans-reponse-1";
  auto r = envoyer(client, "/api/saisie/valider", entree("Orpheline"), cle);
  ASSERT_EQ(r.statut, 200);
  auto& c = t.app->en_ligne ? t.central() : base();
  // What a request leaves between its COMMIT and the storage of its answer: the key, no answer.
  auto sans_reponse = [&](db::Horodatage cree_le) {
    c.executer("UPDATE cles_idempotence SET statut = NULL, nature = NULL, corps = NULL, cree_le = ? WHERE cle = ?",
               {cree_le, cle});
  };
  if (t.app->en_ligne) {
    // Another process stores its answer a moment later: the request sent again meanwhile waits
    // for it and gets exactly that answer, never an empty one.
    sans_reponse(maintenant_utc());
    std::thread autre([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      c.executer("UPDATE cles_idempotence SET statut = 200, nature = 'json', corps = ? WHERE cle = ?", {r.corps, cle});
    });
    auto attendue = envoyer(client, "/api/saisie/valider", entree("Orpheline"), cle);
    autre.join();
    EXPECT_EQ(attendue.statut, 200);
    EXPECT_EQ(attendue.corps, r.corps);
    // Still unanswered after the wait: asked to come back with the same key, which the page
    // scripts do (the other 409s are final).
    sans_reponse(maintenant_utc());
    auto en_cours = envoyer(client, "/api/saisie/valider", entree("Orpheline"), cle);
    EXPECT_EQ(en_cours.statut, 409) << en_cours.corps;
    EXPECT_EQ(en_cours.entetes.get("Retry-After").value_or(""), "1");
  }
  // A request that died after its commit (on-line, long ago; on the desktop, where no other
  // process writes, whenever its key is not being served): told what was saved, at once.
  sans_reponse(maintenant_utc() - std::chrono::minutes(t.app->en_ligne ? 2 : 0));
  auto rejeu = envoyer(client, "/api/saisie/valider", entree("Orpheline"), cle);
  EXPECT_EQ(rejeu.statut, 200);
  auto j = json::parse(rejeu.corps, nullptr, false);
  EXPECT_EQ(j.value("success", false), true);
  EXPECT_EQ(j.value("deja_enregistre", false), true);
  EXPECT_EQ(j.value("message", ""), "Déjà enregistré : L'écriture brouillard n° 1");
  EXPECT_EQ(ecritures("Orpheline"), 1);
}

TEST_P(Idempotence, UnFormulaireRenvoyePendantLaPremiereRevientAvecSaReponse) {
  // On the desktop a key being served is known in memory (above); on-line the first request may
  // be another process's, committed and not yet answered.
  if (!t.app->en_ligne) GTEST_SKIP() << "en ligne seulement";
  const std::string chemin = "/societes/" + std::to_string(sid) + "/journaux/ajouter";
  const std::string cle = web::hex_aleatoire(16);
  const std::map<std::string, std::string> champs{
      {"code", "VTE"}, {"libelle", "Ventes & « comptoir »"}, {"type_journal", "general"}, {idempotence::CHAMP, cle}};
  auto premiere = client.post(chemin, champs);
  ASSERT_EQ(premiere.statut, 302);
  auto premier = flashes(client);
  ASSERT_FALSE(premier.empty());
  auto ligne = t.central().premiere("SELECT statut, location, corps FROM cles_idempotence WHERE cle = ?", {cle});
  ASSERT_TRUE(ligne);
  t.central().executer("UPDATE cles_idempotence SET statut = NULL, nature = NULL, corps = NULL, location = NULL, "
                       "cree_le = ? WHERE cle = ?", {maintenant_utc(), cle});
  // Unanswered for the whole wait: a page that sends the very same form again, same key, not
  // the empty form with a new key.
  auto attente = client.post(chemin, champs);
  ASSERT_EQ(attente.statut, 200) << attente.corps.substr(0, 300);
  EXPECT_NE(attente.corps.find("Vérification de l&apos;enregistrement…</p>"), std::string::npos) << attente.corps;
  EXPECT_NE(attente.corps.find("action=\"" + chemin + "\""), std::string::npos);
  std::map<std::string, std::string> renvoyes;
  std::regex cache(R"x(<input type="hidden" name="([^"]*)" value="([^"]*)">)x");
  for (auto it = std::sregex_iterator(attente.corps.begin(), attente.corps.end(), cache); it != std::sregex_iterator(); ++it)
    renvoyes[(*it)[1]] = std::regex_replace(std::regex_replace(std::string((*it)[2]), std::regex("&amp;"), "&"),
                                            std::regex("&quot;"), "\"");
  for (const auto& [nom, valeur] : champs) EXPECT_EQ(renvoyes[nom], valeur) << nom;
  EXPECT_TRUE(flashes(client).empty());
  // The first one's answer stored: the page's next send gets it.
  t.central().executer("UPDATE cles_idempotence SET statut = ?, nature = 'page', location = ?, corps = ? WHERE cle = ?",
                       {ligne->get<std::optional<int64_t>>(0), ligne->get<std::optional<std::string>>(1),
                        ligne->get<std::optional<std::string>>(2), cle});
  auto reponse = client.post(chemin, renvoyes);
  EXPECT_EQ(reponse.statut, 302);
  EXPECT_EQ(location(reponse), location(premiere));
  EXPECT_EQ(flashes(client), std::vector<std::string>{"Déjà enregistré : " + premier[0]});
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM journaux WHERE code = 'VTE'"), 1);
  // A form holding a password is never written back into a page: it goes back, told to retry.
  const std::string cle2 = web::hex_aleatoire(16);
  const std::map<std::string, std::string> avec_secret{{"code", "ACH"}, {"libelle", "Achats"}, {"type_journal", "general"},
                                                        {"mot_de_passe", "Secret-2027"}, {idempotence::CHAMP, cle2}};
  ASSERT_EQ(client.post(chemin, avec_secret).statut, 302);
  flashes(client);
  t.central().executer("UPDATE cles_idempotence SET statut = NULL, nature = NULL, corps = NULL, location = NULL, "
                       "cree_le = ? WHERE cle = ?", {maintenant_utc(), cle2});
  auto sans_page = client.post(chemin, avec_secret);
  EXPECT_EQ(sans_page.corps.find("Secret-2027"), std::string::npos);
  EXPECT_EQ(sans_page.corps.find("Vérification de l&apos;enregistrement…</p>"), std::string::npos);
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM journaux WHERE code = 'ACH'"), 1);
}

TEST_P(Idempotence, ChaqueFormulaireDUnePageASaPropreCle) {
  journal("CAI", "Caisse", "general");
  const std::string s = std::to_string(sid);
  for (const std::string& page : {"/societes/" + s + "/journaux", "/societes/" + s + "/plan-comptable"}) {
    auto r = client.get(page);
    ASSERT_EQ(r.statut, 200) << page;
    std::regex formulaire(R"(<form\b[^>]*method="post"[^>]*>([\s\S]*?)</form>)", std::regex::icase);
    std::regex champ(R"x(name="cle_idempotence" value="([0-9a-f]{32})")x");
    std::set<std::string> vues;
    int formulaires = 0;
    for (auto it = std::sregex_iterator(r.corps.begin(), r.corps.end(), formulaire); it != std::sregex_iterator(); ++it) {
      ++formulaires;
      std::smatch m;
      std::string contenu = (*it)[1];
      ASSERT_TRUE(std::regex_search(contenu, m, champ)) << page << " : " << contenu.substr(0, 300);
      vues.insert(m[1]);
    }
    EXPECT_GE(formulaires, 2) << page;
    EXPECT_EQ(vues.size(), static_cast<std::size_t>(formulaires)) << page;
  }
}

INSTANTIATE_TEST_SUITE_P(Dialectes, Idempotence, ::testing::Values(false, true), nom_mode);

}  // namespace
