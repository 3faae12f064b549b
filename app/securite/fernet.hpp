// Secrets kept in the databases (the e-MECeF token, two-factor secrets) are stored only as
// Fernet tokens, byte-compatible with the cryptography library's Fernet and MultiFernet:
// AES-128-CBC and HMAC-SHA256 under keys of 32 bytes in URL-safe base64.
//
// The keys come only from the environment variable EMCEF_ENCRYPTION_KEY, read at every call:
// one key, or several separated by commas during a change of key ("new,old"): the first
// encrypts, each decrypts, in order. Nothing is cached, logged or shown. Thread-safe.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::fernet {

// The variable is absent or empty; the message says how to make a key.
class ErreurCleAbsente : public std::runtime_error {
 public:
  ErreurCleAbsente();
};

// The variable holds no key ("aucune clé") or an item that is not a Fernet key.
class ErreurCleInvalide : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The command that prints a new key (named in the missing-key message).
inline constexpr const char* COMMANDE_NOUVELLE_CLE = "sorvane --nouvelle-cle-fernet";

// The keys of a value in the variable's format: split at commas, items trimmed, empty ones
// dropped. Throws ErreurCleInvalide ("aucune clé", or the item that is not 32 bytes of
// URL-safe base64). Each key is returned as its 32 raw bytes.
std::vector<std::string> cles_depuis_variable(std::string_view valeur);

// A new key in the variable's format (44 characters of URL-safe base64).
std::string nouvelle_cle_fernet();

// The Fernet token (text) of a secret under the first key; nothing for an empty secret, which
// reads no key. Throws ErreurCleAbsente / ErreurCleInvalide.
std::optional<std::string> chiffrer_jeton(const std::optional<std::string>& jeton_clair);

// The secret of a stored token, or nothing when the token is empty (no key read) or no key of
// the list accepts it (altered, truncated, other key). Throws ErreurCleAbsente /
// ErreurCleInvalide for a missing or bad key list.
std::optional<std::string> dechiffrer_jeton(const std::optional<std::string>& jeton_chiffre);

// The same two operations with an explicit key list (raw keys), for tests and tools.
std::string chiffrer_fernet(const std::vector<std::string>& cles, std::string_view clair, long long horodatage);
std::optional<std::string> dechiffrer_fernet(const std::vector<std::string>& cles, std::string_view jeton);

}  // namespace sorvane::fernet
