#include "app/facturation/emecef_client.hpp"

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/socle/journal.hpp"
#include "app/socle/config.hpp"

namespace sorvane::facturation {

namespace {

long long entier_pair(double v) { return static_cast<long long>(std::nearbyint(v)); }

bool json_vide(const nlohmann::json& v) {
  return v.is_null() || (v.is_string() && v.get<std::string>().empty()) || (v.is_boolean() && !v.get<bool>()) ||
         (v.is_number() && v.get<double>() == 0.0);
}

// The time left before `limite`, at least a millisecond (Poco reads zero as "no limit").
Poco::Timespan reste_avant(std::chrono::steady_clock::time_point limite) {
  const auto reste = std::chrono::duration_cast<std::chrono::microseconds>(limite - std::chrono::steady_clock::now());
  return Poco::Timespan(std::max<long long>(reste.count(), 1000));
}

// Ends an exchange at its limit: a guard thread shuts the reading side of the connection then,
// which wakes any wait of the exchange at once. Socket time-outs alone cannot bound it: each
// applies per wait, and the TLS layer waits a second time after a read that timed out.
class Echeance {
 public:
  Echeance(int fd, std::chrono::steady_clock::time_point limite)
      : garde_([this, fd, limite] {
          std::unique_lock<std::mutex> v(m_);
          if (!cv_.wait_until(v, limite, [this] { return fini_; })) {
            expiree_ = true;
            ::shutdown(fd, SHUT_RD);
          }
        }) {}
  ~Echeance() { arreter(); }
  Echeance(const Echeance&) = delete;
  Echeance& operator=(const Echeance&) = delete;

  // Stops the guard; true when the limit came first and the connection was cut.
  bool arreter() {
    {
      std::lock_guard<std::mutex> v(m_);
      fini_ = true;
    }
    cv_.notify_one();
    if (garde_.joinable()) garde_.join();
    return expiree_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool fini_ = false;
  bool expiree_ = false;
  std::thread garde_;  // last: started once the fields above exist
};

std::string texte_simple(const nlohmann::json& v) {
  if (v.is_null()) return "None";
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

}  // namespace

JsonOrdonne build_item(const std::string& name, double price, double quantity, const std::string& tax_group,
                       const std::optional<std::string>& code, std::optional<double> tax_specific,
                       const std::optional<JsonOrdonne>& original_price,
                       const std::optional<JsonOrdonne>& price_modification) {
  JsonOrdonne item;
  item["name"] = name;
  item["price"] = entier_pair(price);
  item["quantity"] = static_cast<double>(quantity);
  item["taxGroup"] = tax_group;
  if (code && !code->empty()) item["code"] = *code;
  if (tax_specific) item["taxSpecific"] = entier_pair(*tax_specific);
  if (original_price && !original_price->is_null()) item["originalPrice"] = *original_price;
  if (price_modification && !json_vide(*price_modification)) item["priceModification"] = *price_modification;
  return item;
}

JsonOrdonne build_invoice_payload(const std::string& ifu, const std::string& invoice_type,
                                  const std::vector<JsonOrdonne>& items, const std::string& operator_name,
                                  const std::optional<ClientEmecef>& client, const std::vector<PaiementEmecef>& payments,
                                  const std::optional<std::string>& aib, const std::optional<std::string>& reference,
                                  const std::string& operator_id) {
  if ((invoice_type == "FA" || invoice_type == "EA") && (!reference || reference->empty()))
    throw std::invalid_argument(
        "La référence de la facture originale (Code MECeF/DGI) est obligatoire pour une facture d'avoir (FA/EA).");
  JsonOrdonne p;
  p["ifu"] = ifu;
  p["type"] = invoice_type;
  p["items"] = JsonOrdonne::array();
  for (const auto& i : items) p["items"].push_back(i);
  p["operator"] = JsonOrdonne{{"id", operator_id}, {"name", operator_name}};
  if (client) {
    JsonOrdonne c = JsonOrdonne::object();
    for (const auto& [cle, valeur] : {std::pair<const char*, const std::string*>{"ifu", &client->ifu},
                                      {"name", &client->name},
                                      {"contact", &client->contact},
                                      {"address", &client->address}})
      if (!valeur->empty()) c[cle] = *valeur;
    p["client"] = c;
  }
  if (!payments.empty()) {
    p["payment"] = JsonOrdonne::array();
    for (const auto& pa : payments) p["payment"].push_back(JsonOrdonne{{"name", pa.name}, {"amount", pa.amount}});
  }
  if (aib && !aib->empty()) p["aib"] = *aib;
  if (reference && !reference->empty()) p["reference"] = *reference;
  return p;
}

nlohmann::json interpreter_reponse(int statut, const std::string& corps) {
  if (statut == 401) throw EMCeFNetworkError("Jeton invalide ou expiré (401 Unauthorized)");
  if (statut >= 500) throw EMCeFNetworkError("Erreur serveur DGI (HTTP " + std::to_string(statut) + ")");
  nlohmann::json r;
  try {
    r = nlohmann::json::parse(corps);
  } catch (const nlohmann::json::parse_error& e) {
    throw EMCeFNetworkError(std::string("Réponse non-JSON du serveur DGI : ") + e.what());
  }
  if (r.is_object() && r.contains("errorCode") && !json_vide(r["errorCode"])) {
    std::optional<std::string> desc;
    if (r.contains("errorDesc") && !r["errorDesc"].is_null()) desc = texte_simple(r["errorDesc"]);
    throw EMCeFError(texte_simple(r["errorCode"]), desc);
  }
  // The framework's answer to a request it could not read (ProblemDetails): a refusal with its
  // reasons, never an answer to use, never an outage.
  if (statut >= 400 && r.is_object() && (r.contains("errors") || (r.contains("title") && r.contains("status")))) {
    MembresIllisibles illisibles;
    std::string raisons;
    if (r.contains("errors") && r["errors"].is_object())
      for (const auto& [membre, messages] : r["errors"].items()) {
        std::vector<std::string> m;
        if (messages.is_array())
          for (const auto& x : messages) m.push_back(texte_simple(x));
        else
          m.push_back(texte_simple(messages));
        std::string texte;
        for (const auto& x : m) texte += (texte.empty() ? "" : " ; ") + x;
        raisons += (raisons.empty() ? "" : " ; ") + membre + " : " + texte;
        illisibles.emplace_back(membre, std::move(m));
      }
    if (raisons.empty() && r.contains("title")) raisons = texte_simple(r["title"]);
    if (illisibles.empty()) illisibles.emplace_back("$", std::vector<std::string>{raisons});
    // The framework's words stay as they came, for the log and the support; the user reads
    // them translated (raisons_du_refus).
    throw EMCeFError(std::to_string(statut), "HTTP " + std::to_string(statut) + (raisons.empty() ? "" : " : " + raisons),
                     std::move(illisibles));
  }
  return r;
}

bool uid_valide(const std::string& uid) {
  if (uid.empty() || uid.size() > 40) return false;
  for (char ch : uid)
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-') return false;
  return true;
}

ConfigurationEmecef ConfigurationEmecef::depuis_environnement(bool production) {
  ConfigurationEmecef c;
  c.variable = production ? "SORVANE_EMECEF_URL_PRODUCTION" : "SORVANE_EMECEF_URL_TEST";
  c.chemin_base = production ? "/emcf/api" : "/sygmef-emcf/api";
  if (auto v = variable_environnement(c.variable); v && !v->empty()) c.adresse = *v;
  if (auto v = variable_environnement("SORVANE_EMECEF_CA"); v && !v->empty()) c.ca = *v;
  if (auto v = variable_environnement("SORVANE_EMECEF_TIMEOUT"); v && !v->empty()) {
    int t = std::atoi(v->c_str());
    if (t > 0) c.timeout = t;
  }
  return c;
}

ConfigurationEmecef ConfigurationEmecef::pour(bool production, const std::optional<std::string>& adresse_parametres) {
  auto c = depuis_environnement(production);
  if (c.adresse) return c;
  c.variable.clear();
  c.chemin_base.clear();
  if (adresse_parametres && !adresse_parametres->empty()) c.adresse = *adresse_parametres;
  return c;
}

AdresseLue lire_adresse_emecef(const std::string& saisie, const std::string& libelle) {
  const auto debut = saisie.find_first_not_of(" \t\r\n");
  if (debut == std::string::npos) return {};
  const auto texte = saisie.substr(debut, saisie.find_last_not_of(" \t\r\n") - debut + 1);
  const auto refus = [&](const std::string& raison) { return AdresseLue{std::nullopt, libelle + " : " + raison}; };
  if (texte.size() > 200) return refus("l'adresse dépasse 200 caractères.");
  for (unsigned char ch : texte)
    if (ch <= ' ' || ch >= 0x7f) return refus("l'adresse ne doit contenir ni espace ni caractère accentué.");
  Poco::URI uri;
  try {
    uri = Poco::URI(texte);
  } catch (const Poco::Exception&) {
    return refus("« " + texte + " » n'est pas une adresse web lisible.");
  }
  std::string schema = uri.getScheme();
  std::transform(schema.begin(), schema.end(), schema.begin(), [](unsigned char ch) { return std::tolower(ch); });
  if (schema == "http")
    return refus("l'adresse doit commencer par https:// (en http, le jeton e-MECeF circulerait en clair).");
  if (schema != "https" || uri.getHost().empty())
    return refus("« " + texte + " » n'est pas une adresse web (elle doit commencer par https://).");
  if (!uri.getUserInfo().empty() || !uri.getRawQuery().empty() || !uri.getFragment().empty())
    return refus("l'adresse ne doit contenir ni identifiant, ni paramètres (?…), ni ancre (#…).");
  return {texte, ""};
}

EMCeFClient::EMCeFClient(const std::string& token, bool production)
    : EMCeFClient(token, ConfigurationEmecef::depuis_environnement(production)) {}

EMCeFClient::EMCeFClient(const std::string& token, ConfigurationEmecef configuration)
    : token_(token), configuration_(std::move(configuration)) {
  if (token_.empty()) throw std::invalid_argument("Jeton e-MECeF manquant");
  std::string adresse = configuration_.adresse.value_or("");
  while (!adresse.empty() && adresse.back() == '/') adresse.pop_back();
  base_url_ = adresse + configuration_.chemin_base;
}

EMCeFClient::~EMCeFClient() = default;

std::string EMCeFClient::chemin_uid(const std::string& uid, const std::string& suite) const {
  std::string encode;
  Poco::URI::encode(uid, "/?#%&+ ", encode);
  return "/invoice/" + encode + suite;
}

nlohmann::json EMCeFClient::status() { return _request("GET", "/invoice", nullptr); }
nlohmann::json EMCeFClient::create_invoice(const JsonOrdonne& payload) {
  auto corps = payload.dump();
  return _request("POST", "/invoice", &corps);
}
nlohmann::json EMCeFClient::confirm_invoice(const std::string& uid) { return _request("PUT", chemin_uid(uid, "/confirm"), nullptr); }
nlohmann::json EMCeFClient::cancel_invoice(const std::string& uid) { return _request("PUT", chemin_uid(uid, "/cancel"), nullptr); }
nlohmann::json EMCeFClient::get_pending_invoice(const std::string& uid) { return _request("GET", chemin_uid(uid, ""), nullptr); }
nlohmann::json EMCeFClient::info_status() { return _request("GET", "/info/status", nullptr); }
nlohmann::json EMCeFClient::tax_groups() { return _request("GET", "/info/taxGroups", nullptr); }
nlohmann::json EMCeFClient::invoice_types() { return _request("GET", "/info/invoiceTypes", nullptr); }
nlohmann::json EMCeFClient::payment_types() { return _request("GET", "/info/paymentTypes", nullptr); }

nlohmann::json EMCeFClient::_request(const std::string& methode, const std::string& chemin, const std::string* corps) {
  // An address that is missing or unusable is a matter for whoever installed the program: the
  // user is told so, the log names the setting to fix.
  const bool de_l_exploitant = !configuration_.variable.empty();
  const auto reglage_a_corriger = [&](const std::string& defaut, bool manquante) {
    journal::warning("emecef", defaut + (de_l_exploitant ? " (réglage " + configuration_.variable + ")"
                                                         : std::string(" (Paramètres de facturation)")));
    if (de_l_exploitant) return EMCeFNetworkError(manquante ? SERVICE_NON_CONFIGURE : SERVICE_MAL_CONFIGURE);
    return EMCeFNetworkError(manquante ? ADRESSE_NON_RENSEIGNEE : ADRESSE_INCORRECTE);
  };
  if (!configuration_.renseignee()) throw reglage_a_corriger("adresse du service e-MECeF non configurée", true);
  Poco::URI uri;
  try {
    uri = Poco::URI(*configuration_.adresse);
  } catch (const Poco::Exception&) {
    throw reglage_a_corriger("adresse du service e-MECeF illisible", false);
  }
  if (uri.getScheme() != "https" || uri.getHost().empty())
    throw reglage_a_corriger("l'adresse du service e-MECeF doit être en https", false);
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(configuration_.timeout);
  const auto delai_depasse = [&] {
    return EMCeFNetworkError("délai dépassé (pas de réponse complète en " + std::to_string(configuration_.timeout) + " s)");
  };
  try {
    if (!contexte_) {
      static std::once_flag ssl;
      std::call_once(ssl, [] { Poco::Net::initializeSSL(); });
      Poco::Net::Context::Params params;
      params.caLocation = configuration_.ca.value_or("");
      params.verificationMode = Poco::Net::Context::VERIFY_STRICT;
      params.loadDefaultCAs = true;
      contexte_ = new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, params);
    }
    Poco::Net::SocketAddress adresse(uri.getHost(), uri.getPort());
    Poco::Net::StreamSocket brut(adresse.family());
    std::optional<Poco::Net::HTTPClientSession> session;
    // Declared after the socket and the session, so that the guard has stopped before either
    // closes the connection: it never shuts a descriptor the system has given to someone else.
    Echeance echeance(brut.impl()->sockfd(), limite);
    brut.connect(adresse, reste_avant(limite));
    brut.setReceiveTimeout(reste_avant(limite));
    brut.setSendTimeout(reste_avant(limite));
    // A plain HTTP session over the TLS socket: Poco's HTTPS session refuses a connected socket.
    session.emplace(Poco::Net::SecureStreamSocket::attach(brut, uri.getHost(), contexte_));

    std::string prefixe = uri.getPath();
    while (!prefixe.empty() && prefixe.back() == '/') prefixe.pop_back();
    Poco::Net::HTTPRequest requete(methode, prefixe + configuration_.chemin_base + chemin,
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    requete.setHost(uri.getHost(), uri.getPort());
    requete.set("Authorization", "Bearer " + token_);
    requete.setContentType("application/json");
    requete.set("Accept", "application/json");
    requete.setContentLength(corps ? static_cast<std::streamsize>(corps->size()) : 0);
    auto& sortie = session->sendRequest(requete);
    if (corps) sortie << *corps;
    Poco::Net::HTTPResponse reponse;
    auto& entree = session->receiveResponse(reponse);
    std::string texte;
    Poco::StreamCopier::copyToString(entree, texte);
    // An answer cut at the limit can look whole: only one read entirely before it counts.
    if (echeance.arreter()) throw delai_depasse();
    dernier_statut_ = static_cast<int>(reponse.getStatus());
    return interpreter_reponse(static_cast<int>(reponse.getStatus()), texte);
  } catch (const Poco::TimeoutException& e) {
    throw EMCeFNetworkError("délai dépassé (" + e.displayText() + ")");
  } catch (const Poco::Net::NetException& e) {  // connection, TLS and certificate failures
    // A connection cut at the limit fails like a closed one: the clock tells them apart.
    if (std::chrono::steady_clock::now() >= limite) throw delai_depasse();
    throw EMCeFNetworkError("connexion impossible (" + e.displayText() + ")");
  } catch (const Poco::IOException& e) {
    if (std::chrono::steady_clock::now() >= limite) throw delai_depasse();
    throw EMCeFNetworkError("échange interrompu (" + e.displayText() + ")");
  }
}

}  // namespace sorvane::facturation
