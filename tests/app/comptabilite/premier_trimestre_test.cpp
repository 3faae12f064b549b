// A service firm's first months kept through the pages and their calls, on the desktop files and
// on the on-line database: the takeover balance with its VAT credit and open invoices line by
// line, January's and February's sales and purchases, January's VAT return settled in February,
// a mobile-money account kept as a bank. The figures an accountant files or reads are checked:
// the VAT due of each month on the page and in its annex, the treasury of the company page against
// the balance sheet's, the mobile-money statement reconciled.
#include <fstream>
#include <iterator>

#include "app/comptabilite/exercices.hpp"
#include "app/comptabilite/tableau_societe.hpp"
#include "app/etats/bilan.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/models_societe/societe.hpp"
#include "app/routes/etats_commun.hpp"
#include "tests/app/imports/outils_imports.hpp"
#include "tests/fixtures/en_ligne.hpp"

using namespace sorvane;
using namespace sorvane::test;
using nlohmann::json;

namespace {

struct PremierTrimestre : AvecBaseEnLigne, ImportsTest, ::testing::WithParamInterface<db::Dialecte> {
  PremierTrimestre() : ImportsTest(GetParam() == db::Dialecte::PostgreSQL ? base.surcharges() : json::object()) {}
  void SetUp() override {
    if (GetParam() == db::Dialecte::PostgreSQL) SORVANE_EXIGER_PG(base);
  }
  int64_t compte_id(const std::string& numero) {
    return nombre("SELECT id FROM comptes WHERE societe_id = ? AND numero = ?", {id, numero});
  }
  int64_t journal_id(const std::string& code) {
    return nombre("SELECT id FROM journaux WHERE societe_id = ? AND code = ?", {id, code});
  }
  // An entry saved through the entry page's call: lines as (account, debit, credit) in francs.
  int64_t saisir(const std::string& journal, const std::string& date,
                 const std::vector<std::tuple<std::string, int64_t, int64_t>>& lignes) {
    json l = json::array();
    for (const auto& [numero, debit, credit] : lignes) {
      json x = {{"compte_id", compte_id(numero)}, {"libelle", "Opération du " + date}};
      if (debit) x["debit"] = debit;
      if (credit) x["credit"] = credit;
      l.push_back(x);
    }
    auto r = c.post_json("/api/saisie/valider",
                         {{"societe_id", id}, {"journal_id", journal_id(journal)}, {"date_ecriture", date}, {"lignes", l}});
    auto j = json::parse(r.corps, nullptr, false);
    EXPECT_TRUE(j.value("success", false)) << journal << " " << date << " " << r.corps;
    return j.value("ecriture_id", int64_t{0});
  }
  std::string ligne_ref(int64_t ecriture, const std::string& numero) {
    return "L-" + std::to_string(nombre("SELECT id FROM ecriture_lignes WHERE ecriture_id = ? AND compte_id = ?",
                                        {ecriture, compte_id(numero)}));
  }
};

TEST_P(PremierTrimestre, TvaDueTresorerieEtMonnaieElectronique) {
  init_plan_comptable(fichier(), id);
  init_journaux(fichier(), id);

  // The takeover balance, as LibreOffice Calc saves it: a VAT credit of 385 000 on 4449 and the
  // open invoices of customers and suppliers line by line.
  std::ifstream in(std::string(SORVANE_SOURCE_DIR) + "/tests/app/imports/fichiers/balance_reprise_libreoffice.csv",
                   std::ios::binary);
  const std::string balance((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(importer("balance", balance, "balance_reprise.csv", {{"date_import", "2024-01-01"}}),
            std::vector<std::string>{"Balance importée : 9 ligne(s) dans le journal RBAL au 01/01/2024"});

  // The mobile-money wallet gets its treasury journal through the journals form.
  auto r = c.post(url + "/journaux/ajouter", {{"code", "MM"},
                                              {"libelle", "Mobile money"},
                                              {"type_journal", "banque"},
                                              {"compte_id", std::to_string(compte_id("55200000"))}});
  ASSERT_EQ(r.statut, 302);
  ASSERT_EQ(flashes(c), std::vector<std::string>{"Journal ajouté"});

  // January: a service sold and a purchase, a customer paying by mobile money, a supplier by bank.
  saisir("VEN", "2024-01-20", {{"411BENTP", 5133000, 0}, {"70600000", 0, 4350000}, {"44320000", 0, 783000}});
  const auto achat_janvier = saisir("ACH", "2024-01-22", {{"62400000", 480000, 0}, {"44520000", 86400, 0}, {"401LOCAB", 0, 566400}});
  const auto encaissement = saisir("MM", "2024-01-25", {{"55200000", 826000, 0}, {"411BENTP", 0, 826000}});
  saisir("BNK", "2024-01-31", {{"401LOCAB", 354000, 0}, {"52100000", 0, 354000}});
  // February: January's return settled (collected against deductible, the credit carried, the
  // VAT due), then paid; the month's own sales and purchases.
  saisir("OD", "2024-02-10", {{"44320000", 783000, 0}, {"44520000", 0, 86400}, {"44490000", 0, 385000},
                              {"44410000", 0, 311600}});
  saisir("BNK", "2024-02-15", {{"44410000", 311600, 0}, {"52100000", 0, 311600}});
  saisir("VEN", "2024-02-15", {{"411SOTRA", 5251000, 0}, {"70600000", 0, 4450000}, {"44320000", 0, 801000}});
  const auto achat_fevrier = saisir("ACH", "2024-02-20", {{"62400000", 110000, 0}, {"44520000", 19800, 0}, {"401BTEL0", 0, 129800}});
  const auto paiement = saisir("MM", "2024-02-25", {{"401BTEL0", 118000, 0}, {"55200000", 0, 118000}});

  // The VAT due of each month, on the page.
  for (const auto& [mois, collectee, deductible, credit, due] :
       std::vector<std::tuple<std::string, std::string, std::string, std::string, std::string>>{
           {"1", "783\u00a0000,00", "86\u00a0400,00", "385\u00a0000,00", "311\u00a0600,00"},
           {"2", "801\u00a0000,00", "19\u00a0800,00", "0,00", "781\u00a0200,00"}}) {
    SCOPED_TRACE("mois " + mois);
    auto page = c.get(url + "/declarations?annee=2024&mois=" + mois);
    ASSERT_EQ(page.statut, 200);
    EXPECT_EQ(texte_id(page.corps, "sv-livres-collectee"), collectee);
    EXPECT_EQ(texte_id(page.corps, "sv-livres-deductible"), deductible);
    EXPECT_EQ(texte_id(page.corps, "sv-livres-credit"), credit);
    EXPECT_EQ(texte_id(page.corps, "sv-livres-due-libelle"), "TVA due");
    EXPECT_EQ(texte_id(page.corps, "sv-livres-due"), due);
  }
  // The deductible annex with the settings it proposes: the month's purchase alone, the settlement
  // no line; the only thing left to complete is the supplier's tax number.
  const std::string api = "/api/declarations/" + std::to_string(id) + "/";
  auto p = json::parse(c.get(api + "parametres").corps, nullptr, false);
  ASSERT_TRUE(p.is_object()) << p.dump();
  std::string q = api + "operations?type=tva_deductible&annee=2024";
  for (const auto& k : p["comptes_selectionnes"]) q += "&compte_ids=" + std::to_string(k.get<int64_t>());
  for (const auto& x : p["journaux"])
    if (x["checked"] == true) q += "&journal_ids=" + std::to_string(x["id"].get<int64_t>());
  for (const auto& [mois, achat, base_ht, taxe] : std::vector<std::tuple<std::string, int64_t, double, double>>{
           {"1", achat_janvier, 480000.0, 86400.0}, {"2", achat_fevrier, 110000.0, 19800.0}}) {
    auto j = json::parse(c.get(q + "&mois=" + mois, {{"X-Requested-With", "XMLHttpRequest"}}).corps, nullptr, false);
    ASSERT_EQ(j["lignes"].size(), 1u) << mois << " " << j.dump();
    const auto& l = j["lignes"][0];
    EXPECT_EQ(l["ecriture_id"], achat) << mois;
    EXPECT_EQ(l["montant_ht"], base_ht) << mois;
    EXPECT_EQ(l["montant_taxe"], taxe) << mois;
    EXPECT_EQ(l["erreur"], "IFU du fournisseur manquant : à saisir sur la ligne.") << mois;
  }

  // The treasury of the company page: the bank and the mobile money, equal to the balance
  // sheet's net cash, shown on the page.
  const auto portee = db::Portee::societe(id);
  const auto ex = db::charger<Exercice>(fichier(), portee, ex24);
  auto f = build_finances_dashboard(fichier(), *db::charger<Societe>(fichier(), portee, id), *ex);
  ASSERT_TRUE(f);
  const Montant banque = Montant::depuis_centimes((3000000 - 354000 - 311600) * 100);
  const Montant mobile = Montant::depuis_centimes((826000 - 118000) * 100);
  EXPECT_EQ(f->total_tresorerie, banque + mobile);
  std::map<std::string, Montant> par_compte;
  for (const auto& t : f->comptes_tresorerie) par_compte[t.numero] = t.solde;
  EXPECT_EQ(par_compte, (std::map<std::string, Montant>{{"52100000", banque}, {"55200000", mobile}}));
  auto b = etats::compute_bilan_cr(fichier(), id, {{ex24}, std::nullopt, std::nullopt}, std::nullopt);
  Montant actif, passif;
  for (const auto& l : b.actif)
    if (l.code == "t_tres") actif = l.net_n;
  for (const auto& l : b.passif)
    if (l.code == "t_tres_pass") passif = l.net_n;
  EXPECT_EQ(actif - passif, f->total_tresorerie);
  // The company page shows whole francs, as the statements do.
  EXPECT_NE(c.get(url).corps.find(routes::montant_societe(f->total_tresorerie, 0)), std::string::npos);

  // The mobile-money statement of February: both movements pointed, its balance closes the month.
  auto pointe = json::parse(c.post_json("/api/rapprochement/pointer",
                                        {{"societe_id", id},
                                         {"compte_id", compte_id("55200000")},
                                         {"refs", {ligne_ref(encaissement, "55200000"), ligne_ref(paiement, "55200000")}},
                                         {"date_pointage", "2024-02-29"}})
                                .corps,
                            nullptr, false);
  EXPECT_EQ(pointe, (json{{"success", true}, {"pointes", 2}}));
  auto valide = json::parse(c.post_json("/api/rapprochement/valider", {{"societe_id", id},
                                                                       {"journal_id", journal_id("MM")},
                                                                       {"date_arrete", "2024-02-29"},
                                                                       {"solde_releve", "708000"}})
                                .corps,
                            nullptr, false);
  EXPECT_TRUE(valide.value("success", false)) << valide.dump();
  EXPECT_EQ(valide.value("ecart", -1.0), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Dialectes, PremierTrimestre,
                         ::testing::Values(db::Dialecte::SQLite, db::Dialecte::PostgreSQL),
                         [](const auto& i) { return i.param == db::Dialecte::PostgreSQL ? "PostgreSQL" : "SQLite"; });

}  // namespace
