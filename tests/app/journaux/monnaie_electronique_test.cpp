// A mobile-money account (55) kept like a bank account, on the desktop files and on the on-line
// database: its journal made through the journals form (which offers and checks the accounts by
// the chosen type, names the field it refuses and keeps what was typed), its entries held to
// that journal, and its reconciliation through the reconciliation pages.
#include "app/models_societe/comptes.hpp"
#include "tests/app/saisie/outils_saisie.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

// Parameter: on-line (true) or desktop (false).
struct MonnaieElectronique : ::testing::WithParamInterface<bool>, AvecPostgres, SaisieTest {
  std::string url, journaux_url;
  MonnaieElectronique() : SaisieTest(GetParam() ? pg.surcharges() : json::object()) {
    url = "/societes/" + std::to_string(sid);
    journaux_url = url + "/journaux";
    comptes["5521"] = base().inserer(
        "INSERT INTO comptes (societe_id, numero, libelle, est_actif) VALUES (?, '55210000', 'MTN Mobile Money', ?)",
        {sid, true});
  }
  void SetUp() override {
    if (GetParam()) SORVANE_EXIGER_PG(pg);
  }
  std::string id(const std::string& compte) { return std::to_string(comptes.at(compte)); }
  // Posts a journals form; the flashes it leaves (its answer is the journals page).
  std::vector<std::string> envoyer(const std::string& chemin, const std::map<std::string, std::string>& champs) {
    auto r = client.post(chemin, champs);
    EXPECT_TRUE(location(r).ends_with(journaux_url)) << location(r);
    return flashes(client);
  }
  // The account group of that type in the page's form that begins at `debut`.
  static std::string groupe(const std::string& page, std::size_t debut, const std::string& type) {
    auto g = page.find("data-type=\"" + type + "\"", debut);
    if (g == std::string::npos) return "";
    g = page.rfind("<optgroup", g);
    return page.substr(g, page.find("</optgroup>", g) - g);
  }
  // The reference of the entry's line on the account.
  std::string ref(int64_t ecriture_id, const std::string& compte) {
    return "L-" + std::to_string(base().scalaire<int64_t>(
                      "SELECT id FROM ecriture_lignes WHERE ecriture_id = ? AND compte_id = ?", {ecriture_id, comptes.at(compte)}));
  }
};

TEST_P(MonnaieElectronique, DuFormulaireDesJournauxAuRapprochement) {
  // The company page leads to both pages.
  auto accueil = client.get(url);
  ASSERT_EQ(accueil.statut, 200);
  EXPECT_NE(accueil.corps.find("href=\"" + journaux_url + "\""), std::string::npos);
  EXPECT_NE(accueil.corps.find("href=\"" + url + "/rapprochement\""), std::string::npos);

  // The add form: mobile money among the bank accounts, never among the cash ones.
  auto page = client.get(journaux_url);
  ASSERT_EQ(page.statut, 200);
  const auto ajout = page.corps.find("sv-ajout-journal");
  const auto banque = groupe(page.corps, ajout, "banque"), caisse = groupe(page.corps, ajout, "caisse");
  EXPECT_NE(banque.find("Banque (52x/53x/54x/55x)"), std::string::npos) << banque;
  EXPECT_NE(banque.find("55210000 — MTN Mobile Money"), std::string::npos);
  EXPECT_EQ(banque.find("57100000"), std::string::npos);
  EXPECT_EQ(banque.find("52100000"), std::string::npos);  // BNK holds it
  EXPECT_NE(caisse.find("57100000"), std::string::npos);
  EXPECT_EQ(caisse.find("55210000"), std::string::npos);

  // The server refuses what the list would not offer, names the field, stores nothing and gives
  // back what was typed.
  const auto avant = nb("journaux");
  EXPECT_EQ(envoyer(journaux_url + "/ajouter",
                    {{"code", "mm"}, {"libelle", "Mobile money MTN"}, {"type_journal", "banque"}, {"compte_id", id("571")}}),
            std::vector<std::string>{"Compte rattaché : le compte 57100000 ne correspond pas à la classe attendue pour un "
                                     "journal de type \"banque\" (52x/53x/54x/55x)."});
  page = client.get(journaux_url);
  EXPECT_NE(page.corps.find("<details class=\"card mb-4 sv-ajout-journal\" open>"), std::string::npos);
  EXPECT_NE(page.corps.find("name=\"code\" maxlength=\"10\" value=\"mm\""), std::string::npos);
  EXPECT_NE(page.corps.find("value=\"Mobile money MTN\""), std::string::npos);
  EXPECT_NE(page.corps.find("<option value=\"banque\" selected>"), std::string::npos);
  EXPECT_NE(groupe(page.corps, page.corps.find("sv-ajout-journal"), "caisse").find("value=\"" + id("571") + "\" selected"),
            std::string::npos);
  // Once shown, the form is blank again.
  EXPECT_EQ(client.get(journaux_url).corps.find("value=\"Mobile money MTN\""), std::string::npos);
  EXPECT_EQ(envoyer(journaux_url + "/ajouter",
                    {{"code", "mm"}, {"libelle", "Mobile money MTN"}, {"type_journal", "caisse"}, {"compte_id", id("5521")}}),
            std::vector<std::string>{"Compte rattaché : le compte 55210000 ne correspond pas à la classe attendue pour un "
                                     "journal de type \"caisse\" (57x)."});
  EXPECT_EQ(nb("journaux"), avant);

  EXPECT_EQ(envoyer(journaux_url + "/ajouter",
                    {{"code", "mm"}, {"libelle", "Mobile money MTN"}, {"type_journal", "banque"}, {"compte_id", id("5521")}}),
            std::vector<std::string>{"Journal ajouté"});
  const auto mm = db::premier<Journal>(base(), portee(), "code = ?", {std::string("MM")});
  ASSERT_TRUE(mm);
  EXPECT_EQ(mm->compte_id, comptes.at("5521"));
  EXPECT_EQ(mm->type_journal, "banque");
  journaux["MM"] = mm->id;

  // Its entries: a collection, a payment, and a top-up from the bank through the transfer
  // account; the account is bound, so another journal may not move it.
  std::vector<std::string> refs;
  auto e = valider_ok(ecriture("MM", "2024-03-04", {ligne("5521", 250000, nullptr), ligne("411", nullptr, 250000)}));
  refs.push_back(ref(e, "5521"));
  e = valider_ok(ecriture("MM", "2024-03-09", {ligne("401", 40000, nullptr), ligne("5521", nullptr, 40000)}));
  refs.push_back(ref(e, "5521"));
  valider_ok(ecriture("BNK", "2024-03-15", {ligne("585", 100000, nullptr), ligne("521", nullptr, 100000)}));
  e = valider_ok(ecriture("MM", "2024-03-15", {ligne("5521", 100000, nullptr), ligne("585", nullptr, 100000)}));
  refs.push_back(ref(e, "5521"));
  auto refus = valider(ecriture("OD", "2024-03-20", {ligne("5521", 5000, nullptr), ligne("411", nullptr, 5000)}));
  EXPECT_FALSE(refus.value("success", true));
  EXPECT_EQ(refus.value("error", ""),
            "Le compte 55210000 (MTN Mobile Money) est rattaché au journal \"MM — Mobile money MTN\". Vous devez saisir "
            "cette opération dans ce journal.")
      << refus.dump();

  // The reconciliation pages offer the journal and its book; every movement pointed, the
  // statement's balance closes March.
  const std::string rapprochement = url + "/rapprochement";
  EXPECT_NE(client.get(rapprochement).corps.find("MM — Mobile money MTN"), std::string::npos);
  const std::string etat = rapprochement + "?journal_id=" + std::to_string(mm->id) + "&search=1&date_fin=2024-03-31";
  page = client.get(etat);
  ASSERT_EQ(page.statut, 200);
  for (const auto& attendu : std::vector<std::string>{"Opérations non pointées (3)", "id=\"sv-solde-comptable\">310\u00a0000,00<",
                                                      "data-compte=\"" + id("5521") + "\"",
                                                      "Le solde comptable est celui du compte 55210000"})
    EXPECT_NE(page.corps.find(attendu), std::string::npos) << attendu;
  auto pointe = client.post_json("/api/rapprochement/pointer", {{"societe_id", sid},
                                                                {"compte_id", comptes.at("5521")},
                                                                {"refs", refs},
                                                                {"date_pointage", "2024-03-31"}});
  EXPECT_EQ(json::parse(pointe.corps), (json{{"success", true}, {"pointes", 3}}));
  auto valide = json::parse(client.post_json("/api/rapprochement/valider", {{"societe_id", sid},
                                                                           {"journal_id", mm->id},
                                                                           {"date_arrete", "2024-03-31"},
                                                                           {"solde_releve", "310000"}})
                                .corps);
  ASSERT_TRUE(valide.value("success", false)) << valide.dump();
  const int64_t arrete = valide["rapprochement_id"];
  const db::Params figes{arrete, comptes.at("5521")};
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM pointage_lignes WHERE rapprochement_id = ? AND compte_id = ?", figes),
            3);
  EXPECT_NE(client.get(etat).corps.find("Rapprochement validé au 31/03/2024"), std::string::npos);
}

TEST_P(MonnaieElectronique, ChangementDeTypeRefuseGardeLaSaisie) {
  const auto od = journaux.at("OD");
  const std::string modifier = journaux_url + "/modifier/" + std::to_string(od);
  auto page = client.get(journaux_url);
  const auto ligne_od = page.corps.find("id=\"journal-" + std::to_string(od) + "\"");
  ASSERT_NE(ligne_od, std::string::npos);
  // Every journal's form offers the free mobile-money account for a switch to a bank journal.
  EXPECT_NE(groupe(page.corps, ligne_od, "banque").find("55210000"), std::string::npos);

  EXPECT_EQ(envoyer(modifier, {{"libelle", "Portefeuille mobile"}, {"type_journal", "caisse"}, {"compte_id", id("5521")}}),
            std::vector<std::string>{"Compte rattaché : le compte 55210000 ne correspond pas à la classe attendue pour un "
                                     "journal de type \"caisse\" (57x)."});
  auto j = db::charger<Journal>(base(), portee(), od);
  EXPECT_EQ(j->libelle, "Opérations diverses");
  EXPECT_EQ(j->type_journal, "operations_diverses");
  EXPECT_FALSE(j->compte_id);
  page = client.get(journaux_url);
  auto ligne = page.corps.substr(page.corps.find("id=\"journal-" + std::to_string(od) + "\""));
  ligne = ligne.substr(0, ligne.find("</tr>"));
  EXPECT_NE(ligne.find("<details class=\"d-inline-block text-start\" open>"), std::string::npos);
  EXPECT_NE(ligne.find("value=\"Portefeuille mobile\""), std::string::npos);
  EXPECT_NE(ligne.find("<option value=\"caisse\" selected>"), std::string::npos);
  EXPECT_NE(groupe(ligne, 0, "banque").find("value=\"" + id("5521") + "\" selected"), std::string::npos);

  EXPECT_EQ(envoyer(modifier, {{"libelle", "Portefeuille mobile"}, {"type_journal", "banque"}, {"compte_id", id("5521")}}),
            std::vector<std::string>{"Journal modifié"});
  EXPECT_EQ(db::charger<Journal>(base(), portee(), od)->compte_id, comptes.at("5521"));
}

std::string nom_mode(const ::testing::TestParamInfo<bool>& i) { return i.param ? "EnLigne" : "Bureau"; }
INSTANTIATE_TEST_SUITE_P(Dialectes, MonnaieElectronique, ::testing::Values(false, true), nom_mode);

}  // namespace
