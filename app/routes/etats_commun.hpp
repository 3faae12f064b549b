// What the views of the statements blueprint share: the société of the route checked against the
// user's cabinet, with its fiscal years and journals.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/models_societe/comptes.hpp"
#include "app/models_societe/societe.hpp"
#include "app/web/application.hpp"

namespace sorvane::routes {

struct Commun {
  std::optional<Societe> societe;  // none when it belongs to another cabinet
  std::vector<Exercice> exercices;  // newest first
  std::optional<Exercice> exercice_actif;
  std::vector<Journal> journaux;  // by code, active or not
};

// The société of the route (checked by `societe_du_cabinet`), its fiscal years and journals.
Commun contexte_commun(web::Contexte& ctx, int64_t societe_id);

// The decimals of the société's currency in the statements and on its page (none for the CFA
// franc), and the sentence that says so on those pages: « Montants arrondis au franc. » (à l'unité
// for another currency without decimals), empty for a currency shown to the centime.
int decimales(const Societe& s);
std::string mention_arrondi(const Societe& s);

// An amount as those pages show it: the société's decimals, rounded half to even from centimes,
// "0" (with its decimals) for zero.
std::string montant_societe(Montant m, int decimales);

// Whether the user may open the account consultation of the société, which figures link to.
bool consultation_ouverte(web::Contexte& ctx, int64_t societe_id);
// The address of the consultation of account `compte_id` on fiscal years `exercices` ("1,2") from
// `du` to `au` (ISO dates).
std::string url_consultation(web::Contexte& ctx, int64_t societe_id, int64_t compte_id, const std::string& exercices,
                             const std::string& du, const std::string& au);

// The tax-return routes, added to the statements blueprint.
void routes_liasse(web::Blueprint& bp);

}  // namespace sorvane::routes
