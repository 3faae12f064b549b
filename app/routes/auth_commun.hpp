// What the view files of the blueprint "auth" share: the registration of the colleague
// account routes (auth_comptes.cpp) and of the on-line e-mail pages (auth_en_ligne.cpp) on the
// blueprint built in auth.cpp.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/models/central.hpp"
#include "app/web/application.hpp"

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::routes {

// Adds the administrator's routes on colleague accounts (creation, deactivation, deletion,
// password reset) to `bp`.
void routes_comptes_collegues(web::Blueprint& bp, SorvaneApp& app);

// Adds the on-line pages that rest on e-mail (registration code, forgotten password and reset
// link, change of login address) to `bp` (auth_en_ligne.cpp).
void routes_en_ligne_auth(web::Blueprint& bp, SorvaneApp& app);

// On-line registration: checks the entries, then keeps them pending in the session and e-mails
// the code; answers the redirect to the code page or the form again with `saisie`.
web::Reponse demarrer_verification_inscription(web::Contexte& ctx, const std::string& nom_cabinet,
                                               const std::string& nom, const std::string& prenom,
                                               const std::string& email, const std::string& password,
                                               const nlohmann::json& saisie);

// The steps of a login once the password and every proof asked so far are right: the first
// password change (on-line), the two-factor step, else the session opens on the dashboard.
// `password`, when the password was typed in this request, unlocks the desktop key pair.
web::Reponse poursuivre_connexion(web::Contexte& ctx, Utilisateur& compte, const std::optional<std::string>& password);

// On-line, after a right password on an account whose address is unproven, or from a browser
// without device cookie while strangers' failures on the account are beyond the brake's bound
// (`nouvel_appareil`): mails a code to it and answers the redirect to the code page (nothing
// opens before the code is typed). A pending step of the same account is taken up again without
// a new mail. The mail is counted in the login codes' budget (reinit_mdp::code_connexion_autorise),
// never in the links' one.
web::Reponse demarrer_confirmation_email(web::Contexte& ctx, const Utilisateur& compte, bool nouvel_appareil = false);

// The refusal of an account's name, first name or e-mail address (normalised) that breaks the
// account rules (comptes::refus_nom, comptes::refus_email), the first one found; none when all pass.
std::optional<std::string> refus_champs_compte(const std::string& nom, const std::string& prenom,
                                               const std::string& email);

// The one display of a temporary password chosen for a colleague: the message, the password
// and the way back to the users page, in the body of an answer no cache keeps.
web::Reponse page_mot_de_passe_provisoire(web::Contexte& ctx, const std::string& message,
                                          const std::string& categorie, const std::string& mot_de_passe);

}  // namespace sorvane::routes
