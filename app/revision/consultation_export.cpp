#include "app/revision/consultation_export.hpp"

#include "app/excel/classeur.hpp"
#include "app/excel/utils_excel.hpp"
#include "app/pdf/utils_pdf.hpp"
#include "app/comptabilite/exercices.hpp"

namespace sorvane::revision {

namespace {

double en_reel(Montant m) { return static_cast<double>(m.centimes()) / 100.0; }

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

std::string classeur_consultation(const std::string& numero_compte, const ParcoursConsultation& lignes,
                                  const std::string& titre, const std::string& sous_titre) {
  excel::Classeur wb;
  auto& ws = wb.ajouter_feuille(numero_compte.substr(0, 31));
  ws.ecrire(1, 1, titre);
  ws.ecrire(2, 1, sous_titre);
  excel::Format entete;
  entete.police.gras = true;
  entete.police.couleur = "FFFFFF";
  entete.remplissage = "2D3748";
  const auto& entetes = entetes_export_consultation();
  for (std::size_t i = 0; i < entetes.size(); ++i) ws.ecrire(4, static_cast<int>(i) + 1, entetes[i], entete);
  int r = 5;
  auto texte = [&](int col, const std::string& t) {
    if (!t.empty()) ws.ecrire(r, col, excel::texte_xml_permis(t));
  };
  lignes([&](const LigneConsultation& l) {
    ws.ecrire(r, 1, excel::valeur_date(l.date));
    texte(2, l.journal_code);
    texte(3, l.libelle);
    texte(4, l.is_multi ? l.piece_1.value_or("") : l.numero_piece.value_or(""));
    texte(5, l.piece_2.value_or(""));
    ws.ecrire(r, 6, montant_ou_vide(l.debit));
    ws.ecrire(r, 7, montant_ou_vide(l.credit));
    ws.ecrire(r, 8, en_reel(l.solde));
    ws.ecrire(r, 9, excel::valeur_date(l.echeance));
    texte(10, l.lettrage.value_or(""));
    ++r;
  });
  const double largeurs[] = {13, 13, 42, 13, 13, 14, 14, 14, 13, 13};
  for (int c = 0; c < 10; ++c) ws.largeurs[c + 1] = largeurs[c];
  return wb.enregistrer();
}

std::string pdf_consultation(const edition::CabinetEdition& cabinet, const edition::SocieteEdition& societe,
                             const ParcoursConsultation& parcours, const std::string& titre, const std::string& sous_titre) {
  std::vector<std::vector<pdf::Cellule>> lignes;
  const auto& entetes = entetes_export_consultation();
  lignes.emplace_back(entetes.begin(), entetes.end());
  auto montant = [](Montant m) { return m.centimes() == 0 ? std::string() : pdf::montant_pdf_centimes(m.centimes(), 2); };
  parcours([&](const LigneConsultation& l) {
    std::vector<pdf::Cellule> c;
    c.emplace_back(date_fr(l.date));
    c.emplace_back(l.journal_code);
    c.emplace_back(pdf::make_label_cell(l.libelle));
    c.emplace_back(l.is_multi ? l.piece_1.value_or("") : l.numero_piece.value_or(""));
    c.emplace_back(l.piece_2.value_or(""));
    c.emplace_back(montant(l.debit));
    c.emplace_back(montant(l.credit));
    c.emplace_back(pdf::montant_pdf_centimes(l.solde.centimes(), 2, "0,00"));
    c.emplace_back(date_ou_vide(l.echeance));
    c.emplace_back(l.lettrage.value_or(""));
    lignes.push_back(std::move(c));
  });
  std::vector<pdf::LargeurColonne> largeurs;
  for (double mm : {20.0, 14.0, 75.0, 25.0, 20.0, 25.0, 25.0, 27.0, 20.0, 18.0}) largeurs.emplace_back(mm * pdf::MM);
  const std::size_t n = lignes.size() - 1;
  auto table = std::make_shared<pdf::Tableau>(std::move(lignes), std::move(largeurs), 1);
  table->definir_style(pdf::build_table_style_by_row_type(std::vector<std::string>(n), {}, &cabinet));
  pdf::OptionsDocument options;
  options.title = titre;
  options.subtitle = sous_titre;
  options.orientation = "landscape";
  options.societe = &societe;
  return pdf::build_pdf_document(&cabinet, {table}, options);
}

}  // namespace sorvane::revision
