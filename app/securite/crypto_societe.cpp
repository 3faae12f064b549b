/*
 * Protects the sociétés' files through a chain of keys: a password gives a key by Argon2id, that
 * key opens the user's private key, the private key opens his envelope of a société's data key,
 * and the data key encrypts the file. At login, deverrouiller_session_chiffrement hands the
 * private key to crypto_session under the session's `crypto_sid`, where dek_courante takes it to
 * open envelopes. The preparation functions do the slow derivation without writing, and
 * stocker_cles writes their result. A wrong size raises std::invalid_argument and a box that does
 * not open raises CryptoError; callers catch these two to tell an unusable key from other
 * failures.
 */
#include "app/securite/crypto_societe.hpp"

#include "app/securite/mots_de_passe.hpp"

#include <map>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include <sodium.h>

#include "app/cadre/application.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/socle/crypto_session.hpp"
#include "app/db/mapper.hpp"
#include "app/socle/chemins.hpp"
#include "app/socle/journal.hpp"
#include "app/models/central.hpp"
#include "app/societes/societe_session.hpp"

namespace sorvane::crypto_societe {

namespace fs = std::filesystem;

namespace {

// These sizes and costs shape the stored keys and files. If libsodium's values differed, the build
// stops here instead of producing data that the existing keys could not open.
static_assert(crypto_secretbox_KEYBYTES == TAILLE_CLE);
static_assert(crypto_secretbox_NONCEBYTES == TAILLE_NONCE);
static_assert(crypto_secretbox_MACBYTES == TAILLE_TAG);
static_assert(crypto_box_SEALBYTES + TAILLE_CLE == TAILLE_ENVELOPPE);
static_assert(crypto_pwhash_argon2id_SALTBYTES == KDF_SALT_BYTES);
static_assert(crypto_pwhash_argon2id_OPSLIMIT_MODERATE == KDF_OPSLIMIT);
static_assert(crypto_pwhash_argon2id_MEMLIMIT_MODERATE == KDF_MEMLIMIT);

// sodium_init gives 0 the first time, 1 when already done and -1 on failure, hence the test on >=
// 0. It runs once per process; after a failure, each later call throws too.
void sodium_pret() {
  static std::once_flag fait;
  static bool ok = false;
  std::call_once(fait, [] { ok = sodium_init() >= 0; });
  if (!ok) throw std::runtime_error("Initialisation de libsodium impossible");
}

// libsodium takes bare pointers for keys, nonces and salts and cannot see their length, so a short
// buffer would be read past its end without this check.
void exiger_taille(const Octets& v, std::size_t taille, const char* quoi) {
  if (v.size() != taille)
    throw std::invalid_argument(std::string(quoi) + " : " + std::to_string(taille) + " octets attendus, " +
                                std::to_string(v.size()) + " reçus");
}

Octets aleatoire(std::size_t n) {
  sodium_pret();
  Octets r(n);
  randombytes_buf(r.data(), r.size());
  return r;
}

// Reads the whole file into memory in blocks of at most 64 KiB, and throws std::system_error when
// it cannot be opened or read.
Octets lire_tout(const std::string& chemin) {
  int fd = ::open(chemin.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "Lecture de " + chemin);
  Octets contenu;
  std::uint8_t tampon[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, tampon, sizeof tampon);
    if (n < 0) {
      // A signal interrupted the read before any byte came: try again.
      if (errno == EINTR) continue;
      // Kept before close, which may change errno.
      int e = errno;
      ::close(fd);
      throw std::system_error(e, std::generic_category(), "Lecture de " + chemin);
    }
    if (n == 0) break;
    contenu.insert(contenu.end(), tampon, tampon + n);
  }
  ::close(fd);
  return contenu;
}

// A view without a copy: the bytes must outlive it and not be resized meanwhile.
std::string_view vue(const Octets& o) { return {reinterpret_cast<const char*>(o.data()), o.size()}; }

}  // namespace

Octets generer_sel_kdf() { return aleatoire(KDF_SALT_BYTES); }

namespace {

// The key of exactly these bytes of a password.
Octets kek_de(const std::string& mot_de_passe_clair, const Octets& sel) {
  exiger_taille(sel, KDF_SALT_BYTES, "Sel de dérivation");
  sodium_pret();
  Octets kek(TAILLE_CLE);
  // Each call fills 256 MiB, and failing to get that memory is the expected cause of an error. It
  // raises std::runtime_error, not CryptoError, so it is not taken for a wrong password.
  if (crypto_pwhash(kek.data(), kek.size(), mot_de_passe_clair.data(), mot_de_passe_clair.size(), sel.data(),
                    KDF_OPSLIMIT, KDF_MEMLIMIT, crypto_pwhash_ALG_ARGON2ID13) != 0)
    throw std::runtime_error("Dérivation Argon2id impossible (mémoire insuffisante)");
  return kek;
}

}  // namespace

// kek_de stays apart from this function so that ouvrir_cle_privee can also try a password exactly
// as typed.
Octets deriver_kek(const std::string& mot_de_passe_tape, const Octets& sel) {
  // The form the password's hash is made from too: the key opens whenever the password is right.
  return kek_de(normaliser_mot_de_passe(mot_de_passe_tape), sel);
}

// Any 32 random bytes serve as an X25519 private key; the public key is computed from it. The pair
// comes back public key first.
std::pair<Octets, Octets> generer_paire_cles() {
  Octets prive = aleatoire(TAILLE_CLE);
  Octets publique(TAILLE_CLE);
  if (crypto_scalarmult_base(publique.data(), prive.data()) != 0)
    throw std::runtime_error("Calcul de la clé publique impossible");
  return {std::move(publique), std::move(prive)};
}

// Returns the nonce, then the box of 48 bytes (a tag of 16 and the key of 32). The nonce is drawn
// anew at each call, since reusing one under the same key would break secretbox's protection.
std::pair<Octets, Octets> chiffrer_cle_privee(const Octets& cle_privee_bytes, const Octets& kek) {
  exiger_taille(kek, TAILLE_CLE, "Clé de chiffrement de clé");
  exiger_taille(cle_privee_bytes, TAILLE_CLE, "Clé privée");
  Octets nonce = aleatoire(TAILLE_NONCE);
  Octets chiffre(TAILLE_TAG + cle_privee_bytes.size());
  crypto_secretbox_easy(chiffre.data(), cle_privee_bytes.data(), cle_privee_bytes.size(), nonce.data(), kek.data());
  return {std::move(nonce), std::move(chiffre)};
}

// Badly sized columns raise std::invalid_argument; a wrong key or altered bytes fail the tag check
// and raise CryptoError. No partly decrypted key is returned.
Octets dechiffrer_cle_privee(const Octets& nonce, const Octets& ciphertext, const Octets& kek) {
  exiger_taille(kek, TAILLE_CLE, "Clé de chiffrement de clé");
  exiger_taille(nonce, TAILLE_NONCE, "Nonce de la clé privée");
  exiger_taille(ciphertext, TAILLE_TAG + TAILLE_CLE, "Clé privée chiffrée");
  sodium_pret();
  Octets prive(TAILLE_CLE);
  if (crypto_secretbox_open_easy(prive.data(), ciphertext.data(), ciphertext.size(), nonce.data(), kek.data()) != 0)
    throw CryptoError("La clé privée ne s'ouvre pas avec cette clé");
  return prive;
}

Octets generer_dek() { return aleatoire(TAILLE_CLE); }

// Needs the recipient's public key alone, so a data key can be sealed for a user who is not logged
// in. The envelope takes 48 bytes more than the key: 80 for 32.
Octets sceller_dek(const Octets& dek, const Octets& cle_publique_destinataire_bytes) {
  exiger_taille(cle_publique_destinataire_bytes, TAILLE_CLE, "Clé publique du destinataire");
  exiger_taille(dek, TAILLE_CLE, "Clé de données");
  sodium_pret();
  Octets enveloppe(crypto_box_SEALBYTES + dek.size());
  if (crypto_box_seal(enveloppe.data(), dek.data(), dek.size(), cle_publique_destinataire_bytes.data()) != 0)
    throw std::runtime_error("Scellement impossible");
  return enveloppe;
}

Octets desceller_dek(const Octets& enveloppe_bytes, const Octets& cle_privee_bytes) {
  exiger_taille(cle_privee_bytes, TAILLE_CLE, "Clé privée");
  // An absent envelope is an argument error, while one too short to hold a seal is a CryptoError;
  // dek_courante handles both.
  if (enveloppe_bytes.empty()) throw std::invalid_argument("Enveloppe absente");
  sodium_pret();
  if (enveloppe_bytes.size() < crypto_box_SEALBYTES) throw CryptoError("Enveloppe tronquée");
  // Opening a sealed box takes both halves of the pair, and the public half is computed again here
  // rather than asked of the caller.
  Octets publique(TAILLE_CLE);
  if (crypto_scalarmult_base(publique.data(), cle_privee_bytes.data()) != 0)
    throw CryptoError("Clé privée inutilisable");
  // The size test above keeps this unsigned subtraction from wrapping: an envelope of 80 bytes
  // gives a key of 32.
  Octets dek(enveloppe_bytes.size() - crypto_box_SEALBYTES);
  if (crypto_box_seal_open(dek.data(), enveloppe_bytes.data(), enveloppe_bytes.size(), publique.data(),
                           cle_privee_bytes.data()) != 0)
    throw CryptoError("L'enveloppe ne s'ouvre pas avec cette clé");
  return dek;
}

// The file written is the nonce followed by the box, 40 bytes longer than the source: 1000 bytes
// become 1040. The source is held whole in memory, in clear and then encrypted.
void chiffrer_fichier(const std::string& chemin_source, const std::string& chemin_dest, const Octets& dek) {
  exiger_taille(dek, TAILLE_CLE, "Clé de données");
  Octets nonce = aleatoire(TAILLE_NONCE);
  Octets clair = lire_tout(chemin_source);
  Octets boite(TAILLE_TAG + clair.size());
  crypto_secretbox_easy(boite.data(), clair.data(), clair.size(), nonce.data(), dek.data());
  // The clear bytes are no longer needed once the box is made, so they are wiped before the write,
  // which may throw.
  sodium_memzero(clair.data(), clair.size());
  // The sealed file replaces the former one whole: the only copy of a company's books is never
  // half written.
  storage::ecrire_atomiquement(chemin_dest, {vue(nonce), vue(boite)});
}

void dechiffrer_fichier(const std::string& chemin_source, const std::string& chemin_dest, const Octets& dek) {
  exiger_taille(dek, TAILLE_CLE, "Clé de données");
  sodium_pret();
  Octets chiffre = lire_tout(chemin_source);
  // The smallest valid file is 40 bytes, the encryption of an empty one. Anything shorter would
  // make the subtractions below wrap.
  if (chiffre.size() < TAILLE_NONCE + TAILLE_TAG) throw CryptoError("Fichier chiffré tronqué");
  const std::uint8_t* nonce = chiffre.data();
  const std::uint8_t* boite = chiffre.data() + TAILLE_NONCE;
  std::size_t taille_boite = chiffre.size() - TAILLE_NONCE;
  Octets clair(taille_boite - TAILLE_TAG);
  // The tag covers the whole content and is checked before any write, so a wrong key or a damaged
  // file leaves the destination as it was.
  if (crypto_secretbox_open_easy(clair.data(), boite, taille_boite, nonce, dek.data()) != 0)
    throw CryptoError("Le fichier ne s'ouvre pas avec cette clé");
  // The clear content is wiped whether the write succeeds or throws.
  try {
    storage::ecrire_atomiquement(chemin_dest, {vue(clair)});
  } catch (...) {
    sodium_memzero(clair.data(), clair.size());
    throw;
  }
  sodium_memzero(clair.data(), clair.size());
}

// Tells an encrypted file by the absence of SQLite's header, since the encrypted form starts with
// a random nonce and has no mark of its own. A missing file gives false; an existing one shorter
// than 16 bytes gives true.
bool est_fichier_chiffre(const std::string& chemin) {
  // The final zero byte is part of the header, hence a comparison of 16 bytes rather than of a
  // string.
  static const std::uint8_t ENTETE_SQLITE[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                                 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
  int fd = ::open(chemin.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    throw std::system_error(errno, std::generic_category(), "Lecture de " + chemin);
  }
  std::uint8_t debut[16];
  std::size_t lus = 0;
  while (lus < sizeof debut) {
    // read may give fewer bytes than asked, so the loop goes on from where it stopped until 16
    // bytes or the end of the file.
    ssize_t n = ::read(fd, debut + lus, sizeof debut - lus);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      throw std::system_error(e, std::generic_category(), "Lecture de " + chemin);
    }
    if (n == 0) break;
    lus += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return !(lus == sizeof debut && std::memcmp(debut, ENTETE_SQLITE, sizeof debut) == 0);
}

// ---------------------------------------------------------------- keys of users and sociétés

namespace {

bool en_ligne(web::Contexte& ctx) { return app_de(ctx).en_ligne; }

// The stored pair cannot be opened with what was given: a box that does not open, or key
// columns that cannot hold a valid box. Nothing else counts as a reason to discard a pair.
template <class F>
std::optional<Octets> ouvrir_ou_echec_authentification(F&& f) {
  // Other exceptions pass through: if Argon2id lacked memory and that counted as a failed opening,
  // the user would lose a good pair and the envelopes sealed for it.
  try {
    return f();
  } catch (const CryptoError&) {
    return std::nullopt;
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

// Missing columns become empty buffers, which the size checks refuse with std::invalid_argument;
// ouvrir_ou_echec_authentification turns that into "does not open".
Octets ouvrir_cle_privee(const Utilisateur& u, const std::string& mot_de_passe) {
  const Octets sel = u.kdf_sel.value_or(Octets{});
  // Owns the derived key it is given and wipes it on success and on failure.
  auto ouvrir = [&](Octets kek) {
    try {
      Octets privee = dechiffrer_cle_privee(u.cle_privee_nonce.value_or(Octets{}), u.cle_privee_chiffree.value_or(Octets{}), kek);
      sodium_memzero(kek.data(), kek.size());
      return privee;
    } catch (...) {
      sodium_memzero(kek.data(), kek.size());
      throw;
    }
  };
  const std::string normalise = normaliser_mot_de_passe(mot_de_passe);
  // When normalising changes nothing there is no second form to try, and a wrong password costs
  // one slow derivation instead of two.
  if (normalise == mot_de_passe) return ouvrir(kek_de(normalise, sel));
  try {
    return ouvrir(kek_de(normalise, sel));
  } catch (const CryptoError&) {
    // A key sealed before passwords were normalised was sealed with the password as typed.
    return ouvrir(kek_de(mot_de_passe, sel));
  }
}

// Runs `f` in a transaction of its own and commits it; inside the caller's open transaction,
// commits that one.
template <class F>
void dans_transaction_validee(db::Connexion& c, F&& f) {
  // Only a transaction begun here is rolled back here. On an exception inside the caller's
  // transaction, undoing it is left to the caller; on success his earlier writes are committed
  // with these.
  bool propre = !c.en_transaction();
  if (propre) c.commencer();
  try {
    f();
    c.valider();
  } catch (...) {
    if (propre) c.annuler();
    throw;
  }
}

// Takes the private key by reference and wipes it in the caller's own buffer, so it cannot be used
// after this call.
ClesPreparees sceller_cle_privee(Octets publique, Octets& privee, const std::string& mot_de_passe) {
  ClesPreparees cles;
  cles.sel = generer_sel_kdf();
  Octets kek = deriver_kek(mot_de_passe, cles.sel);
  auto [nonce, chiffree] = chiffrer_cle_privee(privee, kek);
  sodium_memzero(kek.data(), kek.size());
  sodium_memzero(privee.data(), privee.size());
  cles.cle_publique = std::move(publique);
  cles.cle_privee_chiffree = std::move(chiffree);
  cles.nonce = std::move(nonce);
  return cles;
}

ClesPreparees nouvelle_paire(const std::string& mot_de_passe) {
  auto [publique, privee] = generer_paire_cles();
  return sceller_cle_privee(std::move(publique), privee, mot_de_passe);
}

}  // namespace

std::optional<ClesPreparees> preparer_paire_cles(web::Contexte& ctx, const std::string& mot_de_passe) {
  if (en_ligne(ctx)) return std::nullopt;
  return nouvelle_paire(mot_de_passe);
}

// Changes the object in memory only; writing the row is left to the caller. On-line the object is
// left as it is.
void poser_nouvelle_paire(web::Contexte& ctx, Utilisateur& utilisateur, const std::string& mot_de_passe) {
  auto cles = preparer_paire_cles(ctx, mot_de_passe);
  if (!cles) return;
  utilisateur.definir_paire_cles(std::move(cles->cle_publique), std::move(cles->cle_privee_chiffree),
                                 std::move(cles->nonce), std::move(cles->sel));
}

// Three outcomes: a user who needs a new pair gets one; a pair that opens keeps its keys and is
// sealed again under the new password; a pair that does not open is replaced by a new one, with
// `remplace_paire` set for stocker_cles.
std::optional<ClesPreparees> preparer_changement_mot_de_passe(web::Contexte& ctx, const Utilisateur& utilisateur,
                                                              const std::string& mot_de_passe_actuel,
                                                              const std::string& nouveau_mot_de_passe) {
  if (en_ligne(ctx)) return std::nullopt;
  if (utilisateur.necessite_nouvelle_paire_cles()) return nouvelle_paire(nouveau_mot_de_passe);
  auto privee = ouvrir_ou_echec_authentification([&] { return ouvrir_cle_privee(utilisateur, mot_de_passe_actuel); });
  if (!privee) {
    journal::warning("sorvane", "Chiffrement : échec du resc au changement de mdp de " + utilisateur.email + ".");
    auto cles = nouvelle_paire(nouveau_mot_de_passe);
    // Makes stocker_cles invalidate the old pair in the database before it sets this one.
    cles.remplace_paire = true;
    return cles;
  }
  // The public key does not change, so the envelopes already sealed for this user still open after
  // the new password.
  return sceller_cle_privee(utilisateur.cle_publique.value_or(Octets{}), *privee, nouveau_mot_de_passe);
}

// Works on a copy and hands it back last: if a database call throws, the caller's object still
// shows the keys it had.
void stocker_cles(web::Contexte& ctx, Utilisateur& utilisateur, ClesPreparees cles) {
  Utilisateur modifie = utilisateur;
  // Must come before definir_paire_cles, or the invalidation would act on the new pair.
  if (cles.remplace_paire) modifie.invalider_paire_cles(ctx.central());
  modifie.definir_paire_cles(std::move(cles.cle_publique), std::move(cles.cle_privee_chiffree), std::move(cles.nonce),
                             std::move(cles.sel));
  db::mettre_a_jour(ctx.central(), db::Portee::cabinet(modifie.cabinet_id), modifie);
  utilisateur = std::move(modifie);
}

// Compares the four columns, not the public key alone: the same pair sealed again under another
// password has a new salt, nonce and box, and must count as changed.
bool memes_cles(const Utilisateur& a, const Utilisateur& b) {
  return a.cle_publique == b.cle_publique && a.cle_privee_chiffree == b.cle_privee_chiffree &&
         a.cle_privee_nonce == b.cle_privee_nonce && a.kdf_sel == b.kdf_sel;
}

// The slow derivation and the write in one call, so a transaction already open stays open through
// Argon2id.
void generer_et_stocker_paire_cles(web::Contexte& ctx, Utilisateur& utilisateur, const std::string& mot_de_passe) {
  if (auto cles = preparer_paire_cles(ctx, mot_de_passe)) stocker_cles(ctx, utilisateur, std::move(*cles));
}

std::optional<std::string> deverrouiller_session_chiffrement(web::Contexte& ctx, Utilisateur& utilisateur,
                                                             const std::string& mot_de_passe) {
  if (en_ligne(ctx)) return std::nullopt;
  auto& c = ctx.central();
  std::optional<Octets> privee;
  // Each round either opens the pair of the row as last read, or writes a new one when the
  // row still holds that same pair; a row changed meanwhile is read again and tried. A few
  // rounds settle any burst of logins of one user.
  for (int tour = 0; !privee; ++tour) {
    // Noted before the attempt: it says whether the row holds a pair to be invalidated or has none
    // to lose.
    bool remplace = !utilisateur.necessite_nouvelle_paire_cles();
    if (remplace) {
      privee = ouvrir_ou_echec_authentification([&] { return ouvrir_cle_privee(utilisateur, mot_de_passe); });
      if (privee) break;
      journal::warning("sorvane", "Chiffrement : échec du déverrouillage de la clé privée de " + utilisateur.email +
                                      ", régénération d'une nouvelle paire.");
    }
    // Rounds 0, 1 and 2 may each try to write a pair; round 3 can only open what the last one
    // left, then gives up.
    if (tour == 3) throw std::runtime_error("Les clés du compte changent sans cesse : connexion interrompue");
    // Derived before the transaction starts, so that Argon2id does not run while it is open.
    ClesPreparees cles = nouvelle_paire(mot_de_passe);
    cles.remplace_paire = remplace;
    std::optional<Utilisateur> relu;
    dans_transaction_validee(c, [&] {
      relu = db::charger<Utilisateur>(c, db::Portee::cabinet(utilisateur.cabinet_id), utilisateur.id);
      if (!relu) throw std::runtime_error("Compte introuvable pendant la connexion");
      // Two first logins of one user both find no pair. The first stores its own; the second reads
      // the row again, sees other keys, drops the pair it made and opens the stored one in the
      // next round. Writing without this test would replace a pair already in use.
      if (memes_cles(*relu, utilisateur)) stocker_cles(ctx, *relu, std::move(cles));
    });
    // Either the row just written or the one another login changed; the next round opens it with
    // the same password.
    utilisateur = std::move(*relu);
  }
  auto sid = ctx.session.texte("crypto_sid");
  // An identifier already in the session is kept, and a new one is made only when it is absent or
  // empty.
  if (!sid || sid->empty()) {
    sid = crypto_session::nouvel_identifiant();
    ctx.session.fixer("crypto_sid", *sid);
  }
  crypto_session::deverrouiller(*sid, utilisateur.id, *privee);
  sodium_memzero(privee->data(), privee->size());
  return sid;
}

// Keeps one row per société and user: an existing envelope is replaced, otherwise a row is
// inserted. Returns false, writing nothing, for a user without a public key. It does not commit.
bool sceller_pour_utilisateur(db::Connexion& c, const SocieteRegistry& societe, const Octets& dek,
                              const Utilisateur& cible, std::optional<int64_t> scelle_par_id) {
  if (!cible.cle_publique || cible.cle_publique->empty()) return false;
  Octets enveloppe = sceller_dek(dek, *cible.cle_publique);
  auto portee = db::Portee::cabinet(societe.cabinet_id);
  auto existante = db::premier<AccesSocieteChiffrement>(c, portee, "societe_id = ? AND utilisateur_id = ?",
                                                         {societe.id, cible.id});
  if (existante) {
    existante->dek_scellee = std::move(enveloppe);
    // Records which public key the envelope was sealed for; reparer_enveloppes compares it with
    // the user's present key to find outdated envelopes.
    existante->cle_publique_utilisee = cible.cle_publique;
    existante->cree_le = maintenant_utc();
    existante->scelle_par_id = scelle_par_id;
    db::mettre_a_jour(c, portee, *existante);
  } else {
    auto ligne = AccesSocieteChiffrement::pour(societe, cible.id, std::move(enveloppe), cible.cle_publique, scelle_par_id);
    db::inserer(c, portee, ligne);
  }
  return true;
}

// Seals a new data key for the active administrators and the creator. Those without a public key
// are passed over, and reparer_enveloppes can serve them once they have one.
std::optional<Octets> creer_dek_societe(web::Contexte& ctx, const SocieteRegistry& societe, const Utilisateur& createur) {
  if (en_ligne(ctx)) return std::nullopt;
  Octets dek = generer_dek();
  auto& c = ctx.central();
  auto admins = db::lister<Utilisateur>(c, db::Portee::cabinet(societe.cabinet_id), "is_admin = ? AND actif = ?",
                                        {true, true});
  // Keeps a creator who is also an administrator from being sealed for twice: with administrators
  // 1 and 4, creator 4 makes two users to serve and creator 7 makes three.
  std::set<int64_t> faits;
  for (const auto& u : admins)
    if (faits.insert(u.id).second) sceller_pour_utilisateur(c, societe, dek, u, createur.id);
  if (faits.insert(createur.id).second) sceller_pour_utilisateur(c, societe, dek, createur, createur.id);
  // The session gets the clear key at once, so dek_courante can find it there without opening an
  // envelope.
  if (auto sid = ctx.session.texte("crypto_sid"); sid && !sid->empty()) crypto_session::stocker_dek(*sid, societe.id, dek);
  return dek;
}

// Looks first for a data key held by the session, then opens the current user's envelope with the
// session's private key. None when the session has no identifier, user or private key, or when he
// has no envelope that opens.
std::optional<Octets> dek_courante(web::Contexte& ctx, const SocieteRegistry& societe) {
  auto sid = ctx.session.texte("crypto_sid");
  if (!sid || sid->empty() || !ctx.current_user) return std::nullopt;
  if (auto d = crypto_session::dek(*sid, societe.id)) return d;
  auto privee = crypto_session::cle_privee(*sid);
  if (!privee) return std::nullopt;
  // Only an envelope that does not open means "no data key"; a database error fails the request.
  struct Effacement {
    // A reference to the key taken from the session, wiped by the destructor on each way out of
    // the function, exceptions included.
    Octets& cle;
    ~Effacement() { sodium_memzero(cle.data(), cle.size()); }
  } effacement{*privee};
  auto enveloppe = db::premier<AccesSocieteChiffrement>(ctx.central(), db::Portee::cabinet(societe.cabinet_id),
                                                         "societe_id = ? AND utilisateur_id = ?",
                                                         {societe.id, ctx.current_user->id});
  if (!enveloppe) return std::nullopt;
  Octets dek;
  try {
    dek = desceller_dek(enveloppe->dek_scellee, *privee);
  } catch (const CryptoError&) {
    return std::nullopt;
  } catch (const std::invalid_argument&) {  // an empty envelope
    return std::nullopt;
  }
  // Kept so that later calls in this session skip the query and the opening.
  crypto_session::stocker_dek(*sid, societe.id, dek);
  return dek;
}

// Gives the data key to the users entitled to it who have no envelope, or one made for a former
// pair. `dek` must be the société's key in force, since it replaces what those rows held. Returns
// the number of envelopes written.
int reparer_enveloppes(web::Contexte& ctx, const SocieteRegistry& societe, const Octets& dek, int64_t scelle_par_id) {
  if (en_ligne(ctx)) return 0;
  auto& c = ctx.central();
  auto portee = db::Portee::cabinet(societe.cabinet_id);
  // Nothing can be sealed for a user without a public key, so he is left out of the targets.
  auto a_une_cle = [](const Utilisateur& x) { return x.cle_publique && !x.cle_publique->empty(); };
  // The other administrators, then the collaborators given the société. Deactivated accounts
  // are included: they find their key when they are reactivated.
  std::vector<Utilisateur> cibles;
  for (auto& x : db::lister<Utilisateur>(c, portee, "is_admin = ? AND id <> ?", {true, scelle_par_id}, "id"))
    if (a_une_cle(x)) cibles.push_back(std::move(x));
  for (auto& x : db::lister<Utilisateur>(
           c, portee, "is_admin = ? AND id IN (SELECT utilisateur_id FROM societe_utilisateurs WHERE societe_id = ?)",
           {false, societe.id}, "id"))
    if (a_une_cle(x) && x.id != scelle_par_id) cibles.push_back(std::move(x));
  // The public key each existing envelope was sealed for, by user, read in one query instead of
  // one per target.
  std::map<int64_t, std::optional<Octets>> scellees;
  for (const auto& e : db::lister<AccesSocieteChiffrement>(c, portee, "societe_id = ?", {societe.id}))
    scellees[e.utilisateur_id] = e.cle_publique_utilisee;
  int ecrites = 0;
  for (const auto& x : cibles) {
    auto e = scellees.find(x.id);
    // An envelope made for the user's present key is left alone. If user 5 has replaced his pair,
    // the recorded key differs from his own and his envelope is sealed again; a user absent from
    // the map gets his first.
    if (e != scellees.end() && e->second == x.cle_publique) continue;
    if (sceller_pour_utilisateur(c, societe, dek, x, scelle_par_id)) ++ecrites;
  }
  return ecrites;
}

}  // namespace sorvane::crypto_societe
