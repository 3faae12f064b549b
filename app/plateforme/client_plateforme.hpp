// The exchanges with the maker's platform server (minimum version, notifications, account
// reports) and the background loop that repeats them. Nothing here runs on a request thread:
// the callers are background threads, and every wait on the network is bounded.
//
// `echanger` speaks HTTP or HTTPS (certificate verified against the system's authorities),
// follows up to 5 redirects of a GET, and throws ErreurEchange with a readable text for any
// failure that leaves no answer (address unreadable, name resolution, connection refused,
// time-out, TLS or certificate refused). Any status is an answer: the caller judges it.
// Safe from several threads (no shared state).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Poco {
class URI;
namespace Net {
class HTTPClientSession;
}
}  // namespace Poco

namespace sorvane::plateforme {

// A client session to the address's host: https with the certificate and host name checked
// against the system's authorities, or plain http; waits at most `delai_s` seconds for each
// connection and read. Throws ErreurEchange for another scheme.
std::unique_ptr<Poco::Net::HTTPClientSession> ouvrir_session(const Poco::URI& uri, int delai_s);


struct ErreurEchange : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct ReponseHttp {
  int statut = 0;
  std::string corps;
};

using Parametres = std::vector<std::pair<std::string, std::string>>;

// One request. `parametres` are added to the address's query string (URL-encoded); `corps` is
// sent with `type_contenu` when not empty. `delai_s` bounds the connection and each wait for
// data, in seconds.
ReponseHttp echanger(const std::string& methode, const std::string& url, const Parametres& parametres,
                     const std::string& corps, const std::string& type_contenu, int delai_s);

// A background thread that runs `tache`, then waits `intervalle`, for as long as it lives. The
// first run starts at once. `tache` must not throw (it is the caller's job to log). Destroying
// or stopping the loop wakes it and joins the thread (a run in progress finishes first).
class BouclePeriodique {
 public:
  BouclePeriodique(std::string nom, std::chrono::seconds intervalle, std::function<void()> tache);
  ~BouclePeriodique();
  BouclePeriodique(const BouclePeriodique&) = delete;
  BouclePeriodique& operator=(const BouclePeriodique&) = delete;
  void arreter();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool arret_ = false;
  std::thread thread_;
};

}  // namespace sorvane::plateforme
