// The ledger of one account over chosen fiscal years, as the account consultation shows it: the
// movements of both entry forms (lines of multi-line entries, older simple entries) with their
// running balance, lettering code, attachment and comment counts and flags, the totals, the
// account's review note and the lists the page offers. Also what the line annexes share: the
// entry behind a movement, the access rule, and the attachments of an entry.
//
// Every function reads only, through the connection it is given (the request's company file or
// a read-only connection on another société of the cabinet); none touches the user session.
// Amounts are Montant (centimes).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/models_societe/documents.hpp"
#include "app/models_societe/ecritures.hpp"
#include "app/models_societe/revision.hpp"
#include "app/models_societe/societe.hpp"

namespace sorvane::revision {

struct LigneConsultation {
  int64_t ecriture_id = 0;
  std::optional<int64_t> ligne_id;  // none for a simple entry
  bool is_multi = false;
  std::chrono::year_month_day date{};
  int64_t journal_id = 0;
  std::string journal_code;
  int64_t exercice_id = 0;
  std::optional<std::string> numero_piece;
  std::string libelle;  // the line's, or the simple entry's
  std::optional<std::string> piece_1, piece_2;
  std::optional<std::chrono::year_month_day> echeance;
  Montant debit, credit, solde;
  int64_t nb_pj = 0, nb_comments = 0;
  bool est_an = false, est_cloturee = false;
  std::optional<std::string> lettrage;
  std::optional<std::string> flag_type;
  std::optional<int64_t> flag_compte_id;
  bool piece_jointe = false;  // the entry's former single file is set

  bool lettree() const { return lettrage && !lettrage->empty(); }
};

// Rows of the ledger shown on one page: each carries its buttons, and a browser lays out the
// page at once.
inline constexpr int64_t LIGNES_PAR_PAGE_CONSULTATION = 50;
// Rows read at once where the whole ledger is walked (the export).
inline constexpr int64_t LIGNES_PAR_LECTURE_CONSULTATION = 200;

// A span of days that narrows every selected year: the period a statement's figure was computed
// on, both bounds included.
struct FenetreConsultation {
  std::chrono::year_month_day du{}, au{};
  // The month's VAT as the declarations read it: without the opening journals' entries ("AN",
  // "RBAL") nor the settlements (entries on accounts 44 only).
  bool hors_ouvertures_et_liquidations = false;
};

struct DonneesConsultation {
  Compte compte;
  std::optional<FenetreConsultation> fenetre;  // as asked
  std::optional<Exercice> exercice;  // the selected year with the latest start
  std::vector<LigneConsultation> lignes;  // the rows of the page asked for
  std::optional<RevisionComment> comment;
  // Over the whole ledger, every page included.
  Montant total_debit, total_credit, total_lettree, total_non_lettree, solde_final;
  int64_t nb_lignes = 0;
  int64_t page = 1, nb_pages = 1;
  std::string filtre_lettrage;
  std::vector<Journal> journaux_list;
  std::vector<Exercice> tous_exercices;  // latest start first
  std::vector<Exercice> exercices_selectionnes;
  std::vector<int64_t> exercice_ids_sel;
  std::map<int64_t, std::string> labels;
};

// The ledger of `compte_id` in société `societe_id` for options `o`; nullopt when the account is not in it.
// Years asked for that are not the société's select nothing; with none selected, the principal
// year (else the latest) is used. An entry is shown when its date lies in the period of the
// selected year it belongs to; an opening entry carrying forward a selected year is hidden.
// With `fenetre`, each selected year is narrowed to those days and every line under them is
// shown, opening entries included: the rows are then those a statement sums over that window.
// `filtre_lettrage`: "lettrees", "non_lettrees", anything else shows all. Rows are in date
// order (simple entries before lines on one date) and `solde` runs in that order, oriented by
// the account type (debit minus credit for "Actif" and "Charge", the reverse otherwise).
// Only the rows of page `page` (from 1; beyond the last, the last) are read, with their counts;
// the totals, the number of rows and each page's opening balance come from the daily movements
// of the account (per-day sums of the lines when a lettering filter is set), so that a page
// costs its own rows and the account's days, never a walk over the earlier rows.
// What a ledger is asked for: the selected years, the principal year, the lettering filter,
// the page and the window of a statement's figure.
struct OptionsConsultation {
  std::vector<int64_t> exercice_ids_sel;
  std::optional<int64_t> exercice_id_principal;
  std::string filtre_lettrage = "toutes";
  int64_t page = 1;
  std::optional<FenetreConsultation> fenetre;
};
std::optional<DonneesConsultation> donnees_consultation_compte(db::Connexion& c, int64_t societe_id, int64_t compte_id,
                                                               const OptionsConsultation& o);

// The whole ledger for a download: the same data with `lignes` left empty, each row handed to
// `f` in display order as it is read, page after page, with its running balance.
std::optional<DonneesConsultation> parcourir_consultation_compte(db::Connexion& c, int64_t societe_id, int64_t compte_id,
                                                                 const OptionsConsultation& o,
                                                                 const std::function<void(const LigneConsultation&)>& f);

// The entry behind a movement of a line annex: `type_` "ligne" names a line (its entry), any
// other value an entry. nullopt when not in the société of `p`.
std::optional<Ecriture> resoudre_ecriture_pour_ligne(db::Connexion& c, const db::Portee& p, const std::string& type_,
                                                     int64_t obj_id);

// Whether an entry may be read or annotated: it must belong to `societe_attendue` exactly
// (the société the connection is bound to).
bool verifier_acces_ecriture(const std::optional<Ecriture>& e, int64_t societe_attendue);

}  // namespace sorvane::revision
