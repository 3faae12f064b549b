// The account review of a fiscal year: per account, its review note with an optional file
// (`revision_comments`), its status (`revision_validations`), the lines that justify its balance
// (`revision_justifs`), a thread of signed messages (`revision_commentaires`) and its
// attachments (`revision_pieces_jointes`); per review cycle, the synthesis comment the booklet
// prints (`synthese_commentaires`). Files are stored under paths relative to the upload folder.
// Helpers prepare rows and never commit, except where a stored file is removed (told below).
#pragma once

#include <cstdint>
#include <map>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/models_societe/societe.hpp"

namespace sorvane {

struct RevisionComment {
  int64_t id = 0;
  int64_t societe_id = 0;
  int64_t exercice_id = 0;
  int64_t compte_id = 0;
  std::optional<std::string> commentaire;
  std::optional<std::string> piece_jointe;  // relative path of the note's file
  std::optional<Horodatage> created_at = maintenant_utc();

  static const db::Table<RevisionComment>& table();
};

// The review note of an account for a year (the first row of the triple), or nullopt.
std::optional<RevisionComment> note_revision(db::Connexion& c, const db::Portee& p, int64_t exercice_id,
                                             int64_t compte_id);

// Deletes a stored file by its relative path (the running application's storage, or a folder).
using SupprimerFichier = std::function<void(const std::string&)>;

// Saves the note of an account for a year: the text replaces the note's; when `nouveau_fichier`
// (the relative path of a file already stored) is given, it replaces `piece_jointe` and the
// file it replaces is deleted through `supprimer_fichier` (at once: a file is
// never left behind unreferenced). Returns the saved row. No commit.
RevisionComment enregistrer_note_revision(db::Connexion& c, const db::Portee& p, int64_t exercice_id,
                                          int64_t compte_id, const std::optional<std::string>& commentaire,
                                          const std::optional<std::string>& nouveau_fichier,
                                          const SupprimerFichier& supprimer_fichier);

struct RevisionValidation {
  int64_t id = 0;
  int64_t societe_id = 0;
  int64_t exercice_id = 0;
  int64_t compte_id = 0;
  std::optional<std::string> statut = "en_attente";
  std::optional<Horodatage> updated_at = maintenant_utc();

  // The statuses and their labels, in order.
  static const std::vector<std::pair<std::string, std::string>>& STATUTS();
  // The label of a status, or the status itself when it has none.
  static std::string libelle_statut(const std::string& statut);

  static const db::Table<RevisionValidation>& table();
};

// The status of an account for a year: its row's, "en_attente" without a row.
std::string statut_revision(db::Connexion& c, const db::Portee& p, int64_t exercice_id, int64_t compte_id);

// Sets the status: inserts the row at the first save, overwrites it later; saving the status
// the row already holds writes nothing. Refuses an unknown status. No commit.
ResultatModele enregistrer_statut_revision(db::Connexion& c, const db::Portee& p, int64_t exercice_id,
                                           int64_t compte_id, const std::string& statut);

struct RevisionJustif {
  int64_t id = 0;
  int64_t societe_id = 0;
  int64_t exercice_id = 0;
  int64_t compte_id = 0;
  std::string libelle;
  Montant montant;  // signed
  std::optional<Horodatage> created_at = maintenant_utc();

  static const db::Table<RevisionJustif>& table();
};

// The justified total of an account for a year: the sum of its lines, 0 without any.
Montant total_justifie(db::Connexion& c, const db::Portee& p, int64_t exercice_id, int64_t compte_id);

struct RevisionCommentaireMultiple {
  int64_t id = 0;
  int64_t societe_id = 0;
  int64_t exercice_id = 0;
  int64_t compte_id = 0;
  std::optional<int64_t> utilisateur_id;  // central user, no reference
  std::optional<std::string> auteur;
  std::string commentaire;
  std::optional<Horodatage> created_at = maintenant_utc();

  std::optional<Utilisateur> utilisateur(db::Connexion& central) const {
    return utilisateur_central(central, utilisateur_id);
  }
  // Who may remove the message: its author, or an administrator.
  bool peut_etre_supprime_par(int64_t utilisateur_courant, bool est_admin) const {
    return est_admin || (utilisateur_id && *utilisateur_id == utilisateur_courant);
  }

  static const db::Table<RevisionCommentaireMultiple>& table();
};

// Adds a thread message, trimmed; a blank message is not stored (refused). No commit.
ResultatModele ajouter_message_revision(db::Connexion& c, const db::Portee& p, RevisionCommentaireMultiple& message);

struct RevisionPieceJointe {
  int64_t id = 0;
  int64_t societe_id = 0;
  int64_t exercice_id = 0;
  int64_t compte_id = 0;
  std::string filename;
  std::string filepath;
  std::optional<std::string> description;
  std::optional<Horodatage> created_at = maintenant_utc();

  static const db::Table<RevisionPieceJointe>& table();
};

// The folder of a société's review files: "revision/societe_<id>".
std::string dossier_revision(int64_t societe_id);

// Removes an attachment: its stored file through `supprimer_fichier` first, then the row.
// False when not in scope. No commit.
bool supprimer_piece_revision(db::Connexion& c, const db::Portee& p, int64_t piece_id,
                              const SupprimerFichier& supprimer_fichier);

struct SyntheseCommentaire {
  int64_t id = 0;
  int64_t societe_id = 0;
  int64_t exercice_id = 0;
  std::string cycle_key;
  std::string commentaire;
  std::optional<Horodatage> updated_at = maintenant_utc();

  static const db::Table<SyntheseCommentaire>& table();
};

// Saves the synthesis comment of a cycle for a year (insert, or new text; `updated_at` moves
// only when the text changes). An empty text is stored. No commit.
void enregistrer_synthese(db::Connexion& c, const db::Portee& p, int64_t exercice_id, const std::string& cycle_key,
                          const std::string& commentaire);

// The synthesis comments of a year: cycle_key → text.
std::map<std::string, std::string> syntheses(db::Connexion& c, const db::Portee& p, int64_t exercice_id);

}  // namespace sorvane
