// What an import of entries does differently on a SQLite file, whose one writer is the import:
// the rows are written by a thread of their own while the caller reads and checks the rows
// after them, and the numbering trigger stands aside for the import's transaction.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/db/mapper.hpp"

namespace sorvane::imports {

// Runs the writes handed to it, in order, on a thread of its own, on the caller's connection.
// While one runs the caller must not use the connection: `attendre` first. The first write that
// throws stops the others, and its exception comes back from the next `confier` or `attendre`.
// The destructor drops the writes not begun and waits for the running one, so that the
// connection is free again before the caller rolls back.
class EcrituresEnFond {
 public:
  EcrituresEnFond();
  EcrituresEnFond(const EcrituresEnFond&) = delete;
  EcrituresEnFond& operator=(const EcrituresEnFond&) = delete;
  ~EcrituresEnFond();
  // Queues `ecriture`; waits while one is already waiting (bounded memory).
  void confier(std::function<void()> ecriture);
  // Waits until every write handed over is done.
  void attendre();

 private:
  void relancer_erreur();
  std::mutex verrou_;
  std::condition_variable change_;
  std::deque<std::function<void()>> file_;
  // The writes done, with the rows they hold, for the caller's thread to let go: freeing them
  // took this thread, the import's bottleneck, about an eighth of its time.
  std::vector<std::function<void()>> finies_;
  bool occupe_ = false, arret_ = false;
  std::exception_ptr erreur_;
  std::thread fil_;
};

// The texts of an import's statements into one table, each an INSERT of many rows as a VALUES
// list. Binding costs the writing thread, the import's bottleneck, about a tenth of its time: a
// column that every row has left empty so far is written NULL in the text, one that has held a
// single value within each statement so far (the société, the fiscal year, the batch) is bound
// once per statement, and the others once per row. A column only ever goes on from one of these to
// the next, so that the statements of an import keep a few texts, each compiled once, however
// its rows alternate.
class FormeInsertions {
 public:
  // `colonnes`: the values of each row, in the order of the statements' markers.
  explicit FormeInsertions(std::size_t colonnes) : colonnes_(colonnes, Colonne::Vide) {}
  // `q` with the text and values of this form, which its rows may move on.
  db::detail::Requete appliquer(db::detail::Requete&& q);

 private:
  enum class Colonne : unsigned char { Vide, Constante, ParLigne };
  std::vector<Colonne> colonnes_;
};

// The statements that db::inserer_lot would run for `rows` (keys given when `avec_cles`) on the
// connection of tenant context `ctx`, made without using it, so that they can be made while it
// runs those before, in the form `forme` gives them.
template <class T>
std::vector<db::detail::Requete> insertions_sqlite(const db::Portee& p, const db::ContexteLocataire* ctx,
                                                   std::vector<T>& rows, bool avec_cles, FormeInsertions& forme) {
  std::vector<db::detail::Requete> r;
  db::detail::pour_insertions_lot(p, ctx, rows, avec_cles, db::Dialecte::SQLite,
                                  [&](db::detail::Requete&& q) { r.push_back(forme.appliquer(std::move(q))); });
  return r;
}

// The numbering trigger set aside for the import's transaction, since the import numbers its own
// entries: `terminer` makes it again, and a rollback brings it back too.
class NumerotationSuspendue {
 public:
  explicit NumerotationSuspendue(db::Connexion& c);
  void terminer();

 private:
  db::Connexion& c_;
  bool termine_ = false;
};

// The index of the lines by account (société, account), set aside while an import writes far more
// lines than the file holds, and made again before the import's transaction ends. Its keys come in
// account order, not in the order the lines are written: kept row by row, each line lands in the
// middle of the index and splits its pages there, which cost a million-line first import about
// 3.5 s; made from the sorted rows at the end it took about 2 s. The other indexes take the new
// rows at their end (keys, dates, entries in file order) and cost less to keep than to make again.
// Set aside by dropping it inside the transaction: a rollback brings it back as it was, and the
// other connections of the file re-prepare their statements on the schema's change. Nothing on
// PostgreSQL, nor when the import is small beside the lines already there.
class IndexLignesRefait {
 public:
  // `lignes_a_ecrire`: the lines of the file, before any is written.
  IndexLignesRefait(db::Connexion& c, int64_t lignes_a_ecrire);
  IndexLignesRefait(const IndexLignesRefait&) = delete;
  IndexLignesRefait& operator=(const IndexLignesRefait&) = delete;
  // Whether an import of `lignes_a_ecrire` lines into a table whose highest key is
  // `cle_la_plus_haute` (at least as many as its lines) sets the index aside.
  static bool a_refaire(int64_t lignes_a_ecrire, int64_t cle_la_plus_haute);
  // Makes the index again (once); before anything else of the transaction reads the lines.
  void refaire();
  bool mis_de_cote() const { return !sql_.empty(); }

 private:
  db::Connexion& c_;
  std::string sql_;  // the index's own statement, as the file holds it
};

// The foreign keys of a SQLite import's connection, looked up over the rows the import wrote
// rather than row by row: SQLite opens each referenced table again for every reference of every
// row written, and for a statement of many entries also looks for the rows that would refer to
// each new one. Made before the import's transaction (SQLite only switches them outside one), it
// switches them off; `commencer`, first thing in the transaction, notes each table's highest key.
// Keys only grow, so a table's new rows are a key range: `verifier_nouvelles` looks up every
// reference of a table's rows written since its last check (the import calls it after each batch,
// while their pages are still in memory), `verifier`, last thing before the commit, those of every
// table. A missing one throws as SQLite would have, so the transaction is rolled back the same
// way. The import only adds rows, apart from its own batch row, which it writes first. The
// destructor switches them on again. Nothing on PostgreSQL, nor when they stayed on.
class ClesEtrangeresEnFin {
 public:
  explicit ClesEtrangeresEnFin(db::Connexion& c);
  ClesEtrangeresEnFin(const ClesEtrangeresEnFin&) = delete;
  ClesEtrangeresEnFin& operator=(const ClesEtrangeresEnFin&) = delete;
  ~ClesEtrangeresEnFin();
  void commencer();
  void verifier_nouvelles(const std::string& table);
  void verifier();

 private:
  struct Table {
    std::string nom;
    int64_t verifiee_jusqua = 0;  // the highest key whose row is checked (or was there before)
    std::string orphelins;  // finds a row above a key whose reference is missing; empty: whole-table check
    std::string derniere_cle;
  };
  void verifier(Table& t);
  db::Connexion& c_;
  bool coupees_ = false;
  std::vector<Table> tables_;
};

}  // namespace sorvane::imports
