// The financial statements (balance sheet and income statement, management balances, cash-flow
// statement) on SQLite and PostgreSQL: a worked example in XOF over two fiscal years, the second
// opened from the first's closing, with both entry forms and an account made inactive, checked
// to the unit; then the accounts' placement under headings, lines and flows as tables of cases.
#include "app/etats/bilan.hpp"
#include "app/etats/sig.hpp"
#include "app/etats/tft.hpp"
#include "app/comptabilite/soldes.hpp"
#include "app/comptabilite/exercices.hpp"

#include <random>
#include <set>
#include "tests/app/comptabilite/outils_comptabilite.hpp"

namespace sorvane::test_societe {
namespace {

// XOF amounts in whole francs, stored in centimes.
Montant f(int64_t francs) { return m(francs * 100); }
// A key may come several times, as in "exercices=1&exercices=2", which is how the generated books
// ask for two fiscal years at once.
web::MultiDict query(const std::string& q) { return web::analyser_urlencode(q); }

// Fixture run once per database dialect. It adds a 2023 fiscal year, the accounts and the journals
// to the books that LivresSociete sets up for société 1; the year returned by exercice() serves as
// 2024. SetUp writes no entry: a test calls exemple() for the worked example or books its own.
class EtatsFinanciers : public LivresSociete {
protected:
  // The base SetUp comes first, since the helpers below write through the connection and société
  // it prepares.
  void SetUp() override {
    LivresSociete::SetUp();
    // A skip in the base SetUp returns from that function alone, so without this check the inserts
    // below would still run for a dialect whose test is skipped.
    if (IsSkipped()) return;
    ex23 = exercice_de("2023-2023", 2023y / 1 / 1, 2023y / 12 / 31);
    // 13100000 is left out on purpose of this list: exemple() looks it up after the opening
    // entries have been generated.
    for (std::string n : {"10100000", "12100000", "24400000", "28400000", "31100000", "40100000", "40110000",
                          "41100000", "41110000", "42200000", "44100000", "44310000", "44520000", "52100000",
                          "60100000", "60310000", "62200000", "62400000", "63100000", "66100000", "68100000",
                          "70100000", "89100000"})
      cpt[n] = compte(n);
    for (std::string code : {"ACH", "VEN", "BNK", "OD"}) jnl[code] = journal(code);
  }

  // Takes whole francs and stores centimes, so l("52100000", 0, 20) credits 2 000 centimes. An
  // account missing from cpt throws here, where cpt[...] would quietly insert the id 0.
  EcritureLigne l(const std::string& numero, int64_t debit, int64_t credit) {
    return ligne(cpt.at(numero), debit * 100, credit * 100);
  }
  // One debit and one credit of the same amount in journal OD, hence balanced by construction.
  void deux(int64_t ex, year_month_day d, const std::string& debit, const std::string& credit, int64_t francs) {
    saisir(jnl["OD"], ex, d, {l(debit, francs, 0), l(credit, 0, francs)});
  }

  // Books the two years whose figures the tests below check. In 2023 the sale of 1 400 less 400 of
  // depreciation leaves a result of 1 000, and the bank ends at 6 000 - 2 000 = 4 000. The order
  // matters: 2023 must be complete before its closing is carried into 2024. Changing an amount
  // here changes the expected tables of three tests.
  void exemple() {
    deux(ex23, 2023y / 1 / 10, "52100000", "10100000", 6000);
    deux(ex23, 2023y / 2 / 10, "24400000", "52100000", 2000);
    deux(ex23, 2023y / 3 / 10, "41100000", "70100000", 1400);
    deux(ex23, 2023y / 12 / 31, "68100000", "28400000", 400);
    // Both rows must exist, since the optionals are dereferenced without a test.
    auto soc = *db::charger<Societe>(c(), p, 1);
    auto e23 = *db::charger<Exercice>(c(), p, ex23);
    // Carries the closing balances of 2023 into the next year: bank 4 000, customers 1 400,
    // equipment 2 000 less 400, capital 6 000 and the result of 1 000.
    ASSERT_TRUE(generer_an_exercice(c(), soc, e23).has_value());
    c().executer("UPDATE exercices SET est_cloture = ? WHERE id = ?", {true, ex23});
    // Read after the opening, because the next entry has to move the carried result out of this
    // account and SetUp holds no id for it.
    cpt["13100000"] = c().scalaire<int64_t>("SELECT id FROM comptes WHERE societe_id = 1 AND numero = '13100000'");

    const int64_t ex = exercice();
    // Allocates the 2023 result to 12100000. Account 13100000 is back to zero, so the heading
    // "report" shows 1 000 and the heading "resultat" shows the result of 2024 alone.
    deux(ex, 2024y / 1 / 5, "13100000", "12100000", 1000);
    // The customer owes 2 500 + 450 of tax; the 450 stays in credit on 44310000 and ends among the
    // liabilities. The purchase below mirrors it: 1 200 + 216 = 1 416, with 216 in debit on
    // 44520000.
    saisir(jnl["VEN"], ex, 2024y / 2 / 1, {l("41100000", 2950, 0), l("70100000", 0, 2500), l("44310000", 0, 450)});
    saisir(jnl["ACH"], ex, 2024y / 2 / 2, {l("60100000", 1200, 0), l("44520000", 216, 0), l("40100000", 0, 1416)});
    deux(ex, 2024y / 3 / 1, "52100000", "41100000", 2000);
    deux(ex, 2024y / 3 / 31, "66100000", "42200000", 500);
    deux(ex, 2024y / 4 / 2, "63100000", "52100000", 25);
    // This customer is credited with no sale against it, so its balance is 100 in credit, which
    // the balance sheet must show as a payable.
    deux(ex, 2024y / 4 / 3, "52100000", "41110000", 100);
    // The older form holds a debit account, a credit account and one amount instead of lines. The
    // amount is in centimes, hence the factor that deux() applies by itself.
    saisir_simple(jnl["BNK"], ex, 2024y / 5 / 1, cpt["62200000"], cpt["52100000"], 150 * 100);
    deux(ex, 2024y / 6 / 1, "62400000", "40110000", 80);
    // Made inactive after it has been used: its 80 must stay in the statements, otherwise the two
    // sides of the balance sheet would differ by that amount.
    c().executer("UPDATE comptes SET est_actif = ? WHERE id = ?", {false, cpt["40110000"]});
    deux(ex, 2024y / 7 / 1, "24400000", "52100000", 500);
    deux(ex, 2024y / 12 / 31, "68100000", "28400000", 450);
    // Closing stock: the credit on 60310000 brings the purchases of goods from 1 200 down to 900.
    deux(ex, 2024y / 12 / 31, "31100000", "60310000", 300);
    deux(ex, 2024y / 12 / 31, "89100000", "44100000", 100);
  }

  // The fiscal year handed to options_periode as the active one, reloaded from the database at
  // each call.
  std::optional<Exercice> actif() { return db::charger<Exercice>(c(), p, exercice()); }

  // Id of the 2023 fiscal year, the N-1 column of the example.
  int64_t ex23 = 0;
  // Database ids by account number and by journal code. Reading a missing key with [] inserts a
  // zero id, so a new account or journal must be registered before an entry uses it.
  std::map<std::string, int64_t> cpt, jnl;
};

// Finds a statement row by its code, for any row type that has a `code` member. The result refers
// into `rows`, so the vector must outlive it: keep the statement in a variable and never pass a
// temporary if the reference is stored.
template <typename L>
const L& ligne_de(const std::vector<L>& rows, const std::string& code) {
  for (const auto& r : rows)
    if (r.code == code) return r;
  // An absent row ends the test with its code in the message instead of reading a row that does
  // not exist.
  throw std::runtime_error("ligne absente : " + code);
}

// Checks one set of books from several sides: the income statement, the balance sheet, shorter
// periods, no fiscal year at all, and no active result account.
TEST_P(EtatsFinanciers, BilanEtCompteDeResultatDeLExemple) {
  exemple();
  // The query names no period, so the active fiscal year is N and 2023 becomes N-1.
  auto d = etats::construire_bilan(c(), 1, etats::options_periode(c(), 1, query(""), actif()));
  ASSERT_FALSE(d.vide());

  // Expected computed amounts in francs, charges negative. For N: purchases 1 200 - 300 = 900,
  // external 150 + 80 + 25 = 255, staff 500 and depreciation 450 make 2 105 of charges; 2 500 - 2
  // 105 = 395, and 100 of tax leaves 295.
  struct Cr {
    std::string code;
    int64_t n, n1;
  };
  // The stock increase on 60310000 lowers the purchases of goods it varies.
  for (const auto& k : std::vector<Cr>{{"ventes_march", 2500, 1400}, {"prod_stockee", 0, 0},
                                       {"t_prod_ao", 2500, 1400},     {"ach_march", -900, 0},
                                       {"aut_ach_ext", -255, 0},      {"charges_pers", -500, 0},
                                       {"dot_amort", -450, -400},     {"t_chg_ao", -2105, -400},
                                       {"res_expl", 395, 1000},       {"is", -100, 0},
                                       {"res_net", 295, 1000}}) {
    const auto& r = ligne_de(d.etats.cr, k.code);
    EXPECT_EQ(r.montant_n, f(k.n)) << k.code;
    EXPECT_EQ(r.montant_n1, f(k.n1)) << k.code;
  }
  // The older two-account entry is a detail line like the others; a charge shows positive.
  const auto& aae = ligne_de(d.etats.cr, "aut_ach_ext");
  // The three accounts are 62200000, 62400000 and 63100000, in order of number, so the simple
  // entry's account comes first.
  ASSERT_EQ(aae.comptes.size(), 3u);
  EXPECT_EQ(aae.comptes[0].numero, "62200000");
  EXPECT_EQ(aae.comptes[0].montant_n, f(150));
  const auto& am = ligne_de(d.etats.cr, "ach_march");
  ASSERT_EQ(am.comptes.size(), 2u);
  EXPECT_EQ(am.comptes[1].numero, "60310000");
  // Account lines show a charge as positive, so the credit of 300 on this charge account comes out
  // negative.
  EXPECT_EQ(am.comptes[1].montant_n, f(-300));
  EXPECT_EQ(d.resultat_n, f(295));
  EXPECT_EQ(d.resultat_n1, f(1000));

  // Gross value, depreciation and net for N, then the net for N-1. The liabilities fill the first
  // two with zeros, which their loop does not read.
  struct Rub {
    std::string code;
    int64_t brut, amort, net_n, net_n1;
  };
  // Customers 1 400 + 2 950 - 2 000 = 2 350, plus 216 of tax, give 2 566. The bank goes from 4 000
  // to 5 425: + 2 000 - 25 + 100 - 150 - 500.
  for (const auto& k : std::vector<Rub>{{"immo_mat", 2500, 850, 1650, 1600},
                                        {"stocks", 300, 0, 300, 0},
                                        {"tiers_actif", 2566, 0, 2566, 1400},
                                        {"dispos", 5425, 0, 5425, 4000},
                                        {"gt_actif", 10791, 850, 9941, 7000}}) {
    const auto& r = ligne_de(d.etats.actif, k.code);
    EXPECT_EQ(r.brut, f(k.brut)) << k.code;
    EXPECT_EQ(r.amort, f(k.amort)) << k.code;
    EXPECT_EQ(r.net_n, f(k.net_n)) << k.code;
    EXPECT_EQ(r.net_n1, f(k.net_n1)) << k.code;
  }
  // The payables are 1 416 + 80 + 100 + 500 + 100 + 450 = 2 646. With 6 000 of capital, 1 000
  // brought forward and 295 of result they reach 9 941, the net total of the assets.
  for (const auto& k : std::vector<Rub>{{"capital", 0, 0, 6000, 6000},
                                        {"report", 0, 0, 1000, 0},
                                        {"resultat", 0, 0, 295, 1000},
                                        {"tiers_passif", 0, 0, 2646, 0},
                                        {"gt_passif", 0, 0, 9941, 7000}}) {
    const auto& r = ligne_de(d.etats.passif, k.code);
    EXPECT_EQ(r.net_n, f(k.net_n)) << k.code;
    EXPECT_EQ(r.net_n1, f(k.net_n1)) << k.code;
  }
  // The inactive supplier and the customer in credit are among the payables.
  std::set<std::string> dettes;
  // Accounts with a nil balance in N are passed over, so that the set holds just those making up
  // the 2 646.
  for (const auto& x : ligne_de(d.etats.passif, "tiers_passif").comptes)
    if (x.net_n != Montant{}) dettes.insert(x.numero);
  EXPECT_EQ(dettes, (std::set<std::string>{"40100000", "40110000", "41110000", "42200000", "44100000", "44310000"}));
  EXPECT_EQ(d.equilibre.ecart_n, Montant{});
  EXPECT_EQ(d.equilibre.ecart_n1, Montant{});
  // The result placed in the balance sheet must be the one the income statement computes; a zero
  // gap alone would not say so.
  EXPECT_EQ(d.etats.resultat_place_n, d.resultat_n);
  EXPECT_EQ(d.total_actif_net, f(9941));
  EXPECT_EQ(d.total_passif, f(9941));
  EXPECT_EQ(ligne_de(d.etats.actif, "tiers_actif").var_pct, 83.29);  // 1 166 / 1 400

  // A period that starts late in the year: the balance sheet stays the position at its end,
  // the income statement covers the period only, and the gap is its result before the start.
  auto tard = etats::construire_bilan(c(), 1, etats::options_periode(c(), 1, query("date_debut=2024-07-01&date_fin=2024-12-31"), actif()));
  EXPECT_EQ(tard.total_actif_net, f(9941));
  EXPECT_EQ(tard.equilibre.ecart_n, Montant{});
  // The bracket is the result booked before July, 545, so the period has 295 - 545 = -250. That is
  // what its own entries give: + 300 of stock, - 450 of depreciation, - 100 of tax.
  EXPECT_EQ(tard.resultat_n, f(295 - (2500 - 1200 - 500 - 25 - 150 - 80)));
  // Mid-year position: what was booked up to 31 March, with the result so far placed.
  auto mars = etats::construire_bilan(c(), 1, etats::options_periode(c(), 1, query("date_debut=2024-01-01&date_fin=2024-03-31"), actif()));
  EXPECT_EQ(mars.equilibre.ecart_n, Montant{});
  // 800: the sale, the purchase and the wages of 31 March. The entry of 31 March counts, so the
  // end date is included.
  EXPECT_EQ(ligne_de(mars.etats.passif, "resultat").net_n, f(2500 - 1200 - 500));

  // No fiscal year: nothing computed; the computation itself refuses.
  EXPECT_TRUE(etats::construire_bilan(c(), 1, etats::options_periode(c(), 1, query("fmode_periode=e"), actif())).vide());
  // The second year is absent too, but it is the empty list of fiscal years that has to be
  // refused.
  EXPECT_THROW(etats::compute_bilan_cr(c(), 1, {}, std::nullopt), std::invalid_argument);
  // No active 13 account: the result still stands on its line, without an account to show it.
  c().executer("UPDATE comptes SET est_actif = ? WHERE numero LIKE '13%'", {false});
  auto sans = etats::construire_bilan(c(), 1, etats::options_periode(c(), 1, query(""), actif()));
  EXPECT_EQ(ligne_de(sans.etats.passif, "resultat").net_n, f(295));
  EXPECT_FALSE(ligne_de(sans.etats.passif, "resultat").has_detail());
  EXPECT_EQ(sans.equilibre.ecart_n, Montant{});
}

// The income statement as printed: a charge heading reads positive like its account lines,
// and every result is its products minus its charges of the printed figures, to the centime.
// The computed figures (products minus charges) stay as they are for the notes.
TEST_P(EtatsFinanciers, ChargesImprimeesCommeLeursComptes) {
  // Four accounts SetUp does not open: a financial charge and its reversal on 787, then an
  // exceptional charge and an exceptional product.
  for (std::string n : {"67100000", "78700000", "81100000", "82100000"}) cpt[n] = compte(n);
  // Takes centimes, unlike l(), so that amounts such as 2 500,50 can be booked and rounding would
  // show.
  auto c_ = [&](const std::string& n, int64_t debit, int64_t credit) { return ligne(cpt.at(n), debit, credit); };
  const int64_t ex = exercice();
  saisir(jnl["OD"], ex23, 2023y / 5 / 1, {c_("52100000", 100000, 0), c_("70100000", 0, 100000)});
  saisir(jnl["OD"], ex23, 2023y / 6 / 1, {c_("60100000", 40000, 0), c_("52100000", 0, 40000)});
  saisir(jnl["VEN"], ex, 2024y / 2 / 1, {c_("41100000", 250050, 0), c_("70100000", 0, 250050)});
  saisir(jnl["ACH"], ex, 2024y / 2 / 2, {c_("60100000", 120025, 0), c_("40100000", 0, 120025)});
  // One entry with four charges against the bank: 50 000 + 10 000 + 5 000 + 10 000 = 75 000
  // centimes.
  saisir(jnl["OD"], ex, 2024y / 3 / 1,
         {c_("66100000", 50000, 0), c_("67100000", 10000, 0), c_("81100000", 5000, 0), c_("89100000", 10000, 0),
          c_("52100000", 0, 75000)});
  saisir(jnl["OD"], ex, 2024y / 4 / 1, {c_("52100000", 23000, 0), c_("78700000", 0, 3000), c_("82100000", 0, 20000)});
  auto d = etats::construire_bilan(c(), 1, etats::options_periode(c(), 1, query(""), actif()));
  // The row's figures as printed, apart from the computed montant_n and montant_n1 that the end of
  // the test reads.
  auto imprime = [&](const std::string& code) { return ligne_de(d.etats.cr, code).imprime(); };

  struct Cas {
    std::string code;
    int64_t n, n1;
  };
  // In centimes. Charges: 120 025 + 50 000 = 170 025, so the operating result is 80 025. The
  // financial charges are 10 000 - 3 000 = 7 000. The net result is 80 025 - 7 000 + 15 000 - 10
  // 000 = 78 025.
  for (const auto& k : std::vector<Cas>{{"t_prod_ao", 250050, 100000},
                                        {"ach_march", 120025, 40000},
                                        {"charges_pers", 50000, 0},
                                        {"t_chg_ao", 170025, 40000},
                                        {"res_expl", 80025, 60000},
                                        {"chg_fin", 7000, 0},  // net of the reversal on 787
                                        {"res_fin", -7000, 0},
                                        {"chg_hao", 5000, 0},
                                        {"res_hao", 15000, 0},
                                        {"is", 10000, 0},
                                        {"res_net", 78025, 60000}}) {
    EXPECT_EQ(imprime(k.code).n, m(k.n)) << k.code;
    EXPECT_EQ(imprime(k.code).n1, m(k.n1)) << k.code;
  }
  // A charge that rises has a positive change: 170 025 - 40 000 = 130 025, which is 325,06 % of 40
  // 000.
  EXPECT_EQ(imprime("t_chg_ao").var_eur, m(130025));
  EXPECT_EQ(imprime("t_chg_ao").var_pct, 325.06);
  EXPECT_EQ(imprime("ach_march").n, ligne_de(d.etats.cr, "ach_march").comptes.at(0).montant_n);

  // Each result against the printed rows it is made of: products added, charges taken away.
  struct Resultat {
    std::string code;
    std::vector<std::string> plus, moins;
  };
  // Intermediate results already carry their sign, so "rao" adds both of them: 80 025 + (-7 000) =
  // 73 025. Charge rows print positive and are taken away.
  for (const auto& k : std::vector<Resultat>{{"res_expl", {"t_prod_ao"}, {"t_chg_ao"}},
                                             {"res_fin", {"prod_fin"}, {"chg_fin"}},
                                             {"rao", {"res_expl", "res_fin"}, {}},
                                             {"res_hao", {"prod_hao"}, {"chg_hao"}},
                                             {"res_net", {"rao", "res_hao"}, {"is"}}}) {
    etats::ChiffresCr attendu;
    for (const auto& x : k.plus) {
      attendu.n += imprime(x).n;
      attendu.n1 += imprime(x).n1;
    }
    for (const auto& x : k.moins) {
      attendu.n -= imprime(x).n;
      attendu.n1 -= imprime(x).n1;
    }
    EXPECT_EQ(imprime(k.code).n, attendu.n) << k.code;
    EXPECT_EQ(imprime(k.code).n1, attendu.n1) << k.code;
  }
  // What the notes read stays computed: charges negative, the net result unchanged.
  EXPECT_EQ(ligne_de(d.etats.cr, "t_chg_ao").montant_n, m(-170025));
  EXPECT_EQ(ligne_de(d.etats.cr, "chg_fin").montant_n, m(-7000));
  EXPECT_EQ(d.resultat_n, m(78025));
}

// Follows the example down the management balances, then adds accounts to show which ones no line
// takes.
TEST_P(EtatsFinanciers, SigDeLExempleEtComptesNonCouverts) {
  exemple();
  auto d = etats::construire_sig(c(), 1, etats::options_periode(c(), 1, query(""), actif()));
  ASSERT_EQ(d.sig_data.size(), 28u);
  struct Cas {
    std::string code;
    int64_t n;
  };
  // Charges are positive in these rows, whereas the computed income statement has them negative.
  // The balances step down: 2 500 - 900 = 1 600, - 255 = 1 345, - 500 = 845, - 450 = 395, - 100 =
  // 295.
  for (const auto& k : std::vector<Cas>{{"ventes_march", 2500}, {"ach_march", 900}, {"mc", 1600}, {"ca", 1600},
                                        {"conso_ext", 255},     {"va", 1345},        {"ebe", 845}, {"re", 395},
                                        {"rn", 295}})
    EXPECT_EQ(ligne_de(d.sig_data, k.code).montant_n, f(k.n)) << k.code;
  // Shares of the turnover (the sales, 2 500), not of the margin: the sales are 100 %.
  EXPECT_EQ(ligne_de(d.sig_data, "ventes_march").pct_n, 100.0);
  EXPECT_EQ(ligne_de(d.sig_data, "mc").pct_n, 64.0);
  EXPECT_EQ(ligne_de(d.sig_data, "rn").pct_n, 11.8);
  EXPECT_EQ(ligne_de(d.sig_data, "ventes_march").montant_n1, f(1400));
  // The change is rounded to a whole percent: 1 100 / 1 400 is 78,57 and gives 79. The shares of
  // turnover keep one decimal.
  EXPECT_EQ(ligne_de(d.sig_data, "ventes_march").var_pct, 79.0);
  EXPECT_EQ(ligne_de(d.sig_data, "rn").pct_n1, 71.4);  // 1 000 of a turnover of 1 400
  EXPECT_TRUE(ligne_de(d.sig_data, "rn").is_total);
  EXPECT_EQ(d.sig_periode_n, "2024-2024 (12 Mois)");
  EXPECT_EQ(d.sig_periode_n1, "2023-2023 (12 Mois)");
  EXPECT_TRUE(d.sig_comptes_non_couverts.empty());  // 63 is with the external consumptions
  auto bilan = etats::construire_bilan(c(), 1, etats::options_periode(c(), 1, query(""), actif()));
  // The link between the two statements: charges that no line takes are missing from "rn", so they
  // are subtracted to return to the accounting result. Here there are none.
  EXPECT_EQ(ligne_de(d.sig_data, "rn").montant_n - d.total_non_couvert, bilan.resultat_n);

  // 606 is outside every SIG line; 6011 is under 601.
  const auto a606 = compte("60600000"), a6011 = compte("60110000");
  // ligne() counts in centimes and l() in francs: two debits of 1 000 centimes against 20 francs,
  // so the entry balances.
  saisir(jnl["OD"], exercice(), 2024y / 8 / 1, {ligne(a606, 1000, 0), ligne(a6011, 1000, 0), l("52100000", 0, 20)});
  auto nc = etats::comptes_non_couverts_sig(c(), 1, {exercice()}, std::nullopt, std::nullopt);
  // Account 60600000 is reported with its 10 francs, and 60110000 is not, as it begins with 601.
  EXPECT_EQ(nc, (std::vector<etats::CompteNonCouvert>{{"60600000", "Compte 60600000", f(10)}}));
  EXPECT_TRUE(etats::comptes_non_couverts_sig(c(), 1, {}, std::nullopt, std::nullopt).empty());
  // The fiscal year belongs to société 1: asking for it under société 2 must return nothing.
  EXPECT_TRUE(etats::comptes_non_couverts_sig(c(), 2, {exercice()}, std::nullopt, std::nullopt).empty());
}

// Cash flows of the example, where 2024 is compared with 2023 and 2023 with no earlier year.
TEST_P(EtatsFinanciers, TftDeLExemple) {
  exemple();
  auto d = etats::construire_tft(c(), 1, etats::options_periode(c(), 1, query(""), actif()));
  ASSERT_EQ(d.operationnel.size(), 6u);
  ASSERT_EQ(d.investissement.size(), 6u);
  ASSERT_EQ(d.financement.size(), 10u);
  // Looks for a key in the three sections and returns a copy of the row, so its detail can be used
  // after the call.
  auto val = [&](const std::string& cle) {
    for (const auto* s : {&d.operationnel, &d.investissement, &d.financement})
      for (const auto& r : *s)
        if (r.cle == cle) return r;
    throw std::runtime_error(cle);
  };
  struct Cas {
    std::string cle;
    int64_t n, n1;
  };
  // Self-financing is 295 + 450 = 745. Receivables go from 1 400 to 2 466, as the customer in
  // credit is deducted here while the balance sheet puts it in the payables. The operating flow is
  // 745 - 300 - 1 066 + 2 546 = 1 925.
  for (const auto& k : std::vector<Cas>{{"cafg", 745, 1400},           {"var_stocks", 300, 0},
                                        {"var_creances", 1066, 0},     {"var_passif_circ", 2546, 0},
                                        {"total_operationnel", 1925, 1400}, {"acq_corp", 500, 2000},
                                        {"total_investissement", -500, -2000}, {"augm_capital", 0, 6000},
                                        {"total_financement", 0, 6000}}) {
    EXPECT_EQ(val(k.cle).montant_n, f(k.n)) << k.cle;
    EXPECT_EQ(val(k.cle).montant_n1, f(k.n1)) << k.cle;
  }
  // 1 925 - 500 = 1 425, which takes the opening 4 000 to 5 425, the bank's balance in the balance
  // sheet.
  EXPECT_EQ(d.variation_n, f(1425));
  EXPECT_EQ(d.tresorerie_ouverture_n, f(4000));
  EXPECT_EQ(d.tresorerie_cloture_n, f(5425));
  // 1 400 - 2 000 + 6 000 = 5 400. With no year before 2023 the change rows are zero, so the 1 400
  // still owed by the customer is not deducted, and this figure differs from the 4 000 that opens
  // 2024.
  EXPECT_EQ(d.tresorerie_cloture_n1, f(5400));
  EXPECT_EQ(d.annee_n, "2024-2024");
  EXPECT_EQ(d.annee_n1, "2023-2023");
  // The acquisitions' detail leaves the opening entry out.
  auto acq = val("acq_corp").comptes;
  ASSERT_EQ(acq.size(), 1u);
  // Counting the 2 000 brought forward by the opening entry would give 2 500.
  EXPECT_EQ(acq[0].montant_n, f(500));
  EXPECT_EQ(acq[0].montant_n1, f(2000));
  // Receivables by sign: 44520000 (debit) with the customers, 44310000 (credit) with the payables.
  std::set<std::string> cr, ps;
  for (const auto& x : val("var_creances").comptes) cr.insert(x.numero);
  for (const auto& x : val("var_passif_circ").comptes) ps.insert(x.numero);
  EXPECT_EQ(cr, (std::set<std::string>{"41100000", "41110000", "44520000"}));
  EXPECT_EQ(ps, (std::set<std::string>{"40100000", "40110000", "42200000", "44100000", "44310000"}));
}

// Random books on the base chart's classes 1 to 8, two fiscal years, amounts in centimes: the
// statements balance and agree to the centime whatever the entries.
TEST_P(EtatsFinanciers, LivresGeneresEquilibresAuCentime) {
  // Opens the full base chart, so that the draws reach accounts the worked example never touches.
  init_plan_comptable(c(), 1);
  const int64_t ex25 = exercice_de("2025-2025", 2025y / 1 / 1, 2025y / 12 / 31);
  std::vector<int64_t> comptes;
  // Class 9 is left out, as its accounts have no place in these statements. The order by number
  // ties a drawn index to the same account in both dialects.
  for (const auto& r : c().lignes("SELECT id FROM comptes WHERE societe_id = 1 AND numero NOT LIKE '9%' ORDER BY numero"))
    comptes.push_back(r.get<int64_t>(0));
  // Guards the test itself: with few accounts the draws would pass without trying much of the
  // headings.
  ASSERT_GT(comptes.size(), 300u);
  // A fixed seed, so that a failure can be replayed with the same draws.
  std::mt19937_64 alea(20240817);
  // A number from 0 to n - 1; n must be above zero. Callers add 1 where an amount may not be nil.
  auto hasard = [&](int64_t n) { return static_cast<int64_t>(alea() % static_cast<uint64_t>(n)); };
  // One transaction for all the entries, committed before the statements are read.
  c().commencer();
  for (int i = 0; i < 400; ++i) {
    const bool deuxieme = hasard(2) == 1;
    // The offset goes from 0 to 364 days, so the date stays inside its year: 30 December at the
    // latest in 2024, a leap year, and 31 December in 2025.
    const year_month_day date{sys_days{year{deuxieme ? 2025 : 2024} / 1 / 1} + days{hasard(365)}};
    const int64_t ex = deuxieme ? ex25 : exercice();
    const int64_t compte_a = comptes[hasard(static_cast<int64_t>(comptes.size()))];
    // About one entry in ten uses the older two-account form, so both forms are mixed in the same
    // balances.
    if (hasard(10) == 0) {
      saisir_simple(jnl["OD"], ex, date, compte_a, comptes[hasard(static_cast<int64_t>(comptes.size()))],
                    1 + hasard(10'000'000));
      continue;
    }
    std::vector<EcritureLigne> lignes;
    int64_t total = 0;
    // One to four debits, whose sum is then credited to compte_a: the entry balances whatever is
    // drawn, so a gap in a statement comes from its computation.
    for (int k = 0, n = 1 + static_cast<int>(hasard(4)); k < n; ++k) {
      const int64_t montant = 1 + hasard(5'000'000);
      total += montant;
      lignes.push_back(ligne(comptes[hasard(static_cast<int64_t>(comptes.size()))], montant, 0));
    }
    lignes.push_back(ligne(compte_a, 0, total));
    saisir(jnl["OD"], ex, date, lignes);
  }
  c().valider();
  auto a24 = db::charger<Exercice>(c(), p, exercice());
  const std::string e24 = std::to_string(exercice()), e25 = std::to_string(ex25);
  // Whole years, periods inside a year, one of them starting in March, and both years together: a
  // zero gap is expected for each of them.
  for (const std::string& q : std::vector<std::string>{"exercices=" + e24, "exercices=" + e25, "date_debut=2024-01-01&date_fin=2024-06-30",
                              "date_debut=2025-03-01&date_fin=2025-09-30", "exercices=" + e24 + "&exercices=" + e25}) {
    auto b = etats::construire_bilan(c(), 1, etats::options_periode(c(), 1, query(q), a24));
    ASSERT_FALSE(b.vide()) << q;
    // Two empty sides would balance too; a total other than zero shows that something was
    // computed.
    EXPECT_NE(b.total_actif_net, Montant{}) << q;
    EXPECT_EQ(b.equilibre.ecart_n, Montant{}) << q;
    EXPECT_EQ(b.equilibre.ecart_n1, Montant{}) << q;
    // Both lists name accounts that no heading or line has taken up; one entry there would mean
    // figures left out of a statement.
    EXPECT_TRUE(b.etats.non_repris_bilan.empty() && b.etats.non_repris_cr.empty()) << q;
  }
  // Whole single years only: a period that starts during the year has a result of its own, as the
  // July case of the example shows.
  for (const std::string& q : {"exercices=" + e24, "exercices=" + e25}) {
    auto b = etats::construire_bilan(c(), 1, etats::options_periode(c(), 1, query(q), a24));
    auto s = etats::construire_sig(c(), 1, etats::options_periode(c(), 1, query(q), a24));
    EXPECT_EQ(b.resultat_n, b.etats.resultat_place_n) << q;
    // The last row is the net result. Random entries may reach accounts outside the SIG lines, so
    // the uncovered total is needed here, unlike in the example.
    EXPECT_EQ(s.sig_data.back().montant_n - s.total_non_couvert, b.resultat_n) << q;
    auto t = etats::construire_tft(c(), 1, etats::options_periode(c(), 1, query(q), a24));
    EXPECT_EQ(t.tresorerie_cloture_n, t.tresorerie_ouverture_n + t.variation_n) << q;
  }
}

// Runs each TEST_P of the fixture once per dialect; nom_dialecte supplies the suffix of the test
// names.
INSTANTIATE_TEST_SUITE_P(Dialectes, EtatsFinanciers, ::testing::Values(db::Dialecte::SQLite, db::Dialecte::PostgreSQL),
                         db::test::nom_dialecte);

// ------------------------------------------------------------------ tables of cases

// The balance-sheet heading that takes an account with the given balance, and its signed amount.
std::vector<std::pair<std::string, Montant>> rubriques(const std::string& numero, int64_t solde) {
  // A single account with id 1, its number also used as its label; the balances below refer to it
  // by that id.
  std::vector<etats::CompteBilan> comptes{{1, numero, numero}};
  etats::SoldesAnnee n{{{1, f(solde)}}};
  std::vector<std::pair<std::string, Montant>> r;
  // Tries the headings of both sides and keeps all that take the account, so one counted twice or
  // not at all shows in the size of the result.
  for (bool cote_actif : {true, false})
    for (const auto& d : cote_actif ? etats::SYSCOHADA_ACTIF_DEF() : etats::SYSCOHADA_PASSIF_DEF()) {
      // Section titles and totals take no account of their own.
      if (d.is_section || d.is_total || d.is_grand_total) continue;
      // The third-party flag is tested before the side: those headings take an account by the sign
      // of its balance, with their own builder on either side.
      auto h = d.is_tiers   ? etats::build_tiers_rubrique(d, comptes, n, std::nullopt)
               : cote_actif ? etats::build_actif_rubrique(d, comptes, n, std::nullopt)
                            : etats::build_passif_rubrique(d, comptes, n, std::nullopt);
      // Having a detail line is what tells that the heading took the account. The amount has the
      // sign of its side, so a credit of 500 on capital reads 500 among the liabilities.
      if (h.has_detail()) r.emplace_back(d.code, h.net_n);
    }
  return r;
}

TEST(TablesEtatsFinanciers, CompteVersRubriqueDuBilan) {
  struct Cas {
    std::string numero;
    int64_t solde;  // debit positive
    std::string rubrique;
    int64_t montant;
  };
  // The same number may appear twice with opposite signs: 41100000 is an asset at 1 000 and a
  // liability of 400 at -400. Where the sign does not move an account, its amount turns negative
  // instead, as capital in debit does.
  const std::vector<Cas> cas{
      {"10100000", -500, "capital", 500},      {"10100000", 500, "capital", -500},
      {"11100000", -1, "reserves", 1},         {"12100000", -1, "report", 1},
      {"13100000", -1, "resultat_anterieur", 1},         {"14100000", -1, "subv_prov", 1},
      {"15100000", -1, "subv_prov", 1},        {"16100000", -1, "emprunts", 1},
      {"17100000", -1, "emprunts", 1},         {"18100000", -1, "emprunts", 1},
      {"19100000", -1, "emprunts", 1},         {"16100000", 7, "emprunts", -7},
      {"21100000", 1, "immo_inc", 1},          {"20100000", 1, "immo_inc", 1},
      {"22100000", 1, "immo_terr", 1},         {"23100000", 1, "immo_const", 1},
      {"24100000", 1, "immo_mat", 1},          {"25100000", 1, "immo_cours", 1},
      {"26100000", 1, "immo_fin", 1},          {"27100000", 1, "immo_fin", 1},
      {"28100000", -2000, "immo_inc", -2000},  {"28400000", -3, "immo_mat", -3},
      {"29500000", -3, "immo_cours", -3},      {"28400000", 3, "immo_mat", 3},
      {"31100000", 1, "stocks", 1},            {"38100000", 1, "stocks", 1},
      {"39100000", -1, "stocks", -1},          {"40100000", -1, "tiers_passif", 1},
      {"40900000", 1, "tiers_actif", 1},       {"41100000", 1000, "tiers_actif", 1000},
      {"41100000", -400, "tiers_passif", 400}, {"42100000", -1, "tiers_passif", 1},
      {"43100000", -1, "tiers_passif", 1},     {"44520000", 1, "tiers_actif", 1},
      {"45100000", 1, "tiers_actif", 1},       {"46200000", -1, "tiers_passif", 1},
      {"47100000", 1, "tiers_actif", 1},       {"47800000", 300, "ecart_conv_actif", 300},
      {"47900000", -300, "ecart_conv_passif", 300}, {"47800000", -3, "ecart_conv_actif", -3},
      {"48100000", 1, "hao_actif", 1},         {"48100000", -1, "hao_passif", 1},
      {"49100000", -2, "tiers_actif", -2},     {"50100000", 1, "vmp", 1},
      {"51100000", 1, "vmp", 1},               {"52100000", 1, "dispos", 1},
      {"52100000", -1, "cred_tres", 1},          {"53100000", 1, "dispos", 1},
      {"54100000", 1, "dispos", 1},            {"55100000", 1, "dispos", 1},
      {"57100000", 1, "dispos", 1},            {"58100000", 1, "dispos", 1},
      {"59000000", -1, "vmp", -1},             {"59200000", -1, "dispos", -1},
      {"59400000", -1, "dispos", -1},          {"56100000", -1, "cred_tres", 1},
      {"59900000", -1, "cred_tres", 1},        {"55200000", 100000, "dispos", 100000},
      {"10500000", -1, "capital", 1},          {"10600000", -1, "capital", 1},
      {"10900000", 40, "capital", -40},        {"11800000", -1, "reserves", 1},
      {"18500000", -1, "emprunts", 1},         {"26400000", 1, "immo_fin", 1},
      // Banks and treasury credits by the sign of their balance: overdrafts among the liabilities.
      {"56100000", 5, "dispos", 5},            {"56400000", -5, "cred_escompte", 5},
      {"56500000", -5, "cred_escompte", 5},    {"56600000", -5, "cred_tres", 5},
      {"52600000", -9, "cred_tres", 9},        {"56400000", 5, "dispos", 5},
  };
  for (const auto& k : cas) {
    auto r = rubriques(k.numero, k.solde);
    // Stops here, as r[0] would not exist if no heading took the account; two headings would count
    // it twice.
    ASSERT_EQ(r.size(), 1u) << k.numero << " " << k.solde;
    EXPECT_EQ(r[0].first, k.rubrique) << k.numero << " " << k.solde;
    EXPECT_EQ(r[0].second, f(k.montant)) << k.numero << " " << k.solde;
  }
  // Class 6 to 9 accounts have no heading (the result reaches the balance sheet through 13).
  for (std::string n : {"60100000", "70100000", "81000000", "90100000"}) EXPECT_TRUE(rubriques(n, 5).empty()) << n;
}

// One account on both sides of the receivables over two years; without N-1 the classic
// headings' lines carry no N-1 value and no percentage.
TEST(TablesEtatsFinanciers, RubriquesSurDeuxAnnees) {
  const auto& actif = etats::SYSCOHADA_ACTIF_DEF();
  const auto& passif = etats::SYSCOHADA_PASSIF_DEF();
  // Returns a copy of the definition with this code, or throws if the table has none.
  auto def = [](const std::vector<etats::RubriqueBilanDef>& t, const std::string& code) {
    for (const auto& d : t)
      if (d.code == code) return d;
    throw std::runtime_error(code);
  };
  std::vector<etats::CompteBilan> comptes{{1, "41100000", "Client"}, {2, "24400000", "Matériel"}};
  // The customer goes from 400 in credit to 1 000 in debit, and the equipment from -100 to 50.
  etats::SoldesAnnee n{{{1, f(1000)}, {2, f(50)}}}, n1{{{1, f(-400)}, {2, f(-100)}}};
  auto ta = etats::build_tiers_rubrique(def(actif, "tiers_actif"), comptes, n, n1);
  auto tp = etats::build_tiers_rubrique(def(passif, "tiers_passif"), comptes, n, n1);
  EXPECT_EQ(ta.net_n, f(1000));
  // The N-1 balance is in credit, so it belongs to the other side, where the 400 is expected
  // below. The placement is decided year by year.
  EXPECT_EQ(ta.net_n1, Montant{});
  EXPECT_EQ(tp.net_n, Montant{});
  EXPECT_EQ(tp.net_n1, f(400));
  auto mat = etats::build_actif_rubrique(def(actif, "immo_mat"), comptes, n, n1);
  // 50 - (-100) = 150. Dividing by -100 itself would turn this rise into a fall.
  EXPECT_EQ(mat.var_eur, f(150));
  EXPECT_EQ(mat.var_pct, 150.0);  // against the absolute value of N-1
  auto seul = etats::build_actif_rubrique(def(actif, "immo_mat"), comptes, n, std::nullopt);
  ASSERT_EQ(seul.comptes.size(), 1u);
  EXPECT_EQ(seul.comptes[0].net_n1, std::nullopt);
  EXPECT_EQ(seul.var_pct, std::nullopt);
  // A third-party heading gives zero for the missing year, where the classic heading above gives
  // no value.
  EXPECT_EQ(etats::build_tiers_rubrique(def(actif, "tiers_actif"), comptes, n, std::nullopt).comptes[0].net_n1,
            Montant{});
}

TEST(TablesEtatsFinanciers, CompteVersLigneDuResultatEtDesSig) {
  // Collects all the lines whose product or charge prefixes fit the number, so an overlap between
  // two definitions would return two codes.
  auto lignes_cr = [](const std::string& numero) {
    std::vector<std::string> r;
    for (const auto& d : etats::SYSCOHADA_CR_DEF())
      if (etats::commence_par(numero, d.produits) || etats::commence_par(numero, d.charges)) r.push_back(d.code);
    return r;
  };
  auto lignes_sig = [](const std::string& numero) {
    std::vector<std::string> r;
    for (const auto& d : etats::SIG_DEFINITION_V2())
      if (etats::commence_par(numero, d.produits) || etats::commence_par(numero, d.charges)) r.push_back(d.code);
    return r;
  };
  // The number, then the code of its line in the income statement and in the SIG.
  struct Cas {
    std::string numero, cr, sig;  // "" : no line
  };
  // The two tables group differently: 60320000 is under "ach_mat" in one and "conso_ext" in the
  // other. 78700000 sits with the financial charges in both, which is what makes that heading net
  // of its reversals.
  const std::vector<Cas> cas{
      {"70100000", "ventes_march", "ventes_march"}, {"70700000", "prod_services", "prod_vendue"},
      {"70500000", "prod_services", "prod_vendue"}, {"70300000", "prod_biens", "prod_vendue"},
      {"60100000", "ach_march", "ach_march"},       {"60110000", "ach_march", "ach_march"},
      {"60310000", "ach_march", "ach_march"},       {"60320000", "ach_mat", "conso_ext"},
      {"60330000", "ach_mat", "conso_ext"},         {"73400000", "prod_stockee", "prod_stockee"},
      {"60600000", "", ""},                          {"63100000", "aut_ach_ext", "conso_ext"},
      {"62200000", "aut_ach_ext", "conso_ext"},     {"66100000", "charges_pers", "chg_pers"},
      {"71400000", "subv_expl", "subv_expl"},       {"72100000", "prod_immo", "prod_immo"},
      {"75800000", "aut_prod_ao", "aut_prod_expl"}, {"74000000", "", ""},
      {"68100000", "dot_amort", "dot_amort"},       {"67100000", "chg_fin", "chg_fin"},
      {"68700000", "chg_fin", "chg_fin"},           {"77100000", "prod_fin", "prod_fin"},
      {"78700000", "chg_fin", "chg_fin"},           {"79800000", "repr_prod", "repr_prod"},
      {"79900000", "repr_prod", "repr_prod"},       {"78100000", "repr_prod", "repr_prod"},
      {"87000000", "is", "is_"},                    {"89100000", "is", "is_"},
      {"82100000", "prod_hao", "prod_hao"},         {"84100000", "prod_hao", "prod_hao"},
      {"81100000", "chg_hao", "chg_hao"},           {"85100000", "chg_hao", "chg_hao"},
  };
  for (const auto& k : cas) {
    auto cr = lignes_cr(k.numero), sig = lignes_sig(k.numero);
    // Compares whole lists, so the case fails on a second line as well as on a missing one.
    EXPECT_EQ(cr, k.cr.empty() ? std::vector<std::string>{} : std::vector<std::string>{k.cr}) << k.numero;
    EXPECT_EQ(sig, k.sig.empty() ? std::vector<std::string>{} : std::vector<std::string>{k.sig}) << k.numero;
  }
}

// The SIG's percentages as the page, the PDF and the booklet write them.
TEST(TablesEtatsFinanciers, PourcentagesDesSigEcritsALaFrancaise) {
  struct Cas {
    double valeur;
    int decimales;
    std::string attendu;
  };
  // The thousands separator and the space before the sign are non-breaking. The second number is
  // the count of decimals kept: 342.94 with one gives 342,9.
  for (const auto& k : std::vector<Cas>{{342.94, 1, "342,9\u00a0%"},
                                        {-1234.5, 1, "-1\u00a0234,5\u00a0%"},
                                        {100.0, 1, "100,0\u00a0%"},
                                        {-0.04, 1, "0,0\u00a0%"},  // rounds to zero: no sign
                                        {79.0, 0, "79\u00a0%"},
                                        {-1250000.0, 0, "-1\u00a0250\u00a0000\u00a0%"}})
    EXPECT_EQ(etats::texte_pct_sig(k.valeur, k.decimales), k.attendu) << k.valeur;
  // The flag wins over the value: 45.2 is ignored and the text has no decimal.
  EXPECT_EQ(etats::texte_part_sig(45.2, true), "0\u00a0%");  // a period without base
  EXPECT_EQ(etats::texte_part_sig(45.2, false), "45,2\u00a0%");
}

TEST(TablesEtatsFinanciers, FluxDeTresorerieParCompte) {
  // Builds one year's totals from (number, debit, credit) in francs. Ids follow the position in
  // the list, so two years to be compared must list their accounts in the same order.
  auto sommes = [](std::vector<std::tuple<std::string, int64_t, int64_t>> comptes) {
    etats::Sommes s;
    int64_t id = 0;
    for (auto& [n, d, cr] : comptes) s.comptes.push_back({++id, n, n, true, f(d), f(cr), f(d), f(cr)});
    return s;
  };
  // Passes an earlier year even when it is empty, and puts the rows in a map. Reading a missing
  // key with [] gives a zero amount, so an expected zero does not prove that the row exists.
  auto flux = [](const etats::Sommes& n, const etats::Sommes& avant) {
    std::map<std::string, Montant> r;
    for (auto& [k, v] : etats::flux_tft(n, &avant)) r[k] = v;
    return r;
  };
  // An earlier year with no accounts, so the whole balance counts as a change. A null pointer,
  // used further down, means no earlier year at all.
  const etats::Sommes vide;
  // The movement of the account, then the expected change in receivables and in current
  // liabilities.
  struct Cas {
    std::string numero;
    int64_t debit, credit;
    int64_t creances, passif;
  };
  // A debit on 44 is a receivable, a credit a liability; 46 is always a liability, 411 always a
  // receivable; 415 and 418 move neither.
  const std::vector<Cas> cas{{"44100000", 100, 0, 100, 0},  {"44100000", 0, 100, 0, 100},
                             {"46200000", 100, 0, 0, -100}, {"41100000", 0, 100, -100, 0},
                             {"41500000", 100, 0, 0, 0},    {"41800000", 100, 0, 0, 0},
                             {"48100000", 0, 30, 0, 30},    {"47100000", 30, 0, 30, 0}};
  for (const auto& k : cas) {
    auto r = flux(sommes({{k.numero, k.debit, k.credit}}), vide);
    EXPECT_EQ(r["var_creances"], f(k.creances)) << k.numero;
    EXPECT_EQ(r["var_passif_circ"], f(k.passif)) << k.numero;
  }
  // Capital and loans: a fall is a withdrawal or a repayment, a rise new money.
  auto baisse = flux(sommes({{"10100000", 0, 800}, {"16100000", 0, 100}}),
                     sommes({{"10100000", 0, 1000}, {"16100000", 0, 40}}));
  // Capital falls from 1 000 to 800, which is a withdrawal of 200 and no negative increase. The
  // loan rises from 40 to 100, hence 60 of new money.
  EXPECT_EQ(baisse["augm_capital"], Montant{});
  EXPECT_EQ(baisse["prelevements_capital"], f(200));
  EXPECT_EQ(baisse["nouveaux_emprunts"], f(60));
  EXPECT_EQ(baisse["remb_emprunts"], Montant{});
  // 60 - 200 = -140: withdrawals are held as positive amounts and subtracted in the total.
  EXPECT_EQ(baisse["total_financement"], f(-140));
  // The first column compares with nothing: no change rows, the whole capital as new money.
  std::map<std::string, Montant> premiere;
  // The null pointer stands for the missing earlier year; the stock of 50 is there to show that it
  // makes no change row.
  for (auto& [k, v] : etats::flux_tft(sommes({{"10100000", 0, 1000}, {"31100000", 50, 0}}), nullptr)) premiere[k] = v;
  EXPECT_EQ(premiere["var_stocks"], Montant{});
  EXPECT_EQ(premiere["augm_capital"], f(1000));
  // CAFG: result + allocations − reversals − disposal proceeds + book value of disposals.
  auto cafg = flux(sommes({{"70100000", 0, 1000}, {"68100000", 200, 0}, {"78100000", 0, 50}, {"82100000", 0, 300},
                           {"81100000", 120, 0}}),
                   vide);
  // 1 030 is the result: 1 000 + 50 + 300 - 200 - 120. The corrections bring it back to 1 000, the
  // sale alone, since the other four movements cancel out.
  EXPECT_EQ(cafg["cafg"], f(1030 + 200 - 50 - 300 + 120));
}

}  // namespace
}  // namespace sorvane::test_societe
