// The transport to the tax authority's e-MECeF service (API 1.0): the request bodies of an
// invoice, one method per operation, and the mapping of every failure onto EMCeFError (a
// refusal stated by the service) or EMCeFNetworkError (no usable answer). No business logic.
//
// The address is the société's invoicing setting (the service's base URL, the published one by
// default), unless the operator pins it for the whole installation with SORVANE_EMECEF_URL_TEST
// or SORVANE_EMECEF_URL_PRODUCTION ("https://host:port"; the base path of the environment is
// appended), which then wins. HTTPS only, the certificate always verified (against the system's authorities plus the PEM file named by
// SORVANE_EMECEF_CA), each call bounded as a whole, from connecting to the last byte of the
// answer, by SORVANE_EMECEF_TIMEOUT seconds (15 by default). A client serves one operation on
// one thread; each call has a connection of its own and no cookie is kept or sent. The token
// is sent only in the Authorization header and never logged.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <nlohmann/json.hpp>

#include "app/facturation/emecef_erreurs.hpp"

namespace Poco::Net {
class Context;
}

namespace sorvane::facturation {

using JsonOrdonne = nlohmann::ordered_json;

// One article line of an invoice body: name, price (whole francs, half to even), quantity
// (always a floating-point number: 2 is sent 2.0), taxGroup, then code (when not empty),
// taxSpecific (when given, zero included, whole francs half to even), originalPrice (when given,
// zero included, unchanged) and priceModification (when given and not "", 0 or false,
// unchanged): the price before a change and the reason of the change, both as the caller has them.
JsonOrdonne build_item(const std::string& name, double price, double quantity, const std::string& tax_group,
                       const std::optional<std::string>& code = std::nullopt,
                       std::optional<double> tax_specific = std::nullopt,
                       const std::optional<JsonOrdonne>& original_price = std::nullopt,
                       const std::optional<JsonOrdonne>& price_modification = std::nullopt);

struct ClientEmecef {
  std::string ifu, name, contact, address;
};
struct PaiementEmecef {
  std::string name;
  long long amount = 0;
};

// The invoice body, members in the order ifu, type, items, operator, client (its non-empty
// entries), payment, aib, reference (each only when not empty). A credit note ("FA", "EA")
// without reference throws std::invalid_argument before anything is built.
JsonOrdonne build_invoice_payload(const std::string& ifu, const std::string& invoice_type,
                                  const std::vector<JsonOrdonne>& items, const std::string& operator_name,
                                  const std::optional<ClientEmecef>& client = std::nullopt,
                                  const std::vector<PaiementEmecef>& payments = {},
                                  const std::optional<std::string>& aib = std::nullopt,
                                  const std::optional<std::string>& reference = std::nullopt,
                                  const std::string& operator_id = "");

// The answer of one exchange: throws EMCeFNetworkError for 401, 5xx and a body that is not
// JSON; EMCeFError when the object carries an `errorCode` that is not null, "", 0 or false, and
// for a 4xx ProblemDetails (`title`, `errors`: a request the service could not read), whose code
// is the status and whose description lists the members refused; otherwise returns the decoded
// answer (any other 4xx without error code included).
nlohmann::json interpreter_reponse(int statut, const std::string& corps);

// An identifier given by the service is used only when it is 1 to 40 letters, digits or hyphens.
bool uid_valide(const std::string& uid);

// Where and how to reach the service.
struct ConfigurationEmecef {
  std::optional<std::string> adresse;  // "https://host:port[/prefix]", chemin_base appended
  std::string variable;                // the operator's setting it came from, named in errors; empty: the page's
  std::string chemin_base;             // "/sygmef-emcf/api" (test) or "/emcf/api" (production); empty for the page's
  std::optional<std::string> ca;       // a PEM file of extra authorities
  int timeout = 15;  // seconds for a whole call
  // The operator's settings alone (no address when the variable is unset).
  static ConfigurationEmecef depuis_environnement(bool production);
  // The address of the service for a société: the operator's variable when it is set (an on-line
  // installation pins where its requests go), else `adresse_parametres`, the base URL kept in the
  // invoicing settings (none when the field was left empty). CA and time-out from the environment.
  static ConfigurationEmecef pour(bool production, const std::optional<std::string>& adresse_parametres);
  // Whether an address is known at all.
  bool renseignee() const { return adresse && !adresse->empty(); }
};

// The base URL typed in the invoicing settings, trimmed: none for an empty field. Returns the
// French refusal, naming the field by `libelle`, for anything but an https URL with a host and
// without user, query or fragment; the token would travel in the clear over http.
struct AdresseLue {
  std::optional<std::string> adresse;
  std::string erreur;  // empty: accepted
};
AdresseLue lire_adresse_emecef(const std::string& saisie, const std::string& libelle);

// What the user reads when the service's address is missing or unusable on this installation.
inline constexpr const char* SERVICE_NON_CONFIGURE =
    "Le service e-MECeF n'est pas configuré sur cette installation : son adresse est à définir par "
    "l'administrateur de l'installation.";
inline constexpr const char* SERVICE_MAL_CONFIGURE =
    "Le service e-MECeF est mal configuré sur cette installation : son adresse est à corriger par "
    "l'administrateur de l'installation.";
inline constexpr const char* ADRESSE_NON_RENSEIGNEE =
    "Adresse du service e-MECeF non renseignée : renseignez-la dans Paramètres de facturation.";
inline constexpr const char* ADRESSE_INCORRECTE =
    "Adresse du service e-MECeF incorrecte : corrigez-la dans Paramètres de facturation (une adresse https://).";

class EMCeFClient {
 public:
  // Throws std::invalid_argument("Jeton e-MECeF manquant") for an empty token. An unset or
  // non-HTTPS address fails at the first request, as a network failure whose message sends the
  // user to the installation's administrator (an operator's setting: the log names it) or to the
  // invoicing settings (the page's address).
  EMCeFClient(const std::string& token, bool production = false);
  EMCeFClient(const std::string& token, ConfigurationEmecef configuration);
  virtual ~EMCeFClient();
  EMCeFClient(const EMCeFClient&) = delete;
  EMCeFClient& operator=(const EMCeFClient&) = delete;

  const std::string& base_url() const { return base_url_; }
  // The HTTP status of the last answer read (0 before any).
  int dernier_statut() const { return dernier_statut_; }

  // One request each; the operations are virtual so that a test can stand in for the service.

  virtual nlohmann::json status();
  virtual nlohmann::json create_invoice(const JsonOrdonne& invoice_payload);
  virtual nlohmann::json confirm_invoice(const std::string& uid);
  virtual nlohmann::json cancel_invoice(const std::string& uid);
  virtual nlohmann::json get_pending_invoice(const std::string& uid);
  virtual nlohmann::json info_status();
  // The service's reference data, returned as it sends them: the rates of the tax groups and of
  // the AIB (an object), the invoice types and the payment types (arrays).
  virtual nlohmann::json tax_groups();
  virtual nlohmann::json invoice_types();
  virtual nlohmann::json payment_types();

 private:
  nlohmann::json _request(const std::string& methode, const std::string& chemin, const std::string* corps);
  std::string chemin_uid(const std::string& uid, const std::string& suite) const;

  std::string token_;
  ConfigurationEmecef configuration_;
  std::string base_url_;
  int dernier_statut_ = 0;
  Poco::AutoPtr<Poco::Net::Context> contexte_;  // TLS settings, made at the first call
};

}  // namespace sorvane::facturation
