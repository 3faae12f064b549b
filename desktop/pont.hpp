// What the desktop process does for its pages and for the web application once the window
// exists: the script bridge of the windows (`window.pywebview.api`), the native opening of
// documents, the restart and on-line station callbacks, the menu actions and the clean exit.
//
// Window work goes through `Fenetres`, which the GTK build implements on its main thread and
// tests replace with a headless fake. Every function here may be called from any thread (a
// bridge call, a request thread, a timer); none touches the window library directly.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::bureau {

using IdFenetre = std::uint64_t;
class Pont;

// The smallest window the program allows. A 1024×600 screen keeps a panel and a title bar
// beside it; the pages scroll inside whatever is left.
inline constexpr int LARGEUR_MIN_FENETRE = 800;
inline constexpr int HAUTEUR_MIN_FENETRE = 480;

struct OptionsFenetre {
  std::string titre;
  std::string url;   // the address to load, or
  std::string html;  // the page given as text (an inline page of the program)
  int largeur = 0, hauteur = 0;  // the size asked for; never more than the screen's work area
  int largeur_min = 0, hauteur_min = 0;
  bool zoomable = false;
  bool selection_texte = true;
  std::shared_ptr<Pont> pont;  // none: the page gets no bridge
};

// The window library, as the desktop process uses it. Safe from any thread.
class Fenetres {
 public:
  virtual ~Fenetres() = default;
  virtual IdFenetre creer(const OptionsFenetre& options) = 0;
  // Closes a window without its closing event (a close ordered by the program).
  virtual void detruire(IdFenetre id) = 0;
  virtual void charger_url(IdFenetre id, const std::string& url) = 0;
  virtual void charger_html(IdFenetre id, const std::string& html) = 0;
  virtual void evaluer_js(IdFenetre id, const std::string& code) = 0;
  virtual void minimiser(IdFenetre id) = 0;
  virtual void presenter(IdFenetre id) = 0;
  // Open windows, oldest first; the one that has the focus, if any.
  virtual std::vector<IdFenetre> liste() = 0;
  virtual std::optional<IdFenetre> active() = 0;
  // The native save dialog on a window, opened in `dossier`: the chosen paths, or none when
  // cancelled. A folder the user cannot write into is said in a dialog of the window (the
  // reason of `obstacle_ecriture_dossier`), and the choice is asked again.
  virtual std::optional<std::vector<std::string>> dialogue_enregistrer(IdFenetre id, const std::string& nom,
                                                                       const std::string& dossier) = 0;
  // The native folder chooser on a window, opened in `depart`: the chosen folder, or none when
  // cancelled. A folder the user cannot write into is said, and the choice is asked again.
  virtual std::optional<std::string> dialogue_dossier(IdFenetre id, const std::string& titre,
                                                      const std::string& depart) = 0;
  // A native message dialog on a window (its end is waited for).
  virtual void avertir(IdFenetre id, const std::string& titre, const std::string& texte) = 0;
  // The local server's cookies of the shared store, as (name, value).
  virtual std::vector<std::pair<std::string, std::string>> cookies_serveur_local() = 0;
};

// The process state the desktop Parts share. One instance, made by the entry program.
struct Bureau {
  Fenetres* fenetres = nullptr;
  SorvaneApp* app = nullptr;
  std::string dossier_donnees;  // LOCAL_DATA_DIR
  std::string base_dir;         // static/, LOGOS/
  std::atomic<IdFenetre> fenetre_globale{0};  // 0: none yet
  std::atomic<bool> redemarrage_demande{false};
  std::atomic<bool> quitte_proprement{false};
  // The last wait started: the window and its labels (for "Réessayer").
  std::mutex verrou_contexte;
  std::optional<std::pair<IdFenetre, std::vector<std::string>>> contexte_demarrage;
  // Starts the wait for the local server on a thread of its own (set by the entry program).
  std::function<void(IdFenetre, std::vector<std::string>)> lancer_attente;
  // Starts the local server unless it runs already (set by the entry program): none when it runs,
  // else the reason it cannot (the port held by another program), shown with « Réessayer ».
  std::function<std::optional<std::string>()> demarrer_serveur;
  // What the local server sends in the ENTETE_PREUVE header of every answer: drawn at each start,
  // kept in this process's memory only (never logged, never in an address nor a cookie). The
  // windows show a local page, and its bridge answers, only when its answer carried it.
  std::string preuve_serveur;
  // This process's server listens on the local port (bound alone): only then do the windows
  // send a request there, so that nothing of theirs (cookies, forms) goes to another program.
  std::atomic<bool> serveur_actif{false};
  // The delay before the window closes after the switch to an on-line station.
  std::chrono::milliseconds delai_fermeture_saas{2500};
  // The version of the program installed over the running one (an upgrade), once found: the
  // windows offer to restart for it.
  std::mutex verrou_version;
  std::string version_installee;
  // The folder of the last file saved or printed to a file, for the next save dialog.
  std::mutex verrou_dossier;
  std::string dernier_dossier;
};

// A page's bridge object: a method by name with its JSON arguments → its JSON result. Unknown
// methods throw std::invalid_argument; the caller rejects the page's promise with the error.
class Pont {
 public:
  virtual ~Pont() = default;
  virtual nlohmann::json appeler(const std::string& methode, const nlohmann::json& args) = 0;
};

// The main window's bridge.
class Api : public Pont {
 public:
  explicit Api(Bureau& b) : b_(b) {}
  nlohmann::json appeler(const std::string& methode, const nlohmann::json& args) override;

  bool ouvrir_fichier(const nlohmann::json& url);
  bool ouvrir_consultation_externe(const nlohmann::json& url, const nlohmann::json& titre_societe);
  nlohmann::json enregistrer_fichier(const std::string& nom_fichier, const std::string& contenu_base64);
  bool reessayer_demarrage();
  bool quitter();
  bool ouvrir_lien_externe(const nlohmann::json& url);
  // Opens, with the system's file manager, the folder of the last file saved (none: false).
  bool ouvrir_dossier_enregistre();
  // The folder chooser for a folder field of a page, opened in the folder typed if it is one, else
  // in the home: the chosen path, or null when cancelled.
  nlohmann::json choisir_dossier(const nlohmann::json& depart);
  // Restarts the program on the version installed over it; false while none was.
  bool redemarrer_pour_mise_a_jour();

 private:
  Bureau& b_;
};

// The bridge of one external-consultation window, which knows its own window.
class ApiConsultationExterne : public Pont {
 public:
  explicit ApiConsultationExterne(Bureau& b) : b_(b) {}
  nlohmann::json appeler(const std::string& methode, const nlohmann::json& args) override;
  bool fermer_fenetre_courante();
  std::atomic<IdFenetre> fenetre{0};

 private:
  Bureau& b_;
};

// The header by which the local server proves to the program's windows that it is this process's own.
inline constexpr const char* ENTETE_PREUVE = "X-Sorvane-Preuve";
// Whether `recue` (the header's value of an answer, null when absent) is b.preuve_serveur; false
// while the program has none. Compares in constant time.
bool preuve_valide(const Bureau& b, const char* recue);
// Whether an address is one of the local server's (begins with URL).
bool adresse_locale(const std::string& url);
// The address a consultation window loads: the relay page for a local path, else `url`.
std::string adresse_consultation(const std::string& url);
// Opens a document in a window of the program (local addresses only; other web addresses go to
// the system browser; anything else is ignored).
void ouvrir_fenetre_document(Bureau& b, const std::string& url);
// Downloads a document of the local server with its cookies, writes a private copy under
// `.documents_ouverts` and hands it to the system opener. False (the caller opens a window)
// for a foreign address, a page, a name not allowed for native opening or any failure (logged).
bool ouvrir_nativement(Bureau& b, const std::string& url);
// The name a downloaded document is saved under (Content-Disposition, else the last path
// segment, else "document"; its last component only; the media type's extension when it has none).
std::string nom_document(const std::string& content_disposition, const std::string& chemin_final,
                         const std::string& type_media);
// Hands an http(s) or mailto address to the system; false for any other.
bool ouvrir_dans_le_systeme(const nlohmann::json& url);

// ---------------------------------------------------------------- saving files

// Where the save dialog opens: the folder of the last file saved or printed (while it exists),
// else the user's download folder.
std::string dossier_enregistrement(Bureau& b);
// Why the user cannot save into `dossier`, in his words, with his download folder as the example of
// another (unless it is that one or cannot be written either); none when he can.
std::optional<std::string> obstacle_ecriture_dossier(const std::string& dossier);
// The message of a failed write of `chemin`.
std::string message_echec_enregistrement(const std::string& chemin, const std::error_code& e);
// Remembers the folder of `chemin` and says in the window `f` « <verbe> dans ~/…/nom », with
// « Ouvrir le dossier ».
void annoncer_fichier_ecrit(Bureau& b, IdFenetre f, const std::string& verbe, const std::string& chemin);
inline constexpr const char* TITRE_ENREGISTREMENT_IMPOSSIBLE = "Sorvane — enregistrement impossible";

// The focused window, else the first open one, else none.
std::optional<IdFenetre> fenetre_active(Bureau& b);

// Records `version` as installed over the running program and offers, in the main window, to
// restart for it (« Redémarrer pour utiliser la version X »).
void proposer_redemarrage(Bureau& b, const std::string& version);
// The offer again in window `f` (a new page) while a version waits; nothing otherwise.
void rappeler_proposition_redemarrage(Bureau& b, IdFenetre f);

// Callbacks stored in the application for its routes.
void demander_redemarrage(Bureau& b);
void ouvrir_saas_et_fermer(Bureau& b, const std::string& url);

// The clean exit: at most once per process, releases the société locks of the users logged in
// through this process (one commit). Never throws.
void quitter_proprement(Bureau& b);
void liberer_verrous_a_la_fermeture(SorvaneApp& app);

}  // namespace sorvane::bureau
