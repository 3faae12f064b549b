// Our own PDF writer, for documents drawn only with text in the core fonts' TrueType twins, filled
// rectangles and straight rules: a large table's pages. Each page's content stream is written and
// compressed as soon as the page is done; the fonts (subsets, Identity-H, their widths and a
// ToUnicode map so that the text reads back as typed), the page tree and the cross-reference table
// come at the end. Memory holds one page and a few numbers per page, whatever the page count.
// What a page shows but is known only once every page is written (its footer's page count) is a
// form drawn at the end, which the page names where it stands.
//
// Coordinates are those of the engine: points from the top-left corner, y going down.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/pdf/moteur.hpp"

struct libdeflate_compressor;

typedef struct hb_face_t hb_face_t;

namespace sorvane::pdf {

// One glyph to show: its index in the font and the character it stands for.
struct GlypheDirect {
  uint32_t index;
  char32_t code;
};

class EcrivainDirect {
 public:
  // `ecrire` receives the file's bytes in order and returns false when they could not be written.
  using Ecrire = std::function<bool(const char*, size_t)>;
  EcrivainDirect(Ecrire ecrire, double largeur_page, double hauteur_page, std::string_view titre,
                 std::string_view auteur);
  ~EcrivainDirect();
  EcrivainDirect(const EcrivainDirect&) = delete;
  EcrivainDirect& operator=(const EcrivainDirect&) = delete;

  // Whether a face can be embedded by this writer (TrueType outlines).
  static bool face_acceptee(hb_face_t* face);
  // The writer's number of a face (registered on first use; the face is referenced until the end).
  int police(hb_face_t* face);

  void commencer_page();
  // Shows the glyphs from (x, y), the baseline's left end; each glyph advances by the font's width,
  // or by `avances[i]` points when given (text placed by pango).
  void texte(int police, double taille, const Couleur& couleur, double x, double y, const GlypheDirect* glyphes,
             size_t n, const double* avances = nullptr);
  // Path building, then filling or stroking it (and forgetting it).
  void rectangle(double x, double y, double largeur, double hauteur);
  void deplacer(double x, double y);
  void ligne_vers(double x, double y);
  void remplir(const Couleur& couleur);
  // bout: 0 butt, 1 round, 2 square (the PDF's own codes).
  void tracer(const Couleur& couleur, double epaisseur, int bout);
  void sauver();
  void restaurer();
  void terminer_page();
  // Places on the page being written, over what it holds so far, a drawing made later; returns
  // its number. The drawing is made between commencer_differe(n) and terminer_differe(), in the
  // page's coordinates, once every page is done and before finir(); each one exactly once.
  int differer();
  void commencer_differe(int n);
  void terminer_differe();
  // Writes the fonts, the page tree, the metadata and the cross-reference table. Throws
  // std::runtime_error (French message) when the output failed.
  void finir();

 private:
  struct Police;
  int nouvel_objet();
  void debut_objet(int n);
  void ecrire(std::string_view s);
  void ecrire_flux(int n, std::string_view dictionnaire, std::string_view donnees, int niveau);
  void fermer_texte();
  void couleur(const Couleur& c, bool trait);
  void ecrire_police(Police& p);

  Ecrire sortie_;
  bool en_erreur_ = false;
  uint64_t position_ = 0;
  double largeur_, hauteur_;
  std::string titre_, auteur_;
  std::vector<uint64_t> positions_;  // by object number
  std::vector<int> pages_;           // page objects
  std::vector<int> differes_page_;   // the drawings made later that the page being written names
  int differe_ = 0;                  // the one being drawn
  std::vector<std::unique_ptr<Police>> polices_;
  std::string contenu_, chemin_, tampon_, comprime_;
  // libdeflate's compressors by level, made on first use (freed by the destructor).
  std::vector<std::pair<int, libdeflate_compressor*>> compresseurs_;
  // State of the page being written, to leave out what would repeat.
  bool en_texte_ = false;
  int police_ = -1;
  double taille_ = 0, lx_ = 0, ly_ = 0;
  bool remplissage_connu_ = false, trait_connu_ = false;
  Couleur remplissage_, trait_;
  double epaisseur_ = -1;
  int bout_ = -1;
};

}  // namespace sorvane::pdf
