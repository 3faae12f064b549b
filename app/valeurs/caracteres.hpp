// Cutting a UTF-8 text to a number of characters, as labels and file names are cut to fit a
// column: a character is never split in two.
//
// Pure functions over UTF-8 texts: no database, no request; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sorvane {

// The first `n` characters (code points, not bytes) of `texte`; the whole text when it is
// shorter.
std::string premiers_caracteres(std::string_view texte, std::size_t n);

}  // namespace sorvane
