#include "app/models_societe/mouvements.hpp"

#include <map>
#include <optional>
#include <stdexcept>
#include <tuple>

namespace sorvane {

namespace {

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

}  // namespace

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
      "CREATE OR REPLACE FUNCTION mvt_lignes_ajoutees() RETURNS trigger AS $mvt$ BEGIN " +
          ajout("SELECT e.societe_id, e.exercice_id, e.journal_id, n.compte_id, e.date_ecriture, "
                "SUM(COALESCE(n.debit, 0))::bigint, SUM(COALESCE(n.credit, 0))::bigint, COUNT(*)::bigint "
                "FROM nouvelles n JOIN ecritures e ON e.id = n.ecriture_id WHERE n.compte_id IS NOT NULL "
                "GROUP BY e.societe_id, e.exercice_id, e.journal_id, n.compte_id, e.date_ecriture") +
          " RETURN NULL; END $mvt$ LANGUAGE plpgsql SET search_path FROM CURRENT",
      "CREATE OR REPLACE FUNCTION mvt_lignes_supprimees() RETURNS trigger AS $mvt$ BEGIN " +
          ajout("SELECT e.societe_id, e.exercice_id, e.journal_id, a.compte_id, e.date_ecriture, "
                "-SUM(COALESCE(a.debit, 0))::bigint, -SUM(COALESCE(a.credit, 0))::bigint, -COUNT(*)::bigint "
                "FROM anciennes a JOIN ecritures e ON e.id = a.ecriture_id WHERE a.compte_id IS NOT NULL "
                "GROUP BY e.societe_id, e.exercice_id, e.journal_id, a.compte_id, e.date_ecriture") +
          " DELETE FROM mouvements_journaliers m USING (SELECT DISTINCT e.societe_id, e.exercice_id, e.journal_id, "
          "a.compte_id, e.date_ecriture FROM anciennes a JOIN ecritures e ON e.id = a.ecriture_id) k "
          "WHERE m.nb_lignes = 0 AND m.societe_id = k.societe_id AND m.exercice_id = k.exercice_id "
          "AND m.journal_id = k.journal_id AND m.compte_id = k.compte_id AND m.date_mouvement = k.date_ecriture;"
          " RETURN NULL; END $mvt$ LANGUAGE plpgsql SET search_path FROM CURRENT",
      "CREATE OR REPLACE FUNCTION mvt_ecritures_ajoutees() RETURNS trigger AS $mvt$ BEGIN " +
          ajout("SELECT societe_id, exercice_id, journal_id, compte_id, date_ecriture, SUM(d)::bigint, SUM(c)::bigint, "
                "COUNT(*)::bigint FROM (SELECT societe_id, exercice_id, journal_id, compte_debit_id AS compte_id, "
                "date_ecriture, montant AS d, 0 AS c FROM nouvelles WHERE compte_debit_id IS NOT NULL UNION ALL "
                "SELECT societe_id, exercice_id, journal_id, compte_credit_id, date_ecriture, 0, montant FROM nouvelles "
                "WHERE compte_credit_id IS NOT NULL) s GROUP BY societe_id, exercice_id, journal_id, compte_id, "
                "date_ecriture") +
          " RETURN NULL; END $mvt$ LANGUAGE plpgsql SET search_path FROM CURRENT",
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

}  // namespace

const db::Table<MouvementJournalier>& MouvementJournalier::table() {
  using M = MouvementJournalier;
  static const db::Table<M> t = [] {
    db::Table<M> t{"mouvements_journaliers",
                   db::Tenant::societe("societe_id"),
                   {
                       db::cle("id", &M::id),
                       db::colonne("societe_id", &M::societe_id).non_nul(),
                       db::colonne("exercice_id", &M::exercice_id).non_nul(),
                       db::colonne("journal_id", &M::journal_id).non_nul(),
                       db::colonne("compte_id", &M::compte_id).non_nul(),
                       db::colonne("date_mouvement", &M::date_mouvement).non_nul(),
                       db::colonne("debit", &M::debit).non_nul().defaut(0),
                       db::colonne("credit", &M::credit).non_nul().defaut(0),
                       db::colonne("nb_lignes", &M::nb_lignes).non_nul().defaut(0),
                   },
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

InsertionsEnMasse::InsertionsEnMasse(db::Connexion& c) : c_(c) {
  if (!c.en_transaction())
    throw std::logic_error("les déclencheurs des mouvements ne se suspendent que dans une transaction");
  if (c.dialecte() != db::Dialecte::SQLite) return;
  derniere_ecriture_ = c.scalaire<std::optional<int64_t>>("SELECT MAX(id) FROM ecritures").value_or(0);
  derniere_ligne_ = c.scalaire<std::optional<int64_t>>("SELECT MAX(id) FROM ecriture_lignes").value_or(0);
  c.executer("DROP TRIGGER IF EXISTS trg_mvt_lignes_ins");
  c.executer("DROP TRIGGER IF EXISTS trg_mvt_ecritures_ins");
  actif_ = true;
}

void InsertionsEnMasse::compter(const Ecriture& e, const std::vector<EcritureLigne>& lignes) {
  if (!actif_) return;
  ++ecritures_comptees_;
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

void InsertionsEnMasse::terminer() {
  if (!actif_) return;
  actif_ = false;
  if (c_.scalaire<int64_t>("SELECT COUNT(*) FROM ecritures WHERE id > ?", {derniere_ecriture_}) != ecritures_comptees_ ||
      c_.scalaire<int64_t>("SELECT COUNT(*) FROM ecriture_lignes WHERE id > ?", {derniere_ligne_}) != lignes_comptees_)
    throw std::logic_error("des écritures ont été écrites sans que leurs mouvements soient comptés");
  // Many keys per statement, within the databases' limit on parameters.
  constexpr std::size_t PAR_REQUETE = 2000;
  auto it = sommes_.begin();
  while (it != sommes_.end()) {
    std::string sql = "INSERT INTO mouvements_journaliers (" + std::string(COLONNES) + ") VALUES ";
    db::Params params;
    for (std::size_t n = 0; n < PAR_REQUETE && it != sommes_.end(); ++n, ++it) {
      const auto& [cle, v] = *it;
      sql += n ? ", (?, ?, ?, ?, ?, ?, ?, ?)" : "(?, ?, ?, ?, ?, ?, ?, ?)";
      params.insert(params.end(), {std::get<0>(cle), std::get<1>(cle), std::get<2>(cle), std::get<3>(cle),
                                   std::chrono::year_month_day(std::get<4>(cle)), v[0], v[1], v[2]});
    }
    c_.executer(sql + CONFLIT, params);
  }
  sommes_.clear();
  c_.executer(declencheur_lignes_ins());
  c_.executer(declencheur_ecritures_ins());
}

void reconstruire_mouvements(db::Connexion& c, int64_t societe_id) {
  c.executer("DELETE FROM mouvements_journaliers WHERE societe_id = ?", {societe_id});
  c.executer("INSERT INTO mouvements_journaliers (" + std::string(COLONNES) + ") " + sommes_groupees(),
             {societe_id, societe_id, societe_id});
  c.executer("DELETE FROM mouvements_journaliers WHERE societe_id = ? AND nb_lignes = 0", {societe_id});
}

std::vector<std::string> ecarts_mouvements(db::Connexion& c, int64_t societe_id) {
  using Cle = std::tuple<int64_t, int64_t, int64_t, std::string>;
  using Valeurs = std::tuple<int64_t, int64_t, int64_t>;
  std::map<Cle, Valeurs> attendu, tenu;
  for (const auto& l : c.lignes(sommes_groupees(), {societe_id, societe_id, societe_id}))
    if (l.get<int64_t>(7) != 0)
      attendu[{l.get<int64_t>(1), l.get<int64_t>(2), l.get<int64_t>(3), l.get<std::string>(4)}] = {
          l.get<int64_t>(5), l.get<int64_t>(6), l.get<int64_t>(7)};
  for (const auto& l : c.lignes("SELECT exercice_id, journal_id, compte_id, date_mouvement, debit, credit, nb_lignes "
                                "FROM mouvements_journaliers WHERE societe_id = ?",
                                {societe_id}))
    tenu[{l.get<int64_t>(0), l.get<int64_t>(1), l.get<int64_t>(2), l.get<std::string>(3)}] = {
        l.get<int64_t>(4), l.get<int64_t>(5), l.get<int64_t>(6)};
  std::vector<std::string> ecarts;
  auto texte = [](const Cle& k, const Valeurs& v) {
    return "exercice " + std::to_string(std::get<0>(k)) + ", journal " + std::to_string(std::get<1>(k)) +
           ", compte " + std::to_string(std::get<2>(k)) + ", " + std::get<3>(k) + " : " +
           std::to_string(std::get<0>(v)) + "/" + std::to_string(std::get<1>(v)) + "/" +
           std::to_string(std::get<2>(v));
  };
  for (const auto& [k, v] : attendu) {
    auto it = tenu.find(k);
    if (it == tenu.end()) ecarts.push_back("absent : " + texte(k, v));
    else if (it->second != v) ecarts.push_back("différent : " + texte(k, it->second) + " au lieu de " + texte(k, v));
  }
  for (const auto& [k, v] : tenu)
    if (!attendu.count(k)) ecarts.push_back("en trop : " + texte(k, v));
  return ecarts;
}

}  // namespace sorvane
