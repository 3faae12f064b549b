#include "app/models_societe/mouvements.hpp"

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <tuple>

#include "app/db/sql.hpp"
#include "app/models_societe/resumes_en_masse.hpp"
#include "app/models_societe/sommes_ecritures.hpp"

namespace sorvane {

namespace {

// Set for its transaction by an InsertionsEnMasse: the per-line upkeep of the summaries stands aside.
constexpr const char* REGLAGE_EN_MASSE = "sorvane.mouvements_en_masse";
// Names, for its transaction, the société removed for good (abandonner_resumes).
constexpr const char* REGLAGE_SOCIETE_ABANDONNEE = "sorvane.societe_abandonnee";
constexpr const char* COLONNES =
    "societe_id, exercice_id, journal_id, compte_id, date_mouvement, debit, credit, nb_lignes";
constexpr const char* CONFLIT =
    " ON CONFLICT (societe_id, exercice_id, date_mouvement, journal_id, compte_id) DO UPDATE SET"
    " debit = mouvements_journaliers.debit + excluded.debit,"
    " credit = mouvements_journaliers.credit + excluded.credit,"
    " nb_lignes = mouvements_journaliers.nb_lignes + excluded.nb_lignes";

// One movement added (signe "") or taken out (signe "-") from a SELECT that yields, in order,
// société, fiscal year, journal, account, day, debit, credit, count.
std::string ajout(const std::string& select) {
  return "INSERT INTO mouvements_journaliers (" + std::string(COLONNES) + ") " + select + CONFLIT + ";";
}

// Rows left without any line on the day of an entry's key.
std::string purge(const std::string& prefixe) {
  return "DELETE FROM mouvements_journaliers WHERE nb_lignes = 0 AND societe_id = " + prefixe +
         ".societe_id AND exercice_id = " + prefixe + ".exercice_id AND journal_id = " + prefixe +
         ".journal_id AND date_mouvement = " + prefixe + ".date_ecriture;";
}

// The simple (older) form of an entry, both sides, with `s` = "" or "-".
std::string cote_simple(const std::string& p, const std::string& s) {
  return ajout("SELECT " + p + ".societe_id, " + p + ".exercice_id, " + p + ".journal_id, " + p +
               ".compte_debit_id, " + p + ".date_ecriture, " + s + p + ".montant, 0, " + s + "1 WHERE " + p +
               ".compte_debit_id IS NOT NULL") +
         ajout("SELECT " + p + ".societe_id, " + p + ".exercice_id, " + p + ".journal_id, " + p +
               ".compte_credit_id, " + p + ".date_ecriture, 0, " + s + p + ".montant, " + s + "1 WHERE " + p +
               ".compte_credit_id IS NOT NULL");
}

// The lines of the entry `p` (its key taken from `p`), grouped by account, with sign `s`;
// `condition` restricts when the statement applies.
std::string lignes_entree(const std::string& p, const std::string& id, const std::string& s,
                          const std::string& condition) {
  return ajout("SELECT " + p + ".societe_id, " + p + ".exercice_id, " + p + ".journal_id, l.compte_id, " + p +
               ".date_ecriture, " + s + "SUM(COALESCE(l.debit, 0)), " + s + "SUM(COALESCE(l.credit, 0)), " + s +
               "COUNT(*) FROM ecriture_lignes l WHERE l.ecriture_id = " + id + condition + " GROUP BY l.compte_id");
}

// One line `p` (NEW or OLD) through its entry, with sign `s`.
std::string une_ligne(const std::string& p, const std::string& s) {
  return ajout("SELECT e.societe_id, e.exercice_id, e.journal_id, " + p + ".compte_id, e.date_ecriture, " + s +
               "COALESCE(" + p + ".debit, 0), " + s + "COALESCE(" + p + ".credit, 0), " + s +
               "1 FROM ecritures e WHERE e.id = " + p + ".ecriture_id");
}

std::string purge_ligne(const std::string& p) {
  return "DELETE FROM mouvements_journaliers WHERE nb_lignes = 0 AND compte_id = " + p +
         ".compte_id AND (societe_id, exercice_id, journal_id, date_mouvement) IN (SELECT societe_id, exercice_id, "
         "journal_id, date_ecriture FROM ecritures WHERE id = " +
         p + ".ecriture_id);";
}

// The per-row insert triggers of SQLite, which a bulk writer sets aside (see InsertionsEnMasse).
std::string declencheur_lignes_ins() {
  return "CREATE TRIGGER IF NOT EXISTS trg_mvt_lignes_ins AFTER INSERT ON ecriture_lignes BEGIN " +
         une_ligne("NEW", "") + " END";
}
std::string declencheur_ecritures_ins() {
  return "CREATE TRIGGER IF NOT EXISTS trg_mvt_ecritures_ins AFTER INSERT ON ecritures BEGIN " +
         cote_simple("NEW", "") + " END";
}

std::vector<std::string> declencheurs_sqlite() {
  const std::string cle_changee =
      " AND (OLD.societe_id IS NOT NEW.societe_id OR OLD.exercice_id IS NOT NEW.exercice_id OR OLD.journal_id IS "
      "NOT NEW.journal_id OR OLD.date_ecriture IS NOT NEW.date_ecriture)";
  return {
      declencheur_lignes_ins(),
      "CREATE TRIGGER IF NOT EXISTS trg_mvt_lignes_sup AFTER DELETE ON ecriture_lignes BEGIN " +
          une_ligne("OLD", "-") + purge_ligne("OLD") + " END",
      "CREATE TRIGGER IF NOT EXISTS trg_mvt_lignes_maj AFTER UPDATE OF ecriture_id, compte_id, debit, credit ON "
      "ecriture_lignes BEGIN " +
          une_ligne("OLD", "-") + une_ligne("NEW", "") + purge_ligne("OLD") + " END",
      declencheur_ecritures_ins(),
      "CREATE TRIGGER IF NOT EXISTS trg_mvt_ecritures_maj AFTER UPDATE OF societe_id, exercice_id, journal_id, "
      "date_ecriture, compte_debit_id, compte_credit_id, montant ON ecritures BEGIN " +
          cote_simple("OLD", "-") + cote_simple("NEW", "") + lignes_entree("OLD", "OLD.id", "-", cle_changee) +
          lignes_entree("NEW", "NEW.id", "", cle_changee) + purge("OLD") + " END",
      // Before the row goes, so that its lines (if any are left) are still there to count.
      "CREATE TRIGGER IF NOT EXISTS trg_mvt_ecritures_sup BEFORE DELETE ON ecritures BEGIN " +
          cote_simple("OLD", "-") + lignes_entree("OLD", "OLD.id", "-", "") + purge("OLD") + " END",
  };
}

// The monthly rows follow the daily ones: a day's row added, changed or removed moves its month
// by the same amounts. The month of a day is its first day ('YYYY-MM-01').
constexpr const char* COLONNES_MOIS =
    "societe_id, exercice_id, journal_id, compte_id, mois, debit, credit, nb_lignes";
constexpr const char* CONFLIT_MOIS =
    " ON CONFLICT (societe_id, exercice_id, mois, journal_id, compte_id) DO UPDATE SET"
    " debit = mouvements_mensuels.debit + excluded.debit,"
    " credit = mouvements_mensuels.credit + excluded.credit,"
    " nb_lignes = mouvements_mensuels.nb_lignes + excluded.nb_lignes";

// The day row `p` (NEW or OLD) added to its month with sign `s`.
std::string mois_sqlite(const std::string& p, const std::string& s) {
  return "INSERT INTO mouvements_mensuels (" + std::string(COLONNES_MOIS) + ") VALUES (" + p + ".societe_id, " + p +
         ".exercice_id, " + p + ".journal_id, " + p + ".compte_id, substr(" + p + ".date_mouvement, 1, 8) || '01', " +
         s + p + ".debit, " + s + p + ".credit, " + s + p + ".nb_lignes)" + CONFLIT_MOIS + ";";
}

std::string purge_mois_sqlite(const std::string& p) {
  return "DELETE FROM mouvements_mensuels WHERE societe_id = " + p + ".societe_id AND exercice_id = " + p +
         ".exercice_id AND mois = substr(" + p + ".date_mouvement, 1, 8) || '01' AND journal_id = " + p +
         ".journal_id AND compte_id = " + p + ".compte_id AND nb_lignes = 0;";
}

std::vector<std::string> declencheurs_mois_sqlite() {
  const std::string meme_mois =
      "OLD.societe_id = NEW.societe_id AND OLD.exercice_id = NEW.exercice_id AND OLD.journal_id = NEW.journal_id AND "
      "OLD.compte_id = NEW.compte_id AND substr(OLD.date_mouvement, 1, 8) = substr(NEW.date_mouvement, 1, 8)";
  const std::string delta =
      "INSERT INTO mouvements_mensuels (" + std::string(COLONNES_MOIS) +
      ") VALUES (NEW.societe_id, NEW.exercice_id, NEW.journal_id, NEW.compte_id, substr(NEW.date_mouvement, 1, 8) || "
      "'01', NEW.debit - OLD.debit, NEW.credit - OLD.credit, NEW.nb_lignes - OLD.nb_lignes)" +
      CONFLIT_MOIS + ";";
  return {
      "CREATE TRIGGER IF NOT EXISTS trg_mois_ins AFTER INSERT ON mouvements_journaliers BEGIN " + mois_sqlite("NEW", "") +
          " END",
      // The days only ever change their amounts (the upserts above); a change of key is followed too.
      "CREATE TRIGGER IF NOT EXISTS trg_mois_maj AFTER UPDATE ON mouvements_journaliers WHEN " + meme_mois + " BEGIN " +
          delta + purge_mois_sqlite("NEW") + " END",
      "CREATE TRIGGER IF NOT EXISTS trg_mois_cle AFTER UPDATE ON mouvements_journaliers WHEN NOT (" + meme_mois +
          ") BEGIN " + mois_sqlite("OLD", "-") + mois_sqlite("NEW", "") + purge_mois_sqlite("OLD") +
          purge_mois_sqlite("NEW") + " END",
      // A day emptied by the upserts was already taken off its month: its removal moves nothing.
      "CREATE TRIGGER IF NOT EXISTS trg_mois_sup AFTER DELETE ON mouvements_journaliers WHEN OLD.nb_lignes <> 0 OR "
      "OLD.debit <> 0 OR OLD.credit <> 0 BEGIN " +
          mois_sqlite("OLD", "-") + purge_mois_sqlite("OLD") + " END",
  };
}

}  // namespace

std::string parametres_sommes_postgresql(bool avec_types) {
  // The days' rows (8 columns), the months' (8), the entries per day (5), the simple entries'
  // sums (7), in the order of InsertionsEnMasse::colonnes.
  static const char* const noms[][2] = {
      {"j_societe", "BIGINT"}, {"j_exercice", "BIGINT"}, {"j_journal", "BIGINT"}, {"j_compte", "BIGINT"},
      {"j_jour", "DATE"},      {"j_debit", "BIGINT"},    {"j_credit", "BIGINT"},  {"j_nb", "BIGINT"},
      {"m_societe", "BIGINT"}, {"m_exercice", "BIGINT"}, {"m_journal", "BIGINT"}, {"m_compte", "BIGINT"},
      {"m_mois", "DATE"},      {"m_debit", "BIGINT"},    {"m_credit", "BIGINT"},  {"m_nb", "BIGINT"},
      {"e_societe", "BIGINT"}, {"e_exercice", "BIGINT"}, {"e_journal", "BIGINT"}, {"e_jour", "DATE"},
      {"e_nb", "BIGINT"},      {"s_societe", "BIGINT"},  {"s_exercice", "BIGINT"}, {"s_compte", "BIGINT"},
      {"s_mois", "DATE"},      {"s_debit", "BIGINT"},    {"s_credit", "BIGINT"},  {"s_nb", "BIGINT"}};
  std::string r;
  for (const auto& [nom, type] : noms) {
    r += std::string(r.empty() ? "" : ", ") + nom;
    if (avec_types) r += std::string(" ") + type + "[]";
  }
  return r;
}

std::vector<std::string> sommes_enregistrement_postgresql() {
  // The rows are read by subscript, not by an unnest per column (a set function each). The
  // months come summed by the caller from the same days: a GROUP BY here would set a sort and an
  // aggregate up at every save.
  return {
      "INSERT INTO mouvements_journaliers (" + std::string(COLONNES) + ") SELECT j_societe[i], j_exercice[i], "
      "j_journal[i], j_compte[i], j_jour[i], j_debit[i], j_credit[i], j_nb[i] FROM generate_subscripts(j_societe, 1) "
      "AS i" + CONFLIT,
      "INSERT INTO mouvements_mensuels (" + std::string(COLONNES_MOIS) + ") SELECT m_societe[i], m_exercice[i], "
      "m_journal[i], m_compte[i], m_mois[i], m_debit[i], m_credit[i], m_nb[i] FROM generate_subscripts(m_societe, 1) "
      "AS i" + CONFLIT_MOIS,
      "INSERT INTO ecritures_journalieres (societe_id, exercice_id, journal_id, date_ecriture, nb_ecritures) "
      "SELECT e_societe[i], e_exercice[i], e_journal[i], e_jour[i], e_nb[i] FROM generate_subscripts(e_societe, 1) AS i" +
          std::string(CONFLIT_ECRITURES_JOURNALIERES),
      "INSERT INTO mouvements_simples (societe_id, exercice_id, compte_id, mois, debit, credit, nb_lignes) "
      "SELECT s_societe[i], s_exercice[i], s_compte[i], s_mois[i], s_debit[i], s_credit[i], s_nb[i] "
      "FROM generate_subscripts(s_societe, 1) AS i" + std::string(CONFLIT_MOUVEMENTS_SIMPLES),
  };
}

std::vector<std::string> fonctions_mouvements_postgresql() {
  // Each function keeps the search path it was created under (the schema of the tables): a
  // session whose path names another schema first still writes the movements where they belong.
  return {
      R"(CREATE OR REPLACE FUNCTION mvt_ajouter(p_societe BIGINT, p_exercice BIGINT, p_journal BIGINT,
  p_compte BIGINT, p_date DATE, p_debit BIGINT, p_credit BIGINT, p_nb BIGINT) RETURNS void AS $mvt$
BEGIN
  IF p_compte IS NULL THEN RETURN; END IF;
  INSERT INTO mouvements_journaliers (societe_id, exercice_id, journal_id, compte_id, date_mouvement, debit, credit, nb_lignes)
  VALUES (p_societe, p_exercice, p_journal, p_compte, p_date, p_debit, p_credit, p_nb)
  ON CONFLICT (societe_id, exercice_id, date_mouvement, journal_id, compte_id) DO UPDATE SET
    debit = mouvements_journaliers.debit + EXCLUDED.debit,
    credit = mouvements_journaliers.credit + EXCLUDED.credit,
    nb_lignes = mouvements_journaliers.nb_lignes + EXCLUDED.nb_lignes;
  DELETE FROM mouvements_journaliers WHERE societe_id = p_societe AND exercice_id = p_exercice
    AND date_mouvement = p_date AND journal_id = p_journal AND compte_id = p_compte AND nb_lignes = 0;
END $mvt$ LANGUAGE plpgsql SET search_path FROM CURRENT)",
      R"(CREATE OR REPLACE FUNCTION mvt_lignes() RETURNS trigger AS $mvt$
DECLARE e RECORD;
BEGIN
  IF TG_OP IN ('DELETE', 'UPDATE') THEN
    SELECT societe_id, exercice_id, journal_id, date_ecriture INTO e FROM ecritures WHERE id = OLD.ecriture_id;
    IF FOUND THEN
      PERFORM mvt_ajouter(e.societe_id, e.exercice_id, e.journal_id, OLD.compte_id, e.date_ecriture,
                          -COALESCE(OLD.debit, 0), -COALESCE(OLD.credit, 0), -1);
    END IF;
  END IF;
  IF TG_OP IN ('INSERT', 'UPDATE') THEN
    SELECT societe_id, exercice_id, journal_id, date_ecriture INTO e FROM ecritures WHERE id = NEW.ecriture_id;
    IF FOUND THEN
      PERFORM mvt_ajouter(e.societe_id, e.exercice_id, e.journal_id, NEW.compte_id, e.date_ecriture,
                          COALESCE(NEW.debit, 0), COALESCE(NEW.credit, 0), 1);
    END IF;
  END IF;
  RETURN NULL;
END $mvt$ LANGUAGE plpgsql SET search_path FROM CURRENT)",
      R"(CREATE OR REPLACE FUNCTION mvt_ecritures() RETURNS trigger AS $mvt$
DECLARE l RECORD;
BEGIN
  IF TG_OP = 'DELETE' AND )" + societe_abandonnee_postgresql("OLD.societe_id") + R"( THEN RETURN OLD; END IF;
  IF TG_OP IN ('DELETE', 'UPDATE') THEN
    PERFORM mvt_ajouter(OLD.societe_id, OLD.exercice_id, OLD.journal_id, OLD.compte_debit_id, OLD.date_ecriture, -OLD.montant, 0, -1);
    PERFORM mvt_ajouter(OLD.societe_id, OLD.exercice_id, OLD.journal_id, OLD.compte_credit_id, OLD.date_ecriture, 0, -OLD.montant, -1);
  END IF;
  IF TG_OP = 'DELETE' OR (TG_OP = 'UPDATE' AND (OLD.societe_id, OLD.exercice_id, OLD.journal_id, OLD.date_ecriture)
                          IS DISTINCT FROM (NEW.societe_id, NEW.exercice_id, NEW.journal_id, NEW.date_ecriture)) THEN
    FOR l IN SELECT compte_id, SUM(COALESCE(debit, 0))::bigint AS d, SUM(COALESCE(credit, 0))::bigint AS c,
                    COUNT(*)::bigint AS n
             FROM ecriture_lignes WHERE ecriture_id = OLD.id GROUP BY compte_id LOOP
      PERFORM mvt_ajouter(OLD.societe_id, OLD.exercice_id, OLD.journal_id, l.compte_id, OLD.date_ecriture, -l.d, -l.c, -l.n);
      IF TG_OP = 'UPDATE' THEN
        PERFORM mvt_ajouter(NEW.societe_id, NEW.exercice_id, NEW.journal_id, l.compte_id, NEW.date_ecriture, l.d, l.c, l.n);
      END IF;
    END LOOP;
  END IF;
  IF TG_OP IN ('INSERT', 'UPDATE') THEN
    PERFORM mvt_ajouter(NEW.societe_id, NEW.exercice_id, NEW.journal_id, NEW.compte_debit_id, NEW.date_ecriture, NEW.montant, 0, 1);
    PERFORM mvt_ajouter(NEW.societe_id, NEW.exercice_id, NEW.journal_id, NEW.compte_credit_id, NEW.date_ecriture, 0, NEW.montant, 1);
  END IF;
  IF TG_OP = 'DELETE' THEN RETURN OLD; END IF;
  RETURN NULL;
END $mvt$ LANGUAGE plpgsql SET search_path FROM CURRENT)",
      // Inserted and deleted lines are counted once per statement, grouped by key: an import of a
      // hundred thousand lines in a few statements makes a few grouped upserts, not one call per line.
      "CREATE OR REPLACE FUNCTION mvt_lignes_ajoutees() RETURNS trigger AS $mvt$ BEGIN " + saut_en_masse_postgresql() +
          ajout("SELECT e.societe_id, e.exercice_id, e.journal_id, n.compte_id, e.date_ecriture, "
                "SUM(COALESCE(n.debit, 0))::bigint, SUM(COALESCE(n.credit, 0))::bigint, COUNT(*)::bigint "
                "FROM nouvelles n JOIN ecritures e ON e.id = n.ecriture_id WHERE n.compte_id IS NOT NULL "
                "GROUP BY e.societe_id, e.exercice_id, e.journal_id, n.compte_id, e.date_ecriture") +
          " RETURN NULL; END $mvt$ LANGUAGE plpgsql SET search_path FROM CURRENT",
      "CREATE OR REPLACE FUNCTION mvt_lignes_supprimees() RETURNS trigger AS $mvt$ BEGIN " +
          lignes_abandonnees_postgresql("anciennes") +
          ajout("SELECT e.societe_id, e.exercice_id, e.journal_id, a.compte_id, e.date_ecriture, "
                "-SUM(COALESCE(a.debit, 0))::bigint, -SUM(COALESCE(a.credit, 0))::bigint, -COUNT(*)::bigint "
                "FROM anciennes a JOIN ecritures e ON e.id = a.ecriture_id WHERE a.compte_id IS NOT NULL "
                "GROUP BY e.societe_id, e.exercice_id, e.journal_id, a.compte_id, e.date_ecriture") +
          " DELETE FROM mouvements_journaliers m USING (SELECT DISTINCT e.societe_id, e.exercice_id, e.journal_id, "
          "a.compte_id, e.date_ecriture FROM anciennes a JOIN ecritures e ON e.id = a.ecriture_id) k "
          "WHERE m.nb_lignes = 0 AND m.societe_id = k.societe_id AND m.exercice_id = k.exercice_id "
          "AND m.journal_id = k.journal_id AND m.compte_id = k.compte_id AND m.date_mouvement = k.date_ecriture;"
          " RETURN NULL; END $mvt$ LANGUAGE plpgsql SET search_path FROM CURRENT",
      "CREATE OR REPLACE FUNCTION mvt_ecritures_ajoutees() RETURNS trigger AS $mvt$ BEGIN " + saut_en_masse_postgresql() +
          ajout("SELECT societe_id, exercice_id, journal_id, compte_id, date_ecriture, SUM(d)::bigint, SUM(c)::bigint, "
                "COUNT(*)::bigint FROM (SELECT societe_id, exercice_id, journal_id, compte_debit_id AS compte_id, "
                "date_ecriture, montant AS d, 0 AS c FROM nouvelles WHERE compte_debit_id IS NOT NULL UNION ALL "
                "SELECT societe_id, exercice_id, journal_id, compte_credit_id, date_ecriture, 0, montant FROM nouvelles "
                "WHERE compte_credit_id IS NOT NULL) s GROUP BY societe_id, exercice_id, journal_id, compte_id, "
                "date_ecriture") +
          " RETURN NULL; END $mvt$ LANGUAGE plpgsql SET search_path FROM CURRENT",
      R"(CREATE OR REPLACE FUNCTION mvt_mois_ajouter(p_societe BIGINT, p_exercice BIGINT, p_journal BIGINT,
  p_compte BIGINT, p_jour DATE, p_debit BIGINT, p_credit BIGINT, p_nb BIGINT) RETURNS void AS $mvt$
BEGIN
  IF p_debit = 0 AND p_credit = 0 AND p_nb = 0 THEN RETURN; END IF;
  INSERT INTO mouvements_mensuels (societe_id, exercice_id, journal_id, compte_id, mois, debit, credit, nb_lignes)
  VALUES (p_societe, p_exercice, p_journal, p_compte, date_trunc('month', p_jour)::date, p_debit, p_credit, p_nb)
  ON CONFLICT (societe_id, exercice_id, mois, journal_id, compte_id) DO UPDATE SET
    debit = mouvements_mensuels.debit + EXCLUDED.debit,
    credit = mouvements_mensuels.credit + EXCLUDED.credit,
    nb_lignes = mouvements_mensuels.nb_lignes + EXCLUDED.nb_lignes;
  IF p_nb <= 0 THEN
    DELETE FROM mouvements_mensuels WHERE societe_id = p_societe AND exercice_id = p_exercice
      AND mois = date_trunc('month', p_jour)::date AND journal_id = p_journal AND compte_id = p_compte AND nb_lignes = 0;
  END IF;
END $mvt$ LANGUAGE plpgsql SET search_path FROM CURRENT)",
      // The monthly rows follow the daily ones, row by row: a day's change moves its month.
      R"(CREATE OR REPLACE FUNCTION mvt_mois() RETURNS trigger AS $mvt$
BEGIN
  )" + saut_en_masse_postgresql() + R"(
  IF TG_OP = 'DELETE' AND )" + societe_abandonnee_postgresql("OLD.societe_id") + R"( THEN RETURN NULL; END IF;
  IF TG_OP = 'UPDATE' AND (OLD.societe_id, OLD.exercice_id, OLD.journal_id, OLD.compte_id,
                           date_trunc('month', OLD.date_mouvement))
                          = (NEW.societe_id, NEW.exercice_id, NEW.journal_id, NEW.compte_id,
                             date_trunc('month', NEW.date_mouvement)) THEN
    PERFORM mvt_mois_ajouter(NEW.societe_id, NEW.exercice_id, NEW.journal_id, NEW.compte_id, NEW.date_mouvement,
                             NEW.debit - OLD.debit, NEW.credit - OLD.credit, NEW.nb_lignes - OLD.nb_lignes);
    RETURN NULL;
  END IF;
  IF TG_OP IN ('DELETE', 'UPDATE') THEN
    PERFORM mvt_mois_ajouter(OLD.societe_id, OLD.exercice_id, OLD.journal_id, OLD.compte_id, OLD.date_mouvement,
                             -OLD.debit, -OLD.credit, -OLD.nb_lignes);
  END IF;
  IF TG_OP IN ('INSERT', 'UPDATE') THEN
    PERFORM mvt_mois_ajouter(NEW.societe_id, NEW.exercice_id, NEW.journal_id, NEW.compte_id, NEW.date_mouvement,
                             NEW.debit, NEW.credit, NEW.nb_lignes);
  END IF;
  RETURN NULL;
END $mvt$ LANGUAGE plpgsql SET search_path FROM CURRENT)"
  };
}

namespace {

std::vector<std::string> declencheurs_postgresql() {
  auto ddl = fonctions_mouvements_postgresql();
  for (const char* d : {
      "DROP TRIGGER IF EXISTS trg_mvt_lignes ON ecriture_lignes",
      "CREATE TRIGGER trg_mvt_lignes_ins AFTER INSERT ON ecriture_lignes REFERENCING NEW TABLE AS nouvelles "
      "FOR EACH STATEMENT EXECUTE FUNCTION mvt_lignes_ajoutees()",
      "CREATE TRIGGER trg_mvt_lignes_sup AFTER DELETE ON ecriture_lignes REFERENCING OLD TABLE AS anciennes "
      "FOR EACH STATEMENT EXECUTE FUNCTION mvt_lignes_supprimees()",
      "CREATE TRIGGER trg_mvt_lignes AFTER UPDATE OF ecriture_id, compte_id, debit, credit ON "
      "ecriture_lignes FOR EACH ROW EXECUTE FUNCTION mvt_lignes()",
      "DROP TRIGGER IF EXISTS trg_mvt_ecritures ON ecritures",
      "CREATE TRIGGER trg_mvt_ecritures_ins AFTER INSERT ON ecritures REFERENCING NEW TABLE AS nouvelles "
      "FOR EACH STATEMENT EXECUTE FUNCTION mvt_ecritures_ajoutees()",
      "CREATE TRIGGER trg_mvt_ecritures AFTER UPDATE OF societe_id, exercice_id, journal_id, date_ecriture, "
      "compte_debit_id, compte_credit_id, montant ON ecritures FOR EACH ROW EXECUTE FUNCTION mvt_ecritures()",
      "DROP TRIGGER IF EXISTS trg_mvt_ecritures_sup ON ecritures",
      "CREATE TRIGGER trg_mvt_ecritures_sup BEFORE DELETE ON ecritures FOR EACH ROW EXECUTE FUNCTION mvt_ecritures()",
       })
    ddl.emplace_back(d);
  return ddl;
}

}  // namespace

const std::string& index_mois_par_annee_sqlite() {
  static const std::string sql =
      "CREATE INDEX IF NOT EXISTS ix_mouvements_mensuels_annee ON mouvements_mensuels "
      "(societe_id, exercice_id, compte_id, mois, debit, credit, nb_lignes)";
  return sql;
}

std::vector<std::string> declencheurs_mois(db::Dialecte d) {
  if (d == db::Dialecte::SQLite) return declencheurs_mois_sqlite();
  auto ddl = fonctions_mouvements_postgresql();
  ddl.emplace_back("DROP TRIGGER IF EXISTS trg_mois ON mouvements_journaliers");
  // While the days are written in bulk (an import, an on-line save) the months get their sums at
  // once: the condition spares the tens of thousands of days the call and its queued event.
  ddl.emplace_back(std::string("CREATE TRIGGER trg_mois AFTER INSERT OR UPDATE OR DELETE ON mouvements_journaliers "
                               "FOR EACH ROW WHEN (current_setting('") +
                   REGLAGE_EN_MASSE + "', true) IS DISTINCT FROM 'on') EXECUTE FUNCTION mvt_mois()");
  return ddl;
}

std::vector<std::string> suspendre_mois_sqlite() {
  std::vector<std::string> r;
  for (const char* t : {"trg_mois_ins", "trg_mois_maj", "trg_mois_cle", "trg_mois_sup"})
    r.push_back(std::string("DROP TRIGGER IF EXISTS ") + t);
  return r;
}

namespace {

// The sums of the société's entries per key, as the triggers would have written them.
constexpr const char* SOMMES_DES_ECRITURES = R"(
SELECT e.societe_id, e.exercice_id, e.journal_id, l.compte_id, e.date_ecriture AS jour,
       COALESCE(l.debit, 0) AS debit, COALESCE(l.credit, 0) AS credit, 1 AS n
  FROM ecriture_lignes l JOIN ecritures e ON e.id = l.ecriture_id WHERE e.societe_id = ?
UNION ALL
SELECT e.societe_id, e.exercice_id, e.journal_id, e.compte_debit_id, e.date_ecriture, e.montant, 0, 1
  FROM ecritures e WHERE e.societe_id = ? AND e.compte_debit_id IS NOT NULL
UNION ALL
SELECT e.societe_id, e.exercice_id, e.journal_id, e.compte_credit_id, e.date_ecriture, 0, e.montant, 1
  FROM ecritures e WHERE e.societe_id = ? AND e.compte_credit_id IS NOT NULL)";

std::string sommes_groupees() {
  return std::string("SELECT societe_id, exercice_id, journal_id, compte_id, jour, SUM(debit), SUM(credit), SUM(n) "
                     "FROM (") +
         SOMMES_DES_ECRITURES + ") s GROUP BY societe_id, exercice_id, journal_id, compte_id, jour";
}

// The columns of a daily or monthly row, whose date is `nom_date`.
template <class M>
std::vector<db::Colonne<M>> colonnes_mouvement(const char* nom_date, std::chrono::year_month_day M::*date) {
  return {
      db::cle("id", &M::id),
      db::colonne("societe_id", &M::societe_id).non_nul(),
      db::colonne("exercice_id", &M::exercice_id).non_nul(),
      db::colonne("journal_id", &M::journal_id).non_nul(),
      db::colonne("compte_id", &M::compte_id).non_nul(),
      db::colonne(nom_date, date).non_nul(),
      db::colonne("debit", &M::debit).non_nul().defaut(0),
      db::colonne("credit", &M::credit).non_nul().defaut(0),
      db::colonne("nb_lignes", &M::nb_lignes).non_nul().defaut(0),
  };
}

}  // namespace

const db::Table<MouvementJournalier>& MouvementJournalier::table() {
  using M = MouvementJournalier;
  static const db::Table<M> t = [] {
    db::Table<M> t{"mouvements_journaliers",
                   db::Tenant::societe("societe_id"),
                   colonnes_mouvement<M>("date_mouvement", &M::date_mouvement),
                   {{"uq_mouvements_journaliers_cle",
                     {"societe_id", "exercice_id", "date_mouvement", "journal_id", "compte_id"},
                     true},
                    // Covers the per-account sums (balances, trial balance): read from the index alone.
                    {"ix_mouvements_journaliers_compte",
                     {"societe_id", "compte_id", "exercice_id", "date_mouvement", "debit", "credit", "nb_lignes"}}}};
    t.definir_ddl_apres_creation([](db::Dialecte d) {
      return d == db::Dialecte::SQLite ? declencheurs_sqlite() : declencheurs_postgresql();
    });
    return t;
  }();
  return t;
}

const db::Table<MouvementMensuel>& MouvementMensuel::table() {
  using M = MouvementMensuel;
  static const db::Table<M> t = [] {
    // The indexes hold no amount: a month's upsert rewrites its row alone (on PostgreSQL, a
    // heap-only update), never an index entry.
    db::Table<M> t{"mouvements_mensuels",
                   db::Tenant::societe("societe_id"),
                   colonnes_mouvement<M>("mois", &M::mois),
                   {{"uq_mouvements_mensuels_cle", {"societe_id", "exercice_id", "mois", "journal_id", "compte_id"}, true},
                    {"ix_mouvements_mensuels_compte", {"societe_id", "compte_id", "exercice_id", "mois"}}}};
    t.definir_ddl_apres_creation([](db::Dialecte d) {
      auto ddl = declencheurs_mois(d);
      if (d == db::Dialecte::SQLite) ddl.push_back(index_mois_par_annee_sqlite());
      return ddl;
    });
    return t;
  }();
  return t;
}

namespace {

// The rows of `valeurs` (key → figures) added by `insertion` + VALUES + `conflit`, many keys per
// statement within the databases' limit on parameters; `params(key, figures, out)` appends the
// `nb_colonnes` values of one row.
template <class M, class F, class E>
void par_lots(E envoyer, const M& valeurs, const std::string& insertion, std::size_t nb_colonnes,
              const std::string& conflit, F params) {
  constexpr std::size_t PAR_REQUETE = 2000;
  std::string rangee = "(";
  for (std::size_t i = 0; i < nb_colonnes; ++i) rangee += i ? ", ?" : "?";
  rangee += ")";
  for (auto it = valeurs.begin(); it != valeurs.end();) {
    std::string sql = insertion + " VALUES ";
    db::Params p;
    for (std::size_t n = 0; n < PAR_REQUETE && it != valeurs.end(); ++n, ++it) {
      sql += n ? ", " + rangee : rangee;
      params(it->first, it->second, p);
    }
    envoyer(sql + conflit, p);
  }
}

// The same rows in one PostgreSQL statement, each column sent as one array: a bulk import's tens
// of thousands of keys make a single upsert, with no statement of thousands of parameters to
// build and parse. The summaries' rows hold integers, and days (the only texts among them).
// Adds each row of `valeurs` (key → figures), laid out by `params(key, figures, out)`, to the
// array texts of its `nb_colonnes` columns, `colonnes[0]` on.
template <class M, class F>
void ajouter_en_colonnes(std::string* colonnes, std::size_t nb_colonnes, const M& valeurs, F params) {
  db::Params p;
  for (const auto& [cle, v] : valeurs) {
    p.clear();
    params(cle, v, p);
    for (std::size_t i = 0; i < nb_colonnes; ++i) db::ajouter_element(colonnes[i], p.at(i));
  }
}

template <class M, class F, class E>
void en_tableaux(E envoyer, const M& valeurs, const std::string& insertion, std::size_t nb_colonnes,
                 const std::string& conflit, F params) {
  if (valeurs.empty()) return;
  std::vector<std::string> tableaux(nb_colonnes, "{");
  ajouter_en_colonnes(tableaux.data(), nb_colonnes, valeurs, params);
  // Every row lays its columns out alike: the first gives their types.
  db::Params premiere;
  params(valeurs.begin()->first, valeurs.begin()->second, premiere);
  std::string sql = insertion + " SELECT * FROM unnest(";
  db::Params colonnes;
  for (std::size_t i = 0; i < nb_colonnes; ++i) {
    const bool jour = std::holds_alternative<std::string>(premiere.at(i).variante());
    sql += (i ? ", ?::" : "?::") + std::string(jour ? "date" : "bigint") + "[]";
    colonnes.emplace_back(std::move(tableaux[i] += '}'));
  }
  envoyer(sql + ")" + conflit, colonnes);
}

// An import's days on PostgreSQL, tens of thousands of rows, in the order of their unique key
// (société, fiscal year, day, journal, account), so that its pages fill one after another.
// Where the société has no day yet over the span of those fiscal years, they go as a plain
// INSERT under a savepoint, which costs about half an upsert looking for every key first. Another
// writer may add one of those keys meanwhile (a line saved on one of the days): its row, once
// committed, makes the unique key refuse the INSERT, and the upsert then runs from the
// savepoint, adding to that row as it would have from the start.
template <class M, class R>
void ajouter_jours_postgresql(db::Connexion& c, const M& sommes, const std::string& insertion, R rangee) {
  if (sommes.empty()) return;
  constexpr const char* ORDRE = " ORDER BY 1, 2, 5, 3, 4";
  auto envoi = [&c](const std::string& sql, const db::Params& p) { c.executer(sql, p); };
  std::set<int64_t> societes, exercices;
  auto premier = std::get<4>(sommes.begin()->first), dernier = premier;
  for (const auto& [cle, v] : sommes) {
    societes.insert(std::get<0>(cle));
    exercices.insert(std::get<1>(cle));
    premier = std::min(premier, std::get<4>(cle));
    dernier = std::max(dernier, std::get<4>(cle));
  }
  auto tableau = [](const std::set<int64_t>& ids) {
    std::string t = "{";
    for (int64_t id : ids) db::ajouter_element(t, id);
    return t + "}";
  };
  const bool deja = c.scalaire<bool>(
      "SELECT EXISTS (SELECT 1 FROM mouvements_journaliers WHERE societe_id = ANY (?::bigint[]) AND exercice_id = "
      "ANY (?::bigint[]) AND date_mouvement BETWEEN ? AND ?)",
      {tableau(societes), tableau(exercices), std::chrono::year_month_day(premier),
       std::chrono::year_month_day(dernier)});
  if (!deja) {
    c.executer("SAVEPOINT jours_en_masse");
    try {
      en_tableaux(envoi, sommes, insertion, 8, ORDRE, rangee);
      c.executer("RELEASE SAVEPOINT jours_en_masse");
      return;
    } catch (const db::ErreurBase& e) {
      if (!e.violation_unicite()) throw;
    }
    c.executer("ROLLBACK TO SAVEPOINT jours_en_masse");
    c.executer("RELEASE SAVEPOINT jours_en_masse");
  }
  en_tableaux(envoi, sommes, insertion, 8, std::string(ORDRE) + CONFLIT, rangee);
}

}  // namespace

namespace {

// Rows inserted by the current transaction, savepoints rolled back included (which then refuse the
// import rather than miscount it), and whether the server counts them at all.
constexpr const char* INSEREES_PAR_LA_TRANSACTION =
    "SELECT pg_stat_get_xact_tuples_inserted('ecritures'::regclass), "
    "pg_stat_get_xact_tuples_inserted('ecriture_lignes'::regclass), current_setting('track_counts')::boolean";

}  // namespace

namespace {

db::Valeur jour(std::chrono::sys_days d) { return db::Valeur(std::chrono::year_month_day(d)); }

// One row of each summary table, as its statements take it: the days' and the months' (same key
// and figures), the entries per day, the simple entries' sums.
constexpr auto rangee_mouvements = [](const auto& cle, const auto& v, db::Params& p) {
  p.insert(p.end(), {std::get<0>(cle), std::get<1>(cle), std::get<2>(cle), std::get<3>(cle), jour(std::get<4>(cle)),
                     v[0], v[1], v[2]});
};
constexpr auto rangee_ecritures = [](const auto& cle, int64_t nb, db::Params& p) {
  p.insert(p.end(), {std::get<0>(cle), std::get<1>(cle), std::get<2>(cle), jour(std::get<3>(cle)), nb});
};
constexpr auto rangee_simples = [](const auto& cle, const auto& v, db::Params& p) {
  p.insert(p.end(), {std::get<0>(cle), std::get<1>(cle), std::get<2>(cle), jour(std::get<3>(cle)), v[0], v[1], v[2]});
};

}  // namespace

std::string regler_plpgsql(const char* reglage, bool allume) {
  // An assignment, which plpgsql evaluates as an expression (a PERFORM runs a whole query).
  return std::string("v_reglage := set_config('") + reglage + "', '" + (allume ? "on" : "off") + "', true);";
}

std::string suspendre_en_masse_plpgsql() { return regler_plpgsql(REGLAGE_EN_MASSE, true); }

std::string reprendre_en_masse_plpgsql() { return regler_plpgsql(REGLAGE_EN_MASSE, false); }

std::string saut_en_masse_postgresql() {
  return std::string("IF current_setting('") + REGLAGE_EN_MASSE + "', true) = 'on' THEN RETURN NULL; END IF; ";
}

std::string societe_abandonnee_postgresql(const std::string& societe) {
  return "(" + societe + ")::text = current_setting('" + REGLAGE_SOCIETE_ABANDONNEE + "', true)";
}

std::string lignes_abandonnees_postgresql(const std::string& table) {
  return "IF NOT EXISTS (SELECT 1 FROM " + table + " WHERE societe_id::text IS DISTINCT FROM current_setting('" +
         REGLAGE_SOCIETE_ABANDONNEE + "', true)) THEN RETURN NULL; END IF; ";
}

void abandonner_resumes(db::Connexion& c, std::optional<int64_t> societe_id) {
  if (c.dialecte() != db::Dialecte::PostgreSQL) return;
  c.executer("SELECT set_config(?, ?, true)",
             {std::string(REGLAGE_SOCIETE_ABANDONNEE), societe_id ? std::to_string(*societe_id) : std::string()});
}

InsertionsEnMasse::InsertionsEnMasse(db::Connexion& c, Envoi envoi) : c_(c), fonction_(envoi == Envoi::Fonction) {
  if (!c.en_transaction())
    throw std::logic_error("les déclencheurs des mouvements ne se suspendent que dans une transaction");
  const bool sqlite = c.dialecte() == db::Dialecte::SQLite;
  if (fonction_ && sqlite) throw std::logic_error("les mouvements d'une écriture ne se diffèrent qu'en ligne");
  actif_ = true;
  // The caller's database function switches the upkeep off itself.
  if (fonction_) return;
  // Local to the transaction: its end, commit or rollback, takes it back.
  if (!sqlite) c.executer("SELECT set_config(?, 'on', true)", {std::string(REGLAGE_EN_MASSE)});
  derniere_ecriture_ = c.scalaire<std::optional<int64_t>>("SELECT MAX(id) FROM ecritures").value_or(0);
  derniere_ligne_ = c.scalaire<std::optional<int64_t>>("SELECT MAX(id) FROM ecriture_lignes").value_or(0);
  if (sqlite) {
    c.executer("DROP TRIGGER IF EXISTS trg_mvt_lignes_ins");
    c.executer("DROP TRIGGER IF EXISTS trg_mvt_ecritures_ins");
    for (const auto& sql : suspendre_sommes_insertion(c.dialecte())) c.executer(sql);
    // Each day upserted would move its month through a trigger, one row at a time.
    for (const auto& sql : suspendre_mois_sqlite()) c.executer(sql);
  } else {
    // The rows it writes carry its id (32 bits, as xmin holds it) whatever other writers add meanwhile.
    transaction_ = c.scalaire<std::string>("SELECT (pg_current_xact_id()::text::bigint % 4294967296)::text");
    // The server's own count of the rows this transaction inserted answers without reading them
    // back (a million rows that have left the buffers by the end).
    if (auto l = c.premiere(INSEREES_PAR_LA_TRANSACTION); l && l->get<bool>(2))
      inserees_ = {l->get<int64_t>(0), l->get<int64_t>(1)};
  }
}

void InsertionsEnMasse::compter(const Ecriture& e, const std::vector<EcritureLigne>& lignes) {
  if (!actif_) return;
  ++ecritures_comptees_;
  ++jours_[{e.societe_id, e.exercice_id, e.journal_id, std::chrono::sys_days(e.date_ecriture)}];
  if (e.est_simple()) {
    const auto mois = std::chrono::sys_days(e.date_ecriture.year() / e.date_ecriture.month() / 1);
    auto cote = [&](int64_t compte, int64_t debit, int64_t credit) {
      auto& v = simples_[{e.societe_id, e.exercice_id, compte, mois}];
      v[0] += debit;
      v[1] += credit;
      v[2] += 1;
    };
    if (e.compte_debit_id) cote(*e.compte_debit_id, e.montant.centimes(), 0);
    if (e.compte_credit_id) cote(*e.compte_credit_id, 0, e.montant.centimes());
  }
  auto ajouter = [&](int64_t compte, int64_t debit, int64_t credit) {
    auto& v = sommes_[{e.societe_id, e.exercice_id, e.journal_id, compte, std::chrono::sys_days(e.date_ecriture)}];
    v[0] += debit;
    v[1] += credit;
    v[2] += 1;
  };
  if (e.compte_debit_id) ajouter(*e.compte_debit_id, e.montant.centimes(), 0);
  if (e.compte_credit_id) ajouter(*e.compte_credit_id, 0, e.montant.centimes());
  for (const auto& l : lignes) {
    ++lignes_comptees_;
    ajouter(l.compte_id, l.debit.value_or(Montant{}).centimes(), l.credit.value_or(Montant{}).centimes());
  }
}

db::Params InsertionsEnMasse::colonnes() {
  if (!fonction_) throw std::logic_error("les sommes ne se donnent en colonnes qu'à la fonction d'enregistrement");
  actif_ = false;
  // The months of the same days, each the sum of its days (a month's key is its first day).
  std::map<std::tuple<int64_t, int64_t, int64_t, int64_t, std::chrono::sys_days>, std::array<int64_t, 3>> mois;
  for (const auto& [cle, v] : sommes_) {
    const std::chrono::year_month_day jour{std::get<4>(cle)};
    auto& m = mois[{std::get<0>(cle), std::get<1>(cle), std::get<2>(cle), std::get<3>(cle),
                    std::chrono::sys_days(jour.year() / jour.month() / 1)}];
    for (std::size_t i = 0; i < v.size(); ++i) m[i] += v[i];
  }
  std::array<std::string, 28> colonnes;
  colonnes.fill("{");
  ajouter_en_colonnes(&colonnes[0], 8, sommes_, rangee_mouvements);
  ajouter_en_colonnes(&colonnes[8], 8, mois, rangee_mouvements);
  ajouter_en_colonnes(&colonnes[16], 5, jours_, rangee_ecritures);
  ajouter_en_colonnes(&colonnes[21], 7, simples_, rangee_simples);
  db::Params p;
  for (auto& x : colonnes) p.emplace_back(std::move(x += '}'));
  sommes_.clear();
  jours_.clear();
  simples_.clear();
  return p;
}

void InsertionsEnMasse::terminer() {
  if (!actif_) return;
  if (fonction_) throw std::logic_error("les sommes d'une écriture enregistrée par la fonction de la base vont avec elle");
  actif_ = false;
  const bool sqlite = c_.dialecte() == db::Dialecte::SQLite;
  auto envoi = [this](const std::string& sql, const db::Params& p) { c_.executer(sql, p); };
  auto ecrites = [&](const char* table, int64_t apres) {
    return sqlite ? c_.scalaire<int64_t>(std::string("SELECT COUNT(*) FROM ") + table + " WHERE id > ?", {apres})
                  : c_.scalaire<int64_t>(std::string("SELECT COUNT(*) FROM ") + table + " WHERE id > ? AND xmin::text = ?",
                                         {apres, transaction_});
  };
  std::optional<std::pair<int64_t, int64_t>> inserees;
  if (inserees_)
    if (auto l = c_.premiere(INSEREES_PAR_LA_TRANSACTION))
      inserees = {l->get<int64_t>(0) - inserees_->first, l->get<int64_t>(1) - inserees_->second};
  if (inserees ? inserees->first != ecritures_comptees_ || inserees->second != lignes_comptees_
               : ecrites("ecritures", derniere_ecriture_) != ecritures_comptees_ ||
                     ecrites("ecriture_lignes", derniere_ligne_) != lignes_comptees_)
    throw std::logic_error("des écritures ont été écrites sans que leurs mouvements soient comptés");
  // An import's summaries on PostgreSQL go in one statement per table, SQLite's by multi-row VALUES.
  auto par_lots = [tableaux = !sqlite](auto&&... a) {
    if (tableaux) en_tableaux(a...);
    else sorvane::par_lots(a...);
  };
  const std::string insertion_jours = "INSERT INTO mouvements_journaliers (" + std::string(COLONNES) + ")";
  if (sqlite) sorvane::par_lots(envoi, sommes_, insertion_jours, 8, CONFLIT, rangee_mouvements);
  else ajouter_jours_postgresql(c_, sommes_, insertion_jours, rangee_mouvements);
  par_lots(envoi, jours_, "INSERT INTO ecritures_journalieres (societe_id, exercice_id, journal_id, date_ecriture, "
           "nb_ecritures)", 5, CONFLIT_ECRITURES_JOURNALIERES, rangee_ecritures);
  par_lots(envoi, simples_, "INSERT INTO mouvements_simples (societe_id, exercice_id, compte_id, mois, debit, credit, "
           "nb_lignes)", 7, CONFLIT_MOUVEMENTS_SIMPLES, rangee_simples);
  {
    // The months' triggers stood aside for the days above: the months get the same sums at once.
    std::map<std::tuple<int64_t, int64_t, int64_t, int64_t, std::chrono::sys_days>, std::array<int64_t, 3>> mois;
    for (const auto& [cle, v] : sommes_) {
      const std::chrono::year_month_day j{std::get<4>(cle)};
      auto& m = mois[{std::get<0>(cle), std::get<1>(cle), std::get<2>(cle), std::get<3>(cle),
                      std::chrono::sys_days(j.year() / j.month() / 1)}];
      for (int i = 0; i < 3; ++i) m[i] += v[i];
    }
    par_lots(envoi, mois, "INSERT INTO mouvements_mensuels (" + std::string(COLONNES_MOIS) + ")", 8, CONFLIT_MOIS,
             rangee_mouvements);
  }
  sommes_.clear();
  jours_.clear();
  simples_.clear();
  if (sqlite) {
    c_.executer(declencheur_lignes_ins());
    c_.executer(declencheur_ecritures_ins());
    for (const auto& sql : retablir_sommes_insertion(c_.dialecte())) c_.executer(sql);
    for (const auto& sql : declencheurs_mois(c_.dialecte())) c_.executer(sql);
  } else {
    c_.executer("SELECT set_config(?, 'off', true)", {std::string(REGLAGE_EN_MASSE)});
  }
}

void reconstruire_mouvements(db::Connexion& c, int64_t societe_id, db::Avancement& avancement) {
  if (c.dialecte() == db::Dialecte::SQLite) return recalculer_resumes_sqlite(c, societe_id, ResumesARefaire::Tous, avancement);
  // The days are taken out first (their triggers take them off the months), then whatever the
  // months still held: the months end up equal to the new days, whatever they held before.
  c.executer("DELETE FROM mouvements_journaliers WHERE societe_id = ?", {societe_id});
  c.executer("DELETE FROM mouvements_mensuels WHERE societe_id = ?", {societe_id});
  c.executer("INSERT INTO mouvements_journaliers (" + std::string(COLONNES) + ") " + sommes_groupees(),
             {societe_id, societe_id, societe_id});
  c.executer("DELETE FROM mouvements_journaliers WHERE societe_id = ? AND nb_lignes = 0", {societe_id});
  reconstruire_sommes_ecritures(c, societe_id);
}

void reconstruire_mouvements_toutes_societes(db::Connexion& c, db::Avancement& avancement) {
  for (const auto& l : c.lignes("SELECT id FROM societes ORDER BY id"))
    reconstruire_mouvements(c, l.get<int64_t>(0), avancement);
}

namespace {

using namespace std::chrono;

sys_days premier_du_mois(year_month_day d) { return sys_days{d.year() / d.month() / 1}; }
sys_days premier_du_mois_suivant(year_month_day d) { return sys_days{(d.year() / d.month() + months{1}) / 1}; }

}  // namespace

SqlMouvements source_mouvements(int64_t societe_id, const std::vector<PlageMouvements>& plages,
                                const std::string& filtre, const db::Params& params_filtre) {
  constexpr const char* CHAMPS = "SELECT exercice_id, journal_id, compte_id, debit, credit, nb_lignes FROM ";
  SqlMouvements r;
  auto branche = [&](const char* table, const char* colonne, const PlageMouvements& p, sys_days du, sys_days au) {
    r.sql += r.sql.empty() ? "(" : " UNION ALL ";
    r.sql += std::string(CHAMPS) + table + " WHERE societe_id = ?";
    r.params.push_back(societe_id);
    if (p.exercice_id) {
      r.sql += " AND exercice_id = ?";
      r.params.push_back(*p.exercice_id);
    }
    r.sql += std::string(" AND ") + colonne + " >= ? AND " + colonne + " <= ?";
    r.params.push_back(year_month_day{du});
    r.params.push_back(year_month_day{au});
    if (!filtre.empty()) {
      r.sql += " AND (" + filtre + ")";
      r.params.insert(r.params.end(), params_filtre.begin(), params_filtre.end());
    }
  };
  for (const auto& p : plages) {
    const sys_days debut{p.debut}, fin{p.fin};
    if (debut > fin) continue;
    // Whole months run from `mois_debut` (included) to `mois_fin` (excluded).
    const sys_days mois_debut = p.debut.day() == day{1} ? debut : premier_du_mois_suivant(p.debut);
    const sys_days mois_fin = fin + days{1} == premier_du_mois_suivant(p.fin) ? fin + days{1} : premier_du_mois(p.fin);
    if (mois_debut >= mois_fin) {
      branche("mouvements_journaliers", "date_mouvement", p, debut, fin);
      continue;
    }
    branche("mouvements_mensuels", "mois", p, mois_debut, mois_fin - days{1});
    if (debut < mois_debut) branche("mouvements_journaliers", "date_mouvement", p, debut, mois_debut - days{1});
    if (mois_fin <= fin) branche("mouvements_journaliers", "date_mouvement", p, mois_fin, fin);
  }
  if (r.sql.empty()) r.sql = std::string("(") + CHAMPS + "mouvements_mensuels WHERE 1 = 0";
  r.sql += ")";
  return r;
}

std::vector<std::string> ecarts_mouvements(db::Connexion& c, int64_t societe_id) {
  using Cle = std::tuple<int64_t, int64_t, int64_t, std::string>;
  using Valeurs = std::tuple<int64_t, int64_t, int64_t>;
  std::map<Cle, Valeurs> attendu, tenu, attendu_mois, tenu_mois;
  auto ajouter = [](Valeurs& v, int64_t d, int64_t cr, int64_t n) {
    std::get<0>(v) += d;
    std::get<1>(v) += cr;
    std::get<2>(v) += n;
  };
  for (const auto& l : c.lignes(sommes_groupees(), {societe_id, societe_id, societe_id}))
    if (l.get<int64_t>(7) != 0) {
      const auto jour = l.get<std::string>(4);
      attendu[{l.get<int64_t>(1), l.get<int64_t>(2), l.get<int64_t>(3), jour}] = {l.get<int64_t>(5), l.get<int64_t>(6),
                                                                                  l.get<int64_t>(7)};
      ajouter(attendu_mois[{l.get<int64_t>(1), l.get<int64_t>(2), l.get<int64_t>(3), jour.substr(0, 8) + "01"}],
              l.get<int64_t>(5), l.get<int64_t>(6), l.get<int64_t>(7));
    }
  for (const auto& l : c.lignes("SELECT exercice_id, journal_id, compte_id, date_mouvement, debit, credit, nb_lignes "
                                "FROM mouvements_journaliers WHERE societe_id = ?",
                                {societe_id}))
    tenu[{l.get<int64_t>(0), l.get<int64_t>(1), l.get<int64_t>(2), l.get<std::string>(3)}] = {
        l.get<int64_t>(4), l.get<int64_t>(5), l.get<int64_t>(6)};
  for (const auto& l : c.lignes("SELECT exercice_id, journal_id, compte_id, mois, debit, credit, nb_lignes "
                                "FROM mouvements_mensuels WHERE societe_id = ?",
                                {societe_id}))
    tenu_mois[{l.get<int64_t>(0), l.get<int64_t>(1), l.get<int64_t>(2), l.get<std::string>(3)}] = {
        l.get<int64_t>(4), l.get<int64_t>(5), l.get<int64_t>(6)};
  std::vector<std::string> ecarts;
  auto comparer = [&](const std::map<Cle, Valeurs>& attendus, const std::map<Cle, Valeurs>& tenus,
                      const std::string& table) {
    auto texte = [&](const Cle& k, const Valeurs& v) {
      return table + ", exercice " + std::to_string(std::get<0>(k)) + ", journal " + std::to_string(std::get<1>(k)) +
             ", compte " + std::to_string(std::get<2>(k)) + ", " + std::get<3>(k) + " : " +
             std::to_string(std::get<0>(v)) + "/" + std::to_string(std::get<1>(v)) + "/" +
             std::to_string(std::get<2>(v));
    };
    for (const auto& [k, v] : attendus) {
      auto it = tenus.find(k);
      if (it == tenus.end()) ecarts.push_back("absent : " + texte(k, v));
      else if (it->second != v)
        ecarts.push_back("différent : " + texte(k, it->second) + " au lieu de " + texte(k, v));
    }
    for (const auto& [k, v] : tenus)
      if (!attendus.count(k)) ecarts.push_back("en trop : " + texte(k, v));
  };
  comparer(attendu, tenu, "jour");
  comparer(attendu_mois, tenu_mois, "mois");
  // The entries per journal and day (account 0) and the simple sums per account and month (journal 0).
  std::map<Cle, Valeurs> attendu_sommes, tenu_sommes;
  auto lire = [&](const std::string& sql, const db::Params& params, std::map<Cle, Valeurs>& m) {
    for (const auto& l : c.lignes(sql, params))
      m[{l.get<int64_t>(0), l.get<int64_t>(1), l.get<int64_t>(2), l.get<std::string>(3)}] = {
          l.get<int64_t>(4), l.get<int64_t>(5), l.get<int64_t>(6)};
  };
  lire(sommes_attendues_sql(c.dialecte()), {societe_id, societe_id, societe_id}, attendu_sommes);
  lire(sommes_tenues_sql(), {societe_id, societe_id}, tenu_sommes);
  comparer(attendu_sommes, tenu_sommes, "écritures et simples");
  return ecarts;
}

}  // namespace sorvane
