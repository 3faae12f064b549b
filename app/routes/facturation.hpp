// The invoicing pages of a société (blueprint "facturation"): the module guard of each endpoint,
// the cabinet check, the shared lookups, and the administrators' settings page.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/facturation/models.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/models_societe/societe.hpp"
#include "app/web/application.hpp"

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::routes {

web::Blueprint bp_facturation(SorvaneApp& app);

namespace facturation_pages {

// The module key the guard applies to an endpoint; none for the administrators' settings pages.
std::optional<std::string> cle_module(const std::string& endpoint);

// The société of the URL when it is of the user's cabinet; otherwise flashes "Accès non autorisé"
// and gives none. HTTP 404 when the company file holds no such société.
std::optional<Societe> _societe_ou_403(web::Contexte& ctx, int64_t societe_id);

// The société's settings row, created (and committed) on first use.
facturation::ParametresFacturation _parametres_facturation(web::Contexte& ctx, int64_t societe_id);

// Whether the société's country reads as Benin ("bénin", "benin" or "bj", blanks and case aside).
bool _societe_est_au_benin(const Societe& societe);

std::vector<Journal> _journaux_ventes(db::Connexion& c, int64_t societe_id);
std::vector<Compte> _comptes_clients_411(db::Connexion& c, int64_t societe_id);
std::vector<Compte> _comptes_produits_7(db::Connexion& c, int64_t societe_id);
std::vector<Compte> _comptes_classe4(db::Connexion& c, int64_t societe_id);
nlohmann::json _comptes_data_json(const std::vector<Compte>& comptes);

// Stores an uploaded logo under "logos_facturation/" with a fresh name
// ("logo_facturation_<société>_<32 hex>.<png|jpg>") and returns that name. The content must be a
// PNG or JPEG image that decodes; throws std::runtime_error (French) otherwise, writing nothing.
std::string _enregistrer_logo_entreprise(web::Contexte& ctx, int64_t societe_id, const web::FichierRecu& fichier);

// What a document needs before it is issued (never asked for a pro forma): one French text per
// missing setting, naming the page where it is set; empty when the document may be issued.
struct DocumentAEmettre {
  std::string mode_facturation;                  // "emecef", or anything else for simple invoicing
  std::vector<int64_t> taxe_ids_coches;          // simple mode: the taxes applied
  std::vector<int64_t> groupes_fiscaux_ids;      // e-MECeF: the lines' fiscal groups (repeats allowed)
  std::optional<std::string> aib_code;           // e-MECeF: "A", "B", or none
  bool ts_utilisee = false;                      // e-MECeF: a line bears a specific tax
  std::vector<facturation::ProduitCatalogue> fiches_utilisees;  // both modes
};
std::vector<std::string> _prerequis_emission_manquants(db::Connexion& c, int64_t societe_id,
                                                       const facturation::ParametresFacturation& parametres,
                                                       const DocumentAEmettre& document);

// Credit-note origins: a line still creditable and how much of it (a quantity, never 0 or less).
struct LigneCreditable {
  facturation::LigneFacture ligne;
  double max_creditable = 0;
};
// The quantity of an origin line already credited by validated credit notes.
double _quantite_deja_creditee(db::Connexion& c, int64_t societe_id, int64_t ligne_origine_id);
// The validated invoices a credit note may credit, newest first, at most 100 (e-MECeF: only
// invoices normalised with success, FV or EV).
std::vector<facturation::Facture> _factures_disponibles_pour_avoir(db::Connexion& c, int64_t societe_id,
                                                                   const std::string& mode_facturation);
// The origin's lines with something left to credit, in their order.
std::vector<LigneCreditable> _lignes_disponibles_pour_avoir(db::Connexion& c, const facturation::Facture& origine);
// The unit price all taxes included proposed for a credit line (unrounded).
double _ttc_unitaire_ligne_avoir(const facturation::LigneFacture& ligne, const facturation::Facture& origine);

// The receipt's download name: "Recu_" + number + ".pdf", spaces made "_" and "/" made "-".
std::string nom_recu(const std::string& numero_interne);

}  // namespace facturation_pages

}  // namespace sorvane::routes
