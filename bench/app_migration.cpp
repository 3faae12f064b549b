// The first opening of an older société file: a copy of a file made by bench_app_generer is
// brought back to schema version 5 (before the monthly movements, the entry counts, the
// simple-entry sums and the entry numbers) or 9 (before the last two), then migrated to the
// current version as opening the société does, phase by phase as its progress page shows them.
// Printed in the same run, beside it:
//   - a peer: the same work written as set-based statements (INSERT … SELECT … GROUP BY) and run
//     by the sqlite3 program alone on another copy: the daily sums of the lines, the months from
//     the days, the entry counts and simple sums, the entry numbers, and the indexes of the new
//     tables built after they are filled;
//   - the floor: a plain copy of the old file (reading and writing every page once, synced).
//
//   bench_app_migration <fichier.db> <dossier> [version=5] [--verifier] [--migration-seule]
// Writes its copies in <dossier> (about three times the file) and removes them at the end. A file
// already at `version` is migrated as it is.
// --verifier also checks the summaries against the lines (ecarts_mouvements, slow) and the entry
// numbers against the ids the entries were shown by. --migration-seule runs neither the peer nor
// the floor (to profile the migration alone).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/db/migrations.hpp"
#include "app/db/schema.hpp"
#include "app/models_societe/societe.hpp"
#include "app/models_societe/mouvements.hpp"
#include "app/societes/migrations_societe.hpp"

using namespace sorvane;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

double depuis(steady_clock::time_point t) { return duration<double>(steady_clock::now() - t).count(); }

void retirer(const std::string& f) {
  for (const char* suffixe : {"", "-wal", "-shm", "-journal"}) fs::remove(f + suffixe);
}

// A copy synced to the disk, as a migration's commit is.
void copier(const std::string& de, const std::string& vers) {
  retirer(vers);
  fs::copy_file(de, vers);
  int fd = ::open(vers.c_str(), O_RDONLY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// The file as the older version left it: what later versions added is taken out.
void ramener_a_la_version(const std::string& fichier, int version) {
  auto base = db::Base::ouvrir("sqlite:///" + fichier);
  auto c = base->emprunter();
  std::vector<std::string> tables{"ecritures_journalieres", "mouvements_simples"};
  if (version < 6) tables.push_back("mouvements_mensuels");
  for (const auto& l : c->lignes("SELECT name FROM sqlite_master WHERE type = 'trigger'")) {
    const auto nom = l.get<std::string>(0);
    if (nom.starts_with("trg_som_") || (version < 6 && nom.starts_with("trg_mois_")) ||
        (version < 11 && nom.starts_with("trg_ecriture_numero")))
      c->executer("DROP TRIGGER " + nom);
  }
  for (const auto& t : tables) c->executer("DROP TABLE " + t);
  c->executer("DROP INDEX IF EXISTS ix_ecritures_saisies");
  if (version < 12) c->executer("DROP INDEX IF EXISTS ix_ecriture_lignes_lettrees");
  if (version < 11) {
    c->executer("DROP INDEX IF EXISTS uq_ecritures_numero");
    c->executer("ALTER TABLE ecritures DROP COLUMN numero");
  }
  db::fixer_version_schema(*c, version);
  c->executer("VACUUM");
}

// The phases of the migration with the time each one took.
class Chronometre final : public db::Avancement {
 public:
  void phase(const std::string& libelle, int64_t total, const char* unite) override {
    clore();
    libelle_ = libelle;
    total_ = total;
    unite_ = unite;
    debut_ = steady_clock::now();
  }
  void lignes_faites(int64_t) override {}
  void clore() {
    if (libelle_.empty()) return;
    const double s = depuis(debut_);
    if (s >= 0.05 || total_ > 0) {
      std::printf("  %-50s %7.2f s", libelle_.c_str(), s);
      if (total_ > 0)
        std::printf("  (%lld %s, %.0f /s)", static_cast<long long>(total_), unite_.c_str(), total_ / s);
      std::printf("\n");
    }
    libelle_.clear();
  }

 private:
  std::string libelle_, unite_;
  int64_t total_ = 0;
  steady_clock::time_point debut_;
};

// The floor's statements, for the sqlite3 program: what any migration from `version` must at
// least compute and write, set-based, with the new tables' indexes built after they are filled.
std::string script_plancher(int version) {
  std::string s = "PRAGMA cache_size = -524288; BEGIN IMMEDIATE;\n";
  if (version < 6)
    s += R"(DELETE FROM mouvements_journaliers;
DROP INDEX uq_mouvements_journaliers_cle; DROP INDEX ix_mouvements_journaliers_compte;
INSERT INTO mouvements_journaliers (societe_id, exercice_id, journal_id, compte_id, date_mouvement, debit, credit, nb_lignes)
SELECT societe_id, exercice_id, journal_id, compte_id, jour, SUM(debit), SUM(credit), COUNT(*) FROM (
  SELECT e.societe_id, e.exercice_id, e.journal_id, l.compte_id, e.date_ecriture AS jour, l.debit, l.credit
    FROM ecritures e JOIN ecriture_lignes l ON l.ecriture_id = e.id
  UNION ALL SELECT societe_id, exercice_id, journal_id, compte_debit_id, date_ecriture, montant, 0 FROM ecritures
    WHERE compte_debit_id IS NOT NULL
  UNION ALL SELECT societe_id, exercice_id, journal_id, compte_credit_id, date_ecriture, 0, montant FROM ecritures
    WHERE compte_credit_id IS NOT NULL)
GROUP BY societe_id, exercice_id, journal_id, compte_id, jour;
CREATE UNIQUE INDEX uq_mouvements_journaliers_cle ON mouvements_journaliers (societe_id, exercice_id, date_mouvement, journal_id, compte_id);
CREATE INDEX ix_mouvements_journaliers_compte ON mouvements_journaliers (societe_id, compte_id, exercice_id, date_mouvement, debit, credit, nb_lignes);
CREATE TABLE mouvements_mensuels (id INTEGER PRIMARY KEY, societe_id INTEGER, exercice_id INTEGER, journal_id INTEGER,
  compte_id INTEGER, mois TEXT, debit INTEGER, credit INTEGER, nb_lignes INTEGER);
INSERT INTO mouvements_mensuels (societe_id, exercice_id, journal_id, compte_id, mois, debit, credit, nb_lignes)
SELECT societe_id, exercice_id, journal_id, compte_id, substr(date_mouvement, 1, 8) || '01', SUM(debit), SUM(credit),
  SUM(nb_lignes) FROM mouvements_journaliers GROUP BY societe_id, exercice_id, journal_id, compte_id, substr(date_mouvement, 1, 8);
CREATE UNIQUE INDEX uq_mouvements_mensuels_cle ON mouvements_mensuels (societe_id, exercice_id, mois, journal_id, compte_id);
CREATE INDEX ix_mouvements_mensuels_compte ON mouvements_mensuels (societe_id, compte_id, exercice_id, mois);
)";
  s += R"(CREATE TABLE ecritures_journalieres (id INTEGER PRIMARY KEY, societe_id INTEGER, exercice_id INTEGER,
  journal_id INTEGER, date_ecriture TEXT, nb_ecritures INTEGER);
INSERT INTO ecritures_journalieres (societe_id, exercice_id, journal_id, date_ecriture, nb_ecritures)
SELECT societe_id, exercice_id, journal_id, date_ecriture, COUNT(*) FROM ecritures
GROUP BY societe_id, exercice_id, journal_id, date_ecriture;
CREATE UNIQUE INDEX uq_ecritures_journalieres_cle ON ecritures_journalieres (societe_id, exercice_id, journal_id, date_ecriture);
CREATE TABLE mouvements_simples (id INTEGER PRIMARY KEY, societe_id INTEGER, exercice_id INTEGER, compte_id INTEGER,
  mois TEXT, debit INTEGER, credit INTEGER, nb_lignes INTEGER);
INSERT INTO mouvements_simples (societe_id, exercice_id, compte_id, mois, debit, credit, nb_lignes)
SELECT societe_id, exercice_id, compte_id, mois, SUM(debit), SUM(credit), COUNT(*) FROM (
  SELECT societe_id, exercice_id, compte_debit_id AS compte_id, substr(date_ecriture, 1, 8) || '01' AS mois,
    montant AS debit, 0 AS credit FROM ecritures WHERE compte_debit_id IS NOT NULL
  UNION ALL SELECT societe_id, exercice_id, compte_credit_id, substr(date_ecriture, 1, 8) || '01', 0, montant
    FROM ecritures WHERE compte_credit_id IS NOT NULL)
GROUP BY societe_id, exercice_id, compte_id, mois;
CREATE UNIQUE INDEX uq_mouvements_simples_cle ON mouvements_simples (societe_id, exercice_id, compte_id, mois);
CREATE INDEX ix_ecritures_saisies ON ecritures (societe_id, exercice_id, created_at, id);
)";
  if (version < 11)
    s += "ALTER TABLE ecritures ADD COLUMN numero INTEGER;\nUPDATE ecritures SET numero = id;\n"
         "CREATE UNIQUE INDEX uq_ecritures_numero ON ecritures (societe_id, numero);\n";
  if (version < 12)
    s += "CREATE INDEX ix_ecriture_lignes_lettrees ON ecriture_lignes (societe_id, compte_id, ecriture_id, debit, credit, "
         "lettrage) WHERE lettrage IS NOT NULL AND lettrage <> '';\n";
  s += "PRAGMA user_version = " + std::to_string(APP_DB_VERSION_SOCIETE) + ";\nCOMMIT;\n";
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage : bench_app_migration <fichier.db> <dossier> [version] [--verifier]\n");
    return 2;
  }
  const std::string source = argv[1];
  const fs::path dossier = argv[2];
  int version = 5;
  bool verifier = false, seule = false;
  for (int i = 3; i < argc; ++i) {
    if (std::string(argv[i]) == "--verifier") verifier = true;
    else if (std::string(argv[i]) == "--migration-seule") seule = true;
    else version = std::stoi(argv[i]);
  }
  fs::create_directories(dossier);
  const std::string ancien = (dossier / "ancien.db").string(), copie = (dossier / "copie.db").string(),
                    plancher = (dossier / "plancher.db").string(), script = (dossier / "plancher.sql").string();
  int rc = 0;
  try {
    copier(source, ancien);
    if (db::version_schema(*db::Base::ouvrir("sqlite:///" + ancien)->emprunter()) != version)
      ramener_a_la_version(ancien, version);
    int64_t lignes = 0;
    {
      auto base = db::Base::ouvrir("sqlite:///" + ancien);
      lignes = base->emprunter()->scalaire<int64_t>("SELECT COUNT(*) FROM ecriture_lignes");
    }
    db::Base::oublier_uri("sqlite:///" + ancien);
    std::printf("%s : %lld lignes d'écriture, %.0f Mo, version %d → %d\n", source.c_str(),
                static_cast<long long>(lignes), fs::file_size(ancien) / 1e6, version, APP_DB_VERSION_SOCIETE);

    auto t = steady_clock::now();
    double s_copie = 0, s_sqlite3 = 0;
    if (!seule) {
      copier(ancien, plancher);
      s_copie = depuis(t);
      {
        std::ofstream(script) << script_plancher(version);
      }
      t = steady_clock::now();
      const std::string commande = "sqlite3 '" + plancher + "' < '" + script + "' > /dev/null";
      if (std::system(commande.c_str()) != 0) throw std::runtime_error("le plancher sqlite3 a échoué");
      s_sqlite3 = depuis(t);
      retirer(plancher);
    }

    copier(ancien, copie);
    std::printf("migration, phase par phase :\n");
    double s_migration = 0;
    {
      auto base = db::Base::ouvrir("sqlite:///" + copie);
      auto c = base->emprunter();
      Chronometre chrono;
      t = steady_clock::now();
      migrer_base_societe(*c, copie, chrono);
      db::creer_tables_manquantes(*c, tables_societe());
      chrono.phase("Report du journal dans le fichier (checkpoint)", 0, "lignes");
      c->lignes("PRAGMA wal_checkpoint(TRUNCATE)");  // as the opening of the société does
      s_migration = depuis(t);
      chrono.clore();
      if (db::version_schema(*c) != APP_DB_VERSION_SOCIETE) rc = 1;
      std::printf("fichier après : %.0f Mo, journal WAL %.0f Mo\n", fs::file_size(copie) / 1e6,
                  fs::exists(copie + "-wal") ? fs::file_size(copie + "-wal") / 1e6 : 0.0);
      if (verifier) {
        auto ecarts = ecarts_mouvements(*c, 1);
        std::printf("écarts entre les résumés et les lignes : %zu\n", ecarts.size());
        if (!ecarts.empty()) rc = 1;
        const auto mal_numerotees =
            c->scalaire<int64_t>("SELECT COUNT(*) FROM ecritures WHERE numero IS NOT id");
        std::printf("écritures dont le numéro n'est pas celui qu'elles montraient : %lld\n",
                    static_cast<long long>(mal_numerotees));
        if (mal_numerotees != 0) rc = 1;
      }
    }
    std::printf("%-52s %7.1f s (%.0f lignes/s)\n", "migration", s_migration, lignes / s_migration);
    if (!seule) {
      std::printf("%-52s %7.1f s (migration / sqlite3 : %.2f)\n", "pair : le même travail par sqlite3 seul", s_sqlite3,
                  s_migration / s_sqlite3);
      std::printf("%-52s %7.1f s\n", "plancher : une copie du fichier", s_copie);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "échec : %s\n", e.what());
    rc = 1;
  }
  for (const auto& f : {ancien, copie, plancher}) retirer(f);
  fs::remove(script);
  fs::remove(dossier);
  return rc;
}
