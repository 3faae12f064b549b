// Account operations shared by the views of login and user accounts: the normal form of the
// typed e-mails and names, the dummy hash that makes a refused login cost one real hash
// check, the look-ups of accounts by e-mail, and the
// one-time display of a secret (recovery code) in the body of an uncached answer. The audit
// entries are written by app/securite/journal_audit.hpp.
//
// Everything here reads and writes the request's central connection (`ctx.central()`) and
// never commits. Safe from several request threads (no shared state but the constant dummy hash).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/db/connexion.hpp"
#include "app/models/central.hpp"
#include "app/models/journal_audit.hpp"
#include "app/web/application.hpp"

namespace sorvane::comptes {

// A password hash made once per process from a random token nobody knows: a login whose
// e-mail matches no account is checked against it, so that it costs the same as a real one.
const std::string& hash_factice();

// The text without the white space around it.
std::string sans_blancs(std::string_view texte);
// An e-mail as accounts store it: trimmed and in lower case (ASCII letters only: addresses
// are compared byte for byte once lowered).
std::string normaliser_email(std::string_view email);
// The number of characters (code points) of a UTF-8 text; invalid bytes count one each.
std::size_t nombre_caracteres(std::string_view texte);
// The number of characters a person sees in a UTF-8 text: its grapheme clusters (a letter and
// its combining accents are one), leaving out those made only of white space or of invisible
// format characters. Counts code points when the text is not valid UTF-8.
std::size_t caracteres_visibles(std::string_view texte);
// Whether the text is valid UTF-8.
bool utf8_valide(std::string_view texte);
// Whether the text holds a control character (U+0000–U+001F, U+007F–U+009F: NUL, tab, line
// breaks…). Only for valid UTF-8.
bool contient_controle(std::string_view texte);

// The widest name, first name and e-mail address of an account, and name of a cabinet, in
// characters (the columns' widths).
inline constexpr std::size_t LONGUEUR_MAX_NOM = 120;
inline constexpr std::size_t LONGUEUR_MAX_EMAIL = 120;
inline constexpr std::size_t LONGUEUR_MAX_NOM_CABINET = 200;
// The French refusal of an address that is no mail address, or none. `email` as normaliser_email
// gives it: one "@" between a local part (at most 64 bytes, no blank, control character, quote
// nor one of ( ) , : ; < > [ ] \, no leading, trailing or doubled dot) and a domain of at least
// two labels (letters, digits, hyphens or non-ASCII letters, none empty nor starting or ending
// with a hyphen), at most LONGUEUR_MAX_EMAIL characters in all.
std::optional<std::string> refus_email(std::string_view email);
// The French refusal of a name field (`sujet` as its label reads: "Le nom", "Le prénom"…) longer
// than `maximum` characters, holding a control character or bytes that are not UTF-8; none when
// it is fine. Empty is left to the callers.
std::optional<std::string> refus_nom(std::string_view texte, std::string_view sujet,
                                     std::size_t maximum = LONGUEUR_MAX_NOM);

// A UTC time as "%d/%m/%Y à %H:%M" (the lock-out end shown to a locked user).
std::string date_heure_fr(db::Horodatage h);
// A UTC time as "%d/%m/%Y".
std::string date_fr(db::Horodatage h);

// The workstation's cabinet: the first row of the table (lowest id), or none.
std::optional<Cabinet> premier_cabinet(db::Connexion& c);

// Whether `email` (normalised here) is taken by an account other than `utilisateur_id`
// across all cabinets. On the desktop the cabinet's own uniqueness is tested by the callers,
// so this is always false there.
bool email_deja_pris(web::Contexte& ctx, const std::string& email,
                     std::optional<int64_t> utilisateur_id = std::nullopt);

// On-line: the cabinet of the account carrying `email` (normalised here) in any cabinet, made
// the cabinet of this request only (the session is untouched until the login succeeds); none
// when no account carries it. On the desktop always none.
std::optional<Cabinet> cabinet_de_l_email(web::Contexte& ctx, const std::string& email);

// The one display of a recovery code: the page `user/code_recuperation_local.html`, with the
// flash messages, the user's id, name, e-mail, the clear code and the address to go on to,
// answered with `Cache-Control: no-store`. The code exists only in that answer's body: it is
// never put in the session, a cookie or a log.
web::Reponse afficher_code_recuperation(web::Contexte& ctx, const Utilisateur& utilisateur, const std::string& code,
                                        const std::string& retour_url);

// A full page outside the application's layout (login, workspace creation, recovery…): the
// template rendered with `valeurs` and the flash messages under `messages`
// ([{categorie, message}]).
web::Reponse page_autonome(web::Contexte& ctx, const std::string& gabarit,
                           nlohmann::json valeurs = nlohmann::json::object(), int statut = 200);

}  // namespace sorvane::comptes
