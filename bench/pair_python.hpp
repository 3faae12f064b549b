// Runs a Python peer of a benchmark with Debian's /usr/bin/python3 and reads back its own figure.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace sorvane::bench {

// `/usr/bin/python3 'script' arguments` (arguments already quoted): the seconds it printed on its
// last line, or a negative value when it failed (its output then goes to stderr).
inline double pair_python(const std::string& script, const std::string& arguments) {
  std::string cmd = "/usr/bin/python3 '" + script + "' " + arguments + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  std::string texte;
  char buf[4096];
  size_t k;
  while ((k = fread(buf, 1, sizeof buf, p)) > 0) texte.append(buf, k);
  if (pclose(p) != 0) {
    std::fprintf(stderr, "  échec de %s :\n%s\n", script.c_str(), texte.c_str());
    return -1;
  }
  // Warnings may come before the figure.
  while (!texte.empty() && texte.back() == '\n') texte.pop_back();
  return std::atof(texte.substr(texte.rfind('\n') + 1).c_str());
}

}  // namespace sorvane::bench
