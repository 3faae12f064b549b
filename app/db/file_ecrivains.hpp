#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace sorvane::db {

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
};

// The one queue of the file at `chemin` (as its Base names it), shared by every
// pool of this process that opens it.
std::shared_ptr<FileEcrivains> file_ecrivains(const std::string& chemin);

}  // namespace sorvane::db
