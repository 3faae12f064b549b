// Exports compared with references kept in the tree, which the layout they check wrote once
// (SORVANE_ECRIRE_REFERENCES=1 writes them again): a PDF as pdftotext reads it, a workbook as
// the XML of its parts.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

namespace sorvane::test {

// The script (for /usr/bin/python3, the workbook's path as argument) that prints every XML part of
// a workbook but its properties (their creation time), in name order.
inline constexpr const char* PARTIES_CLASSEUR = R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
for n in sorted(z.namelist()):
    if n.startswith("docProps/"): continue
    sys.stdout.write("== " + n + "\n" + z.read(n).decode("utf-8") + "\n")
)";

// `texte` with the day an edition was printed ("le 19/12/2026") made "le JJ/MM/AAAA".
inline std::string sans_date_edition(const std::string& texte) {
  return std::regex_replace(texte, std::regex("le \\d\\d/\\d\\d/\\d\\d\\d\\d"), "le JJ/MM/AAAA");
}

// Expects `lu` to be the reference file `ref`; with SORVANE_ECRIRE_REFERENCES set, writes it
// there instead. A difference keeps `lu` at `garde`, to look at.
inline void comparer_reference(const std::string& lu, const std::filesystem::path& ref, const std::string& garde) {
  if (std::getenv("SORVANE_ECRIRE_REFERENCES")) {
    std::filesystem::create_directories(ref.parent_path());
    std::ofstream(ref, std::ios::binary) << lu;
    return;
  }
  std::ifstream f(ref, std::ios::binary);
  ASSERT_TRUE(f) << ref;
  const std::string attendu((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(lu == attendu) << ref << " differs (kept as " << garde << ")";
  if (lu != attendu) std::ofstream(garde, std::ios::binary) << lu;
}

}  // namespace sorvane::test
