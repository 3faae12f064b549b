// The on-line service split into cells: each cell is a whole copy of the service (its own
// PostgreSQL cluster, its own server processes) serving its own cabinets, and a small directory
// database of its own says which cell holds each cabinet and each login address. The directory
// holds no accounting data: cells (name, public address, weight, state), cabinets → cell, login
// addresses → cell. It also hands out cabinet ids, so that no two cells ever use the same one.
//
// Without SORVANE_ANNUAIRE_URL the service is one cell, as it always was, and nothing here runs.
// With it, SORVANE_CELLULE names this process's cell and SORVANE_CELLULE_SECRET signs the cookie
// that tells the proxy which cell to ask (never a built-in secret).
//
// The cookie only chooses which cell is asked: a cell serves a logged-in request only when the
// directory puts the session's cabinet on it, so a forged cookie reaches no other cell's rows.
//
// `Annuaire` is safe from any thread. Its functions throw db::ErreurBase when the directory cannot
// be reached (the error handler answers the French 503 page), within a short bound: a statement
// waits at most a second for the directory's answer, a connection two. Only the login, the
// sign-up and a move ask it: a logged-in request reads what this process already knows
// (`routage_connu`), never waiting on the directory, which a thread of its own asks again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <set>
#include <string_view>
#include <thread>
#include <vector>

#include "app/socle/config.hpp"

namespace sorvane::db {
class Base;
}

namespace sorvane::cellules {

// The cookie the proxy routes by: "<cell>.<hex HMAC-SHA256 of the cell's name>".
inline constexpr const char* COOKIE = "sorvane_cellule";
// The cookie the proxy chooses a cell's process by: the same for every user of a cabinet (so that
// their saves of one société meet in one process), an HMAC of its id that names no id. Never read
// by the service: it chooses which process is asked, nothing more.
inline constexpr const char* COOKIE_PROCESSUS = "sorvane_processus";

inline constexpr const char* OUVERTE = "ouverte";
inline constexpr const char* PLEINE = "pleine";
inline constexpr const char* EN_VIDANGE = "en vidange";

struct Cellule {
  std::string nom;
  std::string url;  // the public address its redirects go to, without trailing "/"
  int64_t poids = 1;
  std::string etat = OUVERTE;
  // The administrator address of its database, as the operator wrote it (empty when not):
  // what a move into the cell connects to.
  std::string url_base;
};

// A cell's name: 1 to 40 of [a-z0-9_-] (it goes into a cookie and the proxy's map file).
bool nom_valide(std::string_view nom);

// The cookie's value naming `cellule`, signed with `secret`.
std::string valeur_cookie(std::string_view cellule, std::string_view secret);
// The cell a cookie's value names when its signature is good under `secret`; none otherwise
// (altered, cut, another secret, a name that is not a cell's).
std::optional<std::string> lire_cookie(std::string_view valeur, std::string_view secret);
// The value of COOKIE_PROCESSUS for the users of `cabinet_id`: 16 hex digits of an HMAC under
// `secret` (the cells'), the same on every cell.
std::string valeur_cookie_processus(int64_t cabinet_id, std::string_view secret);

// The cell a new cabinet goes to: among the open cells of positive weight, the one `tirage` falls
// on when each takes a share of [0, total weight) in the order given. None when no cell is open.
std::optional<Cellule> choisir_par_poids(const std::vector<Cellule>& cellules, uint64_t tirage);

class Annuaire {
 public:
  // `base`: the directory database (PostgreSQL); `cellule`: this process's cell; `duree_cache`:
  // how long a cabinet's cell is taken as known without asking the directory again.
  Annuaire(std::shared_ptr<db::Base> base, std::string cellule, std::string secret,
           std::chrono::milliseconds duree_cache);
  ~Annuaire();
  Annuaire(const Annuaire&) = delete;
  Annuaire& operator=(const Annuaire&) = delete;

  // The directory of the environment: none without SORVANE_ANNUAIRE_URL. Throws
  // std::runtime_error (French) when it is set without a valid SORVANE_CELLULE or without
  // SORVANE_CELLULE_SECRET. SORVANE_ANNUAIRE_CACHE_MS sets the cache (default 2000). The pool
  // holds at most 4 connections (the thread that asks again, a login, a move's lock and its
  // steps), so that a directory serving 12 cells of 2 processes keeps under PostgreSQL's default
  // 100; idle ones close after 30 s.
  static std::unique_ptr<Annuaire> depuis_environnement(const Config::Environnement& env);

  // Creates the directory's tables when missing (several cells may start at once) and inscribes
  // this cell when the directory does not know it yet: at `url_publique`, open, of weight 0 (no
  // new cabinet comes to it until the operator gives it a weight).
  void preparer(const std::string& url_publique);
  // `preparer`, and when the directory cannot be reached, the process starts without it: its
  // thread tries again every few seconds until it answers, then runs `a_la_jonction` (the
  // recovery of the moves out of this cell). True when joined at once.
  bool rejoindre(const std::string& url_publique, std::function<void()> a_la_jonction);
  // Whether the directory knows this cell (preparer has succeeded in this process).
  bool joint() const;

  const std::string& cellule() const { return cellule_; }
  // The directory database itself (the moves of cabinets read and write it).
  db::Base& base() { return *base_; }
  // The cell of the cabinet as the directory says it now (no cache); none when unknown.
  std::optional<std::string> cellule_du_cabinet_sans_cache(int64_t cabinet_id);
  // The cookie's value naming `nom`, and the cell named by a cookie's value (see lire_cookie).
  std::string cookie_pour(std::string_view nom) const { return valeur_cookie(nom, secret_); }
  std::optional<std::string> cellule_du_cookie(std::string_view valeur) const { return lire_cookie(valeur, secret_); }
  std::string processus_pour(int64_t cabinet_id) const { return valeur_cookie_processus(cabinet_id, secret_); }

  std::optional<Cellule> cellule_nommee(const std::string& nom);
  std::vector<Cellule> toutes();
  // The cell that holds the (normalised) login address; none when no cell does.
  std::optional<Cellule> cellule_de_l_adresse(const std::string& email);
  // The cell a login of the address is checked on: the one that holds it, else a cell drawn from
  // the address and the secret (always the same one for it, unknown without the secret), so that
  // an address no cell holds is sent on like any other.
  Cellule cellule_de_connexion(const std::string& email);
  // What a logged-in request may know of the cabinet's cell without waiting on the directory:
  // the answer this process holds (a stale one too; the thread asks again behind), else one that
  // comes within `attente`. `connu` false: the directory did not answer in time (it is asked
  // again behind), the caller decides with what its own database says.
  struct Routage {
    bool connu = false;
    std::optional<std::string> cellule;  // none: the directory knows no such cabinet
  };
  // `frais`: what this process holds is taken as old (asked again, waited for within `attente`).
  Routage routage_connu(int64_t cabinet_id, std::chrono::milliseconds attente = std::chrono::milliseconds(200),
                        bool frais = false);
  // The cell named `nom` as this process last read the directory's cells (read again behind when
  // old), else as the directory answers within `attente`; none when unknown in time.
  std::optional<Cellule> cellule_connue(const std::string& nom,
                                        std::chrono::milliseconds attente = std::chrono::milliseconds(200));
  // The cell a new cabinet goes to, by the operator's weights, among the cells alive: one whose
  // processes have not said for SANS_NOUVELLES that they reach its database is skipped (one that
  // never said, run by an older version, is not); none when no cell is open and alive.
  std::optional<Cellule> cellule_pour_inscription();
  // Tells the directory that this cell's process reached its database just now (every
  // INTERVALLE_EN_VIE, while its health check passes).
  void signaler_en_vie();
  static constexpr std::chrono::milliseconds INTERVALLE_EN_VIE{1000};
  static constexpr std::chrono::milliseconds SANS_NOUVELLES{3500};

  // Reserves the address for this cell: Nouvelle when it was free, Reprise when this cell held it
  // already (a sign-up cut short: the caller has checked that no account here carries it),
  // Refusee when another cell holds it. Only a Nouvelle reservation is given up on failure.
  enum class Reservation { Refusee, Nouvelle, Reprise };
  Reservation reserver_adresse(const std::string& email);
  // Gives the address up when this cell holds it (an account removed, a sign-up that failed).
  void liberer_adresse(const std::string& email);
  // A new cabinet id, recorded on this cell.
  int64_t nouveau_cabinet();
  // Forgets a cabinet recorded on this cell that was never created (a sign-up that failed).
  void oublier_cabinet(int64_t cabinet_id);

 private:
  std::shared_ptr<db::Base> base_;
  std::string cellule_;
  std::string secret_;
  std::chrono::milliseconds duree_cache_;
  struct Entree {
    std::optional<std::string> cellule;
    std::chrono::steady_clock::time_point lue;
  };
  // The thread that asks the directory what the requests need, and joins it when it was down.
  void demarrer_fil();
  void boucle();
  void demander(std::optional<int64_t> cabinet);
  std::chrono::steady_clock::time_point echeance(std::chrono::steady_clock::time_point debut,
                                                 std::chrono::milliseconds attente) const;

  mutable std::mutex verrou_;
  std::condition_variable changement_;
  std::map<int64_t, Entree> cache_;
  std::map<std::string, Cellule> cellules_;
  std::chrono::steady_clock::time_point cellules_lues_{};
  std::set<int64_t> a_demander_;
  bool cellules_a_demander_ = false;
  // Until then the directory is taken as out of reach: nothing waits on it.
  std::chrono::steady_clock::time_point injoignable_jusqu_a_{};
  // When the thread's round under way began (none between rounds): a round long under way is a
  // directory that does not answer, which no request waits on.
  std::optional<std::chrono::steady_clock::time_point> tour_depuis_;
  std::optional<std::string> a_joindre_;  // this cell's public address, while not joined
  std::function<void()> a_la_jonction_;
  bool joint_ = false;
  bool arret_ = false;
  std::thread fil_;
};

}  // namespace sorvane::cellules
