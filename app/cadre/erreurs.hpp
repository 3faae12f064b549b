// Error answers of the whole system: the page "erreur.html" for a navigation, a JSON object
// {success, error, message, reference} for a script. Server errors (status 500 or more) roll
// both database sessions back, get a reference "HHMMSS-XXXX" and are logged with it.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "app/web/application.hpp"

namespace sorvane::erreurs {

// Registers the three handlers (CSRF refusal, HTTP error, any other exception).
void installer(web::Application& app);

// Title and message of a status.
std::pair<std::string, std::string> titre_message(int code);
// Whether the request gets the page rather than the JSON object.
bool veut_du_html(const web::Requete& req);
// A new reference: local time "%H%M%S", a hyphen, four upper-case hexadecimal digits.
std::string nouvelle_reference();
// The error answer for a status.
web::Reponse reponse(web::Contexte& ctx, int code, const std::optional<std::string>& reference = std::nullopt,
                     const std::optional<std::string>& message = std::nullopt);

inline constexpr const char* MESSAGE_JETON_EXPIRE =
    "La page a expiré (elle est restée ouverte trop longtemps ou l'application a redémarré). Revenez en arrière, "
    "rechargez la page puis réessayez.";

}  // namespace sorvane::erreurs
