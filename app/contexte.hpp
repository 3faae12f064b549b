// What the application attaches to each request: its database connections, taken from the
// pools at first use and given back (open transactions rolled back) when the request ends,
// and the société whose file this request works on.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "app/db/connexion.hpp"
#include "app/db/mapper.hpp"
#include "app/db/portee.hpp"
#include "app/web/application.hpp"

namespace sorvane {

class SorvaneApp;

struct EtatRequeteApp : web::EtatRequete {
  std::optional<db::Emprunt> central;
  std::optional<db::Emprunt> societe;
  // The société bound for this request (one request never sees another one's binding).
  std::optional<int64_t> societe_bindee;
  // On-line: the cabinet chosen during this request (login, registration), which stands before
  // the session's until the request ends.
  std::optional<int64_t> cabinet_requete;
  // On-line: the connection that holds the advisory lock of a heavy operation, and its key.
  std::optional<db::Emprunt> operation_exclusive;
  int64_t cle_operation = 0;
  // The balances of fiscal years read during this request (a `CacheSoldes` of app/utils.hpp,
  // typed there so that this header stays light); dropped with the request.
  std::shared_ptr<void> cache_soldes;
};

EtatRequeteApp& etat_requete(web::Contexte& ctx);
SorvaneApp& app_de(web::Contexte& ctx);

// The cabinet scope of the logged-in user; std::logic_error for an anonymous request.
db::Portee portee_cabinet(web::Contexte& ctx);

// Rolls back whatever the request left open on both databases; never throws.
void annuler_transactions(web::Contexte& ctx);

// The row of that key in scope, or the request ends with 404.
template <class T>
T charger_ou_404(db::Connexion& c, const db::Portee& p, int64_t id) {
  auto r = db::charger<T>(c, p, id);
  if (!r) web::abort(404);
  return std::move(*r);
}

// The first row of the query in scope, or the request ends with 404.
template <class T>
T premier_ou_404(db::Connexion& c, const db::Portee& p, std::string_view where = {}, const db::Params& params = {},
                 std::string_view order_by = {}) {
  auto r = db::premier<T>(c, p, where, params, order_by);
  if (!r) web::abort(404);
  return std::move(*r);
}

}  // namespace sorvane
