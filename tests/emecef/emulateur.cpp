/*
 * Plays the invoicing service over HTTPS: invoices are created as pending, then confirmed or
 * cancelled, and faults can be ordered in advance. Gestionnaire sends ordinary requests to
 * traiter(), which records them, applies any ordered fault and lets repondre() choose between
 * creer(), finaliser() and the reference data. Control requests take another path, through
 * controler() and portail(). The state is shared by the server's threads and the tests under m_,
 * which is not recursive: public entry points lock it, and the helpers called by traiter() rely on
 * it being held.
 */
#include "tests/emecef/emulateur.hpp"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Base64Decoder.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <random>
#include <sstream>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

namespace sorvane::test {

namespace {

using json = nlohmann::json;

// A refusal stated by the service: the code as a string, the reason in French.
std::string erreur(const std::string& code, const std::string& desc) {
  // creer() sends this with status 400, while a lookup or finalisation of an unknown invoice sends
  // it with status 200.
  return json{{"errorCode", code}, {"errorDesc", desc}}.dump();
}

// What the framework answers for a request it cannot read, before the service sees it.
std::string probleme(const json& erreurs) {
  // The "title" member is what the handler looks for to choose the problem+json content type.
  return json{{"type", "https://tools.ietf.org/html/rfc7231#section-6.5.1"},
              {"title", "One or more validation errors occurred."},
              {"status", 400},
              {"traceId", "00-emulateur-00"},
              {"errors", erreurs}}
      .dump();
}

const char* const FINALISEE = "La facture n'existe pas ou elle est déjà finalisée / annulée";
// The loops over groups and the check of taxGroup both read this string; a letter added here also
// needs its rate in taux_groupe().
const char* const GROUPES = "ABCDEF";

double taux_groupe(char g) { return g == 'B' || g == 'D' ? 18.0 : 0.0; }

// The service's times are Benin's wall-clock time (UTC+1 all year), whatever zone it runs in.
std::string date_heure(std::chrono::system_clock::time_point t, const char* format) {
  // The hour is added first and the result is read as UTC, so the machine's zone plays no part:
  // 23:30 UTC on 31 December shows as 00:30 on 1 January.
  const std::time_t tt = std::chrono::system_clock::to_time_t(t + std::chrono::hours(1));
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char b[32];
  std::strftime(b, sizeof b, format, &tm);
  return b;
}

// The members of a creation request, with the JSON type each must have: anything else is a
// request the service cannot read.
enum class Sorte { texte, entier, nombre, objet, tableau };
// Null passes for every kind, as if the member were absent. `entier` refuses a number written with
// a decimal point, such as 1000.0, which `nombre` accepts.
bool de_sorte(const json& v, Sorte s) {
  switch (s) {
    case Sorte::texte: return v.is_string() || v.is_null();
    case Sorte::entier: return v.is_number_integer() || v.is_null();
    case Sorte::nombre: return v.is_number() || v.is_null();
    case Sorte::objet: return v.is_object() || v.is_null();
    case Sorte::tableau: return v.is_array() || v.is_null();
  }
  return false;
}
void verifier_membres(const json& o, const std::map<std::string, Sorte>& membres, const std::string& chemin,
                      json& erreurs) {
  for (const auto& [cle, v] : o.items()) {
    auto it = membres.find(cle);
    // Gives paths such as "$.ifu" at the top level and "$.items[0].price" further down.
    const auto nom = chemin.empty() ? "$." + cle : chemin + "." + cle;
    if (it == membres.end())
      erreurs[nom].push_back("The JSON property '" + cle + "' could not be mapped to any .NET member.");
    else if (!de_sorte(v, it->second))
      erreurs[nom].push_back("The JSON value could not be converted. Path: " + nom + ".");
  }
}
// The framework's check of a creation request: an empty object when it can be read.
json forme_de_la_creation(const json& f) {
  json erreurs = json::object();
  if (!f.is_object()) {
    erreurs["$"].push_back("The JSON value could not be converted to InvoiceRequestDataDto.");
    return erreurs;
  }
  verifier_membres(f, {{"ifu", Sorte::texte}, {"aib", Sorte::texte}, {"type", Sorte::texte}, {"items", Sorte::tableau},
                       {"client", Sorte::objet}, {"operator", Sorte::objet}, {"payment", Sorte::tableau},
                       {"reference", Sorte::texte}},
                   "", erreurs);
  // Stops before going into the members: the code below relies on items and payment being arrays
  // or null. A null has size 0, so its loop does not run.
  if (!erreurs.empty()) return erreurs;
  if (f.contains("items"))
    for (std::size_t i = 0; i < f["items"].size(); ++i) {
      const auto& it = f["items"][i];
      const auto chemin = "$.items[" + std::to_string(i) + "]";
      // An element of the wrong kind is reported and skipped, so that the others are still checked
      // and one answer lists every bad article.
      if (!it.is_object()) {
        erreurs[chemin].push_back("The JSON value could not be converted to ItemDto.");
        continue;
      }
      verifier_membres(it, {{"code", Sorte::texte}, {"name", Sorte::texte}, {"price", Sorte::entier},
                            {"quantity", Sorte::nombre}, {"taxGroup", Sorte::texte}, {"taxSpecific", Sorte::entier},
                            {"originalPrice", Sorte::entier}, {"priceModification", Sorte::texte}},
                       chemin, erreurs);
    }
  if (f.contains("client") && f["client"].is_object())
    verifier_membres(f["client"], {{"ifu", Sorte::texte}, {"name", Sorte::texte}, {"contact", Sorte::texte},
                                   {"address", Sorte::texte}},
                     "$.client", erreurs);
  if (f.contains("operator") && f["operator"].is_object())
    verifier_membres(f["operator"], {{"id", Sorte::texte}, {"name", Sorte::texte}}, "$.operator", erreurs);
  // Only the top level and these four members are looked into; business rules, such as a known
  // payment name, are left to creer().
  if (f.contains("payment"))
    for (std::size_t i = 0; i < f["payment"].size(); ++i) {
      const auto chemin = "$.payment[" + std::to_string(i) + "]";
      if (!f["payment"][i].is_object()) erreurs[chemin].push_back("The JSON value could not be converted to PaymentDto.");
      else verifier_membres(f["payment"][i], {{"name", Sorte::texte}, {"amount", Sorte::entier}}, chemin, erreurs);
    }
  return erreurs;
}

// Absent, null and non-text all become "", so callers test a single case. contains() comes first
// because reading an absent key of a const object is undefined.
std::string texte_de(const json& o, const char* cle) {
  return o.contains(cle) && o[cle].is_string() ? o[cle].get<std::string>() : "";
}
// An article without a price or a quantity therefore counts for 0.
double nombre_de(const json& o, const char* cle) {
  return o.contains(cle) && o[cle].is_number() ? o[cle].get<double>() : 0.0;
}

class Gestionnaire : public Poco::Net::HTTPRequestHandler {
 public:
  explicit Gestionnaire(EmulateurEmecef& e) : e_(e) {}
  void handleRequest(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& rep) override {
    std::string corps;
    Poco::StreamCopier::copyToString(req.stream(), corps);
    // The query is dropped here, so routing, records and compter() work on the path alone.
    const auto chemin = Poco::URI(req.getURI()).getPath();
    // Leaves before traiter(): control requests need no token, are not recorded and use up no
    // fault.
    if (chemin.rfind("/_controle/", 0) == 0 || chemin == "/_portail") {
      controle(req, rep, chemin, corps);
      return;
    }
    auto r = e_.traiter(req.getMethod(), chemin, req.get("Authorization", ""), corps);
    // Slept here, after traiter() has released the lock: a held answer keeps one server thread
    // busy but blocks neither the other requests nor the test.
    if (r.delai_s > 0) std::this_thread::sleep_for(std::chrono::seconds(r.delai_s));
    if (r.coupure) {
      // Closes the connection without touching `rep`, so the client gets no status at all. The
      // cast reaches the socket, which the public request class does not offer.
      static_cast<Poco::Net::HTTPServerRequestImpl&>(req).socket().close();
      return;
    }
    rep.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(r.statut));
    // A 400 made by erreur(), or ordered with the body {}, has no title and goes out as plain
    // JSON.
    rep.setContentType(r.statut == 400 && r.corps.find("\"title\"") != std::string::npos ? "application/problem+json"
                                                                                        : "application/json");
    rep.sendBuffer(r.corps.data(), r.corps.size());
  }

 private:
  // The tester's side: switches and the portal, for a process of this machine only.
  void controle(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& rep, const std::string& chemin,
                const std::string& corps) {
    // Checks the peer's address whatever address the server listens on. An IPv4 client seen
    // through an IPv6 socket appears in the mapped form, which is not itself the IPv6 loopback,
    // hence the second test.
    const auto pair = req.clientAddress().host();
    if (!pair.isLoopback() && !(pair.family() == Poco::Net::IPAddress::IPv6 && pair.toString() == "::ffff:127.0.0.1")) {
      rep.setStatus(Poco::Net::HTTPResponse::HTTP_FORBIDDEN);
      rep.setContentType("application/json");
      rep.send() << R"({"success": false, "message": "Adresse de contrôle réservée à cette machine."})";
      return;
    }
    if (chemin == "/_portail") {
      if (req.getMethod() != "GET") {
        rep.setStatus(Poco::Net::HTTPResponse::HTTP_METHOD_NOT_ALLOWED);
        rep.send();
        return;
      }
      const auto page = e_.portail();
      rep.setContentType("text/html; charset=utf-8");
      rep.sendBuffer(page.data(), page.size());
      return;
    }
    // The rest of the path names the switch: "/_controle/delai" gives "delai".
    EmulateurEmecef::Reponse r = req.getMethod() == "POST"
                                     ? e_.controler(chemin.substr(std::string("/_controle/").size()), corps)
                                     : EmulateurEmecef::Reponse{405, R"({"success": false, "message": "POST attendu."})"};
    rep.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(r.statut));
    rep.setContentType("application/json");
    rep.sendBuffer(r.corps.data(), r.corps.size());
  }

  EmulateurEmecef& e_;
};

// The server calls this for each request and deletes the handler afterwards.
class Fabrique : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit Fabrique(EmulateurEmecef& e) : e_(e) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
    return new Gestionnaire(e_);
  }

 private:
  EmulateurEmecef& e_;
};

// The IFU a JWT carries in its payload ("ifu", else a 13-digit name claim); empty for a token
// that is not a JWT or carries none.
std::string ifu_du_jeton(const std::string& jeton) {
  // The payload lies between the first two dots; with fewer than two there is none to read.
  const auto a = jeton.find('.');
  const auto b = a == std::string::npos ? a : jeton.find('.', a + 1);
  if (b == std::string::npos) return "";
  std::string charge = jeton.substr(a + 1, b - a - 1);
  // Turns base64url back into plain Base64, then pads to a multiple of four: 22 characters receive
  // two "=".
  for (auto& ch : charge) ch = ch == '-' ? '+' : ch == '_' ? '/' : ch;
  while (charge.size() % 4) charge += '=';
  std::string texte;
  try {
    std::istringstream entree(charge);
    Poco::Base64Decoder decodeur(entree);
    Poco::StreamCopier::copyToString(decodeur, texte);
  } catch (const std::exception&) {
    return "";
  }
  // Parsed without exceptions: a payload that is not a JSON object means no IFU, not a failure to
  // start.
  const auto j = json::parse(texte, nullptr, false);
  if (!j.is_object()) return "";
  auto ifu_valide = [](const json& v) {
    return v.is_string() && v.get<std::string>().size() == 13 &&
           std::all_of(v.get<std::string>().begin(), v.get<std::string>().end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // The order is the priority: the first name holding an acceptable value wins.
  for (const char* cle : {"ifu", "IFU", "unique_name", "nameid", "sub"})
    if (j.contains(cle) && ifu_valide(j[cle])) return j[cle].get<std::string>();
  return "";
}

// The portal shows values taken from requests and from the token; escaped, they cannot change the
// page's markup.
std::string html(const std::string& t) {
  std::string r;
  for (char c : t) r += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : c == '"' ? "&quot;" : std::string(1, c);
  return r;
}

}  // namespace

// Lists the switches that controler() accepts; a change on either side needs the other.
const char* const EmulateurEmecef::AIDE_CONTROLE =
    "Adresse de contrôle (réservée à 127.0.0.1 et ::1), sur le même port, en HTTPS :\n"
    "  POST /_controle/<commutateur>  corps JSON ; réponse {\"success\": true} ou 400 {\"success\": false, \"message\": …}\n"
    "    coupure     {\"operation\": O}                la connexion tombe avant tout traitement\n"
    "    perdue      {\"operation\": O}                traitée (une confirmation est comptée), réponse jamais envoyée\n"
    "    retenue     {\"operation\": O, \"secondes\": N} retenue N s, puis la connexion tombe, rien traité\n"
    "    delai       {\"operation\": O, \"secondes\": N} traitée, réponse N s plus tard\n"
    "    statut      {\"operation\": O, \"statut\": S}   répond le statut S, corps {}\n"
    "    non_json    {\"operation\": O}                répond une page HTML\n"
    "    illisible   {\"operation\": O}                répond le 400 ProblemDetails d'une demande illisible\n"
    "    saturer     {}                              10 factures en attente (d'une autre caisse) : une création reçoit 1\n"
    "    ecart_total {\"ecart\": N ou null}           ajouté au total calculé ; null : pas de total\n"
    "    expiration  {\"millisecondes\": N}           délai avant qu'une facture en attente expire\n"
    "  O : creation, confirmation, annulation, ou un chemin tel que /info/status ; chaque panne sert une fois.\n"
    "  GET /_portail  page HTML de ce que détient la DGI : code MECeF/DGI, compteurs, NIM, date, total, TVA, AIB\n"
    "                 par facture,\n"
    "                 et les factures en attente.\n";

// ifu_ is computed from jeton_, so the class must declare jeton_ first: members are initialised in
// declaration order, not in the order written here. The server starts last, once all the state is
// ready.
EmulateurEmecef::EmulateurEmecef(std::string jeton, const std::string& dossier, int port)
    : jeton_(std::move(jeton)), ifu_(ifu_du_jeton(jeton_)) {
  ca_ = dossier + "/emulateur.pem";
  const std::string cle = dossier + "/emulateur.key";
  std::string commande = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost "
                         "-addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '" + cle + "' -out '" + ca_ +
                         "' >/dev/null 2>&1";
  if (std::system(commande.c_str()) != 0) throw std::runtime_error("certificat de l'émulateur impossible");
  Poco::Net::initializeSSL();
  Poco::Net::Context::Ptr contexte =
      new Poco::Net::Context(Poco::Net::Context::SERVER_USE, cle, ca_, "", Poco::Net::Context::VERIFY_NONE);
  // With port 0 the system chooses one, which adresse() reads back.
  Poco::Net::SecureServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port)), 64, contexte);
  auto* params = new Poco::Net::HTTPServerParams;
  // Requests being delayed count among these eight threads.
  params->setMaxThreads(8);
  serveur_ = std::make_unique<Poco::Net::HTTPServer>(new Fabrique(*this), socket, params);
  serveur_->start();
}

// Stops the threads that use this object before its members go.
EmulateurEmecef::~EmulateurEmecef() { serveur_->stopAll(true); }

std::string EmulateurEmecef::adresse() const { return "https://localhost:" + std::to_string(serveur_->port()); }

std::vector<EmulateurEmecef::Requete> EmulateurEmecef::requetes() const {
  std::lock_guard<std::mutex> v(m_);
  return requetes_;
}

// Counts by the end of the path, so ("PUT", "/confirm") finds confirmations whatever their uid or
// base path. The size test keeps the subtraction from wrapping when the path is shorter than
// `fin`. Refused requests count too.
int EmulateurEmecef::compter(const std::string& methode, const std::string& fin) const {
  std::lock_guard<std::mutex> v(m_);
  int n = 0;
  for (const auto& r : requetes_)
    if (r.methode == methode && r.chemin.size() >= fin.size() && r.chemin.compare(r.chemin.size() - fin.size(), fin.size(), fin) == 0)
      ++n;
  return n;
}

// One fault per operation: a second one ordered before the first is used replaces it.
void EmulateurEmecef::consigner(const std::string& operation, Consigne c) {
  std::lock_guard<std::mutex> v(m_);
  consignes_[operation] = c;
}

void EmulateurEmecef::ecart_total(std::optional<long long> ecart) {
  std::lock_guard<std::mutex> v(m_);
  ecart_ = ecart;
}

// The delay is compared with the age at each check, so a shorter one also applies to invoices
// already pending.
void EmulateurEmecef::expiration(std::chrono::milliseconds delai) {
  std::lock_guard<std::mutex> v(m_);
  expiration_ = delai;
}

// Finds and removes in one step, with m_ held by the caller, so a fault serves one request. It is
// copied before the erase that destroys it.
std::optional<EmulateurEmecef::Consigne> EmulateurEmecef::prendre(const std::string& operation) {
  auto it = consignes_.find(operation);
  if (it == consignes_.end()) return std::nullopt;
  auto c = it->second;
  consignes_.erase(it);
  return c;
}


// Takes no lock itself, because each setter it calls locks m_ and locking twice in one thread
// would deadlock. A refused command changes nothing: the checks come before the setter.
EmulateurEmecef::Reponse EmulateurEmecef::controler(const std::string& nom, const std::string& corps) {
  auto refus = [](const std::string& m) { return Reponse{400, json{{"success", false}, {"message", m}}.dump()}; };
  // An empty body counts as {}, so a switch without parameters can be posted bare; invalid JSON
  // gives a value that is not an object and is refused below.
  const json c = corps.empty() ? json::object() : json::parse(corps, nullptr, false);
  if (!c.is_object()) return refus("Le corps doit être un objet JSON.");
  const auto ok = Reponse{200, R"({"success": true})"};
  if (nom == "saturer") {
    saturer();
    return ok;
  }
  if (nom == "ecart_total") {
    // Null has a meaning (no total in the answer), so an absent member is refused rather than read
    // as null.
    if (!c.contains("ecart") || !(c["ecart"].is_null() || c["ecart"].is_number_integer()))
      return refus("« ecart » attendu : un entier ou null.");
    ecart_total(c["ecart"].is_null() ? std::nullopt : std::optional<long long>(c["ecart"].get<long long>()));
    return ok;
  }
  if (nom == "expiration") {
    if (!c.contains("millisecondes") || !c["millisecondes"].is_number_integer() || c["millisecondes"].get<long long>() < 0)
      return refus("« millisecondes » attendu : un entier positif.");
    expiration(std::chrono::milliseconds(c["millisecondes"].get<long long>()));
    return ok;
  }
  static const std::map<std::string, Panne> pannes{{"coupure", Panne::coupure}, {"perdue", Panne::perdue},
                                                    {"retenue", Panne::retenue}, {"delai", Panne::delai},
                                                    {"statut", Panne::statut}, {"non_json", Panne::non_json},
                                                    {"illisible", Panne::illisible}};
  // Names other than the three settings above must be faults from this table.
  const auto it = pannes.find(nom);
  if (it == pannes.end()) return refus("Commutateur inconnu : « " + nom + " » (voir emulateur_emecef --help).");
  if (!c.contains("operation") || !c["operation"].is_string() || c["operation"].get<std::string>().empty())
    return refus("« operation » attendue : creation, confirmation, annulation ou un chemin.");
  Consigne consigne{it->second};
  // Both numbers are optional and are checked when given, even for a fault that does not use them.
  if (c.contains("secondes")) {
    if (!c["secondes"].is_number_integer() || c["secondes"].get<int>() < 0 || c["secondes"].get<int>() > 600)
      return refus("« secondes » attendu : un entier de 0 à 600.");
    consigne.delai_s = c["secondes"].get<int>();
  }
  if (c.contains("statut")) {
    if (!c["statut"].is_number_integer() || c["statut"].get<int>() < 100 || c["statut"].get<int>() > 599)
      return refus("« statut » attendu : un statut HTTP de 100 à 599.");
    consigne.statut = c["statut"].get<int>();
  }
  // The operation is not compared with a list: the order waits for a request whose operation has
  // exactly this text.
  consigner(c["operation"].get<std::string>(), consigne);
  return ok;
}

// Builds the page under the lock, so both tables show the same moment: an invoice being confirmed
// cannot appear in both or in neither.
std::string EmulateurEmecef::portail() const {
  std::lock_guard<std::mutex> v(m_);
  std::string p =
      "<!doctype html><html lang=\"fr\"><head><meta charset=\"utf-8\"><title>Portail e-MECeF (émulateur)</title></head><body>"
      "<h1>Factures normalisées</h1><p>IFU : <span id=\"ifu\">" + html(ifu_) + "</span></p>"
      "<table id=\"normalisees\"><thead><tr><th>Code MECeF/DGI</th><th>Compteurs</th><th>NIM</th><th>Date</th>"
      "<th>Type</th><th>IFU</th><th>Total</th><th>TVA</th><th>AIB</th></tr></thead><tbody>";
  for (const auto& c : confirmees_) {
    std::string code;
    // Codes are stored without dashes; 24 characters are shown as six groups of four.
    for (std::size_t i = 0; i < c.code.size(); ++i) code += (i && i % 4 == 0 ? "-" : "") + std::string(1, c.code[i]);
    p += "<tr><td class=\"code\">" + html(code) + "</td><td class=\"compteurs\">" + html(c.counters) +
         "</td><td class=\"nim\">" + NIM + "</td><td class=\"date\">" + html(c.date_heure) + "</td><td>" + html(c.type) +
         "</td><td>" + html(c.ifu) + "</td><td class=\"total\">" + std::to_string(c.total) + "</td><td class=\"tva\">" +
         std::to_string(c.tva) + "</td><td class=\"aib\">" + std::to_string(c.aib) + "</td></tr>";
  }
  p += "</tbody></table><h2>Factures en attente</h2><table id=\"en_attente\"><thead><tr><th>uid</th><th>Date</th>"
       "<th>Type</th><th>Total</th></tr></thead><tbody>";
  const auto maintenant = std::chrono::steady_clock::now();
  for (const auto& [uid, e] : en_attente_) {
    // The method is const and cannot remove expired invoices, so it skips them by the same test as
    // expirer().
    if (maintenant - e.cree > expiration_) continue;
    p += "<tr><td class=\"uid\">" + html(uid) + "</td><td>" + date_heure(e.date, "%d/%m/%Y %H:%M:%S") + "</td><td>" +
         html(e.type) + "</td><td>" + std::to_string(e.total) + "</td></tr>";
  }
  return p + "</tbody></table></body></html>";
}

std::vector<EmulateurEmecef::Confirmee> EmulateurEmecef::confirmees() const {
  std::lock_guard<std::mutex> v(m_);
  return confirmees_;
}

// Changes graine_, so it must be called with m_ held.
std::string EmulateurEmecef::nouveau_guid() {
  // The counter changes at each call and its factor is odd, so two calls get different seeds even
  // if random_device repeated a value.
  std::mt19937_64 g(std::random_device{}() ^ (++graine_ * 0x9E3779B97F4A7C15ULL));
  const char* hex = "0123456789abcdef";
  std::string r;
  for (int i = 0; i < 32; ++i) {
    int n = static_cast<int>(g() & 15);
    if (i == 12) n = 4;                  // version 4
    // Keeps two random bits and sets the top one, which leaves 8, 9, a or b.
    if (i == 16) n = 8 | (n & 3);        // RFC 4122 variant
    // Dashes before digits 8, 12, 16 and 20 give the usual 8-4-4-4-12 form, 36 characters long.
    if (i == 8 || i == 12 || i == 16 || i == 20) r += '-';
    r += hex[n];
  }
  return r;
}

void EmulateurEmecef::saturer() {
  std::lock_guard<std::mutex> v(m_);
  // Expired invoices go first; otherwise they would take up places and vanish at the next request,
  // leaving room again.
  expirer();
  const json requete{{"ifu", "3209876543210"}, {"type", "FV"},
                     {"items", json::array({{{"name", "Article d'une autre caisse"}, {"price", 1000}, {"quantity", 1}, {"taxGroup", "A"}}})},
                     {"operator", {{"name", "Autre caisse"}}}};
  // Adds only what is missing: with three pending and a limit of ten, seven are created. The loop
  // condition is the size creer() compares with the limit.
  while (static_cast<int>(en_attente_.size()) < MAX_EN_ATTENTE)
    en_attente_[nouveau_guid()] = {std::chrono::steady_clock::now(), std::chrono::system_clock::now(), "3209876543210", "FV",
                                   requete.dump(), 1000};
}

// A pending invoice not finalised within the delay is gone, as if it had never been created.
void EmulateurEmecef::expirer() {
  const auto maintenant = std::chrono::steady_clock::now();
  // Age is measured on the steady clock, which a change of the system time does not move; the
  // calendar date is kept separately for display. An invoice exactly as old as the delay stays.
  std::erase_if(en_attente_, [&](const auto& e) { return maintenant - e.second.cree > expiration_; });
}

EmulateurEmecef::Reponse EmulateurEmecef::traiter(const std::string& methode, const std::string& chemin,
                                                  const std::string& autorisation, const std::string& corps) {
  // Held to the end, so requests are handled one at a time and creer() or finaliser() sees no
  // half-made change.
  std::lock_guard<std::mutex> v(m_);
  // Recorded before any check: requests answered 404 or 401, or hit by a fault, are in the list as
  // well.
  requetes_.push_back({methode, chemin, corps, ""});
  // Marks the entry whose answer is filled in below; requests that return earlier keep an empty
  // one.
  const auto rang = requetes_.size() - 1;
  std::string suite;
  // Either base path is accepted and removed: "/emcf/api/invoice" becomes "/invoice". The base
  // alone leaves nothing and gets 404, before the token is looked at.
  for (const char* base : {"/sygmef-emcf/api", "/emcf/api"})
    if (chemin.rfind(base, 0) == 0) suite = chemin.substr(std::string(base).size());
  if (suite.empty()) return {404, ""};
  // The bearer scheme answers a refused token with an empty 401.
  if (autorisation != "Bearer " + jeton_) return {401, ""};

  // This name selects both the ordered fault and the answer. Requests other than these three keep
  // their path, so a fault on "/info/status" is ordered by that text.
  std::string operation = methode == "POST" && suite == "/invoice"           ? "creation"
                          : methode == "PUT" && suite.ends_with("/confirm") ? "confirmation"
                          : methode == "PUT" && suite.ends_with("/cancel")  ? "annulation"
                                                                             : suite;
  int delai = 0;
  bool perdue = false;
  // Taken after the token check, so a request refused with 401 leaves the fault waiting. The
  // faults that return here act before repondre() and leave the invoices untouched.
  if (auto c = prendre(operation)) {
    if (c->panne == Panne::statut) return {c->statut, "{}"};
    if (c->panne == Panne::non_json) return {200, "<html>maintenance</html>"};
    if (c->panne == Panne::coupure) return Reponse{200, "", 0, true};
    // Same as a cut, except that the handler waits before closing.
    if (c->panne == Panne::retenue) return Reponse{200, "", c->delai_s, true};
    if (c->panne == Panne::illisible)
      return {400, probleme({{"$", json::array({"The JSON value could not be converted to InvoiceRequestDataDto."})}})};
    // A delayed or lost answer is processed normally; its effect is added to the finished response
    // below.
    if (c->panne == Panne::delai) delai = c->delai_s;
    perdue = c->panne == Panne::perdue;
  }
  // Must precede repondre(): the limit, the pending list and finalisation all assume that no
  // expired invoice is left.
  expirer();
  auto r = repondre(operation, methode, suite, corps);
  // Kept even when the answer will be lost, so a test can read what the client never received.
  requetes_[rang].reponse = r.corps;
  r.delai_s = delai;
  r.coupure = perdue;
  return r;
}

// Reads and changes the state with m_ held by traiter(). A request that no branch recognises gets
// an empty 404.
EmulateurEmecef::Reponse EmulateurEmecef::repondre(const std::string& operation, const std::string& methode,
                                                   const std::string& suite, const std::string& corps) {
  const auto maintenant = std::chrono::system_clock::now();
  const auto iso = date_heure(maintenant, "%Y-%m-%dT%H:%M:%S");
  // The token's end is computed from now, a year ahead, so it never appears expired; an unknown
  // IFU is sent as null.
  if (operation == "/info/status")
    return {200, json{{"status", true}, {"version", "1.0"}, {"ifu", ifu_.empty() ? json(nullptr) : json(ifu_)}, {"nim", NIM},
                      {"tokenValid", date_heure(maintenant + std::chrono::hours(24 * 365), "%Y-%m-%dT%H:%M:%S")},
                      {"serverDateTime", iso}, {"emcfList", json::array()}}
                     .dump()};
  // The reference data, consistent with what the creation below computes.
  if (operation == "/info/taxGroups") {
    json r = json::object();
    // Adding 32 turns an ASCII capital into its small letter: 'A' (65) becomes 'a' (97).
    for (const char* g = GROUPES; *g; ++g) r[std::string(1, static_cast<char>(*g + 32))] = taux_groupe(*g);
    // In percent, the same rates that creer() applies.
    r["aibA"] = 1;
    r["aibB"] = 5;
    return {200, r.dump()};
  }
  if (operation == "/info/invoiceTypes")
    return {200, json::array({{{"type", "FV"}, {"description", "Facture de vente"}},
                              {{"type", "EV"}, {"description", "Facture de vente à l'exportation"}},
                              {{"type", "FA"}, {"description", "Facture d'avoir"}},
                              {{"type", "EA"}, {"description", "Facture d'avoir à l'exportation"}}})
                     .dump()};
  if (operation == "/info/paymentTypes")
    return {200, json::array({{{"type", "ESPECES"}, {"description", "Espèces"}},
                              {{"type", "VIREMENT"}, {"description", "Virement"}},
                              {{"type", "CARTEBANCAIRE"}, {"description", "Carte bancaire"}},
                              {{"type", "MOBILEMONEY"}, {"description", "Mobile money"}},
                              {{"type", "CHEQUES"}, {"description", "Chèques"}},
                              {{"type", "CREDIT"}, {"description", "Crédit"}},
                              {{"type", "AUTRE"}, {"description", "Autre"}}})
                     .dump()};
  if (operation == "creation") return creer(corps);
  // Invoices already confirmed or cancelled have left en_attente_ and are not listed.
  if (methode == "GET" && suite == "/invoice") {
    json liste = json::array();
    for (const auto& [uid, e] : en_attente_) liste.push_back({{"date", date_heure(e.date, "%Y-%m-%dT%H:%M:%S")}, {"uid", uid}});
    return {200, json{{"status", true}, {"version", "1.0"}, {"ifu", ifu_.empty() ? json(nullptr) : json(ifu_)}, {"nim", NIM},
                      {"tokenValid", date_heure(maintenant + std::chrono::hours(24 * 365), "%Y-%m-%dT%H:%M:%S")},
                      {"serverDateTime", iso}, {"pendingRequestsCount", en_attente_.size()},
                      {"pendingRequestsList", liste}}
                     .dump()};
  }
  if (suite.rfind("/invoice/", 0) == 0) {
    // Nine is the length of "/invoice/": "/invoice/abc/confirm" gives uid "abc" and action
    // "/confirm". Without a second slash, the whole rest is the uid.
    auto reste = suite.substr(9);
    auto barre = reste.find('/');
    auto uid = reste.substr(0, barre);
    auto action = barre == std::string::npos ? "" : reste.substr(barre);
    if (methode == "GET" && action.empty()) {
      auto it = en_attente_.find(uid);
      // An unknown invoice is not an HTTP error: the client must read errorCode in a 200.
      if (it == en_attente_.end()) return {200, erreur("20", FINALISEE)};
      return {200, it->second.requete};
    }
    if (methode == "PUT" && (action == "/confirm" || action == "/cancel")) return finaliser(uid, action == "/confirm");
  }
  return {404, ""};
}

// The order of the checks decides which code a request with several mistakes receives: shape
// first, then the limit, then content. Nothing is stored before the last check has passed.
EmulateurEmecef::Reponse EmulateurEmecef::creer(const std::string& corps) {
  json f = json::parse(corps, nullptr, false);
  if (f.is_discarded()) return {400, probleme({{"$", json::array({"The input was not valid JSON."})}})};
  if (auto e = forme_de_la_creation(f); !e.empty()) return {400, probleme(e)};

  // Comes before the content checks, so a full queue answers code 1 even to an invoice that would
  // be refused anyway.
  if (static_cast<int>(en_attente_.size()) >= MAX_EN_ATTENTE)
    return {400, erreur("1", "Le nombre maximum de factures en attente est atteint : finalisez ou annulez les "
                             "factures en cours.")};
  const auto ifu = texte_de(f, "ifu");
  if (ifu.size() != 13 || !std::all_of(ifu.begin(), ifu.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
    return {400, erreur("99", "L'IFU du contribuable est invalide.")};
  const auto type = texte_de(f, "type");
  if (type != "FV" && type != "EV" && type != "FA" && type != "EA")
    return {400, erreur("3", "Le type de facture est invalide.")};
  const bool avoir = type == "FA" || type == "EA";
  const auto reference = texte_de(f, "reference");
  if (avoir && reference.empty())
    return {400, erreur("4", "La référence de la facture originale est obligatoire pour une facture d'avoir.")};
  // The length of the codes finaliser() draws, without dashes; the form shown to the client has
  // five dashes, 29 characters, and is refused here.
  if (avoir && reference.size() != 24)
    return {400, erreur("5", "La référence de la facture originale doit comporter 24 caractères.")};
  // Points into confirmees_, which stays unchanged while creer() runs under the lock.
  const Confirmee* origine = nullptr;
  if (avoir) {
    for (const auto& c : confirmees_)
      if (c.code == reference) origine = &c;
    if (!origine) return {400, erreur("10", "La facture originale référencée est introuvable.")};
    // FA needs an FV and EA needs an EV, so a credit note can never refer to another credit note.
    if (origine->type != (type == "FA" ? "FV" : "EV"))
      return {400, erreur("11", "La facture originale référencée n'est pas du type attendu pour cet avoir.")};
  }
  const auto aib = texte_de(f, "aib");
  if (!aib.empty() && aib != "A" && aib != "B") return {400, erreur("6", "Le groupe AIB est invalide.")};
  static const std::vector<std::string> moyens{"ESPECES", "VIREMENT", "CARTEBANCAIRE", "MOBILEMONEY",
                                               "CHEQUES", "CREDIT",   "AUTRE"};
  // No payment at all is accepted, but an entry without a name reads as "" and is refused.
  if (f.contains("payment") && f["payment"].is_array())
    for (const auto& pa : f["payment"])
      if (std::find(moyens.begin(), moyens.end(), texte_de(pa, "name")) == moyens.end())
        return {400, erreur("7", "Le type de paiement est invalide.")};
  // A null passes the shape check, so it has to be caught here.
  if (!f.contains("items") || !f["items"].is_array() || f["items"].empty())
    return {400, erreur("8", "La facture doit contenir au moins un article.")};

  // By tax group, as the service's answer gives it: the articles' price × quantity summed and
  // rounded once, its HT taken from that TTC at the group's rate and its VAT the rest; each
  // article's specific tax is added to the group's HT and TTC, with the VAT on it (rounded per
  // article). The AIB is assessed on the HT of every group, the total is the groups' TTC plus it.
  std::map<char, double> articles, ts_groupe, tva_ts;
  double ts_total = 0;
  for (const auto& i : f["items"]) {
    const auto g = texte_de(i, "taxGroup");
    if (g.size() != 1 || std::string(GROUPES).find(g[0]) == std::string::npos)
      return {400, erreur("9", "Le groupe de taxation de l'article « " + texte_de(i, "name") + " » est invalide.")};
    // Only the presence of the original price matters; it is not compared with the price.
    if (i.contains("priceModification") && !i["priceModification"].is_null() && !i.contains("originalPrice"))
      return {400, erreur("99", "modification de prix sans prix d'origine")};
    const double ts = nombre_de(i, "taxSpecific");
    articles[g[0]] += nombre_de(i, "price") * nombre_de(i, "quantity");
    // The specific tax counts once per article line, not multiplied by the quantity.
    ts_groupe[g[0]] += ts;
    // For 55 in group B, 9.9 becomes 10. In the default rounding mode nearbyint() takes halves to
    // the even number: 25 gives 4.5, then 4.
    tva_ts[g[0]] += std::nearbyint(ts * taux_groupe(g[0]) / 100.0);
    ts_total += ts;
  }
  std::map<char, double> ttc, ht, tva;
  double base_aib = 0;
  // Two articles at 1000 in group B with a specific tax of 100: the articles' TTC is 2000 and
  // their HT 1695 (2000 / 1.18), so the group has TTC 2000 + 100 + 18 = 2118, HT 1795 and VAT 323.
  for (const auto& [g, montant] : articles) {
    const double ttc_articles = std::nearbyint(montant);
    const double ht_articles = std::nearbyint(ttc_articles / (1 + taux_groupe(g) / 100.0));
    ttc[g] = ttc_articles + ts_groupe[g] + tva_ts[g];
    ht[g] = ht_articles + ts_groupe[g];
    // Taken as a difference, so that HT and VAT add up exactly to the TTC in spite of the
    // rounding.
    tva[g] = ttc[g] - ht[g];
    base_aib += ht[g];
  }
  double montant_aib = 0;
  // Rounded once, on the sum of the groups: on an HT of 1795, A gives 18 and B gives 90.
  if (aib == "A" || aib == "B") montant_aib = std::nearbyint(base_aib * (aib == "A" ? 1.0 : 5.0) / 100.0);
  double total = montant_aib;
  for (const auto& [g, v] : ttc) total += v;
  const long long total_entier = static_cast<long long>(std::nearbyint(total));
  // credite_ holds what confirmed credit notes have taken from this invoice, and starts at 0 for a
  // new reference. With an original of 2000 and 1500 already credited, 500 passes and 501 is
  // refused. `origine` is set whenever `avoir` is true.
  if (avoir && credite_[reference] + total_entier > origine->total)
    return {400, erreur("12", "La facture originale a déjà été entièrement créditée.")};

  auto entier = [](double v) { return static_cast<long long>(std::nearbyint(v)); };
  long long tva_totale = 0;
  for (const auto& [g, v] : tva) tva_totale += entier(v);
  const auto uid = nouveau_guid();
  // Keeps the request's text, which a GET returns and finaliser() reads again for the reference,
  // and the computed total without ecart_.
  en_attente_[uid] = {std::chrono::steady_clock::now(), std::chrono::system_clock::now(), ifu, type, f.dump(),
                      total_entier, tva_totale, entier(montant_aib)};
  json r{{"uid", uid}};
  for (const char* g = GROUPES; *g; ++g) r[std::string("t") + static_cast<char>(*g + 32)] = taux_groupe(*g);
  // Three series of keys: "taa" to "taf" for TTC, then "hab" and "vab" onwards for HT and VAT,
  // which leave out group A. A group without articles is created by [] and gives 0.
  for (const char* g = GROUPES; *g; ++g) r[std::string("ta") + static_cast<char>(*g + 32)] = entier(ttc[*g]);
  for (const char* g = GROUPES + 1; *g; ++g) r[std::string("ha") + static_cast<char>(*g + 32)] = entier(ht[*g]);
  for (const char* g = GROUPES + 1; *g; ++g) r[std::string("va") + static_cast<char>(*g + 32)] = entier(tva[*g]);
  r["aib"] = entier(montant_aib);
  r["ts"] = entier(ts_total);
  // Only the answer is altered: the portal and the confirmed invoice keep the computed total,
  // which lets a client's comparison of totals be tested.
  r["total"] = ecart_ ? json(total_entier + *ecart_) : json(nullptr);
  // Null in both members tells the client that the creation succeeded.
  r["errorCode"] = nullptr;
  r["errorDesc"] = nullptr;
  return {200, r.dump()};
}

// Either outcome removes the invoice from en_attente_, so a second call with the same uid gets
// code 20. Called with m_ held.
EmulateurEmecef::Reponse EmulateurEmecef::finaliser(const std::string& uid, bool confirmer) {
  auto it = en_attente_.find(uid);
  // Unknown, expired, already confirmed or cancelled: the elements are never sent twice.
  if (it == en_attente_.end()) return {200, erreur("20", FINALISEE)};
  const auto maintenant = std::chrono::system_clock::now();
  const auto affichee = date_heure(maintenant, "%d/%m/%Y %H:%M:%S");
  // A cancellation leaves no trace: no code, no counter and no credit taken from the original.
  if (!confirmer) {
    en_attente_.erase(it);
    return {200, json{{"dateTime", affichee}, {"qrCode", nullptr}, {"codeMECeFDGI", nullptr}, {"counters", nullptr},
                      {"nim", nullptr}, {"errorCode", nullptr}, {"errorDesc", nullptr}}
                     .dump()};
  }
  std::mt19937_64 g(std::random_device{}() ^ (++graine_ * 0x9E3779B97F4A7C15ULL));
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string code;
  // Twenty-four characters drawn from the 36 letters and digits.
  for (int i = 0; i < 24; ++i) code += alphabet[g() % 36];
  std::string affiche;
  // The dashed form goes to the client only; the QR text, confirmees_ and the reference of a later
  // credit note use the plain code.
  for (std::size_t i = 0; i < code.size(); ++i) affiche += (i && i % 4 == 0 ? "-" : "") + std::string(1, code[i]);
  // A reference into the pending entry, so the erase has to come after its last use.
  const auto& e = it->second;
  // Starts at 1 to include this invoice, which is not yet in confirmees_. After two FV and one FA,
  // the next FV gets "3/4 FV": third of its type, fourth of all. Adding it to the list earlier
  // would shift both numbers.
  int du_type = 1;
  for (const auto& c : confirmees_)
    if (c.type == e.type) ++du_type;
  const auto counters = std::to_string(du_type) + "/" + std::to_string(confirmees_.size() + 1) + " " + e.type;
  // The original is charged at confirmation, not at creation, so a cancelled or expired credit
  // note takes nothing from it.
  if (e.type == "FA" || e.type == "EA") credite_[json::parse(e.requete).value("reference", "")] += e.total;
  confirmees_.push_back({uid, e.type, e.ifu, code, counters, affichee, e.total, e.tva, e.aib});
  const auto qr = std::string("F;") + NIM + ";" + code + ";" + e.ifu + ";" + date_heure(maintenant, "%Y%m%d%H%M%S");
  en_attente_.erase(it);
  return {200, json{{"dateTime", affichee}, {"qrCode", qr}, {"codeMECeFDGI", affiche}, {"counters", counters},
                    {"nim", NIM}, {"errorCode", nullptr}, {"errorDesc", nullptr}}
                   .dump()};
}

}  // namespace sorvane::test
