/*
 * Builds the annexe to the financial statements as one string of HTML: a centred title, then
 * sixteen numbered sections. The entry point loads the société and its fiscal year, gathers the
 * figures into one plain record, then joins the section texts in order. All database reading is
 * over before the first section is written; the section functions take constant records and turn
 * them into markup. Small helpers make cells, headings and total rows, and insert their text as
 * HTML, so text typed by users is escaped before it reaches them. Without a usable société the
 * result is an empty string; without a usable fiscal year it is a short model with no figures.
 */
#include "app/plaquette/annexe.hpp"

#include <charconv>
#include <functional>
#include <vector>

#include "app/db/mapper.hpp"
#include "app/db/sql.hpp"
#include "app/etats/bilan.hpp"
#include "app/etats/periode.hpp"
#include "app/socle/journal.hpp"
#include "app/plaquette/chiffres.hpp"
#include "app/comptabilite/soldes.hpp"
#include "app/web/http.hpp"

namespace sorvane::plaquette {

using namespace std::chrono;

// ------------------------------------------------------------------ amount text and duration

std::string fmt(Montant v) { return fmt_m(v); }
std::string fmt(double v) { return fmt_m(v); }
std::string fmt(long long v) { return fmt_m(v); }

// Shows a dash for text that is not a number, where fmt_m would give the text back.
std::string fmt(std::string_view texte) {
  // fmt_m gives back a text that does not read as a number unchanged, and any number written
  // with two decimals and a comma, which no readable text is.
  std::string r = fmt_m(texte);
  // "abc" comes back equal to the input and gives "-"; "1234.5" comes back rewritten with a comma,
  // so it differs and is kept.
  return r == texte ? "-" : r;
}

namespace {

// Adds whole months and stays in the target month: 31 January plus 1 month is the last day of
// February, not a day in March.
year_month_day ajouter_mois(year_month_day d, int mois) {
  // The sum is made on year and month alone, so it carries into the next year; the day is put back
  // untouched and may not exist in that month.
  year_month_day r = (year_month{d.year(), d.month()} + months{mois}) / d.day();
  // Without this step, converting 31 February to sys_days would count on into March and
  // duree_periode would compare against the wrong day.
  if (!r.ok()) r = year_month_day_last{r.year(), month_day_last{r.month()}};
  return r;
}

}  // namespace

// Length of a period with both end dates included, in whole months then remaining days. 01/01/2024
// to 31/12/2024 gives "12 mois"; 15/01/2024 to 10/03/2024 gives "1 mois et 25 jours".
std::string duree_periode(year_month_day debut, year_month_day fin) {
  // Counting up to the day after the end makes the last day count: a period that starts and ends
  // on the same day lasts 1 day, and a full calendar year comes out as exact months.
  const year_month_day lendemain{sys_days{fin} + days{1}};
  // True when the end lies before the start. Past this point at least one day remains, so months
  // and days cannot both be zero below.
  if (sys_days{lendemain} <= sys_days{debut}) return "0 jour";
  // First estimate from the calendar months alone, ignoring days, so it can be one too high. From
  // 15/01 to the exclusive end 11/03 it gives 2; the loop sees that 15/03 is past 11/03 and goes
  // down to 1.
  int mois = (int(lendemain.year()) - int(debut.year())) * 12 +
             (int(unsigned(lendemain.month())) - int(unsigned(debut.month())));
  while (mois > 0 && sys_days{ajouter_mois(debut, mois)} > sys_days{lendemain}) --mois;
  // The months are added to the start in one go, not one by one: 31 January plus 2 is 31 March,
  // whereas passing through February would lose the day. In the example, 15/02/2024 to 11/03/2024
  // leaves 25 days.
  const auto jours = (sys_days{lendemain} - sys_days{ajouter_mois(debut, mois)}).count();
  const std::string texte_jours = std::to_string(jours) + (jours > 1 ? " jours" : " jour");
  if (mois == 0) return texte_jours;
  // The days are left out when the months fall exactly.
  return std::to_string(mois) + " mois" + (jours ? " et " + texte_jours : "");
}

// ------------------------------------------------------------------ HTML building blocks

namespace {

constexpr std::string_view STYLE_TH = "border:1px solid #ddd;padding:6px;";

// The content goes in as HTML, without escaping: callers pass fixed labels, markup, or text
// already run through web::echapper_html_lignes.
std::string cellule(std::string_view html) { return "<td style=\"" + std::string(STYLE_TD) + "\">" + std::string(html) + "</td>"; }

// The table element with its heading row.
std::string ouvrir_table(std::initializer_list<std::string_view> titres) {
  // Leaves the table element open: the caller adds the rows and the closing tag. Titles are HTML
  // too, which is why section 11 writes its "less than" sign as an entity.
  std::string r = "<table style=\"border-collapse:collapse;width:100%;\">\n<tr style=\"background:#f2f2f2;\">";
  for (auto t : titres) r += "<th style=\"" + std::string(STYLE_TH) + "\">" + std::string(t) + "</th>";
  return r + "</tr>\n";
}

// A total (or result) row: its label in bold in a body cell, then the cells given.
std::string ligne_total(std::string_view label_html, const std::string& cellules, std::string_view colspan = {}) {
  // `colspan` is the attribute's text; empty means an ordinary single cell. The label may itself
  // hold markup, since it is not escaped here.
  std::string premiere = colspan.empty()
                             ? cellule("<strong>" + std::string(label_html) + "</strong>")
                             : "<td style=\"" + std::string(STYLE_TD) + "\" colspan=\"" + std::string(colspan) +
                                   "\"><strong>" + std::string(label_html) + "</strong></td>";
  return "<tr style=\"background:#e8f0fe;\">" + premiere + cellules + "</tr>\n";
}

// One body row per label of the order (label, one amount cell per value), then the TOTAL row of
// the sums of each value over the rows shown.
template <class L, class Labels>
std::string table_libellee(const TableRubriques<L>& figures, const Labels& labels,
                           const std::vector<std::function<Montant(const L&)>>& valeurs,
                           std::initializer_list<std::string_view> titres) {
  // `valeurs` holds one function per amount column, in the order of the titles after the first.
  // Nothing checks the two against each other, so a column is added or moved in both lists.
  std::string r = ouvrir_table(titres);
  std::vector<Montant> totaux(valeurs.size());
  // The label is both the text shown and the key looked up in `figures`, so the labels fix the row
  // order and must be spelled as the figures are keyed.
  for (std::string_view label : labels) {
    r += "<tr>" + cellule(label);
    for (std::size_t i = 0; i < valeurs.size(); ++i) {
      const Montant v = valeurs[i](figures[label]);
      // The sums add the Montant values, not their formatted texts.
      totaux[i] += v;
      r += td(v);
    }
    r += "</tr>\n";
  }
  std::string cellules;
  for (const auto& t : totaux) cellules += td_b(t);
  return r + ligne_total("TOTAL", cellules) + "</table>\n";
}

// Sections 13 to 15: two labelled amounts and the result row.
std::string table_resultat(std::string_view l1, Montant v1, std::string_view l2, Montant v2, std::string_view lr,
                           Montant vr) {
  // The result is printed as given, not worked out from the two amounts: section 15 passes the net
  // result already held in Donnees.
  return ouvrir_table({"Rubrique", "Montant"}) + "<tr>" + cellule(l1) + td(v1) + "</tr>\n<tr>" + cellule(l2) + td(v2) +
         "</tr>\n" + ligne_total(lr, td_b(vr)) + "</table>\n";
}

// Two decimals with a point, whatever the locale: 33.333 gives "33.33%". The "0.00" fallback is
// for a value too long for the buffer; a ratio of two ints times 100 has at most 12 digits before
// the point and fits.
std::string pourcentage(double v) {
  char tampon[64];
  auto [fin, erreur] = std::to_chars(tampon, tampon + sizeof tampon, v, std::chars_format::fixed, 2);
  return (erreur == std::errc() ? std::string(tampon, fin) : std::string("0.00")) + "%";
}

std::string titre_centre() {
  return "<h2 style=\"text-align:center;\">ANNEXE AUX ÉTATS FINANCIERS</h2>\n";
}

// The name is user text, hence the escaping before it enters the markup.
std::string entite(const Societe& societe) {
  return "<p style=\"text-align:center;\">Entité : <strong>" + web::echapper_html_lignes(societe.raison_sociale) +
         "</strong></p>\n";
}

// ------------------------------------------------------------------ the figures of the notes

struct Donnees {
  std::vector<etats::LigneCr> cr_rows;
  // Keeps its default value when the income statement has no grand total row or could not be
  // computed.
  Montant resultat_net;
  TableRubriques<LigneImmo> immos;
  TableRubriques<LigneAmort> amorts;
  Stocks stocks;
  TableRubriques<LigneTiers> creances, dettes;
  TableRubriques<LigneTresorerie> tresorerie;
  TableRubriques<LigneAmort> provisions;
  TableRubriques<Montant> ca_detail;
  // Both charges are stored with the sign of their income statement row reversed, so sections 13
  // and 14 subtract them from the income.
  Montant produits_fin, charges_fin, produits_hao, charges_hao, impot, resultat_avant_impot;
  std::vector<Associe> associes;
  Effectif effectif;
};

// Fills the whole record in one pass. The order matters: the income statement rows come first,
// then the net result read from them, then the tax, which needs both the net result and the year's
// ledger.
Donnees rassembler(db::Connexion& c, int64_t societe_id, const Exercice& exercice) {
  Donnees d;
  try {
    d.cr_rows = etats::compute_bilan_cr(c, societe_id, etats::PeriodeEtat{{exercice.id}, std::nullopt, std::nullopt},
                                        std::nullopt)
                    .cr;
  } catch (const std::exception& e) {
    // A failed income statement does not stop the annexe: the error is logged and the following
    // steps work from an empty list of rows. The calls after this block are not covered, so their
    // exceptions reach the caller.
    journal::error("app", std::string("Erreur compute_bilan_cr dans annexe : ") + e.what());
    d.cr_rows.clear();
  }
  // Should several rows be marked as grand total, the last one wins.
  for (const auto& r : d.cr_rows)
    if (r.is_grand_total) d.resultat_net = r.montant_n;

  // One object serves all the calc_ functions that take a ledger, so those tables are drawn from
  // the same source.
  const LivreAnnee livre(c, societe_id, exercice);
  d.immos = calc_immobilisations(livre);
  d.amorts = calc_amortissements(livre);
  d.stocks = calc_stocks(livre);
  d.creances = calc_creances(livre);
  d.dettes = calc_dettes(livre);
  d.tresorerie = calc_tresorerie(livre);
  d.provisions = calc_provisions(livre);
  d.ca_detail = calc_ca(livre);
  d.produits_fin = cr_montant(d.cr_rows, "prod_fin");
  // With 500 of income and a charge row of -200, 200 is stored and shown, and section 13 gives 500
  // - 200 = 300.
  d.charges_fin = -cr_montant(d.cr_rows, "chg_fin");
  d.produits_hao = cr_montant(d.cr_rows, "prod_hao");
  d.charges_hao = -cr_montant(d.cr_rows, "chg_hao");
  // Tax first, pre-tax result second: both are Montant, so swapping them would still compile and
  // exchange two rows of section 15.
  std::tie(d.impot, d.resultat_avant_impot) = calc_impot(livre, d.resultat_net);
  // The order of this list is the order of the rows in section 9.1.
  d.associes = db::lister<Associe>(c, db::Portee::societe(societe_id), {}, {}, db::tri_octets("nom", c.dialecte()));
  d.effectif = calc_effectif(c, societe_id, exercice);
  return d;
}

// ------------------------------------------------------------------ sections

std::string tete_et_sections_1_a_3(const Societe& s, const Exercice& ex) {
  const std::string nom = web::echapper_html_lignes(s.raison_sociale);
  std::string r = titre_centre();
  r += "<p style=\"text-align:center;\">Exercice clos le : <strong>" + etats::date_texte(ex.date_fin) +
       "</strong></p>\n";
  r += entite(s);

  r += "<h3>1. Présentation de l'entité</h3>\n";
  // The bracketed words are printed as they are, to be completed in the finished text; section 6
  // does the same for the stock method.
  r += "<p>La société <strong>" + nom + "</strong> exerce principalement une activité de [activité principale].</p>\n";
  r += "<p>Les états financiers sont établis pour l'exercice allant du <strong>" + etats::date_texte(ex.date_debut) +
       "</strong> au <strong>" + etats::date_texte(ex.date_fin) + "</strong>, soit une durée de " +
       duree_periode(ex.date_debut, ex.date_fin) + ".</p>\n";

  r += "<h3>2. Référentiel comptable et principes retenus</h3>\n"
       "<p>Les états financiers ont été établis conformément aux dispositions de l'Acte uniforme OHADA relatif au "
       "droit comptable et à l'information financière (AUDCIF) et au SYSCOHADA révisé.</p>\n"
       "<p>Les comptes ont été établis dans le respect des principes suivants :</p>\n"
       "<ul>\n<li>continuité de l'exploitation ;</li>\n<li>permanence des méthodes ;</li>\n"
       "<li>indépendance des exercices ;</li>\n<li>prudence ;</li>\n<li>coût historique ;</li>\n"
       "<li>importance significative.</li>\n</ul>\n";

  r += "<h3>3. Méthodes d'évaluation</h3>\n<h4>3.1 Immobilisations incorporelles et corporelles</h4>\n"
       "<p>Les immobilisations sont comptabilisées à leur coût d'acquisition ou de production, incluant les frais "
       "directement attribuables à leur mise en état d'utilisation.</p>\n"
       "<p>Les amortissements sont calculés selon le mode linéaire sur les durées d'utilité estimées.</p>\n"
       "<p><strong>Durées usuelles d'amortissement</strong></p>\n";
  r += ouvrir_table({"Nature", "Durée"});
  // These durations are fixed text, not taken from the société's own assets.
  for (auto [nature, duree] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"Bâtiments", "20 à 50 ans"},
           {"Installations techniques", "5 à 10 ans"},
           {"Matériel de transport", "4 à 5 ans"},
           {"Matériel de bureau", "3 à 10 ans"},
           {"Mobilier", "5 à 10 ans"},
           {"Agencements et aménagements", "5 à 20 ans"}})
    r += "<tr>" + cellule(nature) + cellule(duree) + "</tr>\n";
  r += "</table>\n";
  r += "<h4>3.2 Dépréciation des immobilisations</h4>\n"
       "<p>Une dépréciation est constatée lorsque la valeur actuelle d'un actif devient inférieure à sa valeur nette "
       "comptable.</p>\n";
  return r;
}

std::string sections_4_a_8(const Donnees& d) {
  std::string r = "<h3>4. Tableau des immobilisations</h3>\n"
                  "<p><em>Mouvements de l'exercice — début = report à nouveau (AN), mouvements hors AN ventilés en "
                  "augmentations/diminutions</em></p>\n";
  // The four functions follow the four amount headings. The closing figure is shown as held in the
  // record; it is not recomputed from the opening figure and the movements.
  r += table_libellee<LigneImmo>(d.immos, LABELS_IMMO_ORDRE,
                                 {[](const LigneImmo& l) { return l.debut; }, [](const LigneImmo& l) { return l.augm; },
                                  [](const LigneImmo& l) { return l.dimin; }, [](const LigneImmo& l) { return l.fin; }},
                                 {"Rubrique", "Brut début", "Augmentations", "Diminutions", "Brut fin"});

  const std::vector<std::function<Montant(const LigneAmort&)>> cumuls{
      [](const LigneAmort& l) { return l.debut; }, [](const LigneAmort& l) { return l.dotations; },
      [](const LigneAmort& l) { return l.reprises; }, [](const LigneAmort& l) { return l.fin; }};
  r += "<h3>5. Tableau des amortissements</h3>\n<p><em>Amortissements cumulés — début = report à nouveau (AN)</em></p>\n";
  r += table_libellee(d.amorts, LABELS_AMORT_ORDRE, cumuls, {"Rubrique", "Début", "Dotations", "Reprises", "Fin"});

  // The depreciation of stocks is one global amount: 0,00 on each category, the whole on TOTAL.
  r += "<h3>6. Stocks</h3>\n<p>Les stocks sont évalués selon la méthode [FIFO / CUMP]. <em>(dépréciation calculée "
       "globalement, non ventilée par catégorie)</em></p>\n";
  // Built by hand because table_libellee would sum the depreciation cells, which are all zero
  // here. With gross values 1000 and 500 and a depreciation of 120, the rows show nets of 1000 and
  // 500, and TOTAL shows 1500, 120 and 1380.
  r += ouvrir_table({"Catégorie", "Valeur brute", "Dépréciation", "Valeur nette"});
  Montant total_brut;
  for (std::string_view label : LABELS_STOCKS_ORDRE) {
    const Montant brut = d.stocks.bruts[label];
    total_brut += brut;
    r += "<tr>" + cellule(label) + td(brut) + td(Montant{}) + td(brut) + "</tr>\n";
  }
  r += ligne_total("TOTAL", td_b(total_brut) + td_b(d.stocks.total_deprec) + td_b(total_brut - d.stocks.total_deprec)) +
       "</table>\n";

  const std::vector<std::function<Montant(const LigneTiers&)>> tiers{[](const LigneTiers& l) { return l.total; },
                                                                     [](const LigneTiers& l) { return l.moins_1an; },
                                                                     [](const LigneTiers& l) { return l.plus_1an; }};
  r += "<h3>7. Créances</h3>\n<p><em>À moins d'1 an = mouvements de l'exercice ; à plus d'1 an = report à nouveau "
       "(AN)</em></p>\n";
  r += table_libellee(d.creances, LABELS_CREANCES_ORDRE, tiers,
                      {"Nature", "Montant brut", "À moins d'1 an", "À plus d'1 an"});

  r += "<h3>8. Trésorerie</h3>\n";
  r += table_libellee<LigneTresorerie>(
      d.tresorerie, std::array<std::string_view, 2>{"Banques", "Caisse"},
      {[](const LigneTresorerie& l) { return l.n; }, [](const LigneTresorerie& l) { return l.n1; }},
      {"Rubrique", "Exercice N", "Exercice N-1"});
  return r;
}

// Two shapes for the table: one row per associate when some are recorded, otherwise a single row
// with the number of shares and their nominal value.
std::string section_9(const Societe& s, const std::vector<Associe>& associes) {
  std::string r = "<h3>9. Capitaux propres</h3>\n<h4>9.1 Composition du capital</h4>\n";
  r += "<p>Capital social : <strong>" + fmt(s.capital_social) + "</strong></p>\n";
  // An unknown number of shares becomes 0, the value that both divisions below test for.
  const int parts_societe = s.nombre_parts.value_or(0);
  if (!associes.empty()) {
    r += ouvrir_table({"Associé", "Qualité", "Parts", "%"});
    for (const auto& a : associes) {
      std::string nom_complet = a.nom + " " + a.prenom.value_or("");
      // Trimming removes the space left by a missing first name. A name made of blanks alone gives
      // npos, which must be caught before substr.
      const auto debut = nom_complet.find_first_not_of(" \t\r\n");
      const auto fin = nom_complet.find_last_not_of(" \t\r\n");
      nom_complet = debut == std::string::npos ? "" : nom_complet.substr(debut, fin - debut + 1);
      const int parts = a.nombre_parts.value_or(0);
      // The cast comes before the division, since dividing two ints would drop the fraction: 25
      // shares out of 40 give 62.5, where int division would give 0.
      const double pct = parts_societe != 0 ? static_cast<double>(parts) / parts_societe * 100 : 0.0;
      const std::string qualite = a.qualite.value_or("");
      r += "<tr>" + cellule(web::echapper_html_lignes(nom_complet)) +
           cellule(qualite.empty() ? "-" : web::echapper_html_lignes(qualite)) + cellule(std::to_string(parts)) +
           cellule(pourcentage(pct)) + "</tr>\n";
    }
    // The label spans the Associé and Qualité columns, so the next two cells fall under Parts and
    // %. They hold the société's own share count and a fixed 100, not sums of the rows above.
    r += ligne_total("TOTAL — Capital : " + fmt(s.capital_social), td_b(parts_societe) + td_b(100), "2");
  } else {
    r += ouvrir_table({"Éléments", "Nombre", "Valeur nominale"});
    // A capital of 1,000,000 over 100 shares gives 10,000; without a capital or shares the value
    // is 0, which also avoids a division by zero.
    const double nominal =
        s.capital_social && parts_societe != 0 ? en_double(*s.capital_social) / parts_societe : 0.0;
    r += "<tr>" + cellule("Parts sociales / actions") + td(parts_societe) + td(nominal) + "</tr>\n";
  }
  // Closes the table opened by whichever branch ran.
  return r + "</table>\n";
}

std::string sections_10_a_16(const Donnees& d, const Exercice& ex) {
  std::string r = "<h3>10. Provisions</h3>\n<p><em>Début = report à nouveau (AN)</em></p>\n";
  r += table_libellee<LigneAmort>(
      d.provisions, LABELS_PROVISIONS_ORDRE,
      {[](const LigneAmort& l) { return l.debut; }, [](const LigneAmort& l) { return l.dotations; },
       [](const LigneAmort& l) { return l.reprises; }, [](const LigneAmort& l) { return l.fin; }},
      {"Nature", "Début", "Dotations", "Reprises", "Fin"});

  r += "<h3>11. Dettes</h3>\n<p><em>À moins d'1 an = mouvements de l'exercice ; à plus d'1 an = report à nouveau "
       "(AN). La ventilation 1-5 ans / &gt;5 ans n'est pas disponible en base (pas d'échéancier) et reste à ajuster "
       "manuellement.</em></p>\n";
  r += table_libellee<LigneTiers>(
      d.dettes, LABELS_DETTES_ORDRE,
      {[](const LigneTiers& l) { return l.total; }, [](const LigneTiers& l) { return l.moins_1an; },
       [](const LigneTiers& l) { return l.plus_1an; }},
      {"Nature", "Montant", "&lt; 1 an", "&gt; 1 an"});

  r += "<h3>12. Chiffre d'affaires</h3>\n";
  // Here a table line is a bare Montant, so the column function returns it unchanged.
  r += table_libellee<Montant>(d.ca_detail, LABELS_CA_ORDRE, {[](const Montant& m) { return m; }},
                               {"Nature", "Montant"});

  r += "<h3>13. Résultat financier</h3>\n";
  r += table_resultat("Produits financiers", d.produits_fin, "Charges financières", d.charges_fin,
                      "Résultat financier", d.produits_fin - d.charges_fin);
  r += "<h3>14. Résultat hors activités ordinaires</h3>\n";
  r += table_resultat("Produits HAO", d.produits_hao, "Charges HAO", d.charges_hao, "Résultat HAO",
                      d.produits_hao - d.charges_hao);
  r += "<h3>15. Impôt sur le résultat</h3>\n";
  r += table_resultat("Résultat avant impôt", d.resultat_avant_impot, "Impôt sur le résultat", d.impot,
                      "Résultat net", d.resultat_net);

  r += "<h3>16. Informations complémentaires</h3>\n<h4>16.1 Effectif à la clôture</h4>\n";
  r += "<p><em>Salariés présents au " + etats::date_texte(ex.date_fin) +
       " d'après les fiches salariés du module Paie (entrés à cette date, non encore sortis).</em></p>\n";
  r += ouvrir_table({"Catégorie", "Effectif"});
  const auto& e = d.effectif;
  for (auto [categorie, nombre] : std::initializer_list<std::pair<std::string_view, int>>{
           {"Cadres", e.cadres}, {"Employés", e.employes}, {"Ouvriers", e.ouvriers}})
    r += "<tr>" + cellule(categorie) + cellule(std::to_string(nombre)) + "</tr>\n";
  // This row appears when some employees fit none of the three categories, and is left out
  // otherwise.
  if (e.non_classe != 0)
    r += "<tr>" + cellule("Statut non renseigné / non reconnu") + cellule(std::to_string(e.non_classe)) + "</tr>\n";
  // The total comes from the record and is not added up here. It is written as whole-number text
  // through `cellule`, like the counts above it.
  r += ligne_total("TOTAL", cellule("<strong>" + std::to_string(e.total) + "</strong>")) + "</table>\n";

  r += "<h4>16.2 Engagements hors bilan</h4>\n<p><em>Non disponible en base — à compléter manuellement.</em></p>\n";
  r += ouvrir_table({"Nature", "Montant"});
  // No figures exist for these commitments, so each amount is a dash to be completed by hand.
  for (std::string_view nature : {"Cautions données", "Garanties reçues", "Autres engagements"})
    r += "<tr>" + cellule(nature) + cellule("-") + "</tr>\n";
  r += "</table>\n";
  r += "<h4>16.3 Événements postérieurs à la clôture</h4>\n"
       "<p>Aucun événement significatif susceptible de modifier l'appréciation des états financiers n'est intervenu "
       "entre la date de clôture et la date d'arrêté des comptes.</p>\n";
  return r;
}

}  // namespace

// ------------------------------------------------------------------ the notes

std::string modele_annexe_vide(const Societe& societe) {
  // Keeps the same title and entity lines as the full annexe, with a message in place of the
  // sections.
  return titre_centre() + entite(societe) +
         "<p><em>Aucun exercice actif. Veuillez activer un exercice pour générer l'annexe.</em></p>\n";
}

// An invalid or unknown société gives an empty string, while a missing fiscal year still gives a
// displayable page, so callers can tell the two apart.
std::string generer_modele_annexe(db::Connexion& c, int64_t societe_id, int64_t exercice_id) {
  if (societe_id <= 0) return "";
  const auto portee = db::Portee::societe(societe_id);
  const auto societe = db::charger<Societe>(c, portee, societe_id);
  if (!societe) return "";
  // Only a fiscal year of this société: another société's year gives the model without data.
  const auto exercice = exercice_id > 0 ? db::charger<Exercice>(c, portee, exercice_id) : std::nullopt;
  // Reached with an identifier of zero or below as well as with a year that was not found; no
  // figures are computed in either case.
  if (!exercice) return modele_annexe_vide(*societe);
  const Donnees d = rassembler(c, societe_id, *exercice);
  // The sections only read their arguments, so the order in which the compiler evaluates these
  // calls does not change the text.
  return tete_et_sections_1_a_3(*societe, *exercice) + sections_4_a_8(d) + section_9(*societe, d.associes) +
         sections_10_a_16(d, *exercice);
}

}  // namespace sorvane::plaquette
