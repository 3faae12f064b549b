/*
 * Describes the six tables of the production board, tying each struct member to a column with its
 * width, default and references. Each description is a function-local static, built on the first
 * table() call and shared by reference from then on. All are scoped to a cabinet through
 * cabinet_id, and rows that name a société go with it by cascade. The unique keys carry the rules
 * on how many rows may exist; the plain indexes start with the cabinet, then the société.
 */
#include "app/models/production.hpp"

namespace sorvane {

const db::Table<TableauProduction>& TableauProduction::table() {
  using T = TableauProduction;
  // The unique key keeps one summary per société. Counts and flags are non-null with a default,
  // while dates and ids stay nullable because "none" has its own meaning, such as calcule_le
  // asking for a new reading. The empty {} before the unique key holds the place of the index
  // list.
  static const db::Table<T> t{"tableau_production", db::Tenant::cabinet("cabinet_id"), {
      db::cle("id", &T::id),
      db::colonne("cabinet_id", &T::cabinet_id).non_nul().reference("cabinets"),
      db::colonne("societe_id", &T::societe_id).non_nul().reference("societes_registry").en_cascade(),
      db::colonne("calcule_le", &T::calcule_le),
      db::colonne("derniere_saisie_le", &T::derniere_saisie_le),
      db::colonne("derniere_saisie_par", &T::derniere_saisie_par),
      db::colonne("dernier_numero", &T::dernier_numero),
      db::colonne("brouillards", &T::brouillards).non_nul().defaut(0),
      db::colonne("brouillard_plus_ancien", &T::brouillard_plus_ancien),
      db::colonne("valide_jusqu_au", &T::valide_jusqu_au),
      db::colonne("verrouille_jusqu_au", &T::verrouille_jusqu_au),
      db::colonne("tva_exportee", &T::tva_exportee),
      db::colonne("facturation", &T::facturation).non_nul().defaut(false),
      db::colonne("factures_a_verifier", &T::factures_a_verifier).non_nul().defaut(0),
      db::colonne("ventes_sans_ecriture", &T::ventes_sans_ecriture).non_nul().defaut(0),
      db::colonne("cloture_mois", &T::cloture_mois),
      db::colonne("cloture_ecarts", &T::cloture_ecarts).non_nul().defaut(0),
      db::colonne("non_repris", &T::non_repris),
      db::colonne("exercice_code", &T::exercice_code).texte(20),
      db::colonne("exercice_debut", &T::exercice_debut),
      db::colonne("exercice_fin", &T::exercice_fin),
      db::colonne("exercice_cloture", &T::exercice_cloture).non_nul().defaut(false),
      db::colonne("precedent_cloture", &T::precedent_cloture),
      db::colonne("modules_bloques", &T::modules_bloques).non_nul().defaut("{}"),
      db::colonne("jour_tva", &T::jour_tva),
      db::colonne("facture_a_verifier_id", &T::facture_a_verifier_id),
      db::colonne("salaries_actifs", &T::salaries_actifs).non_nul().defaut(0),
      db::colonne("paie_mois", &T::paie_mois),
      db::colonne("bulletins_faits", &T::bulletins_faits).non_nul().defaut(0),
      db::colonne("bulletins_valides", &T::bulletins_valides).non_nul().defaut(0),
  }, {}, {{"uq_tableau_production_societe", {"societe_id"}}}};
  return t;
}

const db::Table<TableauProductionJournal>& TableauProductionJournal::table() {
  using T = TableauProductionJournal;
  // journal_id is unique only within a société, so two sociétés may both have a journal 3. It and
  // releve_id carry no reference, so this schema does not check that they exist. code and libelle
  // are stored in the row itself, so they can be shown without reading the journal.
  static const db::Table<T> t{"tableau_production_journaux", db::Tenant::cabinet("cabinet_id"), {
      db::cle("id", &T::id),
      db::colonne("cabinet_id", &T::cabinet_id).non_nul().reference("cabinets"),
      db::colonne("societe_id", &T::societe_id).non_nul().reference("societes_registry").en_cascade(),
      db::colonne("journal_id", &T::journal_id).non_nul(),
      db::colonne("code", &T::code).texte(20).non_nul(),
      db::colonne("libelle", &T::libelle).texte(200).non_nul(),
      db::colonne("rapproche_jusqu_au", &T::rapproche_jusqu_au),
      db::colonne("non_pointees", &T::non_pointees).non_nul().defaut(0),
      db::colonne("non_pointee_plus_ancienne", &T::non_pointee_plus_ancienne),
      db::colonne("releve_id", &T::releve_id),
  }, {{"ix_tableau_production_journaux_cabinet", {"cabinet_id", "societe_id"}}},
     {{"uq_tableau_production_journal", {"societe_id", "journal_id"}}}};
  return t;
}

const db::Table<ParametresProduction>& ParametresProduction::table() {
  using T = ParametresProduction;
  // One row per cabinet. The default day comes from the same constant as the struct's initial
  // value, so a row gets 10 whether the member or the column default supplies it.
  static const db::Table<T> t{"parametres_production", db::Tenant::cabinet("cabinet_id"), {
      db::cle("id", &T::id),
      db::colonne("cabinet_id", &T::cabinet_id).non_nul().reference("cabinets"),
      db::colonne("jour_tva", &T::jour_tva).non_nul().defaut(JOUR_TVA_PAR_DEFAUT),
      db::colonne("accueil_tableau", &T::accueil_tableau).non_nul().defaut(false),
  }, {}, {{"uq_parametres_production_cabinet", {"cabinet_id"}}}};
  return t;
}

const db::Table<EcheanceProduction>& EcheanceProduction::table() {
  using T = EcheanceProduction;
  // There is no unique key: a société may have several due dates with the same label, even on the
  // same day. The index ends with date_echeance, so one société's due dates can be read in date
  // order. cree_par_id refers to a user but, unlike societe_id, without cascade.
  static const db::Table<T> t{"echeances_production", db::Tenant::cabinet("cabinet_id"), {
      db::cle("id", &T::id),
      db::colonne("cabinet_id", &T::cabinet_id).non_nul().reference("cabinets"),
      db::colonne("societe_id", &T::societe_id).non_nul().reference("societes_registry").en_cascade(),
      db::colonne("libelle", &T::libelle).texte(200).non_nul(),
      db::colonne("date_echeance", &T::date_echeance).non_nul(),
      db::colonne("faite", &T::faite).non_nul().defaut(false),
      db::colonne("cree_le", &T::cree_le),
      db::colonne("cree_par_id", &T::cree_par_id).reference("utilisateurs"),
  }, {{"ix_echeances_production_cabinet", {"cabinet_id", "societe_id", "date_echeance"}}}};
  return t;
}

const db::Table<DepotProduction>& DepotProduction::table() {
  using T = DepotProduction;
  // The unique key compares periode as an exact date, so it holds one filing per period only if
  // the period is always written as its first day: a CNSS quarter from April to June is 1 April,
  // and 2 April would count as another period. A second insert for the same period is refused,
  // hence the replacement of the existing row.
  static const db::Table<T> t{"depots_production", db::Tenant::cabinet("cabinet_id"), {
      db::cle("id", &T::id),
      db::colonne("cabinet_id", &T::cabinet_id).non_nul().reference("cabinets"),
      db::colonne("societe_id", &T::societe_id).non_nul().reference("societes_registry").en_cascade(),
      db::colonne("obligation", &T::obligation).texte(20).non_nul(),
      db::colonne("periode", &T::periode).non_nul(),
      db::colonne("mode", &T::mode).texte(10).non_nul(),
      db::colonne("depose_le", &T::depose_le).non_nul(),
      db::colonne("reference", &T::reference).texte(100),
      db::colonne("tva_due", &T::tva_due),
      db::colonne("cree_le", &T::cree_le),
      db::colonne("cree_par_id", &T::cree_par_id).reference("utilisateurs"),
  }, {}, {{"uq_depots_production", {"cabinet_id", "societe_id", "obligation", "periode"}}}};
  return t;
}

const db::Table<ReglageObligation>& ReglageObligation::table() {
  using T = ReglageObligation;
  // societe_id is nullable because a row without it is the cabinet's default; deleting a société
  // removes its own rows and leaves that default. suivie, jour and periodicite are nullable so
  // that "not set" differs from a value: suivie = false stops following the return, while none
  // defers to the level above. A société's row with only jour = 15 changes the day and nothing
  // else.
  static const db::Table<T> t{"reglages_obligations", db::Tenant::cabinet("cabinet_id"), {
      db::cle("id", &T::id),
      db::colonne("cabinet_id", &T::cabinet_id).non_nul().reference("cabinets"),
      db::colonne("societe_id", &T::societe_id).reference("societes_registry").en_cascade(),
      db::colonne("obligation", &T::obligation).texte(20).non_nul(),
      db::colonne("suivie", &T::suivie),
      db::colonne("jour", &T::jour),
      db::colonne("periodicite", &T::periodicite).texte(20),
  }, {{"ix_reglages_obligations_cabinet", {"cabinet_id", "societe_id", "obligation"}}}};
  return t;
}

}  // namespace sorvane
