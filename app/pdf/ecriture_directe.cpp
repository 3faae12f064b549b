#include "app/pdf/ecriture_directe.hpp"

#include <hb-ot.h>
#include <hb-subset.h>
#include <hb.h>
#include <libdeflate.h>

#include "app/pdf/sous_ensemble.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace sorvane::pdf {

namespace {

// Objects of fixed numbers, written at the end.
constexpr int CATALOGUE = 1, PAGES = 2, RESSOURCES = 3, INFOS = 4, POLICES = 5;

// Content streams, one per page of a long document, take deflate's fastest level; so do the fonts:
// written once, they are most of a short document's cost at a thorough level (a tenth of a day's
// ledger), for files about 1.5 % smaller.
constexpr int NIVEAU_CONTENU = 1;
constexpr int NIVEAU_POLICES = 1;

// A coordinate or a width: thousandths of a point at most, without trailing zeros.
void nombre(std::string& s, double v) {
  long long m = std::llround(v * 1000.0);
  if (m < 0) { s += '-'; m = -m; }
  char b[24];
  auto [fin, ec] = std::to_chars(b, b + sizeof b, m / 1000);
  s.append(b, fin);
  int f = static_cast<int>(m % 1000);
  if (f) {
    char d[4] = {static_cast<char>('0' + f / 100), static_cast<char>('0' + f / 10 % 10), static_cast<char>('0' + f % 10), 0};
    int n = 3;
    while (d[n - 1] == '0') --n;
    s += '.';
    s.append(d, n);
  }
}

void entier(std::string& s, long long v) {
  char b[24];
  auto [fin, ec] = std::to_chars(b, b + sizeof b, v);
  s.append(b, fin);
}

const char HEX[] = "0123456789ABCDEF";

void hex4(std::string& s, uint32_t v) {
  s += HEX[(v >> 12) & 15];
  s += HEX[(v >> 8) & 15];
  s += HEX[(v >> 4) & 15];
  s += HEX[v & 15];
}

// A two-byte code in a literal string: half the bytes of its hexadecimal form, which the page's
// compression then reads. The delimiters and the backslash are escaped, and so are the line ends,
// which a reader would otherwise take as a newline whatever their bytes.
void code2(std::string& s, uint32_t v) {
  for (const unsigned char o : {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v & 0xFF)}) {
    switch (o) {
      case '(': case ')': case '\\': s += '\\'; s += static_cast<char>(o); break;
      case '\n': s += "\\n"; break;
      case '\r': s += "\\r"; break;
      default: s += static_cast<char>(o);
    }
  }
}

// UTF-16BE of a character, as ToUnicode and text strings want it.
void utf16(std::string& s, char32_t c) {
  if (c >= 0x10000) {
    c -= 0x10000;
    hex4(s, 0xD800 + (c >> 10));
    hex4(s, 0xDC00 + (c & 0x3FF));
  } else {
    hex4(s, c);
  }
}

// A text string of the metadata: <FEFF…> in UTF-16BE (the text is valid UTF-8 here).
std::string chaine_texte(std::string_view t) {
  std::string s = "<FEFF";
  for (size_t i = 0; i < t.size();) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    char32_t v;
    int n;
    if (c < 0x80) { v = c; n = 1; }
    else if ((c & 0xE0) == 0xC0) { v = c & 0x1F; n = 2; }
    else if ((c & 0xF0) == 0xE0) { v = c & 0x0F; n = 3; }
    else { v = c & 0x07; n = 4; }
    for (int k = 1; k < n && i + k < t.size(); ++k) v = (v << 6) | (static_cast<unsigned char>(t[i + k]) & 0x3F);
    i += n;
    utf16(s, v);
  }
  s += '>';
  return s;
}

uint32_t lire_u16(const char* d, size_t n, size_t off) {
  return off + 2 <= n ? (static_cast<unsigned char>(d[off]) << 8 | static_cast<unsigned char>(d[off + 1])) : 0;
}
int lire_i16(const char* d, size_t n, size_t off) { return static_cast<int16_t>(lire_u16(d, n, off)); }
uint32_t lire_u32(const char* d, size_t n, size_t off) { return lire_u16(d, n, off) << 16 | lire_u16(d, n, off + 2); }

struct Table {
  hb_blob_t* blob;
  const char* d;
  unsigned n;
  Table(hb_face_t* f, hb_tag_t tag) : blob(hb_face_reference_table(f, tag)) { d = hb_blob_get_data(blob, &n); }
  ~Table() { hb_blob_destroy(blob); }
};

}  // namespace

struct EcrivainDirect::Police {
  hb_face_t* face = nullptr;
  hb_font_t* mesure = nullptr;  // at the font's own units
  int numero = 0;  // /F<numero> in the resources
  int objet = 0;   // its Type0 font object
  std::vector<float> largeurs;  // by glyph, in thousandths of the size; negative: not used
  std::vector<char32_t> codes;  // by glyph, the character it reads back as
  // A glyph drawn for two characters (the no-break space and the space, in most fonts) reads back
  // as one of them only: the other gets a code of its own past the glyphs, mapped to the glyph.
  struct Autre {
    uint32_t glyphe;
    char32_t code;
    float largeur;
  };
  std::vector<Autre> autres;  // code number: glyph count + index
  // The font program to embed: the subset of the glyphs used, keeping their numbers (which the
  // pages already use); the whole font when no subset can be made.
  std::string programme() const;
  // The PostScript name, with a subset tag of its own ("SORVAB+…").
  std::string nom_postscript() const;
  uint32_t code_pour(uint32_t g, char32_t c) {
    for (size_t i = 0; i < autres.size(); ++i)
      if (autres[i].glyphe == g && autres[i].code == c) return static_cast<uint32_t>(largeurs.size() + i);
    if (largeurs.size() + autres.size() > 0xFFFF) return g;
    autres.push_back({g, c, largeur(g)});
    return static_cast<uint32_t>(largeurs.size() + autres.size() - 1);
  }
  // A glyph's width in whole thousandths, cut as cairo cuts them from the font's own advances:
  // poppler's text extraction then places words as it did on cairo's files (its layout mode
  // counts columns from them). Within a run, glyphs drift from the engine's placement by less
  // than a thousandth of the size each, as in cairo's files; every run starts at its exact place.
  float largeur(uint32_t g) const {
    const double upem = std::max(1u, hb_face_get_upem(face));
    return static_cast<float>(static_cast<long>(static_cast<double>(hb_font_get_glyph_h_advance(mesure, g)) / upem * 1000));
  }
  ~Police() {
    hb_font_destroy(mesure);
    hb_face_destroy(face);
  }
};

EcrivainDirect::EcrivainDirect(Ecrire sortie, double largeur_page, double hauteur_page, std::string_view titre,
                               std::string_view auteur)
    : sortie_(std::move(sortie)), largeur_(largeur_page), hauteur_(hauteur_page), titre_(titre), auteur_(auteur) {
  positions_.assign(POLICES + 1, 0);
  // The binary comment tells transfer tools the file is not text.
  ecrire("%PDF-1.5\n%\xE2\xE3\xCF\xD3\n");
  contenu_.reserve(1 << 16);
}

EcrivainDirect::~EcrivainDirect() {
  for (auto& [niveau, c] : compresseurs_) libdeflate_free_compressor(c);
}

bool EcrivainDirect::face_acceptee(hb_face_t* face) {
  Table glyf(face, HB_TAG('g', 'l', 'y', 'f'));
  return glyf.n > 0 && hb_face_get_glyph_count(face) > 0;
}

int EcrivainDirect::police(hb_face_t* face) {
  for (const auto& p : polices_)
    if (p->face == face) return p->numero;
  auto p = std::make_unique<Police>();
  p->face = hb_face_reference(face);
  p->mesure = hb_font_create(face);
  const int upem = static_cast<int>(std::max(1u, hb_face_get_upem(face)));
  hb_font_set_scale(p->mesure, upem, upem);
  p->numero = static_cast<int>(polices_.size());
  p->objet = nouvel_objet();
  const unsigned n = hb_face_get_glyph_count(face);
  p->largeurs.assign(n, -1.0f);
  p->codes.assign(n, 0);
  polices_.push_back(std::move(p));
  return polices_.back()->numero;
}

int EcrivainDirect::nouvel_objet() {
  positions_.push_back(0);
  return static_cast<int>(positions_.size()) - 1;
}

void EcrivainDirect::ecrire(std::string_view s) {
  tampon_.append(s);
  position_ += s.size();
  if (tampon_.size() >= (1u << 20)) {
    if (!en_erreur_ && !sortie_(tampon_.data(), tampon_.size())) en_erreur_ = true;
    tampon_.clear();
  }
}

void EcrivainDirect::debut_objet(int n) {
  positions_[static_cast<size_t>(n)] = position_;
  std::string s;
  entier(s, n);
  s += " 0 obj\n";
  ecrire(s);
}

void EcrivainDirect::ecrire_flux(int n, std::string_view dictionnaire, std::string_view donnees, int niveau) {
  std::string_view corps = donnees;
  std::string& comprime = comprime_;
  const bool compresser = niveau > 0;
  if (compresser) {
    // libdeflate rather than zlib: at the same level it deflates a page's content about twice as
    // fast, which a long ledger's pages pay one after the other.
    libdeflate_compressor* z = nullptr;
    for (auto& [n, c] : compresseurs_)
      if (n == niveau) z = c;
    if (!z) {
      z = libdeflate_alloc_compressor(niveau);
      if (!z) throw std::runtime_error("Écriture du PDF impossible : la compression a échoué.");
      compresseurs_.emplace_back(niveau, z);
    }
    comprime.resize(libdeflate_zlib_compress_bound(z, donnees.size()));
    const size_t taille = libdeflate_zlib_compress(z, donnees.data(), donnees.size(), comprime.data(), comprime.size());
    if (taille == 0) throw std::runtime_error("Écriture du PDF impossible : la compression a échoué.");
    comprime.resize(taille);
    corps = comprime;
  }
  debut_objet(n);
  std::string s = "<< ";
  s += dictionnaire;
  if (compresser) s += " /Filter /FlateDecode";
  s += " /Length ";
  entier(s, static_cast<long long>(corps.size()));
  s += " >>\nstream\n";
  ecrire(s);
  ecrire(corps);
  ecrire("\nendstream\nendobj\n");
}

void EcrivainDirect::commencer_page() {
  contenu_.clear();
  differes_page_.clear();
  chemin_.clear();
  en_texte_ = false;
  police_ = -1;
  remplissage_connu_ = trait_connu_ = false;
  epaisseur_ = -1;
  bout_ = -1;
}

void EcrivainDirect::fermer_texte() {
  if (!en_texte_) return;
  contenu_ += "ET\n";
  en_texte_ = false;
}

// Sets the fill (rg) or stroke (RG) colour unless it is the one in force.
void EcrivainDirect::couleur(const Couleur& c, bool trait) {
  bool& connue = trait ? trait_connu_ : remplissage_connu_;
  Couleur& courante = trait ? trait_ : remplissage_;
  if (connue && courante == c) return;
  nombre(contenu_, c.r);
  contenu_ += ' ';
  nombre(contenu_, c.g);
  contenu_ += ' ';
  nombre(contenu_, c.b);
  contenu_ += trait ? " RG\n" : " rg\n";
  courante = c;
  connue = true;
}

void EcrivainDirect::texte(int police, double taille, const Couleur& couleur, double x, double y,
                           const GlypheDirect* glyphes, size_t n, const double* avances) {
  if (n == 0) return;
  Police& p = *polices_[static_cast<size_t>(police)];
  if (!en_texte_) {
    contenu_ += "BT\n";
    en_texte_ = true;
    lx_ = ly_ = 0;
  }
  this->couleur(couleur, false);
  if (police != police_ || taille != taille_) {
    contenu_ += "/F";
    entier(contenu_, police);
    contenu_ += ' ';
    nombre(contenu_, taille);
    contenu_ += " Tf\n";
    police_ = police;
    taille_ = taille;
  }
  // Td moves from the start of the previous line: the same rounding on both sides keeps the
  // positions from drifting.
  const double px = std::round(x * 1000) / 1000, py = std::round((hauteur_ - y) * 1000) / 1000;
  nombre(contenu_, px - lx_);
  contenu_ += ' ';
  nombre(contenu_, py - ly_);
  contenu_ += avances ? " Td [(" : " Td (";
  lx_ = px;
  ly_ = py;
  for (size_t i = 0; i < n; ++i) {
    uint32_t g = glyphes[i].index;
    float w = 0;
    if (g < p.largeurs.size()) {
      if (p.largeurs[g] < 0) {
        p.largeurs[g] = p.largeur(g);
        p.codes[g] = glyphes[i].code;
      }
      w = p.largeurs[g];
      if (p.codes[g] != glyphes[i].code) g = p.code_pour(g, glyphes[i].code);
    }
    code2(contenu_, g);
    // The glyph's own advance where it is not the font's: a shift in thousandths of the size.
    if (avances && i + 1 < n) {
      const double ecart = w - avances[i] * 1000.0 / taille;
      if (std::abs(ecart) >= 0.5) {
        contenu_ += ") ";
        nombre(contenu_, std::round(ecart));
        contenu_ += " (";
      }
    }
  }
  contenu_ += avances ? ")] TJ\n" : ") Tj\n";
}

// The path is kept aside until it is painted: the colour and line operators must come before it.
void EcrivainDirect::rectangle(double x, double y, double l, double h) {
  nombre(chemin_, x);
  chemin_ += ' ';
  nombre(chemin_, hauteur_ - y - h);
  chemin_ += ' ';
  nombre(chemin_, l);
  chemin_ += ' ';
  nombre(chemin_, h);
  chemin_ += " re\n";
}

void EcrivainDirect::deplacer(double x, double y) {
  nombre(chemin_, x);
  chemin_ += ' ';
  nombre(chemin_, hauteur_ - y);
  chemin_ += " m\n";
}

void EcrivainDirect::ligne_vers(double x, double y) {
  nombre(chemin_, x);
  chemin_ += ' ';
  nombre(chemin_, hauteur_ - y);
  chemin_ += " l\n";
}

void EcrivainDirect::remplir(const Couleur& c) {
  if (chemin_.empty()) return;
  fermer_texte();
  couleur(c, false);
  contenu_ += chemin_;
  contenu_ += "f\n";
  chemin_.clear();
}

void EcrivainDirect::tracer(const Couleur& c, double epaisseur, int bout) {
  if (chemin_.empty()) return;
  fermer_texte();
  couleur(c, true);
  if (epaisseur != epaisseur_) {
    nombre(contenu_, epaisseur);
    contenu_ += " w\n";
    epaisseur_ = epaisseur;
  }
  if (bout != bout_) {
    entier(contenu_, bout);
    contenu_ += " J\n";
    bout_ = bout;
  }
  contenu_ += chemin_;
  contenu_ += "S\n";
  chemin_.clear();
}

void EcrivainDirect::sauver() {
  fermer_texte();
  contenu_ += "q\n";
}

void EcrivainDirect::restaurer() {
  fermer_texte();
  contenu_ += "Q\n";
  // What the saved state held is not known here any more.
  police_ = -1;
  remplissage_connu_ = trait_connu_ = false;
  epaisseur_ = -1;
  bout_ = -1;
}

void EcrivainDirect::terminer_page() {
  fermer_texte();
  const int flux = nouvel_objet();
  ecrire_flux(flux, "", contenu_, NIVEAU_CONTENU);
  const int page = nouvel_objet();
  debut_objet(page);
  std::string s = "<< /Type /Page /Parent 2 0 R /Resources ";
  if (differes_page_.empty()) {
    s += "3 0 R";
  } else {
    s += "<< /ProcSet [/PDF /Text] /Font 5 0 R /XObject <<";
    for (int n : differes_page_) {
      s += " /X";
      entier(s, n);
      s += ' ';
      entier(s, n);
      s += " 0 R";
    }
    s += " >> >>";
  }
  s += " /Contents ";
  entier(s, flux);
  s += " 0 R >>\nendobj\n";
  ecrire(s);
  pages_.push_back(page);
  contenu_.clear();
  differes_page_.clear();
}

int EcrivainDirect::differer() {
  fermer_texte();
  const int n = nouvel_objet();
  contenu_ += "q /X";
  entier(contenu_, n);
  contenu_ += " Do Q\n";
  differes_page_.push_back(n);
  return n;
}

void EcrivainDirect::commencer_differe(int n) {
  commencer_page();
  differe_ = n;
}

void EcrivainDirect::terminer_differe() {
  fermer_texte();
  std::string dico = "/Type /XObject /Subtype /Form /BBox [0 0 ";
  nombre(dico, largeur_);
  dico += ' ';
  nombre(dico, hauteur_);
  dico += "] /Resources 3 0 R";
  ecrire_flux(differe_, dico, contenu_, NIVEAU_CONTENU);
  contenu_.clear();
  differe_ = 0;
}

std::string EcrivainDirect::Police::programme() const {
  std::vector<uint32_t> glyphes;
  for (size_t g = 0; g < largeurs.size(); ++g)
    if (largeurs[g] >= 0) glyphes.push_back(static_cast<uint32_t>(g));
  for (const auto& a : autres) glyphes.push_back(a.glyphe);
  // A TrueType font is cut down here; harfbuzz's subsetter, which also reads every layout table,
  // cost a short document more than the rest of it. It makes the others (CFF outlines).
  std::vector<hb_blob_t*> lues;
  std::string programme = sous_ensemble_truetype([&](uint32_t tag) {
    hb_blob_t* b = hb_face_reference_table(face, tag);
    lues.push_back(b);
    unsigned n = 0;
    const char* d = hb_blob_get_data(b, &n);
    return std::string_view(d ? d : "", d ? n : 0);
  }, glyphes);
  for (hb_blob_t* b : lues) hb_blob_destroy(b);
  if (!programme.empty()) return programme;

  hb_blob_t* blob = nullptr;
  if (hb_subset_input_t* entree = hb_subset_input_create_or_fail()) {
    hb_set_t* ensemble = hb_subset_input_glyph_set(entree);
    hb_set_add(ensemble, 0);
    for (uint32_t g : glyphes) hb_set_add(ensemble, g);
    hb_subset_input_set_flags(entree, HB_SUBSET_FLAGS_RETAIN_GIDS);
    // The pages carry glyphs already shaped: a PDF reader draws them from their outlines and
    // never reads the font's layout tables, whose closure over the glyphs is a large part of a
    // subset's cost on a large font. They stay out of the embedded program.
    hb_set_t* ecartees = hb_subset_input_set(entree, HB_SUBSET_SETS_DROP_TABLE_TAG);
    for (hb_tag_t t : {HB_TAG('G', 'S', 'U', 'B'), HB_TAG('G', 'P', 'O', 'S'), HB_TAG('G', 'D', 'E', 'F'),
                       HB_TAG('k', 'e', 'r', 'n'), HB_TAG('B', 'A', 'S', 'E'), HB_TAG('J', 'S', 'T', 'F'),
                       HB_TAG('M', 'A', 'T', 'H'), HB_TAG('m', 'o', 'r', 'x'), HB_TAG('m', 'o', 'r', 't'),
                       HB_TAG('k', 'e', 'r', 'x'), HB_TAG('D', 'S', 'I', 'G')})
      hb_set_add(ecartees, t);
    if (hb_face_t* sous = hb_subset_or_fail(face, entree)) {
      blob = hb_face_reference_blob(sous);
      hb_face_destroy(sous);
    }
    hb_subset_input_destroy(entree);
  }
  if (!blob || hb_blob_get_length(blob) == 0) {
    // No subset: the whole font, which reads the same.
    hb_blob_destroy(blob);
    blob = hb_face_reference_blob(face);
  }
  unsigned n = 0;
  const char* d = hb_blob_get_data(blob, &n);
  programme.assign(d ? d : "", d ? n : 0);
  hb_blob_destroy(blob);
  return programme;
}

std::string EcrivainDirect::Police::nom_postscript() const {
  char ps[128];
  unsigned lps = sizeof ps;
  if (hb_ot_name_get_utf8(face, HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &lps, ps) == 0) lps = 0;
  std::string nom = "SORV";
  nom += static_cast<char>('A' + numero / 26 % 26);
  nom += static_cast<char>('A' + numero % 26);
  nom += '+';
  for (unsigned i = 0; i < lps && ps[i]; ++i) {
    unsigned char c = static_cast<unsigned char>(ps[i]);
    if (c > 32 && c < 127 && !std::strchr("()<>[]{}/%#", c)) nom += static_cast<char>(c);
  }
  if (nom.back() == '+') nom += "Police";
  return nom;
}

void EcrivainDirect::ecrire_police(Police& p) {
  hb_face_t* face = p.face;
  const unsigned upem = std::max(1u, hb_face_get_upem(face));
  auto unites = [&](double v) { return v * 1000.0 / upem; };

  const std::string programme = p.programme();

  const std::string nom = p.nom_postscript();

  Table head(face, HB_TAG('h', 'e', 'a', 'd')), post(face, HB_TAG('p', 'o', 's', 't'));
  const double angle = static_cast<int32_t>(lire_u32(post.d, post.n, 4)) / 65536.0;
  const bool fixe = lire_u32(post.d, post.n, 12) != 0;
  hb_font_t* fonte = p.mesure;
  hb_position_t ascent = 0, descent = 0, capitales = 0;
  hb_ot_metrics_get_position(fonte, HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER, &ascent);
  hb_ot_metrics_get_position(fonte, HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER, &descent);
  if (!hb_ot_metrics_get_position(fonte, HB_OT_METRICS_TAG_CAP_HEIGHT, &capitales)) capitales = ascent;

  const int cid = nouvel_objet(), descripteur = nouvel_objet(), fichier = nouvel_objet(), unicode = nouvel_objet();
  const int carte = p.autres.empty() ? 0 : nouvel_objet();
  std::string s;
  debut_objet(p.objet);
  s = "<< /Type /Font /Subtype /Type0 /BaseFont /" + nom + " /Encoding /Identity-H /DescendantFonts [";
  entier(s, cid);
  s += " 0 R] /ToUnicode ";
  entier(s, unicode);
  s += " 0 R >>\nendobj\n";
  ecrire(s);

  debut_objet(cid);
  s = "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /" + nom +
      " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor ";
  entier(s, descripteur);
  s += " 0 R /CIDToGIDMap ";
  if (carte) {
    entier(s, carte);
    s += " 0 R";
  } else {
    s += "/Identity";
  }
  s += " /W [";
  for (size_t g = 0; g < p.largeurs.size();) {
    if (p.largeurs[g] < 0) { ++g; continue; }
    entier(s, static_cast<long long>(g));
    s += " [";
    for (bool premier = true; g < p.largeurs.size() && p.largeurs[g] >= 0; ++g, premier = false) {
      if (!premier) s += ' ';
      nombre(s, p.largeurs[g]);
    }
    s += "] ";
  }
  for (size_t i = 0; i < p.autres.size(); ++i) {
    entier(s, static_cast<long long>(p.largeurs.size() + i));
    s += " [";
    nombre(s, p.autres[i].largeur);
    s += "] ";
  }
  s += "] >>\nendobj\n";
  ecrire(s);

  debut_objet(descripteur);
  s = "<< /Type /FontDescriptor /FontName /" + nom + " /Flags ";
  entier(s, 32 + (angle != 0 ? 64 : 0) + (fixe ? 1 : 0));
  s += " /FontBBox [";
  for (size_t off : {36, 38, 40, 42}) {
    nombre(s, unites(lire_i16(head.d, head.n, off)));
    s += off == 42 ? "]" : " ";
  }
  s += " /ItalicAngle ";
  nombre(s, angle);
  s += " /Ascent ";
  nombre(s, unites(ascent));
  s += " /Descent ";
  nombre(s, unites(descent));
  s += " /CapHeight ";
  nombre(s, unites(capitales));
  s += " /StemV 80 /FontFile2 ";
  entier(s, fichier);
  s += " 0 R >>\nendobj\n";
  ecrire(s);

  std::string dico = "/Length1 ";
  entier(dico, static_cast<long long>(programme.size()));
  ecrire_flux(fichier, dico, programme, NIVEAU_POLICES);

  // What each glyph reads back as, a hundred entries a block as the format asks.
  if (carte) {
    // Codes past the glyphs name the glyph they draw; the others are the glyph itself.
    std::string table;
    table.reserve(2 * (p.largeurs.size() + p.autres.size()));
    auto octets2 = [&](uint32_t v) {
      table += static_cast<char>(v >> 8);
      table += static_cast<char>(v & 0xFF);
    };
    for (uint32_t g = 0; g < p.largeurs.size(); ++g) octets2(g);
    for (const auto& a : p.autres) octets2(a.glyphe);
    ecrire_flux(carte, "", table, NIVEAU_POLICES);
  }
  std::vector<std::pair<uint32_t, char32_t>> lus;
  for (size_t g = 0; g < p.codes.size(); ++g)
    if (p.largeurs[g] >= 0 && p.codes[g]) lus.emplace_back(static_cast<uint32_t>(g), p.codes[g]);
  for (size_t i = 0; i < p.autres.size(); ++i)
    lus.emplace_back(static_cast<uint32_t>(p.largeurs.size() + i), p.autres[i].code);
  std::string cmap =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  for (size_t i = 0; i < lus.size(); i += 100) {
    const size_t k = std::min<size_t>(100, lus.size() - i);
    entier(cmap, static_cast<long long>(k));
    cmap += " beginbfchar\n";
    for (size_t j = i; j < i + k; ++j) {
      cmap += '<';
      hex4(cmap, lus[j].first);
      cmap += "> <";
      utf16(cmap, lus[j].second);
      cmap += ">\n";
    }
    cmap += "endbfchar\n";
  }
  cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  ecrire_flux(unicode, "", cmap, NIVEAU_POLICES);
}

void EcrivainDirect::finir() {
  for (auto& p : polices_) ecrire_police(*p);

  std::string s;
  debut_objet(POLICES);
  s = "<<";
  for (const auto& p : polices_) {
    s += " /F";
    entier(s, p->numero);
    s += ' ';
    entier(s, p->objet);
    s += " 0 R";
  }
  s += " >>\nendobj\n";
  ecrire(s);
  debut_objet(RESSOURCES);
  ecrire("<< /ProcSet [/PDF /Text] /Font 5 0 R >>\nendobj\n");

  debut_objet(PAGES);
  s = "<< /Type /Pages /Count ";
  entier(s, static_cast<long long>(pages_.size()));
  s += " /MediaBox [0 0 ";
  nombre(s, largeur_);
  s += ' ';
  nombre(s, hauteur_);
  s += "] /Kids [";
  ecrire(s);
  s.clear();
  for (size_t i = 0; i < pages_.size(); ++i) {
    entier(s, pages_[i]);
    s += i % 16 == 15 ? " 0 R\n" : " 0 R ";
    if (s.size() > 4096) { ecrire(s); s.clear(); }
  }
  s += "] >>\nendobj\n";
  ecrire(s);

  debut_objet(CATALOGUE);
  ecrire("<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");

  char date[32];
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(date, sizeof date, "D:%Y%m%d%H%M%S+00'00'", &tm);
  debut_objet(INFOS);
  s = "<< /Producer (Sorvane) /CreationDate (";
  s += date;
  s += ")";
  if (!titre_.empty()) s += " /Title " + chaine_texte(titre_);
  if (!auteur_.empty()) s += " /Author " + chaine_texte(auteur_);
  s += " >>\nendobj\n";
  ecrire(s);

  const uint64_t xref = position_;
  s = "xref\n0 ";
  entier(s, static_cast<long long>(positions_.size()));
  s += "\n0000000000 65535 f \n";
  char ligne[24];
  for (size_t i = 1; i < positions_.size(); ++i) {
    std::snprintf(ligne, sizeof ligne, "%010llu 00000 n \n", static_cast<unsigned long long>(positions_[i]));
    s += ligne;
    if (s.size() > 65536) { ecrire(s); s.clear(); }
  }
  // The file's identifier: its size and time, enough to tell two files apart.
  char id[40];
  std::snprintf(id, sizeof id, "%016llX%016llX", static_cast<unsigned long long>(xref),
                static_cast<unsigned long long>(std::chrono::system_clock::now().time_since_epoch().count()));
  s += "trailer\n<< /Size ";
  entier(s, static_cast<long long>(positions_.size()));
  s += " /Root 1 0 R /Info 4 0 R /ID [<";
  s += id;
  s += "> <";
  s += id;
  s += ">] >>\nstartxref\n";
  entier(s, static_cast<long long>(xref));
  s += "\n%%EOF\n";
  ecrire(s);
  if (!en_erreur_ && !tampon_.empty() && !sortie_(tampon_.data(), tampon_.size())) en_erreur_ = true;
  tampon_.clear();
  if (en_erreur_) throw std::runtime_error("Écriture du PDF impossible : le fichier n'a pas pu être écrit.");
}

}  // namespace sorvane::pdf
