// Joining finished PDF documents into one (qpdf): pages copied as they are, in the order they are
// added, an overlay stamped on every page, the page count of a document. Everything stays in
// memory; nothing is written to disk.
//
// Thread safety: one Assemblage belongs to one thread; the free functions may run anywhere.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace sorvane::pdf {

// The number of pages of a PDF document. Throws std::runtime_error (French message) when the
// bytes are not a readable PDF.
int nombre_pages_pdf(const std::string& pdf);

// One A4 portrait page whose only content is `texte` in Helvetica bold 80 pt, light red at 25 %
// opacity, centred on the middle of the page and rising at 45 degrees.
std::string page_filigrane(std::string_view texte);

class Assemblage {
 public:
  Assemblage();
  ~Assemblage();
  Assemblage(const Assemblage&) = delete;
  Assemblage& operator=(const Assemblage&) = delete;

  // Appends every page of `pdf`, in order. Throws std::runtime_error on an unreadable document.
  void ajouter(std::string pdf);
  int nombre_pages() const;
  // Paints the first page of `pdf` over every page added so far, at its own size and centred on
  // each page (a portrait overlay stays whole on a landscape page).
  void superposer(std::string pdf);
  // The document's title (its metadata), written with the document; none when never set.
  void definir_titre(std::string_view titre);
  // The assembled document.
  std::string ecrire();

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace sorvane::pdf
