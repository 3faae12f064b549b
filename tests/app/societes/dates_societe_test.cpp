// A société's dates as users meet them, on the desktop files and on the on-line database: the
// creation date of the wizards (empty allowed, never after N's end), the refusal of an entry dated
// before it (naming the field and linking the page that changes it), fiscal years that move only
// when the modification wizard was asked to, and the company page's summary of the year shown.
#include "app/comptabilite/exercices.hpp"
#include "app/socle/config.hpp"
#include "tests/app/saisie/outils_saisie.hpp"
#include "tests/commun/elements.hpp"

using namespace sorvane;
using namespace sorvane::test;
using namespace std::chrono;
using std::chrono::year_month_day;

namespace {

using Form = std::map<std::string, std::string>;

const std::string AVANT_CREATION =
    "Impossible de saisir à cette date : elle est antérieure à la date de création de la société (01/03/2024). Si "
    "cette date est fausse, changez le champ « Date de création » dans Modifier la société.";

// Parameter: on-line (true) or desktop (false). The société (2023 closed, 2024 active, 2025) was
// created on 1 January 2020.
struct DatesSociete : ::testing::WithParamInterface<bool>, AvecPostgres, SaisieTest {
  DatesSociete() : SaisieTest(GetParam() ? pg.surcharges() : json::object()) {
    t.app->route("/_test/flash", "_test_flash", [](web::Contexte& ctx) {
      web::flash(ctx, ctx.req.args.valeur("m"), "danger");
      return web::Reponse::texte("ok");
    });
    base().executer("UPDATE exercices SET est_actif = ? WHERE id = ?", {true, ex2024});
  }
  void SetUp() override {
    if (GetParam()) SORVANE_EXIGER_PG(pg);
  }

  std::string url(const std::string& suite = "") { return "/societes/" + std::to_string(sid) + suite; }
  void creation(const std::optional<std::string>& d) {
    base().executer("UPDATE societes SET date_creation = ? WHERE id = ?", {d, sid});
  }
  std::optional<std::string> creation_stockee() { return creation_dans(base(), sid); }
  static std::optional<std::string> creation_dans(db::Connexion& c, int64_t id) {
    auto d = c.scalaire<std::optional<year_month_day>>("SELECT date_creation FROM societes WHERE id = ?", {id});
    return d ? std::optional(db::date_vers_texte(*d)) : std::nullopt;
  }
  // "code début fin" of each year, by start.
  std::vector<std::string> annees() {
    std::vector<std::string> out;
    for (const auto& l : base().lignes("SELECT code, date_debut, date_fin FROM exercices WHERE societe_id = ? "
                                       "ORDER BY date_debut, id",
                                       {sid}))
      out.push_back(l[0].comme<std::string>() + " " + db::date_vers_texte(l[1].comme<year_month_day>()) + " " +
                    db::date_vers_texte(l[2].comme<year_month_day>()));
    return out;
  }
  // Posts the form and returns the body of the page shown, following one redirect.
  web::Reponse suivre(web::Reponse r) { return r.statut == 302 ? client.get(location(r)) : r; }
};

std::string nom_mode(const ::testing::TestParamInfo<bool>& i) { return i.param ? "EnLigne" : "Bureau"; }

// ------------------------------------------------------------------ the refusal and its link

TEST_P(DatesSociete, LeRefusAvantLaCreationNommeLeChampEtLieLaPage) {
  int64_t existante =
      valider_ok(ecriture("OD", "2024-03-15", {ligne("601", "100", nullptr), ligne("401", nullptr, "100")}));
  creation("2024-03-01");
  const std::string lien = url("/modifier");
  struct Cas {
    std::string chemin;
    json corps;
  };
  const Cas cas[] = {
      {"/api/saisie/valider", ecriture("OD", "2024-02-01", {ligne("601", "100", nullptr), ligne("401", nullptr, "100")})},
      {"/api/saisie/modifier/" + std::to_string(existante),
       ecriture("OD", "2024-02-01", {ligne("601", "100", nullptr), ligne("401", nullptr, "100")})},
      {"/api/ecriture/" + std::to_string(existante) + "/modifier",
       ecriture("OD", "2024-02-01", {ligne("601", "100", nullptr), ligne("401", nullptr, "100")})},
      {"/api/ecritures/changer-date", {{"societe_id", sid}, {"nouvelle_date", "2024-02-01"}, {"ecriture_ids", {existante}}}},
      {"/api/ecritures/dupliquer", {{"societe_id", sid}, {"nouvelle_date", "2024-02-01"}, {"ecriture_ids", {existante}}}},
  };
  for (const auto& k : cas) {
    SCOPED_TRACE(k.chemin);
    auto r = client.post_json(k.chemin, k.corps);
    auto j = json::parse(r.corps, nullptr, false);
    ASSERT_TRUE(j.is_object()) << r.corps;
    EXPECT_EQ(j.value("success", true), false);
    EXPECT_EQ(j.value("error", ""), AVANT_CREATION);
    // The script writes the pieces: the page's name is a link to the modification page.
    ASSERT_TRUE(j.contains("morceaux")) << r.corps;
    std::string texte;
    json liens = json::array();
    for (const auto& m : j["morceaux"]) {
      texte += m["texte"].get<std::string>();
      if (m["url"].is_string()) liens.push_back({m["texte"], m["url"]});
    }
    EXPECT_EQ(texte, AVANT_CREATION);
    EXPECT_EQ(liens, json::array({json::array({"Modifier la société", lien})}));
  }
  EXPECT_EQ(nb("ecritures"), 1);
  EXPECT_EQ(base().scalaire<year_month_day>("SELECT date_ecriture FROM ecritures"), 2024y / 3 / 15);
  // An ordinary refusal carries no pieces.
  auto j = valider(ecriture("OD", "2024-04-01", json::array()));
  EXPECT_FALSE(j.contains("morceaux"));

  // In a flash (a payslip's validation says the same through the layout), the name is a link and
  // the rest of the text stays text.
  client.get("/_test/flash?m=" + web::encoder_url("<b>Impossible</b> : " + AVANT_CREATION));
  auto page = client.get(url());
  EXPECT_TRUE(montre(page, "<a class=\"alert-link\" href=\"" + lien + "\">Modifier la société</a>")) << page.corps;
  EXPECT_TRUE(montre(page, "&lt;b&gt;Impossible&lt;/b&gt;"));
  EXPECT_EQ(page.corps.find("<b>Impossible</b>"), std::string::npos);
}

TEST_P(DatesSociete, SansDateDeCreationRienNEstRefusePourElle) {
  creation(std::nullopt);
  // The entry page offers the first day after the closed 2023, not today.
  auto page = client.get(url("/saisie"));
  EXPECT_TRUE(montre(page, "Dates permises : du 01/01/2024 au 31/12/2025")) << page.corps;
  valider_ok(ecriture("OD", "2024-01-02", {ligne("601", "100", nullptr), ligne("401", nullptr, "100")}));
  // The year before the oldest one is a standard one on the company page as in the wizard.
  base().executer("DELETE FROM exercices WHERE id = ?", {ex2023});
  EXPECT_EQ(suivre(client.post(url("/exercices/ajouter-n-moins-1"))).statut, 200);
  EXPECT_EQ(premier_de(annees()), "2023 2023-01-01 2023-12-31");
}

// ------------------------------------------------------------------ the company page's summary

TEST_P(DatesSociete, LaSyntheseEstCelleDeLExerciceAfficheJamaisCelleDeLHorloge) {
  // A year that holds today's date, not active: the summary never follows it.
  const int annee = static_cast<int>(aujourdhui_local().year());
  const std::string a = std::to_string(annee + 1);
  exercice(std::to_string(annee) + "-" + a, std::to_string(annee) + "-01-01", a + "-12-31", false);
  base().executer("UPDATE comptes SET cycle = 'tresorerie' WHERE id = ?", {comptes["521"]});
  valider_ok(ecriture("BNK", "2024-05-10", {ligne("521", "1234567.89", nullptr), ligne("701", nullptr, "1234567.89")}));
  valider_ok(ecriture("BNK", "2025-05-10", {ligne("521", "42", nullptr), ligne("701", nullptr, "42")}));
  // The amounts follow the statements' rule, said on the card: whole francs for the CFA franc,
  // centimes for a currency that has them.
  struct Cas {
    std::string devise, requete, code, montant;
  };
  const Cas cas[] = {
      {"XOF", "", "2024-2024", "1\u00a0234\u00a0568"},  // the active year
      {"XOF", "?exercice_id=" + std::to_string(ex2025), "2025-2025", ">42<"},  // the year the user chose
      {"EUR", "", "2024-2024", "1\u00a0234\u00a0567,89"},
      {"EUR", "?exercice_id=" + std::to_string(ex2025), "2025-2025", "42,00"},
  };
  for (const auto& k : cas) {
    SCOPED_TRACE(k.devise + " " + k.code);
    base().executer("UPDATE societes SET devise = ? WHERE id = ?", {k.devise, sid});
    auto r = client.get(url() + k.requete);
    ASSERT_EQ(r.statut, 200);
    EXPECT_TRUE(montre(r, "Situation financière — exercice " + k.code)) << r.corps.substr(0, 4000);
    EXPECT_TRUE(montre(r, k.montant));
    EXPECT_EQ(montre(r, "Montants arrondis au franc."), k.devise == "XOF");
    EXPECT_EQ(montre(r, "234\u00a0567,89"), k.devise == "EUR" && k.requete.empty());
  }
}

// ------------------------------------------------------------------ the creation wizard

struct AssistantDates : DatesSociete {
  const Form etape2{{"exercice_n_debut", "2025-01-01"}, {"exercice_n_fin", "2025-12-31"}, {"mois_cloture_exercice", "12"},
                    {"date_cloture_exercice", "31"},    {"devise", "XOF"}};
  Form etape1(const std::string& creation) {
    return {{"raison_sociale", "Neuve SARL"}, {"forme_juridique", "EI"}, {"date_creation", creation}};
  }
  // The date_creation stored for the société the wizard made.
  std::optional<std::string> creation_de_la_nouvelle() {
    int64_t id = t.central().scalaire<int64_t>("SELECT MAX(id) FROM societes_registry");
    if (t.app->en_ligne) return creation_dans(t.central(), id);
    auto b = db::Base::pour_uri("sqlite:///" + Config::chemin_db_societe(t.app->config, id));
    auto e = b->emprunter();
    return creation_dans(*e, id);
  }
  web::Reponse creer(const std::string& creation) {
    client.post("/societes/creer", etape1(creation));
    client.post("/societes/creer/etape2", etape2);
    client.post("/societes/creer/etape4", {});
    return client.get("/societes/creer/finaliser");
  }
};

TEST_P(AssistantDates, LaDateDeCreationVideResteVideEtNeSuitPasLaFinDeN) {
  // Not prefilled: the field is empty on a new wizard.
  auto r = client.get("/societes/creer");
  EXPECT_TRUE(montre(r, "name=\"date_creation\" value=\"\"")) << r.corps;
  ASSERT_EQ(creer("").statut, 302);
  EXPECT_EQ(creation_de_la_nouvelle(), std::nullopt);
  ASSERT_EQ(creer("2019-04-01").statut, 302);
  EXPECT_EQ(creation_de_la_nouvelle(), "2019-04-01");

  // A creation date after N's end: refused at step 2, and at step 1 once N is known, with what
  // was typed kept.
  const std::string refus =
      "La « Date de création » (01/01/2026) est postérieure à la fin de l'exercice N (31/12/2025) : corrigez la date de "
      "création (étape Identité) ou les dates de l'exercice N.";
  int64_t avant = t.central().scalaire<int64_t>("SELECT COUNT(*) FROM societes_registry");
  ASSERT_EQ(client.post("/societes/creer", etape1("2026-01-01")).statut, 302);
  r = client.post("/societes/creer/etape2", etape2);
  EXPECT_EQ(r.statut, 200);
  EXPECT_TRUE(montre(r, refus));
  EXPECT_TRUE(montre(r, "value=\"2025-12-31\""));
  EXPECT_FALSE(session_de(client).contains("wizard_s2"));
  client.post("/societes/creer", etape1("2025-12-31"));  // the last day of N is allowed
  ASSERT_EQ(client.post("/societes/creer/etape2", etape2).statut, 302);
  r = client.post("/societes/creer", etape1("2026-01-01"));
  EXPECT_EQ(r.statut, 200);
  EXPECT_TRUE(montre(r, refus));
  EXPECT_TRUE(montre(r, "value=\"2026-01-01\""));
  EXPECT_EQ(session_de(client)["wizard_s1"]["date_creation"], "2025-12-31");
  EXPECT_EQ(t.central().scalaire<int64_t>("SELECT COUNT(*) FROM societes_registry"), avant);
}

TEST_P(AssistantDates, SansDateDeCreationLesExercicesAnterieursSontStandards) {
  client.post("/societes/creer", etape1(""));
  for (int i = 0; i < 2; ++i) {
    Form f = etape2;
    f["action"] = "ajouter_n_moins_1";
    f["choix_premier_exercice"] = "etendu";
    EXPECT_EQ(client.post("/societes/creer/etape2", f).statut, 200);
  }
  auto liste = session_de(client)["wizard_exercices"];
  ASSERT_EQ(liste.size(), 4u) << liste.dump();
  EXPECT_EQ(liste[0]["date_debut"], "2023-01-01");
  EXPECT_EQ(liste[1]["date_debut"], "2024-01-01");
  EXPECT_EQ(liste[1]["date_fin"], "2024-12-31");
}

// ------------------------------------------------------------------ the modification wizard

struct ModificationDates : DatesSociete {
  ModificationDates() { base().executer("DELETE FROM exercices WHERE id = ?", {ex2023}); }
  Form etape1(const std::string& creation) {
    return {{"raison_sociale", "Alpha SARL"}, {"forme_juridique", "EI"}, {"date_creation", creation}};
  }
};

TEST_P(ModificationDates, UnExerciceNeBougeQueSiLEtape2LeDemande) {
  struct Cas {
    std::string nom, creation;
    Form etape2;
    std::string annonce;  // what the confirmation says will move
    std::vector<std::string> apres;
  };
  const std::vector<std::string> intacts = {"2024-2024 2024-01-01 2024-12-31", "2025-2025 2025-01-01 2025-12-31"};
  const std::vector<Cas> cas = {
      {"création changée seule", "2020-01-15", {}, "Aucun exercice ne sera déplacé.", intacts},
      {"création, case cochée", "2020-01-15", {{"deplacer_premier_exercice", "1"}},
       "L'exercice 2024-2024 passera du 15/01/2020 au 31/12/2024 (aujourd'hui du 01/01/2024 au 31/12/2024).",
       {"2020-2024 2020-01-15 2024-12-31", "2025-2025 2025-01-01 2025-12-31"}},
      {"clôture changée, aucun recalcul", "2020-01-01", {{"mois_cloture_exercice", "6"}, {"date_cloture_exercice", "30"}},
       "Aucun exercice ne sera déplacé.", intacts},
      {"clôture changée, recalcul depuis N", "2020-01-01",
       {{"mois_cloture_exercice", "6"}, {"date_cloture_exercice", "30"}, {"scope_cloture", "depuis_n"}},
       "L'exercice 2025-2025 passera du 01/07/2024 au 30/06/2025 (aujourd'hui du 01/01/2025 au 31/12/2025).",
       {"2024 2024-01-01 2024-06-30", "2024-2025 2024-07-01 2025-06-30"}},
  };
  for (const auto& k : cas) {
    SCOPED_TRACE(k.nom);
    base().executer("DELETE FROM exercices WHERE societe_id = ? AND id NOT IN (?, ?)", {sid, ex2024, ex2025});
    base().executer("UPDATE exercices SET date_debut = '2024-01-01', date_fin = '2024-12-31', code = '2024-2024' WHERE id = ?", {ex2024});
    base().executer("UPDATE exercices SET date_debut = '2025-01-01', date_fin = '2025-12-31', code = '2025-2025' WHERE id = ?", {ex2025});
    base().executer("UPDATE societes SET date_creation = '2020-01-01', mois_cloture_exercice = 12, date_cloture_exercice = 31");
    ASSERT_EQ(client.post(url("/modifier"), etape1(k.creation)).statut, 302);
    auto etape = client.get(url("/modifier/etape2"));
    // Step 2 says what the box would move, and leaves it unticked.
    EXPECT_EQ(montre(etape, "L'exercice 2024-2024 passera du 15/01/2020 au 31/12/2024"), k.creation == "2020-01-15");
    EXPECT_FALSE(montre(etape, "name=\"deplacer_premier_exercice\" value=\"1\" id=\"deplacer_premier_exercice\" checked"));
    Form f = {{"mois_cloture_exercice", "12"}, {"date_cloture_exercice", "31"}, {"devise", "XOF"}};
    for (const auto& [c, v] : k.etape2) f[c] = v;
    ASSERT_EQ(client.post(url("/modifier/etape2"), f).statut, 302);
    auto confirmation = client.get(url("/modifier/finaliser"));
    EXPECT_TRUE(montre(confirmation, k.annonce)) << confirmation.corps;
    EXPECT_EQ(annees(), intacts);  // the confirmation writes nothing
    client.post(url("/modifier/finaliser"));
    EXPECT_EQ(annees(), k.apres);
    EXPECT_EQ(creation_stockee(), k.creation);
  }
}

TEST_P(ModificationDates, UneDateDeCreationApresLaFinDeNEstRefuseeEnGardantLaSaisie) {
  auto r = client.post(url("/modifier"), etape1("2025-01-01"));
  EXPECT_EQ(r.statut, 200);
  EXPECT_TRUE(montre(r, "La « Date de création » (01/01/2025) est postérieure à la fin de l'exercice N (31/12/2024)"));
  EXPECT_TRUE(montre(r, "value=\"2025-01-01\""));
  EXPECT_FALSE(session_de(client).contains("mod_" + std::to_string(sid) + "_s1"));
  EXPECT_EQ(creation_stockee(), "2020-01-01");
}

INSTANTIATE_TEST_SUITE_P(Modes, DatesSociete, ::testing::Values(false, true), nom_mode);
INSTANTIATE_TEST_SUITE_P(Modes, AssistantDates, ::testing::Values(false, true), nom_mode);
INSTANTIATE_TEST_SUITE_P(Modes, ModificationDates, ::testing::Values(false, true), nom_mode);

}  // namespace
