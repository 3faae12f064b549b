// Reading of the import files: the bytes of an upload made UTF-8 text, then cut into records of
// semicolon-separated cells (libcsv), with the comment rows and the header of the layouts.
//
// Pure functions over memory: no database, no request. A LecteurCsv reads the text it was given
// record after record without copying it, so that a large file is walked with bounded memory;
// the text must outlive the reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::imports {

// The text of an uploaded layout file, or the French refusal of a file that cannot be read as one.
// UTF-8 with its byte-order mark dropped; bytes that are not valid UTF-8 are read as Windows-1252
// (what spreadsheets save as « CSV point-virgule »), so that « — », « œ » and « € » arrive as
// themselves. No C1 control (U+0080 to U+009F) comes out: in UTF-8 one stands for the
// Windows-1252 character of that byte, which a file once decoded the ISO-8859-1 way holds. The
// five bytes Windows-1252 leaves undefined (81, 8D, 8F, 90, 9D), in either form, refuse the file
// naming their line: a file holding them is in some other code page, and guessing would store
// wrong letters. A header that holds a single column and a comma or a tab is refused too: its
// file is separated otherwise than by semicolons. Every CR LF and every lone CR become LF.
// The bytes are taken over, so that a large upload is never held twice.
struct TexteImport {
  std::string texte;
  std::string refus;  // set when the file is refused; `texte` is then empty
};
TexteImport lire_texte(std::string octets);

// Records of a text of semicolon-separated cells, in file order. A cell may stand between double
// quotes (a quote inside written twice) and then hold a semicolon or a line break. Empty lines
// give no record; a line of separators gives a record of empty cells. Cells are kept as written
// (no blank removed).
class LecteurCsv {
 public:
  // `separateur`: the cell separator (a semicolon for the import layouts).
  explicit LecteurCsv(std::string_view texte, char separateur = ';');
  ~LecteurCsv();
  LecteurCsv(const LecteurCsv&) = delete;
  LecteurCsv& operator=(const LecteurCsv&) = delete;

  // Reads the next record into `cellules`; false at the end of the text.
  bool suivant(std::vector<std::string>& cellules);
  // Offset in the text where the record last read begins; `aller_a` with it reads it again.
  std::size_t debut_enregistrement() const { return debut_; }
  void aller_a(std::size_t position);

 private:
  struct Etat;
  std::string_view texte_;
  char separateur_ = ';';
  std::size_t position_ = 0, debut_ = 0;
  std::unique_ptr<Etat> etat_;
};

// A comment row: its first cell begins with "#" (no blank before it).
bool est_commentaire(const std::vector<std::string>& cellules);

// The header of a layout file: column names as written, found by exact comparison.
class Entete {
 public:
  Entete() = default;
  explicit Entete(std::vector<std::string> noms);
  // The cell of `nom` in `cellules`, or the empty text when the header lacks the column or the
  // row is shorter.
  std::string_view cellule(const std::vector<std::string>& cellules, std::string_view nom) const;
  // The position of `nom`, found once to read the cells of many rows.
  std::optional<std::size_t> position(std::string_view nom) const;
  // The cell at `position`, or the empty text as `cellule` gives it.
  static std::string_view cellule_en(const std::vector<std::string>& cellules, std::optional<std::size_t> position) {
    return position && *position < cellules.size() ? std::string_view(cellules[*position]) : std::string_view();
  }
  bool contient(std::string_view nom) const { return index_.contains(std::string(nom)); }

 private:
  std::map<std::string, std::size_t, std::less<>> index_;
};

// A layout file opened for reading: comment rows before the header passed over, the header read;
// then `suivant` gives each later record with its row number (the first row after the header is
// row 2; comment rows after the header take their number, empty lines none).
class FichierImport {
 public:
  explicit FichierImport(std::string_view texte);
  const Entete& entete() const { return entete_; }
  bool a_entete() const { return a_entete_; }
  bool suivant(std::vector<std::string>& cellules, int64_t& numero);
  // Offset of the record last read, and the way back to it with its row number.
  std::size_t debut_enregistrement() const { return lecteur_.debut_enregistrement(); }
  void relire(std::size_t position, int64_t numero, std::vector<std::string>& cellules);

 private:
  LecteurCsv lecteur_;
  Entete entete_;
  bool a_entete_ = false;
  int64_t numero_ = 1;
};

// ASCII letters in lower / upper case, other characters unchanged.
std::string minuscules(std::string texte);
std::string majuscules(std::string texte);

// Text with the blanks at both ends removed (space, tab, CR, LF, FF, VT and U+00A0).
std::string sans_espaces(std::string_view texte);

}  // namespace sorvane::imports
