// Rich text written by users (cover page, attestation, notes, synthesis note) laid out as PDF
// through the flowable engine: gumbo parses the HTML, and its tree becomes paragraphs, headings,
// lists, tables and images.
//
// Understood: h1–h4 (h5/h6 as h4), p, div, blockquote, ul/ol/li, table/thead/tbody/tfoot/tr/td/th
// with `colspan` and the inline styles text-align, font-size, font-weight, font-style, color and
// background-color, strong/b, em/i, u, sub/sup, span and font (their colour), br, hr and img.
// Scripts, styles and anything else that is no rich text are skipped (the text is expected to
// have passed the sanitiser first).
//
// Images never reach the network: a `data:` address (base64 PNG or JPEG) is decoded, an address
// under "/static/" is read from the application's static folder when it names a file inside it,
// and anything else (an outside address, another server path, an unreadable image) leaves an
// empty 1 × 1 point box. A paragraph taller than a page is split between lines of words so that
// no text is refused for its length.
//
// Thread safety: pure functions; each call builds its own document.
#pragma once

#include <string>
#include <string_view>

#include "app/pdf/moteur.hpp"

namespace sorvane::pdf {

struct OptionsHtml {
  std::string dossier_static;      // the folder that "/static/…" addresses name; empty: none
  double hauteur_cadre = 0;        // height of the page frame, for the page breaks before h2
  double taille_corps = 11;        // body text size, points
  bool saut_avant_h2 = true;       // every h2 but the first opens a page
};

// The story of an HTML fragment.
Story html_vers_story(std::string_view html, const OptionsHtml& options);

// The whole PDF of an HTML fragment: A4 portrait, margins 20 mm top and bottom and 15 mm on the
// sides, Helvetica 11 pt in #1a202c, every h2 but the first opening a new page. Throws
// std::runtime_error "Erreur de conversion HTML → PDF" when the layout fails.
std::string html_vers_pdf(std::string_view html, const std::string& dossier_static);

}  // namespace sorvane::pdf
