// On-line, the rows every save reads (the cabinet, the user, the registry row and rights, the
// société, its fiscal years, journals, accounts and locked months) are read once per process and
// then answered from it while their cabinet's version stays: a change made elsewhere (another
// process, here another application on the same database and the administrator's connection) is
// seen by the very next save of every process, and undoing it is seen too. What is kept is never
// given to another cabinet. Beside them, which statements may be kept at all.
#include "app/db/lectures_versionnees.hpp"
#include "app/models/central.hpp"
#include "tests/app/saisie/outils_saisie.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

TEST(LecturesVersionnees, SeulsLesSelectsDesTablesVersionneesSontGardes) {
  // Declared by the on-line service as it starts (its tables and its version's statement).
  ASSERT_FALSE(db::lectures_versionnees::sql_version().empty());
  const std::vector<std::pair<const char*, bool>> cas{
      {R"(SELECT "id", "code" FROM "exercices" WHERE "societe_id" = $1 AND "date_debut" <= $2)", true},
      {R"(SELECT "id", "numero" FROM "partage"."comptes" WHERE "societe_id" = $1 AND "id" IN ($2, $3))", true},
      {"SELECT 1 FROM periodes_verrouillees WHERE societe_id = ? AND mois = ?", true},
      {"SELECT COUNT(*) FROM societe_utilisateurs WHERE societe_id = ? AND utilisateur_id = ?", true},
      {"SELECT j.id FROM journaux j JOIN comptes c ON c.id = j.compte_id WHERE j.societe_id = ?", true},
      // Any other table, even one joined or listed, or reached by a sub-query or a function.
      {"SELECT numero FROM ecritures WHERE id = ?", false},
      {"SELECT j.id FROM journaux j JOIN ecritures e ON e.journal_id = j.id", false},
      {"SELECT c.id FROM comptes c, ecritures e WHERE e.id = ?", false},
      {"SELECT id FROM comptes WHERE id = (SELECT compte_id FROM ecriture_lignes WHERE id = ?)", false},
      {"SELECT id FROM comptes WHERE societe_id = ? AND solde_de(id) > 0", false},
      {"SELECT nextval('ecritures_id_seq')", false},
      // A lock is a write of sorts, a set operation a second statement.
      {"SELECT id FROM exercices WHERE id = ? FOR UPDATE", false},
      {"SELECT id FROM comptes UNION SELECT id FROM ecritures", false},
      {"UPDATE comptes SET libelle = ? WHERE id = ?", false},
      // A quoted literal naming a table changes nothing.
      {"SELECT id FROM comptes WHERE libelle = 'FROM ecritures'", true},
  };
  for (const auto& [sql, attendu] : cas) EXPECT_EQ(db::lectures_versionnees::versionnable(sql), attendu) << sql;
}

// Two applications of the same database, as two processes behind a load balancer: each keeps its
// own reads. A non-administrator user, whose right on the société is a row of its own.
struct SaisiesDeDeuxProcessus : AvecPostgres, SaisieTest {
  SaisiesDeDeuxProcessus() : SaisieTest(pg.surcharges()) {}
  void SetUp() override {
    SORVANE_EXIGER_PG(pg);
    autre.emplace(pg.surcharges());
    comptable = t.creer_utilisateur(cabinet, "comptable@cabinet.bj", false);
    t.central().executer("INSERT INTO societe_utilisateurs (societe_id, utilisateur_id, cabinet_id) VALUES (?, ?, ?)",
                         {sid, comptable, cabinet});
    clients.push_back(std::make_unique<Client>(*t.app));
    clients.push_back(std::make_unique<Client>(*autre->app));
    t.connecter(*clients[0], comptable, sid);
    autre->connecter(*clients[1], comptable, sid);
    for (auto& c : clients) choisir_exercice(*c, ex2024);
  }
  std::optional<AppTest> autre;
  int64_t comptable = 0;
  std::vector<std::unique_ptr<Client>> clients;

  json corps(const std::string& libelle) {
    return ecriture("OD", "2024-05-10", {ligne("601", 1000, nullptr, libelle), ligne("571", nullptr, 1000, libelle)});
  }
  // The answer of process `i` to a save: success, and the message of a refusal.
  std::pair<bool, std::string> enregistrer(std::size_t i, const std::string& libelle) {
    auto r = clients[i]->post_json("/api/saisie/valider", corps(libelle));
    auto j = json::parse(r.corps, nullptr, false);
    const bool ok = r.statut == 200 && j.is_object() && j.value("success", false);
    std::string message = j.is_object() ? j.value("message", j.value("error", std::string())) : std::string();
    return {ok, std::to_string(r.statut) + " " + message + " " + r.corps.substr(0, 300)};
  }
  int64_t ecritures_de(const std::string& libelle) {
    return t.central().scalaire<int64_t>("SELECT COUNT(*) FROM ecritures WHERE societe_id = ? AND libelle = ?", {sid, libelle});
  }
};

TEST_F(SaisiesDeDeuxProcessus, UnChangementFaitAilleursEstVuParLaSaisieSuivanteDeChaqueProcessus) {
  struct Cas {
    const char* quoi;
    std::string changer, defaire;  // statements of the administrator (defaire empty: not undone)
    std::string refus;             // what the answer of a refused save says
  };
  const std::string s = std::to_string(sid), c = std::to_string(cabinet), u = std::to_string(comptable);
  const std::vector<Cas> cas{
      {"journal lié au compte de caisse", "UPDATE journaux SET compte_id = " + std::to_string(comptes.at("571")) +
                                              " WHERE id = " + std::to_string(journaux.at("AC")),
       "UPDATE journaux SET compte_id = NULL WHERE id = " + std::to_string(journaux.at("AC")), "rattaché au journal"},
      {"exercice clôturé", "UPDATE exercices SET est_cloture = true WHERE id = " + std::to_string(ex2024),
       "UPDATE exercices SET est_cloture = false WHERE id = " + std::to_string(ex2024), "clôturé"},
      {"date de création de la société", "UPDATE societes SET date_creation = '2024-06-01' WHERE id = " + s,
       "UPDATE societes SET date_creation = '2020-01-01' WHERE id = " + s, "date de création"},
      {"compte renuméroté en banque", "UPDATE comptes SET numero = '52200000' WHERE id = " + std::to_string(comptes.at("601")),
       "UPDATE comptes SET numero = '60100000' WHERE id = " + std::to_string(comptes.at("601")), "deux comptes de trésorerie"},
      {"mois verrouillé", "INSERT INTO periodes_verrouillees (societe_id, mois) VALUES (" + s + ", '2024-05-01')",
       "DELETE FROM periodes_verrouillees WHERE societe_id = " + s, "verrouill"},
      {"cabinet déconnecté par maintenance", "UPDATE cabinets SET force_logout_at = now() AT TIME ZONE 'UTC' + interval '1 minute' WHERE id = " + c,
       "", "302 "},
  };
  for (const auto& k : cas) {
    SCOPED_TRACE(k.quoi);
    if (k.defaire.empty()) {
      // Sessions open again after the previous case.
      t.connecter(*clients[0], comptable, sid);
      autre->connecter(*clients[1], comptable, sid);
      for (auto& cl : clients) choisir_exercice(*cl, ex2024);
    }
    // Each process saves twice: the second is answered from what it kept.
    const auto servies = db::lectures_versionnees::servies();
    for (std::size_t i : {0, 1, 0, 1}) {
      auto [ok, message] = enregistrer(i, std::string("avant ") + k.quoi);
      ASSERT_TRUE(ok) << message;
    }
    EXPECT_GT(db::lectures_versionnees::servies(), servies) << "rien n'a été gardé";
    t.central().executer(k.changer);
    for (std::size_t i : {0, 1}) {
      auto [ok, message] = enregistrer(i, std::string("pendant ") + k.quoi);
      EXPECT_FALSE(ok) << "processus " << i;
      EXPECT_NE(message.find(k.refus), std::string::npos) << "processus " << i << " : " << message;
    }
    EXPECT_EQ(ecritures_de(std::string("pendant ") + k.quoi), 0);
    if (k.defaire.empty()) continue;
    t.central().executer(k.defaire);
    for (std::size_t i : {1, 0}) {
      auto [ok, message] = enregistrer(i, std::string("après ") + k.quoi);
      EXPECT_TRUE(ok) << "processus " << i << " : " << message;
    }
    EXPECT_EQ(ecritures_de(std::string("après ") + k.quoi), 2);
  }
}

TEST_F(SaisiesDeDeuxProcessus, UnDroitRetireArreteLaSaisieSuivante) {
  for (std::size_t i : {0, 1, 0, 1}) ASSERT_TRUE(enregistrer(i, "avant").first);
  t.central().executer("DELETE FROM societe_utilisateurs WHERE utilisateur_id = ?", {comptable});
  for (std::size_t i : {0, 1}) EXPECT_FALSE(enregistrer(i, "sans droit").first) << "processus " << i;
  EXPECT_EQ(ecritures_de("sans droit"), 0);
}

// A database brought back to an earlier point (a restore, a standby promoted behind its primary)
// holds its cabinet's version as it was then; the next change there must not give again the
// version the processes keep answers at.
TEST_F(SaisiesDeDeuxProcessus, UneBaseRameneeEnArriereNeRedonneJamaisUneVersionGardee) {
  for (std::size_t i : {0, 1, 0, 1}) ASSERT_TRUE(enregistrer(i, "avant").first);
  const auto gardee =
      t.central().scalaire<int64_t>("SELECT version FROM versions_lectures WHERE cabinet_id = ?", {cabinet});
  t.central().executer("UPDATE versions_lectures SET version = ? WHERE cabinet_id = ?", {gardee - 1, cabinet});
  // A change only the program's own checks see (the database takes the entry).
  t.central().executer("UPDATE journaux SET compte_id = ? WHERE id = ?", {comptes.at("571"), journaux.at("AC")});
  for (std::size_t i : {0, 1}) {
    auto [ok, message] = enregistrer(i, "après le retour en arrière");
    EXPECT_FALSE(ok) << "processus " << i;
    EXPECT_NE(message.find("rattaché au journal"), std::string::npos) << message;
  }
  EXPECT_EQ(ecritures_de("après le retour en arrière"), 0);
}

// The same statements under another cabinet: what one cabinet's saves left kept is never its
// answer. The second cabinet's user posts the first cabinet's journal and accounts into its own
// société, then into the first cabinet's.
TEST_F(SaisiesDeDeuxProcessus, CeQuiEstGardeNeSertJamaisAUnAutreCabinet) {
  for (std::size_t i : {0, 0}) ASSERT_TRUE(enregistrer(i, "premier cabinet").first);
  const int64_t cabinet2 = t.creer_cabinet("Autre cabinet");
  const int64_t admin2 = t.creer_utilisateur(cabinet2, "admin@autre.bj", true);
  const int64_t sid2 = t.creer_societe(cabinet2, "Beta SARL");
  Client intrus(*t.app);
  t.connecter(intrus, admin2, sid2);
  for (int tour = 0; tour < 2; ++tour) {
    auto dans_la_sienne = corps("intrus");
    dans_la_sienne["societe_id"] = sid2;
    auto r = intrus.post_json("/api/saisie/valider", dans_la_sienne);
    EXPECT_FALSE(json::parse(r.corps, nullptr, false).value("success", false)) << r.corps;
    r = intrus.post_json("/api/saisie/valider", corps("intrus"));
    EXPECT_FALSE(json::parse(r.corps, nullptr, false).value("success", false)) << r.corps;
  }
  EXPECT_EQ(t.central().scalaire<int64_t>("SELECT COUNT(*) FROM ecritures WHERE libelle = 'intrus'"), 0);
}

// The session's read tells the version of the cabinet the session itself names, never that of a
// cabinet named only in a value kept in the session (a form typed in), nor any when the text does
// not show its own cabinet before its nested values: the request then reads its version itself.
TEST_F(SaisiesDeDeuxProcessus, LaSessionNeDitQueLaVersionDeSonPropreCabinet) {
  ASSERT_TRUE(enregistrer(0, "une version").first);
  const int64_t cabinet2 = t.creer_cabinet("Autre cabinet");
  t.creer_societe(cabinet2, "Beta SARL");
  auto version_de = [&](int64_t c) {
    return t.central().scalaire<int64_t>("SELECT version FROM versions_lectures WHERE cabinet_id = ?", {c});
  };
  ASSERT_NE(version_de(cabinet), version_de(cabinet2));
  const std::string c1 = std::to_string(cabinet), c2 = std::to_string(cabinet2);
  struct Cas {
    std::string texte;
    std::optional<int64_t> cabinet;
  };
  const std::vector<Cas> cas = {
      {"{\"_flashes\":[[\"success\",\"ok\"]],\"_user_id\":\"1\",\"cabinet_id\":" + c1 + ",\"csrf\":\"x\"}", cabinet},
      {"{\"cabinet_id\":\"" + c1 + "\"}", cabinet},
      {"{\"_saisie\":{\"cabinet_id\":" + c2 + "},\"cabinet_id\":" + c1 + "}", std::nullopt},
      {"{\"_saisie\":{\"cabinet_id\":" + c2 + "}}", std::nullopt},
      {"{\"_note\":\"\\\"cabinet_id\\\":" + c2 + "\"}", std::nullopt},
      {"{\"_user_id\":\"1\"}", std::nullopt},
  };
  for (std::size_t k = 0; k < cas.size(); ++k) {
    const std::string cle = "essai-" + std::to_string(k);
    t.central().executer("INSERT INTO sessions_web (cle, donnees, maj_le) VALUES (?, ?, CURRENT_TIMESTAMP)",
                         {cle, cas[k].texte});
    auto l = t.central().premiere("SELECT donnees, cabinet, version FROM session_web_et_version(?)", {cle});
    ASSERT_TRUE(l) << cas[k].texte;
    EXPECT_EQ(l->get<std::string>(0), cas[k].texte);
    if (cas[k].cabinet) {
      EXPECT_EQ(l->get<int64_t>(1), *cas[k].cabinet) << cas[k].texte;
      EXPECT_EQ(l->get<int64_t>(2), version_de(*cas[k].cabinet)) << cas[k].texte;
    } else {
      EXPECT_TRUE(l->est_nul(1)) << cas[k].texte;
      EXPECT_TRUE(l->est_nul(2)) << cas[k].texte;
    }
  }
}

}  // namespace
