// The program's work folder: "travail" in the data folder, where a cabinet package is received,
// unpacked, built and installed from, in both working modes. What passes through it is a whole
// cabinet (its central file with the password hashes, every société's data), so it is readable by
// its owner only and nothing in it outlives the process that wrote it: each process works in a
// sub-folder of its own that it holds locked while it runs, and a process that starts removes the
// sub-folders whose lock is free, those of processes that ended without cleaning up (a crash, a
// kill). Several processes may share one data folder: a running process's sub-folder is never
// touched by another.
#pragma once

#include <cstddef>
#include <string>

namespace sorvane {

// This process's sub-folder of "<dossier_donnees>/travail", locked for the object's life and
// removed with all its content when the object goes. Construction first removes the leftovers of
// ended processes. Throws std::runtime_error when the folder cannot be made or locked. The object
// itself is not copied; its path may be read from any thread.
class DossierTravail {
 public:
  explicit DossierTravail(const std::string& dossier_donnees);
  ~DossierTravail();
  DossierTravail(const DossierTravail&) = delete;
  DossierTravail& operator=(const DossierTravail&) = delete;
  const std::string& chemin() const { return chemin_; }

 private:
  std::string chemin_;
  int verrou_ = -1;
};

// A fresh folder inside `parent` (an existing folder, normally a DossierTravail) whose name begins
// with `prefixe`, owner-only, removed with all its content (errors ignored) when the object goes.
// Throws std::runtime_error when it cannot be made.
class DossierTemporaire {
 public:
  DossierTemporaire(const std::string& parent, const std::string& prefixe);
  ~DossierTemporaire();
  DossierTemporaire(const DossierTemporaire&) = delete;
  DossierTemporaire& operator=(const DossierTemporaire&) = delete;
  const std::string& chemin() const { return chemin_; }

 private:
  std::string chemin_;
};

// Makes the data folder and everything in it its owner's alone: folders 0700, files 0600 (links
// are neither followed nor changed). A data folder made by an older program, or restored from an
// archive that kept wider modes, holds the cabinet's password hashes and every société's books.
// The number of entries whose mode was narrowed; entries that cannot be changed are left as they
// are. Never throws.
std::size_t restreindre_au_proprietaire(const std::string& dossier_donnees);

}  // namespace sorvane
