// The picture of a fiscal year on the page of a société and in its booklet: per month, the
// products, the charges and the net cash at the month's end, read from the monthly movements of
// the accounts (never the lines), laid out once for every drawing, and drawn as SVG for the page.
// Reads only, never commits; amounts are Montant (centimes).
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/comptabilite/tableau_societe.hpp"

namespace sorvane {

// One month of the year's chart. Amounts over the month's entries of the year (both forms, as the
// trial balance counts them): `produits` minus the class 7 balance, `charges` the class 6 balance,
// `tresorerie` the net cash (PREFIXES_TRESORERIE_NETTE) at the month's end, every earlier movement
// of the year's entries included.
struct MoisGraphique {
  int annee = 0;
  unsigned mois = 0;  // 1..12
  Montant produits, charges, tresorerie;
};

struct GraphiqueAnnee {
  std::string exercice_code;
  std::vector<MoisGraphique> mois;  // the months of mois_de_exercice, in order
};

// The chart of the year's entries (`exercice_id`) from their monthly movements: one grouped read
// whose cost follows accounts × months. Entries dated before the first month count in the cash
// from the start; after the last month, nowhere.
// With `lectures`, the monthly movements and the chart are taken from there (read for that very
// year, lire_annee).
GraphiqueAnnee build_graphique_annee(db::Connexion& c, const Societe& societe, const Exercice& exercice,
                                     const LecturesAnnee* lectures = nullptr);

// Where each figure of the chart goes in a drawing of `largeur` × `hauteur` (points or pixels,
// y downwards), so that the page's SVG and the booklet's PDF draw the same picture. Bars start on
// the zero line; the scale runs from the lowest figure (0 at most) to the highest (0 at least).
struct RectGraphique {
  double x = 0, y = 0, largeur = 0, hauteur = 0;
};
struct MoisDispose {
  RectGraphique zone;  // the month's column, the whole plot's height
  RectGraphique produits, charges;
  double x_centre = 0, y_tresorerie = 0;
};
struct DispositionGraphique {
  double gauche = 0, droite = 0, haut = 0, bas = 0;  // the plot's frame
  double y_zero = 0;
  Montant plus_bas, plus_haut;  // the figures at `bas` and `haut`
  std::vector<MoisDispose> mois;
};
DispositionGraphique disposer_graphique(const GraphiqueAnnee& g, double largeur, double hauteur);

// The colours of the three series and their legend's words, in drawing order.
struct SerieGraphique {
  std::string_view couleur, libelle;
};
extern const std::array<SerieGraphique, 3> SERIES_GRAPHIQUE;  // products, charges, treasury

// The month's name and year as a reader says it: "janvier 2026".
std::string libelle_mois_graphique(const MoisGraphique& m);

// The chart as an inline SVG element, its texts escaped: an accessible <title>, one group per
// month carrying its figures in centimes (data-mois "YYYY-MM", data-produits, data-charges,
// data-tresorerie) and a <title> of them, wrapped in a link to liens[i] when that is not empty,
// and the legend. `liens` has one address per month or is empty. The amounts read as
// `texte_montant` writes them (the page's own rule), to the centime when none is given.
std::string svg_graphique_annee(const GraphiqueAnnee& g, const std::vector<std::string>& liens,
                                const std::function<std::string(Montant)>& texte_montant = {});

}  // namespace sorvane
