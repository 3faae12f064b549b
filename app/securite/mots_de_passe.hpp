// Password-style hashes in the text format the stored databases use:
// "scrypt:32768:8:1$<16 alphanumerics>$<128 hex>" (made here) and "pbkdf2:sha256:<n>$<salt>$<hex>"
// (accepted when checking). Comparison in constant time. Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace sorvane {

// The form a password is hashed and derived from: Unicode NFC, so that the same characters typed
// on two keyboards (a precomposed « é », or « e » and its combining accent) give one password.
// A text that is not valid UTF-8 is kept byte for byte.
std::string normaliser_mot_de_passe(std::string_view clair);

// A new scrypt hash of `clair` (normalised) with a fresh random salt.
std::string generer_hash_mot_de_passe(std::string_view clair);
// A new "pbkdf2:sha256:<iterations>$<16 alphanumerics>$<64 hex>" hash of `clair` (normalised; the form of
// the backup codes, which are checked many at a time).
std::string generer_hash_pbkdf2(std::string_view clair, int iterations = 60000);
// Whether `clair` (normalised) matches `hash`; false for a hash of an unknown or malformed form.
bool verifier_mot_de_passe(std::string_view hash, std::string_view clair);

}  // namespace sorvane
