#include "app/web/serveur.hpp"

#include <malloc.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponseImpl.h>
#include <Poco/Net/HTTPServerSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/ServerSocketImpl.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <Poco/Timestamp.h>

#include "app/socle/journal.hpp"
#include "app/web/application.hpp"
#include "app/web/compte_du_pair.hpp"

namespace sorvane::web {

namespace {

using Horloge = std::chrono::steady_clock;

// A listening socket made close-on-exec from its creation: a program this process starts (the
// desktop program restarting itself) never inherits it, so it never keeps a second, unaccepted
// listener on the port.
class EcoutePrivee : public Poco::Net::ServerSocketImpl {
 protected:
  void init(int af) override { initSocket(af, SOCK_STREAM | SOCK_CLOEXEC); }
};

class Ecoute : public Poco::Net::ServerSocket {
 public:
  Ecoute() : Poco::Net::ServerSocket(new EcoutePrivee, true) {}
};

// No browser sends a head this long; past it the connection is refused.
constexpr std::size_t ENTETE_MAX = 64 * 1024;
// After an answer that left a body unread, what the client still sends is read and dropped for
// this long before closing: a close with unread bytes resets the connection, and the browser
// would show that instead of the answer.
constexpr auto DELAI_VIDANGE = std::chrono::seconds(2);
// A request that held this much (its body or its answer) gives the freed memory back at once.
constexpr std::size_t RENDRE_APRES = 4 << 20;
// Quiet for this long after some work, the server gives back what its requests left free.
constexpr auto CALME_AVANT_RENDU = std::chrono::seconds(2);

// The allocator keeps what the requests freed, in every thread's arena; this returns the free
// pages to the system, those between blocks still in use included.
void rendre_la_memoire() { ::malloc_trim(0); }

// A connection whose first bytes the waiting room has already read: they are given back first.
class SocketPrelu : public Poco::Net::StreamSocketImpl {
 public:
  explicit SocketPrelu(poco_socket_t fd) : StreamSocketImpl(fd) {}
  void prefixer(std::string octets) {
    prefixe_ = std::move(octets);
    lu_ = 0;
  }
  using StreamSocketImpl::receiveBytes;
  int receiveBytes(void* tampon, int longueur, int drapeaux = 0) override {
    if (lu_ < prefixe_.size() && longueur > 0) {
      auto n = std::min(static_cast<std::size_t>(longueur), prefixe_.size() - lu_);
      std::memcpy(tampon, prefixe_.data() + lu_, n);
      if (!(drapeaux & MSG_PEEK)) lu_ += n;
      if (lu_ == prefixe_.size()) prefixer("");
      return static_cast<int>(n);
    }
    return StreamSocketImpl::receiveBytes(tampon, longueur, drapeaux);
  }

 private:
  std::string prefixe_;
  std::size_t lu_ = 0;
};

// The session of one request; what it read past that request starts the next one.
class SessionServeur : public Poco::Net::HTTPServerSession {
 public:
  using HTTPServerSession::HTTPServerSession;
  std::string reste() {
    std::string r(static_cast<std::size_t>(buffered()), '\0');
    if (!r.empty()) r.resize(static_cast<std::size_t>(read(r.data(), static_cast<std::streamsize>(r.size()))));
    return r;
  }
};

// A connection that waits for its next request head.
struct Attente {
  Poco::Net::StreamSocket socket;
  SocketPrelu* impl = nullptr;
  std::string adresse;
  std::string tampon;          // what has arrived of the head
  Horloge::time_point echeance;
  bool inactif = false;        // no byte of the next request yet
  uint64_t ordre = 0;          // arrival order, to close the oldest of an address first
  bool vidange = false;        // answered and shut for writing: what comes is dropped
};

struct Prete {
  Poco::Net::StreamSocket socket;
  std::string adresse;
};

bool entete_complete(const std::string& t) {
  auto debut = t.find_first_not_of("\r\n");
  if (debut == std::string::npos) return false;
  return t.find("\n\r\n", debut) != std::string::npos || t.find("\n\n", debut) != std::string::npos;
}

// Answers without a body and closes: for the faults found before any request exists.
void refuser(Poco::Net::StreamSocket& socket, int statut, const char* raison) {
  std::string r = "HTTP/1.1 " + std::to_string(statut) + " " + raison +
                  "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
  ::send(socket.impl()->sockfd(), r.data(), r.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  socket.close();
}

// What a connection from another account of the computer reads, before any page.
constexpr const char* TEXTE_AUTRE_COMPTE =
    "Accès refusé : ce Sorvane appartient à un autre compte de cet ordinateur. "
    "Ouvrez Sorvane depuis votre propre session.\n";

// Answers 403 at once and shuts the connection for writing; what the client sends meanwhile is
// then dropped by the waiting room before it closes.
void refuser_autre_compte(Poco::Net::StreamSocket& socket) {
  const std::string texte = TEXTE_AUTRE_COMPTE;
  std::string r = "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
                  "Content-Length: " + std::to_string(texte.size()) + "\r\n\r\n" + texte;
  ::send(socket.impl()->sockfd(), r.data(), r.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(socket.impl()->sockfd(), SHUT_WR);
}

// The refusals of other accounts in the log: the first of an account at once, then at most one
// line a minute for it, with the number refused since; a flood of connections does not push the
// rest of the log out of its files. Used by the waiting room's thread alone.
class JournalRefus {
 public:
  void noter(std::optional<uid_t> compte, uid_t seul) {
    const int64_t cle = compte ? static_cast<int64_t>(*compte) : -1;
    auto& e = etats_[cle];
    ++e.depuis;
    auto maintenant = Horloge::now();
    if (e.dit && maintenant - *e.dit < std::chrono::minutes(1)) return;
    std::string qui = compte ? "du compte Unix " + std::to_string(*compte) : "d'un compte que le système ne connaît pas";
    std::string combien = e.depuis > 1 ? " (" + std::to_string(e.depuis) + " connexions refusées depuis la précédente mention)" : "";
    journal::warning("sorvane", "Connexion refusée : elle vient " + qui + ", ce serveur ne sert que le compte " +
                                    std::to_string(seul) + combien + ".");
    e.dit = maintenant;
    e.depuis = 0;
  }

 private:
  struct Etat {
    std::optional<Horloge::time_point> dit;
    uint64_t depuis = 0;
  };
  std::map<int64_t, Etat> etats_;
};

// Builds the request, lets the application answer it and writes the answer. Returns whether the
// body was read to its end, so that the connection may serve another request; `volume` is the
// larger of the body read and the answer held in memory.
bool repondre(Application& app, Poco::Net::HTTPServerRequestImpl& in, Poco::Net::HTTPServerResponse& out,
              const ReglagesServeur& reglages, std::size_t& volume) {
  Requete req;
  req.methode = in.getMethod();
  const std::string& uri = in.getURI();
  auto q = uri.find('?');
  req.chemin = utf8_valide(decoder_url(uri.substr(0, q)));
  if (req.chemin.empty() || req.chemin[0] != '/') req.chemin = "/" + req.chemin;
  if (q != std::string::npos) req.chaine_requete = uri.substr(q + 1);
  req.adresse_client = in.clientAddress().host().toString();
  for (const auto& [k, v] : in) req.entetes.ajouter(k, v);
  req.cookies = analyser_cookies(in.get("Cookie", ""));
  req.args = analyser_urlencode(req.chaine_requete);

  // A request with neither a length nor chunks has no body, whatever its method; one whose
  // transfer coding is not chunks has a body of unknown length, refused and never read.
  bool par_morceaux = in.getChunkedTransferEncoding();
  bool codage_inconnu = !par_morceaux && in.has("Transfer-Encoding");
  bool corps_entier = !par_morceaux && !codage_inconnu && (!in.hasContentLength() || in.getContentLength64() == 0);
  // A body must keep coming: past the first allowed silence, at a least rate on average, so that
  // a trickle cannot hold a worker for long.
  Horloge::time_point debut{};
  int64_t lus = 0;
  bool commence = false;
  if (!corps_entier) {
    req.lire_morceau = [&](char* tampon, std::size_t n) -> std::size_t {
      if (codage_inconnu) abort(400, "Codage du corps inconnu");
      if (corps_entier) return 0;
      if (!commence) {
        if (in.getExpectContinue()) out.sendContinue();
        debut = Horloge::now();
        commence = true;
      }
      auto& flux = in.stream();
      auto echeance = debut + reglages.delai_lecture +
                      std::chrono::milliseconds(static_cast<std::size_t>(lus) * 1000 /
                                                std::max<std::size_t>(reglages.debit_min_corps, 1));
      auto reste = std::chrono::duration_cast<std::chrono::microseconds>(echeance - Horloge::now());
      if (reste.count() <= 0) abort(408, "Corps de la requête trop lent");
      in.socket().setReceiveTimeout(Poco::Timespan(std::min(reste, std::chrono::microseconds(reglages.delai_lecture)).count()));
      // One read from the socket at most, so that the deadline is checked as bytes trickle in.
      if (flux.peek() == std::char_traits<char>::eof()) {
        if (flux.bad() && Horloge::now() >= echeance) abort(408, "Corps de la requête trop lent");
        if (flux.bad() || (in.hasContentLength() && lus != in.getContentLength64()))
          abort(400, "Corps de la requête interrompu");
        corps_entier = true;
        return 0;
      }
      auto k = flux.readsome(tampon, static_cast<std::streamsize>(n));
      lus += k;
      return static_cast<std::size_t>(k);
    };
    req.lire_corps = [&](int64_t max) -> std::optional<std::string> {
      if (codage_inconnu) abort(400, "Codage du corps inconnu");
      if (in.hasContentLength() && in.getContentLength64() > max) return std::nullopt;
      std::string corps;
      // Taken at once rather than doubled as it fills: a large upload is never held twice while
      // its buffer grows.
      if (in.hasContentLength()) corps.reserve(static_cast<std::size_t>(in.getContentLength64()));
      char tampon[8192];
      while (auto k = req.lire_morceau(tampon, sizeof tampon)) {
        // Chunks past the limit: refused with what was read, never kept beyond it.
        if (static_cast<int64_t>(corps.size() + k) > max) return std::nullopt;
        corps.append(tampon, k);
      }
      return corps;
    };
  }
  Reponse rep = app.traiter(req);
  volume = std::max({static_cast<std::size_t>(lus), req.corps.size(), rep.corps.size()});

  if (!corps_entier) out.setKeepAlive(false);
  auto statut = static_cast<Poco::Net::HTTPResponse::HTTPStatus>(rep.statut);
  out.setStatusAndReason(statut, Poco::Net::HTTPResponse::getReasonForStatus(statut));
  if (!(rep.statut == 304 || rep.statut == 204)) out.setContentType(rep.type_contenu);
  for (const auto& [k, v] : rep.entetes.paires()) out.add(k, v);
  for (const auto& [k, v] : reglages.entetes) out.set(k, v);
  for (const auto& c : rep.cookies) out.add("Set-Cookie", c.en_tete());
  if (rep.statut == 304 || rep.statut == 204) {
    out.setContentLength(0);
    out.send();
    return corps_entier;
  }
  // A body larger than this goes to the socket in large writes after the head: through the
  // response stream's buffer it would take one system call per 4 KiB, and a list of entries
  // runs to several hundred kilobytes. A smaller one leaves with the head.
  constexpr std::size_t ENVOI_DIRECT = 16384;
  // Writes it all; false when the connection failed (then it is closed after this answer).
  auto envoyer = [&](const char* donnees, std::size_t n) {
    try {
      while (n > 0) {
        int envoyes = in.socket().sendBytes(donnees, static_cast<int>(std::min<std::size_t>(n, 1 << 30)));
        if (envoyes <= 0) break;
        donnees += envoyes;
        n -= static_cast<std::size_t>(envoyes);
      }
    } catch (const Poco::Exception&) {
    }
    if (n > 0) out.setKeepAlive(false);
    return n == 0;
  };
  if (rep.flux) {
    out.setContentLength64(static_cast<Poco::Int64>(rep.taille_flux));
    auto& flux = out.send();
    flux.flush();
    if (req.methode != "HEAD") {
      char tampon[1 << 16];
      std::int64_t reste = rep.taille_flux;
      while (reste > 0 && flux.good()) {
        rep.flux->read(tampon, static_cast<std::streamsize>(std::min<std::int64_t>(reste, sizeof tampon)));
        auto lus = rep.flux->gcount();
        if (lus <= 0 || !envoyer(tampon, static_cast<std::size_t>(lus))) break;
        reste -= lus;
      }
      // A file cut short: the connection is closed, the client sees a truncated download.
      if (reste > 0) out.setKeepAlive(false);
    }
    return corps_entier && !(rep.taille_flux > 0 && !rep.flux->good() && !rep.flux->eof());
  }
  out.setContentLength64(static_cast<Poco::Int64>(rep.corps.size()));
  auto& flux = out.send();
  if (req.methode == "HEAD" || rep.corps.size() <= ENVOI_DIRECT) {
    if (req.methode != "HEAD") flux.write(rep.corps.data(), static_cast<std::streamsize>(rep.corps.size()));
    flux.flush();
    return corps_entier;
  }
  flux.flush();
  if (flux.good()) envoyer(rep.corps.data(), rep.corps.size());
  else out.setKeepAlive(false);
  return corps_entier;
}

}  // namespace

struct Serveur::Etat {
  Application& app;
  ReglagesServeur reglages;
  Ecoute ecoute;
  Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
  int reveil[2] = {-1, -1};  // wakes the waiting room up

  std::mutex verrou;
  std::condition_variable signal;
  bool demarre = false, arret = false;
  // Asked to stop gently: the listening socket is closed, every request under way or that comes
  // on an open connection before its deadline is served, each answer closing its connection.
  std::atomic<bool> retrait{false};
  // While withdrawing: the waiting room's connections (and those come back from a worker since
  // its last turn), and its turns since the withdrawal began.
  std::size_t a_servir_en_salle = 0;
  uint64_t tours_en_retrait = 0;
  std::deque<Prete> pretes;               // whole head arrived, for the next free worker
  std::vector<Attente> rendues;           // kept alive by a worker, for the waiting room
  std::map<const void*, Poco::Net::StreamSocket> en_cours;  // served now, cut short at stop
  std::thread salle;
  std::vector<std::thread> ouvriers;
  std::thread menage;
  std::condition_variable signal_menage;
  std::atomic<uint64_t> servies{0};  // requests begun, to tell a quiet server from a busy one

  Etat(Application& a, ReglagesServeur r) : app(a), reglages(r) {}

  bool autres_en_attente() {
    std::lock_guard l(verrou);
    return !pretes.empty();
  }

  void reveiller() {
    char c = 0;
    [[maybe_unused]] auto n = ::write(reveil[1], &c, 1);
  }

  // ------------------------------------------------------------ the waiting room
  // Reads what has arrived; false when the connection is over.
  bool lire(Attente& a) {
    char tampon[16384];
    // Bounded, so that one fast sender cannot keep the waiting room from the others.
    for (int tour = 0; tour < 16 && a.tampon.size() <= ENTETE_MAX; ++tour) {
      auto n = ::recv(a.impl->sockfd(), tampon, sizeof tampon, MSG_DONTWAIT);
      if (n > 0 && a.vidange) {
        continue;
      } else if (n > 0) {
        if (a.inactif) {
          a.inactif = false;
          a.echeance = Horloge::now() + reglages.delai_entete;
        }
        a.tampon.append(tampon, static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return true;
      } else {
        // Closed by the client: a whole head that came before the end is still answered.
        return !a.vidange && entete_complete(a.tampon);
      }
    }
    return true;
  }

  void boucle_salle() {
    std::vector<Attente> salle;
    std::map<std::string, std::size_t> par_adresse;
    uint64_t ordre = 0;
    Horloge::time_point accepter_apres{};
    JournalRefus refus;

    auto retirer = [&](std::size_t i) {
      auto it = par_adresse.find(salle[i].adresse);
      if (it != par_adresse.end() && --it->second == 0) par_adresse.erase(it);
      salle.erase(salle.begin() + static_cast<std::ptrdiff_t>(i));
    };
    auto confier = [&](Attente& a) {
      a.impl->prefixer(std::move(a.tampon));
      std::lock_guard l(verrou);
      pretes.push_back({a.socket, a.adresse});
      signal.notify_one();
    };
    auto entrer = [&](Attente a) {
      if (!a.vidange && entete_complete(a.tampon)) {
        confier(a);
        return;
      }
      auto& n = par_adresse[a.adresse];
      if (n >= std::max<std::size_t>(reglages.attente_par_adresse, 1)) {
        std::size_t plus_ancienne = salle.size();
        for (std::size_t i = 0; i < salle.size(); ++i)
          if (salle[i].adresse == a.adresse && (plus_ancienne == salle.size() || salle[i].ordre < salle[plus_ancienne].ordre))
            plus_ancienne = i;
        if (plus_ancienne < salle.size()) {
          salle[plus_ancienne].socket.close();
          retirer(plus_ancienne);
        }
      }
      ++par_adresse[a.adresse];
      a.ordre = ordre++;
      salle.push_back(std::move(a));
    };
    auto accepter = [&] {
      while (true) {
        sockaddr_storage sa{};
        socklen_t longueur = sizeof sa;
        int fd = ::accept4(ecoute.impl()->sockfd(), reinterpret_cast<sockaddr*>(&sa), &longueur, SOCK_CLOEXEC);
        if (fd < 0) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          // Out of descriptors or memory: try again a little later rather than spin.
          if (errno != EAGAIN && errno != EWOULDBLOCK) accepter_apres = Horloge::now() + std::chrono::milliseconds(100);
          break;
        }
        auto* impl = new SocketPrelu(fd);
        Poco::Net::StreamSocket socket(impl);
        std::string adresse;
        try {
          socket.setNoDelay(true);
          adresse = Poco::Net::SocketAddress(reinterpret_cast<sockaddr*>(&sa), longueur).host().toString();
        } catch (const Poco::Exception&) {
          continue;
        }
        if (reglages.compte_seul) {
          auto compte = compte_du_pair(fd);
          if (compte != reglages.compte_seul) {
            refus.noter(compte, *reglages.compte_seul);
            refuser_autre_compte(socket);
            // Counted apart from the address they share with the user's own connections: a flood
            // of them only displaces its own.
            const std::string a_part = "refus " + (compte ? std::to_string(*compte) : std::string("?"));
            entrer(Attente{socket, impl, a_part, "", Horloge::now() + DELAI_VIDANGE, false, 0, true});
            continue;
          }
        }
        entrer(Attente{socket, impl, adresse, "", Horloge::now() + reglages.delai_entete, false, 0});
      }
    };
    bool ecoute_fermee = false;
    while (true) {
      std::vector<Attente> nouvelles;
      bool en_retrait = false;
      {
        std::lock_guard l(verrou);
        if (arret) break;
        nouvelles.swap(rendues);
        en_retrait = retrait;
        if (en_retrait) a_servir_en_salle += nouvelles.size();
      }
      for (auto& a : nouvelles) entrer(std::move(a));
      if (en_retrait && !ecoute_fermee) {
        // A connection the system completed but nobody accepted would be reset by the close:
        // those are taken first, and served.
        accepter();
        ecoute.close();
        ecoute_fermee = true;
      }

      auto maintenant = Horloge::now();
      bool ecouter = !ecoute_fermee && maintenant >= accepter_apres;
      std::vector<pollfd> fds{{reveil[0], POLLIN, 0}, {ecouter ? ecoute.impl()->sockfd() : -1, POLLIN, 0}};
      auto delai = std::chrono::milliseconds(1000);
      if (!ecouter && !ecoute_fermee) delai = std::chrono::duration_cast<std::chrono::milliseconds>(accepter_apres - maintenant);
      for (const auto& a : salle) {
        fds.push_back({a.impl->sockfd(), POLLIN, 0});
        delai = std::min(delai, std::chrono::duration_cast<std::chrono::milliseconds>(a.echeance - maintenant));
      }
      ::poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(delai.count(), 0) + 1));
      if (fds[0].revents) {
        char t[64];
        while (::read(reveil[0], t, sizeof t) == static_cast<ssize_t>(sizeof t)) {
        }
      }

      maintenant = Horloge::now();
      for (std::size_t i = salle.size(); i-- > 0;) {
        auto& a = salle[i];
        bool vivante = true;
        if (fds[i + 2].revents) vivante = lire(a);
        if (!vivante) {
          a.socket.close();
          retirer(i);
        } else if (!a.vidange && entete_complete(a.tampon)) {
          confier(a);
          retirer(i);
        } else if (a.tampon.size() > ENTETE_MAX) {
          refuser(a.socket, 431, "Request Header Fields Too Large");
          retirer(i);
        } else if (maintenant >= a.echeance) {
          if (!a.vidange && !a.inactif && !a.tampon.empty()) refuser(a.socket, 408, "Request Timeout");
          else a.socket.close();
          retirer(i);
        }
      }

      if (ecouter && (fds[1].revents & POLLIN)) accepter();
      if (en_retrait) {
        // Withdrawing, the waiting connections keep their deadlines: closing an idle one now would
        // race with a request a proxy is sending on it, while a proxy that finds the listening
        // socket closed stops choosing this process within its health checks, and a request that
        // still comes on one of them is served (and closes it).
        std::lock_guard l(verrou);
        a_servir_en_salle = salle.size();
        ++tours_en_retrait;
      }
    }
    for (auto& a : salle) a.socket.close();
  }

  // ------------------------------------------------------------ the workers
  void boucle_ouvrier() {
    while (true) {
      Prete p;
      {
        std::unique_lock l(verrou);
        signal.wait(l, [&] { return arret || !pretes.empty(); });
        if (arret) return;
        p = std::move(pretes.front());
        pretes.pop_front();
        en_cours[p.socket.impl()] = p.socket;
      }
      auto suite = servir(p);
      // The next request on a kept-alive connection often follows at once: waiting a moment for
      // it here spares it the trip through the waiting room. Only while no other connection
      // waits for a worker, though: a busy client would otherwise keep its worker for good, and
      // the requests of the others would wait in turn after turn.
      while (suite && !suite->vidange && !autres_en_attente()) {
        if (!entete_complete(suite->tampon)) {
          pollfd f{suite->impl->sockfd(), POLLIN, 0};
          if (::poll(&f, 1, 2) <= 0) break;
          if (!lire(*suite)) {
            suite->socket.close();
            suite.reset();
            break;
          }
          if (!entete_complete(suite->tampon)) break;
        }
        suite->impl->prefixer(std::move(suite->tampon));
        suite = servir(p);
      }
      std::lock_guard l(verrou);
      en_cours.erase(p.socket.impl());
      if (suite && !arret) {
        rendues.push_back(std::move(*suite));
        reveiller();
      }
    }
  }

  // ------------------------------------------------------------ the memory
  // Once the server has been quiet for a moment after some work, gives back the memory that the
  // requests left free: a burst does not keep the process at its peak. At the lowest priority,
  // so that it never holds up a request.
  void boucle_menage() {
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
    uint64_t vues = servies.load();
    bool a_rendre = false;
    auto calme_depuis = Horloge::now();
    std::unique_lock l(verrou);
    while (!arret) {
      signal_menage.wait_for(l, std::chrono::seconds(1), [&] { return arret; });
      if (arret) break;
      auto n = servies.load();
      if (n != vues || !en_cours.empty() || !pretes.empty()) {
        vues = n;
        a_rendre = true;
        calme_depuis = Horloge::now();
      } else if (a_rendre && Horloge::now() - calme_depuis >= CALME_AVANT_RENDU) {
        a_rendre = false;
        l.unlock();
        rendre_la_memoire();
        l.lock();
      }
    }
  }

  // Serves one request; a connection kept alive goes back to the waiting room.
  std::optional<Attente> servir(Prete& p) {
    auto* impl = static_cast<SocketPrelu*>(p.socket.impl());
    ++servies;
    try {
      p.socket.setSendTimeout(Poco::Timespan(std::chrono::duration_cast<std::chrono::microseconds>(reglages.delai_lecture).count()));
      SessionServeur session(p.socket, params);
      int erreur = 0;
      bool garder = false, vidanger = false;
      std::size_t volume = 0;
      {
        Poco::Net::HTTPServerResponseImpl reponse(session);
        try {
          Poco::Net::HTTPServerRequestImpl requete(reponse, session, params.get());
          reponse.setDate(Poco::Timestamp());
          reponse.setVersion(requete.getVersion());
          reponse.setKeepAlive(requete.getKeepAlive() && !retrait);
          bool corps_entier = repondre(app, requete, reponse, reglages, volume);
          garder = reponse.getKeepAlive() && corps_entier;
          vidanger = !corps_entier;
        } catch (const Poco::Net::NoMessageException&) {
        } catch (const Poco::Net::MessageException&) {
          if (!reponse.sent()) erreur = 400;
        }
      }
      if (erreur) refuser(p.socket, erreur, "Bad Request");
      // The request and its answer are gone: the megabytes they held go back to the system now
      // rather than stay in this thread's arena.
      if (volume >= RENDRE_APRES) rendre_la_memoire();
      if (vidanger) {
        Poco::Net::StreamSocket socket = session.detachSocket();
        socket.shutdownSend();
        return Attente{socket, impl, p.adresse, "", Horloge::now() + DELAI_VIDANGE, false, 0, true};
      }
      if (!garder) return std::nullopt;  // the session closes the connection
      std::string reste = session.reste();
      Poco::Net::StreamSocket socket = session.detachSocket();
      bool inactif = reste.empty();
      return Attente{socket, impl, p.adresse, std::move(reste),
                     Horloge::now() + (inactif ? reglages.delai_inactif : reglages.delai_entete), inactif, 0};
    } catch (const std::exception&) {
      return std::nullopt;  // the client went away or stayed silent too long
    }
  }
};

int ouvriers_par_defaut() { return std::clamp(2 * static_cast<int>(std::thread::hardware_concurrency()) + 4, 8, 64); }

int ouvriers_en_ligne() { return std::clamp(4 * static_cast<int>(std::thread::hardware_concurrency()) + 8, 16, 128); }

Serveur::Serveur(Application& app, const std::string& adresse, uint16_t port, ReglagesServeur reglages)
    : etat_(std::make_unique<Etat>(app, reglages)) {
  auto& e = *etat_;
  // SO_REUSEADDR alone: a port left in TIME_WAIT by the program that just stopped is taken again,
  // while a port another process listens on is refused (SO_REUSEPORT would share it silently).
  try {
    e.ecoute.bind(Poco::Net::SocketAddress(adresse, port), true, false);
  } catch (const Poco::Exception& ex) {
    if (ex.code() == EADDRINUSE) throw PortOccupe(port);
    throw;
  }
  e.ecoute.listen(1024);
  e.ecoute.setBlocking(false);
  port_ = e.ecoute.address().port();
  e.params->setTimeout(Poco::Timespan(std::chrono::duration_cast<std::chrono::microseconds>(reglages.delai_lecture).count()));
  e.params->setKeepAlive(true);
  if (::pipe2(e.reveil, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("Création du réveil du serveur impossible");
}

Serveur::~Serveur() {
  arreter();
  ::close(etat_->reveil[0]);
  ::close(etat_->reveil[1]);
}

void Serveur::demarrer() {
  auto& e = *etat_;
  std::lock_guard l(e.verrou);
  if (e.demarre) return;
  e.demarre = true;
  e.arret = false;
  e.salle = std::thread([&e] { e.boucle_salle(); });
  int threads = e.reglages.threads;
  if (threads <= 0) threads = e.app.ouvriers > 0 ? e.app.ouvriers : ouvriers_par_defaut();
  for (int i = 0; i < threads; ++i) e.ouvriers.emplace_back([&e] { e.boucle_ouvrier(); });
  e.menage = std::thread([&e] { e.boucle_menage(); });
}

void Serveur::arreter() {
  auto& e = *etat_;
  {
    std::lock_guard l(e.verrou);
    if (!e.demarre) return;
    e.arret = true;
    for (auto& [cle, socket] : e.en_cours) {
      try {
        socket.shutdown();
      } catch (const Poco::Exception&) {
      }
    }
    e.signal.notify_all();
    e.signal_menage.notify_all();
  }
  e.reveiller();
  e.salle.join();
  e.menage.join();
  for (auto& t : e.ouvriers) t.join();
  std::lock_guard l(e.verrou);
  e.ouvriers.clear();
  e.pretes.clear();
  e.rendues.clear();
  e.demarre = false;
  e.retrait = false;
}

bool Serveur::arreter_en_douceur(std::chrono::milliseconds borne) {
  auto& e = *etat_;
  const auto limite = Horloge::now() + borne;
  bool fini = false;
  {
    std::unique_lock l(e.verrou);
    if (!e.demarre) return true;
    e.retrait = true;
    e.a_servir_en_salle = 0;
    e.tours_en_retrait = 0;
  }
  // The waiting room closes the listening socket and the idle connections at its next turn; it
  // then tells how many of its connections still hold part of a request.
  while (Horloge::now() < limite) {
    e.reveiller();
    {
      std::lock_guard l(e.verrou);
      if (e.tours_en_retrait > 0 && e.pretes.empty() && e.en_cours.empty() && e.rendues.empty() &&
          e.a_servir_en_salle == 0) {
        fini = true;
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  arreter();
  return fini;
}

bool Serveur::arreter_apres_reponses(std::chrono::milliseconds borne) {
  auto& e = *etat_;
  const auto limite = Horloge::now() + borne;
  bool fini = false;
  while (true) {
    {
      std::lock_guard l(e.verrou);
      if (!e.demarre) return true;
      if (e.pretes.empty() && e.en_cours.empty()) {
        fini = true;
        break;
      }
    }
    if (Horloge::now() >= limite) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  arreter();
  return fini;
}

void garder_la_memoire_liberee() {
  // Blocks up to 4 MiB come from the heaps, each of which keeps up to 4 MiB free at its top: the
  // blocks of a page, its rows and an export's buffers are taken again without a trip to the
  // system. Larger ones (a body, a big answer) are mapped apart and unmapped as soon as freed.
  // A trim never shrinks the top of a worker's arena below this threshold: it bounds what each
  // worker keeps after a burst.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 4 << 20);
}

}  // namespace sorvane::web
