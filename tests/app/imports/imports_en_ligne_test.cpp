// The importers and the undo on both databases: the same refusals and cuts on SQLite and on the
// on-line PostgreSQL database, where a batch of one société is out of reach of another.
#include <algorithm>
#include <fstream>
#include <thread>

#include "app/en_ligne/base_centrale.hpp"
#include "app/en_ligne/pools.hpp"
#include "app/imports/fec.hpp"
#include "app/models_societe/mouvements.hpp"
#include "tests/app/imports/outils_imports.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

using V = std::vector<std::string>;

struct ImportsDeuxBases : AvecBaseEnLigne, ImportsTest, ::testing::WithParamInterface<db::Dialecte> {
  ImportsDeuxBases()
      : ImportsTest(GetParam() == db::Dialecte::PostgreSQL ? base.surcharges() : nlohmann::json::object()) {}
  void SetUp() override {
    if (GetParam() == db::Dialecte::PostgreSQL) SORVANE_EXIGER_PG(base);
  }
  int64_t nb(const std::string& table) {
    return nombre("SELECT COUNT(*) FROM " + table + " WHERE societe_id = ?", {id});
  }
  // An entry of 7,00 from `debit` to `credit`, written by `c` as an import writes its rows
  // (numbered, the summaries left to the caller).
  std::pair<Ecriture, std::vector<EcritureLigne>> ecrire_importee(db::Connexion& c, int64_t journal_id, int64_t debit,
                                                                  int64_t credit, int64_t numero = 1000) {
    const auto p = db::Portee::societe(id);
    Ecriture e;
    e.exercice_id = ex24;
    e.journal_id = journal_id;
    e.date_ecriture = std::chrono::year{2024} / 3 / 1;
    e.libelle = "Importée";
    e.numero = numero;
    db::inserer(c, p, e);
    std::vector<EcritureLigne> lignes(2);
    for (int i = 0; i < 2; ++i) {
      lignes[i].ecriture_id = e.id;
      lignes[i].compte_id = i ? credit : debit;
      lignes[i].libelle = "L";
      (i ? lignes[i].credit : lignes[i].debit) = Montant::depuis_centimes(700);
    }
    db::inserer_lot(c, p, lignes, false);
    return {e, lignes};
  }
};

TEST_P(ImportsDeuxBases, ToutOuRienEtCoupes) {
  // A text too long for its column is a row message on both databases, never a server error.
  auto f = importer("ecritures", ENTETE_ECRITURES + ligne_ecriture("31/12/2024", "ACH", "601", "100", "", "", std::string(21, 'L')) +
                                     ligne_ecriture("31/12/2024", "ACH", "401", "", "100") +
                                     ligne_ecriture("31/12/2024", "TRESLONGCODE", "401", "", "100"));
  EXPECT_EQ(f, V{"Import annulé : 2 erreur(s) détectée(s), rien n'a été importé. Ligne 2 : valeur trop longue pour "
                 "Code_Lettrage (20 caractères au plus) | Ligne 4 : valeur trop longue pour Journal (10 caractères au "
                 "plus)"});
  EXPECT_EQ(nb("import_batches") + nb("journaux") + nb("comptes") + nb("ecritures"), 0);
  f = importer("ecritures", ENTETE_ECRITURES + ligne_ecriture("31/12/2024", "ACH", "601", "100", "", "P1", "A1") +
                                ligne_ecriture("31/12/2024", "ACH", "401", "", "100", "P1") +
                                ligne_ecriture("31/12/2024", "ACH", "601", "", "100", "P2", "A1") +
                                ligne_ecriture("31/12/2024", "ACH", "401", "100", "", "P2"));
  EXPECT_EQ(f, V{"2 écriture(s) importée(s) — 4 ligne(s)"});
  EXPECT_EQ(nb("ecritures"), 2);
  // The group of the lettered lines is written with them, on-line on the path without triggers too.
  EXPECT_EQ(nombre("SELECT nb_lignes FROM groupes_lettrage WHERE societe_id = ? AND lettrage = 'A1'", {id}), 2);
}

// The lines of one date, journal and label stay one entry when their balance reaches zero
// midway; a file with an entry number column is cut by that number alone.
TEST_P(ImportsDeuxBases, EcrituresEntieres) {
  auto ligne = [](const std::string& libelle, const std::string& compte, const std::string& debit,
                  const std::string& credit, const std::string& numero = "") {
    return "31/01/2024;OD;" + libelle + ";" + compte + ";;Compte " + compte + ";;" + debit + ";" + credit + ";;;;;" +
           numero + "\n";
  };
  const std::string entete = "Date;Journal;Libelle;Compte;Compte_Auxiliaire;Libelle_Compte;Libelle_Compte_Auxiliaire;"
                             "Debit;Credit;Piece_1;Piece_2;Echeance;Code_Lettrage;Numero_Ecriture\n";
  // A payroll OD whose lines 1 to 4 balance, then a rent entry of its own label.
  auto f = importer("ecritures", entete + ligne("Paie janvier", "661", "500000", "") +
                                     ligne("Paie janvier", "422", "", "420000") + ligne("Paie janvier", "431", "", "30000") +
                                     ligne("Paie janvier", "447", "", "50000") + ligne("Paie janvier", "664", "80000", "") +
                                     ligne("Paie janvier", "431", "", "80000") + ligne("Loyer", "622", "1000", "") +
                                     ligne("Loyer", "521", "", "1000"));
  EXPECT_EQ(f, V{"2 écriture(s) importée(s) — 8 ligne(s)"});
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture_lignes l JOIN ecritures e ON e.id = l.ecriture_id "
                   "WHERE e.societe_id = ? AND e.libelle = 'Paie janvier'", {id}),
            6);

  // Numbered: two entries of one label kept apart, one of several labels kept whole.
  f = importer("ecritures", entete + ligne("Achat", "601", "100", "", "A1") + ligne("Achat", "401", "", "100", "A1") +
                                ligne("Achat", "601", "50", "", "A2") + ligne("Achat", "401", "", "50", "A2") +
                                ligne("Stock", "6031", "40", "", "A3") + ligne("Stock sortie", "311", "", "40", "A3") +
                                ligne("Stock entrée", "311", "70", "", "A3") + ligne("Stock", "6031", "", "70", "A3"));
  EXPECT_EQ(f, V{"3 écriture(s) importée(s) — 8 ligne(s)"});
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecritures WHERE societe_id = ? AND libelle = 'Stock'", {id}), 1);
  // A number whose lines do not balance is named and refuses the file.
  f = importer("ecritures", entete + ligne("Achat", "601", "100", "", "B1") + ligne("Achat", "401", "", "90", "B1"));
  ASSERT_EQ(f.size(), 1u);
  EXPECT_NE(f[0].find("Journal OD du 31/01/2024 (écriture B1) : les lignes 2 à 3 ne forment aucune écriture équilibrée "
                      "(solde résiduel 10.00)"),
            std::string::npos)
      << f[0];
  EXPECT_EQ(nb("ecritures"), 5);
}

// A fixed asset taken over by import depreciates at once: its accounts are those its card would
// get, the file's depreciation account kept; its card shows them and lets them be changed.
TEST_P(ImportsDeuxBases, ImmobilisationRepriseAmortieAussitot) {
  ASSERT_EQ(importer("immobilisations",
                     "Référence;Désignation;Compte_Immo;Compte_Amort;Date_Acquisition;Valeur_Origine;Méthode;Durée_Années;"
                     "Cumul_Amort;VNC;Date_Import\n"
                     "INFO-01;Serveur;24420000;;01/01/2023;1 200 000;lineaire;3;400 000;800 000;31/12/2023\n"
                     "VEH-01;Camion;24510000;28459000;01/01/2023;900 000;lineaire;3;300 000;600 000;31/12/2023\n"
                     "TERR-01;Terrain;22100000;;01/01/2020;5 000 000;non_amortissable;;0;5 000 000;31/12/2023\n"),
            V{"3 immobilisation(s) importée(s)"});
  auto comptes_de = [&](const std::string& ref) {
    return fichier().scalaire<std::string>(
        "SELECT COALESCE(a.numero, '-') || '/' || COALESCE(d.numero, '-') FROM immobilisations i "
        "LEFT JOIN comptes a ON a.id = i.compte_amort_id LEFT JOIN comptes d ON d.id = i.compte_dotation_id "
        "WHERE i.societe_id = ? AND i.reference = ?",
        {id, ref});
  };
  EXPECT_EQ(comptes_de("INFO-01"), "28442000/68134420");
  EXPECT_EQ(comptes_de("VEH-01"), "28459000/68134510");
  EXPECT_EQ(comptes_de("TERR-01"), "-/-");
  journal("OD", "Opérations diverses", "operations_diverses");
  poster(url + "/immo/generer-dotations", {});
  EXPECT_EQ(flashes(c), V{"2 écriture(s) de dotation générée(s) pour l'exercice " +
                          fichier().scalaire<std::string>("SELECT code FROM exercices WHERE id = ?", {ex24}) + "."});

  // The card names its accounts; another one chosen there is kept, one of the wrong class refused
  // naming the field.
  const int64_t fiche = nombre("SELECT id FROM immobilisations WHERE societe_id = ? AND reference = 'INFO-01'", {id});
  const std::string page = url + "/immo/" + std::to_string(fiche);
  auto r = c.get(page + "/modifier-page");
  ASSERT_EQ(r.statut, 200);
  const int64_t amort = nombre("SELECT compte_amort_id FROM immobilisations WHERE id = ?", {fiche});
  EXPECT_TRUE(montre(r, "<option value=\"" + std::to_string(amort) + "\" selected>28442000 — Amortissement de ")) << r.corps;
  const int64_t autre = nombre("SELECT id FROM comptes WHERE societe_id = ? AND numero = '28459000'", {id});
  const int64_t charge = nombre("SELECT id FROM comptes WHERE societe_id = ? AND numero = '68134420'", {id});
  std::vector<std::pair<std::string, std::string>> champs{
      {"reference", "INFO-01"},         {"designation", "Serveur"},
      {"date_acquisition", "2023-01-01"}, {"valeur_origine", "1 200 000"},
      {"compte_immo_id", std::to_string(nombre("SELECT id FROM comptes WHERE societe_id = ? AND numero = '24420000'", {id}))},
      {"methode", "lineaire"},          {"duree_mois", "36"},
      {"compte_amort_id", std::to_string(charge)}, {"compte_dotation_id", std::to_string(charge)}};
  r = poster(page + "/modifier-form", champs);
  EXPECT_EQ(r.statut, 200);
  EXPECT_TRUE(montre(r, "Compte d&apos;amortissement : choisissez un compte de la classe 28 du plan comptable."));
  EXPECT_EQ(nombre("SELECT compte_amort_id FROM immobilisations WHERE id = ?", {fiche}), amort);
  champs[7].second = std::to_string(autre);
  poster(page + "/modifier-form", champs);
  EXPECT_EQ(flashes(c), V{"Immobilisation « Serveur » mise à jour."});
  EXPECT_EQ(comptes_de("INFO-01"), "28459000/68134420");
}

// The FEC streamed from either database, in blocks of entries, by date then entry.
TEST_P(ImportsDeuxBases, ExportFec) {
  fichier().executer("UPDATE societes SET ifu = '3201900123456' WHERE id = ?", {id});
  std::string lignes;
  for (int j = 28; j >= 1; --j)
    lignes += ligne_ecriture(std::to_string(j) + "/02/2024", "OD", "601", "10", "") +
              ligne_ecriture(std::to_string(j) + "/02/2024", "OD", "401", "", "10");
  ASSERT_EQ(importer("ecritures", ENTETE_ECRITURES + lignes), V{"28 écriture(s) importée(s) — 56 ligne(s)"});
  // On-line, a bulk import refreshes the planner's statistics once it has answered, without
  // which the export of a freshly filled société walks all its lines for each block of entries.
  if (GetParam() == db::Dialecte::PostgreSQL) {
    t.app->analyse_ecritures->attendre();
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM pg_stat_user_tables WHERE relname = 'ecriture_lignes' AND last_analyze IS NOT NULL",
                     {}),
              1);
  }
  auto r = poster(url + "/export-fec/generer", {{"exercice_id", std::to_string(ex24)}});
  ASSERT_EQ(r.statut, 200);
  EXPECT_NE(r.entetes.valeur("Content-Disposition").find("FEC_3201900123456_20241231.zip"), std::string::npos);
  // Every line once, by date, each entry's lines together.
  std::vector<std::string> dates;
  auto n = imports::parcourir_fec(
      fichier(), id, ex24, std::chrono::year{2024} / 1 / 1, std::chrono::year{2024} / 12 / 31,
      [&](const imports::SourceLigneFec& s) {
        auto l = imports::ligne_fec(s);
        dates.push_back(l[3] + "/" + l[2]);
      },
      nullptr, [](const std::string&) { return false; });
  EXPECT_EQ(n, 28);
  ASSERT_EQ(dates.size(), 56u);
  EXPECT_TRUE(std::is_sorted(dates.begin(), dates.end()));
  EXPECT_TRUE(dates.front().starts_with("20240201/"));
  EXPECT_TRUE(dates.back().starts_with("20240228/"));

  // A line's attachment goes into the archive; on-line its file is found through the same
  // connection that reads the rows.
  int64_t ligne = nombre("SELECT MIN(id) FROM ecriture_lignes WHERE societe_id = ?", {id});
  auto envoi = envoyer("/api/ligne-pj/ligne/" + std::to_string(ligne) + "/upload", "releve.pdf", "%PDF-1.4");
  ASSERT_EQ(envoi.statut, 200) << envoi.corps;
  r = poster(url + "/export-fec/generer", {{"exercice_id", std::to_string(ex24)}, {"avec_pieces", "1"}});
  ASSERT_EQ(r.statut, 200) << r.corps;
  EXPECT_NE(contenu(r).find("releve.pdf"), std::string::npos);
}

// A French spreadsheet's « CSV point-virgule » is Windows-1252: its « — », « œ » and « € » are
// stored as themselves and reach the FEC, in ISO-8859-15, as « - », « œ » and « € ».
TEST_P(ImportsDeuxBases, Windows1252JusquAuFec) {
  fichier().executer("UPDATE societes SET ifu = '3201900123456' WHERE id = ?", {id});
  const std::string csv = ENTETE_ECRITURES +
                          "15/03/2024;VTE;Vente \x97 \x9Cuvre d'\xE9t\xE9 \x80;411;;Clients \x9C;;1\xA0" "250,50;;F1;;;\r\n"
                          "15/03/2024;VTE;Vente \x97 \x9Cuvre d'\xE9t\xE9 \x80;701;;Ventes;;;1\xA0" "250,50;F1;;;\r\n";
  ASSERT_EQ(importer("ecritures", csv), V{"1 écriture(s) importée(s) — 2 ligne(s)"});
  EXPECT_EQ(fichier().scalaire<std::string>("SELECT libelle FROM ecritures WHERE societe_id = ?", {id}), "Vente — œuvre d'été €");
  EXPECT_EQ(fichier().scalaire<std::string>("SELECT libelle FROM comptes WHERE societe_id = ? AND numero = '41100000'", {id}), "Clients œ");

  auto r = poster(url + "/export-fec/generer", {{"exercice_id", std::to_string(ex24)}});
  ASSERT_EQ(r.statut, 200);
  auto m = membres(contenu(r));
  ASSERT_TRUE(m.contains("FEC_3201900123456_20241231.txt"));
  // Read back as the administration's tools would.
  Dossier d;
  ecrire_fichier(d / "fec.txt", m["FEC_3201900123456_20241231.txt"]);
  std::ofstream(d / "lire.py") << "import csv,sys\n"
                                  "r=list(csv.reader(open(sys.argv[1],encoding='iso-8859-15',newline=''),delimiter='\\t'))\n"
                                  "assert all(len(x)==18 for x in r), 'champs'\n"
                                  "sys.stdout.buffer.write('\\n'.join(x[5]+'|'+x[10]+'|'+x[11] for x in r[1:]).encode())\n";
  auto lu = executer("/usr/bin/python3 '" + d / "lire.py" + "' '" + d / "fec.txt" + "'");
  ASSERT_EQ(lu.code, 0) << lu.texte;
  EXPECT_EQ(lu.texte, "Clients œ|Vente - œuvre d'été €|1250,50\nVentes|Vente - œuvre d'été €|0,00");
}

// A file that no layout can read is refused whole before anything is written.
TEST_P(ImportsDeuxBases, FichiersIllisiblesRefuses) {
  const std::pair<std::string, std::string> cas[] = {
      {"Date,Journal,Libelle,Compte,Debit,Credit\n31/12/2024,ACH,x,601,100,\n",
       "Fichier refusé : séparateur attendu : point-virgule (la ligne d'en-tête est séparée par des virgules) ; rien n'a "
       "été importé."},
      {ENTETE_ECRITURES + ligne_ecriture("31/12/2024", "ACH", "601", "100", "") + "31/12/2024;ACH;\x81;401;;X;;;100;;;;\n",
       "Fichier illisible : la ligne 3 contient l'octet 0x81, qui n'est ni de l'UTF-8 ni un caractère Windows-1252. "
       "Enregistrez-le en « CSV UTF-8 » ou en « CSV (point-virgule) » ; rien n'a été importé."},
  };
  for (const auto& [contenu, message] : cas)
    for (const char* type : {"ecritures", "fec", "journaux", "plan-comptable", "immobilisations"}) {
      EXPECT_EQ(importer(type, contenu), V{message}) << type;
      EXPECT_EQ(nb("import_batches") + nb("journaux") + nb("comptes") + nb("ecritures"), 0) << type;
    }
  EXPECT_EQ(importer("balance", cas[0].first, "b.csv", {{"date_import", "2024-12-31"}}), V{cas[0].second});
  EXPECT_EQ(nb("import_batches") + nb("comptes") + nb("ecritures"), 0);

  // An amount refused says what is wrong with it; thousands grouped by narrow no-break spaces,
  // as French spreadsheets write them, are read.
  auto f = importer("ecritures", ENTETE_ECRITURES + ligne_ecriture("31/12/2024", "ACH", "601", "12 34,50", "") +
                                     ligne_ecriture("31/12/2024", "ACH", "401", "", "1234,50"));
  ASSERT_EQ(f.size(), 1u);
  EXPECT_NE(f[0].find("Ligne 2 : montant invalide (debit='12 34,50', credit='') — montant « 12 34,50 » illisible : "
                      "séparateur de milliers mal placé"),
            std::string::npos)
      << f[0];
  EXPECT_EQ(nb("ecritures"), 0);
  EXPECT_EQ(importer("ecritures", ENTETE_ECRITURES + ligne_ecriture("31/12/2024", "ACH", "601", "1\u202F234,50", "") +
                                      ligne_ecriture("31/12/2024", "ACH", "401", "", "1\u202F234,50")),
            V{"1 écriture(s) importée(s) — 2 ligne(s)"});
  EXPECT_EQ(nombre("SELECT SUM(debit) FROM ecriture_lignes WHERE societe_id = ?", {id}), 123450);
}

// A batch of société A reached through the URL of société B: not found, and nothing of A moves.
TEST_P(ImportsDeuxBases, LotDUneAutreSociete) {
  ASSERT_EQ(importer("journaux", "Code;Libellé;Type;Compte\nACH;Achats;achats;\n"), V{"1 journal/journaux importé(s)"});
  int64_t lot = nombre("SELECT id FROM import_batches WHERE societe_id = ?", {id});
  int64_t autre = t.creer_societe(cabinet, "Autre SARL");
  Client b{*t.app};
  t.connecter(b, admin, autre);
  web::Requete req;
  req.methode = "POST";
  req.chemin = "/societes/" + std::to_string(autre) + "/imports/historique/" + std::to_string(lot) + "/supprimer";
  b.envoyer(req);
  EXPECT_EQ(flashes(b), V{"Import introuvable"});
  auto page = b.get("/societes/" + std::to_string(autre) + "/imports/historique");
  EXPECT_EQ(page.statut, 200);
  EXPECT_TRUE(montre(page, "Aucun import pour cette société."));
  EXPECT_EQ(nb("journaux"), 1);
  // The owner undoes it.
  poster(racine + "/historique/" + std::to_string(lot) + "/supprimer", {});
  EXPECT_EQ(flashes(c), V{"Import supprimé : 1 journal/journaux retiré(s)."});
  EXPECT_EQ(nb("journaux") + nb("import_batches"), 0);
}

// Entries over days, three journals and several accounts: `n` entries of two or three lines.
std::string ecritures_variees(int n) {
  std::string lignes;
  for (int i = 0; i < n; ++i) {
    const std::string date = std::to_string(i % 28 + 1) + "/" + std::to_string(i % 12 + 1) + "/2024";
    const std::string journal = i % 3 == 0 ? "VTE" : i % 3 == 1 ? "ACH" : "OD";
    const std::string charge = "60" + std::to_string(i % 7 + 1), montant = std::to_string(i % 90 + 10) + ",25";
    if (i % 4 == 0)
      lignes += ligne_ecriture(date, journal, charge, montant, "") + ligne_ecriture(date, journal, "445", "1,75", "") +
                ligne_ecriture(date, journal, "401", "", std::to_string(i % 90 + 12));
    else
      lignes += ligne_ecriture(date, journal, charge, montant, "") + ligne_ecriture(date, journal, "401", "", montant);
  }
  return lignes;
}

// The daily movements equal the lines after a large import, after one refused once many of its
// lines were written, and after an undo; the next writer still finds them kept in step.
TEST_P(ImportsDeuxBases, MouvementsEgauxAuxLignes) {
  auto ecarts = [&] { return ecarts_mouvements(fichier(), id); };
  auto lignes_comptees = [&] {
    return nombre("SELECT COALESCE(SUM(nb_lignes), 0) FROM mouvements_journaliers WHERE societe_id = ?", {id});
  };
  const std::string lignes = ecritures_variees(1600);
  ASSERT_EQ(importer("ecritures", ENTETE_ECRITURES + lignes), V{"1600 écriture(s) importée(s) — 3600 ligne(s)"});
  EXPECT_EQ(ecarts(), V{});
  EXPECT_EQ(lignes_comptees(), 3600);
  // Each line carries its entry's date, as the ledger of a period reads them.
  auto dates_decalees = [&] {
    return nombre("SELECT COUNT(*) FROM ecriture_lignes l JOIN ecritures e ON e.id = l.ecriture_id WHERE "
                  "l.societe_id = ? AND (l.date_ecriture IS NULL OR l.date_ecriture <> e.date_ecriture)",
                  {id});
  };
  EXPECT_EQ(dates_decalees(), 0);
  // The lines take their keys in the order of the file: entry after entry, each in its own order.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM (SELECT l.id, lag(l.id) OVER (ORDER BY e.numero, l.ordre) AS avant FROM "
                   "ecriture_lignes l JOIN ecritures e ON e.id = l.ecriture_id WHERE l.societe_id = ?) x "
                   "WHERE avant >= id",
                   {id}),
            0);

  // The same rows again, then a last group that balances nothing: refused at the end.
  auto f = importer("ecritures", ENTETE_ECRITURES + lignes + ligne_ecriture("30/12/2024", "OD", "601", "5", ""));
  ASSERT_EQ(f.size(), 1u);
  EXPECT_TRUE(f[0].starts_with("Import annulé : 1 erreur(s)")) << f[0];
  EXPECT_EQ(nb("ecriture_lignes"), 3600);
  EXPECT_EQ(ecarts(), V{});
  // The import numbers its entries itself, in the order of the file, after those before it.
  EXPECT_EQ(nombre("SELECT COUNT(DISTINCT numero) + MIN(numero) * 10000 + MAX(numero) * 100000000 FROM ecritures "
                   "WHERE societe_id = ?",
                   {id}),
            1600 + 10000 + 1600ll * 100000000);

  // One that the database refuses half-way, once thousands of its lines are written, takes
  // nothing with it: the summaries are those of before, and kept again for the next writers.
  const bool pg = GetParam() == db::Dialecte::PostgreSQL;
  auto admin = pg ? std::make_optional(base.admin()->emprunter()) : std::nullopt;
  db::Connexion& ddl = pg ? **admin : fichier();
  if (pg)
    ddl.executer("CREATE FUNCTION refus_boum() RETURNS trigger AS $f$ BEGIN IF NEW.libelle = 'Boum' THEN RAISE "
                 "EXCEPTION 'refus forcé'; END IF; RETURN NEW; END $f$ LANGUAGE plpgsql");
  ddl.executer(pg ? "CREATE TRIGGER refus BEFORE INSERT ON ecriture_lignes FOR EACH ROW EXECUTE FUNCTION refus_boum()"
                  : "CREATE TRIGGER refus BEFORE INSERT ON ecriture_lignes WHEN NEW.libelle = 'Boum' BEGIN SELECT "
                    "RAISE(ABORT, 'refus forcé'); END");
  const auto tenus = nombre("SELECT SUM(nb_lignes) * 1000 + COUNT(*) FROM mouvements_mensuels WHERE societe_id = ?", {id});
  EXPECT_EQ(envoyer(racine + "/ecritures", "f.csv",
                    ENTETE_ECRITURES + lignes + "30/12/2024;OD;Boum;601;;Achats;;10;;;;;\n30/12/2024;OD;Boum;401;;F;;;10;;;;\n")
                .statut,
            500);
  ddl.executer(pg ? "DROP TRIGGER refus ON ecriture_lignes" : "DROP TRIGGER refus");
  EXPECT_EQ(nb("ecriture_lignes") + nb("import_batches") * 100000, 3600 + 100000);
  EXPECT_EQ(nombre("SELECT SUM(nb_lignes) * 1000 + COUNT(*) FROM mouvements_mensuels WHERE societe_id = ?", {id}), tenus);
  EXPECT_EQ(ecarts(), V{});

  // A manual entry afterwards moves the table as before.
  ecriture(nombre("SELECT id FROM journaux WHERE societe_id = ? AND code = 'OD'", {id}),
           nombre("SELECT id FROM comptes WHERE societe_id = ? AND numero = '60100000'", {id}),
           nombre("SELECT id FROM comptes WHERE societe_id = ? AND numero = '40100000'", {id}));
  EXPECT_EQ(ecarts(), V{});
  EXPECT_EQ(lignes_comptees(), 3602);
  EXPECT_EQ(dates_decalees(), 0);
  // Numbered by the database after the import's own numbers.
  EXPECT_EQ(nombre("SELECT MAX(numero) * 10 + COUNT(*) - COUNT(DISTINCT numero) FROM ecritures WHERE societe_id = ?", {id}),
            16010);

  const int64_t lot = nombre("SELECT id FROM import_batches WHERE societe_id = ?", {id});
  poster(racine + "/historique/" + std::to_string(lot) + "/supprimer", {});
  // The accounts the import created go, but those the manual entry uses.
  EXPECT_EQ(flashes(c), V{"Import supprimé : 1600 écriture(s) retirée(s) de la comptabilité. 7 compte(s) créé(s) par "
                          "l'import retiré(s) du plan comptable. 2 compte(s) créé(s) par l'import conservé(s) car "
                          "utilisé(s) ailleurs : 60100000 (Compte 601), 40100000 (Compte 401)."});
  EXPECT_EQ(ecarts(), V{});
  EXPECT_EQ(lignes_comptees(), 2);
}

// A second import onto the days and accounts of a first adds to their summary rows (on
// PostgreSQL each summary table takes all of an import's rows in one upsert).
TEST_P(ImportsDeuxBases, UnSecondImportSAjouteAuxMemesJours) {
  ASSERT_EQ(importer("ecritures", ENTETE_ECRITURES + ecritures_variees(400)), V{"400 écriture(s) importée(s) — 900 ligne(s)"});
  ASSERT_EQ(importer("ecritures", ENTETE_ECRITURES + ecritures_variees(800)),
            V{"800 écriture(s) importée(s) — 1800 ligne(s)"});
  EXPECT_EQ(ecarts_mouvements(fichier(), id), V{});
  for (const char* table : {"mouvements_journaliers", "mouvements_mensuels"})
    EXPECT_EQ(nombre(std::string("SELECT COALESCE(SUM(nb_lignes), 0) FROM ") + table + " WHERE societe_id = ?", {id}), 2700)
        << table;
}

// The cases that belong to PostgreSQL alone, registered there only.
struct ImportsPostgreSQL : ImportsDeuxBases {};

// On-line, the summaries' upkeep stands aside for the import's own transaction only: an entry
// of the same société saved by another writer meanwhile keeps them as ever.
TEST_P(ImportsPostgreSQL, AutreEcrivainPendantLImport) {
  const int64_t od = journal("OD", "OD", "operations_diverses"), a = compte("60100000", "Achats"),
                b = compte("40100000", "Fournisseurs");
  auto emprunt = base.admin()->emprunter();
  db::Connexion& import = *emprunt;
  // The server counts the rows the import's transaction wrote: a line written without its
  // movements being counted refuses the import.
  {
    import.commencer();
    InsertionsEnMasse masse(import);
    auto [e, lignes] = ecrire_importee(import, od, a, b);
    masse.compter(e, {lignes[0]});
    EXPECT_THROW(masse.terminer(), std::logic_error);
    import.annuler();
  }
  import.commencer();
  InsertionsEnMasse masse(import);
  ecriture(od, a, b);  // the other writer, committed at once
  auto [e, lignes] = ecrire_importee(import, od, a, b);
  masse.compter(e, lignes);
  masse.terminer();
  import.valider();
  EXPECT_EQ(ecarts_mouvements(fichier(), id), V{});
  EXPECT_EQ(nombre("SELECT SUM(debit) FROM mouvements_mensuels WHERE societe_id = ? AND compte_id = ?", {id, a}), 1700);
  // Once its transaction is over, the same connection keeps them for what it writes again.
  auto apres = import.inserer("INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, "
                              "montant) VALUES (?, ?, ?, ?, 'Après', ?)",
                              {id, ex24, od, e.date_ecriture, Montant{}});
  import.executer("INSERT INTO ecriture_lignes (societe_id, ecriture_id, compte_id, libelle, debit, credit) VALUES (?, ?, "
                  "?, 'L', ?, ?)",
                  {id, apres, a, Montant::depuis_centimes(5), Montant{}});
  EXPECT_EQ(ecarts_mouvements(fichier(), id), V{});
  EXPECT_EQ(nombre("SELECT SUM(debit) FROM mouvements_mensuels WHERE societe_id = ? AND compte_id = ?", {id, a}), 1705);
}

// Another writer of the same day and accounts, whose summary rows are not committed yet when the
// import adds its own: the import waits for it, then adds to those rows.
TEST_P(ImportsPostgreSQL, AutreEcrivainDesMemesJoursValideEnCours) {
  const int64_t od = journal("OD", "OD", "operations_diverses"), a = compte("60100000", "Achats"),
                b = compte("40100000", "Fournisseurs");
  auto emprunt_autre = base.admin()->emprunter();
  db::Connexion& autre = *emprunt_autre;
  autre.commencer();
  ecrire_importee(autre, od, a, b, 2000);  // its summaries kept by the triggers, not committed
  auto emprunt = base.admin()->emprunter();
  db::Connexion& import = *emprunt;
  import.commencer();
  InsertionsEnMasse masse(import);
  auto [e, lignes] = ecrire_importee(import, od, a, b);
  masse.compter(e, lignes);
  std::thread valide([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    autre.valider();
  });
  EXPECT_NO_THROW(masse.terminer());
  valide.join();
  import.valider();
  EXPECT_EQ(ecarts_mouvements(fichier(), id), V{});
  for (const char* table : {"mouvements_journaliers", "mouvements_mensuels"})
    EXPECT_EQ(
        nombre(std::string("SELECT SUM(debit) FROM ") + table + " WHERE societe_id = ? AND compte_id = ?", {id, a}), 1400)
        << table;
}

// On-line the entries go through COPY into tables of the transaction and are checked as a whole:
// the rows carry the importing société and no other cabinet sees them; a batch naming another
// société, its accounts or fiscal years, or an entry not in the batch, is refused and leaves
// nothing; tables the caller made itself are not read.
TEST_P(ImportsPostgreSQL, LotCopieIsoleEtControle) {
  // COPY gives tabs, backslashes and line ends a meaning of its own: labels keep theirs.
  ASSERT_EQ(importer("ecritures", ENTETE_ECRITURES + ecritures_variees(40) + "30/12/2024;OD;\"Avoir\tC:\\n°1\\N\";601;;Achats;;10;;;;;\n"
                                      "30/12/2024;OD;\"Ligne\nsur deux\";401;;F;;;10;;;;\n"),
            V{"41 écriture(s) importée(s) — 92 ligne(s)"});
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture_lignes WHERE societe_id = ? AND libelle IN (?, ?)",
                   {id, "Avoir\tC:\\n°1\\N", "Ligne\nsur deux"}),
            2);
  EXPECT_EQ(ecarts_mouvements(fichier(), id), V{});
  const int64_t autre_cabinet = t.creer_cabinet("Autre cabinet"), autre = t.creer_societe(autre_cabinet, "Autre SARL");
  Compte k;
  k.societe_id = autre;
  k.numero = "60100000";
  k.libelle = "Achats";
  const int64_t compte_autre = db::inserer(fichier(), db::Portee::societe(autre), k);
  const int64_t exercice_autre = nombre("SELECT id FROM exercices WHERE societe_id = ?", {autre});
  auto requetes = base_centrale::base_des_requetes(base.url(COMPTE_APP_TEST, "mdp-de-test"));
  {
    auto c2 = requetes->emprunter();
    c2->definir_contexte(db::ContexteLocataire{autre_cabinet, autre});
    for (const char* table : {"ecritures", "ecriture_lignes", "mouvements_journaliers", "mouvements_mensuels"})
      EXPECT_EQ(c2->scalaire<int64_t>(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  }
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture_lignes l JOIN ecritures e ON e.id = l.ecriture_id "
                   "WHERE l.societe_id = ? AND e.societe_id = ?", {id, id}),
            92);
  // The batch's numbers became keys: each line is under its own entry, which balances, is
  // labelled by its first line and numbered in the file's order as its keys are.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecritures e WHERE e.societe_id = ? AND (e.libelle IS DISTINCT FROM "
                   "(SELECT l.libelle FROM ecriture_lignes l WHERE l.ecriture_id = e.id AND l.ordre = 0) OR "
                   "(SELECT SUM(debit) - SUM(credit) FROM ecriture_lignes l WHERE l.ecriture_id = e.id) <> 0 OR "
                   "(SELECT COUNT(*) FROM ecriture_lignes l WHERE l.ecriture_id = e.id) < 2)",
                   {id}),
            0);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecritures a JOIN ecritures b ON b.societe_id = a.societe_id AND b.id > a.id "
                   "AND b.numero < a.numero WHERE a.societe_id = ?",
                   {id}),
            0);

  const int64_t lot = nombre("SELECT id FROM import_batches WHERE societe_id = ?", {id});
  const int64_t ecriture = nombre("SELECT MIN(id) FROM ecritures WHERE societe_id = ?", {id});
  const int64_t compte_ici = nombre("SELECT MIN(compte_id) FROM ecriture_lignes WHERE societe_id = ?", {id});
  const int64_t cle = nombre("SELECT MAX(id) FROM ecritures WHERE societe_id = ?", {id});  // not a batch's number
  const std::string E = "INSERT INTO pg_temp.import_ecritures (id, societe_id, exercice_id, journal_id, date_ecriture, "
                        "libelle, montant, import_batch_id, numero) SELECT ?, ?, ?, journal_id, date_ecriture, "
                        "libelle, 0, ?, 900001 FROM ecritures WHERE id = ?";
  const std::string L = "INSERT INTO pg_temp.import_lignes (id, societe_id, ecriture_id, ordre, compte_id, libelle, debit, "
                        "credit) VALUES (?, ?, ?, 0, ?, 'L', 100, 0)";
  struct Cas {
    const char* nom;
    std::vector<std::pair<std::string, db::Params>> lignes;
    const char* message;
  };
  // A batch numbers its rows from 1: the function gives them their keys.
  const std::vector<Cas> cas{
      {"écriture d'une autre société", {{E, {1, autre, exercice_autre, lot, ecriture}}}, "ligne d'une autre société"},
      {"ligne d'une autre société",
       {{E, {1, id, ex24, lot, ecriture}}, {L, {1, autre, 1, compte_autre}}},
       "ligne d'une autre société"},
      {"compte d'une autre société",
       {{E, {1, id, ex24, lot, ecriture}}, {L, {1, id, 1, compte_autre}}},
       "compte, journal, exercice ou écriture introuvable"},
      {"exercice d'une autre société",
       {{E, {1, id, exercice_autre, lot, ecriture}}, {L, {1, id, 1, compte_ici}}},
       "compte, journal, exercice ou écriture introuvable"},
      {"écriture hors du lot", {{E, {1, id, ex24, lot, ecriture}}, {L, {1, id, 2, compte_ici}}},
       "compte, journal, exercice ou écriture introuvable"},
      {"écriture nommée par sa clé", {{E, {1, id, ex24, lot, ecriture}}, {L, {1, id, cle, compte_ici}}},
       "compte, journal, exercice ou écriture introuvable"},
      {"écriture choisissant sa clé", {{E, {cle, id, ex24, lot, ecriture}}, {L, {1, id, cle, compte_ici}}},
       "lignes mal numérotées"},
      {"ligne choisissant sa clé", {{E, {1, id, ex24, lot, ecriture}}, {L, {900000001, id, 1, compte_ici}}},
       "lignes mal numérotées"},
      {"numéro d'écriture en double",
       {{E, {1, id, ex24, lot, ecriture}}, {E, {1, id, ex24, lot, ecriture}}, {L, {1, id, 1, compte_ici}}},
       "lignes mal numérotées"},
  };
  auto c1 = requetes->emprunter();
  c1->definir_contexte(db::ContexteLocataire{cabinet, id});
  const int64_t avant = nombre("SELECT COUNT(*) FROM ecriture_lignes", {});
  for (const auto& x : cas) {
    c1->commencer();
    InsertionsEnMasse masse(*c1);
    c1->executer("SELECT preparer_import_ecritures()");
    for (const auto& [sql, params] : x.lignes) c1->executer(sql, params);
    try {
      c1->executer("SELECT inserer_import_ecritures()");
      ADD_FAILURE() << x.nom << " : lot accepté";
    } catch (const db::ErreurBase& e) {
      EXPECT_NE(std::string(e.what()).find(x.message), std::string::npos) << x.nom << " : " << e.what();
    }
    c1->annuler();
  }
  // The batch's tables made by the caller are not the function's: refused before anything is read.
  c1->commencer();
  InsertionsEnMasse masse(*c1);
  c1->executer("CREATE TEMPORARY TABLE import_ecritures (LIKE ecritures) ON COMMIT DROP; "
               "CREATE TEMPORARY TABLE import_lignes (LIKE ecriture_lignes) ON COMMIT DROP");
  EXPECT_THROW(c1->executer("SELECT inserer_import_ecritures()"), db::ErreurBase);
  c1->annuler();
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture_lignes", {}), avant);
  EXPECT_EQ(ecarts_mouvements(fichier(), id), V{});
}

// Numbers the chart's eight characters would confuse refuse the file, naming its lines, in every
// importer that resolves accounts; nothing is written. The chart holds 411CLK00 beforehand.
TEST_P(ImportsDeuxBases, NumerosConfondusRefuses) {
  compte("411CLK00", "CLIENT LOBRELLE");
  compte("41100000", "Clients", true);
  const std::string entete_aux = "Date;Journal;Libelle;Compte;Compte_Auxiliaire;Libelle_Compte;Libelle_Compte_Auxiliaire;"
                                 "Debit;Credit\n";
  auto vente = [](const std::string& date, const std::string& aux, const std::string& libelle) {
    return date + ";VTE;Vente;41100000;" + aux + ";Clients;" + libelle + ";100;\n" + date + ";VTE;Vente;701;;Ventes;;;100\n";
  };
  const std::string fusion = "Lignes 3 et 7 : les numéros 411CLI001 et 411CLI002 deviendraient tous deux le compte "
                             "411CLI00 (un numéro de compte a 8 caractères au plus)";
  const std::string coupe = "Ligne 2 : le numéro 411CLK001 deviendrait le compte 411CLK00, qui existe déjà sous le "
                            "libellé « CLIENT LOBRELLE » (libellé du fichier : « ALPHA CORP ») ; un numéro de compte a "
                            "8 caractères au plus";
  struct Cas {
    std::string nom, type, contenu, erreur;
  } cas[] = {
      // Two customers of the file, in two entries of two days.
      {"écritures, deux tiers", "ecritures",
       entete_aux + "10/03/2024;VTE;Vente;41100000;411CLA01;Clients;A;100;\n"
                    "10/03/2024;VTE;Vente;41100000;411CLI001;Clients;ALPHA CORP;100;\n"
                    "10/03/2024;VTE;Vente;701;;Ventes;;;200\n" +
           vente("12/03/2024", "411CLA02", "B") + vente("12/03/2024", "411CLI002", "BETA SA"),
       fusion},
      {"écritures, compte existant", "fec", entete_aux + vente("10/03/2024", "411CLK001", "ALPHA CORP"), coupe},
      {"plan comptable, deux tiers", "plan-comptable",
       "Numéro_Compte;Numéro_Auxiliaire;Libellé\n41100000;411CLA01;A\n41100000;411CLI001;ALPHA\n411;;Clients\n"
       "601;;Achats\n41100000;;Clients\n41100000;411CLI002;BETA\n",
       fusion},
      {"plan comptable, compte existant", "plan-comptable",
       "Numéro_Compte;Numéro_Auxiliaire;Libellé\n41100000;411CLK001;ALPHA CORP\n", coupe},
      {"balance, compte existant", "balance",
       "N° Compte;Libellé;Solde Débit;Solde Crédit\n411CLK001;ALPHA CORP;100;\n701;Ventes;;100\n", coupe},
      {"immobilisations, deux comptes", "immobilisations",
       "Référence;Désignation;Compte_Immo;Compte_Amort;Date_Acquisition;Valeur_Origine;Méthode;Durée_Années\n"
       "V1;Camion;245100001;;01/01/2024;100;lineaire;5\nV2;Voiture;245100002;;01/01/2024;100;lineaire;5\n"
       "V3;Serveur;24420000;284400001;01/01/2024;100;lineaire;3\nV4;Poste;24420000;284400002;01/01/2024;100;lineaire;3\n"
       "V5;Table;24410000;;01/01/2024;100;lineaire;3\nV6;Chaise;244100002;;01/01/2024;100;lineaire;3\n",
       "Lignes 2 et 3 : les numéros 245100001 et 245100002 deviendraient tous deux le compte 24510000 (un numéro de "
       "compte a 8 caractères au plus)"},
      {"journaux, deux comptes", "journaux",
       "Code;Libellé;Type;Compte\nBQ1;Banque 1;banque;521000001\nBQ2;Banque 2;banque;521000002\n",
       "Lignes 2 et 3 : les numéros 521000001 et 521000002 deviendraient tous deux le compte 52100000 (un numéro de "
       "compte a 8 caractères au plus)"},
  };
  compte("52100000", "Banque");
  const auto avant = nb("comptes");
  for (const auto& k : cas) {
    auto f = importer(k.type, k.contenu, "f.csv", {{"date_import", "2024-12-31"}});
    ASSERT_EQ(f.size(), 1u) << k.nom;
    EXPECT_TRUE(f[0].starts_with("Import annulé : ")) << k.nom << " : " << f[0];
    EXPECT_NE(f[0].find(k.erreur), std::string::npos) << k.nom << " : " << f[0];
    EXPECT_EQ(nb("import_batches") + nb("journaux") + nb("ecritures") + nb("ecriture_lignes") + nb("immobilisations"), 0)
        << k.nom;
    EXPECT_EQ(nb("comptes"), avant) << k.nom;
  }
  // Every pair of the file is named.
  auto f = importer("immobilisations", cas[5].contenu);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_TRUE(f[0].starts_with("Import annulé : 3 erreur(s)")) << f[0];
  EXPECT_NE(f[0].find("Lignes 4 et 5 : les numéros 284400001 et 284400002 deviendraient tous deux le compte 28440000"),
            std::string::npos)
      << f[0];
  EXPECT_NE(f[0].find("Lignes 6 et 7 : les numéros 24410000 et 244100002"), std::string::npos) << f[0];

  // Kept as the file means them: a short number and its padded form, a cut number whose label is
  // the chart's (whatever its case), the cut of zeros alone.
  EXPECT_EQ(importer("ecritures", entete_aux + vente("10/03/2024", "411CLK001", "Client Lobrelle") +
                                      "11/03/2024;VTE;Vente;411;;Clients;;100;\n11/03/2024;VTE;Vente;70100000;;;;;100\n" +
                                      "12/03/2024;VTE;Vente;411000000;;Clients;;100;\n12/03/2024;VTE;Vente;701;;;;;100\n"),
            V{"3 écriture(s) importée(s) — 6 ligne(s)"});
  EXPECT_EQ(nb("comptes"), avant + 1);  // 70100000
}

// Undoing an import takes the accounts it created with it, unless something else now uses them;
// the accounts that were in the chart before stay.
TEST_P(ImportsDeuxBases, AnnulationRetireLesComptesCrees) {
  const int64_t k601 = compte("60100000", "Achats");
  compte("40100000", "Fournisseurs", true);
  const std::string entete_aux = "Date;Journal;Libelle;Compte;Compte_Auxiliaire;Libelle_Compte;Libelle_Compte_Auxiliaire;"
                                 "Debit;Credit\n";
  // A supplier under the chart's collective account; a collective account and its customer, both
  // new; the sales and the bank accounts, new.
  ASSERT_EQ(importer("ecritures",
                     entete_aux + "10/03/2024;ACH;Achat;60100000;;;;300;\n10/03/2024;ACH;Achat;40100000;401FURN1;;VANTRIN;;300\n"
                                  "11/03/2024;VTE;Vente;41100000;;Clients;;200;\n"
                                  "11/03/2024;VTE;Vente;41100000;411CLI01;Clients;ALPHA;300;\n"
                                  "11/03/2024;VTE;Vente;70100000;;Ventes;;;500\n"
                                  "12/03/2024;BQ;Encaissement;52100000;;Banque;;500;\n"
                                  "12/03/2024;BQ;Encaissement;411CLI01;;;;;500\n"),
            V{"3 écriture(s) importée(s) — 7 ligne(s)"});
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM comptes WHERE societe_id = ? AND is_auxiliary = ? AND parent_id IS NOT NULL", {id, true}), 2);
  const int64_t lot = nombre("SELECT id FROM import_batches WHERE societe_id = ?", {id});
  auto numero = [&](const std::string& n) { return nombre("SELECT id FROM comptes WHERE societe_id = ? AND numero = ?", {id, n}); };
  // Since the import, a hand entry books the sales account and the bank serves a journal.
  ecriture(journal("OD", "OD", "operations_diverses"), k601, numero("70100000"));
  journal("BNQ", "Banque", "banque", numero("52100000"));
  // A history page in Benin time: 23:30 UTC on the 31st of December is 00:30 on New Year's Day.
  fichier().executer("UPDATE import_batches SET created_at = ? WHERE id = ?",
                     {db::Horodatage(std::chrono::sys_days(std::chrono::year{2024} / 12 / 31) + std::chrono::hours(23) +
                                     std::chrono::minutes(30)),
                      lot});
  auto page = c.get(racine + "/historique");
  EXPECT_TRUE(montre(page, "01/01/2025 00:30")) << page.corps;
  EXPECT_FALSE(montre(page, "31/12/2024 23:30"));

  poster(racine + "/historique/" + std::to_string(lot) + "/supprimer", {});
  EXPECT_EQ(flashes(c), V{"Import supprimé : 3 écriture(s) retirée(s) de la comptabilité. 3 compte(s) créé(s) par "
                          "l'import retiré(s) du plan comptable. 2 compte(s) créé(s) par l'import conservé(s) car "
                          "utilisé(s) ailleurs : 70100000 (Ventes), 52100000 (Banque)."});
  auto restants = fichier().lignes("SELECT numero, import_batch_id FROM comptes WHERE societe_id = ? ORDER BY numero", {id});
  V numeros;
  for (const auto& l : restants) {
    numeros.push_back(l.get<std::string>(0));
    EXPECT_TRUE(l.est_nul(1)) << numeros.back();
  }
  EXPECT_EQ(numeros, (V{"40100000", "52100000", "60100000", "70100000"}));
  EXPECT_EQ(nb("import_batches"), 0);

  // A fixed-asset import's accounts go with its cards; the trial balance's with its entry.
  ASSERT_EQ(importer("immobilisations", "Référence;Désignation;Compte_Immo;Compte_Amort;Date_Acquisition;Valeur_Origine\n"
                                        "V1;Camion;24510000;28451000;01/01/2024;100\n"),
            V{"1 immobilisation(s) importée(s)"});
  poster(racine + "/historique/" + std::to_string(nombre("SELECT id FROM import_batches WHERE societe_id = ?", {id})) +
             "/supprimer",
         {});
  EXPECT_EQ(flashes(c), V{"Import supprimé : 1 immobilisation(s) retirée(s). 3 compte(s) créé(s) par l'import retiré(s) "
                          "du plan comptable."});
  ASSERT_EQ(importer("balance", "N° Compte;Libellé;Solde Débit;Solde Crédit\n60100000;Achats;100;\n40200000;Fournisseurs B;;100\n",
                     "b.csv", {{"date_import", "2024-12-31"}}),
            V{"Balance importée : 2 ligne(s) dans le journal RBAL au 31/12/2024"});
  poster(racine + "/historique/" + std::to_string(nombre("SELECT id FROM import_batches WHERE societe_id = ?", {id})) +
             "/supprimer",
         {});
  EXPECT_EQ(flashes(c), V{"Import supprimé : 1 écriture(s) retirée(s) de la comptabilité. 1 compte(s) créé(s) par "
                          "l'import retiré(s) du plan comptable."});
  EXPECT_EQ(nb("comptes"), 4);
  EXPECT_EQ(ecarts_mouvements(fichier(), id), V{});
}

// A service firm taken over on 1 January 2024 from a trial balance that LibreOffice Calc re-saved
// with its French defaults (`libreoffice --convert-to csv` under fr_FR: dates come out 12/11/23):
// its VAT credit, and each open customer and supplier invoice a line of its own on its third
// party, with its reference and due date, which is then lettered alone against its settlement.
TEST_P(ImportsDeuxBases, RepriseAvecPiecesOuvertes) {
  compte("41100000", "Clients", true);
  compte("40100000", "Fournisseurs", true);
  std::ifstream in(std::string(SORVANE_SOURCE_DIR) + "/tests/app/imports/fichiers/balance_reprise_libreoffice.csv",
                   std::ios::binary);
  const std::string balance((std::istreambuf_iterator<char>(in)), {});
  ASSERT_NE(balance.find(";12/11/23;12/12/23"), std::string::npos);
  ASSERT_EQ(importer("balance", balance, "balance_reprise.csv", {{"date_import", "2024-01-01"}}),
            V{"Balance importée : 9 ligne(s) dans le journal RBAL au 01/01/2024"});

  const int64_t reprise = nombre("SELECT id FROM ecritures WHERE societe_id = ?", {id});
  std::vector<int64_t> ids;
  V vues;
  for (const auto& l : fichier().lignes(
           "SELECT l.id, k.numero, COALESCE(p.numero, '-'), l.libelle, COALESCE(l.piece_1, '-'), l.echeance, l.debit, "
           "l.credit FROM ecriture_lignes l JOIN comptes k ON k.id = l.compte_id LEFT JOIN comptes p ON p.id = k.parent_id "
           "WHERE l.ecriture_id = ? ORDER BY l.ordre",
           {reprise})) {
    ids.push_back(l.get<int64_t>(0));
    vues.push_back(l.get<std::string>(1) + " | " + l.get<std::string>(2) + " | " + l.get<std::string>(3) + " | " +
                   l.get<std::string>(4) + " | " +
                   (l.est_nul(5) ? "-" : db::date_vers_texte(l.get<std::chrono::year_month_day>(5))) + " | " +
                   l.get<Montant>(6).texte() + " | " + l.get<Montant>(7).texte());
  }
  EXPECT_EQ(vues, (V{"10100000 | - | Balance 10100000 | - | - | 0.00 | 5000000.00",
                     "12100000 | - | Balance 12100000 | - | - | 0.00 | 509000.00",
                     "44490000 | - | Balance 44490000 | - | - | 385000.00 | 0.00",
                     "411SOTRA | 41100000 | Balance 411SOTRA — FA-2023-118 du 12/11/2023 | FA-2023-118 | 2023-12-12 | 1180000.00 | 0.00",
                     "411SOTRA | 41100000 | Balance 411SOTRA — FA-2023-131 du 05/12/2023 | FA-2023-131 | 2024-01-04 | 590000.00 | 0.00",
                     "411BENTP | 41100000 | Balance 411BENTP — FA-2023-125 du 20/11/2023 | FA-2023-125 | 2024-01-20 | 826000.00 | 0.00",
                     "401LOCAB | 40100000 | Balance 401LOCAB — FF-8841 du 10/12/2023 | FF-8841 | 2024-01-10 | 0.00 | 354000.00",
                     "401BTEL0 | 40100000 | Balance 401BTEL0 — FT-2023-12 du 31/12/2023 | FT-2023-12 | 2024-01-31 | 0.00 | 118000.00",
                     "52100000 | - | Balance 52100000 | - | - | 3000000.00 | 0.00"}));
  ASSERT_EQ(ids.size(), 9u);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM comptes WHERE societe_id = ? AND numero = '411SOTRA' AND libelle = 'CLIENT SOTRAB'", {id}), 1);

  // The first invoice settled by the bank in January, its customer given by its code beside the
  // collective account: the payment lands on the same third party.
  ASSERT_EQ(importer("ecritures", ENTETE_ECRITURES + "15/01/24;BQ;Règlement FA-2023-118;52100000;;Banque;;1180000;;RG-118;;;\n"
                                                    "15/01/24;BQ;Règlement FA-2023-118;41100000;SOTRA;;;;1180000;RG-118;;;\n"),
            V{"1 écriture(s) importée(s) — 2 ligne(s)"});
  const int64_t reglement = nombre("SELECT id FROM ecritures WHERE societe_id = ? AND numero_piece = 'RG-118'", {id});
  const int64_t client = nombre("SELECT id FROM comptes WHERE societe_id = ? AND numero = '411SOTRA'", {id});
  const int64_t ligne_reglement =
      nombre("SELECT id FROM ecriture_lignes WHERE ecriture_id = ? AND compte_id = ?", {reglement, client});
  auto lettrer = [&](int64_t ligne_ouverte) {
    auto item = [](int64_t e, int64_t l) { return nlohmann::json{{"ecriture_id", e}, {"is_multi", true}, {"ligne_id", l}}; };
    auto r = c.post_json("/api/ecritures/lettrer", {{"societe_id", id},
                                                    {"compte_id", client},
                                                    {"lignes", {item(reprise, ligne_ouverte), item(reglement, ligne_reglement)}}});
    return nlohmann::json::parse(r.corps, nullptr, false);
  };
  // Against the other open invoice of the customer the payment does not balance; against its own it does.
  EXPECT_EQ(lettrer(ids[4]).value("error", ""), "Solde non nul (-590\u00a0000,00)");
  EXPECT_EQ(lettrer(ids[3]), (nlohmann::json{{"success", true}, {"code", "A"}, {"nb", 2}}));
  EXPECT_EQ(ecarts_mouvements(fichier(), id), V{});
}

// An auxiliary is always an account of its collective: its code follows the collective's root,
// and a code that cannot fit in eight characters refuses the file, naming the row and the column.
TEST_P(ImportsDeuxBases, AuxiliairesSousLeurCollectif) {
  const int64_t k411 = compte("41100000", "Clients", true);
  const std::string entete_aux = "Date;Journal;Libelle;Compte;Compte_Auxiliaire;Libelle_Compte;Libelle_Compte_Auxiliaire;"
                                 "Debit;Credit\n";
  auto vente = [](const std::string& date, const std::string& collectif, const std::string& aux) {
    return date + ";VTE;Vente;" + collectif + ";" + aux + ";Clients;CLIENT UN;100;\n" + date +
           ";VTE;Vente;701;;Ventes;;;100\n";
  };
  const auto avant = nb("comptes");
  struct Refus {
    std::string nom, type, contenu, erreur;
  } refus[] = {
      {"écritures", "ecritures", entete_aux + vente("12/03/24", "41100000", "CLI1") + vente("13/03/24", "41100000", "CLIENT001"),
       "Ligne 4 : Compte_Auxiliaire 'CLIENT001' ne tient pas sous le compte collectif 41100000 : 411 suivi du code "
       "dépasserait les 8 caractères d'un numéro de compte"},
      {"FEC", "fec", entete_aux + vente("12/03/24", "41100000", "CLIENT1"),
       "Ligne 2 : Compte_Auxiliaire 'CLIENT1' ne tient pas sous le compte collectif 41100000"},
      {"plan comptable", "plan-comptable", "Numéro_Compte;Numéro_Auxiliaire;Libellé\n41100000;CLI1;UN\n41100000;CLIENT01;DEUX\n",
       "Ligne 3 : Numéro_Auxiliaire 'CLIENT01' ne tient pas sous le compte collectif 41100000"},
      {"balance", "balance", "N° Compte;Libellé;Solde Débit;Solde Crédit;Compte auxiliaire\n41100000;UN;100;;CLIENT01\n",
       "Ligne 2 : Compte auxiliaire 'CLIENT01' ne tient pas sous le compte collectif 41100000"},
      {"échéance illisible", "balance", "N° Compte;Libellé;Solde Débit;Solde Crédit;Compte auxiliaire;Échéance\n"
                                        "41100000;UN;100;;CLI1;31/13/24\n",
       "Ligne 2 : Échéance '31/13/24' invalide — forme attendue JJ/MM/AAAA"},
      {"collectif absent", "ecritures", entete_aux + "12/03/24;VTE;Vente;41200000;CLI1;;CLIENT UN;100;\n12/03/24;VTE;Vente;701;;Ventes;;;100\n",
       "Ligne 2 : compte collectif '41200000' introuvable et aucun Libelle_Compte pour le creer (compte auxiliaire '412CLI10')"},
  };
  for (const auto& k : refus) {
    auto f = importer(k.type, k.contenu, "f.csv", {{"date_import", "2024-12-31"}});
    ASSERT_EQ(f.size(), 1u) << k.nom;
    EXPECT_TRUE(f[0].starts_with("Import annulé : 1 erreur(s)")) << k.nom << " : " << f[0];
    EXPECT_NE(f[0].find(k.erreur), std::string::npos) << k.nom << " : " << f[0];
    EXPECT_EQ(nb("comptes"), avant) << k.nom;
    EXPECT_EQ(nb("import_batches") + nb("ecritures") + nb("ecriture_lignes"), 0) << k.nom;
  }

  // CLI1 beside 41100000 is the customer 411CLI10 under it (the line of 12/03/24 is of 2024), as
  // the FEC writes it; a code that already begins with 411 is kept; the chart's import agrees.
  ASSERT_EQ(importer("ecritures", entete_aux + vente("12/03/24", "41100000", "CLI1") + vente("13/03/2024", "411", "411CLI02")),
            V{"2 écriture(s) importée(s) — 4 ligne(s)"});
  auto aux = fichier().lignes("SELECT k.numero, k.parent_id, e.date_ecriture FROM ecriture_lignes l JOIN comptes k ON "
                              "k.id = l.compte_id JOIN ecritures e ON e.id = l.ecriture_id WHERE l.societe_id = ? AND "
                              "k.is_auxiliary = ? ORDER BY k.numero",
                              {id, true});
  ASSERT_EQ(aux.size(), 2u);
  EXPECT_EQ(aux[0].get<std::string>(0), "411CLI02");
  EXPECT_EQ(aux[1].get<std::string>(0), "411CLI10");
  for (const auto& l : aux) EXPECT_EQ(l.get<int64_t>(1), k411);
  EXPECT_EQ(aux[1].get<std::chrono::year_month_day>(2), std::chrono::year{2024} / 3 / 12);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM comptes WHERE societe_id = ? AND numero LIKE 'CLI%'", {id}), 0);
  EXPECT_EQ(importer("plan-comptable", "Numéro_Compte;Numéro_Auxiliaire;Libellé\n41100000;CLI1;UN\n41100000;CLI3;TROIS\n"),
            V{"1 compte(s) importé(s)"});
  EXPECT_EQ(nombre("SELECT parent_id FROM comptes WHERE societe_id = ? AND numero = '411CLI30'", {id}), k411);

  // A new auxiliary of a collective missing from the chart comes with it when the row gives its label.
  ASSERT_EQ(importer("ecritures", entete_aux + "14/03/2024;VTE;Vente;41200000;CLI1;Clients douteux;CLIENT UN;100;\n"
                                               "14/03/2024;VTE;Vente;701;;;;;100\n"),
            V{"1 écriture(s) importée(s) — 2 ligne(s)"});
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM comptes a JOIN comptes p ON p.id = a.parent_id WHERE a.societe_id = ? AND "
                   "a.numero = '412CLI10' AND p.numero = '41200000' AND p.libelle = 'Clients douteux'",
                   {id}),
            1);
}

INSTANTIATE_TEST_SUITE_P(Dialectes, ImportsDeuxBases, ::testing::Values(db::Dialecte::SQLite, db::Dialecte::PostgreSQL),
                         [](const auto& i) { return i.param == db::Dialecte::SQLite ? "SQLite" : "PostgreSQL"; });
INSTANTIATE_TEST_SUITE_P(Dialectes, ImportsPostgreSQL, ::testing::Values(db::Dialecte::PostgreSQL),
                         [](const auto&) { return "PostgreSQL"; });

}  // namespace
