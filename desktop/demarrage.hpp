// The start-up checks of the desktop program, before any window or server exists: the start-up
// journal, the program's folders and the move of earlier versions' files into them, the
// single-instance guard, the `.env` file, the two required keys, the data folder
// and its first-launch choice, the on-line station file and the pending wipe of the central
// database. Plain functions over files and the environment; nothing here links the window
// library, so that tests call them directly. Everything runs on the main thread at start-up,
// except `journal_demarrage`, which any thread may call.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/socle/config.hpp"
#include "app/web/serveur.hpp"

namespace sorvane::bureau {

// The local server's port is this user's own, so that the accounts of one computer each run
// their Sorvane side by side (the server of `script/server` keeps 58734):
//   port_utilisateur   derived from the user's number: 20000 + uid % 10000;
//   port_prefere       the port the last start recorded in the runtime folder (file `port`),
//                      else port_utilisateur();
//   port_local         the port this process's server listens on, once `retenir_port_local` has
//                      been told it (the preferred one, or a free one when another program holds
//                      that); port_prefere() until then.
int port_utilisateur(unsigned uid);
int port_prefere();
int port_local();
// Sets port_local() and records it (0600) in the runtime folder for the next start. A failure to
// record is not one to serve: it is ignored.
void retenir_port_local(int port);
// "http://127.0.0.1:<port_local()>/".
std::string url_locale();
// The settings of this process's local server: the proof its answers carry to the windows and,
// unless the application is the on-line service (`en_ligne`), the account it serves alone, the
// one running the program: the port is known to every account of the computer.
web::ReglagesServeur reglages_serveur_local(bool en_ligne, const std::string& preuve);

// ---------------------------------------------------------------- paths

// The user's home folder (HOME, else the password database).
std::string dossier_personnel();
// The program's folders, after the XDG base directories: the variable when it holds an absolute
// path, else its default under the home folder (an empty or relative value is ignored). Read at
// each call; nothing is created.
//   configuration  $XDG_CONFIG_HOME/sorvane   (~/.config/sorvane): emplacement.json, cles_locales.json, cle_emecef
//   state          $XDG_STATE_HOME/sorvane    (~/.local/state/sorvane): demarrage.log
//   web view data  $XDG_DATA_HOME/sorvane/webview  (~/.local/share/sorvane/webview): cookies, storage
//   web view cache $XDG_CACHE_HOME/sorvane/webview (~/.cache/sorvane/webview)
//   runtime        /run/user/<uid>/sorvane when the system made that folder for the user (a
//                  folder of his, 0700), else `dossier_etat_app()`/execution: lock, socket, port.
//                  Never read from XDG_RUNTIME_DIR, which a second start by `su`, `sudo -u` or
//                  cron lacks: every start of one account finds the same lock. `racine` is
//                  /run/user but for tests.
std::string dossier_config_app();
std::string dossier_etat_app();
std::string dossier_webview();
std::string dossier_cache_webview();
std::string dossier_execution_app(const std::string& racine = "/run/user");
// The user's download folder: XDG_DOWNLOAD_DIR of `dossier de configuration XDG`/user-dirs.dirs
// (as `xdg-user-dir DOWNLOAD` reads it) when it names an existing folder, else the home folder.
std::string dossier_telechargements();
// `chemin` as the user reads it: the home folder's prefix written "~".
std::string chemin_pour_l_utilisateur(const std::string& chemin);
// ~/Sorvane, the suggested data folder.
std::string emplacement_par_defaut();

// Creates `chemin` and its missing parents with mode 0700 (an existing folder is left as it is).
// Throws std::filesystem::filesystem_error on failure.
void creer_dossier_prive(const std::string& chemin);

// Moves the files that earlier versions kept in another system's places into ours, once: the
// configuration of ~/Sorvane_config, the start-up journals of ~/Library/Logs/Sorvane, and the
// lock and socket of ~/Library/Application Support (dropped when no process holds the lock). A
// file whose new place already holds a file at least as recent stays where it was; a move is a
// rename, or across file systems a copy under a temporary name renamed into place before the
// original is removed, so that a file is never found half-written. The old folders are removed
// when left empty. Returns the journal lines that tell what was done (none when there was nothing
// to move). Never throws.
std::vector<std::string> deplacer_anciens_emplacements();
// The same for the web view's folder of earlier versions, `dossier_donnees`/.pywebview: its data
// and cookies go to `dossier_webview()` when that place is free and on the same file system, its
// cache is dropped, then the folder is removed. Never throws.
std::vector<std::string> deplacer_ancien_webview(const std::string& dossier_donnees);
// Writes all of `contenu` to `chemin` opened with `drapeaux` (O_WRONLY | O_CREAT and O_TRUNC or
// O_EXCL) and `mode`. Throws std::filesystem::error carrying the system's error code.
void ecrire_fichier(const std::string& chemin, const std::string& contenu, int drapeaux, unsigned mode);

// ---------------------------------------------------------------- start-up journal

// `dossier_etat_app()`/demarrage.log, built afresh at each call.
std::string chemin_journal_demarrage();
// Appends "YYYY-mm-dd HH:MM:SS [pid N] message\n" (local time) to the journal (0600, in a 0700
// folder); a file over 524288 bytes is first moved to ".1". Never throws: an entry that cannot be written is lost.
void journal_demarrage(const std::string& message);
// The entry of an exception that escaped the start-up before the main log existed.
std::string entree_exception(const std::exception& e);

// ---------------------------------------------------------------- running other programs

struct ResultatCommande {
  bool lance = false;      // the program could be started
  bool expire = false;     // stopped after the time limit
  int statut = -1;         // exit status when it ended by itself
  std::string sortie;      // standard output, when captured
};
// Runs `argv` (looked up on PATH), waits at most `limite`, kills it after. Standard input is
// /dev/null; standard output is captured when `capturer`, else inherited. Never throws.
ResultatCommande executer(const std::vector<std::string>& argv, std::chrono::milliseconds limite,
                          bool capturer = false);
// Starts `argv` without waiting for it (its end is collected by a thread). False when it could
// not be started.
bool lancer_sans_attendre(const std::vector<std::string>& argv);
// The file that `argv0` (a program's argv[0]) names, made absolute: a name without a slash is
// looked up in the folders of `path` (a PATH value; empty entries are the start folder), any
// other name is read against `dossier_depart`, the folder the program started in. Only a
// regular, executable file is found; nullopt when none is.
std::optional<std::string> resoudre_commande(const std::string& argv0, const std::string& path,
                                             const std::string& dossier_depart);
// What tells a file from the one that replaces it (an upgrade renames a new file into place).
struct IdentiteFichier {
  unsigned long long peripherique = 0, inode = 0;
  long long modification_ns = 0;
  bool operator==(const IdentiteFichier&) const = default;
};
// The identity of the regular file `chemin` (links followed); none when there is none.
std::optional<IdentiteFichier> identite_fichier(const std::string& chemin);
// The version the program `chemin` states with --version (« Sorvane X »), at most 10 s; none when
// it cannot be started or states none.
std::optional<std::string> version_du_programme(const std::string& chemin);
// The command that opens an address or a file with the system's choice: `xdg-open`, unless
// SORVANE_OUVREUR names another program (tests record the calls this way).
std::string ouvreur_systeme();

// ---------------------------------------------------------------- fatal dialog

// The program that shows the native dialogs in a process of its own: SORVANE_AIDE_DIALOGUE when
// set (a test stand-in), else this very program (its "--dialogue" mode).
std::string aide_dialogue();
// Writes "titre : message" on the standard error stream, then shows the dialog (at most 600 s).
// Never throws; does not end the process.
void afficher_erreur_fatale(const std::string& titre, const std::string& message);

// ---------------------------------------------------------------- single instance

// Holds the lock and the activation socket for the life of the process.
struct GardeInstance {
  int fd_verrou = -1;
  int fd_socket = -1;
  std::string dossier;  // where the lock and the socket are
  int fd_verrou_donnees = -1;  // the data folder's lock
};
enum class IssueGarde { Tenue, DejaOuverte, SansGarde };
// Takes the exclusive lock on `dossier_execution_app()`/.sorvane_instance.lock (0600, close-on-exec, in a
// 0700 folder) and listens on the owner-only socket `.sorvane_instance.sock` beside it. A program of an
// earlier version still running holds the lock of ~/Library/Application Support: it counts as
// the running instance too. `DejaOuverte` when another
// process holds the lock (the caller journals and exits); `SansGarde` when the guard could not
// be set up at all.
// `dossier` is dossier_execution_app() but for tests.
IssueGarde prendre_garde(GardeInstance& garde, const std::string& dossier = dossier_execution_app());
// The lock of the data folder, taken once that folder is known: `dossier_donnees`/.sorvane_instance.lock
// (0600, close-on-exec; the folder made 0700 when missing). The runtime folder may differ between
// two starts of one account (one before the system made /run/user/<uid>, one after), the data
// folder does not: this lock is the one both find. The holder writes in it the folder of its
// activation socket (`garde.dossier`), which `dossier_activation_du_titulaire` reads back.
// `DejaOuverte` when another process holds it; `SansGarde` when it could not be set up.
IssueGarde prendre_verrou_donnees(GardeInstance& garde, const std::string& dossier_donnees);
// The folder of the activation socket that the holder of `dossier_donnees`'s lock wrote there;
// none when it wrote no absolute path.
std::optional<std::string> dossier_activation_du_titulaire(const std::string& dossier_donnees);
// Asks the running instance (its socket in `dossier`, else an earlier version's) to present its
// window, waiting at most 5 s for its answer.
void demander_activation(const std::string& dossier = dossier_execution_app());
// Releases the locks and closes the socket (before a relaunch).
void relacher_garde(GardeInstance& garde);
// Accepts one pending activation request on the listening socket and answers it. True when
// one was answered.
bool accepter_activation(int fd_socket);

// ---------------------------------------------------------------- environment

// The desktop program reads its .env the way the server does.
using sorvane::charger_dotenv;

// Makes the program speak French whatever the system's language: GTK's dialogs and the web
// view's own words (a required field's bubble, the file picker) are looked up in French, and the
// plain "C" locale, under which those translations are never looked up, becomes "C.UTF-8". The
// web processes inherit it. Call it first, before any thread starts.
void regler_langue_francaise();

// ---------------------------------------------------------------- keys

// Standard or URL-safe Base64, decoded the lenient way: characters outside the alphabet are
// skipped; a wrong padding throws std::invalid_argument with the decoder's message.
std::string decoder_base64(const std::string& texte, bool url);
// The reason why EMCEF_ENCRYPTION_KEY cannot be used, or none when every comma-separated item
// decodes (URL-safe Base64) to exactly 32 bytes.
std::optional<std::string> probleme_cle_emecef(const std::optional<std::string>& valeur);
// Title and message of the refusal dialog for a reason.
inline constexpr const char* TITRE_CONFIGURATION_INCOMPLETE = "Sorvane — configuration incomplète";
std::string message_configuration_incomplete(const std::string& probleme);
// Leaves a non-empty SECRET_KEY in the environment: a real value, else the one of
// `dossier_config`/cles_locales.json, else a new one saved there (0600). Throws on a write error.
void assurer_secret_key_locale(const std::string& dossier_config);

// ---------------------------------------------------------------- data folder

// The saved data folder of `fichier` (emplacement.json) when valid and its parent exists.
std::optional<std::string> lire_emplacement_enregistre(const std::string& fichier);
// Writes `dossier_config`/emplacement.json for `chemin`; throws on a file-system error.
void enregistrer_emplacement(const std::string& dossier_config, const std::string& chemin);
// The data folder from the dialog's output: empty → `suggere`; else the picked parent without
// its trailing slashes, joined with "Sorvane".
std::string dossier_depuis_reponse(const std::string& sortie, const std::string& suggere);
// The status by which the first-launch dialog says the user quit without choosing a folder.
inline constexpr int STATUT_PREMIER_LANCEMENT_QUITTE = 3;
// The first-launch dialog in its own process (at most 600 s): the data folder, or none when the
// user quit it (« Quitter », or the dialog closed).
std::optional<std::string> assistant_premier_lancement();
// Real value, else saved choice, else `dialogue` (saved). None when the dialog refused.
std::optional<std::string> resoudre_local_data_dir(const std::optional<std::string>& force_systeme,
                                                   const std::string& dossier_config,
                                                   const std::function<std::optional<std::string>()>& dialogue);

// ---------------------------------------------------------------- on-line station

// Whether `url` begins with "http://" or "https://" (any case) and has something after it.
bool adresse_web(const std::string& url);
// The address of `fichier` (mode_saas.json) when it holds a usable http(s) one.
std::optional<std::string> lire_url_mode_saas(const std::string& fichier);
// Writes mode_saas.json with `url` and the local time; throws std::invalid_argument for an
// address that is not http(s) (nothing written) and on a write error.
void ecrire_mode_saas(const std::string& fichier, const std::string& url);

// ---------------------------------------------------------------- pending wipe

// Whether a process of that number is alive (signal 0).
bool processus_existe_encore(std::optional<long> pid);
// Finishes a local reset left by the previous process (marker `.pending_wipe_cabinet_db` of
// `dossier_donnees`), waiting at most `attente_max` for it. Logs on "sorvane". Never throws.
void nettoyage_en_attente(const std::string& dossier_donnees,
                          std::chrono::milliseconds attente_max = std::chrono::seconds(15));

}  // namespace sorvane::bureau
