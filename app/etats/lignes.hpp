// What the ledger editions share: the selection of accounts typed on their forms, the accounts
// that have lines over a period with their sums (read from the daily movements, so that their
// cost follows accounts × days), and the ledger lines of one account, read a slice at a time.
//
// Both entry forms are read: each line of a multi-line entry, and the two sides of an older
// two-account entry (debit on `compte_debit_id` as position 1, credit on `compte_credit_id` as
// position 2, the entry's `libelle`, `montant`, and `numero_piece` as first document reference).
// Inactive accounts are read like the others. Amounts are Montant (centimes), exact. Reads only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/etats/periode.hpp"

namespace sorvane::etats {

// The account classes and their labels, in order ("1" Capitaux … "7" Produits; no class 8).
const std::vector<std::pair<std::string, std::string>>& CYCLES();
// The label of a class key, or "Classe " followed by the key.
std::string intitule_classe(const std::string& cle);

// The account selection of a ledger form. `type_arg` names the argument of the ledger type
// ("gl_type" or "bal_type"): "clients" keeps the numbers beginning with 41, "fournisseurs" with
// 40. `sel_mode` "cycles" keeps the numbers beginning with one of `cycles` (default: the class
// keys 1 to 7), "comptes" the accounts of `comptes_sel` when it is not empty. Values compare
// exactly. `non_soldes` (any non-empty value) leaves out the accounts whose balance is zero.
struct SelectionComptes {
  std::string type = "general";
  std::string mode = "tous";
  std::vector<std::string> cycles;
  std::string comptes_sel;
  bool non_soldes = false;
};
SelectionComptes lire_selection(const web::MultiDict& args, const std::string& type_arg);

// The selection as one SQL condition on the accounts table of alias `alias`.
ClauseSql clause_selection(const SelectionComptes& s, const std::string& alias, db::Dialecte d);

// An account with its sums over a period.
struct CompteSomme {
  int64_t id = 0;
  std::string numero, libelle;
  Montant debit, credit;
  int64_t nb_lignes = 0;
  std::optional<int64_t> parent_id;  // the collective account of an auxiliary
  Montant solde() const { return debit - credit; }
};

// The accounts of the selection with at least one line under the period conditions, in byte
// order of their numbers, with their sums: one grouped query on the monthly movements (the
// daily ones for the days of partial months).
std::vector<CompteSomme> comptes_avec_lignes(db::Connexion& c, int64_t societe_id,
                                             const std::vector<ConditionPeriode>& conditions,
                                             const ClauseSql& selection);

// One ledger line of an account, with its running balance.
struct LigneGrandLivre {
  Date date;
  std::string journal, piece_1, piece_2, libelle;
  Montant debit, credit, solde;
  // Position in the ledger order (date, position in the entry, entry, line), for reading on.
  int64_t ordre = 0, ecriture_id = 0, ligne_id = 0;
};

// The lines of account `compte_id` under the period conditions (the entry's fiscal year and
// date), in ledger order (date, position in the entry, entry id, line id): at most
// `limite` of them, after the first `decalage`, the running balance starting at `solde_avant`.
std::vector<LigneGrandLivre> lignes_compte(db::Connexion& c, int64_t societe_id, int64_t compte_id,
                                           const std::vector<ConditionPeriode>& conditions, int64_t limite, int64_t decalage,
                                           Montant solde_avant);

// The lines after `apres` (none: from the first), at most `limite`; for reading a long account
// in slices without counting from its start each time.
std::vector<LigneGrandLivre> lignes_compte_apres(db::Connexion& c, int64_t societe_id, int64_t compte_id,
                                                 const std::vector<ConditionPeriode>& conditions,
                                                 const std::optional<LigneGrandLivre>& apres, int64_t limite,
                                                 Montant solde_avant);

// The journal's code and the document number of every entry of a period, read at once for a
// ledger whose lines outnumber the period's entries (the general ledger of many accounts): each of
// its lines then costs its index entry and its row, and no lookup of its entry nor of its journal.
class EcrituresPeriode {
 public:
  // Reads them when the period holds fewer entries than `nb_lignes` (counted from the entries'
  // daily counts); otherwise reads nothing and `lues()` is false.
  EcrituresPeriode(db::Connexion& c, int64_t societe_id, const std::vector<ConditionPeriode>& conditions,
                   int64_t nb_lignes);
  bool lues() const { return lues_; }
  // The entry's journal code and document number; false when it is not an entry of the period.
  bool trouver(int64_t id, std::string_view& journal, std::string_view& piece) const;

 private:
  struct Entree {
    int64_t id;
    uint32_t journal;  // index in codes_ (codes_.size(): no journal)
    uint32_t piece, longueur;  // in pieces_
  };
  bool lues_ = false;
  std::vector<Entree> entrees_;  // by id
  std::vector<std::string> codes_;
  std::string pieces_;
  mutable size_t dernier_ = 0;  // where the last entry was found
};

// A slice of an account's lines read with the period's entries in memory: the lines of the
// period, and where the next slice starts (none: the account is read to its end).
struct TrancheLignes {
  std::vector<LigneGrandLivre> lignes;
  std::optional<LigneGrandLivre> suite;
};
TrancheLignes lignes_compte_apres(db::Connexion& c, int64_t societe_id, int64_t compte_id,
                                  const std::vector<ConditionPeriode>& conditions, const EcrituresPeriode& ecritures,
                                  const std::optional<LigneGrandLivre>& apres, int64_t limite, Montant solde_avant);

// The lines of the period of several accounts at once, with the period's entries in memory: by
// account, each in ledger order with its running balance from zero. Holds them all: for a number
// of lines the caller bounds (from the accounts' counts of lines).
std::map<int64_t, std::vector<LigneGrandLivre>> lignes_des_comptes(db::Connexion& c, int64_t societe_id,
                                                                  const std::vector<int64_t>& comptes,
                                                                  const std::vector<ConditionPeriode>& conditions,
                                                                  const EcrituresPeriode& ecritures);

// Debit minus credit of the first `n` lines of the account in ledger order.
Montant solde_des_premieres_lignes(db::Connexion& c, int64_t societe_id, int64_t compte_id,
                                   const std::vector<ConditionPeriode>& conditions, int64_t n);

}  // namespace sorvane::etats
