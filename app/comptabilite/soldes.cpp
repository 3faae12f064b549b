#include "app/comptabilite/soldes.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "app/socle/constants.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/db/mapper.hpp"
#include "app/db/transaction.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/models_societe/mouvements.hpp"
#include "app/valeurs/caracteres.hpp"

namespace sorvane {

using namespace std::chrono;

namespace {

const std::string CODE_JOURNAL_AN = "AN";

Montant somme(const db::Valeur& v) { return v.comme<std::optional<Montant>>().value_or(Montant{}); }

struct PeriodeExercice {
  int64_t societe_id;
  year_month_day debut;
  year_month_day fin;
};

std::optional<PeriodeExercice> lire_exercice(db::Connexion& c, int64_t exercice_id) {
  auto l = c.premiere("SELECT societe_id, date_debut, date_fin FROM exercices WHERE id = ?", {exercice_id});
  if (!l) return std::nullopt;
  return PeriodeExercice{(*l)[0].comme<int64_t>(), (*l)[1].comme<year_month_day>(), (*l)[2].comme<year_month_day>()};
}

// Balances are read from the monthly movements of the accounts (kept by triggers on the entries
// and their lines, both entry forms folded in), the days of partial months from the daily ones:
// their cost follows accounts × months, not lines.
PlageMouvements plage_exercice(int64_t exercice_id, const PeriodeExercice& ex) {
  return {exercice_id, ex.debut, ex.fin};
}

// Debit minus credit of one account over the span.
Montant solde_direct(db::Connexion& c, int64_t societe_id, int64_t compte_id, const PlageMouvements& plage) {
  auto s = source_mouvements(societe_id, {plage}, "compte_id = ?", {compte_id});
  auto l = c.premiere("SELECT SUM(m.debit), SUM(m.credit) FROM " + s.sql + " m", s.params);
  return l ? somme((*l)[0]) - somme((*l)[1]) : Montant{};
}

// The sums per account and journal code over the span (`filtre` as source_mouvements takes it):
// summed per journal first, each journal's code joined once.
std::vector<db::Ligne> sommes_par_journal(db::Connexion& c, int64_t societe_id, const PlageMouvements& plage,
                                          const std::string& filtre = {}, const db::Params& params = {}) {
  auto s = source_mouvements(societe_id, {plage}, filtre, params);
  return c.lignes("SELECT m.compte_id, j.code, m.debit, m.credit FROM (SELECT compte_id, journal_id, SUM(debit) AS "
                  "debit, SUM(credit) AS credit FROM " + s.sql + " s GROUP BY compte_id, journal_id) m "
                  "JOIN journaux j ON j.id = m.journal_id",
                  s.params);
}

void ajouter_a(MouvementsAnExercice& m, const db::Ligne& l) {
  const bool an = l[1].comme<std::string>() == CODE_JOURNAL_AN;
  (an ? m.an_debit : m.mouvement_debit) += somme(l[2]);
  (an ? m.an_credit : m.mouvement_credit) += somme(l[3]);
}

// ---- the request's cache

struct Empreinte {
  const void* adresse = nullptr;
  uint64_t generation = 0;
  friend bool operator==(const Empreinte&, const Empreinte&) = default;
};

Empreinte empreinte(const db::Connexion* c) { return c ? Empreinte{c, c->generation()} : Empreinte{}; }

}  // namespace

struct CacheSoldes {
  // Stamps of the request's own connections when the cache was last checked.
  Empreinte central, societe;
  template <class Carte>
  struct Entree {
    uint64_t generation_session = 0;
    Carte carte;
  };
  std::map<std::pair<const db::Connexion*, int64_t>, Entree<SoldesComptes>> soldes;
  std::map<std::pair<const db::Connexion*, int64_t>, Entree<MouvementsComptes>> mouvements;

  void vider() {
    soldes.clear();
    mouvements.clear();
  }
};

namespace {

CacheSoldes& cache_de(web::Contexte& ctx) {
  auto& etat = etat_requete(ctx);
  if (!etat.cache_soldes) etat.cache_soldes = std::make_shared<CacheSoldes>();
  return *static_cast<CacheSoldes*>(etat.cache_soldes.get());
}

// Empties the cache when any connection of the request (or `session`) changed since the
// cached figures were read; returns the cache, current.
CacheSoldes& cache_a_jour(web::Contexte& ctx, const db::Connexion& session) {
  auto& cache = cache_de(ctx);
  auto& etat = etat_requete(ctx);
  Empreinte central = empreinte(etat.central ? &**etat.central : nullptr);
  Empreinte societe = empreinte(etat.societe ? &**etat.societe : nullptr);
  if (!(central == cache.central) || !(societe == cache.societe)) {
    cache.vider();
    cache.central = central;
    cache.societe = societe;
  }
  auto perime = [&](const auto& carte) {
    for (const auto& [cle, entree] : carte)
      if (cle.first == &session && entree.generation_session != session.generation()) return true;
    return false;
  };
  if (perime(cache.soldes) || perime(cache.mouvements)) cache.vider();
  return cache;
}

}  // namespace

// ------------------------------------------------------------------ type and review cycle

std::string deduire_type_compte(std::string_view numero) {
  if (numero.empty()) return "Charge";
  auto plus_petit = [](const CompteBase& b, std::string_view n) { return b.numero < n; };
  auto it = std::lower_bound(PLAN_COMPTABLE_BASE.begin(), PLAN_COMPTABLE_BASE.end(), numero, plus_petit);
  if (it != PLAN_COMPTABLE_BASE.end() && it->numero == numero) return std::string(it->type_compte);
  for (std::size_t l = std::min<std::size_t>(numero.size(), 8); l >= 2; --l) {
    auto prefixe = numero.substr(0, l);
    auto p = std::lower_bound(PLAN_COMPTABLE_BASE.begin(), PLAN_COMPTABLE_BASE.end(), prefixe, plus_petit);
    if (p != PLAN_COMPTABLE_BASE.end() && p->numero.starts_with(prefixe)) return std::string(p->type_compte);
  }
  switch (numero.front()) {
    case '6': return "Charge";
    case '7': return "Produit";
    case '1':
    case '4': return "Passif";
    default: return "Actif";
  }
}

std::optional<std::string> deduire_cycle(std::string_view numero) {
  if (numero.empty()) return std::nullopt;
  std::optional<std::string> meilleur;
  std::size_t longueur = 0;
  for (const auto& cycle : CYCLES_REVISION)
    for (auto prefixe : cycle.prefixes)
      if (numero.starts_with(prefixe) && prefixe.size() > longueur) {
        meilleur = std::string(cycle.cle);
        longueur = prefixe.size();
      }
  return meilleur;
}

// ------------------------------------------------------------------ balances

SoldesComptes charger_soldes_exercice(db::Connexion& c, int64_t exercice_id) {
  SoldesComptes soldes;
  auto ex = lire_exercice(c, exercice_id);
  if (!ex) return soldes;
  auto s = source_mouvements(ex->societe_id, {plage_exercice(exercice_id, *ex)});
  for (const auto& l : c.lignes("SELECT m.compte_id, SUM(m.debit), SUM(m.credit) FROM " + s.sql +
                                    " m GROUP BY m.compte_id",
                                s.params))
    soldes[l[0].comme<int64_t>()] = somme(l[1]) - somme(l[2]);
  return soldes;
}

MouvementsComptes charger_mouvements_exercice(db::Connexion& c, int64_t exercice_id) {
  MouvementsComptes mouvements;
  auto ex = lire_exercice(c, exercice_id);
  if (!ex) return mouvements;
  for (const auto& l : sommes_par_journal(c, ex->societe_id, plage_exercice(exercice_id, *ex)))
    ajouter_a(mouvements[l[0].comme<int64_t>()], l);
  return mouvements;
}

const SoldesComptes& soldes_exercice_en_cache(web::Contexte& ctx, db::Connexion& session, int64_t exercice_id) {
  auto& cache = cache_a_jour(ctx, session);
  auto cle = std::make_pair(static_cast<const db::Connexion*>(&session), exercice_id);
  auto it = cache.soldes.find(cle);
  if (it == cache.soldes.end())
    it = cache.soldes.insert_or_assign(cle, CacheSoldes::Entree<SoldesComptes>{session.generation(),
                                                                                charger_soldes_exercice(session, exercice_id)})
             .first;
  return it->second.carte;
}

const MouvementsComptes& mouvements_exercice_en_cache(web::Contexte& ctx, db::Connexion& session, int64_t exercice_id) {
  auto& cache = cache_a_jour(ctx, session);
  auto cle = std::make_pair(static_cast<const db::Connexion*>(&session), exercice_id);
  auto it = cache.mouvements.find(cle);
  if (it == cache.mouvements.end())
    it = cache.mouvements
             .insert_or_assign(cle, CacheSoldes::Entree<MouvementsComptes>{
                                        session.generation(), charger_mouvements_exercice(session, exercice_id)})
             .first;
  return it->second.carte;
}

bool precharger_soldes_exercice(web::Contexte& ctx, int64_t exercice_id) {
  return precharger_soldes_exercice(ctx, exercice_id, ctx.societe());
}

bool precharger_soldes_exercice(web::Contexte& ctx, int64_t exercice_id, db::Connexion& session) {
  auto& cache = cache_a_jour(ctx, session);
  auto cle = std::make_pair(static_cast<const db::Connexion*>(&session), exercice_id);
  cache.soldes.insert_or_assign(cle, CacheSoldes::Entree<SoldesComptes>{session.generation(),
                                                                        charger_soldes_exercice(session, exercice_id)});
  cache.mouvements.insert_or_assign(
      cle, CacheSoldes::Entree<MouvementsComptes>{session.generation(), charger_mouvements_exercice(session, exercice_id)});
  return true;
}

void invalider_cache_soldes(web::Contexte& ctx) {
  auto& etat = etat_requete(ctx);
  if (etat.cache_soldes) static_cast<CacheSoldes*>(etat.cache_soldes.get())->vider();
}

Montant get_solde_compte(web::Contexte& ctx, int64_t compte_id, int64_t exercice_id) {
  return get_solde_compte(ctx, compte_id, exercice_id, ctx.societe());
}

Montant get_solde_compte(web::Contexte& ctx, int64_t compte_id, int64_t exercice_id, db::Connexion& session) {
  const auto& soldes = soldes_exercice_en_cache(ctx, session, exercice_id);
  auto it = soldes.find(compte_id);
  return it == soldes.end() ? Montant{} : it->second;
}

Montant get_solde_compte(db::Connexion& c, int64_t compte_id, int64_t exercice_id) {
  auto ex = lire_exercice(c, exercice_id);
  if (!ex) return Montant{};
  return solde_direct(c, ex->societe_id, compte_id, plage_exercice(exercice_id, *ex));
}

MouvementsAnExercice get_mouvements_an_vs_exercice(web::Contexte& ctx, int64_t compte_id, int64_t exercice_id) {
  return get_mouvements_an_vs_exercice(ctx, compte_id, exercice_id, ctx.societe());
}

MouvementsAnExercice get_mouvements_an_vs_exercice(web::Contexte& ctx, int64_t compte_id, int64_t exercice_id,
                                                   db::Connexion& session) {
  const auto& mouvements = mouvements_exercice_en_cache(ctx, session, exercice_id);
  auto it = mouvements.find(compte_id);
  return it == mouvements.end() ? MouvementsAnExercice{} : it->second;
}

MouvementsAnExercice get_mouvements_an_vs_exercice(db::Connexion& c, int64_t compte_id, int64_t exercice_id) {
  MouvementsAnExercice m;
  auto ex = lire_exercice(c, exercice_id);
  if (!ex) return m;
  for (const auto& l : sommes_par_journal(c, ex->societe_id, plage_exercice(exercice_id, *ex), "compte_id = ?",
                                           {compte_id}))
    ajouter_a(m, l);
  return m;
}

std::pair<Montant, Montant> get_solde_compte_an_et_mouvements(web::Contexte& ctx, int64_t compte_id, int64_t exercice_id) {
  auto m = get_mouvements_an_vs_exercice(ctx, compte_id, exercice_id);
  return {m.montant_an(), m.montant_mouvements()};
}

std::pair<Montant, Montant> get_solde_compte_an_et_mouvements(web::Contexte& ctx, int64_t compte_id, int64_t exercice_id,
                                                              db::Connexion& session) {
  auto m = get_mouvements_an_vs_exercice(ctx, compte_id, exercice_id, session);
  return {m.montant_an(), m.montant_mouvements()};
}

std::pair<Montant, Montant> get_solde_compte_an_et_mouvements(db::Connexion& c, int64_t compte_id, int64_t exercice_id) {
  auto m = get_mouvements_an_vs_exercice(c, compte_id, exercice_id);
  return {m.montant_an(), m.montant_mouvements()};
}

Montant get_solde_compte_periode(db::Connexion& c, int64_t compte_id, year_month_day date_debut, year_month_day date_fin) {
  auto societe = c.premiere("SELECT societe_id FROM comptes WHERE id = ?", {compte_id});
  if (!societe) return Montant{};
  return solde_direct(c, (*societe)[0].comme<int64_t>(), compte_id, {std::nullopt, date_debut, date_fin});
}

// ------------------------------------------------------------------ opening entry

namespace {

using db::dans_une_transaction_validee;

Journal nouveau_journal_an() {
  Journal j;
  j.code = CODE_JOURNAL_AN;
  j.libelle = "À Nouveaux";
  j.type_journal = "operations_diverses";
  return j;
}

// The société's account of that number, created from its base-chart row when missing.
Compte compte_du_plan(db::Connexion& c, const db::Portee& p, std::string_view numero) {
  if (auto existant = db::premier<Compte>(c, p, "numero = ?", {std::string(numero)})) return *existant;
  auto base = std::find_if(PLAN_COMPTABLE_BASE.begin(), PLAN_COMPTABLE_BASE.end(),
                           [&](const CompteBase& b) { return b.numero == numero; });
  if (base == PLAN_COMPTABLE_BASE.end()) throw std::logic_error("compte absent du plan de base");
  Compte compte;
  compte.numero = std::string(base->numero);
  compte.libelle = std::string(base->libelle);
  compte.type_compte = std::string(base->type_compte);
  compte.cycle = std::string(base->cycle);
  db::inserer(c, p, compte);
  return compte;
}

}  // namespace

Journal get_ou_creer_journal_an(db::Connexion& c, int64_t societe_id) {
  const auto p = db::Portee::societe(societe_id);
  if (auto j = db::premier<Journal>(c, p, "code = ?", {CODE_JOURNAL_AN})) return *j;
  Journal j = nouveau_journal_an();
  dans_une_transaction_validee(c, [&] { db::inserer(c, p, j); });
  return j;
}

bool exercice_a_un_an(db::Connexion& c, int64_t societe_id, const Exercice& exercice) {
  const auto p = db::Portee::societe(societe_id);
  auto journal = db::premier<Journal>(c, p, "code = ?", {CODE_JOURNAL_AN});
  if (!journal) return false;
  return db::compter<Ecriture>(c, p, "journal_id = ? AND numero_piece = ? AND import_batch_id IS NULL",
                               {journal->id, "AN-" + std::to_string(exercice.id)}) > 0;
}

namespace {

// An account whose open items the opening entry carries one by one rather than as one net line:
// suppliers and customers (classes 40 and 41), and any account the accountant letters.
bool reporte_en_detail(const Compte& compte, const std::unordered_set<int64_t>& lettres) {
  return compte.numero.starts_with("40") || compte.numero.starts_with("41") || lettres.count(compte.id) > 0;
}

// The accounts with a lettered movement (a line, or a side of an older simple entry) dated on or
// before `fin`: read from the index of lettered lines, which holds only those.
std::unordered_set<int64_t> comptes_lettres(db::Connexion& c, int64_t societe_id, year_month_day fin) {
  std::unordered_set<int64_t> ids;
  c.parcourir("SELECT l.compte_id FROM ecriture_lignes l JOIN ecritures e ON e.id = l.ecriture_id "
              "WHERE l.lettrage IS NOT NULL AND l.lettrage <> '' AND l.societe_id = ? AND e.societe_id = ? "
              "AND e.date_ecriture <= ? GROUP BY l.compte_id "
              "UNION SELECT compte_debit_id FROM ecritures WHERE societe_id = ? AND compte_debit_id IS NOT NULL "
              "AND lettrage IS NOT NULL AND lettrage <> '' AND date_ecriture <= ? "
              "UNION SELECT compte_credit_id FROM ecritures WHERE societe_id = ? AND compte_credit_id IS NOT NULL "
              "AND lettrage IS NOT NULL AND lettrage <> '' AND date_ecriture <= ?",
              {societe_id, societe_id, fin, societe_id, fin, societe_id, fin},
              [&](const db::LigneLue& l) { ids.insert(l.get<int64_t>(0)); });
  return ids;
}

// A WITH clause naming `ouverts`: the movements of one account dated within [debut, fin] that
// are still open at the closing, with columns forme (0 a side of an older simple entry, 1 a
// line), jour, rang, ident, libelle, piece_1, piece_2, echeance, debit, credit, lettrage.
// Every movement the balances count is there (each line, each side of a simple entry), less the
// movements of every lettering code (compared as the lettering compares them: blanks around,
// case and trailing "*" ignored) whose movements within the period balance to the centime: a
// partial code, a code off by a centime, or one whose other movements lie outside the period
// leaves its movements open, so that the open movements always sum to the account's balance.
// The document reference is the line's, else its entry's piece number, as the editions show it.
SqlMouvements mouvements_ouverts(int64_t societe_id, int64_t compte_id, year_month_day debut, year_month_day fin) {
  const std::string code = "UPPER(RTRIM(TRIM(COALESCE(lettrage, '')), '*'))";
  const std::string simple =
      "SELECT 0 AS forme, e.date_ecriture AS jour, 0 AS rang, e.id AS ident, e.libelle AS libelle, "
      "e.numero_piece AS piece_1, NULL AS piece_2, NULL AS echeance, ";
  std::string sql =
      "WITH mouvements AS (SELECT 1 AS forme, e.date_ecriture AS jour, COALESCE(l.ordre, 0) AS rang, l.id AS ident, "
      "l.libelle AS libelle, CASE WHEN l.piece_1 IS NULL OR l.piece_1 = '' THEN e.numero_piece ELSE l.piece_1 END "
      "AS piece_1, l.piece_2 AS piece_2, l.echeance AS echeance, COALESCE(l.debit, 0) AS debit, "
      "COALESCE(l.credit, 0) AS credit, l.lettrage AS lettrage FROM ecriture_lignes l JOIN ecritures e ON "
      "e.id = l.ecriture_id WHERE l.societe_id = ? AND l.compte_id = ? AND e.societe_id = ? AND e.date_ecriture "
      "BETWEEN ? AND ? "
      "UNION ALL " + simple + "e.montant, 0, e.lettrage FROM ecritures e WHERE e.societe_id = ? AND "
      "e.compte_debit_id = ? AND e.date_ecriture BETWEEN ? AND ? "
      "UNION ALL " + simple + "0, e.montant, e.lettrage FROM ecritures e WHERE e.societe_id = ? AND "
      "e.compte_credit_id = ? AND e.date_ecriture BETWEEN ? AND ?), "
      "codes AS (SELECT m.*, " + code + " AS code FROM mouvements m), "
      "ouverts AS (SELECT * FROM codes WHERE code = '' OR code NOT IN (SELECT code FROM codes WHERE code <> '' "
      "GROUP BY code HAVING SUM(debit) = SUM(credit))) ";
  return {std::move(sql),
          {societe_id, compte_id, societe_id, debut, fin, societe_id, compte_id, debut, fin, societe_id, compte_id,
           debut, fin}};
}

// What one account brings to the opening entry: one net line, or its open movements.
struct Report {
  Compte compte;
  Montant solde;
  bool en_detail = false;
  int64_t nb = 0;          // open movements (en_detail)
  Montant debit, credit;   // their sums (en_detail)
};

std::optional<Ecriture> generer_an(db::Connexion& c, const Societe& societe, const Exercice& exercice, bool valider) {
  const int64_t societe_id = societe.id;
  const auto p = db::Portee::societe(societe_id);
  if (exercice_a_un_an(c, societe_id, exercice)) return std::nullopt;
  auto suivant = db::premier<Exercice>(c, p, "date_debut > ?", {exercice.date_fin}, "date_debut ASC, id ASC");
  if (!suivant) return std::nullopt;

  // Balances over the closed year's calendar period, whatever fiscal year the entries carry,
  // every journal included (the year's own opening entry carries the earlier years forward).
  SoldesComptes soldes;
  auto s = source_mouvements(societe_id, {{std::nullopt, exercice.date_debut, exercice.date_fin}});
  for (const auto& l : c.lignes("SELECT m.compte_id, SUM(m.debit), SUM(m.credit) FROM " + s.sql +
                                    " m GROUP BY m.compte_id",
                                s.params))
    soldes[l[0].comme<int64_t>()] = somme(l[1]) - somme(l[2]);
  const auto lettres = comptes_lettres(c, societe_id, exercice.date_fin);

  Montant charges, produits;
  std::vector<Report> reports;
  // Every account, inactive ones included: a balance left on a deactivated account is still owed.
  for (auto& compte : db::lister<Compte>(c, p, {}, {}, "numero ASC, id ASC")) {
    auto it = soldes.find(compte.id);
    Montant solde = it == soldes.end() ? Montant{} : it->second;
    const char classe = compte.numero.empty() ? '\0' : compte.numero.front();
    if (classe == '6' || classe == '8') {
      charges += solde;
    } else if (classe == '7') {
      produits -= solde;
    } else if (classe >= '1' && classe <= '5') {
      Report r{std::move(compte), solde};
      // An account without any movement in the period has nothing open there.
      if (it != soldes.end() && reporte_en_detail(r.compte, lettres)) {
        auto o = mouvements_ouverts(societe_id, r.compte.id, exercice.date_debut, exercice.date_fin);
        auto t = c.premiere(o.sql + "SELECT COUNT(*), SUM(debit), SUM(credit) FROM ouverts", o.params);
        r.en_detail = true;
        r.nb = (*t)[0].comme<int64_t>();
        r.debit = somme((*t)[1]);
        r.credit = somme((*t)[2]);
        // Both are sums of the same movements: they can differ only if the daily movements
        // drifted from the lines, and then the entry would carry a wrong balance.
        if (r.debit - r.credit != solde)
          throw std::runtime_error("Les à-nouveaux de l'exercice " + exercice.code + " ne peuvent pas être générés : " +
                                   "les mouvements ouverts du compte " + r.compte.numero + " (" +
                                   fmt_m(r.debit - r.credit) + ") ne correspondent pas à son solde (" + fmt_m(solde) +
                                   ").");
        if (r.nb > 0) reports.push_back(std::move(r));
      } else if (solde != Montant{}) {
        reports.push_back(std::move(r));
      }
    }
  }
  const Montant resultat = produits - charges;
  if (reports.empty() && resultat == Montant{}) return std::nullopt;

  Montant total_debit, total_credit;
  for (const auto& r : reports) {
    if (r.en_detail) {
      total_debit += r.debit;
      total_credit += r.credit;
    } else if (r.solde > Montant{}) {
      total_debit += r.solde;
    } else {
      total_credit -= r.solde;
    }
  }
  if (resultat > Montant{})
    total_credit += resultat;
  else
    total_debit -= resultat;
  if (total_debit != total_credit)
    throw std::runtime_error("Les à-nouveaux de l'exercice " + exercice.code +
                             " ne sont pas équilibrés (débit " + fmt_m(total_debit) + ", crédit " + fmt_m(total_credit) +
                             ") : les écritures de l'exercice doivent être équilibrées avant de générer les à-nouveaux.");

  Ecriture e;
  auto ecrire = [&] {
    Journal journal = db::premier<Journal>(c, p, "code = ?", {CODE_JOURNAL_AN}).value_or(nouveau_journal_an());
    if (journal.id == 0) db::inserer(c, p, journal);
    e.exercice_id = suivant->id;
    e.journal_id = journal.id;
    e.date_ecriture = suivant->date_debut;
    e.numero_piece = "AN-" + std::to_string(exercice.id);
    e.libelle = "À Nouveaux — report exercice " + exercice.code;
    e.montant = total_debit;
    db::inserer(c, p, e);
    int64_t ordre = 0;
    auto ajouter = [&](int64_t compte_id, std::string libelle, Montant debit, Montant credit) {
      EcritureLigne l;
      l.ecriture_id = e.id;
      l.ordre = static_cast<int>(ordre++);
      l.compte_id = compte_id;
      l.libelle = std::move(libelle);
      l.debit = debit;
      l.credit = credit;
      db::inserer(c, p, l);
    };
    for (const auto& r : reports) {
      if (!r.en_detail) {
        ajouter(r.compte.id, "AN " + r.compte.numero + " — " + premiers_caracteres(r.compte.libelle, 60),
                r.solde > Montant{} ? r.solde : Montant{}, r.solde < Montant{} ? -r.solde : Montant{});
        continue;
      }
      // Copied by the database in one statement, however many items are open: none of them
      // passes through memory. Each keeps its label, references, due date and lettering code
      // (codes belong to the account across years, so a group left open stays one group).
      auto o = mouvements_ouverts(societe_id, r.compte.id, exercice.date_debut, exercice.date_fin);
      db::Params params = o.params;
      params.insert(params.end(), {societe_id, e.id, ordre, r.compte.id, e.id});
      const int64_t ecrites = c.executer(
          o.sql + "INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, piece_1, piece_2, "
                  "debit, credit, echeance, lettrage, created_at) SELECT ?, ?, ? + ROW_NUMBER() OVER (ORDER BY jour, "
                  "forme, rang, ident) - 1, ?, libelle, piece_1, piece_2, debit, credit, echeance, lettrage, "
                  "(SELECT x.created_at FROM ecritures x WHERE x.id = ?) FROM ouverts",
          params);
      if (ecrites != r.nb)
        throw std::runtime_error("Les écritures du compte " + r.compte.numero +
                                 " ont changé pendant la génération des à-nouveaux : recommencez la clôture.");
      ordre += r.nb;
    }
    if (resultat > Montant{})
      ajouter(compte_du_plan(c, p, "13100000").id, "AN — Report du résultat bénéficiaire", Montant{}, resultat);
    else if (resultat < Montant{})
      ajouter(compte_du_plan(c, p, "13900000").id, "AN — Report du résultat déficitaire", -resultat, Montant{});
  };
  if (valider)
    dans_une_transaction_validee(c, ecrire);
  else
    ecrire();
  return e;
}

}  // namespace

std::optional<Ecriture> generer_an_exercice(db::Connexion& c, const Societe& societe, const Exercice& exercice) {
  return generer_an(c, societe, exercice, true);
}

std::optional<Ecriture> ecrire_an_exercice(db::Connexion& c, const Societe& societe, const Exercice& exercice) {
  return generer_an(c, societe, exercice, false);
}

// ------------------------------------------------------------------ prorata

ProrataCcaPca calculer_prorata_cca_pca(double montant_ht, std::optional<year_month_day> periode_debut,
                                       std::optional<year_month_day> periode_fin, year_month_day date_fin_exercice) {
  ProrataCcaPca r;
  if (!periode_debut || !periode_fin || *periode_fin <= *periode_debut) {
    r.montant_n = montant_ht;
    return r;
  }
  const sys_days debut{*periode_debut}, fin{*periode_fin}, cloture{date_fin_exercice};
  r.jours_total = static_cast<int>((fin - debut).count()) + 1;
  if (fin <= cloture)
    r.jours_n = r.jours_total;
  else if (debut > cloture)
    r.jours_n = 0;
  else
    r.jours_n = static_cast<int>((cloture - debut).count()) + 1;
  r.ratio = static_cast<double>(r.jours_n) / static_cast<double>(r.jours_total);
  // The share is the amount times the ratio (not the amount times jours_n over jours_total),
  // rounded on the exact binary value of that product to the nearest centime, ties to the even
  // centime (0.03 × 0.5 gives 0.01: the double product lies below 0.015). to_chars in fixed
  // form rounds exactly so, whatever the locale; reading the text back gives the nearest double.
  const double produit = montant_ht * r.ratio;
  char tampon[64];
  auto [fin_texte, erreur] = std::to_chars(tampon, tampon + sizeof tampon, produit, std::chars_format::fixed, 2);
  if (erreur != std::errc{}) throw std::logic_error("prorata hors des montants représentables");
  std::from_chars(tampon, fin_texte, r.montant_n);
  return r;
}

}  // namespace sorvane
