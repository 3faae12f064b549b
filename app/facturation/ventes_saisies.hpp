// The sales typed by hand in a sales journal, settled from the DGI closure of their month: an
// entry the closure lists as a sale without normalised invoice is either normalised at the DGI as
// an e-MECeF invoice made from it (its customer account, its sales accounts' amounts, its VAT and
// AIB), that entry becoming the invoice's once the DGI confirms it (no second entry is booked),
// or recorded outside e-MECeF with a reason. Both are kept in `ventes_saisies_reglees`.
//
// Every function works in the scope `p` of the société, in the caller's transaction, and never
// commits. The caller holds the entry's lock (`verrouiller_vente_saisie`) from its reading to its
// commit, so that two requests never settle one entry twice.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/db/connexion.hpp"
#include "app/facturation/cloture_dgi.hpp"
#include "app/facturation/models.hpp"

namespace sorvane::facturation {

// The lock of a typed sale being settled, held until the transaction ends (open one first).
void verrouiller_vente_saisie(db::Connexion& c, int64_t ecriture_id);

// The typed sale that the invoice `facture_id` normalises, when it is one: the entry that becomes
// its entry once the DGI confirms it, in place of a new one.
std::optional<int64_t> vente_saisie_de_la_facture(db::Connexion& c, const db::Portee& p, int64_t facture_id);

// The entry `ecriture_id` as its month's closure reads it, when that closure lists it as a sale
// of the sales journals without normalised invoice and without invoice of the program behind it
// (a sale typed by hand); otherwise why it cannot be settled here, in French.
struct VenteSaisieLue {
  std::optional<EcritureVente> vente;
  std::string refus;
};
VenteSaisieLue vente_saisie_a_regler(db::Connexion& c, const db::Portee& p, int64_t societe_id, int64_t ecriture_id);

// Makes the e-MECeF invoice of the typed sale `vente` (read by vente_saisie_a_regler): a document
// `validee`, dated as the entry, numbered from the settings (drawn in this transaction), for the
// customer the entry debits (its account's label as name, « Client comptant » for a treasury
// account; paid in cash on a 57 account, by transfer on a 52 one, on credit otherwise), one line per sales account in group B when the
// entry carries VAT and A when it carries none, the AIB rate whose amount is the entry's; and the
// row that links the entry to it. Refused, in French, when the entry holds other accounts than
// one debited customer and its sales, VAT and AIB accounts, when the amounts are no sale's, or
// when the invoice's totals as the DGI computes them would not be the entry's (then the invoice
// would not settle the month). The caller then sends the invoice through the e-MECeF flow.
struct FactureDeVenteSaisie {
  std::optional<Facture> facture;
  std::string refus;
};
FactureDeVenteSaisie preparer_facture_de_vente_saisie(db::Connexion& c, const db::Portee& p, int64_t societe_id,
                                                      const EcritureVente& vente, ParametresFacturation& parametres,
                                                      std::optional<int64_t> utilisateur_id);

// Records the typed sale `ecriture_id` as outside e-MECeF for `raison` (trimmed, required, at
// most 500 characters). The refusal in French, or none once written.
std::optional<std::string> enregistrer_hors_emecef(db::Connexion& c, const db::Portee& p, int64_t ecriture_id,
                                                   const std::string& raison, std::optional<int64_t> utilisateur_id);

}  // namespace sorvane::facturation
