#include "app/paie/bulletins.hpp"

#include <set>

#include "app/comptabilite/exercices.hpp"
#include "app/db/verrous.hpp"
#include "app/models_societe/periodes.hpp"
#include "app/paie/avances.hpp"
#include "app/paie/baremes.hpp"
#include "app/paie/ecritures.hpp"
#include "app/paie/stockage.hpp"

namespace sorvane::paie {

using namespace std::chrono;

BulletinPaie ouvrir_bulletin(db::Connexion& c, const db::Portee& p, const Salarie& s, year_month_day debut,
                             year_month_day fin, std::optional<int64_t> utilisateur_id,
                             const std::optional<BulletinPaie>& precedent) {
  BulletinPaie b;
  b.salarie_id = s.id;
  b.periode_debut = debut;
  b.periode_fin = fin;
  b.utilisateur_id = utilisateur_id;
  if (precedent) {
    b.applique_plafond_ss = precedent->applique_plafond_ss;
    b.abattement_irpp = precedent->abattement_irpp;
    b.mode_paiement = precedent->mode_paiement;
  }
  db::inserer(c, p, b);
  Decimal heures = proratiser_heures_mensuelles(s, debut, fin);
  LignePaie base;
  base.bulletin_id = b.id;
  base.libelle = "Salaire de base";
  base.quantite = heures.arrondi(2, Arrondi::demi_haut).texte();
  base.taux_horaire = s.taux_horaire.value_or(Montant{});
  base.montant = (heures * Decimal::depuis_montant(*base.taux_horaire)).en_montant();
  base.ordre = 0;
  db::inserer(c, p, base);
  std::size_t n = 1;
  if (precedent) {
    // The fixed elements of the month before: its lines but the base salary, the leave, the
    // settlement, the overtime, the reliefs and the instalments of advances, which are the month's own.
    std::set<int64_t> retenues;
    for (const auto& l : c.lignes("SELECT ligne_id FROM retenues_avances WHERE bulletin_id = ? AND societe_id = ?",
                                  {precedent->id, *p.societe_id()}))
      retenues.insert(l.get<int64_t>(0));
    for (const auto& l : lignes_du_bulletin(c, p, precedent->id)) {
      if (l.ordre.value_or(0) == 0 || l.est_conge.value_or(false) || l.est_solde_conge.value_or(false) ||
          l.est_heure_supp.value_or(false) || l.est_allegement.value_or(false) || retenues.count(l.id))
        continue;
      LignePaie copie;
      copie.bulletin_id = b.id;
      copie.libelle = l.libelle;
      copie.quantite = l.quantite;
      copie.taux_horaire = l.taux_horaire;
      copie.montant = l.montant;
      copie.sens = l.sens;
      copie.est_complementaire = l.est_complementaire;
      copie.montant_patronal = l.montant_patronal;
      copie.ordre = static_cast<int>(++n);
      db::inserer(c, p, copie);
    }
  }
  // The instalments of advances due by this month are withheld from the start.
  ajouter_retenues_avances(c, p, b, n);
  recalculer_bulletin(c, p, b);
  return b;
}

FichesDuMois etablir_fiches_du_mois(db::Connexion& c, const db::Portee& p, year_month_day debut_mois,
                                     year_month_day fin_mois, std::optional<int64_t> utilisateur_id) {
  FichesDuMois r;
  const std::string impossible = "Impossible d'établir les fiches du mois : ";
  if (auto manque = premier_bareme_manquant(resolveur(c, p), fin_mois, false)) {
    r.refus = impossible + "aucun barème « " + libelle_bareme(*manque) + " » n'est en vigueur au " + date_fr(fin_mois) + ".";
    return r;
  }
  const int64_t societe_id = *p.societe_id();
  try {
    for (const auto& s : db::lister<Salarie>(c, p, {}, {}, "nom, id")) {
      if (!s.est_actif.value_or(true)) continue;
      verrous::verrouiller_jusqu_au_commit(c, "paie_ouverture", {societe_id, s.id});
      const auto fin = derniere_fin(c, p, s.id);
      const bool ouvert = peut_etablir_nouveau_bulletin(s, fin);
      const year_month_day debut = ouvert ? prochaine_periode_debut(s, fin) : year_month_day{sys_days(fin_mois) + days{1}};
      if (debut > fin_mois) {
        // His payslip of the month made already (up to his exit date for one who left).
        if (fin && *fin >= debut_mois) ++r.deja;
        continue;
      }
      if (debut < debut_mois) {
        ++r.en_retard;
        continue;
      }
      auto precedent = db::premier<BulletinPaie>(c, p, "salarie_id = ?", {s.id}, "periode_fin DESC, id");
      ouvrir_bulletin(c, p, s, debut, borne_fin_max(debut, &s), utilisateur_id, precedent);
      ++r.faites;
    }
  } catch (const ParametragePaieIncomplet& e) {
    r = FichesDuMois{};
    r.refus = impossible + e.what();
  }
  return r;
}

std::optional<std::string> valider_brouillon(db::Connexion& c, const db::Portee& p, BulletinPaie& b, const Salarie& s,
                                             std::optional<int64_t> utilisateur_id) {
  auto ex = exercice_ouvert_pour_date(c, b.societe_id, b.periode_fin);
  if (!ex.exercice)
    return "Impossible de générer l'écriture comptable pour la période du bulletin (" + date_fr(b.periode_fin) +
           ") : " + ex.erreur.value_or("") + ".";
  auto date_ok = verifier_date_saisie_autorisee(c, b.societe_id, b.periode_fin);
  if (!date_ok.ok) return "Impossible de générer l'écriture comptable : " + date_ok.message;
  // Asked before anything is written: the database's triggers would refuse the entry of a locked month.
  if (auto refus = refus_periode(c, p, b.societe_id, {b.periode_fin}))
    return "Impossible de valider le bulletin du " + date_fr(b.periode_fin) + " : " + *refus;
  try {
    Ecriture e;
    auto r = generer_ecriture_paie(c, p, b, s, ex.exercice->id, utilisateur_id, e);
    if (!r.ok) return r.message;
  } catch (const ParametragePaieIncomplet& e) {
    return std::string(e.what());
  }
  b.statut = "valide";
  b.date_validation = maintenant_utc();
  db::mettre_a_jour(c, p, b);
  return std::nullopt;
}

}  // namespace sorvane::paie
