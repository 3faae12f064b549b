#include "app/models_societe/import_ecritures_postgresql.hpp"

namespace sorvane {

std::vector<std::pair<std::string, std::vector<std::string>>> fonctions_import_postgresql(const std::string& s,
                                                                                           const std::string& role) {
  // The foreign keys and the insert triggers of the two tables that the batch's checks stand for,
  // as the catalog lists them.
  constexpr const char* CLES =
      "ecriture_lignes.compte_id>comptes,ecriture_lignes.ecriture_id>ecritures,ecriture_lignes.societe_id>societes,"
      "ecritures.compte_credit_id>comptes,ecritures.compte_debit_id>comptes,ecritures.document_id>documents,"
      "ecritures.exercice_id>exercices,ecritures.flag_compte_id>comptes,ecritures.import_batch_id>import_batches,"
      "ecritures.journal_id>journaux,ecritures.societe_id>societes";
  // The history's and the locked months' are stood aside too: the import writes its one row of
  // history itself and has refused the rows of a locked month before (importer_ecritures); the
  // lines' date, and the lettering groups of its lettered lines, are written by the import itself.
  constexpr const char* DECLENCHEURS =
      "trg_date_ligne_ins,trg_ecriture_numero,trg_groupes_lettrage_ins,trg_hist_ecritures_ins,trg_hist_lignes_ins,trg_mvt_ecritures_ins,"
      "trg_mvt_lignes_ins,trg_periode_ecritures,trg_periode_lignes,trg_som_ecritures_ins";
  const std::string tables = "('" + s + ".ecritures'::regclass, '" + s + ".ecriture_lignes'::regclass)";
  // The parents the batch names (`cles`, read from it beforehand), locked as their foreign keys
  // lock them, all of the société.
  auto parents = [&](const std::string& table, const std::string& cles) {
    return "(SELECT count(*) FROM (SELECT 1 FROM " + s + "." + table + " WHERE societe_id = v_societe AND id = ANY (" + cles +
           ") FOR KEY SHARE) x) <> coalesce(cardinality(" + cles + "), 0)";
  };
  auto colonnes = [&](const std::string& table) {
    return "(SELECT string_agg(quote_ident(attname), ', ' ORDER BY attnum) FROM pg_attribute WHERE attrelid = '" + s +
           "." + table + "'::regclass AND attnum > 0 AND NOT attisdropped)";
  };
  // The same columns as read from the batch, its numbers turned into the keys `cles` names.
  auto selection = [&](const std::string& table, const std::string& cles) {
    return "(SELECT string_agg(CASE attname " + cles + " ELSE 'x.' || quote_ident(attname) END, ', ' ORDER BY attnum) "
           "FROM pg_attribute WHERE attrelid = '" + s + "." + table + "'::regclass AND attnum > 0 AND NOT attisdropped)";
  };
  std::vector<std::pair<std::string, std::vector<std::string>>> r;
  r.push_back(
      {"preparer_import_ecritures",
       {"CREATE OR REPLACE FUNCTION " + s + ".preparer_import_ecritures() RETURNS void LANGUAGE plpgsql SECURITY DEFINER "
        "SET search_path = " + s + ", pg_temp AS $f$ BEGIN "
        // Made by the owner, so the caller can only add rows to them (no rule, trigger or policy
        // of its own that the owner would then run).
        "IF to_regclass('pg_temp.import_ecritures') IS NULL THEN "
        "CREATE TEMPORARY TABLE import_ecritures (LIKE " + s + ".ecritures INCLUDING DEFAULTS) ON COMMIT DROP; "
        "GRANT INSERT ON pg_temp.import_ecritures TO " + role + "; END IF; "
        "IF to_regclass('pg_temp.import_lignes') IS NULL THEN "
        "CREATE TEMPORARY TABLE import_lignes (LIKE " + s + ".ecriture_lignes INCLUDING DEFAULTS) ON COMMIT DROP; "
        "GRANT INSERT ON pg_temp.import_lignes TO " + role + "; END IF; END $f$",
        "REVOKE ALL ON FUNCTION " + s + ".preparer_import_ecritures() FROM PUBLIC",
        "GRANT EXECUTE ON FUNCTION " + s + ".preparer_import_ecritures() TO " + role}});
  r.push_back(
      {"inserer_import_ecritures",
       {"CREATE OR REPLACE FUNCTION " + s + ".inserer_import_ecritures() RETURNS void LANGUAGE plpgsql SECURITY DEFINER "
        "SET search_path = " + s + ", pg_temp AS $f$ DECLARE "
        "v_societe integer := " + s + ".societe_courante(); "
        "v_e regclass := to_regclass('pg_temp.import_ecritures'); v_l regclass := to_regclass('pg_temp.import_lignes'); "
        "v_ancien text := current_setting('session_replication_role'); v_rapide boolean; "
        "v_n_e bigint; v_n_l bigint; v_suivis boolean; v_dans_lot boolean; v_refus boolean; v_cles_e bigint[]; "
        "v_exercices bigint[]; v_journaux bigint[]; v_lots bigint[]; v_comptes bigint[]; "
        "v_seq_e regclass := pg_get_serial_sequence('" + s + ".ecritures', 'id'); "
        "v_seq_l regclass := pg_get_serial_sequence('" + s + ".ecriture_lignes', 'id'); "
        "BEGIN "
        "IF v_societe IS NULL THEN RAISE EXCEPTION 'import d''écritures sans société courante' USING ERRCODE = '42501'; END IF; "
        "IF current_setting('sorvane.mouvements_en_masse', true) IS DISTINCT FROM 'on' THEN "
        "RAISE EXCEPTION 'import d''écritures sans tenue des mouvements en masse' USING ERRCODE = '55000'; END IF; "
        "IF v_e IS NULL OR v_l IS NULL OR (SELECT count(*) FROM pg_class k WHERE k.oid IN (v_e, v_l) AND k.relkind = 'r' "
        "AND k.relnamespace = pg_my_temp_schema() AND k.relowner = (SELECT oid FROM pg_roles WHERE rolname = current_user)) <> 2 THEN "
        "RAISE EXCEPTION 'tables d''import introuvables ou d''un autre propriétaire' USING ERRCODE = '42501'; END IF; "
        // One pass over each table of the batch gathers what the checks below need: rows of
        // another société or incomplete, its numbering, and the parents it names (few per batch).
        "SELECT coalesce(bool_or(societe_id IS DISTINCT FROM v_societe OR numero IS NULL OR compte_debit_id IS NOT NULL "
        "OR compte_credit_id IS NOT NULL OR document_id IS NOT NULL OR flag_compte_id IS NOT NULL), false), "
        "count(*), count(*) = 0 OR (min(id) = 1 AND max(id) = count(*)), "
        "array_agg(DISTINCT exercice_id) FILTER (WHERE exercice_id IS NOT NULL), "
        "array_agg(DISTINCT journal_id) FILTER (WHERE journal_id IS NOT NULL), "
        "array_agg(DISTINCT import_batch_id) FILTER (WHERE import_batch_id IS NOT NULL) "
        "INTO v_refus, v_n_e, v_suivis, v_exercices, v_journaux, v_lots FROM pg_temp.import_ecritures; "
        // Numbered so, and with no number twice (the primary key refuses it), the entries hold
        // every number from 1 to their count: a line's entry is in the batch when its number is.
        "SELECT v_refus OR coalesce(bool_or(societe_id IS DISTINCT FROM v_societe), false), count(*), "
        "v_suivis AND (count(*) = 0 OR (min(id) = 1 AND max(id) = count(*))), "
        "coalesce(min(ecriture_id) >= 1 AND max(ecriture_id) <= v_n_e, true), "
        "array_agg(DISTINCT compte_id) FILTER (WHERE compte_id IS NOT NULL) "
        "INTO v_refus, v_n_l, v_suivis, v_dans_lot, v_comptes FROM pg_temp.import_lignes; "
        // The policies' condition, which binds no owner, and what the import never writes.
        "IF v_refus THEN "
        "RAISE EXCEPTION 'lot d''import refusé : ligne d''une autre société ou incomplète' USING ERRCODE = '42501'; END IF; "
        // The batch's numbers, 1 to its size in each table, are where its keys are taken.
        "IF NOT v_suivis THEN "
        "RAISE EXCEPTION 'lot d''import refusé : lignes mal numérotées' USING ERRCODE = '42501'; END IF; "
        "v_rapide := has_parameter_privilege(current_user, 'session_replication_role', 'SET') "
        "AND (SELECT string_agg(r.relname || '.' || a.attname || '>' || f.relname, ',' ORDER BY r.relname, a.attname) "
        "FROM pg_constraint k JOIN pg_class r ON r.oid = k.conrelid JOIN pg_class f ON f.oid = k.confrelid "
        "JOIN pg_attribute a ON a.attrelid = k.conrelid AND a.attnum = ANY (k.conkey) "
        "WHERE k.contype = 'f' AND k.conrelid IN " + tables + ") IS NOT DISTINCT FROM '" + CLES + "' "
        "AND (SELECT string_agg(t.tgname, ',' ORDER BY t.tgname) FROM pg_trigger t WHERE t.tgrelid IN " + tables +
        " AND NOT t.tgisinternal AND t.tgenabled <> 'D' AND (t.tgtype & 4) <> 0) IS NOT DISTINCT FROM '" + DECLENCHEURS + "'; "
        "IF v_rapide THEN "
        "IF (SELECT count(*) FROM (SELECT 1 FROM " + s + ".societes WHERE id = v_societe FOR KEY SHARE) x) <> 1 "
        "OR " + parents("exercices", "v_exercices") + " OR " + parents("journaux", "v_journaux") +
        " OR " + parents("import_batches", "v_lots") + " OR " + parents("comptes", "v_comptes") + " OR NOT v_dans_lot THEN "
        "RAISE EXCEPTION 'lot d''import refusé : compte, journal, exercice ou écriture introuvable' USING ERRCODE = '23503'; "
        "END IF; "
        "END IF; "
        // A number repeated among the entries would take one key twice: the primary key refuses
        // it. The lines' keys are taken as they are written, no line naming another by its number.
        "v_cles_e := ARRAY(SELECT nextval(v_seq_e) FROM generate_series(1, v_n_e)); "
        "IF v_rapide THEN PERFORM set_config('session_replication_role', 'replica', true); END IF; "
        "EXECUTE format('INSERT INTO " + s + ".ecritures (%s) SELECT %s FROM pg_temp.import_ecritures x', " +
        colonnes("ecritures") + ", " + selection("ecritures", "WHEN 'id' THEN '$1[x.id]'") + ") USING v_cles_e; "
        "EXECUTE format('INSERT INTO " + s + ".ecriture_lignes (%s) SELECT %s FROM pg_temp.import_lignes x', " +
        colonnes("ecriture_lignes") + ", " +
        // A line carries its entry's date, also on the path where no trigger runs.
        selection("ecriture_lignes", "WHEN 'id' THEN 'nextval($1)' WHEN 'ecriture_id' THEN '$2[x.ecriture_id]' "
                                     "WHEN 'date_ecriture' THEN 'coalesce(x.date_ecriture, (SELECT ie.date_ecriture FROM "
                                     "pg_temp.import_ecritures ie WHERE ie.id = x.ecriture_id))'") +
        ") USING v_seq_l, v_cles_e; "
        "IF v_rapide THEN PERFORM set_config('session_replication_role', v_ancien, true); END IF; "
        // The lettering groups of the batch's lettered lines, which their trigger did not write on
        // the path where none runs.
        "IF v_rapide THEN PERFORM " + s + ".groupes_lettrage_refaire(g_s, g_k, g_c) FROM (SELECT array_agg(societe_id) "
        "AS g_s, array_agg(compte_id) AS g_k, array_agg(lettrage) AS g_c FROM pg_temp.import_lignes WHERE lettrage IS "
        "NOT NULL AND lettrage <> '') x WHERE g_s IS NOT NULL; END IF; "
        "TRUNCATE pg_temp.import_ecritures, pg_temp.import_lignes; "
        "END $f$",
        "REVOKE ALL ON FUNCTION " + s + ".inserer_import_ecritures() FROM PUBLIC",
        "GRANT EXECUTE ON FUNCTION " + s + ".inserer_import_ecritures() TO " + role}});
  return r;
}

}  // namespace sorvane
