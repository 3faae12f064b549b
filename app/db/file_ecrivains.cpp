#include "app/db/file_ecrivains.hpp"

#include <map>

namespace sorvane::db {

bool FileEcrivains::attendre_tour(std::chrono::milliseconds delai) {
    std::unique_lock verrou(m_);
    if (occupe_ && detenteur_ == std::this_thread::get_id()) return false;
    Attente moi;
    attentes_.push_back(&moi);
    auto a_moi = [&] { return !occupe_ && attentes_.front() == &moi; };
    if (!moi.cv.wait_for(verrou, delai, a_moi)) {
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

void FileEcrivains::rendre_tour() {
    std::lock_guard verrou(m_);
    occupe_ = false;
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
