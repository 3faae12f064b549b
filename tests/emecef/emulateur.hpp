// A local stand-in for the tax authority's e-MECeF service, over HTTPS with a certificate of
// its own, for the tests and for trying the invoicing pages by hand (emulateur_emecef).
//
// It serves both base paths (/sygmef-emcf/api and /emcf/api), checks the Bearer token, computes
// the invoice total itself from the items (its own group and AIB rates), records every request,
// sets a cookie at creation and wants it back, lets pending invoices expire, and refuses a
// credit note whose reference is not a code it confirmed. Failures can be ordered: a status,
// a body that is not JSON, a delay, a dropped connection, a wrong total. Thread-safe.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Poco::Net {
class HTTPServer;
}

namespace sorvane::test {

class EmulateurEmecef {
 public:
  struct Requete {
    std::string methode;
    std::string chemin;
    std::string corps;
  };
  enum class Panne { aucune, statut, non_json, delai, coupure };
  // Failures ordered for one operation ("creation", "confirmation"): applied once, then forgotten.
  struct Consigne {
    Panne panne = Panne::aucune;
    int statut = 503;
    int delai_s = 0;
  };

  // Starts on 127.0.0.1 (port chosen by the system), with a new self-signed certificate for
  // "localhost" written in `dossier` (emulateur.pem, its authority for the client).
  EmulateurEmecef(std::string jeton, const std::string& dossier);
  ~EmulateurEmecef();

  std::string adresse() const;         // "https://localhost:<port>"
  const std::string& ca() const { return ca_; }  // the PEM file to trust

  std::vector<Requete> requetes() const;
  int compter(const std::string& methode, const std::string& fin_de_chemin) const;

  void consigner(const std::string& operation, Consigne c);
  // Added to the total it computes (0: the right total); nullopt: no total in the answer.
  void ecart_total(std::optional<long long> ecart);
  void expiration(std::chrono::milliseconds delai);

  // The request handling, public for the server's handler.
  struct Reponse {
    int statut = 200;
    std::string corps;
    std::optional<std::string> cookie;
    int delai_s = 0;
    bool coupure = false;
  };
  Reponse traiter(const std::string& methode, const std::string& chemin, const std::string& autorisation,
                  const std::string& cookie, const std::string& corps);

 private:
  std::optional<Consigne> prendre(const std::string& operation);
  Reponse repondre(const std::string& operation, const std::string& methode, const std::string& suite,
                   const std::string& cookie, const std::string& corps);

  std::string jeton_;
  std::string ca_;
  std::unique_ptr<Poco::Net::HTTPServer> serveur_;
  mutable std::mutex m_;
  std::vector<Requete> requetes_;
  std::map<std::string, Consigne> consignes_;
  std::optional<long long> ecart_ = 0;
  std::chrono::milliseconds expiration_{120000};
  struct EnAttente {
    std::chrono::steady_clock::time_point cree;
    std::string cookie;
    std::string ifu;
  };
  std::map<std::string, EnAttente> en_attente_;
  std::set<std::string> codes_confirmes_;
  std::map<std::string, std::string> confirmations_;  // uid → the answer, given again on a repeat
  int suivant_ = 0;
};

}  // namespace sorvane::test
