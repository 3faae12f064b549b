// The account consultation of the "revision" blueprint: the account search and ledger pages,
// lettering and unlettering, the corrections of entries from the ledger (edit dialog, change of
// account, journal or date, duplication, deletion), the account's review note, the fixed-asset
// flags, the attachments and comments of single movements, the ledger's export and the
// search of entry lines across fiscal years.
//
// Every view works on the société bound to the request: an id sent by a page (account,
// journal, entry, line, fiscal year, attachment, comment) is looked up in that société only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/revision/consultation.hpp"
#include "app/web/application.hpp"

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::routes {

// Adds the consultation's routes to the blueprint "revision".
void ajouter_routes_comptes(web::Blueprint& bp, SorvaneApp& app);

namespace revision_commun {

// The société a script names in its body's `societe_id`: only the société bound to the request
// and of the user's cabinet; none otherwise (the caller answers 403 "Accès non autorisé").
std::optional<int64_t> societe_du_corps(web::Contexte& ctx, const nlohmann::json& corps);
// The société bound to this request when it is of the user's cabinet; none otherwise.
std::optional<int64_t> societe_bindee(web::Contexte& ctx);
web::Reponse refus_json(const std::string& message, int statut = 200);
// The path of the referring page when it is of this site, else the dashboard.
std::string page_precedente(web::Contexte& ctx);
// Ids of a body's array (integers only), in order.
std::vector<int64_t> ids_du_corps(const nlohmann::json& corps, const char* cle);

}  // namespace revision_commun

void ajouter_routes_annexes(web::Blueprint& bp, SorvaneApp& app);

// The attachments of an entry (its documents, its older attachment, its lines' files) and the
// comments of a line (`type_` "ligne") or of the whole entry, as HTML fragments read through `c`;
// `modifiable` adds the deletion controls.
std::string fragment_pj_ecriture(web::Contexte& ctx, db::Connexion& c, const Ecriture& e, bool modifiable);
std::string fragment_commentaires_mouvement(web::Contexte& ctx, db::Connexion& c, const Ecriture& e,
                                            const std::string& type_, int64_t obj_id, bool modifiable);

// A stored UTC time as "%d/%m/%Y %H:%M"; empty for none.
std::string date_heure_revision(const std::optional<db::Horodatage>& h);

// The fiscal years of a ledger's "exercices" argument: comma-separated whole numbers (blank
// pieces skipped, blanks around digits allowed); none at all when one piece is not a number.
std::vector<int64_t> exercices_choisis(const std::string& brut);
// The ledger page's values for the data of one account: the account, its movements, totals,
// lettering filter, the société's accounts, journals and years, the selection, the note, and
// the links to the previous and next pages (their query, ending with `autres_parametres`).
nlohmann::json valeurs_consultation_compte(const revision::DonneesConsultation& d,
                                          const std::string& autres_parametres = {});

}  // namespace sorvane::routes
