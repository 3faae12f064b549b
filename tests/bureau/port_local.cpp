// Tests that need the local server's port: the native opening of documents and the wait for the
// server. The test process runs in a network namespace of its own, where the program's port is
// free whatever else runs on the machine.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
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

// Moves the process into a network namespace of its own and brings its loopback up; done before
// main, while the process has a single thread. Root makes one directly; another user through a
// user namespace of its own, where he is root. False when neither is allowed.
const bool RESEAU_PROPRE = [] {
  if (::unshare(CLONE_NEWNET) != 0) {
    const std::string uid = std::to_string(::getuid()), gid = std::to_string(::getgid());
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    std::ofstream("/proc/self/setgroups") << "deny";
    std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
    std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
  }
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool fait = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP;
  fait = fait && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  ::close(s);
  return fait;
}();

std::mutex verrou_cookies;
std::string dernier_cookie;
// What the stand-in server sends as its proof (none when empty).
std::string preuve_envoyee;

class Pages : public Poco::Net::HTTPRequestHandler {
 public:
  void handleRequest(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& rep) override {
    {
      std::lock_guard l(verrou_cookies);
      dernier_cookie = req.get("Cookie", "(absent)");
      if (!preuve_envoyee.empty()) rep.set(ENTETE_PREUVE, preuve_envoyee);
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
  ASSERT_TRUE(RESEAU_PROPRE) << "espace réseau propre au test refusé";
  test::Dossier d;
  journal::configurer((d.chemin() / "logs").string(), false);
  Enregistreur ouvreur(d.chemin());
  ServeurLocal serveur;
  FauxFenetres f;
  f.cookies = {{"session", "abc"}, {"autre", "1"}};
  Bureau b;
  b.fenetres = &f;
  b.dossier_donnees = d.chemin().string();
  b.preuve_serveur = "preuve-de-ce-processus";
  b.serveur_actif = true;
  {
    std::lock_guard l(verrou_cookies);
    preuve_envoyee = b.preuve_serveur;
  }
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

  // Another program on the port (its answer without this process's proof): nothing is written
  // nor opened. Without this process's server, no request is sent at all.
  {
    std::lock_guard l(verrou_cookies);
    preuve_envoyee = "preuve-d-un-autre";
  }
  EXPECT_FALSE(ouvrir_nativement(b, url_locale() + "doc"));
  EXPECT_NE(lire(d.chemin() / "logs" / "sorvane.log").find("sans la preuve du serveur de ce Sorvane"), std::string::npos);
  b.serveur_actif = false;
  {
    std::lock_guard l(verrou_cookies);
    preuve_envoyee = b.preuve_serveur;
    dernier_cookie.clear();
  }
  EXPECT_FALSE(ouvrir_nativement(b, url_locale() + "doc"));
  {
    std::lock_guard l(verrou_cookies);
    EXPECT_EQ(dernier_cookie, "");
  }
  EXPECT_EQ(ouvreur.attendre(4, 500).size(), 3u);
}

TEST(AttenteServeur, PageDeDemarrageOuPageDErreur) {
  ASSERT_TRUE(RESEAU_PROPRE) << "espace réseau propre au test refusé";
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
  EXPECT_NE(f.html[id].find("Sorvane n'a pas pu démarrer"), std::string::npos);
  EXPECT_NE(lire(d.chemin() / "logs" / "sorvane.log")
                .find("[ERROR] sorvane: Démarrage : le serveur interne n'a pas répondu après ~70 s."),
            std::string::npos);
}
