// The numbers users read of their entries: each société has its own sequence, on its desktop file
// as on the shared on-line database where the ids of every cabinet's entries interleave. The
// saved message, the entry reopened and the FEC's EcritureNum all give that number.
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "app/imports/fec.hpp"
#include "app/models_societe/ecritures.hpp"
#include "app/models_societe/mouvements.hpp"
#include "tests/app/saisie/outils_saisie.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

// Parameter: on-line (true) or desktop (false).
std::string nom_mode(const ::testing::TestParamInfo<bool>& i) { return i.param ? "EnLigne" : "Bureau"; }

struct Numeros : ::testing::WithParamInterface<bool>, AvecPostgres, SaisieTest {
  Numeros() : SaisieTest(GetParam() ? pg.surcharges() : json::object()) {}
  void SetUp() override {
    if (GetParam()) SORVANE_EXIGER_PG(pg);
  }
};

TEST_P(Numeros, ChaqueSocieteCompteSesEcrituresDepuisUn) {
  // Another société, of another cabinet on-line (one cabinet per desktop), with its own user.
  const int64_t autre_cabinet = t.app->en_ligne ? t.creer_cabinet("Autre cabinet") : cabinet;
  const int64_t autre_user = t.creer_utilisateur(autre_cabinet, "bio@autre.bj");
  const int64_t sid2 = t.creer_societe(autre_cabinet, "Beta SA");
  t.donner_acces(sid2, autre_user, autre_cabinet);
  auto b2 = t.app->en_ligne ? std::optional<db::Emprunt>()
                            : std::optional<db::Emprunt>(
                                  db::Base::pour_uri("sqlite:///" + Config::chemin_db_societe(t.app->config, sid2))->emprunter());
  db::Connexion& base2 = b2 ? **b2 : t.central();
  const int64_t c601 = base2.inserer("INSERT INTO comptes (societe_id, numero, libelle, est_actif) VALUES (?, ?, ?, ?)",
                                     {sid2, "60100000", "Achats", true});
  const int64_t c401 = base2.inserer("INSERT INTO comptes (societe_id, numero, libelle, est_actif) VALUES (?, ?, ?, ?)",
                                     {sid2, "40100000", "Fournisseurs", true});
  const int64_t od2 = base2.inserer(
      "INSERT INTO journaux (societe_id, code, libelle, type_journal, est_actif) VALUES (?, 'OD', 'Opérations diverses', "
      "'operations_diverses', ?)",
      {sid2, true});
  Client autre{*t.app};
  t.connecter(autre, autre_user, sid2);
  autre.get("/_test/exercice/" +
            std::to_string(base2.scalaire<int64_t>("SELECT id FROM exercices WHERE societe_id = ?", {sid2})));

  auto saisir = [&](Client& c, const json& corps) {
    auto r = c.post_json("/api/saisie/valider", corps);
    EXPECT_EQ(r.statut, 200) << r.corps;
    auto j = json::parse(r.corps, nullptr, false);
    EXPECT_TRUE(j.value("success", false)) << r.corps;
    return std::pair{j.value("ecriture_id", int64_t{0}), j.value("numero", int64_t{0})};
  };
  auto ici = [&](int n) {
    return saisir(client, ecriture("OD", "2024-03-1" + std::to_string(n),
                                   {ligne("601", 100 * n, nullptr), ligne("401", nullptr, 100 * n)}));
  };
  auto la_bas = [&](int n) {
    json l1 = {{"compte_id", c601}, {"libelle", "L"}, {"debit", 7 * n}}, l2 = {{"compte_id", c401}, {"libelle", "L"}, {"credit", 7 * n}};
    return saisir(autre, {{"societe_id", sid2}, {"journal_id", od2}, {"date_ecriture", "2024-05-0" + std::to_string(n)},
                          {"lignes", {l1, l2}}});
  };
  // Interleaved: A, B, B, A, A, B, B.
  std::vector<std::pair<int64_t, int64_t>> a, b;
  a.push_back(ici(1));
  b.push_back(la_bas(1));
  b.push_back(la_bas(2));
  a.push_back(ici(2));
  a.push_back(ici(3));
  b.push_back(la_bas(3));
  b.push_back(la_bas(4));
  std::vector<int64_t> na, nb;
  for (auto [id, n] : a) na.push_back(n);
  for (auto [id, n] : b) nb.push_back(n);
  EXPECT_EQ(na, (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(nb, (std::vector<int64_t>{1, 2, 3, 4}));
  if (t.app->en_ligne) EXPECT_NE(a[1].first, 2) << "les ids de la table partagée s'entrelacent";

  // Rewritten, an entry keeps its number; the page that reopens it shows that number.
  auto corps = ecriture("OD", "2024-03-12", {ligne("601", 250, nullptr), ligne("401", nullptr, 250)});
  auto r = client.post_json("/api/saisie/modifier/" + std::to_string(a[1].first), corps);
  EXPECT_EQ(json::parse(r.corps, nullptr, false).value("numero", int64_t{0}), 2) << r.corps;
  EXPECT_EQ(base().scalaire<int64_t>("SELECT numero FROM ecritures WHERE id = ?", {a[1].first}), 2);
  auto page = client.get("/societes/" + std::to_string(sid) + "/saisie");
  EXPECT_NE(page.corps.find("\"numero\":2"), std::string::npos);
  // A deleted entry's number is not given again: the next one follows the highest.
  base().executer("DELETE FROM ecriture_lignes WHERE ecriture_id = ?", {a[0].first});
  base().executer("DELETE FROM ecritures WHERE id = ?", {a[0].first});
  EXPECT_EQ(ici(4).second, 4);

  // The FEC numbers these drafts in a sequence of its own, unique and in date order: not their
  // entry numbers, which leave gaps and may be a validated entry's number.
  std::vector<std::string> nums;
  imports::parcourir_fec(
      base(), sid, ex2024, imports::Date{std::chrono::year{2024} / 1 / 1}, imports::Date{std::chrono::year{2024} / 12 / 31},
      [&](const imports::SourceLigneFec& s) { nums.push_back(imports::ligne_fec(s)[2]); }, nullptr,
      [](const std::string&) { return false; });
  EXPECT_EQ(nums, (std::vector<std::string>{"1", "1", "2", "2", "3", "3"}));
}

// The société's highest number, read at every save and by the production board, is read from the
// end of the index of its numbers, whatever the statistics say, where the read sorted every entry
// of the société found by another index: on PostgreSQL, with plans made while no statistics
// counted the table's rows yet (a new database filling up), then while they counted 5 000 entries
// as one (a table analysed when it held few rows counts none of those typed since). The numbering
// functions and the prepared reads keep their plan for the connection's life: each is planned in
// that state, then 4 000 more entries come, then its next read is measured.
TEST_P(Numeros, LePlusGrandNumeroSeLitSansParcourirLesEcrituresDeLaSociete) {
  db::Connexion& c = base();
  const bool pg = c.dialecte() == db::Dialecte::PostgreSQL;
  int64_t dernier = 10;
  const auto ajouter = [&](int n) {
    const std::string colonnes =
        "INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, montant, numero) ";
    const std::string valeurs = "SELECT ?, ?, ?, '2024-06-01', 'Essai', 0, i + " + std::to_string(dernier) + " ";
    c.executer(colonnes + (pg ? valeurs + "FROM generate_series(1, " + std::to_string(n) + ") i"
                              : "WITH RECURSIVE g(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM g WHERE i < " +
                                    std::to_string(n) + ") " + valeurs + "FROM g"),
               {sid, ex2024, journaux["OD"]});
    dernier += n;
  };
  const std::string lecture = "SELECT COALESCE(" + dernier_numero_sql("?", c.dialecte()) + ", 0) + 1";
  if (!pg) {
    ajouter(5000);
    EXPECT_EQ(c.scalaire<int64_t>(lecture, {sid}), 5011);
    c.commencer();
    EXPECT_EQ(dernier_numero_reserve(c, sid), 5010);
    c.annuler();
    std::string plan;
    for (const auto& l : c.lignes("EXPLAIN QUERY PLAN " + lecture, {sid})) plan += l.get<std::string>(3) + "\n";
    EXPECT_NE(plan.find("uq_ecritures_numero"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("SCAN ecritures"), std::string::npos) << plan;
    return;
  }
  // The pages a statement read, from its plan's root (what the functions it calls read included).
  const auto pages = [&](const std::string& sql) {
    const auto plan = json::parse(c.scalaire<std::string>("EXPLAIN (ANALYZE, BUFFERS, FORMAT JSON) " + sql));
    const auto& racine = plan.at(0).at("Plan");
    return racine.value("Shared Hit Blocks", 0) + racine.value("Shared Read Blocks", 0);
  };
  // The states below last the test: autovacuum would analyse the table meanwhile.
  c.executer("ALTER TABLE ecritures SET (autovacuum_enabled = false)");
  ajouter(1000);
  const std::string societe = std::to_string(sid);
  int essai = 0;
  for (const char* etat : {"reltuples = -1, relpages = 0, relallvisible = 0", "reltuples = 1, relpages = 1"}) {
    // Never analysed nor vacuumed: no column statistics either, and no page known all-visible.
    if (std::string(etat).find("-1") != std::string::npos)
      c.executer("DELETE FROM pg_statistic WHERE starelid = CAST('ecritures' AS regclass)");
    c.executer(std::string("UPDATE pg_class SET ") + etat + " WHERE oid = CAST('ecritures' AS regclass)");
    const std::string n = std::to_string(++essai), f = "pg_temp.numeroter_essai_" + n, p = "lecture_essai_" + n;
    c.executer("CREATE FUNCTION " + f + "(p_societe bigint) RETURNS bigint LANGUAGE plpgsql AS $f$ DECLARE n bigint; BEGIN " +
               numeroter_plpgsql("p_societe", "n") + " RETURN n; END $f$");
    c.executer("PREPARE " + p + "(bigint) AS SELECT COALESCE(" + dernier_numero_sql("$1", c.dialecte()) + ", 0) + 1");
    // The plans made for the value, then those made for any, which are kept.
    for (const char* mode : {"auto", "force_generic_plan"}) {
      c.commencer();
      c.executer(std::string("SET LOCAL plan_cache_mode = ") + mode);
      for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(c.scalaire<int64_t>("SELECT " + f + "(" + societe + ")"), dernier + 1) << etat;
        EXPECT_EQ(c.scalaire<int64_t>("EXECUTE " + p + "(" + societe + ")"), dernier + 1) << etat;
      }
      c.annuler();
    }
    ajouter(4000);
    EXPECT_EQ(c.scalaire<int64_t>(lecture, {sid}), dernier + 1) << etat;
    c.commencer();
    EXPECT_EQ(dernier_numero_reserve(c, sid), dernier) << etat;
    c.annuler();
    // Each read once more before the one measured: a plan dropped meanwhile (the table analysed by
    // autovacuum, the caches of a connection reset by other databases' changes) is made again
    // there, its planning's pages not counted with the read's.
    c.commencer();
    c.executer("SET LOCAL plan_cache_mode = force_generic_plan");
    for (const auto& lue : {"SELECT " + f + "(" + societe + ")", "EXECUTE " + p + "(" + societe + ")"}) {
      EXPECT_EQ(c.scalaire<int64_t>(lue), dernier + 1) << etat;
      EXPECT_LE(pages(lue), 8) << etat << "\n" << lue;
    }
    c.annuler();
    c.executer("DEALLOCATE " + p);
  }
  // The tests after this one read true statistics.
  c.executer("ALTER TABLE ecritures RESET (autovacuum_enabled)");
  c.executer("ANALYZE ecritures");
}

// The cases that belong to the on-line service alone, registered there only.
struct NumerosEnLigne : Numeros {};

// On-line every writer that numbers a société's entries waits for the one holding its numbering:
// a save (the database's save function) and an entry inserted without a number (the trigger) wait
// while a bulk writer holds the numbers after the highest, and follow its entry once it commits.
TEST_P(NumerosEnLigne, EnLigneChaqueEcrivainAttendLaNumerotationEnCours) {
  EXPECT_EQ(valider(ecriture("OD", "2024-03-01", {ligne("601", 10, nullptr), ligne("401", nullptr, 10)})).at("numero"), 1);
  auto tenant = pg.admin()->emprunter();
  tenant->commencer();
  ASSERT_EQ(dernier_numero_reserve(*tenant, sid), 1);

  std::atomic<int64_t> par_saisie{0}, par_declencheur{0};
  std::thread saisie([&] {
    par_saisie = valider(ecriture("OD", "2024-03-02", {ligne("601", 20, nullptr), ligne("401", nullptr, 20)}))
                     .value("numero", int64_t{-1});
  });
  std::thread declencheur([&] {
    auto c = pg.admin()->emprunter();
    c->commencer();
    auto e = ecriture_od(std::chrono::year(2024) / std::chrono::March / 3, "Sans numéro", 30);
    db::inserer(*c, portee(), e);
    c->valider();
    par_declencheur = c->scalaire<int64_t>("SELECT numero FROM ecritures WHERE id = ?", {e.id});
  });
  // Both come to wait for a lock, and stay there while the numbering is held.
  int en_attente = 0;
  for (int i = 0; i < 200 && en_attente < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    en_attente = tenant->scalaire<int>("SELECT COUNT(*)::integer FROM pg_stat_activity WHERE wait_event_type = 'Lock' "
                                       "AND datname = current_database()");
  }
  EXPECT_EQ(en_attente, 2);
  EXPECT_EQ(par_saisie.load(), 0);
  EXPECT_EQ(par_declencheur.load(), 0);
  // The bulk writer's entry takes the number after the highest, as an import numbers its own.
  auto importee = ecriture_od(std::chrono::year(2024) / std::chrono::March / 4, "Importée", 40);
  importee.numero = 2;
  db::inserer(*tenant, portee(), importee);
  tenant->valider();
  saisie.join();
  declencheur.join();
  EXPECT_EQ((std::set<int64_t>{par_saisie.load(), par_declencheur.load()}), (std::set<int64_t>{3, 4}));
  std::vector<int64_t> numeros;
  for (const auto& l : base().lignes("SELECT numero FROM ecritures WHERE societe_id = ? ORDER BY numero", {sid}))
    numeros.push_back(l.get<int64_t>(0));
  EXPECT_EQ(numeros, (std::vector<int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(ecarts_mouvements(base(), sid), std::vector<std::string>{});
}

// The on-line save's numbering gives its lock up before the commit's sync only when its caller
// offers the sync after the COMMIT and another writer holds the lock as it asks for it; the
// transaction then commits without waiting and asks for that sync. Otherwise it commits with its
// own sync. (The société's numbering block, in a function of the test's own session.)
TEST_P(NumerosEnLigne, LaNumerotationNeRendSonVerrouAvantLaSynchroQuApresUnAutreEcrivain) {
  auto c = pg.admin()->emprunter();
  c->executer("CREATE FUNCTION pg_temp.essai_numero(p_societe bigint) RETURNS text LANGUAGE plpgsql AS $f$ "
              "DECLARE n bigint; BEGIN " + numeroter_plpgsql_liberable("p_societe", "n") +
              " RETURN current_setting('synchronous_commit') || '/' || COALESCE(current_setting('" +
              db::REGLAGE_SYNCHRO_DUE + "', true), '') || '/' || n; END $f$");
  auto autre = pg.admin()->emprunter();
  struct Cas {
    bool offerte, tenu;
    const char* attendu;
  };
  for (const Cas& k : {Cas{true, false, "on//1"}, Cas{true, true, "off/on/1"}, Cas{false, true, "on//1"},
                       Cas{false, false, "on//1"}}) {
    const std::string nom = std::to_string(k.offerte) + std::to_string(k.tenu);
    if (k.tenu) {
      autre->commencer();
      autre->executer("SELECT " + verrou_numeros_postgresql("?"), {sid});
    }
    c->commencer();
    if (k.offerte) c->executer("SELECT set_config(?, 'on', true)", {std::string(db::REGLAGE_SYNCHRO_OFFERTE)});
    std::string lu;
    std::thread fil([&] { lu = c->scalaire<std::string>("SELECT pg_temp.essai_numero(?)", {sid}); });
    if (k.tenu) {
      // The numbering waits for the other writer, then follows it.
      bool attend = false;
      for (int i = 0; i < 400 && !attend; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        attend = autre->scalaire<int>("SELECT COUNT(*)::integer FROM pg_locks WHERE locktype = 'advisory' AND NOT granted "
                                      "AND database = (SELECT oid FROM pg_database WHERE datname = current_database())") > 0;
      }
      EXPECT_TRUE(attend) << nom;
      autre->annuler();
    }
    fil.join();
    EXPECT_EQ(lu, k.attendu) << nom;
    c->annuler();
  }
}

INSTANTIATE_TEST_SUITE_P(Dialectes, Numeros, ::testing::Values(false, true), nom_mode);
INSTANTIATE_TEST_SUITE_P(Dialectes, NumerosEnLigne, ::testing::Values(true), nom_mode);

}  // namespace
