// What the views of the payroll blueprint share: reading the values typed in its forms and
// bodies, the société, employee and payslip of the URL, the redirections within the blueprint,
// the payment advice on large nets, and the registration of the views that live in their own
// files by page family (employees, settings, payslips, payslip entry, reports). The helpers are
// defined in paie.cpp, with the logo, the module guard and the blueprint; the payslip read under
// the payroll lock, in paie_bulletins.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/db/portee.hpp"
#include "app/models_societe/paie.hpp"
#include "app/models_societe/societe.hpp"
#include "app/valeurs/nombres.hpp"
#include "app/web/application.hpp"

namespace sorvane::routes::paie_pages {

// The net pay (FCFA) from which a payment by transfer or cheque is advised.
constexpr int64_t SEUIL_VIREMENT = 100000;
// The payment modes advised from SEUIL_VIREMENT on: bank transfer and cheque.
extern const std::vector<std::string> MODES_SCRIPTURAUX;

// A whole number of decimal digits, with an optional sign; none otherwise.
std::optional<int64_t> entier_texte(const std::string& t);

// A typed value that cannot be read: refused with a French message naming the field.
struct SaisieInvalide : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A date "YYYY-MM-DD"; nullopt when empty or absent; SaisieInvalide otherwise.
std::optional<std::chrono::year_month_day> date_saisie(const std::string& texte, const std::string& champ);

// A number of the form or of a JSON body read the French way against `format`: nullopt when
// absent, null or empty; SaisieInvalide with the reader's refusal, which names `libelle`, the
// field's label as the page shows it.
std::optional<Decimal> nombre_saisi(const nlohmann::json& v, const nombres::Format& format, std::string_view libelle);
std::optional<Decimal> nombre_form(web::Contexte& ctx, const std::string& champ, const nombres::Format& format,
                                   std::string_view libelle);

// A computed amount (hours × rate, amount ÷ hours) to the centime, held to what a money column
// holds: SaisieInvalide naming `libelle` otherwise.
Decimal montant_calcule(const Decimal& v, std::string_view libelle);

// The fields of the payroll forms whose bounds differ from the reader's defaults. A month holds
// at most 744 hours; the hourly rate is held so that a month of it still fits an amount.
nombres::Format heures_du_mois();
nombres::Format heures_signees();
nombres::Format taux_horaire_format();
nombres::Format jours_format(bool negatif);
nombres::Format quantite_signee();

// The text without the spaces, tabs and line breaks around it.
std::string sans_blancs(std::string t);

// The société's scope in the company file.
db::Portee portee(int64_t societe_id);
// The société `societe_id` when it is of the user's cabinet; 404 otherwise.
Societe societe_ou_404(web::Contexte& ctx, int64_t societe_id);
// The `societe_id` of the URL.
int64_t sid(web::Contexte& ctx);
// The payslip `bulletin_id` of the URL in the société of the URL (of the user's cabinet); 404
// otherwise.
BulletinPaie bulletin_ou_404(web::Contexte& ctx);
// The société's employee `salarie_id`; 404 otherwise.
Salarie salarie_ou_404(web::Contexte& ctx, int64_t societe_id, int64_t salarie_id);
// A redirection to the view "paie.<vue>" of the URL's société, with `valeurs` for its other
// arguments.
web::Reponse vers(web::Contexte& ctx, const std::string& vue, std::map<std::string, std::string> valeurs = {});
// A redirection to the page of the payslip `bulletin_id`.
web::Reponse vers_bulletin(web::Contexte& ctx, int64_t bulletin_id);

// The module whose users keep the payroll settings (the dated scales and their versions, the
// compliance setting, the payslip's colour): those who establish the payslips that the scales
// compute. Administrators always.
inline constexpr const char* MODULE_PARAMETRES_PAIE = "paie.bulletins";
// Whether the logged-in user may open the settings on the session's société.
bool peut_parametrer_paie(web::Contexte& ctx);
// The settings page for the users who may open it, null for the others: messages that send
// users there carry this link.
nlohmann::json url_parametres_paie(web::Contexte& ctx, int64_t societe_id);

// Whether a net of SEUIL_VIREMENT or more is paid by another mode than transfer or cheque (no
// mode counts as a bank transfer).
bool virement_recommande(const std::optional<std::string>& mode, std::optional<Montant> net);

// The employee's fields as the pages and the employee form show them (dates ISO and French,
// hours and amounts the French way).
nlohmann::json salarie_json(const Salarie& s);

// The payslip of the URL read again in a transaction that holds the société's payroll lock: one
// validation or deletion at a time per société, so the status, the journal and the accounts are
// read under the lock and a payslip never gets two entries nor a journal two creations. (On
// SQLite the transaction itself holds the write lock.)
BulletinPaie bulletin_sous_verrou(web::Contexte& ctx);

// The month "AAAA-MM" typed: its first and last day; none when empty or unreadable.
std::optional<std::pair<std::chrono::year_month_day, std::chrono::year_month_day>> mois_saisi(const std::string& texte);
// What an action on a whole month of payslips starts from: the société of the URL (404 when not
// the user's), the posted field `mois` as typed and its first and last day.
struct MoisPoste {
  int64_t societe_id;
  std::string texte;
  std::pair<std::chrono::year_month_day, std::chrono::year_month_day> mois;
};
// None when the month is unreadable, the flash `refus` then told.
std::optional<MoisPoste> mois_poste(web::Contexte& ctx, const std::string& refus);

// Registers the view `v` as "paie.<vue>" at `motif` for the methods `m`, behind
// societe_active_required, and behind admin_required first when `admin`.
void route(web::Blueprint& bp, const std::string& motif, const std::string& vue, web::Vue v,
           std::set<std::string> m = {"GET"}, bool admin = false);

// Registration of the views kept in their own files, in this order.
void routes_salaries(web::Blueprint& bp);    // paie_salaries.cpp
void routes_parametres(web::Blueprint& bp);  // paie_parametres.cpp
void routes_bulletins(web::Blueprint& bp);   // paie_bulletins.cpp
void routes_saisie(web::Blueprint& bp);      // paie_saisie.cpp
void routes_etats(web::Blueprint& bp);       // paie_etats.cpp

}  // namespace sorvane::routes::paie_pages
