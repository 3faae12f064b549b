#include "app/cellules/copie_directe.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/bascule/bascule_tables.hpp"
#include "app/cellules/rattrapage.hpp"
#include "app/db/connexion.hpp"
#include "app/db/sql.hpp"
#include "app/db/transaction.hpp"
#include "app/en_ligne/base_centrale.hpp"
#include "app/models_societe/ecritures.hpp"
#include "app/models_societe/mouvements.hpp"
#include "app/models_societe/periodes.hpp"

namespace sorvane::cellules::copie_directe {

namespace {

constexpr const char* FICHIERS = "fichiers";
// The last step: the references to rows of a later table, or of the same one.
constexpr const char* REFERENCES = "references";
// After the sociétés' tables: their summaries made again where the entries and lines were written
// without their row triggers.
constexpr const char* RESUMES = "resumes";

std::string qualifiee(const std::string& table) { return base_centrale::table_partagee(table); }

std::string texte_sql(const std::string& s) { return db::litteral(db::Valeur(s), db::Dialecte::PostgreSQL); }

// Columns the move leaves unset on the target, as the package and its import do: the cabinet's
// mark and sends are the source's business, desktop locks and the board's summaries are read
// again there.
bool colonne_videe(const std::string& table, const std::string& colonne) {
  if (table == "cabinets")
    return colonne == "desactive_le" || colonne == "desactive_motif" || colonne == "bascule_saas_le" ||
           colonne == "envoi_saas_id" || colonne == "envoi_saas_preuve";
  if (table == "societes_registry") return colonne == "locked_by_id" || colonne == "locked_at";
  return table == "tableau_production" && colonne == "calcule_le";
}

// One step of the copy: a table (central or of the sociétés), the stored files, or the late
// references.
struct Etape {
  std::string nom;
  const db::TableBase* table = nullptr;
  bool centrale = false;
};

// A reference to a row of a later step (or of the same table), set by the last step.
struct Tardive {
  const Etape* etape;
  std::string colonne, cible;
};

const std::vector<Etape>& etapes() {
  static const std::vector<Etape> e = [] {
    std::vector<Etape> r;
    for (const auto* t : bascule::tables_centrales_du_paquet()) r.push_back({t->nom(), t, true});
    for (const auto* t : bascule::tables_societe_du_paquet()) r.push_back({t->nom(), t, false});
    // The entries' history, once every row it may name is there.
    r.push_back({rattrapage::table_historique().nom(), &rattrapage::table_historique(), false});
    r.push_back({RESUMES, nullptr, false});
    r.push_back({FICHIERS, nullptr, false});
    r.push_back({REFERENCES, nullptr, false});
    return r;
  }();
  return e;
}

std::optional<std::size_t> rang(const std::string& table) {
  const auto& e = etapes();
  for (std::size_t i = 0; i < e.size(); ++i)
    if (e[i].table && e[i].nom == table) return i;
  return std::nullopt;
}

const std::vector<Tardive>& tardives() {
  static const std::vector<Tardive> r = [] {
    std::vector<Tardive> t;
    const auto& e = etapes();
    for (std::size_t i = 0; i < e.size(); ++i) {
      if (!e[i].table) continue;
      for (const auto& d : e[i].table->definitions()) {
        if (d.nom == "cabinet_id" || &d == &e[i].table->definitions()[e[i].table->position_cle()]) continue;
        const std::string cible = rattrapage::designee(*e[i].table, d, e[i].centrale);
        if (cible.empty()) continue;
        if (auto k = rang(cible); k && *k >= i) t.push_back({&e[i], d.nom, cible});
      }
    }
    return t;
  }();
  return r;
}

// The rows of the cabinet in `t` on the source.
std::string filtre(const Etape& e, int64_t cabinet) {
  const std::string cab = std::to_string(cabinet);
  if (e.nom == "cabinets") return "id = " + cab;
  if (e.centrale) return "cabinet_id = " + cab;
  const std::string societes = "(SELECT id FROM " + qualifiee("societes_registry") + " WHERE cabinet_id = " + cab + ")";
  return std::string(e.nom == "societes" ? "id" : "societe_id") + " IN " + societes;
}

// The new id of the row of `table` whose id on the source is `expression`, kept for the cabinet.
std::string jointure_ids(const std::string& alias, const std::string& table, const std::string& expression, int64_t cabinet) {
  return " LEFT JOIN " + qualifiee("deplacements_correspondances") + " " + alias + " ON " + alias +
         ".cabinet_id = " + std::to_string(cabinet) + " AND " + alias + ".nom_table = " + texte_sql(table) + " AND " +
         alias + ".ancienne = " + expression;
}

}  // namespace

void fonctions_de_chemin(db::Connexion& c) {
  const std::string ids = qualifiee("deplacements_correspondances");
  c.executer("CREATE OR REPLACE FUNCTION pg_temp.sorvane_mot_renumerote(mot text, logo boolean, cab bigint) RETURNS text "
             "LANGUAGE plpgsql STABLE AS $f$ DECLARE m text[]; n bigint; BEGIN "
             "m := regexp_match(mot, '^societe_([0-9]+)(.*)$'); "
             "IF m IS NULL OR length(m[1]) > 18 OR left(m[1], 1) = '0' THEN RETURN mot; END IF; "
             "IF m[2] <> '' AND (NOT logo OR left(m[2], 1) <> '.') THEN RETURN mot; END IF; "
             "SELECT nouvelle INTO n FROM " + ids + " WHERE cabinet_id = cab AND nom_table = 'societes_registry' "
             "AND ancienne = m[1]::bigint; "
             "IF n IS NULL THEN RETURN mot; END IF; RETURN 'societe_' || n || m[2]; END $f$");
  c.executer("CREATE OR REPLACE FUNCTION pg_temp.sorvane_chemin_renumerote(chemin text, logo boolean, cab bigint) "
             "RETURNS text LANGUAGE plpgsql STABLE AS $f$ DECLARE m text[]; BEGIN "
             "IF chemin IS NULL OR chemin = '' THEN RETURN chemin; END IF; "
             "IF logo THEN IF strpos(chemin, '/') > 0 THEN RETURN chemin; END IF; "
             "RETURN pg_temp.sorvane_mot_renumerote(chemin, true, cab); END IF; "
             "m := string_to_array(chemin, '/'); "
             "IF array_length(m, 1) = 2 AND m[1] = 'logos' THEN "
             "RETURN 'logos/' || pg_temp.sorvane_mot_renumerote(m[2], true, cab); END IF; "
             "FOR i IN 1 .. array_length(m, 1) - 1 LOOP m[i] := pg_temp.sorvane_mot_renumerote(m[i], false, cab); END LOOP; "
             "RETURN array_to_string(m, '/'); END $f$");
}

namespace {

// The rows `select` gives on the source streamed into `dans` (a table and its columns) on the
// target, in their transactions: one row in memory at a time. Returns the rows read.
int64_t transferer(db::Connexion& s, db::Connexion& c, const std::string& select, const std::string& dans) {
  return c.copier_flux("COPY " + dans + " FROM STDIN", [&](const std::function<void(std::string_view)>& envoyer) {
    s.copier_vers("COPY (" + select + ") TO STDOUT", envoyer);
  });
}

void marquer(db::Connexion& c, int64_t cabinet, const std::string& etape) {
  c.executer("INSERT INTO " + qualifiee("deplacements_copie") + " (cabinet_id, etape) VALUES (?, ?)", {cabinet, etape});
}

using Horloge = std::chrono::steady_clock;

// Where a step's time went: its rows' stream, their new ids kept, the table's filling.
struct Temps {
  Horloge::duration flux{}, ids{}, ecriture{};
  Temps& operator+=(const Temps& t) {
    flux += t.flux;
    ids += t.ids;
    ecriture += t.ecriture;
    return *this;
  }
};

// The entries and their lines, by far the largest tables, are written without their row triggers
// where the administrator may set session_replication_role (the copy's rows are the source's,
// whole and checked there: numbered, each line's date its entry's, every parent copied first, no
// month locked yet, no history to write); the summaries those triggers keep (daily and monthly
// movements, entries per day, simple sums, lettering groups) are then made again for each société
// from its books, as the program's own rebuild makes them.
bool sans_declencheurs(const std::string& table) { return table == "ecritures" || table == "ecriture_lignes"; }

void refaire_resumes(db::Connexion& c, int64_t cabinet) {
  for (const auto& l : c.lignes("SELECT nouvelle FROM " + qualifiee("deplacements_correspondances") +
                                    " WHERE cabinet_id = ? AND nom_table = 'societes_registry' ORDER BY nouvelle",
                                {cabinet})) {
    const int64_t societe = l.get<int64_t>(0);
    reconstruire_mouvements(c, societe);
    for (const auto& sql : remplir_groupes_lettrage_societe()) c.executer(sql, {societe});
  }
}

// A range of a table's ids on the source, [de, a): the rows a slice of its copy carries.
struct Tranche {
  int64_t de = std::numeric_limits<int64_t>::min(), a = std::numeric_limits<int64_t>::max();
  bool entiere() const { return de == std::numeric_limits<int64_t>::min() && a == std::numeric_limits<int64_t>::max(); }
};

// The condition a slice adds to its table's rows on the source.
std::string dans_tranche(const std::string& cle, const Tranche& t) {
  std::string r;
  if (t.de != std::numeric_limits<int64_t>::min()) r += " AND " + cle + " >= " + std::to_string(t.de);
  if (t.a != std::numeric_limits<int64_t>::max()) r += " AND " + cle + " < " + std::to_string(t.a);
  return r;
}

// Runs the drawing of a step's new ids (given) when its turn comes: the slices of a table draw
// theirs one after the other, in the order of their ranges, so that the new ids keep the order
// of the old ones across the table.
using ASonTour = std::function<void(const std::function<void()>&)>;

// The history rows of copie_lignes that name an entry or a line the copy did not carry (deleted
// before): one new id for each, drawn from the target's sequence of its table and kept with the
// move's ids, unless a slice beside drew it first.
void ids_des_disparues(db::Connexion& c, int64_t cabinet) {
  const std::string cab = std::to_string(cabinet);
  const std::string ids = qualifiee("deplacements_correspondances");
  for (const auto& [colonne, table] : {std::pair<std::string, std::string>{"ecriture_id", "ecritures"}, {"ligne_id", "ecriture_lignes"}}) {
    const std::string tirees = rattrapage::disparues(table);
    c.executer("INSERT INTO " + ids + " (cabinet_id, nom_table, ancienne, nouvelle) SELECT " + cab + ", " + texte_sql(tirees) +
               ", x.a, nextval(pg_get_serial_sequence(" + texte_sql(qualifiee(table)) + ", 'id')::regclass) FROM (SELECT DISTINCT "
               "l." + colonne + " AS a FROM copie_lignes l WHERE l." + colonne + " <> 0 AND NOT EXISTS (SELECT 1 FROM " + ids +
               " m WHERE m.cabinet_id = " + cab + " AND m.nom_table IN (" + texte_sql(table) + ", " + texte_sql(tirees) +
               ") AND m.ancienne = l." + colonne + ") ORDER BY 1) x ON CONFLICT DO NOTHING");
  }
}

// One table's rows (those of `tranche`), with new ids, their references given as the target has
// them. Returns the rows.
int64_t copier_table(db::Connexion& s, db::Connexion& c, const Etape& e, std::size_t ici, int64_t cabinet, bool rapide,
                     const Tranche& tranche, const ASonTour& a_son_tour, Temps& temps) {
  auto t = Horloge::now();
  auto jalon = [&](Horloge::duration& d) {
    const auto maintenant = Horloge::now();
    d += maintenant - t;
    t = maintenant;
  };
  const auto& table = *e.table;
  const auto& defs = table.definitions();
  const std::size_t cle = table.position_cle();
  const std::string nom_cle = db::guillemets(defs[cle].nom);
  std::string colonnes;
  bool chemins = false;
  for (std::size_t k = 0; k < defs.size(); ++k) {
    colonnes += (k ? ", " : "") + db::guillemets(defs[k].nom);
    chemins = chemins || bascule::colonne_de_chemin(defs[k].nom);
  }
  c.executer("CREATE TEMPORARY TABLE copie_lignes ON COMMIT DROP AS SELECT " + colonnes + " FROM " + qualifiee(table.nom()) +
             " WITH NO DATA");
  const int64_t n = transferer(s, c,
                               "SELECT " + colonnes + " FROM " + qualifiee(table.nom()) + " WHERE " + filtre(e, cabinet) +
                                   dans_tranche(nom_cle, tranche),
                               "copie_lignes (" + colonnes + ")");
  c.executer("ANALYZE copie_lignes");
  jalon(temps.flux);

  // The new ids, in the order of the old ones.
  c.executer("CREATE TEMPORARY TABLE copie_ids (ancienne bigint PRIMARY KEY, nouvelle bigint NOT NULL) ON COMMIT DROP");
  if (table.nom() == "cabinets") {
    c.executer("INSERT INTO copie_ids SELECT " + nom_cle + ", " + std::to_string(cabinet) + " FROM copie_lignes");
  } else if (table.nom() == "societes") {
    c.executer("INSERT INTO copie_ids SELECT l." + nom_cle + ", r.nouvelle FROM copie_lignes l" +
               jointure_ids("r", "societes_registry", "l." + nom_cle, cabinet));
  } else {
    const auto sequence = c.scalaire<std::string>("SELECT pg_get_serial_sequence(?, ?)", {qualifiee(table.nom()), defs[cle].nom});
    a_son_tour([&] {
      c.executer("INSERT INTO copie_ids SELECT x.a, nextval(" + texte_sql(sequence) + "::regclass) FROM (SELECT " + nom_cle +
                 " AS a FROM copie_lignes ORDER BY 1) x");
    });
  }
  c.executer("ANALYZE copie_ids");
  c.executer("INSERT INTO " + qualifiee("deplacements_correspondances") + " (cabinet_id, nom_table, ancienne, nouvelle) "
             "SELECT " + std::to_string(cabinet) + ", " + texte_sql(table.nom()) + ", ancienne, nouvelle FROM copie_ids");
  const bool historique = &table == &rattrapage::table_historique();
  if (historique) ids_des_disparues(c, cabinet);
  jalon(temps.ids);

  if (chemins) fonctions_de_chemin(c);
  std::string select, jointures;
  for (std::size_t k = 0; k < defs.size(); ++k) {
    const auto& d = defs[k];
    const std::string col = "l." + db::guillemets(d.nom);
    std::string x = col;
    if (k == cle) {
      x = "m.nouvelle";
    } else if (colonne_videe(table.nom(), d.nom)) {
      x = "NULL";
    } else if (bascule::colonne_de_chemin(d.nom)) {
      x = "pg_temp.sorvane_chemin_renumerote(" + col + ", " + (d.nom == "logo_path" ? "true" : "false") + ", " +
          std::to_string(cabinet) + ")";
    } else if (d.nom != "cabinet_id") {
      const std::string cible = rattrapage::designee(table, d, e.centrale);
      if (!cible.empty()) {
        // A row of an earlier table has its new id; one of a later table (or of this one) is
        // set by the last step; one the copy does not carry stays empty, as the import leaves it.
        const auto r = rang(cible);
        if (r && *r < ici) {
          const std::string alias = "r" + std::to_string(k);
          jointures += jointure_ids(alias, cible, col, cabinet);
          x = alias + ".nouvelle";
          if (historique && rattrapage::tiree_si_disparue(d.nom)) {
            // An entry or line no longer there: the id drawn for it; an import's row names entry 0.
            jointures += jointure_ids("d" + std::to_string(k), rattrapage::disparues(cible), col, cabinet);
            x = "CASE WHEN " + col + " = 0 THEN 0 ELSE COALESCE(" + x + ", d" + std::to_string(k) + ".nouvelle) END";
          }
        } else {
          x = "NULL";
        }
      }
    }
    select += (k ? ", " : "") + x;
  }
  // The entries copied are no new creations: their history comes as its own table's rows.
  if (!e.centrale) historique_apporte(c);
  const bool brut = rapide && sans_declencheurs(table.nom());
  if (brut) c.executer("SET LOCAL session_replication_role = replica");
  c.executer("INSERT INTO " + qualifiee(table.nom()) + " (" + colonnes + ") SELECT " + select +
             " FROM copie_lignes l JOIN copie_ids m ON m.ancienne = l." + nom_cle + jointures);
  if (brut) c.executer("SET LOCAL session_replication_role = origin");
  jalon(temps.ecriture);
  // The ids just kept are joined by the next tables: the planner told how many there are (a
  // table in slices, once they are all there).
  if (n > 10000 && tranche.entiere()) c.executer("ANALYZE " + qualifiee("deplacements_correspondances"));
  jalon(temps.ids);
  return n;
}

// The cabinet's stored files, a path naming a société under its new id; one renamed so wins over
// a file of the source that bore its new name already (as the import writes them last).
int64_t copier_fichiers(db::Connexion& s, db::Connexion& c, int64_t cabinet) {
  const std::string cab = std::to_string(cabinet);
  c.executer("CREATE TEMPORARY TABLE copie_fichiers ON COMMIT DROP AS SELECT chemin, contenu, taille FROM " +
             qualifiee(FICHIERS) + " WITH NO DATA");
  const int64_t n = transferer(s, c, "SELECT chemin, contenu, taille FROM " + qualifiee(FICHIERS) + " WHERE cabinet_id = " + cab,
                               "copie_fichiers (chemin, contenu, taille)");
  fonctions_de_chemin(c);
  c.executer("INSERT INTO " + qualifiee(FICHIERS) + " (cabinet_id, chemin, contenu, taille) SELECT DISTINCT ON (x.nouveau) " +
             cab + ", x.nouveau, x.contenu, x.taille FROM (SELECT pg_temp.sorvane_chemin_renumerote(chemin, false, " + cab +
             ") AS nouveau, chemin, contenu, taille FROM copie_fichiers) x ORDER BY x.nouveau, x.nouveau <> x.chemin DESC");
  return n;
}

// The references to rows of a later table (or of the same one), read in this snapshot.
int64_t copier_references(db::Connexion& s, db::Connexion& c, int64_t cabinet) {
  const std::string cab = std::to_string(cabinet);
  int64_t n = 0;
  for (const auto& r : tardives()) {
    const auto& t = *r.etape->table;
    const std::string nom_cle = db::guillemets(t.definitions()[t.position_cle()].nom);
    c.executer("CREATE TEMPORARY TABLE IF NOT EXISTS copie_references (ligne bigint, reference bigint) ON COMMIT DROP");
    c.executer("TRUNCATE copie_references");
    const int64_t lues = transferer(s, c,
                                    "SELECT " + nom_cle + ", " + db::guillemets(r.colonne) + " FROM " + qualifiee(t.nom()) +
                                        " WHERE " + filtre(*r.etape, cabinet) + " AND " + db::guillemets(r.colonne) +
                                        " IS NOT NULL",
                                    "copie_references (ligne, reference)");
    if (lues == 0) continue;
    if (!r.etape->centrale) historique_apporte(c);
    const std::string ids = qualifiee("deplacements_correspondances");
    n += c.executer("UPDATE " + qualifiee(t.nom()) + " t SET " + db::guillemets(r.colonne) + " = q.nouvelle FROM " +
                    "copie_references x JOIN " + ids + " m ON m.cabinet_id = " + cab + " AND m.nom_table = " +
                    texte_sql(t.nom()) + " AND m.ancienne = x.ligne JOIN " + ids + " q ON q.cabinet_id = " + cab +
                    " AND q.nom_table = " + texte_sql(r.cible) + " AND q.ancienne = x.reference WHERE t." + nom_cle +
                    " = m.nouvelle");
  }
  return n;
}

// A whole number setting of the environment, `defaut` when unset or empty.
int64_t reglage(const char* nom, int64_t defaut, int64_t minimum, int64_t maximum) {
  const char* v = std::getenv(nom);
  if (!v || !*v) return defaut;
  const std::string t = v;
  int64_t n = 0;
  auto [fin, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (ec != std::errc() || fin != t.data() + t.size() || n < minimum || n > maximum)
    throw std::runtime_error(std::string(nom) + " doit être un nombre entier de " + std::to_string(minimum) + " à " +
                             std::to_string(maximum) + " (reçu « " + t + " ») : copie non commencée.");
  return n;
}

// How a copy cuts its large tables: into `connexions` slices at most, each of `lignes_min` rows
// at least, copied side by side, each by its own connection to either database.
struct Decoupe {
  int64_t connexions = 4, lignes_min = 50000;
};

Decoupe decoupe_reglee() {
  return {reglage("SORVANE_DEPLACEMENT_CONNEXIONS", 4, 1, 8), reglage("SORVANE_DEPLACEMENT_TRANCHE_MIN", 50000, 1, 1000000000)};
}

// A slice's mark in deplacements_copie: « table:de:a »; a table copied whole is marked by its name.
std::string marque(const std::string& table, const Tranche& t) {
  if (t.entiere()) return table;
  return table + ":" + std::to_string(t.de) + ":" + std::to_string(t.a);
}

std::optional<std::pair<std::string, Tranche>> lire_marque(const std::string& m) {
  const auto b = m.rfind(':');
  if (b == std::string::npos || b == 0) return std::nullopt;
  const auto a = m.rfind(':', b - 1);
  if (a == std::string::npos) return std::nullopt;
  Tranche t;
  auto lire = [&](std::size_t de, std::size_t fin, int64_t& n) {
    auto [p, ec] = std::from_chars(m.data() + de, m.data() + fin, n);
    return ec == std::errc() && p == m.data() + fin;
  };
  if (!lire(a + 1, b, t.de) || !lire(b + 1, m.size(), t.a) || t.de >= t.a) return std::nullopt;
  return std::make_pair(m.substr(0, a), t);
}

// The ranges of a table that its slices done leave, in order (the whole range when none is done).
std::vector<Tranche> restantes(std::vector<Tranche> faites) {
  std::sort(faites.begin(), faites.end(), [](const Tranche& x, const Tranche& y) { return x.de < y.de; });
  std::vector<Tranche> r;
  int64_t de = std::numeric_limits<int64_t>::min();
  bool ouverte = true;  // whether [de, …) is still to be covered
  for (const auto& f : faites) {
    if (!ouverte) break;
    if (f.de > de) r.push_back({de, f.de});
    if (f.a == std::numeric_limits<int64_t>::max()) ouverte = false;
    de = std::max(de, f.a);
  }
  if (ouverte) r.push_back({de, std::numeric_limits<int64_t>::max()});
  return r;
}

// The slices of `e`'s rows on the source (`s`, in the copy's snapshot) when there are enough of
// them: ranges of their ids of about as many rows each. One whole range otherwise.
std::vector<Tranche> trancher(db::Connexion& s, const Etape& e, int64_t cabinet, const Decoupe& d) {
  const auto& defs = e.table->definitions();
  const std::string cle = db::guillemets(defs[e.table->position_cle()].nom);
  const std::string de = " FROM " + qualifiee(e.table->nom()) + " WHERE " + filtre(e, cabinet);
  if (d.connexions < 2) return {Tranche{}};
  const auto n = s.scalaire<int64_t>("SELECT count(*)" + de);
  const int64_t k = std::min<int64_t>(d.connexions, n / d.lignes_min);
  if (k < 2) return {Tranche{}};
  std::string parts = "{";
  for (int64_t i = 1; i < k; ++i) parts += (i > 1 ? "," : "") + std::to_string(static_cast<double>(i) / static_cast<double>(k));
  std::vector<int64_t> bornes;
  for (const auto& l : s.lignes("SELECT DISTINCT unnest(percentile_disc(CAST(? AS float8[])) WITHIN GROUP (ORDER BY " + cle +
                                    "))" + de + " ORDER BY 1",
                                {parts + "}"}))
    bornes.push_back(l.get<int64_t>(0));
  std::vector<Tranche> r;
  int64_t debut = std::numeric_limits<int64_t>::min();
  for (const int64_t b : bornes) {
    if (b <= debut) continue;
    r.push_back({debut, b});
    debut = b;
  }
  r.push_back({debut, std::numeric_limits<int64_t>::max()});
  return r;
}

// What one slice did.
struct Fait {
  int64_t lignes = 0;
  Horloge::duration duree{};
  Temps temps;
};

// The turns of a table's slices for their ids' drawing; `abandon` once one of them failed.
struct Tirage {
  std::mutex m;
  std::condition_variable cv;
  std::size_t suivant = 0;
  bool abandon = false;

  void attendre(std::size_t rang) {
    std::unique_lock l(m);
    cv.wait(l, [&] { return suivant == rang || abandon; });
    if (abandon) throw std::runtime_error("copie abandonnée : une autre tranche de la table a échoué");
  }
  void passer(std::size_t rang) {
    {
      std::lock_guard l(m);
      suivant = std::max(suivant, rang + 1);
    }
    cv.notify_all();
  }
  void abandonner() {
    {
      std::lock_guard l(m);
      abandon = true;
    }
    cv.notify_all();
  }
};

// The slices `tranches` of `e` copied side by side, by `connexions` threads at most: each in its
// own transaction of the target, marked done there with its rows and ids; each read on its own
// connection of the source (`sources`) in the copy's snapshot (`instantane`, exported). Every slice
// begun ends (committed or rolled back) before this returns; the first failure is then thrown.
std::vector<Fait> copier_tranches(db::Base& sources, const std::string& instantane, db::Base& cible, const Etape& e,
                                  std::size_t ici, int64_t cabinet, bool rapide, const std::vector<Tranche>& tranches,
                                  int64_t connexions) {
  std::vector<Fait> faits(tranches.size());
  std::vector<std::exception_ptr> echecs(tranches.size());
  std::atomic<std::size_t> prochaine{0};
  std::atomic<bool> echec{false};
  Tirage tirage;
  auto travailler = [&] {
    for (std::size_t i; !echec && (i = prochaine++) < tranches.size();) {
      try {
        const auto t0 = Horloge::now();
        auto s = sources.emprunter();
        s->commencer_instantane(instantane);
        auto c = cible.emprunter();
        const ASonTour a_son_tour = [&](const std::function<void()>& tirer) {
          tirage.attendre(i);
          tirer();
          tirage.passer(i);
        };
        db::dans_une_transaction(*c, [&] {
          faits[i].lignes = copier_table(*s, *c, e, ici, cabinet, rapide, tranches[i], a_son_tour, faits[i].temps);
          marquer(*c, cabinet, marque(e.nom, tranches[i]));
          return true;
        });
        tirage.passer(i);  // a table whose new ids are not drawn (none is cut so far)
        s->valider();
        faits[i].duree = Horloge::now() - t0;
      } catch (...) {
        echecs[i] = std::current_exception();
        echec = true;
        tirage.abandonner();
      }
    }
  };
  std::vector<std::thread> fils;
  for (int64_t k = 0; k < std::min<int64_t>(connexions, static_cast<int64_t>(tranches.size())); ++k) fils.emplace_back(travailler);
  for (auto& f : fils) f.join();
  // The first failure in the order of the slices; one that only gave up after it goes unsaid.
  for (const auto& x : echecs)
    if (x) std::rethrow_exception(x);
  return faits;
}

}  // namespace

bool entamee(db::Base& cible, int64_t cabinet) {
  auto c = cible.emprunter();
  if (c->scalaire("SELECT to_regclass(?)", {qualifiee("deplacements_copie")}).est_nul()) return false;
  return c->scalaire<int64_t>("SELECT count(*) FROM " + qualifiee("deplacements_copie") + " WHERE cabinet_id = ?",
                              {cabinet}) > 0;
}

namespace {

// The steps done on the target by an earlier run: tables (and other steps) whole, slices by table.
struct Faites {
  std::set<std::string> etapes;
  rattrapage::Tranches tranches;
  std::map<std::string, std::vector<Tranche>> par_table;

  bool entiere(const std::string& nom) const { return etapes.count(nom) > 0; }
};

Faites lire_faites(db::Base& cible, int64_t cabinet) {
  Faites f;
  auto c = cible.emprunter();
  for (const auto& l : c->lignes("SELECT etape FROM " + qualifiee("deplacements_copie") + " WHERE cabinet_id = ?", {cabinet})) {
    const auto m = l.get<std::string>(0);
    if (auto t = lire_marque(m)) {
      f.par_table[t->first].push_back(t->second);
      f.tranches[t->first].push_back({t->second.de, t->second.a});
    } else {
      f.etapes.insert(m);
    }
  }
  // A table whose slices done cover every id is done.
  for (const auto& [table, tranches] : f.par_table)
    if (restantes(tranches).empty()) f.etapes.insert(table);
  return f;
}

// Brings the steps and slices done in an older snapshot up to this one, then says from where the
// copy goes on.
void reprendre(db::Connexion& source, db::Base& base_source, db::Base& cible, int64_t cabinet, const Faites& faites,
               Bilan& bilan, std::ostream& sortie) {
  const auto t0 = Horloge::now();
  const auto b = rattrapage::amener_a_l_instantane(source, base_source, cible, cabinet, faites.etapes, faites.tranches);
  std::size_t& tranches = bilan.tranches_faites;
  for (const auto& e : etapes())
    if (!faites.entiere(e.nom)) {
      bilan.reprise = e.nom;
      if (auto t = faites.par_table.find(e.nom); t != faites.par_table.end()) tranches = t->second.size();
      break;
    }
  sortie << "   Copie reprise à l'étape « " << (bilan.reprise.empty() ? std::string("fin") : bilan.reprise) << " »"
         << (tranches ? " (" + std::to_string(tranches) + " tranche(s) de cette table déjà copiée(s), les autres copiées)"
                      : std::string())
         << " : " << faites.etapes.size() << " étape(s) déjà copiée(s), amenée(s) au nouvel instantané par " << b.notes
         << " changement(s) du journal (" << b.ecrites << " ligne(s) écrite(s), " << b.supprimees << " supprimée(s)) en "
         << secondes(Horloge::now() - t0) << " s." << std::endl;
}

void dire_temps(std::ostream& sortie, const Temps& t) {
  sortie << "flux " << secondes(t.flux) << " s, identifiants " << secondes(t.ids) << " s, écriture " << secondes(t.ecriture)
         << " s";
}

std::string bornes(const Tranche& t) {
  const bool de = t.de != std::numeric_limits<int64_t>::min(), a = t.a != std::numeric_limits<int64_t>::max();
  if (de && a) return "identifiants " + std::to_string(t.de) + " à " + std::to_string(t.a - 1);
  if (de) return "identifiants " + std::to_string(t.de) + " et au-delà";
  if (a) return "identifiants jusqu'à " + std::to_string(t.a - 1);
  return "toute la table";
}

}  // namespace

Bilan copier(db::Connexion& source, db::Base& base_source, db::Base& cible, int64_t cabinet, std::ostream& sortie) {
  const Decoupe decoupe = decoupe_reglee();
  Bilan bilan;
  const Faites faites = lire_faites(cible, cabinet);
  if (!faites.etapes.empty() || !faites.tranches.empty()) reprendre(source, base_source, cible, cabinet, faites, bilan, sortie);
  const bool rapide = cible.emprunter()->scalaire<int64_t>(
                          "SELECT CASE WHEN has_parameter_privilege(current_user, 'session_replication_role', 'SET') "
                          "THEN 1 ELSE 0 END") == 1;
  if (!faites.entiere("ecriture_lignes"))
    sortie << (rapide ? "   Copie : lignes écrites sans leurs déclencheurs, sommes reconstruites."
                      : "   Copie : lignes écrites avec leurs déclencheurs (l'administrateur de la cible ne peut pas "
                        "régler session_replication_role).")
           << std::endl;
  // The slices' own connections to the source, reading in the copy's snapshot.
  std::shared_ptr<db::Base> sources;
  std::string instantane;
  const auto& liste = etapes();
  for (std::size_t i = 0; i < liste.size(); ++i) {
    const auto& e = liste[i];
    if (faites.entiere(e.nom)) continue;
    const auto t0 = Horloge::now();
    std::vector<Tranche> tranches{Tranche{}};
    if (e.table) {
      auto deja = faites.par_table.find(e.nom);
      tranches = deja != faites.par_table.end() ? restantes(deja->second) : trancher(source, e, cabinet, decoupe);
    }
    if (tranches.size() > 1 || !tranches[0].entiere()) {
      if (!sources) {
        db::Base::Options o;
        o.connexions_max = o.inactives_max = static_cast<std::size_t>(decoupe.connexions);
        sources = db::Base::ouvrir(base_source.uri(), o);
        instantane = source.scalaire<std::string>("SELECT pg_export_snapshot()");
      }
      const auto faits = copier_tranches(*sources, instantane, cible, e, i, cabinet, rapide, tranches, decoupe.connexions);
      Temps cumul;
      int64_t n = 0;
      for (const auto& f : faits) {
        cumul += f.temps;
        n += f.lignes;
      }
      // The ids of the table's rows are joined by the next tables: the planner told how many.
      if (n > 10000) cible.emprunter()->executer("ANALYZE " + qualifiee("deplacements_correspondances"));
      bilan.lignes += n;
      ++bilan.etapes;
      sortie << "   « " << e.nom << " » : " << n << " ligne(s) en " << secondes(Horloge::now() - t0) << " s, "
             << faits.size() << " tranche(s) côte à côte sur " << std::min<int64_t>(decoupe.connexions, faits.size())
             << " connexion(s) (cumulés : ";
      dire_temps(sortie, cumul);
      sortie << ")." << std::endl;
      for (std::size_t k = 0; k < faits.size(); ++k) {
        sortie << "     tranche " << k + 1 << "/" << faits.size() << " (" << bornes(tranches[k]) << ") : " << faits[k].lignes
               << " ligne(s) en " << secondes(faits[k].duree) << " s (";
        dire_temps(sortie, faits[k].temps);
        sortie << ")." << std::endl;
      }
      continue;
    }
    auto c = cible.emprunter();
    int64_t n = 0;
    Temps temps;
    Horloge::duration resumes{};
    db::dans_une_transaction(*c, [&] {
      if (e.table) {
        n = copier_table(source, *c, e, i, cabinet, rapide, Tranche{}, [](const std::function<void()>& f) { f(); }, temps);
      } else if (e.nom == RESUMES) {
        // The entries and lines written without their row triggers: the summaries of both, made
        // again now that they are all there.
        const auto r0 = Horloge::now();
        if (rapide) refaire_resumes(*c, cabinet);
        resumes = Horloge::now() - r0;
      } else if (e.nom == FICHIERS) {
        n = copier_fichiers(source, *c, cabinet);
      } else {
        n = copier_references(source, *c, cabinet);
      }
      marquer(*c, cabinet, e.nom);
      return true;
    });
    bilan.lignes += n;
    ++bilan.etapes;
    const auto duree = Horloge::now() - t0;
    if (duree >= std::chrono::seconds(1)) {
      sortie << "   « " << e.nom << " » : ";
      if (e.nom == RESUMES) {
        sortie << "résumés des sociétés refaits en " << secondes(resumes) << " s." << std::endl;
        continue;
      }
      sortie << n << " ligne(s) en " << secondes(duree) << " s (";
      dire_temps(sortie, temps);
      sortie << ")." << std::endl;
    }
  }
  return bilan;
}

std::string secondes(std::chrono::steady_clock::duration d) {
  char t[32];
  std::snprintf(t, sizeof t, "%.1f", std::chrono::duration<double>(d).count());
  std::string r = t;
  std::replace(r.begin(), r.end(), '.', ',');
  return r;
}

}  // namespace sorvane::cellules::copie_directe
