// The importers over HTTP on the desktop files: entries (all-or-nothing, cutting, balance,
// lettering), the FEC layout with its archive, the chart, journals, fixed assets and trial
// balance with their templates, and the history with its undo.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>
#include <tuple>
#include <zip.h>

#include "app/db/file_ecrivains.hpp"
#include "app/db/pilote.hpp"
#include "app/imports/ecriture_sqlite.hpp"
#include "app/imports/modeles.hpp"
#include "app/imports/valeurs.hpp"
#include "app/models_societe/mouvements.hpp"
#include "tests/app/imports/outils_imports.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

using V = std::vector<std::string>;

struct Imports : ImportsTest {
  int64_t nb(const std::string& table) { return nombre("SELECT COUNT(*) FROM " + table); }
};

TEST_F(Imports, EcrituresCoupeesParSoldeCourant) {
  auto f = importer("ecritures", ENTETE_ECRITURES + ligne_ecriture("31/12/2024", "ach", "601", "100", "", "P1") +
                                     ligne_ecriture("31/12/2024", "ACH", "401", "", "100", "P1") +
                                     ligne_ecriture("31/12/2024", "ACH", "601", "50", "", "P2") +
                                     ligne_ecriture("31/12/2024", "ACH", "401", "", "50", "P2"));
  EXPECT_EQ(f, V{"2 écriture(s) importée(s) — 4 ligne(s)"});
  auto ecr = fichier().lignes("SELECT numero_piece, montant, import_batch_id FROM ecritures ORDER BY id");
  ASSERT_EQ(ecr.size(), 2u);
  EXPECT_EQ(ecr[0].get<std::string>(0), "P1");
  EXPECT_EQ(ecr[1].get<std::string>(0), "P2");
  EXPECT_EQ(ecr[0].get<int64_t>(1), 0);
  auto batch = nombre("SELECT id FROM import_batches WHERE type_import = 'ecritures' AND nb_elements = 2");
  EXPECT_EQ(ecr[0].get<int64_t>(2), batch);
  // The journal and the accounts were created on the way, in the batch.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM journaux WHERE code = 'ACH' AND import_batch_id = ?", {batch}), 1);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM comptes WHERE numero IN ('60100000', '40100000') AND import_batch_id = ?", {batch}), 2);

  // D 100, D 50, C 150: one entry of three lines.
  f = importer("ecritures", ENTETE_ECRITURES + ligne_ecriture("30/12/2024", "ACH", "601", "100", "") +
                                ligne_ecriture("30/12/2024", "ACH", "602", "50", "") +
                                ligne_ecriture("30/12/2024", "ACH", "401", "", "150"));
  EXPECT_EQ(f, V{"1 écriture(s) importée(s) — 3 ligne(s)"});
}

TEST_F(Imports, EcrituresRefuseesSansRienLaisser) {
  struct Cas {
    std::string nom, lignes, message;
  } cas[] = {
      {"résidu", ligne_ecriture("31/12/2024", "ACH", "601", "100", "") + ligne_ecriture("31/12/2024", "ACH", "401", "", "90"),
       "Import annulé : 1 erreur(s) détectée(s), rien n'a été importé. Journal ACH du 31/12/2024 : les lignes 2 à 3 ne "
       "forment aucune écriture équilibrée (solde résiduel 10.00) — import annulé"},
      {"écart d'un centime", ligne_ecriture("31/12/2024", "ACH", "601", "100.00", "") + ligne_ecriture("31/12/2024", "ACH", "401", "", "99.99"),
       "Import annulé : 1 erreur(s) détectée(s), rien n'a été importé. Journal ACH du 31/12/2024 : écriture "
       "déséquilibrée (débit=100.00, crédit=99.99)"},
      {"journal vide", ligne_ecriture("31/12/2024", "", "601", "100", "") + ligne_ecriture("31/12/2024", "", "401", "", "100"),
       "Import annulé : 1 erreur(s) détectée(s), rien n'a été importé. Code journal manquant (date '31/12/2024')"},
      {"journal AN", ligne_ecriture("01/01/2024", "AN", "101", "", "100") + ligne_ecriture("01/01/2024", "AN", "521", "100", ""),
       "Import annulé : 1 erreur(s) détectée(s), rien n'a été importé. Journal AN interdit dans cet import (date "
       "'01/01/2024'). Utilisez l'import FEC pour les écritures d'ouverture."},
      {"date illisible", ligne_ecriture("31/13/2024", "ACH", "601", "100", "") + ligne_ecriture("31/13/2024", "ACH", "401", "", "100"),
       "Import annulé : 1 erreur(s) détectée(s), rien n'a été importé. Date '31/13/2024' invalide (journal ACH) — "
       "forme attendue JJ/MM/AAAA"},
      {"exercice absent", ligne_ecriture("31/12/2030", "ACH", "601", "100", "") + ligne_ecriture("31/12/2030", "ACH", "401", "", "100"),
       "Import annulé : 1 erreur(s) détectée(s), rien n'a été importé. Ligne(s) du 31/12/2030 (journal ACH) : la date "
       "31/12/2030 ne correspond à la période d'aucun exercice existant pour cette société."},
      {"texte trop long", ligne_ecriture("31/12/2024", "ACH", "601", "100", "", std::string(51, 'P')) +
                              ligne_ecriture("31/12/2024", "ACH", "401", "", "100"),
       "Import annulé : 1 erreur(s) détectée(s), rien n'a été importé. Ligne 2 : valeur trop longue pour Piece_1 (50 "
       "caractères au plus)"},
      {"compte sans libellé", "31/12/2024;ACH;L;601;;;;100;;;;;\n31/12/2024;ACH;L;401;;X;;;100;;;;\n",
       "Import annulé : 1 erreur(s) détectée(s), rien n'a été importé. Ligne 2 : compte '60100000' introuvable et aucun "
       "Libelle_Compte pour le creer"},
  };
  for (const auto& k : cas) {
    EXPECT_EQ(importer("ecritures", ENTETE_ECRITURES + k.lignes), V{k.message}) << k.nom;
    EXPECT_EQ(nb("import_batches") + nb("journaux") + nb("comptes") + nb("ecritures") + nb("ecriture_lignes"), 0) << k.nom;
  }
  // The opening journal goes through the FEC layout.
  EXPECT_EQ(importer("fec", ENTETE_ECRITURES + cas[3].lignes), V{"1 écriture(s) importée(s) — 2 ligne(s)"});
}

TEST_F(Imports, DouzeErreursComptees) {
  std::string lignes;
  for (int i = 0; i < 12; ++i) lignes += "31/12/2024;ACH;L;601;;X;;abc;;;;;\n";
  auto f = importer("ecritures", ENTETE_ECRITURES + lignes);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_TRUE(f[0].starts_with("Import annulé : 12 erreur(s) détectée(s), rien n'a été importé. Ligne 2 : montant "
                               "invalide (debit='abc', credit='') — montant « abc » illisible : caractère non numérique "
                               "« a » | Ligne 3 : "))
      << f[0];
  EXPECT_EQ(std::count(f[0].begin(), f[0].end(), '|'), 4);
}

TEST_F(Imports, Lettrage) {
  auto deux = [&](const std::string& d, const std::string& ld, const std::string& c, const std::string& lc) {
    return ENTETE_ECRITURES + ligne_ecriture("15/03/2024", "BQ", "411", d, "", "", ld) +
           ligne_ecriture("15/03/2024", "BQ", "701", "", d) + ligne_ecriture("16/03/2024", "BQ", "521", c, "") +
           ligne_ecriture("16/03/2024", "BQ", "411", "", c, "", lc);
  };
  auto f = importer("ecritures", deux("100", "A1", "60", "A1"));
  ASSERT_EQ(f.size(), 1u);
  EXPECT_NE(f[0].find("Lettrage 'A1' incohérent sur le compte (id="), std::string::npos) << f[0];
  EXPECT_NE(f[0].find(") : le groupe n'est pas équilibré (débit=100.00, crédit=60.00, écart=40.00)"), std::string::npos);
  EXPECT_EQ(importer("ecritures", deux("100", "A1", "40", "A1*")), V{"2 écriture(s) importée(s) — 4 ligne(s)"});
  // A later file closes the code: the lines already in the books count with its own.
  auto solde = [&](const std::string& montant) {
    return ENTETE_ECRITURES + ligne_ecriture("17/03/2024", "BQ", "521", montant, "") +
           ligne_ecriture("17/03/2024", "BQ", "411", "", montant, "", "A1");
  };
  f = importer("ecritures", solde("50"));
  ASSERT_EQ(f.size(), 1u);
  EXPECT_NE(f[0].find("(débit=100.00, crédit=90.00, écart=10.00)"), std::string::npos) << f[0];
  EXPECT_EQ(importer("ecritures", solde("60")), V{"1 écriture(s) importée(s) — 2 ligne(s)"});
  f = importer("ecritures", ENTETE_ECRITURES + ligne_ecriture("20/03/2024", "BQ", "401", "", "100", "", "B1") +
                                ligne_ecriture("20/03/2024", "BQ", "601", "100", "") +
                                ligne_ecriture("21/03/2024", "BQ", "401", "100", "", "", "B1*") +
                                ligne_ecriture("21/03/2024", "BQ", "521", "", "100"));
  ASSERT_EQ(f.size(), 1u);
  EXPECT_NE(f[0].find("Lettrage partiel 'B1*' incohérent sur le compte (id="), std::string::npos) << f[0];
  EXPECT_NE(f[0].find("montant lettré (100.00) supérieur au solde total du compte (0.00)"), std::string::npos);
}

TEST_F(Imports, RefusAvantLot) {
  EXPECT_EQ(importer("ecritures", "x", "f.xlsx"),
            V{"Format de fichier non conforme : un fichier .csv est attendu pour cet import (reçu : 'f.xlsx')."});
  EXPECT_EQ(importer("fec", "x", "f.txt"), V{"Format non supporté. Envoyez un fichier .csv ou un .zip contenant FEC_*.csv"});
  EXPECT_EQ(importer("ecritures", ENTETE_ECRITURES, "F.CSV"), V{"Aucune écriture importée"});
  EXPECT_EQ(importer("balance", "x", "b.csv", {{"date_import", "31/13/2024"}}), V{"Format de date invalide (attendu : JJ/MM/AAAA)"});
  EXPECT_EQ(importer("balance", "x", "b.csv", {{"date_import", " "}}), V{"La date d'import est obligatoire pour la balance"});
  fichier().executer("UPDATE exercices SET est_cloture = ? WHERE id = ?", {true, ex24});
  EXPECT_EQ(importer("balance", "x", "b.csv", {{"date_import", "2024-12-31"}}),
            V{"Import refusé : la date 31/12/2024 correspond à l'exercice 2024-2024, qui est clôturé — aucune écriture "
              "ne peut plus y être ajoutée."});
  EXPECT_EQ(nb("import_batches"), 0);
  web::Requete req;
  req.methode = "POST";
  req.chemin = racine + "/ecritures";
  c.envoyer(req);
  EXPECT_EQ(flashes(c), V{"Aucun fichier sélectionné"});
}

// The templates as downloaded, uploaded again on a société that has the usual collective accounts.
TEST_F(Imports, ModelesReimportes) {
  for (const char* n : {"60100000", "60200000", "40100000", "41100000", "52100000", "57100000"}) compte(n, std::string("Compte ") + n);
  auto modele = [&](const std::string& type) {
    auto r = c.get(racine + "/modele/" + type);
    EXPECT_EQ(r.statut, 200) << type;
    return r.corps;
  };
  // Every account number the templates show is one the chart keeps as it is written.
  const std::set<std::string> colonnes_numeros{"Numéro_Compte", "Numéro_Auxiliaire", "Compte", "Compte_Auxiliaire",
                                               "Compte_Immo", "Compte_Amort", "N° Compte"};
  for (const auto& [type, m] : imports::MODELES())
    for (std::size_t i = 0; i < m.header.size(); ++i)
      if (colonnes_numeros.contains(m.header[i]))
        for (const auto& exemple : m.examples)
          if (!exemple[i].empty()) EXPECT_EQ(imports::normaliser_numero(exemple[i]), exemple[i]) << type;
  // The trial balance's third parties are codes that fit under their collective account.
  const auto& balance = imports::MODELES().at("balance");
  for (const auto& exemple : balance.examples)
    if (!exemple[6].empty()) {
      auto n = numero_auxiliaire(exemple[0], exemple[6]);
      ASSERT_TRUE(n) << exemple[6];
      EXPECT_EQ(n->size(), 8u) << exemple[6];
    }
  EXPECT_EQ(importer("plan-comptable", modele("plan-comptable")), V{"2 compte(s) importé(s)"});
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM comptes WHERE is_auxiliary = ? AND parent_id IS NOT NULL AND numero IN "
                   "('401FURN1', '411CLI01')",
                   {true}),
            2);
  EXPECT_EQ(importer("journaux", modele("journaux")), V{"6 journal/journaux importé(s)"});
  EXPECT_EQ(importer("immobilisations", modele("immobilisations")), V{"3 immobilisation(s) importée(s)"});
  // Land keeps its method and gets no duration.
  auto terrain = fichier().premiere("SELECT methode, duree FROM immobilisations WHERE reference = 'TERR-001'");
  EXPECT_EQ(terrain->get<std::string>(0), "non_amortissable");
  EXPECT_TRUE(terrain->est_nul(1));
  // The examples sit on the accounts of their kind: the vehicle on transport equipment, the
  // server on computer equipment.
  for (const auto& [reference, immo, amort] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"VEH-001", "24510000", "28451000"}, {"INFO-001", "24420000", "28442000"}}) {
    auto k = fichier().premiere(
        "SELECT ci.numero, ca.numero FROM immobilisations i JOIN comptes ci ON ci.id = i.compte_immo_id "
        "JOIN comptes ca ON ca.id = i.compte_amort_id WHERE i.reference = ?",
        {reference});
    ASSERT_TRUE(k) << reference;
    EXPECT_EQ(k->get<std::string>(0), immo) << reference;
    EXPECT_EQ(k->get<std::string>(1), amort) << reference;
  }
  EXPECT_EQ(importer("balance", modele("balance"), "b.csv", {{"date_import", "2024-12-31"}}),
            V{"Balance importée : 8 ligne(s) dans le journal RBAL au 31/12/2024"});
  // Its open invoices are lines of their own on the auxiliaries of 401 and 411.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture_lignes l JOIN comptes k ON k.id = l.compte_id WHERE k.numero IN "
                   "('401VANTR', '411ALPHA') AND k.is_auxiliary = ? AND l.piece_1 LIKE 'F_-2024-%' AND l.echeance IS NOT NULL",
                   {true}),
            3);
  c.get(racine + "/modele/xyz");
  EXPECT_EQ(flashes(c), V{"Modèle inconnu"});
}

TEST_F(Imports, JournauxRefus) {
  int64_t k521 = compte("52100000", "Banque");
  journal("BQ1", "Banque 1", "banque", k521);
  auto f = importer("journaux", "Code;Libellé;Type;Compte\nbq2;Banque 2;Banque;521\nX;;achats;\nY;Y;divers;\n"
                                "CAI;Caisse;caisse;\nCAI2;Caisse;caisse;571\n");
  EXPECT_EQ(f, V{"Import annulé : 5 erreur(s) détectée(s), rien n'a été importé. Ligne 2 : compte 52100000 déjà "
                 "rattaché au journal BQ1 | Ligne 3 : code ou libellé manquant | Ligne 4 : type 'divers' invalide "
                 "(valides : achats, banque, caisse, general, operations_diverses, ventes) | Ligne 5 : colonne Compte "
                 "obligatoire pour le type 'caisse' | Ligne 6 : compte 57100000 introuvable dans le plan comptable"});
  EXPECT_EQ(nb("journaux"), 1);
}

TEST_F(Imports, AnnulationDUnImport) {
  // A chart batch of 8 accounts, 7 of them used elsewhere.
  std::string plan = "Numéro_Compte;Numéro_Auxiliaire;Libellé\n";
  for (int i = 1; i <= 8; ++i) plan += "6010000" + std::to_string(i) + ";;Achat " + std::to_string(i) + "\n";
  ASSERT_EQ(importer("plan-comptable", plan), V{"8 compte(s) importé(s)"});
  int64_t od = journal("OD", "OD", "operations_diverses");
  for (int i = 1; i <= 7; ++i) {
    int64_t k = nombre("SELECT id FROM comptes WHERE numero = ?", {"6010000" + std::to_string(i)});
    ecriture(od, k, k);
  }
  int64_t lot = nombre("SELECT id FROM import_batches");
  const std::string annuler = racine + "/historique/" + std::to_string(lot) + "/supprimer";
  EXPECT_TRUE(montre(c.get(racine + "/historique"), "Plan comptable"));
  poster(annuler, {});
  EXPECT_EQ(flashes(c), V{"Import supprimé : 1 compte(s) retiré(s) du plan comptable. 7 compte(s) conservé(s) car "
                          "utilisé(s) ailleurs : 60100001 (Achat 1), 60100002 (Achat 2), 60100003 (Achat 3), 60100004 "
                          "(Achat 4), 60100005 (Achat 5)"});
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM comptes WHERE import_batch_id IS NULL AND numero LIKE '6010000%'"), 7);
  poster(annuler, {});
  EXPECT_EQ(flashes(c), V{"Import introuvable"});

  // An entries batch: lines and the rows naming them go, and the account the import created;
  // the one it found in the chart stays.
  ASSERT_EQ(importer("ecritures", ENTETE_ECRITURES + ligne_ecriture("31/12/2024", "ACH", "60100001", "100", "") +
                                      ligne_ecriture("31/12/2024", "ACH", "401", "", "100")).size(), 1u);
  lot = nombre("SELECT id FROM import_batches");
  int64_t ligne = nombre("SELECT MIN(id) FROM ecriture_lignes WHERE ecriture_id IN (SELECT id FROM ecritures WHERE import_batch_id = ?)", {lot});
  fichier().executer("INSERT INTO ligne_commentaires (societe_id, ligne_id, commentaire) VALUES (?, ?, 'vu')", {id, ligne});
  poster(racine + "/historique/" + std::to_string(lot) + "/supprimer", {});
  EXPECT_EQ(flashes(c), V{"Import supprimé : 1 écriture(s) retirée(s) de la comptabilité. 1 compte(s) créé(s) par "
                          "l'import retiré(s) du plan comptable."});
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM ecriture_lignes WHERE ecriture_id NOT IN (SELECT id FROM ecritures)") +
                nb("ligne_commentaires") + nb("import_batches"),
            0);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM comptes WHERE numero = '40100000'"), 0);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM comptes WHERE numero = '60100001' AND import_batch_id IS NULL"), 1);
}

// `n` balanced two-line entries of journal OD on one day, and one whose rows are labelled « Boum ».
std::string lignes_od(int n, const char* date) {
  std::string l;
  for (int i = 0; i < n; ++i) l += ligne_ecriture(date, "OD", "601", "10", "") + ligne_ecriture(date, "OD", "401", "", "10");
  return l;
}
const std::string BOUM = "16/03/2024;OD;Boum;601;;Achats;;10;;;;;\n16/03/2024;OD;Boum;401;;Fournisseurs;;;10;;;;\n";

// An import that fails half-way on the desktop file (a write refused by the database) takes
// nothing with it, and the triggers that keep the daily movements and number the entries are in
// force again. The refused write is the last one, or one that many more follow (the rows after
// it are still being read and handed over when it fails).
TEST_F(Imports, EchecEnCoursDImport) {
  fichier().executer(
      "CREATE TRIGGER refus BEFORE INSERT ON ecriture_lignes WHEN NEW.libelle = 'Boum' BEGIN SELECT RAISE(ABORT, 'refus "
      "forcé'); END");
  for (const auto& texte : {lignes_od(1500, "15/03/2024") + BOUM,
                            lignes_od(1500, "15/03/2024") + BOUM + lignes_od(30000, "17/03/2024")}) {
    EXPECT_EQ(envoyer(racine + "/ecritures", "f.csv", ENTETE_ECRITURES + texte).statut, 500);
    EXPECT_EQ(nb("import_batches") + nb("ecritures") + nb("ecriture_lignes") + nb("mouvements_journaliers"), 0);
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND (name LIKE 'trg_mvt_%' OR name LIKE "
                     "'trg_ecriture_numero%' OR name LIKE 'trg_mois_%')"),
              12);
  }

  int64_t od = journal("OD", "OD", "operations_diverses"), a = compte("60100000", "Achats"),
          b = compte("40100000", "Fournisseurs");
  ecriture(od, a, b);
  EXPECT_EQ(ecarts_mouvements(fichier(), id), V{});
  EXPECT_EQ(nb("mouvements_journaliers"), 2);
  EXPECT_EQ(nombre("SELECT numero FROM ecritures"), 1);
}

// A large import into a small book sets the lines' index by account aside while it writes, and
// makes it again before it commits: seen from inside the import by a trigger, then after it the
// same index, whole and used. An import as large as the book keeps it. Another connection of the
// file, whose kept statement read along that index before, reads the new lines through it after
// the schema changed under it. A refused large import leaves the index as it was.
TEST_F(Imports, IndexDesLignesRefaitApresUnGrosImport) {
  struct Cas {
    int64_t a_ecrire, cle;
    bool refait;
  } cas[] = {{9999, 0, false}, {10000, 0, true}, {10000, 5000, true}, {10000, 5001, false}, {1000000, 400000, true}};
  for (const auto& k : cas)
    EXPECT_EQ(imports::IndexLignesRefait::a_refaire(k.a_ecrire, k.cle), k.refait) << k.a_ecrire << " " << k.cle;

  auto& f = fichier();
  auto index = [&] {
    return f.scalaire<std::optional<std::string>>("SELECT sql FROM sqlite_master WHERE name = 'ix_ecriture_lignes_compte'");
  };
  const auto avant = index();
  ASSERT_TRUE(avant);
  f.executer("CREATE TABLE sonde (index_present INTEGER)");
  f.executer("CREATE TRIGGER sonde AFTER INSERT ON ecriture_lignes WHEN NEW.libelle = 'Boum' BEGIN INSERT INTO sonde "
             "SELECT COUNT(*) FROM sqlite_master WHERE name = 'ix_ecriture_lignes_compte'; END");
  const std::string par_compte = "SELECT COUNT(*) FROM ecriture_lignes WHERE societe_id = ? AND compte_id = "
                                 "(SELECT id FROM comptes WHERE numero = '60100000')";
  auto plan = [&] {
    std::string p;
    for (const auto& l : f.lignes("EXPLAIN QUERY PLAN " + par_compte, {id})) p += l.get<std::string>(3) + "\n";
    return p;
  };
  auto refuse = [&](const std::string& texte) {
    f.executer("CREATE TRIGGER refus BEFORE INSERT ON ecriture_lignes WHEN NEW.libelle = 'Boum' BEGIN SELECT "
               "RAISE(ABORT, 'refus forcé'); END");
    EXPECT_EQ(envoyer(racine + "/ecritures", "f.csv", ENTETE_ECRITURES + texte).statut, 500);
    f.executer("DROP TRIGGER refus");
  };

  // Refused: nothing written, the index back as it was.
  refuse(lignes_od(6000, "15/03/2024") + BOUM + lignes_od(6000, "17/03/2024"));
  EXPECT_EQ(nb("ecriture_lignes") + nb("sonde"), 0);
  EXPECT_EQ(index(), avant);

  // 12 002 lines into an empty book: set aside, then made again.
  EXPECT_EQ(importer("ecritures", ENTETE_ECRITURES + lignes_od(6000, "15/03/2024") + BOUM),
            V{"6001 écriture(s) importée(s) — 12002 ligne(s)"});
  EXPECT_EQ(f.lignes("SELECT index_present FROM sonde").size(), 2u);
  EXPECT_EQ(nombre("SELECT SUM(index_present) FROM sonde"), 0);
  EXPECT_EQ(index(), avant);
  EXPECT_EQ(f.scalaire<std::string>("PRAGMA integrity_check"), "ok");
  EXPECT_NE(plan().find("USING COVERING INDEX ix_ecriture_lignes_compte"), std::string::npos) << plan();
  EXPECT_EQ(nombre(par_compte, {id}), 6001);

  // As many lines again: kept; this connection's kept statement reads the new lines.
  EXPECT_EQ(importer("ecritures", ENTETE_ECRITURES + lignes_od(6000, "16/03/2024") + BOUM),
            V{"6001 écriture(s) importée(s) — 12002 ligne(s)"});
  EXPECT_EQ(nombre("SELECT SUM(index_present) FROM sonde"), 2);
  EXPECT_EQ(nombre(par_compte, {id}), 12002);

  // A refused import large enough to set it aside leaves it whole.
  EXPECT_TRUE(imports::IndexLignesRefait::a_refaire(50002, 24004));
  refuse(lignes_od(24500, "15/03/2024") + BOUM + lignes_od(500, "17/03/2024"));
  EXPECT_EQ(nb("ecriture_lignes"), 24004);
  EXPECT_EQ(index(), avant);
  EXPECT_EQ(f.scalaire<std::string>("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(ecarts_mouvements(f, id), V{});

  // The application's own connections go on: an entry saved, read back along the index.
  int64_t od = nombre("SELECT id FROM journaux WHERE code = 'OD'"), a = nombre("SELECT id FROM comptes WHERE numero = '60100000'"),
          b = nombre("SELECT id FROM comptes WHERE numero = '40100000'");
  ecriture(od, a, b);
  EXPECT_EQ(nombre(par_compte, {id}), 12003);
  EXPECT_EQ(importer("ecritures", ENTETE_ECRITURES + ligne_ecriture("18/03/2024", "OD", "601", "5", "") +
                                      ligne_ecriture("18/03/2024", "OD", "401", "", "5")),
            V{"1 écriture(s) importée(s) — 2 ligne(s)"});
  EXPECT_EQ(nombre(par_compte, {id}), 12004);
  EXPECT_EQ(ecarts_mouvements(f, id), V{});
}

// The lines of `chemin`'s file alone, as a copy of it without its journal reads them: what the
// checkpoints copied into it so far.
int64_t lignes_sans_journal(const std::filesystem::path& chemin) {
  const auto copie = chemin.string() + ".seul";
  std::filesystem::copy_file(chemin, copie, std::filesystem::copy_options::overwrite_existing);
  int64_t n = -1;
  {
    auto c = db::ouvrir_sqlite("file:" + copie + "?mode=ro");
    n = c->executer("SELECT COUNT(*) FROM ecriture_lignes", {}).lignes.at(0).at(0).comme<int64_t>();
  }
  std::filesystem::remove(copie);
  return n;
}

// A large import's commit leaves its journal to the file's checkpointer, which copies it into the
// file once the import is answered; the months, which the import writes itself with their triggers
// aside, equal the days, and those triggers are back as they were.
TEST_F(Imports, LeJournalDUnGrosImportCopieApresLaReponse) {
  const std::filesystem::path chemin = Config::chemin_db_societe(t.app->config, id);
  const std::string declencheurs_mois = "SELECT group_concat(sql, ';') FROM (SELECT sql FROM sqlite_master WHERE "
                                        "type = 'trigger' AND name LIKE 'trg_mois_%' ORDER BY name)";
  const auto mois_avant = fichier().scalaire<std::string>(declencheurs_mois);
  const auto faits = db::checkpoints_faits();
  EXPECT_EQ(importer("ecritures", ENTETE_ECRITURES + lignes_od(15000, "15/03/2024") + BOUM),
            V{"15001 écriture(s) importée(s) — 30002 ligne(s)"});
  // Waited for, not timed: at most half a minute on a loaded machine.
  int64_t copiees = -1;
  for (auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       copiees != 30002 && std::chrono::steady_clock::now() < fin;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (db::checkpoints_faits() > faits) copiees = lignes_sans_journal(chemin);
  }
  EXPECT_GT(db::checkpoints_faits(), faits);
  EXPECT_EQ(copiees, 30002);
  EXPECT_EQ(fichier().scalaire<std::string>(declencheurs_mois), mois_avant);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM mouvements_mensuels"), 2);
  EXPECT_EQ(ecarts_mouvements(fichier(), id), V{});
  // The months' triggers keep the months for the entries saved afterwards.
  int64_t od = nombre("SELECT id FROM journaux WHERE code = 'OD'"), a = nombre("SELECT id FROM comptes WHERE numero = '60100000'"),
          b = nombre("SELECT id FROM comptes WHERE numero = '40100000'");
  ecriture(od, a, b);
  EXPECT_EQ(ecarts_mouvements(fichier(), id), V{});
}

// An import answered is synced in the file's journal before the checkpointer copies it into the
// file: a process stopped in between (killed here, while a reader of its own keeps the
// checkpointer from copying anything) leaves a file with the whole import, summaries equal to the
// lines.
TEST(ImportsArretes, UnImportReponduResteEntierSiLeProcessusSArreteAvantLeCheckpoint) {
  int tube[2];
  ASSERT_EQ(pipe(tube), 0);
  // The child makes the application and its files itself: no SQLite connection crosses the fork.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::string dit = "echec";
    try {
      struct Enfant : Imports {
        void TestBody() override {}
      } i;
      const auto chemin = Config::chemin_db_societe(i.t.app->config, i.id);
      auto lecteur = db::ouvrir_sqlite(chemin);
      lecteur->executer("BEGIN", {});
      lecteur->executer("SELECT COUNT(*) FROM ecriture_lignes", {});
      auto m = i.importer("ecritures", ENTETE_ECRITURES + lignes_od(15000, "15/03/2024") + BOUM);
      if (m == V{"15001 écriture(s) importée(s) — 30002 ligne(s)"})
        dit = i.t.dossier + "\n" + chemin + "\n" + std::to_string(i.id);
      // Stopped here, the application and its files still in use.
      (void)!write(tube[1], dit.data(), dit.size());
      for (;;) pause();
    } catch (...) {
    }
    (void)!write(tube[1], dit.data(), dit.size());
    _exit(3);
  }
  close(tube[1]);
  std::string lu;
  char tampon[4096];
  for (ssize_t n; (n = read(tube[0], tampon, sizeof tampon)) > 0;) {
    lu.append(tampon, static_cast<std::size_t>(n));
    if (std::count(lu.begin(), lu.end(), '\n') == 2 && lu.back() != '\n') break;
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(tube[0]);
  std::vector<std::string> parties;
  for (std::size_t debut = 0;;) {
    auto fin = lu.find('\n', debut);
    parties.push_back(lu.substr(debut, fin == std::string::npos ? std::string::npos : fin - debut));
    if (fin == std::string::npos) break;
    debut = fin + 1;
  }
  ASSERT_EQ(parties.size(), 3u) << lu;
  const std::string chemin = parties[1];
  const int64_t societe = std::stoll(parties[2]);
  // Nothing of the import was copied into the file itself: it is all in the journal.
  EXPECT_EQ(lignes_sans_journal(chemin), 0);
  {
    auto base = db::Base::ouvrir("sqlite:///" + chemin);
    auto e = base->emprunter();
    EXPECT_EQ(e->scalaire<int64_t>("SELECT COUNT(*) FROM ecriture_lignes"), 30002);
    EXPECT_EQ(e->scalaire<int64_t>("SELECT COUNT(*) FROM ecritures WHERE import_batch_id IS NOT NULL"), 15001);
    EXPECT_EQ(e->scalaire<std::string>("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(ecarts_mouvements(*e, societe), V{});
    base->fermer();
  }
  std::error_code ignoree;
  std::filesystem::remove_all(parties[0], ignoree);
}

// The import writes without SQLite's foreign keys and looks up the references of what it wrote
// itself. A row it writes whose reference leads nowhere, or whose parent goes meanwhile, refuses
// the import as the foreign key would have (the same error page) and leaves nothing, whether it
// comes in the first batch or while later batches are handed over, in the entries, their lines,
// or the accounts the import creates.
TEST_F(Imports, ReferencesRompuesRefuseesCommeParLesCles) {
  const char* apres_ligne = "AFTER INSERT ON ecriture_lignes WHEN NEW.libelle = 'Boum' BEGIN ";
  const char* apres_ecriture = "AFTER INSERT ON ecritures WHEN NEW.libelle = 'Boum' BEGIN ";
  struct Cas {
    const char* nom;
    std::string faux;
  } cas[] = {
      {"ligne vers un compte absent", std::string(apres_ligne) + "UPDATE ecriture_lignes SET compte_id = 999999 WHERE id = NEW.id; END"},
      {"ligne vers une écriture absente", std::string(apres_ligne) + "UPDATE ecriture_lignes SET ecriture_id = 999999 WHERE id = NEW.id; END"},
      {"écriture vers un journal absent", std::string(apres_ecriture) + "UPDATE ecritures SET journal_id = 999999 WHERE id = NEW.id; END"},
      {"exercice retiré pendant l'import", std::string(apres_ecriture) + "DELETE FROM exercices WHERE id = NEW.exercice_id; END"},
      {"compte créé sous un parent absent",
       "AFTER INSERT ON comptes WHEN NEW.numero = '40100000' BEGIN UPDATE comptes SET parent_id = 999999 WHERE id = NEW.id; END"},
  };
  for (const auto& k : cas) {
    fichier().executer("CREATE TRIGGER faux " + k.faux);
    for (const auto& texte : {lignes_od(1500, "15/03/2024") + BOUM,
                              lignes_od(1500, "15/03/2024") + BOUM + lignes_od(30000, "17/03/2024")}) {
      EXPECT_EQ(envoyer(racine + "/ecritures", "f.csv", ENTETE_ECRITURES + texte).statut, 500) << k.nom;
      EXPECT_EQ(nb("import_batches") + nb("ecritures") + nb("ecriture_lignes") + nb("mouvements_journaliers") +
                    nb("comptes WHERE numero IN ('60100000', '40100000')"),
                0)
          << k.nom;
      EXPECT_EQ(nb("exercices"), 1) << k.nom;
    }
    fichier().executer("DROP TRIGGER faux");
  }
  // The same file without forgery goes in whole, references and all.
  EXPECT_EQ(importer("ecritures", ENTETE_ECRITURES + lignes_od(1500, "15/03/2024") + BOUM),
            V{"1501 écriture(s) importée(s) — 3002 ligne(s)"});
  EXPECT_EQ(fichier().lignes("PRAGMA foreign_key_check").size(), 0u);
}

// The check stands in for SQLite's own on the connection it is given: the keys off for the
// transaction (a row that leads nowhere goes in), that row refused by the check with SQLite's own
// error for it, the rows from before the transaction not its concern, and the keys on again after.
TEST_F(Imports, ClesEtrangeresVerifieesSurLesLignesEcrites) {
  int64_t od = journal("OD", "OD", "operations_diverses"), a = compte("60100000", "Achats"),
          b = compte("40100000", "Fournisseurs");
  ecriture(od, a, b);
  auto& f = fichier();
  const int64_t e = nombre("SELECT id FROM ecritures");
  auto ligne_vers = [&](int64_t compte) {
    f.executer("INSERT INTO ecriture_lignes (societe_id, ecriture_id, compte_id, libelle, debit, credit) VALUES (?, ?, ?, "
               "'L', 0, 0)",
               {id, e, compte});
  };
  std::string refus_sqlite;
  try {
    ligne_vers(999999);
  } catch (const db::ErreurBase& x) {
    refus_sqlite = x.code + " " + x.what();
  }
  EXPECT_EQ(refus_sqlite, "787 FOREIGN KEY constraint failed");
  {
    imports::ClesEtrangeresEnFin cles(f);
    EXPECT_EQ(f.scalaire<int64_t>("PRAGMA foreign_keys"), 0);
    f.commencer();
    cles.commencer();
    ligne_vers(b);
    cles.verifier_nouvelles("ecriture_lignes");
    ligne_vers(999999);
    ligne_vers(a);
    std::string refus;
    try {
      cles.verifier();
    } catch (const db::ErreurBase& x) {
      refus = x.code + " " + x.what();
    }
    EXPECT_EQ(refus, refus_sqlite);
    f.annuler();
  }
  EXPECT_EQ(f.scalaire<int64_t>("PRAGMA foreign_keys"), 1);
  EXPECT_EQ(nb("ecriture_lignes"), 2);
  EXPECT_THROW(ligne_vers(999999), db::ErreurBase);
}

// An import's statements bind each value once at most: a column every row has left empty so far
// is written NULL, one of a single value within each statement is bound once, the others once per
// row. A column moves on (empty, one value, per row) and never back, so that rows that alternate
// keep a few texts; the rows written are those the plain statements write, whatever the form.
TEST_F(Imports, InsertionsLieesUneFoisParValeur) {
  auto& f = fichier();
  f.executer("CREATE TABLE essai_forme (a, b, c)");
  using Ligne = std::vector<std::optional<int64_t>>;
  const std::optional<int64_t> vide;
  struct Cas {
    std::vector<Ligne> lignes;
    std::string valeurs;  // the text after VALUES
  } cas[] = {
      {{{vide, 7, 1}, {vide, 7, 2}, {vide, 7, 3}}, "(NULL, ?1, ?2), (NULL, ?1, ?), (NULL, ?1, ?)"},
      {{{vide, 8, 4}, {vide, 8, 5}}, "(NULL, ?1, ?2), (NULL, ?1, ?)"},  // b bound to its new value
      {{{5, 8, 6}, {5, 9, 7}}, "(?1, ?2, ?3), (?1, ?, ?)"},  // a one value, b per row from now on
      {{{vide, 8, 8}, {vide, 8, 9}}, "(?1, ?2, ?3), (?1, ?, ?)"},  // b stays per row
      {{{vide, 8, 10}, {6, 8, 11}}, "(?, ?, ?), (?, ?, ?)"},  // a per row too: the plain text
      {{{vide, 7, 12}, {vide, 7, 13}}, "(?, ?, ?), (?, ?, ?)"},
  };
  imports::FormeInsertions forme(3);
  std::vector<Ligne> ecrites;
  for (const auto& k : cas) {
    db::detail::Requete q{"INSERT INTO essai_forme (a, b, c) VALUES ", {}};
    for (std::size_t i = 0; i < k.lignes.size(); ++i) {
      q.sql += i ? ", (?, ?, ?)" : "(?, ?, ?)";
      for (const auto& v : k.lignes[i]) q.params.push_back(v ? db::Valeur(*v) : db::Valeur());
      ecrites.push_back(k.lignes[i]);
    }
    auto r = forme.appliquer(std::move(q));
    EXPECT_EQ(r.sql, "INSERT INTO essai_forme (a, b, c) VALUES " + k.valeurs) << k.valeurs;
    f.executer(r.sql, r.params);
  }
  std::vector<Ligne> lues;
  for (const auto& l : f.lignes("SELECT a, b, c FROM essai_forme ORDER BY rowid"))
    lues.push_back({l.get<std::optional<int64_t>>(0), l.get<std::optional<int64_t>>(1), l.get<std::optional<int64_t>>(2)});
  EXPECT_EQ(lues, ecrites);
}

TEST_F(Imports, AnnulationEchoueeSansRienChanger) {
  ASSERT_EQ(importer("immobilisations", imports::ecrire_modele(imports::MODELES().at("immobilisations"))).size(), 1u);
  int64_t lot = nombre("SELECT id FROM import_batches");
  fichier().executer("CREATE TRIGGER refus BEFORE DELETE ON comptes BEGIN SELECT RAISE(ABORT, 'refus forcé'); END");
  poster(racine + "/historique/" + std::to_string(lot) + "/supprimer", {});
  auto f = flashes(c);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_TRUE(f[0].starts_with("Suppression impossible : ")) << f[0];
  EXPECT_EQ(nb("immobilisations"), 3);
  EXPECT_EQ(nb("import_batches"), 1);
}

TEST_F(Imports, HistoriqueReserveALAdministrateur) {
  Client autre{*t.app};
  t.donner_acces(id, collab, cabinet);
  t.connecter(autre, collab, id);
  autre.get("/_test/exercice/" + std::to_string(ex24));
  auto r = autre.get(racine + "/historique");
  EXPECT_EQ(r.statut, 302);
  EXPECT_EQ(flashes(autre), V{"Accès réservé à l'administrateur du cabinet."});
}

// ------------------------------------------------------------------ archives

std::string zip_de(const std::vector<std::pair<std::string, std::string>>& membres, bool chiffre = false) {
  zip_error_t e;
  zip_error_init(&e);
  zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &e);
  zip_source_keep(src);
  zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &e);
  for (const auto& [nom, contenu] : membres) {
    auto* s = zip_source_buffer(z, strdup(contenu.c_str()), contenu.size(), 1);
    auto i = zip_file_add(z, nom.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (chiffre) zip_file_set_encryption(z, i, ZIP_EM_AES_256, "secret");
  }
  zip_close(z);
  zip_source_open(src);
  zip_stat_t st;
  zip_source_stat(src, &st);
  std::string out(st.size, '\0');
  zip_source_read(src, out.data(), st.size);
  zip_source_close(src);
  zip_source_free(src);
  return out;
}

TEST_F(Imports, ArchiveFec) {
  const std::string entete = "Date;Journal;Libelle;Compte;Libelle_Compte;Debit;Credit;Piece_Fichier\n";
  const std::string csv = entete + "15/03/2024;ACH;Achat;601;Achats;150;;facture.pdf\n15/03/2024;ACH;Achat;401;Fourn;;150;\n";
  auto f = importer("fec", zip_de({{"dossier/fec_x.CSV", csv}, {"../../evasion/facture.pdf", "PDF"}, {"/abs/autre.pdf", "A"},
                                   {"._FEC_x.csv", "mac"}}),
                    "lot.ZIP");
  EXPECT_EQ(f, V{"1 écriture(s) importée(s) — 2 ligne(s) — 3 pièce(s) jointe(s) attachée(s)"});
  auto pj = fichier().premiere("SELECT filename, filepath FROM ligne_pieces_jointes");
  ASSERT_TRUE(pj);
  EXPECT_EQ(pj->get<std::string>(0), "facture.pdf");
  const std::string chemin = pj->get<std::string>(1);
  EXPECT_TRUE(chemin.starts_with("fec/societe_" + std::to_string(id) + "/")) << chemin;
  const std::string racine = t.app->config.value("UPLOAD_FOLDER", std::string());
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(racine).parent_path() / "evasion"));

  // Refusals leave no piece behind.
  auto pieces = [&] {
    auto d = std::filesystem::path(racine) / ("fec/societe_" + std::to_string(id));
    return std::distance(std::filesystem::directory_iterator(d), std::filesystem::directory_iterator{});
  };
  const auto avant = pieces();
  struct Cas {
    std::string nom, octets, debut;
  } cas[] = {
      {"pas de CSV", zip_de({{"a.pdf", "x"}}), "Aucun fichier CSV FEC_*.csv trouvé dans le ZIP."},
      {"chiffré", zip_de({{"FEC_a.csv", csv}, {"b.pdf", "x"}}, true), "Erreur lecture ZIP : "},
      {"abîmé", "PK\x03\x04 pas une archive", "Fichier ZIP invalide ou corrompu"},
      {"bombe", zip_de({{"FEC_a.csv", std::string(70u << 20, 'a')}}), "Erreur lecture ZIP : "},
      {"erreurs", zip_de({{"FEC_a.csv", entete + "15/03/2024;ACH;Achat;601;Achats;150;;\n"}, {"c.pdf", "x"}}), "Import annulé : 1 "},
  };
  for (const auto& k : cas) {
    auto m = importer("fec", k.octets, "a.zip");
    ASSERT_EQ(m.size(), 1u) << k.nom;
    EXPECT_TRUE(m[0].starts_with(k.debut)) << k.nom << " : " << m[0];
    EXPECT_EQ(pieces(), avant) << k.nom;
  }
  EXPECT_EQ(nb("import_batches"), 1);
}

}  // namespace
