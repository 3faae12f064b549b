// Small tools shared by the tests of the output engines: running an outside command, the
// outside tools a check needs (a failure naming the tool under CI), and a temporary folder
// removed with its content.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/commun/outils_requis.hpp"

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

// A program of the PATH (pdftotext, qpdf, soffice…), reported as outil_disponible does.
inline bool programme_disponible(const std::string& nom) {
  return outil_disponible(executer("command -v " + nom).code == 0, nom);
}

// A module of Debian's Python (/usr/bin/python3: openpyxl, cryptography…), reported the same way.
inline bool module_python_disponible(const std::string& module) {
  return outil_disponible(
      std::filesystem::exists("/usr/bin/python3") && executer("/usr/bin/python3 -c 'import " + module + "'").code == 0,
      "module Python " + module + " (paquet python3-" + module + ")");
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
// messages of the conversion, CSV text). Code -2 when LibreOffice is not installed (a failure
// under CI).
inline std::pair<Sortie, std::string> csv_par_libreoffice(const Dossier& d, const std::string& classeur) {
  if (!programme_disponible("soffice")) return {{-2, "soffice absent"}, ""};
  auto s = executer("cd '" + d / "" + "' && HOME='" + d / "" + "' timeout 120 soffice --headless --norestore --convert-to csv --outdir '" +
                    d / "csv" + "' '" + classeur + "'");
  std::ifstream csv(d / ("csv/" + std::filesystem::path(classeur).stem().string() + ".csv"));
  std::string contenu((std::istreambuf_iterator<char>(csv)), std::istreambuf_iterator<char>());
  return {s, contenu};
}

// One sheet of a workbook as LibreOffice shows it with its default settings (a workbook it did not
// write is never recalculated on load: the cached formula results are what the user sees), or,
// with `recalculer`, as LibreOffice computes every formula itself. `feuille` is the sheet's
// number from 1; the rows are the raw cell values. LibreOffice runs with its own profile in `d`,
// so that parallel runs never share one. nullopt when LibreOffice is not installed (a failure
// under CI).
struct FeuilleLue {
  Sortie conversion;
  std::vector<std::vector<std::string>> lignes;
  // The value of a cell ("H27"), "" outside the sheet's used range.
  std::string operator[](const std::string& ref) const {
    size_t i = 0;
    int col = 0;
    while (i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z') col = col * 26 + (ref[i++] - 'A' + 1);
    const size_t ligne = static_cast<size_t>(std::stoi(ref.substr(i)));
    if (ligne > lignes.size() || static_cast<size_t>(col) > lignes[ligne - 1].size()) return "";
    return lignes[ligne - 1][static_cast<size_t>(col - 1)];
  }
};
inline std::optional<FeuilleLue> feuille_par_libreoffice(const Dossier& d, const std::string& classeur, int feuille,
                                                         bool recalculer = false) {
  if (!programme_disponible("soffice")) return std::nullopt;
  static int appel = 0;
  const std::string n = std::to_string(++appel), profil = d / ("lo_profil_" + n), sortie = d / ("lo_csv_" + n);
  std::filesystem::create_directories(profil + "/user");
  std::ofstream(profil + "/user/registrymodifications.xcu")
      << R"(<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)"
      << (recalculer ? R"(<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="OOXMLRecalcMode" oor:op="fuse"><value>0</value></prop></item>)"
                     : "")
      << "</oor:items>\n";
  FeuilleLue r;
  r.conversion = executer("timeout 120 soffice -env:UserInstallation=file://" + profil +
                          " --headless --norestore --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false," +
                          std::to_string(feuille) + "' --outdir '" + sortie + "' '" + classeur + "'");
  std::string csv;
  if (std::filesystem::exists(sortie))
    for (const auto& e : std::filesystem::directory_iterator(sortie)) {
      std::ifstream f(e.path(), std::ios::binary);
      csv.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
  if (csv.empty() && r.conversion.code == 0) r.conversion.code = 1;  // nothing written: a failed load
  std::vector<std::string> ligne(1);
  bool guillemets = false;
  for (size_t i = 0; i < csv.size(); ++i) {
    const char c = csv[i];
    if (guillemets) {
      if (c == '"' && i + 1 < csv.size() && csv[i + 1] == '"') ligne.back() += csv[++i];
      else if (c == '"') guillemets = false;
      else ligne.back() += c;
    } else if (c == '"') {
      guillemets = true;
    } else if (c == ',') {
      ligne.emplace_back();
    } else if (c == '\n') {
      r.lignes.push_back(std::move(ligne));
      ligne.assign(1, "");
    } else if (c != '\r') {
      ligne.back() += c;
    }
  }
  return r;
}

}  // namespace sorvane::test
