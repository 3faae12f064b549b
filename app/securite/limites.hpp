// Attempt limits by client address: the posts that take a password, a code, a new cabinet or
// a cabinet package are counted per (space, address) in a sliding window. On the desktop the
// count lives in the memory of the process (a restart forgets it); on-line it lives in the
// shared database, so that all the processes of the service count one allowance. Every post to
// a limited endpoint counts, refused ones included, save one: a post of the login's space that
// logs its user in is taken back, so that an office's own logins never lock it out.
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
  // Takes back one recorded time `instant` of the key (none: nothing changes).
  void retirer(const std::string& espace, const std::string& cle, double instant);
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

// Records one attempt of the request's client in `espace` and answers whether it is over the
// space's allowance (LIMITES): on-line in the shared database, on the request's own connection in
// a transaction of its own committed at once (valider_a_part: the request holds no transaction
// then, and the count stands whatever it does after), on the desktop in the process's store. An
// attempt of the `connexion` space is kept with the request, for `essai_reussi`. Throws
// db::ErreurBase when the shared database fails.
bool compter_essai(web::Contexte& ctx, const std::string& espace);
// The post logs its user in (the password was right): its attempt of the `connexion` space is
// taken back. Nothing when this request recorded none. On-line on the request's own connection:
// committed at once outside a transaction, with the request's transaction inside one (rolled
// back, the attempt stays counted).
void essai_reussi(web::Contexte& ctx);

// The client address of the request: the connection's peer, or the client a trusted proxy
// names (web::ProxiesConfiance), or "inconnue" when there is none.
std::string ip_client(const web::Contexte& ctx);

}  // namespace sorvane::securite
