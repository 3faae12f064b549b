// The fixed-asset flag, the ledger's workbook and PDF read back, the account's review note and
// the search of entry lines (literal texts, refused dates).
#include <filesystem>

#include "app/models_societe/immobilisations.hpp"
#include "tests/commun/references.hpp"
#include "tests/app/plan_comptable/outils_plan.hpp"
#include "tests/app/revision/outils_consultation.hpp"

using namespace sorvane;
using namespace sorvane::test;
namespace fs = std::filesystem;

namespace {

struct AnnexesCompte : ConsultationTest {
  std::string url_compte(const std::string& compte) {
    return "/societes/" + std::to_string(sid) + "/revision/consultation/" + std::to_string(comptes.at(compte));
  }
};

TEST_F(AnnexesCompte, FlagImmoPoseEtRetire) {
  auto e = ecr("2154", "500.00", "401");
  EXPECT_EQ(erreur(api("/api/flag/set", {{"ligne_id", e}, {"flag_type", "fnp"}, {"compte_id", comptes.at("2154")}}, 400)),
            "Utilisez le module correspondant pour ce type de flag.");
  EXPECT_EQ(erreur(api("/api/flag/set", {{"ligne_id", e}, {"flag_type", "immo"}}, 400)),
            "compte_id manquant : impossible de savoir quel compte flaguer.");
  EXPECT_EQ(erreur(api("/api/flag/set", {{"ligne_id", 999999}, {"flag_type", "IMMO"}, {"compte_id", comptes.at("2154")}}, 404)),
            "Écriture introuvable");
  EXPECT_EQ(erreur(api("/api/flag/set", {{"ligne_id", e}, {"flag_type", "IMMO"}, {"compte_id", 999999}}, 404)),
            "Compte introuvable");
  EXPECT_EQ(api("/api/flag/set", {{"ligne_id", e}, {"flag_type", "immo"}, {"compte_id", comptes.at("2154")}}),
            (json{{"success", true}, {"flag_type", "IMMO"}}));
  // The flagged line keeps its account in the bulk change.
  EXPECT_EQ(erreur(api("/api/ecritures/changer-compte", {{"societe_id", sid}, {"nouveau_compte_id", comptes.at("601")},
                                                          {"lignes", {item_ligne(e, ligne_de(e, "2154"))}}})).rfind(
                "Une ou plusieurs lignes sélectionnées sont liées à une immobilisation", 0),
            0u);
  // A card with a posted disposal keeps its flag.
  auto carte = base().inserer(
      "INSERT INTO immobilisations (societe_id, reference, designation, compte_immo_id, date_acquisition, valeur_origine, "
      "is_flagged, flag_ligne_id, ecriture_sortie_id) VALUES (?, 'IM1', 'Tour', ?, '2024-03-15', 50000, ?, ?, ?)",
      {sid, comptes.at("2154"), true, e, e});
  base().executer("UPDATE ecritures SET flag_immo_id = ? WHERE id = ?", {carte, e});
  EXPECT_EQ(erreur(api("/api/flag/remove", {{"ligne_id", e}}, 400)).rfind("L'immobilisation liée a déjà des écritures", 0), 0u);
  base().executer("UPDATE immobilisations SET ecriture_sortie_id = NULL");
  EXPECT_EQ(api("/api/flag/remove", {{"ligne_id", e}}), (json{{"success", true}}));
  EXPECT_EQ(nb("immobilisations"), 0);
  EXPECT_FALSE(base().scalaire<std::optional<std::string>>("SELECT flag_type FROM ecritures WHERE id = ?", {e}));
}

TEST_F(AnnexesCompte, ExportsRelus) {
  ecr("411", "1234.50", "701", "2024-02-01");
  auto c = ecr("571", "34.50", "411", "2024-03-01");
  base().executer("UPDATE ecriture_lignes SET libelle = 'Règlement <A&B>' WHERE ecriture_id = ? AND compte_id = ?",
                  {c, comptes.at("411")});
  auto r = client.get(url_compte("411") + "/export");
  ASSERT_EQ(r.statut, 200) << r.corps;
  EXPECT_NE(r.entetes.valeur("Content-Disposition").find("compte_41100000_2024-2024.xlsx"), std::string::npos);
  Dossier d;
  verifier_classeur(d, r.corps, R"PY(
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
assert wb.sheetnames == ['41100000'], wb.sheetnames
ws = wb['41100000']
assert ws['A1'].value == 'Compte 41100000 — Clients', ws['A1'].value
assert ws['A2'].value == 'Exercice 2024-2024 · Alpha SARL', ws['A2'].value
assert [c.value for c in ws[4]] == ['Date', 'Journal', 'Libellé', 'Pièce 1', 'Pièce 2', 'Débit', 'Crédit', 'Solde', 'Échéance', 'Lettrage']
assert ws['A4'].font.b and ws['A4'].fill.fgColor.rgb.endswith('2D3748')
assert ws['F5'].value == 1234.5 and ws['G5'].value is None and ws['H5'].value == 1234.5, [c.value for c in ws[5]]
assert ws['C6'].value == 'Règlement <A&B>' and ws['G6'].value == 34.5 and ws['H6'].value == 1200.0, [c.value for c in ws[6]]
assert ws.max_row == 6
)PY");
  auto pdf = client.get(url_compte("411") + "/export?format=pdf");
  ASSERT_EQ(pdf.statut, 200);
  auto texte = texte_pdf(d, pdf.corps);
  if (!texte.empty()) {
    EXPECT_NE(texte.find("Règlement <A&B>"), std::string::npos) << texte;
    EXPECT_NE(texte.find("Solde"), std::string::npos);
  }
  // No reference year, no active year, none in the session: back to the ledger with the reason.
  t.app->route("/_test/sans_exercice", "_test_sans_exercice", [](web::Contexte& ctx) {
    ctx.session.retirer("exercice_id");
    return web::Reponse::texte("ok");
  });
  client.get("/_test/sans_exercice");
  base().executer("UPDATE exercices SET est_actif = ?", {false});
  auto sans = client.get(url_compte("411") + "/export");
  EXPECT_EQ(sans.statut, 302);
  EXPECT_TRUE(flash_contient(client, "Aucun exercice sélectionné"));
}

// A long account: its exports, written as the lines are read, stay the documents the whole-table
// layout made (tests/app/revision/references_exports, written by that layout): the workbook's XML
// byte for byte, the PDF's text as pdftotext reads it. Long labels wrap, some lines carry pieces,
// due dates and lettering codes, older simple entries sit among them.
TEST_F(AnnexesCompte, ExportsEnFluxCommeLeDocumentEntier) {
  if (!outil_present("pdftotext") || !outil_present("qpdf") || !openpyxl_present()) GTEST_SKIP();
  base().commencer();
  for (int i = 0; i < 620; ++i) {
    const std::string jour = "2024-" + std::string(i % 12 < 9 ? "0" : "") + std::to_string(i % 12 + 1) + "-" +
                             std::string(i % 28 < 9 ? "0" : "") + std::to_string(i % 28 + 1);
    const std::string libelle = i % 9 == 0 ? "Facture " + std::to_string(i) +
                                                 " de travaux d'aménagement du siège, des dépôts et des bureaux régionaux"
                                           : "Vente n° " + std::to_string(i);
    const int64_t montant = (i + 1) * 12345 % 9999991;
    if (i % 50 == 7) {
      simple("411", "701", montant, i % 100 == 7 ? std::optional<std::string>("AB") : std::nullopt, jour);
      continue;
    }
    int64_t e = base().inserer("INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, numero_piece, montant) "
                               "VALUES (?, ?, ?, ?, ?, ?, ?)",
                               {sid, ex2024, journaux.at("OD"), jour, libelle, "VT-" + std::to_string(i), montant});
    base().executer("INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, debit, credit, piece_1, "
                    "piece_2, echeance, lettrage) VALUES (?, ?, 1, ?, ?, ?, ?, ?, ?, ?, ?), (?, ?, 2, ?, ?, ?, ?, NULL, NULL, NULL, NULL)",
                    {sid, e, comptes.at("411"), libelle, i % 4 == 3 ? 0 : montant, i % 4 == 3 ? montant : 0,
                     i % 3 == 0 ? db::Valeur(std::string("F-") + std::to_string(i)) : db::Valeur(),
                     i % 5 == 0 ? db::Valeur(std::string("BL ") + std::to_string(i)) : db::Valeur(),
                     i % 6 == 0 ? db::Valeur(std::string("2025-01-15")) : db::Valeur(),
                     i % 11 == 0 ? db::Valeur(std::string("C") + std::to_string(i % 3)) : db::Valeur(), sid, e,
                     comptes.at("701"), libelle, i % 4 == 3 ? montant : 0, i % 4 == 3 ? 0 : montant});
  }
  base().valider();
  Dossier d;
  ecrire_fichier(d / "parties.py", PARTIES_CLASSEUR);
  const fs::path refs = fs::path(SORVANE_SOURCE_DIR) / "tests/app/revision/references_exports";
  for (std::string fmt : {"pdf", "excel"}) {
    auto r = client.get(url_compte("411") + "/export?format=" + fmt);
    ASSERT_EQ(r.statut, 200) << fmt;
    const std::string nom = fmt == "pdf" ? "consultation.pdf" : "consultation.xlsx";
    std::string lu;
    if (fmt == "pdf") {
      lu = texte_pdf(d, r.corps);
    } else {
      ecrire_fichier(d / nom, r.corps);
      lu = executer("/usr/bin/python3 '" + d / "parties.py" + "' '" + d / nom + "'").texte;
    }
    comparer_reference(sans_date_edition(lu), refs / (nom + ".txt"), d / (nom + ".txt"));
  }
}

TEST_F(AnnexesCompte, NoteDuCompteSurLExerciceDeLaRevue) {
  auto poster = [&](const std::string& texte, std::vector<std::tuple<std::string, std::string, std::string>> fichiers) {
    return formulaire(client, "/societes/" + std::to_string(sid) + "/revision/commenter/" + std::to_string(comptes.at("411")),
                      {{"commentaire", texte}, {"retour", "consultation"}}, fichiers);
  };
  EXPECT_EQ(poster("Solde justifié", {{"piece_jointe", "lettre.pdf", "%PDF"}}).statut, 302);
  EXPECT_EQ(poster("", {{"piece_jointe", "", ""}}).statut, 302);
  auto l = base().premiere("SELECT exercice_id, commentaire, piece_jointe FROM revision_comments");
  ASSERT_TRUE(l);
  EXPECT_EQ(nb("revision_comments"), 1);
  EXPECT_EQ(l->get<int64_t>(0), ex2024);
  EXPECT_EQ(l->get<std::string>(1), "");
  EXPECT_EQ(l->get<std::string>(2).rfind("revision/societe_" + std::to_string(sid) + "/", 0), 0u);
}

TEST_F(AnnexesCompte, RechercheLitterale) {
  auto e1 = valider_ok(ecriture("OD", "2024-03-15", {ligne("411", "150.00", nullptr, "Remise 100% client"),
                                                     ligne("701", nullptr, "150.00", "Vente_A")}));
  valider_ok(ecriture("OD", "2024-04-15", {ligne("411", "150.01", nullptr, "Remise 1000 client"),
                                           ligne("701", nullptr, "150.01", "VenteXA")}));
  auto chercher = [&](const std::string& q, int statut = 200) {
    auto r = client.get("/api/consultation/recherche-avancee?societe_id=" + std::to_string(sid) + q);
    EXPECT_EQ(r.statut, statut) << q << " " << r.corps;
    return json::parse(r.corps, nullptr, false);
  };
  auto ids = [&](const json& j) {
    std::vector<std::string> r;
    for (const auto& l : j["lignes"]) r.push_back(l["intitule"]);
    std::sort(r.begin(), r.end());
    return r;
  };
  struct Cas {
    std::string q;
    std::vector<std::string> attendu;
  };
  for (const auto& k : std::vector<Cas>{
           {"&intitule=100%25", {"Remise 100% client"}},
           {"&intitule=vente_a", {"Vente_A"}},
           {"&intitule=%5C", {}},
           {"&montant=150&signe==", {"Remise 100% client", "Vente_A"}},
           {"&montant=150&signe=>&type=credit", {"VenteXA"}},
           {"&montant=150,5", {"Remise 100% client", "Remise 1000 client", "Vente_A", "VenteXA"}},
           {"&num_compte=411&date_debut=2024-4-1", {"Remise 1000 client"}},
           {"&exercice_ids=" + std::to_string(ex2025) + ",x", {}},
           {"&saisi_par=Koffi&journal=OD", {"Remise 100% client", "Remise 1000 client", "Vente_A", "VenteXA"}},
           {"&saisi_par=Personne", {}}}) {
    auto attendu = k.attendu;
    std::sort(attendu.begin(), attendu.end());
    EXPECT_EQ(ids(chercher(k.q)), attendu) << k.q;
  }
  auto j = chercher("&intitule=Vente_A");
  ASSERT_EQ(j["lignes"].size(), 1u);
  EXPECT_EQ(j["lignes"][0]["ecriture_id"], e1);
  EXPECT_EQ(j["lignes"][0]["saisi_par"], "Koffi Admin");
  EXPECT_EQ(j["lignes"][0].size(), 15u);
  EXPECT_EQ(chercher("&date_fin=2024-02-30", 400)["success"], false);
  EXPECT_EQ(client.get("/api/consultation/recherche-avancee?societe_id=" + std::to_string(sid + 1)).statut, 404);
}

}  // namespace
