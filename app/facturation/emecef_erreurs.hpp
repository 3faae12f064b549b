// The failures of an e-MECeF normalisation, each with a French message ready for the user.
// The sale engine turns every one of them into EmissionFactureError.
#pragma once

#include <cctype>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace sorvane::facturation {

// The members of a request the service could not read, each with the framework's own messages
// (in English): "$" is the whole request, "$.items[0].price" a member of an article.
using MembresIllisibles = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The service refused a request: its `errorCode` (in plain text form) and `errorDesc` (absent
// when the answer had none); for a request it could not read, the HTTP status as code and the
// members it could not read. The message, the service's own words, reads "[e-MCF #<code>] <desc>".
class EMCeFError : public std::runtime_error {
 public:
  EMCeFError(std::string code, std::optional<std::string> desc, MembresIllisibles illisibles = {})
      : std::runtime_error("[e-MCF #" + code + "] " + desc.value_or("None")),
        code(std::move(code)),
        desc(std::move(desc)),
        illisibles(std::move(illisibles)) {}
  std::string code;
  std::optional<std::string> desc;
  MembresIllisibles illisibles;
  bool illisible() const { return !illisibles.empty(); }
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

// A member of the request, named as the user knows it: "$.items[1].price" → "le prix de
// l'article 2"; a member it does not know keeps its name.
inline std::string membre_en_francais(const std::string& membre) {
  if (membre == "$" || membre.empty()) return "la demande entière";
  std::string m = membre.rfind("$.", 0) == 0 ? membre.substr(2) : membre;
  std::string rang;
  for (const char* liste : {"items[", "payment["})
    if (m.rfind(liste, 0) == 0) {
      const auto fin = m.find(']');
      if (fin == std::string::npos) break;
      try {
        rang = std::to_string(std::stoi(m.substr(std::string(liste).size(), fin)) + 1);
      } catch (const std::exception&) {
        return "le champ « " + membre + " »";
      }
      const std::string objet = std::string(liste) == "items[" ? "l'article " + rang : "le paiement " + rang;
      const std::string champ = fin + 2 <= m.size() ? m.substr(fin + 2) : "";
      static const std::vector<std::pair<std::string, std::string>> champs{
          {"name", "le libellé"},       {"price", "le prix unitaire"},     {"quantity", "la quantité"},
          {"taxGroup", "le groupe de taxation"}, {"taxSpecific", "la taxe spécifique"},
          {"originalPrice", "le prix d'origine"}, {"priceModification", "la modification de prix"},
          {"code", "le code"},          {"amount", "le montant"}};
      if (champ.empty()) return objet;
      for (const auto& [cle, nom] : champs)
        if (champ == cle) return nom + " de " + objet;
      return "le champ « " + champ + " » de " + objet;
    }
  static const std::vector<std::pair<std::string, std::string>> racine{
      {"ifu", "l'IFU de la société"},        {"aib", "le groupe AIB"},
      {"type", "le type de facture"},        {"items", "la liste des articles"},
      {"payment", "la liste des paiements"}, {"reference", "la référence de la facture originale"},
      {"client", "le client"},               {"client.ifu", "l'IFU du client"},
      {"client.name", "le nom du client"},   {"client.contact", "le contact du client"},
      {"client.address", "l'adresse du client"}, {"operator", "l'opérateur"},
      {"operator.name", "le nom de l'opérateur"}, {"operator.id", "l'identifiant de l'opérateur"}};
  for (const auto& [cle, nom] : racine)
    if (m == cle) return nom;
  return "le champ « " + m + " »";
}

// What the framework's message says, in French.
inline std::string message_illisible_en_francais(const std::string& message) {
  if (message.find("could not be mapped") != std::string::npos) return "champ inconnu de la DGI";
  if (message.find("not valid JSON") != std::string::npos) return "texte qui n'est pas du JSON valide";
  if (message.find("could not be converted") != std::string::npos) return "valeur d'une forme que la DGI n'attend pas";
  if (message.find("required") != std::string::npos) return "valeur obligatoire manquante";
  return "valeur refusée";
}

// The reasons of a refusal as the user reads them, in French: for a request the service could
// not read, each member named in French with what is wrong with it; else the service's
// description (French already), else what its code means, else the code.
inline std::string raisons_du_refus(const EMCeFError& e) {
  if (e.illisible()) {
    std::string r = "la DGI n'a pas pu lire la demande (";
    bool premier = true;
    for (const auto& [membre, messages] : e.illisibles) {
      r += (premier ? "" : " ; ") + membre_en_francais(membre) + " : " +
           message_illisible_en_francais(messages.empty() ? "" : messages.front());
      premier = false;
    }
    return r + ")";
  }
  if (e.desc && !e.desc->empty()) return *e.desc;
  if (auto sens = sens_du_code_emecef(e.code); !sens.empty()) return sens;
  return "code " + e.code;
}

// What the user must correct so that the service accepts the invoice: the same request would
// be refused again, so a retry is never what to do.
inline std::string correction_du_refus(const EMCeFError& e) {
  if (e.illisible() || e.code == "99" || sens_du_code_emecef(e.code).empty())
    return "La même demande serait refusée de nouveau : vérifiez l'IFU et le jeton e-MECeF dans les paramètres de "
           "facturation et les articles de la facture ; si tout est juste, transmettez la réponse de la DGI "
           "ci-dessous au support Sorvane.";
  if (e.code == "3" || e.code == "4" || e.code == "5" || e.code == "10" || e.code == "11" || e.code == "12")
    return "Corrigez la facture d'origine choisie pour l'avoir (une facture de vente normalisée, non encore "
           "entièrement créditée).";
  if (e.code == "6") return "Corrigez le groupe AIB du client (A ou B, ou aucun).";
  if (e.code == "7") return "Corrigez le mode de paiement de la facture.";
  if (e.code == "8") return "Ajoutez au moins un article à la facture.";
  if (e.code == "9") return "Corrigez le groupe de taxation (A à F) des articles de la facture.";
  if (e.code == "20") return "Consultez l'état de la facture sur le portail de la DGI avant toute autre action.";
  return "";
}

// A refusal as stored on the document: the French reasons and what to correct, then, after
// MARQUE_MOTS_DGI, the service's own words, shown apart and small.
inline constexpr const char* MARQUE_MOTS_DGI = "\nLes mots de la DGI : ";
inline std::string refus_a_enregistrer(const EMCeFError& e) {
  auto r = raisons_du_refus(e);
  if (!r.empty()) r[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(r[0])));
  const auto correction = correction_du_refus(e);
  return r + "." + (correction.empty() ? "" : " " + correction) + MARQUE_MOTS_DGI + e.what();
}
// The stored refusal split back: {the French text, the service's own words (empty if none)}.
inline std::pair<std::string, std::string> scinder_refus(const std::string& enregistre) {
  const auto i = enregistre.find(MARQUE_MOTS_DGI);
  if (i == std::string::npos) return {enregistre, ""};
  return {enregistre.substr(0, i), enregistre.substr(i + std::string(MARQUE_MOTS_DGI).size())};
}

// What a document's page says of the service's last answer, as {the French text, the service's
// own words}: only for a document refused, cancelled, waiting for the DGI's records or left by
// the network, and only when the French text has a letter or a digit to say. Nothing otherwise
// (a confirmed document, a note left from an earlier attempt, a text of punctuation only).
inline std::optional<std::pair<std::string, std::string>> reponse_dgi_a_montrer(
    const std::string& statut_emecef, const std::optional<std::string>& enregistre) {
  if (statut_emecef != "refusee" && statut_emecef != "annulee" && statut_emecef != "a_verifier" &&
      statut_emecef != "echec_reseau")
    return std::nullopt;
  if (!enregistre) return std::nullopt;
  auto parts = scinder_refus(*enregistre);
  bool a_dire = false;
  for (unsigned char c : parts.first) a_dire = a_dire || std::isalnum(c) || c >= 0x80;
  if (!a_dire) return std::nullopt;
  return parts;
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
  EmcefTotalMismatchError(std::string total_local, std::optional<std::string> total_dgi, std::string ventilation = "",
                          std::optional<std::string> annulation_echouee = std::nullopt)
      : std::runtime_error("total local " + total_local + ", total DGI " + total_dgi.value_or("None")),
        total_local(std::move(total_local)),
        total_dgi(std::move(total_dgi)),
        ventilation(std::move(ventilation)),
        annulation_echouee(std::move(annulation_echouee)) {}
  std::string total_local;
  std::optional<std::string> total_dgi;  // as the service sent it; absent when it sent none
  std::string ventilation;
  // Why the cancellation at the service failed, in French, when it did: the creation may still be
  // held there, and the document is left `a_verifier` instead of `annulee`.
  std::optional<std::string> annulation_echouee;
};

// A retried confirmation got "20" after an earlier confirmation had been sent: the service may
// have normalised and counted the invoice without its answer reaching us. Only the DGI's own
// records can settle it; the document was committed `a_verifier`.
class EmcefAVerifierError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace sorvane::facturation
