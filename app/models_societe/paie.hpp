// Payroll tables of a société: employees (`salaries`), dated versions of the payroll scales
// (`parametres_paie`), payslips (`bulletins_paie`), their lines (`lignes_paie`) and the yearly
// leave counters (`compteurs_conges`).
//
// Units: FCFA amounts are Montant (centimes). Hours, quantities and day counts (2 decimals)
// are decimal TEXT at their scale ("173.33", "10.00"; see commun.hpp). A scale is never
// edited: a change of rate is a new version with a new `date_effet`, and the version in force
// at a date is the latest one on or before it. Helpers prepare rows and never commit.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/models_societe/societe.hpp"

namespace sorvane {

struct BulletinPaie;

struct Salarie {
  int64_t id = 0;
  int64_t societe_id = 0;
  std::string nom;
  std::optional<std::string> prenoms;
  std::optional<std::string> adresse;
  std::optional<std::string> ville;
  std::chrono::year_month_day date_entree{};
  std::optional<std::chrono::year_month_day> date_sortie;
  std::optional<std::string> poste;
  std::optional<std::string> matricule;
  std::optional<std::string> n_cnss;
  std::optional<std::string> n_ifu;
  std::optional<std::string> rib;
  std::optional<std::string> statut_professionnel;
  std::optional<std::string> niveau;
  std::optional<std::string> coefficient;
  std::optional<std::string> nature_contrat;
  std::optional<std::string> convention_collective;
  std::optional<std::string> categorie_cnss;  // one of CATEGORIES_CNSS()
  std::optional<std::string> heures_mensuelles = "173.33";  // hours, 2 decimals
  std::optional<Montant> taux_horaire;
  std::optional<std::chrono::year_month_day> date_dernier_bulletin_externe;
  std::optional<std::string> solde_conges_dernier_bulletin_externe;  // days, 2 decimals
  std::optional<bool> est_actif = true;
  std::optional<Horodatage> created_at = maintenant_utc();
  std::optional<Horodatage> updated_at = maintenant_utc();

  // The CNSS categories the employee form offers, in order.
  static const std::vector<std::string>& CATEGORIES_CNSS();
  // The general scheme's category, the first of CATEGORIES_CNSS(): the one of an employee whose
  // card leaves the category empty, under which his payslips withhold and charge every branch.
  static const std::string& CATEGORIE_CNSS_PAR_DEFAUT();
  // `categorie_cnss`, or CATEGORIE_CNSS_PAR_DEFAUT() when it is empty or blank.
  std::string categorie_cnss_declaree() const;

  // `nom`, a space, `prenoms` (empty when none), trimmed as a whole.
  std::string nom_complet() const;
  bool est_sorti() const { return date_sortie.has_value(); }
  // `heures_mensuelles` × `taux_horaire` as doubles, unrounded; nullopt when either is empty.
  std::optional<double> salaire_base_mensuel() const;
  // The employee's payslip with the latest `periode_fin`, whatever its status.
  std::optional<BulletinPaie> dernier_bulletin(db::Connexion& c, const db::Portee& p) const;

  static const db::Table<Salarie>& table();
};

// Deletes the employee with its payslips (their lines, withholdings of advances and hand-entered
// CNSS values), its leave counters and its advances; the entries of the payslips and advances stay. False when not in scope.
// No commit.
bool supprimer_salarie(db::Connexion& c, const db::Portee& p, int64_t salarie_id);

struct ParametrePaie {
  int64_t id = 0;
  int64_t societe_id = 0;
  std::string type_parametre;
  std::chrono::year_month_day date_effet{};
  std::string donnees_json;
  std::optional<std::string> note;
  std::optional<Horodatage> created_at = maintenant_utc();

  // The versioned scales, in the order the settings page shows them.
  static const std::vector<std::string>& TYPES_VERSIONNES();

  // The parsed JSON object; throws nlohmann::json::parse_error on a text that is not JSON.
  nlohmann::json donnees() const { return nlohmann::json::parse(donnees_json); }

  // The version of scale `type_parametre` in force on `a_la_date` (the latest `date_effet` on
  // or before it), or nullopt. The société is the Portee's.
  static std::optional<ParametrePaie> get_parametre_actif(db::Connexion& c, const db::Portee& p,
                                                          const std::string& type_parametre,
                                                          std::chrono::year_month_day a_la_date);
  // Every version of the scale, newest `date_effet` first.
  static std::vector<ParametrePaie> historique(db::Connexion& c, const db::Portee& p,
                                               const std::string& type_parametre);

  static const db::Table<ParametrePaie>& table();
};

// The width of an ITS bracket: `largeur` when the key is present (null meaning the open last
// bracket), else `plafond` as written by older versions; nullopt for an open bracket.
std::optional<double> largeur_tranche_its(const nlohmann::json& tranche);

// Whether employee records need a CNSS number and an IFU: the `conformite` row's
// `cnss_ifu_obligatoires`, true without that row.
bool cnss_ifu_obligatoires(db::Connexion& c, const db::Portee& p);

struct BulletinPaie {
  int64_t id = 0;
  int64_t societe_id = 0;
  int64_t salarie_id = 0;
  std::chrono::year_month_day periode_debut{};
  std::chrono::year_month_day periode_fin{};
  std::string statut = "brouillon";  // "brouillon" or "valide"
  std::optional<Montant> salaire_brut = Montant{};
  std::optional<Montant> total_cotisations_salariales = Montant{};
  std::optional<Montant> total_cotisations_patronales = Montant{};
  std::optional<Montant> net_avant_impot = Montant{};
  std::optional<Montant> total_its = Montant{};
  std::optional<Montant> net_paye = Montant{};
  std::optional<Montant> abattement_irpp = Montant{};
  std::optional<bool> applique_plafond_ss = false;
  std::optional<Montant> divers_a_payer = Montant{};
  std::optional<std::string> divers_libelle;
  std::optional<std::chrono::year_month_day> date_paiement;
  std::optional<std::string> mode_paiement = "Virement bancaire";
  std::optional<int64_t> ecriture_id;
  std::optional<int64_t> utilisateur_id;  // central user, no reference
  std::optional<Horodatage> date_validation;
  std::optional<Horodatage> created_at = maintenant_utc();
  std::optional<Horodatage> updated_at = maintenant_utc();
  // The totals map (paie/calcul.hpp) as computed and posted at validation, JSON; none for a
  // draft, and for a payslip validated before the figures were kept (paie/stockage.hpp says how
  // its figures are read then).
  std::optional<std::string> totaux_valides;

  bool est_modifiable() const { return statut == "brouillon"; }
  std::optional<Utilisateur> utilisateur(db::Connexion& central) const {
    return utilisateur_central(central, utilisateur_id);
  }

  static const db::Table<BulletinPaie>& table();
};

// Deletes the payslip with its lines (their withholdings of advances) and its hand-entered CNSS
// values; its entry stays.
// False when not in scope. No commit.
bool supprimer_bulletin(db::Connexion& c, const db::Portee& p, int64_t bulletin_id);

struct LignePaie {
  int64_t id = 0;
  int64_t societe_id = 0;  // filled from the Portee at insert
  int64_t bulletin_id = 0;
  std::string libelle;
  std::optional<std::string> quantite;  // hours or units, 2 decimals
  std::optional<Montant> taux_horaire;
  Montant montant;                      // without sign
  std::string sens = "gain";            // "gain" or "retenue"
  std::optional<int> ordre = 0;
  std::optional<Horodatage> created_at = maintenant_utc();
  std::optional<bool> est_conge = false;
  std::optional<bool> est_allegement = false;
  std::optional<int64_t> groupe_conge_id;
  std::optional<std::string> jours_conge;  // days, 2 decimals
  std::optional<bool> est_heure_supp = false;
  std::optional<bool> est_solde_conge = false;
  std::optional<bool> est_complementaire = false;
  std::optional<Montant> montant_patronal;

  // The amount as it adds into the gross: negated when `sens` is exactly "retenue".
  double montant_signe() const;

  static const db::Table<LignePaie>& table();
};

// The hours-and-rate rule of a keyed line (an empty value or a zero counts as not given): with
// hours and rate, amount = hours × rate; with hours and amount but no rate, rate = amount /
// hours; an amount alone is kept. Results are rounded half away from zero to the centime.
void appliquer_heures_taux(LignePaie& ligne);

// How readers split the lines of a payslip: the gross (signed amounts of the lines that are
// neither relief nor complementary, floored at 0), the relief of the VPS (unsigned amounts of
// the relief lines), and the complementary lines' signed amounts (added to the net) and
// employer amounts.
struct RepartitionLignes {
  Montant brut;
  Montant allegements;
  Montant complementaires_net;
  Montant complementaires_patronal;
};
RepartitionLignes repartir_lignes(const std::vector<LignePaie>& lignes);

// The lines of a payslip, by `ordre` then id (the base-salary line first).
std::vector<LignePaie> lignes_du_bulletin(db::Connexion& c, const db::Portee& p, int64_t bulletin_id);

struct CompteurConge {
  int64_t id = 0;
  int64_t societe_id = 0;
  int64_t salarie_id = 0;
  int annee = 0;
  std::optional<std::string> jours_reportes = "0.00";  // days, 2 decimals
  std::optional<std::string> jours_acquis = "0.00";
  std::optional<std::string> jours_pris = "0.00";
  std::optional<Horodatage> updated_at = maintenant_utc();

  // Carried + earned - taken, as doubles; empty values count as 0.
  double solde() const;

  static const db::Table<CompteurConge>& table();
};

}  // namespace sorvane
