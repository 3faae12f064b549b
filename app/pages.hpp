// Full pages in the application's layout (user/base.html): the top bar with the cabinet, the open
// société and fiscal year and the user menu; the side menu of the module groups the user may see;
// the flash messages; then the page's own content.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "app/web/application.hpp"

namespace sorvane {

// Renders `gabarit` (the page's content) with `valeurs`, inside the layout, titled `titre`.
web::Reponse page(web::Contexte& ctx, const std::string& gabarit, const nlohmann::json& valeurs,
                  const std::string& titre, int statut = 200);

// The page of a module key in the side menu: features declare their entry point here.
// `endpoint` takes the société id as its `societe_id` argument.
void enregistrer_lien_module(const std::string& module_cle, const std::string& endpoint);

// The side menu for the open société: visible groups with their visible, reachable entries.
nlohmann::json menu_lateral(web::Contexte& ctx);

}  // namespace sorvane
