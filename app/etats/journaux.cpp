#include "app/etats/journaux.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace sorvane::etats {

namespace {

void ajouter(ClauseSql& a, const ClauseSql& b) { a.params.insert(a.params.end(), b.params.begin(), b.params.end()); }

ClauseSql union_journal(int64_t societe_id, int64_t journal_id, const ClauseSql& periode) {
  const std::string p = periode.sql;
  ClauseSql r;
  r.sql =
      "SELECT e.date_ecriture AS jour, e.libelle AS libelle_ecriture, c.numero AS compte, l.libelle AS libelle_ligne, "
      "COALESCE(l.piece_1, '') AS piece_1, COALESCE(l.piece_2, '') AS piece_2, COALESCE(l.debit, 0) AS debit, "
      "COALESCE(l.credit, 0) AS credit, e.id AS ecriture_id, COALESCE(l.ordre, 0) AS ordre, l.id AS ligne_id "
      "FROM ecriture_lignes l JOIN ecritures e ON e.id = l.ecriture_id JOIN comptes c ON c.id = l.compte_id "
      "WHERE e.societe_id = ? AND e.journal_id = ? AND " +
      p +
      " UNION ALL SELECT e.date_ecriture, e.libelle, c.numero, e.libelle, COALESCE(e.numero_piece, ''), '', e.montant, "
      "0, e.id, 1, 0 FROM ecritures e JOIN comptes c ON c.id = e.compte_debit_id "
      "WHERE e.societe_id = ? AND e.journal_id = ? AND " +
      p +
      " UNION ALL SELECT e.date_ecriture, e.libelle, c.numero, e.libelle, COALESCE(e.numero_piece, ''), '', 0, "
      "e.montant, e.id, 2, 0 FROM ecritures e JOIN comptes c ON c.id = e.compte_credit_id "
      "WHERE e.societe_id = ? AND e.journal_id = ? AND " +
      p;
  for (int i = 0; i < 3; ++i) {
    r.params.push_back(societe_id);
    r.params.push_back(journal_id);
    ajouter(r, periode);
  }
  return r;
}

}  // namespace

EditionJournaux construire_journaux(db::Connexion& c, int64_t societe_id, const web::MultiDict& args,
                                   const std::optional<Exercice>& exercice_actif,
                                   const std::vector<Journal>& journaux_societe) {
  EditionJournaux ed;
  ed.periode = resoudre_filtres_periode(c, societe_id, args, exercice_actif);
  std::vector<int64_t> choisis;
  for (const auto& v : args.toutes("journaux"))
    if (!v.empty() && v.size() <= 18 && std::all_of(v.begin(), v.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
      choisis.push_back(std::stoll(v));
  if (choisis.empty())
    for (const auto& j : journaux_societe) choisis.push_back(j.id);
  ed.conditions = conditions_periode_par_exercice(c, societe_id, ed.periode.exercice_ids, ed.periode.date_debut,
                                                  ed.periode.date_fin);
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
  nlohmann::json ids = nlohmann::json::array();
  for (auto id : choisis) ids.push_back(std::to_string(id));
  ed.filtres = filtres_formulaire(args, ed.periode, {{"journaux", ids}});
  return ed;
}

std::vector<LigneJournal> lignes_journal(db::Connexion& c, int64_t societe_id, const EditionJournaux& ed,
                                         int64_t journal_id, const std::optional<LigneJournal>& apres,
                                         int64_t limite, int64_t decalage) {
  auto u = union_journal(societe_id, journal_id, clause_periode(ed.conditions, "e.exercice_id", "e.date_ecriture"));
  std::string sql = "SELECT * FROM (" + u.sql + ") x";
  if (apres) {
    sql += " WHERE (jour > ? OR (jour = ? AND (ecriture_id > ? OR (ecriture_id = ? AND (ordre > ? OR (ordre = ? AND "
           "ligne_id > ?))))))";
    u.params.insert(u.params.end(), {db::Valeur(apres->date), db::Valeur(apres->date), apres->ecriture_id,
                                     apres->ecriture_id, apres->ordre, apres->ordre, apres->ligne_id});
  }
  sql += " ORDER BY jour, ecriture_id, ordre, ligne_id LIMIT ? OFFSET ?";
  u.params.push_back(limite);
  u.params.push_back(decalage);
  std::vector<LigneJournal> r;
  for (const auto& l : c.lignes(sql, u.params)) {
    LigneJournal j;
    j.date = l.get<Date>(0);
    j.libelle_ecriture = l.get<std::string>(1);
    j.compte = l.get<std::string>(2);
    j.libelle_ligne = l.get<std::optional<std::string>>(3).value_or("");
    j.piece_1 = l.get<std::string>(4);
    j.piece_2 = l.get<std::string>(5);
    j.debit = l.get<Montant>(6);
    j.credit = l.get<Montant>(7);
    j.ecriture_id = l.get<int64_t>(8);
    j.ordre = l.get<int64_t>(9);
    j.ligne_id = l.get<int64_t>(10);
    r.push_back(std::move(j));
  }
  return r;
}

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
      if (static_cast<int64_t>(lignes.size()) < tranche) break;
      derniere = lignes.back();
    }
  }
}

}  // namespace sorvane::etats
