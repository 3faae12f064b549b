#include "app/comptabilite/lettrage_cloture.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include "app/db/portee.hpp"
#include "app/db/verrous.hpp"
#include "app/models_societe/ecritures.hpp"

namespace sorvane {

namespace {

using std::chrono::year_month_day;

// The open lines of the société's third-party accounts within a period: no code, in an entry
// dated within it. Parameters: société (lines, accounts, entries), first and last day.
constexpr const char* SELECT_OUVERTES =
    "SELECT l.id, l.compte_id, l.date_ecriture AS jour, COALESCE(l.debit, 0) AS debit, "
    "COALESCE(l.credit, 0) AS credit, CASE WHEN l.piece_1 IS NULL OR l.piece_1 = '' THEN "
    "COALESCE(e.numero_piece, '') ELSE l.piece_1 END AS piece FROM ecriture_lignes l "
    "JOIN comptes k ON k.id = l.compte_id JOIN ecritures e ON e.id = l.ecriture_id "
    "WHERE l.societe_id = ? AND k.societe_id = ? AND e.societe_id = ? AND k.numero >= '40' AND k.numero < '48' "
    "AND (l.lettrage IS NULL OR l.lettrage = '') AND l.date_ecriture BETWEEN ? AND ?";
const std::string OUVERTES = std::string("ouvertes AS (") + SELECT_OUVERTES + ")";

// The accounts whose two or more open lines cancel out (with a debit that is not nil).
constexpr const char* SOLDES =
    "soldes AS (SELECT compte_id, COUNT(*) AS nb, SUM(debit) AS montant FROM ouvertes GROUP BY compte_id "
    "HAVING COUNT(*) >= 2 AND SUM(debit) > 0 AND SUM(debit) = SUM(credit))";

// The pairs of the other accounts: the k-th debit of an amount goes with the k-th credit of that
// amount, first among the lines of one reference, then among those left, by date.
constexpr const char* PAIRES =
    "cotes AS (SELECT o.*, CASE WHEN o.debit > 0 AND o.credit = 0 THEN 'D' WHEN o.credit > 0 AND o.debit = 0 "
    "THEN 'C' ELSE '' END AS sens, CASE WHEN o.debit > 0 THEN o.debit ELSE o.credit END AS montant "
    "FROM ouvertes o WHERE o.compte_id NOT IN (SELECT compte_id FROM soldes)), "
    "r1 AS (SELECT id, compte_id, sens, montant, piece, ROW_NUMBER() OVER (PARTITION BY compte_id, sens, montant, "
    "piece ORDER BY jour, id) AS rang FROM cotes WHERE sens <> '' AND piece <> ''), "
    "p1 AS (SELECT d.id AS debit_id, c.id AS credit_id, d.compte_id, d.montant FROM r1 d JOIN r1 c ON "
    "c.compte_id = d.compte_id AND c.montant = d.montant AND c.piece = d.piece AND c.rang = d.rang AND "
    "d.sens = 'D' AND c.sens = 'C'), "
    "r2 AS (SELECT id, compte_id, sens, montant, ROW_NUMBER() OVER (PARTITION BY compte_id, sens, montant "
    "ORDER BY jour, id) AS rang FROM cotes WHERE sens <> '' AND id NOT IN (SELECT debit_id FROM p1) AND "
    "id NOT IN (SELECT credit_id FROM p1)), "
    "p2 AS (SELECT d.id AS debit_id, c.id AS credit_id, d.compte_id, d.montant FROM r2 d JOIN r2 c ON "
    "c.compte_id = d.compte_id AND c.montant = d.montant AND c.rang = d.rang AND d.sens = 'D' AND c.sens = 'C'), "
    "paires AS (SELECT * FROM p1 UNION ALL SELECT * FROM p2)";

db::Params params_ouvertes(int64_t societe_id, year_month_day debut, year_month_day fin) {
  return {societe_id, societe_id, societe_id, debut, fin};
}

std::string avec(std::initializer_list<std::string_view> parties) {
  std::string sql = "WITH ";
  for (auto p : parties) sql += (sql.size() > 5 ? ", " : "") + std::string(p);
  return sql + " ";
}

LigneALettrer ligne_lue(const db::Ligne& l, std::size_t i) {
  return {l.get<int64_t>(i), l.get<year_month_day>(i + 1), l.get<std::optional<std::string>>(i + 2).value_or(""),
          l.get<std::optional<std::string>>(i + 3).value_or(""),
          l.get<std::optional<Montant>>(i + 4).value_or(Montant{}),
          l.get<std::optional<Montant>>(i + 5).value_or(Montant{})};
}

// A group of the account read in the first three columns (id, number, label).
GroupeALettrer groupe_du_compte(const db::Ligne& l) {
  GroupeALettrer g;
  g.compte_id = l.get<int64_t>(0);
  g.numero = l.get<std::string>(1);
  g.libelle = l.get<std::string>(2);
  return g;
}

// The columns of one line of a pair, read from the line `x` and its entry `y`.
std::string colonnes_ligne(const std::string& x, const std::string& y) {
  return x + ".id, " + x + ".date_ecriture, CASE WHEN " + x + ".piece_1 IS NULL OR " + x + ".piece_1 = '' THEN " + y +
         ".numero_piece ELSE " + x + ".piece_1 END, " + x + ".libelle, " + x + ".debit, " + x + ".credit";
}

std::optional<int64_t> entier(std::string_view t) {
  int64_t v = 0;
  if (t.empty() || t.size() > 18) return std::nullopt;
  auto [fin, err] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (err != std::errc() || fin != t.data() + t.size() || v <= 0) return std::nullopt;
  return v;
}

// The account's open lines within the period still cancel out: the whole-account group.
bool compte_toujours_solde(db::Connexion& c, int64_t societe_id, year_month_day debut, year_month_day fin,
                           int64_t compte_id) {
  auto params = params_ouvertes(societe_id, debut, fin);
  params.push_back(compte_id);
  return c.scalaire<int64_t>(avec({OUVERTES, SOLDES}) + "SELECT COUNT(*) FROM soldes WHERE compte_id = ?", params) > 0;
}

}  // namespace

std::string GroupeALettrer::choix() const {
  if (compte_entier) return "c" + std::to_string(compte_id);
  return "p" + std::to_string(lignes.at(0).id) + "-" + std::to_string(lignes.at(1).id);
}

std::optional<ChoixLettrage> lire_choix(const std::string& texte) {
  if (texte.size() < 2) return std::nullopt;
  const std::string_view reste = std::string_view(texte).substr(1);
  if (texte[0] == 'c') {
    auto id = entier(reste);
    if (!id) return std::nullopt;
    return ChoixLettrage{*id, 0, 0};
  }
  if (texte[0] != 'p') return std::nullopt;
  const auto tiret = reste.find('-');
  if (tiret == std::string_view::npos) return std::nullopt;
  auto d = entier(reste.substr(0, tiret)), k = entier(reste.substr(tiret + 1));
  if (!d || !k || *d == *k) return std::nullopt;
  return ChoixLettrage{std::nullopt, *d, *k};
}

OffreLettrage offre_lettrage_cloture(db::Connexion& c, int64_t societe_id, year_month_day debut, year_month_day fin,
                                     int64_t limite) {
  OffreLettrage r;
  const auto params = params_ouvertes(societe_id, debut, fin);
  for (const auto& l : c.lignes(avec({OUVERTES, SOLDES}) +
                                    "SELECT k.id, k.numero, k.libelle, s.nb, s.montant FROM soldes s JOIN comptes k ON "
                                    "k.id = s.compte_id ORDER BY k.numero, k.id",
                                params)) {
    GroupeALettrer g = groupe_du_compte(l);
    g.compte_entier = true;
    g.nb_lignes = l.get<int64_t>(3);
    g.montant = l.get<std::optional<Montant>>(4).value_or(Montant{});
    r.groupes.push_back(std::move(g));
  }
  const std::string paires = avec({OUVERTES, SOLDES, PAIRES});
  const int64_t total = c.scalaire<int64_t>(paires + "SELECT COUNT(*) FROM paires", params);
  auto p = params;
  p.push_back(limite);
  for (const auto& l : c.lignes(paires + "SELECT k.id, k.numero, k.libelle, q.montant, " + colonnes_ligne("ld", "ed") +
                                    ", " + colonnes_ligne("lc", "ec") +
                                    " FROM paires q JOIN comptes k ON k.id = q.compte_id "
                                    "JOIN ecriture_lignes ld ON ld.id = q.debit_id JOIN ecritures ed ON ed.id = "
                                    "ld.ecriture_id JOIN ecriture_lignes lc ON lc.id = q.credit_id JOIN ecritures ec "
                                    "ON ec.id = lc.ecriture_id ORDER BY k.numero, k.id, ld.date_ecriture, ld.id LIMIT ?",
                                p)) {
    GroupeALettrer g = groupe_du_compte(l);
    g.montant = l.get<std::optional<Montant>>(3).value_or(Montant{});
    g.nb_lignes = 2;
    g.lignes = {ligne_lue(l, 4), ligne_lue(l, 10)};
    r.groupes.push_back(std::move(g));
  }
  r.non_montres = std::max<int64_t>(0, total - limite);
  return r;
}

BilanLettrage lettrer_choix(db::Connexion& c, int64_t societe_id, year_month_day debut, year_month_day fin,
                            const std::vector<ChoixLettrage>& choix) {
  const auto p = db::Portee::societe(societe_id);
  BilanLettrage bilan;
  // The account of each choice, as it stands before the locks (read again under them).
  std::map<int64_t, std::vector<const ChoixLettrage*>> par_compte;
  for (const auto& ch : choix) {
    std::optional<int64_t> compte = ch.compte_id;
    if (!compte)
      compte = c.scalaire<std::optional<int64_t>>(
          "SELECT compte_id FROM ecriture_lignes WHERE id = ? AND societe_id = ?", {ch.debit_id, societe_id});
    if (!compte) {
      ++bilan.ecartes;
      continue;
    }
    par_compte[*compte].push_back(&ch);
  }
  auto params = params_ouvertes(societe_id, debut, fin);
  for (const auto& [compte_id, liste] : par_compte) {
    verrous::verrouiller_jusqu_au_commit(c, "lettrage", {societe_id, compte_id});
    for (const ChoixLettrage* ch : liste) {
      if (ch->compte_id) {
        if (!compte_toujours_solde(c, societe_id, debut, fin, compte_id)) {
          ++bilan.ecartes;
          continue;
        }
        db::Params q{prochain_code_lettrage(c, p, compte_id)};
        q.insert(q.end(), params.begin(), params.end());
        q.push_back(compte_id);
        // The placeholders in the order of the text: the code, then those of the open lines.
        c.executer(std::string("UPDATE ecriture_lignes SET lettrage = ? WHERE id IN (SELECT id FROM (") +
                       SELECT_OUVERTES + ") o WHERE o.compte_id = ?)",
                   q);
        ++bilan.lettres;
        continue;
      }
      auto q = params;
      q.insert(q.end(), {compte_id, ch->debit_id, ch->credit_id});
      // Both lines still open on this account within the period, one debit and one credit of the
      // same amount.
      const bool regle = c.scalaire<int64_t>(avec({OUVERTES}) +
                                                 "SELECT COUNT(*) FROM ouvertes d JOIN ouvertes k ON k.compte_id = "
                                                 "d.compte_id AND k.credit = d.debit WHERE d.compte_id = ? AND "
                                                 "d.id = ? AND k.id = ? AND d.debit > 0 AND d.credit = 0 AND "
                                                 "k.debit = 0",
                                                 q) == 1;
      if (!regle) {
        ++bilan.ecartes;
        continue;
      }
      c.executer("UPDATE ecriture_lignes SET lettrage = ? WHERE societe_id = ? AND id IN (?, ?)",
                 {prochain_code_lettrage(c, p, compte_id), societe_id, ch->debit_id, ch->credit_id});
      ++bilan.lettres;
    }
  }
  return bilan;
}

}  // namespace sorvane
