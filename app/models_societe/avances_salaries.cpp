#include "app/models_societe/avances_salaries.hpp"

namespace sorvane {

const db::Table<AvanceSalarie>& AvanceSalarie::table() {
  using A = AvanceSalarie;
  static const db::Table<A> t{"avances_salaries", db::Tenant::societe("societe_id"), {
      db::cle("id", &A::id),
      db::colonne("societe_id", &A::societe_id).non_nul().reference("societes"),
      db::colonne("salarie_id", &A::salarie_id).non_nul().reference("salaries"),
      db::colonne("date_versement", &A::date_versement).non_nul(),
      db::colonne("montant", &A::montant).non_nul(),
      db::colonne("nombre_echeances", &A::nombre_echeances).non_nul(),
      db::colonne("premiere_echeance", &A::premiere_echeance).non_nul(),
      db::colonne("libelle", &A::libelle).texte(200),
      db::colonne("journal_id", &A::journal_id),
      db::colonne("ecriture_id", &A::ecriture_id),
      db::colonne("created_at", &A::created_at),
  }, {{"ix_avances_salaries_salarie", {"salarie_id", "date_versement"}}}};
  return t;
}

const db::Table<RetenueAvance>& RetenueAvance::table() {
  using R = RetenueAvance;
  static const db::Table<R> t{"retenues_avances", db::Tenant::societe("societe_id"), {
      db::cle("id", &R::id),
      db::colonne("societe_id", &R::societe_id).non_nul().reference("societes"),
      db::colonne("avance_id", &R::avance_id).non_nul().reference("avances_salaries"),
      db::colonne("bulletin_id", &R::bulletin_id).non_nul().reference("bulletins_paie"),
      db::colonne("ligne_id", &R::ligne_id).non_nul().reference("lignes_paie"),
  }, {{"ix_retenues_avances_bulletin", {"bulletin_id"}}, {"ix_retenues_avances_avance", {"avance_id"}}}};
  return t;
}

}  // namespace sorvane
