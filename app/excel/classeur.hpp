// A small in-memory workbook that exports build row by row, that the house style can read and edit
// (find the header row, insert the band rows, restyle cells), and that is written as .xlsx with
// libxlsxwriter.
//
// Rows and columns are numbered from 1, as the spreadsheet shows them. Cell formats are interned
// by the workbook (a cell holds the index of its format), so a million cells cost little more than
// their values. Colours are "RRGGBB" without "#"; sizes and heights in points; margins in inches.
//
// Thread safety: a workbook belongs to the thread that builds it; nothing is shared between workbooks.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace sorvane::excel {

struct Police {
  std::string nom;         // "" keeps the workbook's default font
  double taille = 0;       // 0 keeps the default size
  bool gras = false, italique = false;
  std::string couleur;     // "" keeps the default colour
  bool operator==(const Police&) const = default;
};

enum class AlignH : uint8_t { aucun, gauche, centre, droite };
enum class AlignV : uint8_t { aucun, haut, centre, bas };
enum class StyleTrait : uint8_t { aucun, fin, moyen, epais };

struct Format {
  Police police;
  std::string remplissage;  // solid fill colour, "" for none
  AlignH align_h = AlignH::aucun;
  AlignV align_v = AlignV::aucun;
  bool retour_ligne = false;
  std::string format_nombre = "General";
  StyleTrait bordure = StyleTrait::aucun;  // the four sides
  std::string couleur_bordure;
  bool operator==(const Format&) const = default;
};

struct Formule {
  std::string texte;  // "=SUM(A1:A3)"
  // The value the formula gives, when the caller knows it: stored as the cell's cached result,
  // which a spreadsheet that does not recalculate on opening shows (without it, 0).
  std::optional<double> resultat;
};

// The value of a cell. Integers and reals are kept apart (an export may format them differently);
// a date is a calendar day, written as a date cell (a serial number a spreadsheet sorts and
// filters as a date).
using Valeur = std::variant<std::monostate, std::string, double, long long, bool, std::chrono::year_month_day, Formule>;

// The number format a date cell gets when its own format has none: the day first, which a French
// spreadsheet shows « jj/mm/aaaa ».
inline constexpr const char* FORMAT_DATE = "dd/mm/yyyy";

struct Cellule {
  Valeur valeur;
  uint32_t format = 0;  // index in the workbook's formats; 0 is the default format
};

// A rectangle of cells, such as A3:D3.
struct Plage {
  int ligne1 = 1, col1 = 1, ligne2 = 1, col2 = 1;
  std::string texte() const;
  // "A3:D3" or "B2"; throws std::invalid_argument on another shape.
  static Plage lire(std::string_view texte);
  bool operator==(const Plage&) const = default;
};

struct ImageFeuille {
  int ligne = 1, col = 1;  // top-left corner
  std::string octets;      // PNG or JPEG file content
  double echelle_x = 1, echelle_y = 1;
};

struct Impression {
  std::optional<bool> paysage;              // none: the spreadsheet's default
  int papier = 0;                           // 0: default; 9: A4
  bool ajuster_a_la_page = false;
  int pages_en_largeur = 1, pages_en_hauteur = 0;  // 0: as many as needed
  std::optional<double> marge_gauche, marge_droite, marge_haut, marge_bas;
  std::string pied;                          // footer in the header/footer language (&L, &R, &P, &N…)
  std::optional<std::pair<int, int>> lignes_titres;  // rows repeated on each printed page
  bool grille_ecran = true;
};

class Classeur;

// `texte` without what XML 1.0 forbids (controls other than tab, line feed and carriage return,
// U+FFFE, U+FFFF, surrogates) nor bytes that are not UTF-8 (overlong forms included): one such
// character makes a spreadsheet refuse the whole file, or drop every later cell.
std::string texte_xml_permis(std::string_view texte);

// "A" → 1, "AA" → 27; 0 when the text is not made of upper-case letters.
int colonne_depuis_lettres(std::string_view lettres);
// 1 → "A", 27 → "AA".
std::string lettres_colonne(int col);

// The rows a sheet can hold.
inline constexpr int LIGNES_MAX_FEUILLE = 1048576;

// The name of the sheet that continues sheet `nom` once it is full, `rang` counting from 2:
// "nom (rang)", `nom` shortened (whole characters) so that it stays within 31 characters.
std::string nom_feuille_suite(const std::string& nom, int rang);

class Feuille {
 public:
  Feuille(Classeur& classeur, std::string nom) : classeur_(&classeur), nom_(std::move(nom)) {}
  // A copy of `modele` (cells, widths, merges, set-up) under another name, in the same workbook.
  Feuille(const Feuille& modele, std::string nom) : Feuille(modele) { nom_ = std::move(nom); }

  const std::string& nom() const { return nom_; }
  Classeur& classeur() const { return *classeur_; }

  // Writes a value, keeping the cell's format unless one is given.
  void ecrire(int ligne, int col, Valeur valeur);
  void ecrire(int ligne, int col, Valeur valeur, const Format& format);
  void definir_format(int ligne, int col, const Format& format);
  // The cell, created empty when absent.
  Cellule& cellule(int ligne, int col);
  // The cell, or null when it was never written.
  const Cellule* trouver(int ligne, int col) const;
  const Format& format(int ligne, int col) const;

  // The last row and column that hold a cell (value or format); 0 for an empty sheet.
  int derniere_ligne() const;
  int derniere_colonne() const;

  // Inserts n empty rows above row 1, moving every cell down with its value and format. Merged
  // ranges, heights and panes are not moved (the caller does what it needs).
  void decaler_lignes(int n);

  std::vector<Plage> fusions;
  std::map<int, double> hauteurs;   // explicit row heights
  std::map<int, double> largeurs;   // explicit column widths, in characters
  std::optional<std::pair<int, int>> volet_fige;  // top-left scrolling cell (ligne, col), as "A2" → (2, 1)
  Impression impression;
  std::vector<ImageFeuille> images;

  // Row r (1-based) as stored: its cells from column 1, possibly shorter than the sheet.
  const std::vector<Cellule>* ligne(int r) const;
  std::vector<Cellule>* ligne_modifiable(int r);

 private:
  Classeur* classeur_;
  std::string nom_;
  std::vector<std::vector<Cellule>> lignes_;
};

class Classeur {
 public:
  Classeur();
  Classeur(const Classeur&) = delete;
  Classeur& operator=(const Classeur&) = delete;

  // Adds a sheet at the end, its name cleaned by texte_xml_permis; throws std::invalid_argument
  // (French) for a name the spreadsheet refuses (empty, over 31 characters, one of : \ / ? * [ ],
  // or already used).
  Feuille& ajouter_feuille(std::string nom);
  std::deque<Feuille>& feuilles() { return feuilles_; }
  const std::deque<Feuille>& feuilles() const { return feuilles_; }

  // The index of a format, the same for equal formats.
  uint32_t indice_format(const Format& f);
  const Format& format(uint32_t indice) const { return formats_[indice]; }
  size_t nombre_formats() const { return formats_.size(); }

  // The .xlsx file's bytes. Text (cells, formulas, footers) loses the characters XML forbids and
  // bytes that are not UTF-8, as texte_xml_permis does. Throws std::runtime_error (French) when the
  // writer fails or a number (or a formula's result) is NaN or infinite; nothing stays on disk
  // either way.
  std::string enregistrer() const;

 private:
  std::deque<Feuille> feuilles_;
  std::vector<Format> formats_;
  std::unordered_map<std::string, uint32_t> index_formats_;
};

// Writes a workbook's sheets to a file one after the other, the way Classeur::enregistrer writes
// them (which uses it): the same cells give the same file. The last sheet may stay open, its later
// rows handed one at a time (ajouter_ligne) and written at once, so that a sheet of a year of
// lines is never held. `wb` gives the formats; formats added to it while rows come may be used by
// the next rows. With `flux` (libxlsxwriter's constant-memory mode: rows final once the next one
// starts, strings inline), a merge must not span rows. Text and numbers as Classeur::enregistrer.
// Throws std::runtime_error (French) when the writer fails; the file is then incomplete.
class EcrivainClasseur {
 public:
  // `lignes_max`: the rows a sheet may hold, a sheet's own unless fewer are asked for; a row past
  // them is refused (std::runtime_error) as the sheet's own last one is.
  EcrivainClasseur(const Classeur& wb, const std::string& chemin, bool flux = true,
                   int lignes_max = LIGNES_MAX_FEUILLE);
  ~EcrivainClasseur();
  EcrivainClasseur(const EcrivainClasseur&) = delete;
  EcrivainClasseur& operator=(const EcrivainClasseur&) = delete;

  // Writes a whole sheet.
  void ecrire_feuille(const Feuille& f);
  // Writes the rows of `f` and keeps the sheet open: the next rows come through ajouter_ligne and
  // fermer_feuille then writes its set-up (widths, panes, print set-up, images, from `f`, which
  // must outlive it).
  void ouvrir_feuille(const Feuille& f);
  // The next row of the open sheet, from column A; with `fusion_jusqua` (a column), the row's
  // first cells up to it are merged, showing the first one.
  void ajouter_ligne(const std::vector<Cellule>& cellules, int fusion_jusqua = 0);
  // The row the next ajouter_ligne writes, and the rows still free on the open sheet.
  int ligne_suivante() const;
  int lignes_restantes() const;
  void fermer_feuille();
  // Finishes the file (closing an open sheet first).
  void fermer();

 private:
  struct Etat;
  std::unique_ptr<Etat> etat_;
};

// A workbook of one sheet written to disk row by row as the rows come, so that an export of a
// year of lines never holds them (libxlsxwriter's constant-memory mode: a row is final once the
// next one starts). Values are written as Classeur writes them: texts cleaned by texte_xml_permis,
// dates as date cells in FORMAT_DATE, reals in the number format given to the sheet (none: General),
// integers in General. A full sheet is continued on "nom (2)", "nom (3)"…, each starting with the
// first row written (the column headings) again.
// Throws std::runtime_error (French) when the writer fails or a number is NaN or infinite.
class FeuilleEnFlux {
 public:
  FeuilleEnFlux(const std::string& chemin, const std::string& nom_feuille, const std::string& format_nombres = "General");
  ~FeuilleEnFlux();
  FeuilleEnFlux(const FeuilleEnFlux&) = delete;
  FeuilleEnFlux& operator=(const FeuilleEnFlux&) = delete;

  // Writes the next row, from column A; an empty value leaves its cell out.
  void ecrire_ligne(const std::vector<Valeur>& valeurs);
  // Finishes the file; without it the destructor closes the file but the workbook may be incomplete.
  void fermer();

 private:
  struct Etat;
  std::unique_ptr<Etat> etat_;
};

}  // namespace sorvane::excel
