// Packages that inflate to far more than they weigh, and the bytes a process writes, for the tests
// and the benchmark of the received packages.
#pragma once

#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

namespace sorvane::test {

namespace detail {

struct Zeros {
  std::uint64_t taille, lus = 0;
};

inline zip_int64_t source_zeros(void* etat, void* data, zip_uint64_t longueur, zip_source_cmd_t commande) {
  auto* z = static_cast<Zeros*>(etat);
  switch (commande) {
    case ZIP_SOURCE_OPEN: z->lus = 0; return 0;
    case ZIP_SOURCE_READ: {
      auto n = std::min<std::uint64_t>(longueur, z->taille - z->lus);
      std::memset(data, 0, n);
      z->lus += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = z->taille;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR: std::memset(data, 0, 2 * sizeof(int)); return 2 * sizeof(int);
    case ZIP_SOURCE_FREE: delete z; return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default: return -1;
  }
}

}  // namespace detail

// Adds to the ZIP archive `archive` (made when missing) the member `nom`: `taille` zero bytes,
// deflated, honestly declared. A gigabyte weighs about a megabyte. The package's manifest, which
// would refuse the unlisted member before anything is inflated, is taken out: the archive reads
// as a package of an older program, whose members only the inflation's own bounds hold.
inline void ajouter_zeros(const std::string& archive, const std::string& nom, std::uint64_t taille) {
  int erreur = 0;
  zip_t* z = zip_open(archive.c_str(), ZIP_CREATE, &erreur);
  if (!z) throw std::runtime_error("archive impossible à ouvrir : " + archive);
  if (zip_int64_t m = zip_name_locate(z, "manifeste.json", 0); m >= 0) zip_delete(z, static_cast<zip_uint64_t>(m));
  zip_source_t* src = zip_source_function(z, detail::source_zeros, new detail::Zeros{taille});
  zip_int64_t i = zip_file_add(z, nom.c_str(), src, ZIP_FL_OVERWRITE);
  if (i < 0 || zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_DEFLATE, 9) != 0 || zip_close(z) != 0) {
    zip_discard(z);
    throw std::runtime_error("membre impossible à ajouter : " + nom);
  }
}

// The bytes this process has handed to write() so far (Linux).
inline std::uint64_t octets_ecrits() {
  std::ifstream io("/proc/self/io");
  std::string cle;
  std::uint64_t valeur = 0;
  while (io >> cle >> valeur)
    if (cle == "wchar:") return valeur;
  return 0;
}

}  // namespace sorvane::test
