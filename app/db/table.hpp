// Declaring a table: one struct per table with its columns as members, and one
// static column list from which the mapper derives CREATE TABLE for both
// dialects, insert, update, load and delete.
//
//   struct Utilisateur {
//       int64_t id = 0; int64_t cabinet_id = 0; std::string email; ...
//       static const db::Table<Utilisateur>& table();
//   };
//   const db::Table<Utilisateur>& Utilisateur::table() {
//       static const db::Table<Utilisateur> t{"utilisateurs", db::Tenant::cabinet("cabinet_id"), {
//           db::cle("id", &Utilisateur::id),
//           db::colonne("cabinet_id", &Utilisateur::cabinet_id).non_nul().reference("cabinets"),
//           db::colonne("email", &Utilisateur::email).texte(120).non_nul().unique(),
//       }, {{"ix_utilisateurs_cabinet", {"cabinet_id"}}}};
//       return t;
//   }
//
// Member types: int64_t, int, bool, double, std::string, Montant,
// std::chrono::year_month_day, Horodatage, Octets (BLOB / BYTEA), and
// std::optional of each (an
// optional member reads NULL as nullopt; a non-optional one refuses NULL).
// Every table has one key column `id`, never reused (AUTOINCREMENT on SQLite,
// BIGSERIAL on PostgreSQL), and declares its tenant column: a query on a
// tenant table cannot be built without the matching `Portee` (see portee.hpp).
// A declaration is immutable once built; reading it is safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/db/valeur.hpp"

namespace sorvane::db {

enum class TypeColonne { Entier, EntierLong, Booleen, Reel, Texte, Montant, Date, Horodatage, Octets };

// Which column says whom a row belongs to.
struct Tenant {
    enum class Genre { aucun, cabinet, societe };
    Genre genre = Genre::aucun;
    std::string colonne;

    // A table of one cabinet; for the `cabinets` table itself the column is `id`.
    static Tenant cabinet(std::string colonne) { return {Genre::cabinet, std::move(colonne)}; }
    // A table of one société.
    static Tenant societe(std::string colonne) { return {Genre::societe, std::move(colonne)}; }
    // A global table (shared by every cabinet).
    static Tenant aucun() { return {}; }
};

// What the schema needs to know of one column.
struct DefColonne {
    std::string nom;
    TypeColonne type = TypeColonne::Texte;
    bool cle = false;
    bool optionnel = false;  // the member is a std::optional
    int longueur = 0;        // VARCHAR(n) when > 0, TEXT otherwise
    bool non_nul = false;
    bool unique = false;
    std::optional<Valeur> defaut;  // a value, written as a literal of the dialect
    std::string defaut_sql;        // or an SQL expression (CURRENT_TIMESTAMP...)
    std::string reference;         // referenced table (same database), key `id`
    bool cascade = false;          // ON DELETE CASCADE
};

struct Index {
    std::string nom;
    std::vector<std::string> colonnes;
    bool unique = false;
    // A partial index: only the rows meeting this condition (SQL shared by both dialects, e.g.
    // "lettrage IS NOT NULL") are indexed. A query uses it only when its own WHERE implies the
    // condition (an equality or IN on the column implies IS NOT NULL).
    std::string condition = {};
    // Columns kept in byte order (`tri_octets`), so that the index serves the queries sorted that
    // way: on PostgreSQL the database's collation would otherwise order them apart.
    std::vector<std::string> en_octets = {};
};

// The index's columns as its CREATE INDEX lists them in dialect `d`.
std::string colonnes_sql(const Index& ix, Dialecte d);

struct ContrainteUnique {
    std::string nom;
    std::vector<std::string> colonnes;
};

template <class M>
constexpr TypeColonne type_colonne() {
    if constexpr (est_optional<M>::value)
        return type_colonne<typename M::value_type>();
    else if constexpr (std::is_same_v<M, bool>)
        return TypeColonne::Booleen;
    else if constexpr (std::is_same_v<M, std::int64_t>)
        return TypeColonne::EntierLong;
    else if constexpr (std::is_same_v<M, int>)
        return TypeColonne::Entier;
    else if constexpr (std::is_same_v<M, double>)
        return TypeColonne::Reel;
    else if constexpr (std::is_same_v<M, std::string>)
        return TypeColonne::Texte;
    else if constexpr (std::is_same_v<M, Montant>)
        return TypeColonne::Montant;
    else if constexpr (std::is_same_v<M, std::chrono::year_month_day>)
        return TypeColonne::Date;
    else if constexpr (std::is_same_v<M, Horodatage>)
        return TypeColonne::Horodatage;
    else if constexpr (std::is_same_v<M, Octets>)
        return TypeColonne::Octets;
    else
        static_assert(sizeof(M) == 0, "type de membre non pris en charge par le mapper");
}

// One column of a table of T: its definition and how to read/write the member.
template <class T>
class Colonne {
public:
    DefColonne def;
    std::function<Valeur(const T&)> lire;
    std::function<void(T&, const Ligne&, std::size_t)> ecrire;

    Colonne& texte(int longueur) { def.longueur = longueur; return *this; }
    Colonne& non_nul() { def.non_nul = true; return *this; }
    Colonne& unique() { def.unique = true; return *this; }
    Colonne& defaut(Valeur v) { def.defaut = std::move(v); return *this; }
    Colonne& defaut_sql(std::string expression) { def.defaut_sql = std::move(expression); return *this; }
    Colonne& reference(std::string table) { def.reference = std::move(table); return *this; }
    Colonne& en_cascade() { def.cascade = true; return *this; }
};

template <class T, class M>
Colonne<T> colonne(std::string nom, M T::*membre) {
    Colonne<T> c;
    c.def.nom = std::move(nom);
    c.def.type = type_colonne<M>();
    c.def.optionnel = est_optional<M>::value;
    c.lire = [membre](const T& o) { return Valeur(o.*membre); };
    c.ecrire = [membre](T& o, const Ligne& l, std::size_t i) { o.*membre = l.template get<M>(i); };
    return c;
}

// The key column (conventionally `id`): generated by the database, never reused.
template <class T>
Colonne<T> cle(std::string nom, std::int64_t T::*membre) {
    Colonne<T> c = colonne(std::move(nom), membre);
    c.def.cle = true;
    c.def.non_nul = true;
    return c;
}

// The part of a declaration that does not depend on the struct: what the
// schema functions and the SQL builders read.
class TableBase {
public:
    virtual ~TableBase() = default;
    const std::string& nom() const { return nom_; }
    const Tenant& tenant() const { return tenant_; }
    const std::vector<DefColonne>& definitions() const { return defs_; }
    const std::vector<Index>& index() const { return index_; }
    const std::vector<ContrainteUnique>& uniques() const { return uniques_; }
    std::size_t position_cle() const { return cle_; }
    // Position of the tenant column, or nullopt for a global table.
    std::optional<std::size_t> position_tenant() const { return tenant_pos_; }
    // Position of a column by name, nullopt when not declared.
    std::optional<std::size_t> position(std::string_view colonne) const;

    // DDL. `sql_creation` is the CREATE TABLE statement; `sql_index` the
    // CREATE INDEX IF NOT EXISTS statements; `sql_ajout_colonne` the ALTER
    // TABLE … ADD COLUMN of column `i` (plus a unique index when it is unique).
    std::string sql_creation(Dialecte d) const;
    std::vector<std::string> sql_index(Dialecte d) const;
    std::vector<std::string> sql_ajout_colonne(std::size_t i, Dialecte d) const;

    // Statements run once, right after the table is created and its indexes
    // made (triggers that keep the table in step with others, their
    // functions). Empty unless the declaration sets them; each statement is
    // one of the dialect (a PostgreSQL function body may hold several).
    using DdlApresCreation = std::function<std::vector<std::string>(Dialecte)>;
    void definir_ddl_apres_creation(DdlApresCreation f) { apres_creation_ = std::move(f); }
    std::vector<std::string> sql_apres_creation(Dialecte d) const {
        return apres_creation_ ? apres_creation_(d) : std::vector<std::string>{};
    }

protected:
    // Checks the declaration: names are lower-case identifiers, one key
    // column, the tenant column and index columns exist. std::logic_error
    // otherwise (a programming error, seen at the first use of the table).
    TableBase(std::string nom, Tenant tenant, std::vector<DefColonne> defs, std::vector<Index> index,
              std::vector<ContrainteUnique> uniques);

private:
    std::string nom_;
    Tenant tenant_;
    std::vector<DefColonne> defs_;
    std::vector<Index> index_;
    std::vector<ContrainteUnique> uniques_;
    std::size_t cle_ = 0;
    std::optional<std::size_t> tenant_pos_;
    DdlApresCreation apres_creation_;
};

template <class T>
class Table : public TableBase {
public:
    Table(std::string nom, Tenant tenant, std::vector<Colonne<T>> colonnes, std::vector<Index> index = {},
          std::vector<ContrainteUnique> uniques = {})
        : TableBase(std::move(nom), std::move(tenant), definitions_de(colonnes), std::move(index),
                    std::move(uniques)),
          colonnes_(std::move(colonnes)) {}

    // Values of every column, in declaration order.
    std::vector<Valeur> valeurs(const T& o) const {
        std::vector<Valeur> r;
        r.reserve(colonnes_.size());
        for (const auto& c : colonnes_) r.push_back(c.lire(o));
        return r;
    }
    Valeur valeur(const T& o, std::size_t i) const { return colonnes_[i].lire(o); }
    // Builds an object from a row whose columns are in declaration order.
    T depuis_ligne(const Ligne& l) const {
        T o{};
        for (std::size_t i = 0; i < colonnes_.size(); ++i) colonnes_[i].ecrire(o, l, i);
        return o;
    }
    // Writes an integer into column i (key or tenant column).
    void fixer_entier(T& o, std::size_t i, std::int64_t v) const {
        Ligne l(std::make_shared<const std::vector<std::string>>(std::vector<std::string>{definitions()[i].nom}),
                {Valeur(v)});
        colonnes_[i].ecrire(o, l, 0);
    }

private:
    static std::vector<DefColonne> definitions_de(const std::vector<Colonne<T>>& cs) {
        std::vector<DefColonne> r;
        for (const auto& c : cs) r.push_back(c.def);
        return r;
    }
    std::vector<Colonne<T>> colonnes_;
};

}  // namespace sorvane::db
