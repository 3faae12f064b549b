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
#include <optional>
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
// The key under which the request's client is counted: its IPv4 address (an IPv4 address
// written as IPv6, ::ffff:a.b.c.d, included), or for IPv6 the /64 network it belongs to
// ("2001:db8:1:2::/64"): one subscriber holds a whole /64 and could otherwise count afresh from
// each of its addresses. What ip_client gives when it is no address.
std::string cle_client(const std::string& adresse);
std::string cle_client(const web::Contexte& ctx);

// ---------------------------------------------------------------- on-line login brake
//
// On-line a password guessed against an account is slowed down, never locked: a lock that
// anyone can set from a few addresses would keep the owner out for hours. Two counts of failed
// passwords (wrong password, unknown or deactivated account alike, so that the brake tells
// nothing of the account), kept in the shared database for FENETRE_FREIN_S:
//   - per (e-mail, client key): after k failures the client waits ATTENTE_CLIENT(k) = 2^(k−1)
//     seconds (1, 2, 4… at most an hour) after its last failure before its next attempt;
//   - per e-mail, all clients: a client that never failed against the account is not slowed
//     down by the others' failures, up to BORNE_FREIN_COMPTE failures within the window (the
//     ceiling of consecutive failures an account may take unthrottled); beyond it every attempt
//     on the account waits 2^(n − bound) seconds, at most ATTENTE_MAX_COMPTE_S, after the
//     account's last failure, so that many addresses together get at most the bound plus one
//     guess a minute. A right password clears both counts of its client and account.
// An attempt within its wait is refused before any password is checked (429), and is not counted.
// On the desktop the account's lock-out of Utilisateur stays, and nothing here is used.

inline constexpr double FENETRE_FREIN_S = 86400;
inline constexpr int BORNE_FREIN_COMPTE = 100;
inline constexpr double ATTENTE_MAX_CLIENT_S = 3600;
inline constexpr double ATTENTE_MAX_COMPTE_S = 60;

// What the counts hold for one attempt: failures of its client against the e-mail and of the
// e-mail from every client, within the window, each with the time of the latest.
struct EchecsConnexion {
  int client = 0;
  std::optional<double> dernier_client;
  int compte = 0;
  std::optional<double> dernier_compte;
};

// Seconds a client waits after its last failure, once it failed `echecs` times (0 for none).
double attente_client(int echecs);
// Seconds every client waits after the account's last failure, once it took `echecs` (0 below the bound).
double attente_compte(int echecs);
// The whole seconds left before an attempt at `maintenant` may go on (0: it goes on now).
int attente_connexion(const EchecsConnexion& echecs, double maintenant);

// The brake's view of one on-line login post, for the steps after the password check.
struct FreinConnexion {
  int attente_s = 0;  // > 0: refused, to be tried again in that many seconds
  EchecsConnexion echecs;
  std::string cle_compte, cle_client;
  double instant = 0;
  bool reserve = false;  // beyond the bound: this attempt already stands in the account's count
};

// The brake for a login post of `email` (normalised) from the request's client, on-line; on the
// desktop always free. Beyond the account's bound an attempt that goes on is recorded at once,
// so that simultaneous attempts from many addresses do not all pass one wait. Reads and writes
// the shared database on the request's own connection, committed at once (valider_a_part: the
// request must hold no transaction). Throws db::ErreurBase when the shared database fails.
FreinConnexion freiner_connexion(web::Contexte& ctx, const std::string& email);
// The password was refused: one failure for the client and for the account. Same connection
// and commit as freiner_connexion; nothing on the desktop.
void noter_echec_connexion(web::Contexte& ctx, const FreinConnexion& frein);
// The password was right: the counts of this client and of the account are cleared when they
// hold anything (nothing written otherwise). Committed at once, as essai_reussi.
void noter_succes_connexion(web::Contexte& ctx, const FreinConnexion& frein);
// « Trop de tentatives pour ce compte : réessayez dans N secondes. »
std::string message_frein(int secondes);

}  // namespace sorvane::securite
