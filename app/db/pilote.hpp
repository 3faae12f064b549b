// The driver behind a Connexion: one native SQLite or libpq connection.
// Internal to db/; used by one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/connexion.hpp"

namespace sorvane::db {

class Pilote {
public:
    struct Resultat {
        std::shared_ptr<const std::vector<std::string>> noms;
        std::vector<std::vector<Valeur>> lignes;
        std::int64_t modifiees = 0;
    };
    virtual ~Pilote() = default;
    virtual Dialecte dialecte() const = 0;
    // `sql` already carries the dialect's placeholders. Without parameters a
    // script of several statements is allowed (the rows of the last are kept).
    virtual Resultat executer(std::string_view sql, const Params& params) = 0;
    // One statement, `sql` with the dialect's placeholders; `f` is called on each row as read.
    // Whatever `f` throws is passed on once the statement is finished with.
    virtual void parcourir(std::string_view sql, const Params& params,
                           const std::function<void(const LigneLue&)>& f) = 0;
    // `avant` (statements without parameters), then `sql`; the result is `sql`'s. A driver
    // that can sends them in one exchange with the server.
    virtual Resultat executer_apres(const std::vector<std::string>& avant, std::string_view sql, const Params& params) {
        for (const auto& a : avant) executer(a, {});
        return executer(sql, params);
    }
    virtual std::int64_t derniere_id() = 0;
    virtual bool en_transaction() const = 0;
    virtual bool utilisable() const = 0;
};

// Opens a SQLite database (":memory:" or a path) or a PostgreSQL one (libpq
// URI). Throw ErreurBase when the database cannot be opened.
std::unique_ptr<Pilote> ouvrir_sqlite(const std::string& chemin);
std::unique_ptr<Pilote> ouvrir_postgresql(const std::string& uri);

}  // namespace sorvane::db
