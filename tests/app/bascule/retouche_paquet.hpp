// Packages altered the way a damaged disk or another program would: members rewritten by the ZIP
// library (their CRCs right), the manifest left as it was or recomputed from the members, so that
// a test reaches exactly the check it means to catch the change.
#pragma once

#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/bascule/paquet_cabinet.hpp"
#include "app/socle/jetons_signes.hpp"
#include "app/web/http.hpp"

namespace sorvane::test {

// The bytes of member `nom` (empty when absent).
inline std::string lire_membre(zip_t* z, const std::string& nom) {
  zip_stat_t st;
  if (zip_stat(z, nom.c_str(), 0, &st) != 0) return {};
  std::string r(static_cast<std::size_t>(st.size), '\0');
  zip_file_t* f = zip_fopen(z, nom.c_str(), 0);
  if (!f) return {};
  zip_int64_t lus = 0;
  while (lus < static_cast<zip_int64_t>(r.size())) {
    zip_int64_t k = zip_fread(f, r.data() + lus, r.size() - static_cast<std::size_t>(lus));
    if (k <= 0) break;
    lus += k;
  }
  zip_fclose(f);
  return r;
}

// Puts `octets` at member `nom`, replacing it or adding it.
inline void ecrire_membre(zip_t* z, const std::string& nom, const std::string& octets) {
  void* copie = std::malloc(octets.size() + 1);
  std::memcpy(copie, octets.data(), octets.size());
  zip_source_t* src = zip_source_buffer(z, copie, octets.size(), 1);
  zip_file_add(z, nom.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
}

// `octets` (a package) rewritten by `f`; with `recalculer`, its manifest is made again from the
// members as they now are (sizes and SHA-256), every other key kept.
inline std::string retoucher_paquet(const std::string& octets, const std::function<void(zip_t*)>& f,
                                    bool recalculer = false) {
  namespace fs = std::filesystem;
  const fs::path chemin = fs::temp_directory_path() / ("retouche_" + web::hex_aleatoire(8) + ".zip");
  std::ofstream(chemin, std::ios::binary) << octets;
  int e = 0;
  zip_t* z = zip_open(chemin.c_str(), 0, &e);
  f(z);
  zip_close(z);
  if (recalculer) {
    z = zip_open(chemin.c_str(), 0, &e);
    auto manifeste = nlohmann::json::parse(lire_membre(z, paquet_cabinet::MEMBRE_MANIFESTE));
    manifeste["membres"] = nlohmann::json::array();
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
      const std::string nom = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
      if (nom == paquet_cabinet::MEMBRE_MANIFESTE || nom.back() == '/') continue;
      const std::string contenu = lire_membre(z, nom);
      manifeste["membres"].push_back({{"nom", nom}, {"taille", contenu.size()}, {"sha256", jetons::sha256_hex(contenu)}});
    }
    ecrire_membre(z, paquet_cabinet::MEMBRE_MANIFESTE, manifeste.dump());
    zip_close(z);
  }
  std::ifstream lu(chemin, std::ios::binary);
  std::stringstream ss;
  ss << lu.rdbuf();
  lu.close();
  fs::remove(chemin);
  return ss.str();
}

// Member `nom` with one byte in its middle changed: same size, another content.
inline void alterer_membre(zip_t* z, const std::string& nom) {
  std::string octets = lire_membre(z, nom);
  octets[octets.size() / 2] ^= 0x20;
  ecrire_membre(z, nom, octets);
}

}  // namespace sorvane::test
