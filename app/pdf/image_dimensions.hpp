// Pixel size of a PNG or JPEG image read from its header, without decoding the pixels.
// Header-only: the PDF engine and the workbook dressing both need it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace sorvane::image {

enum class Format { png, jpeg };

struct Dimensions {
  Format format;
  int largeur = 0, hauteur = 0;
};

// The format and size of `octets`, or none when they are neither a PNG nor a baseline or progressive
// JPEG with a readable frame header.
inline std::optional<Dimensions> dimensions_image(std::string_view octets) {
  auto u8 = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(octets[i])); };
  if (octets.size() >= 24 && octets.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8) &&
      octets.substr(12, 4) == "IHDR") {
    uint32_t l = (u8(16) << 24) | (u8(17) << 16) | (u8(18) << 8) | u8(19);
    uint32_t h = (u8(20) << 24) | (u8(21) << 16) | (u8(22) << 8) | u8(23);
    if (l == 0 || h == 0 || l > 1u << 20 || h > 1u << 20) return std::nullopt;
    return Dimensions{Format::png, static_cast<int>(l), static_cast<int>(h)};
  }
  if (octets.size() >= 4 && u8(0) == 0xFF && u8(1) == 0xD8) {
    size_t i = 2;
    while (i + 4 <= octets.size()) {
      if (u8(i) != 0xFF) return std::nullopt;
      uint32_t marqueur = u8(i + 1);
      if (marqueur == 0xFF) { ++i; continue; }
      if (marqueur == 0xD8 || (marqueur >= 0xD0 && marqueur <= 0xD7) || marqueur == 0x01) { i += 2; continue; }
      uint32_t longueur = (u8(i + 2) << 8) | u8(i + 3);
      if (longueur < 2) return std::nullopt;
      bool sof = marqueur >= 0xC0 && marqueur <= 0xCF && marqueur != 0xC4 && marqueur != 0xC8 && marqueur != 0xCC;
      if (sof) {
        if (i + 9 > octets.size()) return std::nullopt;
        int h = static_cast<int>((u8(i + 5) << 8) | u8(i + 6));
        int l = static_cast<int>((u8(i + 7) << 8) | u8(i + 8));
        if (l == 0 || h == 0) return std::nullopt;
        return Dimensions{Format::jpeg, l, h};
      }
      if (marqueur == 0xD9 || marqueur == 0xDA) return std::nullopt;
      i += 2 + longueur;
    }
  }
  return std::nullopt;
}

}  // namespace sorvane::image
