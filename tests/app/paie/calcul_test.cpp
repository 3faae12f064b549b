// Payslip computation, ITS, line amounts, prorated hours, pay periods and leave rules, on plain
// records: tables of cases with the figures an accountant checks by hand.
#include <gtest/gtest.h>

#include "app/paie/baremes.hpp"
#include "app/paie/calcul.hpp"
#include "app/paie/conges.hpp"
#include "app/paie/exports.hpp"
#include "app/paie/periodes.hpp"

namespace sorvane::paie {
namespace {

using namespace std::chrono;
using nlohmann::json;

const json BAREME_ITS = json::parse(
    R"({"exoneration_base": 60000, "tranches": [{"largeur": 90000, "taux": 10}, {"largeur": 50000, "taux": 15},
        {"largeur": null, "taux": 19}]})");

// The scales of the worked examples, in force from 01/01/2025.
ResolveurParametres scales(std::map<std::string, json> extra = {}) {
  std::map<std::string, json> s{{"taux_cnss", json{{"salarial", 3.6}, {"patronal", 15.4}}},
                                {"risques_pro", json{{"taux", 4}}},
                                {"bareme_its", BAREME_ITS},
                                {"plafond_ss", json{{"montant", 150000}}}};
  for (auto& [k, v] : extra) {
    if (v.is_null())
      s.erase(k);
    else
      s[k] = v;
  }
  return [s](const std::string& type, year_month_day date) -> std::optional<json> {
    if (date < 2025y / 1 / 1) return std::nullopt;
    auto it = s.find(type);
    if (it == s.end()) return std::nullopt;
    return it->second;
  };
}

Montant F(std::int64_t francs) { return Montant::depuis_centimes(francs * 100); }

LignePaie ligne(std::int64_t francs, std::string sens = "gain", int ordre = 1) {
  LignePaie l;
  l.libelle = "Ligne";
  l.montant = F(francs);
  l.sens = std::move(sens);
  l.ordre = ordre;
  return l;
}
LignePaie au_centime(std::int64_t centimes, int ordre = 1) {
  auto l = ligne(0, "gain", ordre);
  l.montant = Montant::depuis_centimes(centimes);
  return l;
}
LignePaie allegement(std::int64_t francs) {
  auto l = ligne(francs, "retenue");
  l.est_allegement = true;
  return l;
}
LignePaie complementaire(std::int64_t francs, std::string sens, std::optional<std::int64_t> patronal) {
  auto l = ligne(francs, std::move(sens));
  l.est_complementaire = true;
  if (patronal) l.montant_patronal = F(*patronal);
  return l;
}

BulletinPaie bulletin(bool plafond = false) {
  BulletinPaie b;
  b.periode_debut = 2025y / 3 / 1;
  b.periode_fin = 2025y / 3 / 31;
  b.applique_plafond_ss = plafond;
  return b;
}

TEST(CalculBulletin, CasDeReference) {
  struct Cas {
    const char* nom;
    bool plafond;
    std::vector<LignePaie> lignes;
    // brut, cnss sal, cnss pat, vps après allègement, patronal, net avant impôt, ITS, net, coût global
    std::array<double, 9> attendu;
  };
  std::vector<Cas> cas{
      {"200 000 sans plafond", false, {ligne(150000, "gain", 0), ligne(50000)},
       {200000, 7200, 30800, 8000, 38800, 192800, 16500, 176300, 238800}},
      {"plafond 150 000 (l'ITS reste sur le brut)", true, {ligne(200000, "gain", 0)},
       {200000, 5400, 23100, 6000, 29100, 194600, 16500, 178100, 229100}},
      {"allègements au-delà de la VPS", false, {ligne(200000, "gain", 0), allegement(6000), allegement(4000)},
       {200000, 7200, 30800, 0, 30800, 192800, 16500, 176300, 230800}},
      {"retenues au-delà des gains", false, {ligne(1000, "gain", 0), ligne(5000, "retenue")},
       {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"sans ligne", false, {}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      // 125 × 3.6 % = 4.5 → 5; 125 × 15.4 % = 19.25 → 19; 125 × 4 % = 5.
      {"demi-franc arrondi vers le haut", false, {ligne(125, "gain", 0)}, {125, 5, 19, 5, 24, 120, 0, 120, 149}},
      // 199 996,82 + 49 997,04 = 249 993,86 → 249 994, on which every contribution and the ITS
      // run: 9 000; 38 499 (38 499,08); 10 000 (9 999,76); ITS 9 000 + 7 500 + 9 499 (9 498,86).
      {"brut au centime arrondi une fois", false, {au_centime(19999682, 0), au_centime(4999704)},
       {249994, 9000, 38499, 10000, 48499, 240994, 25999, 214995, 298493}},
      // The employer part is rounded by branch, as the CNSS annex declares it: 101 × 9 % = 9.09
      // → 9 and 101 × 6.4 % = 6.464 → 6, 15 where 101 × 15.4 % rounded once is 16.
      {"brut d'un demi-franc", false, {au_centime(10050, 0)}, {101, 4, 15, 4, 19, 97, 0, 97, 120}},
      {"complémentaires hors brut", false,
       {ligne(200000, "gain", 0), complementaire(10000, "gain", 2000), complementaire(3000, "retenue", std::nullopt)},
       {200000, 7200, 30800, 8000, 40800, 192800, 16500, 183300, 247800}},
  };
  for (auto& c : cas) {
    auto b = bulletin(c.plafond);
    auto t = calculer_bulletin(b, c.lignes, scales());
    std::array<double, 9> obtenu{t["salaire_brut"], t["cnss_salarial"], t["cnss_patronal"], t["risques_pro"],
                                 t["total_cotisations_patronales"], t["net_avant_impot"], t["total_its"],
                                 t["net_paye"], t["recap"]["cout_global"]};
    EXPECT_EQ(obtenu, c.attendu) << c.nom;
    EXPECT_EQ(b.net_paye->centimes(), static_cast<std::int64_t>(c.attendu[7] * 100)) << c.nom;
    EXPECT_EQ(t["recap"]["total_verse"], t["recap"]["cout_global"]) << c.nom;
  }
}

// The net is rounded once from the typed amounts that lead to it; a payslip validated while gross
// and net were kept to the centime is computed as it was posted, never silently in francs.
TEST(CalculBulletin, AuFrancSaufBulletinValideAuCentime) {
  const std::vector<LignePaie> lignes{au_centime(19999682, 0), au_centime(4999704)};
  auto b = bulletin();
  b.abattement_irpp = Montant::depuis_centimes(100040);
  EXPECT_TRUE(arrondi_au_franc(b));
  auto t = calculer_bulletin(b, lignes, scales());
  // 240 994 − 25 999 − 1 000,40 = 213 994,60 → 213 995.
  EXPECT_EQ(t["net_paye"], 213995.0);
  EXPECT_EQ(b.net_paye, F(213995));
  // Validated: its stored totals in francs keep it in francs, even with an employer part typed to
  // the centime.
  b.statut = "valide";
  b.total_cotisations_patronales = Montant::depuis_centimes(4849950);
  EXPECT_TRUE(arrondi_au_franc(b));
  EXPECT_EQ(calculer_bulletin(b, lignes, scales())["salaire_brut"], 249994.0);

  auto ancien = bulletin();
  ancien.statut = "valide";
  ancien.abattement_irpp = b.abattement_irpp;
  ancien.salaire_brut = Montant::depuis_centimes(24999386);
  ancien.net_paye = Montant::depuis_centimes(21399446);
  EXPECT_FALSE(arrondi_au_franc(ancien));
  auto v = calculer_bulletin(ancien, lignes, scales());
  EXPECT_EQ(v["salaire_brut"], 249993.86);
  EXPECT_EQ(v["cnss_salarial"], 9000.0);
  EXPECT_EQ(v["total_its"], 25999.0);
  EXPECT_EQ(v["net_paye"], 213994.46);
  EXPECT_EQ(ancien.net_paye, Montant::depuis_centimes(21399446));
  EXPECT_EQ(ancien.salaire_brut, Montant::depuis_centimes(24999386));
}

// The scales a new société is offered, once confirmed with an occupational-risk rate of 2 %: a
// payslip checked by hand. Gross 300 000: CNSS 3,6 % = 10 800; employer CNSS (15,4 + 2) % =
// 52 200; VPS 4 % = 12 000; ITS on 300 000 − 60 000: 9 000 (10 % of 90 000) + 15 000 (15 % of
// 100 000) + 9 500 (19 % of 50 000) = 33 500; net 300 000 − 10 800 − 33 500 = 255 700.
TEST(CalculBulletin, BaremesProposesConfirmes) {
  std::map<std::string, json> confirmes;
  for (const auto& b : baremes_proposes()) {
    EXPECT_EQ(b.date_effet <= 2025y / 3 / 31, true) << b.type;
    confirmes[b.type] = json(b.donnees);
  }
  ASSERT_TRUE(confirmes["accidents_travail"]["taux"].is_null());  // typed by the administrator
  confirmes["accidents_travail"]["taux"] = 2.0;
  auto r = [&](const std::string& type, year_month_day) -> std::optional<json> {
    auto it = confirmes.find(type);
    return it == confirmes.end() ? std::nullopt : std::optional(it->second);
  };
  auto b = bulletin(false);
  auto t = calculer_bulletin(b, {ligne(300000, "gain", 0)}, r);
  std::array<double, 9> obtenu{t["salaire_brut"], t["cnss_salarial"], t["cnss_patronal"], t["taux_cnss_patronal"],
                               t["risques_pro"], t["total_cotisations_patronales"], t["total_its"], t["net_paye"],
                               t["recap"]["cout_global"]};
  EXPECT_EQ(obtenu, (std::array<double, 9>{300000, 10800, 52200, 17.4, 12000, 64200, 33500, 255700, 364200}));
  EXPECT_EQ(json(t["detail_its"]), json::parse(R"([{"tranche": 1, "base": 90000.0, "taux": 10.0, "montant": 9000.0},
      {"tranche": 2, "base": 100000.0, "taux": 15.0, "montant": 15000.0},
      {"tranche": 3, "base": 50000.0, "taux": 19.0, "montant": 9500.0}])"));

  // The brackets as listed, monthly on the gross: 60 000 exempt, 10 % to 150 000, 15 % to
  // 250 000, 19 % to 500 000, 30 % above.
  struct Cas {
    std::int64_t brut, its;
  };
  for (auto c : std::vector<Cas>{{60000, 0},
                                 {60001, 0},  // 0,1 rounds to 0
                                 {150000, 9000},
                                 {250000, 24000},
                                 {500000, 71500},
                                 {700000, 131500}})
    EXPECT_EQ(calculer_its(Decimal(c.brut), confirmes["bareme_its"]).total, Decimal(c.its)) << c.brut;

  // Without an occupational-risk version (payslips made before it existed) the employer CNSS is
  // the CNSS employer rate alone.
  confirmes.erase("accidents_travail");
  EXPECT_EQ(calculer_bulletin(b, {ligne(300000, "gain", 0)}, r)["cnss_patronal"], 46200.0);
}

TEST(CalculBulletin, PlafondSalaireDeBaseEtHeures) {
  auto b = bulletin(true);
  std::vector<LignePaie> lignes{ligne(200000, "gain", 0), ligne(1000, "gain", 0)};
  lignes[0].quantite = "160.00";
  lignes[1].est_heure_supp = true;
  lignes[1].quantite = "2.50";
  // A ceiling version without amount: no CNSS base, the ITS still runs on the full gross.
  auto t = calculer_bulletin(b, lignes, scales({{"plafond_ss", json::object()}}));
  EXPECT_EQ(t["assiette_cnss"], 0.0);
  EXPECT_EQ(t["cnss_salarial"], 0.0);
  EXPECT_EQ(t["total_its"], 16690.0);  // 9 000 + 7 500 + 19 % of 1 000
  EXPECT_EQ(t["salaire_base"], 200000.0);  // only the first line of order 0
  EXPECT_EQ(t["recap"]["heures"], 160.0);
  EXPECT_EQ(t["recap"]["heures_suppl"], 2.5);
  EXPECT_EQ(t["recap"]["plafond_ss"], 0.0);
  EXPECT_EQ(t["recap"]["net_imposable"], 141000.0);
}

TEST(CalculBulletin, ParametreManquantNeChangeRien) {
  struct Cas {
    std::map<std::string, json> retirer;
    bool plafond;
    const char* type;
    const char* libelle;  // what the message names: never the stored key
  };
  for (auto& c : std::vector<Cas>{{{{"taux_cnss", nullptr}, {"bareme_its", nullptr}}, false, "taux_cnss", "Taux CNSS"},
                                  {{{"risques_pro", nullptr}}, false, "risques_pro", "Versement patronal sur salaires (VPS)"},
                                  {{{"plafond_ss", nullptr}}, true, "plafond_ss", "Plafond CNSS"},
                                  {{{"bareme_its", nullptr}}, true, "bareme_its", "Barème ITS"}}) {
    auto b = bulletin(c.plafond);
    b.salaire_brut = F(1);
    try {
      calculer_bulletin(b, {ligne(200000, "gain", 0)}, scales(c.retirer));
      ADD_FAILURE() << c.type;
    } catch (const ParametragePaieIncomplet& e) {
      EXPECT_EQ(e.type, c.type);
      EXPECT_EQ(premier_bareme_manquant(scales(c.retirer), b.periode_fin, c.plafond), c.type);
      EXPECT_EQ(std::string(e.what()), std::string("Aucun paramètre de paie « ") + c.libelle +
                                           " » n'est défini pour cette période. Allez d'abord dans Paie > Paramètres.");
    }
    EXPECT_EQ(b.salaire_brut, F(1));
  }
  // Without the ceiling box, a missing ceiling does no harm.
  auto b = bulletin(false);
  EXPECT_NO_THROW(calculer_bulletin(b, {ligne(1000, "gain", 0)}, scales({{"plafond_ss", nullptr}})));
  // Scales dated after the period's end are ignored.
  b.periode_fin = 2024y / 12 / 31;
  EXPECT_THROW(calculer_bulletin(b, {}, scales()), ParametragePaieIncomplet);
}

TEST(Its, Tranches) {
  struct Cas {
    const char* nom;
    double assiette;
    json bareme;
    double total, net_imposable;
    std::vector<std::array<double, 3>> detail;  // tranche, base, montant
  };
  auto bareme = [](const char* j) { return json::parse(j); };
  std::vector<Cas> cas{
      {"200 000", 200000, BAREME_ITS, 16500, 140000, {{1, 90000, 9000}, {2, 50000, 7500}}},
      {"300 000", 300000, BAREME_ITS, 35500, 240000, {{1, 90000, 9000}, {2, 50000, 7500}, {3, 100000, 19000}}},
      {"sous l'exonération", 50000, BAREME_ITS, 0, 0, {}},
      // 24 190 × 15 % = 3 628.5 → 3 629
      {"demi-franc", 174190, BAREME_ITS, 12629, 114190, {{1, 90000, 9000}, {2, 24190, 3629}}},
      {"base 5 à 10 %", 5, bareme(R"({"tranches": [{"largeur": null, "taux": 10}]})"), 1, 5, {{1, 5, 1}}},
      {"largeur nulle sautée", 1000, bareme(R"({"tranches": [{"largeur": 0, "taux": 50}, {"largeur": -5, "taux": 50},
          {"taux": 10}]})"), 100, 1000, {{3, 1000, 100}}},
      {"sans tranche", 1000, bareme(R"({"exoneration_base": 300})"), 0, 700, {}},
      {"excédent non couvert", 1000, bareme(R"({"tranches": [{"largeur": 400, "taux": 10}]})"), 40, 1000,
       {{1, 400, 40}}},
      {"plafond lu comme largeur, largeur null ouverte", 1000,
       bareme(R"({"tranches": [{"plafond": 400, "taux": 10}, {"largeur": null, "plafond": 100, "taux": 20}]})"), 160,
       1000, {{1, 400, 40}, {2, 600, 120}}},
  };
  for (auto& c : cas) {
    auto r = calculer_its(d(json(c.assiette)), c.bareme);
    EXPECT_EQ(r.total.en_double(), c.total) << c.nom;
    EXPECT_EQ(r.net_imposable.en_double(), c.net_imposable) << c.nom;
    ASSERT_EQ(r.detail.size(), c.detail.size()) << c.nom;
    for (std::size_t i = 0; i < c.detail.size(); ++i) {
      EXPECT_EQ(r.detail[i]["tranche"].get<int>(), c.detail[i][0]) << c.nom;
      EXPECT_EQ(r.detail[i]["base"].get<double>(), c.detail[i][1]) << c.nom;
      EXPECT_EQ(r.detail[i]["montant"].get<double>(), c.detail[i][2]) << c.nom;
    }
  }
}

TEST(LignePaie, MontantEtTauxDeriv) {
  using R = std::tuple<std::optional<double>, std::optional<double>, double>;
  struct Cas {
    json q, t, m;
    R attendu;
  };
  std::vector<Cas> cas{
      {10, 1500, "", R{10.0, 1500.0, 15000.0}},
      {8, nullptr, 10000, R{8.0, 1250.0, 10000.0}},
      {3, nullptr, 100, R{3.0, 100.0 / 3.0, 100.0}},
      {nullptr, nullptr, 5000, R{std::nullopt, std::nullopt, 5000.0}},
      {"2", "1000", "999", R{2.0, 1000.0, 2000.0}},
      {"4", 0, 1000, R{4.0, 250.0, 1000.0}},
      {0, 1500, nullptr, R{0.0, 1500.0, 0.0}},
      {"", "", "", R{std::nullopt, std::nullopt, 0.0}},
  };
  for (auto& c : cas) EXPECT_EQ(calculer_montant_ligne(c.q, c.t, c.m), c.attendu) << c.q << " " << c.t << " " << c.m;
  EXPECT_THROW(calculer_montant_ligne("1,5", 10, nullptr), std::invalid_argument);
}

TEST(Documents, MontantEnFrancs) {
  // Payroll amounts are whole francs; an amount holding centimes is shown with them, never rounded.
  for (auto [v, t] : std::vector<std::pair<double, const char*>>{{1234567, "1 234 567"}, {125000.00, "125 000"},
                                                                 {-15000, "-15 000"}, {216994.86, "216 994,86"},
                                                                 {1234.5, "1 234,50"}, {-1234.6, "-1 234,60"},
                                                                 {0.05, "0,05"}, {-0.001, "0"}, {0, "0"}})
    EXPECT_EQ(fmt_paie(v), t) << v;
  EXPECT_EQ(couleur_accent_hex("#1a2B3c"), "1A2B3C");
  EXPECT_EQ(couleur_accent_hex("red"), "0D9488");
  EXPECT_EQ(couleur_accent_hex(std::nullopt), "0D9488");
}

TEST(HeuresMensuelles, Prorata) {
  Salarie s;
  struct Cas {
    year_month_day debut, fin;
    const char* attendu;
  };
  for (auto& c : std::vector<Cas>{{2024y / 2 / 1, 2024y / 2 / 29, "173.33"},
                                  {2025y / 4 / 1, 2025y / 4 / 30, "173.33"},
                                  {2025y / 3 / 1, 2025y / 3 / 31, "173.33"},
                                  {2025y / 4 / 1, 2025y / 4 / 15, "86.67"},
                                  {2025y / 3 / 16, 2025y / 3 / 31, "89.46"}})
    EXPECT_EQ(proratiser_heures_mensuelles(s, c.debut, c.fin).texte(), c.attendu) << date_fr(c.debut);
  s.heures_mensuelles.reset();
  EXPECT_TRUE(proratiser_heures_mensuelles(s, 2025y / 4 / 1, 2025y / 4 / 15).est_zero());
  s.heures_mensuelles = "0";
  EXPECT_TRUE(proratiser_heures_mensuelles(s, 2025y / 4 / 1, 2025y / 4 / 30).est_zero());
}

TEST(BaremeAffichage, InstantaneEtErreurs) {
  auto [s, err] = bareme_pour_affichage(scales(), 2025y / 3 / 31, false);
  EXPECT_EQ(err, "");
  EXPECT_EQ(s["cnss"]["salarial"], 3.6);
  EXPECT_EQ(s["risques_pro_taux"], 4);
  EXPECT_TRUE(s["plafond_ss"].is_null());
  EXPECT_TRUE(s["heures_supplementaires"].is_null());
  EXPECT_EQ(s["allegements_vps"], Json::array());
  auto [s2, err2] = bareme_pour_affichage(
      scales({{"heures_supplementaires", json::object()}, {"plafond_ss", json::object()}}), 2025y / 3 / 31, true);
  EXPECT_EQ(s2["plafond_ss"], 0);
  EXPECT_EQ(s2["heures_supplementaires"], Json::object());
  EXPECT_NE(bareme_pour_affichage(scales({{"plafond_ss", nullptr}}), 2025y / 3 / 31, true).second.find("« Plafond CNSS »"),
            std::string::npos);
  auto [s3, err3] =
      bareme_pour_affichage(scales({{"taux_cnss", nullptr}, {"bareme_its", nullptr}}), 2025y / 3 / 31, false);
  EXPECT_TRUE(s3.is_null());
  EXPECT_NE(err3.find("« Taux CNSS »"), std::string::npos);
}

TEST(Periodes, Chainage) {
  Salarie s;
  s.nom = "AGBO";
  s.prenoms = "Jean";
  s.date_entree = 2025y / 5 / 30;
  EXPECT_EQ(valider_nouvelle_periode(s, std::nullopt, 2025y / 5 / 30), std::pair(2025y / 5 / 30, 2025y / 5 / 30));
  auto refus_de = [](const Salarie& salarie, Fin derniere, year_month_day fin) {
    try {
      valider_nouvelle_periode(salarie, derniere, fin);
    } catch (const PeriodeInvalide& e) {
      return std::string(e.what());
    }
    return std::string("accepté");
  };
  auto refus = [&](Fin derniere, year_month_day fin) { return refus_de(s, derniere, fin); };
  // A refused first payslip names the employee field that sets its start; later ones need not.
  const std::string depuis_entree =
      " Le premier bulletin commence à la date d'entrée (30/05/2025) : pour commencer la paie plus tard, renseignez "
      "« Dernier bulletin hors logiciel » sur la fiche du salarié.";
  EXPECT_EQ(refus(std::nullopt, 2025y / 6 / 1),
            "La période doit rester dans le mois de 05/2025 : elle ne peut pas dépasser le 31/05/2025." + depuis_entree);
  EXPECT_EQ(refus(std::nullopt, 2025y / 5 / 29), "La fin de période ne peut pas être antérieure au 30/05/2025." + depuis_entree);
  EXPECT_EQ(refus(2025y / 5 / 31, 2025y / 7 / 1),
            "La période doit rester dans le mois de 06/2025 : elle ne peut pas dépasser le 30/06/2025.");
  {
    auto repris = s;
    repris.date_dernier_bulletin_externe = 2025y / 6 / 30;
    EXPECT_EQ(refus_de(repris, std::nullopt, 2025y / 8 / 31),
              "La période doit rester dans le mois de 07/2025 : elle ne peut pas dépasser le 31/07/2025. Le premier "
              "bulletin commence le 01/07/2025, lendemain du « Dernier bulletin hors logiciel » (30/06/2025) de la "
              "fiche du salarié.");
  }
  EXPECT_EQ(prochaine_periode_debut(s, 2025y / 6 / 15), 2025y / 6 / 16);
  EXPECT_EQ(borne_fin_max(2024y / 2 / 1), 2024y / 2 / 29);
  EXPECT_EQ(borne_fin_max(2025y / 2 / 1), 2025y / 2 / 28);

  s.date_entree = 2019y / 4 / 1;
  s.date_dernier_bulletin_externe = 2024y / 12 / 31;
  EXPECT_EQ(prochaine_periode_debut(s, std::nullopt), 2025y / 1 / 1);
  EXPECT_NO_THROW(valider_reprise_salarie(s));
  s.date_entree = 2025y / 1 / 2;
  EXPECT_THROW(valider_reprise_salarie(s), PeriodeInvalide);

  s.date_dernier_bulletin_externe.reset();
  s.date_entree = 2025y / 1 / 1;
  s.date_sortie = 2025y / 10 / 15;
  EXPECT_EQ(refus(2025y / 9 / 30, 2025y / 10 / 20), "AGBO Jean est sorti le 15/10/2025 : la période ne peut pas aller "
                                                    "au-delà de cette date.");
  EXPECT_EQ(refus(2025y / 9 / 30, 2025y / 10 / 15), "accepté");
  EXPECT_FALSE(peut_etablir_nouveau_bulletin(s, 2025y / 10 / 15));
  EXPECT_EQ(refus(2025y / 10 / 15, 2025y / 10 / 31),
            "AGBO Jean est sorti le 15/10/2025 et son dernier bulletin couvre déjà cette date : plus aucun bulletin ne "
            "peut être établi pour ce salarié.");
  s.date_sortie = 2024y / 12 / 1;
  EXPECT_EQ(refus(std::nullopt, 2025y / 1 / 31),
            "AGBO Jean est sorti le 01/12/2024 : aucune période ne peut commencer après cette date.");
  s.date_sortie = 2025y / 3 / 30;
  EXPECT_THROW(valider_date_sortie(s, 2025y / 3 / 31), PeriodeInvalide);
  s.date_sortie = 2025y / 3 / 31;
  EXPECT_NO_THROW(valider_date_sortie(s, 2025y / 3 / 31));
}

TEST(Conges, AcquisitionEtCompteur) {
  for (auto [fin, attendu] : std::vector<std::pair<year_month_day, const char*>>{
           {2025y / 1 / 31, "2.07"}, {2025y / 4 / 30, "2.00"}, {2025y / 2 / 28, "1.87"}, {2024y / 2 / 29, "1.93"},
           {2025y / 1 / 15, "1.00"}, {2025y / 1 / 1, "0.07"}}) {
    auto debut = fin.year() / fin.month() / 1;
    EXPECT_EQ(jours_acquis_prorata(debut, fin).texte(), attendu);
  }
  Salarie s;
  s.taux_horaire = F(1000);
  s.solde_conges_dernier_bulletin_externe = "3.00";
  std::vector<BulletinEtLignes> tous;
  for (int annee : {2024, 2025})
    for (unsigned m = 1; m <= 12; ++m) {
      BulletinEtLignes b;
      b.bulletin.periode_debut = year(annee) / month(m) / 1;
      b.bulletin.periode_fin = year(annee) / month(m) / last;
      tous.push_back(b);
    }
  auto [pris, indemnite] = paire_conge(s, tous[14].bulletin, "1", 1);
  EXPECT_EQ(pris.quantite, "5.78");
  EXPECT_EQ(pris.montant, F(5780));
  EXPECT_EQ(indemnite.montant, F(5780));
  EXPECT_EQ(pris.ordre, 2);
  EXPECT_EQ(indemnite.sens, "gain");
  tous[14].lignes = {pris, indemnite};

  auto c2024 = calculer_compteur_conge(&s, tous, 2024);
  EXPECT_EQ(c2024.jours_acquis.texte(), "24.42");  // leap year
  EXPECT_EQ(c2024.solde.texte(), "27.42");          // 3 days taken over enter once
  auto c2025 = calculer_compteur_conge(&s, tous, 2025);
  EXPECT_EQ(c2025.jours_acquis.texte(), "24.36");
  EXPECT_EQ(c2025.jours_reportes.texte(), "27.42");
  EXPECT_EQ(c2025.jours_pris.texte(), "1.00");  // only the "retenue" line counts
  auto mars = calculer_compteur_conge(&s, tous, 2025, 2025y / 3 / 31);
  EXPECT_EQ(mars.jours_acquis.texte(), "6.01");  // 2.07 + 1.87 + 2.07
  EXPECT_EQ(calculer_compteur_conge(nullptr, {}, 2025).solde.texte(), "0");

  EXPECT_THROW(paire_conge(s, tous[0].bulletin, 0, 0), ErreurConge);
  EXPECT_THROW(paire_conge(s, tous[0].bulletin, "-2", 0), ErreurConge);
  EXPECT_THROW(paire_conge(s, tous[0].bulletin, "abc", 0), std::invalid_argument);
  Salarie sans_taux;
  EXPECT_THROW(paire_conge(sans_taux, tous[0].bulletin, 1, 0), ErreurConge);
  EXPECT_THROW(ligne_solde_conges(sans_taux, tous[0].bulletin, Decimal(), 0), ErreurConge);
}

// The report's value of a balance follows the days it shows: 16.01 days at 160 h and 1 500 are
// 16.01 × 160 / 30 × 1 500 = 128 080 (hours rounded first would give 85.39 h, 128 085).
TEST(Conges, ValeurDesJoursAffiches) {
  Salarie s;
  s.taux_horaire = F(1500);
  s.heures_mensuelles = "160.00";
  for (auto [jours, valeur] : std::vector<std::pair<const char*, std::int64_t>>{
           {"16.01", 128080}, {"16.005", 128080}, {"12.57", 100560}, {"0.01", 80}, {"2.5", 20000}})
    EXPECT_EQ(valeur_jours_conge(s, *Decimal::lire(jours)), Decimal(valeur)) << jours;
  RecordProperty("valeur_16_01_jours", valeur_jours_conge(s, *Decimal::lire("16.01"))->texte());
  s.heures_mensuelles.reset();
  EXPECT_FALSE(valeur_jours_conge(s, Decimal(1)));
}

TEST(Conges, SoldeDeSortie) {
  Salarie s;
  s.taux_horaire = F(1000);
  BulletinPaie b;
  auto du = ligne_solde_conges(s, b, Decimal(12), 4);
  ASSERT_TRUE(du);
  EXPECT_EQ(du->libelle, "Indemnité compensatrice de congés payés non pris (solde : 12.0 j)");
  EXPECT_EQ(du->quantite, "69.33");
  EXPECT_EQ(du->montant, F(69330));
  EXPECT_EQ(du->sens, "gain");
  EXPECT_EQ(du->ordre, 5);
  auto trop = ligne_solde_conges(s, b, *Decimal::lire("-3.5"), 0);
  EXPECT_EQ(trop->libelle, "Retenue sur solde de congés -- excédent pris (solde : -3.5 j)");
  EXPECT_EQ(trop->quantite, "20.22");
  EXPECT_EQ(trop->montant, F(20220));
  EXPECT_EQ(trop->sens, "retenue");
  EXPECT_EQ(trop->jours_conge, "-3.50");
  EXPECT_FALSE(ligne_solde_conges(s, b, Decimal(), 0));
  EXPECT_EQ(texte_solde(*Decimal::lire("2.07")), "2.07");
  EXPECT_EQ(texte_solde(*Decimal::lire("2.50")), "2.5");
}

}  // namespace
}  // namespace sorvane::paie
