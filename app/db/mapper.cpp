/*
 * Builds the SQL text and positional parameters that read, count, insert, update and delete rows
 * of mapped tables, and takes primary keys ahead of insertions. A Portee holds the cabinet or
 * société a request may touch, or a stated reason for having no filter. Selects, counts, updates
 * and deletes share one WHERE builder that puts this tenant filter first, then the connection's
 * own tenant if a context is given. Insertions have no WHERE, so separate functions check the
 * tenant value of the row. The builders only return a Requete; the key functions at the end use
 * the connection and share a process-wide map of sequence names under a mutex.
 */
#include "app/db/mapper.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "app/db/sql.hpp"

namespace sorvane::db {

// ---------------------------------------------------------------- Portee

namespace {
// Zero and negative ids are refused because both have a meaning further down:
// tenant_pour_insertion reads 0 as a tenant not yet filled in, and id_du_contexte returns -1 to
// match no row.
std::int64_t id_positif(std::int64_t id, const char* quoi) {
    if (id <= 0) throw std::invalid_argument(std::string("Portee : ") + quoi + " doit être un id positif");
    return id;
}
}  // namespace

Portee Portee::cabinet(std::int64_t cabinet_id) {
    Portee p;
    p.cabinet_ = id_positif(cabinet_id, "cabinet_id");
    return p;
}

Portee Portee::societe(std::int64_t societe_id) {
    Portee p;
    p.societe_ = id_positif(societe_id, "societe_id");
    return p;
}

// Both ids are kept, and id_pour picks one by the kind of table: a société table is filtered by
// the société id alone, a cabinet table by the cabinet id alone.
Portee Portee::cabinet_et_societe(std::int64_t cabinet_id, std::int64_t societe_id) {
    Portee p;
    p.cabinet_ = id_positif(cabinet_id, "cabinet_id");
    p.societe_ = id_positif(societe_id, "societe_id");
    return p;
}

// The unfiltered scope has to be asked for by name and with a non-empty reason; a Portee that
// merely lacks the needed id makes id_pour throw instead of reading everything.
Portee Portee::sans_filtre(std::string raison) {
    if (raison.empty()) throw std::invalid_argument("Portee::sans_filtre exige une raison");
    Portee p;
    p.sans_filtre_ = true;
    p.raison_ = std::move(raison);
    return p;
}

// An empty result means that no filter applies, either because the scope waives it or because the
// table belongs to no tenant. A missing id is a different case and throws, so a forgotten cabinet
// or société can't turn into an unfiltered statement.
std::optional<std::int64_t> Portee::id_pour(const Tenant& tenant) const {
    if (sans_filtre_ || tenant.genre == Tenant::Genre::aucun) return std::nullopt;
    if (tenant.genre == Tenant::Genre::cabinet) {
        if (!cabinet_) throw std::logic_error("requête sur une table de cabinet sans cabinet dans la portée");
        return cabinet_;
    }
    if (!societe_) throw std::logic_error("requête sur une table de société sans société dans la portée");
    return societe_;
}

Portee::Clause Portee::clause(const Tenant& tenant, std::string_view alias) const {
    auto id = id_pour(tenant);
    // A condition that is always true, rather than an empty text, lets callers write WHERE before
    // it and append AND after it without a special case. It carries no parameter.
    if (!id) return {"1 = 1", {}};
    // The alias is pasted into the statement's text, where no parameter can stand for it, hence
    // the check that it is an identifier.
    if (!alias.empty() && !identifiant_valide(alias)) throw std::logic_error("alias SQL invalide");
    std::string sql = alias.empty() ? std::string() : std::string(alias) + ".";
    sql += guillemets(tenant.colonne) + " = ?";
    return {std::move(sql), {Valeur(*id)}};
}

// ---------------------------------------------------------------- requests

namespace detail {

namespace {

std::string liste_colonnes(const TableBase& t) {
    std::string r;
    for (const auto& c : t.definitions()) r += (r.empty() ? "" : ", ") + guillemets(c.nom);
    return r;
}

// " WHERE <tenant> [AND <connection's tenant>] AND (<where>)", the tenants' parameters first.
std::string condition(const TableBase& t, const Portee& p, std::string_view where, const Params& params,
                      Params& out, const ContexteLocataire* ctx, bool tenant_hors_index = false) {
    // The output list is overwritten here, before the caller's parameters are read, so `out` and
    // `params` must be two different objects.
    auto cl = p.clause(t);
    out = cl.params;
    // A unary plus makes the column an expression, which no index of either database matches.
    const std::string plus = tenant_hors_index && !cl.params.empty() ? "+" : "";
    std::string sql = " WHERE " + plus + cl.sql;
    // The scope and the connection's context are two independent filters joined by AND. If they
    // name different tenants no row matches, and under an unfiltered scope the context still
    // narrows the statement.
    if (auto id = id_du_contexte(t, ctx)) {
        sql += " AND " + std::string(tenant_hors_index ? "+" : "") + guillemets(t.tenant().colonne) + " = ?";
        out.push_back(Valeur(*id));
    }
    // Parameters are matched to the question marks by position, so the caller's come after those
    // of both tenant filters, as their text does.
    out.insert(out.end(), params.begin(), params.end());
    // The parentheses keep an OR inside the caller's condition from escaping the tenant filter:
    // without them, "tenant = ? AND a = ? OR b = ?" would also return other tenants' rows where b
    // matches.
    if (!where.empty()) sql += " AND (" + std::string(where) + ")";
    return sql;
}

}  // namespace

// Empty means there is nothing to check: no context, or a table without a tenant. When the context
// lacks the id the table needs, or holds one that isn't positive, the result is -1, so that
// filters match no row with a positive tenant and write checks refuse it.
std::optional<std::int64_t> id_du_contexte(const TableBase& t, const ContexteLocataire* ctx) {
    if (!ctx) return std::nullopt;
    std::optional<std::int64_t> id;
    switch (t.tenant().genre) {
        case Tenant::Genre::aucun: return std::nullopt;
        case Tenant::Genre::cabinet: id = ctx->cabinet; break;
        case Tenant::Genre::societe: id = ctx->societe; break;
    }
    return id && *id > 0 ? *id : -1;
}

// Stricter than the checks made against a Portee: a null or zero tenant is refused too, so the
// row's tenant must already be filled in when this is called. A table whose key is itself the
// tenant id is skipped.
void verifier_tenant_du_contexte(const TableBase& t, const ContexteLocataire* ctx, const Valeur& actuel) {
    auto id = id_du_contexte(t, ctx);
    if (!id || t.position_tenant() == t.position_cle()) return;
    auto v = actuel.comme<std::optional<std::int64_t>>();
    if (!v || *v != *id) throw std::logic_error("écriture dans « " + t.nom() + " » hors du cabinet ou de la société de la requête");
}

namespace {
// The lists of ids a save's checks read (an entry's accounts, their journals) go to PostgreSQL as
// one array, one statement whatever their length, which the connection prepares once.
bool listee_en_tableau(const TableBase& t, const std::string& colonne) {
    static const std::set<std::pair<std::string, std::string>> listes{{"comptes", "id"}, {"journaux", "compte_id"}};
    return listes.count({t.nom(), colonne}) > 0;
}
}  // namespace

// `where` and `order_by` go into the text as they are, so values belong in `params`. Without an
// order the rows come by key, which makes the result stable and makes `un_seul` return the lowest
// matching key.
Requete requete_select(const TableBase& t, const Portee& p, std::string_view where, const Params& params,
                       std::string_view order_by, bool un_seul, const ContexteLocataire* ctx, bool tenant_hors_index) {
    Requete r;
    r.sql = "SELECT " + liste_colonnes(t) + " FROM " + guillemets(t.nom()) +
            condition(t, p, where, params, r.params, ctx, tenant_hors_index);
    r.sql += " ORDER BY ";
    r.sql += order_by.empty() ? guillemets(t.definitions()[t.position_cle()].nom) : std::string(order_by);
    if (un_seul) r.sql += " LIMIT 1";
    return r;
}

// An id that belongs to another tenant gives no row, just like an id that doesn't exist, since the
// tenant filter is part of the same condition.
Requete requete_par_cle(const TableBase& t, const Portee& p, std::int64_t id, const ContexteLocataire* ctx) {
    const std::string& cle = t.definitions()[t.position_cle()].nom;
    return requete_select(t, p, guillemets(cle) + " = ?", {Valeur(id)}, {}, true, ctx);
}

Requete requete_parmi(const TableBase& t, const Portee& p, const std::string& colonne, const std::vector<std::int64_t>& ids,
                      const ContexteLocataire* ctx, Dialecte d) {
    // The array form has a single parameter, so 2 ids or 200 give the same text; an empty list
    // becomes "{}" and matches nothing. The other form writes one question mark per id, so its
    // text changes with the length of the list.
    if (d == Dialecte::PostgreSQL && listee_en_tableau(t, colonne)) {
        std::string valeurs = "{";
        for (auto id : ids) ajouter_element(valeurs, Valeur(id));
        return requete_select(t, p, guillemets(colonne) + " = ANY(CAST(? AS bigint[]))", {Valeur(valeurs + "}")}, {}, false,
                              ctx);
    }
    std::string marques;
    Params params;
    for (auto id : ids) {
        marques += marques.empty() ? "?" : ", ?";
        params.emplace_back(id);
    }
    return requete_select(t, p, guillemets(colonne) + " IN (" + marques + ")", params, {}, false, ctx);
}

// Uses the same condition as requete_select, so for the same arguments it counts the rows that the
// select without a limit would return.
Requete requete_compter(const TableBase& t, const Portee& p, std::string_view where, const Params& params,
                        const ContexteLocataire* ctx) {
    Requete r;
    r.sql = "SELECT COUNT(*) FROM " + guillemets(t.nom()) + condition(t, p, where, params, r.params, ctx);
    return r;
}

// `valeurs` is parallel to the table's definitions, key included. The key's slot is skipped so
// that the database assigns it.
Requete requete_insertion(const TableBase& t, const std::vector<Valeur>& valeurs) {
    Requete r;
    std::string cols, marques;
    for (std::size_t i = 0; i < t.definitions().size(); ++i) {
        if (i == t.position_cle()) continue;
        cols += (cols.empty() ? "" : ", ") + guillemets(t.definitions()[i].nom);
        marques += marques.empty() ? "?" : ", ?";
        r.params.push_back(valeurs[i]);
    }
    // A table with no column but its key leaves nothing to list, and an empty pair of parentheses
    // isn't valid SQL.
    if (cols.empty())
        r.sql = "INSERT INTO " + guillemets(t.nom()) + " DEFAULT VALUES";
    else
        r.sql = "INSERT INTO " + guillemets(t.nom()) + " (" + cols + ") VALUES (" + marques + ")";
    return r;
}

// The pointers refer to the table's own definitions and live no longer than them. tableaux_lot
// subtracts the start of that array from them to recover each column's position.
std::vector<const DefColonne*> colonnes_lot(const TableBase& t, bool avec_cles) {
    std::vector<const DefColonne*> r;
    for (std::size_t i = 0; i < t.definitions().size(); ++i)
        if (i != t.position_cle() || avec_cles) r.push_back(&t.definitions()[i]);
    return r;
}

// Turns rows into one array literal per column. With `a_part`, only the columns it names get their
// own array; the others are gathered into one text per row, in a last array. Rows (a, 1) and (b,
// 2) with the first column set apart give an array of a and b, then an array of ("1") and ("2"). A
// null `a_part` adds no last array, whereas an empty set puts every column in it.
Params tableaux_lot(const TableBase& t, const std::vector<std::vector<Valeur>>& lignes, bool avec_cles,
                    const std::set<std::string>* a_part) {
    std::vector<std::size_t> positions, champs;
    for (const auto* d : colonnes_lot(t, avec_cles))
        (!a_part || a_part->count(d->nom) ? positions : champs).push_back(static_cast<std::size_t>(d - t.definitions().data()));
    std::vector<std::string> colonnes(positions.size(), "{");
    std::string rangees = "{";
    for (const auto& l : lignes) {
        for (std::size_t k = 0; k < positions.size(); ++k) ajouter_element(colonnes[k], l[positions[k]]);
        if (!a_part) continue;
        // A row literal: a field left empty is NULL, any other quoted (an empty text is "").
        std::string rangee = "(";
        // The comma depends on the position, not on the value, so a null field keeps its place: 5,
        // null, x gives ("5",,"x").
        for (std::size_t k = 0; k < champs.size(); ++k) {
            if (k) rangee += ',';
            if (!l[champs[k]].est_nul()) ajouter_entre_guillemets(rangee, l[champs[k]]);
        }
        ajouter_element(rangees, Valeur(rangee += ')'));
    }
    Params r;
    for (auto& x : colonnes) r.emplace_back(std::move(x += '}'));
    if (a_part) r.emplace_back(std::move(rangees += '}'));
    return r;
}

// The rows may be consumed: the VALUES form moves the values out of them, so the caller must not
// read them afterwards.
Requete requete_insertion_lot(const TableBase& t, std::vector<std::vector<Valeur>>&& lignes, bool avec_cles,
                              Dialecte d) {
    Requete r;
    if (d == Dialecte::PostgreSQL) {
        // One array per column: the statement's text stays the same whatever the number of rows,
        // where the server would parse and plan tens of thousands of expressions of a VALUES list.
        std::string cols, tableaux;
        for (const auto* def : colonnes_lot(t, avec_cles)) {
            cols += (cols.empty() ? "" : ", ") + guillemets(def->nom);
            tableaux += std::string(tableaux.empty() ? "" : ", ") + "CAST(? AS " + type_tableau(*def) + "[])";
        }
        // The arrays must come in the order of the column list above; both sides take it from
        // colonnes_lot with the same `avec_cles`.
        r.params = tableaux_lot(t, lignes, avec_cles);
        r.sql = "INSERT INTO " + guillemets(t.nom()) + " (" + cols + ") SELECT * FROM unnest(" + tableaux + ")";
        return r;
    }
    std::string cols, marques;
    for (std::size_t i = 0; i < t.definitions().size(); ++i) {
        if (i == t.position_cle() && !avec_cles) continue;
        cols += (cols.empty() ? "" : ", ") + guillemets(t.definitions()[i].nom);
        marques += marques.empty() ? "?" : ", ?";
    }
    r.sql = "INSERT INTO " + guillemets(t.nom()) + " (" + cols + ") VALUES ";
    // Each row adds its marks plus at most four characters, ", (" and ")". With three columns the
    // marks "?, ?, ?" take 7, so 11 are reserved per row.
    r.sql.reserve(r.sql.size() + lignes.size() * (marques.size() + 4));
    r.params.reserve(lignes.empty() ? 0 : lignes.size() * lignes.front().size());
    for (std::size_t k = 0; k < lignes.size(); ++k) {
        r.sql += k ? ", (" : "(";
        r.sql += marques;
        r.sql += ')';
        for (std::size_t i = 0; i < lignes[k].size(); ++i)
            if (i != t.position_cle() || avec_cles) r.params.push_back(std::move(lignes[k][i]));
    }
    return r;
}

// Parameters follow the text: SET values first, then the tenants, then the key. For key 12 in
// cabinet 7 with one other column, the list is that column's value, 7, 12.
Requete requete_mise_a_jour(const TableBase& t, const Portee& p, const std::vector<Valeur>& valeurs,
                            const ContexteLocataire* ctx) {
    Requete r;
    std::string sets;
    auto tenant = t.position_tenant();
    // When the scope filters on the tenant, that column is left out of SET, so the update can't
    // move a row to another tenant. An unfiltered scope does write it.
    bool filtre = tenant && p.id_pour(t.tenant()).has_value();
    for (std::size_t i = 0; i < t.definitions().size(); ++i) {
        if (i == t.position_cle() || (filtre && tenant == i)) continue;
        sets += (sets.empty() ? "" : ", ") + guillemets(t.definitions()[i].nom) + " = ?";
        r.params.push_back(valeurs[i]);
    }
    const auto& cle = t.definitions()[t.position_cle()].nom;
    Params cond;
    auto where = condition(t, p, guillemets(cle) + " = ?", {valeurs[t.position_cle()]}, cond, ctx);
    // With no column left to change, setting the key to itself keeps the statement valid, and the
    // row is still matched under the same condition.
    if (sets.empty()) sets = guillemets(cle) + " = " + guillemets(cle);
    r.sql = "UPDATE " + guillemets(t.nom()) + " SET " + sets + where;
    r.params.insert(r.params.end(), cond.begin(), cond.end());
    return r;
}

// An id outside the tenant deletes nothing and raises no error here; only the number of affected
// rows can tell.
Requete requete_suppression(const TableBase& t, const Portee& p, std::int64_t id, const ContexteLocataire* ctx) {
    Requete r;
    const auto& cle = t.definitions()[t.position_cle()].nom;
    r.sql = "DELETE FROM " + guillemets(t.nom()) + condition(t, p, guillemets(cle) + " = ?", {Valeur(id)}, r.params, ctx);
    return r;
}

// Returns the tenant id the new row must carry, or empty when the scope doesn't filter. A null or
// zero value counts as not filled in and is accepted; any other id than the scope's throws.
std::optional<std::int64_t> tenant_pour_insertion(const TableBase& t, const Portee& p, const Valeur& actuel) {
    auto id = p.id_pour(t.tenant());
    if (!id) return std::nullopt;
    // Where the key is the tenant id, a new row would be a new tenant, which no existing scope can
    // contain.
    if (t.position_tenant() == t.position_cle())
        throw std::logic_error("création d'une ligne de « " + t.nom() + " » : exige Portee::sans_filtre");
    auto v = actuel.comme<std::optional<std::int64_t>>();
    if (v && *v != 0 && *v != *id)
        throw std::logic_error("insertion dans « " + t.nom() + " » d'une ligne d'un autre tenant");
    return id;
}

// A null or zero tenant passes because requete_mise_a_jour leaves that column out of SET under the
// same scope, so the stored value stays.
void verifier_tenant_mise_a_jour(const TableBase& t, const Portee& p, const Valeur& actuel) {
    auto id = p.id_pour(t.tenant());
    if (!id || t.position_tenant() == t.position_cle()) return;
    auto v = actuel.comme<std::optional<std::int64_t>>();
    if (v && *v != 0 && *v != *id)
        throw std::logic_error("mise à jour dans « " + t.nom() + " » d'une ligne vers un autre tenant");
}

}  // namespace detail

namespace {
// A table's key sequence is looked up by the first reservation of the process, which gives its
// name with the keys (OFFSET 0 keeps the planner from copying the lookup into each row); the next
// ones name it. The lookup reads the catalog's dependencies at each call, more than the nextval.
// The on-line schemas are all made by the same statements: a table's sequence has the same name,
// as the search path finds it, in each.
constexpr const char* CLES_ET_SEQUENCE =
    "SELECT nextval(s.seq), CAST(s.seq AS text) FROM (SELECT CAST(pg_get_serial_sequence(?, ?) AS regclass) AS seq "
    "OFFSET 0) s, generate_series(1, ?)";
constexpr const char* CLES_DE_LA_SEQUENCE = "SELECT nextval(CAST(? AS regclass)) FROM generate_series(1, ?)";
// One key, without the series: planned once per connection, where the series' count as a
// parameter had its plan made again at each use.
constexpr const char* CLE_DE_LA_SEQUENCE = "SELECT nextval(CAST(? AS regclass))";

std::mutex sequences_mutex;
std::map<std::string, std::string> sequences;  // "table.key" -> its sequence

// The name is copied out while the lock is held, so the caller can use it after another thread has
// added entries.
std::optional<std::string> sequence_connue(const std::string& table_cle) {
    std::lock_guard<std::mutex> l(sequences_mutex);
    auto it = sequences.find(table_cle);
    if (it == sequences.end()) return std::nullopt;
    return it->second;
}

// The statement that takes `n` keys of table `t`, and whether it gives the sequence's name too.
std::pair<detail::Requete, bool> requete_cles(const TableBase& t, std::size_t n) {
    const std::string& cle = t.definitions()[t.position_cle()].nom;
    detail::Requete r;
    if (auto seq = sequence_connue(t.nom() + "." + cle)) {
        r.sql = n == 1 ? CLE_DE_LA_SEQUENCE : CLES_DE_LA_SEQUENCE;
        r.params = {Valeur(*seq)};
        if (n != 1) r.params.emplace_back(static_cast<std::int64_t>(n));
        return {std::move(r), false};
    }
    // The parameters follow the marks of the lookup statement: table, key column, number of keys.
    r.sql = CLES_ET_SEQUENCE;
    r.params = {Valeur(t.nom()), Valeur(cle), Valeur(static_cast<std::int64_t>(n))};
    return {std::move(r), true};
}
}  // namespace

void anticiper_cles(Connexion& c, const TableBase& t, std::size_t n) {
    if (n == 0) return;
    // Goes through the same builder as reserver_cles, so both produce the same text and parameters
    // for the same `n`, unless the sequence's name became known in between.
    auto [r, avec_sequence] = requete_cles(t, n);
    (void)avec_sequence;
    // A key from the sequence is no tenant's: still given after the tenant changed.
    c.anticiper(r.sql, r.params, true, true);
}

// On PostgreSQL the sequence itself moves forward, so concurrent callers get different keys, and
// keys left unused or rolled back leave gaps.
std::vector<std::int64_t> reserver_cles(Connexion& c, const TableBase& t, std::size_t n) {
    std::vector<std::int64_t> cles;
    if (n == 0) return cles;
    const std::string cle = t.definitions()[t.position_cle()].nom;
    if (c.dialecte() == Dialecte::PostgreSQL) {
        auto [r, avec_sequence] = requete_cles(t, n);
        std::optional<std::string> seq;
        for (const auto& l : c.lignes(r.sql, r.params)) {
            cles.push_back(l.get<std::int64_t>(0));
            // The name is the same in each row, so the first one is enough.
            if (avec_sequence && !seq) seq = l.get<std::optional<std::string>>(1);
        }
        if (seq && !seq->empty()) {
            std::lock_guard<std::mutex> l(sequences_mutex);
            // If two threads looked the name up at once, emplace keeps the entry already there.
            sequences.emplace(t.nom() + "." + cle, *seq);
        }
        return cles;
    }
    // sqlite_sequence remembers the highest key of an AUTOINCREMENT table even after its row is
    // deleted, so the higher of the two is taken: rows up to 8 and a sequence at 10 give 11, 12,
    // 13 for three keys. An empty table with no sequence entry starts at 1. Nothing is written
    // here, so the rows must be inserted before keys are asked for again.
    auto plus_haute = c.scalaire<std::optional<std::int64_t>>(
        "SELECT MAX(v) FROM (SELECT MAX(" + guillemets(cle) + ") AS v FROM " + guillemets(t.nom()) +
        " UNION ALL SELECT seq FROM sqlite_sequence WHERE name = ?)", {t.nom()});
    for (std::size_t i = 1; i <= n; ++i) cles.push_back(plus_haute.value_or(0) + static_cast<std::int64_t>(i));
    return cles;
}

}  // namespace sorvane::db
