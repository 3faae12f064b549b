// The list downloads of a société's settings (chart of accounts, journals): one table of texts,
// rendered either as a PDF in the house style of the editions or as a one-sheet workbook with a
// fixed list layout of its own (dark blue bold header, thin grey borders, first row frozen, every
// value written as text), and sent under a name made of a prefix and the first 20 characters of
// the société's name.
//
// The renderers read no database: the view fills the table and the edition records from its
// request. The lists are built in memory; nothing is written to disk but the cabinet logo's
// temporary copy, removed once the PDF is built, and the temporary file of an export sent from
// disk (joindre_fichier). One request thread per call.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/excel/classeur.hpp"
#include "app/pdf/contexte_edition.hpp"
#include "app/web/application.hpp"

namespace sorvane {
struct Societe;
}

namespace sorvane::exports {

// The rows of one list, all texts; `entetes` is the header row.
struct TableauListe {
  std::vector<std::string> entetes;
  std::vector<std::vector<std::string>> lignes;
};

// The PDF of the list: `build_pdf_document` with the cabinet header, the title `titre` (printed
// in capitals) and its `sous_titre` under it, A4 (portrait unless said below), one table whose
// columns take `largeurs_mm` (fitted to the page by the frame) and whose header repeats on every
// page. Every cell wraps inside its column, a line break of its text kept (`colonne_libelle`, the
// list's label, like the others); a row taller than a page goes on over the next pages. The columns
// of `colonnes_a_droite` are right-aligned on every row; with `ligne_total`, the last row is a bold
// total row. A non-empty `entete` opens the story above the table as a bold 13-point heading,
// printed as typed (it is escaped), followed by a 4 mm space. `orientation` "landscape" turns the
// page. Layout errors are thrown.
std::string pdf_liste(const edition::CabinetEdition& cabinet, const edition::SocieteEdition& societe,
                      const std::string& titre, const TableauListe& tableau, const std::vector<double>& largeurs_mm,
                      std::size_t colonne_libelle, const std::vector<int>& colonnes_a_droite = {},
                      bool ligne_total = false, const std::string& entete = {},
                      const std::string& orientation = "portrait", const std::string& sous_titre = {});

// The header cell of a list sheet: bold white on solid "1A365D", centred, thin "CBD5E0" borders.
excel::Format format_entete_liste();

// What a list says of itself above its table: a label and its value (« Cabinet », its name).
using MentionsListe = std::vector<std::pair<std::string, std::string>>;

// The .xlsx bytes of the list: a single sheet `feuille`; first the `mentions`, one a row, the
// label in bold in A and its value in B, then an empty row (none of them without mentions); then
// the headers in bold white on solid "1A365D", centred, thin "CBD5E0" borders; below them the rows,
// every value a text (an empty text leaves an empty cell), left-aligned and centred vertically with
// the same border; column widths `largeurs` (characters) from A; panes frozen below the headers;
// no filter.
std::string classeur_liste(const std::string& feuille, const TableauListe& tableau, const std::vector<double>& largeurs,
                           const MentionsListe& mentions = {});

// `prefixe` + `raison_sociale` cut to 20 characters at the last word boundary within them (a first
// word longer than that cut at 20, no space left at the end) + `extension`.
std::string nom_telechargement(std::string_view prefixe, std::string_view raison_sociale, std::string_view extension);

// The answer that sends `octets` as an attachment named `nom` (RFC 6266) of type `type_media`.
web::Reponse telechargement(std::string octets, const std::string& nom, const std::string& type_media);

// Makes `r` send, instead of its body, the file that `ecrire` writes at the path it is given: a
// temporary file, opened then removed from the disk before the answer leaves, so that an export
// that grows with the lines is never held in memory. What `ecrire` throws goes through, the file
// removed; std::runtime_error (French) when no temporary file can be made or read back.
void joindre_fichier(web::Reponse& r, const std::function<void(const std::string& chemin)>& ecrire);
// The same for a writer to a stream (a PDF written as its pages are laid out).
void joindre_flux(web::Reponse& r, const std::function<void(std::ostream& sortie)>& ecrire);

// The edition record of the logged-in user's cabinet (name, address, colour, and a local copy of
// its logo when it has one that can be read). Reads the central database.
edition::CabinetEdition cabinet_edition(web::Contexte& ctx);

// The edition record of a société's card.
edition::SocieteEdition societe_edition(const Societe& societe);

}  // namespace sorvane::exports
