#include "app/db/file_ecrivains.hpp"

#include <map>

#include "app/db/pilote.hpp"

namespace sorvane::db {

namespace {
// How long the first waiter watches, awake, for a commit announced to end: about what syncing a
// commit takes on a quiet disk. Past it (a busy disk, or the commit also checkpoints the file) it
// sleeps again until woken, rather than spend a processor on yielding.
constexpr auto GUET_MAX = std::chrono::milliseconds(1);

std::atomic<std::uint64_t> ouverts{0};

// The queues of the files in use, by path; guarded by registre_m.
std::mutex registre_m;
std::map<std::string, std::weak_ptr<FileEcrivains>>& registre() {
    static std::map<std::string, std::weak_ptr<FileEcrivains>> r;
    return r;
}
}  // namespace

FileEcrivains::FileEcrivains(std::string chemin) : chemin_(std::move(chemin)) {}
FileEcrivains::~FileEcrivains() = default;

bool FileEcrivains::preter_ecrivain(std::unique_ptr<Pilote>& pilote) {
    std::unique_ptr<Pilote> e;
    std::uint64_t generation = 0;
    {
        std::lock_guard verrou(m_);
        if (prete_ || !pilote) return false;
        e = std::move(ecrivain_);
        generation = generation_;
    }
    if (!e) {
        // Opened outside the lock: the queue does not wait for the file system. A file closed
        // meanwhile moves the generation on, and this connection is not kept.
        try {
            e = ouvrir_sqlite(chemin_);
        } catch (const std::exception&) {
            return false;
        }
        ++ouverts;
    }
    std::lock_guard verrou(m_);
    generation_pret_ = generation;
    garee_ = std::move(pilote);
    pilote = std::move(e);
    prete_ = true;
    return true;
}

void FileEcrivains::rendre_ecrivain(std::unique_ptr<Pilote>& pilote) {
    std::unique_ptr<Pilote> a_fermer;  // closed once the lock is released
    std::lock_guard verrou(m_);
    if (!prete_) return;
    auto e = std::move(pilote);
    pilote = std::move(garee_);
    prete_ = false;
    // A transaction left open (a rollback that failed) is rolled back by closing.
    bool garder = e && e->utilisable() && !e->en_transaction() && !e->reglee && generation_pret_ == generation_ &&
                  !ecrivain_;
    if (garder)
        ecrivain_ = std::move(e);
    else
        a_fermer = std::move(e);
}

void FileEcrivains::fermer_ecrivain() {
    std::unique_ptr<Pilote> a_fermer;
    std::lock_guard verrou(m_);
    ++generation_;
    a_fermer = std::move(ecrivain_);
}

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
    std::lock_guard verrou(registre_m);
    auto& files = registre();
    for (auto it = files.begin(); it != files.end();)
        it = it->second.expired() ? files.erase(it) : std::next(it);
    auto& f = files[chemin];
    auto p = f.lock();
    if (!p) {
        p = std::make_shared<FileEcrivains>(chemin);
        f = p;
    }
    return p;
}

void fermer_ecrivain(const std::string& chemin) {
    std::shared_ptr<FileEcrivains> p;
    {
        std::lock_guard verrou(registre_m);
        auto it = registre().find(chemin);
        if (it != registre().end()) p = it->second.lock();
    }
    if (p) p->fermer_ecrivain();
}

std::uint64_t ecrivains_ouverts() { return ouverts.load(); }

}  // namespace sorvane::db
