// The first opening of an older société file: a copy of a file made by bench_app_generer is
// brought back to an older schema version (13 by default: before the validations, the lines'
// dates, the ledgers' covering index, the lettering groups and the open lines' index; 9 or 5 for
// the summaries too), two lines in three of the third-party accounts lettered, then migrated to
// the current version as opening the société does, phase by phase as its progress page shows them.
// Printed in the same run, beside it:
//   - the floor: the sqlite3 program alone running, on another copy, the statements the migration
//     writes with, set-based and bare (no trigger, no count), the new indexes built after the
//     tables are filled, in one transaction, with the seconds of each step;
//   - a plain copy of the old file (reading and writing every page once, synced).
//
//   bench_app_migration <fichier.db> <dossier> [version=13] [--verifier] [--migration-seule] [--garder-ancien]
// Writes its copies in <dossier> (about three times the file) and removes them at the end. A file
// already at `version` is migrated as it is.
// --garder-ancien keeps the old file (<dossier>/ancien.db), to be given again as <fichier.db>.
// --verifier also checks the summaries against the lines (ecarts_mouvements, slow), the entry
// numbers against the ids the entries were shown by, and the lettering groups and lines' dates
// against the lines. --migration-seule runs neither the floor nor the copy (to profile the
// migration alone).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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
#include "app/models_societe/ecritures.hpp"
#include "app/models_societe/resumes_en_masse.hpp"
#include "app/models_societe/societe.hpp"
#include "app/models_societe/validation.hpp"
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

// The third-party accounts' lines lettered as a firm's are: two lines in three of the accounts of
// class 4, in groups of the lines of three entries in a row (the generated books have none).
void lettrer(db::Connexion& c) {
  c.executer("UPDATE ecriture_lignes SET lettrage = printf('L%X', ecriture_id / 3) WHERE id % 3 <> 0 AND compte_id IN "
             "(SELECT id FROM comptes WHERE numero LIKE '4%')");
}

// The file as the older version left it: what later versions added is taken out.
void ramener_a_la_version(const std::string& fichier, int version) {
  auto base = db::Base::ouvrir("sqlite:///" + fichier);
  auto c = base->emprunter();
  auto supprimer_declencheurs = [&](const std::vector<std::string>& prefixes) {
    for (const auto& l : c->lignes("SELECT name FROM sqlite_master WHERE type = 'trigger'")) {
      const auto nom = l.get<std::string>(0);
      for (const auto& p : prefixes)
        if (nom.starts_with(p)) {
          c->executer("DROP TRIGGER " + nom);
          break;
        }
    }
  };
  c->executer("BEGIN");
  if (version < 20) {
    supprimer_declencheurs({"trg_groupes_lettrage_"});
    c->executer("DROP TABLE IF EXISTS groupes_lettrage");
    for (const char* ix : {"ix_ecriture_lignes_groupes", "ix_ecriture_lignes_ouvertes"})
      c->executer(std::string("DROP INDEX IF EXISTS ") + ix);
  }
  if (c->scalaire<int64_t>("SELECT COUNT(*) FROM ecriture_lignes WHERE lettrage IS NOT NULL AND lettrage <> ''") == 0)
    lettrer(*c);
  if (version < 23) c->executer("ALTER TABLE exercices DROP COLUMN valide_jusqu_au");
  if (version < 16) {
    // The index of an account's lines as it was before the lines carried their date.
    supprimer_declencheurs({"trg_date_ligne"});
    c->executer("DROP INDEX IF EXISTS ix_ecriture_lignes_compte");
    c->executer("ALTER TABLE ecriture_lignes DROP COLUMN date_ecriture");
    c->executer("CREATE INDEX ix_ecriture_lignes_compte ON ecriture_lignes (societe_id, compte_id)");
  }
  if (version < 14) {
    supprimer_declencheurs({"trg_ecriture_validee", "trg_ligne_validee"});
    c->executer("DROP INDEX IF EXISTS uq_ecritures_validation");
    c->executer("DROP INDEX IF EXISTS ix_ecritures_brouillards");
    for (const char* col : {"numero_validation", "date_validation", "empreinte"})
      c->executer(std::string("ALTER TABLE ecritures DROP COLUMN ") + col);
  }
  if (version < 10) {
    supprimer_declencheurs({"trg_som_"});
    for (const char* t : {"ecritures_journalieres", "mouvements_simples"}) c->executer(std::string("DROP TABLE ") + t);
    c->executer("DROP INDEX IF EXISTS ix_ecritures_saisies");
  }
  if (version < 6) {
    supprimer_declencheurs({"trg_mois_"});
    c->executer("DROP TABLE mouvements_mensuels");
  }
  if (version < 12) c->executer("DROP INDEX IF EXISTS ix_ecriture_lignes_lettrees");
  if (version < 11) {
    supprimer_declencheurs({"trg_ecriture_numero"});
    c->executer("DROP INDEX IF EXISTS uq_ecritures_numero");
    c->executer("ALTER TABLE ecritures DROP COLUMN numero");
  }
  db::fixer_version_schema(*c, version);
  c->executer("COMMIT");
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

// The floor's statements, for the sqlite3 program: what the migration from `version` writes, set-based
// and bare (no trigger fires, no count is told), with the new tables' indexes built after they are
// filled. Each step is a label (the migration's phase it stands for) and its statements.
std::vector<std::pair<std::string, std::string>> etapes_plancher(int version) {
  std::vector<std::pair<std::string, std::string>> r;
  std::string s;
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
  if (version < 10) {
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
  }
  if (version < 11)
    s += "ALTER TABLE ecritures ADD COLUMN numero INTEGER;\nUPDATE ecritures SET numero = id;\n"
         "CREATE UNIQUE INDEX uq_ecritures_numero ON ecritures (societe_id, numero);\n";
  if (version < 12)
    s += "CREATE INDEX ix_ecriture_lignes_lettrees ON ecriture_lignes (societe_id, compte_id, ecriture_id, debit, credit, "
         "lettrage) WHERE lettrage IS NOT NULL AND lettrage <> '';\n";
  if (!s.empty()) r.emplace_back("Résumés, numéros et index des écritures", s);
  auto index_absents = [&](const db::TableBase& t, const std::vector<std::string>& noms) {
    std::string x;
    const auto sql = t.sql_index(db::Dialecte::SQLite);
    for (std::size_t i = 0; i < sql.size(); ++i)
      if (std::find(noms.begin(), noms.end(), t.index()[i].nom) != noms.end()) x += sql[i] + ";\n";
    return x;
  };
  if (version < 14) {
    r.emplace_back("Ajout des tables et des colonnes nouvelles",
                   "ALTER TABLE ecritures ADD COLUMN numero_validation INTEGER;\n"
                   "ALTER TABLE ecritures ADD COLUMN date_validation TEXT;\n"
                   "ALTER TABLE ecritures ADD COLUMN empreinte VARCHAR(64);\n" +
                       std::string(version < 16 ? "ALTER TABLE ecriture_lignes ADD COLUMN date_ecriture TEXT;\n" : "") +
                       (version < 23 ? "ALTER TABLE exercices ADD COLUMN valide_jusqu_au TEXT;\n" : ""));
    r.emplace_back("Création des index (ecritures)", index_absents(Ecriture::table(), {"uq_ecritures_validation"}));
  }
  if (version < 16)
    r.emplace_back("Date des lignes d'écritures",
                   "DROP INDEX IF EXISTS ix_ecriture_lignes_compte;\n"
                   "UPDATE ecriture_lignes SET date_ecriture = (SELECT e.date_ecriture FROM ecritures e "
                   "WHERE e.id = ecriture_lignes.ecriture_id);\n");
  if (version < 20) {
    r.emplace_back("Groupes de lettrage", GroupeLettrage::table().sql_creation(db::Dialecte::SQLite) + ";\n" +
                                              remplir_groupes_lettrage().back() + ";\n");
    r.emplace_back("Création des index (groupes_lettrage)",
                   index_absents(GroupeLettrage::table(), {"uq_groupes_lettrage_cle", "ix_groupes_lettrage_fin"}));
    // The program's settings while it makes the indexes of the lines.
    r.emplace_back("Création des index (ecriture_lignes)",
                   "PRAGMA cache_size = -4096; PRAGMA threads = 4;\n" +
                       index_absents(EcritureLigne::table(), {"ix_ecriture_lignes_compte", "ix_ecriture_lignes_groupes",
                                                              "ix_ecriture_lignes_ouvertes"}) +
                       "PRAGMA cache_size = -524288;\n");
  }
  if (version < 23) r.emplace_back("Dernier jour validé des exercices", std::string(SQL_VALIDE_JUSQU_AU_DES_ECRITURES) + ";\n");
  r.emplace_back("Statistiques des index",
                 "PRAGMA analysis_limit = 2000;\n"
                 "ANALYZE ix_ecriture_lignes_compte; ANALYZE ix_ecriture_lignes_groupes; ANALYZE ix_ecriture_lignes_ouvertes;\n");
  r.emplace_back("Enregistrement du fichier",
                 "PRAGMA user_version = " + std::to_string(APP_DB_VERSION_SOCIETE) + ";\nCOMMIT;\n");
  r.emplace_back("Report du journal dans le fichier (checkpoint)", "PRAGMA wal_checkpoint(TRUNCATE);\n");
  return r;
}

// The floor run by sqlite3 on `fichier`, in one transaction: the seconds of each step, by the
// times sqlite3 itself prints of each statement.
std::vector<std::pair<std::string, double>> executer_plancher(const std::string& fichier, const std::string& script,
                                                               int version) {
  const auto etapes = etapes_plancher(version);
  {
    std::ofstream f(script);
    f << ".bail on\nPRAGMA cache_size = -524288;\nPRAGMA mmap_size = 2147418112;\nBEGIN IMMEDIATE;\n.timer on\n";
    for (const auto& [libelle, sql] : etapes) f << ".print @@" << libelle << "\n" << sql;
  }
  const std::string sortie = script + ".sortie";
  const std::string commande = "sqlite3 '" + fichier + "' < '" + script + "' > '" + sortie + "'";
  if (std::system(commande.c_str()) != 0) throw std::runtime_error("le plancher sqlite3 a échoué (" + sortie + ")");
  std::vector<std::pair<std::string, double>> r;
  std::ifstream lu(sortie);
  for (std::string l; std::getline(lu, l);) {
    if (l.starts_with("@@")) r.emplace_back(l.substr(2), 0.0);
    else if (l.starts_with("Run Time: real ") && !r.empty()) r.back().second += std::stod(l.substr(15));
  }
  fs::remove(sortie);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage : bench_app_migration <fichier.db> <dossier> [version] [--verifier]\n");
    return 2;
  }
  const std::string source = argv[1];
  const fs::path dossier = argv[2];
  int version = 13;
  bool verifier = false, seule = false, garder = false;
  for (int i = 3; i < argc; ++i) {
    if (std::string(argv[i]) == "--verifier") verifier = true;
    else if (std::string(argv[i]) == "--migration-seule") seule = true;
    else if (std::string(argv[i]) == "--garder-ancien") garder = true;
    else version = std::stoi(argv[i]);
  }
  fs::create_directories(dossier);
  std::string ancien = (dossier / "ancien.db").string();
  const std::string copie = (dossier / "copie.db").string(),
                    plancher = (dossier / "plancher.db").string(), script = (dossier / "plancher.sql").string();
  int rc = 0;
  try {
    // A file already at `version` is only read: the copies are made from it.
    const bool a_ramener = db::version_schema(*db::Base::ouvrir("sqlite:///" + source)->emprunter()) != version;
    db::Base::oublier_uri("sqlite:///" + source);
    if (a_ramener) {
      copier(source, ancien);
      ramener_a_la_version(ancien, version);
    } else {
      ancien = source;
      garder = true;
    }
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
    std::vector<std::pair<std::string, double>> plancher_par_etape;
    if (!seule) {
      copier(ancien, plancher);
      s_copie = depuis(t);
      t = steady_clock::now();
      plancher_par_etape = executer_plancher(plancher, script, version);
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
        const auto mal_datees = c->scalaire<int64_t>(
            "SELECT COUNT(*) FROM ecriture_lignes l JOIN ecritures e ON e.id = l.ecriture_id "
            "WHERE l.date_ecriture IS NOT e.date_ecriture");
        c->executer("CREATE TEMP TABLE groupes_attendus AS SELECT * FROM groupes_lettrage WHERE 0");
        c->executer("INSERT INTO temp.groupes_attendus " +
                    remplir_groupes_lettrage().back().substr(std::string("INSERT INTO groupes_lettrage").size()));
        const std::string cles = "societe_id, compte_id, lettrage, solde, nb_lignes, date_min, date_max, echeance_min";
        const auto groupes_faux = c->scalaire<int64_t>(
            "SELECT COUNT(*) FROM (SELECT " + cles + " FROM groupes_lettrage EXCEPT SELECT " + cles +
            " FROM temp.groupes_attendus) x") + c->scalaire<int64_t>(
            "SELECT COUNT(*) FROM (SELECT " + cles + " FROM temp.groupes_attendus EXCEPT SELECT " + cles +
            " FROM groupes_lettrage) x");
        std::printf("lignes sans la date de leur écriture : %lld ; groupes de lettrage différents de leurs lignes : "
                    "%lld (sur %lld)\n",
                    static_cast<long long>(mal_datees), static_cast<long long>(groupes_faux),
                    static_cast<long long>(c->scalaire<int64_t>("SELECT COUNT(*) FROM groupes_lettrage")));
        if (mal_datees != 0 || groupes_faux != 0) rc = 1;
      }
    }
    if (!seule) {
      std::printf("sqlite3 seul, les mêmes instructions, étape par étape :\n");
      for (const auto& [libelle, s] : plancher_par_etape) std::printf("  %-50s %7.2f s\n", libelle.c_str(), s);
    }
    std::printf("%-52s %7.1f s (%.0f lignes/s)\n", "migration", s_migration, lignes / s_migration);
    if (!seule) {
      std::printf("%-52s %7.1f s (migration / sqlite3 : %.2f)\n", "plancher : les mêmes instructions par sqlite3 seul", s_sqlite3,
                  s_migration / s_sqlite3);
      std::printf("%-52s %7.1f s\n", "une copie du fichier, synchronisée", s_copie);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "échec : %s\n", e.what());
    rc = 1;
  }
  for (const auto& f : {ancien, copie, plancher})
    if (!garder || f != ancien) retirer(f);
  fs::remove(script);
  std::error_code ec;
  fs::remove(dossier, ec);  // kept when it holds the old file
  return rc;
}
