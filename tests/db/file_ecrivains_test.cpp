// The writers of one SQLite file are served in their order of arrival.
#include "app/db/file_ecrivains.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "tests/db/outils.hpp"

namespace sorvane::db::test {
namespace {

using namespace std::chrono_literals;

// The tables these writers fill stand for those of a saved entry: writing them leaves the file's
// référentiel alone, so their transactions may be grouped.
const bool tables_declarees = [] {
    declarer_tables_des_saisies({"t", "p", "f"}, {});
    return true;
}();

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

// Writers that never pause: the checkpoints outside their turn never reach the journal's end by
// themselves, so that the journal would grow by every commit; it starts again from its beginning
// instead, and every commit is still there.
TEST(EcrivainGarde, sous_des_ecritures_continues_le_journal_repart_de_son_debut) {
    BaseDeTest bd(Dialecte::SQLite);
    const std::string journal = bd.base().uri().substr(std::string("sqlite:///").size()) + "-wal";
    bd.base().emprunter()->executer("CREATE TABLE t (n INTEGER, b BLOB)");
    const auto checkpoints = checkpoints_faits();
    constexpr int FILS = 4, COMMITS = 400;
    std::atomic<int> erreurs{0};
    std::vector<std::thread> fils;
    for (int f = 0; f < FILS; ++f)
        fils.emplace_back([&, f] {
            for (int n = 0; n < COMMITS; ++n) try {
                    auto c = bd.base().emprunter();
                    c->commencer();
                    // About 15 pages a commit: 24 000 in all, 94 MB of journal were it never to start over.
                    c->executer("INSERT INTO t VALUES (?, zeroblob(60000))", {f * COMMITS + n});
                    c->valider();
                } catch (...) {
                    ++erreurs;
                }
        });
    for (auto& f : fils) f.join();
    EXPECT_EQ(erreurs.load(), 0);
    EXPECT_GT(checkpoints_faits(), checkpoints);
    EXPECT_LT(std::filesystem::file_size(journal), 48u << 20) << "le journal a grandi de chaque commit";
    {
        auto c = bd.base().emprunter();
        EXPECT_EQ(c->scalaire<int>("SELECT COUNT(DISTINCT n) FROM t"), FILS * COMMITS);
    }
    // The checkpointer keeps its connection from one pass to the next, but not past the file.
    // (the queue held, as a connection of another pool to the file would hold it)
    auto file = file_ecrivains(journal.substr(0, journal.size() - 4));
    EXPECT_GT(ecrivains_en_service(), 0u);
    bd.base().fermer();
    for (auto fin = std::chrono::steady_clock::now() + 5s; ecrivains_en_service() > 0 && std::chrono::steady_clock::now() < fin;)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(ecrivains_en_service(), 0u) << "une connexion reste ouverte sur le fichier fermé";
}

}  // namespace
}  // namespace sorvane::db::test

namespace sorvane::db::test {
namespace {

// Group commit: the writers queued behind one another share one COMMIT.
struct Groupe : ::testing::Test {
    BaseDeTest bd{Dialecte::SQLite};
    std::shared_ptr<FileEcrivains> file =
        file_ecrivains(bd.base().uri().substr(std::string("sqlite:///").size()));
    // Holds the file's turn on a connection with a setting of its own, which writes through
    // itself and commits alone, while the writers queue behind it.
    Emprunt tenant = bd.base().emprunter();
    std::vector<std::thread> fils;

    void tenir() {
        tenant->executer("PRAGMA cache_size = 1000");
        tenant->commencer();
    }
    // Starts `ecrivain(i)` on threads one at a time, each in the queue before the next.
    template <class F>
    void en_file(int n, F ecrivain) {
        for (int i = 0; i < n; ++i) {
            fils.emplace_back([ecrivain, i] { ecrivain(i); });
            for (auto fin = steady_clock::now() + 10s; file->attentes() < std::size_t(i + 1);) {
                ASSERT_LT(steady_clock::now(), fin);
                std::this_thread::yield();
            }
        }
    }
    void liberer_et_attendre() {
        tenant->valider();
        for (auto& f : fils) f.join();
    }
    std::string contenu(const std::string& table) {
        return bd.base().emprunter()->scalaire<std::optional<std::string>>(
            "SELECT group_concat(n) FROM (SELECT n FROM " + table + " ORDER BY n)").value_or("");
    }
};

// One writer of the group refused half-way rolls back its own work only; each of the others is
// answered once its row is committed (another connection sees it as soon as it is told).
TEST_F(Groupe, un_ecrivain_refuse_n_annule_que_son_propre_travail) {
    bd.base().emprunter()->executer("CREATE TABLE t (n INTEGER UNIQUE)");
    tenir();
    tenant->executer("INSERT INTO t VALUES (0)");
    const auto groupes = commits_groupes();
    std::vector<std::string> issues(6);
    en_file(6, [&](int i) {
        auto c = bd.base().emprunter();
        c->commencer();
        c->executer("INSERT INTO t VALUES (?)", {10 * (i + 1)});
        if (i == 2 || i == 4) {
            try {
                c->executer("INSERT INTO t VALUES (0)");
            } catch (const ErreurBase&) {
                c->annuler();
                issues[i] = "refusée";
                return;
            }
        }
        c->valider();
        auto lecteur = Base::ouvrir(bd.base().uri())->emprunter();
        issues[i] = lecteur->scalaire<int>("SELECT COUNT(*) FROM t WHERE n = ?", {10 * (i + 1)}) == 1 ? "vue" : "absente";
    });
    liberer_et_attendre();
    EXPECT_EQ(issues, (std::vector<std::string>{"vue", "vue", "refusée", "vue", "refusée", "vue"}));
    EXPECT_EQ(contenu("t"), "0,10,20,40,60");
    EXPECT_GT(commits_groupes(), groupes) << "les écrivains en file ont partagé un commit";
    // The writing connection serves again, outside any group.
    auto c = bd.base().emprunter();
    c->commencer();
    c->executer("INSERT INTO t VALUES (70)");
    c->valider();
    EXPECT_EQ(contenu("t"), "0,10,20,40,60,70");
}

// Short writes keep their undo pages in memory; a transaction that is not one never runs so,
// nor joins a group of them (it would keep every page it changes in memory): the group is
// committed first. Each writer's rows are saved.
TEST_F(Groupe, une_transaction_longue_ne_rejoint_pas_des_ecritures_courtes) {
    bd.base().emprunter()->executer("CREATE TABLE t (n INTEGER UNIQUE)");
    tenir();
    const std::vector<bool> courte{true, true, false, true, true};
    std::vector<int> magasin(courte.size(), -1);
    en_file(int(courte.size()), [&](int i) {
        std::optional<TransactionCourte> garde;
        if (courte[i]) garde.emplace();
        auto c = bd.base().emprunter();
        c->commencer();
        c->executer("INSERT INTO t VALUES (?)", {i + 1});
        magasin[i] = c->scalaire<int>("PRAGMA temp_store");
        c->valider();
    });
    liberer_et_attendre();
    // 2: in memory, 0: as by default. The short writes behind the long one join its transaction
    // and run as it does, or, on a machine too slow for one group, begin their own.
    EXPECT_EQ(magasin[0], 2);
    EXPECT_EQ(magasin[1], 2);
    EXPECT_EQ(magasin[2], 0) << "la transaction longue a rejoint les écritures courtes";
    for (int i : {3, 4}) EXPECT_TRUE(magasin[i] == 0 || magasin[i] == 2) << magasin[i];
    EXPECT_EQ(contenu("t"), "1,2,3,4,5");
    auto c = bd.base().emprunter();
    c->commencer();
    EXPECT_EQ(c->scalaire<int>("PRAGMA temp_store"), 0) << "la connexion d'écriture revient au réglage par défaut";
    c->valider();
}

// The group's COMMIT refused (a deferred foreign key the last writer broke): every writer of the
// group is told, and nothing of theirs is saved; the file takes the next writes.
TEST_F(Groupe, un_commit_refuse_atteint_tout_le_groupe) {
    bd.base().emprunter()->executer(
        "CREATE TABLE p (n INTEGER PRIMARY KEY);"
        "CREATE TABLE f (n INTEGER REFERENCES p(n) DEFERRABLE INITIALLY DEFERRED)");
    tenir();
    tenant->executer("INSERT INTO p VALUES (0)");
    std::vector<int> refus(4, -1);
    en_file(4, [&](int i) {
        auto c = bd.base().emprunter();
        c->commencer();
        c->executer("INSERT INTO p VALUES (?)", {i + 1});
        if (i == 3) c->executer("INSERT INTO f VALUES (99)");
        try {
            c->valider();
            refus[i] = 0;
        } catch (const ErreurBase&) {
            refus[i] = 1;
            EXPECT_FALSE(c->en_transaction());
        }
    });
    liberer_et_attendre();
    EXPECT_EQ(refus[3], 1) << "le dernier, dont la clé manque";
    // Whoever was told it saved is saved, whoever was told it failed is not; on a machine too
    // slow for one group, its first writers may have committed before the last joined.
    std::string attendu = "0";
    for (int i = 0; i < 4; ++i)
        if (refus[i] == 0) attendu += "," + std::to_string(i + 1);
    EXPECT_EQ(contenu("p"), attendu);
    EXPECT_EQ(contenu("f"), "");
    EXPECT_GE(std::count(refus.begin(), refus.end(), 1), 2) << "le commit partagé a échoué pour tout son groupe";
    auto c = bd.base().emprunter();
    c->commencer();
    c->executer("INSERT INTO p VALUES (9)");
    c->valider();
    EXPECT_EQ(contenu("p"), attendu + ",9");
}

// Short writes handed to the file's writer: all of them run on that one thread, each in its own
// savepoint of a shared transaction. A refused one (false) and one that throws roll back their own
// work only, the exception reaching its caller; the others are answered once committed.
TEST_F(Groupe, les_ecritures_confiees_passent_par_l_ecrivain_du_fichier) {
    bd.base().emprunter()->executer("CREATE TABLE t (n INTEGER UNIQUE)");
    tenir();
    tenant->executer("INSERT INTO t VALUES (0)");
    const auto groupes = commits_groupes();
    std::vector<std::string> issues(6);
    std::vector<std::thread::id> fils_ecrivains(6), appelants(6);
    std::mutex m;
    for (int i = 0; i < 6; ++i) {
        fils.emplace_back([&, i] {
            TransactionCourte courte;
            appelants[i] = std::this_thread::get_id();
            auto c = bd.base().emprunter();
            try {
                const bool gardee = c->ecrire_seule([&](Connexion& c) {
                    {
                        std::lock_guard v(m);
                        fils_ecrivains[i] = std::this_thread::get_id();
                    }
                    c.executer("INSERT INTO t VALUES (?)", {10 * (i + 1)});
                    if (i == 2) return false;
                    if (i == 4) c.executer("INSERT INTO t VALUES (0)");
                    return true;
                });
                EXPECT_FALSE(c->en_transaction());
                auto lecteur = Base::ouvrir(bd.base().uri())->emprunter();
                const bool vue = lecteur->scalaire<int>("SELECT COUNT(*) FROM t WHERE n = ?", {10 * (i + 1)}) == 1;
                issues[i] = gardee ? (vue ? "vue" : "absente") : (vue ? "refusée mais écrite" : "refusée");
            } catch (const ErreurBase& e) {
                issues[i] = e.violation_unicite() ? "erreur" : e.what();
            }
        });
        for (auto fin = steady_clock::now() + 10s; file->confiees_en_attente() < std::size_t(i + 1);) {
            ASSERT_LT(steady_clock::now(), fin);
            std::this_thread::yield();
        }
    }
    liberer_et_attendre();
    EXPECT_EQ(issues, (std::vector<std::string>{"vue", "vue", "refusée", "vue", "erreur", "vue"}));
    EXPECT_EQ(contenu("t"), "0,10,20,40,60");
    for (const auto& f : fils_ecrivains) EXPECT_EQ(f, fils_ecrivains[0]) << "toutes sur le fil de l'écrivain";
    for (const auto& a : appelants) EXPECT_NE(a, fils_ecrivains[0]);
    EXPECT_GT(commits_groupes(), groupes) << "les écritures confiées ont partagé un commit";

    // Without TransactionCourte the write is the caller's own, on its thread, in its transaction.
    std::thread::id ici;
    auto c = bd.base().emprunter();
    EXPECT_TRUE(c->ecrire_seule([&](Connexion& c) {
        ici = std::this_thread::get_id();
        c.executer("INSERT INTO t VALUES (70)");
        return true;
    }));
    EXPECT_FALSE(c->ecrire_seule([&](Connexion& c) {
        c.executer("INSERT INTO t VALUES (80)");
        return false;
    }));
    EXPECT_EQ(ici, std::this_thread::get_id());
    EXPECT_EQ(contenu("t"), "0,10,20,40,60,70");
}

// The COMMIT of the writes handed on refused (a deferred foreign key one of them broke): each of
// the transaction is told, nothing of theirs is saved, and the writer serves the next ones.
TEST_F(Groupe, un_commit_refuse_atteint_toutes_les_ecritures_confiees) {
    bd.base().emprunter()->executer(
        "CREATE TABLE p (n INTEGER PRIMARY KEY);"
        "CREATE TABLE f (n INTEGER REFERENCES p(n) DEFERRABLE INITIALLY DEFERRED)");
    tenir();
    std::vector<int> refus(4, -1);
    for (int i = 0; i < 4; ++i) {
        fils.emplace_back([&, i] {
            TransactionCourte courte;
            auto c = bd.base().emprunter();
            try {
                c->ecrire_seule([&](Connexion& c) {
                    c.executer("INSERT INTO p VALUES (?)", {i + 1});
                    if (i == 3) c.executer("INSERT INTO f VALUES (99)");
                    return true;
                });
                refus[i] = 0;
            } catch (const ErreurBase&) {
                refus[i] = 1;
            }
        });
        for (auto fin = steady_clock::now() + 10s; file->confiees_en_attente() < std::size_t(i + 1);) {
            ASSERT_LT(steady_clock::now(), fin);
            std::this_thread::yield();
        }
    }
    liberer_et_attendre();
    EXPECT_EQ(refus[3], 1) << "la dernière, dont la clé manque";
    // On a machine too slow for one transaction, the first ones may have committed before.
    std::string attendu;
    for (int i = 0; i < 4; ++i)
        if (refus[i] == 0) attendu += (attendu.empty() ? "" : ",") + std::to_string(i + 1);
    EXPECT_EQ(contenu("p"), attendu);
    EXPECT_EQ(contenu("f"), "");
    EXPECT_GE(std::count(refus.begin(), refus.end(), 1), 2) << "le commit partagé a échoué pour toutes";
    TransactionCourte courte;
    auto c = bd.base().emprunter();
    EXPECT_TRUE(c->ecrire_seule([](Connexion& c) {
        c.executer("INSERT INTO p VALUES (9)");
        return true;
    }));
    EXPECT_EQ(contenu("p"), attendu + (attendu.empty() ? "9" : ",9"));
}

}  // namespace
}  // namespace sorvane::db::test
