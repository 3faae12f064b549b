// The cabinet package: one ZIP archive that carries a whole cabinet between a desktop installation
// and the on-line service ("compta_cabinet.db" at its root, one "societes/societe_<id>.db" per
// société, the stored files under "uploads/", and "manifeste.json": the size and SHA-256 of every
// other member). Built on the desktop from consistent copies of its SQLite files; read on either
// side by the guarded extraction and the administrator check below. The same archive is the
// desktop's backup of its cabinet.
//
// A received package is untrusted: the extraction bounds member count and declared sizes before
// writing anything, inflates the central file alone until the sender's credentials are checked,
// counts the bytes really inflated, writes regular files and folders only, and keeps every path
// inside its folder; the SQLite files inside are opened read-only (`BaseDuPaquet`). Nothing here keeps state; every function is safe from any thread on its own
// files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/db/valeur.hpp"

struct sqlite3;

namespace sorvane::paquet_cabinet {

class BaseDuPaquet;

inline constexpr std::uint64_t MEMBRES_MAX = 200000;
inline constexpr std::uint64_t OCTETS_MAX = 4294967296ull;
// The central file is inflated before its sender is known: far above any cabinet's users, rights
// and audit journal, far below the whole package.
inline constexpr std::uint64_t OCTETS_MAX_CENTRAL = 512ull << 20;
inline constexpr const char* MEMBRE_CENTRAL = "compta_cabinet.db";
inline constexpr const char* MEMBRE_MANIFESTE = "manifeste.json";
inline constexpr const char* FORMAT_MANIFESTE = "sorvane.paquet_cabinet";
// The manifest is read whole before anything is inflated.
inline constexpr std::uint64_t OCTETS_MAX_MANIFESTE = 64ull << 20;
inline constexpr const char* MSG_NON_CONFORME = "archive non conforme à son manifeste : ";
inline constexpr const char* MSG_TROP_VOLUMINEUSE = "archive trop volumineuse une fois décompressée";
inline constexpr const char* MSG_CHEMIN_REFUSE = "chemin refusé dans l'archive : ";
inline constexpr const char* MSG_FICHIER_ET_DOSSIER = "membre à la fois fichier et dossier dans l'archive : ";

// An unreadable package: not a ZIP archive (the ZIP library's message), or refused by a check
// (the refusal's message, never shown to users). Callers catch this one type for both.
struct PaquetIllisible : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Copies the SQLite database `source` into a new database `destination` through the online backup
// interface, all pages in one step (a consistent snapshot while others write), then leaves the copy
// in rollback-journal mode so that it opens read-only anywhere. Throws std::runtime_error.
void copie_sqlite(const std::string& source, const std::string& destination);

// What the desktop package is built from.
struct Sources {
  std::string chemin_central;   // the central SQLite file
  std::string dossier_uploads;  // UPLOAD_FOLDER
  std::string dossier_donnees;  // LOCAL_DATA_DIR
  std::function<std::string(int64_t)> chemin_societe;  // file of a société by registry id
};

// Builds the package in `dossier` (existing, empty; the caller removes it), as "paquet.zip" there
// unless `archive` names another path, and returns its path. The registry is read from the
// snapshot of the central file, so the sociétés carried are those of that instant; a registry row
// without its file refuses the package (std::runtime_error naming the société and its file: the
// package would be refused where it goes). The cabinet's identifier (`IdentiteCabinet`) is given
// to it in `chemin_central` when it has none, and every société file's copy is marked with it
// and its société (`appartenance.hpp`; a mark naming another cabinet is left as it is). The manifest records each member's size and SHA-256 as read when it
// was added, the time `cree_le` (UTC, "YYYY-mm-ddTHH:MM:SSZ") and the program's version.
// `progression`, when given, is called with the share written (0 to 1) while the archive is
// written. Throws on any copy or write error; the ZIP library writes a temporary file beside
// `archive` and renames it only once whole.
std::string construire_paquet(const Sources& sources, const std::string& dossier, const std::string& archive = "",
                              const std::function<void(double)>& progression = {});

// The checks made before anything is written: member count, sum of the declared sizes, the
// central file's declared size, every member's path joined to `dossier` lying strictly inside
// it (and not inside the central file), and no file member standing where another member needs
// a folder ("uploads/a" beside "uploads/a/b"). Throws PaquetIllisible.
void verifier_archive(const std::string& archive, const std::string& dossier);

// A received package, inflated in two steps so that a sender who cannot prove who he is makes
// nothing but the central file be written. The constructor opens the archive and makes the checks
// of `verifier_archive`, writing nothing; `extraire_central` inflates "compta_cabinet.db" alone,
// under OCTETS_MAX_CENTRAL; `extraire_le_reste` inflates every other member, each refused as soon
// as it inflates past its declared size. Members become regular files and folders only. Every
// failure throws PaquetIllisible (a write failure of this machine: std::system_error with the
// system's code, ENOSPC for a full disk) and leaves `dossier` empty. `dossier` exists and is
// empty. One thread at a time.
class PaquetRecu {
 public:
  PaquetRecu(const std::string& archive, const std::string& dossier);
  ~PaquetRecu();
  PaquetRecu(const PaquetRecu&) = delete;
  PaquetRecu& operator=(const PaquetRecu&) = delete;
  // The path of the central file in `dossier`; nothing is there when the package has none.
  std::string extraire_central();
  void extraire_le_reste();
  // Inflates every member without writing it, with the same checks.
  void verifier_sans_ecrire();
  // The parsed manifest (null when the package has none).
  const nlohmann::json& manifeste() const;

 private:
  struct Etat;
  std::unique_ptr<Etat> e_;
};

// Both steps at once, for a package whose sender is already trusted.
void extraire(const std::string& archive, const std::string& dossier);

// A package that holds a manifest is checked against it as it is opened and inflated: the
// manifest must be of this format, list every file member with its stored size, list nothing
// absent, and each member must inflate to its listed SHA-256 (the member whose sum differs is
// refused as it ends, PaquetIllisible, before any later one is written). A package without a
// manifest (made by an older program) is read as before.
//
// The manifest of `archive` (its parsed JSON), after every member was inflated and found to
// match it, nothing written. Throws PaquetIllisible for an archive without a manifest or that
// does not match it.
nlohmann::json verifier_integrite(const std::string& archive);

// What a package's central file is, read before any query of the program's own runs on it.
enum class SchemaCentral {
  Absent,      // no central file: the administrator check refuses it
  Sain,        // a sound SQLite file at a revision this program knows, with the tables it reads
  Endommage,   // not a sound SQLite file, no recorded revision, or a table or column missing
  PlusRecent,  // recorded at a revision this program does not know (a newer program made it)
};
SchemaCentral examiner_central(const std::string& chemin_cabinet, const std::vector<std::string>& revisions_connues);

// A société file of an unpacked package that this program cannot take in, and why.
enum class RaisonRefus {
  Endommagee,     // not a sound SQLite database (`PRAGMA integrity_check` fails, or it cannot be opened)
  PlusRecente,    // written at a schema version above the one this program knows
  Vide,           // an empty file (SQLite reads it as a database without tables)
  SansTables,     // a database without the tables of a société's books
  SansExercice,   // the société's tables without any fiscal year
  AutreSociete,   // its société row is not the one of its name, known to the package's registry
  AutreCabinet,   // its mark names another cabinet than the package's central file
  SansMarque,     // no mark of its cabinet, where the package's files must all carry one
  Manquante,      // a société of the package's registry without its file
};
struct SocieteRefusee {
  int64_t id = 0;         // from the file name "societe_<id>.db"
  std::string fichier;    // that name
  RaisonRefus raison = RaisonRefus::Endommagee;
  std::optional<int64_t> id_trouve;  // AutreSociete: the id of the société row the file holds, when one
};
// The société id a file name "societe_<id>.db" carries (up to 18 digits); none for another name.
std::optional<int64_t> id_du_fichier_societe(const std::string& nom);

// The identifier of the cabinet of a package's central file (`IdentiteCabinet`), opened
// read-only; none for a file made before the identifiers. Throws std::runtime_error for a file
// that is not a sound SQLite database.
std::optional<std::string> uuid_du_central(const std::string& chemin_cabinet);

// Whose the société files of a package must be (`appartenance.hpp`).
struct Appartenance {
  // The cabinet of the package's central file (`uuid_du_central`); none for a central file made
  // before the identifiers, whose sociétés' files can carry no cabinet either.
  std::optional<std::string> cabinet_uuid;
  // Whether a file whose mark names no cabinet is refused when the central file has an
  // identifier: every package this program builds marks its copies (an archive), while the data
  // that a restoration set aside holds the files as they were, marked or not yet.
  bool marque_exigee = true;
};

// Why the société file open in `base`, sound and of the books' tables, is not the file of société
// `id` of `appartenance`'s cabinet by its mark (AutreSociete, AutreCabinet or SansMarque), or
// nothing. Reads only.
std::optional<RaisonRefus> examiner_appartenance(BaseDuPaquet& base, int64_t id, const Appartenance& appartenance);

// Every "societe_<id>.db" of `dossier_societes` (an unpacked package's "societes/"), each opened
// read-only, that cannot replace a société's books: damaged, newer than `version_connue`, empty,
// without the société's tables or fiscal years, or whose one société row is not the id of its
// name, or an id `registre` (the ids of the package's central registry) does not hold, or whose
// mark is not of `appartenance`'s cabinet or of the société of its name; and every id of
// `registre` without its file. Sorted by id; empty when every one can be taken in. Other files
// are not looked at. Reads only.
std::vector<SocieteRefusee> examiner_societes(const std::string& dossier_societes, int version_connue,
                                              const std::set<int64_t>& registre, const Appartenance& appartenance);

// Why the société files of the unpacked package in `dossier` (its central file beside
// "societes/") cannot replace the books, in French, naming each société by its name in the
// package's registry (or its file's name) and the reason, the parts joined by « ; »; none when
// all of them can be taken in. `sans_exercice_refuse`: whether a société without any fiscal year
// is refused. Throws std::runtime_error when the central file cannot be read.
std::optional<std::string> refus_des_societes(const std::string& dossier, int version_connue, bool marque_exigee,
                                              bool sans_exercice_refuse = true);

// Whether a stored password hash is of a known method and within the cost this program accepts
// from a package (a hash made to cost minutes of CPU counts as wrong credentials).
bool hash_acceptable(std::string_view hash);

// Whether `chemin_cabinet` exists and holds an active administrator with this e-mail (case of
// ASCII letters and surrounding blanks aside) and this password. Throws std::runtime_error for a
// file that is not a sound SQLite database or lacks the table or its columns.
bool verifier_admin_du_fichier(const std::string& chemin_cabinet, const std::string& email,
                               const std::string& mot_de_passe);

// A SQLite file of a received package, opened read-only, with no extension and no trusted schema,
// and integrity-checked at opening (std::runtime_error when it is not a sound database).
// One thread at a time.
class BaseDuPaquet {
 public:
  explicit BaseDuPaquet(const std::string& chemin);
  ~BaseDuPaquet();
  BaseDuPaquet(const BaseDuPaquet&) = delete;
  BaseDuPaquet& operator=(const BaseDuPaquet&) = delete;

  bool table_existe(const std::string& table);
  std::vector<std::string> colonnes(const std::string& table);
  // Runs a query, handing each row to `f` as values (INTEGER, REAL, TEXT, BLOB or NULL); rows are
  // read one at a time. Throws std::runtime_error on a database error.
  void parcourir(const std::string& sql, const db::Params& params,
                 const std::function<void(std::vector<db::Valeur>&)>& f);

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace sorvane::paquet_cabinet
