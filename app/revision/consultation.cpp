#include "app/revision/consultation.hpp"

#include <algorithm>
#include <charconv>
#include <set>
#include <unordered_map>

#include "app/db/mapper.hpp"
#include "app/utils_exercice.hpp"

namespace sorvane::revision {

namespace {

db::Params avec(db::Params base, const db::Params& suite) {
  base.insert(base.end(), suite.begin(), suite.end());
  return base;
}

// The fiscal year an opening entry carries forward: the integer between "AN-" and the next "-".
std::optional<int64_t> origine_an(const std::string& piece) {
  auto debut = piece.find('-');
  if (debut == std::string::npos) return std::nullopt;
  auto fin = piece.find('-', debut + 1);
  std::string t = piece.substr(debut + 1, fin == std::string::npos ? std::string::npos : fin - debut - 1);
  auto blanc = [](char ch) { return ch == ' ' || ch == '\t'; };
  while (!t.empty() && blanc(t.front())) t.erase(t.begin());
  while (!t.empty() && blanc(t.back())) t.pop_back();
  int64_t v = 0;
  auto [ptr, err] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || err != std::errc() || ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<DonneesConsultation> donnees_consultation_compte(db::Connexion& c, int64_t societe_id, int64_t compte_id,
                                                               const std::vector<int64_t>& exercice_ids_sel,
                                                               std::optional<int64_t> exercice_id_principal,
                                                               const std::string& filtre_lettrage) {
  const auto p = db::Portee::societe(societe_id);
  auto compte = db::charger<Compte>(c, p, compte_id);
  if (!compte) return std::nullopt;
  DonneesConsultation d;
  d.compte = *compte;
  d.filtre_lettrage = filtre_lettrage;
  d.labels = get_labels_exercices(c, societe_id);
  d.tous_exercices = db::lister<Exercice>(c, p, {}, {}, "date_debut DESC, id DESC");
  std::map<int64_t, const Exercice*> par_id;
  for (const auto& e : d.tous_exercices) par_id[e.id] = &e;

  d.exercice_ids_sel = exercice_ids_sel;
  for (const auto& e : d.tous_exercices)
    if (std::find(exercice_ids_sel.begin(), exercice_ids_sel.end(), e.id) != exercice_ids_sel.end())
      d.exercices_selectionnes.push_back(e);
  if (d.exercices_selectionnes.empty() && !d.tous_exercices.empty()) {
    const Exercice* defaut = &d.tous_exercices.front();
    if (exercice_id_principal && par_id.count(*exercice_id_principal)) defaut = par_id[*exercice_id_principal];
    d.exercices_selectionnes = {*defaut};
    d.exercice_ids_sel = {defaut->id};
  }
  if (!d.exercices_selectionnes.empty()) d.exercice = d.exercices_selectionnes.front();
  if (exercice_id_principal) d.comment = note_revision(c, p, *exercice_id_principal, compte_id);
  d.comptes_list = db::lister<Compte>(c, p, "est_actif = ?", {true}, "numero");
  d.journaux_list = db::lister<Journal>(c, p, "est_actif = ?", {true}, "code");

  // An entry is in scope when it belongs to a selected year and its date lies in that year.
  std::string periode;
  db::Params pp;
  std::set<int64_t> deja;
  for (int64_t id : d.exercice_ids_sel) {
    auto it = par_id.find(id);
    if (it == par_id.end() || !deja.insert(id).second) continue;
    periode += std::string(periode.empty() ? "" : " OR ") + "(e.exercice_id = ? AND e.date_ecriture BETWEEN ? AND ?)";
    pp.insert(pp.end(), {id, db::date_vers_texte(it->second->date_debut), db::date_vers_texte(it->second->date_fin)});
  }
  if (periode.empty()) return d;
  std::string filtre;
  if (filtre_lettrage == "lettrees") filtre = " AND X.lettrage IS NOT NULL AND X.lettrage <> ''";
  if (filtre_lettrage == "non_lettrees") filtre = " AND (X.lettrage IS NULL OR X.lettrage = '')";
  auto filtre_sur = [&](const char* alias) {
    std::string f = filtre;
    for (auto pos = f.find("X."); pos != std::string::npos; pos = f.find("X.", pos)) f.replace(pos, 1, alias);
    return f;
  };

  std::unordered_map<int64_t, std::string> codes_journaux;
  for (const auto& l : c.lignes("SELECT id, code FROM journaux WHERE societe_id = ?", {societe_id}))
    codes_journaux[l.get<int64_t>(0)] = l.get<std::string>(1);
  const std::string entete =
      "e.id, e.date_ecriture, e.journal_id, e.exercice_id, e.numero_piece, e.flag_type, e.flag_compte_id, ";

  auto lire_entete = [&](const db::Ligne& r, LigneConsultation& l) {
    l.ecriture_id = r.get<int64_t>(0);
    l.date = r.get<std::chrono::year_month_day>(1);
    l.journal_id = r.get<int64_t>(2);
    l.exercice_id = r.get<int64_t>(3);
    l.numero_piece = r.get<std::optional<std::string>>(4);
    l.flag_type = r.get<std::optional<std::string>>(5);
    l.flag_compte_id = r.get<std::optional<int64_t>>(6);
    auto j = codes_journaux.find(l.journal_id);
    if (j != codes_journaux.end()) l.journal_code = j->second;
    l.est_an = j != codes_journaux.end() && l.journal_code == "AN" && l.numero_piece &&
               l.numero_piece->rfind("AN-", 0) == 0;
    auto ex = par_id.find(l.exercice_id);
    l.est_cloturee = ex != par_id.end() && ex->second->est_cloture.value_or(false);
  };
  // A later year's opening entry is hidden when the year it carries forward is shown itself.
  auto redondante = [&](const LigneConsultation& l) {
    if (!l.est_an || !l.numero_piece) return false;
    auto o = origine_an(*l.numero_piece);
    return o && std::find(d.exercice_ids_sel.begin(), d.exercice_ids_sel.end(), *o) != d.exercice_ids_sel.end();
  };

  std::vector<LigneConsultation> multi;
  std::set<int64_t> ecritures_multi;
  for (const auto& r : c.lignes("SELECT " + entete +
                                    "l.id, l.libelle, l.piece_1, l.piece_2, l.echeance, l.debit, l.credit, l.lettrage, e.piece_jointe "
                                    "FROM ecriture_lignes l JOIN ecritures e ON e.id = l.ecriture_id "
                                    "WHERE l.compte_id = ? AND e.societe_id = ? AND (" + periode + ")" + filtre_sur("l") +
                                    " ORDER BY e.date_ecriture, l.ordre, l.id",
                                avec({compte_id, societe_id}, pp))) {
    LigneConsultation l;
    lire_entete(r, l);
    if (redondante(l)) continue;
    l.is_multi = true;
    l.ligne_id = r.get<int64_t>(7);
    l.libelle = r.get<std::optional<std::string>>(8).value_or("");
    l.piece_1 = r.get<std::optional<std::string>>(9);
    l.piece_2 = r.get<std::optional<std::string>>(10);
    l.echeance = r.get<std::optional<std::chrono::year_month_day>>(11);
    l.debit = r.get<std::optional<Montant>>(12).value_or(Montant{});
    l.credit = r.get<std::optional<Montant>>(13).value_or(Montant{});
    l.lettrage = r.get<std::optional<std::string>>(14);
    l.piece_jointe = !r.get<std::optional<std::string>>(15).value_or("").empty();
    ecritures_multi.insert(l.ecriture_id);
    multi.push_back(std::move(l));
  }
  std::vector<LigneConsultation> simples;
  for (const auto& r : c.lignes("SELECT " + entete +
                                    "e.libelle, e.compte_debit_id, e.montant, e.lettrage, e.piece_jointe FROM ecritures e "
                                    "WHERE (e.compte_debit_id = ? OR e.compte_credit_id = ?) AND e.societe_id = ? AND (" +
                                    periode + ")" + filtre_sur("e") + " ORDER BY e.date_ecriture, e.id",
                                avec({compte_id, compte_id, societe_id}, pp))) {
    LigneConsultation l;
    lire_entete(r, l);
    if (redondante(l) || ecritures_multi.count(l.ecriture_id)) continue;
    l.libelle = r.get<std::string>(7);
    l.piece_1 = l.numero_piece;
    const bool au_debit = r.get<std::optional<int64_t>>(8) == compte_id;
    const Montant montant = r.get<Montant>(9);
    (au_debit ? l.debit : l.credit) = montant;
    l.lettrage = r.get<std::optional<std::string>>(10);
    l.piece_jointe = !r.get<std::optional<std::string>>(11).value_or("").empty();
    simples.push_back(std::move(l));
  }

  // Display order: by date, simple entries before lines on one date; the balance runs in it.
  d.lignes = std::move(simples);
  d.lignes.insert(d.lignes.end(), std::make_move_iterator(multi.begin()), std::make_move_iterator(multi.end()));
  std::stable_sort(d.lignes.begin(), d.lignes.end(), [](const auto& a, const auto& b) { return a.date < b.date; });
  const bool sens_debit = compte->type_compte == "Actif" || compte->type_compte == "Charge";
  Montant solde;
  for (auto& l : d.lignes) {
    solde += sens_debit ? l.debit - l.credit : l.credit - l.debit;
    l.solde = solde;
    d.total_debit += l.debit;
    d.total_credit += l.credit;
    (l.lettree() ? d.total_lettree : d.total_non_lettree) += l.debit - l.credit;
  }

  // Counts: a few grouped queries driven by the annexes of the period, whatever the ledger's size.
  std::unordered_map<int64_t, int64_t> pj_par_ecriture, docs_par_ecriture, com_par_ligne, com_par_ecriture;
  auto compter = [&](std::unordered_map<int64_t, int64_t>& dans, const std::string& sql, int fois = 1) {
    db::Params ps;
    for (int i = 0; i < fois; ++i) ps = avec(avec(ps, {societe_id}), pp);
    for (const auto& r : c.lignes(sql, ps)) dans[r.get<int64_t>(0)] += r.get<int64_t>(1);
  };
  compter(pj_par_ecriture,
          "SELECT l.ecriture_id, COUNT(*) FROM ligne_pieces_jointes pj JOIN ecriture_lignes l ON l.id = pj.ligne_id "
          "JOIN ecritures e ON e.id = l.ecriture_id WHERE e.societe_id = ? AND (" + periode + ") GROUP BY l.ecriture_id");
  compter(pj_par_ecriture,
          "SELECT pj.ecriture_id, COUNT(*) FROM ligne_pieces_jointes pj JOIN ecritures e ON e.id = pj.ecriture_id "
          "WHERE pj.ligne_id IS NULL AND e.societe_id = ? AND (" + periode + ") GROUP BY pj.ecriture_id");
  // Documents: the direct one and the linked ones, each once.
  compter(docs_par_ecriture,
          "SELECT x.eid, COUNT(DISTINCT x.did) FROM (SELECT e.id AS eid, e.document_id AS did FROM ecritures e "
          "JOIN documents dd ON dd.id = e.document_id WHERE e.societe_id = ? AND (" + periode + ") UNION "
          "SELECT ed.ecriture_id, ed.document_id FROM ecriture_documents ed JOIN documents dd ON dd.id = ed.document_id "
          "JOIN ecritures e ON e.id = ed.ecriture_id WHERE e.societe_id = ? AND (" + periode + ")) x GROUP BY x.eid",
          2);
  compter(com_par_ligne,
          "SELECT cm.ligne_id, COUNT(*) FROM ligne_commentaires cm JOIN ecriture_lignes l ON l.id = cm.ligne_id "
          "JOIN ecritures e ON e.id = l.ecriture_id WHERE l.compte_id = " + std::to_string(compte_id) +
              " AND e.societe_id = ? AND (" + periode + ") GROUP BY cm.ligne_id");
  compter(com_par_ecriture,
          "SELECT cm.ecriture_id, COUNT(*) FROM ligne_commentaires cm JOIN ecritures e ON e.id = cm.ecriture_id "
          "WHERE cm.ligne_id IS NULL AND e.societe_id = ? AND (" + periode + ") GROUP BY cm.ecriture_id");
  for (auto& l : d.lignes) {
    auto pj = pj_par_ecriture.find(l.ecriture_id);
    auto docs = docs_par_ecriture.find(l.ecriture_id);
    const int64_t nb_docs = docs == docs_par_ecriture.end() ? 0 : docs->second;
    // The former single file counts only for an entry without any document.
    l.nb_pj = (pj == pj_par_ecriture.end() ? 0 : pj->second) + nb_docs + (nb_docs == 0 && l.piece_jointe ? 1 : 0);
    auto& par = l.ligne_id ? com_par_ligne : com_par_ecriture;
    auto cm = par.find(l.ligne_id.value_or(l.ecriture_id));
    l.nb_comments = cm == par.end() ? 0 : cm->second;
  }
  return d;
}

std::optional<Ecriture> resoudre_ecriture_pour_ligne(db::Connexion& c, const db::Portee& p, const std::string& type_,
                                                     int64_t obj_id) {
  if (type_ == "ligne") {
    auto l = db::charger<EcritureLigne>(c, p, obj_id);
    if (!l) return std::nullopt;
    return db::charger<Ecriture>(c, p, l->ecriture_id);
  }
  return db::charger<Ecriture>(c, p, obj_id);
}

bool verifier_acces_ecriture(const std::optional<Ecriture>& e, int64_t societe_attendue) {
  return e && e->societe_id == societe_attendue;
}

}  // namespace sorvane::revision
