#include "app/revision/consultation.hpp"

#include <algorithm>
#include <charconv>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "app/db/mapper.hpp"
#include "app/comptabilite/exercices.hpp"

namespace sorvane::revision {

namespace {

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

namespace {

using std::chrono::sys_days;

// The rows of one day of the ledger: their number and their sums.
struct Jour {
  int64_t nb = 0;
  Montant debit, credit;
};
using Jours = std::map<sys_days, Jour>;

// A row as read, with its entry's direct document (when that document exists) and its sort key.
struct Rangee {
  LigneConsultation l;
  std::optional<int64_t> document;
  int64_t ordre = 0;
};

// The ledger of one account over the selected years: what every page and the download share.
class GrandLivre {
 public:
  GrandLivre(db::Connexion& c, int64_t societe_id, int64_t compte_id, const std::vector<int64_t>& exercice_ids_sel,
             std::optional<int64_t> exercice_id_principal, const std::string& filtre_lettrage, bool avec_listes,
             const std::optional<FenetreConsultation>& fenetre)
      : c_(c), societe_id_(societe_id), compte_id_(compte_id), p_(db::Portee::societe(societe_id)) {
    auto compte = db::charger<Compte>(c, p_, compte_id);
    if (!compte) return;
    d_.emplace();
    auto& d = *d_;
    d.compte = *compte;
    d.fenetre = fenetre;
    if (fenetre) fenetre_ = {sys_days{fenetre->du}, sys_days{fenetre->au}};
    d.filtre_lettrage = filtre_lettrage;
    sens_debit_ = compte->type_compte == "Actif" || compte->type_compte == "Charge";
    if (filtre_lettrage == "lettrees") filtre_ = " AND X.lettrage IS NOT NULL AND X.lettrage <> ''";
    if (filtre_lettrage == "non_lettrees") filtre_ = " AND (X.lettrage IS NULL OR X.lettrage = '')";
    if (fenetre && fenetre->hors_ouvertures_et_liquidations) {
      // Written out rather than bound: the filters are pasted into several statements. Only the
      // société's id (an integer) enters the text.
      const std::string s = std::to_string(societe_id);
      const std::string de_44 = "(SELECT id FROM comptes WHERE societe_id = " + s + " AND numero LIKE '44%')";
      exclusion_ = " AND NOT EXISTS (SELECT 1 FROM ecritures z WHERE z.id = X#id AND (z.journal_id IN (SELECT id FROM "
                   "journaux WHERE societe_id = " + s + " AND code IN ('AN', 'RBAL')) OR (EXISTS (SELECT 1 FROM "
                   "ecriture_lignes x WHERE x.ecriture_id = z.id) AND NOT EXISTS (SELECT 1 FROM ecriture_lignes x LEFT "
                   "JOIN comptes k ON k.id = x.compte_id WHERE x.ecriture_id = z.id AND (k.numero IS NULL OR k.numero "
                   "NOT LIKE '44%'))) OR (NOT EXISTS (SELECT 1 FROM ecriture_lignes x WHERE x.ecriture_id = z.id) AND "
                   "z.compte_debit_id IN " + de_44 + " AND z.compte_credit_id IN " + de_44 + ")))";
      filtre_ += exclusion_;
    }
    d.labels = get_labels_exercices(c, societe_id);
    d.tous_exercices = db::lister<Exercice>(c, p_, {}, {}, "date_debut DESC, id DESC");
    for (const auto& e : d.tous_exercices) par_id_[e.id] = e;

    d.exercice_ids_sel = exercice_ids_sel;
    for (const auto& e : d.tous_exercices)
      if (std::find(exercice_ids_sel.begin(), exercice_ids_sel.end(), e.id) != exercice_ids_sel.end())
        d.exercices_selectionnes.push_back(e);
    if (d.exercices_selectionnes.empty() && !d.tous_exercices.empty()) {
      const Exercice* defaut = &d.tous_exercices.front();
      if (exercice_id_principal && par_id_.count(*exercice_id_principal)) defaut = &par_id_[*exercice_id_principal];
      d.exercices_selectionnes = {*defaut};
      d.exercice_ids_sel = {defaut->id};
    }
    if (!d.exercices_selectionnes.empty()) d.exercice = d.exercices_selectionnes.front();
    if (avec_listes) {
      if (exercice_id_principal) d.comment = note_revision(c, p_, *exercice_id_principal, compte_id);
      d.journaux_list = db::lister<Journal>(c, p_, "est_actif = ?", {true}, "code");
    }
    std::set<int64_t> deja;
    for (int64_t id : d.exercice_ids_sel) {
      auto it = par_id_.find(id);
      if (it != par_id_.end() && deja.insert(id).second) annees_.push_back(&it->second);
    }
    for (const auto& l : c.lignes("SELECT id, code FROM journaux WHERE societe_id = ?", {societe_id}))
      codes_journaux_[l.get<int64_t>(0)] = l.get<std::string>(1);
  }

  std::optional<DonneesConsultation>& donnees() { return d_; }
  bool sans_periode() const { return annees_.empty(); }

  // The rows shown, per day: the daily movements of the account without a lettering filter,
  // corrected for what the page shows otherwise (an older entry on the account at both sides is
  // one debit row; one shown through its lines is not shown; a hidden opening entry), else the
  // sums of the filtered rows, grouped per day in the database.
  Jours jours(const std::string& filtre) {
    Jours j;
    auto ajouter = [&j](const db::LigneLue& r) {
      auto& x = j[sys_days{r.get<std::chrono::year_month_day>(0)}];
      x.nb += r.get<int64_t>(1);
      x.debit += r.get<std::optional<Montant>>(2).value_or(Montant{});
      x.credit += r.get<std::optional<Montant>>(3).value_or(Montant{});
    };
    if (filtre.empty()) {
      auto [pm, ppm] = periode("exercice_id", "date_mouvement");
      c_.parcourir("SELECT date_mouvement, SUM(nb_lignes), SUM(debit), SUM(credit) FROM mouvements_journaliers "
                   "WHERE societe_id = ? AND compte_id = ? AND " + pm + " GROUP BY date_mouvement",
                   avec({societe_id_, compte_id_}, ppm), ajouter);
      auto [pe, ppe] = periode("e.exercice_id", "e.date_ecriture");
      // Few rows: an entry naming the account at both sides, or also written as lines. Each side
      // is read from its index over the days of the selected years only.
      const auto [de, a] = etendue();
      c_.parcourir("SELECT e.date_ecriture, e.compte_debit_id, e.compte_credit_id, e.montant, " + a_des_lignes("") +
                       " FROM ecritures e WHERE ((e.compte_debit_id = ? AND e.date_ecriture BETWEEN ? AND ? AND "
                       "(e.compte_debit_id = e.compte_credit_id OR " + a_des_lignes("") + " = 1)) OR (e.compte_credit_id = ? "
                       "AND e.date_ecriture BETWEEN ? AND ? AND " + a_des_lignes("") + " = 1)) AND e.societe_id = ? AND " + pe,
                   avec({compte_id_, compte_id_, de, a, compte_id_, compte_id_, de, a, compte_id_, societe_id_}, ppe),
                   [&](const db::LigneLue& r) {
                     auto& x = j[sys_days{r.get<std::chrono::year_month_day>(0)}];
                     const bool au_debit = r.get<std::optional<int64_t>>(1) == compte_id_;
                     const bool au_credit = r.get<std::optional<int64_t>>(2) == compte_id_;
                     const Montant m = r.get<Montant>(3);
                     if (r.get<int64_t>(4) == 1) {
                       x.nb -= (au_debit ? 1 : 0) + (au_credit ? 1 : 0);
                       if (au_debit) x.debit -= m;
                       if (au_credit) x.credit -= m;
                     } else {
                       x.nb -= 1;
                       x.credit -= m;
                     }
                   });
    } else {
      auto [pe, ppe] = periode("e.exercice_id", "e.date_ecriture");
      // The account's lines of the fiscal years' days only, by the date each line carries.
      const auto [de, a] = etendue();
      c_.parcourir("SELECT e.date_ecriture, COUNT(*), SUM(COALESCE(l.debit, 0)), SUM(COALESCE(l.credit, 0)) "
                   "FROM ecriture_lignes l CROSS JOIN ecritures e WHERE e.id = l.ecriture_id AND l.societe_id = ? AND "
                   "l.compte_id = ? AND l.date_ecriture BETWEEN ? AND ? AND e.societe_id = ? AND " + pe +
                       sur(filtre, "l") + " GROUP BY e.date_ecriture",
                   avec({societe_id_, compte_id_, de, a, societe_id_}, ppe), ajouter);
      // The account's older entries passing the filter, one side after the other: the lettered
      // ones are read from their own partial indexes, without the others.
      c_.parcourir("SELECT e.date_ecriture, COUNT(*), SUM(CASE WHEN e.compte_debit_id = ? THEN e.montant ELSE 0 END), "
                   "SUM(CASE WHEN e.compte_debit_id = ? THEN 0 ELSE e.montant END) FROM ecritures e "
                   "WHERE e.id IN (SELECT s.id FROM ecritures s WHERE s.compte_debit_id = ? AND s.date_ecriture "
                   "BETWEEN ? AND ?" + sur(filtre, "s") + " UNION ALL SELECT s.id FROM ecritures s WHERE "
                   "s.compte_credit_id = ? AND s.date_ecriture BETWEEN ? AND ?" + sur(filtre, "s") +
                       ") AND e.societe_id = ? AND " + pe + sur(filtre, "e") + " AND " + a_des_lignes(filtre) +
                       " = 0 GROUP BY e.date_ecriture",
                   avec({compte_id_, compte_id_, compte_id_, de, a, compte_id_, de, a, societe_id_},
                        avec(ppe, {compte_id_})),
                   ajouter);
    }
    retirer_an_redondants(j, filtre);
    for (auto it = j.begin(); it != j.end();) it = it->second.nb == 0 ? j.erase(it) : std::next(it);
    return j;
  }

  const std::string& filtre() const { return filtre_; }
  const std::string& exclusion() const { return exclusion_; }
  Montant net(const LigneConsultation& l) const { return sens_debit_ ? l.debit - l.credit : l.credit - l.debit; }
  Montant net(const Jour& j) const { return sens_debit_ ? j.debit - j.credit : j.credit - j.debit; }

  // The rows of the days from `debut` to `fin`, in display order, without their counts. With
  // `par_compte` the account's lines are read from their index (a small ledger), else the
  // entries of those days and their lines on the account (a few days of a large one).
  std::vector<Rangee> lire(sys_days debut, sys_days fin, bool par_compte) {
    auto [pe, pp] = periode("e.exercice_id", "e.date_ecriture", debut, fin);
    const std::string entete =
        "e.id, e.date_ecriture, e.journal_id, e.exercice_id, e.numero_piece, e.flag_type, e.flag_compte_id, ";
    const int64_t ordre_nul = db::entier_du_nul_en_tri(c_.dialecte());
    std::vector<Rangee> multi, simples;
    std::unordered_set<int64_t> ecritures_multi;
    c_.parcourir("SELECT " + entete +
                     "l.id, l.libelle, l.piece_1, l.piece_2, l.echeance, l.debit, l.credit, l.lettrage, e.piece_jointe, "
                     "l.ordre, dd.id FROM " +
                     // CROSS JOIN keeps the written order on SQLite.
                     (par_compte ? "ecriture_lignes l CROSS JOIN ecritures e" : "ecritures e CROSS JOIN ecriture_lignes l") +
                     " LEFT JOIN documents dd ON dd.id = e.document_id "
                     "WHERE e.id = l.ecriture_id AND l.societe_id = ? AND l.compte_id = ? AND l.date_ecriture BETWEEN ? "
                     "AND ? AND e.societe_id = ? AND " +
                     pe + sur(filtre_, "l"),
                 avec({societe_id_, compte_id_, jour(debut), jour(fin), societe_id_}, pp), [&](const db::LigneLue& r) {
      Rangee x;
      auto& l = x.l;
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
      x.ordre = r.get<std::optional<int64_t>>(16).value_or(ordre_nul);
      x.document = r.get<std::optional<int64_t>>(17);
      ecritures_multi.insert(l.ecriture_id);
      multi.push_back(std::move(x));
    });
    c_.parcourir("SELECT " + entete +
                     "e.libelle, e.compte_debit_id, e.montant, e.lettrage, e.piece_jointe, dd.id FROM ecritures e "
                     "LEFT JOIN documents dd ON dd.id = e.document_id "
                     // One side after the other: each index then serves the days as well.
                     "WHERE e.id IN (SELECT id FROM ecritures WHERE compte_debit_id = ? AND date_ecriture BETWEEN ? AND ? "
                     "UNION ALL SELECT id FROM ecritures WHERE compte_credit_id = ? AND date_ecriture BETWEEN ? AND ?) "
                     "AND e.societe_id = ? AND " + pe + sur(filtre_, "e"),
                 avec({compte_id_, jour(debut), jour(fin), compte_id_, jour(debut), jour(fin), societe_id_}, pp),
                 [&](const db::LigneLue& r) {
      Rangee x;
      auto& l = x.l;
      lire_entete(r, l);
      if (redondante(l) || ecritures_multi.count(l.ecriture_id)) return;
      l.libelle = r.get<std::string>(7);
      l.piece_1 = l.numero_piece;
      const bool au_debit = r.get<std::optional<int64_t>>(8) == compte_id_;
      const Montant montant = r.get<Montant>(9);
      (au_debit ? l.debit : l.credit) = montant;
      l.lettrage = r.get<std::optional<std::string>>(10);
      l.piece_jointe = !r.vue(11).empty();
      x.document = r.get<std::optional<int64_t>>(12);
      simples.push_back(std::move(x));
    });
    // Display order: on one date the simple entries by id, then the lines by `ordre` and id. The
    // keys are unique: sorting here gives the order SQL would, at a fraction of its cost.
    auto cle = [](const Rangee& x) {
      return std::make_tuple(x.l.date, x.l.ligne_id ? 1 : 0, x.ordre, x.l.ligne_id.value_or(x.l.ecriture_id));
    };
    std::vector<Rangee> r = std::move(simples);
    r.insert(r.end(), std::make_move_iterator(multi.begin()), std::make_move_iterator(multi.end()));
    std::sort(r.begin(), r.end(), [&](const Rangee& a, const Rangee& b) { return cle(a) < cle(b); });
    return r;
  }

  // The attachment and comment counts of the rows, in a few grouped queries over their entries.
  void compter(std::vector<Rangee>& rangees) {
    if (rangees.empty()) return;
    std::string ids, lignes;
    db::Params pi, pl;
    for (const auto& x : rangees) {
      ids += std::string(pi.empty() ? "" : ", ") + "?";
      pi.push_back(x.l.ecriture_id);
      if (x.l.ligne_id) {
        lignes += std::string(pl.empty() ? "" : ", ") + "?";
        pl.push_back(*x.l.ligne_id);
      }
    }
    std::unordered_map<int64_t, int64_t> pj_par_ecriture, com_par_ligne, com_par_ecriture;
    auto compter = [&](std::unordered_map<int64_t, int64_t>& dans, const std::string& sql, const db::Params& params) {
      c_.parcourir(sql, avec({societe_id_}, params),
                   [&](const db::LigneLue& r) { dans[r.get<int64_t>(0)] += r.get<int64_t>(1); });
    };
    compter(pj_par_ecriture,
            "SELECT l.ecriture_id, COUNT(*) FROM ecriture_lignes l CROSS JOIN ligne_pieces_jointes pj "
            "WHERE pj.ligne_id = l.id AND pj.societe_id = ? AND l.ecriture_id IN (" + ids + ") GROUP BY l.ecriture_id", pi);
    compter(pj_par_ecriture,
            "SELECT pj.ecriture_id, COUNT(*) FROM ligne_pieces_jointes pj WHERE pj.ligne_id IS NULL AND pj.societe_id = ? "
            "AND pj.ecriture_id IN (" + ids + ") GROUP BY pj.ecriture_id", pi);
    if (!pl.empty())
      compter(com_par_ligne,
              "SELECT cm.ligne_id, COUNT(*) FROM ligne_commentaires cm WHERE cm.societe_id = ? AND cm.ligne_id IN (" +
                  lignes + ") GROUP BY cm.ligne_id", pl);
    compter(com_par_ecriture,
            "SELECT cm.ecriture_id, COUNT(*) FROM ligne_commentaires cm WHERE cm.ligne_id IS NULL AND cm.societe_id = ? "
            "AND cm.ecriture_id IN (" + ids + ") GROUP BY cm.ecriture_id", pi);
    // Documents: the direct one and the linked ones, each once.
    std::unordered_map<int64_t, std::vector<int64_t>> documents_lies;
    c_.parcourir("SELECT DISTINCT ed.ecriture_id, ed.document_id FROM ecriture_documents ed "
                 "JOIN documents dd ON dd.id = ed.document_id WHERE ed.societe_id = ? AND ed.ecriture_id IN (" + ids + ")",
                 avec({societe_id_}, pi),
                 [&](const db::LigneLue& r) { documents_lies[r.get<int64_t>(0)].push_back(r.get<int64_t>(1)); });
    for (auto& x : rangees) {
      auto& l = x.l;
      auto pj = pj_par_ecriture.find(l.ecriture_id);
      auto lies = documents_lies.find(l.ecriture_id);
      int64_t nb_docs = lies == documents_lies.end() ? 0 : static_cast<int64_t>(lies->second.size());
      if (x.document && (lies == documents_lies.end() ||
                         std::find(lies->second.begin(), lies->second.end(), *x.document) == lies->second.end()))
        ++nb_docs;
      // The former single file counts only for an entry without any document.
      l.nb_pj = (pj == pj_par_ecriture.end() ? 0 : pj->second) + nb_docs + (nb_docs == 0 && l.piece_jointe ? 1 : 0);
      auto& par = l.ligne_id ? com_par_ligne : com_par_ecriture;
      auto cm = par.find(l.ligne_id.value_or(l.ecriture_id));
      l.nb_comments = cm == par.end() ? 0 : cm->second;
    }
  }

 private:
  static db::Params avec(db::Params base, const db::Params& suite) {
    base.insert(base.end(), suite.begin(), suite.end());
    return base;
  }
  static std::string jour(sys_days d) { return db::date_vers_texte(std::chrono::year_month_day{d}); }
  static std::string sur(const std::string& filtre, const char* alias) {
    std::string f = filtre;
    for (auto pos = f.find("X."); pos != std::string::npos; pos = f.find("X.", pos)) f.replace(pos, 1, alias);
    // The entry of the row: a line's, or the entry itself.
    const std::string entree = std::string(alias) + (alias[0] == 'l' ? ".ecriture_id" : ".id");
    for (auto pos = f.find("X#id"); pos != std::string::npos; pos = f.find("X#id", pos)) f.replace(pos, 4, entree);
    return f;
  }
  // 1 when the entry `e` has lines on the account (passing `filtre`), else 0; one value bound.
  static std::string a_des_lignes(const std::string& filtre) {
    return "(CASE WHEN EXISTS (SELECT 1 FROM ecriture_lignes l2 WHERE l2.ecriture_id = e.id AND l2.compte_id = ?" +
           sur(filtre, "l2") + ") THEN 1 ELSE 0 END)";
  }

  // From the first day of the selected years to the last one (some year is selected).
  std::pair<std::string, std::string> etendue() const {
    sys_days de = annees_.front()->date_debut, a = annees_.front()->date_fin;
    for (const Exercice* e : annees_) {
      de = std::min<sys_days>(de, e->date_debut);
      a = std::max<sys_days>(a, e->date_fin);
    }
    if (fenetre_) {
      de = std::max(de, fenetre_->first);
      a = std::min(a, fenetre_->second);
    }
    return {jour(de), jour(a)};
  }

  // In scope: an entry of a selected year dated within that year, narrowed to [debut, fin].
  std::pair<std::string, db::Params> periode(const std::string& exercice, const std::string& date,
                                             std::optional<sys_days> debut = {}, std::optional<sys_days> fin = {}) const {
    std::string sql;
    db::Params pp;
    for (const Exercice* e : annees_) {
      sys_days de = e->date_debut, a = e->date_fin;
      if (debut) de = std::max(de, *debut);
      if (fin) a = std::min(a, *fin);
      if (fenetre_) {
        de = std::max(de, fenetre_->first);
        a = std::min(a, fenetre_->second);
      }
      if (de > a) continue;
      sql += std::string(sql.empty() ? "" : " OR ") + "(" + exercice + " = ? AND " + date + " BETWEEN ? AND ?)";
      pp.insert(pp.end(), {e->id, jour(de), jour(a)});
    }
    if (sql.empty()) return {"1 = 0", {}};
    // The span once more outside the years, where the indexes on the date can serve it.
    if (debut && fin)
      return {"(" + date + " BETWEEN ? AND ? AND (" + sql + "))", avec({jour(*debut), jour(*fin)}, pp)};
    return {"(" + sql + ")", pp};
  }

  void lire_entete(const db::LigneLue& r, LigneConsultation& l) const {
    lire_base(r, l);
    l.flag_type = r.get<std::optional<std::string>>(5);
    l.flag_compte_id = r.get<std::optional<int64_t>>(6);
    auto j = codes_journaux_.find(l.journal_id);
    if (j != codes_journaux_.end()) l.journal_code = j->second;
    auto ex = par_id_.find(l.exercice_id);
    l.est_cloturee = ex != par_id_.end() && ex->second.est_cloture.value_or(false);
  }
  // A later year's opening entry is hidden when the year it carries forward is shown itself.
  // Within a statement's window every line counts, as in the statement.
  bool redondante(const LigneConsultation& l) const {
    if (fenetre_ || !l.est_an || !l.numero_piece) return false;
    auto o = origine_an(*l.numero_piece);
    const auto& sel = d_->exercice_ids_sel;
    return o && std::find(sel.begin(), sel.end(), *o) != sel.end();
  }

  // Takes out of `j` the rows of hidden opening entries: read from the opening journals, which
  // hold few entries.
  void retirer_an_redondants(Jours& j, const std::string& filtre) {
    std::string journaux;
    db::Params pj;
    for (const auto& [id, code] : codes_journaux_)
      if (code == "AN") {
        journaux += std::string(pj.empty() ? "" : ", ") + "?";
        pj.push_back(id);
      }
    if (pj.empty()) return;
    auto [pe, pp] = periode("e.exercice_id", "e.date_ecriture");
    auto retirer = [&](const LigneConsultation& l) {
      if (!redondante(l)) return;
      auto& x = j[sys_days{l.date}];
      x.nb -= 1;
      x.debit -= l.debit;
      x.credit -= l.credit;
    };
    const std::string entete = "SELECT e.id, e.date_ecriture, e.journal_id, e.exercice_id, e.numero_piece, ";
    c_.parcourir(entete + "l.debit, l.credit FROM ecritures e CROSS JOIN ecriture_lignes l WHERE l.ecriture_id = e.id AND "
                     "l.compte_id = ? AND e.societe_id = ? AND e.journal_id IN (" + journaux + ") AND " + pe +
                     sur(filtre, "l"),
                 avec(avec({compte_id_, societe_id_}, pj), pp), [&](const db::LigneLue& r) {
      LigneConsultation l;
      lire_base(r, l);
      l.debit = r.get<std::optional<Montant>>(5).value_or(Montant{});
      l.credit = r.get<std::optional<Montant>>(6).value_or(Montant{});
      retirer(l);
    });
    c_.parcourir(entete + "e.compte_debit_id, e.montant FROM ecritures e WHERE (e.compte_debit_id = ? OR "
                     "e.compte_credit_id = ?) AND e.societe_id = ? AND e.journal_id IN (" + journaux + ") AND " + pe +
                     sur(filtre, "e") + " AND " + a_des_lignes(filtre) + " = 0",
                 avec(avec(avec({compte_id_, compte_id_, societe_id_}, pj), pp), {compte_id_}),
                 [&](const db::LigneLue& r) {
      LigneConsultation l;
      lire_base(r, l);
      (r.get<std::optional<int64_t>>(5) == compte_id_ ? l.debit : l.credit) = r.get<Montant>(6);
      retirer(l);
    });
  }
  // The entry's id, date, journal, year and piece (the first five columns), and whether it opens
  // its year.
  void lire_base(const db::LigneLue& r, LigneConsultation& l) const {
    l.ecriture_id = r.get<int64_t>(0);
    l.date = r.get<std::chrono::year_month_day>(1);
    l.journal_id = r.get<int64_t>(2);
    l.exercice_id = r.get<int64_t>(3);
    l.numero_piece = r.get<std::optional<std::string>>(4);
    auto j = codes_journaux_.find(l.journal_id);
    l.est_an = j != codes_journaux_.end() && j->second == "AN" && l.numero_piece && l.numero_piece->rfind("AN-", 0) == 0;
  }

  db::Connexion& c_;
  int64_t societe_id_, compte_id_;
  db::Portee p_;
  std::optional<DonneesConsultation> d_;
  bool sens_debit_ = false;
  std::string filtre_, exclusion_;
  std::map<int64_t, Exercice> par_id_;
  std::vector<const Exercice*> annees_;
  std::optional<std::pair<sys_days, sys_days>> fenetre_;
  std::unordered_map<int64_t, std::string> codes_journaux_;
};

// Up to this many rows, the account's lines are cheaper to read from their own index than the
// entries of a page's days.
constexpr int64_t PETIT_GRAND_LIVRE = 10 * LIGNES_PAR_LECTURE_CONSULTATION;

// Totals over the whole ledger, from its days; the lettered part from the lettered rows' days.
void totaliser(GrandLivre& g, const Jours& jours) {
  auto& d = *g.donnees();
  for (const auto& [date, j] : jours) {
    d.nb_lignes += j.nb;
    d.total_debit += j.debit;
    d.total_credit += j.credit;
    d.solde_final += g.net(j);
  }
  const Montant brut = d.total_debit - d.total_credit;
  if (d.filtre_lettrage == "lettrees") d.total_lettree = brut;
  else if (d.filtre_lettrage == "non_lettrees") d.total_non_lettree = brut;
  else {
    for (const auto& [date, j] : g.jours(g.exclusion() + " AND X.lettrage IS NOT NULL AND X.lettrage <> ''"))
      d.total_lettree += j.debit - j.credit;
    d.total_non_lettree = brut - d.total_lettree;
  }
}

}  // namespace

std::optional<DonneesConsultation> donnees_consultation_compte(db::Connexion& c, int64_t societe_id, int64_t compte_id,
                                                               const OptionsConsultation& o) {
  const int64_t page = o.page;
  GrandLivre g(c, societe_id, compte_id, o.exercice_ids_sel, o.exercice_id_principal, o.filtre_lettrage, true, o.fenetre);
  auto& d = g.donnees();
  if (!d || g.sans_periode()) return std::move(d);
  const Jours jours = g.jours(g.filtre());
  totaliser(g, jours);
  if (jours.empty()) return std::move(d);
  const int64_t n = LIGNES_PAR_PAGE_CONSULTATION;
  d->nb_pages = std::max<int64_t>(1, (d->nb_lignes + n - 1) / n);
  d->page = std::clamp<int64_t>(page, 1, d->nb_pages);
  // The page's days: from the day of its first row to the day of its last one. The balance
  // before the first of them is the sum of the earlier days.
  const int64_t premiere = (d->page - 1) * n;
  int64_t avant = 0;
  Montant ouverture;
  auto it = jours.begin();
  for (; it != jours.end() && avant + it->second.nb <= premiere; ++it) {
    avant += it->second.nb;
    ouverture += g.net(it->second);
  }
  auto fin = it;
  for (int64_t jusqu_a = avant; fin != jours.end();) {
    jusqu_a += fin->second.nb;
    if (jusqu_a >= premiere + n) break;
    ++fin;
  }
  const sys_days dernier = fin == jours.end() ? std::prev(jours.end())->first : fin->first;
  auto rangees = g.lire(it->first, dernier, d->nb_lignes <= PETIT_GRAND_LIVRE);
  // Rows of the first day that belong to the previous page.
  const auto sauter = std::min<std::size_t>(rangees.size(), static_cast<std::size_t>(premiere - avant));
  for (std::size_t k = 0; k < sauter; ++k) ouverture += g.net(rangees[k].l);
  std::vector<Rangee> page_rangees(std::make_move_iterator(rangees.begin() + sauter),
                                   std::make_move_iterator(rangees.begin() + std::min<std::size_t>(rangees.size(), sauter + n)));
  g.compter(page_rangees);
  d->lignes.reserve(page_rangees.size());
  for (auto& x : page_rangees) {
    ouverture += g.net(x.l);
    x.l.solde = ouverture;
    d->lignes.push_back(std::move(x.l));
  }
  return std::move(d);
}

std::optional<DonneesConsultation> parcourir_consultation_compte(db::Connexion& c, int64_t societe_id, int64_t compte_id,
                                                                 const OptionsConsultation& o,
                                                                 const std::function<void(const LigneConsultation&)>& f) {
  GrandLivre g(c, societe_id, compte_id, o.exercice_ids_sel, o.exercice_id_principal, o.filtre_lettrage, false, o.fenetre);
  auto& d = g.donnees();
  if (!d || g.sans_periode()) return std::move(d);
  const Jours jours = g.jours(g.filtre());
  totaliser(g, jours);
  // Whole days at a time, about a page's worth of rows each: only those are held.
  Montant solde;
  for (auto it = jours.begin(); it != jours.end();) {
    auto fin = it;
    int64_t nb = 0;
    while (fin != jours.end() && (nb == 0 || nb + fin->second.nb <= LIGNES_PAR_LECTURE_CONSULTATION)) nb += (fin++)->second.nb;
    auto rangees = g.lire(it->first, std::prev(fin)->first, d->nb_lignes <= PETIT_GRAND_LIVRE);
    g.compter(rangees);
    for (auto& x : rangees) {
      solde += g.net(x.l);
      x.l.solde = solde;
      f(x.l);
    }
    it = fin;
  }
  return std::move(d);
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
