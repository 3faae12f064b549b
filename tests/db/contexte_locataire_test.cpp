// The tenant a connection carries: the mapper adds it to every select, update and delete of a
// tenant table whatever the Portee says, and refuses to write a row of another tenant; on
// PostgreSQL every transaction begins with the matching settings.
#include <chrono>
#include <functional>
#include <optional>

#include "app/db/reglages.hpp"
#include "app/db/sql.hpp"
#include "tests/db/outils.hpp"

using namespace sorvane::db;
using namespace sorvane::db::test;

namespace {

struct ContexteLocataireTest : SurLesDeuxBases {
    std::int64_t a = 0, b = 0;
    void SetUp() override {
        SurLesDeuxBases::SetUp();
        if (IsSkipped()) return;
        auto c = base().emprunter();
        creer_tables_manquantes(*c, {&Cabinet::table(), &Ecriture::table()});
        Cabinet ca{0, "A"}, cb{0, "B"};
        a = inserer(*c, Portee::sans_filtre("test"), ca);
        b = inserer(*c, Portee::sans_filtre("test"), cb);
        for (std::int64_t s : {a * 100, b * 100}) {
            Ecriture e;
            e.societe_id = s;
            e.compte = "401" + std::to_string(s);
            inserer(*c, Portee::societe(s), e);
        }
    }
    void TearDown() override {
        filtre_locataire_actif(true);
        SurLesDeuxBases::TearDown();
    }
};

std::vector<std::string> comptes(Connexion& c) {
    std::vector<std::string> r;
    for (const auto& e : lister<Ecriture>(c, Portee::sans_filtre("tout"))) r.push_back(e.compte);
    return r;
}

TEST_P(ContexteLocataireTest, LeFiltreSAjouteALaPorteeEtRienSansContexte) {
    auto c = base().emprunter();
    struct Cas {
        std::optional<ContexteLocataire> ctx;
        std::vector<std::string> ecritures;
        std::int64_t cabinets;
    };
    const std::vector<Cas> cas{
        {std::nullopt, {"401" + std::to_string(a * 100), "401" + std::to_string(b * 100)}, 2},
        {ContexteLocataire{}, {}, 0},
        {ContexteLocataire{a, std::nullopt}, {}, 1},
        {ContexteLocataire{a, a * 100}, {"401" + std::to_string(a * 100)}, 1},
        {ContexteLocataire{b, b * 100}, {"401" + std::to_string(b * 100)}, 1},
    };
    for (const auto& k : cas) {
        c->definir_contexte(k.ctx);
        EXPECT_EQ(comptes(*c), k.ecritures);
        EXPECT_EQ(compter<Cabinet>(*c, Portee::sans_filtre("tout")), k.cabinets);
    }
    // Another tenant's row can be neither read, changed, deleted nor written.
    c->definir_contexte(std::nullopt);
    auto eb = premier<Ecriture>(*c, Portee::societe(b * 100))->id;
    c->definir_contexte(ContexteLocataire{a, a * 100});
    EXPECT_FALSE(charger<Cabinet>(*c, Portee::sans_filtre("tout"), b));
    Cabinet cb{b, "pris"};
    EXPECT_FALSE(mettre_a_jour(*c, Portee::sans_filtre("tout"), cb));
    EXPECT_FALSE(supprimer<Ecriture>(*c, Portee::sans_filtre("tout"), eb));
    Ecriture e;
    e.societe_id = b * 100;
    e.compte = "intrus";
    EXPECT_THROW(inserer(*c, Portee::sans_filtre("tout"), e), std::logic_error);
    c->definir_contexte(std::nullopt);
    EXPECT_EQ(charger<Cabinet>(*c, Portee::sans_filtre("tout"), b)->nom, "B");
    EXPECT_EQ(comptes(*c).size(), 2u);
}

TEST_P(ContexteLocataireTest, LeCommutateurDesTestsCoupeLeFiltre) {
    auto c = base().emprunter();
    c->definir_contexte(ContexteLocataire{a, a * 100});
    filtre_locataire_actif(false);
    EXPECT_EQ(comptes(*c).size(), 2u);
    filtre_locataire_actif(true);
    EXPECT_EQ(comptes(*c).size(), 1u);
}

// The cases that belong to PostgreSQL alone, registered there only.
struct ContexteLocatairePostgreSQL : ContexteLocataireTest {};

TEST_P(ContexteLocatairePostgreSQL, ChaqueTransactionPorteLesReglagesDuContexte) {
    auto c = base().emprunter();
    const char* lire = "SELECT current_setting('sorvane.cabinet_id', true) || '/' || current_setting('sorvane.societe_id', true)";
    c->definir_contexte(ContexteLocataire{a, std::nullopt});
    // A statement outside a transaction gets one of its own, with the settings.
    EXPECT_EQ(c->scalaire<std::string>(lire), std::to_string(a) + "/");
    c->commencer();
    EXPECT_EQ(c->scalaire<std::string>(lire), std::to_string(a) + "/");
    // A société bound during the transaction applies at once.
    c->definir_contexte(ContexteLocataire{a, a * 100});
    EXPECT_EQ(c->scalaire<std::string>(lire), std::to_string(a) + "/" + std::to_string(a * 100));
    c->valider();
    // Settings are local to the transaction: a connection without tenant keeps none.
    c->definir_contexte(std::nullopt);
    EXPECT_EQ(c->scalaire<std::string>(lire), "/");
}

TEST_P(ContexteLocataireTest, LesTransactionsImbriqueesSontDesPointsDeSauvegarde) {
    auto c = base().emprunter();
    EXPECT_THROW((c->commencer(), c->commencer()), std::logic_error);
    c->annuler();
    c->permettre_imbrication(true);
    c->commencer();
    c->executer("UPDATE cabinets SET nom = 'A1' WHERE id = ?", {a});
    c->commencer();
    c->executer("UPDATE cabinets SET nom = 'B1' WHERE id = ?", {b});
    c->annuler();  // the inner work only
    c->commencer();
    c->executer("UPDATE cabinets SET nom = 'B2' WHERE id = ?", {b});
    c->valider();
    EXPECT_TRUE(c->en_transaction());
    c->valider();
    EXPECT_FALSE(c->en_transaction());
    EXPECT_EQ(c->scalaire<std::string>("SELECT nom FROM cabinets WHERE id = ?", {a}), "A1");
    EXPECT_EQ(c->scalaire<std::string>("SELECT nom FROM cabinets WHERE id = ?", {b}), "B2");
}

TEST_P(ContexteLocatairePostgreSQL, LesLecturesGroupeesPartagentUneTransactionSansLaCompterOuverte) {
    auto c = base().emprunter();
    auto autre = base().emprunter();
    auto nom = [&](std::int64_t id) { return autre->scalaire<std::string>("SELECT nom FROM cabinets WHERE id = ?", {id}); };
    const char* debut = "SELECT transaction_timestamp()::text";
    const char* lire = "SELECT current_setting('sorvane.cabinet_id', true) || '/' || current_setting('sorvane.societe_id', true)";
    c->grouper_lectures(true);
    c->definir_contexte(ContexteLocataire{a, a * 100});
    // Reads share one transaction begun with the tenant, which never counts as open.
    auto t1 = c->scalaire<std::string>(debut);
    EXPECT_EQ(c->scalaire<std::string>(lire), std::to_string(a) + "/" + std::to_string(a * 100));
    EXPECT_EQ(c->scalaire<std::string>(debut), t1);
    EXPECT_FALSE(c->en_transaction());
    // A write outside a transaction is committed at once, and the next read begins afresh.
    c->executer("UPDATE cabinets SET nom = 'A1' WHERE id = ?", {a});
    EXPECT_EQ(nom(a), "A1");
    EXPECT_NE(c->scalaire<std::string>(debut), t1);
    // So is the work of a helper that runs in the caller's transaction or else in its own.
    dans_une_transaction(*c, [&] { c->executer("UPDATE cabinets SET nom = 'A2' WHERE id = ?", {a}); });
    EXPECT_EQ(nom(a), "A2");
    // A failed read leaves nothing behind: the next one runs.
    c->scalaire<std::string>(lire);
    EXPECT_THROW(c->scalaire("SELECT 1 / 0"), ErreurBase);
    EXPECT_EQ(c->scalaire<std::string>(lire), std::to_string(a) + "/" + std::to_string(a * 100));
    // A transaction begun after reads carries on theirs, now the caller's own: rolled back,
    // its write is gone.
    auto t2 = c->scalaire<std::string>(debut);
    c->commencer();
    EXPECT_TRUE(c->en_transaction());
    EXPECT_EQ(c->scalaire<std::string>(debut), t2);
    c->executer("UPDATE cabinets SET nom = 'A3' WHERE id = ?", {a});
    c->annuler();
    EXPECT_EQ(nom(a), "A2");
    EXPECT_FALSE(c->en_transaction());
    // Another tenant takes over the reads' transaction with its own settings, and sees its rows
    // only; without a tenant the reads end.
    auto t3 = c->scalaire<std::string>(debut);
    EXPECT_EQ(comptes(*c), std::vector<std::string>{"401" + std::to_string(a * 100)});
    c->definir_contexte(ContexteLocataire{b, b * 100});
    EXPECT_EQ(c->scalaire<std::string>(lire), std::to_string(b) + "/" + std::to_string(b * 100));
    EXPECT_EQ(comptes(*c), std::vector<std::string>{"401" + std::to_string(b * 100)});
    EXPECT_EQ(c->scalaire<std::string>(debut), t3);
    c->definir_contexte(ContexteLocataire{b, std::nullopt});
    EXPECT_TRUE(comptes(*c).empty());
    c->definir_contexte(std::nullopt);
    EXPECT_NE(c->scalaire<std::string>(debut), t3);
}

TEST_P(ContexteLocatairePostgreSQL, LesReglagesPartentAvecLInstructionSuivante) {
    auto c = base().emprunter();
    // With a parameter: such statements carry the settings owed before them.
    const char* lire = "SELECT current_setting('sorvane.cabinet_id', true) || '/' || "
                       "current_setting('sorvane.societe_id', true) || '/' || CAST(? AS text)";
    auto vu = [](std::int64_t k, std::int64_t s, const char* marque) {
        return std::to_string(k) + "/" + std::to_string(s) + "/" + marque;
    };
    c->grouper_lectures(true);
    c->definir_contexte(ContexteLocataire{a, a * 100});
    EXPECT_EQ(c->scalaire<std::string>(lire, {"x"}), vu(a, a * 100, "x"));
    // A change of tenant in the reads reaches a streamed read...
    c->definir_contexte(ContexteLocataire{b, b * 100});
    std::string lu;
    c->parcourir(lire, {"p"}, [&](const LigneLue& l) { lu = l.valeur(0).comme<std::string>(); });
    EXPECT_EQ(lu, vu(b, b * 100, "p"));
    // ...and outlives a savepoint rolled back after it.
    c->definir_contexte(ContexteLocataire{a, a * 100});
    c->permettre_imbrication(true);
    c->commencer();
    c->commencer();
    c->executer("UPDATE cabinets SET nom = 'A9' WHERE id = ?", {a});
    c->annuler();
    EXPECT_EQ(c->scalaire<std::string>(lire, {"s"}), vu(a, a * 100, "s"));
    c->annuler();
    c->permettre_imbrication(false);
    // The first statement of a transaction failing leaves none open, and the next runs.
    c->grouper_lectures(false);
    EXPECT_THROW(c->scalaire("SELECT 1 / CAST(? AS integer)", {0}), ErreurBase);
    EXPECT_FALSE(c->en_transaction());
    EXPECT_EQ(c->scalaire<std::string>(lire, {"y"}), vu(a, a * 100, "y"));
    EXPECT_NE(c->scalaire<std::string>("SELECT nom FROM cabinets WHERE id = ?", {a}), "A9");
}

// The pool's settings hold the same in a transaction however it begins: by a script (a write, a
// snapshot), in one exchange with a statement with parameters, or with one without. A list given
// whole is read as the setting's own syntax reads it, and a quote in a value is a quote.
TEST_P(ContexteLocatairePostgreSQL, LesReglagesDuPoolValentQuelQueSoitLeDebut) {
    auto b = Base::ouvrir(bd_->uri());
    regler(*b, ReglagesPool{.reglages = {{"search_path", "absent_du_test, public"}, {"application_name", "l'essai"},
                                         {"statement_timeout", "7s"}}});
    auto c = b->emprunter();
    c->definir_contexte(ContexteLocataire{a, a * 100});
    const std::string lire = "SELECT current_setting('search_path') || '|' || current_setting('application_name') || '|' || "
                             "current_setting('statement_timeout') || '|' || current_setting('sorvane.societe_id', true)";
    const std::string attendu = "absent_du_test, public|l'essai|7s|" + std::to_string(a * 100);
    struct Cas {
        const char* nom;
        std::function<std::string()> lu;
    };
    for (const Cas& k : {Cas{"sans paramètre", [&] { return c->scalaire<std::string>(lire); }},
                         Cas{"avec un paramètre", [&] { return c->scalaire<std::string>(lire + " || CAST(? AS text)", {""}); }},
                         Cas{"transaction d'écriture", [&] {
                                 c->commencer();
                                 auto r = c->scalaire<std::string>(lire);
                                 c->valider();
                                 return r;
                             }},
                         Cas{"instantané", [&] {
                                 c->commencer_instantane();
                                 auto r = c->scalaire<std::string>(lire);
                                 c->valider();
                                 return r;
                             }}})
        EXPECT_EQ(k.lu(), attendu) << k.nom;
}

// On a connection straight to the server, the exchange that begins a transaction (the beginning,
// the pool's settings, the request's first read) runs prepared statements once they were met, as
// the later exchanges do: no mark of the server connection to read first. Through a pooler the same
// exchange is parsed every time (the pgbouncer tests).
TEST_P(ContexteLocatairePostgreSQL, LePremierEchangeDUneTransactionDirecteEstPrepare) {
    auto b = Base::ouvrir(bd_->uri());
    regler(*b, ReglagesPool{.reglages = {{"statement_timeout", "7s"}}});
    auto c = b->emprunter();
    c->definir_contexte(ContexteLocataire{a, a * 100});
    c->grouper_lectures(true);
    const std::string lire = "SELECT nom || CAST(? AS text) FROM cabinets WHERE id = ?";
    const auto nom = c->scalaire<std::string>("SELECT nom FROM cabinets WHERE id = ?", {a});
    c->valider();
    for (int i = 0; i < 5; ++i) {
        // The read begins the transaction in its exchange; the write transaction takes it over.
        EXPECT_EQ(c->scalaire<std::string>(lire, {std::to_string(i), a}), nom + std::to_string(i));
        c->commencer();
        EXPECT_EQ(c->scalaire<std::string>("SELECT current_setting('statement_timeout')"), "7s");
        c->valider();
    }
    auto servie = [&](const std::string& extrait) {
        return c->scalaire<int>("SELECT COALESCE(SUM(generic_plans + custom_plans), 0) FROM pg_prepared_statements "
                                "WHERE statement LIKE ?", {"%" + extrait + "%"});
    };
    EXPECT_GE(servie("nom || CAST("), 3) << "la lecture qui commence la transaction";
    EXPECT_GE(servie("set_config('statement_timeout'"), 3) << "les réglages du pool";
    c->valider();
}

// A statement that gets nothing from the server for the probed silence asks whether the server
// still answers: a slow statement on a live server goes on to its end, one on a server that no
// longer answers is given up then (08006, the connection dropped), long before `silence_max`.
TEST_P(ContexteLocatairePostgreSQL, LeSilenceDuServeurSondeNAbandonneQueSIlNeRepondPlus) {
    struct Cas {
        const char* nom;
        std::optional<bool> repond;  // none: no probe
        bool abandonnee;
    };
    for (const Cas& k : {Cas{"sans sonde", std::nullopt, false}, Cas{"serveur vivant", true, false},
                         Cas{"serveur muet", false, true}}) {
        auto b = Base::ouvrir(bd_->uri());
        int sondages = 0;
        ReglagesPool r{.silence_max = std::chrono::seconds(20)};
        if (k.repond) {
            r.silence_sondee = std::chrono::milliseconds(300);
            r.base_repond = [&] { return ++sondages, *k.repond; };
        }
        regler(*b, std::move(r));
        auto c = b->emprunter();
        const auto debut = std::chrono::steady_clock::now();
        try {
            c->scalaire("SELECT pg_sleep(1.2)");
            EXPECT_FALSE(k.abandonnee) << k.nom;
        } catch (const ErreurBase& e) {
            EXPECT_TRUE(k.abandonnee) << k.nom << " : " << e.what();
            EXPECT_EQ(e.code, "08006") << k.nom;
            EXPECT_FALSE(c->utilisable()) << k.nom;
        }
        const auto duree = std::chrono::steady_clock::now() - debut;
        if (k.abandonnee) EXPECT_LT(duree, std::chrono::milliseconds(1000)) << k.nom;
        // Probed at each 300 ms of silence while the server answers, once when it does not.
        if (!k.repond) EXPECT_EQ(sondages, 0);
        else if (*k.repond) EXPECT_TRUE(sondages >= 3 && sondages <= 4) << sondages;
        else EXPECT_EQ(sondages, 1);
    }
}

SORVANE_SUR_LES_DEUX_BASES(ContexteLocataireTest);
SORVANE_SUR_POSTGRESQL(ContexteLocatairePostgreSQL);

}  // namespace
