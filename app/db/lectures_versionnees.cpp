#include "app/db/lectures_versionnees.hpp"

#include <atomic>
#include <cctype>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace sorvane::db::lectures_versionnees {

namespace {

struct Declaration {
    std::set<std::string> tables;
    std::string sql_version;
    std::uint64_t numero = 0;  // raised by each declarer
};
std::shared_mutex declaration_m;
Declaration& declaration() {
    static Declaration d;
    return d;
}
// What versionnable said of each statement text, under declaration_m: a request asks it of each
// of its reads before and after sending them. Statements beyond the bound (texts built with
// their values) are read again each time.
constexpr std::size_t TEXTES_MAX = 4096;
// Looked up by the statement's view: the text is copied only to be kept.
struct HachageTexte {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
std::unordered_map<std::string, bool, HachageTexte, std::equal_to<>>& textes_lus() {
    static std::unordered_map<std::string, bool, HachageTexte, std::equal_to<>> m;
    return m;
}

// A bound on what is kept: past it, the answers kept first go first (a cabinet's answers come
// back with its next reads).
constexpr std::size_t REPONSES_MAX = 50000;

struct Gardee {
    std::int64_t version = 0;
    Reponse reponse;
};
std::mutex cache_m;
struct Cache {
    std::unordered_map<std::string, Gardee> reponses;
    std::deque<std::string> ordre;  // keys in the order they were first kept
    std::map<std::pair<std::uint64_t, std::int64_t>, std::int64_t> versions;
};
Cache& cache() {
    static Cache c;
    return c;
}
std::atomic<std::uint64_t> nb_servies{0}, nb_gardees{0};

std::string minuscules(std::string_view s) {
    std::string r(s);
    for (auto& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

// The statement's words, quoted names unquoted, literals and punctuation left out; "(" is kept
// as a word of its own, so that a function call is a name followed by it.
std::vector<std::string> mots(std::string_view sql) {
    std::vector<std::string> r;
    for (std::size_t i = 0; i < sql.size();) {
        const unsigned char c = static_cast<unsigned char>(sql[i]);
        if (std::isspace(c)) {
            ++i;
        } else if (c == '\'') {  // a literal: skipped whole ('' inside it included)
            for (++i; i < sql.size(); ++i)
                if (sql[i] == '\'') {
                    if (i + 1 < sql.size() && sql[i + 1] == '\'') ++i;
                    else break;
                }
            ++i;
            r.emplace_back("'");
        } else if (c == '"') {
            auto fin = sql.find('"', i + 1);
            if (fin == std::string_view::npos) fin = sql.size();
            r.push_back(minuscules(sql.substr(i + 1, fin - i - 1)));
            i = fin + 1;
        } else if (std::isalnum(c) || c == '_' || c == '$') {
            std::size_t j = i;
            while (j < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[j])) || sql[j] == '_' || sql[j] == '$')) ++j;
            r.push_back(minuscules(sql.substr(i, j - i)));
            i = j;
        } else {
            r.emplace_back(1, static_cast<char>(c));
            ++i;
        }
    }
    return r;
}

}  // namespace

void declarer(std::set<std::string> tables, std::string sql_version) {
    std::unique_lock l(declaration_m);
    declaration() = {std::move(tables), std::move(sql_version), declaration().numero + 1};
    textes_lus().clear();
}

const std::string& sql_version() {
    std::shared_lock l(declaration_m);
    return declaration().sql_version;
}

namespace {

bool selon_les_mots(std::string_view sql, const std::set<std::string>& tables) {
    // The functions a kept statement may call: the language's own, which read no table.
    static const std::set<std::string> fonctions{"count", "coalesce", "max", "min", "lower", "upper", "trim",
                                                 "cast",  "nullif",   "abs", "in",  "any",   "and",   "or",
                                                 "not"};
    static const std::set<std::string> interdits{"for", "union", "intersect", "except", "with", "into", "lateral"};
    const auto m = mots(sql);
    if (m.empty() || m[0] != "select") return false;
    bool une_table = false;
    for (std::size_t i = 0; i < m.size(); ++i) {
        const auto& w = m[i];
        if (i > 0 && w == "select") return false;  // a sub-query
        if (interdits.count(w)) return false;
        if (w == "(" && i > 0) {
            const auto& avant = m[i - 1];
            const bool nom = !avant.empty() && (std::isalpha(static_cast<unsigned char>(avant[0])) || avant[0] == '_');
            if (nom && !fonctions.count(avant)) return false;
        }
        if (w == "from" || w == "join") {
            // One table, optionally schema-qualified, then an alias at most; never a list.
            std::size_t k = i + 1;
            if (k >= m.size()) return false;
            std::string t = m[k];
            if (k + 2 < m.size() && m[k + 1] == ".") t = m[k += 2];
            if (!tables.count(t)) return false;
            une_table = true;
            // A comma before the next clause would name another table.
            for (std::size_t j = k + 1; j < m.size(); ++j) {
                const auto& x = m[j];
                if (x == "where" || x == "join" || x == "order" || x == "group" || x == "limit" || x == "on" ||
                    x == "left" || x == "inner")
                    break;
                if (x == ",") return false;
            }
        }
    }
    return une_table;
}

}  // namespace

bool versionnable(std::string_view sql) {
    bool r;
    std::uint64_t numero;
    {
        std::shared_lock l(declaration_m);
        const auto& tables = declaration().tables;
        if (tables.empty()) return false;
        if (auto it = textes_lus().find(sql); it != textes_lus().end()) return it->second;
        r = selon_les_mots(sql, tables);
        numero = declaration().numero;
    }
    std::unique_lock l(declaration_m);
    // Not kept when the tables were declared again meanwhile.
    if (declaration().numero == numero && textes_lus().size() < TEXTES_MAX) textes_lus().emplace(std::string(sql), r);
    return r;
}

std::optional<Reponse> trouver(const std::string& cle, std::int64_t version) {
    std::lock_guard l(cache_m);
    auto& c = cache();
    auto it = c.reponses.find(cle);
    if (it == c.reponses.end() || it->second.version != version) return std::nullopt;
    nb_servies.fetch_add(1, std::memory_order_relaxed);
    return it->second.reponse;
}

void garder(const std::string& cle, std::int64_t version, Reponse r) {
    std::lock_guard l(cache_m);
    auto& c = cache();
    auto [it, neuve] = c.reponses.try_emplace(cle);
    // An answer read at an older version never replaces a newer one.
    if (!neuve && it->second.version > version) return;
    it->second = {version, std::move(r)};
    nb_gardees.fetch_add(1, std::memory_order_relaxed);
    if (!neuve) return;
    c.ordre.push_back(cle);
    while (c.reponses.size() > REPONSES_MAX && !c.ordre.empty()) {
        c.reponses.erase(c.ordre.front());
        c.ordre.pop_front();
    }
}

std::optional<std::int64_t> version_connue(std::uint64_t base, std::int64_t cabinet) {
    std::lock_guard l(cache_m);
    auto& v = cache().versions;
    auto it = v.find({base, cabinet});
    if (it == v.end()) return std::nullopt;
    return it->second;
}

void noter_version(std::uint64_t base, std::int64_t cabinet, std::int64_t version) {
    std::lock_guard l(cache_m);
    auto& v = cache().versions[{base, cabinet}];
    if (version > v) v = version;
}

std::uint64_t servies() { return nb_servies.load(); }
std::uint64_t gardees() { return nb_gardees.load(); }

}  // namespace sorvane::db::lectures_versionnees
