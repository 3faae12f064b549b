#include "app/imports/ecriture_sqlite.hpp"

#include <algorithm>
#include <utility>

#include "app/db/schema.hpp"
#include "app/db/sql.hpp"
#include "app/models_societe/ecritures.hpp"
#include "app/socle/journal.hpp"

namespace sorvane::imports {

EcrituresEnFond::EcrituresEnFond() {
  fil_ = std::thread([this] {
    std::unique_lock garde(verrou_);
    for (;;) {
      change_.wait(garde, [&] { return arret_ || !file_.empty(); });
      if (arret_) return;
      auto ecriture = std::move(file_.front());
      file_.pop_front();
      occupe_ = true;
      garde.unlock();
      std::exception_ptr erreur;
      try {
        ecriture();
      } catch (...) {
        erreur = std::current_exception();
      }
      garde.lock();
      // What it holds is let go by the caller, who waits for this thread anyway.
      finies_.push_back(std::move(ecriture));
      occupe_ = false;
      if (erreur) {
        erreur_ = erreur;
        file_.clear();
      }
      change_.notify_all();
    }
  });
}

EcrituresEnFond::~EcrituresEnFond() {
  {
    std::unique_lock garde(verrou_);
    file_.clear();
    arret_ = true;
  }
  change_.notify_all();
  fil_.join();
}

void EcrituresEnFond::relancer_erreur() {
  if (erreur_) std::rethrow_exception(std::exchange(erreur_, nullptr));
}

void EcrituresEnFond::confier(std::function<void()> ecriture) {
  std::vector<std::function<void()>> finies;  // let go once the lock is
  std::unique_lock garde(verrou_);
  change_.wait(garde, [&] { return erreur_ || file_.empty(); });
  finies.swap(finies_);
  relancer_erreur();
  file_.push_back(std::move(ecriture));
  change_.notify_all();
}

void EcrituresEnFond::attendre() {
  std::vector<std::function<void()>> finies;
  std::unique_lock garde(verrou_);
  change_.wait(garde, [&] { return erreur_ || (file_.empty() && !occupe_); });
  finies.swap(finies_);
  relancer_erreur();
}

db::detail::Requete FormeInsertions::appliquer(db::detail::Requete&& q) {
  const std::size_t n = colonnes_.size();
  const auto valeurs = q.sql.find(") VALUES (");
  if (n == 0 || q.params.empty() || q.params.size() % n != 0 || valeurs == std::string::npos) return std::move(q);
  const std::size_t lignes = q.params.size() / n;
  for (std::size_t j = 0; j < n; ++j) {
    auto& c = colonnes_[j];
    if (c == Colonne::Vide)
      for (std::size_t k = 0; k < lignes && c == Colonne::Vide; ++k)
        if (!q.params[k * n + j].est_nul()) c = Colonne::Constante;
    if (c == Colonne::Constante)
      for (std::size_t k = 1; k < lignes && c == Colonne::Constante; ++k)
        if (q.params[k * n + j].variante() != q.params[j].variante()) c = Colonne::ParLigne;
  }
  if (std::all_of(colonnes_.begin(), colonnes_.end(), [](Colonne c) { return c == Colonne::ParLigne; })) return std::move(q);
  // The first row's markers numbered, the others' as they come but for the values bound once,
  // which name their number in the first row. (SQLite looks a numbered marker up among those
  // named before it: numbering them all would make the compiling of a statement of thirty
  // thousand quadratic.)
  db::detail::Requete r;
  std::vector<std::string> marques(n);
  r.sql = q.sql.substr(0, valeurs + 9);
  r.sql.reserve(r.sql.size() + lignes * n * 4 + n * 8);
  r.params.reserve(q.params.size());
  r.sql += '(';
  for (std::size_t j = 0; j < n; ++j) {
    if (j) r.sql += ", ";
    if (colonnes_[j] == Colonne::Vide) {
      marques[j] = "NULL";
    } else {
      r.params.push_back(std::move(q.params[j]));
      marques[j] = colonnes_[j] == Colonne::Constante ? "?" + std::to_string(r.params.size()) : "?";
      r.sql += '?';
      r.sql += std::to_string(r.params.size());
      continue;
    }
    r.sql += marques[j];
  }
  r.sql += ')';
  std::string suivante = ", (";
  for (std::size_t j = 0; j < n; ++j) suivante += (j ? ", " : "") + marques[j];
  suivante += ')';
  for (std::size_t k = 1; k < lignes; ++k) {
    r.sql += suivante;
    for (std::size_t j = 0; j < n; ++j)
      if (colonnes_[j] == Colonne::ParLigne) r.params.push_back(std::move(q.params[k * n + j]));
  }
  return r;
}

NumerotationSuspendue::NumerotationSuspendue(db::Connexion& c) : c_(c) {
  c.executer("DROP TRIGGER IF EXISTS trg_ecriture_numero");
}

void NumerotationSuspendue::terminer() {
  if (std::exchange(termine_, true)) return;
  for (const auto& ddl : declencheurs_numero(db::Dialecte::SQLite)) c_.executer(ddl);
}

namespace {

constexpr const char* INDEX_LIGNES_COMPTE = "ix_ecriture_lignes_compte";

}  // namespace

bool IndexLignesRefait::a_refaire(int64_t lignes_a_ecrire, int64_t cle_la_plus_haute) {
  // Made again, the index sorts every line of the table; kept, it costs per line written about
  // 1.7 times what the sort costs per line. At twice the lines already there, or more, the import
  // gains whatever the measure's noise; below a few batches it would gain nothing worth a change
  // of schema.
  return lignes_a_ecrire >= 10000 && lignes_a_ecrire >= 2 * cle_la_plus_haute;
}

IndexLignesRefait::IndexLignesRefait(db::Connexion& c, int64_t lignes_a_ecrire) : c_(c) {
  if (c.dialecte() != db::Dialecte::SQLite || !c.en_transaction()) return;
  const auto cle = c.scalaire<std::optional<int64_t>>("SELECT MAX(id) FROM ecriture_lignes").value_or(0);
  if (!a_refaire(lignes_a_ecrire, cle)) return;
  auto sql = c.scalaire<std::optional<std::string>>(
      "SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ? AND tbl_name = 'ecriture_lignes'",
      {std::string(INDEX_LIGNES_COMPTE)});
  if (!sql) return;
  c.executer(std::string("DROP INDEX ") + db::guillemets(INDEX_LIGNES_COMPTE));
  sql_ = std::move(*sql);
}

void IndexLignesRefait::refaire() {
  if (sql_.empty()) return;
  c_.executer(sql_);
  sql_.clear();
  // Made again, the index has no statistics while the others keep theirs.
  db::analyser_index_sans_statistiques(c_);
}

namespace {

// What SQLite says when a foreign key refuses a write (SQLITE_CONSTRAINT_FOREIGNKEY).
[[noreturn]] void refus_cle_etrangere() { throw db::ErreurBase("FOREIGN KEY constraint failed", "787"); }

}  // namespace

ClesEtrangeresEnFin::ClesEtrangeresEnFin(db::Connexion& c) : c_(c) {
  if (c.dialecte() != db::Dialecte::SQLite || c.en_transaction()) return;
  c.executer("PRAGMA foreign_keys = OFF");
  coupees_ = c.scalaire<int64_t>("PRAGMA foreign_keys") == 0;
}

ClesEtrangeresEnFin::~ClesEtrangeresEnFin() {
  if (!coupees_) return;
  try {
    if (c_.en_transaction()) c_.annuler();
    c_.executer("PRAGMA foreign_keys = ON");
  } catch (const std::exception& e) {
    journal::exception("imports", "Clés étrangères non rétablies après un import", e);
  }
}

void ClesEtrangeresEnFin::commencer() {
  if (!coupees_) return;
  tables_.clear();
  for (const auto& t : c_.lignes("SELECT name, upper(sql) LIKE '%WITHOUT ROWID%' FROM sqlite_master WHERE type = 'table' "
                                 "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name")) {
    Table table;
    table.nom = t.get<std::string>(0);
    auto references = c_.lignes("SELECT seq, \"table\", \"from\", \"to\" FROM pragma_foreign_key_list(?)", {table.nom});
    if (references.empty()) continue;
    bool par_plage = db::identifiant_valide(table.nom) && !t.get<bool>(1);
    // One join per reference, each parent's cursor kept open along the rows; as SQLite tests it,
    // a row whose column is NULL refers to nothing.
    std::string jointures, manquantes;
    for (std::size_t i = 0; par_plage && i < references.size(); ++i) {
      const auto& r = references[i];
      const auto parent = r.get<std::string>(1), colonne = r.get<std::string>(2);
      const auto cle = r.get<std::optional<std::string>>(3);
      if (r.get<int64_t>(0) != 0 || !cle || !db::identifiant_valide(parent) || !db::identifiant_valide(colonne) ||
          !db::identifiant_valide(*cle)) {
        par_plage = false;
        break;
      }
      const std::string p = "p" + std::to_string(i), n = "n." + db::guillemets(colonne);
      jointures += " LEFT JOIN " + db::guillemets(parent) + " " + p + " ON " + p + "." + db::guillemets(*cle) + " = " + n;
      manquantes += std::string(manquantes.empty() ? "" : " OR ") + "(" + n + " IS NOT NULL AND " + p + "." +
                    db::guillemets(*cle) + " IS NULL)";
    }
    if (par_plage) {
      const std::string nom = db::guillemets(table.nom);
      table.orphelins = "SELECT 1 FROM " + nom + " n" + jointures + " WHERE n.rowid > ? AND (" + manquantes + ") LIMIT 1";
      table.derniere_cle = "SELECT MAX(rowid) FROM " + nom;
      table.verifiee_jusqua = c_.scalaire<std::optional<int64_t>>(table.derniere_cle).value_or(0);
    }
    tables_.push_back(std::move(table));
  }
}

void ClesEtrangeresEnFin::verifier(Table& t) {
  if (t.orphelins.empty()) {
    // A reference of several columns, or a table the check cannot quote or range: all its rows.
    if (!c_.lignes("SELECT 1 FROM pragma_foreign_key_check(?) LIMIT 1", {t.nom}).empty()) refus_cle_etrangere();
    return;
  }
  const int64_t derniere = c_.scalaire<std::optional<int64_t>>(t.derniere_cle).value_or(0);
  if (derniere <= t.verifiee_jusqua) return;
  if (c_.premiere(t.orphelins, {t.verifiee_jusqua})) refus_cle_etrangere();
  t.verifiee_jusqua = derniere;
}

void ClesEtrangeresEnFin::verifier_nouvelles(const std::string& table) {
  if (!coupees_) return;
  for (auto& t : tables_)
    if (t.nom == table) verifier(t);
}

void ClesEtrangeresEnFin::verifier() {
  if (!coupees_) return;
  for (auto& t : tables_) verifier(t);
}

}  // namespace sorvane::imports
