// Bank statements read into the reconciliation over HTTP, on the desktop files and on the on-line
// database: camt.053, OFX and a mobile-money CSV each imported twice (the second adds nothing), a
// month reconciled from an imported statement, the opening balance compared with the last closing,
// bad files refused with nothing stored, a retried import written once, another société's
// statement out of reach.
#include <thread>

#include "app/comptabilite/exercices.hpp"
#include "app/comptabilite/tresorerie.hpp"
#include "app/models_societe/releves.hpp"
#include "tests/app/rapprochement/fichiers_releves.hpp"
#include "tests/app/saisie/outils_saisie.hpp"
#include "tests/commun/elements.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

struct RelevesHttp : ::testing::WithParamInterface<bool>, AvecPostgres, SaisieTest {
  int64_t bnk = 0, c521 = 0;
  std::string racine;

  RelevesHttp() : SaisieTest(GetParam() ? pg.surcharges() : json::object()) {
    bnk = journaux.at("BNK");
    c521 = comptes.at("521");
    for (const auto& [n, lib] : std::vector<std::pair<std::string, std::string>>{
             {"6311", "Frais sur titres"}, {"6312", "Frais bancaires"}, {"4454", "TVA récupérable sur services"}})
      comptes[n] = base().inserer("INSERT INTO comptes (societe_id, numero, libelle, est_actif) VALUES (?, ?, ?, ?)",
                                  {sid, n + "0000", lib, true});
    racine = "/societes/" + std::to_string(sid) + "/rapprochement/";
  }
  void SetUp() override {
    if (GetParam()) SORVANE_EXIGER_PG(pg);
  }

  // Imports a file into BNK; the flash messages.
  std::vector<std::string> importer(const std::string& nom, const std::string& contenu, const std::string& modele = "",
                                    const std::map<std::string, std::string>& entetes = {}) {
    auto r = formulaire(client, racine + "releves/importer", {{"journal_id", std::to_string(bnk)}, {"modele_id", modele}},
                        {{"fichier", nom, contenu}}, entetes);
    EXPECT_EQ(r.statut, 302) << r.corps;
    return flashes(client);
  }
  // What a file imported before (today) is answered.
  const std::string deja_importe =
      "Ce relevé est déjà importé (le " +
      date_fr(std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())}) + ")";
  int64_t dernier_releve() { return base().scalaire<int64_t>("SELECT MAX(id) FROM releves_bancaires WHERE societe_id = ?", {sid}); }
  std::string ligne_de(int64_t ecriture_id) {
    return "L-" + std::to_string(base().scalaire<int64_t>(
                      "SELECT id FROM ecriture_lignes WHERE ecriture_id = ? AND compte_id = ?", {ecriture_id, c521}));
  }
  // Everything an import writes, to show that a refusal changed nothing.
  std::string empreinte() {
    std::string e;
    for (const auto& l : base().lignes("SELECT CAST(id AS TEXT), cle, CAST(montant AS TEXT) FROM releve_lignes ORDER BY id"))
      e += l[0].comme<std::string>() + l[1].comme<std::string>() + l[2].comme<std::string>() + ",";
    return e + "|" + std::to_string(nb("releves_bancaires")) + "|" + std::to_string(nb("pointage_lignes"));
  }
};

TEST_P(RelevesHttp, UnMoisRapprocheDepuisLeReleveImporte) {
  valider_ok(ecriture("AN", "2024-01-01", {ligne("521", 1000000, nullptr), ligne("401", nullptr, 1000000)}));
  const auto recette = valider_ok(ecriture("BNK", "2024-03-05", {ligne("521", 500000, nullptr), ligne("701", nullptr, 500000, "Client Alpha")}));
  const auto cheque = valider_ok(ecriture("BNK", "2024-03-12", {ligne("401", 200000, nullptr), ligne("521", nullptr, 200000, "Chèque 1234567 Beta")}));
  // Another payment of the same amount in the window: the cheque's number picks it out.
  const auto autre = valider_ok(ecriture("BNK", "2024-03-10", {ligne("401", 200000, nullptr), ligne("521", nullptr, 200000, "Virement Gamma")}));
  const auto en_suspens = valider_ok(ecriture("BNK", "2024-03-20", {ligne("601", 15000, nullptr), ligne("521", nullptr, 15000, "Chèque 1234570")}));
  const std::string releve = camt053({{"500000", "CRDT", "2024-03-06", "BQ-0306-1", "", "VIR CLIENT ALPHA"},
                                      {"200000", "DBIT", "2024-03-14", "1234567", "", "CHEQUE 1234567"},
                                      {"200000", "DBIT", "2024-03-11", "BQ-0311-2", "", "VIREMENT EMIS"},
                                      {"2500", "DBIT", "2024-03-31", "BQ-0331-9", "", "FRAIS TENUE DE COMPTE"}},
                                     "1000000", "1097500");
  auto f = importer("releve_mars.xml", releve);
  ASSERT_FALSE(f.empty());
  EXPECT_TRUE(dernier_de(f).starts_with("Relevé importé : 4 ligne(s) ajoutée(s), 0 déjà présente(s).")) << dernier_de(f);
  const int64_t id = dernier_releve();
  EXPECT_EQ(importer("releve_mars.xml", releve), std::vector<std::string>{deja_importe});
  EXPECT_EQ(nb("releve_lignes"), 4);
  EXPECT_EQ(nb("releves_bancaires"), 1);
  // The file is kept once, by the import that added its lines.
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM documents WHERE filename = 'releve_mars.xml'"), 1);

  // The proposals: the receipt alone, the cheque first by its number with the other payment
  // after it, the transfer with both payments; the fee has no entry yet.
  auto page = client.get(racine + "releves/" + std::to_string(id));
  ASSERT_EQ(page.statut, 200);
  const auto& html = page.corps;
  EXPECT_NE(html.find("Tout valider (1 correspondance(s) exacte(s))"), std::string::npos);
  EXPECT_NE(html.find("Plusieurs écritures conviennent : choisissez."), std::string::npos);
  const auto rang_cheque = html.find("CHEQUE 1234567</td>");
  ASSERT_NE(rang_cheque, std::string::npos);
  EXPECT_LT(html.find("Chèque 1234567 Beta", rang_cheque), html.find("Virement Gamma", rang_cheque));
  EXPECT_NE(html.find("Aucune écriture correspondante"), std::string::npos);

  // « Tout valider » takes the single match only; one click points the cheque.
  formulaire(client, racine + "releves/" + std::to_string(id) + "/tout-valider", {}, {});
  EXPECT_EQ(dernier_de(flashes(client)), "1 correspondance(s) exacte(s) pointée(s) ; les autres lignes attendent votre choix.");
  auto ligne_releve = [&](const std::string& ref) {
    return base().scalaire<int64_t>("SELECT id FROM releve_lignes WHERE reference = ? AND societe_id = ?", {ref, sid});
  };
  auto pointer = [&](const std::string& ref, const std::string& mouvement) {
    formulaire(client, racine + "releves/" + std::to_string(id) + "/pointer",
               {{"ligne_id", std::to_string(ligne_releve(ref))}, {"ref", mouvement}}, {});
    return dernier_de(flashes(client));
  };
  // A movement that is not a candidate of the line is refused.
  const std::string avant = empreinte();
  EXPECT_EQ(pointer("1234567", ligne_de(recette)),
            "Cette écriture ne correspond pas à la ligne du relevé (montant, date ou déjà pointée).");
  EXPECT_EQ(empreinte(), avant);
  EXPECT_EQ(pointer("1234567", ligne_de(cheque)), "Opération pointée : CHEQUE 1234567 (-200\u00a0000,00).");
  EXPECT_EQ(pointer("1234567", ligne_de(autre)), "Cette ligne du relevé est déjà rapprochée.");
  // The transfer now has the other payment alone: exact.
  formulaire(client, racine + "releves/" + std::to_string(id) + "/tout-valider", {}, {});
  EXPECT_EQ(dernier_de(flashes(client)), "1 correspondance(s) exacte(s) pointée(s) ; les autres lignes attendent votre choix.");

  // The fee's entry is made by a rule, tried first on the statement: nothing is written then.
  const auto regle = [&](const std::string& chemin, const std::string& compte, const std::string& taux, const std::string& tva) {
    return formulaire(client, racine + "regles-releve/" + chemin,
                      {{"nom", "Frais de tenue"}, {"motif", "frais"}, {"compte", compte}, {"journal_id", std::to_string(bnk)},
                       {"taux_tva", taux}, {"compte_tva", tva}, {"releve_id", std::to_string(id)}}, {});
  };
  const auto ecritures = nb("ecritures");
  auto essai = regle("essayer", "6312", "18", "4454");
  ASSERT_EQ(essai.statut, 200);
  EXPECT_NE(essai.corps.find("Essai : 1 ligne(s) prise(s) par la règle"), std::string::npos);
  // 2 500,00 tax included at 18 %: 2 118,64 before tax (2 118,644 rounded), 381,36 of tax.
  EXPECT_NE(essai.corps.find("2\u00a0118,64"), std::string::npos);
  EXPECT_NE(essai.corps.find("381,36 (44540000)"), std::string::npos);
  EXPECT_EQ(nb("ecritures"), ecritures);
  EXPECT_EQ(nb("regles_releve"), 0);
  struct Refus { std::string compte, taux, tva, message; };
  for (const auto& [compte, taux, tva, message] : std::vector<Refus>{
           {"999", "", "", "Compte : « 999 » ne désigne aucun compte actif de la société (ou plusieurs)."},
           {"631", "", "", "Compte : « 631 » ne désigne aucun compte actif de la société (ou plusieurs)."},
           {"6312", "18", "", "Compte de TVA : obligatoire avec un taux."},
           {"6312", "18 %", "4454", "Taux de TVA : taux illisible, caractère non numérique « % »"},
       }) {
    regle("ajouter", compte, taux, tva);
    const auto f = dernier_de(flashes(client));
    EXPECT_TRUE(f.starts_with(message)) << f;
  }
  EXPECT_EQ(nb("regles_releve"), 0);
  regle("ajouter", "6312", "18", "4454");
  EXPECT_EQ(dernier_de(flashes(client)), "Règle « Frais de tenue » enregistrée.");

  // In a locked month the rule makes nothing, and says why.
  base().executer("INSERT INTO periodes_verrouillees (societe_id, mois) VALUES (?, '2024-03-01')", {sid});
  const std::string avant_regles = empreinte() + std::to_string(nb("ecritures"));
  formulaire(client, racine + "releves/" + std::to_string(id) + "/appliquer-regles", {}, {});
  EXPECT_NE(dernier_de(flashes(client)).find("Aucune écriture créée : FRAIS TENUE DE COMPTE (31/03/2024) : La période de mars 2024 est verrouillée"),
            std::string::npos);
  EXPECT_EQ(empreinte() + std::to_string(nb("ecritures")), avant_regles);
  base().executer("DELETE FROM periodes_verrouillees WHERE societe_id = ?", {sid});
  formulaire(client, racine + "releves/" + std::to_string(id) + "/appliquer-regles", {}, {});
  EXPECT_EQ(dernier_de(flashes(client)), "1 écriture(s) créée(s) par les règles et rapprochée(s).");
  formulaire(client, racine + "releves/" + std::to_string(id) + "/appliquer-regles", {}, {});
  EXPECT_EQ(dernier_de(flashes(client)), "0 écriture(s) créée(s) par les règles et rapprochée(s).");
  const auto frais = base().scalaire<int64_t>("SELECT ecriture_creee_id FROM releve_lignes WHERE reference = 'BQ-0331-9'");
  auto lignes_frais = base().lignes("SELECT c.numero, COALESCE(l.debit, 0), COALESCE(l.credit, 0), l.piece_1 FROM ecriture_lignes l "
                                    "JOIN comptes c ON c.id = l.compte_id WHERE l.ecriture_id = ? ORDER BY l.ordre", {frais});
  ASSERT_EQ(lignes_frais.size(), 3u);
  EXPECT_EQ(lignes_frais[0][0].comme<std::string>(), "63120000");
  EXPECT_EQ(lignes_frais[0][1].comme<int64_t>(), 211864);
  EXPECT_EQ(lignes_frais[1][1].comme<int64_t>(), 38136);
  EXPECT_EQ(lignes_frais[2][2].comme<int64_t>(), 250000);
  EXPECT_EQ(lignes_frais[2][3].comme<std::string>(), "BQ-0331-9");
  EXPECT_EQ(base().scalaire<int64_t>("SELECT journal_id FROM ecritures WHERE id = ?", {frais}), bnk);
  // The entry names the statement's file as its document.
  EXPECT_EQ(base().scalaire<std::string>(
                "SELECT d.filename FROM ecriture_documents x JOIN documents d ON d.id = x.document_id WHERE x.ecriture_id = ?",
                {frais}),
            "releve_mars.xml");
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM releve_lignes WHERE releve_id = ? AND ligne_id IS NOT NULL", {id}), 4);

  // The reconciliation page offers the statement's closing balance; it equals the reconciled
  // balance, the cheque of 15 000,00 staying outstanding.
  auto rap = client.get(racine.substr(0, racine.size() - 1) + "?journal_id=" + std::to_string(bnk) + "&search=1&date_fin=2024-03-31");
  EXPECT_NE(rap.corps.find("value=\"1\u00a0097\u00a0500,00\""), std::string::npos);
  EXPECT_NE(rap.corps.find("Importer un relevé"), std::string::npos);
  auto etat = construire_etat_rapprochement(base(), sid, c521, std::chrono::year{2024} / 3 / 31);
  EXPECT_EQ(etat.solde_rapproche, *Montant::lire("1097500"));
  auto ok = json::parse(client.post_json("/api/rapprochement/valider", {{"societe_id", sid}, {"journal_id", bnk},
                                                                        {"date_arrete", "2024-03-31"}, {"solde_releve", "1 097 500,00"}}).corps);
  ASSERT_TRUE(ok.value("success", false)) << ok.dump();
  EXPECT_EQ(ok["suspens"], 1);
  EXPECT_EQ(base().scalaire<int64_t>("SELECT ligne_id FROM rapprochement_suspens"),
            std::stoll(ligne_de(en_suspens).substr(2)));

  // April's statement: its opening balance is March's closing one, or the gap is said.
  EXPECT_NE(dernier_de(importer("avril.xml", camt053({{"15000", "DBIT", "2024-04-02", "BQ-0402-1", "", "CHEQUE 1234570"}}, "1097500",
                                          "1082500", "08", "2024-04-01", "2024-04-30"))).find(
                "Le solde d'ouverture du relevé concorde avec le solde du dernier rapprochement validé au 31/03/2024."),
            std::string::npos);
  EXPECT_NE(dernier_de(importer("avril_bis.xml", camt053({{"100", "DBIT", "2024-04-03", "BQ-0403-1", "", "AGIOS"}}, "1090000",
                                              "1089900", "08", "2024-04-01", "2024-04-30"))).find(
                "Attention : le solde d'ouverture du relevé s'écarte de -7\u00a0500,00 du solde du dernier rapprochement validé "
                "au 31/03/2024"),
            std::string::npos);
  // March once more, after its closing: said imported already, and no missing period.
  const auto releves = nb("releves_bancaires");
  EXPECT_EQ(importer("releve_mars.xml", releve), std::vector<std::string>{deja_importe});
  EXPECT_EQ(nb("releves_bancaires"), releves);
}

TEST_P(RelevesHttp, OfxEtCsvDeMonnaieElectroniqueLusUneSeuleFois) {
  // The operator's mapping, saved once through its form.
  formulaire(client, racine + "modeles-releve/ajouter",
             {{"nom", "Mobile money"}, {"separateur", ","}, {"col_date", "Date"}, {"col_libelle", "Description"},
              {"col_montant", "Montant"}, {"col_reference", "ID Transaction"}, {"format_date", "JJ/MM/AAAA"},
              {"separateur_decimal", "."}}, {});
  EXPECT_EQ(dernier_de(flashes(client)), "Modèle « Mobile money » enregistré.");
  // A second of the same name is refused, and what was typed comes back.
  formulaire(client, racine + "modeles-releve/ajouter",
             {{"nom", "Mobile money"}, {"separateur", ","}, {"col_date", "Jour"}, {"col_libelle", "Description"},
              {"col_montant", "Montant"}, {"format_date", "JJ/MM/AAAA"}, {"separateur_decimal", "."}}, {});
  EXPECT_EQ(dernier_de(flashes(client)), "Nom du modèle : « Mobile money » existe déjà.");
  EXPECT_NE(client.get(racine + "modeles-releve").corps.find("value=\"Jour\""), std::string::npos);
  const auto modele = std::to_string(base().scalaire<int64_t>("SELECT id FROM modeles_releve WHERE societe_id = ?", {sid}));

  const std::string ofx1 = ofx(transaction_ofx("CREDIT", "20240306", "500000.00", "F-001", "VIR CLIENT ALPHA") +
                               transaction_ofx("FEE", "20240331", "-2500.00", "F-003", "FRAIS"));
  // The next export overlaps the first by one operation.
  const std::string ofx2 = ofx(transaction_ofx("FEE", "20240331", "-2500.00", "F-003", "FRAIS") +
                               transaction_ofx("DEBIT", "20240402", "-1000.00", "F-004", "RETRAIT"), "1296500.00");
  const std::string mobile = "ID Transaction,Date,Description,Montant\nMP1,06/03/2024 10:32,Paiement marchand,25000\n"
                             ",07/03/2024 08:01,Frais de retrait,-150\n,07/03/2024 08:02,Frais de retrait,-150\n";
  struct Cas { std::string nom, contenu, modele, premier; };
  for (const auto& [nom, contenu, mod, premier] : std::vector<Cas>{
           {"releve.ofx", ofx1, "", "2 ligne(s) ajoutée(s), 0 déjà présente(s)"},
           {"suivant.ofx", ofx2, "", "1 ligne(s) ajoutée(s), 1 déjà présente(s)"},
           // Two equal fees of one minute apart without reference stay two lines.
           {"momo.csv", mobile, modele, "3 ligne(s) ajoutée(s), 0 déjà présente(s)"},
       }) {
    EXPECT_NE(dernier_de(importer(nom, contenu, mod)).find(premier), std::string::npos) << nom;
    EXPECT_EQ(importer(nom, contenu, mod), std::vector<std::string>{deja_importe}) << nom;
  }
  EXPECT_EQ(nb("releves_bancaires"), 3);
  EXPECT_EQ(nb("releve_lignes"), 6);
  EXPECT_EQ(base().scalaire<int64_t>("SELECT SUM(montant) FROM releve_lignes"), 50000000 - 250000 - 100000 + 2500000 - 30000);
  EXPECT_EQ(base().scalaire<int64_t>("SELECT solde_cloture FROM releves_bancaires WHERE nom_fichier = 'suivant.ofx' LIMIT 1"),
            129650000);
}

TEST_P(RelevesHttp, FichierRefuseRienNEstEcritEtUneReprisePasseUneFois) {
  const std::string avant = empreinte();
  std::string feuilles = "OFXHEADER:100\r\n\r\n<OFX><B>";
  for (int i = 0; i < 100000; ++i) feuilles += "<A" + std::to_string(i % 7) + ">x";
  struct Cas { std::string nom, contenu, modele, message; };
  for (const auto& [nom, contenu, modele, message] : std::vector<Cas>{
           {"releve.xml", "<Document>", "", "Fichier camt.053 illisible : ce n'est pas un document XML valide."},
           {"releve.xml", camt053({{"12,5", "CRDT", "2024-03-06", "R", "", "X"}}, "0", "12"), "",
            "Écriture n° 1 : montant illisible « 12,5 »."},
           {"releve.csv", "Date;Libellé;Montant\n01/03/2024;X;1\n", "", "Choisissez le modèle de colonnes de cette banque pour lire un fichier CSV ou Excel."},
           {"releve.csv", "a", "999999", "Modèle de colonnes introuvable."},
           {"releve.ofx", "OFXHEADER:100\n\n<OFX>", "", "Fichier OFX illisible : aucun relevé bancaire n'y a été trouvé."},
           // Leaves that pin the SGML parser: stopped at the CPU time of its size.
           {"lent.ofx", feuilles, "", "Fichier OFX refusé : sa lecture dépasse le temps de calcul permis pour sa taille (1,0 s)."},
       }) {
    EXPECT_EQ(dernier_de(importer(nom, contenu, modele)), message);
  }
  EXPECT_EQ(empreinte(), avant);

  // The same import sent again with its key: written once.
  const std::string releve = camt053({{"10", "CRDT", "2024-03-06", "R-1", "", "X"}}, "0", "10");
  std::map<std::string, std::string> cle{{"Idempotency-Key", "import-releve-0001"}};
  EXPECT_TRUE(dernier_de(importer("r.xml", releve, "", cle)).starts_with("Relevé importé : 1 ligne(s) ajoutée(s), 0 déjà présente(s)."));
  importer("r.xml", releve, "", cle);
  EXPECT_EQ(nb("releves_bancaires"), 1);

  // A statement id the société does not hold is not found.
  EXPECT_EQ(client.get(racine + "releves/" + std::to_string(dernier_releve() + 1)).statut, 404);
}

// The first statement that names its account retains it for the journal: another account's
// statement is refused, naming that account, whether or not the user inscribed it on the journal.
TEST_P(RelevesHttp, LeReleveDUnAutreCompteEstRefuse) {
  const std::string autre_camt = camt053({{"20", "CRDT", "2024-03-07", "R-2", "", "Y"}}, "10", "30", "02", "2024-03-01",
                                         "2024-03-31", "<IBAN>FR7630006000011234567890189</IBAN>");
  const auto premier = importer("mars.xml", camt053({{"10", "CRDT", "2024-03-06", "R-1", "", "X"}}, "0", "10")).back();
  EXPECT_EQ(premier, "Relevé importé : 1 ligne(s) ajoutée(s), 0 déjà présente(s). Ce relevé est celui du compte BJ0661010 : "
                     "les relevés d'un autre compte seront refusés au journal BNK. Retenez-le sur la page du relevé pour "
                     "l'inscrire au journal.");
  const std::string url = racine + "releves/" + std::to_string(dernier_releve());
  // Never retained by the user: the journal holds no identifier, its statements name one.
  const std::string avant_retenue = empreinte();
  EXPECT_EQ(importer("autre.xml", autre_camt).back(),
            "Ce relevé est celui du compte FR7630006000011234567890189, et non du compte BJ0661010 que nomment les relevés "
            "déjà importés au journal BNK : il n'a pas été importé. Si le journal a changé de compte, indiquez le nouveau "
            "sur la page des journaux.");
  EXPECT_EQ(empreinte(), avant_retenue);
  // A second statement of the same account goes in without asking again.
  EXPECT_EQ(importer("mars2.xml", camt053({{"11", "CRDT", "2024-03-16", "R-11", "", "X"}}, "10", "21")).back(),
            "Relevé importé : 1 ligne(s) ajoutée(s), 0 déjà présente(s).");

  // The user inscribes it on the journal from the statement's page.
  EXPECT_NE(client.get(url).corps.find("Retenir le compte BJ0661010"), std::string::npos);
  formulaire(client, url + "/retenir-compte", {}, {});
  EXPECT_EQ(dernier_de(flashes(client)), "Compte BJ0661010 retenu pour le journal BNK : les relevés d'un autre compte y seront refusés.");
  EXPECT_EQ(client.get(url).corps.find("Retenir le compte"), std::string::npos);

  formulaire(client, racine + "modeles-releve/ajouter",
             {{"nom", "Banque CSV"}, {"separateur", ";"}, {"col_date", "Date"}, {"col_libelle", "Libellé"},
              {"col_montant", "Montant"}, {"col_compte", "Compte"}, {"format_date", "JJ/MM/AAAA"}, {"separateur_decimal", ","}}, {});
  const auto modele = std::to_string(base().scalaire<int64_t>("SELECT id FROM modeles_releve WHERE societe_id = ?", {sid}));
  const std::string avant = empreinte();
  struct Cas { std::string nom, contenu, modele, compte; };
  for (const auto& [nom, contenu, mod, compte] : std::vector<Cas>{
           {"autre.xml", autre_camt, "", "FR7630006000011234567890189"},
           {"autre.ofx", ofx(transaction_ofx("CREDIT", "20240307", "20.00", "F-9", "Y"), "30.00", "99887766"), "", "99887766"},
           {"autre.csv", "Date;Libellé;Montant;Compte\n07/03/2024;Y;20;BJ0770001\n", modele, "BJ0770001"},
       })
    EXPECT_EQ(importer(nom, contenu, mod).back(),
              "Ce relevé est celui du compte " + compte + ", et non du compte BJ0661010 du journal BNK : il n'a pas été importé.")
        << nom;
  EXPECT_EQ(empreinte(), avant);
  // The same account under its bank's account number, and a CSV without the column, go in.
  EXPECT_EQ(importer("mars.ofx", ofx(transaction_ofx("CREDIT", "20240308", "20.00", "F-8", "Z"))).back(),
            "Relevé importé : 1 ligne(s) ajoutée(s), 0 déjà présente(s).");
  EXPECT_EQ(importer("mars.csv", "Date;Libellé;Montant;Compte\n09/03/2024;W;5;\n", modele).back(),
            "Relevé importé : 1 ligne(s) ajoutée(s), 0 déjà présente(s).");

  // The identifier typed on the journal's page: the camt of BJ0661010 no longer goes in.
  formulaire(client, "/societes/" + std::to_string(sid) + "/journaux/modifier/" + std::to_string(bnk),
             {{"libelle", "Banque"}, {"type_journal", "banque"}, {"compte_id", std::to_string(c521)},
              {"identifiant_compte", " FR76 3000 6000 0112 3456 7890 189 "}}, {});
  EXPECT_EQ(dernier_de(flashes(client)), "Journal modifié");
  EXPECT_NE(client.get("/societes/" + std::to_string(sid) + "/journaux").corps.find("FR76 3000 6000 0112 3456 7890 189"),
            std::string::npos);
  EXPECT_EQ(importer("mars_bis.xml", camt053({{"7", "CRDT", "2024-03-10", "R-3", "", "V"}}, "0", "7")).back(),
            "Ce relevé est celui du compte BJ0661010, et non du compte FR76 3000 6000 0112 3456 7890 189 du journal BNK : "
            "il n'a pas été importé.");
  EXPECT_EQ(importer("autre.xml", autre_camt).back(), "Relevé importé : 1 ligne(s) ajoutée(s), 0 déjà présente(s).");
}

TEST_P(RelevesHttp, UnReleveRetireEtImporteDeNouveau) {
  valider_ok(ecriture("AN", "2024-01-01", {ligne("521", 1000000, nullptr), ligne("401", nullptr, 1000000)}));
  const auto recette = valider_ok(ecriture("BNK", "2024-03-05", {ligne("521", 500000, nullptr), ligne("701", nullptr, 500000, "Client Alpha")}));
  formulaire(client, racine + "regles-releve/ajouter",
             {{"nom", "Frais"}, {"motif", "frais"}, {"compte", "6312"}, {"journal_id", std::to_string(bnk)}}, {});
  const std::string releve = camt053({{"500000", "CRDT", "2024-03-06", "BQ-1", "", "VIR CLIENT ALPHA"},
                                      {"2500", "DBIT", "2024-03-31", "BQ-9", "", "FRAIS TENUE DE COMPTE"}},
                                     "1000000", "1497500");
  // Imported, matched and its fee booked by the rule: twice, the withdrawal between the two.
  auto rapprocher = [&] {
    importer("mars.xml", releve);
    const std::string url = racine + "releves/" + std::to_string(dernier_releve());
    formulaire(client, url + "/tout-valider", {}, {});
    EXPECT_EQ(dernier_de(flashes(client)), "1 correspondance(s) exacte(s) pointée(s) ; les autres lignes attendent votre choix.");
    formulaire(client, url + "/appliquer-regles", {}, {});
    EXPECT_EQ(dernier_de(flashes(client)), "1 écriture(s) créée(s) par les règles et rapprochée(s).");
    return url;
  };
  const auto ecritures = nb("ecritures");
  std::string url = rapprocher();
  const auto frais = base().scalaire<int64_t>("SELECT ecriture_creee_id FROM releve_lignes WHERE reference = 'BQ-9'");
  auto page = client.get(racine.substr(0, racine.size() - 1) + "?journal_id=" + std::to_string(bnk) + "&search=1");
  EXPECT_NE(page.corps.find(url + "/retirer"), std::string::npos);
  auto retrait = formulaire(client, url + "/retirer", {}, {});
  ASSERT_EQ(retrait.statut, 302) << retrait.corps;
  const auto retire = flashes(client);
  ASSERT_FALSE(retire.empty());
  EXPECT_EQ(retire.back(),
            "Relevé « mars.xml » retiré : 2 ligne(s) et 1 écriture(s) en brouillon faite(s) par les règles supprimée(s).");
  EXPECT_EQ(nb("releves_bancaires") + nb("releve_lignes") + nb("pointage_lignes"), 0);
  EXPECT_EQ(nb("ecritures"), ecritures);
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM ecritures WHERE id = ?", {frais}), 0);
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM ecritures WHERE id = ?", {recette}), 1);
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM documents WHERE filename = 'mars.xml'"), 0);

  url = rapprocher();
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM releve_lignes WHERE ligne_id IS NOT NULL"), 2);
  auto ok = json::parse(client.post_json("/api/rapprochement/valider", {{"societe_id", sid}, {"journal_id", bnk},
                                                                        {"date_arrete", "2024-03-31"}, {"solde_releve", "1497500"}}).corps);
  ASSERT_TRUE(ok.value("success", false)) << ok.dump();
  const std::string avant = empreinte() + std::to_string(nb("ecritures"));
  formulaire(client, url + "/retirer", {}, {});
  EXPECT_EQ(dernier_de(flashes(client)),
            "Le relevé « mars.xml » ne peut être retiré : ses correspondances appartiennent au rapprochement validé au "
            "31/03/2024. Annulez d'abord ce rapprochement.");
  EXPECT_EQ(empreinte() + std::to_string(nb("ecritures")), avant);
}

TEST_P(RelevesHttp, UnCsvDeMonnaieElectroniqueAvecSesSoldes) {
  formulaire(client, racine + "modeles-releve/ajouter",
             {{"nom", "Opérateur"}, {"separateur", ";"}, {"col_date", "Date"}, {"col_libelle", "Opération"},
              {"col_montant", "Montant"}, {"col_solde", "Solde"}, {"format_date", "JJ/MM/AAAA"}, {"separateur_decimal", ","}}, {});
  EXPECT_EQ(dernier_de(flashes(client)), "Modèle « Opérateur » enregistré.");
  const auto modele = std::to_string(base().scalaire<int64_t>("SELECT id FROM modeles_releve WHERE societe_id = ?", {sid}));
  const std::string entete = "Date;Opération;Montant;Solde\n";
  const std::string avant = empreinte();
  EXPECT_EQ(importer("faux.csv", entete + "05/03/2024;Retrait;-1 000,00;49 000,00\n01/03/2024;Dépôt;25 000,00;51 000,00\n", modele).back(),
            "Ligne 2 : le solde 49\u00a0000,00 ne suit pas le solde 51\u00a0000,00 de la ligne 3 et le montant -1\u00a0000,00 "
            "(attendu 50\u00a0000,00).");
  EXPECT_EQ(empreinte(), avant);
  importer("momo.csv", entete + "05/03/2024;Retrait;-1 000,00;50 000,00\n01/03/2024;Dépôt;25 000,00;51 000,00\n", modele);
  auto r = base().lignes("SELECT solde_ouverture, solde_cloture, date_debut, date_fin FROM releves_bancaires WHERE societe_id = ?", {sid});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0][0].comme<int64_t>(), 2600000);
  EXPECT_EQ(r[0][1].comme<int64_t>(), 5000000);
  const auto page = client.get(racine + "releves/" + std::to_string(dernier_releve())).corps;
  EXPECT_NE(page.find("<span id=\"sv-releve-ouverture\">26\u00a0000,00</span>"), std::string::npos);
  EXPECT_NE(page.find("<span id=\"sv-releve-cloture\">50\u00a0000,00</span>"), std::string::npos);
}

// A file that pins the SGML parser is refused before it runs, and an import beside it, a statement
// of 20 000 operations (2 Mo), is not held up by it: the reader holds no lock of the process.
TEST_P(RelevesHttp, OfxHostileRefuseSansRetenirUnAutreImport) {
  std::string pile = "OFXHEADER:100\r\n\r\n<OFX>";
  for (int i = 0; i < 100000; ++i) pile += "<A" + std::to_string(i % 7) + ">";
  std::string transactions;
  for (int i = 0; i < 20000; ++i)
    transactions += transaction_ofx("CREDIT", "202403" + std::to_string(10 + i % 20), "1.25", "F-" + std::to_string(i),
                                    "VIREMENT RECU DU CLIENT NUMERO " + std::to_string(i) + " FACTURE") + "\r\n";
  ASSERT_GT(ofx(transactions).size(), 2000000u);
  Client autre{*t.app};
  t.connecter(autre, admin, sid);
  std::vector<std::string> hostile, bon;
  auto importer_par = [&](Client& cl, const std::string& nom, const std::string& contenu, std::vector<std::string>& f) {
    formulaire(cl, racine + "releves/importer", {{"journal_id", std::to_string(bnk)}}, {{"fichier", nom, contenu}});
    f = flashes(cl);
  };
  std::thread a([&] { importer_par(client, "pile.ofx", pile, hostile); });
  std::thread b([&] { importer_par(autre, "mars.ofx", ofx(transactions), bon); });
  a.join();
  b.join();
  ASSERT_FALSE(hostile.empty());
  EXPECT_EQ(hostile.back(), "Fichier OFX refusé : plus de 32 éléments imbriqués sans être fermés, ce qu'aucun relevé bancaire ne contient.");
  ASSERT_FALSE(bon.empty());
  EXPECT_EQ(bon.back(), "Relevé importé : 20000 ligne(s) ajoutée(s), 0 déjà présente(s). Ce relevé est celui du compte 0661010 : "
                        "les relevés d'un autre compte seront refusés au journal BNK. Retenez-le sur la page du relevé pour "
                        "l'inscrire au journal.");
  EXPECT_EQ(nb("releves_bancaires"), 1);
  EXPECT_EQ(nb("releve_lignes"), 20000);
  EXPECT_EQ(base().scalaire<int64_t>("SELECT SUM(montant) FROM releve_lignes"), 20000 * 125);
}

// A rule and a column model deleted by their own addresses: an id that is not one of them is a
// 404 that deletes nothing, of either kind.
TEST_P(RelevesHttp, UneRegleEtUnModeleSupprimes) {
  formulaire(client, racine + "regles-releve/ajouter",
             {{"nom", "Frais"}, {"motif", "frais"}, {"compte", "6312"}, {"journal_id", std::to_string(bnk)}}, {});
  formulaire(client, racine + "modeles-releve/ajouter",
             {{"nom", "Opérateur"}, {"separateur", ";"}, {"col_date", "Date"}, {"col_libelle", "Opération"},
              {"col_montant", "Montant"}, {"format_date", "JJ/MM/AAAA"}, {"separateur_decimal", ","}}, {});
  flashes(client);
  struct Cas { std::string chemin, table, message; };
  for (const auto& [chemin, table, message] : std::vector<Cas>{
           {"regles-releve", "regles_releve", "Règle « Frais » supprimée."},
           {"modeles-releve", "modeles_releve", "Modèle « Opérateur » supprimé."}}) {
    const auto id = base().scalaire<int64_t>("SELECT id FROM " + table + " WHERE societe_id = ?", {sid});
    const auto regles = nb("regles_releve"), modeles = nb("modeles_releve");
    EXPECT_EQ(formulaire(client, racine + chemin + "/" + std::to_string(id + 1000) + "/supprimer", {}, {}).statut, 404) << chemin;
    EXPECT_EQ(nb("regles_releve"), regles);
    EXPECT_EQ(nb("modeles_releve"), modeles);
    EXPECT_EQ(formulaire(client, racine + chemin + "/" + std::to_string(id) + "/supprimer", {}, {}).statut, 302) << chemin;
    EXPECT_EQ(dernier_de(flashes(client)), message);
    EXPECT_EQ(nb(table), 0) << chemin;
    EXPECT_EQ(nb("regles_releve") + nb("modeles_releve"), regles + modeles - 1) << chemin;
  }
}

std::string nom_mode(const ::testing::TestParamInfo<bool>& i) { return i.param ? "EnLigne" : "Bureau"; }
INSTANTIATE_TEST_SUITE_P(Dialectes, RelevesHttp, ::testing::Values(false, true), nom_mode);

}  // namespace
