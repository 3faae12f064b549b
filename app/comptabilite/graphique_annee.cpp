/*
 * Turns a fiscal year's monthly account movements into a chart in three stages:
 * build_graphique_annee sums them by month, disposer_graphique converts the sums to coordinates,
 * and svg_graphique_annee writes the markup. Accounts are sorted into families by number prefix
 * alone. Only the first stage takes a connection; the other two work from its result. Figures and
 * layout keep one entry per month under the same index, which the drawing relies on.
 */
#include "app/comptabilite/graphique_annee.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <unordered_map>

#include "app/db/mapper.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/socle/constants.hpp"
#include "app/societes/registre.hpp"
#include "app/web/http.hpp"

namespace sorvane {

using namespace std::chrono;

// svg_graphique_annee picks these by position (0, 1, 2) to pair each colour and label with its
// figure, so reordering them would mislabel the drawing.
const std::array<SerieGraphique, 3> SERIES_GRAPHIQUE{{{"#38a169", "Produits"},
                                                      {"#e53e3e", "Charges"},
                                                      {"#3182ce", "Trésorerie en fin de mois"}}};

namespace {

enum class Famille { autre, charge, produit, tresorerie };

// The treasury prefixes are tested first and win over the class digit; failing those, "606100" is
// a charge and "707000" a product.
Famille famille_compte(const std::string& numero) {
  for (std::string_view p : PREFIXES_TRESORERIE_NETTE)
    if (numero.starts_with(p)) return Famille::tresorerie;
  if (numero.starts_with("6")) return Famille::charge;
  if (numero.starts_with("7")) return Famille::produit;
  return Famille::autre;
}

// Index 0 is a filler so that a month number, 1 to 12, indexes directly.
const std::array<std::string_view, 13> MOIS_COURTS{"",     "janv.", "févr.", "mars", "avr.", "mai", "juin",
                                                   "juil.", "août", "sept.", "oct.", "nov.", "déc."};

std::string nombre_svg(double v) {
  char t[32];
  std::snprintf(t, sizeof t, "%.1f", v);
  return t;
}

}  // namespace

GraphiqueAnnee build_graphique_annee(db::Connexion& c, const Societe& societe, const Exercice& exercice,
                                     const LecturesAnnee* lectures) {
  GraphiqueAnnee g;
  g.exercice_code = exercice.code;
  const auto mois = mois_de_exercice(exercice);
  // Keyed by year and month together, since a fiscal year may span two calendar years.
  std::map<std::pair<int, unsigned>, std::size_t> position;
  for (std::size_t i = 0; i < mois.size(); ++i) {
    position[mois[i]] = i;
    g.mois.push_back({mois[i].first, mois[i].second, {}, {}, {}});
  }
  // Returning here avoids a pointless read and guarantees that mois.front() exists below.
  if (mois.empty()) return g;

  std::optional<LecturesAnnee> lues;
  // `lues` owns the local read, keeping the pointer valid until the function returns; lectures
  // given by the caller cost no query.
  if (!lectures) lectures = &lues.emplace(lire_annee(c, societe.id, exercice.id));
  std::unordered_map<int64_t, Famille> familles;
  // Accounts of no charted family are left out, so the failed lookup below is what skips their
  // movements.
  for (const auto& compte : lectures->plan)
    if (auto f = famille_compte(compte.numero); f != Famille::autre) familles.emplace(compte.id, f);

  std::vector<Montant> mouvement_tresorerie(mois.size());
  Montant tresorerie_avant;  // cash moved by the year's entries dated before its first month
  for (const auto& l : lectures->mois) {
    auto f = familles.find(l.compte_id);
    if (f == familles.end()) continue;
    const auto d = l.mois;
    const std::pair<int, unsigned> cle{static_cast<int>(d.year()), static_cast<unsigned>(d.month())};
    const Montant solde = l.debit - l.credit;
    auto p = position.find(cle);
    if (p == position.end()) {
      // Cash is a running balance, so earlier movements must feed the opening figure, whereas
      // charges and products belong to their own month and are dropped. Pairs compare by year,
      // then month: (2023, 12) comes before (2024, 1).
      if (f->second == Famille::tresorerie && cle < mois.front()) tresorerie_avant += solde;
      continue;
    }
    auto& m = g.mois[p->second];
    switch (f->second) {
      case Famille::charge: m.charges += solde; break;
      // Products normally carry a credit balance: a credit of 500.00 gives a solde of -500.00, and
      // subtracting it shows +500.00.
      case Famille::produit: m.produits -= solde; break;
      case Famille::tresorerie: mouvement_tresorerie[p->second] += solde; break;
      case Famille::autre: break;
    }
  }
  Montant cumul = tresorerie_avant;
  // The running total is updated first, then stored: 100 brought forward with movements of 50 and
  // -30 gives 150, then 120.
  for (std::size_t i = 0; i < mois.size(); ++i) g.mois[i].tresorerie = cumul += mouvement_tresorerie[i];
  return g;
}

DispositionGraphique disposer_graphique(const GraphiqueAnnee& g, double largeur, double hauteur) {
  DispositionGraphique d;
  d.gauche = 96;
  d.droite = largeur - 8;
  d.haut = 12;
  d.bas = hauteur - 48;
  for (const auto& m : g.mois)
    for (Montant v : {m.produits, m.charges, m.tresorerie}) {
      d.plus_bas = std::min(d.plus_bas, v);
      d.plus_haut = std::max(d.plus_haut, v);
    }
  const double lo = static_cast<double>(d.plus_bas.centimes());
  // The floor of one centime prevents a division by zero when every figure is zero.
  const double etendue = std::max(1.0, static_cast<double>(d.plus_haut.centimes()) - lo);
  // Linear scale, subtracted from `bas` because y grows downwards. With haut 12, bas 252 and
  // figures from -100.00 to 300.00, zero falls at 252 - 10000 / 40000 * 240 = 192.
  auto y = [&](Montant v) { return d.bas - (static_cast<double>(v.centimes()) - lo) / etendue * (d.bas - d.haut); };
  d.y_zero = y(Montant{});
  const double colonne = g.mois.empty() ? 0 : (d.droite - d.gauche) / static_cast<double>(g.mois.size());
  auto barre = [&](double x, Montant v) {
    const double yv = y(v);
    // A rectangle needs its top edge and a non-negative height, so a negative amount hangs below
    // the zero line: in the example above, -50.00 maps to 222, giving y 192 and height 30.
    return RectGraphique{x, std::min(yv, d.y_zero), colonne * 0.3, std::abs(yv - d.y_zero)};
  };
  for (std::size_t i = 0; i < g.mois.size(); ++i) {
    const double x = d.gauche + colonne * static_cast<double>(i);
    MoisDispose m;
    m.zone = {x, d.haut, colonne, d.bas - d.haut};
    // The bars cover 15 to 45 % and 55 to 85 % of the column, leaving the treasury point in the
    // gap at its centre.
    m.produits = barre(x + colonne * 0.15, g.mois[i].produits);
    m.charges = barre(x + colonne * 0.55, g.mois[i].charges);
    m.x_centre = x + colonne / 2;
    m.y_tresorerie = y(g.mois[i].tresorerie);
    d.mois.push_back(m);
  }
  return d;
}

std::string libelle_mois_graphique(const MoisGraphique& m) {
  return std::string(registre::MOIS_FR[m.mois]) + " " + std::to_string(m.annee);
}

std::string svg_graphique_annee(const GraphiqueAnnee& g, const std::vector<std::string>& liens,
                                const std::function<std::string(Montant)>& texte_montant) {
  // Calling an empty std::function would throw, hence the test; the qualified name reaches the
  // function that this lambda hides.
  const auto fmt_m = [&](Montant m) { return texte_montant ? texte_montant(m) : sorvane::fmt_m(m); };
  // These must match the viewBox written as literal text below.
  constexpr double L = 720, H = 300;
  const auto d = disposer_graphique(g, L, H);
  const auto& e = web::echapper_html;
  auto rect = [](const RectGraphique& r, std::string_view couleur, std::string_view classe) {
    return "<rect class=\"" + std::string(classe) + "\" x=\"" + nombre_svg(r.x) + "\" y=\"" + nombre_svg(r.y) +
           "\" width=\"" + nombre_svg(r.largeur) + "\" height=\"" + nombre_svg(r.hauteur) + "\" fill=\"" +
           std::string(couleur) + "\"/>";
  };
  // Escapes its text itself, so callers pass it raw; escaping beforehand would show entities to
  // the reader.
  auto texte = [&](double x, double y, std::string_view ancre, double taille, const std::string& t) {
    return "<text x=\"" + nombre_svg(x) + "\" y=\"" + nombre_svg(y) + "\" text-anchor=\"" + std::string(ancre) +
           "\" font-size=\"" + nombre_svg(taille) + "\" fill=\"#4a5568\">" + e(t) + "</text>";
  };
  const std::string titre = "Produits, charges et trésorerie par mois — exercice " + g.exercice_code;
  std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"sv-graphique\" viewBox=\"0 0 720 300\" "
                  "width=\"100%\" role=\"img\" aria-labelledby=\"sv-graphique-titre\" font-family=\"sans-serif\">";
  s += "<title id=\"sv-graphique-titre\">" + e(titre) + "</title>";
  // The scale: its two ends and the zero line.
  s += texte(d.gauche - 6, d.haut + 4, "end", 11, fmt_m(d.plus_haut));
  // Without a negative figure the low end is zero, and this label would land on the "0" one.
  if (d.plus_bas < Montant{}) s += texte(d.gauche - 6, d.bas + 4, "end", 11, fmt_m(d.plus_bas));
  s += texte(d.gauche - 6, d.y_zero + 4, "end", 11, "0");
  s += "<line x1=\"" + nombre_svg(d.gauche) + "\" x2=\"" + nombre_svg(d.droite) + "\" y1=\"" + nombre_svg(d.y_zero) +
       "\" y2=\"" + nombre_svg(d.y_zero) + "\" stroke=\"#a0aec0\" stroke-width=\"1\"/>";
  // Labels shrink once columns are narrower than 44: twelve months (51.3 wide) keep size 11,
  // twenty-four (25.7 wide) get about 6.4.
  const double taille_mois = d.mois.empty() ? 11 : std::min(11.0, d.mois.front().zone.largeur / 4);
  for (std::size_t i = 0; i < g.mois.size(); ++i) {
    const auto& m = g.mois[i];
    const auto& p = d.mois[i];
    char cle[16];
    std::snprintf(cle, sizeof cle, "%04d-%02u", m.annee, m.mois);
    const bool lien = i < liens.size() && !liens[i].empty();
    if (lien) s += "<a href=\"" + e(liens[i]) + "\">";
    s += "<g class=\"sv-mois\" data-mois=\"" + std::string(cle) + "\" data-produits=\"" +
         std::to_string(m.produits.centimes()) + "\" data-charges=\"" + std::to_string(m.charges.centimes()) +
         "\" data-tresorerie=\"" + std::to_string(m.tresorerie.centimes()) + "\">";
    s += "<title>" + e(libelle_mois_graphique(m) + " — " + std::string(SERIES_GRAPHIQUE[0].libelle) + " : " +
                       fmt_m(m.produits) + " ; " + std::string(SERIES_GRAPHIQUE[1].libelle) + " : " +
                       fmt_m(m.charges) + " ; " + std::string(SERIES_GRAPHIQUE[2].libelle) + " : " +
                       fmt_m(m.tresorerie)) +
         "</title>";
    // Invisible but still painted, so the whole column responds to hovering and clicking, not just
    // the bars; a fill of "none" would lose that.
    s += "<rect x=\"" + nombre_svg(p.zone.x) + "\" y=\"" + nombre_svg(p.zone.y) + "\" width=\"" +
         nombre_svg(p.zone.largeur) + "\" height=\"" + nombre_svg(p.zone.hauteur) +
         "\" fill=\"#ffffff\" fill-opacity=\"0\"/>";
    s += rect(p.produits, SERIES_GRAPHIQUE[0].couleur, "sv-produits");
    s += rect(p.charges, SERIES_GRAPHIQUE[1].couleur, "sv-charges");
    s += texte(p.x_centre, d.bas + 16, "middle", taille_mois, std::string(MOIS_COURTS[m.mois]));
    s += "</g>";
    if (lien) s += "</a>";
  }
  // Drawn after the month groups to stay on top, with pointer events off so that the columns
  // beneath still receive them.
  if (!d.mois.empty()) {
    s += "<polyline fill=\"none\" stroke=\"" + std::string(SERIES_GRAPHIQUE[2].couleur) +
         "\" stroke-width=\"2\" pointer-events=\"none\" points=\"";
    for (const auto& p : d.mois) s += nombre_svg(p.x_centre) + "," + nombre_svg(p.y_tresorerie) + " ";
    // Replaces the trailing space with the attribute's closing quote; at least one point was
    // written, as the enclosing test ensures.
    s.back() = '"';
    s += "/>";
    for (const auto& p : d.mois)
      s += "<circle cx=\"" + nombre_svg(p.x_centre) + "\" cy=\"" + nombre_svg(p.y_tresorerie) + "\" r=\"3\" fill=\"" +
           std::string(SERIES_GRAPHIQUE[2].couleur) + "\" pointer-events=\"none\"/>";
  }
  // The legend, under the months.
  double x = d.gauche;
  for (const auto& serie : SERIES_GRAPHIQUE) {
    s += rect({x, H - 20, 12, 12}, serie.couleur, "sv-legende");
    s += texte(x + 16, H - 10, "start", 12, std::string(serie.libelle));
    // The label's width is estimated at 7 per byte, plus 40 for the swatch and spacing: "Produits"
    // advances by 96.
    x += 40 + 7.0 * static_cast<double>(serie.libelle.size());
  }
  s += "</svg>";
  return s;
}

}  // namespace sorvane
