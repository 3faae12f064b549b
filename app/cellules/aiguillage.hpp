// The request hooks of a cell (see annuaire.hpp): a logged-in request is served only on the cell
// the directory puts its cabinet on, and every answer leaves the browser a cell cookie naming the
// cell that answered (the proxy routes its next requests by it). No hook runs without a directory.
#pragma once

#include <optional>
#include <string>

#include "app/cellules/annuaire.hpp"
#include "app/web/application.hpp"

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::cellules {

// The way to `cellule`: a 303 to its address followed by `chemin` (a path beginning with "/"),
// with the cookie that routes there; a JSON refusal (421) naming that address for a page script.
web::Reponse vers_cellule(web::Contexte& ctx, const Cellule& cellule, const std::string& chemin);

// Before the view: a logged-in request whose cabinet the directory puts on another cell goes
// there, unserved; one whose cabinet the directory does not know is refused (its session closed,
// the login page asked again). Nothing for a visitor not logged in, nor without a directory.
std::optional<web::Reponse> verifier_cellule(SorvaneApp& app, web::Contexte& ctx);

// After the view: the cookie naming this cell, unless the request already carries it or the
// answer sets one itself (a redirect to another cell).
void poser_cookie_cellule(SorvaneApp& app, web::Contexte& ctx, web::Reponse& rep);

}  // namespace sorvane::cellules
