// The figures of the generated notes: rubric rules, staff categories, amount text and period
// length as tables of cases; then the figure tables over small books on SQLite and PostgreSQL
// (fixed assets, depreciation, provisions, stocks, turnover, receivables, debts, treasury,
// staff, tax), each checked against the balances they come from.
#include <gtest/gtest.h>

#include "app/plaquette/annexe.hpp"
#include "app/plaquette/chiffres.hpp"
#include "tests/app/comptabilite/outils_comptabilite.hpp"

namespace sorvane::test_societe {
namespace {

using namespace plaquette;

Montant fr(int64_t francs) { return m(francs * 100); }

// ------------------------------------------------------------------ pure rules

TEST(RubriquesAnnexe, PremierPrefixeQuiCorrespond) {
  struct Cas {
    std::string numero, immo;
  };
  for (const auto& [numero, immo] : std::vector<Cas>{
           {"24500000", "Matériel de transport"},
           {"24510000", "Matériel de transport"},
           {"24100000", "Matériel et outillage"},
           {"24400000", "Autres immobilisations corporelles"},
           {"20100000", "Immobilisations incorporelles"},
           {"21300000", "Immobilisations incorporelles"},
           {"22000000", "Terrains"},
           {"23100000", "Bâtiments, installations techniques et agencements"},
           {"25100000", "Autres immobilisations corporelles"},
           {"26100000", "Autres immobilisations corporelles"},
           {"27100000", "Autres immobilisations corporelles"},
           {"2", "Autres immobilisations corporelles"},
       })
    EXPECT_EQ(rubrique_immo(numero), immo) << numero;
  for (const auto& [numero, amort] : std::vector<Cas>{{"28200000", "Immobilisations corporelles"},
                                                      {"28440000", "Immobilisations corporelles"},
                                                      {"28100000", "Immobilisations incorporelles"}})
    EXPECT_EQ(rubrique_amort(numero), amort) << numero;
  for (const auto& [numero, provision] : std::vector<Cas>{{"19100000", "Litiges"},
                                                          {"19200000", "Garanties"},
                                                          {"19300000", "Autres risques"},
                                                          {"19800000", "Autres risques"}})
    EXPECT_EQ(rubrique_provision(numero), provision) << numero;

  struct CasOpt {
    std::string numero;
    std::optional<std::string_view> rubrique;
  };
  for (const auto& [numero, rubrique] : std::vector<CasOpt>{{"34100000", "En-cours"},
                                                            {"35100000", "En-cours"},
                                                            {"36100000", "Produits finis"},
                                                            {"37100000", "Produits finis"},
                                                            {"38100000", "Produits finis"},
                                                            {"32100000", "Matières premières"},
                                                            {"33100000", "Matières premières"},
                                                            {"31100000", "Marchandises"},
                                                            {"30100000", std::nullopt},
                                                            {"3", std::nullopt}})
    EXPECT_EQ(premiere_rubrique(numero, RUBRIQUES_STOCKS), rubrique) << numero;
  for (const auto& [numero, rubrique] : std::vector<CasOpt>{{"70100000", "Ventes de marchandises"},
                                                            {"70400000", "Production vendue"},
                                                            {"70700000", "Prestations de services"},
                                                            {"70000000", std::nullopt},
                                                            {"70800000", std::nullopt},
                                                            {"70900000", std::nullopt}})
    EXPECT_EQ(premiere_rubrique(numero, MAPPING_CA), rubrique) << numero;
  // Receivables: 419 would be a customer row by its first pair, but the selection excludes it.
  EXPECT_EQ(premiere_rubrique("41900000", MAPPING_DETTES), "Autres dettes");
  EXPECT_EQ(premiere_rubrique("41000000", MAPPING_CREANCES), std::nullopt);
}

TEST(RubriquesAnnexe, CategoriesDeStatut) {
  struct Cas {
    std::optional<std::string> statut;
    std::optional<std::string_view> categorie;
  };
  for (const auto& [statut, categorie] : std::vector<Cas>{
           {"Non-cadre", "Employés"},
           {"NON CADRE", "Employés"},
           {"Cadre supérieur", "Cadres"},
           {"  CADRE  ", "Cadres"},
           {"Employé non cadre", "Cadres"},  // only the beginning is read for a non-executive
           {"Ouvrière", "Ouvriers"},
           {"Agent de maîtrise", "Employés"},
           {"MAÎTRISE", "Employés"},
           {"Employée", "Employés"},
           {"Technicien", std::nullopt},
           {"   ", std::nullopt},
           {"", std::nullopt},
           {std::nullopt, std::nullopt},
       })
    EXPECT_EQ(categorie_effectif(statut), categorie) << statut.value_or("(aucun)");
}

TEST(TexteAnnexe, MontantsEtDurees) {
  const std::string nb = "\u00a0";
  struct Cas {
    std::string obtenu, attendu;
  };
  for (const auto& [obtenu, attendu] : std::vector<Cas>{
           {fmt(1234567.891), "1" + nb + "234" + nb + "567,89"},
           {fmt(-1234.5), "-1" + nb + "234,50"},
           {fmt(0), "0,00"},
           {fmt(-0.004), "-0,00"},
           {fmt(m(150000000)), "1" + nb + "500" + nb + "000,00"},
           {fmt("12.5"), "12,50"},
           {fmt("abc"), "-"},
           {fmt(""), "-"},
           {fmt(std::optional<Montant>{}), "-"},
           {fmt(std::optional<int>{1000}), "1" + nb + "000,00"},
           {td(fr(7)), "<td style=\"border:1px solid #ddd;padding:4px;\">7,00</td>"},
           {td_b(-0.5), "<td style=\"border:1px solid #ddd;padding:4px;\"><strong>-0,50</strong></td>"},
       })
    EXPECT_EQ(obtenu, attendu);

  struct Duree {
    year_month_day debut, fin;
    std::string texte;
  };
  for (const auto& [debut, fin, texte] : std::vector<Duree>{
           {2024y / 1 / 1, 2024y / 12 / 31, "12 mois"},
           {2023y / 7 / 1, 2024y / 12 / 31, "18 mois"},
           {2024y / 3 / 15, 2024y / 12 / 31, "9 mois et 17 jours"},
           {2024y / 12 / 1, 2024y / 12 / 20, "20 jours"},
           {2024y / 12 / 31, 2024y / 12 / 31, "1 jour"},
           {2024y / 7 / 1, 2025y / 6 / 30, "12 mois"},
           {2024y / 2 / 1, 2024y / 2 / 29, "1 mois"},
       })
    EXPECT_EQ(duree_periode(debut, fin), texte) << texte;
}

TEST(TexteAnnexe, MontantDuCompteDeResultat) {
  auto ligne = [](std::string type, std::string code, int64_t francs) {
    etats::LigneCr l;
    l.type = std::move(type);
    l.code = std::move(code);
    l.montant_n = fr(francs);
    return l;
  };
  const std::vector<etats::LigneCr> cr{ligne("subtotal", "ca", 900), ligne("section", "prod_fin", 1),
                                       ligne("ligne", "prod_fin", 300), ligne("ligne", "chg_fin", -120),
                                       ligne("result", "res_net", 50), ligne("ligne", "prod_fin", 999)};
  EXPECT_EQ(cr_montant(cr, "prod_fin"), fr(300));  // the first line row; the section row is never read
  EXPECT_EQ(cr_montant(cr, "chg_fin"), fr(-120));
  EXPECT_EQ(cr_montant(cr, "res_net"), fr(50));
  EXPECT_EQ(cr_montant(cr, "ca"), Montant{});  // a subtotal
  EXPECT_EQ(cr_montant(cr, "inconnu"), Montant{});
  EXPECT_EQ(cr_montant({}, "prod_fin"), Montant{});
}

// ------------------------------------------------------------------ figures from the books

class ChiffresAnnexe : public LivresSociete {
 protected:
  void SetUp() override {
    LivresSociete::SetUp();
    if (IsSkipped()) return;
    ex24 = exercice();
    an = journal("AN");
    od = journal("OD");
  }

  int64_t cpt(const std::string& numero) {
    if (!comptes.count(numero)) comptes[numero] = compte(numero);
    return comptes[numero];
  }
  // A two-line entry in francs: `numero` against a counterpart of class 5 (never read by the
  // tables below but treasury).
  void passer(int64_t journal_id, int64_t ex, year_month_day d, const std::string& numero, int64_t debit_moins_credit,
              const std::string& contrepartie = "58100000") {
    const int64_t c = debit_moins_credit * 100;
    saisir(journal_id, ex, d,
           {ligne(cpt(numero), c > 0 ? c : 0, c < 0 ? -c : 0), ligne(cpt(contrepartie), c < 0 ? -c : 0, c > 0 ? c : 0)});
  }
  void ouverture(const std::string& numero, int64_t francs, int64_t ex = 0) {
    passer(an, ex ? ex : ex24, 2024y / 1 / 1, numero, francs);
  }
  void mouvement(const std::string& numero, int64_t francs) { passer(od, ex24, 2024y / 6 / 30, numero, francs); }

  LivreAnnee livre(int64_t exercice_id) {
    return LivreAnnee(c(), 1, db::charger<Exercice>(c(), p, exercice_id));
  }
  LivreAnnee livre() { return livre(ex24); }

  int64_t ex24 = 0, an = 0, od = 0;
  std::map<std::string, int64_t> comptes;
};

TEST_P(ChiffresAnnexe, ImmobilisationsAmortissementsProvisionsStocksEtChiffreAffaires) {
  // Fixed assets, depreciation and provisions.
  ouverture("24510000", 5'000'000);
  mouvement("24510000", 2'000'000);
  ouverture("24410000", 3'000'000);
  mouvement("24410000", -3'000'000);
  ouverture("28400000", -1'500'000);
  mouvement("28400000", -700'000);
  ouverture("19100000", -400'000);
  mouvement("19100000", 150'000);
  // An asset both bought and sold in the year shows its net movement on one side only; an
  // opening credit lowers the gross amount; a debit opening of depreciation still adds.
  ouverture("23100000", 1'000'000);
  mouvement("23100000", 400'000);
  mouvement("23100000", -1'000'000);
  ouverture("22100000", -50'000);
  ouverture("28100000", 50'000);
  ouverture("21300000", 10'000);
  mouvement("21300000", 100);  // a net movement of zero changes neither side
  mouvement("21300000", -100);
  // Stocks and turnover.
  mouvement("31100000", 2'500'000);
  mouvement("32100000", 800'000);
  mouvement("33100000", 200'000);
  mouvement("39100000", -300'000);
  mouvement("30100000", 999);  // no stock rubric
  mouvement("70100000", -12'000'000);
  mouvement("70600000", -3'000'000);
  mouvement("70700000", -500'000);
  mouvement("70800000", -77);  // outside the three lines
  mouvement("70200000", 50'000);  // a debit balance counts by its absolute value
  // Left out: an inactive account, 29, the next year's opening, an entry of the year dated
  // outside its period.
  mouvement("24520000", 123);
  c().executer("UPDATE comptes SET est_actif = ? WHERE id = ?", {false, cpt("24520000")});
  mouvement("29100000", -5);
  const int64_t ex25 = exercice_de("2025-2025", 2025y / 1 / 1, 2025y / 12 / 31);
  passer(an, ex25, 2025y / 1 / 1, "24510000", 7'000'000);
  saisir_simple(od, ex24, 2025y / 2 / 1, cpt("24510000"), cpt("58100000"), 999'00);

  const auto l = livre();
  const auto immos = calc_immobilisations(l);
  ASSERT_EQ(immos.lignes.size(), 6u);
  EXPECT_EQ(immos.lignes.front().first, "Immobilisations incorporelles");
  struct Immo {
    std::string rubrique;
    int64_t debut, augm, dimin, fin;
  };
  for (const auto& [rubrique, debut, augm, dimin, fin] : std::vector<Immo>{
           {"Matériel de transport", 5'000'000, 2'000'000, 0, 7'000'000},
           {"Autres immobilisations corporelles", 3'000'000, 0, 3'000'000, 0},
           {"Bâtiments, installations techniques et agencements", 1'000'000, 0, 600'000, 400'000},
           {"Terrains", -50'000, 0, 0, -50'000},
           {"Immobilisations incorporelles", 10'000, 0, 0, 10'000},
           {"Matériel et outillage", 0, 0, 0, 0},
       }) {
    const auto& r = immos[rubrique];
    EXPECT_EQ(r.debut, fr(debut)) << rubrique;
    EXPECT_EQ(r.augm, fr(augm)) << rubrique;
    EXPECT_EQ(r.dimin, fr(dimin)) << rubrique;
    EXPECT_EQ(r.fin, fr(fin)) << rubrique;
  }
  struct Cumul {
    std::string rubrique;
    int64_t debut, dotations, reprises, fin;
  };
  const auto amorts = calc_amortissements(l);
  for (const auto& [rubrique, debut, dotations, reprises, fin] :
       std::vector<Cumul>{{"Immobilisations corporelles", 1'500'000, 700'000, 0, 2'200'000},
                          {"Immobilisations incorporelles", 50'000, 0, 0, 50'000}}) {
    const auto& r = amorts[rubrique];
    EXPECT_EQ(std::vector<Montant>({r.debut, r.dotations, r.reprises, r.fin}),
              std::vector<Montant>({fr(debut), fr(dotations), fr(reprises), fr(fin)}))
        << rubrique;
  }
  const auto provisions = calc_provisions(l);
  ASSERT_EQ(provisions.lignes.size(), 3u);
  EXPECT_EQ(provisions["Litiges"].debut, fr(400'000));
  EXPECT_EQ(provisions["Litiges"].reprises, fr(150'000));
  EXPECT_EQ(provisions["Litiges"].fin, fr(250'000));
  EXPECT_EQ(provisions["Autres risques"].fin, Montant{});
  EXPECT_THROW(provisions["Inconnue"], std::out_of_range);

  const auto stocks = calc_stocks(l);
  ASSERT_EQ(stocks.bruts.lignes.size(), 4u);
  EXPECT_EQ(stocks.bruts.lignes.front().first, "Matières premières");
  EXPECT_EQ(stocks.bruts["Matières premières"], fr(1'000'000));
  EXPECT_EQ(stocks.bruts["Marchandises"], fr(2'500'000));
  EXPECT_EQ(stocks.bruts["Produits finis"], Montant{});
  EXPECT_EQ(stocks.bruts["En-cours"], Montant{});
  EXPECT_EQ(stocks.total_deprec, fr(300'000));
  const auto ca = calc_ca(l);
  EXPECT_EQ(ca["Ventes de marchandises"], fr(12'000'000));
  EXPECT_EQ(ca["Production vendue"], fr(50'000));
  EXPECT_EQ(ca["Prestations de services"], fr(3'500'000));

  // The notes print these rows, amounts with no-break spaces.
  const std::string html = generer_modele_annexe(c(), 1, ex24);
  const std::string td = "<td style=\"border:1px solid #ddd;padding:4px;\">", nb = "\u00a0";
  EXPECT_NE(html.find("<tr>" + td + "Matériel de transport</td>" + td + "5" + nb + "000" + nb + "000,00</td>" + td +
                      "2" + nb + "000" + nb + "000,00</td>" + td + "0,00</td>" + td + "7" + nb + "000" + nb +
                      "000,00</td></tr>"),
            std::string::npos);
  // Stocks: no depreciation on the categories, the whole on TOTAL, net = gross − depreciation.
  EXPECT_NE(html.find("<tr>" + td + "Marchandises</td>" + td + "2" + nb + "500" + nb + "000,00</td>" + td +
                      "0,00</td>" + td + "2" + nb + "500" + nb + "000,00</td></tr>"),
            std::string::npos);
  EXPECT_NE(html.find("<strong>TOTAL</strong></td>" + td + "<strong>3" + nb + "500" + nb + "000,00</strong></td>" + td +
                      "<strong>300" + nb + "000,00</strong></td>" + td + "<strong>3" + nb + "200" + nb +
                      "000,00</strong></td></tr>"),
            std::string::npos);

  // Without a fiscal year: every table of zeros, every rubric present.
  const LivreAnnee sans(c(), 1, std::nullopt);
  EXPECT_EQ(calc_immobilisations(sans).lignes.size(), 6u);
  EXPECT_EQ(calc_amortissements(sans)["Immobilisations corporelles"].fin, Montant{});
  EXPECT_EQ(calc_provisions(sans).lignes.size(), 3u);
  EXPECT_EQ(calc_stocks(sans).total_deprec, Montant{});
  EXPECT_EQ(calc_ca(sans)["Ventes de marchandises"], Montant{});
  EXPECT_EQ(calc_creances(sans).lignes.size(), 4u);
  EXPECT_EQ(calc_dettes(sans).lignes.size(), 5u);
  EXPECT_EQ(calc_tresorerie(sans)["Banques"].n, Montant{});
}

TEST_P(ChiffresAnnexe, CreancesEtDettesParCoteDuSolde) {
  // Each case adds to the tables what its account brings: (opening, movement) in francs, then
  // the row and amounts (total, < 1 year, > 1 year) it adds on each side.
  struct Cas {
    std::string numero;
    int64_t ouverture, mouvement;
    std::string creance;
    std::array<int64_t, 3> en_creance;
    std::string dette;
    std::array<int64_t, 3> en_dette;
  };
  for (const auto& cas : std::vector<Cas>{
           {"40100000", -500, 500, "Clients", {0, 0, 0}, "Fournisseurs", {0, 500, 500}},
           {"41100000", 900, -700, "Clients", {200, 700, 900}, "Fournisseurs", {0, 0, 0}},
           {"42100000", 0, 300, "Personnel", {300, 300, 0}, "Organismes sociaux", {0, 0, 0}},
           {"42110000", 0, -300, "Personnel", {0, 0, 0}, "Organismes sociaux", {300, 300, 0}},
           {"42120000", 100, -100, "Personnel", {0, 100, 100}, "Organismes sociaux", {0, 100, 100}},
           {"41900000", 0, -250, "Clients", {0, 0, 0}, "Autres dettes", {250, 250, 0}},
           {"41800000", 0, -40, "Clients", {0, 0, 0}, "Autres dettes", {0, 0, 0}},  // a customer credit counts nowhere
           {"41000000", 60, 0, "Clients", {0, 0, 0}, "Fournisseurs", {0, 0, 0}},    // no rubric
           {"16200000", -1'000, 0, "Clients", {0, 0, 0}, "Emprunts", {1'000, 0, 1'000}},
           {"16210000", 0, 80, "Clients", {0, 0, 0}, "Emprunts", {0, 0, 0}},
           {"44100000", 0, 70, "État", {70, 70, 0}, "État", {0, 0, 0}},
           {"47100000", -30, 0, "Autres débiteurs", {0, 0, 0}, "Autres dettes", {30, 0, 30}},
       }) {
    const auto creances_avant = calc_creances(livre()), dettes_avant = calc_dettes(livre());
    if (cas.ouverture) ouverture(cas.numero, cas.ouverture);
    if (cas.mouvement) mouvement(cas.numero, cas.mouvement);
    if (!cas.ouverture && !cas.mouvement) cpt(cas.numero);
    const auto creances = calc_creances(livre()), dettes = calc_dettes(livre());
    auto ecart = [](const LigneTiers& apres, const LigneTiers& avant) {
      return std::array<Montant, 3>{apres.total - avant.total, apres.moins_1an - avant.moins_1an,
                                    apres.plus_1an - avant.plus_1an};
    };
    auto attendu = [](const std::array<int64_t, 3>& a) { return std::array<Montant, 3>{fr(a[0]), fr(a[1]), fr(a[2])}; };
    EXPECT_EQ(ecart(creances[cas.creance], creances_avant[cas.creance]), attendu(cas.en_creance)) << cas.numero;
    EXPECT_EQ(ecart(dettes[cas.dette], dettes_avant[cas.dette]), attendu(cas.en_dette)) << cas.numero;
  }
  // An inactive account is ignored whatever its balance.
  const auto avant = calc_dettes(livre());
  c().executer("UPDATE comptes SET est_actif = ? WHERE id = ?", {false, cpt("41900000")});
  EXPECT_EQ(calc_dettes(livre())["Autres dettes"].total, avant["Autres dettes"].total - fr(250));
  // Labels in display order, "Personnel" only on the receivable side.
  std::vector<std::string> labels;
  for (const auto& [l, _] : calc_dettes(livre()).lignes) labels.push_back(l);
  EXPECT_EQ(labels, (std::vector<std::string>{"Emprunts", "Fournisseurs", "État", "Organismes sociaux", "Autres dettes"}));
}

TEST_P(ChiffresAnnexe, TresorerieEffectifEtImpot) {
  // The previous year is the latest ending before this one starts, months apart.
  const int64_t ex22 = exercice_de("2022-2022", 2022y / 1 / 1, 2022y / 12 / 31);
  const int64_t ex23 = exercice_de("2023-2023", 2023y / 1 / 1, 2023y / 6 / 30);
  const int64_t ex2425 = exercice_de("2025-2025", 2025y / 7 / 1, 2026y / 6 / 30);
  EXPECT_EQ(exercice_n1(c(), 1, db::charger<Exercice>(c(), p, ex2425))->id, ex24);
  EXPECT_EQ(exercice_n1(c(), 1, db::charger<Exercice>(c(), p, ex24))->id, ex23);
  EXPECT_FALSE(exercice_n1(c(), 1, db::charger<Exercice>(c(), p, ex22)));
  EXPECT_FALSE(exercice_n1(c(), 1, std::nullopt));

  passer(od, ex24, 2024y / 3 / 1, "52100000", 400, "10100000");
  passer(od, ex24, 2024y / 3 / 1, "52200000", -150, "10100000");
  passer(od, ex24, 2024y / 3 / 1, "57100000", 80, "10100000");
  passer(od, ex23, 2023y / 3 / 1, "52100000", 1'000, "10100000");
  passer(od, ex23, 2023y / 3 / 1, "52200000", -300, "10100000");
  auto t = calc_tresorerie(livre());
  // An overdraft stands among the liabilities, as on the balance sheet: the banks' note keeps the
  // accounts in debit, each year on its own.
  EXPECT_EQ(t["Banques"].n, fr(400));
  EXPECT_EQ(t["Banques"].n1, fr(1'000));
  EXPECT_EQ(t["Caisse"].n, fr(80));
  EXPECT_EQ(t["Caisse"].n1, Montant{});
  EXPECT_EQ(calc_tresorerie(livre(ex22))["Banques"].n1, Montant{});  // no earlier year

  // Tax: |balance| of each 89 account, added back to the net result.
  EXPECT_EQ(calc_impot(livre(), fr(500)), std::make_pair(Montant{}, fr(500)));
  passer(od, ex24, 2024y / 12 / 31, "89100000", 200, "44100000");
  EXPECT_EQ(calc_impot(livre(), fr(500)), std::make_pair(fr(200), fr(700)));
  EXPECT_EQ(calc_impot(LivreAnnee(c(), 1, std::nullopt), fr(500)), std::make_pair(Montant{}, fr(500)));

  // Staff at the closing date 31/12/2024.
  struct Fiche {
    year_month_day entree;
    std::optional<year_month_day> sortie;
    std::optional<std::string> statut;
    bool actif;
  };
  for (const auto& f : std::vector<Fiche>{
           {2024y / 12 / 31, std::nullopt, "Cadre", true},           // hired on the closing date
           {2020y / 1 / 1, 2024y / 12 / 31, "Cadre", false},         // left on it: not counted
           {2020y / 1 / 1, 2025y / 1 / 1, "Ouvrier", false},         // left the day after, inactive today
           {2025y / 1 / 1, std::nullopt, "Ouvrier", true},           // hired after
           {2021y / 5 / 1, std::nullopt, "Agent de maîtrise", true},
           {2021y / 5 / 1, std::nullopt, "Technicien", true},
           {2021y / 5 / 1, std::nullopt, std::nullopt, true},
       }) {
    Salarie s;
    s.nom = "Salarié";
    s.date_entree = f.entree;
    s.date_sortie = f.sortie;
    s.statut_professionnel = f.statut;
    s.est_actif = f.actif;
    db::inserer(c(), p, s);
  }
  const auto e = calc_effectif(c(), 1, *db::charger<Exercice>(c(), p, ex24));
  EXPECT_EQ(std::vector<int>({e.cadres, e.employes, e.ouvriers, e.non_classe, e.total}),
            std::vector<int>({1, 1, 1, 2, 5}));
  const std::string html = generer_modele_annexe(c(), 1, ex24);
  const std::string td = "<td style=\"border:1px solid #ddd;padding:4px;\">";
  EXPECT_NE(html.find("<tr>" + td + "Statut non renseigné / non reconnu</td>" + td + "2</td></tr>\n"
                      "<tr style=\"background:#e8f0fe;\">" + td + "<strong>TOTAL</strong></td>" + td +
                      "<strong>5</strong></td></tr>"),
            std::string::npos);
  // Société 2 sees none of it.
  const auto e2 = calc_effectif(c(), 2, *db::charger<Exercice>(c(), p2, exercice(2)));
  EXPECT_EQ(e2.total, 0);
  EXPECT_EQ(generer_modele_annexe(c(), 2, exercice(2)).find("Statut non renseigné"), std::string::npos);
}

SORVANE_SUR_LES_DEUX_BASES(ChiffresAnnexe);

}  // namespace
}  // namespace sorvane::test_societe
