// Validated entries, on the desktop files and on the on-line database: the validation numbers
// follow the dates whatever the order of typing, every write path refuses a validated entry and
// offers its reversal (the database's triggers as well as the program's guard), the reversal and
// the correction write new drafts, a closing validates what is left, and the chain of hashes
// names the first entry changed by hand.

#include "app/comptabilite/validation_ecritures.hpp"
#include "app/models_societe/validation.hpp"
#include <openssl/evp.h>

#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "app/comptabilite/exercices.hpp"
#include "tests/app/imports/outils_imports.hpp"
#include "tests/app/revision/outils_consultation.hpp"
#include "tests/commun/outils.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

// Parameter: on-line (true) or desktop (false).
struct Validation : ::testing::WithParamInterface<bool>, AvecPostgres, ConsultationTest {
  Validation() : ConsultationTest(GetParam() ? pg.surcharges() : json::object()) {}
  void SetUp() override {
    if (GetParam()) SORVANE_EXIGER_PG(pg);
  }
  std::string url(const std::string& suite) { return "/societes/" + std::to_string(sid) + suite; }
  web::Reponse valider_jusqu_au(const std::string& date, const std::string& journal = "") {
    return client.post(url("/validation/valider"), {{"jusqu_au", date}, {"journal_id", journal}});
  }
  // The rows of 2024's FEC as a flat file, each cut into its fields (18 a row), the header left out.
  std::vector<std::vector<std::string>> lignes_fec() {
    auto r = client.post(url("/export-fec/generer"), {{"exercice_id", std::to_string(ex2024)}, {"format_export", "txt"}});
    EXPECT_EQ(r.statut, 200) << r.corps;
    std::istringstream in(membres(ImportsTest::contenu(r))["FEC_AB1234_20241231.txt"]);
    std::vector<std::vector<std::string>> lignes;
    std::string l;
    std::getline(in, l);
    while (std::getline(in, l)) {
      std::vector<std::string> champs;
      std::istringstream cl(l);
      for (std::string c; std::getline(cl, c, '\t');) champs.push_back(c);
      champs.resize(18);
      lignes.push_back(std::move(champs));
    }
    return lignes;
  }
  // Entry id → validation number (0 for a draft), in date then id order.
  std::vector<std::pair<std::string, int64_t>> numeros() {
    std::vector<std::pair<std::string, int64_t>> r;
    for (const auto& l : base().lignes("SELECT CAST(date_ecriture AS TEXT), COALESCE(numero_validation, 0) FROM ecritures "
                                       "WHERE societe_id = ? ORDER BY date_ecriture, id",
                                       {sid}))
      r.emplace_back(l.get<std::string>(0), l.get<int64_t>(1));
    return r;
  }
  ResultatIntegrite integrite() { return verifier_integrite(base(), sid); }
  // A page's text where a flash shows it: the apostrophes unescaped, up to the end of its alert.
  static std::string texte_de_page(std::string corps) {
    for (const std::string e : {"&#39;", "&apos;"})
      for (std::size_t i; (i = corps.find(e)) != std::string::npos;) corps.replace(i, e.size(), "'");
    const auto debut = corps.find("Les écritures de l'exercice");
    if (debut == std::string::npos) return corps;
    return corps.substr(0, corps.find('\n', debut));
  }
};

TEST_P(Validation, NumerosContinusDansLOrdreDesDates) {
  // Typed out of order, in two journals.
  ecr("601", "100.00", "401", "2024-03-15");
  ecr("601", "200.00", "401", "2024-01-10", "AC");
  ecr("601", "300.00", "401", "2024-02-20");
  ecr("601", "400.00", "401", "2024-05-01");
  ASSERT_EQ(valider_jusqu_au("2024-03-31").statut, 302);
  EXPECT_TRUE(flash_contient(client, "3 écriture(s) validée(s), numéros 1 à 3.")) << flashes(client).size();
  using V = std::vector<std::pair<std::string, int64_t>>;
  EXPECT_EQ(numeros(), (V{{"2024-01-10", 1}, {"2024-02-20", 2}, {"2024-03-15", 3}, {"2024-05-01", 0}}));
  // The validation's day is today's, and each validated entry carries its hash.
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM ecritures WHERE societe_id = ? AND numero_validation IS NOT "
                                     "NULL AND (date_validation IS NULL OR empreinte IS NULL OR LENGTH(empreinte) <> 64)",
                                     {sid}),
            0);

  // A later entry typed before an older draft; one journal first, then the others continue.
  ecr("601", "50.00", "401", "2024-04-02", "AC");
  ASSERT_EQ(valider_jusqu_au("2024-12-31", std::to_string(journaux.at("AC"))).statut, 302);
  ASSERT_EQ(valider_jusqu_au("2024-12-31").statut, 302);
  EXPECT_EQ(numeros(), (V{{"2024-01-10", 1}, {"2024-02-20", 2}, {"2024-03-15", 3}, {"2024-04-02", 4}, {"2024-05-01", 5}}));
  EXPECT_TRUE(integrite().ok) << integrite().message;

  // Nothing left: said so, nothing changes; a date that is none is refused with the field's label.
  ASSERT_EQ(valider_jusqu_au("2024-12-31").statut, 302);
  EXPECT_TRUE(flash_contient(client, "Aucune écriture en brouillard à valider jusqu'au 31/12/2024."));
  ASSERT_EQ(valider_jusqu_au("31 décembre").statut, 302);
  EXPECT_TRUE(flash_contient(client, "Jusqu'au : date invalide."));
}

TEST_P(Validation, ChaqueCheminRefuseUneEcritureValideeEtOffreLaContrePassation) {
  const int64_t e = ecr("601", "100.00", "401", "2024-03-15");
  const int64_t l601 = ligne_de(e, "601");
  ASSERT_EQ(valider_jusqu_au("2024-12-31").statut, 302);
  flashes(client);
  const std::string avant = empreinte();
  const std::string contre_passer = url("/ecritures/" + std::to_string(e) + "/contre-passer");
  auto corps = ecriture("OD", "2024-03-15", {ligne("601", "150.00", nullptr), ligne("401", nullptr, "150.00")});
  struct Chemin {
    const char* nom;
    std::function<web::Reponse()> envoyer;
  };
  const std::vector<Chemin> chemins{
      {"page de saisie", [&] { return client.post_json("/api/saisie/modifier/" + std::to_string(e), corps); }},
      {"suppression depuis la saisie", [&] { return client.post(url("/saisie/supprimer/" + std::to_string(e))); }},
      {"dialogue de la révision", [&] { return client.post_json("/api/ecriture/" + std::to_string(e) + "/modifier", corps_de(e)); }},
      {"changer de compte",
       [&] {
         return client.post_json("/api/ecritures/changer-compte",
                                 {{"societe_id", sid}, {"nouveau_compte_id", comptes.at("571")},
                                  {"lignes", json::array({item_ligne(e, l601)})}});
       }},
      {"changer de journal",
       [&] {
         return client.post_json("/api/ecritures/changer-journal",
                                 {{"societe_id", sid}, {"nouveau_journal_id", journaux.at("AC")}, {"ecriture_ids", json::array({e})}});
       }},
      {"suppression depuis la révision",
       [&] { return client.post_json("/api/ecritures/supprimer", {{"societe_id", sid}, {"ecriture_ids", json::array({e})}}); }},
  };
  for (const auto& c : chemins) {
    SCOPED_TRACE(c.nom);
    auto r = c.envoyer();
    if (r.type_media() == "application/json") {
      EXPECT_EQ(r.statut, 409) << r.corps;
      auto j = json::parse(r.corps, nullptr, false);
      EXPECT_EQ(j.value("error", ""), "ecriture_validee") << r.corps;
      EXPECT_EQ(j.value("message", ""), MESSAGE_ECRITURE_VALIDEE);
      EXPECT_EQ(j.value("url_contre_passer", ""), contre_passer);
    } else {
      EXPECT_EQ(r.statut, 302);
      EXPECT_EQ(r.entetes.valeur("Location"), contre_passer);
      EXPECT_TRUE(flash_contient(client, "« Contre-passer »"));
    }
    EXPECT_EQ(empreinte(), avant);
  }

  // The entry page opened on it says so and links to the reversal.
  auto page = client.get(url("/saisie?modifier=" + std::to_string(e)));
  EXPECT_NE(page.corps.find("Contre-passer"), std::string::npos);

  // An import's undo keeps the whole import when one of its entries is validated.
  const int64_t lot = base().inserer("INSERT INTO import_batches (societe_id, type_import, nom_fichier, nb_elements) VALUES (?, ?, ?, ?)",
                                     {sid, "ecritures", "import.csv", 1});
  base().executer("UPDATE ecritures SET import_batch_id = ? WHERE id = ?", {lot, e});
  ASSERT_EQ(client.post(url("/imports/historique/" + std::to_string(lot) + "/supprimer")).statut, 302);
  EXPECT_TRUE(flash_contient(client, "Suppression impossible : des écritures de cet import sont validées."));
  EXPECT_EQ(empreinte(), avant);

  // Below the program, the database refuses every change of the record, but lets lettering pass.
  for (const char* sql : {"UPDATE ecriture_lignes SET debit = 1 WHERE ecriture_id = ?", "UPDATE ecritures SET libelle = 'x' WHERE id = ?",
                          "UPDATE ecritures SET date_ecriture = '2024-03-16' WHERE id = ?",
                          "UPDATE ecritures SET numero_validation = NULL WHERE id = ?",
                          "DELETE FROM ecriture_lignes WHERE ecriture_id = ?", "DELETE FROM ecritures WHERE id = ?"}) {
    SCOPED_TRACE(sql);
    try {
      base().executer(sql, {e});
      ADD_FAILURE() << "accepté";
    } catch (const db::ErreurBase& x) {
      EXPECT_TRUE(est_refus_ecriture_validee(x)) << x.what();
    }
  }
  EXPECT_EQ(base().executer("UPDATE ecriture_lignes SET lettrage = 'A' WHERE id = ?", {l601}), 1);
  EXPECT_TRUE(integrite().ok) << integrite().message;
}

TEST_P(Validation, ContrePasserEtCorriger) {
  const int64_t e = ecr("601", "100.00", "401", "2024-03-15");
  ASSERT_EQ(valider_jusqu_au("2024-03-31").statut, 302);
  // The reversal names the entry by its final number.
  const std::string numero =
      std::to_string(base().scalaire<int64_t>("SELECT numero_validation FROM ecritures WHERE id = ?", {e}));
  const std::string chemin = url("/ecritures/" + std::to_string(e) + "/contre-passer");
  const int64_t avant = nb("ecritures");

  // A date outside any open year: refused on the form, which keeps it, and nothing written.
  auto refus = client.post(chemin, {{"date_ecriture", "2023-06-30"}, {"action", "contre_passer"}});
  EXPECT_EQ(refus.statut, 200);
  EXPECT_NE(refus.corps.find("value=\"2023-06-30\""), std::string::npos);
  EXPECT_EQ(nb("ecritures"), avant);

  auto r = client.post(chemin, {{"date_ecriture", "2024-04-30"}, {"action", "contre_passer"}});
  ASSERT_EQ(r.statut, 302);
  auto inverse = base().premiere("SELECT id, libelle, CAST(date_ecriture AS TEXT), numero_validation FROM ecritures "
                                 "WHERE societe_id = ? AND id <> ? ORDER BY id DESC",
                                 {sid, e});
  ASSERT_TRUE(inverse);
  const int64_t i = (*inverse)[0].comme<int64_t>();
  EXPECT_EQ((*inverse)[1].comme<std::string>(), "Contre-passation de l'écriture n° " + numero + " – Débit 601");
  EXPECT_EQ((*inverse)[2].comme<std::string>(), "2024-04-30");
  EXPECT_TRUE((*inverse)[3].est_nul());  // a draft
  const int64_t i601 = ligne_de(i, "601"), i401 = ligne_de(i, "401");
  EXPECT_EQ(base().scalaire<int64_t>("SELECT credit FROM ecriture_lignes WHERE id = ?", {i601}), 10000);
  EXPECT_EQ(base().scalaire<int64_t>("SELECT debit FROM ecriture_lignes WHERE id = ?", {i401}), 10000);
  // Its lines say what they are, each with its own label, and the copy's keep theirs.
  EXPECT_EQ(base().scalaire<std::string>("SELECT libelle FROM ecriture_lignes WHERE id = ?", {i601}),
            "Contre-passation n° " + numero + " – Débit 601");
  EXPECT_EQ(base().scalaire<std::string>("SELECT libelle FROM ecriture_lignes WHERE id = ?", {i401}),
            "Contre-passation n° " + numero + " – Crédit 401");

  // « Corriger »: the reversal and a draft copy, opened in the entry page.
  r = client.post(chemin, {{"date_ecriture", "2024-05-02"}, {"action", "corriger"}});
  ASSERT_EQ(r.statut, 302);
  EXPECT_EQ(nb("ecritures"), avant + 3);
  const int64_t copie = base().scalaire<int64_t>("SELECT MAX(id) FROM ecritures WHERE societe_id = ?", {sid});
  EXPECT_EQ(r.entetes.valeur("Location"), url("/saisie?modifier=" + std::to_string(copie)));
  EXPECT_EQ(base().scalaire<int64_t>("SELECT debit FROM ecriture_lignes WHERE id = ?", {ligne_de(copie, "601")}), 10000);
  EXPECT_EQ(base().scalaire<std::string>("SELECT libelle FROM ecriture_lignes WHERE id = ?", {ligne_de(copie, "601")}),
            "Débit 601");
  // The copy is a draft: it is changed like any other.
  auto corps = ecriture("OD", "2024-05-02", {ligne("601", "120.00", nullptr), ligne("401", nullptr, "120.00")});
  EXPECT_TRUE(modifier(copie, corps).value("success", false));
}

TEST_P(Validation, LaClotureValideCeQuiResteEtLImportPeutValider) {
  ecr("601", "100.00", "401", "2024-03-15");
  ecr("601", "200.00", "401", "2024-11-15");
  ecr("601", "300.00", "401", "2025-01-15");
  ASSERT_EQ(valider_jusqu_au("2024-06-30").statut, 302);
  auto r = client.post(url("/exercices/" + std::to_string(ex2024) + "/cloturer"));
  ASSERT_EQ(r.statut, 302);
  EXPECT_TRUE(flash_contient(client, "1 écriture(s) en brouillard validée(s)."));
  using V = std::vector<std::pair<std::string, int64_t>>;
  EXPECT_EQ(numeros(), (V{{"2024-03-15", 1}, {"2024-11-15", 2}, {"2025-01-15", 0}}));
}

TEST_P(Validation, LaChaineNommeLaPremiereEcritureChangeeALaMain) {
  ecr("601", "100.00", "401", "2024-01-15");
  const int64_t b = ecr("601", "200.00", "401", "2024-02-15");
  ecr("601", "300.00", "401", "2024-03-15");
  ASSERT_EQ(valider_jusqu_au("2024-12-31").statut, 302);
  ASSERT_TRUE(integrite().ok);
  EXPECT_EQ(integrite().verifiees, 3);

  // Someone drops the guard and changes a line's amount in the database.
  const int64_t l = ligne_de(b, "601");
  if (GetParam()) base().executer("DROP TRIGGER trg_ligne_validee_maj ON ecriture_lignes");
  else base().executer("DROP TRIGGER trg_ligne_validee_maj");
  base().executer("UPDATE ecriture_lignes SET debit = 20001 WHERE id = ?", {l});
  auto r = integrite();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.ecriture_id, b);
  EXPECT_EQ(r.numero_validation, 2);
  ASSERT_EQ(client.post(url("/validation/integrite")).statut, 302);
  EXPECT_TRUE(flash_contient(client, "Intégrité rompue à l'écriture n° 2 : "));

  // Put back, the chain holds again.
  base().executer("UPDATE ecriture_lignes SET debit = 20000 WHERE id = ?", {l});
  EXPECT_TRUE(integrite().ok);
}

TEST_P(Validation, LaValidationDUnJournalAttendLesBrouillonsPlusAnciensDesAutres) {
  // The three entries of the issue's January, typed in this order: a sale, a purchase, an OD.
  ecr("411", "100.00", "701", "2024-01-05", "VT");
  const int64_t achat = ecr("601", "200.00", "401", "2024-01-20", "AC");
  ecr("601", "300.00", "571", "2024-01-12");
  const std::string vente_numero =
      std::to_string(base().scalaire<int64_t>("SELECT MIN(numero) FROM ecritures WHERE societe_id = ?", {sid}));

  // Purchases alone up to the 31st would number the 20th before the 5th and the 12th: refused,
  // naming the sale left behind, nothing validated, and the form keeps what was typed.
  ASSERT_EQ(valider_jusqu_au("2024-01-31", std::to_string(journaux.at("AC"))).statut, 302);
  EXPECT_TRUE(flash_contient(client, "le journal VT garde une écriture en brouillard du 05/01/2024 (brouillard n° " + vente_numero + ")"));
  using V = std::vector<std::pair<std::string, int64_t>>;
  EXPECT_EQ(numeros(), (V{{"2024-01-05", 0}, {"2024-01-12", 0}, {"2024-01-20", 0}}));
  auto page = client.get(url("/validation"));
  EXPECT_NE(page.corps.find("value=\"2024-01-31\""), std::string::npos);

  // Purchases up to the 4th take nothing earlier than another journal's draft: allowed.
  ASSERT_EQ(valider_jusqu_au("2024-01-04", std::to_string(journaux.at("AC"))).statut, 302);
  EXPECT_TRUE(flash_contient(client, "Aucune écriture en brouillard à valider jusqu'au 04/01/2024."));

  // Every journal together: one sequence in the order of the dates.
  ASSERT_EQ(valider_jusqu_au("2024-01-31").statut, 302);
  EXPECT_EQ(numeros(), (V{{"2024-01-05", 1}, {"2024-01-12", 2}, {"2024-01-20", 3}}));
  EXPECT_EQ(base().scalaire<int64_t>("SELECT numero_validation FROM ecritures WHERE id = ?", {achat}), 3);
  EXPECT_EQ(base().scalaire<std::string>("SELECT CAST(valide_jusqu_au AS TEXT) FROM exercices WHERE id = ?", {ex2024}),
            "2024-01-31");
}

// The day chosen is the one closed, not that of the latest entry validated: the rest of the month
// takes no new entry. A journal validated alone stops before another journal's draft, and a day
// beyond the year closes the year up to its last day.
TEST_P(Validation, LeJourChoisiEstCeluiQuiFerme) {
  ecr("601", "100.00", "401", "2024-01-10");
  ecr("601", "200.00", "401", "2024-01-20");
  auto page = client.get(url("/validation"));
  EXPECT_EQ(page.corps.find("sv-hors-ordre"), std::string::npos);
  EXPECT_EQ(page.corps.find("dernier numéro"), std::string::npos);
  ASSERT_EQ(valider_jusqu_au("2024-01-31").statut, 302);
  auto valide_jusqu_au = [&] {
    return base().scalaire<std::string>("SELECT CAST(valide_jusqu_au AS TEXT) FROM exercices WHERE id = ?", {ex2024});
  };
  EXPECT_EQ(valide_jusqu_au(), "2024-01-31");
  const int64_t avant = nb("ecritures");
  EXPECT_EQ(erreur(valider(ecriture("AC", "2024-01-25", {ligne("601", "5.00", nullptr), ligne("401", nullptr, "5.00")}))),
            "Les écritures de l'exercice sont validées jusqu'au 31/01/2024 : une nouvelle écriture ne peut plus être "
            "datée du 25/01/2024, ce qui la placerait avant des écritures déjà numérotées. Premier jour ouvert : "
            "01/02/2024.");
  EXPECT_EQ(nb("ecritures"), avant);
  page = client.get(url("/validation"));
  EXPECT_EQ(page.corps.find("sv-hors-ordre"), std::string::npos);
  EXPECT_NE(page.corps.find("dernier numéro 2"), std::string::npos);

  ecr("411", "100.00", "701", "2024-02-10", "VT");
  ecr("601", "50.00", "401", "2024-02-05", "AC");
  ASSERT_EQ(valider_jusqu_au("2024-02-29", std::to_string(journaux.at("AC"))).statut, 302);
  EXPECT_EQ(valide_jusqu_au(), "2024-02-09");
  ASSERT_EQ(valider_jusqu_au("2025-01-15").statut, 302);
  EXPECT_EQ(valide_jusqu_au(), "2024-12-31");
  EXPECT_TRUE(valider(ecriture("AC", "2025-01-02", {ligne("601", "5.00", nullptr), ligne("401", nullptr, "5.00")}))
                  .value("success", false));
}

// Once validated up to a day, every path that writes a new entry refuses one dated on or before it
// and names the first open day (locked months skipped); the day after is open.
TEST_P(Validation, RienNEntreAvantLaDerniereValidation) {
  ecr("601", "100.00", "401", "2024-01-10");
  const int64_t derniere = ecr("601", "200.00", "401", "2024-01-31");
  ASSERT_EQ(valider_jusqu_au("2024-01-31").statut, 302);
  ASSERT_EQ(client.post(url("/periodes-verrouillees/verrouiller"), {{"mois", "2024-02"}}).statut, 302);
  ASSERT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM periodes_verrouillees WHERE societe_id = ?", {sid}), 1);
  flashes(client);
  const std::string attendu = "Les écritures de l'exercice sont validées jusqu'au 31/01/2024 : une nouvelle écriture ne "
                              "peut plus être datée du 15/01/2024, ce qui la placerait avant des écritures déjà "
                              "numérotées. Premier jour ouvert : 01/03/2024.";
  const int64_t avant = nb("ecritures");
  // The refusal within a flash that puts its context before it.
  auto refus_dans = [](const std::vector<std::string>& f) {
    for (const auto& m : f)
      if (auto i = m.find("Les écritures de l'exercice"); i != std::string::npos) return m.substr(i);
    return f.empty() ? std::string("<aucun message>") : f.back();
  };
  const auto corps = ecriture("AC", "2024-01-15", {ligne("601", "50.00", nullptr), ligne("401", nullptr, "50.00")});
  struct Chemin {
    const char* nom;
    std::function<std::string()> refus;
  };
  const std::vector<Chemin> chemins{
      {"saisie (API)", [&] { return valider(corps).value("error", std::string("<accepté>")); }},
      {"import d'écritures",
       [&] {
         formulaire(client, url("/imports/ecritures"), {},
                    {{"fichier", "f.csv",
                      ENTETE_ECRITURES + ligne_ecriture("15/01/2024", "AC", "60100000", "50", "") +
                          ligne_ecriture("15/01/2024", "AC", "40100000", "", "50")}});
         return refus_dans(flashes(client));
       }},
      {"écriture d'un module (vente, paie, immobilisation)",
       [&] {
         Ecriture e = ecriture_od(std::chrono::year{2024} / 1 / 15, "Vente comptant", 5000);
         e.compte_debit_id.reset(), e.compte_credit_id.reset();
         EcritureLigne d, c;
         d.compte_id = comptes.at("411"), d.debit = Montant::depuis_centimes(5000), d.libelle = "Client";
         c.compte_id = comptes.at("701"), c.credit = Montant::depuis_centimes(5000), c.libelle = "Vente";
         std::vector<EcritureLigne> lignes{d, c};
         auto r = creer_ecriture(base(), portee(), e, lignes);
         return r.ok ? std::string("<accepté>") : r.message;
       }},
      {"contre-passation",
       [&] {
         auto r = client.post(url("/ecritures/" + std::to_string(derniere) + "/contre-passer"),
                              {{"date_ecriture", "2024-01-15"}, {"action", "contre_passer"}});
         EXPECT_EQ(r.statut, 200);
         EXPECT_NE(r.corps.find("value=\"2024-01-15\""), std::string::npos);
         return refus_dans({texte_de_page(r.corps)});
       }},
  };
  for (const auto& c : chemins) {
    SCOPED_TRACE(c.nom);
    EXPECT_EQ(c.refus(), attendu);
    EXPECT_EQ(nb("ecritures"), avant);
  }
  // The day of the last validation is closed too; the first open day is open.
  EXPECT_FALSE(valider(ecriture("AC", "2024-01-31", {ligne("601", "5.00", nullptr), ligne("401", nullptr, "5.00")}))
                   .value("success", true));
  EXPECT_TRUE(valider(ecriture("AC", "2024-03-01", {ligne("601", "5.00", nullptr), ligne("401", nullptr, "5.00")}))
                  .value("success", false));
  // Another year keeps its own days: 2025 has nothing validated.
  EXPECT_TRUE(valider(ecriture("AC", "2025-01-02", {ligne("601", "5.00", nullptr), ligne("401", nullptr, "5.00")}))
                  .value("success", false));
}

// A reversal into a locked month comes back on its form, with the reason and the day to choose.
TEST_P(Validation, UneContrePassationDansUnMoisVerrouilleRevientSurSonFormulaire) {
  const int64_t e = ecr("601", "100.00", "401", "2024-03-15");
  ASSERT_EQ(valider_jusqu_au("2024-03-31").statut, 302);
  for (const char* mois : {"2024-05", "2024-06"}) ASSERT_EQ(client.post(url("/periodes-verrouillees/verrouiller"), {{"mois", mois}}).statut, 302);
  flashes(client);
  const int64_t avant = nb("ecritures");
  auto r = client.post(url("/ecritures/" + std::to_string(e) + "/contre-passer"),
                       {{"date_ecriture", "2024-05-10"}, {"action", "corriger"}});
  EXPECT_EQ(r.statut, 200);
  EXPECT_NE(r.corps.find("value=\"2024-05-10\""), std::string::npos);
  EXPECT_NE(r.corps.find("Date de la contre-passation : La période de mai 2024 est verrouillée : aucune écriture ne "
                         "peut y être ajoutée, modifiée ni supprimée. Premier jour ouvert : 01/07/2024."),
            std::string::npos);
  EXPECT_EQ(nb("ecritures"), avant);
}

// Closing validates the year; reopened, it keeps its numbers and takes new entries only after
// them, numbered after its last; the next year has its own sequence from 1.
TEST_P(Validation, RouvrirUnExerciceGardeSesNumeros) {
  ecr("601", "100.00", "401", "2024-03-15");
  ecr("601", "200.00", "401", "2024-11-15");
  ecr("601", "300.00", "401", "2025-01-15");
  ASSERT_EQ(client.post(url("/exercices/" + std::to_string(ex2024) + "/cloturer")).statut, 302);
  ASSERT_EQ(valider_jusqu_au("2025-01-31").statut, 302);
  using V = std::vector<std::pair<std::string, int64_t>>;
  EXPECT_EQ(numeros(), (V{{"2024-03-15", 1}, {"2024-11-15", 2}, {"2025-01-15", 1}}));

  ASSERT_EQ(client.post(url("/exercices/" + std::to_string(ex2024) + "/declore")).statut, 302);
  ASSERT_FALSE(base().scalaire<bool>("SELECT est_cloture FROM exercices WHERE id = ?", {ex2024}));
  flashes(client);
  EXPECT_NE(valider(ecriture("OD", "2024-06-30", {ligne("601", "5.00", nullptr), ligne("401", nullptr, "5.00")}))
                .value("error", std::string())
                .find("Premier jour ouvert : 16/11/2024."),
            std::string::npos);
  ecr("601", "40.00", "401", "2024-12-31");
  ASSERT_EQ(client.post(url("/exercices/" + std::to_string(ex2024) + "/cloturer")).statut, 302);
  EXPECT_EQ(numeros(), (V{{"2024-03-15", 1}, {"2024-11-15", 2}, {"2024-12-31", 3}, {"2025-01-15", 1}}));
  EXPECT_TRUE(integrite().ok) << integrite().message;
  EXPECT_EQ(integrite().verifiees, 4);
}

// An older file numbered one journal's validation before the others: its numbers stay as they
// are and the validation page names them; its FEC numbers the entries by their rank instead.
TEST_P(Validation, LesNumerosHorsDeLOrdreDesDatesSontNommesJamaisRefaits) {
  const int64_t vente = ecr("411", "100.00", "701", "2024-01-05", "VT");
  const int64_t od = ecr("601", "300.00", "571", "2024-01-12");
  const int64_t achat = ecr("601", "200.00", "401", "2024-01-20", "AC");
  // As the numbering of the older version left them: the purchase validated first.
  for (auto [id, n] : std::vector<std::pair<int64_t, int64_t>>{{achat, 1}, {vente, 2}, {od, 3}})
    base().executer("UPDATE ecritures SET numero_validation = ?, date_validation = '2024-02-01' WHERE id = ?", {n, id});
  auto page = client.get(url("/validation"));
  EXPECT_NE(page.corps.find("Numéros hors de l'ordre des dates : 1 (exercice 2024-2024)"), std::string::npos);
  using V = std::vector<std::pair<std::string, int64_t>>;
  EXPECT_EQ(numeros(), (V{{"2024-01-05", 2}, {"2024-01-12", 3}, {"2024-01-20", 1}}));
  EXPECT_FALSE(numeros_dans_l_ordre(base(), sid, ex2024));
  EXPECT_TRUE(numeros_dans_l_ordre(base(), sid, ex2025));
}

// The hash a reviewer's own tool recomputes: SHA-256 of the previous hash then the entry's fields
// then its lines in their order (ordre, then id, whatever the order they were written in), each
// field as "length:bytes" and a null as "~". Chains validated before stay valid only while this
// text stays the same.
TEST_P(Validation, LEmpreinteSuitLeTexteDeLEcritureEtDeSesLignesDansLeurOrdre) {
  const int64_t a = ecr("601", "100.00", "401", "2024-01-15");
  const int64_t b = ecr("601", "200.00", "401", "2024-02-15");
  // The second entry's lines written in the reverse of their order, and a third that ties on its
  // order with the first and comes after it by its id.
  base().executer("UPDATE ecriture_lignes SET ordre = 1 - ordre WHERE ecriture_id = ?", {b});
  base().executer("INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, piece_1, debit, "
                  "credit) VALUES (?, ?, 0, ?, 'Ligne nulle', 'P1', 0, 0)",
                  {sid, b, comptes.at("601")});
  ASSERT_EQ(valider_jusqu_au("2024-12-31").statut, 302);

  auto champ = [](std::string& t, const db::Ligne& l, std::size_t i) {
    if (l[i].est_nul()) t += "~";
    else t += std::to_string(l.get<std::string>(i).size()) + ":" + l.get<std::string>(i);
  };
  auto sha256 = [](const std::string& t) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(t.data(), t.size(), d, &n, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int k = 0; k < n; ++k) hex += "0123456789abcdef"[d[k] >> 4], hex += "0123456789abcdef"[d[k] & 15];
    return hex;
  };
  std::string precedente;
  for (int64_t id : {a, b}) {
    auto e = *base().premiere(
        "SELECT CAST(e.numero_validation AS TEXT), CAST(e.date_validation AS TEXT), j.code, CAST(e.date_ecriture AS "
        "TEXT), CAST(e.numero AS TEXT), e.numero_piece, e.libelle, CAST(e.montant AS TEXT), cd.numero, cc.numero, "
        "e.empreinte FROM ecritures e JOIN journaux j ON j.id = e.journal_id LEFT JOIN comptes cd ON cd.id = "
        "e.compte_debit_id LEFT JOIN comptes cc ON cc.id = e.compte_credit_id WHERE e.id = ?",
        {id});
    std::string t = std::to_string(precedente.size()) + ":" + precedente;
    for (std::size_t i = 0; i < 10; ++i) champ(t, e, i);
    // Read here by id only: the order is the test's to put.
    auto lignes = base().lignes(
        "SELECT l.ordre, l.id, c.numero, l.libelle, l.piece_1, l.piece_2, CAST(l.debit AS TEXT), CAST(l.credit AS "
        "TEXT), CAST(l.echeance AS TEXT) FROM ecriture_lignes l JOIN comptes c ON c.id = l.compte_id "
        "WHERE l.ecriture_id = ? ORDER BY l.id",
        {id});
    std::stable_sort(lignes.begin(), lignes.end(), [](const db::Ligne& x, const db::Ligne& y) {
      return x.get<int64_t>(0) < y.get<int64_t>(0);
    });
    for (const auto& l : lignes) {
      t += "1:L";
      for (std::size_t i = 2; i < 9; ++i) champ(t, l, i);
    }
    precedente = sha256(t);
    EXPECT_EQ(e.get<std::string>(10), precedente) << "écriture " << id;
  }
  EXPECT_TRUE(integrite().ok) << integrite().message;
}

// The FEC of a year with drafts: NumEcriture is the validation number, continuous in date order,
// DateValid the day of the validation; a draft is numbered after the validated entries, with no
// DateValid, never with a validated entry's number. Read back by Python's csv module and by
// hledger through a CSV rules file, whose balances are the books'.
TEST_P(Validation, FecDUneAnneeAvecDesBrouillons) {
  base().executer("UPDATE societes SET ifu = 'AB1234' WHERE id = ?", {sid});
  // A draft typed first: its entry number, 1, is also the first validation number.
  ecr("521", "40.00", "411", "2024-11-05", "BNK");
  ecr("601", "100.00", "401", "2024-03-15");
  ecr("411", "250.50", "701", "2024-01-10", "VT");
  ecr("601", "75.25", "571", "2024-02-20");
  ASSERT_EQ(valider_jusqu_au("2024-06-30").statut, 302);
  ecr("601", "12.00", "571", "2024-09-01");

  auto page = client.get(url("/export-fec"));
  EXPECT_NE(page.corps.find("Exercice 2024-2024 : le fichier contiendra 2 écriture(s) en brouillard"), std::string::npos);
  EXPECT_NE(page.corps.find("Valider les écritures d'abord"), std::string::npos);

  auto r = client.post(url("/export-fec/generer"), {{"exercice_id", std::to_string(ex2024)}});
  ASSERT_EQ(r.statut, 200) << r.corps;
  const std::string txt = membres(ImportsTest::contenu(r))["FEC_AB1234_20241231.txt"];
  ASSERT_FALSE(txt.empty());
  Dossier d;
  std::ofstream(d / "fec.txt", std::ios::binary) << txt;

  // Python's csv reader: 18 fields a row, each number one entry's rows in a run, numbers rising
  // with the dates, drafts without DateValid.
  ASSERT_TRUE(module_python_disponible("csv"));
  std::ofstream(d / "lire.py") << R"(import csv, sys
with open(sys.argv[1], encoding='iso-8859-15', newline='') as f:
    lignes = list(csv.reader(f, delimiter='\t'))
entete, corps = lignes[0], lignes[1:]
assert len(entete) == 18 and all(len(l) == 18 for l in corps)
num, date, valid = entete.index('NumEcriture'), entete.index('DateEcriture'), entete.index('DateValid')
ecritures, ordre = {}, []
for l in corps:
    n = int(l[num])
    if not ordre or ordre[-1] != n:
        assert n not in ecritures, 'numero repris : %d' % n
        ordre.append(n)
        ecritures[n] = (l[date], l[valid])
    assert ecritures[n] == (l[date], l[valid]), l
assert ordre == sorted(ordre), ordre
assert [ecritures[n][0] for n in ordre] == sorted(ecritures[n][0] for n in ordre)
print(' '.join('%d:%s:%s' % (n, ecritures[n][0], ecritures[n][1] or '-') for n in ordre))
)";
  const auto jour = aujourdhui_local();
  char valid[9];
  std::snprintf(valid, sizeof valid, "%04d%02u%02u", int(jour.year()), unsigned(jour.month()), unsigned(jour.day()));
  const std::string v = valid;
  auto lu = executer("/usr/bin/python3 '" + d / "lire.py" + "' '" + d / "fec.txt" + "'");
  ASSERT_EQ(lu.code, 0) << lu.texte;
  EXPECT_EQ(lu.texte, "1:20240110:" + v + " 2:20240220:" + v + " 3:20240315:" + v + " 4:20240901:- 5:20241105:-\n");

  // hledger reads the same file through its rules: each row a posting of its account.
  ASSERT_TRUE(programme_disponible("hledger"));
  ASSERT_TRUE(programme_disponible("iconv"));
  ASSERT_EQ(executer("iconv -f ISO-8859-15 -t UTF-8 '" + d / "fec.txt" + "' > '" + d / "fec-utf8.txt" + "'").code, 0);
  std::ofstream(d / "fec.rules") << "separator TAB\nskip 1\n"
                                    "fields journal, journal_lib, num, date, compte, compte_lib, aux, aux_lib, piece, "
                                    "piece_date, libelle, debit, credit, lettrage, date_let, valid, devise_montant, devise\n"
                                    "date-format %Y%m%d\ndecimal-mark ,\ndescription %num %libelle\n"
                                    "account1 %compte\namount1-in %debit\namount1-out %credit\naccount2 contrepartie\n";
  auto s = executer("hledger -f 'csv:" + d / "fec-utf8.txt" + "' --rules-file '" + d / "fec.rules" +
                    "' bal --flat --no-total --format '%(account)=%(total)'");
  ASSERT_EQ(s.code, 0) << s.texte;
  std::map<std::string, int64_t> selon_hledger, selon_livres;
  std::istringstream sl(s.texte);
  for (std::string l; std::getline(sl, l);) {
    auto egal = l.find('=');
    ASSERT_NE(egal, std::string::npos) << l;
    std::string m = l.substr(egal + 1);
    m.erase(std::remove(m.begin(), m.end(), ' '), m.end());
    std::replace(m.begin(), m.end(), ',', '.');
    selon_hledger[l.substr(0, egal)] = std::llround(std::stod(m) * 100);
  }
  for (const auto& l : base().lignes("SELECT c.numero, SUM(l.debit - l.credit) FROM ecriture_lignes l JOIN comptes c ON "
                                     "c.id = l.compte_id WHERE l.societe_id = ? GROUP BY c.numero HAVING SUM(l.debit - l.credit) <> 0",
                                     {sid}))
    selon_livres[l.get<std::string>(0)] = l.get<int64_t>(1);
  EXPECT_EQ(selon_hledger, selon_livres) << s.texte;
}

// An older file whose numbers do not follow the dates: its FEC numbers each entry by its rank,
// so that the numbers stay unique and rise with the dates; the entries keep their numbers.
TEST_P(Validation, FecDUnFichierAuxNumerosHorsDOrdre) {
  base().executer("UPDATE societes SET ifu = 'AB1234' WHERE id = ?", {sid});
  const int64_t vente = ecr("411", "100.00", "701", "2024-01-05", "VT");
  const int64_t achat = ecr("601", "200.00", "401", "2024-01-20", "AC");
  ecr("601", "300.00", "571", "2024-02-12");
  base().executer("UPDATE ecritures SET numero_validation = 2, date_validation = '2024-02-01' WHERE id = ?", {vente});
  base().executer("UPDATE ecritures SET numero_validation = 1, date_validation = '2024-02-01' WHERE id = ?", {achat});
  std::vector<std::string> nums, valides;
  for (const auto& champs : lignes_fec()) {
    nums.push_back(champs[2]);
    valides.push_back(champs[15]);
  }
  using V = std::vector<std::string>;
  EXPECT_EQ(nums, (V{"1", "1", "2", "2", "3", "3"}));
  EXPECT_EQ(valides, (V{"20240201", "20240201", "20240201", "20240201", "", ""}));
  EXPECT_EQ(base().scalaire<int64_t>("SELECT numero_validation FROM ecritures WHERE id = ?", {achat}), 1);
}

// One number per entry wherever it is named: a draft as « brouillard n° » with the number the
// entry page gave it, a validated entry by its final number, the one the FEC carries. A sale typed
// after an earlier credit of VAT swaps their numbers at validation, so that each page shows which.
TEST_P(Validation, UnSeulNumeroParEcritureAvantEtApresLaValidation) {
  base().executer("UPDATE societes SET ifu = 'AB1234' WHERE id = ?", {sid});
  comptes["4449"] = base().inserer("INSERT INTO comptes (societe_id, numero, libelle, est_actif) VALUES (?, ?, ?, ?)",
                                   {sid, std::string("44490000"), std::string("Crédit de TVA à reporter"), true});
  const auto vente = valider(ecriture("VT", "2024-03-20", {ligne("411", "100.00", nullptr), ligne("701", nullptr, "100.00")}));
  const auto credit = valider(ecriture("OD", "2024-03-01", {ligne("4449", "30.00", nullptr), ligne("401", nullptr, "30.00")}));
  ASSERT_TRUE(vente.value("success", false) && credit.value("success", false)) << vente.dump() << credit.dump();
  // The entry page's save message is made of the name its answer gives.
  EXPECT_EQ(vente.value("nom", ""), "brouillard n° " + std::to_string(vente["numero"].get<int64_t>()));
  EXPECT_EQ(credit.value("nom", ""), "brouillard n° " + std::to_string(credit["numero"].get<int64_t>()));
  const int64_t id_vente = vente["ecriture_id"], id_credit = credit["ecriture_id"];

  const auto cloture = [&] {
    auto r = client.get(url("/facturation/cloture-dgi?annee=2024&mois=3"));
    EXPECT_EQ(r.statut, 200);
    return r.corps;
  };
  // The carried credit of the VAT aid names the entries it was taken from.
  const auto aide_tva = [&] {
    auto r = client.get(url("/declarations?annee=2024&mois=3"));
    EXPECT_EQ(r.statut, 200);
    const auto debut = r.corps.find("id=\"sv-livres-ecritures-credit\"");
    return debut == std::string::npos ? std::string() : r.corps.substr(debut, r.corps.find("</ul>", debut) - debut);
  };
  const auto nom_saisie = [&](int64_t id) {
    auto r = client.get(url("/saisie?modifier=" + std::to_string(id)));
    const std::string marque = "id=\"sv-donnees\">";
    const auto debut = r.corps.find(marque);
    if (debut == std::string::npos) return std::string();
    const auto fin = r.corps.find("</script>", debut);
    auto d = json::parse(r.corps.substr(debut + marque.size(), fin - debut - marque.size()), nullptr, false);
    return d["ecritures_data"][std::to_string(id)].value("nom", "");
  };
  EXPECT_NE(cloture().find(vente.value("nom", "") + " du 20/03/2024"), std::string::npos);
  EXPECT_NE(aide_tva().find(credit.value("nom", "") + " du 01/03/2024 (OD)"), std::string::npos) << aide_tva();
  EXPECT_EQ(nom_saisie(id_vente), vente.value("nom", ""));

  ASSERT_EQ(valider_jusqu_au("2024-03-31").statut, 302);
  ASSERT_EQ(base().scalaire<int64_t>("SELECT numero_validation FROM ecritures WHERE id = ?", {id_credit}), 1);
  ASSERT_EQ(base().scalaire<int64_t>("SELECT numero_validation FROM ecritures WHERE id = ?", {id_vente}), 2);
  const auto page_cloture = cloture(), page_tva = aide_tva();
  EXPECT_NE(page_cloture.find("n° 2 du 20/03/2024"), std::string::npos);
  EXPECT_NE(page_tva.find("n° 1 du 01/03/2024 (OD)"), std::string::npos) << page_tva;
  for (const auto& p : {page_cloture, page_tva}) EXPECT_EQ(p.find("brouillard n°"), std::string::npos);
  EXPECT_EQ(nom_saisie(id_vente), "n° 2");

  // The FEC numbers them as the pages do.
  std::map<std::string, std::set<std::string>> par_compte;  // account → EcritureNum of its lines
  for (const auto& champs : lignes_fec()) par_compte[champs[4]].insert(champs[2]);
  using S = std::set<std::string>;
  EXPECT_EQ(par_compte["70100000"], (S{"2"}));
  EXPECT_EQ(par_compte["44490000"], (S{"1"}));
}

INSTANTIATE_TEST_SUITE_P(Modes, Validation, ::testing::Bool());

}  // namespace
