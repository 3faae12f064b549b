// The e-MECeF normalisation of a sale: the checks made before anything is sent, the items of
// the creation request and the control total that the service's `total` must equal. Plain
// functions over the document and its lines; they write nothing.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "app/facturation/emecef_client.hpp"
#include "app/facturation/models.hpp"

namespace sorvane::facturation {

// Refuses, with EmcefValidationError and the first failed check's French message, a document
// whose e-MECeF data is incomplete: its type, at least one line, each line's tax group and
// positive TTC, a credit note's normalised origin (`origine`, the credited document when it
// could be loaded), the payment method, the AIB letter.
void valider_facture_avant_emission(const Facture& facture, const std::vector<LigneFacture>& lignes,
                                    const std::optional<Facture>& origine);

// The items of the creation request, in line order: name, the unit price TTC (unrounded:
// build_item rounds it half to even), the quantity, the group's letter and the line's TS when
// not zero. `groupe` loads a fiscal group by id; a line whose group cannot be loaded is
// refused with EmcefValidationError.
std::vector<JsonOrdonne> construire_items(const std::vector<LigneFacture>& lignes,
                                          const std::function<std::optional<GroupeFiscal>(int64_t)>& groupe);

// The control total in whole francs, as the service totals its tax groups: for each group its
// lines' whole-franc unit price TTC times the quantity, summed and rounded half to even, then
// their TS and the VAT on each TS (rounded); plus the AIB (`montant_retenues`); the sum rounded
// half to even. Computed in doubles, as the service does.
long long calculer_total_local(const Facture& facture, const std::vector<LigneFacture>& lignes);

// Both breakdowns of a control total, in words, for a mismatch: ours (by group letter the TTC
// of its lines with their TS and its VAT, then the TS, the AIB and the total, as
// calculer_total_local counts them; `groupe` loads a fiscal group by id) and the members of the
// service's creation answer (rates ta…tf, amounts taa…taf, HT hab…haf, VAT vab…vaf, ts, aib,
// total), each member present written as received.
std::string ventilations_du_total(const Facture& facture, const std::vector<LigneFacture>& lignes,
                                  const std::function<std::optional<GroupeFiscal>(int64_t)>& groupe,
                                  const nlohmann::json& reponse);

}  // namespace sorvane::facturation
