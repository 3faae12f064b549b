#include "app/web/serveur.hpp"

#include <sstream>

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include "app/web/application.hpp"

namespace sorvane::web {

namespace {

class Gestionnaire : public Poco::Net::HTTPRequestHandler {
 public:
  explicit Gestionnaire(Application& app) : app_(app) {}

  void handleRequest(Poco::Net::HTTPServerRequest& in, Poco::Net::HTTPServerResponse& out) override {
    Requete req;
    req.methode = in.getMethod();
    const std::string& uri = in.getURI();
    auto q = uri.find('?');
    req.chemin = utf8_valide(decoder_url(uri.substr(0, q)));
    if (req.chemin.empty() || req.chemin[0] != '/') req.chemin = "/" + req.chemin;
    if (q != std::string::npos) req.chaine_requete = uri.substr(q + 1);
    req.adresse_client = in.clientAddress().host().toString();
    for (const auto& [k, v] : in) req.entetes.ajouter(k, v);
    req.cookies = analyser_cookies(in.get("Cookie", ""));
    req.args = analyser_urlencode(req.chaine_requete);

    Reponse rep;
    int64_t limite = app_.config.value("MAX_CONTENT_LENGTH", int64_t{16 * 1024 * 1024});
    bool trop_gros = in.hasContentLength() && in.getContentLength64() > limite;
    if (!trop_gros) {
      // Read at most one byte past the limit, so that a body without length is bounded too.
      std::string corps;
      char tampon[65536];
      auto& flux = in.stream();
      while (flux && static_cast<int64_t>(corps.size()) <= limite) {
        flux.read(tampon, sizeof tampon);
        corps.append(tampon, static_cast<std::size_t>(flux.gcount()));
      }
      trop_gros = static_cast<int64_t>(corps.size()) > limite;
      req.corps = std::move(corps);
    }
    if (trop_gros) {
      req.corps.clear();
      req.trop_volumineux = true;
    } else {
      try {
        req.analyser_corps();
      } catch (const std::exception&) {
        req.corps_invalide = true;
      }
    }
    rep = app_.traiter(req);

    auto statut = static_cast<Poco::Net::HTTPResponse::HTTPStatus>(rep.statut);
    out.setStatusAndReason(statut, Poco::Net::HTTPResponse::getReasonForStatus(statut));
    if (!(rep.statut == 304 || rep.statut == 204)) out.setContentType(rep.type_contenu);
    for (const auto& [k, v] : rep.entetes.paires()) out.add(k, v);
    for (const auto& c : rep.cookies) out.add("Set-Cookie", c.en_tete());
    if (rep.statut == 304 || rep.statut == 204) {
      out.setContentLength(0);
      out.send();
      return;
    }
    out.setContentLength64(static_cast<Poco::Int64>(rep.corps.size()));
    auto& flux = out.send();
    if (req.methode != "HEAD") flux.write(rep.corps.data(), static_cast<std::streamsize>(rep.corps.size()));
  }

 private:
  Application& app_;
};

class Fabrique : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit Fabrique(Application& app) : app_(app) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
    return new Gestionnaire(app_);
  }

 private:
  Application& app_;
};

}  // namespace

Serveur::Serveur(Application& app, const std::string& adresse, uint16_t port, int threads_max) : app_(app) {
  Poco::Net::ServerSocket socket;
  socket.bind(Poco::Net::SocketAddress(adresse, port), true);
  socket.listen(256);
  port_ = socket.address().port();
  auto params = new Poco::Net::HTTPServerParams;
  params->setMaxThreads(threads_max);
  params->setMaxQueued(1024);
  params->setKeepAlive(true);
  serveur_ = std::make_unique<Poco::Net::HTTPServer>(new Fabrique(app_), socket, params);
}

Serveur::~Serveur() { arreter(); }

void Serveur::demarrer() { serveur_->start(); }

void Serveur::arreter() {
  if (serveur_) serveur_->stopAll(true);
}

}  // namespace sorvane::web
