// The check that a statement takes every account with a balance in exactly one of its lines:
// an account no line takes (a number outside the chart, « CLI10000 » beside 41100000) would
// otherwise be dropped without a word and leave the statement unbalanced. Each statement
// (balance sheet, income statement, SIG, tax return) runs it once on the sums it already read
// and keeps the list in its data; the page shows it in red, the exports write it to the log.
// Pure computations over the sums, but the log writer. Safe from any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/etats/sommes.hpp"

namespace sorvane::etats {

struct CompteNonRepris {
  std::string numero, libelle;
  Montant solde_n, solde_n1;  // debit minus credit; zero without a year N-1
  int lignes = 0;             // the lines that take it: none, or several
  bool inactif = false;       // a statement that leaves inactive accounts out (the tax return)
  bool operator==(const CompteNonRepris&) const = default;
};

// How many lines of a statement take the account with this balance (never zero here).
using LignesDuCompte = std::function<int(const SommeCompte& compte, Montant solde)>;

// The accounts of `n` and `n1` that `concerne` keeps, whose balance is not zero in a year and
// that `lignes` does not place in exactly one line that year; in byte order of number.
std::vector<CompteNonRepris> comptes_non_repris(const Sommes& n, const Sommes& n1,
                                                const std::function<bool(const SommeCompte&)>& concerne,
                                                const LignesDuCompte& lignes);

// « Comptes non repris dans cet état : CLI10000 Clients (solde 1 000 000), 60600000 Achats
// (solde N-1 -500) » with `decimales` decimals; an account taken twice says « repris dans 2
// lignes », an inactive one « compte inactif ». Empty for an empty list.
std::string texte_non_repris(const std::vector<CompteNonRepris>& comptes, int decimales);

// Writes that text to the application's log (warning, logger "sorvane.etats") for the export
// `quoi` (« Bilan de Société X (pdf) »); nothing for an empty list.
void journaliser_non_repris(std::string_view quoi, const std::vector<CompteNonRepris>& comptes, int decimales);

}  // namespace sorvane::etats
