// Bank statements read into a société's books (`releves_bancaires`), their lines
// (`releve_lignes`) and the column mappings saved for the CSV and workbook exports of a bank or
// a mobile-money operator (`modeles_releve`), and the rules that make the entries of bank fees
// from the lines (`regles_releve`).
//
// A statement line is stored once per bank account: its key (`cle`) is the bank's reference of
// the operation when the file gives one, else its date, amount, label and rank among the lines
// of the file alike. Amounts are Montant (centimes) in the books' sign: money coming into the
// account (a credit on the bank's statement) is positive, as the debit of the bank account. The
// book movement a line is matched with is kept as a plain id (an entry line, or a simple entry),
// so that the entry stays free to change. Helpers never commit.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/models_societe/societe.hpp"

namespace sorvane {

struct ReleveBancaire {
  int64_t id = 0;
  int64_t societe_id = 0;
  int64_t journal_id = 0;
  int64_t compte_id = 0;
  std::string format;  // "camt.053", "ofx", "csv", "xlsx"
  std::string nom_fichier;
  std::optional<std::chrono::year_month_day> date_debut, date_fin;
  std::optional<Montant> solde_ouverture, solde_cloture;  // books' sign
  int64_t nb_lignes = 0;     // lines of the file
  int64_t nb_ajoutees = 0;   // lines it added (the others were there already)
  std::optional<int64_t> document_id;  // the file kept among the société's documents
  std::optional<std::string> identifiant_compte;  // the account the file names, when it names one
  std::optional<Horodatage> created_at = maintenant_utc();

  static const db::Table<ReleveBancaire>& table();
};

struct ReleveLigne {
  int64_t id = 0;
  int64_t societe_id = 0;
  int64_t releve_id = 0;
  int64_t compte_id = 0;
  std::chrono::year_month_day date_operation{};
  std::optional<std::chrono::year_month_day> date_valeur;
  std::string libelle;
  std::optional<std::string> reference;  // the bank's reference of the operation
  Montant montant;                       // books' sign: money in positive
  std::string cle;
  std::optional<int64_t> ligne_id;     // the entry line it is matched with
  std::optional<int64_t> ecriture_id;  // or the simple entry
  std::optional<int64_t> ecriture_creee_id;  // the entry a rule made from it

  bool rapprochee() const { return ligne_id.has_value() || ecriture_id.has_value(); }

  static const db::Table<ReleveLigne>& table();
};

// The bank's identifier of a treasury journal's account (IBAN, account number, mobile-money
// number), at most one per journal, as typed or confirmed by the user: statements that name
// another account are refused on that journal.
struct IdentifiantCompteJournal {
  int64_t id = 0;
  int64_t societe_id = 0;
  int64_t journal_id = 0;
  std::string identifiant;

  static const db::Table<IdentifiantCompteJournal>& table();
};

// How a bank's CSV or workbook export is read. Columns are named by their header text (compared
// without case nor blanks around); either `col_montant` (money in positive) or `col_debit` and
// `col_credit` (the bank's debit: money out) are given.
struct ModeleReleve {
  int64_t id = 0;
  int64_t societe_id = 0;
  std::string nom;
  std::string separateur = ";";  // ";", ",", "\t" (CSV only)
  std::string col_date;
  std::string col_libelle;
  std::optional<std::string> col_montant, col_debit, col_credit, col_reference;
  // The account's identifier (the same on every line) and its balance after each line.
  std::optional<std::string> col_compte, col_solde;
  std::string format_date = "JJ/MM/AAAA";  // "JJ/MM/AAAA", "AAAA-MM-JJ", "JJ-MM-AAAA", "JJ.MM.AAAA"
  std::string separateur_decimal = ",";    // "," or "."
  std::optional<Horodatage> created_at = maintenant_utc();

  static const db::Table<ModeleReleve>& table();
};

// A rule that makes the entry a statement line lacks (bank fees, charges, commissions): a line
// of the rule's bank journal (any bank journal when none) whose label holds `motif` (compared
// without case) is posted to `compte_id` against the bank account, with its VAT at `taux_tva`
// ("18.00", percent) on `compte_tva_id` when a rate is given.
struct RegleReleve {
  int64_t id = 0;
  int64_t societe_id = 0;
  std::string nom;
  std::string motif;
  int64_t compte_id = 0;
  std::optional<int64_t> journal_id;
  std::optional<std::string> taux_tva;
  std::optional<int64_t> compte_tva_id;
  std::optional<Horodatage> created_at = maintenant_utc();

  static const db::Table<RegleReleve>& table();
};

}  // namespace sorvane
