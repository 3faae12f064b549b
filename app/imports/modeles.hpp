// The six layouts of the import files as downloadable templates: a note row, the header and
// example rows, written as the importers read them.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace sorvane::imports {

struct Modele {
  std::string filename;
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> examples;
  std::string note;
};

// Templates by import type: "plan-comptable", "journaux", "ecritures", "fec", "immobilisations",
// "balance".
const std::map<std::string, Modele>& MODELES();

// The template file: UTF-8 with its byte-order mark, "# NOTE : " and the note, the header and the
// examples, cells separated by ";" (quoted only when they hold ";", a quote, CR or LF), every row
// ended by CR LF.
std::string ecrire_modele(const Modele& m);

}  // namespace sorvane::imports
