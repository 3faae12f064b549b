// Totals of an invoicing document, in its two modes, as plain functions over plain records
// (no database): the caller loads the lines and tax rows, calls, and writes back.
//
// Simple mode: line HT rounded to the cent, ties away from zero; each ticked tax assessed
// once on the document HT. e-MECeF mode: whole francs, ties to even (the tax authority's
// convention, also that of the control total); VAT per fiscal group, the specific tax (TS)
// per line and inside its line's VAT base, the AIB on HT + TS, added to the amount due.
// Credit notes compute like invoices, with positive amounts. Thread-safe, no state.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "app/valeurs/decimal.hpp"
#include "app/facturation/models.hpp"

namespace sorvane::facturation {

// To the cent, ties away from zero (simple mode): 0.125 → 0.13; always two decimals.
Decimal _arrondir(const Decimal& valeur);
// To the whole franc, ties to even (e-MECeF mode): 2.5 → 2, 3.5 → 4.
Decimal _arrondir_dgi(const Decimal& valeur);

// Simple mode: a line's unit price HT before it was rounded to the cent (a catalogue price all
// taxes included divided by 1 + the rates), by line id. The stored column keeps the cent; the
// line's HT is computed from this price, so that 1 000 TTC × 3 at 18 % gives 2 542.37, not
// 3 × 847.46.
using PrixExacts = std::map<int64_t, Decimal>;

// Simple mode: stores the line's HT after discount, rounded by _arrondir, and returns it;
// computed from `prix_exact` when given, else from the stored unit price.
Decimal calculer_ligne(LigneFacture& ligne, const std::optional<Decimal>& prix_exact = std::nullopt);

// The unit price HT behind a line's computed HT: total_ht ÷ (quantity × (1 − discount ÷ 100));
// none when the line has no HT yet, no quantity, or a full discount. A line computed again from
// it keeps its HT, and a share of it (a credit note) gets its share of that HT.
std::optional<Decimal> prix_exact_depuis_total(const LigneFacture& ligne);

// Simple mode: fills every line's `total_ht`, every applied-tax row's `montant` and the five
// totals of `facture`. Adds and removes no row.
void calculer_facture(Facture& facture, std::vector<LigneFacture>& lignes, std::vector<FactureTaxeAppliquee>& taxes,
                      const PrixExacts& prix_exacts = {});

// What the e-MECeF computation needs of the settings tables.
struct ReferentielEmecef {
  // A fiscal group by id, whatever its active flag; nullopt when it no longer exists.
  std::function<std::optional<GroupeFiscal>(int64_t)> groupe;
  // The first AIB rate of that code, whatever its active flag.
  std::function<std::optional<AIBTaux>(const std::string&)> aib;
  // The account of the société's specific tax, when set.
  std::optional<int64_t> ts_compte_id;
};

// e-MECeF mode: fills every line's `total_ht` and `prix_unitaire_ht` and the five totals of
// `facture`, and returns the applied-tax rows that replace all of the document's earlier
// ones, in order: one VAT row per fiscal group with positive VAT (in the order the groups
// first appear), the TS row when the TS total is positive, the AIB row when positive. The
// rows carry `facture_id` and no key.
std::vector<FactureTaxeAppliquee> calculer_facture_emecef(Facture& facture, std::vector<LigneFacture>& lignes,
                                                          const ReferentielEmecef& ref);

// The label of a fiscal group's VAT row: « TVA collectée (B — 18 %) ».
std::string libelle_tva_groupe(const GroupeFiscal& groupe);

// The whole-franc unit price TTC of an e-MECeF line: line TTC / quantity, by _arrondir_dgi
// (0 for a zero quantity). The price sent to the service and the control total use it.
Decimal prix_unitaire_ttc_dgi(const LigneFacture& ligne);

}  // namespace sorvane::facturation
