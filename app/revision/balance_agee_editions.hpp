// The renderings of the aged balance (balance_agee.hpp): its landscape PDF and its workbook in the
// house style of the editions, and the reminder letter of one customer in the style of the
// société's documents (its identity on top, the customer's block, the letter, the open items).
//
// They read no database and no request: the caller fills the records. Everything is built in
// memory; layout and writer errors are thrown. Safe from several threads.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/pdf/contexte_edition.hpp"
#include "app/revision/balance_agee.hpp"

namespace sorvane::revision {

// "Balance âgée des clients au 31/03/2024" (or « des fournisseurs »).
std::string titre_balance_agee(const BalanceAgee& b);

std::string pdf_balance_agee(const BalanceAgee& b, const edition::CabinetEdition& cabinet,
                             const edition::SocieteEdition& societe);
// One sheet "Balance âgée": account, label, the five buckets and the total as numbers, the
// customers' last reminder (day and level), then the total row.
std::string classeur_balance_agee(const BalanceAgee& b, const edition::CabinetEdition& cabinet,
                                  const edition::SocieteEdition& societe);

// "Premier rappel", "Deuxième rappel", "Mise en demeure" for levels 1 to 3.
std::string libelle_niveau_relance(int niveau);

struct LettreRelance {
  edition::SocieteEdition societe;
  std::string contacts;           // the société's contacts line, may be empty
  std::optional<std::string> logo;  // a local image path, none without
  Destinataire destinataire;
  std::string numero_compte;
  std::chrono::year_month_day date{};
  int niveau = 1;                 // 1 to 3
  std::vector<PieceOuverte> pieces;  // the open invoices
  Montant non_affectes;              // payments and credit notes set against none (negative)
  Montant total;                     // what is owed: the invoices and the unallocated
  std::string signataire;         // the author's name
};

// The letter as a one- or several-page A4 PDF.
std::string pdf_lettre_relance(const LettreRelance& l);

}  // namespace sorvane::revision
