// The stored A4 invoice among the documents of its sale entry, like a file attached by hand.
#pragma once

#include <cstdint>
#include <optional>

#include "app/facturation/models.hpp"

namespace sorvane::facturation {

// Attaches the stored A4 invoice to the sale entry: one `documents` row ("facture", "valide")
// and its link of `ordre` 0. Nothing when the document has no entry or no stored PDF. Returns
// the new document's id. No commit.
std::optional<int64_t> attacher_pdf_comme_piece_jointe(db::Connexion& c, const db::Portee& p, const Facture& facture);

}  // namespace sorvane::facturation
