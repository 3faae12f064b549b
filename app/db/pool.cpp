// The pools of connections: a connection borrowed and given back, a database's pool and its
// settings.
#include "app/db/connexion.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <list>
#include <map>
#include <type_traits>
#include <utility>

#include "app/db/file_ecrivains.hpp"
#include "app/db/pilote.hpp"
#include "app/db/sql.hpp"

namespace sorvane::db {

// ---------------------------------------------------------------- Emprunt

Emprunt::Emprunt(std::shared_ptr<Base> base, std::unique_ptr<Connexion> c, std::uint64_t generation)
    : base_(std::move(base)), c_(std::move(c)), generation_(generation) {}

Emprunt& Emprunt::operator=(Emprunt&& autre) noexcept {
    if (this != &autre) {
        rendre();
        base_ = std::move(autre.base_);
        c_ = std::move(autre.c_);
        generation_ = autre.generation_;
    }
    return *this;
}

Emprunt::~Emprunt() { rendre(); }

void Emprunt::rendre() {
    if (!c_ || !base_) return;
    try {
        c_->permettre_imbrication(false);
        c_->avant_commit_ = nullptr;
        c_->garde_ = nullptr;
        c_->grouper_lectures(false);
        while (c_->utilisable() && c_->en_transaction()) c_->annuler();
        c_->rendre_tour();
        c_->definir_contexte(std::nullopt);
        c_->definir_auteur(std::nullopt);
    } catch (...) {
        // A connection that cannot roll back is not given back to the pool.
        c_.reset();
    }
    base_->rendre(std::move(c_), generation_);
    base_.reset();
}

// ---------------------------------------------------------------- Base

namespace {
// The settings given to pools by `regler`, by pool; guarded by reglages_m.
std::mutex reglages_m;
std::map<const Base*, ReglagesPool>& reglages_des_pools() {
    static std::map<const Base*, ReglagesPool> r;
    return r;
}
}  // namespace


using Horloge = std::chrono::steady_clock;

struct Base::Reserve {
    std::mutex m;
    std::size_t plafond = 0;  // connections open across its pools; zero: no cap
    std::size_t ouvertes = 0;
    struct Inactive {
        Base* base;
        std::unique_ptr<Connexion> connexion;
        Horloge::time_point depuis;
    };
    std::list<Inactive> inactives;  // least recently given back first
    // No idle connection outlives its pool's delay before this moment (a bound, kept as
    // connections are given back; taking one out only pushes the true moment later): until then
    // pruning need not walk the idle ones, which it would do at every loan and return.
    Horloge::time_point premiere_echeance = Horloge::time_point::max();
    void ajouter(Base* b, std::unique_ptr<Connexion> c) {
        const auto maintenant = Horloge::now();
        inactives.push_back({b, std::move(c), maintenant});
        if (auto delai = b->options_.inactivite_max; delai.count() > 0)
            premiere_echeance = std::min(premiere_echeance, maintenant + delai);
    }

    // The soft open-file limit as last read (zero: none), read again before each opening rather
    // than at every loan: only an opening can take the count of descriptors past it, and the
    // limit may be lowered while the process runs.
    std::size_t limite_fichiers = 0;
    void relire_limite() {
        rlimit l{};
        limite_fichiers = getrlimit(RLIMIT_NOFILE, &l) != 0 || l.rlim_cur == RLIM_INFINITY
                              ? 0
                              : static_cast<std::size_t>(l.rlim_cur);
    }

    // The cap in force: `plafond`, held under a quarter of the soft open-file
    // limit at three descriptors per connection, so that the central database,
    // the sockets and the logs keep the rest.
    std::size_t plafond_en_vigueur() const {
        if (plafond == 0 || limite_fichiers == 0) return plafond;
        return std::min(plafond, std::max<std::size_t>(4, limite_fichiers / 12));
    }

    // Takes an idle connection out of the reserve and out of its pool's counts;
    // the caller closes it once the lock is released.
    void retirer(std::list<Inactive>::iterator it, std::vector<std::unique_ptr<Connexion>>& a_fermer) {
        Base* b = it->base;
        --b->inactives_;
        --b->ouvertes_;
        --ouvertes;
        a_fermer.push_back(std::move(it->connexion));
        inactives.erase(it);
        b->ceder_place();
    }

    // Closes the connections idle for longer than their pool allows, then, over
    // the cap, the least recently used ones.
    void elaguer(std::vector<std::unique_ptr<Connexion>>& a_fermer, std::size_t marge = 0) {
        auto maintenant = Horloge::now();
        if (maintenant > premiere_echeance) {
            premiere_echeance = Horloge::time_point::max();
            for (auto it = inactives.begin(); it != inactives.end();) {
                auto delai = it->base->options_.inactivite_max;
                auto suivant = std::next(it);
                if (delai.count() > 0) {
                    if (maintenant - it->depuis > delai)
                        retirer(it, a_fermer);
                    else
                        premiere_echeance = std::min(premiere_echeance, it->depuis + delai);
                }
                it = suivant;
            }
        }
        // The files' writing connections hold descriptors as the pools' do.
        if (auto p = plafond_en_vigueur())
            while (!inactives.empty() && ouvertes + ecrivains_en_service() + marge > p)
                retirer(inactives.begin(), a_fermer);
    }
};

namespace {
std::mutex cache_m;
std::map<std::string, std::shared_ptr<Base>>& cache() {
    static std::map<std::string, std::shared_ptr<Base>> c;
    return c;
}

// What the pools of pour_uri share; guarded by cache_m.
Base::Options& options_partagees() {
    // As many kept idle as may be lent: a file every worker writes to gives its connections back
    // and takes them again at once, and closing the ones past a lower bound made the next requests
    // open them again (the schema read, the triggers made) for every few entries.
    static Base::Options o{32, std::chrono::milliseconds(30000), 32, std::chrono::milliseconds(30000)};
    return o;
}
const std::shared_ptr<Base::Reserve>& reserve_partagee() {
    static const std::shared_ptr<Base::Reserve> r = [] {
        auto r = std::make_shared<Base::Reserve>();
        // Room for a loan per worker of the server (web::ouvriers_par_defaut) plus the files'
        // writing connections, and still idle connections enough per file for its next requests:
        // at the cap, every new loan closes another file's idle connection, which that file then
        // opens again.
        r->plafond = 256;
        return r;
    }();
    return r;
}
}  // namespace

Base::Base(std::string uri, Dialecte d, std::string cible, Options o, std::shared_ptr<Reserve> r)
    : uri_(std::move(uri)), dialecte_(d), cible_(std::move(cible)), options_(o), reserve_(std::move(r)), identite_([] {
          static std::atomic<std::uint64_t> suivante{1};
          return suivante.fetch_add(1);
      }()) {}

// No loan is left (each holds the Base): closing its idle connections takes it out of the reserve.
Base::~Base() {
    fermer();
    std::lock_guard l(reglages_m);
    reglages_des_pools().erase(this);
}

std::shared_ptr<Base> Base::ouvrir(const std::string& uri) { return ouvrir(uri, Options{}); }

std::shared_ptr<Base> Base::ouvrir(const std::string& uri, Options options) {
    constexpr std::string_view sqlite = "sqlite:///";
    auto reserve = std::make_shared<Reserve>();
    if (uri.starts_with(sqlite)) {
        std::string chemin = uri.substr(sqlite.size());
        if (chemin.empty()) throw std::invalid_argument("URI SQLite sans chemin : " + uri);
        // A private in-memory database exists only in its one connection, which is never closed
        // for being idle.
        if (chemin == ":memory:") {
            options.connexions_max = 1;
            options.inactives_max = 1;
            options.inactivite_max = std::chrono::milliseconds(0);
        }
        return std::shared_ptr<Base>(new Base(uri, Dialecte::SQLite, chemin, options, reserve));
    }
    if (uri.starts_with("postgresql://") || uri.starts_with("postgres://"))
        return std::shared_ptr<Base>(new Base(uri, Dialecte::PostgreSQL, uri, options, reserve));
    throw std::invalid_argument("URI de base de données non reconnue");
}

std::shared_ptr<Base> Base::pour_uri(const std::string& uri) {
    std::lock_guard verrou(cache_m);
    auto& c = cache();
    auto it = c.find(uri);
    if (it != c.end()) return it->second;
    auto b = ouvrir(uri, options_partagees());
    if (b->cible_ != ":memory:") b->reserve_ = reserve_partagee();
    c.emplace(uri, b);
    return b;
}

void Base::oublier_uri(const std::string& uri) {
    std::shared_ptr<Base> b;
    {
        std::lock_guard verrou(cache_m);
        auto it = cache().find(uri);
        if (it == cache().end()) return;
        b = it->second;
        cache().erase(it);
    }
    b->fermer();
}

void Base::configurer_pools_partages(Options options, std::size_t plafond) {
    {
        std::lock_guard verrou(cache_m);
        options_partagees() = options;
    }
    const auto& r = reserve_partagee();
    std::vector<std::unique_ptr<Connexion>> a_fermer;
    std::lock_guard verrou(r->m);
    r->plafond = plafond;
    r->relire_limite();
    r->elaguer(a_fermer);
}

std::size_t Base::connexions_partagees() {
    const auto& r = reserve_partagee();
    std::lock_guard verrou(r->m);
    return r->ouvertes;
}

void regler(const Base& base, ReglagesPool r) {
    std::lock_guard l(reglages_m);
    reglages_des_pools()[&base] = std::move(r);
}

std::unique_ptr<Connexion> Base::ouvrir_connexion() {
    if (dialecte_ == Dialecte::SQLite) {
        auto c = std::make_unique<Connexion>(ouvrir_sqlite(cible_));
        if (cible_ != ":memory:") c->ecrivains_ = file_ecrivains(cible_);
        return c;
    }
    ReglagesPool r;
    {
        std::lock_guard l(reglages_m);
        auto it = reglages_des_pools().find(this);
        if (it != reglages_des_pools().end()) r = it->second;
    }
    auto c = std::make_unique<Connexion>(ouvrir_postgresql(cible_, r.silence_max, r.reglages, r.silence_sondee, r.base_repond));
    c->identite_base_ = identite_;
    if (r.a_l_ouverture) r.a_l_ouverture(*c);
    return c;
}

struct Base::Attente {
    std::condition_variable reveil;
    std::unique_ptr<Connexion> connexion;  // handed over by the borrower who gave it back
    std::uint64_t generation = 0;          // the pool's generation it was lent under
    bool place = false;                    // room to open one, already counted as open
};

void Base::ceder_place() {
    if (attentes_.empty() || ouvertes_ >= options_.connexions_max) return;
    Attente* a = attentes_.front();
    attentes_.pop_front();
    ++ouvertes_;
    ++reserve_->ouvertes;
    a->place = true;
    a->reveil.notify_one();
}

Emprunt Base::emprunter() {
    // Declared before the lock, so that connections are closed once it is released.
    std::vector<std::unique_ptr<Connexion>> a_fermer;
    std::unique_lock verrou(reserve_->m);
    auto echeance = Horloge::now() + options_.attente_max;
    // Opens a connection whose room is counted already.
    auto ouvrir_comptee = [&](std::uint64_t gen) {
        verrou.unlock();
        a_fermer.clear();
        try {
            std::unique_ptr<Connexion> c;
            try {
                c = ouvrir_connexion();
            } catch (const ErreurBase& e) {
                // SQLITE_CANTOPEN (14, whatever its extended code) is also what running out of
                // descriptors gives: the idle connections of every pool of the reserve are
                // closed, and the opening tried once more.
                if (dialecte_ != Dialecte::SQLite || (std::atoi(e.code.c_str()) & 0xff) != 14) throw;
                verrou.lock();
                bool liberees = !reserve_->inactives.empty();
                while (!reserve_->inactives.empty()) reserve_->retirer(reserve_->inactives.begin(), a_fermer);
                verrou.unlock();
                a_fermer.clear();
                if (!liberees) throw;
                c = ouvrir_connexion();
            }
            return Emprunt(shared_from_this(), std::move(c), gen);
        } catch (...) {
            verrou.lock();
            --ouvertes_;
            --reserve_->ouvertes;
            ceder_place();
            throw;
        }
    };
    // With nobody waiting before it, a borrower takes an idle connection or opens one.
    while (attentes_.empty()) {
        reserve_->elaguer(a_fermer);
        auto& inactives = reserve_->inactives;
        auto it = std::find_if(inactives.rbegin(), inactives.rend(), [this](const auto& i) { return i.base == this; });
        if (it != inactives.rend()) {
            auto c = std::move(it->connexion);
            inactives.erase(std::next(it).base());
            --inactives_;
            // A connection the server (or a proxy, on a failover) closed while it waited here
            // would fail the request that gets it: it is closed and another one taken.
            if (!c->utilisable()) {
                a_fermer.push_back(std::move(c));
                --ouvertes_;
                --reserve_->ouvertes;
                continue;
            }
            return Emprunt(shared_from_this(), std::move(c), generation_);
        }
        if (ouvertes_ >= options_.connexions_max) break;
        reserve_->relire_limite();
        reserve_->elaguer(a_fermer, 1);
        ++ouvertes_;
        ++reserve_->ouvertes;
        return ouvrir_comptee(generation_);
    }
    // Otherwise it waits its turn, behind those come before it.
    Attente a;
    attentes_.push_back(&a);
    while (!a.connexion && !a.place)
        if (a.reveil.wait_until(verrou, echeance) == std::cv_status::timeout && !a.connexion && !a.place) {
            attentes_.erase(std::find(attentes_.begin(), attentes_.end(), &a));
            throw std::runtime_error("Aucune connexion libre à la base de données dans le délai imparti");
        }
    if (a.connexion) return Emprunt(shared_from_this(), std::move(a.connexion), a.generation);
    return ouvrir_comptee(generation_);
}

void Base::rendre(std::unique_ptr<Connexion> c, std::uint64_t generation) {
    std::vector<std::unique_ptr<Connexion>> a_fermer;
    {
        std::lock_guard verrou(reserve_->m);
        if (c && c->utilisable() && generation == generation_ && !attentes_.empty()) {
            // Straight to the borrower waiting longest.
            Attente* a = attentes_.front();
            attentes_.pop_front();
            a->connexion = std::move(c);
            a->generation = generation;
            a->reveil.notify_one();
        } else if (c && c->utilisable() && generation == generation_ && inactives_ < options_.inactives_max) {
            reserve_->ajouter(this, std::move(c));
            ++inactives_;
        } else {
            // A connection lost says the server went away or restarted: the idle ones opened
            // before are as dead, and each would fail the request that borrowed it.
            if (c && !c->utilisable())
                for (auto it = reserve_->inactives.begin(); it != reserve_->inactives.end();) {
                    auto suivant = std::next(it);
                    if (it->base == this) reserve_->retirer(it, a_fermer);
                    it = suivant;
                }
            a_fermer.push_back(std::move(c));
            --ouvertes_;
            --reserve_->ouvertes;
        }
        reserve_->elaguer(a_fermer);
        ceder_place();
    }
}

void Base::fermer() {
    std::vector<std::unique_ptr<Connexion>> a_fermer;
    {
        std::lock_guard verrou(reserve_->m);
        for (auto it = reserve_->inactives.begin(); it != reserve_->inactives.end();) {
            auto suivant = std::next(it);
            if (it->base == this) reserve_->retirer(it, a_fermer);
            it = suivant;
        }
        ++generation_;
    }
    // The file's writing connection goes too: the file may be replaced or deleted next.
    if (dialecte_ == Dialecte::SQLite && cible_ != ":memory:") fermer_ecrivain(cible_);
}

}  // namespace sorvane::db
