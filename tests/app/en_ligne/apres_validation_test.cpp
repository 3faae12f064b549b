// What runs once an entry is committed cannot turn its answer into an error: the lock's
// heartbeat or the session's write refused by the database (a trigger of the test raises) leave
// the answer "saved, n° …", the entry in the books once and the failure in the log; the user's
// next reads still go to the primary. A connection lost while the COMMIT is on its way (the
// server ends the connection during the commit) answers that the outcome is unknown, never that
// it failed, and nothing is written again.
#include <thread>

#include "tests/app/saisie/outils_saisie.hpp"
#include "tests/fixtures/en_ligne.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

std::string nom_mode(const ::testing::TestParamInfo<bool>& i) { return i.param ? "EnLigne" : "Bureau"; }

const std::string REFUS = "refus de l'essai";

// A trigger that refuses, with REFUS, the updates of `colonne` of `table` (and, `insertions`, its
// inserts), in the dialect of the connection.
void refuser(db::Connexion& c, const std::string& table, const std::string& colonne, bool insertions = false) {
  if (c.dialecte() == db::Dialecte::SQLite) {
    c.executer("CREATE TRIGGER refus_maj BEFORE UPDATE OF " + colonne + " ON " + table +
               " BEGIN SELECT RAISE(ABORT, 'refus de l''essai'); END");
    if (insertions)
      c.executer("CREATE TRIGGER refus_ins BEFORE INSERT ON " + table + " BEGIN SELECT RAISE(ABORT, 'refus de l''essai'); END");
    return;
  }
  c.executer("CREATE FUNCTION refus_essai() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'refus de l''essai'; END $$");
  c.executer("CREATE TRIGGER refus_maj BEFORE UPDATE OF " + colonne + (insertions ? " OR INSERT" : "") + " ON " + table +
             " FOR EACH ROW EXECUTE FUNCTION refus_essai()");
}

// Saves an entry labelled `libelle` while `etape` fails: answered saved with its number, in the
// books once, the failure logged with the request and the refusal.
void enregistree_malgre(SaisieTest& s, const std::string& libelle, const std::string& etape) {
  auto j = s.valider(s.ecriture("OD", "2024-03-15", {s.ligne("601", 100, nullptr, libelle), s.ligne("401", nullptr, 100)}));
  EXPECT_EQ(j.value("success", false), true) << j.dump();
  EXPECT_TRUE(j["numero"].is_number_integer()) << j.dump();
  EXPECT_EQ(s.base().scalaire<int64_t>("SELECT COUNT(*) FROM ecritures WHERE libelle = ?", {libelle}), 1);
  const auto journal = lire_journal(s.t.dossier);
  auto ligne_echec = journal.find("Échec après la réponse (" + etape + ") [réf. ");
  ASSERT_NE(ligne_echec, std::string::npos) << journal;
  EXPECT_NE(journal.find("POST /api/saisie/valider", ligne_echec), std::string::npos);
  EXPECT_NE(journal.find(REFUS, ligne_echec), std::string::npos);
}

struct ApresValidation : ::testing::WithParamInterface<bool>, AvecPostgres, SaisieTest {
  ApresValidation() : SaisieTest(GetParam() ? pg.surcharges() : json::object()) {}
  void SetUp() override {
    if (GetParam()) SORVANE_EXIGER_PG(pg);
  }
};

TEST_P(ApresValidation, UnVerrouQuiNeSeRafraichitPasLaisseLaReponseEnregistree) {
  // The société is locked by its user: each of his requests refreshes the lock after the view.
  t.central().executer("UPDATE societes_registry SET locked_by_id = ?, locked_at = ? WHERE id = ?",
                       {admin, maintenant_utc(), sid});
  refuser(t.central(), "societes_registry", "locked_at");
  enregistree_malgre(*this, "Après", "après-requête");
}

INSTANTIATE_TEST_SUITE_P(Dialectes, ApresValidation, ::testing::Values(false, true), nom_mode);

// On-line with a read pool (the primary itself here: a server out of recovery is as current as a
// primary), a user who wrote within a second reads from the primary.
struct ApresValidationEnLigne : AvecPostgres, SaisieTest {
  static json reglages(const BaseEnLigne& pg) {
    auto s = pg.surcharges();
    if (pg.disponible()) {
      s["SORVANE_DB_URL_LECTURE"] = pg.url(COMPTE_APP_TEST, "mdp-de-test");
      s["SORVANE_DB_LECTURE_APRES_ECRITURE"] = "1";
    }
    return s;
  }
  ApresValidationEnLigne() : SaisieTest(reglages(pg)) {}
  void SetUp() override { SORVANE_EXIGER_PG(pg); }
  // The read pool's connections to this test's database.
  int64_t lectures_ouvertes() {
    return base().scalaire<int64_t>(
        "SELECT COUNT(*) FROM pg_stat_activity WHERE application_name = 'sorvane-lecture' AND datname = current_database()");
  }
};

TEST_F(ApresValidationEnLigne, UneSessionQuiNePeutSEcrireLaisseLaReponseEtLesLecturesSurLePrimaire) {
  // Every write of a session is refused from now on: the position of the write, kept in the
  // session, cannot be stored.
  refuser(t.central(), "sessions_web", "donnees", true);
  enregistree_malgre(*this, "Session", "session");

  // The session kept in memory still marks the write: the next read goes to the primary, and
  // once the second is over to the read pool, the position being replayed there.
  const std::string page = "/societes/" + std::to_string(sid) + "/revision/consultation";
  ASSERT_EQ(client.get(page).statut, 200);
  EXPECT_EQ(lectures_ouvertes(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  ASSERT_EQ(client.get(page).statut, 200);
  EXPECT_GE(lectures_ouvertes(), 1);
}

TEST_F(ApresValidationEnLigne, UneConnexionPerdueAuCommitNeDitPasQueLEcritureAEchoue) {
  // The server ends the connection while it commits the entry (its deferred trigger runs in the
  // COMMIT): the program cannot know whether it committed.
  t.central().executer(
      "CREATE FUNCTION coupure_essai() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER AS "
      "$$ BEGIN PERFORM pg_terminate_backend(pg_backend_pid()); PERFORM pg_sleep(5); RETURN NULL; END $$");
  t.central().executer(
      "CREATE CONSTRAINT TRIGGER coupure_essai AFTER INSERT ON ecritures DEFERRABLE INITIALLY DEFERRED FOR EACH ROW "
      "WHEN (NEW.libelle = 'Coupure') EXECUTE FUNCTION coupure_essai()");
  auto r = client.post_json("/api/saisie/valider",
                            ecriture("OD", "2024-03-15", {ligne("601", 100, nullptr, "Coupure"), ligne("401", nullptr, 100)}));
  EXPECT_EQ(r.statut, 503) << r.corps;
  auto j = json::parse(r.corps, nullptr, false);
  EXPECT_EQ(j.value("success", true), false) << r.corps;
  const std::string message = j.value("message", "");
  EXPECT_EQ(message.rfind("La connexion à la base a été perdue pendant l'enregistrement : vérifiez dans la liste des "
                          "écritures si l'écriture",
                          0),
            0u)
      << message;
  // The number came back with the statements before the COMMIT.
  EXPECT_NE(message.find("si l'écriture n° 1 a été enregistrée avant de recommencer."), std::string::npos) << message;
  EXPECT_TRUE(j["reference"].is_string()) << r.corps;
  const auto journal = lire_journal(t.dossier);
  auto ligne_issue = journal.find("Issue inconnue d'un enregistrement [réf. " + j.value("reference", std::string()) + "]");
  ASSERT_NE(ligne_issue, std::string::npos) << journal;
  EXPECT_NE(journal.find("POST /api/saisie/valider", ligne_issue), std::string::npos);
  // The server rolled it back, and it was not sent again.
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM ecritures WHERE libelle = 'Coupure'"), 0);
  // The service goes on.
  EXPECT_TRUE(valider(ecriture("OD", "2024-03-16", {ligne("601", 5, nullptr), ligne("401", nullptr, 5)})).value("success", false));
}

}  // namespace
