// Work that a request asks for but need not wait for (the planner's statistics after a bulk
// import): it runs on a thread of its own once asked, one pass at a time. Asked again while a
// pass runs, it runs once more after it, so every request is followed by a whole pass that
// began after it; several requests meanwhile make one pass. Safe from any thread. `attendre`
// returns once no pass is asked or running; the destructor waits the same way.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace sorvane::db {

class TravailEnFond {
public:
    // What `travail` throws ends its pass and is logged under `nom` (the work as the log names
    // it); the next request still runs a pass.
    explicit TravailEnFond(std::function<void()> travail, std::string nom = "Travail en arrière-plan")
        : travail_(std::move(travail)), nom_(std::move(nom)) {}
    ~TravailEnFond();
    TravailEnFond(const TravailEnFond&) = delete;
    TravailEnFond& operator=(const TravailEnFond&) = delete;

    void demander();
    void attendre();

private:
    void passes();

    std::function<void()> travail_;
    std::string nom_;
    std::mutex verrou_;
    std::condition_variable fini_;
    bool demande_ = false, en_cours_ = false;
    std::thread fil_;
};

}  // namespace sorvane::db
