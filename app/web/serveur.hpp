// The HTTP server that carries requests to an Application (POCO HTTPServer, one pooled
// thread per request). Bodies larger than MAX_CONTENT_LENGTH are refused with 413 unread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Poco::Net {
class HTTPServer;
}

namespace sorvane::web {

class Application;

class Serveur {
 public:
  // Binds `adresse`:`port` (port 0 takes a free one). The application must outlive the server.
  Serveur(Application& app, const std::string& adresse, uint16_t port, int threads_max = 64);
  ~Serveur();
  Serveur(const Serveur&) = delete;
  Serveur& operator=(const Serveur&) = delete;
  void demarrer();
  void arreter();
  uint16_t port() const { return port_; }

 private:
  Application& app_;
  uint16_t port_ = 0;
  std::unique_ptr<Poco::Net::HTTPServer> serveur_;
};

}  // namespace sorvane::web
