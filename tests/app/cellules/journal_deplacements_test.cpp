// A cell's database as a move uses it, on PostgreSQL: the change log installed once and left in
// place (a move only follows its cabinet and lets it go), what it notes, the start of a follow
// waiting for the writers under way without holding anyone; the stored answers of a moved
// cabinet's request keys read under the ids the target gives.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <set>
#include <thread>
#include <tuple>

#include "app/bascule/import_en_ligne.hpp"
#include "app/cellules/copie_directe.hpp"
#include "app/cellules/reponses.hpp"
#include "app/cellules/rattrapage.hpp"
#include "app/db/sql.hpp"
#include "tests/fixtures/en_ligne.hpp"
#include "tests/fixtures/fixtures.hpp"

using namespace sorvane;
using namespace sorvane::test;
namespace rattrapage = sorvane::cellules::rattrapage;
namespace reponses = sorvane::cellules::reponses;

namespace {

struct BaseDeCellule : AvecBaseEnLigne, AppTest, ::testing::Test {
  BaseDeCellule() : AppTest(base.surcharges()) {}
  void SetUp() override { SORVANE_EXIGER_PG(base); }

  std::set<int64_t> declencheurs() {
    std::set<int64_t> r;
    for (const auto& l : central().lignes("SELECT oid FROM pg_trigger WHERE tgname LIKE 'deplacements_noter_%'"))
      r.insert(l.get<int64_t>(0));
    return r;
  }
  // The log as (table, row, whether the writer's transaction is the one of the first entry).
  std::set<std::tuple<std::string, int64_t, bool>> journal(int64_t cabinet) {
    std::set<std::tuple<std::string, int64_t, bool>> r;
    for (const auto& l : central().lignes(
             "SELECT nom_table, ligne, xact = (SELECT xact FROM partage.deplacements_journal WHERE cabinet_id = ? "
             "ORDER BY seq LIMIT 1) FROM partage.deplacements_journal WHERE cabinet_id = ?",
             {cabinet, cabinet}))
      r.insert({l.get<std::string>(0), l.get<int64_t>(1), l.get<bool>(2)});
    return r;
  }
  int64_t lignes_du_journal() { return central().scalaire<int64_t>("SELECT count(*) FROM partage.deplacements_journal"); }
};

TEST_F(BaseDeCellule, LeJournalInstalleUneFoisNoteLesLignesDuSeulCabinetSuivi) {
  auto admin = base.admin();
  rattrapage::installer(*admin);
  const auto installes = declencheurs();
  ASSERT_GT(installes.size(), 30u);  // three on each table a move carries
  // Already there: nothing made again (no lock taken on the tables).
  rattrapage::installer(*admin);
  EXPECT_EQ(declencheurs(), installes);

  const int64_t suivi = creer_cabinet("Suivi"), voisin = creer_cabinet("Voisin");
  const int64_t s1 = creer_societe(suivi, "Une"), s2 = creer_societe(voisin, "Deux");
  EXPECT_EQ(lignes_du_journal(), 0) << "nothing is noted while no cabinet is followed";

  rattrapage::suivre(*admin, suivi);
  // One transaction touching both cabinets through each way a row names its cabinet: its column,
  // its own id, its société's row; and a row inserted then deleted.
  auto& c = central();
  c.commencer();
  for (const char* t : {"societes_registry", "societes"})
    c.executer(std::string("UPDATE partage.") + t + " SET id = id WHERE id IN (?, ?)", {s1, s2});
  c.executer("UPDATE partage.cabinets SET id = id WHERE id IN (?, ?)", {suivi, voisin});
  const int64_t f1 = c.inserer("INSERT INTO partage.fichiers (cabinet_id, chemin) VALUES (?, 'a.pdf')", {suivi});
  c.inserer("INSERT INTO partage.fichiers (cabinet_id, chemin) VALUES (?, 'b.pdf')", {voisin});
  c.executer("DELETE FROM partage.fichiers WHERE chemin = 'a.pdf'");
  c.valider();
  EXPECT_EQ(journal(suivi), (std::set<std::tuple<std::string, int64_t, bool>>{
                                {"societes_registry", s1, true}, {"societes", s1, true}, {"cabinets", suivi, true},
                                {"fichiers", f1, true}}));
  EXPECT_TRUE(journal(voisin).empty());

  // Let go: its log emptied, the triggers left where they are, nothing noted any more.
  rattrapage::ne_plus_suivre(*admin, suivi);
  EXPECT_EQ(lignes_du_journal(), 0);
  EXPECT_EQ(declencheurs(), installes);
  c.executer("UPDATE partage.societes_registry SET id = id WHERE id = ?", {s1});
  EXPECT_EQ(lignes_du_journal(), 0);
}

// A writer whose row was written before the follow began noted nothing: the follow returns only
// once it has ended (the copy's snapshot then holds its rows), and holds no lock meanwhile: the
// writers of another cabinet, and of the same, go on.
TEST_F(BaseDeCellule, LeSuiviAttendLesTransactionsEnCoursSansRetenirPersonne) {
  auto admin = base.admin();
  rattrapage::installer(*admin);
  const int64_t suivi = creer_cabinet("Suivi"), voisin = creer_cabinet("Voisin");
  const int64_t s1 = creer_societe(suivi, "Une"), s2 = creer_societe(voisin, "Deux");

  auto en_cours = admin->emprunter();
  en_cours->commencer();
  en_cours->executer("UPDATE partage.societes_registry SET id = id WHERE id = ?", {s1});
  std::atomic<bool> rendu{false};
  auto suivre = std::async(std::launch::async, [&] {
    rattrapage::suivre(*admin, suivi);
    rendu = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_FALSE(rendu) << "the follow returned before a writer under way had ended";
  {
    auto autre = admin->emprunter();
    db::dans_une_transaction(*autre, [&] {
      autre->executer("SET LOCAL lock_timeout = '500ms'");
      autre->executer("UPDATE partage.societes_registry SET id = id WHERE id IN (?, ?)", {s2, s2});
      autre->executer("UPDATE partage.cabinets SET id = id WHERE id = ?", {suivi});
      return true;
    });
  }
  en_cours->valider();
  suivre.get();
  EXPECT_TRUE(rendu);
  rattrapage::ne_plus_suivre(*admin, suivi);
}

// A stored path renamed by the direct copy in the database exactly as a package's import renames it
// in the program: the two must never tell a société's file apart.
TEST_F(BaseDeCellule, LeCheminRenumeroteParLaBaseCommeParLImport) {
  auto admin = base.admin();
  rattrapage::installer(*admin);
  const int64_t cabinet = 77;
  const std::unordered_map<int64_t, int64_t> societes{{7, 42}, {12, 9000000001}};
  auto c = admin->emprunter();
  c->commencer();
  for (const auto& [ancienne, nouvelle] : societes)
    rattrapage::garder_correspondances(*c, cabinet, {{"societes_registry", ancienne, nouvelle}});
  cellules::copie_directe::fonctions_de_chemin(*c);
  const char* chemins[] = {
      "societe_7/factures/FA-1.pdf", "uploads/societe_12/societe_7/a.pdf", "societe_7", "societe_7/",
      "logos/societe_7.png", "logos/societe_7", "logos/societe_7x.png", "logos/a/societe_7.png",
      "societe_07/a.pdf", "societe_8/a.pdf", "societe_/a.pdf", "societe_7a/b.pdf", "a//societe_7/b",
      "societe_1234567890123456789/a", "Societe_7/a", "", "societe_7.png", "x/societe_7.png"};
  for (const char* chemin : chemins)
    for (bool logo : {false, true}) {
      const std::string attendu =
          import_en_ligne::chemin_renumerote(chemin, societes, logo).value_or(std::string(chemin));
      EXPECT_EQ(c->scalaire<std::string>("SELECT pg_temp.sorvane_chemin_renumerote(?, ?, ?)",
                                        {std::string(chemin), logo, cabinet}),
                attendu)
          << chemin << (logo ? " (logo)" : "");
    }
  c->annuler();
}

// A stored answer as the target tells it: each id under the name of a reference column given its
// new id, a text of digits kept a text; an answer naming an id that cannot be told is not kept.
TEST(ReponsesDeplacees, ChaqueIdentifiantNommeSaLigneSurLaCible) {
  const import_en_ligne::Correspondances ids{
      {"ecritures", {{502338, 7}, {11, 12}}}, {"societes_registry", {{5, 40}}}, {"comptes", {{601, 88}}}};
  const auto& noms = reponses::noms_des_references();
  ASSERT_EQ(noms.at("ecriture_id"), "ecritures");
  ASSERT_EQ(noms.at("compte_id"), "comptes");
  struct Cas {
    const char* quoi;
    const char* avant;
    std::optional<std::string> apres;
  } cas[] = {
      {"a saved entry", R"({"ecriture_id":502338,"numero":14,"success":true})",
       R"({"ecriture_id":7,"numero":14,"success":true})"},
      {"ids as texts, nested, in a list",
       R"({"lignes":[{"compte_id":"601","ecriture_id":11}],"societe_id":"5","ecriture_ids":[502338,11]})",
       R"({"ecriture_ids":[7,12],"lignes":[{"compte_id":"88","ecriture_id":12}],"societe_id":"40"})"},
      {"the cabinet keeps its id, an empty or null id names nothing", R"({"cabinet_id":3,"journal_id":null,"x_id":""})",
       R"({"cabinet_id":3,"journal_id":null,"x_id":""})"},
      {"no id at all", R"({"success":false,"message":"Refusé"})", R"({"message":"Refusé","success":false})"},
      {"a row not in the copy (gone since)", R"({"ecriture_id":999})", std::nullopt},
      {"an id under a bare name", R"({"id":502338})", std::nullopt},
      {"an id under a name no reference carries", R"({"brouillon_inconnu_id":4})", std::nullopt},
      {"not JSON", "<html>", std::nullopt},
  };
  for (const auto& c : cas) {
    auto r = reponses::json_sur_la_cible(c.avant, noms, ids);
    if (r) r = nlohmann::json::parse(*r).dump();
    EXPECT_EQ(r, c.apres ? std::optional<std::string>(nlohmann::json::parse(*c.apres).dump()) : std::nullopt) << c.quoi;
  }
  struct Adresse {
    const char* avant;
    std::optional<std::string> apres;
  } adresses[] = {
      {"/societes/5/saisie", "/societes/40/saisie"},
      {"/societes/5?onglet=tva", "/societes/40?onglet=tva"},
      {"/dashboard", "/dashboard"},
      {"/societes/6/saisie", std::nullopt},               // not a société of the copy
      {"/societes/5/ecritures/11/modifier", std::nullopt},  // another number: maybe an id
      {"/factures/11", std::nullopt},
      {"/societes/5x/saisie", std::nullopt},
  };
  for (const auto& a : adresses) EXPECT_EQ(reponses::adresse_sur_la_cible(a.avant, ids), a.apres) << a.avant;
}

}  // namespace
