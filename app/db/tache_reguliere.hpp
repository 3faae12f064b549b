// A loop of the process that runs again at a fixed interval (the hourly check of sales, the
// automatic backup) on a thread of its own, owned by whoever starts it: the destructor stops the
// waits at once, lets a turn under way end, and joins the thread, so that no turn ever runs on an
// application already destroyed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace sorvane::db {

class TacheReguliere {
public:
    // `tour` runs after `premier_delai`, then every `intervalle` after the end of the previous
    // turn. What it throws ends its turn only, logged under `nom`, which also names the thread
    // (15 characters at most are kept). `priorite` is the thread's nice value (0: unchanged).
    TacheReguliere(std::string nom, std::chrono::milliseconds premier_delai, std::chrono::milliseconds intervalle,
                   std::function<void()> tour, int priorite = 0);
    ~TacheReguliere();
    TacheReguliere(const TacheReguliere&) = delete;
    TacheReguliere& operator=(const TacheReguliere&) = delete;

private:
    // Waits `duree` unless stopped meanwhile; false once stopped.
    bool patienter(std::chrono::milliseconds duree);
    void boucle(std::chrono::milliseconds premier_delai, std::chrono::milliseconds intervalle, int priorite);

    std::string nom_;
    std::function<void()> tour_;
    std::mutex verrou_;
    std::condition_variable reveil_;
    bool arret_ = false;
    std::thread fil_;
};

}  // namespace sorvane::db
