// The server over real sockets, as a browser or a hostile client speaks to it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Net/NetException.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include "app/web/application.hpp"
#include "app/web/serveur.hpp"

using namespace sorvane::web;
using namespace std::chrono_literals;

namespace {

struct ServeurTest {
  Application app;
  std::unique_ptr<Serveur> serveur;

  explicit ServeurTest(ReglagesServeur reglages = {}, int64_t taille_max = 16 * 1024 * 1024,
                       const std::function<void(Application&)>& preparer = {}) {
    app.config["MAX_CONTENT_LENGTH"] = taille_max;
    if (preparer) preparer(app);
    app.route("/page", "page", [](Contexte&) { return Reponse::texte("page"); });
    app.route("/formulaire", "formulaire",
              [](Contexte& c) { return Reponse::texte("champs=" + std::to_string(c.req.form.paires().size())); },
              {"POST"});
    serveur = std::make_unique<Serveur>(app, "127.0.0.1", 0, reglages);
    serveur->demarrer();
  }
  uint16_t port() const { return serveur->port(); }
};

// A connection whose reads give up after `delai` of silence.
Poco::Net::StreamSocket connecter(uint16_t port, std::chrono::milliseconds delai = 3s) {
  Poco::Net::StreamSocket s(Poco::Net::SocketAddress("127.0.0.1", port));
  s.setReceiveTimeout(Poco::Timespan(std::chrono::duration_cast<std::chrono::microseconds>(delai).count()));
  return s;
}

void envoyer(Poco::Net::StreamSocket& s, const std::string& octets) { s.sendBytes(octets.data(), static_cast<int>(octets.size())); }

struct Lu {
  std::string texte;
  bool fermee = false;  // the server closed the connection; else it stayed silent
  bool coupee = false;  // closed by a reset rather than an orderly end
};

// What the server sends until it closes the connection or stays silent for the socket's delay.
Lu lire(Poco::Net::StreamSocket& s) {
  Lu r;
  char tampon[65536];
  try {
    while (true) {
      int n = s.receiveBytes(tampon, sizeof tampon);
      if (n <= 0) {
        r.fermee = true;
        break;
      }
      r.texte.append(tampon, static_cast<std::size_t>(n));
    }
  } catch (const Poco::TimeoutException&) {
  } catch (const Poco::Net::ConnectionResetException&) {
    r.fermee = true;
    r.coupee = true;
  }
  return r;
}

std::size_t compter(const std::string& texte, const std::string& motif) {
  std::size_t n = 0;
  for (auto p = texte.find(motif); p != std::string::npos; p = texte.find(motif, p + 1)) ++n;
  return n;
}

// Whether the server closed the connection within `delai`.
bool fermee_dans(Poco::Net::StreamSocket& s, std::chrono::milliseconds delai) {
  s.setReceiveTimeout(Poco::Timespan(std::chrono::duration_cast<std::chrono::microseconds>(delai).count()));
  return lire(s).fermee;
}

const std::string PAGE = "GET /page HTTP/1.1\r\nHost: x\r\n\r\n";
const std::string PAGE_PUIS_FIN = "GET /page HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

}  // namespace

// Large answers, held in memory or read from a stream, arrive whole and leave the connection
// ready for the next request; HEAD gets a head without their bytes.
TEST(Serveur, GrandesReponsesEntieresPuisRequeteSuivante) {
  std::string grand;
  for (int i = 0; grand.size() < 300000; ++i) grand += "ligne " + std::to_string(i) + "\n";
  ServeurTest t({}, 16 * 1024 * 1024, [&](Application& app) {
    app.route("/grand", "grand", [&](Contexte&) { return Reponse::texte(grand); }, {"GET", "HEAD"});
    app.route("/flux", "flux", [&](Contexte&) {
      auto r = Reponse::texte("");
      r.flux = std::make_shared<std::istringstream>(grand);
      r.taille_flux = static_cast<int64_t>(grand.size());
      return r;
    });
  });
  auto s = connecter(t.port());
  envoyer(s, "GET /grand HTTP/1.1\r\nHost: x\r\n\r\nHEAD /grand HTTP/1.1\r\nHost: x\r\n\r\n"
             "GET /flux HTTP/1.1\r\nHost: x\r\n\r\n" + PAGE_PUIS_FIN);
  auto r = lire(s);
  EXPECT_TRUE(r.fermee);
  const std::string longueur = "Content-Length: " + std::to_string(grand.size()) + "\r\n";
  EXPECT_EQ(compter(r.texte, "HTTP/1.1 200"), 4u);
  EXPECT_EQ(compter(r.texte, longueur), 2u);
  // The memory body, the HEAD answer's head right after it, then the streamed body and the page.
  auto corps1 = r.texte.find("\r\n\r\n") + 4;
  EXPECT_EQ(r.texte.substr(corps1, grand.size()), grand);
  auto tete2 = corps1 + grand.size();
  EXPECT_EQ(r.texte.compare(tete2, 9, "HTTP/1.1 "), 0);
  auto tete3 = r.texte.find("\r\n\r\n", tete2) + 4;
  EXPECT_EQ(r.texte.compare(tete3, 9, "HTTP/1.1 "), 0);
  auto corps3 = r.texte.find("\r\n\r\n", tete3) + 4;
  EXPECT_EQ(r.texte.substr(corps3, grand.size()), grand);
  EXPECT_EQ(r.texte.substr(r.texte.size() - 4), "page");
}

// The headers of the settings go on every answer the application gives, whatever its status; a
// server without them adds none.
TEST(Serveur, EntetesDesReglagesSurChaqueReponse) {
  ReglagesServeur reglages;
  reglages.entetes = {{"X-Sorvane-Preuve", "0123abcd"}};
  const std::string requetes = "GET /page HTTP/1.1\r\nHost: x\r\n\r\n"
                               "GET /absente HTTP/1.1\r\nHost: x\r\n\r\n"
                               "DELETE /page HTTP/1.1\r\nHost: x\r\n\r\n"
                               "HEAD /page HTTP/1.1\r\nHost: x\r\n\r\n" + PAGE_PUIS_FIN;
  for (const bool avec : {true, false}) {
    SCOPED_TRACE(avec ? "avec l'en-tête" : "sans");
    ServeurTest t(avec ? reglages : ReglagesServeur{});
    auto s = connecter(t.port());
    envoyer(s, requetes);
    auto r = lire(s);
    EXPECT_EQ(compter(r.texte, "HTTP/1.1 "), 5u) << r.texte;
    EXPECT_EQ(compter(r.texte, "HTTP/1.1 404"), 1u);
    EXPECT_EQ(compter(r.texte, "HTTP/1.1 405"), 1u);
    EXPECT_EQ(compter(r.texte, "X-Sorvane-Preuve: 0123abcd\r\n"), avec ? 5u : 0u) << r.texte;
  }
}

// The bytes of a body the server did not read must never be taken for a next request.
TEST(Serveur, CorpsNonLuFermeLaConnexion) {
  ServeurTest t({}, 1000);
  std::string morceaux;
  for (int i = 0; i < 4000; ++i) morceaux += PAGE;  // a chunked body far past the limit, that looks like requests
  char taille[32];
  std::snprintf(taille, sizeof taille, "%zx\r\n", morceaux.size());
  struct Cas {
    const char* nom;
    std::string octets;
    std::size_t reponses;
    const char* statut;
    bool fermee;
  };
  std::vector<Cas> cas{
      {"longueur annoncée trop grande",
       "POST /formulaire HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
       "Content-Length: 20000000\r\n\r\n" + PAGE,
       1, "HTTP/1.1 413", true},
      {"morceaux coupés à la limite",
       "POST /formulaire HTTP/1.1\r\nHost: x\r\nContent-Type: application/octet-stream\r\n"
       "Transfer-Encoding: chunked\r\n\r\n" + std::string(taille) + morceaux + "\r\n0\r\n\r\n" + PAGE,
       1, "HTTP/1.1 413", true},
      {"codage de transfert inconnu : longueur indéterminable",
       "POST /formulaire HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n" + PAGE, 1, "HTTP/1.1 400", true},
      {"adresse inconnue : corps jamais lu",
       "POST /absente HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\na=b" + PAGE, 1, "HTTP/1.1 404", true},
      {"corps lu en entier : la connexion sert la suivante",
       "POST /formulaire HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
       "Content-Length: 7\r\n\r\na=b&c=d" + PAGE,
       2, "HTTP/1.1 200", false},
  };
  for (const auto& c : cas) {
    auto s = connecter(t.port(), 1s);
    try {
      envoyer(s, c.octets);
    } catch (const Poco::Exception&) {
      // the server may close before it read everything we sent
    }
    auto lu = lire(s);
    EXPECT_EQ(compter(lu.texte, "HTTP/1.1 "), c.reponses) << c.nom << "\n" << lu.texte.substr(0, 400);
    EXPECT_EQ(lu.texte.rfind(c.statut, 0), 0u) << c.nom;
    EXPECT_EQ(lu.fermee, c.fermee) << c.nom;
    if (c.fermee) EXPECT_NE(lu.texte.find("Connection: Close"), std::string::npos) << c.nom;
  }
}

// A flood of idle or half-sent connections from one address: the server still answers at once.
TEST(Serveur, RepondMalgreTroisCentsConnexionsLentes) {
  ServeurTest t;
  std::vector<Poco::Net::StreamSocket> lentes;
  for (int i = 0; i < 300; ++i) {
    lentes.push_back(connecter(t.port()));
    if (i % 2) envoyer(lentes.back(), "GET /page HTTP/1.1\r\nHost: x\r\nX-Lent: ");
  }
  for (int tour = 0; tour < 3; ++tour) {
    for (std::size_t i = 1; i < lentes.size(); i += 2) {
      try {
        envoyer(lentes[i], "a");
      } catch (const Poco::Exception&) {
      }
    }
    auto s = connecter(t.port(), 3s);
    envoyer(s, PAGE_PUIS_FIN);
    auto lu = lire(s);
    EXPECT_EQ(lu.texte.rfind("HTTP/1.1 200", 0), 0u) << "tour " << tour << " : " << lu.texte;
  }
}

// Waiting connections take no worker thread: with 2 workers and no cap per address, 300 silent
// sockets leave them free.
TEST(Serveur, LesConnexionsEnAttenteNePrennentAucunThread) {
  ReglagesServeur r;
  r.threads = 2;
  r.attente_par_adresse = 1000;
  ServeurTest t(r);
  std::vector<Poco::Net::StreamSocket> lentes;
  for (int i = 0; i < 300; ++i) lentes.push_back(connecter(t.port()));
  auto s = connecter(t.port(), 3s);
  envoyer(s, PAGE + PAGE);
  s.shutdownSend();  // a whole request sent before the client's end is still answered
  auto lu = lire(s);
  EXPECT_EQ(compter(lu.texte, "HTTP/1.1 200"), 2u) << lu.texte;
  EXPECT_TRUE(lu.fermee);
  // None of the 300 was closed: nothing evicted them.
  EXPECT_FALSE(fermee_dans(lentes.front(), 100ms));
}

// A client that always has its next request sent before its answer arrives does not keep the
// worker: another connection's request is served between two of its own.
TEST(Serveur, UnClientPresseNeGardePasLeThread) {
  ReglagesServeur r;
  r.threads = 1;
  ServeurTest t(r, 16 * 1024 * 1024, [](Application& app) {
    app.route("/lent", "lent", [](Contexte&) {
      std::this_thread::sleep_for(5ms);
      return Reponse::texte("page");
    });
  });
  const std::string lent = "GET /lent HTTP/1.1\r\nHost: x\r\n\r\n";
  std::atomic<bool> fin{false};
  std::atomic<int> servies{0};
  std::thread presse([&] {
    try {
      auto s = connecter(t.port());
      char tampon[4096];
      std::string lu;
      envoyer(s, lent);
      while (!fin) {
        envoyer(s, lent);  // one request always waits behind the one being answered
        std::size_t fin_reponse;
        while ((fin_reponse = lu.find("\r\n\r\npage")) == std::string::npos) {
          int n = s.receiveBytes(tampon, sizeof tampon);
          if (n <= 0) return;
          lu.append(tampon, static_cast<std::size_t>(n));
        }
        lu.erase(0, fin_reponse + 8);
        ++servies;
      }
    } catch (const Poco::Exception&) {
    }
  });
  for (int i = 0; i < 3000 && servies < 5; ++i) std::this_thread::sleep_for(1ms);
  auto autre = connecter(t.port(), 3s);
  int avant = servies;
  envoyer(autre, PAGE_PUIS_FIN);
  auto lu = lire(autre);
  int pendant = servies - avant;
  fin = true;
  presse.join();
  EXPECT_EQ(lu.texte.rfind("HTTP/1.1 200", 0), 0u) << lu.texte;
  // The one under way, perhaps the next while the other's head is read; not a run of them.
  EXPECT_LT(pendant, 10);
}

TEST(Serveur, DelaisEtPlafondParAdresse) {
  ReglagesServeur r;
  r.delai_entete = 1s;
  r.delai_inactif = 2s;
  ServeurTest t(r);

  // A head that trickles in without end is cut at its deadline, however regular the trickle.
  auto goutte = connecter(t.port());
  envoyer(goutte, "GET /page HTTP/1.1\r\n");
  bool coupee = false;
  for (int i = 0; i < 40 && !coupee; ++i) {
    try {
      envoyer(goutte, "X-Goutte: 1\r\n");
    } catch (const Poco::Exception&) {
      coupee = true;
    }
    if (!coupee) coupee = fermee_dans(goutte, 100ms);
  }
  EXPECT_TRUE(coupee);

  // A body that trickles is refused once under its least rate.
  ReglagesServeur rc;
  rc.delai_lecture = 500ms;
  rc.debit_min_corps = 1000;
  ServeurTest tc(rc);
  auto corps = connecter(tc.port(), 100ms);
  envoyer(corps, "POST /formulaire HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n");
  Lu refus;
  for (int i = 0; i < 50 && !refus.fermee; ++i) {
    try {
      envoyer(corps, "aaaaaaaaaa");
    } catch (const Poco::Exception&) {
    }
    auto lu = lire(corps);
    refus.texte += lu.texte;
    refus.fermee = lu.fermee;
  }
  EXPECT_EQ(refus.texte.rfind("HTTP/1.1 408", 0), 0u) << refus.texte;
  EXPECT_TRUE(refus.fermee);

  // A kept-alive connection serves the next request in time, and is closed once idle too long.
  auto vivante = connecter(t.port(), 1s);
  envoyer(vivante, PAGE);
  vivante.setReceiveTimeout(Poco::Timespan(0, 200000));
  EXPECT_EQ(lire(vivante).texte.rfind("HTTP/1.1 200", 0), 0u);
  envoyer(vivante, PAGE);
  EXPECT_EQ(lire(vivante).texte.rfind("HTTP/1.1 200", 0), 0u);
  EXPECT_TRUE(fermee_dans(vivante, 5s));

  // Past 8 waiting connections of one address, its oldest waiting ones are closed, not the new.
  ReglagesServeur r8;
  r8.attente_par_adresse = 8;
  ServeurTest t8(r8);
  std::vector<Poco::Net::StreamSocket> attente;
  for (int i = 0; i < 12; ++i) attente.push_back(connecter(t8.port()));
  auto s = connecter(t8.port(), 3s);
  envoyer(s, PAGE);
  s.setReceiveTimeout(Poco::Timespan(0, 300000));
  EXPECT_EQ(lire(s).texte.rfind("HTTP/1.1 200", 0), 0u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_TRUE(fermee_dans(attente[i], 1s)) << i;
  for (std::size_t i = 5; i < 12; ++i) EXPECT_FALSE(fermee_dans(attente[i], 50ms)) << i;
}

// A body past the limit is answered 413 before it is read: the client that announced too much
// gets the answer without sending a byte of it (nor is it asked to go on), and chunks are refused
// as soon as what came passes the limit, while the rest is still to come. Up to the limit a
// chunked body is taken.
TEST(Serveur, CorpsTropGrandRefuseAvantDEtreLu) {
  ServeurTest t({}, 1000);
  const std::string tete =
      "POST /formulaire HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: application/octet-stream\r\n";
  const std::string mille(1000, 'a');
  struct Cas {
    const char* nom;
    std::string octets;
    const char* statut;
  };
  std::vector<Cas> cas{
      {"longueur annoncée, corps jamais envoyé", tete + "Content-Length: 20000000\r\n\r\n", "HTTP/1.1 413"},
      {"longueur annoncée avec Expect: 100-continue",
       tete + "Content-Length: 1001\r\nExpect: 100-continue\r\n\r\n", "HTTP/1.1 413"},
      {"morceaux passant la limite, la suite jamais envoyée",
       tete + "Transfer-Encoding: chunked\r\n\r\n3e8\r\n" + mille + "\r\n1\r\nb\r\n", "HTTP/1.1 413"},
      {"morceaux jusqu'à la limite exactement",
       tete + "Transfer-Encoding: chunked\r\n\r\n3e8\r\n" + mille + "\r\n0\r\n\r\n", "HTTP/1.1 200"},
  };
  for (const auto& c : cas) {
    auto s = connecter(t.port(), 1s);
    envoyer(s, c.octets);
    auto lu = lire(s);
    EXPECT_EQ(lu.texte.rfind(c.statut, 0), 0u) << c.nom << "\n" << lu.texte.substr(0, 200);
  }
}

// A url-encoded body is all form: past the form's memory it is refused without being parsed.
TEST(Serveur, FormulaireGeantRefuse) {
  ServeurTest t;
  std::string corps;
  corps.reserve(16 * 1024 * 1024);
  while (corps.size() < 16 * 1024 * 1024 - 2) corps += "a&";
  auto s = connecter(t.port(), 3s);
  try {
    envoyer(s, "POST /formulaire HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
               "Content-Length: " + std::to_string(corps.size()) + "\r\n\r\n" + corps);
  } catch (const Poco::Exception&) {
  }
  auto lu = lire(s);
  EXPECT_EQ(lu.texte.rfind("HTTP/1.1 413", 0), 0u) << lu.texte.substr(0, 200);
}

namespace {

// Kilobytes of a line of /proc/self/status ("VmRSS", "VmHWM").
int64_t memoire_ko(const std::string& cle) {
  std::ifstream f("/proc/self/status");
  std::string ligne;
  while (std::getline(f, ligne))
    if (ligne.rfind(cle + ":", 0) == 0) return std::stoll(ligne.substr(cle.size() + 1));
  return -1;
}

// The folder of the uploads of this test (the system's temporary folder too): a fresh one, so that
// what is left in it shows.
struct DossierTemporaireDuTest {
  std::filesystem::path chemin;
  std::string ancien;
  DossierTemporaireDuTest() {
    std::string modele = (std::filesystem::temp_directory_path() / "serveur_tmp_XXXXXX").string();
    chemin = ::mkdtemp(modele.data());
    if (const char* t = std::getenv("TMPDIR")) ancien = t;
    ::setenv("TMPDIR", chemin.c_str(), 1);
  }
  ~DossierTemporaireDuTest() {
    if (ancien.empty()) ::unsetenv("TMPDIR");
    else ::setenv("TMPDIR", ancien.c_str(), 1);
    std::filesystem::remove_all(chemin);
  }
  // Whether the folder is empty, waiting a little for the end of the request under way.
  bool vide() const {
    for (int i = 0; i < 200; ++i) {
      if (std::filesystem::is_empty(chemin)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

}  // namespace

// A route that takes its files on disk receives an upload far larger than the memory it may use:
// the bytes go to a temporary file as they arrive, which is gone once the request is over,
// whether the view succeeded or failed; past the route's own limit the upload is refused.
TEST(Serveur, TeleversementEcritSurDisqueAuFilDeLArrivee) {
  DossierTemporaireDuTest tmp;
  const int64_t limite = int64_t{400} << 20;
  ServeurTest t({}, 16 * 1024 * 1024, [&](Application& app) {
    app.config["MAX_TELEVERSEMENT"] = limite;
    app.recevoir_sur_disque("televerser", "MAX_TELEVERSEMENT", tmp.chemin.string());
    app.route("/televerser", "televerser", [](Contexte& c) {
      if (c.req.form.valeur("echouer") == "1") throw std::runtime_error("panne");
      std::string r = "note=" + c.req.form.valeur("note");
      for (const auto& f : c.req.fichiers) {
        if (!f.sur_disque) return Reponse::texte("gardé en mémoire", 500);
        std::ifstream lu(f.sur_disque->chemin(), std::ios::binary | std::ios::ate);
        auto taille = static_cast<int64_t>(lu.tellg());
        // The file's last bytes are the body's last bytes.
        std::string fin(16, '\0');
        lu.seekg(taille - 16);
        lu.read(fin.data(), 16);
        r += ";" + f.nom_champ + "=" + std::to_string(taille) + ":" + fin;
      }
      return Reponse::texte(r);
    }, {"POST"});
  });

  const std::string debut_corps =
      "--xyz\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nbonjour\r\n"
      "--xyz\r\nContent-Disposition: form-data; name=\"paquet\"; filename=\"p.zip\"\r\n"
      "Content-Type: application/zip\r\n\r\n";
  const std::string fin_corps = "\r\n--xyz--\r\n";
  auto entete = [](int64_t longueur) {
    return "POST /televerser HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=xyz\r\n"
           "Content-Length: " + std::to_string(longueur) + "\r\n\r\n";
  };
  std::string bloc(1 << 20, '\0');
  for (std::size_t i = 0; i < bloc.size(); ++i) bloc[i] = static_cast<char>('a' + i % 26);

  {
    // 300 MiB, sent by blocks of 1 MiB: the process's peak memory grows by far less.
    const int64_t taille = int64_t{300} << 20;
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from now
    const int64_t avant = memoire_ko("VmRSS");
    auto s = connecter(t.port(), 60s);
    envoyer(s, entete(static_cast<int64_t>(debut_corps.size() + fin_corps.size()) + taille) + debut_corps);
    for (int64_t envoye = 0; envoye < taille; envoye += static_cast<int64_t>(bloc.size())) envoyer(s, bloc);
    envoyer(s, fin_corps);
    s.setReceiveTimeout(Poco::Timespan(60, 0));
    char tampon[4096];
    int n = s.receiveBytes(tampon, sizeof tampon);
    std::string reponse(tampon, static_cast<std::size_t>(std::max(n, 0)));
    EXPECT_EQ(reponse.rfind("HTTP/1.1 200", 0), 0u) << reponse;
    EXPECT_NE(reponse.find("note=bonjour;paquet=314572800:" + bloc.substr(bloc.size() - 16)), std::string::npos) << reponse;
    EXPECT_LT(memoire_ko("VmHWM") - avant, 64 * 1024) << "pic de mémoire pendant le téléversement";
    // The whole body was read: the connection serves the next request.
    envoyer(s, PAGE_PUIS_FIN);
    auto suite = lire(s);
    EXPECT_EQ(suite.texte.rfind("HTTP/1.1 200", 0), 0u) << suite.texte;
    EXPECT_TRUE(tmp.vide());
  }
  {
    // The view fails: the file goes all the same.
    const std::string corps = "--xyz\r\nContent-Disposition: form-data; name=\"echouer\"\r\n\r\n1\r\n" +
                              debut_corps.substr(debut_corps.find("--xyz", 2)) + bloc + fin_corps;
    auto s = connecter(t.port());
    envoyer(s, entete(static_cast<int64_t>(corps.size())) + corps);
    EXPECT_EQ(lire(s).texte.rfind("HTTP/1.1 500", 0), 0u);
    EXPECT_TRUE(tmp.vide());
  }
  // Past the route's limit: announced, or found while chunks arrive. Refused with 413, connection
  // closed, nothing left on disk.
  t.app.config["MAX_TELEVERSEMENT"] = int64_t{1} << 20;
  std::string morceaux;
  for (int i = 0; i < 3; ++i) {
    char taille[32];
    std::snprintf(taille, sizeof taille, "%zx\r\n", bloc.size());
    morceaux += taille + bloc + "\r\n";
  }
  for (const auto& [nom, octets] : std::vector<std::pair<std::string, std::string>>{
           {"longueur annoncée", entete((int64_t{1} << 20) + 1) + debut_corps},
           {"morceaux", "POST /televerser HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=xyz\r\n"
                        "Transfer-Encoding: chunked\r\n\r\n" +
                            [&] {
                              char taille[32];
                              std::snprintf(taille, sizeof taille, "%zx\r\n", debut_corps.size());
                              return std::string(taille) + debut_corps + "\r\n";
                            }() + morceaux + "0\r\n\r\n"}}) {
    auto s = connecter(t.port());
    try {
      envoyer(s, octets);
    } catch (const Poco::Exception&) {
    }
    auto lu = lire(s);
    EXPECT_EQ(lu.texte.rfind("HTTP/1.1 413", 0), 0u) << nom << "\n" << lu.texte.substr(0, 200);
    EXPECT_TRUE(lu.fermee) << nom;
    EXPECT_NE(lu.texte.find("Connection: Close"), std::string::npos) << nom;
    EXPECT_TRUE(tmp.vide()) << nom;
  }
}

// Large bodies served at once, each in a thread of its own: once they are answered, the memory
// they took goes back to the system instead of staying in the threads' arenas.
TEST(Serveur, MemoireRendueApresDeGrosCorps) {
  garder_la_memoire_liberee();
  ServeurTest t;
  const std::string corps(10 << 20, 'x');
  const std::string requete = "POST /formulaire HTTP/1.1\r\nHost: x\r\nContent-Type: application/octet-stream\r\n"
                              "Content-Length: " + std::to_string(corps.size()) + "\r\nConnection: close\r\n\r\n" + corps;
  const int64_t avant = memoire_ko("VmRSS");
  std::vector<std::thread> clients;
  std::atomic<int> reponses{0};
  for (int i = 0; i < 8; ++i) {
    clients.emplace_back([&] {
      auto s = connecter(t.port(), 20s);
      envoyer(s, requete);
      if (lire(s).texte.rfind("HTTP/1.1 200", 0) == 0) ++reponses;
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(reponses, 8);
  int64_t apres = memoire_ko("VmRSS");
  for (int i = 0; i < 50 && apres - avant >= 24 * 1024; ++i) {
    std::this_thread::sleep_for(100ms);
    apres = memoire_ko("VmRSS");
  }
  EXPECT_LT(apres - avant, 24 * 1024) << "Ko résidents gardés après les envois";
}

// Stopped gently (SIGTERM in a fleet), the server refuses new connections at once and serves
// what it holds: the request under way, a head begun, a request sent on a connection kept idle
// until then, each answer then closing its connection; it returns once none is left.
TEST(Serveur, ArretEnDouceurServitCeQuIlTientPuisSArrete) {
  ReglagesServeur r;
  r.delai_inactif = 1s;
  ServeurTest t(r, 16 * 1024 * 1024, [](Application& app) {
    app.route("/lent", "lent", [](Contexte&) {
      std::this_thread::sleep_for(600ms);
      return Reponse::texte("lent");
    });
  });
  auto en_cours = connecter(t.port());
  envoyer(en_cours, "GET /lent HTTP/1.1\r\nHost: x\r\n\r\n");
  auto inactive = connecter(t.port(), 300ms);
  envoyer(inactive, PAGE);
  EXPECT_EQ(lire(inactive).texte.rfind("HTTP/1.1 200", 0), 0u);
  auto commencee = connecter(t.port());
  envoyer(commencee, "GET /page HTTP/1.1\r\nHo");
  std::this_thread::sleep_for(100ms);

  const auto debut = std::chrono::steady_clock::now();
  std::atomic<int> fini{-1};
  std::thread arret([&] { fini = t.serveur->arreter_en_douceur(10s) ? 1 : 0; });
  std::this_thread::sleep_for(150ms);
  EXPECT_THROW(connecter(t.port()), Poco::Exception);
  envoyer(commencee, "st: x\r\n\r\n");
  envoyer(inactive, PAGE);
  for (auto* s : {&commencee, &inactive}) {
    s->setReceiveTimeout(Poco::Timespan(3, 0));
    auto lu = lire(*s);
    EXPECT_EQ(lu.texte.rfind("HTTP/1.1 200", 0), 0u) << lu.texte;
    EXPECT_NE(lu.texte.find("Connection: Close"), std::string::npos) << lu.texte;
    EXPECT_TRUE(lu.fermee);
  }
  auto lent = lire(en_cours);
  EXPECT_EQ(lent.texte.rfind("HTTP/1.1 200", 0), 0u) << lent.texte;
  EXPECT_NE(lent.texte.find("\r\n\r\nlent"), std::string::npos);
  arret.join();
  EXPECT_EQ(fini, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - debut, 5s);
}

// A request that asks the program to stop (a restart after a restoration) gets its whole answer:
// the stop waits for it, the connection then ends in an orderly way, and a connection kept idle
// is closed without waiting for its deadline.
TEST(Serveur, ArretApresReponsesRepondAuDemandeurEnEntier) {
  ReglagesServeur r;
  r.delai_inactif = 30s;
  const std::string grand(3 << 20, 'r');
  std::promise<void> demande;
  ServeurTest t(r, 16 * 1024 * 1024, [&](Application& app) {
    app.route("/arreter", "arreter", [&](Contexte&) {
      demande.set_value();
      std::this_thread::sleep_for(300ms);
      return Reponse::texte(grand);
    }, {"POST"});
  });
  auto inactive = connecter(t.port(), 300ms);
  envoyer(inactive, PAGE);
  EXPECT_EQ(lire(inactive).texte.rfind("HTTP/1.1 200", 0), 0u);
  auto demandeur = connecter(t.port(), 5s);
  envoyer(demandeur, "POST /arreter HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
  auto lecture = std::async(std::launch::async, [&] { return lire(demandeur); });
  demande.get_future().wait();
  const auto debut = std::chrono::steady_clock::now();
  EXPECT_TRUE(t.serveur->arreter_apres_reponses(10s));
  EXPECT_LT(std::chrono::steady_clock::now() - debut, 5s);
  auto lu = lecture.get();
  EXPECT_EQ(lu.texte.rfind("HTTP/1.1 200", 0), 0u) << lu.texte.substr(0, 200);
  EXPECT_EQ(lu.texte.size() - lu.texte.find("\r\n\r\n") - 4, grand.size());
  EXPECT_TRUE(lu.fermee);
  EXPECT_FALSE(lu.coupee);
  EXPECT_TRUE(fermee_dans(inactive, 1s));
}
