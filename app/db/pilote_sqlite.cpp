// SQLite driver, on the sqlite3 C library.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "app/db/creation_index.hpp"
#include "app/db/file_ecrivains.hpp"
#include "app/db/pilote.hpp"

namespace sorvane::db {

namespace {

std::atomic<std::uint64_t> ouvertures{0};

struct DeclencheursDeConnexion {
    std::mutex verrou;
    std::vector<std::pair<std::string, std::vector<std::string>>> par_table;
};
DeclencheursDeConnexion& declencheurs() {
    static DeclencheursDeConnexion d;
    return d;
}

struct TablesDesSaisies {
    std::mutex verrou;
    std::set<std::string, std::less<>> tables, suppressions_comptees;
};
TablesDesSaisies& tables_des_saisies() {
    static TablesDesSaisies t;
    return t;
}

// SQLite counts every allocation of the process under one mutex unless told not to: with many
// company files in use at once, that one mutex made the statements of all of them wait for one
// another. Set before the library's first use in the process (later, SQLite ignores it).
void configurer_sqlite() {
    static std::once_flag fait;
    std::call_once(fait, [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        sqlite3_initialize();
    });
}

// The follower of the instructions run on this thread (SuiviInstructions), if any.
thread_local const std::function<void()>* suivi_du_fil = nullptr;

class PiloteSqlite final : public Pilote {
public:
    explicit PiloteSqlite(const std::string& chemin) {
        configurer_sqlite();
        // A "file:" URI with "mode=ro" opens the file read-only: SQLite itself refuses every
        // write, and the journal mode, which is the file's, is left as it is.
        bool uri = chemin.starts_with("file:");
        bool lecture_seule = uri && chemin.find("mode=ro") != std::string::npos;
        int drapeaux = lecture_seule ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        if (uri) drapeaux |= SQLITE_OPEN_URI;
        int rc = sqlite3_open_v2(chemin.c_str(), &db_, drapeaux | SQLITE_OPEN_NOMUTEX, nullptr);
        ++ouvertures;
        if (rc != SQLITE_OK) {
            std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            sqlite3_close(db_);
            db_ = nullptr;
            throw ErreurBase("Ouverture de la base « " + chemin + " » impossible : " + msg,
                             std::to_string(rc));
        }
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_busy_handler(db_, &PiloteSqlite::attendre_verrou, nullptr);
        // In place of SQLite's own checkpoints after a commit, which do the same, so that the
        // journal's size is known and the checkpoints can be left to another connection.
        sqlite3_wal_hook(db_, &PiloteSqlite::apres_commit, this);
        {
            auto& t = tables_des_saisies();
            std::lock_guard l(t.verrou);
            tables_des_saisies_ = t.tables;
            suppressions_comptees_ = t.suppressions_comptees;
        }
        sqlite3_update_hook(db_, &PiloteSqlite::ligne_changee, this);
        fonctions_des_declencheurs();
        lecture_seule_ = lecture_seule;
        try {
            if (chemin != ":memory:" && !lecture_seule) executer("PRAGMA journal_mode=WAL", {});
            executer("PRAGMA foreign_keys=ON", {});
            // Up to 32 MiB of pages kept per connection (taken only as used): a large import or
            // export walks indexes and triggers over far more than the 2 MiB default, and would
            // read the same pages from the file again and again.
            executer("PRAGMA cache_size=-32768", {});
            reglee = false;  // the settings every connection of the file has
            installer_declencheurs();
        } catch (...) {
            sqlite3_close(db_);
            db_ = nullptr;
            throw;
        }
    }
    ~PiloteSqlite() override {
        for (auto* gardees : {&courtes_, &longues_, &moyennes_})
            for (auto& g : *gardees) sqlite3_finalize(g.st);
        if (db_) sqlite3_close_v2(db_);
    }

    Dialecte dialecte() const override { return Dialecte::SQLite; }

    Resultat executer(std::string_view sql, const Params& params) override {
        // The tables the connection's triggers need may have been made by its last statement.
        // Kept owed until they are made: a failure leaves no statement to run without them.
        if (a_installer_) {
            installer_declencheurs();
            a_installer_ = false;
        }
        if (!reglee || !ddl || !declencheurs_installes_) {
            const Tete tete(sql);
            if (!reglee && change_un_reglage(tete, sql)) reglee = true;
            if (change_le_schema(tete)) {
                ddl = true;
                if (!declencheurs_installes_) a_installer_ = true;
            }
        }
        Resultat r;
        auto* gardees = a_garder(sql, params);
        if (gardees) {
            for (std::size_t k = 0; k < gardees->size(); ++k) {
                if ((*gardees)[k].sql != sql) continue;
                // The most recent last: the oldest goes first when the list is full.
                std::rotate(gardees->begin() + k, gardees->begin() + k + 1, gardees->end());
                Remise remise{gardees->back().st};
                lier(remise.st, params);
                lancer(remise.st, r);
                return r;
            }
        }
        const char* debut = sql.data();
        const char* fin = sql.data() + sql.size();
        bool premiere = true;
        while (debut < fin) {
            sqlite3_stmt* st = nullptr;
            const char* reste = nullptr;
            int rc = sqlite3_prepare_v2(db_, debut, static_cast<int>(fin - debut), &st, &reste);
            if (rc != SQLITE_OK) echec(rc);
            debut = reste;
            if (!st) continue;  // blank or comment only
            if (!premiere && !params.empty()) {
                sqlite3_finalize(st);
                throw std::logic_error("plusieurs instructions SQL avec des paramètres");
            }
            if (gardees && premiere && seul_blanc(reste, fin)) {
                const std::size_t max = gardees == &longues_   ? LONGUES_MAX
                                        : gardees == &moyennes_ ? MOYENNES_MAX
                                                                : COURTES_MAX;
                if (gardees->size() == max) {
                    sqlite3_finalize(gardees->front().st);
                    gardees->erase(gardees->begin());
                }
                gardees->push_back({std::string(sql), st});
                Remise remise{st};
                lier(st, params);
                lancer(st, r);
                return r;
            }
            Instruction garde{st};
            if (premiere) lier(st, params);
            premiere = false;
            lancer(st, r);
        }
        if (premiere && !params.empty()) throw std::logic_error("paramètres sans instruction SQL");
        if (!r.noms) r.noms = std::make_shared<std::vector<std::string>>();
        return r;
    }

    void parcourir(std::string_view sql, const Params& params,
                   const std::function<void(const LigneLue&)>& f) override {
        // A kept statement is taken out of its list for the walk, so that nothing the walk runs
        // can finalize it, and goes back (as the most recent) when done.
        auto* gardees = a_garder(sql, params);
        sqlite3_stmt* st = nullptr;
        if (gardees)
            for (std::size_t k = 0; k < gardees->size(); ++k)
                if ((*gardees)[k].sql == sql) {
                    st = (*gardees)[k].st;
                    gardees->erase(gardees->begin() + static_cast<std::ptrdiff_t>(k));
                    break;
                }
        if (!st) {
            const char* reste = nullptr;
            int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, &reste);
            if (rc != SQLITE_OK) echec(rc);
            if (!st) throw std::logic_error("aucune instruction SQL à parcourir");
            if (!seul_blanc(reste, sql.data() + sql.size())) {
                sqlite3_finalize(st);
                throw std::logic_error("une seule instruction SQL peut être parcourue");
            }
        }
        Instruction garde{st};
        {
            Remise remise{st};
            lier(st, params);
            LigneSqlite ligne(st);
            int rc;
            while ((rc = sqlite3_step(st)) == SQLITE_ROW) f(ligne);
            if (rc != SQLITE_DONE) echec(rc);
        }
        if (!gardees) return;
        const std::size_t max = gardees == &longues_ ? LONGUES_MAX : gardees == &moyennes_ ? MOYENNES_MAX : COURTES_MAX;
        if (gardees->size() >= max) {
            sqlite3_finalize(gardees->front().st);
            gardees->erase(gardees->begin());
        }
        gardees->push_back({std::string(sql), std::exchange(garde.st, nullptr)});
    }

    std::int64_t version_donnees() override {
        auto r = executer("PRAGMA data_version", {});
        return r.lignes.empty() ? 0 : r.lignes.front().front().comme<std::int64_t>();
    }

    std::int64_t derniere_id() override { return sqlite3_last_insert_rowid(db_); }
    bool en_transaction() const override { return sqlite3_get_autocommit(db_) == 0; }
    std::int64_t pages_journal() const override { return pages_journal_; }
    void checkpoints_ailleurs(bool oui = true) override { checkpoints_ailleurs_ = oui; }
    void annulations_en_memoire(bool oui) override {
        if (oui == annulations_en_memoire_) return;
        // The temporary store holds the statement journals as well: in memory, a savepoint's
        // pages are never written to a file. A connection with temporary tables of its own is
        // `reglee` and not kept for others, so none is lost by the change; its temporary
        // triggers (the locked months', the history's) go too, and are made again before
        // anything else runs on it.
        a_installer_ = true;
        declencheurs_installes_ = false;
        if (sqlite3_exec(db_, oui ? "PRAGMA temp_store=MEMORY" : "PRAGMA temp_store=DEFAULT", nullptr, nullptr, nullptr) !=
            SQLITE_OK)
            throw ErreurBase(sqlite3_errmsg(db_), std::to_string(sqlite3_extended_errcode(db_)));
        annulations_en_memoire_ = oui;
        installer_declencheurs();
        a_installer_ = false;
    }
    bool annulations_en_memoire() const override { return annulations_en_memoire_; }
    bool utilisable() const override { return db_ != nullptr; }
private:
    // The functions the société file's triggers call: the author of the connection's writes (null
    // when none), and the refusal of a write in a locked month, whose message names the month
    // ("YYYY-MM-DD" of any day of it). Both stay out of the query planner's constant folding.
    void fonctions_des_declencheurs() {
        sqlite3_create_function_v2(db_, "sorvane_auteur", 0, SQLITE_UTF8, this, &PiloteSqlite::auteur_sql, nullptr,
                                   nullptr, nullptr);
        sqlite3_create_function_v2(db_, "sorvane_periode_verrouillee", 1, SQLITE_UTF8, nullptr,
                                   &PiloteSqlite::refus_periode_sql, nullptr, nullptr, nullptr);
        sqlite3_create_function_v2(db_, "sorvane_historique_actif", 0, SQLITE_UTF8, this,
                                   &PiloteSqlite::historique_actif_sql, nullptr, nullptr, nullptr);
        sqlite3_create_function_v2(db_, "sorvane_suspendre_historique", 1, SQLITE_UTF8, this,
                                   &PiloteSqlite::suspendre_historique_sql, nullptr, nullptr, nullptr);
        sqlite3_create_function_v2(db_, "sorvane_suivre_instructions", 1, SQLITE_UTF8, this,
                                   &PiloteSqlite::suivre_instructions_sql, nullptr, nullptr, nullptr);
        // A suspension lasts until its transaction ends, whichever way.
        sqlite3_commit_hook(db_, &PiloteSqlite::fin_transaction, this);
        sqlite3_rollback_hook(db_, &PiloteSqlite::fin_annulation, this);
    }
    // Every `pas` instructions (none when 0) the follower of the thread is called (SuiviInstructions).
    static void suivre_instructions_sql(sqlite3_context* ctx, int, sqlite3_value** v) {
        auto* p = static_cast<PiloteSqlite*>(sqlite3_user_data(ctx));
        const int pas = sqlite3_value_int(v[0]);
        sqlite3_progress_handler(p->db_, std::max(pas, 0), pas > 0 ? &PiloteSqlite::instructions_suivies : nullptr, nullptr);
        sqlite3_result_int(ctx, pas);
    }
    static int instructions_suivies(void*) {
        if (suivi_du_fil && *suivi_du_fil) try {
                (*suivi_du_fil)();
            } catch (...) {
            }
        return 0;
    }
    static void historique_actif_sql(sqlite3_context* ctx, int, sqlite3_value**) {
        sqlite3_result_int(ctx, static_cast<PiloteSqlite*>(sqlite3_user_data(ctx))->historique_suspendu_ ? 0 : 1);
    }
    static void suspendre_historique_sql(sqlite3_context* ctx, int, sqlite3_value** v) {
        auto* p = static_cast<PiloteSqlite*>(sqlite3_user_data(ctx));
        p->historique_suspendu_ = sqlite3_value_int(v[0]) != 0 && sqlite3_get_autocommit(p->db_) == 0;
        sqlite3_result_int(ctx, p->historique_suspendu_ ? 1 : 0);
    }
    static int fin_transaction(void* moi) {
        static_cast<PiloteSqlite*>(moi)->historique_suspendu_ = false;
        return 0;
    }
    // Every row changed through the connection (not those of its own temporary tables).
    static void ligne_changee(void* moi, int operation, const char* base, const char* table, sqlite3_int64) {
        auto* p = static_cast<PiloteSqlite*>(moi);
        if (p->referentiel_touche || std::string_view(base) == "temp") return;
        const std::string_view t(table);
        if (!p->tables_des_saisies_.contains(t) ||
            (operation == SQLITE_DELETE && p->suppressions_comptees_.contains(t)))
            p->referentiel_touche = true;
    }
    static void fin_annulation(void* moi) { static_cast<PiloteSqlite*>(moi)->historique_suspendu_ = false; }

    // The TEMP triggers registered for the tables this file has (declencheurs_de_connexion), made
    // once on this connection. Run straight on SQLite: they are every connection's, no setting
    // of this one.
    void installer_declencheurs() {
        if (declencheurs_installes_ || lecture_seule_ || !db_) return;
        std::vector<std::pair<std::string, std::vector<std::string>>> liste;
        {
            auto& d = declencheurs();
            std::lock_guard l(d.verrou);
            liste = d.par_table;
        }
        if (liste.empty()) return;
        bool tous = true;
        for (const auto& [table, ddl] : liste) {
            sqlite3_stmt* st = nullptr;
            bool existe = false;
            if (sqlite3_prepare_v2(db_, "SELECT 1 FROM main.sqlite_master WHERE type = 'table' AND name = ?", -1, &st,
                                   nullptr) == SQLITE_OK) {
                sqlite3_bind_text(st, 1, table.c_str(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
                existe = sqlite3_step(st) == SQLITE_ROW;
            }
            sqlite3_finalize(st);
            if (!existe) {
                tous = false;
                continue;
            }
            for (const auto& sql : ddl) {
                char* erreur = nullptr;
                if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &erreur) != SQLITE_OK) {
                    std::string m = erreur ? erreur : "";
                    sqlite3_free(erreur);
                    throw ErreurBase("Déclencheurs de la connexion impossibles : " + m, "1");
                }
            }
        }
        declencheurs_installes_ = tous;
    }
    bool lecture_seule_ = false;
    bool declencheurs_installes_ = false;
    bool a_installer_ = false;
    bool historique_suspendu_ = false;
    static void auteur_sql(sqlite3_context* ctx, int, sqlite3_value**) {
        auto* p = static_cast<PiloteSqlite*>(sqlite3_user_data(ctx));
        if (p->auteur) sqlite3_result_int64(ctx, *p->auteur);
        else sqlite3_result_null(ctx);
    }
    static void refus_periode_sql(sqlite3_context* ctx, int, sqlite3_value** v) {
        const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(v[0]));
        const std::string m = message_periode_verrouillee(t ? t : "");
        sqlite3_result_error(ctx, m.c_str(), static_cast<int>(m.size()));
    }

    // Another connection holds the file's write lock: tried again every millisecond for ten
    // seconds. SQLite's own waiting grows to a tenth of a second between tries, so that a
    // writer arriving just after another's short transaction waited far longer than the lock
    // was held.
    static int attendre_verrou(void*, int essais) {
        if (essais >= 10000) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 1;
    }

    // After each commit in WAL mode: the journal's pages, and past SQLite's usual threshold a
    // PASSIVE checkpoint, as SQLite runs it by default, unless another connection does them.
    static int apres_commit(void* moi, sqlite3* db, const char* base, int pages) {
        auto* p = static_cast<PiloteSqlite*>(moi);
        p->pages_journal_ = pages;
        if (!p->checkpoints_ailleurs_ && pages >= 1000)
            sqlite3_wal_checkpoint_v2(db, base, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        return SQLITE_OK;
    }
    std::int64_t pages_journal_ = 0;
    bool checkpoints_ailleurs_ = false;
    bool annulations_en_memoire_ = false;

    struct Instruction {
        sqlite3_stmt* st;
        ~Instruction() { sqlite3_finalize(st); }
    };
    // A kept statement made ready for its next run, whatever happened in this one. Its values
    // were bound in place: they are let go with the run, and every run binds all of its
    // parameters again (`lier` checks the count).
    struct Remise {
        sqlite3_stmt* st;
        ~Remise() {
            sqlite3_reset(st);
            sqlite3_clear_bindings(st);
        }
    };
    // Compiled statements kept for the next run of the same text: compiling costs as much as
    // running a small query (an insert into a table with triggers, far more: their code is
    // compiled with it), and requests send the same texts again and again. Statements with
    // parameters (the others are DDL and settings, run once, but for the few that run around
    // every transaction: see de_transaction); among them the long texts of bulk writers, a few of
    // them, the short ones of a few values, and a few of those between, such as an entry's lines
    // inserted in one statement, a text for each number of lines. Lists of ids of every length
    // pass through the last without pushing the short ones out.
    struct Gardee {
        std::string sql;
        sqlite3_stmt* st;
    };
    static constexpr std::size_t TAILLE_LONGUE = 4096, LONGUES_MAX = 4, COURTES_MAX = 64, PARAMETRES_MAX = 24,
                                 MOYENNES_MAX = 8;
    std::vector<Gardee> longues_, courtes_, moyennes_;

    std::vector<Gardee>* a_garder(std::string_view sql, const Params& params) {
        if (params.empty()) return de_transaction(sql) ? &courtes_ : nullptr;
        if (sql.size() >= TAILLE_LONGUE) return &longues_;
        return params.size() <= PARAMETRES_MAX ? &courtes_ : &moyennes_;
    }

    // Also the savepoints of the writes handed to a file's writer, the read that takes a
    // snapshot's moment and the look for other connections' commits, run at every snapshot and
    // every turn.
    static bool de_transaction(std::string_view sql) {
        return sql == "BEGIN IMMEDIATE" || sql == "BEGIN" || sql == "COMMIT" || sql == "ROLLBACK" ||
               sql == "SAVEPOINT groupe" || sql == "RELEASE SAVEPOINT groupe" || sql == "ROLLBACK TO SAVEPOINT groupe" ||
               sql == "SAVEPOINT confiee" || sql == "RELEASE SAVEPOINT confiee" || sql == "ROLLBACK TO SAVEPOINT confiee" ||
               sql == "SELECT count(*) FROM sqlite_master" || sql == "PRAGMA data_version";
    }

    // The first characters of a statement past its leading blanks, in capitals: what it does is
    // read from its first words (read once per statement, without an allocation).
    struct Tete {
        char c[40];
        std::size_t n = 0;
        explicit Tete(std::string_view sql) {
            auto debut = sql.find_first_not_of(" \t\r\n");
            if (debut == std::string_view::npos) return;
            for (std::size_t i = debut; i < sql.size() && n < sizeof c; ++i)
                c[n++] = static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i])));
        }
        std::string_view vue() const { return {c, n}; }
    };

    static bool change_le_schema(const Tete& tete) {
        const auto t = tete.vue();
        return t.starts_with("CREATE") || t.starts_with("DROP") || t.starts_with("ALTER");
    }

    // Whether `sql` may change a setting of the connection rather than the file's contents. Read
    // broadly: a false yes only keeps a connection out of the exchange. The file's version and
    // checkpoints are the file's, not the connection's.
    static bool change_un_reglage(const Tete& tete, std::string_view sql) {
        const auto t = tete.vue();
        if (t.starts_with("ATTACH") || t.starts_with("DETACH") || t.starts_with("CREATE TEMP")) return true;
        if (!t.starts_with("PRAGMA")) return false;
        if (t.find("USER_VERSION") != std::string_view::npos || t.find("WAL_CHECKPOINT") != std::string_view::npos)
            return false;
        return sql.find_first_of("=(") != std::string_view::npos;
    }

    static bool seul_blanc(const char* debut, const char* fin) {
        for (; debut < fin; ++debut)
            if (!std::isspace(static_cast<unsigned char>(*debut)) && *debut != ';') return false;
        return true;
    }

    // Runs the bound statement `st` to its end; its rows and change count go to `r`.
    void lancer(sqlite3_stmt* st, Resultat& r) {
        r = Resultat{};
        // The columns are read after the first step: a kept statement is compiled again there
        // when the schema changed, and "SELECT *" may then name more columns.
        int rc = sqlite3_step(st);
        int n = sqlite3_column_count(st);
        auto noms = std::make_shared<std::vector<std::string>>();
        for (int i = 0; i < n; ++i) noms->push_back(sqlite3_column_name(st, i));
        r.noms = noms;
        for (; rc == SQLITE_ROW; rc = sqlite3_step(st)) {
            std::vector<Valeur> ligne;
            ligne.reserve(n);
            for (int i = 0; i < n; ++i) ligne.push_back(lire(st, i));
            r.lignes.push_back(std::move(ligne));
        }
        if (rc != SQLITE_DONE) echec(rc);
        r.modifiees = sqlite3_changes64(db_);
    }

    // The current row of a statement, read in place.
    class LigneSqlite final : public LigneLue {
    public:
        explicit LigneSqlite(sqlite3_stmt* st) : st_(st), n_(sqlite3_column_count(st)) {
            for (int i = 0; i < n_; ++i) noms_.push_back(sqlite3_column_name(st, i));
        }
        std::size_t taille() const override { return static_cast<std::size_t>(n_); }
        const std::vector<std::string>& noms() const override { return noms_; }
        bool est_nul(std::size_t i) const override {
            verifier(i);
            return sqlite3_column_type(st_, static_cast<int>(i)) == SQLITE_NULL;
        }
        Valeur valeur(std::size_t i) const override {
            verifier(i);
            return lire(st_, static_cast<int>(i));
        }

    protected:
        bool entier(std::size_t i, std::int64_t& n) const override {
            if (sqlite3_column_type(st_, static_cast<int>(i)) != SQLITE_INTEGER) return false;
            n = sqlite3_column_int64(st_, static_cast<int>(i));
            return true;
        }
        bool texte(std::size_t i, std::string_view& t) const override {
            if (sqlite3_column_type(st_, static_cast<int>(i)) != SQLITE_TEXT) return false;
            auto p = reinterpret_cast<const char*>(sqlite3_column_text(st_, static_cast<int>(i)));
            t = std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st_, static_cast<int>(i))));
            return true;
        }

    private:
        sqlite3_stmt* st_;
        int n_;
        std::vector<std::string> noms_;
    };

    [[noreturn]] void echec(int rc) {
        int etendu = sqlite3_extended_errcode(db_);
        throw ErreurBase(sqlite3_errmsg(db_), std::to_string(etendu ? etendu : rc));
    }

    // Texts and bytes are bound in place, not copied: `params` outlives every step of the run,
    // and a kept statement is bound again before its next step.
    void lier(sqlite3_stmt* st, const Params& params) {
        int attendus = sqlite3_bind_parameter_count(st);
        if (attendus != static_cast<int>(params.size()))
            throw std::logic_error("la requête attend " + std::to_string(attendus) + " paramètre(s), " +
                                   std::to_string(params.size()) + " fourni(s)");
        for (int i = 0; i < attendus; ++i) {
            const auto& v = params[i].variante();
            int rc = SQLITE_OK;
            if (std::holds_alternative<std::monostate>(v))
                rc = sqlite3_bind_null(st, i + 1);
            else if (auto n = std::get_if<std::int64_t>(&v))
                rc = sqlite3_bind_int64(st, i + 1, *n);
            else if (auto d = std::get_if<double>(&v))
                rc = sqlite3_bind_double(st, i + 1, *d);
            else if (auto b = std::get_if<bool>(&v))
                rc = sqlite3_bind_int64(st, i + 1, *b ? 1 : 0);
            else if (auto s = std::get_if<std::string>(&v))
                rc = sqlite3_bind_text64(st, i + 1, s->data(), s->size(), SQLITE_STATIC, SQLITE_UTF8);
            else if (auto o = std::get_if<Octets>(&v))
                // An empty byte string has no data pointer, which SQLite would bind as NULL.
                rc = o->empty() ? sqlite3_bind_zeroblob(st, i + 1, 0)
                                : sqlite3_bind_blob64(st, i + 1, o->data(), o->size(), SQLITE_STATIC);
            if (rc != SQLITE_OK) echec(rc);
        }
    }

    static Valeur lire(sqlite3_stmt* st, int i) {
        switch (sqlite3_column_type(st, i)) {
            case SQLITE_INTEGER:
                return Valeur(static_cast<std::int64_t>(sqlite3_column_int64(st, i)));
            case SQLITE_FLOAT:
                return Valeur(sqlite3_column_double(st, i));
            case SQLITE_NULL:
                return Valeur();
            case SQLITE_BLOB: {
                auto p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, i));
                int n = sqlite3_column_bytes(st, i);
                return Valeur(p ? Octets(p, p + n) : Octets{});
            }
            default: {
                auto p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                int n = sqlite3_column_bytes(st, i);
                return Valeur(std::string(p ? p : "", static_cast<std::size_t>(n)));
            }
        }
    }

    sqlite3* db_ = nullptr;
    std::set<std::string, std::less<>> tables_des_saisies_, suppressions_comptees_;
};

}  // namespace

std::uint64_t ouvertures_sqlite() { return ouvertures.load(); }

SuiviInstructions::SuiviInstructions(Connexion& c, int pas, std::function<void()> f) : c_(c), f_(std::move(f)) {
    if (c_.dialecte() != Dialecte::SQLite) return;
    suivi_du_fil = &f_;
    c_.lignes("SELECT sorvane_suivre_instructions(?)", {std::max(pas, 1)});
}

SuiviInstructions::~SuiviInstructions() {
    if (c_.dialecte() != Dialecte::SQLite) return;
    suivi_du_fil = nullptr;
    try {
        c_.lignes("SELECT sorvane_suivre_instructions(0)");
    } catch (...) {
        // A connection lost meanwhile has no handler left to remove.
    }
}

void declencheurs_de_connexion(std::string table, std::vector<std::string> ddl) {
    auto& d = declencheurs();
    std::lock_guard l(d.verrou);
    d.par_table.emplace_back(std::move(table), std::move(ddl));
}

void declarer_tables_des_saisies(std::vector<std::string> tables, std::vector<std::string> suppressions_comptees) {
    auto& t = tables_des_saisies();
    std::lock_guard l(t.verrou);
    t.tables.insert(tables.begin(), tables.end());
    t.suppressions_comptees.insert(suppressions_comptees.begin(), suppressions_comptees.end());
}

std::unique_ptr<Pilote> ouvrir_sqlite(const std::string& chemin) {
    return std::make_unique<PiloteSqlite>(chemin);
}

}  // namespace sorvane::db
