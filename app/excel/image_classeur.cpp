#include "app/excel/image_classeur.hpp"

#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace sorvane::excel {

namespace {

constexpr double PIXELS_MAX = 40e6;

uint32_t be32(std::string_view o, size_t i) {
  auto u = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(o[i + k])); };
  return (u(0) << 24) | (u(1) << 16) | (u(2) << 8) | u(3);
}

// The pHYs chunk's resolution when it is given per metre.
void resolution_png(std::string_view o, ImageDecodee& r) {
  for (size_t i = 8; i + 12 <= o.size();) {
    uint32_t longueur = be32(o, i);
    std::string_view type = o.substr(i + 4, 4);
    if (type == "pHYs" && longueur == 9 && i + 8 + 9 <= o.size()) {
      uint32_t x = be32(o, i + 8), y = be32(o, i + 12);
      if (o[i + 16] == 1 && x > 0 && y > 0) {
        r.dpi_x = x * 0.0254;
        r.dpi_y = y * 0.0254;
      }
      return;
    }
    if (type == "IEND" || longueur > o.size()) return;
    i += 12 + static_cast<size_t>(longueur);
  }
}

bool decoder_png(std::string_view o, ImageDecodee& r) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, o.data(), o.size())) return false;
  if (static_cast<double>(img.width) * img.height > PIXELS_MAX) {
    png_image_free(&img);
    return false;
  }
  img.format = PNG_FORMAT_GRAY;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, pixels.data(), 0, nullptr)) return false;
  r.largeur = static_cast<int>(img.width);
  r.hauteur = static_cast<int>(img.height);
  resolution_png(o, r);
  return true;
}

// libjpeg reports errors, and warnings about corrupt data, through these: both end the decoding.
struct ErreurJpeg {
  jpeg_error_mgr mgr;
  std::jmp_buf saut;
};
[[noreturn]] void sortir(j_common_ptr c) { std::longjmp(reinterpret_cast<ErreurJpeg*>(c->err)->saut, 1); }
void message(j_common_ptr c, int niveau) {
  if (niveau < 0) sortir(c);
}

// No object with a destructor lives in this function: a jump out of libjpeg skips nothing.
bool decoder_jpeg(std::string_view o, ImageDecodee& r) {
  jpeg_decompress_struct ci;
  ErreurJpeg err;
  ci.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = sortir;
  err.mgr.emit_message = message;
  if (setjmp(err.saut)) {
    jpeg_destroy_decompress(&ci);
    return false;
  }
  jpeg_create_decompress(&ci);
  jpeg_mem_src(&ci, reinterpret_cast<const unsigned char*>(o.data()), static_cast<unsigned long>(o.size()));
  jpeg_read_header(&ci, TRUE);
  if (static_cast<double>(ci.image_width) * ci.image_height > PIXELS_MAX) {
    jpeg_destroy_decompress(&ci);
    return false;
  }
  jpeg_start_decompress(&ci);
  JSAMPARRAY ligne = (*ci.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&ci), JPOOL_IMAGE,
                                              ci.output_width * static_cast<JDIMENSION>(ci.output_components), 1);
  while (ci.output_scanline < ci.output_height) jpeg_read_scanlines(&ci, ligne, 1);
  jpeg_finish_decompress(&ci);
  r.largeur = static_cast<int>(ci.image_width);
  r.hauteur = static_cast<int>(ci.image_height);
  if (ci.saw_JFIF_marker && ci.X_density > 0 && ci.Y_density > 0 && (ci.density_unit == 1 || ci.density_unit == 2)) {
    const double f = ci.density_unit == 2 ? 2.54 : 1.0;
    r.dpi_x = ci.X_density * f;
    r.dpi_y = ci.Y_density * f;
  }
  jpeg_destroy_decompress(&ci);
  return true;
}

}  // namespace

std::optional<ImageDecodee> decoder_image(std::string_view octets) {
  auto dim = image::dimensions_image(octets);
  if (!dim) return std::nullopt;
  ImageDecodee r{dim->format};
  bool ok = dim->format == image::Format::png ? decoder_png(octets, r) : decoder_jpeg(octets, r);
  if (!ok || r.largeur <= 0 || r.hauteur <= 0) return std::nullopt;
  return r;
}

}  // namespace sorvane::excel
