#include "app/societes/migrations_societe.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/db/creation_index.hpp"
#include "app/db/migrations.hpp"
#include "app/db/schema.hpp"
#include "app/db/sql.hpp"
#include "app/facturation/elements_dgi.hpp"
#include "app/models_societe/appartenance.hpp"
#include "app/models_societe/ecritures.hpp"
#include "app/models_societe/mouvements.hpp"
#include "app/models_societe/resumes_en_masse.hpp"
#include "app/models_societe/sommes_ecritures.hpp"
#include "app/models_societe/societe.hpp"
#include "app/models_societe/validation.hpp"
#include "app/paie/stockage.hpp"
#include "app/societes/consultation_externe.hpp"

namespace sorvane {

namespace {

// What the steps of one migration leave to the later ones.
struct EtatMigration {
  // Every summary, the entry counts and simple sums included, was rebuilt from the books by a
  // step of this migration: a later step has none of them to fill again.
  bool resumes_refaits = false;
  // The file, and the rows the migrating connection had changed before the migration (SQLite's
  // total_changes()); none when it began inside a transaction of the caller's.
  std::string chemin;
  std::optional<int64_t> changements_avant;
};

// Every société's movements and summaries rebuilt from its books. While the migrating connection
// has changed no row yet (only tables, columns and indexes), a second connection to the file sees
// the very same entries and lines, since the migration holds the file's write lock from its
// beginning and so nothing was committed since: it reads the lines while the migrating one reads
// the entries. Otherwise, or when it cannot be opened, everything is read on the one connection.
void refaire_les_resumes(db::Connexion& c, const EtatMigration& etat, db::Avancement& a) {
  std::shared_ptr<db::Base> base;
  std::optional<db::Emprunt> lecteur;
  auto fichier = [](db::Connexion& x) {
    for (const auto& l : x.lignes("PRAGMA database_list"))
      if (l.get<std::string>(1) == "main") return l.get<std::string>(2);
    return std::string();
  };
  if (etat.changements_avant && !etat.chemin.empty() && std::filesystem::exists(etat.chemin) &&
      c.scalaire<int64_t>("SELECT total_changes()") == *etat.changements_avant &&
      c.scalaire<std::string>("PRAGMA journal_mode") == "wal") {
    try {
      db::Base::Options options;
      options.connexions_max = 1;
      base = db::Base::ouvrir("sqlite:///" + uri_lecture_seule(etat.chemin), options);
      lecteur.emplace(base->emprunter());
      const std::string f = fichier(**lecteur);
      if (f.empty() || f != fichier(c)) lecteur.reset();
      else (*lecteur)->lignes("PRAGMA mmap_size = 2147418112");
    } catch (const db::ErreurBase&) {
      lecteur.reset();
    }
  }
  for (const auto& l : c.lignes("SELECT id FROM societes ORDER BY id"))
    recalculer_resumes_sqlite(c, l.get<int64_t>(0), ResumesARefaire::Tous, a, lecteur ? &**lecteur : nullptr);
}

// Runs `f` without the triggers that an UPDATE of `table`'s rows fires, made again after it as they
// were (SQLite). For a step that rewrites a column of every row which none of them guards and whose
// derived rows a later step of the same migration rebuilds whole: each of them would otherwise run
// for every row (the lettering groups' would sum a line's whole group again for each of its lines).
// The connection's own (TEMP) triggers count: the history of the entries' changes and the guard of
// the locked months would see each line's new date as a user's change.
void sans_declencheurs_de_mise_a_jour(db::Connexion& c, const std::string& table, const std::function<void()>& f) {
  std::vector<std::pair<std::string, std::string>> retires;
  for (const char* schema : {"main", "temp"})
    for (const auto& l : c.lignes(std::string("SELECT name, sql FROM ") + schema +
                                      ".sqlite_master WHERE type = 'trigger' AND tbl_name = ?",
                                  {table})) {
      const auto sql = l.get<std::string>(1);
      const auto entete = sql.substr(0, sql.find(" ON " + table));
      // SQLite keeps a TEMP object's statement without the word: it is put back.
      if (entete.find(" UPDATE") != std::string::npos)
        retires.emplace_back(std::string(schema) + "." + db::guillemets(l.get<std::string>(0)),
                             std::string(schema) == "temp" && sql.starts_with("CREATE TRIGGER ")
                                 ? "CREATE TEMP TRIGGER " + sql.substr(15)
                                 : sql);
    }
  for (const auto& [nom, sql] : retires) c.executer("DROP TRIGGER " + nom);
  f();
  for (const auto& [nom, sql] : retires) c.executer(sql);
}

// Whether the file's index `nom` of `t` has the declared columns, in their order (SQLite).
bool index_comme_declare(db::Connexion& c, const db::TableBase& t, const std::string& nom) {
  std::vector<std::string> lues;
  for (const auto& l : c.lignes("SELECT name FROM pragma_index_info(?) ORDER BY seqno", {nom}))
    lues.push_back(l.get<std::string>(0));
  for (const auto& ix : t.index())
    if (ix.nom == nom) return !lues.empty() && lues == ix.colonnes;
  return false;
}

// Step 32: the planner's statistics that earlier versions wrote from a sample of each index (the
// first rows of its first société: a couple of thousand lines where the file holds millions) go,
// so that the migration analyses every index whole.
void oublier_statistiques_echantillonnees(db::Connexion& c) {
  if (c.table_existe("sqlite_stat1")) c.executer("DELETE FROM sqlite_stat1");
}

// The steps from 21 on, which need nothing of the migration's state.
std::vector<db::Etape> etapes_recentes() {
  return {
      // A code MECeF/DGI belongs to one invoice: its unique index, unless older invoices already
      // share one (named in the log, never rewritten). The first confirmation's time of an invoice
      // comes from the declarations.
      {21, [](db::Connexion& c) { facturation::creer_index_codes_dgi(c); }},
      // A validated payslip keeps the figures it was validated with (the column comes from the
      // declarations): those validated before get theirs as posted, computed on the scales saved by
      // their validation, their stored totals in place.
      {22, [](db::Connexion& c, db::Avancement& a) {
         a.phase("Bulletins de paie validés", 0, "bulletins");
         paie::figer_bulletins_anciens(c);
       }},
      // Validation numbers run per fiscal year (their index is made again from the declarations),
      // and each year remembers its latest validated day, before which nothing may be entered.
      // The latest day is read while an index of the validation numbers still serves; the index is
      // dropped only when it is not the declared one already (step 14 of the same migration made it so).
      {23, [](db::Connexion& c) {
         c.executer(SQL_VALIDE_JUSQU_AU_DES_ECRITURES);
         if (!index_comme_declare(c, Ecriture::table(), "uq_ecritures_validation"))
           c.executer("DROP INDEX IF EXISTS uq_ecritures_validation");
       }},
      // The identifiers of the treasury journals' bank accounts (their table), the account a
      // statement names, and the account and balance columns of a statement mapping: all from the
      // declarations.
      {24, [](db::Connexion& c) { db::creer_tables_manquantes(c, tables_societe()); }},
      // The indexes of the invoices that the monthly closure of the DGI and the books reads (by
      // date, by entry, by the time their confirmation left) come from the declarations.
      {25, [](db::Connexion&) {}},
      // The index of a fiscal year's months by account that holds their amounts, which the
      // company page reads alone (a few rows per account and month: made at once).
      {26, [](db::Connexion& c) { c.executer(index_mois_par_annee_sqlite()); }},
      // How the sales typed by hand in a sales journal were settled with the DGI (normalised as
      // an invoice made from the entry, or recorded outside e-MECeF with a reason): its table.
      {27, [](db::Connexion& c) { db::creer_tables_manquantes(c, tables_societe()); }},
      // The history's index of the dates that entries left (by a change or a deletion), which
      // tells what a filed month lost, comes from the declarations.
      {28, [](db::Connexion&) {}},
      // The index of the drafts, which the production board reads instead of the entries, comes
      // from the declarations.
      {29, [](db::Connexion&) {}},
      // Whose the file is: its société, written here; its cabinet, at the société's next entry.
      {30, [](db::Connexion& c) { appartenance::marquer_fichier_existant(c); }},
      // The DGI's total, VAT and AIB of an invoice completed from its portal, from the declarations.
      {31, [](db::Connexion&) {}},
      {32, oublier_statistiques_echantillonnees},
      // The e-MECeF service's address of each mode in the invoicing settings, from the
      // declarations: settings already there get the published ones.
      {33, [](db::Connexion&) {}},
  };
}

// Step n brings a file from version n - 1 to n. Version 1 is the first schema: a file without
// a version gets its missing columns and is recorded at 1.
std::vector<db::Etape> etapes(EtatMigration& etat) {
  std::vector<db::Etape> v{
      {1, [](db::Connexion&) {}},
      // The tables added since the first schema (daily movements with their triggers, invoicing,
      // stock, ...). Their rows come from step 6, which the same migration always runs: the
      // movements are computed from the books once.
      {2, [](db::Connexion& c) { db::creer_tables_manquantes(c, tables_societe()); }},
      // The stock lots, movements with their attachments, and user assignments to points of sale.
      {3, [](db::Connexion& c) { db::creer_tables_manquantes(c, tables_societe()); }},
      // The lines of an entry are found through the index of the balance sums, which begins with
      // the entry: the index on the entry alone only slowed every insertion of lines.
      {4, [](db::Connexion& c) { c.executer("DROP INDEX IF EXISTS ix_ecriture_lignes_ecriture"); }},
      // The lettering and single-account indexes keep only the rows that have a value: the
      // unlettered lines and the entries with lines no longer weigh on every insertion.
      {5, [](db::Connexion& c) {
         for (const char* ix : {"ix_ecriture_lignes_lettrage", "ix_ecritures_compte_debit", "ix_ecritures_compte_credit"})
           c.executer(std::string("DROP INDEX IF EXISTS ") + ix);
         for (const auto& sql : Ecriture::table().sql_index(c.dialecte())) c.executer(sql);
         for (const auto& sql : EcritureLigne::table().sql_index(c.dialecte())) c.executer(sql);
       }},
      // The monthly movements, with the triggers that move them with the days; then both filled
      // again from the lines.
      {6, [&etat](db::Connexion& c, db::Avancement& a) {
         db::creer_tables_manquantes(c, tables_societe());
         for (const auto& ddl : declencheurs_mois(c.dialecte())) c.executer(ddl);
         refaire_les_resumes(c, etat, a);
         etat.resumes_refaits = true;
       }},
      // The documents record when a confirmation was sent to e-MECeF: the column is added from
      // the declarations, nothing else moves.
      {7, [](db::Connexion&) {}},
      // The movements a bank reconciliation leaves outstanding at each closing.
      {8, [](db::Connexion& c) { db::creer_tables_manquantes(c, tables_societe()); }},
      // The stock lots keep the unrounded weighted average they were revalued at: the column is
      // added from the declarations; lots revalued before keep their cent cost.
      {9, [](db::Connexion&) {}},
      // The entry counts per journal and day and the simple-entry sums of the société's page,
      // with their triggers, filled from the entries (unless an earlier step of this migration
      // already rebuilt them with the movements); the entry page's index of the latest entries
      // comes from the declarations.
      {10, [&etat](db::Connexion& c, db::Avancement& a) {
         db::creer_tables_manquantes(c, tables_societe());
         if (etat.resumes_refaits) return;
         for (const auto& l : c.lignes("SELECT id FROM societes ORDER BY id"))
           reconstruire_sommes_ecritures(c, l.get<int64_t>(0), a);
       }},
      // Entries carry the number users read: the file's entries keep the one they were shown
      // (their id), the new ones follow the société's highest. The index of the numbers is made
      // once they are written.
      {11, [](db::Connexion& c, db::Avancement& a) {
         db::par_tranches_de_cles(c, "ecritures", "Numérotation des écritures", "écritures", a, [&](int64_t du, int64_t au) {
           c.executer("UPDATE ecritures SET numero = id WHERE numero IS NULL AND id BETWEEN ? AND ?", {du, au});
         });
         for (const auto& ddl : declencheurs_numero(c.dialecte())) c.executer(ddl);
       }},
      // The index of the lettered lines per account comes from the declarations.
      {12, [](db::Connexion&) {}},
      // The indexes of the lettered single-account entries, per side, come from the declarations.
      {13, [](db::Connexion&) {}},
      // Entries become final once validated: the validation's columns come from the declarations;
      // the index of the validations' sequence and the triggers that guard validated entries and
      // their lines are made here. Every entry of an older file stays a draft.
      {14, [](db::Connexion& c, db::Avancement& a) {
         db::creer_index_absents_en_comptant(c, {&Ecriture::table()}, a);
         for (const auto& ddl : declencheurs_validation_ecritures(c.dialecte())) c.executer(ddl);
         for (const auto& ddl : declencheurs_validation_lignes(c.dialecte())) c.executer(ddl);
       }},
      // The locked months and the history of the entries' changes, with their triggers on the
      // entries and lines (made with the tables).
      {15, [](db::Connexion& c) { db::creer_tables_manquantes(c, tables_societe()); }},
      // Each line carries its entry's date, kept in step by triggers, and the index of an
      // account's lines gains it: a period's ledger reads the period's lines, not the account's
      // whole history. The index is made again from the declarations once the dates are written.
      {16, [](db::Connexion& c, db::Avancement& a) {
         c.executer("DROP INDEX IF EXISTS ix_ecriture_lignes_compte");
         // The date guards nothing of a validated entry, and step 20 writes the lettering groups
         // again from the dated lines.
         sans_declencheurs_de_mise_a_jour(c, "ecriture_lignes", [&] {
           db::par_tranches_de_cles(c, "ecriture_lignes", "Date des lignes d'écritures", "lignes", a, [&](int64_t du, int64_t au) {
             c.executer("UPDATE ecriture_lignes SET date_ecriture = (SELECT e.date_ecriture FROM ecritures e "
                        "WHERE e.id = ecriture_lignes.ecriture_id) WHERE id BETWEEN ? AND ?",
                        {du, au});
           });
         });
         for (const auto& ddl : declencheurs_date_lignes(c.dialecte())) c.executer(ddl);
       }},
      // The bank statements read in, their lines, the saved column mappings of the banks and the
      // rules that make the entries of bank fees.
      {17, [](db::Connexion& c) { db::creer_tables_manquantes(c, tables_societe()); }},
      // The reminders sent to customers, and the index of the lettering groups that the aged
      // balance reads: both come from the declarations.
      {18, [](db::Connexion& c) { db::creer_tables_manquantes(c, tables_societe()); }},
      // The index of an account's lines holds the columns the ledgers read: made again from the
      // declarations, with the other missing indexes.
      {19, [](db::Connexion& c) { c.executer("DROP INDEX IF EXISTS ix_ecriture_lignes_compte"); }},
      // The lettering groups (their table and triggers come with the tables), filled from the lines
      // once they all carry their date; the index of the open lines comes from the declarations: the
      // aged balance reads the open items and the groups still open at its date, not every line of
      // the third-party accounts. The groups are written a slice of lines at a time, each slice added
      // to the groups before it.
      {20, [](db::Connexion& c, db::Avancement& a) {
         db::creer_tables_manquantes(c, tables_societe());
         c.executer("DELETE FROM groupes_lettrage");
         const std::string tranche = ajouter_groupes_lettrage_tranche(c.dialecte());
         db::par_tranches_de_cles(c, "ecriture_lignes", "Groupes de lettrage", "lignes", a,
                              [&](int64_t du, int64_t au) { c.executer(tranche, {du, au}); });
       }},
  };
  for (auto& e : etapes_recentes()) v.push_back(std::move(e));
  return v;
}

}  // namespace

// On the shared database of the on-line mode (PostgreSQL) the company tables are brought to the
// declarations at start-up: there is no file to migrate nor version to stamp.
int migrer_base_societe(db::Connexion& c, const std::string& chemin, db::Avancement& avancement) {
  if (c.dialecte() == db::Dialecte::PostgreSQL) return APP_DB_VERSION_SOCIETE;
  EtatMigration etat;
  etat.chemin = chemin;
  if (!c.en_transaction()) etat.changements_avant = c.scalaire<int64_t>("SELECT total_changes()");
  return db::migrer_fichier(c, APP_DB_VERSION_SOCIETE, etapes(etat), tables_societe(), avancement);
}

void stamper_derniere_version(db::Connexion& c) {
  if (c.dialecte() == db::Dialecte::PostgreSQL) return;
  db::fixer_version_schema(c, APP_DB_VERSION_SOCIETE);
}

}  // namespace sorvane
