// The payroll pages over HTTP: scales posted on the settings page, employees, the two worked
// payslips of March 2025 edited through the JSON interface and validated into journal PAI.
#include <thread>

#include "app/en_ligne/fichiers_en_ligne.hpp"
#include "app/models_societe/declarations.hpp"
#include "app/models_societe/ecritures.hpp"
#include "app/models_societe/paie.hpp"
#include "app/paie/edi_cnss.hpp"
#include "app/paie/exports.hpp"
#include "app/paie/stockage.hpp"
#include "tests/app/plan_comptable/outils_plan.hpp"

using namespace sorvane;
using namespace sorvane::test;
using nlohmann::json;

namespace {

struct PaieHttp : PlanTest {
  std::string paie;
  explicit PaieHttp(const nlohmann::json& surcharges = nlohmann::json::object(), bool avec_baremes = true)
      : PlanTest("Atelier Zinvié", surcharges) {
    paie = url + "/paie";
    fichier().executer("INSERT INTO exercices (societe_id, code, date_debut, date_fin, est_actif) VALUES (?, ?, ?, ?, ?)",
                       {id, "2025", "2025-01-01", "2025-12-31", false});
    if (!avec_baremes) return;
    bareme("taux_cnss", {{"taux_salarial", "3.6"}, {"taux_patronal", "15.4"}});
    bareme("risques_pro", {{"taux", "4"}});
    bareme("bareme_its", {{"exoneration_base", "60000"}, {"tranche_largeur", "90000"}, {"tranche_taux", "10"},
                          {"tranche_largeur", "50000"}, {"tranche_taux", "15"}, {"tranche_largeur", ""},
                          {"tranche_taux", "19"}});
    bareme("plafond_ss", {{"montant", "150000"}});
    bareme("allegements_vps", {{"allegement_code", "nouvelle_entreprise"},
                               {"allegement_libelle", "Nouvelle entreprise"},
                               {"allegement_taux", "50"}});
  }

  web::Reponse bareme(const std::string& type, std::vector<std::pair<std::string, std::string>> champs) {
    champs.insert(champs.begin(), {{"type_parametre", type}, {"date_effet", "2025-01-01"}});
    auto r = poster(paie + "/parametres/bareme", champs);
    EXPECT_EQ(r.statut, 302);
    return r;
  }

  int64_t salarie(const std::string& nom, const std::string& prenoms, const std::string& entree,
                  const std::string& taux, std::vector<std::pair<std::string, std::string>> autres = {}) {
    std::vector<std::pair<std::string, std::string>> f{{"nom", nom},          {"prenoms", prenoms},
                                                       {"date_entree", entree}, {"taux_horaire", taux},
                                                       {"n_cnss", "CN-" + nom}, {"n_ifu", "IFU-" + nom}};
    f.insert(f.end(), autres.begin(), autres.end());
    auto r = poster(paie + "/salaries/nouveau", f);
    EXPECT_EQ(r.statut, 302) << r.corps;
    return nombre("SELECT id FROM salaries WHERE nom = ?", {nom});
  }

  int64_t ouvrir(int64_t salarie_id, const std::string& fin) {
    auto r = poster(paie + "/bulletins/nouveau", {{"salarie_id", std::to_string(salarie_id)}, {"periode_fin", fin}});
    EXPECT_EQ(r.statut, 302);
    return nombre("SELECT COALESCE(MAX(id), 0) FROM bulletins_paie WHERE salarie_id = ?", {salarie_id});
  }

  std::string api(int64_t bulletin_id, const std::string& action) {
    return paie + "/bulletins/" + std::to_string(bulletin_id) + "/api/" + action;
  }
  json appeler(int64_t bulletin_id, const std::string& action, const json& corps, int statut = 200) {
    auto r = poster_json(api(bulletin_id, action), corps.dump());
    EXPECT_EQ(r.statut, statut) << action << " " << r.corps;
    return json::parse(r.corps);
  }
  json etat(int64_t bulletin_id) { return json::parse(c.get(api(bulletin_id, "etat")).corps); }

  web::Reponse valider(int64_t bulletin_id) {
    return poster(paie + "/bulletins/" + std::to_string(bulletin_id) + "/valider", {});
  }

  using L = std::tuple<std::string, int64_t, int64_t>;
  std::vector<L> ecriture(int64_t bulletin_id) {
    std::vector<L> r;
    for (const auto& l : fichier().lignes(
             "SELECT c.numero, el.debit, el.credit FROM ecriture_lignes el JOIN comptes c ON c.id = el.compte_id "
             "JOIN bulletins_paie b ON b.ecriture_id = el.ecriture_id WHERE b.id = ? ORDER BY el.ordre",
             {bulletin_id}))
      r.emplace_back(l.get<std::string>(0), l.get<Montant>(1).centimes() / 100, l.get<Montant>(2).centimes() / 100);
    return r;
  }

  // AGBO Jean's payslip of March through the interface to its entry in journal PAI.
  void parcours_agbo() {
    auto s = salarie("AGBO", "Jean", "2019-06-01", "1250",
                     {{"date_dernier_bulletin_externe", "2025-02-28"}, {"solde_conges_dernier_bulletin_externe", "10.50"}});
    // The register offers March as the imposed next period.
    auto liste = c.get(paie + "/bulletins");
    EXPECT_TRUE(montre(liste, "période du 01/03/2025 au 31/03/2025 au plus tard"));
    auto b = ouvrir(s, "2025-03-31");
    ASSERT_GT(b, 0);
    // The editing page offers the configured reliefs.
    EXPECT_TRUE(montre(c.get(paie + "/bulletins/" + std::to_string(b)), "<option value=\"nouvelle_entreprise\">"));
    auto e = etat(b);
    ASSERT_EQ(e["lignes"].size(), 1u);
    EXPECT_EQ(e["lignes"][0]["quantite"], 173.33);
    auto base = e["lignes"][0]["id"];
    auto r = appeler(b, "ligne", {{"id", base}, {"libelle", "Salaire de base"}, {"quantite", 160}, {"taux_horaire", 1250}});
    EXPECT_EQ(r["ligne"]["montant"], 200000.0);
    auto t = r["totaux"];
    EXPECT_EQ(t["salaire_brut"], 200000.0);
    EXPECT_EQ(t["cnss_salarial"], 7200.0);
    EXPECT_EQ(t["cnss_patronal"], 30800.0);
    EXPECT_EQ(t["risques_pro"], 8000.0);
    EXPECT_EQ(t["total_cotisations_patronales"], 38800.0);
    EXPECT_EQ(t["net_avant_impot"], 192800.0);
    EXPECT_EQ(t["total_its"], 16500.0);
    EXPECT_EQ(t["net_paye"], 176300.0);
    EXPECT_EQ(t["recap"]["cout_global"], 238800.0);
    EXPECT_EQ(etat(b)["conges"]["solde"], 12.57);
    // The leave report of the year counts the draft; an unreadable year falls back to today's.
    auto conges = c.get(paie + "/etats/conges?annee=2025");
    ASSERT_EQ(conges.statut, 200);
    EXPECT_TRUE(montre(conges, "<td class=\"text-end\">10,5</td><td class=\"text-end\">2,07</td><td class=\"text-end\">0</td><td class=\"text-end\">12,57</td>"));
    EXPECT_EQ(c.get(paie + "/etats/conges?annee=deux").statut, 200);

    auto v = valider(b);
    EXPECT_TRUE(location(v).ends_with("/paie/bulletins/" + std::to_string(b)));
    EXPECT_TRUE(flash_contient(c, "Bulletin validé : écriture comptable générée dans le journal PAI."));
    EXPECT_EQ(ecriture(b), (std::vector<L>{{"66100000", 200000, 0},
                                           {"42200000", 0, 176300},
                                           {"43100000", 0, 7200},
                                           {"44720000", 0, 16500},
                                           {"66400000", 30800, 0},
                                           {"43100000", 0, 30800},
                                           {"64130000", 8000, 0},
                                           {"44720000", 0, 8000}}));
    auto entete = fichier().premiere(
        "SELECT e.numero_piece, e.libelle, e.date_ecriture, e.montant FROM ecritures e JOIN bulletins_paie b ON "
        "b.ecriture_id = e.id WHERE b.id = ?",
        {b});
    ASSERT_TRUE(entete);
    EXPECT_EQ(entete->get<std::string>(0), "PAIE-" + std::to_string(b));
    EXPECT_EQ(entete->get<std::string>(1), "Paie AGBO Jean 03/2025");
    EXPECT_EQ(entete->get<std::string>(2), "2025-03-31");
    EXPECT_EQ(entete->get<Montant>(3), Montant::depuis_centimes(20000000));

    // A second validation adds nothing; a validated payslip refuses every change.
    valider(b);
    EXPECT_TRUE(flash_contient(c, "Ce bulletin est déjà validé."));
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecritures"), 1);
    EXPECT_EQ(appeler(b, "ligne", {{"montant", 1}}, 400)["erreur"], "Ce bulletin est validé, il n'est plus modifiable.");
  }

  // Both worked payslips of March validated: AGBO Jean's, then HOUNSOU Mireille's with a free
  // line, a day of leave, the ceiling, a relief, a complementary line and an IRPP abatement.
  struct Mars {
    int64_t agbo, a, hounsou, b;
  };
  Mars deux_bulletins_de_mars() {
    auto agbo = salarie("AGBO", "Jean", "2019-06-01", "1250",
                        {{"date_dernier_bulletin_externe", "2025-02-28"}, {"solde_conges_dernier_bulletin_externe", "10.50"}});
    auto a = ouvrir(agbo, "2025-03-31");
    appeler(a, "ligne", {{"id", etat(a)["lignes"][0]["id"]}, {"libelle", "Salaire de base"}, {"quantite", 160}, {"taux_horaire", 1250}});
    auto hounsou = salarie("HOUNSOU", "Mireille", "2025-03-16", "1500");
    auto b = ouvrir(hounsou, "2025-03-31");
    appeler(b, "ligne", {{"libelle", "Prime & <bonus>"}, {"montant", 40000}});
    appeler(b, "conge", {{"jours", 1}});
    appeler(b, "plafond", {{"applique", true}});
    appeler(b, "allegement", {{"code", "nouvelle_entreprise"}});
    appeler(b, "complementaire", {{"libelle", "Avance"}, {"montant", 5000}, {"sens", "retenue"}, {"montant_patronal", 7500}});
    appeler(b, "pied", {{"abattement_irpp", 2000}, {"mode_paiement", "Virement bancaire"}, {"date_paiement", "2025-04-02"}});
    valider(a);
    valider(b);
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM bulletins_paie WHERE statut = 'valide'"), 2);
    return {agbo, a, hounsou, b};
  }

  // Every payroll document of March read back: PDFs by qpdf and pdftotext, workbooks by openpyxl.
  void documents_de_mars() {
    const auto m = deux_bulletins_de_mars();
    const int64_t agbo = m.agbo, a = m.a, b = m.b;
    Dossier d;
    auto telecharger = [&](const std::string& chemin, const std::string& nom) {
      auto r = c.get(paie + chemin);
      EXPECT_EQ(r.statut, 200) << chemin;
      EXPECT_NE(r.entetes.valeur("Content-Disposition").find(nom), std::string::npos) << chemin;
      return r.corps;
    };
    auto contient = [](const std::string& texte, std::initializer_list<const char*> attendus) {
      if (texte.empty()) return;  // poppler or qpdf absent
      for (const char* x : attendus) EXPECT_NE(texte.find(x), std::string::npos) << x << "\n" << texte;
    };
    const std::string mars = "periode_debut=2025-03-01&periode_fin=2025-03-31";

    // The société's logo prints on the payslip, read from the cabinet's store on-line.
    const std::string png("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x18\x00\x00\x00\x18\x08\x02\x00\x00\x00\x6f\x15\xaa\xaf\x00\x00\x00\x1f\x49\x44\x41\x54\x78\xda\x63\x38\x21\x27\x47\x15\xc4\x30\x6a\xd0\xa8\x41\xa3\x06\x8d\x1a\x34\x6a\xd0\xa8\x41\x03\x6f\x10\x00\xc6\xb5\x49\x1f\x2c\x3e\x76\x06\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82", 88);
    const std::string nom_logo = "societe_" + std::to_string(id) + ".png";
    if (t.app->en_ligne) {
      fichiers_en_ligne::sauvegarder(t.central(), cabinet, "logos/" + nom_logo, png);
    } else {
      const auto dossier = t.app->config["LOCAL_DATA_DIR"].get<std::string>() + "/uploads/logos";
      std::filesystem::create_directories(dossier);
      ecrire_fichier(dossier + "/" + nom_logo, png);
    }
    fichier().executer("UPDATE societes SET logo_path = ? WHERE id = ?", {nom_logo, id});
    ecrire_fichier(d / "logo.pdf", telecharger("/bulletins/" + std::to_string(a) + "/export/pdf", ".pdf"));
    if (outil_present("pdfimages")) {
      const auto images = executer("pdfimages -list '" + d / "logo.pdf" + "'").texte;
      EXPECT_NE(images.find(" image "), std::string::npos) << images;
    }

    // A stored logo name that leaves the logo folder is never read: no logo, the document all the same.
    fichier().executer("UPDATE societes SET logo_path = '../../../../etc/passwd' WHERE id = ?", {id});
    EXPECT_EQ(c.get(paie + "/logo").statut, 404);
    auto bulletin_a = "/bulletins/" + std::to_string(a) + "/export/";
    contient(texte_pdf(d, telecharger(bulletin_a + "pdf", ".pdf")),
             {"Bulletin de paie — Période du 01/03/2025 au 31/03/2025", "AGBO Jean", "1 250", "200 000",
              "3,6 %", "15,4 %", "7 200", "30 800", "Impôt sur le revenu — tranche 1", "10 %", "16 500",
              "176 300 FCFA", "238 800", "Reporté : 10,5", "Acquis : 2,07", "Solde : 12,57", "Mode : Virement bancaire"});
    EXPECT_EQ(c.get(paie + bulletin_a + "odt").statut, 400);
    auto bulletin_b = "/bulletins/" + std::to_string(b) + "/export/";
    contient(texte_pdf(d, telecharger(bulletin_b + "pdf", ".pdf")),
             {"Prime & <bonus>", "(plafonné à", "150 000)", "- 3 000", "Avance", "7 500", "Abattement IRPP situation familiale",
              "149 161 FCFA", "Date : 02/04/2025", "Pris : 1"});
    verifier_classeur(d, telecharger(bulletin_b + "excel", ".xlsx"), R"PY(import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1])["Bulletin"]
rows = {r[0].value: r for r in ws.iter_rows()}
assert ws["A4"].value == "Bulletin de paie — HOUNSOU Mireille", ws["A4"].value
assert ws["A7"].value == "Élément" and ws["A7"].fill.fgColor.rgb.endswith("0D9488")
assert rows["Salaire brut"][4].value == 174190
assert rows["NET PAYÉ"][4].value == 149161 and rows["NET PAYÉ"][0].font.b
reliefs = [r for r in ws.iter_rows() if r[7].value == -3000]
assert len(reliefs) == 1 and reliefs[0][0].font.color.rgb.endswith("C53030"), [c.value for c in reliefs[0]]
assert rows["Avance"][3].value == 5000 and rows["Avance"][7].value == 7500
assert rows["Mensuel"][3].value == 174190 and rows["Mensuel"][4].value == 150000
assert "Retraite - maladies - accident de travail (plafonné à 150 000)" in rows
)PY");

    contient(texte_pdf(d, telecharger("/etats/bulletins?" + mars, "bulletins_paie_20250301_20250331.pdf")),
             {"Bulletin de paie d'AGBO Jean — Période du 01/03/2025 au 31/03/2025", "Bulletin de paie de HOUNSOU Mireille",
              "176 300 FCFA", "149 161 FCFA"});
    verifier_classeur(d, telecharger("/etats/bulletins?fmt=excel&" + mars, "bulletins_paie_20250301_20250331.xlsx"),
                      R"PY(import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
assert wb.sheetnames == ["AGBO 03-2025", "HOUNSOU 03-2025"], wb.sheetnames
)PY");
    // A name holding characters that sheet titles refuse: each becomes "-", the name cut at 15.
    fichier().executer("UPDATE salaries SET nom = 'Hounsou/Akpé:Dossou*' WHERE id = ?", {m.hounsou});
    verifier_classeur(d, telecharger("/etats/bulletins?fmt=excel&" + mars, ".xlsx"), R"PY(import sys, openpyxl
assert openpyxl.load_workbook(sys.argv[1]).sheetnames == ["AGBO 03-2025", "HOUNSOU-AKPÉ-DO 03-2025"], openpyxl.load_workbook(sys.argv[1]).sheetnames
)PY");
    // One employee only.
    verifier_classeur(d, telecharger("/etats/bulletins?fmt=excel&salarie_id=" + std::to_string(agbo) + "&" + mars, ".xlsx"),
                      R"PY(import sys, openpyxl
assert openpyxl.load_workbook(sys.argv[1]).sheetnames == ["AGBO 03-2025"]
)PY");

    contient(texte_pdf(d, telecharger("/etats/journal?fmt=pdf&" + mars, "journal_paie_20250301_20250331.pdf")),
             {"Journal de paie — Période du 01/03/2025 au 31/03/2025", "01/03/25–31/03/25", "Sous-total AGBO Jean",
              "TOTAL GÉNÉRAL", "249,46", "374 190", "29 129", "325 461"});

    contient(texte_pdf(d, telecharger("/etats/cotisations?" + mars, "detail_cotisations_20250301_20250331.pdf")),
             {"Détail des cotisations — Période du 01/03/2025 au 31/03/2025", "12 600", "53 900", "11 000",
              "Versement patronal sur salaires (VPS)", "F d'allégements", "41 729", "64 900", "106 629",
              "TOTAL DES CHARGES"});
    verifier_classeur(d, telecharger("/etats/cotisations?fmt=excel&" + mars, "detail_cotisations_20250301_20250331.xlsx"),
                      R"PY(import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1])["Détail cotisations"]
assert ws["A4"].value == "Code" and ws["A5"].value == "CNSS-SAL/PAT" and ws["C5"].value == 2
assert ws["F5"].value == 12600 and ws["I5"].value == 53900 and ws["E5"].value == 3.6
assert ws["I6"].value == 11000 and ws["F7"].value == 29129 and ws["H7"].value is None
assert ws["F8"].value == 41729 and ws["I8"].value == 64900 and ws["I9"].value == 106629
)PY");

    contient(texte_pdf(d, telecharger("/etats/ecritures?" + mars, "ecritures_paie_20250301_20250331.pdf")),
             {"Écritures de paie (journal PAI) — Période du 01/03/2025 au",
              ("PAIE-" + std::to_string(a)).c_str(), "66100000", "TOTAL", "449 590"});
    verifier_classeur(d, telecharger("/etats/ecritures?fmt=excel&" + mars, "ecritures_paie_20250301_20250331.xlsx"),
                      R"PY(import datetime, sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1])["Écritures de paie"]
assert ws["A4"].value == "Date" and ws["A5"].value == datetime.datetime(2025, 3, 31), ws["A5"].value
assert ws["A5"].number_format == "dd/mm/yyyy", ws["A5"].number_format
last = ws.max_row
assert ws.cell(last, 4).value == "TOTAL" and ws.cell(last, 5).value == 449590 and ws.cell(last, 6).value == 449590
assert last == 4 + 8 + 11 + 1, last
)PY");
    // Each PDF names itself in its metadata.
    if (outil_present("pdfinfo"))
      for (const auto& [chemin, titre] : std::vector<std::pair<std::string, std::string>>{
               {bulletin_a + "pdf", "Bulletin de paie — Période du 01/03/2025 au 31/03/2025 — AGBO Jean"},
               {"/etats/bulletins?" + mars, "Bulletins de paie — Période du 01/03/2025 au 31/03/2025 — Atelier Zinvié"},
               {"/etats/journal?fmt=pdf&" + mars, "Journal de paie — Période du 01/03/2025 au 31/03/2025 — Atelier Zinvié"},
               {"/etats/cotisations?" + mars,
                "Détail des cotisations — Période du 01/03/2025 au 31/03/2025 — Atelier Zinvié"},
               {"/etats/ecritures?" + mars,
                "Écritures de paie (journal PAI) — Période du 01/03/2025 au 31/03/2025 — Atelier Zinvié"}})
        EXPECT_EQ(titre_pdf(d, telecharger(chemin, ".pdf")), titre) << chemin;

    // A period without payslips still gives its documents.
    contient(texte_pdf(d, telecharger("/etats/ecritures?periode_debut=2025-05-01&periode_fin=2025-05-31", ".pdf")),
             {"Aucune écriture de paie sur cette période."});
    contient(texte_pdf(d, telecharger("/etats/journal?fmt=pdf&periode_debut=2025-05-01&periode_fin=2025-05-31", ".pdf")),
             {"Aucun bulletin validé sur cette période."});

    // The reports page; a missing scale or an unreadable period sends no file.
    auto etats = c.get(paie + "/etats");
    EXPECT_EQ(etats.statut, 200);
    EXPECT_TRUE(montre(etats, "<option value=\"2025\">2025</option>"));
    EXPECT_EQ(c.get(paie + "/etats/cotisations?periode_debut=2025-03-01&periode_fin=mars").statut, 302);
    EXPECT_TRUE(flash_contient(c, "La date « Au (fin de période) » est invalide (format attendu AAAA-MM-JJ)."));
    // A missing scale no longer matters to validated payslips, whose figures are kept: their
    // documents are made all the same. A draft's is told next to a link to the settings, on the
    // page the user is on.
    auto avril = ouvrir(agbo, "2025-04-30");
    fichier().executer("DELETE FROM parametres_paie WHERE type_parametre = 'taux_cnss'");
    const std::string manque = "Aucun paramètre de paie « Taux CNSS » n&apos;est défini pour cette période. Allez "
                               "d&apos;abord dans Paie &gt; Paramètres.";
    const std::string lien = "href=\"" + paie + "/parametres\"";
    auto avec_lien = [&](const web::Reponse& r) {
      auto p = r.corps.find(manque);
      return p != std::string::npos && r.corps.find(lien, p) != std::string::npos;
    };
    for (const std::string& chemin : {"/etats/cotisations?" + mars, "/etats/bulletins?" + mars, bulletin_a + "pdf"}) {
      auto r = c.get(paie + chemin);
      EXPECT_EQ(r.statut, 200) << chemin;
      EXPECT_EQ(r.corps.rfind("%PDF", 0), 0u) << chemin;
    }
    const std::string brouillon = "/bulletins/" + std::to_string(avril);
    EXPECT_EQ(c.get(paie + brouillon + "/export/pdf").statut, 302);
    EXPECT_TRUE(flash_contient(c, "Aucun paramètre de paie « Taux CNSS » n'est défini pour cette période."));
    auto bulletin = c.get(paie + brouillon);
    EXPECT_TRUE(avec_lien(bulletin)) << bulletin.corps;
    EXPECT_FALSE(montre(c.get(paie + "/bulletins/" + std::to_string(a)), manque));
  }

  // A gross of 249 993,86 (173,33 h × 1 153,85 and a bonus typed to the centime) is 249 994 francs
  // on the screen, the register, the PDF, the entry and the CNSS annex; the VPS goes to the taxes
  // on salaries (64130000 against 44720000), 43100000 holds the CNSS contributions alone.
  void bulletin_au_centime() {
    bareme("accidents_travail", {{"taux", "1"}});
    auto s = salarie("ADJOVI", "Rita", "2025-03-01", "1 153,85");
    fichier().executer("UPDATE salaries SET categorie_cnss = ? WHERE id = ?",
                       {std::string("Régime Général/Employés domestiques"), s});
    auto b = ouvrir(s, "2025-03-31");
    ASSERT_GT(b, 0);
    EXPECT_EQ(etat(b)["lignes"][0]["montant"], 199996.82);
    appeler(b, "ligne", {{"libelle", "Prime de rendement"}, {"montant", "49 997,04"}});
    auto t = etat(b)["totaux"];
    std::array<double, 8> vu{t["salaire_brut"], t["cnss_salarial"], t["cnss_patronal"], t["risques_pro"],
                             t["total_cotisations_patronales"], t["net_avant_impot"], t["total_its"], t["net_paye"]};
    EXPECT_EQ(vu, (std::array<double, 8>{249994, 9000, 40999, 10000, 50999, 240994, 25999, 214995}));

    EXPECT_EQ(valider(b).statut, 302);
    EXPECT_TRUE(flash_contient(c, "Bulletin validé"));
    EXPECT_EQ(ecriture(b), (std::vector<L>{{"66100000", 249994, 0},
                                           {"42200000", 0, 214995},
                                           {"43100000", 0, 9000},
                                           {"44720000", 0, 25999},
                                           {"66400000", 40999, 0},
                                           {"43100000", 0, 40999},
                                           {"64130000", 10000, 0},
                                           {"44720000", 0, 10000}}));
    const auto ecriture_id = nombre("SELECT ecriture_id FROM bulletins_paie WHERE id = ?", {b});
    EXPECT_EQ(nombre("SELECT CAST(SUM(debit) - SUM(credit) AS BIGINT) FROM ecriture_lignes WHERE ecriture_id = ?",
                     {ecriture_id}),
              0);
    EXPECT_EQ(nombre("SELECT CAST(SUM(credit) AS BIGINT) FROM ecriture_lignes el JOIN comptes k ON k.id = el.compte_id "
                     "WHERE el.ecriture_id = ? AND k.numero = '43100000'",
                     {ecriture_id}),
              4999900);
    EXPECT_EQ(fichier().scalaire<std::string>("SELECT libelle FROM comptes WHERE numero = '64130000'"),
              "Taxes sur appointements et salaires");

    // The screen of the validated payslip and the register.
    auto valide = etat(b)["totaux"];
    EXPECT_EQ(valide["salaire_brut"], 249994.0);
    EXPECT_EQ(valide["net_paye"], 214995.0);
    auto registre = c.get(paie + "/bulletins");
    for (const auto& m : {fmt_m(Montant::depuis_centimes(24999400)), fmt_m(Montant::depuis_centimes(21499500))})
      EXPECT_TRUE(montre(registre, m)) << m;
    EXPECT_FALSE(montre(registre, "249\u00a0993"));

    // The PDF, read back.
    Dossier d;
    auto pdf = c.get(paie + "/bulletins/" + std::to_string(b) + "/export/pdf");
    ASSERT_EQ(pdf.statut, 200);
    const auto texte = texte_pdf(d, pdf.corps);
    ASSERT_FALSE(texte.empty()) << "qpdf ou pdftotext absent";
    for (const char* x : {"199 996,82", "49 997,04", "249 994", "9 000", "40 999", "10 000", "25 999", "240 994",
                          "214 995 FCFA"})
      EXPECT_NE(texte.find(x), std::string::npos) << x << "\n" << texte;
    for (const char* x : {"249 993", "214 994"}) EXPECT_EQ(texte.find(x), std::string::npos) << x;

    // The CNSS annex: remuneration rounded like the gross, the other bonuses make it up; each
    // contribution rounded, the employer's three summing to the payslip's 40 999.
    auto annexe = c.get(paie + "/etats/edi-cnss?mois=3&annee=2025");
    ASSERT_EQ(annexe.statut, 200);
    for (const char* x : {">199 997<", "value=\"49\u00a0997", ">249 994<", ">25 999<", ">22 499<", ">2 500<", ">16 000<",
                          ">9 000<", ">49 999<"})
      EXPECT_TRUE(montre(annexe, x)) << x;
    auto fichier_edi = c.get(paie + "/etats/edi-cnss/export?mois=3&annee=2025");
    ASSERT_EQ(fichier_edi.statut, 200);
    // The annex exported files March's CNSS on the production board, that month only.
    EXPECT_EQ(this->t.central().scalaire<int64_t>("SELECT COUNT(*) FROM depots_production WHERE societe_id = ? AND "
                                            "obligation = 'cnss' AND periode = ? AND mode = 'export'",
                                            {id, std::chrono::year{2025} / 3 / 1}),
              1);
    EXPECT_EQ(this->t.central().scalaire<int64_t>("SELECT COUNT(*) FROM depots_production WHERE societe_id = ?", {id}), 1);
    verifier_classeur(d, fichier_edi.corps, R"PY(import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1], data_only=True)["SAISIE"]
vu = [ws[c + "17"].value for c in ("M", "R", "T", "U", "Z")]
assert vu == [199997, 49997, 249994, 25999, 49999], vu
)PY");
  }

  // A CNSS version from 15 March and an occupational-risk rate from 1 March, saved after both
  // payslips of March were validated: each is saved only once confirmed, told how many validated
  // payslips it leaves as they are, and neither payslip moves on its screen, its PDF, the journal,
  // the contributions detail, the CNSS annex or its entry, while April's draft takes them. A
  // payslip validated before its figures were kept reads them as posted.
  void figes_apres_un_bareme() {
    const auto m = deux_bulletins_de_mars();
    Dossier d;
    const std::string mars = "periode_debut=2025-03-01&periode_fin=2025-03-31";
    auto documents = [&] {
      std::vector<std::string> v;
      for (auto b : {m.a, m.b}) {
        v.push_back(etat(b)["totaux"].dump());
        v.push_back(texte_pdf(d, c.get(paie + "/bulletins/" + std::to_string(b) + "/export/pdf").corps));
        v.push_back(json(ecriture(b)).dump());
      }
      v.push_back(texte_pdf(d, c.get(paie + "/etats/journal?fmt=pdf&" + mars).corps));
      v.push_back(texte_pdf(d, c.get(paie + "/etats/cotisations?" + mars).corps));
      // The annex's alerts and rows.
      const auto annexe = c.get(paie + "/etats/edi-cnss?mois=3&annee=2025").corps;
      const auto debut = annexe.find("<div class=\"alert alert-warning py-1"), fin = annexe.find("</table>");
      v.push_back(debut == std::string::npos || fin == std::string::npos ? annexe : annexe.substr(debut, fin - debut));
      return v;
    };
    const auto avant = documents();
    const char* noms[] = {"écran A", "PDF A", "écriture A", "écran B", "PDF B", "écriture B", "journal", "détail", "annexe"};
    auto inchanges = [&](const char* quand) {
      auto apres = documents();
      for (std::size_t i = 0; i < avant.size(); ++i) EXPECT_EQ(apres[i], avant[i]) << noms[i] << " " << quand;
    };
    ASSERT_NE(avant[1].find("176 300 FCFA"), std::string::npos) << "qpdf ou pdftotext absent\n" << avant[1];
    ASSERT_NE(avant[0].find("\"cnss_salarial\":7200.0"), std::string::npos) << avant[0];
    auto avril = ouvrir(m.agbo, "2025-04-30");

    const std::string url = paie + "/parametres/bareme";
    std::vector<std::pair<std::string, std::string>> cnss{
        {"type_parametre", "taux_cnss"}, {"date_effet", "2025-03-15"}, {"taux_salarial", "4"}, {"taux_patronal", "16"}};
    auto demande = poster(url, cnss);
    EXPECT_EQ(demande.statut, 200);
    EXPECT_TRUE(montre(demande, "Cette version prend effet le 15/03/2025, dans des périodes déjà validées : 2 bulletins "
                                "validés ne changent pas (ils gardent les montants de leur validation) ; elle "
                                "s'appliquera à 1 bulletin en brouillon. Confirmez l'enregistrement."))
        << demande.corps;
    EXPECT_TRUE(montre(demande, "name=\"bulletins_valides_confirmes\" value=\"2\""));
    EXPECT_TRUE(montre(demande, "value=\"2025-03-15\""));
    EXPECT_TRUE(montre(demande, "Confirmer l'enregistrement</button>"));
    // A confirmation given for another count (a payslip validated meanwhile) is asked again.
    auto perime = cnss;
    perime.push_back({"bulletins_valides_confirmes", "1"});
    EXPECT_EQ(poster(url, perime).statut, 200);
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM parametres_paie WHERE type_parametre = 'taux_cnss'"), 1);
    cnss.push_back({"bulletins_valides_confirmes", "2"});
    EXPECT_EQ(poster(url, cnss).statut, 302);
    EXPECT_TRUE(flash_contient(c, "Barème enregistré."));
    EXPECT_EQ(poster(url, {{"type_parametre", "accidents_travail"}, {"date_effet", "2025-03-01"}, {"taux", "2"},
                           {"bulletins_valides_confirmes", "2"}})
                  .statut,
              302);
    EXPECT_TRUE(flash_contient(c, "Barème enregistré."));
    // A version dated after every validated period asks nothing.
    EXPECT_EQ(poster(url, {{"type_parametre", "risques_pro"}, {"date_effet", "2025-04-01"}, {"taux", "4"}}).statut, 302);
    EXPECT_TRUE(flash_contient(c, "Barème enregistré."));

    inchanges("après les barèmes");
    auto brouillon = etat(avril)["totaux"];
    EXPECT_EQ(brouillon["taux_cnss_salarial"], 4.0);
    EXPECT_EQ(brouillon["taux_cnss_patronal"], 18.0);

    // Payslips validated before their figures were kept: read as posted, on the scales saved by
    // then; the file's migration keeps those figures.
    fichier().executer("UPDATE bulletins_paie SET totaux_valides = NULL");
    inchanges("sans figures gardées");
    if (!t.app->en_ligne) {
      EXPECT_EQ(paie::figer_bulletins_anciens(fichier()), 2);
      EXPECT_EQ(nombre("SELECT COUNT(*) FROM bulletins_paie WHERE totaux_valides IS NULL"), 1);
      inchanges("après la migration");
    }
  }

  // A validated payslip is corrected by the reversal of its entry, never by deleting it: both
  // entries stay, the payslip goes back to draft and, validated again, gets a new entry; a reversal
  // refused (a date outside every open year) changes nothing.
  void correction_par_contre_passation() {
    auto s = salarie("KPADE", "Rose", "2025-01-01", "1000");
    auto b = ouvrir(s, "2025-01-31");
    etat(b);
    valider(b);
    const auto premiere = ecriture(b);
    const auto ecriture_id = nombre("SELECT ecriture_id FROM bulletins_paie WHERE id = ?", {b});
    const auto corriger = paie + "/bulletins/" + std::to_string(b) + "/corriger";
    EXPECT_TRUE(montre(c.get(paie + "/bulletins/" + std::to_string(b)), "action=\"" + corriger + "\""));
    EXPECT_EQ(poster(paie + "/bulletins/" + std::to_string(b) + "/supprimer_valide", {}).statut, 404);
    for (const auto& [date, message] : std::vector<std::pair<std::string, std::string>>{
             {"31/01/2025", "La date « Date de la contre-passation » est invalide"},
             {"2031-01-31", "Impossible de contre-passer l'écriture de ce bulletin"}}) {
      poster(corriger, {{"date_contre_passation", date}});
      EXPECT_TRUE(flash_contient(c, message)) << date;
    }
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecritures"), 1);
    EXPECT_EQ(fichier().scalaire<std::string>("SELECT statut FROM bulletins_paie WHERE id = ?", {b}), "valide");

    EXPECT_EQ(poster(corriger, {}).statut, 302);
    EXPECT_TRUE(flash_contient(c, "le bulletin est repassé en brouillon. Corrigez-le puis validez-le à nouveau"));
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecritures"), 2);
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecritures WHERE id = ?", {ecriture_id}), 1);
    // The reversal undoes the entry on every account, dated the period's end.
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM (SELECT compte_id FROM ecriture_lignes GROUP BY compte_id "
                     "HAVING SUM(debit) <> SUM(credit)) x"),
              0);
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecritures WHERE date_ecriture = '2025-01-31'"), 2);
    auto e = etat(b);
    EXPECT_TRUE(e["modifiable"].get<bool>());
    appeler(b, "ligne", {{"libelle", "Prime oubliée"}, {"montant", 10000}});
    valider(b);
    EXPECT_TRUE(flash_contient(c, "Bulletin validé"));
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecritures"), 3);
    EXPECT_NE(nombre("SELECT ecriture_id FROM bulletins_paie WHERE id = ?", {b}), ecriture_id);
    EXPECT_EQ(std::get<1>(ecriture(b)[0]), std::get<1>(premiere[0]) + 10000);
  }

  // An advance of 60 000 paid from the bank on 15 January and withheld in three instalments on the
  // payslips of January to March: each entry credits 42100000 with its 20 000, which ends at 0,
  // nothing goes to 66380000 and the staff costs are the gross and the employer charges alone; the
  // balance shows on each payslip, its PDF and the employee's file. Bad figures are refused by
  // their label, nothing written, the form keeping what was typed.
  void avance_en_trois_retenues() {
    const std::string NB = "\u00a0";
    const auto banque = compte("52100000", "Banque");
    const auto bq = journal("BQ", "Banque", "banque", banque);
    const auto od = journal("OD", "Opérations diverses", "operations_diverses");
    auto s = salarie("ADJOVI", "Luc", "2025-01-01", "1000");
    const auto fiche = paie + "/salaries/" + std::to_string(s) + "/modifier";
    const auto verser = paie + "/salaries/" + std::to_string(s) + "/avances";
    const std::vector<std::pair<std::string, std::string>> f{
        {"date_versement", "2025-01-15"}, {"montant", "60 000"},          {"nombre_echeances", "3"},
        {"premiere_echeance", "2025-01"}, {"journal_id", std::to_string(bq)}, {"libelle", "Avance sur salaire"}};
    struct Cas {
      std::size_t champ;
      std::string valeur, message;
    };
    for (const auto& cas : std::vector<Cas>{
             {1, "0", "Le montant de l'avance doit être supérieur à 0."},
             {1, "60 000 F", "Montant (FCFA) : montant illisible, caractère non numérique « F » (exemple : 1 250 000,50)."},
             {2, "0", "Nombre d'échéances : un nombre entier de 1 à 60 est attendu."},
             {3, "2024-12", "La première échéance ne peut pas précéder le mois du versement."},
             {4, std::to_string(od), "Choisissez le journal de banque ou de caisse qui verse l'avance."},
             {0, "15/01/2025", "La date « Date du versement » est invalide (format attendu AAAA-MM-JJ)."}}) {
      auto g = f;
      g[cas.champ].second = cas.valeur;
      auto r = poster(verser, g);
      EXPECT_EQ(r.statut, 200) << cas.message;
      EXPECT_TRUE(montre(r, cas.message)) << cas.message;
      EXPECT_TRUE(montre(r, "value=\"Avance sur salaire\"")) << cas.message;
    }
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM avances_salaries"), 0);
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecritures"), 0);

    auto verse = poster(verser, f);
    EXPECT_EQ(verse.statut, 302) << verse.corps.substr(verse.corps.find("alert"), 400);
    EXPECT_TRUE(flash_contient(c, "Avance de 60" + NB + "000,00 FCFA versée"));
    auto solde_421 = [&] {
      return nombre("SELECT COALESCE(CAST(SUM(el.debit) - SUM(el.credit) AS BIGINT), 0) FROM ecriture_lignes el "
                    "JOIN comptes k ON k.id = el.compte_id WHERE k.numero = '42100000'");
    };
    EXPECT_EQ(solde_421(), 6000000);
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecritures WHERE journal_id = ? AND date_ecriture = '2025-01-15'", {bq}), 1);

    // A draft deleted takes its withholding with it: opened again, January withholds once.
    auto supprime = ouvrir(s, "2025-01-31");
    EXPECT_EQ(etat(supprime)["complementaires"].size(), 1u);
    EXPECT_EQ(poster(paie + "/bulletins/" + std::to_string(supprime) + "/supprimer", {}).statut, 302);
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM retenues_avances"), 0);
    std::vector<int64_t> bulletins;
    for (const char* fin : {"2025-01-31", "2025-02-28", "2025-03-31"}) {
      auto b = ouvrir(s, fin);
      auto e = etat(b);
      ASSERT_EQ(e["complementaires"].size(), 1u) << fin;
      EXPECT_EQ(e["complementaires"][0]["montant"], 20000.0);
      EXPECT_EQ(e["complementaires"][0]["sens"], "retenue");
      EXPECT_EQ(e["totaux"]["net_paye"], 134590.0);
      valider(b);
      EXPECT_TRUE(flash_contient(c, "Bulletin validé"));
      EXPECT_EQ(ecriture(b), (std::vector<L>{{"66100000", 173330, 0},
                                             {"42200000", 0, 134590},
                                             {"43100000", 0, 6240},
                                             {"44720000", 0, 12500},
                                             {"42100000", 0, 20000},
                                             {"66400000", 26693, 0},
                                             {"43100000", 0, 26693},
                                             {"64130000", 6933, 0},
                                             {"44720000", 0, 6933}}))
          << fin;
      bulletins.push_back(b);
    }
    EXPECT_EQ(solde_421(), 0);
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture_lignes el JOIN comptes k ON k.id = el.compte_id WHERE k.numero = "
                     "'66380000'"),
              0);
    EXPECT_EQ(nombre("SELECT CAST(SUM(el.debit) - SUM(el.credit) AS BIGINT) FROM ecriture_lignes el JOIN comptes k ON "
                     "k.id = el.compte_id WHERE k.numero LIKE '66%'"),
              3 * (173330 + 26693) * 100);
    // April withholds nothing more.
    auto avril = ouvrir(s, "2025-04-30");
    EXPECT_EQ(etat(avril)["complementaires"].size(), 0u);

    const std::string solde = "Solde des avances après ce bulletin : ";
    EXPECT_TRUE(montre(c.get(paie + "/bulletins/" + std::to_string(bulletins[0])),
                       solde + "<strong>" + fmt_m(Montant::depuis_centimes(4000000)) + " FCFA"));
    EXPECT_TRUE(montre(c.get(paie + "/bulletins/" + std::to_string(bulletins[2])),
                       solde + "<strong>" + fmt_m(Montant{}) + " FCFA"));
    Dossier d;
    const auto pdf = texte_pdf(d, c.get(paie + "/bulletins/" + std::to_string(bulletins[0]) + "/export/pdf").corps);
    ASSERT_FALSE(pdf.empty()) << "qpdf ou pdftotext absent";
    EXPECT_NE(pdf.find(solde + "40 000 FCFA"), std::string::npos) << pdf;
    EXPECT_NE(pdf.find("Remboursement avance du 15/01/2025"), std::string::npos) << pdf;
    auto page = c.get(fiche);
    for (const std::string& x : {"3 × " + fmt_m(Montant::depuis_centimes(2000000)) + " à partir de 01/2025",
                                 "<td class=\"text-end\">" + fmt_m(Montant::depuis_centimes(6000000)) + "</td><td>",
                                 "<td class=\"text-end fw-bold\">" + fmt_m(Montant{}) + "</td>"})
      EXPECT_TRUE(montre(page, x)) << x << page.corps;
  }

  // A gross of 100 005 gives 9 000 + 6 400 + 1 000 of employer CNSS branch by branch, 16 401 at
  // 16,4 % in one go. With the CNSS scale given by branch, the payslips of the quarter, their
  // entries and the CNSS annex round the same way: the quarter's annex equals 431's movements.
  void annexe_egale_a_431() {
    std::vector<std::pair<std::string, std::string>> cnss{
        {"type_parametre", "taux_cnss"},  {"date_effet", "2025-01-02"},
        {"taux_salarial", "3,6"},         {"taux_patronal", "15,4"},
        {"taux_prestations_familiales", "9"}, {"taux_vieillesse_patronale", "6"}};
    auto refus = poster(paie + "/parametres/bareme", cnss);
    EXPECT_EQ(refus.statut, 200);
    EXPECT_TRUE(montre(refus, ") doivent faire la part patronale."));
    cnss.back().second = "6,4";
    EXPECT_EQ(poster(paie + "/parametres/bareme", cnss).statut, 302);
    EXPECT_EQ(fichier().scalaire<std::string>(
                  "SELECT donnees_json FROM parametres_paie WHERE type_parametre = 'taux_cnss' AND date_effet = '2025-01-02'"),
              R"({"salarial": 3.6, "patronal": 15.4, "prestations_familiales": 9.0, "vieillesse_patronale": 6.4})");
    EXPECT_TRUE(montre(c.get(paie + "/parametres"), "dont prestations familiales"));
    bareme("accidents_travail", {{"taux", "1"}});
    auto s = salarie("DOSSA", "Rémi", "2025-01-01", "1000", {{"categorie_cnss", "Régime Général/Employés domestiques"}});
    for (const char* fin : {"2025-01-31", "2025-02-28", "2025-03-31"}) {
      auto b = ouvrir(s, fin);
      auto r = appeler(b, "ligne", {{"id", etat(b)["lignes"][0]["id"]}, {"libelle", "Salaire de base"}, {"montant", 100005}});
      EXPECT_EQ(r["totaux"]["cnss_patronal"], 16400.0) << fin;
      EXPECT_EQ(r["totaux"]["cnss_salarial"], 3600.0) << fin;
      valider(b);
    }
    const auto p = db::Portee::societe(id);
    double annexe = 0;
    for (int mois = 1; mois <= 3; ++mois)
      for (const auto& l : paie::preparer_donnees_edi_cnss(fichier(), p, mois, 2025).lignes) {
        EXPECT_EQ(std::vector<double>({l.prestations_familiales, l.risques_pro, l.vieillesse_patronale, l.vieillesse_ouvriere}),
                  std::vector<double>({9000, 1000, 6400, 3600}))
            << mois;
        annexe += l.total_cnss;
      }
    EXPECT_EQ(annexe, 60000.0);
    EXPECT_EQ(nombre("SELECT CAST(SUM(el.credit) - SUM(el.debit) AS BIGINT) FROM ecriture_lignes el JOIN comptes k ON "
                     "k.id = el.compte_id WHERE k.numero = '43100000'"),
              static_cast<int64_t>(annexe) * 100);
    EXPECT_TRUE(montre(c.get(paie + "/etats/edi-cnss?mois=2&annee=2025"), "<td class=\"text-end fw-bold\">20 000</td>"));
    // The quarter on one page: each month with its total, the quarter's total equal to 431; the
    // employer's CNSS number missing is said once, on the page and on the file's download.
    auto trimestre = c.get(paie + "/etats/edi-cnss?trimestre=1&annee=2025");
    ASSERT_EQ(trimestre.statut, 200);
    EXPECT_TRUE(montre(trimestre, "1er trimestre 2025"));
    for (const char* x : {"Total Janvier (1 ligne(s))", "Total Février (1 ligne(s))", "Total Mars (1 ligne(s))"})
      EXPECT_TRUE(montre(trimestre, x)) << x;
    const auto total = trimestre.corps.substr(trimestre.corps.find("id=\"sv-total-trimestre\""), 1200);
    EXPECT_NE(total.find("Total du trimestre (3 ligne(s))"), std::string::npos) << total;
    EXPECT_NE(total.find("<td class=\"text-end text-nowrap\">60 000</td></tr>"), std::string::npos) << total;
    const std::string employeur = "Le numéro CNSS employeur de la société n'est pas renseigné";
    EXPECT_TRUE(montre(trimestre, employeur));
    auto n = [&](const web::Reponse& r, const std::string& x) {
      std::size_t k = 0;
      for (auto i = r.corps.find(x); i != std::string::npos; i = r.corps.find(x, i + 1)) ++k;
      return k;
    };
    // The same gap in the three months is said once, naming them.
    EXPECT_TRUE(montre(trimestre, "Janvier, Février, Mars : « Jours assimilés » à saisir (0 si aucun)"));
    EXPECT_EQ(n(trimestre, "alert alert-warning"), 2u) << trimestre.corps;
    c.get(paie + "/etats/edi-cnss/export?mois=1&annee=2025");
    EXPECT_TRUE(flash_contient(c, employeur));
    fichier().executer("UPDATE societes SET n_cnss = 'EMP-1' WHERE id = ?", {id});
    EXPECT_FALSE(montre(c.get(paie + "/etats/edi-cnss?trimestre=1&annee=2025"), employeur));
  }

  // « Établir les fiches du mois » for March from February: the fixed bonus carried, a hire of March
  // from his hire date, a departure of March up to his exit date, the employee who already has his
  // March payslip left alone, and once more nothing twice; the register filtered on March shows the
  // summary of its drafts, and « Valider le mois » validates them in one go, refused when the
  // drafts changed since the summary.
  void paie_du_mois() {
    const std::string NB = "\u00a0";
    auto agbo = salarie("AGBO", "Jean", "2025-02-01", "1000");
    auto bio = salarie("BIO", "Awa", "2025-02-01", "1000", {{"date_sortie", "2025-03-20"}});
    auto fa = ouvrir(agbo, "2025-02-28");
    appeler(fa, "ligne", {{"libelle", "Prime de transport"}, {"montant", 15000}});
    valider(fa);
    valider(ouvrir(bio, "2025-02-28"));
    auto koffi = salarie("KOFFI", "Ama", "2025-03-01", "1000");
    ouvrir(koffi, "2025-03-31");
    salarie("DOSSOU", "Eli", "2025-03-10", "1000");

    const std::string etablir = paie + "/bulletins/mois/etablir", valider_mois = paie + "/bulletins/mois/valider";
    EXPECT_EQ(poster(etablir, {{"mois", "mars"}}).statut, 302);
    EXPECT_TRUE(flash_contient(c, "Choisissez le mois (AAAA-MM) des fiches à établir."));
    EXPECT_EQ(poster(etablir, {{"mois", "2025-03"}}).statut, 302);
    EXPECT_TRUE(flash_contient(c, "3 fiches de paie établies pour 03/2025 ; 1 salarié(s) en avaient déjà une."));
    poster(etablir, {{"mois", "2025-03"}});
    EXPECT_TRUE(flash_contient(c, "0 fiche de paie établie pour 03/2025 ; 4 salarié(s) en avaient déjà une."));
    auto periode = [&](const std::string& nom) {
      auto l = fichier().premiere("SELECT b.periode_debut, b.periode_fin FROM bulletins_paie b JOIN salaries s ON "
                                  "s.id = b.salarie_id WHERE s.nom = ? ORDER BY b.periode_fin DESC",
                                  {nom});
      return l->get<std::string>(0) + "/" + l->get<std::string>(1);
    };
    EXPECT_EQ(periode("AGBO"), "2025-03-01/2025-03-31");
    EXPECT_EQ(periode("BIO"), "2025-03-01/2025-03-20");
    EXPECT_EQ(periode("DOSSOU"), "2025-03-10/2025-03-31");
    auto mars_agbo = nombre("SELECT MAX(id) FROM bulletins_paie WHERE salarie_id = ?", {agbo});
    auto lignes = etat(mars_agbo)["lignes"];
    ASSERT_EQ(lignes.size(), 2u);
    EXPECT_EQ(lignes[1]["libelle"], "Prime de transport");
    EXPECT_EQ(lignes[1]["montant"], 15000.0);

    const auto brut = nombre("SELECT CAST(SUM(salaire_brut) AS BIGINT) FROM bulletins_paie WHERE statut = 'brouillon'");
    const auto net = nombre("SELECT CAST(SUM(net_paye) AS BIGINT) FROM bulletins_paie WHERE statut = 'brouillon'");
    EXPECT_GT(brut, 15000 * 100);
    auto page = c.get(paie + "/bulletins?mois=2025-03");
    EXPECT_TRUE(montre(page, "03/2025 : 4 brouillon(s) — brut " + fmt_m(Montant::depuis_centimes(brut)) +
                                 " FCFA, net à payer " + fmt_m(Montant::depuis_centimes(net)) + " FCFA"))
        << page.corps;
    EXPECT_TRUE(montre(page, "name=\"nombre\" value=\"4\""));
    EXPECT_FALSE(montre(page, "01/02/2025 – 28/02/2025"));

    poster(valider_mois, {{"mois", "2025-03"}, {"nombre", "3"}});
    EXPECT_TRUE(flash_contient(c, "Mois non validé, aucun bulletin ne l'est : les brouillons du mois ont changé"));
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM bulletins_paie WHERE statut = 'valide'"), 2);
    EXPECT_EQ(poster(valider_mois, {{"mois", "2025-03"}, {"nombre", "4"}}).statut, 302);
    EXPECT_TRUE(flash_contient(c, "4 bulletin(s) validé(s) pour 03/2025 : brut " + fmt_m(Montant::depuis_centimes(brut)) +
                                      " FCFA, net à payer " + fmt_m(Montant::depuis_centimes(net)) + " FCFA"));
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM bulletins_paie WHERE statut = 'valide'"), 6);
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecritures"), 6);
  }

  // The leave owed at the year's end. The leave report gives each employee's days and their value
  // at his rate (the balance in hours × hourly rate, as paid at exit) and their total; a draft of a
  // locked month accrues nothing, says so on its page, and its validation is refused there with
  // the reason. The CP year-end page takes the report as one line, taken again without doubling,
  // posted on 66100000 against 42810000 on the year's last day and reversed on the next year's
  // first day when the year is closed.
  void provision_conges() {
    auto agbo = salarie("AGBO", "Jean", "2025-11-01", "1000");
    auto bio = salarie("BIO", "Awa", "2025-12-01", "1500");
    auto dossou = salarie("DOSSOU", "Eli", "2025-09-01", "1000", {{"date_sortie", "2025-09-30"}});
    for (auto fin : {"2025-11-30", "2025-12-31"}) EXPECT_EQ(valider(ouvrir(agbo, fin)).statut, 302);
    EXPECT_EQ(valider(ouvrir(bio, "2025-12-31")).statut, 302);
    auto septembre = ouvrir(dossou, "2025-09-30");
    fichier().executer("INSERT INTO periodes_verrouillees (societe_id, mois, origine) VALUES (?, ?, ?)",
                       {id, std::string("2025-09-01"), std::string("manuel")});
    EXPECT_TRUE(montre(c.get(paie + "/bulletins/" + std::to_string(septembre)),
                       "Le mois de septembre 2025 est verrouillé : ce brouillon ne pourra être validé"));
    auto refus = valider(septembre);
    EXPECT_EQ(refus.statut, 302);
    EXPECT_NE(refus.entetes.valeur("Location").find("/bulletins/" + std::to_string(septembre)), std::string::npos);
    EXPECT_TRUE(flash_contient(c, "Impossible de valider le bulletin du 30/09/2025 : La période de septembre 2025 est verrouillée"));
    EXPECT_EQ(fichier().scalaire<std::string>("SELECT statut FROM bulletins_paie WHERE id = ?", {septembre}), "brouillon");
    EXPECT_EQ(etat(septembre)["conges"]["acquis"], 0.0);
    // A correction dated in the locked month is refused on the payslip's page, the date typed kept.
    const auto novembre = nombre("SELECT MIN(id) FROM bulletins_paie WHERE salarie_id = ?", {agbo});
    auto correction = poster(paie + "/bulletins/" + std::to_string(novembre) + "/corriger",
                             {{"date_contre_passation", "2025-09-15"}});
    EXPECT_EQ(correction.statut, 302);
    EXPECT_TRUE(flash_contient(c, "Impossible de contre-passer l'écriture de ce bulletin : La période de septembre 2025 "
                                  "est verrouillée"));
    EXPECT_TRUE(montre(c.get(correction.entetes.valeur("Location")), "value=\"2025-09-15\""));
    EXPECT_EQ(fichier().scalaire<std::string>("SELECT statut FROM bulletins_paie WHERE id = ?", {novembre}), "valide");

    // Each value from the days shown, rounded once: AGBO 2 + 2,07 days, 4,07 × 173,33 / 30 × 1 000
    // = 23 515 (not 23,52 h × 1 000); BIO 2,07 × 173,33 / 30 × 1 500 = 17 940; DOSSOU's locked draft nothing.
    auto rapport = c.get(paie + "/etats/conges?annee=2025");
    EXPECT_TRUE(montre(rapport, "<td class=\"text-end\">4,07</td><td class=\"text-end\">23 515</td>")) << rapport.corps;
    EXPECT_TRUE(montre(rapport, "<td class=\"text-end\">2,07</td><td class=\"text-end\">17 940</td>"));
    EXPECT_TRUE(montre(rapport, "<td class=\"text-end\" id=\"sv-total-conges\">41 455</td>"));
    EXPECT_FALSE(montre(rapport, "DOSSOU"));

    const auto ex2025 = nombre("SELECT id FROM exercices WHERE code = '2025'");
    auto page = c.get(url + "/cp?exercice_id=" + std::to_string(ex2025));
    ASSERT_EQ(page.statut, 200);
    EXPECT_TRUE(montre(page, "Reprendre l'état des congés payés au 31/12/2025"));
    for (int fois = 0; fois < 2; ++fois) {
      EXPECT_EQ(poster(url + "/reg/CP/conges", {}).statut, 302);
      EXPECT_TRUE(flash_contient(c, "Ligne CP « Congés payés dus au 31/12/2025 (2 salarié(s)) » reprise de l'état des "
                                    "congés payés : 41")) << fois;
    }
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM regularisations_fin WHERE type_reg = 'CP'"), 1);
    const auto cp = nombre("SELECT id FROM regularisations_fin WHERE type_reg = 'CP'");
    EXPECT_EQ(nombre("SELECT CAST(montant_ht AS BIGINT) FROM regularisations_fin WHERE id = ?", {cp}), 4145500);
    poster(url + "/reg/CP/" + std::to_string(cp) + "/generer", {});
    EXPECT_TRUE(flash_contient(c, "OD générée — pièce : CP-2025-" + std::to_string(cp)));
    poster(url + "/reg/CP/conges", {});
    EXPECT_TRUE(flash_contient(c, "La provision des congés payés de l'exercice 2025 est déjà générée"));

    using P = std::tuple<std::string, std::string, int64_t, int64_t>;
    auto piece = [&](const std::string& numero) {
      std::vector<P> r;
      for (const auto& l : fichier().lignes(
               "SELECT e.date_ecriture, k.numero, el.debit, el.credit FROM ecriture_lignes el JOIN ecritures e ON "
               "e.id = el.ecriture_id JOIN comptes k ON k.id = el.compte_id WHERE e.numero_piece = ? ORDER BY el.id",
               {numero}))
        r.emplace_back(l.get<std::string>(0), l.get<std::string>(1), l.get<Montant>(2).centimes() / 100,
                       l.get<Montant>(3).centimes() / 100);
      return r;
    };
    EXPECT_EQ(piece("CP-2025-" + std::to_string(cp)),
              (std::vector<P>{{"2025-12-31", "66100000", 41455, 0}, {"2025-12-31", "42810000", 0, 41455}}));

    // The year closed with its opening into 2026: the reversal on 01/01/2026, 4281 back to zero there.
    fichier().executer("INSERT INTO exercices (societe_id, code, date_debut, date_fin, est_actif) VALUES (?, ?, ?, ?, ?)",
                       {id, "2026", "2026-01-01", "2026-12-31", false});
    EXPECT_EQ(poster(url + "/exercices/" + std::to_string(ex2025) + "/cloturer", {{"generer_an", "on"}, {"tiers_vus", "1"}})
                  .statut,
              302);
    EXPECT_TRUE(flash_contient(c, "1 extourne(s) automatique(s) passée(s) au premier jour de l'exercice suivant (CP)."));
    EXPECT_EQ(piece("CP-EXT-2025-" + std::to_string(cp)),
              (std::vector<P>{{"2026-01-01", "42810000", 41455, 0}, {"2026-01-01", "66100000", 0, 41455}}));
    EXPECT_EQ(fichier().scalaire<std::string>("SELECT statut FROM regularisations_fin WHERE id = ?", {cp}), "extourne");
    EXPECT_EQ(nombre("SELECT CAST(COALESCE(SUM(el.credit) - SUM(el.debit), 0) AS BIGINT) FROM ecriture_lignes el JOIN "
                     "ecritures e ON e.id = el.ecriture_id JOIN comptes k ON k.id = el.compte_id JOIN exercices x ON "
                     "x.id = e.exercice_id WHERE k.numero = '42810000' AND x.code = '2026'"),
              0);
  }

  // A year validated up to its last day: the leave accrual dated on that day is refused with the
  // reason and the first open day, its line left to generate and no entry written.
  void provision_sur_annee_validee() {
    auto agbo = salarie("AGBO", "Jean", "2025-11-01", "1000");
    for (auto fin : {"2025-11-30", "2025-12-31"}) EXPECT_EQ(valider(ouvrir(agbo, fin)).statut, 302);
    ASSERT_EQ(poster(url + "/validation/valider", {{"jusqu_au", "2025-12-31"}, {"journal_id", ""}}).statut, 302);
    ASSERT_EQ(nombre("SELECT COUNT(*) FROM exercices WHERE code = '2025' AND valide_jusqu_au = '2025-12-31'"), 1);
    const auto ex2025 = nombre("SELECT id FROM exercices WHERE code = '2025'");
    ASSERT_EQ(c.get(url + "/cp?exercice_id=" + std::to_string(ex2025)).statut, 200);
    EXPECT_EQ(poster(url + "/reg/CP/conges", {}).statut, 302);
    const auto cp = nombre("SELECT id FROM regularisations_fin WHERE type_reg = 'CP'");
    const auto ecritures = nombre("SELECT COUNT(*) FROM ecritures");
    EXPECT_EQ(poster(url + "/reg/CP/" + std::to_string(cp) + "/generer", {}).statut, 302);
    EXPECT_TRUE(flash_contient(c, "Les écritures de l'exercice sont validées jusqu'au 31/12/2025 : une nouvelle écriture "
                                  "ne peut plus être datée du 31/12/2025"));
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecritures"), ecritures);
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecritures WHERE numero_piece LIKE 'CP-2025-%'"), 0);
    EXPECT_NE(fichier().scalaire<std::string>("SELECT statut FROM regularisations_fin WHERE id = ?", {cp}), "generee");
  }

  // The year to date on the payslip, on its screen and in its PDF: gross, employee CNSS, ITS and
  // taxable net since January, from the payslips validated before it (their stored figures) and
  // itself.
  void cumuls_depuis_janvier() {
    auto s = salarie("AGBO", "Jean", "2025-01-01", "1000");
    auto janvier = ouvrir(s, "2025-01-31");
    valider(janvier);
    auto fevrier = ouvrir(s, "2025-02-28");
    appeler(fevrier, "ligne", {{"libelle", "Prime"}, {"montant", 25000}});
    valider(fevrier);
    auto mars = ouvrir(s, "2025-03-31");
    auto somme = [&](const char* colonne, const std::string& ids) {
      return paie::fmt_paie(static_cast<double>(
          nombre("SELECT CAST(SUM(" + std::string(colonne) + ") AS BIGINT) FROM bulletins_paie WHERE id IN (" + ids + ")")) /
          100.0);
    };
    const std::string jusqu_a_fevrier = std::to_string(janvier) + "," + std::to_string(fevrier);
    const std::string jusqu_a_mars = jusqu_a_fevrier + "," + std::to_string(mars);
    struct Cas {
      int64_t bulletin;
      std::string ids;
    };
    Dossier d;
    if (!outil_present("pdftotext")) ADD_FAILURE() << "pdftotext (poppler-utils) est absent";
    for (const auto& cas : std::vector<Cas>{{fevrier, jusqu_a_fevrier}, {mars, jusqu_a_mars}}) {
      const std::string brut = somme("salaire_brut", cas.ids), cnss = somme("total_cotisations_salariales", cas.ids),
                        its = somme("total_its", cas.ids);
      auto page = c.get(paie + "/bulletins/" + std::to_string(cas.bulletin));
      EXPECT_TRUE(montre(page, "Cumuls depuis le 01/01/2025 : brut <strong>" + brut + "</strong> — CNSS salariale <strong>" +
                                   cnss + "</strong> — ITS <strong>" + its + "</strong>"))
          << cas.bulletin << page.corps;
      auto pdf = c.get(paie + "/bulletins/" + std::to_string(cas.bulletin) + "/export/pdf");
      ASSERT_EQ(pdf.statut, 200);
      auto texte = texte_pdf(d, pdf.corps);
      for (const auto& attendu : std::vector<std::string>{"Cumuls depuis le 01/01/2025", "Brut : " + brut,
                                                          "CNSS salariale : " + cnss, "ITS : " + its})
        EXPECT_NE(texte.find(attendu), std::string::npos) << attendu << "\n" << texte;
    }
  }

  // An employee with payslips is archived: out of the month's payroll and of the payslips offered,
  // his payslips and entries kept; refused while he has a draft; brought back by « Réactiver ».
  void archivage() {
    auto agbo = salarie("AGBO", "Jean", "2025-02-01", "1000");
    auto bio = salarie("BIO", "Awa", "2025-02-01", "1000");
    valider(ouvrir(agbo, "2025-02-28"));
    auto brouillon = ouvrir(bio, "2025-02-28");
    const std::string archiver = paie + "/salaries/" + std::to_string(bio) + "/archiver";
    EXPECT_EQ(poster(archiver, {{"action", "archiver"}}).statut, 302);
    EXPECT_TRUE(flash_contient(c, "BIO Awa n'est pas archivé : son bulletin du 01/02/2025 au 28/02/2025 est en brouillon."));
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM salaries WHERE est_actif = ?", {true}), 2);
    valider(brouillon);
    EXPECT_EQ(poster(archiver, {{"action", "archiver"}}).statut, 302);
    EXPECT_TRUE(flash_contient(c, "BIO Awa archivé : il ne figure plus dans la paie du mois ; ses bulletins sont conservés."));
    EXPECT_TRUE(montre(c.get(paie + "/salaries"), "BIO Awa <span class=\"badge bg-dark\">archivé</span>"));
    EXPECT_FALSE(montre(c.get(paie + "/bulletins"), "<option value=\"" + std::to_string(bio) + "\""));
    poster(paie + "/bulletins/mois/etablir", {{"mois", "2025-03"}});
    EXPECT_TRUE(flash_contient(c, "1 fiche de paie établie pour 03/2025."));
    EXPECT_EQ(poster(paie + "/bulletins/nouveau", {{"salarie_id", std::to_string(bio)}, {"periode_fin", "2025-03-31"}}).statut, 302);
    EXPECT_TRUE(flash_contient(c, "BIO Awa est archivé : réactivez-le"));
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM bulletins_paie WHERE salarie_id = ?", {bio}), 1);
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM bulletins_paie b JOIN ecritures e ON e.id = b.ecriture_id WHERE b.salarie_id = ?", {bio}), 1);
    EXPECT_EQ(poster(archiver, {{"action", "reactiver"}}).statut, 302);
    EXPECT_TRUE(flash_contient(c, "BIO Awa réactivé"));
    poster(paie + "/bulletins/mois/etablir", {{"mois", "2025-03"}});
    EXPECT_TRUE(flash_contient(c, "1 fiche de paie établie pour 03/2025 ; 1 salarié(s) en avaient déjà une."));
  }

  // Numbers typed the French way on the employee form, the settings and the payslip: read right,
  // shown back the house way; a bad one refused naming the field's label, nothing written, and
  // the refused form showing what was typed.
  void nombres_a_la_francaise() {
    const std::string NB = "\u00a0";
    auto s = salarie("ADJOVI", "Léa", "2025-01-01", "1 500",
                     {{"heures_mensuelles", "173,33"}, {"solde_conges_dernier_bulletin_externe", "2,5"}});
    ASSERT_GT(s, 0);
    auto lu = fichier().premiere("SELECT heures_mensuelles, taux_horaire, solde_conges_dernier_bulletin_externe "
                                 "FROM salaries WHERE id = ?", {s});
    ASSERT_TRUE(lu);
    EXPECT_EQ(lu->get<std::string>(0), "173.33");
    EXPECT_EQ(lu->get<Montant>(1), Montant::depuis_centimes(150000));
    EXPECT_EQ(lu->get<std::string>(2), "2.50");
    auto fiche = c.get(paie + "/salaries/" + std::to_string(s) + "/modifier");
    for (const std::string& champ : {std::string("value=\"173,33\""), "value=\"1" + NB + "500,00\"", std::string("value=\"2,5\"")})
      EXPECT_TRUE(montre(fiche, champ)) << champ;
    // The card tells what an empty CNSS category stands for: the general scheme, applied by default.
    EXPECT_TRUE(montre(fiche, "<option value=\"\">Régime général (par défaut)</option>"));
    // The form's own values posted back unchanged keep the employee as he was.
    EXPECT_EQ(poster(paie + "/salaries/" + std::to_string(s) + "/modifier",
                     {{"nom", "ADJOVI"}, {"date_entree", "2025-01-01"}, {"n_cnss", "CN-A"}, {"n_ifu", "IFU-A"},
                      {"heures_mensuelles", "173,33"}, {"taux_horaire", "1" + NB + "500,00"}})
                  .statut,
              302);
    EXPECT_EQ(fichier().scalaire<std::string>("SELECT heures_mensuelles FROM salaries WHERE id = ?", {s}), "173.33");

    struct Cas {
      std::string champ, valeur, message;
    };
    const auto salaries = nombre("SELECT COUNT(*) FROM salaries");
    for (const auto& cas : std::vector<Cas>{
             {"heures_mensuelles", "173h", "Heures mensuelles : quantité illisible, caractère non numérique « h » (exemple : 173,33)."},
             {"heures_mensuelles", "1e400", "Heures mensuelles : quantité illisible, caractère non numérique « e » (exemple : 173,33)."},
             {"heures_mensuelles", "800", "Heures mensuelles : quantité hors limites (de 0 à 744)."},
             {"taux_horaire", "nan", "Taux horaire (FCFA) : montant illisible, caractère non numérique « n » (exemple : 1 250 000,50)."},
             {"taux_horaire", "1.500,50", "Taux horaire (FCFA) : montant illisible, plusieurs séparateurs décimaux (exemple : 1 250 000,50)."},
             {"taux_horaire", "-5", "Taux horaire (FCFA) : montant hors limites (de 0,00 à 9" + NB + "999" + NB + "999" + NB +
                                    "999,99)."},
             {"solde_conges_dernier_bulletin_externe", "2,5 j",
              "Solde de congés repris (jours) : quantité illisible, caractère non numérique « j » (exemple : 2,5)."}}) {
      auto r = poster(paie + "/salaries/nouveau", {{"nom", "REFUSE"}, {"prenoms", "Ali"}, {"date_entree", "2025-01-01"},
                                                  {"n_cnss", "CN-R"}, {"n_ifu", "IFU-R"}, {"poste", "Comptable"},
                                                  {"date_dernier_bulletin_externe", "2024-12-31"}, {cas.champ, cas.valeur}});
      EXPECT_EQ(r.statut, 200) << cas.valeur;
      EXPECT_TRUE(montre(r, cas.message)) << cas.message;
      EXPECT_FALSE(montre(r, cas.champ + " :"));
      // Every typed value comes back, the refused one and those after it included.
      for (const std::string& v : {"value=\"" + cas.valeur + "\"", std::string("value=\"Comptable\""),
                                   std::string("value=\"2024-12-31\"")})
        EXPECT_TRUE(montre(r, v)) << v;
    }
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM salaries"), salaries);

    // Settings: « 3,6 » is 3.6; a bad rate is refused by its label and the form keeps what was typed.
    poster(paie + "/parametres/bareme", {{"type_parametre", "taux_cnss"}, {"date_effet", "2025-06-01"},
                                         {"taux_salarial", "3,6"}, {"taux_patronal", "16,4"}});
    EXPECT_TRUE(flash_contient(c, "Barème enregistré."));
    auto cnss = json::parse(fichier().scalaire<std::string>(
        "SELECT donnees_json FROM parametres_paie WHERE type_parametre = 'taux_cnss' AND date_effet = '2025-06-01'"));
    EXPECT_EQ(cnss["salarial"], 3.6);
    EXPECT_EQ(cnss["patronal"], 16.4);
    const auto versions = nombre("SELECT COUNT(*) FROM parametres_paie");
    for (const auto& [champs, message] : std::vector<std::pair<std::vector<std::pair<std::string, std::string>>, std::string>>{
             {{{"type_parametre", "taux_cnss"}, {"taux_salarial", "3,6 %"}}, "Taux CNSS salarial : taux illisible, caractère non numérique « % » (exemple : 18 ou 3,6)."},
             {{{"type_parametre", "taux_cnss"}, {"taux_patronal", "150"}}, "Taux CNSS patronal : taux hors limites (de 0 à 100)."},
             {{{"type_parametre", "smig"}, {"montant", "1e20"}}, "Montant (SMIG) : montant illisible, caractère non numérique « e » (exemple : 1 250 000,50)."},
             {{{"type_parametre", "bareme_its"}, {"tranche_largeur", "90 000"}, {"tranche_taux", "10"},
               {"tranche_largeur", ""}, {"tranche_taux", "19,,5"}}, "Tranche ITS 2 (taux) : taux illisible, plusieurs séparateurs décimaux (exemple : 18 ou 3,6)."},
             {{{"type_parametre", "heures_supplementaires"}, {"maj_nuit", "-10"}},
              "Majoration heures supplémentaires (nuit) : taux hors limites (de 0 à 1" + NB + "000)."}}) {
      auto f = champs;
      f.insert(f.begin(), {"date_effet", "2026-01-01"});
      auto r = poster(paie + "/parametres/bareme", f);
      EXPECT_EQ(r.statut, 200) << message;
      EXPECT_TRUE(montre(r, message)) << message;
      EXPECT_TRUE(montre(r, "value=\"" + champs.back().second + "\"")) << champs.back().second;
      EXPECT_TRUE(montre(r, "<option value=\"" + champs.front().second + "\" selected>"));
    }
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM parametres_paie"), versions);

    // The payslip: French quantities and amounts read; bad ones refused by their label, no line changed.
    auto b = ouvrir(s, "2025-01-31");
    auto base = etat(b)["lignes"][0]["id"];
    auto r = appeler(b, "ligne", {{"id", base}, {"libelle", "Salaire de base"}, {"quantite", "160,5"}, {"taux_horaire", "1 250,00"}});
    EXPECT_EQ(r["ligne"]["montant"], 200625.0);
    auto complementaire = appeler(b, "complementaire", {{"libelle", "Prime"}, {"montant", "12 500,50"}, {"montant_patronal", "1 000"}});
    EXPECT_EQ(complementaire["ligne"]["montant"], 12500.5);
    // A rate derived from an amount and a quantity is kept to the centime.
    EXPECT_EQ(appeler(b, "ligne", {{"libelle", "Prime"}, {"quantite", "3"}, {"montant", "100"}})["ligne"]["taux_horaire"], 33.33);
    auto instantane = [&] {
      std::string t;
      for (const auto& l : fichier().lignes("SELECT id, COALESCE(quantite, ''), montant FROM lignes_paie ORDER BY id"))
        t += std::to_string(l.get<int64_t>(0)) + ":" + l.get<std::string>(1) + ":" + std::to_string(l.get<Montant>(2).centimes()) + ";";
      return t + std::to_string(nombre("SELECT COALESCE(abattement_irpp, 0) FROM bulletins_paie WHERE id = ?", {b}));
    };
    const auto avant = instantane();
    for (const auto& [action, corps, message] : std::vector<std::tuple<std::string, json, std::string>>{
             {"ligne", {{"id", base}, {"quantite", "1e400"}}, "Quantité : quantité illisible, caractère non numérique « e » (exemple : 1 500,5)."},
             {"ligne", {{"id", base}, {"quantite", 744}, {"taux_horaire", "99 999 999 999,00"}},
              "Montant : montant hors limites (de -9" + NB + "999" + NB + "999" + NB + "999" + NB + "999,99 à 9" + NB + "999" +
                  NB + "999" + NB + "999" + NB + "999,99)."},
             {"ligne", {{"montant", "inf"}}, "Montant : montant illisible, caractère non numérique « i » (exemple : 1 250 000,50)."},
             {"complementaire", {{"montant", "5"}, {"montant_patronal", "5 000 F"}}, "Part patronale : montant illisible, caractère non numérique « F » (exemple : 1 250 000,50)."},
             {"pied", {{"abattement_irpp", "-2 000"}}, "Abattement IRPP : montant hors limites (de 0,00 à 9" + NB + "999" + NB +
                                                        "999" + NB + "999" + NB + "999,99)."},
             {"conge", {{"jours", "1,5,0"}}, "Jours de congé : quantité illisible, plusieurs séparateurs décimaux (exemple : 2,5)."}})
      EXPECT_EQ(appeler(b, action, corps, 400)["erreur"], message) << action << " " << corps;
    EXPECT_EQ(instantane(), avant);

    // The hand-entered figures of the CNSS annex: read the same way, refused by their column's label.
    auto annexe = [&](const std::string& champ, const json& valeur, int statut) {
      auto r = poster_json(paie + "/api/edi-cnss/ligne-valeur", json{{"bulletin_id", b}, {"champ", champ}, {"valeur", valeur}}.dump());
      EXPECT_EQ(r.statut, statut) << champ << " " << valeur << " " << r.corps;
      return json::parse(r.corps);
    };
    annexe("rappel_salaires", "1 500,50", 200);
    annexe("jours_ouvrables", "22", 200);
    for (const auto& [champ, valeur, message] : std::vector<std::tuple<std::string, json, std::string>>{
             {"idr", "12abc", "IDR : montant illisible, caractère non numérique « a » (exemple : 1 250 000,50)."},
             {"rappel_salaires", "1e20", "Rappel de salaires : montant illisible, caractère non numérique « e » (exemple : 1 250 000,50)."},
             {"jours_ouvrables", 40, "Jours ouvrables : nombre de jours hors limites (de 0 à 31)."},
             {"jours_assimiles", "2,5", "Jours assimilés : nombre de jours entier attendu (exemple : 12)."}})
      EXPECT_EQ(annexe(champ, valeur, 400)["error"], message) << champ;
    std::map<std::string, std::string> stockees;
    for (const auto& l : fichier().lignes("SELECT champ, valeur FROM cnss_ligne_valeurs WHERE bulletin_id = ?", {b}))
      stockees[l.get<std::string>(0)] = l.get<std::string>(1);
    EXPECT_EQ(stockees, (std::map<std::string, std::string>{{"jours_ouvrables", "22"}, {"rappel_salaires", "1500.50"}}));
  }

  // Every page that may send the user to the payroll settings carries the link to them, for
  // those who may open them; a refused first payslip names the field that sets its start.
  void liens_vers_les_parametres() {
    const std::string lien = "href=\"" + paie + "/parametres\"";
    for (const std::string& chemin : {"/salaries", "/bulletins", "/salaries/nouveau"})
      EXPECT_TRUE(montre(c.get(paie + chemin), lien)) << chemin;

    auto s = salarie("ADJOVI", "Luc", "2024-06-01", "1000");
    poster(paie + "/bulletins/nouveau", {{"salarie_id", std::to_string(s)}, {"periode_fin", "2025-01-31"}});
    EXPECT_TRUE(flash_contient(c, "La période doit rester dans le mois de 06/2024 : elle ne peut pas dépasser le "
                                  "30/06/2024. Le premier bulletin commence à la date d'entrée (01/06/2024) : pour "
                                  "commencer la paie plus tard, renseignez « Dernier bulletin hors logiciel » sur la "
                                  "fiche du salarié."));
    // June 2024 precedes every scale: no payslip is opened, and the refusal names the scale by
    // its label next to the link, the form keeping what was typed.
    auto refus = poster(paie + "/bulletins/nouveau", {{"salarie_id", std::to_string(s)}, {"periode_fin", "2024-06-30"}});
    EXPECT_EQ(refus.statut, 200);
    const std::string message = "Impossible d&apos;établir ce bulletin : aucun barème « Taux CNSS » n&apos;est en "
                                "vigueur au 30/06/2024.";
    auto m = refus.corps.find(message);
    ASSERT_NE(m, std::string::npos) << refus.corps;
    EXPECT_NE(refus.corps.find(lien, m), std::string::npos);
    EXPECT_EQ(refus.corps.find("taux_cnss"), std::string::npos);
    EXPECT_TRUE(montre(refus, "value=\"2024-06-30\""));
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM bulletins_paie WHERE salarie_id = ?", {s}), 0);
    // A payslip opened while the scales were in force, whose CNSS rate then went later: the
    // payslip page says so next to the link, and the script that shows the interface's refusals
    // has the link ready for them.
    fichier().executer("UPDATE parametres_paie SET date_effet = '2024-01-01'");
    auto b = ouvrir(s, "2024-06-30");
    fichier().executer("UPDATE parametres_paie SET date_effet = '2025-01-01' WHERE type_parametre = 'taux_cnss'");
    EXPECT_EQ(etat(b)["erreur"], "Aucun paramètre de paie « Taux CNSS » n'est défini pour cette période. Allez d'abord "
                                 "dans Paie > Paramètres.");
    auto page = c.get(paie + "/bulletins/" + std::to_string(b));
    auto p = page.corps.find("Allez d&apos;abord dans Paie &gt; Paramètres.");
    ASSERT_NE(p, std::string::npos);
    EXPECT_NE(page.corps.find(lien, p), std::string::npos);
    EXPECT_TRUE(montre(page, "id=\"sv-erreur-parametres\" hidden"));
    valider(b);
    EXPECT_TRUE(flash_contient(c, "Allez d'abord dans Paie > Paramètres."));

    // A collaborator who establishes payslips keeps the settings too: the link is his as well.
    t.donner_acces(id, collab, cabinet);
    Client collaborateur{*t.app};
    t.connecter(collaborateur, collab, id);
    auto sienne = collaborateur.get(paie + "/bulletins/" + std::to_string(b));
    ASSERT_EQ(sienne.statut, 200);
    EXPECT_TRUE(montre(sienne, "Allez d&apos;abord dans Paie &gt; Paramètres."));
    EXPECT_TRUE(montre(sienne, lien));
  }

  std::string stocke(const std::string& type, const std::string& date) {
    return fichier().scalaire<std::string>("SELECT donnees_json FROM parametres_paie WHERE type_parametre = ? AND date_effet = ?",
                                           {type, date});
  }

  // The settings page in French: each scale by its label, only the chosen scale's fields, saved
  // versions as tables; scales stored in the standard JSON layout, as many ITS brackets as typed.
  void parametres_lisibles() {
    const std::string NB = "\u00a0";
    // The fixture's scales, stored members in their order with the standard separators.
    EXPECT_EQ(stocke("bareme_its", "2025-01-01"),
              R"({"exoneration_base": 60000.0, "tranches": [{"largeur": 90000.0, "taux": 10.0}, )"
              R"({"largeur": 50000.0, "taux": 15.0}, {"largeur": null, "taux": 19.0}]})");
    EXPECT_EQ(stocke("taux_cnss", "2025-01-01"), R"({"salarial": 3.6, "patronal": 15.4})");
    EXPECT_EQ(stocke("plafond_ss", "2025-01-01"), R"({"montant": 150000.0})");
    poster(paie + "/parametres/bareme", {{"type_parametre", "allegements_vps"}, {"date_effet", "2025-02-01"},
                                         {"allegement_code", "zone"}, {"allegement_libelle", "Zone franche été"},
                                         {"allegement_taux", "25,5"}, {"allegement_code", " "},
                                         {"allegement_libelle", "ignorée"}, {"allegement_taux", "1"}});
    EXPECT_EQ(stocke("allegements_vps", "2025-02-01"),
              R"({"options": [{"code": "zone", "libelle": "Zone franche \u00e9t\u00e9", "taux": 25.5}]})");
    poster(paie + "/parametres/bareme", {{"type_parametre", "heures_supplementaires"}, {"date_effet", "2025-01-01"},
                                         {"maj_jour_1", "12"}, {"maj_nuit", "50"}});
    EXPECT_EQ(stocke("heures_supplementaires", "2025-01-01"),
              R"({"majorations": {"jour_1": 12.0, "jour_2": 0.0, "dimanche_ferie": 0.0, "nuit": 50.0, )"
              R"("nuit_dimanche_ferie": 0.0}})");

    // Six brackets, one rate left empty: all kept, in order, the empty rate as the integer 0.
    std::vector<std::pair<std::string, std::string>> six{{"type_parametre", "bareme_its"}, {"date_effet", "2026-01-01"},
                                                         {"exoneration_base", "50 000"}};
    for (const auto& [l, t] : std::vector<std::pair<std::string, std::string>>{
             {"50000", "5"}, {"50000", "10"}, {"100000", ""}, {"100000", "20"}, {"200000", "25"}, {"", "30"}}) {
      six.push_back({"tranche_largeur", l});
      six.push_back({"tranche_taux", t});
    }
    EXPECT_EQ(poster(paie + "/parametres/bareme", six).statut, 302);
    auto its = json::parse(stocke("bareme_its", "2026-01-01"));
    ASSERT_EQ(its["tranches"].size(), 6u);
    EXPECT_EQ(its["tranches"][2].dump(), R"({"largeur":100000.0,"taux":0})");
    EXPECT_TRUE(its["tranches"][5]["largeur"].is_null());
    EXPECT_EQ(its["tranches"][5]["taux"], 30.0);

    // A version stored in an older layout (keys sorted, no spaces, a width named "plafond") still reads.
    fichier().executer("INSERT INTO parametres_paie (societe_id, type_parametre, date_effet, donnees_json, note) "
                       "VALUES (?, 'bareme_its', '2024-01-01', ?, '')",
                       {id, std::string(R"({"exoneration_base":40000,"tranches":[{"plafond":70000,"taux":8}]})")});

    auto page = c.get(paie + "/parametres");
    ASSERT_EQ(page.statut, 200);
    for (const std::string& attendu :
         {std::string("<option value=\"bareme_its\" selected>Barème ITS</option>"),
          std::string("<option value=\"taux_cnss\">Taux CNSS</option>"),
          std::string("<option value=\"heures_supplementaires\">Heures supplémentaires</option>"),
          // Only the chosen scale's fields are shown and posted.
          std::string("<fieldset class=\"mt-3\" data-bareme=\"bareme_its\">"),
          std::string("<fieldset class=\"mt-3\" data-bareme=\"taux_cnss\" hidden disabled>"),
          std::string("<fieldset class=\"mt-3\" data-bareme=\"smig\" hidden disabled>"),
          // Saved versions as tables, numbers the house way.
          "Exonération de base</div><div class=\"col-6 col-md-3 text-end\">50" + NB + "000,00 FCFA",
          "<tr><td>6</td><td>au-delà (sans limite)</td><td>30" + NB + "%</td></tr>",
          "<tr><td>3</td><td>100" + NB + "000,00 FCFA</td><td>0" + NB + "%</td></tr>",
          "<tr><td>1</td><td>70" + NB + "000,00 FCFA</td><td>8" + NB + "%</td></tr>",
          "Part salariale</div><div class=\"col-6 col-md-3 text-end\">3,6" + NB + "%",
          "<tr><td>zone</td><td>Zone franche été</td><td>25,5" + NB + "%</td></tr>",
          "Nuit</div><div class=\"col-6 col-md-3 text-end\">50" + NB + "%"})
      EXPECT_TRUE(montre(page, attendu)) << attendu;
    // Neither a scale key nor stored JSON is shown as text.
    for (const std::string& absent : {">bareme_its<", ">taux_cnss<", "exoneration_base&quot;", "{&quot;", "<code>"})
      EXPECT_FALSE(montre(page, absent)) << absent;

    // A refused post shows its form again with every bracket typed, past the rows offered at first.
    auto refus = six;
    refus[1].second = "2026-02-01";
    refus.push_back({"tranche_largeur", "1 000"});
    refus.push_back({"tranche_taux", "cent"});
    auto r = poster(paie + "/parametres/bareme", refus);
    EXPECT_EQ(r.statut, 200);
    EXPECT_TRUE(montre(r, "Tranche ITS 7 (taux) : taux illisible"));
    EXPECT_TRUE(montre(r, "name=\"tranche_taux\" value=\"cent\""));
    EXPECT_TRUE(montre(r, "name=\"tranche_largeur\" value=\"200000\""));
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM parametres_paie WHERE date_effet = '2026-02-01'"), 0);
  }
};

// The same paths served by the on-line service, where every société shares one database.
struct PaieHttpEnLigne : AvecBaseEnLigne, PaieHttp {
  PaieHttpEnLigne() : PaieHttp(base.surcharges()) {}
  void SetUp() override { SORVANE_EXIGER_PG(base); }
};

// A new société's payroll: the Benin scales proposed on the settings page, no payslip before an
// administrator confirms them, then a payslip of 300 000 computed on them, checked by hand.
void baremes_proposes_puis_confirmes(PaieHttp& t) {
  auto& c = t.c;
  const std::string NB = "\u00a0";
  auto reglages = c.get(t.paie + "/parametres");
  ASSERT_EQ(reglages.statut, 200);
  for (const std::string& x :
       {std::string("Barèmes proposés (en vigueur au Bénin)"), std::string("Taux CNSS <span class=\"badge bg-warning text-dark\">proposé, à confirmer</span>"),
        std::string("name=\"taux_cnss-taux_salarial\" value=\"3,6\""), std::string("name=\"taux_cnss-taux_patronal\" value=\"15,4\""),
        std::string("name=\"risques_pro-taux\" value=\"4\""), std::string("name=\"smig-montant\" value=\"52") + NB + "000\"",
        std::string("name=\"bareme_its-exoneration_base\" value=\"60") + NB + "000\"",
        std::string("de 60") + NB + "000 à 150" + NB + "000", std::string("de 250") + NB + "000 à 500" + NB + "000",
        std::string("au-delà de 500") + NB + "000", std::string("name=\"accidents_travail-taux\" value=\"\" inputmode=\"decimal\" required"),
        std::string("name=\"taux_cnss-date_effet\" value=\"2021-01-01\""), std::string("name=\"smig-date_effet\" value=\"2023-01-01\"")})
    EXPECT_TRUE(montre(reglages, x)) << x;

  // Until then no payslip opens: the refusal names the scale by its label, beside the link.
  auto s = t.salarie("AHOUANSOU", "Aïcha", "2025-03-01", "1000");
  auto refus = t.poster(t.paie + "/bulletins/nouveau", {{"salarie_id", std::to_string(s)}, {"periode_fin", "2025-03-31"}});
  EXPECT_EQ(refus.statut, 200);
  EXPECT_TRUE(montre(refus, "aucun barème « Taux CNSS » n&apos;est en vigueur au 31/03/2025"));
  EXPECT_TRUE(montre(refus, "href=\"" + t.paie + "/parametres\" data-lien-parametres"));
  EXPECT_EQ(t.nombre("SELECT COUNT(*) FROM bulletins_paie"), 0);

  // The proposal as posted by the page, with the occupational-risk rate to type.
  std::vector<std::pair<std::string, std::string>> f{
      {"taux_cnss-date_effet", "2021-01-01"}, {"taux_cnss-taux_salarial", "3,6"}, {"taux_cnss-taux_patronal", "15,4"},
      {"accidents_travail-date_effet", "2021-01-01"}, {"accidents_travail-taux", ""},
      {"risques_pro-date_effet", "2021-01-01"}, {"risques_pro-taux", "4"},
      {"bareme_its-date_effet", "2021-01-01"}, {"bareme_its-exoneration_base", "60 000"}};
  for (auto [l, taux] : std::vector<std::pair<std::string, std::string>>{{"90 000", "10"}, {"100 000", "15"}, {"250 000", "19"}, {"", "30"}}) {
    f.push_back({"bareme_its-tranche_largeur", l});
    f.push_back({"bareme_its-tranche_taux", taux});
  }
  f.push_back({"smig-date_effet", "2023-01-01"});
  f.push_back({"smig-montant", "52 000"});
  const std::string confirmer = t.paie + "/parametres/baremes_proposes";
  // Without that rate, nothing is stored and the page shows again what was typed.
  auto sans = t.poster(confirmer, f);
  EXPECT_EQ(sans.statut, 200);
  EXPECT_TRUE(montre(sans, "Le champ « Taux des risques professionnels » est obligatoire"));
  EXPECT_TRUE(montre(sans, "name=\"bareme_its-exoneration_base\" value=\"60 000\""));
  EXPECT_EQ(t.nombre("SELECT COUNT(*) FROM parametres_paie"), 0);
  f[4].second = "2";
  auto ok = t.poster(confirmer, f);
  EXPECT_EQ(ok.statut, 302);
  EXPECT_TRUE(t.flash_contient(c, "Barèmes confirmés : Taux CNSS, Risques professionnels (CNSS), Versement patronal sur "
                                "salaires (VPS), Barème ITS, SMIG."));
  EXPECT_EQ(t.fichier().scalaire<std::string>("SELECT donnees_json FROM parametres_paie WHERE type_parametre = 'bareme_its'"),
            R"({"exoneration_base": 60000.0, "tranches": [{"largeur": 90000.0, "taux": 10.0}, {"largeur": 100000.0, "taux": 15.0}, {"largeur": 250000.0, "taux": 19.0}, {"largeur": null, "taux": 30.0}]})");
  EXPECT_EQ(t.nombre("SELECT COUNT(*) FROM parametres_paie"), 5);
  EXPECT_FALSE(montre(c.get(t.paie + "/parametres"), "proposé, à confirmer"));

  // A payslip of 300 000: CNSS 10 800; employer CNSS (15,4 + 2) % = 52 200; VPS 12 000; ITS
  // 9 000 + 15 000 + 9 500 = 33 500; net 255 700.
  auto b = t.ouvrir(s, "2025-03-31");
  ASSERT_GT(b, 0);
  auto e = t.etat(b);
  auto r = t.appeler(b, "ligne", {{"id", e["lignes"][0]["id"]}, {"libelle", "Salaire de base"}, {"quantite", 300},
                                  {"taux_horaire", 1000}});
  const auto& tot = r["totaux"];
  std::array<double, 9> obtenu{tot["salaire_brut"], tot["cnss_salarial"], tot["cnss_patronal"], tot["risques_pro"],
                               tot["total_cotisations_patronales"], tot["net_avant_impot"], tot["total_its"],
                               tot["net_paye"], tot["recap"]["cout_global"]};
  EXPECT_EQ(obtenu, (std::array<double, 9>{300000, 10800, 52200, 12000, 64200, 289200, 33500, 255700, 364200}));
  EXPECT_EQ(tot["taux_cnss_patronal"], 17.4);
}

struct PaieNeuve : PaieHttp {
  PaieNeuve() : PaieHttp(nlohmann::json::object(), false) {}
};
struct PaieNeuveEnLigne : AvecBaseEnLigne, PaieHttp {
  PaieNeuveEnLigne() : PaieHttp(base.surcharges(), false) {}
  void SetUp() override { SORVANE_EXIGER_PG(base); }
};
TEST_F(PaieNeuve, BaremesProposesPuisConfirmes) { baremes_proposes_puis_confirmes(*this); }
TEST_F(PaieNeuveEnLigne, BaremesProposesPuisConfirmes) { baremes_proposes_puis_confirmes(*this); }

TEST_F(PaieHttp, BulletinAGboJeanJusquALEcriture) { parcours_agbo(); }
TEST_F(PaieHttpEnLigne, BulletinAGboJeanJusquALEcriture) { parcours_agbo(); }
TEST_F(PaieHttp, DocumentsDeMarsRelus) { documents_de_mars(); }
TEST_F(PaieHttp, BulletinsValidesFigesApresUnBareme) { figes_apres_un_bareme(); }
TEST_F(PaieHttpEnLigne, BulletinsValidesFigesApresUnBareme) { figes_apres_un_bareme(); }
TEST_F(PaieHttp, CorrectionParContrePassation) { correction_par_contre_passation(); }
TEST_F(PaieHttpEnLigne, CorrectionParContrePassation) { correction_par_contre_passation(); }
TEST_F(PaieHttp, AvanceRetenueEnTroisFois) { avance_en_trois_retenues(); }
TEST_F(PaieHttpEnLigne, AvanceRetenueEnTroisFois) { avance_en_trois_retenues(); }
TEST_F(PaieHttp, AnnexeCnssDuTrimestreEgaleA431) { annexe_egale_a_431(); }
TEST_F(PaieHttpEnLigne, AnnexeCnssDuTrimestreEgaleA431) { annexe_egale_a_431(); }
TEST_F(PaieHttp, FichesDuMoisEtabliesPuisValidees) { paie_du_mois(); }
TEST_F(PaieHttpEnLigne, FichesDuMoisEtabliesPuisValidees) { paie_du_mois(); }
TEST_F(PaieHttp, ProvisionDesCongesEtSonExtourne) { provision_conges(); }
TEST_F(PaieHttpEnLigne, ProvisionDesCongesEtSonExtourne) { provision_conges(); }
TEST_F(PaieHttp, ProvisionRefuseeSurUneAnneeValideeJusquASonDernierJour) { provision_sur_annee_validee(); }
TEST_F(PaieHttpEnLigne, ProvisionRefuseeSurUneAnneeValideeJusquASonDernierJour) { provision_sur_annee_validee(); }
TEST_F(PaieHttp, CumulsDepuisJanvier) { cumuls_depuis_janvier(); }
TEST_F(PaieHttpEnLigne, CumulsDepuisJanvier) { cumuls_depuis_janvier(); }
TEST_F(PaieHttp, SalarieArchiveAvecSesBulletins) { archivage(); }
TEST_F(PaieHttpEnLigne, SalarieArchiveAvecSesBulletins) { archivage(); }
TEST_F(PaieHttp, ParametresLisiblesEtBaremesAuFormatStocke) { parametres_lisibles(); }
TEST_F(PaieHttp, LiensVersLesParametres) { liens_vers_les_parametres(); }
TEST_F(PaieHttpEnLigne, LiensVersLesParametres) { liens_vers_les_parametres(); }
TEST_F(PaieHttpEnLigne, ParametresLisiblesEtBaremesAuFormatStocke) { parametres_lisibles(); }
TEST_F(PaieHttp, NombresALaFrancaise) { nombres_a_la_francaise(); }
TEST_F(PaieHttpEnLigne, NombresALaFrancaise) { nombres_a_la_francaise(); }
TEST_F(PaieHttpEnLigne, DocumentsDeMarsRelus) { documents_de_mars(); }
TEST_F(PaieHttp, BrutAuCentimeEnFrancsPartout) { bulletin_au_centime(); }
TEST_F(PaieHttpEnLigne, BrutAuCentimeEnFrancsPartout) { bulletin_au_centime(); }

TEST_F(PaieHttp, BulletinHounsouMireilleAvecCongeAllegementEtComplementaire) {
  auto s = salarie("HOUNSOU", "Mireille", "2025-03-16", "1500");
  auto b = ouvrir(s, "2025-03-31");
  auto e = etat(b);
  EXPECT_EQ(e["lignes"][0]["quantite"], 89.46);
  EXPECT_EQ(e["lignes"][0]["montant"], 134190.0);
  appeler(b, "ligne", {{"libelle", "Prime"}, {"montant", 40000}});
  auto conge = appeler(b, "conge", {{"jours", 1}});
  EXPECT_EQ(conge["lignes_ajoutees"][0]["montant"], 8670.0);
  EXPECT_EQ(conge["lignes_ajoutees"][0]["quantite"], 5.78);
  EXPECT_EQ(appeler(b, "plafond", {{"applique", true}})["totaux"]["assiette_cnss"], 150000.0);
  auto relief = appeler(b, "allegement", {{"code", "nouvelle_entreprise"}});
  EXPECT_EQ(relief["ligne_ajoutee"]["montant"], 3000.0);
  appeler(b, "complementaire", {{"libelle", "Avance"}, {"montant", 5000}, {"sens", "retenue"}, {"montant_patronal", 7500}});
  auto t = appeler(b, "pied", {{"abattement_irpp", 2000}, {"mode_paiement", "Virement bancaire"}})["totaux"];
  EXPECT_EQ(t["salaire_brut"], 174190.0);
  EXPECT_EQ(t["cnss_salarial"], 5400.0);
  EXPECT_EQ(t["cnss_patronal"], 23100.0);
  EXPECT_EQ(t["risques_pro_brut"], 6000.0);
  EXPECT_EQ(t["risques_pro"], 3000.0);
  EXPECT_EQ(t["total_cotisations_patronales"], 33600.0);
  EXPECT_EQ(t["net_avant_impot"], 168790.0);
  EXPECT_EQ(t["total_its"], 12629.0);
  EXPECT_EQ(t["recap"]["net_imposable"], 114190.0);
  EXPECT_EQ(t["net_paye"], 149161.0);
  EXPECT_EQ(t["recap"]["cout_global"], 202790.0);
  EXPECT_EQ(etat(b)["conges"]["solde"], 0.07);

  valider(b);
  // The March journal of the period, as a page and as a workbook read back by openpyxl.
  auto journal = c.get(paie + "/etats/journal?periode_debut=2025-03-01&periode_fin=2025-03-31");
  ASSERT_EQ(journal.statut, 200);
  EXPECT_TRUE(montre(journal, "174 190"));
  auto classeur = c.get(paie + "/etats/journal?periode_debut=2025-03-01&periode_fin=2025-03-31&fmt=excel");
  ASSERT_EQ(classeur.statut, 200);
  EXPECT_NE(classeur.entetes.valeur("Content-Disposition").find("journal_paie_20250301_20250331.xlsx"), std::string::npos);
  Dossier dossier;
  verifier_classeur(dossier, classeur.corps, R"PY(import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1])["Journal de paie"]
assert ws["A1"].value == "Atelier Zinvié", ws["A1"].value
assert ws["B4"].value == "Nom"
assert ws["B5"].value == "HOUNSOU Mireille"
assert ws["D5"].value == 89.46 and ws["G5"].value == 114190 and ws["J5"].value == 149161
assert ws["B6"].value == "Sous-total HOUNSOU Mireille"
assert ws["B7"].value == "TOTAL GÉNÉRAL" and ws["J7"].value == 149161
assert ws["G6"].value == ws["G7"].value == 114190 and ws["I6"].value == ws["I7"].value == ws["I5"].value
)PY");
  EXPECT_EQ(c.get(paie + "/etats/journal?periode_debut=2025-03-01").statut, 302);
  EXPECT_TRUE(flash_contient(c, "La date « Au (fin de période) » est obligatoire."));
  EXPECT_EQ(ecriture(b), (std::vector<L>{{"66100000", 174190, 0},
                                         {"42200000", 0, 149161},
                                         {"43100000", 0, 5400},
                                         {"44720000", 0, 12629},
                                         {"66380000", 0, 7000},
                                         {"66400000", 30600, 0},
                                         {"43100000", 0, 23100},
                                         {"64130000", 6000, 0},
                                         {"44720000", 0, 3000},
                                         {"79100000", 0, 3000},
                                         {"66380000", 0, 7500}}));
}

// A synthetic copy of the authority's macro-enabled workbook: sheet "SAISIE" with every cell of
// C9…AA2016, lists on C11 and C13, formulas in T and V–Z, example ITS in U18:U24, a text example
// in E19, a chart (a drawing) and a VBA project.
const char* MODELE_EDI_CNSS = R"PY(import sys, zipfile, openpyxl
from openpyxl.styles import Font
from openpyxl.worksheet.datavalidation import DataValidation
from openpyxl.chart import BarChart, Reference
cible = sys.argv[1]
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "SAISIE"
police = Font(name="Arial")
for r in (9, 11, 13):
    ws.cell(r, 3).font = police
ws["B9"] = "IFU employeur"
for r in range(17, 2017):
    for c in range(2, 28):
        ws.cell(r, c).font = police
    for c in (9, 10):
        ws.cell(r, c).number_format = "DD/MM/YYYY"
    ws.cell(r, 20).value = "=M%d+N%d+P%d+Q%d+R%d+S%d" % ((r,) * 6)
    for c, t in zip(range(22, 27), ("0.09", "H%d" % r, "0.064", "0.036", "1")):
        ws.cell(r, c).value = "=T%d*%s" % (r, t) if c < 26 else "=V%d+W%d+X%d+Y%d" % ((r,) * 4)
for r in range(18, 25):
    ws.cell(r, 21).value = 1000 * r
ws["E19"] = "EXEMPLE"
ws["AA20"] = 0
liste_annees = DataValidation(type="list", formula1='"2024,2025,2026"')
liste_annees.add("C11")
liste_mois = DataValidation(type="list", formula1='"Janvier,Fevrier,Mars,Avril,Mai,Juin,Juillet,Aout,Septembre,Octobre,Novembre,Decembre"')
liste_mois.add("C13")
ws.add_data_validation(liste_annees)
ws.add_data_validation(liste_mois)
graphique = BarChart()
graphique.add_data(Reference(ws, min_col=21, min_row=18, max_row=24))
ws.add_chart(graphique, "AC2")
wb.save(cible + ".xlsx")
# The macro-enabled package: the same parts, the workbook typed as macro-enabled, a VBA project.
with zipfile.ZipFile(cible + ".xlsx") as src, zipfile.ZipFile(cible, "w", zipfile.ZIP_DEFLATED) as dst:
    for info in src.infolist():
        data = src.read(info.filename)
        if info.filename == "[Content_Types].xml":
            data = data.replace(b"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml",
                                b"application/vnd.ms-excel.sheet.macroEnabled.main+xml")
            data = data.replace(b"<Default ", b'<Default Extension="bin" ContentType="application/vnd.ms-office.vbaProject"/><Default ', 1)
        if info.filename == "xl/_rels/workbook.xml.rels":
            data = data.replace(b"</Relationships>", b'<Relationship Id="rIdVba" Type="http://schemas.microsoft.com/office/2006/relationships/vbaProject" Target="vbaProject.bin"/></Relationships>')
        dst.writestr(info, data)
    dst.writestr("xl/vbaProject.bin", bytes(range(256)) * 16)
)PY";

TEST_F(PaieHttp, AnnexeCnssDeMars) {
  const auto m = deux_bulletins_de_mars();
  // The annex takes the occupational-risk rate of its own scale, not the VPS rate: without one,
  // it says the rate column will be 0.
  EXPECT_TRUE(montre(c.get(paie + "/etats/edi-cnss?mois=3&annee=2025"),
                     "Aucun barème « Risques professionnels (CNSS) » n&apos;était en vigueur à la validation des "
                     "bulletins de AGBO Jean, HOUNSOU Mireille : le taux des risques professionnels de leur ligne est 0, "
                     "comme dans leur écriture."));
  // The rate saved since applies once both payslips are corrected and validated again.
  EXPECT_EQ(poster(paie + "/parametres/bareme", {{"type_parametre", "accidents_travail"}, {"date_effet", "2025-01-01"},
                                                 {"taux", "4"}, {"bulletins_valides_confirmes", "2"}})
                .statut,
            302);
  for (auto b : {m.a, m.b}) {
    EXPECT_EQ(poster(paie + "/bulletins/" + std::to_string(b) + "/corriger", {}).statut, 302);
    valider(b);
  }
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM bulletins_paie WHERE statut = 'valide'"), 2);
  fichier().executer("UPDATE salaries SET categorie_cnss = ? WHERE id = ?", {std::string("Régime Général/Employés domestiques"), m.hounsou});
  fichier().executer("UPDATE societes SET ifu = '3201900000001', n_cnss = 'EMP-77' WHERE id = ?", {id});
  const std::string annexe = paie + "/etats/edi-cnss";
  const std::string api = paie + "/api/edi-cnss/ligne-valeur";
  auto poser = [&](json corps, int statut) {
    auto r = poster_json(api, corps.dump());
    EXPECT_EQ(r.statut, statut) << corps << r.corps;
    return json::parse(r.corps);
  };
  // Hand-entered values: trimmed, erased by an empty value or the number 0, refused otherwise.
  EXPECT_EQ(poser({{"bulletin_id", m.b}, {"champ", "jours_assimiles"}, {"valeur", " 2 "}}, 200)["success"], true);
  poser({{"bulletin_id", m.b}, {"champ", "jours_ouvrables"}, {"valeur", "12"}}, 200);
  poser({{"bulletin_id", m.b}, {"champ", "jours_ouvrables"}, {"valeur", "11"}}, 200);
  poser({{"bulletin_id", m.a}, {"champ", "idr"}, {"valeur", "5"}}, 200);
  poser({{"bulletin_id", m.a}, {"champ", "idr"}, {"valeur", 0}}, 200);
  EXPECT_EQ(poser({{"bulletin_id", 999}, {"champ", "bonus"}}, 400)["error"], "Champ inconnu");
  EXPECT_EQ(poser({{"bulletin_id", 999}, {"champ", "idr"}, {"valeur", "1"}}, 404)["error"], "Bulletin introuvable");
  EXPECT_EQ(poser({{"champ", "idr"}}, 404)["error"], "Bulletin introuvable");
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM cnss_ligne_valeurs"), 2);
  EXPECT_EQ(fichier().scalaire<std::string>("SELECT valeur FROM cnss_ligne_valeurs WHERE champ = 'jours_ouvrables'"), "11");

  // The page without a month computes nothing; March shows both rows and the alerts.
  EXPECT_FALSE(montre(c.get(annexe), "id=\"sv-edi-cnss\""));
  auto page = c.get(annexe + "?mois=3&annee=2025");
  ASSERT_EQ(page.statut, 200);
  // AGBO Jean's card leaves the category empty: his row is declared under the general scheme,
  // every branch his payslip withheld and charged, and the alert says so.
  for (const char* x : {"Catégorie d'affiliation CNSS non renseignée sur la fiche d'AGBO Jean : déclarée « Régime "
                        "Général/Employés domestiques », le régime général appliqué par défaut à leurs bulletins.",
                        "« Jours assimilés » à saisir (0 si aucun), obligatoire dans le modèle DGI, pour AGBO Jean.",
                        "HOUNSOU Mireille", "134 190",
                        "15 677", "11 148", "6 271", "6 968", ">Février<", ">Août<", ">Décembre<"})
    EXPECT_TRUE(montre(page, x)) << x;
  EXPECT_TRUE(montre(c.get(annexe + "?mois=13&annee=2025"), "Annexe CNSS"));

  // The export: without a template, then with the synthetic one read back by openpyxl.
  EXPECT_EQ(c.get(annexe + "/export?mois=3").statut, 302);
  EXPECT_TRUE(flash_contient(c, "Choisissez un mois et une année avant de générer le fichier."));
  t.app->config["EDI_CNSS_MODELE"] = "/nulle-part/edi-annexe-DGI-CNSS.xlsm";
  EXPECT_EQ(c.get(annexe + "/export?mois=3&annee=2025").statut, 302);
  EXPECT_TRUE(flash_contient(c, "Le modèle officiel de l'annexe CNSS (edi-annexe-DGI-CNSS.xlsm) est introuvable"));
  if (!openpyxl_present()) GTEST_SKIP() << "openpyxl absent";
  Dossier d;
  std::ofstream(d / "modele.py") << MODELE_EDI_CNSS;
  auto fait = executer("/usr/bin/python3 '" + d / "modele.py" + "' '" + d / "edi-annexe-DGI-CNSS.xlsm" + "'");
  ASSERT_EQ(fait.code, 0) << fait.texte;
  t.app->config["EDI_CNSS_MODELE"] = d / "edi-annexe-DGI-CNSS.xlsm";
  auto r = c.get(annexe + "/export?mois=3&annee=2025");
  ASSERT_EQ(r.statut, 200);
  EXPECT_NE(r.entetes.valeur("Content-Disposition").find("EDI_CNSS_Mars_2025.xlsm"), std::string::npos);
  ecrire_fichier(d / "EDI_CNSS_Mars_2025.xlsm", r.corps);
  std::ofstream(d / "relire.py") << R"PY(import sys, zipfile, datetime, openpyxl
modele, rempli = sys.argv[1], sys.argv[2]
ws = openpyxl.load_workbook(rempli)["SAISIE"]
assert ws["C9"].value == "3201900000001" and ws["C11"].value == 2025 and ws["C13"].value == "Mars"
assert [ws.cell(r, 5).value for r in (17, 18)] == ["AGBO", "HOUNSOU"]
assert ws["B17"].value == "EMP-77" and ws["C18"].value == "CN-HOUNSOU" and ws["G17"].value == "Régime Général/Employés domestiques"
assert ws["G18"].value == "Régime Général/Employés domestiques" and ws["H18"].value == 0.04
assert ws["I17"].value is None and ws["I18"].value == datetime.datetime(2025, 3, 16)
assert ws["K18"].value == 11 and ws["L18"].value == 2 and ws["L17"].value == 0 and ws["P17"].value == 0
assert ws["M17"].value == 200000 and ws["R17"].value == 0
assert ws["M18"].value == 134190 and ws["R18"].value == 40000
assert ws["U17"].value == 16500 and ws["U18"].value == 12629
assert all(ws.cell(r, 21).value == 0 for r in range(19, 25)), [ws.cell(r, 21).value for r in range(19, 25)]
assert ws["E19"].value is None and ws["AA20"].value == 0
assert ws["T17"].value.startswith("=") and ws["Z2016"].value.startswith("=")
with zipfile.ZipFile(modele) as a, zipfile.ZipFile(rempli) as b:
    assert a.read("xl/vbaProject.bin") == b.read("xl/vbaProject.bin")
    assert "xl/drawings/drawing1.xml" in b.namelist()
)PY";
  auto relu = executer("/usr/bin/python3 '" + d / "relire.py" + "' '" + d / "edi-annexe-DGI-CNSS.xlsm" + "' '" +
                       d / "EDI_CNSS_Mars_2025.xlsm" + "'");
  EXPECT_EQ(relu.code, 0) << relu.texte;
  auto [lo, csv] = csv_par_libreoffice(d, d / "EDI_CNSS_Mars_2025.xlsm");
  if (lo.code != -2) {
    EXPECT_EQ(lo.code, 0) << lo.texte;
    EXPECT_NE(csv.find("HOUNSOU"), std::string::npos) << csv.substr(0, 2000);
  }

  // A fresh install exports into the program's own workbook of static/data.
  t.app->config.erase("EDI_CNSS_MODELE");
  auto livre = c.get(annexe + "/export?mois=3&annee=2025");
  ASSERT_EQ(livre.statut, 200) << livre.entetes.valeur("Location");
  Dossier d2;
  ecrire_fichier(d2 / "livre.xlsm", livre.corps);
  auto lu = executer("/usr/bin/python3 -c \"import sys, openpyxl; ws = openpyxl.load_workbook(sys.argv[1], keep_vba=True)"
                     "['SAISIE']; assert ws['C11'].value == 2025 and ws['C13'].value == 'Mars', (ws['C11'].value, "
                     "ws['C13'].value); assert 'HOUNSOU' in [ws['E%d' % r].value for r in (17, 18)]; "
                     "assert str(ws['T17'].value).startswith('=')\" '" + d2 / "livre.xlsm" + "'");
  EXPECT_EQ(lu.code, 0) << lu.texte;
  auto [lo2, csv2] = csv_par_libreoffice(d2, d2 / "livre.xlsm");
  if (lo2.code != -2) {
    EXPECT_EQ(lo2.code, 0) << lo2.texte;
    EXPECT_NE(csv2.find("HOUNSOU"), std::string::npos) << csv2.substr(0, 2000);
  }
  // Its computed columns, as LibreOffice shows them with its default settings (never recalculating
  // a workbook it did not write) and as openpyxl reads the cached values, are the page's figures
  // for HOUNSOU Mireille: gross 174 190, then 6 271, 11 148, 15 677 and 6 968 (never a stale 0).
  const std::vector<std::pair<std::string, std::string>> attendu{
      {"T17", "200000"}, {"T18", "174190"}, {"V18", "6271"}, {"W18", "11148"},
      {"X18", "15677"},  {"Y18", "6968"},   {"Z18", "40064"}};
  std::string refs, valeurs;
  for (const auto& [ref, v] : attendu) {
    refs += "'" + ref + "',";
    valeurs += v + " ";
  }
  auto caches = executer("/usr/bin/python3 -W ignore -c \"import sys, openpyxl; ws = openpyxl.load_workbook(sys.argv[1], data_only=True)"
                         "['SAISIE']; print(' '.join('%g' % ws[r].value for r in (" + refs + ")))\" '" + d2 / "livre.xlsm" + "'");
  EXPECT_EQ(caches.texte, valeurs.substr(0, valeurs.size() - 1) + "\n");
  if (auto vu = feuille_par_libreoffice(d2, d2 / "livre.xlsm", 1)) {
    ASSERT_EQ(vu->conversion.code, 0) << vu->conversion.texte;
    for (const auto& [ref, v] : attendu) EXPECT_EQ((*vu)[ref], v) << ref;
  } else {
    std::cout << "LibreOffice (soffice) absent : lecture par LibreOffice non vérifiée\n";
  }
}

TEST_F(PaieHttp, SaisiesInvalidesRefuseesSansRienEcrire) {
  auto s = salarie("DOSSOU", "Paul", "2025-01-01", "1000");
  auto b = ouvrir(s, "2025-01-31");
  auto lignes = nombre("SELECT COUNT(*) FROM lignes_paie");
  struct Cas {
    std::string action;
    json corps;
    std::string erreur;
  };
  for (const auto& cas : std::vector<Cas>{
           {"ligne", {{"sens", "bonus"}}, "Le sens de la ligne doit être « gain » ou « retenue »."},
           {"ligne", {{"montant", "12,5,0"}}, "Montant : montant illisible, plusieurs séparateurs décimaux (exemple : 1 250 000,50)."},
           {"ligne", {{"id", 0}}, "L'identifiant de ligne est invalide."},
           {"ligne", {{"id", 7.5}}, "L'identifiant de ligne est invalide."},
           {"ligne", {{"id", true}}, "L'identifiant de ligne est invalide."},
           {"conge", {{"jours", "abc"}}, "Jours de congé : quantité illisible, caractère non numérique « a » (exemple : 2,5)."},
           {"conge", {{"jours", 0}}, "Le nombre de jours de congé doit être supérieur à zéro."},
           {"pied", {{"date_paiement", "2025-02-30"}}, "La date « Date de paiement » est invalide (format attendu AAAA-MM-JJ)."},
           {"heures_supplementaires", {{"jour_1", 2}},
            "Aucun barème d'heures supplémentaires configuré (Paie > Paramètres > Heures supplémentaires)."},
           {"allegement", {{"code", "inconnu"}}, "Allégement introuvable dans le catalogue configuré."},
       })
    EXPECT_EQ(appeler(b, cas.action, cas.corps, 400)["erreur"], cas.erreur) << cas.action << " " << cas.corps;
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM lignes_paie"), lignes);

  // A period running past the month is refused with its message, nothing created.
  auto r = poster(paie + "/bulletins/nouveau", {{"salarie_id", std::to_string(s)}, {"periode_fin", "2025-03-01"}});
  EXPECT_EQ(r.statut, 302);
  EXPECT_TRUE(flash_contient(c, "La période doit rester dans le mois de 02/2025 : elle ne peut pas dépasser le 28/02/2025."));
  poster(paie + "/bulletins/nouveau", {{"salarie_id", std::to_string(s)}, {"periode_fin", "31/03/2025"}});
  EXPECT_TRUE(flash_contient(c, "La date « Fin de période » est invalide (format attendu AAAA-MM-JJ)."));
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM bulletins_paie"), 1);

  // A duplicate scale version at the same date is refused; an employee without numbers too.
  bareme("risques_pro", {{"taux", "5"}});
  EXPECT_TRUE(flash_contient(c, "Une version de ce barème existe déjà à cette date d'effet."));
  auto refus = poster(paie + "/salaries/nouveau", {{"nom", "SANS"}, {"date_entree", "2025-01-01"}});
  EXPECT_EQ(refus.statut, 200);
  EXPECT_TRUE(montre(refus, "Champ(s) obligatoire(s) manquant(s) : N° immatriculation CNSS et N° IFU."));
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM salaries WHERE nom = 'SANS'"), 0);
  EXPECT_EQ(poster(paie + "/parametres/apparence", {{"couleur_bulletin", "red;"}}).statut, 302);
  EXPECT_TRUE(flash_contient(c, "Couleur invalide"));
}

TEST_F(PaieHttp, AllegementEtHeuresSupplementairesArrondisAuPair) {
  bareme("heures_supplementaires", {{"maj_jour_1", "12"}, {"maj_jour_2", "35"}});
  auto s = salarie("ZOSSOU", "Eric", "2025-01-01", "1500");
  auto b = ouvrir(s, "2025-01-31");
  auto base = etat(b)["lignes"][0]["id"];
  // 62 525 × 4 % = 2 501 of levy; 50 % of it is 1 250.5, which goes to the even franc.
  appeler(b, "ligne", {{"id", base}, {"libelle", "Salaire de base"}, {"montant", 62525}});
  EXPECT_EQ(appeler(b, "allegement", {{"code", "nouvelle_entreprise"}})["ligne_ajoutee"]["montant"], 1250.0);
  // 2.5 h at 1 500 × 1.35 = 5 062.5 in decimal, just above it in double: 5 063.
  auto hs = appeler(b, "heures_supplementaires", {{"jour_2", 2.5}, {"jour_1", 0}, {"nuit", -2}});
  ASSERT_EQ(hs["lignes_ajoutees"].size(), 1u);
  EXPECT_EQ(hs["lignes_ajoutees"][0]["montant"], 5063.0);
  EXPECT_EQ(hs["lignes_ajoutees"][0]["taux_horaire"], 2025.0);
  EXPECT_EQ(hs["lignes_ajoutees"][0]["libelle"], "HS jour — au-delà de la 48e heure hebdomadaire (35%)");
  EXPECT_EQ(hs["totaux"]["recap"]["heures_suppl"], 2.5);
  EXPECT_EQ(appeler(b, "heures_supplementaires", {{"jour_1", 0}}, 400)["erreur"], "Aucune heure supplémentaire renseignée.");
}

TEST_F(PaieHttp, ValidationsSimultaneesUneSeuleEcriture) {
  auto s = salarie("AHOUANDJINOU", "Luc", "2025-01-01", "1000");
  auto b = ouvrir(s, "2025-01-31");
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::make_unique<Client>(*t.app));
    t.connecter(*clients.back(), admin, id);
  }
  std::vector<std::thread> fils;
  for (auto& cl : clients)
    fils.emplace_back([&, cl = cl.get()] {
      web::Requete req;
      req.methode = "POST";
      req.chemin = paie + "/bulletins/" + std::to_string(b) + "/valider";
      cl->envoyer(req);
    });
  for (auto& f : fils) f.join();
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecritures"), 1);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM journaux WHERE code = 'PAI'"), 1);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM bulletins_paie WHERE statut = 'valide'"), 1);
}

}  // namespace

// Ids of another cabinet's société put in the URLs of this société's pages: nothing is found,
// nothing shown, nothing changed.
TEST_F(PaieHttpEnLigne, LaSocieteDUnAutreCabinetNeTrouveRien) {
  auto autre = t.creer_societe(t.creer_cabinet("Cabinet Voisin"), "Voisine SARL");
  const auto pb = db::Portee::societe(autre);
  Salarie s;
  s.nom = "VOISIN";
  s.date_entree = std::chrono::year{2025} / 1 / 1;
  auto sb = db::inserer(fichier(), pb, s);
  BulletinPaie b;
  b.salarie_id = sb;
  b.periode_debut = std::chrono::year{2025} / 1 / 1;
  b.periode_fin = std::chrono::year{2025} / 1 / 31;
  auto bb = db::inserer(fichier(), pb, b);
  CnssLigneValeur v;
  v.bulletin_id = bb;
  v.champ = "idr";
  v.valeur = "12";
  db::inserer(fichier(), pb, v);
  auto lignes_voisines = [&] {
    std::string r;
    for (const char* table : {"salaries", "bulletins_paie", "lignes_paie", "ecritures", "cnss_ligne_valeurs"})
      for (const auto& l : fichier().lignes(std::string("SELECT to_jsonb(x)::text FROM ") + table +
                                            " x WHERE societe_id = ? ORDER BY id", {autre}))
        r += l.get<std::string>(0) + "\n";
    return r;
  };
  auto avant = lignes_voisines();
  const std::string bulletin = paie + "/bulletins/" + std::to_string(bb);
  for (const std::string& chemin : {bulletin, bulletin + "/api/etat", bulletin + "/export/pdf", bulletin + "/export/excel",
                                    paie + "/salaries/" + std::to_string(sb) + "/modifier"})
    EXPECT_EQ(c.get(chemin).statut, 404) << chemin;
  EXPECT_EQ(poster(bulletin + "/valider", {}).statut, 404);
  EXPECT_EQ(poster(bulletin + "/supprimer", {}).statut, 404);
  EXPECT_EQ(poster(paie + "/salaries/" + std::to_string(sb) + "/modifier", {{"nom", "PRIS"}}).statut, 404);
  EXPECT_EQ(poster_json(bulletin + "/api/ligne", R"({"libelle": "Prime", "montant": 1})").statut, 404);
  for (const char* valeur : {"\"5\"", "\"\""})
    EXPECT_EQ(poster_json(paie + "/api/edi-cnss/ligne-valeur",
                          R"({"bulletin_id": )" + std::to_string(bb) + R"(, "champ": "idr", "valeur": )" + valeur + "}")
                  .statut,
              404);
  EXPECT_EQ(poster(paie + "/bulletins/nouveau", {{"salarie_id", std::to_string(sb)}, {"periode_fin", "2025-02-28"}}).statut, 404);
  // The neighbour's own URL is not served to this cabinet either.
  auto r = c.get("/societes/" + std::to_string(autre) + "/paie/bulletins/" + std::to_string(bb) + "/export/pdf");
  EXPECT_NE(r.statut, 200);
  EXPECT_EQ(r.corps.find("VOISIN"), std::string::npos);
  EXPECT_EQ(lignes_voisines(), avant);
}
