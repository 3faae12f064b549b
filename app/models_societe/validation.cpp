/*
 * Refuses changes to the record of a validated entry, one whose `numero_validation` is set, and
 * the deletion of that entry or its lines. The refusal is made by database triggers, whose SQL is
 * built here for both dialects and whose error message carries MARQUE_ECRITURE_VALIDEE. The C++
 * side can test an entry beforehand, and recognises the refusal afterwards by that mark.
 * sans_garde_validation lifts the guard while a whole société is deleted.
 */
#include "app/models_societe/validation.hpp"

#include <optional>

namespace sorvane {

namespace {

// The columns of the record of an entry and of a line: a validated entry keeps them as they are.
// `numero` may come back empty from a row written from a struct read before it was numbered (the
// numbering trigger then keeps the old one), and the chain's hash is written once, after the
// number.
const char* const COLONNES_ECRITURE[] = {"societe_id",       "exercice_id", "journal_id", "date_ecriture",
                                         "numero_piece",     "libelle",     "compte_debit_id",
                                         "compte_credit_id", "montant",     "numero_validation",
                                         "date_validation"};
// A column left out of this list can still be updated on a line of a validated entry.
// `ecriture_id` is in it, so moving a line to another entry counts as a change.
const char* const COLONNES_LIGNE[] = {"societe_id", "ecriture_id", "ordre", "compte_id", "libelle",
                                      "piece_1",    "piece_2",     "debit", "credit",    "echeance"};

// Joins one comparison per column with OR. `different` must be a null-safe operator: with a plain
// <>, going from NULL to a value would give NULL and the trigger would not fire. The result has no
// outer parentheses, so a caller combining it with AND has to add them.
template <std::size_t N>
std::string changees(const char* const (&colonnes)[N], const char* different) {
  std::string r;
  for (const char* col : colonnes) {
    if (!r.empty()) r += " OR ";
    r += std::string("NEW.") + col + " " + different + " OLD." + col;
  }
  return r;
}

// For `numero`, 7 to NULL passes, while 7 to 8 and NULL to 7 count as changes. For `empreinte`,
// NULL to a value passes once; after that a new value and a return to NULL both count. The outer
// parentheses keep the ORs together behind the caller's AND.
std::string changement_ecriture(const char* different) {
  return "(" + changees(COLONNES_ECRITURE, different) + " OR (NEW.numero IS NOT NULL AND NEW.numero " + different +
         " OLD.numero) OR (OLD.empreinte IS NOT NULL AND NEW.empreinte " + different + " OLD.empreinte))";
}

// The transaction-local setting that names the société whose books are being deleted whole.
constexpr const char* REGLAGE_SUPPRESSION = "sorvane.suppression_societe";

}  // namespace

// Gives false for an entry that is not found, including one of another société than the scope's,
// just as for a draft. A scope without a société looks the entry up by its id alone.
bool ecriture_validee(db::Connexion& c, const db::Portee& p, int64_t ecriture_id) {
  auto sid = p.societe_id();
  auto l = sid ? c.premiere("SELECT numero_validation FROM ecritures WHERE id = ? AND societe_id = ?", {ecriture_id, *sid})
               : c.premiere("SELECT numero_validation FROM ecritures WHERE id = ?", {ecriture_id});
  return l && !(*l)[0].est_nul();
}

// Lets an unknown id through, as ecriture_validee gives false for it; checking that the entry
// exists is left to the caller.
void exiger_brouillard(db::Connexion& c, const db::Portee& p, int64_t ecriture_id) {
  if (ecriture_validee(c, p, ecriture_id)) throw EcritureValideeError(ecriture_id);
}

// The refusal comes either from exiger_brouillard, as a typed exception, or from a trigger, as a
// database error. The mark is searched for anywhere in the message, so text around it does not
// matter.
bool est_refus_ecriture_validee(const std::exception& e) {
  if (dynamic_cast<const EcritureValideeError*>(&e)) return true;
  auto b = dynamic_cast<const db::ErreurBase*>(&e);
  return b && std::string_view(b->what()).find(MARQUE_ECRITURE_VALIDEE) != std::string_view::npos;
}

// Takes the id from the exception, or reads the digits after the mark: " 482" gives 4, 48, then
// 482. Returns 0 for another error and when no digits follow, as the SQLite triggers raise the
// mark alone.
int64_t ecriture_du_refus(const std::exception& e) {
  if (auto v = dynamic_cast<const EcritureValideeError*>(&e)) return v->ecriture_id;
  if (!est_refus_ecriture_validee(e)) return 0;
  std::string_view m(e.what());
  auto i = m.find(MARQUE_ECRITURE_VALIDEE) + std::string_view(MARQUE_ECRITURE_VALIDEE).size();
  while (i < m.size() && m[i] == ' ') ++i;
  int64_t id = 0;
  // The bound stops the loop before an overflow: an id below 2^58, times 10 plus a digit, stays
  // under 2.9e18 and fits in an int64_t.
  for (; i < m.size() && m[i] >= '0' && m[i] <= '9' && id < (int64_t{1} << 58); ++i) id = id * 10 + (m[i] - '0');
  return id;
}

// The setting exempts only deletions, and only those of the société it names. When it was never
// set, current_setting gives NULL: the equality then does not hold and IS DISTINCT FROM does, so
// both functions still refuse. In the second one the branch on TG_OP matters, since `anciennes`
// exists only for the delete trigger and OLD and NEW only for the row-level update.
std::vector<std::string> fonctions_validation_postgresql() {
  const std::string reglage = REGLAGE_SUPPRESSION;
  return {
      "CREATE OR REPLACE FUNCTION ecriture_validee_refus() RETURNS trigger AS $v$\n"
      "BEGIN\n"
      "  IF TG_OP = 'DELETE' AND current_setting('" + reglage + "', true) = OLD.societe_id::text THEN RETURN OLD; END IF;\n"
      "  RAISE EXCEPTION '" + std::string(MARQUE_ECRITURE_VALIDEE) + " %', OLD.id USING ERRCODE = 'P0001';\n"
      "END $v$ LANGUAGE plpgsql SET search_path FROM CURRENT",
      // The lines of validated entries, looked up once per statement, whatever its number of lines.
      "CREATE OR REPLACE FUNCTION ligne_validee_refus() RETURNS trigger AS $v$\n"
      "DECLARE v bigint;\n"
      "BEGIN\n"
      "  IF TG_OP = 'DELETE' THEN\n"
      "    SELECT e.id INTO v FROM anciennes a JOIN ecritures e ON e.id = a.ecriture_id\n"
      "     WHERE e.numero_validation IS NOT NULL\n"
      "       AND current_setting('" + reglage + "', true) IS DISTINCT FROM a.societe_id::text LIMIT 1;\n"
      "  ELSE\n"
      "    SELECT e.id INTO v FROM ecritures e WHERE e.id IN (OLD.ecriture_id, NEW.ecriture_id)\n"
      "     AND e.numero_validation IS NOT NULL LIMIT 1;\n"
      "  END IF;\n"
      "  IF v IS NOT NULL THEN\n"
      "    RAISE EXCEPTION '" + std::string(MARQUE_ECRITURE_VALIDEE) + " %', v USING ERRCODE = 'P0001';\n"
      "  END IF;\n"
      "  RETURN NULL;\n"
      "END $v$ LANGUAGE plpgsql SET search_path FROM CURRENT"};
}

// The WHEN clause decides, and the body or function refuses without looking again; rewriting a
// validated entry with the same values therefore passes. The mark is pasted between single quotes,
// so it must not contain one.
std::vector<std::string> declencheurs_validation_ecritures(db::Dialecte d) {
  const std::string marque = MARQUE_ECRITURE_VALIDEE;
  if (d == db::Dialecte::SQLite)
    return {"CREATE TRIGGER IF NOT EXISTS trg_ecriture_validee_maj BEFORE UPDATE ON ecritures "
            "WHEN OLD.numero_validation IS NOT NULL AND " + changement_ecriture("IS NOT") +
                " BEGIN SELECT RAISE(ABORT, '" + marque + "'); END",
            "CREATE TRIGGER IF NOT EXISTS trg_ecriture_validee_sup BEFORE DELETE ON ecritures "
            "WHEN OLD.numero_validation IS NOT NULL BEGIN SELECT RAISE(ABORT, '" + marque + "'); END"};
  auto ddl = fonctions_validation_postgresql();
  ddl.push_back("DROP TRIGGER IF EXISTS trg_ecriture_validee_maj ON ecritures");
  ddl.push_back("CREATE TRIGGER trg_ecriture_validee_maj BEFORE UPDATE ON ecritures FOR EACH ROW "
                "WHEN (OLD.numero_validation IS NOT NULL AND " + changement_ecriture("IS DISTINCT FROM") +
                ") EXECUTE FUNCTION ecriture_validee_refus()");
  ddl.push_back("DROP TRIGGER IF EXISTS trg_ecriture_validee_sup ON ecritures");
  ddl.push_back("CREATE TRIGGER trg_ecriture_validee_sup BEFORE DELETE ON ecritures FOR EACH ROW "
                "WHEN (OLD.numero_validation IS NOT NULL) EXECUTE FUNCTION ecriture_validee_refus()");
  return ddl;
}

// An update looks at both the old and the new entry, so a line can be neither taken from a
// validated entry nor moved into one. On PostgreSQL this list does not create ligne_validee_refus:
// the statements of declencheurs_validation_ecritures have to run first.
std::vector<std::string> declencheurs_validation_lignes(db::Dialecte d) {
  const std::string marque = MARQUE_ECRITURE_VALIDEE;
  if (d == db::Dialecte::SQLite)
    return {"CREATE TRIGGER IF NOT EXISTS trg_ligne_validee_maj BEFORE UPDATE ON ecriture_lignes WHEN (" +
                changees(COLONNES_LIGNE, "IS NOT") +
                ") AND EXISTS (SELECT 1 FROM ecritures WHERE id IN (OLD.ecriture_id, NEW.ecriture_id) AND "
                "numero_validation IS NOT NULL) BEGIN SELECT RAISE(ABORT, '" + marque + "'); END",
            "CREATE TRIGGER IF NOT EXISTS trg_ligne_validee_sup BEFORE DELETE ON ecriture_lignes WHEN EXISTS "
            "(SELECT 1 FROM ecritures WHERE id = OLD.ecriture_id AND numero_validation IS NOT NULL) "
            "BEGIN SELECT RAISE(ABORT, '" + marque + "'); END"};
  std::vector<std::string> ddl = {
      "DROP TRIGGER IF EXISTS trg_ligne_validee_maj ON ecriture_lignes",
      "CREATE TRIGGER trg_ligne_validee_maj AFTER UPDATE ON ecriture_lignes FOR EACH ROW WHEN (" +
          changees(COLONNES_LIGNE, "IS DISTINCT FROM") + ") EXECUTE FUNCTION ligne_validee_refus()",
      "DROP TRIGGER IF EXISTS trg_ligne_validee_sup ON ecriture_lignes",
      "CREATE TRIGGER trg_ligne_validee_sup AFTER DELETE ON ecriture_lignes REFERENCING OLD TABLE AS anciennes "
      "FOR EACH STATEMENT EXECUTE FUNCTION ligne_validee_refus()"};
  return ddl;
}

void sans_garde_validation(db::Connexion& c, int64_t societe_id, const std::function<void()>& travail) {
  if (c.dialecte() == db::Dialecte::PostgreSQL) {
    // The last argument makes the setting local to the transaction, so one must already be open;
    // otherwise the setting would end with this statement, before `travail` runs.
    c.executer(std::string("SELECT set_config('") + REGLAGE_SUPPRESSION + "', ?, true)", {std::to_string(societe_id)});
    // On a failure the transaction's rollback takes the setting with it.
    travail();
    // Reset at once, so that later deletions in the same transaction are checked again.
    c.executer(std::string("SELECT set_config('") + REGLAGE_SUPPRESSION + "', '', true)");
    return;
  }
  // A file holds one cabinet's sociétés and has one writer: the triggers are back before the
  // transaction ends, and a failure rolls their removal back with the rest.
  for (const char* t : {"trg_ecriture_validee_maj", "trg_ecriture_validee_sup", "trg_ligne_validee_maj",
                        "trg_ligne_validee_sup"})
    c.executer(std::string("DROP TRIGGER IF EXISTS ") + t);
  auto remettre = [&] {
    for (const auto& ddl : declencheurs_validation_ecritures(db::Dialecte::SQLite)) c.executer(ddl);
    for (const auto& ddl : declencheurs_validation_lignes(db::Dialecte::SQLite)) c.executer(ddl);
  };
  try {
    travail();
  } catch (...) {
    // The triggers are put back before the exception goes on, so a caller that catches it without
    // rolling back still has them.
    remettre();
    throw;
  }
  remettre();
}

}  // namespace sorvane
