// Proof that a person controls an e-mail address before the on-line service relies on it: a
// six-digit code e-mailed to the address, typed back within ten minutes. Three uses, each under
// its own session key: a pending sign-up (the form's data wait in the session, the password
// only as its hash), a pending change of one's login address, and the first login of an
// account whose address came unproven (with a cabinet's package). The session keeps only an
// HMAC fingerprint of the code (keyed by SECRET_KEY), never the code.
//
// Bounds: 5 checks per code, 3 codes 60 s apart per request, and 10 wrong codes per address
// within a sliding hour over all sessions and every use (in the memory of the process).
// Refusals are reason codes: "expire", "trop_envois", "trop_tot", "trop_essais",
// "incorrect". Sends no e-mail. The clock is `horloge`. Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/web/application.hpp"

namespace sorvane::verification_email {

inline constexpr const char* CLE = "inscription_en_attente";
inline constexpr const char* CLE_EMAIL = "changement_email_en_attente";
inline constexpr const char* CLE_CONNEXION = "connexion_email_en_attente";
inline constexpr double DUREE = 600;
inline constexpr int MAX_ESSAIS = 5;
inline constexpr int MAX_ENVOIS = 3;
inline constexpr double DELAI_RENVOI = 60;

using Resultat = std::pair<std::optional<std::string>, std::optional<std::string>>;        // (code, reason)
using Verification = std::pair<std::optional<nlohmann::json>, std::optional<std::string>>;  // (donnees, reason)

std::string empreinte(web::Contexte& ctx, const std::string& cle, const std::string& email, const std::string& code);

std::string demarrer(web::Contexte& ctx, const std::string& nom_cabinet, const std::string& prenom,
                     const std::string& nom, const std::string& email, const std::string& password);
void annuler(web::Contexte& ctx);
std::optional<nlohmann::json> en_attente(web::Contexte& ctx);
Resultat renouveler_code(web::Contexte& ctx);
Verification verifier(web::Contexte& ctx, const std::optional<std::string>& code_saisi);

std::string demarrer_changement_email(web::Contexte& ctx, int64_t utilisateur_id, const std::string& nouvel_email);
void annuler_changement_email(web::Contexte& ctx);
std::optional<nlohmann::json> en_attente_changement_email(web::Contexte& ctx);
Resultat renouveler_code_changement_email(web::Contexte& ctx);
Verification verifier_changement_email(web::Contexte& ctx, const std::optional<std::string>& code_saisi);

// The login step: `donnees` = {uid, cab, email, prenom}: the account whose password was right,
// its cabinet, its normalised address and its first name (for the renewed mails).
std::string demarrer_connexion(web::Contexte& ctx, int64_t utilisateur_id, int64_t cabinet_id, const std::string& email,
                               const std::string& prenom);
void annuler_connexion(web::Contexte& ctx);
std::optional<nlohmann::json> en_attente_connexion(web::Contexte& ctx);
Resultat renouveler_code_connexion(web::Contexte& ctx);
Verification verifier_connexion(web::Contexte& ctx, const std::optional<std::string>& code_saisi);

// Tests: forgets the wrong codes of every address, as a restart does.
void vider_echecs();

}  // namespace sorvane::verification_email
