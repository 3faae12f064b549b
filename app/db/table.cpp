/*
 * Checks a table declaration once, when it is built, then turns it into SQL text for either
 * dialect. The constructor rejects a malformed declaration with std::logic_error and records where
 * the key and tenant columns stand, so the later methods can rely on both. The SQL builders only
 * read that state and return strings; running them, in the order given, is left to the caller.
 * Small helpers write the type, default and reference of a column, so that creating a table and
 * adding a column to it spell these alike.
 */
#include "app/db/table.hpp"

#include <algorithm>
#include <set>

#include "app/db/sql.hpp"

namespace sorvane::db {

namespace {

void verifier_nom(const std::string& nom, const std::string& table) {
    if (!identifiant_valide(nom))
        throw std::logic_error("table « " + table + " » : nom SQL invalide « " + nom + " »");
}

std::string type_sql(const DefColonne& c, Dialecte d) {
    bool pg = d == Dialecte::PostgreSQL;
    switch (c.type) {
        case TypeColonne::Entier: return "INTEGER";
        case TypeColonne::EntierLong:
        // Amounts share the 64-bit integer type, so they are never stored as floating point.
        case TypeColonne::Montant: return "BIGINT";
        case TypeColonne::Booleen: return pg ? "BOOLEAN" : "INTEGER";
        case TypeColonne::Reel: return pg ? "DOUBLE PRECISION" : "REAL";
        case TypeColonne::Texte:
            // A length of 120 gives VARCHAR(120); zero or a negative length gives TEXT.
            return c.longueur > 0 ? "VARCHAR(" + std::to_string(c.longueur) + ")" : "TEXT";
        case TypeColonne::Date: return "DATE";
        case TypeColonne::Horodatage: return pg ? "TIMESTAMP WITHOUT TIME ZONE" : "DATETIME";
        case TypeColonne::Octets: return pg ? "BYTEA" : "BLOB";
    }
    // Reached only by a value outside the enumeration, since each enumerator returns above.
    return "TEXT";
}

std::string clause_defaut(const DefColonne& c, Dialecte d) {
    // When both kinds of default are set, the expression wins. It is copied verbatim, while a
    // plain value goes through `litteral`. The leading space lets callers append the clause
    // directly, and an empty result means no default.
    if (!c.defaut_sql.empty()) return " DEFAULT " + c.defaut_sql;
    if (c.defaut) return " DEFAULT " + litteral(*c.defaut, d);
    return {};
}

std::string clause_reference(const DefColonne& c) {
    // Without a referenced table, `cascade` has no effect.
    if (c.reference.empty()) return {};
    std::string r = " REFERENCES " + guillemets(c.reference) + " (\"id\")";
    if (c.cascade) r += " ON DELETE CASCADE";
    return r;
}

std::string liste(const std::vector<std::string>& noms) {
    std::string r;
    for (const auto& n : noms) r += (r.empty() ? "" : ", ") + guillemets(n);
    return r;
}

}  // namespace

TableBase::TableBase(std::string nom, Tenant tenant, std::vector<DefColonne> defs, std::vector<Index> index,
                     std::vector<ContrainteUnique> uniques)
    : nom_(std::move(nom)),
      tenant_(std::move(tenant)),
      defs_(std::move(defs)),
      index_(std::move(index)),
      uniques_(std::move(uniques)) {
    // The constructor's parameters have been moved from by now, so this and the checks below must
    // read the members.
    verifier_nom(nom_, nom_);
    std::set<std::string> vus;
    int cles = 0;
    for (std::size_t i = 0; i < defs_.size(); ++i) {
        const auto& c = defs_[i];
        verifier_nom(c.nom, nom_);
        if (!vus.insert(c.nom).second) throw std::logic_error("table « " + nom_ + " » : colonne « " + c.nom + " » en double");
        if (!c.reference.empty()) verifier_nom(c.reference, nom_);
        if (c.cle) {
            ++cles;
            // Holds the last key seen, which is meaningful only because any count other than one
            // throws below.
            cle_ = i;
        }
    }
    if (cles != 1) throw std::logic_error("table « " + nom_ + " » : il faut exactement une colonne clé");
    if (tenant_.genre != Tenant::Genre::aucun) {
        tenant_pos_ = position(tenant_.colonne);
        if (!tenant_pos_)
            throw std::logic_error("table « " + nom_ + " » : colonne de tenant « " + tenant_.colonne + " » non déclarée");
        // `Table::fixer_entier` writes the tenant column from an integer, hence the restriction to
        // the two integer types.
        auto type = defs_[*tenant_pos_].type;
        if (type != TypeColonne::EntierLong && type != TypeColonne::Entier)
            throw std::logic_error("table « " + nom_ + " » : la colonne de tenant doit être entière");
    }
    auto verifier_colonnes = [&](const std::string& nom, const std::vector<std::string>& cols) {
        verifier_nom(nom, nom_);
        if (cols.empty()) throw std::logic_error("table « " + nom_ + " » : « " + nom + " » sans colonne");
        for (const auto& c : cols)
            if (!position(c))
                throw std::logic_error("table « " + nom_ + " » : « " + nom + " » nomme une colonne inconnue « " + c + " »");
    };
    for (const auto& ix : index_) {
        verifier_colonnes(ix.nom, ix.colonnes);
        // `colonnes_sql` looks up the index's own columns in this list, so a name outside them
        // would be silently ignored if it were not refused here.
        for (const auto& c : ix.en_octets)
            if (std::find(ix.colonnes.begin(), ix.colonnes.end(), c) == ix.colonnes.end())
                throw std::logic_error("table « " + nom_ + " » : index « " + ix.nom + " » sans colonne « " + c + " »");
    }
    for (const auto& u : uniques_) verifier_colonnes(u.nom, u.colonnes);
}

// Compares names exactly, in declaration order. The constructor already calls it, which works
// because `defs_` is filled before its body runs.
std::optional<std::size_t> TableBase::position(std::string_view colonne) const {
    for (std::size_t i = 0; i < defs_.size(); ++i)
        if (defs_[i].nom == colonne) return i;
    return std::nullopt;
}

std::string TableBase::sql_creation(Dialecte d) const {
    std::string sql = "CREATE TABLE " + guillemets(nom_) + " (";
    bool premier = true;
    for (const auto& c : defs_) {
        sql += premier ? "\n  " : ",\n  ";
        premier = false;
        sql += guillemets(c.nom) + " ";
        if (c.cle) {
            // SQLite accepts AUTOINCREMENT only on a column typed exactly INTEGER PRIMARY KEY, so
            // `type_sql`, which gives BIGINT for a 64-bit key, is bypassed. The `continue` also
            // skips the key's default, unique and reference settings.
            sql += d == Dialecte::SQLite ? "INTEGER PRIMARY KEY AUTOINCREMENT" : "BIGSERIAL PRIMARY KEY";
            continue;
        }
        sql += type_sql(c, d);
        if (c.non_nul) sql += " NOT NULL";
        if (c.unique) sql += " UNIQUE";
        sql += clause_defaut(c, d);
        sql += clause_reference(c);
    }
    // Can start with a comma because the mandatory key column has already been written.
    for (const auto& u : uniques_) sql += ",\n  CONSTRAINT " + guillemets(u.nom) + " UNIQUE (" + liste(u.colonnes) + ")";
    sql += "\n)";
    return sql;
}

// Keeps the declared column order. With columns a and b and only b in `en_octets`, a is merely
// quoted while b is quoted and then wrapped by `tri_octets`.
std::string colonnes_sql(const Index& ix, Dialecte d) {
    std::string r;
    for (const auto& c : ix.colonnes) {
        if (!r.empty()) r += ", ";
        const bool octets = std::find(ix.en_octets.begin(), ix.en_octets.end(), c) != ix.en_octets.end();
        r += octets ? tri_octets(guillemets(c), d) : guillemets(c);
    }
    return r;
}

std::vector<std::string> TableBase::sql_index(Dialecte d) const {
    std::vector<std::string> r;
    // The condition is pasted unchanged. IF NOT EXISTS compares names only: an index already
    // present under this name is kept even if its definition differs.
    for (const auto& ix : index_)
        r.push_back(std::string("CREATE ") + (ix.unique ? "UNIQUE " : "") + "INDEX IF NOT EXISTS " + guillemets(ix.nom) +
                    " ON " + guillemets(nom_) + " (" + colonnes_sql(ix, d) + ")" +
                    (ix.condition.empty() ? "" : " WHERE " + ix.condition));
    return r;
}

std::vector<std::string> TableBase::sql_ajout_colonne(std::size_t i, Dialecte d) const {
    // A position out of range throws std::out_of_range.
    const auto& c = defs_.at(i);
    if (c.cle) throw std::logic_error("table « " + nom_ + " » : la clé ne peut pas être ajoutée après coup");
    // A default value of NULL counts as no default, whereas an expression always counts, its
    // result being unknown here. A NOT NULL reference column with default 0 thus keeps NOT NULL in
    // both dialects, but loses its REFERENCES clause on SQLite.
    bool a_defaut = !c.defaut_sql.empty() || (c.defaut && !c.defaut->est_nul());
    std::string sql = "ALTER TABLE " + guillemets(nom_) + " ADD COLUMN " + guillemets(c.nom) + " " + type_sql(c, d);
    sql += clause_defaut(c, d);
    // Rows already there get the default; without one the column must accept NULL.
    if (c.non_nul && a_defaut) sql += " NOT NULL";
    // SQLite refuses a reference on an added column whose default is not NULL.
    if (!(d == Dialecte::SQLite && a_defaut)) sql += clause_reference(c);
    // The ALTER comes first because the unique index below needs the column to exist.
    std::vector<std::string> r{sql};
    // Neither dialect adds a UNIQUE column in place on every version: a unique index does the same.
    if (c.unique)
        r.push_back("CREATE UNIQUE INDEX IF NOT EXISTS " + guillemets("uq_" + nom_ + "_" + c.nom) + " ON " +
                    guillemets(nom_) + " (" + guillemets(c.nom) + ")");
    return r;
}

}  // namespace sorvane::db
