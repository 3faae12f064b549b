// Fixed accounting vocabulary: the review cycles, the base chart of accounts
// and journals given to every new société, and the account-number prefixes of
// treasury accounts and journals.
//
// All tables are constant data, initialised at compile time (no static
// initialisation order to worry about), never changed, and safe to read from
// any thread. Every string_view points to static storage and stays valid for
// the life of the process. Account numbers and prefixes are texts of digits,
// never numbers: a prefix matches a number when the number starts with it.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace sorvane {

// A review cycle: how the review pages group accounts, with the title, the
// Bootstrap Icons class and the CSS colour ("#rrggbb") they show it with.
struct CycleRevision {
    std::string_view cle;
    std::string_view libelle;
    std::string_view icon;
    std::string_view couleur;
    std::span<const std::string_view> prefixes;  // two or three digits each, in their order
};

// The 13 cycles in their order. The order matters: when two cycles hold
// matching prefixes of the same length, the earlier one wins.
extern const std::array<CycleRevision, 13> CYCLES_REVISION;

// The cycle of that key, or nullptr when no cycle has it.
const CycleRevision* cycle_revision(std::string_view cle);

// The cycle key of an account number by the prefix rule: the cycle holding the
// longest prefix the number starts with, the earlier cycle on a tie; nullopt
// when no prefix matches (numbers starting with 30, 400, 403, 405, 406, 407,
// 470, or an empty text). The base chart's own `cycle` column differs from
// this rule for a few accounts (47700000, 490..496, 592/593, 6031..6033):
// a société's account takes its base row's cycle, not this rule's.
std::optional<std::string_view> cycle_par_prefixe(std::string_view numero);

// One row of the base chart: fills the account columns of the same names.
struct CompteBase {
    std::string_view numero;       // eight digits
    std::string_view libelle;
    std::string_view type_compte;  // "Actif", "Passif", "Charge" or "Produit"
    std::string_view cycle;        // a key of CYCLES_REVISION
};

// The base chart, in strictly ascending order of number with no number twice:
// callers may take the first row whose number starts with a prefix, or search
// it by bisection.
extern const std::array<CompteBase, 635> PLAN_COMPTABLE_BASE;

// One of the base journals: fills the journal columns of the same names.
struct JournalBase {
    std::string_view code;
    std::string_view libelle;
    std::string_view type_journal;
};

// The six journals of a new société, in their order.
extern const std::array<JournalBase, 6> JOURNAUX_BASE;

// The prefixes that the account of a treasury journal must match, by journal
// type: "banque" gives 52, 53, 54 and 55 (banks, financial institutions,
// treasury instruments, electronic money), "caisse" 57. Other types have no
// entry and put no constraint on the account.
struct PrefixesTypeJournal {
    std::string_view type_journal;
    std::span<const std::string_view> prefixes;
};
extern const std::array<PrefixesTypeJournal, 2> PREFIXES_COMPTE_PAR_TYPE_JOURNAL;

// The expected prefixes for a journal type; an empty span when the type has
// no constraint.
std::span<const std::string_view> prefixes_compte_du_type_journal(std::string_view type_journal);

// An account is a treasury account when its number matches one of these: the
// accounts a bank or cash journal may be bound to.
extern const std::array<std::string_view, 5> PREFIXES_TRESORERIE;  // 52, 53, 54, 55, 57

// The accounts whose balances, summed, make the société's net cash as the balance
// sheet shows it (its treasury assets' cash line less its treasury liabilities):
// 52 to 58 but 56, less their provisions 592 to 594, and the short-term bank
// credits and overdrafts 561 to 566 (credit balances, which lower it).
extern const std::array<std::string_view, 15> PREFIXES_TRESORERIE_NETTE;

// An account is an internal-transfer account when its number matches this.
extern const std::array<std::string_view, 1> PREFIXES_VIREMENT_INTERNE;  // 58


}  // namespace sorvane
