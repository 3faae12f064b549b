// The blueprint "rapprochement" (no URL prefix): the bank reconciliation of the open société's
// bank journals — the page of one journal's state at a date, the pointing and unpointing of its
// movements, the closings at a statement date and their cancellation, and the PDF statement of a
// closing — behind the module guard of "cloture.rapprochement".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/montant.hpp"
#include "app/web/application.hpp"

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::routes {

web::Blueprint bp_rapprochement(SorvaneApp& app);

namespace rapprochement {

// An amount typed by a user, read as an exact decimal: optional sign, digits with at most one
// point, optional exponent, blanks around ignored. Held in units of 10^-18 (digits below are
// dropped); none when unreadable or when its magnitude reaches 10^13 (the columns' limit).
std::optional<__int128> lire_decimal_exact(std::string_view texte);

// The centimes of an exact value, rounded half away from zero.
Montant arrondir_centimes(__int128 valeur);

// A nil gap: its absolute value below 0.005.
bool ecart_nul(__int128 ecart);

}  // namespace rapprochement

}  // namespace sorvane::routes
