/*
 * Builds the edition of a société's accounting journals over a period, first the chosen journals
 * with their totals, then their lines a page or a slice at a time. construire_journaux keeps the
 * period conditions and the line count of each journal in the edition, and the readers work from
 * that object. page_journaux and parcourir_journaux both go through lignes_journal, the first
 * entering a journal by a number of lines to skip, the second resuming after the last line it
 * received. Both ways rely on the single order defined by avant.
 */
#include "app/etats/journaux.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

namespace sorvane::etats {

namespace {

// A line's place in the edition: date, entry, position in the entry, line.
bool avant(const LigneJournal& a, const LigneJournal& b) {
  // The line id settles equal positions within an entry. Resuming relies on this being a strict
  // order: a line does not come before itself, so the last one delivered is not delivered again.
  return std::tie(a.date, a.ecriture_id, a.ordre, a.ligne_id) < std::tie(b.date, b.ecriture_id, b.ordre, b.ligne_id);
}

// The first day of the journal's lines to read to skip `decalage` of them, and how many of that
// day's lines remain to skip: the lines per day come from the daily movements (one row per
// account and day), so the days before are never read.
std::pair<std::optional<Date>, int64_t> jour_du_decalage(db::Connexion& c, int64_t societe_id, int64_t journal_id,
                                                         const std::vector<ConditionPeriode>& conditions,
                                                         int64_t decalage) {
  auto periode = clause_periode(conditions, "exercice_id", "date_mouvement");
  db::Params params{societe_id, journal_id};
  params.insert(params.end(), periode.params.begin(), periode.params.end());
  for (const auto& l : c.lignes("SELECT date_mouvement, SUM(nb_lignes) FROM mouvements_journaliers WHERE societe_id = ? "
                                "AND journal_id = ? AND " + periode.sql + " GROUP BY date_mouvement ORDER BY date_mouvement",
                                params)) {
    const int64_t n = l.get<int64_t>(1);
    // The offset is used up day by day. With days of 10, 5 and 8 lines and 12 to skip, the first
    // day leaves 2, which is less than 5, so reading starts on the second day with 2 lines to
    // skip. An offset of exactly 10 starts on that same day with none.
    if (decalage < n) return {l.get<Date>(0), decalage};
    decalage -= n;
  }
  return {std::nullopt, 0};
}

}  // namespace

OptionsJournaux options_journaux(db::Connexion& c, int64_t societe_id, const web::MultiDict& args,
                                 const std::optional<Exercice>& exercice_actif,
                                 const std::vector<Journal>& journaux_societe) {
  OptionsJournaux o;
  auto& choisis = o.journaux;
  // Only strings of 1 to 18 digits are taken, so std::stoll can neither throw nor overflow 64
  // bits; other values are dropped silently.
  for (const auto& v : args.toutes("journaux"))
    if (!v.empty() && v.size() <= 18 && std::all_of(v.begin(), v.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
      choisis.push_back(std::stoll(v));
  if (choisis.empty())
    for (const auto& j : journaux_societe) choisis.push_back(j.id);
  nlohmann::json ids = nlohmann::json::array();
  for (auto id : choisis) ids.push_back(std::to_string(id));
  o.periode = options_periode(c, societe_id, args, exercice_actif, {{"journaux", ids}});
  return o;
}

EditionJournaux construire_journaux(db::Connexion& c, int64_t societe_id, const OptionsJournaux& o,
                                   const std::vector<Journal>& journaux_societe) {
  EditionJournaux ed;
  ed.periode = o.periode.periode;
  const auto& choisis = o.journaux;
  ed.conditions = conditions_periode_par_exercice(c, societe_id, ed.periode.exercice_ids, ed.periode.date_debut,
                                                  ed.periode.date_fin);
  // The set absorbs an id requested twice. The loop below follows journaux_societe, which gives
  // the order of the edition, and an id absent from that list selects nothing.
  std::set<int64_t> voulus(choisis.begin(), choisis.end());
  if (!ed.conditions.empty() && !voulus.empty()) {
    auto source = mouvements_periode(societe_id, ed.conditions);
    ClauseSql q{"SELECT m.journal_id, SUM(m.debit), SUM(m.credit), SUM(m.nb_lignes) FROM " + source.sql +
                    " m GROUP BY m.journal_id HAVING SUM(m.nb_lignes) > 0",
                source.params};
    std::map<int64_t, db::Ligne> sommes;
    for (auto& l : c.lignes(q.sql, q.params)) sommes.emplace(l.get<int64_t>(0), l);
    for (const auto& j : journaux_societe) {
      if (!voulus.count(j.id)) continue;
      auto it = sommes.find(j.id);
      if (it == sommes.end()) continue;
      JournalEdition je{j.id, j.code, j.libelle, it->second.get<Montant>(1), it->second.get<Montant>(2),
                        it->second.get<int64_t>(3)};
      ed.nb_lignes += je.nb_lignes;
      ed.journaux.push_back(std::move(je));
    }
  }
  ed.filtres = o.periode.filtres;
  return ed;
}

// With `apres`, reading resumes after that line and `decalage` is ignored. For a positive
// `limite`, fewer lines in return mean that the journal is exhausted, which parcourir_journaux
// uses to stop.
std::vector<LigneJournal> lignes_journal(db::Connexion& c, int64_t societe_id, const EditionJournaux& ed,
                                         int64_t journal_id, const std::optional<LigneJournal>& apres,
                                         int64_t limite, int64_t decalage) {
  std::vector<LigneJournal> r;
  if (limite <= 0 || ed.conditions.empty()) return r;
  // The entries are read in slices along the index (société, year, journal, date), from the
  // first day to read on, and their lines fetched by entry: sorting the period's lines whole at
  // each page cost as much as the period held.
  std::optional<Date> depuis;
  int64_t depuis_id = 0, a_sauter = 0;
  if (apres) {
    // Reading restarts at the entry of `apres` itself, not at the next one, because the limit may
    // have cut that entry between two of its lines.
    depuis = apres->date;
    depuis_id = apres->ecriture_id;
  } else if (decalage > 0) {
    auto [jour, reste] = jour_du_decalage(c, societe_id, journal_id, ed.conditions, decalage);
    if (!jour) return r;
    // The id bound stays at 0, so the day is read whole and the lines to skip are counted from its
    // first entry.
    depuis = jour;
    a_sauter = reste;
  }
  auto periode = clause_periode(ed.conditions, "e.exercice_id", "e.date_ecriture");
  // Counted in entries, not lines. A limit of 20 with 100 lines to skip reads 120 entries at a
  // time; a limit of 20000 is held to 2000 and may take several rounds.
  const int64_t tranche = std::clamp<int64_t>(limite + a_sauter, 50, 2000);
  while (static_cast<int64_t>(r.size()) < limite) {
    std::string sql =
        "SELECT e.id, e.date_ecriture, e.libelle, COALESCE(e.numero_piece, ''), e.montant, cd.numero, cc.numero "
        "FROM ecritures e LEFT JOIN comptes cd ON cd.id = e.compte_debit_id LEFT JOIN comptes cc ON cc.id = "
        "e.compte_credit_id WHERE e.societe_id = ? AND e.journal_id = ? AND " + periode.sql;
    db::Params params{societe_id, journal_id};
    params.insert(params.end(), periode.params.begin(), periode.params.end());
    if (depuis) {
      // Both date tests are needed: starting from 5 March and id 12, an entry of 3 March with id
      // 40 would pass the bracketed test alone, since ids need not follow dates.
      sql += " AND e.date_ecriture >= ? AND (e.date_ecriture > ? OR e.id >= ?)";
      params.insert(params.end(), {db::Valeur(*depuis), db::Valeur(*depuis), depuis_id});
    }
    sql += " ORDER BY e.date_ecriture, e.id LIMIT ?";
    params.push_back(tranche);
    struct Entree {
      int64_t id;
      Date date;
      std::string libelle, piece;
      Montant montant;
      std::optional<std::string> debit, credit;
      std::vector<LigneJournal> lignes;
    };
    std::vector<Entree> entrees;
    std::map<int64_t, std::size_t> position;
    for (const auto& l : c.lignes(sql, params)) {
      position[l.get<int64_t>(0)] = entrees.size();
      entrees.push_back({l.get<int64_t>(0), l.get<Date>(1), l.get<std::string>(2), l.get<std::string>(3),
                         l.get<Montant>(4), l.get<std::optional<std::string>>(5), l.get<std::optional<std::string>>(6), {}});
    }
    if (entrees.empty()) break;
    // Their lines, a few hundred entries per statement.
    for (std::size_t debut = 0; debut < entrees.size(); debut += 500) {
      std::string in;
      db::Params ids;
      for (std::size_t i = debut; i < std::min(entrees.size(), debut + 500); ++i) {
        in += in.empty() ? "?" : ", ?";
        ids.push_back(entrees[i].id);
      }
      for (const auto& l : c.lignes("SELECT l.ecriture_id, c.numero, l.libelle, COALESCE(l.piece_1, ''), "
                                    "COALESCE(l.piece_2, ''), COALESCE(l.debit, 0), COALESCE(l.credit, 0), "
                                    "COALESCE(l.ordre, 0), l.id FROM ecriture_lignes l JOIN comptes c ON c.id = "
                                    "l.compte_id WHERE l.ecriture_id IN (" + in + ")",
                                    ids)) {
        auto& e = entrees[position.at(l.get<int64_t>(0))];
        LigneJournal j;
        j.compte = l.get<std::string>(1);
        j.libelle_ligne = l.get<std::optional<std::string>>(2).value_or("");
        j.piece_1 = l.get<std::string>(3);
        j.piece_2 = l.get<std::string>(4);
        j.debit = l.get<Montant>(5);
        j.credit = l.get<Montant>(6);
        j.ordre = l.get<int64_t>(7);
        j.ligne_id = l.get<int64_t>(8);
        e.lignes.push_back(std::move(j));
      }
    }
    for (auto& e : entrees) {
      // The older two-account form reads as its debit line then its credit line.
      auto cote = [&](const std::optional<std::string>& compte, int64_t ordre, Montant d, Montant cr) {
        if (!compte) return;
        LigneJournal j;
        j.compte = *compte;
        j.libelle_ligne = e.libelle;
        j.piece_1 = e.piece;
        j.debit = d;
        j.credit = cr;
        j.ordre = ordre;
        e.lignes.push_back(std::move(j));
      };
      cote(e.debit, 1, e.montant, Montant{});
      cote(e.credit, 2, Montant{}, e.montant);
      // The date and entry id must be set before the comparison with `apres` below, which looks at
      // them first.
      for (auto& j : e.lignes) {
        j.date = e.date;
        j.libelle_ecriture = e.libelle;
        j.ecriture_id = e.id;
      }
      std::sort(e.lignes.begin(), e.lignes.end(), avant);
      for (auto& j : e.lignes) {
        if (apres && !avant(*apres, j)) continue;
        // The offset counts lines in edition order, so skipping has to come after the sort.
        if (a_sauter > 0) {
          --a_sauter;
          continue;
        }
        if (static_cast<int64_t>(r.size()) < limite) r.push_back(std::move(j));
      }
    }
    // A slice that is not full was the last. Otherwise the next starts on the same date at the id
    // after the last one read, so entries sharing a day are neither lost nor repeated.
    if (static_cast<int64_t>(entrees.size()) < tranche) break;
    depuis = entrees.back().date;
    depuis_id = entrees.back().id + 1;
  }
  return r;
}

// Each block points into `ed.journaux`, so the edition must outlive the blocks and its list must
// stay unchanged.
std::vector<BlocJournal> page_journaux(db::Connexion& c, int64_t societe_id, const EditionJournaux& ed, int64_t page,
                                       int64_t taille) {
  std::vector<BlocJournal> blocs;
  if (page < 1 || taille < 1) return blocs;
  int64_t debut = (page - 1) * taille, reste = taille, cumul = 0;
  for (const auto& j : ed.journaux) {
    if (reste <= 0) break;
    if (cumul + j.nb_lignes <= debut) {
      cumul += j.nb_lignes;
      continue;
    }
    // With journals of 30 and 50 lines, page 2 of 20 skips 20 in the first journal and takes its
    // last 10 (20 + 10 reaches 30, so `dernier` is true), then takes the first 10 of the second
    // with no offset.
    int64_t decalage = std::max<int64_t>(0, debut - cumul);
    BlocJournal b{&j, decalage > 0, false, lignes_journal(c, societe_id, ed, j.id, std::nullopt, reste, decalage)};
    b.dernier = decalage + static_cast<int64_t>(b.lignes.size()) >= j.nb_lignes;
    reste -= static_cast<int64_t>(b.lignes.size());
    cumul += j.nb_lignes;
    blocs.push_back(std::move(b));
  }
  return blocs;
}

void parcourir_journaux(db::Connexion& c, int64_t societe_id, const EditionJournaux& ed,
                        const std::function<void(const JournalEdition&, const LigneJournal&)>& f, int64_t tranche) {
  for (const auto& j : ed.journaux) {
    std::optional<LigneJournal> derniere;
    while (true) {
      auto lignes = lignes_journal(c, societe_id, ed, j.id, derniere, tranche);
      for (const auto& l : lignes) f(j, l);
      // A journal whose line count is an exact multiple of the slice costs one more read, which
      // returns nothing and ends the loop.
      if (static_cast<int64_t>(lignes.size()) < tranche) break;
      derniere = lignes.back();
    }
  }
}

}  // namespace sorvane::etats
