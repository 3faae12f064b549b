// Stored documents of a société (`documents`), their ordered links to entries
// (`ecriture_documents`), and the attachments and comments of entry lines or simple entries
// (`ligne_pieces_jointes`, `ligne_commentaires`).
//
// The tables hold paths relative to the upload folder, never absolute ones; the files
// themselves belong to the storage. An attachment or a comment names exactly one target: an
// entry line (`ligne_id`) or, for a simple entry, the entry (`ecriture_id`). Helpers prepare
// rows and never commit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/models_societe/ecritures.hpp"

namespace sorvane {

namespace db::detail {
struct Requete;
}
class InsertionsEnMasse;

struct Document {
  int64_t id = 0;
  int64_t societe_id = 0;
  std::string type_document;  // "achat", "vente", "autre", "facture", "mouvement_stock"
  std::string filename;
  std::string filepath;  // relative to the upload folder
  std::optional<std::string> description;
  std::optional<std::string> statut = "en_attente";  // "en_attente", "saisi", "valide"
  std::optional<Horodatage> created_at = maintenant_utc();
  std::optional<int64_t> depose_par_id;  // central user, no reference

  std::optional<Utilisateur> depose_par(db::Connexion& central) const {
    return utilisateur_central(central, depose_par_id);
  }

  static const db::Table<Document>& table();
};

struct EcritureDocument {
  int64_t id = 0;
  int64_t societe_id = 0;  // filled from the Portee at insert
  int64_t ecriture_id = 0;
  int64_t document_id = 0;
  std::optional<int> ordre = 0;
  std::optional<Horodatage> created_at = maintenant_utc();

  static const db::Table<EcritureDocument>& table();
};

// The PostgreSQL function `ecriture_enregistrer` that saves a new entry on-line
// (saisie::enregistrer_ecriture): under the société's numbering lock, the entry with its number,
// its lines, one history row of its creation and its summaries in one statement, then its document
// links and its documents "saisi". Its parameters follow the three tables' columns (as
// appel_enregistrement_postgresql gives them), the sums of parametres_sommes_postgresql, then the
// texts of the creation rows; it gives the entry's number back. Made with the links' table, where
// it runs as its caller. `en_ligne`, as the shared database's preparation makes it again
// where the catalog's differs: it runs as its owner, out of the tables' row security, refusing
// (SQLSTATE 42501, nothing written) a row of any société but the request's checked one
// (societe_courante), and only its owner may call it until the preparation lets the requests'
// role.
std::vector<std::string> fonction_enregistrement_postgresql(bool en_ligne = false);
// The same for the entries of one société saved together (`ecritures_enregistrer`): the arrays
// hold several entries, numbered one after the other in the order given (the first number is
// returned), their months checked once each.
std::vector<std::string> fonction_enregistrement_lot_postgresql(bool en_ligne = false);

// The call of one of those functions (`lot`: `ecritures_enregistrer`) for these entries, their
// lines and their links to documents, tenant filled and checked (db::tableaux_insertion), and the
// sums `sommes` counted of them (InsertionsEnMasse::Envoi::Fonction): the entries' and the lines'
// columns the functions check, number or read before the rows are written in arrays of their own,
// their other columns in one array of rows of a type made with the functions, the links' one array
// per column, then the text of each entry's creation row (creations_en_texte).
db::detail::Requete appel_enregistrement_postgresql(db::Connexion& c, const db::Portee& p, bool lot,
                                                    std::vector<Ecriture>& ecritures, std::vector<EcritureLigne>& lignes,
                                                    std::vector<EcritureDocument>& liens, InsertionsEnMasse& sommes);

// The documents of an entry, each once: its direct document (`document_id`) first, then the
// documents of its links in `ordre` order (then id); a link whose document is gone is skipped.
std::vector<Document> documents_associes(db::Connexion& c, const db::Portee& p, const Ecriture& e);

// The first entry tied to the document: an entry whose direct document it is (lowest id),
// else the entry of its first link (lowest id), else nullopt.
std::optional<Ecriture> ecriture_liee(db::Connexion& c, const db::Portee& p, const Document& d);

// Takes a document out of the books: deletes its links, moves the direct document of each
// entry that named it to the entry's first remaining link by `ordre` (or empties it), then
// deletes the row. Returns the relative path of its file, for the caller to remove from the
// storage once committed; nullopt when the document is not in scope. No commit.
std::optional<std::string> retirer_document(db::Connexion& c, const db::Portee& p, int64_t document_id);

struct LignePieceJointe {
  int64_t id = 0;
  int64_t societe_id = 0;  // filled from the Portee at insert
  std::optional<int64_t> ligne_id;
  std::optional<int64_t> ecriture_id;
  std::string filename;
  std::string filepath;
  std::optional<std::string> description;
  std::optional<Horodatage> created_at = maintenant_utc();

  static const db::Table<LignePieceJointe>& table();
};

struct LigneCommentaire {
  int64_t id = 0;
  int64_t societe_id = 0;  // filled from the Portee at insert
  std::optional<int64_t> ligne_id;
  std::optional<int64_t> ecriture_id;
  std::optional<int64_t> utilisateur_id;  // central user, no reference
  std::optional<std::string> auteur;
  std::string commentaire;
  std::optional<Horodatage> created_at = maintenant_utc();

  std::optional<Utilisateur> utilisateur(db::Connexion& central) const {
    return utilisateur_central(central, utilisateur_id);
  }

  static const db::Table<LigneCommentaire>& table();
};

// Adds a comment on one target (exactly one of `ligne_id` and `ecriture_id` set), trimmed;
// refused with "Commentaire vide" when blank. No commit.
ResultatModele ajouter_commentaire_ligne(db::Connexion& c, const db::Portee& p, LigneCommentaire& commentaire);

// Deletes a comment: only its author or an administrator may ("Vous ne pouvez supprimer que
// vos propres commentaires."). No commit.
ResultatModele supprimer_commentaire_ligne(db::Connexion& c, const db::Portee& p, int64_t commentaire_id,
                                           int64_t utilisateur_id, bool est_admin);

}  // namespace sorvane
