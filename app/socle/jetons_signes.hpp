// Signed, timed tokens: a JSON payload, its signing time and an HMAC-SHA256 signature in one
// URL-safe text that fits in a path segment or a cookie ("<payload>.<time>.<signature>", each
// part unpadded base64url).
//
// Every kind of token signs with the application's SECRET_KEY and a salt of its own, so a token
// of one kind (a reset link, a trusted-device cookie, an export link) is never accepted as
// another. The time is passed in by the caller, so tests drive expiry with their own clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sorvane::jetons {

enum class Etat { valide, expire, invalide };

struct Lecture {
  Etat etat = Etat::invalide;
  nlohmann::json charge;   // the payload, only when valide
  int64_t signe_le = 0;    // signing time (Unix seconds), when the signature holds
  bool valide() const { return etat == Etat::valide; }
};

// The token of `charge`, signed at `maintenant` (Unix seconds).
std::string signer(const nlohmann::json& charge, std::string_view secret, std::string_view sel, int64_t maintenant);

// Reads a token. invalide: not a token of this secret and salt (altered, cut, other key or
// salt, payload not JSON); expire: signature good but signed more than `age_max` seconds
// before `maintenant`, or after it (a time in the future is never trusted).
Lecture lire(std::string_view jeton, std::string_view secret, std::string_view sel, int64_t age_max, int64_t maintenant);

// The raw 32-byte HMAC-SHA256 of `donnees` under `cle`: the one signature of the program's
// tokens, cookies and codes (use hex_minuscules for its text form).
std::string hmac_sha256(std::string_view cle, std::string_view donnees);

// The SHA-256 of `donnees` in lower-case hexadecimal: what the program stores of a secret it
// must recognise but never read back (session ids, link fingerprints, a package's proof).
std::string sha256_hex(std::string_view donnees);

// Comparison of two secrets in time independent of where they differ.
bool egal_temps_constant(std::string_view a, std::string_view b);

// Lower-case hexadecimal of bytes, and standard base64 (with padding, no line breaks).
std::string hex_minuscules(std::string_view octets);
std::string base64_standard(std::string_view octets);

// Unpadded URL-safe base64, and its strict inverse (nothing on a character outside the
// alphabet or an impossible length).
std::string base64url_sans_bourrage(std::string_view octets);
std::optional<std::string> depuis_base64url_sans_bourrage(std::string_view texte);

}  // namespace sorvane::jetons
