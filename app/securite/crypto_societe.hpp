// The local key hierarchy of the desktop mode, and the encrypted form of a société file.
//
// Three levels: a key-encryption key (KEK) derived from the user's password with Argon2id;
// a Curve25519 key pair per user whose private key is kept only inside a secret box under the
// KEK; one random data key (DEK) per société, sealed once for each user who may open it with
// that user's public key alone. Every function here is one standard libsodium construction on
// raw bytes: the byte layouts below are what the central database stores, so they must never
// change.
//
//   salt            16 bytes   random, column `kdf_sel`
//   KEK             32 bytes   Argon2id 1.3, 3 passes, 256 MiB, 1 lane; never stored
//   public key      32 bytes   X25519 of the private key, column `cle_publique`
//   private key     32 bytes   random; stored only encrypted
//   nonce           24 bytes   random, new at every encryption, column `cle_privee_nonce`
//   encrypted key   48 bytes   secret box, combined form (16-byte tag, then 32 bytes),
//                              column `cle_privee_chiffree`
//   DEK             32 bytes   random; directly a secret-box key
//   envelope        80 bytes   sealed box: 32-byte ephemeral public key, 16-byte tag, 32 bytes
//
// Encrypted company file: 24-byte random nonce, then the secret box (tag and body) of the
// whole plain file under the DEK; length = plain length + 40, no header, no version.
//
// Errors: a box or an envelope that does not open (wrong key or password, damaged or
// truncated bytes) throws `CryptoError`; a missing value or a value of the wrong length throws
// std::invalid_argument; a failed Argon2id allocation throws std::runtime_error. Nothing
// partial is ever returned. The text of these errors is never shown nor logged by callers,
// and key material is never logged.
//
// Thread safety: no state; every function may run on several threads at once (each KEK
// derivation holds 256 MiB for its duration).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace sorvane::web {
struct Contexte;
}

namespace sorvane {
struct Utilisateur;
struct SocieteRegistry;
namespace db {
class Connexion;
}
}  // namespace sorvane

namespace sorvane::crypto_societe {

using Octets = std::vector<std::uint8_t>;

// A box or an envelope whose authentication tag does not verify.
class CryptoError : public std::runtime_error {
 public:
  explicit CryptoError(const std::string& message) : std::runtime_error(message) {}
};

inline constexpr unsigned long long KDF_OPSLIMIT = 3;
inline constexpr std::size_t KDF_MEMLIMIT = std::size_t{1} << 28;  // 256 MiB
inline constexpr std::size_t KDF_SALT_BYTES = 16;
inline constexpr std::size_t TAILLE_CLE = 32;       // KEK, DEK, public and private keys
inline constexpr std::size_t TAILLE_NONCE = 24;
inline constexpr std::size_t TAILLE_TAG = 16;
inline constexpr std::size_t TAILLE_ENVELOPPE = 80;  // for a 32-byte DEK

// ---------------------------------------------------------------- primitives

// 16 random bytes: a new Argon2id salt.
Octets generer_sel_kdf();

// The 32-byte KEK of a password (its UTF-8 text as given, not trimmed, in the normal form
// its hash is made from: normaliser_mot_de_passe; the empty password is allowed) and a 16-byte
// salt. Same inputs, same KEK.
// std::invalid_argument for a salt that is not 16 bytes; std::runtime_error when Argon2id
// cannot get its memory.
Octets deriver_kek(const std::string& mot_de_passe_clair, const Octets& sel);

// A new Curve25519 key pair: (public key, private key), 32 bytes each, public key first.
std::pair<Octets, Octets> generer_paire_cles();

// The private key (32 bytes) in a secret box under the KEK (32 bytes): (nonce 24 bytes,
// ciphertext 48 bytes), nonce first and not repeated inside the ciphertext. A fresh nonce
// every call. std::invalid_argument for a value of the wrong length.
std::pair<Octets, Octets> chiffrer_cle_privee(const Octets& cle_privee_bytes, const Octets& kek);

// The private key back from (nonce, ciphertext, KEK). CryptoError when the tag does not
// verify (wrong password, damaged nonce or ciphertext); std::invalid_argument for a value of
// the wrong length.
Octets dechiffrer_cle_privee(const Octets& nonce, const Octets& ciphertext, const Octets& kek);

// 32 random bytes: a new société data key.
Octets generer_dek();

// The DEK sealed for a recipient's public key (32 bytes): an 80-byte envelope, different at
// every call; only the recipient's private key opens it. std::invalid_argument for a missing
// or wrongly sized public key or DEK.
Octets sceller_dek(const Octets& dek, const Octets& cle_publique_destinataire_bytes);

// The DEK from an envelope and the recipient's private key (the public key is recomputed from
// it). CryptoError when the envelope was sealed for another key, or is damaged or truncated;
// std::invalid_argument for a missing value or a private key that is not 32 bytes.
Octets desceller_dek(const Octets& enveloppe_bytes, const Octets& cle_privee_bytes);

// ---------------------------------------------------------------- encrypted company file

// Writes the encrypted form of `chemin_source` to `chemin_dest` under `dek`. The key is
// checked first (std::invalid_argument unless 32 bytes, nothing read or written); the source
// is read whole before the destination is written, so both may name the same file. The
// destination is written to a temporary file of its folder, flushed to disk, then renamed
// over it: an interruption leaves the previous file whole. File errors throw
// std::system_error; the temporary file is then removed.
void chiffrer_fichier(const std::string& chemin_source, const std::string& chemin_dest, const Octets& dek);

// Writes the plain form of an encrypted file. The whole file is authenticated before anything
// is written: a wrong key, any altered, removed or appended byte, or a file shorter than 40
// bytes throws CryptoError and leaves the destination untouched (not created, not truncated).
// Same key check, same atomic write and file errors as `chiffrer_fichier`.
void dechiffrer_fichier(const std::string& chemin_source, const std::string& chemin_dest, const Octets& dek);

// True when the file exists and does not begin with the 16 bytes of the SQLite header
// ("SQLite format 3" and a zero byte): an empty, short or foreign file counts as encrypted.
// False for a missing file; other errors (a folder, no permission) throw std::system_error.
bool est_fichier_chiffre(const std::string& chemin);

// ---------------------------------------------------------------- keys of users and sociétés
//
// What the login, the profile and the société views do with the primitives. All of them do
// nothing (or give none) while the on-line mode is active: on-line users have no key pair.
// They read and write the central database of the request (`ctx.central()`).
//
// A key pair is invalidated only when unlocking fails for want of the right password or key
// (a box that does not open, or stored key columns that cannot be a valid box): every other
// error (Argon2id memory, a database error) goes up to the caller, changes nothing and ends
// the request; no envelope or right is ever deleted by a transient error.

// Argon2id takes 256 MiB and a large part of a second: it never runs while the central write
// lock is held. Keys are prepared first, then a short transaction reads the row again and
// stores them only when its key columns are still those the preparation started from.

// A key pair ready to be stored on a user's row: the four key columns.
struct ClesPreparees {
  Octets cle_publique, cle_privee_chiffree, nonce, sel;
  // The stored pair could not be opened: storing these keys first invalidates it, with every
  // envelope and société right of the user.
  bool remplace_paire = false;
};

// A new key pair, its private key under the KEK of `mot_de_passe`. None on-line.
std::optional<ClesPreparees> preparer_paire_cles(web::Contexte& ctx, const std::string& mot_de_passe);

// Gives an account not yet written (a new administrator or colleague) a new key pair under its
// password: the four key columns set on `utilisateur`, nothing written. Nothing on-line.
void poser_nouvelle_paire(web::Contexte& ctx, Utilisateur& utilisateur, const std::string& mot_de_passe);

// For a password change on the profile page (current password already checked): the user's
// private key re-wrapped under the new password with a new salt and nonce, so that the public
// key and every envelope stay valid. A new pair when the user has none; when the current
// password does not open the stored key, a warning and a new pair that replaces it. None
// on-line. Reads and writes nothing.
std::optional<ClesPreparees> preparer_changement_mot_de_passe(web::Contexte& ctx, const Utilisateur& utilisateur,
                                                              const std::string& mot_de_passe_actuel,
                                                              const std::string& nouveau_mot_de_passe);

// Puts prepared keys on `utilisateur` and writes its row, after invalidating the previous pair
// when the keys replace it. Does not commit.
void stocker_cles(web::Contexte& ctx, Utilisateur& utilisateur, ClesPreparees cles);

// Whether two readings of a user's row carry the same key pair (the four key columns).
bool memes_cles(const Utilisateur& a, const Utilisateur& b);

// A new key pair for `utilisateur`, its private key under the KEK of `mot_de_passe`: the four
// key columns are set on `utilisateur` and written to its row. Does not commit. For a row of
// its own (tests, tools): views prepare the keys before their transaction.
void generer_et_stocker_paire_cles(web::Contexte& ctx, Utilisateur& utilisateur, const std::string& mot_de_passe);

// At login, once the password has been checked against its hash: makes a first key pair when
// the user has none (committed), unlocks the private key and places it in the key store under
// the session's `crypto_sid` (made and stored in the session when absent). When the password
// does not open the stored key (a pair made under another password), logs a warning, clears
// the pair with every envelope and société right of the user, makes a new pair under this
// password, commits, and unlocks that one. A pair is made before its transaction; when the
// row's keys changed meanwhile (a login at the same time), the pair found there is tried
// instead. Returns the session's `crypto_sid`, or none on-line. Call after `ouvrir_session`,
// which empties the session.
std::optional<std::string> deverrouiller_session_chiffrement(web::Contexte& ctx, Utilisateur& utilisateur,
                                                             const std::string& mot_de_passe);

// Seals `dek` for `cible` and creates or replaces its envelope row for the société (sealer
// `scelle_par_id`, time now). False, and nothing stored, when the user has no public key.
// Does not commit.
bool sceller_pour_utilisateur(db::Connexion& c, const SocieteRegistry& societe, const Octets& dek,
                              const Utilisateur& cible, std::optional<int64_t> scelle_par_id);

// At the creation of a société on the desktop: a new DEK sealed for every active
// administrator of the cabinet and for the creator, cached in the key store when the session
// has a `crypto_sid`. Does not commit. None on-line.
std::optional<Octets> creer_dek_societe(web::Contexte& ctx, const SocieteRegistry& societe, const Utilisateur& createur);

// The DEK of a société for the logged-in user of the request: the cached one, else the
// envelope opened with the private key of the key store (then cached). None when encrypted
// access is unavailable (no `crypto_sid`, no private key in the store, no envelope, or one
// that does not open); never throws for these.
std::optional<Octets> dek_courante(web::Contexte& ctx, const SocieteRegistry& societe);

// When an administrator enters a société with its DEK in hand: re-seals the envelopes of the
// other administrators of the cabinet, then of the collaborators given the société — deactivated
// accounts included — who have a public key, where the envelope is missing or was sealed for
// another public key. The number of envelopes written. Does not commit.
int reparer_enveloppes(web::Contexte& ctx, const SocieteRegistry& societe, const Octets& dek, int64_t scelle_par_id);

}  // namespace sorvane::crypto_societe
