// Entering many sociétés one after another under a small open-file limit: the server keeps
// answering, over real sockets, for the sociétés entered last and for a newcomer.
#include <sys/resource.h>

#include <atomic>
#include <thread>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/NullStream.h>
#include <Poco/StreamCopier.h>

#include "app/web/serveur.hpp"
#include "tests/app/societes/outils_societes.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

// Lowers the soft open-file limit of the process for one test, as `ulimit -S -n` would.
class LimiteDeFichiers {
 public:
  // Only the soft limit moves: the hard one is kept as read, so the destructor may raise the soft
  // one again without privileges. The minimum means a limit already below the request stays put:
  // asking for 256 where 100 is in force leaves 100.
  explicit LimiteDeFichiers(rlim_t souple) {
    getrlimit(RLIMIT_NOFILE, &avant_);
    rlimit l = avant_;
    l.rlim_cur = std::min(souple, avant_.rlim_cur);
    setrlimit(RLIMIT_NOFILE, &l);
  }
  ~LimiteDeFichiers() { setrlimit(RLIMIT_NOFILE, &avant_); }

 private:
  rlimit avant_{};
};

// Status of a GET over a new connection to the server; -1 when the connection fails.
int statut_http(uint16_t port, const std::string& chemin, const std::string& cookies) {
  // The calls run inside threads, where an escaping exception would end the whole process; -1
  // simply counts as a status other than 200.
  try {
    Poco::Net::HTTPClientSession s("127.0.0.1", port);
    // Bounds the wait on a server that accepts but no longer answers, so the joins in the test
    // come back.
    s.setTimeout(Poco::Timespan(20, 0));
    Poco::Net::HTTPRequest req(Poco::Net::HTTPRequest::HTTP_GET, chemin, Poco::Net::HTTPMessage::HTTP_1_1);
    req.set("Cookie", cookies);
    req.set("Accept", "text/html");
    s.sendRequest(req);
    Poco::Net::HTTPResponse rep;
    auto& corps = s.receiveResponse(rep);
    Poco::NullOutputStream nul;
    Poco::StreamCopier::copyStream(corps, nul);
    return static_cast<int>(rep.getStatus());
  } catch (const std::exception&) {
    return -1;
  }
}

using Descripteurs = SocietesTest;

TEST_F(Descripteurs, trois_cents_societes_entrees_sous_256_fichiers_ouverts) {
  // Declared first, hence destroyed last: the limit still holds while the server and clients are
  // torn down. It covers the whole process, so both ends of each local connection count against
  // it. With 300 sociétés, keeping even one file open for each could not fit in 256.
  LimiteDeFichiers limite(256);
  std::vector<int64_t> ids;
  for (int i = 0; i < 300; ++i) ids.push_back(t.creer_societe(cabinet, "Société " + std::to_string(i)));
  // Port 0 lets the system pick a free one, read back through port().
  web::Serveur serveur(*t.app, "127.0.0.1", 0);
  serveur.demarrer();

  Client c(*t.app);
  t.connecter(c, admin);
  int echecs = 0;
  std::string premier_echec;
  for (int64_t id : ids) {
    std::string page = "/societes/" + std::to_string(id);
    auto r = c.get(page + "/entrer");
    std::string cookies;
    // Rebuilt after each entry, so the socket requests carry the session as the entry left it, in
    // the form "a=1; b=2".
    for (const auto& [k, v] : c.cookies) cookies += (cookies.empty() ? "" : "; ") + k + "=" + v;
    // The page and what it loads at once, each on its own connection.
    std::atomic<int> ko{0};
    std::vector<std::thread> chargements;
    for (int k = 0; k < 6; ++k)
      chargements.emplace_back([&] {
        if (statut_http(serveur.port(), page, cookies) != 200) ++ko;
      });
    // The threads hold references to locals of this iteration, and ko is final only once all six
    // have ended.
    for (auto& f : chargements) f.join();
    // The increment runs only on a failure, and equals 0 before it only once: failures at the 5th
    // and 9th sociétés give echecs 2 and a message about the 5th.
    if ((r.statut != 302 || ko > 0) && echecs++ == 0)
      premier_echec = "société " + std::to_string(id) + " : entrée " + std::to_string(r.statut) + ", " +
                      std::to_string(ko.load()) + " chargement(s) en échec";
  }
  EXPECT_EQ(echecs, 0) << premier_echec;

  Client nouveau(*t.app);
  t.connecter(nouveau, collab);
  std::string cookies;
  for (const auto& [k, v] : nouveau.cookies) cookies += (cookies.empty() ? "" : "; ") + k + "=" + v;
  EXPECT_EQ(statut_http(serveur.port(), "/dashboard", cookies), 200) << "le serveur répond encore à tous";
  serveur.arreter();
}

TEST_F(Descripteurs, cent_societes_creees_a_la_suite_sous_128_fichiers_ouverts) {
  LimiteDeFichiers limite(128);
  Client c(*t.app);
  t.connecter(c, admin);
  int echecs = 0;
  std::string premier_echec;
  for (int i = 0; i < 100; ++i) {
    std::string n = std::to_string(i);
    c.post("/societes/creer", {{"raison_sociale", "Société " + n}, {"forme_juridique", "SARL"},
                               {"numero_dossier", "D-" + n}, {"pays", "Bénin"}, {"date_creation", "2020-03-15"}});
    c.post("/societes/creer/etape2", {{"exercice_n_debut", "2025-01-01"}, {"exercice_n_fin", "2025-12-31"},
                                      {"date_cloture_exercice", "31"}, {"mois_cloture_exercice", "12"},
                                      {"devise", "XOF"}});
    c.post("/societes/creer/etape3", {{"capital_social", "1 000 000"}, {"nombre_parts", "100"}});
    c.post("/societes/creer/etape4", {});
    auto r = c.get("/societes/creer/finaliser");
    // A page shown without a redirect is judged by its own status, so a 200 there is not a
    // failure; the registry count at the end tells whether the société was really made.
    auto page = r.statut == 302 ? c.get(location(r)) : r;
    if (page.statut != 200 && echecs++ == 0)
      premier_echec = "société " + n + " : " + std::to_string(r.statut) + " puis " + std::to_string(page.statut);
  }
  EXPECT_EQ(echecs, 0) << premier_echec;
  EXPECT_EQ(compter("SELECT COUNT(*) FROM societes_registry"), 100);
}

}  // namespace
