/*
 * Computes the fixed-asset reports (list, acquisitions, reconciliation with the ledger, disposals)
 * and lays them out either as one PDF or as a workbook. Both entry points build a `Sources`, which
 * reads the fiscal years once and caches accounts, then run a `calculer_` function for each
 * requested report, so the two formats draw on the same figures. Result rows point at the cards
 * inside the caller's `SelectionRapports`, which must therefore stay alive and unchanged until the
 * output is built. Formatting comes last: amounts remain doubles until a PDF text or a cell is
 * written.
 */
#include "app/immobilisations/rapports_immo.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "app/db/mapper.hpp"
#include "app/excel/classeur.hpp"
#include "app/excel/utils_excel.hpp"
#include "app/immobilisations/livres_immo.hpp"
#include "app/models/journal_audit.hpp"
#include "app/pdf/utils_pdf.hpp"
#include "app/societes/exports_listes.hpp"
#include "app/comptabilite/soldes.hpp"
#include "app/valeurs/caracteres.hpp"

namespace sorvane::immo {

namespace {

using edition::date_fr;

// The names are compared exactly, case included. The order of `etats` has no effect, since the
// reports come out in the order in which the callers test for them, and a name that no test asks
// for is ignored.
bool demande(const SelectionRapports& s, std::string_view nom) {
  return std::find(s.etats.begin(), s.etats.end(), nom) != s.etats.end();
}

// The accounts the reports name, read once each.
class Comptes {
 public:
  // Only references are kept, so the connection and the scope must outlive this object.
  Comptes(db::Connexion& c, const db::Portee& p) : c_(c), p_(p) {}
  // The reference returned points into the map. A `std::map` never moves its nodes on insertion,
  // so it stays valid while other accounts are loaded, for as long as this object lives. The map
  // holds the optional itself, so an empty entry is kept like a full one.
  const std::optional<Compte>& compte(std::optional<int64_t> id) {
    // The method returns a reference, so "no id" needs an empty object that survives the call; a
    // local one would dangle.
    static const std::optional<Compte> aucun;
    if (!id) return aucun;
    auto it = cache_.find(*id);
    if (it == cache_.end()) it = cache_.emplace(*id, db::charger<Compte>(c_, p_, *id)).first;
    return it->second;
  }
  // A missing id or account gives an empty string, which leaves the cell of the report blank
  // instead of failing it.
  std::string numero(std::optional<int64_t> id) {
    const auto& k = compte(id);
    return k ? k->numero : std::string();
  }

 private:
  db::Connexion& c_;
  const db::Portee& p_;
  std::map<int64_t, std::optional<Compte>> cache_;
};

// The ledger, the fiscal years and the accounts that the figures read.
struct Sources {
  // One instance serves a whole document. `bornes` is filled at construction, so every schedule of
  // that document is computed over the same fiscal years.
  db::Connexion& c;
  const db::Portee& p;
  std::vector<BornesExercice> bornes;
  Comptes comptes;
  // The `immo::` prefix is required: inside the struct, the plain name `bornes` means the member,
  // not the function that converts the years.
  Sources(db::Connexion& c_, const db::Portee& p_)
      : c(c_), p(p_), bornes(immo::bornes(exercices_societe(c_, p_))), comptes(c_, p_) {}
  // Computed afresh at each call from the bounds already read. A card whose `societe_id` is 0 gets
  // an empty list of years instead of those of the scope.
  std::vector<LigneTableau> tableau(const Immobilisation& f) const {
    return tableau_amortissement(f, f.societe_id ? bornes : std::vector<BornesExercice>{});
  }
};

// A duration of 0 is shown like a missing one, as a dash.
std::string duree_texte(const Immobilisation& f) {
  return f.duree && *f.duree != 0 ? std::to_string(*f.duree) : std::string("—");
}

// The year printed in column headings is the one in which the fiscal year ends: a year from
// 01/07/2023 to 30/06/2024 gives 2024. Without a fiscal year, the reference date decides.
int annee_reference(const SelectionRapports& s) {
  return static_cast<int>(s.exercice ? s.exercice->date_fin.year() : s.date_ref.year());
}

// ------------------------------------------------------------------ figures, shared by both formats

struct LigneListe {
  // Not owned: points into the vector passed to `calculer_liste`.
  const Immobilisation* f;
  std::string compte, compte_amort, compte_dotation;
  double vo, vr, cumul, vnc;
};
struct Liste {
  std::vector<LigneListe> lignes;
  double total_vo = 0.0, total_cumul = 0.0, total_vnc = 0.0;
};

// Net book value is the original value less the depreciation accumulated at `date_ref`; the
// residual value is reported but not deducted. A card of 10 000 with 2 500 accumulated gives 7
// 500, whatever its residual value.
Liste calculer_liste(Sources& src, const std::vector<Immobilisation>& fiches, Date date_ref) {
  Liste r;
  r.lignes.reserve(fiches.size());
  for (const auto& f : fiches) {
    const double vo = en_double(f.valeur_origine);
    const double cumul = cumul_amort_au(f, src.tableau(f), date_ref);
    const double vnc = vo - cumul;
    r.lignes.push_back({&f, src.comptes.numero(f.compte_immo_id), src.comptes.numero(f.compte_amort_id),
                        src.comptes.numero(f.compte_dotation_id), vo,
                        f.valeur_residuelle ? en_double(*f.valeur_residuelle) : 0.0, cumul, vnc});
    // The totals add the row values as they stand, without rounding them here, so a printed total
    // can differ by a cent from the sum of the printed rows.
    r.total_vo += vo;
    r.total_cumul += cumul;
    r.total_vnc += vnc;
  }
  return r;
}

struct Acquisitions {
  std::vector<std::pair<const Immobilisation*, std::string>> fiches;  // card, asset account number
  double total = 0.0;
};

// Both bounds are included: a card acquired on the first or the last day of the fiscal year is
// counted. The order of the cards is kept, and their pointers refer to `fiches`.
Acquisitions calculer_acquisitions(Sources& src, const std::vector<Immobilisation>& fiches, const Exercice& ex) {
  Acquisitions r;
  for (const auto& f : fiches)
    if (ex.date_debut <= f.date_acquisition && f.date_acquisition <= ex.date_fin) {
      r.fiches.emplace_back(&f, src.comptes.numero(f.compte_immo_id));
      r.total += en_double(f.valeur_origine);
    }
  return r;
}

// Each gap is the ledger figure minus the cards' figure, so a positive one means that the books
// hold more than the cards.
struct LigneRapprochement {
  std::string numero, libelle;
  double brut_compta = 0, brut_fiches = 0, ecart_brut = 0;
  double amort_compta = 0, amort_fiches = 0, ecart_amort = 0;
  double dot_compta = 0, dot_fiches = 0, ecart_dot = 0;
};

bool hors_tolerance(double ecart) { return std::fabs(ecart) > 0.5; }

// One row per asset account, in the order its id first appears among the cards in service, then
// the disposed ones.
std::vector<LigneRapprochement> calculer_rapprochement(Sources& src, const SelectionRapports& s) {
  // The map sorts by account id, so the order of first appearance has to be kept in a separate
  // vector.
  std::vector<int64_t> ordre;
  std::map<int64_t, std::vector<const Immobilisation*>> par_compte;
  // The two lists are expected to share no card; one present in both would be added twice to its
  // account.
  for (const auto* liste : {&s.immobilisations, &s.sorties})
    for (const auto& f : *liste) {
      auto& v = par_compte[f.compte_immo_id];
      // An empty vector means that `par_compte[...]` has just created the entry, so each account
      // enters `ordre` once.
      if (v.empty()) ordre.push_back(f.compte_immo_id);
      v.push_back(&f);
    }
  const std::optional<BornesExercice> annee = s.exercice ? std::optional(bornes(*s.exercice)) : std::nullopt;
  std::vector<LigneRapprochement> r;
  for (const int64_t compte_id : ordre) {
    const auto compte = src.comptes.compte(compte_id);
    // An account that could not be loaded gets no row, and its cards then count nowhere in this
    // report.
    if (!compte) continue;
    LigneRapprochement l;
    l.numero = compte->numero;
    l.libelle = compte->libelle;
    // The ledger can only be read for a fiscal year. Without one the three ledger figures stay at
    // 0, so the gross gap is simply the cards' gross with its sign reversed.
    if (s.exercice) l.brut_compta = solde_cumule_fin(src.c, src.p, compte_id, *s.exercice);
    for (const auto* f : par_compte[compte_id]) {
      // With a fiscal year, disposed cards go through the same call as the others, and
      // `contribution_fiche_exercice` decides what each brings to the year. Without one, only the
      // gross value of cards not disposed of is added, and depreciation stays at 0.
      if (annee) {
        const auto k = contribution_fiche_exercice(*f, src.tableau(*f), *annee);
        l.brut_fiches += k.vo_fin;
        l.amort_fiches += k.amort_fin;
        l.dot_fiches += k.dotation_annee;
      } else if (!f->est_sortie()) {
        l.brut_fiches += en_double(f->valeur_origine);
      }
    }
    // Rounding comes before any tolerance test, so that the tiny remainders of double arithmetic
    // cannot push a gap of exactly 0.50 over the limit.
    l.ecart_brut = arrondi(l.brut_compta - l.brut_fiches, 2);
    // The depreciation account is found from the asset account's number, not from the accounts
    // recorded on the cards. When none is found, the ledger side stays at 0 and both gaps show the
    // cards' figures as negative amounts.
    const auto amort = trouver_compte_amort(src.c, src.p, compte->numero);
    if (amort && s.exercice) {
      // The balance is debit minus credit, hence negative for a depreciation account in its usual
      // credit position. The absolute value makes it comparable with the cards: -4 000 in the
      // ledger matches 4 000 on the cards.
      l.amort_compta = std::fabs(solde_cumule_fin(src.c, src.p, amort->id, *s.exercice));
      l.dot_compta = dotations_28x_exercice(src.c, amort->id, *s.exercice);
    }
    l.ecart_amort = arrondi(l.amort_compta - l.amort_fiches, 2);
    l.ecart_dot = arrondi(l.dot_compta - l.dot_fiches, 2);
    r.push_back(std::move(l));
  }
  return r;
}

struct LigneSortie {
  const Immobilisation* f;
  std::string compte;
  double vo, vnc;
  // Left empty when the card records no value, so that "not recorded" remains distinct from a
  // price or result of zero.
  std::optional<double> prix, resultat;
};
struct Sorties {
  std::vector<LigneSortie> lignes;
  double total_vo = 0.0, total_resultat = 0.0;
};

// A code outside the three known ones is shown as stored, and a missing one gives an empty text.
std::string libelle_type_sortie(const std::optional<std::string>& t) {
  if (!t) return {};
  if (*t == "cession") return "Cession";
  if (*t == "rebut") return "Mise au rebut";
  if (*t == "autre") return "Autre";
  return *t;
}
// Comparing the optional directly covers the missing value too: both an absent origin and an
// unknown code fall through to the dash.
std::string libelle_origine(const std::optional<std::string>& o) {
  if (o == "generee") return "Généré";
  if (o == "manuelle") return "Manuelle";
  return "—";
}

// Oldest disposal first; cards disposed the same day keep the order given.
Sorties calculer_sorties(Sources& src, const std::vector<Immobilisation>& fiches, Date date_ref) {
  // Pointers are sorted instead of the cards, which leaves the caller's list in its own order and
  // copies no card.
  std::vector<const Immobilisation*> ordre;
  for (const auto& f : fiches) ordre.push_back(&f);
  std::stable_sort(ordre.begin(), ordre.end(), [&](const Immobilisation* a, const Immobilisation* b) {
    // A card without a disposal date is placed as if it had been disposed of on `date_ref`.
    return a->date_sortie.value_or(date_ref) < b->date_sortie.value_or(date_ref);
  });
  Sorties r;
  for (const auto* f : ordre) {
    const double vo = en_double(f->valeur_origine);
    // The net book value is taken at the card's own disposal date, not at the date of the report.
    // A card of 10 000 with 6 000 accumulated on the day it left shows 4 000, even if the report
    // is dated months later.
    LigneSortie l{f, src.comptes.numero(f->compte_immo_id), vo,
                  vo - cumul_amort_au(*f, src.tableau(*f), f->date_sortie.value_or(date_ref)), std::nullopt, std::nullopt};
    if (f->prix_cession_ht) l.prix = en_double(*f->prix_cession_ht);
    if (f->resultat_cession) l.resultat = en_double(*f->resultat_cession);
    r.total_vo += vo;
    // Cards without a recorded result add nothing to the total, although their original value is
    // counted on the line above.
    if (l.resultat) r.total_resultat += *l.resultat;
    r.lignes.push_back(std::move(l));
  }
  return r;
}

// ------------------------------------------------------------------ PDF

constexpr const char* GRAS = "Helvetica-Bold";

pdf::Commande commande(std::string op, pdf::PosCellule de, pdf::PosCellule a, pdf::ValeurCommande v) {
  return {std::move(op), de, a, std::move(v)};
}

// The table of every report: header in the cabinet's colour, zebra rows, thin grid, amounts (from
// the fifth column) on the right, the last row grey and, for the totals, bold.
std::shared_ptr<pdf::Tableau> tableau_pdf(std::vector<std::vector<std::string>> donnees,
                                          const std::vector<double>& largeurs_mm, const pdf::Couleur& couleur,
                                          bool ligne_totaux) {
  std::vector<std::vector<pdf::Cellule>> lignes;
  lignes.reserve(donnees.size());
  // `donnees` was taken by value, so its strings can be moved into the cells instead of copied;
  // its rows must not be read after this loop.
  for (auto& l : donnees) lignes.emplace_back(std::make_move_iterator(l.begin()), std::make_move_iterator(l.end()));
  std::vector<pdf::LargeurColonne> largeurs;
  for (double mm : largeurs_mm) largeurs.emplace_back(mm * pdf::MM);
  auto t = std::make_shared<pdf::Tableau>(std::move(lignes), std::move(largeurs), 1);
  // Positions are column then row, counted from 0, and -1 means the last one. The same commands
  // therefore fit a table of any size, and {4, 0} starts the right alignment at the fifth column.
  const pdf::PosCellule debut{0, 0}, fin{-1, -1};
  std::vector<pdf::Commande> c{
      commande("BACKGROUND", debut, {-1, 0}, couleur),
      commande("TEXTCOLOR", debut, {-1, 0}, pdf::BLANC),
      commande("FONTNAME", debut, {-1, 0}, std::string(GRAS)),
      commande("FONTSIZE", debut, fin, 7.5),
      commande("ROWBACKGROUNDS", {0, 1}, fin,
               std::vector<std::optional<pdf::Couleur>>{pdf::BLANC, pdf::Couleur::hex("#F7FAFC")}),
      commande("GRID", debut, fin, pdf::Trait{0.4, pdf::Couleur::hex("#CBD5E0")}),
      commande("ALIGN", {4, 0}, fin, std::string("RIGHT")),
      commande("VALIGN", debut, fin, std::string("MIDDLE")),
      commande("TOPPADDING", debut, fin, 3.0),
      commande("BOTTOMPADDING", debut, fin, 3.0),
      commande("BACKGROUND", {0, -1}, fin, pdf::Couleur::hex("#E2E3E5")),
  };
  // Bold is reserved for a real totals row. The reconciliation has none and passes false, because
  // its last row is an ordinary account.
  if (ligne_totaux) c.push_back(commande("FONTNAME", {0, -1}, fin, std::string(GRAS)));
  t->definir_style(pdf::StyleTableau(std::move(c)));
  return t;
}

}  // namespace

// Matching ignores ASCII case, so "LINEAIRE" gives "Linéaire". Any other method is returned in
// lower case with a capital first letter: "EXCEPTIONNEL" gives "Exceptionnel".
std::string libelle_methode(const std::string& methode) {
  // Without this return, the capital letter set further down would be written at index 0 of an
  // empty string.
  if (methode.empty()) return {};
  std::string cle = methode;
  // The cast to `unsigned char` is needed because `std::tolower` is undefined for negative values,
  // which the bytes of accented UTF-8 letters can be when `char` is signed.
  for (auto& ch : cle) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (cle == "lineaire") return "Linéaire";
  if (cle == "degressif") return "Dégressif";
  cle[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(cle[0])));
  return cle;
}

// A gap of up to 0.50 either way reads "OK"; beyond that the signed amount is printed, so the
// reader can see which side is larger.
std::string texte_ecart(double ecart, int decimales) {
  return std::fabs(ecart) <= 0.5 ? std::string("OK") : pdf::montant_pdf(ecart, decimales);
}

std::string pdf_immobilisations(db::Connexion& c, const db::Portee& p, const SelectionRapports& s,
                                const edition::CabinetEdition& cabinet, const edition::SocieteEdition& societe_edition) {
  Sources src(c, p);
  const int dec = pdf::decimales_devise(&societe_edition);
  // Amounts follow the number of decimals that `decimales_devise` gives for the société, whereas
  // the workbook uses a fixed two-decimal format.
  auto m = [dec](double v) { return pdf::montant_pdf(v, dec); };
  const auto couleur = pdf::couleur_principale(&cabinet);
  const pdf::StyleParagraphe t_style{"ImmoTitre", GRAS, 11, 18, couleur, pdf::Alignement::gauche, 12, 2};
  const pdf::StyleParagraphe s_style{"ImmoSousTitre", "Helvetica", 8, 12, pdf::Couleur::hex("#808080"),
                                     pdf::Alignement::gauche, 0, 6};
  const std::string annee = std::to_string(annee_reference(s));
  const std::string au = "Au " + date_fr(s.date_ref);
  pdf::Story story;
  // The spacer goes before every section except the first one actually printed, whichever report
  // that is. Titles can carry the company's name as typed, so they are escaped before becoming
  // paragraph markup.
  auto section = [&](const std::string& titre, const std::string& sous_titre) {
    if (!story.empty()) story.push_back(std::make_shared<pdf::Espaceur>(0, 6 * pdf::MM));
    story.push_back(std::make_shared<pdf::Paragraphe>(pdf::echapper_markup(titre), t_style));
    story.push_back(std::make_shared<pdf::Paragraphe>(pdf::echapper_markup(sous_titre), s_style));
  };

  if (demande(s, "liste")) {
    section("Liste des immobilisations — " + s.societe.raison_sociale, au);
    const auto liste = calculer_liste(src, s.immobilisations, s.date_ref);
    std::vector<std::vector<std::string>> d{{"Réf.", "Désignation", "Compte", "Date acq.", "Val. origine", "Méthode",
                                             "Durée", "Cumul " + annee, "VNC " + annee}};
    for (const auto& l : liste.lignes)
      d.push_back({l.f->reference, premiers_caracteres(l.f->designation, 36), l.compte, date_fr(l.f->date_acquisition),
                   m(l.vo), libelle_methode(l.f->methode), duree_texte(*l.f), m(l.cumul), m(l.vnc)});
    d.push_back({"", "TOTAL", "", "", m(liste.total_vo), "", "", m(liste.total_cumul), m(liste.total_vnc)});
    // Rows, headers and widths must have the same number of entries, nine here, and `tableau_pdf`
    // does not check it. The widths add up to 201 mm; a wider column must leave the total within
    // the landscape page.
    story.push_back(tableau_pdf(std::move(d), {16, 55, 16, 18, 24, 14, 12, 24, 22}, couleur, true));
  }
  // This report needs a fiscal year to select by. Without one the section is left out, even when
  // it was requested.
  if (demande(s, "acquisitions") && s.exercice) {
    section("Acquisitions de l'exercice", "Du " + date_fr(s.exercice->date_debut) + " au " + date_fr(s.date_ref));
    const auto acq = calculer_acquisitions(src, s.immobilisations, *s.exercice);
    std::vector<std::vector<std::string>> d{
        {"Référence", "Désignation", "Compte", "Date acq.", "Valeur origine", "Méthode", "Durée"}};
    for (const auto& [f, compte] : acq.fiches)
      d.push_back({f->reference, premiers_caracteres(f->designation, 44), compte, date_fr(f->date_acquisition),
                   m(en_double(f->valeur_origine)), libelle_methode(f->methode), duree_texte(*f)});
    d.push_back({"", "TOTAL (" + std::to_string(acq.fiches.size()) + " acquisitions)", "", "", m(acq.total), "", ""});
    story.push_back(tableau_pdf(std::move(d), {16, 68, 16, 20, 26, 18, 14}, couleur, true));
  }
  if (demande(s, "rapprochement")) {
    section("Rapprochement compta / immobilisations", au);
    std::vector<std::vector<std::string>> d{{"Compte", "Libellé", "Brut compta", "Brut fiches", "Écart",
                                             "Amort. compta", "Amort. " + annee, "Écart", "Dot. " + annee,
                                             "Dot. fiches", "Écart"}};
    for (const auto& l : calculer_rapprochement(src, s))
      d.push_back({l.numero, premiers_caracteres(l.libelle, 28), m(l.brut_compta), m(l.brut_fiches),
                   texte_ecart(l.ecart_brut, dec), m(l.amort_compta), m(l.amort_fiches), texte_ecart(l.ecart_amort, dec),
                   m(l.dot_compta), m(l.dot_fiches), texte_ecart(l.ecart_dot, dec)});
    story.push_back(tableau_pdf(std::move(d), {16, 38, 18, 18, 16, 18, 18, 16, 16, 16, 16}, couleur, false));
  }
  if (demande(s, "sorties")) {
    section("Sorties d'immobilisations", au);
    const auto so = calculer_sorties(src, s.sorties, s.date_ref);
    std::vector<std::vector<std::string>> d{{"Réf.", "Désignation", "Compte", "Date sortie", "Type", "Origine",
                                             "Val. origine", "VNC sortie", "Prix cession HT", "Résultat"}};
    for (const auto& l : so.lignes)
      d.push_back({l.f->reference, premiers_caracteres(l.f->designation, 32), l.compte,
                   l.f->date_sortie ? date_fr(*l.f->date_sortie) : std::string(), libelle_type_sortie(l.f->type_sortie),
                   libelle_origine(l.f->origine_sortie), m(l.vo), m(l.vnc), l.prix ? m(*l.prix) : std::string("—"),
                   l.resultat ? m(*l.resultat) : std::string("—")});
    // The net book value and price columns have no total: `Sorties` sums only the original values
    // and the results.
    d.push_back({"", "TOTAL (" + std::to_string(so.lignes.size()) + " sortie(s))", "", "", "", "", m(so.total_vo), "",
                 "", m(so.total_resultat)});
    story.push_back(tableau_pdf(std::move(d), {14, 42, 14, 18, 18, 16, 18, 16, 20, 16}, couleur, true));
  }

  // The document is built even when no section was added, whereas `classeur_immobilisations`
  // returns nothing in that case.
  pdf::OptionsDocument options;
  options.title = "Immobilisations";
  options.subtitle = "Situation au " + date_fr(s.date_ref);
  options.orientation = "landscape";
  options.societe = &societe_edition;
  return pdf::build_pdf_document(&cabinet, std::move(story), options);
}

// ------------------------------------------------------------------ workbook

namespace {

// The format affects display only; the cell keeps the number it was given, with any further
// decimals.
constexpr const char* FORMAT_MONTANT = "#,##0.00";

// One cell of a report sheet: size 8, thin "CBD5E0" border, black unless a colour is given.
void cellule(excel::Feuille& ws, int ligne, int col, excel::Valeur v, bool gras = false, const std::string& couleur = "",
             const std::string& fond = "", const std::string& format = "", excel::AlignH align = excel::AlignH::gauche) {
  excel::Format f;
  f.police.taille = 8;
  f.police.gras = gras;
  f.police.couleur = couleur.empty() ? "000000" : couleur;
  f.bordure = excel::StyleTrait::fin;
  f.couleur_bordure = "CBD5E0";
  // An empty colour or format string means "not given" and leaves the default of `excel::Format`
  // in place.
  if (!fond.empty()) f.remplissage = fond;
  if (!format.empty()) f.format_nombre = format;
  f.align_h = align;
  ws.ecrire(ligne, col, std::move(v), f);
}

void texte(excel::Feuille& ws, int ligne, int col, excel::Valeur v, const std::string& fond) {
  cellule(ws, ligne, col, std::move(v), false, "", fond);
}

// A date cell (empty for none), which a spreadsheet sorts and filters as a date.
void date(excel::Feuille& ws, int ligne, int col, const std::optional<Date>& d, const std::string& fond) {
  cellule(ws, ligne, col, excel::valeur_date(d), false, "", fond, excel::FORMAT_DATE);
}

// The three columns that open a card's row: reference, designation, asset account.
void debut_ligne(excel::Feuille& ws, int ligne, const Immobilisation& f, const std::string& compte,
                 const std::string& fond) {
  texte(ws, ligne, 1, f.reference, fond);
  texte(ws, ligne, 2, f.designation, fond);
  texte(ws, ligne, 3, compte, fond);
}

// Takes an `excel::Valeur` instead of a double so that an absent amount, passed as empty text by
// `ou_vide`, keeps the same border and background as its neighbours.
void montant(excel::Feuille& ws, int ligne, int col, excel::Valeur v, const std::string& fond, bool gras = false) {
  cellule(ws, ligne, col, std::move(v), gras, "", fond, FORMAT_MONTANT, excel::AlignH::droite);
}

// Row 1: the title across the sheet's columns; row 3: the column headers.
void entete_feuille(excel::Feuille& ws, const std::string& titre, double taille, const std::string& fond_titre,
                    const std::vector<std::string>& entetes, const std::string& fond_entetes,
                    const std::vector<double>& largeurs) {
  excel::Format f;
  f.police.gras = true;
  f.police.taille = taille;
  f.police.couleur = "FFFFFF";
  f.remplissage = fond_titre;
  f.align_h = excel::AlignH::centre;
  ws.ecrire(1, 1, titre, f);
  // The merge spans as many columns as there are headers: twelve headers merge columns 1 to 12 of
  // row 1. Row 2 stays empty, which is why every caller starts its data at row 4.
  ws.fusions.push_back({1, 1, 1, static_cast<int>(entetes.size())});
  for (std::size_t i = 0; i < entetes.size(); ++i)
    cellule(ws, 3, static_cast<int>(i) + 1, entetes[i], true, "FFFFFF", fond_entetes, "", excel::AlignH::centre);
  // Columns are numbered from 1 in the sheet, hence the shift from the vector's index.
  for (std::size_t i = 0; i < largeurs.size(); ++i) ws.largeurs[static_cast<int>(i) + 1] = largeurs[i];
}

// Data starts at row 4, an even number, so the first row is white and the second tinted.
std::string zebre(int ligne, const std::string& teinte) { return ligne % 2 == 0 ? "FFFFFF" : teinte; }

// A known duration is written as a number, so it can be sorted and calculated with; only the dash
// is text.
excel::Valeur duree_valeur(const Immobilisation& f) {
  if (f.duree && *f.duree != 0) return static_cast<long long>(*f.duree);
  return std::string("—");
}

// An empty text rather than 0, which would read as a disposal at no price or with a nil result.
excel::Valeur ou_vide(const std::optional<double>& v) { return v ? excel::Valeur(*v) : excel::Valeur(std::string()); }

}  // namespace

std::string nom_feuille_acquisitions(const std::string& code) {
  std::string nom = excel::texte_xml_permis("Acquisitions " + code);
  for (auto& ch : nom)
    if (std::string_view(":\\/?*[]").find(ch) != std::string_view::npos) ch = '-';
  nom = premiers_caracteres(nom, 31);
  // Must follow the cut, which can itself leave an apostrophe in last position. The prefix
  // guarantees that there is a last character to test.
  if (nom.back() == '\'') nom.back() = '-';
  return nom;
}

std::optional<std::string> classeur_immobilisations(db::Connexion& c, const db::Portee& p, const SelectionRapports& s,
                                                    const edition::CabinetEdition& cabinet,
                                                    const edition::SocieteEdition& societe_edition,
                                                    const std::optional<edition::ExerciceEdition>& exercice_bandeau) {
  Sources src(c, p);
  excel::Classeur wb;
  const std::string annee = std::to_string(annee_reference(s));
  const std::string code = s.exercice ? s.exercice->code : "N";
  const std::string au = " — au " + date_fr(s.date_ref);
  const std::string& rs = s.societe.raison_sociale;

  if (demande(s, "liste")) {
    auto& ws = wb.ajouter_feuille("Liste immobilisations");
    entete_feuille(ws, "Liste des immobilisations — " + rs + au, 12, "1A365D",
                   {"Référence", "Désignation", "Cpt immo", "Date acq.", "Valeur origine", "Val. résid.", "Méthode",
                    "Durée", "Cumul amort. " + annee, "VNC " + annee, "Cpt amort.", "Cpt dotation"},
                   "2D3748", {14, 42, 12, 12, 16, 14, 14, 8, 18, 16, 12, 12});
    const auto liste = calculer_liste(src, s.immobilisations, s.date_ref);
    int r = 4;
    for (const auto& l : liste.lignes) {
      const auto fond = zebre(r, "F7FAFC");
      debut_ligne(ws, r, *l.f, l.compte, fond);
      date(ws, r, 4, l.f->date_acquisition, fond);
      montant(ws, r, 5, l.vo, fond);
      montant(ws, r, 6, l.vr, fond);
      texte(ws, r, 7, libelle_methode(l.f->methode), fond);
      texte(ws, r, 8, duree_valeur(*l.f), fond);
      montant(ws, r, 9, l.cumul, fond);
      montant(ws, r, 10, l.vnc, fond);
      texte(ws, r, 11, l.compte_amort, fond);
      texte(ws, r, 12, l.compte_dotation, fond);
      ++r;
    }
    // After the loop `r` is the first free row, so the totals sit directly under the data, or at
    // row 4 when there are no cards.
    cellule(ws, r, 4, std::string("TOTAL"), true, "", "E2E8F0", "", excel::AlignH::droite);
    montant(ws, r, 5, liste.total_vo, "E2E8F0", true);
    montant(ws, r, 9, liste.total_cumul, "E2E8F0", true);
    montant(ws, r, 10, liste.total_vnc, "E2E8F0", true);
  }
  if (demande(s, "acquisitions") && s.exercice) {
    auto& ws = wb.ajouter_feuille(nom_feuille_acquisitions(code));
    entete_feuille(ws,
                   "Acquisitions — " + code + " — " + rs + " (" + date_fr(s.exercice->date_debut) + " → " +
                       date_fr(s.date_ref) + ")",
                   11, "276749",
                   {"Référence", "Désignation", "Cpt immo", "Date acquisition", "Valeur origine", "Méthode", "Durée (ans)"},
                   "276749", {14, 48, 12, 18, 18, 14, 12});
    const auto acq = calculer_acquisitions(src, s.immobilisations, *s.exercice);
    int r = 4;
    for (const auto& [f, compte] : acq.fiches) {
      const auto fond = zebre(r, "F0FFF4");
      debut_ligne(ws, r, *f, compte, fond);
      date(ws, r, 4, f->date_acquisition, fond);
      montant(ws, r, 5, en_double(f->valeur_origine), fond);
      texte(ws, r, 6, libelle_methode(f->methode), fond);
      texte(ws, r, 7, duree_valeur(*f), fond);
      ++r;
    }
    cellule(ws, r, 4, "TOTAL (" + std::to_string(acq.fiches.size()) + " acquisitions)", true, "", "C6F6D5", "",
            excel::AlignH::droite);
    montant(ws, r, 5, acq.total, "C6F6D5", true);
  }
  if (demande(s, "rapprochement")) {
    auto& ws = wb.ajouter_feuille("Rapprochement compta-immo");
    entete_feuille(ws, "Rapprochement compta / immobilisations — " + rs + au, 11, "553C9A",
                   {"Compte immo", "Libellé", "Brut compta", "Brut fiches", "Écart brut", "Amort. compta",
                    "Amort. fiches " + annee, "Écart amort.", "Dotation 28x", "Dotation fiches " + annee,
                    "Écart dotation"},
                   "553C9A", {14, 42, 16, 16, 14, 16, 18, 14, 16, 18, 14});
    int r = 4;
    for (const auto& l : calculer_rapprochement(src, s)) {
      const auto fond = zebre(r, "FAF5FF");
      texte(ws, r, 1, l.numero, fond);
      texte(ws, r, 2, premiers_caracteres(l.libelle, 45), fond);
      // Uses the same limit as the PDF but always writes the figure: red and bold beyond 0.50,
      // green background within it. A gap of 0.30 therefore shows as 0.30 here and as "OK" in the
      // PDF.
      auto ecart = [&](int col, double v) {
        if (hors_tolerance(v))
          cellule(ws, r, col, v, true, "C53030", "FED7D7", FORMAT_MONTANT, excel::AlignH::droite);
        else
          montant(ws, r, col, v, "C6F6D5");
      };
      montant(ws, r, 3, l.brut_compta, fond);
      montant(ws, r, 4, l.brut_fiches, fond);
      ecart(5, l.ecart_brut);
      montant(ws, r, 6, l.amort_compta, fond);
      montant(ws, r, 7, l.amort_fiches, fond);
      ecart(8, l.ecart_amort);
      montant(ws, r, 9, l.dot_compta, fond);
      montant(ws, r, 10, l.dot_fiches, fond);
      ecart(11, l.ecart_dot);
      ++r;
    }
  }
  if (demande(s, "sorties")) {
    auto& ws = wb.ajouter_feuille("Sorties");
    entete_feuille(ws, "Sorties d'immobilisations — " + rs + au, 12, "9C4221",
                   {"Référence", "Désignation", "Cpt immo", "Date sortie", "Type", "Origine", "Valeur origine",
                    "VNC à la sortie", "Prix cession HT", "Résultat"},
                   "9C4221", {14, 38, 12, 14, 14, 12, 16, 16, 16, 14});
    const auto so = calculer_sorties(src, s.sorties, s.date_ref);
    int r = 4;
    for (const auto& l : so.lignes) {
      const auto fond = zebre(r, "FFF5F0");
      debut_ligne(ws, r, *l.f, l.compte, fond);
      date(ws, r, 4, l.f->date_sortie, fond);
      texte(ws, r, 5, libelle_type_sortie(l.f->type_sortie), fond);
      texte(ws, r, 6, libelle_origine(l.f->origine_sortie), fond);
      montant(ws, r, 7, l.vo, fond);
      // Subtracting doubles can leave a remainder far beyond the cents. The number format would
      // hide it but the cell would keep it, so the value is rounded before it is stored.
      montant(ws, r, 8, arrondi(l.vnc, 2), fond);
      montant(ws, r, 9, ou_vide(l.prix), fond);
      montant(ws, r, 10, ou_vide(l.resultat), fond);
      ++r;
    }
    cellule(ws, r, 6, "TOTAL (" + std::to_string(so.lignes.size()) + " sortie(s))", true, "", "FBD38D", "",
            excel::AlignH::droite);
    montant(ws, r, 7, so.total_vo, "FBD38D", true);
    montant(ws, r, 10, so.total_resultat, "FBD38D", true);
  }
  // No sheet exists when no known report was requested, or when acquisitions alone were requested
  // without a fiscal year. A requested report without any rows still creates its sheet, so it does
  // not lead here.
  if (wb.feuilles().empty()) return std::nullopt;
  // Has to run once all the sheets exist and before the workbook is saved. The banner's fiscal
  // year is optional and is passed as a null pointer when absent.
  excel::habiller_classeur(wb, "Immobilisations", std::nullopt, &cabinet, &societe_edition,
                           exercice_bandeau ? &*exercice_bandeau : nullptr);
  return wb.enregistrer();
}

// The date is written year first and zero-padded, so files of one company sort by date: 30 June
// 2024 gives the suffix "_20240630" before the extension. The caller supplies the extension with
// its dot, since none is added here.
std::string nom_fichier_rapports(const std::string& raison_sociale, Date date_ref, const std::string& extension) {
  char jour[16];
  std::snprintf(jour, sizeof jour, "%04d%02u%02u", static_cast<int>(date_ref.year()), unsigned{date_ref.month()},
                unsigned{date_ref.day()});
  return exports::nom_telechargement("Immo_", raison_sociale, std::string("_") + jour + extension);
}

}  // namespace sorvane::immo
