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
struct Reponse;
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
// anyone can set from a few addresses would keep the owner out for hours. A browser that logged
// in to the account before holds a device cookie of the account (signed, bound to the account's
// address, HttpOnly, Secure on HTTPS, given again at each login that opens a session): failures
// are counted per device cookie for the clients that show a valid one, and for the others per
// (e-mail, client key) and for the account's unknown clients together. Wrong password, unknown
// or deactivated account alike, so that the brake tells nothing of the account; counts kept in
// the shared database for FENETRE_FREIN_S:
//   - per device cookie, or per (e-mail, client key) without one: after k failures the client
//     waits ATTENTE_CLIENT(k) = 2^(k−1) seconds (1, 2, 4… at most an hour) after its last
//     failure before its next attempt: only a client that failed itself waits that long;
//   - per e-mail, the unknown clients together: up to BORNE_FREIN_COMPTE failures within the
//     window nothing changes; beyond it an unknown client's right password opens no session
//     but sends a code to the account's address (an account with two-factor on is asked its
//     second factor instead), the login going on once the code is given back: the others'
//     guesses go on being answered « incorrect » and a right guess is worth nothing without the
//     mailbox, while the owner from a new browser is asked for the code, never told to wait (the
//     login codes have a mail budget of their own, reinit_mdp::BUDGET_CODES_CONNEXION, that the
//     strangers' requests for reset links never spend). A client with a valid device cookie is
//     never slowed down nor asked for a code by the others' failures.
// A right password clears its client's count, and, from an unknown client below the bound, the
// account's. An attempt within its client's wait is refused before any password is checked
// (429), and is not counted. On the desktop the account's lock-out of Utilisateur stays, and
// nothing here is used.

inline constexpr double FENETRE_FREIN_S = 86400;
inline constexpr int BORNE_FREIN_COMPTE = 100;
inline constexpr double ATTENTE_MAX_CLIENT_S = 3600;
// How long a device cookie is valid after the login that gave it.
inline constexpr int64_t DUREE_APPAREIL_S = 180LL * 86400;

// What the counts hold for one attempt: failures of its client (its device cookie, else its
// address) against the e-mail and, for a client without device cookie, of the e-mail from every
// such client, within the window, each with the time of the latest.
struct EchecsConnexion {
  int client = 0;
  std::optional<double> dernier_client;
  int compte = 0;
  std::optional<double> dernier_compte;
};

// Seconds a client waits after its last failure, once it failed `echecs` times (0 for none).
double attente_client(int echecs);
// The whole seconds left before an attempt at `maintenant` may go on (0: it goes on now): its
// client's wait only, whatever the account's count.
int attente_connexion(const EchecsConnexion& echecs, double maintenant);

// The brake's view of one on-line login post, for the steps after the password check.
struct FreinConnexion {
  int attente_s = 0;  // > 0: refused, to be tried again in that many seconds
  EchecsConnexion echecs;
  std::string cle_compte, cle_client;
  double instant = 0;
  bool appareil = false;     // the request shows a valid device cookie of the account
  bool code_requis = false;  // an unknown client beyond the account's bound: a right password asks the code
};

// The brake for a login post of `email` (normalised) from the request's client, on-line; on the
// desktop always free. Reads the shared database on the request's own connection, committed at
// once (valider_a_part: the request must hold no transaction). Throws db::ErreurBase when the
// shared database fails.
FreinConnexion freiner_connexion(web::Contexte& ctx, const std::string& email);
// The password was refused: one failure for the client (its device cookie, else its address)
// and, without device cookie, for the account's unknown clients. Same connection and commit as
// freiner_connexion; nothing on the desktop.
void noter_echec_connexion(web::Contexte& ctx, const FreinConnexion& frein);
// The password was right: the client's count is cleared, and the account's when the client is
// unknown and below the bound (nothing written when there is nothing to clear). Committed at
// once, as essai_reussi.
void noter_succes_connexion(web::Contexte& ctx, const FreinConnexion& frein);
// « Trop de tentatives pour ce compte : réessayez dans N secondes. »
std::string message_frein(int secondes);

// Puts on `reponse` a new device cookie of the account of `email` (normalised), for a login that
// opened its session: on-line only (the desktop has no brake to spare it from).
void poser_appareil_connu(web::Contexte& ctx, web::Reponse& reponse, const std::string& email);
// Whether the request shows a valid device cookie of the account of `email` (normalised): signed
// with this service's key, for that account, younger than DUREE_APPAREIL_S.
std::optional<std::string> appareil_connu(const web::Contexte& ctx, const std::string& email);

}  // namespace sorvane::securite
