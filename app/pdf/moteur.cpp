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
#include "app/pdf/image_dimensions.hpp"

namespace sorvane::pdf {

namespace {

constexpr double FUZZ = 1e-6;

// Decodes one UTF-8 character at `i` (advancing it); invalid bytes give U+FFFD.
char32_t lire_utf8(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  auto suite = [&](size_t k) -> int {
    if (i + k >= s.size()) return -1;
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    return (d & 0xC0) == 0x80 ? (d & 0x3F) : -1;
  };
  if (c < 0x80) { ++i; return c; }
  if ((c & 0xE0) == 0xC0) {
    int a = suite(1);
    if (a >= 0 && c >= 0xC2) { i += 2; return ((c & 0x1F) << 6) | a; }
  } else if ((c & 0xF0) == 0xE0) {
    int a = suite(1), b = suite(2);
    if (a >= 0 && b >= 0) {
      char32_t v = ((c & 0x0F) << 12) | (a << 6) | b;
      if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) { i += 3; return v; }
    }
  } else if ((c & 0xF8) == 0xF0) {
    int a = suite(1), b = suite(2), d = suite(3);
    if (a >= 0 && b >= 0 && d >= 0) {
      char32_t v = ((c & 0x07) << 18) | (a << 12) | (b << 6) | d;
      if (v >= 0x10000 && v <= 0x10FFFF) { i += 4; return v; }
    }
  }
  ++i;
  return 0xFFFD;
}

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
    if (non_caractere(c) || (c == 0xFFFD && s.compare(avant, 3, "\xEF\xBF\xBD") != 0)) return false;
  }
  return true;
}

struct DescriptionPolice {
  const char* famille;
  PangoWeight poids;
  PangoStyle style;
};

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
  for (const auto& e : table)
    if (nom == e.nom) return e.d;
  throw std::invalid_argument("Police inconnue : " + std::string(nom));
}

}  // namespace

// ---- Fonts -------------------------------------------------------------------------------------

// Glyphs and advances of the core fonts, looked up once per character: plain table text is drawn
// glyph by glyph without going through pango's shaping, which is what makes large tables cheap.
// Text holding a character that the font lacks goes through pango, which falls back on another font.
//
// Glyphs are handed to cairo without their text when the text a PDF reader gets back from the
// glyph (cairo maps a glyph to the lowest character code that the font's table gives it) is the
// character drawn: cairo's PDF output then skips its per-character text bookkeeping, a fifth of
// its cost on a large table. Other text (a character sharing its glyph with a lower code, or
// outside the first 0x250 codes, where we do not look) goes with its text, as typed.
class Polices {
 public:
  struct Glyphe {
    uint32_t index = 0;
    double avance = 0;  // for a size of 1 point
    bool connu = false;
    bool fidele = false;  // the lowest code of this glyph in the font is this character
  };
  struct Police {
    cairo_font_face_t* face = nullptr;
    cairo_scaled_font_t* mesure = nullptr;  // at 1000 points
    PangoFontDescription* description = nullptr;
    hb_face_t* hb = nullptr;  // the same face, for our own writer
    bool direct = false;      // our own writer can embed it
    int numero_direct = -1;   // its number in our own writer
    std::array<Glyphe, 0x250> bas{};
    std::unordered_map<char32_t, Glyphe> hauts;
  };

  Polices() {
    fontmap_ = pango_cairo_font_map_get_default();
    contexte_ = pango_font_map_create_context(fontmap_);
    options_ = cairo_font_options_create();
    cairo_font_options_set_hint_style(options_, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options_, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options_, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(contexte_, options_);
    pango_cairo_context_set_resolution(contexte_, 72.0);
  }
  ~Polices() {
    for (auto& [nom, p] : polices_) {
      if (p->mesure) cairo_scaled_font_destroy(p->mesure);
      if (p->face) cairo_font_face_destroy(p->face);
      if (p->hb) hb_face_destroy(p->hb);
      if (p->description) pango_font_description_free(p->description);
    }
    g_object_unref(contexte_);
    cairo_font_options_destroy(options_);
  }

  PangoContext* contexte() const { return contexte_; }
  const cairo_font_options_t* options() const { return options_; }

  Police& police(std::string_view nom) {
    if (derniere_ && nom == dernier_nom_) return *derniere_;
    auto it = polices_.find(std::string(nom));
    if (it == polices_.end()) {
      auto d = decrire_police(nom);
      auto p = std::make_unique<Police>();
      p->description = pango_font_description_new();
      pango_font_description_set_family(p->description, d.famille);
      pango_font_description_set_weight(p->description, d.poids);
      pango_font_description_set_style(p->description, d.style);
      pango_font_description_set_size(p->description, 1000 * PANGO_SCALE);
      PangoFont* pf = pango_font_map_load_font(fontmap_, contexte_, p->description);
      if (!pf) throw std::runtime_error("Police introuvable : " + std::string(d.famille));
      cairo_scaled_font_t* sf = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(pf));
      p->face = cairo_font_face_reference(cairo_scaled_font_get_font_face(sf));
      if (hb_font_t* hf = pango_font_get_hb_font(pf)) {
        p->hb = hb_face_reference(hb_font_get_face(hf));
        p->direct = EcrivainDirect::face_acceptee(p->hb);
      }
      g_object_unref(pf);
      cairo_matrix_t m, id;
      cairo_matrix_init_scale(&m, 1000, 1000);
      cairo_matrix_init_identity(&id);
      p->mesure = cairo_scaled_font_create(p->face, &m, &id, options_);
      // Which of the first codes read back as themselves: each glyph's lowest code among them.
      std::unordered_map<uint32_t, char32_t> premier_code;
      for (char32_t c = 0; c < p->bas.size(); ++c) {
        glyphe(*p, c);
        Glyphe& g = p->bas[c];
        if (g.index != 0) g.fidele = premier_code.emplace(g.index, c).second;
      }
      it = polices_.emplace(std::string(nom), std::move(p)).first;
    }
    dernier_nom_ = it->first;
    derniere_ = it->second.get();
    return *derniere_;
  }

  const Glyphe& glyphe(Police& p, char32_t c) {
    Glyphe* g;
    if (c < p.bas.size()) g = &p.bas[c];
    else g = &p.hauts[c];
    if (!g->connu) {
      std::string u;
      ecrire_utf8(u, c);
      cairo_glyph_t* glyphes = nullptr;
      int n = 0;
      g->connu = true;
      if (cairo_scaled_font_text_to_glyphs(p.mesure, 0, 0, u.data(), static_cast<int>(u.size()), &glyphes, &n,
                                           nullptr, nullptr, nullptr) == CAIRO_STATUS_SUCCESS && n == 1) {
        g->index = static_cast<uint32_t>(glyphes[0].index);
        cairo_text_extents_t e;
        cairo_scaled_font_glyph_extents(p.mesure, glyphes, 1, &e);
        g->avance = e.x_advance / 1000.0;
      }
      if (glyphes) cairo_glyph_free(glyphes);
    }
    return *g;
  }

  // Width of `texte` at size 1, or a negative value when the font lacks one of its characters.
  double largeur_unitaire(Police& p, std::string_view texte) {
    double l = 0;
    for (size_t i = 0; i < texte.size();) {
      char32_t c = lire_utf8(texte, i);
      const Glyphe& g = glyphe(p, c);
      if (g.index == 0) return -1;
      l += g.avance;
    }
    return l;
  }

  PangoLayout* layout_simple(std::string_view police_nom, double taille, std::string_view texte) {
    auto d = decrire_police(police_nom);
    PangoLayout* lay = pango_layout_new(contexte_);
    PangoFontDescription* fd = pango_font_description_new();
    pango_font_description_set_family(fd, d.famille);
    pango_font_description_set_weight(fd, d.poids);
    pango_font_description_set_style(fd, d.style);
    pango_font_description_set_size(fd, static_cast<int>(std::lround(taille * PANGO_SCALE)));
    pango_layout_set_font_description(lay, fd);
    pango_font_description_free(fd);
    pango_layout_set_text(lay, texte.data(), static_cast<int>(texte.size()));
    return lay;
  }

  // Within a batch, text is gathered by font, size and colour and drawn by vider_lots: one
  // drawing call for a page of a table's cells instead of one per cell, the PDF surface's cost
  // being mostly per call. Returns false (adding nothing) when a character is missing.
  bool ajouter_au_lot(Police& p, double taille, const Couleur& couleur, double x, double y, std::string_view texte) {
    Lot* lot = nullptr;
    for (auto& l : lots_)
      if (l.police == &p && l.taille == taille && l.couleur == couleur) { lot = &l; break; }
    if (!lot) lot = &lots_.emplace_back(Lot{&p, taille, couleur, {}, {}, {}, false});
    const size_t n_glyphes = lot->glyphes.size(), n_texte = lot->texte.size();
    if (!preparer(p, taille, x, y, texte, lot->glyphes, lot->grappes, lot->texte, lot->avec_texte)) {
      lot->glyphes.resize(n_glyphes);
      lot->grappes.resize(n_glyphes);
      lot->texte.resize(n_texte);
      return false;
    }
    return true;
  }

  void vider_lots(cairo_t* cr) {
    for (auto& l : lots_) {
      if (l.glyphes.empty()) continue;
      cairo_set_source_rgb(cr, l.couleur.r, l.couleur.g, l.couleur.b);
      montrer(cr, *l.police, l.taille, l.texte, l.glyphes, l.grappes, l.avec_texte);
    }
    lots_.clear();
  }

  int profondeur_lot = 0;

  // Whether our own writer can draw `texte` in `p`: the font embeds and has every character.
  bool couvre(Police& p, std::string_view texte) {
    if (!p.direct) return false;
    for (size_t i = 0; i < texte.size();) {
      char32_t c = lire_utf8(texte, i);
      if (glyphe(p, c).index == 0) return false;
    }
    return true;
  }

  // Draws with our own writer; returns false (drawing nothing) when it cannot.
  bool dessiner_direct(EcrivainDirect& e, Police& p, double taille, const Couleur& couleur, double x, double y,
                       std::string_view texte) {
    if (!p.direct) return false;
    directs_.clear();
    for (size_t i = 0; i < texte.size();) {
      char32_t c = lire_utf8(texte, i);
      const Glyphe& g = glyphe(p, c);
      if (g.index == 0) return false;
      directs_.push_back(GlypheDirect{g.index, c});
    }
    if (p.numero_direct < 0) p.numero_direct = e.police(p.hb);
    e.texte(p.numero_direct, taille, couleur, x, y, directs_.data(), directs_.size());
    return true;
  }

  // Draws with the glyph cache; returns false (drawing nothing) when a character is missing.
  bool dessiner(cairo_t* cr, Police& p, double taille, double x, double y, std::string_view texte) {
    glyphes_.clear();
    grappes_.clear();
    texte_.clear();
    bool avec_texte = false;
    if (!preparer(p, taille, x, y, texte, glyphes_, grappes_, texte_, avec_texte)) return false;
    if (!glyphes_.empty()) montrer(cr, p, taille, texte_, glyphes_, grappes_, avec_texte);
    return true;
  }

 private:
  // Appends the glyphs of `texte` from (x, y), their clusters and the text they stand for, and sets
  // `avec_texte` when a glyph does not read back as its character; false when the font lacks one
  // of its characters (what was appended is then to be dropped).
  bool preparer(Police& p, double taille, double x, double y, std::string_view texte, std::vector<cairo_glyph_t>& glyphes,
                std::vector<cairo_text_cluster_t>& grappes, std::string& sortie, bool& avec_texte) {
    double cx = x;
    for (size_t i = 0; i < texte.size();) {
      size_t avant = i;
      char32_t c = lire_utf8(texte, i);
      const Glyphe* g = &glyphe(p, c);
      if (g->index == 0) return false;
      // The no-break space of amounts is drawn as the space it looks like (same advance): the
      // latin subset that cairo makes of a font holds one blank, and every other glyph of one
      // makes it switch to another subset and back (most of a ledger's drawing operators). Text
      // extraction reads a space either way.
      bool comme_espace = false;
      if (c == 0xA0) {
        const Glyphe& espace = glyphe(p, ' ');
        comme_espace = espace.index != 0 && espace.avance == g->avance;
        if (comme_espace) g = &espace;
      }
      glyphes.push_back(cairo_glyph_t{g->index, cx, y});
      avec_texte |= !g->fidele;
      if (comme_espace) {
        sortie += ' ';
        grappes.push_back(cairo_text_cluster_t{1, 1});
      } else {
        sortie.append(texte.substr(avant, i - avant));
        grappes.push_back(cairo_text_cluster_t{static_cast<int>(i - avant), 1});
      }
      cx += g->avance * taille;
    }
    return true;
  }

  void montrer(cairo_t* cr, Police& p, double taille, const std::string& texte, const std::vector<cairo_glyph_t>& glyphes,
               const std::vector<cairo_text_cluster_t>& grappes, bool avec_texte) {
    cairo_set_font_face(cr, p.face);
    cairo_set_font_size(cr, taille);
    cairo_set_font_options(cr, options_);
    if (!avec_texte) {
      cairo_show_glyphs(cr, glyphes.data(), static_cast<int>(glyphes.size()));
      return;
    }
    cairo_show_text_glyphs(cr, texte.data(), static_cast<int>(texte.size()), glyphes.data(),
                           static_cast<int>(glyphes.size()), grappes.data(), static_cast<int>(grappes.size()),
                           static_cast<cairo_text_cluster_flags_t>(0));
  }

  struct Lot {
    Police* police;
    double taille;
    Couleur couleur;
    std::string texte;
    std::vector<cairo_glyph_t> glyphes;
    std::vector<cairo_text_cluster_t> grappes;
    bool avec_texte;
  };
  std::vector<Lot> lots_;
  PangoFontMap* fontmap_;
  PangoContext* contexte_;
  cairo_font_options_t* options_;
  std::unordered_map<std::string, std::unique_ptr<Police>> polices_;
  std::string dernier_nom_;
  Police* derniere_ = nullptr;
  std::vector<cairo_glyph_t> glyphes_;
  std::vector<cairo_text_cluster_t> grappes_;
  std::string texte_;
  std::vector<GlypheDirect> directs_;
};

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
  auto octet = [](double c) { return static_cast<int>(std::lround(std::clamp(c, 0.0, 1.0) * 255.0)); };
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", octet(r), octet(g), octet(b));
  return buf;
}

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

static void source_couleur(cairo_t* cr, const Couleur& c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

Canevas::Canevas(cairo_t* cr) : cr_(cr), polices_(std::make_unique<Polices>()) {}
Canevas::~Canevas() = default;

double Canevas::largeur_texte(std::string_view police, double taille, std::string_view texte) {
  std::string propre;
  if (!dessinable(texte)) texte = propre = texte_dessinable(texte);
  auto& p = polices_->police(police);
  double l = polices_->largeur_unitaire(p, texte);
  if (l >= 0) return l * taille;
  direct_possible = false;  // another font through pango: cairo draws it
  PangoLayout* lay = polices_->layout_simple(police, taille, texte);
  PangoRectangle logique;
  pango_layout_get_extents(lay, nullptr, &logique);
  g_object_unref(lay);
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
    throw std::runtime_error("Écriture du PDF impossible : un texte n'a pas pu être dessiné.");
  }
  if (!cr_) {
    if (!polices_->couvre(p, t)) direct_possible = false;
    return;
  }
  if (polices_->profondeur_lot > 0) {
    if (polices_->ajouter_au_lot(p, taille, couleur, x, y, t)) return;
    polices_->vider_lots(cr_);
  }
  source_couleur(cr_, couleur);
  if (polices_->dessiner(cr_, p, taille, x, y, t)) return;
  PangoLayout* lay = polices_->layout_simple(police, taille, t);
  PangoLayoutLine* ligne = pango_layout_get_line_readonly(lay, 0);
  cairo_move_to(cr_, x, y);
  pango_cairo_show_layout_line(cr_, ligne);
  g_object_unref(lay);
}

void Canevas::commencer_lot() { ++polices_->profondeur_lot; }

void Canevas::terminer_lot() {
  if (polices_->profondeur_lot > 0 && --polices_->profondeur_lot == 0 && cr_) polices_->vider_lots(cr_);
}

void Canevas::verifier_texte(std::string_view police, std::string_view t) {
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
    cairo_fill(cr_);
  }
}

void Canevas::tracer(const Couleur& c, double epaisseur, Bout bout) {
  if (direct_) direct_->tracer(c, epaisseur, static_cast<int>(bout));
  else if (cr_) {
    source_couleur(cr_, c);
    cairo_set_line_width(cr_, epaisseur);
    cairo_set_line_cap(cr_, bout == Bout::rond ? CAIRO_LINE_CAP_ROUND
                            : bout == Bout::carre ? CAIRO_LINE_CAP_SQUARE : CAIRO_LINE_CAP_BUTT);
    cairo_stroke(cr_);
  }
}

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
  texte(police, taille, couleur, x - largeur_texte(police, taille, t), y, t);
}

// ---- Paragraphs ------------------------------------------------------------------------------

namespace {

// Decodes the entity starting at s[i] == '&'; returns false when it is not one we know.
bool lire_entite(std::string_view s, size_t& i, std::string& out) {
  size_t fin = s.find(';', i);
  if (fin == std::string_view::npos || fin - i > 12) return false;
  std::string_view nom = s.substr(i + 1, fin - i - 1);
  char32_t c = 0;
  if (nom == "amp") c = '&';
  else if (nom == "lt") c = '<';
  else if (nom == "gt") c = '>';
  else if (nom == "quot") c = '"';
  else if (nom == "apos") c = '\'';
  else if (nom == "nbsp") c = 0xA0;
  else if (nom.size() > 1 && nom[0] == '#') {
    try {
      size_t pos = 0;
      unsigned long v = (nom[1] == 'x' || nom[1] == 'X') ? std::stoul(std::string(nom.substr(2)), &pos, 16)
                                                         : std::stoul(std::string(nom.substr(1)), &pos, 10);
      if (v == 0 || v > 0x10FFFF) return false;
      c = static_cast<char32_t>(v);
      if (non_caractere(c) || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    } catch (...) {
      return false;
    }
  } else {
    return false;
  }
  ecrire_utf8(out, c);
  i = fin + 1;
  return true;
}

bool blanc(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

struct Balise {
  std::string nom;
  bool fermante = false, autofermante = false;
  std::vector<std::pair<std::string, std::string>> attributs;
};

Balise lire_balise(std::string_view s, size_t& i) {
  size_t fin = s.find('>', i);
  if (fin == std::string_view::npos) throw std::invalid_argument("Mise en forme invalide : balise non fermée");
  std::string_view corps = s.substr(i + 1, fin - i - 1);
  i = fin + 1;
  Balise b;
  if (!corps.empty() && corps.front() == '/') { b.fermante = true; corps.remove_prefix(1); }
  if (!corps.empty() && corps.back() == '/') { b.autofermante = true; corps.remove_suffix(1); }
  size_t k = 0;
  while (k < corps.size() && !blanc(corps[k])) b.nom += static_cast<char>(std::tolower(static_cast<unsigned char>(corps[k++])));
  while (k < corps.size()) {
    while (k < corps.size() && blanc(corps[k])) ++k;
    if (k >= corps.size()) break;
    std::string nom;
    while (k < corps.size() && corps[k] != '=' && !blanc(corps[k])) nom += static_cast<char>(std::tolower(static_cast<unsigned char>(corps[k++])));
    while (k < corps.size() && blanc(corps[k])) ++k;
    if (k >= corps.size() || corps[k] != '=') throw std::invalid_argument("Mise en forme invalide : attribut " + nom);
    ++k;
    while (k < corps.size() && blanc(corps[k])) ++k;
    if (k >= corps.size() || (corps[k] != '"' && corps[k] != '\''))
      throw std::invalid_argument("Mise en forme invalide : attribut " + nom);
    char q = corps[k++];
    size_t f = corps.find(q, k);
    if (f == std::string_view::npos) throw std::invalid_argument("Mise en forme invalide : attribut " + nom);
    b.attributs.emplace_back(nom, std::string(corps.substr(k, f - k)));
    k = f + 1;
  }
  if (b.nom.empty()) throw std::invalid_argument("Mise en forme invalide : balise vide");
  return b;
}

// Appends text to `out`, blanks collapsed against what is already there.
void ajouter_texte(std::string& out, std::string_view t, bool& dernier_blanc) {
  for (char c : t) {
    if (blanc(c)) {
      if (!dernier_blanc) out += ' ';
      dernier_blanc = true;
    } else {
      out += c;
      dernier_blanc = false;
    }
  }
}

std::string rogner(std::string s) {
  size_t a = 0, b = s.size();
  while (a < b && s[a] == ' ') ++a;
  while (b > a && s[b - 1] == ' ') --b;
  return s.substr(a, b - a);
}

}  // namespace

Paragraphe::Paragraphe(std::string markup, StyleParagraphe style)
    : markup_(dessinable(markup) ? std::move(markup) : texte_dessinable(markup)), style_(std::move(style)) {
  decrire_police(style_.police);  // an unknown font fails here, where the caller can see it
  preparer();
}

Paragraphe::~Paragraphe() {
  if (layout_) g_object_unref(layout_);
}

void Paragraphe::preparer() {
  // First pass: is there any tag other than <br/>?
  std::string_view s = markup_;
  std::string courant, pango;
  bool blanc_simple = true, blanc_pango = true;
  std::vector<std::string> pile;
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '<') {
      Balise b = lire_balise(s, i);
      if (b.nom == "br") {
        paragraphes_.push_back(rogner(courant));
        courant.clear();
        blanc_simple = true;
        pango += '\n';
        blanc_pango = true;
        continue;
      }
      simple_ = false;
      if (b.fermante) {
        if (pile.empty() || pile.back() != b.nom) throw std::invalid_argument("Mise en forme invalide : </" + b.nom + ">");
        pile.pop_back();
        static const std::unordered_map<std::string, std::string> fermetures = {
            {"b", "</b>"}, {"strong", "</b>"}, {"i", "</i>"}, {"em", "</i>"}, {"u", "</u>"},
            {"font", "</span>"}, {"span", "</span>"}, {"super", "</sup>"}, {"sup", "</sup>"}, {"sub", "</sub>"}};
        pango += fermetures.at(b.nom);
        continue;
      }
      std::string ouverture;
      if (b.nom == "b" || b.nom == "strong") ouverture = "<b>";
      else if (b.nom == "i" || b.nom == "em") ouverture = "<i>";
      else if (b.nom == "u") ouverture = "<u>";
      else if (b.nom == "super" || b.nom == "sup") ouverture = "<sup>";
      else if (b.nom == "sub") ouverture = "<sub>";
      else if (b.nom == "font" || b.nom == "span") {
        ouverture = "<span";
        for (auto& [nom, val] : b.attributs) {
          if (nom == "color" || nom == "textcolor") ouverture += " foreground=\"" + echapper_markup(val) + "\"";
          else if (nom == "size" || nom == "fontsize") {
            double t = std::strtod(val.c_str(), nullptr);
            if (!(t > 0)) throw std::invalid_argument("Mise en forme invalide : taille " + val);
            ouverture += " size=\"" + std::to_string(std::lround(t * PANGO_SCALE)) + "\"";
          } else if (nom == "name" || nom == "face" || nom == "fontname") {
            auto d = decrire_police(val);
            ouverture += std::string(" font_family=\"") + d.famille + "\"";
            ouverture += d.poids == PANGO_WEIGHT_BOLD ? " weight=\"bold\"" : " weight=\"normal\"";
            ouverture += d.style == PANGO_STYLE_ITALIC ? " style=\"italic\"" : " style=\"normal\"";
          } else {
            throw std::invalid_argument("Mise en forme invalide : attribut " + nom);
          }
        }
        ouverture += ">";
      } else {
        throw std::invalid_argument("Mise en forme invalide : balise <" + b.nom + ">");
      }
      if (b.autofermante) continue;
      pile.push_back(b.nom);
      pango += ouverture;
      continue;
    }
    if (c == '&') {
      std::string dec;
      if (!lire_entite(s, i, dec)) throw std::invalid_argument("Mise en forme invalide : entité inconnue");
      // The no-break space stays a no-break space, not a blank to collapse.
      ajouter_texte(courant, dec, blanc_simple);
      std::string esc = echapper_markup(dec);
      ajouter_texte(pango, esc, blanc_pango);
      continue;
    }
    if (c == '>') throw std::invalid_argument("Mise en forme invalide : « > » isolé");
    size_t j = i;
    while (j < s.size() && s[j] != '<' && s[j] != '&' && s[j] != '>') ++j;
    ajouter_texte(courant, s.substr(i, j - i), blanc_simple);
    ajouter_texte(pango, s.substr(i, j - i), blanc_pango);
    i = j;
  }
  if (!pile.empty()) throw std::invalid_argument("Mise en forme invalide : <" + pile.back() + "> non fermée");
  paragraphes_.push_back(rogner(courant));
  if (style_.alignement == Alignement::justifie) simple_ = false;
  if (!simple_) {
    // Trim the blanks that start or end a line, as the simple path does.
    std::string net;
    std::istringstream lignes(pango);
    std::string l;
    bool premiere = true;
    while (std::getline(lignes, l)) {
      if (!premiere) net += '\n';
      premiere = false;
      net += l;
    }
    markup_pango_ = net;
    GError* err = nullptr;
    if (!pango_parse_markup(markup_pango_.c_str(), -1, 0, nullptr, nullptr, nullptr, &err)) {
      std::string m = err ? err->message : "";
      if (err) g_error_free(err);
      throw std::invalid_argument("Mise en forme invalide : " + m);
    }
  }
}

std::string Paragraphe::texte_brut() const {
  if (simple_) {
    std::string out;
    for (size_t i = 0; i < paragraphes_.size(); ++i) {
      if (i) out += '\n';
      out += paragraphes_[i];
    }
    return out;
  }
  char* texte = nullptr;
  pango_parse_markup(markup_pango_.c_str(), -1, 0, nullptr, &texte, nullptr, nullptr);
  std::string out = texte ? texte : "";
  g_free(texte);
  return out;
}

namespace {

// Whether our own writer can draw a pango layout as pango placed it: fonts it embeds, one glyph
// per character in reading order (no ligature, no reordering, no missing glyph), and nothing
// drawn besides the glyphs but their colour (no underline, no raised text).
bool layout_direct_possible(PangoLayout* lay) {
  PangoLayoutIter* it = pango_layout_get_iter(lay);
  bool ok = true;
  do {
    PangoLayoutRun* run = pango_layout_iter_get_run_readonly(it);
    if (!run) continue;
    const PangoItem* item = run->item;
    for (GSList* a = item->analysis.extra_attrs; a && ok; a = a->next)
      ok = static_cast<PangoAttribute*>(a->data)->klass->type == PANGO_ATTR_FOREGROUND;
    hb_font_t* hf = item->analysis.font ? pango_font_get_hb_font(item->analysis.font) : nullptr;
    ok = ok && hf && EcrivainDirect::face_acceptee(hb_font_get_face(hf)) && (item->analysis.level & 1) == 0;
    const PangoGlyphString* gs = run->glyphs;
    ok = ok && gs->num_glyphs == item->num_chars;
    for (int i = 0; ok && i < gs->num_glyphs; ++i)
      ok = !(gs->glyphs[i].glyph & PANGO_GLYPH_UNKNOWN_FLAG) && (i == 0 || gs->log_clusters[i] > gs->log_clusters[i - 1]);
  } while (ok && pango_layout_iter_next_run(it));
  pango_layout_iter_free(it);
  return ok;
}

// Draws one line of a layout checked by layout_direct_possible, its baseline's left end at (x, y),
// each glyph where pango put it.
void dessiner_ligne_direct(EcrivainDirect& e, PangoLayout* lay, PangoLayoutLine* ligne, double x, double y,
                           const Couleur& couleur) {
  const std::string_view texte = pango_layout_get_text(lay);
  std::vector<GlypheDirect> glyphes;
  std::vector<double> avances;
  double cx = x;
  for (GSList* l = ligne->runs; l; l = l->next) {
    const auto* run = static_cast<PangoGlyphItem*>(l->data);
    const PangoItem* item = run->item;
    Couleur c = couleur;
    for (GSList* a = item->analysis.extra_attrs; a; a = a->next) {
      auto* attr = static_cast<PangoAttribute*>(a->data);
      if (attr->klass->type == PANGO_ATTR_FOREGROUND) {
        const PangoColor& pc = reinterpret_cast<PangoAttrColor*>(attr)->color;
        c = Couleur{pc.red / 65535.0, pc.green / 65535.0, pc.blue / 65535.0};
      }
    }
    PangoFontDescription* fd = pango_font_describe(item->analysis.font);
    const double taille = pango_font_description_get_size(fd) / static_cast<double>(PANGO_SCALE);
    pango_font_description_free(fd);
    const int police = e.police(hb_font_get_face(pango_font_get_hb_font(item->analysis.font)));
    double debut = cx;
    auto montrer = [&] {
      if (!glyphes.empty()) e.texte(police, taille, c, debut, y, glyphes.data(), glyphes.size(), avances.data());
      glyphes.clear();
      avances.clear();
    };
    const PangoGlyphString* gs = run->glyphs;
    for (int i = 0; i < gs->num_glyphs; ++i) {
      const PangoGlyphInfo& g = gs->glyphs[i];
      if (g.glyph == PANGO_GLYPH_EMPTY) {
        montrer();
      } else {
        if (glyphes.empty()) debut = cx + g.geometry.x_offset / static_cast<double>(PANGO_SCALE);
        size_t k = static_cast<size_t>(item->offset + gs->log_clusters[i]);
        glyphes.push_back(GlypheDirect{g.glyph, lire_utf8(texte, k)});
        avances.push_back(g.geometry.width / static_cast<double>(PANGO_SCALE));
      }
      cx += g.geometry.width / static_cast<double>(PANGO_SCALE);
    }
    montrer();
  }
}

}  // namespace

Taille Paragraphe::envelopper(Canevas& cv, double largeur, double) {
  if (largeur == largeur_cache_) {
    if (!simple_ && !direct_ok_) cv.direct_possible = false;
    size_t n = simple_ ? lignes_.size() : static_cast<size_t>(pango_layout_get_line_count(layout_));
    return {largeur, n * style_.interligne};
  }
  largeur_cache_ = largeur;
  if (simple_) {
    lignes_.clear();
    largeurs_lignes_.clear();
    auto& pol = cv.polices().police(style_.police);
    const double t = style_.taille;
    auto mesure = [&](std::string_view m) { return cv.largeur_texte(style_.police, t, m); };
    double espace = mesure(" ");
    for (const auto& par : paragraphes_) {
      if (par.empty()) {
        if (paragraphes_.size() > 1) { lignes_.emplace_back(); largeurs_lignes_.push_back(0); }
        continue;
      }
      std::string ligne;
      double l_ligne = 0;
      size_t i = 0;
      while (i < par.size()) {
        size_t j = par.find(' ', i);
        if (j == std::string::npos) j = par.size();
        std::string_view mot(par.data() + i, j - i);
        double lm = mesure(mot);
        if (!ligne.empty() && l_ligne + espace + lm <= largeur + FUZZ) {
          ligne += ' ';
          ligne += mot;
          l_ligne += espace + lm;
        } else {
          if (!ligne.empty()) {
            lignes_.push_back(ligne);
            largeurs_lignes_.push_back(l_ligne);
            ligne.clear();
            l_ligne = 0;
          }
          if (lm <= largeur + FUZZ) {
            ligne = mot;
            l_ligne = lm;
          } else {
            // A word wider than the column is cut between characters rather than overflowing it.
            size_t k = 0;
            while (k < mot.size()) {
              size_t debut = k;
              double l = 0;
              while (k < mot.size()) {
                size_t k2 = k;
                lire_utf8(mot, k2);
                double lc = mesure(mot.substr(k, k2 - k));
                if (l + lc > largeur + FUZZ && k > debut) break;
                l += lc;
                k = k2;
              }
              if (k < mot.size()) {
                lignes_.emplace_back(mot.substr(debut, k - debut));
                largeurs_lignes_.push_back(l);
              } else {
                ligne = std::string(mot.substr(debut));
                l_ligne = l;
              }
            }
          }
        }
        i = j + 1;
      }
      if (!ligne.empty()) {
        lignes_.push_back(ligne);
        largeurs_lignes_.push_back(l_ligne);
      }
    }
    (void)pol;
    return {largeur, lignes_.size() * style_.interligne};
  }
  if (!layout_) {
    layout_ = pango_layout_new(cv.polices().contexte());
    auto d = decrire_police(style_.police);
    PangoFontDescription* fd = pango_font_description_new();
    pango_font_description_set_family(fd, d.famille);
    pango_font_description_set_weight(fd, d.poids);
    pango_font_description_set_style(fd, d.style);
    pango_font_description_set_size(fd, static_cast<int>(std::lround(style_.taille * PANGO_SCALE)));
    pango_layout_set_font_description(layout_, fd);
    pango_font_description_free(fd);
    pango_layout_set_markup(layout_, markup_pango_.c_str(), -1);
    pango_layout_set_wrap(layout_, PANGO_WRAP_WORD_CHAR);
    PangoAlignment a = PANGO_ALIGN_LEFT;
    if (style_.alignement == Alignement::centre) a = PANGO_ALIGN_CENTER;
    if (style_.alignement == Alignement::droite) a = PANGO_ALIGN_RIGHT;
    pango_layout_set_alignment(layout_, a);
    pango_layout_set_justify(layout_, style_.alignement == Alignement::justifie);
  }
  pango_layout_set_width(layout_, static_cast<int>(largeur * PANGO_SCALE));
  direct_ok_ = layout_direct_possible(layout_);
  if (!direct_ok_) cv.direct_possible = false;
  int n = markup_pango_.empty() ? 0 : pango_layout_get_line_count(layout_);
  return {largeur, n * style_.interligne};
}

void Paragraphe::dessiner(Canevas& cv, double x, double y, double largeur) {
  if (largeur != largeur_cache_) envelopper(cv, largeur, 1e9);
  cairo_t* cr = cv.cr();
  const double t = style_.taille;
  if (simple_) {
    for (size_t i = 0; i < lignes_.size(); ++i) {
      double lx = x;
      if (style_.alignement == Alignement::centre) lx = x + (largeur - largeurs_lignes_[i]) / 2;
      else if (style_.alignement == Alignement::droite) lx = x + largeur - largeurs_lignes_[i];
      cv.texte(style_.police, t, style_.couleur, lx, y + t + i * style_.interligne, lignes_[i]);
    }
    return;
  }
  if (markup_pango_.empty()) return;
  if (cr) source_couleur(cr, style_.couleur);
  PangoLayoutIter* it = pango_layout_get_iter(layout_);
  int i = 0;
  do {
    PangoRectangle logique;
    pango_layout_iter_get_line_extents(it, nullptr, &logique);
    PangoLayoutLine* ligne = pango_layout_iter_get_line_readonly(it);
    const double lx = x + logique.x / static_cast<double>(PANGO_SCALE), ly = y + t + i * style_.interligne;
    if (cv.direct()) {
      dessiner_ligne_direct(*cv.direct(), layout_, ligne, lx, ly, style_.couleur);
    } else if (cr) {
      cairo_move_to(cr, lx, ly);
      pango_cairo_show_layout_line(cr, ligne);
    }
    ++i;
  } while (pango_layout_iter_next_line(it));
  pango_layout_iter_free(it);
}

// ---- Rule and image -----------------------------------------------------------------------

void Filet::dessiner(Canevas& cv, double x, double y, double largeur) {
  double x0 = x + (largeur - largeur_) / 2;
  cv.sauver();
  cv.deplacer(x0, y + epaisseur_ / 2);
  cv.ligne_vers(x0 + largeur_, y + epaisseur_ / 2);
  cv.tracer(couleur_, epaisseur_, Canevas::Bout::rond);
  cv.restaurer();
}

namespace {
struct LecturePng {
  const std::string* octets;
  size_t pos = 0;
};
cairo_status_t lire_png(void* ferme, unsigned char* data, unsigned int longueur) {
  auto* l = static_cast<LecturePng*>(ferme);
  if (l->pos + longueur > l->octets->size()) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(data, l->octets->data() + l->pos, longueur);
  l->pos += longueur;
  return CAIRO_STATUS_SUCCESS;
}
}  // namespace

Image::Image(const std::string& chemin) {
  std::ifstream f(chemin, std::ios::binary);
  if (!f) throw std::runtime_error("Image introuvable ou illisible : " + chemin);
  std::string octets((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto dim = image::dimensions_image(octets);
  if (!dim) throw std::runtime_error("Format d'image non pris en charge : " + chemin);
  if (dim->format == image::Format::png) {
    LecturePng l{&octets};
    surface_ = cairo_image_surface_create_from_png_stream(lire_png, &l);
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(surface_);
      surface_ = nullptr;
      throw std::runtime_error("Image PNG illisible : " + chemin);
    }
  } else {
    // The JPEG data is embedded as it stands; the pixels of the surface are never used by the PDF.
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, dim->largeur, dim->hauteur);
    auto* copie = static_cast<unsigned char*>(std::malloc(octets.size()));
    std::memcpy(copie, octets.data(), octets.size());
    cairo_surface_set_mime_data(surface_, CAIRO_MIME_TYPE_JPEG, copie, octets.size(), std::free, copie);
  }
  largeur_px_ = dim->largeur;
  hauteur_px_ = dim->hauteur;
  largeur_dessin = largeur_px_;
  hauteur_dessin = hauteur_px_;
}

Image::~Image() {
  if (surface_) cairo_surface_destroy(surface_);
}

void Image::dessiner(Canevas& cv, double x, double y, double largeur) {
  cairo_t* cr = cv.cr();
  double x0 = x + (largeur - largeur_dessin) / 2;
  cairo_save(cr);
  cairo_translate(cr, x0, y);
  cairo_scale(cr, largeur_dessin / largeur_px_, hauteur_dessin / hauteur_px_);
  cairo_set_source_surface(cr, surface_, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
}

// ---- Tables -------------------------------------------------------------------------------------

namespace {

enum class Genre : uint8_t { fond, fond_lignes, fond_colonnes, style, trait };

// What a style command sets in a cell, found once when the table is resolved (a long table looks
// its commands up for every row).
enum class Propriete : uint8_t { couleur, police, taille, interligne, align, valign, pg, pd, ph, pb, aucune };

struct CommandeResolue {
  Genre genre;
  int c0, r0, c1, r1;
  const Commande* src;
  Propriete propriete = Propriete::aucune;
  char lettre = 0;  // ALIGN: 'L', 'R' or 'C'; VALIGN: its first letter
};

Propriete propriete_style(const std::string& op) {
  static const std::pair<const char*, Propriete> noms[] = {
      {"TEXTCOLOR", Propriete::couleur},   {"FONTNAME", Propriete::police},     {"FONTSIZE", Propriete::taille},
      {"LEADING", Propriete::interligne},  {"ALIGN", Propriete::align},         {"VALIGN", Propriete::valign},
      {"LEFTPADDING", Propriete::pg},      {"RIGHTPADDING", Propriete::pd},     {"TOPPADDING", Propriete::ph},
      {"BOTTOMPADDING", Propriete::pb}};
  for (const auto& [nom, p] : noms)
    if (op == nom) return p;
  return Propriete::aucune;
}

struct StyleCellule {
  const std::string* police;
  double taille = 10, interligne = 12;
  Couleur couleur = NOIR;
  char align = 'L';
  char valign = 'B';
  double pg = 6, pd = 6, ph = 3, pb = 3;
};

const std::string POLICE_DEFAUT = "Helvetica";

}  // namespace

struct DonneesTableau {
  std::vector<std::vector<Cellule>> lignes;
  size_t ncol = 0;
  std::vector<LargeurColonne> argW;
  int repeat = 0;
  std::vector<Commande> cmds;

  // Layout, computed for one available width.
  double largeur_dispo = -1;
  std::vector<double> col;
  std::vector<double> haut;
  std::vector<double> cumul;  // cumul[i]: height of rows 0..i-1
  std::vector<CommandeResolue> res;
  std::vector<uint32_t> globales;                  // commands over many rows
  std::vector<std::vector<uint32_t>> par_ligne;    // commands over a few rows, by row

  void resoudre() {
    res.clear();
    globales.clear();
    par_ligne.assign(lignes.size(), {});
    const int nr = static_cast<int>(lignes.size()), nc = static_cast<int>(ncol);
    for (const auto& c : cmds) {
      Genre g;
      const std::string& op = c.op;
      if (op == "BACKGROUND") g = Genre::fond;
      else if (op == "ROWBACKGROUNDS") g = Genre::fond_lignes;
      else if (op == "COLBACKGROUNDS") g = Genre::fond_colonnes;
      else if (op == "TEXTCOLOR" || op == "FONTNAME" || op == "FONTSIZE" || op == "LEADING" || op == "ALIGN" ||
               op == "VALIGN" || op == "LEFTPADDING" || op == "RIGHTPADDING" || op == "TOPPADDING" ||
               op == "BOTTOMPADDING")
        g = Genre::style;
      else if (op == "GRID" || op == "BOX" || op == "OUTLINE" || op == "INNERGRID" || op == "LINEABOVE" ||
               op == "LINEBELOW" || op == "LINEBEFORE" || op == "LINEAFTER")
        g = Genre::trait;
      else
        throw std::invalid_argument("Commande de style de tableau inconnue : " + op);
      verifier_valeur(c, g);
      int c0 = c.de.col < 0 ? c.de.col + nc : c.de.col, c1 = c.a.col < 0 ? c.a.col + nc : c.a.col;
      int r0 = c.de.ligne < 0 ? c.de.ligne + nr : c.de.ligne, r1 = c.a.ligne < 0 ? c.a.ligne + nr : c.a.ligne;
      c0 = std::max(c0, 0);
      r0 = std::max(r0, 0);
      c1 = std::min(c1, nc - 1);
      r1 = std::min(r1, nr - 1);
      if (c0 > c1 || r0 > r1) continue;
      uint32_t idx = static_cast<uint32_t>(res.size());
      CommandeResolue r{g, c0, r0, c1, r1, &c};
      if (g == Genre::style) {
        r.propriete = propriete_style(op);
        if (r.propriete == Propriete::align) {
          const auto& v = std::get<std::string>(c.valeur);
          r.lettre = (v == "RIGHT" || v == "DECIMAL") ? 'R' : (v == "LEFT" ? 'L' : 'C');
        } else if (r.propriete == Propriete::valign) {
          r.lettre = std::get<std::string>(c.valeur)[0];
        }
      }
      res.push_back(r);
      if (r1 - r0 < 8) {
        for (int r = r0; r <= r1; ++r) par_ligne[r].push_back(idx);
      } else {
        globales.push_back(idx);
      }
    }
  }

  static void verifier_valeur(const Commande& c, Genre g) {
    bool ok = true;
    const std::string& op = c.op;
    switch (g) {
      case Genre::fond: ok = std::holds_alternative<Couleur>(c.valeur); break;
      case Genre::fond_lignes:
      case Genre::fond_colonnes:
        ok = std::holds_alternative<std::vector<std::optional<Couleur>>>(c.valeur) &&
             !std::get<std::vector<std::optional<Couleur>>>(c.valeur).empty();
        break;
      case Genre::trait: ok = std::holds_alternative<Trait>(c.valeur); break;
      case Genre::style:
        if (op == "TEXTCOLOR") ok = std::holds_alternative<Couleur>(c.valeur);
        else if (op == "FONTNAME") {
          ok = std::holds_alternative<std::string>(c.valeur);
          if (ok) decrire_police(std::get<std::string>(c.valeur));
        } else if (op == "ALIGN" || op == "VALIGN") {
          ok = std::holds_alternative<std::string>(c.valeur);
          if (ok) {
            const auto& v = std::get<std::string>(c.valeur);
            ok = op == "ALIGN" ? (v == "LEFT" || v == "RIGHT" || v == "CENTER" || v == "CENTRE" || v == "DECIMAL")
                               : (v == "TOP" || v == "MIDDLE" || v == "BOTTOM");
          }
        } else {
          ok = std::holds_alternative<double>(c.valeur);
        }
        break;
    }
    if (!ok) throw std::invalid_argument("Valeur invalide pour la commande de style " + op);
  }

  // The command indices touching row r, in their order.
  void commandes_ligne(size_t r, std::vector<uint32_t>& out) const {
    out.clear();
    const auto& loc = par_ligne[r];
    size_t i = 0, j = 0;
    const int ri = static_cast<int>(r);
    while (i < globales.size() || j < loc.size()) {
      if (j >= loc.size() || (i < globales.size() && globales[i] < loc[j])) {
        const auto& c = res[globales[i]];
        if (c.r0 <= ri && ri <= c.r1) out.push_back(globales[i]);
        ++i;
      } else {
        out.push_back(loc[j++]);
      }
    }
  }

  void styles_ligne(size_t r, std::vector<StyleCellule>& st, std::vector<uint32_t>& tmp) const {
    st.assign(ncol, StyleCellule{&POLICE_DEFAUT});
    commandes_ligne(r, tmp);
    for (uint32_t idx : tmp) {
      const auto& c = res[idx];
      if (c.genre != Genre::style) continue;
      const auto& v = c.src->valeur;
      for (int k = c.c0; k <= c.c1; ++k) {
        auto& s = st[k];
        switch (c.propriete) {
          case Propriete::couleur: s.couleur = std::get<Couleur>(v); break;
          case Propriete::police: s.police = &std::get<std::string>(v); break;
          case Propriete::taille: s.taille = std::get<double>(v); break;
          case Propriete::interligne: s.interligne = std::get<double>(v); break;
          case Propriete::align: s.align = c.lettre; break;
          case Propriete::valign: s.valign = c.lettre; break;
          case Propriete::pg: s.pg = std::get<double>(v); break;
          case Propriete::pd: s.pd = std::get<double>(v); break;
          case Propriete::ph: s.ph = std::get<double>(v); break;
          case Propriete::pb: s.pb = std::get<double>(v); break;
          case Propriete::aucune: break;
        }
      }
    }
  }

  static size_t nombre_lignes_texte(const std::string& s) { return 1 + std::count(s.begin(), s.end(), '\n'); }

  void preparer(Canevas& cv, double largeur) {
    if (largeur == largeur_dispo) return;
    largeur_dispo = largeur;
    resoudre();
    const size_t nr = lignes.size();
    col.assign(ncol, 0);
    std::vector<bool> automatique(ncol, true), a_flowables(ncol, false);
    for (size_t c = 0; c < ncol && c < argW.size(); ++c) {
      if (argW[c].type == LargeurColonne::Type::points) { col[c] = argW[c].valeur; automatique[c] = false; }
      else if (argW[c].type == LargeurColonne::Type::pourcentage) { col[c] = largeur * argW[c].valeur / 100.0; automatique[c] = false; }
    }
    std::vector<StyleCellule> st;
    std::vector<uint32_t> tmp;
    if (std::find(automatique.begin(), automatique.end(), true) != automatique.end()) {
      for (size_t r = 0; r < nr; ++r) {
        styles_ligne(r, st, tmp);
        for (size_t c = 0; c < ncol; ++c) {
          if (!automatique[c] || c >= lignes[r].size()) continue;
          const auto& ct = lignes[r][c].contenu;
          if (auto* s = std::get_if<std::string>(&ct)) {
            double l = 0;
            size_t a = 0;
            while (true) {
              size_t b = s->find('\n', a);
              l = std::max(l, cv.largeur_texte(*st[c].police, st[c].taille,
                                               std::string_view(*s).substr(a, b == std::string::npos ? std::string::npos : b - a)));
              if (b == std::string::npos) break;
              a = b + 1;
            }
            col[c] = std::max(col[c], l + st[c].pg + st[c].pd);
          } else if (std::holds_alternative<Story>(ct)) {
            a_flowables[c] = true;
          }
        }
      }
      // Automatic columns holding flowables share what the other columns leave.
      double pris = 0;
      size_t n_flow = 0;
      for (size_t c = 0; c < ncol; ++c) {
        if (automatique[c] && a_flowables[c]) ++n_flow;
        else pris += col[c];
      }
      if (n_flow)
        for (size_t c = 0; c < ncol; ++c)
          if (automatique[c] && a_flowables[c]) col[c] = std::max(col[c], std::max(0.0, largeur - pris) / n_flow);
    }
    haut.assign(nr, 0);
    cumul.assign(nr + 1, 0);
    for (size_t r = 0; r < nr; ++r) {
      styles_ligne(r, st, tmp);
      double h = 0;
      for (size_t c = 0; c < ncol; ++c) {
        const auto& s = st[c];
        double contenu;
        const Cellule* cel = c < lignes[r].size() ? &lignes[r][c] : nullptr;
        if (!cel || std::holds_alternative<std::monostate>(cel->contenu)) contenu = s.interligne;
        else if (auto* t = std::get_if<std::string>(&cel->contenu)) contenu = nombre_lignes_texte(*t) * s.interligne;
        else {
          contenu = 0;
          double l = std::max(0.0, col[c] - s.pg - s.pd);
          for (const auto& f : std::get<Story>(cel->contenu)) contenu += f->envelopper(cv, l, 1e9).hauteur;
        }
        h = std::max(h, contenu + s.ph + s.pb);
      }
      haut[r] = h;
      cumul[r + 1] = cumul[r] + h;
    }
  }

  // Whether our own writer can draw every cell (clears cv.direct_possible otherwise). Pieces of one
  // table share their rows: checked once.
  bool verifie = false;
  void verifier_direct(Canevas& cv) {
    verifie = true;
    std::vector<StyleCellule> st;
    std::vector<uint32_t> tmp;
    for (size_t r = 0; r < lignes.size() && cv.direct_possible; ++r) {
      styles_ligne(r, st, tmp);
      for (size_t c = 0; c < ncol && c < lignes[r].size(); ++c) {
        const auto& ct = lignes[r][c].contenu;
        if (auto* s = std::get_if<std::string>(&ct)) {
          for (size_t a = 0;;) {
            size_t b = s->find('\n', a);
            cv.verifier_texte(*st[c].police, std::string_view(*s).substr(a, b == std::string::npos ? std::string::npos : b - a));
            if (b == std::string::npos) break;
            a = b + 1;
          }
        } else if (auto* fl = std::get_if<Story>(&ct)) {
          for (const auto& f : *fl)
            if (!f->dessin_direct()) cv.direct_possible = false;
        }
      }
    }
  }

  double largeur_totale() const {
    double t = 0;
    for (double c : col) t += c;
    return t;
  }
};

Tableau::Tableau(std::vector<std::vector<Cellule>> lignes, std::vector<LargeurColonne> largeurs, int lignes_repetees)
    : d_(std::make_shared<DonneesTableau>()), debut_(0), fin_(0) {
  d_->ncol = 0;
  for (const auto& l : lignes) d_->ncol = std::max(d_->ncol, l.size());
  if (!largeurs.empty()) d_->ncol = std::max(d_->ncol, largeurs.size());
  d_->lignes = std::move(lignes);
  d_->argW = std::move(largeurs);
  d_->repeat = lignes_repetees;
  fin_ = d_->lignes.size();
}

Tableau::Tableau(std::shared_ptr<DonneesTableau> d, size_t debut, size_t fin) : d_(std::move(d)), debut_(debut), fin_(fin) {}

void Tableau::definir_style(const StyleTableau& style) {
  d_->cmds.insert(d_->cmds.end(), style.commandes.begin(), style.commandes.end());
  d_->largeur_dispo = -1;
}
std::vector<LargeurColonne>& Tableau::largeurs_demandees() {
  d_->largeur_dispo = -1;
  return d_->argW;
}
int& Tableau::lignes_repetees() { return d_->repeat; }
std::vector<Commande>& Tableau::commandes() {
  d_->largeur_dispo = -1;
  return d_->cmds;
}
size_t Tableau::nombre_lignes() const { return d_->lignes.size(); }
size_t Tableau::nombre_colonnes() const { return d_->ncol; }
const std::vector<std::vector<Cellule>>& Tableau::lignes() const { return d_->lignes; }

std::vector<size_t> Tableau::lignes_affichees() const {
  std::vector<size_t> v;
  size_t rep = static_cast<size_t>(std::max(0, d_->repeat));
  if (entete_visible())
    for (size_t r = 0; r < std::min(rep, d_->lignes.size()); ++r) v.push_back(r);
  for (size_t r = debut_; r < fin_; ++r) v.push_back(r);
  return v;
}

double Tableau::hauteur_fragment() const {
  size_t rep = std::min(static_cast<size_t>(std::max(0, d_->repeat)), d_->lignes.size());
  double h = d_->cumul[fin_] - d_->cumul[debut_];
  if (entete_visible()) h += d_->cumul[rep];
  return h;
}

void Tableau::marquer_suite() {
  suite_ = true;
  debut_ = std::min(static_cast<size_t>(std::max(0, d_->repeat)), d_->lignes.size());
}

Taille Tableau::envelopper(Canevas& cv, double largeur, double) {
  d_->preparer(cv, largeur);
  if (cv.verifier_direct && !d_->verifie) d_->verifier_direct(cv);
  return {d_->largeur_totale(), hauteur_fragment()};
}

std::vector<std::shared_ptr<Flowable>> Tableau::scinder(Canevas& cv, double largeur, double hauteur) {
  d_->preparer(cv, largeur);
  size_t rep = std::min(static_cast<size_t>(std::max(0, d_->repeat)), d_->lignes.size());
  double entete = entete_visible() ? d_->cumul[rep] : 0;
  // The first part must hold at least one row beyond the repeated ones.
  size_t min_fin = (debut_ == 0 ? rep : debut_) + 1;
  double limite = d_->cumul[debut_] + hauteur - entete + FUZZ;
  auto it = std::upper_bound(d_->cumul.begin() + debut_, d_->cumul.begin() + fin_ + 1, limite);
  size_t k = static_cast<size_t>(it - d_->cumul.begin()) - 1;  // rows debut..k-1 fit
  if (k < min_fin || k >= fin_) return {};
  std::shared_ptr<Tableau> premiere(new Tableau(d_, debut_, k));
  premiere->suite_ = suite_;
  return {premiere, std::shared_ptr<Tableau>(new Tableau(d_, k, fin_))};
}

void Tableau::dessiner(Canevas& cv, double x, double y, double largeur) {
  d_->preparer(cv, largeur);
  const auto& d = *d_;
  const double tw = d.largeur_totale();
  const double x0 = x + (largeur - tw) / 2;
  std::vector<double> xs(d.ncol + 1, x0);
  for (size_t c = 0; c < d.ncol; ++c) xs[c + 1] = xs[c] + d.col[c];

  std::vector<size_t> aff = lignes_affichees();
  std::vector<double> ys(aff.size() + 1, y);
  for (size_t k = 0; k < aff.size(); ++k) ys[k + 1] = ys[k] + d.haut[aff[k]];

  // Commands touching the displayed rows, in their order.
  std::vector<uint32_t> cmds, tmp;
  {
    std::vector<char> vu(d.res.size(), 0);
    for (uint32_t g : d.globales) {
      const auto& c = d.res[g];
      for (size_t k = 0; k < aff.size(); ++k)
        if (static_cast<int>(aff[k]) >= c.r0 && static_cast<int>(aff[k]) <= c.r1) { vu[g] = 1; break; }
    }
    for (size_t r : aff)
      for (uint32_t l : d.par_ligne[r]) vu[l] = 1;
    for (uint32_t i = 0; i < vu.size(); ++i)
      if (vu[i]) cmds.push_back(i);
  }
  auto dans = [](const CommandeResolue& c, size_t r) { return static_cast<int>(r) >= c.r0 && static_cast<int>(r) <= c.r1; };
  // Calls f(k_first, k_last) for each run of consecutive displayed rows inside the command's rows.
  auto suites = [&](const CommandeResolue& c, auto&& f) {
    size_t k = 0;
    while (k < aff.size()) {
      if (!dans(c, aff[k])) { ++k; continue; }
      size_t j = k;
      while (j + 1 < aff.size() && aff[j + 1] == aff[j] + 1 && dans(c, aff[j + 1])) ++j;
      f(k, j);
      k = j + 1;
    }
  };

  // Backgrounds, in command order. On a white page, white needs no painting: a ledger's every other
  // row would cost a fill each.
  struct Compteur {
    int& n;
    explicit Compteur(int& v) : n(v) { ++n; }
    ~Compteur() { --n; }
  } en_cours(cv.tableaux_en_cours);
  const bool blanc_inutile = cv.page_blanche && cv.tableaux_en_cours == 1;
  auto inutile = [&](const Couleur& coul) { return blanc_inutile && coul == BLANC; };
  for (uint32_t i : cmds) {
    const auto& c = d.res[i];
    if (c.genre == Genre::fond) {
      if (inutile(std::get<Couleur>(c.src->valeur))) continue;
      suites(c, [&](size_t a, size_t b) { cv.rectangle(xs[c.c0], ys[a], xs[c.c1 + 1] - xs[c.c0], ys[b + 1] - ys[a]); });
      cv.remplir(std::get<Couleur>(c.src->valeur));
    } else if (c.genre == Genre::fond_lignes) {
      const auto& cs = std::get<std::vector<std::optional<Couleur>>>(c.src->valeur);
      for (size_t k = 0; k < aff.size(); ++k) {
        if (!dans(c, aff[k])) continue;
        const auto& col = cs[(aff[k] - c.r0) % cs.size()];
        if (!col || inutile(*col)) continue;
        cv.rectangle(xs[c.c0], ys[k], xs[c.c1 + 1] - xs[c.c0], ys[k + 1] - ys[k]);
        cv.remplir(*col);
      }
    } else if (c.genre == Genre::fond_colonnes) {
      const auto& cs = std::get<std::vector<std::optional<Couleur>>>(c.src->valeur);
      for (int cc = c.c0; cc <= c.c1; ++cc) {
        const auto& col = cs[(cc - c.c0) % cs.size()];
        if (!col || inutile(*col)) continue;
        suites(c, [&](size_t a, size_t b) { cv.rectangle(xs[cc], ys[a], xs[cc + 1] - xs[cc], ys[b + 1] - ys[a]); });
        cv.remplir(*col);
      }
    }
  }

  // Cell contents, their plain text drawn in one batch after them.
  cv.commencer_lot();
  std::vector<StyleCellule> st;
  for (size_t k = 0; k < aff.size(); ++k) {
    const size_t r = aff[k];
    d.styles_ligne(r, st, tmp);
    const double haut_ligne = ys[k + 1] - ys[k];
    for (size_t c = 0; c < d.ncol && c < d.lignes[r].size(); ++c) {
      const auto& s = st[c];
      const auto& ct = d.lignes[r][c].contenu;
      const double gauche = xs[c] + s.pg, droite = xs[c + 1] - s.pd;
      auto haut_bloc = [&](double hb) {
        if (s.valign == 'T') return ys[k] + s.ph;
        if (s.valign == 'M') return ys[k] + s.ph + (haut_ligne - s.ph - s.pb - hb) / 2;
        return ys[k + 1] - s.pb - hb;
      };
      if (auto* t = std::get_if<std::string>(&ct)) {
        if (t->empty()) continue;
        size_t n = DonneesTableau::nombre_lignes_texte(*t);
        double yb = haut_bloc(n * s.interligne);
        size_t a = 0;
        for (size_t i = 0; i < n; ++i) {
          size_t b = t->find('\n', a);
          std::string_view l = std::string_view(*t).substr(a, b == std::string::npos ? std::string::npos : b - a);
          double base = yb + s.taille + i * s.interligne;
          if (s.align == 'L') cv.texte(*s.police, s.taille, s.couleur, gauche, base, l);
          else {
            double lw = cv.largeur_texte(*s.police, s.taille, l);
            double lx = s.align == 'R' ? droite - lw : (gauche + droite - lw) / 2;
            cv.texte(*s.police, s.taille, s.couleur, lx, base, l);
          }
          a = b + 1;
        }
      } else if (auto* fl = std::get_if<Story>(&ct)) {
        double l = std::max(0.0, droite - gauche);
        std::vector<Taille> tailles;
        double hb = 0;
        for (const auto& f : *fl) {
          tailles.push_back(f->envelopper(cv, l, 1e9));
          hb += tailles.back().hauteur;
        }
        double yf = haut_bloc(hb);
        for (size_t i = 0; i < fl->size(); ++i) {
          double fw = tailles[i].largeur;
          double fx = s.align == 'L' ? gauche : (s.align == 'R' ? droite - fw : (gauche + droite - fw) / 2);
          (*fl)[i]->dessiner(cv, fx, yf, fw);
          yf += tailles[i].hauteur;
        }
      }
    }
  }

  cv.terminer_lot();

  // Lines, in command order, each command stroked once.
  for (uint32_t i : cmds) {
    const auto& c = d.res[i];
    if (c.genre != Genre::trait) continue;
    const auto& tr = std::get<Trait>(c.src->valeur);
    const std::string& op = c.src->op;
    auto h = [&](double yy) { cv.deplacer(xs[c.c0], yy); cv.ligne_vers(xs[c.c1 + 1], yy); };
    auto v = [&](double xx, size_t a, size_t b) { cv.deplacer(xx, ys[a]); cv.ligne_vers(xx, ys[b + 1]); };
    bool boite = op == "GRID" || op == "BOX" || op == "OUTLINE";
    bool interieur = op == "GRID" || op == "INNERGRID";
    if (boite) {
      size_t premier = aff.size(), dernier = 0;
      for (size_t k = 0; k < aff.size(); ++k)
        if (dans(c, aff[k])) { premier = std::min(premier, k); dernier = k; }
      if (premier < aff.size()) {
        h(ys[premier]);
        h(ys[dernier + 1]);
        suites(c, [&](size_t a, size_t b) { v(xs[c.c0], a, b); v(xs[c.c1 + 1], a, b); });
      }
    }
    if (interieur) {
      bool premier = true;
      for (size_t k = 0; k < aff.size(); ++k) {
        if (!dans(c, aff[k])) continue;
        if (!premier) h(ys[k]);
        premier = false;
      }
      suites(c, [&](size_t a, size_t b) {
        for (int cc = c.c0 + 1; cc <= c.c1; ++cc) v(xs[cc], a, b);
      });
    }
    if (op == "LINEABOVE" || op == "LINEBELOW") {
      for (size_t k = 0; k < aff.size(); ++k)
        if (dans(c, aff[k])) h(op == "LINEABOVE" ? ys[k] : ys[k + 1]);
    }
    if (op == "LINEBEFORE" || op == "LINEAFTER") {
      suites(c, [&](size_t a, size_t b) {
        for (int cc = c.c0; cc <= c.c1; ++cc) v(op == "LINEBEFORE" ? xs[cc] : xs[cc + 1], a, b);
      });
    }
    cv.tracer(tr.couleur, tr.epaisseur, Canevas::Bout::carre);
  }
}

// ---- Document -----------------------------------------------------------------------------------

namespace {
cairo_status_t ecrire_flux(void* ferme, const unsigned char* data, unsigned int longueur) {
  static_cast<std::string*>(ferme)->append(reinterpret_cast<const char*>(data), longueur);
  return CAIRO_STATUS_SUCCESS;
}
struct Place {
  std::shared_ptr<Flowable> f;
  double x, y, largeur;
};
}  // namespace

namespace {

// Pours flowables into the frame page after page; hands each full page to `page_pleine`.
class Pagination {
 public:
  Pagination(Canevas& cv, const MiseEnPage& mp, std::function<void(std::vector<Place>&)> page_pleine)
      : cv_(cv), page_pleine_(std::move(page_pleine)) {
    fx_ = mp.marge_gauche + mp.marge_cadre;
    fw_ = mp.largeur_page - mp.marge_gauche - mp.marge_droite - 2 * mp.marge_cadre;
    fhaut_ = mp.marge_haut + mp.marge_cadre;
    fbas_ = mp.hauteur_page - mp.marge_bas - mp.marge_cadre;
    y_ = fhaut_;
  }

  void placer(std::shared_ptr<Flowable> f) {
    if (f && !f->dessin_direct()) cv_.direct_possible = false;
    while (f) {
      if (vide_) f->en_haut_de_page();
      double avant = vide_ ? 0 : f->espace_avant();
      double dispo = fbas_ - y_ - avant;
      Taille t = f->envelopper(cv_, fw_, dispo);
      if (t.hauteur <= dispo + FUZZ) {
        page_.push_back({f, fx_, y_ + avant, fw_});
        y_ += avant + t.hauteur + f->espace_apres();
        vide_ = false;
        f.reset();
        continue;
      }
      auto parties = f->scinder(cv_, fw_, dispo);
      if (parties.size() == 2) {
        parties[0]->envelopper(cv_, fw_, dispo);
        page_.push_back({parties[0], fx_, y_ + avant, fw_});
        nouvelle_page();
        f = parties[1];
        continue;
      }
      if (vide_) throw std::runtime_error("Un élément du document est trop grand pour tenir sur une page.");
      nouvelle_page();
    }
  }

  // Hands the last page over; returns the number of pages.
  int finir() {
    page_pleine_(page_);
    page_.clear();
    return ++pages_;
  }

 private:
  void nouvelle_page() {
    page_pleine_(page_);
    page_.clear();
    ++pages_;
    y_ = fhaut_;
    vide_ = true;
  }

  Canevas& cv_;
  std::function<void(std::vector<Place>&)> page_pleine_;
  double fx_, fw_, fhaut_, fbas_, y_;
  bool vide_ = true;
  std::vector<Place> page_;
  int pages_ = 0;
};

// Writes laid-out pages, each with its background and decoration.
class Ecriture {
 public:
  virtual ~Ecriture() = default;
  virtual void page(std::vector<Place>& places, int p, int total) = 0;
  virtual void finir() = 0;
};

// Writes pages to a cairo PDF surface.
class EcriturePdf : public Ecriture {
 public:
  EcriturePdf(Canevas& cv, const MiseEnPage& mp, cairo_write_func_t ecrire, void* ferme, const DecorPage& decor,
              const DecorPage& fond)
      : cv_(cv), decor_(decor), fond_(fond) {
    surface_ = cairo_pdf_surface_create_for_stream(ecrire, ferme, mp.largeur_page, mp.hauteur_page);
    if (!mp.titre.empty())
      cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_TITLE, texte_dessinable(mp.titre).c_str());
    if (!mp.auteur.empty())
      cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_AUTHOR, texte_dessinable(mp.auteur).c_str());
    cr_ = cairo_create(surface_);
    cv.definir_cr(cr_);
    cv.largeur_page = mp.largeur_page;
    cv.hauteur_page = mp.hauteur_page;
    cv.page_blanche = !fond;
  }
  ~EcriturePdf() {
    cv_.definir_cr(nullptr);
    if (cr_) cairo_destroy(cr_);
    if (surface_) cairo_surface_destroy(surface_);
  }
  EcriturePdf(const EcriturePdf&) = delete;
  EcriturePdf& operator=(const EcriturePdf&) = delete;

  void page(std::vector<Place>& places, int p, int total) override {
    if (fond_) {
      cairo_save(cr_);
      fond_(cv_, p, total);
      cairo_restore(cr_);
    }
    for (auto& pl : places) pl.f->dessiner(cv_, pl.x, pl.y, pl.largeur);
    places.clear();
    if (decor_) {
      cairo_save(cr_);
      decor_(cv_, p, total);
      cairo_restore(cr_);
    }
    verifier(p);
    cairo_show_page(cr_);
    verifier(p);
  }

  void finir() override {
    cairo_destroy(cr_);
    cr_ = nullptr;
    cv_.definir_cr(nullptr);
    cairo_surface_finish(surface_);
    cairo_status_t statut = cairo_surface_status(surface_);
    cairo_surface_destroy(surface_);
    surface_ = nullptr;
    if (statut != CAIRO_STATUS_SUCCESS)
      throw std::runtime_error(std::string("Écriture du PDF impossible : ") + cairo_status_to_string(statut));
  }

 private:
  // A context in error ignores every later call and still finishes a valid-looking file: each page
  // is checked, so that a document is whole or not given at all.
  void verifier(int p) {
    cairo_status_t st = cairo_status(cr_);
    if (st != CAIRO_STATUS_SUCCESS)
      throw std::runtime_error("Écriture du PDF impossible : la page " + std::to_string(p) +
                               " n'a pas pu être dessinée (cairo : " + cairo_status_to_string(st) + ").");
  }

  Canevas& cv_;
  const DecorPage& decor_;
  const DecorPage& fond_;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
};

// Writes pages with our own writer (what it draws was checked while laying out). With
// `total_differe`, the page count is not known while the pages are written: each page's
// decoration is drawn at the end (finir_avec_total), where the page names it.
class EcritureDirecte : public Ecriture {
 public:
  EcritureDirecte(Canevas& cv, const MiseEnPage& mp, EcrivainDirect::Ecrire ecrire, const DecorPage& decor,
                  bool total_differe = false)
      : cv_(cv), decor_(decor), differe_(total_differe),
        ecrivain_(std::move(ecrire), mp.largeur_page, mp.hauteur_page, texte_dessinable(mp.titre),
                  texte_dessinable(mp.auteur)) {
    cv.definir_direct(&ecrivain_);
    cv.largeur_page = mp.largeur_page;
    cv.hauteur_page = mp.hauteur_page;
    cv.page_blanche = true;
  }
  ~EcritureDirecte() override { cv_.definir_direct(nullptr); }

  void page(std::vector<Place>& places, int p, int total) override {
    ecrivain_.commencer_page();
    for (auto& pl : places) pl.f->dessiner(cv_, pl.x, pl.y, pl.largeur);
    places.clear();
    if (decor_ && differe_) {
      decors_.push_back(ecrivain_.differer());
    } else if (decor_) {
      cv_.sauver();
      decor_(cv_, p, total);
      cv_.restaurer();
    }
    ecrivain_.terminer_page();
  }

  void finir() override {
    ecrivain_.finir();
    cv_.definir_direct(nullptr);
  }

  void finir_avec_total(int total) {
    for (size_t i = 0; i < decors_.size(); ++i) {
      ecrivain_.commencer_differe(decors_[i]);
      decor_(cv_, static_cast<int>(i) + 1, total);
      ecrivain_.terminer_differe();
    }
    finir();
  }

 private:
  Canevas& cv_;
  const DecorPage& decor_;
  bool differe_;
  std::vector<int> decors_;  // by page, the number of its decoration
  EcrivainDirect ecrivain_;
};

cairo_status_t ecrire_ostream(void* ferme, const unsigned char* data, unsigned int longueur) {
  auto* o = static_cast<std::ostream*>(ferme);
  o->write(reinterpret_cast<const char*>(data), longueur);
  return *o ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

// Whether our own writer takes the document, once it is laid out: long, with nothing that only
// cairo draws, decorations included (drawn once on a probing canevas).
bool ecriture_directe(Canevas& cv, const MiseEnPage& mp, const DecorPage& decor, const DecorPage& fond, int total) {
  if (!mp.ecriture_directe || fond || total < PAGES_ECRITURE_DIRECTE || !cv.direct_possible) return false;
  if (decor) {
    cv.largeur_page = mp.largeur_page;
    cv.hauteur_page = mp.hauteur_page;
    decor(cv, total, total);
  }
  return cv.direct_possible;
}

}  // namespace

std::string construire_pdf(const MiseEnPage& mp, Story story, const DecorPage& decor, const DecorPage& fond) {
  Canevas cv;
  cv.verifier_direct = mp.ecriture_directe;
  // Layout first: the number of pages must be known before the first footer is drawn.
  std::vector<std::vector<Place>> pages;
  Pagination pagination(cv, mp, [&](std::vector<Place>& page) { pages.push_back(std::move(page)); });
  for (auto& f : story) pagination.placer(std::move(f));
  story.clear();
  const int total = pagination.finir();
  cv.verifier_direct = false;

  std::string sortie;
  std::unique_ptr<Ecriture> ecriture;
  if (ecriture_directe(cv, mp, decor, fond, total))
    ecriture = std::make_unique<EcritureDirecte>(cv, mp, [&](const char* d, size_t n) {
      sortie.append(d, n);
      return true;
    }, decor);
  else
    ecriture = std::make_unique<EcriturePdf>(cv, mp, ecrire_flux, &sortie, decor, fond);
  for (int p = 0; p < total; ++p) ecriture->page(pages[static_cast<size_t>(p)], p + 1, total);
  ecriture->finir();
  return sortie;
}

namespace {

// Thrown out of the layout when the document read once turns out to be one our own writer cannot
// draw: it is then laid out again, in two passes.
struct AutreEcriture {};

// An unnamed file, gone when closed: the pages our own writer writes before it is known that it
// can write them all.
struct FichierAnonyme {
  std::FILE* f = std::tmpfile();
  ~FichierAnonyme() {
    if (f) std::fclose(f);
  }
};

// The document read once: its pages are laid out and written as they come, the footers' page
// count drawn at the end, in a form each page names (our own writer); a short document is held
// whole, then written knowing its count. Returns false, having written nothing, for a document
// that needs its count before its first page (cairo draws it or it has a background).
bool construire_en_une_passe(const MiseEnPage& mp, const ProducteurStory& produire, std::ostream& sortie,
                             const DecorPage& decor, const DecorPage& fond) {
  if (!mp.ecriture_directe || fond) return false;
  Canevas cv;
  cv.verifier_direct = true;
  std::vector<std::vector<Place>> tenues;
  FichierAnonyme fichier;
  std::unique_ptr<EcritureDirecte> ecriture;
  int p = 0;
  Pagination pagination(cv, mp, [&](std::vector<Place>& page) {
    if (ecriture) {
      if (!cv.direct_possible) throw AutreEcriture{};
      ecriture->page(page, ++p, 0);
      return;
    }
    tenues.push_back(std::move(page));
    if (tenues.size() < static_cast<size_t>(PAGES_ECRITURE_DIRECTE)) return;
    if (!fichier.f || !ecriture_directe(cv, mp, decor, fond, PAGES_ECRITURE_DIRECTE)) throw AutreEcriture{};
    ecriture = std::make_unique<EcritureDirecte>(cv, mp, [f = fichier.f](const char* d, size_t n) {
      return std::fwrite(d, 1, n, f) == n;
    }, decor, true);
    for (auto& t : tenues) ecriture->page(t, ++p, 0);
    tenues = {};
  });
  try {
    produire([&](std::shared_ptr<Flowable> f) { pagination.placer(std::move(f)); });
    pagination.finir();
  } catch (const AutreEcriture&) {
    return false;
  }
  cv.verifier_direct = false;
  if (!ecriture) {
    // Shorter than what our own writer takes: cairo writes it, its count known.
    const int total = static_cast<int>(tenues.size());
    EcriturePdf cairo(cv, mp, ecrire_ostream, &sortie, decor, fond);
    for (int i = 0; i < total; ++i) cairo.page(tenues[static_cast<size_t>(i)], i + 1, total);
    cairo.finir();
  } else {
    ecriture->finir_avec_total(p);
    ecriture.reset();
    if (std::fflush(fichier.f) != 0 || std::fseek(fichier.f, 0, SEEK_SET) != 0)
      throw std::runtime_error("Écriture du PDF impossible : le fichier n'a pas pu être écrit.");
    std::vector<char> tampon(1 << 20);
    for (size_t n; (n = std::fread(tampon.data(), 1, tampon.size(), fichier.f)) > 0;)
      sortie.write(tampon.data(), static_cast<std::streamsize>(n));
    if (std::ferror(fichier.f)) throw std::runtime_error("Écriture du PDF impossible : le fichier n'a pas pu être écrit.");
  }
  sortie.flush();
  if (!sortie) throw std::runtime_error("Écriture du PDF impossible : le fichier n'a pas pu être écrit.");
  return true;
}

}  // namespace

void construire_pdf_en_flux(const MiseEnPage& mp, const ProducteurStory& produire, std::ostream& sortie,
                            const DecorPage& decor, const DecorPage& fond) {
  if (construire_en_une_passe(mp, produire, sortie, decor, fond)) return;
  Canevas cv;
  // First pass: the page count only, each page forgotten as soon as it is full, and whether our
  // own writer can draw the document.
  int total = 0;
  {
    cv.verifier_direct = mp.ecriture_directe;
    Pagination comptage(cv, mp, [](std::vector<Place>& page) { page.clear(); });
    produire([&](std::shared_ptr<Flowable> f) { comptage.placer(std::move(f)); });
    total = comptage.finir();
    cv.verifier_direct = false;
  }
  std::unique_ptr<Ecriture> ecriture;
  if (ecriture_directe(cv, mp, decor, fond, total))
    ecriture = std::make_unique<EcritureDirecte>(cv, mp, [&](const char* d, size_t n) {
      sortie.write(d, static_cast<std::streamsize>(n));
      return static_cast<bool>(sortie);
    }, decor);
  else
    ecriture = std::make_unique<EcriturePdf>(cv, mp, ecrire_ostream, &sortie, decor, fond);
  int p = 0;
  Pagination pagination(cv, mp, [&](std::vector<Place>& page) {
    if (++p > total) throw std::runtime_error("Écriture du PDF impossible : la mise en page a changé en cours d'écriture.");
    ecriture->page(page, p, total);
  });
  produire([&](std::shared_ptr<Flowable> f) { pagination.placer(std::move(f)); });
  if (pagination.finir() != total)
    throw std::runtime_error("Écriture du PDF impossible : la mise en page a changé en cours d'écriture.");
  ecriture->finir();
  sortie.flush();
  if (!sortie) throw std::runtime_error("Écriture du PDF impossible : le fichier n'a pas pu être écrit.");
}

}  // namespace sorvane::pdf
