/*
 * Turns a password into a self-describing text hash and checks a password against such a text.
 * Both directions first bring the typed text to one Unicode form, then derive a key from it and a
 * salt. Algorithm, cost, salt and digest are joined by '$' and ':', so checking reads its
 * parameters from the stored text and hashes made with other costs still verify. Nothing is shared
 * between calls.
 */
#include "app/securite/mots_de_passe.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "app/web/http.hpp"

namespace sorvane {

namespace {

std::string hex(const unsigned char* d, std::size_t n) {
  static const char* h = "0123456789abcdef";
  std::string r;
  for (std::size_t i = 0; i < n; ++i) {
    r += h[d[i] >> 4];
    r += h[d[i] & 15];
  }
  return r;
}

// Each byte below 248 gives one character by its remainder: 247 % 62 = 61 picks '9', while 248 to
// 255 are drawn again, since they would favour the first eight letters.
std::string sel_aleatoire() {
  static const char* alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string r;
  while (r.size() < 16) {
    unsigned char o;
    if (RAND_bytes(&o, 1) != 1) throw std::runtime_error("Source aléatoire indisponible");
    if (o < 248) r += alphabet[o % 62];  // 248 = 4 × 62: no bias
  }
  return r;
}

// Gives 128 hex digits, or "" when OpenSSL refuses the parameters or would need more than 256 MiB.
// The cost used here, n = 32768 and r = 8, needs about 128 × n × r = 32 MiB.
std::string scrypt_hex(std::string_view clair, std::string_view sel, uint64_t n, uint64_t r, uint64_t p) {
  unsigned char sortie[64];
  if (EVP_PBE_scrypt(clair.data(), clair.size(), reinterpret_cast<const unsigned char*>(sel.data()), sel.size(), n, r,
                     p, 256ull * 1024 * 1024, sortie, sizeof sortie) != 1)
    return "";
  return hex(sortie, sizeof sortie);
}

// Ten digits at most, so the sum cannot overflow 64 bits. Zero, a sign or a space is refused.
bool lire_entier(const std::string& s, uint64_t& v) {
  if (s.empty() || s.size() > 10) return false;
  v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v > 0;
}

}  // namespace

std::string normaliser_mot_de_passe(std::string_view clair) {
  // ASCII is its own normal form: most passwords never reach ICU.
  if (std::all_of(clair.begin(), clair.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(clair);
  // Checks the whole text before converting: fromUTF8 would replace each malformed sequence by
  // U+FFFD, and different invalid passwords could then hash alike.
  int32_t i = 0;
  const auto n = static_cast<int32_t>(clair.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(clair.data(), i, n, c);
    if (c < 0) return std::string(clair);
  }
  UErrorCode e = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(e);
  if (U_FAILURE(e)) return std::string(clair);
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(clair.data(), n));
  icu::UnicodeString forme = nfc->normalize(u, e);
  if (U_FAILURE(e)) return std::string(clair);
  std::string r;
  forme.toUTF8String(r);
  return r;
}

// The cost appears twice, in the text and in the call: the two must change together, or no new
// hash would verify.
std::string generer_hash_mot_de_passe(std::string_view clair) {
  std::string sel = sel_aleatoire();
  return "scrypt:32768:8:1$" + sel + "$" + scrypt_hex(normaliser_mot_de_passe(clair), sel, 32768, 8, 1);
}

// The 32 bytes are the SHA-256 digest size, which verifier_forme takes as its output length;
// another length here would never match.
std::string generer_hash_pbkdf2(std::string_view clair_tape, int iterations) {
  const std::string clair = normaliser_mot_de_passe(clair_tape);
  std::string sel = sel_aleatoire();
  unsigned char sortie[32];
  if (PKCS5_PBKDF2_HMAC(clair.data(), static_cast<int>(clair.size()), reinterpret_cast<const unsigned char*>(sel.data()),
                        static_cast<int>(sel.size()), iterations, EVP_sha256(), sizeof sortie, sortie) != 1)
    throw std::runtime_error("PBKDF2 indisponible");
  return "pbkdf2:sha256:" + std::to_string(iterations) + "$" + sel + "$" + hex(sortie, sizeof sortie);
}

namespace {

// Recomputes the digest with the stored parameters and compares the hex texts, so a stored digest
// in capitals does not match.
bool verifier_forme(std::string_view hash, const std::string& clair) {
  auto parties = web::couper(hash, '$');
  if (parties.size() != 3) return false;
  auto methode = web::couper(parties[0], ':');
  const std::string& sel = parties[1];
  std::string attendu = parties[2];
  std::string calcule;
  if (methode.size() == 4 && methode[0] == "scrypt") {
    uint64_t n, r, p;
    if (!lire_entier(methode[1], n) || !lire_entier(methode[2], r) || !lire_entier(methode[3], p)) return false;
    calcule = scrypt_hex(clair, sel, n, r, p);
  } else if (methode.size() == 3 && methode[0] == "pbkdf2") {
    const EVP_MD* md = methode[1] == "sha256" ? EVP_sha256() : methode[1] == "sha512" ? EVP_sha512() : nullptr;
    uint64_t iterations;
    // The bound also keeps the cast of `iterations` to int in range.
    if (!md || !lire_entier(methode[2], iterations) || iterations > 100000000) return false;
    std::vector<unsigned char> sortie(static_cast<std::size_t>(EVP_MD_get_size(md)));
    if (PKCS5_PBKDF2_HMAC(clair.data(), static_cast<int>(clair.size()), reinterpret_cast<const unsigned char*>(sel.data()),
                          static_cast<int>(sel.size()), static_cast<int>(iterations), md, static_cast<int>(sortie.size()),
                          sortie.data()) != 1)
      return false;
    calcule = hex(sortie.data(), sortie.size());
  } else {
    return false;
  }
  // An empty result means a failed derivation and must not match an empty stored digest. Sizes are
  // compared first because CRYPTO_memcmp reads the same length from both.
  return !calcule.empty() && calcule.size() == attendu.size() &&
         CRYPTO_memcmp(calcule.data(), attendu.data(), calcule.size()) == 0;
}

}  // namespace

// The second derivation runs only when normalising changed the text: a wrong ASCII password costs
// one, a wrong one typed with combining accents can cost two.
bool verifier_mot_de_passe(std::string_view hash, std::string_view clair_tape) {
  const std::string clair = normaliser_mot_de_passe(clair_tape);
  if (verifier_forme(hash, clair)) return true;
  // A hash made before passwords were normalised was made from the password as typed.
  return clair != clair_tape && verifier_forme(hash, std::string(clair_tape));
}

}  // namespace sorvane
