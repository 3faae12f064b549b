// The stored secrets of an unpacked cabinet (a backup about to be restored): the e-MECeF token of
// each société and the two-factor secret of each user, kept as Fernet tokens under the key of the
// machine that wrote them. A backup made on another machine holds secrets this program's key
// (EMCEF_ENCRYPTION_KEY) cannot read; given the former machine's key, they are sealed again under
// this program's key in the unpacked files, before those files take the place of the data.
//
// Neither function keeps, logs or returns a key or a secret. Not safe from several threads on
// the same folder (the restoration holds its lock).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sorvane::secrets_scelles {

struct SecretIlisible {
  enum class Genre { JetonEmecef, DoubleAuth };
  Genre genre;
  std::string titulaire;  // the société's name, or the user's e-mail
};

// The secrets of `donnees` (the central file "compta_cabinet.db" and "societes/societe_N.db")
// that no key of EMCEF_ENCRYPTION_KEY opens (all of them when the variable is missing), sociétés
// first, each list in name order. Reads only. Throws std::runtime_error for a file that is not
// a sound SQLite database.
std::vector<SecretIlisible> illisibles(const std::string& donnees);

struct Rescellement {
  bool ok = false;
  std::string message;                  // French, when refused
  int rescelles = 0;                    // secrets sealed again under this program's key
  std::vector<SecretIlisible> restent;  // those the former key did not open either
};
// Seals again under the first key of EMCEF_ENCRYPTION_KEY every unreadable secret of `donnees`
// that `ancienne_cle` opens (one key, or a list in the variable's format; a file's content, with
// its end of line, is accepted as it stands). Refused, nothing written, when `ancienne_cle` is
// not a key, when it opens none of them, or when this program has no usable key. Each file is
// written in one transaction; a failure midway throws, and the caller discards `donnees`.
Rescellement resceller(const std::string& donnees, std::string_view ancienne_cle);

// One line per secret, for the pages: « le jeton e-MECeF de la société « Alpha » ».
std::vector<std::string> libelles(const std::vector<SecretIlisible>& secrets);
// The sentence that tells which settings must be entered again (`libelles` of them), or "" when
// there is none.
std::string a_saisir_de_nouveau(const std::vector<std::string>& libelles);

}  // namespace sorvane::secrets_scelles
