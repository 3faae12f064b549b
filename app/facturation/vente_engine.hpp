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
#include "app/facturation/emecef_flux.hpp"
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
  // Why a confirmed sale could not be posted at all (no open fiscal year for its date), in French.
  std::optional<std::string> refus;
};

// The e-MECeF normalisation of one document, as the flow does it (it may commit), running the
// posting it is given in the transaction that records the confirmation (emecef_flux.hpp); it
// raises EMCeFError, EMCeFNetworkError, EmcefValidationError or EmcefTotalMismatchError.
using Normalisation = std::function<void(Facture&, const Comptabilisation&)>;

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

// Why the sale's entry would be refused were the DGI to confirm it now, in French, or none: its
// date outside an open fiscal year (or before the société's creation), its month locked, its
// journal or an account missing, amounts no entry can take. Every path that sends a sale to the
// DGI for its normalisation or its confirmation, or records the DGI's elements, asks it first, so
// that the DGI never holds a sale that the books refuse. None for a document already posted or
// that is no sale. Reads only (totals and taxes as stored).
std::optional<std::string> refus_avant_envoi_dgi(db::Connexion& c, const db::Portee& p, const Facture& facture,
                                                 const ParametresFacturation& parametres);

// Whether the sale stands without its entry: an invoice or credit note `validee`, normalised
// (`confirmee`) or outside the normalisation (`non_applicable`), without `ecriture_id`. It is
// posted by « Comptabiliser » on its page, or by the periodic check (comptabiliser_ventes_en_attente).
bool a_comptabiliser(const Facture& facture);

// Posts a sale that stands (see a_comptabiliser) in the open fiscal year of its date ("[TEST] "
// before the label in the service's test mode) when it has no entry yet, and draws its stock exits
// when `tirer_sorties` (a shortage is only reported: the sale is issued). A sale normalised from
// an entry typed by hand (ventes_saisies.hpp) is given that entry instead: nothing else written. Never throws for a
// business reason: without an open fiscal year `refus` says why and nothing is written; a missing
// account or journal is listed in `comptes_manquants` and no entry is written. No commit.
ResultatEmission comptabiliser_vente(db::Connexion& c, const db::Portee& p, Facture& facture, const Societe& societe,
                                     const ParametresFacturation& parametres,
                                     const std::optional<stock::ParametresStock>& parametres_stock, bool tirer_sorties,
                                     std::optional<int64_t> utilisateur_id);

// Whether the stock exits (or re-entries) of a sale were drawn already: never drawn twice.
bool sorties_tirees(db::Connexion& c, const Facture& facture);

// Prints the A4 invoice of a sale with its DGI block and attaches it to its entry. A failure of
// the printing is passed over (the sale stands without its PDF, printed again from its page);
// a failure of the database throws. No commit.
void imprimer_vente(db::Connexion& c, const db::Portee& p, const web::Application& app, Facture& facture,
                    const Societe& societe, const ParametresFacturation& parametres);

// What the periodic check did in one société.
struct BilanControle {
  std::vector<std::string> comptabilisees;  // "Facture FA-2025-00001", each posted by this pass
  int restantes = 0;                        // sales still unposted: their cause remains
};
// Finds the sales of société `societe_id` that stand without their entry (an older version
// stopped between the two, a database edited by hand), posts each once with its missing stock
// exits, one transaction per sale, and logs each « Facture … comptabilisée par le contrôle … ».
// Idempotent: each sale is taken under its lock and posted only if still without entry, so that
// two processes running it at once post it once. `c` holds no open transaction; commits.
BilanControle comptabiliser_ventes_en_attente(db::Connexion& c, const db::Portee& p, int64_t societe_id);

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
