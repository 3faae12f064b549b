// The fixed-asset register served by the on-line service on its shared PostgreSQL database: the
// truck's year, sale and reports, and another cabinet's société whose ids, tried on every
// endpoint, are neither read nor changed.
#include "tests/app/immo/cession_dotee.hpp"
#include "tests/app/immo/saisies_immo.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

// The order of the two bases matters: AvecBaseEnLigne is constructed first, so its base exists
// when surcharges() is passed to ImmoTest's constructor. Both bases have a member named base, so
// the using declaration makes the plain name mean ImmoTest's, the URL prefix of the register; the
// database must be named with its class.
struct ImmoEnLigne : AvecBaseEnLigne, ImmoTest {
  ImmoEnLigne() : ImmoTest(AvecBaseEnLigne::base.surcharges()) {}
  // The check sits in SetUp because a fatal failure or a skip raised there keeps the test body
  // from running. The constructors have already run by then, so it can't protect what they do.
  void SetUp() override { SORVANE_EXIGER_PG(AvecBaseEnLigne::base); }
  using ImmoTest::base;
  // Other rows may live in the same database, so a count has to be narrowed to one société; the
  // SQL given must hold a single placeholder for its id.
  int64_t de_la_societe(const std::string& sql, int64_t societe) { return nombre(sql, {societe}); }
};

TEST_F(ImmoEnLigne, DotationsCessionEtRapports) {
  // The first run writes the 2024 entry and flashes(c) takes its message away, so the list read
  // after the second run holds that run's message alone. The second run deletes one entry and
  // writes one.
  poster(base + "/generer-dotations", {});
  flashes(c);
  poster(base + "/generer-dotations", {});
  EXPECT_EQ(flashes(c), std::vector<std::string>{
                            "1 écriture(s) de dotation générée(s) pour l'exercice 2024-2024 (1 ancienne(s) supprimée(s))."});
  auto dot = piece("DOT-2024-2024-VH-01");
  ASSERT_TRUE(dot);
  EXPECT_EQ(dot->montant.centimes(), 16'114'790);

  // The sale on 30 June 2025 first brings depreciation up to date: 161 147,90 for 2024 plus 99
  // 889,63 for 2025 makes 261 037,53. The net value is 1 000 000 - 261 037,53 = 738 962,47, and
  // the price of 1 000 000 less that value gives the gain, shown rounded as 261 038. The lines are
  // in centimes, debits positive, and add up to zero.
  ceder(fiche, vente());
  EXPECT_EQ(flashes(c), std::vector<std::string>{"Cession enregistrée pour « Camion benne » — plus-value de 261 038 FCFA."});
  auto ces = piece("CES-VH-01");
  ASSERT_TRUE(ces);
  EXPECT_EQ(lignes(ces->id), (std::vector<std::pair<std::string, int64_t>>{
                                 {"28441000", 26'103'753}, {"81200000", 73'896'247}, {"24410000", -100'000'000}}));
  EXPECT_EQ(piece("DOTC-VH-01")->montant.centimes(), 9'988'963);

  auto x = c.get(base + "/exporter?etats=liste,rapprochement,sorties&ref_exercice_id=" + std::to_string(ex25));
  ASSERT_EQ(x.statut, 200) << x.corps;
  Dossier d;
  // The workbook is opened by a real reader, which proves more than the status does: the sheets
  // follow the order of the etats parameter, the disposal date is a true date cell and the net
  // value a number, not formatted text.
  verifier_classeur(d, x.corps, R"PY(
import datetime, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
assert wb.sheetnames == ['Liste immobilisations', 'Rapprochement compta-immo', 'Sorties'], wb.sheetnames
row = [c.value for c in wb['Sorties'][9]]
assert row[:8] == ['VH-01', 'Camion benne', '24410000', datetime.datetime(2025, 6, 30), 'Cession', 'Généré', 1000000, 738962.47], row
)PY");
  EXPECT_EQ(c.get(base + "/exporter?format=pdf&etats=liste,acquisitions,rapprochement,sorties").statut, 200);
}

TEST_F(ImmoEnLigne, LesIdsDUnAutreCabinetNeChangentRien) {
  // Cabinet B's société, with an account, a fiscal year of 2030 and a card of its own.
  const int64_t cab_b = t.creer_cabinet("Cabinet B");
  // B's rows are inserted straight into the database under B's own scope, so none of the requests
  // below has a legitimate part in creating them. The year 2030 is one A doesn't have, which makes
  // a leak of it recognisable.
  const int64_t sb = t.creer_societe(cab_b, "Société B");
  const auto pb = db::Portee::societe(sb);
  Compte k;
  k.societe_id = sb;
  k.numero = "24420000";
  k.libelle = "Matériel de bureau";
  const int64_t compte_b = db::inserer(fichier(), pb, k);
  const int64_t ex_b = fichier().inserer(
      "INSERT INTO exercices (societe_id, code, date_debut, date_fin) VALUES (?, ?, ?, ?)", {sb, "2030", "2030-01-01", "2030-12-31"});
  Immobilisation f;
  f.societe_id = sb;
  f.reference = "B-01";
  f.designation = "Photocopieur";
  f.compte_immo_id = compte_b;
  f.date_acquisition = 2024y / 1 / 1;
  f.valeur_origine = Montant::depuis_centimes(50'000'000);
  f.duree = 5;
  const int64_t fiche_b = db::inserer(fichier(), pb, f);
  // Turns B's accounts, cards and entries into one text. Rows are ordered by id so that two calls
  // can be compared, and a null is written as ∅ so that it differs from an empty text. Including
  // updated_at also catches a write that leaves the other columns as they were.
  auto instantane = [&] {
    std::string r;
    for (const char* sql : {"SELECT id, numero, libelle, est_actif FROM comptes WHERE societe_id = ? ORDER BY id",
                            "SELECT id, date_sortie, annuites_custom, updated_at FROM immobilisations WHERE societe_id = ? ORDER BY id",
                            "SELECT id, numero_piece FROM ecritures WHERE societe_id = ? ORDER BY id"})
      for (const auto& l : fichier().lignes(sql, {sb})) {
        for (std::size_t i = 0; i < l.taille(); ++i) r += l.est_nul(i) ? "∅|" : l[i].comme<std::string>() + "|";
        r += "\n";
      }
    return r;
  };
  const auto avant = instantane();
  const std::string fb = std::to_string(fiche_b), s_b = std::to_string(sb), k_b = std::to_string(compte_b);
  const std::string s_a = std::to_string(id);

  // Through société A's URLs.
  for (const char* action : {"ceder", "mettre-au-rebut", "sortie-manuelle", "supprimer", "modifier-form"})
    poster(base + "/" + fb + "/" + action, vente());
  for (const char* action : {"annuler-sortie", "annuler-sortie-manuelle"}) poster(base + "/" + fb + "/" + action, {});
  EXPECT_EQ(c.get(base + "/" + fb + "/modifier-page").statut == 200, false);
  // Through the script endpoints, naming B's société, card, account or year.
  struct Cas {
    std::string chemin, corps;
    // When false, the refusal is read in the JSON body as success false, so that body must parse;
    // when true, the body may be of another kind.
    bool refuse_au_statut;  // refused by a status other than 200
  };
  // The second fiches-compte case names A's société with B's account: the access check on the
  // société passes, and the account lookup has to refuse by itself.
  const Cas cas[] = {
      {"/api/immo/" + fb + "/vnc-preview", R"({"date_ref": "2025-06-30"})", true},
      {"/api/immo/" + fb + "/tableau/valider", R"({"annuites": {"2025": 1}})", true},
      {"/api/immo/compte-amort", R"({"societe_id": )" + s_b + R"(, "compte_immo_id": )" + k_b + "}", true},
      {"/api/immo/fiches-compte", R"({"societe_id": )" + s_b + R"(, "compte_id": )" + k_b + "}", true},
      {"/api/immo/fiches-compte", R"({"societe_id": )" + s_a + R"(, "compte_id": )" + k_b + "}", false},
      {"/api/immo/synthese-selection", R"({"societe_id": )" + s_b + R"(, "compte_ids": [)" + k_b + "]}", true},
      {"/api/immo/preview-tableau", R"({"societe_id": )" + s_b + R"(, "date_acquisition": "2024-01-01", "duree": 5, "valeur_origine": 100})", false},
  };
  // The JSON card endpoints of A's URLs never reach B's account or card.
  const std::string fiche_json = R"({"reference": "X", "designation": "X", "date_acquisition": "2024-01-01",
                                     "valeur_origine": 1, "compte_immo_id": )" + k_b + "}";
  EXPECT_EQ(nlohmann::json::parse(poster_json(base + "/ajouter", fiche_json).corps)["success"], false);
  EXPECT_EQ(poster_json(base + "/" + fb + "/modifier", fiche_json).statut, 404);
  for (const auto& k : cas) {
    auto r = poster_json(k.chemin, k.corps);
    if (k.refuse_au_statut) EXPECT_NE(r.statut, 200) << k.chemin << " " << r.corps;
    else EXPECT_EQ(nlohmann::json::parse(r.corps)["success"], false) << k.chemin << " " << r.corps;
    EXPECT_EQ(r.corps.find("Photocopieur"), std::string::npos);
  }
  // A's synthesis given B's account and year reads nothing of them.
  auto r = poster_json("/api/immo/synthese-selection", R"({"societe_id": )" + s_a + R"(, "compte_ids": [)" + k_b +
                                                             R"(], "exercice_id": )" + std::to_string(ex_b) + "}");
  EXPECT_EQ(nlohmann::json::parse(r.corps)["fiches"]["acquisitions"], 0.0) << r.corps;
  // B's year as the reports' reference falls back to A's own; B's register is not served.
  auto x = c.get(base + "/exporter?format=pdf&ref_exercice_id=" + std::to_string(ex_b));
  // The file name carries the end of the year used: 31 December 2024 shows A's year was taken,
  // where B's would have given 20301231.
  EXPECT_NE(x.entetes.valeur("Content-Disposition").find("_20241231.pdf"), std::string::npos);
  EXPECT_NE(c.get("/societes/" + s_b + "/immo/exporter").type_contenu, "application/pdf");
  EXPECT_NE(c.get("/societes/" + s_b + "/immo").statut, 200);
  poster("/societes/" + s_b + "/immo/generer-dotations", {});

  // Compared after the last request, so a single check covers the whole series of attempts,
  // including the run asked on B's own URL.
  EXPECT_EQ(instantane(), avant);
  // Asking for the depreciation account of 24420000 could have created 28442000 in B, since that
  // endpoint makes missing accounts for a société the user may open.
  EXPECT_EQ(de_la_societe("SELECT COUNT(*) FROM comptes WHERE societe_id = ? AND numero LIKE '28%'", sb), 0);
}

}  // namespace

namespace {

// The scenarios are the functions immo_test.cpp runs on the desktop files; each receives this
// fixture, so a change to one of them must hold on both databases.
TEST_F(ImmoEnLigne, SaisiesDesFiches) { saisies_immo::formulaires_de_fiche(*this); }
TEST_F(ImmoEnLigne, SaisiesDesScripts) { saisies_immo::fiches_par_script(*this); }
TEST_F(ImmoEnLigne, SaisiesDeLApercu) { saisies_immo::apercu_du_tableau(*this); }
TEST_F(ImmoEnLigne, SaisiesDesAnnuitesEtDeLaCession) { saisies_immo::annuites_et_cession(*this); }
TEST_F(ImmoEnLigne, PageDeLaFiche) { saisies_immo::page_de_la_fiche(*this); }
TEST_F(ImmoEnLigne, CessionApresLaDotationDeSonAnnee) { cession_dotee::cession_apres_la_dotation_de_l_annee(*this); }
TEST_F(ImmoEnLigne, CessionDansUneDotationGroupee) { cession_dotee::dotation_groupee(*this); }

}  // namespace
