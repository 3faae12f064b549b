// Fiscal years of a société: the year of a date, entry-date limits, relative labels, the
// earlier year to create, and the starting material of a new société.
#include "app/socle/constants.hpp"
#include "app/comptabilite/exercices.hpp"
#include "tests/app/comptabilite/outils_comptabilite.hpp"

namespace sorvane::test_societe {
namespace {

class Exercices : public LivresSociete {
protected:
  void fixer_creation(std::optional<year_month_day> d) {
    c().executer("UPDATE societes SET date_creation = ? WHERE id = 1", {d});
  }
  Societe societe() { return *db::charger<Societe>(c(), p, 1); }
};

TEST_P(Exercices, ExerciceDUneDateEtRefus) {
  // 2024 (fixture, open), 2023 closed, a gap in January 2025, 2025 from February.
  exercice_de("2023", 2023y / 1 / 1, 2023y / 12 / 31, true);
  const auto ex25 = exercice_de("2025", 2025y / 2 / 1, 2025y / 12 / 31);
  EXPECT_EQ(exercice_pour_date(c(), 1, 2024y / 1 / 1)->id, exercice());
  EXPECT_EQ(exercice_pour_date(c(), 1, 2024y / 12 / 31)->id, exercice());
  EXPECT_EQ(exercice_pour_date(c(), 1, 2025y / 3 / 1)->id, ex25);
  EXPECT_TRUE(exercice_pour_date(c(), 1, 2023y / 6 / 1));  // closed years are found too
  EXPECT_FALSE(exercice_pour_date(c(), 1, 2025y / 1 / 15));
  EXPECT_FALSE(exercice_pour_date(c(), 2, 2025y / 3 / 1));  // another société's years never answer

  auto ouvert = exercice_ouvert_pour_date(c(), 1, 2025y / 3 / 1);
  EXPECT_EQ(ouvert.exercice->id, ex25);
  EXPECT_FALSE(ouvert.erreur);
  auto trou = exercice_ouvert_pour_date(c(), 1, 2025y / 1 / 5);
  EXPECT_FALSE(trou.exercice);
  EXPECT_EQ(trou.erreur, "la date 05/01/2025 ne correspond à la période d'aucun exercice existant pour cette société");
  auto clos = exercice_ouvert_pour_date(c(), 1, 2023y / 1 / 1);
  EXPECT_EQ(clos.erreur,
            "la date 01/01/2023 correspond à l'exercice 2023, qui est clôturé -- aucune écriture ne peut plus y "
            "être ajoutée");

  // Overlapping years: the one that starts first, whatever the insertion order.
  const auto large = exercice_de("2026-2027", 2026y / 1 / 1, 2027y / 12 / 31);
  exercice_de("2026", 2026y / 6 / 1, 2026y / 12 / 31);
  EXPECT_EQ(exercice_pour_date(c(), 1, 2026y / 7 / 1)->id, large);
  c().executer("UPDATE exercices SET date_debut = ? WHERE id = ?", {2026y / 7 / 1, large});
  EXPECT_NE(exercice_pour_date(c(), 1, 2026y / 7 / 1)->id, large);
}

TEST_P(Exercices, BornesDePeriode) {
  auto ex = *db::charger<Exercice>(c(), p, exercice());
  using P = std::pair<year_month_day, year_month_day>;
  EXPECT_EQ(bornes_periode(ex), P(2024y / 1 / 1, 2024y / 12 / 31));
  EXPECT_EQ(bornes_periode(ex, 2023y / 6 / 1, 2025y / 6 / 1), P(2024y / 1 / 1, 2024y / 12 / 31));
  EXPECT_EQ(bornes_periode(ex, 2024y / 3 / 1, 2024y / 4 / 30), P(2024y / 3 / 1, 2024y / 4 / 30));
  EXPECT_EQ(bornes_periode(ex, 2025y / 2 / 1, std::nullopt), P(2025y / 2 / 1, 2024y / 12 / 31));
}

// The refusal names the field and the page where it is changed (made a link by the layout).
const std::string AVANT_CREATION =
    "Impossible de saisir à cette date : elle est antérieure à la date de création de la société (01/02/2024). Si "
    "cette date est fausse, changez le champ « Date de création » dans Modifier la société.";

TEST_P(Exercices, DatesDeSaisieAutorisees) {
  exercice_de("2023", 2023y / 1 / 1, 2023y / 12 / 31, true);
  // Without a creation date only the fiscal years decide.
  EXPECT_TRUE(verifier_date_saisie_autorisee(c(), 1, 2024y / 2 / 1).ok);
  fixer_creation(2024y / 2 / 1);
  struct Cas {
    year_month_day date;
    bool ok;
    std::string message;
  };
  const Cas cas[] = {
      {2024y / 2 / 1, true, ""},
      {2024y / 1 / 31, false,
       AVANT_CREATION},
      // Before creation and in a closed year: the creation message only.
      {2023y / 5 / 1, false, AVANT_CREATION},
      {2025y / 1 / 1, false,
       "Impossible de saisir à cette date : la date 01/01/2025 ne correspond à la période d'aucun exercice existant "
       "pour cette société."},
  };
  for (const auto& k : cas) {
    auto r = verifier_date_saisie_autorisee(c(), 1, k.date);
    EXPECT_EQ(r.ok, k.ok) << date_fr(k.date);
    EXPECT_EQ(r.message, k.message);
  }
  fixer_creation(2022y / 1 / 1);
  EXPECT_EQ(verifier_date_saisie_autorisee(c(), 1, 2023y / 5 / 1).message,
            "Impossible de saisir à cette date : la date 01/05/2023 correspond à l'exercice 2023, qui est clôturé "
            "-- aucune écriture ne peut plus y être ajoutée.");
  // An open year earlier than a closed one still accepts entries.
  exercice_de("2022", 2022y / 1 / 1, 2022y / 12 / 31);
  EXPECT_TRUE(verifier_date_saisie_autorisee(c(), 1, 2022y / 6 / 1).ok);
}

TEST_P(Exercices, DateMinimaleDeSaisie) {
  const year_month_day aujourdhui = 2030y / 5 / 17;
  EXPECT_EQ(get_date_cloture_max(c(), 1), std::nullopt);
  // No creation date: the oldest year's start, never today (which would refuse the books kept).
  EXPECT_EQ(get_date_min_saisie(c(), 1, aujourdhui), 2024y / 1 / 1);
  exercice_de("2021", 2021y / 1 / 1, 2021y / 12 / 31);
  EXPECT_EQ(get_date_min_saisie(c(), 1, aujourdhui), 2021y / 1 / 1);
  c().executer("UPDATE exercices SET est_cloture = ? WHERE id = ?", {true, exercice()});
  exercice_de("2022", 2022y / 1 / 1, 2022y / 12 / 31, true);
  exercice_de("2025", 2025y / 1 / 1, 2025y / 12 / 31, false, true);  // active, open: does not count
  EXPECT_EQ(get_date_cloture_max(c(), 1), 2024y / 12 / 31);
  EXPECT_EQ(get_date_min_saisie(c(), 1, aujourdhui), 2025y / 1 / 1);  // the day after the last closed year
  fixer_creation(2023y / 3 / 15);
  EXPECT_EQ(get_date_min_saisie(c(), 1, aujourdhui), 2025y / 1 / 1);
  fixer_creation(2025y / 6 / 1);
  EXPECT_EQ(get_date_min_saisie(c(), 1, aujourdhui), 2025y / 6 / 1);
  fixer_creation(std::nullopt);
  c().executer("DELETE FROM exercices WHERE societe_id = 1");
  EXPECT_EQ(get_date_min_saisie(c(), 1, aujourdhui), aujourdhui);  // no year at all
}

TEST_P(Exercices, LibellesRelatifs) {
  // The fixture's 2024 year is active; 2022 and 2025 are not.
  const auto ex22 = exercice_de("2022", 2022y / 1 / 1, 2022y / 12 / 31);
  const auto ex25 = exercice_de("2025", 2025y / 1 / 1, 2025y / 12 / 31);
  // Read from the database, or from the years a page already holds (latest first): the same.
  auto lire = [&] {
    auto labels = get_labels_exercices(c(), 1);
    EXPECT_EQ(labels_exercices(db::lister<Exercice>(c(), p, "", {}, "date_debut DESC, id DESC")), labels);
    return labels;
  };
  auto labels = lire();
  EXPECT_EQ(labels, (std::map<std::int64_t, std::string>{{ex22, "N-1"}, {exercice(), "N"}, {ex25, "N+1"}}));
  EXPECT_EQ(get_exercice_label(ex25, labels), "N+1");
  EXPECT_EQ(get_exercice_label(12345, labels), "?");

  c().executer("UPDATE exercices SET est_actif = ? WHERE societe_id = 1", {false});
  labels = lire();
  EXPECT_EQ(labels[ex25], "N");
  EXPECT_EQ(labels[ex22], "N-2");
  c().executer("UPDATE exercices SET est_actif = ? WHERE id IN (?, ?)", {true, exercice(), ex25});
  labels = lire();
  EXPECT_EQ(labels[exercice()], "N");
  EXPECT_EQ(labels[ex25], "N+1");
  EXPECT_TRUE(get_labels_exercices(c(), 77).empty());
  EXPECT_TRUE(labels_exercices({}).empty());
}

TEST_P(Exercices, ExerciceAnterieurACreer) {
  using Options = std::vector<std::pair<year_month_day, std::string>>;
  struct Cas {
    year_month_day debut_ancien;
    std::optional<year_month_day> creation;
    std::optional<year_month_day> debut, fin;
    bool dernier;
    Options options;
  };
  const Cas cas[] = {
      {2024y / 1 / 1, 2020y / 1 / 1, 2023y / 1 / 1, 2023y / 12 / 31, false, {}},
      {2024y / 1 / 1, 2022y / 1 / 1, 2023y / 1 / 1, 2023y / 12 / 31, true,
       {{2023y / 12 / 31, "Exercice de 12 mois (01/01/2023 → 31/12/2023)"},
        {2023y / 12 / 31, "Premier exercice étendu de 24 mois (01/01/2022 → 31/12/2023)"}}},
      {2024y / 1 / 1, 2021y / 12 / 15, 2023y / 1 / 1, 2023y / 12 / 31, true,
       {{2023y / 12 / 31, "Exercice de 12 mois (01/01/2023 → 31/12/2023)"},
        {2023y / 12 / 31, "Premier exercice étendu de 24 mois (15/12/2021 → 31/12/2023)"}}},
      {2024y / 1 / 1, 2021y / 6 / 15, 2023y / 1 / 1, 2023y / 12 / 31, false, {}},
      {2024y / 1 / 1, 2023y / 6 / 15, 2023y / 6 / 15, 2023y / 12 / 31, true,
       {{2023y / 12 / 31, "Premier exercice (15/06/2023 → 31/12/2023)"}}},
      {2024y / 1 / 15, 2022y / 1 / 20, 2023y / 1 / 15, 2024y / 1 / 14, true,
       {{2024y / 1 / 14, "Exercice de 12 mois (15/01/2023 → 14/01/2024)"},
        {2024y / 1 / 14, "Premier exercice étendu de 23 mois (20/01/2022 → 14/01/2024)"}}},
      {2024y / 2 / 29, 2010y / 1 / 1, 2023y / 2 / 28, 2024y / 2 / 28, false, {}},
      // No creation date: twelve months, never the last one (nothing limits earlier years).
      {2024y / 1 / 1, std::nullopt, 2023y / 1 / 1, 2023y / 12 / 31, false, {}},
      {2024y / 7 / 1, std::nullopt, 2023y / 7 / 1, 2024y / 6 / 30, false, {}},
      // Created on or after the oldest start: nothing to propose.
      {2024y / 1 / 1, 2024y / 1 / 1, std::nullopt, std::nullopt, false, {}},
      {2024y / 1 / 1, 2024y / 3 / 1, std::nullopt, std::nullopt, false, {}},
  };
  for (const auto& k : cas) {
    c().executer("UPDATE exercices SET date_debut = ? WHERE id = ?", {k.debut_ancien, exercice()});
    fixer_creation(k.creation);
    auto r = calculer_periode_n_moins_1(c(), societe());
    const std::string quoi = date_fr(k.debut_ancien) + (k.creation ? " créée " + date_fr(*k.creation) : "");
    EXPECT_EQ(r.date_debut, k.debut) << quoi;
    EXPECT_EQ(r.date_fin, k.fin) << quoi;
    EXPECT_EQ(r.est_dernier, k.dernier) << quoi;
    EXPECT_EQ(r.options_cloture, k.options) << quoi;
  }
  c().executer("DELETE FROM exercices WHERE societe_id = 1");
  fixer_creation(2020y / 1 / 1);
  EXPECT_FALSE(calculer_periode_n_moins_1(c(), societe()).date_debut);
}

// ---------------------------------------------------------------- a new société

TEST_P(Exercices, PlanComptableEtJournauxDeBase) {
  // An account already there under another label keeps it; an inactive journal stays inactive.
  Compte existant;
  existant.numero = "41100000";
  existant.libelle = "Clients maison";
  existant.type_compte = "Passif";
  db::inserer(c(), p, existant);
  Journal od;
  od.code = "OD";
  od.libelle = "Divers";
  od.est_actif = false;
  db::inserer(c(), p, od);

  init_plan_comptable(c(), 1);
  init_journaux(c(), 1);
  EXPECT_FALSE(c().en_transaction());
  EXPECT_EQ(nombre("comptes", "societe_id = 1"), static_cast<int64_t>(PLAN_COMPTABLE_BASE.size()));
  EXPECT_EQ(nombre("comptes", "societe_id = 2"), 0);
  EXPECT_EQ(nombre("comptes", "societe_id = 1 AND allow_auxiliary = ?", {true}), 98);  // 99 less the existing 411
  EXPECT_EQ(nombre("comptes", "is_auxiliary = ? OR est_actif = ?", {true, false}), 0);
  auto client = db::premier<Compte>(c(), p, "numero = ?", {"41100000"});
  EXPECT_EQ(client->libelle, "Clients maison");
  EXPECT_EQ(client->type_compte, "Passif");
  auto pca = db::premier<Compte>(c(), p, "numero = ?", {"47700000"});
  EXPECT_EQ(pca->cycle, "autres_comptes");  // the chart's own cycle, not the prefix rule's
  EXPECT_EQ(pca->type_compte, "Passif");
  for (auto [numero, aux] : {std::pair{"40100000", true}, {"44100000", true}, {"47100000", true}, {"48100000", false},
                             {"49000000", false}, {"10100000", false}, {"52100000", false}})
    EXPECT_EQ(db::premier<Compte>(c(), p, "numero = ?", {numero})->allow_auxiliary, aux) << numero;

  auto journaux = db::lister<Journal>(c(), p, {}, {}, "id");
  ASSERT_EQ(journaux.size(), 6u);
  EXPECT_EQ(journaux[0].code, "OD");
  EXPECT_EQ(journaux[0].est_actif, false);
  for (std::size_t i = 1; i < 6; ++i) EXPECT_FALSE(journaux[i].compte_id);
  EXPECT_EQ(journaux[3].code, "BNK");
  EXPECT_EQ(journaux[3].type_journal, "banque");
  EXPECT_EQ(journaux[5].libelle, "Journal Général");

  // Run again: nothing more, and still committed.
  c().commencer();
  init_plan_comptable(c(), 1);
  EXPECT_FALSE(c().en_transaction());
  init_journaux(c(), 1);
  EXPECT_EQ(nombre("comptes"), static_cast<int64_t>(PLAN_COMPTABLE_BASE.size()));
  EXPECT_EQ(nombre("journaux"), 6);
}

TEST_P(Exercices, PremierExercice) {
  struct Cas {
    int mois, jour;
    std::optional<year_month_day> creation;
    year_month_day debut, fin;
    std::string code;
  };
  const Cas cas[] = {
      {12, 31, 2024y / 3 / 15, 2024y / 3 / 15, 2024y / 12 / 31, "2024"},
      {6, 30, 2024y / 9 / 15, 2024y / 9 / 15, 2025y / 6 / 30, "2024-2025"},
      {6, 30, 2024y / 6 / 30, 2024y / 6 / 30, 2024y / 6 / 30, "2024"},
      {6, 30, std::nullopt, 2030y / 1 / 1, 2030y / 6 / 30, "2030"},
      {2, 31, 2025y / 3 / 1, 2025y / 3 / 1, 2026y / 2 / 28, "2025-2026"},
  };
  for (const auto& k : cas) {
    c().executer("DELETE FROM exercices WHERE societe_id = 1");
    c().executer("UPDATE societes SET mois_cloture_exercice = ?, date_cloture_exercice = ?, date_creation = ? WHERE id = 1",
                 {k.mois, k.jour, k.creation});
    creer_exercices(c(), societe(), 2030y / 4 / 9);
    auto ex = db::lister<Exercice>(c(), p);
    ASSERT_EQ(ex.size(), 1u) << k.code;
    EXPECT_EQ(ex[0].date_debut, k.debut);
    EXPECT_EQ(ex[0].date_fin, k.fin);
    EXPECT_EQ(ex[0].code, k.code);
    EXPECT_EQ(ex[0].est_actif, true);
    EXPECT_EQ(ex[0].est_cloture, false);
  }
  // A société that has a fiscal year gets nothing more.
  creer_exercices(c(), societe(), 2030y / 4 / 9);
  EXPECT_EQ(nombre("exercices", "societe_id = 1"), 1);
  // A closing month that gives no date is refused before anything is written.
  c().executer("DELETE FROM exercices WHERE societe_id = 1");
  c().executer("UPDATE societes SET mois_cloture_exercice = 13 WHERE id = 1");
  EXPECT_THROW(creer_exercices(c(), societe(), 2030y / 4 / 9), std::invalid_argument);
  EXPECT_EQ(nombre("exercices", "societe_id = 1"), 0);
}

SORVANE_SUR_LES_DEUX_BASES(Exercices);

}  // namespace
}  // namespace sorvane::test_societe
