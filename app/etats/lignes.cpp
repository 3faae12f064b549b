/*
 * Builds and runs the SQL that turns entries into account ledgers: a choice of accounts becomes a
 * condition, the condition yields accounts with their sums, and each account's lines are then read
 * with a running balance. Lines come by one of two paths. The first joins each line to its entry
 * and journal in SQL; the second reads the lines alone and completes them from an EcrituresPeriode
 * loaded beforehand, which pays off when lines outnumber entries. Both paths share the same sort
 * order and the same resume condition, so the column aliases, the ORDER BY and the keyset test
 * have to change together. SQL text and parameters are assembled side by side, and the parameters
 * must follow the order of the placeholders.
 */
#include "app/etats/lignes.hpp"

#include <algorithm>
#include <map>

namespace sorvane::etats {

namespace {

// Appends the parameters of `b` but not its SQL, which the caller concatenates itself at the
// matching place. That is why a bare list of bounds is passed as a clause with empty text.
void ajouter(ClauseSql& a, const ClauseSql& b) { a.params.insert(a.params.end(), b.params.begin(), b.params.end()); }

// The ledger lines of one account under the period conditions, both entry forms, as one compound
// SELECT whose columns are: date, journal, piece_1, piece_2, libelle, debit, credit, ordre,
// ecriture_id, ligne_id. Each branch is bounded by the first and last days of the conditions on
// an index that leads with the account then the date (the lines carry their entry's date), so
// that a day's ledger reads that day's lines and not the account's whole history; the fiscal
// years are checked on the entries found.
ClauseSql union_lignes(int64_t societe_id, int64_t compte_id, const std::vector<ConditionPeriode>& conditions) {
  // This text is pasted into all three branches below, so its parameters have to be appended three
  // times.
  const ClauseSql periode = clause_periode(conditions, "e.exercice_id", "e.date_ecriture");
  const std::string p = periode.sql;
  // Stays empty when there are no conditions; the BETWEEN texts then vanish along with their
  // values, which keeps placeholders and parameters equal in number.
  db::Params bornes;
  if (!conditions.empty()) {
    Date debut = conditions.front().debut, fin = conditions.front().fin;
    // One range from the earliest start to the latest end. With conditions for January to March
    // and for June, the range runs from January to June, and the period clause then drops April
    // and May.
    for (const auto& k : conditions) {
      debut = std::min(debut, k.debut);
      fin = std::max(fin, k.fin);
    }
    bornes = {db::Valeur(debut), db::Valeur(fin)};
  }
  const std::string entre_l = bornes.empty() ? "" : " AND l.date_ecriture BETWEEN ? AND ?";
  const std::string entre_e = bornes.empty() ? "" : " AND e.date_ecriture BETWEEN ? AND ?";
  ClauseSql r;
  // An older entry of 100 gives a debit of 100 at position 1 on its debit account and a credit of
  // 100 at position 2 on its credit account. Such rows carry ligne_id 0, having no line of their
  // own. The aliases of the first branch name the columns of the whole union, and later code sorts
  // and filters by them.
  r.sql =
      "SELECT e.date_ecriture AS jour, COALESCE(j.code, '') AS journal, "
      "CASE WHEN l.piece_1 IS NULL OR l.piece_1 = '' THEN COALESCE(e.numero_piece, '') ELSE l.piece_1 END AS piece_1, "
      "COALESCE(l.piece_2, '') AS piece_2, l.libelle AS libelle, COALESCE(l.debit, 0) AS debit, "
      "COALESCE(l.credit, 0) AS credit, COALESCE(l.ordre, 0) AS ordre, e.id AS ecriture_id, l.id AS ligne_id "
      // The account's lines first, then their entries (CROSS JOIN keeps that order on SQLite).
      "FROM ecriture_lignes l CROSS JOIN ecritures e LEFT JOIN journaux j ON j.id = e.journal_id "
      "WHERE e.id = l.ecriture_id AND l.societe_id = ? AND l.compte_id = ?" + entre_l + " AND e.societe_id = ? AND " +
      p +
      " UNION ALL "
      "SELECT e.date_ecriture, COALESCE(j.code, ''), COALESCE(e.numero_piece, ''), '', e.libelle, e.montant, 0, 1, "
      "e.id, 0 FROM ecritures e LEFT JOIN journaux j ON j.id = e.journal_id "
      "WHERE e.compte_debit_id = ?" + entre_e + " AND e.societe_id = ? AND " +
      p +
      " UNION ALL "
      "SELECT e.date_ecriture, COALESCE(j.code, ''), COALESCE(e.numero_piece, ''), '', e.libelle, 0, e.montant, 2, "
      "e.id, 0 FROM ecritures e LEFT JOIN journaux j ON j.id = e.journal_id "
      "WHERE e.compte_credit_id = ?" + entre_e + " AND e.societe_id = ? AND " +
      p;
  // Parameter order of the first branch: société, account, bounds, société again for the entry,
  // then the period.
  r.params = {societe_id, compte_id};
  ajouter(r, {"", bornes});
  r.params.push_back(societe_id);
  ajouter(r, periode);
  // The two older-entry branches start with the account and name the société once, after the
  // bounds, unlike the first branch.
  for (int i = 0; i < 2; ++i) {
    r.params.push_back(compte_id);
    ajouter(r, {"", bornes});
    r.params.push_back(societe_id);
    ajouter(r, periode);
  }
  return r;
}

// Position comes before entry: on one day, entries 7 and 9 are listed as position 1 of 7, position
// 1 of 9, then position 2 of 7. Ending on the line id leaves no ties within an account, which
// paging and resuming need so as not to skip or repeat a row.
constexpr const char* ORDRE = " ORDER BY jour, ordre, ecriture_id, ligne_id";

// The keyset condition of the rows after `apres` in ledger order, on the columns of union_lignes.
std::string apres_sql(const std::optional<LigneGrandLivre>& apres, db::Params& params) {
  if (!apres) return "";
  // Seven values for seven placeholders: date, position and entry go in twice, once for "greater"
  // and once for "equal", and the line id once. They are added at the end because the condition
  // stands after the whole union.
  params.insert(params.end(), {db::Valeur(apres->date), db::Valeur(apres->date), apres->ordre, apres->ordre,
                               apres->ecriture_id, apres->ecriture_id, apres->ligne_id});
  // Written out to mirror ORDRE column by column. After position 1 of entry 7, position 1 of entry
  // 9 on the same day passes by its entry id, and position 2 of entry 3 passes by its position.
  return " WHERE (jour > ? OR (jour = ? AND (ordre > ? OR (ordre = ? AND (ecriture_id > ? OR (ecriture_id = ? AND "
         "ligne_id > ?))))))";
}

// The same rows as union_lignes, of one account or several, without their entries' journal and
// document number, which the caller finds in memory; the lines are not checked against the fiscal
// years either (an entry found in memory is of the period). Columns: date, piece_1 (empty: the
// entry's document number), piece_2, libelle, debit, credit, ordre, ecriture_id, ligne_id, compte.
ClauseSql union_lignes_seules(int64_t societe_id, const std::vector<int64_t>& comptes,
                              const std::vector<ConditionPeriode>& conditions) {
  // Needs at least one condition, since front() of an empty vector is undefined; both callers
  // return early when there is none.
  Date debut = conditions.front().debut, fin = conditions.front().fin;
  for (const auto& k : conditions) {
    debut = std::min(debut, k.debut);
    fin = std::max(fin, k.fin);
  }
  const db::Params bornes{db::Valeur(debut), db::Valeur(fin)};
  // Used in the two older-entry branches, where the entry itself is the row being read; the first
  // branch leaves that check to ligne_seule.
  const ClauseSql periode = clause_periode(conditions, "e.exercice_id", "e.date_ecriture");
  ClauseSql r;
  // One account's `IN (?)` is read as `= ?` by both databases.
  std::string parmi = " IN (";
  // Three accounts give " IN (?, ?, ?)". The list must not be empty.
  for (size_t i = 0; i < comptes.size(); ++i) parmi += i ? ", ?" : "?";
  parmi += ")";
  r.sql =
      "SELECT l.date_ecriture AS jour, COALESCE(l.piece_1, '') AS piece_1, COALESCE(l.piece_2, '') AS piece_2, "
      "l.libelle AS libelle, COALESCE(l.debit, 0) AS debit, COALESCE(l.credit, 0) AS credit, COALESCE(l.ordre, 0) AS "
      "ordre, l.ecriture_id AS ecriture_id, l.id AS ligne_id, l.compte_id AS compte FROM ecriture_lignes l "
      "WHERE l.societe_id = ? AND l.compte_id" + parmi + " AND l.date_ecriture BETWEEN ? AND ?"
      " UNION ALL "
      "SELECT e.date_ecriture, '', '', e.libelle, e.montant, 0, 1, e.id, 0, e.compte_debit_id FROM ecritures e "
      "WHERE e.compte_debit_id" + parmi + " AND e.date_ecriture BETWEEN ? AND ? AND e.societe_id = ? AND " + periode.sql +
      " UNION ALL "
      "SELECT e.date_ecriture, '', '', e.libelle, 0, e.montant, 2, e.id, 0, e.compte_credit_id FROM ecritures e "
      "WHERE e.compte_credit_id" + parmi + " AND e.date_ecriture BETWEEN ? AND ? AND e.societe_id = ? AND " + periode.sql;
  // Order for the first branch: société, accounts, bounds. The loop below then adds accounts,
  // bounds, société and period for each older-entry branch.
  r.params = {societe_id};
  r.params.insert(r.params.end(), comptes.begin(), comptes.end());
  ajouter(r, {"", bornes});
  for (int i = 0; i < 2; ++i) {
    r.params.insert(r.params.end(), comptes.begin(), comptes.end());
    ajouter(r, {"", bornes});
    r.params.push_back(societe_id);
    ajouter(r, periode);
  }
  return r;
}

// A row of union_lignes_seules as a ledger line, its entry's journal and document number found
// in `ecritures`; false, with only its place in the ledger order set, for a line whose entry is
// not of the period.
bool ligne_seule(const db::LigneLue& l, const EcrituresPeriode& ecritures, LigneGrandLivre& g) {
  // The place is filled in before the lookup because the slice reader resumes from it even when
  // the line is rejected.
  g.date = l.get<Date>(0);
  g.ordre = l.get<int64_t>(6);
  g.ecriture_id = l.get<int64_t>(7);
  g.ligne_id = l.get<int64_t>(8);
  std::string_view journal, piece;
  // Also false for each line if `ecritures` was not loaded, so callers check lues() before taking
  // this path.
  if (!ecritures.trouver(g.ecriture_id, journal, piece)) return false;
  g.journal = journal;
  g.piece_1 = l.vue(1);
  // Same rule as the CASE in union_lignes. Rows of older entries have an empty piece_1 and so take
  // the entry's number.
  if (g.piece_1.empty()) g.piece_1 = piece;
  g.piece_2 = l.vue(2);
  g.libelle = l.vue(3);
  g.debit = l.get<Montant>(4);
  g.credit = l.get<Montant>(5);
  return true;
}

// Reads columns by position, in the order of the union_lignes SELECT. `solde` is the balance
// before the first row: starting from 100, a line with debit 50 and credit 20 shows 130.
std::vector<LigneGrandLivre> lire(db::Connexion& c, const std::string& sql, const db::Params& params,
                                  Montant solde) {
  std::vector<LigneGrandLivre> r;
  for (const auto& l : c.lignes(sql, params)) {
    LigneGrandLivre g;
    g.date = l.get<Date>(0);
    g.journal = l.get<std::string>(1);
    g.piece_1 = l.get<std::string>(2);
    g.piece_2 = l.get<std::string>(3);
    // A line's label may be NULL and is then read as empty text.
    g.libelle = l.get<std::optional<std::string>>(4).value_or("");
    g.debit = l.get<Montant>(5);
    g.credit = l.get<Montant>(6);
    solde += g.debit - g.credit;
    g.solde = solde;
    g.ordre = l.get<int64_t>(7);
    g.ecriture_id = l.get<int64_t>(8);
    g.ligne_id = l.get<int64_t>(9);
    r.push_back(std::move(g));
  }
  return r;
}

}  // namespace

// The keys also serve as number prefixes: lire_selection copies them into `cycles` and
// clause_selection matches on them.
const std::vector<std::pair<std::string, std::string>>& CYCLES() {
  static const std::vector<std::pair<std::string, std::string>> c{
      {"1", "Capitaux"}, {"2", "Immobilisations"}, {"3", "Stocks"}, {"4", "Tiers"},
      {"5", "Financiers"}, {"6", "Charges"},       {"7", "Produits"}};
  return c;
}

// Keys are compared whole, so "4" gives "Tiers" while "41" gives "Classe 41".
std::string intitule_classe(const std::string& cle) {
  for (const auto& [k, v] : CYCLES())
    if (k == cle) return v;
  return "Classe " + cle;
}

SelectionComptes lire_selection(const web::MultiDict& args, const std::string& type_arg) {
  SelectionComptes s;
  s.type = args.valeur(type_arg, "general");
  s.mode = args.valeur("sel_mode", "tous");
  s.cycles = args.toutes("cycles");
  // Without this default, the "cycles" mode with nothing ticked would leave clause_selection with
  // a bare "1 = 0" and keep no account.
  if (s.cycles.empty())
    for (const auto& [k, v] : CYCLES()) s.cycles.push_back(k);
  s.comptes_sel = args.valeur("comptes_sel", "");
  // Only recorded here: clause_selection ignores it, as a zero balance is known from the sums and
  // not from the account's row.
  s.non_soldes = !args.valeur("non_soldes", "").empty();
  return s;
}

ClauseSql clause_selection(const SelectionComptes& s, const std::string& alias, db::Dialecte d) {
  // A neutral start that lets each criterion be added with AND. comptes_avec_lignes compares
  // against this exact text to recognise that nothing was chosen, so both places must change
  // together.
  ClauseSql r{"1 = 1", {}};
  const std::string numero = alias + ".numero";
  if (s.type == "clients") {
    r.sql += " AND " + numero + " LIKE ?";
    r.params.push_back("41%");
  } else if (s.type == "fournisseurs") {
    r.sql += " AND " + numero + " LIKE ?";
    r.params.push_back("40%");
  }
  // Type and mode add up. Type "clients" with cycle "4" gives `1 = 1 AND c.numero LIKE ? AND (1 =
  // 0 OR c.numero LIKE ?)` for alias c, with "41%" and "4%".
  if (s.mode == "cycles") {
    r.sql += " AND (1 = 0";
    for (const auto& cy : s.cycles) {
      r.sql += " OR " + numero + " LIKE ?";
      r.params.push_back(cy + "%");
    }
    // With an empty `comptes_sel` this mode restricts nothing beyond the type.
    r.sql += ")";
  } else if (s.mode == "comptes" && !s.comptes_sel.empty()) {
    auto p = clause_plage_comptes(s.comptes_sel, numero, d);
    r.sql += " AND " + p.sql;
    ajouter(r, p);
  }
  return r;
}

// `selection` must be written for the alias `c`, the name given to the accounts table both in the
// inner choice and in the outer query.
std::vector<CompteSomme> comptes_avec_lignes(db::Connexion& c, int64_t societe_id,
                                             const std::vector<ConditionPeriode>& conditions,
                                             const ClauseSql& selection) {
  // Summed per account first (months and days), then joined to the chart: the join costs one
  // lookup per account, not one per movement row. A choice of accounts is also put inside the
  // sums, so that only their movements are read (by the index that leads with the account)
  // rather than the whole period's.
  const bool choisis = selection.sql != "1 = 1";
  db::Params params_choix;
  if (choisis) {
    // The société comes first, as its placeholder precedes the selection in the subquery below.
    params_choix.push_back(societe_id);
    params_choix.insert(params_choix.end(), selection.params.begin(), selection.params.end());
  }
  auto source = mouvements_periode(
      societe_id, conditions,
      choisis ? "compte_id IN (SELECT c.id FROM comptes c WHERE c.societe_id = ? AND " + selection.sql + ")" : "",
      params_choix);
  ClauseSql q;
  // The HAVING drops accounts whose movements add up to no line. The selection is applied again on
  // the joined accounts, so its parameters go in once more at the end.
  q.sql = "SELECT c.id, c.numero, c.libelle, m.debit, m.credit, m.nb_lignes, c.parent_id FROM (SELECT compte_id, SUM(debit) AS "
          "debit, SUM(credit) AS credit, SUM(nb_lignes) AS nb_lignes FROM " +
          source.sql + " s GROUP BY compte_id HAVING SUM(nb_lignes) > 0) m JOIN comptes c ON c.id = m.compte_id "
          "WHERE c.societe_id = ? AND " + selection.sql + " ORDER BY " + numero_binaire("c.numero", c.dialecte()) +
          ", c.id";
  q.params = source.params;
  q.params.push_back(societe_id);
  ajouter(q, selection);
  std::vector<CompteSomme> r;
  for (const auto& l : c.lignes(q.sql, q.params))
    r.push_back({l.get<int64_t>(0), l.get<std::string>(1), l.get<std::string>(2), l.get<Montant>(3),
                 l.get<Montant>(4), l.get<int64_t>(5), l.get<std::optional<int64_t>>(6)});
  return r;
}

// The balance is right only if `solde_avant` already includes the skipped lines. For the third
// page of 50 lines, `decalage` is 100 and solde_des_premieres_lignes with n = 100 gives their
// share.
std::vector<LigneGrandLivre> lignes_compte(db::Connexion& c, int64_t societe_id, int64_t compte_id,
                                           const std::vector<ConditionPeriode>& conditions, int64_t limite, int64_t decalage,
                                           Montant solde_avant) {
  auto u = union_lignes(societe_id, compte_id, conditions);
  u.sql += ORDRE;
  u.sql += " LIMIT ? OFFSET ?";
  u.params.push_back(limite);
  u.params.push_back(decalage);
  return lire(c, u.sql, u.params, solde_avant);
}

std::vector<LigneGrandLivre> lignes_compte_apres(db::Connexion& c, int64_t societe_id, int64_t compte_id,
                                                 const std::vector<ConditionPeriode>& conditions,
                                                 const std::optional<LigneGrandLivre>& apres, int64_t limite,
                                                 Montant solde_avant) {
  auto u = union_lignes(societe_id, compte_id, conditions);
  // The union is wrapped so that the outer WHERE can use its column aliases. apres_sql adds its
  // values to u.params here, before the limit is pushed.
  std::string sql = "SELECT * FROM (" + u.sql + ") x" + apres_sql(apres, u.params);
  sql += ORDRE;
  sql += " LIMIT ?";
  u.params.push_back(limite);
  // To read on, a caller passes the last line returned as `apres` and its `solde` as the next
  // `solde_avant`.
  return lire(c, sql, u.params, solde_avant);
}

EcrituresPeriode::EcrituresPeriode(db::Connexion& c, int64_t societe_id, const std::vector<ConditionPeriode>& conditions,
                                   int64_t nb_lignes) {
  if (conditions.empty()) return;
  auto compte = clause_periode(conditions, "exercice_id", "date_ecriture");
  db::Params p{societe_id};
  p.insert(p.end(), compte.params.begin(), compte.params.end());
  // SUM over no rows is NULL, hence the optional. The cast brings the sum back to a 64-bit integer
  // where the database widens it.
  const auto nb = c.scalaire<std::optional<int64_t>>(
      "SELECT CAST(SUM(nb_ecritures) AS BIGINT) FROM ecritures_journalieres WHERE societe_id = ? AND " + compte.sql, p);
  // 1,000 entries for 5,000 lines are loaded; 5,000 entries for 1,000 lines, or equal counts, are
  // not, and the caller then uses the joined reading.
  if (nb.value_or(0) >= nb_lignes) return;
  std::vector<std::pair<int64_t, std::string>> journaux;
  for (const auto& l : c.lignes("SELECT id, code FROM journaux WHERE societe_id = ? ORDER BY id", {societe_id}))
    journaux.emplace_back(l.get<int64_t>(0), l.get<std::optional<std::string>>(1).value_or(""));
  // Codes keep the order of `journaux`, so a position found there by binary search is also an
  // index into codes_. That search relies on the ORDER BY id above.
  for (auto& [id, code] : journaux) codes_.push_back(code);
  auto periode = clause_periode(conditions, "e.exercice_id", "e.date_ecriture");
  db::Params q{societe_id};
  q.insert(q.end(), periode.params.begin(), periode.params.end());
  entrees_.reserve(static_cast<size_t>(nb.value_or(0)));
  c.parcourir("SELECT e.id, e.journal_id, e.numero_piece FROM ecritures e WHERE e.societe_id = ? AND " + periode.sql, q,
              [&](const db::LigneLue& l) {
                const int64_t journal = l.get<int64_t>(1);
                auto j = std::lower_bound(journaux.begin(), journaux.end(), journal,
                                          [](const auto& a, int64_t b) { return a.first < b; });
                const auto piece = l.vue(2);
                // Document numbers are packed end to end in one string. "FA1" then "FA22" gives
                // "FA1FA22" with places (0, 3) and (3, 4). The offset has to be taken before the
                // append, and offsets stay valid when the string is reallocated, which views would
                // not.
                entrees_.push_back({l.get<int64_t>(0),
                                    static_cast<uint32_t>(j != journaux.end() && j->first == journal
                                                              ? j - journaux.begin()
                                                              : static_cast<std::ptrdiff_t>(codes_.size())),
                                    static_cast<uint32_t>(pieces_.size()), static_cast<uint32_t>(piece.size())});
                pieces_.append(piece);
              });
  auto par_id = [](const Entree& a, const Entree& b) { return a.id < b.id; };
  // The query sets no order, yet trouver needs ascending ids. The check avoids a sort when the
  // rows already came in order.
  if (!std::is_sorted(entrees_.begin(), entrees_.end(), par_id)) std::sort(entrees_.begin(), entrees_.end(), par_id);
  // Set last, so each early return above leaves lues() false.
  lues_ = true;
}

bool EcrituresPeriode::trouver(int64_t id, std::string_view& journal, std::string_view& piece) const {
  // An account's lines come in date order, and the ids of entries grow with their dates: the
  // entry is most often the one found last or a few after it.
  auto it = entrees_.end();
  // Tries at most four entries from the last hit and stops at the first id not below the one
  // sought. If the ids from there are 10, 12 and 15, then 12 is found on the second try, while 13
  // stops at 15 and goes to the binary search, which finds no match.
  for (size_t k = dernier_; k < entrees_.size() && k < dernier_ + 4; ++k)
    if (entrees_[k].id >= id) {
      if (entrees_[k].id == id) it = entrees_.begin() + static_cast<std::ptrdiff_t>(k);
      break;
    }
  if (it == entrees_.end())
    it = std::lower_bound(entrees_.begin(), entrees_.end(), id, [](const Entree& a, int64_t b) { return a.id < b; });
  if (it == entrees_.end() || it->id != id) return false;
  // This writes a member from a const method, so threads sharing one object must not call it at
  // the same time.
  dernier_ = static_cast<size_t>(it - entrees_.begin());
  journal = it->journal < codes_.size() ? std::string_view(codes_[it->journal]) : std::string_view();
  // Both results are views into this object's strings and must not outlive it. They are left
  // untouched when the method returns false.
  piece = std::string_view(pieces_).substr(it->piece, it->longueur);
  return true;
}

TrancheLignes lignes_compte_apres(db::Connexion& c, int64_t societe_id, int64_t compte_id,
                                  const std::vector<ConditionPeriode>& conditions, const EcrituresPeriode& ecritures,
                                  const std::optional<LigneGrandLivre>& apres, int64_t limite, Montant solde_avant) {
  TrancheLignes r;
  // An empty slice without `suite` tells the caller that the account is finished.
  if (conditions.empty()) return r;
  auto u = union_lignes_seules(societe_id, {compte_id}, conditions);
  std::string sql = "SELECT * FROM (" + u.sql + ") x" + apres_sql(apres, u.params) + ORDRE + " LIMIT ?";
  u.params.push_back(limite);
  // Counts rows read, including those outside the period, because the SQL limit applies to them
  // too.
  int64_t lues = 0;
  LigneGrandLivre derniere;  // its place in the ledger order only
  Montant solde = solde_avant;
  c.parcourir(sql, u.params, [&](const db::LigneLue& l) {
    ++lues;
    LigneGrandLivre g;
    const bool de_la_periode = ligne_seule(l, ecritures, g);
    // Done before the rejection test, so that a slice ending on rejected rows still resumes after
    // them. The balance is not copied: the next `solde_avant` has to come from the last line kept.
    derniere.date = g.date;
    derniere.ordre = g.ordre;
    derniere.ecriture_id = g.ecriture_id;
    derniere.ligne_id = g.ligne_id;
    if (!de_la_periode) return;
    solde += g.debit - g.credit;
    g.solde = solde;
    r.lignes.push_back(std::move(g));
  });
  // With a limit of 100 and 3 rows rejected, the slice has 97 lines and a `suite`. Callers
  // therefore loop on `suite`, not on the number of lines, which may even be zero. If exactly 100
  // rows remained, one further call returns an empty slice and ends the reading.
  if (lues >= limite) r.suite = std::move(derniere);
  return r;
}

std::map<int64_t, std::vector<LigneGrandLivre>> lignes_des_comptes(db::Connexion& c, int64_t societe_id,
                                                                  const std::vector<int64_t>& comptes,
                                                                  const std::vector<ConditionPeriode>& conditions,
                                                                  const EcrituresPeriode& ecritures) {
  std::map<int64_t, std::vector<LigneGrandLivre>> r;
  // Both lists must hold something before union_lignes_seules is called: it takes the first
  // condition and builds an IN list.
  if (conditions.empty() || comptes.empty()) return r;
  auto u = union_lignes_seules(societe_id, comptes, conditions);
  c.parcourir("SELECT * FROM (" + u.sql + ") x ORDER BY compte, jour, ordre, ecriture_id, ligne_id", u.params,
              [&](const db::LigneLue& l) {
                LigneGrandLivre g;
                if (!ligne_seule(l, ecritures, g)) return;
                // Reached only for lines kept, so an account with none has no key in the map.
                auto& lignes = r[l.get<int64_t>(9)];
                // The previous line of the same account carries the balance forward: a debit of
                // 100 then a credit of 30 give 100 and 70.
                g.solde = (lignes.empty() ? Montant{} : lignes.back().solde) + g.debit - g.credit;
                lignes.push_back(std::move(g));
              });
  return r;
}

Montant solde_des_premieres_lignes(db::Connexion& c, int64_t societe_id, int64_t compte_id,
                                   const std::vector<ConditionPeriode>& conditions, int64_t n) {
  // Nothing precedes the first line, so the balance is zero and no query is run.
  if (n <= 0) return {};
  auto u = union_lignes(societe_id, compte_id, conditions);
  // The order and the limit sit inside the subquery, so that the sum covers just the first `n`
  // rows; outside, they would act on the single summed row. If the account has fewer rows, all are
  // summed, and with none the COALESCE gives zero.
  std::string sql = "SELECT COALESCE(SUM(debit), 0) - COALESCE(SUM(credit), 0) FROM (" + u.sql + ORDRE +
                    " LIMIT ?) x";
  u.params.push_back(n);
  return c.scalaire<Montant>(sql, u.params);
}

}  // namespace sorvane::etats
