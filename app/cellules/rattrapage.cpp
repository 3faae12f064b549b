#include "app/cellules/rattrapage.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include "app/bascule/bascule_tables.hpp"
#include "app/db/connexion.hpp"
#include "app/db/sql.hpp"
#include "app/en_ligne/base_centrale.hpp"
#include "app/en_ligne/fichiers_en_ligne.hpp"
#include "app/models_societe/periodes.hpp"
#include "app/models_societe/societe.hpp"
#include "app/models_societe/validation.hpp"
#include "app/socle/journal.hpp"

namespace sorvane::cellules::rattrapage {

const db::TableBase& table_historique() { return HistoriqueEcriture::table(); }

std::string designee_par_l_historique(const std::string& colonne) {
  if (colonne == "societe_id") return "societes_registry";
  if (colonne == "ecriture_id") return "ecritures";
  if (colonne == "ligne_id") return "ecriture_lignes";
  if (colonne == "utilisateur_id") return "utilisateurs";
  if (colonne == "import_batch_id") return "import_batches";
  return {};
}

std::string disparues(const std::string& table) { return "historique:" + table; }

bool tiree_si_disparue(const std::string& colonne) { return colonne == "ecriture_id" || colonne == "ligne_id"; }

std::string designee(const db::TableBase& t, const db::DefColonne& d, bool centrale) {
  if (!centrale && d.nom == "societe_id") return "societes_registry";
  if (&t == &table_historique()) return designee_par_l_historique(d.nom);
  return bascule::table_designee(t, d);
}

namespace {

const char* const LOGGER = "sorvane.cellules";

std::string qualifiee(const std::string& table) { return base_centrale::table_partagee(table); }

const std::string& schema() {
  static const std::string s = db::guillemets(base_centrale::SCHEMA);
  return s;
}

// The tables whose rows a move carries and the log follows: the central ones then the société's,
// each after those it refers to.
struct Suivie {
  const db::TableBase* table;
  bool centrale;
};
const std::vector<Suivie>& tables_suivies() {
  static const std::vector<Suivie> t = [] {
    std::vector<Suivie> r;
    for (const auto* tb : bascule::tables_centrales_du_paquet()) r.push_back({tb, true});
    for (const auto* tb : bascule::tables_societe_du_paquet()) r.push_back({tb, false});
    r.push_back({&table_historique(), false});
    return r;
  }();
  return t;
}
// Followed besides, copied their own way: the request keys and the stored files.
constexpr const char* CLES = "cles_idempotence";
constexpr const char* FICHIERS = "fichiers";

std::string sorte(const std::string& table);

// The tables whose rows name a cabinet, the request keys and stored files with them.
std::vector<std::string> noms_suivis() {
  std::vector<std::string> r;
  for (const auto& s : tables_suivies())
    if (!sorte(s.table->nom()).empty()) r.push_back(s.table->nom());
  r.emplace_back(CLES);
  r.emplace_back(FICHIERS);
  return r;
}

// Runs `travail` in a transaction whose locks wait 3 s at most, tried again a few times: taking
// a table's trigger lock waits for the writes under way on it, and new writes queue behind.
template <class F>
void avec_verrous_brefs(db::Connexion& c, F&& travail) {
  for (int essai = 1;; ++essai) {
    try {
      db::dans_une_transaction(c, [&] {
        c.executer("SET LOCAL lock_timeout = '3s'");
        travail();
        return true;
      });
      return;
    } catch (const db::ErreurBase& e) {
      if (essai >= 10) throw;
      journal::warning(LOGGER, std::string("Journal des changements : verrou non obtenu, nouvel essai : ") + e.what());
      std::this_thread::sleep_for(std::chrono::milliseconds(200 * essai));
    }
  }
}

// The log's own function, called once per statement on every followed table: the rows of the
// statement (its transition table, `n` or `o`) whose cabinet is followed, noted with the writer's
// transaction. With no cabinet followed it reads one empty table and returns: that is all a move
// costs the cell's writers while none runs. Its argument says where a row's cabinet is: its
// column (`cabinet`), its own id (`lui`: the cabinets), its société's row (`societe`, or `fiche`
// for the sociétés' own). Owned by the administrator, so that any writer's row is noted whatever
// it may read.
std::string corps_fonction() {
  auto noter = [](const char* t) {
    const std::string x = t;
    auto inserer = [&](const std::string& cab, const std::string& jointure) {
      return "INSERT INTO deplacements_journal (cabinet_id, nom_table, ligne) SELECT " + cab + ", TG_TABLE_NAME, " + x +
             ".id FROM " + x + jointure + " WHERE " + cab + " IN (SELECT cabinet_id FROM deplacements_suivis); ";
    };
    return "IF TG_ARGV[0] = 'cabinet' THEN " + inserer(x + ".cabinet_id", "") + "ELSIF TG_ARGV[0] = 'lui' THEN " +
           inserer(x + ".id", "") + "ELSIF TG_ARGV[0] = 'fiche' THEN " +
           inserer("r.cabinet_id", " JOIN societes_registry r ON r.id = " + x + ".id") + "ELSE " +
           inserer("r.cabinet_id", " JOIN societes_registry r ON r.id = " + x + ".societe_id") + "END IF; ";
  };
  return " BEGIN IF NOT EXISTS (SELECT 1 FROM deplacements_suivis) THEN RETURN NULL; END IF; "
         "IF TG_OP = 'DELETE' THEN " + noter("o") + "ELSE " + noter("n") + "END IF; RETURN NULL; END ";
}

std::string fonction() {
  return "CREATE OR REPLACE FUNCTION " + schema() +
         ".deplacements_noter() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER SET search_path = " + schema() +
         ", pg_temp AS $f$" + corps_fonction() + "$f$";
}

// Where the log finds the cabinet of a row of `table` (the function's argument); empty when its
// rows name none.
std::string sorte(const std::string& table) {
  if (table == CLES || table == FICHIERS) return "cabinet";
  for (const auto& s : tables_suivies()) {
    if (s.table->nom() != table) continue;
    if (table == "cabinets") return "lui";
    if (!s.centrale && table == "societes") return "fiche";
    if (s.table->position("cabinet_id")) return "cabinet";
    if (s.table->position("societe_id")) return "societe";
  }
  return {};
}

// The three triggers of a followed table, by name, with their statements.
std::vector<std::pair<std::string, std::string>> declencheurs(const std::string& table) {
  const std::string appel = " FOR EACH STATEMENT EXECUTE FUNCTION " + schema() + ".deplacements_noter('" + sorte(table) + "')";
  const std::string sur = " ON " + qualifiee(table);
  return {{"deplacements_noter_ins", "CREATE TRIGGER deplacements_noter_ins AFTER INSERT" + sur +
                                         " REFERENCING NEW TABLE AS n" + appel},
          {"deplacements_noter_maj", "CREATE TRIGGER deplacements_noter_maj AFTER UPDATE" + sur +
                                         " REFERENCING NEW TABLE AS n" + appel},
          {"deplacements_noter_sup", "CREATE TRIGGER deplacements_noter_sup AFTER DELETE" + sur +
                                         " REFERENCING OLD TABLE AS o" + appel}};
}

bool log_present(db::Connexion& c) {
  return !c.scalaire("SELECT to_regclass(?)", {std::string(base_centrale::SCHEMA) + ".deplacements_suivis"}).est_nul();
}

std::string tableau(const std::vector<int64_t>& v) {
  std::string t = "{";
  for (std::size_t i = 0; i < v.size(); ++i) t += (i ? "," : "") + std::to_string(v[i]);
  return t + "}";
}


// Columns a move sets its own way on the target: the cabinet's mark and sends stay the source's,
// desktop locks and the board's summaries are read again there.
bool colonne_laissee(const std::string& table, const std::string& colonne) {
  if (table == "cabinets")
    return colonne == "desactive_le" || colonne == "desactive_motif" || colonne == "bascule_saas_le" ||
           colonne == "envoi_saas_id" || colonne == "envoi_saas_preuve";
  return false;
}

struct Report {
  std::string table, colonne, cible;
  int64_t id, ancienne;
};

// The table whose ids a column of `su` holds, which the target gives anew; empty when its value
// goes as it is (or, a stored path, renamed).
std::string designee(const Suivie& su, const db::DefColonne& d) {
  if (d.nom == "cabinet_id" || bascule::colonne_de_chemin(d.nom)) return {};
  return rattrapage::designee(*su.table, d, su.centrale);
}

// One round's writer on the target.
struct Tour {
  db::Connexion& s;  // the source, in its snapshot
  db::Connexion& c;  // the target, in its transaction
  int64_t cabinet;
  // The old-to-new ids of the rows this round names, read from those the target keeps as its
  // tables come (the cabinet's sociétés all), with those it gives: the round's, never the cabinet's.
  import_en_ligne::Correspondances ids;
  std::vector<Report> reports;
  Bilan bilan;
  Nouvelles donnees;  // the ids this round gave, kept with its rows

  void lire_ids(const std::string& table, const std::set<int64_t>& anciennes) {
    lire_correspondances(c, cabinet, table, anciennes, ids);
  }

  // The value of column `k` of a source row as the target holds it; a reference not known yet is
  // written once the round's rows all have their ids.
  db::Valeur valeur(const Suivie& su, std::size_t k, db::Valeur v, int64_t id) {
    const auto& t = *su.table;
    const auto& d = t.definitions()[k];
    if (v.est_nul()) return v;
    if (t.nom() == "societes_registry" && (d.nom == "locked_by_id" || d.nom == "locked_at")) return db::Valeur();
    if (t.nom() == "tableau_production" && d.nom == "calcule_le") return db::Valeur();
    if (bascule::colonne_de_chemin(d.nom))
      if (auto nom = import_en_ligne::chemin_renumerote(v.comme<std::string>(), ids["societes_registry"], d.nom == "logo_path"))
        return db::Valeur(*nom);
    if (&t == &table_historique()) return de_l_historique(d.nom, v);
    const std::string cible = designee(su, d);
    if (cible.empty()) return v;
    const int64_t ancienne = v.comme<int64_t>();
    auto& m = ids[cible];
    if (auto it = m.find(ancienne); it != m.end()) return db::Valeur(it->second);
    if (d.non_nul || d.nom == "societe_id")
      throw std::runtime_error("Rattrapage impossible : " + t.nom() + "." + d.nom + " désigne une ligne inconnue (" +
                               cible + " " + std::to_string(ancienne) + ").");
    reports.push_back({t.nom(), d.nom, cible, id, ancienne});
    return db::Valeur();
  }

  // A reference of a history row as the target holds it: its entry's or line's new id, or the one
  // drawn once for an entry or line no longer there (an import's row names entry 0: none); its
  // author or import when the move carries it, empty otherwise. History rows are never updated:
  // nothing is left for later.
  db::Valeur de_l_historique(const std::string& colonne, const db::Valeur& v) {
    const std::string cible = designee_par_l_historique(colonne);
    if (cible.empty()) return v;
    const int64_t ancienne = v.comme<int64_t>();
    if (auto it = ids[cible].find(ancienne); it != ids[cible].end()) return db::Valeur(it->second);
    if (!tiree_si_disparue(colonne)) return db::Valeur();
    if (ancienne == 0) return v;
    auto& tirees = ids[disparues(cible)];
    auto it = tirees.find(ancienne);
    if (it == tirees.end()) {
      it = tirees.emplace(ancienne, nouvelles_ids(cible, 1).at(0)).first;
      donnees.push_back({disparues(cible), ancienne, it->second});
    }
    return db::Valeur(it->second);
  }

  std::vector<int64_t> nouvelles_ids(const std::string& table, std::size_t n) {
    std::vector<int64_t> r;
    for (const auto& l : c.lignes("SELECT nextval(pg_get_serial_sequence(?::text, 'id')) FROM generate_series(1, ?::int)",
                                  {qualifiee(table), static_cast<int64_t>(n)}))
      r.push_back(l.get<int64_t>(0));
    return r;
  }

  // The rows of `su` named by the log: written when the source holds them, their ids returned
  // among `absentes` when it no longer does.
  void ecrire(const Suivie& su, const std::set<int64_t>& lignes, std::vector<int64_t>& absentes) {
    const auto& t = *su.table;
    const auto& defs = t.definitions();
    const std::size_t cle = t.position_cle();
    std::vector<std::size_t> cols;
    std::string select;
    for (std::size_t k = 0; k < defs.size(); ++k) {
      if (k != cle && colonne_laissee(t.nom(), defs[k].nom)) continue;
      cols.push_back(k);
      select += (select.empty() ? "" : ", ") + db::guillemets(defs[k].nom);
    }
    // In the order of their ids, which the new ones keep.
    auto rangs = s.lignes("SELECT " + select + " FROM " + qualifiee(t.nom()) + " WHERE " + db::guillemets(defs[cle].nom) +
                              " = ANY(CAST(? AS bigint[])) ORDER BY " + db::guillemets(defs[cle].nom),
                          {tableau(std::vector<int64_t>(lignes.begin(), lignes.end()))});
    std::size_t pos_cle = std::find(cols.begin(), cols.end(), cle) - cols.begin();
    // The ids the target gave the rows named and those their references name, read at once.
    std::map<std::string, std::set<int64_t>> besoins;
    besoins[t.nom()] = lignes;
    for (std::size_t i = 0; i < cols.size(); ++i) {
      const auto& d = defs[cols[i]];
      const std::string cible = i == pos_cle ? std::string() : designee(su, d);
      if (cible.empty()) continue;
      const bool tirable = &t == &table_historique() && tiree_si_disparue(d.nom);
      for (const auto& l : rangs) {
        const db::Valeur v = l[i];
        if (v.est_nul()) continue;
        besoins[cible].insert(v.comme<int64_t>());
        if (tirable) besoins[disparues(cible)].insert(v.comme<int64_t>());
      }
    }
    for (const auto& [table, anciennes] : besoins) lire_ids(table, anciennes);
    std::optional<std::size_t> pos_societe;
    if (!su.centrale)
      for (std::size_t i = 0; i < cols.size(); ++i)
        if (defs[cols[i]].nom == (t.nom() == "societes" ? defs[cle].nom : std::string("societe_id"))) pos_societe = i;
    std::set<int64_t> vues;
    auto& m = ids[t.nom()];
    // Per société of the target (none for a central table): the rows to insert, then to update.
    std::map<int64_t, std::vector<std::size_t>> a_inserer, a_modifier;
    for (std::size_t r = 0; r < rangs.size(); ++r) {
      const int64_t ancienne = rangs[r].get<int64_t>(pos_cle);
      vues.insert(ancienne);
      int64_t societe = 0;
      if (pos_societe) {
        auto& soc = ids["societes_registry"];
        auto it = soc.find(rangs[r].get<int64_t>(*pos_societe));
        if (it == soc.end())
          throw std::runtime_error("Rattrapage impossible : société " + std::to_string(rangs[r].get<int64_t>(*pos_societe)) +
                                   " inconnue de la copie.");
        societe = it->second;
      }
      // A history row is written once and never changed: one the target holds is left as it is.
      if (m.count(ancienne) && &t == &table_historique()) continue;
      (m.count(ancienne) ? a_modifier : a_inserer)[societe].push_back(r);
    }
    // The history's rows go only with their société, which takes them.
    for (int64_t l : lignes)
      if (!vues.count(l) && m.count(l) && &t != &table_historique()) absentes.push_back(l);

    auto dans_la_societe = [&](int64_t societe, const std::function<void()>& travail) {
      c.definir_contexte(db::ContexteLocataire{cabinet, societe ? std::optional<int64_t>(societe) : std::nullopt});
      if (societe) sans_garde_validation(c, societe, travail);
      else travail();
    };
    std::string liste, set, tableaux;
    for (std::size_t i = 0; i < cols.size(); ++i) {
      liste += (i ? ", " : "") + db::guillemets(defs[cols[i]].nom);
      tableaux += std::string(i ? ", " : "") + "?::" + db::type_tableau(defs[cols[i]]) + "[]";
      if (i != pos_cle) set += (set.empty() ? "" : ", ") + db::guillemets(defs[cols[i]].nom) + " = ?";
    }
    for (auto& [societe, rs] : a_inserer) {
      std::vector<int64_t> nouvelles;
      if (t.nom() != "cabinets" && t.nom() != "societes") nouvelles = nouvelles_ids(t.nom(), rs.size());
      std::vector<std::string> colonnes(cols.size(), "{");
      for (std::size_t j = 0; j < rs.size(); ++j) {
        const auto& l = rangs[rs[j]];
        const int64_t ancienne = l.get<int64_t>(pos_cle);
        const int64_t id = t.nom() == "cabinets" ? cabinet : t.nom() == "societes" ? ids["societes_registry"].at(ancienne)
                                                                                      : nouvelles[j];
        m[ancienne] = id;
        donnees.push_back({t.nom(), ancienne, id});
        for (std::size_t i = 0; i < cols.size(); ++i)
          db::ajouter_element(colonnes[i], i == pos_cle ? db::Valeur(id) : valeur(su, cols[i], l[i], id));
      }
      db::Params p;
      for (auto& x : colonnes) p.push_back(db::Valeur(std::move(x += "}")));
      dans_la_societe(societe, [&] {
        c.executer("INSERT INTO " + qualifiee(t.nom()) + " (" + liste + ") SELECT * FROM unnest(" + tableaux + ")", p);
      });
      bilan.ecrites += static_cast<int64_t>(rs.size());
    }
    for (auto& [societe, rs] : a_modifier)
      dans_la_societe(societe, [&] {
        for (std::size_t r : rs) {
          const auto& l = rangs[r];
          const int64_t id = m.at(l.get<int64_t>(pos_cle));
          db::Params p;
          for (std::size_t i = 0; i < cols.size(); ++i)
            if (i != pos_cle) p.push_back(valeur(su, cols[i], l[i], id));
          p.push_back(id);
          if (!set.empty())
            c.executer("UPDATE " + qualifiee(t.nom()) + " SET " + set + " WHERE " + db::guillemets(defs[cle].nom) + " = ?", p);
          ++bilan.ecrites;
        }
      });
  }

  void appliquer_reports() {
    for (const auto& r : reports) {
      auto& m = ids[r.cible];
      auto it = m.find(r.ancienne);
      if (it == m.end()) continue;
      c.executer("UPDATE " + qualifiee(r.table) + " SET " + db::guillemets(r.colonne) + " = ? WHERE id = ?",
                 {it->second, r.id});
    }
    reports.clear();
  }

  // Rows gone from the source, children first; a société gone goes whole.
  void supprimer(const Suivie& su, const std::vector<int64_t>& anciennes) {
    const auto& t = *su.table;
    auto& m = ids[t.nom()];
    for (int64_t ancienne : anciennes) {
      const int64_t id = m.at(ancienne);
      if (t.nom() == "societes_registry") {
        c.definir_contexte(db::ContexteLocataire{cabinet, id});
        supprimer_societe(c, id);
        c.definir_contexte(db::ContexteLocataire{cabinet, std::nullopt});
      }
      int64_t societe = 0;
      if (!su.centrale) {
        auto l = c.premiere("SELECT " + std::string(t.nom() == "societes" ? "id" : "societe_id") + " FROM " +
                                qualifiee(t.nom()) + " WHERE id = ?",
                            {id});
        if (!l) {
          m.erase(ancienne);
          continue;  // gone with its owner already
        }
        societe = l->get<int64_t>(0);
      }
      c.definir_contexte(db::ContexteLocataire{cabinet, societe ? std::optional<int64_t>(societe) : std::nullopt});
      auto effacer = [&] { bilan.supprimees += c.executer("DELETE FROM " + qualifiee(t.nom()) + " WHERE id = ?", {id}); };
      if (societe) sans_garde_validation(c, societe, effacer);
      else effacer();
      m.erase(ancienne);
    }
  }

  // The cabinet's stored files named by the log, saved again under their path on the target;
  // those the source no longer holds, removed.
  void fichiers(const std::set<int64_t>& lignes) {
    c.definir_contexte(db::ContexteLocataire{cabinet, std::nullopt});
    auto renommer = [&](const std::string& chemin) {
      return import_en_ligne::chemin_renumerote(chemin, ids["societes_registry"], false).value_or(chemin);
    };
    for (const auto& l : s.lignes("SELECT chemin, contenu FROM " + qualifiee(FICHIERS) +
                                      " WHERE cabinet_id = ? AND id = ANY(CAST(? AS bigint[]))",
                                  {cabinet, tableau(std::vector<int64_t>(lignes.begin(), lignes.end()))})) {
      auto contenu = l.get<std::optional<db::Octets>>(1).value_or(db::Octets{});
      fichiers_en_ligne::sauvegarder(c, cabinet, renommer(l.get<std::string>(0)),
                                     std::string_view(reinterpret_cast<const char*>(contenu.data()), contenu.size()));
      ++bilan.ecrites;
    }
    std::set<std::string> a_la_source;
    for (const auto& l : s.lignes("SELECT chemin FROM " + qualifiee(FICHIERS) + " WHERE cabinet_id = ?", {cabinet}))
      a_la_source.insert(renommer(l.get<std::string>(0)));
    for (const auto& l : c.lignes("SELECT id, chemin FROM " + qualifiee(FICHIERS) + " WHERE cabinet_id = ?", {cabinet}))
      if (!a_la_source.count(l.get<std::string>(1)))
        bilan.supprimees += c.executer("DELETE FROM " + qualifiee(FICHIERS) + " WHERE id = ?", {l.get<int64_t>(0)});
  }
};

// The log's entries `par_table` (row ids by table) applied on the target in one transaction of
// `c`, the rows read on `s` (in its snapshot): parents first, deletions children first, then the
// request keys (when `cles` is given) and the stored files, with the ids given kept.
void appliquer_entrees(db::Connexion& s, db::Connexion& c, Tour& tour, const std::map<std::string, std::set<int64_t>>& par_table,
                       const CopieDesCles* cles) {
  const int64_t cabinet = tour.cabinet;
  c.commencer();
  // The entries' and lines' history comes from the source with them, as its rows.
  historique_apporte(c);
  lire_correspondances(c, cabinet, "societes_registry", std::nullopt, tour.ids);
  // The target's connection goes back to its pool with no tenant, however the round ends.
  struct SansLocataire {
    db::Connexion& c;
    ~SansLocataire() {
      try {
        c.definir_contexte(std::nullopt);
      } catch (...) {
        // A connection lost: its settings with it.
      }
    }
  } sans_locataire{c};
  try {
    std::map<std::string, std::vector<int64_t>> absentes;
    for (const auto& su : tables_suivies())
      if (auto it = par_table.find(su.table->nom()); it != par_table.end())
        tour.ecrire(su, it->second, absentes[su.table->nom()]);
    c.definir_contexte(db::ContexteLocataire{cabinet, std::nullopt});
    tour.appliquer_reports();
    const auto& suivies = tables_suivies();
    for (auto it = suivies.rbegin(); it != suivies.rend(); ++it)
      if (auto a = absentes.find(it->table->nom()); a != absentes.end() && !a->second.empty()) tour.supprimer(*it, a->second);
    if (auto it = par_table.find(CLES); cles && it != par_table.end()) {
      c.definir_contexte(std::nullopt);
      (*cles)(s, c, std::vector<int64_t>(it->second.begin(), it->second.end()));
    }
    if (auto it = par_table.find(FICHIERS); it != par_table.end()) tour.fichiers(it->second);
    c.definir_contexte(std::nullopt);
    garder_correspondances(c, cabinet, tour.donnees);
    c.valider();
  } catch (...) {
    c.annuler();
    throw;
  }
}

}  // namespace

void garder_correspondances(db::Connexion& cible, int64_t cabinet, const Nouvelles& nouvelles) {
  constexpr std::size_t PAR_ENVOI = 50000;
  for (std::size_t debut = 0; debut < nouvelles.size(); debut += PAR_ENVOI) {
    std::string tables = "{", anciennes = "{", ids = "{";
    for (std::size_t i = debut; i < std::min(nouvelles.size(), debut + PAR_ENVOI); ++i) {
      db::ajouter_element(tables, db::Valeur(nouvelles[i].table));
      db::ajouter_element(anciennes, db::Valeur(nouvelles[i].ancienne));
      db::ajouter_element(ids, db::Valeur(nouvelles[i].nouvelle));
    }
    cible.executer("INSERT INTO " + schema() + ".deplacements_correspondances (cabinet_id, nom_table, ancienne, nouvelle) "
                   "SELECT ?, * FROM unnest(CAST(? AS text[]), CAST(? AS bigint[]), CAST(? AS bigint[])) "
                   "ON CONFLICT (cabinet_id, nom_table, ancienne) DO UPDATE SET nouvelle = EXCLUDED.nouvelle",
                   {cabinet, tables + "}", anciennes + "}", ids + "}"});
  }
}

void lire_correspondances(db::Connexion& cible, int64_t cabinet, const std::string& table,
                          const std::optional<std::set<int64_t>>& anciennes, import_en_ligne::Correspondances& dans) {
  auto& m = dans[table];
  const std::string sql = "SELECT ancienne, nouvelle FROM " + schema() +
                          ".deplacements_correspondances WHERE cabinet_id = ? AND nom_table = ?";
  auto noter = [&](const db::LigneLue& l) { m[l.get<int64_t>(0)] = l.get<int64_t>(1); };
  if (!anciennes) {
    cible.parcourir(sql, {cabinet, table}, noter);
    return;
  }
  std::vector<int64_t> manquantes;
  for (const int64_t a : *anciennes)
    if (!m.count(a)) manquantes.push_back(a);
  constexpr std::size_t PAR_ENVOI = 50000;
  for (std::size_t debut = 0; debut < manquantes.size(); debut += PAR_ENVOI)
    cible.parcourir(sql + " AND ancienne = ANY(CAST(? AS bigint[]))",
                    {cabinet, table,
                     tableau(std::vector<int64_t>(manquantes.begin() + debut,
                                                  manquantes.begin() + std::min(manquantes.size(), debut + PAR_ENVOI)))},
                    noter);
}

bool correspondances_gardees(db::Base& cible, int64_t cabinet) {
  auto c = cible.emprunter();
  if (c->scalaire("SELECT to_regclass(?)", {schema() + ".deplacements_correspondances"}).est_nul()) return false;
  return c->premiere("SELECT 1 FROM " + schema() + ".deplacements_correspondances WHERE cabinet_id = ? LIMIT 1", {cabinet})
      .has_value();
}

void oublier_correspondances(db::Base& cible, int64_t cabinet) {
  auto c = cible.emprunter();
  if (c->scalaire("SELECT to_regclass(?)", {schema() + ".deplacements_correspondances"}).est_nul()) return;
  const bool etapes = !c->scalaire("SELECT to_regclass(?)", {schema() + ".deplacements_copie"}).est_nul();
  db::dans_une_transaction(*c, [&] {
    c->executer("DELETE FROM " + schema() + ".deplacements_correspondances WHERE cabinet_id = ?", {cabinet});
    if (etapes) c->executer("DELETE FROM " + schema() + ".deplacements_copie WHERE cabinet_id = ?", {cabinet});
    return true;
  });
}

bool suivi(db::Base& source, int64_t cabinet) {
  auto c = source.emprunter();
  return log_present(*c) &&
         c->scalaire<int64_t>("SELECT count(*) FROM " + schema() + ".deplacements_suivis WHERE cabinet_id = ?", {cabinet}) == 1;
}

void installer(db::Base& source) {
  auto c = source.emprunter();
  // Read first: on a cell that has them nothing is altered and no table is locked.
  std::set<std::pair<std::string, std::string>> presents;
  for (const auto& l : c->lignes("SELECT t.relname, g.tgname FROM pg_trigger g JOIN pg_class t ON t.oid = g.tgrelid "
                                 "JOIN pg_namespace n ON n.oid = t.relnamespace WHERE n.nspname = ? AND "
                                 "g.tgname IN ('deplacements_noter_ins', 'deplacements_noter_maj', "
                                 "'deplacements_noter_sup', 'deplacement_noter')",
                                 {std::string(base_centrale::SCHEMA)}))
    presents.insert({l.get<std::string>(0), l.get<std::string>(1)});
  const auto corps = c->scalaire("SELECT p.prosrc FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
                                 "WHERE n.nspname = ? AND p.proname = 'deplacements_noter'",
                                 {std::string(base_centrale::SCHEMA)});
  const bool a_jour_fonction = !corps.est_nul() && corps.comme<std::string>() == corps_fonction() &&
                               !c->scalaire("SELECT to_regclass(?)", {std::string(base_centrale::SCHEMA) +
                                                                       ".deplacements_journal_transaction"})
                                    .est_nul();
  bool manquant = !a_jour_fonction ||
                  c->scalaire("SELECT to_regclass(?)", {schema() + ".deplacements_correspondances"}).est_nul() ||
                  c->scalaire("SELECT to_regclass(?)", {schema() + ".deplacements_copie"}).est_nul();
  for (const auto& t : noms_suivis()) {
    if (presents.count({t, "deplacement_noter"})) manquant = true;
    for (const auto& [nom, ddl] : declencheurs(t))
      if (!presents.count({t, nom})) manquant = true;
  }
  if (!manquant) return;
  avec_verrous_brefs(*c, [&] {
    c->executer("CREATE TABLE IF NOT EXISTS " + schema() + ".deplacements_suivis (cabinet_id BIGINT PRIMARY KEY)");
    // On the target: the ids a move into this cell gave, kept with the rows they name.
    c->executer("CREATE TABLE IF NOT EXISTS " + schema() +
                ".deplacements_correspondances (cabinet_id BIGINT NOT NULL, nom_table TEXT NOT NULL, ancienne BIGINT NOT "
                "NULL, nouvelle BIGINT NOT NULL, PRIMARY KEY (cabinet_id, nom_table, ancienne))");
    // On the target: the steps of a move's copy committed there, each with its rows and ids.
    c->executer("CREATE TABLE IF NOT EXISTS " + schema() +
                ".deplacements_copie (cabinet_id BIGINT NOT NULL, etape TEXT NOT NULL, PRIMARY KEY (cabinet_id, etape))");
    c->executer("CREATE TABLE IF NOT EXISTS " + schema() +
                ".deplacements_journal (seq BIGSERIAL PRIMARY KEY, cabinet_id BIGINT NOT NULL, nom_table TEXT NOT NULL, "
                "ligne BIGINT NOT NULL)");
    // The writer's transaction: a round takes whole transactions, a row's parents with it.
    c->executer("ALTER TABLE " + schema() +
                ".deplacements_journal ADD COLUMN IF NOT EXISTS xact xid8 NOT NULL DEFAULT pg_current_xact_id()");
    c->executer("CREATE INDEX IF NOT EXISTS deplacements_journal_cabinet ON " + schema() +
                ".deplacements_journal (cabinet_id, seq)");
    c->executer("CREATE INDEX IF NOT EXISTS deplacements_journal_transaction ON " + schema() +
                ".deplacements_journal (cabinet_id, xact)");
    c->executer(fonction());
    for (const auto& t : noms_suivis()) {
      // The row triggers of an older version, made and dropped by each move.
      if (presents.count({t, "deplacement_noter"}))
        c->executer("DROP TRIGGER IF EXISTS deplacement_noter ON " + qualifiee(t));
      for (const auto& [nom, ddl] : declencheurs(t))
        if (!presents.count({t, nom})) c->executer(ddl);
    }
    c->executer("DROP FUNCTION IF EXISTS " + schema() + ".deplacement_noter()");
  });
  journal::info(LOGGER, "Journal des changements des déplacements installé sur la base de la cellule.");
}

void suivre(db::Base& source, int64_t cabinet, const std::function<void(int64_t)>& attente) {
  auto c = source.emprunter();
  c->executer("INSERT INTO " + schema() + ".deplacements_suivis (cabinet_id) VALUES (?) ON CONFLICT DO NOTHING", {cabinet});
  // A writer whose statement ran before that commit noted nothing, and may commit later: the
  // copy's snapshot is taken once every transaction then writing a followed table (holding its
  // lock of writers) has ended, so that each of their rows is in the copy or in the log; later
  // statements see the cabinet followed. No lock is taken: nobody waits for this.
  std::string tables = "{";
  // Plain names (a-z and _), each with its schema.
  for (const auto& t : noms_suivis()) tables += (tables.size() > 1 ? "," : "") + std::string(base_centrale::SCHEMA) + "." + t;
  tables += "}";
  const auto ecrivains = c->lignes(
      "SELECT DISTINCT virtualtransaction FROM pg_locks WHERE locktype = 'relation' AND mode = 'RowExclusiveLock' AND "
      "granted AND pid <> pg_backend_pid() AND relation = ANY(CAST(CAST(? AS text[]) AS regclass[]))",
      {tables});
  if (ecrivains.empty()) return;
  std::string t = "{";
  for (std::size_t i = 0; i < ecrivains.size(); ++i) t += (i ? "," : "") + ecrivains[i].get<std::string>(0);
  t += "}";
  const auto debut = std::chrono::steady_clock::now();
  for (int64_t tour = 0;; ++tour) {
    const auto n = c->scalaire<int64_t>(
        "SELECT count(*) FROM pg_locks WHERE locktype = 'virtualxid' AND virtualxid = ANY(CAST(? AS text[]))", {t});
    if (n == 0) return;
    const auto ecoule = std::chrono::steady_clock::now() - debut;
    if (ecoule > ATTENTE_MAX)
      throw std::runtime_error("Des écritures de la cellule en cours depuis plus de " +
                               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(ATTENTE_MAX).count()) +
                               " s empêchent le début de la copie.");
    if (attente && tour > 0 && tour % 100 == 0) attente(n);
    std::this_thread::sleep_for(std::chrono::milliseconds(tour < 20 ? 5 : 100));
  }
}

void ne_plus_suivre(db::Base& source, int64_t cabinet) {
  auto c = source.emprunter();
  if (!log_present(*c)) return;
  db::dans_une_transaction(*c, [&] {
    c->executer("DELETE FROM " + schema() + ".deplacements_suivis WHERE cabinet_id = ?", {cabinet});
    c->executer("DELETE FROM " + schema() + ".deplacements_journal WHERE cabinet_id = ?", {cabinet});
    return true;
  });
}

int64_t en_attente(db::Base& source, int64_t cabinet) {
  auto c = source.emprunter();
  if (!log_present(*c)) return 0;
  return c->scalaire<int64_t>("SELECT count(*) FROM " + schema() + ".deplacements_journal WHERE cabinet_id = ?", {cabinet});
}

Bilan appliquer(db::Base& source, db::Base& cible, int64_t cabinet, const CopieDesCles& cles, int64_t plafond) {
  auto s = source.emprunter();
  auto c = cible.emprunter();
  // The log and the rows it names, read in one snapshot: a change committed after it is read in
  // the next round.
  s->commencer_instantane();
  std::vector<int64_t> seqs;
  std::map<std::string, std::set<int64_t>> par_table;
  Tour tour{*s, *c, cabinet, {}, {}, {}, {}};
  try {
    // The first entries, with every other entry of their transactions: a row is never applied
    // without the rows its transaction wrote with it (an entry without its lines' parent).
    const std::string journal = schema() + ".deplacements_journal";
    for (const auto& l : s->lignes("WITH w AS (SELECT seq, xact FROM " + journal +
                                       " WHERE cabinet_id = ? ORDER BY seq LIMIT ?) SELECT seq, nom_table, ligne FROM " +
                                       journal + " WHERE cabinet_id = ? AND (seq <= (SELECT max(seq) FROM w) OR xact IN "
                                       "(SELECT xact FROM w)) ORDER BY seq",
                                   {cabinet, plafond, cabinet})) {
      seqs.push_back(l.get<int64_t>(0));
      par_table[l.get<std::string>(1)].insert(l.get<int64_t>(2));
    }
    if (!seqs.empty()) appliquer_entrees(*s, *c, tour, par_table, &cles);
    s->valider();
  } catch (...) {
    s->annuler();
    throw;
  }
  // Applied: out of the log. Lost here, the same rows are written again by the next round.
  if (!seqs.empty())
    s->executer("DELETE FROM " + schema() + ".deplacements_journal WHERE seq = ANY(CAST(? AS bigint[]))", {tableau(seqs)});
  tour.bilan.notes = static_cast<int64_t>(seqs.size());
  return tour.bilan;
}

Bilan amener_a_l_instantane(db::Connexion& instantane, db::Base& source, db::Base& cible, int64_t cabinet,
                            const std::set<std::string>& faites,
                            const Tranches& tranches) {
  auto copiee = [&](const std::string& table, int64_t ligne) {
    if (faites.count(table)) return true;
    const auto t = tranches.find(table);
    if (t == tranches.end()) return false;
    for (const auto& [de, a] : t->second)
      if (ligne >= de && ligne < a) return true;
    return false;
  };
  std::map<std::string, std::set<int64_t>> par_table;
  std::vector<int64_t> seqs;
  instantane.parcourir("SELECT seq, nom_table, ligne FROM " + schema() + ".deplacements_journal WHERE cabinet_id = ?",
                       {cabinet}, [&](const db::LigneLue& l) {
                         seqs.push_back(l.get<int64_t>(0));
                         auto table = l.get<std::string>(1);
                         const int64_t ligne = l.get<int64_t>(2);
                         if (copiee(table, ligne)) par_table[table].insert(ligne);
                       });
  auto c = cible.emprunter();
  Tour tour{instantane, *c, cabinet, {}, {}, {}, {}};
  if (!par_table.empty()) appliquer_entrees(instantane, *c, tour, par_table, nullptr);
  // Applied, or of rows this snapshot copies: out of the log. Lost here, they are applied again.
  auto s = source.emprunter();
  constexpr std::size_t PAR_ENVOI = 50000;
  for (std::size_t debut = 0; debut < seqs.size(); debut += PAR_ENVOI)
    s->executer("DELETE FROM " + schema() + ".deplacements_journal WHERE seq = ANY(CAST(? AS bigint[]))",
                {tableau(std::vector<int64_t>(seqs.begin() + debut, seqs.begin() + std::min(seqs.size(), debut + PAR_ENVOI)))});
  tour.bilan.notes = static_cast<int64_t>(seqs.size());
  return tour.bilan;
}

}  // namespace sorvane::cellules::rattrapage
