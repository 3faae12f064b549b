/*
 * Runs the work on a thread started by the constructor, which alternates turns with waits on a
 * condition variable. The destructor ends it through `arret_`, guarded by `verrou_`.
 */
#include "app/db/tache_reguliere.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <exception>

#include "app/socle/journal.hpp"

namespace sorvane::db {

TacheReguliere::TacheReguliere(std::string nom, std::chrono::milliseconds premier_delai,
                               std::chrono::milliseconds intervalle, std::function<void()> tour, int priorite)
    : nom_(std::move(nom)), tour_(std::move(tour)) {
    fil_ = std::thread([this, premier_delai, intervalle, priorite] { boucle(premier_delai, intervalle, priorite); });
}

TacheReguliere::~TacheReguliere() {
    {
        // Setting the flag under the lock keeps the wake-up from falling between the thread's test
        // of `arret_` and its sleep.
        std::lock_guard l(verrou_);
        arret_ = true;
    }
    reveil_.notify_all();
    if (fil_.joinable()) fil_.join();
}

bool TacheReguliere::patienter(std::chrono::milliseconds duree) {
    std::unique_lock l(verrou_);
    // `wait_for` returns the predicate's final value, so a spurious wake-up does not shorten the
    // wait.
    return !reveil_.wait_for(l, duree, [this] { return arret_; });
}

void TacheReguliere::boucle(std::chrono::milliseconds premier_delai, std::chrono::milliseconds intervalle,
                            int priorite) {
    // Linux refuses a longer name outright instead of truncating it.
    pthread_setname_np(pthread_self(), nom_.substr(0, 15).c_str());
    // On Linux, a thread id here changes that thread alone.
    if (priorite != 0) setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), priorite);
    if (!patienter(premier_delai)) return;
    do {
        try {
            tour_();
        } catch (const std::exception& e) {
            journal::error("sorvane", nom_ + " en échec : " + e.what());
        } catch (...) {
            journal::error("sorvane", nom_ + " en échec (erreur inconnue).");
        }
    } while (patienter(intervalle));
}

}  // namespace sorvane::db
