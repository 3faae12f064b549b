// What the application attaches to each request: its database connections, taken from the
// pools at first use and given back (open transactions rolled back) when the request ends,
// and the société whose file this request works on.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>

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
  // The bound société is read only, its file opened so that SQLite refuses every write: the
  // disk was full when it was entered (societes/societe_session.hpp).
  bool societe_lecture_seule = false;
  // On-line: the cabinet chosen during this request (login, registration), which stands before
  // the session's until the request ends.
  std::optional<int64_t> cabinet_requete;
  // On-line: the connection that holds the advisory lock of a heavy operation, and its key.
  std::optional<db::Emprunt> operation_exclusive;
  int64_t cle_operation = 0;
  // The balances of fiscal years read during this request (a `CacheSoldes` of app/comptabilite/soldes.hpp,
  // typed there so that this header stays light); dropped with the request.
  std::shared_ptr<void> cache_soldes;
  // Rows loaded by key during this request (charger_une_fois), with the connection's stamp.
  struct Lu {
    std::uint64_t generation;
    std::any ligne;
  };
  std::map<std::string, Lu> lus;
  // A read-only page's company reads were given their snapshot (lectures::instantane): taken
  // once, at the first read after the binding, and held until the request gives its
  // connection back.
  bool instantane_pris = false;
  // Desktop: the (cabinet, société) whose books this request may write, counted among the
  // production board's writes under way until it ends (production::marquer_avant_ecriture).
  std::optional<std::pair<int64_t, int64_t>> ecriture_production;
  // On-line: true while the view of such a request runs (its transactions mark the summary).
  std::shared_ptr<bool> vue_production;
  // The check each commit that writes through the request's connection of the central database
  // runs (garder_ecritures), on every connection the request borrows there.
  std::function<void(db::Connexion&)> garde_ecritures;
  // The key of this state-changing request and what became of it (app/cadre/idempotence.cpp).
  std::shared_ptr<void> idempotence;
  // The attempt this post recorded in the login's count (client key, time), that a login takes back.
  std::optional<std::pair<std::string, double>> essai_connexion;
};

EtatRequeteApp& etat_requete(web::Contexte& ctx);
SorvaneApp& app_de(web::Contexte& ctx);

// The cabinet scope of the logged-in user; std::logic_error for an anonymous request.
db::Portee portee_cabinet(web::Contexte& ctx);

// Rolls back whatever the request left open on both databases; never throws.
void annuler_transactions(web::Contexte& ctx);

// Runs `travail` on the request's own connection of the central database (`ctx.central()`), in a
// transaction of its own that is committed before this returns (rolled back, and the exception
// passed on, when `travail` throws): for what must stand whatever the request does after, such as
// an attempt's count. A request never borrows a second connection of its pool for that: with
// every request of a burst holding one and waiting for another, none would get its second before
// the pool's time ran out. The request must have no transaction of its own open (joined to it,
// the work would be undone with it): std::logic_error otherwise, and nothing runs.
void valider_a_part(web::Contexte& ctx, const std::function<void(db::Connexion&)>& travail);

// The check of every commit that writes through the request's connection of the central database
// (db::Connexion::garde_ecritures), on the connection it holds now and on any it borrows again
// after giving it back: a request's writes are checked wherever they go.
void garder_ecritures(web::Contexte& ctx, std::function<void(db::Connexion&)> garde);

// Gives the request's connection of the central database back to its pool (its shared reads
// committed), for a request that waits without it: a burst of such requests then leaves the pool
// to the others instead of holding every connection idle in a transaction. The next
// `ctx.central()` borrows one again, under the request's tenant, author and check of its writes; a
// reference to the one given back must not be used after. std::logic_error when the request holds
// a transaction open (nothing given back).
void rendre_connexion(web::Contexte& ctx);

// Runs `travail`, a computation that needs no database (a password's hash), with the request's
// connection of the central database given back (rendre_connexion).
void sans_connexion(web::Contexte& ctx, const std::function<void()>& travail);

// The row of that key in scope, or the request ends with 404.
template <class T>
T charger_ou_404(db::Connexion& c, const db::Portee& p, int64_t id) {
  auto r = db::charger<T>(c, p, id);
  if (!r) web::abort(404);
  return std::move(*r);
}

// The row of that key in scope, as db::charger reads it, read once per request: the hooks,
// the view and the layout of one request ask for the same société, registry row, fiscal year
// and cabinet again and again. Asked again on the same connection, under the same tenant,
// with nothing changed through it since (its stamp), the first answer is given back.
// `du_cabinet`: a central row that the cabinet alone makes visible (the cabinet, a registry
// row), so the same under a tenant that names a société of that cabinet.
namespace detail {
// The connection in the keys of the rows read: the request's connection of the central database
// is one, whichever the request holds now (it may give it back and borrow another, whose stamp
// then differs: a row read on the first is read again by charger_une_fois, and still given by
// deja_lu).
inline const void* connexion_lue(web::Contexte& ctx, db::Connexion& c) {
  auto& e = etat_requete(ctx);
  if (e.central && &**e.central == &c) return &e;
  return &c;
}
template <class T>
std::string cle_lecture(web::Contexte& ctx, db::Connexion& c, const db::Portee& p, int64_t id, bool du_cabinet) {
  auto texte = [](const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : std::string("-"); };
  const auto& tenant = c.contexte();
  return std::string(typeid(T).name()) + "|" + std::to_string(reinterpret_cast<std::uintptr_t>(connexion_lue(ctx, c))) + "|" +
         texte(p.cabinet_id()) + "|" + texte(p.societe_id()) + "|" + (p.est_sans_filtre() ? "*" : "") + "|" +
         (tenant ? texte(tenant->cabinet) + "/" + (du_cabinet ? "" : texte(tenant->societe)) : "~") +
         (db::filtre_locataire_actif() ? "|" : "|nf|") + std::to_string(id);
}
}  // namespace detail

template <class T>
std::optional<T> charger_une_fois(web::Contexte& ctx, db::Connexion& c, const db::Portee& p, int64_t id,
                                  bool du_cabinet = false) {
  const std::string cle = detail::cle_lecture<T>(ctx, c, p, id, du_cabinet);
  auto& lus = etat_requete(ctx).lus;
  if (auto it = lus.find(cle); it != lus.end() && it->second.generation == c.generation())
    return std::any_cast<const std::optional<T>&>(it->second.ligne);
  auto r = db::charger<T>(c, p, id);
  lus[cle] = EtatRequeteApp::Lu{c.generation(), r};
  return r;
}

// Rows just listed in scope `p`, kept as charger_une_fois reads them: reading one of them again
// in this request (the page's frame shows the session's year) costs no statement.
template <class T>
void retenir_lus(web::Contexte& ctx, db::Connexion& c, const db::Portee& p, const std::vector<T>& lignes) {
  auto& lus = etat_requete(ctx).lus;
  for (const auto& l : lignes)
    lus[detail::cle_lecture<T>(ctx, c, p, l.id, false)] = EtatRequeteApp::Lu{c.generation(), std::optional<T>(l)};
}

// The row as charger_une_fois last read it in this request, even if the connection wrote since;
// nullopt when it was not read or not found. For a check that the statement it guards makes again.
template <class T>
std::optional<T> deja_lu(web::Contexte& ctx, db::Connexion& c, const db::Portee& p, int64_t id, bool du_cabinet = false) {
  auto& lus = etat_requete(ctx).lus;
  auto it = lus.find(detail::cle_lecture<T>(ctx, c, p, id, du_cabinet));
  if (it == lus.end()) return std::nullopt;
  return std::any_cast<const std::optional<T>&>(it->second.ligne);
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
