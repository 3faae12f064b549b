#include "app/paie/conges.hpp"

#include "app/paie/calcul.hpp"

namespace sorvane::paie {

using namespace std::chrono;

nlohmann::ordered_json CompteurConges::en_json() const {
  return {{"jours_reportes", jours_reportes.en_double()},
          {"jours_acquis", jours_acquis.en_double()},
          {"jours_pris", jours_pris.en_double()},
          {"solde", solde.en_double()}};
}

Decimal jours_acquis_prorata(year_month_day debut, year_month_day fin) {
  return arrondir_heures(Decimal(jours_entre_inclus(debut, fin)) * JOURS_ACQUIS_PAR_MOIS / JOURS_BASE_MENSUELLE);
}

CompteurConges calculer_compteur_conge(const Salarie* s, const std::vector<BulletinEtLignes>& tous, int annee,
                                       std::optional<year_month_day> jusqua) {
  CompteurConges r;
  const BulletinEtLignes* premier = nullptr;
  for (const auto& b : tous) {
    if (!premier || b.bulletin.periode_fin < premier->bulletin.periode_fin) premier = &b;
    if (static_cast<int>(b.bulletin.periode_fin.year()) != annee) continue;
    if (jusqua && b.bulletin.periode_fin > *jusqua) continue;
    r.jours_acquis += jours_acquis_prorata(b.bulletin.periode_debut, b.bulletin.periode_fin);
    for (const auto& l : b.lignes) {
      bool pris = l.est_conge.value_or(false) && l.sens == "retenue";
      if (pris || l.est_solde_conge.value_or(false)) r.jours_pris += d(l.jours_conge);
    }
  }
  if (premier && static_cast<int>(premier->bulletin.periode_fin.year()) < annee) {
    r.jours_reportes = calculer_compteur_conge(s, tous, annee - 1).solde;
  } else if (s && s->solde_conges_dernier_bulletin_externe && !s->solde_conges_dernier_bulletin_externe->empty()) {
    r.jours_reportes = d(s->solde_conges_dernier_bulletin_externe);
  }
  r.solde = r.jours_reportes + r.jours_acquis - r.jours_pris;
  return r;
}

namespace {

struct Taux {
  Decimal horaire, heures_mensuelles;
};

std::optional<Taux> taux_salarie(const Salarie& s) {
  Decimal t = s.taux_horaire ? Decimal::depuis_montant(*s.taux_horaire) : Decimal();
  Decimal h = d(s.heures_mensuelles);
  if (t.est_zero() || h.est_zero()) return std::nullopt;
  return Taux{t, h};
}

Decimal heures_de(const Decimal& jours, const Taux& t) {
  return arrondir_heures(jours * t.heures_mensuelles / JOURS_BASE_MENSUELLE);
}

LignePaie ligne_de(const BulletinPaie& b, const Salarie& s, std::string libelle, const Decimal& heures,
                   const Decimal& taux, std::string sens, std::size_t ordre) {
  LignePaie l;
  l.bulletin_id = b.id;
  l.libelle = std::move(libelle);
  l.quantite = heures.texte();
  l.taux_horaire = s.taux_horaire;
  l.montant = arrondir(heures * taux).en_montant();
  l.sens = std::move(sens);
  l.ordre = static_cast<int>(ordre);
  return l;
}

}  // namespace

std::pair<LignePaie, LignePaie> paire_conge(const Salarie& s, const BulletinPaie& b, const nlohmann::json& jours,
                                            std::size_t n) {
  Decimal j = d(jours);
  if (!(j > Decimal())) throw ErreurConge("Le nombre de jours de congé doit être supérieur à zéro.");
  auto t = taux_salarie(s);
  if (!t)
    throw ErreurConge(
        "Le taux horaire et les heures mensuelles du salarié doivent être renseignés avant de pouvoir chiffrer un "
        "congé payé.");
  Decimal heures = heures_de(j, *t);
  auto pris = ligne_de(b, s, "Congés payés pris", heures, t->horaire, "retenue", n + 1);
  auto indemnite = ligne_de(b, s, "Indemnités de congés payés", heures, t->horaire, "gain", n + 2);
  for (auto* l : {&pris, &indemnite}) {
    l->est_conge = true;
    l->jours_conge = j.arrondi(2, Arrondi::demi_haut).texte();
  }
  return {pris, indemnite};
}

std::optional<Decimal> valeur_jours_conge(const Salarie& s, const Decimal& jours) {
  auto t = taux_salarie(s);
  if (!t) return std::nullopt;
  // From the days as the report shows them, rounded once: hours rounded first would make 16.01
  // days at 160 h and 1 500 worth 85.39 h × 1 500 = 128 085 where the reader finds 128 080.
  return arrondir(jours.arrondi(2, Arrondi::demi_haut) * t->heures_mensuelles * t->horaire / JOURS_BASE_MENSUELLE);
}

std::string texte_solde(const Decimal& solde) {
  std::string t = solde.arrondi(2, Arrondi::demi_haut).texte();
  while (t.size() > 2 && t.back() == '0' && t[t.size() - 2] != '.') t.pop_back();
  return t;
}

std::optional<LignePaie> ligne_solde_conges(const Salarie& s, const BulletinPaie& b, const Decimal& solde,
                                            std::size_t n) {
  auto t = taux_salarie(s);
  if (!t)
    throw ErreurConge(
        "Le taux horaire et les heures mensuelles du salarié doivent être renseignés avant de pouvoir solder son "
        "compte de congés.");
  if (solde.est_zero()) return std::nullopt;
  bool du = solde > Decimal();
  Decimal heures = heures_de(du ? solde : -solde, *t);
  std::string libelle = du ? "Indemnité compensatrice de congés payés non pris (solde : "
                           : "Retenue sur solde de congés -- excédent pris (solde : ";
  auto l = ligne_de(b, s, libelle + texte_solde(solde) + " j)", heures, t->horaire, du ? "gain" : "retenue", n + 1);
  l.est_solde_conge = true;
  l.jours_conge = solde.arrondi(2, Arrondi::demi_haut).texte();
  return l;
}

}  // namespace sorvane::paie
