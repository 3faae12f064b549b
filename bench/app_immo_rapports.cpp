// The register list report of many asset cards, as our PDF document and workbook, timed beside
// ReportLab and openpyxl laying out the same rows (bench/app_immo_rapports_*.py). The cards live
// in a société file on disk, over civil fiscal years 2015–2040, spread on 20 asset accounts.
//
//   bench_app_immo_rapports [nb_cartes]      (10 000 by default)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/db/mapper.hpp"
#include "app/db/schema.hpp"
#include "app/immobilisations/livres_immo.hpp"
#include "app/immobilisations/rapports_immo.hpp"
#include "app/models_societe/comptes.hpp"
#include "bench/pair_python.hpp"

using namespace sorvane;
using namespace std::chrono;

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 10000;
  const auto dossier = std::filesystem::temp_directory_path() / ("bench_immo_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dossier);
  auto base = db::Base::ouvrir("sqlite:///" + (dossier / "societe.db").string());
  auto emprunt = std::make_unique<db::Emprunt>(base->emprunter());
  db::Connexion& c = **emprunt;
  db::creer_tables_manquantes(c, tables_societe());
  const auto p = db::Portee::societe(1);
  c.executer("INSERT INTO societes (id, cabinet_id, raison_sociale, numero_dossier, pays) VALUES (1, 1, 'Bench SA', 'D-1', 'Bénin')");
  for (int a = 2015; a <= 2040; ++a)
    c.executer("INSERT INTO exercices (societe_id, code, date_debut, date_fin, est_actif) VALUES (1, ?, ?, ?, ?)",
               {std::to_string(a), year_month_day{year{a} / 1 / 1}, year_month_day{year{a} / 12 / 31}, a == 2024});
  std::vector<int64_t> comptes;
  for (int k = 0; k < 20; ++k) {
    Compte compte;
    compte.societe_id = 1;
    compte.numero = "24" + std::to_string(100000 + k * 10);
    compte.libelle = "Immobilisations " + std::to_string(k);
    comptes.push_back(db::inserer(c, p, compte));
  }
  uint64_t x = 20241231;
  auto alea = [&] {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    return x >> 33;
  };
  immo::SelectionRapports s;
  s.societe = *db::charger<Societe>(c, p, 1);
  s.etats = {"liste"};
  s.exercice = db::premier<Exercice>(c, p, "code = ?", {"2024"});
  s.date_ref = s.exercice->date_fin;
  c.commencer();
  for (int i = 0; i < n; ++i) {
    Immobilisation f;
    f.societe_id = 1;
    f.reference = "IMM-" + std::to_string(i);
    f.designation = "Matériel de production numéro " + std::to_string(i);
    f.compte_immo_id = comptes[alea() % comptes.size()];
    f.valeur_origine = Montant::depuis_centimes(static_cast<int64_t>(100000 + alea() % 100000000));
    f.duree = static_cast<int>(1 + alea() % 10);
    f.date_acquisition = year_month_day{sys_days{2015y / 1 / 1} + days{static_cast<int>(alea() % 3650)}};
    f.methode = alea() % 2 == 0 ? "lineaire" : "degressif";
    db::inserer(c, p, f);
  }
  c.valider();
  edition::CabinetEdition cabinet;
  cabinet.nom_cabinet = "Cabinet de bench";
  edition::SocieteEdition societe;
  societe.raison_sociale = "Bench SA";

  auto chrono = [](auto&& f) {
    const auto t0 = steady_clock::now();
    f();
    return duration<double>(steady_clock::now() - t0).count();
  };
  std::size_t octets_pdf = 0, octets_xlsx = 0;
  // What both formats share: the cards read, their schedules and depreciation at the date.
  double total = 0.0;
  const double t_figures = chrono([&] {
    const auto bornes = immo::bornes(immo::exercices_societe(c, p));
    for (const auto& f : db::lister<Immobilisation>(c, p, {}, {}, "compte_immo_id, date_acquisition, id"))
      total += immo::cumul_amort_au(f, immo::tableau_amortissement(f, bornes), s.date_ref);
  });
  const double t_pdf = chrono([&] {
    s.immobilisations = db::lister<Immobilisation>(c, p, {}, {}, "compte_immo_id, date_acquisition, id");
    octets_pdf = immo::pdf_immobilisations(c, p, s, cabinet, societe).size();
  });
  const double t_xlsx = chrono([&] {
    s.immobilisations = db::lister<Immobilisation>(c, p, {}, {}, "compte_immo_id, date_acquisition, id");
    octets_xlsx = immo::classeur_immobilisations(c, p, s, cabinet, societe, std::nullopt)->size();
  });
  std::printf("Liste des immobilisations, %d fiches (cartes lues, tableaux recalculés, mise en page)\n", n);
  std::printf("  figures  sorvane %.3f s (amortissements au 31/12/2024 : %.2f)\n", t_figures, total);
  std::printf("  PDF      sorvane %.3f s (%zu octets, dont mise en page %.3f s)", t_pdf, octets_pdf, t_pdf - t_figures);
  const std::string racine = std::string(SORVANE_SOURCE_DIR) + "/bench/";
  const double r = bench::pair_python(racine + "app_immo_rapports_reportlab.py",
                                      std::to_string(n) + " '" + (dossier / "r.pdf").string() + "'");
  std::printf("  — ReportLab %.3f s (×%.1f, mise en page seule ×%.1f)\n", r, r / t_pdf, r / (t_pdf - t_figures));
  std::printf("  classeur sorvane %.3f s (%zu octets)", t_xlsx, octets_xlsx);
  const double o = bench::pair_python(racine + "app_immo_rapports_openpyxl.py",
                                      std::to_string(n) + " '" + (dossier / "o.xlsx").string() + "'");
  std::printf("  — openpyxl %.3f s (×%.1f)\n", o, o / t_xlsx);
  emprunt.reset();
  std::filesystem::remove_all(dossier);
  return 0;
}
