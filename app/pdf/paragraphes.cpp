/*
 * Parses paragraph markup, wraps it to a width and draws it on a canvas, and also draws a rule and
 * images. The Paragraphe constructor reads the markup once into two forms: plain text cut at
 * <br/>, and a pango markup string. Untagged text that is not justified is wrapped here word by
 * word; the rest goes to a pango layout created on first use. envelopper stores its result for one
 * width, and scinder and dessiner work from that stored result, laying out again when the width
 * changes. Bad markup, unknown fonts and unreadable images throw from the constructors, before
 * anything is drawn.
 */
#include "app/pdf/moteur.hpp"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "app/pdf/ecriture_directe.hpp"
#include "app/pdf/image_dimensions.hpp"
#include "app/pdf/moteur_interne.hpp"
#include "app/pdf/polices.hpp"

namespace sorvane::pdf {

// ---- Paragraphs ------------------------------------------------------------------------------

namespace {

// Decodes the entity starting at s[i] == '&'; returns false when it is not one we know.
bool lire_entite(std::string_view s, size_t& i, std::string& out) {
  // The name may be at most 11 characters long, so a stray ampersand does not search the whole
  // text for a distant semicolon and take what lies between as a name.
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
    // std::stoul throws when there are no digits or the number overflows; the catch below turns
    // both into an unknown entity.
    try {
      size_t pos = 0;
      unsigned long v = (nom[1] == 'x' || nom[1] == 'X') ? std::stoul(std::string(nom.substr(2)), &pos, 16)
                                                         : std::stoul(std::string(nom.substr(1)), &pos, 10);
      if (v == 0 || v > 0x10FFFF) return false;
      c = static_cast<char32_t>(v);
      // Surrogates and noncharacters are replaced rather than refused, because cairo would reject
      // them in text: &#xD800; gives U+FFFD, whereas &#0; is an error.
      if (non_caractere(c) || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    } catch (...) {
      return false;
    }
  } else {
    return false;
  }
  // `out` and `i` change only on success, so a false return leaves both as the caller passed them.
  ecrire_utf8(out, c);
  i = fin + 1;
  return true;
}

// Tests single bytes, which is sound in UTF-8 because bytes of multibyte characters are all above
// 0x7F. The no-break space (C2 A0) therefore does not count as a blank.
bool blanc(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// One parsed tag. The tag name and attribute names are lower-cased; attribute values are kept as
// written, with entities undecoded.
struct Balise {
  std::string nom;
  bool fermante = false, autofermante = false;
  std::vector<std::pair<std::string, std::string>> attributs;
};

// Expects s[i] to be '<' and leaves `i` just after the closing '>'. The first '>' ends the tag
// even inside a quoted value, so a value cannot contain one.
Balise lire_balise(std::string_view s, size_t& i) {
  size_t fin = s.find('>', i);
  if (fin == std::string_view::npos) throw std::invalid_argument("Mise en forme invalide : balise non fermée");
  std::string_view corps = s.substr(i + 1, fin - i - 1);
  i = fin + 1;
  Balise b;
  // The slashes are stripped before the name is read: "/b" becomes a closing "b", and "br/" a
  // self-closing "br".
  if (!corps.empty() && corps.front() == '/') { b.fermante = true; corps.remove_prefix(1); }
  if (!corps.empty() && corps.back() == '/') { b.autofermante = true; corps.remove_suffix(1); }
  size_t k = 0;
  while (k < corps.size() && !blanc(corps[k])) b.nom += static_cast<char>(std::tolower(static_cast<unsigned char>(corps[k++])));
  while (k < corps.size()) {
    while (k < corps.size() && blanc(corps[k])) ++k;
    // Blanks before the end of the tag, as in <br />, finish the attributes without an error.
    if (k >= corps.size()) break;
    std::string nom;
    while (k < corps.size() && corps[k] != '=' && !blanc(corps[k])) nom += static_cast<char>(std::tolower(static_cast<unsigned char>(corps[k++])));
    while (k < corps.size() && blanc(corps[k])) ++k;
    if (k >= corps.size() || corps[k] != '=') throw std::invalid_argument("Mise en forme invalide : attribut " + nom);
    ++k;
    while (k < corps.size() && blanc(corps[k])) ++k;
    if (k >= corps.size() || (corps[k] != '"' && corps[k] != '\''))
      throw std::invalid_argument("Mise en forme invalide : attribut " + nom);
    // The value runs to the same kind of quote that opened it, so a double-quoted value may
    // contain an apostrophe.
    char q = corps[k++];
    size_t f = corps.find(q, k);
    if (f == std::string_view::npos) throw std::invalid_argument("Mise en forme invalide : attribut " + nom);
    b.attributs.emplace_back(nom, std::string(corps.substr(k, f - k)));
    k = f + 1;
  }
  // Reached by <> and </>, where nothing is left to serve as a name.
  if (b.nom.empty()) throw std::invalid_argument("Mise en forme invalide : balise vide");
  return b;
}

// Appends text to `out`, blanks collapsed against what is already there.
void ajouter_texte(std::string& out, std::string_view t, bool& dernier_blanc) {
  // `dernier_blanc` belongs to the caller and carries over from call to call, so blanks collapse
  // across tags too: "a <b> b</b>" keeps one space between the letters. Starting it at true drops
  // the blanks at the start of a line.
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

// Testing for the space alone is enough, since ajouter_texte has already turned every kind of
// blank into one. No-break spaces at the ends survive.
std::string rogner(std::string s) {
  size_t a = 0, b = s.size();
  while (a < b && s[a] == ' ') ++a;
  while (b > a && s[b - 1] == ' ') --b;
  return s.substr(a, b - a);
}

}  // namespace

// dessinable reads the string before the move takes it. If this constructor throws, the destructor
// does not run, but the layout is only created later by envelopper, so there is none to release.
Paragraphe::Paragraphe(std::string markup, StyleParagraphe style)
    : markup_(dessinable(markup) ? std::move(markup) : texte_dessinable(markup)), style_(std::move(style)) {
  decrire_police(style_.police);  // an unknown font fails here, where the caller can see it
  preparer();
}

// layout_ exists only for paragraphs that took the pango path and were wrapped at least once.
Paragraphe::~Paragraphe() {
  if (layout_) g_object_unref(layout_);
}

// A single loop builds both forms side by side, since whether the simple one will do is known only
// at the end. "a <b>b</b><br/>c" gives the plain lines "a b" and "c", and the pango text "a
// <b>b</b>", a newline, then "c".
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
      // Handled before the closing-tag test and kept off the stack, so <br>, <br/> and </br> all
      // break the line. Tags open at that point stay open across the break.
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
        // Tags must nest strictly and close under the name that opened them: <b><i>x</b></i> fails
        // at </b>, and </b> does not close <strong>.
        if (pile.empty() || pile.back() != b.nom) throw std::invalid_argument("Mise en forme invalide : </" + b.nom + ">");
        pile.pop_back();
        static const std::unordered_map<std::string, std::string> fermetures = {
            {"b", "</b>"}, {"strong", "</b>"}, {"i", "</i>"}, {"em", "</i>"}, {"u", "</u>"},
            {"font", "</span>"}, {"span", "</span>"}, {"super", "</sup>"}, {"sup", "</sup>"}, {"sub", "</sub>"}};
        // at() finds each name because only names accepted by the opening chain below reach the
        // stack. A tag added to that chain needs an entry in this table too, or closing it would
        // throw std::out_of_range.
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
          // The colour is not checked here; one that pango does not know is refused by the test
          // parse at the end of this method.
          if (nom == "color" || nom == "textcolor") ouverture += " foreground=\"" + echapper_markup(val) + "\"";
          else if (nom == "size" || nom == "fontsize") {
            double t = std::strtod(val.c_str(), nullptr);
            // Written as a negation so that NaN is refused along with zero, negative numbers and
            // text without a number.
            if (!(t > 0)) throw std::invalid_argument("Mise en forme invalide : taille " + val);
            // Pango wants a whole number of 1024ths of a point, so a size of 9.5 is written as
            // 9728.
            ouverture += " size=\"" + std::to_string(std::lround(t * PANGO_SCALE)) + "\"";
          } else if (nom == "name" || nom == "face" || nom == "fontname") {
            auto d = decrire_police(val);
            ouverture += std::string(" font_family=\"") + d.famille + "\"";
            // Weight and style are written even when normal, so naming a font inside <b> or <i>
            // replaces the bold or italic around it.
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
      // A self-closed tag such as <b/> has no content, so it writes nothing and needs no closing
      // tag. Its attributes have still been checked.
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
      // The decoded character goes as it is into the plain text but must be escaped again for
      // pango, where a bare '<' or '&' would be read as markup.
      std::string esc = echapper_markup(dec);
      ajouter_texte(pango, esc, blanc_pango);
      continue;
    }
    if (c == '>') throw std::invalid_argument("Mise en forme invalide : « > » isolé");
    // The run stops before any '<', '&' or '>', so it can go into the pango string without
    // escaping.
    size_t j = i;
    while (j < s.size() && s[j] != '<' && s[j] != '&' && s[j] != '>') ++j;
    ajouter_texte(courant, s.substr(i, j - i), blanc_simple);
    ajouter_texte(pango, s.substr(i, j - i), blanc_pango);
    i = j;
  }
  if (!pile.empty()) throw std::invalid_argument("Mise en forme invalide : <" + pile.back() + "> non fermée");
  // No <br/> follows the last line, so it is added here. paragraphes_ thus holds at least one
  // entry, even for empty markup.
  paragraphes_.push_back(rogner(courant));
  // The drawing code for simple lines knows only left, centre and right, so justified text goes
  // through pango even without tags.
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
    // Parses only to check, discarding the result. pango_layout_set_markup would merely log a
    // warning later, whereas an error here reaches whoever builds the paragraph.
    if (!pango_parse_markup(markup_pango_.c_str(), -1, 0, nullptr, nullptr, nullptr, &err)) {
      std::string m = err ? err->message : "";
      if (err) g_error_free(err);
      throw std::invalid_argument("Mise en forme invalide : " + m);
    }
  }
}

// Gives the text with its <br/> breaks but without wrapping, so it needs no earlier call to
// envelopper.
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
  // No error is asked for, because preparer has already parsed this same string successfully. The
  // text returned by pango belongs to this method and is released with g_free.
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
    // Pango marks the end of each line with a null run. In a do-while loop, continue still
    // evaluates the condition, so the iterator moves on.
    if (!run) continue;
    const PangoItem* item = run->item;
    // Bold, italic and size are already part of the chosen font; what remains in this list is
    // drawn in addition, and only a text colour can be reproduced.
    for (GSList* a = item->analysis.extra_attrs; a && ok; a = a->next)
      ok = static_cast<PangoAttribute*>(a->data)->klass->type == PANGO_ATTR_FOREGROUND;
    hb_font_t* hf = item->analysis.font ? pango_font_get_hb_font(item->analysis.font) : nullptr;
    // An odd bidi level means right-to-left text.
    ok = ok && hf && EcrivainDirect::face_acceptee(hb_font_get_face(hf)) && (item->analysis.level & 1) == 0;
    const PangoGlyphString* gs = run->glyphs;
    // Equal counts together with strictly rising clusters give exactly one glyph per character in
    // order: an "fi" ligature has one glyph for two characters and fails. dessiner_ligne_direct
    // relies on this to pair each glyph with its character.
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
  // Pen position, moved on by the width of every glyph, including the empty ones that are not
  // drawn.
  double cx = x;
  for (GSList* l = ligne->runs; l; l = l->next) {
    const auto* run = static_cast<PangoGlyphItem*>(l->data);
    const PangoItem* item = run->item;
    // The paragraph's colour holds unless the run carries its own, whose 16-bit channels are
    // brought to the 0 to 1 range.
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
    // Sends the glyphs gathered so far as one piece of text starting at `debut`, then empties the
    // batch; with nothing gathered it does nothing.
    auto montrer = [&] {
      if (!glyphes.empty()) e.texte(police, taille, c, debut, y, glyphes.data(), glyphes.size(), avances.data());
      glyphes.clear();
      avances.clear();
    };
    const PangoGlyphString* gs = run->glyphs;
    for (int i = 0; i < gs->num_glyphs; ++i) {
      const PangoGlyphInfo& g = gs->glyphs[i];
      if (g.glyph == PANGO_GLYPH_EMPTY) {
        // An empty glyph takes up width but has no shape, so it ends the batch, and the next one
        // starts from the advanced position.
        montrer();
      } else {
        if (glyphes.empty()) debut = cx + g.geometry.x_offset / static_cast<double>(PANGO_SCALE);
        // Cluster positions are byte offsets within the item, and item->offset is its byte offset
        // in the whole text; the sum locates the character this glyph stands for.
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

// The height is the number of lines times the style's line spacing on both paths, ignoring pango's
// own line heights. The available height is not used.
Taille Paragraphe::envelopper(Canevas& cv, double largeur, double) {
  if (largeur == largeur_cache_) {
    // The canvas must be told even when the layout is reused, since the flag belongs to the canvas
    // and not to this paragraph.
    if (!simple_ && !direct_ok_) cv.direct_possible = false;
    size_t n = simple_ ? lignes_.size() : static_cast<size_t>(pango_layout_get_line_count(layout_));
    return {largeur, n * style_.interligne};
  }
  largeur_cache_ = largeur;
  if (simple_) {
    lignes_.clear();
    largeurs_lignes_.clear();
    debuts_.clear();
    auto& pol = cv.polices().police(style_.police);
    const double t = style_.taille;
    auto mesure = [&](std::string_view m) { return cv.largeur_texte(style_.police, t, m); };
    double espace = mesure(" ");
    for (const auto& par : paragraphes_) {
      // Index of each paragraph's first line, which scinder uses to find the <br/> breaks among
      // the wrapped lines.
      debuts_.push_back(lignes_.size());
      if (par.empty()) {
        // An empty paragraph between breaks takes a blank line, but wholly empty markup gives no
        // line and a height of zero.
        if (paragraphes_.size() > 1) { lignes_.emplace_back(); largeurs_lignes_.push_back(0); }
        continue;
      }
      std::string ligne;
      double l_ligne = 0;
      size_t i = 0;
      while (i < par.size()) {
        // Blanks were collapsed and trimmed by preparer, so each space separates two words and no
        // word is empty. A no-break space stays inside its word.
        size_t j = par.find(' ', i);
        if (j == std::string::npos) j = par.size();
        std::string_view mot(par.data() + i, j - i);
        double lm = mesure(mot);
        // FUZZ absorbs rounding, so a line exactly as wide as the column still fits. In a column
        // of 100 with a line at 60 and a space of 5, a word of 30 is added (95) but one of 40
        // starts a new line (105).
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
                // The test on `k` lets each piece take at least one character even if that alone
                // is too wide; otherwise the loop would not advance in a very narrow column.
                if (l + lc > largeur + FUZZ && k > debut) break;
                l += lc;
                k = k2;
              }
              // Full pieces become lines, while the last one stays open so that the next word can
              // follow it. With characters 10 wide and a column of 25, a seven-letter word gives
              // three lines of two and leaves one letter open.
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
    // Built once, from the font context of the first canvas that wraps this paragraph; later calls
    // change only the width.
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
    // Breaks between words where possible and inside a word too long for the line, like the simple
    // path.
    pango_layout_set_wrap(layout_, PANGO_WRAP_WORD_CHAR);
    PangoAlignment a = PANGO_ALIGN_LEFT;
    if (style_.alignement == Alignement::centre) a = PANGO_ALIGN_CENTER;
    if (style_.alignement == Alignement::droite) a = PANGO_ALIGN_RIGHT;
    pango_layout_set_alignment(layout_, a);
    pango_layout_set_justify(layout_, style_.alignement == Alignement::justifie);
  }
  pango_layout_set_width(layout_, static_cast<int>(largeur * PANGO_SCALE));
  // A new width can change how the text is divided into runs, so the check is repeated after each
  // change.
  direct_ok_ = layout_direct_possible(layout_);
  if (!direct_ok_) cv.direct_possible = false;
  int n = markup_pango_.empty() ? 0 : pango_layout_get_line_count(layout_);
  return {largeur, n * style_.interligne};
}

// An empty result means no split: the paragraph uses pango, not even one line fits, or all the
// lines fit.
std::vector<std::shared_ptr<Flowable>> Paragraphe::scinder(Canevas& cv, double largeur, double hauteur) {
  if (!simple_) return {};
  envelopper(cv, largeur, hauteur);
  // With a height of 50 and a line spacing of 12, four lines fit. FUZZ keeps a height of 48 that
  // came out as 47.9999999 from losing its fourth line.
  const auto tient = static_cast<size_t>(std::max(0.0, std::floor((hauteur + FUZZ) / style_.interligne)));
  if (tient == 0 || tient >= lignes_.size()) return {};
  size_t coupe = tient;
  for (size_t d : debuts_)
    if (d > 0 && d <= tient) coupe = d;
  // What joined each wrapped line to the one before: <br/>, a blank, or nothing inside a word cut
  // between characters. Each part joins its lines alike: laid out again at this width, they break
  // where they broke here.
  std::vector<const char*> avant(lignes_.size(), "<br/>");
  for (size_t p = 0; p < debuts_.size(); ++p) {
    const std::string& par = paragraphes_[p];
    const size_t fin = p + 1 < debuts_.size() ? debuts_[p + 1] : lignes_.size();
    // Byte position in the paragraph's text. Wrapped lines are exact slices of it, so the byte
    // after a line tells how the next was joined: after "abcd" in "abcd ef" comes a space, while
    // after "abc" in a cut "abcdef" comes 'd'.
    size_t pos = 0;
    for (size_t i = debuts_[p]; i < fin; ++i) {
      if (i > debuts_[p]) {
        const bool blanc = pos < par.size() && par[pos] == ' ';
        avant[i] = blanc ? " " : "";
        pos += blanc;
      }
      pos += lignes_[i].size();
    }
  }
  auto lignes = [&](size_t a, size_t b) {
    std::string m;
    // The lines hold decoded text, so they are escaped again before the new paragraphs parse them.
    // The first line of a part takes no joint, which drops the one at the cut.
    for (size_t i = a; i < b; ++i) m += (i > a ? avant[i] : "") + echapper_markup(lignes_[i]);
    return m;
  };
  StyleParagraphe haut = style_, bas = style_;
  // The space before stays with the top part and the space after with the bottom one, so none is
  // added at the cut.
  haut.espace_apres = 0;
  bas.espace_avant = 0;
  return {std::make_shared<Paragraphe>(lignes(0, coupe), haut),
          std::make_shared<Paragraphe>(lignes(coupe, lignes_.size()), bas)};
}

// `y` is the top of the paragraph, and the first baseline lies one font size below it: with y 100,
// size 10 and spacing 12, the baselines are 110, 122 and so on. The layout is redone if the width
// differs from the last one wrapped.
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
  // Applies to glyphs without a colour of their own; pango sets the others itself.
  if (cr) source_couleur(cr, style_.couleur);
  PangoLayoutIter* it = pango_layout_get_iter(layout_);
  int i = 0;
  do {
    PangoRectangle logique;
    pango_layout_iter_get_line_extents(it, nullptr, &logique);
    PangoLayoutLine* ligne = pango_layout_iter_get_line_readonly(it);
    // Pango supplies the horizontal shift due to alignment, but the vertical step is the style's
    // line spacing, to match the height returned by envelopper.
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
  // Centres the rule in the given width. The path runs half a thickness below `y` because a stroke
  // spreads equally to both sides, so its top edge falls on `y`.
  double x0 = x + (largeur - largeur_) / 2;
  cv.sauver();
  cv.deplacer(x0, y + epaisseur_ / 2);
  cv.ligne_vers(x0 + largeur_, y + epaisseur_ / 2);
  cv.tracer(couleur_, epaisseur_, Canevas::Bout::rond);
  cv.restaurer();
}

namespace {
// Reading position in a string it does not own; the string must outlive the cairo call that reads
// from it.
struct LecturePng {
  const std::string* octets;
  size_t pos = 0;
};
// Cairo expects exactly the number of bytes it asks for, so a truncated file is reported as an
// error rather than partly filled.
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
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  std::string octets((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto dim = image::dimensions_image(octets);
  if (!dim) throw std::runtime_error("Format d'image non pris en charge : " + chemin);
  if (dim->format == image::Format::png) {
    LecturePng l{&octets};
    surface_ = cairo_image_surface_create_from_png_stream(lire_png, &l);
    // Cairo returns an error surface rather than null on failure, and that surface must be
    // released too. It is done here because the destructor does not run when the constructor
    // throws.
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(surface_);
      surface_ = nullptr;
      throw std::runtime_error("Image PNG illisible : " + chemin);
    }
  } else {
    // The JPEG data is embedded as it stands; the pixels of the surface are never used by the PDF.
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, dim->largeur, dim->hauteur);
    // Cairo keeps this pointer beyond the constructor, so the bytes need their own heap copy,
    // which cairo frees through std::free when it drops the data.
    auto* copie = static_cast<unsigned char*>(std::malloc(octets.size()));
    std::memcpy(copie, octets.data(), octets.size());
    cairo_surface_set_mime_data(surface_, CAIRO_MIME_TYPE_JPEG, copie, octets.size(), std::free, copie);
  }
  largeur_px_ = dim->largeur;
  hauteur_px_ = dim->hauteur;
  // The drawing size starts at one unit per pixel; dessiner uses whatever values these fields hold
  // when it is called.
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
  // The translation comes first so that the position stays in page units. Scaling then maps pixels
  // to the drawing size: a 400-pixel image drawn 100 wide is scaled by 0.25.
  cairo_scale(cr, largeur_dessin / largeur_px_, hauteur_dessin / hauteur_px_);
  cairo_set_source_surface(cr, surface_, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
}

}  // namespace sorvane::pdf
