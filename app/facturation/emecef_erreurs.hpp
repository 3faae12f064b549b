// The failures of an e-MECeF normalisation, each with a French message ready for the user.
// The sale engine turns every one of them into EmissionFactureError.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace sorvane::facturation {

// The service refused a request: its `errorCode` (in plain text form) and `errorDesc` (absent
// when the answer had none). The message reads "[e-MCF #<code>] <desc>".
class EMCeFError : public std::runtime_error {
 public:
  EMCeFError(std::string code, std::optional<std::string> desc)
      : std::runtime_error("[e-MCF #" + code + "] " + desc.value_or("None")), code(std::move(code)), desc(std::move(desc)) {}
  std::string code;
  std::optional<std::string> desc;
};

// What the service's refusal codes mean, in the service's own words where it has them; empty for
// a code it does not publish.
inline std::string sens_du_code_emecef(const std::string& code) {
  if (code == "1") return "Trop de factures en attente de finalisation à la DGI.";
  if (code == "3") return "Type de facture invalide.";
  if (code == "4") return "Référence de la facture originale manquante pour une facture d'avoir.";
  if (code == "5") return "La référence de la facture originale doit comporter 24 caractères.";
  if (code == "6") return "Groupe AIB invalide.";
  if (code == "7") return "Type de paiement invalide.";
  if (code == "8") return "La facture ne contient aucun article.";
  if (code == "9") return "Groupe de taxation invalide.";
  if (code == "10" || code == "11" || code == "12")
    return "La référence de la facture originale a été refusée (inconnue, d'un autre type ou déjà créditée).";
  if (code == "20") return "La facture n'existe pas ou elle est déjà finalisée / annulée";
  if (code == "99") return "Erreur de la DGI.";
  return "";
}

// The reasons of a refusal as the user reads them: the service's description, else what its code
// means, else the code.
inline std::string raisons_du_refus(const EMCeFError& e) {
  if (e.desc && !e.desc->empty()) return *e.desc;
  if (auto sens = sens_du_code_emecef(e.code); !sens.empty()) return sens;
  return "code " + e.code;
}

// The service did not answer usably: unset address, time-out, dropped connection, 5xx,
// an answer that is not JSON, a creation answer without a usable uid.
class EMCeFNetworkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the user is told when a confirmation went out and its answer never came (the
// connection's own words go to the log only).
inline constexpr const char* MSG_REPONSE_PERDUE =
    "La confirmation de la facture a été envoyée à la DGI, mais sa réponse n'est pas arrivée : la facture a "
    "peut-être été normalisée à la DGI. Elle n'est pas encore comptabilisée. Utilisez « Vérifier auprès de la "
    "DGI » sur la fiche de la facture — ne recréez pas la facture.";

// The document lacks what the service needs (checked before anything is sent).
class EmcefValidationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The service's control total differs from the local one; the creation was cancelled.
// `ventilation`: both breakdowns, ours and the service's, in words, so the cause can be seen.
class EmcefTotalMismatchError : public std::runtime_error {
 public:
  EmcefTotalMismatchError(std::string total_local, std::optional<std::string> total_dgi, std::string ventilation = "")
      : std::runtime_error("total local " + total_local + ", total DGI " + total_dgi.value_or("None")),
        total_local(std::move(total_local)),
        total_dgi(std::move(total_dgi)),
        ventilation(std::move(ventilation)) {}
  std::string total_local;
  std::optional<std::string> total_dgi;  // as the service sent it; absent when it sent none
  std::string ventilation;
};

// A retried confirmation got "20" after an earlier confirmation had been sent: the service may
// have normalised and counted the invoice without its answer reaching us. Only the DGI's own
// records can settle it; the document was committed `a_verifier`.
class EmcefAVerifierError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace sorvane::facturation
