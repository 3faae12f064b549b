// Loading and writing declared tables (table.hpp) under a tenant scope
// (portee.hpp). Every select, update and delete of a tenant table carries
// `AND <tenant column> = ?`; an insert fills the tenant column from the Portee
// when the row leaves it 0, and refuses a row of another tenant. A Portee
// missing the id a table needs throws std::logic_error before any SQL runs.
//
// On a connection that carries a tenant (ContexteLocataire, connexion.hpp),
// every select, update and delete of a tenant table also carries the
// connection's cabinet or société (-1, which no row has, when it lacks one),
// whatever the Portee says, and an insert refuses a row of another tenant.
//
// `where` and `order_by` are SQL written in the code with `?` placeholders,
// never user input; values go in `params`. None of these functions commits:
// the caller owns the transaction. Database failures throw ErreurBase.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/db/portee.hpp"
#include "app/db/table.hpp"

namespace sorvane::db {

namespace detail {
struct Requete {
    std::string sql;
    Params params;
};
// With `tenant_hors_index`, the tenant's conditions are written `+colonne = ?`: checked on each row
// found, never a key of the search.
Requete requete_select(const TableBase& t, const Portee& p, std::string_view where, const Params& params,
                       std::string_view order_by, bool un_seul, const ContexteLocataire* ctx = nullptr,
                       bool tenant_hors_index = false);
Requete requete_compter(const TableBase& t, const Portee& p, std::string_view where, const Params& params,
                        const ContexteLocataire* ctx = nullptr);
// The load of the row of key `id` as `charger` runs it: the statement of `requete_select`.
Requete requete_par_cle(const TableBase& t, const Portee& p, std::int64_t id, const ContexteLocataire* ctx);
// The rows whose column `colonne` is one of `ids` (not empty), sorted by key, as `lister_parmi`
// runs it on a connection of dialect `d`: `colonne IN (...)`, or on PostgreSQL, for the lists a
// save's checks read, `colonne = ANY(array)` with the ids as one array. Same rows, same tenant
// conditions.
Requete requete_parmi(const TableBase& t, const Portee& p, const std::string& colonne, const std::vector<std::int64_t>& ids,
                      const ContexteLocataire* ctx, Dialecte d);
Requete requete_insertion(const TableBase& t, const std::vector<Valeur>& valeurs);
Requete requete_mise_a_jour(const TableBase& t, const Portee& p, const std::vector<Valeur>& valeurs,
                            const ContexteLocataire* ctx = nullptr);
Requete requete_suppression(const TableBase& t, const Portee& p, std::int64_t id, const ContexteLocataire* ctx = nullptr);
// INSERT of several rows in one statement, keys included (`avec_cles`) or left to the database:
// a VALUES list on SQLite, one array per column on PostgreSQL.
Requete requete_insertion_lot(const TableBase& t, std::vector<std::vector<Valeur>>&& lignes, bool avec_cles,
                              Dialecte d);
// The columns the PostgreSQL form of `requete_insertion_lot` writes, in its order (the key only
// `avec_cles`), and the rows as one array text per column, as that statement binds them.
std::vector<const DefColonne*> colonnes_lot(const TableBase& t, bool avec_cles);
// With `a_part`, those columns alone as arrays, then one array of the rows' other columns, each
// element a row literal of those columns in the table's order (tableaux_insertion).
Params tableaux_lot(const TableBase& t, const std::vector<std::vector<Valeur>>& lignes, bool avec_cles,
                    const std::set<std::string>* a_part = nullptr);
// The id the connection's tenant gives a table: -1 when the tenant lacks it,
// nullopt for a global table or without tenant.
std::optional<std::int64_t> id_du_contexte(const TableBase& t, const ContexteLocataire* ctx);
// Refuses (std::logic_error) a row whose tenant column names another tenant than the connection's.
void verifier_tenant_du_contexte(const TableBase& t, const ContexteLocataire* ctx, const Valeur& actuel);
// Checks the row's tenant value against the Portee and returns the value to
// write (the Portee's id when the row left 0); nullopt when nothing to fill.
std::optional<std::int64_t> tenant_pour_insertion(const TableBase& t, const Portee& p, const Valeur& actuel);
void verifier_tenant_mise_a_jour(const TableBase& t, const Portee& p, const Valeur& actuel);

// The row's tenant column filled from the Portee when 0; a row of another tenant than the
// Portee's or the connection's (`ctx`) throws std::logic_error.
template <class T>
void remplir_tenant(const Portee& p, const ContexteLocataire* ctx, T& o) {
    const auto& t = T::table();
    if (auto pos = t.position_tenant()) {
        if (auto id = tenant_pour_insertion(t, p, t.valeur(o, *pos))) t.fixer_entier(o, *pos, *id);
        verifier_tenant_du_contexte(t, ctx, t.valeur(o, *pos));
    }
}

// The statements inserting `rows` as `inserer_lot` does, each handed to `f` as it is made, for a
// connection of dialect `d` and tenant context `ctx`.
template <class T, class F>
void pour_insertions_lot(const Portee& p, const ContexteLocataire* ctx, std::vector<T>& rows, bool avec_cles,
                         Dialecte d, F&& f) {
    const auto& t = T::table();
    // Within SQLite's limit on the parameters of one statement; on PostgreSQL a statement
    // carries one array per column, whatever its rows.
    const std::size_t par_requete =
        d == Dialecte::PostgreSQL ? 20000 : std::max<std::size_t>(1, 30000 / t.definitions().size());
    for (std::size_t debut = 0; debut < rows.size(); debut += par_requete) {
        std::vector<std::vector<Valeur>> lignes;
        for (std::size_t i = debut; i < rows.size() && i < debut + par_requete; ++i) {
            remplir_tenant(p, ctx, rows[i]);
            lignes.push_back(t.valeurs(rows[i]));
        }
        f(requete_insertion_lot(t, std::move(lignes), avec_cles, d));
    }
}
}  // namespace detail

// The row of key `id`, or nullopt when it does not exist or is outside the scope.
template <class T>
std::optional<T> charger(Connexion& c, const Portee& p, std::int64_t id) {
    const auto& t = T::table();
    auto r = detail::requete_par_cle(t, p, id, c.contexte_filtre());
    auto l = c.premiere(r.sql, r.params);
    if (!l) return std::nullopt;
    return t.depuis_ligne(*l);
}

// The rows in scope matching `where` (all when empty), sorted by `order_by`
// (the key when empty).
template <class T>
std::vector<T> lister(Connexion& c, const Portee& p, std::string_view where = {}, const Params& params = {},
                      std::string_view order_by = {}) {
    const auto& t = T::table();
    auto r = detail::requete_select(t, p, where, params, order_by, false, c.contexte_filtre());
    std::vector<T> out;
    for (const auto& l : c.lignes(r.sql, r.params)) out.push_back(t.depuis_ligne(l));
    return out;
}

// The first row that `lister` would return, or nullopt.
template <class T>
std::optional<T> premier(Connexion& c, const Portee& p, std::string_view where = {}, const Params& params = {},
                         std::string_view order_by = {}) {
    const auto& t = T::table();
    auto r = detail::requete_select(t, p, where, params, order_by, true, c.contexte_filtre());
    auto l = c.premiere(r.sql, r.params);
    if (!l) return std::nullopt;
    return t.depuis_ligne(*l);
}

// Number of rows in scope matching `where`.
template <class T>
std::int64_t compter(Connexion& c, const Portee& p, std::string_view where = {}, const Params& params = {}) {
    auto r = detail::requete_compter(T::table(), p, where, params, c.contexte_filtre());
    return c.scalaire<std::int64_t>(r.sql, r.params);
}

// The rows in scope whose column `colonne` is one of `ids`, sorted by key; none for no ids.
template <class T>
std::vector<T> lister_parmi(Connexion& c, const Portee& p, const std::string& colonne, const std::vector<std::int64_t>& ids) {
    std::vector<T> out;
    if (ids.empty()) return out;
    const auto& t = T::table();
    auto r = detail::requete_parmi(t, p, colonne, ids, c.contexte_filtre(), c.dialecte());
    for (const auto& l : c.lignes(r.sql, r.params)) out.push_back(t.depuis_ligne(l));
    return out;
}

// Tell the connection that `charger`, `premier` or `lister` with the same arguments comes soon
// (Connexion::anticiper): on-line its statement then shares an exchange with the one before.
template <class T>
void anticiper_charger(Connexion& c, const Portee& p, std::int64_t id) {
    auto r = detail::requete_par_cle(T::table(), p, id, c.contexte_filtre());
    c.anticiper(r.sql, r.params);
}
template <class T>
void anticiper_premier(Connexion& c, const Portee& p, std::string_view where = {}, const Params& params = {},
                       std::string_view order_by = {}) {
    auto r = detail::requete_select(T::table(), p, where, params, order_by, true, c.contexte_filtre());
    c.anticiper(r.sql, r.params);
}
template <class T>
void anticiper_lister(Connexion& c, const Portee& p, std::string_view where = {}, const Params& params = {},
                      std::string_view order_by = {}) {
    auto r = detail::requete_select(T::table(), p, where, params, order_by, false, c.contexte_filtre());
    c.anticiper(r.sql, r.params);
}
template <class T>
void anticiper_lister_parmi(Connexion& c, const Portee& p, const std::string& colonne, const std::vector<std::int64_t>& ids) {
    if (ids.empty()) return;
    auto r = detail::requete_parmi(T::table(), p, colonne, ids, c.contexte_filtre(), c.dialecte());
    c.anticiper(r.sql, r.params);
}

// Inserts the row and sets its key; returns the key. The row's key must be 0
// (std::logic_error otherwise). The tenant column is filled from the Portee
// when 0; a row of another tenant throws std::logic_error.
template <class T>
std::int64_t inserer(Connexion& c, const Portee& p, T& o) {
    const auto& t = T::table();
    if (t.valeur(o, t.position_cle()).template comme<std::int64_t>() != 0)
        throw std::logic_error("insertion dans « " + t.nom() + " » d'une ligne qui a déjà une clé");
    detail::remplir_tenant(p, c.contexte_filtre(), o);
    auto r = detail::requete_insertion(t, t.valeurs(o));
    auto id = c.inserer(r.sql, r.params);
    t.fixer_entier(o, t.position_cle(), id);
    return id;
}

// Inserts the row as `inserer` does, through Connexion::differer: on PostgreSQL the key is taken
// from the table's sequence first (`reserver_cles`, which `anticiper_cles(c, table, 1)` can send
// ahead) and the insert goes with the connection's next exchange; on SQLite it runs at once.
// Returns the key.
template <class T>
std::int64_t inserer_differe(Connexion& c, const Portee& p, T& o);
// The same with the key `cle`, taken from `reserver_cles` by the caller beforehand.
template <class T>
std::int64_t inserer_differe(Connexion& c, const Portee& p, T& o, std::int64_t cle);

// Keys for `n` new rows of the table, never given before (not even to rows since deleted):
// taken from the table's sequence on PostgreSQL, after the highest key ever used on SQLite (the
// caller's write transaction keeps them to itself there). For `inserer_lot` with keys.
std::vector<std::int64_t> reserver_cles(Connexion& c, const TableBase& t, std::size_t n);
// `reserver_cles` with the same arguments comes soon (see anticiper_charger); the keys taken
// ahead are given to that one call only.
void anticiper_cles(Connexion& c, const TableBase& t, std::size_t n);

// Inserts the rows in statements of many rows each (far fewer round trips than `inserer` one by
// one). With `avec_cles` the rows carry keys from `reserver_cles`; otherwise their keys stay 0.
// The tenant column is filled and checked as `inserer` does. `differe`: the statements go through
// Connexion::differer (on-line in a transaction, with the next exchange).
template <class T>
void inserer_lot(Connexion& c, const Portee& p, std::vector<T>& rows, bool avec_cles, bool differe = false) {
    detail::pour_insertions_lot(p, c.contexte_filtre(), rows, avec_cles, c.dialecte(), [&](detail::Requete&& r) {
        if (differe)
            c.differer(r.sql, r.params);
        else
            c.executer(r.sql, r.params);
    });
}

// The rows as `inserer_lot` would write them on PostgreSQL, tenant filled and checked the same
// way, but as one array per column (detail::colonnes_lot) for a database function that inserts
// them itself. With `a_part`, those columns alone as arrays (in the table's order), then every
// other column in one array of rows of a composite type whose fields are those columns in the
// table's order: the function reads them by one scan, where it would subscript an array per column.
template <class T>
Params tableaux_insertion(Connexion& c, const Portee& p, std::vector<T>& rows, bool avec_cles,
                          const std::set<std::string>* a_part = nullptr) {
    const auto& t = T::table();
    std::vector<std::vector<Valeur>> lignes;
    for (auto& o : rows) {
        detail::remplir_tenant(p, c.contexte_filtre(), o);
        lignes.push_back(t.valeurs(o));
    }
    return detail::tableaux_lot(t, lignes, avec_cles, a_part);
}

template <class T>
std::int64_t inserer_differe(Connexion& c, const Portee& p, T& o, std::int64_t cle) {
    const auto& t = T::table();
    if (t.valeur(o, t.position_cle()).template comme<std::int64_t>() != 0)
        throw std::logic_error("insertion dans « " + t.nom() + " » d'une ligne qui a déjà une clé");
    t.fixer_entier(o, t.position_cle(), cle);
    std::vector<T> une{o};
    inserer_lot(c, p, une, true, true);
    o = std::move(une.front());
    return cle;
}

template <class T>
std::int64_t inserer_differe(Connexion& c, const Portee& p, T& o) {
    if (c.dialecte() != Dialecte::PostgreSQL) return inserer(c, p, o);
    return inserer_differe(c, p, o, reserver_cles(c, T::table(), 1).front());
}

// Writes every column of the row (found by its key) back; under a scoped
// Portee the tenant column is not rewritten and must match. Returns false
// when no row in scope has that key.
template <class T>
bool mettre_a_jour(Connexion& c, const Portee& p, const T& o) {
    const auto& t = T::table();
    if (auto pos = t.position_tenant()) {
        detail::verifier_tenant_mise_a_jour(t, p, t.valeur(o, *pos));
        detail::verifier_tenant_du_contexte(t, c.contexte_filtre(), t.valeur(o, *pos));
    }
    auto r = detail::requete_mise_a_jour(t, p, t.valeurs(o), c.contexte_filtre());
    return c.executer(r.sql, r.params) > 0;
}

// Deletes the row of key `id` in scope; false when there was none.
template <class T>
bool supprimer(Connexion& c, const Portee& p, std::int64_t id) {
    auto r = detail::requete_suppression(T::table(), p, id, c.contexte_filtre());
    return c.executer(r.sql, r.params) > 0;
}
template <class T>
bool supprimer(Connexion& c, const Portee& p, const T& o) {
    const auto& t = T::table();
    return supprimer<T>(c, p, t.valeur(o, t.position_cle()).template comme<std::int64_t>());
}

}  // namespace sorvane::db
