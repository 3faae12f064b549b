#include "app/paie/calcul.hpp"

#include <cstdio>

#include "app/paie/baremes.hpp"
#include "app/socle/json_membre.hpp"

namespace sorvane::paie {

using namespace std::chrono;

ParametragePaieIncomplet::ParametragePaieIncomplet(std::string type_parametre)
    : std::runtime_error("Aucun paramètre de paie « " + libelle_bareme(type_parametre) +
                         " » n'est défini pour cette période. Allez d'abord dans Paie > Paramètres."),
      type(std::move(type_parametre)) {}

namespace {

Decimal lire_texte(const std::string& texte) {
  auto blanc = texte.find_first_not_of(" \t\r\n");
  if (blanc == std::string::npos) return Decimal();
  auto v = Decimal::lire(texte);
  if (!v) throw std::invalid_argument("« " + texte + " » n'est pas un nombre.");
  return *v;
}

double en_double(const Decimal& v) { return v.en_double(); }

Decimal max0(const Decimal& v) { return v.est_negatif() ? Decimal() : v; }

Decimal signe(const LignePaie& l) {
  Decimal m = Decimal::depuis_montant(l.montant);
  return l.sens == "retenue" ? -m : m;
}

bool est_libre(const LignePaie& l) {
  return !l.est_allegement.value_or(false) && !l.est_complementaire.value_or(false);
}

}  // namespace

Decimal d(const nlohmann::json& v) {
  if (v.is_null()) return Decimal();
  if (v.is_string()) return lire_texte(v.get<std::string>());
  if (v.is_number_integer()) return Decimal(v.get<std::int64_t>());
  if (v.is_number_unsigned()) return lire_texte(std::to_string(v.get<std::uint64_t>()));
  // The shortest text that reads back as the same double: 3.6 counts as exactly 3.6.
  if (v.is_number_float()) return lire_texte(v.dump());
  if (v.is_boolean()) return Decimal(v.get<bool>() ? 1 : 0);
  throw std::invalid_argument("valeur non numérique : " + v.dump());
}

Decimal d(const std::optional<std::string>& texte) { return texte ? lire_texte(*texte) : Decimal(); }

std::optional<nlohmann::json> parametre(const ResolveurParametres& r, const std::string& type, year_month_day a_la_date,
                                        bool obligatoire) {
  auto v = r(type, a_la_date);
  if (!v && obligatoire) throw ParametragePaieIncomplet(type);
  return v;
}

ResultatIts calculer_its(const Decimal& assiette, const nlohmann::json& bareme) {
  ResultatIts r;
  r.detail = Json::array();
  Decimal exoneration = d(membre_json(bareme, "exoneration_base"));
  r.net_imposable = max0(assiette - exoneration);
  Decimal reste = r.net_imposable;
  const auto& tranches = membre_json(bareme, "tranches");
  if (!tranches.is_array()) return r;
  int numero = 0;
  for (const auto& t : tranches) {
    ++numero;
    const auto& taux_stocke = membre_json(t, "taux");
    Decimal taux = d(taux_stocke) / Decimal(100);
    const nlohmann::json& largeur = t.is_object() && t.contains("largeur") ? t["largeur"] : membre_json(t, "plafond");
    Decimal base = largeur.is_null() ? reste : std::min(reste, d(largeur), [](auto& a, auto& b) { return a < b; });
    base = max0(base);
    Decimal montant = arrondir(base * taux);
    if (base > Decimal()) {
      Json ligne;
      ligne["tranche"] = numero;
      ligne["base"] = en_double(base);
      ligne["taux"] = taux_stocke.is_null() ? 0.0 : d(taux_stocke).en_double();
      ligne["montant"] = en_double(montant);
      r.detail.push_back(std::move(ligne));
    }
    r.total += montant;
    reste -= base;
    if (!(reste > Decimal())) break;
  }
  return r;
}

bool arrondi_au_franc(const BulletinPaie& b) {
  if (b.statut != "valide") return true;
  // The totals whole in francs by construction: the employer total is not, since it carries the
  // complementary employer parts as typed.
  for (const auto& m : {b.salaire_brut, b.total_cotisations_salariales, b.net_avant_impot, b.total_its, b.net_paye})
    if (m && m->centimes() % 100 != 0) return false;
  return true;
}

std::pair<Decimal, Decimal> branches_patronales(const nlohmann::json& taux_cnss) {
  const auto& pf = membre_json(taux_cnss, "prestations_familiales");
  const auto& vp = membre_json(taux_cnss, "vieillesse_patronale");
  if (pf.is_number() && vp.is_number()) return {d(pf), d(vp)};
  const Decimal patronal = d(membre_json(taux_cnss, "patronal"));
  const Decimal legal(9);
  if (patronal < legal) return {patronal, Decimal()};
  return {legal, patronal - legal};
}

Json calculer_bulletin(BulletinPaie& b, const std::vector<LignePaie>& lignes, const ResolveurParametres& r) {
  const auto fin = b.periode_fin;
  const bool franc = arrondi_au_franc(b);
  auto au_franc = [franc](const Decimal& v) { return franc ? arrondir(v) : v; };
  std::vector<const LignePaie*> libres, allegements, complementaires;
  for (const auto& l : lignes) {
    if (est_libre(l)) libres.push_back(&l);
    if (l.est_allegement.value_or(false)) allegements.push_back(&l);
    if (l.est_complementaire.value_or(false)) complementaires.push_back(&l);
  }

  Decimal brut;
  for (auto* l : libres) brut += signe(*l);
  // Lines priced hours × rate carry centimes: the gross they add up to is rounded once.
  brut = au_franc(max0(brut));

  // Every scale is resolved before anything is written: a missing one leaves the totals as they were.
  auto cnss = *parametre(r, "taux_cnss", fin);
  auto risques = *parametre(r, "risques_pro", fin);
  // Payslips made before the société had a distinct occupational-risk rate carried it inside the
  // employer CNSS rate: without a version it adds nothing.
  auto accidents = parametre(r, "accidents_travail", fin, false);
  bool plafonne = b.applique_plafond_ss.value_or(false);
  std::optional<Decimal> plafond;
  if (plafonne) plafond = d(membre_json(*parametre(r, "plafond_ss", fin), "montant"));
  auto bareme = *parametre(r, "bareme_its", fin);

  Decimal assiette = plafond ? std::min(brut, *plafond, [](auto& a, auto& b_) { return a < b_; }) : brut;
  // The occupational-risk share is collected by the CNSS with the rest of the employer part.
  Decimal taux_sal = d(membre_json(cnss, "salarial")),
          taux_pat = d(membre_json(cnss, "patronal")) + (accidents ? d(membre_json(*accidents, "taux")) : Decimal());
  Decimal taux_rp = d(membre_json(risques, "taux"));
  const Decimal cent(100);
  Decimal cnss_sal = arrondir(assiette * taux_sal / cent);
  // The employer part is rounded branch by branch, as the CNSS annex declares it (and as its
  // workbook's ROUND does, column by column): the payslip, its entry on 43100000 and the annex
  // then carry the same francs. A scale without branches splits its rate the legal way.
  const auto [taux_pf, taux_vp] = branches_patronales(cnss);
  Decimal cnss_pat = arrondir(assiette * taux_pf / cent) + arrondir(assiette * taux_vp / cent) +
                     (accidents ? arrondir(assiette * d(membre_json(*accidents, "taux")) / cent) : Decimal());
  Decimal vps_brut = arrondir(assiette * taux_rp / cent);

  Decimal allegement_total;
  Json liste_allegements = Json::array();
  for (auto* l : allegements) {
    allegement_total += Decimal::depuis_montant(l->montant);
    liste_allegements.push_back(
        Json{{"id", l->id}, {"libelle", l->libelle}, {"montant", Decimal::depuis_montant(l->montant).en_double()}});
  }
  Decimal vps = au_franc(max0(vps_brut - allegement_total));

  Decimal compl_net, compl_patronal;
  Json liste_compl = Json::array();
  for (auto* l : complementaires) {
    compl_net += signe(*l);
    Json patronal = nullptr;
    if (l->montant_patronal) {
      compl_patronal += Decimal::depuis_montant(*l->montant_patronal);
      patronal = Decimal::depuis_montant(*l->montant_patronal).en_double();
    }
    liste_compl.push_back(Json{{"id", l->id},
                               {"libelle", l->libelle},
                               {"montant", Decimal::depuis_montant(l->montant).en_double()},
                               {"sens", l->sens},
                               {"montant_patronal", patronal}});
  }

  Decimal total_patronal = cnss_pat + vps + compl_patronal;
  Decimal net_avant_impot = brut - cnss_sal;
  auto its = calculer_its(brut, bareme);
  Decimal abattement = Decimal::depuis_montant(b.abattement_irpp.value_or(Montant{}));
  Decimal divers = Decimal::depuis_montant(b.divers_a_payer.value_or(Montant{}));
  // The abatement, the sundries and the complementary lines are typed amounts: the net they lead
  // to is rounded once, and the entry posts the difference to the whole franc.
  Decimal net = au_franc(net_avant_impot - its.total - abattement + divers + compl_net);

  const LignePaie* base = nullptr;
  for (auto* l : libres)
    if (l->ordre.value_or(0) == 0) {
      base = l;
      break;
    }
  Decimal heures;
  if (base && base->quantite) {
    Decimal q = d(base->quantite);
    if (!q.est_zero()) heures = q;
  }
  Decimal heures_suppl;
  for (auto* l : libres)
    if (l->est_heure_supp.value_or(false) && l->quantite) heures_suppl += d(l->quantite);
  Decimal cout_global = brut + total_patronal + compl_net;

  b.salaire_brut = brut.en_montant();
  b.total_cotisations_salariales = cnss_sal.en_montant();
  b.total_cotisations_patronales = total_patronal.en_montant();
  b.net_avant_impot = net_avant_impot.en_montant();
  b.total_its = its.total.en_montant();
  b.net_paye = net.en_montant();

  Json plafond_json = plafond ? Json(plafond->en_double()) : Json(nullptr);
  Json t;
  t["salaire_base"] = base ? Decimal::depuis_montant(base->montant).en_double() : 0.0;
  t["salaire_brut"] = brut.en_double();
  t["plafond_ss"] = plafond_json;
  t["assiette_cnss"] = assiette.en_double();
  t["cnss_salarial"] = cnss_sal.en_double();
  t["taux_cnss_salarial"] = taux_sal.en_double();
  t["cnss_patronal"] = cnss_pat.en_double();
  t["taux_cnss_patronal"] = taux_pat.en_double();
  t["risques_pro_brut"] = vps_brut.en_double();
  t["taux_risques_pro"] = taux_rp.en_double();
  // The occupational-risk share of the employer rate, which the CNSS annex declares on its own.
  t["taux_accidents_travail"] = accidents ? d(membre_json(*accidents, "taux")).en_double() : 0.0;
  // The employer branches the payslip was rounded with, which the annex declares.
  t["taux_prestations_familiales"] = taux_pf.en_double();
  t["taux_vieillesse_patronale"] = taux_vp.en_double();
  t["allegement_total"] = allegement_total.en_double();
  t["allegements"] = liste_allegements;
  t["risques_pro"] = vps.en_double();
  t["total_cotisations_patronales"] = total_patronal.en_double();
  t["net_avant_impot"] = net_avant_impot.en_double();
  t["exoneration_its"] = d(membre_json(bareme, "exoneration_base")).en_double();
  t["detail_its"] = its.detail;
  t["total_its"] = its.total.en_double();
  t["abattement_irpp"] = abattement.en_double();
  t["divers_a_payer"] = divers.en_double();
  t["complementaires"] = liste_compl;
  t["complementaire_net"] = compl_net.en_double();
  t["complementaire_patronal"] = compl_patronal.en_double();
  t["net_paye"] = net.en_double();
  Json recap;
  recap["heures"] = heures.en_double();
  recap["heures_suppl"] = heures_suppl.en_double();
  recap["brut"] = brut.en_double();
  recap["plafond_ss"] = plafond_json;
  recap["net_imposable"] = its.net_imposable.en_double();
  recap["ch_patronales"] = total_patronal.en_double();
  recap["cout_global"] = cout_global.en_double();
  recap["total_verse"] = cout_global.en_double();
  recap["allegements"] = allegement_total.en_double();
  t["recap"] = recap;
  return t;
}

std::optional<std::string> premier_bareme_manquant(const ResolveurParametres& r, year_month_day a_la_date,
                                                   bool applique_plafond_ss) {
  std::vector<std::string> requis{"taux_cnss", "risques_pro"};
  if (applique_plafond_ss) requis.push_back("plafond_ss");
  requis.push_back("bareme_its");
  for (const auto& t : requis)
    if (!r(t, a_la_date)) return t;
  return std::nullopt;
}

std::tuple<std::optional<double>, std::optional<double>, double> calculer_montant_ligne(const nlohmann::json& quantite,
                                                                                        const nlohmann::json& taux_horaire,
                                                                                        const nlohmann::json& montant) {
  auto lire = [](const nlohmann::json& v) -> std::optional<Decimal> {
    if (v.is_null() || (v.is_string() && v.get<std::string>().empty())) return std::nullopt;
    return d(v);
  };
  auto q = lire(quantite), t = lire(taux_horaire), m = lire(montant);
  if (q && t && !q->est_zero() && !t->est_zero()) {
    m = *q * *t;
  } else if (q && !q->est_zero() && m && !m->est_zero() && (!t || t->est_zero())) {
    t = *m / *q;
  }
  auto opt = [](const std::optional<Decimal>& v) { return v ? std::optional<double>(v->en_double()) : std::nullopt; };
  return {opt(q), opt(t), m ? m->en_double() : 0.0};
}

year_month_day fin_de_mois(year_month_day dt) { return dt.year() / dt.month() / last; }

int jours_entre_inclus(year_month_day debut, year_month_day fin) {
  return static_cast<int>((sys_days(fin) - sys_days(debut)).count()) + 1;
}

std::string date_fr(year_month_day dt) {
  char t[16];
  std::snprintf(t, sizeof t, "%02u/%02u/%04d", static_cast<unsigned>(dt.day()), static_cast<unsigned>(dt.month()),
                static_cast<int>(dt.year()));
  return t;
}

std::string mois_fr(year_month_day dt) {
  char t[16];
  std::snprintf(t, sizeof t, "%02u/%04d", static_cast<unsigned>(dt.month()), static_cast<int>(dt.year()));
  return t;
}

Decimal proratiser_heures_mensuelles(const Salarie& s, year_month_day debut, year_month_day fin) {
  Decimal h = d(s.heures_mensuelles);
  if (h.est_zero()) return Decimal();
  int jours_mois = static_cast<int>(static_cast<unsigned>(fin_de_mois(debut).day()));
  int jours = jours_entre_inclus(debut, fin);
  if (jours >= jours_mois) return h;
  return arrondir_heures(h * Decimal(jours) / Decimal(jours_mois));
}

std::pair<Json, std::string> bareme_pour_affichage(const ResolveurParametres& r, year_month_day a_la_date,
                                                   bool applique_plafond_ss) {
  try {
    auto cnss = *parametre(r, "taux_cnss", a_la_date);
    auto risques = *parametre(r, "risques_pro", a_la_date);
    auto its = *parametre(r, "bareme_its", a_la_date);
    std::optional<nlohmann::json> plafond;
    if (applique_plafond_ss) plafond = parametre(r, "plafond_ss", a_la_date);
    auto allegements = parametre(r, "allegements_vps", a_la_date, false);
    auto heures_supp = parametre(r, "heures_supplementaires", a_la_date, false);
    Json s;
    s["cnss"] = cnss;
    const auto& taux = membre_json(risques, "taux");
    s["risques_pro_taux"] = taux.is_null() ? Json(0) : Json(taux);
    s["its"] = its;
    if (heures_supp) {
      const auto& maj = membre_json(*heures_supp, "majorations");
      s["heures_supplementaires"] = maj.is_null() ? Json::object() : Json(maj);
    } else {
      s["heures_supplementaires"] = nullptr;
    }
    if (plafond) {
      const auto& m = membre_json(*plafond, "montant");
      s["plafond_ss"] = m.is_null() ? Json(0) : Json(m);
    } else {
      s["plafond_ss"] = nullptr;
    }
    const auto& options = allegements ? membre_json(*allegements, "options") : membre_json(nullptr, "options");
    s["allegements_vps"] = options.is_null() ? Json::array() : Json(options);
    return {s, ""};
  } catch (const ParametragePaieIncomplet& e) {
    return {Json(), e.what()};
  }
}

const std::vector<std::string>& lignes_suggerees_sortie() {
  static const std::vector<std::string> l{"Indemnité compensatrice de congés payés non pris",
                                          "Indemnité compensatrice de préavis",
                                          "Prime de fin d'année au prorata temporis"};
  return l;
}

Json recap_annuel_vide() {
  Json r;
  for (const char* k : {"heures", "heures_suppl", "brut", "net_imposable", "ch_patronales", "cout_global", "total_verse",
                        "allegements"})
    r[k] = 0.0;
  return r;
}

void cumuler_recap(Json& annuel, const Json& recap) {
  for (auto& [cle, v] : annuel.items()) {
    if (cle == "heures") continue;
    auto it = recap.find(cle);
    if (it != recap.end() && it->is_number()) v = v.get<double>() + it->get<double>();
  }
}

}  // namespace sorvane::paie
