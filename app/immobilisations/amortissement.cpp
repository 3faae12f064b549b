#include "app/immobilisations/amortissement.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "app/comptabilite/soldes.hpp"
#include "app/comptabilite/exercices.hpp"

namespace sorvane::immo {

using namespace std::chrono;

namespace {

Date jour_suivant(Date d) { return Date{sys_days{d} + days{1}}; }
Date jour_precedent(Date d) { return Date{sys_days{d} - days{1}}; }

bool non_amortie(const Immobilisation& f) { return f.methode == "non_amortissable" || !f.duree || *f.duree == 0; }

}  // namespace

double arrondi(double x, int decimales) {
  // Fast path: x scaled is an integer plus a fraction that is clearly not one half, so the
  // nearest integer of the scaled value is the nearest multiple whatever the scaling's own
  // rounding; the quotient by the power of ten is then the double nearest that decimal.
  static constexpr double puissances[] = {1.0, 10.0, 100.0, 1000.0, 10000.0, 100000.0, 1000000.0};
  if (decimales >= 0 && decimales <= 6 && std::isfinite(x) && std::fabs(x) < 1e12) {
    const double echelle = puissances[decimales];
    const double y = x * echelle;
    const double reste = std::fabs(y - std::trunc(y));
    if (std::fabs(reste - 0.5) > std::fabs(y) * 1e-15 + 1e-9) return std::nearbyint(y) / echelle;
  }
  // Near a tie: printf renders the exact binary value and breaks exact ties to even, the reading
  // back gives the nearest double to that decimal text.
  char tampon[512];
  std::snprintf(tampon, sizeof tampon, "%.*f", decimales, x);
  return std::strtod(tampon, nullptr);
}

int nb_jours(Date debut, Date fin) { return static_cast<int>((sys_days{fin} - sys_days{debut}).count()) + 1; }

Date ajouter_mois_calendrier(Date d, int n) { return decaler_mois(d, n); }

int nb_mois_periode(Date debut, Date fin) {
  const Date fin_exclusive = jour_suivant(fin);
  return (static_cast<int>(fin_exclusive.year()) - static_cast<int>(debut.year())) * 12 +
         (static_cast<int>(unsigned{fin_exclusive.month()}) - static_cast<int>(unsigned{debut.month()}));
}

std::vector<Periode> periodes(Date depart, int mois, const std::vector<BornesExercice>& exercices,
                              Projection projection) {
  std::vector<Periode> resultat;
  Date curseur = depart;
  int mois_consommes = 0;
  while (mois_consommes < mois) {
    const BornesExercice* reel = nullptr;
    for (const auto& ex : exercices)
      if (ex.date_debut <= curseur && curseur <= ex.date_fin) {
        reel = &ex;
        break;
      }
    Date fin_periode = reel ? reel->date_fin
                       : projection == Projection::anniversaire
                           ? jour_precedent(ajouter_mois_calendrier(curseur, 12))
                           : curseur.year() / December / 31;
    int nb_mois = nb_mois_periode(curseur, fin_periode);
    const int nb_mois_restant = mois - mois_consommes;
    if (nb_mois >= nb_mois_restant) {
      fin_periode = std::min(fin_periode, jour_precedent(ajouter_mois_calendrier(curseur, nb_mois_restant)));
      nb_mois = nb_mois_restant;
    }
    // A fiscal year closing inside the cursor's month consumes no month of the plan: its days
    // form a row of their own and the plan runs its full length after it.
    if (nb_mois < 0) nb_mois = 0;
    resultat.push_back({curseur, fin_periode, nb_mois});
    mois_consommes += nb_mois;
    curseur = jour_suivant(fin_periode);
  }
  return resultat;
}

double valeur_amortissable(const Immobilisation& f) {
  const double residuelle = f.valeur_residuelle ? en_double(*f.valeur_residuelle) : 0.0;
  return en_double(f.valeur_origine) - residuelle;
}

double taux_lineaire(const Immobilisation& f) {
  if (!f.duree || *f.duree <= 0) return 0.0;
  return 1.0 / *f.duree;
}

std::vector<double> annuites_lineaire(const Immobilisation& f) {
  std::vector<double> resultat;
  if (f.methode != "lineaire" || !f.duree || *f.duree <= 0) return resultat;
  const double va = valeur_amortissable(f);
  const double annuite = arrondi(va / *f.duree, 2);
  double cumul = 0.0;
  for (int i = 0; i < *f.duree; ++i) {
    const double montant = i == *f.duree - 1 ? arrondi(va - cumul, 2) : annuite;
    resultat.push_back(montant);
    cumul += montant;
  }
  return resultat;
}

bool a_reprise(const Immobilisation& f) { return f.date_import.has_value() && f.vnc_import.has_value(); }

namespace {

// Straight-line by days over the given periods: each period takes `base` / total days times its
// days; the last period of the plan takes what remains.
std::vector<LigneTableau> tableau_lineaire_jours(const std::vector<Periode>& ps, double base, double taux) {
  std::vector<LigneTableau> lignes;
  const double taux_jour = base / nb_jours(ps.front().date_debut, ps.back().date_fin);
  double cumul = 0.0;
  double vnc = base;
  for (std::size_t i = 0; i < ps.size(); ++i) {
    const auto& p = ps[i];
    const int jours = nb_jours(p.date_debut, p.date_fin);
    double annuite = std::min(arrondi(taux_jour * jours, 2), vnc);
    if (annuite <= 0) break;
    if (i + 1 == ps.size()) annuite = arrondi(vnc, 2);
    cumul = arrondi(cumul + annuite, 2);
    vnc = arrondi(base - cumul, 2);
    lignes.push_back({static_cast<int>(p.date_fin.year()), p.date_debut, p.date_fin, base, taux, p.nb_mois, jours,
                      annuite, cumul, std::max(0.0, vnc)});
    if (vnc <= 0.005) break;
  }
  return lignes;
}

double coefficient_degressif(int duree) {
  switch (duree) {
    case 3: return 1.5;
    case 4: return 2.0;
    case 5:
    case 6: return 2.5;
    default: return duree >= 6 ? 2.5 : 1.5;
  }
}

std::vector<LigneTableau> tableau_degressif(const std::vector<Periode>& ps, double va, int duree) {
  std::vector<LigneTableau> lignes;
  const int duree_mois_totale = duree * 12;
  const double taux_degressif = arrondi(1.0 / duree * coefficient_degressif(duree) * 100, 4);
  double cumul = 0.0;
  double vnc = va;
  int mois_ecoules = 0;
  for (std::size_t i = 0; i < ps.size(); ++i) {
    const auto& p = ps[i];
    if (vnc <= 0.005) break;
    const int jours = nb_jours(p.date_debut, p.date_fin);
    const int mois_restants = duree_mois_totale - mois_ecoules;
    const int annees_restantes = std::max(1, mois_restants > 0 ? (mois_restants + 11) / 12 : -(-mois_restants / 12));
    const double taux_lin_restant = 1.0 / annees_restantes * 100;
    const double taux_eff = std::max(taux_degressif, taux_lin_restant);
    double annuite = std::min(arrondi(vnc * (taux_eff / 100) * jours / 365.0, 2), vnc);
    if (annuite <= 0) break;
    if (i + 1 == ps.size()) annuite = arrondi(vnc, 2);
    cumul = arrondi(cumul + annuite, 2);
    const double vnc_new = arrondi(va - cumul, 2);
    lignes.push_back({static_cast<int>(p.date_fin.year()), p.date_debut, p.date_fin, arrondi(vnc, 2),
                      arrondi(taux_eff, 4), p.nb_mois, jours, annuite, cumul, std::max(0.0, vnc_new)});
    vnc = std::max(0.0, vnc_new);
    mois_ecoules += p.nb_mois;
  }
  return lignes;
}

std::vector<LigneTableau> tableau_apres_reprise(const Immobilisation& f, int mois_restants,
                                                const std::vector<BornesExercice>& exercices) {
  if (mois_restants <= 0) return {};
  const auto ps = periodes(jour_suivant(*f.date_import), mois_restants, exercices, Projection::civile);
  if (ps.empty()) return {};
  const double base = en_double(*f.vnc_import);
  const double cumul_depart = f.cumul_amort_import ? en_double(*f.cumul_amort_import) : 0.0;
  const double taux_info = arrondi(36500.0 / nb_jours(ps.front().date_debut, ps.back().date_fin), 4);
  auto lignes = tableau_lineaire_jours(ps, base, taux_info);
  for (auto& l : lignes) l.cumul_amort = arrondi(cumul_depart + l.cumul_amort, 2);
  return lignes;
}

}  // namespace

std::vector<LigneTableau> tableau_amortissement(const Immobilisation& f,
                                                const std::vector<BornesExercice>& exercices) {
  if (f.methode == "non_amortissable") return {};
  const int duree = f.duree.value_or(0);
  if (duree <= 0) return {};
  const int duree_mois_totale = duree * 12;
  if (a_reprise(f)) {
    const int mois_ecoules = nb_mois_periode(f.date_acquisition, *f.date_import);
    return tableau_apres_reprise(f, std::max(0, duree_mois_totale - mois_ecoules), exercices);
  }
  const auto ps = periodes(f.date_acquisition, duree_mois_totale, exercices, Projection::anniversaire);
  if (ps.empty()) return {};
  const double va = valeur_amortissable(f);
  if (f.methode == "lineaire") return tableau_lineaire_jours(ps, va, arrondi(1.0 / duree * 100, 4));
  if (f.methode == "degressif") return tableau_degressif(ps, va, duree);
  return {};
}

double cumul_amort_au(const Immobilisation& f, const std::vector<LigneTableau>& tableau, Date date_ref) {
  if (non_amortie(f)) return 0.0;
  const double cumul_depart = a_reprise(f) && f.cumul_amort_import ? en_double(*f.cumul_amort_import) : 0.0;
  if (tableau.empty() || date_ref < tableau.front().date_debut) return cumul_depart;
  for (const auto& r : tableau) {
    if (r.date_fin < date_ref) continue;
    const int jours_ecoules = nb_jours(r.date_debut, date_ref);
    const double fraction =
        static_cast<double>(std::max(0, std::min(jours_ecoules, r.nb_jours))) / static_cast<double>(r.nb_jours);
    const double cumul_avant_periode = r.cumul_amort - r.annuite;
    return arrondi(cumul_avant_periode + arrondi(r.annuite * fraction, 2), 2);
  }
  return tableau.back().cumul_amort;
}

double cumul_amort_au(const Immobilisation& f, const std::vector<BornesExercice>& exercices, Date date_ref) {
  if (non_amortie(f)) return 0.0;
  return cumul_amort_au(f, tableau_amortissement(f, exercices), date_ref);
}

double cumul_fiche_au(const Immobilisation& f, const std::vector<LigneTableau>& tableau, Date date_ref) {
  if (f.date_sortie && date_ref > *f.date_sortie) date_ref = *f.date_sortie;
  return cumul_amort_au(f, tableau, date_ref);
}

std::pair<double, double> amort_theorique_a_date(const Immobilisation& f, const std::vector<LigneTableau>& tableau,
                                                 Date date_ref) {
  const double vo = en_double(f.valeur_origine);
  if (non_amortie(f)) return {0.0, vo};
  const double cumul = cumul_fiche_au(f, tableau, date_ref);
  return {cumul, std::max(0.0, arrondi(vo - cumul, 2))};
}

Contribution contribution_fiche_exercice(const Immobilisation& f, const std::vector<LigneTableau>& tableau,
                                         const BornesExercice& exercice) {
  const double vo = en_double(f.valeur_origine);
  if (f.date_sortie && *f.date_sortie < exercice.date_debut) return {};
  const double amort_debut = cumul_fiche_au(f, tableau, jour_precedent(exercice.date_debut));
  if (f.date_sortie && exercice.date_debut <= *f.date_sortie && *f.date_sortie <= exercice.date_fin)
    return {0.0, amort_debut, 0.0, arrondi(cumul_fiche_au(f, tableau, *f.date_sortie) - amort_debut, 2)};
  const double amort_fin = cumul_fiche_au(f, tableau, exercice.date_fin);
  return {vo, amort_debut, amort_fin, arrondi(amort_fin - amort_debut, 2)};
}

bool est_sortie_a_date(const Immobilisation& f, Date date_ref) {
  return f.date_sortie.has_value() && *f.date_sortie <= date_ref;
}

bool est_active_a_exercice(const Immobilisation& f, const std::optional<BornesExercice>& exercice) {
  if (!exercice) return !f.est_sortie();
  return !f.date_sortie || *f.date_sortie >= exercice->date_debut;
}

std::vector<LigneTableau> tronquer_tableau_a_sortie(const Immobilisation& f, const std::vector<LigneTableau>& tableau) {
  if (!f.date_sortie || tableau.empty()) return tableau;
  const Date ds = *f.date_sortie;
  std::vector<LigneTableau> out;
  for (const auto& ligne : tableau) {
    if (ligne.date_debut > ds) break;
    LigneTableau r = ligne;
    if (ligne.date_fin > ds) {
      const int jours_ligne = nb_jours(ligne.date_debut, ligne.date_fin);
      const int jours_ok = nb_jours(ligne.date_debut, ds);
      const double annuite = arrondi(ligne.annuite * jours_ok / jours_ligne, 2);
      const double cumul_av = ligne.cumul_amort - ligne.annuite;
      const double vnc_av = ligne.vnc + ligne.annuite;
      r.date_fin = ds;
      r.annuite = annuite;
      r.cumul_amort = arrondi(cumul_av + annuite, 2);
      r.vnc = arrondi(vnc_av - annuite, 2);
      r.nb_jours = jours_ok;
    }
    out.push_back(r);
  }
  if (!out.empty() && out.back().date_fin == ds) out.back().sortie = true;
  return out;
}

std::optional<double> valeur_annuite(const nlohmann::json& valeur) {
  if (valeur.is_number()) return valeur.get<double>();
  if (!valeur.is_string()) return std::nullopt;
  std::string t = valeur.get<std::string>();
  const auto a = t.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return std::nullopt;
  t = t.substr(a, t.find_last_not_of(" \t\r\n") - a + 1);
  if (t.find_first_not_of("0123456789+-.eE") != std::string::npos) return std::nullopt;
  char* fin = nullptr;
  const double v = std::strtod(t.c_str(), &fin);
  if (fin != t.c_str() + t.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::map<std::string, double> lire_annuites_custom(const std::optional<std::string>& texte) {
  std::map<std::string, double> resultat;
  if (!texte || texte->empty()) return resultat;
  const auto json = nlohmann::json::parse(*texte, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return resultat;
  for (const auto& [cle, valeur] : json.items()) {
    const auto v = valeur_annuite(valeur);
    if (!v) return {};
    resultat[cle] = *v;
  }
  return resultat;
}

std::vector<LigneTableau> appliquer_annuites_custom(const std::vector<LigneTableau>& tableau,
                                                    const std::map<std::string, double>& custom, double base_amort) {
  if (custom.empty() || tableau.empty()) return tableau;
  std::vector<LigneTableau> out;
  out.reserve(tableau.size());
  double cumul = 0.0;
  bool redistribution = false;
  const std::size_t n = tableau.size();
  for (std::size_t i = 0; i < n; ++i) {
    LigneTableau r = tableau[i];
    const auto it = custom.find(std::to_string(r.annee));
    if (it != custom.end()) {
      r.annuite = it->second;
      redistribution = true;
    } else if (redistribution) {
      const double reste = std::max(0.0, base_amort - cumul);
      r.annuite = i + 1 == n ? arrondi(reste, 2) : arrondi(reste / static_cast<double>(n - i), 2);
    }
    cumul = arrondi(cumul + r.annuite, 2);
    r.cumul_amort = cumul;
    r.vnc = arrondi(std::max(0.0, base_amort - cumul), 2);
    out.push_back(r);
  }
  return out;
}

std::pair<std::vector<LigneTableau>, std::map<std::string, double>> tableau_fiche(
    const Immobilisation& f, const std::vector<BornesExercice>& exercices) {
  auto custom = lire_annuites_custom(f.annuites_custom);
  auto tableau = appliquer_annuites_custom(tableau_amortissement(f, exercices), custom, valeur_amortissable(f));
  return {tronquer_tableau_a_sortie(f, tableau), std::move(custom)};
}

}  // namespace sorvane::immo

namespace sorvane::immo {

double dotation_complementaire(const Immobilisation& f, const std::vector<LigneTableau>& tableau, Date date_sortie,
                               const std::optional<BornesExercice>& exercice) {
  if (!f.compte_amort_id || !exercice) return 0.0;
  const double a_la_sortie = amort_theorique_a_date(f, tableau, date_sortie).first;
  const double avant = amort_theorique_a_date(f, tableau, Date{sys_days{exercice->date_debut} - days{1}}).first;
  return std::max(0.0, arrondi(a_la_sortie - avant, 2));
}

}  // namespace sorvane::immo

namespace sorvane::immo {

FiguresAnnee figures_annee(const std::vector<LigneTableau>& tableau, double valeur_origine,
                           const std::optional<BornesExercice>& exercice) {
  FiguresAnnee r;
  r.amort_cloture = tableau.empty() ? 0.0 : tableau.back().cumul_amort;
  r.vnc = tableau.empty() ? valeur_origine : tableau.back().vnc;
  if (!exercice || tableau.empty()) return r;
  for (const auto& l : tableau)
    if (l.date_debut <= exercice->date_fin && l.date_fin >= exercice->date_debut)
      return {l.annuite, l.cumul_amort - l.annuite, l.cumul_amort, l.vnc};
  if (exercice->date_fin < tableau.front().date_debut) return {0.0, 0.0, 0.0, valeur_origine};
  r.amort_ouverture = tableau.back().cumul_amort;
  return r;
}

}  // namespace sorvane::immo
