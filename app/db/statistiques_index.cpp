// The planner's statistics of the indexes that lack them (declared in schema.hpp).
#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/db/reglages_provisoires.hpp"
#include "app/db/schema.hpp"
#include "app/db/sql.hpp"

namespace sorvane::db {

namespace {

// A leading part of a key with more values than this is not counted: its rows per value come from
// the sample, bounded by the rows over this many values.
constexpr std::int64_t VALEURS_COMPTEES = 400;

// The rows a sampled analysis reads of each index: the shape of the keys beyond the counted parts.
constexpr std::int64_t ECHANTILLON = 2000;

struct Figures {
    std::vector<std::int64_t> nombres;  // the rows, then the rows per value of each leading part
    std::string suite;                  // what follows the numbers (SQLite's own words), kept
};

Figures lire_figures(const std::string& stat) {
    Figures f;
    std::istringstream in(stat);
    for (std::string mot; in >> mot;) {
        if (f.suite.empty() && !mot.empty() && std::all_of(mot.begin(), mot.end(), [](unsigned char ch) { return std::isdigit(ch); }))
            f.nombres.push_back(std::stoll(mot));
        else
            f.suite += " " + mot;
    }
    return f;
}

std::string ecrire_figures(const Figures& f) {
    std::string r;
    for (auto n : f.nombres) r += (r.empty() ? "" : " ") + std::to_string(n);
    return r + f.suite;
}

// The condition of a partial index, from its statement as the schema keeps it; empty otherwise.
std::string condition_partielle(const std::string& creation) {
    std::string haut = creation;
    std::transform(haut.begin(), haut.end(), haut.begin(), [](unsigned char ch) { return std::toupper(ch); });
    const auto colonnes = haut.find('(');
    const auto ou = colonnes == std::string::npos ? std::string::npos : haut.find(" WHERE ", colonnes);
    return ou == std::string::npos ? std::string() : creation.substr(ou + 7);
}

// The columns of the index's key, in order, as long as each is a plain column kept ascending in
// the binary order (the jumps below compare values as the index sorts them).
std::vector<std::string> colonnes_comptables(Connexion& c, const std::string& index) {
    std::vector<std::string> r;
    for (const auto& l : c.lignes("SELECT name, \"desc\", coll FROM pragma_index_xinfo(?) WHERE key = 1 ORDER BY seqno", {index})) {
        if (l.est_nul(0) || l.get<std::int64_t>(1) != 0 || l[2].comme<std::optional<std::string>>().value_or("BINARY") != "BINARY")
            break;
        r.push_back(l.get<std::string>(0));
    }
    return r;
}

// The number of distinct values of the index's first `k` columns, jumping from one to the next
// along the index; none once there are more than VALEURS_COMPTEES. From a value, the next is the
// first key that keeps its first j - 1 columns and goes past its j-th, for j from k down to 1 (one
// search in the index each; `IS` keeps a NULL, which sorts first, as a value).
std::optional<std::int64_t> valeurs_distinctes(Connexion& c, const std::string& table, const std::string& index,
                                               const std::vector<std::string>& colonnes, std::size_t k,
                                               const std::string& condition) {
    std::string liste;
    for (std::size_t i = 0; i < k; ++i) liste += (i ? ", " : "") + guillemets(colonnes[i]);
    const std::string depuis = "SELECT " + liste + " FROM " + guillemets(table) + " INDEXED BY " + guillemets(index);
    const std::string filtre = condition.empty() ? "" : " AND (" + condition + ")";
    const std::string suite = " ORDER BY " + liste + " LIMIT 1";
    auto ligne = c.lignes(depuis + " WHERE 1" + filtre + suite);
    std::int64_t n = 0;
    while (!ligne.empty()) {
        if (++n > VALEURS_COMPTEES) return std::nullopt;
        const Ligne valeur = ligne[0];
        ligne.clear();
        for (std::size_t j = k; j-- > 0 && ligne.empty();) {
            std::string ou;
            Params p;
            for (std::size_t i = 0; i < j; ++i) {
                ou += guillemets(colonnes[i]) + " IS ? AND ";
                p.push_back(valeur[i]);
            }
            if (valeur[j].est_nul()) {
                ou += guillemets(colonnes[j]) + " IS NOT NULL";
            } else {
                ou += guillemets(colonnes[j]) + " > ?";
                p.push_back(valeur[j]);
            }
            ligne = c.lignes(depuis + " WHERE " + ou + filtre + suite, p);
        }
    }
    return n;
}

// The figures of `index` after a sampled analysis (`f`), made true where they can be known
// cheaply: the rows, and the rows per value of each leading part of the key that holds few values.
void corriger(Connexion& c, const std::string& table, const std::string& index, std::int64_t lignes_table, Figures& f) {
    if (f.nombres.empty()) return;
    const auto creation = c.scalaire<std::optional<std::string>>("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?", {index});
    // An automatic index (a UNIQUE or PRIMARY KEY of the table) has no statement and no condition.
    const std::string condition = creation ? condition_partielle(*creation) : std::string();
    if (condition.empty() && lignes_table > 0) f.nombres[0] = lignes_table;
    const std::int64_t lignes = std::max<std::int64_t>(f.nombres[0], 1);
    const auto colonnes = colonnes_comptables(c, index);
    std::int64_t plafond = lignes;  // rows per value never grow as the key gets longer
    for (std::size_t k = 1; k < f.nombres.size(); ++k) {
        // A part holding an expression, or sorted otherwise, is not counted: from the sample.
        if (k > colonnes.size()) {
            f.nombres[k] = plafond = std::clamp<std::int64_t>(f.nombres[k], 1, plafond);
            continue;
        }
        const auto distinctes = valeurs_distinctes(c, table, index, colonnes, k, condition);
        if (distinctes == 0) return;  // an empty partial index: SQLite's own figures
        if (distinctes) {
            f.nombres[k] = plafond = std::clamp<std::int64_t>((lignes + *distinctes - 1) / *distinctes, 1, plafond);
            continue;
        }
        // More values than are counted: from the sample, never more than the rows over that many
        // values; the longer parts hold still more of them.
        plafond = std::clamp<std::int64_t>(lignes / VALEURS_COMPTEES, 1, plafond);
        for (std::size_t j = k; j < f.nombres.size(); ++j)
            f.nombres[j] = plafond = std::clamp<std::int64_t>(f.nombres[j], 1, plafond);
        break;
    }
}

void analyser_postgresql(Connexion& c, const std::set<std::int64_t>& avant) {
    std::set<std::string> tables;
    for (const auto& l : c.lignes("SELECT CAST(i.indexrelid AS bigint), t.relname FROM pg_index i JOIN pg_class t ON "
                                  "t.oid = i.indrelid JOIN pg_namespace n ON n.oid = t.relnamespace "
                                  "WHERE n.nspname = current_schema()"))
        if (!avant.count(l.get<std::int64_t>(0))) tables.insert(l.get<std::string>(1));
    // An empty table is left as it is. Analysed, it would tell the planner it holds no row until
    // its next analysis (autovacuum's, once enough rows came), and a plan made meanwhile and kept
    // by a server connection (a function's statement, a reference's check) would read every row
    // come since, by a sequential scan, at each use; never analysed, it is sized from its pages
    // at each planning.
    for (const auto& t : tables)
        if (c.scalaire<bool>("SELECT EXISTS (SELECT 1 FROM " + guillemets(t) + ")")) c.executer("ANALYZE " + guillemets(t));
}

}  // namespace

void analyser_index_sans_statistiques(Connexion& c, const std::set<std::int64_t>& avant, Analyse analyse) {
    if (c.dialecte() == Dialecte::PostgreSQL) return analyser_postgresql(c, avant);
    // Per table: its indexes, and the rows its statistics counted (the first number of each row).
    std::map<std::string, std::vector<std::string>> index;
    for (const auto& l : c.lignes("SELECT tbl_name, name FROM sqlite_master WHERE type = 'index' ORDER BY tbl_name, name"))
        index[l.get<std::string>(0)].push_back(l.get<std::string>(1));
    std::map<std::string, std::int64_t> comptees;
    if (c.table_existe("sqlite_stat1"))
        for (const auto& l : c.lignes("SELECT idx, CAST(stat AS INTEGER) FROM sqlite_stat1 WHERE idx IS NOT NULL"))
            comptees[l.get<std::string>(0)] = l.get<std::int64_t>(1);
    std::set<std::string> sans_rowid;
    for (const auto& l : c.lignes("SELECT name FROM sqlite_master WHERE type = 'table' AND upper(sql) LIKE '%WITHOUT ROWID%'"))
        sans_rowid.insert(l.get<std::string>(0));
    struct AAnalyser {
        std::string table, index;
        std::int64_t lignes;  // the table's highest key; 0 for a table without rowid
    };
    std::vector<AAnalyser> a_analyser;
    for (const auto& [table, noms] : index) {
        // The highest key stands for the rows (found at the end of the table's tree); a table
        // without rowid only tells whether it has any.
        const auto rows = c.scalaire<std::optional<std::int64_t>>(
            sans_rowid.count(table) ? "SELECT COUNT(*) FROM (SELECT 1 FROM " + guillemets(table) + " LIMIT 1)"
                                    : "SELECT MAX(rowid) FROM " + guillemets(table));
        if (!rows || *rows <= 0) continue;
        for (const auto& n : noms) {
            auto s = comptees.find(n);
            if (s == comptees.end() || *rows > 10 * std::max<std::int64_t>(s->second, 1))
                a_analyser.push_back({table, n, sans_rowid.count(table) ? 0 : *rows});
        }
    }
    if (a_analyser.empty()) return;
    ReglagesProvisoires echantillon(c, {{"analysis_limit", analyse == Analyse::complete ? 0 : ECHANTILLON}});
    dans_une_transaction(c, [&] {
        for (const auto& a : a_analyser) c.executer("ANALYZE " + guillemets(a.index));
        if (analyse == Analyse::complete) return;
        for (const auto& a : a_analyser) {
            auto stat = c.scalaire<std::optional<std::string>>("SELECT stat FROM sqlite_stat1 WHERE tbl = ? AND idx = ?",
                                                               {a.table, a.index});
            if (!stat) continue;
            auto f = lire_figures(*stat);
            corriger(c, a.table, a.index, a.lignes, f);
            c.executer("UPDATE sqlite_stat1 SET stat = ? WHERE tbl = ? AND idx = ?", {ecrire_figures(f), a.table, a.index});
        }
        // The planner reads the statistics it was given again.
        c.executer("ANALYZE sqlite_schema");
    });
}

}  // namespace sorvane::db
