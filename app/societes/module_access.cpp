#include "app/societes/module_access.hpp"

#include <algorithm>
#include <cctype>

#include "app/db/connexion.hpp"
#include "app/db/portee.hpp"
#include "app/societes/consultation_externe.hpp"
#include "app/societes/db_societe_bind.hpp"
#include "app/societes/registre.hpp"
#include "app/models/central.hpp"
#include "app/models_societe/modules.hpp"

namespace sorvane {

const std::vector<GroupeModules> MODULES{
    {"tenue", "Tenue", "bi-briefcase",
     {{"tenue.saisie", "Saisie"},
      {"tenue.ecritures", "Écritures"},
      {"tenue.consultation", "Consultation"},
      {"tenue.depot", "Dépôt"},
      {"tenue.imports", "Import"}}},
    {"facturation", "Facturation", "bi-receipt",
     {{"facturation.etablir", "Établir une facture"},
      {"facturation.factures", "Mes factures"},
      {"facturation.bibliotheque", "Bibliothèque des produits"}}},
    {"stock", "Stock", "bi-boxes", {{"stock.gestion", "Gestion des stocks"}}},
    {"paie", "Paie", "bi-person-badge",
     {{"paie.salaries", "Liste des salariés"},
      {"paie.bulletins", "Établir les fiches de paie"},
      {"paie.etats", "Mes états de paie"}}},
    {"revision", "Révision", "bi-search", {}},
    {"cloture", "Clôture", "bi-file-earmark-check",
     {{"cloture.immo", "Immobilisations"},
      {"cloture.rapprochement", "Rapprochement bancaire"},
      {"cloture.fnp", "FNP"},
      {"cloture.fae", "FAE"},
      {"cloture.cca", "CCA"},
      {"cloture.pca", "PCA"}}},
    {"parametres", "Paramètres", "bi-gear",
     {{"parametres.plan_comptable", "Plan comptable"}, {"parametres.journaux", "Journaux"}}},
    {"edition", "Édition", "bi-file-earmark-text",
     {{"edition.etat_gl", "États — Grand livre"},
      {"edition.etat_balance", "États — Balance"},
      {"edition.etat_journal", "États — Journal"},
      {"edition.etat_sig", "États — SIG"},
      {"edition.etat_bilan", "États — Bilan et compte de résultat"},
      {"edition.etat_tft", "États — Tableau des flux de trésorerie (TFT)"},
      {"edition.liasse", "Liasse fiscale"},
      {"edition.plaquette", "Plaquette"},
      {"edition.export_fec", "Export FEC"},
      {"edition.declarations", "Aide déclarations (TVA / AIB)"},
      {"edition.edi_cnss", "Aide déclarations (EDI CNSS)"}}},
};

std::set<std::string> blocages_sauf(std::string_view groupe) {
  std::set<std::string> r;
  for (const auto& g : MODULES) {
    if (g.cle == groupe) continue;
    if (g.sous_modules.empty()) r.insert(g.cle);
    for (const auto& sm : g.sous_modules) r.insert(sm.cle);
  }
  return r;
}

std::set<std::string> blocages_par_defaut() { return blocages_sauf(GROUPE_PAR_DEFAUT); }

std::vector<std::string> libelles_par_defaut() {
  std::vector<std::string> r;
  for (const auto& g : MODULES)
    if (g.cle == GROUPE_PAR_DEFAUT)
      for (const auto& sm : g.sous_modules) r.push_back(sm.libelle);
  return r;
}

bool donner_modules_par_defaut(db::Connexion& c, const db::Portee& p, int64_t utilisateur_id, int64_t par_id) {
  return donner_modules_du_groupe(c, p, utilisateur_id, GROUPE_PAR_DEFAUT, par_id);
}

bool donner_modules_du_groupe(db::Connexion& c, const db::Portee& p, int64_t utilisateur_id, std::string_view groupe,
                              int64_t par_id) {
  if (!modules_bloques(c, p, utilisateur_id).empty()) return false;
  remplacer_modules_bloques(c, p, utilisateur_id, blocages_sauf(groupe), par_id);
  return true;
}

const std::map<std::string, std::vector<std::string>, std::less<>>& modules_virtuels() {
  static const std::map<std::string, std::vector<std::string>, std::less<>> v{
      {std::string(ETATS_FINANCIERS), std::vector<std::string>(ETATS_ENFANTS.begin(), ETATS_ENFANTS.end())}};
  return v;
}

IndexModules index_modules() {
  IndexModules index;
  for (const auto& g : MODULES) {
    index.emplace(g.cle, g.cle);
    for (const auto& s : g.sous_modules) index.emplace(s.cle, g.cle);
  }
  return index;
}

const IndexModules& index_catalogue() {
  static const IndexModules index = index_modules();
  return index;
}

std::set<std::string> etendre_blocages(const std::set<std::string>& bloques) {
  std::set<std::string> r = bloques;
  for (const auto& [virtuelle, enfants] : modules_virtuels())
    if (r.count(virtuelle)) r.insert(enfants.begin(), enfants.end());
  return r;
}

namespace {

bool absent(std::optional<int64_t> id) { return !id || *id == 0; }

// A JSON body: application/json, or a media type ending in +json.
bool corps_json(const web::Requete& req) {
  if (req.est_json()) return true;
  std::string type = req.entetes.valeur("Content-Type");
  type = type.substr(0, type.find(';'));
  while (!type.empty() && std::isspace(static_cast<unsigned char>(type.back()))) type.pop_back();
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  return type.size() > 5 && type.compare(type.size() - 5, 5, "+json") == 0;
}

// The module's name as the menu shows it ("Révision", "États — Balance"), or none for a key
// outside the catalogue (a virtual key).
std::optional<std::string> libelle_module(std::string_view cle) {
  for (const auto& g : MODULES) {
    if (g.cle == cle) return g.libelle;
    for (const auto& s : g.sous_modules)
      if (s.cle == cle) return s.libelle;
  }
  return std::nullopt;
}

}  // namespace

std::set<std::string> modules_bloques(web::Contexte& ctx, std::optional<int64_t> societe_id,
                                      std::optional<int64_t> utilisateur_id) {
  std::set<std::string> r;
  if (absent(societe_id) || absent(utilisateur_id)) return r;
  // The rows of the company database bound to the request; the bound société's filter keeps a
  // shared database to that société's rows.
  std::string sql = "SELECT module_cle FROM acces_modules_bloques WHERE utilisateur_id = ?";
  db::Params params{*utilisateur_id};
  if (auto lie = societe_active_bindee(ctx); lie && *lie > 0) {
    auto clause = db::Portee::societe(*lie).clause(db::Tenant::societe("societe_id"));
    sql += " AND " + clause.sql;
    params.insert(params.end(), clause.params.begin(), clause.params.end());
  }
  for (const auto& l : ctx.societe().lignes(sql, params)) r.insert(l.get<std::string>(0));
  return r;
}

std::set<std::string> bloques_effectifs(web::Contexte& ctx, std::optional<int64_t> societe_id,
                                        const Utilisateur& utilisateur) {
  return etendre_blocages(modules_bloques(ctx, societe_id, utilisateur.id));
}

bool peut_voir_cle(std::string_view module_cle, const Utilisateur& utilisateur,
                   const std::function<const std::set<std::string>&()>& bloques) {
  const auto& index = index_catalogue();
  auto it = index.find(module_cle);
  if (it == index.end()) return false;
  if (utilisateur.is_admin) return true;
  const auto& b = bloques();
  if (b.count(it->second)) return false;
  return b.count(std::string(module_cle)) == 0;
}

namespace {

// The catalogue keys that make up `module_cle`: a virtual key's children, else the key itself.
std::vector<std::string> cles_du_module(std::string_view module_cle) {
  const auto& virtuels = modules_virtuels();
  if (auto v = virtuels.find(module_cle); v != virtuels.end()) return v->second;
  return {std::string(module_cle)};
}

}  // namespace

bool peut_voir_module(web::Contexte& ctx, std::string_view module_cle, std::optional<int64_t> societe_id,
                      const Utilisateur* utilisateur) {
  const Utilisateur* u = utilisateur ? utilisateur : ctx.current_user.get();
  if (!u) return false;
  const std::vector<std::string> cles = cles_du_module(module_cle);

  std::optional<std::set<std::string>> memo;
  auto bloques = [&]() -> const std::set<std::string>& {
    if (!memo) {
      auto sid = absent(societe_id) ? ctx.session.entier("societe_id") : societe_id;
      memo = bloques_effectifs(ctx, sid, *u);
    }
    return *memo;
  };
  for (const auto& cle : cles)
    if (peut_voir_cle(cle, *u, bloques)) return true;
  return false;
}

bool groupe_visible(web::Contexte& ctx, std::string_view groupe_cle, std::optional<int64_t> societe_id,
                    const Utilisateur* utilisateur) {
  auto g = std::find_if(MODULES.begin(), MODULES.end(), [&](const GroupeModules& x) { return x.cle == groupe_cle; });
  if (g == MODULES.end()) return false;
  if (g->sous_modules.empty()) return peut_voir_module(ctx, g->cle, societe_id, utilisateur);
  for (const auto& s : g->sous_modules)
    if (peut_voir_module(ctx, s.cle, societe_id, utilisateur)) return true;
  return false;
}

bool peut_parametrer_societe(web::Contexte& ctx, int64_t societe_id, const Utilisateur* utilisateur) {
  return groupe_visible(ctx, "parametres", societe_id, utilisateur);
}

web::Reponse rediriger_vers_entree(web::Contexte& ctx, int64_t societe_id) {
  std::map<std::string, std::string> v{{"societe_id", std::to_string(societe_id)}};
  if (ctx.req.methode == "GET" && !ctx.req.est_xhr()) v["suite"] = ctx.req.chemin_complet();
  return web::rediriger(ctx, "societes.entrer_societe", v);
}

namespace {

// Whether the module is blocked for the logged-in user on a société he has not entered: read
// from its rows without entering it; false when they cannot be read (the entry then decides).
bool bloque_sans_entree(web::Contexte& ctx, std::string_view module_cle, int64_t societe_id) {
  if (ctx.current_user->is_admin || !index_catalogue().count(cles_du_module(module_cle).front())) return false;
  auto registry = registre::registry_ou_404(ctx, societe_id);
  if (!registry) return false;
  auto b = blocages_sans_entree(ctx, *registry);
  if (!b) return false;
  const auto bloques = etendre_blocages(*b);
  for (const auto& cle : cles_du_module(module_cle))
    if (peut_voir_cle(cle, *ctx.current_user, [&]() -> const std::set<std::string>& { return bloques; })) return false;
  return true;
}

}  // namespace

std::optional<web::Reponse> verrouiller_module(web::Contexte& ctx, std::string_view module_cle) {
  if (!ctx.est_authentifie()) return std::nullopt;
  std::optional<int64_t> societe_id = ctx.arg_entier("societe_id");
  if (absent(societe_id)) societe_id = ctx.session.entier("societe_id");
  // The blocks live in the société's own rows, which only its entry page binds (after checking
  // the right to open it): a page of a société not bound for this request (bookmark, Back
  // button) goes there first, as the page itself would, and the guard runs again then; unless
  // the module is blocked for the user there, which is told at once, without opening the société
  // (nor taking its lock) for a page he would not be shown.
  const bool liee = absent(societe_id) || societe_active_bindee(ctx) == societe_id;
  if (!liee && !bloque_sans_entree(ctx, module_cle, *societe_id)) return rediriger_vers_entree(ctx, *societe_id);
  if (liee && peut_voir_module(ctx, module_cle, societe_id, ctx.current_user.get())) return std::nullopt;
  if (ctx.req.est_xhr() || corps_json(ctx.req)) {
    if (auto nom = libelle_module(module_cle))
      return web::Reponse::json({{"error", "Accès non autorisé au module « " + *nom + " »."}}, 403);
    return web::Reponse::json({{"error", "Accès non autorisé à ce module."}}, 403);
  }
  if (auto nom = libelle_module(module_cle))
    web::flash(ctx, "Vous n'avez pas accès au module « " + *nom + " » sur cette société.", "danger");
  else
    web::flash(ctx, "Vous n'avez pas accès à ce module sur cette société.", "danger");
  return web::rediriger(ctx, "societes.dashboard");
}

}  // namespace sorvane
