#include "app/plaquette/livret.hpp"

#include "app/pdf/assemblage.hpp"
#include "app/pdf/utils_pdf.hpp"

namespace sorvane::plaquette {

const std::vector<std::pair<std::string, std::string>>& FILIGRANES() {
  static const std::vector<std::pair<std::string, std::string>> f{
      {"projet", "PROJET"}, {"confidentiel", "CONFIDENTIEL"}, {"brouillon", "BROUILLON"}, {"provisoire", "PROVISOIRE"}};
  return f;
}

std::optional<std::string> texte_filigrane(const std::string& cle) {
  for (const auto& [k, t] : FILIGRANES())
    if (k == cle) return t;
  return std::nullopt;
}

std::string sommaire_pdf(const edition::CabinetEdition* cabinet, const edition::SocieteEdition* societe,
                         const std::vector<EntreeSommaire>& entrees, const std::string& titre) {
  using namespace pdf;
  pdf::Story story;
  StyleParagraphe st{"SommaireTitle", "Helvetica-Bold", 16, 19.2, NOIR, Alignement::centre, 10, 10 * MM};
  story.push_back(std::make_shared<Paragraphe>(echapper_markup(titre), st));
  std::vector<std::vector<Cellule>> lignes;
  for (const auto& e : entrees) lignes.push_back({Cellule(e.titre), Cellule(std::to_string(e.page))});
  if (!lignes.empty()) {
    auto t = std::make_shared<Tableau>(std::move(lignes), std::vector<LargeurColonne>{150 * MM, 20 * MM});
    t->definir_style(StyleTableau({
        {"FONTSIZE", {0, 0}, {-1, -1}, 10.0},
        {"FONTNAME", {0, 0}, {-1, -1}, std::string("Helvetica")},
        {"ALIGN", {1, 0}, {1, -1}, std::string("RIGHT")},
        {"TOPPADDING", {0, 0}, {-1, -1}, 6.0},
        {"BOTTOMPADDING", {0, 0}, {-1, -1}, 6.0},
        {"LINEBELOW", {0, 0}, {-1, -1}, Trait{0.4, Couleur::hex("#cbd5e0")}},
    }));
    story.push_back(t);
  }
  OptionsDocument o;
  o.societe = societe;
  return build_pdf_document(cabinet, std::move(story), o);
}

std::vector<EntreeSommaire> numeroter(const std::vector<Bloc>& blocs, const std::vector<int>& pages, int premiere) {
  std::vector<EntreeSommaire> r;
  int p = premiere;
  for (size_t i = 0; i < blocs.size(); ++i) {
    r.push_back({blocs[i].titre, p});
    p += pages[i];
  }
  return r;
}

Livret assembler_livret(const PiecesLivret& pieces, const std::function<edition::CabinetEdition()>& cabinet,
                        const edition::SocieteEdition* societe) {
  std::vector<int> pages;
  for (const auto& b : pieces.blocs) pages.push_back(pdf::nombre_pages_pdf(b.pdf));
  int courante = 1 + (pieces.page_garde ? pdf::nombre_pages_pdf(*pieces.page_garde) : 0);
  const auto cab1 = cabinet();
  const int pages_sommaire = pdf::nombre_pages_pdf(sommaire_pdf(&cab1, societe, numeroter(pieces.blocs, pages, courante)));
  Livret l;
  l.entrees = numeroter(pieces.blocs, pages, courante + pages_sommaire);
  pdf::Assemblage a;
  if (pieces.page_garde) a.ajouter(*pieces.page_garde);
  const auto cab2 = cabinet();
  a.ajouter(sommaire_pdf(&cab2, societe, l.entrees));
  for (const auto& b : pieces.blocs) a.ajouter(b.pdf);
  if (pieces.table_finale) {
    const auto cab3 = cabinet();
    a.ajouter(sommaire_pdf(&cab3, societe, l.entrees, "TABLE DES MATIÈRES"));
  }
  if (pieces.filigrane) a.superposer(pdf::page_filigrane(*pieces.filigrane));
  if (!pieces.titre.empty()) a.definir_titre(pieces.titre);
  l.pdf = a.ecrire();
  return l;
}

}  // namespace sorvane::plaquette
