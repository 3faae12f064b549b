// The desktop program: checks its keys, finds the data folder, serves the application on the
// loopback address and shows it in its window until the last window closes.
//   desktop_app [--choisir-mode]
//   desktop_app --help                 prints the usage and exits
// Exit status: 0 (closed, another instance running, on-line station, terms refused), 1 (a
// configuration error shown in a dialog, or a failure at start-up).
#include <gtk/gtk.h>
#include <glib-unix.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/cadre/application.hpp"
#include "app/socle/config.hpp"
#include "app/socle/journal.hpp"
#include "app/web/http.hpp"
#include "app/web/serveur.hpp"
#include "desktop/declencheurs.hpp"
#include "desktop/demarrage.hpp"
#include "desktop/ecrans.hpp"
#include "desktop/fenetres_gtk.hpp"
#include "desktop/pont.hpp"
#include "desktop/version.hpp"

extern char** environ;

namespace fs = std::filesystem;
using namespace sorvane;
using namespace sorvane::bureau;

namespace {

std::string env(const char* nom) { return variable_environnement(nom).value_or(""); }

std::optional<std::string> env_opt(const char* nom) { return variable_environnement(nom); }

// The file this program was started as, found at start from argv[0] (against PATH or the start
// folder): a restart runs it again, so that after an upgrade the new program comes back, where
// the running file (/proc/self/exe) then reads « … (deleted) ».
std::string& commande_de_lancement() {
  static std::string commande;
  return commande;
}

void retenir_commande_de_lancement(const char* argv0) {
  char cwd[4096];
  auto trouvee = resoudre_commande(argv0 ? argv0 : "", env("PATH"), getcwd(cwd, sizeof cwd) ? cwd : "/");
  std::error_code ec;
  auto soi = fs::read_symlink("/proc/self/exe", ec);
  commande_de_lancement() = trouvee ? *trouvee : ec ? std::string("desktop_app") : soi.string();
}

std::string executable() { return commande_de_lancement(); }

// Why a program file cannot be started again, in words for its user; empty when it can.
std::string obstacle_au_relancement(const std::string& chemin) {
  std::error_code ec;
  if (!fs::exists(chemin, ec))
    return "le programme " + chemin + " est introuvable (Sorvane a peut-être été désinstallé ou est en cours de mise à jour)";
  if (!fs::is_regular_file(chemin, ec) || ::access(chemin.c_str(), X_OK) != 0)
    return "le fichier " + chemin + " n'est pas un programme exécutable";
  return "";
}

// WebKit's helper processes end when their parent goes; they are collected here so that none
// is left behind as a zombie of whoever inherits it.
void terminer_aides_webkit() {
  std::vector<pid_t> aides;
  std::error_code ec;
  for (const auto& d : fs::directory_iterator("/proc", ec)) {
    std::string nom = d.path().filename().string();
    if (nom.empty() || nom.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(d.path() / "stat");
    std::string ligne;
    std::getline(stat, ligne);
    auto fin = ligne.rfind(')');
    if (fin == std::string::npos) continue;
    std::istringstream reste(ligne.substr(fin + 2));
    char etat = 0;
    long parent = 0;
    reste >> etat >> parent;
    std::string commande = ligne.substr(ligne.find('(') + 1, fin - ligne.find('(') - 1);
    if (parent == getpid() && commande.rfind("WebKit", 0) == 0) aides.push_back(static_cast<pid_t>(std::stol(nom)));
  }
  for (pid_t p : aides) kill(p, SIGTERM);
  auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (pid_t p : aides) {
    int s = 0;
    while (waitpid(p, &s, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > limite) {
        kill(p, SIGKILL);
        waitpid(p, &s, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

constexpr const char* AIDE =
    "Usage : sorvane [--choisir-mode]\n"
    "Ouvre Sorvane, la comptabilité du cabinet, dans sa fenêtre.\n"
    "\n"
    "  --choisir-mode   propose de nouveau le choix entre ce poste et le service en ligne\n"
    "  --version        affiche la version\n"
    "  --help           affiche cette aide\n"
    "\n"
    "Les données sont dans le dossier choisi au premier lancement (~/Sorvane par défaut).\n";

// Watches the program's file: when an upgrade has put another in its place, the window offers to
// restart on the version it states. Runs for the life of the process on a thread of its own.
void surveiller_mise_a_jour(Bureau& b) {
  const std::string chemin = executable();
  std::thread([&b, chemin] {
    auto connue = identite_fichier(chemin);
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(5));
      auto actuelle = identite_fichier(chemin);
      if (!actuelle || actuelle == connue) continue;
      if (!connue) {
        connue = actuelle;
        continue;
      }
      // A file being replaced may not start yet: it is asked again at the next turn.
      auto version = version_du_programme(chemin);
      if (!version) continue;
      connue = actuelle;
      proposer_redemarrage(b, *version);
    }
  }).detach();
}

struct EtatBoucle {
  Bureau* b;
  FenetresGtk* fenetres;
  int fd_socket;
};

// Starts the program again with the same arguments once this one has let go of its instance lock;
// a failure is logged and shown in a dialog that says why.
void relancer_processus(GardeInstance& garde, const std::vector<std::string>& args) {
  try {
    relacher_garde(garde);
    if (std::string obstacle = obstacle_au_relancement(executable()); !obstacle.empty())
      throw std::runtime_error(obstacle);
    std::vector<std::string> commande{executable()};
    commande.insert(commande.end(), args.begin(), args.end());
    std::string texte;
    for (const auto& c : commande) texte += (texte.empty() ? "['" : ", '") + c + "'";
    journal::info("sorvane", "Redémarrage de l'application : " + texte + "]");
    std::vector<char*> argv;
    for (auto& c : commande) argv.push_back(c.data());
    argv.push_back(nullptr);
    // The program started again gets the keys this one kept out of its environment.
    std::vector<std::string> variables = environnement_complet();
    std::vector<char*> envp;
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    int e = posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data());
    if (e != 0)
      throw std::runtime_error("le programme " + executable() + " n'a pas pu être lancé (" + std::strerror(e) + ")");
  } catch (const std::exception& ex) {
    journal::critical("sorvane", std::string("Échec du redémarrage automatique — relancez "
                                             "manuellement l'application.\nTraceback : ") +
                                     journal::nom_classe(ex) + ": " + ex.what());
    afficher_erreur_fatale("Sorvane — redémarrage impossible",
                           std::string("Sorvane s'est fermé pour redémarrer mais n'a pas pu se relancer : ") + ex.what() +
                               ".\n\nRelancez Sorvane depuis le menu des applications.");
  }
}

// The window, the local server and the loop; returns when the last window has closed.
int fenetre_principale(Bureau& b, GardeInstance& garde, const std::vector<std::string>& args, bool debug) {
  std::unique_ptr<SorvaneApp> app;
  std::unique_ptr<web::Serveur> serveur;
  std::mutex verrou_serveur;
  bool serveur_ferme = false;  // the window loop has ended: no server starts any more
  std::string fichier_log = (fs::path(b.dossier_donnees) / "logs" / "sorvane.log").string();
  try {
    std::vector<std::string> commande{executable()};
    commande.insert(commande.end(), args.begin(), args.end());
    app = create_app("production", nlohmann::json::object(), commande);
    app->DEMANDER_REDEMARRAGE = [&b] { demander_redemarrage(b); };
    app->OUVRIR_SAAS_ET_FERMER = [&b](const std::string& url) { ouvrir_saas_et_fermer(b, url); };
    b.app = app.get();
    // Started here, and again by « Réessayer » while the port is held by another program.
    b.preuve_serveur = web::hex_aleatoire(32);
    b.demarrer_serveur = [&serveur, &verrou_serveur, &serveur_ferme, &app, &b]() -> std::optional<std::string> {
      std::lock_guard l(verrou_serveur);
      if (serveur || serveur_ferme) return std::nullopt;
      try {
        auto reglages = reglages_serveur_local(app->en_ligne, b.preuve_serveur);
        // This user's port; when another program (or another account's Sorvane) holds it, a free
        // one, which the windows are told and the next start asks for first.
        std::unique_ptr<web::Serveur> s;
        const int prefere = port_prefere();
        try {
          s = std::make_unique<web::Serveur>(*app, "127.0.0.1", static_cast<uint16_t>(prefere), reglages);
        } catch (const web::PortOccupe& e) {
          s = std::make_unique<web::Serveur>(*app, "127.0.0.1", 0, reglages);
          journal::warning("sorvane", std::string("Démarrage : ") + e.what() + " ; Sorvane utilise le port " +
                                          std::to_string(s->port()) + ".");
        }
        retenir_port_local(s->port());
        s->demarrer();
        serveur = std::move(s);
        b.serveur_actif = true;
        return std::nullopt;
      } catch (const web::PortOccupe& e) {
        return std::string(e.what());
      } catch (const std::exception& e) {
        return "Le serveur interne n'a pas pu démarrer (" + std::string(e.what()) + ")";
      }
    };
    if (auto raison = b.demarrer_serveur()) journal::error("sorvane", "Démarrage : " + *raison + ".");

    int argc = 1;
    static char nom[] = "desktop_app";
    char* argv0[] = {nom, nullptr};
    char** argvp = argv0;
    if (!gtk_init_check(&argc, &argvp)) throw std::runtime_error("l'affichage graphique est inaccessible");
    FenetresGtk fenetres(b, dossier_webview(), dossier_cache_webview(), debug);
    b.fenetres = &fenetres;
    auto api = std::make_shared<Api>(b);
    auto etapes = etapes_demarrage(*app);
    OptionsFenetre o;
    o.titre = "Sorvane";
    o.html = construire_html_splash(b.base_dir, etapes);
    o.largeur = 1400;
    o.hauteur = 900;
    o.largeur_min = LARGEUR_MIN_FENETRE;
    o.hauteur_min = HAUTEUR_MIN_FENETRE;
    o.pont = api;
    IdFenetre principale = fenetres.creer(o);
    b.fenetre_globale = principale;
    b.lancer_attente = [&b](IdFenetre f, std::vector<std::string> e) {
      std::thread([&b, f, e] { attendre_puis_charger(b, f, e); }).detach();
    };
    b.lancer_attente(principale, etapes);
    fenetres.sur_fermeture_utilisateur(principale, [&b] { quitter_proprement(b); });
    fenetres.sur_quitter = [&b] { quitter_proprement(b); };

    EtatBoucle etat{&b, &fenetres, garde.fd_socket};
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
      g_unix_signal_add(signal, [](gpointer p) -> gboolean {
        static_cast<EtatBoucle*>(p)->fenetres->quitter_application();
        return G_SOURCE_CONTINUE;
      }, &etat);
    installer_declencheurs(b, fenetres);
    surveiller_mise_a_jour(b);
    if (garde.fd_socket >= 0)
      g_unix_fd_add(garde.fd_socket, G_IO_IN, [](gint fd, GIOCondition, gpointer p) -> gboolean {
        auto* e = static_cast<EtatBoucle*>(p);
        if (accepter_activation(fd)) {
          journal::info("sorvane", "Second lancement : la fenêtre Sorvane est présentée.");
          if (IdFenetre f = e->b->fenetre_globale) e->fenetres->presenter(f);
        }
        return G_SOURCE_CONTINUE;
      }, &etat);

    fenetres.boucle();
  } catch (const std::exception& e) {
    journal::critical("sorvane", "Échec au démarrage de Sorvane\nTraceback : " + journal::nom_classe(e) + ": " + e.what());
    afficher_erreur_fatale("Sorvane — erreur au démarrage",
                           "Sorvane a rencontré une erreur et doit se fermer.\n\nDétail : " + journal::nom_classe(e) +
                               " — " + e.what() +
                               "\n\nRelancez l'application ; si le problème persiste, transmettez au support Sorvane le "
                               "journal :\n" + fichier_log);
    journal::critical("sorvane.crash", "Exception non gérée\nTraceback : " + journal::nom_classe(e) + ": " + e.what());
    return 1;
  }

  // Orderly end: the requests under way are answered whole (the restoration that asked for the
  // restart among them), then the server stops and its socket is closed, so that a restarted
  // program finds the port free.
  {
    std::lock_guard l(verrou_serveur);
    serveur_ferme = true;
    b.serveur_actif = false;
    if (serveur && !serveur->arreter_apres_reponses(std::chrono::seconds(10)))
      journal::warning("sorvane", "Fermeture : des requêtes encore en cours après 10 s ont été interrompues.");
    serveur.reset();
  }
  if (b.redemarrage_demande) {
    journal::info("sorvane", "Fermeture pour redémarrage...");
    relancer_processus(garde, args);
  }
  return 0;
}

// The start-up sequence, from the journal's launch line to the end of the window loop.
int demarrer(const std::vector<std::string>& args) {
  char cwd[4096];
  const std::string lancement = "Lancement : " + executable() + " (cwd=" + (getcwd(cwd, sizeof cwd) ? cwd : "") + ")";

  GardeInstance garde;
  if (prendre_garde(garde) == IssueGarde::DejaOuverte) {
    journal_demarrage(lancement);
    journal_demarrage("Arrêt : une instance de Sorvane est déjà ouverte (verrou .sorvane_instance.lock détenu).");
    demander_activation();
    return 0;
  }
  // Under the lock, so that two starts never move the same file; before the first journal line,
  // so that the earlier journal is moved, not found older than a new one.
  auto deplacements = deplacer_anciens_emplacements();
  journal_demarrage(lancement);
  for (const auto& ligne : deplacements) journal_demarrage(ligne);

  // The program's own files are found by their absolute folder; it runs from the user's home
  // folder, so that nothing the user does (a print to a file, a relative path) lands in the
  // program's read-only folder.
  const bool est_frozen = false;
  const std::string base_dir = basedir();
  ::setenv("SORVANE_BASEDIR", base_dir.c_str(), 1);
  {
    std::error_code ignore;
    fs::current_path(dossier_personnel(), ignore);
  }

  auto local_data_dir_systeme = env_opt("LOCAL_DATA_DIR");
  auto secret_key_systeme = env_opt("SECRET_KEY");
  std::string flask_env_systeme = env_opt("FLASK_ENV").value_or("production");

  charger_dotenv((fs::path(base_dir) / ".env").string());
  // A signing key shipped in the installer's file would be the same for every installation.
  if (!secret_key_systeme || secret_key_systeme->empty()) ::unsetenv("SECRET_KEY");

  if (auto probleme = probleme_cle_emecef(env_opt("EMCEF_ENCRYPTION_KEY"))) {
    afficher_erreur_fatale(TITRE_CONFIGURATION_INCOMPLETE, message_configuration_incomplete(*probleme));
    journal_demarrage("Arrêt : " + *probleme + ".");
    return 1;
  }

  const std::string dossier_config = dossier_config_app();
  auto dossier = resoudre_local_data_dir(local_data_dir_systeme, dossier_config,
                                         [] { return assistant_premier_lancement(); });
  if (!dossier) {
    journal_demarrage("Arrêt : premier lancement quitté sans choisir de dossier de données.");
    return 0;
  }
  // Whatever runtime folder this start found, the program open on this data folder holds its lock.
  if (prendre_verrou_donnees(garde, *dossier) == IssueGarde::DejaOuverte) {
    journal_demarrage("Arrêt : une instance de Sorvane est déjà ouverte sur le dossier de données " + *dossier +
                      " (verrou .sorvane_instance.lock du dossier détenu).");
    demander_activation(dossier_activation_du_titulaire(*dossier).value_or(dossier_execution_app()));
    return 0;
  }
  ::setenv("LOCAL_DATA_DIR", dossier->c_str(), 1);
  assurer_secret_key_locale(dossier_config);
  const std::string donnees = fs::absolute(*dossier).lexically_normal().string();
  ::setenv("UPLOAD_FOLDER", (fs::path(*dossier) / "uploads").c_str(), 1);
  ::setenv("SORVANE_MODE_BUREAU", "1", 1);
  ::setenv("FLASK_ENV", est_frozen ? "production" : flask_env_systeme.c_str(), 1);

  // The keys and the data folder stay in this process's memory: the window's web processes, the
  // file opener and the dialogs it starts need none of them.
  garder_hors_environnement({"EMCEF_ENCRYPTION_KEY", "SECRET_KEY", "LOCAL_DATA_DIR"});

  const bool mode_debug = !est_frozen && env("SORVANE_DEBUG") == "1";
  journal::configurer((fs::path(*dossier) / "logs").string(), mode_debug);
  const std::string fichier_log = (fs::path(*dossier) / "logs" / "sorvane.log").string();
  journal_demarrage("Journal principal prêt, la suite est dans " + fichier_log);
  journal::info("sorvane", "Démarrage Sorvane — LOCAL_DATA_DIR=" + env("LOCAL_DATA_DIR") + ", FLASK_ENV=" +
                               env("FLASK_ENV") + ", UPLOAD_FOLDER=" + env("UPLOAD_FOLDER"));

  try {
    const std::string fichier_saas = (fs::path(*dossier) / "mode_saas.json").string();
    bool choisir_mode = false;
    for (const auto& a : args) choisir_mode = choisir_mode || a == "--choisir-mode";
    if (choisir_mode) {
      std::error_code ignore;
      fs::remove(fichier_saas, ignore);
    } else if (auto url = lire_url_mode_saas(fichier_saas)) {
      journal::info("sorvane", "Poste en mode SaaS : ouverture de " + *url + ".");
      lancer_sans_attendre({ouvreur_systeme(), *url});
      journal_demarrage("Arrêt : poste en mode SaaS, navigateur ouvert sur " + *url + ".");
      // Leaves the opener a moment to start before this process goes.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return 0;
    }

    nettoyage_en_attente(*dossier);
    for (const auto& ligne : deplacer_ancien_webview(*dossier)) journal::info("sorvane", ligne);

    // Copies of documents opened natively live until the next start.
    std::error_code ignore;
    fs::remove_all(fs::path(*dossier) / ".documents_ouverts", ignore);

    Bureau b;
    b.dossier_donnees = donnees;
    b.base_dir = base_dir;
    int statut = fenetre_principale(b, garde, args, mode_debug);
    terminer_aides_webkit();
    std::cout.flush();
    std::cerr.flush();
    // Threads of bridge calls or timers may still hold references to the window state: the
    // process ends here rather than unwinding under them.
    std::_Exit(statut);
  } catch (const std::exception& e) {
    journal::critical("sorvane.crash", "Exception non gérée\nTraceback : " + journal::nom_classe(e) + ": " + e.what());
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Every file and folder the program makes is its owner's alone: the cabinet's data, its
  // backups and its logs hold password hashes and every société's books.
  umask(077);
  regler_langue_francaise();
  if (argc >= 2 && std::string(argv[1]) == "--dialogue") return dialogue_natif(argc, argv);
  if (argc >= 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::cout << AIDE;
    return 0;
  }
  if (argc >= 2 && std::string(argv[1]) == "--version") {
    std::cout << "Sorvane " << version_programme() << "\n";
    return 0;
  }
  retenir_commande_de_lancement(argv[0]);
  web::garder_la_memoire_liberee();
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    return demarrer(args);
  } catch (const std::exception& e) {
    // Before the main log exists, the start-up journal is the only lasting record.
    std::string entree = entree_exception(e);
    journal_demarrage(entree);
    std::cerr << entree;
    return 1;
  }
}
