#include "app/paie/documents.hpp"

#include <glib.h>

#include <charconv>
#include <cmath>
#include <map>
#include <set>

#include "app/excel/classeur.hpp"
#include "app/excel/utils_excel.hpp"
#include "app/valeurs/nombres.hpp"
#include "app/paie/calcul.hpp"
#include "app/paie/stockage.hpp"
#include "app/pdf/moteur.hpp"
#include "app/pdf/utils_pdf.hpp"
#include "app/valeurs/elision.hpp"

namespace sorvane::paie {

using namespace std::chrono;
using namespace sorvane::pdf;

namespace {

const Couleur COULEUR_GRILLE = Couleur::hex("#cbd5e0");
const Couleur COULEUR_CALCULE = Couleur::hex("#f7fafc");
const Couleur COULEUR_TOTAL = Couleur::hex("#edf2f7");
const Couleur COULEUR_ALLEGEMENT = Couleur::hex("#fff5f5");
const Couleur COULEUR_ALLEGEMENT_TEXTE = Couleur::hex("#c53030");
const Couleur COULEUR_COMPLEMENTAIRE = Couleur::hex("#e6fffa");
const Couleur COULEUR_COMPLEMENTAIRE_TEXTE = Couleur::hex("#0d9488");

const StyleParagraphe NORMAL{"Normal", "Helvetica", 10, 12};
const StyleParagraphe TITRE{"Title", "Helvetica-Bold", 18, 22, NOIR, Alignement::centre, 0, 6};
const StyleParagraphe TITRE3{"Heading3", "Helvetica-BoldOblique", 12, 14.4, NOIR, Alignement::gauche, 12, 6};
const StyleParagraphe CELLULE{"cellule", "Helvetica", 6.5, 8.5};

const std::string AUCUN_BULLETIN = "Aucun bulletin validé sur cette période.";

StyleParagraphe variante(StyleParagraphe s, const std::string& police, Couleur couleur, double taille = 0) {
  s.police = police;
  s.couleur = couleur;
  if (taille > 0) {
    s.taille = taille;
    s.interligne = taille + 2;
  }
  return s;
}

Couleur accent(const Societe* societe) { return Couleur::hex("#" + couleur_accent_hex(societe ? societe->couleur_bulletin : std::nullopt)); }

std::shared_ptr<Paragraphe> para(const std::string& texte, const StyleParagraphe& style) {
  return std::make_shared<Paragraphe>(echapper_markup(texte), style);
}
// A wrapping cell: empty text stays an empty cell.
pdf::Cellule p_(const std::string& texte, const StyleParagraphe& style = CELLULE) {
  if (texte.empty()) return std::string();
  return para(texte, style);
}

double nombre(const Json& j, const char* cle) {
  if (!j.is_object() || !j.contains(cle) || !j[cle].is_number()) return 0;
  return j[cle].get<double>();
}
std::string fmt(const Json& j, const char* cle) { return fmt_paie(nombre(j, cle)); }
std::string texte(const Json& j, const char* cle) {
  if (!j.is_object() || !j.contains(cle) || !j[cle].is_string()) return "";
  return j[cle].get<std::string>();
}
std::optional<double> opt_nombre(const Json& j, const char* cle) {
  if (!j.is_object() || !j.contains(cle) || !j[cle].is_number()) return std::nullopt;
  return j[cle].get<double>();
}

std::string tiret(const std::optional<std::string>& v) { return v && !v->empty() ? *v : "—"; }

MiseEnPage page_a4(double haut_bas, double cotes) {
  MiseEnPage mp;
  mp.marge_haut = mp.marge_bas = haut_bas;
  mp.marge_gauche = mp.marge_droite = cotes;
  mp.marge_cadre = 0;
  return mp;
}

// Blocks of flowables kept on one page when they fit a whole page; a taller block is split.
class Bloc : public Flowable {
 public:
  Bloc(Story s, double hauteur_page, bool garder) : story_(std::move(s)), page_(hauteur_page), garder_(garder) {}
  Taille envelopper(Canevas& cv, double largeur, double hauteur) override {
    hauteurs_.clear();
    double total = 0;
    for (std::size_t i = 0; i < story_.size(); ++i) {
      auto t = story_[i]->envelopper(cv, largeur, 1e9);
      hauteurs_.push_back(t.hauteur);
      total += (i ? story_[i]->espace_avant() : 0) + t.hauteur + story_[i]->espace_apres();
    }
    (void)hauteur;
    return {largeur, total};
  }
  std::vector<std::shared_ptr<Flowable>> scinder(Canevas& cv, double largeur, double hauteur) override {
    auto t = envelopper(cv, largeur, hauteur);
    if (garder_ && t.hauteur <= page_) return {};
    double y = 0;
    for (std::size_t i = 0; i < story_.size(); ++i) {
      double avant = i ? story_[i]->espace_avant() : 0;
      if (y + avant + hauteurs_[i] > hauteur) {
        Story premier(story_.begin(), story_.begin() + static_cast<long>(i));
        Story reste(story_.begin() + static_cast<long>(i), story_.end());
        auto parties = story_[i]->scinder(cv, largeur, hauteur - y - avant);
        if (parties.size() == 2) {
          premier.push_back(parties[0]);
          reste[0] = parties[1];
        } else if (premier.empty()) {
          return {};
        }
        return {std::make_shared<Bloc>(premier, page_, false), std::make_shared<Bloc>(reste, page_, false)};
      }
      y += avant + hauteurs_[i] + story_[i]->espace_apres();
    }
    return {};
  }
  void dessiner(Canevas& cv, double x, double y, double largeur) override {
    for (std::size_t i = 0; i < story_.size(); ++i) {
      auto t = story_[i]->envelopper(cv, largeur, 1e9);
      if (i) y += story_[i]->espace_avant();
      story_[i]->dessiner(cv, x, y, largeur);
      y += t.hauteur + story_[i]->espace_apres();
    }
  }

 private:
  Story story_;
  std::vector<double> hauteurs_;
  double page_;
  bool garder_;
};

// ------------------------------------------------------------------ payslip

std::shared_ptr<Paragraphe> ligne_libellee(const std::string& libelle, const std::string& valeur) {
  return std::make_shared<Paragraphe>("<font size=\"7\" color=\"#718096\">" + echapper_markup(libelle) +
                                          "</font> : " + echapper_markup(valeur.empty() ? "—" : valeur),
                                      NORMAL);
}

std::shared_ptr<Tableau> entete_bulletin(const Salarie& s, const Societe& societe, const std::optional<std::string>& logo) {
  Story employeur;
  if (logo) {
    try {
      employeur.push_back(_image_bornee(*logo, 28 * MM, 14 * MM));
    } catch (const std::exception&) {
    }
  }
  employeur.push_back(std::make_shared<Paragraphe>("<b>" + echapper_markup(societe.raison_sociale) + "</b>", NORMAL));
  employeur.push_back(para(tiret(societe.adresse), NORMAL));
  employeur.push_back(ligne_libellee("N° IFU", societe.ifu.value_or("")));
  employeur.push_back(ligne_libellee("N° immatriculation CNSS", societe.n_cnss.value_or("")));
  employeur.push_back(ligne_libellee("Activité", societe.activite.value_or("")));
  employeur.push_back(ligne_libellee("RCCM", societe.registre_commerce.value_or("")));
  Story salarie;
  const std::pair<const char*, std::optional<std::string>> champs[] = {
      {"Nom - Prénoms", s.nom_complet()},
      {"Adresse", s.adresse},
      {"Ville", s.ville},
      {"N° immatriculation CNSS", s.n_cnss},
      {"N° IFU", s.n_ifu},
      {"RIB", s.rib},
      {"Matricule", s.matricule},
      {"Emploi", s.poste},
      {"Statut professionnel", s.statut_professionnel},
      {"Niveau", s.niveau},
      {"Coefficient", s.coefficient},
      {"Début contrat", s.date_entree.ok() ? std::optional<std::string>(date_fr(s.date_entree)) : std::nullopt},
      {"Nature contrat", s.nature_contrat},
      {"Convention collective", s.convention_collective}};
  for (const auto& [l, v] : champs) salarie.push_back(ligne_libellee(l, v.value_or("")));
  auto t = std::make_shared<Tableau>(std::vector<std::vector<pdf::Cellule>>{{employeur, salarie}},
                                     std::vector<LargeurColonne>{85 * MM, 85 * MM});
  t->definir_style(StyleTableau({{"VALIGN", {0, 0}, {-1, -1}, std::string("TOP")},
                                 {"BOX", {0, 0}, {0, 0}, Trait{0.4, COULEUR_GRILLE}},
                                 {"BOX", {1, 0}, {1, 0}, Trait{0.4, COULEUR_GRILLE}},
                                 {"LEFTPADDING", {0, 0}, {-1, -1}, 6.0},
                                 {"RIGHTPADDING", {0, 0}, {-1, -1}, 6.0},
                                 {"TOPPADDING", {0, 0}, {-1, -1}, 4.0},
                                 {"BOTTOMPADDING", {0, 0}, {-1, -1}, 4.0}}));
  return t;
}

std::string quantite_texte(const Json& l) {
  auto q = opt_nombre(l, "quantite");
  if (!q || *q == 0) return "";
  return fmt_quantite(*q);
}

std::shared_ptr<Tableau> grille_bulletin(const BulletinPaie& b, const Json& donnees, Couleur bandeau) {
  const Json& t = donnees["totaux"];
  enum class Genre { aucun, calcule, allegement, total, complementaire, net };
  std::vector<std::vector<pdf::Cellule>> lignes;
  std::vector<Genre> genres;
  auto style_genre = [&](Genre g) {
    switch (g) {
      case Genre::allegement: return variante(CELLULE, "Helvetica", COULEUR_ALLEGEMENT_TEXTE);
      case Genre::complementaire: return variante(CELLULE, "Helvetica", COULEUR_COMPLEMENTAIRE_TEXTE);
      case Genre::total: return variante(CELLULE, "Helvetica-Bold", NOIR);
      case Genre::net: return variante(CELLULE, "Helvetica-Bold", BLANC, 8);
      default: return CELLULE;
    }
  };
  auto ajouter = [&](const std::string& libelle, std::vector<std::string> cellules, Genre g) {
    std::vector<pdf::Cellule> l{p_(libelle, style_genre(g))};
    cellules.resize(8);
    for (auto& c : cellules) l.emplace_back(std::move(c));
    lignes.push_back(std::move(l));
    genres.push_back(g);
  };
  lignes.push_back({"Éléments de paie", "Base", "Taux", "A déduire", "A payer", "Base", "Taux", "Montant", ""});
  genres.push_back(Genre::aucun);
  auto montant_sens = [](const Json& l, const std::string& sens) {
    return texte(l, "sens") == sens ? fmt(l, "montant") : std::string();
  };
  for (const auto& l : donnees["lignes"]) {
    auto taux = opt_nombre(l, "taux_horaire");
    ajouter(texte(l, "libelle"),
            {quantite_texte(l), taux && *taux != 0 ? fmt_paie(*taux) : "", montant_sens(l, "retenue"),
             montant_sens(l, "gain")},
            Genre::aucun);
  }
  ajouter("Salaire brut", {"", "", "", fmt(t, "salaire_brut")}, Genre::total);
  std::string cnss = "Retraite - maladies - accident de travail";
  if (nombre(t, "plafond_ss") != 0) cnss += " (plafonné à " + fmt(t, "plafond_ss") + ")";
  ajouter(cnss,
          {fmt(t, "assiette_cnss"), fmt_taux(opt_nombre(t, "taux_cnss_salarial")), fmt(t, "cnss_salarial"), "",
           fmt(t, "assiette_cnss"), fmt_taux(opt_nombre(t, "taux_cnss_patronal")), fmt(t, "cnss_patronal")},
          Genre::calcule);
  ajouter("Versement patronal sur salaires (VPS)",
          {"", "", "", "", fmt(t, "assiette_cnss"), fmt_taux(opt_nombre(t, "taux_risques_pro")),
           fmt(t, "risques_pro_brut")},
          Genre::calcule);
  if (t.contains("allegements"))
    for (const auto& a : t["allegements"])
      ajouter(texte(a, "libelle"), {"", "", "", "", "", "", "- " + fmt(a, "montant")}, Genre::allegement);
  ajouter("Total des cotisations et contributions",
          {"", "", fmt(t, "cnss_salarial"), "", "", "", fmt(t, "total_cotisations_patronales")}, Genre::total);
  ajouter("Net à payer avant impôt sur le revenu", {"", "", "", fmt(t, "net_avant_impot")}, Genre::total);
  if (t.contains("detail_its"))
    for (const auto& tr : t["detail_its"])
      ajouter("Impôt sur le revenu — tranche " + std::to_string(static_cast<int>(nombre(tr, "tranche"))),
              {fmt(tr, "base"), fmt_taux(opt_nombre(tr, "taux")), fmt(tr, "montant")}, Genre::calcule);
  ajouter("Total impôt sur le revenu (ITS)", {"", "", fmt(t, "total_its")}, Genre::calcule);
  if (nombre(t, "abattement_irpp") != 0)
    ajouter("Abattement IRPP situation familiale", {"", "", fmt(t, "abattement_irpp")}, Genre::aucun);
  if (nombre(t, "divers_a_payer") != 0)
    ajouter(b.divers_libelle && !b.divers_libelle->empty() ? *b.divers_libelle : "Divers à payer",
            {"", "", "", fmt(t, "divers_a_payer")}, Genre::aucun);
  if (t.contains("complementaires"))
    for (const auto& k : t["complementaires"])
      ajouter(texte(k, "libelle"),
              {"", "", montant_sens(k, "retenue"), montant_sens(k, "gain"), "", "",
               nombre(k, "montant_patronal") != 0 ? fmt(k, "montant_patronal") : ""},
              Genre::complementaire);
  ajouter("NET PAYÉ", {"", "", "", fmt(t, "net_paye") + " FCFA"}, Genre::net);

  const double l[] = {58, 13, 12, 16, 16, 13, 12, 16, 8};
  std::vector<LargeurColonne> largeurs;
  for (double x : l) largeurs.emplace_back(x * MM);
  auto tab = std::make_shared<Tableau>(std::move(lignes), largeurs);
  StyleTableau st({{"FONTNAME", {0, 0}, {-1, -1}, std::string("Helvetica")},
                   {"FONTSIZE", {0, 0}, {-1, -1}, 6.5},
                   {"GRID", {0, 0}, {-1, -1}, Trait{0.3, COULEUR_GRILLE}},
                   {"VALIGN", {0, 0}, {-1, -1}, std::string("MIDDLE")},
                   {"ALIGN", {1, 0}, {-1, -1}, std::string("RIGHT")},
                   {"BACKGROUND", {0, 0}, {-1, 0}, bandeau},
                   {"TEXTCOLOR", {0, 0}, {-1, 0}, BLANC},
                   {"FONTNAME", {0, 0}, {-1, 0}, std::string("Helvetica-Bold")}});
  for (std::size_t i = 1; i < genres.size(); ++i) {
    int r = static_cast<int>(i);
    switch (genres[i]) {
      case Genre::calcule: st.ajouter({"BACKGROUND", {0, r}, {-1, r}, COULEUR_CALCULE}); break;
      case Genre::allegement:
        st.ajouter({"BACKGROUND", {0, r}, {-1, r}, COULEUR_ALLEGEMENT});
        st.ajouter({"TEXTCOLOR", {0, r}, {-1, r}, COULEUR_ALLEGEMENT_TEXTE});
        break;
      case Genre::complementaire:
        st.ajouter({"BACKGROUND", {0, r}, {-1, r}, COULEUR_COMPLEMENTAIRE});
        st.ajouter({"TEXTCOLOR", {0, r}, {-1, r}, COULEUR_COMPLEMENTAIRE_TEXTE});
        break;
      case Genre::total:
        st.ajouter({"BACKGROUND", {0, r}, {-1, r}, COULEUR_TOTAL});
        st.ajouter({"FONTNAME", {0, r}, {-1, r}, std::string("Helvetica-Bold")});
        break;
      case Genre::net:
        st.ajouter({"BACKGROUND", {0, r}, {-1, r}, bandeau});
        st.ajouter({"TEXTCOLOR", {0, r}, {-1, r}, BLANC});
        st.ajouter({"FONTNAME", {0, r}, {-1, r}, std::string("Helvetica-Bold")});
        st.ajouter({"FONTSIZE", {0, r}, {-1, r}, 8.0});
        break;
      default: break;
    }
  }
  tab->definir_style(st);
  return tab;
}

std::shared_ptr<Tableau> recap_bulletin(const Json& donnees, Couleur bandeau) {
  const Json& r = donnees["recap_mensuel"];
  std::vector<std::vector<pdf::Cellule>> lignes{
      {"", "Heures", "Heures suppl.", "Brut", "Plafond S.S", "Net imposable", "Ch. Patronales", "Coût global",
       "Total versé", "Allégements"},
      {"Mensuel", fmt_quantite(nombre(r, "heures")), fmt_quantite(nombre(r, "heures_suppl")), fmt(r, "brut"),
       nombre(r, "plafond_ss") != 0 ? fmt(r, "plafond_ss") : "N/A", fmt(r, "net_imposable"), fmt(r, "ch_patronales"),
       fmt(r, "cout_global"), fmt(r, "total_verse"), nombre(r, "allegements") != 0 ? fmt(r, "allegements") : ""}};
  std::vector<LargeurColonne> largeurs{18 * MM};
  for (int i = 0; i < 9; ++i) largeurs.emplace_back(16 * MM);
  auto t = std::make_shared<Tableau>(std::move(lignes), largeurs);
  t->definir_style(StyleTableau({{"FONTNAME", {0, 0}, {-1, -1}, std::string("Helvetica")},
                                 {"FONTSIZE", {0, 0}, {-1, -1}, 6.0},
                                 {"GRID", {0, 0}, {-1, -1}, Trait{0.3, COULEUR_GRILLE}},
                                 {"ALIGN", {1, 0}, {-1, -1}, std::string("RIGHT")},
                                 {"BACKGROUND", {0, 0}, {-1, 0}, bandeau},
                                 {"TEXTCOLOR", {0, 0}, {-1, 0}, BLANC},
                                 {"FONTNAME", {0, 0}, {-1, 0}, std::string("Helvetica-Bold")}}));
  return t;
}

std::shared_ptr<Tableau> pied_bulletin(const BulletinPaie& b, const Json& donnees) {
  const Json& k = donnees["conges"];
  auto gras = [](const std::string& t) { return std::make_shared<Paragraphe>("<b>" + echapper_markup(t) + "</b>", NORMAL); };
  Story conges{gras("Congés (année " + std::to_string(static_cast<int>(b.periode_fin.year())) + ")"),
               para("Reporté : " + fmt_quantite(nombre(k, "jours_reportes")), NORMAL),
               para("Acquis : " + fmt_quantite(nombre(k, "jours_acquis")), NORMAL),
               para("Pris : " + fmt_quantite(nombre(k, "jours_pris")), NORMAL),
               gras("Solde : " + fmt_quantite(nombre(k, "solde")))};
  Story paiement{gras("Paiement"), para("Mode : " + tiret(b.mode_paiement), NORMAL),
                  para("Date : " + (b.date_paiement ? date_fr(*b.date_paiement) : std::string("—")), NORMAL)};
  if (donnees.contains("solde_avances") && donnees["solde_avances"].is_number())
    paiement.push_back(para("Solde des avances après ce bulletin : " + fmt_paie(donnees["solde_avances"].get<double>()) +
                                " FCFA",
                            NORMAL));
  auto t = std::make_shared<Tableau>(std::vector<std::vector<pdf::Cellule>>{{conges, paiement}},
                                     std::vector<LargeurColonne>{85 * MM, 85 * MM});
  t->definir_style(StyleTableau({{"VALIGN", {0, 0}, {-1, -1}, std::string("TOP")},
                                 {"BOX", {0, 0}, {0, 0}, Trait{0.4, COULEUR_GRILLE}},
                                 {"BOX", {1, 0}, {1, 0}, Trait{0.4, COULEUR_GRILLE}},
                                 {"LEFTPADDING", {0, 0}, {-1, -1}, 6.0},
                                 {"TOPPADDING", {0, 0}, {-1, -1}, 4.0}}));
  return t;
}

// The year to date under the footer: gross, employee CNSS, ITS and taxable net since January.
std::shared_ptr<Paragraphe> cumuls_bulletin(const BulletinPaie& b, const Json& donnees) {
  const Json& a = donnees["cumul_annuel"];
  return std::make_shared<Paragraphe>(
      "<font size=\"8\"><b>" + echapper_markup("Cumuls depuis le 01/01/" + std::to_string(static_cast<int>(b.periode_fin.year()))) +
          "</b>" + echapper_markup(" — Brut : " + fmt(a, "brut") + " — CNSS salariale : " + fmt(a, "cnss_salarial") +
                                   " — ITS : " + fmt(a, "its") + " — Net imposable : " + fmt(a, "net_imposable")) +
          "</font>",
      NORMAL);
}

// A payslip under its title: header, grid, recap, footer and year to date, `ecart` points apart.
Story bloc_bulletin(std::shared_ptr<Paragraphe> titre, double ecart, const BulletinPaie& b, const Salarie& s,
                    const Societe& societe, const std::optional<std::string>& logo, const Json& donnees, Couleur couleur) {
  Story r{std::move(titre)};
  for (std::shared_ptr<Flowable> f : std::initializer_list<std::shared_ptr<Flowable>>{
           entete_bulletin(s, societe, logo), grille_bulletin(b, donnees, couleur), recap_bulletin(donnees, couleur),
           pied_bulletin(b, donnees), cumuls_bulletin(b, donnees)}) {
    r.push_back(std::make_shared<Espaceur>(1, ecart));
    r.push_back(std::move(f));
  }
  return r;
}

// A report's title with its period, as printed at its head; with the société's name, the
// document's own title (PDF metadata).
std::string titre_periode(const std::string& titre, year_month_day debut, year_month_day fin) {
  return titre + " — Période du " + date_fr(debut) + " au " + date_fr(fin);
}
MiseEnPage page_etat(const std::string& titre, year_month_day debut, year_month_day fin, const Societe& societe) {
  auto mp = page_a4(12 * MM, 10 * MM);
  mp.titre = titre_periode(titre, debut, fin) + " — " + societe.raison_sociale;
  return mp;
}

// The société's name in bold, its address, the title with the period, then the table.
Story debut_etat(const Societe& societe, const std::string& titre, year_month_day debut, year_month_day fin) {
  return {std::make_shared<Paragraphe>("<b>" + echapper_markup(societe.raison_sociale) + "</b>", NORMAL),
          para(societe.adresse.value_or(""), NORMAL), std::make_shared<Espaceur>(1, 6),
          para(titre_periode(titre, debut, fin), TITRE),
          std::make_shared<Espaceur>(1, 8)};
}

std::vector<LargeurColonne> en_mm(std::initializer_list<double> l) {
  std::vector<LargeurColonne> r;
  for (double x : l) r.emplace_back(x * MM);
  return r;
}

// ------------------------------------------------------------------ workbooks

excel::Format remplissage(const std::string& couleur, bool blanc_gras = false) {
  excel::Format f;
  f.remplissage = couleur;
  if (blanc_gras) {
    f.police.gras = true;
    f.police.couleur = "FFFFFF";
  }
  return f;
}

void colonne_enveloppee(excel::Feuille& f, int col) {
  for (int r = 1; r <= f.derniere_ligne(); ++r) {
    auto fmt = f.format(r, col);
    fmt.retour_ligne = true;
    fmt.align_v = excel::AlignV::haut;
    f.definir_format(r, col, fmt);
  }
}

// Rows 1-3: the société's name, its address, an empty row; returns the next row.
int entete_societe(excel::Feuille& f, const Societe* societe) {
  if (!societe) return 1;
  f.ecrire(1, 1, societe->raison_sociale);
  f.ecrire(2, 1, societe->adresse.value_or(""));
  return 4;
}

void ecrire_ligne(excel::Feuille& f, int ligne, const std::vector<excel::Valeur>& v,
                  const std::optional<excel::Format>& fmt = std::nullopt) {
  for (std::size_t i = 0; i < v.size(); ++i) {
    int col = static_cast<int>(i) + 1;
    if (fmt)
      f.ecrire(ligne, col, v[i], *fmt);
    else
      f.ecrire(ligne, col, v[i]);
  }
}

excel::Valeur nombre_ou_vide(const Json& j, const char* cle, bool zero_vide = true) {
  auto v = opt_nombre(j, cle);
  if (!v || (zero_vide && *v == 0)) return std::string();
  return *v;
}

// Sheet names: no \ / ? * [ ] : (each becomes "-"), at most 31 characters.
std::string titre_feuille_permis(const std::string& titre, std::size_t max_car = 31) {
  std::string r;
  for (char ch : titre) r += std::string_view("\\/?*[]:").find(ch) == std::string_view::npos ? ch : '-';
  if (!g_utf8_validate(r.data(), static_cast<gssize>(r.size()), nullptr)) r = excel::texte_xml_permis(r);
  if (static_cast<std::size_t>(g_utf8_strlen(r.data(), static_cast<gssize>(r.size()))) > max_car)
    r.resize(static_cast<std::size_t>(g_utf8_offset_to_pointer(r.data(), static_cast<glong>(max_car)) - r.data()));
  return r;
}

std::string plier(const std::string& t) {
  gchar* p = g_utf8_casefold(t.data(), static_cast<gssize>(t.size()));
  std::string r(p);
  g_free(p);
  return r;
}

void feuille_bulletin(excel::Classeur& cl, db::Connexion& c, const db::Portee& p, BulletinPaie& b, const Salarie& s,
                      const std::string& titre, const Societe* societe) {
  std::string acc = couleur_accent_hex(societe ? societe->couleur_bulletin : std::nullopt);
  const auto entete = remplissage(acc, true), total = remplissage("EDF2F7"), net = remplissage(acc, true);
  excel::Format allegement, complementaire;
  allegement.police.couleur = "C53030";
  complementaire.police.couleur = "0D9488";
  auto& f = cl.ajouter_feuille(titre);
  auto donnees = donnees_affichage_bulletin(c, p, b);
  const Json& t = donnees["totaux"];
  int r = 1;
  if (societe) {
    f.ecrire(r++, 1, societe->raison_sociale);
    f.ecrire(r++, 1, societe->adresse.value_or(""));
    f.ecrire(r++, 1,
             "IFU " + tiret(societe->ifu) + " · CNSS " + tiret(societe->n_cnss) + " · " + societe->activite.value_or(""));
  }
  f.ecrire(r++, 1, "Bulletin de paie — " + s.nom_complet());
  f.ecrire(r++, 1, "Période du " + date_fr(b.periode_debut) + " au " + date_fr(b.periode_fin));
  ++r;
  ecrire_ligne(f, r++, {"Élément", "Base", "Taux", "A déduire", "A payer", "Base patr.", "Taux patr.", "Montant patr."},
               entete);
  auto ligne = [&](std::vector<excel::Valeur> v, const std::optional<excel::Format>& fmt = std::nullopt) {
    v.resize(8);
    ecrire_ligne(f, r++, v, fmt);
  };
  auto sens = [](const Json& l, const char* s) -> excel::Valeur {
    return texte(l, "sens") == s ? excel::Valeur(nombre(l, "montant")) : excel::Valeur(std::string());
  };
  const std::string vide;
  for (const auto& l : donnees["lignes"])
    ligne({texte(l, "libelle"), nombre_ou_vide(l, "quantite"), nombre_ou_vide(l, "taux_horaire"), sens(l, "retenue"),
           sens(l, "gain")});
  ligne({"Salaire brut", vide, vide, vide, nombre(t, "salaire_brut")}, total);
  std::string cnss = "Retraite - maladies - accident de travail";
  if (nombre(t, "plafond_ss") != 0) cnss += " (plafonné à " + fmt(t, "plafond_ss") + ")";
  ligne({cnss, nombre(t, "assiette_cnss"), nombre(t, "taux_cnss_salarial"), nombre(t, "cnss_salarial"), vide,
         nombre(t, "assiette_cnss"), nombre(t, "taux_cnss_patronal"), nombre(t, "cnss_patronal")});
  ligne({"Versement patronal (VPS)", vide, vide, vide, vide, nombre(t, "assiette_cnss"),
         nombre(t, "taux_risques_pro"), nombre(t, "risques_pro_brut")});
  if (t.contains("allegements"))
    for (const auto& a : t["allegements"])
      ligne({texte(a, "libelle"), vide, vide, vide, vide, vide, vide, -nombre(a, "montant")}, allegement);
  ligne({"Total des cotisations et contributions", vide, vide, nombre(t, "cnss_salarial"), vide, vide, vide,
         nombre(t, "total_cotisations_patronales")},
        total);
  ligne({"Net à payer avant impôt sur le revenu", vide, vide, vide, nombre(t, "net_avant_impot")}, total);
  if (t.contains("detail_its"))
    for (const auto& tr : t["detail_its"])
      ligne({"Impôt sur le revenu — tranche " + std::to_string(static_cast<int>(nombre(tr, "tranche"))),
             nombre(tr, "base"), nombre(tr, "taux"), nombre(tr, "montant")});
  ligne({"Total impôt sur le revenu (ITS)", vide, vide, nombre(t, "total_its")});
  if (nombre(t, "abattement_irpp") != 0)
    ligne({"Abattement IRPP situation familiale", vide, vide, nombre(t, "abattement_irpp")});
  if (nombre(t, "divers_a_payer") != 0)
    ligne({b.divers_libelle && !b.divers_libelle->empty() ? *b.divers_libelle : "Divers à payer", vide, vide, vide,
           nombre(t, "divers_a_payer")});
  if (t.contains("complementaires"))
    for (const auto& k : t["complementaires"])
      ligne({texte(k, "libelle"), vide, vide, sens(k, "retenue"), sens(k, "gain"), vide, vide,
             nombre_ou_vide(k, "montant_patronal")},
            complementaire);
  ligne({"NET PAYÉ", vide, vide, vide, nombre(t, "net_paye")}, net);
  ++r;
  ecrire_ligne(f, r++,
               {"", "Heures", "Heures suppl.", "Brut", "Plafond S.S", "Net imposable", "Ch. Patronales", "Coût global",
                "Total versé", "Allégements"},
               entete);
  const Json& m = donnees["recap_mensuel"];
  ecrire_ligne(f, r++,
               {"Mensuel", nombre(m, "heures"), nombre(m, "heures_suppl"), nombre(m, "brut"),
                nombre(m, "plafond_ss") != 0 ? excel::Valeur(nombre(m, "plafond_ss")) : excel::Valeur(std::string("N/A")),
                nombre(m, "net_imposable"), nombre(m, "ch_patronales"), nombre(m, "cout_global"),
                nombre(m, "total_verse"), nombre_ou_vide(m, "allegements")});
  ++r;
  const Json& k = donnees["conges"];
  f.ecrire(r++, 1,
           "Congés " + std::to_string(static_cast<int>(b.periode_fin.year())) +
               " — Reporté: " + fmt_quantite(nombre(k, "jours_reportes")) +
               "  Acquis: " + fmt_quantite(nombre(k, "jours_acquis")) +
               "  Pris: " + fmt_quantite(nombre(k, "jours_pris")) + "  Solde: " + fmt_quantite(nombre(k, "solde")));
  f.ecrire(r++, 1,
           "Paiement — Mode: " + tiret(b.mode_paiement) +
               "  Date: " + (b.date_paiement ? date_fr(*b.date_paiement) : std::string("—")));
  const double largeurs[] = {42, 14, 12, 14, 14, 14, 12, 14, 14, 12};
  for (int i = 0; i < 10; ++i) f.largeurs[i + 1] = largeurs[i];
  colonne_enveloppee(f, 1);
}

}  // namespace

std::string fmt_taux(std::optional<double> taux) {
  if (!taux) return "";
  return nombres::fmt_taux(d(nlohmann::json(*taux)));
}

std::string fmt_quantite(const Decimal& valeur) { return nombres::fmt_nombre(valeur, 2); }
std::string fmt_quantite(double valeur) { return fmt_quantite(d(nlohmann::json(valeur))); }

std::string pdf_bulletin_unique(db::Connexion& c, const db::Portee& p, BulletinPaie b, const Salarie& s,
                                const Societe& societe, const std::optional<std::string>& logo) {
  auto mp = page_a4(12 * MM, 12 * MM);
  mp.titre = titre_periode("Bulletin de paie", b.periode_debut, b.periode_fin) + " — " + s.nom_complet();
  auto donnees = donnees_affichage_bulletin(c, p, b);
  auto couleur = accent(&societe);
  auto titre = para(titre_periode("Bulletin de paie", b.periode_debut, b.periode_fin), TITRE);
  return construire_pdf(mp, bloc_bulletin(titre, 6, b, s, societe, logo, donnees, couleur));
}

std::string pdf_bulletins_periode(db::Connexion& c, const db::Portee& p, const ParSalarie& par_salarie,
                                  year_month_day debut, year_month_day fin, const Societe& societe,
                                  const std::optional<std::string>& logo) {
  auto mp = page_a4(12 * MM, 12 * MM);
  mp.titre = titre_periode("Bulletins de paie", debut, fin) + " — " + societe.raison_sociale;
  const double hauteur_cadre = mp.hauteur_page - mp.marge_haut - mp.marge_bas;
  auto couleur = accent(&societe);
  Story story;
  for (const auto& [s, bulletins] : par_salarie)
    for (auto x : bulletins) {
      auto& b = x.bulletin;
      auto donnees = donnees_affichage_bulletin(c, p, b);
      auto titre = para("Bulletin de paie " + de_nom(s.nom_complet()) + " — Période du " + date_fr(b.periode_debut) +
                            " au " + date_fr(b.periode_fin),
                        TITRE3);
      auto bloc = bloc_bulletin(titre, 4, b, s, societe, logo, donnees, couleur);
      bloc.push_back(std::make_shared<Espaceur>(1, 16));
      story.push_back(std::make_shared<Bloc>(std::move(bloc), hauteur_cadre, true));
    }
  if (story.empty()) story.push_back(para(AUCUN_BULLETIN, NORMAL));
  return construire_pdf(mp, std::move(story));
}

std::string excel_bulletin(db::Connexion& c, const db::Portee& p, BulletinPaie b, const Salarie& s,
                           const Societe& societe) {
  excel::Classeur cl;
  feuille_bulletin(cl, c, p, b, s, "Bulletin", &societe);
  return cl.enregistrer();
}

std::string excel_bulletins_periode(db::Connexion& c, const db::Portee& p, const ParSalarie& par_salarie,
                                    const Societe* societe) {
  excel::Classeur cl;
  std::map<std::string, int> suffixes;  // folded title → highest number appended so far
  std::set<std::string> pris;
  for (const auto& [s, bulletins] : par_salarie)
    for (auto x : bulletins) {
      gchar* maj = g_utf8_strup(s.nom.data(), static_cast<gssize>(s.nom.size()));
      std::string nom(maj ? maj : "");
      g_free(maj);
      char mois[16];
      std::snprintf(mois, sizeof mois, "%02u-%04d", static_cast<unsigned>(x.bulletin.periode_fin.month()),
                    static_cast<int>(x.bulletin.periode_fin.year()));
      std::string titre = titre_feuille_permis(titre_feuille_permis(nom, 15) + " " + mois);
      if (pris.count(plier(titre))) {
        int n = ++suffixes[plier(titre)];
        while (pris.count(plier(titre + std::to_string(n)))) ++n;
        suffixes[plier(titre)] = n;
        titre += std::to_string(n);
      }
      pris.insert(plier(titre));
      feuille_bulletin(cl, c, p, x.bulletin, s, titre, societe);
    }
  if (cl.feuilles().empty()) cl.ajouter_feuille("Bulletins").ecrire(1, 1, AUCUN_BULLETIN);
  return cl.enregistrer();
}

std::string pdf_journal_paie(const ParSalarie& par_salarie, year_month_day debut, year_month_day fin,
                             const Societe& societe) {
  auto mp = page_etat("Journal de paie", debut, fin, societe);
  auto couleur = accent(&societe);
  auto story = debut_etat(societe, "Journal de paie", debut, fin);
  std::vector<std::vector<pdf::Cellule>> lignes{{"Matricule / Nom", "Période", "Heures", "Brut", "CNSS salariale",
                                                 "Net imposable", "ITS", "Ajustements", "Net à payer"}};
  StyleTableau st({{"FONTNAME", {0, 0}, {-1, -1}, std::string("Helvetica")},
                   {"FONTSIZE", {0, 0}, {-1, -1}, 6.5},
                   {"GRID", {0, 0}, {-1, -1}, Trait{0.3, COULEUR_GRILLE}},
                   {"BACKGROUND", {0, 0}, {-1, 0}, couleur},
                   {"TEXTCOLOR", {0, 0}, {-1, 0}, BLANC},
                   {"FONTNAME", {0, 0}, {-1, 0}, std::string("Helvetica-Bold")},
                   {"ALIGN", {2, 1}, {-1, -1}, std::string("RIGHT")}});
  std::vector<Commande> fin_style;
  for (const auto& l : lignes_journal_paie(par_salarie)) {
    bool bulletin = l.genre == LigneJournal::Genre::bulletin;
    int r = static_cast<int>(lignes.size());
    auto style = bulletin ? CELLULE
                          : variante(CELLULE, "Helvetica-Bold", l.genre == LigneJournal::Genre::total ? BLANC : NOIR);
    lignes.push_back({p_(bulletin ? l.matricule + " " + l.nom : l.nom, style), l.periode, fmt_quantite(l.heures),
                      fmt_paie(l.brut.en_double()), fmt_paie(l.cnss.en_double()),
                      fmt_paie(l.net_imposable.en_double()), fmt_paie(l.its.en_double()),
                      fmt_paie(l.ajustements.en_double()), fmt_paie(l.net.en_double())});
    if (l.genre == LigneJournal::Genre::sous_total) {
      st.ajouter({"BACKGROUND", {0, r}, {-1, r}, COULEUR_TOTAL});
      st.ajouter({"FONTNAME", {0, r}, {-1, r}, std::string("Helvetica-Bold")});
    } else if (l.genre == LigneJournal::Genre::total) {
      fin_style = {{"BACKGROUND", {0, r}, {-1, r}, couleur},
                   {"TEXTCOLOR", {0, r}, {-1, r}, BLANC},
                   {"FONTNAME", {0, r}, {-1, r}, std::string("Helvetica-Bold")}};
    }
  }
  if (par_salarie.empty()) lignes.push_back({p_(AUCUN_BULLETIN), "", "", "", "", "", "", "", ""});
  for (auto& cmd : fin_style) st.ajouter(cmd);
  auto t = std::make_shared<Tableau>(std::move(lignes), en_mm({46, 22, 16, 17, 20, 20, 15, 15, 18}), 1);
  t->definir_style(st);
  story.push_back(t);
  return construire_pdf(mp, std::move(story));
}

std::string pdf_detail_cotisations(const DetailCotisations& dc, year_month_day debut, year_month_day fin,
                                   const Societe& societe) {
  auto mp = page_etat("Détail des cotisations", debut, fin, societe);
  auto story = debut_etat(societe, "Détail des cotisations", debut, fin);
  std::vector<std::vector<pdf::Cellule>> lignes{{"Code", "Libellé", "Nb salariés", "Base sal.", "Taux sal.",
                                                 "Montant sal.", "Base patr.", "Taux patr.", "Montant patr."}};
  auto m = [](const std::optional<Decimal>& v) { return v ? fmt_paie(v->en_double()) : std::string(); };
  auto tx = [](const std::optional<double>& v) { return v && *v != 0 ? fmt_taux(v) : std::string(); };
  for (const auto& l : dc.lignes)
    lignes.push_back({l.code, p_(l.libelle), std::to_string(l.nb_salaries), m(l.base_sal), tx(l.taux_sal),
                      m(l.montant_sal), m(l.base_pat), tx(l.taux_pat), m(l.montant_pat)});
  auto gras = variante(CELLULE, "Helvetica-Bold", NOIR);
  lignes.push_back({"", p_("TOTAL DES CHARGES", gras), "", "", "", fmt_paie(dc.total_salarial.en_double()), "", "",
                    fmt_paie(dc.total_patronal.en_double())});
  lignes.push_back({"", p_("SALARIAL + PATRONAL", gras), "", "", "", "", "", "",
                    fmt_paie((dc.total_salarial + dc.total_patronal).en_double())});
  auto t = std::make_shared<Tableau>(std::move(lignes), en_mm({20, 55, 18, 20, 15, 22, 20, 15, 22}));
  t->definir_style(StyleTableau({{"FONTNAME", {0, 0}, {-1, -1}, std::string("Helvetica")},
                                 {"FONTSIZE", {0, 0}, {-1, -1}, 6.5},
                                 {"GRID", {0, 0}, {-1, -1}, Trait{0.3, COULEUR_GRILLE}},
                                 {"BACKGROUND", {0, 0}, {-1, 0}, accent(&societe)},
                                 {"TEXTCOLOR", {0, 0}, {-1, 0}, BLANC},
                                 {"FONTNAME", {0, 0}, {-1, 0}, std::string("Helvetica-Bold")},
                                 {"ALIGN", {3, 1}, {-1, -1}, std::string("RIGHT")},
                                 {"BACKGROUND", {0, -2}, {-1, -1}, COULEUR_TOTAL},
                                 {"FONTNAME", {0, -2}, {-1, -1}, std::string("Helvetica-Bold")}}));
  story.push_back(t);
  return construire_pdf(mp, std::move(story));
}

std::string excel_detail_cotisations(const DetailCotisations& dc, const Societe* societe) {
  excel::Classeur cl;
  auto& f = cl.ajouter_feuille("Détail cotisations");
  int r = entete_societe(f, societe);
  ecrire_ligne(f, r++,
               {"Code", "Libellé", "Nb salariés", "Base sal.", "Taux sal.", "Montant sal.", "Base patr.", "Taux patr.",
                "Montant patr."},
               remplissage(couleur_accent_hex(societe ? societe->couleur_bulletin : std::nullopt), true));
  auto m = [](const std::optional<Decimal>& v) -> excel::Valeur {
    return v && !v->est_zero() ? excel::Valeur(v->en_double()) : excel::Valeur(std::string());
  };
  auto tx = [](const std::optional<double>& v) -> excel::Valeur {
    return v && *v != 0 ? excel::Valeur(*v) : excel::Valeur(std::string());
  };
  for (const auto& l : dc.lignes)
    ecrire_ligne(f, r++,
                 {l.code, l.libelle, static_cast<long long>(l.nb_salaries), m(l.base_sal), tx(l.taux_sal),
                  m(l.montant_sal), m(l.base_pat), tx(l.taux_pat), m(l.montant_pat)});
  const std::string v;
  auto gris = remplissage("EDF2F7");
  ecrire_ligne(f, r++,
               {v, "TOTAL DES CHARGES", v, v, v, dc.total_salarial.en_double(), v, v, dc.total_patronal.en_double()},
               gris);
  ecrire_ligne(f, r++,
               {v, "SALARIAL + PATRONAL", v, v, v, v, v, v, (dc.total_salarial + dc.total_patronal).en_double()}, gris);
  const double largeurs[] = {14, 45, 12, 14, 12, 16, 14, 12, 16};
  for (int i = 0; i < 9; ++i) f.largeurs[i + 1] = largeurs[i];
  colonne_enveloppee(f, 2);
  return cl.enregistrer();
}

std::vector<EcriturePaie> ecritures_paie(db::Connexion& c, const db::Portee& p, year_month_day debut,
                                         year_month_day fin) {
  std::vector<EcriturePaie> r;
  auto journal = db::premier<Journal>(c, p, "code = ?", {std::string("PAI")}, "id");
  if (!journal) return r;
  std::map<int64_t, std::string> comptes;
  for (auto& e : db::lister<Ecriture>(c, p, "journal_id = ? AND date_ecriture >= ? AND date_ecriture <= ?",
                                      {journal->id, debut, fin}, "date_ecriture, id")) {
    EcriturePaie ep{std::move(e), {}};
    for (auto& l : db::lister<EcritureLigne>(c, p, "ecriture_id = ?", {ep.ecriture.id}, "ordre, id")) {
      auto it = comptes.find(l.compte_id);
      if (it == comptes.end()) {
        auto k = db::charger<Compte>(c, p, l.compte_id);
        it = comptes.emplace(l.compte_id, k ? k->numero + " " + k->libelle : std::string()).first;
      }
      ep.lignes.push_back({std::move(l), it->second});
    }
    r.push_back(std::move(ep));
  }
  return r;
}

std::string pdf_ecritures_paie(const std::vector<EcriturePaie>& ecritures, year_month_day debut, year_month_day fin,
                               const Societe& societe) {
  auto mp = page_etat("Écritures de paie (journal PAI)", debut, fin, societe);
  auto story = debut_etat(societe, "Écritures de paie (journal PAI)", debut, fin);
  std::vector<std::vector<pdf::Cellule>> lignes{{"Date", "N° pièce", "Compte", "Libellé", "Débit", "Crédit"}};
  Decimal debit, credit;
  std::vector<int> fins;
  auto m = [](const std::optional<Montant>& v) {
    auto x = Decimal::depuis_montant(v.value_or(Montant{}));
    return x.est_zero() ? std::string() : fmt_paie(x.en_double());
  };
  for (const auto& e : ecritures) {
    for (const auto& l : e.lignes) {
      // The account's label wraps too: run over the next column, it would hide the line's label.
      lignes.push_back({date_fr(e.ecriture.date_ecriture), e.ecriture.numero_piece.value_or(""), p_(l.compte),
                        p_(l.ligne.libelle), m(l.ligne.debit), m(l.ligne.credit)});
      debit += Decimal::depuis_montant(l.ligne.debit.value_or(Montant{}));
      credit += Decimal::depuis_montant(l.ligne.credit.value_or(Montant{}));
    }
    fins.push_back(static_cast<int>(lignes.size()) - 1);
  }
  if (!ecritures.empty())
    lignes.push_back({"", "", "", "TOTAL", fmt_paie(debit.en_double()), fmt_paie(credit.en_double())});
  else
    lignes.push_back({"Aucune écriture de paie sur cette période.", "", "", "", "", ""});
  StyleTableau st({{"FONTNAME", {0, 0}, {-1, -1}, std::string("Helvetica")},
                   {"FONTSIZE", {0, 0}, {-1, -1}, 6.5},
                   {"GRID", {0, 0}, {-1, -1}, Trait{0.3, COULEUR_GRILLE}},
                   {"VALIGN", {0, 0}, {-1, -1}, std::string("TOP")},
                   {"BACKGROUND", {0, 0}, {-1, 0}, accent(&societe)},
                   {"TEXTCOLOR", {0, 0}, {-1, 0}, BLANC},
                   {"FONTNAME", {0, 0}, {-1, 0}, std::string("Helvetica-Bold")},
                   {"ALIGN", {4, 1}, {5, -1}, std::string("RIGHT")},
                   {"BACKGROUND", {0, -1}, {-1, -1}, COULEUR_TOTAL},
                   {"FONTNAME", {0, -1}, {-1, -1}, std::string("Helvetica-Bold")}});
  for (std::size_t i = 0; i + 1 < fins.size(); ++i)
    st.ajouter({"LINEBELOW", {0, fins[i]}, {-1, fins[i]}, Trait{0.6, COULEUR_GRILLE}});
  auto t = std::make_shared<Tableau>(std::move(lignes), en_mm({20, 22, 40, 62, 18, 18}), 1);
  t->definir_style(st);
  story.push_back(t);
  return construire_pdf(mp, std::move(story));
}

std::string excel_ecritures_paie(const std::vector<EcriturePaie>& ecritures, const Societe& societe) {
  excel::Classeur cl;
  auto& f = cl.ajouter_feuille("Écritures de paie");
  int r = entete_societe(f, &societe);
  ecrire_ligne(f, r++, {"Date", "N° pièce", "Compte", "Libellé", "Débit", "Crédit"},
               remplissage(couleur_accent_hex(societe.couleur_bulletin), true));
  Decimal debit, credit;
  auto m = [](const std::optional<Montant>& v) -> excel::Valeur {
    auto x = Decimal::depuis_montant(v.value_or(Montant{}));
    return x.est_zero() ? excel::Valeur(std::string()) : excel::Valeur(x.en_double());
  };
  for (const auto& e : ecritures)
    for (const auto& l : e.lignes) {
      ecrire_ligne(f, r++,
                   {excel::valeur_date(e.ecriture.date_ecriture), e.ecriture.numero_piece.value_or(""), l.compte, l.ligne.libelle,
                    m(l.ligne.debit), m(l.ligne.credit)});
      debit += Decimal::depuis_montant(l.ligne.debit.value_or(Montant{}));
      credit += Decimal::depuis_montant(l.ligne.credit.value_or(Montant{}));
    }
  const std::string v;
  if (!ecritures.empty())
    ecrire_ligne(f, r++, {v, v, v, "TOTAL", debit.en_double(), credit.en_double()}, remplissage("EDF2F7"));
  else
    f.ecrire(r++, 1, "Aucune écriture de paie sur cette période.");
  const double largeurs[] = {12, 16, 32, 45, 14, 14};
  for (int i = 0; i < 6; ++i) f.largeurs[i + 1] = largeurs[i];
  colonne_enveloppee(f, 4);
  return cl.enregistrer();
}

}  // namespace sorvane::paie
