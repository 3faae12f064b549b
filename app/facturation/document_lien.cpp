/*
 * Records an invoice's stored PDF as a document row and links it to the sale entry; each call adds
 * a new pair.
 */
#include "app/facturation/document_lien.hpp"

#include "app/models_societe/documents.hpp"

namespace sorvane::facturation {

std::optional<int64_t> attacher_pdf_comme_piece_jointe(db::Connexion& c, const db::Portee& p, const Facture& facture) {
  if (!facture.ecriture_id || *facture.ecriture_id == 0) return std::nullopt;
  if (!facture.pdf_chemin || facture.pdf_chemin->empty()) return std::nullopt;
  const std::string& chemin = *facture.pdf_chemin;
  Document d;
  d.societe_id = facture.societe_id;
  d.type_document = "facture";
  // The name is what follows the last slash: "a/b/FA-1.pdf" gives "FA-1.pdf", and a path without a
  // slash is kept whole.
  auto barre = chemin.rfind('/');
  d.filename = barre == std::string::npos ? chemin : chemin.substr(barre + 1);
  d.filepath = chemin;
  d.description = facture.libelle_type() + " " + facture.numero_interne + " — " + facture.client_nom;
  d.statut = "valide";
  // Inserted before the link, which needs the id this gives.
  db::inserer(c, p, d);
  EcritureDocument lien;
  lien.ecriture_id = *facture.ecriture_id;
  lien.document_id = d.id;
  lien.ordre = 0;
  db::inserer(c, p, lien);
  return d.id;
}

}  // namespace sorvane::facturation
