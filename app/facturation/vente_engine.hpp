// The validation of a sale: the one passage between the invoicing views and what happens when
// a pro forma, invoice or credit note is issued: totals, e-MECeF normalisation, posting and
// stock exits, in both invoicing modes.
//
// Runs in the caller's transaction on the société's database and never commits itself; only
// the normalisation flow it calls commits at its own steps. The caller sets `statut` and
// `valide_le` before the call, then prints, attaches and commits; on EmissionFactureError it
// rolls back (and, in the e-MECeF mode, runs the clean-up of the normalisation flow).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/facturation/calculs.hpp"
#include "app/facturation/models.hpp"
#include "app/models_societe/societe.hpp"
#include "app/stock/models.hpp"
#include "app/web/application.hpp"

namespace sorvane::facturation {

// A blocking refusal of the issue; the message is complete, in French, for the user.
class EmissionFactureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The user who issues the document (central user: id and "first name last name").
struct Emetteur {
  std::optional<int64_t> id;
  std::optional<std::string> nom_complet;
};

struct ResultatEmission {
  // What the posting needs and did not find; empty when posted, skipped or not needed.
  std::vector<std::string> comptes_manquants;
  std::optional<std::string> emecef_erreur;  // always empty: failures raise or stay in emecef_statut
  // Non-blocking notes for the user, e.g. a stock shortage found after a confirmed normalisation.
  std::vector<std::string> avertissements;
};

// The e-MECeF normalisation of one document, as the flow does it (it may commit); it raises
// EMCeFError, EMCeFNetworkError, EmcefValidationError or EmcefTotalMismatchError.
using Normalisation = std::function<void(Facture&)>;

// The issuer's initials, at most three upper-case characters: "alpha beta gamma delta" → "ABG",
// "Alpha Beta" → "ABE", "alpha" → "ALP", blanks only → "".
std::string _generer_sigle(const std::optional<std::string>& nom_complet);

// Issues `facture` (stored, with its lines and taxes): see the header comment. `prix_exacts`:
// simple mode, the unrounded unit prices of its lines (calculs.hpp). Returns the result or
// throws EmissionFactureError; other exceptions pass through.
ResultatEmission emettre_facture(db::Connexion& c, const db::Portee& p, Facture& facture, const Societe& societe,
                                 const ParametresFacturation& parametres,
                                 const std::optional<stock::ParametresStock>& parametres_stock,
                                 const Emetteur& emetteur, const Normalisation& normaliser,
                                 const PrixExacts& prix_exacts = {});

// Finishes a sale whose normalisation succeeded only on a retry (the document now
// `confirmee`): posts it in the open fiscal year of its date when it has no entry yet ("[TEST] "
// before the label in the service's test mode), draws its stock exits when `tirer_sorties`
// (after « Réessayer la confirmation »: the failed emission was rolled back with its exits;
// after a late normalisation they were drawn when it was delivered), prints the A4 invoice with
// its DGI block and attaches it to the entry. A failure of the printing is passed over: the sale
// stands without its PDF. Throws EmissionFactureError, writing nothing, when no fiscal year is
// open for its date. No commit.
ResultatEmission completer_vente_normalisee(db::Connexion& c, const db::Portee& p, const web::Application& app,
                                            Facture& facture, const Societe& societe,
                                            const ParametresFacturation& parametres,
                                            const std::optional<stock::ParametresStock>& parametres_stock,
                                            bool tirer_sorties, std::optional<int64_t> utilisateur_id);

}  // namespace sorvane::facturation
