/*
 * Answers HTTPS requests on loopback with one configurable status and body, and keeps what it
 * received. The server's threads ask Fabrique for a Gestionnaire per request; it hands the request
 * to noter() and then sends what reponse() gives. The test thread reads the list and changes the
 * answer meanwhile, so both go through m_.
 */
#include "tests/email/emulateur_api.hpp"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/StreamCopier.h>

#include <cstdlib>
#include <stdexcept>

namespace sorvane::test {

namespace {

// Created for one request and deleted by the server after it; the emulator it refers to must
// outlive it.
class Gestionnaire : public Poco::Net::HTTPRequestHandler {
 public:
  explicit Gestionnaire(EmulateurApiMail& e) : e_(e) {}
  void handleRequest(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& rep) override {
    EmulateurApiMail::Requete r;
    Poco::StreamCopier::copyToString(req.stream(), r.corps);
    r.methode = req.getMethod();
    r.chemin = req.getURI();
    r.autorisation = req.get("Authorization", "");
    r.accept = req.get("Accept", "");
    r.type = req.getContentType();
    // Recorded before the answer leaves, so a client that has its answer finds its request in
    // requetes().
    e_.noter(std::move(r));
    auto [statut, corps] = e_.reponse();
    rep.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(statut));
    rep.setContentType("application/json");
    rep.sendBuffer(corps.data(), corps.size());
  }

 private:
  EmulateurApiMail& e_;
};

class Fabrique : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit Fabrique(EmulateurApiMail& e) : e_(e) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
    return new Gestionnaire(e_);
  }

 private:
  EmulateurApiMail& e_;
};

}  // namespace

// Everything the handlers use is ready before start(), the last step. Throws when the openssl
// command fails.
EmulateurApiMail::EmulateurApiMail(const std::string& dossier) {
  ca_ = dossier + "/api_mail.pem";
  const std::string cle = dossier + "/api_mail.key";
  std::string commande = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost "
                         "-addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '" +
                         cle + "' -out '" + ca_ + "' >/dev/null 2>&1";
  if (std::system(commande.c_str()) != 0) throw std::runtime_error("certificat de l'émulateur impossible");
  Poco::Net::initializeSSL();
  Poco::Net::Context::Ptr contexte =
      new Poco::Net::Context(Poco::Net::Context::SERVER_USE, cle, ca_, "", Poco::Net::Context::VERIFY_NONE);
  // Port 0 lets the system choose; adresse() reads the real one back.
  Poco::Net::SecureServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0), 64, contexte);
  auto* params = new Poco::Net::HTTPServerParams;
  params->setMaxThreads(4);
  // The server takes ownership of the factory and of the parameters, hence the bare `new`.
  serveur_ = std::make_unique<Poco::Net::HTTPServer>(new Fabrique(*this), socket, params);
  serveur_->start();
}

// Stopped here because m_ and the list, declared after serveur_, are destroyed before it.
EmulateurApiMail::~EmulateurApiMail() { serveur_->stopAll(true); }

std::string EmulateurApiMail::adresse() const {
  return "https://localhost:" + std::to_string(serveur_->port()) + "/v1.1/email";
}

std::vector<EmulateurApiMail::Requete> EmulateurApiMail::requetes() const {
  std::lock_guard l(m_);
  return requetes_;
}

// Parses a copy, outside the lock. A body that is not JSON gives a discarded value instead of
// throwing, so positions match requetes().
std::vector<nlohmann::ordered_json> EmulateurApiMail::messages() const {
  std::vector<nlohmann::ordered_json> r;
  for (const auto& q : requetes()) r.push_back(nlohmann::ordered_json::parse(q.corps, nullptr, false));
  return r;
}

// Holds for the requests that follow until the next call; without a body, the answer is empty.
void EmulateurApiMail::statut(int s, std::string corps) {
  std::lock_guard l(m_);
  statut_ = s;
  corps_ = std::move(corps);
}

void EmulateurApiMail::noter(Requete r) {
  std::lock_guard l(m_);
  requetes_.push_back(std::move(r));
}

// Both values are copied under one lock, so a status never goes out with the body of another call.
std::pair<int, std::string> EmulateurApiMail::reponse() const {
  std::lock_guard l(m_);
  return {statut_, corps_};
}

}  // namespace sorvane::test
