// The next-value lock: its key, and on PostgreSQL the serialisation of
// concurrent allocations.
#include "tests/db/outils.hpp"

#include <set>
#include <thread>

#include "app/db/verrous.hpp"
#include "tests/commun/outils_requis.hpp"

namespace sorvane::db::test {
namespace {

// The literal pins the way a key is derived: a process that computed another key for the same ids
// would no longer exclude the others. Integer ids and their decimal text give the same key, and
// leaving the ids out equals an empty list.
TEST(CleDeVerrou, valeur_connue_et_formes_equivalentes) {
    EXPECT_EQ(verrous::cle("lettrage", {3, 41}), -2359485756969935086LL);
    EXPECT_EQ(verrous::cle("lettrage", std::vector<std::string>{"3", "41"}), -2359485756969935086LL);
    EXPECT_EQ(verrous::cle("operation"), verrous::cle("operation", std::vector<std::string>{}));

    // Conflict only when the nature and every id match.
    std::set<std::int64_t> cles{verrous::cle("lettrage", {3, 41}), verrous::cle("lettrage", {41, 3}),
                                verrous::cle("lettrage", {3, 42}), verrous::cle("lettrage", {3}),
                                verrous::cle("operation", {3, 41}), verrous::cle("lettrage"),
                                verrous::cle("lettrage", std::vector<std::string>{"3:41"}) /* same text */};
    // Seven keys go in and six stay: the text id "3:41" falls on the key of (3, 41), while order,
    // number of ids and nature each change it.
    EXPECT_EQ(cles.size(), 6u) << "« lettrage » avec l'id texte \"3:41\" donne le même texte que (3, 41)";
}

// On SQLite the call must not even open a transaction, which en_transaction() would show.
TEST(VerrouSqlite, ne_fait_rien) {
    BaseDeTest bd(Dialecte::SQLite);
    auto e = bd.base().emprunter();
    verrous::verrouiller_jusqu_au_commit(*e, "lettrage", {3, 41});
    EXPECT_FALSE(e->en_transaction()) << "aucune instruction, aucune transaction ouverte";
}

class VerrouPostgresql : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, so bd_ stays null, and the body of a skipped test is not
        // run.
        if (!::sorvane::test::pg_de_test_disponible()) GTEST_SKIP() << "SORVANE_TEST_PG_URL non défini";
        bd_ = std::make_unique<BaseDeTest>(Dialecte::PostgreSQL);
        // Advisory locks are shared by the whole server: each test locks its
        // own société so that tests running in parallel never meet.
        societe_ = 1000 + std::random_device{}() % 1000000000;
    }
    // Asks without waiting: false at once when another session holds the key. A lock obtained
    // lasts until the transaction of `c` ends, so callers open one first.
    bool essayer(Connexion& c, std::initializer_list<std::int64_t> ids) {
        return c.scalaire<bool>("SELECT pg_try_advisory_xact_lock(?)", {verrous::cle("lettrage", ids)});
    }
    std::unique_ptr<BaseDeTest> bd_;
    std::int64_t societe_ = 0;
};

// Eight threads make five allocations each: 40 distinct codes with a maximum of 40 mean neither a
// duplicate nor a gap.
TEST_F(VerrouPostgresql, les_allocations_concurrentes_d_un_compte_sont_toutes_distinctes) {
    auto b = bd_->partage();
    b->emprunter()->executer("CREATE TABLE codes (compte INTEGER NOT NULL, code INTEGER NOT NULL)");
    constexpr int FILS = 8, TOURS = 5;
    std::vector<std::thread> fils;
    for (int i = 0; i < FILS; ++i)
        fils.emplace_back([b, s = societe_] {
            for (int t = 0; t < TOURS; ++t) {
                auto e = b->emprunter();
                // Taken before MAX is read: two threads reading the same maximum would insert the
                // same code.
                verrous::verrouiller_jusqu_au_commit(*e, "lettrage", {s, 41});
                EXPECT_TRUE(e->en_transaction());
                auto suivant = e->scalaire<std::int64_t>("SELECT COALESCE(MAX(code), 0) + 1 FROM codes WHERE compte = 41");
                // Gives the other threads a chance to run between the read and the insert, where a
                // missing lock would show.
                std::this_thread::yield();
                e->executer("INSERT INTO codes VALUES (41, ?)", {suivant});
                // The commit publishes the row and releases the lock, so the next holder counts
                // from it.
                e->valider();
            }
        });
    for (auto& f : fils) f.join();
    auto e = b->emprunter();
    EXPECT_EQ(e->scalaire<int>("SELECT COUNT(DISTINCT code) FROM codes"), FILS * TOURS);
    EXPECT_EQ(e->scalaire<int>("SELECT MAX(code) FROM codes"), FILS * TOURS);
}

TEST_F(VerrouPostgresql, un_autre_compte_n_attend_pas_et_la_fin_de_transaction_libere) {
    auto premier = bd_->base().emprunter();
    auto second = bd_->base().emprunter();
    auto s = societe_;
    verrous::verrouiller_jusqu_au_commit(*premier, "lettrage", {s, 41});
    verrous::verrouiller_jusqu_au_commit(*premier, "lettrage", {s, 41});  // again: does not wait on itself

    // An explicit transaction keeps the locks obtained below until annuler().
    second->commencer();
    EXPECT_FALSE(essayer(*second, {s, 41})) << "même compte : tenu par l'autre transaction";
    EXPECT_TRUE(essayer(*second, {s, 42})) << "autre compte : libre";
    EXPECT_TRUE(essayer(*second, {s + 1, 41})) << "même compte d'une autre société : libre";
    second->annuler();

    premier->annuler();  // a rollback releases it as well as a commit
    second->commencer();
    EXPECT_TRUE(essayer(*second, {s, 41}));
    second->annuler();
}

}  // namespace
}  // namespace sorvane::db::test
