// The in-memory key store: for each logged-in desktop session, the unlocked private key of
// its user and the data keys (DEKs) of the sociétés it opened, indexed by the session's opaque
// id (the session key `crypto_sid`, 32 lower-case hexadecimal characters). These secrets live
// only in this process: never in the session, on disk or in a log; a restart forgets them.
//
// An entry lives eight hours (DUREE_INACTIVITE_SECONDES) after the last use of its private
// key: `deverrouiller` sets the expiry and `cle_privee` renews it; reading, storing or
// forgetting a DEK does not. An entry is expired when its expiry is strictly earlier than now
// (at the very instant it is still live). An expired entry returns nothing and is removed by
// the first `cle_privee`/`dek` of its id, or by the purge that `deverrouiller` and
// `utilisateurs_connectes` run first.
//
// A missing entry or société gives none or does nothing; no operation throws for ordinary
// input and none logs. Thread safety: one lock guards each store; every operation may be
// called from any request thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sorvane::crypto_session {

using Octets = std::vector<std::uint8_t>;

inline constexpr double DUREE_INACTIVITE_SECONDES = 28800;

class MagasinCles {
 public:
  // `horloge`: wall-clock seconds since the epoch (the system clock when not given).
  explicit MagasinCles(std::function<double()> horloge = {});
  MagasinCles(const MagasinCles&) = delete;
  MagasinCles& operator=(const MagasinCles&) = delete;
  ~MagasinCles();

  // Purges expired entries, then sets the entry of `sid` afresh: the private key, the user,
  // an expiry eight hours from now and no DEK (an entry of the same id is replaced whole).
  void deverrouiller(const std::string& sid, int64_t utilisateur_id, const Octets& cle_privee_bytes);
  // The private key of a live entry, whose expiry moves to now + eight hours; none otherwise
  // (an expired entry is removed).
  std::optional<Octets> cle_privee(const std::string& sid);
  // Caches a DEK in an existing entry (replacing the société's previous one); no expiry test,
  // no renewal; nothing without an entry.
  void stocker_dek(const std::string& sid, int64_t societe_id, const Octets& dek_bytes);
  // The cached DEK of a live entry, or none; no renewal (an expired entry is removed).
  std::optional<Octets> dek(const std::string& sid, int64_t societe_id);
  // Forgets one société's DEK; the private key and the other DEKs stay.
  void oublier_dek(const std::string& sid, int64_t societe_id);
  // Removes the entry, its private key and every DEK.
  void verrouiller(const std::string& sid);
  // Purges expired entries, then the ids of the users of the remaining ones.
  std::set<int64_t> utilisateurs_connectes();

 private:
  struct Entree {
    Octets cle_privee;
    int64_t utilisateur_id = 0;
    double expire_a = 0;
    std::map<int64_t, Octets> deks;
  };
  void purger_expires(double maintenant);  // lock held by the caller
  static void effacer(Entree& e);
  // The entry of `sid` when it has not expired; an expired one is wiped and removed. Lock held.
  Entree* entree_vivante(const std::string& sid, double maintenant);

  std::function<double()> horloge_;
  std::mutex verrou_;
  std::map<std::string, Entree> magasin_;
};

// The process's own store, used by the functions below.
MagasinCles& magasin();

void deverrouiller(const std::string& sid, int64_t utilisateur_id, const Octets& cle_privee_bytes);
std::optional<Octets> cle_privee(const std::string& sid);
void stocker_dek(const std::string& sid, int64_t societe_id, const Octets& dek_bytes);
std::optional<Octets> dek(const std::string& sid, int64_t societe_id);
void oublier_dek(const std::string& sid, int64_t societe_id);
void verrouiller(const std::string& sid);
std::set<int64_t> utilisateurs_connectes();

// A new opaque session id: 16 bytes of the system's secure random source as 32 lower-case
// hexadecimal characters.
std::string nouvel_identifiant();

}  // namespace sorvane::crypto_session
