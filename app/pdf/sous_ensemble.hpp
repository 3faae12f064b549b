#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvane::pdf {

// The program of a TrueType font (outlines in 'glyf') cut down to the glyphs a document draws,
// each keeping its number, for embedding under a CID font whose glyphs the pages name by number.
// What a PDF reader draws from is kept: the outlines of the glyphs used and of the components of
// the composite ones, the metrics up to the last glyph kept, the hinting programs, the font's
// names and its OS/2 table; the rest (character map, layout tables, glyph names, device metrics)
// is left out. `table`: the font's table of a tag (empty when it has none), valid until the call
// returns; `glyphes`: the glyphs drawn (glyph 0 is always kept). Empty when the font is not a
// TrueType one this can read (a CFF font, a damaged table): the caller embeds it by other means.
using TablePolice = std::function<std::string_view(uint32_t tag)>;
std::string sous_ensemble_truetype(const TablePolice& table, const std::vector<uint32_t>& glyphes);

}  // namespace sorvane::pdf
