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

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/facturation/emecef_client.hpp"
#include "app/facturation/models.hpp"

namespace sorvane::facturation {

// The issuing user, as sent to the service.
struct Operateur {
  std::optional<int64_t> id;
  std::string nom_complet;
};

// Makes the client of an operation from the clear token and where to reach the service (the
// settings' mode and address, or the operator's, ConfigurationEmecef::pour).
using FabriqueClient =
    std::function<std::unique_ptr<EMCeFClient>(const std::string& jeton, const ConfigurationEmecef& configuration)>;
FabriqueClient fabrique_par_defaut();

// The posting of a sale that the service has just confirmed. It runs in the transaction that
// records the service's answer (state, code, counters, NIM, QR), before its commit, so that the
// answer and the sale's entry commit together or not at all. It may leave the sale unposted (no
// open fiscal year, an account missing): the confirmed sale without entry is then the mark of a
// sale « à comptabiliser », committed with the answer. When it throws, the answer is committed
// alone (the DGI's elements are never lost) and the exception passes on. Empty: nothing posted.
using Comptabilisation = std::function<void(Facture&)>;

// Every confirmation below (the first, a retry, a late normalisation, the elements read on the
// DGI's portal) runs `comptabiliser` in the transaction that records it.
//
// Normalises `facture` (e-MECeF totals computed, lines stored). While the settings hold no NIM,
// the service's status is read first and its NIM kept in them (committed with the claim below).
// Normal return: `confirmee`,
// or `echec_reseau` without uid after a network failure at creation (delivered unnormalised).
// The document is claimed before each call (`en_attente` without uid, the time the call leaves
// in `emecef_envoyee_le`, committed); a network failure keeps that time.
// A refusal of the service (EMCeFError) but "1" (see PREFIXE_TROP_EN_ATTENTE) leaves `refusee` with its reasons in
// `emecef_erreur_message`: it is no outage, the same request would be refused again. The time a
// confirmation is sent is committed before it leaves (`emecef_confirmation_envoyee_le`); a
// mismatch of the totals is cancelled at the service and leaves `annulee` with both breakdowns in
// `emecef_erreur_message`, or `a_verifier` when the cancellation failed (PREFIXE_ANNULATION_ECHOUEE).
void emettre_facture_normalisee(db::Connexion& c, const db::Portee& p, Facture& facture,
                                const ParametresFacturation& parametres, const Operateur& operateur,
                                const FabriqueClient& fabrique = fabrique_par_defaut(),
                                const Comptabilisation& comptabiliser = {});

// Asks the confirmation of a document `en_attente` with its uid again; creates nothing. A "20"
// (the service holds no such pending invoice: confirmed already with its answer lost, or expired)
// commits `a_verifier` and throws EmcefAVerifierError; other failures leave `en_attente`.
void retenter_confirmation(db::Connexion& c, const db::Portee& p, Facture& facture,
                           const ParametresFacturation& parametres,
                           const FabriqueClient& fabrique = fabrique_par_defaut(),
                           const Comptabilisation& comptabiliser = {});

// Runs the whole flow again for a document `echec_reseau` without uid. When an earlier creation
// went out and its answer was never read (a time-out, or a claim released after the program
// stopped during the call), the service's pending invoices are read first: one whose stored
// request is this document's is confirmed instead of creating the document a second time;
// the others are left alone. A network failure while reading them leaves `echec_reseau`.

// The two ways out of `a_verifier`, from what the accountant read on the DGI's portal; each
// commits and throws EmcefValidationError, changing nothing, when the document is not
// `a_verifier`.
// The elements read: the code (24 letters or digits, hyphens and blanks ignored), the counters
// (« n/m TYPE », TYPE the document's type), the NIM, the date and time, and the portal line's
// total TTC, VAT and AIB (required but the AIB, none read as zero), which must be the document's
// own (verifier_elements_dgi, elements_dgi.hpp) and are kept in emecef_total_dgi… ; the QR text
// is rebuilt as "F;NIM;CODE;IFU;AAAAMMJJhhmmss" with the settings' IFU. Refusals
// (EmcefValidationError, French, naming the field) change nothing. On success the document is
// `confirmee`.
struct ElementsLusDgi {
  std::string code, counters, nim;
  std::chrono::year_month_day date;
  std::chrono::hh_mm_ss<std::chrono::seconds> heure{std::chrono::seconds(0)};
  std::optional<Montant> total, tva, aib;  // centimes, as the portal shows them
};
void saisir_elements_dgi(db::Connexion& c, const db::Portee& p, Facture& facture,
                         const ParametresFacturation& parametres, const ElementsLusDgi& elements,
                         const Comptabilisation& comptabiliser = {});
// The DGI holds no such invoice: the request is dropped (uid and sending times cleared) and the
// document is back to `echec_reseau` without uid, to be normalised again as a sale delivered
// without normalisation; nothing was posted for it.
void declarer_absente_dgi(db::Connexion& c, const db::Portee& p, Facture& facture);
void retenter_normalisation(db::Connexion& c, const db::Portee& p, Facture& facture,
                            const ParametresFacturation& parametres, const Operateur& operateur,
                            const FabriqueClient& fabrique = fabrique_par_defaut(),
                            const Comptabilisation& comptabiliser = {});

// The service answered "1" (too many invoices pending there) to the creation: the document stays
// issued, `echec_reseau` without uid, its `emecef_erreur_message` starting with this text and the
// service's reasons; it is normalised again once the pending invoices are finalised.
inline constexpr const char* PREFIXE_TROP_EN_ATTENTE = "Le service de la DGI a trop de factures en attente : ";
bool bloquee_par_les_attentes(const Facture& facture);

// The service's pending invoices (uid, its date as the service gives it, or ""); throws as the
// client does, EMCeFNetworkError for a list it cannot read.
struct AttenteDgi {
  std::string uid, date;
};
std::vector<AttenteDgi> attentes_dgi(const ParametresFacturation& parametres,
                                     const FabriqueClient& fabrique = fabrique_par_defaut());
// How the program's record finishes a pending invoice of the service: a sale that stands
// (`validee`, `en_attente` with this uid) is confirmed (retenter_confirmation), any other is
// cancelled at the service (annuler_attente_dgi, which refuses, changing nothing, a sale to
// confirm); a document still `en_attente` is then `annulee`, committed.
bool attente_a_confirmer(const Facture& facture);
void annuler_attente_dgi(db::Connexion& c, const db::Portee& p, Facture& facture, const ParametresFacturation& parametres,
                         const FabriqueClient& fabrique = fabrique_par_defaut());

// A mismatch of the totals whose cancellation at the service failed leaves the document
// `a_verifier` (no confirmation sent), its `emecef_erreur_message` starting with this text and
// the reason, then the two breakdowns.
inline constexpr const char* PREFIXE_ANNULATION_ECHOUEE = "Annulation à la DGI non aboutie : ";
bool annulation_a_reessayer(const Facture& facture);
// Asks the cancellation again: cancelled (or no longer waiting at the service, "20"), the document
// is `annulee` (and an issued sale never posted with it), committed; a new failure keeps it
// `a_verifier` with the new reason, committed, and throws EmcefValidationError in French. Throws
// EmcefValidationError, changing nothing, for a document without such a failure.
void retenter_annulation(db::Connexion& c, const db::Portee& p, Facture& facture, const ParametresFacturation& parametres,
                         const FabriqueClient& fabrique = fabrique_par_defaut());

// A claim (`en_attente` without uid) whose creation went out longer ago than the client's
// time-out plus a margin: the normalisation that made it stopped before writing its outcome
// (the program was ended during the call). A claim without its time is taken as abandoned.
bool reclamation_abandonnee(const Facture& facture, db::Horodatage maintenant);
// Gives such a claim up as a network failure (`echec_reseau`, the creation's time kept so that
// the next normalisation asks the service what it received), committed; false, changing
// nothing, when the document holds no abandoned claim.
bool liberer_reclamation_abandonnee(db::Connexion& c, const db::Portee& p, Facture& facture);

// After EmissionFactureError: rolls back, reloads the committed document and makes it
// coherent: a failed pro forma emission (`restaurer_proforma`) turns it back into a draft pro
// forma; a direct creation left `validee` without entry is cancelled. A document waiting for
// its confirmation (`en_attente` with a uid) is left as it is: only « Réessayer la
// confirmation » may finish it. Commits what it changes.
void nettoyer_facture_apres_echec_emecef(db::Connexion& c, const db::Portee& p, Facture& facture,
                                         bool restaurer_proforma = false);

// What opens the service: the token in clear (never logged nor shown), the société's IFU, the
// mode ("production", anything else is the test service) and the settings' base URL of that
// mode (none: not filled in).
struct AccesEmecef {
  std::optional<std::string> jeton;
  std::string ifu;
  std::string mode;
  std::optional<std::string> adresse;
};
// The stored settings' access (the token decrypted, the address of the stored mode).
AccesEmecef acces_enregistre(const ParametresFacturation& parametres);

// Where the access leads: the operator's address when he pinned one, else the settings' own.
// Throws EmcefValidationError (ADRESSE_NON_RENSEIGNEE, ADRESSE_INCORRECTE) when the settings'
// address is missing or unusable: nothing can be sent, which is no network failure.
ConfigurationEmecef configuration_de(const AccesEmecef& acces);

// The outcome of « Tester la connexion »: whether the service answered its status request, the
// base URL tried (empty when none could be), and in French what came back: the HTTP status and
// the e-MCF's NIM and token validity on success, the reason of the failure otherwise.
struct EssaiConnexion {
  bool ok = false;
  std::string adresse;
  std::string compte_rendu;
};
// The first form tests the stored settings, the second any access (a settings form not saved);
// with `nim`, the second also gives the e-MCF's NIM that the status carries (none without one).
EssaiConnexion tester_connexion_emecef(const ParametresFacturation& parametres,
                                       const FabriqueClient& fabrique = fabrique_par_defaut());
EssaiConnexion tester_connexion_emecef(const AccesEmecef& acces, const FabriqueClient& fabrique = fabrique_par_defaut(),
                                       std::optional<std::string>* nim = nullptr);

}  // namespace sorvane::facturation
