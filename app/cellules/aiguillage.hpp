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

// The login form posted to `cellule`, the cell of its address: a 307 (the browser posts the same
// form again, unchanged, there) to its login address naming it (`?cellule=`), with the cookie that
// routes there. Every login among cells goes through it once, whatever the address (one of this
// cell, of another, or one no cell holds: see Annuaire::cellule_de_connexion), so that the answer
// tells nobody whether an address has an account.
web::Reponse relayer_connexion(web::Contexte& ctx, const Cellule& cellule);
// Whether the login form of this request reached the cell its relay named.
bool connexion_relayee_ici(SorvaneApp& app, web::Contexte& ctx);

// The forms shown before anyone is known (login, sign-up) need no session: any cell serves them,
// its database up or not, and any cell checks what they post. Their anti-forgery token is signed
// with the secret key the cells share, bound to a random cookie of the browser
// (COOKIE_FORMULAIRE) and valid DUREE_JETON_FORMULAIRE seconds, in place of the session's token.
inline constexpr const char* COOKIE_FORMULAIRE = "sorvane_formulaire";
inline constexpr int64_t DUREE_JETON_FORMULAIRE = 2 * 3600;
// Whether this request's forms use that token (among cells, the login and sign-up pages, for
// anyone: a logged-in user posting them is checked the same way).
bool formulaire_anonyme(SorvaneApp& app, const web::Contexte& ctx);
// The token for this browser (its cookie given with the answer when it has none yet).
std::string jeton_formulaire(SorvaneApp& app, web::Contexte& ctx);
// Before the view: refuses (web::ErreurCSRF) a state-changing request of those pages whose token
// is missing, altered, expired or bound to another browser's cookie.
std::optional<web::Reponse> verifier_formulaire_anonyme(SorvaneApp& app, web::Contexte& ctx);

// Before the view: a logged-in request whose cabinet the directory puts on another cell goes
// there, unserved; one whose cabinet the directory does not know is refused (its session closed,
// the login page asked again). Nothing for a visitor not logged in, nor without a directory.
std::optional<web::Reponse> verifier_cellule(SorvaneApp& app, web::Contexte& ctx);

// After the view: the cookie naming this cell, unless the request already carries it or the
// answer sets one itself (a redirect to another cell); the form cookie made for this answer; for a
// logged-in user, the cookie of his cabinet's process (COOKIE_PROCESSUS) unless already carried.
void poser_cookie_cellule(SorvaneApp& app, web::Contexte& ctx, web::Reponse& rep);

}  // namespace sorvane::cellules
