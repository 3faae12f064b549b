#include "app/db/schema.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "app/db/mapper.hpp"
#include "app/db/reglages_provisoires.hpp"
#include "app/db/sql.hpp"

namespace sorvane::db {

namespace {

// The names of the indexes of the connection's schema.
std::set<std::string> index_existants(Connexion& c) {
    std::set<std::string> r;
    const char* sql = c.dialecte() == Dialecte::SQLite
                          ? "SELECT name FROM sqlite_master WHERE type = 'index'"
                          : "SELECT indexname FROM pg_indexes WHERE schemaname = current_schema()";
    for (const auto& l : c.lignes(sql)) r.insert(l.get<std::string>(0));
    return r;
}

}  // namespace

std::vector<const TableBase*> ordre_de_dependance(const std::vector<const TableBase*>& tables) {
    std::map<std::string, const TableBase*> par_nom;
    for (auto t : tables) par_nom[t->nom()] = t;
    std::vector<const TableBase*> ordre;
    std::set<std::string> faites, en_cours;
    std::function<void(const TableBase*)> visiter = [&](const TableBase* t) {
        if (faites.count(t->nom())) return;
        if (!en_cours.insert(t->nom()).second)
            throw std::logic_error("références circulaires entre tables autour de « " + t->nom() + " »");
        for (const auto& c : t->definitions()) {
            if (c.reference.empty() || c.reference == t->nom()) continue;
            auto it = par_nom.find(c.reference);
            if (it != par_nom.end()) visiter(it->second);
        }
        en_cours.erase(t->nom());
        faites.insert(t->nom());
        ordre.push_back(t);
    };
    for (auto t : tables) visiter(t);
    return ordre;
}

std::vector<std::string> creer_tables_manquantes(Connexion& c, const std::vector<const TableBase*>& tables) {
    auto ordre = ordre_de_dependance(tables);
    // A quick look outside any transaction spares the write lock to a file that has them all: the
    // first requests of a file, which all come here at once, would otherwise take the writers' turn
    // one after the other before their own writes. What is missing is looked for again under the lock.
    if (!c.en_transaction() &&
        std::all_of(ordre.begin(), ordre.end(), [&](const TableBase* t) { return c.table_existe(t->nom()); }))
        return {};
    return dans_une_transaction(c, [&] {
        std::vector<std::string> creees;
        for (auto t : ordre) {
            if (c.table_existe(t->nom())) continue;
            c.executer(t->sql_creation(c.dialecte()));
            for (const auto& ix : t->sql_index(c.dialecte())) c.executer(ix);
            for (const auto& ddl : t->sql_apres_creation(c.dialecte())) c.executer(ddl);
            creees.push_back(t->nom());
        }
        return creees;
    });
}

namespace {

// CREATE INDEX IF NOT EXISTS still locks the table's writes on PostgreSQL before it finds the
// index there: only the missing ones are made.
void creer_index_absents(Connexion& c, const TableBase& t, const std::set<std::string>& existants) {
    const auto creations = t.sql_index(c.dialecte());
    for (std::size_t i = 0; i < creations.size(); ++i)
        if (!existants.count(t.index()[i].nom)) c.executer(creations[i]);
}

}  // namespace

std::vector<std::string> ajouter_colonnes_manquantes(Connexion& c, const std::vector<const TableBase*>& tables,
                                                     bool avec_index) {
    auto ordre = ordre_de_dependance(tables);
    return dans_une_transaction(c, [&] {
        std::vector<std::string> ajoutees;
        const auto existants = index_existants(c);
        for (auto t : ordre) {
            if (!c.table_existe(t->nom())) continue;
            auto presentes = c.colonnes(t->nom());
            for (std::size_t i = 0; i < t->definitions().size(); ++i) {
                const auto& nom = t->definitions()[i].nom;
                if (std::find(presentes.begin(), presentes.end(), nom) != presentes.end()) continue;
                for (const auto& sql : t->sql_ajout_colonne(i, c.dialecte())) c.executer(sql);
                ajoutees.push_back(t->nom() + "." + nom);
            }
            if (avec_index) creer_index_absents(c, *t, existants);
        }
        return ajoutees;
    });
}

void creer_index_manquants(Connexion& c, const std::vector<const TableBase*>& tables) {
    dans_une_transaction(c, [&] {
        const auto existants = index_existants(c);
        for (auto t : ordre_de_dependance(tables))
            if (c.table_existe(t->nom())) creer_index_absents(c, *t, existants);
    });
}

std::set<std::int64_t> oids_des_index(Connexion& c) {
    std::set<std::int64_t> r;
    if (c.dialecte() != Dialecte::PostgreSQL) return r;
    for (const auto& l : c.lignes("SELECT CAST(i.indexrelid AS bigint) FROM pg_index i JOIN pg_class t ON t.oid = i.indrelid "
                                  "JOIN pg_namespace n ON n.oid = t.relnamespace WHERE n.nspname = current_schema()"))
        r.insert(l.get<std::int64_t>(0));
    return r;
}

void analyser_index_sans_statistiques(Connexion& c, const std::set<std::int64_t>& avant) {
    if (c.dialecte() == Dialecte::PostgreSQL) {
        std::set<std::string> tables;
        for (const auto& l : c.lignes("SELECT CAST(i.indexrelid AS bigint), t.relname FROM pg_index i JOIN pg_class t ON "
                                      "t.oid = i.indrelid JOIN pg_namespace n ON n.oid = t.relnamespace "
                                      "WHERE n.nspname = current_schema()"))
            if (!avant.count(l.get<std::int64_t>(0))) tables.insert(l.get<std::string>(1));
        for (const auto& t : tables) c.executer("ANALYZE " + guillemets(t));
        return;
    }
    // Per table: its indexes, and the rows its statistics counted (the first number of each row).
    std::map<std::string, std::vector<std::string>> index;
    for (const auto& l : c.lignes("SELECT tbl_name, name FROM sqlite_master WHERE type = 'index' ORDER BY tbl_name, name"))
        index[l.get<std::string>(0)].push_back(l.get<std::string>(1));
    std::map<std::string, std::int64_t> comptees;
    if (c.table_existe("sqlite_stat1"))
        for (const auto& l : c.lignes("SELECT idx, CAST(stat AS INTEGER) FROM sqlite_stat1 WHERE idx IS NOT NULL"))
            comptees[l.get<std::string>(0)] = l.get<std::int64_t>(1);
    std::vector<std::string> a_analyser;
    std::set<std::string> sans_rowid;
    for (const auto& l : c.lignes("SELECT name FROM sqlite_master WHERE type = 'table' AND upper(sql) LIKE '%WITHOUT ROWID%'"))
        sans_rowid.insert(l.get<std::string>(0));
    for (const auto& [table, noms] : index) {
        // The highest key stands for the rows (found at the end of the table's tree); a table
        // without rowid only tells whether it has any.
        const auto rows = c.scalaire<std::optional<std::int64_t>>(
            sans_rowid.count(table) ? "SELECT COUNT(*) FROM (SELECT 1 FROM " + guillemets(table) + " LIMIT 1)"
                                    : "SELECT MAX(rowid) FROM " + guillemets(table));
        if (!rows || *rows <= 0) continue;
        for (const auto& n : noms) {
            auto s = comptees.find(n);
            if (s == comptees.end() || *rows > 10 * std::max<std::int64_t>(s->second, 1)) a_analyser.push_back(n);
        }
    }
    if (a_analyser.empty()) return;
    // A sample of about this many rows of each index: the planner needs the shape of the keys,
    // not their exact counts.
    ReglagesProvisoires echantillon(c, {{"analysis_limit", 2000}});
    dans_une_transaction(c, [&] {
        for (const auto& n : a_analyser) c.executer("ANALYZE " + guillemets(n));
    });
}

}  // namespace sorvane::db
