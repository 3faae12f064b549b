#include "desktop/demarrage.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/socle/config.hpp"
#include "app/socle/journal.hpp"
#include "app/web/http.hpp"
#include "desktop/json_ligne.hpp"
#include "desktop/pont.hpp"

extern char** environ;

namespace sorvane::bureau {

namespace fs = std::filesystem;

namespace {

std::string env(const char* nom) { return variable_environnement(nom).value_or(""); }

std::string heure_locale(const char* format) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

std::string lire_fichier(const std::string& chemin) {
  std::ifstream f(chemin, std::ios::binary);
  if (!f) throw std::runtime_error("lecture impossible : " + chemin);
  std::ostringstream o;
  o << f.rdbuf();
  if (f.bad()) throw std::runtime_error("lecture impossible : " + chemin);
  return o.str();
}

std::string rogner(const std::string& s) {
  auto d = s.find_first_not_of(" \t\n\r\f\v");
  if (d == std::string::npos) return "";
  auto f = s.find_last_not_of(" \t\n\r\f\v");
  return s.substr(d, f - d + 1);
}

std::string chemin_socket_activation(const std::string& dossier) { return (fs::path(dossier) / ".sorvane_instance.sock").string(); }

bool adresse_socket(const std::string& chemin, sockaddr_un& a) {
  std::memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  if (chemin.size() >= sizeof a.sun_path) return false;
  std::memcpy(a.sun_path, chemin.c_str(), chemin.size());
  return true;
}

// The text member `nom` of the JSON object of `fichier`; none when the file is missing or
// unreadable, or holds no such text.
std::optional<std::string> membre_texte(const std::string& fichier, const char* nom) {
  try {
    std::error_code ec;
    if (!fs::exists(fichier, ec)) return std::nullopt;
    auto j = nlohmann::json::parse(lire_fichier(fichier));
    if (!j.is_object() || !j.contains(nom) || !j[nom].is_string()) return std::nullopt;
    return j[nom].get<std::string>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

void ecrire_fichier(const std::string& chemin, const std::string& contenu, int drapeaux, unsigned mode) {
  auto erreur = [&](int e) { return fs::filesystem_error("écriture impossible", chemin, std::error_code(e, std::generic_category())); };
  int fd = ::open(chemin.c_str(), drapeaux | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) throw erreur(errno);
  std::size_t fait = 0;
  while (fait < contenu.size()) {
    ssize_t n = ::write(fd, contenu.data() + fait, contenu.size() - fait);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      throw erreur(e);
    }
    fait += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) throw erreur(errno);
}

// ---------------------------------------------------------------- paths

namespace {

std::atomic<int> port_retenu{0};

std::string fichier_port() { return (fs::path(dossier_execution_app()) / "port").string(); }

}  // namespace

int port_utilisateur(unsigned uid) { return 20000 + static_cast<int>(uid % 10000); }

int port_prefere() {
  try {
    std::string lu = rogner(lire_fichier(fichier_port()));
    if (!lu.empty() && lu.size() <= 5 && lu.find_first_not_of("0123456789") == std::string::npos) {
      int p = std::stoi(lu);
      if (p >= 1024 && p <= 65535) return p;
    }
  } catch (const std::exception&) {
  }
  return port_utilisateur(::getuid());
}

int port_local() {
  int p = port_retenu.load();
  return p ? p : port_prefere();
}

void retenir_port_local(int port) {
  port_retenu = port;
  try {
    creer_dossier_prive(dossier_execution_app());
    std::string chemin = fichier_port();
    std::string temporaire = chemin + ".nouveau";
    ecrire_fichier(temporaire, std::to_string(port) + "\n", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    fs::rename(temporaire, chemin);
  } catch (const std::exception& e) {
    journal::warning("sorvane", "Fichier du port local non écrit (port " + std::to_string(port) + ") : " + e.what());
  }
}

web::ReglagesServeur reglages_serveur_local(bool en_ligne, const std::string& preuve) {
  web::ReglagesServeur reglages;
  reglages.entetes = {{ENTETE_PREUVE, preuve}};
  if (!en_ligne) reglages.compte_seul = ::geteuid();
  return reglages;
}

std::string url_locale() { return "http://127.0.0.1:" + std::to_string(port_local()) + "/"; }

std::string dossier_personnel() {
  std::string h = env("HOME");
  if (!h.empty()) return h;
  if (auto* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

namespace {

// An XDG base directory: the variable when it holds an absolute path, else `defaut` under the
// home folder. An empty or relative value is no value.
fs::path base_xdg(const char* variable, const char* defaut) {
  std::string v = env(variable);
  if (!v.empty() && v.front() == '/') return v;
  return fs::path(dossier_personnel()) / defaut;
}

}  // namespace

std::string dossier_config_app() { return (base_xdg("XDG_CONFIG_HOME", ".config") / "sorvane").string(); }

std::string dossier_etat_app() { return (base_xdg("XDG_STATE_HOME", ".local/state") / "sorvane").string(); }

std::string dossier_webview() { return (base_xdg("XDG_DATA_HOME", ".local/share") / "sorvane" / "webview").string(); }

std::string dossier_cache_webview() { return (base_xdg("XDG_CACHE_HOME", ".cache") / "sorvane" / "webview").string(); }

std::string dossier_execution_app(const std::string& racine) {
  const fs::path systeme = fs::path(racine) / std::to_string(::getuid());
  struct stat st{};
  if (::lstat(systeme.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 0077) == 0)
    return (systeme / "sorvane").string();
  // Without a runtime folder from the system, a private one of ours in the state folder.
  return (fs::path(dossier_etat_app()) / "execution").string();
}

std::string dossier_telechargements() {
  const std::string maison = dossier_personnel();
  try {
    std::ifstream f(base_xdg("XDG_CONFIG_HOME", ".config") / "user-dirs.dirs");
    std::string ligne;
    while (std::getline(f, ligne)) {
      ligne = rogner(ligne);
      const std::string cle = "XDG_DOWNLOAD_DIR=";
      if (ligne.rfind(cle, 0) != 0) continue;
      std::string v = ligne.substr(cle.size());
      if (v.size() < 2 || v.front() != '"' || v.back() != '"') break;
      v = v.substr(1, v.size() - 2);
      // The file's own form: "$HOME/…" or an absolute path.
      if (v.rfind("$HOME", 0) == 0) v = maison + v.substr(5);
      std::error_code ec;
      if (!v.empty() && v.front() == '/' && fs::is_directory(v, ec)) return fs::path(v).lexically_normal().string();
      break;
    }
  } catch (const std::exception&) {
  }
  return maison;
}

std::string chemin_pour_l_utilisateur(const std::string& chemin) {
  std::string maison = dossier_personnel();
  while (maison.size() > 1 && maison.back() == '/') maison.pop_back();
  if (maison.size() > 1 && chemin.rfind(maison, 0) == 0 && (chemin.size() == maison.size() || chemin[maison.size()] == '/'))
    return "~" + chemin.substr(maison.size());
  return chemin;
}

std::string emplacement_par_defaut() { return (fs::path(dossier_personnel()) / "Sorvane").string(); }

void creer_dossier_prive(const std::string& chemin) {
  fs::path p = fs::path(chemin).lexically_normal();
  fs::path courant;
  for (const auto& element : p) {
    courant /= element;
    if (element.empty() || courant == courant.root_path()) continue;
    if (::mkdir(courant.c_str(), 0700) != 0 && errno != EEXIST)
      throw fs::filesystem_error("création impossible", courant, std::error_code(errno, std::generic_category()));
  }
  std::error_code ec;
  if (!fs::is_directory(p, ec))
    throw fs::filesystem_error("création impossible", p, std::make_error_code(std::errc::not_a_directory));
}

// ---------------------------------------------------------------- the places of earlier versions

namespace {

fs::path ancien_dossier_config() { return fs::path(dossier_personnel()) / "Sorvane_config"; }
fs::path ancien_dossier_journaux() { return fs::path(dossier_personnel()) / "Library" / "Logs" / "Sorvane"; }
fs::path ancien_dossier_support() { return fs::path(dossier_personnel()) / "Library" / "Application Support"; }

bool memes_octets(const fs::path& a, const fs::path& b) {
  try {
    return lire_fichier(a.string()) == lire_fichier(b.string());
  } catch (const std::exception&) {
    return false;
  }
}

// Copies `source` to `cible` through a temporary file of the target folder renamed into place,
// keeping its modification time. Throws on failure, leaving `cible` as it was.
void copier_par_renommage(const fs::path& source, const fs::path& cible) {
  fs::path temporaire = cible.parent_path() / ("." + cible.filename().string() + ".deplacement");
  try {
    ecrire_fichier(temporaire.string(), lire_fichier(source.string()), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int fd = ::open(temporaire.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
    fs::last_write_time(temporaire, fs::last_write_time(source));
    fs::rename(temporaire, cible);
  } catch (...) {
    std::error_code ignore;
    fs::remove(temporaire, ignore);
    throw;
  }
}

// Moves the plain files of `ancien` into `nouveau` (see deplacer_anciens_emplacements), then
// removes `ancien` when it is left empty.
void deplacer_fichiers(const fs::path& ancien, const fs::path& nouveau, std::vector<std::string>& lignes) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(ancien, ec))) return;
  std::vector<fs::path> fichiers;
  for (const auto& e : fs::directory_iterator(ancien, ec))
    if (e.is_regular_file(ec) && !e.is_symlink(ec)) fichiers.push_back(e.path());
  if (!fichiers.empty()) {
    try {
      creer_dossier_prive(nouveau.string());
    } catch (const std::exception& e) {
      lignes.push_back("Déplacement de " + ancien.string() + " impossible : " + e.what() + ".");
      return;
    }
  }
  std::sort(fichiers.begin(), fichiers.end());
  for (const auto& source : fichiers) {
    fs::path cible = nouveau / source.filename();
    try {
      if (fs::exists(fs::symlink_status(cible))) {
        if (memes_octets(source, cible)) {
          // An earlier move that stopped between the copy and the removal of the original.
          fs::remove(source);
          ::chmod(cible.c_str(), 0600);
          continue;
        }
        if (fs::last_write_time(cible) >= fs::last_write_time(source)) {
          lignes.push_back("Ancien fichier " + source.string() + " laissé en place : " + cible.string() +
                           " est plus récent.");
          continue;
        }
      }
      std::error_code renomme;
      fs::rename(source, cible, renomme);
      if (renomme == std::errc::cross_device_link) {
        copier_par_renommage(source, cible);
        fs::remove(source);
      } else if (renomme) {
        throw fs::filesystem_error("déplacement impossible", source, cible, renomme);
      }
      ::chmod(cible.c_str(), 0600);
      lignes.push_back("Fichier déplacé : " + source.string() + " → " + cible.string() + ".");
    } catch (const std::exception& e) {
      lignes.push_back("Déplacement de " + source.string() + " impossible : " + e.what() + ".");
    }
  }
  // Removes the folder only when nothing is left in it.
  ::rmdir(ancien.c_str());
}

// Whether another process holds the lock file `chemin` (which is not created when missing).
bool verrou_tenu_ailleurs(const fs::path& chemin) {
  int fd = ::open(chemin.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  bool tenu = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return tenu;
}

}  // namespace

std::vector<std::string> deplacer_anciens_emplacements() {
  std::vector<std::string> lignes;
  try {
    deplacer_fichiers(ancien_dossier_config(), dossier_config_app(), lignes);
    deplacer_fichiers(ancien_dossier_journaux(), dossier_etat_app(), lignes);
    fs::path support = ancien_dossier_support();
    fs::path verrou = support / ".sorvane_instance.lock";
    std::error_code ec;
    if (fs::exists(fs::symlink_status(verrou, ec)) && !verrou_tenu_ailleurs(verrou)) {
      fs::remove(verrou, ec);
      fs::remove(support / ".sorvane_instance.sock", ec);
      lignes.push_back("Ancien verrou d'instance supprimé : " + verrou.string() + ".");
    }
    // The folders earlier versions made, each only when empty.
    fs::path bibliotheque = fs::path(dossier_personnel()) / "Library";
    for (const fs::path& d : {bibliotheque / "Logs", support, bibliotheque})
      if (::rmdir(d.c_str()) == 0) lignes.push_back("Ancien dossier vide supprimé : " + d.string() + ".");
  } catch (...) {
  }
  return lignes;
}

std::vector<std::string> deplacer_ancien_webview(const std::string& dossier_donnees) {
  std::vector<std::string> lignes;
  try {
    fs::path ancien = fs::path(dossier_donnees) / ".pywebview";
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(ancien, ec))) return lignes;
    fs::path nouveau = dossier_webview();
    creer_dossier_prive(nouveau.string());
    for (const char* nom : {"donnees", "cookies.sqlite"}) {
      fs::path source = ancien / nom, cible = nouveau / nom;
      if (!fs::exists(fs::symlink_status(source, ec)) || fs::exists(fs::symlink_status(cible, ec))) continue;
      // The web view remakes what it cannot find: its data is not copied across file systems.
      std::error_code renomme;
      fs::rename(source, cible, renomme);
      if (!renomme) lignes.push_back("Données de la fenêtre déplacées : " + source.string() + " → " + cible.string() + ".");
    }
    fs::remove_all(ancien, ec);
    lignes.push_back(ec ? "Ancien dossier " + ancien.string() + " non supprimé : " + ec.message() + "."
                        : "Ancien dossier de la fenêtre supprimé : " + ancien.string() + ".");
  } catch (const std::exception& e) {
    lignes.push_back(std::string("Déplacement des données de la fenêtre impossible : ") + e.what() + ".");
  }
  return lignes;
}

// ---------------------------------------------------------------- start-up journal

std::string chemin_journal_demarrage() { return (fs::path(dossier_etat_app()) / "demarrage.log").string(); }

void journal_demarrage(const std::string& message) {
  try {
    fs::path p = chemin_journal_demarrage();
    std::error_code ec;
    creer_dossier_prive(p.parent_path().string());
    if (fs::exists(p, ec) && fs::file_size(p, ec) > 524288) fs::rename(p, p.string() + ".1", ec);
    std::string entree = heure_locale("%Y-%m-%d %H:%M:%S") + " [pid " + std::to_string(getpid()) + "] " + message + "\n";
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // One write per entry, so that two processes never interleave inside a line.
    [[maybe_unused]] auto n = ::write(fd, entree.data(), entree.size());
    ::close(fd);
  } catch (...) {
  }
}

std::string entree_exception(const std::exception& e) {
  return "EXCEPTION au démarrage :\nTraceback : " + journal::nom_classe(e) + ": " + e.what() + "\n";
}

// ---------------------------------------------------------------- running other programs

namespace {

// Starts `argv` (looked up on PATH) with /dev/null as its input and, when `sortie` is not -1,
// that descriptor as its output. Its pid, or -1.
pid_t demarrer_processus(const std::vector<std::string>& argv, int sortie) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (sortie >= 0) posix_spawn_file_actions_adddup2(&actions, sortie, 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int e = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return e == 0 ? pid : -1;
}

}  // namespace

ResultatCommande executer(const std::vector<std::string>& argv, std::chrono::milliseconds limite, bool capturer) {
  ResultatCommande r;
  if (argv.empty()) return r;
  int tube[2] = {-1, -1};
  if (capturer && pipe2(tube, O_CLOEXEC) != 0) return r;
  pid_t pid = demarrer_processus(argv, capturer ? tube[1] : -1);
  if (capturer) ::close(tube[1]);
  if (pid < 0) {
    if (capturer) ::close(tube[0]);
    return r;
  }
  r.lance = true;
  auto fin = std::chrono::steady_clock::now() + limite;
  bool tube_ouvert = capturer;
  int statut = 0;
  for (;;) {
    pid_t w = waitpid(pid, &statut, WNOHANG);
    if (w == pid) break;
    auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now());
    if (reste.count() <= 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &statut, 0);
      r.expire = true;
      break;
    }
    int attente = static_cast<int>(std::min<long>(reste.count(), 100));
    if (tube_ouvert) {
      pollfd p{tube[0], POLLIN, 0};
      if (poll(&p, 1, attente) > 0) {
        char buf[4096];
        ssize_t n = ::read(tube[0], buf, sizeof buf);
        if (n > 0) r.sortie.append(buf, static_cast<std::size_t>(n));
        else if (n == 0) tube_ouvert = false;
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(attente));
    }
  }
  if (tube_ouvert) {
    // What the program wrote before it ended.
    char buf[4096];
    ssize_t n;
    int drapeaux = fcntl(tube[0], F_GETFL);
    fcntl(tube[0], F_SETFL, drapeaux | O_NONBLOCK);
    while ((n = ::read(tube[0], buf, sizeof buf)) > 0) r.sortie.append(buf, static_cast<std::size_t>(n));
  }
  if (capturer) ::close(tube[0]);
  if (!r.expire && WIFEXITED(statut)) r.statut = WEXITSTATUS(statut);
  return r;
}

bool lancer_sans_attendre(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  pid_t pid = demarrer_processus(argv, -1);
  if (pid < 0) return false;
  std::thread([pid] {
    int s = 0;
    waitpid(pid, &s, 0);
  }).detach();
  return true;
}

std::optional<std::string> resoudre_commande(const std::string& argv0, const std::string& path,
                                             const std::string& dossier_depart) {
  if (argv0.empty()) return std::nullopt;
  auto executable = [](const fs::path& f) {
    std::error_code ec;
    return fs::is_regular_file(f, ec) && ::access(f.c_str(), X_OK) == 0;
  };
  auto absolu = [&](const fs::path& f) { return (fs::path(dossier_depart) / f).lexically_normal(); };
  if (argv0.find('/') != std::string::npos) {
    fs::path f = absolu(argv0);
    return executable(f) ? std::optional<std::string>(f.string()) : std::nullopt;
  }
  std::size_t debut = 0;
  for (;;) {
    std::size_t fin = path.find(':', debut);
    std::string dossier = path.substr(debut, fin == std::string::npos ? std::string::npos : fin - debut);
    fs::path f = absolu(fs::path(dossier) / argv0);
    if (executable(f)) return f.string();
    if (fin == std::string::npos) return std::nullopt;
    debut = fin + 1;
  }
}

std::string ouvreur_systeme() {
  std::string o = env("SORVANE_OUVREUR");
  return o.empty() ? "xdg-open" : o;
}

std::optional<IdentiteFichier> identite_fichier(const std::string& chemin) {
  struct stat st{};
  if (::stat(chemin.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return IdentiteFichier{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
                         static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

std::optional<std::string> version_du_programme(const std::string& chemin) {
  if (::access(chemin.c_str(), X_OK) != 0) return std::nullopt;
  auto r = executer({chemin, "--version"}, std::chrono::seconds(10), true);
  if (!r.lance || r.expire || r.statut != 0) return std::nullopt;
  const std::string prefixe = "Sorvane ";
  std::string premiere = r.sortie.substr(0, r.sortie.find('\n'));
  if (premiere.rfind(prefixe, 0) != 0) return std::nullopt;
  std::string version = rogner(premiere.substr(prefixe.size()));
  if (version.empty() || version.size() > 40 ||
      version.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.+-~") != std::string::npos)
    return std::nullopt;
  return version;
}

// ---------------------------------------------------------------- fatal dialog

std::string aide_dialogue() {
  std::string a = env("SORVANE_AIDE_DIALOGUE");
  if (!a.empty()) return a;
  // The running file itself, which can still be started after an upgrade has replaced it on disk
  // (its path then reads « … (deleted) »).
  return "/proc/self/exe";
}

void afficher_erreur_fatale(const std::string& titre, const std::string& message) {
  std::cerr << titre << " : " << message << std::endl;
  try {
    executer({aide_dialogue(), "--dialogue", "erreur", titre, message}, std::chrono::seconds(600));
  } catch (...) {
  }
}

// ---------------------------------------------------------------- single instance

namespace {

// Opens `chemin` (made 0600 when missing, close-on-exec, never through a link) and takes its
// exclusive lock without waiting: `Tenue` with its descriptor in `fd`, `DejaOuverte` when another
// open file holds it, `SansGarde` when it cannot be opened or locked.
IssueGarde verrouiller(const std::string& chemin, int& fd) {
  fd = ::open(chemin.c_str(), O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return IssueGarde::SansGarde;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return IssueGarde::Tenue;
  int e = errno;
  ::close(fd);
  fd = -1;
  return e == EWOULDBLOCK ? IssueGarde::DejaOuverte : IssueGarde::SansGarde;
}

}  // namespace

IssueGarde prendre_garde(GardeInstance& garde, const std::string& dossier) {
  garde.dossier = dossier;
  try {
    creer_dossier_prive(dossier);
  } catch (const std::exception&) {
    return IssueGarde::SansGarde;
  }
  // The lock and the socket are trusted only in a folder of this user's that no one else can
  // enter.
  struct stat st{};
  if (::lstat(dossier.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return IssueGarde::SansGarde;
  if ((st.st_mode & 0077) != 0 && ::chmod(dossier.c_str(), 0700) != 0) return IssueGarde::SansGarde;
  int fd = -1;
  if (IssueGarde issue = verrouiller((fs::path(dossier) / ".sorvane_instance.lock").string(), fd); issue != IssueGarde::Tenue)
    return issue;
  // A program of an earlier version, still running, holds its own lock.
  if (verrou_tenu_ailleurs(ancien_dossier_support() / ".sorvane_instance.lock")) {
    ::close(fd);
    return IssueGarde::DejaOuverte;
  }
  garde.fd_verrou = fd;
  // The activation socket: the lock is ours, so a socket file left by a crash is stale.
  sockaddr_un a{};
  std::string chemin_socket = chemin_socket_activation(dossier);
  if (adresse_socket(chemin_socket, a)) {
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s >= 0) {
      ::unlink(chemin_socket.c_str());
      mode_t ancien = umask(077);
      bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(s, 8) == 0;
      umask(ancien);
      if (ok) {
        ::chmod(chemin_socket.c_str(), 0600);
        garde.fd_socket = s;
      } else {
        ::close(s);
      }
    }
  }
  return IssueGarde::Tenue;
}

IssueGarde prendre_verrou_donnees(GardeInstance& garde, const std::string& dossier_donnees) {
  try {
    creer_dossier_prive(dossier_donnees);
  } catch (const std::exception&) {
    return IssueGarde::SansGarde;
  }
  int fd = -1;
  if (IssueGarde issue = verrouiller((fs::path(dossier_donnees) / ".sorvane_instance.lock").string(), fd);
      issue != IssueGarde::Tenue)
    return issue;
  // A file made by hand or by an earlier copy of the folder keeps the owner's rights alone.
  ::fchmod(fd, 0600);
  const std::string contenu = garde.dossier + "\n";
  if (::ftruncate(fd, 0) == 0) {
    std::size_t fait = 0;
    while (fait < contenu.size()) {
      ssize_t n = ::pwrite(fd, contenu.data() + fait, contenu.size() - fait, static_cast<off_t>(fait));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      fait += static_cast<std::size_t>(n);
    }
  }
  garde.fd_verrou_donnees = fd;
  return IssueGarde::Tenue;
}

std::optional<std::string> dossier_activation_du_titulaire(const std::string& dossier_donnees) {
  try {
    std::string lu = rogner(lire_fichier((fs::path(dossier_donnees) / ".sorvane_instance.lock").string()));
    if (!lu.empty() && lu.front() == '/' && lu.find('\n') == std::string::npos) return lu;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

namespace {

// Sends the activation request to the socket `chemin`; false when nothing listens there.
bool activer_par(const std::string& chemin) {
  sockaddr_un a{};
  if (!adresse_socket(chemin, a)) return false;
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  bool connecte = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (connecte) {
    const char demande[] = "presenter\n";
    if (::send(s, demande, sizeof demande - 1, MSG_NOSIGNAL) > 0) {
      pollfd p{s, POLLIN, 0};
      if (poll(&p, 1, 5000) > 0) {
        char buf[16];
        [[maybe_unused]] auto n = ::recv(s, buf, sizeof buf, 0);
      }
    }
  }
  ::close(s);
  return connecte;
}

}  // namespace

void demander_activation(const std::string& dossier) {
  if (!activer_par(chemin_socket_activation(dossier)))
    activer_par((ancien_dossier_support() / ".sorvane_instance.sock").string());
}

void relacher_garde(GardeInstance& garde) {
  if (garde.fd_socket >= 0) {
    ::close(garde.fd_socket);
    garde.fd_socket = -1;
    ::unlink(chemin_socket_activation(garde.dossier).c_str());
  }
  if (garde.fd_verrou >= 0) {
    ::close(garde.fd_verrou);
    garde.fd_verrou = -1;
  }
  if (garde.fd_verrou_donnees >= 0) {
    ::close(garde.fd_verrou_donnees);
    garde.fd_verrou_donnees = -1;
  }
}

bool accepter_activation(int fd_socket) {
  int c = ::accept4(fd_socket, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) return false;
  pollfd p{c, POLLIN, 0};
  if (poll(&p, 1, 1000) > 0) {
    char buf[64];
    [[maybe_unused]] auto n = ::recv(c, buf, sizeof buf, 0);
  }
  const char reponse[] = "ok\n";
  ::send(c, reponse, sizeof reponse - 1, MSG_NOSIGNAL);
  ::close(c);
  return true;
}

// ---------------------------------------------------------------- environment

void regler_langue_francaise() {
  ::setenv("LANGUAGE", "fr_FR:fr", 1);
  // The variable that decides the messages' locale, in the C library's order of precedence.
  const char* regle = "LC_MESSAGES";
  for (const char* nom : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (auto v = variable_environnement(nom); v && !v->empty()) {
      regle = nom;
      break;
    }
  // A locale the system does not have counts as "C".
  const char* lue = std::setlocale(LC_MESSAGES, "");
  const std::string locale = lue ? lue : "C";
  std::setlocale(LC_MESSAGES, "C");
  if (locale == "C" || locale == "POSIX") ::setenv(regle, "C.UTF-8", 1);
}

// ---------------------------------------------------------------- keys

std::string decoder_base64(const std::string& texte, bool url) {
  auto valeur = [](unsigned char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string r;
  int quad = 0, pads = 0;
  unsigned leftchar = 0;
  std::size_t donnees = 0;
  for (unsigned char c : texte) {
    if (url && c == '-') c = '+';
    else if (url && c == '_') c = '/';
    if (c == '=') {
      // A complete pad sequence ends the input; anything after it is ignored.
      if (quad >= 2 && quad + ++pads >= 4) return r;
      continue;
    }
    int v = valeur(c);
    if (v < 0) continue;
    ++donnees;
    pads = 0;
    switch (quad) {
      case 0: quad = 1; leftchar = static_cast<unsigned>(v); break;
      case 1: quad = 2; r += static_cast<char>((leftchar << 2) | (v >> 4)); leftchar = v & 0x0f; break;
      case 2: quad = 3; r += static_cast<char>((leftchar << 4) | (v >> 2)); leftchar = v & 0x03; break;
      default: quad = 0; r += static_cast<char>((leftchar << 6) | v); leftchar = 0; break;
    }
  }
  if (quad == 1)
    throw std::invalid_argument("Invalid base64-encoded string: number of data characters (" + std::to_string(donnees) +
                                ") cannot be 1 more than a multiple of 4");
  if (quad != 0) throw std::invalid_argument("Incorrect padding");
  return r;
}

std::optional<std::string> probleme_cle_emecef(const std::optional<std::string>& valeur) {
  std::vector<std::string> cles;
  std::string v = valeur.value_or("");
  std::size_t debut = 0;
  for (;;) {
    auto virgule = v.find(',', debut);
    std::string item = rogner(v.substr(debut, virgule == std::string::npos ? std::string::npos : virgule - debut));
    if (!item.empty()) cles.push_back(item);
    if (virgule == std::string::npos) break;
    debut = virgule + 1;
  }
  if (cles.empty()) return "la clé de chiffrement e-MECeF est absente (fichier .env manquant ou incomplet)";
  for (const auto& c : cles) {
    bool valide = false;
    try {
      valide = decoder_base64(c, true).size() == 32;
    } catch (const std::exception&) {
    }
    if (!valide) return "la clé de chiffrement e-MECeF du fichier .env n'est pas valide";
  }
  return std::nullopt;
}

std::string message_configuration_incomplete(const std::string& probleme) {
  return "Sorvane ne peut pas démarrer : " + probleme +
         ".\n\nRéinstallez l'application avec le programme d'installation officiel ou contactez le support Sorvane.";
}

void assurer_secret_key_locale(const std::string& dossier_config) {
  if (!env("SECRET_KEY").empty()) return;
  fs::path fichier = fs::path(dossier_config) / "cles_locales.json";
  nlohmann::ordered_json objet = nlohmann::ordered_json::object();
  try {
    auto lu = nlohmann::ordered_json::parse(lire_fichier(fichier.string()));
    if (lu.is_object()) objet = std::move(lu);
  } catch (const std::exception&) {
  }
  // Only a non-empty text is a usable key; anything else is replaced.
  auto it = objet.find("SECRET_KEY");
  bool utilisable = it != objet.end() && it->is_string() && !it->get<std::string>().empty();
  if (!utilisable) {
    objet["SECRET_KEY"] = web::hex_aleatoire(32);
    creer_dossier_prive(dossier_config);
    ecrire_fichier(fichier.string(), json_une_ligne(objet), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::chmod(fichier.c_str(), 0600);
  }
  ::setenv("SECRET_KEY", objet["SECRET_KEY"].get<std::string>().c_str(), 1);
}

// ---------------------------------------------------------------- data folder

std::optional<std::string> lire_emplacement_enregistre(const std::string& fichier) {
  auto chemin = membre_texte(fichier, "local_data_dir");
  if (!chemin || chemin->empty()) return std::nullopt;
  std::error_code ec;
  fs::path parent = fs::path(*chemin).parent_path();
  if (parent.empty()) parent = *chemin;
  if (!fs::is_directory(parent, ec)) return std::nullopt;
  return chemin;
}

void enregistrer_emplacement(const std::string& dossier_config, const std::string& chemin) {
  creer_dossier_prive(dossier_config);
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["local_data_dir"] = chemin;
  o["conditions_acceptees"] = true;
  ecrire_fichier((fs::path(dossier_config) / "emplacement.json").string(), json_une_ligne(o), O_WRONLY | O_CREAT | O_TRUNC, 0600);
}

std::string dossier_depuis_reponse(const std::string& sortie, const std::string& suggere) {
  std::string choisi = rogner(sortie);
  if (choisi.empty()) return suggere;
  while (choisi.size() > 1 && choisi.back() == '/') choisi.pop_back();
  if (choisi == "/") return "/Sorvane";
  return (fs::path(choisi) / "Sorvane").string();
}

std::optional<std::string> assistant_premier_lancement() {
  std::string suggere = emplacement_par_defaut();
  std::string sortie;
  try {
    auto r = executer({aide_dialogue(), "--dialogue", "emplacement", suggere}, std::chrono::seconds(600), true);
    if (r.lance && !r.expire && r.statut == STATUT_PREMIER_LANCEMENT_QUITTE) return std::nullopt;
    if (r.lance && !r.expire) sortie = r.sortie;
  } catch (...) {
  }
  return dossier_depuis_reponse(sortie, suggere);
}

std::optional<std::string> resoudre_local_data_dir(const std::optional<std::string>& force_systeme,
                                                   const std::string& dossier_config,
                                                   const std::function<std::optional<std::string>()>& dialogue) {
  if (force_systeme && !force_systeme->empty()) return *force_systeme;
  if (auto enregistre = lire_emplacement_enregistre((fs::path(dossier_config) / "emplacement.json").string()))
    return enregistre;
  auto choisi = dialogue();
  if (!choisi) return std::nullopt;
  enregistrer_emplacement(dossier_config, *choisi);
  return choisi;
}

// ---------------------------------------------------------------- on-line station

bool adresse_web(const std::string& url) {
  std::string debut;
  for (char c : url.substr(0, 8)) debut += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (debut.rfind("http://", 0) == 0) return url.size() > 7;
  if (debut.rfind("https://", 0) == 0) return url.size() > 8;
  return false;
}

std::optional<std::string> lire_url_mode_saas(const std::string& fichier) {
  auto url = membre_texte(fichier, "url");
  if (!url || !adresse_web(*url)) return std::nullopt;
  return url;
}

void ecrire_mode_saas(const std::string& fichier, const std::string& url) {
  if (!adresse_web(url)) throw std::invalid_argument("Adresse du service en ligne refusée : seule une adresse http(s) est acceptée.");
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["url"] = url;
  o["choisi_le"] = heure_locale("%Y-%m-%dT%H:%M:%S");
  ecrire_fichier(fichier, json_une_ligne(o), O_WRONLY | O_CREAT | O_TRUNC, 0600);
}

// ---------------------------------------------------------------- pending wipe

bool processus_existe_encore(std::optional<long> pid) {
  if (!pid || *pid <= 0) return false;
  return ::kill(static_cast<pid_t>(*pid), 0) == 0;
}

void nettoyage_en_attente(const std::string& dossier_donnees, std::chrono::milliseconds attente_max) {
  try {
    fs::path marqueur = fs::path(dossier_donnees) / ".pending_wipe_cabinet_db";
    std::error_code ec;
    if (!fs::exists(marqueur, ec)) return;
    fs::path base_attendue = fs::path(dossier_donnees) / "compta_cabinet.db";
    std::string a_supprimer;
    std::optional<long> pid;
    try {
      std::string texte = lire_fichier(marqueur.string());
      std::vector<std::string> lignes;
      std::string courante;
      for (std::size_t i = 0; i < texte.size(); ++i) {
        char c = texte[i];
        if (c == '\n' || c == '\r') {
          lignes.push_back(courante);
          courante.clear();
          if (c == '\r' && i + 1 < texte.size() && texte[i + 1] == '\n') ++i;
        } else {
          courante += c;
        }
      }
      if (!courante.empty()) lignes.push_back(courante);
      if (!lignes.empty()) a_supprimer = rogner(lignes[0]);
      if (lignes.size() >= 2) {
        std::string p = rogner(lignes[1]);
        bool chiffres = !p.empty() && p.size() < 12 &&
                        p.find_first_not_of("0123456789") == std::string::npos;
        if (chiffres) pid = std::stol(p);
      }
    } catch (const std::exception&) {
      a_supprimer = base_attendue.string();
      pid.reset();
    }

    if (pid) {
      auto debut = std::chrono::steady_clock::now();
      while (processus_existe_encore(pid) && std::chrono::steady_clock::now() - debut < attente_max)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (processus_existe_encore(pid))
        journal::warning("sorvane", "Nettoyage local au démarrage : l'ancien process (pid=" + std::to_string(*pid) +
                                        ") ne s'est pas terminé après 15s — tentative de suppression quand même.");
    }

    if (!a_supprimer.empty()) {
      // The marker is a plain file of the data folder: it may name nothing but the central
      // database of this very folder.
      auto resolu = fs::weakly_canonical(fs::absolute(a_supprimer), ec);
      auto attendu = fs::weakly_canonical(fs::absolute(base_attendue), ec);
      if (resolu != attendu) {
        journal::warning("sorvane", "Nettoyage local au démarrage : le marqueur désigne " + a_supprimer +
                                        ", qui n'est pas la base cabinet du dossier de données — rien n'est supprimé.");
      } else if (fs::exists(a_supprimer, ec)) {
        std::error_code err;
        fs::remove(a_supprimer, err);
        if (err) {
          journal::error("sorvane", "Nettoyage local au démarrage : échec de la suppression de " + a_supprimer + " (" +
                                        err.message() + ") — l'appli démarre quand même.");
        } else {
          journal::info("sorvane", "Nettoyage local finalisé au démarrage : base cabinet supprimée (" + a_supprimer + ").");
          for (const char* suffixe : {"-wal", "-shm", "-journal"}) {
            std::error_code ignore;
            fs::remove(a_supprimer + suffixe, ignore);
          }
        }
      }
    }
    std::error_code ignore;
    fs::remove(marqueur, ignore);
  } catch (...) {
  }
}

}  // namespace sorvane::bureau
