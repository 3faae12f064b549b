// A report is one moment of the books: while several writers save balanced entries, the general
// ledger's workbook and PDF, the trial balance's workbook and PDF and the booklet (its statements
// read one after the other), exported again and again, each balance (total debit = total
// credit, read back by openpyxl) and none fails, on the desktop files and on the shared
// PostgreSQL database.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include "app/socle/config.hpp"
#include "tests/commun/outils.hpp"
#include "tests/fixtures/en_ligne.hpp"
#include "tests/fixtures/fixtures.hpp"

namespace sorvane::test {
namespace {

// What openpyxl reads of a workbook: the debit and credit of every line of the ledger's detail
// sheet added up, or those of the trial balance's TOTAL row, in centimes.
constexpr const char* TOTAUX_CLASSEUR = R"(
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
def centimes(v): return round(v * 100) if isinstance(v, (int, float)) else 0
if "Détail" in wb.sheetnames:
    ws = wb["Détail"]
    d = sum(centimes(r[6]) for r in ws.iter_rows(values_only=True) if len(r) > 7)
    c = sum(centimes(r[7]) for r in ws.iter_rows(values_only=True) if len(r) > 7)
    n = sum(1 for r in ws.iter_rows(values_only=True) if len(r) > 7 and isinstance(r[6], (int, float)))
else:
    ws = wb["Balance"]
    t = [r for r in ws.iter_rows(values_only=True) if len(r) > 3 and r[1] == "TOTAL"][0]
    d, c, n = centimes(t[2]), centimes(t[3]), 1
print(d, c, n)
)";

// What pdftotext reads of the booklet: the grand totals of its balance sheet's assets and
// liabilities, then the year's result as the balance sheet, the income statement and the SIG
// each print it, digits only.
constexpr const char* TOTAUX_LIVRET = R"py(
import re, subprocess, sys
t = subprocess.run(["pdftotext", "-layout", sys.argv[1], "-"], capture_output=True, text=True, check=True).stdout
def totaux(libelle):
    return [m.replace(" ", "") for m in re.findall(re.escape(libelle) + r"[^\n]*?\s{2,}(\d{1,3}(?: \d{3})*)", t)]
r = totaux("TOTAL ACTIF GÉNÉRAL")[:1] + totaux("TOTAL PASSIF GÉNÉRAL")[:1] + totaux("Résultat de l'exercice ")[:1]
r += totaux("RÉSULTAT NET DE L'EXERCICE")
print(" ".join(r) if len(r) == 5 else "illisible : " + t)
)py";

const std::vector<std::string> COMPTES = {"41100000", "52100000", "57100000", "60100000", "62200000", "70100000"};

// The société's accounts and a sales journal; returns the journal's id.
int64_t plan(db::Connexion& c, int64_t societe) {
  for (const auto& n : COMPTES)
    c.executer("INSERT INTO comptes (societe_id, numero, libelle) VALUES (?, ?, ?)", {societe, n, "Compte " + n});
  c.executer("INSERT INTO journaux (societe_id, code, libelle) VALUES (?, 'VEN', 'Ventes')", {societe});
  return c.scalaire<int64_t>("SELECT id FROM journaux WHERE societe_id = ? AND code = 'VEN'", {societe});
}

// One balanced entry of `francs`, saved in one transaction: the first account against the last
// of the plan, the debit on an account that the ledger reads before the credit's.
void saisir(db::Connexion& c, int64_t societe, int64_t journal, int n, int64_t francs) {
  auto compte = [&](const std::string& numero) {
    return c.scalaire<int64_t>("SELECT id FROM comptes WHERE societe_id = ? AND numero = ?", {societe, numero});
  };
  const auto& debit = COMPTES[n % (COMPTES.size() - 1)];
  const auto& credit = COMPTES[COMPTES.size() - 1 - n % 2];
  c.commencer();
  const int64_t ex = c.scalaire<int64_t>("SELECT id FROM exercices WHERE societe_id = ? ORDER BY id LIMIT 1", {societe});
  const int64_t e = c.inserer("INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, montant) "
                              "VALUES (?, ?, ?, (SELECT date_debut FROM exercices WHERE id = ?), 'Vente', ?)",
                              {societe, ex, journal, ex, francs * 100});
  c.executer("INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, debit, credit) "
             "VALUES (?, ?, 1, ?, 'Débit', ?, 0)",
             {societe, e, compte(debit), francs * 100});
  c.executer("INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, debit, credit) "
             "VALUES (?, ?, 2, ?, 'Crédit', 0, ?)",
             {societe, e, compte(credit == debit ? COMPTES.back() : credit), francs * 100});
  c.valider();
}

// Four writers save entries through their own connections (`ouvrir`) while one user exports
// the ledger and the trial balance for about three seconds.
void exporter_sous_ecrivains(AppTest& t, const std::function<db::Emprunt()>& ouvrir, int64_t societe,
                             int64_t utilisateur) {
  if (!t.app->a_endpoint("societes.dashboard"))
    t.app->route("/dashboard", "societes.dashboard", [](web::Contexte&) { return web::Reponse::texte("tableau de bord"); });
  int64_t journal = 0;
  {
    auto c = ouvrir();
    journal = plan(*c, societe);
    for (int i = 0; i < 20; ++i) saisir(*c, societe, journal, i, 1000 + i);
  }
  std::atomic<bool> fin{false};
  std::atomic<int> saisies{0};
  std::vector<std::string> erreurs(4);
  std::vector<std::thread> ecrivains;
  for (int w = 0; w < 4; ++w)
    ecrivains.emplace_back([&, w] {
      try {
        auto c = ouvrir();
        for (int i = 0; !fin; ++i) {
          saisir(*c, societe, journal, i + w, 7 + 13 * w + i);
          ++saisies;
        }
      } catch (const std::exception& e) {
        erreurs[w] = e.what();
      }
    });

  Client client(*t.app);
  t.connecter(client, utilisateur, societe);
  const std::string url = "/societes/" + std::to_string(societe) + "/etats/editions/";
  const int64_t exercice = ouvrir()->scalaire<int64_t>("SELECT id FROM exercices WHERE societe_id = ? ORDER BY id LIMIT 1", {societe});
  const std::string livret = "/plaquette/societes/" + std::to_string(societe) + "/exporter?exercice_id=" +
                             std::to_string(exercice) + "&filigrane=aucun&elements=bilan_cr,sig,tft";
  Dossier d;
  const std::string script = d / "totaux.py";
  std::ofstream(script) << TOTAUX_CLASSEUR;
  std::ofstream(d / "livret.py") << TOTAUX_LIVRET;
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int tours = 0;
  while (tours < 2 || std::chrono::steady_clock::now() < limite) {
    ++tours;
    for (std::string chemin : {"gl/export/excel", "balance/export/excel", "gl/export/pdf", "balance/export/pdf", "livret"}) {
      auto r = client.get(chemin == "livret" ? livret : url + chemin);
      ASSERT_EQ(r.statut, 200) << chemin << " : " << r.corps.substr(0, 400);
      if (chemin.ends_with("pdf") || chemin == "livret") {
        EXPECT_EQ(r.corps.rfind("%PDF", 0), 0u) << chemin;
        if (chemin == "livret") {
          // The booklet's statements are of one moment: the balance sheet balances and its
          // result is the income statement's and the SIG's.
          const std::string fichier = d / "livret.pdf";
          std::ofstream(fichier, std::ios::binary) << r.corps;
          auto lu = executer("/usr/bin/python3 " + d / "livret.py" + " " + fichier);
          ASSERT_EQ(lu.code, 0) << lu.texte;
          std::string actif, passif, resultat_bilan, resultat_cr, resultat_sig;
          std::istringstream(lu.texte) >> actif >> passif >> resultat_bilan >> resultat_cr >> resultat_sig;
          ASSERT_NE(actif, "illisible") << lu.texte;
          EXPECT_EQ(actif, passif) << "bilan du livret au tour " << tours;
          EXPECT_EQ(resultat_bilan, resultat_cr) << "livret au tour " << tours;
          EXPECT_EQ(resultat_bilan, resultat_sig) << "livret au tour " << tours;
        }
        continue;
      }
      const std::string fichier = d / "classeur.xlsx";
      std::ofstream(fichier, std::ios::binary) << r.corps;
      auto lu = executer("/usr/bin/python3 " + script + " " + fichier);
      ASSERT_EQ(lu.code, 0) << lu.texte;
      int64_t debit = 0, credit = 0, lignes = 0;
      std::istringstream(lu.texte) >> debit >> credit >> lignes;
      EXPECT_GT(debit, 0) << chemin;
      EXPECT_GT(lignes, 0) << chemin;
      EXPECT_EQ(debit, credit) << chemin << " au tour " << tours;
    }
  }
  fin = true;
  for (auto& e : ecrivains) e.join();
  for (const auto& e : erreurs) EXPECT_EQ(e, "");
  EXPECT_GT(saisies.load(), 0);
}

TEST(EtatsInstantane, FichiersDuBureau) {
  AppTest t;
  const int64_t cab = t.creer_cabinet("Cabinet Houénou");
  const int64_t u = t.creer_utilisateur(cab, "afi@houenou.bj", true);
  const int64_t s = t.creer_societe(cab, "Boulangerie Agossou");
  auto base = db::Base::pour_uri("sqlite:///" + Config::chemin_db_societe(t.app->config, s));
  exporter_sous_ecrivains(t, [&] { return base->emprunter(); }, s, u);
}

TEST(EtatsInstantane, BaseEnLigne) {
  BaseEnLigne base;
  SORVANE_EXIGER_PG(base);
  AppTest t(base.surcharges());
  const int64_t cab = t.creer_cabinet("Cabinet Houénou");
  const int64_t u = t.creer_utilisateur(cab, "afi@houenou.bj", true);
  const int64_t s = t.creer_societe(cab, "Boulangerie Agossou");
  auto admin = base.admin();
  exporter_sous_ecrivains(t, [&] { return admin->emprunter(); }, s, u);
}

}  // namespace
}  // namespace sorvane::test
