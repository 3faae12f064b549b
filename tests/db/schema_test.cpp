// Schema creation, columns added by a later declaration, central revisions and
// company-file versions.
#include "tests/db/outils.hpp"

#include <future>
#include <thread>

#include "app/db/migrations.hpp"

namespace sorvane::db::test {
namespace {

// Checks how a database reaches the schema the code declares. Missing tables and columns are added
// from the declarations, central databases follow a chain of named revisions, and company files
// follow numbered steps. The tests look at what ran, in which order, and which version was
// recorded, including after a failure, on a database newer than the code, and when two callers
// migrate at once. Historique and FichierSociete record the steps as they run, and DeuxAppelants
// arranges the overlap between two connections.
class Schema : public SurLesDeuxBases {};

TEST_P(Schema, seules_les_tables_manquantes_sont_creees) {
    auto e = base().emprunter();
    auto creees = creer_tables_manquantes(*e, {&Cabinet::table(), &Parametre::table()});
    EXPECT_EQ(creees, (std::vector<std::string>{"cabinets", "parametres"}));
    Parametre p{0, "garde", "moi"};
    inserer(*e, Portee::sans_filtre("test"), p);

    // A table added to the declaration appears; the existing ones keep their rows.
    creees = creer_tables_manquantes(*e, tables_exemple());
    EXPECT_EQ(creees, (std::vector<std::string>{"utilisateurs", "societes", "ecritures"}))
        << "créées après la table qu'elles référencent";
    // The row written before the second call is still there, so the existing table was not
    // recreated.
    EXPECT_EQ(compter<Parametre>(*e, Portee::sans_filtre("test")), 1);
    EXPECT_TRUE(creer_tables_manquantes(*e, tables_exemple()).empty());
    EXPECT_FALSE(e->en_transaction());
}

// Version 1 of a table, then version 2 that declares three more columns.
struct ClientV1 {
    std::int64_t id = 0;
    std::string nom;
    static const Table<ClientV1>& table() {
        // Same table name as ClientV2, so both declarations describe a single table at two
        // moments.
        static const Table<ClientV1> t{"clients", Tenant::aucun(),
                                       {cle("id", &ClientV1::id), colonne("nom", &ClientV1::nom).non_nul()}};
        return t;
    }
};
struct ClientV2 {
    std::int64_t id = 0;
    std::string nom;
    bool actif = true;
    std::optional<std::string> code;
    std::optional<std::int64_t> parrain_id;
    // actif is NOT NULL, so it needs its default to be added to a table that already has rows. The
    // two other new columns are nullable and need none.
    static const Table<ClientV2>& table() {
        static const Table<ClientV2> t{"clients",
                                       Tenant::aucun(),
                                       {cle("id", &ClientV2::id), colonne("nom", &ClientV2::nom).non_nul(),
                                        colonne("actif", &ClientV2::actif).non_nul().defaut(true),
                                        colonne("code", &ClientV2::code).texte(10).unique(),
                                        colonne("parrain_id", &ClientV2::parrain_id).reference("clients")},
                                       {{"ix_clients_nom", {"nom"}}}};
        return t;
    }
};

TEST_P(Schema, une_colonne_declaree_plus_tard_est_ajoutee) {
    auto e = base().emprunter();
    creer_tables_manquantes(*e, {&ClientV1::table()});
    ClientV1 ancien{0, "Ancien"};
    inserer(*e, Portee::sans_filtre("test"), ancien);

    auto ajoutees = ajouter_colonnes_manquantes(*e, {&ClientV2::table(), &Parametre::table()});
    EXPECT_EQ(ajoutees, (std::vector<std::string>{"clients.actif", "clients.code", "clients.parrain_id"}))
        << "une table absente n'est pas créée ici";
    EXPECT_FALSE(e->table_existe("parametres"));

    // The row was written through ClientV1 and is read through ClientV2, so the added columns show
    // what existing rows received.
    auto relu = charger<ClientV2>(*e, Portee::sans_filtre("test"), ancien.id);
    ASSERT_TRUE(relu);
    EXPECT_TRUE(relu->actif) << "la valeur par défaut remplit les lignes existantes";
    EXPECT_FALSE(relu->code);

    // Both rows carry the code "X1", so the second insert must fail. SQLite does not accept UNIQUE
    // in ALTER TABLE ADD COLUMN, so there the constraint needs more than the column definition.
    ClientV2 a{0, "A", false, "X1", ancien.id}, b{0, "B", true, "X1", std::nullopt};
    inserer(*e, Portee::sans_filtre("test"), a);
    EXPECT_THROW(inserer(*e, Portee::sans_filtre("test"), b), ErreurBase) << "l'unicité de la colonne ajoutée";
    EXPECT_TRUE(ajouter_colonnes_manquantes(*e, {&ClientV2::table()}).empty());
}

// A history of three revisions that records what runs.
struct Historique {
    std::vector<std::string> executees;
    // The steps capture this, so the Historique must outlive the vector returned.
    std::vector<Revision> revisions() {
        return {
            {"a1", std::nullopt,
             [this](Connexion& c) {
                 executees.push_back("a1");
                 // Creates the same columns as Cabinet::table(). A database that has this table
                 // but no recorded version is therefore equivalent to one where a1 has run.
                 c.executer("CREATE TABLE cabinets (id " +
                            std::string(c.dialecte() == Dialecte::SQLite ? "INTEGER PRIMARY KEY AUTOINCREMENT"
                                                                         : "BIGSERIAL PRIMARY KEY") +
                            ", nom VARCHAR(100) NOT NULL)");
             }},
            {"b2", "a1",
             [this](Connexion& c) {
                 executees.push_back("b2");
                 c.executer("ALTER TABLE cabinets ADD COLUMN ville VARCHAR(50)");
             }},
            {"c3", "b2", [this](Connexion& c) {
                 executees.push_back("c3");
                 c.executer("CREATE TABLE journal_c3 (id INTEGER)");
             }},
        };
    }
};

TEST_P(Schema, migrer_base_cabinet) {
    struct Cas {
        const char* quoi;
        // Puts the database in its starting state before the migration.
        std::function<void(Connexion&)> avant;
        // Revisions expected to run, in order. Empty when the database is up to date or refused.
        std::vector<std::string> executees;
        bool refusee;
    };
    // Has tables but no stamp. Replaying a1 would fail because cabinets already exists, so the
    // root is only recorded, and b2 and c3 run.
    auto cabinets_sans_version = [](Connexion& c) {
        creer_tables_manquantes(c, {&Cabinet::table()});
        c.executer("INSERT INTO cabinets (nom) VALUES ('existant')");
    };
    std::vector<Cas> cas{
        {"base vide : toutes les révisions", [](Connexion&) {}, {"a1", "b2", "c3"}, false},
        {"tables sans version : la racine est estampillée, pas rejouée", cabinets_sans_version, {"b2", "c3"}, false},
        {"base à jour : rien ne change", [](Connexion& c) { stamp(c, "c3"); }, {}, false},
        {"base à mi-chemin", [=](Connexion& c) { cabinets_sans_version(c); stamp(c, "a1"); }, {"b2", "c3"}, false},
        {"révision inconnue : refusée", [](Connexion& c) { stamp(c, "f00d"); }, {}, true},
    };
    for (const auto& k : cas) {
        SCOPED_TRACE(k.quoi);
        // One database per case, apart from the fixture's own, so no case sees the tables or the
        // stamp of the one before.
        BaseDeTest bd(GetParam());
        auto e = bd.base().emprunter();
        k.avant(*e);
        Historique h;
        if (k.refusee) {
            try {
                migrer_base_cabinet(*e, h.revisions(), {&Cabinet::table(), &Parametre::table()});
                // ADD_FAILURE records the failure and goes on, where FAIL would leave the test and
                // drop the remaining cases.
                ADD_FAILURE() << "aucune exception";
            } catch (const BaseVersionSuperieureError& err) {
                EXPECT_EQ(err.version_base, "f00d");
                EXPECT_EQ(err.version_code, "c3");
                EXPECT_STREQ(err.what(), "Base en version f00d, code en version c3 : mise à jour de l'application requise.");
            }
            EXPECT_EQ(revision_enregistree(*e), "f00d");
            EXPECT_FALSE(e->table_existe("cabinets")) << "aucune table créée";
            EXPECT_FALSE(e->table_existe("parametres"));
        } else {
            migrer_base_cabinet(*e, h.revisions(), {&Cabinet::table(), &Parametre::table()});
            EXPECT_EQ(revision_enregistree(*e), "c3");
            // This also holds for the database that was only stamped c3: no revision runs there,
            // yet the missing tables are still created.
            EXPECT_TRUE(e->table_existe("parametres")) << "tables manquantes créées à la fin";
            // Idempotent.
            Historique encore;
            migrer_base_cabinet(*e, encore.revisions(), {&Cabinet::table(), &Parametre::table()});
            EXPECT_TRUE(encore.executees.empty());
        }
        EXPECT_EQ(h.executees, k.executees);
        EXPECT_FALSE(e->en_transaction());
    }
}

TEST_P(Schema, une_revision_qui_echoue_laisse_l_estampille_et_rien_d_autre) {
    auto e = base().emprunter();
    // With tables but no stamp, a1 is only recorded, b2 runs and is committed, and the third
    // revision, replaced below, fails.
    creer_tables_manquantes(*e, {&Cabinet::table()});
    Historique h;
    auto revisions = h.revisions();
    revisions[2].monter = [](Connexion& c) {
        // The table is created before the failing statement, so its absence afterwards shows that
        // the whole revision was rolled back, DDL included.
        c.executer("CREATE TABLE a_moitie (id INTEGER)");
        c.executer("SELECT * FROM table_qui_n_existe_pas");
    };
    EXPECT_THROW(migrer_base_cabinet(*e, revisions, {&Parametre::table()}), ErreurBase);
    EXPECT_EQ(revision_enregistree(*e), "b2") << "chaque révision est validée avec son enregistrement";
    EXPECT_FALSE(e->table_existe("a_moitie"));
    // Missing tables are created after the last revision, a point this run does not reach.
    EXPECT_FALSE(e->table_existe("parametres"));
}

TEST(Revisions, un_historique_qui_n_est_pas_une_chaine_est_refuse) {
    // No step is given, since only the ids and their predecessors matter for the chain.
    auto r = [](std::string id, std::optional<std::string> prec) { return Revision{id, prec, nullptr}; };
    // Refused in turn: two revisions that follow the same one, a predecessor that does not exist,
    // and an id used twice.
    EXPECT_THROW(chaine_des_revisions({r("a", std::nullopt), r("b", "a"), r("c", "a")}), std::logic_error);
    EXPECT_THROW(chaine_des_revisions({r("a", std::nullopt), r("b", "x")}), std::logic_error);
    EXPECT_THROW(chaine_des_revisions({r("a", std::nullopt), r("a", std::nullopt)}), std::logic_error);
    // Given as c, a, b: the order must come from the predecessor links, not from the position in
    // the list.
    std::vector<Revision> desordre{r("c", "b"), r("a", std::nullopt), r("b", "a")};
    auto chaine = chaine_des_revisions(desordre);
    ASSERT_EQ(chaine.size(), 3u);
    EXPECT_EQ(chaine[0]->id + chaine[1]->id + chaine[2]->id, "abc");
}

// Two callers migrating one database at once, as two processes opening it together: the
// second starts while the first is inside its step and has not committed yet.
struct DeuxAppelants {
    // Can be fulfilled once and gives out one future, so an object serves a single call of lancer.
    std::promise<void> entree;
    std::atomic<bool> premier{true};

    // Called by the step: the first caller says it is inside and keeps its transaction open a moment.
    void dans_l_etape() {
        // exchange returns the old value and stores false in one operation, so exactly one caller
        // gets past this line even if both arrive together.
        if (!premier.exchange(false)) return;
        entree.set_value();
        std::this_thread::sleep_for(300ms);
    }

    // Runs appel on a second thread, waits until it is inside its step, then runs appel here on
    // another connection while the first transaction is open.
    void lancer(Base& base, const std::function<void(Connexion&)>& appel) {
        std::exception_ptr erreur;
        std::thread un([&] {
            try {
                auto e = base.emprunter();
                appel(*e);
            } catch (...) {
                // An exception leaving a thread function would end the program. It is kept here
                // and rethrown by the calling thread after the join.
                erreur = std::current_exception();
            }
        });
        // The limit keeps the test from hanging if the first caller fails before its step. In that
        // case the second call is not made.
        bool entre = entree.get_future().wait_for(10s) == std::future_status::ready;
        {
            auto e = base.emprunter();
            if (entre) appel(*e);
        }
        un.join();
        // Comes before the assertion, so that the first caller's own error is reported rather than
        // the fact that it never reached its step.
        if (erreur) std::rethrow_exception(erreur);
        ASSERT_TRUE(entre) << "le premier appelant n'a pas atteint son étape";
    }
};

TEST_P(Schema, deux_mises_a_jour_simultanees_executent_chaque_revision_une_fois) {
    {
        // The connection goes back at the end of this block, before the two callers borrow theirs.
        auto e = base().emprunter();
        e->executer("CREATE TABLE passages (revision VARCHAR(10))");
        // Leaves b2 and c3 to run, and a1, which has no step, is not executed.
        stamp(*e, "a1");
    }
    DeuxAppelants deux;
    std::vector<Revision> revisions{
        {"a1", std::nullopt, nullptr},
        {"b2", "a1",
         [&](Connexion& c) {
             // Written before the pause, so the second caller starts while this row is
             // uncommitted. passages has no unique constraint: a revision run twice would show as
             // a count of 2 rather than as an error.
             c.executer("INSERT INTO passages VALUES ('b2')");
             deux.dans_l_etape();
         }},
        {"c3", "b2", [](Connexion& c) { c.executer("INSERT INTO passages VALUES ('c3')"); }},
    };
    deux.lancer(base(), [&](Connexion& c) { upgrade(c, revisions); });
    auto e = base().emprunter();
    EXPECT_EQ(e->scalaire<int>("SELECT COUNT(*) FROM passages WHERE revision = 'b2'"), 1);
    EXPECT_EQ(e->scalaire<int>("SELECT COUNT(*) FROM passages WHERE revision = 'c3'"), 1);
    EXPECT_EQ(revision_enregistree(*e), "c3");
}

SORVANE_SUR_LES_DEUX_BASES(Schema);

// Company files (SQLite).
class FichierSociete : public ::testing::Test {
protected:
    BaseDeTest bd{Dialecte::SQLite};
    std::vector<int> executees;
    // Listed as 3, 2, 4, so the order of execution must come from the version numbers. The steps
    // record themselves in executees of this fixture.
    std::vector<Etape> etapes() {
        return {
            {3, [this](Connexion& c) {
                 executees.push_back(3);
                 // actif exists only in ClientV2, so this step works only if the missing columns
                 // are added before the steps run.
                 c.executer("UPDATE clients SET actif = 0 WHERE nom = 'Ancien'");
             }},
            {2, [this](Connexion&) { executees.push_back(2); }},
            {4, [this](Connexion&) { executees.push_back(4); }},
        };
    }
};

TEST_F(FichierSociete, un_fichier_ancien_est_complete_et_porte_la_version_du_code) {
    auto e = bd.base().emprunter();
    creer_tables_manquantes(*e, {&ClientV1::table()});
    e->executer("INSERT INTO clients (nom) VALUES ('Ancien')");
    fixer_version_schema(*e, 1);

    // The file is at version 1 and the code at 3, so steps 2 and 3 run and step 4 is left out. The
    // result is the version before the migration, here 1.
    EXPECT_EQ(migrer_fichier(*e, 3, etapes(), {&ClientV2::table()}), 1);
    EXPECT_EQ(executees, (std::vector<int>{2, 3})) << "étapes au-dessus de la version, dans l'ordre, jusqu'au code";
    EXPECT_EQ(version_schema(*e), 3);
    EXPECT_EQ(e->scalaire<int>("SELECT actif FROM clients"), 0) << "l'étape voit les colonnes ajoutées";

    executees.clear();
    EXPECT_EQ(migrer_fichier(*e, 3, etapes(), {&ClientV2::table()}), 3);
    EXPECT_TRUE(executees.empty());
}

TEST_F(FichierSociete, un_fichier_neuf_sans_version_passe) {
    auto e = bd.base().emprunter();
    creer_tables_manquantes(*e, {&ClientV2::table()});
    // Creating tables does not record a version, so a new file reads as 0.
    EXPECT_EQ(version_schema(*e), 0);
    EXPECT_EQ(migrer_fichier(*e, 4, etapes(), {&ClientV2::table()}), 0);
    EXPECT_EQ(version_schema(*e), 4);
}

TEST_F(FichierSociete, un_fichier_plus_recent_est_refuse_et_laisse_intact) {
    auto e = bd.base().emprunter();
    creer_tables_manquantes(*e, {&ClientV1::table()});
    fixer_version_schema(*e, 9);
    try {
        migrer_fichier(*e, 4, etapes(), {&ClientV2::table()});
        FAIL() << "aucune exception";
    } catch (const BaseVersionSuperieureError& err) {
        // The versions of a file are integers, but the exception carries them as text, as it does
        // for revision ids.
        EXPECT_EQ(err.version_base, "9");
        EXPECT_EQ(err.version_code, "4");
    }
    EXPECT_EQ(version_schema(*e), 9);
    // The three columns of ClientV2 are absent, so the refusal came before any column was added.
    EXPECT_EQ(e->colonnes("clients"), (std::vector<std::string>{"id", "nom"}));
    EXPECT_TRUE(executees.empty());
}

TEST_F(FichierSociete, une_etape_qui_echoue_ne_laisse_rien) {
    auto e = bd.base().emprunter();
    creer_tables_manquantes(*e, {&ClientV1::table()});
    fixer_version_schema(*e, 1);
    std::vector<Etape> cassee{{2, [](Connexion& c) { c.executer("INSERT INTO inexistante VALUES (1)"); }}};
    EXPECT_THROW(migrer_fichier(*e, 2, cassee, {&ClientV2::table()}), ErreurBase);
    EXPECT_EQ(version_schema(*e), 1);
    // Columns are added before the steps run, and here they are gone again. The additions, the
    // steps and the version number succeed or fail together.
    EXPECT_EQ(e->colonnes("clients"), (std::vector<std::string>{"id", "nom"}));
}

TEST_F(FichierSociete, deux_ouvertures_simultanees_executent_chaque_etape_une_fois) {
    {
        auto e = bd.base().emprunter();
        creer_tables_manquantes(*e, {&ClientV1::table()});
        fixer_version_schema(*e, 1);
    }
    DeuxAppelants deux;
    std::vector<Etape> etapes{{2, [&](Connexion& c) {
                                   // Inside an SQL string a quote is written twice, so the stored
                                   // name contains a single one.
                                   c.executer("INSERT INTO clients (nom) VALUES ('ajouté par l''étape 2')");
                                   deux.dans_l_etape();
                               }}};
    std::vector<int> versions;
    // The call below runs on two threads that share versions, so push_back needs the lock.
    std::mutex m;
    deux.lancer(bd.base(), [&](Connexion& c) {
        // ClientV1 matches the table already there, so no column is added and the step is the only
        // work to do.
        int v = migrer_fichier(c, 2, etapes, {&ClientV1::table()});
        std::lock_guard l(m);
        versions.push_back(v);
    });
    auto e = bd.base().emprunter();
    EXPECT_EQ(e->scalaire<int>("SELECT COUNT(*) FROM clients"), 1);
    EXPECT_EQ(version_schema(*e), 2);
    // The two calls may record their results in either order. The one that migrated returns 1, and
    // the one that waited finds the file at 2 and returns that.
    std::sort(versions.begin(), versions.end());
    EXPECT_EQ(versions, (std::vector<int>{1, 2})) << "seul celui qui a migré rend la version d'avant";
}

}  // namespace
}  // namespace sorvane::db::test
