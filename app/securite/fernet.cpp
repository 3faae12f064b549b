/*
 * Turns secrets into Fernet tokens and back, with OpenSSL doing the AES and base64 work. The two
 * entry points for stored tokens fetch the key list from the environment, then hand it to the
 * explicit-key functions, which build or take apart the binary layout. Encryption uses the first
 * key; decryption tries the keys in turn until one matches the signature. Every token and key
 * passes through the same pair of base64 helpers. No state is kept between calls, so a changed
 * variable takes effect at the next one.
 */
#include "app/securite/fernet.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "app/socle/jetons_signes.hpp"
#include "app/socle/config.hpp"

namespace sorvane::fernet {

namespace {

std::string base64url(std::string_view octets) {
  // EVP_EncodeBlock ends its output with a NUL, hence the extra byte, which the resize then drops:
  // 32 bytes give 44 characters in a buffer of 45.
  std::string r(4 * ((octets.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(r.data()), reinterpret_cast<const unsigned char*>(octets.data()),
                          static_cast<int>(octets.size()));
  r.resize(static_cast<std::size_t>(n));
  for (auto& ch : r) {
    if (ch == '+') ch = '-';
    else if (ch == '/') ch = '_';
  }
  return r;
}

// Strict URL-safe base64, padding required as Python's decoder wants it.
std::optional<std::string> depuis_base64url(std::string_view texte) {
  if (texte.empty() || texte.size() % 4 != 0) return std::nullopt;
  std::string s(texte);
  for (auto& ch : s) {
    // The URL-safe alphabet is mapped back to the standard one that OpenSSL reads; a '+' or '/' in
    // the input is refused, so the two alphabets cannot be mixed.
    if (ch == '-') ch = '+';
    else if (ch == '_') ch = '/';
    else if (ch == '+' || ch == '/') return std::nullopt;
  }
  std::string r(s.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(r.data()), reinterpret_cast<const unsigned char*>(s.data()),
                          static_cast<int>(s.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as decoded zero bytes, so they are cut off here: a 44-character
  // key ending in one '=' decodes to 33 bytes and is returned as 32.
  std::size_t bourrage = 0;
  if (s.size() >= 1 && s[s.size() - 1] == '=') ++bourrage;
  if (s.size() >= 2 && s[s.size() - 2] == '=') ++bourrage;
  r.resize(static_cast<std::size_t>(n) - bourrage);
  return r;
}

// Runs one AES-128-CBC pass in either direction. The key and the IV must each be 16 bytes: OpenSSL
// reads them through bare pointers, and their length is not checked here.
std::optional<std::string> aes_cbc(bool chiffrer, std::string_view cle, std::string_view iv, std::string_view entree) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx) return std::nullopt;
  auto u = [](std::string_view v) { return reinterpret_cast<const unsigned char*>(v.data()); };
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, u(cle), u(iv), chiffrer ? 1 : 0) != 1) return std::nullopt;
  // The padding adds 1 to 16 bytes when encrypting, so one spare block is enough.
  std::string sortie(entree.size() + 16, '\0');
  int n1 = 0, n2 = 0;
  auto* o = reinterpret_cast<unsigned char*>(sortie.data());
  if (EVP_CipherUpdate(ctx.get(), o, &n1, u(entree), static_cast<int>(entree.size())) != 1) return std::nullopt;
  // When decrypting, this step checks and removes the padding, and fails if it is malformed.
  if (EVP_CipherFinal_ex(ctx.get(), o + n1, &n2) != 1) return std::nullopt;
  sortie.resize(static_cast<std::size_t>(n1 + n2));
  return sortie;
}

std::vector<std::string> cles_de_l_environnement() {
  auto v = variable_environnement("EMCEF_ENCRYPTION_KEY");
  // An empty variable counts as absent, whereas one holding only commas or spaces reaches the
  // parser and raises ErreurCleInvalide.
  if (!v || v->empty()) throw ErreurCleAbsente();
  return cles_depuis_variable(*v);
}

}  // namespace

ErreurCleAbsente::ErreurCleAbsente()
    : std::runtime_error(std::string("EMCEF_ENCRYPTION_KEY manquante dans l'environnement — impossible de "
                                     "chiffrer/déchiffrer le jeton e-MECeF. Générez une clé avec « ") +
                         COMMANDE_NOUVELLE_CLE + " » et ajoutez-la à votre configuration (.env).") {}

std::vector<std::string> cles_depuis_variable(std::string_view valeur) {
  std::vector<std::string> cles;
  std::size_t debut = 0;
  // The bound is inclusive so that the empty piece after a final comma is visited and skipped;
  // with "new," the last pass starts at 4, the length, and the next start, 5, ends the loop.
  while (debut <= valeur.size()) {
    auto fin = valeur.find(',', debut);
    if (fin == std::string_view::npos) fin = valeur.size();
    auto item = valeur.substr(debut, fin - debut);
    while (!item.empty() && std::isspace(static_cast<unsigned char>(item.front()))) item.remove_prefix(1);
    while (!item.empty() && std::isspace(static_cast<unsigned char>(item.back()))) item.remove_suffix(1);
    if (!item.empty()) {
      auto brute = depuis_base64url(item);
      if (!brute || brute->size() != 32)
        throw ErreurCleInvalide("Fernet key must be 32 url-safe base64-encoded bytes.");
      cles.push_back(*brute);
    }
    debut = fin + 1;
  }
  if (cles.empty()) throw ErreurCleInvalide("aucune clé");
  return cles;
}

std::string nouvelle_cle_fernet() {
  unsigned char octets[32];
  if (RAND_bytes(octets, sizeof octets) != 1) throw std::runtime_error("générateur aléatoire indisponible");
  return base64url(std::string_view(reinterpret_cast<char*>(octets), sizeof octets));
}

std::string chiffrer_fernet(const std::vector<std::string>& cles, std::string_view clair, long long horodatage) {
  // An empty list throws std::out_of_range here. Bytes 0 to 15 of the key sign, bytes 16 to 31
  // encrypt.
  const std::string& cle = cles.at(0);
  unsigned char iv[16];
  if (RAND_bytes(iv, sizeof iv) != 1) throw std::runtime_error("générateur aléatoire indisponible");
  std::string donnees(1, '\x80');
  // The time is written as 8 bytes, most significant first.
  for (int i = 7; i >= 0; --i) donnees += static_cast<char>((static_cast<unsigned long long>(horodatage) >> (8 * i)) & 0xFF);
  donnees.append(reinterpret_cast<char*>(iv), sizeof iv);
  auto chiffre = aes_cbc(true, std::string_view(cle).substr(16), std::string_view(reinterpret_cast<char*>(iv), 16), clair);
  if (!chiffre) throw std::runtime_error("chiffrement impossible");
  donnees += *chiffre;
  // The signature covers the version byte, the time, the IV and the ciphertext, so it must be
  // appended last. A 5-byte secret gives 1 + 8 + 16 + 16 + 32 = 73 bytes, or 100 characters.
  donnees += jetons::hmac_sha256(std::string_view(cle).substr(0, 16), donnees);
  return base64url(donnees);
}

std::optional<std::string> dechiffrer_fernet(const std::vector<std::string>& cles, std::string_view jeton) {
  auto donnees = depuis_base64url(jeton);
  // The shortest token holds one cipher block, 73 bytes in all; what remains after the 57 fixed
  // bytes must be whole blocks.
  if (!donnees || donnees->size() < 1 + 8 + 16 + 16 + 32 || (*donnees)[0] != '\x80' ||
      (donnees->size() - 1 - 8 - 16 - 32) % 16 != 0)
    return std::nullopt;
  std::string_view d(*donnees);
  auto signe = d.substr(0, d.size() - 32);
  auto mac = d.substr(d.size() - 32);
  for (const auto& cle : cles) {
    auto attendu = jetons::hmac_sha256(std::string_view(cle).substr(0, 16), signe);
    // The signature is checked before anything is decrypted; a mismatch only means trying the next
    // key.
    if (!jetons::egal_temps_constant(attendu, mac)) continue;
    // The IV sits at offset 9, after the version and the time, and the ciphertext starts at 25.
    // The time is signed but not compared with any clock, so a token does not expire.
    auto clair = aes_cbc(false, std::string_view(cle).substr(16), d.substr(9, 16), signe.substr(25));
    if (clair) return clair;
  }
  return std::nullopt;
}

std::optional<std::string> chiffrer_jeton(const std::optional<std::string>& jeton_clair) {
  // Returning before the key list is read lets a blank token go through even where no key is
  // configured.
  if (!jeton_clair || jeton_clair->empty()) return std::nullopt;
  return chiffrer_fernet(cles_de_l_environnement(), *jeton_clair, static_cast<long long>(std::time(nullptr)));
}

std::optional<std::string> dechiffrer_jeton(const std::optional<std::string>& jeton_chiffre) {
  if (!jeton_chiffre || jeton_chiffre->empty()) return std::nullopt;
  return dechiffrer_fernet(cles_de_l_environnement(), *jeton_chiffre);
}

}  // namespace sorvane::fernet
