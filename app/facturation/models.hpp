// The invoicing tables of a société: documents (`factures`) with their lines and the copies
// of the taxes applied to them, the invoicing settings with the numbering counters, the
// product catalogue, the e-MECeF payment methods (one list per database, no société column),
// the simple-mode taxes, the e-MECeF fiscal groups, AIB rates and specific-tax setting.
//
// Units: money is Montant (centimes). Quantities (3 decimals) and rates in percent
// (3 decimals: 18 % is "18.000") are exact decimal TEXT (see models_societe/commun.hpp) that
// `Decimal::lire` reads without loss. Documents keep their own copies of what they use, so a
// later change of a tax or group never reaches a document already computed.
// Nothing here commits except the default-data functions, which say so.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/valeurs/decimal.hpp"
#include "app/models_societe/commun.hpp"

namespace sorvane::facturation {

// Allowed codes of three columns, in this order; nothing in the database enforces them.
const std::vector<std::string>& STATUTS_EMECEF();  // non_applicable en_attente confirmee annulee echec_reseau refusee a_verifier
const std::vector<std::string>& TYPES_FACTURE();   // proforma facture avoir
const std::vector<std::string>& TYPES_EMCEF();     // FV EV FA EA
const std::vector<std::string>& TYPES_PRODUIT_CATALOGUE();  // stock prestation
const std::vector<std::string>& CODES_GROUPES_FISCAUX();    // A B C D E F

struct Facture {
  int64_t id = 0;
  int64_t societe_id = 0;
  std::string numero_interne;
  std::string type_facture = "facture";     // TYPES_FACTURE
  std::string mode_facturation = "simple";  // "simple" or "emecef", fixed at creation
  std::optional<std::string> reference_interne;
  std::chrono::year_month_day date_facture = std::chrono::floor<std::chrono::days>(maintenant_utc());
  std::optional<std::chrono::year_month_day> date_echeance;
  std::string devise = "XOF";
  int64_t compte_client_id = 0;
  std::string client_nom;
  std::optional<std::string> client_ifu;
  std::optional<std::string> client_rccm;
  std::optional<std::string> client_adresse;
  std::optional<std::string> client_contact;
  std::string statut = "brouillon";  // "brouillon", "validee", "annulee"
  Montant total_ht;
  Montant total_taxes;
  Montant total_ttc;
  Montant montant_retenues;  // simple mode: withheld, subtracted; e-MECeF: the AIB, added
  Montant net_a_payer;
  std::optional<int64_t> facture_origine_id;
  std::optional<std::string> type_emcef;  // TYPES_EMCEF
  std::optional<int64_t> emecef_moyen_paiement_id;
  std::optional<std::string> emecef_aib_code;  // "A", "B" or empty
  std::string emecef_statut = "non_applicable";
  std::optional<std::string> emecef_uid;
  std::optional<std::string> emecef_code_dgi;
  std::optional<std::string> emecef_qrcode;
  std::optional<std::string> emecef_counters;
  std::optional<std::string> emecef_nim;
  std::optional<std::string> emecef_datetime_dgi;
  std::optional<std::string> emecef_mode_utilise;  // "test" or "production" when sent
  std::optional<std::string> emecef_erreur_message;
  std::optional<Horodatage> emecef_envoyee_le;
  // Committed just before each confirmation is sent: a confirmation whose answer never came may
  // have been counted by the service, which never sends its security elements twice.
  std::optional<Horodatage> emecef_confirmation_envoyee_le;
  // The first confirmation sent for this uid: the service counted the invoice at one of the
  // confirmations sent between this time and `emecef_confirmation_envoyee_le`.
  std::optional<Horodatage> emecef_premiere_confirmation_le;
  // The DGI's total TTC, VAT and AIB of the invoice as typed from its portal when its elements
  // were completed from there (centimes); none for a sale confirmed by the service, whose total
  // its creation's answer matched.
  std::optional<Montant> emecef_total_dgi, emecef_tva_dgi, emecef_aib_dgi;
  bool conforme_dgi_sans_emecef = false;
  std::optional<int64_t> ecriture_id;
  std::optional<std::string> pdf_chemin;  // relative to the upload folder
  std::optional<std::string> observations;
  std::optional<int64_t> created_by_id;  // central user, no reference
  std::optional<Horodatage> created_at = maintenant_utc();
  std::optional<Horodatage> valide_le;
  std::optional<std::string> emise_par;  // issuer's initials, at most 3 characters

  // Never stored: set in memory on a document issued in this request, for its printing.
  std::optional<int64_t> emis_par_id;
  std::optional<std::string> emis_par_nom_complet;

  bool modifiable() const { return statut == "brouillon"; }
  bool necessite_comptabilisation() const { return type_facture == "facture" || type_facture == "avoir"; }
  bool est_test_dgi() const { return emecef_mode_utilise && *emecef_mode_utilise == "test"; }
  bool necessite_emecef() const;
  // "Proforma", "Facture", "Avoir"; any other code unchanged.
  std::string libelle_type() const;
  bool est_export() const { return type_emcef && (*type_emcef == "EV" || *type_emcef == "EA"); }
  // libelle_type, followed by " à l'exportation" for an export document.
  std::string libelle_type_complet() const;

  static const db::Table<Facture>& table();
};

struct LigneFacture {
  int64_t id = 0;
  int64_t societe_id = 0;  // filled from the Portee at insert
  int64_t facture_id = 0;
  int ordre = 0;
  std::string libelle;
  std::string quantite = "1.000";  // 3 decimals
  Montant prix_unitaire_ht;
  std::optional<std::string> remise_pourcentage = "0.000";  // percent, 3 decimals
  int64_t compte_produit_id = 0;
  std::optional<int64_t> produit_catalogue_id;
  std::optional<int64_t> ligne_origine_id;  // credit-note line: the invoice line it credits
  std::optional<int64_t> groupe_fiscal_id;
  std::optional<std::string> taux_tva_applique;  // e-MECeF: group's rate when the line was written
  std::optional<Montant> montant_ttc_ligne;      // TTC of the whole line as entered (simple mode: none on older lines)
  std::optional<Montant> ts_montant;             // e-MECeF: specific tax of the whole line
  Montant total_ht;

  // quantite × prix_unitaire_ht, exact, unrounded (an empty value counts as 0).
  Decimal total_ht_brut() const;
  // total_ht_brut × (1 − remise / 100), exact, unrounded; writes nothing.
  Decimal calculer_total_ht() const;

  static const db::Table<LigneFacture>& table();
};

struct FactureTaxeAppliquee {
  int64_t id = 0;
  int64_t societe_id = 0;  // filled from the Portee at insert
  int64_t facture_id = 0;
  std::optional<int64_t> groupe_taxe_id;  // simple mode: the tax it was copied from
  std::string code;
  std::string libelle;
  std::string taux_applique = "0.000";  // percent, 3 decimals
  bool est_retenue = false;             // true: withheld (AIB...), outside the TTC
  std::optional<int64_t> compte_id;
  Montant montant;

  static const db::Table<FactureTaxeAppliquee>& table();
};

// The base URLs the e-MECeF service publishes for its test and production services, which the
// invoicing settings hold until changed.
inline constexpr const char* URL_EMECEF_TEST_PUBLIEE = "https://developper.impots.bj/sygmef-emcf/api";
inline constexpr const char* URL_EMECEF_PRODUCTION_PUBLIEE = "https://sygmef.impots.bj/emcf/api";

struct ParametresFacturation {
  int64_t id = 0;
  int64_t societe_id = 0;
  bool emecef_actif = false;
  // The Fernet token of the e-MECeF token; read and written through securite/fernet only.
  std::optional<std::string> emecef_token_chiffre;
  std::string emecef_mode = "test";  // "test" or "production"
  // The service's base URL of each mode (the published ones until changed); none: left empty.
  std::optional<std::string> emecef_url_test = URL_EMECEF_TEST_PUBLIEE;
  std::optional<std::string> emecef_url_production = URL_EMECEF_PRODUCTION_PUBLIEE;
  std::optional<std::string> emecef_identifiant_contribuable;
  std::optional<std::string> emecef_nim;
  bool conforme_dgi_benin_sans_emecef = false;
  std::optional<int64_t> journal_vente_id;
  std::optional<std::string> couleur_principale = "#1a365d";
  std::optional<std::string> logo_entreprise;
  std::string format_recu = "80mm";  // "58mm", "80mm", "A4"
  std::optional<std::string> conditions_paiement;
  std::optional<std::string> observations_defaut;
  std::optional<std::string> mentions_legales;
  std::optional<std::string> prefixe_facture = "FA";
  std::optional<std::string> prefixe_proforma = "PF";
  std::optional<std::string> prefixe_avoir = "AV";
  // Written only by generer_prochain_numero (numerotation.hpp).
  int64_t prochain_numero_facture = 1;
  int64_t prochain_numero_proforma = 1;
  int64_t prochain_numero_avoir = 1;
  std::optional<std::string> format_numerotation = "{prefixe}-{annee}-{numero:05d}";
  int delai_echeance_jours = 60;
  std::optional<Horodatage> created_at = maintenant_utc();
  std::optional<Horodatage> updated_at = maintenant_utc();

  // The clear e-MECeF token: nothing when none is stored (no key read) or when no configured key
  // reads it. Throws the key errors of securite/fernet.hpp when a token is stored and the key
  // list is missing or bad.
  std::optional<std::string> emecef_token() const;
  // Stores a non-empty token encrypted with the first key; an empty one removes it. On a key
  // error nothing is assigned.
  void emecef_token(const std::optional<std::string>& jeton_clair);
  // A token is stored and readable with the configured keys.
  bool emecef_configure() const;
  // The base URL kept for the test or the production service; none when left empty.
  const std::optional<std::string>& emecef_url(bool production) const {
    return production ? emecef_url_production : emecef_url_test;
  }

  static const db::Table<ParametresFacturation>& table();
};

struct ProduitCatalogue {
  int64_t id = 0;
  int64_t societe_id = 0;
  std::string type_produit;  // "stock" or "prestation"
  std::optional<int64_t> produit_stock_id;
  std::optional<int64_t> point_vente_id;  // no reference
  std::string libelle;
  std::optional<int64_t> groupe_fiscal_id;
  Montant prix_ttc_sans_remise;
  std::optional<std::string> remise_pourcentage_defaut;  // percent, 3 decimals
  std::optional<int64_t> compte_produit_id;
  bool actif = true;
  std::optional<Horodatage> created_at = maintenant_utc();
  std::optional<Horodatage> updated_at = maintenant_utc();

  // The price after the default discount, exact and unrounded.
  Decimal prix_ttc_avec_remise() const;

  static const db::Table<ProduitCatalogue>& table();
};

// One list per database: on-line, shared by every cabinet and société.
struct EmcefPaymentType {
  int64_t id = 0;
  std::string code_api;  // the payment type name sent to the service
  std::string label_affiche;
  bool actif = true;
  std::optional<int> ordre_affichage = 0;

  static const db::Table<EmcefPaymentType>& table();
};

struct GroupeTaxe {
  int64_t id = 0;
  int64_t societe_id = 0;
  std::string code;
  std::string libelle;
  std::string taux = "0.000";
  std::optional<int64_t> compte_id;
  bool est_retenue = false;
  bool cochee_par_defaut = false;
  bool actif = true;
  std::optional<std::string> code_categorie_emecef;
  std::optional<int> ordre_affichage = 0;

  static const db::Table<GroupeTaxe>& table();
};

struct GroupeFiscal {
  int64_t id = 0;
  int64_t societe_id = 0;
  std::string code;  // one of CODES_GROUPES_FISCAUX
  std::string code_dgi;
  std::string libelle;
  std::string taux = "0.000";
  std::optional<int64_t> compte_tva_id;
  bool actif = true;
  std::optional<int> ordre_affichage = 0;

  static const db::Table<GroupeFiscal>& table();
};

struct AIBTaux {
  int64_t id = 0;
  int64_t societe_id = 0;
  std::string code;  // "AIB_" + the document's letter
  std::string libelle;
  std::string taux = "0.000";
  std::optional<int64_t> compte_id;
  bool cochee_par_defaut = false;
  bool actif = true;
  std::optional<int> ordre_affichage = 0;

  static const db::Table<AIBTaux>& table();
};

struct TaxeSpecifiqueParam {
  int64_t id = 0;
  int64_t societe_id = 0;
  std::string libelle = "Taxe spécifique (TS)";
  std::optional<int64_t> compte_id;

  static const db::Table<TaxeSpecifiqueParam>& table();
};

// How a sale typed by hand in a sales journal (an entry that no invoice stands behind) was
// settled with the DGI, one row per entry: normalised as the e-MECeF invoice `facture_id` made
// from it ("facture": once the DGI confirms it, that entry is the invoice's, none is booked for
// it), or recorded outside e-MECeF (« hors_emecef ») for `raison`.
struct VenteSaisieReglee {
  int64_t id = 0;
  int64_t societe_id = 0;
  int64_t ecriture_id = 0;
  std::string mode;  // "facture" or "hors_emecef"
  std::optional<int64_t> facture_id;
  std::optional<std::string> raison;
  std::optional<Horodatage> cree_le = maintenant_utc();
  std::optional<int64_t> cree_par_id;  // central user, no reference

  static const db::Table<VenteSaisieReglee>& table();
};

// The invoicing tables, in an order where each comes after the tables it references
// (stock's `produits` and the chart's tables come first in tables_societe()).
std::vector<const db::TableBase*> tables_facturation();

}  // namespace sorvane::facturation
