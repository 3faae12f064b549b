/*
 * Counts and lists the attachments of one entry by adding two sources: the documents linked to it,
 * with its older single field as a fallback, and the attachment rows tied to the entry or its
 * lines.
 */
#include "app/revision/pieces_ecriture.hpp"

#include "app/db/mapper.hpp"

namespace sorvane::revision {

int64_t nb_pj_saisie_ecriture(db::Connexion& c, int64_t societe_id, const Ecriture& e) {
  const auto docs = documents_associes(c, db::Portee::societe(societe_id), e);
  // An empty string in the older field counts as no attachment, like null.
  const bool ancienne = e.piece_jointe && !e.piece_jointe->empty();
  return static_cast<int64_t>(docs.size()) + (docs.empty() && ancienne ? 1 : 0);
}

std::vector<LignePieceJointe> pj_lignepj_ecriture(db::Connexion& c, int64_t societe_id, const Ecriture& e) {
  // One query with an OR returns a row once even if both branches could reach it.
  return db::lister<LignePieceJointe>(
      c, db::Portee::societe(societe_id),
      "(ecriture_id = ? AND ligne_id IS NULL) OR ligne_id IN "
      "(SELECT id FROM ecriture_lignes WHERE ecriture_id = ? AND societe_id = ?)",
      {e.id, e.id, societe_id}, "created_at DESC, id DESC");
}

int64_t nb_pj_ecriture(db::Connexion& c, int64_t societe_id, const Ecriture& e) {
  return static_cast<int64_t>(pj_lignepj_ecriture(c, societe_id, e).size()) + nb_pj_saisie_ecriture(c, societe_id, e);
}

}  // namespace sorvane::revision
