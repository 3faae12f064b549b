// The account at the other end of a loopback connection, and the server that serves its own
// account alone: another Unix account gets a French 403 before any handler runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include "app/web/application.hpp"
#include "app/web/compte_du_pair.hpp"
#include "app/web/serveur.hpp"
#include "tests/commun/autre_compte.hpp"

using namespace sorvane::web;
using sorvane::test::get_d_un_autre_compte;
using sorvane::test::preparer_compte_etranger;
using sorvane::test::uid_etranger;

namespace {

// What the server answers to one GET of /page on a fresh connection of this process.
std::string get_de_ce_compte(const std::string& hote, uint16_t port) {
  Poco::Net::StreamSocket s(Poco::Net::SocketAddress(hote, port));
  s.setReceiveTimeout(Poco::Timespan(10, 0));
  const std::string requete = "GET /page HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  s.sendBytes(requete.data(), static_cast<int>(requete.size()));
  std::string r;
  char tampon[4096];
  try {
    while (int n = s.receiveBytes(tampon, sizeof tampon)) {
      if (n < 0) break;
      r.append(tampon, static_cast<std::size_t>(n));
    }
  } catch (const Poco::Exception&) {
  }
  return r;
}

std::string url_page(const std::string& hote, uint16_t port) {
  return "http://" + (hote.find(':') != std::string::npos ? "[" + hote + "]" : hote) + ":" + std::to_string(port) + "/page";
}

}  // namespace

// Over IPv4, IPv6 and a dual-stack listener reached by either kind of client socket, the kernel
// names this process's own account for a connection it made.
TEST(CompteDuPair, ConnexionsDeCeProcessus) {
  struct Cas {
    const char* ecoute;
    const char* client;
  };
  for (const Cas& c : {Cas{"127.0.0.1", "127.0.0.1"}, Cas{"::1", "::1"}, Cas{"::", "127.0.0.1"}, Cas{"::", "::ffff:127.0.0.1"}}) {
    SCOPED_TRACE(std::string(c.ecoute) + " <- " + c.client);
    Poco::Net::ServerSocket ecoute;
    ecoute.bind(Poco::Net::SocketAddress(c.ecoute, 0), true, false);
    ecoute.listen();
    Poco::Net::StreamSocket client(Poco::Net::SocketAddress(c.client, ecoute.address().port()));
    Poco::Net::StreamSocket servie = ecoute.acceptConnection();
    EXPECT_EQ(compte_du_pair(servie.impl()->sockfd()), std::optional<uid_t>(::geteuid()));
  }
}

// Only the account the settings name is served, by its account and not by its address; without
// the rule (the on-line service) every account is.
TEST(CompteDuPair, LeServeurNeSertQueSonCompte) {
  ASSERT_EQ(preparer_compte_etranger(), "");
  struct Cas {
    const char* nom;
    const char* hote;
    std::optional<uid_t> seul;
    bool moi_servi, etranger_servi;
  };
  const Cas cas[] = {
      {"IPv4, le compte du programme", "127.0.0.1", ::geteuid(), true, false},
      {"IPv6, le compte du programme", "::1", ::geteuid(), true, false},
      {"le compte étranger seul", "127.0.0.1", uid_etranger(), false, true},
      {"sans règle (service en ligne)", "127.0.0.1", std::nullopt, true, true},
  };
  for (const auto& c : cas) {
    SCOPED_TRACE(c.nom);
    Application app;
    std::atomic<int> servies{0};
    app.route("/page", "page", [&servies](Contexte&) {
      ++servies;
      return Reponse::texte("page");
    });
    ReglagesServeur reglages;
    reglages.compte_seul = c.seul;
    Serveur serveur(app, c.hote, 0, reglages);
    serveur.demarrer();

    const std::string moi = get_de_ce_compte(c.hote, serveur.port());
    auto etranger = get_d_un_autre_compte(url_page(c.hote, serveur.port()));
    ASSERT_EQ(etranger.probleme, "");
    EXPECT_EQ(moi.rfind(c.moi_servi ? "HTTP/1.1 200" : "HTTP/1.1 403", 0), 0u) << moi;
    EXPECT_EQ(etranger.statut, c.etranger_servi ? 200 : 403) << etranger.corps;
    const char* refus = "Accès refusé : ce Sorvane appartient à un autre compte de cet ordinateur.";
    EXPECT_EQ(etranger.corps.find(refus) != std::string::npos, !c.etranger_servi) << etranger.corps;
    EXPECT_EQ(moi.find(refus) != std::string::npos, !c.moi_servi) << moi;
    // A refused connection never reaches a handler.
    EXPECT_EQ(servies.load(), int(c.moi_servi) + int(c.etranger_servi));
    serveur.arreter();
  }
}
