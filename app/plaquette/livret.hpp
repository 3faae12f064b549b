// The booklet PDF put together: the contents page in the house style, the watermarks, and the
// assembly of the cover, the contents, the blocks and the closing contents page, numbered from
// the real page counts of the pieces. Everything in memory; no database, no request.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/pdf/contexte_edition.hpp"

namespace sorvane::plaquette {

// Watermark key → printed word, in offering order. "aucun" is no key: no watermark.
const std::vector<std::pair<std::string, std::string>>& FILIGRANES();
// The word of a key, or none when the key is unknown.
std::optional<std::string> texte_filigrane(const std::string& cle);

// A contents entry: a block's title and the booklet page (from 1, cover included) where it starts.
struct EntreeSommaire {
  std::string titre;
  int page = 0;
};

// The contents page: `titre` centred (Helvetica bold 16), then one row per entry, title on the
// left and page number on the right (150 mm and 20 mm), thin light-grey rule under each row;
// in the house frame of the cabinet and the société.
std::string sommaire_pdf(const edition::CabinetEdition* cabinet, const edition::SocieteEdition* societe,
                         const std::vector<EntreeSommaire>& entrees, const std::string& titre = "SOMMAIRE");

struct Bloc {
  std::string titre;
  std::string pdf;
};

struct PiecesLivret {
  std::optional<std::string> page_garde;  // PDF
  std::vector<Bloc> blocs;                // in booklet order
  bool table_finale = false;              // closing "TABLE DES MATIÈRES"
  std::optional<std::string> filigrane;   // the watermark's word
  std::string titre;                      // the booklet's title (PDF metadata); none when empty
};

struct Livret {
  std::string pdf;
  std::vector<EntreeSommaire> entrees;
};

// The entries of `blocs` starting at page `premiere`, each block moving on by its page count.
std::vector<EntreeSommaire> numeroter(const std::vector<Bloc>& blocs, const std::vector<int>& pages, int premiere);

// Cover, contents (numbered in two passes: its own length is known once drawn), blocks, closing
// contents; then the watermark on every page. `cabinet` gives a fresh record for each contents
// page drawn (a document deletes its copy of the logo once built). Throws std::runtime_error when a piece cannot be
// read or the assembly fails.
Livret assembler_livret(const PiecesLivret& pieces, const std::function<edition::CabinetEdition()>& cabinet,
                        const edition::SocieteEdition* societe);

}  // namespace sorvane::plaquette
