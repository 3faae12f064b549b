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
// Pages that change the card of the société of the URL or its fiscal years: first what
// `societe_active_required` asks, then a user whom `peut_parametrer_societe` refuses gets
// REFUS_PARAMETRES ("danger") and the société's page before the view runs, so that neither a
// page of those forms nor a post of them reaches him and nothing is changed.
web::Vue parametres_societe_required(web::Vue vue);
inline constexpr const char* REFUS_PARAMETRES =
    "Vous n'avez pas accès au module « Paramètres » de cette société : vous ne pouvez pas modifier sa fiche ni "
    "ses exercices.";

// The cabinet check of the pages of one société: its card in the bound company file (HTTP 404
// when there is none), or none when it belongs to another cabinet than the user's.
std::optional<Societe> societe_du_cabinet(web::Contexte& ctx, int64_t societe_id);
// The answer to that refusal: "Accès non autorisé" and back to the dashboard.
web::Reponse refus_cabinet(web::Contexte& ctx);

}  // namespace sorvane
