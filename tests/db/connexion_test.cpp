// Connections, pools, placeholders and the text forms of values.
#include "tests/db/outils.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

#include "tests/commun/outils.hpp"

namespace sorvane::db::test {
namespace {

TEST(Placeholders, les_points_d_interrogation_deviennent_numerotes_hors_litteraux) {
    struct Cas {
        const char* sql;
        const char* attendu;
    };
    for (auto [sql, attendu] : std::vector<Cas>{
             {"SELECT 1", "SELECT 1"},
             {"a = ? AND b = ?", "a = $1 AND b = $2"},
             {"x = '?' AND y = ?", "x = '?' AND y = $1"},
             {"x = 'l''an ?' AND y = ?", "x = 'l''an ?' AND y = $1"},
             {"\"col?\" = ?", "\"col?\" = $1"},
             {"a = ? -- pourquoi ?\n AND b = ?", "a = $1 -- pourquoi ?\n AND b = $2"},
             {"a = ? /* ? */ AND b = ?", "a = $1 /* ? */ AND b = $2"},
             {"$$ ? $$ || ?", "$$ ? $$ || $1"},
             {"$f$ ? $f$ || ?", "$f$ ? $f$ || $1"},
             {"x = $1", "x = $1"},
             {"'non fermé ?", "'non fermé ?"},
         })
        EXPECT_EQ(reecrire_placeholders(sql), attendu) << sql;
}

TEST(TexteDesValeurs, dates_et_horodatages_aller_retour) {
    using H = Horodatage;
    struct Cas {
        const char* texte;
        std::optional<H> attendu;
        const char* ecrit;  // canonical form written back, when readable
    };
    H midi = sys_days{2024y / 2 / 29} + 12h;
    for (const auto& [texte, attendu, ecrit] : std::vector<Cas>{
             {"2024-02-29 12:00:00", midi, "2024-02-29 12:00:00"},
             {"2024-02-29T12:00", midi, "2024-02-29 12:00:00"},
             {"2024-02-29 12:00:00.5", midi + 500000us, "2024-02-29 12:00:00.500000"},
             {"2024-02-29 12:00:00.000001+00", midi + 1us, "2024-02-29 12:00:00.000001"},
             {"2024-02-29", sys_days{2024y / 2 / 29}, "2024-02-29 00:00:00"},
             {"2023-02-29 12:00:00", std::nullopt, nullptr},
             {"2024-02-29 24:00:00", std::nullopt, nullptr},
             {"2024-02-29 12:00:00.1234567", std::nullopt, nullptr},
             {"2024-02-29 12:00:00+02", std::nullopt, nullptr},
             {"29/02/2024", std::nullopt, nullptr},
             {"", std::nullopt, nullptr},
         }) {
        auto lu = texte_vers_horodatage(texte);
        EXPECT_EQ(lu, attendu) << texte;
        if (lu && ecrit) EXPECT_EQ(horodatage_vers_texte(*lu), ecrit);
    }
    EXPECT_EQ(date_vers_texte(1y / 1 / 1), "0001-01-01");
    EXPECT_EQ(texte_vers_date("0001-01-01"), 1y / 1 / 1);
    EXPECT_FALSE(texte_vers_date("2024-13-01"));
}

TEST(TexteDesValeurs, lecture_typee_et_refus) {
    EXPECT_EQ(Valeur("1234.00").comme<std::int64_t>(), 1234) << "SUM numeric de PostgreSQL";
    EXPECT_EQ(Valeur("-5").comme<Montant>().centimes(), -5);
    EXPECT_EQ(Valeur("t").comme<bool>(), true);
    EXPECT_EQ(Valeur(std::int64_t{0}).comme<bool>(), false);
    EXPECT_EQ(Valeur().comme<std::optional<std::string>>(), std::nullopt);
    EXPECT_THROW(Valeur().comme<std::string>(), std::runtime_error);
    EXPECT_THROW(Valeur("12.5").comme<std::int64_t>(), std::runtime_error);
    EXPECT_THROW(Valeur("abc").comme<double>(), std::runtime_error);
    EXPECT_THROW(Valeur("2024-02-30").comme<year_month_day>(), std::runtime_error);
}

class Connexions : public SurLesDeuxBases {};

TEST_P(Connexions, valeurs_brutes_et_nuls_par_sql) {
    auto e = base().emprunter();
    e->executer("CREATE TABLE brute (id INTEGER, b BOOLEAN, d DATE, t TEXT)");
    e->executer("INSERT INTO brute VALUES (?, ?, ?, ?)", {7, true, year_month_day{2024y / 1 / 31}, nullptr});
    auto l = e->premiere("SELECT id, b, d, t, 1.5 AS r FROM brute WHERE d = ? AND b = ?",
                         {year_month_day{2024y / 1 / 31}, true});
    ASSERT_TRUE(l);
    EXPECT_EQ(l->get<int>("id"), 7);
    EXPECT_TRUE(l->get<bool>("b"));
    EXPECT_EQ(l->get<year_month_day>(2), 2024y / 1 / 31);
    EXPECT_TRUE(l->est_nul("t"));
    EXPECT_EQ(l->get<double>("r"), 1.5);
    EXPECT_THROW(l->get<std::string>("t"), std::runtime_error);
    EXPECT_THROW((*l)["absente"], std::out_of_range);
    EXPECT_EQ(e->executer("UPDATE brute SET t = ? WHERE id = ?", {"x", 7}), 1);
    EXPECT_EQ(e->scalaire("SELECT t FROM brute WHERE id = -1"), Valeur());
    EXPECT_THROW(e->executer("INSERT INTO brute VALUES (?)", {1, 2}), std::exception);
}

// The guard of a connection's writes runs before every commit that writes, in that transaction
// (a read-only one, a savepoint's release and a write of no transaction included as they are),
// stays for the next ones, and a refusal commits nothing; the pool removes it.
TEST_P(Connexions, la_garde_des_ecritures_juge_chaque_commit_qui_ecrit) {
    int appels = 0;
    bool refuser = false;
    {
        auto e = base().emprunter();
        e->executer("CREATE TABLE g (x INTEGER)");
        e->permettre_imbrication(true);
        e->garde_ecritures([&](Connexion& c) {
            ++appels;
            // It sees what its transaction wrote.
            EXPECT_GE(c.scalaire<int>("SELECT COUNT(*) FROM g"), 1);
            if (refuser) throw std::runtime_error("refusé");
        });
        e->commencer();
        e->executer("INSERT INTO g VALUES (1)");
        e->commencer();
        e->executer("INSERT INTO g VALUES (2)");
        e->valider();  // a savepoint: not yet
        EXPECT_EQ(appels, 0);
        e->valider();
        EXPECT_EQ(appels, 1);
        e->commencer();
        e->scalaire<int>("SELECT COUNT(*) FROM g");
        e->valider();  // read only
        EXPECT_EQ(appels, 1);
        e->executer("INSERT INTO g VALUES (3)");  // no transaction: one of its own
        EXPECT_EQ(appels, 2);
        refuser = true;
        e->commencer();
        e->executer("INSERT INTO g VALUES (4)");
        EXPECT_THROW(e->valider(), std::runtime_error);
        e->annuler();
        EXPECT_THROW(e->executer("INSERT INTO g VALUES (5)"), std::runtime_error);
        EXPECT_EQ(appels, 4);
        EXPECT_EQ(e->scalaire<int>("SELECT SUM(x) FROM g"), 6);
    }
    auto autre = base().emprunter();
    autre->executer("INSERT INTO g VALUES (6)");
    EXPECT_EQ(appels, 4);
}

TEST_P(Connexions, un_emprunt_rendu_annule_sa_transaction) {
    {
        auto e = base().emprunter();
        e->executer("CREATE TABLE t (x INTEGER)");
        e->commencer();
        e->executer("INSERT INTO t VALUES (1)");
        EXPECT_TRUE(e->en_transaction());
        EXPECT_THROW(e->commencer(), std::logic_error);
    }
    auto e = base().emprunter();
    EXPECT_FALSE(e->en_transaction());
    EXPECT_EQ(e->scalaire<int>("SELECT COUNT(*) FROM t"), 0);
    e->commencer();
    e->executer("INSERT INTO t VALUES (2)");
    e->valider();
    e->commencer();
    e->executer("INSERT INTO t VALUES (3)");
    e->annuler();
    EXPECT_EQ(e->scalaire<int>("SELECT SUM(x) FROM t"), 2);
}

TEST_P(Connexions, les_connexions_du_pool_servent_plusieurs_fils) {
    auto b = bd_->partage();
    b->emprunter()->executer("CREATE TABLE compteur (fil INTEGER)");
    std::vector<std::thread> fils;
    for (int i = 0; i < 6; ++i)
        fils.emplace_back([b, i] {
            for (int k = 0; k < 5; ++k) {
                auto e = b->emprunter();
                e->commencer();
                e->executer("INSERT INTO compteur VALUES (?)", {i});
                e->valider();
            }
        });
    for (auto& f : fils) f.join();
    EXPECT_EQ(b->emprunter()->scalaire<int>("SELECT COUNT(*) FROM compteur"), 30);
    b->fermer();
    EXPECT_EQ(b->emprunter()->scalaire<int>("SELECT COUNT(*) FROM compteur"), 30) << "la base reste utilisable";
}

// A long statement run again and again (as bulk inserts are) gives each run its own values, and
// a run that fails or a change of the table leaves the next runs right.
TEST_P(Connexions, une_longue_instruction_repetee) {
    auto e = base().emprunter();
    e->executer("CREATE TABLE lot (id INTEGER PRIMARY KEY, v INTEGER NOT NULL)");
    std::string sql = "INSERT INTO lot (id, v) VALUES (?, ?)";
    while (sql.size() < 5000) sql += ", (?, ?)";
    const auto n = static_cast<int>(std::count(sql.begin(), sql.end(), '?')) / 2;
    auto valeurs = [&](int premier, std::optional<int> v) {
        Params p;
        for (int i = 0; i < n; ++i) {
            p.push_back(premier + i);
            p.push_back(v ? Valeur(*v) : Valeur());
        }
        return p;
    };
    EXPECT_EQ(e->executer(sql, valeurs(1, 1)), n);
    EXPECT_EQ(e->executer(sql, valeurs(n + 1, 2)), n);
    EXPECT_THROW(e->executer(sql, valeurs(1, 3)), ErreurBase) << "clés déjà prises";
    EXPECT_THROW(e->executer(sql, valeurs(3 * n, std::nullopt)), ErreurBase) << "valeur obligatoire";
    e->executer("ALTER TABLE lot ADD COLUMN w INTEGER");
    EXPECT_EQ(e->executer(sql, valeurs(2 * n + 1, 4)), n);
    EXPECT_EQ(e->scalaire<int>("SELECT COUNT(*) FROM lot"), 3 * n);
    EXPECT_EQ(e->scalaire<int>("SELECT SUM(v) FROM lot"), 7 * n);
    EXPECT_EQ(e->scalaire<int>("SELECT MAX(id) FROM lot WHERE v = 2"), 2 * n);
}

// Statements met again are kept compiled by the connection: same answers whatever the
// parameters' types, after a failure in a transaction, after the table changed under them, and
// past the number kept.
TEST_P(Connexions, les_instructions_repetees_gardent_leurs_reponses) {
    auto e = base().emprunter();
    e->executer("CREATE TABLE rep (id INTEGER PRIMARY KEY, v INTEGER, t TEXT)");
    for (int i = 1; i <= 6; ++i) e->executer("INSERT INTO rep (id, v, t) VALUES (?, ?, ?)", {i, i * 10, "t" + std::to_string(i)});
    const std::string lire = "SELECT * FROM rep WHERE v = ? OR (CAST(? AS INTEGER) IS NULL AND id = 1) ORDER BY id";
    for (int tour = 0; tour < 4; ++tour) {
        EXPECT_EQ(e->lignes(lire, {20, 1}).at(0).get<int>("id"), 2);
        EXPECT_EQ(e->lignes(lire, {nullptr, nullptr}).size(), 1u) << "les mêmes avec des paramètres nuls";
        std::vector<int> vus;
        e->parcourir(lire, {30, 1}, [&](const LigneLue& l) { vus.push_back(l.valeur(0).comme<int>()); });
        EXPECT_EQ(vus, std::vector<int>{3});
    }
    // A failure inside a transaction, then the same statement once it is rolled back.
    const std::string ajouter = "INSERT INTO rep (id, v) VALUES (?, ?)";
    e->executer(ajouter, {7, 70});
    e->executer(ajouter, {8, 80});
    e->commencer();
    EXPECT_THROW(e->executer(ajouter, {1, 1}), ErreurBase) << "clé déjà prise";
    e->annuler();
    e->executer(ajouter, {9, 90});
    EXPECT_EQ(e->scalaire<int>("SELECT COUNT(*) FROM rep WHERE id > ?", {6}), 3);
    // The table gains a column: the whole-row statement shows it.
    e->executer("ALTER TABLE rep ADD COLUMN w INTEGER");
    e->executer("UPDATE rep SET w = v + 1");
    auto l = e->lignes(lire, {20, 1});
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l.at(0).get<int>("w"), 21);
    // A statement of many values (as an entry's lines in one insert), kept as well, across the
    // table rebuilt as a migration does it: new table, rows copied, old one dropped, renamed.
    std::string plusieurs = "INSERT INTO rep (id, v, t) VALUES (?, ?, ?)";
    Params valeurs{100, 1, "a"};
    for (int i = 1; i < 10; ++i) {
        plusieurs += ", (?, ?, ?)";
        valeurs.insert(valeurs.end(), {100 + i, 1, "a"});
    }
    auto somme = [&] { return e->scalaire<int>("SELECT SUM(v) FROM rep WHERE id >= ?", {100}); };
    EXPECT_EQ(e->executer(plusieurs, valeurs), 10);
    e->executer("DELETE FROM rep WHERE id >= ?", {100});
    e->executer("CREATE TABLE rep_neuve (t TEXT, id INTEGER PRIMARY KEY, w INTEGER, v INTEGER NOT NULL DEFAULT 0)");
    e->executer("INSERT INTO rep_neuve (t, id, w, v) SELECT t, id, w, v FROM rep");
    e->executer("DROP TABLE rep");
    e->executer("ALTER TABLE rep_neuve RENAME TO rep");
    EXPECT_EQ(e->executer(plusieurs, valeurs), 10);
    EXPECT_EQ(somme(), 10);
    EXPECT_THROW(e->executer(plusieurs, valeurs), ErreurBase) << "clés déjà prises";
    l = e->lignes(lire, {20, 1});
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l.at(0).get<int>("w"), 21);
    EXPECT_EQ(l.at(0).get<std::string>(0), "t2") << "les colonnes dans l'ordre de la nouvelle table";
    e->executer("DELETE FROM rep WHERE id >= ?", {100});
    // Many distinct statements, each twice: more than are kept.
    for (int tour = 0; tour < 2; ++tour)
        for (int i = 0; i < 450; ++i)
            ASSERT_EQ(e->scalaire<int>("SELECT v + " + std::to_string(i) + " FROM rep WHERE id = ?", {3}), 30 + i);
    EXPECT_EQ(e->lignes(lire, {60, 1}).at(0).get<int>("id"), 6);
}

TEST_P(Connexions, parcourir_lit_les_memes_valeurs_que_lignes) {
    auto e = base().emprunter();
    e->executer("CREATE TABLE flux (id INTEGER, n BIGINT, m BIGINT, d DATE, h TIMESTAMP, t TEXT, r DOUBLE PRECISION, "
                "b BOOLEAN)");
    const Horodatage h = sys_days{2024y / 2 / 29} + 23h + 59min + 59s + 123456us;
    const std::vector<Params> rangees{
        {1, std::int64_t{9007199254740993}, -123456789012, year_month_day{2024y / 2 / 29}, h,
         "Établissement « Aïcha » — 12 € 𝄞", 0.1, true},
        {2, std::int64_t{-9223372036854775807}, 0, year_month_day{1y / 1 / 1}, Horodatage{sys_days{2024y / 1 / 1}}, "",
         -2.5e300, false},
        {3, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    for (const auto& r : rangees) e->executer("INSERT INTO flux VALUES (?, ?, ?, ?, ?, ?, ?, ?)", r);
    // Beside the stored columns, computed ones: a SUM PostgreSQL answers as numeric text, a decimal quotient.
    const std::string sql = "SELECT id, n, m, d, h, t, r, b, SUM(m) OVER () AS total, m / 100.0 AS q, t || '!' AS tx "
                            "FROM flux WHERE id >= ? ORDER BY id";
    const auto attendues = e->lignes(sql, {1});
    std::size_t k = 0;
    e->parcourir(sql, {1}, [&](const LigneLue& l) {
        ASSERT_LT(k, attendues.size());
        const auto& a = attendues[k++];
        ASSERT_EQ(l.taille(), a.taille());
        EXPECT_EQ(l.noms(), a.noms());
        for (std::size_t i = 0; i < a.taille(); ++i) {
            SCOPED_TRACE(a.noms()[i] + " de la ligne " + std::to_string(k));
            EXPECT_EQ(l.valeur(i), a[i]);
            EXPECT_EQ(l.est_nul(i), a.est_nul(i));
            EXPECT_EQ(l.vue(i), a.est_nul(i) ? "" : a.get<std::string>(i));
            EXPECT_EQ(l.get<std::optional<std::string>>(i), a.get<std::optional<std::string>>(i));
        }
        EXPECT_EQ(l.get<std::optional<std::int64_t>>(1), a.get<std::optional<std::int64_t>>(1));
        EXPECT_EQ(l.get<std::optional<Montant>>(2), a.get<std::optional<Montant>>(2));
        EXPECT_EQ(l.get<std::optional<year_month_day>>(3), a.get<std::optional<year_month_day>>(3));
        EXPECT_EQ(l.get<std::optional<Horodatage>>(4), a.get<std::optional<Horodatage>>(4));
        EXPECT_EQ(l.get<std::optional<double>>(6), a.get<std::optional<double>>(6));
        EXPECT_EQ(l.get<std::optional<bool>>(7), a.get<std::optional<bool>>(7));
        EXPECT_EQ(l.get<Montant>(8), a.get<Montant>(8));
        if (a.est_nul(1)) {
            EXPECT_THROW(l.get<std::int64_t>(1), std::runtime_error);
            try {
                l.get<std::string>(5);
            } catch (const std::runtime_error& err) {
                EXPECT_NE(std::string(err.what()).find("« t »"), std::string::npos) << err.what();
            }
        }
        EXPECT_THROW(l.get<year_month_day>(5), std::runtime_error) << "un texte qui n'est pas une date";
        EXPECT_THROW(l.valeur(a.taille()), std::out_of_range);
    });
    EXPECT_EQ(k, attendues.size());
    EXPECT_EQ(attendues[0].get<std::int64_t>(1), 9007199254740993);
    EXPECT_EQ(attendues[0].get<Horodatage>(4), h);

    std::size_t aucune = 0;
    e->parcourir("SELECT id FROM flux WHERE id < 0", {}, [&](const LigneLue&) { ++aucune; });
    EXPECT_EQ(aucune, 0u);
}

TEST_P(Connexions, parcourir_interrompu_laisse_la_connexion_utilisable) {
    auto e = base().emprunter();
    e->executer("CREATE TABLE t (x INTEGER)");
    const std::string serie = "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 20000) SELECT i FROM s";
    struct Arret {};
    for (bool en_transaction : {false, true}) {
        SCOPED_TRACE(en_transaction ? "dans une transaction" : "hors transaction");
        if (en_transaction) e->commencer();
        std::int64_t vues = 0;
        EXPECT_THROW(e->parcourir(serie, {}, [&](const LigneLue& l) {
            if (l.get<std::int64_t>(0) == 3) throw Arret{};
            ++vues;
        }),
                     Arret);
        EXPECT_EQ(vues, 2);
        EXPECT_THROW(e->parcourir("SELECT x FROM table_absente", {}, [](const LigneLue&) {}), ErreurBase);
        if (en_transaction) {
            // A failed statement spoils a PostgreSQL transaction; the interrupted walk must not.
            e->annuler();
            e->commencer();
            EXPECT_THROW(e->parcourir(serie, {}, [](const LigneLue&) { throw Arret{}; }), Arret);
            e->executer("INSERT INTO t VALUES (1)");
            e->valider();
        }
        std::int64_t total = 0;
        e->parcourir(serie, {}, [&](const LigneLue& l) { total += l.get<std::int64_t>(0); });
        EXPECT_EQ(total, 20000LL * 20001 / 2);
    }
    EXPECT_EQ(e->scalaire<int>("SELECT COUNT(*) FROM t"), 1);
    EXPECT_THROW(e->parcourir("SELECT 1; SELECT 2", {}, [](const LigneLue&) {}), std::exception);
    // With a tenant, PostgreSQL runs the walk in a transaction of its own, closed after it.
    e->definir_contexte(ContexteLocataire{1, 2});
    EXPECT_THROW(e->parcourir(serie, {}, [](const LigneLue&) { throw Arret{}; }), Arret);
    EXPECT_FALSE(e->en_transaction());
    EXPECT_EQ(e->scalaire<int>("SELECT COUNT(*) FROM t"), 1);
}

// COPY FROM STDIN on PostgreSQL: the rows given whole, COPY's escapes and NULL read back; a row
// the server refuses fails the call and leaves the connection usable once rolled back. Only in a
// transaction, and only PostgreSQL has it.
TEST_P(Connexions, copie_depuis_stdin) {
    auto e = base().emprunter();
    e->executer("CREATE TABLE t (x INTEGER, y TEXT)");
    EXPECT_THROW(e->copier("COPY t (x, y) FROM STDIN", "1\ta\n"), std::logic_error);
    e->commencer();
    if (e->dialecte() == Dialecte::SQLite) {
        EXPECT_THROW(e->copier("COPY t (x, y) FROM STDIN", "1\ta\n"), ErreurBase);
        e->annuler();
        return;
    }
    std::string lignes;
    for (int i = 0; i < 30000; ++i) lignes += std::to_string(i) + "\tligne " + std::to_string(i) + "\n";
    lignes += "-1\ttab\\there\\\\ et\\nfin\n-2\t\\N\n";
    EXPECT_EQ(e->copier("COPY t (x, y) FROM STDIN", lignes), 30002);
    EXPECT_EQ(e->scalaire<std::string>("SELECT y FROM t WHERE x = -1"), "tab\there\\ et\nfin");
    EXPECT_TRUE(e->scalaire("SELECT y FROM t WHERE x = -2").est_nul());
    EXPECT_THROW(e->copier("COPY t (x, y) FROM STDIN", "3\tc\npas un nombre\td\n"), ErreurBase);
    EXPECT_THROW(e->copier("COPY table_absente FROM STDIN", "1\n"), ErreurBase);
    e->annuler();
    e->commencer();
    EXPECT_EQ(e->copier("COPY t (x, y) FROM STDIN", "7\tsept\n"), 1);
    e->valider();
    EXPECT_EQ(e->scalaire<std::int64_t>("SELECT COUNT(*) * 100 + SUM(x) FROM t"), 107);
}

// A table's rows streamed from one connection's COPY … TO STDOUT into another's COPY … FROM STDIN,
// a row at a time, their text exact; a failure on either side (the reader's callback, the source's
// statement, a row the target refuses) fails the call with it and leaves both connections usable
// once rolled back.
TEST_P(Connexions, copie_en_flux_entre_deux_connexions) {
    auto a = base().emprunter();
    auto b = base().emprunter();
    a->executer("CREATE TABLE fs (x INTEGER, y TEXT)");
    a->executer("CREATE TABLE fc (x INTEGER, y TEXT)");
    a->commencer();
    if (a->dialecte() == Dialecte::SQLite) {
        EXPECT_THROW(a->copier_vers("COPY fs TO STDOUT", [](std::string_view) {}), ErreurBase);
        a->annuler();
        return;
    }
    a->executer("INSERT INTO fs SELECT i, 'ligne ' || i FROM generate_series(1, 30000) i");
    a->executer("INSERT INTO fs VALUES (-1, E'tab\there\\\\ et\nfin'), (-2, NULL)");
    a->valider();
    auto flux = [&](const std::string& select, const std::string& dans) {
        return b->copier_flux("COPY " + dans + " FROM STDIN", [&](const std::function<void(std::string_view)>& envoyer) {
            a->copier_vers("COPY (" + select + ") TO STDOUT", envoyer);
        });
    };
    a->commencer_instantane();
    b->commencer();
    EXPECT_EQ(flux("SELECT x, y FROM fs", "fc (x, y)"), 30002);
    b->valider();
    a->valider();
    EXPECT_EQ(b->scalaire<std::string>("SELECT y FROM fc WHERE x = -1"), "tab\there\\ et\nfin");
    EXPECT_TRUE(b->scalaire("SELECT y FROM fc WHERE x = -2").est_nul());
    EXPECT_EQ(b->scalaire<std::int64_t>("SELECT count(*) FROM fc WHERE y = 'ligne ' || x"), 30000);

    // The reader fails at its 10th row: called no more, the rest of the rows read and dropped.
    a->commencer();
    int vues = 0;
    EXPECT_THROW(a->copier_vers("COPY fs TO STDOUT", [&](std::string_view) {
        if (++vues == 10) throw std::runtime_error("lecteur");
    }),
                 std::runtime_error);
    EXPECT_EQ(vues, 10);
    EXPECT_EQ(a->scalaire<int>("SELECT 1"), 1);
    a->annuler();
    b->commencer();
    a->commencer();
    EXPECT_THROW(flux("SELECT x, y FROM table_absente", "fc (x, y)"), ErreurBase);
    a->annuler();
    b->annuler();
    b->commencer();
    a->commencer();
    EXPECT_THROW(flux("SELECT 'pas un nombre', y FROM fs", "fc (x, y)"), ErreurBase);
    a->annuler();
    b->annuler();
    EXPECT_EQ(a->scalaire<int>("SELECT 1") + b->scalaire<std::int64_t>("SELECT count(*) FROM fc"), 30003);
}

// A snapshot exported by one transaction taken by others: each reads the database as the first
// does, whatever committed since; a name that is not one of the server's is refused before any
// statement, and a snapshot no longer exported fails the transaction's start.
TEST_P(Connexions, un_instantane_exporte_lu_par_une_autre_connexion) {
    auto a = base().emprunter();
    auto b = base().emprunter();
    auto c = base().emprunter();
    if (a->dialecte() == Dialecte::SQLite) {
        EXPECT_THROW(b->commencer_instantane("00000003-0000001B-1"), std::invalid_argument);
        return;
    }
    a->executer("CREATE TABLE ie (x INTEGER)");
    a->executer("INSERT INTO ie VALUES (1)");
    a->commencer_instantane();
    const auto nom = a->scalaire<std::string>("SELECT pg_export_snapshot()");
    c->executer("INSERT INTO ie VALUES (2)");
    b->commencer_instantane(nom);
    EXPECT_EQ(b->scalaire<std::int64_t>("SELECT sum(x) FROM ie"), 1);
    EXPECT_EQ(c->scalaire<std::int64_t>("SELECT sum(x) FROM ie"), 3);
    b->valider();
    for (const auto* faux : {"x'; DROP TABLE ie; --", "00000003 0000001B", "0000000300000003000000030000000300000003000000030000000300000003F"})
        EXPECT_THROW(b->commencer_instantane(faux), std::invalid_argument) << faux;
    a->valider();
    EXPECT_THROW(b->commencer_instantane(nom), ErreurBase);
    EXPECT_FALSE(b->en_transaction());
    EXPECT_EQ(b->scalaire<std::int64_t>("SELECT sum(x) FROM ie"), 3);
}

TEST_P(Connexions, lectures_anticipees_et_instructions_differees) {
    auto e = base().emprunter();
    const bool pg = e->dialecte() == Dialecte::PostgreSQL;
    e->executer("CREATE TABLE ad (id INTEGER PRIMARY KEY, x INTEGER)");
    e->executer("INSERT INTO ad VALUES (1, 10), (2, 20)");
    // A request's reads, under a tenant: on PostgreSQL they share one transaction.
    e->definir_contexte(ContexteLocataire{1, 2});
    e->grouper_lectures(true);
    const std::string lire = "SELECT x FROM ad WHERE id = ?";

    // Read ahead with the next read, in its exchange, then given back without a statement.
    e->anticiper(lire, {1});
    e->anticiper(lire, {3});
    auto avant = e->echanges();
    EXPECT_EQ(e->scalaire<int>("SELECT COUNT(*) FROM ad"), 2);
    EXPECT_EQ(e->scalaire<int>(lire, {1}), 10);
    EXPECT_FALSE(e->premiere(lire, {3}));
    EXPECT_EQ(e->scalaire<int>(lire, {1}), 10);
    EXPECT_EQ(e->echanges() - avant, pg ? 1u : 0u);
    // A write through the connection makes them stale.
    e->executer("UPDATE ad SET x = 11 WHERE id = 1");
    EXPECT_EQ(e->scalaire<int>(lire, {1}), 11);
    // One that fails ends the shared reads only: the read it came with stands, the ones after it
    // run when asked, and the code meets the failure itself.
    e->anticiper("SELECT x FROM table_absente");
    e->anticiper(lire, {2});
    EXPECT_EQ(e->scalaire<int>(lire, {1}), 11);
    EXPECT_EQ(e->scalaire<int>(lire, {2}), 20);
    EXPECT_THROW(e->scalaire("SELECT x FROM table_absente"), ErreurBase);
    EXPECT_EQ(e->scalaire<int>("SELECT COUNT(*) FROM ad"), 2);

    // Deferred statements go with the COMMIT, in one exchange on PostgreSQL.
    e->commencer();
    auto insertion = e->differer("INSERT INTO ad VALUES (?, ?)", {3, 30});
    auto relue = e->differer(lire, {3});
    EXPECT_EQ(relue->fait, !pg);
    avant = e->echanges();
    e->valider();
    EXPECT_EQ(e->echanges() - avant, pg ? 1u : 0u);
    ASSERT_TRUE(relue->fait);
    EXPECT_EQ(insertion->modifiees, 1);
    EXPECT_EQ(relue->lignes.at(0)[0].comme<int>(), 30);
    // One that fails is thrown by the call that sends it, and nothing of its transaction stays;
    // a rollback drops the unsent ones.
    e->commencer();
    e->differer("INSERT INTO ad VALUES (?, ?)", {4, 40});
    EXPECT_THROW(
        {
            e->differer("INSERT INTO ad VALUES (?, ?)", {1, 0});
            e->valider();
        },
        ErreurBase);
    e->annuler();
    e->commencer();
    e->differer("INSERT INTO ad VALUES (?, ?)", {5, 50});
    e->annuler();
    EXPECT_EQ(e->scalaire<int>("SELECT COUNT(*) FROM ad"), 3);
}

// A key read ahead from a sequence is no tenant's: the request's tenant may change before the
// code takes it (its société bound after its hooks' reads), and it is still given, once, without
// a statement; the tenant's own reads read ahead go with the change, which the write that
// follows carries without an exchange of its own.
TEST_P(Connexions, une_cle_lue_d_avance_sert_sous_le_locataire_suivant) {
    auto e = base().emprunter();
    if (e->dialecte() != Dialecte::PostgreSQL) return;  // nothing is read ahead elsewhere
    e->executer("CREATE TABLE ak (id INTEGER PRIMARY KEY, x INTEGER)");
    e->executer("INSERT INTO ak VALUES (1, 10)");
    e->executer("CREATE SEQUENCE ak_cles");
    e->definir_contexte(ContexteLocataire{1, std::nullopt});
    e->grouper_lectures(true);
    const std::string cle = "SELECT nextval(CAST(? AS regclass))", lire = "SELECT x FROM ak WHERE id = ?";
    // Read ahead twice (the hooks, then the view), drawn once.
    e->anticiper(cle, {std::string("ak_cles")}, true, true);
    e->anticiper(cle, {std::string("ak_cles")}, true, true);
    e->anticiper(lire, {1});
    EXPECT_EQ(e->scalaire<int>("SELECT COUNT(*) FROM ak"), 1);
    e->definir_contexte(ContexteLocataire{1, 2});
    auto avant = e->echanges();
    EXPECT_EQ(e->scalaire<std::int64_t>(cle, {std::string("ak_cles")}), 1);
    EXPECT_EQ(e->echanges() - avant, 0u);
    EXPECT_EQ(e->scalaire<int>(lire, {1}), 10);
    EXPECT_EQ(e->echanges() - avant, 1u);
    // Given once: asked again, the database draws the next one.
    EXPECT_EQ(e->scalaire<std::int64_t>(cle, {std::string("ak_cles")}), 2);
    // The write transaction the reads become sends their change of tenant with its first
    // statements, in the one exchange of its commit.
    e->definir_contexte(ContexteLocataire{1, 3});
    avant = e->echanges();
    e->commencer();
    auto societe = e->differer("SELECT current_setting('sorvane.societe_id')");
    e->valider();
    EXPECT_EQ(e->echanges() - avant, 1u);
    ASSERT_TRUE(societe->fait);
    EXPECT_EQ(societe->lignes.at(0)[0].comme<std::string>(), "3");
}

// What a database function that found its lock held by another writer does, asked from the
// connection: the sync after the COMMIT offered, and the transaction's locks given up before it.
// Without effect on SQLite.
void rendre_les_verrous_avant_la_synchro(Connexion& c) {
    if (c.dialecte() != Dialecte::PostgreSQL) return;
    c.synchro_si_la_base_la_demande();
    c.differer("SELECT " + sql_liberer_verrous_avant_synchro());
}

// A transaction that gives its locks up before its commit's sync: the COMMIT and the wait for
// the sync go in its one exchange, and once `valider` returns the WAL is on disk past what it
// wrote; the connection's next transactions commit as usual (after a commit or a rollback).
TEST_P(Connexions, les_verrous_rendus_avant_la_synchro_le_commit_est_sur_le_disque_au_retour) {
    auto e = base().emprunter();
    const bool pg = e->dialecte() == Dialecte::PostgreSQL;
    e->executer("CREATE TABLE sy (id INTEGER PRIMARY KEY, x INTEGER)");
    e->commencer();
    e->differer("INSERT INTO sy VALUES (?, ?)", {1, 10});
    // Where the WAL stood once the row was written, read in the same exchange.
    auto position = pg ? e->differer("SELECT CAST(pg_current_wal_insert_lsn() AS text)") : nullptr;
    rendre_les_verrous_avant_la_synchro(*e);
    const auto avant = e->echanges();
    e->valider();
    EXPECT_EQ(e->echanges() - avant, pg ? 1u : 0u);
    EXPECT_EQ(e->scalaire<int>("SELECT x FROM sy WHERE id = 1"), 10);
    if (!pg) return;
    ASSERT_TRUE(position->fait);
    const auto lsn = position->lignes.at(0)[0].comme<std::string>();
    auto autre = base().emprunter();
    EXPECT_TRUE(autre->scalaire<bool>("SELECT pg_current_wal_flush_lsn() >= CAST(? AS pg_lsn)", {lsn})) << lsn;
    for (bool valider : {false, true}) {
        e->commencer();
        rendre_les_verrous_avant_la_synchro(*e);
        e->differer("INSERT INTO sy VALUES (?, ?)", {valider ? 2 : 3, 20});
        valider ? e->valider() : e->annuler();
        e->commencer();
        EXPECT_EQ(e->scalaire<std::string>("SELECT current_setting('synchronous_commit')"), "on") << valider;
        e->valider();
    }
    EXPECT_EQ(e->scalaire<int>("SELECT COUNT(*) FROM sy"), 2);
}

// A transaction that offers the database the sync after its COMMIT (synchro_si_la_base_la_demande):
// a function that asks for it (a writer was waiting for its lock) commits without waiting, and the
// statement after the COMMIT syncs it; one that does not commits with its sync and the statement
// after it writes nothing. Either way the commit is on disk when `valider` returns, and the next
// transactions of the connection commit with their sync again, after a rollback too. Without the
// offer the function does not ask.
TEST_P(Connexions, la_base_decide_de_rendre_les_verrous_avant_la_synchro) {
    auto e = base().emprunter();
    if (e->dialecte() != Dialecte::PostgreSQL) return;
    e->executer("CREATE TABLE sd (id INTEGER PRIMARY KEY)");
    e->executer("CREATE FUNCTION sd_decider(p_liberer boolean) RETURNS void LANGUAGE plpgsql AS $f$ BEGIN "
                "IF p_liberer AND current_setting('" + std::string(REGLAGE_SYNCHRO_OFFERTE) + "', true) = 'on' THEN PERFORM " +
                sql_liberer_verrous_avant_synchro() + "; END IF; END $f$");
    auto temoin = base().emprunter();
    struct Cas {
        bool offerte, liberer, valider;
        const char* pendant;  // synchronous_commit at the COMMIT
    };
    int id = 0;
    for (const Cas& c : {Cas{true, false, true, "on"}, Cas{true, true, true, "off"}, Cas{false, true, true, "on"},
                         Cas{true, true, false, "off"}}) {
        const std::string nom = std::to_string(c.offerte) + std::to_string(c.liberer) + std::to_string(c.valider);
        e->commencer();
        if (c.offerte) e->synchro_si_la_base_la_demande();
        e->differer("INSERT INTO sd VALUES (?)", {++id});
        e->differer("SELECT sd_decider(?)", {c.liberer});
        const auto etat = e->premiere("SELECT current_setting('synchronous_commit'), CAST(pg_current_wal_insert_lsn() AS text)");
        ASSERT_TRUE(etat) << nom;
        const auto avant = e->echanges();
        c.valider ? e->valider() : e->annuler();
        if (c.valider) EXPECT_EQ(e->echanges() - avant, 1u) << nom;
        EXPECT_EQ(etat->get<std::string>(0), c.pendant) << nom;
        if (c.valider)
            EXPECT_TRUE(temoin->scalaire<bool>("SELECT pg_current_wal_flush_lsn() >= CAST(? AS pg_lsn)", {etat->get<std::string>(1)}))
                << nom;
        e->commencer();
        EXPECT_EQ(e->scalaire<std::string>("SELECT current_setting('synchronous_commit') || '/' || "
                                           "COALESCE(current_setting('" + std::string(REGLAGE_SYNCHRO_DUE) + "', true), '')"),
                  "on/")
            << nom;
        e->valider();
    }
    EXPECT_EQ(e->scalaire<int>("SELECT COUNT(*) FROM sd"), 3);
}

// Transactions that give their locks up before the sync, committed side by side from several
// connections: each `valider` returns once the WAL is on disk past what its own transaction
// wrote, and every row is there once.
TEST_P(Connexions, les_synchros_partagees_laissent_chaque_commit_sur_le_disque_au_retour) {
    auto e = base().emprunter();
    if (e->dialecte() != Dialecte::PostgreSQL) return;
    e->executer("CREATE TABLE sp (id INTEGER PRIMARY KEY)");
    constexpr int fils = 6, fois = 40;
    std::atomic<int> manquees{0}, echecs{0};
    std::vector<std::thread> t;
    for (int f = 0; f < fils; ++f)
        t.emplace_back([&, f] {
            auto c = base().emprunter();
            auto temoin = base().emprunter();
            for (int i = 0; i < fois; ++i) {
                try {
                    c->commencer();
                    c->differer("INSERT INTO sp VALUES (?)", {f * fois + i});
                    auto position = c->differer("SELECT CAST(pg_current_wal_insert_lsn() AS text)");
                    rendre_les_verrous_avant_la_synchro(*c);
                    c->valider();
                    const auto lsn = position->lignes.at(0)[0].comme<std::string>();
                    if (!temoin->scalaire<bool>("SELECT pg_current_wal_flush_lsn() >= CAST(? AS pg_lsn)", {lsn})) ++manquees;
                } catch (const std::exception& x) {
                    ++echecs;
                    ADD_FAILURE() << x.what();
                }
            }
        });
    for (auto& x : t) x.join();
    EXPECT_EQ(manquees.load(), 0);
    EXPECT_EQ(echecs.load(), 0);
    EXPECT_EQ(e->scalaire<int>("SELECT COUNT(*) FROM sp"), fils * fois);
}

// A sync that fails once its COMMIT is done (here a function of the same name found first on the
// session's path, which refuses) leaves the transaction's outcome unknown, never refused: its rows
// are committed, and a caller taking the failure for a refusal would write them a second time. The
// same whether the COMMIT goes with the transaction's last statements or alone.
TEST_P(Connexions, une_synchro_en_echec_apres_le_commit_laisse_l_issue_inconnue) {
    auto e = base().emprunter();
    if (e->dialecte() != Dialecte::PostgreSQL) return;
    e->executer("CREATE TABLE si (id INTEGER PRIMARY KEY)");
    const auto schema = e->scalaire<std::string>("SELECT current_schema()");
    e->executer("CREATE FUNCTION pg_logical_emit_message(boolean, text, text) RETURNS pg_lsn LANGUAGE plpgsql AS "
                "$f$ BEGIN RAISE EXCEPTION 'synchro refusée' USING ERRCODE = 'P0001'; END $f$");
    e->executer("SET search_path = \"" + schema + "\", pg_catalog");
    for (int id : {1, 2}) {
        e->commencer();
        e->differer("INSERT INTO si VALUES (?)", {id});
        rendre_les_verrous_avant_la_synchro(*e);
        // The second time the statements go before the COMMIT, which then goes alone.
        if (id == 2) EXPECT_EQ(e->scalaire<int>("SELECT COUNT(*) FROM si WHERE id = 2"), 1);
        try {
            e->valider();
            ADD_FAILURE() << "synchro refusée, valider a réussi";
        } catch (const ErreurBase& x) {
            EXPECT_TRUE(x.issue_inconnue()) << id << " : " << x.what();
        }
    }
    e->executer("RESET search_path");
    EXPECT_EQ(e->scalaire<int>("SELECT COUNT(*) FROM si"), 2);
}

SORVANE_SUR_LES_DEUX_BASES(Connexions);

// On PostgreSQL a statement met again is prepared once on its server connection and serves the
// transactions after it: after a rollback, after the connection's session was reset (prepared
// again), and within a bound past which the statement used least lately makes room.
class Preparees : public SurLesDeuxBases {
protected:
    // The statements prepared on the connection's server session whose text holds `extrait`, and
    // how many times they ran prepared.
    static std::pair<int, int> preparees(Emprunt& e, const std::string& extrait) {
        auto l = e->lignes("SELECT COUNT(*), COALESCE(SUM(generic_plans + custom_plans), 0) FROM pg_prepared_statements "
                           "WHERE statement LIKE '%" + extrait + "%'");
        return {l.at(0)[0].comme<int>(), l.at(0)[1].comme<int>()};
    }
};

TEST_P(Preparees, une_instruction_preparee_sert_les_transactions_suivantes) {
    auto e = base().emprunter();
    e->executer("CREATE TABLE pp (id INTEGER PRIMARY KEY, x INTEGER)");
    e->executer("INSERT INTO pp VALUES (1, 10), (2, 20)");
    const std::string lire = "SELECT x FROM pp WHERE id = ?";
    auto transaction = [&](int fois, bool valider) {
        e->commencer();
        for (int i = 0; i < fois; ++i) EXPECT_EQ(e->scalaire<int>(lire, {1 + i % 2}), 10 * (1 + i % 2));
        valider ? e->valider() : e->annuler();
    };
    // Met twice in a transaction, which prepares it and gives the connection its mark; that
    // transaction is rolled back, the statement and the mark stay.
    transaction(2, false);
    EXPECT_EQ(preparees(e, "FROM pp WHERE"), std::make_pair(1, 1));
    transaction(1, true);
    EXPECT_EQ(preparees(e, "FROM pp WHERE"), std::make_pair(1, 2));
    for (int t = 0; t < 3; ++t) transaction(2, t % 2 == 0);
    EXPECT_EQ(preparees(e, "FROM pp WHERE"), std::make_pair(1, 8)) << "préparée une fois, servie à chaque transaction";
    // Given inside a savepoint that is rolled back, in a transaction that commits: the mark stays.
    e->executer("DISCARD ALL");
    e->permettre_imbrication(true);
    e->commencer();
    transaction(2, false);
    e->valider();
    e->permettre_imbrication(false);
    transaction(1, true);
    EXPECT_EQ(preparees(e, "FROM pp WHERE"), std::make_pair(1, 2));
    // The session reset (as a pooler's reset query does): prepared again under a new mark.
    e->executer("DISCARD ALL");
    transaction(3, true);
    EXPECT_EQ(preparees(e, "FROM pp WHERE"), std::make_pair(1, 2));
    // Deallocated behind the program's back: the statement fails once, then is prepared again.
    e->executer("DEALLOCATE ALL");
    EXPECT_THROW(transaction(1, true), ErreurBase);
    e->annuler();
    transaction(3, true);
    EXPECT_EQ(preparees(e, "FROM pp WHERE"), std::make_pair(1, 2));

    // Many distinct statements, each twice, over two transactions: the server keeps no more than
    // the bound, every answer is right, and the statement used all along stays prepared.
    for (int tour = 0; tour < 2; ++tour) {
        e->commencer();
        for (int i = 0; i < 450; ++i) {
            for (int fois = 0; fois < 2; ++fois)
                ASSERT_EQ(e->scalaire<int>("SELECT x + " + std::to_string(i) + " FROM pp WHERE id = ?", {2}), 20 + i);
            if (i % 50 == 0) ASSERT_EQ(e->scalaire<int>(lire, {1}), 10);
        }
        e->valider();
    }
    const auto [nombre, servies] = preparees(e, "FROM pp WHERE");
    EXPECT_LE(nombre, 400);
    EXPECT_GE(nombre, 300);
    EXPECT_GT(servies, 450);
    EXPECT_EQ(preparees(e, "SELECT x + 449 FROM").first, 1) << "les dernières venues ont pris la place des plus anciennes";
    // The same in one exchange (statements deferred to the COMMIT), and in one that stops before
    // the room is made: what was to leave is still counted, the bound still holds.
    auto en_un_echange = [&](int premier, bool echec) {
        e->commencer();
        std::vector<std::shared_ptr<const ResultatDiffere>> lues;
        if (echec) e->differer("SELECT 1 / (x - 10) FROM pp WHERE id = ?", {1});
        for (int fois = 0; fois < 2; ++fois)
            for (int i = premier; i < premier + 10; ++i)
                lues.push_back(e->differer("SELECT x + " + std::to_string(i) + " FROM pp WHERE id = ?", {2}));
        if (echec) {
            EXPECT_THROW(e->valider(), ErreurBase);
            e->annuler();
            return;
        }
        e->valider();
        for (std::size_t k = 0; k < lues.size(); ++k)
            EXPECT_EQ(lues[k]->lignes.at(0)[0].comme<int>(), 20 + premier + static_cast<int>(k % 10));
    };
    en_un_echange(1000, false);
    EXPECT_EQ(preparees(e, "SELECT x + 100_ FROM").first, 10);
    en_un_echange(2000, true);
    e->commencer();
    for (int i = 3000; i < 3010; ++i)
        for (int fois = 0; fois < 2; ++fois)
            ASSERT_EQ(e->scalaire<int>("SELECT x + " + std::to_string(i) + " FROM pp WHERE id = ?", {2}), 20 + i);
    e->valider();
    EXPECT_LE(preparees(e, "FROM pp WHERE").first, 400);
    EXPECT_EQ(preparees(e, "SELECT x FROM pp WHERE").second, 2 + 18) << "l'instruction servie tout du long, jamais libérée";
}

SORVANE_SUR_POSTGRESQL(Preparees);

TEST(BaseSqlite, memoire_fichier_et_erreurs_d_ouverture) {
    auto b = Base::ouvrir("sqlite:///:memory:");
    b->emprunter()->executer("CREATE TABLE m (x INTEGER)");
    b->emprunter()->executer("INSERT INTO m VALUES (1)");
    EXPECT_EQ(b->emprunter()->scalaire<int>("SELECT x FROM m"), 1) << "une seule connexion partagée";

    EXPECT_THROW(Base::ouvrir("mysql://x"), std::invalid_argument);
    EXPECT_THROW(Base::ouvrir("sqlite:///"), std::invalid_argument);
    EXPECT_THROW(Base::ouvrir("sqlite:////dossier/inexistant/x.db")->emprunter(), ErreurBase);

    BaseDeTest bd(Dialecte::SQLite);
    auto e = bd.base().emprunter();
    EXPECT_EQ(e->scalaire<std::string>("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(e->scalaire<int>("PRAGMA foreign_keys"), 1);
    // A write waits for another connection's write to end rather than fail at once.
    e->executer("CREATE TABLE v (x INTEGER)");
    auto f = bd.base().emprunter();
    f->commencer();
    f->executer("INSERT INTO v VALUES (1)");
    std::thread fin([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        f->valider();
    });
    EXPECT_NO_THROW(e->executer("INSERT INTO v VALUES (2)"));
    fin.join();
    EXPECT_EQ(e->scalaire<int>("SELECT COUNT(*) FROM v"), 2);
}

TEST(BaseSqlite, un_pool_par_uri) {
    BaseDeTest bd(Dialecte::SQLite);
    auto a = Base::pour_uri(bd.uri());
    EXPECT_EQ(a, Base::pour_uri(bd.uri()));
    Base::oublier_uri(bd.uri());
    auto b = Base::pour_uri(bd.uri());
    EXPECT_NE(a, b);
    Base::oublier_uri(bd.uri());
}


// Borrowers waiting for a full pool are served in their order of arrival: a connection given
// back goes to the one waiting longest, not to the borrower who gives it back and asks again at
// once, nor to any later one; one that gives up at its deadline leaves the others their turn.
TEST(BaseSqlite, les_emprunteurs_servis_dans_l_ordre_d_arrivee) {
    sorvane::test::Dossier dossier;
    Base::Options o;
    o.connexions_max = 1;
    o.attente_max = 400ms;
    auto b = Base::ouvrir("sqlite:///" + (dossier / "f.db"), o);
    std::mutex m;
    std::vector<std::string> ordre;
    auto noter = [&](std::string qui) {
        std::lock_guard l(m);
        ordre.push_back(std::move(qui));
    };
    std::optional<Emprunt> tenue(b->emprunter());
    std::vector<std::thread> attentes;
    for (int i = 1; i <= 4; ++i) {
        attentes.emplace_back([&, i] {
            auto e = b->emprunter();
            noter("attente " + std::to_string(i));
            std::this_thread::sleep_for(5ms);
        });
        std::this_thread::sleep_for(30ms);  // each is waiting before the next comes
    }
    tenue.reset();
    { auto e = b->emprunter(); noter("rendue puis redemandée"); }
    for (auto& t : attentes) t.join();
    EXPECT_EQ(ordre, (std::vector<std::string>{"attente 1", "attente 2", "attente 3", "attente 4", "rendue puis redemandée"}));

    // The first waiter's deadline passes while the connection is held: it gives up with the
    // message, and the second, come later, still gets the connection once it is given back.
    tenue.emplace(b->emprunter());
    std::string refus;
    std::thread premiere([&] {
        try {
            b->emprunter();
        } catch (const std::runtime_error& e) {
            refus = e.what();
        }
    });
    std::this_thread::sleep_for(200ms);
    bool servie = false;
    std::thread seconde([&] { auto e = b->emprunter(); servie = true; });
    premiere.join();
    EXPECT_EQ(refus, "Aucune connexion libre à la base de données dans le délai imparti");
    tenue.reset();
    seconde.join();
    EXPECT_TRUE(servie);
    EXPECT_EQ(b->emprunter()->scalaire<int>("SELECT 1"), 1);
}

// The pools of company files (pour_uri) under small settings, given back as they were at the end.
class PoolsPartages : public ::testing::Test {
protected:
    static constexpr std::size_t PLAFOND = 6;
    void SetUp() override { regler(std::chrono::milliseconds(0)); }
    void TearDown() override {
        for (const auto& u : uris_) Base::oublier_uri(u);
        Base::configurer_pools_partages({16, 30000ms, 2, 30000ms}, 128);
    }
    void regler(std::chrono::milliseconds inactivite, std::size_t plafond = PLAFOND) {
        Base::configurer_pools_partages({16, 30000ms, 2, inactivite}, plafond);
    }
    // The pool of the i-th file of the test.
    std::shared_ptr<Base> pool(int i) {
        auto uri = "sqlite:///" + (dossier_ / ("f" + std::to_string(i) + ".db"));
        uris_.push_back(uri);
        return Base::pour_uri(uri);
    }
    // Borrows a connection of file i and gives it back; `marquer` leaves a temporary table in it,
    // which lives as long as that very connection.
    void utiliser(int i, bool marquer = false) {
        auto e = pool(i)->emprunter();
        if (marquer) e->executer("CREATE TEMP TABLE marque (x INTEGER)");
    }
    bool toujours_ouverte(int i) {
        return pool(i)->emprunter()->scalaire<int>("SELECT COUNT(*) FROM sqlite_temp_master WHERE name = 'marque'") == 1;
    }
    static std::size_t descripteurs() {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                      std::filesystem::directory_iterator{}));
    }
    sorvane::test::Dossier dossier_;
    std::vector<std::string> uris_;
};

TEST_F(PoolsPartages, au_plafond_la_connexion_inactive_la_plus_ancienne_est_fermee) {
    std::size_t depart = Base::connexions_partagees();
    utiliser(0, true);
    for (int i = 1; i < 6; ++i) utiliser(i);
    EXPECT_TRUE(toujours_ouverte(0)) << "six connexions : le plafond n'est pas dépassé";
    utiliser(6);  // file 1 was the least recently used
    EXPECT_TRUE(toujours_ouverte(0));
    for (int i = 7; i < 13; ++i) utiliser(i);
    EXPECT_FALSE(toujours_ouverte(0)) << "devenue la plus ancienne, elle a été fermée";
    EXPECT_LE(Base::connexions_partagees(), depart + PLAFOND);
}

TEST_F(PoolsPartages, les_descripteurs_restent_bornes_quel_que_soit_le_nombre_de_fichiers) {
    std::size_t avant = descripteurs();
    for (int i = 0; i < 150; ++i) {
        auto b = pool(i);
        std::vector<Emprunt> en_parallele;
        for (int k = 0; k < 6; ++k) en_parallele.push_back(b->emprunter());
        en_parallele.front()->executer("CREATE TABLE IF NOT EXISTS t (x INTEGER)");
    }
    EXPECT_LE(descripteurs(), avant + 3 * PLAFOND) << "trois fichiers par connexion au plus, plafond compris";
    Base::configurer_pools_partages({16, 30000ms, 2, 30000ms}, 2);
    EXPECT_LE(Base::connexions_partagees(), 2u) << "un plafond abaissé ferme aussitôt l'excédent inactif";
}

TEST_F(PoolsPartages, un_fichier_garde_peu_de_connexions_inactives_et_pas_longtemps) {
    regler(200ms, 100);
    std::size_t depart = Base::connexions_partagees();
    {
        auto b = pool(0);
        std::vector<Emprunt> quatre;
        for (int k = 0; k < 4; ++k) quatre.push_back(b->emprunter());
        EXPECT_EQ(Base::connexions_partagees(), depart + 4);
    }
    EXPECT_EQ(Base::connexions_partagees(), depart + 2) << "deux inactives gardées, les autres fermées au retour";
    utiliser(1, true);
    EXPECT_TRUE(toujours_ouverte(1));
    std::this_thread::sleep_for(400ms);
    utiliser(2);  // any use of the shared pools closes what stayed idle too long
    EXPECT_FALSE(toujours_ouverte(1));
    EXPECT_EQ(Base::connexions_partagees(), depart + 2) << "le fichier 1 rouvert, le 2 encore inactif";
}

}  // namespace
}  // namespace sorvane::db::test
