// Reading of a ZIP archive sent to the FEC-layout import: the last member named FEC_*.csv (case
// ignored, in any folder) is the CSV; every other member is a piece, handed to `ranger` under its
// base name only (the text after the last "/"), so that no member name ever reaches a path.
//
// Inflated sizes are bounded while inflating (one member, and all of them together): a deflate
// bomb is refused before it fills memory. Reads memory only; storing is `ranger`'s work.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sorvane::imports {

struct LimitesArchive {
  std::uint64_t membre_max = 64ull << 20;
  std::uint64_t total_max = 256ull << 20;
};

struct ArchiveLue {
  // Set when the archive was refused: "Fichier ZIP invalide ou corrompu", or
  // "Erreur lecture ZIP : " and the reason.
  std::optional<std::string> erreur;
  // Bytes of the CSV member (not yet decoded); none when the archive holds no FEC_*.csv.
  std::optional<std::string> csv;
};

// Walks the members in archive order. `ranger(nom_de_base, octets)` stores a piece; an exception
// it throws ends the reading with "Erreur lecture ZIP : " and its text.
ArchiveLue lire_archive(std::string_view octets,
                        const std::function<void(const std::string&, const std::string&)>& ranger,
                        const LimitesArchive& limites = {});

}  // namespace sorvane::imports
