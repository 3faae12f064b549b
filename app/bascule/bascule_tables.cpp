#include "app/bascule/bascule_tables.hpp"

#include <array>
#include <utility>

#include "app/db/schema.hpp"
#include "app/models/central.hpp"
#include "app/models_societe/societe.hpp"

namespace sorvane::bascule {

namespace {

struct Reference {
  std::string_view table, colonne, cible;
};

constexpr std::array<Reference, 33> REFERENCES{{
    {"journal_audit", "utilisateur_id", "utilisateurs"},
    {"tableau_production", "derniere_saisie_par", "utilisateurs"},
    {"tableau_production", "facture_a_verifier_id", "factures"},
    {"acces_modules_bloques", "utilisateur_id", "utilisateurs"},
    {"acces_modules_bloques", "bloque_par_id", "utilisateurs"},
    {"import_batches", "utilisateur_id", "utilisateurs"},
    {"bulletins_paie", "utilisateur_id", "utilisateurs"},
    {"ecritures", "utilisateur_id", "utilisateurs"},
    {"documents", "depose_par_id", "utilisateurs"},
    {"ligne_commentaires", "utilisateur_id", "utilisateurs"},
    {"revision_commentaires", "utilisateur_id", "utilisateurs"},
    {"lots_stock", "utilisateur_id", "utilisateurs"},
    {"mouvements_stock", "utilisateur_id", "utilisateurs"},
    {"points_vente_utilisateurs", "utilisateur_id", "utilisateurs"},
    {"factures", "created_by_id", "utilisateurs"},
    {"regularisations_fin", "ecriture_od_id", "ecritures"},
    {"regularisations_fin", "ecriture_extourne_id", "ecritures"},
    {"regularisations_fin", "source_flag_ecriture_id", "ecritures"},
    {"rapprochement_suspens", "ligne_id", "ecriture_lignes"},
    {"rapprochement_suspens", "ecriture_id", "ecritures"},
    {"releve_lignes", "ligne_id", "ecriture_lignes"},
    {"releve_lignes", "ecriture_id", "ecritures"},
    {"releve_lignes", "ecriture_creee_id", "ecritures"},
    {"ecritures", "flag_immo_id", "immobilisations"},
    {"immobilisations", "flag_ligne_id", "ecritures"},
    {"mouvements_stock", "facture_id", "factures"},
    {"parametres_facturation", "journal_vente_id", "journaux"},
    {"periodes_verrouillees", "utilisateur_id", "utilisateurs"},
    {"produits_catalogue", "point_vente_id", "points_vente"},
    {"relances", "utilisateur_id", "utilisateurs"},
    {"avances_salaries", "journal_id", "journaux"},
    {"avances_salaries", "ecriture_id", "ecritures"},
    {"ventes_saisies_reglees", "cree_par_id", "utilisateurs"},
}};

}  // namespace

const std::vector<const db::TableBase*>& tables_centrales_du_paquet() {
  static const std::vector<const db::TableBase*> t = [] {
    std::vector<const db::TableBase*> r;
    // The production board's summary of each société goes for what the books do not hold (the
    // last VAT month exported, the société's own VAT day); the other side reads the rest again
    // from the books. Its treasury journals name company rows by their ids: they stay behind.
    for (const auto* tb : db::ordre_de_dependance(tables_centrales()))
      if (tb->nom() != "sessions_web" && tb->nom() != "jetons_consultation" && tb->nom() != "notifications_etat" &&
          tb->nom() != "retours_local" && tb->nom() != "cles_idempotence" &&
          tb->nom() != "cles_idempotence_societes" && tb->nom() != "tableau_production_journaux")
        r.push_back(tb);
    return r;
  }();
  return t;
}

const std::vector<const db::TableBase*>& tables_societe_du_paquet() {
  static const std::vector<const db::TableBase*> t = [] {
    std::vector<const db::TableBase*> r;
    const db::TableBase* periodes = nullptr;
    for (const auto* tb : db::ordre_de_dependance(tables_societe()))
      if (tb->nom() == "periodes_verrouillees") periodes = tb;
      // The history names entries and lines by ids that a move gives anew, deleted ones included:
      // it stays behind. The lettering groups are written again by the triggers as the lines come.
      else if (tb->position_tenant() && tb->nom() != "mouvements_journaliers" && tb->nom() != "mouvements_mensuels" &&
               tb->nom() != "mouvements_simples" && tb->nom() != "ecritures_journalieres" &&
               tb->nom() != "historique_ecritures" && tb->nom() != "groupes_lettrage")
        r.push_back(tb);
    // Last: a month locked before its entries are written would refuse them.
    if (periodes) r.push_back(periodes);
    return r;
  }();
  return t;
}

const std::vector<const db::TableBase*>& tables_communes() {
  static const std::vector<const db::TableBase*> t = [] {
    std::vector<const db::TableBase*> r;
    for (const auto* tb : tables_societe())
      if (!tb->position_tenant()) r.push_back(tb);
    return r;
  }();
  return t;
}

std::string reference_non_declaree(std::string_view table, std::string_view colonne) {
  for (const auto& r : REFERENCES)
    if (r.table == table && r.colonne == colonne) return std::string(r.cible);
  return {};
}

std::string table_designee(const db::TableBase& t, const db::DefColonne& d) {
  std::string cible = d.reference.empty() ? reference_non_declaree(t.nom(), d.nom) : d.reference;
  for (const auto* commune : tables_communes())
    if (commune->nom() == cible) return {};
  return cible;
}

bool colonne_de_chemin(std::string_view colonne) {
  return colonne == "filepath" || colonne == "pdf_chemin" || colonne == "logo_path";
}

}  // namespace sorvane::bascule
