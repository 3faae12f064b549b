#include "app/plaquette/graphique.hpp"

#include <memory>

#include "app/pdf/utils_pdf.hpp"

namespace sorvane::plaquette {

namespace {

using pdf::Canevas;
using pdf::Couleur;

// The chart drawn through the canvas's text and path methods only, at the size it is given.
class DessinGraphique : public pdf::Flowable {
 public:
  DessinGraphique(GraphiqueAnnee g, double hauteur) : g_(std::move(g)), hauteur_(hauteur) {}
  pdf::Taille envelopper(Canevas&, double largeur, double) override { return {largeur, hauteur_}; }
  bool dessin_direct() const override { return true; }

  void dessiner(Canevas& cv, double x0, double y0, double largeur) override {
    const auto d = disposer_graphique(g_, largeur, hauteur_);
    const Couleur gris = Couleur::hex("#4a5568");
    auto rect = [&](const RectGraphique& r, std::string_view couleur) {
      if (r.hauteur <= 0 || r.largeur <= 0) return;
      cv.rectangle(x0 + r.x, y0 + r.y, r.largeur, r.hauteur);
      cv.remplir(Couleur::hex(couleur));
    };
    cv.sauver();
    cv.texte_droite("Helvetica", 8, gris, x0 + d.gauche - 4, y0 + d.haut + 3, fmt_m(d.plus_haut));
    if (d.plus_bas < Montant{}) cv.texte_droite("Helvetica", 8, gris, x0 + d.gauche - 4, y0 + d.bas + 3, fmt_m(d.plus_bas));
    cv.texte_droite("Helvetica", 8, gris, x0 + d.gauche - 4, y0 + d.y_zero + 3, "0");
    cv.deplacer(x0 + d.gauche, y0 + d.y_zero);
    cv.ligne_vers(x0 + d.droite, y0 + d.y_zero);
    cv.tracer(Couleur::hex("#a0aec0"), 0.6, Canevas::Bout::plat);
    static constexpr std::array<std::string_view, 13> COURTS{"",     "janv.", "févr.", "mars", "avr.", "mai", "juin",
                                                             "juil.", "août", "sept.", "oct.", "nov.", "déc."};
    for (std::size_t i = 0; i < d.mois.size(); ++i) {
      const auto& p = d.mois[i];
      rect(p.produits, SERIES_GRAPHIQUE[0].couleur);
      rect(p.charges, SERIES_GRAPHIQUE[1].couleur);
      const std::string m(COURTS[g_.mois[i].mois]);
      const double l = cv.largeur_texte("Helvetica", 8, m);
      cv.texte("Helvetica", 8, gris, x0 + p.x_centre - l / 2, y0 + d.bas + 12, m);
    }
    const Couleur bleu = Couleur::hex(SERIES_GRAPHIQUE[2].couleur);
    for (std::size_t i = 0; i < d.mois.size(); ++i) {
      const auto& p = d.mois[i];
      if (i == 0) cv.deplacer(x0 + p.x_centre, y0 + p.y_tresorerie);
      else cv.ligne_vers(x0 + p.x_centre, y0 + p.y_tresorerie);
    }
    if (!d.mois.empty()) cv.tracer(bleu, 1.6, Canevas::Bout::rond);
    double x = x0 + d.gauche;
    for (const auto& serie : SERIES_GRAPHIQUE) {
      cv.rectangle(x, y0 + hauteur_ - 16, 9, 9);
      cv.remplir(Couleur::hex(serie.couleur));
      cv.texte("Helvetica", 9, pdf::NOIR, x + 13, y0 + hauteur_ - 8, serie.libelle);
      x += 26 + cv.largeur_texte("Helvetica", 9, serie.libelle);
    }
    cv.restaurer();
  }

 private:
  GraphiqueAnnee g_;
  double hauteur_;
};

}  // namespace

std::string pdf_graphique_annee(const GraphiqueAnnee& g, const etats::IdentiteEdition& id) {
  using namespace pdf;
  Story story;
  story.push_back(std::make_shared<DessinGraphique>(g, 68 * MM));
  story.push_back(std::make_shared<Espaceur>(1, 4 * MM));
  std::vector<std::vector<Cellule>> lignes{{Cellule("Mois"), Cellule(std::string(SERIES_GRAPHIQUE[0].libelle)),
                                            Cellule(std::string(SERIES_GRAPHIQUE[1].libelle)),
                                            Cellule(std::string(SERIES_GRAPHIQUE[2].libelle))}};
  std::vector<std::string> types;
  for (const auto& m : g.mois) {
    lignes.push_back({Cellule(libelle_mois_graphique(m)), Cellule(fmt_m(m.produits)), Cellule(fmt_m(m.charges)),
                      Cellule(fmt_m(m.tresorerie))});
    types.push_back("");
  }
  auto t = std::make_shared<Tableau>(std::move(lignes),
                                     std::vector<LargeurColonne>{60 * MM, 55 * MM, 55 * MM, 60 * MM});
  t->definir_style(build_table_style_by_row_type(types, {{"FONTSIZE", {0, 0}, {-1, -1}, 8.0},
                                                         {"ALIGN", {1, 0}, {-1, -1}, std::string("RIGHT")},
                                                         {"TOPPADDING", {0, 0}, {-1, -1}, 1.5},
                                                         {"BOTTOMPADDING", {0, 0}, {-1, -1}, 1.5}},
                                                 id.cab()));
  story.push_back(t);
  OptionsDocument o;
  o.title = "Graphique de l'exercice " + g.exercice_code;
  o.subtitle = "Produits, charges et trésorerie par mois";
  o.orientation = "landscape";
  o.societe = id.soc();
  o.exercice = id.exo();
  return build_pdf_document(id.cab(), std::move(story), o);
}

}  // namespace sorvane::plaquette
