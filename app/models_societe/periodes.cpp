#include "app/models_societe/periodes.hpp"

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "app/comptabilite/exercices.hpp"
#include "app/db/pilote.hpp"
#include "app/db/sql.hpp"
#include "app/models_societe/ecritures.hpp"
#include "app/models_societe/mouvements.hpp"
#include "app/socle/journal.hpp"

namespace sorvane {

namespace {

constexpr const char* REGLAGE_HISTORIQUE_EN_MASSE = "sorvane.historique_en_masse";
// On while a cabinet's move writes rows whose history it brings from the other cell: none of the
// history's triggers writes a row of its own then (PostgreSQL).
constexpr const char* REGLAGE_HISTORIQUE_APPORTE = "sorvane.historique_apporte";
// On while a save that checked its entry's month itself inserts that entry and its lines: the
// locked months' row triggers are then not called (PostgreSQL).
constexpr const char* REGLAGE_PERIODE_VERIFIEE = "sorvane.periode_verifiee";

// The WHEN of a trigger that one of these settings of the transaction puts aside: the setting is not on.
std::string reglage_eteint(const char* reglage) {
  return std::string("current_setting('") + reglage + "', true) IS DISTINCT FROM 'on'";
}

// The fields whose changes are refused in a locked month and recorded in the history. The
// lettering, the order of lines, attachments and comments are not among them.
const std::vector<std::string>& champs_ecriture() {
  static const std::vector<std::string> c{"date_ecriture", "journal_id",       "numero_piece", "libelle",
                                          "compte_debit_id", "compte_credit_id", "montant"};
  return c;
}
const std::vector<std::string>& champs_ligne() {
  static const std::vector<std::string> c{"ecriture_id", "compte_id", "libelle", "piece_1",
                                          "piece_2",     "debit",     "credit",  "echeance"};
  return c;
}

// "(OLD.a IS NOT NEW.a OR …)" (SQLite) / "(OLD.a, …) IS DISTINCT FROM (NEW.a, …)" (PostgreSQL).
std::string change(const std::vector<std::string>& champs, db::Dialecte d) {
  std::string r;
  if (d == db::Dialecte::SQLite) {
    for (const auto& c : champs) r += (r.empty() ? "(" : " OR ") + ("OLD." + c + " IS NOT NEW." + c);
    return r + ")";
  }
  std::string a, n;
  for (const auto& c : champs) {
    a += (a.empty() ? "" : ", ") + ("OLD." + c);
    n += (n.empty() ? "" : ", ") + ("NEW." + c);
  }
  return "((" + a + ") IS DISTINCT FROM (" + n + "))";
}

// "a, b, …": the columns an update must name for a trigger on them to run. The triggers that refuse
// the locked months and record the history run on the updates that write one of their fields, and
// only on those: an update that names none (a validation, a lettering) cannot change them, no
// other trigger changing them in its stead.
std::string liste(const std::vector<std::string>& champs) {
  std::string r;
  for (const auto& c : champs) r += (r.empty() ? "" : ", ") + c;
  return r;
}

// ------------------------------------------------------------------ locked months, SQLite

std::string mois_sqlite(const std::string& jour) { return "substr(" + jour + ", 1, 8) || '01'"; }

// Whether the société has any month locked (one probe of the unique index): the usual answer, no,
// costs a write nothing more.
std::string des_mois_verrouilles(const std::string& societe) {
  return "EXISTS (SELECT 1 FROM periodes_verrouillees WHERE societe_id = " + societe + ")";
}

std::string ecriture_verrouillee_sqlite(const std::string& societe, const std::string& jour) {
  return "EXISTS (SELECT 1 FROM periodes_verrouillees WHERE societe_id = " + societe + " AND mois = " +
         mois_sqlite(jour) + ")";
}

std::string ligne_verrouillee_sqlite(const std::string& ecriture) {
  return "EXISTS (SELECT 1 FROM ecritures e JOIN periodes_verrouillees v ON v.societe_id = e.societe_id AND v.mois = " +
         mois_sqlite("e.date_ecriture") + " WHERE e.id = " + ecriture + ")";
}

std::string refuser_ligne_sqlite(const std::string& ecriture) {
  return "SELECT sorvane_periode_verrouillee(e.date_ecriture) FROM ecritures e JOIN periodes_verrouillees v ON "
         "v.societe_id = e.societe_id AND v.mois = " +
         mois_sqlite("e.date_ecriture") + " WHERE e.id = " + ecriture + ";";
}

std::vector<std::string> periodes_sqlite() {
  const std::string ce = change(champs_ecriture(), db::Dialecte::SQLite);
  const std::string cl = change(champs_ligne(), db::Dialecte::SQLite);
  return {
      "CREATE TEMP TRIGGER IF NOT EXISTS trg_periode_ecritures_ins BEFORE INSERT ON ecritures WHEN " +
          des_mois_verrouilles("NEW.societe_id") + " AND " + ecriture_verrouillee_sqlite("NEW.societe_id", "NEW.date_ecriture") +
          " BEGIN SELECT sorvane_periode_verrouillee(NEW.date_ecriture); END",
      "CREATE TEMP TRIGGER IF NOT EXISTS trg_periode_ecritures_maj BEFORE UPDATE OF " + liste(champs_ecriture()) +
          " ON ecritures WHEN " + ce + " AND " +
          des_mois_verrouilles("OLD.societe_id") + " BEGIN SELECT sorvane_periode_verrouillee(OLD.date_ecriture) WHERE " +
          ecriture_verrouillee_sqlite("OLD.societe_id", "OLD.date_ecriture") +
          "; SELECT sorvane_periode_verrouillee(NEW.date_ecriture) WHERE " +
          ecriture_verrouillee_sqlite("NEW.societe_id", "NEW.date_ecriture") + "; END",
      "CREATE TEMP TRIGGER IF NOT EXISTS trg_periode_ecritures_sup BEFORE DELETE ON ecritures WHEN " +
          des_mois_verrouilles("OLD.societe_id") + " AND " + ecriture_verrouillee_sqlite("OLD.societe_id", "OLD.date_ecriture") +
          " BEGIN SELECT sorvane_periode_verrouillee(OLD.date_ecriture); END",
      "CREATE TEMP TRIGGER IF NOT EXISTS trg_periode_lignes_ins BEFORE INSERT ON ecriture_lignes WHEN " +
          des_mois_verrouilles("NEW.societe_id") + " AND " + ligne_verrouillee_sqlite("NEW.ecriture_id") + " BEGIN " +
          refuser_ligne_sqlite("NEW.ecriture_id") + " END",
      "CREATE TEMP TRIGGER IF NOT EXISTS trg_periode_lignes_maj BEFORE UPDATE ON ecriture_lignes WHEN " + cl + " AND " +
          des_mois_verrouilles("OLD.societe_id") + " BEGIN " + refuser_ligne_sqlite("OLD.ecriture_id") +
          refuser_ligne_sqlite("NEW.ecriture_id") + " END",
      "CREATE TEMP TRIGGER IF NOT EXISTS trg_periode_lignes_sup BEFORE DELETE ON ecriture_lignes WHEN " +
          des_mois_verrouilles("OLD.societe_id") + " AND " + ligne_verrouillee_sqlite("OLD.ecriture_id") + " BEGIN " +
          refuser_ligne_sqlite("OLD.ecriture_id") + " END",
  };
}

// ------------------------------------------------------------------ locked months, PostgreSQL

std::vector<std::string> periodes_postgresql() {
  const std::string ce = change(champs_ecriture(), db::Dialecte::PostgreSQL);
  const std::string cl = change(champs_ligne(), db::Dialecte::PostgreSQL);
  std::string suite = db::SUITE_PERIODE_VERROUILLEE;
  std::string echappee;
  for (char ch : suite) echappee += ch == '\'' ? std::string("''") : std::string(1, ch);
  return {
      // The same text as db::message_periode_verrouillee.
      R"(CREATE OR REPLACE FUNCTION periode_refuser(p_societe BIGINT, p_jour DATE) RETURNS void AS $per$
BEGIN
  IF p_jour IS NULL THEN RETURN; END IF;
  IF EXISTS (SELECT 1 FROM periodes_verrouillees WHERE societe_id = p_societe
             AND mois = date_trunc('month', p_jour)::date) THEN
    RAISE EXCEPTION '%', 'La période de ' || (ARRAY['janvier', 'février', 'mars', 'avril', 'mai', 'juin', 'juillet',
      'août', 'septembre', 'octobre', 'novembre', 'décembre'])[extract(month FROM p_jour)::int] || ' ' ||
      extract(year FROM p_jour)::int || ')" + echappee + R"(' USING ERRCODE = 'P0001';
  END IF;
END $per$ LANGUAGE plpgsql SET search_path FROM CURRENT)",
      R"(CREATE OR REPLACE FUNCTION periode_ecritures() RETURNS trigger AS $per$
BEGIN
  IF TG_OP = 'INSERT' THEN
    IF EXISTS (SELECT 1 FROM periodes_verrouillees WHERE societe_id = NEW.societe_id) THEN
      PERFORM periode_refuser(NEW.societe_id, NEW.date_ecriture);
    END IF;
    RETURN NEW;
  END IF;
  IF NOT EXISTS (SELECT 1 FROM periodes_verrouillees WHERE societe_id = OLD.societe_id) THEN
    RETURN CASE WHEN TG_OP = 'DELETE' THEN OLD ELSE NEW END;
  END IF;
  IF TG_OP = 'DELETE' THEN
    PERFORM periode_refuser(OLD.societe_id, OLD.date_ecriture);
    RETURN OLD;
  END IF;
  IF )" + ce + R"( THEN
    PERFORM periode_refuser(OLD.societe_id, OLD.date_ecriture);
    PERFORM periode_refuser(NEW.societe_id, NEW.date_ecriture);
  END IF;
  RETURN NEW;
END $per$ LANGUAGE plpgsql SET search_path FROM CURRENT)",
      R"(CREATE OR REPLACE FUNCTION periode_lignes() RETURNS trigger AS $per$
DECLARE s BIGINT; j DATE;
BEGIN
  s := CASE WHEN TG_OP = 'INSERT' THEN NEW.societe_id ELSE OLD.societe_id END;
  IF NOT EXISTS (SELECT 1 FROM periodes_verrouillees WHERE societe_id = s) THEN
    RETURN CASE WHEN TG_OP = 'DELETE' THEN OLD ELSE NEW END;
  END IF;
  IF TG_OP = 'UPDATE' AND NOT )" + cl + R"( THEN RETURN NEW; END IF;
  IF TG_OP IN ('UPDATE', 'DELETE') THEN
    SELECT societe_id, date_ecriture INTO s, j FROM ecritures WHERE id = OLD.ecriture_id;
    IF FOUND THEN PERFORM periode_refuser(s, j); END IF;
  END IF;
  IF TG_OP IN ('UPDATE', 'INSERT') THEN
    SELECT societe_id, date_ecriture INTO s, j FROM ecritures WHERE id = NEW.ecriture_id;
    IF FOUND THEN PERFORM periode_refuser(s, j); END IF;
  END IF;
  RETURN CASE WHEN TG_OP = 'DELETE' THEN OLD ELSE NEW END;
END $per$ LANGUAGE plpgsql SET search_path FROM CURRENT)",
      "DROP TRIGGER IF EXISTS trg_periode_ecritures ON ecritures",
      "CREATE TRIGGER trg_periode_ecritures BEFORE INSERT OR UPDATE OF " + liste(champs_ecriture()) +
          " OR DELETE ON ecritures FOR EACH ROW WHEN (" + reglage_eteint(REGLAGE_PERIODE_VERIFIEE) +
          ") EXECUTE FUNCTION periode_ecritures()",
      "DROP TRIGGER IF EXISTS trg_periode_lignes ON ecriture_lignes",
      "CREATE TRIGGER trg_periode_lignes BEFORE INSERT OR UPDATE OR DELETE ON ecriture_lignes FOR EACH ROW WHEN (" +
          reglage_eteint(REGLAGE_PERIODE_VERIFIEE) + ") EXECUTE FUNCTION periode_lignes()",
  };
}

// ------------------------------------------------------------------ history

constexpr const char* COLONNES_HISTORIQUE =
    "societe_id, ecriture_id, ligne_id, operation, champ, avant, apres, utilisateur_id, date_changement";
// In the one row of an entry's creation, the key of its lines' values.
constexpr const char* CLE_LIGNES_CREEES = "lignes";
// Who and when of a history row written on PostgreSQL: the transaction's author, the time to the
// second in UTC.
constexpr const char* AUTEUR_POSTGRESQL = "NULLIF(current_setting('sorvane.auteur', true), '')::bigint";
constexpr const char* QUAND_POSTGRESQL = "date_trunc('second', now() AT TIME ZONE 'UTC')";

// The rows of one change of a row: for each field, its value before (`avant`, "OLD" or none)
// and after (`apres`, "NEW" or none), those that differ only.
std::string valeurs_sqlite(const std::vector<std::string>& champs, const std::string& avant, const std::string& apres) {
  std::string r;
  auto cote = [](const std::string& p, const std::string& c) {
    return p.empty() ? std::string("NULL") : "CAST(" + p + "." + c + " AS TEXT)";
  };
  for (const auto& c : champs)
    r += (r.empty() ? "SELECT '" : " UNION ALL SELECT '") + c + "' AS champ, " + cote(avant, c) + " AS avant, " +
         cote(apres, c) + " AS apres";
  return "(" + r + ") v WHERE v.avant IS NOT v.apres";
}

std::string historique_sqlite(const std::string& rangee, bool ligne, const std::string& operation,
                              const std::string& avant, const std::string& apres) {
  const std::string ecriture = ligne ? rangee + ".ecriture_id" : rangee + ".id";
  return "INSERT INTO historique_ecritures (" + std::string(COLONNES_HISTORIQUE) + ") SELECT " + rangee +
         ".societe_id, " + ecriture + ", " + (ligne ? rangee + ".id" : std::string("NULL")) + ", '" + operation +
         "', v.champ, v.avant, v.apres, sorvane_auteur(), strftime('%Y-%m-%d %H:%M:%S', 'now') FROM " +
         valeurs_sqlite(ligne ? champs_ligne() : champs_ecriture(), avant, apres) + ";";
}

std::string insertion_ecritures_sqlite() {
  return "CREATE TEMP TRIGGER IF NOT EXISTS trg_hist_ecritures_ins AFTER INSERT ON ecritures WHEN "
         "sorvane_historique_actif() BEGIN " +
         historique_sqlite("NEW", false, "creation", "", "NEW") + " END";
}
std::string insertion_lignes_sqlite() {
  return "CREATE TEMP TRIGGER IF NOT EXISTS trg_hist_lignes_ins AFTER INSERT ON ecriture_lignes WHEN "
         "sorvane_historique_actif() BEGIN " +
         historique_sqlite("NEW", true, "creation", "", "NEW") + " END";
}

// The history's triggers of a SQLite connection (TEMP: see the registration below).
std::vector<std::string> historique_sqlite_connexion() {
  return {
      insertion_ecritures_sqlite(),
      "CREATE TEMP TRIGGER IF NOT EXISTS trg_hist_ecritures_maj AFTER UPDATE OF " + liste(champs_ecriture()) +
          " ON ecritures WHEN " + change(champs_ecriture(), db::Dialecte::SQLite) + " BEGIN " +
          historique_sqlite("NEW", false, "modification", "OLD", "NEW") + " END",
      "CREATE TEMP TRIGGER IF NOT EXISTS trg_hist_ecritures_sup AFTER DELETE ON ecritures BEGIN " +
          historique_sqlite("OLD", false, "suppression", "OLD", "") + " END",
      insertion_lignes_sqlite(),
      "CREATE TEMP TRIGGER IF NOT EXISTS trg_hist_lignes_maj AFTER UPDATE ON ecriture_lignes WHEN " +
          change(champs_ligne(), db::Dialecte::SQLite) + " BEGIN " +
          historique_sqlite("NEW", true, "modification", "OLD", "NEW") + " END",
      "CREATE TEMP TRIGGER IF NOT EXISTS trg_hist_lignes_sup AFTER DELETE ON ecriture_lignes BEGIN " +
          historique_sqlite("OLD", true, "suppression", "OLD", "") + " END",
  };
}

// Kept in the file itself: no writer, the program's or another's, changes the history.
std::vector<std::string> historique_sqlite_ddl() {
  const std::string intouchable = "SELECT RAISE(ABORT, 'L''historique des écritures ne peut pas être modifié.');";
  return {
      "CREATE TRIGGER IF NOT EXISTS trg_hist_intouchable_maj BEFORE UPDATE ON historique_ecritures BEGIN " + intouchable +
          " END",
      // A société deleted takes its history with it, once its own row is gone.
      "CREATE TRIGGER IF NOT EXISTS trg_hist_intouchable_sup BEFORE DELETE ON historique_ecritures WHEN EXISTS "
      "(SELECT 1 FROM societes WHERE id = OLD.societe_id) BEGIN " +
          intouchable + " END",
  };
}

std::string valeurs_postgresql(const std::vector<std::string>& champs, const std::string& avant,
                               const std::string& apres) {
  std::string r;
  auto cote = [](const std::string& p, const std::string& c) {
    return p.empty() ? std::string("NULL::text") : p + "." + c + "::text";
  };
  for (const auto& c : champs) r += (r.empty() ? "('" : ", ('") + c + "', " + cote(avant, c) + ", " + cote(apres, c) + ")";
  return "(VALUES " + r + ") v(champ, avant, apres) WHERE v.avant IS DISTINCT FROM v.apres;";
}

std::string historique_postgresql(const std::string& rangee, bool ligne, const std::string& operation,
                                  const std::string& avant, const std::string& apres) {
  const std::string ecriture = ligne ? rangee + ".ecriture_id" : rangee + ".id";
  return "INSERT INTO historique_ecritures (" + std::string(COLONNES_HISTORIQUE) + ") SELECT " + rangee +
         ".societe_id, " + ecriture + ", " + (ligne ? rangee + ".id" : std::string("NULL::bigint")) + ", '" + operation +
         "', v.champ, v.avant, v.apres, " + AUTEUR_POSTGRESQL + ", " + QUAND_POSTGRESQL + " FROM " +
         valeurs_postgresql(ligne ? champs_ligne() : champs_ecriture(), avant, apres);
}

std::string fonction_historique_postgresql(const std::string& nom, bool ligne) {
  const auto& champs = ligne ? champs_ligne() : champs_ecriture();
  return "CREATE OR REPLACE FUNCTION " + nom + "() RETURNS trigger AS $hist$ BEGIN "
         "IF current_setting('" + REGLAGE_HISTORIQUE_APPORTE + "', true) = 'on' THEN RETURN NULL; END IF; "
         "IF TG_OP = 'INSERT' THEN "
         "IF current_setting('" + REGLAGE_HISTORIQUE_EN_MASSE + "', true) = 'on' THEN RETURN NULL; END IF; " +
         historique_postgresql("NEW", ligne, "creation", "", "NEW") +
         " ELSIF TG_OP = 'UPDATE' THEN IF " + change(champs, db::Dialecte::PostgreSQL) + " THEN " +
         historique_postgresql("NEW", ligne, "modification", "OLD", "NEW") + " END IF; "
         // A société removed for good takes its history with it: its rows' removals are not recorded.
         "ELSIF (" + societe_abandonnee_postgresql("OLD.societe_id") + ") IS NOT TRUE THEN " +
         historique_postgresql("OLD", ligne, "suppression", "OLD", "") +
         " END IF; RETURN NULL; END $hist$ LANGUAGE plpgsql SET search_path FROM CURRENT";
}

// An insert's history is written by its row's trigger unless the transaction suspended it (a bulk
// import), or unless the statement that inserts writes it itself (the on-line save): the trigger of
// the inserts is not called then. Changes and deletions always have theirs.
std::string quand_historique_insertion() { return reglage_eteint(REGLAGE_HISTORIQUE_EN_MASSE); }

std::vector<std::string> historique_postgresql_ddl() {
  return {
      fonction_historique_postgresql("hist_ecritures", false),
      fonction_historique_postgresql("hist_lignes", true),
      R"(CREATE OR REPLACE FUNCTION hist_intouchable() RETURNS trigger AS $hist$
BEGIN
  -- A société deleted takes its history with it, once its own row is gone.
  IF TG_OP = 'DELETE' AND NOT EXISTS (SELECT 1 FROM societes WHERE id = OLD.societe_id) THEN RETURN OLD; END IF;
  RAISE EXCEPTION 'L''historique des écritures ne peut pas être modifié.' USING ERRCODE = '42501';
END $hist$ LANGUAGE plpgsql SET search_path FROM CURRENT)",
      "DROP TRIGGER IF EXISTS trg_hist_ecritures ON ecritures",
      "CREATE TRIGGER trg_hist_ecritures AFTER UPDATE OF " + liste(champs_ecriture()) +
          " OR DELETE ON ecritures FOR EACH ROW EXECUTE FUNCTION hist_ecritures()",
      "DROP TRIGGER IF EXISTS trg_hist_ecritures_ins ON ecritures",
      "CREATE TRIGGER trg_hist_ecritures_ins AFTER INSERT ON ecritures FOR EACH ROW WHEN (" + quand_historique_insertion() +
          ") EXECUTE FUNCTION hist_ecritures()",
      "DROP TRIGGER IF EXISTS trg_hist_lignes ON ecriture_lignes",
      "CREATE TRIGGER trg_hist_lignes AFTER UPDATE OR DELETE ON ecriture_lignes FOR EACH ROW EXECUTE FUNCTION "
      "hist_lignes()",
      "DROP TRIGGER IF EXISTS trg_hist_lignes_ins ON ecriture_lignes",
      "CREATE TRIGGER trg_hist_lignes_ins AFTER INSERT ON ecriture_lignes FOR EACH ROW WHEN (" + quand_historique_insertion() +
          ") EXECUTE FUNCTION hist_lignes()",
      "DROP TRIGGER IF EXISTS trg_hist_intouchable ON historique_ecritures",
      "CREATE TRIGGER trg_hist_intouchable BEFORE UPDATE OR DELETE ON historique_ecritures FOR EACH ROW EXECUTE "
      "FUNCTION hist_intouchable()",
  };
}

}  // namespace

// On SQLite the triggers that refuse the locked months and write the history call functions of
// the program's connection (the author, the refusal naming the month): they are TEMP triggers that
// each connection of the program makes on itself once the file has the tables, so that another
// tool's connection to the file (the sqlite3 shell, a script) still opens and writes it.
const bool declencheurs_inscrits = [] {
  db::declencheurs_de_connexion("periodes_verrouillees", periodes_sqlite());
  db::declencheurs_de_connexion("historique_ecritures", historique_sqlite_connexion());
  return true;
}();

std::vector<std::string> declencheurs_periodes(db::Dialecte d) {
  if (d == db::Dialecte::SQLite) return {};
  return periodes_postgresql();
}

std::vector<std::string> declencheurs_historique(db::Dialecte d) {
  return d == db::Dialecte::SQLite ? historique_sqlite_ddl() : historique_postgresql_ddl();
}

namespace {

// The fields of the row `rangee` (a name of the statement) as a JSON object of their texts, each
// as the per-field rows hold it (NULL for a field not set), then the entries in `suite`.
std::string objet_json(db::Dialecte d, const std::string& rangee, const std::vector<std::string>& champs,
                       const std::string& suite) {
  const bool pg = d == db::Dialecte::PostgreSQL;
  std::string r = pg ? "json_build_object(" : "json_object(";
  for (std::size_t i = 0; i < champs.size(); ++i)
    r += std::string(i ? ", '" : "'") + champs[i] + "', " +
         (pg ? rangee + "." + champs[i] + "::text" : "CAST(" + rangee + "." + champs[i] + " AS TEXT)");
  return r + suite + ")";
}

// The history row of the creation of each entry of `ecritures` with its lines, read from
// `lignes` (each a name of the statement: a table or a WITH query).
std::string selection_creations(db::Dialecte d, const std::string& ecritures, const std::string& lignes) {
  const bool pg = d == db::Dialecte::PostgreSQL;
  const std::string ligne = objet_json(d, "l", champs_ligne(), ", 'id', l.id");
  const std::string toutes =
      pg ? "COALESCE((SELECT json_agg(" + ligne + " ORDER BY l.id) FROM " + lignes + " l WHERE l.ecriture_id = e.id), "
           "'[]'::json)"
         : "json((SELECT json_group_array(" + ligne + ") FROM (SELECT * FROM " + lignes +
               " WHERE ecriture_id = e.id ORDER BY id) l))";
  const std::string auteur = pg ? AUTEUR_POSTGRESQL : "sorvane_auteur()";
  const std::string quand = pg ? QUAND_POSTGRESQL : "strftime('%Y-%m-%d %H:%M:%S', 'now')";
  return "INSERT INTO historique_ecritures (" + std::string(COLONNES_HISTORIQUE) + ") SELECT e.societe_id, e.id, " +
         (pg ? "NULL::bigint" : "NULL") + ", 'creation', NULL, NULL, " +
         objet_json(d, "e", champs_ecriture(), ", '" + std::string(CLE_LIGNES_CREEES) + "', " + toutes) +
         (pg ? "::text" : "") + ", " + auteur + ", " + quand + " FROM " + ecritures + " e";
}

}  // namespace

std::string historique_creations_plpgsql(const std::string& ids, const std::string& societes, const std::string& apres,
                                        const std::string& lignes, const std::string& auteur) {
  const std::string transaction = AUTEUR_POSTGRESQL;
  return "INSERT INTO historique_ecritures (" + std::string(COLONNES_HISTORIQUE) + ") SELECT " + societes + "[i], " + ids +
         "[i], NULL::bigint, 'creation', NULL, NULL, format(" + apres + "[i], VARIADIC ARRAY(SELECT l.id::text FROM " +
         lignes + " l WHERE l.ecriture_id = " + ids + "[i] ORDER BY l.id)), " +
         (auteur.empty() ? transaction : "COALESCE(" + auteur + ", " + transaction + ")") + ", " + QUAND_POSTGRESQL +
         " FROM generate_subscripts(" + ids + ", 1) AS i WHERE v_historique";
}

namespace {

// The places of `champs` among table `t`'s columns, in that order.
std::vector<std::size_t> positions_des_champs(const db::TableBase& t, const std::vector<std::string>& champs) {
  std::vector<std::size_t> r;
  for (const auto& champ : champs) {
    const auto place = t.position(champ);
    if (!place) throw std::logic_error("champ d'historique inconnu : " + champ);
    r.push_back(*place);
  }
  return r;
}

// The value of each of `champs` in row `o` (at `positions`), in that order: its text as the server
// casts it, null for NULL.
template <class T>
nlohmann::ordered_json objet_des_champs(const T& o, const std::vector<std::string>& champs,
                                        const std::vector<std::size_t>& positions) {
  const auto valeurs = T::table().valeurs(o);
  nlohmann::ordered_json objet = nlohmann::ordered_json::object();
  for (std::size_t k = 0; k < champs.size(); ++k) {
    const auto& v = valeurs[positions[k]];
    objet[champs[k]] = v.est_nul() ? nlohmann::ordered_json() : nlohmann::ordered_json(v.texte());
  }
  return objet;
}

// The object's text without its closing brace, for format(): every "%" doubled.
std::string ouvert_pour_format(const nlohmann::ordered_json& objet) {
  const std::string texte = objet.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  std::string r;
  r.reserve(texte.size() + 8);
  for (std::size_t i = 0; i + 1 < texte.size(); ++i) {
    if (texte[i] == '%') r += '%';
    r += texte[i];
  }
  return r;
}

}  // namespace

std::vector<std::string> creations_en_texte(const std::vector<Ecriture>& ecritures, const std::vector<EcritureLigne>& lignes) {
  std::map<int64_t, std::vector<const EcritureLigne*>> par_ecriture;
  for (const auto& l : lignes) par_ecriture[l.ecriture_id].push_back(&l);
  const auto places_ecriture = positions_des_champs(Ecriture::table(), champs_ecriture());
  const auto places_ligne = positions_des_champs(EcritureLigne::table(), champs_ligne());
  std::vector<std::string> r;
  r.reserve(ecritures.size());
  for (const auto& e : ecritures) {
    // Each line's key is the server's, in the order it gives them: the order of the lines.
    std::string texte =
        ouvert_pour_format(objet_des_champs(e, champs_ecriture(), places_ecriture)) + ",\"" + CLE_LIGNES_CREEES + "\":[";
    bool premiere = true;
    for (const auto* l : par_ecriture[e.id]) {
      if (!std::exchange(premiere, false)) texte += ',';
      texte += ouvert_pour_format(objet_des_champs(*l, champs_ligne(), places_ligne)) + ",\"id\":%s}";
    }
    r.push_back(texte += "]}");
  }
  return r;
}

CreationEnUneRangee::CreationEnUneRangee(db::Connexion& c) : c_(c) {
  if (!c.en_transaction()) return;
  // Whether the history of inserts was on, and off from then on, in one statement: the CASE reads
  // before it sets, and leaves a suspension of the caller's alone.
  une_rangee_ = c.dialecte() == db::Dialecte::PostgreSQL
                    ? c.scalaire<bool>("SELECT CASE WHEN " + reglage_eteint(REGLAGE_HISTORIQUE_EN_MASSE) +
                                       " THEN set_config(?, 'on', true) = 'on' ELSE false END",
                                       {std::string(REGLAGE_HISTORIQUE_EN_MASSE)})
                    : c.scalaire<int64_t>("SELECT CASE WHEN sorvane_historique_actif() THEN "
                                          "sorvane_suspendre_historique(1) ELSE 0 END") != 0;
}

CreationEnUneRangee::~CreationEnUneRangee() {
  if (!une_rangee_) return;
  // On PostgreSQL the setting goes with the transaction or savepoint rolled back, and a statement
  // in a failed transaction is refused: only the file's flag, which a savepoint's rollback leaves
  // as it was, is put back.
  if (c_.dialecte() != db::Dialecte::SQLite) return;
  try {
    try {
      reprendre_historique_insertions(c_);
    } catch (const std::exception& e) {
      journal::warning("sorvane", std::string("Historique des créations d'écritures non rétabli après une création : ") + e.what());
    }
  } catch (...) {
    // A destructor lets nothing out, not even a log line that could not be written.
  }
}

void CreationEnUneRangee::noter(int64_t ecriture_id) {
  if (!une_rangee_) return;
  une_rangee_ = false;
  c_.executer(selection_creations(c_.dialecte(), "ecritures", "ecriture_lignes") + " WHERE e.id = ?", {ecriture_id});
  reprendre_historique_insertions(c_);
}

std::string suspendre_historique_plpgsql() {
  return "v_historique := " + quand_historique_insertion() + "; " + regler_plpgsql(REGLAGE_HISTORIQUE_EN_MASSE, true);
}

std::string reprendre_historique_plpgsql() {
  return "IF v_historique THEN " + regler_plpgsql(REGLAGE_HISTORIQUE_EN_MASSE, false) + " END IF;";
}

std::string verifier_periode_plpgsql(const std::string& condition, const std::string& societe, const std::string& jour) {
  return "IF " + condition + " THEN IF EXISTS (SELECT 1 FROM periodes_verrouillees WHERE societe_id = " + societe +
         ") THEN PERFORM periode_refuser(" + societe + ", " + jour + "); END IF; " +
         regler_plpgsql(REGLAGE_PERIODE_VERIFIEE, true) + " END IF;";
}

std::string verifier_periodes_plpgsql(const std::string& condition, const std::string& societe, const std::string& jours) {
  return "IF " + condition + " THEN IF EXISTS (SELECT 1 FROM periodes_verrouillees WHERE societe_id = " + societe +
         ") THEN PERFORM periode_refuser(" + societe + ", j) FROM (SELECT DISTINCT unnest(" + jours + ") AS j) AS jours; END IF; " +
         regler_plpgsql(REGLAGE_PERIODE_VERIFIEE, true) + " END IF;";
}

std::string verifier_validees_plpgsql(const std::string& societe, const std::string& jours) {
  return "PERFORM pg_advisory_xact_lock_shared(" + std::to_string(CLE_VERROU_VALIDATION) + ", (" + societe +
         ")::integer); IF EXISTS (SELECT 1 FROM exercices x JOIN unnest(" + jours +
         ") AS j(jour) ON j.jour BETWEEN x.date_debut AND x.valide_jusqu_au WHERE x.societe_id = " + societe +
         " AND x.valide_jusqu_au IS NOT NULL) THEN RAISE EXCEPTION '%', 'Écritures datées dans la partie validée de leur "
         "exercice.' USING ERRCODE = 'P0001'; END IF;";
}

std::string reprendre_periodes_plpgsql() {
  return regler_plpgsql(REGLAGE_PERIODE_VERIFIEE, false);
}

void suspendre_historique_insertions(db::Connexion& c) {
  if (!c.en_transaction()) throw std::logic_error("l'historique ne se suspend que dans une transaction");
  if (c.dialecte() == db::Dialecte::PostgreSQL) {
    c.executer("SELECT set_config(?, 'on', true)", {std::string(REGLAGE_HISTORIQUE_EN_MASSE)});
    return;
  }
  c.executer("SELECT sorvane_suspendre_historique(1)");
}

void historique_apporte(db::Connexion& c) {
  if (!c.en_transaction() || c.dialecte() != db::Dialecte::PostgreSQL)
    throw std::logic_error("l'historique apporté ne se règle que dans une transaction PostgreSQL");
  c.executer("SELECT set_config(?, 'on', true)", {std::string(REGLAGE_HISTORIQUE_APPORTE)});
}

void reprendre_historique_insertions(db::Connexion& c) {
  if (c.dialecte() == db::Dialecte::PostgreSQL) {
    c.executer("SELECT set_config(?, 'off', true)", {std::string(REGLAGE_HISTORIQUE_EN_MASSE)});
    return;
  }
  c.executer("SELECT sorvane_suspendre_historique(0)");
}

const db::Table<PeriodeVerrouillee>& PeriodeVerrouillee::table() {
  using P = PeriodeVerrouillee;
  static const db::Table<P> t = [] {
    db::Table<P> t{"periodes_verrouillees", db::Tenant::societe("societe_id"), {
        db::cle("id", &P::id),
        db::colonne("societe_id", &P::societe_id).non_nul().reference("societes"),
        db::colonne("mois", &P::mois).non_nul(),
        db::colonne("verrouille_le", &P::verrouille_le),
        db::colonne("utilisateur_id", &P::utilisateur_id),
        db::colonne("origine", &P::origine).texte(20),
    }, {}, {{"uq_periodes_verrouillees", {"societe_id", "mois"}}}};
    t.definir_ddl_apres_creation([](db::Dialecte d) {
      return declencheurs_periodes(d);
    });
    return t;
  }();
  return t;
}

const db::Table<HistoriqueEcriture>& HistoriqueEcriture::table() {
  using H = HistoriqueEcriture;
  static const db::Table<H> t = [] {
    // No reference to the société: its deletion removes its row first, then its history.
    db::Table<H> t{"historique_ecritures", db::Tenant::societe("societe_id"), {
        db::cle("id", &H::id),
        db::colonne("societe_id", &H::societe_id).non_nul(),
        db::colonne("ecriture_id", &H::ecriture_id).non_nul(),
        db::colonne("ligne_id", &H::ligne_id),
        db::colonne("operation", &H::operation).texte(20).non_nul(),
        db::colonne("champ", &H::champ).texte(40),
        db::colonne("avant", &H::avant),
        db::colonne("apres", &H::apres),
        db::colonne("utilisateur_id", &H::utilisateur_id),
        db::colonne("date_changement", &H::date_changement),
        db::colonne("import_batch_id", &H::import_batch_id),
    }, {{"ix_historique_ecriture", {"societe_id", "ecriture_id", "date_changement"}},
        // The dates that entries left, by a change or a deletion: what a month lost since its
        // return was filed, read without the history of every entry created.
        {"ix_historique_dates_quittees", {"societe_id", "avant"}, false,
         "champ = 'date_ecriture' AND operation <> 'creation'"}}};
    t.definir_ddl_apres_creation([](db::Dialecte d) { return declencheurs_historique(d); });
    return t;
  }();
  return t;
}

namespace {
// A row when the month is locked.
constexpr const char* SQL_MOIS_VERROUILLE = "SELECT 1 FROM periodes_verrouillees WHERE societe_id = ? AND mois = ?";
}  // namespace

std::chrono::year_month_day premier_du_mois(std::chrono::year_month_day jour) {
  return jour.year() / jour.month() / std::chrono::day{1};
}

std::string nom_du_mois(std::chrono::year_month_day jour) {
  // « La période de mars 2026 … »: the month as the refusal names it.
  const std::string m = db::message_periode_verrouillee(db::date_vers_texte(jour));
  const std::string debut = "La période de ";
  return m.substr(debut.size(), m.find(db::SUITE_PERIODE_VERROUILLEE) - debut.size());
}

bool mois_verrouille(db::Connexion& c, const db::Portee& p, int64_t societe_id, std::chrono::year_month_day jour) {
  (void)p;
  return c.premiere(SQL_MOIS_VERROUILLE, {societe_id, premier_du_mois(jour)}).has_value();
}

namespace {
// The fiscal year that takes an entry of `jour` (the first that covers it, as the entry page
// files it): the same statement the save reads, so that on-line it is answered once.
constexpr const char* EXERCICE_COUVRANT = "date_debut <= ? AND date_fin >= ?";
std::optional<Exercice> exercice_couvrant(db::Connexion& c, int64_t societe_id, std::chrono::year_month_day jour) {
  return db::premier<Exercice>(c, db::Portee::societe(societe_id), EXERCICE_COUVRANT, {jour, jour},
                               EXERCICES_PREMIER_QUI_COUVRE);
}
}  // namespace

void anticiper_mois_verrouille(db::Connexion& c, int64_t societe_id, std::chrono::year_month_day jour) {
  c.anticiper(SQL_MOIS_VERROUILLE, {societe_id, premier_du_mois(jour)});
  db::anticiper_premier<Exercice>(c, db::Portee::societe(societe_id), EXERCICE_COUVRANT, {jour, jour},
                                  EXERCICES_PREMIER_QUI_COUVRE);
}

std::optional<std::string> refus_mois_verrouille(db::Connexion& c, const db::Portee& p, int64_t societe_id,
                                                 const std::vector<std::chrono::year_month_day>& jours) {
  std::vector<std::chrono::year_month_day> vus;
  for (const auto& j : jours) {
    const auto m = premier_du_mois(j);
    if (std::find(vus.begin(), vus.end(), m) != vus.end()) continue;
    vus.push_back(m);
    if (mois_verrouille(c, p, societe_id, m)) return db::message_periode_verrouillee(db::date_vers_texte(m));
  }
  return std::nullopt;
}

std::optional<std::string> refus_periode(db::Connexion& c, const db::Portee& p, int64_t societe_id,
                                         const std::vector<std::chrono::year_month_day>& jours) {
  if (auto refus = refus_mois_verrouille(c, p, societe_id, jours)) return refus;
  std::vector<std::chrono::year_month_day> vus;
  for (const auto& j : jours) {
    if (std::find(vus.begin(), vus.end(), j) != vus.end()) continue;
    vus.push_back(j);
    if (auto refus = refus_date_validee(c, p, societe_id, j)) return refus;
  }
  return std::nullopt;
}

std::optional<std::string> refus_date_validee(db::Connexion& c, const db::Portee& p, int64_t societe_id,
                                              std::chrono::year_month_day jour) {
  auto ex = exercice_couvrant(c, societe_id, jour);
  if (!ex || !ex->valide_jusqu_au || jour > *ex->valide_jusqu_au) return std::nullopt;
  return message_periode_validee(jour, *ex->valide_jusqu_au, premier_jour_ouvert(c, p, societe_id, jour));
}

std::optional<std::string> refus_validation_import(db::Connexion& c, const db::Portee& p, int64_t societe_id,
                                                   int64_t batch_id) {
  if (!c.premiere("SELECT 1 FROM exercices WHERE societe_id = ? AND valide_jusqu_au IS NOT NULL", {societe_id}))
    return std::nullopt;
  auto l = c.premiere("SELECT MIN(e.date_ecriture) FROM ecritures e JOIN exercices x ON x.id = e.exercice_id WHERE "
                      "e.societe_id = ? AND e.import_batch_id = ? AND e.numero_validation IS NULL AND "
                      "e.date_ecriture <= x.valide_jusqu_au",
                      {societe_id, batch_id});
  if (!l || (*l)[0].est_nul()) return std::nullopt;
  const auto jour = l->get<std::chrono::year_month_day>(0);
  auto refus = refus_periode(c, p, societe_id, {jour});
  if (!refus) return std::nullopt;
  return "Ligne(s) du " + date_fr(jour) + " : " + *refus;
}

std::chrono::year_month_day premier_jour_ouvert(db::Connexion& c, const db::Portee& p, int64_t societe_id,
                                                std::chrono::year_month_day jour) {
  using namespace std::chrono;
  // Each turn moves past a locked month or a validated stretch; a few dozen cover any real book.
  for (int tour = 0; tour < 120; ++tour) {
    if (mois_verrouille(c, p, societe_id, jour)) {
      jour = premier_du_mois(jour) + months{1};
      continue;
    }
    auto ex = exercice_couvrant(c, societe_id, jour);
    if (ex && ex->valide_jusqu_au && jour <= *ex->valide_jusqu_au) {
      jour = year_month_day(sys_days(*ex->valide_jusqu_au) + days{1});
      continue;
    }
    break;
  }
  return jour;
}

std::string message_periode_validee(std::chrono::year_month_day jour, std::chrono::year_month_day valide_jusqu_au,
                                    std::chrono::year_month_day premier_ouvert) {
  return "Les écritures de l'exercice sont validées jusqu'au " + date_fr(valide_jusqu_au) +
         " : une nouvelle écriture ne peut plus être datée du " + date_fr(jour) +
         ", ce qui la placerait avant des écritures déjà numérotées. Premier jour ouvert : " + date_fr(premier_ouvert) +
         ".";
}

std::optional<std::string> refus_periode_ecritures(db::Connexion& c, const db::Portee& p, int64_t societe_id,
                                                   const std::vector<int64_t>& ecriture_ids) {
  if (ecriture_ids.empty() || !c.premiere("SELECT 1 FROM periodes_verrouillees WHERE societe_id = ?", {societe_id}))
    return std::nullopt;
  (void)p;
  for (std::size_t debut = 0; debut < ecriture_ids.size(); debut += 500) {
    std::vector<int64_t> lot(ecriture_ids.begin() + debut,
                             ecriture_ids.begin() + std::min(ecriture_ids.size(), debut + 500));
    db::Params params{societe_id};
    const std::string in = marques_in(lot, params);
    auto l = c.premiere("SELECT MIN(v.mois) FROM ecritures e JOIN periodes_verrouillees v ON v.societe_id = e.societe_id "
                        "WHERE e.societe_id = ? AND e.id IN " + in + " AND v.mois <= e.date_ecriture AND "
                        "e.date_ecriture < " + std::string(c.dialecte() == db::Dialecte::SQLite
                                                               ? "date(v.mois, '+1 month')"
                                                               : "(v.mois + interval '1 month')"),
                        params);
    if (l && !(*l)[0].est_nul())
      return db::message_periode_verrouillee(db::date_vers_texte(l->get<std::chrono::year_month_day>(0)));
  }
  return std::nullopt;
}

std::vector<PeriodeVerrouillee> periodes_verrouillees(db::Connexion& c, const db::Portee& p, int64_t societe_id) {
  return db::lister<PeriodeVerrouillee>(c, p, "societe_id = ?", {societe_id}, "mois DESC");
}

ResultatModele verrouiller_mois(db::Connexion& c, const db::Portee& p, int64_t societe_id,
                                std::chrono::year_month_day jour, std::optional<int64_t> utilisateur_id,
                                const std::string& origine) {
  if (mois_verrouille(c, p, societe_id, jour))
    return ResultatModele::refus("Le mois de " + nom_du_mois(jour) + " est déjà verrouillé.");
  PeriodeVerrouillee v;
  v.societe_id = societe_id;
  v.mois = premier_du_mois(jour);
  v.utilisateur_id = utilisateur_id;
  v.origine = origine;
  db::inserer(c, p, v);
  return ResultatModele::reussi();
}

ResultatModele deverrouiller_mois(db::Connexion& c, const db::Portee& p, int64_t societe_id,
                                  std::chrono::year_month_day jour, const std::string& motif) {
  if (sans_blancs(motif).empty()) return ResultatModele::refus("Le champ « Motif » est obligatoire.");
  if (!mois_verrouille(c, p, societe_id, jour))
    return ResultatModele::refus("Le mois de " + nom_du_mois(jour) + " n'est pas verrouillé.");
  c.executer("DELETE FROM periodes_verrouillees WHERE societe_id = ? AND mois = ?", {societe_id, premier_du_mois(jour)});
  return ResultatModele::reussi();
}

namespace {

// The rows of each field that the one row of a creation stands for, in the order the triggers
// write them: the entry's fields, then each line's (by id), the fields not set left out. A row
// whose values cannot be read is kept as it is.
void deplier_creation(const HistoriqueEcriture& h, std::vector<HistoriqueEcriture>& r) {
  const auto valeurs = nlohmann::json::parse(h.apres.value_or(""), nullptr, false);
  if (!valeurs.is_object() || !valeurs.contains(CLE_LIGNES_CREEES) || !valeurs[CLE_LIGNES_CREEES].is_array()) {
    r.push_back(h);
    return;
  }
  auto champs = [&](const nlohmann::json& v, const std::vector<std::string>& noms, std::optional<int64_t> ligne) {
    for (const auto& nom : noms) {
      auto it = v.find(nom);
      if (it == v.end() || !it->is_string()) continue;
      HistoriqueEcriture x = h;
      x.ligne_id = ligne;
      x.champ = nom;
      x.apres = it->get<std::string>();
      r.push_back(std::move(x));
    }
  };
  champs(valeurs, champs_ecriture(), std::nullopt);
  std::vector<const nlohmann::json*> lignes;
  for (const auto& l : valeurs[CLE_LIGNES_CREEES])
    if (l.is_object() && l.contains("id") && l["id"].is_number_integer()) lignes.push_back(&l);
  auto id = [](const nlohmann::json* l) { return l->at("id").get<int64_t>(); };
  std::stable_sort(lignes.begin(), lignes.end(), [&](const auto* a, const auto* b) { return id(a) < id(b); });
  for (const auto* l : lignes) champs(*l, champs_ligne(), id(l));
}

}  // namespace

std::vector<HistoriqueEcriture> historique_de_ecriture(db::Connexion& c, const db::Portee& p, int64_t ecriture_id) {
  std::vector<HistoriqueEcriture> r;
  for (auto& h : db::lister<HistoriqueEcriture>(c, p, "(ecriture_id = ? OR (champ = 'ecriture_id' AND avant = ?))",
                                                {ecriture_id, std::to_string(ecriture_id)}, "date_changement, id")) {
    if (h.operation == "creation" && !h.champ && !h.ligne_id) deplier_creation(h, r);
    else r.push_back(std::move(h));
  }
  return r;
}

std::vector<std::pair<int64_t, Horodatage>> dernieres_modifications(db::Connexion& c, const db::Portee& p,
                                                                    const std::vector<int64_t>& ecriture_ids) {
  std::vector<std::pair<int64_t, Horodatage>> r;
  if (ecriture_ids.empty()) return r;
  const auto societe = p.societe_id();
  for (std::size_t debut = 0; debut < ecriture_ids.size(); debut += 500) {
    std::vector<int64_t> lot(ecriture_ids.begin() + debut,
                             ecriture_ids.begin() + std::min(ecriture_ids.size(), debut + 500));
    db::Params params;
    std::string filtre;
    if (societe) {
      filtre = "societe_id = ? AND ";
      params.push_back(*societe);
    }
    const std::string in = marques_in(lot, params);
    // A change is a field changed or a line removed, or a line added later than the entry itself.
    for (const auto& l : c.lignes("SELECT h.ecriture_id, MAX(h.date_changement) FROM historique_ecritures h WHERE " +
                                      filtre + "h.ecriture_id IN " + in +
                                      " AND (h.operation IN ('modification', 'suppression') OR (h.operation = 'creation' "
                                      "AND h.date_changement > (SELECT MIN(d.date_changement) FROM historique_ecritures d "
                                      "WHERE d.ecriture_id = h.ecriture_id AND d.ligne_id IS NULL AND d.operation = "
                                      "'creation'))) GROUP BY h.ecriture_id",
                                  params))
      if (!l[1].est_nul()) r.emplace_back(l.get<int64_t>(0), l.get<Horodatage>(1));
  }
  return r;
}

void noter_import(db::Connexion& c, const db::Portee& p, int64_t societe_id, int64_t batch_id, int64_t nb_ecritures,
                  int64_t nb_lignes, bool annulation) {
  HistoriqueEcriture h;
  h.societe_id = societe_id;
  h.ecriture_id = 0;
  h.operation = "import";
  h.champ = annulation ? "annulation" : "import";
  h.apres = std::to_string(nb_ecritures) + " écriture(s), " + std::to_string(nb_lignes) + " ligne(s)";
  h.utilisateur_id = c.dialecte() == db::Dialecte::SQLite
                         ? c.scalaire<std::optional<int64_t>>("SELECT sorvane_auteur()")
                         : c.scalaire<std::optional<int64_t>>(
                               "SELECT NULLIF(current_setting('sorvane.auteur', true), '')::bigint");
  h.date_changement = maintenant_utc();
  h.import_batch_id = batch_id;
  db::inserer(c, p, h);
}

}  // namespace sorvane
