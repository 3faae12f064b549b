#include "tests/emecef/emulateur.hpp"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

namespace sorvane::test {

namespace {

using json = nlohmann::json;

std::string erreur(int code, const std::string& desc) { return json{{"errorCode", code}, {"errorDesc", desc}}.dump(); }

double taux_groupe(const std::string& g) { return g == "B" || g == "D" ? 18.0 : 0.0; }

class Gestionnaire : public Poco::Net::HTTPRequestHandler {
 public:
  explicit Gestionnaire(EmulateurEmecef& e) : e_(e) {}
  void handleRequest(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& rep) override {
    std::string corps;
    Poco::StreamCopier::copyToString(req.stream(), corps);
    Poco::Net::NameValueCollection cookies;
    req.getCookies(cookies);
    auto r = e_.traiter(req.getMethod(), Poco::URI(req.getURI()).getPath(), req.get("Authorization", ""),
                        cookies.get("EMCF_SESSION", ""), corps);
    if (r.delai_s > 0) std::this_thread::sleep_for(std::chrono::seconds(r.delai_s));
    if (r.coupure) {
      static_cast<Poco::Net::HTTPServerRequestImpl&>(req).socket().close();
      return;
    }
    rep.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(r.statut));
    rep.setContentType("application/json");
    if (r.cookie) rep.addCookie(Poco::Net::HTTPCookie("EMCF_SESSION", *r.cookie));
    rep.sendBuffer(r.corps.data(), r.corps.size());
  }

 private:
  EmulateurEmecef& e_;
};

class Fabrique : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit Fabrique(EmulateurEmecef& e) : e_(e) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
    return new Gestionnaire(e_);
  }

 private:
  EmulateurEmecef& e_;
};

}  // namespace

EmulateurEmecef::EmulateurEmecef(std::string jeton, const std::string& dossier) : jeton_(std::move(jeton)) {
  ca_ = dossier + "/emulateur.pem";
  const std::string cle = dossier + "/emulateur.key";
  std::string commande = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost "
                         "-addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '" + cle + "' -out '" + ca_ +
                         "' >/dev/null 2>&1";
  if (std::system(commande.c_str()) != 0) throw std::runtime_error("certificat de l'émulateur impossible");
  Poco::Net::initializeSSL();
  Poco::Net::Context::Ptr contexte =
      new Poco::Net::Context(Poco::Net::Context::SERVER_USE, cle, ca_, "", Poco::Net::Context::VERIFY_NONE);
  Poco::Net::SecureServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0), 64, contexte);
  auto* params = new Poco::Net::HTTPServerParams;
  params->setMaxThreads(8);
  serveur_ = std::make_unique<Poco::Net::HTTPServer>(new Fabrique(*this), socket, params);
  serveur_->start();
}

EmulateurEmecef::~EmulateurEmecef() { serveur_->stopAll(true); }

std::string EmulateurEmecef::adresse() const { return "https://localhost:" + std::to_string(serveur_->port()); }

std::vector<EmulateurEmecef::Requete> EmulateurEmecef::requetes() const {
  std::lock_guard<std::mutex> v(m_);
  return requetes_;
}

int EmulateurEmecef::compter(const std::string& methode, const std::string& fin) const {
  std::lock_guard<std::mutex> v(m_);
  int n = 0;
  for (const auto& r : requetes_)
    if (r.methode == methode && r.chemin.size() >= fin.size() && r.chemin.compare(r.chemin.size() - fin.size(), fin.size(), fin) == 0)
      ++n;
  return n;
}

void EmulateurEmecef::consigner(const std::string& operation, Consigne c) {
  std::lock_guard<std::mutex> v(m_);
  consignes_[operation] = c;
}

void EmulateurEmecef::ecart_total(std::optional<long long> ecart) {
  std::lock_guard<std::mutex> v(m_);
  ecart_ = ecart;
}

void EmulateurEmecef::expiration(std::chrono::milliseconds delai) {
  std::lock_guard<std::mutex> v(m_);
  expiration_ = delai;
}

std::optional<EmulateurEmecef::Consigne> EmulateurEmecef::prendre(const std::string& operation) {
  auto it = consignes_.find(operation);
  if (it == consignes_.end()) return std::nullopt;
  auto c = it->second;
  consignes_.erase(it);
  return c;
}

EmulateurEmecef::Reponse EmulateurEmecef::traiter(const std::string& methode, const std::string& chemin,
                                                  const std::string& autorisation, const std::string& cookie,
                                                  const std::string& corps) {
  std::lock_guard<std::mutex> v(m_);
  requetes_.push_back({methode, chemin, corps});
  std::string suite;
  for (const char* base : {"/sygmef-emcf/api", "/emcf/api"})
    if (chemin.rfind(base, 0) == 0) suite = chemin.substr(std::string(base).size());
  if (suite.empty()) return {404, erreur(404, "chemin inconnu")};
  if (autorisation != "Bearer " + jeton_) return {401, erreur(401, "jeton refusé")};

  std::string operation = methode == "POST" && suite == "/invoice"       ? "creation"
                          : suite.size() > 8 && suite.ends_with("/confirm") ? "confirmation"
                                                                           : suite;
  int delai = 0;
  if (auto c = prendre(operation)) {
    if (c->panne == Panne::statut) return {c->statut, "{}"};
    if (c->panne == Panne::non_json) return {200, "<html>maintenance</html>"};
    if (c->panne == Panne::coupure) return Reponse{200, "", std::nullopt, 0, true};
    // A delay: the request is handled, its answer comes too late.
    if (c->panne == Panne::delai) delai = c->delai_s;
  }
  auto r = repondre(operation, methode, suite, cookie, corps);
  r.delai_s = delai;
  return r;
}

EmulateurEmecef::Reponse EmulateurEmecef::repondre(const std::string& operation, const std::string& methode,
                                                   const std::string& suite, const std::string& cookie,
                                                   const std::string& corps) {
  if (operation == "/info/status") return {200, json{{"status", true}}.dump()};
  // The reference data, consistent with what the creation below computes.
  if (operation == "/info/taxGroups") {
    json r = json::object();
    for (const char* g : {"A", "B", "C", "D", "E", "F"}) r[std::string(1, static_cast<char>(g[0] + 32))] = taux_groupe(g);
    r["aibA"] = 1;
    r["aibB"] = 5;
    return {200, r.dump()};
  }
  if (operation == "/info/invoiceTypes")
    return {200, json::array({{{"code", "FV"}, {"description", "Facture de vente"}},
                              {{"code", "EV"}, {"description", "Facture de vente à l'exportation"}},
                              {{"code", "FA"}, {"description", "Facture d'avoir"}},
                              {{"code", "EA"}, {"description", "Facture d'avoir à l'exportation"}}})
                     .dump()};
  if (operation == "/info/paymentTypes")
    return {200, json::array({{{"code", "ESPECES"}, {"description", "Espèces"}},
                              {{"code", "VIREMENT"}, {"description", "Virement"}},
                              {{"code", "CARTEBANCAIRE"}, {"description", "Carte bancaire"}},
                              {{"code", "MOBILEMONEY"}, {"description", "Mobile money"}},
                              {{"code", "CHEQUES"}, {"description", "Chèques"}},
                              {{"code", "CREDIT"}, {"description", "Crédit"}},
                              {{"code", "AUTRE"}, {"description", "Autre"}}})
                     .dump()};
  if (operation == "creation") {
    json f = json::parse(corps, nullptr, false);
    if (!f.is_object() || !f.contains("items") || !f["items"].is_array() || f["items"].empty())
      return {400, erreur(1, "facture illisible")};
    auto type = f.value("type", "");
    if (type == "FA" || type == "EA") {
      auto ref = f.value("reference", "");
      if (ref.size() != 24 || !codes_confirmes_.count(ref)) return {400, erreur(12, "référence de facture inconnue")};
    }
    double total = 0, base_aib = 0;
    for (const auto& i : f["items"]) {
      // A changed price: the price before the change, in whole francs, and the reason, in words.
      if (i.contains("originalPrice") && !i["originalPrice"].is_number_integer())
        return {400, erreur(3, "prix d'origine illisible")};
      if (i.contains("priceModification") && (!i["priceModification"].is_string() || !i.contains("originalPrice")))
        return {400, erreur(4, "modification de prix sans prix d'origine")};
      double ttc = i.value("price", 0.0) * i.value("quantity", 0.0);
      double taux = taux_groupe(i.value("taxGroup", ""));
      double ts = i.value("taxSpecific", 0.0);
      total += ttc + ts + std::nearbyint(ts * taux / 100.0);
      base_aib += std::nearbyint(ttc / (1 + taux / 100.0)) + ts;
    }
    auto aib = f.value("aib", "");
    if (aib == "A" || aib == "B") total += std::nearbyint(base_aib * (aib == "A" ? 1.0 : 5.0) / 100.0);
    std::string uid = "emu-" + std::to_string(++suivant_);
    std::string session = "s" + std::to_string(suivant_);
    en_attente_[uid] = {std::chrono::steady_clock::now(), session, f.value("ifu", "")};
    json r{{"uid", uid}};
    if (ecart_) r["total"] = static_cast<long long>(std::nearbyint(total)) + *ecart_;
    return {200, r.dump(), session};
  }
  if (methode == "PUT" && suite.rfind("/invoice/", 0) == 0) {
    auto reste = suite.substr(9);
    auto barre = reste.find('/');
    auto uid = reste.substr(0, barre);
    auto action = barre == std::string::npos ? "" : reste.substr(barre);
    // A confirmation asked again (its answer was lost) gets the same security elements.
    if (auto deja = confirmations_.find(uid); deja != confirmations_.end() && action == "/confirm")
      return {200, deja->second};
    auto it = en_attente_.find(uid);
    if (it == en_attente_.end()) return {400, erreur(20, "facture inconnue ou déjà finalisée")};
    if (std::chrono::steady_clock::now() - it->second.cree > expiration_) {
      en_attente_.erase(it);
      return {400, erreur(21, "délai de confirmation expiré")};
    }
    if (cookie != it->second.cookie) return {400, erreur(22, "session perdue")};
    if (action == "/cancel") {
      en_attente_.erase(it);
      return {200, json{{"dateTime", "15/03/2024 10:00:00"}}.dump()};
    }
    if (action != "/confirm") return {404, erreur(404, "action inconnue")};
    char code[32];
    std::snprintf(code, sizeof code, "EMU%021d", suivant_ * 1000 + static_cast<int>(codes_confirmes_.size()));
    std::string brut(code);
    codes_confirmes_.insert(brut);
    std::string affiche;
    for (std::size_t i = 0; i < brut.size(); ++i) affiche += (i && i % 4 == 0 ? "-" : "") + std::string(1, brut[i]);
    auto ifu = it->second.ifu;
    en_attente_.erase(it);
    auto reponse = json{{"codeMECeFDGI", affiche},
                      {"qrCode", "F;TS01000001;" + brut + ";" + ifu + ";20240315100000"},
                      {"counters", std::to_string(codes_confirmes_.size()) + "/" + std::to_string(codes_confirmes_.size()) + " FV"},
                      {"nim", "TS01000001"},
                      {"dateTime", "15/03/2024 10:00:00"}}
                       .dump();
    confirmations_[uid] = reponse;
    return {200, reponse};
  }
  return {404, erreur(404, "opération inconnue")};
}

}  // namespace sorvane::test
