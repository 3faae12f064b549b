/*
 * Cleans and measures text, and sends each drawing call of a page to whichever output the Canevas
 * holds. Text passes through the UTF-8 check first, because a single character cairo refuses would
 * stop all later drawing. The direct writer comes first, then the cairo context; with neither,
 * nothing is drawn and text is only checked against the fonts. Measuring and probing share the
 * flag direct_possible, which is cleared here and never set again. Path calls build up a path that
 * remplir or tracer then consumes.
 */
#include "app/pdf/moteur.hpp"

#include <cairo-pdf.h>
#include <cairo.h>
#include <hb.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <unordered_map>

#include "app/pdf/ecriture_directe.hpp"
#include "app/pdf/moteur_interne.hpp"
#include "app/pdf/polices.hpp"

namespace sorvane::pdf {

// Decodes one UTF-8 character at `i` (advancing it); invalid bytes give U+FFFD.
char32_t lire_utf8(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // Payload of the k-th byte after the lead, or -1 past the end or when it is not a continuation
  // byte, so a truncated sequence is never read beyond the view.
  auto suite = [&](size_t k) -> int {
    if (i + k >= s.size()) return -1;
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    return (d & 0xC0) == 0x80 ? (d & 0x3F) : -1;
  };
  if (c < 0x80) { ++i; return c; }
  if ((c & 0xE0) == 0xC0) {
    int a = suite(1);
    // Lead bytes C0 and C1 could only encode ASCII in two bytes, hence the C2 floor. C3 A9 gives
    // (3 << 6) | 0x29 = U+00E9.
    if (a >= 0 && c >= 0xC2) { i += 2; return ((c & 0x1F) << 6) | a; }
  } else if ((c & 0xF0) == 0xE0) {
    int a = suite(1), b = suite(2);
    if (a >= 0 && b >= 0) {
      char32_t v = ((c & 0x0F) << 12) | (a << 6) | b;
      // Refuses overlong forms and the surrogates, which are not characters in UTF-8.
      if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) { i += 3; return v; }
    }
  } else if ((c & 0xF8) == 0xF0) {
    int a = suite(1), b = suite(2), d = suite(3);
    if (a >= 0 && b >= 0 && d >= 0) {
      char32_t v = ((c & 0x07) << 18) | (a << 12) | (b << 6) | d;
      if (v >= 0x10000 && v <= 0x10FFFF) { i += 4; return v; }
    }
  }
  // Only one byte is skipped, so decoding picks up again at the next possible lead byte: a lone E2
  // 82 yields two U+FFFD. The caller must ensure i < s.size().
  ++i;
  return 0xFFFD;
}

// Writes the shortest form and checks nothing: U+20AC becomes E2 82 AC. Callers pass values that
// lire_utf8 has already validated.
void ecrire_utf8(std::string& out, char32_t c) {
  if (c < 0x80) out += static_cast<char>(c);
  else if (c < 0x800) { out += static_cast<char>(0xC0 | (c >> 6)); out += static_cast<char>(0x80 | (c & 0x3F)); }
  else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// What cairo refuses in text: the noncharacters (U+FDD0–U+FDEF and the last two code points of
// every plane). One of them puts the context in error and every later drawing call does nothing.
bool non_caractere(char32_t c) { return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE; }

// Whether `s` is UTF-8 without noncharacters, i.e. can be handed to cairo and pango as it stands.
bool dessinable(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) { ++i; continue; }
    size_t avant = i;
    char32_t c = lire_utf8(s, i);
    // U+FFFD may be a decoding failure or a character really typed as EF BF BD; comparing the
    // source bytes tells them apart, so the typed one is accepted.
    if (non_caractere(c) || (c == 0xFFFD && s.compare(avant, 3, "\xEF\xBF\xBD") != 0)) return false;
  }
  return true;
}

// The PDF core fonts and their metric twins.
DescriptionPolice decrire_police(std::string_view nom) {
  struct E { const char* nom; DescriptionPolice d; };
  static const E table[] = {
      {"Helvetica", {"Liberation Sans", PANGO_WEIGHT_NORMAL, PANGO_STYLE_NORMAL}},
      {"Helvetica-Bold", {"Liberation Sans", PANGO_WEIGHT_BOLD, PANGO_STYLE_NORMAL}},
      {"Helvetica-Oblique", {"Liberation Sans", PANGO_WEIGHT_NORMAL, PANGO_STYLE_ITALIC}},
      {"Helvetica-BoldOblique", {"Liberation Sans", PANGO_WEIGHT_BOLD, PANGO_STYLE_ITALIC}},
      {"Times-Roman", {"Liberation Serif", PANGO_WEIGHT_NORMAL, PANGO_STYLE_NORMAL}},
      {"Times-Bold", {"Liberation Serif", PANGO_WEIGHT_BOLD, PANGO_STYLE_NORMAL}},
      {"Times-Italic", {"Liberation Serif", PANGO_WEIGHT_NORMAL, PANGO_STYLE_ITALIC}},
      {"Times-BoldItalic", {"Liberation Serif", PANGO_WEIGHT_BOLD, PANGO_STYLE_ITALIC}},
      {"Courier", {"Liberation Mono", PANGO_WEIGHT_NORMAL, PANGO_STYLE_NORMAL}},
      {"Courier-Bold", {"Liberation Mono", PANGO_WEIGHT_BOLD, PANGO_STYLE_NORMAL}},
      {"Courier-Oblique", {"Liberation Mono", PANGO_WEIGHT_NORMAL, PANGO_STYLE_ITALIC}},
      {"Courier-BoldOblique", {"Liberation Mono", PANGO_WEIGHT_BOLD, PANGO_STYLE_ITALIC}},
  };
  // Names match exactly, case included; an unlisted one throws rather than falling back on a
  // default font.
  for (const auto& e : table)
    if (nom == e.nom) return e.d;
  throw std::invalid_argument("Police inconnue : " + std::string(nom));
}

// ---- Colours and small helpers -----------------------------------------------------------------

std::string texte_dessinable(std::string_view s) {
  if (dessinable(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    char32_t c = lire_utf8(s, i);
    ecrire_utf8(out, non_caractere(c) ? 0xFFFD : c);
  }
  return out;
}

// Two hex digits make one component: in "#1a202c", 1a is 1 × 16 + 10 = 26, stored as 26 / 255.
Couleur Couleur::hex(std::string_view t) {
  auto chiffre = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (t.size() != 7 || t[0] != '#') throw std::invalid_argument("Couleur invalide : " + std::string(t));
  int v[6];
  for (int i = 0; i < 6; ++i) {
    v[i] = chiffre(t[i + 1]);
    if (v[i] < 0) throw std::invalid_argument("Couleur invalide : " + std::string(t));
  }
  return Couleur{(v[0] * 16 + v[1]) / 255.0, (v[2] * 16 + v[3]) / 255.0, (v[4] * 16 + v[5]) / 255.0};
}

std::string Couleur::hexval() const {
  // Rounding rather than truncating lets a colour read by hex come back unchanged despite
  // floating-point error. The clamp keeps each component to two digits, which the 8-byte buffer
  // relies on.
  auto octet = [](double c) { return static_cast<int>(std::lround(std::clamp(c, 0.0, 1.0) * 255.0)); };
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", octet(r), octet(g), octet(b));
  return buf;
}

// Working byte by byte is sound because UTF-8 multibyte sequences contain no ASCII bytes. Text
// already escaped is escaped again: "&amp;" becomes "&amp;amp;".
std::string echapper_markup(std::string_view texte) {
  std::string out;
  out.reserve(texte.size() + 8);
  for (char c : texte) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

void source_couleur(cairo_t* cr, const Couleur& c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

Canevas::Canevas(cairo_t* cr) : cr_(cr), polices_(std::make_unique<Polices>()) {}
// Defined here, where Polices is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
Canevas::~Canevas() = default;

double Canevas::largeur_texte(std::string_view police, double taille, std::string_view texte) {
  std::string propre;
  // `propre` owns the cleaned bytes that `texte` then views, so it must outlive every use below.
  if (!dessinable(texte)) texte = propre = texte_dessinable(texte);
  auto& p = polices_->police(police);
  double l = polices_->largeur_unitaire(p, texte);
  // The unit width is for a size of 1 point, so it scales linearly; a negative value means the
  // font's own metrics cannot measure this text.
  if (l >= 0) return l * taille;
  direct_possible = false;  // another font through pango: cairo draws it
  PangoLayout* lay = polices_->layout_simple(police, taille, texte);
  PangoRectangle logique;
  pango_layout_get_extents(lay, nullptr, &logique);
  g_object_unref(lay);
  // The logical width counts advances, blanks included, unlike the ink box; pango expresses it in
  // 1/PANGO_SCALE of a point.
  return logique.width / static_cast<double>(PANGO_SCALE);
}

void Canevas::texte(std::string_view police, double taille, const Couleur& couleur, double x, double y,
                    std::string_view t) {
  if (t.empty()) return;
  std::string propre;
  if (!dessinable(t)) t = propre = texte_dessinable(t);
  auto& p = polices_->police(police);
  if (direct_) {
    if (polices_->dessiner_direct(*direct_, p, taille, couleur, x, y, t)) return;
    // There is no fallback at this point: cr_ is null while the direct writer is in use, so
    // failing beats losing text silently.
    throw std::runtime_error("Écriture du PDF impossible : un texte n'a pas pu être dessiné.");
  }
  if (!cr_) {
    if (!polices_->couvre(p, t)) direct_possible = false;
    return;
  }
  if (polices_->profondeur_lot > 0) {
    if (polices_->ajouter_au_lot(p, taille, couleur, x, y, t)) return;
    // Text the batch refuses is drawn at once, so what was gathered earlier is flushed first to
    // keep the drawing order.
    polices_->vider_lots(cr_);
  }
  source_couleur(cr_, couleur);
  if (polices_->dessiner(cr_, p, taille, x, y, t)) return;
  PangoLayout* lay = polices_->layout_simple(police, taille, t);
  PangoLayoutLine* ligne = pango_layout_get_line_readonly(lay, 0);
  cairo_move_to(cr_, x, y);
  // This call places the baseline at the current point, matching the meaning of y. The line
  // belongs to the layout, which is therefore released only afterwards.
  pango_cairo_show_layout_line(cr_, ligne);
  g_object_unref(lay);
}

void Canevas::commencer_lot() { ++polices_->profondeur_lot; }

void Canevas::terminer_lot() {
  // An end without a matching start is ignored, and only the return to depth zero flushes.
  if (polices_->profondeur_lot > 0 && --polices_->profondeur_lot == 0 && cr_) polices_->vider_lots(cr_);
}

void Canevas::verifier_texte(std::string_view police, std::string_view t) {
  // Once the flag is cleared no later text can restore it, so the font lookup is skipped.
  if (!direct_possible || t.empty()) return;
  std::string propre;
  if (!dessinable(t)) t = propre = texte_dessinable(t);
  if (!polices_->couvre(polices_->police(police), t)) direct_possible = false;
}

void Canevas::rectangle(double x, double y, double l, double h) {
  if (direct_) direct_->rectangle(x, y, l, h);
  else if (cr_) cairo_rectangle(cr_, x, y, l, h);
}

void Canevas::deplacer(double x, double y) {
  if (direct_) direct_->deplacer(x, y);
  else if (cr_) cairo_move_to(cr_, x, y);
}

void Canevas::ligne_vers(double x, double y) {
  if (direct_) direct_->ligne_vers(x, y);
  else if (cr_) cairo_line_to(cr_, x, y);
}

void Canevas::remplir(const Couleur& c) {
  if (direct_) direct_->remplir(c);
  else if (cr_) {
    source_couleur(cr_, c);
    // cairo_fill and cairo_stroke both clear the current path, so the next shape starts afresh.
    cairo_fill(cr_);
  }
}

void Canevas::tracer(const Couleur& c, double epaisseur, Bout bout) {
  // The numeric value of Bout is passed on, so reordering the enum changes what the writer
  // receives.
  if (direct_) direct_->tracer(c, epaisseur, static_cast<int>(bout));
  else if (cr_) {
    source_couleur(cr_, c);
    cairo_set_line_width(cr_, epaisseur);
    cairo_set_line_cap(cr_, bout == Bout::rond ? CAIRO_LINE_CAP_ROUND
                            : bout == Bout::carre ? CAIRO_LINE_CAP_SQUARE : CAIRO_LINE_CAP_BUTT);
    cairo_stroke(cr_);
  }
}

// Each call needs a matching restaurer; cairo puts the context in error on a restore without a
// save.
void Canevas::sauver() {
  if (direct_) direct_->sauver();
  else if (cr_) cairo_save(cr_);
}

void Canevas::restaurer() {
  if (direct_) direct_->restaurer();
  else if (cr_) cairo_restore(cr_);
}

void Canevas::texte_droite(std::string_view police, double taille, const Couleur& couleur, double x, double y,
                           std::string_view t) {
  // Measured with the same font and size as the drawing, so the text ends at x: 40 points wide
  // with x = 500, it starts at 460.
  texte(police, taille, couleur, x - largeur_texte(police, taille, t), y, t);
}

}  // namespace sorvane::pdf
