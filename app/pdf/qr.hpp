// A QR code drawn as vector squares: error correction M, the smallest version that holds the
// text (8-bit mode, so the text is encoded exactly as given), a quiet zone of 4 modules, the
// whole symbol fitted in a square of `cote` points.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/pdf/moteur.hpp"

namespace sorvane::pdf {

// The modules of the symbol, quiet zone included, row by row (true: dark).
struct MatriceQR {
  int cote = 0;
  std::vector<bool> modules;
  bool sombre(int x, int y) const { return modules[static_cast<size_t>(y) * cote + x]; }
};

// Encodes `texte`; throws std::runtime_error (French message) when it cannot (empty or too long).
MatriceQR encoder_qr(const std::string& texte);

class CodeQR : public Flowable {
 public:
  // Encodes at once, so that a text that cannot be encoded fails here, before any layout.
  CodeQR(const std::string& texte, double cote);
  Taille envelopper(Canevas&, double, double) override { return {cote_, cote_}; }
  void dessiner(Canevas& cv, double x, double y, double largeur) override;

 private:
  MatriceQR matrice_;
  double cote_;
};

}  // namespace sorvane::pdf
