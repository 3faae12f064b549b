// The booklet export on a société file made by bench_app_generer: the three statements of the
// last fiscal year drawn as PDF, an attestation and forty pages of notes converted from HTML,
// then the booklet assembled (cover, contents in two passes, closing contents, watermark).
// Each step is timed; the page count and the size of the file are printed.
//
//   bench_app_plaquette_export <fichier.db> [plaquette.pdf]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "app/db/connexion.hpp"
#include "app/db/mapper.hpp"
#include "app/etats/bilan.hpp"
#include "app/etats/rendus.hpp"
#include "app/etats/sig.hpp"
#include "app/etats/tft.hpp"
#include "app/pdf/assemblage.hpp"
#include "app/pdf/html_pdf.hpp"
#include "app/plaquette/livret.hpp"

using namespace sorvane;
using namespace std::chrono;

namespace {

// Wall-clock time of a single run, with no warm-up: each step is measured as one export would meet
// it.
double ms(const std::function<void()>& f) {
  auto t = steady_clock::now();
  f();
  return duration<double, std::milli>(steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage : bench_app_plaquette_export <fichier.db>\n");
    return 2;
  }
  auto base = db::Base::ouvrir(std::string("sqlite:///") + argv[1]);
  auto emprunt = base->emprunter();
  db::Connexion& c = *emprunt;
  // Sorted by start date, then id, so that back() below is the latest fiscal year and ties are
  // settled the same way each time.
  auto annees = db::lister<Exercice>(c, db::Portee::societe(1), "", {}, "date_debut, id");
  if (annees.empty()) {
    std::fprintf(stderr, "aucun exercice\n");
    return 2;
  }
  const std::optional<Exercice> ex = annees.back();
  // Left empty: the three statements get their period options from the fiscal year alone, as with
  // a request without parameters.
  web::MultiDict args;
  // Filled by hand rather than read from the file, so no step includes the loading of the
  // identity. It must outlive the assembly, which receives a pointer into it.
  etats::IdentiteEdition id;
  id.cabinet = edition::CabinetEdition{};
  id.societe = edition::SocieteEdition{"Société du banc d'essai", "SARL", "", "", "XOF"};
  id.exercice = edition::ExerciceEdition{ex->date_debut, ex->date_fin};
  // Each step below adds its piece here. The order of the push_back calls is the order of the
  // blocks handed to the assembly, so moving a step moves its block.
  plaquette::PiecesLivret pieces;
  double total = 0;
  // Runs the step at once, prints its time and adds it to `total`. Work done outside such a call
  // is absent from the "export complet" figure.
  auto etape = [&](const char* nom, const std::function<void()>& f) {
    double t = ms(f);
    total += t;
    std::printf("%-44s %9.1f ms\n", nom, t);
  };
  // The reading of the books and the drawing are timed together, here and in the next two steps.
  etape("bilan et compte de résultat (données + PDF)", [&] {
    auto d = etats::construire_bilan(c, 1, etats::options_periode(c, 1, args, ex));
    pieces.blocs.push_back({"Bilan et compte de résultat", etats::pdf_bilan(d, id, "Bilan")});
  });
  etape("SIG (données + PDF)", [&] {
    auto d = etats::construire_sig(c, 1, etats::options_periode(c, 1, args, ex));
    pieces.blocs.push_back({"Soldes intermédiaires de gestion", etats::pdf_sig(d, id, "SIG")});
  });
  etape("TFT (données + PDF)", [&] {
    auto d = etats::construire_tft(c, 1, etats::options_periode(c, 1, args, ex));
    pieces.blocs.push_back({"Tableau des flux de trésorerie", etats::pdf_tft(d, id, "TFT")});
  });
  etape("page de garde et attestation (HTML → PDF)", [&] {
    // The cover has its own field and is not one of the blocks, unlike the attestation converted
    // in the same step.
    pieces.page_garde = pdf::html_vers_pdf("<h1>Société du banc d'essai</h1><p>Plaquette</p>", "");
    pieces.blocs.push_back({"Attestation", pdf::html_vers_pdf("<p>Nous attestons…</p>", "")});
  });
  etape("annexe de 40 sections (HTML → PDF)", [&] {
    // Building the string is inside the timed step too. It holds 40 tables of 20 rows, or 800 body
    // rows besides the headers, to load the HTML conversion.
    std::string html;
    for (int s = 1; s <= 40; ++s) {
      html += "<h2>" + std::to_string(s) + ". Section</h2><p>Texte de la note.</p><table><tr><th>Rubrique</th>"
              "<th>Ouverture</th><th>Augmentations</th><th>Clôture</th></tr>";
      for (int l = 0; l < 20; ++l) html += "<tr><td>Ligne " + std::to_string(l) + "</td><td>1 000,00</td><td>0,00</td><td>1 000,00</td></tr>";
      html += "</table>";
    }
    pieces.blocs.push_back({"Annexe", pdf::html_vers_pdf(html, "")});
  });
  // Both settings must be in place before the assembly reads `pieces`.
  pieces.table_finale = true;
  pieces.filigrane = "PROVISOIRE";
  plaquette::Livret l;
  // The firm's identity is passed as a function and the société's as a pointer to the value held
  // in `id`.
  etape("assemblage (sommaires, fusion, filigrane)",
        [&] { l = plaquette::assembler_livret(pieces, [] { return edition::CabinetEdition{}; }, &*id.societe); });
  // Counting the pages happens after the last step, so it does not weigh on the total. The size is
  // cut down to whole Ko.
  std::printf("%-44s %9.1f ms — %d pages, %zu Ko\n", "export complet", total, pdf::nombre_pages_pdf(l.pdf),
              l.pdf.size() / 1024);
  // The optional write to disk is left out of the timings.
  if (argc > 2) {
    FILE* f = std::fopen(argv[2], "wb");
    if (f) {
      std::fwrite(l.pdf.data(), 1, l.pdf.size(), f);
      std::fclose(f);
    }
  }
  rusage u{};
  // On Linux ru_maxrss is in kilobytes, hence the division by 1024. It is the peak of the whole
  // process, not of the assembly alone.
  getrusage(RUSAGE_SELF, &u);
  std::printf("%-44s %9ld Mo\n", "mémoire résidente maximale", u.ru_maxrss / 1024);
  return 0;
}
