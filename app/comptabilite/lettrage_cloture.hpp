// Before a closing makes the next year's opening: the third-party accounts (classes 40 to 47)
// whose open lines cancel out, an invoice and its payment never lettered, which the opening would
// carry as pairs of lines that mean nothing; and their lettering on the user's word.
//
// Open lines are the account's lines without a lettering code dated up to the year's end (the
// older single-account entries are left aside). Amounts in centimes. Nothing here commits.
#pragma once

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/db/portee.hpp"
#include "app/valeurs/montant.hpp"

namespace sorvane {

struct CompteALettrer {
  int64_t compte_id = 0;
  std::string numero, libelle;
  int64_t nb_lignes = 0;
  Montant total_debit;  // equal to the total of the credits
};

// The société's third-party accounts whose two or more open lines up to `jusqu_au` add up to
// zero (with a debit that is not), by account number. Reads only.
std::vector<CompteALettrer> comptes_tiers_a_lettrer(db::Connexion& c, int64_t societe_id,
                                                    std::chrono::year_month_day jusqu_au);

// Letters together the open lines up to `jusqu_au` of each account of `comptes_ids` that is still
// one of comptes_tiers_a_lettrer (read again under each account's lettering lock, held until the
// commit), with the account's next free code. Returns the number of accounts lettered. No commit.
int64_t lettrer_comptes_soldes(db::Connexion& c, int64_t societe_id, std::chrono::year_month_day jusqu_au,
                               const std::set<int64_t>& comptes_ids);

}  // namespace sorvane
