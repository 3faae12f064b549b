// Time of « Valider les écritures » on a year of about `nb_lignes` entry lines (entries of two
// lines, dated over 2024), committed, then of « Vérifier l'intégrité » of the chain it made: on the
// desktop file, and on the on-line database when SORVANE_TEST_PG_URL names a cluster
// (bench/validation.sh starts one that syncs its commits). The books are written in SQL before
// the clock starts. Goals: under 10 s on the file, under 30 s on PostgreSQL, for 1 M lines.
//
//   bench_app_validation [nb_lignes=1000000] [sqlite|postgresql|les-deux]
#include <chrono>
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
  std::optional<db::Emprunt> fichier;
  if (!en_ligne) fichier.emplace(db::Base::pour_uri("sqlite:///" + Config::chemin_db_societe(t.app->config, sid))->emprunter());
  db::Connexion& c = en_ligne ? t.central() : **fichier;
  const int64_t ex = c.scalaire<int64_t>("SELECT id FROM exercices WHERE societe_id = ? AND code = '2024-2024'", {sid});
  const int64_t debit = c.inserer("INSERT INTO comptes (societe_id, numero, libelle) VALUES (?, '60100000', 'Achats')", {sid});
  const int64_t credit = c.inserer("INSERT INTO comptes (societe_id, numero, libelle) VALUES (?, '40100000', 'Fournisseurs')", {sid});
  const int64_t journal = c.inserer(
      "INSERT INTO journaux (societe_id, code, libelle, type_journal) VALUES (?, 'OD', 'OD', 'operations_diverses')", {sid});

  const int64_t nb_ecritures = nb_lignes / 2;
  auto t0 = steady_clock::now();
  c.commencer();
  if (en_ligne) {
    c.executer("INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, montant, numero) "
               "SELECT ?, ?, ?, DATE '2024-01-01' + (g * 7919 % 366)::integer, 'Écriture ' || g, 100 + g % 9000, g "
               "FROM generate_series(1, ?) g",
               {sid, ex, journal, nb_ecritures});
  } else {
    c.executer("WITH RECURSIVE g(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM g WHERE n < ?) "
               "INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, montant, numero) "
               "SELECT ?, ?, ?, date('2024-01-01', '+' || (n * 7919 % 366) || ' days'), 'Écriture ' || n, 100 + n % 9000, n FROM g",
               {nb_ecritures, sid, ex, journal});
  }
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

  ChoixValidation choix;
  choix.jusqu_au = std::chrono::year{2024} / 12 / 31;
  auto t1 = steady_clock::now();
  c.commencer();
  auto r = valider_ecritures(c, sid, choix, std::chrono::year{2025} / 1 / 15);
  c.valider();
  const double validation = secondes_depuis(t1);
  auto t2 = steady_clock::now();
  auto v = verifier_integrite(c, sid);
  const double verification = secondes_depuis(t2);
  std::printf("%s : validation de %lld écritures (%lld lignes) en %.2f s (objectif %s) ; vérification de l'intégrité "
              "en %.2f s : %s\n",
              en_ligne ? "PostgreSQL" : "SQLite", static_cast<long long>(r.nombre), static_cast<long long>(lignes),
              validation, en_ligne ? "< 30 s" : "< 10 s", verification, v.message.c_str());
  return v.ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t nb = argc > 1 ? std::stoll(argv[1]) : 1000000;
  const std::string modes = argc > 2 ? argv[2] : "les-deux";
  int code = 0;
  if (modes != "postgresql") code |= mesurer(nb, false);
  if (modes != "sqlite") code |= mesurer(nb, true);
  return code;
}
