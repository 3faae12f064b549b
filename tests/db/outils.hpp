// Test helpers of db/: a fresh database of either dialect per test (a temp
// SQLite file, or a private schema of the PostgreSQL server named by
// SORVANE_TEST_PG_URL, so that tests can run in parallel), and sample tables
// with every column type.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "app/db/connexion.hpp"
#include "app/db/mapper.hpp"
#include "app/db/schema.hpp"
#include "tests/commun/outils_requis.hpp"

namespace sorvane::db::test {

using namespace std::chrono;

// Gives each database test its own empty database and removes it afterwards. Directory and schema
// names combine random bits, which keep separate processes apart, with an atomic counter, which
// separates calls within one process. SurLesDeuxBases builds a BaseDeTest for the dialect received
// as test parameter and destroys it in TearDown, and the two macros choose the dialects a fixture
// runs on. The sample structs each pair their members with a static Table declaration, which the
// mapper and schema tests pass to the functions they check.
inline std::string nom_unique(const std::string& prefixe) {
    static std::atomic<int> n{0};
    // 64 random bits: what a killed test left behind never meets a new name.
    std::random_device rd;
    // The cast to 64 bits must come before the shift: shifting a 32-bit value by 32 is undefined.
    unsigned long long alea = (static_cast<unsigned long long>(rd()) << 32) ^ rd();
    // Sixteen hexadecimal digits, zero-padded by the format below, plus the terminating null.
    char hexa[17];
    std::snprintf(hexa, sizeof hexa, "%016llx", alea);
    return prefixe + hexa + "_" + std::to_string(++n);
}

// Returns null when the variable is unset or empty, so callers have a single case to test.
inline const char* url_pg() {
    const char* u = std::getenv("SORVANE_TEST_PG_URL");
    return (u && *u) ? u : nullptr;
}

// One empty database for one test; removed at the end.
class BaseDeTest {
public:
    // For PostgreSQL the server URL must be set, since url_pg() is turned into a string without a
    // null check. SetUp below skips the test before getting here when no server is available.
    explicit BaseDeTest(Dialecte d) : dialecte_(d) {
        if (d == Dialecte::SQLite) {
            dossier_ = std::filesystem::temp_directory_path() / nom_unique("sorvane_db_");
            std::filesystem::create_directories(dossier_);
            uri_ = "sqlite:///" + (dossier_ / "base.db").string();
        } else {
            schema_ = nom_unique("t_");
            std::string base = url_pg();
            {
                // The schema is created through the plain URL, on a Base local to this block,
                // before the connections that will work inside it are opened.
                auto admin = Base::ouvrir(base);
                admin->emprunter()->executer("CREATE SCHEMA " + schema_);
            }
            // Connections opened with this URI start with search_path on the private schema, so
            // table names without a schema land there. %3D is an encoded equals sign inside the
            // value of options. A URL ending in /db gets "?options=...", and one ending in
            // /db?sslmode=disable gets "&options=...".
            uri_ = base + (base.find('?') == std::string::npos ? "?" : "&") + "options=-csearch_path%3D" + schema_;
        }
        base_ = Base::ouvrir(uri_);
    }
    ~BaseDeTest() {
        // Closed explicitly before the files or the schema go away: partage() may have handed out
        // other owners, in which case reset() alone would not destroy the Base.
        base_->fermer();
        base_.reset();
        if (dialecte_ == Dialecte::SQLite) {
            // With an error code, a directory that cannot be removed does not throw out of the
            // destructor.
            std::error_code ec;
            std::filesystem::remove_all(dossier_, ec);
        } else {
            auto admin = Base::ouvrir(url_pg());
            admin->emprunter()->executer("DROP SCHEMA " + schema_ + " CASCADE");
        }
    }
    Base& base() { return *base_; }
    // Shares ownership of the Base, for code that takes a shared_ptr rather than a reference.
    std::shared_ptr<Base> partage() { return base_; }
    const std::string& uri() const { return uri_; }
    const std::filesystem::path& dossier() const { return dossier_; }

private:
    Dialecte dialecte_;
    std::filesystem::path dossier_;
    std::string schema_;
    std::string uri_;
    std::shared_ptr<Base> base_;
};

// A fixture run once per dialect; PostgreSQL cases are skipped without a server.
class SurLesDeuxBases : public ::testing::TestWithParam<Dialecte> {
protected:
    // After a skip bd_ stays null, so a derived SetUp must test IsSkipped() before it calls
    // base().
    void SetUp() override {
        if (GetParam() == Dialecte::PostgreSQL && !::sorvane::test::pg_de_test_disponible())
            GTEST_SKIP() << "SORVANE_TEST_PG_URL non défini";
        bd_ = std::make_unique<BaseDeTest>(GetParam());
    }
    void TearDown() override { bd_.reset(); }
    Base& base() { return bd_->base(); }
    std::unique_ptr<BaseDeTest> bd_;
};

// Used as the suffix of the test name, as in
// Dialectes/Mapper.une_cle_supprimee_n_est_jamais_redonnee/SQLite.
inline std::string nom_dialecte(const ::testing::TestParamInfo<Dialecte>& i) {
    return i.param == Dialecte::SQLite ? "SQLite" : "PostgreSQL";
}

// Names are fully qualified so that the macro works from any namespace.
#define SORVANE_SUR_LES_DEUX_BASES(Fixture)                                                                       \
    INSTANTIATE_TEST_SUITE_P(Dialectes, Fixture,                                                                  \
                             ::testing::Values(::sorvane::db::Dialecte::SQLite, ::sorvane::db::Dialecte::PostgreSQL), \
                             ::sorvane::db::test::nom_dialecte)

// A fixture whose cases belong to PostgreSQL alone (what a single-writer SQLite file cannot show),
// registered there only.
#define SORVANE_SUR_POSTGRESQL(Fixture)                                                                  \
    INSTANTIATE_TEST_SUITE_P(Dialectes, Fixture, ::testing::Values(::sorvane::db::Dialecte::PostgreSQL), \
                             ::sorvane::db::test::nom_dialecte)

// ---------------------------------------------------------------- sample tables

struct Cabinet {
    std::int64_t id = 0;
    std::string nom;
    static const Table<Cabinet>& table() {
        // The tenant column is the row's own id, so a cabinet scope sees its own row and no other.
        // The static is built on the first call and lives until the program ends, which keeps
        // pointers to it valid.
        static const Table<Cabinet> t{"cabinets", Tenant::cabinet("id"),
                                      {cle("id", &Cabinet::id), colonne("nom", &Cabinet::nom).texte(100).non_nul()}};
        return t;
    }
};

// Every member type, plain and optional.
struct Utilisateur {
    std::int64_t id = 0;
    std::int64_t cabinet_id = 0;
    std::string email;
    std::optional<std::string> nom;
    bool is_admin = false;
    std::optional<bool> accepte_cgu;
    int rang = 0;
    std::optional<int> rang_precedent;
    double taux = 0;
    std::optional<double> taux_special;
    Montant solde;
    std::optional<Montant> plafond;
    // A default-constructed year_month_day is not guaranteed to hold a valid date, and the column
    // is NOT NULL, so a real date is given here.
    year_month_day entree{2000y / 1 / 1};
    std::optional<year_month_day> sortie;
    Horodatage cree_le{};
    std::optional<Horodatage> verrouille_jusqu_a;

    // Optional members are declared without non_nul() and plain ones with it, so NULL is allowed
    // exactly where the struct can hold an empty value.
    static const Table<Utilisateur>& table() {
        static const Table<Utilisateur> t{
            "utilisateurs",
            Tenant::cabinet("cabinet_id"),
            {
                cle("id", &Utilisateur::id),
                colonne("cabinet_id", &Utilisateur::cabinet_id).non_nul().reference("cabinets"),
                colonne("email", &Utilisateur::email).texte(120).non_nul().unique(),
                colonne("nom", &Utilisateur::nom).texte(80),
                colonne("is_admin", &Utilisateur::is_admin).non_nul().defaut(false),
                colonne("accepte_cgu", &Utilisateur::accepte_cgu),
                colonne("rang", &Utilisateur::rang).non_nul(),
                colonne("rang_precedent", &Utilisateur::rang_precedent),
                colonne("taux", &Utilisateur::taux).non_nul(),
                colonne("taux_special", &Utilisateur::taux_special),
                colonne("solde", &Utilisateur::solde).non_nul().defaut(0),
                colonne("plafond", &Utilisateur::plafond),
                colonne("entree", &Utilisateur::entree).non_nul(),
                colonne("sortie", &Utilisateur::sortie),
                colonne("cree_le", &Utilisateur::cree_le).non_nul(),
                colonne("verrouille_jusqu_a", &Utilisateur::verrouille_jusqu_a),
            },
            {{"ix_utilisateurs_cabinet", {"cabinet_id"}}}};
        return t;
    }
    // Compares every member, id and tenant included, and doubles exactly. The round trip tests
    // depend on this.
    bool operator==(const Utilisateur&) const = default;
};

// Its reference to cabinets cascades, unlike the one in Utilisateur: deleting a cabinet deletes
// its companies. The sigle is unique within a cabinet, not across the table.
struct Societe {
    std::int64_t id = 0;
    std::int64_t cabinet_id = 0;
    std::string raison_sociale;
    std::string sigle;
    static const Table<Societe>& table() {
        static const Table<Societe> t{
            "societes",
            Tenant::cabinet("cabinet_id"),
            {cle("id", &Societe::id),
             colonne("cabinet_id", &Societe::cabinet_id).non_nul().reference("cabinets").en_cascade(),
             colonne("raison_sociale", &Societe::raison_sociale).texte(200).non_nul(),
             colonne("sigle", &Societe::sigle).texte(20).non_nul()},
            {},
            {{"uq_societes_cabinet_sigle", {"cabinet_id", "sigle"}}}};
        return t;
    }
};

// Scoped by company rather than by cabinet, so a cabinet scope is refused on this table.
// societe_id has no foreign key, and entries can be written for a company without a row.
struct Ecriture {
    std::int64_t id = 0;
    std::int64_t societe_id = 0;
    std::string compte;
    Montant debit;
    std::optional<std::string> lettrage;
    static const Table<Ecriture>& table() {
        static const Table<Ecriture> t{"ecritures",
                                       Tenant::societe("societe_id"),
                                       {cle("id", &Ecriture::id), colonne("societe_id", &Ecriture::societe_id).non_nul(),
                                        colonne("compte", &Ecriture::compte).texte(20).non_nul(),
                                        colonne("debit", &Ecriture::debit).non_nul(),
                                        colonne("lettrage", &Ecriture::lettrage).texte(10)},
                                       {{"ix_ecritures_compte", {"societe_id", "compte"}}}};
        return t;
    }
};

// A global table: no tenant.
struct Parametre {
    std::int64_t id = 0;
    // Stored in the column "cle", which is the name to use in SQL conditions.
    std::string cle_param;
    std::string valeur;
    static const Table<Parametre>& table() {
        static const Table<Parametre> t{"parametres",
                                        Tenant::aucun(),
                                        {cle("id", &Parametre::id), colonne("cle", &Parametre::cle_param).texte(50).unique(),
                                         colonne("valeur", &Parametre::valeur)}};
        return t;
    }
};

// The pointers refer to function-local statics, so they stay valid after the vector is gone.
inline std::vector<const TableBase*> tables_exemple() {
    // Out of dependency order on purpose: creation must sort them.
    return {&Utilisateur::table(), &Societe::table(), &Ecriture::table(), &Parametre::table(), &Cabinet::table()};
}

}  // namespace sorvane::db::test
