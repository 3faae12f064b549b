// Account numbers of fixed assets, derived from the asset account's number: its depreciation
// account (class 28), its depreciation-charge account (6812, 6813 or 687) and its asset class,
// which picks the disposal accounts. Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace sorvane::immo {

// "28" + the asset number's characters 2 to 7, zero-padded to 8 characters
// (24410000 → 28441000, 2441 → 28441000); nothing for an empty number or one outside class 2.
std::optional<std::string> numero_amort_cible(std::string_view numero_immo);

// The charge account (8 characters) and its label: 68700000 for classes 26–27; else 6812
// (classes 20–21) or 6813, the number's characters 2 to 4 (when it has 4 or more), zeros, "0"
// (24420000 → 68134420).
std::pair<std::string, std::string> info_dotation(std::string_view numero_immo);

// "incorp" (20, 21), "fin" (26, 27) or "corp" (anything else).
std::string prefixe_type_immo(std::string_view numero_immo);

// The scrapping charge account and its label.
inline constexpr std::string_view COMPTE_VNC_REBUT = "65400000";
inline constexpr std::string_view LIBELLE_VNC_REBUT = "Valeurs comptables de cessions courantes d'immobilisations";

// The sale accounts outside ordinary activities of an asset class, with their labels.
struct ComptesCession {
  std::string_view vnc, vnc_libelle, produit, produit_libelle;
};
const ComptesCession& comptes_cession_hao(std::string_view type_immo);

}  // namespace sorvane::immo
