// Time of « Valider les écritures » on a year of about `nb_lignes` entry lines (entries of two
// lines, dated over 2024), committed, then of « Vérifier l'intégrité » of the chain it made: on the
// desktop file, and on the on-line database when SORVANE_TEST_PG_URL names a cluster
// (bench/validation.sh starts one that syncs its commits). The books are written in SQL before
// the clock starts. Goals: under 10 s on the file, under 30 s on PostgreSQL, for 1 M lines.
//
//   bench_app_validation [nb_lignes=1000000] [sqlite|postgresql|les-deux]
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <optional>
#include <string>

#include "app/comptabilite/validation_ecritures.hpp"
#include "app/socle/config.hpp"
#include "tests/fixtures/en_ligne.hpp"
#include "tests/fixtures/fixtures.hpp"

using namespace sorvane;
using namespace std::chrono;

namespace {

double secondes_depuis(steady_clock::time_point t) { return duration<double>(steady_clock::now() - t).count(); }

// The UPDATE of the floor on `table`: what a validation writes, computed by the database alone.
std::string maj_plancher(const std::string& table, int64_t sid, bool en_ligne) {
  // The identifier goes into the text itself because the script is run by a command-line client,
  // which receives no bound parameters.
  const std::string s = std::to_string(sid);
  // Ranks run from 1 in date order, ties broken by id, over the société's entries that have no
  // number yet. The hash column gets the rank padded with zeros to 64 characters, so rank 42 gives
  // 62 zeros then 42: a value of fixed width with no hashing to pay for.
  return "UPDATE " + table + " SET numero_validation = n.rang, date_validation = '2025-01-15', empreinte = " +
         std::string(en_ligne ? "lpad(n.rang::text, 64, '0')" : "printf('%064d', n.rang)") +
         " FROM (SELECT id, row_number() OVER (ORDER BY date_ecriture, id) AS rang FROM " + table + " WHERE societe_id = " + s + " AND numero_validation IS NULL "
         "AND date_ecriture <= '2024-12-31') n WHERE " + table + ".id = n.id AND " + table + ".societe_id = " + s + ";\n";
}

// Runs `script` through `client` (its standard input), timed; -1 when the client fails.
double chrono_client(const std::string& client, const std::string& script) {
  const std::string fichier = (std::filesystem::temp_directory_path() / "plancher_validation.sql").string();
  if (FILE* f = std::fopen(fichier.c_str(), "w")) {
    std::fputs(script.c_str(), f);
    std::fclose(f);
  }
  // The clock starts once the script is on disk, so the figure includes starting the client and
  // opening its database, but not writing the script.
  auto t = steady_clock::now();
  const int rc = std::system((client + " < " + fichier + " > /dev/null").c_str());
  const double s = secondes_depuis(t);
  std::filesystem::remove(fichier);
  // The -1 is passed on by plancher and printed as -1.00 s; the run itself goes on.
  return rc == 0 ? s : -1;
}

// The floor of the validation of société `sid`'s books, as the client alone writes them.
double plancher(db::Connexion& c, bool en_ligne, int64_t sid, const std::string& fichier_societe,
                const std::string& url) {
  if (en_ligne) {
    // psql opens a session of its own, so the schema of this connection is read here and set again
    // at the head of the script.
    const std::string schema = c.scalaire<std::string>("SELECT current_schema()");
    c.executer("DROP TABLE IF EXISTS plancher_ecritures");
    // An ordinary table, since a temporary one would be invisible to psql's session. INCLUDING ALL
    // brings the indexes, whose upkeep the floor then pays, but LIKE copies neither triggers nor
    // foreign keys.
    c.executer("CREATE TABLE plancher_ecritures (LIKE ecritures INCLUDING ALL)");
    c.executer("INSERT INTO plancher_ecritures SELECT * FROM ecritures WHERE societe_id = ?", {sid});
    c.executer("ANALYZE plancher_ecritures");
    // Without ON_ERROR_STOP psql would carry on after an SQL error and exit with 0, and a failed
    // script would pass for a timing.
    const double s = chrono_client("psql -q -v ON_ERROR_STOP=1 '" + url + "'",
                                   "SET search_path TO \"" + schema + "\";\nBEGIN;\n" +
                                       maj_plancher("plancher_ecritures", sid, true) + "COMMIT;\n");
    c.executer("DROP TABLE plancher_ecritures");
    return s;
  }
  // Moves the pages still in the write-ahead log into the main file before that file is copied.
  c.executer("PRAGMA wal_checkpoint(TRUNCATE)");
  // The UPDATE runs on a copy because it numbers the drafts: on the société's own file it would
  // leave valider_ecritures nothing to validate.
  const std::string copie = fichier_societe + ".plancher";
  std::filesystem::copy_file(fichier_societe, copie, std::filesystem::copy_options::overwrite_existing);
  if (std::filesystem::exists(fichier_societe + "-wal"))
    std::filesystem::copy_file(fichier_societe + "-wal", copie + "-wal", std::filesystem::copy_options::overwrite_existing);
  // The negative cache size counts in KiB, here 32 MiB. With -bail the client stops at the first
  // error and reports failure.
  const double s = chrono_client("sqlite3 -bail '" + copie + "'", "PRAGMA cache_size=-32768;\nBEGIN IMMEDIATE;\n" +
                                                                   maj_plancher("ecritures", sid, false) + "COMMIT;\n");
  // Removing a file that does not exist is no error, so the side files may already be gone.
  for (const char* suffixe : {"", "-wal", "-shm"}) std::filesystem::remove(copie + suffixe);
  return s;
}

// Builds the books, times the floor, then the validation and the check, on one database. Returns 0
// when the chain verifies, 1 when it does not, 2 when no PostgreSQL server is set; missing a time
// goal does not change the code.
int mesurer(int64_t nb_lignes, bool en_ligne) {
  std::optional<test::BaseEnLigne> pg;
  if (en_ligne) {
    pg.emplace();
    if (!pg->disponible()) {
      std::fprintf(stderr, "SORVANE_TEST_PG_URL non défini : PostgreSQL non mesuré\n");
      return 2;
    }
  }
  test::AppTest t(pg ? pg->surcharges() : nlohmann::json::object());
  const int64_t cabinet = t.creer_cabinet();
  const int64_t sid = t.creer_societe(cabinet, "Bench SARL");
  const std::string chemin = en_ligne ? "" : Config::chemin_db_societe(t.app->config, sid);
  // Declared outside the condition because c refers to the borrowed connection until the end of
  // the function.
  std::optional<db::Emprunt> fichier;
  if (!en_ligne) fichier.emplace(db::Base::pour_uri("sqlite:///" + chemin)->emprunter());
  db::Connexion& c = en_ligne ? t.central() : **fichier;
  const int64_t ex = c.scalaire<int64_t>("SELECT id FROM exercices WHERE societe_id = ? AND code = '2024-2024'", {sid});
  const int64_t debit = c.inserer("INSERT INTO comptes (societe_id, numero, libelle) VALUES (?, '60100000', 'Achats')", {sid});
  const int64_t credit = c.inserer("INSERT INTO comptes (societe_id, numero, libelle) VALUES (?, '40100000', 'Fournisseurs')", {sid});
  const int64_t journal = c.inserer(
      "INSERT INTO journaux (societe_id, code, libelle, type_journal) VALUES (?, 'OD', 'OD', 'operations_diverses')", {sid});

  // An odd count is rounded down: 999,999 lines give 499,999 entries and 999,998 lines, hence the
  // recount before printing.
  const int64_t nb_ecritures = nb_lignes / 2;
  auto t0 = steady_clock::now();
  c.commencer();
  if (en_ligne) {
    // 7919 and 366 share no factor, so 366 entries in a row fall on 366 different days of 2024.
    // Entry 1 lands on 21 August and entry 2 on 10 April: creation order is not date order.
    c.executer("INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, montant, numero) "
               "SELECT ?, ?, ?, DATE '2024-01-01' + (g * 7919 % 366)::integer, 'Écriture ' || g, 100 + g % 9000, g "
               "FROM generate_series(1, ?) g",
               {sid, ex, journal, nb_ecritures});
  } else {
    // The entry count is bound first here, as its placeholder comes first in the text.
    c.executer("WITH RECURSIVE g(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM g WHERE n < ?) "
               "INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, montant, numero) "
               "SELECT ?, ?, ?, date('2024-01-01', '+' || (n * 7919 % 366) || ' days'), 'Écriture ' || n, 100 + n % 9000, n FROM g",
               {nb_ecritures, sid, ex, journal});
  }
  // Each entry is crossed with 0 and 1 to make its two balanced lines: entry 1, of amount 101,
  // debits the first account by 101 and credits the second by 101.
  c.executer("INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, debit, credit) "
             "SELECT e.societe_id, e.id, k.o, CASE k.o WHEN 0 THEN ? ELSE ? END, e.libelle, "
             "CASE k.o WHEN 0 THEN e.montant ELSE 0 END, CASE k.o WHEN 0 THEN 0 ELSE e.montant END "
             "FROM ecritures e CROSS JOIN (SELECT 0 AS o UNION ALL SELECT 1) k WHERE e.societe_id = ?",
             {debit, credit, sid});
  c.valider();
  if (en_ligne) c.executer("ANALYZE ecritures; ANALYZE ecriture_lignes");
  else c.executer("ANALYZE");
  const int64_t lignes = c.scalaire<int64_t>("SELECT COUNT(*) FROM ecriture_lignes WHERE societe_id = ?", {sid});
  std::printf("%s : %lld écritures, %lld lignes écrites en %.1f s\n", en_ligne ? "PostgreSQL" : "SQLite",
              static_cast<long long>(nb_ecritures), static_cast<long long>(lignes), secondes_depuis(t0));

  // Must come before the validation, while the entries are still drafts.
  const double plancher_s = plancher(c, en_ligne, sid, chemin, en_ligne ? pg->url() : "");

  ChoixValidation choix;
  // The cut-off and the validation date repeat those written in maj_plancher; change them
  // together, or the two times no longer cover the same entries.
  choix.jusqu_au = std::chrono::year{2024} / 12 / 31;
  auto t1 = steady_clock::now();
  // The commit is inside the timed span, as it is in the client's script.
  c.commencer();
  auto r = valider_ecritures(c, sid, choix, std::chrono::year{2025} / 1 / 15);
  c.valider();
  const double validation = secondes_depuis(t1);
  auto t2 = steady_clock::now();
  auto v = verifier_integrite(c, sid);
  const double verification = secondes_depuis(t2);
  std::printf("%s : validation de %lld écritures (%lld lignes) en %.2f s (objectif %s ; plancher, le même UPDATE par "
              "le client %s seul : %.2f s) ; vérification de l'intégrité en %.2f s : %s\n",
              en_ligne ? "PostgreSQL" : "SQLite", static_cast<long long>(r.nombre), static_cast<long long>(lignes),
              validation, en_ligne ? "< 30 s" : "< 10 s", en_ligne ? "psql" : "sqlite3", plancher_s, verification,
              v.message.c_str());
  return v.ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t nb = argc > 1 ? std::stoll(argv[1]) : 1000000;
  const std::string modes = argc > 2 ? argv[2] : "les-deux";
  int code = 0;
  // Any word other than the two names runs both. The codes combine by bits: a broken chain on
  // SQLite (1) and no PostgreSQL server (2) give 3.
  if (modes != "postgresql") code |= mesurer(nb, false);
  if (modes != "sqlite") code |= mesurer(nb, true);
  return code;
}
