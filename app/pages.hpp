// Full pages in the application's layout (user/base.html): the top bar with the cabinet, the open
// société and fiscal year and the user menu; the side menu of the module groups the user may see;
// the flash messages; then the page's own content.
#pragma once

#include <string>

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

// The side menu for the open société: visible groups with their visible, reachable entries.
nlohmann::json menu_lateral(web::Contexte& ctx);

// The page number asked by the query argument `page`: 1 when absent, not digits only, or below 1.
int64_t page_demandee(web::Contexte& ctx);

// The page links of a list of `total` rows shown `par_page` at a time, for the template
// user/_pagination_edition.html: `page` (the asked page brought within the pages), `pages`,
// `plusieurs`, and `url_prec` / `url_suiv` (none at either end), which keep the request's other
// query arguments. `endpoint` takes the société id as its `societe_id` argument.
nlohmann::json pagination(web::Contexte& ctx, const std::string& endpoint, int64_t societe_id, int64_t page,
                          int64_t total, int64_t par_page);

}  // namespace sorvane
