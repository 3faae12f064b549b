// The chart of accounts (`comptes`) and the journals (`journaux`) of a société.
//
// Account numbers are stored on exactly eight characters (`normaliser_numero_compte`); a number
// exists once per société, a journal code once per société, and an account is bound to one
// journal at most. A bank or cash journal is bound to one treasury account of the same société
// whose number begins with a prefix of its kind. Helpers prepare rows and never commit.
#pragma once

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
