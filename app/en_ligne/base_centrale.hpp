// The on-line mode: one server process serving every cabinet from one shared PostgreSQL database
// (schema `partage`). Chooses the mode at start-up from the environment, prepares the shared
// database (tables from the declarations, row-level-security policies, the role the requests run
// under), and keeps each request's tenant: its cabinet (the session's, or the one chosen during
// the request) and the société bound to it. The tenant travels on the request's connections
// (db::ContexteLocataire): row-level security reads it from the transaction settings, and the
// mapper adds it to its queries, so that either layer alone keeps cabinets and sociétés apart.
//
// On the desktop nothing here runs: `configurer_au_demarrage` answers false and changes nothing.
// Logger: "sorvane.base_centrale".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/socle/config.hpp"
#include "app/db/connexion.hpp"
#include "app/db/migrations.hpp"
#include "app/db/table.hpp"
#include "app/web/application.hpp"

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::base_centrale {

inline constexpr const char* SCHEMA = "partage";
inline constexpr const char* ROLE_APP = "sorvane_app";
inline constexpr const char* LOGGER = "sorvane.base_centrale";

// A table of the shared schema, named for SQL whatever the connection's search_path.
std::string table_partagee(std::string_view table);

// ------------------------------------------------------------------ settings
// Read from `env` at each call, surrounding blanks removed; unset counts as empty.

// SORVANE_DB_URL: the administrator account (prepares the database, owns the tables).
std::string url_serveur(const Config::Environnement& env);
// SORVANE_DB_URL_APP: the login account of the requests; required in production, may be empty
// in development (the requests then take the role `sorvane_app` on the administrator's login).
std::string url_application(const Config::Environnement& env);
// SORVANE_SAAS_URL without trailing "/", "http://127.0.0.1:8000" when unset or empty.
std::string url_saas(const Config::Environnement& env);
// Whether SORVANE_MODE asks for the on-line mode ("saas", case and blanks aside).
bool mode_demande(const Config::Environnement& env);

// A libpq address of the requests: `url` with the default bounds of `Delais` (pools.hpp). No start-up
// option, which a transaction pooler refuses: role and search path go with each transaction.
std::string uri_des_requetes(const std::string& url);

// The user name and password carried by a "postgresql://user:password@host/db" address (percent
// escapes decoded); empty when absent.
struct Identifiants {
  std::string utilisateur;
  std::string mot_de_passe;
};
Identifiants identifiants(const std::string& url);

// ------------------------------------------------------------------ start-up

// Decides the mode of `app`. Not asked: returns false, nothing changed. Asked: throws
// std::runtime_error "SORVANE_MODE=saas mais SORVANE_DB_URL est absent : serveur non démarré."
// without an administrator address, and in production (setting ENV) without a login account of
// the requests (SORVANE_DB_URL_APP naming a user other than the administrator); otherwise points SQLALCHEMY_DATABASE_URI at the login account
// (or the administrator's) with the options of `uri_des_requetes`, sets `app.en_ligne` (and the
// setting MODE_EN_LIGNE) and returns true.
bool configurer_au_demarrage(SorvaneApp& app, const Config::Environnement& env);

// The on-line start-up, once the central handle is open: prepares the shared database, then logs
// "Mode SaaS : serveur prêt (schéma partage).". Throws whatever the preparation throws.
void initialiser(SorvaneApp& app, const Config::Environnement& env);

// What the server does with a commit before the program tells a user "enregistré", from
// `synchronous_standby_names` and the weakest `synchronous_commit` the requests may run with:
// the warning to log when an acknowledged write could be lost with the primary (no synchronous
// standby, or a commit that does not wait for one: "off", "local"), none otherwise. A single
// server is a legitimate install: this is a warning, never a refusal.
std::optional<std::string> avertissement_replication(const std::string& standbys_synchrones,
                                                     const std::string& synchronous_commit);

// ------------------------------------------------------------------ the shared database

// Isolation kind of a table from its declaration: "cabinet", "du_cabinet", "societe_du_cabinet",
// "fiche_societe", "de_la_societe", or empty for a reference table common to all cabinets.
// `centrale`: the table belongs to the central model (else to the company side).
std::string sorte_table(const db::TableBase& t, bool centrale);
// The SQL condition of the `isolation` policy of a table of that kind (USING and WITH CHECK).
std::string condition_politique(const db::TableBase& t, bool centrale);

// The shared tables: the central ones, then the company side, plus `supplementaires` (declared
// by another module, company side).
struct TablePartagee {
  const db::TableBase* table;
  bool centrale;
};
std::vector<TablePartagee> tables_partagees(const std::vector<const db::TableBase*>& supplementaires = {});

// Brings the shared database named by `url_admin` to the shape of the declarations: schema, role
// `sorvane_app`, the login account of `url_app` (created when missing with its password, which is
// never logged; left alone when empty or the administrator itself), missing tables and columns,
// isolation indexes, the SQL functions, grants and one `isolation` policy per isolated table. One
// transaction under the database's transaction-scoped advisory lock 724001: several processes may
// prepare at once. Every step reads the catalogs first and changes only what differs from the
// declarations (functions and policies are known by the comment they were made with), so that on
// a database already prepared at this version it runs no DDL and locks no table: processes that
// serve meanwhile are never held up. A needed change waits at most 5 s for a table's lock, then
// the whole preparation is tried again (12 times at most).
// Runs once per process and database (later calls return at once). Throws std::runtime_error for
// a refused account name ("Nom de compte PostgreSQL refusé : 'nom'"), db::ErreurBase otherwise.
// The phases that go through the books (the lines' dates, the lettering groups of a database that
// gains them) tell their rows done to `avancement`, to the server's log when none is given.
void preparer_base(const std::string& url_admin, const std::string& url_app,
                   const std::vector<const db::TableBase*>& supplementaires = {}, db::Avancement* avancement = nullptr);

// The engine of the shared database's administrator, outside any cabinet (pool of 2, kept for
// the process). Throws std::logic_error when the application is not on-line.
std::shared_ptr<db::Base> base_admin(const SorvaneApp& app);

// ------------------------------------------------------------------ the request's tenant

// The request's cabinet: chosen during this request, else the session's "cabinet_id".
std::optional<int64_t> cabinet_courant(web::Contexte& ctx);
// Attaches the request to a cabinet; with `dans_la_session` the following requests of the session
// too. A transaction open on the central connection is rolled back, so that the next one carries
// the new cabinet.
void choisir_cabinet(web::Contexte& ctx, int64_t cabinet_id, bool dans_la_session = true);
// Binds the request to a société of its cabinet; one of another cabinet is refused (warning
// logged) and leaves the request bound to none.
void lier_societe(web::Contexte& ctx, int64_t societe_id);
std::optional<int64_t> societe_liee(web::Contexte& ctx);
// Unbinds the request and gives its company connection back (uncommitted work discarded).
void delier_societe(web::Contexte& ctx);
// The tenant that the request's connections carry.
db::ContexteLocataire contexte_de(web::Contexte& ctx);

// ------------------------------------------------------------------ accounts across cabinets

struct Compte {
  int64_t cabinet_id = 0;
  int64_t utilisateur_id = 0;
  bool cabinet_desactive = false;
};
// The accounts whose e-mail is `email` (case and surrounding blanks aside), in every cabinet: the
// only read made outside a cabinet, whatever the tenant of `c` (a request's own connection,
// `ctx.central()`: a request takes no second one of its pool). Empty for an empty e-mail.
std::vector<Compte> comptes_par_email(db::Connexion& c, const std::string& email);
// Whether no account but `utilisateur_id` carries that e-mail, in any cabinet.
bool email_disponible(db::Connexion& c, const std::string& email, std::optional<int64_t> utilisateur_id = std::nullopt);
// Refreshes the planner's statistics of the entry tables after a bulk write on `c` (an import):
// a failure only leaves a warning in the log, the import itself stands.
void analyser_ecritures(db::Connexion& c);
// The same on a connection of the requests' pool, for `SorvaneApp::analyse_ecritures`, which
// runs it once an import has answered: the next reads of the société need the statistics, the
// import's answer does not.
void analyser_ecritures(SorvaneApp& app);
// Reserves the id of a cabinet about to be created (distinct and increasing across processes),
// through `c` (a request's own connection); kept even if its transaction rolls back.
int64_t nouveau_cabinet_id(db::Connexion& c);

}  // namespace sorvane::base_centrale
