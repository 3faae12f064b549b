/*
 * Turns a text into a matrix of modules when the flowable is built, then paints that matrix with
 * cairo. The quiet zone is stored in the matrix as light modules, so drawing needs no margin of
 * its own: one module size scales everything.
 */
#include "app/pdf/qr.hpp"

#include <cairo.h>
#include <qrencode.h>

#include <stdexcept>

namespace sorvane::pdf {

namespace {
constexpr int ZONE_CALME = 4;
}

MatriceQR encoder_qr(const std::string& texte) {
  if (texte.empty()) throw std::runtime_error("Code QR vide.");
  QRcode* qr = QRcode_encodeData(static_cast<int>(texte.size()), reinterpret_cast<const unsigned char*>(texte.data()), 0,
                                 QR_ECLEVEL_M);
  if (!qr) throw std::runtime_error("Texte trop long pour un code QR.");
  MatriceQR m;
  // The smallest symbol is 21 modules wide, so its matrix has a side of 21 + 2 * 4 = 29.
  m.cote = qr->width + 2 * ZONE_CALME;
  m.modules.assign(static_cast<size_t>(m.cote) * m.cote, false);
  // libqrencode keeps a module's colour in the lowest bit of its byte; the other bits describe its
  // role and are masked off.
  for (int y = 0; y < qr->width; ++y)
    for (int x = 0; x < qr->width; ++x)
      if (qr->data[y * qr->width + x] & 1)
        m.modules[static_cast<size_t>(y + ZONE_CALME) * m.cote + x + ZONE_CALME] = true;
  QRcode_free(qr);
  return m;
}

CodeQR::CodeQR(const std::string& texte, double cote) : matrice_(encoder_qr(texte)), cote_(cote) {}

void CodeQR::dessiner(Canevas& cv, double x, double y, double) {
  cairo_t* cr = cv.cr();
  const double module = cote_ / matrice_.cote;
  cairo_save(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_rectangle(cr, x, y, cote_, cote_);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  // Runs of dark modules in a row make one rectangle each: fewer paths, no hairline seams.
  for (int j = 0; j < matrice_.cote; ++j) {
    int i = 0;
    while (i < matrice_.cote) {
      if (!matrice_.sombre(i, j)) {
        ++i;
        continue;
      }
      int fin = i;
      while (fin < matrice_.cote && matrice_.sombre(fin, j)) ++fin;
      cairo_rectangle(cr, x + i * module, y + j * module, (fin - i) * module, module);
      i = fin;
    }
  }
  // All the rectangles form one path, filled once.
  cairo_fill(cr);
  cairo_restore(cr);
}

}  // namespace sorvane::pdf
