// Migrations of company files that run on a thread of their own, so that the request that met
// an older large file answers at once (with a page that shows the progress) instead of holding
// the user for as long as the migration lasts.
//
// One migration at a time per key (the file's path): the request that finds none starts it, the
// others, and the pages that poll, read its state. Once over, its outcome stays until one
// request takes it (`prendre_fin`), so that the opening that follows learns the version the file
// had, or sees the failure. Safe from any thread. The destructor waits for the migrations still
// running (their transaction then ends as usual: committed, or rolled back on failure).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/db/migrations.hpp"

namespace sorvane::db {

struct EtatMigration {
    // A phase over: what it counted, and how long it took.
    struct PhaseFinie {
        std::string libelle, unite;
        std::int64_t faites = 0, total = 0;
        double secondes = 0;
    };

    enum class Statut { EnCours, Terminee, Echouee };
    Statut statut = Statut::EnCours;
    std::string libelle;       // the phase under way (or the last one)
    std::string unite;         // what `faites` and `total` count
    int phase = 0;             // 1 for the first phase
    int etape = 0, etapes = 0; // the migration's step under way (1 for the first) and how many it has
    std::int64_t faites = 0, total = 0;
    double lignes_par_seconde = 0;  // of the current phase, 0 until measurable
    double secondes = 0;            // since the start, until the end
    std::vector<PhaseFinie> finies;    // the phases before the current one (all of them once over)
    std::optional<int> version_avant;  // Terminee: the file's version before
    std::exception_ptr echec;          // Echouee: what the migration threw
};

class MigrationsEnFond {
public:
    // `travail` migrates and returns the file's version before; it reports to the Avancement
    // it is given and runs on the new thread.
    using Travail = std::function<int(Avancement&)>;

    MigrationsEnFond() = default;
    ~MigrationsEnFond();
    MigrationsEnFond(const MigrationsEnFond&) = delete;
    MigrationsEnFond& operator=(const MigrationsEnFond&) = delete;

    // Starts `travail` for `cle` unless a migration of that key is running; returns true when this
    // call started it. A migration over and not yet taken is replaced by the new one.
    bool lancer(const std::string& cle, Travail travail);

    // The state of the migration of `cle`, if one is known (running, or over and not taken).
    std::optional<EtatMigration> etat(const std::string& cle) const;

    // The outcome of the migration of `cle` once it is over, forgotten here; nullopt while it
    // runs or when none is known.
    std::optional<EtatMigration> prendre_fin(const std::string& cle);

private:
    struct Suivi;
    mutable std::mutex verrou_;
    std::map<std::string, std::shared_ptr<Suivi>> suivis_;
    std::vector<std::thread> fils_;
};

}  // namespace sorvane::db
