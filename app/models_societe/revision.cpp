/*
 * Maps the tables of the account review and reads or writes their rows for one fiscal year and one
 * account, or one review cycle. The functions take a connection and a scope: the scope names the
 * société, the arguments name the rest of the key. The note, status and synthesis writers look for
 * the row first, then insert it or change it in place, so repeated saves keep one row. Stored
 * files are removed through a callback the caller supplies, since the rows hold only their paths.
 * The transaction stays with the caller.
 */
#include "app/models_societe/revision.hpp"

#include "app/socle/chemins.hpp"

namespace sorvane {

namespace {

// The placeholders are bound in this order, fiscal year then account. The société, third part of
// the key, is not in the text: it comes from the scope passed beside it.
constexpr const char* TRIPLET = "exercice_id = ? AND compte_id = ?";

}  // namespace

// ------------------------------------------------------------------------------- revision_comments

const db::Table<RevisionComment>& RevisionComment::table() {
  using R = RevisionComment;
  // Built once, at the first call, then shared. The index on the triple is a plain one, unlike the
  // uq_validation key of the statuses, so the table itself does not stop a second note for the
  // same account and year.
  static const db::Table<R> t{"revision_comments", db::Tenant::societe("societe_id"), {
      db::cle("id", &R::id),
      db::colonne("societe_id", &R::societe_id).non_nul().reference("societes"),
      db::colonne("exercice_id", &R::exercice_id).non_nul().reference("exercices"),
      db::colonne("compte_id", &R::compte_id).non_nul().reference("comptes"),
      db::colonne("commentaire", &R::commentaire),
      db::colonne("piece_jointe", &R::piece_jointe).texte(300),
      db::colonne("created_at", &R::created_at),
  }, {{"ix_revision_comments_compte", {"societe_id", "exercice_id", "compte_id"}}}};
  return t;
}

std::optional<RevisionComment> note_revision(db::Connexion& c, const db::Portee& p, int64_t exercice_id,
                                             int64_t compte_id) {
  // Ordering by id makes the choice stable: if several rows share the triple, reads and saves both
  // settle on the oldest one.
  return db::premier<RevisionComment>(c, p, TRIPLET, {exercice_id, compte_id}, "id");
}

RevisionComment enregistrer_note_revision(db::Connexion& c, const db::Portee& p, int64_t exercice_id,
                                          int64_t compte_id, const std::optional<std::string>& commentaire,
                                          const std::optional<std::string>& nouveau_fichier,
                                          const SupprimerFichier& supprimer_fichier) {
  auto note = note_revision(c, p, exercice_id, compte_id);
  if (!note) {
    RevisionComment n;
    n.exercice_id = exercice_id;
    n.compte_id = compte_id;
    n.commentaire = commentaire;
    n.piece_jointe = nouveau_fichier;
    // The société is not set on the new row here: the mapper fills societe_id from the scope.
    db::inserer(c, p, n);
    return n;
  }
  std::optional<std::string> remplace;
  // The text is replaced even when none is given, so an absent comment empties the stored one. The
  // file follows another rule: without a new one, the note keeps the one it has.
  note->commentaire = commentaire;
  if (nouveau_fichier) {
    // The old path is kept aside only when it differs from the new one. If a file is stored again
    // under the same path, say "a.pdf" over "a.pdf", deleting the old one would delete the file
    // just saved.
    if (note->piece_jointe && *note->piece_jointe != *nouveau_fichier) remplace = note->piece_jointe;
    note->piece_jointe = nouveau_fichier;
  }
  db::mettre_a_jour(c, p, *note);
  // Once the row names the new file, the old one is referenced by nothing.
  if (remplace) supprimer_fichier(*remplace);
  return *note;
}

// ------------------------------------------------------------------------------- revision_validations

const db::Table<RevisionValidation>& RevisionValidation::table() {
  using R = RevisionValidation;
  // The empty list stands in the place of the plain indexes; the unique key comes after it. It
  // holds one status per account and year, which the lookup before each insert relies on.
  static const db::Table<R> t{"revision_validations", db::Tenant::societe("societe_id"), {
      db::cle("id", &R::id),
      db::colonne("societe_id", &R::societe_id).non_nul().reference("societes"),
      db::colonne("exercice_id", &R::exercice_id).non_nul().reference("exercices"),
      db::colonne("compte_id", &R::compte_id).non_nul().reference("comptes"),
      db::colonne("statut", &R::statut).texte(20).defaut("en_attente"),
      db::colonne("updated_at", &R::updated_at),
  }, {}, {{"uq_validation", {"societe_id", "exercice_id", "compte_id"}}}};
  return t;
}

const std::vector<std::pair<std::string, std::string>>& RevisionValidation::STATUTS() {
  // The keys are what the rows store and the only values enregistrer_statut_revision accepts. A
  // key renamed here leaves the rows that hold the old one without a label, and libelle_statut
  // then shows the raw key.
  static const std::vector<std::pair<std::string, std::string>> s{
      {"en_attente", "En attente"}, {"en_cours", "En cours"}, {"non_valide", "Non validé"}, {"valide", "Validé"}};
  return s;
}

std::string RevisionValidation::libelle_statut(const std::string& statut) {
  for (const auto& [cle, libelle] : STATUTS())
    if (cle == statut) return libelle;
  return statut;
}

std::string statut_revision(db::Connexion& c, const db::Portee& p, int64_t exercice_id, int64_t compte_id) {
  auto v = db::premier<RevisionValidation>(c, p, TRIPLET, {exercice_id, compte_id}, "id");
  // Two cases give "en_attente": no row yet, and a row whose status is NULL.
  return v ? v->statut.value_or("en_attente") : "en_attente";
}

ResultatModele enregistrer_statut_revision(db::Connexion& c, const db::Portee& p, int64_t exercice_id,
                                           int64_t compte_id, const std::string& statut) {
  bool connu = false;
  // The check comes before any read or write, so a refused status leaves the database untouched.
  for (const auto& s : RevisionValidation::STATUTS()) connu = connu || s.first == statut;
  if (!connu) return ResultatModele::refus("Statut de révision inconnu.");
  auto v = db::premier<RevisionValidation>(c, p, TRIPLET, {exercice_id, compte_id}, "id");
  if (!v) {
    RevisionValidation n;
    n.exercice_id = exercice_id;
    n.compte_id = compte_id;
    n.statut = statut;
    db::inserer(c, p, n);
  } else if (v->statut != statut) {
    v->statut = statut;
    mettre_a_jour_horodate(c, p, *v);
  }
  return ResultatModele::reussi();
}

// ------------------------------------------------------------------------------- revision_justifs

const db::Table<RevisionJustif>& RevisionJustif::table() {
  using R = RevisionJustif;
  static const db::Table<R> t{"revision_justifs", db::Tenant::societe("societe_id"), {
      db::cle("id", &R::id),
      db::colonne("societe_id", &R::societe_id).non_nul().reference("societes"),
      db::colonne("exercice_id", &R::exercice_id).non_nul().reference("exercices"),
      db::colonne("compte_id", &R::compte_id).non_nul().reference("comptes"),
      db::colonne("libelle", &R::libelle).texte(300).non_nul(),
      db::colonne("montant", &R::montant).non_nul(),
      db::colonne("created_at", &R::created_at),
  }, {{"ix_revision_justifs_compte", {"societe_id", "exercice_id", "compte_id"}}}};
  return t;
}

Montant total_justifie(db::Connexion& c, const db::Portee& p, int64_t exercice_id, int64_t compte_id) {
  // The query is written by hand, outside the mapper, so the scope's condition has to be added
  // here. Without it, lines outside the scope would enter the sum.
  auto f = p.clause(RevisionJustif::table());
  db::Params params{exercice_id, compte_id};
  // The scope's values go last because its condition ends the WHERE clause; the placeholders are
  // filled by position.
  params.insert(params.end(), f.params.begin(), f.params.end());
  auto v = c.scalaire("SELECT SUM(montant) FROM revision_justifs WHERE exercice_id = ? AND compte_id = ? AND " + f.sql,
                      params);
  // SUM over no rows gives NULL, not 0, hence the optional read. Amounts are signed, so lines of
  // 1500 and -200 justify 1300.
  return v.comme<std::optional<Montant>>().value_or(Montant{});
}

// ------------------------------------------------------------------------------- revision_commentaires

const db::Table<RevisionCommentaireMultiple>& RevisionCommentaireMultiple::table() {
  using R = RevisionCommentaireMultiple;
  // The author's id carries no reference because users live in the central database, which a
  // foreign key of this one cannot reach.
  static const db::Table<R> t{"revision_commentaires", db::Tenant::societe("societe_id"), {
      db::cle("id", &R::id),
      db::colonne("societe_id", &R::societe_id).non_nul().reference("societes"),
      db::colonne("exercice_id", &R::exercice_id).non_nul().reference("exercices"),
      db::colonne("compte_id", &R::compte_id).non_nul().reference("comptes"),
      db::colonne("utilisateur_id", &R::utilisateur_id),
      db::colonne("auteur", &R::auteur).texte(200),
      db::colonne("commentaire", &R::commentaire).non_nul(),
      db::colonne("created_at", &R::created_at),
  }, {{"ix_revision_commentaires_compte", {"societe_id", "exercice_id", "compte_id"}}}};
  return t;
}

ResultatModele ajouter_message_revision(db::Connexion& c, const db::Portee& p, RevisionCommentaireMultiple& message) {
  // The trimmed text is written back into the caller's object, even when the message is then
  // refused. A message made of blanks alone becomes empty and stops at the next test.
  message.commentaire = sans_blancs(message.commentaire);
  if (message.commentaire.empty()) return ResultatModele::refus("Commentaire vide");
  db::inserer(c, p, message);
  return ResultatModele::reussi();
}

// ------------------------------------------------------------------------------- revision_pieces_jointes

const db::Table<RevisionPieceJointe>& RevisionPieceJointe::table() {
  using R = RevisionPieceJointe;
  static const db::Table<R> t{"revision_pieces_jointes", db::Tenant::societe("societe_id"), {
      db::cle("id", &R::id),
      db::colonne("societe_id", &R::societe_id).non_nul().reference("societes"),
      db::colonne("exercice_id", &R::exercice_id).non_nul().reference("exercices"),
      db::colonne("compte_id", &R::compte_id).non_nul().reference("comptes"),
      db::colonne("filename", &R::filename).texte(300).non_nul(),
      db::colonne("filepath", &R::filepath).texte(500).non_nul(),
      db::colonne("description", &R::description).texte(500),
      db::colonne("created_at", &R::created_at),
  }, {{"ix_revision_pieces_jointes_compte", {"societe_id", "exercice_id", "compte_id"}}}};
  return t;
}

std::string dossier_revision(int64_t societe_id) { return "revision/societe_" + std::to_string(societe_id); }

bool supprimer_piece_revision(db::Connexion& c, const db::Portee& p, int64_t piece_id,
                              const SupprimerFichier& supprimer_fichier) {
  // Loading through the scope comes first for two reasons: an id outside it returns false before
  // any file is touched, and the path is known only from the row. If the callback throws, the row
  // is not deleted.
  auto piece = db::charger<RevisionPieceJointe>(c, p, piece_id);
  if (!piece) return false;
  supprimer_fichier(piece->filepath);
  return db::supprimer<RevisionPieceJointe>(c, p, piece_id);
}

// ------------------------------------------------------------------------------- synthese_commentaires

const db::Table<SyntheseCommentaire>& SyntheseCommentaire::table() {
  using S = SyntheseCommentaire;
  // One comment per cycle and year, held by the unique key. That is why the lookup in
  // enregistrer_synthese needs no order and why syntheses can key its map by cycle alone.
  static const db::Table<S> t{"synthese_commentaires", db::Tenant::societe("societe_id"), {
      db::cle("id", &S::id),
      db::colonne("societe_id", &S::societe_id).non_nul().reference("societes"),
      db::colonne("exercice_id", &S::exercice_id).non_nul().reference("exercices"),
      db::colonne("cycle_key", &S::cycle_key).texte(50).non_nul(),
      db::colonne("commentaire", &S::commentaire).non_nul().defaut(""),
      db::colonne("updated_at", &S::updated_at),
  }, {}, {{"uq_synthese_cycle", {"societe_id", "exercice_id", "cycle_key"}}}};
  return t;
}

void enregistrer_synthese(db::Connexion& c, const db::Portee& p, int64_t exercice_id, const std::string& cycle_key,
                          const std::string& commentaire) {
  auto s = db::premier<SyntheseCommentaire>(c, p, "exercice_id = ? AND cycle_key = ?", {exercice_id, cycle_key});
  if (!s) {
    SyntheseCommentaire n;
    n.exercice_id = exercice_id;
    n.cycle_key = cycle_key;
    n.commentaire = commentaire;
    db::inserer(c, p, n);
  } else if (s->commentaire != commentaire) {
    s->commentaire = commentaire;
    mettre_a_jour_horodate(c, p, *s);
  }
}

// Cycles without a saved comment are absent from the map, so a reader must allow for a missing
// key. The map sorts by cycle_key, whatever order the rows come in.
std::map<std::string, std::string> syntheses(db::Connexion& c, const db::Portee& p, int64_t exercice_id) {
  std::map<std::string, std::string> r;
  for (const auto& s : db::lister<SyntheseCommentaire>(c, p, "exercice_id = ?", {exercice_id}))
    r[s.cycle_key] = s.commentaire;
  return r;
}

}  // namespace sorvane
