// The year-end adjustments over HTTP, on the desktop files and on the on-line database: the worked
// FNP and CCA examples with their entries and reversals, the refusals that leave the books as they
// were, closed years, the two calculators, the list downloads, the creation from a flagged entry,
// two simultaneous generations of one adjustment, and the reversals on the next year's first day
// that the closing posts once.
#include <thread>

#include "app/db/verrous.hpp"

#include "app/comptabilite/soldes.hpp"
#include "app/comptabilite/exercices.hpp"
#include "tests/app/plan_comptable/outils_plan.hpp"
#include "tests/app/saisie/outils_saisie.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

// Parameter: on-line (true) or desktop (false). The société has the base chart; 2023 is closed,
// 2024 (the session's year) and 2025 are open.
struct AvancesHttp : ::testing::WithParamInterface<bool>, AvecPostgres, SaisieTest {
  std::string url;

  AvancesHttp() : SaisieTest(GetParam() ? pg.surcharges() : json::object()) {
    url = "/societes/" + std::to_string(sid);
    if (GetParam() && !pg.disponible()) return;
    init_plan_comptable(base(), sid);
    for (const char* n : {"60500000", "62200000", "40800000", "47600000", "70100000", "41800000", "47700000"})
      comptes[n] = base().scalaire<int64_t>("SELECT id FROM comptes WHERE societe_id = ? AND numero = ?", {sid, std::string(n)});
  }
  void SetUp() override {
    if (GetParam()) SORVANE_EXIGER_PG(pg);
  }

  // Posts a form; the flash messages it left.
  std::vector<std::string> poster_form(const std::string& chemin, const std::map<std::string, std::string>& champs = {}) {
    auto r = client.post(chemin, champs);
    EXPECT_EQ(r.statut, 302) << chemin << " " << r.corps;
    return flashes(client);
  }
  std::string message(const std::string& chemin, const std::map<std::string, std::string>& champs = {}) {
    auto f = poster_form(chemin, champs);
    return f.empty() ? "<aucun message>" : f.back();
  }
  std::string ajouter(const std::string& type, const std::string& libelle, const std::string& compte,
                      const std::string& ht, const std::string& tva = "", const std::string& taux = "") {
    return message(url + "/reg/" + type + "/ajouter", {{"libelle", libelle},
                                                      {"compte_contrepartie_id", std::to_string(comptes.at(compte))},
                                                      {"montant_ht", ht},
                                                      {"montant_tva", tva},
                                                      {"taux_tva", taux}});
  }
  int64_t derniere_reg() { return base().scalaire<int64_t>("SELECT MAX(id) FROM regularisations_fin"); }
  std::string reg_url(const std::string& type, int64_t id, const std::string& action) {
    return url + "/reg/" + type + "/" + std::to_string(id) + "/" + action;
  }
  std::string statut(int64_t id) {
    return base().scalaire<std::string>("SELECT statut FROM regularisations_fin WHERE id = ?", {id});
  }
  // The lines of the entry of that piece: "numero D|C amount", in posting order.
  std::vector<std::string> lignes_piece(const std::string& piece) {
    std::vector<std::string> out;
    for (const auto& l : base().lignes("SELECT c.numero, l.debit, l.credit FROM ecriture_lignes l JOIN ecritures e ON e.id = l.ecriture_id "
                                       "JOIN comptes c ON c.id = l.compte_id WHERE e.numero_piece = ? ORDER BY l.id",
                                       {piece})) {
      auto d = Montant::depuis_centimes(l.get<int64_t>(1)), c = Montant::depuis_centimes(l.get<int64_t>(2));
      out.push_back(l.get<std::string>(0) + (d.centimes() ? " D " + d.texte() : " C " + c.texte()));
    }
    return out;
  }
  // Every fiscal year's total of debits minus credits: zero when its books balance.
  void balances_equilibrees() {
    for (const auto& l : base().lignes("SELECT e.exercice_id, SUM(l.debit) - SUM(l.credit) FROM ecriture_lignes l "
                                       "JOIN ecritures e ON e.id = l.ecriture_id GROUP BY e.exercice_id"))
      EXPECT_EQ(l.get<int64_t>(1), 0) << "exercice " << l.get<int64_t>(0);
  }
  // What the adjustments write, to show that a refusal changed nothing.
  std::string empreinte() {
    std::string e;
    for (const auto& l : base().lignes("SELECT CAST(id AS TEXT), statut, CAST(montant_ht AS TEXT), CAST(ecriture_od_id AS TEXT), "
                                       "CAST(ecriture_extourne_id AS TEXT) FROM regularisations_fin ORDER BY id"))
      for (std::size_t i = 0; i < l.taille(); ++i) e += l[i].comme<std::optional<std::string>>().value_or("-") + ",";
    e += "|" + std::to_string(nb("ecritures")) + "|" + std::to_string(nb("ecriture_lignes"));
    return e;
  }
};

TEST_P(AvancesHttp, ExempleFnpGenereeEtExtournee) {
  auto tva = client.post_json("/api/reg/calcul-tva", {{"montant_ht", "1000000"}, {"taux_tva", 18}});
  ASSERT_EQ(tva.statut, 200);
  EXPECT_EQ(json::parse(tva.corps), (json{{"montant_tva", 180000.0}, {"montant_ttc", 1180000.0}}));

  EXPECT_EQ(ajouter("FNP", "Électricité décembre", "60500000", "1000000.00", "180000", "18"),
            "Ligne FNP « Électricité décembre » ajoutée.");
  const int64_t id = derniere_reg();
  EXPECT_EQ(base().scalaire<std::string>("SELECT taux_tva FROM regularisations_fin WHERE id = ?", {id}), "18.00");
  EXPECT_EQ(nb("comptes WHERE numero LIKE '4456%'"), 1);  // the default chart holds the account the OD posts to

  const std::string piece = "FNP-2024-2024-" + std::to_string(id);
  EXPECT_EQ(message(reg_url("FNP", id, "generer")), "OD générée — pièce : " + piece);
  EXPECT_EQ(lignes_piece(piece),
            (std::vector<std::string>{"60500000 D 1000000.00", "44566000 D 180000.00", "40800000 C 1180000.00"}));
  EXPECT_EQ(base().scalaire<std::string>("SELECT libelle FROM comptes WHERE numero = '44566000'"), "TVA déductible sur charges");
  auto od = base().premiere("SELECT e.date_ecriture, e.montant, j.code, e.exercice_id FROM ecritures e JOIN journaux j ON j.id = e.journal_id "
                            "WHERE e.numero_piece = ?", {piece});
  ASSERT_TRUE(od);
  EXPECT_EQ(od->get<std::string>(0), "2024-12-31");
  EXPECT_EQ(od->get<int64_t>(1), 118000000);
  EXPECT_EQ(od->get<std::string>(2), "OD");
  EXPECT_EQ(od->get<int64_t>(3), ex2024);
  EXPECT_EQ(statut(id), "genere");
  EXPECT_EQ(message(reg_url("FNP", id, "generer")), "Impossible de générer : ligne déjà générée ou exercice clôturé.");

  const std::string ext = "FNP-EXT-2024-2024-" + std::to_string(id);
  EXPECT_EQ(message(reg_url("FNP", id, "extourner"), {{"date_extourne", " 2025-02-15 "}}),
            "Extourne générée dans 2025-2025 au 15/02/2025 — pièce : " + ext);
  EXPECT_EQ(lignes_piece(ext),
            (std::vector<std::string>{"40800000 D 1180000.00", "44566000 C 180000.00", "60500000 C 1000000.00"}));
  EXPECT_EQ(base().scalaire<int64_t>("SELECT exercice_id FROM ecritures WHERE numero_piece = ?", {ext}), ex2025);
  EXPECT_EQ(base().scalaire<std::string>("SELECT libelle FROM ecritures WHERE numero_piece = ?", {ext}),
            "Extourne — Électricité décembre");
  EXPECT_EQ(statut(id), "extourne");
  EXPECT_EQ(message(reg_url("FNP", id, "extourner"), {{"date_extourne", "2025-02-16"}}),
            "Seules les lignes générées peuvent être extournées.");
  balances_equilibrees();

  // The list page shows the row with its piece; deleting takes both entries with it.
  auto page = client.get(url + "/fnp");
  EXPECT_EQ(page.statut, 200);
  EXPECT_TRUE(montre(page, piece)) << page.corps.substr(0, 300);
  EXPECT_EQ(message(reg_url("FNP", id, "supprimer")), "Ligne « Électricité décembre » supprimée avec 2 écriture(s) associée(s).");
  EXPECT_EQ(nb("ecritures"), 0);
  EXPECT_EQ(nb("regularisations_fin"), 0);
}

TEST_P(AvancesHttp, ExempleCcaAuProrata) {
  valider_ok({{"societe_id", sid}, {"journal_id", journaux.at("AC")}, {"date_ecriture", "2024-10-01"},
              {"lignes", {{{"compte_id", comptes.at("62200000")}, {"libelle", "Loyer"}, {"debit", 600000}},
                          {{"compte_id", comptes.at("401")}, {"libelle", "Loyer"}, {"credit", 600000}}}}});
  auto r = client.post_json("/api/reg/calcul-prorata", {{"societe_id", sid}, {"montant_ht", 600000},
                                                         {"periode_debut", "2024-10-01"}, {"periode_fin", "2025-03-31"}});
  ASSERT_EQ(r.statut, 200) << r.corps;
  auto j = json::parse(r.corps);
  EXPECT_EQ(j["jours_total"], 182);
  EXPECT_EQ(j["jours_n"], 92);
  EXPECT_EQ(j["montant_n"], 303296.7);
  EXPECT_EQ(j["date_fin_exercice"], "2024-12-31");

  EXPECT_EQ(ajouter("CCA", "Loyer T1 2025", "62200000", "296703.30", "0"), "Ligne CCA « Loyer T1 2025 » ajoutée.");
  const int64_t id = derniere_reg();
  const std::string piece = "CCA-2024-2024-" + std::to_string(id);
  EXPECT_EQ(message(reg_url("CCA", id, "generer")), "OD générée — pièce : " + piece);
  EXPECT_EQ(lignes_piece(piece), (std::vector<std::string>{"47600000 D 296703.30", "62200000 C 296703.30"}));
  EXPECT_EQ(get_solde_compte(base(), comptes.at("62200000"), ex2024).texte(), "303296.70");

  // The form's date is not read: the reversal goes to the first day of the next year.
  const std::string ext = "CCA-EXT-2024-2024-" + std::to_string(id);
  EXPECT_EQ(message(reg_url("CCA", id, "extourner"), {{"date_extourne", "2025-06-01"}}),
            "Extourne générée dans 2025-2025 au 01/01/2025 — pièce : " + ext);
  EXPECT_EQ(lignes_piece(ext), (std::vector<std::string>{"62200000 D 296703.30", "47600000 C 296703.30"}));
  EXPECT_EQ(base().scalaire<std::string>("SELECT date_ecriture FROM ecritures WHERE numero_piece = ?", {ext}), "2025-01-01");
  balances_equilibrees();
}

TEST_P(AvancesHttp, FaeEtPca) {
  EXPECT_EQ(ajouter("FAE", "Prestation décembre", "70100000", "500000", "90000", "18"),
            "Ligne FAE « Prestation décembre » ajoutée.");
  const int64_t fae = derniere_reg();
  message(reg_url("FAE", fae, "generer"));
  EXPECT_EQ(lignes_piece("FAE-2024-2024-" + std::to_string(fae)),
            (std::vector<std::string>{"41800000 D 590000.00", "70100000 C 500000.00", "44571000 C 90000.00"}));
  EXPECT_EQ(base().scalaire<std::string>("SELECT libelle FROM comptes WHERE numero = '44571000'"), "TVA collectée");
  message(reg_url("FAE", fae, "extourner"), {{"date_extourne", "2025-01-20"}});
  EXPECT_EQ(lignes_piece("FAE-EXT-2024-2024-" + std::to_string(fae)),
            (std::vector<std::string>{"44571000 D 90000.00", "70100000 D 500000.00", "41800000 C 590000.00"}));

  // A PCA posts HT alone: its stored VAT is never posted, and its entry totals its lines.
  ajouter("PCA", "Abonnement 2025", "70100000", "1200", "216");
  const int64_t pca = derniere_reg();
  message(reg_url("PCA", pca, "generer"));
  const std::string piece = "PCA-2024-2024-" + std::to_string(pca);
  EXPECT_EQ(lignes_piece(piece), (std::vector<std::string>{"70100000 D 1200.00", "47700000 C 1200.00"}));
  EXPECT_EQ(base().scalaire<int64_t>("SELECT montant FROM ecritures WHERE numero_piece = ?", {piece}), 120000);
  EXPECT_EQ(message(reg_url("PCA", pca, "extourner")),
            "Extourne générée dans 2025-2025 au 01/01/2025 — pièce : PCA-EXT-2024-2024-" + std::to_string(pca));
  balances_equilibrees();
}

TEST_P(AvancesHttp, EcritureDesequilibreeEtGenerationGroupee) {
  EXPECT_EQ(message(url + "/reg/FNP/tout-generer"), "0 écriture(s) générée(s).");
  ajouter("FNP", "Eau", "60500000", "1000", "180", "18");
  ajouter("FNP", "Gaz", "60500000", "1000000", "-180000", "18");
  const int64_t faux = derniere_reg();
  ajouter("FNP", "Téléphone", "60500000", "500", "0");
  auto avant = empreinte();
  EXPECT_EQ(message(reg_url("FNP", faux, "generer")),
            "Erreur : Écriture déséquilibrée : D=1\u00a0000\u00a0000,00 ≠ C=820\u00a0000,00. Vérifiez le compte TVA (4456).");
  EXPECT_EQ(statut(faux), "brouillon");
  EXPECT_EQ(empreinte(), avant);

  EXPECT_EQ(message(url + "/reg/FNP/tout-generer"), "2 écriture(s) générée(s). ⚠️ 1 erreur(s).");
  EXPECT_EQ(nb("regularisations_fin WHERE statut = 'genere'"), 2);
  EXPECT_EQ(statut(faux), "brouillon");
  EXPECT_EQ(nb("ecritures"), 2);
  EXPECT_EQ(lignes_piece("FNP-2024-2024-" + std::to_string(faux + 1)).size(), 2u);
  balances_equilibrees();
}

TEST_P(AvancesHttp, SaisiesRefusees) {
  const std::string obligatoire = "Libellé, compte et montant sont obligatoires.";
  auto illisible = [](const std::string& pourquoi) { return " : montant illisible, " + pourquoi + " (exemple : 1 250 000,50)."; };
  const std::string hors_limites = " : montant hors limites (de -9\u00a0999\u00a0999\u00a0999\u00a0999,99 à 9\u00a0999\u00a0999\u00a0999\u00a0999,99).";
  struct Cas {
    std::map<std::string, std::string> champs;
    std::string message;
  };
  const std::string k605 = std::to_string(comptes.at("60500000"));
  const std::vector<Cas> cas{
      {{{"libelle", "   "}, {"compte_contrepartie_id", k605}, {"montant_ht", "100"}}, obligatoire},
      {{{"libelle", "A"}, {"compte_contrepartie_id", ""}, {"montant_ht", "100"}}, obligatoire},
      {{{"libelle", "A"}, {"compte_contrepartie_id", k605}, {"montant_ht", "0"}}, obligatoire},
      {{{"libelle", "A"}, {"compte_contrepartie_id", k605}, {"montant_ht", "-5"}}, obligatoire},
      {{{"libelle", "A"}, {"compte_contrepartie_id", k605}, {"montant_ht", "1.250,5"}}, "Erreur : Montant HT" + illisible("plusieurs séparateurs décimaux")},
      {{{"libelle", "A"}, {"compte_contrepartie_id", k605}, {"montant_ht", "1e3"}}, "Erreur : Montant HT" + illisible("caractère non numérique « e »")},
      {{{"libelle", "A"}, {"compte_contrepartie_id", k605}, {"montant_ht", "1e400"}}, "Erreur : Montant HT" + illisible("caractère non numérique « e »")},
      {{{"libelle", "A"}, {"compte_contrepartie_id", k605}, {"montant_ht", "NaN"}}, "Erreur : Montant HT" + illisible("caractère non numérique « N »")},
      {{{"libelle", "A"}, {"compte_contrepartie_id", k605}, {"montant_ht", "inf"}}, "Erreur : Montant HT" + illisible("caractère non numérique « i »")},
      {{{"libelle", "A"}, {"compte_contrepartie_id", k605}, {"montant_ht", "100000000000000000000"}},
       "Erreur : Montant HT" + hors_limites},
      {{{"libelle", "A"}, {"compte_contrepartie_id", k605}, {"montant_ht", "10"}, {"montant_tva", "x"}},
       "Erreur : TVA" + illisible("caractère non numérique « x »")},
      {{{"libelle", "A"}, {"compte_contrepartie_id", k605}, {"montant_ht", "10"}, {"taux_tva", "18%"}},
       "Erreur : Taux TVA : taux illisible, caractère non numérique « % » (exemple : 18 ou 3,6)."},
      {{{"libelle", "A"}, {"compte_contrepartie_id", k605}, {"montant_ht", "10"}, {"taux_tva", "1e400"}},
       "Erreur : Taux TVA : taux illisible, caractère non numérique « e » (exemple : 18 ou 3,6)."},
      {{{"libelle", "A"}, {"compte_contrepartie_id", k605}, {"montant_ht", "10"}, {"taux_tva", "118"}},
       "Erreur : Taux TVA : taux hors limites (de 0 à 100)."},
      {{{"libelle", "A"}, {"compte_contrepartie_id", "abc"}, {"montant_ht", "10"}}, "Erreur : Compte de contrepartie invalide : « abc »."},
      {{{"libelle", "A"}, {"compte_contrepartie_id", "999999"}, {"montant_ht", "10"}}, "Erreur : Compte de contrepartie introuvable."},
      {{{"libelle", std::string(201, 'x')}, {"compte_contrepartie_id", k605}, {"montant_ht", "10"}},
       "Erreur : Libellé trop long (200 caractères au plus)."},
  };
  auto avant = empreinte();
  for (const auto& c : cas) EXPECT_EQ(message(url + "/reg/FNP/ajouter", c.champs), c.message);
  EXPECT_EQ(empreinte(), avant);
  // A closed fiscal year selected: nothing may be added to it.
  EXPECT_EQ(client.get(url + "/fnp?exercice_id=" + std::to_string(ex2023)).statut, 200);
  EXPECT_EQ(ajouter("FNP", "Eau", "60500000", "100"), "L'exercice courant est clôturé. Impossible d'ajouter une ligne.");
  EXPECT_EQ(empreinte(), avant);
}

// Amounts and rates typed the French way are read to the centime; a refused post comes back to
// the type's page with what was typed.
TEST_P(AvancesHttp, SaisieALaFrancaise) {
  EXPECT_EQ(ajouter("FNP", "Loyer", "60500000", "abc", "225 000,09", "3,6"),
            "Erreur : Montant HT : montant illisible, caractère non numérique « a » (exemple : 1 250 000,50).");
  EXPECT_EQ(nb("regularisations_fin"), 0);
  auto page = client.get(url + "/fnp").corps;
  const std::string k605 = std::to_string(comptes.at("60500000"));
  for (const auto& attendu : {std::string(R"(name="libelle" maxlength="200" required value="Loyer")"),
                              R"(<option value=")" + k605 + R"(" selected>)", std::string(R"(name="montant_ht" inputmode="decimal" required value="abc")"),
                              std::string(R"(name="taux_tva" inputmode="decimal" value="3,6")"),
                              std::string(R"(name="montant_tva" inputmode="decimal" value="225 000,09")")})
    EXPECT_NE(page.find(attendu), std::string::npos) << attendu;
  // Shown once: the next visit offers the defaults again.
  page = client.get(url + "/fnp").corps;
  EXPECT_NE(page.find(R"(name="taux_tva" inputmode="decimal" value="18")"), std::string::npos);
  EXPECT_EQ(page.find("Loyer"), std::string::npos);

  EXPECT_EQ(ajouter("FNP", "Loyer", "60500000", "1\u00a0250\u00a0000,50", "225 000,09", "3,6"), "Ligne FNP « Loyer » ajoutée.");
  auto l = base().premiere("SELECT montant_ht, taux_tva, montant_tva FROM regularisations_fin");
  EXPECT_EQ(l->get<int64_t>(0), 125000050);
  EXPECT_EQ(l->get<std::string>(1), "3.60");
  EXPECT_EQ(l->get<int64_t>(2), 22500009);
  EXPECT_TRUE(montre(client.get(url + "/fnp"), "1\u00a0250\u00a0000,50"));
}

TEST_P(AvancesHttp, ExtournesEtSuppressionsRefusees) {
  ajouter("FNP", "Eau", "60500000", "1000", "180", "18");
  const int64_t fnp = derniere_reg();
  EXPECT_EQ(message(reg_url("FNP", fnp, "extourner"), {{"date_extourne", "2025-01-15"}}),
            "Seules les lignes générées peuvent être extournées.");
  message(reg_url("FNP", fnp, "generer"));
  auto avant = empreinte();
  for (const auto& [date, texte] : std::vector<std::pair<std::string, std::string>>{
           {"", "Veuillez saisir une date d'extourne."},
           {"15/02/2025", "Date d'extourne invalide."},
           {"2025-02-30", "Date d'extourne invalide."},
           {"2030-01-10", "Aucun exercice ne couvre la date 10/01/2030. Créez d'abord l'exercice correspondant."},
           {"2023-06-30", "L'exercice 2023-2023 est clôturé — choisissez une date dans un exercice ouvert."}})
    EXPECT_EQ(message(reg_url("FNP", fnp, "extourner"), {{"date_extourne", date}}), texte) << date;
  EXPECT_EQ(empreinte(), avant);

  // A CCA of the last year has no next year; one of 2024 may not be reversed into a closed 2025.
  ajouter("CCA", "Assurance", "62200000", "1000");
  const int64_t cca = derniere_reg();
  message(reg_url("CCA", cca, "generer"));
  base().executer("UPDATE exercices SET est_cloture = ? WHERE id = ?", {true, ex2025});
  avant = empreinte();
  EXPECT_EQ(message(reg_url("CCA", cca, "extourner")), "L'exercice 2025-2025 est clôturé — extourne impossible.");
  EXPECT_EQ(empreinte(), avant);
  base().executer("UPDATE exercices SET est_cloture = ? WHERE id = ?", {false, ex2025});
  choisir_exercice(client, ex2025);
  ajouter("CCA", "Assurance 2026", "62200000", "1000");
  const int64_t cca2025 = derniere_reg();
  message(reg_url("CCA", cca2025, "generer"));
  EXPECT_EQ(message(reg_url("CCA", cca2025, "extourner")),
            "Aucun exercice N+1 trouvé. Créez l'exercice suivant avant d'extourner.");

  // An adjustment whose reversal lies in a closed year, or whose own year is closed, stays.
  message(reg_url("FNP", fnp, "extourner"), {{"date_extourne", "2025-03-01"}});
  base().executer("UPDATE exercices SET est_cloture = ? WHERE id = ?", {true, ex2025});
  base().executer("INSERT INTO regularisations_fin (societe_id, exercice_id, type_reg, libelle, compte_contrepartie_id, "
                  "montant_ht, statut) VALUES (?, ?, 'FNP', 'Ancienne', ?, 100, 'brouillon')",
                  {sid, ex2023, comptes.at("60500000")});
  const int64_t ancienne = derniere_reg();
  avant = empreinte();
  for (auto id : {fnp, ancienne})
    EXPECT_EQ(message(reg_url("FNP", id, "supprimer")), "Suppression impossible : l'exercice est clôturé.") << id;
  EXPECT_EQ(message(reg_url("FNP", ancienne, "generer")), "Impossible de générer : ligne déjà générée ou exercice clôturé.");
  // Nor through the removal of the flag of its source entry in the account consultation.
  const auto od = base().scalaire<int64_t>("SELECT ecriture_od_id FROM regularisations_fin WHERE id = ?", {fnp});
  base().executer("UPDATE ecritures SET flag_type = 'FNP' WHERE id = ?", {od});
  base().executer("UPDATE regularisations_fin SET source_flag_ecriture_id = ? WHERE id = ?", {od, fnp});
  auto retrait = client.post_json("/api/flag/remove", {{"ligne_id", od}, {"supprimer_reg", true}});
  EXPECT_EQ(retrait.statut, 400);
  EXPECT_EQ(json::parse(retrait.corps, nullptr, false)["error"], "Suppression impossible : l'exercice est clôturé.");
  EXPECT_EQ(message(reg_url("FNP", 999999, "supprimer")), "Introuvable");
  EXPECT_EQ(message(reg_url("FNP", 999999, "generer")), "Introuvable");
  EXPECT_EQ(empreinte(), avant);
  balances_equilibrees();
}

TEST_P(AvancesHttp, TypesEtDroits) {
  // A type outside the four, whatever the case, before anything else; lower case on the
  // pages of a type that take it as written.
  auto r = client.get(url + "/reg/XYZ/depuis-flag");
  EXPECT_EQ(location(r), "/dashboard");
  EXPECT_TRUE(flash_contient(client, "Type de régularisation invalide."));
  EXPECT_EQ(client.get(url + "/reg/fnp/depuis-flag").statut, 404);
  EXPECT_EQ(client.get(url + "/reg/fnp/exporter").statut, 404);
  // Anonymous: the login first, the calculators included.
  Client anonyme(*t.app);
  EXPECT_EQ(anonyme.get(url + "/reg/XYZ/depuis-flag").statut, 302);
  EXPECT_FALSE(flash_contient(anonyme, "Type de régularisation invalide."));
  EXPECT_EQ(anonyme.post_json("/api/reg/calcul-tva", json::object()).statut, 302);
  // A collaborator without the PCA right keeps FNP; the calculators need no module right.
  t.donner_acces(sid, collab, cabinet);
  base().executer("INSERT INTO acces_modules_bloques (societe_id, utilisateur_id, module_cle) VALUES (?, ?, 'cloture.pca')",
                  {sid, collab});
  base().executer("INSERT INTO acces_modules_bloques (societe_id, utilisateur_id, module_cle) VALUES (?, ?, 'cloture.fae')",
                  {sid, collab});
  Client c(*t.app);
  t.connecter(c, collab, sid);
  EXPECT_EQ(c.get(url + "/pca").statut, 302);
  EXPECT_EQ(c.get(url + "/fnp").statut, 200);
  EXPECT_EQ(c.post(url + "/reg/pca/tout-generer").statut, 302);
  EXPECT_TRUE(flash_contient(c, "Vous n'avez pas accès au module « PCA » sur cette société."));
  EXPECT_EQ(c.post_json("/api/reg/calcul-tva", {{"montant_ht", 100}, {"taux_tva", 18}}).statut, 200);
}

TEST_P(AvancesHttp, Calculateurs) {
  const std::vector<std::tuple<json, int, json>> tva{
      {json::object(), 200, {{"montant_tva", 0.0}, {"montant_ttc", 0.0}}},
      {{{"montant_ht", "1000"}, {"taux_tva", "18"}}, 200, {{"montant_tva", 180.0}, {"montant_ttc", 1180.0}}},
      {{{"montant_ht", 0.25}, {"taux_tva", 50}}, 200, {{"montant_tva", 0.12}, {"montant_ttc", 0.37}}},
      {{{"montant_ht", -1000}, {"taux_tva", 18}, {"x", nullptr}}, 200, {{"montant_tva", -180.0}, {"montant_ttc", -1180.0}}},
      {{{"montant_ht", ""}, {"taux_tva", nullptr}}, 200, {{"montant_tva", 0.0}, {"montant_ttc", 0.0}}},
      {{{"montant_ht", "1 250 000,50"}, {"taux_tva", "3,6"}}, 200, {{"montant_tva", 45000.02}, {"montant_ttc", 1295000.52}}},
      {{{"montant_ht", "abc"}, {"taux_tva", 18}}, 400,
       {{"success", false}, {"error", "Montant HT : montant illisible, caractère non numérique « a » (exemple : 1 250 000,50)."}}},
      {{{"montant_ht", 100}, {"taux_tva", {18}}}, 400,
       {{"success", false}, {"error", "Taux TVA : taux illisible (exemple : 18 ou 3,6)."}}},
      {{{"montant_ht", "nan"}, {"taux_tva", 18}}, 400,
       {{"success", false}, {"error", "Montant HT : montant illisible, caractère non numérique « n » (exemple : 1 250 000,50)."}}},
      {{{"montant_ht", "1e400"}, {"taux_tva", 18}}, 400,
       {{"success", false}, {"error", "Montant HT : montant illisible, caractère non numérique « e » (exemple : 1 250 000,50)."}}},
      {{{"montant_ht", 1e308}, {"taux_tva", 18}}, 400,
       {{"success", false},
        {"error", "Montant HT : montant hors limites (de -9\u00a0999\u00a0999\u00a0999\u00a0999,99 à "
                  "9\u00a0999\u00a0999\u00a0999\u00a0999,99)."}}},
  };
  for (const auto& [corps, code, attendu] : tva) {
    auto r = client.post_json("/api/reg/calcul-tva", corps);
    EXPECT_EQ(r.statut, code) << corps;
    EXPECT_EQ(json::parse(r.corps, nullptr, false), attendu) << corps;
  }
  EXPECT_EQ(client.post_json("/api/reg/calcul-tva", json::array()).statut, 400);

  auto prorata = [&](json corps, const std::string& suffixe = "") {
    auto r = client.post_json("/api/reg/calcul-prorata" + suffixe, corps);
    auto j = json::parse(r.corps, nullptr, false);
    j["statut"] = r.statut;
    return j;
  };
  auto sans = [](json j, std::initializer_list<const char*> cles) {
    for (auto k : cles) j.erase(k);
    return j;
  };
  json base_corps = {{"societe_id", sid}, {"montant_ht", 600}};
  auto avec = [&](const char* debut, const char* fin) {
    json c = base_corps;
    c["periode_debut"] = debut;
    c["periode_fin"] = fin;
    return c;
  };
  // (period, expected jours_total, jours_n, montant_n)
  const std::vector<std::tuple<const char*, const char*, int, int, double>> cas{
      {"2024-10-01", "2025-03-31", 182, 92, 303.3},   {"2024-12-31", "2024-12-31", 0, 0, 600.0},
      {"2024-12-31", "2024-12-01", 0, 0, 600.0},      {"2024-06-01", "2024-12-31", 214, 214, 600.0},
      {"2025-01-01", "2025-03-31", 90, 0, 0.0},       {"2024-02-28", "2025-02-27", 366, 308, 504.92}};
  for (const auto& [d, f, total, n, montant] : cas) {
    auto j = prorata(avec(d, f));
    EXPECT_EQ(j["statut"], 200) << d << " " << j;
    EXPECT_EQ(j["jours_total"], total) << d;
    EXPECT_EQ(j["jours_n"], n) << d;
    EXPECT_EQ(j["montant_n"], montant) << d;
  }
  // A single day gives the amount back as typed, not rounded.
  json un_jour = avec("2024-12-31", "2024-12-31");
  un_jour["montant_ht"] = 123.456;
  EXPECT_EQ(prorata(un_jour)["montant_n"], 123.456);
  EXPECT_EQ(sans(prorata(avec("2024-10-01", "x")), {"statut"}),
            (json{{"success", false}, {"error", "Données invalides : periode_fin n'est pas une date AAAA-MM-JJ"}}));
  EXPECT_EQ(prorata(sans(avec("2024-10-01", "x"), {"periode_fin"}))["error"], "Données invalides : 'periode_fin'");
  // Another société is refused before its dates are looked at; another year changes the share.
  auto autre = prorata({{"societe_id", sid + 1}, {"periode_debut", "x"}});
  EXPECT_EQ(autre["statut"], 403);
  EXPECT_EQ(autre["error"], "Accès non autorisé");
  EXPECT_EQ(prorata({{"periode_debut", "x"}})["statut"], 403);
  json enorme = avec("2024-10-01", "2025-03-31");
  enorme["montant_ht"] = 1e300;
  EXPECT_EQ(prorata(enorme)["error"],
            "Données invalides : Montant HT : montant hors limites (de -9\u00a0999\u00a0999\u00a0999\u00a0999,99 à "
            "9\u00a0999\u00a0999\u00a0999\u00a0999,99).");
  enorme["montant_ht"] = "600 000,00";
  EXPECT_EQ(prorata(enorme)["montant_n"], 303296.7);
  auto y2025 = prorata(avec("2024-10-01", "2025-03-31"), "?exercice_id=" + std::to_string(ex2025));
  EXPECT_EQ(y2025["montant_n"], 600.0);
  EXPECT_EQ(y2025["date_fin_exercice"], "2025-12-31");
}

TEST_P(AvancesHttp, ExportsDeLaListe) {
  ajouter("FNP", "Électricité décembre", "60500000", "1000000", "180000", "18");
  message(reg_url("FNP", derniere_reg(), "generer"));
  ajouter("FNP", "Eau", "60500000", "250.5");
  choisir_exercice(client, ex2025);
  ajouter("FNP", "Plus récente", "60500000", "10");
  choisir_exercice(client, ex2024);

  auto x = client.get(url + "/reg/FNP/exporter");
  ASSERT_EQ(x.statut, 200);
  EXPECT_EQ(x.type_contenu, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  EXPECT_NE(x.entetes.valeur("Content-Disposition").find("FNP_Alpha SARL_20241231.xlsx"), std::string::npos)
      << x.entetes.valeur("Content-Disposition");
  Dossier d;
  verifier_classeur(d, x.corps, R"(
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
assert wb.sheetnames == ["FNP"], wb.sheetnames
ws = wb["FNP"]
assert [str(r) for r in ws.merged_cells.ranges] == ["A1:J1"], ws.merged_cells.ranges
assert ws["A1"].value == "Factures Non Parvenues — Alpha SARL — au 31/12/2024", ws["A1"].value
assert ws["A2"].value is None
heads = [c.value for c in ws[3]]
assert heads == ["Date saisie", "Exercice", "Libellé", "Compte", "Montant HT", "TVA", "TTC", "Statut", "Pièce OD", "Date ext."], heads
rows = [[c.value for c in r] for r in ws.iter_rows(min_row=4)]
assert [r[2] for r in rows] == ["Plus récente", "Électricité décembre", "Eau"], rows
assert rows[1][4:7] == [1000000, 180000, 1180000], rows[1]
assert rows[1][7] == "Généré" and rows[1][8].startswith("FNP-2024-2024-"), rows[1]
assert rows[2][4:8] == [250.5, 0, 250.5, "Brouillon"] and rows[2][8] is None, rows[2]
assert rows[1][3].startswith("60500000 — "), rows[1][3]
for col in "EFG":
    assert ws[col + "5"].number_format == "#,##0.00", ws[col + "5"].number_format
    assert ws[col + "5"].alignment.horizontal == "right"
assert ws["A3"].font.b and ws["A3"].fill.fgColor.rgb.endswith("E2E8F0")
assert all(ws["A%d" % r].is_date and ws["A%d" % r].number_format == "dd/mm/yyyy" for r in (4, 5, 6)), ws["A4"].value
)");
  auto csv = csv_libreoffice(d, x.corps);
  if (!csv.empty()) {
    EXPECT_NE(csv.find("Électricité décembre"), std::string::npos) << csv;
  }

  for (const char* f : {"pdf", "PDF", "csv", ""}) {
    auto p = client.get(url + "/reg/FNP/exporter?format=" + std::string(f));
    ASSERT_EQ(p.statut, 200) << f;
    EXPECT_EQ(p.type_contenu, "application/pdf") << f;
  }
  auto p = client.get(url + "/reg/FNP/exporter?format=pdf");
  auto texte = texte_pdf(d, p.corps);
  if (!texte.empty()) {
    EXPECT_NE(texte.find("1 180 000,00"), std::string::npos) << texte;
    EXPECT_NE(texte.find("Arrêté au 31/12/2024"), std::string::npos) << texte;
    EXPECT_NE(texte.find("Factures Non Parvenues — Alpha SARL"), std::string::npos) << texte;
  }
  // No adjustment of the type: still a file with its headers.
  auto vide = client.get(url + "/reg/PCA/exporter?format=pdf");
  EXPECT_EQ(vide.statut, 200);
  EXPECT_EQ(client.get("/societes/" + std::to_string(sid + 1) + "/reg/FNP/exporter").statut, 302);
}

TEST_P(AvancesHttp, CreationDepuisUnFlag) {
  auto e = valider_ok(ecriture("AC", "2024-12-20", {ligne("601", 5000, nullptr), ligne("401", nullptr, 5000)}));
  // The account consultation offers the four types on the movement, with its amount in machine form.
  auto consultation = client.get(url + "/revision/consultation/" + std::to_string(comptes.at("601")));
  ASSERT_EQ(consultation.statut, 200);
  EXPECT_NE(consultation.corps.find("data-montant=\"5000.00\""), std::string::npos);
  auto page = client.get(url + "/reg/FNP/depuis-flag?libelle=Facture%20%3Cb%3E&montant=5%20000,00&compte_id=" +
                         std::to_string(comptes.at("60500000")) + "&source_ecriture_id=" + std::to_string(e));
  ASSERT_EQ(page.statut, 200);
  EXPECT_TRUE(montre(page, "Facture <b>"));
  EXPECT_EQ(page.corps.find("Facture <b>"), std::string::npos);
  EXPECT_TRUE(montre(page, "5\u00a0000,00"));
  EXPECT_EQ(message(url + "/reg/FNP/ajouter", {{"libelle", "Facture"},
                                               {"compte_contrepartie_id", std::to_string(comptes.at("60500000"))},
                                               {"montant_ht", "5000"},
                                               {"source_flag_ecriture_id", std::to_string(e)},
                                               {"compte_id", std::to_string(comptes.at("601"))}}),
            "Ligne FNP « Facture » ajoutée.");
  auto flag = base().premiere("SELECT flag_type, flag_compte_id FROM ecritures WHERE id = ?", {e});
  EXPECT_EQ(flag->get<std::string>(0), "FNP");
  EXPECT_EQ(flag->get<int64_t>(1), comptes.at("601"));
  EXPECT_EQ(message(reg_url("FNP", derniere_reg(), "supprimer")), "Ligne « Facture » supprimée.");
  flag = base().premiere("SELECT flag_type, flag_compte_id FROM ecritures WHERE id = ?", {e});
  EXPECT_TRUE(flag->est_nul(0));
  EXPECT_TRUE(flag->est_nul(1));
}

// An entry flagged by another tool is not taken over by an adjustment: a fixed-asset flag
// guards the entry's amounts and links its card, another adjustment's flag finds its source.
TEST_P(AvancesHttp, UneEcritureFlagueeAilleursNeDevientPasSource) {
  auto e = valider_ok(ecriture("AC", "2024-12-20", {ligne("601", 5000, nullptr), ligne("401", nullptr, 5000)}));
  auto flag = [&] {
    auto l = base().premiere("SELECT flag_type, CAST(flag_compte_id AS TEXT), CAST(flag_immo_id AS TEXT) FROM ecritures WHERE id = ?", {e});
    std::string f;
    for (std::size_t i = 0; i < l->taille(); ++i) f += (*l)[i].comme<std::optional<std::string>>().value_or("-") + ",";
    return f;
  };
  auto ajouter_depuis = [&](const std::string& type) {
    return message(url + "/reg/" + type + "/ajouter", {{"libelle", "Facture"},
                                                       {"compte_contrepartie_id", std::to_string(comptes.at("60500000"))},
                                                       {"montant_ht", "5000"},
                                                       {"source_flag_ecriture_id", std::to_string(e)},
                                                       {"compte_id", std::to_string(comptes.at("401"))}});
  };
  struct Cas {
    const char* flag;
    std::optional<int64_t> immo;
    const char* type;
  };
  for (const Cas& k : {Cas{"IMMO", 7, "FNP"}, Cas{"IMMO", std::nullopt, "CCA"}, Cas{"CCA", std::nullopt, "FNP"}}) {
    SCOPED_TRACE(std::string(k.flag) + " -> " + k.type);
    base().executer("UPDATE ecritures SET flag_type = ?, flag_compte_id = ?, flag_immo_id = ? WHERE id = ?",
                    {std::string(k.flag), comptes.at("601"), k.immo, e});
    const auto avant = empreinte(), flag_avant = flag();
    EXPECT_EQ(ajouter_depuis(k.type), std::string("L'écriture source porte déjà le flag ") + k.flag +
                                          " : retirez-le depuis la Consultation des comptes avant d'en faire une ligne " +
                                          k.type + ".");
    EXPECT_EQ(empreinte(), avant);
    EXPECT_EQ(flag(), flag_avant);
  }
  // A flag of the adjustment's own type is no obstacle: a second line of that type may share the entry.
  base().executer("UPDATE ecritures SET flag_type = 'FNP', flag_immo_id = NULL WHERE id = ?", {e});
  EXPECT_EQ(ajouter_depuis("FNP"), "Ligne FNP « Facture » ajoutée.");
  EXPECT_EQ(flag(), "FNP," + std::to_string(comptes.at("401")) + ",-,");
}

TEST_P(AvancesHttp, DeuxGenerationsSimultanees) {
  for (int essai = 0; essai < 3; ++essai) {
    ajouter("FNP", "Eau " + std::to_string(essai), "60500000", "1000", "180", "18");
    const int64_t id = derniere_reg();
    std::vector<std::thread> postes;
    for (int k = 0; k < 2; ++k)
      postes.emplace_back([&] {
        Client c(*t.app);
        c.cookies = client.cookies;
        c.post(reg_url("FNP", id, "generer"));
      });
    for (auto& p : postes) p.join();
    EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM ecritures WHERE numero_piece = ?",
                                       {"FNP-2024-2024-" + std::to_string(id)}),
              1);
    EXPECT_EQ(statut(id), "genere");
  }
  EXPECT_EQ(nb("comptes WHERE numero = '44566000'"), 1);
  balances_equilibrees();
}

TEST_P(AvancesHttp, CompteDeRegularisationCreeALaPremiereVisite) {
  base().executer("DELETE FROM comptes WHERE numero LIKE '408%'");
  base().executer("UPDATE exercices SET est_actif = ?", {false});
  choisir_exercice(client, 0);
  auto page = client.get(url + "/fnp");
  EXPECT_EQ(page.statut, 200);
  EXPECT_TRUE(montre(page, "Aucun exercice actif : créez ou choisissez un exercice."));
  EXPECT_EQ(nb("comptes WHERE numero LIKE '408%'"), 0);
  // With a year chosen, the first display creates the account; an inactive one is not taken.
  base().executer("INSERT INTO comptes (societe_id, numero, libelle, est_actif) VALUES (?, '4089', 'Ancien', ?)", {sid, false});
  EXPECT_EQ(client.get(url + "/fnp?exercice_id=" + std::to_string(ex2024)).statut, 200);
  EXPECT_EQ(base().scalaire<std::string>("SELECT libelle FROM comptes WHERE numero = '40800000'"),
            "Fournisseurs — Factures non parvenues");
  EXPECT_EQ(session_de(client)["exercice_id"], ex2024);
}

// The cases that belong to the on-line service alone, registered there only.
struct AvancesHttpEnLigne : AvancesHttp {};

TEST_P(AvancesHttpEnLigne, ToutGenererExclusifEnLigne) {
  ajouter("FNP", "Eau", "60500000", "1000", "180", "18");
  // Another server process generating on the same société holds its lock.
  auto autre = db::Base::ouvrir(pg.url());
  auto autre_c = autre->emprunter();
  ASSERT_TRUE(autre_c->scalaire<bool>("SELECT pg_try_advisory_lock(?)", {verrous::cle("operation", {sid})}));
  auto r = client.post(url + "/reg/FNP/tout-generer", {}, {{"Accept", "application/json"}});
  EXPECT_EQ(r.statut, 409);
  EXPECT_EQ(json::parse(r.corps, nullptr, false)["error"],
            "Une opération lourde est déjà en cours sur ce dossier (génération des régularisations ou autre), lancée par "
            "un autre utilisateur. Réessayez dans un instant.");
  EXPECT_EQ(statut(derniere_reg()), "brouillon");
  autre_c->executer("SELECT pg_advisory_unlock_all()");
  EXPECT_EQ(message(url + "/reg/FNP/tout-generer"), "1 écriture(s) générée(s).");
}

// The reversals of the types reversed on the next year's first day, posted by the year's closing.
struct ExtournesALaCloture : AvancesHttp {
  std::string cloturer(int64_t exercice) {
    return message(url + "/exercices/" + std::to_string(exercice) + "/cloturer", {{"generer_an", "on"}});
  }
  int64_t generee(const std::string& type, const std::string& libelle, const std::string& compte, const std::string& ht) {
    ajouter(type, libelle, compte, ht);
    const int64_t id = derniere_reg();
    message(reg_url(type, id, "generer"));
    return id;
  }
  // The reversals of an adjustment: "exercice_id date journal".
  std::vector<std::string> extournes(const std::string& type, int64_t id) {
    std::vector<std::string> out;
    for (const auto& l : base().lignes("SELECT e.exercice_id, e.date_ecriture, j.code FROM ecritures e "
                                       "JOIN journaux j ON j.id = e.journal_id WHERE e.numero_piece LIKE ? ORDER BY e.id",
                                       {type + "-EXT-%-" + std::to_string(id)}))
      out.push_back(std::to_string(l.get<int64_t>(0)) + " " + l.get<std::string>(1) + " " + l.get<std::string>(2));
    return out;
  }
};

TEST_P(ExtournesALaCloture, UneSeuleFoisAuPremierJourDeNPlus1) {
  const int64_t loyer = generee("CCA", "Loyer janvier", "62200000", "1000");
  const int64_t abonnement = generee("PCA", "Abonnement", "70100000", "500");
  const int64_t assurance = generee("CCA", "Assurance", "62200000", "300");
  EXPECT_EQ(message(reg_url("CCA", assurance, "extourner")),
            "Extourne générée dans 2025-2025 au 01/01/2025 — pièce : CCA-EXT-2024-2024-" + std::to_string(assurance));
  const int64_t fnp = generee("FNP", "Eau", "60500000", "100");
  ajouter("CCA", "Brouillon", "62200000", "50");
  const int64_t brouillon = derniere_reg();

  EXPECT_EQ(cloturer(ex2024),
            "Exercice 2024-2024 clôturé. 2025-2025 est maintenant l'exercice actif (N). 1 écriture(s) d'À-Nouveaux "
            "générée(s) (2024-2024). 4 écriture(s) en brouillard validée(s). 2 extourne(s) automatique(s) passée(s) au "
            "premier jour de l'exercice suivant (CCA, PCA).");
  const std::string en_2025 = std::to_string(ex2025) + " 2025-01-01 OD";
  for (auto [type, id] : std::vector<std::pair<std::string, int64_t>>{{"CCA", loyer}, {"PCA", abonnement}, {"CCA", assurance}}) {
    EXPECT_EQ(extournes(type, id), std::vector<std::string>{en_2025}) << id;
    EXPECT_EQ(statut(id), "extourne") << id;
    EXPECT_EQ(base().scalaire<std::string>("SELECT date_extourne FROM regularisations_fin WHERE id = ?", {id}), "2025-01-01");
  }
  EXPECT_EQ(lignes_piece("CCA-EXT-2024-2024-" + std::to_string(loyer)),
            (std::vector<std::string>{"62200000 D 1000.00", "47600000 C 1000.00"}));
  EXPECT_EQ(lignes_piece("PCA-EXT-2024-2024-" + std::to_string(abonnement)),
            (std::vector<std::string>{"47700000 D 500.00", "70100000 C 500.00"}));
  EXPECT_EQ(statut(fnp), "genere");  // reversed at the invoice's date, by hand
  EXPECT_EQ(statut(brouillon), "brouillon");
  // The opening entry carries 476 and 477 into 2025, which the reversals bring back to zero.
  EXPECT_EQ(get_solde_compte(base(), comptes.at("47600000"), ex2025).texte(), "0.00");
  EXPECT_EQ(get_solde_compte(base(), comptes.at("47700000"), ex2025).texte(), "0.00");
  balances_equilibrees();

  auto page = client.get(url + "/cca?exercice_id=" + std::to_string(ex2024));
  EXPECT_EQ(page.statut, 200);
  EXPECT_TRUE(montre(page, "Extourné"));
  EXPECT_TRUE(montre(page, "01/01/2025"));
  EXPECT_EQ(page.corps.find("sv-extourner"), std::string::npos);

  // Neither the button, nor reopening and closing again, nor the creation of a year reverses twice.
  EXPECT_EQ(message(reg_url("CCA", loyer, "extourner")), "Seules les lignes générées peuvent être extournées.");
  const auto avant = empreinte();
  EXPECT_EQ(message(url + "/exercices/" + std::to_string(ex2024) + "/declore"),
            "Exercice 2024-2024 déclôturé. L'écriture d'À-Nouveaux générée à la clôture a été supprimée.");
  EXPECT_EQ(cloturer(ex2024), "Exercice 2024-2024 clôturé. Écriture d'À-Nouveaux générée sur l'exercice suivant.");
  EXPECT_EQ(message(url + "/exercices/ajouter-n-plus-1"), "Exercice ajouté : 01/01/2027 → 31/12/2027");
  EXPECT_EQ(empreinte(), avant);
  for (auto [type, id] : std::vector<std::pair<std::string, int64_t>>{{"CCA", loyer}, {"PCA", abonnement}, {"CCA", assurance}})
    EXPECT_EQ(extournes(type, id).size(), 1u) << id;
  balances_equilibrees();
}

TEST_P(ExtournesALaCloture, SansExerciceSuivantPuisExerciceSuivantClos) {
  // 2025 closes alone while 2026 does not exist: its CCA waits for 2026 and goes there when created.
  choisir_exercice(client, ex2025);
  const int64_t cca = generee("CCA", "Maintenance 2026", "62200000", "1250000.50");
  EXPECT_EQ(cloturer(ex2025), "Exercice 2025-2025 clôturé. 1 écriture(s) en brouillard validée(s).");
  EXPECT_EQ(statut(cca), "genere");
  EXPECT_TRUE(extournes("CCA", cca).empty());
  EXPECT_EQ(message(url + "/exercices/ajouter-n-plus-1"),
            "Exercice ajouté : 01/01/2026 → 31/12/2026 1 extourne(s) automatique(s) passée(s) au premier jour de "
            "l'exercice suivant (CCA).");
  const int64_t ex2026 = base().scalaire<int64_t>("SELECT id FROM exercices WHERE code = '2026'");
  EXPECT_EQ(extournes("CCA", cca), std::vector<std::string>{std::to_string(ex2026) + " 2026-01-01 OD"});
  EXPECT_EQ(lignes_piece("CCA-EXT-2025-2025-" + std::to_string(cca)),
            (std::vector<std::string>{"62200000 D 1250000.50", "47600000 C 1250000.50"}));

  // A CCA of 2024 would have to go into the closed 2025: the closing of 2024 is refused whole.
  choisir_exercice(client, ex2024);
  generee("CCA", "Tardive", "62200000", "10");
  const auto avant = empreinte();
  EXPECT_EQ(cloturer(ex2024),
            "Clôture impossible : la ligne CCA « Tardive » doit être extournée au 01/01/2025 dans l'exercice "
            "2025-2025, qui est clôturé. Déclôturez d'abord cet exercice.");
  EXPECT_EQ(empreinte(), avant);
  EXPECT_FALSE(base().scalaire<bool>("SELECT est_cloture FROM exercices WHERE id = ?", {ex2024}));
  EXPECT_EQ(nb("exercices"), 4);
  balances_equilibrees();
}

INSTANTIATE_TEST_SUITE_P(Dialectes, ExtournesALaCloture, ::testing::Values(false, true),
                         [](const auto& i) { return i.param ? "PostgreSQL" : "SQLite"; });

INSTANTIATE_TEST_SUITE_P(Dialectes, AvancesHttp, ::testing::Values(false, true),
                         [](const auto& i) { return i.param ? "PostgreSQL" : "SQLite"; });
INSTANTIATE_TEST_SUITE_P(Dialectes, AvancesHttpEnLigne, ::testing::Values(true), [](const auto&) { return "PostgreSQL"; });

}  // namespace
