/*
 * Seals a user's private key under a key derived from his recovery code, keeps it as one file per
 * pair and code, and opens it later to carry the pair over to a new password.
 * poser_nouvelle_paire_et_copie and preparer_recuperation build a copy in memory; ecrire_copie
 * then puts it on disk and effacer_copie removes an outdated one. The file's name is computed from
 * the public key and the code's hash, so opening and erasing find a copy only when given the two
 * values it was made with.
 */
#include "app/securite/copie_recuperation.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <sodium.h>

#include "app/cadre/application.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/models/central.hpp"

namespace sorvane::crypto_societe {

namespace fs = std::filesystem;

namespace {

// 16 + 24 + 16 + 32 = 88 bytes; the last two terms are the secret box, its tag coming before the
// encrypted key.
constexpr std::size_t TAILLE_COPIE = KDF_SALT_BYTES + TAILLE_NONCE + TAILLE_TAG + TAILLE_CLE;

bool en_ligne(web::Contexte& ctx) { return app_de(ctx).en_ligne; }

// Falls back to the working directory when LOCAL_DATA_DIR is not configured.
fs::path dossier_copies(web::Contexte& ctx) {
  return fs::path(ctx.app.config.value("LOCAL_DATA_DIR", std::string("."))) / "cles_recuperation";
}

// The code as its hash is checked: without the spaces around it, in upper case.
std::string code_normalise(const std::string& code) {
  // "  ab12-cd \n" has its first kept character at 2 and its last at 8, so 7 characters are kept
  // and give "AB12-CD". A text of blanks alone gives an empty string, as substr would throw on
  // npos.
  auto debut = code.find_first_not_of(" \t\r\n\f\v");
  if (debut == std::string::npos) return "";
  std::string r = code.substr(debut, code.find_last_not_of(" \t\r\n\f\v") - debut + 1);
  // toupper is undefined for negative values, which a plain char can hold for non-ASCII bytes.
  for (auto& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

// A 16-byte BLAKE2b digest written as 32 hexadecimal digits, so the name holds no path separator.
// Changing the order of the two updates or the digest's size would leave the existing files
// unreachable.
std::string nom_copie(const Octets& cle_publique, const std::string& hash_code) {
  unsigned char empreinte[16];
  crypto_generichash_state etat;
  crypto_generichash_init(&etat, nullptr, 0, sizeof empreinte);
  crypto_generichash_update(&etat, cle_publique.data(), cle_publique.size());
  crypto_generichash_update(&etat, reinterpret_cast<const unsigned char*>(hash_code.data()), hash_code.size());
  crypto_generichash_final(&etat, empreinte, sizeof empreinte);
  static const char* hex = "0123456789abcdef";
  std::string nom;
  for (unsigned char o : empreinte) {
    nom += hex[o >> 4];
    nom += hex[o & 15];
  }
  return nom;
}

// Builds the file's bytes as salt, nonce, box: ouvrir_copie cuts them at the same offsets, so the
// two must change together. Salt and nonce are fresh for each copy.
CopieRecuperation copie_de(const Octets& cle_publique, const std::string& hash_code, const Octets& privee,
                           const std::string& code) {
  CopieRecuperation copie;
  copie.nom = nom_copie(cle_publique, hash_code);
  Octets sel = generer_sel_kdf();
  // The code goes through code_normalise here and in ouvrir_copie; a difference between the two
  // would give another key and the copy would not open.
  Octets kek = deriver_kek(code_normalise(code), sel);
  auto [nonce, chiffree] = chiffrer_cle_privee(privee, kek);
  sodium_memzero(kek.data(), kek.size());
  copie.contenu = sel;
  copie.contenu.insert(copie.contenu.end(), nonce.begin(), nonce.end());
  copie.contenu.insert(copie.contenu.end(), chiffree.begin(), chiffree.end());
  return copie;
}

// The private key of the user's copy for his current pair and code, checked against his public
// key; none when anything is missing or does not open.
std::optional<Octets> ouvrir_copie(web::Contexte& ctx, const Utilisateur& u, const std::string& code) {
  // Without a public key and a code hash there is no file name to compute.
  if (!u.cle_publique || u.cle_publique->size() != TAILLE_CLE || !u.code_recuperation_hash) return std::nullopt;
  std::ifstream f(dossier_copies(ctx) / nom_copie(*u.cle_publique, *u.code_recuperation_hash), std::ios::binary);
  if (!f) return std::nullopt;
  Octets contenu((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The exact size makes the cuts below fit: salt 0 to 16, nonce 16 to 40, box 40 to 88.
  if (contenu.size() != TAILLE_COPIE) return std::nullopt;
  const auto debut = contenu.begin();
  Octets sel(debut, debut + KDF_SALT_BYTES);
  Octets nonce(debut + KDF_SALT_BYTES, debut + KDF_SALT_BYTES + TAILLE_NONCE);
  Octets chiffree(debut + KDF_SALT_BYTES + TAILLE_NONCE, contenu.end());
  Octets kek = deriver_kek(code_normalise(code), sel);
  std::optional<Octets> privee;
  // A wrong code or an altered file makes the decryption throw. The exception stops here so that
  // the derived key is wiped on both paths and the caller simply gets none.
  try {
    privee = dechiffrer_cle_privee(nonce, chiffree, kek);
  } catch (const std::exception&) {
  }
  sodium_memzero(kek.data(), kek.size());
  if (!privee) return std::nullopt;
  // The box proves that the key was sealed under this code, not that it belongs to the user's
  // present pair, so the public key is computed again and compared.
  Octets publique(TAILLE_CLE);
  if (crypto_scalarmult_base(publique.data(), privee->data()) != 0 || publique != *u.cle_publique) {
    sodium_memzero(privee->data(), privee->size());
    return std::nullopt;
  }
  return privee;
}

// Leaves `privee` intact, unlike sceller_cle_privee in crypto_societe.cpp: the callers still need
// it to make the copy.
ClesPreparees sous_mot_de_passe(const Octets& publique, const Octets& privee, const std::string& mot_de_passe) {
  ClesPreparees cles;
  cles.cle_publique = publique;
  cles.sel = generer_sel_kdf();
  Octets kek = deriver_kek(mot_de_passe, cles.sel);
  auto [nonce, chiffree] = chiffrer_cle_privee(privee, kek);
  sodium_memzero(kek.data(), kek.size());
  cles.nonce = std::move(nonce);
  cles.cle_privee_chiffree = std::move(chiffree);
  return cles;
}

}  // namespace

std::optional<CopieRecuperation> poser_nouvelle_paire_et_copie(web::Contexte& ctx, Utilisateur& utilisateur,
                                                              const std::string& mot_de_passe, const std::string& code) {
  if (en_ligne(ctx)) return std::nullopt;
  auto [publique, privee] = generer_paire_cles();
  auto cles = sous_mot_de_passe(publique, privee, mot_de_passe);
  auto copie = copie_de(publique, utilisateur.code_recuperation_hash.value_or(""), privee, code);
  // Wiped only now, as both sealings above read it.
  sodium_memzero(privee.data(), privee.size());
  utilisateur.definir_paire_cles(std::move(cles.cle_publique), std::move(cles.cle_privee_chiffree),
                                 std::move(cles.nonce), std::move(cles.sel));
  return copie;
}

std::optional<RecuperationPreparee> preparer_recuperation(web::Contexte& ctx, const Utilisateur& utilisateur,
                                                          const std::string& code_tape,
                                                          const std::string& nouveau_mot_de_passe,
                                                          const std::string& hash_nouveau_code,
                                                          const std::string& nouveau_code) {
  if (en_ligne(ctx)) return std::nullopt;
  // A key coming back also means that cle_publique is present, which the dereferences below rely
  // on.
  auto privee = ouvrir_copie(ctx, utilisateur, code_tape);
  if (!privee) return std::nullopt;
  // Two more Argon2id derivations, each with its own salt, after the one that opened the old copy.
  RecuperationPreparee r{sous_mot_de_passe(*utilisateur.cle_publique, *privee, nouveau_mot_de_passe),
                         copie_de(*utilisateur.cle_publique, hash_nouveau_code, *privee, nouveau_code)};
  sodium_memzero(privee->data(), privee->size());
  return r;
}

void ecrire_copie(web::Contexte& ctx, const CopieRecuperation& copie) {
  const fs::path dossier = dossier_copies(ctx);
  std::error_code ec;
  // A failure here is not reported at once: the open below then fails and raises the error.
  fs::create_directories(dossier, ec);
  ::chmod(dossier.c_str(), 0700);
  const fs::path fichier = dossier / copie.nom, provisoire = dossier / (copie.nom + ".nouveau");
  // O_TRUNC clears what an interrupted write may have left under the temporary name.
  int fd = ::open(provisoire.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // A short write counts as a failure, not as something to resume.
  bool ecrit = fd >= 0 && ::write(fd, copie.contenu.data(), copie.contenu.size()) ==
                              static_cast<ssize_t>(copie.contenu.size());
  // The bytes reach the disk before the rename, so that the final name does not point to contents
  // a power cut could lose.
  ecrit = fd >= 0 && ::fsync(fd) == 0 && ecrit;
  if (fd >= 0) ::close(fd);
  if (!ecrit || ::rename(provisoire.c_str(), fichier.c_str()) != 0) {
    // Read before unlink, which may change errno.
    const std::string raison = std::strerror(errno);
    ::unlink(provisoire.c_str());
    throw std::runtime_error("Copie de la clé pour le code de récupération non écrite dans " + dossier.string() +
                             " (" + raison + ")");
  }
}

// Finds the file by computing its name again from the values the user held, so the caller must
// keep the old ones if he replaces them first.
void effacer_copie(web::Contexte& ctx, const std::optional<Octets>& cle_publique,
                   const std::optional<std::string>& hash_code) {
  if (!cle_publique || !hash_code || en_ligne(ctx)) return;
  std::error_code ec;
  fs::remove(dossier_copies(ctx) / nom_copie(*cle_publique, *hash_code), ec);
}

// For a copy still in hand: its name is already known, so no key or hash is needed.
void effacer_copie(web::Contexte& ctx, const CopieRecuperation& copie) {
  std::error_code ec;
  fs::remove(dossier_copies(ctx) / copie.nom, ec);
}

}  // namespace sorvane::crypto_societe
