// The e-MECeF normalisation of a stored sale: creation at the service, comparison of its
// control total with ours, then confirmation (or cancellation); the two retries a user can
// start, the clean-up after a failed emission and the connection test.
//
// No transaction is held across a call to the service: what is pending on `c` is committed
// before each call, the call is made, and its answer is written and committed in a new
// transaction; each function returns with a transaction open when one was open at entry, so
// that the caller's later work stays in one transaction. A uid received is committed at once
// and the document is never created twice once it has one. Failures: EmcefValidationError,
// EmcefTotalMismatchError, EMCeFError, EMCeFNetworkError (emecef_erreurs.hpp).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/facturation/emecef_client.hpp"
#include "app/facturation/models.hpp"

namespace sorvane::facturation {

// The issuing user, as sent to the service.
struct Operateur {
  std::optional<int64_t> id;
  std::string nom_complet;
};

// Makes the client of an operation from the clear token and the settings' mode; the default
// one reads the hosts from the process settings (emecef_client.hpp).
using FabriqueClient = std::function<std::unique_ptr<EMCeFClient>(const std::string& jeton, bool production)>;
FabriqueClient fabrique_par_defaut();

// Normalises `facture` (e-MECeF totals computed, lines stored). Normal return: `confirmee`,
// or `echec_reseau` without uid after a network failure at creation (delivered unnormalised).
void emettre_facture_normalisee(db::Connexion& c, const db::Portee& p, Facture& facture,
                                const ParametresFacturation& parametres, const Operateur& operateur,
                                const FabriqueClient& fabrique = fabrique_par_defaut());

// Asks the confirmation of a document `en_attente` with its uid again; creates nothing.
void retenter_confirmation(db::Connexion& c, const db::Portee& p, Facture& facture,
                           const ParametresFacturation& parametres,
                           const FabriqueClient& fabrique = fabrique_par_defaut());

// Runs the whole flow again for a document `echec_reseau` without uid.
void retenter_normalisation(db::Connexion& c, const db::Portee& p, Facture& facture,
                            const ParametresFacturation& parametres, const Operateur& operateur,
                            const FabriqueClient& fabrique = fabrique_par_defaut());

// After EmissionFactureError: rolls back, reloads the committed document and makes it
// coherent: a failed pro forma emission (`restaurer_proforma`) turns it back into a draft pro
// forma; a direct creation left `validee` without entry is cancelled. A document waiting for
// its confirmation (`en_attente` with a uid) is left as it is: only « Réessayer la
// confirmation » may finish it. Commits what it changes.
void nettoyer_facture_apres_echec_emecef(db::Connexion& c, const db::Portee& p, Facture& facture,
                                         bool restaurer_proforma = false);

// (true, "") when the service answers its status request, else (false, the reason in French).
std::pair<bool, std::string> tester_connexion_emecef(const ParametresFacturation& parametres,
                                                     const FabriqueClient& fabrique = fabrique_par_defaut());

}  // namespace sorvane::facturation
