/*
 * Assembles PDF documents in memory with qpdf and draws the watermark page with cairo. Each input
 * is parsed into a Source that the Assemblage keeps, its pages are appended to one output
 * document, and that document is serialised on request. An overlay reaches only the pages present
 * when it is applied, so documents have to be added before it. Parsing and writing failures are
 * turned into runtime errors with a French message.
 */
#include "app/pdf/assemblage.hpp"

#include <cmath>
#include <cstdio>
#include <deque>
#include <stdexcept>

// qpdf: smart pointers are std::shared_ptr only (no legacy PointerHolder).
#define POINTERHOLDER_TRANSITION 4
#include <cairo.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "app/pdf/moteur.hpp"

namespace sorvane::pdf {

namespace {

// A document read from memory; qpdf reads the bytes in place, so they live beside it.
struct Source {
  // Declared before the QPDF so that it is destroyed after it. A Source stays behind a pointer
  // because moving a string can change the address of its bytes.
  std::string octets;
  QPDF qpdf;
};

std::unique_ptr<Source> lire(std::string octets) {
  auto s = std::make_unique<Source>();
  // The bytes must be in their final place before qpdf is given their address below.
  s->octets = std::move(octets);
  try {
    s->qpdf.setSuppressWarnings(true);
    s->qpdf.processMemoryFile("document", s->octets.data(), s->octets.size());
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("Document PDF illisible : ") + e.what());
  }
  return s;
}

}  // namespace

int nombre_pages_pdf(const std::string& pdf) {
  auto s = lire(pdf);
  return static_cast<int>(QPDFPageDocumentHelper(s->qpdf).getAllPages().size());
}

std::string page_filigrane(std::string_view texte) {
  MiseEnPage mp;  // A4 portrait
  std::string t(texte);
  auto fond = [t](Canevas& cv, int, int) {
    cairo_t* cr = cv.cr();
    // The text is drawn opaque into a group, which is then painted once at 25 %, so overlapping
    // glyphs do not come out darker.
    cairo_push_group(cr);
    cairo_translate(cr, cv.largeur_page / 2, cv.hauteur_page / 2);
    cairo_rotate(cr, -M_PI / 4);  // y goes down the page: a negative angle rises to the right
    const double l = cv.largeur_texte("Helvetica-Bold", 80, t);
    // The origin is now the middle of the page, so the text starts half its width to the left: a
    // width of 400 starts at -200.
    cv.texte("Helvetica-Bold", 80, Couleur{0.85, 0.15, 0.15}, -l / 2, 0, t);
    cairo_pop_group_to_source(cr);
    cairo_identity_matrix(cr);
    cairo_paint_with_alpha(cr, 0.25);
  };
  return construire_pdf(mp, {}, {}, fond);
}

// Copied pages can still draw their stream data from the source bytes at writing time, so sources
// and overlays are kept as long as the output document.
struct Assemblage::Impl {
  std::deque<std::unique_ptr<Source>> sources;
  QPDF sortie;
  std::deque<std::unique_ptr<Source>> calques;
};

Assemblage::Assemblage() : d_(std::make_unique<Impl>()) { d_->sortie.emptyPDF(); }
// Defined here, where Impl is complete, because the unique_ptr needs the full type to delete it.
Assemblage::~Assemblage() = default;

void Assemblage::ajouter(std::string pdf) {
  d_->sources.push_back(lire(std::move(pdf)));
  QPDFPageDocumentHelper dest(d_->sortie);
  // The false argument appends the page at the end rather than inserting it at the front.
  for (auto& p : QPDFPageDocumentHelper(d_->sources.back()->qpdf).getAllPages()) dest.addPage(p, false);
}

int Assemblage::nombre_pages() const {
  return static_cast<int>(QPDFPageDocumentHelper(d_->sortie).getAllPages().size());
}

void Assemblage::superposer(std::string pdf) {
  d_->calques.push_back(lire(std::move(pdf)));
  auto pages_calque = QPDFPageDocumentHelper(d_->calques.back()->qpdf).getAllPages();
  if (pages_calque.empty()) throw std::runtime_error("Le calque à superposer n'a aucune page.");
  QPDF& out = d_->sortie;
  const auto boite_calque = pages_calque.front().getMediaBox().getArrayAsRectangle();
  // The overlay is copied once as a form, and every page refers to that single object, so a long
  // document does not grow by one overlay per page.
  QPDFObjectHandle forme = out.copyForeignObject(pages_calque.front().getFormXObjectForPage());
  for (auto& page : QPDFPageDocumentHelper(out).getAllPages()) {
    // The true argument gives the page its own copy of resources that are inherited or shared, so
    // an entry added here does not show up in other pages' dictionaries.
    QPDFObjectHandle res = page.getAttribute("/Resources", true);
    if (!res.isDictionary()) {
      res = QPDFObjectHandle::newDictionary();
      page.getObjectHandle().replaceKey("/Resources", res);
    }
    QPDFObjectHandle xo = res.getKey("/XObject");
    if (!xo.isDictionary()) {
      xo = QPDFObjectHandle::newDictionary();
      res.replaceKey("/XObject", xo);
    }
    int suffixe = 0;
    // The name must be free in this page's resources: if /Fx0 is taken, by an earlier overlay for
    // instance, the next free number is used.
    std::string nom = res.getUniqueResourceName("/Fx", suffixe);
    xo.replaceKey(nom, forme);
    // The page's own drawing is closed in its graphics state before the overlay is painted.
    page.addPageContents(QPDFObjectHandle::newStream(&out, "q\n"), true);
    // Centred on the page, at its own size: on a page of another format (landscape) the overlay
    // would otherwise run off the page.
    const auto boite = page.getMediaBox().getArrayAsRectangle();
    // Comparing the sums of opposite edges aligns the centres even when a box does not start at 0.
    // A 595 × 842 overlay on an 842 × 595 page is shifted by 123.5 across and -123.5 up.
    const double dx = ((boite.llx + boite.urx) - (boite_calque.llx + boite_calque.urx)) / 2;
    const double dy = ((boite.lly + boite.ury) - (boite_calque.lly + boite_calque.ury)) / 2;
    char cm[96];
    std::snprintf(cm, sizeof cm, "1 0 0 1 %.4f %.4f cm\n", dx, dy);
    // The first Q closes the q placed ahead of the page's content, and the second q/Q pair
    // confines the shift to the overlay. The leading newline keeps Q apart from the page's last
    // operator.
    page.addPageContents(QPDFObjectHandle::newStream(&out, "\nQ\nq\n" + std::string(cm) + nom + " Do\nQ\n"), false);
  }
}

void Assemblage::definir_titre(std::string_view titre) {
  // A new dictionary replaces the whole /Info entry, so a second call leaves only the latest
  // title. The text is expected in UTF-8.
  auto info = QPDFObjectHandle::newDictionary();
  info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(std::string(titre)));
  d_->sortie.getTrailer().replaceKey("/Info", d_->sortie.makeIndirectObject(info));
}

std::string Assemblage::ecrire() {
  try {
    QPDFWriter w(d_->sortie);
    // Memory output has to be chosen before writing, and the buffer can be fetched only
    // afterwards.
    w.setOutputMemory();
    w.write();
    auto b = w.getBufferSharedPointer();
    // The size is passed explicitly because PDF data may contain zero bytes.
    return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("Assemblage du PDF impossible : ") + e.what());
  }
}

}  // namespace sorvane::pdf
