#include "desktop/version.hpp"

#include <array>
#include <cstring>

#include "app/cadre/application.hpp"

namespace {

constexpr std::array<char, sorvane::bureau::TAILLE_SECTION_VERSION> version_de_la_construction() {
  std::array<char, sorvane::bureau::TAILLE_SECTION_VERSION> v{};
  for (std::size_t i = 0; sorvane::APP_VERSION[i] != '\0' && i + 1 < v.size(); ++i) v[i] = sorvane::APP_VERSION[i];
  return v;
}

}  // namespace

// Writable and of external linkage, so that the compiler reads it from the file at run time
// rather than folding in the text it was built with: the packager rewrites these bytes.
extern "C" {
__attribute__((section(".sorvane_version"), used, aligned(1)))
std::array<char, sorvane::bureau::TAILLE_SECTION_VERSION> sorvane_version_inscrite = version_de_la_construction();
}

namespace sorvane::bureau {

std::string version_programme() {
  const char* octets = sorvane_version_inscrite.data();
  // The bytes are whatever the file holds now.
  asm volatile("" : "+r"(octets));
  return std::string(octets, strnlen(octets, TAILLE_SECTION_VERSION - 1));
}

}  // namespace sorvane::bureau
