/*
 * Runs each migration on a thread of its own and lets other threads follow it through a Suivi,
 * which the map and the running thread share by shared_ptr. The thread writes its progress under
 * the Suivi's own mutex, and readers get a copy taken under the same mutex. `verrou_` guards the
 * map and the thread list; where both mutexes are held, `verrou_` is taken first.
 */
#include "app/db/migrations_en_fond.hpp"

#include <chrono>

namespace sorvane::db {

using horloge = std::chrono::steady_clock;

namespace {

double secondes_depuis(horloge::time_point t) {
    return std::chrono::duration<double>(horloge::now() - t).count();
}

}  // namespace

// What one migration tells, kept for the readers of other threads.
struct MigrationsEnFond::Suivi final : Avancement {
    mutable std::mutex verrou;
    EtatMigration etat;
    horloge::time_point debut = horloge::now(), debut_phase = debut;

    // Under `verrou`.
    void clore_phase() {
        // Phase 0 means none has begun, so the first call of `phase` records nothing. With three
        // phases, `phase` closes two and the end of the thread closes the third.
        if (etat.phase > 0)
            etat.finies.push_back({etat.libelle, etat.unite, etat.faites, etat.total, secondes_depuis(debut_phase)});
    }
    void phase(const std::string& libelle, std::int64_t total, const char* unite) override {
        std::lock_guard l(verrou);
        clore_phase();
        etat.libelle = libelle;
        etat.unite = unite;
        etat.total = total;
        etat.faites = 0;
        etat.lignes_par_seconde = 0;
        ++etat.phase;
        debut_phase = horloge::now();
    }
    void etape(int rang, int total) override {
        std::lock_guard l(verrou);
        etat.etape = rang;
        etat.etapes = total;
    }
    void lignes_faites(std::int64_t faites) override {
        std::lock_guard l(verrou);
        etat.faites = faites;
        const double s = secondes_depuis(debut_phase);
        // Below a tenth of a second the rate stays at the 0 set by `phase`; 5000 rows in 0.5 s
        // give 10000.
        if (s > 0.1) etat.lignes_par_seconde = static_cast<double>(faites) / s;
    }
    EtatMigration lire() const {
        std::lock_guard l(verrou);
        EtatMigration e = etat;
        if (e.statut == EtatMigration::Statut::EnCours) e.secondes = secondes_depuis(debut);
        return e;
    }
};

MigrationsEnFond::~MigrationsEnFond() {
    // Destroying a std::thread that is still joinable would end the program.
    for (auto& f : fils_)
        if (f.joinable()) f.join();
}

bool MigrationsEnFond::lancer(const std::string& cle, Travail travail) {
    std::lock_guard l(verrou_);
    if (auto it = suivis_.find(cle); it != suivis_.end()) {
        if (it->second->lire().statut == EtatMigration::Statut::EnCours) return false;
    }
    auto suivi = std::make_shared<Suivi>();
    suivis_[cle] = suivi;
    // The thread's own shared_ptr keeps the Suivi and its mutex alive even if `prendre_fin` erases
    // the map entry while the thread is finishing.
    fils_.emplace_back([suivi, travail = std::move(travail)] {
        EtatMigration::Statut statut = EtatMigration::Statut::Terminee;
        std::optional<int> version;
        std::exception_ptr echec;
        try {
            version = travail(*suivi);
        } catch (...) {
            // An exception leaving the thread's function would call std::terminate, so it is kept
            // for the reader.
            statut = EtatMigration::Statut::Echouee;
            echec = std::current_exception();
        }
        // One lock covers the whole outcome: a reader that sees the final status also sees its
        // version or failure.
        std::lock_guard l(suivi->verrou);
        suivi->clore_phase();
        suivi->etat.statut = statut;
        suivi->etat.version_avant = version;
        suivi->etat.echec = echec;
        suivi->etat.secondes = secondes_depuis(suivi->debut);
    });
    return true;
}

std::optional<EtatMigration> MigrationsEnFond::etat(const std::string& cle) const {
    std::lock_guard l(verrou_);
    auto it = suivis_.find(cle);
    if (it == suivis_.end()) return std::nullopt;
    return it->second->lire();
}

std::optional<EtatMigration> MigrationsEnFond::prendre_fin(const std::string& cle) {
    std::lock_guard l(verrou_);
    auto it = suivis_.find(cle);
    if (it == suivis_.end()) return std::nullopt;
    auto e = it->second->lire();
    if (e.statut == EtatMigration::Statut::EnCours) return std::nullopt;
    suivis_.erase(it);
    return e;
}

}  // namespace sorvane::db
