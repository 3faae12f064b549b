// Connections to the two kinds of database (SQLite files, PostgreSQL) and
// their pools.
//
// SQL is written once with `?` placeholders and bound parameters, never by
// pasting values; on PostgreSQL the connection rewrites the placeholders to
// $1..$n. A `Connexion` is used by one thread at a time; a `Base` (the pool of
// one database) is safe from any thread.
//
// Transactions: a connection is in autocommit until `commencer()`. On SQLite a
// transaction takes the write lock at once (BEGIN IMMEDIATE), so that two
// writers wait for each other (busy timeout 10 s) instead of failing half-way.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/valeur.hpp"

namespace sorvane::db {

enum class Dialecte { SQLite, PostgreSQL };

// The integer that sorts where an ascending ORDER BY puts NULL among integers: first on SQLite,
// last on PostgreSQL. For rows sorted in memory in the order the database would give.
inline std::int64_t entier_du_nul_en_tri(Dialecte d) {
    return d == Dialecte::SQLite ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

// A failure reported by the database (syntax, constraint, lost connection...).
// `code` is the SQLSTATE on PostgreSQL ("23505"...) and the SQLite extended
// result code in decimal ("2067"...).
struct ErreurBase : std::runtime_error {
    std::string code;
    ErreurBase(const std::string& message, std::string code_erreur)
        : std::runtime_error(message), code(std::move(code_erreur)) {}
    // A UNIQUE or PRIMARY KEY constraint refused the write.
    bool violation_unicite() const;
    // The connection was lost once a COMMIT was on its way: the transaction may have committed or
    // not (code CODE_ISSUE_INCONNUE), and the work must not be taken for failed nor run again.
    bool issue_inconnue() const;
    // The disk under the database is full: PostgreSQL's 53100 disk_full, SQLite's SQLITE_FULL
    // (also its answer to ENOSPC on a write).
    bool disque_plein() const;
    // A write refused because the connection only reads: a SQLite file opened read-only, a
    // PostgreSQL transaction READ ONLY (25006).
    bool ecriture_sur_lecture_seule() const;
    // A write in a locked month refused by the triggers of the entries and their lines: the
    // refusal as they word it (message_periode_verrouillee); none for any other failure.
    std::optional<std::string> refus_periode() const;
};

// Whether `e` says the disk is full: ErreurBase::disque_plein, or ENOSPC (or a quota exceeded)
// from a file operation (std::system_error).
bool disque_plein(const std::exception& e);

// The SQLite file at `chemin` as a path that opens it read-only (after "sqlite:///"); the
// characters that a URI gives a meaning to are escaped.
std::string uri_fichier_lecture_seule(const std::string& chemin);

// What follows the month in the refusal of a write in a locked month.
inline constexpr const char* SUITE_PERIODE_VERROUILLEE =
    " est verrouillée : aucune écriture ne peut y être ajoutée, modifiée ni supprimée.";
// « La période de mars 2026 est verrouillée : … » for any day "YYYY-MM-DD" of the month (a
// text that does not begin with a date names no month). The triggers of both dialects give this
// very text.
std::string message_periode_verrouillee(std::string_view jour_iso);

// SQLSTATE transaction_resolution_unknown.
inline constexpr const char* CODE_ISSUE_INCONNUE = "08007";

// Rewrites `?` placeholders to $1..$n, leaving alone those inside '…' literals,
// "…" identifiers, $tag$…$tag$ bodies and comments. Pure function.
std::string reecrire_placeholders(std::string_view sql);
// Same, and tells how many placeholders it numbered.
std::string reecrire_placeholders(std::string_view sql, std::size_t& nombre);

class Pilote;  // one driver connection (internal)

// One statement for the driver, `sql` with the dialect's placeholders.
struct InstructionSql {
    std::string sql;
    Params params;
};

// One row of `Connexion::parcourir`, read in place: nothing is copied until a column is asked
// for, and the view is valid only during the call that receives it (the next row replaces it).
// Columns are reached by index (from 0). `get<T>` reads exactly as `Ligne::get<T>` reads the
// same column of `Connexion::lignes` (same types, conversions and errors), without building the
// other columns. An index out of range throws std::out_of_range.
class LigneLue {
public:
    virtual ~LigneLue() = default;
    virtual std::size_t taille() const = 0;
    virtual const std::vector<std::string>& noms() const = 0;
    virtual bool est_nul(std::size_t i) const = 0;
    // The column as `lignes` would give it.
    virtual Valeur valeur(std::size_t i) const = 0;

    template <class T>
    T get(std::size_t i) const;

    // The column as text, as get<std::string> reads it; empty for NULL. The view lasts until the
    // next row (or the end of the call).
    std::string_view vue(std::size_t i) const;

protected:
    // Fast paths. `entier`: true and the value when the column is read as an integer by
    // `valeur`. `texte`: true and the bytes when it is read as a text.
    virtual bool entier(std::size_t i, std::int64_t& n) const = 0;
    virtual bool texte(std::size_t i, std::string_view& t) const = 0;
    void verifier(std::size_t i) const;

private:
    template <class T>
    T convertir(const Valeur& v, std::size_t i) const;
    mutable std::vector<std::string> tampons_;  // texts made for `vue` of non-text columns
};

// PostgreSQL, in SQL: the calls by which a transaction commits without waiting for its WAL's sync
// and asks the statement after its COMMIT for that sync, for a database function that decides it
// itself (Connexion::synchro_si_la_base_la_demande).
// The request is a setting of the server session, which that statement clears.
std::string sql_liberer_verrous_avant_synchro();
inline constexpr const char* REGLAGE_SYNCHRO_DUE = "sorvane.synchro_due";
// The transaction's setting that says its COMMIT will be followed by that statement: 'on' then.
inline constexpr const char* REGLAGE_SYNCHRO_OFFERTE = "sorvane.synchro_offerte";

// The tenant a connection works for in the shared on-line database: the
// request's cabinet and the société bound to it (none: no such rows). While a
// connection carries one, on PostgreSQL every transaction it runs (explicit,
// or the implicit one of a statement run outside a transaction) begins with
// the transaction-local settings `sorvane.cabinet_id` and `sorvane.societe_id`
// that the row-level-security policies read, and the mapper (mapper.hpp) adds
// the same tenant to every select, update and delete of a tenant table.
struct ContexteLocataire {
    std::optional<std::int64_t> cabinet;
    std::optional<std::int64_t> societe;
    bool operator==(const ContexteLocataire&) const = default;
};

// Whether the mapper adds the connection's tenant to its queries (default
// true). A switch for the tests that show row-level security alone isolates;
// process-wide, safe from any thread.
void filtre_locataire_actif(bool actif);
bool filtre_locataire_actif();

class FileEcrivains;

// What a statement given to `Connexion::differer` returned, once it has run (`fait`).
struct ResultatDiffere {
    bool fait = false;
    std::vector<Ligne> lignes;
    std::int64_t modifiees = 0;
};

class Connexion {
public:
    explicit Connexion(std::unique_ptr<Pilote> pilote);
    ~Connexion();
    Connexion(const Connexion&) = delete;
    Connexion& operator=(const Connexion&) = delete;

    Dialecte dialecte() const;

    // Runs one statement (or, without parameters, a script of several
    // statements) and returns the number of rows it changed. Throws ErreurBase.
    std::int64_t executer(std::string_view sql, const Params& params = {});

    // Runs a query and returns all its rows. Throws ErreurBase.
    std::vector<Ligne> lignes(std::string_view sql, const Params& params = {});

    // Runs a query and calls `f` on each row as the database hands it over, so that memory
    // stays bounded whatever the number of rows (PostgreSQL: single-row mode). One statement
    // only. `f` must not use this connection (PostgreSQL is still sending the answer). An
    // exception thrown by `f` stops the walk, leaves the connection usable (the rest of the
    // answer is read and dropped) and is passed on. Throws ErreurBase.
    void parcourir(std::string_view sql, const Params& params, const std::function<void(const LigneLue&)>& f);

    // First row of the query, or nullopt when there is none.
    std::optional<Ligne> premiere(std::string_view sql, const Params& params = {});

    // First column of the first row; NULL when there is no row.
    Valeur scalaire(std::string_view sql, const Params& params = {});
    template <class T>
    T scalaire(std::string_view sql, const Params& params = {}) {
        return scalaire(sql, params).template comme<T>();
    }

    // Runs an INSERT (written without RETURNING nor final ";") into a table whose key is
    // `id` and returns the new row's id (RETURNING id on PostgreSQL, the last
    // rowid on SQLite).
    std::int64_t inserer(std::string_view sql, const Params& params = {});

    // Id of the last row inserted through this connection (lastval() on
    // PostgreSQL, which then requires an insert into a serial table first).
    std::int64_t derniere_id();

    // Transactions. `commencer` while one is open throws std::logic_error,
    // unless nesting is allowed: it then opens a savepoint, which the matching
    // `valider` releases and `annuler` rolls back. `valider`/`annuler` without
    // a transaction do nothing.
    void commencer();
    void valider();
    void annuler();
    bool en_transaction() const;
    // A short write in a transaction of its own: `f` writes through this connection and says
    // whether its work is kept (true: committed) or not (false: rolled back, and false returned).
    // On a SQLite file, from a thread that may (FileEcrivains::peut_confier), `f` runs on the
    // file's writer, in a savepoint of the transaction it shares with the writes queued beside
    // it; this call returns once that transaction is committed. Elsewhere, as commencer, `f`,
    // then valider or annuler. `f` neither begins nor ends the transaction. What `f` throws is
    // passed on, its work rolled back; a failed COMMIT throws ErreurBase, as valider does.
    bool ecrire_seule(const std::function<bool(Connexion&)>& f);
    // Begins a transaction that reads the database as it stands now until it ends, whatever is
    // committed meanwhile: what a report that reads with several statements needs so that its
    // parts add up. SQLite: a deferred BEGIN and a first read, which hold the WAL snapshot
    // without taking the writer's turn (writers go on; a write through it would fail).
    // PostgreSQL: REPEATABLE READ READ ONLY, with the tenant's settings. Ended by
    // `valider`/`annuler` as any transaction; throws std::logic_error when one is open.
    // `exporte` (PostgreSQL): a snapshot another transaction exported (pg_export_snapshot), taken
    // instead of a new one, so that several connections read the database at the same moment;
    // std::invalid_argument when it is not such a name.
    void commencer_instantane(std::string_view exporte = {});
    // SQLite file with a writers' queue: the version of its référentiel, everything in it but what
    // saving an entry writes (FileEcrivains::version_referentiel). Read before the checks of a
    // write made outside its transaction, under a snapshot; 0 elsewhere (PostgreSQL, ":memory:").
    std::uint64_t version_referentiel() const;
    // In a write transaction holding the file's turn on its writing connection: whether the
    // référentiel is still at `version`, so that checks read at that version still hold. False
    // in every other case (the checks are then to be read again in the transaction).
    bool referentiel_a_la_version(std::uint64_t version) const;
    // A step run once, just before the COMMIT of the next top-level transaction that wrote through
    // this connection (a statement other than a plain SELECT), in that transaction: what it writes
    // commits with the rest or not at all. When it throws, nothing is committed, the transaction
    // stays open (the caller rolls it back) and the exception is passed on by `valider`. A
    // transaction that only read and a savepoint's release do not run it; while it waits, a write
    // outside a transaction is made a transaction of its own, which runs it (rolled back, and the
    // exception passed on, when it throws). Replaced by the next call; nullptr removes it. For the
    // request that owns the connection (one thread).
    void avant_commit(std::function<void(Connexion&)> etape);
    // A check run just before the COMMIT of every top-level transaction that writes through this
    // connection, in that transaction, before the step of `avant_commit`: unlike that step it
    // stays until replaced or removed (nullptr; the pool removes it). When it throws, nothing is
    // committed, the transaction stays open (the caller rolls it back) and the exception is
    // passed on by `valider`; a write outside a transaction is then a transaction of its own.
    // For the request that owns the connection (one thread).
    void garde_ecritures(std::function<void(Connexion&)> garde);
    // Allows nested transactions (savepoints) on this connection: on-line, the
    // central and company tables of a request share one connection.
    void permettre_imbrication(bool oui) { imbrication_ = oui; }

    // On PostgreSQL with a tenant, plain SELECTs run outside any transaction share one
    // transaction begun with the tenant, kept open from one to the next instead of one each:
    // a request's reads then cost one round trip apiece. That transaction holds reads only and
    // never counts as open (`en_transaction` false): a write run outside a transaction joins
    // it and commits it at once, `commencer` commits it before beginning, a failing statement
    // rolls it back, and switching the grouping off (as giving the connection back does)
    // commits it. Off by default.
    void grouper_lectures(bool oui);

    // Round trips to the server before a request's answer are most of a small request's time
    // on-line. These two let the code that knows what comes next send it in fewer exchanges;
    // elsewhere (SQLite) they cost nothing and change nothing.
    //
    // `anticiper`: a plain SELECT that this connection will soon run with exactly this text and
    // these parameters. On PostgreSQL it goes with the next read of a request's shared reading
    // transaction (see grouper_lectures), after it, in the same exchange; when the code then
    // runs it (`lignes`, `premiere`, `scalaire`) the answer is given back without a statement,
    // as long as nothing changed through this connection and its tenant stayed the same
    // (`une_fois`: given back once only, for a statement that must not give the same answer
    // twice, such as taking a key from a sequence). An anticipated statement that fails only
    // ends the shared reading transaction; the code meets the failure when it runs it itself.
    // `hors_locataire`: its answer is no tenant's (a key from a sequence), so that it is still
    // given back after the tenant changed.
    void anticiper(std::string_view sql, const Params& params = {}, bool une_fois = false, bool hors_locataire = false);
    // `differer`: a statement of the open transaction whose answer the code can wait for. On
    // PostgreSQL inside a transaction it goes with the next exchange of this connection (the next
    // statement, or the COMMIT of `valider`); its failure is thrown by the call that sends it,
    // and `annuler` drops it unsent. Elsewhere it runs at once (ErreurBase thrown here). The
    // answer is in the result once `fait`.
    std::shared_ptr<const ResultatDiffere> differer(std::string_view sql, const Params& params = {});
    // PostgreSQL, in a transaction, before the statements that may decide it: the sync after its
    // COMMIT offered to the database, which decides whether the transaction gives its locks up as
    // soon as its commit is written, without waiting for the WAL's sync (a function that found one
    // of them held by another writer reads the offer, REGLAGE_SYNCHRO_OFFERTE, and runs
    // `sql_liberer_verrous_avant_synchro`). The exchange that commits it then waits for that sync
    // (see Pilote::synchro_apres_commit): `valider` still returns only once the commit is on disk,
    // while the next writer waiting for a lock this transaction held starts during the sync. A
    // transaction that decided nothing commits with its sync as any other, and the statement after
    // its COMMIT writes nothing. Without effect elsewhere.
    void synchro_si_la_base_la_demande();
    // Exchanges with the server since the connection was opened (zero on SQLite): what the tests
    // and benches of the round trips read.
    std::uint64_t echanges() const;

    // PostgreSQL, under a tenant that names a cabinet, once the on-line service declared its
    // versioned tables (db/lectures_versionnees.hpp): reads the cabinet's version of them, as a
    // read of the request's shared reading transaction. The reads anticipated so far that this
    // process keeps at the version it last saw are left out of that exchange; the version read
    // says whether they are answered from what is kept (the same) or by the database when the
    // code runs them (another one). From then on, until this connection writes, changes its
    // tenant or is given back, its plain SELECTs of those tables are answered from what is kept
    // at that version, and those it runs are kept. Not in a transaction that wrote (its reads
    // see what it wrote, which may never be committed). Elsewhere, and when the version cannot
    // be read (the failure is not passed on), nothing changes.
    void lire_version_lectures();
    // PostgreSQL: the version of `cabinet`'s versioned rows, read by a statement of the caller's
    // in the shared reading transaction (the session's read, before the tenant is known). The
    // next lire_version_lectures under that cabinet takes it without an exchange, as long as
    // nothing changed through this connection since (the same transaction, nothing written).
    void version_lue(std::int64_t cabinet, std::int64_t version);
    // The version that lire_version_lectures read and that still serves; nullopt otherwise.
    const std::optional<std::int64_t>& version_lectures() const { return version_lectures_; }
    // The database this connection belongs to: a number of its pool, unique in the process.
    std::uint64_t identite_base() const { return identite_base_; }

    // PostgreSQL only: `sql` a COPY … FROM STDIN statement, run with `donnees` (its rows in
    // COPY's text form) in the open transaction, in one exchange. Returns the rows read. Throws
    // ErreurBase (and std::logic_error outside a transaction).
    std::int64_t copier(std::string_view sql, std::string_view donnees);
    // PostgreSQL only, in the open transaction: `sql` a COPY … TO STDOUT statement, each row (in
    // COPY's text form, its end of line included) handed to `f` as it comes.
    void copier_vers(std::string_view sql, const std::function<void(std::string_view)>& f);
    // PostgreSQL only, in the open transaction: `sql` a COPY … FROM STDIN statement whose rows
    // `produire` sends a piece at a time through the function it is given (from another
    // connection's copier_vers, say): no table's rows held whole. What `produire` throws ends the
    // COPY (the transaction then failed) and propagates. Returns the rows read.
    std::int64_t copier_flux(std::string_view sql,
                             const std::function<void(const std::function<void(std::string_view)>&)>& produire);

    // Whether the table exists (in the current schema on PostgreSQL), and its
    // columns in declaration order (empty when it does not exist).
    bool table_existe(std::string_view nom);
    std::vector<std::string> colonnes(std::string_view table);

    // False once the server connection is lost (the pool then drops it).
    bool utilisable() const;

    // Sets (or, with nullopt, removes) the tenant of this connection; see
    // ContexteLocataire. On PostgreSQL a transaction already open takes the
    // new values at once (its settings are set again); otherwise they take
    // effect at the next transaction. The pool removes the tenant (and allows
    // no nesting) when the connection is given back.
    void definir_contexte(std::optional<ContexteLocataire> contexte);
    const std::optional<ContexteLocataire>& contexte() const { return contexte_; }
    // Sets (or removes) the user whose writes this connection makes: the triggers of the
    // entries' history record it. On PostgreSQL it goes with the tenant's settings of every
    // transaction (`sorvane.auteur`, transaction-local; an open one takes it at once); on SQLite
    // the connection's function sorvane_auteur() returns it. The pool removes it when the
    // connection is given back.
    void definir_auteur(std::optional<std::int64_t> auteur);
    // The tenant the mapper must add to its queries: the connection's, unless
    // the filter is switched off; nullptr when none.
    const ContexteLocataire* contexte_filtre() const;

    // A stamp that takes a new value, unique in the process, whenever this connection may have
    // changed what it reads: any `executer`, `inserer`, statement other than a plain SELECT,
    // BEGIN, COMMIT or ROLLBACK. Figures cached from this connection are valid while the
    // stamp (and the connection's address) stay the same.
    std::uint64_t generation() const { return generation_; }

private:
    void marquer_changement();
    // marquer_changement, and the open transaction has written.
    void noter_ecriture();
    bool ecrit_ = false;
    std::function<void(Connexion&)> avant_commit_;
    std::function<void(Connexion&)> garde_;
    // A write outside a transaction while a step waits for the next commit: run in a transaction
    // of its own, so that what the step writes commits with it.
    template <class F>
    auto seule_avec_etape(F&& f) -> decltype(f());
    // Runs `f` in a transaction that carries the tenant settings when the
    // connection has a tenant and no transaction is open (the shared reading one for a
    // `lecture` when grouping); runs it as is otherwise.
    template <class F>
    auto dans_le_contexte(F&& f, bool lecture) -> decltype(f());
    std::string debut_transaction() const;
    // The pool's and the tenant's settings, one statement each.
    std::vector<std::string> reglages_locataire() const;
    // Ends the shared reading transaction, if open.
    void fermer_lectures();
    // Sends the statements owed alone, before one that cannot carry them.
    void envoyer_dus();
    // One statement in the dialect, with what is owed before it (the beginning, deferred
    // statements), the anticipated reads after it when `lecture_partagee`, and its COMMIT when
    // owed: one exchange on PostgreSQL.
    struct Retour;
    Retour lancer(std::string_view sql, const Params& params, bool lecture_partagee);
    // The anticipated answer to the read of that key (cle_lecture), if any (see `anticiper`).
    std::optional<std::vector<Ligne>> anticipee(const std::string& cle);
    // The answer to this read known without the database: anticipated, or kept at the
    // connection's version (lire_version_lectures). `cle` is then set to the key under which an
    // answer of the database is to be kept, when it is (`garder`, which keeps one just read).
    std::optional<std::vector<Ligne>> connue(std::string_view sql, const Params& params, std::optional<std::string>& cle);
    void garder(const std::optional<std::string>& cle, std::shared_ptr<const std::vector<std::string>> noms,
                std::vector<std::vector<Valeur>> lignes);
    std::string prefixe_versionne() const;
    std::optional<std::int64_t> version_lectures_;
    struct VersionLue {
        std::int64_t cabinet, version;
        std::uint64_t generation;
    };
    std::optional<VersionLue> version_lue_;
    std::uint64_t identite_base_ = 0;
    // Sends the deferred statements now, alone, then `valider` COMMIT in the same exchange.
    void envoyer_differees(bool valider = false);
    struct Anticipee {
        std::string texte;  // in the dialect
        Params params;
        std::string cle;
        bool une_fois = false;
        bool hors_locataire = false;
    };
    std::vector<Anticipee> a_anticiper_;
    struct Lue {
        std::shared_ptr<const std::vector<std::string>> noms;
        std::vector<std::vector<Valeur>> lignes;
        bool une_fois = false;
        bool hors_locataire = false;
    };
    std::map<std::string, Lue> anticipees_;
    struct Differee {
        std::string texte;
        Params params;
        std::shared_ptr<ResultatDiffere> resultat;
    };
    std::vector<Differee> differees_;
    std::unique_ptr<Pilote> pilote_;
    std::optional<ContexteLocataire> contexte_;
    std::optional<std::int64_t> auteur_;
    bool imbrication_ = false;
    bool grouper_lectures_ = false;
    bool lectures_ouvertes_ = false;  // the shared reading transaction is open
    // Statements owed to the server before the next one: the beginning of a transaction with its
    // tenant, or a change of tenant in the shared reading transaction. On PostgreSQL they go in
    // one exchange with that next statement, rather than a round trip each.
    std::vector<InstructionSql> dus_;
    int profondeur_ = 0;
    std::uint64_t generation_ = 0;
    // SQLite: the file's writers in this process, and whether this connection holds their turn
    // (from the beginning of its write transaction to its end).
    std::shared_ptr<FileEcrivains> ecrivains_;
    bool tour_ = false;
    // `f` of ecrire_seule runs on the file's writer: the transaction is not this connection's to end.
    bool confiee_ = false;
    void rendre_tour();
    friend class Base;
    friend class Emprunt;
};

class Base;

// A connection borrowed from a Base. Giving it back (destruction) rolls back a
// transaction left open, so that a failed request never leaves a lock or a
// half-written change behind. Movable, not copyable; one thread at a time.
class Emprunt {
public:
    Emprunt(std::shared_ptr<Base> base, std::unique_ptr<Connexion> c, std::uint64_t generation);
    Emprunt(Emprunt&&) noexcept = default;
    Emprunt& operator=(Emprunt&&) noexcept;
    ~Emprunt();
    Connexion& operator*() const { return *c_; }
    Connexion* operator->() const { return c_.get(); }
    Connexion& connexion() const { return *c_; }

private:
    void rendre();
    std::shared_ptr<Base> base_;
    std::unique_ptr<Connexion> c_;
    std::uint64_t generation_ = 0;
};

// One database and its pool of connections. URIs:
//   "sqlite:///:memory:"                    a private in-memory database (pool of
//                                            one connection: a second borrower waits)
//   "sqlite:///" + path                      a file, created when missing; as for
//                                            SQLAlchemy, "sqlite:////abs/x.db" is
//                                            absolute and "sqlite:///x.db" relative
//   "postgresql://user[:pw]@host:port/db[?…]" any libpq connection URI
// SQLite connections use WAL, a 10 s busy timeout and enforce foreign keys.
// PostgreSQL sessions use UTF-8, ISO dates and the UTC time zone.
// Thread-safe.
class Base : public std::enable_shared_from_this<Base> {
public:
    struct Options {
        std::size_t connexions_max = 16;
        std::chrono::milliseconds attente_max{30000};
        // Idle connections kept at most: one given back beyond them is closed.
        std::size_t inactives_max = 16;
        // An idle connection unused for longer is closed (zero: kept).
        std::chrono::milliseconds inactivite_max{0};
    };

    // Makes the pool; no connection is opened before the first `emprunter`.
    // An URI of an unknown kind throws std::invalid_argument.
    static std::shared_ptr<Base> ouvrir(const std::string& uri);
    static std::shared_ptr<Base> ouvrir(const std::string& uri, Options options);

    // One pool per URI for the whole process, made at first request. These
    // pools (one per company file) keep few idle connections, close those left
    // idle a short while, and share one cap on their open connections (see
    // `configurer_pools_partages`), so that entering many sociétés never runs
    // the process out of file descriptors.
    static std::shared_ptr<Base> pour_uri(const std::string& uri);
    // Closes the cached pool of `uri` (if any) and forgets it: the next
    // pour_uri makes a new one. Use it before replacing a database file.
    static void oublier_uri(const std::string& uri);

    // Settings of the pools of `pour_uri`: `options` for the pools made after
    // the call; `plafond`, at once, for the connections open across all of
    // them (zero: none). When opening one more would pass the cap, the idle
    // connection used least recently, whatever its database, is closed first.
    // Connections on loan are never taken back: when none is idle the new one
    // is opened all the same, and the excess is closed as connections are
    // given back. The cap in force is also held under what the process's soft
    // open-file limit allows (a SQLite connection in WAL mode holds three
    // files). Defaults: 32 per pool, 16 idle, closed after 30 s idle, cap 256. A SQLite file in use
    // also has one writing connection (file_ecrivains.hpp), in the cap, closed with its last one.
    static void configurer_pools_partages(Options options, std::size_t plafond);
    // Connections open in the pools of `pour_uri` (on loan or idle).
    static std::size_t connexions_partagees();

    // Borrows a connection, opening one when none is idle and the pool is
    // not full; otherwise waits. Throws ErreurBase when the database cannot be
    // opened, std::runtime_error when no connection frees up in time.
    Emprunt emprunter();

    Dialecte dialecte() const { return dialecte_; }
    const std::string& uri() const { return uri_; }

    // Closes the idle connections; connections on loan are closed when they
    // are given back. The Base stays usable (new connections are opened; a
    // ":memory:" database starts empty again).
    void fermer();

    ~Base();

    // The idle connections and open counts that pools share (internal).
    struct Reserve;

private:
    friend class Emprunt;
    Base(std::string uri, Dialecte d, std::string cible, Options o, std::shared_ptr<Reserve> r);
    std::unique_ptr<Connexion> ouvrir_connexion();
    void rendre(std::unique_ptr<Connexion> c, std::uint64_t generation);

    std::string uri_;
    Dialecte dialecte_;
    std::string cible_;  // SQLite path or libpq URI
    Options options_;
    std::shared_ptr<Reserve> reserve_;  // its mutex guards the members below
    // Borrowers waiting for a connection, in order of arrival: a connection given back, or the
    // room to open one, goes to the first of them, never to a borrower come after it.
    struct Attente;
    std::deque<Attente*> attentes_;
    // Hands the room a closed connection left to the first borrower waiting, if any.
    void ceder_place();
    std::size_t ouvertes_ = 0;
    std::size_t inactives_ = 0;
    std::uint64_t generation_ = 0;
    // This pool's number in the process: what its connections' kept reads belong to.
    const std::uint64_t identite_;
};

template <class T>
T LigneLue::convertir(const Valeur& v, std::size_t i) const {
    try {
        return v.comme<T>();
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string(e.what()) + " (colonne « " + noms()[i] + " »)");
    }
}

template <class T>
T LigneLue::get(std::size_t i) const {
    verifier(i);
    if constexpr (est_optional<T>::value) {
        if (est_nul(i)) return std::nullopt;
        return get<typename T::value_type>(i);
    } else {
        std::int64_t n = 0;
        std::string_view t;
        if constexpr (std::same_as<T, Montant>) {
            if (entier(i, n)) return Montant::depuis_centimes(n);
        } else if constexpr (std::integral<T> && !std::same_as<T, bool>) {
            if (entier(i, n)) return static_cast<T>(n);
        } else if constexpr (std::same_as<T, std::string>) {
            if (texte(i, t)) return std::string(t);
        } else if constexpr (std::same_as<T, std::chrono::year_month_day>) {
            if (texte(i, t))
                if (auto d = texte_vers_date(t)) return *d;
        } else if constexpr (std::same_as<T, Horodatage>) {
            if (texte(i, t))
                if (auto h = texte_vers_horodatage(t)) return *h;
        }
        // Every other case, errors included, reads as `lignes` does.
        return convertir<T>(valeur(i), i);
    }
}

}  // namespace sorvane::db
