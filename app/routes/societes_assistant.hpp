// What the two société wizards share (defined with the creation wizard, societes_creation.cpp):
// reading typed values, the checks of the closing date and of the capital step with their
// messages, the legal forms offered, the logo kept aside until the wizard ends, and the
// session helpers of the fiscal years and the partners.
//
// None of them writes a database or the session; the logo functions write files of the data
// folder only. One request thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/models_societe/societe.hpp"
#include "app/web/application.hpp"

namespace sorvane::routes::assistant {

// A date typed as "YYYY-MM-DD" (blanks around allowed), nothing else.
std::optional<std::chrono::year_month_day> lire_date(const std::string& texte);
// A whole number of at most nine digits, blanks around allowed.
std::optional<int> lire_entier(const std::string& texte);
// The capital as typed: blanks removed, a comma read as the decimal point; none when unreadable.
std::optional<Montant> lire_capital(const std::string& texte);

// The name ("raison_sociale", required) and creation date ("date_creation", empty allowed) of a
// step-1 mapping: none when right, else the French message.
std::optional<std::string> verifier_s1(const nlohmann::json& s1);
// A creation date ("date_creation" of a step-1 mapping) after `fin_n`, the last day of the active
// year: the French message naming the field; none when right, without either date.
std::optional<std::string> verifier_creation_avant_fin_n(const nlohmann::json& s1,
                                                         std::optional<std::chrono::year_month_day> fin_n);
// The closing month ("mois_cloture", 1–12) and day ("jour_cloture", 1–31) of a step-2 mapping
// (absent: 12 and 31): none when both are right, else the French message.
std::optional<std::string> verifier_cloture(const nlohmann::json& s2);
// The capital ("capital_social", empty allowed), the number of parts ("nombre_parts") and the
// partners' dates of a step-3 mapping: none when right, else the French message.
std::optional<std::string> verifier_s3(const nlohmann::json& s3);

// The identification fields of a step-1 post, as posted ("SARL" and "Bénin" when absent).
nlohmann::json s1_du_formulaire(web::Contexte& ctx);
// Writes the identification of a step-1 mapping onto the card (name trimmed; "SARL" and "Bénin"
// when absent); the creation date and the logo are left to the caller.
void appliquer_s1(Societe& s, const nlohmann::json& s1);
// The legal forms as the wizard's template lists them, `choisie` selected.
nlohmann::json formes_json(const std::string& choisie);
// The wizard's steps for its header, `etape` current; step 3 only for a form with partners;
// `derniere` names step 4.
nlohmann::json etapes_json(int etape, bool associes, const char* derniere);

// Keeps the uploaded "logo" file in "wizard_tmp" of the data folder; its absolute path, or ""
// without a file. Throws when it cannot be written.
std::string sauver_logo_temp(web::Contexte& ctx);
// Whether `chemin` is a file that sauver_logo_temp wrote.
bool logo_temp_valide(web::Contexte& ctx, const std::string& chemin);
// Moves the temporary logo to "uploads/logos" as "societe_<id><ext>" (".png" without one),
// replacing a file of that name; its bare name, or none without a temporary file. `final_`
// receives the new path.
std::optional<std::string> finaliser_logo(web::Contexte& ctx, const std::string& logo_tmp, int64_t societe_id,
                                          std::filesystem::path& final_);

// A société never saved with the creation date of step 1 ("date_creation", none when empty)
// and the closing month and day of step 2 (12 and 31 when absent). Values already checked.
Societe societe_virtuelle_from_session(const nlohmann::json& s1, const nlohmann::json& s2);
// The wizard's first two years: N from step 2's "exercice_n_debut" to "exercice_n_fin",
// active, then N+1 from the day after to the first closing date on or after that day.
nlohmann::json exercices_initiaux_session(const Societe& soc, const nlohmann::json& s2);
// Whether the year of `code` may leave the wizard's list: any year of the list but N (the
// first active one by start); false for a code not in the list or an unreadable list.
bool peut_supprimer_wizard_exercice(const nlohmann::json& exercices_session, const std::string& code);
// The partner rows of the posted form ("assoc_nom[]", "assoc_prenom[]", "assoc_qualite[]",
// "assoc_parts[]", "assoc_date_entree[]", "assoc_date_sortie[]", matched by position): one
// mapping per row whose trimmed name is not empty; parts made only of digits, else 0.
nlohmann::json collect_associes_from_form(web::Contexte& ctx);

}  // namespace sorvane::routes::assistant
