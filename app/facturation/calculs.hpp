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

// Simple mode: a line's TTC, its quantity × its unit price TTC × (1 − discount ÷ 100), to the
// cent (ties away from zero).
Montant ttc_ligne_simple(const Decimal& quantite, Montant prix_ttc, const Decimal& remise);
// The TTC of `quantite` of an origin line (a credit note's line): its share of the line's TTC,
// to the cent; crediting all of it gives the whole TTC back. None when the line has no TTC.
std::optional<Montant> part_du_ttc(const LigneFacture& origine, const Decimal& quantite);

// The unit price HT behind a line's computed HT: total_ht ÷ (quantity × (1 − discount ÷ 100));
// none when the line has no HT yet, no quantity, or a full discount. A line computed again from
// it keeps its HT, and a share of it (a credit note) gets its share of that HT.
std::optional<Decimal> prix_exact_depuis_total(const LigneFacture& ligne);

// Simple mode: fills every line's `total_ht`, every applied-tax row's `montant` and the five
// totals of `facture`. Adds and removes no row. When every line carries its TTC
// (`montant_ttc_ligne`: its price included the collected taxes), the document's TTC is the sum
// of its lines' and the HT is taken from it: TTC ÷ (1 + the collected rates), to the cent; each
// collected tax is assessed on that HT, the one of the highest rate taking what the rounding
// leaves, so that HT + taxes = TTC; the withheld ones are assessed on the HT. The lines' HT add
// up to the document's. Otherwise (lines priced HT) each line's HT is rounded, and each tax
// assessed on their sum.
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
  // A credit note: the AIB row of the invoice it credits, whose rate, label and account it
  // reverses whatever the AIB rates say now (its letter is the origin's).
  std::optional<FactureTaxeAppliquee> aib_origine;
};

// e-MECeF mode: fills every line's `total_ht` and `prix_unitaire_ht` and the five totals of
// `facture`, and returns the applied-tax rows that replace all of the document's earlier
// ones, in order: one VAT row per fiscal group with positive VAT (in the order the groups
// first appear), the TS row when the TS total is positive, the AIB row when positive. The
// rows carry `facture_id` and no key.
// As the service computes its answer: a group's TTC is the sum of its lines' whole-franc unit
// price × quantity, rounded once; its HT is that TTC ÷ (1 + rate), rounded; its VAT the rest,
// plus the VAT of its lines' TS (each rounded). The lines' HT add up to their group's.
std::vector<FactureTaxeAppliquee> calculer_facture_emecef(Facture& facture, std::vector<LigneFacture>& lignes,
                                                          const ReferentielEmecef& ref);

// The label of a fiscal group's VAT row: « TVA collectée (B — 18 %) ».
std::string libelle_tva_groupe(const GroupeFiscal& groupe);

// The whole-franc unit price TTC of an e-MECeF line: line TTC / quantity, by _arrondir_dgi
// (0 for a zero quantity). The price sent to the service and the control total use it.
Decimal prix_unitaire_ttc_dgi(const LigneFacture& ligne);

}  // namespace sorvane::facturation
