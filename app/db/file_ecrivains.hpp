#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <optional>
#include <vector>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/db/connexion.hpp"

namespace sorvane::db {

class Pilote;

// The writers of one SQLite file within this process, served in their order of
// arrival. A file has one write lock; left to SQLite's busy handler, every waiter
// sleeps and tries again, so that the lock stands idle after each commit and the
// next writer is whoever wakes first. Here a writer waits on its own condition
// until the one before it has finished, then takes the file's lock at once.
// Other processes still meet SQLite's busy wait.
class FileEcrivains {
public:
    // Waits for this thread's turn, at most `delai`. False when it did not wait
    // (the thread already holds the turn through another connection) or gave up:
    // the caller goes on, and SQLite's own waiting decides. `groupable`: the transaction may run
    // inside the file's shared one (see `commencer`); false on a thread inside a TransactionSeule.
    bool attendre_tour(std::chrono::milliseconds delai, bool groupable = false);
    // Said by the holder of the turn as it begins its commit (or rollback): the first in the
    // queue is woken now and watches for the turn awake, so that the time it takes to be
    // scheduled again passes while the commit syncs, not after it. Without effect otherwise.
    void annoncer_fin();
    // Gives the turn up, the transaction being over (for a holder that wrote without the
    // writing connection, or none).
    void rendre_tour();

    // The file's writing connection, kept open from one writer to the next. Each new connection
    // of a file starts with an empty page cache, and after another connection's commit a
    // connection reloads the pages it reads; one connection doing all the writes keeps its pages
    // and its compiled statements warm. The holder of the turn lends it in place of its own
    // connection (`pilote`, which is kept here meanwhile) for its transaction, and gives it back
    // as the transaction ends. False (nothing changed) when the writing connection cannot be
    // opened: the holder then writes through its own connection, as any other process does.
    bool preter_ecrivain(std::unique_ptr<Pilote>& pilote);
    // Back from the holder: `pilote` gets its own connection again. The writing connection is
    // closed rather than kept when its transaction did not end, when a setting of the connection
    // was changed through it, or when the file was closed meanwhile (`fermer_ecrivain`).
    void rendre_ecrivain(std::unique_ptr<Pilote>& pilote);
    // The file is closed, replaced or deleted: its writing connection is closed now, or as it is
    // given back when a transaction holds it, so that no write goes to a file that is gone.
    void fermer_ecrivain();

    // Group commit. Each commit syncs the journal, which costs far more than a short write: the
    // writers queued behind one another share one sync. The holder of the turn begins its
    // transaction on `pilote` (lent or its own): BEGIN IMMEDIATE, or, when the writing connection
    // still holds the shared transaction of writers before it, a savepoint inside it.
    void commencer(Pilote& pilote);
    // Ends the holder's transaction and gives the turn up, in every case. `valider` false: its
    // savepoint (or its transaction) is rolled back, and only that. `valider`: its savepoint is
    // released and, when a writer that may join waits behind it (and the group is still small and
    // young), the shared transaction is handed on and this call returns only once the last of the
    // group has committed it; otherwise it commits the group now. A failed COMMIT reaches every
    // writer of the group as ErreurBase, and nothing of theirs is saved. What must not wait for
    // others commits at its end and is joined by nobody: a holder on its own connection, a
    // connection whose settings or schema it changed, a transaction that changed the référentiel
    // (see version_referentiel), a transaction held longer than a short write, a thread holding
    // another file's turn (it could wait for a writer that waits for it).
    void terminer(std::unique_ptr<Pilote>& pilote, bool valider);

    // A short write handed to the file's own writer: a thread of the file that runs the writes
    // handed to it one after the other in one transaction of the writing connection, each in a
    // savepoint of its own, and commits them together. Handing the turn from one request's thread
    // to the next made each write pay for it: the connection's pages and compiled statements
    // moved to another processor at every entry, which cost as much again as the writes, and the
    // next thread had to be scheduled before the file went on. `travail` runs on that thread
    // with the writing connection, in its savepoint: true keeps its work, false rolls it back.
    // Returns once its work is committed (true) or rolled back (false). What `travail` throws is
    // passed on here, its work rolled back; a failed COMMIT reaches every write of the
    // transaction as ErreurBase, and nothing of theirs is saved. For a caller that may hand its
    // write on (peut_confier).
    bool confier(const std::function<bool(std::unique_ptr<Pilote>&)>& travail);
    // Whether this thread's write may be handed to a file's writer: a short write
    // (TransactionCourte), not inside a TransactionSeule, from a thread that holds no file's turn
    // (the writer could wait for it).
    static bool peut_confier();
    // Writes handed on and not yet taken by the file's writer (for the tests).
    std::size_t confiees_en_attente();

    // The version of the file's référentiel: of everything in it but what saving an entry writes
    // (see declarer_tables_des_saisies). It moves on when a writer of this process that changed
    // such a row ends its turn (its transaction then commits at its end, joined by nobody), and
    // when the writing connection finds, as a holder begins on it, that another connection
    // committed to the file since it last looked (PRAGMA data_version: a write outside the turn,
    // another process). Read before a snapshot that checks a write, it tells the holder that
    // writes it whether what the checks read may have changed since. Safe from any thread.
    std::uint64_t version_referentiel() const { return version_referentiel_.load(); }
    // For the holder of the turn: whether it writes on the file's writing connection and the
    // référentiel is still at `version` (read by version_referentiel before the checks).
    bool referentiel_a_la_version(std::uint64_t version);

    // Writers waiting in the queue now (for the tests).
    std::size_t attentes();

    explicit FileEcrivains(std::string chemin);
    ~FileEcrivains();

private:
    struct Attente {
        std::condition_variable cv;
        bool groupable = false;
    };
    // The writers whose work is in the writing connection's open transaction, released and waiting
    // for its COMMIT.
    struct Groupe {
        std::condition_variable cv;
        std::size_t membres = 0;
        std::chrono::steady_clock::time_point debut;
        bool fini = false;
        std::optional<ErreurBase> erreur;
    };
    struct Confiee {
        const std::function<bool(std::unique_ptr<Pilote>&)>* travail = nullptr;
        std::condition_variable cv;
        bool fini = false;
        bool gardee = false;
        std::exception_ptr exception;
        // The writes answered with it, each woken by the one before (see servir_confiees); a write
        // leaves the chain, under m_, as it returns.
        Confiee* precedente = nullptr;
        Confiee* suivante = nullptr;
    };
    // The file's writer: takes the turn whenever writes are handed to it, and stops once none has
    // come for a while.
    void ecrire_confiees();
    void servir_confiees();
    // The writing connection kept idle, or a new one (null when it cannot be opened); with the
    // generation of the file it belongs to.
    std::unique_ptr<Pilote> prendre_ecrivain(std::uint64_t& generation);
    // Ends the turn: the writing connection back here (kept when it may serve again), `pilote`
    // back to the holder's own connection.
    void liberer(std::unique_lock<std::mutex>& verrou, std::unique_ptr<Pilote>& pilote,
                 std::vector<std::unique_ptr<Pilote>>& a_fermer);
    // Commits the open group on the writing connection `e` (the lock released meanwhile) and tells
    // its writers; the error, if any.
    std::optional<ErreurBase> valider_groupe(std::unique_lock<std::mutex>& verrou, Pilote& e);
    void finir_groupe(std::optional<ErreurBase> erreur);
    // After a commit of the writing connection, or of a holder on its own connection: the journal
    // is checkpointed by another thread.
    void apres_commit(Pilote& e);
    void checkpoints();
    // The end of a checkpoint, on the checkpointer's connection `c`, in the writers' turn (unless
    // the file was closed since `generation`).
    void finir_checkpoint(Pilote& c, std::uint64_t generation);

    std::mutex m_;
    std::list<Attente*> attentes_;  // in order of arrival
    // Written under m_; read without it by the first in the queue while it watches.
    std::atomic<bool> occupe_{false};
    bool annoncee_ = false;  // the holder has begun to end its transaction
    std::thread::id detenteur_;
    bool seul_ = false;  // the holder may not join nor be joined
    std::uint64_t tours_ = 0;  // turns given so far: the next in line watches each holder once
    std::atomic<std::uint64_t> version_referentiel_{1};

    // Used by the holder of the turn only, apart from `fermer_ecrivain` (under m_).
    const std::string chemin_;
    std::unique_ptr<Pilote> ecrivain_;  // idle here; null while lent or not yet opened
    std::unique_ptr<Pilote> garee_;     // the holder's own connection while it writes through ecrivain_
    bool prete_ = false;
    std::atomic<std::uint64_t> generation_{0};  // moved on by fermer_ecrivain (read by the checkpointer)
    std::uint64_t generation_pret_ = 0;
    std::uint64_t generation_ecrivain_ = 0;  // of the idle writing connection
    std::shared_ptr<Groupe> groupe_;  // the writing connection's open transaction, if any
    bool sauvegarde_ = false;         // the holder's work is in the savepoint of the shared transaction
    std::chrono::steady_clock::time_point debut_tour_;

    // The writes handed to the file's writer, in order of arrival (under m_).
    std::deque<Confiee*> confiees_;
    std::condition_variable cv_confiees_;
    std::thread fil_confiees_;
    bool fil_actif_ = false;

    // The checkpointer: the journal copied into the file outside the writers' turn.
    std::condition_variable cv_checkpoint_;
    bool checkpoint_du_ = false, arret_ = false;
    std::int64_t pages_demande_ = 0;  // the journal's pages at the last request
    std::thread checkpointeur_;
    // Its connection between passes (under m_; taken out by the checkpointer for a pass).
    std::unique_ptr<Pilote> checkpointeur_c_;
};

// While one lives on a thread, the transactions that thread begins on SQLite files commit alone:
// for the long ones (an import), which writers queued behind them should not wait for.
class TransactionSeule {
public:
    TransactionSeule();
    ~TransactionSeule();
    TransactionSeule(const TransactionSeule&) = delete;
    TransactionSeule& operator=(const TransactionSeule&) = delete;
};

// While one lives on a thread, the transactions that thread begins on SQLite files are short writes
// (an entry saved): the pages their savepoints may have to undo are kept in memory, where past a few
// pages SQLite writes them to a temporary file, once per writer of a shared transaction. Nothing
// else joins a transaction so begun: it is committed first.
class TransactionCourte {
public:
    TransactionCourte();
    ~TransactionCourte();
    TransactionCourte(const TransactionCourte&) = delete;
    TransactionCourte& operator=(const TransactionCourte&) = delete;
};

// The one queue of the file at `chemin` (as its Base names it), shared by every
// pool of this process that opens it.
std::shared_ptr<FileEcrivains> file_ecrivains(const std::string& chemin);
// Closes the writing connection of that file, if its queue exists (see fermer_ecrivain).
void fermer_ecrivain(const std::string& chemin);
// SQLite: the tables that saving an entry writes, itself or through its triggers; the changes of
// their rows leave Pilote::referentiel_touche alone, except the deletions of those also named in
// `suppressions_comptees` (a document deleted). Once per process, before connections open (a
// static initializer); safe from any thread.
void declarer_tables_des_saisies(std::vector<std::string> tables, std::vector<std::string> suppressions_comptees);
// Writing connections opened since the process started (for the benches and tests).
std::uint64_t ecrivains_ouverts();
// Connections open now outside the pools (the files' writing connections and checkpointers):
// the pools count them in their cap.
std::size_t ecrivains_en_service();
// Shared commits of groups of more than one writer, since the process started (benches, tests).
std::uint64_t commits_groupes();
// Commits of the files' writing connections, and the writers they committed, since the process
// started (benches): their ratio is the number of writers that shared a sync.
std::uint64_t commits_ecrivains();
std::uint64_t ecritures_commises();
// Checkpoints run by the files' checkpointers, since the process started (benches, tests).
std::uint64_t checkpoints_faits();

}  // namespace sorvane::db
