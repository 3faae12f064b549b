#include "app/paie/avances.hpp"

#include <map>

#include "app/comptabilite/exercices.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/models_societe/ecritures.hpp"
#include "app/paie/calcul.hpp"
#include "app/paie/ecritures.hpp"

namespace sorvane::paie {

using namespace std::chrono;

namespace {

year_month_day premier_du_mois(year_month_day d) { return d.year() / d.month() / 1; }

// What the lines still present withhold on each advance of the employee, by advance, among the
// payslips `condition` selects (on b, the payslip).
std::map<int64_t, Montant> retenu_par_avance(db::Connexion& c, const db::Portee& p, int64_t salarie_id,
                                             const std::string& condition, db::Params params) {
  std::map<int64_t, Montant> r;
  db::Params tous{*p.societe_id(), salarie_id};
  tous.insert(tous.end(), params.begin(), params.end());
  for (const auto& l : c.lignes("SELECT r.avance_id, CAST(SUM(l.montant) AS BIGINT) FROM retenues_avances r JOIN "
                                "lignes_paie l ON l.id = r.ligne_id JOIN bulletins_paie b ON b.id = l.bulletin_id "
                                "JOIN avances_salaries a ON a.id = r.avance_id WHERE r.societe_id = ? AND "
                                "a.salarie_id = ?" + condition + " GROUP BY r.avance_id",
                                tous))
    r[l.get<int64_t>(0)] = Montant::depuis_centimes(l.get<int64_t>(1));
  return r;
}

Montant ou_zero(const std::map<int64_t, Montant>& m, int64_t id) {
  auto it = m.find(id);
  return it == m.end() ? Montant{} : it->second;
}

}  // namespace

std::vector<Echeance> echeancier(const AvanceSalarie& a) {
  std::vector<Echeance> r;
  const int n = std::max(1, a.nombre_echeances);
  const int64_t francs = a.montant.centimes() / 100, part = francs / n;
  int64_t reste = a.montant.centimes();
  auto mois = premier_du_mois(a.premiere_echeance);
  for (int i = 0; i < n; ++i) {
    const int64_t m = i + 1 == n ? reste : part * 100;
    r.push_back({mois, Montant::depuis_centimes(m)});
    reste -= m;
    mois = mois + months{1};
  }
  return r;
}

std::vector<SituationAvance> situations_avances(db::Connexion& c, const db::Portee& p, int64_t salarie_id) {
  auto valide = retenu_par_avance(c, p, salarie_id, " AND b.statut = ?", {std::string("valide")});
  auto brouillon = retenu_par_avance(c, p, salarie_id, " AND b.statut <> ?", {std::string("valide")});
  std::vector<SituationAvance> r;
  for (auto& a : db::lister<AvanceSalarie>(c, p, "salarie_id = ?", {salarie_id}, "date_versement, id")) {
    SituationAvance s{a, ou_zero(valide, a.id), ou_zero(brouillon, a.id), {}};
    s.solde = a.montant - s.retenu_valide;
    r.push_back(std::move(s));
  }
  return r;
}

Montant solde_avances_apres(db::Connexion& c, const db::Portee& p, const BulletinPaie& b) {
  auto retenu = retenu_par_avance(c, p, b.salarie_id, " AND b.periode_fin <= ?", {b.periode_fin});
  Montant solde;
  for (const auto& a : db::lister<AvanceSalarie>(c, p, "salarie_id = ? AND date_versement <= ?",
                                                 {b.salarie_id, b.periode_fin}))
    solde = solde + (a.montant - ou_zero(retenu, a.id));
  return solde;
}

ResultatModele verser_avance(db::Connexion& c, const db::Portee& p, AvanceSalarie& a,
                             std::optional<int64_t> utilisateur_id) {
  if (!(a.montant > Montant{})) return ResultatModele::refus("Le montant de l'avance doit être supérieur à 0.");
  if (a.montant.centimes() % 100 != 0)
    return ResultatModele::refus("Le montant de l'avance se verse en francs entiers.");
  if (a.nombre_echeances < 1 || a.nombre_echeances > 60)
    return ResultatModele::refus("Le nombre d'échéances doit être compris entre 1 et 60.");
  a.premiere_echeance = premier_du_mois(a.premiere_echeance);
  if (a.premiere_echeance < premier_du_mois(a.date_versement))
    return ResultatModele::refus("La première échéance ne peut pas précéder le mois du versement.");
  auto s = db::charger<Salarie>(c, p, a.salarie_id);
  if (!s) return ResultatModele::refus("Salarié introuvable.");
  std::optional<Journal> j;
  if (a.journal_id) j = db::charger<Journal>(c, p, *a.journal_id);
  if (!j || !est_type_tresorerie(j->type_journal.value_or("")) || !j->compte_id || *j->compte_id == 0)
    return ResultatModele::refus("Choisissez le journal de banque ou de caisse qui verse l'avance.");
  std::optional<Exercice> exercice;
  if (auto ok = verifier_date_saisie_autorisee(c, *p.societe_id(), a.date_versement, &exercice); !ok.ok)
    return ResultatModele::refus("Impossible d'enregistrer le versement : " + ok.message);
  if (!exercice) return ResultatModele::refus("Aucun exercice ouvert ne couvre la date du versement.");
  db::inserer(c, p, a);
  const std::string libelle = "Avance " + s->nom_complet() + " du " + date_fr(a.date_versement);
  Ecriture e;
  e.exercice_id = exercice->id;
  e.journal_id = j->id;
  e.date_ecriture = a.date_versement;
  e.numero_piece = "AVANCE-" + std::to_string(a.id);
  e.libelle = libelle;
  e.utilisateur_id = utilisateur_id;
  e.commentaire = "Généré automatiquement par le module Paie.";
  std::vector<EcritureLigne> lignes(2);
  lignes[0].compte_id = get_ou_creer_compte(c, p, COMPTE_AVANCES_PERSONNEL).id;
  lignes[0].debit = a.montant;
  lignes[1].compte_id = *j->compte_id;
  lignes[1].credit = a.montant;
  for (int i = 0; i < 2; ++i) {
    lignes[static_cast<std::size_t>(i)].libelle = libelle;
    lignes[static_cast<std::size_t>(i)].ordre = i + 1;
  }
  if (auto r = creer_ecriture(c, p, e, lignes); !r.ok) return r;
  a.ecriture_id = e.id;
  db::mettre_a_jour(c, p, a);
  return ResultatModele::reussi();
}

int ajouter_retenues_avances(db::Connexion& c, const db::Portee& p, const BulletinPaie& b, std::size_t n) {
  const auto mois = premier_du_mois(b.periode_debut);
  auto ailleurs = retenu_par_avance(c, p, b.salarie_id, " AND b.id <> ?", {b.id});
  int ajoutees = 0;
  for (const auto& a : db::lister<AvanceSalarie>(c, p, "salarie_id = ? AND premiere_echeance <= ?",
                                                 {b.salarie_id, mois}, "date_versement, id")) {
    Montant echu;
    for (const auto& e : echeancier(a))
      if (e.mois <= mois) echu = echu + e.montant;
    const Montant deja = ou_zero(ailleurs, a.id);
    Montant du = echu - deja;
    if (a.montant - deja < du) du = a.montant - deja;
    if (!(du > Montant{})) continue;
    LignePaie l;
    l.bulletin_id = b.id;
    l.libelle = "Remboursement avance du " + date_fr(a.date_versement);
    l.montant = du;
    l.sens = "retenue";
    l.est_complementaire = true;
    l.ordre = static_cast<int>(n) + 1 + ajoutees;
    db::inserer(c, p, l);
    RetenueAvance r;
    r.avance_id = a.id;
    r.bulletin_id = b.id;
    r.ligne_id = l.id;
    db::inserer(c, p, r);
    ++ajoutees;
  }
  return ajoutees;
}

Montant retenues_avances_du_bulletin(db::Connexion& c, const db::Portee& p, int64_t bulletin_id) {
  auto v = c.scalaire<std::optional<int64_t>>(
      "SELECT CAST(SUM(l.montant) AS BIGINT) FROM retenues_avances r JOIN lignes_paie l ON l.id = r.ligne_id "
      "WHERE r.societe_id = ? AND r.bulletin_id = ?",
      {*p.societe_id(), bulletin_id});
  return Montant::depuis_centimes(v.value_or(0));
}

}  // namespace sorvane::paie
