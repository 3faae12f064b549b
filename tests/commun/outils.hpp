// Small tools shared by the tests of the output engines: running an outside command, and a
// temporary folder removed with its content.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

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

}  // namespace sorvane::test
