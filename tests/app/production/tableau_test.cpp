// The cabinet's production board, on the desktop files and on the on-line database: four
// sociétés in known states whose board shows each state with the page that acts on it, the
// filters and sorting, a collaborator's board without the sociétés and modules he lacks, the
// exports, a cell that opens its page in its société; and the calendar's rules over plain dates.
#include <cctype>

#include "app/production/tableau.hpp"
#include "app/valeurs/mois.hpp"
#include "tests/app/production/outils_production.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

// The reasons of a late row, built over plain records: every late item of every column, and for a
// viewer without the invoicing module no figure of it.
TEST(MotifsDuTableau, ChaqueRetardNommeSansChiffreCache) {
  const auto j = [](int a, unsigned m, unsigned d) { return year{a} / month{m} / day{d}; };
  TableauProduction r;
  r.societe_id = 7;
  r.calcule_le = maintenant_utc();
  r.exercice_code = "2026";
  r.exercice_debut = j(2026, 10, 1);
  r.exercice_fin = j(2027, 9, 30);
  r.facturation = true;
  r.factures_a_verifier = 2;
  r.facture_a_verifier_id = 41;
  r.salaries_actifs = 1;
  r.paie_mois = j(2026, 12, 1);
  r.cloture_mois = j(2026, 12, 1);
  r.cloture_ecarts = 3;
  ReglageObligation sans_is;
  sans_is.obligation = "is";
  sans_is.suivie = false;
  ReglageObligation trimestrielle;
  trimestrielle.obligation = "cnss";
  trimestrielle.societe_id = 7;
  trimestrielle.periodicite = "trimestrielle";
  DepotProduction octobre;
  octobre.obligation = "tva";
  octobre.periode = j(2026, 10, 1);
  EcheanceProduction propre;
  propre.libelle = "Visite du commissaire";
  propre.date_echeance = j(2026, 12, 20);
  production::SourceLigne s{7, "Sept SA", &r, {}, {&propre}, "", {&octobre}, {&sans_is, &trimestrielle}};
  for (const bool facturation : {true, false}) {
    production::Liens liens;
    liens.url = [](const std::string& e, const std::map<std::string, std::string>& v) {
      return e + (v.count("facture_id") ? "#" + v.at("facture_id") : "");
    };
    liens.peut_voir = [&](int64_t, const std::string& m) { return facturation || m != "facturation.factures"; };
    const auto l = production::construire_ligne(s, 10, j(2027, 1, 20), liens);
    std::vector<std::string> attendus{"TVA de novembre 2026 non déposée", "TVA de décembre 2026 non déposée",
                                      "AIB d'octobre 2026 non déposé",    "AIB de novembre 2026 non déposé",
                                      "AIB de décembre 2026 non déposé",  "ITS d'octobre 2026 non déposé",
                                      "ITS de novembre 2026 non déposé",  "ITS de décembre 2026 non déposé",
                                      "CNSS du 4e trimestre 2026 non déposée"};
    if (facturation) {
      attendus.push_back("2 ventes à vérifier");
      attendus.push_back("Clôture DGI de déc. 2026 : 3 écart(s)");
    } else {
      attendus.push_back("Des ventes à vérifier à la DGI");
      attendus.push_back("Clôture DGI de déc. 2026 : des écarts à régler");
    }
    attendus.push_back("Visite du commissaire : échéance du 20/12/2026 dépassée");
    EXPECT_EQ(l.motifs, attendus) << facturation;
    EXPECT_TRUE(l.en_retard);
    const auto& tva = l.cellules[production::COL_TVA].parties;
    ASSERT_FALSE(tva.empty());
    EXPECT_EQ(tva[0].texte, "2 mois en retard");
    EXPECT_EQ(production::texte_cellule(l.cellules[production::COL_DECLARATIONS]),
              "AIB : 3 mois en retard ; ITS : 3 mois en retard ; CNSS : 1 trimestre en retard");
    EXPECT_EQ(l.cellules[production::COL_FACTURATION].parties.empty(), !facturation);
    if (facturation) EXPECT_EQ(l.cellules[production::COL_FACTURATION].parties[0].url, "facturation.voir_facture#41");
  }
}

struct TableauDeProduction : TableauProductionTest {};

TEST_P(TableauDeProduction, QuatreSocietesChaqueEtatEtSonLien) {
  const auto aujourdhui = aujourdhui_local();
  const auto dernier_mois = mois_avant(aujourdhui, 1);
  // The cabinet follows the VAT only: each société's other returns are the subject of other tests.
  for (const char* o : {"aib", "is", "etats"}) regler(std::nullopt, o, false);
  // Alpha: two drafts; its VAT filed up to last month.
  valider_ok(ecriture("OD", "2024-03-15", {ligne("601", 100000, nullptr), ligne("401", nullptr, 100000)}));
  valider_ok(ecriture("OD", "2024-06-01", {ligne("601", 20000, nullptr), ligne("401", nullptr, 20000)}));
  deposer_tva_jusqu_a(sid, dernier_mois);
  // Banque SA: a bank statement of two lines matched with nothing.
  const int64_t banque = t.creer_societe(cabinet, "Banque SA");
  const int64_t c521 = compte(banque, "52100000", "Banque");
  const int64_t bnk = journal_de(banque, "BNK", "banque", c521);
  const int64_t releve = base_de(banque).inserer(
      "INSERT INTO releves_bancaires (societe_id, journal_id, compte_id, format, nom_fichier, nb_lignes, nb_ajoutees) "
      "VALUES (?, ?, ?, 'csv', 'releve.csv', 2, 2)",
      {banque, bnk, c521});
  for (const auto& [date, cle] : std::vector<std::pair<std::string, std::string>>{{"2024-03-05", "a"}, {"2024-03-09", "b"}})
    base_de(banque).executer(
        "INSERT INTO releve_lignes (societe_id, releve_id, compte_id, date_operation, libelle, montant, cle) "
        "VALUES (?, ?, ?, ?, 'Virement', 1000, ?)",
        {banque, releve, c521, date, cle});
  deposer_tva_jusqu_a(banque, dernier_mois);
  // Cuivre SARL: VAT filed three months ago only, an invoice to check at the DGI, an account no
  // statement takes.
  const int64_t cuivre = t.creer_societe(cabinet, "Cuivre SARL");
  deposer_tva_jusqu_a(cuivre, mois_avant(aujourdhui, 3));
  const int64_t client_c = compte(cuivre, "41100000", "Clients");
  const int64_t hors_plan = compte(cuivre, "CLI10000", "Clients (ancien)");
  const int64_t ventes = compte(cuivre, "70100000", "Ventes");
  const int64_t od = journal_de(cuivre, "OD", "operations_diverses");
  const int64_t facture = base_de(cuivre).inserer(
      "INSERT INTO factures (societe_id, numero_interne, type_facture, mode_facturation, date_facture, devise, "
      "compte_client_id, client_nom, statut, emecef_statut, conforme_dgi_sans_emecef) VALUES "
      "(?, 'F-1', 'facture', 'emecef', '2024-05-02', 'XOF', ?, 'Client', 'validee', 'a_verifier', ?)",
      {cuivre, client_c, false});
  const int64_t e = base_de(cuivre).inserer(
      "INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, montant) VALUES (?, ?, ?, ?, ?, ?)",
      {cuivre, exercice_de(cuivre), od, std::string("2024-05-02"), std::string("Vente"), int64_t{0}});
  for (const auto& [c, d, cr] : std::vector<std::tuple<int64_t, int64_t, int64_t>>{{hors_plan, 100000, 0}, {ventes, 0, 100000}})
    base_de(cuivre).executer(
        "INSERT INTO ecriture_lignes (societe_id, ecriture_id, compte_id, libelle, debit, credit) VALUES (?, ?, ?, 'L', ?, ?)",
        {cuivre, e, c, d, cr});
  // Delta SA: its year closed.
  const int64_t delta = t.creer_societe(cabinet, "Delta SA");
  base_de(delta).executer("UPDATE exercices SET est_cloture = ? WHERE societe_id = ?", {true, delta});
  deposer_tva_jusqu_a(delta, dernier_mois);

  ASSERT_EQ(client.post("/production/actualiser").statut, 302);
  auto page = client.get("/production");
  ASSERT_EQ(page.statut, 200);
  const auto& p = page.corps;
  const auto a = rangee(p, sid), b = rangee(p, banque), c = rangee(p, cuivre), d = rangee(p, delta);
  EXPECT_TRUE(contient(a, "2 brouillards depuis le 15/03/2024")) << a;
  EXPECT_TRUE(contient(a, lien("validation.validation", sid))) << a;
  EXPECT_TRUE(contient(a, "Déposée : " + production::mois_court(dernier_mois))) << a;
  EXPECT_FALSE(contient(a, "en retard")) << a;
  EXPECT_TRUE(contient(b, "BNK : 2 depuis le 05/03/2024")) << b;
  EXPECT_TRUE(contient(b, lien("releves.releve", banque, {{"releve_id", std::to_string(releve)}}))) << b;
  EXPECT_TRUE(contient(b, "BNK : jamais rapproché")) << b;
  EXPECT_TRUE(contient(b, lien("rapprochement.rapprochement", banque, {{"journal_id", std::to_string(bnk)}}))) << b;
  // Cuivre: the months after its last filed one, the oldest late one opening the page that files it.
  const auto en_retard = mois_avant(aujourdhui, 2);
  EXPECT_TRUE(contient(c, lien("production.depot", cuivre, {{"obligation", "tva"}, {"periode", iso(en_retard)}}) +
                              " class=\"text-danger fw-semibold\">" + (aujourdhui.day() > day{10} ? "2" : "1") +
                              " mois en retard"))
      << c;
  EXPECT_TRUE(contient(c, "data-en-retard=\"1\"")) << c;
  EXPECT_TRUE(contient(c, lien("facturation.voir_facture", cuivre, {{"facture_id", std::to_string(facture)}}) +
                              " class=\"text-danger fw-semibold\">1 à vérifier"))
      << c;
  EXPECT_TRUE(contient(c, lien("etats.bilan", cuivre) + " class=\"text-danger fw-semibold\">1 compte(s)")) << c;
  EXPECT_TRUE(contient(d, "2024-2024 clos, clôture le 31/12/2024")) << d;
  EXPECT_TRUE(contient(d, lien("societes.voir_societe", delta))) << d;
  EXPECT_FALSE(contient(a + b + d, "data-en-retard")) << "seule Cuivre est en retard";

  // A due date the cabinet sets, past: Delta is late too; a refused one changes nothing.
  const std::string echeances = "/production/societes/" + std::to_string(delta) + "/echeances";
  ASSERT_EQ(client.post(echeances + "/ajouter", {{"libelle", "Dépôt des états financiers"}, {"date_echeance", "31/13/2024"}})
                .statut,
            302);
  EXPECT_TRUE(flash_contient(client, "« Date limite » : une date"));
  EXPECT_EQ(t.central().scalaire<int64_t>("SELECT COUNT(*) FROM echeances_production"), 0);
  ASSERT_EQ(client.post(echeances + "/ajouter", {{"libelle", "Dépôt des états financiers"}, {"date_echeance", "2025-04-30"}})
                .statut,
            302);
  const auto retard = client.get("/production?filtre=retard").corps;
  EXPECT_FALSE(rangee(retard, cuivre).empty());
  EXPECT_TRUE(contient(rangee(retard, delta), "1 en retard")) << rangee(retard, delta);
  EXPECT_TRUE(rangee(retard, sid).empty());
  EXPECT_TRUE(rangee(retard, banque).empty());
  EXPECT_TRUE(contient(retard, "id=\"compteurs\">2 en retard sur 4<")) << retard.substr(retard.find("compteurs"), 80);
  EXPECT_TRUE(contient(rangee(retard, delta), "Dépôt des états financiers : échéance du 30/04/2025 dépassée"));
  // Sorted by drafts, most first: Alpha leads.
  const auto tri = client.get("/production?tri=2&ordre=desc").corps;
  EXPECT_LT(tri.find("data-societe=\"" + std::to_string(sid) + "\""), tri.find("data-societe=\"" + std::to_string(banque) + "\""));

  // The collaborator: Alpha and Cuivre only, and on Cuivre no VAT aid.
  t.donner_acces(sid, collab, cabinet);
  t.donner_acces(cuivre, collab, cabinet);
  base_de(cuivre).executer("INSERT INTO acces_modules_bloques (societe_id, utilisateur_id, module_cle) VALUES (?, ?, ?)",
                           {cuivre, collab, std::string("edition.declarations")});
  ASSERT_EQ(client.post("/production/actualiser").statut, 302);
  Client awa{*t.app};
  t.connecter(awa, collab);
  const auto sienne = awa.get("/production").corps;
  EXPECT_FALSE(rangee(sienne, sid).empty());
  EXPECT_TRUE(rangee(sienne, banque).empty());
  EXPECT_TRUE(rangee(sienne, delta).empty());
  const auto c2 = rangee(sienne, cuivre);
  ASSERT_FALSE(c2.empty());
  EXPECT_FALSE(contient(c2, "/declarations")) << c2;
  EXPECT_FALSE(contient(c2, "mois en retard")) << c2;
  EXPECT_TRUE(contient(c2, "1 à vérifier")) << c2;
  // His row still says why it is red, with no figure of the declarations he may not open.
  EXPECT_TRUE(contient(c2, "class=\"table-danger\" data-en-retard=\"1\"")) << c2;
  std::string mois = MOIS_NOMS[static_cast<unsigned>(en_retard.month()) - 1];
  mois[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(mois[0])));
  EXPECT_TRUE(contient(c2, ">TVA de " + mois + " " + std::to_string(static_cast<int>(en_retard.year())))) << c2;
  EXPECT_TRUE(contient(c2, "non déposée")) << c2;
  EXPECT_TRUE(contient(c2, ">1 vente à vérifier<")) << c2;
  EXPECT_FALSE(contient(c2, "Déposée")) << c2;
  EXPECT_TRUE(contient(sienne, "id=\"compteurs\">1 en retard sur 2<"));
  EXPECT_FALSE(contient(sienne, "Sans collaborateur"));
  // The filter by collaborator, from the administrator's board, each with his counts; and the
  // sociétés given to nobody.
  const auto filtre = client.get("/production?collaborateur=" + std::to_string(collab)).corps;
  EXPECT_FALSE(rangee(filtre, cuivre).empty());
  EXPECT_TRUE(rangee(filtre, delta).empty());
  EXPECT_TRUE(contient(filtre, "id=\"compteurs\">1 en retard sur 2 — Awa Collab<"));
  EXPECT_TRUE(contient(filtre, ">Awa Collab — 1 en retard sur 2<")) << filtre;
  EXPECT_TRUE(contient(filtre, "value=\"aucun\" >Sans collaborateur — 1 en retard sur 2<")) << filtre;
  const auto personne = client.get("/production?collaborateur=aucun&filtre=retard").corps;
  EXPECT_FALSE(rangee(personne, delta).empty());
  for (const auto id : {sid, cuivre, banque}) EXPECT_TRUE(rangee(personne, id).empty()) << id;
  EXPECT_TRUE(contient(personne, "En retard (1)")) << personne;

  // The exports of the same rows.
  auto x = client.get("/production/tableau.xlsx?filtre=retard");
  EXPECT_EQ(x.statut, 200);
  EXPECT_EQ(x.corps.substr(0, 2), "PK");
  auto pdf = client.get("/production/tableau.pdf");
  EXPECT_EQ(pdf.statut, 200);
  EXPECT_EQ(pdf.corps.substr(0, 5), "%PDF-");
}

// The cabinet's calendar and first page: a refused day changes nothing and names its field; the
// board chosen as first page is where the list's address leads, the list one click away.
TEST_P(TableauDeProduction, CalendrierEtPremierePageDuCabinet) {
  EXPECT_TRUE(contient(client.get("/production").corps, "au plus tard le 10 du mois suivant (par défaut le 10"));
  ASSERT_EQ(client.post("/production/calendrier", {{"jour_tva", "32"}, {"accueil_tableau", "oui"}}).statut, 302);
  EXPECT_TRUE(flash_contient(client, "Jour de dépôt de la TVA"));
  EXPECT_EQ(t.central().scalaire<int64_t>("SELECT COUNT(*) FROM parametres_production"), 0);
  EXPECT_EQ(client.get("/dashboard").statut, 200);

  ASSERT_EQ(client.post("/production/calendrier", {{"jour_tva", "20"}, {"accueil_tableau", "oui"}}).statut, 302);
  EXPECT_EQ(location(client.get("/dashboard")), "/production");
  EXPECT_EQ(client.get("/dashboard?liste=1").statut, 200);
  EXPECT_TRUE(contient(client.get("/production").corps, "au plus tard le 20 du mois suivant"));
  // A collaborator may not change it.
  Client awa{*t.app};
  t.connecter(awa, collab);
  awa.post("/production/calendrier", {{"jour_tva", "5"}});
  EXPECT_EQ(t.central().scalaire<int64_t>("SELECT jour_tva FROM parametres_production"), 20);
}

// A collaborator keeps the due dates of the sociétés he was given: adds one, marks it done and
// undoes it, removes it; on a société he was not given nothing changes.
TEST_P(TableauDeProduction, UnCollaborateurTientLesEcheancesDeSesSocietes) {
  const int64_t autre = t.creer_societe(cabinet, "Autre SA");
  t.donner_acces(sid, collab, cabinet);
  Client awa{*t.app};
  t.connecter(awa, collab);
  const auto chemin = [](int64_t id) { return "/production/societes/" + std::to_string(id) + "/echeances"; };
  const auto page = awa.get(chemin(sid));
  ASSERT_EQ(page.statut, 200);
  EXPECT_TRUE(contient(page.corps, "id=\"form-echeance\"")) << page.corps;
  EXPECT_FALSE(contient(page.corps, "id=\"form-jour-tva\""));
  ASSERT_EQ(awa.post(chemin(sid) + "/ajouter", {{"libelle", "Patente"}, {"date_echeance", "2025-03-31"}}).statut, 302);
  const auto compter = [&](const std::string& ou) {
    return t.central().scalaire<int64_t>("SELECT COUNT(*) FROM echeances_production WHERE " + ou);
  };
  ASSERT_EQ(compter("societe_id = " + std::to_string(sid) + " AND cree_par_id = " + std::to_string(collab)), 1);
  const auto id = t.central().scalaire<int64_t>("SELECT id FROM echeances_production WHERE societe_id = ?", {sid});
  const auto faite = "/production/echeances/" + std::to_string(id);
  EXPECT_TRUE(contient(awa.get(chemin(sid)).corps, "Marquer faite"));
  ASSERT_EQ(awa.post(faite + "/faite").statut, 302);
  EXPECT_EQ(compter("faite = TRUE"), 1);
  EXPECT_FALSE(contient(rangee(awa.get("/production").corps, sid), "Patente"));
  ASSERT_EQ(awa.post(faite + "/faite").statut, 302);
  EXPECT_EQ(compter("faite = FALSE"), 1);
  EXPECT_TRUE(contient(rangee(awa.get("/production").corps, sid), "Patente : échéance du 31/03/2025 dépassée"));

  // Another société's: his posts change nothing there.
  ASSERT_EQ(client.post(chemin(autre) + "/ajouter", {{"libelle", "Bilan"}, {"date_echeance", "2025-04-30"}}).statut, 302);
  const auto sienne = t.central().scalaire<int64_t>("SELECT id FROM echeances_production WHERE societe_id = ?", {autre});
  EXPECT_EQ(location(awa.post(chemin(autre) + "/ajouter", {{"libelle", "Intrus"}, {"date_echeance", "2025-04-30"}})),
            "/dashboard");
  EXPECT_EQ(location(awa.post("/production/echeances/" + std::to_string(sienne) + "/faite")), "/dashboard");
  EXPECT_EQ(location(awa.post("/production/echeances/" + std::to_string(sienne) + "/supprimer")), "/dashboard");
  EXPECT_EQ(awa.get(chemin(autre)).statut, 302);
  EXPECT_EQ(compter("societe_id = " + std::to_string(autre) + " AND faite = FALSE"), 1);
  EXPECT_EQ(compter("libelle = 'Intrus'"), 0);

  ASSERT_EQ(awa.post(faite + "/supprimer").statut, 302);
  EXPECT_EQ(compter("societe_id = " + std::to_string(sid)), 0);
}

// A cell opens its page even when another société is open: the entry leads back to it.
TEST_P(TableauDeProduction, UneCelluleOuvreSaPageDansLaSociete) {
  const int64_t autre = t.creer_societe(cabinet, "Autre SA");
  const std::string aide = "/societes/" + std::to_string(autre) + "/declarations?annee=2024&mois=3&type=tva_deductible";
  auto r = client.get(aide);
  ASSERT_EQ(r.statut, 302);
  r = client.get(location(r));
  ASSERT_EQ(r.statut, 302) << r.corps;
  EXPECT_EQ(location(r), aide);
  // Another site, or another société's page, is never where the entry leads.
  for (const std::string& suite : std::vector<std::string>{"//ailleurs.example/x", "/societes/" + std::to_string(sid) + "/declarations"}) {
    client.get("/societes/quitter");
    r = client.get("/societes/" + std::to_string(autre) + "/entrer?suite=" + suite);
    EXPECT_EQ(location(r), "/societes/" + std::to_string(autre)) << suite;
  }
}

INSTANTIATE_TEST_SUITE_P(Dialectes, TableauDeProduction, ::testing::Bool(), mode_production);

}  // namespace
