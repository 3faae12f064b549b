// The on-line service's PostgreSQL pools beyond the administrator's: the requests' pool (its
// role, search path and bounds given per transaction, so that it may go through a transaction
// pooler such as pgbouncer; each new connection checked for a role that keeps row-level
// security), and the replicas' pool of the read-only pages (app/en_ligne/lectures.hpp).
// Logger: "sorvane.base_centrale".
#pragma once

#include <memory>
#include <string>

#include "app/db/connexion.hpp"
#include "app/db/reglages.hpp"
#include "app/socle/config.hpp"

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::base_centrale {

// Bounds on the requests' database connections, in seconds (settings, read by `delais`):
// SORVANE_DB_DELAI_CONNEXION (default 5) to open a connection; SORVANE_DB_KEEPALIVE (default 15)
// of silence on an idle connection before TCP probes it (a dead peer is then found within about
// twice that); SORVANE_DB_DELAI_REQUETE (default 30), the statement_timeout of the requests,
// after which the server cancels a statement; the program itself gives a connection up after
// that plus 5 s without an answer (a server gone without a word).
struct Delais {
  int connexion_s = 5;
  int keepalive_s = 15;
  int requete_s = 30;
};
// Throws std::runtime_error naming the setting when one is not a whole number of seconds (≥ 1).
Delais delais(const Config::Environnement& env);

// The bounds `configurer_au_demarrage` kept for `app`.
Delais delais(const SorvaneApp& app);
// `url` with the libpq parameter `cle=valeur`, unless the address already names `cle`.
std::string avec_parametre(const std::string& url, const std::string& cle, const std::string& valeur);

// `url` with the connection and keepalive bounds of `d` (those the address already sets are kept).
std::string uri_des_requetes(const std::string& url, const Delais& d);

// The settings of the requests' pool: every transaction runs as `sorvane_app` with `partage` as
// its search path and the statement_timeout of `d`, and each new connection passes
// `verifier_role(c, compte)`.
db::ReglagesPool reglages_des_requetes(const Delais& d = {}, const std::string& compte = "");
// A requests' pool on `url` with those settings (a new pool at each call), of `o`'s size.
std::shared_ptr<db::Base> base_des_requetes(const std::string& url, const Delais& d = {}, const std::string& compte = "",
                                            const db::Base::Options& o = {});
// The connections the requests' pool of a process lends at once: a third of its server's workers
// (web::ouvriers_en_ligne), 16 at least. A request holds one from its session's read to its answer
// but while it waits for its société's group; with 16 for four times as many workers, requests
// waited for one between their reads and their group, and reached it after the group had gone.
std::size_t connexions_des_requetes();
// The requests' pool of `app`, as `configurer_au_demarrage` set it (a new pool at each call), of
// connexions_des_requetes() connections.
std::shared_ptr<db::Base> base_des_requetes(const SorvaneApp& app);

// Checks that `c` (a connection of the requests' pool) runs its transactions as `sorvane_app`,
// neither superuser nor BYPASSRLS, and, when `compte` is given, that the server's login account
// is that one, itself neither superuser nor BYPASSRLS (a pooler may log in to the server under an
// account of its own). Otherwise logs the reason (error) and throws std::runtime_error with it.
void verifier_role(db::Connexion& c, const std::string& compte);

}  // namespace sorvane::base_centrale
