// Attempt limits by client address: the posts that take a password, a code, a new cabinet or
// a cabinet package are counted per (space, address) in a sliding window, in the memory of
// the process (a restart forgets every count; each server process counts on its own). Every
// post to a limited endpoint counts, refused ones included, whether it succeeds or not.
//
// Thread safety: one lock per store makes each call one indivisible step, so two concurrent
// attempts of one address are both counted.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace sorvane::web {
struct Contexte;
}

namespace sorvane::securite {

struct Limite {
  int maximum;
  double fenetre_s;
};

// Space name → (maximum attempts, window in seconds).
const std::map<std::string, Limite>& LIMITES();
// Limited endpoint → its space. Endpoints of one space share one count per address.
const std::map<std::string, std::string>& ENDPOINTS_LIMITES();

// A store of attempt times, by (space, client key). Times are monotonic-clock seconds.
class MagasinEssais {
 public:
  // Beyond this many keys, a call first drops the keys idle for more than a day.
  static constexpr std::size_t SEUIL_PURGE = 20000;
  static constexpr double INACTIVITE_PURGE_S = 86400;

  MagasinEssais() = default;
  MagasinEssais(const MagasinEssais&) = delete;
  MagasinEssais& operator=(const MagasinEssais&) = delete;

  // Records one attempt of `cle` in `espace` at `maintenant` and answers whether, this one
  // included, more than `maximum` attempts lie in the last `fenetre_s` seconds (times
  // strictly greater than maintenant − fenetre_s count). The attempt is recorded either way.
  bool trop_d_essais(const std::string& espace, const std::string& cle, int maximum, double fenetre_s,
                     double maintenant);
  // The same at the current monotonic time.
  bool trop_d_essais(const std::string& espace, const std::string& cle, int maximum, double fenetre_s);
  std::size_t nombre_cles();
  // Forgets every count, as a restart of the process does (tests that post to limited
  // endpoints from one address start from zero with it).
  void vider();

 private:
  std::mutex verrou_;
  std::map<std::pair<std::string, std::string>, std::vector<double>> essais_;
};

// The process's own store.
MagasinEssais& magasin_essais();

// The process's store, at the current monotonic time.
bool trop_d_essais(const std::string& espace, const std::string& cle, int maximum, double fenetre_s);

// The client address of the request as the server received it (no forwarding header is
// read), or "inconnue" when there is none.
std::string ip_client(const web::Contexte& ctx);

}  // namespace sorvane::securite
