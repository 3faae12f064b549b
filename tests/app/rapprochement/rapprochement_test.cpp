// The bank reconciliation over HTTP, on the desktop files and on the on-line database: the page,
// pointing and unpointing, closings and their cancellation, on the books of a bank journal with
// an opening balance; another cabinet's société and rows stay out of reach.
#include "app/models_societe/cloture.hpp"
#include "app/comptabilite/exercices.hpp"
#include "app/comptabilite/tresorerie.hpp"
#include "tests/app/plan_comptable/outils_plan.hpp"
#include "tests/app/saisie/outils_saisie.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

// Parameter: on-line (true) or desktop (false).
struct RapprochementHttp : ::testing::WithParamInterface<bool>, AvecPostgres, SaisieTest {
  int64_t bnk = 0, c521 = 0;
  std::vector<std::string> refs;  // the four BNK movements, in date order

  RapprochementHttp() : SaisieTest(GetParam() ? pg.surcharges() : json::object()) {
    bnk = journaux.at("BNK");
    c521 = comptes.at("521");
    valider_ok(ecriture("AN", "2024-01-01", {ligne("521", 1000000, nullptr), ligne("401", nullptr, 1000000)}));
    for (const auto& [date, montant] : std::vector<std::pair<std::string, long>>{
             {"2024-03-05", 500000}, {"2024-03-12", -200000}, {"2024-03-20", -15000}, {"2024-04-02", 80000}}) {
      auto id = valider_ok(montant > 0
                               ? ecriture("BNK", date, {ligne("521", montant, nullptr), ligne("701", nullptr, montant)})
                               : ecriture("BNK", date, {ligne("601", -montant, nullptr), ligne("521", nullptr, -montant)}));
      refs.push_back("L-" + std::to_string(base().scalaire<int64_t>(
                                "SELECT id FROM ecriture_lignes WHERE ecriture_id = ? AND compte_id = ?", {id, c521})));
    }
  }

  json poster_api(const std::string& chemin, const json& corps, int statut = 200) {
    auto r = client.post_json(chemin, corps);
    EXPECT_EQ(r.statut, statut) << chemin << " " << r.corps;
    return json::parse(r.corps, nullptr, false);
  }
  json pointer(const json& refs_a_pointer, const std::string& date = "2024-03-31") {
    return poster_api("/api/rapprochement/pointer",
                      {{"societe_id", sid}, {"compte_id", c521}, {"refs", refs_a_pointer}, {"date_pointage", date}});
  }
  json depointer(const json& refs_a_retirer) {
    return poster_api("/api/rapprochement/depointer", {{"societe_id", sid}, {"refs", refs_a_retirer}});
  }
  json valider_arrete(const std::string& date, const json& solde) {
    return poster_api("/api/rapprochement/valider",
                      {{"societe_id", sid}, {"journal_id", bnk}, {"date_arrete", date}, {"solde_releve", solde}});
  }
  // Everything the reconciliation writes, to show that a refusal changed nothing.
  std::string empreinte() {
    std::string e;
    for (const auto& l : base().lignes(
             "SELECT CAST(id AS TEXT), CAST(compte_id AS TEXT), CAST(ligne_id AS TEXT), CAST(ecriture_id AS TEXT), "
             "CAST(date_pointage AS TEXT), CAST(rapprochement_id AS TEXT) FROM pointage_lignes ORDER BY id"))
      for (std::size_t i = 0; i < l.taille(); ++i) e += l[i].comme<std::optional<std::string>>().value_or("-") + ",";
    e += "|";
    for (const auto& l : base().lignes("SELECT CAST(id AS TEXT), CAST(date_arrete AS TEXT), CAST(solde_releve AS TEXT), "
                                       "CAST(ecart AS TEXT) FROM rapprochements_bancaires ORDER BY id"))
      for (std::size_t i = 0; i < l.taille(); ++i) e += l[i].comme<std::string>() + ",";
    return e;
  }
  std::string erreur(const json& j) { return j.value("error", std::string("<succès>")); }
  void SetUp() override {
    if (GetParam()) SORVANE_EXIGER_PG(pg);
  }
};

TEST_P(RapprochementHttp, ExempleCompletAuCentime) {
  // The state at 31/03: the opening counts in the book balance, never as a movement.
  auto etat = construire_etat_rapprochement(base(), sid, c521, std::chrono::year{2024} / 3 / 31, bnk);
  EXPECT_EQ(etat.solde_comptable, *Montant::lire("1285000.00"));
  EXPECT_EQ(etat.non_pointees.size(), 3u);

  EXPECT_EQ(pointer({refs[0], refs[1]}), (json{{"success", true}, {"pointes", 2}}));
  EXPECT_EQ(pointer({refs[0], refs[1]}), (json{{"success", true}, {"pointes", 0}}));
  etat = construire_etat_rapprochement(base(), sid, c521, std::chrono::year{2024} / 3 / 31, bnk);
  EXPECT_EQ(etat.solde_pointe.texte(), "300000.00");
  EXPECT_EQ(etat.solde_non_pointe.texte(), "-15000.00");

  // The payment of 15 000,00 not pointed: the statement must show the book balance without it.
  auto avant = empreinte();
  EXPECT_EQ(erreur(valider_arrete("2024-03-31", 1285000)),
            "L'écart (-15\u00a0000,00) doit être nul pour valider le rapprochement.");
  EXPECT_EQ(empreinte(), avant);
  EXPECT_EQ(pointer({refs[2]})["pointes"], 1);
  avant = empreinte();
  EXPECT_EQ(erreur(valider_arrete("2024-03-31", 1300000)),
            "L'écart (15\u00a0000,00) doit être nul pour valider le rapprochement.");
  EXPECT_EQ(erreur(valider_arrete("2024-03-31", "1285000.005")),
            "L'écart (0,01) doit être nul pour valider le rapprochement.");
  EXPECT_EQ(empreinte(), avant);

  auto ok = valider_arrete("2024-03-31", 1285000);
  ASSERT_TRUE(ok.value("success", false)) << ok.dump();
  EXPECT_EQ(ok["ecart"], 0.0);
  EXPECT_EQ(ok["equilibre"], true);
  const int64_t mars = ok["rapprochement_id"];
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM pointage_lignes WHERE rapprochement_id = ?", {mars}), 3);

  avant = empreinte();
  EXPECT_EQ(depointer({refs[0]}), (json{{"success", true}, {"depointes", 0}}));
  EXPECT_EQ(erreur(valider_arrete("2024-03-31", "abc")), "Cette date a déjà été validée pour ce compte.");
  EXPECT_EQ(erreur(valider_arrete("2024-04-30", 1285000)), "Aucune opération pointée à valider sur cette période.");
  EXPECT_EQ(empreinte(), avant);

  pointer({refs[3]}, "2024-04-30");
  auto avril = valider_arrete("2024-04-30", "1365000");
  ASSERT_TRUE(avril.value("success", false)) << avril.dump();

  avant = empreinte();
  EXPECT_EQ(erreur(poster_api("/api/rapprochement/annuler/" + std::to_string(mars), json::object())),
            "Seul le dernier rapprochement validé peut être annulé.");
  EXPECT_EQ(empreinte(), avant);
  EXPECT_EQ(poster_api("/api/rapprochement/annuler/" + std::to_string(avril["rapprochement_id"].get<int64_t>()),
                       json::object()),
            (json{{"success", true}}));
  // April's pointing is open again, March's stays frozen.
  EXPECT_EQ(depointer({refs[3], refs[0]}), (json{{"success", true}, {"depointes", 1}}));

  auto liste = client.get("/api/rapprochement/arretes/" + std::to_string(sid) + "/" + std::to_string(bnk));
  auto arretes = json::parse(liste.corps)["arretes"];
  ASSERT_EQ(arretes.size(), 1u);
  EXPECT_EQ(arretes[0]["date_arrete_fr"], "31/03/2024");
  EXPECT_EQ(arretes[0]["solde_comptable"], 1285000.0);
}

TEST_P(RapprochementHttp, SoldeDeLExerciceQuiContientLaDate) {
  // 2024 is closed into 2025: its opening entry carries the bank's 1 365 000,00, then a payment.
  choisir_exercice(client, ex2025);
  valider_ok(ecriture("AN", "2025-01-01", {ligne("521", 1365000, nullptr), ligne("401", nullptr, 1365000)}));
  auto paiement = valider_ok(ecriture("BNK", "2025-03-10", {ligne("601", "50000.40", nullptr), ligne("521", nullptr, "50000.40")}));
  base().executer("UPDATE exercices SET est_cloture = ? WHERE id = ?", {true, ex2024});
  auto solde = [&](const std::string& date) {
    return construire_etat_rapprochement(base(), sid, c521, *db::texte_vers_date(date), bnk).solde_comptable.texte();
  };
  struct Cas {
    std::string date, attendu;
  };
  for (const auto& [date, attendu] : std::vector<Cas>{
           {"2024-03-31", "1285000.00"},   // the first year starts from its typed opening entry
           {"2024-12-31", "1365000.00"},
           {"2025-01-01", "1365000.00"},   // the new year's opening alone, never the old year again
           {"2025-12-31", "1314999.60"},
           {"2026-06-30", "314999.60"},    // outside every year: the movements, no opening
       })
    EXPECT_EQ(solde(date), attendu) << date;

  // With every movement pointed, the true statement balance is accepted.
  std::vector<std::string> tout = refs;
  tout.push_back("L-" + std::to_string(base().scalaire<int64_t>(
                            "SELECT id FROM ecriture_lignes WHERE ecriture_id = ? AND compte_id = ?", {paiement, c521})));
  pointer(tout, "2025-12-31");
  EXPECT_EQ(erreur(valider_arrete("2025-12-31", "1314999.61")), "L'écart (0,01) doit être nul pour valider le rapprochement.");
  auto ok = valider_arrete("2025-12-31", "1314999.60");
  EXPECT_TRUE(ok.value("success", false)) << ok.dump();
}

TEST_P(RapprochementHttp, ExerciceSansOuverture) {
  // 2025 not yet opened from 2024: the year's own movements, nothing carried.
  choisir_exercice(client, ex2025);
  valider_ok(ecriture("BNK", "2025-02-01", {ligne("521", 70000, nullptr), ligne("701", nullptr, 70000)}));
  EXPECT_EQ(construire_etat_rapprochement(base(), sid, c521, std::chrono::year{2025} / 6 / 30, bnk).solde_comptable.texte(),
            "70000.00");
}

// A société taken over in 2024: the bank's opening balance and a transfer from the cash through
// 585 were typed on OD before the bank journal was set up, then the bank journal holds a cheque
// and a receipt. The book balance is the account's, every journal together; January is validated
// with the cheque not yet cashed, which February takes up, points and validates.
TEST_P(RapprochementHttp, RepriseEtChequeEnSuspens) {
  comptes["522"] = base().inserer("INSERT INTO comptes (societe_id, numero, libelle, est_actif) VALUES (?, '52200000', 'Banque reprise', ?)",
                                  {sid, true});
  comptes["101"] = base().inserer("INSERT INTO comptes (societe_id, numero, libelle, est_actif) VALUES (?, '10100000', 'Capital', ?)",
                                  {sid, true});
  auto ref = [&](int64_t ecriture_id) {
    return "L-" + std::to_string(base().scalaire<int64_t>(
                      "SELECT id FROM ecriture_lignes WHERE ecriture_id = ? AND compte_id = ?", {ecriture_id, comptes.at("522")}));
  };
  const auto ouverture = valider_ok(ecriture("OD", "2024-01-01", {ligne("522", "3900000", nullptr, "Reprise du solde bancaire"),
                                                                 ligne("101", nullptr, "3900000")}));
  valider_ok(ecriture("OD", "2024-01-15", {ligne("585", 300000, nullptr), ligne("571", nullptr, 300000)}));
  const auto virement = valider_ok(ecriture("OD", "2024-01-16", {ligne("522", 300000, nullptr, "Virement de la caisse"),
                                                                 ligne("585", nullptr, 300000)}));
  const int64_t bq2 = journal("BQ2", "Banque reprise", "banque", comptes.at("522"));
  const auto cheque = valider_ok(ecriture("BQ2", "2024-01-20", {ligne("601", 1000000, nullptr),
                                                                ligne("522", nullptr, 1000000, "Chèque 0012 Fournisseur")}));
  const auto recette = valider_ok(ecriture("BQ2", "2024-01-25", {ligne("522", 179200, nullptr, "Remise client"),
                                                                 ligne("701", nullptr, 179200)}));
  auto valider_bq2 = [&](const std::string& date, const json& solde) {
    return poster_api("/api/rapprochement/valider",
                      {{"societe_id", sid}, {"journal_id", bq2}, {"date_arrete", date}, {"solde_releve", solde}});
  };
  auto pointer_bq2 = [&](const json& refs_a_pointer, const std::string& date) {
    return poster_api("/api/rapprochement/pointer",
                      {{"societe_id", sid}, {"compte_id", comptes.at("522")}, {"refs", refs_a_pointer}, {"date_pointage", date}});
  };
  const std::string page = "/societes/" + std::to_string(sid) + "/rapprochement?journal_id=" + std::to_string(bq2) + "&search=1&date_fin=";

  // Every journal's lines are offered, and the book balance is 3 900 000 + 300 000 − 1 000 000
  // + 179 200, not the bank journal's −820 800,00.
  auto r = client.get(page + "2024-01-31");
  ASSERT_EQ(r.statut, 200) << r.corps;
  EXPECT_NE(r.corps.find("id=\"sv-solde-comptable\">3\u00a0379\u00a0200,00<"), std::string::npos);
  EXPECT_EQ(r.corps.find("820\u00a0800,00"), std::string::npos);
  EXPECT_NE(r.corps.find("Opérations non pointées (4)"), std::string::npos);
  for (const auto* libelle : {"Reprise du solde bancaire", "Virement de la caisse", "Chèque 0012 Fournisseur", "Remise client"})
    EXPECT_NE(r.corps.find(libelle), std::string::npos) << libelle;

  // January: the cheque is not on the statement, which shows 4 379 200,00.
  EXPECT_EQ(pointer_bq2({ref(ouverture), ref(virement), ref(recette)}, "2024-01-31")["pointes"], 3);
  r = client.get(page + "2024-01-31");
  for (const auto* attendu : {"id=\"sv-debits-non-pointes\">0,00<", "id=\"sv-credits-non-pointes\">1\u00a0000\u00a0000,00<",
                              "id=\"sv-solde-rapproche\">4\u00a0379\u00a0200,00<", "data-rapproche=\"437920000\""})
    EXPECT_NE(r.corps.find(attendu), std::string::npos) << attendu;
  const auto avant = empreinte();
  // The book balance typed as the statement's: the cheque makes the gap.
  EXPECT_EQ(erreur(valider_bq2("2024-01-31", "3 379 200,00")),
            "L'écart (-1\u00a0000\u00a0000,00) doit être nul pour valider le rapprochement.");
  EXPECT_EQ(empreinte(), avant);
  auto janvier = valider_bq2("2024-01-31", "4 379 200,00");
  ASSERT_TRUE(janvier.value("success", false)) << janvier.dump();
  EXPECT_EQ(janvier["suspens"], 1);
  const int64_t id_janvier = janvier["rapprochement_id"];
  auto arrete = db::charger<RapprochementBancaire>(base(), portee(), id_janvier);
  ASSERT_TRUE(arrete);
  EXPECT_EQ(arrete->solde_comptable.texte(), "3379200.00");
  EXPECT_EQ(arrete->solde_releve.texte(), "4379200.00");
  EXPECT_EQ(arrete->ecart.texte(), "0.00");
  auto suspens = suspens_du_rapprochement(base(), sid, id_janvier);
  ASSERT_EQ(suspens.size(), 1u);
  EXPECT_EQ(suspens[0].ref, ref(cheque));
  EXPECT_EQ(suspens[0].montant.texte(), "-1000000.00");
  EXPECT_EQ(suspens[0].libelle, "Chèque 0012 Fournisseur");
  // The validated state lists the cheque outstanding.
  r = client.get(page + "2024-01-31");
  EXPECT_NE(r.corps.find("Rapprochement validé au 31/01/2024"), std::string::npos);
  EXPECT_NE(r.corps.find("solde rapproché 4\u00a0379\u00a0200,00 ; solde du relevé 4\u00a0379\u00a0200,00 ; 1 opération(s) en suspens"),
            std::string::npos);

  // February starts from January's outstanding cheque; bank charges of 12 500,50.
  const auto frais = valider_ok(ecriture("BQ2", "2024-02-05", {ligne("601", "12500.50", nullptr), ligne("522", nullptr, "12500.50", "Frais")}));
  r = client.get(page + "2024-02-29");
  EXPECT_NE(r.corps.find("Dernier rapprochement validé au 31/01/2024 : solde du relevé 4\u00a0379\u00a0200,00, 1 opération(s) laissée(s) en suspens (-1\u00a0000\u00a0000,00)"),
            std::string::npos);
  EXPECT_NE(r.corps.find("En suspens au 31/01/2024"), std::string::npos);
  EXPECT_NE(r.corps.find("id=\"sv-solde-comptable\">3\u00a0366\u00a0699,50<"), std::string::npos);
  EXPECT_NE(r.corps.find("Opérations non pointées (2)"), std::string::npos);
  EXPECT_EQ(pointer_bq2({ref(cheque), ref(frais)}, "2024-02-29")["pointes"], 2);
  EXPECT_EQ(erreur(valider_bq2("2024-02-29", "4 366 699,50")),
            "L'écart (1\u00a0000\u00a0000,00) doit être nul pour valider le rapprochement.");
  auto fevrier = valider_bq2("2024-02-29", "3 366 699,50");
  ASSERT_TRUE(fevrier.value("success", false)) << fevrier.dump();
  EXPECT_EQ(fevrier["suspens"], 0);
  EXPECT_TRUE(suspens_du_rapprochement(base(), sid, fevrier["rapprochement_id"].get<int64_t>()).empty());
  // Nothing left outstanding: the next month's page says no word of outstanding operations.
  r = client.get(page + "2024-03-31");
  EXPECT_NE(r.corps.find("Dernier rapprochement validé au 29/02/2024 : solde du relevé 3\u00a0366\u00a0699,50.</div>"),
            std::string::npos);
  EXPECT_EQ(r.corps.find("laissée(s) en suspens"), std::string::npos);

  // January's report keeps the cheque outstanding, though February has reconciled it since.
  Dossier d;
  auto texte = texte_pdf(d, client.get("/api/rapprochement/export-pdf/" + std::to_string(id_janvier)).corps);
  if (!texte.empty()) {
    for (const auto* attendu : {"Solde comptable au 31/01/2024", "Crédits non pointés (à ajouter)", "Solde rapproché",
                                "4 379 200", "Chèque 0012 Fournisseur", "Total (1 opération(s))", "Total (3 opération(s))"})
      EXPECT_NE(texte.find(attendu), std::string::npos) << attendu << "\n" << texte;
    auto i = texte.find("Opérations non rapprochées à cette date");
    ASSERT_NE(i, std::string::npos) << texte;
    EXPECT_NE(texte.find("Chèque 0012 Fournisseur", i), std::string::npos);
    EXPECT_EQ(texte.find("Frais"), std::string::npos);
  }

  // Cancelling both closings takes their lists of outstanding movements with them.
  for (int64_t id : {fevrier["rapprochement_id"].get<int64_t>(), id_janvier})
    EXPECT_EQ(poster_api("/api/rapprochement/annuler/" + std::to_string(id), json::object()), (json{{"success", true}}));
  EXPECT_EQ(nb("rapprochement_suspens"), 0);
}

// A firm taken over from another system: its balance imported in RBAL is where the first
// reconciliation starts, as an opening in AN is, not an operation to point.
TEST_P(RapprochementHttp, LaRepriseEnRbalOuvreLePremierRapprochement) {
  comptes["522"] = base().inserer("INSERT INTO comptes (societe_id, numero, libelle, est_actif) VALUES (?, '52200000', 'Banque reprise', ?)",
                                  {sid, true});
  comptes["101"] = base().inserer("INSERT INTO comptes (societe_id, numero, libelle, est_actif) VALUES (?, '10100000', 'Capital', ?)",
                                  {sid, true});
  journal("RBAL", "Reprise de balance", "operations_diverses");
  valider_ok(ecriture("RBAL", "2024-01-01", {ligne("522", "8500000", nullptr, "Reprise balance au 01/01/2024"),
                                             ligne("101", nullptr, "8500000")}));
  const auto cheque = valider_ok(ecriture("OD", "2024-01-20", {ligne("601", 1000000, nullptr), ligne("522", nullptr, 1000000, "Chèque 0042")}));
  const int64_t bq2 = journal("BQ2", "Banque reprise", "banque", comptes.at("522"));
  const std::string page = "/societes/" + std::to_string(sid) + "/rapprochement?journal_id=" + std::to_string(bq2) +
                           "&search=1&date_fin=2024-01-31";
  auto r = client.get(page);
  ASSERT_EQ(r.statut, 200) << r.corps;
  EXPECT_NE(r.corps.find("id=\"sv-solde-comptable\">7\u00a0500\u00a0000,00<"), std::string::npos);
  EXPECT_NE(r.corps.find("Opérations non pointées (1)"), std::string::npos);
  EXPECT_EQ(r.corps.find("Reprise balance au 01/01/2024"), std::string::npos);
  const std::string ref = "L-" + std::to_string(base().scalaire<int64_t>(
                                     "SELECT id FROM ecriture_lignes WHERE ecriture_id = ? AND compte_id = ?", {cheque, comptes.at("522")}));
  EXPECT_EQ(poster_api("/api/rapprochement/pointer", {{"societe_id", sid}, {"compte_id", comptes.at("522")}, {"refs", {ref}},
                                                      {"date_pointage", "2024-01-31"}})["pointes"], 1);
  auto ok = poster_api("/api/rapprochement/valider",
                       {{"societe_id", sid}, {"journal_id", bq2}, {"date_arrete", "2024-01-31"}, {"solde_releve", "7 500 000,00"}});
  ASSERT_TRUE(ok.value("success", false)) << ok.dump();
  EXPECT_EQ(ok["ecart"], 0.0);
}

TEST_P(RapprochementHttp, EcartAuCentimePres) {
  pointer({refs[0], refs[1], refs[2]});
  // Each accepted balance is cancelled again so the next one meets the same state. The gap is
  // judged on the typed value, exactly: half a centime either way is refused.
  for (const auto& [solde, accepte] : std::vector<std::pair<json, bool>>{{"1285000.004", true},
                                                                         {"1285000.005", false},
                                                                         {"1284999.995", false},
                                                                         {"1284999,996", true},
                                                                         {1285000, true},
                                                                         {1285000.0049, true},
                                                                         {"1285000,00", true},
                                                                         {"1 285 000", true},
                                                                         {"1\u00a0285\u00a0000,00", true},
                                                                         {"12850.00004e2", false},
                                                                         {"1e400", false},
                                                                         {"nan", false},
                                                                         {"1.285.000", false},
                                                                         {true, false},
                                                                         {json::array(), false}}) {
    auto j = valider_arrete("2024-03-31", solde);
    EXPECT_EQ(j.value("success", false), accepte) << solde << " " << j.dump();
    if (j.value("success", false)) {
      auto arrete = db::premier<RapprochementBancaire>(base(), portee());
      ASSERT_TRUE(arrete);
      EXPECT_EQ(arrete->solde_releve.texte(), "1285000.00");
      poster_api("/api/rapprochement/annuler/" + std::to_string(j["rapprochement_id"].get<int64_t>()), json::object());
    }
  }
  auto avant = empreinte();
  for (const auto& [illisible, pourquoi] : std::vector<std::pair<json, std::string>>{
           {"1e400", ", caractère non numérique « e »"},
           {"nan", ", caractère non numérique « n »"},
           {"12 kF", ", caractère non numérique « k »"},
           {json::array(), ""}})
    EXPECT_EQ(erreur(valider_arrete("2024-03-31", illisible)),
              "Solde du relevé : montant illisible" + pourquoi + " (exemple : 1 250 000,50).")
        << illisible;
  EXPECT_EQ(erreur(valider_arrete("2024-03-31", "100000000000000000000")),
            "Solde du relevé : montant hors limites (de -9\u00a0999\u00a0999\u00a0999\u00a0999,99 à "
            "9\u00a0999\u00a0999\u00a0999\u00a0999,99).");
  EXPECT_EQ(erreur(valider_arrete("2024-03-31", 100)),
            "L'écart (-1\u00a0284\u00a0900,00) doit être nul pour valider le rapprochement.");
  EXPECT_EQ(empreinte(), avant);
  EXPECT_EQ(erreur(valider_arrete("", 0)), "Date de fin de pointage manquante");
  EXPECT_EQ(erreur(valider_arrete("31/03/2024", 0)), "Date invalide");
  EXPECT_EQ(erreur(valider_arrete("2024-02-30", 0)), "Date invalide");
  EXPECT_EQ(erreur(poster_api("/api/rapprochement/valider",
                              {{"societe_id", sid}, {"journal_id", journaux.at("OD")}, {"date_arrete", "2024-03-31"}})),
            "Journal de trésorerie invalide");
  // Nothing new pointed since the last closing.
  ASSERT_TRUE(valider_arrete("2024-03-31", 1285000).value("success", false));
  EXPECT_EQ(erreur(valider_arrete("2024-03-25", 1285000)), "Aucune opération pointée à valider sur cette période.");
}

TEST_P(RapprochementHttp, ReferencesPointees) {
  // Unrecognised references, twice the same, an opening line, a line of another account.
  auto an = base().scalaire<int64_t>("SELECT l.id FROM ecriture_lignes l JOIN ecritures e ON e.id = l.ecriture_id "
                                     "JOIN journaux j ON j.id = e.journal_id WHERE j.code = 'AN' AND l.compte_id = ?",
                                     {c521});
  auto autre = base().scalaire<int64_t>("SELECT id FROM ecriture_lignes WHERE compte_id = ? LIMIT 1", {comptes.at("701")});
  EXPECT_EQ(pointer({"", "X-1", "l-1", "L-", "L-abc", "L1", "L-" + std::to_string(an), "L-" + std::to_string(autre),
                     refs[0], refs[0], "L-999999"})["pointes"],
            1);
  EXPECT_EQ(pointer(json::array())["pointes"], 0);
  EXPECT_EQ(poster_api("/api/rapprochement/pointer", {{"societe_id", sid}, {"compte_id", 999999}, {"refs", {refs[1]}}}),
            (json{{"success", false}, {"error", "Compte introuvable"}}));
  // An unreadable pointing date gives today.
  pointer({refs[1]}, "31/03/2024");
  EXPECT_EQ(base().scalaire<std::string>("SELECT date_pointage FROM pointage_lignes WHERE ligne_id = ?",
                                         {std::stoll(refs[1].substr(2))}),
            db::date_vers_texte(aujourdhui_local()));
  EXPECT_EQ(depointer({refs[0], refs[0], refs[2], "E-1"})["depointes"], 1);
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM pointage_lignes"), 1);
}

TEST_P(RapprochementHttp, AutreSocieteInconnue) {
  pointer({refs[0]});
  auto avant = empreinte();
  for (const auto& chemin : {"/api/rapprochement/pointer", "/api/rapprochement/depointer", "/api/rapprochement/valider"}) {
    auto r = client.post_json(chemin, {{"societe_id", sid + 1}, {"compte_id", c521}, {"journal_id", bnk},
                                       {"refs", {refs[0], refs[1]}}, {"date_arrete", "2024-03-31"}});
    EXPECT_EQ(r.statut, 404) << chemin;
  }
  EXPECT_EQ(client.post_json("/api/rapprochement/annuler/999", json::object()).statut, 404);
  EXPECT_EQ(empreinte(), avant);
}

TEST_P(RapprochementHttp, Page) {
  const int64_t bq2 = journal("BQ2", "Banque sans compte", "banque");
  journal("CAI", "Caisse", "caisse", comptes.at("571"));
  const std::string url = "/societes/" + std::to_string(sid) + "/rapprochement";
  auto r = client.get(url);
  ASSERT_EQ(r.statut, 200) << r.corps;
  EXPECT_NE(r.corps.find("BNK — Banque"), std::string::npos);
  // The bank journal without its account is not offered, but named with the way to bind it.
  EXPECT_EQ(r.corps.find("BQ2 — "), std::string::npos);
  EXPECT_NE(r.corps.find("Journal BQ2 : aucun compte de banque lié — <a class=\"alert-link\" href=\"/societes/" +
                         std::to_string(sid) + "/journaux#journal-" + std::to_string(bq2) + "\">Modifier le journal</a>"),
            std::string::npos);
  EXPECT_EQ(r.corps.find("CAI"), std::string::npos);
  EXPECT_EQ(r.corps.find("sv-rapprochement"), std::string::npos);

  pointer({refs[0]});
  r = client.get(url + "?journal_id=" + std::to_string(bnk) + "&search=1&date_fin=2024-03-31");
  ASSERT_EQ(r.statut, 200);
  // Book balance, the unpointed credits (two payments) and the balance the statement must show.
  for (const auto* attendu : {"1\u00a0285\u00a0000,00", "500\u00a0000,00", ">215\u00a0000,00<", ">1\u00a0500\u00a0000,00<",
                              "Opérations non pointées (2)", "data-rapproche=\"150000000\""})
    EXPECT_NE(r.corps.find(attendu), std::string::npos) << attendu;
  // The statement balance field starts at the book balance, written as the reader takes it back.
  EXPECT_NE(r.corps.find("id=\"sv-solde-releve\" inputmode=\"decimal\" value=\"1\u00a0285\u00a0000,00\""), std::string::npos);
  EXPECT_EQ(r.corps.find("80\u00a0000,00"), std::string::npos);  // after the end date
  // Without search, or with a journal id that is no number: no state.
  for (const auto& q : {"?journal_id=" + std::to_string(bnk) + "&search=oui", std::string("?journal_id=abc&search=1")}) {
    r = client.get(url + q);
    ASSERT_EQ(r.statut, 200);
    EXPECT_EQ(r.corps.find("sv-rapprochement"), std::string::npos) << q;
  }
}

TEST_P(RapprochementHttp, PageParPagesDeCinqCents) {
  base().commencer();
  for (int i = 0; i < 501; ++i) {
    Ecriture e;
    e.societe_id = sid;
    e.exercice_id = ex2024;
    e.journal_id = bnk;
    e.date_ecriture = std::chrono::year{2024} / 5 / 10;
    e.libelle = "Remise " + std::to_string(i);
    std::vector<EcritureLigne> ls(2);
    ls[0].libelle = ls[1].libelle = e.libelle;
    ls[0].compte_id = c521;
    ls[0].debit = Montant::depuis_centimes(100);
    ls[1].compte_id = comptes.at("701");
    ls[1].credit = Montant::depuis_centimes(100);
    ASSERT_TRUE(creer_ecriture(base(), portee(), e, ls).ok);
  }
  base().valider();
  const std::string url = "/societes/" + std::to_string(sid) + "/rapprochement?journal_id=" + std::to_string(bnk) +
                          "&search=1&date_fin=2024-05-31";
  auto lignes = [](const std::string& corps) {
    std::size_t n = 0;
    for (auto i = corps.find("sv-ref-non\""); i != std::string::npos; i = corps.find("sv-ref-non\"", i + 1)) ++n;
    return n;
  };
  auto r = client.get(url);
  EXPECT_NE(r.corps.find("Opérations non pointées (505)"), std::string::npos);
  EXPECT_NE(r.corps.find("Page 1 / 2"), std::string::npos);
  EXPECT_EQ(lignes(r.corps), 500u);
  r = client.get(url + "&page=2");
  EXPECT_EQ(lignes(r.corps), 5u);
  EXPECT_NE(r.corps.find("Remise 500"), std::string::npos);
  // The balances stay whole: 1 285 000 + 80 000 + 501 × 1.
  EXPECT_NE(r.corps.find("1\u00a0365\u00a0501,00"), std::string::npos);
}

TEST_P(RapprochementHttp, EtatPdf) {
  pointer({refs[0], refs[1], refs[2]});
  auto ok = valider_arrete("2024-03-31", 1285000);
  ASSERT_TRUE(ok.value("success", false));
  const std::string url = "/api/rapprochement/export-pdf/" + std::to_string(ok["rapprochement_id"].get<int64_t>());
  auto r = client.get(url);
  ASSERT_EQ(r.statut, 200) << r.corps;
  EXPECT_EQ(r.type_contenu, "application/pdf");
  EXPECT_NE(r.entetes.valeur("Content-Disposition").find("rapprochement_BNK_20240331.pdf"), std::string::npos);
  Dossier d;
  auto texte = texte_pdf(d, r.corps);
  if (texte.empty()) GTEST_SKIP() << "qpdf ou pdftotext absent";
  for (const auto* attendu :
       {"ÉTAT DE RAPPROCHEMENT BANCAIRE AU 31/03/2024", "Solde comptable au 31/03/2024", "1 285 000",
        "Aucune opération non rapprochée.", "Total (3 opération(s))", "Journal BNK — Compte 52100000 — Banque"})
    EXPECT_NE(texte.find(attendu), std::string::npos) << attendu << "\n" << texte;
  // The counts of the synthesis: three pointed, none left.
  EXPECT_NE(texte.find("Opérations pointées"), std::string::npos);
  auto ligne_de = [&](const std::string& debut) {
    auto i = texte.find(debut);
    return i == std::string::npos ? std::string() : texte.substr(i, texte.find('\n', i) - i);
  };
  EXPECT_TRUE(ligne_de("Opérations pointées").ends_with(" 3")) << ligne_de("Opérations pointées");
  EXPECT_TRUE(ligne_de("Opérations non rapprochées ").ends_with(" 0")) << ligne_de("Opérations non rapprochées ");

  // Both sections left out: the synthesis only.
  texte = texte_pdf(d, client.get(url + "?pointees=0&non_pointees=0").corps);
  EXPECT_EQ(texte.find("Total ("), std::string::npos);
  EXPECT_EQ(texte.find("Aucune opération non rapprochée."), std::string::npos);
  EXPECT_NE(texte.find("Solde du relevé bancaire"), std::string::npos);
  EXPECT_EQ(client.get("/api/rapprochement/export-pdf/999").statut, 404);
}

// The cases that belong to the on-line service alone, registered there only.
struct RapprochementHttpEnLigne : RapprochementHttp {};

// Another cabinet's société with a closed reconciliation of its own: its id in a body, its
// movements, journal and closing named from the first société answer as unknown, and nothing of
// it changes. (Desktop files give every société its own numbering: only on-line do the ids of
// two sociétés differ.)
TEST_P(RapprochementHttpEnLigne, AutreCabinetIntouchable) {
  const int64_t cab_b = t.creer_cabinet("Cabinet B");
  const int64_t b = t.creer_societe(cab_b, "Société B");
  const auto pb = db::Portee::societe(b);
  const int64_t ex_b = base().scalaire<int64_t>("SELECT id FROM exercices WHERE societe_id = ?", {b});
  const int64_t c521_b = base().inserer("INSERT INTO comptes (societe_id, numero, libelle) VALUES (?, '52100000', 'Banque B')", {b});
  const int64_t c701_b = base().inserer("INSERT INTO comptes (societe_id, numero, libelle) VALUES (?, '70100000', 'Ventes B')", {b});
  const int64_t bnk_b = base().inserer(
      "INSERT INTO journaux (societe_id, code, libelle, type_journal, compte_id) VALUES (?, 'BNK', 'Banque B', 'banque', ?)",
      {b, c521_b});
  Ecriture e;
  e.societe_id = b;
  e.exercice_id = ex_b;
  e.journal_id = bnk_b;
  e.date_ecriture = std::chrono::year{2024} / 3 / 8;
  e.libelle = "Encaissement B";
  std::vector<EcritureLigne> ls(2);
  ls[0].compte_id = c521_b;
  ls[0].debit = Montant::depuis_centimes(4200000);
  ls[1].compte_id = c701_b;
  ls[1].credit = Montant::depuis_centimes(4200000);
  ASSERT_TRUE(creer_ecriture(base(), pb, e, ls).ok);
  const std::string ref_b = "L-" + std::to_string(ls[0].id);
  const int64_t arrete_b = base().inserer(
      "INSERT INTO rapprochements_bancaires (societe_id, journal_id, compte_id, date_arrete, solde_releve, solde_comptable, ecart) "
      "VALUES (?, ?, ?, '2024-02-29', 0, 0, 0)",
      {b, bnk_b, c521_b});
  base().executer("INSERT INTO pointage_lignes (societe_id, compte_id, ligne_id, date_pointage) VALUES (?, ?, ?, '2024-03-31')",
                  {b, c521_b, ls[0].id});
  auto lignes_de_b = [&] {
    std::string r;
    for (const auto& table : {"pointage_lignes", "rapprochements_bancaires", "ecriture_lignes"})
      for (const auto& l : base().lignes(std::string("SELECT to_jsonb(x)::text FROM ") + table + " x WHERE societe_id = ? ORDER BY id", {b}))
        r += l.get<std::string>(0) + "\n";
    return r;
  };
  const auto avant_b = lignes_de_b();
  const auto avant = empreinte();

  for (const auto& chemin : {"/api/rapprochement/pointer", "/api/rapprochement/depointer", "/api/rapprochement/valider"})
    EXPECT_EQ(client.post_json(chemin, {{"societe_id", b}, {"compte_id", c521_b}, {"journal_id", bnk_b},
                                        {"refs", {ref_b}}, {"date_arrete", "2024-03-31"}}).statut,
              404) << chemin;
  // B's references, account and journal under the first société's id.
  EXPECT_EQ(pointer({ref_b, "E-" + std::to_string(e.id)})["pointes"], 0);
  EXPECT_EQ(poster_api("/api/rapprochement/pointer", {{"societe_id", sid}, {"compte_id", c521_b}, {"refs", {ref_b}}}),
            (json{{"success", false}, {"error", "Compte introuvable"}}));
  EXPECT_EQ(depointer({ref_b})["depointes"], 0);
  EXPECT_EQ(erreur(poster_api("/api/rapprochement/valider", {{"societe_id", sid}, {"journal_id", bnk_b},
                                                             {"date_arrete", "2024-03-31"}, {"solde_releve", 42000}})),
            "Journal de trésorerie invalide");
  EXPECT_EQ(client.post_json("/api/rapprochement/annuler/" + std::to_string(arrete_b), json::object()).statut, 404);
  auto pdf = client.get("/api/rapprochement/export-pdf/" + std::to_string(arrete_b));
  EXPECT_EQ(pdf.statut, 404);
  auto liste = client.get("/api/rapprochement/arretes/" + std::to_string(sid) + "/" + std::to_string(bnk_b));
  EXPECT_EQ(liste.corps.find("2024-02-29"), std::string::npos);
  auto page = client.get("/societes/" + std::to_string(sid) + "/rapprochement?search=1&date_fin=2024-03-31&journal_id=" +
                         std::to_string(bnk_b));
  EXPECT_EQ(page.corps.find("Encaissement B"), std::string::npos);
  EXPECT_EQ(page.corps.find("Banque B"), std::string::npos);

  EXPECT_EQ(empreinte(), avant);
  EXPECT_EQ(lignes_de_b(), avant_b);
}

std::string nom_mode(const ::testing::TestParamInfo<bool>& i) { return i.param ? "EnLigne" : "Bureau"; }
INSTANTIATE_TEST_SUITE_P(Dialectes, RapprochementHttp, ::testing::Values(false, true), nom_mode);
INSTANTIATE_TEST_SUITE_P(Dialectes, RapprochementHttpEnLigne, ::testing::Values(true), nom_mode);

}  // namespace
