// A local stand-in for the HTTP e-mail API, over HTTPS with a self-signed certificate for
// "localhost" that the client trusts through SSL_CERT_FILE. It records every request (method,
// path, headers, body) and answers the status it is given (201 by default).
#pragma once

#include <Poco/Net/HTTPServer.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sorvane::test {

class EmulateurApiMail {
 public:
  struct Requete {
    std::string methode, chemin, autorisation, accept, type, corps;
  };
  // Starts on 127.0.0.1 (port chosen by the system); the certificate goes to `dossier`.
  explicit EmulateurApiMail(const std::string& dossier);
  ~EmulateurApiMail();

  std::string adresse() const;  // "https://localhost:<port>/v1.1/email"
  const std::string& ca() const { return ca_; }
  std::vector<Requete> requetes() const;
  // The messages received, as their JSON bodies (in key order).
  std::vector<nlohmann::ordered_json> messages() const;
  void statut(int s, std::string corps = "");

  void noter(Requete r);
  std::pair<int, std::string> reponse() const;

 private:
  std::string ca_;
  std::unique_ptr<Poco::Net::HTTPServer> serveur_;
  mutable std::mutex m_;
  std::vector<Requete> requetes_;
  int statut_ = 201;
  std::string corps_ = "{\"data\":[]}";
};

}  // namespace sorvane::test
