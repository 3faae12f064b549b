// The copy of a desktop user's private key that his recovery code opens. With it, a recovery by
// code keeps the user's key pair: the data keys sealed for him and his rights on sociétés stay,
// and an administrator who was the only one does not lose the sociétés' data keys with his
// password. The copy is made with each new code while the private key is in hand (the account's
// creation, a recovery). An account whose code came otherwise (an administrator's reset, a code
// older than the copies) has none: its recovery drops the pair, and the next login makes a new one.
//
// A copy is a file of the data folder, `cles_recuperation/<name>` (folder 0700, file 0600): the
// salt (16 bytes), the nonce (24) and the private key in a secret box (48) under the Argon2id key
// of the code, made as the password's key is. Its name is a digest of the public key and of the
// code's hash: each code has its own file, so a copy written for a code that its transaction then
// fails to store never replaces the copy of the code in force, and a copy is only ever looked up
// for the pair and code a user holds now. On-line there are no key pairs, hence no copies.
//
// Argon2id (256 MiB, a large part of a second) runs in the preparations: call them before the
// transaction. Nothing here commits; none of it is safe to share between threads beyond what
// the file system gives.
#pragma once

#include <optional>
#include <string>

#include "app/securite/crypto_societe.hpp"

namespace sorvane::crypto_societe {

struct CopieRecuperation {
  std::string nom;  // the file's name in the folder of copies
  Octets contenu;
};

// A new key pair for an account not yet written, under `mot_de_passe`, set on `utilisateur` as
// poser_nouvelle_paire does, and its copy under `code`, the code `utilisateur` was just given
// (its hash set). Nothing written; nothing on-line.
std::optional<CopieRecuperation> poser_nouvelle_paire_et_copie(web::Contexte& ctx, Utilisateur& utilisateur,
                                                              const std::string& mot_de_passe, const std::string& code);

// What a recovery keeps: the user's own pair with its private key under the new password, and
// the copy for the next code.
struct RecuperationPreparee {
  ClesPreparees cles;
  CopieRecuperation copie;
};

// For a recovery whose code `code_tape` has been checked: the user's private key taken from the
// copy of his current pair and code, wrapped again under `nouveau_mot_de_passe`, and its copy
// under `nouveau_code` (whose hash is `hash_nouveau_code`). None when the user has no such copy,
// or it does not open, or it holds another pair's key: the recovery then drops the pair.
std::optional<RecuperationPreparee> preparer_recuperation(web::Contexte& ctx, const Utilisateur& utilisateur,
                                                          const std::string& code_tape,
                                                          const std::string& nouveau_mot_de_passe,
                                                          const std::string& hash_nouveau_code,
                                                          const std::string& nouveau_code);

// Writes a copy (a temporary file renamed over), before the commit of the row it serves. Throws
// std::runtime_error when it cannot.
void ecrire_copie(web::Contexte& ctx, const CopieRecuperation& copie);

// Removes the copy of that pair and code, if any. Failures are ignored: a copy left behind names
// a pair or code nobody holds any more, and is never looked up again.
void effacer_copie(web::Contexte& ctx, const std::optional<Octets>& cle_publique,
                   const std::optional<std::string>& hash_code);
void effacer_copie(web::Contexte& ctx, const CopieRecuperation& copie);

}  // namespace sorvane::crypto_societe
