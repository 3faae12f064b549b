#include "app/valeurs/caracteres.hpp"

namespace sorvane {

std::string premiers_caracteres(std::string_view texte, std::size_t n) {
  std::size_t i = 0, vus = 0;
  for (; i < texte.size(); ++i) {
    // A continuation byte belongs to the character begun before it.
    if ((static_cast<unsigned char>(texte[i]) & 0xC0) == 0x80) continue;
    if (vus == n) break;
    ++vus;
  }
  return std::string(texte.substr(0, i));
}

}  // namespace sorvane
