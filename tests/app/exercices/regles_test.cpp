// The rules of a société's fiscal years and the operations that add, move and delete them; the
// monthly grid; on both databases.
#include "app/db/mapper.hpp"
#include "app/comptabilite/regles_exercices.hpp"
#include "app/comptabilite/tableau_societe.hpp"
#include "app/comptabilite/exercices.hpp"
#include "app/etats/bilan.hpp"
#include "tests/app/comptabilite/outils_comptabilite.hpp"

using namespace sorvane;
using namespace sorvane::test_societe;

namespace {

// Rebuilds the years of société 1 for each case, calls one operation on fiscal years and compares
// its message and the stored periods with the expected ones. annees replaces the years and fills
// ids, societe rewrites the closing date and the creation date, and annee and periode read a year
// back by its rank in that list. A case therefore sets the years first and then passes a société
// loaded afresh to the operation. The last tests use the same books for the monthly grid and for
// the treasury, which is compared with the balance sheet's.
class ReglesExercices : public LivresSociete {
 protected:
  // Société 1 with only the years given (code computed), the first marked active.
  void annees(std::vector<std::pair<year_month_day, year_month_day>> periodes, int actif = 0,
              std::set<int> clotures = {}) {
    // Starts from no year at all, so the cases of a loop do not see each other's. The tests call
    // this before they write entries, because an entry holds the id of its year.
    c().executer("DELETE FROM exercices WHERE societe_id = 1");
    ids.clear();
    // ids follows the order of periodes, and actif and clotures are ranks in that same list, not
    // database ids. The active and closed marks are independent: a year can carry both.
    for (std::size_t i = 0; i < periodes.size(); ++i)
      ids.push_back(exercice_de(code_exercice(periodes[i].first, periodes[i].second), periodes[i].first,
                                periodes[i].second, clotures.count(static_cast<int>(i)) > 0,
                                static_cast<int>(i) == actif));
  }
  // Writes all three columns at each call, so an argument left out is reset: societe() alone
  // clears the creation date. The closing day is stored as given, even 31 for June or February,
  // and the tested code must bring it back to a real date.
  Societe societe(int mois = 12, int jour = 31, std::optional<year_month_day> creation = std::nullopt) {
    c().executer("UPDATE societes SET mois_cloture_exercice = ?, date_cloture_exercice = ?, date_creation = ? WHERE id = 1",
                 {mois, jour, creation ? db::Valeur(*creation) : db::Valeur()});
    return *db::charger<Societe>(c(), p, 1);
  }
  // Takes a rank in ids and loads the row again, so it shows the effect of the last operation. The
  // year must still exist.
  Exercice annee(int i) { return *db::charger<Exercice>(c(), p, ids[i]); }
  // Gives the period and the code in one text, such as "01/07/2024-30/06/2025 2024-2025", so that
  // a wrong date and a stale code both fail the same comparison.
  std::string periode(int i) {
    auto e = annee(i);
    return date_fr(e.date_debut) + "-" + date_fr(e.date_fin) + " " + e.code;
  }
  std::vector<int64_t> ids;
};

TEST_P(ReglesExercices, OuvertureEtAnneeVide) {
  int64_t an = journal("AN");
  // The code differs from the other journal's by case alone: an entry here must not pass for an
  // opening entry.
  int64_t minuscule = journal("an");
  EXPECT_FALSE(has_an(c(), 1));
  saisir(minuscule, exercice(), 2024y / 1 / 1, {ligne(compte("521"), 100, 0), ligne(compte("101"), 0, 100)});
  EXPECT_FALSE(has_an(c(), 1));
  auto e = saisir(an, exercice(), 2024y / 1 / 1, {ligne(compte("411"), 100, 0), ligne(compte("701"), 0, 100)});
  ImportBatch b;
  b.type_import = "ecritures";
  db::inserer(c(), p, b);
  // Marks the entry as imported. An opening entry counts whether it was generated or came from an
  // import.
  c().executer("UPDATE ecritures SET import_batch_id = ? WHERE id = ?", {b.id, e.id});
  EXPECT_TRUE(has_an(c(), 1));
  EXPECT_FALSE(has_an(c(), 2));

  // A year with review rows but no entry is empty; deleting it takes them and detaches its batch.
  int64_t vide = exercice_de("2025", 2025y / 1 / 1, 2025y / 12 / 31);
  c().executer("INSERT INTO revision_comments (societe_id, exercice_id, compte_id, commentaire) VALUES (1, ?, ?, 'x')",
               {vide, compte("601")});
  // The batch now points at the year about to be deleted. It must outlive that year with an empty
  // exercice_id, while the review comment goes with it.
  c().executer("UPDATE import_batches SET exercice_id = ? WHERE id = ?", {vide, b.id});
  auto x = *db::charger<Exercice>(c(), p, vide);
  EXPECT_TRUE(exercice_est_vide(c(), x));
  EXPECT_FALSE(exercice_est_vide(c(), *db::charger<Exercice>(c(), p, exercice())));
  auto r = supprimer_exercice(c(), 1, x);
  EXPECT_EQ(r.message, "Exercice 2025 supprimé.");
  EXPECT_EQ(nombre("revision_comments"), 0);
  EXPECT_EQ(nombre("import_batches", "id = ? AND exercice_id IS NULL", {b.id}), 1);
  auto refus = supprimer_exercice(c(), 1, *db::charger<Exercice>(c(), p, exercice()));
  // The two entries are those of the journals "an" and "AN": the count takes no account of the
  // journal.
  EXPECT_EQ(refus.message, "Impossible de supprimer l'exercice 2024-2024 : 2 écriture(s) y sont déjà comptabilisée(s).");
}

TEST_P(ReglesExercices, SuppressionEtPromotion) {
  annees({{2023y / 1 / 1, 2023y / 12 / 31}, {2024y / 1 / 1, 2024y / 12 / 31}, {2025y / 1 / 1, 2025y / 12 / 31}}, 1, {0});
  // 2024 is the active year. Its place goes to 2025, which is open, and not to 2023, which is
  // closed.
  EXPECT_EQ(supprimer_exercice(c(), 1, annee(1)).message, "Exercice 2024 supprimé.");
  EXPECT_TRUE(annee(2).est_actif.value());
  EXPECT_FALSE(annee(0).est_actif.value());
  // Every remaining year closed: the latest becomes N all the same, and stays closed.
  c().executer("UPDATE exercices SET est_cloture = ?, est_actif = ? WHERE societe_id = 1", {true, false});
  // Called directly, in a state set by hand where no year is active and none is open.
  promouvoir_nouvel_actif(c(), 1);
  EXPECT_TRUE(annee(2).est_actif.value() && annee(2).est_cloture.value());
  // The year belongs to société 1 but the deletion is asked for société 2. Nothing is removed, as
  // the next line can still load the same year.
  EXPECT_EQ(supprimer_exercice(c(), 2, annee(0)).message, "Exercice invalide.");
  supprimer_exercice(c(), 1, annee(0));
  auto r = supprimer_exercice(c(), 1, annee(2));
  // The last year may be deleted; the category changes to a warning because the société is left
  // with none.
  EXPECT_EQ(r.categorie, "warning");
  EXPECT_EQ(r.message,
            "Exercice 2025 supprimé. Il n'y a plus aucun exercice sur cette société : définissez le premier "
            "exercice ci-dessous pour continuer.");
}

TEST_P(ReglesExercices, RecalculApresChangementDeCloture) {
  struct Cas {
    const char* nom;
    std::vector<std::pair<year_month_day, year_month_day>> periodes;
    // A rank in periodes, like the closed ones below. It tells which year is N, and so where
    // "depuis_n" starts.
    int actif;
    std::set<int> clotures;
    int mois, jour;
    // "depuis_n" leaves the years before the active one as they are, while "tous" starts from the
    // first.
    const char* scope;
    std::vector<std::string> attendu;  // empty: refused
  };
  const auto an = [](int a) { return std::make_pair(year{a} / 1 / 1, year{a} / 12 / 31); };
  // The first year treated keeps its start and ends on the new closing date; the next starts the
  // day after. Closing on 30 June, 2024 becomes 01/01/2024-30/06/2024, then 01/07/2024-30/06/2025,
  // coded 2024-2025 since it spans two calendar years. A day too large for the month falls on its
  // last day: 31 in February gives 28/02/2027, then 29/02/2028. A closed year is left alone, and
  // the year after it starts again from its own date instead of following the chain.
  const std::vector<Cas> cas = {
      {"30 juin depuis N", {an(2024), an(2025)}, 0, {}, 6, 31, "depuis_n",
       {"01/01/2024-30/06/2024 2024", "01/07/2024-30/06/2025 2024-2025"}},
      {"N-1 gardé depuis N", {an(2023), an(2024), an(2025)}, 1, {}, 6, 30, "depuis_n",
       {"01/01/2023-31/12/2023 2023", "01/01/2024-30/06/2024 2024", "01/07/2024-30/06/2025 2024-2025"}},
      {"tous", {an(2023), an(2024)}, 1, {}, 6, 30, "tous",
       {"01/01/2023-30/06/2023 2023", "01/07/2023-30/06/2024 2023-2024"}},
      {"février bissextile", {an(2027), an(2028)}, 0, {}, 2, 31, "tous",
       {"01/01/2027-28/02/2027 2027", "01/03/2027-29/02/2028 2027-2028"}},
      {"la chaîne s'arrête au clôturé", {an(2023), an(2024), an(2025)}, 2, {1}, 6, 30, "tous",
       {"01/01/2023-30/06/2023 2023", "01/01/2024-31/12/2024 2024", "01/01/2025-30/06/2025 2025"}},
      {"N clôturé", {an(2024), an(2025)}, 0, {0}, 6, 30, "depuis_n",
       {"01/01/2024-31/12/2024 2024", "01/01/2025-30/06/2025 2025"}},
      {"chevauche un clôturé", {{2023y / 1 / 1, 2023y / 4 / 30}, {2023y / 5 / 1, 2023y / 12 / 31}}, 0, {1}, 6, 30,
       "tous", {}},
  };
  for (const auto& k : cas) {
    SCOPED_TRACE(k.nom);
    annees(k.periodes, k.actif, k.clotures);
    auto r = recalculer_exercices_apres_changement_cloture(c(), societe(k.mois, k.jour), k.scope);
    // In this case the first year would run to 30/06/2023, over a closed year that starts on
    // 01/05/2023. A closed year cannot move, so the whole change is refused and the first year
    // keeps its end of 30/04/2023.
    if (k.attendu.empty()) {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.message, MESSAGE_DECOUPAGE_REFUSE);
      EXPECT_EQ(periode(0), "01/01/2023-30/04/2023 2023");
      continue;
    }
    ASSERT_TRUE(r.ok) << r.message;
    for (std::size_t i = 0; i < k.attendu.size(); ++i) EXPECT_EQ(periode(static_cast<int>(i)), k.attendu[i]);
  }

  // An entry that the new period would leave outside its year refuses the change.
  annees({an(2024), an(2025)}, 0);
  // 1 August falls after 30/06/2024, where the year would now end.
  saisir(journal("OD"), ids[0], 2024y / 8 / 1, {ligne(compte("601"), 100, 0), ligne(compte("401"), 0, 100)});
  auto r = recalculer_exercices_apres_changement_cloture(c(), societe(6, 30), "depuis_n");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(periode(0), "01/01/2024-31/12/2024 2024");
}

TEST_P(ReglesExercices, AjoutDesExercicesAvantEtApres) {
  struct Cas {
    const char* nom;
    int mois, jour;
    year_month_day debut, fin;  // the only year
    std::optional<year_month_day> creation;
    // Chooses the operation: true adds the year before, false the year after. choix is read in the
    // first case alone.
    bool avant;
    std::string choix;
    std::string message;
  };
  // The year after starts on the day following the existing end and stops at the next closing date
  // that comes later than that start. From 01/01/2025 with a closing on 30 June it lasts six
  // months. From 31/12/2025 with a closing on 31 December it runs to 31/12/2026, and not for that
  // single day, unlike the year that closing a fiscal year prepares.
  const std::vector<Cas> cas = {
      {"N+1 civil", 12, 31, 2024y / 1 / 1, 2024y / 12 / 31, {}, false, "", "Exercice ajouté : 01/01/2025 → 31/12/2025"},
      {"N+1 au 30 juin", 6, 31, 2024y / 7 / 1, 2025y / 6 / 30, {}, false, "", "Exercice ajouté : 01/07/2025 → 30/06/2026"},
      {"N+1 après une clôture déplacée", 6, 30, 2024y / 1 / 1, 2024y / 12 / 31, {}, false, "",
       "Exercice ajouté : 01/01/2025 → 30/06/2025"},
      {"N+1 après un 30/12", 12, 31, 2025y / 1 / 1, 2025y / 12 / 30, {}, false, "",
       "Exercice ajouté : 31/12/2025 → 31/12/2026"},
      {"N-1 sans choix", 12, 31, 2024y / 1 / 1, 2024y / 12 / 31, 2010y / 1 / 1, true, "etendu",
       "Exercice ajouté : 01/01/2023 → 31/12/2023"},
      {"N-1 un 29 février", 12, 31, 2024y / 2 / 29, 2024y / 12 / 31, 2010y / 1 / 1, true, "",
       "Exercice ajouté : 28/02/2023 → 28/02/2024"},
      {"N-1 standard", 12, 31, 2024y / 1 / 1, 2024y / 12 / 31, 2022y / 3 / 15, true, "standard",
       "Exercice ajouté : 01/01/2023 → 31/12/2023"},
      {"N-1 étendu", 12, 31, 2024y / 1 / 1, 2024y / 12 / 31, 2022y / 3 / 15, true, "etendu",
       "Exercice ajouté : 15/03/2022 → 31/12/2023"},
      {"N-1 à la création", 12, 31, 2024y / 1 / 1, 2024y / 12 / 31, 2024y / 1 / 1, true, "",
       "Impossible de calculer la période N-."},
      {"N-1 avant la création", 12, 31, 2024y / 1 / 1, 2024y / 12 / 31, 2024y / 3 / 1, true, "",
       "Impossible de calculer la période N-."},
      {"N-1 sans création", 12, 31, 2024y / 1 / 1, 2024y / 12 / 31, {}, true, "",
       "Exercice ajouté : 01/01/2023 → 31/12/2023"},
      {"N-1 sans création, étendu", 12, 31, 2024y / 1 / 1, 2024y / 12 / 31, {}, true, "etendu",
       "Exercice ajouté : 01/01/2023 → 31/12/2023"},
  };
  for (const auto& k : cas) {
    SCOPED_TRACE(k.nom);
    annees({{k.debut, k.fin}});
    auto s = societe(k.mois, k.jour, k.creation);
    // The year before ends on the eve of the existing start and begins one year before that start:
    // 29/02/2024 gives 28/02/2023 to 28/02/2024. "etendu" goes back to the creation date, as with
    // 15/03/2022, but has no effect when that date is 2010 or absent. A creation date on or after
    // the existing start leaves no room, and the year is refused.
    auto r = k.avant ? ajouter_exercice_n_moins_1(c(), s, k.choix) : ajouter_exercice_n_plus_1(c(), s);
    EXPECT_EQ(r.message, k.message);
    // A refusal must leave the single year of the case; a success adds exactly one.
    EXPECT_EQ(nombre("exercices", "societe_id = 1"), r.ok ? 2 : 1);
    // The year added does not take the active mark from the existing one.
    if (r.ok) EXPECT_EQ(nombre("exercices", "societe_id = 1 AND est_actif = ?", {true}), 1);
  }
  annees({{2024y / 1 / 1, 2024y / 12 / 31}});
  auto s = societe(12, 31, 2022y / 3 / 15);
  ASSERT_TRUE(ajouter_exercice_n_moins_1(c(), s, "etendu").ok);
  // The extended year starts in 2022 and ends in 2023, so its code covers both.
  EXPECT_EQ(nombre("exercices", "code = '2022-2023' AND date_debut = ?", {2022y / 3 / 15}), 1);
  c().executer("DELETE FROM exercices WHERE societe_id = 1");
  EXPECT_EQ(ajouter_exercice_n_plus_1(c(), s).message, "Aucun exercice trouvé — définissez le premier exercice.");
}

TEST_P(ReglesExercices, PremierExerciceEtDebutPousse) {
  auto s = societe();
  // Both dates are empty, yet the answer is about the existing years: that check comes before the
  // one on the dates.
  EXPECT_EQ(definir_premier_exercice(c(), s, "", "").message, "Cette société a déjà des exercices.");
  c().executer("DELETE FROM exercices WHERE societe_id = 1");
  // The order counts: the refusals write nothing, so the société still has no year when the valid
  // case comes, and that case must be last, as it creates one. nullopt stands for a field that was
  // not sent. Two equal dates are refused, since the end must be later than the start, but a first
  // year of eighteen months is accepted.
  const std::vector<std::tuple<std::optional<std::string>, std::optional<std::string>, std::string>> cas = {
      {std::nullopt, "2024-12-31", "Dates de début et de fin obligatoires."},
      {"2024-13-01", "2024-12-31", "Dates invalides."},
      {"2024-01-01", "2024-01-01", "La date de fin doit être postérieure à la date de début."},
      {"2024-01-01", "2025-06-30", "Premier exercice défini : 01/01/2024 → 30/06/2025"},
  };
  for (const auto& [d, f, message] : cas) EXPECT_EQ(definir_premier_exercice(c(), s, d, f).message, message);
  EXPECT_EQ(nombre("exercices", "societe_id = 1 AND est_actif = ? AND code = '2024-2025'", {true}), 1);

  struct Pousse {
    year_month_day debut, fin, creation;
    std::string message, periode;
  };
  // The start moves to the creation date and the code follows: 2019-2020 becomes 2020 once the
  // year starts on 15/03/2020. A creation date equal to the start is accepted and changes nothing.
  // One equal to the end, 10/01/2024, is refused, so a push cannot leave a year of a single day.
  const std::vector<Pousse> pousses = {
      {2019y / 1 / 1, 2020y / 12 / 31, 2020y / 3 / 15, "Premier exercice repoussé : 01/01/2019 → 15/03/2020",
       "15/03/2020-31/12/2020 2020"},
      {2024y / 1 / 1, 2024y / 12 / 31, 2024y / 1 / 1, "Premier exercice repoussé : 01/01/2024 → 01/01/2024",
       "01/01/2024-31/12/2024 2024"},
      {2024y / 1 / 1, 2024y / 1 / 10, 2024y / 1 / 10,
       "Impossible de pousser : la nouvelle date dépasserait la date de fin.", "01/01/2024-10/01/2024 2024"},
  };
  for (const auto& k : pousses) {
    annees({{k.debut, k.fin}});
    EXPECT_EQ(pousser_debut_exercice(c(), societe(12, 31, k.creation)).message, k.message);
    EXPECT_EQ(periode(0), k.periode);
  }
  // societe() without arguments has just cleared the creation date.
  EXPECT_EQ(pousser_debut_exercice(c(), societe()).message, "Date de création non définie.");
  // An entry dated before the new start keeps the year where it is.
  annees({{2019y / 1 / 1, 2020y / 12 / 31}});
  saisir(journal("OD"), ids[0], 2019y / 6 / 1, {ligne(compte("601"), 100, 0), ligne(compte("401"), 0, 100)});
  EXPECT_EQ(pousser_debut_exercice(c(), societe(12, 31, 2020y / 3 / 15)).message,
            "Impossible : 1 écriture(s) de cet exercice sont datées avant la nouvelle date de début.");
}

TEST_P(ReglesExercices, ModificationDeLaPeriode) {
  annees({{2023y / 1 / 1, 2023y / 12 / 31}, {2024y / 1 / 1, 2024y / 12 / 31}, {2025y / 1 / 1, 2025y / 12 / 31}});
  int64_t od = journal("OD");
  auto a = compte("601"), b = compte("401");
  // These two days in February 2023, and the one in July 2025 below, bound how far the start of
  // the first year and the end of the last can move.
  for (auto d : {2023y / 2 / 10, 2023y / 2 / 20}) saisir(od, ids[0], d, {ligne(a, 100, 0), ligne(b, 0, 100)});
  saisir(od, ids[2], 2025y / 7 / 15, {ligne(a, 100, 0), ligne(b, 0, 100)});
  struct Cas {
    int i;
    // nullopt is a field not sent and "" a field sent empty. Both keep the stored date, so an
    // empty request on the first year succeeds and leaves its period as it was.
    std::optional<std::string> debut, fin;
    std::string message;
  };
  // The middle year is refused whatever the dates. For the first year the start alone matters:
  // "n'importe" as its end goes unreported, and the answer is about the entries before 01/03/2023.
  // For the last year, an end on 01/01/2025 is refused for not following the start, although the
  // July entry would lie outside as well: the order of the dates is checked first.
  const std::vector<Cas> cas = {
      {1, "", "", "Seuls le premier exercice (date de début) et le dernier exercice (date de fin) peuvent être modifiés "
                  "directement. Supprimez d'abord l'exercice suivant s'il est vide."},
      {0, "2023-02-30", std::nullopt, "Date de début invalide."},
      {2, std::nullopt, "pas une date", "Date de fin invalide."},
      {0, "2023-03-01", "n'importe", "Impossible : 2 écriture(s) de cet exercice sont datées avant la nouvelle date de début."},
      {2, std::nullopt, "2025-06-30", "Impossible : 1 écriture(s) de cet exercice sont datées après la nouvelle date de fin."},
      {2, std::nullopt, "2025-01-01", "La date de fin doit être postérieure à la date de début."},
      {0, "", "", "Période de l'exercice 2023 modifiée."},
      {0, "2021-01-01", std::nullopt, "Période de l'exercice 2021-2023 modifiée."},
      {2, std::nullopt, "2026-12-31", "Période de l'exercice 2025-2026 modifiée."},
  };
  // The years are not rebuilt between cases, so the accepted changes add up. The two periods
  // checked after the loop are those left by the last two cases.
  for (const auto& k : cas) {
    SCOPED_TRACE(k.message);
    EXPECT_EQ(modifier_periode_exercice(c(), 1, annee(k.i), k.debut, k.fin).message, k.message);
  }
  EXPECT_EQ(periode(0), "01/01/2021-31/12/2023 2021-2023");
  EXPECT_EQ(periode(2), "01/01/2025-31/12/2026 2025-2026");
}

TEST_P(ReglesExercices, GrilleMensuelle) {
  // The year runs from October to September, so column 0 of the grid is October 2023 and column 11
  // is September 2024.
  annees({{2023y / 10 / 1, 2024y / 9 / 30}, {2024y / 10 / 1, 2025y / 9 / 30}});
  auto a = compte("601"), b = compte("401");
  int64_t vt = journal("VT"), ac = journal("AC"), bq = journal("BQ"), vide = journal("ZZ");
  (void)vide;
  // An inactive journal with entries in the year keeps its row. ZZ, which is active but has no
  // entry, gets none.
  c().executer("UPDATE journaux SET est_actif = ? WHERE id = ?", {false, ac});
  // The year and the date are given apart, so an entry can be dated outside the year it belongs
  // to.
  auto passer = [&](int64_t j, int i, year_month_day d) { saisir(j, ids[i], d, {ligne(a, 100, 0), ligne(b, 0, 100)}); };
  passer(vt, 0, 2023y / 10 / 5);
  passer(vt, 0, 2023y / 10 / 6);
  passer(ac, 0, 2024y / 9 / 30);
  passer(bq, 0, 2024y / 3 / 1);
  passer(bq, 0, 2025y / 3 / 1);  // in the year, dated outside its months: counted nowhere
  passer(vt, 1, 2024y / 9 / 1);  // another year's entry dated in this year's months
  auto g = build_taches(c(), *db::charger<Societe>(c(), p, 1), annee(0));
  ASSERT_EQ(g.mois_labels.size(), 12u);
  EXPECT_EQ(g.mois_labels.front(), "octobre");
  EXPECT_EQ(g.mois_labels.back(), "septembre");
  // Created as VT, AC, BQ, the rows come back in the order of their codes.
  ASSERT_EQ(g.journaux.size(), 3u);
  EXPECT_EQ(g.journaux[0].label, "AC");
  EXPECT_EQ(g.journaux[1].label, "BQ");
  EXPECT_EQ(g.journaux[2].label, "VT");
  EXPECT_EQ(g.journaux[2].mois[0], 2);
  EXPECT_EQ(g.journaux[0].mois[11], 1);
  // The entry of March 2025 belongs to this year but falls in none of its months, so BQ counts
  // March 2024 alone.
  EXPECT_EQ(g.journaux[1].total, 1);
  // Two for VT, one for AC and one for BQ: the bottom row is the sum of the rows above.
  EXPECT_EQ(g.ecriture.total, 4);
  EXPECT_EQ(g.ecriture.mois[0], 2);

  // The second year's own entry is dated 01/09/2024, before its first month, and the one of March
  // 2025 belongs to the first year. An entry must fit both the year and the month to be counted.
  auto vide_g = build_taches(c(), *db::charger<Societe>(c(), p, 1), annee(1));
  EXPECT_TRUE(vide_g.journaux.empty());
  EXPECT_EQ(vide_g.ecriture.total, 0);
  Exercice envers = annee(0);
  // The end now comes before the start, on the copy in memory alone. The grid must come back empty
  // instead of looping over months.
  envers.date_fin = 2023y / 9 / 30;
  auto g2 = build_taches(c(), *db::charger<Societe>(c(), p, 1), envers);
  EXPECT_TRUE(g2.mois_labels.empty() && g2.journaux.empty());
}

TEST_P(ReglesExercices, SyntheseFinanciere) {
  init_plan_comptable(c(), 1);
  auto id = [&](const char* n) {
    return c().scalaire<int64_t>("SELECT id FROM comptes WHERE societe_id = 1 AND numero = ?", {std::string(n)});
  };
  int64_t od = journal("OD");
  auto banque = id("52100000"), caisse = id("57100000"), frais = id("67100000"), client = id("41100000"),
       vente = id("70100000"), achat = id("60100000"), fournisseur = id("40100000");
  // The account debited comes first and the one credited second; amounts are in centimes.
  auto passer = [&](int64_t d, int64_t cr, int64_t centimes, year_month_day date = 2024y / 3 / 1) {
    saisir(od, exercice(), date, {ligne(d, centimes, 0), ligne(cr, 0, centimes)});
  };
  passer(banque, vente, 150000000, 2024y / 5 / 2);
  passer(achat, caisse, 50000000);
  passer(client, vente, 10000000);
  passer(caisse, client, 6000000);
  // One centime in and out again: both balances must come back to the same figure.
  passer(caisse, client, 1);
  passer(client, caisse, 1);
  passer(achat, fournisseur, 3000000);
  passer(frais, banque, 1000);
  // The older form counts in the treasury, as in the balance sheet, not in the products.
  saisir_simple(od, exercice(), 2024y / 6 / 1, banque, vente, 999900);
  auto f = build_finances_dashboard(c(), *db::charger<Societe>(c(), p, 1), *db::charger<Exercice>(c(), p, exercice()));
  ASSERT_TRUE(f);
  // 1 500 000,00 + 100 000,00. The 9 999,00 of the older form are left out here, although the
  // bank's balance below includes them.
  EXPECT_EQ(f->total_produits, m(160000000));
  // 500 000,00 + 30 000,00 + 10,00.
  EXPECT_EQ(f->total_charges, m(53001000));
  EXPECT_EQ(f->resultat_periode, m(106999000));
  EXPECT_EQ(f->solde_clients, m(4000000));
  // A credit balance shows as negative, here as for the cash desk.
  EXPECT_EQ(f->solde_fournisseurs, m(-3000000));
  // The interest charge (67, of the review cycle « Trésorerie ») is no cash.
  ASSERT_EQ(f->comptes_tresorerie.size(), 2u);
  EXPECT_EQ(f->comptes_tresorerie[0].numero, "52100000");
  EXPECT_EQ(f->comptes_tresorerie[0].solde, m(150000000 - 1000 + 999900));
  EXPECT_EQ(f->comptes_tresorerie[0].derniere_date, 2024y / 6 / 1);
  EXPECT_EQ(f->comptes_tresorerie[0].couleur, "#3182ce");
  EXPECT_EQ(f->comptes_tresorerie[1].numero, "57100000");
  EXPECT_EQ(f->comptes_tresorerie[1].couleur, "#38a169");
  // The cash desk is overdrawn by 440 000,00: it stays in the list with a share of zero, and its
  // balance still lowers the total.
  EXPECT_EQ(f->comptes_tresorerie[1].pourcentage, 0);
  EXPECT_EQ(f->total_tresorerie, m(106998900));
  // The bank holds all the cash at hand: the overdrawn cash desk takes no share of it.
  EXPECT_DOUBLE_EQ(f->comptes_tresorerie[0].pourcentage, 100.0);
  // Without a fiscal year there is no dashboard at all, rather than one full of zeros.
  EXPECT_FALSE(build_finances_dashboard(c(), *db::charger<Societe>(c(), p, 1), std::nullopt));

  // An entry of the year dated after its end counts all the same; the latest day is that of
  // the account's latest movement, of either form.
  passer(banque, vente, 500, 2025y / 1 / 5);
  saisir_simple(od, exercice(), 2025y / 1 / 9, banque, vente, 77);
  // Written last but dated before the previous one: the latest day must come from the dates, not
  // from the order of entry. It also takes 11 centimes out of the bank.
  saisir_simple(od, exercice(), 2025y / 1 / 5, vente, banque, 11);
  f = build_finances_dashboard(c(), *db::charger<Societe>(c(), p, 1), *db::charger<Exercice>(c(), p, exercice()));
  EXPECT_EQ(f->total_produits, m(160000500));
  EXPECT_EQ(f->comptes_tresorerie[0].solde, m(150000000 - 1000 + 999900 + 500 + 77 - 11));
  EXPECT_EQ(f->comptes_tresorerie[0].derniere_date, 2025y / 1 / 9);
}

// The treasury of the company page is the net cash of the balance sheet: its treasury assets
// less its treasury liabilities, account by account whatever the review cycle. Each case adds
// one entry; the page's total moves by the case's effect and stays equal to the balance sheet's.
// The company page's « Part des avoirs »: shares of the positive balances that add up to 100 %,
// an overdraft taking none (the shares of the net cash added up to 108,4 % beside it).
TEST(PartsDesAvoirs, CentPourCentEntreLesSoldesPositifs) {
  // Declared here because this is a plain TEST, without the fixture of the others.
  auto m = [](int64_t c) { return Montant::depuis_centimes(c); };
  // Shares are in tenths of a percent. In the first case the positive balances add up to 10840:
  // 6610 is 609,78 tenths, 3900 is 359,78 and 330 is 30,44. Cut down, they make 998, and the two
  // tenths left go to the largest remainders, which gives 610, 360 and 30. With no positive
  // balance every share is zero, so nothing is divided by a zero total, and an empty list gives an
  // empty one.
  const std::vector<std::pair<std::vector<Montant>, std::vector<int64_t>>> cas{
      {{m(6610), m(3900), m(330), m(-1000)}, {610, 360, 30, 0}},
      {{m(1), m(1), m(1)}, {334, 333, 333}},  // the tenth left goes to the first of equal remainders
      {{m(2000), m(-500)}, {1000, 0}},
      {{m(-500), m(0)}, {0, 0}},
      {{}, {}},
  };
  for (const auto& [soldes, attendu] : cas) EXPECT_EQ(parts_en_dixiemes(soldes), attendu);
}

TEST_P(ReglesExercices, TresorerieEgaleAuBilan) {
  const int64_t od = journal("OD");
  std::map<std::string, int64_t> ids;
  auto id = [&](const std::string& numero) {
    // An account is created the first time a case names it and reused afterwards; 52100000 comes
    // back in several cases and must stay one account.
    if (!ids.count(numero)) ids[numero] = compte(numero);
    return ids[numero];
  };
  // Takes the net treasury from the balance sheet's two total rows, assets less liabilities. A row
  // that is not found counts as zero.
  auto tresorerie_bilan = [&] {
    auto b = etats::compute_bilan_cr(c(), 1, {{exercice()}, std::nullopt, std::nullopt}, std::nullopt);
    Montant actif, passif;
    for (const auto& r : b.actif)
      if (r.code == "t_tres") actif = r.net_n;
    for (const auto& r : b.passif)
      if (r.code == "t_tres_pass") passif = r.net_n;
    return actif - passif;
  };
  auto synthese = [&] {
    return *build_finances_dashboard(c(), *db::charger<Societe>(c(), p, 1), *db::charger<Exercice>(c(), p, exercice()));
  };
  struct Cas {
    std::string quoi, debit, credit;
    // montant is what the entry moves, effet the signed change expected in the treasury. They
    // differ in sign when the treasury account is credited, and effet is 0 when the entry touches
    // none.
    int64_t montant, effet;
    bool simple = false;  // an entry of the older two-account form
  };
  const std::vector<Cas> cas{
      {"banque au débit", "52100000", "10100000", 150000000, 150000000},
      {"découvert d'une autre banque", "60100000", "52200000", 30000000, -30000000},
      {"crédit de trésorerie 561", "40100000", "56100000", 20000000, -20000000},
      {"caisse", "57100000", "70100000", 8000000, 8000000},
      {"mobile money", "55210000", "41100000", 45000000, 45000000},
      {"virement interne en cours", "58500000", "41100000", 2000000, 2000000},
      {"dépréciation d'un compte de banque", "69700000", "59200000", 5000000, -5000000},
      {"intérêts d'emprunt payés par la banque", "67120000", "52100000", 12430000, -12430000},
      {"intérêts perçus sur la banque", "52100000", "77100000", 1000000, 1000000},
      {"intérêts courus, sans mouvement de fonds", "67120000", "16600000", 700000, 0},
      {"ancienne forme sur la banque", "52100000", "70100000", 999900, 999900, true},
  };
  // Starts at zero, so the first case also checks that the books hold no treasury beforehand.
  Montant avant;
  for (const auto& k : cas) {
    SCOPED_TRACE(k.quoi);
    if (k.simple)
      saisir_simple(od, exercice(), 2024y / 6 / 1, id(k.debit), id(k.credit), k.montant);
    else
      saisir(od, exercice(), 2024y / 6 / 1, {ligne(id(k.debit), k.montant, 0), ligne(id(k.credit), 0, k.montant)});
    const auto f = synthese();
    // The change is compared, not the total, because entries pile up from one case to the next and
    // a total would hide which one went wrong.
    EXPECT_EQ(f.total_tresorerie - avant, m(k.effet));
    // Two separate computations, the dashboard's and the balance sheet's, must agree after every
    // entry and not just at the end.
    EXPECT_EQ(f.total_tresorerie, tresorerie_bilan());
    avant = f.total_tresorerie;
  }
  std::vector<std::string> listes;
  for (const auto& t : synthese().comptes_tresorerie) listes.push_back(t.numero);
  // The accounts come by falling balance, not by number: 1 395 699,00 for 521, then 450 000,00, 80
  // 000,00 and 20 000,00, then the credit balances from -50 000,00 for 592 to -300 000,00 for 522.
  // Accounts 166, 671 and 697 are absent although the entries moved them.
  EXPECT_EQ(listes, (std::vector<std::string>{"52100000", "55210000", "57100000", "58500000", "59200000", "56100000",
                                              "52200000"}));
}

// Covers the tests written with TEST_P. PartsDesAvoirs, a plain TEST that needs no database, stays
// outside it.
SORVANE_SUR_LES_DEUX_BASES(ReglesExercices);

}  // namespace
