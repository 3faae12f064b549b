#include "app/db/file_ecrivains.hpp"

#include <map>

namespace sorvane::db {

namespace {
// How long the first waiter watches, awake, for a commit announced to end: about what syncing a
// commit takes on a quiet disk. Past it (a busy disk, or the commit also checkpoints the file) it
// sleeps again until woken, rather than spend a processor on yielding.
constexpr auto GUET_MAX = std::chrono::milliseconds(1);
}  // namespace

bool FileEcrivains::attendre_tour(std::chrono::milliseconds delai) {
    std::unique_lock verrou(m_);
    if (occupe_ && detenteur_ == std::this_thread::get_id()) return false;
    Attente moi;
    attentes_.push_back(&moi);
    const auto echeance = std::chrono::steady_clock::now() + delai;
    auto a_moi = [&] { return !occupe_ && attentes_.front() == &moi; };
    bool servi = false;
    for (bool guette = false;;) {
        if (a_moi()) {
            servi = true;
            break;
        }
        if (annoncee_ && !guette && attentes_.front() == &moi) {
            // Once per announcement: a yield costs little beside the commit being synced.
            guette = true;
            verrou.unlock();
            const auto fin = std::min(echeance, std::chrono::steady_clock::now() + GUET_MAX);
            while (occupe_.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < fin)
                std::this_thread::yield();
            verrou.lock();
            continue;
        }
        if (!annoncee_) guette = false;
        if (moi.cv.wait_until(verrou, echeance) == std::cv_status::timeout) {
            servi = a_moi();
            break;
        }
    }
    if (!servi) {
        // Leaving the queue must not strand the one behind.
        bool etais_premier = attentes_.front() == &moi;
        attentes_.remove(&moi);
        if (etais_premier && !occupe_ && !attentes_.empty()) attentes_.front()->cv.notify_one();
        return false;
    }
    attentes_.pop_front();
    occupe_ = true;
    detenteur_ = std::this_thread::get_id();
    return true;
}

void FileEcrivains::annoncer_fin() {
    std::lock_guard verrou(m_);
    if (!occupe_ || detenteur_ != std::this_thread::get_id()) return;
    annoncee_ = true;
    if (!attentes_.empty()) attentes_.front()->cv.notify_one();
}

void FileEcrivains::rendre_tour() {
    std::lock_guard verrou(m_);
    occupe_ = false;
    annoncee_ = false;
    detenteur_ = {};
    if (!attentes_.empty()) attentes_.front()->cv.notify_one();
}

std::shared_ptr<FileEcrivains> file_ecrivains(const std::string& chemin) {
    static std::mutex m;
    static std::map<std::string, std::weak_ptr<FileEcrivains>> files;
    std::lock_guard verrou(m);
    for (auto it = files.begin(); it != files.end();)
        it = it->second.expired() ? files.erase(it) : std::next(it);
    auto& f = files[chemin];
    auto p = f.lock();
    if (!p) {
        p = std::make_shared<FileEcrivains>();
        f = p;
    }
    return p;
}

}  // namespace sorvane::db
