/*
 * Unpacks a ZIP held in memory, one member at a time and in archive order. Each member is
 * decompressed whole under two size limits, then either kept as the result's CSV or handed to the
 * caller's callback under its bare file name. A refusal inside the loop is thrown as a local
 * exception and turned into the result's error text at the end. Members already handed over by
 * then are not taken back, so the caller must undo them if it needs all or nothing.
 */
#include "app/imports/archive.hpp"

#include <zip.h>

#include "app/imports/lecture.hpp"

#include <memory>
#include <stdexcept>

namespace sorvane::imports {

namespace {

struct Refus : std::runtime_error {
  bool corrompu;
  Refus(const std::string& m, bool c) : std::runtime_error(m), corrompu(c) {}
};

}  // namespace

ArchiveLue lire_archive(std::string_view octets,
                        const std::function<void(const std::string&, const std::string&)>& ranger,
                        const LimitesArchive& limites) {
  ArchiveLue r;
  zip_error_t ze;
  zip_error_init(&ze);
  // The 0 leaves the bytes owned by the caller: libzip reads them in place, so they must stay
  // valid until the archive is closed.
  zip_source_t* src = zip_source_buffer_create(octets.data(), octets.size(), 0, &ze);
  if (!src) {
    zip_error_fini(&ze);
    r.erreur = "Fichier ZIP invalide ou corrompu";
    return r;
  }
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &ze);
  zip_error_fini(&ze);
  if (!za) {
    // libzip takes over the source only when the open succeeds, so it is freed here and nowhere
    // else.
    zip_source_free(src);
    r.erreur = "Fichier ZIP invalide ou corrompu";
    return r;
  }
  std::unique_ptr<zip_t, void (*)(zip_t*)> archive(za, [](zip_t* z) { zip_discard(z); });
  std::uint64_t total = 0;
  try {
    const zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
      // Names follow the format: UTF-8 when the member says so, else code page 437.
      const char* brut = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_STRICT);
      if (!brut) throw Refus("Fichier ZIP invalide ou corrompu", true);
      std::string nom = brut;
      // Folders are dropped: "a/b/x.pdf" gives "x.pdf", so members of different folders can reach
      // the callback under the same name. A folder entry such as "a/" gives an empty name and is
      // skipped.
      std::string base = nom.substr(nom.rfind('/') == std::string::npos ? 0 : nom.rfind('/') + 1);
      if (base.empty()) continue;
      const std::string bas = minuscules(base);
      const bool est_csv = bas.starts_with("fec_") && bas.ends_with(".csv");
      if (!est_csv && (base == "." || base == ".."))
        throw Refus("Erreur lecture ZIP : nom de fichier invalide '" + base + "'", false);
      zip_stat_t st;
      zip_stat_init(&st);
      if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0) throw Refus("Fichier ZIP invalide ou corrompu", true);
      if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
        throw Refus("Erreur lecture ZIP : le fichier '" + base + "' est chiffré", false);
      if ((st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0))
        throw Refus("Erreur lecture ZIP : méthode de compression non prise en charge pour '" + base + "'", false);
      zip_file_t* zf = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
      if (!zf) throw Refus("Fichier ZIP invalide ou corrompu", true);
      std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> fichier(zf, zip_fclose);
      std::string contenu;
      char tampon[65536];
      for (;;) {
        zip_int64_t lu = zip_fread(zf, tampon, sizeof tampon);
        if (lu < 0) throw Refus("Fichier ZIP invalide ou corrompu", true);
        if (lu == 0) break;
        total += static_cast<std::uint64_t>(lu);
        // Counts bytes really decompressed, not the size the archive declares, and tests before
        // appending. A member of exactly the limit passes.
        if (contenu.size() + static_cast<std::uint64_t>(lu) > limites.membre_max)
          throw Refus("Erreur lecture ZIP : le fichier '" + base + "' dépasse " +
                          std::to_string(limites.membre_max >> 20) + " Mio une fois décompressé",
                      false);
        if (total > limites.total_max)
          throw Refus("Erreur lecture ZIP : l'archive dépasse " + std::to_string(limites.total_max >> 20) +
                          " Mio une fois décompressée",
                      false);
        contenu.append(tampon, static_cast<std::size_t>(lu));
      }
      if (est_csv) {
        // With several matching CSV members, the last one replaces the others.
        r.csv = std::move(contenu);
        continue;
      }
      try {
        ranger(base, contenu);
      } catch (const Refus&) {
        throw;
      } catch (const std::exception& ex) {
        throw Refus(std::string("Erreur lecture ZIP : ") + ex.what(), false);
      }
    }
  } catch (const Refus& ex) {
    r.erreur = ex.what();
    // A CSV read before the failure is dropped, so an error never comes with one.
    r.csv.reset();
  }
  return r;
}

}  // namespace sorvane::imports
