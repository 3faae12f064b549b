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
#include <set>
#include <type_traits>
#include <utility>

#include "app/db/file_ecrivains.hpp"
#include "app/db/lectures_versionnees.hpp"
#include "app/db/pilote.hpp"
#include "app/db/sql.hpp"

namespace sorvane::db {

bool ErreurBase::violation_unicite() const {
    // 23505 unique_violation; SQLite 2067 SQLITE_CONSTRAINT_UNIQUE, 1555 SQLITE_CONSTRAINT_PRIMARYKEY.
    return code == "23505" || code == "2067" || code == "1555";
}

bool ErreurBase::issue_inconnue() const { return code == CODE_ISSUE_INCONNUE; }

bool ErreurBase::disque_plein() const { return code == "53100" || code == "13"; }

bool ErreurBase::ecriture_sur_lecture_seule() const {
    if (code == "25006") return true;
    // SQLITE_READONLY (8) and its extended codes, whose low byte is 8.
    if (code.empty() || code.find_first_not_of("0123456789") != std::string::npos || code.size() > 9) return false;
    return (std::stol(code) & 0xFF) == 8;
}

std::string uri_fichier_lecture_seule(const std::string& chemin) {
    std::string r = "file:";
    for (unsigned char c : chemin) {
        if (c == '%' || c == '?' || c == '#' || c < 0x20) {
            static constexpr char HEX[] = "0123456789ABCDEF";
            r += '%';
            r += HEX[c >> 4];
            r += HEX[c & 0x0F];
        } else {
            r += static_cast<char>(c);
        }
    }
    return r + "?mode=ro";
}

bool disque_plein(const std::exception& e) {
    if (auto b = dynamic_cast<const ErreurBase*>(&e)) return b->disque_plein();
    if (auto s = dynamic_cast<const std::system_error*>(&e)) {
        const auto& c = s->code();
        return c == std::errc::no_space_on_device ||
               (c.value() == EDQUOT && (c.category() == std::generic_category() || c.category() == std::system_category()));
    }
    return false;
}

std::optional<std::string> ErreurBase::refus_periode() const {
    // PostgreSQL puts its severity before the text and the function's context after it.
    const std::string m = what();
    const auto debut = m.find("La période de ");
    if (debut == std::string::npos || m.find(SUITE_PERIODE_VERROUILLEE, debut) == std::string::npos) return std::nullopt;
    const auto fin = m.find('\n', debut);
    return m.substr(debut, fin == std::string::npos ? std::string::npos : fin - debut);
}

std::string message_periode_verrouillee(std::string_view jour_iso) {
    static const char* const mois[] = {"janvier", "février", "mars",      "avril",   "mai",      "juin",
                                       "juillet", "août",    "septembre", "octobre", "novembre", "décembre"};
    std::string nom = "inconnue";
    if (jour_iso.size() >= 7 && jour_iso[4] == '-') {
        int m = 0;
        for (char ch : jour_iso.substr(5, 2)) m = std::isdigit(static_cast<unsigned char>(ch)) ? m * 10 + (ch - '0') : -100;
        if (m >= 1 && m <= 12) nom = std::string(mois[m - 1]) + " " + std::string(jour_iso.substr(0, 4));
    }
    return "La période de " + nom + SUITE_PERIODE_VERROUILLEE;
}

std::string reecrire_placeholders(std::string_view sql) {
    std::size_t n = 0;
    return reecrire_placeholders(sql, n);
}

std::string reecrire_placeholders(std::string_view sql, std::size_t& nombre) {
    std::string r;
    r.reserve(sql.size() + 16);
    int n = 0;
    std::size_t i = 0;
    auto copier_jusqua = [&](std::string_view fin) {
        std::size_t p = sql.find(fin, i);
        std::size_t stop = p == std::string_view::npos ? sql.size() : p + fin.size();
        r.append(sql.substr(i, stop - i));
        i = stop;
    };
    while (i < sql.size()) {
        char c = sql[i];
        if (c == '\'' || c == '"') {
            // Quoted: a doubled quote stays inside, so scanning to the next quote
            // and continuing from there handles it.
            r += c;
            ++i;
            copier_jusqua(std::string_view(&c, 1));
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            copier_jusqua("\n");
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            r += "/*";
            i += 2;
            copier_jusqua("*/");
        } else if (c == '$' && i + 1 < sql.size() && !(sql[i + 1] >= '0' && sql[i + 1] <= '9')) {
            // Dollar-quoted body: $$…$$ or $tag$…$tag$.
            std::size_t f = sql.find('$', i + 1);
            std::string_view tag = f == std::string_view::npos ? std::string_view{} : sql.substr(i, f - i + 1);
            bool tag_valide = !tag.empty();
            for (std::size_t k = 1; k + 1 < tag.size(); ++k) {
                char t = tag[k];
                if (!(t == '_' || (t >= 'a' && t <= 'z') || (t >= 'A' && t <= 'Z') || (t >= '0' && t <= '9')))
                    tag_valide = false;
            }
            if (!tag_valide) {
                r += c;
                ++i;
                continue;
            }
            r.append(tag);
            i += tag.size();
            copier_jusqua(tag);
        } else if (c == '?') {
            r += '$';
            r += std::to_string(++n);
            ++i;
        } else {
            r += c;
            ++i;
        }
    }
    nombre = static_cast<std::size_t>(n);
    return r;
}

// ---------------------------------------------------------------- Connexion

Connexion::Connexion(std::unique_ptr<Pilote> pilote) : pilote_(std::move(pilote)) { marquer_changement(); }

void Connexion::noter_ecriture() {
    marquer_changement();
    ecrit_ = true;
}

void Connexion::avant_commit(std::function<void(Connexion&)> etape) { avant_commit_ = std::move(etape); }
void Connexion::garde_ecritures(std::function<void(Connexion&)> garde) { garde_ = std::move(garde); }

template <class F>
auto Connexion::seule_avec_etape(F&& f) -> decltype(f()) {
    commencer();
    try {
        auto r = f();
        valider();
        return r;
    } catch (...) {
        try {
            if (en_transaction()) annuler();
        } catch (...) {
        }
        throw;
    }
}

void Connexion::marquer_changement() {
    static std::atomic<std::uint64_t> suivante{1};
    generation_ = suivante.fetch_add(1, std::memory_order_relaxed);
    // What was read ahead may no longer be what the statements would give.
    anticipees_.clear();
    a_anticiper_.clear();
    version_lectures_.reset();
    version_lue_.reset();
}
Connexion::~Connexion() { rendre_tour(); }

void Connexion::rendre_tour() {
    if (!tour_) return;
    tour_ = false;
    // What is left of the transaction is rolled back (it never gets here with one still open
    // through an Emprunt, which rolls back first); a group's work stays in the file's
    // transaction for the next writer to commit.
    try {
        ecrivains_->terminer(pilote_, false);
    } catch (...) {
    }
}

Dialecte Connexion::dialecte() const { return pilote_->dialecte(); }

namespace {
// The statement in the dialect's placeholders.
std::string texte_du_dialecte(const Pilote& p, std::string_view sql, const Params& params) {
    if (p.dialecte() != Dialecte::PostgreSQL) return std::string(sql);
    std::size_t attendus = 0;
    auto texte = reecrire_placeholders(sql, attendus);
    // The server would accept surplus parameters silently; a mismatch is a bug of the caller.
    if (attendus != params.size())
        throw std::logic_error("la requête attend " + std::to_string(attendus) + " paramètre(s), " +
                               std::to_string(params.size()) + " fourni(s)");
    return texte;
}

// A statement that can only read: it begins with SELECT (blanks and case aside).
bool lecture_seule(std::string_view sql) {
    std::size_t i = 0;
    while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
    if (sql.size() - i < 6) return false;
    for (std::size_t k = 0; k < 6; ++k)
        if (std::toupper(static_cast<unsigned char>(sql[i + k])) != "SELECT"[k]) return false;
    return true;
}
}  // namespace

namespace {
std::atomic<bool> filtre_locataire{true};
}

void filtre_locataire_actif(bool actif) { filtre_locataire.store(actif); }
bool filtre_locataire_actif() { return filtre_locataire.load(); }

namespace {
std::vector<std::string> reglages_sql(const Pilote& p, const std::optional<ContexteLocataire>& contexte,
                                      const std::optional<std::int64_t>& auteur, bool avec_pool);
Pilote::Instruction reglages_instruction(const Pilote& p, const std::optional<ContexteLocataire>& contexte,
                                        const std::optional<std::int64_t>& auteur, bool avec_pool);
}

void Connexion::definir_contexte(std::optional<ContexteLocataire> contexte) {
    if (contexte_ == contexte) return;
    // What was read ahead under the tenant goes with it, but for the answers that are no tenant's.
    std::erase_if(anticipees_, [](const auto& a) { return !a.second.hors_locataire; });
    std::erase_if(a_anticiper_, [](const Anticipee& a) { return !a.hors_locataire; });
    // The version read is its cabinet's, whichever société the tenant names.
    if (!contexte || !contexte_ || contexte->cabinet != contexte_->cabinet) version_lectures_.reset();
    // Deferred statements belong to the tenant they were written for.
    if (!differees_.empty()) envoyer_differees();
    // Reads shared under a tenant go on under the next one, their transaction taking its
    // settings (sent with the next statement instead of a commit and a new beginning); they
    // end with the last tenant.
    if (!contexte) fermer_lectures();
    contexte_ = std::move(contexte);
    if (contexte_ && dialecte() == Dialecte::PostgreSQL && pilote_->en_transaction()) {
        // The transaction was begun with the pool's settings, still in force: only the tenant's
        // change.
        if (lectures_ouvertes_) {
            dus_ = {reglages_instruction(*pilote_, contexte_, auteur_, false)};
        } else {
            envoyer_dus();
            pilote_->executer(Pilote::script_sql(reglages_sql(*pilote_, contexte_, auteur_, false)), {});
        }
    }
}

void Connexion::definir_auteur(std::optional<std::int64_t> auteur) {
    if (auteur_ == auteur) return;
    auteur_ = auteur;
    pilote_->auteur = auteur;
    if (dialecte() != Dialecte::PostgreSQL || !pilote_->en_transaction()) return;
    // Owed to the open transaction: it goes with its next statement, in the same exchange.
    dus_.push_back(reglages_instruction(*pilote_, std::nullopt, auteur, false));
}

const ContexteLocataire* Connexion::contexte_filtre() const {
    return contexte_ && filtre_locataire_actif() ? &*contexte_ : nullptr;
}

namespace {
std::string cite(const std::string& t) { return litteral(Valeur(t), Dialecte::PostgreSQL); }

// Whether every statement runs in a transaction that carries the settings: on PostgreSQL with a
// tenant or settings of the pool.
bool encadree(const Pilote& p, const std::optional<ContexteLocataire>& c) {
    return p.dialecte() == Dialecte::PostgreSQL && (c || !p.reglages.empty() || p.auteur);
}

void terminer(Pilote& p, bool valider) {
    p.commit_du = false;
    p.terminer(valider);
}
}  // namespace

namespace {
// The pool's settings (unless `avec_pool` is false, for a transaction that already carries them),
// then the tenant's, as names and values. Names and values are the program's own, and the ids
// integers written by us, never text from outside.
std::vector<std::pair<std::string, std::string>> reglages_de(const Pilote& p, const std::optional<ContexteLocataire>& contexte,
                                                             const std::optional<std::int64_t>& auteur, bool avec_pool) {
    std::vector<std::pair<std::string, std::string>> r;
    if (avec_pool) r.assign(p.reglages.begin(), p.reglages.end());
    auto texte = [](const std::optional<std::int64_t>& id) { return id ? std::to_string(*id) : std::string(); };
    if (contexte) {
        r.emplace_back("sorvane.cabinet_id", texte(contexte->cabinet));
        r.emplace_back("sorvane.societe_id", texte(contexte->societe));
    }
    // The author goes with a tenant, and with every change inside a transaction (one withdrawn is
    // cleared there).
    if (contexte || auteur || !avec_pool) r.emplace_back("sorvane.auteur", texte(auteur));
    return r;
}

std::string set_config_sql(const std::string& nom, const std::string& valeur) {
    return "set_config(" + cite(nom) + ", " + cite(valeur) + ", true)";
}

// One setting of the transaction. SET LOCAL is a utility statement: the server neither analyses,
// plans nor runs it as a query, where a set_config call in a SELECT is all three, a third of the
// instructions of a short transaction. A list given whole to a setting that quotes each of its
// items (search_path) keeps set_config, which splits it as the setting's own syntax does.
std::string reglage_sql(const std::string& nom, const std::string& valeur) {
    const bool nom_simple = !nom.empty() && std::all_of(nom.begin(), nom.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.';
    });
    if (nom_simple && !(valeur.find(',') != std::string::npos && (nom == "search_path" || nom == "temp_tablespaces")))
        return "SET LOCAL " + nom + " = " + cite(valeur);
    return "SELECT " + set_config_sql(nom, valeur);
}

// The settings of reglages_de, one statement each.
std::vector<std::string> reglages_sql(const Pilote& p, const std::optional<ContexteLocataire>& contexte,
                                      const std::optional<std::int64_t>& auteur, bool avec_pool) {
    std::vector<std::string> r;
    for (const auto& [nom, valeur] : reglages_de(p, contexte, auteur, avec_pool)) r.push_back(reglage_sql(nom, valeur));
    return r;
}

// The same settings as one statement, for an exchange where every statement is parsed, bound and
// run on its own whatever it does (a pipeline): nine SET LOCAL would cost nine of those. Its values
// are parameters: the statement is then prepared once per server connection rather than parsed and
// planned at each change of tenant in a transaction, and at each beginning on a connection straight
// to the server.
Pilote::Instruction reglages_instruction(const Pilote& p, const std::optional<ContexteLocataire>& contexte,
                                        const std::optional<std::int64_t>& auteur, bool avec_pool) {
    const auto reglages = reglages_de(p, contexte, auteur, avec_pool);
    Pilote::Instruction r;
    for (const auto& [nom, valeur] : reglages) {
        r.sql += r.sql.empty() ? "SELECT " : ", ";
        r.params.push_back(valeur);
        r.sql += "set_config(" + cite(nom) + ", $" + std::to_string(r.params.size()) + ", true)";
    }
    return r;
}
}  // namespace

std::vector<std::string> Connexion::reglages_locataire() const { return reglages_sql(*pilote_, contexte_, auteur_, true); }

std::string Connexion::debut_transaction() const {
    if (dialecte() == Dialecte::SQLite) return "BEGIN IMMEDIATE";
    if (!encadree(*pilote_, contexte_)) return "BEGIN";
    return "BEGIN; " + Pilote::script_sql(reglages_locataire());
}

void Connexion::envoyer_dus() { pilote_->executer_suite(std::exchange(dus_, {})); }

struct Connexion::Retour : Pilote::Resultat {
    Retour() = default;
    Retour(Pilote::Resultat&& r) : Pilote::Resultat(std::move(r)) {}
};

namespace {
// The key of an anticipated read: its text and its parameters, typed.
std::string cle_lecture(std::string_view sql, const Params& params) {
    std::string cle(sql);
    for (const auto& v : params) {
        cle += '\x1f';
        cle += std::to_string(v.variante().index());
        cle += litteral(v, Dialecte::PostgreSQL);
    }
    return cle;
}

// The answer of a deferred statement, now that it has run.
void remplir(ResultatDiffere& r, Pilote::Resultat& issue) {
    r.modifiees = issue.modifiees;
    for (auto& l : issue.lignes) r.lignes.emplace_back(issue.noms, std::move(l));
    r.fait = true;
}
}  // namespace

Connexion::Retour Connexion::lancer(std::string_view sql, const Params& params, bool lecture_partagee) {
    Pilote& p = *pilote_;
    bool& commit_du = p.commit_du;
    if (p.dialecte() != Dialecte::PostgreSQL) return p.executer(sql, params);
    const auto texte = texte_du_dialecte(p, sql, params);
    const bool avec_anticipees = lecture_partagee && !a_anticiper_.empty();
    if (differees_.empty() && !avec_anticipees) {
        if (dus_.empty() && !commit_du) return p.executer(texte, params);
        std::vector<std::string> apres;
        if (std::exchange(commit_du, false)) apres.push_back("COMMIT");
        return p.executer_apres(std::exchange(dus_, {}), texte, params, apres);
    }
    // The beginning owed, the deferred statements, this one, then the anticipated reads.
    std::vector<Pilote::Instruction> lot;
    for (auto& d : std::exchange(dus_, {})) lot.push_back(std::move(d));
    auto differees = std::exchange(differees_, {});
    for (auto& d : differees) lot.push_back({std::move(d.texte), std::move(d.params)});
    const std::size_t principal = lot.size();
    lot.push_back({texte, params});
    auto anticipees = avec_anticipees ? std::exchange(a_anticiper_, {}) : std::vector<Anticipee>{};
    // This statement itself may have been anticipated: its answer serves, once.
    const std::string cle = avec_anticipees ? cle_lecture(sql, params) : std::string();
    std::optional<bool> lui_meme;
    std::erase_if(anticipees, [&](const Anticipee& a) {
        if (a.cle != cle) return false;
        lui_meme = lui_meme.value_or(true) && a.une_fois;
        return true;
    });
    for (const auto& a : anticipees) lot.push_back({a.texte, a.params});
    auto issues = p.executer_lot(lot, std::exchange(commit_du, false));
    for (std::size_t i = 0; i <= principal; ++i)
        if (issues[i].erreur) throw *issues[i].erreur;
    for (std::size_t i = 0; i < differees.size(); ++i)
        remplir(*differees[i].resultat, issues[principal - differees.size() + i].resultat);
    bool echec = false;
    for (std::size_t k = 0; k < anticipees.size(); ++k) {
        auto& issue = issues[principal + 1 + k];
        if (issue.erreur || !issue.lancee) {
            echec = true;
            continue;
        }
        // Read after the version that still serves: kept at it.
        if (!anticipees[k].une_fois && version_lectures_ && contexte_ &&
            lectures_versionnees::versionnable(anticipees[k].texte))
            lectures_versionnees::garder(prefixe_versionne() + anticipees[k].cle, *version_lectures_,
                                         {issue.resultat.noms, issue.resultat.lignes});
        anticipees_[anticipees[k].cle] =
            Lue{issue.resultat.noms, std::move(issue.resultat.lignes), anticipees[k].une_fois, anticipees[k].hors_locataire};
    }
    if (lui_meme && !*lui_meme)
        anticipees_[cle] = Lue{issues[principal].resultat.noms, issues[principal].resultat.lignes, false};
    // A failed read aborted the shared reading transaction: it ends here, and the next read
    // begins another one.
    if (echec && lectures_ouvertes_) {
        lectures_ouvertes_ = false;
        dus_.clear();
        terminer(p, false);
    }
    return std::move(issues[principal].resultat);
}

void Connexion::anticiper(std::string_view sql, const Params& params, bool une_fois, bool hors_locataire) {
    if (dialecte() != Dialecte::PostgreSQL || !lecture_seule(sql)) return;
    // Kept at the version read: the read itself will be answered without the database.
    if (!une_fois && version_lectures_ && contexte_ && lectures_versionnees::versionnable(sql) &&
        lectures_versionnees::trouver(prefixe_versionne() + cle_lecture(sql, params), *version_lectures_))
        return;
    auto cle = cle_lecture(sql, params);
    // A key read ahead by the request's hooks is not drawn again by its view while it waits to
    // be taken: the view's call then takes it.
    if (hors_locataire && (anticipees_.count(cle) ||
                           std::any_of(a_anticiper_.begin(), a_anticiper_.end(), [&](const Anticipee& a) { return a.cle == cle; })))
        return;
    a_anticiper_.push_back({texte_du_dialecte(*pilote_, sql, params), params, std::move(cle), une_fois, hors_locataire});
}

std::optional<std::vector<Ligne>> Connexion::anticipee(const std::string& cle) {
    auto it = anticipees_.find(cle);
    if (it == anticipees_.end()) return std::nullopt;
    std::vector<Ligne> out;
    out.reserve(it->second.lignes.size());
    if (it->second.une_fois) {
        for (auto& l : it->second.lignes) out.emplace_back(it->second.noms, std::move(l));
        anticipees_.erase(it);
    } else {
        for (const auto& l : it->second.lignes) out.emplace_back(it->second.noms, l);
    }
    return out;
}

// Kept answers belong to the database, the tenant and the mapper's filter they were read under.
std::string Connexion::prefixe_versionne() const {
    auto texte = [](const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : std::string("-"); };
    return std::to_string(identite_base_) + "|" + texte(contexte_->cabinet) + "/" + texte(contexte_->societe) +
           (filtre_locataire_actif() ? "|" : "|nf|");
}

std::optional<std::vector<Ligne>> Connexion::connue(std::string_view sql, const Params& params,
                                                    std::optional<std::string>& cle) {
    // The read's key, built once for both.
    std::optional<std::string> lecture;
    if (!anticipees_.empty()) {
        lecture = cle_lecture(sql, params);
        if (auto a = anticipee(*lecture)) return a;
    }
    if (!version_lectures_ || !contexte_ || !lectures_versionnees::versionnable(sql)) return std::nullopt;
    cle = prefixe_versionne() + (lecture ? *lecture : cle_lecture(sql, params));
    auto r = lectures_versionnees::trouver(*cle, *version_lectures_);
    if (!r) return std::nullopt;
    std::vector<Ligne> out;
    out.reserve(r->lignes.size());
    for (auto& l : r->lignes) out.emplace_back(r->noms, std::move(l));
    return out;
}

void Connexion::garder(const std::optional<std::string>& cle, std::shared_ptr<const std::vector<std::string>> noms,
                       std::vector<std::vector<Valeur>> lignes) {
    if (!cle || !version_lectures_) return;
    lectures_versionnees::garder(*cle, *version_lectures_, {std::move(noms), std::move(lignes)});
}

void Connexion::lire_version_lectures() {
    namespace lv = lectures_versionnees;
    version_lectures_.reset();
    if (dialecte() != Dialecte::PostgreSQL || !contexte_ || !contexte_->cabinet || identite_base_ == 0) return;
    const std::string sql = lv::sql_version();
    // A transaction that wrote reads its own changes, which may never be committed.
    if (sql.empty() || (en_transaction() && ecrit_)) return;
    const std::int64_t cabinet = *contexte_->cabinet;
    const std::string prefixe = prefixe_versionne();
    // The key of an anticipated read begins with its statement.
    auto texte_de = [](const std::string& cle) { return std::string_view(cle).substr(0, cle.find('\x1f')); };
    // The anticipated reads this process keeps at `version`, taken out of those to send.
    auto gardees_a = [&](std::int64_t version) {
        std::vector<std::pair<std::string, lv::Reponse>> r;
        std::erase_if(a_anticiper_, [&](const Anticipee& a) {
            if (a.une_fois || !lv::versionnable(texte_de(a.cle))) return false;
            auto k = lv::trouver(prefixe + a.cle, version);
            if (!k) return false;
            r.emplace_back(a.cle, std::move(*k));
            return true;
        });
        return r;
    };
    if (auto d = std::exchange(version_lue_, std::nullopt);
        d && d->cabinet == cabinet && d->generation == generation_ && lectures_ouvertes_) {
        lv::noter_version(identite_base_, cabinet, d->version);
        version_lectures_ = d->version;
        // The reads anticipated so far that are kept at that version are answered from what is
        // kept; the others go with the next read, and are kept at it then.
        for (auto& [cle, r] : gardees_a(d->version)) anticipees_[cle] = Lue{r.noms, std::move(r.lignes), false};
        return;
    }
    const auto attendue = lv::version_connue(identite_base_, cabinet);
    // The anticipated reads kept at the version last seen are not sent: they wait for the
    // version's answer.
    auto en_attente = attendue ? gardees_a(*attendue) : std::vector<std::pair<std::string, lv::Reponse>>{};
    std::set<std::string> avant;
    for (const auto& [cle, l] : anticipees_) avant.insert(cle);
    Valeur v;
    try {
        // With its parameter it goes with what is owed before it, in one exchange.
        v = scalaire(sql, {std::int64_t{0}});
    } catch (const ErreurBase&) {
        return;
    }
    if (v.est_nul()) return;
    const auto lue = v.comme<std::int64_t>();
    lv::noter_version(identite_base_, cabinet, lue);
    version_lectures_ = lue;
    // The reads that went after it, in its exchange, are kept at the version it read.
    for (const auto& [cle, l] : anticipees_)
        if (!avant.count(cle) && !l.une_fois && lv::versionnable(texte_de(cle))) lv::garder(prefixe + cle, lue, {l.noms, l.lignes});
    if (attendue && *attendue == lue)
        for (auto& [cle, r] : en_attente) anticipees_[cle] = Lue{r.noms, std::move(r.lignes), false};
}

void Connexion::version_lue(std::int64_t cabinet, std::int64_t version) {
    if (dialecte() != Dialecte::PostgreSQL || !lectures_ouvertes_) return;
    version_lue_ = VersionLue{cabinet, version, generation_};
}

std::shared_ptr<const ResultatDiffere> Connexion::differer(std::string_view sql, const Params& params) {
    noter_ecriture();
    auto r = std::make_shared<ResultatDiffere>();
    if (dialecte() == Dialecte::PostgreSQL && en_transaction()) {
        differees_.push_back({texte_du_dialecte(*pilote_, sql, params), params, r});
        return r;
    }
    auto lues = dans_le_contexte([&] { return lancer(sql, params, false); }, false);
    remplir(*r, lues);
    return r;
}

void Connexion::envoyer_differees(bool valider) {
    if (differees_.empty()) {
        if (valider) terminer(*pilote_, true);
        return;
    }
    auto differees = std::exchange(differees_, {});
    std::vector<Pilote::Instruction> lot;
    for (auto& d : differees) lot.push_back({std::move(d.texte), std::move(d.params)});
    pilote_->commit_du = false;
    // What the statements returned stays known when the COMMIT fails: an entry's number, for a
    // commit whose outcome the lost connection left unknown.
    std::optional<ErreurBase> echec_commit;
    auto issues = pilote_->executer_lot(lot, valider, &echec_commit);
    for (std::size_t i = 0; i < differees.size(); ++i) {
        if (issues[i].erreur) throw *issues[i].erreur;
        remplir(*differees[i].resultat, issues[i].resultat);
    }
    if (echec_commit) throw *echec_commit;
}

std::uint64_t Connexion::echanges() const { return pilote_->echanges(); }

std::string sql_liberer_verrous_avant_synchro() {
    return std::string("set_config('synchronous_commit', 'off', true), set_config('") + REGLAGE_SYNCHRO_DUE +
           "', 'on', false)";
}

void Connexion::synchro_si_la_base_la_demande() {
    if (dialecte() != Dialecte::PostgreSQL || !en_transaction()) return;
    differer("SELECT set_config(?, ?, true)", {std::string(REGLAGE_SYNCHRO_OFFERTE), std::string("on")});
    pilote_->synchro_apres_commit = true;
}

template <class F>
auto Connexion::dans_le_contexte(F&& f, bool lecture) -> decltype(f()) {
    if (!encadree(*pilote_, contexte_)) return f();
    if (lectures_ouvertes_ && !pilote_->en_transaction()) {  // ended by the server
        lectures_ouvertes_ = false;
        dus_.clear();
    }
    if (pilote_->en_transaction() && !lectures_ouvertes_) return f();
    // A failed statement leaves no transaction behind, as on its own.
    auto annuler_tout = [&] {
        lectures_ouvertes_ = false;
        pilote_->commit_du = false;
        dus_.clear();
        try {
            if (pilote_->en_transaction()) terminer(*pilote_, false);
        } catch (...) {
        }
    };
    const bool partagee = lecture && grouper_lectures_;
    if (!lectures_ouvertes_) {
        // The beginning goes with the statement.
        dus_ = {{"BEGIN", {}}, reglages_instruction(*pilote_, contexte_, auteur_, true)};
        lectures_ouvertes_ = partagee;
    }
    // A transaction of this statement alone ends with it, in the same exchange when it can.
    pilote_->commit_du = !partagee;
    try {
        if constexpr (std::is_void_v<decltype(f())>) {
            f();
            if (!partagee) {
                lectures_ouvertes_ = false;
                if (pilote_->commit_du) terminer(*pilote_, true);
            }
        } else {
            auto r = f();
            if (!partagee) {
                lectures_ouvertes_ = false;
                if (pilote_->commit_du) terminer(*pilote_, true);
            }
            return r;
        }
    } catch (...) {
        annuler_tout();
        throw;
    }
}

void Connexion::fermer_lectures() {
    if (!lectures_ouvertes_) return;
    lectures_ouvertes_ = false;
    // Settings owed to a transaction that ends have nothing left to change.
    dus_.clear();
    if (pilote_->en_transaction()) terminer(*pilote_, true);
}

void Connexion::grouper_lectures(bool oui) {
    if (!oui) fermer_lectures();
    grouper_lectures_ = oui;
}

std::int64_t Connexion::executer(std::string_view sql, const Params& params) {
    if ((avant_commit_ || garde_) && !en_transaction()) return seule_avec_etape([&] { return executer(sql, params); });
    noter_ecriture();
    return dans_le_contexte([&] { return lancer(sql, params, false).modifiees; }, false);
}

std::vector<Ligne> Connexion::lignes(std::string_view sql, const Params& params) {
    const bool lecture = lecture_seule(sql);
    if (!lecture && (avant_commit_ || garde_) && !en_transaction()) return seule_avec_etape([&] { return lignes(sql, params); });
    std::optional<std::string> cle;
    if (lecture)
        if (auto a = connue(sql, params, cle)) return std::move(*a);
    if (!lecture) noter_ecriture();
    auto r = dans_le_contexte([&] { return lancer(sql, params, lecture && lectures_ouvertes_); }, lecture);
    garder(cle, r.noms, r.lignes);
    std::vector<Ligne> out;
    out.reserve(r.lignes.size());
    for (auto& l : r.lignes) out.emplace_back(r.noms, std::move(l));
    return out;
}

void Connexion::parcourir(std::string_view sql, const Params& params, const std::function<void(const LigneLue&)>& f) {
    const bool lecture = lecture_seule(sql);
    if (!lecture) noter_ecriture();
    const auto texte = texte_du_dialecte(*pilote_, sql, params);
    dans_le_contexte(
        [&] {
            envoyer_dus();
            envoyer_differees();
            pilote_->parcourir(texte, params, f);
            // Its COMMIT, if owed, follows: rows cannot share their exchange.
        },
        lecture);
}

std::int64_t Connexion::copier(std::string_view sql, std::string_view donnees) {
    // The driver copies what it is given into its buffer and flushes it as the socket takes it:
    // pieces of a few hundred kilobytes keep that buffer small.
    constexpr std::size_t PIECE = 256 * 1024;
    return copier_flux(sql, [&](const std::function<void(std::string_view)>& envoyer) {
        for (std::size_t i = 0; i < donnees.size(); i += PIECE) envoyer(donnees.substr(i, PIECE));
    });
}

void Connexion::copier_vers(std::string_view sql, const std::function<void(std::string_view)>& f) {
    if (!en_transaction()) throw std::logic_error("COPY ne s'emploie que dans une transaction");
    dans_le_contexte(
        [&] {
            envoyer_dus();
            envoyer_differees();
            pilote_->copier_vers(sql, f);
        },
        true);
}

std::int64_t Connexion::copier_flux(std::string_view sql,
                                    const std::function<void(const std::function<void(std::string_view)>&)>& produire) {
    if (!en_transaction()) throw std::logic_error("COPY ne s'emploie que dans une transaction");
    noter_ecriture();
    return dans_le_contexte(
        [&] {
            envoyer_dus();
            envoyer_differees();
            return pilote_->copier_flux(sql, produire);
        },
        false);
}

void LigneLue::verifier(std::size_t i) const {
    if (i >= taille()) throw std::out_of_range("colonne " + std::to_string(i) + " hors de la ligne");
}

std::string_view LigneLue::vue(std::size_t i) const {
    verifier(i);
    std::string_view t;
    if (texte(i, t)) return t;
    if (est_nul(i)) return {};
    if (tampons_.size() < taille()) tampons_.resize(taille());
    tampons_[i] = get<std::string>(i);
    return tampons_[i];
}

std::optional<Ligne> Connexion::premiere(std::string_view sql, const Params& params) {
    const bool lecture = lecture_seule(sql);
    if (!lecture && (avant_commit_ || garde_) && !en_transaction()) return seule_avec_etape([&] { return premiere(sql, params); });
    std::optional<std::string> cle;
    if (lecture)
        if (auto a = connue(sql, params, cle)) {
            if (a->empty()) return std::nullopt;
            return std::move(a->front());
        }
    if (!lecture) noter_ecriture();
    auto r = dans_le_contexte([&] { return lancer(sql, params, lecture && lectures_ouvertes_); }, lecture);
    garder(cle, r.noms, r.lignes);
    if (r.lignes.empty()) return std::nullopt;
    return Ligne(r.noms, std::move(r.lignes.front()));
}

Valeur Connexion::scalaire(std::string_view sql, const Params& params) {
    const bool lecture = lecture_seule(sql);
    if (!lecture && (avant_commit_ || garde_) && !en_transaction()) return seule_avec_etape([&] { return scalaire(sql, params); });
    std::optional<std::string> cle;
    if (lecture)
        if (auto a = connue(sql, params, cle)) {
            if (a->empty() || a->front().taille() == 0) return Valeur();
            return a->front()[0];
        }
    if (!lecture) noter_ecriture();
    auto r = dans_le_contexte([&] { return lancer(sql, params, lecture && lectures_ouvertes_); }, lecture);
    garder(cle, r.noms, r.lignes);
    if (r.lignes.empty() || r.lignes.front().empty()) return Valeur();
    return r.lignes.front().front();
}

std::int64_t Connexion::inserer(std::string_view sql, const Params& params) {
    if ((avant_commit_ || garde_) && !en_transaction()) return seule_avec_etape([&] { return inserer(sql, params); });
    noter_ecriture();
    if (dialecte() == Dialecte::PostgreSQL) {
        std::string avec(sql);
        avec += " RETURNING id";
        auto r = dans_le_contexte([&] { return lancer(avec, params, false); }, false);
        return r.lignes.at(0).at(0).comme<std::int64_t>();
    }
    lancer(sql, params, false);
    return pilote_->derniere_id();
}

std::int64_t Connexion::derniere_id() {
    envoyer_dus();
    envoyer_differees();
    return pilote_->derniere_id();
}

void Connexion::commencer() {
    if (lectures_ouvertes_ && pilote_->en_transaction()) {
        // The shared reads' transaction, begun with the same tenant, becomes this one: under
        // READ COMMITTED each statement sees what is committed either way, and nothing is
        // locked or written by beginning, so what was read through it stays valid. A change of
        // tenant owed to it comes first of the transaction's deferred statements, in its next
        // exchange: a savepoint, which sends them before it, never comes before it.
        std::vector<Differee> dus;
        for (auto& d : std::exchange(dus_, {}))
            dus.push_back({std::move(d.sql), std::move(d.params), std::make_shared<ResultatDiffere>()});
        differees_.insert(differees_.begin(), std::make_move_iterator(dus.begin()), std::make_move_iterator(dus.end()));
        lectures_ouvertes_ = false;
        profondeur_ = 0;
        ecrit_ = false;
        return;
    }
    marquer_changement();
    if (en_transaction()) {
        if (!imbrication_) throw std::logic_error("une transaction est déjà ouverte sur cette connexion");
        // What a rollback to the savepoint drops must follow it.
        envoyer_differees();
        pilote_->executer("SAVEPOINT sv_" + std::to_string(++profondeur_), {});
        return;
    }
    profondeur_ = 0;
    ecrit_ = false;
    lectures_ouvertes_ = false;
    rendre_tour();  // a transaction the engine ended on its own
    // Ten seconds, as SQLite's own wait for another process's writer.
    if (ecrivains_) tour_ = ecrivains_->attendre_tour(std::chrono::seconds(10), !pilote_->reglee);
    // The transaction runs on the file's writing connection, whose pages are still those of the
    // last commit; this connection's own settings, when it has any, keep it on its own.
    if (tour_ && !pilote_->reglee) ecrivains_->preter_ecrivain(pilote_);
    // The writing connection lent records this connection's author.
    pilote_->auteur = auteur_;
    try {
        if (tour_)
            ecrivains_->commencer(*pilote_);
        else
            pilote_->executer(debut_transaction(), {});
    } catch (...) {
        rendre_tour();
        throw;
    }
}

bool Connexion::ecrire_seule(const std::function<bool(Connexion&)>& f) {
    if (!ecrivains_ || en_transaction() || pilote_->reglee || !FileEcrivains::peut_confier()) {
        commencer();
        bool garder = false;
        try {
            garder = f(*this);
        } catch (...) {
            try {
                if (en_transaction()) annuler();
            } catch (...) {
            }
            throw;
        }
        if (!garder) {
            annuler();
            return false;
        }
        valider();
        return true;
    }
    marquer_changement();
    rendre_tour();
    lectures_ouvertes_ = false;
    return ecrivains_->confier([&](std::unique_ptr<Pilote>& ecrivain) {
        // On the file's writer: this connection writes through the writing connection meanwhile,
        // and gets its own back whatever happens.
        std::swap(pilote_, ecrivain);
        struct Retour {
            Connexion& c;
            std::unique_ptr<Pilote>& ecrivain;
            ~Retour() {
                c.tour_ = false;
                c.confiee_ = false;
                c.profondeur_ = 0;
                c.ecrit_ = false;
                c.differees_.clear();
                c.marquer_changement();
                std::swap(c.pilote_, ecrivain);
            }
        } retour{*this, ecrivain};
        tour_ = true;
        confiee_ = true;
        profondeur_ = 0;
        ecrit_ = false;
        pilote_->auteur = auteur_;
        if (!f(*this)) return false;
        envoyer_differees();
        if (ecrit_ && garde_) garde_(*this);
        if (ecrit_ && avant_commit_) {
            auto etape = std::exchange(avant_commit_, nullptr);
            etape(*this);
        }
        return true;
    });
}

void Connexion::commencer_instantane(std::string_view exporte) {
    if (!exporte.empty() && (dialecte() != Dialecte::PostgreSQL || exporte.size() > 64 ||
                             exporte.find_first_not_of("0123456789ABCDEFabcdef-") != std::string_view::npos))
        throw std::invalid_argument("instantané exporté invalide");
    // The shared reads' transaction, under READ COMMITTED, sees each statement's moment: it ends
    // here, and the snapshot begins after it.
    fermer_lectures();
    if (en_transaction()) throw std::logic_error("une transaction est déjà ouverte sur cette connexion");
    marquer_changement();
    profondeur_ = 0;
    rendre_tour();
    envoyer_dus();
    if (dialecte() == Dialecte::SQLite) {
        pilote_->executer("BEGIN", {});
        try {
            // A deferred transaction takes its snapshot at its first read.
            pilote_->executer("SELECT count(*) FROM sqlite_master", {});
        } catch (...) {
            terminer(*pilote_, false);
            throw;
        }
        return;
    }
    std::string debut = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";
    if (!exporte.empty()) debut += "; SET TRANSACTION SNAPSHOT '" + std::string(exporte) + "'";
    if (encadree(*pilote_, contexte_)) debut += "; " + Pilote::script_sql(reglages_locataire());
    try {
        pilote_->executer(debut, {});
    } catch (...) {
        // A snapshot gone (its transaction ended) fails after the BEGIN: that transaction ends.
        if (pilote_->en_transaction()) terminer(*pilote_, false);
        throw;
    }
}

void Connexion::valider() {
    if (confiee_ && profondeur_ == 0) throw std::logic_error("la transaction de l'écrivain du fichier ne se termine pas ici");
    marquer_changement();
    if (!en_transaction()) {
        differees_.clear();
        profondeur_ = 0;
        rendre_tour();
        return;
    }
    if (profondeur_ > 0) {
        envoyer_differees();
        pilote_->executer("RELEASE SAVEPOINT sv_" + std::to_string(profondeur_--), {});
        return;
    }
    if (ecrit_ && garde_) garde_(*this);
    if (ecrit_ && avant_commit_) {
        // Once: what it writes belongs to this transaction, and the next one is its own. When it
        // throws, the transaction stays open for the caller to roll back.
        auto etape = std::exchange(avant_commit_, nullptr);
        etape(*this);
    }
    ecrit_ = false;
    if (tour_) {
        // The turn ends with it, whatever happens; with others' commit, when grouped.
        tour_ = false;
        ecrivains_->terminer(pilote_, true);
        return;
    }
    // The deferred statements and the COMMIT: one exchange.
    envoyer_differees(true);
}

void Connexion::annuler() {
    if (confiee_ && profondeur_ == 0) throw std::logic_error("la transaction de l'écrivain du fichier ne se termine pas ici");
    marquer_changement();
    differees_.clear();
    if (profondeur_ == 0) ecrit_ = false;
    if (!en_transaction()) {
        profondeur_ = 0;
        rendre_tour();
        return;
    }
    if (profondeur_ > 0) {
        auto sv = "sv_" + std::to_string(profondeur_--);
        pilote_->executer("ROLLBACK TO SAVEPOINT " + sv + "; RELEASE SAVEPOINT " + sv, {});
        return;
    }
    if (tour_) {
        tour_ = false;
        ecrivains_->terminer(pilote_, false);
        return;
    }
    terminer(*pilote_, false);
}

std::uint64_t Connexion::version_referentiel() const { return ecrivains_ ? ecrivains_->version_referentiel() : 0; }

bool Connexion::referentiel_a_la_version(std::uint64_t version) const {
    return version != 0 && tour_ && ecrivains_ && en_transaction() && ecrivains_->referentiel_a_la_version(version);
}

bool Connexion::en_transaction() const { return !lectures_ouvertes_ && pilote_->en_transaction(); }
bool Connexion::utilisable() const { return pilote_->utilisable(); }

bool Connexion::table_existe(std::string_view nom) {
    if (dialecte() == Dialecte::SQLite)
        return premiere("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", {nom}).has_value();
    return premiere("SELECT 1 FROM information_schema.tables WHERE table_schema = current_schema() "
                    "AND table_name = ?",
                    {nom})
        .has_value();
}

std::vector<std::string> Connexion::colonnes(std::string_view table) {
    std::vector<Ligne> ls;
    if (dialecte() == Dialecte::SQLite)
        ls = lignes("SELECT name FROM pragma_table_info(?) ORDER BY cid", {table});
    else
        ls = lignes("SELECT column_name FROM information_schema.columns WHERE table_schema = current_schema() "
                    "AND table_name = ? ORDER BY ordinal_position",
                    {table});
    std::vector<std::string> r;
    for (const auto& l : ls) r.push_back(l.get<std::string>(0));
    return r;
}

}  // namespace sorvane::db
