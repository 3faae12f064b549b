// PostgreSQL driver, on libpq. Results are read in text form and converted by
// column type: integers, reals, booleans, byte strings (BYTEA, hex form), and
// everything else (dates,
// timestamps, numeric, text) as text, which Valeur reads back exactly
// (microseconds of timestamps included).
#include <libpq-fe.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cerrno>
#include <cstdio>

#include <charconv>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <utility>
#include <unordered_map>
#include <unordered_set>

#include "app/db/pilote.hpp"
#include "app/db/sql.hpp"

namespace sorvane::db {

namespace {

// Type oids of the catalogue (pg_type.h is not part of the client headers).
constexpr Oid OID_BOOL = 16, OID_BYTEA = 17, OID_INT8 = 20, OID_INT2 = 21, OID_INT4 = 23, OID_OID = 26,
              OID_FLOAT4 = 700, OID_FLOAT8 = 701;

void sans_notices(void*, const char*) {}

std::atomic<std::uint64_t> echanges_du_processus{0};

// A server connection (a backend) outlives its transactions, and a transaction pooler lends it to
// one client after the other; whatever is prepared on it stays there for whoever comes next. Each
// backend our statements were prepared on carries a mark of its own, a setting of its session
// (`sorvane.session_serveur`) that a transaction finds there whichever client it came from; this
// process keeps, per mark, the statements it prepared on that backend. A backend whose session is
// reset (DISCARD ALL, RESET ALL) loses its mark, and its statements are prepared again under a new
// one. The names and marks carry a number drawn at the start of the process, so that neither meets
// the statements another process (or an earlier one of the same pid) left on a backend.
// Past their bound, the statement used least lately makes room for the new one.
struct SessionServeur {
    static constexpr std::size_t PREPARES_MAX = 400, VUES_MAX = 4000;
    struct Prepare {
        std::string nom;
        std::uint64_t usage = 0;
    };
    std::mutex m;
    std::unordered_map<std::string, Prepare> prepares;  // statement and parameter types -> name
    std::unordered_set<std::string> vues;               // statements run once, not prepared yet
    std::uint64_t horloge = 0;

    const std::string* nom_de(const std::string& cle) {
        auto it = prepares.find(cle);
        if (it == prepares.end()) return nullptr;
        it->second.usage = ++horloge;
        return &it->second.nom;
    }
    // What was prepared is no longer known to be there.
    void oublier() {
        prepares.clear();
        vues.clear();
    }
    // A statement is prepared the second time it is met.
    bool deja_vue(const std::string& cle) {
        if (vues.size() >= VUES_MAX) vues.clear();
        return !vues.insert(cle).second;
    }
    // The statement to deallocate to make room, out of those the exchange does not run: its key.
    std::optional<std::string> a_liberer(const std::vector<std::string>& gardes) {
        const Prepare* vieux = nullptr;
        const std::string* cle = nullptr;
        for (const auto& [c, p] : prepares)
            if ((!vieux || p.usage < vieux->usage) && std::find(gardes.begin(), gardes.end(), p.nom) == gardes.end()) {
                vieux = &p;
                cle = &c;
            }
        if (!cle) return std::nullopt;
        return *cle;
    }
};
std::mutex sessions_serveur_m;
std::unordered_map<std::string, std::shared_ptr<SessionServeur>>& sessions_serveur() {
    static std::unordered_map<std::string, std::shared_ptr<SessionServeur>> s;
    return s;
}
const std::string& graine_du_processus() {
    static const std::string g = [] {
        std::random_device r;
        const std::uint64_t n = (std::uint64_t(r()) << 32) ^ r() ^ (std::uint64_t(getpid()) << 16);
        char t[17];
        std::snprintf(t, sizeof t, "%016llx", static_cast<unsigned long long>(n));
        return std::string(t);
    }();
    return g;
}
std::atomic<std::uint64_t> numero_du_processus{0};
std::string nom_unique(const char* prefixe) {
    return prefixe + graine_du_processus() + "_" + std::to_string(++numero_du_processus);
}

class PilotePostgresql final : public Pilote {
public:
    PilotePostgresql(const std::string& uri, std::chrono::milliseconds silence_max, const Reglages& demandes,
                     std::chrono::milliseconds silence_sondee, std::function<bool()> base_repond)
        : silence_max_(silence_max), silence_sondee_(silence_sondee), base_repond_(std::move(base_repond)) {
        if (!base_repond_ || silence_sondee_.count() <= 0 || silence_sondee_ >= silence_max_) silence_sondee_ = {};
        // Keywords are read in order, the last one given wins: the defaults come before the
        // address, which may change them; the encoding after it, as the driver reads only UTF-8.
        // The encoding is a start-up parameter, which a pooler keeps for this client whatever
        // server connection it lends; a SET would stay on one server connection only.
        const char* cles[] = {"connect_timeout", "keepalives", "keepalives_idle", "keepalives_interval",
                              "keepalives_count", "tcp_user_timeout", "fallback_application_name", "dbname",
                              "client_encoding", nullptr};
        const char* valeurs[] = {"10", "1", "30", "10", "3", "60000", "sorvane", uri.c_str(), "UTF8", nullptr};
        conn_ = PQconnectdbParams(cles, valeurs, 1);
        if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
            std::string msg = conn_ ? PQerrorMessage(conn_) : "mémoire insuffisante";
            if (conn_) PQfinish(conn_);
            conn_ = nullptr;
            throw ErreurBase("Connexion PostgreSQL impossible : " + msg, "08001");
        }
        PQsetNoticeProcessor(conn_, sans_notices, nullptr);
        if (std::string_view(pg_encoding_to_char(PQclientEncoding(conn_))) != "UTF8") {
            PQfinish(conn_);
            conn_ = nullptr;
            throw ErreurBase("Encodage UTF8 refusé par le serveur", "08001");
        }
        // A société's rows are read again and again, so they stay in memory: an index probe costs
        // little more than a sequential read. With the default cost of a random read (4, made for
        // spinning disks) the planner would rather read all of a société's lines than probe the
        // index for the few hundred entries of a page.
        Reglages propres{{"DateStyle", "ISO, YMD"}, {"TimeZone", "UTC"}, {"random_page_cost", "1.1"}};
        reconnaitre_connexion_directe();
        if (demandes.empty()) {
            executer("SET DateStyle TO ISO, YMD; SET TIME ZONE 'UTC'; SET random_page_cost = 1.1", {});
            return;
        }
        // Nothing is SET for the session: through a transaction pooler it would stay on one server
        // connection that other clients then get. Connexion begins each transaction with these.
        reglages = std::move(propres);
        reglages.insert(reglages.end(), demandes.begin(), demandes.end());
    }
    ~PilotePostgresql() override {
        if (conn_) PQfinish(conn_);
    }

    Dialecte dialecte() const override { return Dialecte::PostgreSQL; }

    Resultat executer(std::string_view sql, const Params& params) override {
        exiger();
        std::string texte(sql);
        int envoye = 0;
        // A transaction begun by a script reads its server connection's mark last, in the same
        // message (which a pooler runs on one server connection): after the BEGIN and whatever
        // must come first in a transaction.
        const bool lire_marque = !directe_ && params.empty() && commence_transaction(texte);
        // A mark given in the transaction (or after a savepoint) is undone by the rollback (to it),
        // while the statements prepared under it stay: it is given again after it, in the same
        // message, which a pooler runs on the same server connection.
        const bool redonner = params.empty() && !marque_donnee_.empty() && texte.starts_with("ROLLBACK");
        const bool avec_marque = lire_marque || redonner;
        // A session reset drops what was prepared on it: on a connection of its own, which reads
        // no mark that would tell, it is forgotten as the reset goes.
        if (directe_ && params.empty() && remet_la_session_a_zero(texte)) oublier_les_prepares();
        if (avec_marque) {
            envoye = PQsendQuery(conn_, (texte + "; " + (redonner ? donner_la_marque(marque_donnee_) : lire_la_marque())).c_str());
        } else if (params.empty()) {
            envoye = PQsendQuery(conn_, texte.c_str());
        } else {
            ParamsTexte p(params);
            if (auto nom = prepare_(texte, p))
                envoye = PQsendQueryPrepared(conn_, nom->c_str(), p.nombre(), p.valeurs.data(), nullptr, nullptr, 0);
            else
                envoye = PQsendQueryParams(conn_, texte.c_str(), p.nombre(), p.types.data(), p.valeurs.data(), nullptr,
                                           nullptr, 0);
        }
        if (!envoye) throw erreur(nullptr);
        compter();
        PGresult* res = recevoir(avec_marque);
        apres_echange();
        return convertir(res);
    }

    Resultat executer_apres(const std::vector<Instruction>& avant, std::string_view sql, const Params& params,
                            const std::vector<std::string>& apres_demandes) override {
        exiger();
        // Without parameters `sql` may be a script, which only the simple protocol runs.
        if ((avant.empty() && apres_demandes.empty()) || params.empty() || PQpipelineStatus(conn_) != PQ_PIPELINE_OFF) {
            // Those without parameters one after the other in one exchange, unless a pipeline is open.
            if (PQpipelineStatus(conn_) == PQ_PIPELINE_OFF) executer_suite(avant);
            else for (const auto& a : avant) executer(a.sql, a.params);
            auto r = executer(sql, params);
            for (const auto& a : apres_demandes) a == "COMMIT" ? terminer(true) : void(executer(a, {}));
            return r;
        }
        std::vector<Instruction> lot(avant);
        lot.push_back({std::string(sql), params});
        for (const auto& a : apres_demandes) {
            lot.push_back({a, {}});
            if (a == "COMMIT" && synchro_apres_commit) lot.push_back(synchro());
        }
        auto issues = pipeline_marque(std::move(lot));
        apres_echange();
        for (auto& i : issues)
            if (i.erreur) throw *i.erreur;
        return std::move(issues[avant.size()].resultat);
    }

    std::vector<Issue> executer_lot(const std::vector<Instruction>& demandes, bool valider,
                                    std::optional<ErreurBase>* echec_commit = nullptr) override {
        exiger();
        std::vector<Instruction> lot = demandes;
        if (valider) lot.push_back({"COMMIT", {}});
        if (valider && synchro_apres_commit) lot.push_back(synchro());
        auto issues = pipeline_marque(std::move(lot));
        apres_echange();
        const std::size_t n = demandes.size();
        for (std::size_t i = n; i < issues.size(); ++i) {
            if (!issues[i].erreur) continue;
            if (!echec_commit) throw *issues[i].erreur;
            *echec_commit = *issues[i].erreur;
            break;
        }
        issues.resize(n);
        return issues;
    }

    void copier_vers(std::string_view sql, const std::function<void(std::string_view)>& f) override {
        commencer_copie(sql, PGRES_COPY_OUT);
        // Every row is read, whatever `f` does, so that the connection is ready for the next
        // statement; what it threw is thrown then.
        std::exception_ptr echec_appel;
        // Without a bound on the server's silence, libpq waits for each row itself.
        const bool borne = silence_max_.count() > 0;
        auto depuis = Horloge::now(), sonde = depuis;  // no health check here
        for (;;) {
            char* ligne = nullptr;
            const int n = PQgetCopyData(conn_, &ligne, borne ? 1 : 0);
            if (n > 0) {
                if (!echec_appel) try {
                        f(std::string_view(ligne, static_cast<std::size_t>(n)));
                    } catch (...) {
                        echec_appel = std::current_exception();
                    }
                PQfreemem(ligne);
            } else if (n == 0) {
                depuis = Horloge::now();  // the silence counted from here, whatever `f` took
                if (!attendre_des_octets(depuis, sonde, false)) throw erreur(nullptr);
            } else {
                break;  // -1: the end; -2: a failure, which the result says
            }
        }
        PGresult* fin = recevoir();
        apres_echange();
        convertir(fin);
        if (echec_appel) std::rethrow_exception(echec_appel);
    }

    std::int64_t copier_flux(std::string_view sql,
                             const std::function<void(const std::function<void(std::string_view)>&)>& produire) override {
        commencer_copie(sql, PGRES_COPY_IN);
        bool envoye = true;
        std::exception_ptr echec_appel;
        try {
            produire([&](std::string_view morceau) {
                if (!envoye) return;
                envoye = PQputCopyData(conn_, morceau.data(), static_cast<int>(morceau.size())) == 1;
            });
        } catch (...) {
            echec_appel = std::current_exception();
        }
        // A failure of the rows' producer ends the COPY refused: nothing of it is kept.
        const int fini = echec_appel ? PQputCopyEnd(conn_, "copie interrompue") : envoye ? PQputCopyEnd(conn_, nullptr) : -1;
        if (!envoye || fini != 1) {
            auto e = erreur(nullptr);
            PQclear(recevoir());
            apres_echange();
            if (echec_appel) std::rethrow_exception(echec_appel);
            throw e;
        }
        PGresult* fin = recevoir();
        apres_echange();
        if (echec_appel) {
            PQclear(fin);
            std::rethrow_exception(echec_appel);
        }
        return convertir(fin).modifiees;
    }

    std::uint64_t echanges() const override { return echanges_; }

    void terminer(bool valider) override {
        exiger();
        std::string sql = valider ? "COMMIT" : "ROLLBACK";
        if (!valider) {
            executer(sql, {});
            return;
        }
        // The COMMIT and its sync answered apart, in one exchange: a failed sync is told from a
        // failed COMMIT.
        if (synchro_apres_commit) {
            executer_lot({}, true);
            return;
        }
        exiger();
        try {
            executer(sql, {});
        } catch (const ErreurBase& e) {
            // Lost once the COMMIT is on its way: its outcome is unknown.
            if (lien_coupe(e.code)) throw issue_inconnue(e);
            throw;
        }
    }

    void parcourir(std::string_view sql, const Params& params,
                   const std::function<void(const LigneLue&)>& f) override {
        exiger();
        // A stream lasts as long as its reader takes (an export written as its rows come), which
        // the statement timeout of the transaction would cut: it is lifted for the stream alone. A
        // server gone silent is still given up after `silence_max_`.
        const std::string* delai = nullptr;
        for (const auto& [nom, valeur] : reglages)
            if (nom == "statement_timeout") delai = &valeur;
        const bool leve = delai && PQtransactionStatus(conn_) == PQTRANS_INTRANS;
        if (leve) executer("SET LOCAL statement_timeout = 0", {});
        std::string texte(sql);
        ParamsTexte p(params);
        auto nom = p.nombre() > 0 ? prepare_(texte, p) : std::nullopt;
        if (!(nom ? PQsendQueryPrepared(conn_, nom->c_str(), p.nombre(), p.valeurs.data(), nullptr, nullptr, 0)
                  : PQsendQueryParams(conn_, texte.c_str(), p.nombre(), p.types.data(), p.valeurs.data(), nullptr, nullptr, 0)))
            throw erreur(nullptr);
        compter();
        // Rows come one result each, so that memory holds one row whatever the answer's size.
        // Whatever happens, every result is read, so the connection is ready for the next statement.
        PQsetSingleRowMode(conn_);
        LignePg ligne;
        std::exception_ptr echec_appel;
        std::optional<ErreurBase> echec_base;
        while (PGresult* res = suivant()) {
            Garde garde{res};
            auto statut = PQresultStatus(res);
            if (statut == PGRES_SINGLE_TUPLE) {
                if (echec_appel || echec_base) continue;
                ligne.placer(res);
                try {
                    f(ligne);
                } catch (...) {
                    echec_appel = std::current_exception();
                }
            } else if (statut != PGRES_TUPLES_OK && statut != PGRES_COMMAND_OK && statut != PGRES_EMPTY_QUERY) {
                if (!echec_base) echec_base = erreur(res);
            }
        }
        apres_echange();
        if (leve && PQtransactionStatus(conn_) == PQTRANS_INTRANS)
            executer("SELECT set_config('statement_timeout', " + litteral(Valeur(*delai), Dialecte::PostgreSQL) + ", true)", {});
        if (echec_base && (echec_base->code == CODE_PERIME || echec_base->code == CODE_INCONNU)) oublier_les_prepares();
        if (echec_appel) std::rethrow_exception(echec_appel);
        if (echec_base) throw *echec_base;
    }

    std::int64_t derniere_id() override {
        auto r = executer("SELECT lastval()", {});
        return r.lignes.at(0).at(0).comme<std::int64_t>();
    }
    bool en_transaction() const override {
        if (!conn_) return false;
        auto s = PQtransactionStatus(conn_);
        return s == PQTRANS_INTRANS || s == PQTRANS_INERROR || s == PQTRANS_ACTIVE;
    }
    // Between statements the server has nothing to say: anything to read (its farewell on a
    // restart or a failover, or the end of a connection a proxy cut) means the connection is
    // gone, which shows here rather than at the next statement.
    bool utilisable() const override {
        if (!conn_ || PQstatus(conn_) != CONNECTION_OK) return false;
        pollfd p{PQsocket(conn_), POLLIN, 0};
        return p.fd >= 0 && poll(&p, 1, 0) == 0;
    }

private:
    // Parameters in text form, as the server reads them.
    struct ParamsTexte {
        std::vector<Oid> types;
        std::vector<std::string> textes;
        std::vector<const char*> valeurs;
        explicit ParamsTexte(const Params& params)
            : types(params.size(), 0), textes(params.size()), valeurs(params.size(), nullptr) {
            for (std::size_t i = 0; i < params.size(); ++i) {
                const auto& v = params[i].variante();
                if (std::holds_alternative<std::monostate>(v)) continue;
                if (auto n = std::get_if<std::int64_t>(&v)) {
                    types[i] = OID_INT8;
                    textes[i] = std::to_string(*n);
                } else if (std::holds_alternative<double>(v)) {
                    types[i] = OID_FLOAT8;
                    textes[i] = params[i].texte();
                } else if (auto b = std::get_if<bool>(&v)) {
                    types[i] = OID_BOOL;
                    textes[i].push_back(*b ? 't' : 'f');
                } else if (auto o = std::get_if<Octets>(&v)) {
                    // Text-format parameter: BYTEA reads the "\x…" hex form.
                    types[i] = OID_BYTEA;
                    textes[i] = octets_vers_hex(*o);
                } else {
                    // Untyped: the server infers text, date or timestamp from the context.
                    textes[i] = std::get<std::string>(v);
                }
                valeurs[i] = textes[i].c_str();
            }
        }
        int nombre() const { return static_cast<int>(valeurs.size()); }
    };

    // The transaction after a COMMIT that may not have waited for its sync (synchro_apres_commit):
    // when the transaction asked for it (sql_liberer_verrous_avant_synchro), it takes a transaction
    // id and writes one WAL record (a logical decoding message, which no table keeps), so that its
    // own COMMIT syncs the WAL up to it; otherwise the COMMIT before it waited for its sync, and it
    // writes nothing. It clears the request either way. With a parameter (the message, empty), it
    // is prepared on the server connection like the transaction's statements before it, in the
    // same exchange, where a text is parsed and planned each time.
    static const std::string& sql_synchro() {
        static const std::string sql = std::string("SELECT CASE WHEN current_setting('") + REGLAGE_SYNCHRO_DUE +
                                       "', true) = 'on' THEN pg_logical_emit_message(true, 'sorvane', $1::text) END, "
                                       "set_config('" + REGLAGE_SYNCHRO_DUE + "', '', false)";
        return sql;
    }
    static Instruction synchro() { return {sql_synchro(), {Valeur(std::string())}}; }
    static bool echoue(const std::vector<Issue>& issues) {
        return std::any_of(issues.begin(), issues.end(), [](const Issue& i) { return i.erreur.has_value(); });
    }

    // The exchange of `pipeline`; when it begins the transaction, the server connection's mark is
    // read in it, after its statements, and its answer left out of the issues. A sync after a
    // COMMIT done that fails leaves the outcome unknown (synchros_inconnues).
    std::vector<Issue> pipeline_marque(std::vector<Instruction> lot) {
        // A transaction ended in the same exchange needs no mark, nor one on a connection of its own.
        if (directe_ || lot.empty() || !commence_transaction(lot[0].sql) || !lot[0].params.empty() ||
            std::any_of(lot.begin(), lot.end(), [](const Instruction& i) { return i.sql == "COMMIT"; })) {
            const auto synchros = synchros_du_lot(lot);
            auto issues = pipeline(lot);
            synchros_inconnues(synchros, issues);
            return issues;
        }
        lot.push_back({lire_la_marque(), {}});
        auto issues = pipeline(lot);
        const auto& lue = issues.back();
        if (lue.lancee && !lue.erreur && lue.resultat.lignes.size() == 1) {
            marque_ = lue.resultat.lignes[0].at(0).texte();
            etat_marque_ = marque_.empty() ? Marque::absente : Marque::connue;
        }
        issues.pop_back();
        return issues;
    }

    // What an exchange does with prepared statements, per statement of the lot: the name it runs
    // under (empty: unnamed), whether it is prepared here (and its key), and the statement
    // deallocated before it to make room (its key), if any. A deallocated statement leaves the
    // session's map at once, so that no transaction after this one on the same server connection
    // takes it while this exchange's answers are being read.
    struct Preparations {
        std::vector<std::string> noms, cles;
        std::vector<bool> a_preparer;
        std::vector<std::pair<std::string, SessionServeur::Prepare>> liberes;
        std::shared_ptr<SessionServeur> session;
        std::string donner;  // the mark given to the server connection in this exchange
        explicit Preparations(std::size_t n) : noms(n), cles(n), a_preparer(n, false), liberes(n) {}
    };

    // The commands sent, in order: each statement, after its preparation when it has one.
    enum class Genre { instruction, preparation, liberation, marque };
    struct Commande {
        std::size_t k;
        Genre genre;
    };
    struct Envoi {
        std::vector<Commande> commandes;
        std::size_t partis = 0;  // the statements handed to libpq, which may have reached the server
        bool envoye = true;
    };

    // Per statement, its outcome as read: its last result or first failure, and whether its
    // preparation (or the deallocation before it) succeeded.
    struct Reponses {
        std::vector<PGresult*> derniers;
        std::vector<bool> preparee, liberee;
        std::optional<ErreurBase> perdue;
        explicit Reponses(std::size_t n) : derniers(n, nullptr), preparee(n, false), liberee(n, false) {}
    };

    // Inside a transaction whose server connection is known, the statements met before are
    // prepared in this exchange, and those prepared already run under their name.
    Preparations choisir_preparations(const std::vector<Instruction>& lot, const std::vector<ParamsTexte>& params) {
        Preparations pr(lot.size());
        // On a connection of its own, the exchange that begins a transaction prepares as well.
        const bool en_transaction = PQtransactionStatus(conn_) == PQTRANS_INTRANS ||
                                    (directe_ && !lot.empty() && commence_transaction(lot[0].sql));
        if (en_transaction && etat_marque_ != Marque::inconnue &&
            std::any_of(lot.begin(), lot.end(), [&](const Instruction& i) { return preparable(i.sql, params[&i - &lot[0]]); })) {
            if (etat_marque_ == Marque::absente) {
                marque_ = pr.donner = marque_donnee_ = nom_unique("");
                etat_marque_ = Marque::connue;
            }
            pr.session = session_serveur();
        }
        if (!pr.session) return pr;
        auto& session = *pr.session;
        std::lock_guard verrou(session.m);
        std::size_t occupes = session.prepares.size();  // with those prepared here
        for (std::size_t k = 0; k < lot.size(); ++k) {
            const auto& p = params[k];
            if (!preparable(lot[k].sql, p)) continue;
            std::string cle = cle_de(lot[k].sql, p);
            if (const auto* nom = session.nom_de(cle)) {
                pr.noms[k] = *nom;
            } else if (session.deja_vue(cle) && std::find(pr.cles.begin(), pr.cles.end(), cle) == pr.cles.end()) {
                std::optional<std::string> vieux;
                if (occupes >= SessionServeur::PREPARES_MAX) {
                    // Out of room: the statement used least lately goes, unless this exchange
                    // runs it or has already chosen it.
                    vieux = session.a_liberer(pr.noms);
                    if (!vieux) continue;
                } else {
                    ++occupes;
                }
                pr.noms[k] = nom_unique("sv");
                pr.a_preparer[k] = true;
                pr.cles[k] = std::move(cle);
                if (vieux) {
                    auto it = session.prepares.find(*vieux);
                    pr.liberes[k] = {*vieux, std::move(it->second)};
                    session.prepares.erase(it);
                }
            }
        }
        return pr;
    }

    // Hands the exchange's commands to libpq, then its sync; stops at the first it refuses.
    Envoi envoyer(const std::vector<Instruction>& lot, const std::vector<ParamsTexte>& params, const Preparations& pr) {
        Envoi e;
        const std::string donner_sql = pr.donner.empty() ? "" : donner_la_marque(pr.donner);
        if (!pr.donner.empty()) {
            e.envoye = PQsendQueryParams(conn_, donner_sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
            e.commandes.push_back({lot.size(), Genre::marque});
        }
        for (std::size_t k = 0; k < lot.size() && e.envoye; ++k) {
            const auto& p = params[k];
            if (!pr.liberes[k].first.empty()) {
                const std::string sql = "DEALLOCATE " + pr.liberes[k].second.nom;
                e.envoye = PQsendQueryParams(conn_, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
                if (!e.envoye) break;
                e.commandes.push_back({k, Genre::liberation});
            }
            if (pr.a_preparer[k]) {
                e.envoye = PQsendPrepare(conn_, pr.noms[k].c_str(), lot[k].sql.c_str(), p.nombre(), p.types.data());
                if (!e.envoye) break;
                e.commandes.push_back({k, Genre::preparation});
            }
            e.envoye = !pr.noms[k].empty()
                           ? PQsendQueryPrepared(conn_, pr.noms[k].c_str(), p.nombre(), p.valeurs.data(), nullptr, nullptr, 0)
                           : PQsendQueryParams(conn_, lot[k].sql.c_str(), p.nombre(), p.types.data(), p.valeurs.data(),
                                               nullptr, nullptr, 0);
            if (e.envoye) {
                e.partis = k + 1;
                e.commandes.push_back({k, Genre::instruction});
            }
        }
        e.envoye = e.envoye && PQpipelineSync(conn_);
        return e;
    }

    // Reads every answer up to the exchange's sync (or the connection's loss), each to the
    // statement of its command. On a throw the results read so far are freed.
    void lire_reponses(const std::vector<Instruction>& lot, const Envoi& e, Reponses& r) {
        if (!e.envoye) r.perdue = erreur(nullptr);
        std::size_t rang = 0;  // the command whose answers are being read
        try {
            while (e.envoye) {
                PGresult* res = suivant();
                if (!res) {
                    if (PQstatus(conn_) != CONNECTION_OK) {
                        r.perdue = erreur(nullptr);
                        break;
                    }
                    ++rang;  // the end of one command's answers
                    continue;
                }
                auto statut = PQresultStatus(res);
                if (statut == PGRES_PIPELINE_SYNC) {
                    PQclear(res);
                    break;
                }
                if (rang >= e.commandes.size()) {
                    PQclear(res);
                    continue;
                }
                const auto [k, genre] = e.commandes[rang];
                if (genre == Genre::marque) {  // the mark given: its failure is that of the next statement
                    if (statut == PGRES_FATAL_ERROR && !lot.empty() && !r.derniers[0]) r.derniers[0] = res;
                    else PQclear(res);
                    continue;
                }
                // A preparation (or the deallocation before it) that succeeds says nothing of its
                // statement; one that fails is its statement's failure, which the server then skips.
                if (genre != Genre::instruction && statut == PGRES_COMMAND_OK) {
                    (genre == Genre::preparation ? r.preparee : r.liberee)[k] = true;
                    PQclear(res);
                    continue;
                }
                // A statement's outcome is its last result, or its first failure.
                if (statut != PGRES_PIPELINE_ABORTED &&
                    !(r.derniers[k] && PQresultStatus(r.derniers[k]) == PGRES_FATAL_ERROR)) {
                    PQclear(r.derniers[k]);
                    r.derniers[k] = res;
                } else {
                    PQclear(res);
                }
            }
        } catch (...) {
            for (auto* d : r.derniers) PQclear(d);
            throw;
        }
    }

    // The session's map after the exchange: the statements prepared in it, and those whose
    // deallocation never ran (the exchange stopped before), which are still there.
    static void ranger_les_prepares(Preparations& pr, const Reponses& r) {
        if (!pr.session) return;
        auto& session = *pr.session;
        std::lock_guard verrou(session.m);
        for (std::size_t k = 0; k < pr.noms.size(); ++k) {
            if (!pr.liberes[k].first.empty() && !r.liberee[k]) session.prepares.emplace(std::move(pr.liberes[k]));
            if (r.preparee[k]) session.prepares.emplace(std::move(pr.cles[k]), SessionServeur::Prepare{pr.noms[k], ++session.horloge});
        }
    }

    // Each statement's issue from its outcome (the results are freed); `perime_vu`: a failure
    // said that the server's prepared statements are stale.
    std::vector<Issue> issues_lues(Reponses& r, bool& perime_vu) {
        std::vector<Issue> issues(r.derniers.size());
        perime_vu = false;
        for (std::size_t k = 0; k < issues.size(); ++k) {
            PGresult* res = std::exchange(r.derniers[k], nullptr);
            if (!res) continue;
            issues[k].lancee = true;
            if (PQresultStatus(res) == PGRES_FATAL_ERROR) {
                perime_vu = perime_vu || perime(res);
                issues[k].erreur = erreur(res);
                PQclear(res);
            } else {
                issues[k].resultat = convertir(res);
            }
        }
        return issues;
    }

    // A connection lost mid-exchange fails the first statement whose answer never came.
    // A COMMIT on its way when the link broke (its answer, or that of what follows it in the
    // exchange, never came, or came as the server's farewell) may or may not have committed,
    // or be lost with the server: it and every statement of the exchange left unanswered say
    // so, and nobody may take it for a failure. A statement before it that failed has made it
    // a rollback, known as such.
    static void issues_de_la_coupure(const std::vector<Instruction>& lot, std::size_t partis,
                                     const std::optional<ErreurBase>& perdue, std::vector<Issue>& issues) {
        std::optional<ErreurBase> inconnue;
        const auto commit = std::find_if(lot.begin(), lot.begin() + static_cast<std::ptrdiff_t>(partis),
                                         [](const Instruction& i) { return i.sql == "COMMIT"; });
        const auto k_commit = static_cast<std::size_t>(commit - lot.begin());
        // A statement whose answer is the lost link itself did not fail: the server may have run
        // it and all that follows, the COMMIT included.
        std::optional<ErreurBase> coupure = perdue;
        bool echec_avant = false;
        for (std::size_t k = 0; k < partis; ++k) {
            if (!issues[k].erreur) continue;
            if (lien_coupe(issues[k].erreur->code)) {
                if (!coupure) coupure = *issues[k].erreur;
            } else if (k < k_commit) {
                echec_avant = true;
            }
        }
        for (std::size_t k = k_commit; k < partis && !echec_avant && !inconnue; ++k) {
            if (issues[k].erreur && lien_coupe(issues[k].erreur->code)) inconnue = issue_inconnue(*issues[k].erreur);
            else if (!issues[k].lancee && coupure) inconnue = issue_inconnue(*coupure);
        }
        if (inconnue) {
            for (auto& i : issues)
                if (!i.lancee || (i.erreur && lien_coupe(i.erreur->code))) i.erreur = *inconnue;
        } else if (perdue && !echoue(issues)) {
            for (auto& i : issues)
                if (!i.lancee) {
                    i.erreur = *perdue;
                    break;
                }
        }
    }

    // Sends the statements in one exchange (pipeline mode, one sync at the end) and reads every
    // answer up to the end of the exchange, whatever failed, so that the connection is ready for
    // the next statement. The server runs none of the statements after the first that fails.
    // Inside a transaction, the statements prepared on its server connection run as such, and
    // those met again are prepared in the same exchange, just before they run (see prepare_).
    std::vector<Issue> pipeline(const std::vector<Instruction>& lot) {
        std::vector<ParamsTexte> params;
        params.reserve(lot.size());
        for (const auto& i : lot) params.emplace_back(i.params);
        Preparations pr = choisir_preparations(lot, params);
        if (!PQenterPipelineMode(conn_)) throw erreur(nullptr);
        compter();
        const Envoi e = envoyer(lot, params, pr);
        Reponses r(lot.size());
        lire_reponses(lot, e, r);
        ranger_les_prepares(pr, r);
        PQexitPipelineMode(conn_);
        bool perime_vu = false;
        auto issues = issues_lues(r, perime_vu);
        issues_de_la_coupure(lot, e.partis, r.perdue, issues);
        // Out of the pipeline: forgetting the prepared statements may itself talk to the server.
        if (perime_vu) oublier_les_prepares();
        return issues;
    }

    // The rows of a finished statement; its failure thrown.
    Resultat convertir(PGresult* res) {
        Garde garde{res};
        auto statut = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
        if (statut != PGRES_COMMAND_OK && statut != PGRES_TUPLES_OK && statut != PGRES_EMPTY_QUERY) {
            if (res && perime(res)) oublier_les_prepares();
            throw erreur(res);
        }
        Resultat r;
        auto noms = std::make_shared<std::vector<std::string>>();
        int nc = PQnfields(res), nl = PQntuples(res);
        std::vector<Oid> types(nc);
        for (int c = 0; c < nc; ++c) {
            noms->push_back(PQfname(res, c));
            types[c] = PQftype(res, c);
        }
        r.noms = noms;
        r.lignes.reserve(nl);
        for (int l = 0; l < nl; ++l) {
            std::vector<Valeur> ligne;
            ligne.reserve(nc);
            for (int c = 0; c < nc; ++c) {
                if (PQgetisnull(res, l, c)) {
                    ligne.emplace_back();
                    continue;
                }
                std::string_view t(PQgetvalue(res, l, c), PQgetlength(res, l, c));
                ligne.push_back(lire(t, types[c]));
            }
            r.lignes.push_back(std::move(ligne));
        }
        const char* n = PQcmdTuples(res);
        if (n && *n) std::from_chars(n, n + std::char_traits<char>::length(n), r.modifiees);
        return r;
    }

    // Statements met again are prepared once on the server connection that runs them: the server
    // then skips parsing and, once it judges a generic plan good enough, planning, which is most
    // of a small query's cost. Behind a transaction pooler the server connection may change with
    // each transaction: statements are prepared only inside a transaction (which a pooler keeps on
    // one server connection), under the mark of that server connection's session, read at the
    // first statement of each transaction that may be prepared (see SessionServeur). The key holds
    // the parameters' types, which a prepared statement fixes. Statements are prepared from their
    // second use on a server connection (lists of ids of every length come once) and their number
    // is bounded (SessionServeur).
    static constexpr std::size_t SESSIONS_MAX = 1024;
    static constexpr int PARAMETRES_MAX = 24;
    static constexpr const char* REGLAGE_SESSION = "sorvane.session_serveur";
    // The open transaction's server session, once read; null until then, and between transactions.
    std::shared_ptr<SessionServeur> session_;
    std::string marque_donnee_;  // the mark given to the server connection in the open transaction
    std::uint64_t echanges_ = 0;
    void compter() {
        ++echanges_;
        echanges_du_processus.fetch_add(1, std::memory_order_relaxed);
    }
    std::chrono::milliseconds silence_max_;
    std::chrono::milliseconds silence_sondee_;
    std::function<bool()> base_repond_;

    struct Garde {
        PGresult* r;
        ~Garde() { PQclear(r); }
    };


    // The link to the server is gone: class 08, or the server's farewell (57P01..57P03).
    static bool lien_coupe(const std::string& code) {
        return code.rfind("08", 0) == 0 || code == "57P01" || code == "57P02" || code == "57P03";
    }
    // The places of a lot's syncs, each right after its COMMIT.
    static std::vector<std::size_t> synchros_du_lot(const std::vector<Instruction>& lot) {
        std::vector<std::size_t> r;
        for (std::size_t k = 1; k < lot.size(); ++k)
            if (lot[k].sql == sql_synchro() && lot[k - 1].sql == "COMMIT") r.push_back(k);
        return r;
    }
    // A COMMIT done stays committed whatever becomes of the sync after it: the sync's failure
    // leaves the transaction's outcome unknown (its rows may be lost with the server), never
    // refused, which a caller would take for nothing written and write again.
    static void synchros_inconnues(const std::vector<std::size_t>& synchros, std::vector<Issue>& issues) {
        for (const auto k : synchros) {
            if (k >= issues.size() || !issues[k].erreur || !issues[k - 1].lancee || issues[k - 1].erreur) continue;
            if (issues[k].erreur->code == CODE_ISSUE_INCONNUE) continue;
            issues[k].erreur = ErreurBase("Écriture du journal sur le disque non confirmée après le COMMIT, issue de "
                                          "la transaction inconnue : " + std::string(issues[k].erreur->what()),
                                          CODE_ISSUE_INCONNUE);
        }
    }
    static ErreurBase issue_inconnue(const ErreurBase& perdue) {
        return ErreurBase("Connexion perdue après l'envoi du COMMIT, issue de la transaction inconnue : " +
                              std::string(perdue.what()),
                          CODE_ISSUE_INCONNUE);
    }

    // The failure a result (or, without one, the connection) reports.
    ErreurBase erreur(const PGresult* res) const {
        std::string msg = res ? PQresultErrorMessage(res) : PQerrorMessage(conn_);
        const char* etat = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
        while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
        // A connection lost mid-exchange brings no SQLSTATE: name it as the lost link it is.
        if (!etat && PQstatus(conn_) == CONNECTION_BAD) return ErreurBase(msg, "08006");
        return ErreurBase(msg, etat ? etat : "");
    }

    std::optional<std::string> prepare_(const std::string& texte, const ParamsTexte& p) {
        if (PQtransactionStatus(conn_) != PQTRANS_INTRANS || !preparable(texte, p)) return std::nullopt;
        std::string cle = cle_de(texte, p);
        if (etat_marque_ == Marque::absente) {
            // A server connection without a mark gets one, once in its life (an exchange of its own).
            const std::string donner = nom_unique("");
            compter();
            Garde g{PQexec(conn_, donner_la_marque(donner).c_str())};
            if (!g.r || PQresultStatus(g.r) != PGRES_TUPLES_OK) throw erreur(g.r);
            marque_ = marque_donnee_ = donner;
            etat_marque_ = Marque::connue;
        }
        const auto session = session_serveur();
        if (!session) return std::nullopt;
        std::lock_guard verrou(session->m);
        if (const auto* nom = session->nom_de(cle)) return *nom;
        if (!session->deja_vue(cle)) return std::nullopt;
        if (auto vieux = session->prepares.size() >= SessionServeur::PREPARES_MAX ? session->a_liberer({}) : std::nullopt) {
            // Out of room: the statement used least lately goes first.
            const std::string sql = "DEALLOCATE " + session->prepares.at(*vieux).nom;
            compter();
            Garde d{PQexec(conn_, sql.c_str())};
            if (!d.r || PQresultStatus(d.r) != PGRES_COMMAND_OK) {
                auto e = erreur(d.r);
                if (d.r && perime(d.r)) session->oublier();
                throw e;
            }
            session->prepares.erase(*vieux);
        }
        std::string nom = nom_unique("sv");
        if (!PQsendPrepare(conn_, nom.c_str(), texte.c_str(), p.nombre(), p.types.data())) throw erreur(nullptr);
        compter();
        Garde g{recevoir()};
        // The server's refusal is the one running the statement would have given.
        if (!g.r || PQresultStatus(g.r) != PGRES_COMMAND_OK) throw erreur(g.r);
        session->prepares.emplace(std::move(cle), SessionServeur::Prepare{nom, ++session->horloge});
        return nom;
    }

    // Lists of ids are left to one-off plans: there the server knows the values, hashes a long
    // list and picks its index from them, where a generic plan walks the list per row. Many
    // parameters elsewhere (a function given a save's columns) are no list.
    static bool preparable(const std::string& texte, const ParamsTexte& p) {
        if (p.nombre() == 0) return false;
        return p.nombre() <= PARAMETRES_MAX || (texte.find("IN (") == std::string::npos && texte.find("IN(") == std::string::npos);
    }

    // A statement's key among those prepared: its text and its parameters' types.
    static std::string cle_de(const std::string& texte, const ParamsTexte& p) {
        std::string cle = texte;
        cle.push_back('\0');
        cle.append(reinterpret_cast<const char*>(p.types.data()), p.types.size() * sizeof(Oid));
        return cle;
    }

    // The mark of the open transaction's server connection is read in the exchange that begins
    // the transaction, with its first statements (no exchange of its own): `lire_la_marque` is
    // then the last statement of that exchange, and `noter_marque` reads its answer. A server
    // connection without a mark gets one with the next exchange that may prepare a statement.
    static std::string lire_la_marque() {
        return "SELECT COALESCE(current_setting('" + std::string(REGLAGE_SESSION) + "', true), '')";
    }
    static std::string donner_la_marque(const std::string& marque) {
        return "SELECT set_config('" + std::string(REGLAGE_SESSION) + "', '" + marque + "', false)";
    }
    enum class Marque { inconnue, absente, connue };
    Marque etat_marque_ = Marque::inconnue;
    std::string marque_;
    // A connection straight to the server (no pooler between them, which would answer with a
    // process number of its own) keeps its server connection for its whole life: what it prepares
    // is its own, known without a mark, from its first transaction and between transactions. Its
    // transactions then begin with prepared statements, where behind a pooler the first exchange
    // of each (its settings, the session's read, the first keys) is parsed and planned every time.
    bool directe_ = false;
    static bool remet_la_session_a_zero(std::string_view sql) {
        constexpr std::string_view mot = "discard";
        return std::search(sql.begin(), sql.end(), mot.begin(), mot.end(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) == b;
               }) != sql.end();
    }
    void reconnaitre_connexion_directe() {
        Garde g{PQexec(conn_, "SELECT pg_backend_pid()")};
        compter();
        if (!g.r || PQresultStatus(g.r) != PGRES_TUPLES_OK || PQntuples(g.r) != 1) throw erreur(g.r);
        if (std::string_view(PQgetvalue(g.r, 0, 0)) != std::to_string(PQbackendPID(conn_))) return;
        directe_ = true;
        session_ = std::make_shared<SessionServeur>();
        etat_marque_ = Marque::connue;
    }
    bool commence_transaction(std::string_view sql) const {
        return PQtransactionStatus(conn_) == PQTRANS_IDLE && sql.substr(0, 5) == "BEGIN";
    }
    void noter_marque(const PGresult* res) {
        if (!res || PQresultStatus(res) != PGRES_TUPLES_OK || PQntuples(res) != 1) return;
        marque_ = PQgetvalue(res, 0, 0);
        etat_marque_ = marque_.empty() ? Marque::absente : Marque::connue;
    }

    // The statements prepared on the server connection of the open transaction, once its mark is
    // known; null otherwise (nothing is prepared then).
    std::shared_ptr<SessionServeur> session_serveur() {
        if (session_) return session_;
        if (etat_marque_ != Marque::connue) return nullptr;
        std::lock_guard verrou(sessions_serveur_m);
        auto& sessions = sessions_serveur();
        // Server connections come and go over days: past the bound the oldest marks are
        // forgotten together, and whatever they prepared is prepared again if they come back.
        if (sessions.size() >= SESSIONS_MAX && !sessions.count(marque_)) sessions.clear();
        auto& s = sessions[marque_];
        if (!s) s = std::make_shared<SessionServeur>();
        session_ = s;
        return s;
    }

    // A table changed under a prepared statement in a way that alters its result, or the server
    // no longer knows a statement prepared on it (someone deallocated it): what this server
    // connection prepared is forgotten, and statements are prepared again as they come back.
    static constexpr const char* CODE_PERIME = "0A000";
    static constexpr const char* CODE_INCONNU = "26000";
    static bool perime(const PGresult* res) {
        const char* etat = PQresultErrorField(res, PG_DIAG_SQLSTATE);
        return etat && (std::string_view(etat) == CODE_PERIME || std::string_view(etat) == CODE_INCONNU);
    }
    void oublier_les_prepares() {
        if (!session_) return;
        std::lock_guard verrou(session_->m);
        session_->oublier();
    }

    // After each exchange: between transactions the next one may run on another server connection.
    void apres_echange() {
        if (!conn_ || PQtransactionStatus(conn_) != PQTRANS_IDLE) return;
        synchro_apres_commit = false;
        marque_donnee_.clear();
        if (directe_) return;
        session_.reset();
        etat_marque_ = Marque::inconnue;
        marque_.clear();
    }

    void exiger() const {
        if (!conn_) throw ErreurBase("Connexion à la base de données abandonnée", "08006");
    }

    using Horloge = std::chrono::steady_clock;
    // Waits until libpq holds a whole result, or the end of the answers, at most `silence_max_`
    // without a byte from the server: a server gone without closing the connection (a host
    // down, a network cut) would otherwise hold the thread for as long as TCP keeps trying. At
    // each `silence_sondee_` of it, a server that no longer answers the check (frozen, out of
    // reach) is given up then: the statement is not merely slow.
    void attendre() {
        if (silence_max_.count() <= 0) return;
        auto depuis = Horloge::now();  // the last byte read
        auto sonde = depuis + silence_sondee_;
        while (PQisBusy(conn_))
            if (!attendre_des_octets(depuis, sonde, silence_sondee_.count() > 0)) return;  // PQgetResult says why
    }
    // Until the server sends something (read then into libpq's buffer), under attendre's bounds
    // (the health check at `sonde` only when `sonder`): `depuis` the last byte read, `sonde` the
    // next check, both moved on. False when reading failed.
    bool attendre_des_octets(Horloge::time_point& depuis, Horloge::time_point& sonde, bool sonder) {
        for (;;) {
            const auto maintenant = Horloge::now();
            const auto echeance = sonder ? std::min(depuis + silence_max_, sonde) : depuis + silence_max_;
            pollfd p{PQsocket(conn_), POLLIN, 0};
            const auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(echeance - maintenant).count();
            int r = poll(&p, 1, static_cast<int>(std::max<int64_t>(0, reste)));
            if (r < 0 && errno == EINTR) continue;
            if (r == 0 && sonder && Horloge::now() < depuis + silence_max_) {
                if (base_repond_()) {
                    sonde = Horloge::now() + silence_sondee_;
                    continue;
                }
                abandonner();
                throw ErreurBase("La base de données ne répond plus (rien reçu en " +
                                     std::to_string(silence_sondee_.count()) + " ms, contrôle de santé en échec) : "
                                     "connexion abandonnée",
                                 "08006");
            }
            if (r <= 0) {
                abandonner();
                throw ErreurBase("La base de données n'a pas répondu en " + std::to_string(silence_max_.count() / 1000) +
                                     " s : connexion abandonnée",
                                 "08006");
            }
            if (!PQconsumeInput(conn_)) return false;
            depuis = Horloge::now();
            sonde = depuis + silence_sondee_;
            return true;
        }
    }
    // Sends the COPY statement `sql`: the server answers `attendu` (COPY_IN, COPY_OUT), then the
    // rows go; a refusal of the statement itself comes instead, and is thrown.
    void commencer_copie(std::string_view sql, ExecStatusType attendu) {
        exiger();
        const std::string texte(sql);
        if (!PQsendQuery(conn_, texte.c_str())) throw erreur(nullptr);
        compter();
        PGresult* debut = suivant();
        if (!debut || PQresultStatus(debut) != attendu) {
            PQclear(recevoir());
            apres_echange();
            convertir(debut);
            throw ErreurBase("COPY inattendu : " + texte, "");
        }
        PQclear(debut);
    }
    // Nothing can be read back from this connection: it is closed, and unusable.
    void abandonner() {
        PQfinish(conn_);
        conn_ = nullptr;
        session_.reset();
        etat_marque_ = Marque::inconnue;
    }
    PGresult* suivant() {
        attendre();
        return PQgetResult(conn_);
    }
    // The outcome of the statement sent: its last result, or its first failure; the others are read
    // and dropped. `avec_marque`: a script followed by the reading (or the giving) of the mark,
    // which is noted and left out (it is not read when the script failed).
    PGresult* recevoir(bool avec_marque = false) {
        PGresult* avant = nullptr;  // the result before the last, with the mark
        PGresult* garde = nullptr;
        while (PGresult* r = suivant()) {
            if (garde && PQresultStatus(garde) == PGRES_FATAL_ERROR) {
                PQclear(r);
                continue;
            }
            PQclear(avec_marque ? std::exchange(avant, garde) : garde);
            garde = r;
        }
        if (!avec_marque || (garde && PQresultStatus(garde) == PGRES_FATAL_ERROR)) {
            PQclear(avant);
            return garde;
        }
        noter_marque(garde);
        PQclear(garde);
        return avant;
    }

    static bool type_entier(Oid t) { return t == OID_INT2 || t == OID_INT4 || t == OID_INT8 || t == OID_OID; }
    static bool type_texte(Oid t) {
        return !type_entier(t) && t != OID_FLOAT4 && t != OID_FLOAT8 && t != OID_BOOL && t != OID_BYTEA;
    }

    // The row of a single-row result, read in place.
    class LignePg final : public LigneLue {
    public:
        void placer(const PGresult* res) {
            res_ = res;
            if (!types_.empty() || PQnfields(res) == 0) return;
            for (int c = 0; c < PQnfields(res); ++c) {
                noms_.push_back(PQfname(res, c));
                types_.push_back(PQftype(res, c));
            }
        }
        std::size_t taille() const override { return types_.size(); }
        const std::vector<std::string>& noms() const override { return noms_; }
        bool est_nul(std::size_t i) const override {
            verifier(i);
            return PQgetisnull(res_, 0, static_cast<int>(i));
        }
        Valeur valeur(std::size_t i) const override {
            if (est_nul(i)) return Valeur();
            return lire(brut(i), types_[i]);
        }

    protected:
        bool entier(std::size_t i, std::int64_t& n) const override {
            if (!type_entier(types_[i]) || PQgetisnull(res_, 0, static_cast<int>(i))) return false;
            n = 0;
            auto t = brut(i);
            std::from_chars(t.data(), t.data() + t.size(), n);
            return true;
        }
        bool texte(std::size_t i, std::string_view& t) const override {
            if (!type_texte(types_[i]) || PQgetisnull(res_, 0, static_cast<int>(i))) return false;
            t = brut(i);
            return true;
        }

    private:
        std::string_view brut(std::size_t i) const {
            return {PQgetvalue(res_, 0, static_cast<int>(i)),
                    static_cast<std::size_t>(PQgetlength(res_, 0, static_cast<int>(i)))};
        }
        const PGresult* res_ = nullptr;
        std::vector<std::string> noms_;
        std::vector<Oid> types_;
    };

    static Valeur lire(std::string_view t, Oid type) {
        switch (type) {
            case OID_INT2:
            case OID_INT4:
            case OID_INT8:
            case OID_OID: {
                std::int64_t n = 0;
                std::from_chars(t.data(), t.data() + t.size(), n);
                return Valeur(n);
            }
            case OID_FLOAT4:
            case OID_FLOAT8: {
                double d = 0;
                std::from_chars(t.data(), t.data() + t.size(), d);
                return Valeur(d);
            }
            case OID_BOOL:
                return Valeur(t == "t");
            case OID_BYTEA: {
                // The server's bytea_output is "hex" unless someone set it to "escape".
                auto o = hex_vers_octets(t);
                if (!o) throw ErreurBase("Valeur BYTEA illisible (bytea_output doit être « hex »)", "");
                return Valeur(std::move(*o));
            }
            default:
                return Valeur(std::string(t));
        }
    }

    PGconn* conn_ = nullptr;
};

}  // namespace

std::uint64_t echanges_postgresql() { return echanges_du_processus.load(std::memory_order_relaxed); }

std::unique_ptr<Pilote> ouvrir_postgresql(const std::string& uri, std::chrono::milliseconds silence_max,
                                          const Reglages& reglages, std::chrono::milliseconds silence_sondee,
                                          std::function<bool()> base_repond) {
    return std::make_unique<PilotePostgresql>(uri, silence_max, reglages, silence_sondee, std::move(base_repond));
}

}  // namespace sorvane::db
