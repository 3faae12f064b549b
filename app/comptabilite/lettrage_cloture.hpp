// Before a closing makes the next year's opening: the lines of the third-party accounts (classes
// 40 to 47) that settle each other and were never lettered, which the opening would carry as
// items that mean nothing; and their lettering on the user's word.
//
// Open lines are the account's lines without a lettering code dated within the closed year (the
// older single-account entries are left aside). What settles: all the open lines of an account
// when they cancel out; otherwise pairs of one debit and one credit of the same amount (an
// invoice and its payment), those of the same document reference first, then in date order.
// Amounts in centimes. Nothing here commits.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/valeurs/montant.hpp"

namespace sorvane {

struct LigneALettrer {
  int64_t id = 0;
  std::chrono::year_month_day date{};
  std::string piece, libelle;
  Montant debit, credit;
};

// One group offered: every open line of the account (`compte_entier`, counted in `nb_lignes`),
// or one pair, its debit line then its credit line in `lignes`.
struct GroupeALettrer {
  int64_t compte_id = 0;
  std::string numero, libelle;
  bool compte_entier = false;
  int64_t nb_lignes = 0;
  Montant montant;  // the debits' total, equal to the credits'
  std::vector<LigneALettrer> lignes;
  // How the page names the group in its form ("c12" for an account, "p40-41" for a pair), read
  // back by lire_choix.
  std::string choix() const;
};

struct OffreLettrage {
  std::vector<GroupeALettrer> groupes;  // by account number; an account's pairs by their debit's date
  int64_t non_montres = 0;              // pairs beyond `limite`, offered once the first are lettered
};

// The groups of the société's open third-party lines within [debut, fin] that settle each
// other: first the whole accounts, then at most `limite` pairs. Reads only; the pairing runs in
// the database, so that only the groups offered come back.
OffreLettrage offre_lettrage_cloture(db::Connexion& c, int64_t societe_id, std::chrono::year_month_day debut,
                                     std::chrono::year_month_day fin, int64_t limite);

// A choice posted by the page: an account, or a pair (debit line, credit line); none when the
// text is not one of GroupeALettrer::choix's forms.
struct ChoixLettrage {
  std::optional<int64_t> compte_id;
  int64_t debit_id = 0, credit_id = 0;
};
std::optional<ChoixLettrage> lire_choix(const std::string& texte);

struct BilanLettrage {
  int64_t lettres = 0;  // groups given a code
  int64_t ecartes = 0;  // choices that no longer settle (lettered, changed or gone meanwhile)
};

// Letters each choice that still settles, read again under its account's lettering lock (held
// until the commit; accounts taken in id order): an account whose open lines within [debut, fin]
// still cancel out, or two open lines of one third-party account of the société within the
// period, one debit and one credit of the same amount. Each group gets the account's next free
// code. No commit.
BilanLettrage lettrer_choix(db::Connexion& c, int64_t societe_id, std::chrono::year_month_day debut,
                            std::chrono::year_month_day fin, const std::vector<ChoixLettrage>& choix);

}  // namespace sorvane
