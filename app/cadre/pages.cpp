/*
 * Builds the HTML frame around a view's content, and the navigation data that goes with it.
 * Features fill three process-wide registries (module links, extra menu entries, named pages), and
 * each request copies them under one mutex before filtering them by the user's rights. An empty
 * URL is the common signal for "do not show": the menu, the message links and the frame leave such
 * a link out. The same name-to-URL map serves flash messages in a page and refusals sent as JSON,
 * both cut into pieces by one function. List views take their page number and neighbour links from
 * the two functions at the end.
 */
#include "app/cadre/pages.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include "app/en_ligne/contexte.hpp"
#include "app/etats/periode.hpp"
#include "app/models/central.hpp"
#include "app/societes/module_access.hpp"

namespace sorvane {

namespace {

// Guards the three registries below, whose accessors take no lock themselves: the caller must hold
// it for as long as it uses the reference. Each registry is a local static, built on first use, so
// a declaration may run during static initialisation.
std::mutex verrou_liens;
std::map<std::string, std::string>& liens() {
  static std::map<std::string, std::string> l;
  return l;
}

std::vector<EntreeMenu>& entrees_menu() {
  static std::vector<EntreeMenu> e;
  return e;
}

std::map<std::string, std::string>& pages_nommees() {
  static std::map<std::string, std::string> p;
  return p;
}

// Returns "" both for an endpoint that is not registered and for one whose URL cannot be built
// with these arguments, so a bad declaration costs one link and not the page.
std::string url_si_existe(web::Contexte& ctx, const std::string& endpoint,
                          const std::map<std::string, std::string>& args = {}) {
  if (!ctx.app.a_endpoint(endpoint)) return "";
  try {
    return ctx.app.url_for(endpoint, args);
  } catch (const std::exception&) {
    return "";
  }
}

// The administration home, or its users page while the home is not part of the program.
std::string url_administration(web::Contexte& ctx) {
  if (!ctx.current_user || !ctx.current_user->is_admin) return "";
  auto url = url_si_existe(ctx, "admin.admin_dashboard");
  return url.empty() ? url_si_existe(ctx, "admin.liste_utilisateurs") : url;
}

}  // namespace

// A second call for the same key replaces the endpoint, whereas menu entries accumulate: one
// declared twice is listed twice.
void enregistrer_lien_module(const std::string& module_cle, const std::string& endpoint) {
  std::lock_guard l(verrou_liens);
  liens()[module_cle] = endpoint;
}

void enregistrer_entree_menu(EntreeMenu entree) {
  std::lock_guard l(verrou_liens);
  entrees_menu().push_back(std::move(entree));
}

void enregistrer_page_nommee(const std::string& nom, const std::string& endpoint) {
  std::lock_guard l(verrou_liens);
  pages_nommees()[nom] = endpoint;
}

bool est_administrateur(web::Contexte& ctx) { return ctx.current_user && ctx.current_user->is_admin; }

namespace {

// Works on a copy so that the `visible` callbacks and URL building run with the mutex released; it
// is not recursive, so a callback that came back to a registry would otherwise deadlock.
std::vector<EntreeMenu> copie_entrees() {
  std::lock_guard v(verrou_liens);
  return entrees_menu();
}

// The URL of an extra entry for the user on the société, or "" when he is not shown it.
std::string url_entree(web::Contexte& ctx, const EntreeMenu& e, int64_t societe_id) {
  // The module's access is tested first, so an entry's own guard can rely on the user seeing the
  // module.
  if (!peut_voir_module(ctx, e.module_cle, societe_id)) return "";
  if (e.visible && !e.visible(ctx)) return "";
  return url_si_existe(ctx, e.endpoint, {{"societe_id", std::to_string(societe_id)}});
}

}  // namespace

nlohmann::json menu_lateral(web::Contexte& ctx) {
  nlohmann::json groupes = nlohmann::json::array();
  auto sid = ctx.session.entier("societe_id");
  if (!ctx.est_authentifie() || !sid) return groupes;
  std::map<std::string, std::string> l;
  {
    std::lock_guard v(verrou_liens);
    l = liens();
  }
  const auto extras = copie_entrees();
  for (const auto& g : MODULES) {
    if (!groupe_visible(ctx, g.cle, sid)) continue;
    nlohmann::json entrees = nlohmann::json::array();
    // The entry is active on an exact endpoint match: a page reached from it under another
    // endpoint highlights nothing.
    auto pousser = [&](const std::string& libelle, const std::string& endpoint, const std::string& url) {
      if (!url.empty()) entrees.push_back({{"libelle", libelle}, {"url", url}, {"actif", ctx.endpoint == endpoint}});
    };
    auto ajouter_extras = [&](const std::string& cle) {
      for (const auto& e : extras)
        if (e.module_cle == cle) pousser(e.libelle, e.endpoint, url_entree(ctx, e, *sid));
    };
    auto ajouter = [&](const std::string& cle, const std::string& libelle) {
      auto it = l.find(cle);
      if (it != l.end() && peut_voir_module(ctx, cle, sid))
        pousser(libelle, it->second, url_si_existe(ctx, it->second, {{"societe_id", std::to_string(*sid)}}));
      // A group without sub-modules passes its own key here, and its extras are added after the
      // loop below; without this test they would be listed twice.
      if (cle != g.cle) ajouter_extras(cle);
    };
    if (g.sous_modules.empty()) ajouter(g.cle, g.libelle);
    for (const auto& s : g.sous_modules) ajouter(s.cle, s.libelle);
    ajouter_extras(g.cle);
    if (!entrees.empty()) groupes.push_back({{"libelle", g.libelle}, {"icone", g.icone}, {"entrees", entrees}});
  }
  return groupes;
}

std::map<std::string, std::string> liens_messages(web::Contexte& ctx) {
  std::map<std::string, std::string> r;
  auto sid = ctx.session.entier("societe_id");
  if (!ctx.est_authentifie() || !sid) return r;
  for (const auto& e : copie_entrees()) {
    if (e.noms_dans_messages.empty()) continue;
    const auto url = url_entree(ctx, e, *sid);
    if (url.empty()) continue;
    // `emplace` keeps the first URL given to a name: the entry declared earliest wins, and a menu
    // entry wins over a named page added further down.
    for (const auto& nom : e.noms_dans_messages) r.emplace(nom, url);
  }
  std::map<std::string, std::string> nommees;
  {
    std::lock_guard v(verrou_liens);
    nommees = pages_nommees();
  }
  for (const auto& [nom, endpoint] : nommees)
    if (auto url = url_si_existe(ctx, endpoint, {{"societe_id", std::to_string(*sid)}}); !url.empty()) r.emplace(nom, url);
  return r;
}

web::Reponse refus_json_avec_liens(web::Contexte& ctx, const std::string& message, int statut) {
  nlohmann::json corps = {{"success", false}, {"error", message}};
  auto morceaux = morceaux_message(message, liens_messages(ctx));
  // Reading "url" on a const piece requires the key to exist, which is why morceaux_message writes
  // it as null on plain text.
  if (std::any_of(morceaux.begin(), morceaux.end(), [](const auto& m) { return m["url"].is_string(); }))
    corps["morceaux"] = std::move(morceaux);
  return web::Reponse::json(corps, statut);
}

// Cuts from left to right without overlap. With links for "Paie" and "Paie > Taux", the message
// "Voir Paie > Taux ici" gives the text "Voir ", the link "Paie > Taux" (the longer of two matches
// at 5), then the text " ici" from 16.
nlohmann::json morceaux_message(const std::string& message, const std::map<std::string, std::string>& liens) {
  nlohmann::json r = nlohmann::json::array();
  std::size_t debut = 0;
  while (debut < message.size()) {
    // The nearest name; of two starting at the same place, the longer.
    std::size_t pos = std::string::npos;
    const std::pair<const std::string, std::string>* choisi = nullptr;
    for (const auto& lien : liens) {
      // An empty name would match at once and advance `debut` by zero, so the loop would never
      // end.
      if (lien.first.empty()) continue;
      const auto i = message.find(lien.first, debut);
      // `npos` is the largest value, so a name not found never passes the first test and the first
      // one found does. The second test reads `choisi`, which is set whenever `pos` is no longer
      // `npos`.
      if (i < pos || (i == pos && i != std::string::npos && lien.first.size() > choisi->first.size())) {
        pos = i;
        choisi = &lien;
      }
    }
    if (!choisi) break;
    if (pos > debut) r.push_back({{"texte", message.substr(debut, pos - debut)}, {"url", nullptr}});
    r.push_back({{"texte", choisi->first}, {"url", choisi->second}});
    debut = pos + choisi->first.size();
  }
  if (debut < message.size()) r.push_back({{"texte", message.substr(debut)}, {"url", nullptr}});
  return r;
}

web::Reponse page(web::Contexte& ctx, const std::string& gabarit, const nlohmann::json& valeurs,
                  const std::string& titre, int statut, const web::Gabarits::Blocs& blocs) {
  // The processors' values are read once for the content and its frame.
  auto globales = ctx.app.globales(ctx);
  // The content is rendered before the frame because its HTML is a block of it, and because
  // `globales` is moved away by the second rendering.
  web::Gabarits::Blocs contenu{{"contenu", ctx.app.rendre(ctx, gabarit, globales, valeurs, blocs)}};
  nlohmann::json messages = nlohmann::json::array();
  const auto flashes = web::messages_flash(ctx);
  // The links cost a guard call and a URL per entry, so they are built when there is a message to
  // cut.
  const auto liens = flashes.empty() ? std::map<std::string, std::string>{} : liens_messages(ctx);
  for (const auto& m : flashes) {
    std::string cat = m[0].get<std::string>();
    if (cat == "message" || cat.empty()) cat = "info";
    messages.push_back({{"categorie", cat}, {"morceaux", morceaux_message(m[1].get<std::string>(), liens)}});
  }
  auto menu = menu_lateral(ctx);
  nlohmann::json cadre = {
      {"titre", titre},
      {"messages", messages},
      {"menu", menu},
      {"a_menu", !menu.empty()},
      {"url_accueil", url_si_existe(ctx, "societes.dashboard")},
      {"url_profil", url_si_existe(ctx, "auth.profil")},
      {"url_deconnexion", url_si_existe(ctx, "auth.logout")},
      {"url_admin", url_administration(ctx)},
  };
  if (ctx.est_authentifie()) {
    // The cabinet's name is decoration: if reading it fails, the page is still served without it.
    try {
      const auto id = ctx.current_user->cabinet_id;
      if (auto k = charger_une_fois<Cabinet>(ctx, ctx.central(), db::Portee::cabinet(id), id, true))
        cadre["nom_cabinet"] = k->nom_cabinet;
    } catch (const std::exception&) {
    }
  }
  // An empty text still opens a mustache section: absent links are null.
  for (auto& [cle, v] : cadre.items())
    if (v.is_string() && v.get<std::string>().empty()) v = nullptr;
  web::Reponse r = web::Reponse::html(ctx.app.rendre(ctx, "user/base.html", std::move(globales), cadre, contenu), statut);
  return r;
}

int64_t page_demandee(web::Contexte& ctx) {
  auto p = ctx.req.args.valeur("page", "1");
  // At most nine digits keeps `stoll` within range. "0" passes this test and is raised to 1 below.
  if (p.empty() || p.size() > 9 || !std::all_of(p.begin(), p.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
    return 1;
  return std::max<int64_t>(1, std::stoll(p));
}

nlohmann::json pagination(web::Contexte& ctx, const std::string& endpoint, int64_t societe_id, int64_t page,
                          int64_t total, int64_t par_page, const std::string& suite_prec, const std::string& suite_suiv) {
  // Rounds up, with at least one page: 101 rows by 50 give (101 + 49) / 50 = 3, and 0 rows give 1.
  // `par_page` must be above zero. Asking for page 9 of those 3 then shows page 3, with no next
  // link.
  int64_t pages = std::max<int64_t>(1, (total + par_page - 1) / par_page);
  page = std::min(page, pages);
  std::string base = ctx.app.url_for(endpoint, {{"societe_id", std::to_string(societe_id)}});
  web::MultiDict sans_page;
  // `apres` and `avant` belong to the page being left; kept, they would travel alongside the ones
  // in the new suffix.
  for (const auto& [k, v] : ctx.req.args.paires())
    if (k != "page" && k != "apres" && k != "avant") sans_page.ajouter(k, v);
  const std::string q = etats::query_export(sans_page);
  auto lien = [&](int64_t n, const std::string& suite) {
    // With `q` "mois=3", page 2 and suffix "apres=40", the link ends in "?mois=3&page=2&apres=40".
    // The "?" is added unconditionally, so `base` must not carry a query string of its own.
    return base + "?" + q + (q.empty() ? "" : "&") + "page=" + std::to_string(n) + (suite.empty() ? "" : "&" + suite);
  };
  nlohmann::json r = {{"page", page}, {"pages", pages}, {"plusieurs", pages > 1}};
  r["url_prec"] = page > 1 ? nlohmann::json(lien(page - 1, suite_prec)) : nlohmann::json(nullptr);
  r["url_suiv"] = page < pages ? nlohmann::json(lien(page + 1, suite_suiv)) : nlohmann::json(nullptr);
  return r;
}

}  // namespace sorvane
