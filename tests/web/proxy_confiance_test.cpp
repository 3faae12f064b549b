// The client behind a trusted proxy: which address and scheme a request ends with, from its peer
// and its forwarding headers, and which settings are refused.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/web/application.hpp"
#include "app/web/proxy_confiance.hpp"

using namespace sorvane::web;

TEST(ProxiesConfiance, AdresseEtSchemaDuClient) {
  struct Cas {
    const char* reglage;
    const char* pair;
    std::vector<std::pair<const char*, const char*>> entetes;
    const char* adresse;
    const char* schema;
  };
  const std::vector<Cas> cas{
      // Nothing trusted (the default): the headers say nothing.
      {"", "10.0.0.5", {{"X-Forwarded-For", "203.0.113.7"}, {"X-Forwarded-Proto", "https"}}, "10.0.0.5", "http"},
      // The trusted proxy, as an address and as a network.
      {"10.0.0.5", "10.0.0.5", {{"X-Forwarded-For", "203.0.113.7"}, {"X-Forwarded-Proto", "https"}}, "203.0.113.7", "https"},
      {"10.0.0.0/8", "10.200.1.2", {{"X-Forwarded-For", "203.0.113.7"}}, "203.0.113.7", "http"},
      // A spoofed header from a peer that is not trusted is ignored, Proto included.
      {"10.0.0.0/8", "198.51.100.9", {{"X-Forwarded-For", "203.0.113.7"}, {"X-Forwarded-Proto", "https"}}, "198.51.100.9", "http"},
      // What the client wrote before the proxy's own entry does not count: the rightmost untrusted one.
      {"10.0.0.5", "10.0.0.5", {{"X-Forwarded-For", "1.2.3.4, 203.0.113.7"}}, "203.0.113.7", "http"},
      // Several trusted hops are walked through; an untrusted one stops the walk.
      {"10.0.0.5, 192.168.0.0/16", "10.0.0.5", {{"X-Forwarded-For", "1.2.3.4, 203.0.113.7, 192.168.4.4"}}, "203.0.113.7", "http"},
      {"10.0.0.5", "10.0.0.5", {{"X-Forwarded-For", "203.0.113.7"}, {"X-Forwarded-For", "192.168.4.4"}}, "192.168.4.4", "http"},
      // Every hop trusted: the farthest one is the client.
      {"10.0.0.0/8", "10.0.0.5", {{"X-Forwarded-For", "10.1.1.1, 10.2.2.2"}}, "10.1.1.1", "http"},
      // IPv6 proxies and clients, ports and brackets.
      {"fd00::/8", "fd00::1", {{"X-Forwarded-For", "2001:db8::7"}, {"X-Forwarded-Proto", "HTTPS"}}, "2001:db8::7", "https"},
      {"::1", "::1", {{"X-Forwarded-For", "[2001:db8::7]:4711"}}, "2001:db8::7", "http"},
      {"127.0.0.1", "127.0.0.1", {{"X-Forwarded-For", "203.0.113.7:4711"}}, "203.0.113.7", "http"},
      // An IPv4 peer seen through a dual-stack socket is its IPv4 address.
      {"10.0.0.5", "::ffff:10.0.0.5", {{"X-Forwarded-For", "203.0.113.7"}}, "203.0.113.7", "http"},
      {"10.0.0.0/8", "fd00::1", {{"X-Forwarded-For", "203.0.113.7"}}, "fd00::1", "http"},
      // Garbage in the header: the hop that wrote it is taken, never the garbage.
      {"10.0.0.5", "10.0.0.5", {{"X-Forwarded-For", "pas-une-adresse"}}, "10.0.0.5", "http"},
      {"10.0.0.5", "10.0.0.5", {{"X-Forwarded-For", "203.0.113.7, <script>"}}, "10.0.0.5", "http"},
      {"10.0.0.5", "10.0.0.5", {{"X-Forwarded-For", "evil, 203.0.113.7"}}, "203.0.113.7", "http"},
      {"10.0.0.5", "10.0.0.5", {{"X-Forwarded-For", "[2001:db8::7]:x"}, {"X-Forwarded-Proto", "gopher"}}, "10.0.0.5", "http"},
      {"10.0.0.5", "10.0.0.5", {{"X-Forwarded-For", ""}, {"X-Forwarded-Proto", "https"}}, "10.0.0.5", "https"},
      // The nearest proxy's scheme is the last one written.
      {"10.0.0.5", "10.0.0.5", {{"X-Forwarded-Proto", "http, https"}}, "10.0.0.5", "https"},
  };
  for (const auto& k : cas) {
    auto p = ProxiesConfiance::lire(k.reglage);
    Requete r;
    r.adresse_client = k.pair;
    for (const auto& [nom, valeur] : k.entetes) r.entetes.ajouter(nom, valeur);
    p.resoudre(r);
    std::string trace = std::string(k.reglage) + " | " + k.pair;
    EXPECT_EQ(r.adresse_client, k.adresse) << trace;
    EXPECT_EQ(r.schema, k.schema) << trace;
  }
}

TEST(ProxiesConfiance, ReglageMalFormeRefuse) {
  for (const char* reglage : {"10.0.0", "10.0.0.0/33", "fd00::/129", "10.0.0.0/", "10.0.0.0/8/8", "proxy.local",
                              "10.0.0.1 10.0.0.2", "10.0.0.0/-1", "10.0.0.0/x"}) {
    try {
      ProxiesConfiance::lire(reglage);
      ADD_FAILURE() << reglage << " accepté";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("SORVANE_PROXY_CONFIANCE"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("ni une adresse IP ni un réseau"), std::string::npos) << e.what();
    }
  }
  for (const char* reglage : {"", " , ", "10.0.0.5", " 10.0.0.0/8 ,fd00::/8, ::1 ", "0.0.0.0/0"})
    EXPECT_NO_THROW(ProxiesConfiance::lire(reglage)) << reglage;
}

TEST(ProxiesConfiance, LApplicationResoutAvantToutCrochet) {
  Application app;
  app.proxies_confiance = ProxiesConfiance::lire("10.0.0.5");
  std::string vu;
  app.route("/ip", "ip", [&](Contexte& ctx) {
    vu = ctx.req.adresse_client + " " + ctx.req.schema;
    return Reponse::texte("ok");
  });
  Requete r;
  r.chemin = "/ip";
  r.adresse_client = "10.0.0.5";
  r.entetes.ajouter("X-Forwarded-For", "203.0.113.7");
  r.entetes.ajouter("X-Forwarded-Proto", "https");
  app.traiter(r);
  EXPECT_EQ(vu, "203.0.113.7 https");
}
