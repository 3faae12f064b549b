#include "app/imports/insertion_postgresql.hpp"

#include "app/db/mapper.hpp"
#include "app/db/sql.hpp"

namespace sorvane::imports {

namespace {

// Lines per batch: a batch's rows are a few megabytes of text, and the temporary tables stay
// within the server's buffers for them.
constexpr std::size_t LIGNES_PAR_LOT = 50000;

// One value in COPY's text form: \N for NULL, otherwise the text the server reads for the
// column's type, with the characters COPY gives a meaning to escaped.
void ajouter_valeur(std::string& s, const db::Valeur& v) {
  if (v.est_nul()) {
    s += "\\N";
    return;
  }
  const std::string t = v.texte();
  std::size_t debut = 0;
  for (auto i = t.find_first_of("\\\t\n\r"); i != std::string::npos; i = t.find_first_of("\\\t\n\r", debut)) {
    s.append(t, debut, i - debut);
    s += '\\';
    s += t[i] == '\t' ? 't' : t[i] == '\n' ? 'n' : t[i] == '\r' ? 'r' : '\\';
    debut = i + 1;
  }
  s.append(t, debut);
}

// The columns a batch writes, and their rows in COPY's text form. The tenant column is filled
// and checked as every insert of the mapper does.
template <class T>
struct Copie {
  std::string colonnes, donnees;
  Copie(const db::ContexteLocataire* ctx, const db::Portee& p, std::vector<T>& rows) {
    const auto& t = T::table();
    for (const auto& d : t.definitions()) colonnes += (colonnes.empty() ? "" : ", ") + db::guillemets(d.nom);
    donnees.reserve(rows.size() * 128);
    for (T& o : rows) {
      db::detail::remplir_tenant(p, ctx, o);
      bool premiere = true;
      for (const auto& v : t.valeurs(o)) {
        if (!std::exchange(premiere, false)) donnees += '\t';
        ajouter_valeur(donnees, v);
      }
      donnees += '\n';
    }
  }
};

}  // namespace

LotPostgresql::LotPostgresql(const Cible& cible, InsertionsEnMasse& masse) : cible_(cible), masse_(masse) {
  if (const auto* ctx = cible.c.contexte_filtre()) filtre_ = *ctx;
}

void LotPostgresql::ajouter(Ecriture e, std::vector<EcritureLigne> lignes) {
  masse_.compter(e, lignes);
  // Numbers of the batch, from 1: the function gives the keys.
  e.id = static_cast<int64_t>(ecritures_.size()) + 1;
  for (auto& l : lignes) {
    l.id = static_cast<int64_t>(lignes_.size()) + 1;
    l.ecriture_id = e.id;
    lignes_.push_back(std::move(l));
  }
  ecritures_.push_back(std::move(e));
  if (lignes_.size() >= LIGNES_PAR_LOT) vider();
}

void LotPostgresql::vider() {
  if (ecritures_.empty()) return;
  const auto p = cible_.portee();
  const auto* ctx = filtre_ ? &*filtre_ : nullptr;
  Copie<Ecriture> e(ctx, p, ecritures_);
  Copie<EcritureLigne> l(ctx, p, lignes_);
  ecritures_.clear();
  lignes_.clear();
  const bool preparer = !std::exchange(tables_pretes_, true);
  envoi_.confier([&c = cible_.c, preparer, e = std::move(e), l = std::move(l)] {
    if (preparer) c.executer("SELECT preparer_import_ecritures()");
    c.copier("COPY pg_temp.import_ecritures (" + e.colonnes + ") FROM STDIN", e.donnees);
    c.copier("COPY pg_temp.import_lignes (" + l.colonnes + ") FROM STDIN", l.donnees);
    c.executer("SELECT inserer_import_ecritures()");
  });
}

std::vector<std::pair<std::string, std::vector<std::string>>> fonctions_import_postgresql(const std::string& s,
                                                                                           const std::string& role) {
  // The foreign keys and the insert triggers of the two tables that the batch's checks stand for,
  // as the catalog lists them.
  constexpr const char* CLES =
      "ecriture_lignes.compte_id>comptes,ecriture_lignes.ecriture_id>ecritures,ecriture_lignes.societe_id>societes,"
      "ecritures.compte_credit_id>comptes,ecritures.compte_debit_id>comptes,ecritures.document_id>documents,"
      "ecritures.exercice_id>exercices,ecritures.flag_compte_id>comptes,ecritures.import_batch_id>import_batches,"
      "ecritures.journal_id>journaux,ecritures.societe_id>societes";
  constexpr const char* DECLENCHEURS = "trg_ecriture_numero,trg_mvt_ecritures_ins,trg_mvt_lignes_ins,trg_som_ecritures_ins";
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
        "v_n_e bigint; v_n_l bigint; v_suivis boolean; v_dans_lot boolean; v_cles_e bigint[]; v_cles_l bigint[]; "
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
        // Tables of the transaction have no statistics of their own: without them the planner
        // would join the batch's lines and entries row by row. The first batch's serve the next
        // ones, of the same shape.
        "IF current_setting('sorvane.import_analyse', true) IS DISTINCT FROM 'on' THEN "
        "ANALYZE pg_temp.import_ecritures; ANALYZE pg_temp.import_lignes; "
        "PERFORM set_config('sorvane.import_analyse', 'on', true); END IF; "
        // The policies' condition, which binds no owner, and what the import never writes.
        "IF EXISTS (SELECT 1 FROM pg_temp.import_ecritures WHERE societe_id IS DISTINCT FROM v_societe OR numero IS NULL "
        "OR compte_debit_id IS NOT NULL OR compte_credit_id IS NOT NULL OR document_id IS NOT NULL OR flag_compte_id IS NOT NULL) "
        "OR EXISTS (SELECT 1 FROM pg_temp.import_lignes WHERE societe_id IS DISTINCT FROM v_societe) THEN "
        "RAISE EXCEPTION 'lot d''import refusé : ligne d''une autre société ou incomplète' USING ERRCODE = '42501'; END IF; "
        // The batch's numbers, 1 to its size in each table, are where its keys are taken.
        "SELECT count(*), count(*) = 0 OR (min(id) = 1 AND max(id) = count(*)) INTO v_n_e, v_suivis FROM pg_temp.import_ecritures; "
        // Numbered so, and with no number twice (the primary key refuses it), the entries hold
        // every number from 1 to their count: a line's entry is in the batch when its number is.
        "IF v_suivis THEN SELECT count(*), count(*) = 0 OR (min(id) = 1 AND max(id) = count(*)), "
        "coalesce(min(ecriture_id) >= 1 AND max(ecriture_id) <= v_n_e, true) INTO v_n_l, v_suivis, v_dans_lot "
        "FROM pg_temp.import_lignes; END IF; "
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
        // One pass over each table: the batch's entries name few parents.
        "SELECT array_agg(DISTINCT exercice_id) FILTER (WHERE exercice_id IS NOT NULL), "
        "array_agg(DISTINCT journal_id) FILTER (WHERE journal_id IS NOT NULL), "
        "array_agg(DISTINCT import_batch_id) FILTER (WHERE import_batch_id IS NOT NULL) INTO v_exercices, v_journaux, v_lots "
        "FROM (SELECT DISTINCT exercice_id, journal_id, import_batch_id FROM pg_temp.import_ecritures) d; "
        "SELECT array_agg(compte_id) INTO v_comptes "
        "FROM (SELECT DISTINCT compte_id FROM pg_temp.import_lignes WHERE compte_id IS NOT NULL) d; "
        "IF (SELECT count(*) FROM (SELECT 1 FROM " + s + ".societes WHERE id = v_societe FOR KEY SHARE) x) <> 1 "
        "OR " + parents("exercices", "v_exercices") + " OR " + parents("journaux", "v_journaux") +
        " OR " + parents("import_batches", "v_lots") + " OR " + parents("comptes", "v_comptes") + " OR NOT v_dans_lot THEN "
        "RAISE EXCEPTION 'lot d''import refusé : compte, journal, exercice ou écriture introuvable' USING ERRCODE = '23503'; "
        "END IF; "
        "END IF; "
        // A number repeated in a table would take one key twice: the primary key refuses it.
        "v_cles_e := ARRAY(SELECT nextval(v_seq_e) FROM generate_series(1, v_n_e)); "
        "v_cles_l := ARRAY(SELECT nextval(v_seq_l) FROM generate_series(1, v_n_l)); "
        "IF v_rapide THEN PERFORM set_config('session_replication_role', 'replica', true); END IF; "
        "EXECUTE format('INSERT INTO " + s + ".ecritures (%s) SELECT %s FROM pg_temp.import_ecritures x', " +
        colonnes("ecritures") + ", " + selection("ecritures", "WHEN 'id' THEN '$1[x.id]'") + ") USING v_cles_e; "
        "EXECUTE format('INSERT INTO " + s + ".ecriture_lignes (%s) SELECT %s FROM pg_temp.import_lignes x', " +
        colonnes("ecriture_lignes") + ", " +
        selection("ecriture_lignes", "WHEN 'id' THEN '$1[x.id]' WHEN 'ecriture_id' THEN '$2[x.ecriture_id]'") +
        ") USING v_cles_l, v_cles_e; "
        "IF v_rapide THEN PERFORM set_config('session_replication_role', v_ancien, true); END IF; "
        "TRUNCATE pg_temp.import_ecritures, pg_temp.import_lignes; "
        "END $f$",
        "REVOKE ALL ON FUNCTION " + s + ".inserer_import_ecritures() FROM PUBLIC",
        "GRANT EXECUTE ON FUNCTION " + s + ".inserer_import_ecritures() TO " + role}});
  return r;
}

}  // namespace sorvane::imports
