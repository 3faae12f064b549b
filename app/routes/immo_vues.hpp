// What the views of the fixed-assets blueprint share: the redirection to the register and the
// refusals, reading the dates, ids, durations and amounts a card form or a script sends, the
// reason of a failure, the schedule rows as the scripts and the screens take them, and the
// registration of the views that live in their own files by page family (register and reports,
// cards, entries, schedules). The helpers are defined in immo.cpp, with the module guard and the
// blueprint.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/immobilisations/amortissement.hpp"
#include "app/valeurs/montant.hpp"
#include "app/valeurs/nombres.hpp"
#include "app/web/application.hpp"

namespace sorvane::routes::immo_pages {

// A redirection to the register of the société.
web::Reponse vers_registre(web::Contexte& ctx, int64_t societe_id);
// Flashes `message` as `categorie` and redirects to the register of the société.
web::Reponse refus(web::Contexte& ctx, int64_t societe_id, const std::string& message,
                   const std::string& categorie = "danger");
// A script's refusal: {"success": false, "error": message} with the HTTP status `statut`.
web::Reponse refus_json(const std::string& message, int statut = 200);

// A date "YYYY-MM-DD" whose month and day may have one digit, and that is a real day; none otherwise.
std::optional<immo::Date> lire_date(std::string_view t);
// A whole number other than 0 that is the whole text (as strtoll reads it); none otherwise.
std::optional<int64_t> lire_id(const std::string& t);
// The text without the spaces, tabs and line breaks around it.
std::string sans_blancs(std::string t);
// A whole number given as a JSON number or a text of digits; none for anything falsy or else.
std::optional<int64_t> id_json(const nlohmann::json& v);
// An amount of double precision to the nearest centime.
Montant en_montant(double v);

// A duration read whole: the number, or the refusal naming the field (none of either when
// nothing was typed).
struct DureeLue {
  std::optional<int> valeur;
  std::string erreur;
};
// The years of a script's `duree` (card and schedule preview).
DureeLue duree_json(const nlohmann::json& v);
// The months of the card forms' « Durée (mois) », up to the longest plan a card holds.
const nombres::Format& format_duree_mois();
// The plan in years of the months typed on a card form (`lu`, read with `format_duree_mois`).
// The months matter only to a depreciated card; an empty field or 0 leaves it without a plan.
DureeLue annees_des_mois(const nombres::Lu& lu, const std::string& methode);

// A cost or residual value: any sign, as the card has always taken them (the create form refuses a
// cost not above zero by itself).
const nombres::Format& format_montant_fiche();
// The amount of a read field into `sortie`: an empty field takes `si_vide`, or without one is
// refused with `manquant`. Gives the refusal, empty when read.
std::string montant_lu(const nombres::Lu& lu, std::optional<Montant> si_vide, const std::string& manquant,
                       Montant& sortie);

// The French reason of a failure shown after an operation's prefix: the message of a business
// refusal as it stands, a neutral text with a log reference for anything else.
std::string raison(const std::exception& e);

// A date written "YYYY-MM-DD".
std::string iso(immo::Date d);
// A schedule row as the scripts take it, dates in ISO form.
nlohmann::json ligne_json(const immo::LigneTableau& l);
// A schedule row as the screens take it: its dates written dd/mm/yyyy, with their ISO forms
// beside them, and the row ending on a disposal marked.
nlohmann::json ligne_ecran(const immo::LigneTableau& l);

// Registration of the views kept in their own files, in this order, under `base`
// ("/societes/<int:societe_id>/immo"; the scripts' routes are under "/api/immo").
void routes_registre(web::Blueprint& bp, const std::string& base);   // immo_registre.cpp
void routes_fiches(web::Blueprint& bp, const std::string& base);     // immo_fiches.cpp
void routes_ecritures(web::Blueprint& bp, const std::string& base);  // immo_ecritures.cpp
void routes_tableaux(web::Blueprint& bp, const std::string& base);   // immo_tableaux.cpp

}  // namespace sorvane::routes::immo_pages
