// On-line password links and their limits. A link carries a signed token (cabinet, user,
// fingerprint of the user's password hash and address, purpose, expiry) and nothing is stored:
// it expires (1 hour for a forgotten password, 3 days for an invitation or an administrator's
// reset) and serves once, since setting a password or changing the address changes the
// fingerprint. Links go out at once or from a background
// thread; the request limits per e-mail address and per client address live in the process on
// the desktop, in the shared database on-line.
//
// Also the temporary passwords of the on-line mode and the minimum password length of each mode.
// The clock is `horloge`. Thread-safe. Logger "sorvane.email".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/securite/email_service.hpp"
#include "app/models/central.hpp"
#include "app/web/application.hpp"

namespace sorvane::reinit_mdp {

inline constexpr std::size_t MIN_MDP = 10;
// The minimum length of a password chosen on the desktop.
inline constexpr std::size_t MIN_MDP_BUREAU = 6;
inline constexpr const char* ALPHABET_MDP = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// The minimum number of characters of a password a user chooses: MIN_MDP on-line,
// MIN_MDP_BUREAU on the desktop.
std::size_t longueur_minimale(bool en_ligne);
// The one check of a chosen password, none when it passes, else the French refusal (`sujet`
// names the field as its form labels it): bytes that are not UTF-8, a control character (NUL,
// tab, line break…), or fewer than `minimum` characters a person sees (comptes::caracteres_visibles:
// accents do not count apart, blanks do not count; at least one in any case): "<sujet> doit
// contenir au moins <n> caractères.". The password is checked in the form it is hashed in
// (normaliser_mot_de_passe). `minimum`: longueur_minimale of the mode, or 0 where the mode sets none.
std::optional<std::string> refus_mot_de_passe(std::string_view mot_de_passe, std::size_t minimum,
                                              std::string_view sujet = "Le mot de passe");
// The same with the minimum of the mode.
std::optional<std::string> refus_longueur(std::string_view mot_de_passe, bool en_ligne,
                                          std::string_view sujet = "Le mot de passe");

// Lifetime in seconds of a link of that purpose (`reset` for an unknown one).
int64_t duree_secondes(const std::string& objet);

// A temporary password: `longueur` characters of ALPHABET_MDP with at least one lower-case
// letter, one upper-case letter and one digit (std::invalid_argument below 3).
std::string generer_mdp(int longueur = 12);
// 24 hex digits of SHA-256 over "<password hash>|<e-mail>".
std::string empreinte(const Utilisateur& u);
std::string creer_jeton(web::Contexte& ctx, const Utilisateur& u, const std::string& objet);
// The public address of the service followed by the link path of the token.
std::string lien(web::Contexte& ctx, const Utilisateur& u, const std::string& objet);
// Attaches the request (never the session) to `cabinet_id`.
void ouvrir_cabinet(web::Contexte& ctx, int64_t cabinet_id);

// (the user, the purpose) of a valid link, else (none, none). Never says why.
std::pair<std::optional<Utilisateur>, std::optional<std::string>> utilisateur_du_jeton(web::Contexte& ctx,
                                                                                       const std::string& token);

// A request path fit for the log: the token of a link path is masked.
std::string chemin_journalisable(const std::string& chemin);

// ------------------------------------------------------------------ sending

bool envoyer_lien(web::Contexte& ctx, const Utilisateur& u, const std::string& objet);
// Runs `fonction` on a new detached thread; an error is logged, never raised.
void en_arriere_plan(std::function<void()> fonction);
void envoyer_lien_en_arriere_plan(web::Contexte& ctx, const Utilisateur& u, const std::string& objet);
void confirmer_changement_en_arriere_plan(web::Contexte& ctx, const Utilisateur& u);
// Tests: waits until no background sending is running.
void attendre_envois();

// ------------------------------------------------------------------ request limits
//
// Two budgets of mails per e-mail address, counted apart so that spending one never empties the
// other: the links and codes anyone may ask for an address (a forgotten password, a registration,
// a change of address), and the codes a login mails once its password was right (an unknown
// browser while strangers guess the account, the first login of an account come from the
// desktop). Strangers fill the first at will; only a holder of the password reaches the second,
// so the owner's login from a new browser is never refused because others asked for links.

struct Budget {
  const char* espace_email;   // the shared database's space of the address's mails
  const char* espace_client;  // and of the client's requests
  std::size_t par_adresse;    // accepted requests of one address within the hour
  double espacement_s;        // seconds at least between two accepted requests of one address
  std::size_t par_client;     // requests of one client within the hour, refused ones included
};

// Five links an hour for one address, a minute apart at least; twenty requests an hour for one client.
inline constexpr Budget BUDGET_LIENS{"lien_email", "lien_client", 5, 60, 20};
// Ten login codes an hour for one address, with no spacing: the owner trying a few new browsers
// in a row is never told to wait; twenty an hour for one client.
inline constexpr Budget BUDGET_CODES_CONNEXION{"code_connexion_email", "code_connexion_client", 10, 0, 20};

class LimiteurDemandes {
 public:
  explicit LimiteurDemandes(const Budget& budget = BUDGET_LIENS) : budget_(budget) {}
  // Whether a request for `email` from client `ip` at `maintenant` passes; records it (for the
  // client always, for the address only when it passes).
  bool demande_autorisee(const std::string& email, const std::string& ip, double maintenant);
  void vider();

 private:
  Budget budget_;
  std::mutex verrou_;
  std::map<std::pair<char, std::string>, std::vector<double>> demandes_;
};

// The process's limiter of the links' budget.
LimiteurDemandes& limiteur();
// The process's limiter of the login codes' budget.
LimiteurDemandes& limiteur_codes_connexion();
// The process's limiter of the links at the clock's time.
bool demande_autorisee(const std::string& email, const std::string& ip);
// The same for the request's application: on-line the counts of the shared database (one
// allowance for all the processes, decided in one step over both keys, in a transaction of its
// own on the request's connection, committed at once (valider_a_part: the request has no
// transaction open); the e-mail is kept as its SHA-256 only), on the desktop the process's
// limiter. Throws db::ErreurBase when the shared database fails.
bool demande_autorisee(web::Contexte& ctx, const std::string& email, const std::string& ip);
// The same over the login codes' budget (BUDGET_CODES_CONNEXION), untouched by demande_autorisee.
bool code_connexion_autorise(web::Contexte& ctx, const std::string& email, const std::string& ip);

}  // namespace sorvane::reinit_mdp
