// Full pages in the application's layout (user/base.html): the top bar with the cabinet, the open
// société and fiscal year and the user menu; the side menu of the module groups the user may see;
// the flash messages; then the page's own content.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/web/application.hpp"

namespace sorvane {

// Renders `gabarit` (the page's content) with `valeurs`, inside the layout, titled `titre`;
// `blocs`: HTML the view made itself, written where the content has {{{name}}}.
web::Reponse page(web::Contexte& ctx, const std::string& gabarit, const nlohmann::json& valeurs,
                  const std::string& titre, int statut = 200, const web::Gabarits::Blocs& blocs = {});

// The page of a module key in the side menu: features declare their entry point here.
// `endpoint` takes the société id as its `societe_id` argument.
void enregistrer_lien_module(const std::string& module_cle, const std::string& endpoint);

// A page of the side menu that is not a module of the catalogue but belongs to one: a module's
// settings, the form that creates one of its records. Declared once at start-up, next to the
// page's route, e.g. the payroll settings:
//
//   enregistrer_entree_menu({"paie.bulletins", "Paramètres", "paie.parametres", est_administrateur,
//                            {"Paie > Paramètres"}});
struct EntreeMenu {
  // The catalogue key (MODULES) the page belongs to. A sub-module key lists the entry right
  // after that sub-module's own entry, a group key at the end of the group; entries declared on
  // one key keep their declaration order. Only a user who sees that module sees the entry.
  std::string module_cle;
  std::string libelle;
  // Takes the société id as its `societe_id` argument; an endpoint the program lacks is left out.
  std::string endpoint;
  // The page's own extra guard, as the menu must apply it (e.g. `est_administrateur` for a page
  // under `admin_required`); empty: whoever sees the module.
  std::function<bool(web::Contexte&)> visible;
  // How messages name the page ("Paramètres de facturation"): wherever a flash message holds one
  // of these texts, the layout shows that text as a link to the page, for users shown the entry.
  std::vector<std::string> noms_dans_messages;
};
void enregistrer_entree_menu(EntreeMenu entree);

// A page outside the side menu that messages name (`nom`, e.g. "Modifier la société"): wherever a
// flash message, or a script's refusal made by `refus_json_avec_liens`, holds that text, it is
// shown as a link to the page for any user inside a société. `endpoint` takes the société id as
// its `societe_id` argument. Declared once at start-up, next to the page's route.
void enregistrer_page_nommee(const std::string& nom, const std::string& endpoint);

// A script's refusal {"success": false, "error": message}, with "morceaux" (the pieces of
// morceaux_message) when the message names a page it may link; the page scripts write them
// through static/js/messages.js.
web::Reponse refus_json_avec_liens(web::Contexte& ctx, const std::string& message, int statut = 200);

// The `visible` rule of administrator-only pages: the logged-in user is the cabinet's administrator.
bool est_administrateur(web::Contexte& ctx);

// The side menu for the open société: visible groups with their visible, reachable entries.
nlohmann::json menu_lateral(web::Contexte& ctx);

// A flash message cut into the pieces the layout writes, each escaped: [{"texte"}, ...], where a
// piece naming a page of the menu (EntreeMenu::noms_dans_messages) carries the page's "url" when
// the user is shown its entry. `liens` maps each such name to its URL, as made by `liens_messages`.
nlohmann::json morceaux_message(const std::string& message, const std::map<std::string, std::string>& liens);
// The names of pages that messages may link, with the URL of each page the user is shown.
std::map<std::string, std::string> liens_messages(web::Contexte& ctx);

// The page number asked by the query argument `page`: 1 when absent, not digits only, or below 1.
int64_t page_demandee(web::Contexte& ctx);

// The page links of a list of `total` rows shown `par_page` at a time, for the template
// user/_pagination_edition.html: `page` (the asked page brought within the pages), `pages`,
// `plusieurs`, and `url_prec` / `url_suiv` (none at either end), which keep the request's other
// query arguments but the page's and its neighbour's key (`apres`, `avant`), followed by
// `suite_prec` / `suite_suiv` when given (query arguments, already encoded). `endpoint` takes the
// société id as its `societe_id` argument.
nlohmann::json pagination(web::Contexte& ctx, const std::string& endpoint, int64_t societe_id, int64_t page,
                          int64_t total, int64_t par_page, const std::string& suite_prec = {},
                          const std::string& suite_suiv = {});

}  // namespace sorvane
