/*
 * Builds the SQL that keeps two summary tables in step with `ecritures`, both as trigger bodies
 * and as bulk statements. A change is written as signed upserts: the entry's old values are added
 * with a minus, its new ones with a plus, and a row whose count comes to zero is deleted. On
 * SQLite the bodies are assembled as text around NEW and OLD; on PostgreSQL they are plpgsql
 * functions, and the insert one shares its grouped statements with the rebuild. Two queries of the
 * same shape give the expected and the kept figures for comparison.
 */
#include "app/models_societe/sommes_ecritures.hpp"

#include "app/models_societe/mouvements.hpp"
#include "app/models_societe/resumes_en_masse.hpp"

namespace sorvane {

// Starts with a space because it is appended straight after a VALUES list or a GROUP BY. The
// excluded count may be negative, so the same clause also subtracts: a kept 3 with an excluded -1
// becomes 2.
const char* const CONFLIT_ECRITURES_JOURNALIERES =
    " ON CONFLICT (societe_id, exercice_id, journal_id, date_ecriture) DO UPDATE SET"
    " nb_ecritures = ecritures_journalieres.nb_ecritures + excluded.nb_ecritures";
// Adds all three figures together; `nb_lignes` has to move with the amounts, since it alone
// decides when the row is purged.
const char* const CONFLIT_MOUVEMENTS_SIMPLES =
    " ON CONFLICT (societe_id, exercice_id, compte_id, mois) DO UPDATE SET"
    " debit = mouvements_simples.debit + excluded.debit,"
    " credit = mouvements_simples.credit + excluded.credit,"
    " nb_lignes = mouvements_simples.nb_lignes + excluded.nb_lignes";

namespace {


// `date` is an SQL expression, not a value. SQLite works on the text of the day: '2024-03-17' is
// cut to '2024-03-' and becomes '2024-03-01'. Both forms must give the first day of the month,
// which is part of the unique key.
std::string mois_de(db::Dialecte d, const std::string& date) {
  return d == db::Dialecte::SQLite ? "substr(" + date + ", 1, 8) || '01'" : "date_trunc('month', " + date + ")::date";
}

// The entry `p` (NEW or OLD) counted on its day with sign `s` ("" or "-").
std::string jour_sqlite(const std::string& p, const std::string& s) {
  return "INSERT INTO ecritures_journalieres (societe_id, exercice_id, journal_id, date_ecriture, nb_ecritures) "
         "VALUES (" + p + ".societe_id, " + p + ".exercice_id, " + p + ".journal_id, " + p + ".date_ecriture, " + s +
         "1)" + CONFLIT_ECRITURES_JOURNALIERES + ";";
}

// Removes the day's row only once its count is zero, so it has to run after the upserts of the
// same trigger. Other days of the journal are untouched, as the whole key is compared.
std::string purge_jour_sqlite(const std::string& p) {
  return "DELETE FROM ecritures_journalieres WHERE societe_id = " + p + ".societe_id AND exercice_id = " + p +
         ".exercice_id AND journal_id = " + p + ".journal_id AND date_ecriture = " + p +
         ".date_ecriture AND nb_ecritures = 0;";
}

// Both sides of the simple entry `p` on their month, with sign `s`; nothing for an entry with lines.
std::string simple_sqlite(const std::string& p, const std::string& s) {
  // One upsert for one side of the entry. The SELECT has no FROM: it yields a single row, or none
  // when the account is NULL, which is how an entry without that side is skipped.
  auto cote = [&](const std::string& compte, const std::string& debit, const std::string& credit) {
    return "INSERT INTO mouvements_simples (societe_id, exercice_id, compte_id, mois, debit, credit, nb_lignes) "
           "SELECT " + p + ".societe_id, " + p + ".exercice_id, " + p + "." + compte + ", " +
           mois_de(db::Dialecte::SQLite, p + ".date_ecriture") + ", " + debit + ", " + credit + ", " + s + "1 WHERE " +
           p + "." + compte + " IS NOT NULL" + CONFLIT_MOUVEMENTS_SIMPLES + ";";
  };
  // The sign is pasted before the column, giving for example "-OLD.montant". An entry of 500 adds
  // debit 500 to one account and credit 500 to the other, one `nb_lignes` each; if both sides name
  // the same account, its row gets both amounts and counts 2.
  return cote("compte_debit_id", s + p + ".montant", "0") + cote("compte_credit_id", "0", s + p + ".montant");
}

// Tests `nb_lignes` rather than the amounts, since debit and credit can be zero while entries
// remain. A NULL account in the IN list matches nothing, so an entry with lines purges nothing
// here.
std::string purge_simple_sqlite(const std::string& p) {
  return "DELETE FROM mouvements_simples WHERE societe_id = " + p + ".societe_id AND exercice_id = " + p +
         ".exercice_id AND mois = " + mois_de(db::Dialecte::SQLite, p + ".date_ecriture") + " AND compte_id IN (" + p +
         ".compte_debit_id, " + p + ".compte_credit_id) AND nb_lignes = 0;";
}

// Kept apart from the other triggers because retablir_sommes_insertion creates it again from the
// same text. It has no purge: an insertion only adds to the counts.
std::string insertion_sqlite() {
  return "CREATE TRIGGER IF NOT EXISTS trg_som_ecritures_ins AFTER INSERT ON ecritures BEGIN " + jour_sqlite("NEW", "") +
         simple_sqlite("NEW", "") + " END";
}

// In the update trigger the purge of OLD comes after NEW has been added. When the amount alone
// changes on a day with one entry, the count goes 1, 0, 1 and the row survives; purging in between
// would delete it and insert it again. An update that sets none of the listed columns does not
// fire the trigger.
std::vector<std::string> declencheurs_sqlite() {
  return {
      insertion_sqlite(),
      "CREATE TRIGGER IF NOT EXISTS trg_som_ecritures_maj AFTER UPDATE OF societe_id, exercice_id, journal_id, "
      "date_ecriture, compte_debit_id, compte_credit_id, montant ON ecritures BEGIN " +
          jour_sqlite("OLD", "-") + jour_sqlite("NEW", "") + purge_jour_sqlite("OLD") + simple_sqlite("OLD", "-") +
          simple_sqlite("NEW", "") + purge_simple_sqlite("OLD") + " END",
      "CREATE TRIGGER IF NOT EXISTS trg_som_ecritures_sup AFTER DELETE ON ecritures BEGIN " + jour_sqlite("OLD", "-") +
          purge_jour_sqlite("OLD") + simple_sqlite("OLD", "-") + purge_simple_sqlite("OLD") + " END",
  };
}

// The simple sides of the entries of `source` (a table or subquery of entries), one row each.
std::string cotes_simples(db::Dialecte d, const std::string& source, const std::string& condition) {
  // `source` and `condition` are written twice, so a placeholder in `condition` has to be bound
  // twice. UNION ALL is needed: with UNION, two entries of 100 on the same account and month would
  // merge into one and be counted once.
  return "SELECT societe_id, exercice_id, compte_debit_id AS compte_id, " + mois_de(d, "date_ecriture") +
         " AS mois, montant AS debit, 0 AS credit FROM " + source + " WHERE compte_debit_id IS NOT NULL" + condition +
         " UNION ALL SELECT societe_id, exercice_id, compte_credit_id, " + mois_de(d, "date_ecriture") +
         ", 0, montant FROM " + source + " WHERE compte_credit_id IS NOT NULL" + condition;
}

// `condition` is empty or starts with " AND"; the "WHERE 1 = 1" is there for it to follow.
// Grouping by the full key gives one row per key, which PostgreSQL requires of an upsert, as one
// statement may not update the same row twice.
std::string ajout_jours(const std::string& source, const std::string& condition) {
  return "INSERT INTO ecritures_journalieres (societe_id, exercice_id, journal_id, date_ecriture, nb_ecritures) "
         "SELECT societe_id, exercice_id, journal_id, date_ecriture, COUNT(*) FROM " + source + " WHERE 1 = 1" +
         condition + " GROUP BY societe_id, exercice_id, journal_id, date_ecriture" + CONFLIT_ECRITURES_JOURNALIERES;
}

// COUNT(*) runs over sides, not entries, so it agrees with the one per side that the row triggers
// add.
std::string ajout_simples(db::Dialecte d, const std::string& source, const std::string& condition) {
  return "INSERT INTO mouvements_simples (societe_id, exercice_id, compte_id, mois, debit, credit, nb_lignes) "
         "SELECT societe_id, exercice_id, compte_id, mois, SUM(debit), SUM(credit), COUNT(*) FROM (" +
         cotes_simples(d, source, condition) + ") s GROUP BY societe_id, exercice_id, compte_id, mois" + CONFLIT_MOUVEMENTS_SIMPLES;
}

std::vector<std::string> declencheurs_postgresql() {
  // The functions come first in the list, because CREATE TRIGGER fails if the function it executes
  // does not exist.
  auto ddl = fonctions_sommes_postgresql();
  // Each trigger is dropped before it is created, so the list can be run again. Insertions have
  // their own trigger because PostgreSQL refuses a transition table on a trigger with several
  // events or with a column list.
  for (const char* d : {
           "DROP TRIGGER IF EXISTS trg_som_ecritures_ins ON ecritures",
           "CREATE TRIGGER trg_som_ecritures_ins AFTER INSERT ON ecritures REFERENCING NEW TABLE AS nouvelles "
           "FOR EACH STATEMENT EXECUTE FUNCTION som_ecritures_ajoutees()",
           "DROP TRIGGER IF EXISTS trg_som_ecritures ON ecritures",
           "CREATE TRIGGER trg_som_ecritures AFTER UPDATE OF societe_id, exercice_id, journal_id, date_ecriture, "
           "compte_debit_id, compte_credit_id, montant OR DELETE ON ecritures FOR EACH ROW EXECUTE FUNCTION "
           "som_ecritures()",
       })
    ddl.emplace_back(d);
  return ddl;
}

}  // namespace

// som_jour and som_simple each upsert and then purge, so on an update a row that falls to zero is
// deleted by the OLD call and inserted afresh, with a new id, by the NEW call. The test for an
// abandoned société applies to deletions only; updates are still counted. The triggers run AFTER,
// so their NULL result is ignored.
std::vector<std::string> fonctions_sommes_postgresql() {
  return {
      R"(CREATE OR REPLACE FUNCTION som_jour(p_societe BIGINT, p_exercice BIGINT, p_journal BIGINT, p_date DATE,
  p_nb BIGINT) RETURNS void AS $som$
BEGIN
  INSERT INTO ecritures_journalieres (societe_id, exercice_id, journal_id, date_ecriture, nb_ecritures)
  VALUES (p_societe, p_exercice, p_journal, p_date, p_nb)
  ON CONFLICT (societe_id, exercice_id, journal_id, date_ecriture) DO UPDATE SET
    nb_ecritures = ecritures_journalieres.nb_ecritures + EXCLUDED.nb_ecritures;
  DELETE FROM ecritures_journalieres WHERE societe_id = p_societe AND exercice_id = p_exercice
    AND journal_id = p_journal AND date_ecriture = p_date AND nb_ecritures = 0;
END $som$ LANGUAGE plpgsql SET search_path FROM CURRENT)",
      R"(CREATE OR REPLACE FUNCTION som_simple(p_societe BIGINT, p_exercice BIGINT, p_compte BIGINT, p_date DATE,
  p_debit BIGINT, p_credit BIGINT, p_nb BIGINT) RETURNS void AS $som$
BEGIN
  IF p_compte IS NULL THEN RETURN; END IF;
  INSERT INTO mouvements_simples (societe_id, exercice_id, compte_id, mois, debit, credit, nb_lignes)
  VALUES (p_societe, p_exercice, p_compte, date_trunc('month', p_date)::date, p_debit, p_credit, p_nb)
  ON CONFLICT (societe_id, exercice_id, compte_id, mois) DO UPDATE SET
    debit = mouvements_simples.debit + EXCLUDED.debit,
    credit = mouvements_simples.credit + EXCLUDED.credit,
    nb_lignes = mouvements_simples.nb_lignes + EXCLUDED.nb_lignes;
  DELETE FROM mouvements_simples WHERE societe_id = p_societe AND exercice_id = p_exercice
    AND compte_id = p_compte AND mois = date_trunc('month', p_date)::date AND nb_lignes = 0;
END $som$ LANGUAGE plpgsql SET search_path FROM CURRENT)",
      R"(CREATE OR REPLACE FUNCTION som_ecritures() RETURNS trigger AS $som$
BEGIN
  IF TG_OP = 'DELETE' AND )" + societe_abandonnee_postgresql("OLD.societe_id") + R"( THEN RETURN NULL; END IF;
  PERFORM som_jour(OLD.societe_id, OLD.exercice_id, OLD.journal_id, OLD.date_ecriture, -1);
  PERFORM som_simple(OLD.societe_id, OLD.exercice_id, OLD.compte_debit_id, OLD.date_ecriture, -OLD.montant, 0, -1);
  PERFORM som_simple(OLD.societe_id, OLD.exercice_id, OLD.compte_credit_id, OLD.date_ecriture, 0, -OLD.montant, -1);
  IF TG_OP = 'UPDATE' THEN
    PERFORM som_jour(NEW.societe_id, NEW.exercice_id, NEW.journal_id, NEW.date_ecriture, 1);
    PERFORM som_simple(NEW.societe_id, NEW.exercice_id, NEW.compte_debit_id, NEW.date_ecriture, NEW.montant, 0, 1);
    PERFORM som_simple(NEW.societe_id, NEW.exercice_id, NEW.compte_credit_id, NEW.date_ecriture, 0, NEW.montant, 1);
  END IF;
  RETURN NULL;
END $som$ LANGUAGE plpgsql SET search_path FROM CURRENT)",
      // Inserted entries are counted once per statement, grouped by key.
      "CREATE OR REPLACE FUNCTION som_ecritures_ajoutees() RETURNS trigger AS $som$ BEGIN " + saut_en_masse_postgresql() +
          ajout_jours("nouvelles", "") + "; " + ajout_simples(db::Dialecte::PostgreSQL, "nouvelles", "") +
          "; RETURN NULL; END $som$ LANGUAGE plpgsql SET search_path FROM CURRENT",
  };
}

// Until the trigger is back, inserted entries are not counted, and the caller has to add them
// itself. The update and delete triggers stay in place and go on subtracting.
std::vector<std::string> suspendre_sommes_insertion(db::Dialecte d) {
  if (d != db::Dialecte::SQLite) return {};
  return {"DROP TRIGGER IF EXISTS trg_som_ecritures_ins"};
}

// Only creates the trigger again; it does not catch up on entries inserted meanwhile.
std::vector<std::string> retablir_sommes_insertion(db::Dialecte d) {
  if (d != db::Dialecte::SQLite) return {};
  return {insertion_sqlite()};
}

void reconstruire_sommes_ecritures(db::Connexion& c, int64_t societe_id, db::Avancement& avancement) {
  const auto d = c.dialecte();
  if (d == db::Dialecte::SQLite)
    return recalculer_resumes_sqlite(c, societe_id, ResumesARefaire::SommesDesEcritures, avancement);
  // The old rows must go first, because the insertions below add to what they find: a day kept at
  // 3 would otherwise become 6. The four statements belong in one transaction, or readers could
  // see the tables empty.
  c.executer("DELETE FROM ecritures_journalieres WHERE societe_id = ?", {societe_id});
  c.executer("DELETE FROM mouvements_simples WHERE societe_id = ?", {societe_id});
  c.executer(ajout_jours("ecritures", " AND societe_id = ?"), {societe_id});
  // The société is bound twice, once for the debit half and once for the credit half of
  // cotes_simples.
  c.executer(ajout_simples(d, "ecritures", " AND societe_id = ?"), {societe_id, societe_id});
}

// The constant zeros give both halves the same seven columns, in the order of sommes_tenues_sql,
// so that rows can be compared one to one. The first placeholder is that of the counts, the other
// two those of cotes_simples. Neither query sorts its rows.
std::string sommes_attendues_sql(db::Dialecte d) {
  return "SELECT exercice_id, journal_id, 0, date_ecriture, 0, 0, COUNT(*) FROM ecritures WHERE societe_id = ? "
         "GROUP BY exercice_id, journal_id, date_ecriture UNION ALL SELECT exercice_id, 0, compte_id, mois, "
         "SUM(debit), SUM(credit), COUNT(*) FROM (" +
         cotes_simples(d, "ecritures", " AND societe_id = ?") + ") s GROUP BY exercice_id, compte_id, mois";
}

// Reads the kept figures without grouping, as the unique keys already allow one row per key. A
// column added or moved here has to be matched in sommes_attendues_sql.
std::string sommes_tenues_sql() {
  return "SELECT exercice_id, journal_id, 0, date_ecriture, 0, 0, nb_ecritures FROM ecritures_journalieres WHERE "
         "societe_id = ? UNION ALL SELECT exercice_id, 0, compte_id, mois, debit, credit, nb_lignes FROM "
         "mouvements_simples WHERE societe_id = ?";
}

// The unique key is the one named by CONFLIT_ECRITURES_JOURNALIERES; without it the database would
// reject the upserts, and with them the writes to `ecritures` that fire them.
const db::Table<EcrituresDuJour>& EcrituresDuJour::table() {
  using T = EcrituresDuJour;
  static const db::Table<T> t = [] {
    db::Table<T> t{"ecritures_journalieres",
                   db::Tenant::societe("societe_id"),
                   {
                       db::cle("id", &T::id),
                       db::colonne("societe_id", &T::societe_id).non_nul(),
                       db::colonne("exercice_id", &T::exercice_id).non_nul(),
                       db::colonne("journal_id", &T::journal_id).non_nul(),
                       db::colonne("date_ecriture", &T::date_ecriture).non_nul(),
                       db::colonne("nb_ecritures", &T::nb_ecritures).non_nul().defaut(0),
                   },
                   {{"uq_ecritures_journalieres_cle", {"societe_id", "exercice_id", "journal_id", "date_ecriture"}, true}}};
    // The triggers sit on `ecritures` but are attached to the creation of this table, one of the
    // two they write.
    t.definir_ddl_apres_creation([](db::Dialecte d) {
      return d == db::Dialecte::SQLite ? declencheurs_sqlite() : declencheurs_postgresql();
    });
    return t;
  }();
  return t;
}

// The key holds the month, not the day, so all the simple entries of an account in a month and
// fiscal year share one row.
const db::Table<MouvementSimple>& MouvementSimple::table() {
  using T = MouvementSimple;
  // Its triggers are those of the entries' days, made with that table.
  static const db::Table<T> t{"mouvements_simples",
                              db::Tenant::societe("societe_id"),
                              {
                                  db::cle("id", &T::id),
                                  db::colonne("societe_id", &T::societe_id).non_nul(),
                                  db::colonne("exercice_id", &T::exercice_id).non_nul(),
                                  db::colonne("compte_id", &T::compte_id).non_nul(),
                                  db::colonne("mois", &T::mois).non_nul(),
                                  db::colonne("debit", &T::debit).non_nul().defaut(0),
                                  db::colonne("credit", &T::credit).non_nul().defaut(0),
                                  db::colonne("nb_lignes", &T::nb_lignes).non_nul().defaut(0),
                              },
                              {{"uq_mouvements_simples_cle", {"societe_id", "exercice_id", "compte_id", "mois"}, true}}};
  return t;
}

}  // namespace sorvane
