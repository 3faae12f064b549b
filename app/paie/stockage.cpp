/*
 * Connects the payroll calculation to the database: it loads payslips, lines and scales, hands
 * them to the calculating functions and stores or returns the result. Scales reach the calculation
 * through a caching resolver, which can be limited to the versions known at a given moment. A
 * validated payslip is read from its kept figures or rebuilt around its stored totals, while a
 * draft is calculated afresh. The leave functions share one filtered list of payslips, so the
 * account, the yearly report and the exit settlement count the same ones.
 */
#include "app/paie/stockage.hpp"

#include "app/paie/avances.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "app/models_societe/periodes.hpp"

namespace sorvane::paie {

using namespace std::chrono;

namespace {

// Builds the lambda behind both public resolvers; without `jusqua` there is no limit on save time.
// It holds the connection by reference, so it must not outlive it, whereas the Portee is copied.
ResolveurParametres resolveur_jusqua(db::Connexion& c, const db::Portee& p, std::optional<Horodatage> jusqua) {
  // A year of payslips asks the same few (scale, month end) pairs again and again.
  auto deja = std::make_shared<std::map<std::pair<std::string, int>, std::optional<nlohmann::json>>>();
  // The cache sits behind a shared pointer, so copies of this lambda fill and read the same map.
  return [&c, p, deja, jusqua](const std::string& type, year_month_day a_la_date) -> std::optional<nlohmann::json> {
    auto cle = std::make_pair(type, static_cast<int>(sys_days(a_la_date).time_since_epoch().count()));
    if (auto it = deja->find(cle); it != deja->end()) return it->second;
    // The version with the latest effect date not after the asked date wins: with versions
    // effective on 1 January and 1 July, 31 May gets the January one.
    auto v = jusqua ? db::premier<ParametrePaie>(c, p,
                                                 "type_parametre = ? AND date_effet <= ? AND (created_at IS NULL OR "
                                                 "created_at <= ?)",
                                                 {type, a_la_date, *jusqua}, "date_effet DESC")
                    : ParametrePaie::get_parametre_actif(c, p, type, a_la_date);
    // A scale with no version is cached as nullopt too, so its absence is not queried again. As a
    // result, a version saved after the first request stays unseen by this resolver.
    std::optional<nlohmann::json> r;
    if (v) r = v->donnees();
    deja->emplace(std::move(cle), r);
    return r;
  };
}

}  // namespace

ResolveurParametres resolveur(db::Connexion& c, const db::Portee& p) { return resolveur_jusqua(c, p, std::nullopt); }

ResolveurParametres resolveur_au(db::Connexion& c, const db::Portee& p, Horodatage saisies_jusqua) {
  return resolveur_jusqua(c, p, saisies_jusqua);
}

Json figures_reconstituees(db::Connexion& c, const db::Portee& p, const BulletinPaie& b,
                           const std::vector<LignePaie>& lignes) {
  // The calculation writes its totals onto the payslip it receives, so it works on a copy and the
  // stored totals in `b` stay available for the replacement below.
  auto copie = b;
  Json t;
  try {
    // A payslip without a validation date has no moment to go back to and uses the current scales.
    t = calculer_bulletin(copie, lignes, b.date_validation ? resolveur_au(c, p, *b.date_validation) : resolveur(c, p));
  } catch (const ParametragePaieIncomplet&) {
    // Versions whose save time says nothing true (carried over from another file after the
    // validation): today's, overridden below by what was posted.
    copie = b;
    // A scale still missing on this second attempt is not caught, and the exception goes to the
    // caller.
    t = calculer_bulletin(copie, lignes, resolveur(c, p));
  }
  // A total that was never stored counts as 0.
  auto f = [](const std::optional<Montant>& m) { return Decimal::depuis_montant(m.value_or(Montant{})); };
  const Decimal brut = f(b.salaire_brut), patronal = f(b.total_cotisations_patronales);
  // These assignments must follow the calculation and read `b`, not `copie`, or the recalculated
  // amounts would replace the posted ones.
  t["salaire_brut"] = brut.en_double();
  t["cnss_salarial"] = f(b.total_cotisations_salariales).en_double();
  t["total_cotisations_patronales"] = patronal.en_double();
  t["net_avant_impot"] = f(b.net_avant_impot).en_double();
  t["total_its"] = f(b.total_its).en_double();
  t["net_paye"] = f(b.net_paye).en_double();
  auto& recap = t["recap"];
  recap["brut"] = brut.en_double();
  recap["ch_patronales"] = patronal.en_double();
  // The cost is rebuilt from the stored gross and employer amounts so that the recap agrees with
  // the totals above; only the complementary part comes from the recalculation. With 500,000
  // gross, 90,000 employer contributions and 10,000 complementary, both keys receive 600,000.
  const double cout = (brut + patronal + d(t["complementaire_net"])).en_double();
  recap["cout_global"] = cout;
  recap["total_verse"] = cout;
  return t;
}

Json figures_bulletin(db::Connexion& c, const db::Portee& p, BulletinPaie& b, const std::vector<LignePaie>& lignes,
                      const ResolveurParametres& r) {
  // Every status other than "valide" is treated as a draft: it is calculated on the caller's
  // resolver and `b` receives the totals.
  if (b.statut != "valide") return calculer_bulletin(b, lignes, r);
  if (b.totaux_valides) {
    // Parsing runs without exceptions, so damaged text gives a discarded value. That is not an
    // object, and the payslip falls through to the reconstitution instead of failing the page.
    auto t = Json::parse(*b.totaux_valides, nullptr, false);
    if (t.is_object()) return t;
  }
  return figures_reconstituees(c, p, b, lignes);
}

BulletinsSousVersion bulletins_sous_version(db::Connexion& c, const db::Portee& p, const std::string& type,
                                            year_month_day date_effet) {
  BulletinsSousVersion r;
  // The Portee must be tied to a société, since its id is read directly for this handwritten
  // query.
  const int64_t societe = *p.societe_id();
  // The subquery removes payslips already governed by a later version. For an effect date of 1
  // March and a later version on 1 July, periods ending from 1 March to 30 June are counted and
  // one ending on 31 July is not. The strict comparison keeps a version stored on the same date
  // from excluding anything.
  for (const auto& l : c.lignes("SELECT b.statut, COUNT(*) FROM bulletins_paie b WHERE b.societe_id = ? AND "
                                "b.periode_fin >= ? AND NOT EXISTS (SELECT 1 FROM parametres_paie v WHERE "
                                "v.societe_id = b.societe_id AND v.type_parametre = ? AND v.date_effet > ? AND "
                                "v.date_effet <= b.periode_fin) GROUP BY b.statut",
                                {societe, date_effet, type, date_effet})) {
    if (l.get<std::string>(0) == "valide") r.valides = l.get<int64_t>(1);
    else r.brouillons += l.get<int64_t>(1);
  }
  return r;
}

int figer_bulletins_anciens(db::Connexion& c) {
  int n = 0;
  for (const auto& l : c.lignes("SELECT id FROM societes ORDER BY id")) {
    // Each société gets its own Portee, so its payslips are rebuilt on its own scales.
    const auto p = db::Portee::societe(l.get<int64_t>(0));
    // Payslips that already have figures are left out, so a second run changes nothing and returns
    // 0. A missing scale interrupts the whole loop with its exception.
    for (auto& b : db::lister<BulletinPaie>(c, p, "statut = ? AND totaux_valides IS NULL", {"valide"}, "id")) {
      b.totaux_valides = figures_reconstituees(c, p, b, lignes_du_bulletin(c, p, b.id)).dump();
      db::mettre_a_jour(c, p, b);
      ++n;
    }
  }
  return n;
}

Fin derniere_fin(db::Connexion& c, const db::Portee& p, int64_t salarie_id) {
  // On equal period ends the lowest id comes first, which has no effect on the date returned.
  auto b = db::premier<BulletinPaie>(c, p, "salarie_id = ?", {salarie_id}, "periode_fin DESC, id");
  if (!b) return std::nullopt;
  return b->periode_fin;
}

Json recalculer_bulletin(db::Connexion& c, const db::Portee& p, BulletinPaie& b) {
  // The status is not looked at, so the caller decides which payslips may be recalculated. The
  // calculation comes before the write, so an exception reaches the caller with the row as it was.
  auto totaux = calculer_bulletin(b, lignes_du_bulletin(c, p, b.id), resolveur(c, p));
  db::mettre_a_jour(c, p, b);
  return totaux;
}

std::vector<BulletinEtLignes> bulletins_du_salarie(db::Connexion& c, const db::Portee& p, int64_t salarie_id) {
  std::vector<BulletinEtLignes> r;
  for (auto& b : db::lister<BulletinPaie>(c, p, "salarie_id = ?", {salarie_id}, "periode_fin, id"))
    r.push_back({b, {}});
  if (r.empty()) return r;
  // Maps each payslip id to its position, so that one query for all the lines is enough instead of
  // one per payslip. Lines arrive by `ordre` and keep that order within their payslip.
  std::map<int64_t, std::size_t> rang;
  for (std::size_t i = 0; i < r.size(); ++i) rang[r[i].bulletin.id] = i;
  for (auto& l : db::lister<LignePaie>(
           c, p, "bulletin_id IN (SELECT id FROM bulletins_paie WHERE salarie_id = ?)", {salarie_id}, "ordre, id"))
    r[rang.at(l.bulletin_id)].lignes.push_back(std::move(l));
  return r;
}

std::vector<BulletinEtLignes> bulletins_pour_conges(db::Connexion& c, const db::Portee& p, int64_t salarie_id) {
  auto r = bulletins_du_salarie(c, p, salarie_id);
  std::set<year_month> verrouilles;
  // The société id is taken from the first payslip, hence the test for an empty list.
  if (!r.empty())
    for (const auto& v : periodes_verrouillees(c, p, r.front().bulletin.societe_id))
      verrouilles.insert(v.mois.year() / v.mois.month());
  // A period belongs to the month in which it ends. Validated payslips of a locked month stay,
  // because only drafts are dropped.
  std::erase_if(r, [&](const BulletinEtLignes& x) {
    const auto& b = x.bulletin;
    return b.statut == "brouillon" && verrouilles.contains(b.periode_fin.year() / b.periode_fin.month());
  });
  return r;
}

CompteurConges compteur_conge(db::Connexion& c, const db::Portee& p, int64_t salarie_id, int annee,
                              std::optional<year_month_day> jusqua) {
  auto s = db::charger<Salarie>(c, p, salarie_id);
  // An unknown employee is passed on as a null pointer rather than refused here.
  return calculer_compteur_conge(s ? &*s : nullptr, bulletins_pour_conges(c, p, salarie_id), annee, jusqua);
}

std::vector<CongesDus> etat_conges(db::Connexion& c, const db::Portee& p, int annee,
                                   std::optional<year_month_day> jusqua) {
  std::vector<CongesDus> r;
  for (auto& s : db::lister<Salarie>(c, p, {}, {}, "nom, id")) {
    auto tous = bulletins_pour_conges(c, p, s.id);
    // This only decides whether the employee appears in the report. The calculation below receives
    // the full history, earlier years included.
    const bool dans_l_annee = std::any_of(tous.begin(), tous.end(), [&](const BulletinEtLignes& x) {
      return static_cast<int>(x.bulletin.periode_fin.year()) == annee && (!jusqua || x.bulletin.periode_fin <= *jusqua);
    });
    if (!dans_l_annee) continue;
    auto k = calculer_compteur_conge(&s, tous, annee, jusqua);
    std::optional<Decimal> valeur = Decimal();
    if (k.solde > Decimal()) valeur = valeur_jours_conge(s, k.solde);
    // The employee is moved out here, so the account and its value have to be worked out before
    // this line.
    r.push_back({std::move(s), k, valeur});
  }
  return r;
}

std::pair<LignePaie, LignePaie> ajouter_conge(db::Connexion& c, const db::Portee& p, const BulletinPaie& b,
                                              const nlohmann::json& jours) {
  auto s = db::charger<Salarie>(c, p, b.salarie_id);
  if (!s) throw ErreurConge("Salarié introuvable.");
  auto n = lignes_du_bulletin(c, p, b.id).size();
  auto [pris, indemnite] = paire_conge(*s, b, jours, n);
  // The group id is the first line's own id, known only after its insertion. The line is therefore
  // inserted, updated with its id, and only then is the second one inserted: if the first gets id
  // 41, both carry group 41.
  db::inserer(c, p, pris);
  pris.groupe_conge_id = pris.id;
  db::mettre_a_jour(c, p, pris);
  indemnite.groupe_conge_id = pris.id;
  db::inserer(c, p, indemnite);
  return {pris, indemnite};
}

void supprimer_groupe_conge(db::Connexion& c, const db::Portee& p, const LignePaie& ligne) {
  if (!ligne.groupe_conge_id) {
    db::supprimer<LignePaie>(c, p, ligne.id);
    return;
  }
  // The search covers the payslip as well as the group, so lines of another payslip are never
  // touched.
  for (const auto& l :
       db::lister<LignePaie>(c, p, "bulletin_id = ? AND groupe_conge_id = ?", {ligne.bulletin_id, *ligne.groupe_conge_id}))
    db::supprimer<LignePaie>(c, p, l.id);
}

std::optional<LignePaie> solder_conges_sortie(db::Connexion& c, const db::Portee& p, const BulletinPaie& b) {
  auto s = db::charger<Salarie>(c, p, b.salarie_id);
  if (!s) throw ErreurConge("Salarié introuvable.");
  auto tous = bulletins_pour_conges(c, p, b.salarie_id);
  // The rates are checked before the balance: a zero balance does not hide a missing rate.
  auto solde = calculer_compteur_conge(&*s, tous, static_cast<int>(b.periode_fin.year()), b.periode_fin).solde;
  auto l = ligne_solde_conges(*s, b, solde, lignes_du_bulletin(c, p, b.id).size());
  if (l) db::inserer(c, p, *l);
  return l;
}

Json ligne_en_json(const LignePaie& l) {
  // Absent values stay null, distinct from a real 0, whereas absent flags become false and an
  // absent order 0. Quantities and days are stored as decimal text and go through `d`.
  auto opt = [](const std::optional<std::string>& t) { return t ? Json(d(t).en_double()) : Json(nullptr); };
  return Json{{"id", l.id},
              {"libelle", l.libelle},
              {"quantite", opt(l.quantite)},
              {"taux_horaire", l.taux_horaire ? Json(Decimal::depuis_montant(*l.taux_horaire).en_double()) : Json(nullptr)},
              {"montant", Decimal::depuis_montant(l.montant).en_double()},
              {"sens", l.sens},
              {"ordre", l.ordre.value_or(0)},
              {"est_conge", l.est_conge.value_or(false)},
              {"est_allegement", l.est_allegement.value_or(false)},
              {"groupe_conge_id", l.groupe_conge_id ? Json(*l.groupe_conge_id) : Json(nullptr)},
              {"jours_conge", opt(l.jours_conge)},
              {"est_heure_supp", l.est_heure_supp.value_or(false)},
              {"est_solde_conge", l.est_solde_conge.value_or(false)},
              {"est_complementaire", l.est_complementaire.value_or(false)},
              {"montant_patronal",
               l.montant_patronal ? Json(Decimal::depuis_montant(*l.montant_patronal).en_double()) : Json(nullptr)}};
}

Json donnees_affichage_bulletin(db::Connexion& c, const db::Portee& p, BulletinPaie& b) {
  auto lignes = lignes_du_bulletin(c, p, b.id);
  auto totaux = figures_bulletin(c, p, b, lignes, resolveur(c, p));
  // Cutting the account at the period's end makes an old payslip show the leave position of its
  // own time, not today's.
  auto conges = compteur_conge(c, p, b.salarie_id, static_cast<int>(b.periode_fin.year()), b.periode_fin);
  Json libres = Json::array(), allegements = Json::array(), complementaires = Json::array();
  for (const auto& l : lignes) {
    bool a = l.est_allegement.value_or(false), k = l.est_complementaire.value_or(false);
    // A line with both flags goes into both special lists; the ordinary list takes only lines with
    // neither.
    if (!a && !k) libres.push_back(ligne_en_json(l));
    if (a) allegements.push_back(ligne_en_json(l));
    if (k) complementaires.push_back(ligne_en_json(l));
  }
  Json r;
  r["totaux"] = totaux;
  r["lignes"] = libres;
  r["lignes_allegement"] = allegements;
  r["lignes_complementaires"] = complementaires;
  r["recap_mensuel"] = totaux["recap"];
  r["cumul_annuel"] = calculer_recap_annuel(c, p, b);
  r["conges"] = conges.en_json();
  // What the employee still owes on his advances once this payslip is counted; none without advance.
  r["solde_avances"] = db::premier<AvanceSalarie>(c, p, "salarie_id = ? AND date_versement <= ?", {b.salarie_id, b.periode_fin})
                           ? Json(Decimal::depuis_montant(solde_avances_apres(c, p, b)).en_double())
                           : Json(nullptr);
  return r;
}

Json calculer_recap_annuel(db::Connexion& c, const db::Portee& p, const BulletinPaie& b) {
  auto annuel = recap_annuel_vide();
  // Both keys need a number before the loop, because `ajouter` reads the current value as a double
  // and a null would throw.
  annuel["cnss_salarial"] = 0.0;
  annuel["its"] = 0.0;
  auto r = resolveur(c, p);
  int annee = static_cast<int>(b.periode_fin.year());
  auto ajouter = [&](const char* cle, const Json& t, const char* source) {
    // A totals map without the key, or with a non-numeric value, adds nothing instead of stopping
    // the recap.
    if (t.contains(source) && t[source].is_number()) annuel[cle] = annuel[cle].get<double>() + t[source].get<double>();
  };
  for (auto& x : bulletins_du_salarie(c, p, b.salarie_id)) {
    // For a payslip ending on 30 June, periods ending from 1 January to 30 June of that year
    // remain.
    if (static_cast<int>(x.bulletin.periode_fin.year()) != annee || x.bulletin.periode_fin > b.periode_fin) continue;
    // The payslips paid before this one, as validated; this one as it stands.
    if (x.bulletin.id != b.id && x.bulletin.statut != "valide") continue;
    // The payslip comes from the database, so a draft is recalculated on the loaded copy and the
    // caller's `b` keeps its totals. One resolver serves the whole loop, so scales already read
    // are reused.
    auto t = figures_bulletin(c, p, x.bulletin, x.lignes, r);
    cumuler_recap(annuel, t["recap"]);
    ajouter("cnss_salarial", t, "cnss_salarial");
    ajouter("its", t, "total_its");
  }
  auto s = db::charger<Salarie>(c, p, b.salarie_id);
  // The hours are a full-year figure, whatever the number of payslips counted: 173.33 a month
  // gives 2,079.96. An employee who is not found gives 0.
  annuel["heures"] = ((s ? d(s->heures_mensuelles) : Decimal()) * Decimal(12)).en_double();
  return annuel;
}

}  // namespace sorvane::paie
