// The HTTP server that carries requests to an Application. POCO parses each request head and
// writes the answers; the connections that wait (idle between two requests, or still sending
// their head) sit in one waiting room that a single thread polls, and a connection takes one of
// the worker threads only once its whole head has arrived. A silent or trickling client thus
// holds no thread, and the waiting room closes it at its deadline.
// A body is read only for a request that a rule answers, at most MAX_CONTENT_LENGTH bytes (a
// route that takes its files on disk: its own limit, the bytes written out as they arrive);
// whenever a body is left unread the connection is closed after the answer, so that its bytes
// are never taken for a next request.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace sorvane::web {

class Application;

// Requests a server serves at once when its settings do not say: twice the processors and four
// more (8 to 64). A request whose company file is being written waits there, holding its worker
// without using a processor, and the writers waiting at one file share its next commit's sync
// (db/file_ecrivains.hpp). Twice as many workers served more entries a second over 16 files but
// stretched the slowest ones (p99 about twice as long, for one file and for 16): each file's
// groups grew, and every writer of a group waits for the group's last. Each request also holds a
// connection of the central database while it is served: its pool lends at least as many.
int ouvriers_par_defaut();
// On-line, four times the processors and eight more (16 to 128). Most of a request's time there
// is spent waiting without a processor: for the database across the network, and, for a save,
// for its société's group (saisie/saisies_groupees.hpp), without a connection either. A request
// that finds every worker taken waits in the room and reaches its société after the group it
// could have joined has gone: with the desktop's count, a société's groups held fewer saves, each
// group a call and a COMMIT of PostgreSQL, and the saves waiting for theirs kept every other
// page of the process in the room.
int ouvriers_en_ligne();

struct ReglagesServeur {
  // Requests served at once; the others wait their turn in order of arrival. Zero: the
  // application's (Application::ouvriers), or else ouvriers_par_defaut().
  int threads = 0;
  // The whole request head, from its first byte (from the opening, for a new connection).
  std::chrono::milliseconds delai_entete{5000};
  // A kept-alive connection without a new request.
  std::chrono::milliseconds delai_inactif{5000};
  // The longest silence of the client while its body is read or an answer is written.
  std::chrono::milliseconds delai_lecture{15000};
  // Past that first silence, the least average rate of a body, in bytes a second: far below any
  // real upload, it only stops a trickle from holding a worker.
  std::size_t debit_min_corps = 4096;
  // Connections that one client address may keep waiting at once. Past it, the oldest waiting
  // connection of that address is closed: a flood from one address only displaces its own
  // idle sockets, and a new request is never refused (a browser reopens an idle connection
  // that was closed). Working connections are not counted, so a whole office behind one
  // address, or the desktop window on the loopback, is never throttled.
  std::size_t attente_par_adresse = 128;
  // Headers set on every answer the application gives (the desktop program's proof to its own
  // window that this server is its own). None by default.
  std::vector<std::pair<std::string, std::string>> entetes;
  // The local modes: only connections whose other end is a socket of this Unix account (effective
  // uid) are served. Any other, and one whose owner the kernel does not know, gets a short French
  // 403 before a byte of its request is read, and is logged with the account that made it. None:
  // every connection is served (the on-line service, reached through its proxy).
  std::optional<uid_t> compte_seul;
};

// The port asked for is already bound by another program; what() is the message the user reads.
class PortOccupe : public std::runtime_error {
 public:
  explicit PortOccupe(uint16_t port)
      : std::runtime_error("Le port " + std::to_string(port) + " est déjà utilisé par un autre programme"), port_(port) {}
  uint16_t port() const { return port_; }

 private:
  uint16_t port_;
};

class Serveur {
 public:
  // Binds `adresse`:`port` alone (port 0 takes a free one); PortOccupe when another program holds it. The application must outlive the server.
  Serveur(Application& app, const std::string& adresse, uint16_t port, ReglagesServeur reglages = {});
  ~Serveur();
  Serveur(const Serveur&) = delete;
  Serveur& operator=(const Serveur&) = delete;
  void demarrer();
  // Stops accepting, closes the waiting connections and waits for the requests under way.
  void arreter();
  // The stop of a process of a fleet: closes the listening socket (a proxy in front sends the new
  // connections to the other processes), serves every request under way and every one that comes
  // on an open connection before that connection's deadline (idle: `delai_inactif`), each answer
  // closing its connection, then stops as `arreter` does once no connection is left. What is still under way after `borne` is cut short. True when
  // everything was served in time. The server cannot be started again afterwards. Not from a
  // worker's thread.
  bool arreter_en_douceur(std::chrono::milliseconds borne);
  // The stop of a program whose last request may be the one that asked for it (a restart after a
  // restoration): the requests under way, and those already read, are answered whole, then the
  // server stops as `arreter` does, closing the idle connections without waiting for their
  // deadline. What is still under way after `borne` is cut short. True when everything was
  // answered in time. Not from a worker's thread.
  bool arreter_apres_reponses(std::chrono::milliseconds borne);
  uint16_t port() const { return port_; }

 private:
  struct Etat;
  uint16_t port_ = 0;
  std::unique_ptr<Etat> etat_;
};

// Sets how the allocator keeps what requests free: the blocks of ordinary requests for the next
// ones, the large ones (bodies, big answers) given back to the system at once. With the server's
// own trims, after a request that held megabytes and once it falls quiet after a burst, the
// process comes back near its resting size. Called once at start, before the serving threads.
void garder_la_memoire_liberee();

}  // namespace sorvane::web
