// Times the table mapper: inserting N entries in one transaction, loading
// them back, and a SUM … GROUP BY over them, on a temporary SQLite file and,
// when SORVANE_TEST_PG_URL is set, on PostgreSQL. Prints figures.
//   bench_db_mapper [N]   (default 100000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/db/db.hpp"

using namespace sorvane;
using namespace sorvane::db;

namespace {

// Runs one fixed sequence on each database it is given: recreate a small ledger table, insert
// rows, read them back, aggregate, drop the table. mesurer does this on a single borrowed
// connection, and main calls it once per database. The row struct and its column description drive
// creation, insertion and reading, while the aggregate is hand-written SQL that repeats the table
// and column names, so a rename has to be made in both places.
struct Ligne_ecriture {
    std::int64_t id = 0;
    std::int64_t societe_id = 0;
    std::string compte;
    Montant debit;
    Montant credit;
    std::chrono::year_month_day date_ecriture{};
    std::optional<std::string> lettrage;
    static const Table<Ligne_ecriture>& table() {
        // Built on the first call and kept for the whole run, so the address handed to
        // creer_tables_manquantes stays valid.
        static const Table<Ligne_ecriture> t{"bench_lignes",
                                             Tenant::societe("societe_id"),
                                             {cle("id", &Ligne_ecriture::id),
                                              colonne("societe_id", &Ligne_ecriture::societe_id).non_nul(),
                                              colonne("compte", &Ligne_ecriture::compte).texte(20).non_nul(),
                                              colonne("debit", &Ligne_ecriture::debit).non_nul(),
                                              colonne("credit", &Ligne_ecriture::credit).non_nul(),
                                              colonne("date_ecriture", &Ligne_ecriture::date_ecriture).non_nul(),
                                              colonne("lettrage", &Ligne_ecriture::lettrage).texte(10)},
                                             {{"ix_bench_lignes_compte", {"societe_id", "compte"}}}};
        return t;
    }
};

double secondes(std::chrono::steady_clock::time_point debut) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - debut).count();
}

void mesurer(const char* nom, Base& base, int n) {
    auto e = base.emprunter();
    // A table left by an interrupted run would still hold its rows and swell the counts.
    e->executer("DROP TABLE IF EXISTS bench_lignes");
    creer_tables_manquantes(*e, {&Ligne_ecriture::table()});
    auto p = Portee::societe(1);
    using namespace std::chrono;

    auto t0 = steady_clock::now();
    e->commencer();
    for (int i = 0; i < n; ++i) {
        // The data depends on i alone, so runs are comparable: i = 51 gives account "402", a debit
        // of 5100 centimes and 21 February 2024. Accounts cycle through 50 values, 401 to 450.
        Ligne_ecriture l{0, 0, std::to_string(401 + i % 50), Montant::depuis_centimes(i % 997 * 100), Montant{},
                         sys_days{2024y / 1 / 1} + days{i % 365}, std::nullopt};
        inserer(*e, p, l);
    }
    // The commit falls inside the timed span, as part of the cost of inserting.
    e->valider();
    double t_ins = secondes(t0);

    t0 = steady_clock::now();
    auto toutes = lister<Ligne_ecriture>(*e, p);
    double t_lis = secondes(t0);

    t0 = steady_clock::now();
    // This query does not receive p, so it has to filter on the company itself.
    auto soldes = e->lignes("SELECT compte, SUM(debit) - SUM(credit) AS solde FROM bench_lignes WHERE societe_id = ? "
                            "GROUP BY compte ORDER BY compte",
                            {1});
    double t_sum = secondes(t0);
    e->executer("DROP TABLE bench_lignes");

    std::printf("%-11s N=%d  insertion %.3f s (%.0f lignes/s)  lecture %.3f s (%zu)  SUM GROUP BY %.4f s (%zu comptes)\n",
                nom, n, t_ins, n / t_ins, t_lis, toutes.size(), t_sum, soldes.size());
}

}  // namespace

int main(int argc, char** argv) {
    int n = argc > 1 ? std::atoi(argv[1]) : 100000;
    auto dossier = std::filesystem::temp_directory_path() / "sorvane_bench_db";
    std::filesystem::create_directories(dossier);
    {
        // The inner block destroys the base before remove_all deletes the folder that holds its
        // file.
        auto base = Base::ouvrir("sqlite:///" + (dossier / "bench.db").string());
        mesurer("SQLite", *base, n);
    }
    std::filesystem::remove_all(dossier);
    if (const char* url = std::getenv("SORVANE_TEST_PG_URL")) {
        auto base = Base::ouvrir(url);
        mesurer("PostgreSQL", *base, n);
    }
}
