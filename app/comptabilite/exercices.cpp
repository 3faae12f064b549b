#include "app/comptabilite/exercices.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <set>
#include <stdexcept>

#include "app/socle/constants.hpp"
#include "app/socle/horloge.hpp"
#include "app/db/mapper.hpp"
#include "app/db/sql.hpp"
#include "app/db/transaction.hpp"
#include "app/models_societe/comptes.hpp"

namespace sorvane {

using namespace std::chrono;

namespace {

using db::dans_une_transaction_validee;

unsigned jours_du_mois(int annee, unsigned mois) {
  return static_cast<unsigned>(year_month_day_last{year{annee} / month{mois} / last}.day());
}

}  // namespace

// ------------------------------------------------------------------ dates

year_month_day aujourdhui_local() {
  std::time_t t = static_cast<std::time_t>(horloge::secondes());
  std::tm tm{};
  localtime_r(&t, &tm);
  return year{tm.tm_year + 1900} / month{static_cast<unsigned>(tm.tm_mon + 1)} / day{static_cast<unsigned>(tm.tm_mday)};
}

std::string date_fr(year_month_day d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u/%02u/%04d", static_cast<unsigned>(d.day()), static_cast<unsigned>(d.month()),
                static_cast<int>(d.year()));
  return buf;
}

year_month_day decaler_mois(year_month_day d, int nb_mois) {
  long long total = static_cast<long long>(static_cast<int>(d.year())) * 12 + (static_cast<unsigned>(d.month()) - 1) +
                    static_cast<long long>(nb_mois);
  long long annee = total >= 0 ? total / 12 : -((-total + 11) / 12);
  unsigned mois = static_cast<unsigned>(total - annee * 12) + 1;
  if (annee < 1 || annee > 9999) throw std::out_of_range("Date hors du calendrier (années 1 à 9999).");
  unsigned jour = std::min(static_cast<unsigned>(d.day()), jours_du_mois(static_cast<int>(annee), mois));
  return year{static_cast<int>(annee)} / month{mois} / day{jour};
}

year_month_day date_cloture_pour_annee(const Societe& societe, int annee) {
  int mois = societe.mois_cloture_exercice.value_or(0);
  if (mois == 0) mois = 12;
  int jour = societe.date_cloture_exercice.value_or(0);
  if (jour == 0) jour = 31;
  if (mois < 1 || mois > 12) throw std::invalid_argument("Mois de clôture invalide : " + std::to_string(mois) + ".");
  if (jour < 1) throw std::invalid_argument("Jour de clôture invalide : " + std::to_string(jour) + ".");
  if (annee < 1 || annee > 9999) throw std::out_of_range("Date hors du calendrier (années 1 à 9999).");
  unsigned j = std::min(static_cast<unsigned>(jour), jours_du_mois(annee, static_cast<unsigned>(mois)));
  return year{annee} / month{static_cast<unsigned>(mois)} / day{j};
}

std::pair<year_month_day, year_month_day> periode_exercice_pour_date_fin(const Societe& societe,
                                                                         year_month_day date_fin) {
  int annee = static_cast<int>(date_fin.year());
  auto cloture = date_cloture_pour_annee(societe, annee);
  year_month_day debut = date_fin <= cloture ? year_month_day{sys_days{date_cloture_pour_annee(societe, annee - 1)} + days{1}}
                                             : year_month_day{sys_days{cloture} + days{1}};
  return {debut, date_fin};
}

int mois_entiers_entre(year_month_day debut, year_month_day fin) {
  int n = (static_cast<int>(fin.year()) - static_cast<int>(debut.year())) * 12 +
          (static_cast<int>(static_cast<unsigned>(fin.month())) - static_cast<int>(static_cast<unsigned>(debut.month())));
  if (fin.day() < debut.day()) --n;
  return n;
}

PeriodeNMoins1 calculer_periode_n_moins_1(db::Connexion& c, const Societe& societe) {
  PeriodeNMoins1 r;
  auto plus_ancien = db::premier<Exercice>(c, db::Portee::societe(societe.id), {}, {}, "date_debut ASC, id ASC");
  if (!plus_ancien) return r;
  const year_month_day fin{sys_days{plus_ancien->date_debut} - days{1}};
  const year_month_day debut_standard = decaler_mois(plus_ancien->date_debut, -12);
  // An unknown creation date limits nothing: a year of twelve months, never the last one.
  if (!societe.date_creation) {
    r.date_debut = debut_standard;
    r.date_fin = fin;
    return r;
  }
  const year_month_day creation = *societe.date_creation;
  // Created on or after the oldest year's start: no period fits between creation and that year.
  if (creation > fin) return r;
  r.est_dernier = mois_entiers_entre(creation, fin) <= 24;
  const year_month_day debut = debut_standard < creation ? creation : debut_standard;
  r.date_debut = debut;
  r.date_fin = fin;
  if (r.est_dernier) {
    const year_month_day lendemain{sys_days{fin} + days{1}};
    if (debut != creation) {
      r.options_cloture.emplace_back(fin, "Exercice de " + std::to_string(mois_entiers_entre(debut, lendemain)) +
                                              " mois (" + date_fr(debut) + " → " + date_fr(fin) + ")");
      r.options_cloture.emplace_back(fin, "Premier exercice étendu de " +
                                              std::to_string(mois_entiers_entre(creation, lendemain)) + " mois (" +
                                              date_fr(creation) + " → " + date_fr(fin) + ")");
    } else {
      r.options_cloture.emplace_back(fin, "Premier exercice (" + date_fr(creation) + " → " + date_fr(fin) + ")");
    }
  }
  return r;
}

namespace {

// "N" for the active fiscal year (the last one when none is), then "N-1", "N+1"… by rank in
// (start, id) order; `annees` holds each year's id and whether it is active, in that order.
std::map<int64_t, std::string> labels_par_rang(const std::vector<std::pair<int64_t, bool>>& annees) {
  std::map<int64_t, std::string> labels;
  if (annees.empty()) return labels;
  long long index_n = static_cast<long long>(annees.size()) - 1;
  for (std::size_t i = 0; i < annees.size(); ++i)
    if (annees[i].second) {
      index_n = static_cast<long long>(i);
      break;
    }
  for (std::size_t i = 0; i < annees.size(); ++i) {
    long long ecart = static_cast<long long>(i) - index_n;
    std::string label = ecart > 0 ? "N+" : "N";
    if (ecart != 0) label += std::to_string(ecart);
    labels[annees[i].first] = std::move(label);
  }
  return labels;
}

}  // namespace

std::map<int64_t, std::string> get_labels_exercices(db::Connexion& c, int64_t societe_id) {
  std::vector<std::pair<int64_t, bool>> annees;
  for (const auto& l : c.lignes("SELECT id, est_actif FROM exercices WHERE societe_id = ? ORDER BY date_debut ASC, id ASC",
                                {societe_id}))
    annees.emplace_back(l[0].comme<int64_t>(), l[1].comme<std::optional<bool>>().value_or(false));
  return labels_par_rang(annees);
}

std::map<int64_t, std::string> labels_exercices(const std::vector<Exercice>& exercices) {
  std::vector<const Exercice*> tries;
  for (const auto& x : exercices) tries.push_back(&x);
  std::sort(tries.begin(), tries.end(), [](const Exercice* a, const Exercice* b) {
    return std::tie(a->date_debut, a->id) < std::tie(b->date_debut, b->id);
  });
  std::vector<std::pair<int64_t, bool>> annees;
  for (const auto* x : tries) annees.emplace_back(x->id, x->est_actif.value_or(false));
  return labels_par_rang(annees);
}

std::string get_exercice_label(int64_t exercice_id, const std::map<int64_t, std::string>& labels) {
  auto it = labels.find(exercice_id);
  return it == labels.end() ? "?" : it->second;
}

// ------------------------------------------------------------------ fiscal year of a date

namespace {
constexpr const char* COUVRE_LA_DATE = "date_debut <= ? AND date_fin >= ?";
constexpr const char* PREMIER_QUI_COUVRE = EXERCICES_PREMIER_QUI_COUVRE;
}  // namespace

namespace {
db::detail::Requete requete_exercice_pour_date(db::Connexion& c, int64_t societe_id, year_month_day date_cible) {
  return db::detail::requete_select(Exercice::table(), db::Portee::societe(societe_id), COUVRE_LA_DATE,
                                    {date_cible, date_cible}, PREMIER_QUI_COUVRE, true, c.contexte_filtre());
}
}  // namespace

std::optional<Exercice> exercice_pour_date(db::Connexion& c, int64_t societe_id, year_month_day date_cible) {
  auto r = requete_exercice_pour_date(c, societe_id, date_cible);
  auto l = c.premiere(r.sql, r.params);
  if (!l) return std::nullopt;
  return Exercice::table().depuis_ligne(*l);
}

void anticiper_exercice_pour_date(db::Connexion& c, int64_t societe_id, year_month_day date_cible) {
  auto r = requete_exercice_pour_date(c, societe_id, date_cible);
  c.anticiper(r.sql, r.params);
}

ExerciceOuvert exercice_ouvert_pour_date(db::Connexion& c, int64_t societe_id, year_month_day date_cible) {
  auto ex = exercice_pour_date(c, societe_id, date_cible);
  if (!ex)
    return {std::nullopt, "la date " + date_fr(date_cible) +
                              " ne correspond à la période d'aucun exercice existant pour cette société"};
  if (ex->est_cloture.value_or(false))
    return {std::nullopt, "la date " + date_fr(date_cible) + " correspond à l'exercice " + ex->code +
                              ", qui est clôturé -- aucune écriture ne peut plus y être ajoutée"};
  return {std::move(ex), std::nullopt};
}

std::pair<year_month_day, year_month_day> bornes_periode(const Exercice& exercice,
                                                         std::optional<year_month_day> date_debut_filtre,
                                                         std::optional<year_month_day> date_fin_filtre) {
  year_month_day debut = exercice.date_debut, fin = exercice.date_fin;
  if (date_debut_filtre && *date_debut_filtre > debut) debut = *date_debut_filtre;
  if (date_fin_filtre && *date_fin_filtre < fin) fin = *date_fin_filtre;
  return {debut, fin};
}

// ------------------------------------------------------------------ entry-date limits

std::optional<year_month_day> get_date_cloture_max(db::Connexion& c, int64_t societe_id) {
  auto ex = db::premier<Exercice>(c, db::Portee::societe(societe_id), "est_cloture = ?", {true},
                                  "date_fin DESC, id ASC");
  if (!ex) return std::nullopt;
  return ex->date_fin;
}

ResultatModele verifier_date_saisie_autorisee(db::Connexion& c, int64_t societe_id, year_month_day date_ecriture,
                                              std::optional<Exercice>* exercice) {
  auto societe = db::charger<Societe>(c, db::Portee::societe(societe_id), societe_id);
  if (societe && societe->date_creation && date_ecriture < *societe->date_creation)
    return ResultatModele::refus(
        "Impossible de saisir à cette date : elle est antérieure à la date de création de la société (" +
        date_fr(*societe->date_creation) + "). Si cette date est fausse, changez le champ « Date de création » dans " +
        std::string(PAGE_DATE_CREATION) + ".");
  auto r = exercice_ouvert_pour_date(c, societe_id, date_ecriture);
  if (r.erreur) return ResultatModele::refus("Impossible de saisir à cette date : " + *r.erreur + ".");
  if (exercice) *exercice = std::move(r.exercice);
  return ResultatModele::reussi();
}

year_month_day get_date_min_saisie(db::Connexion& c, int64_t societe_id, year_month_day aujourdhui) {
  auto societe = db::charger<Societe>(c, db::Portee::societe(societe_id), societe_id);
  year_month_day depart = aujourdhui;
  if (societe && societe->date_creation) depart = *societe->date_creation;
  // Without a creation date only the fiscal years limit the entries: the oldest one's start.
  else if (auto premier = db::premier<Exercice>(c, db::Portee::societe(societe_id), {}, {}, "date_debut ASC, id ASC"))
    depart = premier->date_debut;
  if (auto cloture = get_date_cloture_max(c, societe_id)) {
    year_month_day lendemain{sys_days{*cloture} + days{1}};
    if (lendemain > depart) depart = lendemain;
  }
  return depart;
}

// ------------------------------------------------------------------ a new société

void init_plan_comptable(db::Connexion& c, int64_t societe_id) {
  const auto p = db::Portee::societe(societe_id);
  dans_une_transaction_validee(c, [&] {
    std::set<std::string> existants;
    for (const auto& l : c.lignes("SELECT numero FROM comptes WHERE societe_id = ?", {societe_id}))
      existants.insert(l[0].comme<std::string>());
    for (const auto& base : PLAN_COMPTABLE_BASE) {
      if (existants.contains(std::string(base.numero))) continue;
      Compte compte;
      compte.numero = std::string(base.numero);
      compte.libelle = std::string(base.libelle);
      compte.type_compte = std::string(base.type_compte);
      compte.cycle = std::string(base.cycle);
      const auto tete = base.numero.substr(0, 2);
      compte.allow_auxiliary = tete >= "40" && tete <= "47" && tete.size() == 2;
      db::inserer(c, p, compte);
    }
  });
}

void init_journaux(db::Connexion& c, int64_t societe_id) {
  const auto p = db::Portee::societe(societe_id);
  dans_une_transaction_validee(c, [&] {
    std::set<std::string> existants;
    for (const auto& l : c.lignes("SELECT code FROM journaux WHERE societe_id = ?", {societe_id}))
      existants.insert(l[0].comme<std::string>());
    for (const auto& base : JOURNAUX_BASE) {
      if (existants.contains(std::string(base.code))) continue;
      Journal j;
      j.code = std::string(base.code);
      j.libelle = std::string(base.libelle);
      j.type_journal = std::string(base.type_journal);
      db::inserer(c, p, j);
    }
  });
}

void creer_exercices(db::Connexion& c, const Societe& societe, year_month_day aujourdhui) {
  const year_month_day debut = societe.date_creation ? *societe.date_creation : aujourdhui.year() / January / 1;
  const int annee = static_cast<int>(debut.year());
  year_month_day fin = date_cloture_pour_annee(societe, annee);
  if (debut > fin) fin = date_cloture_pour_annee(societe, annee + 1);
  const auto p = db::Portee::societe(societe.id);
  if (db::compter<Exercice>(c, p) > 0) return;
  dans_une_transaction_validee(c, [&] {
    Exercice e;
    e.code = code_exercice(debut, fin);
    e.date_debut = debut;
    e.date_fin = fin;
    e.est_actif = true;
    e.est_cloture = false;
    db::inserer(c, p, e);
  });
}

}  // namespace sorvane
