// A cabinet of many entry lines goes on-line and comes back, timed:
//
//   bench_app_bascule <lignes> <dossier>
//
// builds a desktop cabinet (one société, two-line entries over 2024) with <lignes> entry lines,
// builds its package, imports it into a fresh database of the PostgreSQL server named by
// SORVANE_TEST_PG_URL, exports it back, and prints the seconds of each step. It leaves in
// <dossier> the société file ("societe.db") for the COPY peer of bench/bascule.sh.
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "app/socle/config.hpp"
#include "app/bascule/export_saas.hpp"
#include "app/bascule/import_en_ligne.hpp"
#include "app/securite/mots_de_passe.hpp"
#include "app/socle/dossier_travail.hpp"
#include "app/bascule/paquet_cabinet.hpp"
#include "tests/fixtures/en_ligne.hpp"
#include "tests/fixtures/fixtures.hpp"

using namespace sorvane;
namespace fs = std::filesystem;

namespace {

double depuis(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

void remplir(const std::string& fichier, int64_t societe, int64_t lignes) {
  sqlite3* db = nullptr;
  sqlite3_open(fichier.c_str(), &db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  auto exec = [&](const std::string& sql) { sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); };
  const std::string s = std::to_string(societe);
  for (int c = 0; c < 50; ++c)
    exec("INSERT INTO comptes (societe_id, numero, libelle) VALUES (" + s + ", '" + std::to_string(601000 + c) + "', 'Compte " + std::to_string(c) + "')");
  exec("INSERT INTO journaux (societe_id, code, libelle) VALUES (" + s + ", 'OD', 'Opérations diverses')");
  sqlite3_stmt *e = nullptr, *l = nullptr;
  sqlite3_prepare_v2(db, ("INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, montant) VALUES (" + s +
                          ", (SELECT MIN(id) FROM exercices), (SELECT MIN(id) FROM journaux), ?, ?, ?)").c_str(), -1, &e, nullptr);
  sqlite3_prepare_v2(db, ("INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, debit, credit) VALUES (" + s +
                          ", ?, ?, (SELECT MIN(id) FROM comptes) + ?, ?, ?, ?)").c_str(), -1, &l, nullptr);
  char date[16], libelle[64];
  for (int64_t i = 0; i < lignes / 2; ++i) {
    std::snprintf(date, sizeof date, "2024-%02d-%02d", int(i % 12) + 1, int(i % 28) + 1);
    std::snprintf(libelle, sizeof libelle, "Pièce %lld", static_cast<long long>(i));
    int64_t montant = 100 + (i * 7919) % 1000000;
    sqlite3_bind_text(e, 1, date, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(e, 2, libelle, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(e, 3, montant);
    sqlite3_step(e);
    sqlite3_reset(e);
    int64_t ecriture = sqlite3_last_insert_rowid(db);
    for (int k = 0; k < 2; ++k) {
      sqlite3_bind_int64(l, 1, ecriture);
      sqlite3_bind_int(l, 2, k + 1);
      sqlite3_bind_int(l, 3, int((i + k) % 50));
      sqlite3_bind_text(l, 4, libelle, -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(l, 5, k == 0 ? montant : 0);
      sqlite3_bind_int64(l, 6, k == 0 ? 0 : montant);
      sqlite3_step(l);
      sqlite3_reset(l);
    }
  }
  sqlite3_finalize(e);
  sqlite3_finalize(l);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage : bench_app_bascule <lignes> <dossier>\n";
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure shows as soon as it is measured
  const int64_t lignes = std::stoll(argv[1]);
  const fs::path dossier = argv[2];
  test::BaseEnLigne base;
  if (!base.disponible()) {
    std::cerr << "SORVANE_TEST_PG_URL non défini\n";
    return 2;
  }
  test::AppTest bureau;
  int64_t cab = bureau.creer_cabinet("Cabinet Banc");
  int64_t admin = bureau.creer_utilisateur(cab, "admin@banc.bj", true);
  bureau.central().executer("UPDATE utilisateurs SET password_hash = ? WHERE id = ?", {generer_hash_mot_de_passe("secret"), admin});
  int64_t societe = bureau.creer_societe(cab, "Banc SA");
  auto& cfg = bureau.app->config;
  const std::string fichier = Config::chemin_db_societe(cfg, societe);
  auto t = std::chrono::steady_clock::now();
  remplir(fichier, societe, lignes);
  std::printf("génération (%lld lignes)      : %8.1f s\n", static_cast<long long>(lignes), depuis(t));
  fs::copy_file(fichier, dossier / "societe.db", fs::copy_options::overwrite_existing);

  DossierTemporaire travail(fs::temp_directory_path().string(), "banc_bascule_");
  fs::path p = fs::path(travail.chemin()) / "p", d = fs::path(travail.chemin()) / "d";
  fs::create_directories(p);
  fs::create_directories(d);
  t = std::chrono::steady_clock::now();
  std::string archive = paquet_cabinet::construire_paquet(
      {cfg["SQLALCHEMY_DATABASE_URI"].get<std::string>().substr(10), cfg["UPLOAD_FOLDER"].get<std::string>(),
       cfg["LOCAL_DATA_DIR"].get<std::string>(), [&](int64_t id) { return Config::chemin_db_societe(cfg, id); }},
      p.string());
  std::printf("paquet (%6.1f Mo)             : %8.1f s\n", fs::file_size(archive) / 1e6, depuis(t));
  t = std::chrono::steady_clock::now();
  paquet_cabinet::extraire(archive, d.string());
  paquet_cabinet::verifier_admin_du_fichier((d / "compta_cabinet.db").string(), "admin@banc.bj", "secret");
  std::printf("extraction et vérification    : %8.1f s\n", depuis(t));

  test::AppTest service(base.surcharges());
  t = std::chrono::steady_clock::now();
  int64_t nouveau = import_en_ligne::importer(
      *service.app, "sqlite:///" + (d / "compta_cabinet.db").string(),
      [&](int64_t id) { return (d / "societes" / ("societe_" + std::to_string(id) + ".db")).string(); },
      (d / "uploads").string(), {"admin@banc.bj", "secret"});
  std::printf("import en ligne               : %8.1f s (objectif < 300 s)\n", depuis(t));
  t = std::chrono::steady_clock::now();
  std::string retour = export_saas::exporter_cabinet(*service.app, nouveau, (fs::path(travail.chemin()) / "exports").string());
  std::printf("export vers le poste          : %8.1f s (%6.1f Mo)\n", depuis(t), fs::file_size(retour) / 1e6);
  return 0;
}
