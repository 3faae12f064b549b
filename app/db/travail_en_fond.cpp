/*
 * Coalesces requests into passes through two flags under `verrou_`: `demande_` asks for a pass,
 * `en_cours_` says a thread is looping in `passes`.
 */
#include "app/db/travail_en_fond.hpp"

#include <exception>

#include "app/socle/journal.hpp"

namespace sorvane::db {

TravailEnFond::~TravailEnFond() {
    attendre();
    if (fil_.joinable()) fil_.join();
}

void TravailEnFond::demander() {
    std::lock_guard l(verrou_);
    demande_ = true;
    if (en_cours_) return;
    // Joining under the lock cannot deadlock: that thread released it after clearing `en_cours_`.
    en_cours_ = true;
    // The previous thread cleared `en_cours_` as its last step: it is ending.
    if (fil_.joinable()) fil_.join();
    fil_ = std::thread([this] { passes(); });
}

void TravailEnFond::attendre() {
    std::unique_lock l(verrou_);
    fini_.wait(l, [this] { return !en_cours_; });
}

void TravailEnFond::passes() {
    std::unique_lock l(verrou_);
    while (demande_) {
        // Cleared before the work, so a request made meanwhile survives.
        demande_ = false;
        l.unlock();
        try {
            travail_();
        } catch (const std::exception& e) {
            journal::error("sorvane", nom_ + " en échec : " + e.what());
        } catch (...) {
            journal::error("sorvane", nom_ + " en échec (erreur inconnue).");
        }
        l.lock();
    }
    en_cours_ = false;
    fini_.notify_all();
}

}  // namespace sorvane::db
