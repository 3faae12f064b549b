#include "app/socle/dossier_travail.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace sorvane {

namespace {

int ouvrir_dossier(const fs::path& p) { return ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }

// Removes what ended processes left in `travail`. A sub-folder whose lock can be taken belongs to
// no running process; it is removed while the lock is held, so that no process starting at the
// same time can take it for its own.
void retirer_les_restes(const fs::path& travail) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(travail, ec)) {
    std::error_code ec2;
    if (!e.is_directory(ec2) || e.is_symlink(ec2)) {
      fs::remove(e.path(), ec2);
      continue;
    }
    int fd = ouvrir_dossier(e.path());
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) fs::remove_all(e.path(), ec2);
    ::close(fd);
  }
}

}  // namespace

DossierTravail::DossierTravail(const std::string& dossier_donnees) {
  const fs::path travail = fs::path(dossier_donnees) / "travail";
  fs::create_directories(travail);
  fs::permissions(travail, fs::perms::owner_all, fs::perm_options::replace);
  retirer_les_restes(travail);
  // A process starting at the same instant may remove the new sub-folder between its making and
  // its locking: a removed folder (no link left) is made again.
  for (int essai = 0; essai < 5; ++essai) {
    std::string modele = (travail / "processus_XXXXXX").string();
    if (!::mkdtemp(modele.data())) break;
    int fd = ouvrir_dossier(modele);
    if (fd < 0) break;
    struct stat st {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) {
      chemin_ = modele;
      verrou_ = fd;
      return;
    }
    ::close(fd);
  }
  throw std::runtime_error("Dossier de travail impossible à créer dans " + travail.string() + ".");
}

DossierTravail::~DossierTravail() {
  std::error_code ec;
  fs::remove_all(chemin_, ec);
  ::close(verrou_);
}

DossierTemporaire::DossierTemporaire(const std::string& parent, const std::string& prefixe) {
  std::string modele = (fs::path(parent) / (prefixe + "XXXXXX")).string();
  if (!::mkdtemp(modele.data())) throw std::runtime_error("Dossier temporaire impossible à créer.");
  chemin_ = modele;
}

DossierTemporaire::~DossierTemporaire() {
  std::error_code ec;
  fs::remove_all(chemin_, ec);
}

std::size_t restreindre_au_proprietaire(const std::string& dossier_donnees) {
  std::size_t resserres = 0;
  auto resserrer = [&resserres](const fs::path& p, mode_t voulu) {
    struct stat infos {};
    if (::lstat(p.c_str(), &infos) != 0 || S_ISLNK(infos.st_mode)) return;
    if ((infos.st_mode & 07777) == voulu || (infos.st_mode & 077) == 0) return;
    if (::chmod(p.c_str(), voulu) == 0) ++resserres;
  };
  std::error_code ec;
  resserrer(dossier_donnees, 0700);
  for (fs::recursive_directory_iterator it(dossier_donnees, fs::directory_options::skip_permission_denied, ec), fin;
       !ec && it != fin; it.increment(ec)) {
    auto etat = it->symlink_status(ec);
    if (ec) {
      ec.clear();
      continue;
    }
    if (fs::is_directory(etat)) resserrer(it->path(), 0700);
    else if (fs::is_regular_file(etat)) resserrer(it->path(), 0600);
  }
  return resserres;
}

}  // namespace sorvane
