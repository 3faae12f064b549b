// A local stand-in for the tax authority's e-MECeF service, over HTTPS with a certificate of
// its own, for the tests and for trying the invoicing pages by hand (emulateur_emecef).
//
// It answers as the service's public description says, unkind answers included: both base
// paths (/sygmef-emcf/api and /emcf/api), the Bearer token checked, no cookie; a creation
// answers a GUID and the full breakdown it computed itself (rates, each group's TTC and the HT
// and VAT taken from it, specific tax, AIB, total); refusals carry `errorCode` as a string and `errorDesc` in French;
// a request it cannot read gets the framework's 400 ProblemDetails; at most 10 invoices wait at
// once, each for about two minutes; a uid is confirmed or cancelled once, a second call gets 20
// and the security elements are never sent twice. Failures can be ordered: a status, a body
// that is not JSON, an unreadable-request answer, a delay, no answer (the request is not
// handled, at once or after a delay), a lost answer (handled and counted, the answer never
// comes), a wrong total.
//
// Besides the service's paths it answers, to loopback peers only: POST /_controle/<switch> (a
// JSON body; the switches are listed by `emulateur_emecef --help`, see AIDE_CONTROLE) and
// GET /_portail, an HTML page of what the DGI holds, as its portal shows it.
// Thread-safe.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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
    std::string reponse;  // the body answered when the request was handled (no failure ordered)
  };
  // statut: that status, body "{}"; non_json: an HTML page; illisible: the 400 ProblemDetails
  // of a request the service cannot read; delai: handled, answered `delai_s` seconds late;
  // coupure: the connection drops before anything is handled; perdue: handled (a confirmation
  // is confirmed and counted), then the connection drops without an answer; retenue: held
  // `delai_s` seconds, then the connection drops, the request never handled (a creation is not
  // counted). `delai` and `retenue` keep a caller waiting, as a slow service does.
  enum class Panne { aucune, statut, non_json, illisible, delai, coupure, perdue, retenue };
  // Failures ordered for one operation ("creation", "confirmation", "annulation", or a path such
  // as "/info/status"): applied once, then forgotten.
  struct Consigne {
    Panne panne = Panne::aucune;
    int statut = 503;
    int delai_s = 0;
  };

  static constexpr int MAX_EN_ATTENTE = 10;
  static constexpr const char* NIM = "TS01000001";

  // The switches of the control address, as `--help` prints them.
  static const char* const AIDE_CONTROLE;

  // Starts on 127.0.0.1, on `port` (0: chosen by the system), with a new self-signed certificate
  // for "localhost" written in `dossier` (emulateur.pem, its authority for the client). Throws
  // std::runtime_error when the certificate cannot be made, Poco's exception when the port is taken.
  EmulateurEmecef(std::string jeton, const std::string& dossier, int port = 0);
  ~EmulateurEmecef();

  std::string adresse() const;         // "https://localhost:<port>"
  const std::string& ca() const { return ca_; }  // the PEM file to trust

  std::vector<Requete> requetes() const;
  int compter(const std::string& methode, const std::string& fin_de_chemin) const;
  // The invoices confirmed so far, by their code without hyphens: the DGI's own records.
  struct Confirmee {
    std::string uid, type, ifu, code, counters, date_heure;  // date_heure: "JJ/MM/AAAA hh:mm:ss"
    long long total = 0, tva = 0, aib = 0;  // whole francs, as its creation answered them
  };
  std::vector<Confirmee> confirmees() const;

  void consigner(const std::string& operation, Consigne c);
  // Added to the total it computes (0: the right total); nullopt: no total in the answer.
  void ecart_total(std::optional<long long> ecart);
  void expiration(std::chrono::milliseconds delai);
  // Holds MAX_EN_ATTENTE pending invoices at once, the ones missing made by another cash
  // register of the taxpayer (their requests are none of ours): a new creation then gets "1".
  void saturer();

  // The request handling, public for the server's handler.
  struct Reponse {
    int statut = 200;
    std::string corps;
    int delai_s = 0;
    bool coupure = false;  // close the connection instead of answering
  };
  Reponse traiter(const std::string& methode, const std::string& chemin, const std::string& autorisation,
                  const std::string& corps);
  // POST /_controle/<nom>: sets a switch from its JSON body; {"success": true}, or a 400 with
  // {"success": false, "message": …} for an unknown switch or a body it cannot use.
  Reponse controler(const std::string& nom, const std::string& corps);
  // GET /_portail: the confirmed invoices (code, counters, NIM, date, total, VAT, AIB) and the
  // pending ones.
  std::string portail() const;
  // The taxpayer's IFU, read from the token when it is a JWT that carries one; empty otherwise.
  const std::string& ifu() const { return ifu_; }

 private:
  struct EnAttente {
    std::chrono::steady_clock::time_point cree;
    std::chrono::system_clock::time_point date;
    std::string ifu, type;
    std::string requete;  // the request as received
    long long total = 0, tva = 0, aib = 0;
  };
  std::optional<Consigne> prendre(const std::string& operation);
  void expirer();
  Reponse repondre(const std::string& operation, const std::string& methode, const std::string& suite,
                   const std::string& corps);
  Reponse creer(const std::string& corps);
  Reponse finaliser(const std::string& uid, bool confirmer);
  std::string nouveau_guid();

  std::string jeton_;
  std::string ifu_;
  std::string ca_;
  std::unique_ptr<Poco::Net::HTTPServer> serveur_;
  mutable std::mutex m_;
  std::vector<Requete> requetes_;
  std::map<std::string, Consigne> consignes_;
  std::optional<long long> ecart_ = 0;
  std::chrono::milliseconds expiration_{120000};
  std::map<std::string, EnAttente> en_attente_;
  std::vector<Confirmee> confirmees_;
  std::map<std::string, long long> credite_;  // origin code → total of its credit notes
  unsigned long long graine_ = 0;
};

}  // namespace sorvane::test
