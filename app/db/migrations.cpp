#include "app/db/migrations.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "app/db/creation_index.hpp"
#include "app/db/reglages_provisoires.hpp"
#include "app/db/schema.hpp"
#include "app/db/sql.hpp"

namespace sorvane::db {

namespace {

// The version of the code a refused central database is compared with, as the user reads it:
// the newest revision this program holds.
std::string version_du_code(const std::vector<const Revision*>& chaine) {
    return chaine.empty() ? "sans révision" : chaine.back()->id;
}

void creer_table_version(Connexion& c) {
    if (c.table_existe("alembic_version")) return;
    c.executer(
        "CREATE TABLE alembic_version (version_num VARCHAR(32) NOT NULL, "
        "CONSTRAINT alembic_version_pkc PRIMARY KEY (version_num))");
}

void enregistrer(Connexion& c, const std::string& id) {
    creer_table_version(c);
    c.executer("DELETE FROM alembic_version");
    c.executer("INSERT INTO alembic_version (version_num) VALUES (?)", {id});
}

void exiger_sqlite(Connexion& c) {
    if (c.dialecte() != Dialecte::SQLite)
        throw std::logic_error("la version de schéma d'un fichier de société n'existe que sur SQLite");
}

}  // namespace

std::vector<const Revision*> chaine_des_revisions(const std::vector<Revision>& revisions) {
    std::map<std::string, const Revision*> suivante;
    std::set<std::string> ids;
    const Revision* racine = nullptr;
    for (const auto& r : revisions) {
        if (r.id.empty() || r.id.size() > 32) throw std::logic_error("identifiant de révision invalide : « " + r.id + " »");
        if (!ids.insert(r.id).second) throw std::logic_error("révision en double : " + r.id);
        if (!r.precedente) {
            if (!racine) racine = &r;
            continue;
        }
        if (!suivante.emplace(*r.precedente, &r).second)
            throw std::logic_error("deux révisions suivent " + *r.precedente);
    }
    std::vector<const Revision*> chaine;
    for (const Revision* r = racine; r;) {
        chaine.push_back(r);
        auto it = suivante.find(r->id);
        r = it == suivante.end() ? nullptr : it->second;
    }
    if (chaine.size() != revisions.size())
        throw std::logic_error("l'historique des révisions n'est pas une chaîne unique depuis sa racine");
    return chaine;
}

std::optional<std::string> revision_enregistree(Connexion& c) {
    if (!c.table_existe("alembic_version")) return std::nullopt;
    auto v = c.scalaire("SELECT version_num FROM alembic_version");
    return v.comme<std::optional<std::string>>();
}

void stamp(Connexion& c, const std::string& id) {
    dans_une_transaction(c, [&] { enregistrer(c, id); });
}

namespace {

// Serialises the migrations of one database inside the current transaction: SQLite's BEGIN
// IMMEDIATE already holds the write lock; on PostgreSQL a transaction-scoped advisory lock,
// keyed by the schema, makes a second migrating process wait for the first to commit.
void verrouiller_migrations(Connexion& c) {
    if (c.dialecte() == Dialecte::PostgreSQL)
        c.scalaire("SELECT pg_advisory_xact_lock(hashtext('sorvane.migrations.' || coalesce(current_schema(), '')))");
}

// Index in `chaine` of the first revision still to run, from the revision recorded now.
std::size_t premiere_a_executer(Connexion& c, const std::vector<const Revision*>& chaine) {
    auto actuelle = revision_enregistree(c);
    if (!actuelle) return 0;
    auto it = std::find_if(chaine.begin(), chaine.end(), [&](const Revision* r) { return r->id == *actuelle; });
    if (it == chaine.end()) throw BaseVersionSuperieureError(*actuelle, version_du_code(chaine));
    return static_cast<std::size_t>(it - chaine.begin()) + 1;
}

}  // namespace

void upgrade(Connexion& c, const std::vector<Revision>& revisions) {
    auto chaine = chaine_des_revisions(revisions);
    // A database already at the last revision takes no lock.
    if (!chaine.empty() && revision_enregistree(c) == chaine.back()->id) return;
    // One revision per transaction; the recorded revision is read again under the lock each
    // time, so that a revision another process ran meanwhile is not run twice.
    for (bool fini = false; !fini;) {
        fini = dans_une_transaction(c, [&] {
            verrouiller_migrations(c);
            std::size_t i = premiere_a_executer(c, chaine);
            if (i >= chaine.size()) return true;
            const Revision& r = *chaine[i];
            if (r.monter) r.monter(c);
            enregistrer(c, r.id);
            return false;
        });
    }
}

void migrer_base_cabinet(Connexion& c, const std::vector<Revision>& revisions,
                         const std::vector<const TableBase*>& tables) {
    std::set<std::string> connues;
    for (const auto& r : revisions) connues.insert(r.id);
    dans_une_transaction(c, [&] {
        verrouiller_migrations(c);
        auto actuelle = revision_enregistree(c);
        if (actuelle && !connues.count(*actuelle))
            throw BaseVersionSuperieureError(*actuelle, version_du_code(chaine_des_revisions(revisions)));
        if (!actuelle && c.table_existe("cabinets")) {
            // Tables made before the scripts existed: the root describes them, so
            // it is recorded without being run.
            auto racine =
                std::find_if(revisions.begin(), revisions.end(), [](const Revision& r) { return !r.precedente; });
            if (racine != revisions.end()) enregistrer(c, racine->id);
        }
    });
    upgrade(c, revisions);
    creer_tables_manquantes(c, tables);
}

int version_schema(Connexion& c) {
    exiger_sqlite(c);
    return static_cast<int>(c.scalaire<std::int64_t>("PRAGMA user_version"));
}

void fixer_version_schema(Connexion& c, int version) {
    exiger_sqlite(c);
    if (version < 0) throw std::invalid_argument("version de schéma négative");
    // PRAGMA takes no bound parameter; the value is an int written by the code.
    c.executer("PRAGMA user_version = " + std::to_string(version));
}

namespace {

class SansAvancement final : public Avancement {
public:
    void phase(const std::string&, std::int64_t, const char*) override {}
    void lignes_faites(std::int64_t) override {}
};

}  // namespace

void par_tranches_de_cles(Connexion& c, const char* table, const std::string& libelle, const char* unite,
                          Avancement& a, const std::function<void(std::int64_t, std::int64_t)>& ecrire) {
    const std::int64_t total =
        c.scalaire<std::optional<std::int64_t>>(std::string("SELECT MAX(id) FROM ") + table).value_or(0);
    const std::int64_t tranche = std::clamp<std::int64_t>(total / 32, 4096, 262144);
    a.phase(libelle, total, unite);
    for (std::int64_t du = 1; du <= total; du += tranche) {
        const std::int64_t au = std::min(total, du + tranche - 1);
        ecrire(du, au);
        a.lignes_faites(au);
    }
}

Avancement& sans_avancement() {
    static SansAvancement rien;
    return rien;
}

namespace {

constexpr const char* ETALON = "sorvane_etalon_index";

// The instructions the index statement `creation` (on the table ETALON) runs on a temporary copy of
// the first `n` rows of `table`, with the rows copied.
std::pair<std::int64_t, std::int64_t> instructions_etalon(Connexion& c, const std::string& table,
                                                          const std::string& creation, std::int64_t n) {
    c.executer(std::string("DROP TABLE IF EXISTS temp.") + ETALON);
    c.executer(std::string("CREATE TEMP TABLE ") + ETALON + " AS SELECT * FROM main." + guillemets(table) +
               " ORDER BY rowid LIMIT " + std::to_string(n));
    const auto lignes = c.scalaire<std::int64_t>(std::string("SELECT COUNT(*) FROM temp.") + ETALON);
    std::int64_t instructions = 0;
    {
        SuiviInstructions suivi(c, 1, [&] { ++instructions; });
        c.executer(creation);
    }
    c.executer(std::string("DROP TABLE temp.") + ETALON);
    return {instructions, lignes};
}

}  // namespace

void creer_index_en_comptant(Connexion& c, const TableBase& t, const std::string& sql, const std::string& libelle,
                             Avancement& avancement) {
    if (c.dialecte() != Dialecte::SQLite) {
        avancement.phase(libelle, 0, "lignes");
        c.executer(sql);
        return;
    }
    const bool sans_rowid =
        c.scalaire<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ? AND "
                                 "upper(sql) LIKE '%WITHOUT ROWID%'",
                                 {t.nom()}) > 0;
    const std::int64_t total =
        sans_rowid ? 0
                   : c.scalaire<std::optional<std::int64_t>>("SELECT MAX(rowid) FROM " + guillemets(t.nom())).value_or(0);
    avancement.phase(libelle, total, "lignes");
    // The same statement on the copy: what comes after the table's name is kept (columns, condition).
    const std::string sur_la_table = " ON " + guillemets(t.nom()) + " (";
    const auto position = sql.find(sur_la_table);
    constexpr std::int64_t PEU = 64, ETALON_LIGNES = 2048;
    double par_ligne = 0, fixes = 0;
    if (total >= PEU && position != std::string::npos) {
        const std::string creation = std::string(sql.starts_with("CREATE UNIQUE") ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") +
                                     "temp." + guillemets(std::string(ETALON) + "_ix") + " ON " + ETALON + " (" +
                                     sql.substr(position + sur_la_table.size());
        const std::int64_t n = std::min(total, ETALON_LIGNES);
        const auto [i1, n1] = instructions_etalon(c, t.nom(), creation, n / 2);
        const auto [i2, n2] = instructions_etalon(c, t.nom(), creation, n);
        if (n2 > n1 && i2 > i1) {
            par_ligne = static_cast<double>(i2 - i1) / static_cast<double>(n2 - n1);
            fixes = static_cast<double>(i1) - par_ligne * static_cast<double>(n1);
        }
    }
    if (par_ligne <= 0) {
        c.executer(sql);
        avancement.lignes_faites(total);
        return;
    }
    // About five hundred counts over the statement, and never a call more often than every few
    // thousand instructions: called every few dozen, the counting itself made a large index several
    // times slower to make (a partial index whose first rows are outside its condition is guessed
    // cheap).
    const int pas = static_cast<int>(std::clamp(static_cast<double>(total) * par_ligne / 512, 1024.0, 16777216.0));
    std::int64_t instructions = 0, dites = 0;
    {
        SuiviInstructions suivi(c, pas, [&] {
            instructions += pas;
            const auto faites = std::clamp<std::int64_t>(
                static_cast<std::int64_t>((static_cast<double>(instructions) - fixes) / par_ligne), 0, total);
            if (faites > dites) avancement.lignes_faites(dites = faites);
        });
        c.executer(sql);
    }
    avancement.lignes_faites(total);
}

void creer_index_absents_en_comptant(Connexion& c, const std::vector<const TableBase*>& tables, Avancement& avancement) {
    std::set<std::string> existants;
    for (const auto& l : c.lignes(c.dialecte() == Dialecte::SQLite
                                      ? "SELECT name FROM sqlite_master WHERE type = 'index'"
                                      : "SELECT indexname FROM pg_indexes WHERE schemaname = current_schema()"))
        existants.insert(l.get<std::string>(0));
    for (auto t : ordre_de_dependance(tables)) {
        if (!c.table_existe(t->nom())) continue;
        const auto creations = t->sql_index(c.dialecte());
        std::vector<std::size_t> a_faire;
        for (std::size_t i = 0; i < creations.size(); ++i)
            if (!existants.count(t->index()[i].nom)) a_faire.push_back(i);
        // Each index of a table is a phase of its own, with its own count: several under one label
        // would show the count going back to zero.
        for (std::size_t k = 0; k < a_faire.size(); ++k) {
            std::string libelle = "Création des index (" + t->nom() + ")";
            if (a_faire.size() > 1)
                libelle = "Création des index (" + t->nom() + ", " + std::to_string(k + 1) + " sur " +
                          std::to_string(a_faire.size()) + ")";
            creer_index_en_comptant(c, *t, creations[a_faire[k]], libelle, avancement);
        }
    }
}

int migrer_fichier(Connexion& c, int version_code, const std::vector<Etape>& etapes,
                   const std::vector<const TableBase*>& tables, Avancement& avancement) {
    // A quick look outside any transaction spares the write lock to a file already up to date;
    // the version that decides is read again once the lock is held.
    int avant = version_schema(c);
    if (avant > version_code) throw BaseVersionSuperieureError(std::to_string(avant), std::to_string(version_code));
    if (avant == version_code) return avant;
    // The page cache of the connection while it migrates a large file: up to 512 MiB (taken only
    // as used), so that the rebuilds do not read the same pages again. It is the connection's
    // setting, not the file's: the journal and the syncing of commits stay as they are. The file is
    // read through a memory map (SQLite still writes it with its own calls), sparing a copy of
    // every page read by the passes over the books.
    ReglagesProvisoires reglages(c, {{"cache_size", -524288}, {"mmap_size", 2147418112}});
    return dans_une_transaction(c, [&] {
        int sous_verrou = version_schema(c);
        if (sous_verrou > version_code)
            throw BaseVersionSuperieureError(std::to_string(sous_verrou), std::to_string(version_code));
        if (sous_verrou == version_code) return sous_verrou;  // migrated by another caller meanwhile
        std::vector<const Etape*> a_faire;
        for (const auto& e : etapes)
            if (e.version > sous_verrou && e.version <= version_code) a_faire.push_back(&e);
        std::stable_sort(a_faire.begin(), a_faire.end(),
                         [](const Etape* a, const Etape* b) { return a->version < b->version; });
        const int etapes_total = static_cast<int>(a_faire.size()) + 3;
        int rang = 0;
        avancement.etape(++rang, etapes_total);
        avancement.phase("Ajout des tables et des colonnes nouvelles", 0, "lignes");
        creer_tables_manquantes(c, tables);
        ajouter_colonnes_manquantes(c, tables, false);
        for (auto e : a_faire) {
            avancement.etape(++rang, etapes_total);
            avancement.phase("Mise à jour de la structure (version " + std::to_string(e->version) + ")", 0, "lignes");
            if (e->monter) e->monter(c, avancement);
        }
        avancement.etape(++rang, etapes_total);
        avancement.phase("Création des index", 0, "lignes");
        {
            // SQLite sorts an index's keys on helper threads only when they do not fit in the page
            // cache, in pieces the size of the cache: a small cache and a few helper threads while
            // the indexes are made. Measured on 5 million lines, a third of them lettered: the
            // lettered lines' index in 2.9 s instead of 6.8 s, and the whole phase in about half
            // its time. The pages the migration changed before, which no longer fit, go to the
            // journal meanwhile (uncommitted still) instead of at the commit.
            const unsigned coeurs = std::thread::hardware_concurrency();
            ReglagesProvisoires tri(c, {{"cache_size", -4096}, {"threads", coeurs > 1 ? std::min(coeurs - 1, 4u) : 0}});
            creer_index_absents_en_comptant(c, tables, avancement);
        }
        // The indexes the steps made or made again have no statistics, the others keep theirs:
        // the planner would weigh them on its guesses. Analysed whole: a large file is migrated
        // behind its waiting page, and a sample of a one-société file sees one société.
        avancement.phase("Statistiques des index", 0, "lignes");
        analyser_index_sans_statistiques(c, {}, Analyse::complete);
        fixer_version_schema(c, version_code);
        // What follows is the commit, which writes every changed page to the disk: seconds on a
        // large file.
        avancement.etape(++rang, etapes_total);
        avancement.phase("Enregistrement du fichier", 0, "lignes");
        return sous_verrou;
    });
}

}  // namespace sorvane::db
