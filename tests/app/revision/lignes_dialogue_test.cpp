// The edit dialog of the account ledger when the user adds or takes out lines, and the account
// created from the search page, on the desktop files and on the on-line database: the new set of
// lines is saved whole or refused whole, what was attached to a line taken out stays with the
// entry, and ids of other entries, sociétés or accounts find nothing.
#include <regex>

#include "tests/app/revision/outils_consultation.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

// Parameter: on-line (true) or desktop (false).
struct LignesDialogue : ::testing::WithParamInterface<bool>, AvecPostgres, ConsultationTest {
  LignesDialogue() : ConsultationTest(GetParam() ? pg.surcharges() : json::object()) {}
  void SetUp() override {
    if (GetParam()) SORVANE_EXIGER_PG(pg);
  }
  json nouvelle(const std::string& compte, json debit, json credit, const std::string& libelle = "Ajoutée") {
    return ligne(compte, debit, credit, libelle);
  }
  // The entry's lines in order: account number, debit and credit in centimes, code.
  std::vector<std::string> lignes_de(int64_t e) {
    std::vector<std::string> r;
    for (const auto& l : base().lignes("SELECT c.numero, l.debit, l.credit, COALESCE(l.lettrage, '-'), l.ordre FROM ecriture_lignes l "
                                       "JOIN comptes c ON c.id = l.compte_id WHERE l.ecriture_id = ? ORDER BY l.ordre",
                                       {e}))
      r.push_back(l.get<std::string>(0).substr(0, 3) + " " + std::to_string(l.get<int64_t>(1)) + "/" +
                  std::to_string(l.get<int64_t>(2)) + " " + l.get<std::string>(3) + " #" + std::to_string(l.get<int64_t>(4)));
    return r;
  }
};

TEST_P(LignesDialogue, AjouterPuisRetirerUneLigne) {
  auto e = ecr("601", "100.00", "401");
  const int64_t l601 = ligne_de(e, "601"), l401 = ligne_de(e, "401");

  // A line added between the two: the kept lines stay in place, the entry's total follows.
  auto corps = corps_de(e);
  corps["lignes"][0]["debit"] = 60;
  corps["lignes"].insert(corps["lignes"].begin() + 1, nouvelle("571", "40.00", nullptr, "Part caisse"));
  ASSERT_EQ(modifier_dialogue(e, corps), (json{{"success", true}}));
  EXPECT_EQ(lignes_de(e), (std::vector<std::string>{"601 6000/0 - #0", "571 4000/0 - #1", "401 0/10000 - #2"}));
  EXPECT_EQ(ligne_de(e, "601"), l601);
  EXPECT_EQ(ligne_de(e, "401"), l401);
  EXPECT_EQ(base().scalaire<int64_t>("SELECT montant FROM ecritures WHERE id = ?", {e}), 10000);

  // The added line receives a note and a file, then is taken out: both pass to the entry and
  // still count in the dialog.
  const int64_t l571 = ligne_de(e, "571");
  ASSERT_EQ(formulaire(client, "/api/ligne-pj/ligne/" + std::to_string(l571) + "/upload", {}, {{"fichier", "ticket.pdf", "%PDF-1.4"}})
                .statut,
            200);
  ASSERT_EQ(api("/api/ligne-comment/ligne/" + std::to_string(l571) + "/ajouter", {{"commentaire", "Ticket de caisse"}}),
            (json{{"success", true}}));
  corps = corps_de(e);
  corps["lignes"].erase(1);
  corps["lignes"][0]["debit"] = "100.00";
  ASSERT_EQ(modifier_dialogue(e, corps), (json{{"success", true}}));
  EXPECT_EQ(lignes_de(e), (std::vector<std::string>{"601 10000/0 - #0", "401 0/10000 - #1"}));
  EXPECT_EQ(nb("ecriture_lignes WHERE id = " + std::to_string(l571)), 0);
  for (const char* table : {"ligne_commentaires", "ligne_pieces_jointes"})
    EXPECT_EQ(nb(std::string(table) + " WHERE ligne_id IS NULL AND ecriture_id = " + std::to_string(e)), 1) << table;
  EXPECT_EQ(lignes_dialogue(e)["nb_pj"], 1);
}

TEST_P(LignesDialogue, UnEnsembleDeLignesRefuseNeChangeRien) {
  auto e = ecr("411", "100.00", "701");
  base().executer("UPDATE ecriture_lignes SET lettrage = 'A' WHERE id = ?", {ligne_de(e, "411")});
  auto pointee = ecr("521", "30.00", "701", "2024-03-20", "BNK");
  base().executer("INSERT INTO pointage_lignes (societe_id, compte_id, ligne_id, date_pointage) VALUES (?, ?, ?, '2024-03-31')",
                  {sid, comptes.at("521"), ligne_de(pointee, "521")});
  auto immo = ecr("2154", "800.00", "401");
  base().executer("UPDATE ecritures SET flag_type = 'IMMO', flag_compte_id = ? WHERE id = ?", {comptes.at("2154"), immo});
  // An account of another société of the same cabinet: on-line it lives in the same tables.
  std::optional<int64_t> compte_autre;
  if (GetParam())
    compte_autre = base().inserer("INSERT INTO comptes (societe_id, numero, libelle, est_actif) VALUES (?, '57200000', 'Caisse B', ?)",
                                  {t.creer_societe(cabinet, "Beta SARL"), true});

  auto avec = [&](int64_t id, std::function<void(json&)> f) {
    json c = corps_de(id);
    f(c);
    return c;
  };
  auto ajout = [&](json a, json b) {
    return [=](json& c) {
      c["lignes"].push_back(a);
      if (!b.is_null()) c["lignes"].push_back(b);
    };
  };
  struct Cas {
    int64_t id;
    json corps;
    std::string debut;
  };
  std::vector<Cas> cas{
      {e, avec(e, ajout(nouvelle("601", "100.00", nullptr), nouvelle("401", nullptr, "99.99"))),
       "L'écriture n'est pas équilibrée"},
      {e, avec(e, ajout(nouvelle("601", "0.01", nullptr), nullptr)), "L'écriture n'est pas équilibrée"},
      {e, avec(e, ajout([&] { auto l = nouvelle("601", "5.00", nullptr); l["compte_id"] = 999999; return l; }(),
                        nouvelle("401", nullptr, "5.00"))),
       "Ligne 3 : compte introuvable"},
      {e, avec(e, [&](json& c) { c["lignes"][0] = nouvelle("571", "100.00", nullptr); }),
       "Une ligne lettrée (A) ne peut pas être supprimée. Délettrez-la d'abord si besoin."},
      {pointee, avec(pointee, [&](json& c) { c["lignes"][0] = nouvelle("601", "30.00", nullptr); }),
       "Cette écriture est utilisée par le rapprochement bancaire : elle ne peut pas être supprimée."},
      {immo, avec(immo, [&](json& c) { c["lignes"][0] = nouvelle("601", "800.00", nullptr); }),
       "Cette ligne est liée à une immobilisation (flag IMMO) : elle ne peut pas être supprimée."},
      {e, avec(e, [](json& c) { c["lignes"] = json::array(); }), "Données manquantes"},
  };
  if (compte_autre)
    cas.push_back({e, avec(e, ajout([&] { auto l = nouvelle("601", "5.00", nullptr); l["compte_id"] = *compte_autre; return l; }(),
                                    nouvelle("401", nullptr, "5.00"))),
                   "Ligne 3 : compte introuvable"});
  const auto avant = empreinte();
  for (const auto& k : cas) {
    auto j = modifier_dialogue(k.id, k.corps);
    EXPECT_EQ(erreur(j).rfind(k.debut, 0), 0u) << erreur(j) << " / " << k.corps.dump();
  }
  EXPECT_EQ(empreinte(), avant);
}

TEST_P(LignesDialogue, IdsEnvoyesAvecLesLignesAjoutees) {
  auto e = ecr("411", "100.00", "701");
  const int64_t l411 = ligne_de(e, "411");
  base().executer("UPDATE ecriture_lignes SET lettrage = 'B' WHERE id = ?", {l411});
  auto f = ecr("601", "70.00", "401");
  const int64_t l601_f = ligne_de(f, "601");
  const auto f_avant = lignes_de(f);

  // The lettered line sent twice (the second copy is a new line, without the code) and a line
  // carrying the id of another entry's line (a new line; the other entry is left alone).
  auto corps = corps_de(e);
  json copie = corps["lignes"][0];
  json etrangere = nouvelle("601", "70.00", nullptr);
  etrangere["id"] = l601_f;
  corps["lignes"].push_back(copie);
  corps["lignes"].push_back(etrangere);
  corps["lignes"].push_back(nouvelle("701", nullptr, "170.00"));
  ASSERT_EQ(modifier_dialogue(e, corps), (json{{"success", true}}));
  EXPECT_EQ(lignes_de(e), (std::vector<std::string>{"411 10000/0 B #0", "701 0/10000 - #1", "411 10000/0 - #2",
                                                    "601 7000/0 - #3", "701 0/17000 - #4"}));
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM ecriture_lignes WHERE lettrage = 'B'"), 1);
  EXPECT_EQ(code_ligne(l411), "B");
  EXPECT_EQ(lignes_de(f), f_avant);
  EXPECT_EQ(base().scalaire<int64_t>("SELECT ecriture_id FROM ecriture_lignes WHERE id = ?", {l601_f}), f);
}

// The search page offers the creation of an account to a user who may change the chart; the
// account is created in the société bound to the request, through the chart's own endpoint.
TEST_P(LignesDialogue, CompteCreeDepuisLaRecherche) {
  const std::string page = "/societes/" + std::to_string(sid) + "/revision/consultation";
  const std::string api_creation = "/api/plan-comptable/creer-compte";
  EXPECT_NE(client.get(page).corps.find("id=\"sv-creer-compte\""), std::string::npos);
  auto j = api(api_creation, {{"societe_id", sid}, {"numero", "4712"}, {"libelle", "Débiteurs divers"}});
  ASSERT_EQ(j["success"], true) << j.dump();
  EXPECT_EQ(j["compte"]["numero"], "47120000");
  EXPECT_NE(client.get(page).corps.find("47120000"), std::string::npos);
  EXPECT_EQ(client.get(page + "/" + std::to_string(j["compte"]["id"].get<int64_t>())).statut, 200);

  auto autre = t.creer_societe(cabinet, "Beta SARL");
  struct Cas {
    json corps;
    int statut;
    std::string erreur;
  };
  for (const auto& k : std::vector<Cas>{
           {{{"societe_id", sid}, {"numero", "4712"}, {"libelle", "Encore"}}, 409, "Le compte 47120000 existe déjà"},
           {{{"societe_id", sid}, {"numero", " "}, {"libelle", "Sans numéro"}}, 400,
            "societe_id, numéro et libellé sont obligatoires"},
           {{{"societe_id", autre}, {"numero", "4713"}, {"libelle", "Ailleurs"}}, 404, ""},
       }) {
    auto r = client.post_json(api_creation, k.corps);
    EXPECT_EQ(r.statut, k.statut) << k.corps.dump() << " " << r.corps;
    if (!k.erreur.empty()) {
      EXPECT_EQ(erreur(json::parse(r.corps, nullptr, false)), k.erreur);
    }
  }
  EXPECT_EQ(nb("comptes WHERE numero IN ('47130000')"), 0);
  EXPECT_EQ(nb("comptes WHERE numero = '47120000'"), 1);

  // A collaborator without the chart: no form, and the endpoint refuses him.
  t.donner_acces(sid, collab, cabinet);
  base().executer("INSERT INTO acces_modules_bloques (societe_id, utilisateur_id, module_cle) VALUES (?, ?, 'parametres.plan_comptable')",
                  {sid, collab});
  Client c(*t.app);
  t.connecter(c, collab, sid);
  auto p = c.get(page);
  ASSERT_EQ(p.statut, 200);
  EXPECT_EQ(p.corps.find("id=\"sv-creer-compte\""), std::string::npos);
  EXPECT_NE(p.corps.find("47120000"), std::string::npos);
  auto r = c.post_json(api_creation, {{"societe_id", sid}, {"numero", "4714"}, {"libelle", "Refusé"}});
  EXPECT_EQ(r.statut, 403);
  EXPECT_EQ(nb("comptes WHERE numero = '47140000'"), 0);
}

// The account fields of the ledger page search as one types: the société's active accounts only,
// texts taken literally; the dialog names each line's account as its field shows it.
TEST_P(LignesDialogue, LesChampsDeCompteCherchentDansLaSociete) {
  auto autre = t.creer_societe(cabinet, "Beta SARL");
  // An account of another société (in its own file on the desktop, beside this one's on-line).
  {
    auto fichier = db::Base::pour_uri("sqlite:///" + Config::chemin_db_societe(t.app->config, autre));
    auto emprunt = fichier->emprunter();
    db::Connexion& c = t.app->en_ligne ? base() : *emprunt;
    c.executer("INSERT INTO comptes (societe_id, numero, libelle, est_actif) VALUES (?, '41199999', 'Clients Beta', ?)",
               {autre, true});
  }
  base().executer("UPDATE comptes SET est_actif = ? WHERE id = ?", {false, comptes.at("2154")});
  const std::string route = "/societes/" + std::to_string(sid) + "/revision/consultation/comptes?q=";
  struct Cas {
    std::string q;
    std::vector<std::string> numeros;
  };
  for (const auto& k : std::vector<Cas>{{"411", {"41100000"}},
                                        {"clients", {"41100000"}},
                                        {"  41100000 Clients ", {"41100000"}},
                                        {"6", {"60100000"}},
                                        {"2154", {}},
                                        {"%", {}},
                                        {"_1", {}}}) {
    auto r = client.get(route + web::encoder_url(k.q));
    ASSERT_EQ(r.statut, 200) << k.q;
    auto j = json::parse(r.corps);
    std::vector<std::string> numeros;
    for (const auto& c : j["comptes"]) numeros.push_back(c["numero"]);
    EXPECT_EQ(numeros, k.numeros) << k.q;
    EXPECT_EQ(j["complet"], true) << k.q;
  }
  auto tous = json::parse(client.get(route).corps);
  EXPECT_FALSE(tous["comptes"].empty());
  EXPECT_EQ(tous["comptes"].dump().find("Beta"), std::string::npos);
  // The URL of another société answers nothing of it.
  auto ailleurs = client.get("/societes/" + std::to_string(autre) + "/revision/consultation/comptes?q=411");
  EXPECT_EQ(ailleurs.corps.find("Beta"), std::string::npos) << ailleurs.corps;

  auto e = ecr("601", "10.00", "401");
  auto lignes = lignes_dialogue(e)["lignes"];
  ASSERT_EQ(lignes.size(), 2u);
  EXPECT_EQ(lignes[0]["compte"], "60100000 Achats de marchandises");
  EXPECT_EQ(lignes[1]["compte"], "40100000 Fournisseurs");
  // The ledger page carries no list of the chart.
  auto page = client.get("/societes/" + std::to_string(sid) + "/revision/consultation/" + std::to_string(comptes.at("601")));
  ASSERT_EQ(page.statut, 200);
  EXPECT_EQ(page.corps.find("40100000 Fournisseurs"), std::string::npos);
}

// Each deletion of the attachments dialog, of a file added here or of a booking document, asks
// « Supprimer cette pièce jointe ? » before its post; the former single file of an entry, which
// cannot be deleted from here, has no button.
TEST_P(LignesDialogue, SuppressionsDesPiecesConfirmees) {
  auto e = ecr("601", "100.00", "401");
  const int64_t l601 = ligne_de(e, "601");
  ASSERT_EQ(formulaire(client, "/api/ligne-pj/ligne/" + std::to_string(l601) + "/upload", {}, {{"fichier", "ticket.pdf", "%PDF-1.4"}})
                .statut,
            200);
  const auto pj = base().scalaire<int64_t>("SELECT MAX(id) FROM ligne_pieces_jointes");
  const auto d = base().inserer(
      "INSERT INTO documents (societe_id, type_document, filename, filepath) VALUES (?, 'facture', 'fa.pdf', 'docs/fa.pdf')", {sid});
  base().executer("INSERT INTO ecriture_documents (societe_id, ecriture_id, document_id) VALUES (?, ?, ?)", {sid, e, d});

  const std::string html = client.get("/api/ligne-pj/ligne/" + std::to_string(l601)).corps;
  static const std::regex formulaire_re("<form[^>]*>");
  static const std::regex confirmee_re(
      "<form method=\"post\" action=\"([^\"]+)\" class=\"d-inline\" "
      "onsubmit=\"return window\\.confirm\\('Supprimer cette pièce jointe \\?'\\);\">");
  std::vector<std::string> confirmees;
  for (std::sregex_iterator i(html.begin(), html.end(), confirmee_re), fin; i != fin; ++i) confirmees.push_back((*i)[1]);
  EXPECT_EQ(confirmees, (std::vector<std::string>{"/api/ligne-pj/document/" + std::to_string(d) + "/supprimer",
                                                  "/api/ligne-pj/supprimer/" + std::to_string(pj)}))
      << html;
  EXPECT_EQ(std::distance(std::sregex_iterator(html.begin(), html.end(), formulaire_re), std::sregex_iterator()), 2) << html;

  auto ancien = ecr("601", "10.00", "401");
  base().executer("UPDATE ecritures SET piece_jointe = 'revision/ancien.pdf' WHERE id = ?", {ancien});
  const std::string seul = client.get("/api/ligne-pj/ligne/" + std::to_string(ligne_de(ancien, "601"))).corps;
  EXPECT_NE(seul.find("ancien.pdf"), std::string::npos) << seul;
  EXPECT_EQ(seul.find("<form"), std::string::npos) << seul;
}

std::string nom_mode(const ::testing::TestParamInfo<bool>& i) { return i.param ? "EnLigne" : "Bureau"; }
INSTANTIATE_TEST_SUITE_P(Dialectes, LignesDialogue, ::testing::Values(false, true), nom_mode);

}  // namespace
