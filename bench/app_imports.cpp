// The data imports and the FEC export over HTTP, on a société of the test fixture:
//
//   bench_app_imports serveur <fichier>   starts the application on a free port (SORVANE_BANC_PORT
//                                         when set) with one cabinet,
//                                         one société (IFU set, fiscal year 2024 selected) and a
//                                         logged-in session, uploads up to 1 GiB accepted; writes
//                                         "<port> <cookie> <societe_id> <fiscal year> <société file>"
//                                         to <fichier> and serves until stdin closes
//   bench_app_imports serveur-pg <fichier>
//                                         the same on a fresh PostgreSQL database of the server
//                                         named by SORVANE_TEST_PG_URL (the on-line service); the
//                                         société file is then the database's URL
//   bench_app_imports csv <lignes> <fichier>
//                                         writes an entries CSV of <lignes> lines (two-line entries
//                                         spread over 2024, one in ten lettered) and its hledger
//                                         rules file beside it (<fichier>.rules)
//
// bench/imports_fec.sh runs them with curl, hledger and python3 beside.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "app/db/file_ecrivains.hpp"
#include "app/socle/config.hpp"
#include "app/web/serveur.hpp"
#include "tests/fixtures/en_ligne.hpp"
#include "tests/fixtures/fixtures.hpp"

using namespace sorvane;

namespace {

int serveur(const std::string& fichier, bool en_ligne) {
  std::optional<test::BaseEnLigne> base;
  nlohmann::json reglages{{"MAX_CONTENT_LENGTH", 1024ll * 1024 * 1024}};
  if (en_ligne) {
    base.emplace();
    if (!base->disponible()) {
      std::fprintf(stderr, "SORVANE_TEST_PG_URL non défini\n");
      return 2;
    }
    reglages.update(base->surcharges());
  }
  test::AppTest t(reglages);
  int64_t cabinet = t.creer_cabinet();
  int64_t admin = t.creer_utilisateur(cabinet, "bench@cabinet.bj", true);
  int64_t societe = t.creer_societe(cabinet, "Bench SARL");
  // The société file, or on-line the URL of the test database (for the bench's floor).
  const std::string chemin = en_ligne ? base->url() : Config::chemin_db_societe(t.app->config, societe);
  std::optional<db::Emprunt> emprunt;
  if (!en_ligne) emprunt.emplace(db::Base::pour_uri("sqlite:///" + chemin)->emprunter());
  db::Connexion& c = en_ligne ? t.central() : **emprunt;
  c.executer("UPDATE societes SET ifu = '3201900123456' WHERE id = ?", {societe});
  int64_t ex = c.scalaire<int64_t>("SELECT id FROM exercices WHERE societe_id = ?", {societe});
  t.app->route("/_bench/exercice/<int:eid>", "_bench_exercice", [](web::Contexte& ctx) {
    ctx.session.fixer("exercice_id", *ctx.arg_entier("eid"));
    return web::Reponse::texte("ok");
  });
  // The journal's checkpoints run by the files' checkpointers so far: after an import, the bench
  // waits for the one that copies the import into the file before it measures anything else.
  t.app->route("/_bench/checkpoints", "_bench_checkpoints",
               [](web::Contexte&) { return web::Reponse::texte(std::to_string(db::checkpoints_faits())); });
  test::Client client(*t.app);
  t.connecter(client, admin, societe);
  client.get("/_bench/exercice/" + std::to_string(ex));
  const char* port = std::getenv("SORVANE_BANC_PORT");
  web::Serveur s(*t.app, "127.0.0.1", port ? static_cast<uint16_t>(std::stoi(port)) : 0);
  s.demarrer();
  std::ofstream(fichier) << s.port() << " " << t.app->nom_cookie_session << "="
                         << client.cookies[t.app->nom_cookie_session] << " " << societe << " " << ex << " " << chemin
                         << "\n";
  std::string ligne;
  while (std::getline(std::cin, ligne)) {
  }
  s.arreter();
  // The server's threads may still hold the application: leave without running destructors, but
  // not without the data folder (the imported société file) nor the on-line test database.
  emprunt.reset();
  std::error_code ignoree;
  std::filesystem::remove_all(t.dossier, ignoree);
  if (base) base.reset();
  std::quick_exit(0);
}

int csv(long lignes, const std::string& fichier) {
  std::ofstream o(fichier, std::ios::binary);
  o << "Date;Journal;Libelle;Compte;Compte_Auxiliaire;Libelle_Compte;Libelle_Compte_Auxiliaire;Debit;Credit;Piece_1;"
       "Piece_2;Echeance;Code_Lettrage\n";
  const long ecritures = lignes / 2;
  for (long i = 0; i < ecritures; ++i) {
    int jour = static_cast<int>(i * 365 / ecritures);  // spread over the year, in order
    int mois = 1, j = jour;
    static const int jours[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    while (j >= jours[mois - 1]) j -= jours[mois - 1], ++mois;
    char date[16];
    std::snprintf(date, sizeof date, "%02d/%02d/2024", j + 1, mois);
    const char* journal = i % 3 == 0 ? "VTE" : i % 3 == 1 ? "ACH" : "OD";
    long centimes = 1000 + (i * 7919) % 9999000;
    char montant[32];
    std::snprintf(montant, sizeof montant, "%ld,%02ld", centimes / 100, centimes % 100);
    const std::string piece = "P" + std::to_string(i);
    const std::string lettre = i % 10 == 0 ? "L" + std::to_string(i) : "";
    // A lettered entry moves one customer amount in and out of 41100000 under one code, so that
    // its code balances; the others go from a charge account to the supplier account.
    const std::string debit = lettre.empty() ? "60" + std::to_string(i % 50 + 10) + "0000" : "41100000";
    const std::string credit = lettre.empty() ? "40100000" : "41100000";
    o << date << ';' << journal << ";Ecriture " << i << ';' << debit << ";;Compte " << debit << ";;" << montant << ";;"
      << piece << ";;;" << lettre << "\n";
    o << date << ';' << journal << ";Ecriture " << i << ';' << credit << ";;Compte " << credit << ";;;" << montant << ';'
      << piece << ";;;" << lettre << "\n";
  }
  std::ofstream r(fichier + ".rules");
  r << "skip 1\nseparator ;\nfields date, journal, description, account, aux, lib, libaux, debit, credit, piece, piece2, "
       "echeance, lettrage\ndate-format %d/%m/%Y\ndecimal-mark ,\naccount1 %account\namount-in %debit\namount-out %credit\n"
       "account2 equity:transferts\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serveur" && argc > 2) return serveur(argv[2], false);
  if (mode == "serveur-pg" && argc > 2) return serveur(argv[2], true);
  if (mode == "csv" && argc > 3) return csv(std::stol(argv[2]), argv[3]);
  std::fprintf(stderr, "usage : bench_app_imports serveur|serveur-pg <fichier> | csv <lignes> <fichier>\n");
  return 2;
}
