// A file written before the daily or the monthly movements existed gains them, filled from its
// entries, when it is brought to the current version; from then on its triggers keep them.
#include <algorithm>

#include "app/db/migrations.hpp"
#include "app/db/pilote.hpp"
#include "app/models_societe/ecritures.hpp"
#include "app/societes/migrations_societe.hpp"
#include "app/models_societe/mouvements.hpp"
#include "app/models_societe/resumes_en_masse.hpp"
#include "tests/app/models_societe/outils_societe.hpp"

namespace sorvane::test_societe {
namespace {

class MouvementsAnciensFichiers : public FichierSociete {
 protected:
  // The file as it was at version 13: its lines without their date, the account index without it,
  // no lettering groups (version 20) nor the indexes that read them.
  void en_version_13() {
    for (auto t : {"trg_date_ligne_ins", "trg_date_ligne_maj", "trg_date_lignes_ecriture"})
      c().executer(std::string("DROP TRIGGER ") + t);
    c().executer("DROP INDEX ix_ecriture_lignes_compte");
    c().executer("DROP INDEX ix_ecriture_lignes_groupes");
    c().executer("DROP INDEX ix_ecriture_lignes_ouvertes");
    for (auto t : {"trg_groupes_lettrage_ins", "trg_groupes_lettrage_sup", "trg_groupes_lettrage_maj"})
      c().executer(std::string("DROP TRIGGER ") + t);
    c().executer("DROP TABLE groupes_lettrage");
    c().executer("ALTER TABLE ecriture_lignes DROP COLUMN date_ecriture");
    c().executer("CREATE INDEX ix_ecriture_lignes_compte ON ecriture_lignes (societe_id, compte_id)");
    db::fixer_version_schema(c(), 13);
  }

  // Every lettering group, in their key's order.
  std::vector<std::string> groupes() {
    std::vector<std::string> r;
    for (const auto& l : c().lignes("SELECT societe_id, compte_id, lettrage, solde, nb_lignes, date_min, date_max, "
                                    "echeance_min FROM groupes_lettrage ORDER BY societe_id, compte_id, lettrage")) {
      std::string t;
      for (std::size_t i = 0; i < l.taille(); ++i) t += l[i].texte() + "|";
      r.push_back(t);
    }
    return r;
  }

  // A customer's 400 lines of which two in three lettered into 40 groups, some with a due date,
  // and their 400 counterparts: the groups as the triggers wrote them.
  std::vector<std::string> livre_lettre() {
    const auto a = compte("41100000"), b = compte("70100000"), od = journal("OD");
    for (int i = 0; i < 400; ++i) ecriture(od, {ligne(a, 100 + i, 0), ligne(b, 0, 100 + i)});
    c().executer("UPDATE ecriture_lignes SET lettrage = 'L' || ((id / 2) % 40), echeance = CASE WHEN id % 5 = 0 THEN "
                 "date('2024-01-01', '+' || (id % 90) || ' days') END WHERE compte_id = ? AND id % 3 <> 0", {a});
    return groupes();
  }
};

// The phases a migration tells, with the last count of each.
struct Phases final : db::Avancement {
  struct Phase {
    std::string libelle;
    int64_t total = 0, faites = 0;
    std::vector<int64_t> comptes;  // every count told, in order
  };
  std::vector<Phase> vues;
  std::vector<std::pair<int, int>> etapes;  // (rang, total) as announced
  void etape(int rang, int total) override { etapes.emplace_back(rang, total); }
  int nombre(const std::string& libelle) const {
    int n = 0;
    for (const auto& p : vues) n += p.libelle == libelle;
    return n;
  }
  void phase(const std::string& libelle, int64_t total, const char*) override { vues.push_back({libelle, total, 0}); }
  void lignes_faites(int64_t faites) override {
    EXPECT_GE(faites, vues.back().faites);
    vues.back().faites = faites;
    vues.back().comptes.push_back(faites);
  }
  const Phase* trouver(const std::string& libelle) const {
    for (const auto& p : vues)
      if (p.libelle == libelle) return &p;
    return nullptr;
  }
};

TEST_P(MouvementsAnciensFichiers, LaMigrationRemplitLesMouvements) {
  const auto a = compte("52100000"), b = compte("70100000"), od = journal("OD");
  ecriture(od, {ligne(a, 1000, 0), ligne(b, 0, 1000)});
  ecriture_simple(od, a, b, 250);
  // The file as it was: no table of movements, no triggers, version 1.
  for (auto t : {"trg_mvt_lignes_ins", "trg_mvt_lignes_sup", "trg_mvt_lignes_maj", "trg_mvt_ecritures_ins",
                 "trg_mvt_ecritures_maj", "trg_mvt_ecritures_sup"})
    c().executer(std::string("DROP TRIGGER ") + t);
  c().executer("DROP TABLE mouvements_journaliers");
  c().executer("DROP TABLE mouvements_mensuels");
  db::fixer_version_schema(c(), 1);
  ecriture(od, {ligne(a, 5, 0), ligne(b, 0, 5)});  // written while nothing kept the movements

  // By its path: the lines are read on a second connection, which does not see the table of the
  // days the migration makes.
  Phases phases;
  EXPECT_EQ(migrer_base_societe(c(), (bd_->dossier() / "base.db").string(), phases), 1);
  EXPECT_EQ(db::version_schema(c()), APP_DB_VERSION_SOCIETE);
  // Each société's books are read once (the file holds two), though two steps bring tables of
  // movements; the steps are told with their number: the new tables, one per version, the
  // indexes, the commit.
  EXPECT_EQ(phases.nombre("Calcul des mouvements depuis les lignes d'écriture"), 2);
  int versions = 0;
  for (const auto& ph : phases.vues)
    if (ph.libelle.starts_with("Mise à jour de la structure (version ")) ++versions;
  EXPECT_EQ(phases.nombre("Mise à jour de la structure (version " + std::to_string(APP_DB_VERSION_SOCIETE) + ")"), 1);
  const int total = versions + 3;
  ASSERT_EQ(phases.etapes.size(), static_cast<size_t>(total));
  for (int r = 1; r <= total; ++r) EXPECT_EQ(phases.etapes[r - 1], std::make_pair(r, total));
  // The steps that rewrite every entry or every line tell how many they have done of how many.
  for (const char* libelle : {"Numérotation des écritures", "Date des lignes d'écritures"}) {
    const auto* ph = phases.trouver(libelle);
    ASSERT_NE(ph, nullptr) << libelle;
    EXPECT_GT(ph->total, 0) << libelle;
    EXPECT_EQ(ph->faites, ph->total) << libelle;
  }
  EXPECT_TRUE(ecarts_mouvements(c(), 1).empty());
  EXPECT_EQ(c().scalaire<int64_t>("SELECT SUM(debit) FROM mouvements_journaliers WHERE compte_id = ?", {a}), 1255);
  // The triggers are back.
  ecriture(od, {ligne(a, 7, 0), ligne(b, 0, 7)});
  EXPECT_TRUE(ecarts_mouvements(c(), 1).empty());
  EXPECT_EQ(c().scalaire<int64_t>("SELECT SUM(debit) FROM mouvements_journaliers WHERE compte_id = ?", {a}), 1262);
}

TEST_P(MouvementsAnciensFichiers, LaVersion5GagneLesMouvementsMensuels) {
  const auto a = compte("52100000"), b = compte("70100000"), od = journal("OD");
  ecriture(od, {ligne(a, 1000, 0), ligne(b, 0, 1000)});
  c().executer("DROP TABLE mouvements_mensuels");
  for (auto t : {"trg_mois_ins", "trg_mois_maj", "trg_mois_cle", "trg_mois_sup"})
    c().executer(std::string("DROP TRIGGER ") + t);
  db::fixer_version_schema(c(), 5);
  ecriture(od, {ligne(a, 5, 0), ligne(b, 0, 5)});

  EXPECT_EQ(migrer_base_societe(c(), ""), 5);
  EXPECT_TRUE(ecarts_mouvements(c(), 1).empty());
  EXPECT_EQ(c().scalaire<int64_t>("SELECT SUM(debit) FROM mouvements_mensuels WHERE compte_id = ?", {a}), 1005);
  ecriture(od, {ligne(a, 7, 0), ligne(b, 0, 7)});
  EXPECT_TRUE(ecarts_mouvements(c(), 1).empty());
  EXPECT_EQ(c().scalaire<int64_t>("SELECT SUM(debit) FROM mouvements_mensuels WHERE compte_id = ?", {a}), 1012);
}

// A file of before the lines carried their entry's date gets the dates, the index of an account's
// lines by date and the triggers that keep the dates in step.
TEST_P(MouvementsAnciensFichiers, LaVersion16DateLesLignes) {
  const auto a = compte("52100000"), b = compte("70100000"), od = journal("OD");
  const auto e = ecriture(od, {ligne(a, 1000, 0), ligne(b, 0, 1000)});
  ecriture(od, {ligne(a, 5, 0), ligne(b, 0, 5)});
  en_version_13();

  EXPECT_EQ(migrer_base_societe(c(), ""), 13);
  EXPECT_EQ(db::version_schema(c()), APP_DB_VERSION_SOCIETE);
  auto decalees = [&] {
    return c().scalaire<int64_t>("SELECT COUNT(*) FROM ecriture_lignes l JOIN ecritures e ON e.id = l.ecriture_id "
                                 "WHERE l.date_ecriture IS NULL OR l.date_ecriture <> e.date_ecriture");
  };
  EXPECT_EQ(decalees(), 0);
  EXPECT_EQ(c().scalaire<int64_t>("SELECT COUNT(*) FROM ecriture_lignes WHERE date_ecriture IS NOT NULL"), 4);
  EXPECT_NE(c().scalaire<std::string>("SELECT sql FROM sqlite_master WHERE name = 'ix_ecriture_lignes_compte'")
                .find("date_ecriture"),
            std::string::npos);
  c().executer("UPDATE ecritures SET date_ecriture = '2024-12-30' WHERE id = ?", {e.id});
  EXPECT_EQ(decalees(), 0);
  EXPECT_EQ(c().scalaire<int64_t>("SELECT COUNT(*) FROM ecriture_lignes WHERE date_ecriture = '2024-12-30'"), 2);
  // The triggers set aside while the dates were written are back where they were: the
  // connection's own stay its own (the file would otherwise need the program's functions).
  EXPECT_EQ(c().scalaire<int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND sql LIKE '%sorvane_%'"), 0);
  for (const char* t : {"trg_hist_lignes_maj", "trg_periode_lignes_maj"})
    EXPECT_EQ(c().scalaire<int64_t>("SELECT COUNT(*) FROM temp.sqlite_master WHERE name = ?", {std::string(t)}), 1) << t;
  EXPECT_EQ(c().scalaire<int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('trg_ligne_validee_maj', "
                                  "'trg_groupes_lettrage_maj', 'trg_mvt_lignes_maj')"),
            3);
}

// Each step that goes through the lines of an older file tells its count as it moves on: the lines'
// dates and the lettering groups a slice of lines at a time, the indexes of the lines made again
// (the ledgers' covering index, the open lines', the groups') as SQLite reads and writes them; each
// from the start to the lines to do. The groups written by slices are those the triggers wrote.
TEST_P(MouvementsAnciensFichiers, ChaqueEtapeDesLignesDitSonAvancement) {
  const auto avant = livre_lettre();
  ASSERT_EQ(avant.size(), 40u);
  en_version_13();
  Phases phases;
  EXPECT_EQ(migrer_base_societe(c(), "", phases), 13);
  EXPECT_EQ(groupes(), avant);
  const int64_t lignes = nombre("ecriture_lignes");
  for (const char* libelle : {"Date des lignes d'écritures", "Groupes de lettrage"}) {
    const auto* ph = phases.trouver(libelle);
    ASSERT_NE(ph, nullptr) << libelle;
    EXPECT_GE(ph->total, lignes) << libelle;
    EXPECT_EQ(ph->faites, ph->total) << libelle;
  }
  // The account's, the groups', the open lines': each its own phase, its own label.
  std::vector<const Phases::Phase*> index;
  for (const auto& ph : phases.vues)
    if (ph.libelle.starts_with("Création des index (ecriture_lignes")) index.push_back(&ph);
  ASSERT_EQ(index.size(), 3u);
  for (int k = 0; k < 3; ++k)
    EXPECT_EQ(index[k]->libelle, "Création des index (ecriture_lignes, " + std::to_string(k + 1) + " sur 3)");
  for (const auto* ph : index) {
    EXPECT_GE(ph->total, lignes);
    EXPECT_EQ(ph->faites, ph->total);
    EXPECT_TRUE(std::any_of(ph->comptes.begin(), ph->comptes.end(),
                            [&](int64_t n) { return n > 0 && n < ph->total / 2; }))
        << "aucun compte en cours de route";
  }
}

// The groups written a slice of lines at a time add up to those of all the lines at once, whichever
// the cut (a group across two slices, a slice with none).
TEST_P(MouvementsAnciensFichiers, LesGroupesParTranchesSontCeuxDeToutesLesLignes) {
  const auto attendus = livre_lettre();
  const int64_t dernier = c().scalaire<int64_t>("SELECT MAX(id) FROM ecriture_lignes");
  for (int64_t coupe : {int64_t{1}, dernier / 3, dernier / 2 + 1, dernier}) {
    SCOPED_TRACE(coupe);
    c().executer("DELETE FROM groupes_lettrage");
    c().executer(ajouter_groupes_lettrage_tranche(), {int64_t{1}, coupe});
    c().executer(ajouter_groupes_lettrage_tranche(), {coupe + 1, dernier});
    EXPECT_EQ(groupes(), attendus);
  }
}

// A version 18 file gets the index of an account's lines that holds what the ledgers read of
// them: a period's lines of an account are then read from the index alone.
TEST_P(MouvementsAnciensFichiers, LaVersion19CouvreLesLignesDuGrandLivre) {
  const auto a = compte("52100000"), b = compte("70100000"), od = journal("OD");
  ecriture(od, {ligne(a, 1000, 0), ligne(b, 0, 1000)});
  c().executer("DROP INDEX ix_ecriture_lignes_compte");
  c().executer("CREATE INDEX ix_ecriture_lignes_compte ON ecriture_lignes (societe_id, compte_id, date_ecriture)");
  db::fixer_version_schema(c(), 18);
  const auto sid = c().scalaire<int64_t>("SELECT societe_id FROM ecriture_lignes LIMIT 1");
  auto plan = [&] {
    std::string r;
    for (const auto& l : c().lignes("EXPLAIN QUERY PLAN SELECT date_ecriture, ordre, ecriture_id, id, debit, credit, "
                                    "piece_1, piece_2, libelle FROM ecriture_lignes WHERE societe_id = ? AND "
                                    "compte_id = ? AND date_ecriture BETWEEN ? AND ?",
                                    {sid, a, std::string("2024-01-01"), std::string("2024-12-31")}))
      r += l.get<std::string>(3) + "\n";
    return r;
  };
  EXPECT_EQ(plan().find("COVERING INDEX"), std::string::npos) << plan();
  EXPECT_EQ(migrer_base_societe(c(), ""), 18);
  EXPECT_EQ(db::version_schema(c()), APP_DB_VERSION_SOCIETE);
  EXPECT_NE(plan().find("USING COVERING INDEX ix_ecriture_lignes_compte"), std::string::npos) << plan();
  EXPECT_EQ(c().scalaire<int64_t>("SELECT COUNT(*) FROM ecriture_lignes INDEXED BY ix_ecriture_lignes_compte "
                                  "WHERE societe_id = ? AND compte_id = ?", {sid, a}),
            1);
}

// A version 5 file whose days went wrong (a row off, one missing, one in excess) and that holds
// every form of entry: lines, the simple form, both at once, a line without amounts.
class MouvementsVersion5 : public MouvementsAnciensFichiers {
 protected:
  int64_t a = 0, b = 0, od = 0, bq = 0, juste = 0;

  int64_t ecrire(int64_t j, std::vector<EcritureLigne> lignes, year_month_day date) {
    auto e = nouvelle_ecriture(j);
    e.date_ecriture = date;
    EXPECT_TRUE(creer_ecriture(c(), p, e, lignes).ok);
    return e.id;
  }

  void SetUp() override {
    MouvementsAnciensFichiers::SetUp();
    if (IsSkipped()) return;
    a = compte("52100000"), b = compte("70100000"), od = journal("OD"), bq = journal("BQ");
    ecrire(od, {ligne(a, 1000, 0), ligne(b, 0, 1000)}, 2024y / 3 / 15);
    ecrire(bq, {ligne(a, 300, 0), ligne(b, 0, 300)}, 2024y / 3 / 31);
    ecriture_simple(od, a, b, 250);
    const auto mixte = ecrire(od, {ligne(a, 40, 0), ligne(b, 0, 40)}, 2024y / 2 / 1);
    c().executer("UPDATE ecritures SET compte_debit_id = ?, montant = 7 WHERE id = ?", {a, mixte});
    c().executer("UPDATE ecriture_lignes SET debit = NULL WHERE ecriture_id = ? AND compte_id = ?", {mixte, a});
    const auto a2 = compte("52100000", p2);
    c().executer("INSERT INTO journaux (societe_id, code, libelle, type_journal) VALUES (2, 'OD', 'OD', 'operations_diverses')");
    c().executer("INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, compte_debit_id, "
                 "montant) VALUES (2, ?, (SELECT id FROM journaux WHERE societe_id = 2), '2024-01-15', 'S', ?, 90)",
                 {exercice(2), a2});
    en_version_5();
    c().executer("UPDATE mouvements_journaliers SET debit = debit + 1 WHERE societe_id = 1 AND compte_id = ? AND "
                 "date_mouvement = '2024-03-31'", {a});
    c().executer("DELETE FROM mouvements_journaliers WHERE societe_id = 1 AND journal_id = ? AND compte_id = ? AND "
                 "date_mouvement = '2024-02-01'", {od, b});
    c().executer("INSERT INTO mouvements_journaliers (societe_id, exercice_id, journal_id, compte_id, date_mouvement, "
                 "debit, credit, nb_lignes) VALUES (1, ?, ?, ?, '2024-06-30', 5, 0, 1)", {exercice(), od, a});
    juste = c().scalaire<int64_t>("SELECT id FROM mouvements_journaliers WHERE societe_id = 1 AND "
                                  "journal_id = ? AND date_mouvement = '2024-03-31' AND compte_id = ?", {bq, b});
  }

  // Nor the months, nor the entry counts and simple sums of later versions: the rebuild of the
  // movements fills them all, and no later step of the same migration reads the books again.
  void en_version_5() {
    for (auto t : {"mouvements_mensuels", "ecritures_journalieres", "mouvements_simples"})
      c().executer(std::string("DROP TABLE ") + t);
    for (auto t : {"trg_mois_ins", "trg_mois_maj", "trg_mois_cle", "trg_mois_sup", "trg_som_ecritures_ins",
                   "trg_som_ecritures_maj", "trg_som_ecritures_sup"})
      c().executer(std::string("DROP TRIGGER ") + t);
    db::fixer_version_schema(c(), 5);
  }

  std::string chemin() const { return (bd_->dossier() / "base.db").string(); }

  // The migration reads the books once and leaves every summary equal to them, telling its
  // phases; the rows that were right are not rewritten; the other société's rows are left right.
  void verifier_migration(const Phases& phases, int64_t lignes) {
    EXPECT_EQ(db::version_schema(c()), APP_DB_VERSION_SOCIETE);
    EXPECT_EQ(ecarts_mouvements(c(), 1), std::vector<std::string>{});
    EXPECT_EQ(ecarts_mouvements(c(), 2), std::vector<std::string>{});
    EXPECT_EQ(c().scalaire<int64_t>("SELECT COUNT(*) FROM mouvements_journaliers WHERE id = ? AND credit = 300", {juste}), 1);
    const auto* calcul = phases.trouver("Calcul des mouvements depuis les lignes d'écriture");
    ASSERT_NE(calcul, nullptr);
    EXPECT_EQ(calcul->total, lignes);
    EXPECT_EQ(calcul->faites, lignes);
    EXPECT_NE(phases.trouver("Numérotation des écritures"), nullptr);
    EXPECT_EQ(std::count_if(phases.vues.begin(), phases.vues.end(),
                            [](const Phases::Phase& v) { return v.libelle.starts_with("Calcul des totaux des écritures"); }),
              2);  // once per société
    // The triggers are back for what is written next.
    ecrire(od, {ligne(a, 7, 0), ligne(b, 0, 7)}, 2024y / 3 / 31);
    EXPECT_EQ(ecarts_mouvements(c(), 1), std::vector<std::string>{});
  }
};

TEST_P(MouvementsVersion5, LaMigrationRendLesResumesEgauxAuxLignes) {
  Phases phases;
  EXPECT_EQ(migrer_base_societe(c(), "", phases), 5);
  verifier_migration(phases, 6);
  const auto* jours = phases.trouver("Écriture des mouvements journaliers");
  ASSERT_NE(jours, nullptr);
  EXPECT_EQ(jours->total, 3);
}

// Opened by its path, as the program opens it, the file's lines are read on a second connection
// while the entries are read on the migrating one: the same summaries. A migration begun inside a
// transaction of the caller's that wrote a line reads everything on the caller's connection, the
// only one that sees that line.
TEST_P(MouvementsVersion5, ParSonCheminLesLignesSeLisentSurUneSecondeConnexion) {
  for (bool dans_la_transaction : {false, true}) {
    SCOPED_TRACE(dans_la_transaction ? "dans la transaction de l'appelant" : "seule");
    if (dans_la_transaction) {  // the same file brought back to version 5 for a second migration
      en_version_5();
      c().commencer();
      ecrire(od, {ligne(a, 11, 0), ligne(b, 0, 11)}, 2024y / 5 / 2);
    }
    const auto ouvertures = db::ouvertures_sqlite();
    Phases phases;
    EXPECT_EQ(migrer_base_societe(c(), chemin(), phases), 5);
    EXPECT_EQ(db::ouvertures_sqlite() - ouvertures, dans_la_transaction ? 0u : 1u);
    if (dans_la_transaction) c().valider();
    verifier_migration(phases, dans_la_transaction ? 10 : 6);
  }
}

// Rebuilt in bulk (the other indexes dropped while the rows are written), the table keeps every
// declared index.
TEST_P(MouvementsAnciensFichiers, UneReconstructionEnMasseRefaitLesIndex) {
  const auto od = journal("OD");
  c().executer("CREATE TEMP TABLE cs (k INTEGER PRIMARY KEY, id INTEGER)");
  for (int i = 0; i < 60; ++i) c().executer("INSERT INTO cs VALUES (?, ?)", {i, compte("6" + std::to_string(1000000 + i))});
  c().commencer();
  // 30 entries a day of two lines, each day's on 60 accounts: 21 960 days to write.
  c().executer("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 10979) "
               "INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, montant) "
               "SELECT 1, ?, ?, date('2024-01-01', '+' || (i / 30) || ' days'), 'E', 100 FROM n",
               {exercice(), od});
  for (int cote : {0, 1})
    c().executer("INSERT INTO ecriture_lignes (societe_id, ecriture_id, compte_id, libelle, debit, credit) "
                 "SELECT 1, id, (SELECT id FROM cs WHERE k = (e.id % 30) * 2 + ?), 'L', ?, ? FROM ecritures e "
                 "WHERE societe_id = 1",
                 {cote, cote ? 0 : 100, cote ? 100 : 0});
  c().valider();
  c().executer("DELETE FROM mouvements_journaliers");
  const auto index_avant = c().scalaire<int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index'");
  reconstruire_mouvements(c(), 1);
  EXPECT_EQ(c().scalaire<int64_t>("SELECT COUNT(*) FROM mouvements_journaliers"), 366 * 60);
  EXPECT_EQ(c().scalaire<int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index'"), index_avant);
  EXPECT_EQ(ecarts_mouvements(c(), 1), std::vector<std::string>{});
}

// A file of version 4 indexed every line's lettering code and every entry's two accounts, empty
// or not: the migration keeps only the rows with a value, and the lookups still go through them.
TEST_P(MouvementsAnciensFichiers, LaMigrationRestreintLesIndexAuxValeursPresentes) {
  const auto a = compte("41100000"), b = compte("70100000"), od = journal("OD");
  auto lettree = ligne(a, 300, 0);
  lettree.lettrage = "A1";
  ecriture(od, {lettree, ligne(b, 0, 300)});
  ecriture(od, {ligne(a, 40, 0), ligne(b, 0, 40)});
  ecriture_simple(od, a, b, 250);
  for (auto [nom, table, col] : {std::tuple{"ix_ecriture_lignes_lettrage", "ecriture_lignes", "lettrage"},
                                 {"ix_ecritures_compte_debit", "ecritures", "compte_debit_id, date_ecriture"},
                                 {"ix_ecritures_compte_credit", "ecritures", "compte_credit_id, date_ecriture"}}) {
    c().executer(std::string("DROP INDEX ") + nom);
    c().executer(std::string("CREATE INDEX ") + nom + " ON " + table + " (" + col + ")");
  }
  db::fixer_version_schema(c(), 4);

  EXPECT_EQ(migrer_base_societe(c(), ""), 4);
  EXPECT_EQ(db::version_schema(c()), APP_DB_VERSION_SOCIETE);
  auto plan = [&](const std::string& sql) {
    std::string r;
    for (const auto& l : c().lignes("EXPLAIN QUERY PLAN " + sql, {a, a})) r += l.get<std::string>(3) + "\n";
    return r;
  };
  struct Cas {
    const char* index;
    std::string requete;
    int64_t attendu;
  };
  for (const auto& cas : std::vector<Cas>{
           {"ix_ecriture_lignes_lettrage", "SELECT COUNT(*) FROM ecriture_lignes WHERE lettrage IN ('A1', 'A1*') AND ? = ?", 1},
           {"ix_ecriture_lignes_lettrage", "SELECT COUNT(*) FROM ecriture_lignes WHERE lettrage IS NOT NULL AND ? = ?", 1},
           {"ix_ecritures_compte_debit", "SELECT COALESCE(SUM(montant), 0) FROM ecritures WHERE compte_debit_id = ? AND ? > 0", 250},
           {"ix_ecritures_compte_credit", "SELECT COUNT(*) FROM ecritures WHERE compte_debit_id = ? OR compte_credit_id = ?", 1}}) {
    const auto sql = c().scalaire<std::string>("SELECT sql FROM sqlite_master WHERE name = ?", {std::string(cas.index)});
    EXPECT_NE(sql.find("IS NOT NULL"), std::string::npos) << sql;
    EXPECT_NE(plan(cas.requete).find(cas.index), std::string::npos) << cas.requete << "\n" << plan(cas.requete);
    EXPECT_EQ(c().scalaire<int64_t>(cas.requete, {a, a}), cas.attendu) << cas.requete;
  }
  // Empty values are left out of the index, not out of the results.
  EXPECT_EQ(c().scalaire<int64_t>("SELECT COUNT(*) FROM ecriture_lignes WHERE lettrage IS NULL"), 3);
}

INSTANTIATE_TEST_SUITE_P(Dialectes, MouvementsAnciensFichiers, ::testing::Values(db::Dialecte::SQLite),
                         db::test::nom_dialecte);
INSTANTIATE_TEST_SUITE_P(Dialectes, MouvementsVersion5, ::testing::Values(db::Dialecte::SQLite), db::test::nom_dialecte);

}  // namespace
}  // namespace sorvane::test_societe
