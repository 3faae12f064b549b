// Route decorators: pages reserved to the cabinet's administrators, and pages that work inside
// the société open in the session (and bound for this request). Both first require a login;
// a refusal is always a flash message and a redirect.
#pragma once

#include <cstdint>
#include <optional>

#include "app/models_societe/societe.hpp"
#include "app/web/application.hpp"

namespace sorvane {

web::Vue admin_required(web::Vue vue);
web::Vue societe_active_required(web::Vue vue);

// The cabinet check of the pages of one société: its card in the bound company file (HTTP 404
// when there is none), or none when it belongs to another cabinet than the user's.
std::optional<Societe> societe_du_cabinet(web::Contexte& ctx, int64_t societe_id);
// The answer to that refusal: "Accès non autorisé" and back to the dashboard.
web::Reponse refus_cabinet(web::Contexte& ctx);

}  // namespace sorvane
