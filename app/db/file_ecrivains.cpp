#include "app/db/file_ecrivains.hpp"

#include <map>

#include "app/db/pilote.hpp"
#include "app/socle/journal.hpp"

namespace sorvane::db {

namespace {
// How long the first waiter watches, awake, for a commit announced to end (about what syncing a
// commit takes on a quiet disk), or for the end of the short write before it. Past it (a busy
// disk, or the commit also checkpoints the file) it sleeps again until woken, rather than spend a
// processor on yielding.
constexpr auto GUET_MAX = std::chrono::milliseconds(1);

// A group's bounds: each writer of it waits for those after it, so that a group stops growing
// once it holds this many writers, or once its first has waited this long.
constexpr std::size_t GROUPE_MAX = 32;
constexpr auto GROUPE_DUREE_MAX = std::chrono::milliseconds(15);
// A transaction that held the turn longer than this is no short write: it commits at its end.
constexpr auto TENUE_MAX = std::chrono::milliseconds(20);
// Journal pages past which the checkpointer copies the journal into the file (SQLite's own
// threshold for the checkpoints it runs within a commit).
constexpr std::int64_t PAGES_CHECKPOINT = 1000;
// Journal pages past which a checkpoint is finished in the writers' turn, so that the journal
// starts over (see finir_checkpoint): every few passes, as each holds the writers up for a sync of
// the file. And how long it waits for that turn; past it, the journal goes on growing until the
// next pass.
constexpr std::int64_t PAGES_FIN_CHECKPOINT = 4 * PAGES_CHECKPOINT;
constexpr auto TOUR_CHECKPOINT = std::chrono::milliseconds(1000);
// How long the file's writer waits for the turn before it refuses the writes handed to it (a
// long import ahead of them), and how long it stays once no write comes.
constexpr auto TOUR_CONFIEES = std::chrono::seconds(30);
constexpr auto REPOS_ECRIVAIN = std::chrono::seconds(5);

std::atomic<std::uint64_t> ouverts{0};
std::atomic<std::uint64_t> groupes{0};
std::atomic<std::uint64_t> commits_partages{0}, ecritures_partagees{0};
std::atomic<std::uint64_t> checkpoints_lances{0};
std::atomic<std::int64_t> en_service{0};

// Turns of files this thread holds; and whether its transactions must commit alone.
thread_local int tours_tenus = 0;
thread_local int seules = 0;
thread_local int courtes = 0;  // TransactionCourte

// The queues of the files in use, by path; guarded by registre_m.
std::mutex registre_m;
std::map<std::string, std::weak_ptr<FileEcrivains>>& registre() {
    static std::map<std::string, std::weak_ptr<FileEcrivains>> r;
    return r;
}

std::optional<ErreurBase> erreur_de(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const ErreurBase& b) {
        return b;
    } catch (const std::exception& x) {
        return ErreurBase(x.what(), "1");
    } catch (...) {
        return ErreurBase("erreur inconnue", "1");
    }
}

// A connection kept outside the pools, counted while it is open.
void fermer(std::unique_ptr<Pilote>& p) {
    if (!p) return;
    p.reset();
    --en_service;
}
}  // namespace

TransactionSeule::TransactionSeule() { ++seules; }
TransactionSeule::~TransactionSeule() { --seules; }
TransactionCourte::TransactionCourte() { ++courtes; }
TransactionCourte::~TransactionCourte() { --courtes; }

FileEcrivains::FileEcrivains(std::string chemin) : chemin_(std::move(chemin)) {}

FileEcrivains::~FileEcrivains() {
    {
        std::lock_guard verrou(m_);
        arret_ = true;
    }
    cv_checkpoint_.notify_all();
    cv_confiees_.notify_all();
    if (checkpointeur_.joinable()) checkpointeur_.join();
    if (fil_confiees_.joinable()) fil_confiees_.join();
    fermer(ecrivain_);
    fermer(checkpointeur_c_);
}

std::unique_ptr<Pilote> FileEcrivains::prendre_ecrivain(std::uint64_t& generation) {
    std::unique_ptr<Pilote> e;
    {
        std::unique_lock verrou(m_);
        // The file was closed after the group's transaction was handed on: it is committed there
        // (into the file its writers wrote to), and the connection not kept.
        if (ecrivain_ && generation_ecrivain_ != generation_) {
            if (groupe_) finir_groupe(valider_groupe(verrou, *ecrivain_));
            fermer(ecrivain_);
        }
        e = std::move(ecrivain_);
        generation = generation_;
    }
    if (e) return e;
    // Opened outside the lock: the queue does not wait for the file system. A file closed
    // meanwhile moves the generation on, and this connection is not kept.
    try {
        e = ouvrir_sqlite(chemin_);
    } catch (const std::exception&) {
        return nullptr;
    }
    ++ouverts;
    ++en_service;
    e->checkpoints_ailleurs();
    return e;
}

bool FileEcrivains::preter_ecrivain(std::unique_ptr<Pilote>& pilote) {
    {
        std::lock_guard verrou(m_);
        if (prete_ || !pilote) return false;
    }
    std::uint64_t generation = 0;
    auto e = prendre_ecrivain(generation);
    if (!e) return false;
    std::lock_guard verrou(m_);
    generation_pret_ = generation;
    garee_ = std::move(pilote);
    pilote = std::move(e);
    prete_ = true;
    return true;
}

bool FileEcrivains::peut_confier() { return courtes > 0 && seules == 0 && tours_tenus == 0; }

std::size_t FileEcrivains::confiees_en_attente() {
    std::lock_guard verrou(m_);
    return confiees_.size();
}

bool FileEcrivains::confier(const std::function<bool(std::unique_ptr<Pilote>&)>& travail) {
    Confiee moi;
    moi.travail = &travail;
    std::unique_lock verrou(m_);
    if (!fil_actif_) {
        // The last writer stopped (under m_, its last step): nothing of it is left to wait for.
        if (fil_confiees_.joinable()) fil_confiees_.join();
        fil_actif_ = true;
        fil_confiees_ = std::thread([this] { ecrire_confiees(); });
    }
    confiees_.push_back(&moi);
    cv_confiees_.notify_one();
    moi.cv.wait(verrou, [&] { return moi.fini; });
    if (moi.suivante) {
        moi.suivante->cv.notify_one();
        moi.suivante->precedente = moi.precedente;
    }
    if (moi.precedente) moi.precedente->suivante = moi.suivante;
    if (moi.exception) std::rethrow_exception(moi.exception);
    return moi.gardee;
}

void FileEcrivains::ecrire_confiees() {
    TransactionCourte courte;
    std::unique_lock verrou(m_);
    for (;;) {
        if (!cv_confiees_.wait_for(verrou, REPOS_ECRIVAIN, [&] { return !confiees_.empty() || arret_; }) || arret_) {
            fil_actif_ = false;
            return;
        }
        verrou.unlock();
        servir_confiees();
        verrou.lock();
    }
}

void FileEcrivains::servir_confiees() {
    std::vector<std::unique_ptr<Pilote>> a_fermer;
    const bool tour = attendre_tour(TOUR_CONFIEES, true);
    std::uint64_t generation = 0;
    std::unique_ptr<Pilote> e;
    if (tour) e = prendre_ecrivain(generation);
    std::unique_lock verrou(m_);
    // What cannot begin fails every write waiting: none of them is written.
    auto refuser_tout = [&](const std::exception_ptr& x) {
        for (auto* c : confiees_) {
            c->exception = x;
            c->fini = true;
            c->cv.notify_one();
        }
        confiees_.clear();
    };
    if (!e) {
        refuser_tout(std::make_exception_ptr(ErreurBase(
            tour ? "L'enregistrement n'a pas abouti : le fichier de la société ne peut être ouvert en écriture."
                 : "L'enregistrement n'a pas abouti : le fichier de la société est occupé par une autre écriture.",
            tour ? "14" : "5")));
        verrou.unlock();
        if (tour) rendre_tour();
        return;
    }
    generation_pret_ = generation;
    garee_ = nullptr;
    prete_ = true;
    verrou.unlock();
    try {
        commencer(*e);
    } catch (...) {
        verrou.lock();
        refuser_tout(std::current_exception());
        liberer(verrou, e, a_fermer);
        return;
    }

    // One write after the other, each in its savepoint, while the transaction is a short one.
    std::vector<Confiee*> faites, gardees;
    std::optional<ErreurBase> perte;  // the transaction is gone, and the work in it
    for (;;) {
        Confiee* c = nullptr;
        verrou.lock();
        const std::size_t membres = (groupe_ ? groupe_->membres : 0) + gardees.size();
        if (!confiees_.empty() && membres < GROUPE_MAX && std::chrono::steady_clock::now() - debut_tour_ < TENUE_MAX) {
            c = confiees_.front();
            confiees_.pop_front();
        }
        verrou.unlock();
        if (!c) break;
        faites.push_back(c);
        bool garder = false;
        try {
            e->executer("SAVEPOINT confiee", {});
            try {
                garder = (*c->travail)(e);
            } catch (...) {
                c->exception = std::current_exception();
                garder = false;
            }
            if (garder) {
                e->executer("RELEASE SAVEPOINT confiee", {});
            } else {
                e->executer("ROLLBACK TO SAVEPOINT confiee", {});
                e->executer("RELEASE SAVEPOINT confiee", {});
            }
        } catch (...) {
            if (!c->exception) c->exception = std::current_exception();
            perte = erreur_de(std::current_exception());
        }
        // Rolled back by the engine on an error (a full disk): everyone's work with it.
        if (!perte && !e->en_transaction())
            perte = c->exception ? erreur_de(c->exception) : std::optional<ErreurBase>(ErreurBase("transaction annulée", "1"));
        if (perte) break;
        if (garder) gardees.push_back(c);
        // What changed more than an entry's tables is committed now, joined by nobody after it.
        if (e->ddl || e->reglee || e->referentiel_touche || !e->utilisable()) break;
    }

    verrou.lock();
    if (perte) {
        const ErreurBase erreur("L'enregistrement n'a pas abouti : la transaction partagée du fichier a été annulée (" +
                                    std::string(perte->what()) + ").",
                                perte->code);
        finir_groupe(erreur);
        for (auto* c : gardees) c->exception = std::make_exception_ptr(erreur);
        gardees.clear();
        if (e->en_transaction()) {
            verrou.unlock();
            try {
                e->terminer(false);
            } catch (...) {
            }
            verrou.lock();
        }
    } else if ((groupe_ ? groupe_->membres : 0) + gardees.size() == 0) {
        // Nothing of anyone's is left in it.
        verrou.unlock();
        try {
            e->terminer(false);
        } catch (...) {
        }
        verrou.lock();
        finir_groupe(std::nullopt);
    } else {
        if (!groupe_) {
            groupe_ = std::make_shared<Groupe>();
            groupe_->debut = std::chrono::steady_clock::now();
        }
        groupe_->membres += gardees.size();
        // Its savepoints, and the group's handed on to it, commit with the transaction.
        auto erreur = valider_groupe(verrou, *e);
        finir_groupe(erreur);
        if (erreur)
            for (auto* c : gardees) c->exception = std::make_exception_ptr(*erreur);
    }
    for (auto* c : gardees) c->gardee = !c->exception;
    liberer(verrou, e, a_fermer);
    // Each answered write wakes the next: waking a thread costs the waker a call into the system,
    // which the file's writer would otherwise make for every write of the transaction before it
    // goes on with the next.
    for (std::size_t i = 0; i < faites.size(); ++i) {
        faites[i]->fini = true;
        faites[i]->precedente = i ? faites[i - 1] : nullptr;
        faites[i]->suivante = i + 1 < faites.size() ? faites[i + 1] : nullptr;
    }
    if (!faites.empty()) faites.front()->cv.notify_one();
}

void FileEcrivains::rendre_ecrivain(std::unique_ptr<Pilote>& pilote) {
    std::vector<std::unique_ptr<Pilote>> a_fermer;  // closed once the lock is released
    std::unique_lock verrou(m_);
    liberer(verrou, pilote, a_fermer);
}

void FileEcrivains::liberer(std::unique_lock<std::mutex>& verrou, std::unique_ptr<Pilote>& pilote,
                            std::vector<std::unique_ptr<Pilote>>& a_fermer) {
    (void)verrou;
    // What it changed is in the file now (or rolled back): the checks read before it are stale.
    if (pilote && std::exchange(pilote->referentiel_touche, false)) ++version_referentiel_;
    if (prete_) {
        auto e = std::move(pilote);
        pilote = std::move(garee_);
        prete_ = false;
        // An open transaction is kept only as the group's, handed on; any other (a rollback that
        // failed) is rolled back by closing.
        const bool garder = e && e->utilisable() && e->en_transaction() == (groupe_ != nullptr) && !e->reglee &&
                            generation_pret_ == generation_ && !ecrivain_;
        if (garder) {
            ecrivain_ = std::move(e);
            generation_ecrivain_ = generation_pret_;
        } else {
            if (groupe_ && e && e->en_transaction())
                finir_groupe(ErreurBase("L'enregistrement n'a pas abouti : la transaction partagée du fichier a été "
                                        "interrompue.",
                                        "1"));
            a_fermer.push_back(std::move(e));
        }
    }
    for (auto& f : a_fermer) fermer(f);
    a_fermer.clear();
    if (occupe_) --tours_tenus;
    occupe_ = false;
    annoncee_ = false;
    seul_ = false;
    sauvegarde_ = false;
    detenteur_ = {};
    if (!attentes_.empty()) attentes_.front()->cv.notify_one();
}

void FileEcrivains::fermer_ecrivain() {
    std::unique_ptr<Pilote> a_fermer;
    std::lock_guard verrou(m_);
    ++generation_;
    // A group's transaction handed on is committed by the next holder (see preter_ecrivain).
    if (!groupe_) a_fermer = std::move(ecrivain_);
    fermer(a_fermer);
    fermer(checkpointeur_c_);  // the checkpointer's, when no pass holds it
}

bool FileEcrivains::attendre_tour(std::chrono::milliseconds delai, bool groupable) {
    std::unique_lock verrou(m_);
    if (occupe_ && detenteur_ == std::this_thread::get_id()) return false;
    Attente moi;
    moi.groupable = groupable && seules == 0;
    attentes_.push_back(&moi);
    const auto echeance = std::chrono::steady_clock::now() + delai;
    auto a_moi = [&] { return !occupe_ && attentes_.front() == &moi; };
    bool servi = false;
    std::uint64_t tour_guette = 0;  // the holder this writer last watched behind its write
    for (bool guette = false;;) {
        if (a_moi()) {
            servi = true;
            break;
        }
        const bool premier = attentes_.front() == &moi;
        // Behind a short write that may hand its transaction on, the next writer watches as well:
        // were it asleep, each handover would leave the file idle for as long as the system takes
        // to schedule it again, once per entry. Once per holder, and no longer than a commit's
        // watch; a holder that writes alone (an import) is not watched.
        const bool derriere = premier && moi.groupable && occupe_ && !seul_ && !annoncee_ && tour_guette != tours_;
        if (derriere) tour_guette = tours_;
        if (derriere || (annoncee_ && !guette && premier)) {
            // Once per announcement: a yield costs little beside the commit being synced.
            if (!derriere) guette = true;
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
    seul_ = !moi.groupable;
    ++tours_;
    // The next in line wakes now, while this one writes, and watches for the turn (see above).
    if (!seul_ && !attentes_.empty() && attentes_.front()->groupable) attentes_.front()->cv.notify_one();
    ++tours_tenus;
    detenteur_ = std::this_thread::get_id();
    return true;
}

std::size_t FileEcrivains::attentes() {
    std::lock_guard verrou(m_);
    return attentes_.size();
}

void FileEcrivains::annoncer_fin() {
    std::lock_guard verrou(m_);
    if (!occupe_ || detenteur_ != std::this_thread::get_id()) return;
    annoncee_ = true;
    if (!attentes_.empty()) attentes_.front()->cv.notify_one();
}

void FileEcrivains::rendre_tour() {
    std::unique_lock verrou(m_);
    if (occupe_ && detenteur_ == std::this_thread::get_id()) --tours_tenus;
    occupe_ = false;
    annoncee_ = false;
    seul_ = false;
    detenteur_ = {};
    if (!attentes_.empty()) attentes_.front()->cv.notify_one();
}

void FileEcrivains::commencer(Pilote& p) {
    bool rejoindre = false;
    {
        std::unique_lock verrou(m_);
        // A holder that does not write through the writing connection cannot join its open
        // transaction, which holds the file's lock: it is committed first.
        if (groupe_ && !prete_ && ecrivain_) finir_groupe(valider_groupe(verrou, *ecrivain_));
        // Nor does a longer one join short writes whose undo pages are kept in memory.
        if (groupe_ && prete_ && p.en_transaction() && p.annulations_en_memoire() && courtes == 0) {
            finir_groupe(valider_groupe(verrou, p));
            annoncee_ = false;
        }
        debut_tour_ = std::chrono::steady_clock::now();
        sauvegarde_ = false;
        rejoindre = prete_ && groupe_ && p.en_transaction();
    }
    p.ddl = false;
    p.referentiel_touche = false;
    if (prete_ && !rejoindre && !p.en_transaction()) p.annulations_en_memoire(courtes > 0);
    p.executer(rejoindre ? "SAVEPOINT groupe" : "BEGIN IMMEDIATE", {});
    std::lock_guard verrou(m_);
    sauvegarde_ = rejoindre;
    // Holding the file's lock, the writing connection sees every commit made so far: one by another
    // connection since it last looked moves the référentiel on. Joining the group's transaction,
    // nobody else can have committed since it began.
    if (prete_ && !rejoindre) {
        const auto v = p.version_donnees();
        if (std::exchange(p.version_donnees_vue, v) != v) ++version_referentiel_;
    }
}

bool FileEcrivains::referentiel_a_la_version(std::uint64_t version) {
    std::lock_guard verrou(m_);
    return occupe_ && detenteur_ == std::this_thread::get_id() && prete_ && version == version_referentiel_.load();
}

std::optional<ErreurBase> FileEcrivains::valider_groupe(std::unique_lock<std::mutex>& verrou, Pilote& e) {
    annoncee_ = true;
    if (!attentes_.empty()) attentes_.front()->cv.notify_one();
    verrou.unlock();
    std::optional<ErreurBase> erreur;
    try {
        e.terminer(true);
    } catch (...) {
        erreur = erreur_de(std::current_exception());
    }
    if (e.en_transaction()) try {
            e.terminer(false);
        } catch (...) {
        }
    verrou.lock();
    if (!erreur) apres_commit(e);
    return erreur;
}

void FileEcrivains::finir_groupe(std::optional<ErreurBase> erreur) {
    auto g = std::exchange(groupe_, nullptr);
    if (!g) return;
    if (g->membres > 1 && !erreur) ++groupes;
    if (g->membres > 0 && !erreur) {
        ++commits_partages;
        ecritures_partagees += g->membres;
    }
    g->fini = true;
    g->erreur = std::move(erreur);
    g->cv.notify_all();
}

void FileEcrivains::terminer(std::unique_ptr<Pilote>& pilote, bool valider) {
    std::vector<std::unique_ptr<Pilote>> a_fermer;
    std::unique_lock verrou(m_);
    Pilote& p = *pilote;
    std::exception_ptr propre;  // the holder's own failure

    if (!prete_) {
        // On its own connection: a transaction of its own, ended as any other. Its journal is
        // then checkpointed as the writing connection's is, by the file's checkpointer: a large
        // transaction (an import) would otherwise copy its whole journal into the file inside its
        // COMMIT, and be answered seconds after its commit was synced.
        annoncee_ = true;
        if (!attentes_.empty()) attentes_.front()->cv.notify_one();
        verrou.unlock();
        bool commise = false;
        try {
            if (p.en_transaction()) {
                p.checkpoints_ailleurs(valider);
                p.terminer(valider);
                commise = valider;
            }
        } catch (...) {
            propre = std::current_exception();
        }
        p.checkpoints_ailleurs(false);
        if (p.en_transaction()) try {
                p.terminer(false);
            } catch (...) {
            }
        verrou.lock();
        if (commise) apres_commit(p);
        liberer(verrou, pilote, a_fermer);
        if (propre) std::rethrow_exception(propre);
        return;
    }

    // The holder's own part: its savepoint released or rolled back, or, first of its group, its
    // transaction rolled back or kept for the commit.
    bool perdue = false;  // the shared transaction is gone, and the work of the group with it
    verrou.unlock();
    if (sauvegarde_) {
        try {
            if (valider) {
                p.executer("RELEASE SAVEPOINT groupe", {});
            } else {
                p.executer("ROLLBACK TO SAVEPOINT groupe", {});
                p.executer("RELEASE SAVEPOINT groupe", {});
            }
        } catch (...) {
            propre = std::current_exception();
            // What cannot be told apart from the group's work is not committed with it.
            perdue = true;
        }
    } else if (!groupe_ && !valider && p.en_transaction()) {
        try {
            p.terminer(false);
        } catch (...) {
            propre = std::current_exception();
        }
    }
    verrou.lock();
    if (groupe_ && !p.en_transaction()) perdue = true;  // rolled back by the engine on an error
    const bool membre = valider && !propre && !perdue && p.en_transaction();
    if (valider && !propre && !membre)
        propre = std::make_exception_ptr(ErreurBase("L'enregistrement n'a pas abouti : la transaction du fichier a été "
                                                    "annulée.",
                                                    "1"));
    const std::size_t en_attente = (groupe_ ? groupe_->membres : 0) + (membre ? 1 : 0);

    if (perdue) {
        auto cause = propre ? erreur_de(propre) : std::nullopt;
        finir_groupe(ErreurBase("L'enregistrement n'a pas abouti : la transaction partagée du fichier a été annulée" +
                                    (cause ? " (" + std::string(cause->what()) + ")." : std::string(".")),
                                cause ? cause->code : "1"));
        liberer(verrou, pilote, a_fermer);
        if (propre) std::rethrow_exception(propre);
        return;
    }
    if (en_attente == 0) {
        // Nothing of anyone's is left in it.
        if (p.en_transaction()) {
            verrou.unlock();
            try {
                p.terminer(false);
            } catch (...) {
            }
            verrou.lock();
        }
        finir_groupe(std::nullopt);
        liberer(verrou, pilote, a_fermer);
        if (propre) std::rethrow_exception(propre);
        return;
    }

    const auto maintenant = std::chrono::steady_clock::now();
    const bool passer = !seul_ && !p.reglee && !p.ddl && !p.referentiel_touche && p.utilisable() && maintenant - debut_tour_ < TENUE_MAX &&
                        tours_tenus == 1 && generation_pret_ == generation_ && !attentes_.empty() &&
                        attentes_.front()->groupable && en_attente < GROUPE_MAX &&
                        (!groupe_ || maintenant - groupe_->debut < GROUPE_DUREE_MAX);
    if (passer) {
        if (!groupe_) {
            groupe_ = std::make_shared<Groupe>();
            groupe_->debut = maintenant;
        }
        auto g = groupe_;
        if (membre) ++g->membres;
        liberer(verrou, pilote, a_fermer);
        if (!membre) {
            if (propre) std::rethrow_exception(propre);
            return;
        }
        // Answered once the group's COMMIT is synced, not before.
        g->cv.wait(verrou, [&] { return g->fini; });
        if (g->erreur) throw ErreurBase(*g->erreur);
        return;
    }

    if (membre && !groupe_) groupe_ = std::make_shared<Groupe>();  // alone: a group of one
    if (membre) ++groupe_->membres;
    auto erreur = valider_groupe(verrou, p);
    finir_groupe(erreur);
    liberer(verrou, pilote, a_fermer);
    if (membre && erreur) throw ErreurBase(*erreur);
    if (propre) std::rethrow_exception(propre);
}

void FileEcrivains::apres_commit(Pilote& e) {
    // Counted from the last request: a journal that readers keep from starting again would
    // otherwise ask for one after every commit.
    const auto pages = e.pages_journal();
    if (pages < pages_demande_) pages_demande_ = 0;
    if (pages - pages_demande_ < PAGES_CHECKPOINT || checkpoint_du_) return;
    pages_demande_ = pages;
    checkpoint_du_ = true;
    if (!checkpointeur_.joinable()) checkpointeur_ = std::thread([this] { checkpoints(); });
    cv_checkpoint_.notify_one();
}

void FileEcrivains::checkpoints() {
    std::unique_lock verrou(m_);
    for (;;) {
        cv_checkpoint_.wait(verrou, [&] { return checkpoint_du_ || arret_; });
        if (arret_) return;
        const std::uint64_t generation = generation_.load();
        const bool finir = pages_demande_ >= PAGES_FIN_CHECKPOINT;
        std::unique_ptr<Pilote> c = std::move(checkpointeur_c_);
        verrou.unlock();
        // On a connection of its own: PASSIVE takes no writer's lock, so the
        // writers go on committing meanwhile, and the sync of the file is not in anyone's turn.
        // A file closed or replaced meanwhile is left alone.
        // Opened as an URI in mode "rw", which never creates the file: a société deleted meanwhile
        // is not made again, empty.
        std::string uri = "file:";
        for (char ch : chemin_) {
            if (ch == '%' || ch == '?' || ch == '#') {
                static const char* hex = "0123456789ABCDEF";
                uri += '%';
                uri += hex[static_cast<unsigned char>(ch) >> 4];
                uri += hex[static_cast<unsigned char>(ch) & 15];
            } else {
                uri += ch;
            }
        }
        uri += "?mode=rw";
        // The connection is kept from one pass to the next (opening one reads the whole schema
        // again), and closed with the file (fermer_ecrivain) or after a pass that failed.
        bool gardee = false;
        if (generation == generation_.load()) try {
                if (!c) {
                    c = ouvrir_sqlite(uri);
                    ++en_service;
                }
                try {
                    c->executer("PRAGMA wal_checkpoint(PASSIVE)", {});
                    ++checkpoints_lances;
                    if (finir) finir_checkpoint(*c, generation);
                    gardee = true;
                } catch (const std::exception& e) {
                    // The journal then keeps growing until a pass succeeds: say so each time.
                    journal::warning("sorvane.db", "Report du journal dans " + chemin_ + " impossible : " + e.what());
                }
            } catch (const std::exception& e) {
                journal::warning("sorvane.db", "Report du journal dans " + chemin_ + " impossible (ouverture) : " + e.what());
            }
        verrou.lock();
        if (gardee && generation == generation_.load() && !arret_) checkpointeur_c_ = std::move(c);
        if (c) {
            verrou.unlock();
            fermer(c);
            verrou.lock();
        }
        checkpoint_du_ = false;
    }
}

void FileEcrivains::finir_checkpoint(Pilote& c, std::uint64_t generation) {
    // The writers went on committing during the pass, so that it ends short of the journal's end,
    // and a journal never copied to its end never starts again from its beginning: it grows by
    // every commit, each sync then also writing the file's new size. Its last frames are copied
    // in the writers' turn, which no one writes in meanwhile (a short pass: a few commits' pages
    // and the file's sync); the next writer can then start the journal over, when no reader still
    // reads in it. Asked for as a writer that cannot join a group, so that the group under way is
    // committed rather than handed on to it.
    if (!attendre_tour(TOUR_CHECKPOINT, false)) return;
    try {
        std::unique_lock verrou(m_);
        if (groupe_ && !prete_ && ecrivain_) finir_groupe(valider_groupe(verrou, *ecrivain_));
        verrou.unlock();
        if (generation == generation_.load()) c.executer("PRAGMA wal_checkpoint(PASSIVE)", {});
    } catch (const std::exception& e) {
        journal::warning("sorvane.db", "Fin du report du journal dans " + chemin_ + " impossible : " + e.what());
    }
    rendre_tour();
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
std::size_t ecrivains_en_service() { return static_cast<std::size_t>(std::max<std::int64_t>(0, en_service.load())); }
std::uint64_t commits_groupes() { return groupes.load(); }
std::uint64_t commits_ecrivains() { return commits_partages.load(); }
std::uint64_t ecritures_commises() { return ecritures_partagees.load(); }
std::uint64_t checkpoints_faits() { return checkpoints_lances.load(); }

}  // namespace sorvane::db
