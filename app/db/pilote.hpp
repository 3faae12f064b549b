// The driver behind a Connexion: one native SQLite or libpq connection.
// Internal to db/; used by one thread at a time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/db/reglages.hpp"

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
    // One statement of a batch, `sql` with the dialect's placeholders (one statement, even
    // without parameters).
    using Instruction = InstructionSql;
    // `sql` already carries the dialect's placeholders. Without parameters a
    // script of several statements is allowed (the rows of the last are kept).
    virtual Resultat executer(std::string_view sql, const Params& params) = 0;
    // One statement, `sql` with the dialect's placeholders; `f` is called on each row as read.
    // Whatever `f` throws is passed on once the statement is finished with.
    virtual void parcourir(std::string_view sql, const Params& params,
                           const std::function<void(const LigneLue&)>& f) = 0;
    // `avant`, then `sql`; the result is `sql`'s. A driver
    // that can sends them in one exchange with the server.
    // `apres` (statements without parameters) follow `sql` in the same exchange; they are not
    // run when `sql` fails.
    virtual Resultat executer_apres(const std::vector<Instruction>& avant, std::string_view sql, const Params& params,
                                    const std::vector<std::string>& apres = {}) {
        for (const auto& a : avant) executer(a.sql, a.params);
        auto r = executer(sql, params);
        for (const auto& a : apres) executer(a, {});
        return r;
    }
    // Ends the open transaction: COMMIT (`valider`) or ROLLBACK.
    virtual void terminer(bool valider) { executer(valider ? "COMMIT" : "ROLLBACK", {}); }
    // `suite` in its order: the statements without parameters that follow each other as one
    // script (one exchange), the others each alone.
    void executer_suite(const std::vector<Instruction>& suite) {
        std::vector<std::string> script;
        for (const auto& i : suite) {
            if (i.params.empty()) {
                script.push_back(i.sql);
                continue;
            }
            if (!script.empty()) executer(script_sql(std::exchange(script, {})), {});
            executer(i.sql, i.params);
        }
        if (!script.empty()) executer(script_sql(script), {});
    }
    // Statements without parameters as one script.
    static std::string script_sql(const std::vector<std::string>& instructions) {
        std::string r;
        for (const auto& i : instructions) r += (r.empty() ? "" : "; ") + i;
        return r;
    }

    // What one statement of a batch gave: its rows, or its failure; neither when it was not run
    // (a statement before it failed).
    struct Issue {
        Resultat resultat;
        std::optional<ErreurBase> erreur;
        bool lancee = false;
    };
    // Runs the statements in order, and then, when `valider` and all of them succeeded, ends the
    // open transaction with COMMIT, as `terminer` does. A driver that can sends them all in one exchange with the server. The statements after the
    // first failure are not run, nor the COMMIT; a failure is given in its Issue, never thrown.
    // Throws ErreurBase when the COMMIT fails or the connection is lost; with `echec_commit`,
    // puts that failure there instead, the statements' issues still given.
    virtual std::vector<Issue> executer_lot(const std::vector<Instruction>& lot, bool valider,
                                            std::optional<ErreurBase>* echec_commit = nullptr) {
        std::vector<Issue> issues(lot.size());
        for (std::size_t i = 0; i < lot.size(); ++i) {
            issues[i].lancee = true;
            try {
                issues[i].resultat = executer(lot[i].sql, lot[i].params);
            } catch (const ErreurBase& e) {
                issues[i].erreur = e;
                return issues;
            }
        }
        if (!valider) return issues;
        try {
            terminer(true);
        } catch (const ErreurBase& e) {
            if (!echec_commit) throw;
            *echec_commit = e;
        }
        return issues;
    }
    // `sql` a COPY … TO STDOUT statement: each row, in COPY's text form, handed to `f` as it comes
    // (memory holds one row). Only PostgreSQL has it.
    virtual void copier_vers(std::string_view sql, const std::function<void(std::string_view)>& f) {
        (void)sql;
        (void)f;
        throw ErreurBase("COPY n'existe que sur PostgreSQL", "0A000");
    }
    // `sql` a COPY … FROM STDIN statement whose rows `produire` sends, in COPY's text form, a piece
    // at a time through the function it is given. What `produire` throws ends the COPY, refused
    // by the server, and propagates. Returns the number of rows the server read.
    virtual std::int64_t copier_flux(std::string_view sql,
                                     const std::function<void(const std::function<void(std::string_view)>&)>& produire) {
        (void)sql;
        (void)produire;
        throw ErreurBase("COPY n'existe que sur PostgreSQL", "0A000");
    }
    // Exchanges with the server (each one round trip) since the connection was opened; zero for
    // an embedded database.
    virtual std::uint64_t echanges() const { return 0; }
    virtual std::int64_t derniere_id() = 0;
    virtual bool en_transaction() const = 0;
    virtual bool utilisable() const = 0;

    // The settings each transaction begins with (see ReglagesPool); empty: none.
    Reglages reglages;
    // SQLite: the user the connection's writes are recorded for (see Connexion::definir_auteur),
    // read by the triggers of the entries' history through the function sorvane_auteur().
    std::optional<std::int64_t> auteur;
    // The transaction begun for one statement ends with it: its COMMIT is owed, and goes in the
    // same exchange when it can (Connexion).
    bool commit_du = false;
    // PostgreSQL: the open transaction may commit without waiting for its WAL's sync (it set
    // synchronous_commit off for itself, and asked for the sync: sql_liberer_verrous_avant_synchro),
    // so that its locks go as soon as its commit is written. Its COMMIT is then followed, in the
    // same exchange, by a one-statement transaction of its own that, when the sync was asked for,
    // writes a WAL record and commits synchronously: WAL reaches the disk in order, so its sync is
    // this commit's too, and the exchange ends once both are on disk. Any later
    // transaction that saw this one's rows commits after it in the WAL: a crash before the sync
    // loses them together. Cleared when the transaction ends.
    bool synchro_apres_commit = false;
    // SQLite: a setting of this connection was changed through it (a PRAGMA that sets, ATTACH,
    // DETACH, a temporary table): what it runs may depend on it, so that it is not to be
    // exchanged for another connection of the same file, nor such a connection kept for others.
    bool reglee = false;
    // SQLite: the schema was changed through it (CREATE, DROP, ALTER) since this was last set false.
    bool ddl = false;
    // SQLite: a row was changed through it, since this was last set false, in a table other than
    // those that saving an entry writes (declarer_tables_des_saisies, file_ecrivains.hpp), or a row of those deleted
    // where their deletions count: what the checks of an entry read may have changed.
    bool referentiel_touche = false;
    // SQLite: PRAGMA data_version, which moves on when another connection (of this process or
    // another) commits to the file; and its value when FileEcrivains last read it (-1: never).
    virtual std::int64_t version_donnees() { return 0; }
    std::int64_t version_donnees_vue = -1;
    // SQLite: pages in the file's journal after this connection's last commit (zero when unknown).
    virtual std::int64_t pages_journal() const { return 0; }
    // SQLite: this connection's commits no longer checkpoint the journal themselves; another
    // connection does it (see FileEcrivains). `oui` false: they do again.
    virtual void checkpoints_ailleurs(bool oui = true) { (void)oui; }
    // SQLite, outside a transaction: the transactions begun next keep the pages their savepoints
    // and statements may have to undo in memory (`oui`), or in a temporary file past a few pages
    // as by default. Not a setting that makes the connection `reglee`.
    virtual void annulations_en_memoire(bool oui) { (void)oui; }
    virtual bool annulations_en_memoire() const { return false; }
};

// Opens a SQLite database (":memory:" or a path) or a PostgreSQL one (libpq
// URI). Throw ErreurBase when the database cannot be opened.
std::unique_ptr<Pilote> ouvrir_sqlite(const std::string& chemin);
// SQLite: statements (TEMP triggers on the file's tables) that every connection of the process
// runs on itself once its file has the table `table`: when it opens, and after it changed the
// schema itself. Their SQL may call the connection's functions: sorvane_auteur() (the author,
// see Connexion::definir_auteur), sorvane_periode_verrouillee(jour) (fails with
// message_periode_verrouillee), sorvane_historique_actif() (0 once `SELECT
// sorvane_suspendre_historique(1)` ran in the open transaction, 1 again after
// sorvane_suspendre_historique(0) or when it ends). Called
// once per process, before connections open (a static initializer); safe from any thread.
void declencheurs_de_connexion(std::string table, std::vector<std::string> ddl);
// SQLite connections opened since the process started (for the benches and tests).
std::uint64_t ouvertures_sqlite();
// `silence_max` (zero: none): how long the driver waits for the server's next answer before it
// gives the connection up (ErreurBase "08006"; the connection is then unusable).
// `silence_sondee`, `base_repond`: see ReglagesPool. `reglages`: see ReglagesPool; the driver's own settings are added to them, or SET on the
// connection when there are none.
// Exchanges with PostgreSQL servers (each one round trip) made by every connection of this
// process since it started. Safe from any thread; for the tests of the round trips.
std::uint64_t echanges_postgresql();

std::unique_ptr<Pilote> ouvrir_postgresql(const std::string& uri,
                                          std::chrono::milliseconds silence_max = std::chrono::milliseconds(0),
                                          const Reglages& reglages = {},
                                          std::chrono::milliseconds silence_sondee = std::chrono::milliseconds(0),
                                          std::function<bool()> base_repond = {});

}  // namespace sorvane::db
