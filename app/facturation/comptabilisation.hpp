// The sale entry of an issued invoice or credit note, planned as plain data: the client line
// (net to pay), one line per sales account (its lines' HT summed, in first-appearance order),
// one line per applied tax; a credit note swaps every side. A tax withheld by the client in the
// simple mode sits on the client's side. All or nothing: when an account is missing the plan
// lists what is missing and holds no line. The writing of the plan is in depot.hpp.
// Pure functions, thread-safe.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/facturation/models.hpp"

namespace sorvane::facturation {

struct LigneEcritureVente {
  int ordre = 0;
  int64_t compte_id = 0;
  std::string libelle;
  Montant debit;
  Montant credit;
};

struct PlanEcritureVente {
  std::string libelle;  // "Facture FA-2025-00001 — Client"
  std::string numero_piece;
  Montant montant;  // the client line's amount
  std::optional<std::string> piece_2;  // the DGI code of a normalised invoice
  std::vector<LigneEcritureVente> lignes;
  // What the posting needs and does not find, in the order found; empty when the plan is whole.
  std::vector<std::string> comptes_manquants;
};

// Plans the entry. `compte_existe` tells whether an account id names an account of the
// société: an id that names none is reported like an empty one.
PlanEcritureVente planifier_ecriture_vente(const Facture& facture, const std::vector<LigneFacture>& lignes,
                                           const std::vector<FactureTaxeAppliquee>& taxes,
                                           const std::function<bool(int64_t)>& compte_existe);

// Why the document cannot give a balanced entry, in French, or nullopt when it can: a negative
// amount (net to pay, a sales account's total, a tax), or a total that no row carries (the VAT
// of a line without fiscal group). Checked before the document is sent or written.
std::optional<std::string> refus_comptabilisation(const Facture& facture, const std::vector<LigneFacture>& lignes,
                                                  const std::vector<FactureTaxeAppliquee>& taxes);

}  // namespace sorvane::facturation
