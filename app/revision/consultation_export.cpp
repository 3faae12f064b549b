/*
 * Two renderers pull the same walk of ledger rows and turn each row into ten cells as it arrives,
 * one for a streaming workbook writer, the other for a streaming PDF table. Both take their
 * headings from one static list, so headings, widths and the order of the cells must change
 * together in both functions. Neither keeps the rows: the workbook refills a single row buffer,
 * and the PDF moves each new row into its table. The calling order matters in both: headings
 * first, then the walk, then the closing call.
 */
#include "app/revision/consultation_export.hpp"

#include <deque>

#include "app/excel/classeur.hpp"
#include "app/excel/utils_excel.hpp"
#include "app/pdf/utils_pdf.hpp"
#include "app/comptabilite/exercices.hpp"

namespace sorvane::revision {

namespace {

double en_reel(Montant m) { return static_cast<double>(m.centimes()) / 100.0; }

// A zero debit or credit becomes an empty cell. The running balance does not go through here, so a
// zero balance still appears as a number.
excel::Valeur montant_ou_vide(Montant m) {
  if (m.centimes() == 0) return std::monostate{};
  return en_reel(m);
}

std::string date_ou_vide(const std::optional<std::chrono::year_month_day>& d) { return d ? date_fr(*d) : ""; }

}  // namespace

const std::vector<std::string>& entetes_export_consultation() {
  static const std::vector<std::string> e{"Date",  "Journal", "Libellé", "Pièce 1",  "Pièce 2",
                                          "Débit", "Crédit",  "Solde",   "Échéance", "Lettrage"};
  return e;
}

void classeur_consultation(const std::string& numero_compte, const ParcoursConsultation& lignes,
                           const std::string& titre, const std::string& sous_titre, const std::string& chemin) {
  excel::Classeur wb;
  // Excel refuses sheet names longer than 31 characters.
  auto& ws = wb.ajouter_feuille(numero_compte.substr(0, 31));
  ws.ecrire(1, 1, titre);
  ws.ecrire(2, 1, sous_titre);
  excel::Format entete;
  entete.police.gras = true;
  entete.police.couleur = "FFFFFF";
  entete.remplissage = "2D3748";
  const auto& entetes = entetes_export_consultation();
  // Columns are numbered from 1, hence the shift; row 3 is left blank between the subtitle and the
  // headings.
  for (std::size_t i = 0; i < entetes.size(); ++i) ws.ecrire(4, static_cast<int>(i) + 1, entetes[i], entete);
  const double largeurs[] = {13, 13, 42, 13, 13, 14, 14, 14, 13, 13};
  for (int c = 0; c < 10; ++c) ws.largeurs[c + 1] = largeurs[c];
  excel::EcrivainClasseur ecrivain(wb, chemin);
  ecrivain.ouvrir_feuille(ws);
  // A full sheet goes on on the next one, under the same headings; the balance runs on.
  std::deque<excel::Feuille> suites;
  // One buffer serves every row, so each column must be assigned on each pass, even to an empty
  // value; otherwise the cell of the previous row would be written again.
  std::vector<excel::Cellule> ligne(10);
  auto texte = [&](int col, const std::string& t) {
    ligne[static_cast<std::size_t>(col - 1)].valeur =
        t.empty() ? excel::Valeur(std::monostate{}) : excel::Valeur(excel::texte_xml_permis(t));
  };
  lignes([&](const LigneConsultation& l) {
    // The test comes before the row is added, so a ledger that exactly fills a sheet opens no
    // empty one after it. With no continuation yet the size is 0, which gives number 2. A deque
    // leaves earlier sheets in place as it grows, so references to them stay valid.
    if (ecrivain.lignes_restantes() == 0)
      ecrivain.ouvrir_feuille(
          suites.emplace_back(ws, excel::nom_feuille_suite(ws.nom(), static_cast<int>(suites.size()) + 2)));
    ligne[0].valeur = excel::valeur_date(l.date);
    texte(2, l.journal_code);
    texte(3, l.libelle);
    texte(4, l.is_multi ? l.piece_1.value_or("") : l.numero_piece.value_or(""));
    texte(5, l.piece_2.value_or(""));
    ligne[5].valeur = montant_ou_vide(l.debit);
    ligne[6].valeur = montant_ou_vide(l.credit);
    ligne[7].valeur = en_reel(l.solde);
    ligne[8].valeur = excel::valeur_date(l.echeance);
    texte(10, l.lettrage.value_or(""));
    ecrivain.ajouter_ligne(ligne);
  });
  ecrivain.fermer();
}

void pdf_consultation(const edition::CabinetEdition& cabinet, const edition::SocieteEdition& societe,
                      const ParcoursConsultation& parcours, const std::string& titre, const std::string& sous_titre,
                      std::ostream& sortie) {
  const auto& entetes = entetes_export_consultation();
  std::vector<pdf::LargeurColonne> largeurs;
  // The ten widths add up to 269 mm, which fits in the 297 mm of a landscape A4 page with 28 mm
  // left for the margins.
  for (double mm : {20.0, 14.0, 75.0, 25.0, 20.0, 25.0, 25.0, 27.0, 20.0, 18.0}) largeurs.emplace_back(mm * pdf::MM);
  // Every row is of the plain type: the style does not depend on the number of rows.
  const auto style = pdf::build_table_style_by_row_type({}, {}, &cabinet);
  auto montant = [](Montant m) { return m.centimes() == 0 ? std::string() : pdf::montant_pdf_centimes(m.centimes(), 2); };
  // The table is local to the producer, so a second pass starts from a fresh one. The walk must
  // therefore give the same rows each time it is called.
  auto produire = [&](const std::function<void(std::shared_ptr<pdf::Flowable>)>& emettre) {
    pdf::TableauEnFlux table(emettre, std::vector<pdf::Cellule>(entetes.begin(), entetes.end()), largeurs, style);
    parcours([&](const LigneConsultation& l) {
      std::vector<pdf::Cellule> c;
      c.reserve(10);
      c.emplace_back(date_fr(l.date));
      c.emplace_back(l.journal_code);
      c.emplace_back(pdf::make_label_cell(l.libelle));
      c.emplace_back(l.is_multi ? l.piece_1.value_or("") : l.numero_piece.value_or(""));
      c.emplace_back(l.piece_2.value_or(""));
      c.emplace_back(montant(l.debit));
      c.emplace_back(montant(l.credit));
      // The balance bypasses the lambda above, which would blank a zero.
      c.emplace_back(pdf::montant_pdf_centimes(l.solde.centimes(), 2, "0,00"));
      c.emplace_back(date_ou_vide(l.echeance));
      c.emplace_back(l.lettrage.value_or(""));
      table.ajouter(std::move(c));
    });
    table.terminer();
  };
  pdf::OptionsDocument options;
  options.title = titre;
  options.subtitle = sous_titre;
  options.orientation = "landscape";
  options.societe = &societe;
  pdf::build_pdf_document_en_flux(&cabinet, produire, sortie, options);
}

}  // namespace sorvane::revision
