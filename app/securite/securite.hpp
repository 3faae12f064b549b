// The protections that cut across the whole web application, in both working modes: security
// headers and the content security policy of every answer, attempt limits by client address
// (app/securite/limites.hpp), refusal of uploads with active content, confined paths, the template
// filters `js` and `html_sur`, and the opening and cut-off of login sessions.
//
// `installer` registers one before-request hook and one after-request hook. The factory calls
// it right after the CSRF check, the error handlers and the login manager are set up and
// before its own hooks, so that, before a request, CSRF runs first, then the guards below,
// then the application's hooks; and, after a request, the application's hooks run first, then
// the security headers (added only when missing), then the login manager's cookie step.
//
// Before a request, three guards in this order; the first refusal ends the request:
//   1. attempt limit: a POST to a limited endpoint is counted; beyond the limit, 429 JSON
//      {ok: false, erreur} for a JSON body or `migration.recevoir`, else the flash
//      MESSAGE_TROP_D_ESSAIS ("danger") and a 303 redirect to the same path and query;
//   2. uploads: the first uploaded file that `fichier_interdit` refuses gives 400 JSON
//      {success: false, error} when the body is JSON or the best Accept type is
//      application/json, else the HTTP error 400 of the error handler;
//   3. session cut-off (authenticated requests): `session_a_couper` gives a reason → logout,
//      the session emptied, then 401 JSON {"error": "session_<raison>"} for a script (header
//      X-Requested-With or a JSON body), else the reason's flash ("warning") and a redirect to
//      `auth.index` ("/" while that endpoint is not registered).
//
// Thread safety: everything here is a pure function of its arguments, of constant tables and
// of the request it serves, except the attempt store (one lock).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/socle/chemins.hpp"
#include "app/db/valeur.hpp"
#include "app/securite/limites.hpp"
#include "app/web/application.hpp"

namespace sorvane {
class SorvaneApp;
struct Utilisateur;
}  // namespace sorvane

namespace sorvane::securite {

// ---------------------------------------------------------------- installation

// Registers the filters `js` and `html_sur`, the cookie defaults (SESSION_COOKIE_SAMESITE and
// REMEMBER_COOKIE_SAMESITE "Lax", REMEMBER_COOKIE_HTTPONLY true, each written only when the
// configuration holds a missing or false-like value) and the two hooks. Call once.
void installer(SorvaneApp& app);

inline constexpr const char* MESSAGE_TROP_D_ESSAIS =
    "Trop d'essais depuis votre connexion. Patientez quelques minutes puis réessayez.";
inline constexpr const char* ERREUR_TROP_D_ESSAIS = "Trop d'essais. Réessayez plus tard.";
inline constexpr const char* ERREUR_FICHIER_INTERDIT = "Type de fichier non autorisé.";
inline constexpr const char* DESCRIPTION_FICHIER_INTERDIT =
    "Type de fichier non autorisé (pages web, images SVG, scripts et programmes sont refusés).";

// ---------------------------------------------------------------- headers

// The policy of the pages, and its desktop variant that also allows 'unsafe-eval' (the pages
// run in the embedded web view there).
const std::string& CSP();
const std::string& CSP_BUREAU();
// The policy of a page of `app` (the desktop variant in desktop mode) whose forms may also lead
// to `origine` ("scheme://host[:port]"): a form whose answer sends the browser on to another
// server would otherwise be stopped by the browser at that redirection.
std::string csp_formulaires_vers(const SorvaneApp& app, const std::string& origine);
// The policy of stored files served back to the browser: nothing runs, nothing loads but the
// application's own or embedded images, and the document is sandboxed.
inline constexpr const char* CSP_FICHIER = "default-src 'none'; img-src 'self' data:; style-src 'unsafe-inline'; sandbox";
inline constexpr const char* PERMISSIONS =
    "camera=(), microphone=(), geolocation=(), payment=(), usb=(), interest-cohort=()";
// Extensions of stored files shown in the browser; any other is sent as a download.
const std::set<std::string>& TYPES_AFFICHABLES();

// Adds, each only when missing: Content-Security-Policy (CSP_BUREAU when `bureau`, else CSP;
// none for an application/pdf answer), X-Content-Type-Options, X-Frame-Options,
// Referrer-Policy, Permissions-Policy, Cross-Origin-Opener-Policy, and
// Strict-Transport-Security when `https`. A value already set always wins.
web::Reponse& appliquer_entetes(web::Reponse& reponse, bool https, bool bureau = false);

// For an answer carrying a file stored by a user: sets (replacing) the stored-file policy
// (not for application/pdf) and "nosniff".
web::Reponse& entetes_fichier(web::Reponse& reponse);

// The Content-Disposition value `type` ("attachment" or "inline") for a file named `nom`
// (RFC 6266): a quoted ASCII `filename` (characters outside printable ASCII, quotes,
// backslashes, "<", ">" and "&" replaced by "_"), followed, when the name needed a replacement,
// by its exact UTF-8 form in `filename*`.
std::string disposition(const std::string& type, const std::string& nom);

// The answer that serves the stored file `chemin_relatif` of the folder `racine` under its
// base name: shown in the browser when its lower-cased extension is in TYPES_AFFICHABLES,
// else as an attachment; headers of `entetes_fichier`. A refused path, a missing file or a
// folder raises the HTTP error 404.
web::Reponse reponse_fichier_stocke(const std::string& racine, std::string_view chemin_relatif);
// The same answer for bytes already read, under the base name `nom`.
web::Reponse reponse_contenu_stocke(std::string contenu, const std::string& nom);

// The answer that sends `corps` as a download named `nom` (RFC 6266: an ASCII `filename` and,
// for any other character, a `filename*` in UTF-8), with the headers of `entetes_fichier`.
web::Reponse reponse_telechargement(std::string corps, const std::string& type_contenu, const std::string& nom);

// ---------------------------------------------------------------- files and paths

// True when an uploaded file must be refused by its name: its last extension (after trimming
// white space, lower-casing, and removing trailing dots and blanks) is one of active content:
// web pages, SVG, XSL, scripts, programs, libraries and installers. An absent or empty name,
// or one without extension, is accepted. Only the last extension counts.
bool fichier_interdit(const std::optional<std::string>& nom);
const std::set<std::string>& EXTENSIONS_INTERDITES();

// True when a user's file may be handed to its native application on the desktop: its
// extension (normalised as above) is on the allow-list of document types (PDF, images, office
// documents, CSV, text). Anything else is shown in a window of the application instead.
bool ouvrable_nativement(const std::optional<std::string>& nom);
const std::set<std::string>& EXTENSIONS_OUVRABLES();

// The one confinement of relative paths under a root folder (see app/socle/chemins.hpp).
using sorvane::chemin_dans;

// A transparent 1×1 GIF, given for every resource the PDF converter may not read.
inline constexpr const char* IMAGE_VIDE =
    "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";

// Resource resolver of the HTML-to-PDF conversion: a `data:` URI unchanged (trimmed); a
// "/static/…" reference (query string ignored) → the absolute path of that existing file of
// `dossier_static`; anything else (Internet or internal addresses, file: URLs, paths outside
// the static folder, folders, missing files) → IMAGE_VIDE. Never throws.
std::string ressource_pdf(const std::string& dossier_static, const std::optional<std::string>& uri);

// ---------------------------------------------------------------- template filters

// For a value placed inside a quoted JavaScript string inside an HTML attribute: the JSON
// string escapes, then ' < > & ` as \uXXXX, then " as &#34;. Use with a raw value:
// {{#js}}{{{valeur}}}{{/js}}.
std::string filtre_js(std::string_view valeur);
// User-written rich text made safe for display (app/socle/html_sur.hpp). Use with a raw value:
// {{#html_sur}}{{{texte}}}{{/html_sur}}.
std::string filtre_html_sur(std::string_view valeur);

// ---------------------------------------------------------------- sessions

inline constexpr auto DUREE_MAX_SESSION_SAAS = std::chrono::hours(12);
inline constexpr auto INACTIVITE_MAX_SAAS = std::chrono::hours(2);
// Reason code ("desactive", "revoquee", "expiree") → the message shown to the user.
const std::map<std::string, std::string>& MESSAGES_SESSION();

// A UTC time as the session keeps it: "2024-03-01T10:11:12" or "2024-03-01T10:11:12.000123".
std::string horodatage_iso(db::Horodatage h);

// Opens the session of a user whose credentials have just been accepted: empties the session
// (every key, the CSRF token included), stores `cabinet_id` on-line only, logs the user in
// without remember-me, and writes the same current time under `login_at` and `vu_a`. The
// caller stores what belongs to the new session (`crypto_sid`…) after this call.
void ouvrir_session(web::Contexte& ctx, const Utilisateur& utilisateur);

// Whether the logged-in session must end now: "desactive" (account deactivated), "expiree"
// (no readable `login_at`; on-line only: older than 12 hours or idle for more than 2 hours),
// "revoquee" (opened strictly before the user's `force_logout_at`), or none. On-line it moves
// `vu_a` to `maintenant` when the mark is more than 60 seconds old. Never throws, never writes
// the database.
std::optional<std::string> session_a_couper(web::Session& session, const Utilisateur& utilisateur, bool saas,
                                            db::Horodatage maintenant);
std::optional<std::string> session_a_couper(web::Contexte& ctx, const Utilisateur& utilisateur, bool saas);

}  // namespace sorvane::securite
