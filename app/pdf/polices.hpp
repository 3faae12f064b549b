// The fonts of one document, for the files of the flowable engine (Canevas owns one).
#pragma once

#include <cairo.h>
#include <hb.h>
#include <pango/pangocairo.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/pdf/ecriture_directe.hpp"
#include "app/pdf/moteur_interne.hpp"

namespace sorvane::pdf {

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
      // The first codes' glyphs are those of every document: looked up through cairo and FreeType
      // once per process and font (some six hundred lookups a font), copied into each document's.
      static std::mutex verrou;
      static std::unordered_map<std::string, std::array<Glyphe, 0x250>> connus;
      bool trouves = false;
      {
        std::lock_guard<std::mutex> l(verrou);
        if (auto k = connus.find(std::string(nom)); k != connus.end()) {
          p->bas = k->second;
          trouves = true;
        }
      }
      if (!trouves) {
        // Which of the first codes read back as themselves: each glyph's lowest code among them.
        std::unordered_map<uint32_t, char32_t> premier_code;
        for (char32_t c = 0; c < p->bas.size(); ++c) {
          glyphe(*p, c);
          Glyphe& g = p->bas[c];
          if (g.index != 0) g.fidele = premier_code.emplace(g.index, c).second;
        }
        std::lock_guard<std::mutex> l(verrou);
        connus.emplace(std::string(nom), p->bas);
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

}  // namespace sorvane::pdf
