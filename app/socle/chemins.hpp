// Paths under a root folder, and the storage of uploaded and kept files.
//
// Every stored document is known by a path relative to the upload folder
// (segments separated by "/"); the absolute path is worked out again at each
// use and never stored. Every relative path goes through `chemin_dans`, which
// refuses one that would lead outside the root, so that no stored or submitted
// path can reach another file of the workstation.
//
// No state, no lock: every function may be called from several threads at
// once. The root is passed by the caller (the configured UPLOAD_FOLDER).
#pragma once

#include <optional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane {

// The absolute path, with "." "..", and links resolved, of `relatif` taken
// under `racine`, when it is the root itself or lies inside it; nullopt
// otherwise. Backslashes count as "/"; `relatif` is cut at every "/" and each
// piece joined under the root, so "/etc/passwd" means racine/etc/passwd. The
// root need not exist. A text holding a NUL byte, or a path the system cannot
// resolve, gives nullopt. Reads the file system (to resolve links), writes
// nothing, never throws.
std::optional<std::string> chemin_dans(const std::string& racine, std::string_view relatif);

namespace storage {

// A relative path read as the storage resolves it: backslashes as slashes, empty and "."
// segments dropped, ".." taking back the previous segment. Nullopt when it climbs above the
// root. Reads no file.
std::optional<std::vector<std::string>> segments_normalises(std::string_view chemin);

// A new relative path for a stored file: `dossier_relatif` without its leading
// and trailing "/", then "/", then 32 lower-case hexadecimal digits of a new
// random (version 4) UUID, then the extension of `nom_original` lower-cased
// with its dot (".pdf" for "Relevé.PDF", ".gz" for "a.tar.GZ"). An empty
// folder gives the name alone. The extension is kept only when it is 1 to 10
// letters a-z or digits; a name without one, a hidden file's name (".profil"),
// or any other extension gives no extension. The random digits come from the
// system's cryptographic source, so two calls never give the same name.
// Writes nothing; throws std::system_error only if that source fails.
std::string nom_relatif_unique(std::string_view dossier_relatif, std::string_view nom_original);

// A file on disk to be copied into the storage (content, permission bits,
// access and modification times); the source is left in place.
struct FichierLocal {
    std::string chemin;
};

// Writes `contenu` (bytes), or copies `source`, to `chemin_relatif` under
// `racine`, creating the missing folders and replacing an existing file. The
// content goes to a temporary file of the same folder, flushed to disk, then
// renamed over the target: readers and an interruption never see a half file.
// A refused path throws std::invalid_argument("Chemin de fichier refusé :
// '<chemin_relatif>'") and writes nothing. File-system errors (no space, no
// permission, a missing source) throw std::filesystem::filesystem_error or
// std::system_error, leaving no temporary file behind.
void sauvegarder(const std::string& racine, std::string_view chemin_relatif, std::string_view contenu);
void sauvegarder(const std::string& racine, std::string_view chemin_relatif, const FichierLocal& source);

// The one way this program replaces a whole file it owns (settings, a société's sealed file):
// the parts, in order, go to a temporary file of the same folder, flushed to disk, renamed over
// `chemin`, then the folder is flushed, so that the former file stays whole until the rename
// and the new one is on disk once this returns. A new file gets `mode`; a replaced one keeps its
// own. Errors throw std::filesystem::filesystem_error with the system's errno (ENOSPC for a full
// disk), leaving no temporary file behind.
void ecrire_atomiquement(const std::string& chemin, std::initializer_list<std::string_view> parts, unsigned mode = 0600);

// True when a file or a folder exists at the path; false for a refused path.
// Never throws.
bool existe(const std::string& racine, std::string_view chemin_relatif);

// Where a caller can read a stored file. Locally the file is read in place:
// `chemin_local` is the resolved path (nullopt when refused, and not checked
// for existence), `est_temporaire` false, nothing to clean. When
// `est_temporaire` is true the caller deletes `dossier_a_nettoyer` with its
// content once done, even after a failure.
struct CheminLocal {
    std::optional<std::string> chemin_local;
    bool est_temporaire = false;
    std::optional<std::string> dossier_a_nettoyer;
};
CheminLocal chemin_local_temporaire(const std::string& racine, std::string_view chemin_relatif);

// Deletes the file at the path. Does nothing for a refused path, a missing
// file or a folder; ignores every system error (the file removed meanwhile by
// another request, a refused permission). Never throws.
void supprimer(const std::string& racine, std::string_view chemin_relatif);

}  // namespace storage

}  // namespace sorvane
