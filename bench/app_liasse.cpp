// The tax-return package on a société file made by bench_app_generer (fiscal years 2024 and
// 2025): the fill of 2025 from the books (figures and the 548 cell writes, stored in one
// transaction), then the export of the stored values into the delivered workbook. Prints each
// time (best of five after a first run) and writes the exported workbook and the cell values
// (feuille, cellule, valeur as a number or text) for the peer of bench/liasse.sh.
//
//   bench_app_liasse <fichier.db> <classeur.xlsm> <schema.json> <sortie.xlsm> <cellules.json>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "app/db/connexion.hpp"
#include "bench/mesure.hpp"
#include "app/db/mapper.hpp"
#include "app/excel/utils_excel_edition.hpp"
#include "app/liasse/remplissage.hpp"
#include "app/liasse/schema.hpp"
#include "app/models_societe/liasses.hpp"

using namespace sorvane;
using namespace std::chrono;
using sorvane::bench::chrono;

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage : bench_app_liasse <fichier.db> <classeur.xlsm> <schema.json> <sortie.xlsm> <cellules.json>\n");
    return 2;
  }
  auto base = db::Base::ouvrir(std::string("sqlite:///") + argv[1]);
  auto emprunt = base->emprunter();
  db::Connexion& c = *emprunt;
  const auto p = db::Portee::societe(1);
  auto annees = db::lister<Exercice>(c, p, "", {}, "date_debut, id");
  auto societe = db::charger<Societe>(c, p, 1);
  if (annees.size() < 2 || !societe) {
    std::fprintf(stderr, "deux exercices et la société 1 attendus\n");
    return 2;
  }
  std::ifstream f(argv[3]);
  std::stringstream texte;
  texte << f.rdbuf();
  const auto schema = liasse::lire_schema_liasse(texte.str());
  const Exercice n = annees[1], n1 = annees[0];

  c.commencer();
  auto liasse = liasse_de_l_exercice(c, p, n.id);
  c.valider();
  std::vector<liasse::EcritureCellule> ecritures;
  auto t = chrono([&] {
    ecritures = liasse::ecritures_remplissage(c, *societe, n, n1, schema);
    c.commencer();
    liasse::appliquer_ecritures(c, p, liasse->id, ecritures);
    c.valider();
  });
  std::printf("%-44s %9.1f ms (premier %9.1f ms) — %zu cellules\n", "remplissage de la liasse 2025", t.first, t.second,
              ecritures.size());

  excel::PatchesParFeuille patches;
  nlohmann::json cellules = nlohmann::json::array();
  for (const auto& v : db::lister<LiasseFiscaleValeur>(c, p, "liasse_id = ?", {liasse->id})) {
    auto it = std::find_if(patches.begin(), patches.end(), [&](const auto& x) { return x.first == v.feuille; });
    if (it == patches.end()) it = patches.insert(patches.end(), {v.feuille, {}});
    const std::string valeur = v.valeur.value_or("");
    char* fin = nullptr;
    const double d = std::strtod(valeur.c_str(), &fin);
    const bool nombre = !valeur.empty() && fin == valeur.c_str() + valeur.size();
    it->second.emplace_back(v.cellule, nombre ? excel::ValeurPatch{d} : excel::ValeurPatch{valeur});
    cellules.push_back({v.feuille, v.cellule, nombre ? nlohmann::json(d) : nlohmann::json(valeur)});
  }
  excel::ResultatClasseur r;
  t = chrono([&] { r = excel::generer_classeur_patche(argv[2], patches, true); });
  if (!r.ok) {
    std::fprintf(stderr, "export : %s\n", r.message.c_str());
    return 1;
  }
  std::printf("%-44s %9.1f ms (premier %9.1f ms) — %zu cellules, %zu octets\n", "export dans le classeur", t.first,
              t.second, cellules.size(), r.classeur.size());
  std::ofstream(argv[4], std::ios::binary) << r.classeur;
  std::ofstream(argv[5]) << cellules.dump();
  return 0;
}
