/*
 * Lays out already computed balances and open items as two PDFs and a workbook, each returned
 * whole in a string. Both balance renderings walk the accounts in the order given and close with
 * the record's own totals, which are printed and not summed again here. The PDF turns amounts into
 * text with the currency's decimals, while the workbook keeps numeric cells. The reminder letter
 * takes its subject, its wording and its deadline from the same level, then stacks header, text,
 * table and closing in reading order. No state is shared beyond constant paragraph styles.
 */
#include "app/revision/balance_agee_editions.hpp"

#include "app/comptabilite/exercices.hpp"
#include "app/etats/rendus.hpp"
#include "app/excel/utils_excel.hpp"
#include "app/pdf/utils_pdf.hpp"

namespace sorvane::revision {

namespace {

using pdf::Cellule;
using pdf::MM;

std::string montant(Montant m, int dec) { return pdf::montant_pdf_centimes(m.centimes(), dec); }

// An account never reminded gives an empty cell; otherwise day and level share one text, such as
// "12/03/2024 (niveau 2)". The workbook splits the same two values over two columns instead.
std::string relance_texte(const std::optional<Relance>& r) {
  if (!r) return "";
  return date_fr(r->date_relance) + " (niveau " + std::to_string(r->niveau) + ")";
}

// The text is read as markup, so tags such as <b> take effect. Names, addresses and other data
// must go through x() first, or a "&" or "<" in them would be taken as markup.
std::shared_ptr<pdf::Flowable> para(const std::string& markup, const pdf::StyleParagraphe& s) {
  return std::make_shared<pdf::Paragraphe>(markup, s);
}
std::shared_ptr<pdf::Flowable> espace(double mm) { return std::make_shared<pdf::Espaceur>(0, mm * MM); }
std::string x(const std::string& s) { return pdf::echapper_markup(s); }

const pdf::StyleParagraphe NORMAL{"RelanceNormal", "Helvetica", 10, 13.5, pdf::NOIR, pdf::Alignement::gauche, 0, 4};
const pdf::StyleParagraphe PETIT{"RelancePetit", "Helvetica", 8.5, 11, pdf::Couleur{0.29, 0.33, 0.41},
                                 pdf::Alignement::gauche, 0, 0};
const pdf::StyleParagraphe DROITE{"RelanceDroite", "Helvetica", 10, 13, pdf::NOIR, pdf::Alignement::droite, 0, 0};
const pdf::StyleParagraphe OBJET{"RelanceObjet", "Helvetica-Bold", 10, 13, pdf::NOIR, pdf::Alignement::gauche, 0, 6};

// The body of the letter for each level: opening, then closing paragraph.
struct Texte {
  std::string ouverture, cloture;
};
// Both paragraphs are plain text: the letter escapes them whole through x(), so a tag added here
// would be printed as written. `total` comes with its currency already appended. Levels other than
// 2 and 3 get the first reminder, whose wording sets no deadline and leaves `date_limite` unused.
Texte texte_niveau(int niveau, const std::string& total, const std::string& date_limite) {
  switch (niveau) {
    case 2:
      return {"Malgré notre premier rappel, nous constatons que les factures ci-dessous restent impayées à ce jour, "
              "pour un total de " + total + ".",
              "Nous vous prions de bien vouloir procéder à leur règlement sans délai, et au plus tard le " +
                  date_limite + ". Si votre paiement a été effectué entre-temps, nous vous remercions de ne pas "
                  "tenir compte de ce courrier."};
    case 3:
      return {"En dépit de nos précédentes relances, les factures ci-dessous demeurent impayées, pour un total de " +
                  total + ".",
              "Par la présente, nous vous mettons en demeure de régler cette somme au plus tard le " + date_limite +
                  ". À défaut, nous nous réservons le droit d'engager toute procédure utile au recouvrement de notre "
                  "créance, sans autre avis."};
    default:
      return {"Sauf erreur de notre part, les factures ci-dessous n'ont pas encore été réglées à ce jour, pour un "
              "total de " + total + ".",
              "Nous vous remercions de bien vouloir en effectuer le règlement dans les meilleurs délais. Si votre "
              "paiement a été effectué entre-temps, nous vous prions de ne pas tenir compte de ce courrier."};
  }
}

}  // namespace

std::string titre_balance_agee(const BalanceAgee& b) {
  return std::string("Balance âgée des ") + texte_tiers(b.tiers) + " au " + date_fr(b.au);
}

// Falls back to the first reminder for the same levels as texte_niveau does, so the subject and
// the body of a letter agree. A new level has to be added in both, and in the deadline computed by
// pdf_lettre_relance.
std::string libelle_niveau_relance(int niveau) {
  if (niveau == 2) return "Deuxième rappel";
  if (niveau == 3) return "Mise en demeure";
  return "Premier rappel";
}

// Each row must have as many cells as there are widths: account and label, seven amounts, and for
// customers the last reminder, so 10 columns for customers and 9 for suppliers. The header, the
// account rows, the total row and the widths each test `clients` for that last column and must
// change together.
std::string pdf_balance_agee(const BalanceAgee& b, const edition::CabinetEdition& cabinet,
                             const edition::SocieteEdition& societe) {
  const int dec = edition::decimales_devise(&societe);
  const bool clients = b.tiers == Tiers::clients;
  std::vector<std::vector<Cellule>> lignes;
  std::vector<Cellule> entete{"Compte", "Libellé"};
  for (const char* t : LIBELLES_TRANCHES) entete.emplace_back(t);
  entete.emplace_back(LIBELLE_NON_AFFECTES);
  entete.emplace_back("Total");
  if (clients) entete.emplace_back("Dernière relance");
  lignes.push_back(std::move(entete));
  // Appends the seven amount cells in header order: five buckets, the unallocated amount, then
  // their sum from total(). Account rows and the total row both use it, which keeps their columns
  // aligned.
  auto montants = [&](std::vector<Cellule>& row, const MontantsParTranche& m) {
    for (const auto& v : m.tranches) row.emplace_back(montant(v, dec));
    row.emplace_back(montant(m.non_affectes, dec));
    row.emplace_back(montant(m.total(), dec));
  };
  for (const auto& l : b.lignes) {
    std::vector<Cellule> row{l.numero, pdf::make_label_cell(l.libelle)};
    montants(row, l.montants);
    if (clients) row.emplace_back(relance_texte(l.derniere_relance));
    lignes.push_back(std::move(row));
  }
  std::vector<Cellule> total{pdf::make_label_cell("TOTAL", "grand_total"), ""};
  montants(total, b.totaux);
  if (clients) total.emplace_back("");
  lignes.push_back(std::move(total));
  std::vector<pdf::LargeurColonne> largeurs{20 * MM, 44 * MM};
  // The bound is inclusive: with 5 buckets, i runs from 0 to 6 and gives seven widths, for the
  // buckets, the unallocated amount and the total. The customer table is then 20 + 44 + 7 × 24 +
  // 26 = 258 mm wide.
  for (int i = 0; i <= NB_TRANCHES + 1; ++i) largeurs.emplace_back(24 * MM);
  if (clients) largeurs.emplace_back(26 * MM);
  auto t = std::make_shared<pdf::Tableau>(std::move(lignes), std::move(largeurs), 1);
  auto style = etats::table_style_default();
  // Cells are addressed as column then row, from 0, with -1 for the last. Columns 2 to 8 are the
  // amounts, so the reminder column (9) keeps the default alignment. The next three commands
  // target row -1, which is why the total must stay the last row pushed.
  style.ajouter({"ALIGN", {2, 0}, {NB_TRANCHES + 3, -1}, std::string("RIGHT")});
  style.ajouter({"BACKGROUND", {0, -1}, {-1, -1}, pdf::Couleur::hex("#212529")});
  style.ajouter({"TEXTCOLOR", {0, -1}, {-1, -1}, pdf::BLANC});
  style.ajouter({"FONTNAME", {0, -1}, {-1, -1}, std::string("Helvetica-Bold")});
  t->definir_style(style);
  pdf::Story story;
  // The table still follows this sentence, reduced to its header and total rows.
  if (b.lignes.empty())
    story.push_back(para("Aucun montant ouvert à cette date.", NORMAL));
  story.push_back(t);
  pdf::OptionsDocument o;
  o.title = titre_balance_agee(b) + " — " + societe.raison_sociale;
  o.orientation = "landscape";
  o.societe = &societe;
  return pdf::build_pdf_document(&cabinet, std::move(story), o);
}

std::string classeur_balance_agee(const BalanceAgee& b, const edition::CabinetEdition& cabinet,
                                  const edition::SocieteEdition& societe) {
  const bool clients = b.tiers == Tiers::clients;
  excel::Classeur wb;
  auto& ws = wb.ajouter_feuille("Balance âgée");
  int col = 1;
  // Writes one heading and its width, then moves to the next column. The order of the calls
  // therefore fixes the column numbers, which the data rows below write as constants: 1 and 2 for
  // the account, 3 to 9 for the amounts, 10 and 11 for the reminder.
  auto entete = [&](const std::string& t, double largeur) {
    etats::excel_style_cell(ws, 1, col, t, "header", false, "center");
    ws.largeurs[col++] = largeur;
  };
  entete("Compte", 14);
  entete("Libellé", 36);
  for (const char* t : LIBELLES_TRANCHES) entete(t, 16);
  entete(LIBELLE_NON_AFFECTES, 18);
  entete("Total", 16);
  if (clients) {
    entete("Dernière relance", 14);
    entete("Niveau", 8);
  }
  ws.volet_fige = std::make_pair(2, 1);
  int r = 2;
  // Writes on the current row, since `r` is captured by reference: it must be called before `r`
  // advances. Buckets fill columns 3 to 7, the unallocated amount 8 and the total 9.
  auto montants = [&](const MontantsParTranche& m, std::string_view type) {
    int c = 3;
    for (const auto& v : m.tranches)
      etats::excel_style_cell(ws, r, c++, excel::valeur_montant(v), type, false, "right", "#,##0.00");
    etats::excel_style_cell(ws, r, c++, excel::valeur_montant(m.non_affectes), type, false, "right", "#,##0.00");
    etats::excel_style_cell(ws, r, c, excel::valeur_montant(m.total()), type, false, "right", "#,##0.00");
  };
  for (const auto& l : b.lignes) {
    etats::excel_style_cell(ws, r, 1, l.numero);
    etats::excel_style_cell(ws, r, 2, l.libelle);
    montants(l.montants, "");
    // A customer never reminded gets no cell in these two columns. With 5 buckets they are 5 + 5 =
    // 10 for the day, stored as a date value, and 5 + 6 = 11 for the level, stored as a number.
    if (clients && l.derniere_relance) {
      etats::excel_style_cell(ws, r, NB_TRANCHES + 5, excel::valeur_date(l.derniere_relance->date_relance), "", false,
                              "center", excel::FORMAT_DATE);
      etats::excel_style_cell(ws, r, NB_TRANCHES + 6, static_cast<double>(l.derniere_relance->niveau), "", false,
                              "center");
    }
    ++r;
  }
  // After the loop `r` is the first free row: three accounts fill rows 2 to 4 and the total goes
  // on row 5, or on row 2 when there are none.
  etats::excel_style_cell(ws, r, 1, std::string(), "grand_total");
  etats::excel_style_cell(ws, r, 2, std::string("TOTAL"), "grand_total");
  montants(b.totaux, "grand_total");
  excel::habiller_classeur(wb, titre_balance_agee(b), std::nullopt, &cabinet, &societe);
  return wb.enregistrer();
}

std::string pdf_lettre_relance(const LettreRelance& l) {
  const int dec = edition::decimales_devise(&l.societe);
  const std::string devise = l.societe.devise.empty() ? "XOF" : l.societe.devise;
  const std::string total = montant(l.total, dec) + " " + devise;
  // The deadline is counted in calendar days through sys_days, so month ends carry over: a letter
  // of 25/03/2024 gives 02/04/2024 at level 3 (8 days) and 09/04/2024 otherwise (15 days).
  const std::chrono::year_month_day limite{std::chrono::sys_days{l.date} + std::chrono::days{l.niveau == 3 ? 8 : 15}};
  const auto texte = texte_niveau(l.niveau, total, date_fr(limite));
  pdf::Story story;
  if (l.logo) {
    try {
      // The image is built before anything is pushed, so a failure here leaves neither the logo
      // nor its spacing in the letter.
      story.push_back(pdf::_image_bornee(*l.logo, 90, 36));
      story.push_back(espace(3));
    } catch (const std::exception&) {
      // An unreadable logo is left out: the letter stands without it.
    }
  }
  // The société on the left, the customer on the right, as on its invoices.
  pdf::Story emetteur{para("<b>" + x(l.societe.raison_sociale) + "</b>", NORMAL)};
  if (!l.societe.adresse.empty()) emetteur.push_back(para(x(l.societe.adresse), PETIT));
  if (!l.contacts.empty()) emetteur.push_back(para(x(l.contacts), PETIT));
  if (!l.societe.ifu.empty()) emetteur.push_back(para("IFU : " + x(l.societe.ifu), PETIT));
  pdf::Story client{para("<b>" + x(l.destinataire.nom) + "</b>", NORMAL)};
  if (l.destinataire.adresse) client.push_back(para(x(*l.destinataire.adresse), PETIT));
  client.push_back(para("Compte client : " + x(l.numero_compte), PETIT));
  // One row of two cells, each holding a stack of paragraphs, puts the blocks side by side. The
  // widths add up to 180 mm, the A4 width less the two 15 mm margins, as do those of the items
  // table below.
  auto haut = std::make_shared<pdf::Tableau>(std::vector<std::vector<Cellule>>{{Cellule(emetteur), Cellule(client)}},
                                             std::vector<pdf::LargeurColonne>{95 * MM, 85 * MM});
  haut->definir_style(pdf::StyleTableau({{"VALIGN", {0, 0}, {-1, -1}, std::string("TOP")},
                                         {"LEFTPADDING", {0, 0}, {-1, -1}, 0.0}}));
  story.push_back(haut);
  story.push_back(espace(8));
  story.push_back(para("Le " + date_fr(l.date), DROITE));
  story.push_back(espace(6));
  story.push_back(para("Objet : " + x(libelle_niveau_relance(l.niveau)) + " — factures impayées", OBJET));
  story.push_back(para("Madame, Monsieur,", NORMAL));
  story.push_back(para(x(texte.ouverture), NORMAL));
  story.push_back(espace(2));

  std::vector<std::vector<Cellule>> lignes{{"Date", "Pièce", "Libellé", "Échéance", "Jours de retard", "Montant dû"}};
  for (const auto& p : l.pieces) {
    // The amount of such a line is what remains of a lettering group, not a full invoice, and the
    // label tells the customer so.
    const std::string libelle = p.partiel ? p.libelle + " (reste à payer)" : p.libelle;
    // An item due on the letter's day (0) or later (negative) shows a dash, so no negative delay
    // is printed.
    lignes.push_back({date_fr(p.date_piece), p.piece, pdf::make_label_cell(libelle), date_fr(p.echeance),
                      p.jours_retard > 0 ? std::to_string(p.jours_retard) : std::string("—"),
                      montant(p.montant, dec)});
  }
  // This row lets the customer add the column up to the total: items of 1 000 and 500 with −200
  // unallocated lead to 1 300. It is dropped when the amount is nil.
  if (l.non_affectes != Montant{})
    lignes.push_back({pdf::make_label_cell(LIBELLE_NON_AFFECTES), "", "", "", "", montant(l.non_affectes, dec)});
  lignes.push_back({pdf::make_label_cell("TOTAL DÛ", "grand_total"), "", "", "", "", montant(l.total, dec)});
  auto t = std::make_shared<pdf::Tableau>(
      std::move(lignes),
      std::vector<pdf::LargeurColonne>{20 * MM, 26 * MM, 58 * MM, 20 * MM, 24 * MM, 32 * MM}, 1);
  auto style = etats::table_style_default();
  style.ajouter({"ALIGN", {4, 0}, {-1, -1}, std::string("RIGHT")});
  style.ajouter({"FONTSIZE", {0, 0}, {-1, -1}, 8.5});
  style.ajouter({"BACKGROUND", {0, -1}, {-1, -1}, pdf::Couleur::hex("#212529")});
  style.ajouter({"TEXTCOLOR", {0, -1}, {-1, -1}, pdf::BLANC});
  style.ajouter({"FONTNAME", {0, -1}, {-1, -1}, std::string("Helvetica-Bold")});
  t->definir_style(style);
  story.push_back(t);
  story.push_back(espace(6));
  story.push_back(para(x(texte.cloture), NORMAL));
  story.push_back(para("Nous vous prions d'agréer, Madame, Monsieur, l'expression de nos salutations distinguées.",
                       NORMAL));
  story.push_back(espace(10));
  story.push_back(para(x(l.signataire.empty() ? l.societe.raison_sociale : l.signataire), DROITE));
  story.push_back(para(x(l.societe.raison_sociale), DROITE));

  pdf::MiseEnPage mp;
  mp.marge_gauche = mp.marge_droite = mp.marge_haut = mp.marge_bas = 15 * MM;
  mp.titre = libelle_niveau_relance(l.niveau) + " — " + l.destinataire.nom;
  return pdf::construire_pdf(mp, std::move(story));
}

}  // namespace sorvane::revision
