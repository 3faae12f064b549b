// The writers of one SQLite file are served in their order of arrival.
#include "app/db/file_ecrivains.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/db/outils.hpp"

namespace sorvane::db::test {
namespace {

using namespace std::chrono_literals;

TEST(FileEcrivains, servis_dans_l_ordre_d_arrivee_et_sans_attente_inutile) {
    auto file = file_ecrivains("/tmp/ordre.db");
    EXPECT_EQ(file, file_ecrivains("/tmp/ordre.db")) << "une file par fichier";
    EXPECT_NE(file, file_ecrivains("/tmp/autre.db"));

    ASSERT_TRUE(file->attendre_tour(1s));
    EXPECT_FALSE(file->attendre_tour(1s)) << "le même fil ne s'attend pas lui-même";

    std::mutex m;
    std::vector<int> servis;
    std::vector<std::thread> fils;
    std::atomic<int> arrives{0};
    for (int i = 0; i < 8; ++i) {
        fils.emplace_back([&, i] {
            ++arrives;
            if (!file->attendre_tour(10s)) return;
            {
                std::lock_guard v(m);
                servis.push_back(i);
            }
            file->rendre_tour();
        });
        // Each one in the queue before the next arrives.
        while (arrives.load() <= i) std::this_thread::yield();
        std::this_thread::sleep_for(5ms);
    }
    file->rendre_tour();
    for (auto& f : fils) f.join();
    EXPECT_EQ(servis, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(FileEcrivains, qui_renonce_ne_bloque_pas_ceux_d_apres) {
    auto file = file_ecrivains("/tmp/renonce.db");
    ASSERT_TRUE(file->attendre_tour(1s));
    std::atomic<bool> renonce{false}, servi{false};
    std::thread presse([&] { renonce = !file->attendre_tour(30ms); });
    std::this_thread::sleep_for(5ms);
    std::thread patient([&] {
        servi = file->attendre_tour(5s);
        if (servi) file->rendre_tour();
    });
    presse.join();
    EXPECT_TRUE(renonce);
    file->rendre_tour();
    patient.join();
    EXPECT_TRUE(servi) << "celui qui attendait derrière est servi";
}

TEST(FileEcrivains, les_transactions_d_un_fichier_se_suivent_sans_erreur) {
    BaseDeTest bd(Dialecte::SQLite);
    bd.base().emprunter()->executer("CREATE TABLE t (fil INTEGER, n INTEGER)");
    std::vector<std::thread> fils;
    std::atomic<int> erreurs{0};
    for (int f = 0; f < 16; ++f)
        fils.emplace_back([&, f] {
            for (int n = 0; n < 25; ++n) {
                try {
                    auto c = bd.base().emprunter();
                    c->commencer();
                    auto avant = c->scalaire<std::int64_t>("SELECT COUNT(*) FROM t");
                    c->executer("INSERT INTO t VALUES (?, ?)", {f, avant});
                    c->valider();
                } catch (...) {
                    ++erreurs;
                }
            }
        });
    for (auto& f : fils) f.join();
    EXPECT_EQ(erreurs.load(), 0);
    auto c = bd.base().emprunter();
    EXPECT_EQ(c->scalaire<int>("SELECT COUNT(*) FROM t"), 400);
    EXPECT_EQ(c->scalaire<int>("SELECT COUNT(DISTINCT n) FROM t"), 400) << "chaque transaction a vu la précédente";
}

}  // namespace
}  // namespace sorvane::db::test

namespace sorvane::db::test {
namespace {

// The file's writing connection: opened once and lent in turn, left clean by a failed transaction,
// never lent to a connection with a setting of its own, and closed with the file.
TEST(EcrivainGarde, un_seul_ouvert_laisse_propre_et_ferme_avec_le_fichier) {
    BaseDeTest bd(Dialecte::SQLite);
    bd.base().emprunter()->executer(
        "CREATE TABLE p (id INTEGER PRIMARY KEY); INSERT INTO p VALUES (1);"
        "CREATE TABLE t (n INTEGER UNIQUE, p_id INTEGER REFERENCES p(id))");
    auto a = bd.base().emprunter();
    auto b = bd.base().emprunter();
    const auto ouverts = ecrivains_ouverts();
    auto ecrire = [](Connexion& c, int n, int p_id = 1) {
        c.commencer();
        c.executer("INSERT INTO t VALUES (?, ?)", {n, p_id});
        c.valider();
    };
    ecrire(*a, 1);
    ecrire(*b, 2);
    // Refused half-way: rolled back, and the next transaction finds nothing of it.
    b->commencer();
    b->executer("INSERT INTO t VALUES (3, 1)");
    EXPECT_THROW(b->executer("INSERT INTO t VALUES (1, 1)"), ErreurBase);
    b->annuler();
    // Left open by a borrower that went away: rolled back as the loan ends.
    {
        auto c = bd.base().emprunter();
        c->commencer();
        c->executer("INSERT INTO t VALUES (4, 1)");
    }
    ecrire(*a, 5);
    EXPECT_EQ(ecrivains_ouverts(), ouverts + 1) << "une seule connexion d'écriture, gardée d'un écrivain à l'autre";
    EXPECT_EQ(a->scalaire<std::string>("SELECT group_concat(n) FROM (SELECT n FROM t ORDER BY n)"), "1,2,5");

    // A connection whose foreign keys are off writes through itself, and the writing connection
    // still has them on.
    b->executer("PRAGMA foreign_keys = OFF");
    EXPECT_NO_THROW(ecrire(*b, 6, 99));
    EXPECT_THROW(ecrire(*a, 7, 98), ErreurBase);
    ASSERT_TRUE(a->en_transaction());
    a->annuler();

    // The file closed while a transaction holds the writing connection: it is not kept.
    a->commencer();
    a->executer("INSERT INTO t VALUES (8, 1)");
    bd.base().fermer();
    a->valider();
    ecrire(*a, 9);
    EXPECT_EQ(ecrivains_ouverts(), ouverts + 2);
    EXPECT_EQ(a->scalaire<std::string>("SELECT group_concat(n) FROM (SELECT n FROM t ORDER BY n)"), "1,2,5,6,8,9");
}

// A file replaced as a restoration does it (its pool forgotten, another file moved in its place)
// while its writing connection is warm: the next write goes into the new file.
TEST(EcrivainGarde, un_fichier_remplace_recoit_les_ecritures_suivantes) {
    BaseDeTest bd(Dialecte::SQLite);
    const std::string uri = bd.base().uri();
    const std::filesystem::path fichier = uri.substr(std::string("sqlite:///").size());
    const auto copie = fichier.parent_path() / "copie.db";
    auto lecteur = Base::pour_uri(uri)->emprunter();  // keeps the file's queue alive throughout
    lecteur->executer("CREATE TABLE t (n INTEGER)");
    lecteur->executer("VACUUM INTO ?", {copie.string()});
    for (int n : {1, 2}) {
        auto c = Base::pour_uri(uri)->emprunter();
        c->commencer();
        c->executer("INSERT INTO t VALUES (?)", {n});
        c->valider();
    }
    Base::oublier_uri(uri);
    std::filesystem::rename(fichier, fichier.parent_path() / "ancien.db");
    for (const char* s : {"-wal", "-shm"}) std::filesystem::remove(fichier.string() + s);
    std::filesystem::rename(copie, fichier);
    {
        auto c = Base::pour_uri(uri)->emprunter();
        c->commencer();
        c->executer("INSERT INTO t VALUES (3)");
        c->valider();
    }
    auto c = Base::ouvrir(uri)->emprunter();
    EXPECT_EQ(c->scalaire<std::string>("SELECT group_concat(n) FROM t"), "3");
    Base::oublier_uri(uri);
}

}  // namespace
}  // namespace sorvane::db::test
