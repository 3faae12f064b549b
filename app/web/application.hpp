// Our small web frame: blueprints and URL rules, the request chain (before, after and teardown
// hooks in registration order), server-side sessions with flash messages and CSRF tokens, the
// login manager, page templates and url_for. `Application::traiter` answers one request without
// any network, which the HTTP server and the tests both use.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/web/http.hpp"
#include "app/web/proxy_confiance.hpp"

namespace sorvane {
struct Utilisateur;
namespace db {
class Connexion;
}
}  // namespace sorvane

namespace sorvane::web {

class Application;
struct Contexte;

using Vue = std::function<Reponse(Contexte&)>;
using CrochetAvant = std::function<std::optional<Reponse>(Contexte&)>;
using CrochetApres = std::function<void(Contexte&, Reponse&)>;
using CrochetFin = std::function<void(Contexte&)>;
using ProcesseurContexte = std::function<void(Contexte&, nlohmann::json&)>;
// Runs around a view once every before-request hook has let the request through: it calls the
// view (the second argument) or answers in its place.
using EnveloppeVue = std::function<Reponse(Contexte&, const std::function<Reponse()>&)>;

// A session's value read as an integer: a number, or the text of one; nullopt otherwise.
std::optional<int64_t> entier_de_session(const nlohmann::json& v);

// Session data kept on the server; the browser only holds its opaque id.
class Session {
 public:
  const nlohmann::json& donnees() const { return donnees_; }
  bool contient(const std::string& cle) const { return donnees_.contains(cle); }
  // The value of a key, or a null value.
  nlohmann::json get(const std::string& cle) const;
  std::optional<int64_t> entier(const std::string& cle) const;
  std::optional<std::string> texte(const std::string& cle) const;
  void fixer(const std::string& cle, nlohmann::json valeur);
  void retirer(const std::string& cle);
  // The value of a key, taken out of the session (read once: a refused form's typed values, a
  // wizard's step); a null value when absent.
  nlohmann::json prendre(const std::string& cle);
  void vider();
  bool modifiee() const { return modifiee_; }
  void marquer_modifiee() { modifiee_ = true; }
  // A new id for the same data (at login), so that an id known before cannot be reused.
  void regenerer_id() { regenerer_ = true; modifiee_ = true; }

  std::string id;
  bool nouvelle = true;
  bool regenerer_demande() const { return regenerer_; }

 private:
  friend class Application;
  nlohmann::json donnees_ = nlohmann::json::object();
  bool modifiee_ = false;
  bool regenerer_ = false;
};

// Where the sessions live. Implementations must be safe from several threads; they are
// called with the request they serve.
class MagasinSessions {
 public:
  virtual ~MagasinSessions() = default;
  virtual std::optional<nlohmann::json> charger(Contexte& ctx, const std::string& id) = 0;
  virtual void enregistrer(Contexte& ctx, const std::string& id, const nlohmann::json& donnees) = 0;
  virtual void supprimer(Contexte& ctx, const std::string& id) = 0;
  // Forgets every session this process holds in memory (the stored data itself was replaced
  // whole, by a restoration). Nothing to do for a store that keeps nothing in memory.
  virtual void oublier_toutes() {}
};

class MagasinSessionsMemoire : public MagasinSessions {
 public:
  std::optional<nlohmann::json> charger(Contexte& ctx, const std::string& id) override;
  void enregistrer(Contexte& ctx, const std::string& id, const nlohmann::json& donnees) override;
  void supprimer(Contexte& ctx, const std::string& id) override;
  void oublier_toutes() override;

 private:
  std::mutex verrou_;
  std::map<std::string, nlohmann::json> sessions_;
};

// State that the application layer attaches to one request (database leases and the like);
// destroyed at the end of the request, after the teardown hooks.
struct EtatRequete {
  virtual ~EtatRequete() = default;
};

// Everything a view or a hook knows about the request it serves.
struct Contexte {
  Application& app;
  Requete& req;
  Session session;
  std::string endpoint;                          // empty when no rule matched
  std::string blueprint;                         // empty outside blueprints
  std::map<std::string, std::string> view_args;  // values of the URL rule's variables
  std::shared_ptr<Utilisateur> current_user;     // none: anonymous
  std::optional<int64_t> id_utilisateur;         // the logged-in user's id
  // Flash messages that a render took out of the session, in their order.
  std::vector<nlohmann::json> flashes_consommes;
  bool flashes_lus = false;
  bool remember_poser = false;                   // set the remember-me cookie after the view
  bool remember_effacer = false;
  std::unique_ptr<EtatRequete> etat;

  Contexte(Application& a, Requete& r) : app(a), req(r) {}
  bool est_authentifie() const { return current_user != nullptr; }
  // The integer value of a URL variable, or none. Never reads the query string.
  std::optional<int64_t> arg_entier(const std::string& nom) const;
  // The integer value of a query-string argument (`?nom=12`), or none when absent or not a whole number.
  std::optional<int64_t> query_entier(const std::string& nom) const;

  // Database sessions of the request, defined by the application layer.
  db::Connexion& central();
  db::Connexion& societe();
};

// One URL rule: a pattern with variables `<name>`, `<int:name>`, `<path:name>`.
class Regle {
 public:
  Regle(std::string motif, std::string endpoint, std::set<std::string> methodes, Vue vue);
  // The values of the variables when the path matches, else none.
  std::optional<std::map<std::string, std::string>> correspond(const std::string& chemin) const;
  // The path for these values; none when a variable lacks its value.
  std::optional<std::string> construire(const std::map<std::string, std::string>& valeurs) const;
  const std::string& motif() const { return motif_; }
  const std::string& endpoint() const { return endpoint_; }
  const std::set<std::string>& methodes() const { return methodes_; }
  const Vue& vue() const { return vue_; }
  std::vector<std::string> variables() const;

 private:
  struct Morceau {
    bool variable = false;
    std::string texte;        // literal text, or the variable's name
    std::string convertisseur;  // "string", "int", "path"
  };
  std::string motif_, endpoint_;
  std::set<std::string> methodes_;
  Vue vue_;
  std::vector<Morceau> morceaux_;
};

class Blueprint {
 public:
  Blueprint(std::string nom, std::string prefixe = "") : nom_(std::move(nom)), prefixe_(std::move(prefixe)) {}
  // Adds a rule; the endpoint is "<blueprint>.<nom_vue>". Methods default to GET.
  void route(const std::string& motif, const std::string& nom_vue, Vue vue,
             std::set<std::string> methodes = {"GET"});
  void avant(CrochetAvant c) { avant_.push_back(std::move(c)); }
  void apres(CrochetApres c) { apres_.push_back(std::move(c)); }
  const std::string& nom() const { return nom_; }
  const std::string& prefixe() const { return prefixe_; }

 private:
  friend class Application;
  struct Route {
    std::string motif, nom_vue;
    Vue vue;
    std::set<std::string> methodes;
  };
  std::string nom_, prefixe_;
  std::vector<Route> routes_;
  std::vector<CrochetAvant> avant_;
  std::vector<CrochetApres> apres_;
};

// Page templates (mustache), read once; every template is also a partial under its name.
class Gabarits {
 public:
  Gabarits();
  // Reads every file under `dossier` (names relative to it, with "/").
  void charger(const std::string& dossier);
  void ajouter(const std::string& nom, std::string source);
  bool existe(const std::string& nom) const;
  // Whether the template, or a partial it includes, contains `texte`.
  bool contient(const std::string& nom, const std::string& texte) const;
  // A section filter usable as {{#nom}}...{{/nom}}: the section is rendered, then passed to `f`.
  void filtre(const std::string& nom, std::function<std::string(const std::string&)> f) { filtres_[nom] = std::move(f); }
  // Every address a template writes as an attribute value `="/static/…` is compiled as
  // `="<prefixe>…` (the static folder's versioned root, see Application::activer_static); an
  // empty prefix, the default, leaves them as written.
  void versionner_static(std::string prefixe);
  // Renders with the values given; throws std::runtime_error for a missing or broken template.
  std::string rendre(const std::string& nom, const nlohmann::json& valeurs) const;
  // Same, with `valeurs` laid over `globales` key by key.
  std::string rendre(const std::string& nom, const nlohmann::json& globales, const nlohmann::json& valeurs) const;
  // Same, with blocks of HTML made beforehand (rows a view writes itself, a page's content in its
  // frame), each written where the template has {{{name}}}: a block is copied once into the page
  // instead of passing through the engine's values, line buffer and stream. An empty block is
  // an absent value.
  using Blocs = std::vector<std::pair<std::string, std::string>>;
  std::string rendre(const std::string& nom, const nlohmann::json& globales, const nlohmann::json& valeurs,
                     const Blocs& blocs) const;

 private:
  std::map<std::string, std::string> sources_;
  std::map<std::string, std::function<std::string(const std::string&)>> filtres_;
  std::string prefixe_static_;
  // Names this set of sources in the per-thread cache of compiled templates; changes with them.
  uint64_t generation_ = 0;
};

// A text escaped as the templates escape {{variables}}, for rows a view writes itself.
std::string echapper_comme_gabarit(const std::string& texte);

// Converts an error into its answer.
using GestionnaireErreur = std::function<Reponse(Contexte&, const std::exception&)>;

class Application {
 public:
  Application();
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  nlohmann::json config = nlohmann::json::object();
  // The proxies whose forwarding headers give each request its client address and scheme
  // (none by default); set before the server starts.
  ProxiesConfiance proxies_confiance;
  // Requests a server of this application serves at once when its own settings do not say;
  // zero: ouvriers_par_defaut(). Set before the server starts.
  int ouvriers = 0;
  Gabarits gabarits;
  std::string dossier_static;
  // Serves the files of `dossier` under /static (endpoint "static"). Reads every file of it once,
  // here, for the folder's version (a digest of the files' names and contents), and has the
  // templates write their static addresses under /static/v/<version>/. Such an address is answered
  // with a year-long immutable cache while its file is still the one read here (same time and
  // size); any other address of a static file, or a file changed since, is answered `no-cache`
  // with its ETag, so the browser asks again each time. Call it before the server starts.
  void activer_static(const std::string& dossier);
  // The version read by activer_static; empty before it.
  const std::string& version_static() const { return version_static_; }

  // The request chain, in registration order.
  void avant_requete(CrochetAvant c) { avant_.push_back(std::move(c)); }
  void apres_requete(CrochetApres c) { apres_.push_back(std::move(c)); }
  void fin_requete(CrochetFin c) { fin_requete_.push_back(std::move(c)); }
  void fin_contexte(CrochetFin c) { fin_contexte_.push_back(std::move(c)); }
  void processeur_contexte(ProcesseurContexte p) { processeurs_.push_back(std::move(p)); }
  // Around every view routed by a rule (static files aside), the first registered outermost.
  void envelopper_vues(EnveloppeVue e) { enveloppes_.push_back(std::move(e)); }

  void route(const std::string& motif, const std::string& endpoint, Vue vue, std::set<std::string> methodes = {"GET"});
  void enregistrer_blueprint(const Blueprint& bp);
  bool a_blueprint(const std::string& nom) const;
  bool a_endpoint(const std::string& endpoint) const;
  std::vector<std::string> blueprints() const { return ordre_blueprints_; }
  // Every URL rule, in registration order (owned by the application).
  std::vector<const Regle*> regles() const {
    std::vector<const Regle*> r;
    for (const auto& x : regles_) r.push_back(x.get());
    return r;
  }
  void exempter_csrf(const std::string& endpoint) { exemptes_csrf_.insert(endpoint); }
  bool est_exempte_csrf(const std::string& endpoint) const { return exemptes_csrf_.count(endpoint) > 0; }
  // A route that receives big files: its multipart files are written to the folder `dossier` as
  // they arrive, never held in memory, and its body limit is the setting `cle_taille_max` (bytes)
  // instead of MAX_CONTENT_LENGTH. Its other fields keep the form's limits.
  void recevoir_sur_disque(const std::string& endpoint, std::string cle_taille_max, std::string dossier) {
    sur_disque_[endpoint] = {std::move(cle_taille_max), std::move(dossier)};
  }

  // Error handlers by class: CSRF refusal, HTTP error, any other exception.
  void gestionnaire_csrf(GestionnaireErreur g) { err_csrf_ = std::move(g); }
  void gestionnaire_http(GestionnaireErreur g) { err_http_ = std::move(g); }
  void gestionnaire_exception(GestionnaireErreur g) { err_exc_ = std::move(g); }
  // Once a view has answered, what it did may be committed: a failure of an after-request step or
  // of the session's write no longer changes the answer. It goes to this handler (its log), with
  // the step's name, and the next steps still run.
  using GestionnaireApresReponse = std::function<void(Contexte&, const std::exception&, const std::string& etape)>;
  void gestionnaire_apres_reponse(GestionnaireApresReponse g) { err_apres_ = std::move(g); }

  // Sessions and the login manager.
  void magasin_sessions(std::shared_ptr<MagasinSessions> m) { sessions_ = std::move(m); }
  MagasinSessions& magasin_sessions() { return *sessions_; }
  using ChargeurUtilisateur = std::function<std::shared_ptr<Utilisateur>(Contexte&, const std::string& id)>;
  void chargeur_utilisateur(ChargeurUtilisateur c) { chargeur_ = std::move(c); }
  std::string login_view = "auth.index";
  std::string login_message = "Veuillez vous connecter pour accéder à cette page.";
  std::string login_message_categorie = "warning";

  // Answers one request. Never throws.
  Reponse traiter(Requete& req);

  // URL of an endpoint; variables not in the rule become the query string.
  // Throws std::runtime_error for an unknown endpoint or a missing variable.
  std::string url_for(const std::string& endpoint, const std::map<std::string, std::string>& valeurs = {}) const;

  // Renders a template with the values of the context processors, then `valeurs` on top.
  std::string rendre(Contexte& ctx, const std::string& nom, const nlohmann::json& valeurs = nlohmann::json::object());
  // The values of the context processors, for a page that renders several templates at once.
  nlohmann::json globales(Contexte& ctx);
  // Same as rendre, with the processors' values already read by globales, and blocks of HTML
  // made beforehand (see Gabarits::Blocs).
  std::string rendre(Contexte& ctx, const std::string& nom, nlohmann::json globales, const nlohmann::json& valeurs,
                     const Gabarits::Blocs& blocs = {});

  std::string nom_cookie_session = "session";

 private:
  struct Correspondance {
    const Regle* regle = nullptr;
    std::map<std::string, std::string> valeurs;
    std::optional<HttpErreur> erreur;
  };
  Correspondance trouver(const Requete& req) const;
  Reponse gerer_erreur(Contexte& ctx, const std::exception& e);
  void charger_session(Contexte& ctx);
  void enregistrer_session(Contexte& ctx, Reponse& rep);
  void charger_utilisateur(Contexte& ctx);
  Reponse servir_static(Contexte& ctx);

  // The static folder as activer_static read it: its version, and each file's time and size by
  // its resolved path.
  std::string version_static_;
  std::map<std::string, std::pair<int64_t, uintmax_t>> fichiers_static_;

  std::vector<std::unique_ptr<Regle>> regles_;
  std::map<std::string, std::vector<const Regle*>> par_endpoint_;
  std::vector<CrochetAvant> avant_;
  std::vector<CrochetApres> apres_;
  std::vector<CrochetFin> fin_requete_, fin_contexte_;
  std::vector<ProcesseurContexte> processeurs_;
  std::vector<EnveloppeVue> enveloppes_;
  std::map<std::string, std::vector<CrochetAvant>> avant_bp_;
  std::map<std::string, std::vector<CrochetApres>> apres_bp_;
  std::vector<std::string> ordre_blueprints_;
  std::set<std::string> exemptes_csrf_;
  struct SurDisque {
    std::string cle_taille_max;  // setting of its body limit
    std::string dossier;         // where its files go
  };
  std::map<std::string, SurDisque> sur_disque_;
  GestionnaireErreur err_csrf_, err_http_, err_exc_;
  GestionnaireApresReponse err_apres_;
  void echec_apres_reponse(Contexte& ctx, const std::exception& e, const std::string& etape);
  std::shared_ptr<MagasinSessions> sessions_;
  ChargeurUtilisateur chargeur_;
};

// Flash messages (categories "success", "warning", "danger", "info").
void flash(Contexte& ctx, const std::string& message, const std::string& categorie = "message");
// Takes the flash messages out of the session: [[categorie, message], ...].
nlohmann::json messages_flash(Contexte& ctx);

// CSRF: the session's token (made on first use) and the check of a state-changing request.
std::string jeton_csrf(Contexte& ctx);
// Registers the CSRF check as a before-request hook of the application.
void installer_csrf(Application& app);

// Login manager.
void login_user(Contexte& ctx, int64_t id_utilisateur, std::shared_ptr<Utilisateur> u, bool se_souvenir = false);
void logout_user(Contexte& ctx);
// Wraps a view so that an anonymous visitor is sent to the login view.
Vue login_required(Vue vue);

// Redirect helpers.
Reponse rediriger(Contexte& ctx, const std::string& endpoint, const std::map<std::string, std::string>& valeurs = {});

}  // namespace sorvane::web
