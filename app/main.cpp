// The server program: builds the application and serves it on the loopback address.
//   sorvane [--port N] [--hote ADRESSE]
//   sorvane --help                     prints the usage and exits
//   sorvane --deplacer-cabinet N --vers CELLULE
//                                      moves cabinet N from this cell to CELLULE (run with the
//                                      source cell's settings); recovers first a move of N cut short
//   sorvane --nouvelle-cle-fernet      prints a new key for EMCEF_ENCRYPTION_KEY and exits
//   sorvane --generer-modele-liasse DOSSIER
//                                      writes the tax return's workbook and its description
//   sorvane --generer-modeles-edi DOSSIER
//                                      writes the CNSS, VAT and AIB annex workbooks and their
//                                      description
// The data folder comes from LOCAL_DATA_DIR; the secret key from SECRET_KEY. The file .env of the
// program's folder completes the environment: a variable already set keeps its value.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/cadre/application.hpp"
#include "app/cellules/deplacement.hpp"
#include "app/socle/config.hpp"
#include "app/declarations/modeles_edi.hpp"
#include "app/excel/classeur_saisie.hpp"
#include "app/paie/modele_edi_cnss.hpp"
#include "app/securite/fernet.hpp"
#include "app/socle/journal.hpp"
#include "app/liasse/modele.hpp"
#include "app/web/serveur.hpp"

namespace {

// How long a stopping process serves what it holds before cutting it short; below the stop
// time-out of deploy/sorvane@.service (40 s).
constexpr std::chrono::seconds DELAI_ARRET{30};

// Raises the soft open-file limit to the hard one: each open company file holds three
// descriptors per connection, each client a socket, and the usual soft limit (1024) is far below
// what the system allows. A failure keeps the limit as it is.
void relever_limite_fichiers() {
  rlimit l{};
  if (getrlimit(RLIMIT_NOFILE, &l) != 0 || l.rlim_cur >= l.rlim_max) return;
  l.rlim_cur = l.rlim_max;
  setrlimit(RLIMIT_NOFILE, &l);
}

// Writes the program's own workbooks into `dossier`; the exit code of the command.
int ecrire_fichiers_du_programme(void (*generer)(const std::string&), const std::string& dossier) {
  try {
    generer(dossier);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
}

// sorvane --deplacer-cabinet N --vers CELLULE: the exit code of the move.
int deplacer_cabinet(const std::vector<std::string>& commande, std::size_t i) {
  if (i + 3 >= commande.size() || commande[i + 2] != "--vers") {
    std::cerr << "Usage : sorvane-serveur --deplacer-cabinet N --vers CELLULE" << std::endl;
    return 2;
  }
  int64_t cabinet = 0;
  try {
    std::size_t lu = 0;
    cabinet = std::stoll(commande[i + 1], &lu);
    if (lu != commande[i + 1].size() || cabinet <= 0) throw std::invalid_argument("N");
  } catch (const std::exception&) {
    std::cerr << "Numéro de cabinet invalide : " << commande[i + 1] << std::endl;
    return 2;
  }
  try {
    auto app = sorvane::create_app(std::nullopt, nlohmann::json::object(), commande);
    sorvane::cellules::deplacer_cabinet(*app, cabinet, commande[i + 3], std::cout);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "Déplacement impossible : " << e.what() << std::endl;
    return 1;
  }
}

constexpr const char* AIDE =
    "Usage : sorvane-serveur [--port N] [--hote ADRESSE]\n"
    "Sert Sorvane, la comptabilité des cabinets, sur http://ADRESSE:N (127.0.0.1:58734 par défaut).\n"
    "\n"
    "  --port N                        port d'écoute\n"
    "  --hote ADRESSE                  adresse d'écoute\n"
    "  --nouvelle-cle-fernet           affiche une nouvelle clé pour EMCEF_ENCRYPTION_KEY\n"
    "  --generer-modele-liasse DOSSIER écrit le classeur de la liasse fiscale et sa description\n"
    "  --generer-modeles-edi DOSSIER   écrit les classeurs des annexes CNSS, TVA et AIB\n"
    "  --deplacer-cabinet N --vers CELLULE\n"
    "                                  déplace le cabinet N de cette cellule vers CELLULE (réglages de la\n"
    "                                  cellule source : SORVANE_DB_URL, SORVANE_ANNUAIRE_URL, SORVANE_CELLULE)\n"
    "  --help                          affiche cette aide\n"
    "\n"
    "Réglages lus dans l'environnement (complété par le fichier .env du dossier du programme) :\n"
    "SECRET_KEY (obligatoire pour servir), LOCAL_DATA_DIR (dossier des données), EMCEF_ENCRYPTION_KEY.\n";

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
      std::cout << AIDE;
      return 0;
    }
  // Every file and folder the program makes is its owner's alone: the cabinet's data, its
  // backups and its logs hold password hashes and every société's books.
  umask(077);
  // First, before any thread: setenv is not safe once others read the environment.
  sorvane::charger_dotenv((std::filesystem::path(sorvane::basedir()) / ".env").string());
  relever_limite_fichiers();
  sorvane::web::garder_la_memoire_liberee();
  std::vector<std::string> commande(argv, argv + argc);
  std::string hote = "127.0.0.1";
  int port = 58734;
  for (std::size_t i = 1; i < commande.size(); ++i) {
    if (commande[i] == "--nouvelle-cle-fernet") {
      std::cout << sorvane::fernet::nouvelle_cle_fernet() << std::endl;
      return 0;
    }
    if (commande[i] == "--generer-modele-liasse" && i + 1 < commande.size())
      return ecrire_fichiers_du_programme(sorvane::liasse::generer_modele_liasse, commande[i + 1]);
    if (commande[i] == "--generer-modeles-edi" && i + 1 < commande.size())
      return ecrire_fichiers_du_programme(
          [](const std::string& dossier) {
            sorvane::excel::ecrire_classeurs_saisie(dossier, {sorvane::paie::modele_edi_cnss(),
                                                              sorvane::declarations::modele_edi_tva(),
                                                              sorvane::declarations::modele_edi_aib()});
          },
          commande[i + 1]);
    if (commande[i] == "--deplacer-cabinet") return deplacer_cabinet(commande, i);
    if (commande[i] == "--port" && i + 1 < commande.size()) port = std::atoi(commande[++i].c_str());
    else if (commande[i] == "--hote" && i + 1 < commande.size()) hote = commande[++i];
  }
  // Blocked before any thread starts, so that only sigwait below receives them.
  sigset_t signaux;
  sigemptyset(&signaux);
  sigaddset(&signaux, SIGINT);
  sigaddset(&signaux, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signaux, nullptr);
  try {
    auto app = sorvane::create_app(std::nullopt, nlohmann::json::object(), commande);
    sorvane::web::ReglagesServeur reglages;
    // Served on this computer, the program answers only the account that runs it: any other
    // account may reach the port. The on-line service is reached through its proxy, another
    // account by design.
    if (!app->en_ligne) reglages.compte_seul = ::geteuid();
    sorvane::web::Serveur serveur(*app, hote, static_cast<uint16_t>(port), reglages);
    serveur.demarrer();
    sorvane::journal::info("sorvane", "Serveur prêt sur http://" + hote + ":" + std::to_string(serveur.port()));
    std::cout << "Sorvane écoute sur http://" << hote << ":" << serveur.port() << std::endl;
    int recu = 0;
    sigwait(&signaux, &recu);
    // A process of a fleet is stopped by SIGTERM (systemd, a rolling restart): it stops accepting,
    // and what it holds is served before it goes, within the bound that the unit's stop time-out
    // leaves.
    sorvane::journal::info("sorvane", std::string("Arrêt demandé (") + (recu == SIGTERM ? "SIGTERM" : "SIGINT") +
                                          ") : plus de nouvelle connexion, les requêtes en cours s'achèvent.");
    if (serveur.arreter_en_douceur(DELAI_ARRET)) sorvane::journal::info("sorvane", "Serveur arrêté, toutes les requêtes servies.");
    else sorvane::journal::warning("sorvane", "Serveur arrêté : des requêtes encore en cours après " +
                                                  std::to_string(DELAI_ARRET.count()) + " s ont été interrompues.");
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "Démarrage impossible : " << e.what() << std::endl;
    return 1;
  }
}
