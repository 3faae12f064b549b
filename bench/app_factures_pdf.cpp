// Times the A4 invoice (15 lines, e-MECeF mode, DGI block with its QR code) against a ReportLab
// peer laying out the same document with platypus and ReportLab's own QR code.
// Usage: bench_app_factures_pdf [factures=2000] [--sans-pair]
// The peer is bench/app_factures_pdf_reportlab.py, run with /usr/bin/python3. Figures only.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/facturation/pdf_generator.hpp"
#include "bench/pair_python.hpp"

using namespace sorvane;
using namespace sorvane::facturation;
using horloge = std::chrono::steady_clock;

namespace {

FactureImprimee facture_type(int n) {
  FactureImprimee d;
  auto& f = d.facture;
  f.societe_id = 1;
  f.numero_interne = "FA-2025-" + std::to_string(100000 + n);
  f.mode_facturation = "emecef";
  f.type_emcef = "FV";
  f.client_nom = "Établissements Koffi & Fils";
  f.client_adresse = "Lot 1245, Haie Vive, Cotonou";
  f.client_ifu = "3201900123456";
  f.date_facture = std::chrono::year_month_day{std::chrono::year{2025}, std::chrono::month{3}, std::chrono::day{5}};
  f.devise = "XOF";
  f.emecef_statut = "confirmee";
  f.emecef_code_dgi = "ABCD-EFGH-IJKL-MNOP-QRST-UVWX";
  f.emecef_qrcode = "F;TS01000123;ABCDEFGHIJKLMNOPQRSTUVWX;3201234567890;20250305143210";
  f.emecef_counters = "12/15 FV";
  f.emecef_nim = "TS01000123";
  f.emecef_datetime_dgi = "05/03/2025 14:32:10";
  f.emise_par = "ABG";
  int64_t ht = 0;
  for (int i = 0; i < 15; ++i) {
    FactureImprimee::Ligne li;
    li.ligne.libelle = "Article de quincaillerie numéro " + std::to_string(i + 1);
    li.ligne.quantite = std::to_string(i % 4 + 1) + ".000";
    li.ligne.prix_unitaire_ht = Montant::depuis_centimes(1250000 + i * 10000);
    li.ligne.total_ht = Montant::depuis_centimes((1250000 + i * 10000) * (i % 4 + 1));
    li.groupe_code = "B";
    li.groupe_taux = "18.000";
    ht += li.ligne.total_ht.centimes();
    d.lignes.push_back(li);
  }
  f.total_ht = Montant::depuis_centimes(ht);
  FactureTaxeAppliquee tva;
  tva.libelle = "TVA collectée (B — 18.000%)";
  tva.taux_applique = "18.000";
  tva.montant = Montant::depuis_centimes(ht * 18 / 100);
  d.taxes.push_back(tva);
  f.total_ttc = f.total_ht + tva.montant;
  f.net_a_payer = f.total_ttc;
  d.moyen_paiement = "Espèces";
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 && std::strncmp(argv[1], "--", 2) != 0 ? std::atoi(argv[1]) : 2000;
  bool sans_pair = argc > 1 && std::strcmp(argv[argc - 1], "--sans-pair") == 0;
  Societe societe;
  societe.raison_sociale = "Quincaillerie du Port SARL";
  societe.adresse = "Boulevard de la Marina, Cotonou";
  societe.ifu = "3201234567890";
  ParametresFacturation parametres;
  parametres.mentions_legales = "Marchandises vendues non reprises ni échangées.";

  const auto dossier = std::filesystem::temp_directory_path() / "bench_factures_pdf";
  std::filesystem::create_directories(dossier);
  auto debut = horloge::now();
  size_t octets = 0;
  std::string dernier;
  for (int i = 0; i < n; ++i) {
    dernier = pdf_facture_a4(facture_type(i), parametres, societe, std::nullopt);
    octets += dernier.size();
  }
  double s = std::chrono::duration<double>(horloge::now() - debut).count();
  std::ofstream((dossier / "sorvane.pdf").string(), std::ios::binary) << dernier;
  std::printf("Factures A4 (15 lignes, bloc DGI et QR), %d documents\n", n);
  std::printf("  sorvane    : %8.3f s  %8.1f factures/s  (%.1f Ko en moyenne)\n", s, n / s, octets / 1024.0 / n);
  if (sans_pair) return 0;
  const std::string script = std::string(SORVANE_SOURCE_DIR) + "/bench/app_factures_pdf_reportlab.py";
  double p = bench::pair_python(script, std::to_string(n) + " '" + (dossier / "reportlab.pdf").string() + "'");
  if (p > 0) std::printf("  reportlab  : %8.3f s  %8.1f factures/s  (rapport %.1f×)\n", p, n / p, p / s);
  std::printf("  (derniers documents dans %s)\n", dossier.c_str());
  return 0;
}
