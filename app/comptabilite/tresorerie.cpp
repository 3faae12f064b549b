/*
 * Applies the treasury rules to accounts, entries and bank reconciliations, mostly through SQL
 * built as text with positional parameters. An entry check gathers the accounts of the lines,
 * keeps the treasury ones, then tests their journal bindings and finally whether two of them are
 * joined directly. For a reconciliation, table_mouvements builds one derived table of signed
 * movements with their pointing status; the state, the freezing of pointings, the recording of
 * outstanding movements and the list of reconciled ones all query it. Book balances take another
 * path, through solde_filtre. Parameters must be pushed in the order their "?" appear in the final
 * text, so callers add theirs before or after the table's accordingly.
 */
#include "app/comptabilite/tresorerie.hpp"

#include <algorithm>
#include <set>

#include "app/socle/constants.hpp"
#include "app/comptabilite/exercices.hpp"
#include "app/db/mapper.hpp"
#include "app/db/sql.hpp"

namespace sorvane {

using namespace std::chrono;

namespace {

// A template because the prefix lists come in different types: the span found for a journal type
// and the constant lists. An empty list matches nothing.
template <class Prefixes>
bool commence_par_un(std::string_view numero, const Prefixes& prefixes) {
  for (std::string_view p : prefixes)
    if (numero.starts_with(p)) return true;
  return false;
}

// SUM over no rows gives NULL, and a line's debit or credit may be NULL too; both count as zero
// here, so totals can be added without testing.
Montant somme(const db::Valeur& v) { return v.comme<std::optional<Montant>>().value_or(Montant{}); }

// Covers the "RBAL" journals as well as "AN", in spite of the name: a parenthesised subquery to
// put after IN or NOT IN.
const char* JOURNAUX_AN = JOURNAUX_OUVERTURE;

}  // namespace

// ------------------------------------------------------------------ accounts and journals

std::optional<std::span<const std::string_view>> prefixes_attendus_pour_type_journal(std::string_view type_journal) {
  // The comparison is exact, so a different case or a trailing space finds no entry. An unknown
  // type gives nullopt rather than an empty span, which lets callers leave early.
  for (const auto& entree : PREFIXES_COMPTE_PAR_TYPE_JOURNAL)
    if (entree.type_journal == type_journal) return entree.prefixes;
  return std::nullopt;
}

bool est_compte_tresorerie(std::string_view numero) {
  return !numero.empty() && commence_par_un(numero, PREFIXES_TRESORERIE);
}

bool est_compte_virement_interne(std::string_view numero) {
  return !numero.empty() && commence_par_un(numero, PREFIXES_VIREMENT_INTERNE);
}

std::vector<Compte> filtrer_comptes_eligibles(const std::vector<Compte>& actifs,
                                              const std::map<int64_t, int64_t>& journal_par_compte,
                                              std::string_view type_journal, std::optional<int64_t> journal_id_courant) {
  std::vector<Compte> eligibles;
  auto prefixes = prefixes_attendus_pour_type_journal(type_journal);
  if (!prefixes) return eligibles;
  for (const auto& compte : actifs) {
    // The account's number must carry a prefix of the type before its binding is looked at.
    if (!commence_par_un(compte.numero, *prefixes)) continue;
    // An account already bound stays eligible only for the journal being edited, which can so keep
    // its own account. Account 7 bound to journal 3 is kept when journal_id_courant is 3, dropped
    // when it is 4 or absent; an account missing from the map is kept in every case.
    auto lie = journal_par_compte.find(compte.id);
    if (lie == journal_par_compte.end() || (journal_id_courant && lie->second == *journal_id_courant))
      eligibles.push_back(compte);
  }
  return eligibles;
}

std::vector<Compte> comptes_eligibles_pour_journal(db::Connexion& c, int64_t societe_id, std::string_view type_journal,
                                                   std::optional<int64_t> journal_id_courant) {
  // Spares both reads for a type that takes no treasury account; the filter would return an empty
  // list anyway.
  if (!prefixes_attendus_pour_type_journal(type_journal)) return {};
  const auto p = db::Portee::societe(societe_id);
  std::map<int64_t, int64_t> journal_par_compte;
  // Journals without an account are left out by the condition, which is what allows compte_id to
  // be dereferenced here.
  for (const auto& j : db::lister<Journal>(c, p, "compte_id IS NOT NULL")) journal_par_compte[*j.compte_id] = j.id;
  return filtrer_comptes_eligibles(
      db::lister<Compte>(c, p, "est_actif = ?", {true}, db::tri_octets("numero", c.dialecte()) + ", id"),
      journal_par_compte, type_journal, journal_id_courant);
}

std::optional<Journal> journal_pour_compte(db::Connexion& c, int64_t societe_id, std::optional<int64_t> compte_id) {
  if (!compte_id || *compte_id == 0) return std::nullopt;
  return db::premier<Journal>(c, db::Portee::societe(societe_id), "compte_id = ?", {*compte_id});
}

namespace {
// The ids but 0, in order.
std::vector<int64_t> ids_non_nuls(const std::set<int64_t>& ids) {
  // A set iterates in ascending order without duplicates, so equal sets give equal lists. The
  // reads by id and their anticipations both build their list here, and therefore ask for the same
  // ids.
  std::vector<int64_t> r;
  for (int64_t id : ids)
    if (id != 0) r.push_back(id);
  return r;
}
}  // namespace

std::map<int64_t, Journal> journaux_des_comptes(db::Connexion& c, int64_t societe_id, const std::set<int64_t>& ids) {
  // An account without a journal has no key in the result. Should several journals name the same
  // account, emplace keeps the first one read.
  std::map<int64_t, Journal> r;
  for (auto& j : db::lister_parmi<Journal>(c, db::Portee::societe(societe_id), "compte_id", ids_non_nuls(ids)))
    r.emplace(*j.compte_id, std::move(j));
  return r;
}

// The type, scope, column and id list must stay the same as in journaux_des_comptes: this
// announces that very read.
void anticiper_journaux_des_comptes(db::Connexion& c, int64_t societe_id, const std::set<int64_t>& ids) {
  db::anticiper_lister_parmi<Journal>(c, db::Portee::societe(societe_id), "compte_id", ids_non_nuls(ids));
}

// Loads what the check needs, then hands over to the overload working on data already read. The
// opening journal is tested before the accounts are fetched, which saves that query. A journal
// that is not found does not stop the check: bindings are compared with journal_id itself.
ResultatModele verifier_coherence_tresorerie(db::Connexion& c, int64_t societe_id, int64_t journal_id,
                                             const std::vector<std::optional<int64_t>>& comptes_des_lignes) {
  const auto p = db::Portee::societe(societe_id);
  auto journal = db::charger<Journal>(c, p, journal_id);
  if (journal && journal->code == "AN") return ResultatModele::reussi();
  std::set<int64_t> ids;
  for (const auto& id : comptes_des_lignes)
    if (id && *id != 0) ids.insert(*id);
  return verifier_coherence_tresorerie(c, societe_id, journal_id, journal, comptes_par_id(c, p, ids), comptes_des_lignes);
}

std::map<int64_t, Compte> comptes_par_id(db::Connexion& c, const db::Portee& p, const std::set<int64_t>& ids) {
  std::map<int64_t, Compte> r;
  for (auto& compte : db::lister_parmi<Compte>(c, p, "id", ids_non_nuls(ids))) r.emplace(compte.id, std::move(compte));
  return r;
}

// Must mirror the read in comptes_par_id, down to the column and the filtered ids.
void anticiper_comptes_par_id(db::Connexion& c, const db::Portee& p, const std::set<int64_t>& ids) {
  db::anticiper_lister_parmi<Compte>(c, p, "id", ids_non_nuls(ids));
}

ResultatModele verifier_coherence_tresorerie(db::Connexion& c, int64_t societe_id, int64_t journal_id,
                                             const std::optional<Journal>& journal,
                                             const std::map<int64_t, Compte>& comptes,
                                             const std::vector<std::optional<int64_t>>& comptes_des_lignes) {
  // Tested here too, since a caller holding the journal and accounts can enter by this overload
  // directly.
  if (journal && journal->code == "AN") return ResultatModele::reussi();
  std::vector<int64_t> ids;
  for (const auto& id : comptes_des_lignes)
    if (id && *id != 0) ids.push_back(*id);

  // One internal-transfer line anywhere in the entry is enough to set this. It lifts only the rule
  // on two distinct accounts, never the one on journal bindings.
  bool a_un_virement_interne = false;
  // These point into `comptes`, which must stay unchanged during the call. They follow line order,
  // and an account used on two lines appears twice.
  std::vector<const Compte*> comptes_treso_utilises;
  for (int64_t id : ids) {
    auto it = comptes.find(id);
    if (it == comptes.end()) continue;
    if (est_compte_virement_interne(it->second.numero))
      a_un_virement_interne = true;
    else if (est_compte_tresorerie(it->second.numero))
      comptes_treso_utilises.push_back(&it->second);
  }

  // The journals of every account of the lines in one statement, the one anticipated with the
  // accounts (anticiper_journaux_des_comptes); none without a treasury account.
  std::map<int64_t, Journal> lies;
  if (!comptes_treso_utilises.empty()) lies = journaux_des_comptes(c, societe_id, std::set<int64_t>(ids.begin(), ids.end()));
  // The first offending account in line order decides the message. An account bound to no journal
  // passes, as does one bound to journal_id.
  for (const Compte* compte : comptes_treso_utilises) {
    auto it = lies.find(compte->id);
    const Journal* lie = it == lies.end() ? nullptr : &it->second;
    if (lie && lie->id != journal_id)
      return ResultatModele::refus("Le compte " + compte->numero + " (" + compte->libelle + ") est rattaché au journal \"" +
                                   lie->code + " — " + lie->libelle +
                                   "\". Vous devez saisir cette opération dans ce journal.");
  }

  // Distinct accounts are told apart by number, so repeated lines on one account count once. Lines
  // on 521 and 521 give one number and pass; 521 and 571 give two and are refused, unless a line
  // on a 58 account is present.
  std::set<std::string> numeros;
  for (const Compte* compte : comptes_treso_utilises) numeros.insert(compte->numero);
  if (numeros.size() > 1 && !a_un_virement_interne) {
    std::string liste;
    for (const Compte* compte : comptes_treso_utilises)
      liste += (liste.empty() ? "" : ", ") + compte->numero + " (" + compte->libelle + ")";
    return ResultatModele::refus(
        "Impossible de saisir directement un mouvement entre deux comptes de trésorerie distincts (" + liste +
        "). Passez obligatoirement par un compte de virement interne (classe 58) : une écriture de sortie sur le "
        "compte source, puis une écriture d'entrée sur le compte de destination.");
  }
  return ResultatModele::reussi();
}

ResultatModele verifier_coherence_tresorerie(db::Connexion& c, int64_t societe_id, int64_t journal_id,
                                             const std::vector<EcritureLigne>& lignes) {
  // Line order is kept, because it decides which account a refusal names first.
  std::vector<std::optional<int64_t>> ids;
  for (const auto& l : lignes) ids.emplace_back(l.compte_id);
  return verifier_coherence_tresorerie(c, societe_id, journal_id, ids);
}

// ------------------------------------------------------------------ reconciliation

namespace {

// Debit minus credit of the account over the entries `filtre` keeps (its parameters follow the
// account id): simple entries and lines alike, four sums in the database.
Montant solde_filtre(db::Connexion& c, int64_t compte_id, const std::string& filtre, const db::Params& params_filtre) {
  // The account id fills the first "?" of each of the four statements and the filter's values
  // follow. `filtre` may refer only to the alias `e`, the one table that all four have in common.
  db::Params params{compte_id};
  params.insert(params.end(), params_filtre.begin(), params_filtre.end());
  // Appends the filter with AND, so each statement passed in must already end inside its WHERE
  // clause.
  auto sum = [&](const std::string& sql) { return somme(c.scalaire(sql + " AND " + filtre, params)); };
  // The account's lines first, then their entries (CROSS JOIN keeps that order on SQLite).
  const std::string lignes = " FROM ecriture_lignes l CROSS JOIN ecritures e WHERE e.id = l.ecriture_id AND l.compte_id = ?";
  // With 1000 debited by simple entries, 250 debited by lines and 400 credited in all, the result
  // is 1000 + 250 - 400 = 850. A simple entry with the account on both sides cancels out.
  Montant debit = sum("SELECT SUM(e.montant) FROM ecritures e WHERE e.compte_debit_id = ?") + sum("SELECT SUM(l.debit)" + lignes);
  Montant credit =
      sum("SELECT SUM(e.montant) FROM ecritures e WHERE e.compte_credit_id = ?") + sum("SELECT SUM(l.credit)" + lignes);
  return debit - credit;
}

}  // namespace

Montant solde_compte_a_date(db::Connexion& c, int64_t compte_id, year_month_day date_fin,
                            std::optional<year_month_day> date_debut, std::optional<int64_t> journal_id) {
  // Both bounds are inclusive. Each condition is added together with its value, because the
  // parameters are matched by position.
  std::string filtre = "e.date_ecriture <= ?";
  db::Params params{date_fin};
  if (date_debut) {
    filtre += " AND e.date_ecriture >= ?";
    params.emplace_back(*date_debut);
  }
  // If `journal_id` is itself an opening journal, the two conditions exclude each other and the
  // balance is zero; solde_comptable_rapprochement adds the opening entries separately.
  if (journal_id) {
    // "+": the journal's index would make SQLite read every entry of the journal.
    filtre += " AND +e.journal_id = ? AND +e.journal_id NOT IN " + std::string(JOURNAUX_AN);
    params.emplace_back(*journal_id);
  }
  return solde_filtre(c, compte_id, filtre, params);
}

Montant solde_ouverture_a_date(db::Connexion& c, int64_t societe_id, int64_t compte_id, year_month_day date_fin,
                               std::optional<year_month_day> date_debut) {
  std::string filtre = "e.date_ecriture <= ? AND e.societe_id = ? AND e.journal_id IN "
                       "(SELECT id FROM journaux WHERE code IN ('AN', 'RBAL') AND societe_id = ?)";
  // The société appears twice: once for the entry, once for the journals of the subquery, which is
  // limited here to that société's own.
  db::Params params{date_fin, societe_id, societe_id};
  if (date_debut) {
    filtre += " AND e.date_ecriture >= ?";
    params.emplace_back(*date_debut);
  }
  return solde_filtre(c, compte_id, filtre, params);
}

// Suppose 2023's movements total 1000, 2024 opens with an entry carrying that 1000, and 200 more
// moves by the date. Within 2024 the result is 1000 + 200 = 1200, where adding up every year would
// give 2200. If no year holds the date, the opening 1000 is removed instead, leaving again 1000 +
// 200.
Montant solde_comptable_rapprochement(db::Connexion& c, int64_t societe_id, int64_t compte_id, year_month_day date_fin,
                                      std::optional<int64_t> journal_id) {
  // Each closed year's opening entries carry every earlier year, so only the year holding the
  // date may be added up: its opening plus its own movements.
  if (auto exercice = exercice_pour_date(c, societe_id, date_fin)) {
    Montant solde = solde_compte_a_date(c, compte_id, date_fin, exercice->date_debut, journal_id);
    // Without a journal the year's sum already takes its opening entries.
    if (journal_id) solde += solde_ouverture_a_date(c, societe_id, compte_id, date_fin, exercice->date_debut);
    return solde;
  }
  // Outside every year there is no opening to start from: the movements of all years, never
  // the opening entries, which would count earlier years a second time.
  return solde_compte_a_date(c, compte_id, date_fin, std::nullopt, journal_id) -
         (journal_id ? Montant{} : solde_ouverture_a_date(c, societe_id, compte_id, date_fin));
}

// Runs two reads, lines first and simple entries second, then merges them in memory. Both bring
// the account's debit as a positive amount.
std::vector<MouvementTresorerie> get_mouvements_compte_tresorerie(db::Connexion& c, int64_t societe_id, int64_t compte_id,
                                                                  year_month_day date_fin, std::optional<int64_t> journal_id) {
  std::vector<MouvementTresorerie> mouvements;
  std::string filtre_journal = " AND e.journal_id NOT IN " + std::string(JOURNAUX_AN);
  db::Params params{compte_id, societe_id, date_fin};
  if (journal_id) {
    filtre_journal += " AND e.journal_id = ?";
    params.emplace_back(*journal_id);
  }
  for (const auto& l : c.lignes("SELECT l.id, e.id, e.date_ecriture, l.piece_1, l.libelle, l.debit, l.credit "
                                "FROM ecriture_lignes l JOIN ecritures e ON e.id = l.ecriture_id "
                                "WHERE l.compte_id = ? AND e.societe_id = ? AND e.date_ecriture <= ?" +
                                    filtre_journal + " ORDER BY e.date_ecriture, l.id",
                                params)) {
    MouvementTresorerie m;
    m.id = l[0].comme<int64_t>();
    m.ref = "L-" + std::to_string(m.id);
    m.type = "ligne";
    m.ecriture_id = l[1].comme<int64_t>();
    m.date = l[2].comme<year_month_day>();
    m.piece = l[3].comme<std::optional<std::string>>().value_or("");
    m.libelle = l[4].comme<std::string>();
    // A missing side counts as zero: a line with only a credit of 80 gives -80.
    m.montant = somme(l[5]) - somme(l[6]);
    mouvements.push_back(std::move(m));
  }
  // The account id is bound twice, once for each side of the entry. The journal comes last, where
  // filtre_journal stands in the text. Entries that have lines are excluded by NOT EXISTS, since
  // their lines were read above and would otherwise count again.
  db::Params params_simples{compte_id, compte_id, societe_id, date_fin};
  if (journal_id) params_simples.emplace_back(*journal_id);
  for (const auto& l : c.lignes("SELECT e.id, e.date_ecriture, e.numero_piece, e.libelle, e.montant, e.compte_debit_id "
                                "FROM ecritures e WHERE (e.compte_debit_id = ? OR e.compte_credit_id = ?) "
                                "AND e.societe_id = ? AND e.date_ecriture <= ?"
                                " AND NOT EXISTS (SELECT 1 FROM ecriture_lignes x WHERE x.ecriture_id = e.id)" +
                                    filtre_journal + " ORDER BY e.date_ecriture, e.id",
                                params_simples)) {
    MouvementTresorerie m;
    m.id = l[0].comme<int64_t>();
    m.ref = "E-" + std::to_string(m.id);
    m.type = "ecriture";
    m.ecriture_id = m.id;
    m.date = l[1].comme<year_month_day>();
    m.piece = l[2].comme<std::optional<std::string>>().value_or("");
    m.libelle = l[3].comme<std::string>();
    Montant montant = somme(l[4]);
    // The debit side is looked at first, so an entry with the account on both sides yields one
    // positive movement, as table_mouvements does.
    m.montant = l[5].comme<std::optional<int64_t>>() == compte_id ? montant : -montant;
    mouvements.push_back(std::move(m));
  }
  // Lines arrive ordered by date then line id. A stable sort on date and entry id keeps the lines
  // of one entry in line id order, although the comparison doesn't mention it.
  std::stable_sort(mouvements.begin(), mouvements.end(), [](const auto& a, const auto& b) {
    return std::tie(a.date, a.ecriture_id) < std::tie(b.date, b.ecriture_id);
  });
  return mouvements;
}

std::map<std::string, PointageLigne> get_pointages_pour_compte(db::Connexion& c, int64_t societe_id, int64_t compte_id) {
  // A pointing that names a line is filed under "L-" even if it also names an entry. If several
  // share a reference, the last one read is kept.
  std::map<std::string, PointageLigne> par_ref;
  for (auto& pt : db::lister<PointageLigne>(c, db::Portee::societe(societe_id), "compte_id = ?", {compte_id})) {
    if (pt.ligne_id)
      par_ref.insert_or_assign("L-" + std::to_string(*pt.ligne_id), std::move(pt));
    else if (pt.ecriture_id)
      par_ref.insert_or_assign("E-" + std::to_string(*pt.ecriture_id), std::move(pt));
  }
  return par_ref;
}

namespace {

// The movements of the account up to `date_fin` with the state of their pointing, as a table of
// the columns genre ("L" or "E"), id, ecriture_id, date_ecriture, piece, libelle, montant
// (centimes, debit of the account positive), date_pointage, rapprochement_id, pointage_id and
// statut (0 not pointed, 1 pointed, 2 frozen in a closing); the same movements as
// get_mouvements_compte_tresorerie.
std::string table_mouvements(int64_t societe_id, int64_t compte_id, year_month_day date_fin,
                             std::optional<int64_t> journal_id, db::Params& params) {
  // The lines are read from the account's index, then their entries (CROSS JOIN keeps that
  // order on SQLite); simple entries from the indexes of their two accounts ("+" keeps SQLite
  // off the journal's index, which would read every entry of the journal).
  auto filtre_journal = [&](db::Params& p) {
    // Takes the parameter list because each of the three SELECTs needs its own copy of the journal
    // value, pushed right after that SELECT's other parameters.
    std::string f = " AND +e.journal_id NOT IN " + std::string(JOURNAUX_AN);
    if (journal_id) {
      f += " AND +e.journal_id = ?";
      p.emplace_back(*journal_id);
    }
    return f;
  };
  // `p` comes from a LEFT JOIN, so a NULL p.id means that no pointing matched. A pointing without
  // a closing gives 1, one with a closing gives 2.
  const std::string statut =
      "CASE WHEN p.id IS NULL THEN 0 WHEN p.rapprochement_id IS NULL THEN 1 ELSE 2 END AS statut";
  std::string sql =
      "(SELECT 'L' AS genre, l.id AS id, e.id AS ecriture_id, e.date_ecriture AS date_ecriture, l.piece_1 AS piece, "
      "l.libelle AS libelle, COALESCE(l.debit, 0) - COALESCE(l.credit, 0) AS montant, p.date_pointage AS date_pointage, "
      "p.rapprochement_id AS rapprochement_id, p.id AS pointage_id, " + statut +
      " FROM ecriture_lignes l CROSS JOIN ecritures e"
      " LEFT JOIN pointage_lignes p ON p.ligne_id = l.id AND p.compte_id = ? AND p.societe_id = ?"
      " WHERE e.id = l.ecriture_id AND l.societe_id = ? AND l.compte_id = ? AND e.societe_id = ? AND e.date_ecriture <= ?";
  // Same order as the "?" above: the join's account and société come first, then those of the
  // WHERE clause. Callers must already have pushed the values of any "?" placed before this table,
  // and push later ones after the call.
  params.insert(params.end(), {compte_id, societe_id, societe_id, compte_id, societe_id, date_fin});
  sql += filtre_journal(params);
  // One SELECT per side of the entry: 500 debited to the account gives +500, 500 credited gives
  // -500. The credit pass skips entries that also debit the account, so these appear once. Its IS
  // NULL test is needed because comparing NULL with <> is never true and would lose entries
  // without a debit account. Only pointings naming no line are joined.
  for (const bool debit : {true, false}) {
    sql += std::string(" UNION ALL SELECT 'E', e.id, e.id, e.date_ecriture, e.numero_piece, e.libelle, ") +
           (debit ? "" : "-") + "COALESCE(e.montant, 0), p.date_pointage, p.rapprochement_id, p.id, " + statut +
           " FROM ecritures e LEFT JOIN pointage_lignes p ON p.ecriture_id = e.id AND p.ligne_id IS NULL"
           " AND p.compte_id = ? AND p.societe_id = ?" +
           (debit ? " WHERE e.compte_debit_id = ?"
                  : " WHERE e.compte_credit_id = ? AND (e.compte_debit_id IS NULL OR e.compte_debit_id <> ?)") +
           " AND e.societe_id = ? AND e.date_ecriture <= ?"
           " AND NOT EXISTS (SELECT 1 FROM ecriture_lignes x WHERE x.ecriture_id = e.id)";
    params.insert(params.end(), {compte_id, societe_id, compte_id});
    // The credit pass has one more "?", for its <> comparison.
    if (!debit) params.emplace_back(compte_id);
    params.insert(params.end(), {societe_id, date_fin});
    sql += filtre_journal(params);
  }
  // The text is a parenthesised table without an alias; users append " m", the alias
  // COLONNES_MOUVEMENT relies on.
  return sql + ")";
}

}  // namespace

namespace {

// The columns read back into a movement: genre, id, ecriture_id, date_ecriture, piece, libelle,
// montant, date_pointage, rapprochement_id, statut, en_suspens.
const char* COLONNES_MOUVEMENT = "m.genre, m.id, m.ecriture_id, m.date_ecriture, m.piece, m.libelle, m.montant, "
                                 "m.date_pointage, m.rapprochement_id, m.statut";

// Columns are read by position: the ten of COLONNES_MOUVEMENT, then an eleventh, en_suspens, that
// each query must add itself. Changing their order means changing the indexes here.
MouvementTresorerie mouvement_de(const db::Ligne& l) {
  MouvementTresorerie m;
  const bool ligne = l[0].comme<std::string>() == "L";
  m.id = l[1].comme<int64_t>();
  m.ref = (ligne ? "L-" : "E-") + std::to_string(m.id);
  m.type = ligne ? "ligne" : "ecriture";
  m.ecriture_id = l[2].comme<int64_t>();
  m.date = l[3].comme<year_month_day>();
  m.piece = l[4].comme<std::optional<std::string>>().value_or("");
  m.libelle = l[5].comme<std::optional<std::string>>().value_or("");
  m.montant = somme(l[6]);
  const int64_t statut = l[9].comme<int64_t>();
  // Read only for a pointed movement: without a pointing, the LEFT JOIN leaves this column NULL,
  // and the type asked for here is not optional.
  if (statut > 0) m.date_pointage = l[7].comme<year_month_day>();
  // Only status 2 guarantees a closing id; at status 1 the column is NULL.
  if (statut == 2) m.rapprochement_id = l[8].comme<int64_t>();
  m.en_suspens = l[10].comme<int64_t>() != 0;
  return m;
}

}  // namespace

// Counts and sums come first, from one grouped query over all movements, so they don't depend on
// the page. The lists are then fetched one by one, each only if its count shows there is something
// to return.
EtatRapprochement construire_etat_rapprochement(db::Connexion& c, int64_t societe_id, int64_t compte_id,
                                                year_month_day date_fin, std::optional<int64_t> journal_id,
                                                std::optional<std::size_t> limite, std::size_t decalage) {
  EtatRapprochement etat;
  {
    // A status without movements returns no row, and its count and sums keep their initial zero.
    db::Params params;
    const std::string mvts = table_mouvements(societe_id, compte_id, date_fin, journal_id, params);
    for (const auto& l : c.lignes("SELECT m.statut, COUNT(*), SUM(m.montant), "
                                  "SUM(CASE WHEN m.montant > 0 THEN m.montant ELSE 0 END) FROM " + mvts +
                                      " m GROUP BY m.statut",
                                  params)) {
      const auto n = static_cast<std::size_t>(l[1].comme<int64_t>());
      const Montant total = somme(l[2]);
      switch (l[0].comme<int64_t>()) {
        case 0:
          etat.nb_non_pointees = n;
          etat.solde_non_pointe += total;
          etat.debits_non_pointes = somme(l[3]);
          // The total is debits minus credits, so the credits follow from it: with debits of 300
          // and a total of 180, they are 300 - 180 = 120, a positive figure.
          etat.credits_non_pointes = etat.debits_non_pointes - total;
          break;
        case 1: etat.nb_pointees_session = n; etat.solde_pointe += total; break;
        // Status 2. Both pointed kinds add to solde_pointe, whether or not a closing holds them.
        default: etat.nb_validees = n; etat.solde_pointe += total; break;
      }
    }
  }
  const auto p = db::Portee::societe(societe_id);
  etat.arretes = db::lister<RapprochementBancaire>(c, p, "compte_id = ?", {compte_id}, "date_arrete DESC, id DESC");
  // The closings come latest first, so the first match of each test is the one to keep; among
  // closings of the same date, the highest id wins.
  for (const auto& a : etat.arretes) {
    if (a.date_arrete == date_fin && !etat.arrete_existant) etat.arrete_existant = a;
    if (a.date_arrete < date_fin && !etat.dernier_arrete) etat.dernier_arrete = a;
  }
  const std::pair<int, std::vector<MouvementTresorerie>*> listes[] = {
      {0, &etat.non_pointees}, {1, &etat.pointees_session}, {2, &etat.validees}};
  // Indexed by status, so the order must remain 0, 1, 2 as in `listes`.
  const std::size_t nombres[] = {etat.nb_non_pointees, etat.nb_pointees_session, etat.nb_validees};
  for (const auto& [statut, liste] : listes) {
    // No query for a list that is empty, or whose page lies beyond its end.
    const std::size_t nombre = nombres[statut];
    // The same page applies to all three lists. With limite 10 and decalage 20, a list of 25
    // returns its last 5 movements, while a list of 12 is skipped without a query.
    if (nombre == 0 || (limite && (*limite == 0 || decalage >= nombre))) continue;
    // Whether the latest closing before the date left the movement outstanding (no closing: id 0,
    // which names none).
    db::Params params{etat.dernier_arrete ? etat.dernier_arrete->id : int64_t{0}, societe_id};
    // The two "?" of this CASE stand before the movement table, which is why the closing's id and
    // the société open the parameter list.
    std::string sql = std::string("SELECT ") + COLONNES_MOUVEMENT +
                      ", CASE WHEN EXISTS (SELECT 1 FROM rapprochement_suspens s WHERE s.rapprochement_id = ? "
                      "AND s.societe_id = ? AND ((m.genre = 'L' AND s.ligne_id = m.id) OR (m.genre = 'E' AND s.ecriture_id = m.id))) "
                      "THEN 1 ELSE 0 END FROM ";
    // Ends with the movement's own id, so the order is settled among lines of one entry and pages
    // neither overlap nor leave gaps while the data stays the same.
    sql += table_mouvements(societe_id, compte_id, date_fin, journal_id, params) +
           " m WHERE m.statut = ? ORDER BY m.date_ecriture, m.ecriture_id, m.id";
    params.emplace_back(static_cast<int64_t>(statut));
    // `decalage` has an effect only together with `limite`.
    if (limite) {
      sql += " LIMIT ? OFFSET ?";
      params.emplace_back(static_cast<int64_t>(*limite));
      params.emplace_back(static_cast<int64_t>(decalage));
    }
    for (const auto& l : c.lignes(sql, params)) liste->push_back(mouvement_de(l));
  }
  etat.solde_comptable = solde_comptable_rapprochement(c, societe_id, compte_id, date_fin, journal_id);
  // With a book balance of 1200 and movements not pointed worth 180 net, the statement is expected
  // to show 1020.
  etat.solde_rapproche = etat.solde_comptable - etat.solde_non_pointe;
  return etat;
}

int64_t figer_pointages(db::Connexion& c, int64_t societe_id, int64_t compte_id, year_month_day date_fin,
                        std::optional<int64_t> journal_id, int64_t rapprochement_id) {
  // These three values belong to the SET and WHERE clauses, ahead of the movement table in the
  // text. Movements after date_fin or outside `journal_id` are not in that table, so their
  // pointings stay open.
  db::Params params{rapprochement_id, societe_id, compte_id};
  const std::string mvts = table_mouvements(societe_id, compte_id, date_fin, journal_id, params);
  return c.executer("UPDATE pointage_lignes SET rapprochement_id = ? WHERE societe_id = ? AND compte_id = ? "
                    "AND rapprochement_id IS NULL AND id IN (SELECT m.pointage_id FROM " + mvts + " m WHERE m.statut = 1)",
                    params);
}

int64_t enregistrer_suspens(db::Connexion& c, int64_t societe_id, int64_t compte_id, year_month_day date_fin,
                            int64_t rapprochement_id) {
  // The société and the closing are constants of the SELECT list, which precedes the table.
  db::Params params{societe_id, rapprochement_id};
  const std::string mvts = table_mouvements(societe_id, compte_id, date_fin, std::nullopt, params);
  // A CASE without ELSE gives NULL, so each row names either a line or an entry, never both. Date,
  // piece, label and signed amount are copied into the row, and reading it back needs no join to
  // the entry. A line's entry id is not kept.
  return c.executer("INSERT INTO rapprochement_suspens (societe_id, rapprochement_id, ligne_id, ecriture_id, date_ecriture, "
                    "piece, libelle, montant) SELECT ?, ?, CASE WHEN m.genre = 'L' THEN m.id END, "
                    "CASE WHEN m.genre = 'E' THEN m.id END, m.date_ecriture, m.piece, m.libelle, m.montant FROM " + mvts +
                        " m WHERE m.statut = 0 ORDER BY m.date_ecriture, m.ecriture_id, m.id",
                    params);
}

std::vector<MouvementTresorerie> suspens_du_rapprochement(db::Connexion& c, int64_t societe_id, int64_t rapprochement_id,
                                                          std::optional<std::size_t> limite) {
  std::vector<MouvementTresorerie> r;
  // The limit rides on the ordering text, which ends the statement.
  const std::string ordre = "date_ecriture, id" + (limite ? " LIMIT " + std::to_string(*limite) : std::string());
  for (auto& s : db::lister<RapprochementSuspens>(c, db::Portee::societe(societe_id), "rapprochement_id = ?",
                                                  {rapprochement_id}, ordre)) {
    MouvementTresorerie m;
    // Only the line's id was recorded, so ecriture_id stays 0 for a line. A row with neither id is
    // still returned, with its amount but an empty ref and type.
    if (s.ligne_id) {
      m.id = *s.ligne_id;
      m.ref = "L-" + std::to_string(m.id);
      m.type = "ligne";
    } else if (s.ecriture_id) {
      m.id = m.ecriture_id = *s.ecriture_id;
      m.ref = "E-" + std::to_string(m.id);
      m.type = "ecriture";
    }
    m.date = s.date_ecriture;
    m.piece = s.piece.value_or("");
    m.libelle = s.libelle.value_or("");
    m.montant = s.montant;
    m.en_suspens = true;
    r.push_back(std::move(m));
  }
  return r;
}

std::vector<MouvementTresorerie> mouvements_rapproches(db::Connexion& c, int64_t societe_id,
                                                       const RapprochementBancaire& arrete) {
  // Reads status 2 movements of every journal and keeps those whose closing is dated no later than
  // this one. A movement of 28 January frozen only by February's closing is thus absent from
  // January's list and present in February's. The constant 0 fills the en_suspens column that
  // mouvement_de expects.
  db::Params params;
  std::string sql = std::string("SELECT ") + COLONNES_MOUVEMENT + ", 0 FROM " +
                    table_mouvements(societe_id, arrete.compte_id, arrete.date_arrete, std::nullopt, params) +
                    " m JOIN rapprochements_bancaires r ON r.id = m.rapprochement_id"
                    " WHERE m.statut = 2 AND r.societe_id = ? AND r.date_arrete <= ?"
                    " ORDER BY m.date_ecriture, m.ecriture_id, m.id";
  // Pushed after the table's own values, since the conditions on `r` come last in the text.
  params.emplace_back(societe_id);
  params.emplace_back(arrete.date_arrete);
  std::vector<MouvementTresorerie> r;
  for (const auto& l : c.lignes(sql, params)) r.push_back(mouvement_de(l));
  return r;
}

}  // namespace sorvane
