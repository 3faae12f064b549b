// A small flowable layout engine that writes PDF through cairo, with pango for rich text.
//
// A document is a story (a list of flowables: paragraphs, spacers, images, rules, tables) poured
// into one frame per page. Tables repeat their header rows on every page they continue on and split
// between rows; their look is a list of style commands applied in order (later commands win), with
// negative indices counting from the last row or column of the whole table.
//
// Fonts: the PDF core names are mapped to their metric twins, embedded as subsets:
// Helvetica → Liberation Sans, Times → Liberation Serif, Courier → Liberation Mono. A character
// those fonts lack (Chinese, Japanese, Korean…) is drawn through pango, which falls back on another
// installed font (DejaVu, Noto CJK), so that names print and extract as typed.
// Units are PDF points (1/72 inch); coordinates go down the page from its top-left corner.
//
// Thread safety: every object here belongs to the thread that builds one document; two threads may
// build two documents at the same time (pango's default font map is per thread). Flowables are
// changed by layout (cached measures, table fragments): one story must not be laid out twice at once.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _PangoLayout PangoLayout;

namespace sorvane::pdf {

constexpr double MM = 72.0 / 25.4;

// An opaque RGB colour, each component from 0 to 1.
struct Couleur {
  double r = 0, g = 0, b = 0;
  // "#rrggbb" (upper or lower case) → colour; throws std::invalid_argument on another shape.
  static Couleur hex(std::string_view texte);
  // "#rrggbb" in lower case, each component taken to the nearest byte.
  std::string hexval() const;
  bool operator==(const Couleur&) const = default;
};
inline constexpr Couleur NOIR{0, 0, 0};
inline constexpr Couleur BLANC{1, 1, 1};

enum class Alignement { gauche, centre, droite, justifie };

// A paragraph style. `police` is a PDF core font name ("Helvetica", "Helvetica-Bold", "Times-Roman"…).
// `interligne` is the distance between two baselines.
struct StyleParagraphe {
  std::string nom;
  std::string police = "Helvetica";
  double taille = 10;
  double interligne = 12;
  Couleur couleur = NOIR;
  Alignement alignement = Alignement::gauche;
  double espace_avant = 0;
  double espace_apres = 0;
};

// `texte` with what cairo cannot draw (bytes that are not UTF-8, noncharacters such as U+FFFF or
// U+FDD0) replaced by U+FFFD; other text comes back unchanged. Every text this engine draws or
// writes as metadata goes through it.
std::string texte_dessinable(std::string_view texte);

// Escapes &, < and > so that any text can be placed in paragraph mark-up and shows as typed.
std::string echapper_markup(std::string_view texte);

class Polices;  // font lookup and glyph metrics of one document (defined in polices.hpp)
class EcrivainDirect;  // our own PDF writer (ecriture_directe.hpp)

// What layout and drawing share: the fonts and, while drawing, the cairo context of the page.
class Canevas {
 public:
  explicit Canevas(cairo_t* cr = nullptr);
  ~Canevas();
  Canevas(const Canevas&) = delete;
  Canevas& operator=(const Canevas&) = delete;

  cairo_t* cr() const { return cr_; }
  void definir_cr(cairo_t* cr) { cr_ = cr; }
  Polices& polices() { return *polices_; }
  // Size of the page being drawn, in points (set by construire_pdf).
  double largeur_page = 0, hauteur_page = 0;
  // The page is plain white under the content (no background drawn): a white fill of a table
  // drawn on the page itself then changes nothing and is left out (set by construire_pdf).
  bool page_blanche = false;
  // Tables being drawn, the outer one included (a table in a cell may lie on a coloured cell).
  int tableaux_en_cours = 0;
  // Height of the frame the pages are laid out in (set by the pagination; 0 when unknown): a table
  // row taller than it, with the heading rows above it, can fit no page and is cut across pages.
  double hauteur_cadre = 0;

  // Width of one line of text in `police` at `taille` points.
  double largeur_texte(std::string_view police, double taille, std::string_view texte);
  // Draws one line of text with its baseline at y, starting at x.
  void texte(std::string_view police, double taille, const Couleur& couleur, double x, double y,
             std::string_view texte);
  // Same, ending at x.
  void texte_droite(std::string_view police, double taille, const Couleur& couleur, double x, double y,
                    std::string_view texte);
  // Between the two, plain text is gathered and drawn at the end (by font, size and colour), for
  // a caller that draws nothing over it meanwhile; pairs may nest (the outermost end draws).
  void commencer_lot();
  void terminer_lot();

  // Paths, drawn on cairo or by our own writer: rectangles and segments, then filled or stroked
  // (the path is then forgotten).
  enum class Bout { plat, rond, carre };
  void rectangle(double x, double y, double largeur, double hauteur);
  void deplacer(double x, double y);
  void ligne_vers(double x, double y);
  void remplir(const Couleur& couleur);
  void tracer(const Couleur& couleur, double epaisseur, Bout bout);
  void sauver();
  void restaurer();

  // Our own writer, when it writes the document instead of cairo (cr() is then null). With
  // neither, the canevas only probes: text is checked against the fonts, nothing is drawn.
  EcrivainDirect* direct() const { return direct_; }
  void definir_direct(EcrivainDirect* e) { direct_ = e; }
  // Cleared by what our own writer cannot draw, met while laying out or probing: rich text, an
  // image, a character the core fonts lack, a flowable that draws on cairo itself.
  bool direct_possible = true;
  // Set while laying out a document that our writer may write: tables then check their text.
  bool verifier_direct = false;
  // Clears direct_possible unless our writer can draw `texte` in `police`.
  void verifier_texte(std::string_view police, std::string_view texte);

 private:
  cairo_t* cr_;
  EcrivainDirect* direct_ = nullptr;
  std::unique_ptr<Polices> polices_;
};

struct Taille {
  double largeur = 0, hauteur = 0;
};

// Something that takes room in a frame. `envelopper` measures it for the room left (and may cache
// what it computed for `dessiner`); `scinder` cuts it in two when it does not fit (empty: it cannot
// be cut there); `dessiner` draws it with its top-left corner at (x, y), `largeur` being the width
// the frame offered it.
class Flowable {
 public:
  virtual ~Flowable() = default;
  virtual Taille envelopper(Canevas& cv, double largeur, double hauteur) = 0;
  virtual std::vector<std::shared_ptr<Flowable>> scinder(Canevas&, double /*largeur*/, double /*hauteur*/) {
    return {};
  }
  virtual void dessiner(Canevas& cv, double x, double y, double largeur) = 0;
  // Called before the flowable is measured at the top of a page (a piece of a table shows its
  // heading rows there).
  virtual void en_haut_de_page() {}
  virtual double espace_avant() const { return 0; }
  virtual double espace_apres() const { return 0; }
  // Whether our own writer can draw it: it draws only through the Canevas's text and path
  // methods, never on cairo itself.
  virtual bool dessin_direct() const { return false; }
};
using Story = std::vector<std::shared_ptr<Flowable>>;

// A paragraph of mark-up: text with entities (&amp; &lt; &gt; &quot; &#NN;) and the tags
// <b> <i> <u> <strong> <em> <br/> <font color="#rrggbb" size="N" name="Helvetica-Bold"> <super> <sub>.
// White space runs count as one blank; <br/> breaks the line. Invalid mark-up throws
// std::invalid_argument when the paragraph is made.
class Paragraphe : public Flowable {
 public:
  Paragraphe(std::string markup, StyleParagraphe style);
  ~Paragraphe() override;
  Taille envelopper(Canevas& cv, double largeur, double hauteur) override;
  // Between its lines, the first part holding as many as `hauteur` takes (one at least), ending
  // where a text between <br/> ends when one does: a line broken by <br/> stays whole on one page
  // when it can. A paragraph of rich text is not cut.
  std::vector<std::shared_ptr<Flowable>> scinder(Canevas& cv, double largeur, double hauteur) override;
  void dessiner(Canevas& cv, double x, double y, double largeur) override;
  double espace_avant() const override { return style_.espace_avant; }
  double espace_apres() const override { return style_.espace_apres; }
  // Rich text too, when its layout shows it can be (checked by envelopper).
  bool dessin_direct() const override { return true; }
  const StyleParagraphe& style() const { return style_; }
  const std::string& markup() const { return markup_; }
  // The text without its mark-up, entities decoded, line breaks as "\n".
  std::string texte_brut() const;

 private:
  struct Segment;
  void preparer();
  std::string markup_;
  StyleParagraphe style_;
  bool simple_ = true;                    // one font, no tags but <br/>: laid out by our own word wrap
  std::vector<std::string> paragraphes_;  // simple: the text between <br/>, blanks collapsed
  std::string markup_pango_;              // rich: the mark-up translated for pango
  double largeur_cache_ = -1;
  std::vector<std::string> lignes_;       // simple: the wrapped lines
  std::vector<double> largeurs_lignes_;
  std::vector<size_t> debuts_;            // simple: the first wrapped line of each text between <br/>
  PangoLayout* layout_ = nullptr;         // rich
  bool direct_ok_ = false;                // rich: our own writer can draw the layout
};

// An empty box.
class Espaceur : public Flowable {
 public:
  Espaceur(double largeur, double hauteur) : largeur_(largeur), hauteur_(hauteur) {}
  Taille envelopper(Canevas&, double, double) override { return {largeur_, hauteur_}; }
  void dessiner(Canevas&, double, double, double) override {}
  bool dessin_direct() const override { return true; }

 private:
  double largeur_, hauteur_;
};

// A horizontal rule, centred in the frame.
class Filet : public Flowable {
 public:
  Filet(double largeur, double epaisseur, Couleur couleur, double espace_avant = 1, double espace_apres = 1)
      : largeur_(largeur), epaisseur_(epaisseur), couleur_(couleur), avant_(espace_avant), apres_(espace_apres) {}
  Taille envelopper(Canevas&, double, double) override { return {largeur_, epaisseur_}; }
  void dessiner(Canevas& cv, double x, double y, double largeur) override;
  double espace_avant() const override { return avant_; }
  double espace_apres() const override { return apres_; }
  bool dessin_direct() const override { return true; }

 private:
  double largeur_, epaisseur_;
  Couleur couleur_;
  double avant_, apres_;
};

// A PNG or JPEG image drawn at `largeur_dessin` × `hauteur_dessin` points (natural size: one point
// per pixel). The file is read when the image is made; throws std::runtime_error (French message)
// when it is missing, unreadable or of another format.
class Image : public Flowable {
 public:
  explicit Image(const std::string& chemin);
  ~Image() override;
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  double largeur_naturelle() const { return largeur_px_; }
  double hauteur_naturelle() const { return hauteur_px_; }
  double largeur_dessin = 0, hauteur_dessin = 0;
  Taille envelopper(Canevas&, double, double) override { return {largeur_dessin, hauteur_dessin}; }
  void dessiner(Canevas& cv, double x, double y, double largeur) override;

 private:
  cairo_surface_t* surface_ = nullptr;
  int largeur_px_ = 0, hauteur_px_ = 0;
};

// ---- Tables ----------------------------------------------------------------------------------

// The content of a table cell: nothing, plain text (one line per "\n", never wrapped) or flowables
// stacked in the cell's width (paragraphs wrap).
struct Cellule {
  std::variant<std::monostate, std::string, Story> contenu;
  Cellule() = default;
  Cellule(std::string s) : contenu(std::move(s)) {}
  Cellule(const char* s) : contenu(std::string(s)) {}
  template <class F, std::enable_if_t<std::is_base_of_v<Flowable, F>, int> = 0>
  Cellule(std::shared_ptr<F> f) : contenu(Story{std::shared_ptr<Flowable>(std::move(f))}) {}
  Cellule(Story s) : contenu(std::move(s)) {}
};

// A column width: points, a percentage of the frame width, or automatic (from the widest text).
struct LargeurColonne {
  enum class Type { automatique, points, pourcentage };
  Type type = Type::automatique;
  double valeur = 0;
  LargeurColonne() = default;
  LargeurColonne(double points) : type(Type::points), valeur(points) {}
  static LargeurColonne pourcent(double p) {
    LargeurColonne l;
    l.type = Type::pourcentage;
    l.valeur = p;
    return l;
  }
  static LargeurColonne automatique() { return {}; }
};

struct PosCellule {
  int col = 0, ligne = 0;  // negative: counted from the last column / row (-1 is the last)
};
struct Trait {
  double epaisseur = 1;
  Couleur couleur = NOIR;
};
using ValeurCommande =
    std::variant<std::monostate, double, std::string, Couleur, std::vector<std::optional<Couleur>>, Trait>;

// One style command over the rectangle `de`–`a`:
//   BACKGROUND (Couleur), ROWBACKGROUNDS / COLBACKGROUNDS (list of colours or none, cycled),
//   TEXTCOLOR (Couleur), FONTNAME (text), FONTSIZE, LEADING (number),
//   ALIGN (text: LEFT, RIGHT, CENTER, CENTRE, DECIMAL), VALIGN (TOP, MIDDLE, BOTTOM),
//   LEFTPADDING, RIGHTPADDING, TOPPADDING, BOTTOMPADDING (number),
//   GRID, BOX, OUTLINE, INNERGRID, LINEABOVE, LINEBELOW, LINEBEFORE, LINEAFTER (Trait).
// An unknown command or a value of the wrong kind throws std::invalid_argument when the table is laid out.
struct Commande {
  std::string op;
  PosCellule de, a;
  ValeurCommande valeur;
};
struct StyleTableau {
  std::vector<Commande> commandes;
  StyleTableau() = default;
  StyleTableau(std::vector<Commande> c) : commandes(std::move(c)) {}
  void ajouter(Commande c) { commandes.push_back(std::move(c)); }
};

struct DonneesTableau;

// A table. Cells default to Helvetica 10 pt on 12 pt, black, left, bottom-aligned, paddings 6 (sides)
// and 3 (top, bottom). The table is centred in its frame. Splitting keeps the first `lignes_repetees`
// rows on top of every continuation; a first part must hold at least one row beyond them. A row
// that no page can hold (taller than Canevas::hauteur_cadre with the heading rows) is itself cut
// where the room ends: its text cells between lines, its flowables between them or where they
// split (a paragraph between its lines), the rest of each cell in the same row on the next page,
// in the row's style.
class Tableau : public Flowable {
 public:
  Tableau(std::vector<std::vector<Cellule>> lignes, std::vector<LargeurColonne> largeurs = {},
          int lignes_repetees = 0);
  // Appends the style's commands after those already set.
  void definir_style(const StyleTableau& style);

  // The column widths given when the table was made (changed by the house style's fitting).
  std::vector<LargeurColonne>& largeurs_demandees();
  int& lignes_repetees();
  std::vector<Commande>& commandes();
  size_t nombre_lignes() const;
  size_t nombre_colonnes() const;
  const std::vector<std::vector<Cellule>>& lignes() const;

  // Makes this table the next piece of a long table handed in pieces (a story made as it is read):
  // its rows begin with the same `lignes_repetees` heading rows as the first piece, which it shows
  // only when it starts a page. Laid right below the piece before it, the pieces read as the one
  // table would, split between the same rows. Row styles count from this piece's own first row
  // (an even number of rows per piece keeps ROWBACKGROUNDS in step).
  void marquer_suite();

  Taille envelopper(Canevas& cv, double largeur, double hauteur) override;
  std::vector<std::shared_ptr<Flowable>> scinder(Canevas& cv, double largeur, double hauteur) override;
  void dessiner(Canevas& cv, double x, double y, double largeur) override;
  void en_haut_de_page() override { suite_ = false; }
  bool dessin_direct() const override { return true; }

  // The rows of this part of the table, in the original table's numbering (a continuation starts
  // with the repeated rows; a row cut across pages shows in each part). For tests and diagnostics.
  std::vector<size_t> lignes_affichees() const;
  // The cells this part shows for row `ligne` (of lignes_affichees): the row's own, or the part
  // of a row cut across pages that falls here.
  const std::vector<Cellule>& cellules_affichees(size_t ligne) const;

  struct PartieLigne;  // the cells and height of the part of a row cut across pages

 private:
  Tableau(std::shared_ptr<DonneesTableau> d, size_t debut, size_t fin);
  double hauteur_fragment() const;
  double hauteur_ligne(size_t r) const;
  const PartieLigne* partie(size_t r) const;
  std::vector<std::shared_ptr<Flowable>> couper_ligne(Canevas& cv, size_t k, double hauteur);
  bool entete_visible() const { return debut_ > 0 && !suite_; }
  std::shared_ptr<DonneesTableau> d_;
  size_t debut_, fin_;
  bool suite_ = false;  // a piece laid below the one before: its heading rows stay hidden
  // What this part shows of its first and of its last row when they were cut across pages.
  std::shared_ptr<const PartieLigne> tete_, queue_;
};

// ---- Documents ----------------------------------------------------------------------------------

struct MiseEnPage {
  double largeur_page = 210 * MM, hauteur_page = 297 * MM;
  double marge_gauche = 72, marge_droite = 72, marge_haut = 72, marge_bas = 72;
  double marge_cadre = 6;  // inner padding of the frame on each side
  std::string titre, auteur;  // PDF metadata, left out when empty
  // The decorations draw only through the Canevas's text and path methods: a document of what
  // our own writer draws may then be written by it, not cairo.
  bool ecriture_directe = false;
};

// A document that our own writer can draw is written by it (cairo's PDF surface spends most of
// a table's time in per-glyph work, and its font subsets most of a short document's). Streamed,
// this many pages are held in memory, to be written once their count is known; a longer document
// goes on to a temporary file, its footers' count drawn at the end.
constexpr int PAGES_ECRITURE_DIRECTE = 10;

// Draws the decoration of page `page` of `total` after its content (footers).
using DecorPage = std::function<void(Canevas& cv, int page, int total)>;

// Lays the story out page by page into the frame of `mise_en_page`, then writes every page with its
// decoration: the page count is known before the first page is written. `fond`, when given, is
// drawn at the start of each page, under its content (a watermark). Returns the PDF's bytes.
// Throws std::runtime_error (French message) when a flowable cannot fit an empty frame, and lets
// the errors of the flowables through; nothing is written anywhere.
std::string construire_pdf(const MiseEnPage& mise_en_page, Story story, const DecorPage& decor = {},
                           const DecorPage& fond = {});

// A story made as it is read: the producer hands its flowables, in order, to the function it is
// given, and may drop each one once handed over.
using ProducteurStory = std::function<void(const std::function<void(std::shared_ptr<Flowable>)>&)>;

// The same document as construire_pdf would make of the whole story, written to `sortie` page by
// page as the pages are laid out, so that only one page's flowables are held at a time. With
// `ecriture_directe`, the story is read once: a document our own writer takes is written as it is
// laid out (to an unnamed temporary file, copied to `sortie` at the end), each footer drawn at the
// end with the page count; a short one is held whole. Otherwise, and when a page shows what our
// own writer cannot draw, the page count comes from a first pass that lays the story out without
// drawing: the producer is then called again (up to three times in all) and must hand the same
// story each time (throws std::runtime_error when two passes disagree). Errors as construire_pdf;
// on error `sortie` holds a partial file.
void construire_pdf_en_flux(const MiseEnPage& mise_en_page, const ProducteurStory& produire, std::ostream& sortie,
                            const DecorPage& decor = {}, const DecorPage& fond = {});

}  // namespace sorvane::pdf
