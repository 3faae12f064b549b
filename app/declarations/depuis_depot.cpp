#include "app/declarations/depuis_depot.hpp"

#include <algorithm>
#include <set>

#include "app/comptabilite/exercices.hpp"
#include "app/declarations/declarations.hpp"

namespace sorvane::declarations {

using std::chrono::year_month_day;

Montant tva_due_du_mois(db::Connexion& c, int64_t societe_id, int annee, int mois) {
  return tva_des_livres(c, societe_id, annee, mois).due();
}

const char* libelle_changement(Changement quoi) {
  switch (quoi) {
    case Changement::ajoutee: return "ajoutée";
    case Changement::modifiee: return "modifiée";
    case Changement::supprimee: return "supprimée";
    case Changement::sortie: return "déplacée hors du mois";
  }
  return "";
}

namespace {

// The entries dated in the month now, created or changed after `depuis`: the month's range of the
// index of the entries (by fiscal year and date), and for each the history's index (by entry and
// time) from `depuis` on.
void presentes(db::Connexion& c, int64_t societe_id, year_month_day debut, year_month_day fin, db::Horodatage depuis,
               std::vector<EcritureChangee>& r) {
  const std::string sql =
      "SELECT e.id, e.numero, e.date_ecriture, e.libelle, CASE WHEN e.created_at > ? THEN 1 ELSE 0 END, e.numero_validation "
      "FROM ecritures e "
      "WHERE e.societe_id = ? AND e.exercice_id IN (SELECT x.id FROM exercices x WHERE x.societe_id = ? AND "
      "x.date_debut <= ? AND x.date_fin >= ?) AND e.date_ecriture >= ? AND e.date_ecriture <= ? AND (e.created_at > ? OR "
      "EXISTS (SELECT 1 FROM historique_ecritures h WHERE h.societe_id = ? AND h.ecriture_id = e.id AND "
      "h.date_changement > ?)) ORDER BY e.date_ecriture, e.numero, e.id";
  for (const auto& l : c.lignes(sql, {depuis, societe_id, societe_id, fin, debut, debut, fin, depuis, societe_id, depuis})) {
    EcritureChangee e;
    e.id = l.get<int64_t>(0);
    e.numero = l[1].comme<std::optional<int64_t>>();
    e.date = l.get<year_month_day>(2);
    e.libelle = l.get<std::string>(3);
    e.quoi = l.get<int64_t>(4) != 0 ? Changement::ajoutee : Changement::modifiee;
    e.numero_validation = l[5].comme<std::optional<int64_t>>();
    r.push_back(std::move(e));
  }
}

// The entries that had a date of the month and lost it after `depuis`, by a deletion or a new
// date: the history rows of their date read through the partial index of the dates left
// (ix_historique_dates_quittees), which holds no creation. Those dated in the month again are
// among the present ones already. The label is the one the entry had then.
void parties(db::Connexion& c, int64_t societe_id, year_month_day debut, year_month_day fin, db::Horodatage depuis,
             std::set<int64_t>& vues, std::vector<EcritureChangee>& r) {
  const std::string sql =
      "SELECT h.ecriture_id, h.avant, e.numero, COALESCE(e.libelle, (SELECT l.avant FROM historique_ecritures l WHERE "
      "l.societe_id = h.societe_id AND l.ecriture_id = h.ecriture_id AND l.ligne_id IS NULL AND l.champ = 'libelle' AND "
      "l.operation = 'suppression' ORDER BY l.id DESC LIMIT 1)), CASE WHEN e.id IS NULL THEN 1 ELSE 0 END, "
      "e.numero_validation "
      "FROM historique_ecritures h LEFT JOIN ecritures e ON e.id = h.ecriture_id AND e.societe_id = h.societe_id "
      "WHERE h.societe_id = ? AND h.champ = 'date_ecriture' AND h.operation <> 'creation' AND h.avant >= ? AND "
      "h.avant <= ? AND h.date_changement > ? ORDER BY h.avant, h.ecriture_id";
  for (const auto& l : c.lignes(sql, {societe_id, db::date_vers_texte(debut), db::date_vers_texte(fin), depuis})) {
    const int64_t id = l.get<int64_t>(0);
    if (!vues.insert(id).second) continue;
    EcritureChangee e;
    e.id = id;
    e.date = db::texte_vers_date(l.get<std::string>(1)).value_or(debut);
    e.numero = l[2].comme<std::optional<int64_t>>();
    e.libelle = l[3].comme<std::optional<std::string>>().value_or("");
    e.quoi = l.get<int64_t>(4) != 0 ? Changement::supprimee : Changement::sortie;
    e.numero_validation = l[5].comme<std::optional<int64_t>>();
    r.push_back(std::move(e));
  }
}

}  // namespace

std::vector<EcritureChangee> ecritures_changees_depuis(db::Connexion& c, int64_t societe_id, int annee, int mois,
                                                       db::Horodatage depuis) {
  const auto [debut, fin] = premier_dernier_jour_mois(annee, mois);
  std::vector<EcritureChangee> r;
  presentes(c, societe_id, debut, fin, depuis, r);
  std::set<int64_t> vues;
  for (const auto& e : r) vues.insert(e.id);
  parties(c, societe_id, debut, fin, depuis, vues, r);
  // One list by date: the entries gone take their place among the present ones.
  std::stable_sort(r.begin(), r.end(), [](const EcritureChangee& a, const EcritureChangee& b) {
    if (a.date != b.date) return a.date < b.date;
    return a.numero.value_or(INT64_MAX) < b.numero.value_or(INT64_MAX);
  });
  return r;
}

std::optional<MoisModifie> mois_modifie_depuis_depot(db::Connexion& c, int64_t societe_id, const DepotTva& depot) {
  const int annee = static_cast<int>(depot.mois.year());
  const int mois = static_cast<int>(static_cast<unsigned>(depot.mois.month()));
  if (auto verrou = c.premiere("SELECT verrouille_le FROM periodes_verrouillees WHERE societe_id = ? AND mois = ?",
                               {societe_id, depot.mois})) {
    const auto le = (*verrou)[0].comme<std::optional<db::Horodatage>>();
    if (le && *le <= depot.enregistre_le) return std::nullopt;
  }
  auto ecritures = ecritures_changees_depuis(c, societe_id, annee, mois, depot.enregistre_le);
  if (ecritures.empty()) return std::nullopt;
  return MoisModifie{depot, tva_due_du_mois(c, societe_id, annee, mois), std::move(ecritures)};
}

namespace {
std::string texte_due(Montant m) { return m < Montant{} ? "crédit de " + fmt_m(-m) : fmt_m(m); }
}  // namespace

std::string evolution_due(const MoisModifie& m) {
  if (!m.depot.due_deposee) return "TVA due maintenant " + texte_due(m.due);
  return "TVA due " + texte_due(*m.depot.due_deposee) + " → " + texte_due(m.due);
}

std::string phrase_mois_modifie(const MoisModifie& m) {
  return "Modifiée depuis le dépôt du " + date_fr(m.depot.depose_le) + " : " + evolution_due(m);
}

}  // namespace sorvane::declarations
