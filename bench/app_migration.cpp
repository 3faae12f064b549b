// The first opening of an older société file: a copy of a file made by bench_app_generer is
// brought back to schema version 5 (before the monthly movements, the entry counts and the
// simple-entry sums) or 9 (before the latter two), then migrated to the current version as
// entering the société does. Prints the time of the migration beside the floor: reading the
// entry lines once, grouped by the key of the daily movements, which any rebuild has to do.
//
//   bench_app_migration <fichier.db> <copie.db> [version=5]
// The copy is removed at the end.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/db/connexion.hpp"
#include "app/db/migrations.hpp"
#include "app/societes/migrations_societe.hpp"

using namespace sorvane;
using namespace std::chrono;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage : bench_app_migration <fichier.db> <copie.db> [version]\n");
    return 2;
  }
  const std::string source = argv[1], copie = argv[2];
  const int version = argc > 3 ? std::stoi(argv[3]) : 5;
  std::filesystem::copy_file(source, copie, std::filesystem::copy_options::overwrite_existing);
  int rc = 0;
  {
    auto base = db::Base::ouvrir("sqlite:///" + copie);
    auto c = base->emprunter();
    const int64_t lignes = c->scalaire<int64_t>("SELECT COUNT(*) FROM ecriture_lignes");
    std::vector<std::string> tables{"ecritures_journalieres", "mouvements_simples"};
    if (version < 6) tables.push_back("mouvements_mensuels");
    for (const auto& l : c->lignes("SELECT name, tbl_name FROM sqlite_master WHERE type = 'trigger'")) {
      const auto nom = l.get<std::string>(0), table = l.get<std::string>(1);
      if (nom.starts_with("trg_som_") || (version < 6 && nom.starts_with("trg_mois_")))
        c->executer("DROP TRIGGER " + nom);
    }
    for (const auto& t : tables) c->executer("DROP TABLE " + t);
    c->executer("DROP INDEX IF EXISTS ix_ecritures_saisies");
    db::fixer_version_schema(*c, version);
    c->executer("VACUUM");

    auto t = steady_clock::now();
    int64_t n = 0;
    for (const auto& l : c->lignes("SELECT COUNT(*) FROM (SELECT e.exercice_id, e.journal_id, l.compte_id, "
                                   "e.date_ecriture, SUM(l.debit), SUM(l.credit) FROM ecriture_lignes l JOIN ecritures e "
                                   "ON e.id = l.ecriture_id GROUP BY 1, 2, 3, 4)"))
      n = l.get<int64_t>(0);
    const double plancher = duration<double>(steady_clock::now() - t).count();

    t = steady_clock::now();
    migrer_base_societe(*c, copie);
    const double s = duration<double>(steady_clock::now() - t).count();
    std::printf("%s : %lld lignes d'écriture, version %d → %d\n", source.c_str(), static_cast<long long>(lignes),
                version, db::version_schema(*c));
    std::printf("%-44s %8.1f s (%.0f lignes/s)\n", "migration", s, lignes / s);
    std::printf("%-44s %8.1f s (%lld clés)\n", "plancher : les lignes lues une fois, groupées", plancher,
                static_cast<long long>(n));
    if (db::version_schema(*c) != APP_DB_VERSION_SOCIETE) rc = 1;
  }
  for (const char* suffixe : {"", "-wal", "-shm"}) std::filesystem::remove(copie + suffixe);
  return rc;
}
