#include "app/web/application.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <kainjow/mustache.hpp>

#include "app/socle/chemins.hpp"
#include "app/socle/jetons_signes.hpp"
#include "app/socle/journal.hpp"

namespace sorvane::web {

namespace fs = std::filesystem;
namespace mu = kainjow::mustache;

// ---------------------------------------------------------------- session

nlohmann::json Session::get(const std::string& cle) const {
  auto it = donnees_.find(cle);
  return it == donnees_.end() ? nlohmann::json(nullptr) : *it;
}

std::optional<int64_t> Session::entier(const std::string& cle) const { return entier_de_session(get(cle)); }

std::optional<int64_t> entier_de_session(const nlohmann::json& v) {
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_string()) {
    try {
      std::size_t n = 0;
      auto s = v.get<std::string>();
      long long x = std::stoll(s, &n);
      if (n == s.size()) return x;
    } catch (...) {
    }
  }
  return std::nullopt;
}

std::optional<std::string> Session::texte(const std::string& cle) const {
  auto v = get(cle);
  if (v.is_string()) return v.get<std::string>();
  return std::nullopt;
}

void Session::fixer(const std::string& cle, nlohmann::json valeur) {
  donnees_[cle] = std::move(valeur);
  modifiee_ = true;
}

void Session::retirer(const std::string& cle) {
  if (donnees_.erase(cle) > 0) modifiee_ = true;
}

nlohmann::json Session::prendre(const std::string& cle) {
  auto v = get(cle);
  retirer(cle);
  return v;
}

void Session::vider() {
  if (!donnees_.empty()) modifiee_ = true;
  donnees_ = nlohmann::json::object();
}

std::optional<nlohmann::json> MagasinSessionsMemoire::charger(Contexte&, const std::string& id) {
  std::lock_guard l(verrou_);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return std::nullopt;
  return it->second;
}

void MagasinSessionsMemoire::enregistrer(Contexte&, const std::string& id, const nlohmann::json& donnees) {
  std::lock_guard l(verrou_);
  sessions_[id] = donnees;
}

void MagasinSessionsMemoire::supprimer(Contexte&, const std::string& id) {
  std::lock_guard l(verrou_);
  sessions_.erase(id);
}

void MagasinSessionsMemoire::oublier_toutes() {
  std::lock_guard l(verrou_);
  sessions_.clear();
}

namespace {

// The whole text as a decimal integer, else none.
std::optional<int64_t> entier_entier(const std::string& texte) {
  if (texte.empty()) return std::nullopt;
  try {
    std::size_t n = 0;
    long long v = std::stoll(texte, &n);
    if (n == texte.size()) return v;
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace

std::optional<int64_t> Contexte::arg_entier(const std::string& nom) const {
  auto it = view_args.find(nom);
  if (it == view_args.end()) return std::nullopt;
  return entier_entier(it->second);
}

std::optional<int64_t> Contexte::query_entier(const std::string& nom) const {
  return entier_entier(req.args.valeur(nom));
}

// ---------------------------------------------------------------- rules

Regle::Regle(std::string motif, std::string endpoint, std::set<std::string> methodes, Vue vue)
    : motif_(std::move(motif)), endpoint_(std::move(endpoint)), methodes_(std::move(methodes)), vue_(std::move(vue)) {
  std::size_t i = 0;
  std::string litteral;
  while (i < motif_.size()) {
    if (motif_[i] == '<') {
      auto fin = motif_.find('>', i);
      if (fin == std::string::npos) throw std::invalid_argument("Règle d'URL mal formée : " + motif_);
      if (!litteral.empty()) morceaux_.push_back({false, litteral, ""});
      litteral.clear();
      std::string contenu = motif_.substr(i + 1, fin - i - 1);
      auto dp = contenu.find(':');
      Morceau m{true, dp == std::string::npos ? contenu : contenu.substr(dp + 1),
                dp == std::string::npos ? "string" : contenu.substr(0, dp)};
      if (m.convertisseur != "string" && m.convertisseur != "int" && m.convertisseur != "path")
        throw std::invalid_argument("Convertisseur d'URL inconnu : " + m.convertisseur);
      morceaux_.push_back(m);
      i = fin + 1;
    } else {
      litteral += motif_[i++];
    }
  }
  if (!litteral.empty()) morceaux_.push_back({false, litteral, ""});
  if (methodes_.count("GET")) methodes_.insert("HEAD");
}

std::vector<std::string> Regle::variables() const {
  std::vector<std::string> r;
  for (const auto& m : morceaux_)
    if (m.variable) r.push_back(m.texte);
  return r;
}

namespace {

bool correspond_depuis(const std::vector<std::string>& textes, const std::vector<std::string>& convs,
                       const std::vector<bool>& vars, std::size_t k, const std::string& chemin, std::size_t pos,
                       std::map<std::string, std::string>& valeurs) {
  if (k == textes.size()) return pos == chemin.size();
  if (!vars[k]) {
    if (chemin.compare(pos, textes[k].size(), textes[k]) != 0) return false;
    return correspond_depuis(textes, convs, vars, k + 1, chemin, pos + textes[k].size(), valeurs);
  }
  // A variable takes at least one character; "path" may cross slashes, the others may not.
  std::size_t max = pos;
  while (max < chemin.size() && (convs[k] == "path" || chemin[max] != '/')) {
    if (convs[k] == "int" && !(chemin[max] >= '0' && chemin[max] <= '9')) break;
    ++max;
  }
  for (std::size_t fin = max; fin > pos; --fin) {
    if (convs[k] == "int" && fin - pos > 18) continue;  // beyond a 64-bit id
    valeurs[textes[k]] = chemin.substr(pos, fin - pos);
    if (correspond_depuis(textes, convs, vars, k + 1, chemin, fin, valeurs)) return true;
  }
  valeurs.erase(textes[k]);
  return false;
}

}  // namespace

std::optional<std::map<std::string, std::string>> Regle::correspond(const std::string& chemin) const {
  std::vector<std::string> textes, convs;
  std::vector<bool> vars;
  for (const auto& m : morceaux_) {
    textes.push_back(m.texte);
    convs.push_back(m.convertisseur);
    vars.push_back(m.variable);
  }
  std::map<std::string, std::string> valeurs;
  if (!correspond_depuis(textes, convs, vars, 0, chemin, 0, valeurs)) return std::nullopt;
  // An int variable is written without leading zeros ("/societes/07" is not société 7's page).
  for (std::size_t k = 0; k < morceaux_.size(); ++k)
    if (morceaux_[k].variable && morceaux_[k].convertisseur == "int") {
      const auto& v = valeurs[morceaux_[k].texte];
      if (v.size() > 1 && v[0] == '0') return std::nullopt;
    }
  return valeurs;
}

std::optional<std::string> Regle::construire(const std::map<std::string, std::string>& valeurs) const {
  std::string r;
  for (const auto& m : morceaux_) {
    if (!m.variable) {
      r += m.texte;
      continue;
    }
    auto it = valeurs.find(m.texte);
    if (it == valeurs.end()) return std::nullopt;
    r += encoder_url(it->second, m.convertisseur == "path");
  }
  return r;
}

void Blueprint::route(const std::string& motif, const std::string& nom_vue, Vue vue, std::set<std::string> methodes) {
  routes_.push_back({motif, nom_vue, std::move(vue), std::move(methodes)});
}

// ---------------------------------------------------------------- templates

namespace {

// The source of a template or partial named as `{{> nom}}` names it, ".html" optional.
const std::string* source_nommee(const std::map<std::string, std::string>& sources, const std::string& nom) {
  auto s = sources.find(nom);
  if (s == sources.end()) s = sources.find(nom + ".html");
  return s == sources.end() ? nullptr : &s->second;
}

// The name in the partial tag that opens at `debut` ("{{>") and closes at `fin` ("}}").
std::string nom_du_partiel(const std::string& source, std::size_t debut, std::size_t fin) {
  std::string nom = source.substr(debut + 3, fin - debut - 3);
  nom.erase(0, nom.find_first_not_of(' '));
  nom.erase(nom.find_last_not_of(' ') + 1);
  return nom;
}

// Built in place: the engine's own set and push_back copy whole subtrees, which for a page of
// hundreds of rows meant copying each row once per level above it.
mu::data vers_donnees(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object: {
      mu::data d{mu::data::type::object};
      for (auto it = v.begin(); it != v.end(); ++it) d[it.key()] = vers_donnees(it.value());
      return d;
    }
    case nlohmann::json::value_t::array: {
      mu::data d{mu::data::type::list};
      // The list belongs to `d`, which is not const: only the engine's accessor is.
      auto& liste = const_cast<mu::basic_list<std::string>&>(d.list_value());
      liste.reserve(v.size());
      for (const auto& e : v) liste.push_back(vers_donnees(e));
      return d;
    }
    case nlohmann::json::value_t::string:
      return mu::data{v.get_ref<const std::string&>()};
    case nlohmann::json::value_t::boolean:
      return v.get<bool>() ? mu::data{mu::data::type::bool_true} : mu::data{mu::data::type::bool_false};
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return mu::data{mu::data::type::bool_false};
    case nlohmann::json::value_t::number_integer:
      return mu::data{std::to_string(v.get<int64_t>())};
    case nlohmann::json::value_t::number_unsigned:
      return mu::data{std::to_string(v.get<uint64_t>())};
    default:
      return mu::data{v.dump()};
  }
}

// Resolves partials from the loaded templates.
class ContexteGabarits : public mu::context<std::string> {
 public:
  ContexteGabarits(const mu::data* racine, const std::map<std::string, std::string>& sources)
      : mu::context<std::string>(racine), sources_(sources) {}
  const mu::data* get_partial(const std::string& nom) const override {
    auto it = caches_.find(nom);
    if (it != caches_.end()) return &it->second;
    const auto* s = source_nommee(sources_, nom);
    return s ? &caches_.emplace(nom, mu::data{*s}).first->second : nullptr;
  }

 private:
  const std::map<std::string, std::string>& sources_;
  mutable std::map<std::string, mu::data> caches_;
};

}  // namespace

namespace {
std::atomic<uint64_t> generations_gabarits{0};
}

std::string echapper_comme_gabarit(const std::string& texte) { return mu::html_escape<std::string>(texte); }

Gabarits::Gabarits() : generation_(++generations_gabarits) {}

void Gabarits::charger(const std::string& dossier) {
  generation_ = ++generations_gabarits;
  if (!fs::is_directory(dossier)) return;
  for (const auto& e : fs::recursive_directory_iterator(dossier)) {
    if (!e.is_regular_file()) continue;
    std::ifstream f(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    sources_[fs::relative(e.path(), dossier).generic_string()] = ss.str();
  }
}

void Gabarits::ajouter(const std::string& nom, std::string source) {
  sources_[nom] = std::move(source);
  generation_ = ++generations_gabarits;
}

void Gabarits::versionner_static(std::string prefixe) {
  prefixe_static_ = std::move(prefixe);
  generation_ = ++generations_gabarits;
}

bool Gabarits::existe(const std::string& nom) const { return sources_.count(nom) > 0; }

bool Gabarits::contient(const std::string& nom, const std::string& texte) const {
  std::set<std::string> vus;
  std::vector<std::string> a_voir{nom};
  while (!a_voir.empty()) {
    std::string n = a_voir.back();
    a_voir.pop_back();
    if (!vus.insert(n).second) continue;
    const auto* source = source_nommee(sources_, n);
    if (!source) continue;
    const std::string& s = *source;
    if (s.find(texte) != std::string::npos) return true;
    for (auto p = s.find("{{>"); p != std::string::npos; p = s.find("{{>", p + 3)) {
      auto fin = s.find("}}", p);
      if (fin == std::string::npos) break;
      a_voir.push_back(nom_du_partiel(s, p, fin));
    }
  }
  return false;
}

std::string Gabarits::rendre(const std::string& nom, const nlohmann::json& valeurs) const {
  return rendre(nom, valeurs, nlohmann::json::object());
}

namespace {

// The source with its partials written in place, once, before it is compiled: the engine
// otherwise parses each partial again at every page. The engine renders a partial by walking it
// with the page's own state, so the text in place renders the same. A partial nested deeper than
// a few levels (a recursive one) is left to the engine.
std::string developper_partiels(const std::string& source, const std::map<std::string, std::string>& sources,
                                int profondeur = 0) {
  if (profondeur > 8) return source;
  std::string r;
  std::size_t pos = 0;
  for (auto debut = source.find("{{>"); debut != std::string::npos; debut = source.find("{{>", pos)) {
    auto fin = source.find("}}", debut);
    if (fin == std::string::npos) break;
    const auto* partiel = source_nommee(sources, nom_du_partiel(source, debut, fin));
    r.append(source, pos, debut - pos);
    if (partiel) r += developper_partiels(*partiel, sources, profondeur + 1);
    pos = fin + 2;
  }
  r.append(source, pos, std::string::npos);
  return r;
}

// `source` with each attribute value that starts "/static/" started with `prefixe` instead.
std::string versionner_adresses_static(const std::string& source, const std::string& prefixe) {
  static const std::string motif = "=\"/static/";
  if (prefixe.empty()) return source;
  std::string r;
  std::size_t pos = 0;
  for (auto p = source.find(motif); p != std::string::npos; p = source.find(motif, pos)) {
    r.append(source, pos, p + 2 - pos);
    r += prefixe;
    pos = p + motif.size();
  }
  r.append(source, pos, std::string::npos);
  return r;
}

}  // namespace

std::string Gabarits::rendre(const std::string& nom, const nlohmann::json& globales, const nlohmann::json& valeurs) const {
  return rendre(nom, globales, valeurs, {});
}

namespace {

// The mark of block `i` in a rendered text: control characters that no template holds, and a
// value drawn once per thread, so that no text of a row can pass for one.
const std::string& prefixe_marque() {
  thread_local const std::string p = [] {
    std::random_device alea;
    std::string r = "\x1e";
    for (int i = 0; i < 4; ++i) r += std::to_string(alea()) + ".";
    return r;
  }();
  return p;
}

std::string marque_bloc(std::size_t i) { return prefixe_marque() + std::to_string(i) + "\x1f"; }

// `texte` with each block's mark replaced by the block.
std::string placer_blocs(const std::string& texte, const Gabarits::Blocs& blocs) {
  const std::string& prefixe = prefixe_marque();
  std::size_t taille = texte.size();
  for (const auto& b : blocs) taille += b.second.size();
  std::string r;
  r.reserve(taille);
  std::size_t pos = 0;
  for (auto m = texte.find(prefixe); m != std::string::npos; m = texte.find(prefixe, pos)) {
    auto fin = texte.find('\x1f', m + prefixe.size());
    if (fin == std::string::npos) break;
    std::size_t i = 0;
    bool lu = fin > m + prefixe.size();
    for (auto k = m + prefixe.size(); k < fin && lu; ++k) {
      if (texte[k] < '0' || texte[k] > '9') lu = false;
      else i = i * 10 + static_cast<std::size_t>(texte[k] - '0');
    }
    r.append(texte, pos, m - pos);
    if (lu && i < blocs.size()) r += blocs[i].second;
    else r.append(texte, m, fin + 1 - m);
    pos = fin + 1;
  }
  r.append(texte, pos, std::string::npos);
  return r;
}

}  // namespace

std::string Gabarits::rendre(const std::string& nom, const nlohmann::json& globales, const nlohmann::json& valeurs,
                             const Blocs& blocs) const {
  auto it = sources_.find(nom);
  if (it == sources_.end()) throw std::runtime_error("Gabarit introuvable : " + nom);
  // Compiled once per thread: a compiled template is not safe to share between threads.
  thread_local std::map<std::pair<uint64_t, std::string>, std::unique_ptr<mu::mustache>> compiles;
  auto& t = compiles[{generation_, nom}];
  if (!t) {
    t = std::make_unique<mu::mustache>(versionner_adresses_static(developper_partiels(it->second, sources_), prefixe_static_));
    if (!t->is_valid()) {
      std::string erreur = t->error_message();
      t.reset();
      throw std::runtime_error("Gabarit " + nom + " invalide : " + erreur);
    }
  }
  mu::data racine = vers_donnees(globales);
  if (!racine.is_object()) racine = mu::data{mu::data::type::object};
  if (valeurs.is_object())
    for (auto v = valeurs.begin(); v != valeurs.end(); ++v) racine[v.key()] = vers_donnees(v.value());
  for (std::size_t i = 0; i < blocs.size(); ++i)
    racine[blocs[i].first] = blocs[i].second.empty() ? mu::data{mu::data::type::bool_false} : mu::data{marque_bloc(i)};
  for (const auto& [nom_filtre, f] : filtres_) {
    racine.set(nom_filtre, mu::lambda2{[f](const std::string& texte, const mu::renderer& rendu) {
                 return f(rendu(texte, false));
               }});
  }
  ContexteGabarits ctx(&racine, sources_);
  std::ostringstream sortie;
  t->render(ctx, sortie);
  if (!t->is_valid()) {
    std::string erreur = t->error_message();
    t.reset();
    throw std::runtime_error("Rendu du gabarit " + nom + " impossible : " + erreur);
  }
  if (blocs.empty()) return std::move(sortie).str();
  return placer_blocs(std::move(sortie).str(), blocs);
}

// ---------------------------------------------------------------- application

Application::Application() : sessions_(std::make_shared<MagasinSessionsMemoire>()) {}
Application::~Application() = default;

namespace {

// The time and size of a file, as the static answers' ETag names them.
std::pair<int64_t, uintmax_t> temps_et_taille(const fs::path& f) {
  return {static_cast<int64_t>(fs::last_write_time(f).time_since_epoch().count()), fs::file_size(f)};
}

// The first segment of a versioned static address: "v/<version>/" then the file's name.
constexpr std::string_view SEGMENT_VERSION = "v/";

}  // namespace

void Application::activer_static(const std::string& dossier) {
  dossier_static = dossier;
  route("/static/<path:filename>", "static", [](Contexte&) -> Reponse { abort(404); });
  fichiers_static_.clear();
  version_static_.clear();
  std::error_code ec;
  if (!fs::is_directory(dossier, ec)) return;
  // Names in a fixed order, so that the same files give the same version at every start.
  std::map<std::string, fs::path> noms;
  for (auto it = fs::recursive_directory_iterator(dossier, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file(ec)) noms.emplace(fs::relative(it->path(), dossier, ec).generic_string(), it->path());
  std::string empreintes;
  for (const auto& [nom, chemin] : noms) {
    auto resolu = chemin_dans(dossier, nom);
    if (!resolu) continue;
    std::ifstream f(*resolu, std::ios::binary);
    std::stringstream contenu;
    contenu << f.rdbuf();
    fichiers_static_[*resolu] = temps_et_taille(*resolu);
    empreintes += nom + '\0' + jetons::sha256_hex(contenu.str()) + '\n';
  }
  version_static_ = jetons::sha256_hex(empreintes).substr(0, 16);
  gabarits.versionner_static("/static/" + std::string(SEGMENT_VERSION) + version_static_ + "/");
}

void Application::route(const std::string& motif, const std::string& endpoint, Vue vue, std::set<std::string> methodes) {
  regles_.push_back(std::make_unique<Regle>(motif, endpoint, std::move(methodes), std::move(vue)));
  par_endpoint_[endpoint].push_back(regles_.back().get());
}

void Application::enregistrer_blueprint(const Blueprint& bp) {
  if (a_blueprint(bp.nom())) throw std::logic_error("Blueprint déjà enregistré : " + bp.nom());
  ordre_blueprints_.push_back(bp.nom());
  for (const auto& r : bp.routes_) {
    std::string motif;
    if (bp.prefixe().empty()) {
      motif = r.motif;
    } else {
      std::string p = bp.prefixe();
      while (!p.empty() && p.back() == '/') p.pop_back();
      std::string m = r.motif;
      while (!m.empty() && m.front() == '/') m.erase(0, 1);
      motif = p + "/" + m;
    }
    route(motif, bp.nom() + "." + r.nom_vue, r.vue, r.methodes);
  }
  avant_bp_[bp.nom()] = bp.avant_;
  apres_bp_[bp.nom()] = bp.apres_;
}

bool Application::a_blueprint(const std::string& nom) const {
  return std::find(ordre_blueprints_.begin(), ordre_blueprints_.end(), nom) != ordre_blueprints_.end();
}

bool Application::a_endpoint(const std::string& endpoint) const { return par_endpoint_.count(endpoint) > 0; }

Application::Correspondance Application::trouver(const Requete& req) const {
  Correspondance c;
  std::string methode = req.methode == "HEAD" ? "GET" : req.methode;
  bool chemin_connu = false;
  for (const auto& r : regles_) {
    auto v = r->correspond(req.chemin);
    if (!v) continue;
    chemin_connu = true;
    if (r->methodes().count(methode)) {
      c.regle = r.get();
      c.valeurs = std::move(*v);
      return c;
    }
  }
  if (chemin_connu) {
    c.erreur = HttpErreur(405);
    return c;
  }
  // A rule that ends with "/" also answers the path without it, by a permanent redirect.
  if (req.chemin.empty() || req.chemin.back() != '/') {
    for (const auto& r : regles_) {
      if (r->correspond(req.chemin + "/")) {
        HttpErreur e(308);
        e.cible = req.chemin + "/" + (req.chaine_requete.empty() ? "" : "?" + req.chaine_requete);
        c.erreur = e;
        return c;
      }
    }
  }
  c.erreur = HttpErreur(404);
  return c;
}

std::string Application::url_for(const std::string& endpoint, const std::map<std::string, std::string>& valeurs) const {
  auto it = par_endpoint_.find(endpoint);
  if (it == par_endpoint_.end()) throw std::runtime_error("Endpoint inconnu : " + endpoint);
  for (const Regle* r : it->second) {
    auto chemin = r->construire(valeurs);
    if (!chemin) continue;
    auto vars = r->variables();
    std::string requete;
    for (const auto& [k, v] : valeurs) {
      if (std::find(vars.begin(), vars.end(), k) != vars.end()) continue;
      requete += (requete.empty() ? "" : "&") + encoder_url(k) + "=" + encoder_url(v);
    }
    return requete.empty() ? *chemin : *chemin + "?" + requete;
  }
  throw std::runtime_error("Valeurs manquantes pour construire l'URL de " + endpoint);
}

nlohmann::json Application::globales(Contexte& ctx) {
  nlohmann::json donnees = nlohmann::json::object();
  for (const auto& p : processeurs_) p(ctx, donnees);
  return donnees;
}

std::string Application::rendre(Contexte& ctx, const std::string& nom, nlohmann::json donnees, const nlohmann::json& valeurs,
                                const Gabarits::Blocs& blocs) {
  // The token is made only for pages that carry a form, so that a visitor who only reads
  // pages gets no session.
  // A view that gives its own token (one that needs no session) keeps it.
  if (gabarits.contient(nom, "csrf_token") && !(valeurs.is_object() && valeurs.contains("csrf_token")))
    donnees["csrf_token"] = jeton_csrf(ctx);
  return gabarits.rendre(nom, donnees, valeurs, blocs);
}

std::string Application::rendre(Contexte& ctx, const std::string& nom, const nlohmann::json& valeurs) {
  return rendre(ctx, nom, globales(ctx), valeurs);
}

void Application::charger_session(Contexte& ctx) {
  auto it = ctx.req.cookies.find(nom_cookie_session);
  if (it != ctx.req.cookies.end() && it->second.size() == 64) {
    if (auto d = sessions_->charger(ctx, it->second); d && d->is_object()) {
      ctx.session.id = it->second;
      ctx.session.nouvelle = false;
      ctx.session.donnees_ = *d;
    }
  }
}

namespace {

// The remember-me cookie's signature of a user id and its expiry, in lower-case hex.
std::string signature_souvenir(const std::string& secret, const std::string& uid, const std::string& exp) {
  return jetons::hex_minuscules(jetons::hmac_sha256(secret, "remember|" + uid + "|" + exp));
}

int64_t maintenant_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

const char* NOM_COOKIE_REMEMBER = "remember_token";

}  // namespace

void Application::charger_utilisateur(Contexte& ctx) {
  if (!chargeur_) return;
  auto id = ctx.session.get("_user_id");
  if (id.is_string()) {
    ctx.current_user = chargeur_(ctx, id.get<std::string>());
    if (ctx.current_user) ctx.id_utilisateur = std::stoll(id.get<std::string>());
    return;
  }
  // The remember-me cookie: "<id>|<expiry>|<signature>", signed with the secret key.
  auto it = ctx.req.cookies.find(NOM_COOKIE_REMEMBER);
  if (it == ctx.req.cookies.end()) return;
  std::string secret = config.value("SECRET_KEY", "");
  if (secret.empty()) return;
  const std::string& v = it->second;
  auto p1 = v.find('|'), p2 = v.rfind('|');
  if (p1 == std::string::npos || p2 == p1) return;
  std::string uid = v.substr(0, p1), exp = v.substr(p1 + 1, p2 - p1 - 1), sig = v.substr(p2 + 1);
  if (!jetons::egal_temps_constant(sig, signature_souvenir(secret, uid, exp))) return;
  try {
    if (std::stoll(exp) < maintenant_s()) return;
    std::stoll(uid);
  } catch (...) {
    return;
  }
  auto u = chargeur_(ctx, uid);
  if (!u) return;
  ctx.current_user = u;
  ctx.id_utilisateur = std::stoll(uid);
  ctx.session.fixer("_user_id", uid);
  ctx.session.fixer("_fresh", false);
}

void Application::enregistrer_session(Contexte& ctx, Reponse& rep) {
  bool secure = config.value("SESSION_COOKIE_SECURE", false);
  bool http_only = config.value("SESSION_COOKIE_HTTPONLY", true);
  std::string same_site = config.value("SESSION_COOKIE_SAMESITE", std::string("Lax"));
  if (!ctx.session.modifiee()) return;
  if (ctx.session.donnees().empty()) {
    if (!ctx.session.id.empty()) {
      sessions_->supprimer(ctx, ctx.session.id);
      Cookie c{nom_cookie_session, "", "/", 0, http_only, secure, same_site};
      rep.cookies.push_back(c);
    }
    return;
  }
  bool nouvel_id = ctx.session.id.empty() || ctx.session.regenerer_demande();
  if (nouvel_id) {
    if (!ctx.session.id.empty()) sessions_->supprimer(ctx, ctx.session.id);
    ctx.session.id = hex_aleatoire(32);
  }
  sessions_->enregistrer(ctx, ctx.session.id, ctx.session.donnees());
  if (nouvel_id) rep.cookies.push_back(Cookie{nom_cookie_session, ctx.session.id, "/", std::nullopt, http_only, secure, same_site});
  rep.entetes.fixer("Vary", "Cookie");
}

Reponse Application::servir_static(Contexte& ctx) {
  auto nom = ctx.view_args["filename"];
  // "v/<version>/<file>": the version read at start-up makes the answer cacheable for good. Any
  // other version (a page kept from before an update) still gets the file as it is now.
  std::string version;
  if (nom.rfind(SEGMENT_VERSION, 0) == 0) {
    auto barre = nom.find('/', SEGMENT_VERSION.size());
    if (barre != std::string::npos) {
      version = nom.substr(SEGMENT_VERSION.size(), barre - SEGMENT_VERSION.size());
      nom.erase(0, barre + 1);
    }
  }
  auto chemin = chemin_dans(dossier_static, nom);
  if (!chemin || !fs::is_regular_file(*chemin)) abort(404);
  auto [mtime, taille] = temps_et_taille(*chemin);
  std::string etag = "\"" + std::to_string(mtime) + "-" + std::to_string(taille) + "\"";
  auto lu = fichiers_static_.find(*chemin);
  const bool immuable = !version.empty() && version == version_static_ && lu != fichiers_static_.end() &&
                        lu->second == std::make_pair(mtime, taille);
  Reponse r;
  r.passage_direct = true;
  r.type_contenu = type_mime(nom);
  r.entetes.fixer("ETag", etag);
  r.entetes.fixer("Cache-Control", immuable ? "max-age=31536000, immutable" : "no-cache");
  if (ctx.req.entetes.valeur("If-None-Match") == etag) {
    r.statut = 304;
    return r;
  }
  std::ifstream f(*chemin, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  r.corps = ss.str();
  return r;
}

namespace {

// A failure that no handler answers any more (the answer is made, or the handler itself failed):
// logged with its cause, never dropped. The rule's name stands for the path, which may carry a
// token.
std::string lieu(const Contexte& ctx) {
  return ctx.req.methode + " " + (ctx.endpoint.empty() ? std::string("(aucune règle)") : ctx.endpoint);
}

// Called inside a catch block: logs the exception being handled.
void journaliser_exception_en_cours(const Contexte& ctx, const std::string& quoi) {
  try {
    throw;
  } catch (const std::exception& x) {
    journal::exception("app", quoi + " sur " + lieu(ctx), x);
  } catch (...) {
    journal::error("app", quoi + " sur " + lieu(ctx) + " : exception d'un type inconnu");
  }
}

}  // namespace

Reponse Application::gerer_erreur(Contexte& ctx, const std::exception& e) {
  if (auto c = dynamic_cast<const ErreurCSRF*>(&e); c && err_csrf_) return err_csrf_(ctx, e);
  if (auto h = dynamic_cast<const HttpErreur*>(&e)) {
    if (h->statut() < 400) {
      auto r = Reponse::redirection(h->cible.value_or("/"), h->statut());
      return r;
    }
    if (err_http_) return err_http_(ctx, e);
    return Reponse::texte(h->what(), h->statut());
  }
  if (err_exc_) return err_exc_(ctx, e);
  journal::exception("app", "Erreur " + journal::nom_classe(e) + " sur " + lieu(ctx), e);
  return Reponse::texte("Erreur interne", 500);
}

void Application::echec_apres_reponse(Contexte& ctx, const std::exception& e, const std::string& etape) {
  if (!err_apres_) {
    journal::exception("app", "Échec après la réponse (" + etape + ") sur " + lieu(ctx), e);
    return;
  }
  try {
    err_apres_(ctx, e, etape);
  } catch (...) {
    journaliser_exception_en_cours(
        ctx, "Échec du gestionnaire d'un échec après la réponse (" + etape + " : " + e.what() + ")");
  }
}

Reponse Application::traiter(Requete& req) {
  proxies_confiance.resoudre(req);
  Contexte ctx(*this, req);
  Reponse rep;
  bool dans_vue = true;
  try {
    // The rule first: the session's loader knows which view the request goes to.
    auto c = trouver(req);
    if (c.regle) {
      ctx.endpoint = c.regle->endpoint();
      ctx.view_args = c.valeurs;
      auto p = ctx.endpoint.find('.');
      if (p != std::string::npos) ctx.blueprint = ctx.endpoint.substr(0, p);
    }
    charger_session(ctx);
    try {
      charger_utilisateur(ctx);
      if (req.trop_volumineux) throw HttpErreur(413);
      // Only a request that a rule answers has its body read and parsed: an unknown address or
      // method costs nothing whatever it sends.
      if (c.regle) {
        LimitesFormulaire limites;
        limites.champs_max = config.value("MAX_FORM_PARTS", limites.champs_max);
        limites.memoire_max = config.value("MAX_FORM_MEMORY_SIZE", limites.memoire_max);
        const int64_t taille_max = config.value("MAX_CONTENT_LENGTH", int64_t{16 * 1024 * 1024});
        auto disque = sur_disque_.find(ctx.endpoint);
        if (disque == sur_disque_.end()) req.analyser_corps(taille_max, limites);
        else req.analyser_corps(config.value(disque->second.cle_taille_max, taille_max), limites, disque->second.dossier);
      }
      std::optional<Reponse> precoce;
      for (const auto& h : avant_) {
        precoce = h(ctx);
        if (precoce) break;
      }
      if (!precoce && !ctx.blueprint.empty()) {
        for (const auto& h : avant_bp_[ctx.blueprint]) {
          precoce = h(ctx);
          if (precoce) break;
        }
      }
      if (precoce) {
        rep = std::move(*precoce);
      } else {
        if (c.erreur) throw *c.erreur;
        if (ctx.endpoint == "static") rep = servir_static(ctx);
        else {
          std::function<Reponse()> appel = [&] { return c.regle->vue()(ctx); };
          for (auto it = enveloppes_.rbegin(); it != enveloppes_.rend(); ++it)
            appel = [&e = *it, &ctx, suite = std::move(appel)] { return e(ctx, suite); };
          rep = appel();
        }
      }
    } catch (const std::exception& e) {
      rep = gerer_erreur(ctx, e);
    }
    dans_vue = false;
    // From here on the answer is the view's: what it committed stays answered as committed.
    auto pas_a_pas = [&](const std::vector<CrochetApres>& hooks) {
      for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) {
        try {
          (*it)(ctx, rep);
        } catch (const std::exception& e) {
          echec_apres_reponse(ctx, e, "après-requête");
        }
      }
    };
    if (!ctx.blueprint.empty()) pas_a_pas(apres_bp_[ctx.blueprint]);
    pas_a_pas(apres_);
    // Remember-me cookie, as the login manager's after-request step.
    if (ctx.remember_effacer) {
      rep.cookies.push_back(Cookie{NOM_COOKIE_REMEMBER, "", "/", 0, true, config.value("REMEMBER_COOKIE_SECURE", false),
                                   config.value("REMEMBER_COOKIE_SAMESITE", std::string("Lax"))});
    } else if (ctx.remember_poser && ctx.id_utilisateur) {
      int64_t duree = config.value("REMEMBER_COOKIE_DURATION", int64_t{14 * 86400});
      std::string uid = std::to_string(*ctx.id_utilisateur);
      std::string exp = std::to_string(maintenant_s() + duree);
      std::string valeur = uid + "|" + exp + "|" + signature_souvenir(config.value("SECRET_KEY", ""), uid, exp);
      rep.cookies.push_back(Cookie{NOM_COOKIE_REMEMBER, valeur, "/", duree, config.value("REMEMBER_COOKIE_HTTPONLY", true),
                                   config.value("REMEMBER_COOKIE_SECURE", false),
                                   config.value("REMEMBER_COOKIE_SAMESITE", std::string("Lax"))});
    }
    try {
      enregistrer_session(ctx, rep);
    } catch (const std::exception& e) {
      echec_apres_reponse(ctx, e, "session");
    }
  } catch (const std::exception& e) {
    // Last resort: a failure outside the handlers (the session's load, an error handler itself).
    try {
      rep = gerer_erreur(ctx, e);
    } catch (...) {
      journaliser_exception_en_cours(ctx, "Échec du gestionnaire d'erreur (" + journal::nom_classe(e) + " : " +
                                              e.what() + ")");
      rep = Reponse::texte("Erreur interne du serveur", 500);
    }
  }
  (void)dans_vue;
  for (auto it = fin_requete_.rbegin(); it != fin_requete_.rend(); ++it) {
    try {
      (*it)(ctx);
    } catch (...) {
      journaliser_exception_en_cours(ctx, "Échec d'une étape de fin de requête");
    }
  }
  for (auto it = fin_contexte_.rbegin(); it != fin_contexte_.rend(); ++it) {
    try {
      (*it)(ctx);
    } catch (...) {
      journaliser_exception_en_cours(ctx, "Échec d'une étape de fin de contexte");
    }
  }
  ctx.etat.reset();
  if (req.methode == "HEAD") rep.corps.clear();
  return rep;
}

// ---------------------------------------------------------------- flash, CSRF, login

void flash(Contexte& ctx, const std::string& message, const std::string& categorie) {
  auto liste = ctx.session.get("_flashes");
  if (!liste.is_array()) liste = nlohmann::json::array();
  // Two steps of one request chain (a gate, then the page it leads to) may refuse for the same
  // reason: the user reads the message once.
  nlohmann::json m = {categorie, message};
  if (std::find(liste.begin(), liste.end(), m) != liste.end()) return;
  liste.push_back(std::move(m));
  ctx.session.fixer("_flashes", liste);
}

nlohmann::json messages_flash(Contexte& ctx) {
  auto liste = ctx.session.get("_flashes");
  if (!liste.is_array()) liste = nlohmann::json::array();
  if (!liste.empty()) {
    ctx.session.retirer("_flashes");
    for (const auto& m : liste) ctx.flashes_consommes.push_back(m);
  }
  ctx.flashes_lus = true;
  return liste;
}

std::string jeton_csrf(Contexte& ctx) {
  auto t = ctx.session.texte("csrf_token");
  if (t && t->size() == 64) return *t;
  std::string nouveau = hex_aleatoire(32);
  ctx.session.fixer("csrf_token", nouveau);
  return nouveau;
}

void installer_csrf(Application& app) {
  app.avant_requete([&app](Contexte& ctx) -> std::optional<Reponse> {
    if (!app.config.value("WTF_CSRF_ENABLED", true)) return std::nullopt;
    const auto& m = ctx.req.methode;
    if (m == "GET" || m == "HEAD" || m == "OPTIONS" || m == "TRACE") return std::nullopt;
    if (ctx.endpoint.empty() || app.est_exempte_csrf(ctx.endpoint)) return std::nullopt;
    std::string fourni = ctx.req.form.valeur("csrf_token");
    if (fourni.empty()) fourni = ctx.req.entetes.valeur("X-CSRFToken");
    if (fourni.empty()) fourni = ctx.req.entetes.valeur("X-CSRF-Token");
    if (fourni.empty()) throw ErreurCSRF("The CSRF token is missing.");
    auto attendu = ctx.session.texte("csrf_token");
    if (!attendu) throw ErreurCSRF("The CSRF session token is missing.");
    if (!jetons::egal_temps_constant(fourni, *attendu)) throw ErreurCSRF("The CSRF tokens do not match.");
    return std::nullopt;
  });
}

void login_user(Contexte& ctx, int64_t id_utilisateur, std::shared_ptr<Utilisateur> u, bool se_souvenir) {
  ctx.session.regenerer_id();
  ctx.session.fixer("_user_id", std::to_string(id_utilisateur));
  ctx.session.fixer("_fresh", true);
  ctx.current_user = std::move(u);
  ctx.id_utilisateur = id_utilisateur;
  ctx.remember_poser = se_souvenir;
  ctx.remember_effacer = false;
}

void logout_user(Contexte& ctx) {
  ctx.session.retirer("_user_id");
  ctx.session.retirer("_fresh");
  ctx.current_user.reset();
  ctx.id_utilisateur.reset();
  ctx.remember_poser = false;
  if (ctx.req.cookies.count(NOM_COOKIE_REMEMBER)) ctx.remember_effacer = true;
}

Vue login_required(Vue vue) {
  return [vue = std::move(vue)](Contexte& ctx) -> Reponse {
    if (!ctx.est_authentifie()) {
      auto& app = ctx.app;
      if (!app.login_message.empty()) flash(ctx, app.login_message, app.login_message_categorie);
      std::string cible;
      try {
        cible = app.url_for(app.login_view, {{"next", ctx.req.chemin_complet()}});
      } catch (const std::exception&) {
        abort(401);
      }
      return Reponse::redirection(cible);
    }
    return vue(ctx);
  };
}

Reponse rediriger(Contexte& ctx, const std::string& endpoint, const std::map<std::string, std::string>& valeurs) {
  return Reponse::redirection(ctx.app.url_for(endpoint, valeurs));
}

}  // namespace sorvane::web
