/*
 * Describes to the mapper the tables behind bank statements: the statements, their lines, the
 * identifier kept for a journal, the column layouts of files and the rules with their accounts.
 * Each description is a static built on the first call and returned by reference afterwards, so
 * callers share one object. Every table is scoped by societe_id. The unique constraints and
 * references declared here are rules the database keeps for whichever code writes the rows.
 */
#include "app/models_societe/releves.hpp"

namespace sorvane {

const db::Table<ReleveBancaire>& ReleveBancaire::table() {
  using R = ReleveBancaire;
  // No unique constraint here: the same file can be recorded as two statements. Repeated
  // operations are stopped one level down, by the unique key of the lines.
  static const db::Table<R> t{"releves_bancaires", db::Tenant::societe("societe_id"), {
      db::cle("id", &R::id),
      db::colonne("societe_id", &R::societe_id).non_nul().reference("societes"),
      db::colonne("journal_id", &R::journal_id).non_nul().reference("journaux"),
      db::colonne("compte_id", &R::compte_id).non_nul().reference("comptes"),
      db::colonne("format", &R::format).texte(10).non_nul(),
      db::colonne("nom_fichier", &R::nom_fichier).texte(300).non_nul(),
      db::colonne("date_debut", &R::date_debut),
      db::colonne("date_fin", &R::date_fin),
      db::colonne("solde_ouverture", &R::solde_ouverture),
      db::colonne("solde_cloture", &R::solde_cloture),
      db::colonne("nb_lignes", &R::nb_lignes).non_nul().defaut(0),
      db::colonne("nb_ajoutees", &R::nb_ajoutees).non_nul().defaut(0),
      db::colonne("document_id", &R::document_id).reference("documents"),
      db::colonne("identifiant_compte", &R::identifiant_compte).texte(64),
      db::colonne("created_at", &R::created_at),
  }, {{"ix_releves_bancaires_compte", {"societe_id", "compte_id"}}}};
  return t;
}

const db::Table<IdentifiantCompteJournal>& IdentifiantCompteJournal::table() {
  using I = IdentifiantCompteJournal;
  // One identifier per journal: a second row for the same journal is refused, so a new value has
  // to replace the old one. The identifier is outside the constraint, so two journals may carry
  // the same text.
  static const db::Table<I> t{"identifiants_comptes_journaux", db::Tenant::societe("societe_id"), {
      db::cle("id", &I::id),
      db::colonne("societe_id", &I::societe_id).non_nul().reference("societes"),
      db::colonne("journal_id", &I::journal_id).non_nul().reference("journaux"),
      db::colonne("identifiant", &I::identifiant).texte(64).non_nul(),
  }, {}, {{"uq_identifiants_comptes_journaux", {"societe_id", "journal_id"}}}};
  return t;
}

const db::Table<ReleveLigne>& ReleveLigne::table() {
  using L = ReleveLigne;
  // The unique key covers the account and `cle`, not the statement. If statement 3 holds a key for
  // account 12, statement 4 cannot add it again for that account, while account 13 can. The last
  // three ids declare no reference, so the database neither checks them nor clears them when their
  // target goes.
  static const db::Table<L> t{"releve_lignes", db::Tenant::societe("societe_id"), {
      db::cle("id", &L::id),
      db::colonne("societe_id", &L::societe_id).non_nul().reference("societes"),
      db::colonne("releve_id", &L::releve_id).non_nul().reference("releves_bancaires"),
      db::colonne("compte_id", &L::compte_id).non_nul().reference("comptes"),
      db::colonne("date_operation", &L::date_operation).non_nul(),
      db::colonne("date_valeur", &L::date_valeur),
      db::colonne("libelle", &L::libelle).non_nul(),
      db::colonne("reference", &L::reference).texte(100),
      db::colonne("montant", &L::montant).non_nul().defaut(0),
      db::colonne("cle", &L::cle).texte(400).non_nul(),
      db::colonne("ligne_id", &L::ligne_id),
      db::colonne("ecriture_id", &L::ecriture_id),
      db::colonne("ecriture_creee_id", &L::ecriture_creee_id),
  }, {{"ix_releve_lignes_releve", {"releve_id"}}, {"ix_releve_lignes_compte_date", {"compte_id", "date_operation"}}},
     {{"uq_releve_lignes_cle", {"compte_id", "cle"}}}};
  return t;
}

const db::Table<ModeleReleve>& ModeleReleve::table() {
  using M = ModeleReleve;
  // The date and label columns are required, but the amount, debit and credit ones are each
  // optional, and no constraint here ties them together. Names are unique within a société only.
  static const db::Table<M> t{"modeles_releve", db::Tenant::societe("societe_id"), {
      db::cle("id", &M::id),
      db::colonne("societe_id", &M::societe_id).non_nul().reference("societes"),
      db::colonne("nom", &M::nom).texte(100).non_nul(),
      db::colonne("separateur", &M::separateur).texte(2).non_nul(),
      db::colonne("col_date", &M::col_date).texte(100).non_nul(),
      db::colonne("col_libelle", &M::col_libelle).texte(100).non_nul(),
      db::colonne("col_montant", &M::col_montant).texte(100),
      db::colonne("col_debit", &M::col_debit).texte(100),
      db::colonne("col_credit", &M::col_credit).texte(100),
      db::colonne("col_reference", &M::col_reference).texte(100),
      db::colonne("col_compte", &M::col_compte).texte(100),
      db::colonne("col_solde", &M::col_solde).texte(100),
      db::colonne("format_date", &M::format_date).texte(12).non_nul(),
      db::colonne("separateur_decimal", &M::separateur_decimal).texte(1).non_nul(),
      db::colonne("created_at", &M::created_at),
  }, {}, {{"uq_modeles_releve_nom", {"societe_id", "nom"}}}};
  return t;
}

const db::Table<RegleReleve>& RegleReleve::table() {
  using R = RegleReleve;
  // Only the name is unique: two rules may share a `motif`, and this table sets no priority
  // between them. The VAT rate is kept as text, and it and its account can be filled
  // independently.
  static const db::Table<R> t{"regles_releve", db::Tenant::societe("societe_id"), {
      db::cle("id", &R::id),
      db::colonne("societe_id", &R::societe_id).non_nul().reference("societes"),
      db::colonne("nom", &R::nom).texte(100).non_nul(),
      db::colonne("motif", &R::motif).texte(100).non_nul(),
      db::colonne("compte_id", &R::compte_id).non_nul().reference("comptes"),
      db::colonne("journal_id", &R::journal_id).reference("journaux"),
      db::colonne("taux_tva", &R::taux_tva).texte(10),
      db::colonne("compte_tva_id", &R::compte_tva_id).reference("comptes"),
      db::colonne("created_at", &R::created_at),
  }, {}, {{"uq_regles_releve_nom", {"societe_id", "nom"}}}};
  return t;
}

}  // namespace sorvane
