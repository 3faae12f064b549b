#include "app/socle/jetons_signes.hpp"

#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace sorvane::jetons {

std::string hmac_sha256(std::string_view cle, std::string_view donnees) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), cle.data(), static_cast<int>(cle.size()), reinterpret_cast<const unsigned char*>(donnees.data()),
       donnees.size(), mac, &n);
  return std::string(reinterpret_cast<char*>(mac), n);
}

std::string sha256_hex(std::string_view donnees) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!EVP_Digest(donnees.data(), donnees.size(), d, &n, EVP_sha256(), nullptr))
    throw std::runtime_error("SHA-256 indisponible");
  return hex_minuscules(std::string_view(reinterpret_cast<const char*>(d), n));
}

namespace {

// The signing key of one salt: the salt separates the kinds of token under one secret.
std::string cle_du_sel(std::string_view secret, std::string_view sel) {
  return hmac_sha256(secret, std::string("sorvane-jeton|") + std::string(sel));
}

std::string octets_du_temps(int64_t t) {
  std::string r;
  auto u = static_cast<uint64_t>(t);
  bool debut = true;
  for (int i = 7; i >= 0; --i) {
    auto o = static_cast<unsigned char>((u >> (8 * i)) & 0xff);
    if (debut && o == 0 && i > 0) continue;
    debut = false;
    r += static_cast<char>(o);
  }
  return r;
}

}  // namespace

bool egal_temps_constant(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string hex_minuscules(std::string_view octets) {
  static const char* h = "0123456789abcdef";
  std::string r;
  r.reserve(octets.size() * 2);
  for (unsigned char o : octets) {
    r += h[o >> 4];
    r += h[o & 15];
  }
  return r;
}

std::string base64_standard(std::string_view octets) {
  std::string r(4 * ((octets.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(r.data()), reinterpret_cast<const unsigned char*>(octets.data()),
                          static_cast<int>(octets.size()));
  r.resize(static_cast<std::size_t>(n));
  return r;
}

std::string base64url_sans_bourrage(std::string_view octets) {
  std::string r(4 * ((octets.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(r.data()), reinterpret_cast<const unsigned char*>(octets.data()),
                          static_cast<int>(octets.size()));
  r.resize(static_cast<std::size_t>(n));
  while (!r.empty() && r.back() == '=') r.pop_back();
  for (auto& ch : r) {
    if (ch == '+') ch = '-';
    else if (ch == '/') ch = '_';
  }
  return r;
}

std::optional<std::string> depuis_base64url_sans_bourrage(std::string_view texte) {
  if (texte.size() % 4 == 1) return std::nullopt;
  std::string s;
  s.reserve(texte.size() + 3);
  for (char ch : texte) {
    if (ch == '-') s += '+';
    else if (ch == '_') s += '/';
    else if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) s += ch;
    else return std::nullopt;
  }
  std::size_t bourrage = (4 - s.size() % 4) % 4;
  s.append(bourrage, '=');
  std::string r(s.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(r.data()), reinterpret_cast<const unsigned char*>(s.data()),
                          static_cast<int>(s.size()));
  if (n < 0) return std::nullopt;
  r.resize(static_cast<std::size_t>(n) - bourrage);
  // Only the canonical spelling of the bytes is accepted, so that one token has one text.
  if (base64url_sans_bourrage(r) != texte) return std::nullopt;
  return r;
}

std::string signer(const nlohmann::json& charge, std::string_view secret, std::string_view sel, int64_t maintenant) {
  std::string corps = base64url_sans_bourrage(charge.dump()) + "." + base64url_sans_bourrage(octets_du_temps(maintenant));
  return corps + "." + base64url_sans_bourrage(hmac_sha256(cle_du_sel(secret, sel), corps));
}

Lecture lire(std::string_view jeton, std::string_view secret, std::string_view sel, int64_t age_max, int64_t maintenant) {
  Lecture l;
  auto p2 = jeton.rfind('.');
  if (p2 == std::string_view::npos || jeton.size() > 8192) return l;
  auto corps = jeton.substr(0, p2);
  auto p1 = corps.rfind('.');
  if (p1 == std::string_view::npos) return l;
  auto signature = depuis_base64url_sans_bourrage(jeton.substr(p2 + 1));
  if (!signature || !egal_temps_constant(*signature, hmac_sha256(cle_du_sel(secret, sel), corps))) return l;
  auto temps = depuis_base64url_sans_bourrage(corps.substr(p1 + 1));
  auto charge = depuis_base64url_sans_bourrage(corps.substr(0, p1));
  if (!temps || !charge || temps->empty() || temps->size() > 8) return l;
  uint64_t t = 0;
  for (unsigned char o : *temps) t = (t << 8) | o;
  l.signe_le = static_cast<int64_t>(t);
  auto valeur = nlohmann::json::parse(*charge, nullptr, false);
  if (valeur.is_discarded()) return l;
  int64_t age = maintenant - l.signe_le;
  if (age < 0 || age > age_max) {
    l.etat = Etat::expire;
    return l;
  }
  l.etat = Etat::valide;
  l.charge = std::move(valeur);
  return l;
}

}  // namespace sorvane::jetons
