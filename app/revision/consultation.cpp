#include "app/revision/consultation.hpp"

#include <algorithm>
#include <charconv>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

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

  auto lire_entete = [&](const db::LigneLue& r, LigneConsultation& l) {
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

  // The rows are read in place as the database hands them over, unsorted: their order is made
  // here, on keys that are unique, which gives the same order as sorting in SQL at a fraction of
  // its cost. Each row also brings its entry's direct document (when that document exists).
  const int64_t ordre_nul = db::entier_du_nul_en_tri(c.dialecte());
  struct Cle {
    std::chrono::year_month_day date;
    int64_t ordre, id;
    std::size_t position;
  };
  auto par_cle = [](const Cle& a, const Cle& b) {
    return std::tie(a.date, a.ordre, a.id) < std::tie(b.date, b.ordre, b.id);
  };
  std::vector<LigneConsultation> multi;
  std::vector<Cle> cles_multi;
  std::vector<std::optional<int64_t>> document_multi;
  std::unordered_set<int64_t> ecritures_multi;
  c.parcourir("SELECT " + entete +
                  "l.id, l.libelle, l.piece_1, l.piece_2, l.echeance, l.debit, l.credit, l.lettrage, e.piece_jointe, "
                  "l.ordre, dd.id "
                  // The account's lines first, from their index, then their entries (CROSS JOIN keeps
                  // that order on SQLite), rather than every entry of the period.
                  "FROM ecriture_lignes l CROSS JOIN ecritures e LEFT JOIN documents dd ON dd.id = e.document_id "
                  "WHERE e.id = l.ecriture_id AND l.societe_id = ? AND l.compte_id = ? AND e.societe_id = ? AND (" +
                  periode + ")" + filtre_sur("l"),
              avec({societe_id, compte_id, societe_id}, pp), [&](const db::LigneLue& r) {
    LigneConsultation l;
    lire_entete(r, l);
    if (redondante(l)) return;
    l.is_multi = true;
    l.ligne_id = r.get<int64_t>(7);
    l.libelle = r.get<std::optional<std::string>>(8).value_or("");
    l.piece_1 = r.get<std::optional<std::string>>(9);
    l.piece_2 = r.get<std::optional<std::string>>(10);
    l.echeance = r.get<std::optional<std::chrono::year_month_day>>(11);
    l.debit = r.get<std::optional<Montant>>(12).value_or(Montant{});
    l.credit = r.get<std::optional<Montant>>(13).value_or(Montant{});
    l.lettrage = r.get<std::optional<std::string>>(14);
    l.piece_jointe = !r.vue(15).empty();
    ecritures_multi.insert(l.ecriture_id);
    cles_multi.push_back({l.date, r.get<std::optional<int64_t>>(16).value_or(ordre_nul), *l.ligne_id, multi.size()});
    document_multi.push_back(r.get<std::optional<int64_t>>(17));
    multi.push_back(std::move(l));
  });
  std::vector<LigneConsultation> simples;
  std::vector<Cle> cles_simples;
  std::vector<std::optional<int64_t>> document_simples;
  c.parcourir("SELECT " + entete +
                  "e.libelle, e.compte_debit_id, e.montant, e.lettrage, e.piece_jointe, dd.id FROM ecritures e "
                  "LEFT JOIN documents dd ON dd.id = e.document_id "
                  "WHERE (e.compte_debit_id = ? OR e.compte_credit_id = ?) AND e.societe_id = ? AND (" +
                  periode + ")" + filtre_sur("e"),
              avec({compte_id, compte_id, societe_id}, pp), [&](const db::LigneLue& r) {
    LigneConsultation l;
    lire_entete(r, l);
    if (redondante(l) || ecritures_multi.count(l.ecriture_id)) return;
    l.libelle = r.get<std::string>(7);
    l.piece_1 = l.numero_piece;
    const bool au_debit = r.get<std::optional<int64_t>>(8) == compte_id;
    const Montant montant = r.get<Montant>(9);
    (au_debit ? l.debit : l.credit) = montant;
    l.lettrage = r.get<std::optional<std::string>>(10);
    l.piece_jointe = !r.vue(11).empty();
    cles_simples.push_back({l.date, 0, l.ecriture_id, simples.size()});
    document_simples.push_back(r.get<std::optional<int64_t>>(12));
    simples.push_back(std::move(l));
  });

  // Display order: lines by date, `ordre` and id; simple entries by date and id, before the lines
  // of their date. The balance runs in it.
  std::sort(cles_multi.begin(), cles_multi.end(), par_cle);
  std::sort(cles_simples.begin(), cles_simples.end(), par_cle);
  d.lignes.reserve(simples.size() + multi.size());
  std::vector<std::optional<int64_t>> document_direct;
  document_direct.reserve(simples.size() + multi.size());
  for (std::size_t i = 0, j = 0; i < cles_simples.size() || j < cles_multi.size();) {
    const bool ligne = j < cles_multi.size() && (i == cles_simples.size() || cles_multi[j].date < cles_simples[i].date);
    const std::size_t k = ligne ? cles_multi[j++].position : cles_simples[i++].position;
    d.lignes.push_back(std::move(ligne ? multi[k] : simples[k]));
    document_direct.push_back(ligne ? document_multi[k] : document_simples[k]);
  }
  const bool sens_debit = compte->type_compte == "Actif" || compte->type_compte == "Charge";
  Montant solde;
  for (auto& l : d.lignes) {
    solde += sens_debit ? l.debit - l.credit : l.credit - l.debit;
    l.solde = solde;
    d.total_debit += l.debit;
    d.total_credit += l.credit;
    (l.lettree() ? d.total_lettree : d.total_non_lettree) += l.debit - l.credit;
  }

  // Counts: a few grouped queries over the annexes of the period, each starting from the annex
  // table, which holds few rows, then its lines and entries (CROSS JOIN keeps that order on
  // SQLite), rather than from every entry of the period.
  std::unordered_map<int64_t, int64_t> pj_par_ecriture, com_par_ligne, com_par_ecriture;
  auto compter = [&](std::unordered_map<int64_t, int64_t>& dans, const std::string& sql) {
    c.parcourir(sql, avec({societe_id}, pp), [&](const db::LigneLue& r) { dans[r.get<int64_t>(0)] += r.get<int64_t>(1); });
  };
  compter(pj_par_ecriture,
          "SELECT l.ecriture_id, COUNT(*) FROM ligne_pieces_jointes pj CROSS JOIN ecriture_lignes l CROSS JOIN ecritures e "
          "WHERE l.id = pj.ligne_id AND e.id = l.ecriture_id AND e.societe_id = ? AND (" + periode + ") GROUP BY l.ecriture_id");
  compter(pj_par_ecriture,
          "SELECT pj.ecriture_id, COUNT(*) FROM ligne_pieces_jointes pj CROSS JOIN ecritures e "
          "WHERE e.id = pj.ecriture_id AND pj.ligne_id IS NULL AND e.societe_id = ? AND (" + periode + ") GROUP BY pj.ecriture_id");
  compter(com_par_ligne,
          "SELECT cm.ligne_id, COUNT(*) FROM ligne_commentaires cm CROSS JOIN ecriture_lignes l CROSS JOIN ecritures e "
          "WHERE l.id = cm.ligne_id AND e.id = l.ecriture_id AND l.compte_id = " + std::to_string(compte_id) +
              " AND e.societe_id = ? AND (" + periode + ") GROUP BY cm.ligne_id");
  compter(com_par_ecriture,
          "SELECT cm.ecriture_id, COUNT(*) FROM ligne_commentaires cm CROSS JOIN ecritures e "
          "WHERE e.id = cm.ecriture_id AND cm.ligne_id IS NULL AND e.societe_id = ? AND (" + periode + ") GROUP BY cm.ecriture_id");
  // Documents: the direct one and the linked ones, each once.
  std::unordered_map<int64_t, std::vector<int64_t>> documents_lies;
  c.parcourir("SELECT DISTINCT ed.ecriture_id, ed.document_id FROM ecriture_documents ed CROSS JOIN ecritures e "
              "JOIN documents dd ON dd.id = ed.document_id "
              "WHERE e.id = ed.ecriture_id AND e.societe_id = ? AND (" + periode + ")",
              avec({societe_id}, pp),
              [&](const db::LigneLue& r) { documents_lies[r.get<int64_t>(0)].push_back(r.get<int64_t>(1)); });
  for (std::size_t k = 0; k < d.lignes.size(); ++k) {
    auto& l = d.lignes[k];
    auto pj = pj_par_ecriture.find(l.ecriture_id);
    auto lies = documents_lies.find(l.ecriture_id);
    int64_t nb_docs = lies == documents_lies.end() ? 0 : static_cast<int64_t>(lies->second.size());
    if (const auto& direct = document_direct[k];
        direct && (lies == documents_lies.end() ||
                   std::find(lies->second.begin(), lies->second.end(), *direct) == lies->second.end()))
      ++nb_docs;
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
