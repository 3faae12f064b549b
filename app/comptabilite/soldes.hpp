// The arithmetic of a société's books: account type and review cycle of a number, account
// balances over a fiscal year (with the opening/movement split) or a range of dates, the
// per-request cache of a fiscal year's balances, the opening entry of the next fiscal year, and
// the prorata of prepaid and deferred items.
//
// Units. Every amount is a Montant (centimes): sums are computed by the database over the
// integer centime columns, so a balance is exact to the centime (0.10 + 0.20 is 0.30). A
// balance is raw: debits minus credits, positive for a debit balance, never oriented by the
// account's type. `en_double` gives the double of an amount for callers that need one.
//
// Scope of a fiscal year. An entry counts in a fiscal year only when it is attached to it
// (`exercice_id`) AND dated inside its period, both days included. Both entry forms count side
// by side: a simple entry debits `compte_debit_id` and credits `compte_credit_id` with its
// `montant`; each line of a multi-line entry counts its own debit and credit on its `compte_id`.
// The opening journal is the journal whose code is exactly "AN".
//
// Cache. Within one request (`web::Contexte`), the balances and the split of a fiscal year are
// loaded for every account at once (four grouped queries each) and kept in the request's
// state. Every write of the request drops them: each cached figure carries the write stamp
// (`db::Connexion::generation`) of the request's central and company connections and of the
// connection it was read through, and any change of one of these stamps (a statement that may
// write, BEGIN, COMMIT, ROLLBACK) empties the whole cache before the next figure is served. A
// cached figure can therefore never miss a write made during the request, through any of its
// connections. Another request's commits are not watched (each request reads its own state).
//
// Threads: a Contexte and its connections belong to one request thread; the pure functions are
// safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "app/db/connexion.hpp"
#include "app/valeurs/montant.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/models_societe/ecritures.hpp"
#include "app/models_societe/societe.hpp"

namespace sorvane::web {
struct Contexte;
}

namespace sorvane {

// The double nearest to the amount in units (12345 centimes → 123.45).
inline double en_double(Montant m) { return static_cast<double>(m.centimes()) / 100.0; }

// ------------------------------------------------------------------ type and review cycle

// The type of an account number: "Actif", "Passif", "Charge" or "Produit". The base chart's own
// type for a number of the chart; else the type of the lowest chart number that begins with the
// longest prefix of `numero` (8 characters down to 2) found in the chart; else by the first
// character (6 Charge, 7 Produit, 1 and 4 Passif, anything else Actif). Empty → "Charge".
// The number is taken as given (no trimming, no padding).
std::string deduire_type_compte(std::string_view numero);

// The review cycle key of an account number by the longest matching cycle prefix (the earlier
// cycle on a tie), or none (also for an empty number). Does not consult the base chart.
std::optional<std::string> deduire_cycle(std::string_view numero);

// ------------------------------------------------------------------ balances

// An account's figures of one fiscal year, split between the opening journal and the others.
struct MouvementsAnExercice {
  Montant an_debit;
  Montant an_credit;
  Montant mouvement_debit;
  Montant mouvement_credit;

  Montant montant_an() const { return an_debit - an_credit; }
  Montant montant_mouvements() const { return mouvement_debit - mouvement_credit; }
  Montant solde() const { return montant_an() + montant_mouvements(); }
  friend bool operator==(const MouvementsAnExercice&, const MouvementsAnExercice&) = default;
};

// Account id → balance (or split) for one fiscal year; an account without movement is absent.
using SoldesComptes = std::unordered_map<int64_t, Montant>;
using MouvementsComptes = std::unordered_map<int64_t, MouvementsAnExercice>;

// Every account's balance of the fiscal year, in four grouped queries through `c` (empty map
// when the fiscal year does not exist, without any further query).
SoldesComptes charger_soldes_exercice(db::Connexion& c, int64_t exercice_id);
// Every account's split of the fiscal year, in four grouped queries (by account and journal).
MouvementsComptes charger_mouvements_exercice(db::Connexion& c, int64_t exercice_id);

// Cached maps of the request for the fiscal year read through `session` (loaded on first use,
// reloaded after any write of the request). The reference stays valid until the next call of a
// balance function on the same Contexte; the caller must not keep it longer.
const SoldesComptes& soldes_exercice_en_cache(web::Contexte& ctx, db::Connexion& session, int64_t exercice_id);
const MouvementsComptes& mouvements_exercice_en_cache(web::Contexte& ctx, db::Connexion& session,
                                                      int64_t exercice_id);

// Loads (always afresh, replacing what was cached) the balances and the split of the fiscal
// year for the request, through `ctx.societe()` or the given session. Returns true.
bool precharger_soldes_exercice(web::Contexte& ctx, int64_t exercice_id);
bool precharger_soldes_exercice(web::Contexte& ctx, int64_t exercice_id, db::Connexion& session);

// Empties the request's cache (the writes of the request do it by themselves).
void invalider_cache_soldes(web::Contexte& ctx);

// The balance of an account for a fiscal year. With a Contexte, served from the request's
// cache (through `ctx.societe()` or the given session); with a bare connection, computed
// directly (one read by key and four sums). 0 for an unknown fiscal year or account.
Montant get_solde_compte(web::Contexte& ctx, int64_t compte_id, int64_t exercice_id);
Montant get_solde_compte(web::Contexte& ctx, int64_t compte_id, int64_t exercice_id, db::Connexion& session);
Montant get_solde_compte(db::Connexion& c, int64_t compte_id, int64_t exercice_id);

// The opening/movement split of an account for a fiscal year (a copy: the caller may change
// it). Same sources as get_solde_compte; four zeros for an unknown fiscal year or account.
MouvementsAnExercice get_mouvements_an_vs_exercice(web::Contexte& ctx, int64_t compte_id, int64_t exercice_id);
MouvementsAnExercice get_mouvements_an_vs_exercice(web::Contexte& ctx, int64_t compte_id, int64_t exercice_id,
                                                   db::Connexion& session);
MouvementsAnExercice get_mouvements_an_vs_exercice(db::Connexion& c, int64_t compte_id, int64_t exercice_id);

// (montant_an, montant_mouvements) = (an debit − an credit, movement debit − movement credit).
std::pair<Montant, Montant> get_solde_compte_an_et_mouvements(web::Contexte& ctx, int64_t compte_id,
                                                              int64_t exercice_id);
std::pair<Montant, Montant> get_solde_compte_an_et_mouvements(web::Contexte& ctx, int64_t compte_id,
                                                              int64_t exercice_id, db::Connexion& session);
std::pair<Montant, Montant> get_solde_compte_an_et_mouvements(db::Connexion& c, int64_t compte_id,
                                                              int64_t exercice_id);

// The balance of an account over every entry dated from `date_debut` to `date_fin` (both
// included), whatever its fiscal year and journal. Never cached.
Montant get_solde_compte_periode(db::Connexion& c, int64_t compte_id, std::chrono::year_month_day date_debut,
                                 std::chrono::year_month_day date_fin);

// ------------------------------------------------------------------ opening entry

// The société's opening journal (code "AN"), created ("À Nouveaux", "operations_diverses") and
// committed when missing (see init_plan_comptable for how a commit joins an open transaction).
Journal get_ou_creer_journal_an(db::Connexion& c, int64_t societe_id);

// Whether the generated opening entry of the closed year `exercice` exists: journal "AN",
// piece "AN-<exercice id>", no import batch. Reads only.
bool exercice_a_un_an(db::Connexion& c, int64_t societe_id, const Exercice& exercice);

// Carries the closed year's balances into the next fiscal year (the earliest one starting
// after its end) by one opening entry in journal "AN", dated that year's first day, piece
// "AN-<closed year id>", and the year's result (classes 7 − 6 − 8) on 13100000 (profit) or
// 13900000 (loss), that account being created from the base chart when missing. Balances are
// taken over the closed year's calendar period; inactive accounts are carried too.
// An account of classes 40 or 41, or any account of classes 1 to 5 with a lettered movement
// dated up to the closing, brings one line per movement of the period still open: not lettered,
// or lettered with a code whose movements in the period do not balance to the centime (a
// partial lettering counts as open). Each such line keeps its movement's label, document
// reference (the line's, else its entry's piece number), second reference, due date and
// lettering code, so that it can be lettered in the next year; these lines are copied by the
// database, never loaded. Every other account of classes 1 to 5 with a balance brings one net
// line "AN <numero> — <libelle>". Either way each account's lines sum to its balance.
// Returns the entry, or none when it already
// exists, there is no next year or nothing to carry. The entry is checked to balance to the
// centime before anything is written; it is written and committed in one transaction (a
// transaction the caller holds is joined and committed). Throws std::runtime_error (French)
// when it would not balance, with nothing written.
std::optional<Ecriture> generer_an_exercice(db::Connexion& c, const Societe& societe, const Exercice& exercice);
// The same entry written in the caller's open transaction, never committed: several years'
// opening entries then stand or fall together (a later year's balances see the earlier entry).
// Throws std::runtime_error (French) before writing its own rows when it would not balance.
std::optional<Ecriture> ecrire_an_exercice(db::Connexion& c, const Societe& societe, const Exercice& exercice);

// ------------------------------------------------------------------ prorata

// The part of a prepaid or deferred amount that belongs to fiscal year N.
struct ProrataCcaPca {
  int jours_total = 0;    // days of the covered period, both ends included
  int jours_n = 0;        // of them, days on or before N's closing date
  double ratio = 0.0;     // jours_n / jours_total
  double montant_n = 0.0;  // the amount × ratio, rounded to the centime (see below)
};

// Splits `montant_ht` over the covered period. Without both dates, or with `periode_fin` on or
// before `periode_debut` (a single day included), the whole amount is N's as given, unrounded,
// and the day counts are 0. Otherwise the share is the amount × ratio, rounded on the exact
// binary value of that product to the nearest centime, ties to even: 0.25 over a 2-day period
// half in N gives 0.12, 0.75 gives 0.38, and 0.03 gives 0.01 (the double 0.03 × 0.5 lies just
// below 0.015). The caller bounds the amount (a finite value below 1e13 in magnitude).
ProrataCcaPca calculer_prorata_cca_pca(double montant_ht, std::optional<std::chrono::year_month_day> periode_debut,
                                       std::optional<std::chrono::year_month_day> periode_fin,
                                       std::chrono::year_month_day date_fin_exercice);

}  // namespace sorvane
