// The version the desktop program states: its `--version` (« Sorvane <version> »), the « À propos »
// dialog, and so the restart a running program offers after an upgrade. A package's programs
// state the package's version, which `script/paquet` writes into their section
// `.sorvane_version` (64 bytes, the text ended by a zero byte); a program built and not packaged
// states the release number, APP_VERSION.
#pragma once

#include <cstddef>
#include <string>

namespace sorvane::bureau {

inline constexpr const char* SECTION_VERSION = ".sorvane_version";
inline constexpr std::size_t TAILLE_SECTION_VERSION = 64;

std::string version_programme();

}  // namespace sorvane::bureau
