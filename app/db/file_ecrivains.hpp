#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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
    // the caller goes on, and SQLite's own waiting decides.
    bool attendre_tour(std::chrono::milliseconds delai);
    // Said by the holder of the turn as it begins its commit (or rollback): the first in the
    // queue is woken now and watches for the turn awake, so that the time it takes to be
    // scheduled again passes while the commit syncs, not after it. Without effect otherwise.
    void annoncer_fin();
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

    explicit FileEcrivains(std::string chemin);
    ~FileEcrivains();

private:
    struct Attente {
        std::condition_variable cv;
    };
    std::mutex m_;
    std::list<Attente*> attentes_;  // in order of arrival
    // Written under m_; read without it by the first in the queue while it watches.
    std::atomic<bool> occupe_{false};
    bool annoncee_ = false;  // the holder has begun to end its transaction
    std::thread::id detenteur_;

    // Used by the holder of the turn only, apart from `fermer_ecrivain` (under m_).
    const std::string chemin_;
    std::unique_ptr<Pilote> ecrivain_;  // idle here; null while lent or not yet opened
    std::unique_ptr<Pilote> garee_;     // the holder's own connection while it writes through ecrivain_
    bool prete_ = false;
    std::uint64_t generation_ = 0;  // moved on by fermer_ecrivain
    std::uint64_t generation_pret_ = 0;
};

// The one queue of the file at `chemin` (as its Base names it), shared by every
// pool of this process that opens it.
std::shared_ptr<FileEcrivains> file_ecrivains(const std::string& chemin);
// Closes the writing connection of that file, if its queue exists (see fermer_ecrivain).
void fermer_ecrivain(const std::string& chemin);
// Writing connections opened since the process started (for the benches and tests).
std::uint64_t ecrivains_ouverts();

}  // namespace sorvane::db
