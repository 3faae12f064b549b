// The company registry as the pages of the sociétés see it: the legal forms offered when a
// société is created, the French month names, the look-up of a société's central card for the
// logged-in user, the right of a user to open it, and the light summary of the company file
// kept on the card.
//
// Every function works on the request's connections (`ctx.central()`, and `ctx.societe()` for
// the summary, which must then be bound to that société). Writes run inside the caller's open
// transaction when there is one, else each statement commits on its own. One request thread
// at a time; the constant tables are read-only and shared.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/models/central.hpp"
#include "app/models_societe/societe.hpp"
#include "app/web/application.hpp"

namespace sorvane::registre {

struct FormeJuridique {
  std::string code;
  std::string libelle;
  std::string responsabilite;          // the partners' liability, shown as help
  std::optional<int64_t> capital_min;  // FCFA; none when the form sets no minimum
  bool associes = false;               // whether the wizard's partners step applies
};

// The eight legal forms in the order offered: EI, SARL, SA, SNC, SCS, SCA, SAS, GIE.
const std::vector<FormeJuridique>& FORMES_JURIDIQUES();
// The form of that code, or nullptr for a code outside the table.
const FormeJuridique* forme_juridique(std::string_view code);

// Month names by number, lower case with their accents; index 0 is the empty text.
extern const std::array<std::string_view, 13> MOIS_FR;

// The central card of `societe_id` when it belongs to the logged-in user's cabinet and is
// active (archived cards included); none otherwise, and for an anonymous request. Never aborts.
std::optional<SocieteRegistry> registry_ou_404(web::Contexte& ctx, int64_t societe_id);

// Whether `utilisateur` may open the société of `registry` (a card already checked against the
// cabinet): always for an administrator, else only with a right row on it.
bool utilisateur_a_acces_registry(web::Contexte& ctx, const SocieteRegistry& registry, const Utilisateur& utilisateur);

// Copies onto the card the file number, the country, the number of fiscal years and the code
// of the first active year read (empty when none) from the company file bound to the request,
// and updates `registry` in memory. Errors go up to the caller.
void rafraichir_resume_registry(web::Contexte& ctx, SocieteRegistry& registry, const Societe& societe);

}  // namespace sorvane::registre
