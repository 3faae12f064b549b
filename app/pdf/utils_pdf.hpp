// The house style of every PDF edition: the cabinet's colour and header, French amounts, label
// cells and row-type table styles, and the paginated document with its "Page n / N" footer.
//
// These helpers read no database and no request: the caller fills the plain records below from the
// cabinet, the société and the fiscal year of its request (a null pointer meaning "none"), and
// resolves the stored logo to a local path first.
//
// Thread safety: every function may be called from several request threads at once; the only shared
// state is the cache of label styles, guarded by a lock.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/pdf/contexte_edition.hpp"
#include "app/pdf/moteur.hpp"

namespace sorvane::pdf {

using edition::CabinetEdition;
using edition::COULEUR_DEFAUT;
using edition::couleur_hex;
using edition::decimales_devise;
using edition::DEVISES_SANS_DECIMALES;
using edition::ExerciceEdition;
using edition::SocieteEdition;

extern const Couleur GRIS_TEXTE;  // #4a5568: secondary texts, subtitle, footer
extern const Couleur GRIS_FILET;  // #cbd5e0: table grids, footer rule

// Background and text colour of the semantic rows of statement tables, in this order:
// section_actif, section_passif, section_produit, subtotal, total, grand_total.
struct CouleursLigne {
  Couleur fond, texte;
};
extern const std::vector<std::pair<std::string, CouleursLigne>> ROW_TYPE_COLORS;
// The colours of a row type, or null for a plain row (empty or unknown type).
const CouleursLigne* couleurs_type_ligne(std::string_view row_type);

extern const StyleParagraphe CELL_BASE_STYLE;  // "CellBase": Helvetica 7 pt on 8.5 pt, black, left

Couleur couleur_principale(const CabinetEdition* cabinet);
// A tint of the principal colour: each component 1 − (1 − c) × intensite (0: white, 1: the colour).
Couleur couleur_claire(const CabinetEdition* cabinet, double intensite = 0.12);

// The text of an amount in a PDF table: groups of three digits separated by no-break spaces
// (U+00A0), a decimal comma, a hyphen-minus before a negative amount, and `zero` when the amount
// rounds to zero. The exact value of the double is rounded to `decimales` places, ties to even.
// Without `decimales`, those of no société (0). Text is read as a number ("1234.5"); text that is
// not a number comes back unchanged; an empty text or none gives `zero`.
std::string montant_pdf(double valeur, std::optional<int> decimales = std::nullopt, std::string_view zero = "-");
std::string montant_pdf(std::optional<double> valeur, std::optional<int> decimales = std::nullopt,
                        std::string_view zero = "-");
std::string montant_pdf(std::string_view valeur, std::optional<int> decimales = std::nullopt,
                        std::string_view zero = "-");
inline std::string montant_pdf(const char* valeur, std::optional<int> decimales = std::nullopt,
                               std::string_view zero = "-") {
  return montant_pdf(std::string_view(valeur ? valeur : ""), decimales, zero);
}
inline std::string montant_pdf(int valeur, std::optional<int> decimales = std::nullopt, std::string_view zero = "-") {
  return montant_pdf(static_cast<double>(valeur), decimales, zero);
}
inline std::string montant_pdf(long long valeur, std::optional<int> decimales = std::nullopt,
                               std::string_view zero = "-") {
  return montant_pdf(static_cast<double>(valeur), decimales, zero);
}
// An amount held as a count of centimes, converted to the nearest double of its decimal value.
std::string montant_pdf_centimes(long long centimes, std::optional<int> decimales = std::nullopt,
                                 std::string_view zero = "-");

// The image at `chemin`, scaled down (never up, proportions kept) to fit largeur_max × hauteur_max
// points. Throws std::runtime_error when the file cannot be read as a PNG or JPEG image.
std::shared_ptr<Image> _image_bornee(const std::string& chemin, double largeur_max, double hauteur_max);

// A table label that wraps in its column; the text is escaped (shown as typed). A known row type
// gives the bold style of that row's text colour ("Cell_<type>", cached for the process).
std::shared_ptr<Paragraphe> make_label_cell(std::string_view text, std::string_view row_type = "");
// A number shows as its decimal text.
std::shared_ptr<Paragraphe> make_label_cell(long long nombre, std::string_view row_type = "");

// The style of a table whose data rows have row types (`row_types[k]` is table row k + 1; an empty
// entry is a plain row): Helvetica 7, grey grid, header in the cabinet's colour with white bold text,
// styled rows in their colours, then `extra_commands` (which therefore win). Without a cabinet the
// header takes COULEUR_DEFAUT, which build_pdf_document replaces by the document's colour.
StyleTableau build_table_style_by_row_type(const std::vector<std::string>& row_types,
                                           const std::vector<Commande>& extra_commands = {},
                                           const CabinetEdition* cabinet = nullptr);

// Fits the story's top-level tables (exactly `Tableau`, not a derived kind, not nested) to `largeur`
// when all their widths are in points and their total lies outside [0.97 × largeur, largeur],
// repeats the first row of those with more than 2 rows and no repeated rows, and replaces the
// COULEUR_DEFAUT of their single-colour BACKGROUND commands by `couleur`.
void _ajuster_tableaux(Story& story, double largeur, const Couleur& couleur);

struct EnteteCabinet {
  Story story;                                         // header table, spacer, rule
  std::optional<std::string> dossier_a_nettoyer;       // to delete once the document is built
  std::vector<std::string> avertissements;             // "Logo du cabinet illisible (...) : ..."
};
// The header block that opens every edition: cabinet (logo, name, address) on the left, société
// (name and legal form, IFU, address, the period line of `exercice`) on the right, a rule in the
// cabinet's colour.
// A logo that cannot be read is left out with a warning; `doc_height` is not used.
EnteteCabinet build_cabinet_header(const CabinetEdition* cabinet, double doc_width, double doc_height,
                                   const SocieteEdition* societe = nullptr,
                                   const ExerciceEdition* exercice = nullptr);

constexpr std::pair<double, double> A4{210 * MM, 297 * MM};

struct OptionsDocument {
  std::optional<std::string> title;
  std::optional<std::string> subtitle;  // shown only with a title
  std::pair<double, double> page_size = A4;
  std::string orientation = "portrait";  // exactly "landscape" turns the page
  const SocieteEdition* societe = nullptr;
  const ExerciceEdition* exercice = nullptr;
  // Receives the warnings meant for the application log (an unreadable logo); may be empty.
  std::function<void(const std::string&)> journal;
};

// The footer function of one document: grey rule, "cabinet — société" (110 characters at most) on
// the left, "Édité avec Sorvane le dd/mm/yyyy — Page n / N" on the right; the date is today's,
// fixed when the function is made.
DecorPage _pied_de_page(const CabinetEdition* cabinet, const SocieteEdition* societe, double marge_g, double marge_d,
                        double largeur_page);

// The whole PDF of an edition in the house style: A4 (or landscape), margins 12/12/11/15 mm, the
// cabinet header, the upper-cased title and its subtitle, the caller's story (its top-level tables
// fitted, see _ajuster_tableaux) and the footer on every page. Returns the PDF's bytes. The logo's
// temporary folder is deleted after the build, also when it fails. Layout errors are thrown
// (std::runtime_error, std::invalid_argument) after that deletion.
std::string build_pdf_document(const CabinetEdition* cabinet, Story story, const OptionsDocument& options = {});

// The same document written to `sortie` as its story is read (construire_pdf_en_flux): the
// producer hands the caller's story in order, a few flowables at a time, and may be called again
// (it must then hand the same story); each
// top-level table is fitted as build_pdf_document fits them.
void build_pdf_document_en_flux(const CabinetEdition* cabinet, const ProducteurStory& produire, std::ostream& sortie,
                                const OptionsDocument& options = {});

// A long table handed to a streamed story (build_pdf_document_en_flux) a piece at a time, so that
// only one piece's rows are held: every `lignes_par_morceau` rows (even, which keeps row shading in
// step) a Tableau of the heading row then those rows, styled by `style` (its rows counted in the
// piece), each piece after the first marked as the continuation of the one before
// (Tableau::marquer_suite): laid one below the other, they split between pages where the one table
// would. `emettre` must outlive the object.
class TableauEnFlux {
 public:
  TableauEnFlux(const std::function<void(std::shared_ptr<Flowable>)>& emettre, std::vector<Cellule> entete,
                std::vector<LargeurColonne> largeurs, StyleTableau style, size_t lignes_par_morceau = 256);
  void ajouter(std::vector<Cellule> ligne);
  // Hands the rows still held over; the next row starts another table.
  void terminer();

 private:
  void morceau();
  const std::function<void(std::shared_ptr<Flowable>)>& emettre_;
  std::vector<Cellule> entete_;
  std::vector<LargeurColonne> largeurs_;
  StyleTableau style_;
  size_t taille_;
  std::vector<std::vector<Cellule>> lignes_;
  bool suite_ = false;
};

using edition::date_du_jour;

}  // namespace sorvane::pdf
