// The second login factor of the on-line service: six-digit time-based codes (RFC 6238,
// HMAC-SHA1, 30-second steps, one step of tolerance either side, never a step at or before
// the last one accepted), ten single-use backup codes (stored as pbkdf2 hashes), and browsers
// trusted for thirty days by a signed cookie bound to the user.
//
// Secrets are stored only as Fernet tokens (EMCEF_ENCRYPTION_KEY). Accepting a time step and
// consuming a backup code are each one conditional UPDATE on the user's row, so that of two
// simultaneous posts of one code only one succeeds. Nothing here commits: the caller commits
// on success and rolls back on failure. The clock is `horloge`. Thread-safe (no state).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/models/central.hpp"
#include "app/web/application.hpp"

namespace sorvane::double_auth {

inline constexpr const char* EMETTEUR = "Sorvane";
inline constexpr int NB_CODES_SECOURS = 10;
inline constexpr const char* ALPHABET_SECOURS = "abcdefghjkmnpqrstuvwxyz23456789";
inline constexpr int64_t DUREE_CONFIANCE = 2592000;

// A new secret: 32 characters of base32 (160 random bits).
std::string nouveau_secret();
// The key URI that authenticator applications read.
std::string uri(const std::string& secret, const std::string& email);
// The QR code of `uri` as "data:image/svg+xml;base64,…".
std::string qr_code(const std::string& secret, const std::string& email);
std::string svg_qr(const std::string& texte);
// The secret in groups of four characters.
std::string secret_lisible(const std::string& secret);

// The six-digit code of `secret` at Unix time `t` (none for a secret that does not decode).
std::optional<std::string> code_totp(const std::string& secret, int64_t t);
// Letters and digits only, in lower case.
std::string normaliser_code(const std::string& code);

// The typed code against a pending secret (steps N−1..N+1); writes nothing.
bool code_valide_pour_secret(const std::string& secret, const std::string& code);
// The typed code against the user's stored secret; on success the step is recorded on the row
// (conditional update) and on `u`.
bool verifier_code(db::Connexion& c, Utilisateur& u, const std::string& code);

// Ten new backup codes ("xxxxx-xxxxx") replacing the stored ones; returned in clear once.
std::vector<std::string> generer_codes_secours(db::Connexion& c, Utilisateur& u);
int codes_secours_restants(const Utilisateur& u);
// Consumes a matching backup code (conditional update on the stored list).
bool utiliser_code_secours(db::Connexion& c, Utilisateur& u, const std::string& code);

// Two-factor on with `secret`: the backup codes in clear.
std::vector<std::string> activer(db::Connexion& c, Utilisateur& u, const std::string& secret);
void desactiver(db::Connexion& c, Utilisateur& u);

// ------------------------------------------------------------------ trusted devices

std::string nom_cookie(const Utilisateur& u);
// Puts the trusted-device cookie of `u` on `reponse`.
void poser_confiance(web::Contexte& ctx, web::Reponse& reponse, const Utilisateur& u);
// Whether the request shows a valid trusted-device cookie for `u`.
bool appareil_de_confiance(web::Contexte& ctx, const Utilisateur& u);

}  // namespace sorvane::double_auth
