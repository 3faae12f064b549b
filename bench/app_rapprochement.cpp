// The bank reconciliation of one account with many movements, through the application on a
// desktop société file: the page showing the state at the year end, then the closing of the
// year with every movement pointed. Beside it, the floor: the same balances summed by one SQL
// query on the same file.
//
//   bench_app_rapprochement [mouvements=200000]
#include <chrono>
#include <cstdio>
#include <string>

#include "app/socle/config.hpp"
#include "app/db/connexion.hpp"
#include "app/comptabilite/tresorerie.hpp"
#include "bench/societe_bench.hpp"

using namespace sorvane;
using namespace std::chrono;
using nlohmann::json;

namespace {
double ms_depuis(steady_clock::time_point t) { return duration<double, std::milli>(steady_clock::now() - t).count(); }
}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::stoi(argv[1]) : 200000;
  bench::SocieteBench b;
  auto& c = b.c;
  const int64_t sid = b.sid, ex = b.ex;
  const int64_t banque = b.compte("52100000", "Banque");
  const int64_t ventes = b.compte("70100000", "Ventes");
  // The journal is tied to the bank account through compte_id. The page and the closing below are
  // given only the journal, while the direct calls take both ids.
  const int64_t bnk = c->inserer(
      "INSERT INTO journaux (societe_id, code, libelle, type_journal, compte_id) VALUES (?, 'BNK', 'Banque', 'banque', ?)",
      {sid, banque});

  // The movements written in a few statements: one entry of two lines each, receipts and
  // payments over the year, the bank line pointed.
  auto t0 = steady_clock::now();
  c->commencer();
  // Yields i from 0 to n - 1. Its placeholder comes first in each statement, which is why `n`
  // leads every parameter list below.
  const std::string serie = "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ? - 1) ";
  // A signed SQL expression in centimes, repeated in the three inserts so that an entry and its
  // lines agree. Its size runs from 10000 to 9009999, never zero, and each multiple of 7 is a
  // payment: i = 0 gives -10000, i = 1 gives 17919.
  const std::string centimes = "((10000 + (i * 7919) % 9000000) * CASE WHEN i % 7 = 0 THEN -1 ELSE 1 END)";
  // Days stop at 28 so that every month accepts them: i = 13 falls on 2024-02-02. The ids are
  // computed as 1000 + i, which lets the lines find their entry without a lookup.
  c->executer(serie + "INSERT INTO ecritures (id, societe_id, exercice_id, journal_id, date_ecriture, numero_piece, libelle, montant) "
                      "SELECT 1000 + i, ?, ?, ?, printf('2024-%02d-%02d', 1 + i % 12, 1 + (i / 12) % 28), 'R-' || i, "
                      "'Opération ' || i, ABS(" + centimes + ") FROM n",
              {n, sid, ex, bnk});
  // Bank lines take the ids 1000 + 2i and their counterparts 1001 + 2i, so the two sets never
  // collide. The two-argument MAX puts the amount on one side and zero on the other: i = 1 debits
  // 17919, i = 0 credits 10000.
  c->executer(serie + "INSERT INTO ecriture_lignes (id, societe_id, ecriture_id, ordre, compte_id, libelle, debit, credit) "
                      "SELECT 1000 + 2 * i, ?, 1000 + i, 0, ?, 'x', MAX(" + centimes + ", 0), MAX(-" + centimes + ", 0) FROM n",
              {n, sid, banque});
  // The same amounts with debit and credit swapped, so each entry balances.
  c->executer(serie + "INSERT INTO ecriture_lignes (id, societe_id, ecriture_id, ordre, compte_id, libelle, debit, credit) "
                      "SELECT 1001 + 2 * i, ?, 1000 + i, 1, ?, 'x', MAX(-" + centimes + ", 0), MAX(" + centimes + ", 0) FROM n",
              {n, sid, ventes});
  // Finds the bank lines by the same id formula. The rapprochement_id is not set: the rows are
  // pointed but belong to no closing yet.
  c->executer(serie + "INSERT INTO pointage_lignes (societe_id, compte_id, ligne_id, date_pointage) "
                      "SELECT ?, ?, 1000 + 2 * i, '2024-12-31' FROM n",
              {n, sid, banque});
  c->valider();
  // Taken before the closing and used further down as the statement's balance.
  const long long total_centimes =
      c->scalaire<int64_t>("SELECT SUM(debit) - SUM(credit) FROM ecriture_lignes WHERE compte_id = ?", {banque});
  std::printf("%d mouvements pointés écrits en %.0f ms\n", n, ms_depuis(t0));
  if (argc > 2) {  // a copy of the file, to look at its query plans
    // SQLite refuses VACUUM inside a transaction, so this has to come after valider().
    c->executer("VACUUM INTO ?", {std::string(argv[2])});
    return 0;
  }

  auto client = b.client();
  const std::string page = "/societes/" + std::to_string(sid) + "/rapprochement?search=1&date_fin=2024-12-31&journal_id=" +
                           std::to_string(bnk);
  // The same request twice: the first run meets cold caches, the second shows what they save.
  for (int i = 0; i < 2; ++i) {
    t0 = steady_clock::now();
    auto r = client.get(page);
    std::printf("page de l'état au 31/12 (%s)        %8.0f ms  statut %d, %zu octets\n", i ? "à chaud" : "à froid",
                ms_depuis(t0), r.statut, r.corps.size());
  }
  // Compares the state with its lists cut to 0 and to 500 items. The count printed comes from its
  // own field, not from the length of a list.
  for (std::size_t limite : {std::size_t{0}, std::size_t{500}}) {
    t0 = steady_clock::now();
    auto e = construire_etat_rapprochement(*c, sid, banque, std::chrono::year{2024} / 12 / 31, bnk, limite);
    std::printf("état, listes de %3zu au plus               %8.0f ms  %zu pointées\n", limite, ms_depuis(t0),
                e.nb_pointees_session);
  }
  t0 = steady_clock::now();
  auto s = solde_compte_a_date(*c, banque, std::chrono::year{2024} / 12 / 31, std::nullopt, bnk);
  std::printf("solde comptable seul                      %8.0f ms  %s\n", ms_depuis(t0), s.texte().c_str());
  t0 = steady_clock::now();
  // No limit is passed here, and the length of the list itself is printed.
  auto etat = construire_etat_rapprochement(*c, sid, banque, std::chrono::year{2024} / 12 / 31, bnk);
  std::printf("état seul (construire_etat_rapprochement) %8.0f ms  %zu pointées, solde %s\n", ms_depuis(t0),
              etat.pointees_session.size(), etat.solde_comptable.texte().c_str());

  t0 = steady_clock::now();
  auto solde = c->scalaire<std::string>(
      "SELECT CAST((SUM(l.debit) - SUM(l.credit)) / 100.0 AS TEXT) FROM ecriture_lignes l JOIN ecritures e ON e.id = l.ecriture_id "
      "WHERE l.compte_id = ? AND e.date_ecriture <= '2024-12-31'",
      {banque});
  // Counts the pointed lines not yet attached to a closing, so it must run before the request that
  // closes the year.
  auto nb = c->scalaire<int64_t>("SELECT COUNT(*) FROM pointage_lignes WHERE compte_id = ? AND rapprochement_id IS NULL",
                                 {banque});
  std::printf("plancher SQL (solde et pointages)         %8.0f ms  solde %s, %lld pointées\n", ms_depuis(t0), solde.c_str(),
              static_cast<long long>(nb));

  // Writes centimes as a decimal text with two digits after the point: 1234507 gives "12345" and
  // then "0" and "7", so "12345.07". Converting the remainder 7 in one go would lose the zero.
  const std::string releve = std::to_string(total_centimes / 100) + "." + std::to_string(std::llabs(total_centimes % 100) / 10) +
                             std::to_string(std::llabs(total_centimes % 10));
  t0 = steady_clock::now();
  // The statement's balance equals that of the account, so the closing has no difference to
  // explain. It changes the pointed rows, which is why it comes after all the other measures.
  auto r = client.post_json("/api/rapprochement/valider",
                            {{"societe_id", sid}, {"journal_id", bnk}, {"date_arrete", "2024-12-31"}, {"solde_releve", releve}});
  std::printf("clôture au 31/12 (%d pointages figés)  %8.0f ms  %s\n", n, ms_depuis(t0), r.corps.substr(0, 120).c_str());
  // Read back from the table, to be compared with the number of movements; the start of the
  // response is printed just above.
  std::printf("figés : %lld\n", static_cast<long long>(c->scalaire<int64_t>(
                                    "SELECT COUNT(*) FROM pointage_lignes WHERE rapprochement_id IS NOT NULL")));
  return 0;
}
