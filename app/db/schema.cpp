#include "app/db/schema.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "app/db/mapper.hpp"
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

}  // namespace sorvane::db
