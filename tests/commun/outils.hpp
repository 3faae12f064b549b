// Small tools shared by the tests of the output engines: running an outside command, and a
// temporary folder removed with its content.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

namespace sorvane::test {

struct Sortie {
  int code;
  std::string texte;
};

// Runs a shell command; its standard output and error, and its exit code (-1 when it did not end).
inline Sortie executer(const std::string& cmd) {
  Sortie s{-1, {}};
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return s;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) s.texte.append(buf, n);
  int st = pclose(p);
  s.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return s;
}

// A new folder under /tmp, removed with everything in it at the end of its scope.
class Dossier {
 public:
  Dossier() {
    char modele[] = "/tmp/sorvane_test_XXXXXX";
    chemin_ = mkdtemp(modele);
  }
  ~Dossier() {
    std::error_code ec;
    std::filesystem::remove_all(chemin_, ec);
  }
  Dossier(const Dossier&) = delete;
  Dossier& operator=(const Dossier&) = delete;
  std::string operator/(const std::string& n) const { return (chemin_ / n).string(); }
  const std::filesystem::path& chemin() const { return chemin_; }

 private:
  std::filesystem::path chemin_;
};

// The first sheet of a workbook of `d` as LibreOffice reads it, converted to CSV: (exit code and
// messages of the conversion, CSV text). Code -2 when LibreOffice is not installed.
inline std::pair<Sortie, std::string> csv_par_libreoffice(const Dossier& d, const std::string& classeur) {
  if (executer("command -v soffice").code != 0) return {{-2, "soffice absent"}, ""};
  auto s = executer("cd '" + d / "" + "' && HOME='" + d / "" + "' timeout 120 soffice --headless --norestore --convert-to csv --outdir '" +
                    d / "csv" + "' '" + classeur + "'");
  std::ifstream csv(d / ("csv/" + std::filesystem::path(classeur).stem().string() + ".csv"));
  std::string contenu((std::istreambuf_iterator<char>(csv)), std::istreambuf_iterator<char>());
  return {s, contenu};
}

}  // namespace sorvane::test
