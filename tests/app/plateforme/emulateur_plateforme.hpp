// A local stand-in for the maker's platform server, over plain HTTP on 127.0.0.1: the minimum
// version, the notifications and the account reports. Each path answers what the test scripted
// (status, body, a delay), may hold its requests until released, and records what it received.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

namespace sorvane::test {

// The constructor starts the server and the destructor stops it. Requests run through `traiter` on
// the server's threads while the test calls the public methods from its own, so the scripted
// replies, the held paths and the record of requests are all guarded by `m_`. `cv_` signals both
// an arrival and a release.
class EmulateurPlateforme {
 public:
  struct Reponse {
    int statut = 200;
    std::string corps = "{}";
    std::string type = "application/json";
    std::chrono::milliseconds delai{0};
  };
  struct Requete {
    std::string methode, chemin, requete, corps, type;
  };

  EmulateurPlateforme() {
    // Port 0 lets the system pick a free port, read back below, so several test programs can run
    // at once.
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    auto params = new Poco::Net::HTTPServerParams;
    params->setMaxThreads(8);
    // Without keep-alive a connection ends with its reply, so an idle client does not occupy one
    // of the eight threads.
    params->setKeepAlive(false);
    // Poco takes ownership of the factory and of the parameters, hence the bare `new`.
    serveur_ = std::make_unique<Poco::Net::HTTPServer>(new Fabrique(*this), socket, params);
    serveur_->start();
    port_ = socket.address().port();
  }
  ~EmulateurPlateforme() {
    // Held requests must be let go first: their threads sleep on `cv_`, which closing the
    // connections does not wake, and they use the members of this object.
    liberer();
    serveur_->stopAll(true);
  }

  std::string adresse(const std::string& chemin) const {
    return "http://127.0.0.1:" + std::to_string(port_) + chemin;
  }
  // An address where nothing listens: a port just freed by the system.
  static std::string adresse_fermee(const std::string& chemin) {
    int port;
    {
      Poco::Net::ServerSocket s(Poco::Net::SocketAddress("127.0.0.1", 0));
      port = s.address().port();
    }
    return "http://127.0.0.1:" + std::to_string(port) + chemin;
  }

  // Replaces the earlier reply of that path. A path never scripted answers 200 with an empty JSON
  // object.
  void repondre(const std::string& chemin, Reponse r) {
    std::lock_guard l(m_);
    reponses_[chemin] = std::move(r);
  }
  // Requests of that path wait, without answering, until `liberer`.
  void tenir(const std::string& chemin) {
    std::lock_guard l(m_);
    tenus_[chemin] = true;
  }
  void liberer() {
    {
      std::lock_guard l(m_);
      tenus_.clear();
    }
    cv_.notify_all();
  }
  // Waits until `n` requests of the path have arrived (held ones included); false after `delai`.
  bool attendre(const std::string& chemin, std::size_t n,
                std::chrono::milliseconds delai = std::chrono::milliseconds(10000)) {
    std::unique_lock l(m_);
    // The predicate runs with `m_` already locked, so it must use `compter_`; `compter` would lock
    // the same mutex again.
    return cv_.wait_for(l, delai, [&] { return compter_(chemin) >= n; });
  }
  std::vector<Requete> requetes(const std::string& chemin) const {
    std::lock_guard l(m_);
    std::vector<Requete> r;
    for (const auto& q : requetes_)
      if (q.chemin == chemin) r.push_back(q);
    return r;
  }
  std::size_t compter(const std::string& chemin) const {
    std::lock_guard l(m_);
    return compter_(chemin);
  }

 private:
  // The caller must hold `m_`.
  std::size_t compter_(const std::string& chemin) const {
    std::size_t n = 0;
    for (const auto& q : requetes_) n += q.chemin == chemin;
    return n;
  }

  void traiter(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& rep) {
    Requete q;
    q.methode = req.getMethod();
    Poco::URI uri(req.getURI());
    q.chemin = uri.getPath();
    q.requete = uri.getRawQuery();
    q.type = req.getContentType();
    Poco::StreamCopier::copyToString(req.stream(), q.corps);
    Reponse r;
    {
      std::unique_lock l(m_);
      // Recorded before the wait below, so that `attendre` sees a held request too.
      requetes_.push_back(q);
      cv_.notify_all();
      // The wait releases the lock, so other paths are still served meanwhile. The reply is looked
      // up afterwards: one scripted during the hold is the one sent.
      cv_.wait(l, [&] { return !tenus_.count(q.chemin); });
      if (auto it = reponses_.find(q.chemin); it != reponses_.end()) r = it->second;
    }
    // The delay runs outside the lock, so a slow path does not hold up the others.
    if (r.delai.count()) std::this_thread::sleep_for(r.delai);
    rep.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(r.statut));
    rep.setContentType(r.type);
    rep.sendBuffer(r.corps.data(), r.corps.size());
  }

  class Gestionnaire : public Poco::Net::HTTPRequestHandler {
   public:
    explicit Gestionnaire(EmulateurPlateforme& e) : e_(e) {}
    void handleRequest(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& rep) override {
      e_.traiter(req, rep);
    }

   private:
    EmulateurPlateforme& e_;
  };
  class Fabrique : public Poco::Net::HTTPRequestHandlerFactory {
   public:
    explicit Fabrique(EmulateurPlateforme& e) : e_(e) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
      return new Gestionnaire(e_);
    }

   private:
    EmulateurPlateforme& e_;
  };

  std::unique_ptr<Poco::Net::HTTPServer> serveur_;
  int port_ = 0;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::map<std::string, Reponse> reponses_;
  // Only the presence of the key counts; the value is not read.
  std::map<std::string, bool> tenus_;
  std::vector<Requete> requetes_;
};

}  // namespace sorvane::test
