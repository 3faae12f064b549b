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

// Whether `e` says the disk is full: SQLite's or PostgreSQL's disk-full error, or ENOSPC (or a
// quota exceeded) from a file operation.
bool disque_plein(const std::exception& e);
// Whether `e` says the database server cannot be reached (refused, lost, shutting down).
bool base_injoignable(const std::exception& e);

inline constexpr const char* MESSAGE_DISQUE_PLEIN =
    "Le disque de cet ordinateur est plein : libérez de la place puis réessayez. Rien n'a été enregistré.";
inline constexpr const char* MESSAGE_BASE_INJOIGNABLE = "Service momentanément indisponible, réessayez dans un instant.";
// What a cell answers a page whose database is out of reach (stopped, frozen): the French page the
// front's proxy answers for a cell it took out (deploy/cellules/503.http holds the same), shown
// without a template, which would read the database again.
inline constexpr const char* PAGE_CELLULE_INDISPONIBLE =
    "<!doctype html>\n"
    "<html lang=\"fr\"><head><meta charset=\"utf-8\"><title>Service momentanément indisponible - Sorvane</title></head>\n"
    "<body style=\"font-family:system-ui,sans-serif;max-width:40rem;margin:4rem auto;color:#2d3748\">\n"
    "<h1>Service momentanément indisponible</h1>\n"
    "<p>Le service qui tient votre cabinet ne répond pas pour le moment. Vos données ne sont pas perdues :\n"
    "réessayez dans quelques minutes.</p>\n"
    "</body></html>\n";
// The connection was lost while a commit was on its way (db::ErreurBase::issue_inconnue): the
// work may be recorded, and must not be done twice.
inline constexpr const char* MESSAGE_ISSUE_INCONNUE =
    "La connexion à la base a été perdue pendant l'enregistrement : vérifiez s'il a été fait avant de recommencer.";
// The answer to a commit of unknown outcome (503, with a reference), logged as such: never a
// failure, since the work may be recorded. `message` says what to check before trying again.
web::Reponse reponse_issue_inconnue(web::Contexte& ctx, const std::exception& e,
                                    const std::string& message = MESSAGE_ISSUE_INCONNUE);

// After a lost COMMIT of a keyed request, read by its key (idempotence::issue_apres_coupure).
// Not committed: 503 saying so, the request may be sent again.
inline constexpr const char* MESSAGE_NON_ENREGISTREE =
    "La connexion à la base a été perdue pendant l'enregistrement : rien n'a été enregistré, vous pouvez envoyer la "
    "demande à nouveau.";
web::Reponse reponse_non_enregistree(web::Contexte& ctx, const std::exception& e,
                                     const std::string& message = MESSAGE_NON_ENREGISTREE);
// Committed: answered as done, « <reference> a bien été enregistrée. » (JSON success, or a flash).
web::Reponse reponse_enregistree_malgre_coupure(web::Contexte& ctx, const std::string& reference);

inline constexpr const char* MESSAGE_JETON_EXPIRE =
    "La page a expiré (elle est restée ouverte trop longtemps ou l'application a redémarré). Revenez en arrière, "
    "rechargez la page puis réessayez.";

}  // namespace sorvane::erreurs
