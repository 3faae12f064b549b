// What the booklet's tests share: a command run with its output, to read PDFs back with the
// Debian tools (qpdf, pdftotext, pdffonts).
#pragma once

#include <cstdio>
#include <string>
#include <utility>

namespace sorvane::test {

// Runs a command and returns its status and what it printed (standard output and errors).
inline std::pair<int, std::string> executer(const std::string& commande) {
  std::string sortie;
  FILE* f = popen((commande + " 2>&1").c_str(), "r");
  if (!f) return {-1, ""};
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) sortie.append(buf, n);
  return {pclose(f), sortie};
}

}  // namespace sorvane::test
