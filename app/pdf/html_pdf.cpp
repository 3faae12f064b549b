/*
 * Turns an HTML string into flowables, and from them into a PDF. The HTML is parsed into a tree,
 * which Rendu walks recursively with the inherited text style passed by value: inline elements
 * only change that style, while block elements push finished pieces to a Story. Words gather in
 * one pending run shared by the whole walk, and vider() turns that run into a paragraph, so each
 * block must flush before it adds its own pieces and again after its children. The flowables
 * defined here are measured by envelopper() before dessiner(), because drawing uses what measuring
 * stored. Unreadable styles, colours and images fall back to a default instead of stopping the
 * conversion.
 */
#include "app/pdf/html_pdf.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>

#include <Poco/Base64Decoder.h>
#include <gumbo.h>

namespace sorvane::pdf {

namespace {

// Both the starting colour in Etat and the paragraph colour in vider(); markup() leaves out the
// colour of words that match it, so the three uses must stay the same constant.
const Couleur COULEUR_CORPS = Couleur::hex("#1a202c");
const Couleur COULEUR_FILET = Couleur::hex("#cbd5e0");
const Couleur FOND_TH = Couleur::hex("#f7fafc");

// The cast to unsigned char is needed because tolower is undefined for negative values, which the
// bytes of accented UTF-8 letters are where char is signed.
std::string minuscules(std::string s) {
  for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// Trims both ends; a text of blanks alone makes a meet b and gives an empty string.
std::string sans_blancs(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return std::string(s.substr(a, b - a));
}

// Null when the attribute is absent. The text belongs to the parsed tree, so it must not be used
// after gumbo_destroy_output.
const char* attribut(const GumboElement& e, const char* nom) {
  const GumboAttribute* a = gumbo_get_attribute(&e.attributes, nom);
  return a ? a->value : nullptr;
}

// The declarations of a style attribute, properties lower-cased.
std::map<std::string, std::string> declarations(const GumboElement& e) {
  // A property given twice keeps its last value: "color:red;color:blue" leaves blue.
  std::map<std::string, std::string> r;
  const char* s = attribut(e, "style");
  if (!s) return r;
  std::string_view t(s);
  size_t debut = 0;
  while (debut < t.size()) {
    // Without a closing semicolon find gives npos, cut back here to the end of the text; debut
    // then becomes size + 1 and the loop stops.
    size_t fin = std::min(t.find(';', debut), t.size());
    auto decl = t.substr(debut, fin - debut);
    auto dp = decl.find(':');
    if (dp != std::string_view::npos) {
      auto prop = minuscules(sans_blancs(decl.substr(0, dp)));
      auto val = minuscules(sans_blancs(decl.substr(dp + 1)));
      // The priority mark is only cut off, so that "bold !important" still compares equal to
      // "bold"; it gives the declaration no precedence.
      if (auto imp = val.find("!important"); imp != std::string::npos) val = sans_blancs(val.substr(0, imp));
      if (!prop.empty()) r[prop] = val;
    }
    debut = fin + 1;
  }
  return r;
}

// Reads the number that opens the text and ignores what follows, so "12px" gives 12; longueur()
// counts on this. Text with no leading number makes stod throw, which becomes none, as do "inf"
// and "nan".
std::optional<double> nombre(std::string_view t) {
  try {
    size_t n = 0;
    double v = std::stod(std::string(t), &n);
    if (!std::isfinite(v)) return std::nullopt;
    return v;
  } catch (...) {
    return std::nullopt;
  }
}

// A CSS length in points; `em` relative to `base`. None when unreadable.
std::optional<double> longueur(const std::string& v, double base) {
  // The unit is judged by the ending alone. With a base of 10, "12pt" gives 12, "16px" gives 12,
  // "1.5em" gives 15 and "120%" gives 12.
  auto n = nombre(v);
  if (!n) return std::nullopt;
  if (v.ends_with("pt")) return *n;
  if (v.ends_with("px")) return *n * 0.75;
  if (v.ends_with("em") || v.ends_with("rem")) return *n * base;
  if (v.ends_with("%")) return *n * base / 100;
  if (v.ends_with("mm")) return *n * MM;
  if (v.ends_with("cm")) return *n * 10 * MM;
  return *n * 0.75;  // a bare number: pixels
}

// Expects lower-case text, since the names and the "rgb" prefix are compared as they stand;
// callers pass values from declarations() or through minuscules(). None means the caller keeps the
// colour it had.
std::optional<Couleur> couleur_css(std::string v) {
  static const std::map<std::string, std::string> noms{
      {"black", "#000000"}, {"white", "#ffffff"}, {"red", "#ff0000"},    {"green", "#008000"},
      {"blue", "#0000ff"},  {"gray", "#808080"},  {"grey", "#808080"},   {"navy", "#000080"},
      {"orange", "#ffa500"}, {"maroon", "#800000"}, {"silver", "#c0c0c0"}, {"yellow", "#ffff00"}};
  if (auto it = noms.find(v); it != noms.end()) v = it->second;
  try {
    // The short form doubles each digit: "#1af" becomes "#11aaff".
    if (v.size() == 4 && v[0] == '#') v = std::string("#") + v[1] + v[1] + v[2] + v[2] + v[3] + v[3];
    if (v.size() == 7 && v[0] == '#') return Couleur::hex(v);
    if (v.rfind("rgb", 0) == 0) {
      auto o = v.find('('), f = v.find(')');
      if (o == std::string::npos || f == std::string::npos) return std::nullopt;
      std::stringstream ss(v.substr(o + 1, f - o - 1));
      std::string part;
      double c[3];
      // Reads the first three components, so the fourth one of an rgba() is left unread. "rgb(255,
      // 0, 51)" gives 1, 0 and 0.2; values outside 0 to 255 are clamped.
      for (int i = 0; i < 3; ++i) {
        if (!std::getline(ss, part, ',')) return std::nullopt;
        auto n = nombre(sans_blancs(part));
        if (!n) return std::nullopt;
        c[i] = std::clamp(*n / 255.0, 0.0, 1.0);
      }
      return Couleur{c[0], c[1], c[2]};
    }
  } catch (...) {
  }
  return std::nullopt;
}

// The inherited text style while walking the tree.
struct Etat {
  double taille = 11;
  bool gras = false, italique = false, souligne = false;
  int position = 0;  // 1 superscript, -1 subscript
  Couleur couleur = COULEUR_CORPS;
  Alignement alignement = Alignement::gauche;
};

// Changes only what the element states and keeps the rest as inherited. Relative font sizes are
// taken from the size s holds on entry, so calling it twice for one element would apply "2em"
// twice.
void appliquer_style(Etat& s, const GumboElement& e) {
  auto d = declarations(e);
  // Sizes of 1 point or less, or of 200 or more, are ignored and the inherited size stays.
  if (auto it = d.find("font-size"); it != d.end())
    if (auto l = longueur(it->second, s.taille); l && *l > 1 && *l < 200) s.taille = *l;
  // A word that is not a number counts as 400, so "normal" switches off an inherited bold, while
  // "600" or more switches it on.
  if (auto it = d.find("font-weight"); it != d.end())
    s.gras = it->second == "bold" || it->second == "bolder" || (nombre(it->second).value_or(400) >= 600);
  if (auto it = d.find("font-style"); it != d.end()) s.italique = it->second == "italic" || it->second == "oblique";
  if (auto it = d.find("text-decoration"); it != d.end() && it->second.find("underline") != std::string::npos)
    s.souligne = true;
  if (auto it = d.find("color"); it != d.end())
    if (auto c = couleur_css(it->second)) s.couleur = *c;
  if (auto it = d.find("text-align"); it != d.end()) {
    if (it->second == "center") s.alignement = Alignement::centre;
    else if (it->second == "right") s.alignement = Alignement::droite;
    else if (it->second == "justify") s.alignement = Alignement::justifie;
    else if (it->second == "left") s.alignement = Alignement::gauche;
  }
  if (e.tag == GUMBO_TAG_FONT)
    if (const char* c = attribut(e, "color"))
      if (auto cc = couleur_css(minuscules(c))) s.couleur = *cc;
  if (const char* a = attribut(e, "align")) {
    std::string v = minuscules(a);
    if (v == "center") s.alignement = Alignement::centre;
    else if (v == "right") s.alignement = Alignement::droite;
  }
}

// One word of a paragraph with its look, or a line break.
struct Jeton {
  std::string texte;  // escaped for the paragraph mark-up
  bool espace_avant = false;
  bool saut = false;
  Etat style;
};

// Builds the mark-up of the tokens from a up to, but not including, b. Each word opens and closes
// its own tags, so a run can be cut between any two tokens without leaving a tag open.
std::string markup(const std::vector<Jeton>& j, size_t a, size_t b, double taille_base) {
  std::string m;
  bool debut_ligne = true;
  for (size_t i = a; i < b; ++i) {
    if (j[i].saut) {
      m += "<br/>";
      debut_ligne = true;
      continue;
    }
    // The blank is dropped at the start of a line, so neither a line after a break nor the tail of
    // a cut paragraph begins indented.
    if (j[i].espace_avant && !debut_ligne) m += ' ';
    debut_ligne = false;
    const Etat& s = j[i].style;
    std::string ouvre, ferme;
    // Opening tags are appended and closing tags prepended, which keeps them nested: bold then
    // italic gives <b><i>word</i></b>.
    auto envelopper = [&](const std::string& o, const std::string& f) {
      ouvre += o;
      ferme = f + ferme;
    };
    std::string attrs;
    if (!(s.couleur == COULEUR_CORPS)) attrs += " color=\"" + s.couleur.hexval() + "\"";
    // Sizes are written with one decimal, so a difference of 0.05 or less from the paragraph's own
    // size is not worth a tag.
    if (std::abs(s.taille - taille_base) > 0.05) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.1f", s.taille);
      attrs += std::string(" size=\"") + buf + "\"";
    }
    if (!attrs.empty()) envelopper("<font" + attrs + ">", "</font>");
    if (s.gras) envelopper("<b>", "</b>");
    if (s.italique) envelopper("<i>", "</i>");
    if (s.souligne) envelopper("<u>", "</u>");
    if (s.position > 0) envelopper("<super>", "</super>");
    if (s.position < 0) envelopper("<sub>", "</sub>");
    m += ouvre + j[i].texte + ferme;
  }
  return m;
}

// A run of words laid out as one paragraph, which can be cut between two words when it does not
// fit the room left on a page.
class BlocTexte : public Flowable {
 public:
  BlocTexte(std::vector<Jeton> j, StyleParagraphe style) : jetons_(std::move(j)), style_(std::move(style)) {}
  Taille envelopper(Canevas& cv, double largeur, double hauteur) override {
    // The paragraph is built on the first measure and reused afterwards; dessiner() dereferences
    // it, so envelopper() must have run before.
    if (!p_) p_ = faire(0, jetons_.size(), style_);
    return p_->envelopper(cv, largeur, hauteur);
  }
  void dessiner(Canevas& cv, double x, double y, double largeur) override { p_->dessiner(cv, x, y, largeur); }
  double espace_avant() const override { return style_.espace_avant; }
  double espace_apres() const override { return style_.espace_apres; }
  std::vector<std::shared_ptr<Flowable>> scinder(Canevas& cv, double largeur, double hauteur) override {
    const size_t n = jetons_.size();
    if (n < 2) return {};
    // The longest head that fits: heights grow with the number of words.
    size_t lo = 0, hi = n - 1;
    while (lo < hi) {
      size_t mid = (lo + hi + 1) / 2;
      if (faire(0, mid, style_)->envelopper(cv, largeur, hauteur).hauteur <= hauteur) lo = mid;
      else hi = mid - 1;
    }
    // Not even the first token fits: the empty list tells the caller that no cut was made.
    if (lo == 0) return {};
    StyleParagraphe tete = style_, queue = style_;
    // The cut adds no space of its own: the head keeps the space before, the tail keeps the space
    // after.
    tete.espace_apres = 0;
    queue.espace_avant = 0;
    // The tokens are copied, so this block stays usable as it was. Breaks that would open the tail
    // are then dropped, as the cut already ends the line.
    std::vector<Jeton> a(jetons_.begin(), jetons_.begin() + lo), b(jetons_.begin() + lo, jetons_.end());
    while (!b.empty() && b.front().saut) b.erase(b.begin());
    // Only breaks were left after the head, so there is no second part to make.
    if (b.empty()) return {};
    return {std::make_shared<BlocTexte>(std::move(a), tete), std::make_shared<BlocTexte>(std::move(b), queue)};
  }

 private:
  std::shared_ptr<Paragraphe> faire(size_t a, size_t b, const StyleParagraphe& st) const {
    return std::make_shared<Paragraphe>(markup(jetons_, a, b, st.taille), st);
  }
  std::vector<Jeton> jetons_;
  StyleParagraphe style_;
  std::shared_ptr<Paragraphe> p_;
};

// A flowable moved right by `retrait` points (list items).
class Retrait : public Flowable {
 public:
  Retrait(std::shared_ptr<Flowable> f, double retrait) : f_(std::move(f)), r_(retrait) {}
  Taille envelopper(Canevas& cv, double largeur, double hauteur) override {
    // The same reduced width, at least 1 point, is used for measuring, drawing and cutting; if
    // they differed, the lines drawn would not be those measured.
    auto t = f_->envelopper(cv, std::max(1.0, largeur - r_), hauteur);
    return {t.largeur + r_, t.hauteur};
  }
  void dessiner(Canevas& cv, double x, double y, double largeur) override {
    f_->dessiner(cv, x + r_, y, std::max(1.0, largeur - r_));
  }
  std::vector<std::shared_ptr<Flowable>> scinder(Canevas& cv, double largeur, double hauteur) override {
    auto p = f_->scinder(cv, std::max(1.0, largeur - r_), hauteur);
    // Anything but a head and a tail counts as no cut. Both parts are wrapped again so that the
    // tail keeps the indent on the next page.
    if (p.size() != 2) return {};
    return {std::make_shared<Retrait>(p[0], r_), std::make_shared<Retrait>(p[1], r_)};
  }
  double espace_avant() const override { return f_->espace_avant(); }
  double espace_apres() const override { return f_->espace_apres(); }

 private:
  std::shared_ptr<Flowable> f_;
  double r_;
};

// Starts a new page unless it already stands at the top of one: it asks for more room than
// any page has left below content, and for none on an empty frame.
class SautDePage : public Flowable {
 public:
  explicit SautDePage(double hauteur_cadre) : h_(hauteur_cadre) {}
  Taille envelopper(Canevas&, double, double hauteur) override {
    // With a frame of 700 points, 700 offered gives a height of 0, while 300 offered asks for 301,
    // which cannot fit. The half point absorbs rounding in the room offered.
    return {0, hauteur >= h_ - 0.5 ? 0.0 : hauteur + 1};
  }
  void dessiner(Canevas&, double, double, double) override {}

 private:
  double h_;
};

// An image scaled down to the frame's width (never up), placed by the text alignment.
class ImageHtml : public Flowable {
 public:
  ImageHtml(std::shared_ptr<Image> img, double l, double h, Alignement a) : img_(std::move(img)), l_(l), h_(h), a_(a) {}
  // Fits the width first, then the height, keeping the ratio. An image of 800 by 400 in a room of
  // 500 by 200 becomes 500 by 250, then 400 by 200. The result is stored in the shared Image,
  // where dessiner() reads it.
  Taille envelopper(Canevas&, double largeur, double hauteur) override {
    double l = l_, h = h_;
    if (l > largeur) {
      h = h * largeur / l;
      l = largeur;
    }
    // With 1 point of room or less the height is left alone, as scaling to it would shrink the
    // picture to nothing.
    if (h > hauteur && hauteur > 1) {
      l = l * hauteur / h;
      h = hauteur;
    }
    img_->largeur_dessin = l;
    img_->hauteur_dessin = h;
    return {l, h};
  }
  void dessiner(Canevas& cv, double x, double y, double largeur) override {
    double dx = a_ == Alignement::centre ? (largeur - img_->largeur_dessin) / 2
                : a_ == Alignement::droite ? largeur - img_->largeur_dessin
                                           : 0;
    img_->dessiner(cv, x + std::max(0.0, dx), y, largeur);
  }

 private:
  std::shared_ptr<Image> img_;
  double l_, h_;
  Alignement a_;
};

// The bytes of a base64 data address of a PNG or JPEG image; none for anything else.
std::optional<std::string> octets_data(std::string_view src) {
  auto virgule = src.find(',');
  if (virgule == std::string_view::npos) return std::nullopt;
  // Only the header is lower-cased; the data after the comma must keep its case, which is
  // significant in base64.
  std::string entete = minuscules(std::string(src.substr(0, virgule)));
  if (entete.find(";base64") == std::string::npos) return std::nullopt;
  if (entete.find("image/png") == std::string::npos && entete.find("image/jpeg") == std::string::npos &&
      entete.find("image/jpg") == std::string::npos)
    return std::nullopt;
  try {
    std::istringstream in{std::string(src.substr(virgule + 1))};
    Poco::Base64Decoder dec(in);
    // The iterators read the decoder's buffer directly and keep blanks and zero bytes, which
    // formatted reading with >> would not.
    std::string r((std::istreambuf_iterator<char>(dec)), std::istreambuf_iterator<char>());
    return r;
  } catch (...) {
    return std::nullopt;
  }
}

// The file of the static folder that a "/static/…" address names, when it lies inside it.
std::optional<std::string> fichier_static(std::string_view src, const std::string& dossier) {
  // Without a static folder configured, no such address is resolved.
  if (dossier.empty()) return std::nullopt;
  // The query and fragment are not part of the file name: "/static/img/logo.png?v=3" is looked up
  // as "img/logo.png".
  std::string chemin(src.substr(0, src.find_first_of("?#")));
  if (chemin.rfind("/static/", 0) != 0) return std::nullopt;
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path racine = fs::weakly_canonical(dossier, ec);
  if (ec) return std::nullopt;
  // Both paths are made canonical, with ".." and symbolic links resolved, before they are
  // compared; comparing the raw text would miss a path that leaves the folder through either.
  fs::path f = fs::weakly_canonical(racine / chemin.substr(8), ec);
  if (ec) return std::nullopt;
  // A relative path that starts with ".." lies outside the folder. This also covers "/static//x":
  // the rest is then an absolute path, which replaces racine when joined.
  auto rel = f.lexically_relative(racine);
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  if (!fs::is_regular_file(f, ec)) return std::nullopt;
  return f.string();
}

// Null stands for any failure, a source of another kind or an unreadable picture alike, and
// image() then puts a small space in its place.
std::shared_ptr<Image> image_de(std::string_view src_brut, const std::string& dossier_static) {
  std::string src = sans_blancs(src_brut);
  try {
    if (minuscules(src.substr(0, 5)) == "data:") {
      auto octets = octets_data(src);
      if (!octets) return nullptr;
      // The engine reads images from files: the decoded bytes go to a private temporary file,
      // removed at once.
      namespace fs = std::filesystem;
      std::random_device rd;
      fs::path tmp = fs::temp_directory_path() / ("sorvane-img-" + std::to_string(rd()) + std::to_string(rd()));
      {
        // The stream lives in its own block so that it is closed, and its bytes flushed, before
        // Image opens the file.
        std::ofstream out(tmp, std::ios::binary);
        out.write(octets->data(), static_cast<std::streamsize>(octets->size()));
      }
      std::shared_ptr<Image> img;
      // Caught here and not only by the outer handler, so that the temporary file is removed even
      // when the picture cannot be read.
      try {
        img = std::make_shared<Image>(tmp.string());
      } catch (...) {
      }
      std::error_code ec;
      fs::remove(tmp, ec);
      return img;
    }
    if (auto f = fichier_static(src, dossier_static)) return std::make_shared<Image>(*f);
  } catch (...) {
  }
  return nullptr;
}

// Holds the state of one conversion: the pending run and the heading count carry on from node to
// node, so an instance serves one document. It keeps a reference to the options, which must
// outlive it.
class Rendu {
 public:
  explicit Rendu(const OptionsHtml& o) : o_(o) {}

  Story story;

  // Renders one node. Flowables go to sortie, but words go to the shared run and reach whichever
  // Story the next vider() is given; this is why containers flush into their own list before
  // returning.
  void bloc(const GumboNode* n, Etat s, Story& sortie) {
    if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA) {
      texte(n->v.text.text, s);
      return;
    }
    if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_TEMPLATE) return;
    const GumboElement& e = n->v.element;
    // These subtrees are dropped whole, before any style is read, because their text is not page
    // content.
    switch (e.tag) {
      case GUMBO_TAG_SCRIPT:
      case GUMBO_TAG_STYLE:
      case GUMBO_TAG_HEAD:
      case GUMBO_TAG_TITLE:
      case GUMBO_TAG_IFRAME:
      case GUMBO_TAG_OBJECT:
      case GUMBO_TAG_NOSCRIPT:
        return;
      default:
        break;
    }
    appliquer_style(s, e);
    switch (e.tag) {
      case GUMBO_TAG_BR:
        // A blank before a line break would only trail at the end of the line, so it is forgotten.
        espace_en_attente_ = false;
        courant_.push_back(Jeton{"", false, true, s});
        return;
      case GUMBO_TAG_IMG:
        vider(sortie, s);
        image(e, s, sortie);
        return;
      case GUMBO_TAG_HR:
        vider(sortie, s);
        sortie.push_back(std::make_shared<Filet>(0, 0.5, COULEUR_FILET, s.taille * 0.5, s.taille * 0.5));
        return;
      case GUMBO_TAG_H1:
      case GUMBO_TAG_H2:
      case GUMBO_TAG_H3:
      case GUMBO_TAG_H4:
      case GUMBO_TAG_H5:
      case GUMBO_TAG_H6:
        vider(sortie, s);
        titre(n, s, sortie);
        return;
      case GUMBO_TAG_P: {
        vider(sortie, s);
        enfants(n, s, sortie);
        // The margins belong to the flush after the children: 5.5 points on either side at size
        // 11. A paragraph without any word or break adds nothing at all.
        vider(sortie, s, 0.5 * s.taille, 0.5 * s.taille);
        return;
      }
      case GUMBO_TAG_UL:
      case GUMBO_TAG_OL: {
        vider(sortie, s);
        // Local to this call, so a nested list starts its own numbering and the outer one resumes
        // where it was.
        int numero = 0;
        for (unsigned i = 0; i < e.children.length; ++i) {
          auto* c = static_cast<const GumboNode*>(e.children.data[i]);
          if (c->type != GUMBO_NODE_ELEMENT || c->v.element.tag != GUMBO_TAG_LI) {
            // Whatever stands between the items is rendered as usual and takes no number.
            bloc(c, s, sortie);
            continue;
          }
          ++numero;
          Story item;
          Etat si = s;
          // The item is not passed through bloc(), so its own style has to be applied here.
          appliquer_style(si, c->v.element);
          // The marker is queued as the first word of the item, which puts it on the same line as
          // the text that follows.
          courant_.push_back(Jeton{e.tag == GUMBO_TAG_OL ? std::to_string(numero) + "." : "•", false, false, si});
          enfants(c, si, item);
          vider(item, si, 0.15 * s.taille, 0.15 * s.taille);
          // Each flowable of the item is indented separately so that it can still be cut between
          // pages. Nested lists add up: a second level ends 28 points in.
          for (auto& f : item) sortie.push_back(std::make_shared<Retrait>(f, 14));
        }
        vider(sortie, s);
        return;
      }
      case GUMBO_TAG_TABLE:
        vider(sortie, s);
        tableau(n, s, sortie);
        return;
      case GUMBO_TAG_DIV:
      case GUMBO_TAG_BLOCKQUOTE:
      case GUMBO_TAG_CENTER:
      case GUMBO_TAG_SECTION:
      case GUMBO_TAG_ARTICLE:
      case GUMBO_TAG_HTML:
      case GUMBO_TAG_BODY:
      case GUMBO_TAG_LI:
      case GUMBO_TAG_DL:
      case GUMBO_TAG_DT:
      case GUMBO_TAG_DD:
      case GUMBO_TAG_PRE: {
        if (e.tag == GUMBO_TAG_CENTER) s.alignement = Alignement::centre;
        vider(sortie, s);
        // The children are collected apart from sortie so that a quotation can indent each of its
        // pieces; nested quotations add 20 points each.
        Story dedans;
        enfants(n, s, dedans);
        vider(dedans, s);
        if (e.tag == GUMBO_TAG_BLOCKQUOTE)
          for (auto& f : dedans) sortie.push_back(std::make_shared<Retrait>(f, 20));
        else
          sortie.insert(sortie.end(), dedans.begin(), dedans.end());
        return;
      }
      case GUMBO_TAG_STRONG:
      case GUMBO_TAG_B:
        s.gras = true;
        break;
      case GUMBO_TAG_EM:
      case GUMBO_TAG_I:
        s.italique = true;
        break;
      case GUMBO_TAG_U:
      case GUMBO_TAG_INS:
        s.souligne = true;
        break;
      case GUMBO_TAG_SUP:
        s.position = 1;
        break;
      case GUMBO_TAG_SUB:
        s.position = -1;
        break;
      case GUMBO_TAG_SMALL:
        s.taille *= 0.83;
        break;
      default:
        break;
    }
    // Reached by inline elements and by tags without a case of their own, so the text inside an
    // unknown element is still shown.
    enfants(n, s, sortie);
  }

  // An <img>: its picture at its natural size (0.75 pt a pixel), or the size its style or its
  // attributes give (one of the two keeps the ratio); a 1-point space when it cannot be read.
  void image(const GumboElement& e, const Etat& s, Story& sortie) {
    double l = 1, h = 1;
    auto img = image_de(attribut(e, "src") ? attribut(e, "src") : "", o_.dossier_static);
    if (!img) {
      sortie.push_back(std::make_shared<Espaceur>(1, 1));
      return;
    }
    l = img->largeur_naturelle() * 0.75;
    h = img->hauteur_naturelle() * 0.75;
    auto d = declarations(e);
    // The style is looked up before the attribute, and a style value that cannot be read gives
    // none without trying the attribute.
    auto dim = [&](const char* a, const char* p) -> std::optional<double> {
      if (auto it = d.find(p); it != d.end()) return longueur(it->second, s.taille);
      if (const char* v = attribut(e, a)) return longueur(v, s.taille);
      return std::nullopt;
    };
    auto lw = dim("width", "width"), lh = dim("height", "height");
    if (lw && *lw > 0 && lh && *lh > 0) {
      l = *lw;
      h = *lh;
    } else if (lw && *lw > 0) {
      // The other side is scaled before l is overwritten. A picture of 400 by 200 pixels is 300 by
      // 150 points; width="200" asks for 150 points, so the height becomes 150 * 150 / 300 = 75.
      h = h * *lw / l;
      l = *lw;
    } else if (lh && *lh > 0) {
      l = l * *lh / h;
      h = *lh;
    }
    sortie.push_back(std::make_shared<ImageHtml>(img, l, h, s.alignement));
  }

  // A heading <h1> to <h6>: bold, larger the higher its rank, <h1> centred, with its space
  // before and after; a page break before every <h2> but the first when the options ask for it.
  void titre(const GumboNode* n, const Etat& s, Story& sortie) {
    const GumboElement& e = n->v.element;
    Etat h = s;
    double em = e.tag == GUMBO_TAG_H1 ? 1.5 : e.tag == GUMBO_TAG_H2 ? 1.25 : e.tag == GUMBO_TAG_H3 ? 1.1 : 1.0;
    double avant = e.tag == GUMBO_TAG_H1 ? 1.2 : e.tag == GUMBO_TAG_H2 ? 1.0 : 0.8;
    double apres = e.tag == GUMBO_TAG_H1 ? 0.8 : e.tag == GUMBO_TAG_H2 ? 0.5 : 0.4;
    // At a body size of 11, <h1> is 16.5 points with 19.8 before it and 13.2 after: the margins
    // are multiples of the heading's final size, not of the body's.
    h.taille = s.taille * em;
    h.gras = true;
    if (e.tag == GUMBO_TAG_H1) h.alignement = Alignement::centre;
    appliquer_style(h, e);  // the element's own style wins over the heading's defaults
    if (e.tag == GUMBO_TAG_H2 && o_.saut_avant_h2) {
      // The counter is read before it is raised, so the first <h2> sees 0 and gets no break. The
      // words before the heading were flushed by bloc(), so they stay ahead of the break.
      if (h2_vus_++ > 0) sortie.push_back(std::make_shared<SautDePage>(o_.hauteur_cadre));
    }
    enfants(n, h, sortie);
    vider(sortie, h, avant * h.taille, apres * h.taille);
  }

  // Flushes the pending words as a paragraph (or, for line breaks alone, as blank lines).
  void vider(Story& sortie, const Etat& s, double avant = 0, double apres = 0) {
    espace_en_attente_ = false;
    bool mots = std::any_of(courant_.begin(), courant_.end(), [](const Jeton& j) { return !j.saut; });
    if (!mots) {
      size_t sauts = courant_.size();
      courant_.clear();
      // Two breaks alone at size 11 make a space of 2 * 11 * 1.2 = 26.4 points.
      if (sauts > 0) sortie.push_back(std::make_shared<Espaceur>(1, sauts * s.taille * 1.2));
      return;
    }
    // Line breaks closing the run only end its last line.
    while (!courant_.empty() && courant_.back().saut) {
      courant_.pop_back();
    }
    // The size given here is the base that markup() compares each word with; words of another size
    // carry their own tag.
    StyleParagraphe st{"Html", "Helvetica", s.taille, s.taille * 1.2, COULEUR_CORPS, s.alignement, avant, apres};
    sortie.push_back(std::make_shared<BlocTexte>(std::move(courant_), st));
    // A moved-from vector has no guaranteed content, so it is emptied explicitly before words are
    // queued again.
    courant_.clear();
  }

 private:
  // Reads the node as an element, so it must not be called on a text node; bloc() has already
  // sorted those out.
  void enfants(const GumboNode* n, const Etat& s, Story& sortie) {
    const GumboVector& v = n->v.element.children;
    for (unsigned i = 0; i < v.length; ++i) bloc(static_cast<const GumboNode*>(v.data[i]), s, sortie);
  }

  // Splits text into words and reduces each run of blanks to a flag on the next word. " one  two "
  // queues both words with a blank before and leaves one pending, while in "a<b>b</b>" nothing is
  // pending and the two letters stay joined. Only ASCII blanks split, so a no-break space stays
  // inside its word.
  void texte(std::string_view t, const Etat& s) {
    size_t i = 0;
    bool espace = espace_en_attente_;
    while (i < t.size()) {
      unsigned char ch = static_cast<unsigned char>(t[i]);
      if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f') {
        espace = true;
        ++i;
        continue;
      }
      size_t fin = i;
      while (fin < t.size()) {
        unsigned char c = static_cast<unsigned char>(t[fin]);
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') break;
        ++fin;
      }
      // Escaping comes last, so that the characters it adds for the mark-up are not themselves
      // processed as text.
      courant_.push_back(Jeton{echapper_markup(texte_dessinable(t.substr(i, fin - i))), espace, false, s});
      espace = false;
      i = fin;
    }
    // A blank closing the text separates it from the next word, whatever element holds it.
    espace_en_attente_ = espace;
  }

  // A cell as read from the tree, which owns the node. The column is the first one it covers,
  // counted after the spans to its left.
  struct CelluleHtml {
    const GumboNode* n;
    int col, colspan;
    bool entete;
  };

  // Works in two passes: the rows are gathered first, since the number of columns must be known
  // before the grid is sized, then each cell is rendered into its own Story.
  void tableau(const GumboNode* n, const Etat& s, Story& sortie) {
    std::vector<std::vector<CelluleHtml>> lignes;
    std::vector<bool> dans_thead;
    // Goes down through sections and rows but not into cells, so the rows of a nested table are
    // not mixed in; bloc() renders that table when its cell is reached.
    std::function<void(const GumboNode*, bool)> parcourir = [&](const GumboNode* x, bool thead) {
      const GumboVector& v = x->v.element.children;
      for (unsigned i = 0; i < v.length; ++i) {
        auto* c = static_cast<const GumboNode*>(v.data[i]);
        if (c->type != GUMBO_NODE_ELEMENT) continue;
        auto tag = c->v.element.tag;
        if (tag == GUMBO_TAG_THEAD || tag == GUMBO_TAG_TBODY || tag == GUMBO_TAG_TFOOT) {
          parcourir(c, tag == GUMBO_TAG_THEAD);
        } else if (tag == GUMBO_TAG_TR) {
          std::vector<CelluleHtml> ligne;
          int col = 0;
          const GumboVector& cv = c->v.element.children;
          for (unsigned k = 0; k < cv.length; ++k) {
            auto* td = static_cast<const GumboNode*>(cv.data[k]);
            if (td->type != GUMBO_NODE_ELEMENT) continue;
            if (td->v.element.tag != GUMBO_TAG_TD && td->v.element.tag != GUMBO_TAG_TH) continue;
            int span = 1;
            // Text that is not a number reads as 0 and becomes 1; the upper bound keeps a huge
            // value from inflating the grid.
            if (const char* cs = attribut(td->v.element, "colspan")) span = std::clamp(std::atoi(cs), 1, 50);
            ligne.push_back({td, col, span, td->v.element.tag == GUMBO_TAG_TH});
            col += span;
          }
          // Rows without cells are dropped, which makes back() valid on each stored row below.
          // Both lists grow together so that one index serves for the two.
          if (!ligne.empty()) {
            lignes.push_back(std::move(ligne));
            dans_thead.push_back(thead);
          }
        }
      }
    };
    parcourir(n, false);
    if (lignes.empty()) return;
    int ncol = 0;
    // The widest row decides: cells spanning 2 and 1 start at columns 0 and 2 and make 3 columns.
    for (const auto& l : lignes) ncol = std::max(ncol, l.back().col + l.back().colspan);
    const double taille = 9;
    std::vector<std::vector<Cellule>> cellules(lignes.size(), std::vector<Cellule>(ncol));
    StyleTableau style;
    const Trait trait{0.75, COULEUR_FILET};
    style.ajouter({"VALIGN", {0, 0}, {-1, -1}, std::string("TOP")});
    style.ajouter({"LEFTPADDING", {0, 0}, {-1, -1}, 6.0});
    style.ajouter({"RIGHTPADDING", {0, 0}, {-1, -1}, 6.0});
    style.ajouter({"TOPPADDING", {0, 0}, {-1, -1}, 3.75});
    style.ajouter({"BOTTOMPADDING", {0, 0}, {-1, -1}, 3.75});
    int repetees = 0;
    bool en_tete = true;
    for (size_t r = 0; r < lignes.size(); ++r) {
      bool tout_th = std::all_of(lignes[r].begin(), lignes[r].end(), [](const CelluleHtml& c) { return c.entete; });
      // Counts the header rows that open the table and stops for good at the first other row. The
      // last row is not counted, so a body row remains: three rows made only of <th> give 2.
      if (en_tete && (dans_thead[r] || tout_th) && r + 1 < lignes.size()) ++repetees;
      else en_tete = false;
      for (const auto& c : lignes[r]) {
        Etat sc = s;
        sc.taille = taille;
        // Set before the styles are applied, so that a font-weight on the row or the cell can undo
        // it.
        if (c.entete) sc.gras = true;
        // The row's own style reaches its cells.
        if (c.n->parent && c.n->parent->type == GUMBO_NODE_ELEMENT) appliquer_style(sc, c.n->parent->v.element);
        appliquer_style(sc, c.n->v.element);
        Story dedans;
        // The run is shared by the whole walk, so each cell is flushed at both ends; without the
        // flush that follows its children, its words would run on into the next cell.
        vider(dedans, s);
        for (unsigned k = 0; k < c.n->v.element.children.length; ++k)
          bloc(static_cast<const GumboNode*>(c.n->v.element.children.data[k]), sc, dedans);
        vider(dedans, sc);
        if (!dedans.empty()) cellules[r][c.col] = Cellule(dedans);
        PosCellule de{c.col, static_cast<int>(r)}, a{c.col + c.colspan - 1, static_cast<int>(r)};
        std::optional<Couleur> fond;
        if (c.entete) fond = FOND_TH;
        const GumboElement* de_ligne =
            c.n->parent && c.n->parent->type == GUMBO_NODE_ELEMENT ? &c.n->parent->v.element : nullptr;
        // The row comes first and the cell second, so the cell's colour wins over the row's, and
        // either over the header's default. A value that is not a colour leaves the earlier choice
        // in place.
        for (const GumboElement* el : std::array<const GumboElement*, 2>{de_ligne, &c.n->v.element}) {
          if (!el) continue;
          auto d = declarations(*el);
          for (const char* p : {"background-color", "background"})
            if (auto it = d.find(p); it != d.end())
              if (auto col = couleur_css(it->second)) fond = *col;
          if (const char* bg = attribut(*el, "bgcolor"))
            if (auto col = couleur_css(minuscules(bg))) fond = *col;
        }
        if (fond) style.ajouter({"BACKGROUND", de, a, *fond});
        style.ajouter({"BOX", de, a, trait});
      }
      // Cells missing at the end of a short row still get their frame.
      int fin = lignes[r].back().col + lignes[r].back().colspan;
      // In a table of 5 columns, a row ending after 2 gets one frame over columns 2 to 4.
      if (fin < ncol) style.ajouter({"BOX", {fin, static_cast<int>(r)}, {ncol - 1, static_cast<int>(r)}, trait});
    }
    // The columns share the width equally whatever they contain: 4 columns take 25 percent each.
    std::vector<LargeurColonne> largeurs(ncol, LargeurColonne::pourcent(100.0 / ncol));
    auto t = std::make_shared<Tableau>(std::move(cellules), largeurs, repetees);
    t->definir_style(style);
    sortie.push_back(std::make_shared<Espaceur>(1, 0.7 * s.taille));
    sortie.push_back(t);
    sortie.push_back(std::make_shared<Espaceur>(1, 0.7 * s.taille));
  }

  // A reference, not a copy: the caller's options must live as long as this object.
  const OptionsHtml& o_;
  // The words and breaks waiting for the next vider().
  std::vector<Jeton> courant_;
  int h2_vus_ = 0;
  // Set when the last text ended with a blank, so that the next word is separated from it even
  // across an element's edge.
  bool espace_en_attente_ = false;
};

// Parses the input as the content of a <div>, so a fragment without <html> or <body> is accepted
// as it stands. No parse errors are collected, as nothing here reads them.
struct Gumbo {
  GumboOptions options = kGumboDefaultOptions;
  Gumbo() {
    options.fragment_context = GUMBO_TAG_DIV;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    options.max_errors = 0;
  }
};

}  // namespace

Story html_vers_story(std::string_view html, const OptionsHtml& options) {
  // Built once and shared by all calls. The tree must be destroyed with the options it was parsed
  // with, since these hold the allocation functions.
  static const Gumbo g;
  GumboOutput* sortie = gumbo_parse_with_options(&g.options, html.data(), html.size());
  if (!sortie) throw std::runtime_error("Erreur de conversion HTML → PDF");
  Rendu r(options);
  Etat s;
  s.taille = options.taille_corps;
  Story story;
  try {
    const GumboNode* racine = sortie->root ? sortie->root : sortie->document;
    r.bloc(racine, s, story);
    // Words after the last block are still pending here and would be lost without this flush.
    r.vider(story, s);
  } catch (...) {
    gumbo_destroy_output(&g.options, sortie);
    throw;
  }
  // The tree can go before the story is used: words were copied into strings and no flowable keeps
  // a pointer to a node.
  gumbo_destroy_output(&g.options, sortie);
  return story;
}

std::string html_vers_pdf(std::string_view html, const std::string& dossier_static) {
  MiseEnPage mp;
  mp.marge_haut = mp.marge_bas = 20 * MM;
  mp.marge_gauche = mp.marge_droite = 15 * MM;
  // With no inner margin the frame is exactly the page less its margins, which is what
  // hauteur_cadre states below; SautDePage needs that value to recognise an empty page.
  mp.marge_cadre = 0;
  OptionsHtml o;
  o.dossier_static = dossier_static;
  o.hauteur_cadre = mp.hauteur_page - mp.marge_haut - mp.marge_bas;
  try {
    Story story = html_vers_story(html, o);
    // Empty input, or input with nothing to show, still gives the layout one flowable to place.
    if (story.empty()) story.push_back(std::make_shared<Espaceur>(1, 1));
    return construire_pdf(mp, std::move(story));
  } catch (const std::exception&) {
    // Replaces the message of any standard exception, so callers have one error to handle and the
    // original cause is not passed on.
    throw std::runtime_error("Erreur de conversion HTML → PDF");
  }
}

}  // namespace sorvane::pdf
