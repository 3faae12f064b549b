#include "app/cellules/copie_directe.hpp"

#include <chrono>
#include <cstdio>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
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

std::string qualifiee(const std::string& table) { return base_centrale::table_partagee(table); }

std::string texte_sql(const std::string& s) { return db::litteral(db::Valeur(s), db::Dialecte::PostgreSQL); }

// A reference column's target table, or empty (none, or a list shared by every société, whose
// ids stay).
std::string cible_de(const db::TableBase& t, const db::DefColonne& d, bool centrale) {
  if (!centrale && d.nom == "societe_id") return "societes_registry";
  return bascule::table_designee(t, d);
}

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
        const std::string cible = cible_de(*e[i].table, d, e[i].centrale);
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

// Where a step's time went: its rows' stream, their new ids kept, the table's filling, the
// summaries made again.
struct Temps {
  Horloge::duration flux{}, ids{}, ecriture{}, resumes{};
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

// One table's rows, with new ids, their references given as the target has them. Returns the rows.
int64_t copier_table(db::Connexion& s, db::Connexion& c, const Etape& e, std::size_t ici, int64_t cabinet, bool rapide,
                     Temps& temps) {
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
  const int64_t n = transferer(s, c, "SELECT " + colonnes + " FROM " + qualifiee(table.nom()) + " WHERE " + filtre(e, cabinet),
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
    c.executer("INSERT INTO copie_ids SELECT x.a, nextval(" + texte_sql(sequence) + "::regclass) FROM (SELECT " + nom_cle +
               " AS a FROM copie_lignes ORDER BY 1) x");
  }
  c.executer("ANALYZE copie_ids");
  c.executer("INSERT INTO " + qualifiee("deplacements_correspondances") + " (cabinet_id, nom_table, ancienne, nouvelle) "
             "SELECT " + std::to_string(cabinet) + ", " + texte_sql(table.nom()) + ", ancienne, nouvelle FROM copie_ids");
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
      const std::string cible = cible_de(table, d, e.centrale);
      if (!cible.empty()) {
        // A row of an earlier table has its new id; one of a later table (or of this one) is
        // set by the last step; one the copy does not carry stays empty, as the import leaves it.
        const auto r = rang(cible);
        if (r && *r < ici) {
          const std::string alias = "r" + std::to_string(k);
          jointures += jointure_ids(alias, cible, col, cabinet);
          x = alias + ".nouvelle";
        } else {
          x = "NULL";
        }
      }
    }
    select += (k ? ", " : "") + x;
  }
  // The entries copied are no new creations: their history stays behind.
  if (!e.centrale) suspendre_historique_insertions(c);
  const bool brut = rapide && sans_declencheurs(table.nom());
  if (brut) c.executer("SET LOCAL session_replication_role = replica");
  c.executer("INSERT INTO " + qualifiee(table.nom()) + " (" + colonnes + ") SELECT " + select +
             " FROM copie_lignes l JOIN copie_ids m ON m.ancienne = l." + nom_cle + jointures);
  if (brut) c.executer("SET LOCAL session_replication_role = origin");
  jalon(temps.ecriture);
  // The lines come after their entries: the summaries of both, made again once they are there.
  if (rapide && table.nom() == "ecriture_lignes") {
    refaire_resumes(c, cabinet);
    jalon(temps.resumes);
  }
  // The ids just kept are joined by the next tables: the planner told how many there are.
  if (n > 10000) c.executer("ANALYZE " + qualifiee("deplacements_correspondances"));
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
    if (!r.etape->centrale) suspendre_historique_insertions(c);
    const std::string ids = qualifiee("deplacements_correspondances");
    n += c.executer("UPDATE " + qualifiee(t.nom()) + " t SET " + db::guillemets(r.colonne) + " = q.nouvelle FROM " +
                    "copie_references x JOIN " + ids + " m ON m.cabinet_id = " + cab + " AND m.nom_table = " +
                    texte_sql(t.nom()) + " AND m.ancienne = x.ligne JOIN " + ids + " q ON q.cabinet_id = " + cab +
                    " AND q.nom_table = " + texte_sql(r.cible) + " AND q.ancienne = x.reference WHERE t." + nom_cle +
                    " = m.nouvelle");
  }
  return n;
}

std::string secondes(std::chrono::steady_clock::duration d) {
  char t[32];
  std::snprintf(t, sizeof t, "%.1f", std::chrono::duration<double>(d).count());
  std::string r = t;
  for (auto& ch : r)
    if (ch == '.') ch = ',';
  return r;
}

}  // namespace

bool entamee(db::Base& cible, int64_t cabinet) {
  auto c = cible.emprunter();
  if (c->scalaire("SELECT to_regclass(?)", {qualifiee("deplacements_copie")}).est_nul()) return false;
  return c->scalaire<int64_t>("SELECT count(*) FROM " + qualifiee("deplacements_copie") + " WHERE cabinet_id = ?",
                              {cabinet}) > 0;
}

Bilan copier(db::Connexion& source, db::Base& base_source, db::Base& cible, int64_t cabinet,
             import_en_ligne::Correspondances& ids, std::ostream& sortie) {
  Bilan bilan;
  std::set<std::string> faites;
  {
    auto c = cible.emprunter();
    for (const auto& l : c->lignes("SELECT etape FROM " + qualifiee("deplacements_copie") + " WHERE cabinet_id = ?", {cabinet}))
      faites.insert(l.get<std::string>(0));
  }
  if (!faites.empty()) {
    // Copied in an older snapshot: brought up to this one before the rest is copied.
    if (auto gardees = rattrapage::relire_correspondances(cible, cabinet)) ids = std::move(*gardees);
    const auto t0 = std::chrono::steady_clock::now();
    const auto b = rattrapage::amener_a_l_instantane(source, base_source, cible, cabinet, ids, faites);
    for (const auto& e : etapes())
      if (!faites.count(e.nom)) {
        bilan.reprise = e.nom;
        break;
      }
    sortie << "   Copie reprise à l'étape « " << (bilan.reprise.empty() ? std::string("fin") : bilan.reprise) << " » : "
           << faites.size() << " étape(s) déjà copiée(s), amenée(s) au nouvel instantané par " << b.notes
           << " changement(s) du journal (" << b.ecrites << " ligne(s) écrite(s), " << b.supprimees
           << " supprimée(s)) en " << secondes(std::chrono::steady_clock::now() - t0) << " s." << std::endl;
  }
  const bool rapide = cible.emprunter()->scalaire<int64_t>(
                          "SELECT CASE WHEN has_parameter_privilege(current_user, 'session_replication_role', 'SET') "
                          "THEN 1 ELSE 0 END") == 1;
  if (!faites.count("ecriture_lignes"))
    sortie << (rapide ? "   Copie : lignes écrites sans leurs déclencheurs, sommes reconstruites."
                      : "   Copie : lignes écrites avec leurs déclencheurs (l'administrateur de la cible ne peut pas "
                        "régler session_replication_role).")
           << std::endl;
  const auto& liste = etapes();
  for (std::size_t i = 0; i < liste.size(); ++i) {
    const auto& e = liste[i];
    if (faites.count(e.nom)) continue;
    auto c = cible.emprunter();
    int64_t n = 0;
    Temps temps;
    const auto t0 = Horloge::now();
    db::dans_une_transaction(*c, [&] {
      if (e.table) n = copier_table(source, *c, e, i, cabinet, rapide, temps);
      else if (e.nom == FICHIERS) n = copier_fichiers(source, *c, cabinet);
      else n = copier_references(source, *c, cabinet);
      marquer(*c, cabinet, e.nom);
      return true;
    });
    bilan.lignes += n;
    ++bilan.etapes;
    const auto duree = Horloge::now() - t0;
    if (duree >= std::chrono::seconds(1))
      sortie << "   « " << e.nom << " » : " << n << " ligne(s) en " << secondes(duree) << " s (flux " << secondes(temps.flux)
             << " s, identifiants " << secondes(temps.ids) << " s, écriture " << secondes(temps.ecriture) << " s"
             << (temps.resumes.count() ? ", résumés refaits " + secondes(temps.resumes) + " s" : std::string()) << ")."
             << std::endl;
  }
  if (ids.empty() || bilan.etapes > 0)
    if (auto toutes = rattrapage::relire_correspondances(cible, cabinet)) ids = std::move(*toutes);
  return bilan;
}

}  // namespace sorvane::cellules::copie_directe
