/*
 * Maps the asset cards to their table and deletes a card together with the marks entries keep of
 * it. Loading and deleting a card go through the mapping and the caller's `Portee`, while the
 * update of the entries is plain SQL that has to name its société itself.
 */
#include "app/models_societe/immobilisations.hpp"

namespace sorvane {

const db::Table<Immobilisation>& Immobilisation::table() {
  using I = Immobilisation;
  // Built on the first call and shared by later ones. The defaults given here ("lineaire", 0,
  // false) repeat the member initialisers of the struct, so change both together.
  static const db::Table<I> t{"immobilisations", db::Tenant::societe("societe_id"), {
      db::cle("id", &I::id),
      db::colonne("societe_id", &I::societe_id).non_nul().reference("societes"),
      db::colonne("reference", &I::reference).texte(100).non_nul(),
      db::colonne("designation", &I::designation).texte(500).non_nul(),
      db::colonne("compte_immo_id", &I::compte_immo_id).non_nul().reference("comptes"),
      db::colonne("compte_amort_id", &I::compte_amort_id).reference("comptes"),
      db::colonne("compte_dotation_id", &I::compte_dotation_id).reference("comptes"),
      db::colonne("date_acquisition", &I::date_acquisition).non_nul(),
      db::colonne("valeur_origine", &I::valeur_origine).non_nul(),
      db::colonne("methode", &I::methode).texte(20).non_nul().defaut("lineaire"),
      db::colonne("duree", &I::duree),
      db::colonne("valeur_residuelle", &I::valeur_residuelle).defaut(0),
      db::colonne("cumul_amort_import", &I::cumul_amort_import).defaut(0),
      db::colonne("vnc_import", &I::vnc_import),
      db::colonne("date_import", &I::date_import),
      db::colonne("annuites_custom", &I::annuites_custom),
      db::colonne("is_flagged", &I::is_flagged).defaut(false),
      db::colonne("flag_ligne_id", &I::flag_ligne_id),
      db::colonne("import_batch_id", &I::import_batch_id).reference("import_batches"),
      db::colonne("date_sortie", &I::date_sortie),
      db::colonne("type_sortie", &I::type_sortie).texte(20),
      db::colonne("prix_cession_ht", &I::prix_cession_ht),
      db::colonne("taux_tva_cession", &I::taux_tva_cession).texte(10),
      db::colonne("resultat_cession", &I::resultat_cession),
      db::colonne("ecriture_sortie_id", &I::ecriture_sortie_id).reference("ecritures"),
      db::colonne("origine_sortie", &I::origine_sortie).texte(20),
      db::colonne("dotations_sortie_ids", &I::dotations_sortie_ids).texte(255),
      db::colonne("created_at", &I::created_at),
      db::colonne("updated_at", &I::updated_at),
  }};
  return t;
}

bool supprimer_immobilisation(db::Connexion& c, const db::Portee& p, int64_t immobilisation_id) {
  // Loading first settles whether the card is in scope before anything is written, and supplies
  // the société id that the raw UPDATE needs.
  auto immo = db::charger<Immobilisation>(c, p, immobilisation_id);
  if (!immo) return false;
  // Runs before the delete so that no entry of the société keeps the id of a vanished card. The
  // three flag fields are cleared together; matching no entry is normal and does not stop the
  // deletion.
  c.executer(
      "UPDATE ecritures SET flag_type = NULL, flag_compte_id = NULL, flag_immo_id = NULL "
      "WHERE flag_immo_id = ? AND societe_id = ?",
      {immobilisation_id, immo->societe_id});
  return db::supprimer<Immobilisation>(c, p, immobilisation_id);
}

}  // namespace sorvane
