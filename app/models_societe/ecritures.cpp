#include "app/models_societe/ecritures.hpp"

#include "app/models_societe/periodes.hpp"
#include "app/models_societe/resumes_en_masse.hpp"

#include "app/models_societe/validation.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <stdexcept>

namespace sorvane {

namespace {

// The first key of the numbering's transaction-scoped advisory lock, the société being the second.
// Two-key advisory locks are a space of their own: no single-key lock of the program (the
// preparation's, those of verrous.hpp) can take this one.
constexpr int CLE_VERROU_NUMEROS = 724010;

}  // namespace

namespace {

// `fonction` (an advisory lock's function) called on the société's numbering lock.
std::string verrou_numeros(const char* fonction, const std::string& societe) {
  // Société ids are integers (societe_courante() gives them as such).
  return std::string(fonction) + "(" + std::to_string(CLE_VERROU_NUMEROS) + ", (" + societe + ")::integer)";
}

}  // namespace

std::string verrou_numeros_postgresql(const std::string& societe) { return verrou_numeros("pg_advisory_xact_lock", societe); }

namespace {

// The read itself: the index of the société's numbers read backwards, stopped at its first row.
std::string lecture_dernier_numero(const std::string& societe) {
  return "(SELECT numero FROM ecritures WHERE societe_id = " + societe +
         " AND numero IS NOT NULL ORDER BY numero DESC LIMIT 1)";
}

}  // namespace

std::string dernier_numero_sql(const std::string& societe, db::Dialecte d) {
  if (d == db::Dialecte::PostgreSQL) return "dernier_numero(CAST(" + societe + " AS bigint))";
  return lecture_dernier_numero(societe);
}

namespace {

// The highest number of the société plus one into `cible`, once `verrou` (statements) took the lock.
std::string numeroter_apres(const std::string& verrou, const std::string& societe, const std::string& cible) {
  // Each statement of a plpgsql function reads with a snapshot of its own: the highest number is
  // read once the lock's previous holder has committed, and stays the highest until this
  // transaction ends. The read is planned without sorts: the function keeps its plan for the
  // connection's life, and one made while the table had no statistics yet sorted every entry of
  // the société found by another of its indexes, at every save until the table was analysed.
  return verrou + " DECLARE v_tri text := current_setting('enable_sort'); v_sans_tri text := set_config('enable_sort', "
                  "'off', true); BEGIN SELECT COALESCE(" +
         lecture_dernier_numero(societe) + ", 0) + 1 INTO " + cible +
         "; v_sans_tri := set_config('enable_sort', v_tri, true); END;";
}

}  // namespace

std::string numeroter_plpgsql(const std::string& societe, const std::string& cible) {
  return numeroter_apres("PERFORM " + verrou_numeros_postgresql(societe) + ";", societe, cible);
}

std::string numeroter_plpgsql_liberable(const std::string& societe, const std::string& cible) {
  return numeroter_apres("IF current_setting('" + std::string(db::REGLAGE_SYNCHRO_OFFERTE) +
                             "', true) IS DISTINCT FROM 'on' THEN PERFORM " + verrou_numeros_postgresql(societe) +
                             "; ELSIF NOT " + verrou_numeros("pg_try_advisory_xact_lock", societe) + " THEN PERFORM " +
                             db::sql_liberer_verrous_avant_synchro() + "; PERFORM " + verrou_numeros_postgresql(societe) +
                             "; END IF;",
                         societe, cible);
}

std::vector<std::string> fonctions_numero_postgresql() {
  // The reads of the highest number outside the numbering functions, planned at each call without
  // sorts: the index of the numbers is then the only way to the order asked, whatever the
  // statistics say of the table.
  return {"CREATE OR REPLACE FUNCTION dernier_numero(p_societe bigint) RETURNS bigint LANGUAGE sql STABLE "
          "SET enable_sort = off SET search_path FROM CURRENT AS $f$ SELECT " +
              lecture_dernier_numero("p_societe") + " $f$",
          R"(CREATE OR REPLACE FUNCTION ecriture_numero() RETURNS trigger AS $num$
BEGIN
  IF TG_OP = 'UPDATE' THEN
    -- A row written back from a struct read before its number was given keeps its number.
    IF NEW.numero IS NULL THEN NEW.numero := OLD.numero; END IF;
    RETURN NEW;
  END IF;
  IF NEW.numero IS NULL THEN
    -- Entries of one société are numbered one after the other, under its numbering lock.
    )" + numeroter_plpgsql("NEW.societe_id", "NEW.numero") + R"(
  END IF;
  RETURN NEW;
END $num$ LANGUAGE plpgsql SET search_path FROM CURRENT)"};
}

std::string nom_ecriture(std::optional<int64_t> numero_validation, int64_t numero) {
  if (numero_validation) return "n° " + std::to_string(*numero_validation);
  return std::string(NOM_BROUILLARD) + std::to_string(numero);
}

std::vector<std::string> declencheurs_numero(db::Dialecte d) {
  if (d == db::Dialecte::SQLite)
    // One writer at a time on a file: the highest number read is still the highest.
    return {"CREATE TRIGGER IF NOT EXISTS trg_ecriture_numero AFTER INSERT ON ecritures WHEN NEW.numero IS NULL BEGIN "
            "UPDATE ecritures SET numero = (SELECT COALESCE(MAX(numero), 0) + 1 FROM ecritures "
            "WHERE societe_id = NEW.societe_id) WHERE id = NEW.id; END",
            // A row written back from a struct read before its number was given keeps its number.
            "CREATE TRIGGER IF NOT EXISTS trg_ecriture_numero_garde AFTER UPDATE OF numero ON ecritures "
            "WHEN NEW.numero IS NULL AND OLD.numero IS NOT NULL BEGIN "
            "UPDATE ecritures SET numero = OLD.numero WHERE id = NEW.id; END"};
  auto ddl = fonctions_numero_postgresql();
  for (const char* d : {
          "DROP TRIGGER IF EXISTS trg_ecriture_numero ON ecritures",
          // Only rows without a number call the function: a bulk writer that numbers its own
          // entries (dernier_numero_reserve) pays nothing per row.
          "CREATE TRIGGER trg_ecriture_numero BEFORE INSERT OR UPDATE OF numero ON ecritures FOR EACH ROW "
          "WHEN (NEW.numero IS NULL) EXECUTE FUNCTION ecriture_numero()"})
    ddl.emplace_back(d);
  return ddl;
}

int64_t dernier_numero_reserve(db::Connexion& c, int64_t societe_id) {
  if (!c.en_transaction()) throw std::logic_error("les numéros d'écritures ne se réservent que dans une transaction");
  // The lock every numbering writer takes: writers of other entries of the société wait for the
  // end of this transaction before they number theirs.
  if (c.dialecte() == db::Dialecte::PostgreSQL) c.executer("SELECT " + verrou_numeros_postgresql("?"), {societe_id});
  return c.scalaire<std::optional<int64_t>>("SELECT " + dernier_numero_sql("?", c.dialecte()), {societe_id})
      .value_or(0);
}

const db::Table<Ecriture>& Ecriture::table() {
  using E = Ecriture;
  static const db::Table<E> t = [] {
  db::Table<E> t{"ecritures", db::Tenant::societe("societe_id"), {
      db::cle("id", &E::id),
      db::colonne("societe_id", &E::societe_id).non_nul().reference("societes"),
      db::colonne("exercice_id", &E::exercice_id).non_nul().reference("exercices"),
      db::colonne("journal_id", &E::journal_id).non_nul().reference("journaux"),
      db::colonne("date_ecriture", &E::date_ecriture).non_nul(),
      db::colonne("numero_piece", &E::numero_piece).texte(50),
      db::colonne("libelle", &E::libelle).non_nul(),
      db::colonne("compte_debit_id", &E::compte_debit_id).reference("comptes"),
      db::colonne("compte_credit_id", &E::compte_credit_id).reference("comptes"),
      db::colonne("montant", &E::montant).non_nul(),
      db::colonne("piece_jointe", &E::piece_jointe).texte(300),
      db::colonne("lettrage", &E::lettrage).texte(50),
      db::colonne("commentaire", &E::commentaire),
      db::colonne("created_at", &E::created_at),
      db::colonne("updated_at", &E::updated_at),
      db::colonne("document_id", &E::document_id).reference("documents"),
      db::colonne("flag_type", &E::flag_type).texte(10),
      db::colonne("flag_compte_id", &E::flag_compte_id).reference("comptes"),
      db::colonne("flag_immo_id", &E::flag_immo_id),
      db::colonne("import_batch_id", &E::import_batch_id).reference("import_batches"),
      db::colonne("utilisateur_id", &E::utilisateur_id),
      db::colonne("numero", &E::numero),
      db::colonne("numero_validation", &E::numero_validation),
      db::colonne("date_validation", &E::date_validation),
      db::colonne("empreinte", &E::empreinte).texte(64),
  }, {// Each fiscal year's sequence of validations, read in its order by the chain's check.
      {"uq_ecritures_validation", {"societe_id", "exercice_id", "numero_validation"}, true},
// The société's highest number, read at each insert, and no number twice in a société.
      {"uq_ecritures_numero", {"societe_id", "numero"}, true},
      // Ends with the id, as the list orders a year's entries: its last entries are read backwards
      // from the index and stopped at the page's size. (SQLite ends every index with the id.)
      {"ix_ecritures_exercice", {"societe_id", "exercice_id", "date_ecriture", "id"}},
      // Covers the count of a fiscal year's entries per journal and day (the société's page).
      {"ix_ecritures_exercice_journal", {"societe_id", "exercice_id", "journal_id", "date_ecriture"}},
      // The entry page's latest entries of a fiscal year, read backwards and stopped at twenty.
      {"ix_ecritures_saisies", {"societe_id", "exercice_id", "created_at", "id"}},
      // Only single-account entries name a debit and a credit account; entries with lines (nearly
      // all imported ones) leave both empty and stay out of these indexes.
      {"ix_ecritures_compte_debit", {"compte_debit_id", "date_ecriture"}, false, "compte_debit_id IS NOT NULL"},
      {"ix_ecritures_compte_credit", {"compte_credit_id", "date_ecriture"}, false, "compte_credit_id IS NOT NULL"},
      // The lettered part of an account's ledger in the review, summed at every opening of its
      // page: read from the lettered single-account entries alone, not from all of the account's.
      {"ix_ecritures_debit_lettrees", {"compte_debit_id", "date_ecriture"}, false,
       "compte_debit_id IS NOT NULL AND lettrage IS NOT NULL AND lettrage <> ''"},
      {"ix_ecritures_credit_lettrees", {"compte_credit_id", "date_ecriture"}, false,
       "compte_credit_id IS NOT NULL AND lettrage IS NOT NULL AND lettrage <> ''"},
      {"ix_ecritures_journal", {"journal_id", "date_ecriture"}},
      // The drafts alone, which the production board counts and dates at each reading of the
      // société: from this index, never among the validated entries.
      {"ix_ecritures_brouillards", {"societe_id", "date_ecriture"}, false, "numero_validation IS NULL"}}};
  t.definir_ddl_apres_creation([](db::Dialecte d) {
    auto ddl = declencheurs_numero(d);
    for (auto& x : declencheurs_validation_ecritures(d)) ddl.push_back(std::move(x));
    return ddl;
  });
  return t;
  }();
  return t;
}

const db::Table<EcritureLigne>& EcritureLigne::table() {
  using L = EcritureLigne;
  static const db::Table<L> t = [] {
  db::Table<L> t{"ecriture_lignes", db::Tenant::societe("societe_id"), {
      db::cle("id", &L::id),
      db::colonne("societe_id", &L::societe_id).non_nul().reference("societes"),
      db::colonne("ecriture_id", &L::ecriture_id).non_nul().reference("ecritures"),
      db::colonne("ordre", &L::ordre).defaut(0),
      db::colonne("compte_id", &L::compte_id).non_nul().reference("comptes"),
      db::colonne("libelle", &L::libelle).texte(500).non_nul(),
      db::colonne("piece_1", &L::piece_1).texte(100),
      db::colonne("piece_2", &L::piece_2).texte(100),
      db::colonne("debit", &L::debit).defaut(0),
      db::colonne("credit", &L::credit).defaut(0),
      db::colonne("echeance", &L::echeance),
      db::colonne("lettrage", &L::lettrage).texte(20),
      db::colonne("created_at", &L::created_at),
      db::colonne("date_ecriture", &L::date_ecriture),
  }, {// Only lettered lines: the others, the great majority, cost nothing to write.
      {"ix_ecriture_lignes_lettrage", {"lettrage"}, false, "lettrage IS NOT NULL"},
      // An account's lines of a period, in date order, read as one range whatever the size of
      // the books. It holds every column the ledgers show of a line, in the ledger's order after
      // the date: their lines are read from it alone, without a lookup of each row.
      {"ix_ecriture_lignes_compte",
       {"societe_id", "compte_id", "date_ecriture", "ordre", "ecriture_id", "debit", "credit", "piece_1", "piece_2",
        "libelle"}},
      // The lettered part of an account's ledger, summed at every opening of its page: read from
      // its lettered lines alone rather than from every line of the account.
      {"ix_ecriture_lignes_lettrees", {"societe_id", "compte_id", "ecriture_id", "debit", "credit", "lettrage"}, false,
       "lettrage IS NOT NULL AND lettrage <> ''"},
      // The lettering groups of an account in code order, with what the aged balance sums of
      // them: its groups are read from this index alone, one after the other, without a sort.
      {"ix_ecriture_lignes_groupes", {"societe_id", "compte_id", "lettrage", "date_ecriture", "echeance", "debit", "credit"},
       false, "lettrage IS NOT NULL AND lettrage <> ''"},
      // The open (unlettered) lines of an account in date order, with what the aged balance sums
      // of them: its open items are read from this index alone, not among the lettered lines (the
      // code ends it so that the test of the query is answered there too).
      {"ix_ecriture_lignes_ouvertes",
       {"societe_id", "compte_id", "date_ecriture", "echeance", "debit", "credit", "lettrage"},
       false, "lettrage IS NULL OR lettrage = ''"},
      // Covers the grouped balance sums of a fiscal year: the lines are read from the index alone.
      // It also finds the lines of an entry (its first column), so no index of its own serves them.
      {"ix_ecriture_lignes_soldes", {"ecriture_id", "compte_id", "debit", "credit"}}}};
  t.definir_ddl_apres_creation([](db::Dialecte d) {
    auto ddl = declencheurs_date_lignes(d);
    for (auto& v : declencheurs_validation_lignes(d)) ddl.push_back(std::move(v));
    return ddl;
  });
  return t;
  }();
  return t;
}

namespace {

// The first key of the advisory lock a PostgreSQL transaction takes on an account before it
// computes its lettering groups again, the account being the second: each statement after it reads
// the lines that an earlier holder committed, so that two writers of one group leave its sums right.
constexpr int CLE_VERROU_GROUPES = 724011;

constexpr const char* COLONNES_GROUPES = "societe_id, compte_id, lettrage, solde, nb_lignes, date_min, date_max, echeance_min";
constexpr const char* SOMMES_GROUPES =
    "COALESCE(SUM(l.debit - l.credit), 0), COUNT(*), MIN(l.date_ecriture), MAX(l.date_ecriture), MIN(l.echeance)";
constexpr const char* CONFLIT_GROUPES =
    " ON CONFLICT (societe_id, compte_id, lettrage) DO UPDATE SET solde = excluded.solde, nb_lignes = "
    "excluded.nb_lignes, date_min = excluded.date_min, date_max = excluded.date_max, echeance_min = excluded.echeance_min";

// SQLite: the group of the line `ligne` (NEW or OLD) computed again from its lines; nothing for a
// line without code.
std::string refaire_groupe_sqlite(const std::string& ligne) {
  const std::string cle = "l.societe_id = " + ligne + ".societe_id AND l.compte_id = " + ligne +
                          ".compte_id AND l.lettrage = " + ligne + ".lettrage AND l.lettrage IS NOT NULL AND l.lettrage <> ''";
  return "DELETE FROM groupes_lettrage WHERE societe_id = " + ligne + ".societe_id AND compte_id = " + ligne +
         ".compte_id AND lettrage = " + ligne + ".lettrage AND NOT EXISTS (SELECT 1 FROM ecriture_lignes l WHERE " + cle +
         "); INSERT INTO groupes_lettrage (" + COLONNES_GROUPES + ") SELECT l.societe_id, l.compte_id, l.lettrage, " +
         SOMMES_GROUPES + " FROM ecriture_lignes l WHERE " + cle + " GROUP BY l.societe_id, l.compte_id, l.lettrage" +
         CONFLIT_GROUPES + ";";
}

}  // namespace

const db::Table<GroupeLettrage>& GroupeLettrage::table() {
  using G = GroupeLettrage;
  static const db::Table<G> t = [] {
    db::Table<G> t{"groupes_lettrage", db::Tenant::societe("societe_id"), {
        db::cle("id", &G::id),
        db::colonne("societe_id", &G::societe_id).non_nul().reference("societes"),
        db::colonne("compte_id", &G::compte_id).non_nul().reference("comptes"),
        db::colonne("lettrage", &G::lettrage).texte(20).non_nul(),
        db::colonne("solde", &G::solde).non_nul().defaut(0),
        db::colonne("nb_lignes", &G::nb_lignes).non_nul().defaut(0),
        db::colonne("date_min", &G::date_min),
        db::colonne("date_max", &G::date_max),
        db::colonne("echeance_min", &G::echeance_min),
    }, {// One row per group, the one the triggers write again.
        {"uq_groupes_lettrage_cle", {"societe_id", "compte_id", "lettrage"}, true},
        // An account's groups by their last day, with what the aged balance reads of them: those
        // that end within its span, or after it, are one range each, read from the index alone.
        {"ix_groupes_lettrage_fin",
         {"societe_id", "compte_id", "date_max", "date_min", "echeance_min", "solde", "lettrage"}}}};
    // On PostgreSQL the preparation of the shared database makes them, once the lines have every
    // column they name.
    t.definir_ddl_apres_creation([](db::Dialecte d) {
      return d == db::Dialecte::SQLite ? declencheurs_groupes_lettrage(d) : std::vector<std::string>{};
    });
    return t;
  }();
  return t;
}

std::vector<std::string> remplir_groupes_lettrage() {
  return {"DELETE FROM groupes_lettrage",
          std::string("INSERT INTO groupes_lettrage (") + COLONNES_GROUPES + ") SELECT l.societe_id, l.compte_id, "
              "l.lettrage, " + SOMMES_GROUPES + " FROM ecriture_lignes l WHERE l.lettrage IS NOT NULL AND "
              "l.lettrage <> '' GROUP BY l.societe_id, l.compte_id, l.lettrage"};
}

std::vector<std::string> remplir_groupes_lettrage_societe() {
  return {"DELETE FROM groupes_lettrage WHERE societe_id = ?",
          std::string("INSERT INTO groupes_lettrage (") + COLONNES_GROUPES + ") SELECT l.societe_id, l.compte_id, "
              "l.lettrage, " + SOMMES_GROUPES + " FROM ecriture_lignes l WHERE l.societe_id = ? AND l.lettrage IS NOT NULL "
              "AND l.lettrage <> '' GROUP BY l.societe_id, l.compte_id, l.lettrage"};
}

std::string ajouter_groupes_lettrage_tranche(db::Dialecte d) {
  const std::string debut = std::string("INSERT INTO groupes_lettrage (") + COLONNES_GROUPES + ") SELECT l.societe_id, "
         "l.compte_id, l.lettrage, " + SOMMES_GROUPES + " FROM ecriture_lignes l WHERE l.id BETWEEN ? AND ? AND "
         "l.lettrage IS NOT NULL AND l.lettrage <> '' GROUP BY l.societe_id, l.compte_id, l.lettrage ON CONFLICT "
         "(societe_id, compte_id, lettrage) DO UPDATE SET ";
  if (d == db::Dialecte::PostgreSQL)
    // LEAST and GREATEST pass over a null bound.
    return debut + "solde = groupes_lettrage.solde + excluded.solde, nb_lignes = groupes_lettrage.nb_lignes + "
           "excluded.nb_lignes, date_min = LEAST(groupes_lettrage.date_min, excluded.date_min), "
           "date_max = GREATEST(groupes_lettrage.date_max, excluded.date_max), "
           "echeance_min = LEAST(groupes_lettrage.echeance_min, excluded.echeance_min)";
  return debut + "solde = solde + excluded.solde, nb_lignes = nb_lignes + excluded.nb_lignes, "
         "date_min = COALESCE(MIN(date_min, excluded.date_min), date_min, excluded.date_min), "
         "date_max = COALESCE(MAX(date_max, excluded.date_max), date_max, excluded.date_max), "
         "echeance_min = COALESCE(MIN(echeance_min, excluded.echeance_min), echeance_min, excluded.echeance_min)";
}

std::vector<std::string> declencheurs_groupes_lettrage(db::Dialecte d) {
  const std::string lettree_new = "NEW.lettrage IS NOT NULL AND NEW.lettrage <> ''";
  const std::string lettree_old = "OLD.lettrage IS NOT NULL AND OLD.lettrage <> ''";
  // Every column a group's sums or its key read.
  const std::string colonnes = "societe_id, compte_id, lettrage, debit, credit, echeance, date_ecriture";
  if (d == db::Dialecte::SQLite)
    return {"CREATE TRIGGER IF NOT EXISTS trg_groupes_lettrage_ins AFTER INSERT ON ecriture_lignes WHEN " + lettree_new +
                " BEGIN " + refaire_groupe_sqlite("NEW") + " END",
            "CREATE TRIGGER IF NOT EXISTS trg_groupes_lettrage_sup AFTER DELETE ON ecriture_lignes WHEN " + lettree_old +
                " BEGIN " + refaire_groupe_sqlite("OLD") + " END",
            "CREATE TRIGGER IF NOT EXISTS trg_groupes_lettrage_maj AFTER UPDATE OF " + colonnes +
                " ON ecriture_lignes WHEN (" + lettree_old + ") OR (" + lettree_new + ") BEGIN " +
                refaire_groupe_sqlite("OLD") + " " + refaire_groupe_sqlite("NEW") + " END"};
  const std::string verrou = std::to_string(CLE_VERROU_GROUPES);
  // The groups named by the keys (société, account, code), computed again from their lines, the
  // accounts locked first in their order.
  const std::string refaire =
      "CREATE OR REPLACE FUNCTION groupes_lettrage_refaire(g_societe BIGINT[], g_compte BIGINT[], g_code TEXT[]) "
      "RETURNS void AS $gl$ BEGIN "
      "PERFORM pg_advisory_xact_lock(" + verrou + ", k::integer) FROM (SELECT DISTINCT k FROM unnest(g_compte) AS u(k) "
      "ORDER BY k) x; "
      "DELETE FROM groupes_lettrage g USING unnest(g_societe, g_compte, g_code) AS u(s, k, c) WHERE g.societe_id = u.s "
      "AND g.compte_id = u.k AND g.lettrage = u.c AND NOT EXISTS (SELECT 1 FROM ecriture_lignes l WHERE "
      "l.societe_id = u.s AND l.compte_id = u.k AND l.lettrage = u.c AND l.lettrage IS NOT NULL AND l.lettrage <> ''); "
      "INSERT INTO groupes_lettrage (" + std::string(COLONNES_GROUPES) + ") SELECT l.societe_id, l.compte_id, "
      "l.lettrage, " + SOMMES_GROUPES + " FROM (SELECT DISTINCT * FROM unnest(g_societe, g_compte, g_code) AS "
      "u(s, k, c)) u JOIN ecriture_lignes l ON l.societe_id = u.s AND l.compte_id = u.k AND l.lettrage = u.c "
      "WHERE l.lettrage IS NOT NULL AND l.lettrage <> '' GROUP BY l.societe_id, l.compte_id, l.lettrage" +
      CONFLIT_GROUPES + "; END $gl$ LANGUAGE plpgsql SET search_path FROM CURRENT";
  auto par_table = [](const std::string& nom, const std::string& table) {
    return "CREATE OR REPLACE FUNCTION " + nom + "() RETURNS trigger AS $gl$ DECLARE s BIGINT[]; k BIGINT[]; "
           "c TEXT[]; BEGIN SELECT array_agg(societe_id), array_agg(compte_id), array_agg(lettrage) INTO s, k, c FROM " +
           table + " WHERE lettrage IS NOT NULL AND lettrage <> ''; IF s IS NOT NULL THEN PERFORM "
           "groupes_lettrage_refaire(s, k, c); END IF; RETURN NULL; END $gl$ LANGUAGE plpgsql SET search_path FROM CURRENT";
  };
  return {
      refaire,
      par_table("groupes_lettrage_ajoutees", "nouvelles"),
      par_table("groupes_lettrage_supprimees", "anciennes"),
      "CREATE OR REPLACE FUNCTION groupes_lettrage_ligne() RETURNS trigger AS $gl$ BEGIN PERFORM "
      "groupes_lettrage_refaire(ARRAY[OLD.societe_id, NEW.societe_id], ARRAY[OLD.compte_id, NEW.compte_id], "
      "ARRAY[OLD.lettrage, NEW.lettrage]::TEXT[]); RETURN NULL; END $gl$ LANGUAGE plpgsql SET search_path FROM CURRENT",
      "DROP TRIGGER IF EXISTS trg_groupes_lettrage_ins ON ecriture_lignes",
      "CREATE TRIGGER trg_groupes_lettrage_ins AFTER INSERT ON ecriture_lignes REFERENCING NEW TABLE AS nouvelles "
      "FOR EACH STATEMENT EXECUTE FUNCTION groupes_lettrage_ajoutees()",
      "DROP TRIGGER IF EXISTS trg_groupes_lettrage_sup ON ecriture_lignes",
      "CREATE TRIGGER trg_groupes_lettrage_sup AFTER DELETE ON ecriture_lignes REFERENCING OLD TABLE AS anciennes "
      "FOR EACH STATEMENT EXECUTE FUNCTION groupes_lettrage_supprimees()",
      "DROP TRIGGER IF EXISTS trg_groupes_lettrage_maj ON ecriture_lignes",
      "CREATE TRIGGER trg_groupes_lettrage_maj AFTER UPDATE OF " + colonnes + " ON ecriture_lignes FOR EACH ROW WHEN ((" +
          lettree_old + ") OR (" + lettree_new + ")) EXECUTE FUNCTION groupes_lettrage_ligne()"};
}

std::vector<std::string> declencheurs_date_lignes(db::Dialecte d) {
  if (d == db::Dialecte::SQLite)
    return {"CREATE TRIGGER IF NOT EXISTS trg_date_ligne_ins AFTER INSERT ON ecriture_lignes "
            "WHEN NEW.date_ecriture IS NULL BEGIN UPDATE ecriture_lignes SET date_ecriture = "
            "(SELECT date_ecriture FROM ecritures WHERE id = NEW.ecriture_id) WHERE id = NEW.id; END",
            "CREATE TRIGGER IF NOT EXISTS trg_date_ligne_maj AFTER UPDATE OF ecriture_id, date_ecriture ON ecriture_lignes "
            "WHEN NEW.date_ecriture IS NOT (SELECT date_ecriture FROM ecritures WHERE id = NEW.ecriture_id) BEGIN "
            "UPDATE ecriture_lignes SET date_ecriture = (SELECT date_ecriture FROM ecritures WHERE id = NEW.ecriture_id) "
            "WHERE id = NEW.id; END",
            "CREATE TRIGGER IF NOT EXISTS trg_date_lignes_ecriture AFTER UPDATE OF date_ecriture ON ecritures "
            "WHEN OLD.date_ecriture IS NOT NEW.date_ecriture BEGIN "
            "UPDATE ecriture_lignes SET date_ecriture = NEW.date_ecriture WHERE ecriture_id = NEW.id; END"};
  return {
      "CREATE OR REPLACE FUNCTION date_ligne() RETURNS trigger AS $dl$ BEGIN "
      "SELECT date_ecriture INTO NEW.date_ecriture FROM ecritures WHERE id = NEW.ecriture_id; RETURN NEW; END "
      "$dl$ LANGUAGE plpgsql SET search_path FROM CURRENT",
      "CREATE OR REPLACE FUNCTION date_lignes_ecriture() RETURNS trigger AS $dl$ BEGIN "
      "UPDATE ecriture_lignes SET date_ecriture = NEW.date_ecriture WHERE ecriture_id = NEW.id; RETURN NULL; END "
      "$dl$ LANGUAGE plpgsql SET search_path FROM CURRENT",
      "DROP TRIGGER IF EXISTS trg_date_ligne_ins ON ecriture_lignes",
      // Bulk writers give the date themselves: only lines without one call the function.
      "CREATE TRIGGER trg_date_ligne_ins BEFORE INSERT ON ecriture_lignes FOR EACH ROW "
      "WHEN (NEW.date_ecriture IS NULL) EXECUTE FUNCTION date_ligne()",
      "DROP TRIGGER IF EXISTS trg_date_ligne_maj ON ecriture_lignes",
      "CREATE TRIGGER trg_date_ligne_maj BEFORE UPDATE OF ecriture_id, date_ecriture ON ecriture_lignes FOR EACH ROW "
      "EXECUTE FUNCTION date_ligne()",
      "DROP TRIGGER IF EXISTS trg_date_lignes_ecriture ON ecritures",
      "CREATE TRIGGER trg_date_lignes_ecriture AFTER UPDATE OF date_ecriture ON ecritures FOR EACH ROW "
      "WHEN (OLD.date_ecriture IS DISTINCT FROM NEW.date_ecriture) EXECUTE FUNCTION date_lignes_ecriture()"};
}


Montant montant_des_lignes(const std::vector<EcritureLigne>& lignes) {
  Montant total;
  for (const auto& l : lignes) total += l.debit.value_or(Montant{});
  return total;
}

ResultatModele creer_ecriture(db::Connexion& c, const db::Portee& p, Ecriture& e, std::vector<EcritureLigne>& lignes,
                              Montant tolerance) {
  if (lignes.empty()) return ResultatModele::refus("Une écriture doit comporter au moins une ligne.");
  Montant debits, credits;
  for (const auto& l : lignes) {
    Montant d = l.debit.value_or(Montant{}), cr = l.credit.value_or(Montant{});
    if (d < Montant{} || cr < Montant{}) return ResultatModele::refus("Un montant de ligne ne peut pas être négatif.");
    if (d != Montant{} && cr != Montant{})
      return ResultatModele::refus("Une ligne ne peut pas porter à la fois un débit et un crédit.");
    debits += d;
    credits += cr;
  }
  Montant ecart = debits - credits;
  if (ecart < Montant{}) ecart = -ecart;
  if (ecart > tolerance)
    return ResultatModele::refus("L'écriture n'est pas équilibrée : débit " + fmt_m(debits) + ", crédit " +
                                 fmt_m(credits) + ".");
  // Validation numbers follow the dates: nothing comes in before an entry already validated.
  // (A writer may leave the société to the scope, which the insert stamps.)
  if (const int64_t societe = e.societe_id > 0 ? e.societe_id : p.societe_id().value_or(0); societe > 0)
    if (auto refus = refus_date_validee(c, p, societe, e.date_ecriture)) return ResultatModele::refus(*refus);
  e.montant = debits;
  e.compte_debit_id.reset();
  e.compte_credit_id.reset();
  CreationEnUneRangee historique(c);
  db::inserer(c, p, e);
  for (auto& l : lignes) {
    l.id = 0;
    l.ecriture_id = e.id;
    l.date_ecriture = e.date_ecriture;
    db::inserer(c, p, l);
  }
  historique.noter(e.id);
  return ResultatModele::reussi();
}

std::vector<EcritureLigne> lignes_de_ecriture(db::Connexion& c, const db::Portee& p, int64_t ecriture_id) {
  return db::lister<EcritureLigne>(c, p, "ecriture_id = ?", {ecriture_id}, "ordre, id");
}

bool supprimer_ecriture(db::Connexion& c, const db::Portee& p, int64_t ecriture_id) {
  auto e = db::charger<Ecriture>(c, p, ecriture_id);
  if (!e) return false;
  if (e->est_validee()) throw EcritureValideeError(e->id);
  db::Params ps{ecriture_id, e->societe_id};
  const char* lignes = "(SELECT id FROM ecriture_lignes WHERE ecriture_id = ? AND societe_id = ?)";
  for (const char* table : {"ligne_pieces_jointes", "ligne_commentaires"}) {
    c.executer(std::string("UPDATE ") + table + " SET ligne_id = NULL WHERE ligne_id IN " + lignes, ps);
    c.executer(std::string("UPDATE ") + table + " SET ecriture_id = NULL WHERE ecriture_id = ? AND societe_id = ?", ps);
  }
  c.executer("DELETE FROM declaration_ligne_valeurs WHERE ecriture_id = ? AND societe_id = ?", ps);
  c.executer("DELETE FROM ecriture_documents WHERE ecriture_id = ? AND societe_id = ?", ps);
  // How the DGI closure settled a typed sale goes with it.
  c.executer("DELETE FROM ventes_saisies_reglees WHERE ecriture_id = ? AND societe_id = ?", ps);
  c.executer("DELETE FROM ecriture_lignes WHERE ecriture_id = ? AND societe_id = ?", ps);
  return db::supprimer<Ecriture>(c, p, ecriture_id);
}

Montant mouvement_sur_compte(db::Connexion& c, const db::Portee& p, const Ecriture& e, int64_t compte_id) {
  Montant m;
  if (e.est_simple()) {
    if (e.compte_debit_id == compte_id) m += e.montant;
    if (e.compte_credit_id == compte_id) m -= e.montant;
    return m;
  }
  auto f = p.clause(EcritureLigne::table());
  db::Params params{e.id, compte_id};
  params.insert(params.end(), f.params.begin(), f.params.end());
  auto v = c.scalaire("SELECT SUM(COALESCE(debit, 0) - COALESCE(credit, 0)) FROM ecriture_lignes "
                      "WHERE ecriture_id = ? AND compte_id = ? AND " + f.sql, params);
  return v.comme<std::optional<Montant>>().value_or(Montant{});
}

bool est_ecriture_a_nouveau(const Ecriture& e, std::string_view code_journal) {
  return code_journal == "AN" && e.numero_piece && e.numero_piece->starts_with("AN-");
}

// ------------------------------------------------------------------------------- lettering

std::string code_lettrage(int64_t index) {
  if (index < 0) throw std::invalid_argument("index de lettrage négatif");
  std::string code;
  int64_t n = index + 1;
  while (n > 0) {
    --n;
    code.insert(code.begin(), static_cast<char>('A' + n % 26));
    n /= 26;
  }
  return code;
}

std::string normaliser_code_lettrage(std::string_view code) {
  std::string c = sans_blancs(code);
  for (auto& ch : c) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  while (!c.empty() && c.back() == '*') c.pop_back();
  return c;
}

std::string premier_code_libre(const std::set<std::string>& utilises) {
  for (int64_t i = 0;; ++i) {
    auto code = code_lettrage(i);
    if (!utilises.count(code)) return code;
  }
}

std::string prochain_code_lettrage(db::Connexion& c, const db::Portee& p, int64_t compte_id) {
  std::set<std::string> utilises;
  auto ajouter = [&](const std::vector<db::Ligne>& lignes) {
    for (const auto& l : lignes) {
      auto code = normaliser_code_lettrage(l.get<std::string>(0));
      if (!code.empty()) utilises.insert(code);
    }
  };
  auto fl = p.clause(EcritureLigne::table());
  db::Params pl{compte_id};
  pl.insert(pl.end(), fl.params.begin(), fl.params.end());
  ajouter(c.lignes("SELECT DISTINCT lettrage FROM ecriture_lignes WHERE compte_id = ? AND lettrage IS NOT NULL AND " +
                       fl.sql,
                   pl));
  auto fe = p.clause(Ecriture::table());
  db::Params pe{compte_id, compte_id};
  pe.insert(pe.end(), fe.params.begin(), fe.params.end());
  ajouter(c.lignes("SELECT DISTINCT lettrage FROM ecritures WHERE (compte_debit_id = ? OR compte_credit_id = ?) "
                   "AND lettrage IS NOT NULL AND " + fe.sql,
                   pe));
  return premier_code_libre(utilises);
}

int64_t delettrer(db::Connexion& c, const db::Portee& p, int64_t compte_id, std::string_view code) {
  std::string exact(code), partiel = std::string(code) + "*";
  auto fl = p.clause(EcritureLigne::table());
  db::Params pl{compte_id, exact, partiel};
  pl.insert(pl.end(), fl.params.begin(), fl.params.end());
  int64_t n = c.executer("UPDATE ecriture_lignes SET lettrage = NULL WHERE compte_id = ? AND lettrage IN (?, ?) AND " +
                             fl.sql,
                         pl);
  auto fe = p.clause(Ecriture::table());
  db::Params pe{compte_id, compte_id, exact, partiel};
  pe.insert(pe.end(), fe.params.begin(), fe.params.end());
  n += c.executer("UPDATE ecritures SET lettrage = NULL WHERE (compte_debit_id = ? OR compte_credit_id = ?) "
                  "AND lettrage IN (?, ?) AND " + fe.sql,
                  pe);
  return n;
}

}  // namespace sorvane
