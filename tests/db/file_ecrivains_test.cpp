// The writers of one SQLite file are served in their order of arrival.
#include "app/db/file_ecrivains.hpp"

#include <gtest/gtest.h>

#include <atomic>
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
