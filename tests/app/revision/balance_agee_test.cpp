// The aged balance and the reminders, on both databases: each account's buckets sum to its
// balance at the date on a generated book (lettered, partly lettered, lettered after the date,
// simple entries, lines after the date); the edges of the buckets; the page, its PDF and
// workbook read back; the reminder letter read back by pdftotext for each level, and its record
// written once for a key sent twice, shown on the customer's line.
#include <array>
#include <random>

#include "app/comptabilite/soldes.hpp"
#include "app/revision/balance_agee.hpp"
#include "tests/app/imports/outils_imports.hpp"
#include "tests/fixtures/en_ligne.hpp"

using namespace sorvane;
using namespace sorvane::test;
using std::chrono::year_month_day;

namespace {

namespace rv = revision;

year_month_day jour(int m, int d) { return std::chrono::year{2024} / m / d; }
// A PDF's text with its no-break spaces (amounts, dates) read as plain spaces.
std::string lisible(std::string t) {
  for (size_t i = 0; (i = t.find("\xC2\xA0", i)) != std::string::npos;) t.replace(i, 2, " ");
  return t;
}

year_month_day decale(year_month_day d, int n) {
  return year_month_day{std::chrono::sys_days{d} + std::chrono::days{n}};
}

TEST(TrancheAge, BordsDesTranches) {
  const auto au = jour(6, 30);
  const std::vector<std::pair<int, int>> cas{{-1, 0}, {0, 1}, {1, 1}, {30, 1}, {31, 2}, {60, 2},
                                             {61, 3}, {90, 3}, {91, 4}, {400, 4}};
  for (auto [retard, tranche] : cas) EXPECT_EQ(rv::tranche_age(decale(au, -retard), au), tranche) << retard;
}

struct BalanceAgeeDeuxBases : AvecBaseEnLigne, ImportsTest, ::testing::WithParamInterface<db::Dialecte> {
  int64_t ventes = 0, banque = 0, vt = 0;
  BalanceAgeeDeuxBases()
      : ImportsTest(GetParam() == db::Dialecte::PostgreSQL ? base.surcharges() : nlohmann::json::object()) {}
  void SetUp() override {
    if (GetParam() == db::Dialecte::PostgreSQL) SORVANE_EXIGER_PG(base);
    ventes = compte("70100000", "Ventes");
    banque = compte("52100000", "Banque");
    vt = journal("VT", "Ventes", "ventes");
  }
  db::Portee p() const { return db::Portee::societe(id); }

  // An entry of one line on `tiers` (debit or credit, negative = credit) and its counterpart.
  int64_t mouvement(int64_t tiers, year_month_day date, int64_t centimes, std::optional<year_month_day> echeance = {},
                    const std::string& lettrage = "", const std::string& piece = "") {
    auto e = fichier().inserer(
        "INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, numero_piece, libelle, montant) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        {id, ex24, vt, date, piece, "Mouvement " + piece, Montant::depuis_centimes(std::abs(centimes))});
    const auto d = Montant::depuis_centimes(centimes > 0 ? centimes : 0);
    const auto c = Montant::depuis_centimes(centimes < 0 ? -centimes : 0);
    fichier().executer("INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, piece_1, debit, "
                       "credit, echeance, lettrage) VALUES (?, ?, 0, ?, ?, ?, ?, ?, ?, ?)",
                       {id, e, tiers, "Facture " + piece, piece, d, c,
                        echeance ? db::Valeur(*echeance) : db::Valeur(), lettrage.empty() ? db::Valeur() : db::Valeur(lettrage)});
    fichier().executer("INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, debit, credit) "
                       "VALUES (?, ?, 1, ?, 'Contrepartie', ?, ?)",
                       {id, e, centimes > 0 ? ventes : banque, c, d});
    return e;
  }
  // A simple entry (older form) debiting `debit` and crediting `credit`.
  void simple(int64_t debit, int64_t credit, year_month_day date, int64_t centimes, const std::string& lettrage = "") {
    fichier().executer("INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, "
                       "compte_debit_id, compte_credit_id, montant, lettrage) VALUES (?, ?, ?, ?, 'Simple', ?, ?, ?, ?)",
                       {id, ex24, vt, date, debit, credit, Montant::depuis_centimes(centimes),
                        lettrage.empty() ? db::Valeur() : db::Valeur(lettrage)});
  }
  std::optional<rv::BalanceAgee> balance(rv::Tiers t, year_month_day au) {
    return rv::balance_agee(fichier(), p(), id, {t, au});
  }
  const rv::LigneBalanceAgee* ligne(const rv::BalanceAgee& b, int64_t compte_id) {
    for (const auto& l : b.lignes)
      if (l.compte_id == compte_id) return &l;
    return nullptr;
  }
  std::string apercu(int64_t compte_id, const std::string& date, int niveau) {
    auto r = c.get(url + "/balance-agee/relance/" + std::to_string(compte_id) + "/apercu?date=" + date +
                   "&niveau=" + std::to_string(niveau));
    EXPECT_EQ(r.statut, 200) << r.corps;
    return r.corps;
  }
};

// Every account's buckets sum to its balance at the date, whatever mix of lettering it has.
TEST_P(BalanceAgeeDeuxBases, LesTranchesFontLeSoldeDeChaqueCompte) {
  std::mt19937 alea(11);
  std::vector<int64_t> clients, fournisseurs;
  for (int i = 0; i < 6; ++i) clients.push_back(compte("4110000" + std::to_string(i), "Client " + std::to_string(i)));
  for (int i = 0; i < 3; ++i) fournisseurs.push_back(compte("4010000" + std::to_string(i), "Fournisseur " + std::to_string(i)));
  int code = 0;
  auto au_hasard = [&](int n) { return static_cast<int>(alea() % n); };
  for (int k = 0; k < 120; ++k) {
    const bool client = au_hasard(3) != 0;
    const int64_t tiers = client ? clients[au_hasard(6)] : fournisseurs[au_hasard(3)];
    const auto date = decale(jour(1, 1), au_hasard(300));
    const int64_t montant = (1 + au_hasard(90000)) * 100 * (client ? 1 : -1);
    const auto echeance = au_hasard(4) ? std::optional(decale(date, 30 * au_hasard(4))) : std::nullopt;
    const std::string lettre = "G" + std::to_string(++code);
    switch (au_hasard(5)) {
      case 0:  // open
        mouvement(tiers, date, montant, echeance);
        break;
      case 1:  // settled, perhaps after the date
        mouvement(tiers, date, montant, echeance, lettre);
        mouvement(tiers, decale(date, au_hasard(120)), -montant, std::nullopt, lettre);
        break;
      case 2:  // partly settled
        mouvement(tiers, date, montant, echeance, lettre + "*");
        mouvement(tiers, decale(date, au_hasard(60)), -montant / 4, std::nullopt, lettre + "*");
        break;
      case 3:  // a payment on account, not lettered
        mouvement(tiers, date, -montant / 3);
        break;
      default:  // the older form, lettered or not
        simple(client ? tiers : banque, client ? ventes : tiers, date, std::abs(montant), au_hasard(2) ? lettre : "");
    }
  }
  // With lettered simple entries, then with none (the groups are then read from the lines alone).
  for (int passe = 0; passe < 2; ++passe) {
  if (passe == 1) fichier().executer("UPDATE ecritures SET lettrage = NULL WHERE societe_id = ?", {id});
  for (const auto au : {jour(3, 31), jour(6, 30), jour(12, 31)})
    for (auto tiers : {rv::Tiers::clients, rv::Tiers::fournisseurs}) {
      auto b = balance(tiers, au);
      ASSERT_TRUE(b);
      rv::MontantsParTranche somme;
      for (int64_t k : tiers == rv::Tiers::clients ? clients : fournisseurs) {
        const Montant solde = get_solde_compte_periode(fichier(), k, jour(1, 1), au);
        const auto* l = ligne(*b, k);
        const Montant du = tiers == rv::Tiers::clients ? solde : -solde;
        EXPECT_EQ(l ? l->montants.total() : Montant{}, du) << k << " au " << db::date_vers_texte(au);
        if (l) somme += l->montants;
      }
      for (int i = 0; i < rv::NB_TRANCHES; ++i) EXPECT_EQ(somme.tranches[i], b->totaux.tranches[i]);
    }
  }
}

// Which bucket an item lands in: the due date or the entry's, the edges, partial lettering (the
// rest at the invoice's due date), lettering whose settlement comes after the date, a group
// settled by then, and lines after the date.
TEST_P(BalanceAgeeDeuxBases, ChaquePieceDansSaTranche) {
  const auto au = jour(6, 30);
  struct Cas {
    std::string nom;
    std::function<void(int64_t)> ecrire;
    int tranche;  // -1: nothing open
    int64_t centimes;
  };
  const std::vector<Cas> cas{
      {"échéance demain", [&](int64_t k) { mouvement(k, jour(6, 1), 10000, decale(au, 1)); }, 0, 10000},
      {"échéance le jour même", [&](int64_t k) { mouvement(k, jour(6, 1), 10000, au); }, 1, 10000},
      {"30 jours de retard", [&](int64_t k) { mouvement(k, jour(5, 1), 10000, decale(au, -30)); }, 1, 10000},
      {"31 jours de retard", [&](int64_t k) { mouvement(k, jour(5, 1), 10000, decale(au, -31)); }, 2, 10000},
      {"60 jours de retard", [&](int64_t k) { mouvement(k, jour(4, 1), 10000, decale(au, -60)); }, 2, 10000},
      {"61 jours de retard", [&](int64_t k) { mouvement(k, jour(4, 1), 10000, decale(au, -61)); }, 3, 10000},
      {"90 jours de retard", [&](int64_t k) { mouvement(k, jour(3, 1), 10000, decale(au, -90)); }, 3, 10000},
      {"91 jours de retard", [&](int64_t k) { mouvement(k, jour(3, 1), 10000, decale(au, -91)); }, 4, 10000},
      {"sans échéance : la date de l'écriture", [&](int64_t k) { mouvement(k, decale(au, -45), 10000); }, 2, 10000},
      {"lettrage partiel : le reste à l'échéance de la facture",
       [&](int64_t k) {
         mouvement(k, jour(3, 1), 100000, jour(4, 15), "A*");
         mouvement(k, jour(6, 25), -40000, std::nullopt, "A*");
       },
       3, 60000},
      {"réglé après la date : toute la facture reste due",
       [&](int64_t k) {
         mouvement(k, jour(6, 10), 50000, jour(7, 10), "B");
         mouvement(k, jour(7, 5), -50000, std::nullopt, "B");
       },
       0, 50000},
      {"réglé avant la date : plus rien", [&](int64_t k) {
         mouvement(k, jour(2, 1), 50000, jour(3, 1), "C");
         mouvement(k, jour(3, 5), -50000, std::nullopt, "C");
       }, -1, 0},
      {"facture après la date : pas encore comptée", [&](int64_t k) { mouvement(k, jour(7, 1), 10000, jour(7, 1)); }, -1, 0},
  };
  std::vector<int64_t> comptes;
  for (size_t i = 0; i < cas.size(); ++i) {
    comptes.push_back(compte("411100" + std::string(i < 10 ? "0" : "") + std::to_string(i), cas[i].nom));
    cas[i].ecrire(comptes.back());
  }
  auto b = balance(rv::Tiers::clients, au);
  ASSERT_TRUE(b);
  for (size_t i = 0; i < cas.size(); ++i) {
    const auto* l = ligne(*b, comptes[i]);
    if (cas[i].tranche < 0) {
      EXPECT_EQ(l, nullptr) << cas[i].nom;
      continue;
    }
    ASSERT_NE(l, nullptr) << cas[i].nom;
    for (int t = 0; t < rv::NB_TRANCHES; ++t)
      EXPECT_EQ(l->montants.tranches[t], Montant::depuis_centimes(t == cas[i].tranche ? cas[i].centimes : 0))
          << cas[i].nom << ", tranche " << t;
  }
  // No fiscal year holds the date: none.
  EXPECT_FALSE(balance(rv::Tiers::clients, std::chrono::year{2031} / 1 / 1));
}

// The lettering groups follow every later change of their lines (lettered afterwards, an amount
// or an entry's date changed, a line deleted, its code taken off), and a group begun in the
// previous fiscal year counts for its lines in the span: after each change the groups equal their
// lines' sums, and the account's buckets are what its items make.
TEST_P(BalanceAgeeDeuxBases, LesGroupesSuiventLeursLignes) {
  const auto au = jour(6, 30);
  const auto k = compte("41120000", "Client suivi");
  auto texte = [](const db::Ligne& l, int i) -> std::string {
    if (l.est_nul(i)) return "-";
    if (i >= 4) return db::date_vers_texte(l.get<year_month_day>(i));
    return i == 1 ? l.get<std::string>(i) : std::to_string(l.get<int64_t>(i));
  };
  auto rangees = [&](const std::string& sql) {
    std::vector<std::string> r;
    for (const auto& l : fichier().lignes(sql, {id})) {
      std::string x;
      for (int i = 0; i < 7; ++i) x += texte(l, i) + " ";
      r.push_back(x);
    }
    return r;
  };
  auto verifier = [&](const std::string& etape, const std::array<int64_t, rv::NB_TRANCHES>& attendu,
                      int64_t non_affectes = 0) {
    EXPECT_EQ(rangees("SELECT compte_id, lettrage, solde, nb_lignes, date_min, date_max, echeance_min FROM "
                      "groupes_lettrage WHERE societe_id = ? ORDER BY 1, 2"),
              rangees("SELECT compte_id, lettrage, COALESCE(SUM(debit - credit), 0), COUNT(*), MIN(date_ecriture), "
                      "MAX(date_ecriture), MIN(echeance) FROM ecriture_lignes WHERE societe_id = ? AND lettrage IS NOT "
                      "NULL AND lettrage <> '' GROUP BY compte_id, lettrage ORDER BY 1, 2"))
        << etape;
    auto b = balance(rv::Tiers::clients, au);
    ASSERT_TRUE(b);
    const auto* l = ligne(*b, k);
    for (int t = 0; t < rv::NB_TRANCHES; ++t)
      EXPECT_EQ(l ? l->montants.tranches[t] : Montant{}, Montant::depuis_centimes(attendu[t])) << etape << ", tranche " << t;
    EXPECT_EQ(l ? l->montants.non_affectes : Montant{}, Montant::depuis_centimes(non_affectes)) << etape;
    EXPECT_EQ(l ? l->montants.total() : Montant{}, get_solde_compte_periode(fichier(), k, jour(1, 1), au)) << etape;
  };
  // An invoice due on 31/05 (30 days late at the date) and its payment, both open.
  mouvement(k, jour(5, 1), 10000, jour(5, 31), "", "FA-1");
  const auto reglement = mouvement(k, jour(6, 15), -10000, std::nullopt, "", "RG-1");
  auto ligne_de = [&](const std::string& piece) {
    return nombre("SELECT id FROM ecriture_lignes WHERE societe_id = ? AND compte_id = ? AND piece_1 = ?", {id, k, piece});
  };
  const auto facture = ligne_de("FA-1"), paiement = ligne_de("RG-1");
  // The payment not lettered owes nothing: it stands apart, not as a debt in its bucket.
  verifier("ouvertes", {0, 10000, 0, 0, 0}, -10000);
  fichier().executer("UPDATE ecriture_lignes SET lettrage = 'L' WHERE id IN (?, ?)", {facture, paiement});
  verifier("lettrées ensuite", {0, 0, 0, 0, 0});
  fichier().executer("UPDATE ecritures SET date_ecriture = ? WHERE id = ?", {jour(7, 5), reglement});
  verifier("règlement redaté après la date", {0, 10000, 0, 0, 0});
  fichier().executer("UPDATE ecritures SET date_ecriture = ? WHERE id = ?", {jour(6, 15), reglement});
  fichier().executer("UPDATE ecriture_lignes SET debit = ? WHERE id = ?", {Montant::depuis_centimes(12000), facture});
  verifier("montant de la facture changé", {0, 2000, 0, 0, 0});
  fichier().executer("DELETE FROM ecriture_lignes WHERE id = ?", {paiement});
  verifier("ligne du règlement supprimée", {0, 12000, 0, 0, 0});
  fichier().executer("UPDATE ecriture_lignes SET lettrage = NULL WHERE id = ?", {facture});
  verifier("lettrage ôté", {0, 12000, 0, 0, 0});
  // Begun in 2023: only its payment of 20/01 is in the span, 162 days before the date.
  Exercice ex23;
  ex23.code = "2023-2023";
  ex23.date_debut = std::chrono::year{2023} / 1 / 1;
  ex23.date_fin = std::chrono::year{2023} / 12 / 31;
  db::inserer(fichier(), p(), ex23);
  const auto e23 = fichier().inserer(
      "INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, numero_piece, libelle, montant) "
      "VALUES (?, ?, ?, ?, 'FA-0', 'Facture 2023', ?)",
      {id, ex23.id, vt, std::chrono::year{2023} / 12 / 10, Montant::depuis_centimes(5000)});
  fichier().executer("INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, debit, credit, "
                     "echeance, lettrage) VALUES (?, ?, 0, ?, 'Facture 2023', ?, 0, ?, 'Q')",
                     {id, e23, k, Montant::depuis_centimes(5000), jour(1, 9)});
  mouvement(k, jour(1, 20), -5000, std::nullopt, "Q", "RG-0");
  verifier("groupe commencé l'année d'avant", {0, 12000, 0, 0, 0}, -5000);
}

// The page and its exports: the PDF read back by pdftotext, the workbook by openpyxl.
TEST_P(BalanceAgeeDeuxBases, PageEtExportsRelus) {
  const int64_t k = compte("41100001", "Client Akwaba");
  const int64_t f = compte("40100001", "Fournisseur Bénin Papier");
  mouvement(k, jour(3, 1), 12345600, jour(3, 31), "", "FA-101");
  mouvement(k, jour(6, 20), 50000, jour(7, 20), "", "FA-102");
  mouvement(f, jour(5, 2), -7500000, jour(6, 1), "", "AC-7");
  auto r = c.get(url + "/balance-agee?tiers=clients&date=2024-06-30");
  ASSERT_EQ(r.statut, 200);
  EXPECT_NE(r.corps.find("Client Akwaba"), std::string::npos);
  EXPECT_NE(r.corps.find(fmt_m(Montant::depuis_centimes(12395600))), std::string::npos);
  // The review's page leads there.
  EXPECT_NE(c.get(url + "/revision").corps.find(url + "/balance-agee"), std::string::npos);

  Dossier d;
  auto pdf = c.get(url + "/balance-agee/exporter?tiers=clients&date=2024-06-30");
  ASSERT_EQ(pdf.statut, 200);
  const auto texte = lisible(texte_pdf(d, pdf.corps));
  if (!texte.empty()) {
    EXPECT_NE(texte.find("BALANCE ÂGÉE DES CLIENTS AU 30/06/2024"), std::string::npos) << texte;
    EXPECT_NE(texte.find("41100001"), std::string::npos);
    EXPECT_NE(texte.find("123 456"), std::string::npos) << texte;  // over 90 days
    EXPECT_NE(texte.find("123 956"), std::string::npos) << texte;  // the total
  }
  auto xlsx = c.get(url + "/balance-agee/exporter?tiers=fournisseurs&date=2024-06-30&format=excel");
  ASSERT_EQ(xlsx.statut, 200);
  verifier_classeur(d, xlsx.corps, R"(
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).active
rows = [[c.value for c in r] for r in ws.iter_rows()]
head = next(i for i, r in enumerate(rows) if r[0] == 'Compte')
assert rows[head][2:9] == ['Non échu', '0 à 30 jours', '31 à 60 jours', '61 à 90 jours', 'Plus de 90 jours',
                          'Règlements et avoirs non affectés', 'Total'], rows[head]
line = rows[head + 1]
assert line[0] == '40100001' and line[1] == 'Fournisseur Bénin Papier', line
assert line[2:9] == [0, 75000, 0, 0, 0, 0, 75000], line
total = rows[head + 2]
assert total[1] == 'TOTAL' and total[8] == 75000, total
)");
  // A date typed wrong is said, and the page still opens.
  auto refus = c.get(url + "/balance-agee?date=31/02/2024");
  ASSERT_EQ(refus.statut, 200);
  EXPECT_NE(refus.corps.find("Le champ « Date » doit être une date (jj/mm/aaaa)."), std::string::npos);
}

// A payment and a credit note not lettered are what the customer is owed, not debts: the aged
// balance shows them in their own column (its PDF too), and the reminder lists the invoice alone,
// the unallocated below it, the customer named without an address he lacks.
TEST_P(BalanceAgeeDeuxBases, ReglementNonLettreHorsDesTranchesEtDeLaRelance) {
  const int64_t k = compte("41100009", "SOBETRA SA");
  mouvement(k, jour(4, 1), 150000000, jour(4, 1), "", "FA-301");  // 90 days late at 30/06
  mouvement(k, jour(6, 20), -107100000, std::nullopt, "", "RG-77");
  mouvement(k, jour(6, 25), -5000000, std::nullopt, "", "AV-3");
  auto b = balance(rv::Tiers::clients, jour(6, 30));
  ASSERT_TRUE(b);
  const auto* l = ligne(*b, k);
  ASSERT_NE(l, nullptr);
  const std::array<Montant, rv::NB_TRANCHES> attendu{Montant{}, Montant{}, Montant{}, Montant::depuis_centimes(150000000), Montant{}};
  EXPECT_EQ(l->montants.tranches, attendu);
  EXPECT_EQ(l->montants.non_affectes, Montant::depuis_centimes(-112100000));
  EXPECT_EQ(l->montants.total(), Montant::depuis_centimes(37900000));
  EXPECT_EQ(b->totaux.non_affectes, l->montants.non_affectes);

  const auto page = c.get(url + "/balance-agee?tiers=clients&date=2024-06-30").corps;
  EXPECT_NE(page.find("<th class=\"text-end\">Règlements et avoirs non affectés</th>"), std::string::npos);
  EXPECT_NE(page.find(">-1\u00a0121\u00a0000,00</td>"), std::string::npos);
  EXPECT_EQ(page.find("-1\u00a0071\u00a0000,00"), std::string::npos);

  const auto relance = c.get(url + "/balance-agee/relance/" + std::to_string(k) + "?date=2024-06-30").corps;
  EXPECT_NE(relance.find("destinataire : <strong>SOBETRA SA</strong>.</p>"), std::string::npos);
  EXPECT_NE(relance.find("FA-301"), std::string::npos);
  for (const char* absent : {"RG-77", "AV-3"}) EXPECT_EQ(relance.find(absent), std::string::npos) << absent;
  EXPECT_NE(relance.find("<td colspan=\"5\">Règlements et avoirs non affectés</td><td class=\"text-end text-danger\">"
                         "-1\u00a0121\u00a0000,00</td>"), std::string::npos);
  EXPECT_NE(relance.find("<th class=\"text-end\">379\u00a0000,00</th>"), std::string::npos);
  Dossier d;
  const auto texte = lisible(texte_pdf(d, apercu(k, "2024-06-30", 1)));
  if (!texte.empty()) {
    for (const char* attendu_pdf : {"FA-301", "1 500 000", "-1 121 000", "379 000"})
      EXPECT_NE(texte.find(attendu_pdf), std::string::npos) << attendu_pdf << "\n" << texte;
    for (const char* absent : {"RG-77", "AV-3"}) EXPECT_EQ(texte.find(absent), std::string::npos) << absent;
  }
  const auto pdf = lisible(texte_pdf(d, c.get(url + "/balance-agee/exporter?tiers=clients&date=2024-06-30").corps));
  if (!pdf.empty()) EXPECT_NE(pdf.find("-1 121 000"), std::string::npos) << pdf;
}

// The letter lists the open invoices with their due dates and days late, with each level's
// wording; recording it twice with one key writes one row, shown on the customer's line.
TEST_P(BalanceAgeeDeuxBases, RelanceLueEtEnregistreeUneFois) {
  const int64_t k = compte("41100002", "Client Sènami");
  const int64_t solde = compte("41100003", "Client soldé");
  mouvement(k, jour(4, 2), 30000000, jour(5, 2), "", "FA-201");
  mouvement(k, jour(5, 15), 20000000, jour(6, 14), "A*", "FA-202");
  mouvement(k, jour(6, 1), -5000000, std::nullopt, "A*", "RG-9");
  mouvement(solde, jour(5, 15), 100000, jour(6, 14), "A");
  mouvement(solde, jour(5, 16), -100000, std::nullopt, "A");
  Dossier d;
  const std::vector<std::pair<int, std::string>> niveaux{
      {1, "Premier rappel"}, {2, "Deuxième rappel"}, {3, "Mise en demeure"}};
  for (const auto& [niveau, objet] : niveaux) {
    const auto texte = lisible(texte_pdf(d, apercu(k, "2024-06-30", niveau)));
    if (texte.empty()) continue;
    EXPECT_NE(texte.find("Objet : " + objet), std::string::npos) << texte;
    EXPECT_NE(texte.find("Client Sènami"), std::string::npos);
    // FA-201: due 02/05, 59 days late; the rest of FA-202: due 14/06, 16 days late.
    for (const char* attendu : {"FA-201", "02/05/2024", "59", "300 000", "FA-202", "14/06/2024", "16", "150 000",
                                "450 000"})
      EXPECT_NE(texte.find(attendu), std::string::npos) << attendu << "\n" << texte;
  }
  const std::string cible = url + "/balance-agee/relance/" + std::to_string(k) + "/enregistrer";
  const std::map<std::string, std::string> form{{"date", "2024-06-30"}, {"niveau", "2"}, {"cle_idempotence", "cle-relance-0001"}};
  EXPECT_EQ(c.post(cible, form).statut, 302);
  EXPECT_EQ(c.post(cible, form).statut, 302);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM relances WHERE societe_id = ?", {id}), 1);
  EXPECT_EQ(nombre("SELECT montant FROM relances WHERE societe_id = ?", {id}), 45000000);
  flashes(c);
  // Refusals write nothing and say why.
  const std::vector<std::pair<std::map<std::string, std::string>, std::string>> refus{
      {{{"date", "2024-06-30"}, {"niveau", "4"}}, "Le champ « Niveau » doit valoir 1, 2 ou 3."},
      {{{"date", "demain"}, {"niveau", "1"}}, "Le champ « Date » doit être une date (jj/mm/aaaa)."},
  };
  for (const auto& [f, message] : refus) {
    EXPECT_EQ(c.post(cible, f).statut, 302);
    EXPECT_EQ(flashes(c), std::vector<std::string>{message});
  }
  c.post(url + "/balance-agee/relance/" + std::to_string(solde) + "/enregistrer", {{"date", "2024-06-30"}, {"niveau", "1"}});
  EXPECT_EQ(flashes(c), std::vector<std::string>{"Le client 41100003 ne doit rien au 30/06/2024 : aucune relance à enregistrer."});
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM relances WHERE societe_id = ?", {id}), 1);
  // The customer's line shows it, and the recorded letter is its level's.
  auto page = c.get(url + "/balance-agee?tiers=clients&date=2024-06-30");
  EXPECT_NE(page.corps.find("30/06/2024 — niveau 2 (Deuxième rappel)"), std::string::npos);
  const int64_t rid = nombre("SELECT id FROM relances WHERE societe_id = ?", {id});
  auto lettre = c.get(url + "/balance-agee/relances/" + std::to_string(rid) + "/lettre");
  ASSERT_EQ(lettre.statut, 200);
  const auto texte = lisible(texte_pdf(d, lettre.corps));
  if (!texte.empty()) EXPECT_NE(texte.find("Objet : Deuxième rappel"), std::string::npos) << texte;
  // A supplier's account is no customer to remind.
  EXPECT_EQ(c.get(url + "/balance-agee/relance/" + std::to_string(ventes)).statut, 404);
}

INSTANTIATE_TEST_SUITE_P(Modes, BalanceAgeeDeuxBases, ::testing::Values(db::Dialecte::SQLite, db::Dialecte::PostgreSQL),
                         [](const auto& i) { return i.param == db::Dialecte::SQLite ? "bureau" : "en_ligne"; });

}  // namespace
