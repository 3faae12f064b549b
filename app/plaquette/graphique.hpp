// The year's chart as a page of the booklet: the same picture as the company page's (products,
// charges and the net cash at each month's end), drawn by the PDF engine, with the figures of
// each month in a table below it. No database, no request: it draws what it is given.
#pragma once

#include <string>

#include "app/comptabilite/graphique_annee.hpp"
#include "app/etats/rendus.hpp"

namespace sorvane::plaquette {

// The page's PDF (A4 landscape in the house frame of `id`). Throws std::runtime_error when the
// engine cannot draw it.
std::string pdf_graphique_annee(const GraphiqueAnnee& g, const etats::IdentiteEdition& id);

}  // namespace sorvane::plaquette
