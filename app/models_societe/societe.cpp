#include "app/models_societe/societe.hpp"

namespace sorvane {

const db::Table<Societe>& Societe::table() {
  using S = Societe;
  static const db::Table<S> t{"societes", db::Tenant::societe("id"), {
      db::cle("id", &S::id),
      db::colonne("cabinet_id", &S::cabinet_id).non_nul(),
      db::colonne("raison_sociale", &S::raison_sociale).texte(200).non_nul(),
      db::colonne("forme_juridique", &S::forme_juridique).texte(50),
      db::colonne("adresse", &S::adresse),
      db::colonne("pays", &S::pays).texte(100).defaut("Bénin"),
      db::colonne("contacts", &S::contacts),
      db::colonne("registre_commerce", &S::registre_commerce).texte(100),
      db::colonne("ifu", &S::ifu).texte(100),
      db::colonne("numero_dossier", &S::numero_dossier).texte(100),
      db::colonne("date_creation", &S::date_creation),
      db::colonne("activite", &S::activite).texte(200),
      db::colonne("n_cnss", &S::n_cnss).texte(50),
      db::colonne("logo_path", &S::logo_path).texte(300),
      db::colonne("couleur_bulletin", &S::couleur_bulletin).texte(10).defaut("#0d9488"),
      db::colonne("date_cloture_exercice", &S::date_cloture_exercice).defaut(31),
      db::colonne("mois_cloture_exercice", &S::mois_cloture_exercice).defaut(12),
      db::colonne("devise", &S::devise).texte(5).defaut("XOF"),
      db::colonne("capital_social", &S::capital_social),
      db::colonne("nombre_parts", &S::nombre_parts),
      db::colonne("created_at", &S::created_at),
  }};
  return t;
}

const db::Table<Exercice>& Exercice::table() {
  using E = Exercice;
  static const db::Table<E> t{"exercices", db::Tenant::societe("societe_id"), {
      db::cle("id", &E::id),
      db::colonne("societe_id", &E::societe_id).non_nul().reference("societes"),
      db::colonne("code", &E::code).texte(20).non_nul(),
      db::colonne("date_debut", &E::date_debut).non_nul(),
      db::colonne("date_fin", &E::date_fin).non_nul(),
      db::colonne("est_cloture", &E::est_cloture).defaut(false),
      db::colonne("est_actif", &E::est_actif).defaut(true),
      db::colonne("created_at", &E::created_at),
  }, {{"ix_exercices_societe", {"societe_id", "date_debut"}}}};
  return t;
}

const std::vector<const db::TableBase*>& tables_societe() {
  static const std::vector<const db::TableBase*> t{&Societe::table(), &Exercice::table()};
  return t;
}

}  // namespace sorvane
