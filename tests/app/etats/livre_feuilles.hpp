// The book whose ledger and journals fill sheets, shared by their test (a small book on sheets of
// a few rows) and their bench (a year past a spreadsheet's rows): entries of two lines, a charge
// (60100000, 62200000, 62400000 in turn) against 40100000, in ACH and OD in turn, over every day
// of 2024, uneven amounts with centimes; and the workbook read back by openpyxl
// (tests/app/etats/lecture_feuilles.py).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "app/db/connexion.hpp"
#include "tests/commun/outils.hpp"

namespace sorvane::test {

// Writes `nb_ecritures` entries of société `societe_id` (whose four accounts exist) set-based: the
// entries, then the lines of each side from the entries, in slices each committed and
// checkpointed, so that the write-ahead log never holds the whole book beside the file. SQLite.
inline void ecrire_livre_feuilles(db::Connexion& c, int64_t societe_id, int64_t exercice, int64_t ach, int64_t od,
                                  int64_t nb_ecritures) {
  const std::string sid = std::to_string(societe_id);
  c.executer("CREATE TEMP TABLE IF NOT EXISTS charges (k INTEGER PRIMARY KEY, id INTEGER)");
  int k = 0;
  for (const char* n : {"60100000", "62200000", "62400000"})
    c.executer("INSERT OR REPLACE INTO charges VALUES (?, (SELECT id FROM comptes WHERE societe_id = ? AND numero = ?))",
               {k++, societe_id, std::string(n)});
  const std::string montant = "((e.id % 1000) + 1) * 100 + e.id % 97";
  constexpr int64_t TRANCHE = 50000;
  for (int64_t debut = 0; debut < nb_ecritures; debut += TRANCHE) {
    const int64_t fin = std::min(debut + TRANCHE, nb_ecritures) - 1;
    c.commencer();
    const int64_t avant = c.scalaire<int64_t>("SELECT coalesce(max(id), 0) FROM ecritures");
    c.executer(
        "WITH RECURSIVE n(i) AS (SELECT ? UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, numero_piece, libelle, montant) "
        "SELECT ?, ?, CASE i % 2 WHEN 0 THEN ? ELSE ? END, date('2024-01-01', '+' || (i % 366) || ' days'), "
        "'P' || i, 'Écriture ' || i, 0 FROM n",
        {debut, fin, societe_id, exercice, ach, od});
    const std::string nouvelles = " FROM ecritures e WHERE e.societe_id = " + sid + " AND e.id > " + std::to_string(avant);
    c.executer("INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, debit, credit) "
               "SELECT " + sid + ", e.id, 0, (SELECT id FROM charges WHERE k = e.id % 3), 'Charge', " + montant + ", 0" +
               nouvelles);
    c.executer("INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, debit, credit) "
               "SELECT " + sid + ", e.id, 1, (SELECT id FROM comptes WHERE societe_id = " + sid +
               " AND numero = '40100000'), 'Fournisseur', 0, " + montant + nouvelles);
    c.valider();
    c.executer("PRAGMA wal_checkpoint(TRUNCATE)");
  }
}

// The workbook at `chemin` read back (`quoi`: "gl" or "journaux"); throws std::runtime_error with
// the reader's output when it fails.
inline nlohmann::json relire_feuilles(const std::string& chemin, const char* quoi) {
  const auto r = executer(std::string("/usr/bin/python3 '") + SORVANE_SOURCE_DIR + "/tests/app/etats/lecture_feuilles.py' '" +
                          chemin + "' " + quoi);
  if (r.code != 0) throw std::runtime_error("lecture_feuilles.py : " + r.texte);
  return nlohmann::json::parse(r.texte);
}

}  // namespace sorvane::test
