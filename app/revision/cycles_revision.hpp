// The account review by cycles, as data: the ordered prefix map that places an account number in
// its review cycle, the fiscal years around a reference year (N+1, N, N-1, N-2) and their labels,
// the review records of one account for one year, and the cycle data that the review page, its
// exports and the review file all show (balances over the four years, variations, status,
// justified total, comment and attachment counts).
//
// Every reading function takes the connection it reads through: the company file bound to the
// request, or a read-only connection to another société's file (the external consultation).
// Nothing here writes, flushes or commits. Amounts are exact Montant (centimes); a balance is raw
// (debit minus credit). The prefix map is built once, on first use, and read-only afterwards:
// safe from any thread. The other functions run on the caller's connection, one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/comptabilite/mouvements_annee.hpp"
#include "app/db/connexion.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/models_societe/revision.hpp"
#include "app/models_societe/societe.hpp"
#include "app/valeurs/montant.hpp"

namespace sorvane::revision {

// ------------------------------------------------------------------ prefix map

// (prefix, cycle key) for every prefix of every cycle, longest prefixes first, then by prefix
// text; a prefix listed under two cycles keeps the cycles' order ("603" achats_fournisseurs
// before "603" stocks).
using CartePrefixes = std::vector<std::pair<std::string, std::string>>;
CartePrefixes construire_carte_prefixes();
// The map, built once.
const CartePrefixes& carte_prefixes();

// The cycle key of an account number: the first pair of the map whose prefix begins the number
// (as stored: no trimming), or none.
std::optional<std::string> cycle_pour_compte(std::string_view numero);

// The display label of a review status ("valide" → "Validé"); an unknown status is shown as is.
std::string libelle_statut(const std::string& statut);

// ------------------------------------------------------------------ years and labels

struct ExercicesRevision {
  std::optional<Exercice> n1_future, n, n1, n2;
};

// N is read by its id alone; N+1 is the first open year starting after N's end; N-1 the latest
// year ending before N's start; N-2 the latest ending before N-1's start (only when N-1 exists).
// Four nones when the reference id names no fiscal year.
ExercicesRevision exercices_revision(db::Connexion& c, int64_t societe_id, int64_t exercice_n_id);

// Labels counted from the reference year in the société's years ordered by start ("N", "N-1",
// "N+2"…), with that list. A reference outside the list falls back to the labels counted from
// the société's current year.
struct LabelsReference {
  std::map<int64_t, std::string> labels;
  std::vector<Exercice> tous_exercices;
};
LabelsReference labels_dynamiques_reference(db::Connexion& c, int64_t societe_id, int64_t ref_exercice_id);

// ------------------------------------------------------------------ review records of one account

std::string statut_compte(db::Connexion& c, int64_t societe_id, int64_t exercice_id, int64_t compte_id);
std::vector<RevisionJustif> justifs_compte(db::Connexion& c, int64_t societe_id, int64_t exercice_id, int64_t compte_id);
Montant total_justifs_compte(db::Connexion& c, int64_t societe_id, int64_t exercice_id, int64_t compte_id);
int64_t nb_commentaires_compte(db::Connexion& c, int64_t societe_id, int64_t exercice_id, int64_t compte_id);
// Oldest first (by id).
std::vector<RevisionPieceJointe> pieces_jointes_compte(db::Connexion& c, int64_t societe_id, int64_t exercice_id,
                                                       int64_t compte_id);
// The thread of an account, oldest first.
std::vector<RevisionCommentaireMultiple> commentaires_compte(db::Connexion& c, int64_t societe_id,
                                                             int64_t exercice_id, int64_t compte_id);

// ------------------------------------------------------------------ cycle data

struct ItemCompte {
  Compte compte;
  Montant solde_n1_future, solde_n, solde_n1, solde_n2;
  std::optional<Montant> var_n_n1;   // when N-1 exists
  std::optional<Montant> var_n1_n2;  // when N-1 and N-2 exist
  std::string validation = "en_attente";
  Montant justif_restant, justif_total;
  int64_t nb_commentaires = 0;
  int64_t nb_pj = 0;
  std::optional<RevisionComment> commentaire;  // the account's single review note
  // Filled by `enrichir_items_avec_details` only.
  std::vector<RevisionCommentaireMultiple> commentaires_liste;
  std::vector<RevisionPieceJointe> pj_liste;
};

struct DonneesCycle {
  std::string cle, libelle, icon, couleur;
  std::vector<ItemCompte> bilan;     // type "Actif" or "Passif", exactly
  std::vector<ItemCompte> resultat;  // every other type
};

struct DonneesCycles {
  std::vector<DonneesCycle> cycles;  // in the cycles' fixed order; only cycles with an account
  ExercicesRevision exercices;
  const DonneesCycle* cycle(std::string_view cle) const;
};

// The review of the société's active accounts numbered on exactly 8 characters, placed by their
// own number (an auxiliary account with a parent: by its parent's), for one cycle or, with an
// empty filter, for all. An account with no movement in N and four zero balances is left out.
// Every figure comes from grouped queries (one per year for the balances), never account by
// account.
// With `lectures`, each fiscal year's balances are taken from there, read into it on first need:
// the reviews of several years on one page read each year once, whether it is their N, N-1, N-2
// or N+1.
struct LecturesCycles {
  struct Annee {
    std::unordered_map<int64_t, Montant> soldes;             // every movement of the year
    std::unordered_map<int64_t, Montant> soldes_des_lignes;  // its movements of entry lines only
    std::unordered_set<int64_t> mouvementes;                 // accounts with an entry line in it
  };
  std::map<int64_t, Annee> annees;
  // The société's chart (by number, then id), when the caller read it already.
  const std::vector<Compte>* plan = nullptr;
};
// A year's balances as construire_donnees_cycles reads them, from the year's monthly movements
// (lire_mouvements_annee): none for a year whose first or last month is not whole, whose days
// only the daily movements tell.
std::optional<LecturesCycles::Annee> annee_des_mois(const Exercice& e, const std::vector<MouvementMoisCompte>& mois);
DonneesCycles construire_donnees_cycles(db::Connexion& c, int64_t societe_id, int64_t ref_exercice_id,
                                        std::string_view cycle_filtre, LecturesCycles* lectures = nullptr);

// Adds to every item its full thread (oldest first) and its attachments, for the reference year.
void enrichir_items_avec_details(db::Connexion& c, int64_t societe_id, int64_t ref_exercice_id, DonneesCycles& d);


}  // namespace sorvane::revision
