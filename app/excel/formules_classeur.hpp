// The results cached in the formula cells of a filled sheet. A spreadsheet shows, and most readers
// (LibreOffice with its default of never recalculating a file it did not write, openpyxl's
// data_only, pandas, csv converters) read, the value cached after each formula, not the formula:
// once the input cells of a template are filled, the template's cached results are wrong. Every
// formula cell therefore gets the value its formula gives on the sheet as it now stands, or, when
// the formula is beyond what is evaluated here, no cached value at all, which makes LibreOffice
// compute it on load and the other readers see no value rather than a false one.
//
// Evaluated: numbers, references to cells of the same sheet ($ allowed), + - * / and parentheses,
// SUM over references, ranges and expressions, and ROUND(x; n) (arrondi_tableur). Anything
// else (another sheet, a name, another function, text in arithmetic, an error such as a division
// by zero, a shared or array formula, a reference cycle) leaves the cell without a cached value.
//
// Pure functions over text; safe from several threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sorvane::excel {

// The sheet text in which each formula cell's cached value is recomputed as described above; the
// element of a formula cell loses its type attribute (the value is a number, or absent) and keeps
// everything else; every other byte of the text is kept. The text is unchanged when every cached
// value was already right.
std::string recalculer_formules(std::string_view sheet_xml);

// ROUND(x; n) as LibreOffice computes it, so that its own recalculation never changes a figure:
// half away from zero; to units on the binary value itself (ROUND(375 × 0.036; 0) = 13, the product
// being 13.499999999999998), to other places after removing the binary noise beyond the 15th
// significant digit (ROUND(1.005; 2) = 1.01, though 1.005 × 100 is 100.49999999999999).
double arrondi_tableur(double x, int decimales);

}  // namespace sorvane::excel
