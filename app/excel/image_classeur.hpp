// Images placed in workbooks (the cabinet's logo): checked by decoding every pixel, since a
// spreadsheet shows an image it cannot decode as a broken frame, and measured with the resolution
// the writer will apply to them.
//
// Thread safety: no shared state.
#pragma once

#include <optional>
#include <string_view>

#include "app/pdf/image_dimensions.hpp"

namespace sorvane::excel {

struct ImageDecodee {
  image::Format format;
  int largeur = 0, hauteur = 0;  // pixels
  // Dots per inch as the workbook writer reads them (PNG pHYs in metres, JPEG JFIF in inches or
  // centimetres); 96 when the file states none. The writer draws a pixel at 96 / dpi screen pixels.
  double dpi_x = 96, dpi_y = 96;
};

// The image's description once all its pixels decoded without error; none for anything else
// (another format, a truncated or corrupt file, more than 40 million pixels).
std::optional<ImageDecodee> decoder_image(std::string_view octets);

}  // namespace sorvane::excel
