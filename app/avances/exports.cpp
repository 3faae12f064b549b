/*
 * Turns the stored adjustments of one type into two downloads, a workbook and a PDF. Data goes one
 * way: regularisations_a_exporter selects and orders the adjustments, lignes_pour_export resolves
 * the year, account and entry of each into a LigneExport, and either renderer lays those rows out
 * in the order given. What ties the two renderers together is a ten-column layout matched by
 * position: headers, cells, widths and style ranges. Adding or moving a column means changing all
 * of them in step.
 */
#include "app/avances/exports.hpp"

#include <cstdio>
#include <map>

#include "app/db/mapper.hpp"
#include "app/valeurs/montant.hpp"
#include "app/excel/classeur.hpp"
#include "app/excel/utils_excel.hpp"
#include "app/models/journal_audit.hpp"
#include "app/pdf/moteur.hpp"
#include "app/comptabilite/soldes.hpp"
#include "app/comptabilite/exercices.hpp"

namespace sorvane::avances {

namespace {

const std::vector<std::string>& ENTETES() {
  static const std::vector<std::string> e{"Date saisie", "Exercice", "Libellé", "Compte", "Montant HT",
                                          "TVA",         "TTC",      "Statut",  "Pièce OD", "Date ext."};
  return e;
}

std::string libelle_statut(const std::string& s) {
  if (s == "brouillon") return "Brouillon";
  if (s == "genere") return "Généré";
  if (s == "extourne") return "Extourné";
  return s;
}

}  // namespace

std::vector<RegularisationFin> regularisations_a_exporter(db::Connexion& c, const db::Portee& p,
                                                         std::string_view type_reg) {
  // The subquery ties the year to the adjustment's own société, so a row pointing at another
  // société's year is left out. The id closes the sort, which keeps the order stable when two
  // adjustments share a creation time.
  return db::lister<RegularisationFin>(
      c, p, "type_reg = ? AND exercice_id IN (SELECT x.id FROM exercices x WHERE x.societe_id = regularisations_fin.societe_id)",
      {std::string(type_reg)},
      "(SELECT x.date_debut FROM exercices x WHERE x.id = regularisations_fin.exercice_id) DESC, created_at, id");
}

std::vector<LigneExport> lignes_pour_export(db::Connexion& c, const db::Portee& p,
                                            const std::vector<RegularisationFin>& regs) {
  // Year codes are read once into a map instead of once per row; a year that is not found leaves
  // the code empty.
  std::map<int64_t, std::string> codes;
  for (const auto& e : db::lister<Exercice>(c, p)) codes[e.id] = e.code;
  std::vector<LigneExport> out;
  out.reserve(regs.size());
  for (const auto& r : regs) {
    LigneExport l;
    // floor drops the time of day: 2024-03-05 23:59 gives 2024-03-05. Without a creation time the
    // date stays unset.
    if (r.created_at) l.date_saisie = std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(*r.created_at)};
    if (auto it = codes.find(r.exercice_id); it != codes.end()) l.exercice = it->second;
    l.libelle = r.libelle;
    // An account that cannot be loaded leaves the column empty and keeps the row.
    if (auto k = db::charger<Compte>(c, p, r.compte_contrepartie_id))
      l.compte = k->numero + " — " + couper_caracteres(k->libelle, 35);
    l.ht = en_double(r.montant_ht);
    l.tva = en_double(r.montant_tva.value_or(Montant{}));
    // An absent VAT counts as zero, so TTC then equals HT. The sum is made on doubles, for
    // display; the entries themselves are computed on Montant.
    l.ttc = l.ht + l.tva;
    l.statut = libelle_statut(r.statut.value_or(""));
    // Three outcomes: the entry's own number, "OD-57" for entry 57 when its number is null or
    // empty, and an empty text when there is no entry or it can no longer be loaded.
    if (r.ecriture_od_id)
      if (auto e = db::charger<Ecriture>(c, p, *r.ecriture_od_id))
        l.piece_od = e->numero_piece && !e->numero_piece->empty() ? *e->numero_piece : "OD-" + std::to_string(e->id);
    l.date_ext = r.date_extourne;
    out.push_back(std::move(l));
  }
  return out;
}

namespace {
std::string texte_date_ref(std::chrono::year_month_day d) { return date_fr(d); }
std::string texte_date(const std::optional<std::chrono::year_month_day>& d) { return d ? date_fr(*d) : std::string(); }
}  // namespace

std::string classeur_regularisations(const ConfigType& cfg, const std::string& raison_sociale,
                                     const std::vector<LigneExport>& lignes, std::chrono::year_month_day date_ref) {
  excel::Classeur cl;
  auto& f = cl.ajouter_feuille(cfg.code);
  excel::Format titre;
  titre.police.gras = true;
  titre.police.taille = 12;
  titre.align_h = excel::AlignH::centre;
  f.ecrire(1, 1, cfg.full + " — " + raison_sociale + " — au " + texte_date_ref(date_ref), titre);
  // Rows and columns count from 1, so this covers A1 to J1; the last figure must follow the number
  // of columns.
  f.fusions.push_back(excel::Plage{1, 1, 1, 10});

  excel::Format entete;
  entete.police.gras = true;
  entete.police.taille = 9;
  entete.remplissage = "E2E8F0";
  entete.align_h = excel::AlignH::centre;
  entete.bordure = excel::StyleTrait::fin;
  entete.couleur_bordure = "CBD5E0";
  // The + 1 turns the list index into a sheet column: "Date saisie", index 0, goes to column 1.
  // Row 2 stays blank under the title.
  for (std::size_t i = 0; i < ENTETES().size(); ++i) f.ecrire(3, static_cast<int>(i) + 1, ENTETES()[i], entete);

  excel::Format texte;
  texte.police.taille = 9;
  texte.bordure = excel::StyleTrait::fin;
  texte.couleur_bordure = "CBD5E0";
  // The number and date formats are copies of the text format, so its font and border must be set
  // before this point to reach them.
  excel::Format nombre = texte;
  nombre.format_nombre = "#,##0.00";
  nombre.align_h = excel::AlignH::droite;
  excel::Format date = texte;
  date.format_nombre = excel::FORMAT_DATE;
  int r = 4;
  for (const auto& l : lignes) {
    f.ecrire(r, 1, excel::valeur_date(l.date_saisie), date);
    // Columns 2 to 4, hence k + 2 below: the year code goes to column 2 and the account to column
    // 4.
    const std::string textes_avant[] = {l.exercice, l.libelle, l.compte};
    for (int k = 0; k < 3; ++k) f.ecrire(r, k + 2, textes_avant[k], texte);
    f.ecrire(r, 5, l.ht, nombre);
    f.ecrire(r, 6, l.tva, nombre);
    f.ecrire(r, 7, l.ttc, nombre);
    f.ecrire(r, 8, l.statut, texte);
    f.ecrire(r, 9, l.piece_od, texte);
    f.ecrire(r, 10, excel::valeur_date(l.date_ext), date);
    ++r;
  }
  const double largeurs[] = {12, 10, 38, 38, 14, 12, 14, 12, 20, 12};
  for (int i = 0; i < 10; ++i) f.largeurs[i + 1] = largeurs[i];
  return cl.enregistrer();
}

std::string pdf_regularisations(const ConfigType& cfg, const std::string& raison_sociale,
                                const std::vector<LigneExport>& lignes, std::chrono::year_month_day date_ref) {
  using namespace pdf;
  MiseEnPage mp;
  mp.largeur_page = 297 * MM;
  mp.hauteur_page = 210 * MM;
  mp.marge_gauche = mp.marge_droite = 10 * MM;
  mp.marge_haut = mp.marge_bas = 12 * MM;
  // With no inner frame margin the usable width is 297 - 2 × 10 = 277 mm, and the column widths
  // set below add up to 260 mm.
  mp.marge_cadre = 0;
  mp.titre = cfg.full;
  const StyleParagraphe titre{"Titre", "Helvetica-Bold", 11, 18, NOIR, Alignement::gauche, 0, 3};
  const StyleParagraphe sous_titre{"SousTitre", "Helvetica", 8, 12, Couleur::hex("#808080"), Alignement::gauche, 0, 8};
  Story story;
  // Paragraph text is read as markup, so characters such as & or < in a company name have to be
  // escaped to print as themselves.
  story.push_back(std::make_shared<Paragraphe>(echapper_markup(cfg.full + " — " + raison_sociale), titre));
  story.push_back(std::make_shared<Paragraphe>(echapper_markup("Arrêté au " + texte_date_ref(date_ref)), sous_titre));

  std::vector<std::vector<Cellule>> rangs;
  rangs.emplace_back(ENTETES().begin(), ENTETES().end());
  for (const auto& l : lignes)
    rangs.push_back({texte_date(l.date_saisie), l.exercice, couper_caracteres(l.libelle, 38), couper_caracteres(l.compte, 25),
                     fmt_m(l.ht), fmt_m(l.tva), fmt_m(l.ttc), l.statut, l.piece_od,
                     texte_date(l.date_ext)});
  std::vector<LargeurColonne> largeurs;
  for (double mm : {22, 16, 58, 40, 22, 16, 22, 16, 30, 18}) largeurs.emplace_back(mm * MM);
  // The final 1 is the number of heading rows repeated on each page; it relies on the headers
  // being the first row added.
  auto t = std::make_shared<Tableau>(std::move(rangs), std::move(largeurs), 1);
  // Ranges are {column, row} from 0, and -1 means the last one. {4, 0} to {6, -1} therefore
  // right-aligns HT, TVA and TTC, headers included.
  StyleTableau st({
      {"BACKGROUND", {0, 0}, {-1, 0}, Couleur::hex("#E2E8F0")},
      {"FONTNAME", {0, 0}, {-1, 0}, std::string("Helvetica-Bold")},
      {"FONTSIZE", {0, 0}, {-1, -1}, 7.5},
      {"GRID", {0, 0}, {-1, -1}, Trait{0.4, Couleur::hex("#CBD5E0")}},
      {"ALIGN", {4, 0}, {6, -1}, std::string("RIGHT")},
      {"VALIGN", {0, 0}, {-1, -1}, std::string("MIDDLE")},
      {"TOPPADDING", {0, 0}, {-1, -1}, 2.0},
      {"BOTTOMPADDING", {0, 0}, {-1, -1}, 2.0},
  });
  // The stripes start at row 1, which does not exist when the table holds its header alone.
  if (!lignes.empty())
    st.ajouter({"ROWBACKGROUNDS", {0, 1}, {-1, -1},
                std::vector<std::optional<Couleur>>{BLANC, Couleur::hex("#F7FAFC")}});
  t->definir_style(st);
  story.push_back(t);
  return construire_pdf(mp, std::move(story));
}

}  // namespace sorvane::avances
