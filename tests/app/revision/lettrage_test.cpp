// Lettering from the account consultation over HTTP: codes handed out on an account, complete
// and partial groups with exact balances, the removal of a group, the form routes and the
// refusals of a foreign société or account.
#include "app/revision/lettrage.hpp"
#include "tests/app/revision/outils_consultation.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

struct LettrageCompte : ConsultationTest {
  // A debit of `debit` and a credit of `credit` on 411, as two entries; the two line ids.
  std::pair<json, json> paire(json debit, json credit) {
    auto d = ecr("411", debit, "701");
    auto c = ecr("571", credit, "411");
    return {item_ligne(d, ligne_de(d, "411")), item_ligne(c, ligne_de(c, "411"))};
  }
  int64_t nb_codes() { return base().scalaire<int64_t>("SELECT COUNT(*) FROM ecriture_lignes WHERE lettrage IS NOT NULL"); }
};

TEST(LettrageMessage, SoldeEcritCommeTousLesMontants) {
  for (const auto& [centimes, texte] : std::vector<std::pair<int64_t, std::string>>{
           {2, "Solde non nul (0,02)"},
           {-123450, "Solde non nul (-1\u00a0234,50)"},
           {123456789012, "Solde non nul (1\u00a0234\u00a0567\u00a0890,12)"}})
    EXPECT_EQ(revision::message_solde_non_nul(Montant::depuis_centimes(centimes)), texte);
}

TEST_F(LettrageCompte, EquilibreAuCentimeExact) {
  struct Cas {
    std::string credit;
    std::string attendu;  // the code, or the refusal
  };
  for (const auto& cas : std::vector<Cas>{{"100.00", "A"}, {"99.99", "B"}, {"99.98", "Solde non nul (0,02)"}}) {
    auto [d, c] = paire("100.00", cas.credit);
    auto avant = nb_codes();
    auto j = lettrer("411", {d, c});
    if (j.value("success", false)) {
      EXPECT_EQ(j["code"], cas.attendu);
      EXPECT_EQ(j["nb"], 2);
      EXPECT_EQ(code_ligne(d["ligne_id"]), cas.attendu);
      EXPECT_EQ(code_ligne(c["ligne_id"]), cas.attendu);
    } else {
      EXPECT_EQ(erreur(j), cas.attendu);
      EXPECT_EQ(nb_codes(), avant);
    }
  }
}

TEST_F(LettrageCompte, UnMouvementEnvoyeDeuxFoisCompteUneFois) {
  auto [d, c] = paire("100.00", "50.00");
  // Counted twice, the credit would balance the debit.
  EXPECT_EQ(erreur(lettrer("411", {d, c, c})), "Solde non nul (50,00)");
  EXPECT_EQ(nb_codes(), 0);
  // A line of another entry, or of another account, named under an entry is not taken.
  auto [d2, c2] = paire("30.00", "30.00");
  json intrus = item_ligne(d2["ecriture_id"], c["ligne_id"]);
  auto j = lettrer("411", {d2, c2, intrus});
  EXPECT_EQ(j["nb"], 2);
  EXPECT_FALSE(code_ligne(c["ligne_id"]));
  // A simple entry crediting the account balances a line debiting it.
  auto s = simple("521", "411", 4000);
  auto d3 = ecr("411", "40.00", "701");
  j = lettrer("411", {{{"ecriture_id", s}, {"is_multi", false}}, item_ligne(d3, ligne_de(d3, "411"))});
  EXPECT_EQ(j["nb"], 2) << j.dump();
  EXPECT_EQ(base().scalaire<std::string>("SELECT lettrage FROM ecritures WHERE id = ?", {s}), j["code"]);
}

// An opening entry carrying two invoices of one customer, lettered against the payment of one of
// them, on the desktop files and on the on-line database.
struct LettrageLigneDUneEcriture : ::testing::WithParamInterface<bool>, AvecPostgres, ConsultationTest {
  LettrageLigneDUneEcriture() : ConsultationTest(GetParam() ? pg.surcharges() : json::object()) {}
  void SetUp() override {
    if (GetParam()) SORVANE_EXIGER_PG(pg);
  }
  int64_t ligne_libellee(int64_t ecriture_id, const std::string& libelle) {
    return base().scalaire<int64_t>("SELECT id FROM ecriture_lignes WHERE ecriture_id = ? AND libelle = ?", {ecriture_id, libelle});
  }
  int64_t nb_codes() { return base().scalaire<int64_t>("SELECT COUNT(*) FROM ecriture_lignes WHERE lettrage IS NOT NULL"); }
};

TEST_P(LettrageLigneDUneEcriture, SeulesLesLignesCocheesSontLettrees) {
  const auto an = valider_ok(ecriture("OD", "2024-01-01",
                                      {ligne("411", "850000.00", nullptr, "Facture FA-1"), ligne("411", "920000.00", nullptr, "Facture FA-2"),
                                       ligne("701", nullptr, "1770000.00", "Ventes")}));
  const auto fa1 = ligne_libellee(an, "Facture FA-1"), fa2 = ligne_libellee(an, "Facture FA-2");
  const auto reglement = ecr("571", "850000.00", "411");
  const json paye = item_ligne(reglement, ligne_de(reglement, "411"));
  const std::string nbsp = "\u00a0";
  // Refused selections write nothing, and name their balance as every amount is shown.
  for (const auto& [lignes, attendu] : std::vector<std::pair<json, std::string>>{
           // A row of the entry without its line brings every line of the entry on the account.
           {{{{"ecriture_id", an}, {"is_multi", true}}, paye}, "Solde non nul (920" + nbsp + "000,00)"},
           {{item_ligne(an, fa2), paye}, "Solde non nul (70" + nbsp + "000,00)"},
           {{paye, {{"ecriture_id", an}, {"is_multi", true}, {"ligne_id", fa2}}}, "Solde non nul (70" + nbsp + "000,00)"},
           {json::array({paye}), "Solde non nul (-850" + nbsp + "000,00)"}}) {
    EXPECT_EQ(erreur(lettrer("411", lignes)), attendu) << lignes;
    EXPECT_EQ(nb_codes(), 0);
  }
  // The named line alone, even when the row does not say its entry has several lines.
  for (bool is_multi : {true, false}) {
    auto j = lettrer("411", {{{"ecriture_id", an}, {"is_multi", is_multi}, {"ligne_id", fa1}}, paye});
    EXPECT_EQ(j, (json{{"success", true}, {"code", is_multi ? "A" : "B"}, {"nb", 2}}));
    EXPECT_EQ(code_ligne(fa1), j["code"]);
    EXPECT_EQ(code_ligne(paye["ligne_id"]), j["code"]);
    EXPECT_FALSE(code_ligne(fa2));
    EXPECT_FALSE(code_ligne(ligne_libellee(an, "Ventes")));
  }
  // The same on the partial endpoint: the other invoice and a first instalment only.
  const auto acompte = ecr("571", "500000.00", "411");
  auto j = lettrer("411", {item_ligne(an, fa2), item_ligne(acompte, ligne_de(acompte, "411"))}, true);
  EXPECT_EQ(j, (json{{"success", true}, {"code", "A*"}, {"partiel", true}}));
  EXPECT_EQ(code_ligne(fa2), "A*");
  EXPECT_EQ(code_ligne(fa1), "B");
  EXPECT_EQ(nb_codes(), 4);
}

std::string nom_mode(const ::testing::TestParamInfo<bool>& i) { return i.param ? "EnLigne" : "Bureau"; }
INSTANTIATE_TEST_SUITE_P(Dialectes, LettrageLigneDUneEcriture, ::testing::Values(false, true), nom_mode);

TEST_F(LettrageCompte, CodesLibresDuCompte) {
  struct Cas {
    std::vector<std::string> pris;
    std::string attendu;
  };
  std::vector<std::string> a_z;
  for (char ch = 'A'; ch <= 'Z'; ++ch) a_z.emplace_back(1, ch);
  for (const auto& cas : std::vector<Cas>{{{}, "A"}, {a_z, "AA"}, {{"A", "B", "D"}, "C"}, {{"A", "b*"}, "C"},
                                          {{" c ", "A", "B"}, "D"}, {{"L20240101120000"}, "A"}}) {
    std::vector<int64_t> poses;
    for (const auto& code : cas.pris) poses.push_back(simple("411", "701", 100, code));
    // A code in use on another account only blocks nothing here.
    auto autre = simple("521", "571", 100, "A");
    auto [d, c] = paire("10.00", "10.00");
    auto j = lettrer("411", {d, c});
    EXPECT_EQ(j.value("code", ""), cas.attendu) << testing::PrintToString(cas.pris);
    base().executer("UPDATE ecriture_lignes SET lettrage = NULL");
    for (auto id : poses) base().executer("DELETE FROM ecritures WHERE id = ?", {id});
    base().executer("DELETE FROM ecritures WHERE id = ?", {autre});
  }
}

TEST_F(LettrageCompte, PartielPuisComplet) {
  auto [d, c1] = paire("100.00", "40.00");
  auto d2 = ecr("411", "5.00", "701");
  EXPECT_EQ(erreur(lettrer("411", {d}, true)), "Sélectionnez au moins 2 lignes");
  auto j = lettrer("411", {d, c1}, true);
  EXPECT_EQ(j, (json{{"success", true}, {"code", "A*"}, {"partiel", true}}));
  auto c2 = ecr("571", "60.00", "411");
  j = lettrer("411", {d, c1, item_ligne(c2, ligne_de(c2, "411"))}, true);
  // A is still held by A* when the letters are chosen.
  EXPECT_EQ(j, (json{{"success", true}, {"code", "B"}, {"partiel", false}}));
  auto c3 = ecr("571", "5.00", "411");
  j = lettrer("411", {item_ligne(d2, ligne_de(d2, "411")), item_ligne(c3, ligne_de(c3, "411"))});
  EXPECT_EQ(j["code"], "A");
}

TEST_F(LettrageCompte, DelettrageDuGroupeEtDeSaFormePartielle) {
  auto [d, c] = paire("100.00", "100.00");
  auto s = simple("521", "411", 500, "B*");
  auto autre = ecr("571", "1.00", "701");  // the same code on another account stays
  base().executer("UPDATE ecriture_lignes SET lettrage = 'B' WHERE id IN (?, ?, ?)",
                  {d["ligne_id"].get<int64_t>(), c["ligne_id"].get<int64_t>(), ligne_de(autre, "571")});
  auto voisin = ecr("411", "2.00", "701");
  base().executer("UPDATE ecriture_lignes SET lettrage = 'BA' WHERE id = ?", {ligne_de(voisin, "411")});
  auto corps = [&](json extra) {
    json j = {{"societe_id", sid}, {"compte_id", comptes.at("411")}};
    j.update(extra);
    return j;
  };
  for (const auto& [extra, attendu] : std::vector<std::pair<json, std::string>>{
           {{{"code", "b"}}, "nb 0"},
           {json::object(), "Code lettrage ou compte introuvable"},
           {{{"ecriture_id", voisin}}, "Code lettrage ou compte introuvable"},
           {{{"code", "B"}, {"compte_id", 0}}, "Code lettrage ou compte introuvable"}}) {
    auto j = api("/api/ecritures/delettrer", corps(extra));
    EXPECT_EQ(j.value("success", false) ? "nb " + std::to_string(j["nb"].get<int>()) : erreur(j), attendu) << extra;
  }
  EXPECT_EQ(api("/api/ecritures/delettrer", corps({{"code", "B**"}})), (json{{"success", true}, {"nb", 3}}));
  EXPECT_FALSE(code_ligne(d["ligne_id"]));
  EXPECT_FALSE(base().scalaire<std::optional<std::string>>("SELECT lettrage FROM ecritures WHERE id = ?", {s}));
  EXPECT_EQ(code_ligne(ligne_de(autre, "571")), "B");
  EXPECT_EQ(code_ligne(ligne_de(voisin, "411")), "BA");
}

TEST_F(LettrageCompte, SocieteOuCompteEtrangersRefuses) {
  auto [d, c] = paire("100.00", "100.00");
  for (const auto& [corps, statut, message] : std::vector<std::tuple<json, int, std::string>>{
           {{{"societe_id", sid + 1}, {"compte_id", comptes.at("411")}}, 403, "Accès non autorisé"},
           {{{"compte_id", comptes.at("411")}}, 403, "Accès non autorisé"},
           {{{"societe_id", sid}, {"compte_id", 999999}}, 200, "Compte introuvable"}}) {
    json b = corps;
    b["lignes"] = {d, c};
    for (const char* chemin : {"/api/ecritures/lettrer", "/api/ecritures/lettrer-partiel"})
      EXPECT_EQ(erreur(api(chemin, b, statut)), message);
  }
  EXPECT_EQ(nb_codes(), 0);
}

TEST_F(LettrageCompte, FormulaireEtDelettrageParPost) {
  auto s1 = simple("411", "701", 100);
  auto s2 = simple("521", "411", 100, "B");
  const std::string url = "/societes/" + std::to_string(sid) + "/revision/consultation/" + std::to_string(comptes.at("411"));
  web::Requete r;
  r.methode = "POST";
  r.chemin = url + "/lettrer";
  r.entetes.fixer("Content-Type", "application/x-www-form-urlencoded");
  for (auto id : {s1, s2, int64_t{999999}}) r.form.ajouter("ecriture_ids", std::to_string(id));
  r.form.ajouter("code_lettrage", "");
  auto rep = client.envoyer(r);
  EXPECT_EQ(rep.statut, 302);
  auto code = base().scalaire<std::string>("SELECT lettrage FROM ecritures WHERE id = ?", {s1});
  EXPECT_EQ(code.size(), 15u);
  EXPECT_EQ(code[0], 'L');
  EXPECT_TRUE(flash_contient(client, "Lettrage " + code + " applique sur 3 ecriture(s)"));
  // A second form lettering of the account in the same second does not merge the groups.
  auto s3 = simple("411", "701", 100);
  web::Requete r2 = r;
  r2.form = {};
  r2.form.ajouter("ecriture_ids", std::to_string(s3));
  client.envoyer(r2);
  EXPECT_NE(base().scalaire<std::string>("SELECT lettrage FROM ecritures WHERE id = ?", {s3}), code);

  EXPECT_EQ(client.get(url + "/delettrer/" + std::to_string(s1)).statut, 405);
  EXPECT_EQ(client.post(url + "/delettrer/" + std::to_string(s1)).statut, 302);
  EXPECT_FALSE(base().scalaire<std::optional<std::string>>("SELECT lettrage FROM ecritures WHERE id = ?", {s1}));
  EXPECT_EQ(base().scalaire<std::string>("SELECT lettrage FROM ecritures WHERE id = ?", {s2}), code);
  EXPECT_EQ(client.post(url + "/delettrer/999999").statut, 404);
}

}  // namespace
