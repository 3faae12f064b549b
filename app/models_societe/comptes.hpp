// The chart of accounts (`comptes`) and the journals (`journaux`) of a société.
//
// Account numbers are stored on exactly eight characters (`normaliser_numero_compte`); a number
// exists once per société, a journal code once per société, and an account is bound to one
// journal at most. A bank or cash journal is bound to one treasury account of the same société
// whose number begins with a prefix of its kind. Helpers prepare rows and never commit.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models_societe/societe.hpp"

namespace sorvane {

struct Compte {
  int64_t id = 0;
  int64_t societe_id = 0;
  std::string numero;
  std::string libelle;
  std::optional<std::string> type_compte;  // "Actif", "Passif", "Charge" or "Produit"
  std::optional<std::string> cycle;        // a key of CYCLES_REVISION
  std::optional<int64_t> parent_id;        // the collective account of an auxiliary
  std::optional<bool> is_auxiliary = false;
  std::optional<bool> allow_auxiliary = false;
  std::optional<std::string> ifu;
  std::optional<bool> est_actif = true;
  std::optional<Horodatage> created_at = maintenant_utc();
  std::optional<int64_t> import_batch_id;

  static const db::Table<Compte>& table();
};

// The number as stored: blanks around removed, then cut to its first eight characters or
// padded on the right with "0" up to eight ("401" gives "40100000", "4011000012" gives
// "40110000"). An empty text gives the empty text.
std::string normaliser_numero_compte(std::string_view saisi);

// The number of the auxiliary account `code` of the collective account `collectif` (both as typed,
// blanks around ignored), before it is brought to eight characters by normaliser_numero_compte.
// An auxiliary lies under its collective in every edition (the statements place an account by
// the first characters of its number, the FEC by its parent), so its number is the collective's
// root (its number less the zeros that pad it: 411 of 41100000, 4011 of 40110000) followed by
// the code: "CLI1" under 41100000 gives "411CLI1" (stored 411CLI10). A code that already begins
// with the root is the number as it stands ("411CLI01"; longer ones are cut like any number).
// None when the root and the code together exceed eight characters. Without a collective the
// code is the number; an empty code gives the empty text. Pure.
std::optional<std::string> numero_auxiliaire(std::string_view collectif, std::string_view code);
// That root: "411" of "41100000" or "411"; empty without a collective.
std::string racine_collectif(std::string_view collectif);

// The first two characters of the numbers that may be auxiliary accounts, in order.
inline constexpr std::array<std::string_view, 8> AUX_PREFIXES{"40", "41", "42", "43", "44", "45", "46", "47"};

// Whether an account numbered `numero` (as typed: neither trimmed nor padded) may be auxiliary:
// it has at least two characters and begins with one of AUX_PREFIXES.
bool peut_etre_auxiliaire(std::string_view numero);

// Whether an account of that number carries the IFU of its third party: it begins with "40"
// (suppliers) or "41" (customers). Any other account keeps no IFU of its own.
bool porte_ifu(std::string_view numero);

// The accounts that may receive an auxiliary numbered `numero` (as typed): the active collective
// accounts of the scope (accepting auxiliaries, not auxiliary themselves) whose number begins
// with its first three characters, in byte order of number. Empty below three characters.
// Reads only.
std::vector<Compte> trouver_parents_possibles(db::Connexion& c, const db::Portee& p, std::string_view numero);

// The active accounts of the scope that accept auxiliaries and are not auxiliary themselves
// (the collectives), in byte order of number. Reads only.
std::vector<Compte> comptes_collectifs(db::Connexion& c, const db::Portee& p);
// The collective of `collectifs` that takes the auxiliary numbered `numero` (as stored, eight
// characters): the one whose root (racine_collectif) begins the number, the longest root
// winning (4011ABC0 goes under 40110000 rather than 40100000); none when no root begins it. Pure.
std::optional<Compte> collectif_du_numero(const std::vector<Compte>& collectifs, std::string_view numero);
// The distinct roots of three characters at most of `collectifs` (all their roots when none is
// that short), in order, joined by ", " ("401, 402, 411…"): what a refused third-party number is
// told to begin with. Pure.
std::string racines_des_collectifs(const std::vector<Compte>& collectifs);

// The account `parent_id` of the scope when it accepts auxiliaries (active or not, whatever its
// number); none otherwise. Reads only.
std::optional<Compte> parent_auxiliarisable(db::Connexion& c, const db::Portee& p, int64_t parent_id);

// Every account of the scope, active or not, in byte order of number. Reads only.
std::vector<Compte> comptes_par_numero(db::Connexion& c, const db::Portee& p);

// Why the account cannot be deleted, as the French message shown to the user, or none when
// nothing holds it. In this order: its auxiliary accounts (up to three numbers named), the
// entries and entry lines on it, the journal bound to it, then any other row of the file that
// names it (reconciliations, fixed assets, review…). Reads only.
std::optional<std::string> refus_suppression_compte(db::Connexion& c, const db::Portee& p, const Compte& compte);

// Adds an account whose number is normalised first. Refused, with nothing written, when the
// number or the label is empty, or when the société already has that number. Sets `compte.id`.
// No commit.
ResultatModele creer_compte(db::Connexion& c, const db::Portee& p, Compte& compte);

// Attaches `auxiliaire` to the collective account `parent_id`: refused unless the parent is an
// account of the same société that accepts auxiliaries. Updates the row. No commit.
ResultatModele rattacher_auxiliaire(db::Connexion& c, const db::Portee& p, Compte& auxiliaire, int64_t parent_id);

// Deletes the account; its auxiliaries stay, with `parent_id` cleared. False when not in
// scope. Rows that still use the account (entries, journals…) make the database refuse it.
// No commit.
bool supprimer_compte(db::Connexion& c, const db::Portee& p, int64_t compte_id);

struct Journal {
  int64_t id = 0;
  int64_t societe_id = 0;
  std::string code;
  std::string libelle;
  std::optional<std::string> type_journal;
  std::optional<bool> est_actif = true;
  std::optional<Horodatage> created_at = maintenant_utc();
  std::optional<int64_t> compte_id;  // the treasury account of a bank or cash journal
  std::optional<int64_t> import_batch_id;

  static const db::Table<Journal>& table();
};

// The kinds of journal and their labels, in order.
const std::vector<std::pair<std::string, std::string>>& TYPE_JOURNAL_LABELS();
// The treasury kinds: "banque" and "caisse".
bool est_type_tresorerie(std::string_view type_journal);
// The classes a journal of that kind takes, as users read them: "52x/53x/54x/55x" for a bank
// journal, "57x" for a cash journal, "" for any other kind.
std::string classes_attendues(std::string_view type_journal);

// The form rule of a bank or cash journal (`type_journal` "banque" or "caisse"): it must be bound
// to an account (`compte_id` none or 0 refused) of the scope, whose number begins with a prefix
// of its type, and that no other journal than `journal_id_courant` (none or 0 for a new journal)
// holds. The first failure gives its French message, naming the expected classes ("57x")
// or the holding journal. Reads only; any other type passes.
ResultatModele valider_compte_tresorerie(db::Connexion& c, const db::Portee& p, std::string_view type_journal,
                                         std::optional<int64_t> compte_id,
                                         std::optional<int64_t> journal_id_courant = std::nullopt);

// Every journal of the scope, active or not, in byte order of code. Reads only.
std::vector<Journal> journaux_par_code(db::Connexion& c, const db::Portee& p);

// Why the journal cannot be deleted (entries keyed in it, bank reconciliations or any other row
// of the file naming it), as the French message shown to the user, or none. Reads only.
std::optional<std::string> refus_suppression_journal(db::Connexion& c, const db::Portee& p, const Journal& journal);

// Checks the account binding of a journal about to be written: a journal of kind `banque` or
// `caisse` with an account needs an account of the same société whose number begins with a
// prefix of its kind and that no other journal holds; a journal of another kind must have no
// account. Reads only.
ResultatModele verifier_liaison_tresorerie(db::Connexion& c, const db::Portee& p, const Journal& j);

// Writes the journal (insert when `id` is 0, update otherwise) after checking its code is
// free in the société and its treasury binding. Refused with nothing written otherwise.
// No commit.
ResultatModele enregistrer_journal(db::Connexion& c, const db::Portee& p, Journal& j);

}  // namespace sorvane
