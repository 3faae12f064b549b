#include "app/etats/rendus.hpp"

#include <algorithm>
#include <cstdio>

#include <functional>
#include <map>
#include <ostream>

#include "app/excel/utils_excel.hpp"
#include "app/pdf/utils_pdf.hpp"
#include "app/valeurs/elision.hpp"

namespace sorvane::etats {

namespace {

using excel::Feuille;
using pdf::Cellule;
using pdf::MM;

double en_double(Montant m) { return static_cast<double>(m.centimes()) / 100.0; }

constexpr const char* FORMAT_MONTANT = "#,##0.00";

const pdf::StyleParagraphe STYLE_NORMAL{"Normal", "Helvetica", 10, 12, pdf::NOIR, pdf::Alignement::gauche, 0, 0};
const pdf::StyleParagraphe STYLE_TITRE_4{"Heading4", "Helvetica-BoldOblique", 10, 12, pdf::NOIR,
                                         pdf::Alignement::gauche, 10, 0};

std::shared_ptr<pdf::Flowable> espace_4mm() { return std::make_shared<pdf::Espaceur>(1, 4 * MM); }

// Without mark-up: the style's font is already bold, and plain text is laid out without pango,
// which a ledger of many accounts would pay once per account.
std::shared_ptr<pdf::Paragraphe> titre_bloc(const std::string& code, const std::string& libelle) {
  return std::make_shared<pdf::Paragraphe>(pdf::echapper_markup(code) + " - " + pdf::echapper_markup(libelle),
                                           STYLE_TITRE_4);
}

std::vector<pdf::LargeurColonne> largeurs_mm(std::initializer_list<double> mm) {
  std::vector<pdf::LargeurColonne> r;
  for (double v : mm) r.emplace_back(v * MM);
  return r;
}

// One block of a ledger-like PDF: the bold heading, the table of `lignes` (its first row the
// headings, repeated on each page; the columns from `premiere_colonne_montant` on right-aligned
// under it), a 4 mm space. Empties `lignes`.
void ajouter_bloc(pdf::Story& story, const std::string& code, const std::string& libelle,
                  std::vector<std::vector<Cellule>>& lignes, std::vector<pdf::LargeurColonne> largeurs,
                  int premiere_colonne_montant) {
  story.push_back(titre_bloc(code, libelle));
  auto t = std::make_shared<pdf::Tableau>(std::move(lignes), std::move(largeurs), 1);
  auto style = table_style_default();
  style.ajouter({"ALIGN", {premiere_colonne_montant, 1}, {-1, -1}, std::string("RIGHT")});
  t->definir_style(style);
  story.push_back(t);
  story.push_back(espace_4mm());
  lignes.clear();
}

std::vector<Cellule> entetes(std::initializer_list<const char*> noms) {
  std::vector<Cellule> r;
  for (auto n : noms) r.emplace_back(n);
  return r;
}

// Heading row of a sheet, its column widths and the frozen pane below it.
void entete_feuille(Feuille& ws, const std::vector<std::string>& titres, const std::vector<double>& largeurs) {
  for (size_t i = 0; i < titres.size(); ++i)
    excel_style_cell(ws, 1, static_cast<int>(i) + 1, titres[i], "header", false, "center");
  for (size_t i = 0; i < largeurs.size(); ++i) ws.largeurs[static_cast<int>(i) + 1] = largeurs[i];
  ws.volet_fige = std::make_pair(2, 1);
}

// A heading of the detail (an account, a journal) across the nine columns, merged.
void titre_fusionne(Feuille& ws, int ligne, const std::string& texte) {
  excel_style_cell(ws, ligne, 1, texte, "subtotal");
  ws.fusions.push_back({ligne, 1, ligne, 9});
}

// Plain text cells from column `col` on.
void textes(Feuille& ws, int ligne, int col, std::initializer_list<std::string> valeurs) {
  for (const auto& v : valeurs) excel_style_cell(ws, ligne, col++, v);
}

// A date cell, which a spreadsheet sorts and filters as a date.
void date_cellule(Feuille& ws, int ligne, int col, Date d) {
  excel_style_cell(ws, ligne, col, excel::valeur_date(d), "", false, "center", excel::FORMAT_DATE);
}

void montant_cellule(Feuille& ws, int ligne, int col, Montant m, std::string_view row_type = "") {
  excel_style_cell(ws, ligne, col, en_double(m), row_type, false, "right", FORMAT_MONTANT);
}

std::string montant(Montant m, int decimales) { return pdf::montant_pdf_centimes(m.centimes(), decimales); }

std::string enregistrer(excel::Classeur& wb, std::string_view titre, const std::string& sous_titre,
                        const IdentiteEdition& id) {
  excel::habiller_classeur(wb, titre, sous_titre, id.cab(), id.soc(), id.exo());
  return wb.enregistrer();
}

std::string document(const IdentiteEdition& id, pdf::Story story, const std::string& titre) {
  pdf::OptionsDocument o;
  o.title = titre;
  o.societe = id.soc();
  o.exercice = id.exo();
  return pdf::build_pdf_document(id.cab(), std::move(story), o);
}

}  // namespace

const std::vector<std::pair<std::string, std::pair<std::string, std::string>>>& EXCEL_ROW_COLORS() {
  static const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> t{
      {"section_actif", {"CFE2FF", "084298"}}, {"section_passif", {"F8D7DA", "842029"}},
      {"section_produit", {"E8F6EE", "1A365D"}}, {"subtotal", {"E7F1FF", "1A365D"}},
      {"total", {"E2E3E5", "1A365D"}},           {"grand_total", {"212529", "FFFFFF"}},
      {"header", {"1A365D", "FFFFFF"}},          {"alerte", {"FFF5F5", "C53030"}}};
  return t;
}

namespace {

// The value with the format that excel_style_cell gives it, interned in `wb`.
excel::Cellule cellule_stylee(excel::Classeur& wb, excel::Valeur valeur, std::string_view row_type = "",
                              bool bold = false, std::string_view align = "left", std::string_view fmt = "") {
  excel::Format f;
  f.bordure = excel::StyleTrait::fin;
  f.couleur_bordure = "CBD5E0";
  f.police.gras = bold;
  for (const auto& [type, couleurs] : EXCEL_ROW_COLORS())
    if (!row_type.empty() && type == row_type) {
      f.remplissage = couleurs.first;
      f.police.couleur = couleurs.second;
      f.police.gras = true;
    }
  f.align_h = align == "right" ? excel::AlignH::droite : align == "center" ? excel::AlignH::centre : excel::AlignH::gauche;
  f.align_v = excel::AlignV::centre;
  f.retour_ligne = align == "left";
  if (!fmt.empty()) f.format_nombre = std::string(fmt);
  // A ledger writes the same few styles hundreds of thousands of times: their index in the
  // workbook is kept for the thread, checked against the workbook's own format before use.
  thread_local const excel::Classeur* classeur = nullptr;
  thread_local std::map<std::string, uint32_t> indices;
  if (classeur != &wb) {
    classeur = &wb;
    indices.clear();
  }
  std::string cle = std::string(row_type) + '\x1f' + (bold ? "1" : "0") + std::string(align) + '\x1f' + std::string(fmt);
  auto it = indices.find(cle);
  if (it == indices.end() || it->second >= wb.nombre_formats() || !(wb.format(it->second) == f))
    it = indices.insert_or_assign(cle, wb.indice_format(f)).first;
  return excel::Cellule{std::move(valeur), it->second};
}

}  // namespace

void excel_style_cell(Feuille& ws, int ligne, int col, excel::Valeur valeur, std::string_view row_type, bool bold,
                      std::string_view align, std::string_view fmt) {
  ws.cellule(ligne, col) = cellule_stylee(ws.classeur(), std::move(valeur), row_type, bold, align, fmt);
}

std::optional<std::pair<Date, Date>> periode_imprimee(const Periode& periode, const std::optional<Exercice>& exercice) {
  DateOpt debut = periode.date_debut, fin = periode.date_fin;
  if (exercice) {
    if (!debut) debut = exercice->date_debut;
    if (!fin) fin = exercice->date_fin;
  }
  if (!debut || !fin) return std::nullopt;
  return std::pair{*debut, *fin};
}

std::optional<edition::ExerciceEdition> entete_periode(const Periode& periode, const std::optional<Exercice>& exercice,
                                                       const std::vector<Exercice>& exercices) {
  auto p = periode_imprimee(periode, exercice);
  if (!p) return std::nullopt;
  bool annee_entiere = std::any_of(exercices.begin(), exercices.end(), [&](const Exercice& e) {
    return e.date_debut == p->first && e.date_fin == p->second;
  });
  return edition::ExerciceEdition{p->first, p->second, annee_entiere ? "Exercice" : "Période"};
}

std::string titre_pdf(std::string_view libelle, const Periode& periode, const std::optional<Exercice>& exercice,
                      std::string_view raison_sociale) {
  if (auto p = periode_imprimee(periode, exercice))
    return std::string(libelle) + " sur la période " + date_texte(p->first) + " - " + date_texte(p->second) + " " +
           de_nom(raison_sociale);
  return std::string(libelle) + " " + de_nom(raison_sociale);
}

pdf::StyleTableau table_style_default() {
  using pdf::Commande;
  return pdf::StyleTableau{{
      Commande{"FONTNAME", {0, 0}, {-1, -1}, std::string("Helvetica")},
      Commande{"FONTSIZE", {0, 0}, {-1, -1}, 7.0},
      Commande{"BACKGROUND", {0, 0}, {-1, 0}, pdf::Couleur::hex("#1a365d")},
      Commande{"TEXTCOLOR", {0, 0}, {-1, 0}, pdf::BLANC},
      Commande{"FONTNAME", {0, 0}, {-1, 0}, std::string("Helvetica-Bold")},
      Commande{"GRID", {0, 0}, {-1, -1}, pdf::Trait{0.4, pdf::Couleur::hex("#cbd5e0")}},
      Commande{"VALIGN", {0, 0}, {-1, -1}, std::string("MIDDLE")},
      Commande{"ROWBACKGROUNDS", {0, 1}, {-1, -1},
               std::vector<std::optional<pdf::Couleur>>{pdf::BLANC, pdf::Couleur::hex("#f7f9fc")}},
      Commande{"TOPPADDING", {0, 0}, {-1, -1}, 3.0},
      Commande{"BOTTOMPADDING", {0, 0}, {-1, -1}, 3.0},
  }};
}

// ------------------------------------------------------------------ general ledger

namespace {

// Hands a ledger-like PDF's blocks as their lines come: per block its bold heading, its table in
// pieces (pdf::TableauEnFlux, the heading row repeated, shown where a piece starts a page), a 4 mm
// space.
class BlocsEnFlux {
 public:
  BlocsEnFlux(const std::function<void(std::shared_ptr<pdf::Flowable>)>& emettre, std::vector<Cellule> entete,
              std::vector<pdf::LargeurColonne> largeurs, int premiere_colonne_montant)
      : emettre_(emettre), table_(emettre, std::move(entete), std::move(largeurs), style(premiere_colonne_montant)) {}

  void ouvrir(const std::string& code, const std::string& libelle) {
    fermer();
    emettre_(titre_bloc(code, libelle));
    ouvert_ = true;
  }
  void ajouter(std::vector<Cellule> ligne) { table_.ajouter(std::move(ligne)); }
  void fermer() {
    if (!ouvert_) return;
    table_.terminer();
    emettre_(espace_4mm());
    ouvert_ = false;
  }

 private:
  static pdf::StyleTableau style(int premiere_colonne_montant) {
    auto s = table_style_default();
    s.ajouter({"ALIGN", {premiere_colonne_montant, 1}, {-1, -1}, std::string("RIGHT")});
    return s;
  }
  const std::function<void(std::shared_ptr<pdf::Flowable>)>& emettre_;
  pdf::TableauEnFlux table_;
  bool ouvert_ = false;
};

void document_en_flux(const IdentiteEdition& id, const pdf::ProducteurStory& produire, const std::string& titre,
                      std::ostream& sortie) {
  pdf::OptionsDocument o;
  o.title = titre;
  o.societe = id.soc();
  o.exercice = id.exo();
  pdf::build_pdf_document_en_flux(id.cab(), produire, sortie, o);
}

// A row of the streamed sheet, filled cell by cell.
struct LigneFeuille {
  excel::Classeur& wb;
  std::vector<excel::Cellule> cellules;
  void cellule(int col, excel::Valeur v, std::string_view row_type = "", std::string_view align = "left",
               std::string_view fmt = "") {
    if (cellules.size() < static_cast<size_t>(col)) cellules.resize(static_cast<size_t>(col));
    cellules[static_cast<size_t>(col - 1)] = cellule_stylee(wb, std::move(v), row_type, false, align, fmt);
  }
  void texte(int col, std::string v) { cellule(col, std::move(v)); }
  void date(int col, Date d) { cellule(col, excel::valeur_date(d), "", "center", excel::FORMAT_DATE); }
  void montant(int col, Montant m, std::string_view row_type = "") {
    cellule(col, en_double(m), row_type, "right", FORMAT_MONTANT);
  }
  void ecrire(excel::ClasseurHabilleEnFlux& sortie, int fusion_jusqua = 0) {
    sortie.ajouter(cellules, fusion_jusqua);
    cellules.clear();
  }
};

// Keeps a streamed ledger-like sheet within a sheet's rows: before a block's rows are written,
// place(n) makes sure the sheet holds them and still one more, else it closes the sheet on the
// open block's running totals (`a_reporter`) and starts the next sheet with them (`report`), so
// that each sheet adds up on its own and the last rows of a block read as on one sheet.
class FeuillesSuccessives {
 public:
  FeuillesSuccessives(excel::ClasseurHabilleEnFlux& sortie, std::function<bool()> bloc_ouvert,
                      std::function<void()> a_reporter, std::function<void()> report)
      : sortie_(sortie), bloc_ouvert_(std::move(bloc_ouvert)), a_reporter_(std::move(a_reporter)),
        report_(std::move(report)) {}
  void place(int n) {
    if (sortie_.lignes_restantes() > n) return;
    const bool ouvert = bloc_ouvert_();
    if (ouvert) a_reporter_();
    sortie_.feuille_suivante();
    if (ouvert) report_();
  }

 private:
  excel::ClasseurHabilleEnFlux& sortie_;
  std::function<bool()> bloc_ouvert_;
  std::function<void()> a_reporter_, report_;
};

}  // namespace

void pdf_grand_livre(db::Connexion& c, int64_t societe_id, const GrandLivre& gl, const IdentiteEdition& id,
                     const std::string& titre, std::ostream& sortie) {
  const int dec = edition::decimales_devise(id.soc());
  auto parcourir = [&](const std::function<void(const CompteSomme&, const LigneGrandLivre&)>& f) {
    parcourir_grand_livre(c, societe_id, gl, f);
  };
  auto produire = [&](const std::function<void(std::shared_ptr<pdf::Flowable>)>& emettre) {
    if (gl.periode.date_debut || gl.periode.date_fin) {
      emettre(std::make_shared<pdf::Paragraphe>(
          "Période du " + (gl.periode.date_debut ? date_texte(*gl.periode.date_debut) : std::string()) + " au " +
              (gl.periode.date_fin ? date_texte(*gl.periode.date_fin) : std::string()),
          STYLE_NORMAL));
      emettre(espace_4mm());
    }
    BlocsEnFlux blocs(emettre, entetes({"Date", "Journal", "Pièce 1", "Pièce 2", "Libellé", "Débit", "Crédit", "Solde"}),
                      largeurs_mm({20, 18, 20, 20, 54, 18, 18, 18}), 5);
    const CompteSomme* courant = nullptr;
    parcourir([&](const CompteSomme& cs, const LigneGrandLivre& l) {
      if (courant != &cs) {
        courant = &cs;
        blocs.ouvrir(cs.numero, cs.libelle);
      }
      blocs.ajouter({date_texte(l.date), l.journal, l.piece_1, l.piece_2, pdf::make_label_cell(l.libelle),
                     montant(l.debit, dec), montant(l.credit, dec), montant(l.solde, dec)});
    });
    blocs.fermer();
  };
  document_en_flux(id, produire, titre, sortie);
}

void excel_grand_livre(db::Connexion& c, int64_t societe_id, const GrandLivre& gl, const IdentiteEdition& id,
                       const std::string& titre_periode, const std::string& chemin, int lignes_par_feuille) {
  excel::Classeur wb;
  auto& syn = wb.ajouter_feuille("Synthèse");
  entete_feuille(syn, {"N°", "Intitulé", "Solde N", "Solde N-1", "Variation", "Var %"}, {8, 40, 18, 18, 16, 10});
  int r = 2;
  for (const auto& s : gl.synthese) {
    excel_style_cell(syn, r, 1, s.numero);
    excel_style_cell(syn, r, 2, s.intitule);
    montant_cellule(syn, r, 3, s.solde_n);
    montant_cellule(syn, r, 4, s.solde_n1);
    montant_cellule(syn, r, 5, s.var_eur);
    excel_style_cell(syn, r, 6, s.var_pct ? excel::Valeur(*s.var_pct / 100.0) : excel::Valeur{}, "", false, "right",
                     "0%");
    ++r;
  }
  excel_style_cell(syn, r, 1, std::string(), "grand_total");
  excel_style_cell(syn, r, 2, std::string("Résultat"), "grand_total");
  montant_cellule(syn, r, 3, gl.resultat_n, "grand_total");
  montant_cellule(syn, r, 4, gl.resultat_n1, "grand_total");

  auto& det = wb.ajouter_feuille("Détail");
  entete_feuille(det, {"Compte", "Date", "Journal", "Pièce 1", "Pièce 2", "Libellé", "Débit", "Crédit", "Solde"},
                 {14, 12, 10, 16, 16, 46, 16, 16, 16});
  excel::ClasseurHabilleEnFlux sortie(wb, chemin, "Grand livre", titre_periode, id.cab(), id.soc(), id.exo(),
                                     lignes_par_feuille);
  LigneFeuille ligne{wb, {}};
  const CompteSomme* courant = nullptr;
  Montant debit, credit, solde;
  auto entete = [&](const CompteSomme& cs, bool suite) {
    ligne.cellule(1, cs.numero + " — " + cs.libelle + (suite ? " (suite)" : ""), "subtotal");
    ligne.ecrire(sortie, 9);
  };
  auto report = [&](const char* libelle) {
    for (int col = 1; col <= 5; ++col) ligne.cellule(col, std::string(), "total");
    ligne.cellule(6, std::string(libelle), "total");
    ligne.montant(7, debit, "total");
    ligne.montant(8, credit, "total");
    ligne.montant(9, solde, "total");
    ligne.ecrire(sortie);
  };
  FeuillesSuccessives suite(sortie, [&] { return courant != nullptr; }, [&] { report("À reporter"); },
                            [&] {
                              entete(*courant, true);
                              report("Report");
                            });
  parcourir_grand_livre(c, societe_id, gl, [&](const CompteSomme& cs, const LigneGrandLivre& l) {
    if (courant != &cs) {
      courant = nullptr;
      suite.place(2);
      courant = &cs;
      debit = credit = Montant{};
      entete(cs, false);
    } else {
      suite.place(1);
    }
    ligne.texte(1, "");
    ligne.date(2, l.date);
    ligne.texte(3, l.journal);
    ligne.texte(4, l.piece_1);
    ligne.texte(5, l.piece_2);
    ligne.texte(6, l.libelle);
    ligne.montant(7, l.debit);
    ligne.montant(8, l.credit);
    ligne.montant(9, l.solde);
    ligne.ecrire(sortie);
    debit = debit + l.debit;
    credit = credit + l.credit;
    solde = l.solde;
  });
  sortie.fermer();
}

// ------------------------------------------------------------------ trial balance

std::string pdf_balance(const Balance& b, const IdentiteEdition& id, const std::string& titre) {
  const int dec = edition::decimales_devise(id.soc());
  const bool seul = b.solde_seul();
  std::vector<std::vector<Cellule>> lignes;
  lignes.push_back(seul ? entetes({"N° Compte", "Libellé", "Solde débiteur", "Solde créditeur"})
                        : entetes({"N° Compte", "Libellé", "Débit", "Crédit", "Solde débiteur", "Solde créditeur"}));
  auto solde = [&](Montant m) { return m == Montant{} ? std::string() : montant(m, dec); };
  std::vector<int> sous_totaux;
  for (const auto& l : b.lignes) {
    if (l.sous_total) sous_totaux.push_back(static_cast<int>(lignes.size()));
    std::vector<Cellule> row{l.numero, pdf::make_label_cell(l.libelle, l.sous_total ? "subtotal" : "")};
    if (!seul) {
      row.emplace_back(montant(l.debit, dec));
      row.emplace_back(montant(l.credit, dec));
    }
    row.emplace_back(solde(l.solde_debiteur));
    row.emplace_back(solde(l.solde_crediteur));
    lignes.push_back(std::move(row));
  }
  std::vector<Cellule> total{pdf::make_label_cell("TOTAL", "grand_total"), ""};
  if (!seul) {
    total.emplace_back(montant(b.totaux.total_debit, dec));
    total.emplace_back(montant(b.totaux.total_credit, dec));
  }
  total.emplace_back(montant(b.totaux.total_solde_debiteur, dec));
  total.emplace_back(montant(b.totaux.total_solde_crediteur, dec));
  lignes.push_back(std::move(total));
  auto t = std::make_shared<pdf::Tableau>(
      std::move(lignes), seul ? largeurs_mm({24, 90, 24, 24}) : largeurs_mm({22, 62, 20, 20, 20, 20}), 1);
  auto style = table_style_default();
  style.ajouter({"ALIGN", {2, 0}, {-1, -1}, std::string("RIGHT")});
  style.ajouter({"BACKGROUND", {0, -1}, {-1, -1}, pdf::Couleur::hex("#212529")});
  style.ajouter({"TEXTCOLOR", {0, -1}, {-1, -1}, pdf::BLANC});
  style.ajouter({"FONTNAME", {0, -1}, {-1, -1}, std::string("Helvetica-Bold")});
  for (int i : sous_totaux) {
    style.ajouter({"BACKGROUND", {0, i}, {-1, i}, pdf::Couleur::hex("#e7f1ff")});
    style.ajouter({"FONTNAME", {0, i}, {-1, i}, std::string("Helvetica-Bold")});
  }
  t->definir_style(style);
  return document(id, {t}, titre);
}

std::string excel_balance(const Balance& b, const IdentiteEdition& id, const std::string& titre_periode) {
  excel::Classeur wb;
  auto& ws = wb.ajouter_feuille("Balance");
  const bool seul = b.solde_seul();
  if (seul)
    entete_feuille(ws, {"N°", "Libellé", "Solde débiteur", "Solde créditeur"}, {14, 46, 20, 20});
  else
    entete_feuille(ws, {"N°", "Libellé", "Débit", "Crédit", "Solde débiteur", "Solde créditeur"},
                   {14, 40, 18, 18, 18, 18});
  int r = 2;
  auto valeur = [&](int col, Montant m, std::string_view type) {
    excel_style_cell(ws, r, col, m == Montant{} ? excel::Valeur{} : excel::Valeur(en_double(m)), type, false, "right",
                     FORMAT_MONTANT);
  };
  for (const auto& l : b.lignes) {
    const std::string_view type = l.sous_total ? "subtotal" : "";
    excel_style_cell(ws, r, 1, l.numero, type);
    excel_style_cell(ws, r, 2, l.libelle, type);
    int col = 3;
    if (!seul) {
      valeur(col++, l.debit, type);
      valeur(col++, l.credit, type);
    }
    valeur(col++, l.solde_debiteur, type);
    valeur(col++, l.solde_crediteur, type);
    ++r;
  }
  excel_style_cell(ws, r, 1, std::string(), "grand_total");
  excel_style_cell(ws, r, 2, std::string("TOTAL"), "grand_total");
  int col = 3;
  if (!seul) {
    montant_cellule(ws, r, col++, b.totaux.total_debit, "grand_total");
    montant_cellule(ws, r, col++, b.totaux.total_credit, "grand_total");
  }
  montant_cellule(ws, r, col++, b.totaux.total_solde_debiteur, "grand_total");
  montant_cellule(ws, r, col++, b.totaux.total_solde_crediteur, "grand_total");
  return enregistrer(wb, "Balance générale", titre_periode, id);
}

// ------------------------------------------------------------------ journals

void pdf_journaux(db::Connexion& c, int64_t societe_id, const EditionJournaux& ed, const IdentiteEdition& id,
                  const std::string& titre, std::ostream& sortie) {
  const int dec = edition::decimales_devise(id.soc());
  auto parcourir = [&](const std::function<void(const JournalEdition&, const LigneJournal&)>& f) {
    parcourir_journaux(c, societe_id, ed, f);
  };
  auto produire = [&](const std::function<void(std::shared_ptr<pdf::Flowable>)>& emettre) {
    BlocsEnFlux blocs(
        emettre,
        entetes({"Date", "Libellé écriture", "Compte", "Libellé ligne", "Pièce 1", "Pièce 2", "Débit", "Crédit"}),
        largeurs_mm({18, 38, 18, 40, 18, 18, 18, 18}), 6);
    const JournalEdition* courant = nullptr;
    parcourir([&](const JournalEdition& j, const LigneJournal& l) {
      if (courant != &j) {
        courant = &j;
        blocs.ouvrir(j.code, j.libelle);
      }
      blocs.ajouter({date_texte(l.date), pdf::make_label_cell(l.libelle_ecriture), l.compte,
                     pdf::make_label_cell(l.libelle_ligne), l.piece_1, l.piece_2, montant(l.debit, dec),
                     montant(l.credit, dec)});
    });
    blocs.fermer();
  };
  document_en_flux(id, produire, titre, sortie);
}

void excel_journaux(db::Connexion& c, int64_t societe_id, const EditionJournaux& ed, const IdentiteEdition& id,
                    const std::string& titre_periode, const std::string& chemin, int lignes_par_feuille) {
  excel::Classeur wb;
  auto& ws = wb.ajouter_feuille("Journal");
  entete_feuille(ws,
                 {"Journal", "Date", "Libellé écriture", "Compte", "Libellé ligne", "Pièce 1", "Pièce 2", "Débit",
                  "Crédit"},
                 {10, 12, 34, 12, 34, 14, 14, 16, 16});
  excel::ClasseurHabilleEnFlux sortie(wb, chemin, "Journal", titre_periode, id.cab(), id.soc(), id.exo(),
                                     lignes_par_feuille);
  LigneFeuille ligne{wb, {}};
  const JournalEdition* courant = nullptr;
  Montant debit, credit;
  auto entete = [&](const JournalEdition& j, bool suite) {
    ligne.cellule(1, j.code + " — " + j.libelle + (suite ? " (suite)" : ""), "subtotal");
    ligne.ecrire(sortie, 9);
  };
  auto cumul = [&](const std::string& libelle, Montant d, Montant cr) {
    for (int col = 1; col <= 6; ++col) ligne.cellule(col, std::string(), "total");
    ligne.cellule(7, libelle, "total");
    ligne.montant(8, d, "total");
    ligne.montant(9, cr, "total");
    ligne.ecrire(sortie);
  };
  FeuillesSuccessives suite(sortie, [&] { return courant != nullptr; }, [&] { cumul("À reporter", debit, credit); },
                            [&] {
                              entete(*courant, true);
                              cumul("Report", debit, credit);
                            });
  auto total = [&] {
    if (!courant) return;
    suite.place(1);
    cumul("Total " + courant->code, courant->total_debit, courant->total_credit);
  };
  parcourir_journaux(c, societe_id, ed, [&](const JournalEdition& j, const LigneJournal& l) {
    if (courant != &j) {
      total();
      courant = nullptr;
      suite.place(2);
      courant = &j;
      debit = credit = Montant{};
      entete(j, false);
    } else {
      suite.place(1);
    }
    ligne.texte(1, "");
    ligne.date(2, l.date);
    ligne.texte(3, l.libelle_ecriture);
    ligne.texte(4, l.compte);
    ligne.texte(5, l.libelle_ligne);
    ligne.texte(6, l.piece_1);
    ligne.texte(7, l.piece_2);
    ligne.montant(8, l.debit);
    ligne.montant(9, l.credit);
    ligne.ecrire(sortie);
    debit = debit + l.debit;
    credit = credit + l.credit;
  });
  total();
  sortie.fermer();
}

// ------------------------------------------------------------------ financial statements

namespace {

const pdf::StyleParagraphe STYLE_TITRE_ETAT{"Heading4", "Helvetica-BoldOblique", 10, 12, pdf::NOIR,
                                            pdf::Alignement::gauche, 10, 0};

std::shared_ptr<pdf::Paragraphe> titre_etat(const std::string& texte) {
  return std::make_shared<pdf::Paragraphe>("<b>" + pdf::echapper_markup(texte) + "</b>", STYLE_TITRE_ETAT);
}

// A statement table: its heading row (repeated on each page), rows typed by `types` (one per
// data row, "" for a plain row), amounts right-aligned below the heading.
std::shared_ptr<pdf::Tableau> tableau_etat(std::vector<std::vector<Cellule>> lignes, const std::vector<std::string>& types,
                                           std::vector<pdf::LargeurColonne> largeurs) {
  auto t = std::make_shared<pdf::Tableau>(std::move(lignes), std::move(largeurs), 1);
  t->definir_style(
      pdf::build_table_style_by_row_type(types, {pdf::Commande{"ALIGN", {1, 1}, {-1, -1}, std::string("RIGHT")}}));
  return t;
}

std::string type_ligne_bilan(const LigneBilan& r, const char* section) {
  if (r.is_section()) return section;
  if (r.is_grand_total()) return "grand_total";
  if (r.is_total()) return "total";
  return "";
}

std::string libelle_bilan(const LigneBilan& r) { return r.is_total() ? "= " + r.label : r.label; }

std::string type_ligne_cr(const LigneCr& r) {
  if (r.is_section()) return "section_produit";
  if (r.is_grand_total) return "grand_total";
  if (r.type == "subtotal") return "subtotal";
  if (r.type == "total" || r.type == "result") return "total";
  return "";
}

// A statement's warnings under its table, in red: the accounts no line takes, the notes.
const pdf::StyleParagraphe STYLE_ALERTE{"Alerte", "Helvetica-Bold", 9, 11, pdf::Couleur{0.77, 0.19, 0.19},
                                        pdf::Alignement::gauche, 4, 0};

void alertes_pdf(pdf::Story& story, const std::vector<std::string>& textes) {
  for (const auto& t : textes)
    if (!t.empty()) story.push_back(std::make_shared<pdf::Paragraphe>(pdf::echapper_markup(t), STYLE_ALERTE));
}

// The same below the last row of a sheet, one merged row each; returns the next free row.
int alertes_excel(Feuille& ws, int ligne, int colonnes, const std::vector<std::string>& textes) {
  bool premiere = true;
  for (const auto& t : textes) {
    if (t.empty()) continue;
    if (premiere) ++ligne;
    premiere = false;
    excel_style_cell(ws, ligne, 1, t, "alerte");
    ws.fusions.push_back({ligne, 1, ligne, colonnes});
    ++ligne;
  }
  return ligne;
}

std::string enregistrer_sans_sous_titre(excel::Classeur& wb, std::string_view titre, const IdentiteEdition& id) {
  excel::habiller_classeur(wb, titre, std::nullopt, id.cab(), id.soc(), id.exo());
  return wb.enregistrer();
}

// An amount cell of a statement sheet: empty for zero, still styled.
void montant_etat(Feuille& ws, int ligne, int col, std::optional<Montant> m, const std::string& type) {
  excel_style_cell(ws, ligne, col, m && *m != Montant{} ? excel::Valeur(en_double(*m)) : excel::Valeur{}, type, false,
                   "right", FORMAT_MONTANT);
}

void pct_etat(Feuille& ws, int ligne, int col, std::optional<double> pct, const std::string& type) {
  excel_style_cell(ws, ligne, col, pct ? excel::Valeur(*pct / 100.0) : excel::Valeur{}, type, false, "right", "0%");
}

}  // namespace

std::string pdf_bilan(const DonneesBilan& d, const IdentiteEdition& id, const std::string& titre) {
  const int dec = edition::decimales_devise(id.soc());
  pdf::Story story;
  auto bloc_bilan = [&](const char* titre_bloc, const std::vector<LigneBilan>& rows, bool actif) {
    story.push_back(titre_etat(titre_bloc));
    std::vector<std::vector<Cellule>> lignes;
    std::vector<std::string> types;
    lignes.push_back(actif ? entetes({"Libellé", "Brut", "Amort./Prov.", "Net N", "Net N-1"})
                           : entetes({"Libellé", "Net N", "Net N-1"}));
    for (const auto& r : rows) {
      auto type = type_ligne_bilan(r, actif ? "section_actif" : "section_passif");
      std::vector<Cellule> l{pdf::make_label_cell(libelle_bilan(r), type)};
      if (r.is_section()) {
        for (int i = 0; i < (actif ? 4 : 2); ++i) l.emplace_back("");
      } else {
        if (actif) {
          l.emplace_back(montant(r.brut, dec));
          l.emplace_back(montant(r.amort, dec));
        }
        l.emplace_back(montant(r.net_n, dec));
        l.emplace_back(montant(r.net_n1, dec));
      }
      lignes.push_back(std::move(l));
      types.push_back(type);
    }
    story.push_back(tableau_etat(std::move(lignes), types,
                                 actif ? largeurs_mm({76, 27, 27, 28, 28}) : largeurs_mm({116, 35, 35})));
    if (!actif) {
      alertes_pdf(story, {texte_non_repris(d.etats.non_repris_bilan, dec)});
      alertes_pdf(story, notes_resultat_anterieur(d.etats, dec));
    }
    story.push_back(std::make_shared<pdf::Espaceur>(1, 6 * MM));
  };
  bloc_bilan("ACTIF", d.etats.actif, true);
  bloc_bilan("PASSIF", d.etats.passif, false);
  story.push_back(titre_etat("COMPTE DE RÉSULTAT"));
  std::vector<std::vector<Cellule>> lignes{entetes({"Libellé", "Net N", "Net N-1"})};
  std::vector<std::string> types;
  for (const auto& r : d.etats.cr) {
    auto type = type_ligne_cr(r);
    std::vector<Cellule> l{pdf::make_label_cell(r.label, type)};
    if (r.is_section()) {
      l.emplace_back("");
      l.emplace_back("");
    } else {
      const auto p = r.imprime();
      l.emplace_back(montant(p.n, dec));
      l.emplace_back(montant(p.n1, dec));
    }
    lignes.push_back(std::move(l));
    types.push_back(type);
  }
  story.push_back(tableau_etat(std::move(lignes), types, largeurs_mm({116, 35, 35})));
  alertes_pdf(story, {texte_non_repris(d.etats.non_repris_cr, dec)});
  return document(id, std::move(story), titre);
}

std::string excel_bilan(const DonneesBilan& d, const IdentiteEdition& id) {
  const int dec = edition::decimales_devise(id.soc());
  excel::Classeur wb;
  auto feuille_bilan = [&](const char* nom, const std::vector<LigneBilan>& rows, bool actif) {
    auto& ws = wb.ajouter_feuille(nom);
    if (actif)
      entete_feuille(ws, {"Libellé", "Brut", "Amort./Prov.", "Net N", "Net N-1", "Variation", "Var %"},
                     {46, 18, 18, 18, 18, 16, 10});
    else
      entete_feuille(ws, {"Libellé", "Net N", "Net N-1", "Variation", "Var %"}, {52, 18, 18, 16, 10});
    int r = 2;
    for (const auto& row : rows) {
      auto type = type_ligne_bilan(row, actif ? "section_actif" : "section_passif");
      excel_style_cell(ws, r, 1, libelle_bilan(row), type);
      const bool sec = row.is_section();
      auto val = [&](Montant m) { return sec ? std::optional<Montant>() : std::optional<Montant>(m); };
      int col = 2;
      if (actif) {
        montant_etat(ws, r, col++, val(row.brut), type);
        montant_etat(ws, r, col++, val(row.amort), type);
      }
      montant_etat(ws, r, col++, val(row.net_n), type);
      montant_etat(ws, r, col++, val(row.net_n1), type);
      montant_etat(ws, r, col++, val(row.var_eur), type);
      pct_etat(ws, r, col, sec ? std::nullopt : row.var_pct, type);
      ++r;
    }
    const int colonnes = actif ? 7 : 5;
    r = alertes_excel(ws, r, colonnes, {texte_non_repris(d.etats.non_repris_bilan, dec)});
    if (!actif) alertes_excel(ws, r, colonnes, notes_resultat_anterieur(d.etats, dec));
  };
  feuille_bilan("Actif", d.etats.actif, true);
  feuille_bilan("Passif", d.etats.passif, false);
  auto& ws = wb.ajouter_feuille("Compte de résultat");
  entete_feuille(ws, {"Libellé", "Net N", "Net N-1", "Variation", "Var %"}, {52, 18, 18, 16, 10});
  int r = 2;
  for (const auto& row : d.etats.cr) {
    auto type = type_ligne_cr(row);
    const bool sec = row.is_section();
    excel_style_cell(ws, r, 1, row.label, type);
    const auto p = row.imprime();
    montant_etat(ws, r, 2, sec ? std::nullopt : std::optional(p.n), type);
    montant_etat(ws, r, 3, sec ? std::nullopt : std::optional(p.n1), type);
    montant_etat(ws, r, 4, sec ? std::nullopt : std::optional(p.var_eur), type);
    pct_etat(ws, r, 5, sec ? std::nullopt : p.var_pct, type);
    ++r;
  }
  alertes_excel(ws, r, 5, {texte_non_repris(d.etats.non_repris_cr, dec)});
  return enregistrer_sans_sous_titre(wb, "Bilan et compte de résultat", id);
}

namespace {

std::string type_ligne_sig(const RangSig& l) {
  if (l.is_total) return "grand_total";
  if (l.is_subtotal) return "subtotal";
  return "";
}

std::string libelle_sig(const RangSig& l) { return l.is_subtotal ? "= " + l.intitule : l.intitule; }

}  // namespace

std::string pdf_sig(const DonneesSig& d, const IdentiteEdition& id, const std::string& titre) {
  const int dec = edition::decimales_devise(id.soc());
  pdf::Story story;
  story.push_back(std::make_shared<pdf::Paragraphe>(
      pdf::echapper_markup("Période N : " + d.sig_periode_n + " — Période N-1 : " + d.sig_periode_n1), STYLE_NORMAL));
  story.push_back(espace_4mm());
  std::vector<std::vector<Cellule>> lignes{
      entetes({"Soldes intermédiaires", "Montant N", "%", "Montant N-1", "%", "Var N/N-1", "%"})};
  std::vector<std::string> types;
  for (const auto& l : d.sig_data) {
    auto type = type_ligne_sig(l);
    lignes.push_back({pdf::make_label_cell(libelle_sig(l), type), montant(l.montant_n, dec),
                      texte_part_sig(l.pct_n, d.sans_ca_n), montant(l.montant_n1, dec),
                      texte_part_sig(l.pct_n1, d.sans_ca_n1), montant(l.var, dec),
                      l.var_pct ? texte_pct_sig(*l.var_pct, 0) : std::string()});
    types.push_back(type);
  }
  story.push_back(tableau_etat(std::move(lignes), types, largeurs_mm({70, 24, 15, 24, 15, 24, 14})));
  alertes_pdf(story, {texte_non_repris(d.non_repris, dec)});
  return document(id, std::move(story), titre);
}

std::string excel_sig(const DonneesSig& d, const IdentiteEdition& id) {
  excel::Classeur wb;
  auto& ws = wb.ajouter_feuille("SIG");
  entete_feuille(ws, {"Soldes intermédiaires", "Montant N", "%", "Montant N-1", "%", "Var N/N-1", "%"},
                 {46, 18, 10, 18, 10, 18, 10});
  int r = 2;
  for (const auto& l : d.sig_data) {
    auto type = type_ligne_sig(l);
    excel_style_cell(ws, r, 1, libelle_sig(l), type);
    auto nombre = [&](int col, Montant m) {
      excel_style_cell(ws, r, col, en_double(m), type, false, "right", FORMAT_MONTANT);
    };
    nombre(2, l.montant_n);
    pct_etat(ws, r, 3, l.pct_n, type);
    nombre(4, l.montant_n1);
    pct_etat(ws, r, 5, l.pct_n1, type);
    nombre(6, l.var);
    pct_etat(ws, r, 7, l.var_pct, type);
    ++r;
  }
  alertes_excel(ws, r, 7, {texte_non_repris(d.non_repris, edition::decimales_devise(id.soc()))});
  return enregistrer_sans_sous_titre(wb, "Soldes intermédiaires de gestion", id);
}

namespace {

struct SectionTft {
  const char* titre;
  const std::vector<RangTft>* lignes;
};

std::vector<SectionTft> sections_tft(const DonneesTft& d) {
  return {{"ACTIVITÉS OPÉRATIONNELLES", &d.operationnel},
          {"ACTIVITÉS D'INVESTISSEMENT", &d.investissement},
          {"ACTIVITÉS DE FINANCEMENT", &d.financement}};
}

struct SyntheseTft {
  const char* libelle;
  const char* type;
  Montant n, n1;
};

std::vector<SyntheseTft> synthese_tft(const DonneesTft& d) {
  return {{"Variation nette de trésorerie", "total", d.variation_n, d.variation_n1},
          {"Trésorerie d'ouverture", "", d.tresorerie_ouverture_n, d.tresorerie_ouverture_n1},
          {"Trésorerie de clôture", "grand_total", d.tresorerie_cloture_n, d.tresorerie_cloture_n1}};
}

}  // namespace

std::string pdf_tft(const DonneesTft& d, const IdentiteEdition& id, const std::string& titre) {
  const int dec = edition::decimales_devise(id.soc());
  pdf::Story story;
  for (const auto& s : sections_tft(d)) {
    story.push_back(titre_etat(s.titre));
    std::vector<std::vector<Cellule>> lignes{entetes({"Libellé", "Montant N", "Montant N-1"})};
    std::vector<std::string> types;
    for (const auto& l : *s.lignes) {
      std::string type = l.is_total ? "total" : "";
      lignes.push_back({pdf::make_label_cell(l.libelle, type), montant(l.montant_n, dec), montant(l.montant_n1, dec)});
      types.push_back(type);
    }
    story.push_back(tableau_etat(std::move(lignes), types, largeurs_mm({116, 35, 35})));
    story.push_back(espace_4mm());
  }
  story.push_back(titre_etat("SYNTHÈSE"));
  std::vector<std::vector<Cellule>> lignes{entetes({"Synthèse", "Montant N", "Montant N-1"})};
  std::vector<std::string> types;
  for (const auto& s : synthese_tft(d)) {
    lignes.push_back({pdf::make_label_cell(s.libelle, s.type), montant(s.n, dec), montant(s.n1, dec)});
    types.push_back(s.type);
  }
  story.push_back(tableau_etat(std::move(lignes), types, largeurs_mm({116, 35, 35})));
  return document(id, std::move(story), titre);
}

std::string excel_tft(const DonneesTft& d, const IdentiteEdition& id) {
  excel::Classeur wb;
  auto& ws = wb.ajouter_feuille("TFT");
  entete_feuille(ws, {"Flux de trésorerie", "Montant N", "Montant N-1"}, {52, 18, 18});
  int r = 2;
  auto titre = [&](const std::string& texte) {
    excel_style_cell(ws, r, 1, texte, "section_produit");
    ws.fusions.push_back({r, 1, r, 3});
    ++r;
  };
  auto ligne = [&](const std::string& libelle, const std::string& type, Montant n, Montant n1) {
    excel_style_cell(ws, r, 1, libelle, type);
    excel_style_cell(ws, r, 2, en_double(n), type, false, "right", FORMAT_MONTANT);
    excel_style_cell(ws, r, 3, en_double(n1), type, false, "right", FORMAT_MONTANT);
    ++r;
  };
  for (const auto& s : sections_tft(d)) {
    titre(s.titre);
    for (const auto& l : *s.lignes) ligne(l.libelle, l.is_total ? "total" : "", l.montant_n, l.montant_n1);
  }
  titre("SYNTHÈSE");
  for (const auto& s : synthese_tft(d)) ligne(s.libelle, s.type, s.n, s.n1);
  return enregistrer_sans_sous_titre(wb, "Tableau des flux de trésorerie", id);
}

}  // namespace sorvane::etats
