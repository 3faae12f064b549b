// Tests that need the local server's port: the native opening of documents and the wait for the
// server. They give the program a port of their own, below the system's range of ephemeral ports,
// so that no connection of another test or program can hold it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>

#include "app/socle/journal.hpp"
#include "desktop/demarrage.hpp"
#include "desktop/ecrans.hpp"
#include "desktop/pont.hpp"
#include "tests/bureau/faux_fenetres.hpp"
#include "tests/commun/outils.hpp"

namespace fs = std::filesystem;
using namespace sorvane;
using namespace sorvane::bureau;

namespace {

// A free loopback port below the ephemeral range, given to the program before anything reads it.
const int PORT_ESSAI = [] {
  int bas = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> bas;
  std::mt19937 hasard(std::random_device{}());
  std::uniform_int_distribution<int> tirage(10000, std::max(10001, bas - 1));
  for (int essai = 0; essai < 200; ++essai) {
    int p = tirage(hasard);
    try {
      Poco::Net::ServerSocket s(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(p)));
      s.close();
      ::setenv("SORVANE_TEST_PORT", std::to_string(p).c_str(), 1);
      return p;
    } catch (const Poco::Exception&) {
    }
  }
  return 0;
}();

std::mutex verrou_cookies;
std::string dernier_cookie;

class Pages : public Poco::Net::HTTPRequestHandler {
 public:
  void handleRequest(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& rep) override {
    {
      std::lock_guard l(verrou_cookies);
      dernier_cookie = req.get("Cookie", "(absent)");
    }
    const std::string& u = req.getURI();
    auto envoyer = [&](int statut, const std::string& type, const std::string& corps) {
      rep.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(statut));
      rep.setContentType(type);
      rep.sendBuffer(corps.data(), corps.size());
    };
    if (u == "/doc") {
      rep.set("Content-Disposition", "attachment; filename=\"../../releve.pdf\"");
      envoyer(200, "application/pdf", "%PDF-1.4 releve");
    } else if (u == "/expiree") {
      rep.redirect("/login");
    } else if (u == "/login") {
      envoyer(200, "text/html; charset=utf-8", "<html>connexion</html>");
    } else if (u == "/script") {
      rep.set("Content-Disposition", "attachment; filename=\"x.sh\"");
      envoyer(200, "application/octet-stream", "#!/bin/sh");
    } else if (u == "/static/vendor/bootstrap/bootstrap.min.css") {
      envoyer(200, "text/css", "body{}");
    } else {
      envoyer(500, "text/plain", "erreur");
    }
  }
};

class Fabrique : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override { return new Pages; }
};

struct ServeurLocal {
  ServeurLocal() : serveur(new Fabrique, Poco::Net::ServerSocket(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(port_local()))), new Poco::Net::HTTPServerParams) {
    serveur.start();
  }
  ~ServeurLocal() { serveur.stopAll(true); }
  Poco::Net::HTTPServer serveur;
};

unsigned mode(const fs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}


}  // namespace

TEST(OuvertureNative, CopiePriveeRemiseALOuvreur) {
  ASSERT_EQ(port_local(), PORT_ESSAI);
  test::Dossier d;
  journal::configurer((d.chemin() / "logs").string(), false);
  Enregistreur ouvreur(d.chemin());
  ServeurLocal serveur;
  FauxFenetres f;
  f.cookies = {{"session", "abc"}, {"autre", "1"}};
  Bureau b;
  b.fenetres = &f;
  b.dossier_donnees = d.chemin().string();
  Api api(b);

  EXPECT_TRUE(api.ouvrir_fichier(url_locale() + "doc"));
  EXPECT_TRUE(api.ouvrir_fichier(url_locale() + "doc"));
  auto copies = ouvreur.attendre(2);
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_NE(copies[0], copies[1]);
  for (const auto& c : copies) {
    fs::path p = c;
    EXPECT_EQ(p.filename(), "releve.pdf");
    EXPECT_EQ(p.parent_path().parent_path(), d.chemin() / ".documents_ouverts");
    EXPECT_EQ(lire(p), "%PDF-1.4 releve");
    EXPECT_EQ(mode(p), 0600u);
    EXPECT_EQ(mode(p.parent_path()), 0700u);
    EXPECT_EQ(mode(p.parent_path().parent_path()), 0700u);
  }
  {
    std::lock_guard l(verrou_cookies);
    EXPECT_EQ(dernier_cookie, "session=abc; autre=1");
  }
  EXPECT_TRUE(f.ouvertes.empty());

  // A page (the login page after a redirection) or a name not allowed: a document window.
  EXPECT_TRUE(api.ouvrir_fichier(url_locale() + "expiree"));
  EXPECT_TRUE(api.ouvrir_fichier(url_locale() + "script"));
  EXPECT_EQ(f.ouvertes.size(), 2u);
  EXPECT_EQ(f.options[1].url, url_locale() + "expiree");
  EXPECT_EQ(ouvreur.attendre(3, 500).size(), 2u);
  EXPECT_EQ(lire(d.chemin() / "logs" / "sorvane.log").find("Ouverture native"), std::string::npos);

  // An error answer, or an opener that fails: a warning, then a window; a written copy stays.
  EXPECT_FALSE(ouvrir_nativement(b, url_locale() + "erreur"));
  ::setenv("SORVANE_OUVREUR_STATUT", "3", 1);
  EXPECT_FALSE(ouvrir_nativement(b, url_locale() + "doc"));
  ::unsetenv("SORVANE_OUVREUR_STATUT");
  EXPECT_EQ(ouvreur.attendre(3).size(), 3u);
  std::string journal = lire(d.chemin() / "logs" / "sorvane.log");
  EXPECT_NE(journal.find("[WARNING] sorvane: Ouverture native de " + url_locale() + "erreur impossible — repli sur une "
                         "fenêtre Sorvane."),
            std::string::npos)
      << journal;
  EXPECT_NE(journal.find("Ouverture native de " + url_locale() + "doc impossible"), std::string::npos);
}

TEST(AttenteServeur, PageDeDemarrageOuPageDErreur) {
  ASSERT_EQ(port_local(), PORT_ESSAI);
  test::Dossier d;
  journal::configurer((d.chemin() / "logs").string(), false);
  FauxFenetres f;
  Bureau b;
  b.fenetres = &f;
  b.base_dir = basedir_source();
  IdFenetre id = f.creer({});
  {
    ServeurLocal serveur;
    attendre_puis_charger(b, id, {ETAPE_DEMARRAGE, ETAPE_OUVERTURE});
  }
  EXPECT_EQ(f.urls[id], adresse_page_demarrage({ETAPE_DEMARRAGE}));
  ASSERT_TRUE(b.contexte_demarrage);
  EXPECT_EQ(b.contexte_demarrage->first, id);

  // Nothing listens: every try is refused at once, about ten seconds in all.
  attendre_puis_charger(b, id, {ETAPE_DEMARRAGE});
  EXPECT_NE(f.html[id].find("SorVANE n'a pas pu démarrer"), std::string::npos);
  EXPECT_NE(lire(d.chemin() / "logs" / "sorvane.log")
                .find("[ERROR] sorvane: Démarrage : le serveur interne n'a pas répondu après ~70 s."),
            std::string::npos);
}
