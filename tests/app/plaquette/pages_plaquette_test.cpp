// The booklet over HTTP, on the desktop files and on the on-line database: the page and the
// notes loaded on demand, the document services and their refusals, the printable pages, the
// cover-page preview and the PDF export read back page by page.
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>

#include "tests/app/plaquette/outils_plaquette.hpp"
#include "tests/app/saisie/outils_saisie.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

namespace fs = std::filesystem;

// Parameter: on-line (true) or desktop (false).
struct PlaquetteHttp : ::testing::WithParamInterface<bool>, AvecPostgres, SaisieTest {
  std::string base_url;
  PlaquetteHttp() : SaisieTest(GetParam() ? pg.surcharges() : json::object()) {
    base_url = "/plaquette/societes/" + std::to_string(sid);
    valider_ok(ecriture("VT", "2024-03-10", {ligne("411", 1180000, nullptr), ligne("701", nullptr, 1180000)}));
    valider_ok(ecriture("AC", "2024-04-02", {ligne("601", 300000, nullptr), ligne("401", nullptr, 300000)}));
  }
  void SetUp() override {
    if (GetParam()) SORVANE_EXIGER_PG(pg);
  }
  json poster(const std::string& chemin, const json& corps, int statut) {
    auto r = client.post_json("/plaquette/api/plaquette/" + chemin, corps);
    EXPECT_EQ(r.statut, statut) << chemin << " " << r.corps;
    return json::parse(r.corps, nullptr, false);
  }
  int64_t compter_annexes() { return base().scalaire<int64_t>("SELECT COUNT(*) FROM annexes WHERE societe_id = ?", {sid}); }
  std::string enregistrer(const std::string& octets) {
    auto chemin = t.dossier + "/plaquette.pdf";
    std::ofstream(chemin, std::ios::binary) << octets;
    return chemin;
  }
  // The text of page n in drawing order (the rotated watermark comes last), blanks made single spaces.
  std::string page(const std::string& pdf, int n) {
    auto t = executer("pdftotext -raw -f " + std::to_string(n) + " -l " + std::to_string(n) + " " + pdf + " -").second;
    return std::regex_replace(t, std::regex("\\s+"), " ");
  }
};

std::string nom_mode(const ::testing::TestParamInfo<bool>& i) { return i.param ? "EnLigne" : "Bureau"; }

TEST_P(PlaquetteHttp, PageEtAnnexeALaDemande) {
  auto r = client.get(base_url + "/plaquette?tab=annexe&exercice_id=abc");
  ASSERT_EQ(r.statut, 200) << r.corps;
  const bool modele_dans_page = r.corps.find("ANNEXE AUX ÉTATS FINANCIERS") != std::string::npos;
  EXPECT_EQ(modele_dans_page, !GetParam());  // on-line the page leaves the notes to charger_annexe
  auto j = json::parse(client.get("/plaquette/api/plaquette/annexe/" + std::to_string(sid) + "/" + std::to_string(ex2024)).corps);
  EXPECT_EQ(j["success"], true);
  EXPECT_NE(j["contenu"].get<std::string>().find("ANNEXE AUX ÉTATS FINANCIERS"), std::string::npos);
  EXPECT_EQ(compter_annexes(), 0);  // nothing stored by a lookup
  auto autre = client.get("/plaquette/api/plaquette/annexe/" + std::to_string(sid) + "/999999");
  EXPECT_EQ(autre.statut, 404);
  EXPECT_EQ(json::parse(autre.corps)["error"], "Exercice invalide.");
  // Stored empty notes stay empty: no model is generated.
  EXPECT_EQ(poster("sauvegarder", {{"societe_id", sid}, {"exercice_id", ex2024}, {"type_document", "annexe"}}, 200)["success"], true);
  j = json::parse(client.get("/plaquette/api/plaquette/annexe/" + std::to_string(sid) + "/" + std::to_string(ex2024)).corps);
  EXPECT_EQ(j["contenu"], "");
}

TEST_P(PlaquetteHttp, ServicesDesDocumentsEtRefus) {
  struct Cas {
    json corps;
    int statut;
    std::string erreur;
  } cas[] = {
      {{{"societe_id", sid}, {"exercice_id", 0}, {"type_document", "attestation"}, {"contenu", "x"}}, 400, "Exercice invalide ou manquant."},
      {{{"societe_id", sid}, {"type_document", "attestation"}, {"contenu", "x"}}, 400, "Exercice invalide ou manquant."},
      {{{"societe_id", sid}, {"exercice_id", 999999}, {"type_document", "attestation"}}, 400, "Exercice invalide ou manquant."},
  };
  for (const auto& c : cas) EXPECT_EQ(poster("sauvegarder", c.corps, c.statut)["error"], c.erreur) << c.corps.dump();
  EXPECT_EQ(poster("synthese/sauvegarder", {{"societe_id", sid}, {"exercice_id", ex2024}, {"cycle_key", ""}}, 400)["error"],
            "Données manquantes");
  EXPECT_EQ(poster("synthese/sauvegarder", {{"societe_id", sid}, {"exercice_id", 999999}, {"cycle_key", "stocks"}}, 400)["error"],
            "Exercice invalide");
  EXPECT_EQ(compter_annexes(), 0);
  // Two saves: one row holding the second text; the other year untouched.
  poster("sauvegarder", {{"societe_id", sid}, {"exercice_id", ex2024}, {"type_document", "attestation"}, {"contenu", "v1"}}, 200);
  poster("sauvegarder", {{"societe_id", sid}, {"exercice_id", ex2024}, {"type_document", "attestation"}, {"contenu", "v2"}}, 200);
  EXPECT_EQ(base().scalaire<std::string>("SELECT contenu FROM annexes WHERE exercice_id = ? AND type_document = 'attestation'", {ex2024}), "v2");
  EXPECT_EQ(compter_annexes(), 1);
  auto regen = poster("regenerer-annexe", {{"societe_id", sid}, {"exercice_id", ex2024}}, 200);
  EXPECT_EQ(base().scalaire<std::string>("SELECT contenu FROM annexes WHERE exercice_id = ? AND type_document = 'annexe'", {ex2024}),
            regen["contenu"].get<std::string>());
  // The attestation's figures: the active year's turnover and result.
  auto d = json::parse(client.get("/plaquette/api/plaquette/donnees-societe/" + std::to_string(sid)).corps);
  ASSERT_EQ(d["success"], true) << d.dump();
  EXPECT_EQ(d["data"]["raison_sociale"], "Alpha SARL");
  EXPECT_EQ(d["data"]["date_cloture"], "31/12/2024");
  EXPECT_EQ(d["data"]["chiffre_affaires"], 1180000.0);
  EXPECT_EQ(d["data"]["resultat_net"], 880000.0);
  EXPECT_EQ(d["data"]["ville"], "");
}

TEST_P(PlaquetteHttp, PagesImprimablesEtApercu) {
  poster("synthese/sauvegarder", {{"societe_id", sid}, {"exercice_id", ex2024}, {"cycle_key", "personnel"}, {"commentaire", "Effectif <b>stable</b><script>x()</script>"}}, 200);
  poster("synthese/sauvegarder", {{"societe_id", sid}, {"exercice_id", ex2024}, {"cycle_key", "tresorerie"}, {"commentaire", " Banque "}}, 200);
  auto r = client.get(base_url + "/synthese/rendu?exercice_id=" + std::to_string(ex2024));
  ASSERT_EQ(r.statut, 200) << r.corps;
  EXPECT_LT(r.corps.find("Trésorerie"), r.corps.find("Personnel"));
  EXPECT_NE(r.corps.find("Effectif <b>stable</b>"), std::string::npos);
  EXPECT_EQ(r.corps.find("x()"), std::string::npos);
  EXPECT_EQ(r.corps.find("<script>x"), std::string::npos);
  r = client.get(base_url + "/page-garde/apercu?exercice_id=" + std::to_string(ex2024));
  ASSERT_EQ(r.statut, 200);
  EXPECT_NE(r.corps.find("Alpha SARL"), std::string::npos);
  EXPECT_NE(r.corps.find("01/01/2024"), std::string::npos);
  EXPECT_EQ(r.corps.find("[RAISON"), std::string::npos);
}

TEST_P(PlaquetteHttp, ExportDeLaPlaquette) {
  base().executer("UPDATE societes SET raison_sociale = ? WHERE id = ?", {"Alpha \"Négoce\" / Import", sid});
  poster("sauvegarder", {{"societe_id", sid}, {"exercice_id", ex2024}, {"type_document", "attestation"},
                         {"contenu", "<p>Nous attestons les comptes de [RAISON SOCIALE DE LA SOCIÉTÉ] au [DATE FIN EXERCICE].</p>"}},
         200);
  // Nothing to build: back to the export tab.
  for (std::string el : {"", "page_garde,4eme_couverture", "bilan_cr, sig"}) {
    auto r = client.get(base_url + "/exporter?exercice_id=" + std::to_string(ex2024) + "&elements=" + web::encoder_url(el) +
                        (el == "bilan_cr, sig" ? "&filigrane=aucun" : ""));
    if (el == "bilan_cr, sig") {
      EXPECT_EQ(r.statut, 200);  // the piece with a blank is no key: the balance sheet alone
      continue;
    }
    EXPECT_EQ(r.statut, 302) << el;
    EXPECT_NE(r.entetes.valeur("Location").find("tab=plaquette"), std::string::npos);
    EXPECT_TRUE(flash_contient(client, "Aucun élément sélectionné n'a pu être généré."));
  }
  EXPECT_EQ(client.get(base_url + "/exporter?exercice_id=abc&elements=sig").statut, 302);
  EXPECT_TRUE(flash_contient(client, "Exercice invalide"));

  poster("sauvegarder", {{"societe_id", sid}, {"exercice_id", ex2024}, {"type_document", "annexe"},
                         {"contenu", "<h2>1. Activité</h2><p>a</p><h2>2. Règles</h2><p>b</p><h2>3. Immobilisations</h2>"}},
         200);
  auto r = client.get(base_url + "/exporter?exercice_id=" + std::to_string(ex2024) +
                      "&filigrane=confidentiel&elements=4eme_couverture,annexe_comptable,liste_immobilisations,"
                      "attestation,sig,bilan_cr,page_garde,synthese");
  ASSERT_EQ(r.statut, 200) << r.corps;
  EXPECT_EQ(r.type_media(), "application/pdf");
  auto disp = r.entetes.valeur("Content-Disposition");
  EXPECT_EQ(disp.find('\n'), std::string::npos);
  EXPECT_NE(disp.find("filename*=UTF-8''Plaquette_Alpha%20%22N%C3%A9goce%22%20-%20Import_2024-2024.pdf"), std::string::npos) << disp;
  EXPECT_TRUE(flash_contient(client, "« Note de synthèse » n'a pas pu être générée (aucun commentaire renseigné) et a été omise."));
  auto pdf = enregistrer(r.corps);
  EXPECT_EQ(executer("qpdf --check " + pdf).first, 0);
  // The booklet names itself in its metadata.
  EXPECT_NE(executer("pdfinfo " + pdf).second.find("Plaquette — Alpha \"Négoce\" / Import — exercice 2024-2024\n"),
            std::string::npos);
  auto polices = executer("pdffonts " + pdf).second;
  EXPECT_EQ(polices.find(" no  "), std::string::npos) << polices;
  const int n = std::stoi(executer("qpdf --show-npages " + pdf).second);
  auto p1 = page(pdf, 1);
  EXPECT_NE(p1.find("Alpha \"Négoce\" / Import"), std::string::npos) << p1;
  EXPECT_NE(p1.find("31/12/2024"), std::string::npos);
  auto sommaire = page(pdf, 2);
  ASSERT_NE(sommaire.find("SOMMAIRE"), std::string::npos) << sommaire;
  // Each entry names the page where its block starts, in booklet order.
  std::map<std::string, int> debut;
  for (std::string titre : {"Bilan et compte de résultat", "Soldes intermédiaires de gestion", "Attestation", "Annexe",
                            "Liste des immobilisations"}) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(sommaire, m, std::regex(titre + "\\s+(\\d+)"))) << titre << "\n" << sommaire;
    debut[titre] = std::stoi(m[1]);
  }
  EXPECT_EQ(debut["Bilan et compte de résultat"], 3);
  EXPECT_LT(debut["Bilan et compte de résultat"], debut["Soldes intermédiaires de gestion"]);
  EXPECT_LT(debut["Soldes intermédiaires de gestion"], debut["Attestation"]);
  EXPECT_NE(page(pdf, debut["Bilan et compte de résultat"]).find("BILAN"), std::string::npos);
  EXPECT_NE(page(pdf, debut["Soldes intermédiaires de gestion"]).find("SOLDES INTERM"), std::string::npos);
  auto att = page(pdf, debut["Attestation"]);
  EXPECT_NE(att.find("Nous attestons les comptes de Alpha \"Négoce\" / Import au 31/12/2024."), std::string::npos) << att;
  // The notes: each h2 but the first opens a page; the fixed assets follow.
  EXPECT_EQ(debut["Annexe"], debut["Attestation"] + 1);
  EXPECT_NE(page(pdf, debut["Annexe"]).find("1. Activité"), std::string::npos);
  EXPECT_EQ(page(pdf, debut["Annexe"] + 1).rfind(" 2. Règles", 0) == 0 || page(pdf, debut["Annexe"] + 1).rfind("2. Règles", 0) == 0, true)
      << page(pdf, debut["Annexe"] + 1);
  EXPECT_NE(page(pdf, debut["Annexe"] + 2).find("3. Immobilisations"), std::string::npos);
  EXPECT_EQ(debut["Liste des immobilisations"], debut["Annexe"] + 3);
  EXPECT_NE(page(pdf, debut["Liste des immobilisations"]).find("IMMOBILISATIONS"), std::string::npos);
  EXPECT_NE(page(pdf, n).find("TABLE DES MATIÈRES"), std::string::npos);
  // The watermark, drawn last and rotated, comes out one letter per line in the raw text order.
  for (int i = 1; i <= n; ++i) {
    auto brut = executer("pdftotext -raw -f " + std::to_string(i) + " -l " + std::to_string(i) + " " + pdf + " -").second;
    std::erase_if(brut, [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
    EXPECT_NE(brut.find("CONFIDENTIEL"), std::string::npos) << "page " << i;
  }
}

// Bank charges of class 63 are external consumption: the booklet's SIG ends on the income
// statement's net result to the centime (a two-decimal currency shows it), and no account is
// left outside the SIG.
TEST_P(PlaquetteHttp, LeResultatDesSigEstCeluiDuCompteDeResultat) {
  base().executer("UPDATE societes SET devise = 'EUR' WHERE id = ?", {sid});
  comptes["631"] = base().inserer("INSERT INTO comptes (societe_id, numero, libelle, est_actif) VALUES (?, ?, ?, ?)",
                                  {sid, "63100000", "Frais bancaires", true});
  valider_ok(ecriture("BNK", "2024-06-30", {ligne("631", "24300.50", nullptr), ligne("521", nullptr, "24300.50")}));
  auto r = client.get(base_url + "/exporter?exercice_id=" + std::to_string(ex2024) + "&filigrane=aucun&elements=bilan_cr,sig");
  ASSERT_EQ(r.statut, 200) << r.corps;
  auto pdf = enregistrer(r.corps);
  const int n = std::stoi(executer("qpdf --show-npages " + pdf).second);
  std::vector<std::string> resultats;  // the net result as each statement prints it, in booklet order
  // The result is printed "RÉSULTAT NET DE L'EXERCICE" on both, the SIG's after "= ".
  const std::regex resultat("RÉSULTAT NET DE L'EXERCICE ([-0-9 ]+,\\d\\d)");
  bool sig_vu = false;
  for (int i = 1; i <= n; ++i) {
    auto texte = page(pdf, i);
    sig_vu = sig_vu || texte.find("SOLDES INTERM") != std::string::npos;
    for (auto it = std::sregex_iterator(texte.begin(), texte.end(), resultat); it != std::sregex_iterator(); ++it)
      resultats.push_back((*it)[1]);
    if (texte.find("SOLDES INTERM") != std::string::npos) {
      EXPECT_NE(texte.find("Consommations externes (602 à 605, 608, 61 à 63) 24 300,50"), std::string::npos) << texte;
      EXPECT_EQ(texte.find("AFFAIRES"), std::string::npos) << texte;
      EXPECT_NE(texte.find("= MARGE COMMERCIALE + PRODUCTION DE L'EXERCICE 880 000,00 74,6 %"), std::string::npos) << texte;
      EXPECT_NE(texte.find("Ventes de marchandises 1 180 000,00 100,0 %"), std::string::npos) << texte;
    }
  }
  EXPECT_TRUE(sig_vu);
  EXPECT_EQ(resultats, (std::vector<std::string>{"855 699,50", "855 699,50"}));
  // The review lists nothing the SIG would leave out.
  auto rev = client.get("/societes/" + std::to_string(sid) + "/revision?ref_exercice_id=" + std::to_string(ex2024));
  ASSERT_EQ(rev.statut, 200);
  EXPECT_NE(rev.corps.find("Comptes de gestion non couverts par les SIG (0)"), std::string::npos) << rev.corps;
}

// An account no line takes, made outside the chart's numbering: the booklet's balance sheet
// names it in red, and the export writes it to the log.
TEST_P(PlaquetteHttp, CompteNonReprisDansLaPlaquette) {
  comptes["cli"] = base().inserer("INSERT INTO comptes (societe_id, numero, libelle, est_actif) VALUES (?, ?, ?, ?)",
                                  {sid, "CLI10000", "Client importé", true});
  valider_ok(ecriture("VT", "2024-05-10", {ligne("cli", 50000, nullptr), ligne("701", nullptr, 50000)}));
  auto r = client.get(base_url + "/exporter?exercice_id=" + std::to_string(ex2024) + "&filigrane=aucun&elements=bilan_cr");
  ASSERT_EQ(r.statut, 200) << r.corps;
  auto pdf = enregistrer(r.corps);
  std::string tout;
  for (int i = 1, n = std::stoi(executer("qpdf --show-npages " + pdf).second); i <= n; ++i) tout += page(pdf, i);
  EXPECT_NE(tout.find("Comptes non repris dans cet état : CLI10000 Client importé (solde 50 000)"), std::string::npos)
      << tout;
  EXPECT_NE(lire_journal(t.dossier).find(", bilan : Comptes non repris dans cet état : CLI10000 Client importé"),
            std::string::npos);
}

TEST_P(PlaquetteHttp, ChoixDeLExerciceEtGardes) {
  // No argument: the active year, remembered in the session; without an active year, the
  // remembered one chooses.
  auto r = client.get(base_url + "/plaquette");
  ASSERT_EQ(r.statut, 200);
  EXPECT_EQ(session_de(client).value("plaquette_exercice_id", int64_t{0}), ex2024);
  r = client.get(base_url + "/plaquette?exercice_id=" + std::to_string(ex2023));
  EXPECT_EQ(session_de(client).value("plaquette_exercice_id", int64_t{0}), ex2023);
  EXPECT_NE(r.corps.find("Exercice 2023-2023"), std::string::npos);
  base().executer("UPDATE exercices SET est_actif = ? WHERE societe_id = ?", {false, sid});
  r = client.get(base_url + "/plaquette");
  EXPECT_NE(r.corps.find("Exercice 2023-2023"), std::string::npos);
  // The attestation's figures without an active year: none, and no failure.
  auto d = json::parse(client.get("/plaquette/api/plaquette/donnees-societe/" + std::to_string(sid)).corps);
  EXPECT_EQ(d["success"], true);
  EXPECT_EQ(d["data"]["date_cloture"], "");
  EXPECT_EQ(d["data"]["total_bilan"], 0);
  EXPECT_EQ(d["data"]["resultat_net"], 0);
  // Printable pages without any usable year: back to the booklet page.
  r = client.get(base_url + "/attestation/rendu");
  EXPECT_EQ(r.statut, 302);
  EXPECT_TRUE(flash_contient(client, "Veuillez d'abord créer un exercice."));
  // Without the module right: a script request gets 403, a page the dashboard; nothing is stored.
  t.donner_acces(sid, collab, cabinet);
  base().executer("INSERT INTO acces_modules_bloques (societe_id, utilisateur_id, module_cle) VALUES (?, ?, 'edition.plaquette')",
                  {sid, collab});
  Client c(*t.app);
  t.connecter(c, collab, sid);
  auto refus = c.post_json("/plaquette/api/plaquette/sauvegarder",
                           {{"societe_id", sid}, {"exercice_id", ex2024}, {"type_document", "attestation"}, {"contenu", "x"}});
  EXPECT_EQ(refus.statut, 403);
  EXPECT_EQ(json::parse(refus.corps)["error"], "Accès non autorisé au module « Plaquette ».");
  EXPECT_EQ(compter_annexes(), 0);
  r = c.get(base_url + "/plaquette");
  EXPECT_EQ(r.statut, 302);
  EXPECT_EQ(r.entetes.valeur("Location"), "/dashboard");
}

INSTANTIATE_TEST_SUITE_P(Dialectes, PlaquetteHttp, ::testing::Values(false, true), nom_mode);

}  // namespace
