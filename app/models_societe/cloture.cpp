#include "app/models_societe/cloture.hpp"

#include <cmath>

namespace sorvane {

const db::Table<RegularisationFin>& RegularisationFin::table() {
  using R = RegularisationFin;
  static const db::Table<R> t{"regularisations_fin", db::Tenant::societe("societe_id"), {
      db::cle("id", &R::id),
      db::colonne("societe_id", &R::societe_id).non_nul().reference("societes"),
      db::colonne("exercice_id", &R::exercice_id).non_nul().reference("exercices"),
      db::colonne("type_reg", &R::type_reg).texte(5).non_nul(),
      db::colonne("libelle", &R::libelle).texte(200).non_nul(),
      db::colonne("compte_contrepartie_id", &R::compte_contrepartie_id).non_nul().reference("comptes"),
      db::colonne("montant_ht", &R::montant_ht).non_nul().defaut(0),
      db::colonne("taux_tva", &R::taux_tva).texte(10).defaut("0.00"),
      db::colonne("montant_tva", &R::montant_tva).defaut(0),
      db::colonne("ecriture_od_id", &R::ecriture_od_id),
      db::colonne("ecriture_extourne_id", &R::ecriture_extourne_id),
      db::colonne("date_ecriture_od", &R::date_ecriture_od),
      db::colonne("date_extourne", &R::date_extourne),
      db::colonne("statut", &R::statut).texte(15).defaut("brouillon"),
      db::colonne("source_flag_ecriture_id", &R::source_flag_ecriture_id),
      db::colonne("created_at", &R::created_at),
      db::colonne("updated_at", &R::updated_at),
  }};
  return t;
}

double RegularisationFin::montant_ttc() const {
  double ht = static_cast<double>(montant_ht.centimes()) / 100.0;
  double tva = static_cast<double>(montant_tva.value_or(Montant{}).centimes()) / 100.0;
  return ht + tva;
}

const db::Table<RapprochementBancaire>& RapprochementBancaire::table() {
  using R = RapprochementBancaire;
  static const db::Table<R> t{"rapprochements_bancaires", db::Tenant::societe("societe_id"), {
      db::cle("id", &R::id),
      db::colonne("societe_id", &R::societe_id).non_nul().reference("societes"),
      db::colonne("journal_id", &R::journal_id).non_nul().reference("journaux"),
      db::colonne("compte_id", &R::compte_id).non_nul().reference("comptes"),
      db::colonne("date_arrete", &R::date_arrete).non_nul(),
      db::colonne("solde_releve", &R::solde_releve).non_nul().defaut(0),
      db::colonne("solde_comptable", &R::solde_comptable).non_nul().defaut(0),
      db::colonne("ecart", &R::ecart).non_nul().defaut(0),
      db::colonne("created_at", &R::created_at),
  }, {}, {{"uq_rapprochement_compte_date", {"compte_id", "date_arrete"}}}};
  return t;
}

bool RapprochementBancaire::est_equilibre() const {
  return std::fabs(static_cast<double>(ecart.centimes()) / 100.0) < 0.005;
}

bool annuler_rapprochement(db::Connexion& c, const db::Portee& p, int64_t rapprochement_id) {
  auto r = db::charger<RapprochementBancaire>(c, p, rapprochement_id);
  if (!r) return false;
  c.executer("UPDATE pointage_lignes SET rapprochement_id = NULL WHERE rapprochement_id = ? AND societe_id = ?",
             {rapprochement_id, r->societe_id});
  c.executer("DELETE FROM rapprochement_suspens WHERE rapprochement_id = ? AND societe_id = ?",
             {rapprochement_id, r->societe_id});
  return db::supprimer<RapprochementBancaire>(c, p, rapprochement_id);
}

const db::Table<RapprochementSuspens>& RapprochementSuspens::table() {
  using S = RapprochementSuspens;
  static const db::Table<S> t{"rapprochement_suspens", db::Tenant::societe("societe_id"), {
      db::cle("id", &S::id),
      db::colonne("societe_id", &S::societe_id).non_nul().reference("societes"),
      db::colonne("rapprochement_id", &S::rapprochement_id).non_nul().reference("rapprochements_bancaires"),
      db::colonne("ligne_id", &S::ligne_id),
      db::colonne("ecriture_id", &S::ecriture_id),
      db::colonne("date_ecriture", &S::date_ecriture).non_nul(),
      db::colonne("piece", &S::piece).texte(100),
      db::colonne("libelle", &S::libelle),
      db::colonne("montant", &S::montant).non_nul().defaut(0),
  }, {{"ix_rapprochement_suspens_arrete", {"rapprochement_id"}}}};
  return t;
}

const db::Table<PointageLigne>& PointageLigne::table() {
  using P = PointageLigne;
  static const db::Table<P> t{"pointage_lignes", db::Tenant::societe("societe_id"), {
      db::cle("id", &P::id),
      db::colonne("societe_id", &P::societe_id).non_nul().reference("societes"),
      db::colonne("compte_id", &P::compte_id).non_nul().reference("comptes"),
      db::colonne("ligne_id", &P::ligne_id).reference("ecriture_lignes"),
      db::colonne("ecriture_id", &P::ecriture_id).reference("ecritures"),
      db::colonne("date_pointage", &P::date_pointage).non_nul(),
      db::colonne("rapprochement_id", &P::rapprochement_id).reference("rapprochements_bancaires"),
      db::colonne("created_at", &P::created_at),
  }, {{"ix_pointage_lignes_compte", {"societe_id", "compte_id"}}},
     {{"uq_pointage_ligne", {"ligne_id"}}, {"uq_pointage_ecriture", {"ecriture_id"}}}};
  return t;
}

std::optional<CiblePointage> lire_reference_pointage(std::string_view reference) {
  if (reference.size() < 3 || reference[1] != '-' || (reference[0] != 'L' && reference[0] != 'E')) return std::nullopt;
  auto chiffres = reference.substr(2);
  if (chiffres.size() > 18) return std::nullopt;
  int64_t id = 0;
  for (char ch : chiffres) {
    if (ch < '0' || ch > '9') return std::nullopt;
    id = id * 10 + (ch - '0');
  }
  CiblePointage cible;
  if (reference[0] == 'L')
    cible.ligne_id = id;
  else
    cible.ecriture_id = id;
  return cible;
}

}  // namespace sorvane
