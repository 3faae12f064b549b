// Closing a fiscal year with its opening entries, to the centime, and reopening it; on both
// databases.
#include <algorithm>

#include "app/db/mapper.hpp"
#include "app/models_societe/mouvements.hpp"
#include "app/comptabilite/regles_exercices.hpp"
#include "app/comptabilite/tableau_societe.hpp"
#include "app/comptabilite/soldes.hpp"
#include "app/comptabilite/exercices.hpp"
#include "tests/app/comptabilite/outils_comptabilite.hpp"

using namespace sorvane;
using namespace sorvane::test_societe;

namespace {

// Closes and reopens fiscal years on small books whose balances are known to the centime. SetUp
// creates the chart, two journals and the years around 2024, and scenario writes the entries that
// most tests start from. The wrappers cloturer and declore run the tested operation in a
// transaction, kept on success and undone on refusal, so the checks that follow read what a caller
// would find in the database. an_de then reads a generated opening entry back as sorted text. The
// ids stored by SetUp are shared by all the helpers, so nothing can be entered before it has run.
class Cloture : public LivresSociete {
 protected:
  void SetUp() override {
    LivresSociete::SetUp();
    // A skip in the parent's SetUp ends that function alone, not this one, so the fixture must
    // stop by itself before it touches the database.
    if (IsSkipped()) return;
    // The chart comes first, because the ids are read from its rows just below.
    init_plan_comptable(c(), 1);
    for (const char* n : {"10100000", "13100000", "40100000", "41100000", "52100000", "60100000", "70100000"})
      id_[n] = c().scalaire<int64_t>("SELECT id FROM comptes WHERE societe_id = 1 AND numero = ?", {std::string(n)});
    bnk = journal("BNK", "banque", id_["52100000"]);
    od = journal("OD");
    n2024 = exercice();
    n2023 = exercice_de("2023-2023", 2023y / 1 / 1, 2023y / 12 / 31);
    n2025 = exercice_de("2025-2025", 2025y / 1 / 1, 2025y / 12 / 31);
  }

  // Debit `debit` / credit `credit` of `centimes`, dated in the year.
  void passer(int64_t exercice_id, year_month_day date, const char* debit, const char* credit, int64_t centimes) {
    // An entry that touches a 52 account goes to the bank journal, any other to OD. Both accounts
    // must be in SetUp's list: id_ would give 0 for another number.
    int64_t j = std::string(debit).starts_with("52") || std::string(credit).starts_with("52") ? bnk : od;
    saisir(j, exercice_id, date, {ligne(id_[debit], centimes, 0, 0), ligne(id_[credit], 0, centimes, 1)});
  }

  // 2023 earns 300 000,25 - 120 000,10 = 180 000,15 and 2024 earns 500 000,00 - 200 000,50 = 299
  // 999,50. In 2024 the customer and the supplier of 2023 are settled in full, which adds 180
  // 000,15 to the bank. The odd centimes would reveal any rounding.
  void scenario() {
    passer(n2023, 2023y / 1 / 10, "52100000", "10100000", 100000000);
    passer(n2023, 2023y / 5 / 10, "41100000", "70100000", 30000025);
    passer(n2023, 2023y / 6 / 10, "60100000", "40100000", 12000010);
    passer(n2024, 2024y / 2 / 10, "52100000", "41100000", 30000025);
    passer(n2024, 2024y / 3 / 10, "40100000", "52100000", 12000010);
    passer(n2024, 2024y / 4 / 10, "41100000", "70100000", 50000000);
    passer(n2024, 2024y / 5 / 10, "60100000", "40100000", 20000050);
  }

  Societe societe() { return *db::charger<Societe>(c(), p, 1); }
  // Loads the row again at each call, so a check made after an operation sees the stored state and
  // not an older copy. The id must exist, since the result is dereferenced at once.
  Exercice annee(int64_t id) { return *db::charger<Exercice>(c(), p, id); }

  // A refusal comes back as r.ok being false, and the rollback then removes whatever was written
  // before it. The message is returned in both cases.
  IssueCloture cloturer(int64_t id, bool generer_an, std::set<int64_t> anterieurs = {}) {
    c().commencer();
    auto r = cloturer_exercice(c(), societe(), annee(id), generer_an, anterieurs);
    if (r.ok) c().valider();
    else c().annuler();
    return r;
  }
  // Needs the same frame as cloturer, since reopening both changes the year and may delete its
  // opening entry.
  Issue declore(int64_t id) {
    c().commencer();
    auto r = declore_exercice(c(), 1, annee(id));
    if (r.ok) c().valider();
    else c().annuler();
    return r;
  }

  // The lines of the opening entry generated from year `id`, "numero D|C amount" (plain spaces),
  // sorted; and
  // its date and amount.
  struct AN {
    std::vector<std::string> lignes;
    std::string date;
    Montant montant;
  };
  // The piece number carries the id of the year that was closed, not of the year that holds the
  // entry: 2023's opening entry is "AN-" and 2023's id, though it is dated in 2024. Gives nullopt
  // when there is no such entry, which is how the tests see a deletion.
  std::optional<AN> an_de(int64_t id) {
    auto e = c().premiere(
        "SELECT e.id, e.date_ecriture, e.montant FROM ecritures e JOIN journaux j ON j.id = e.journal_id "
        "WHERE e.societe_id = 1 AND j.code = 'AN' AND e.numero_piece = ?",
        {"AN-" + std::to_string(id)});
    if (!e) return std::nullopt;
    AN an{{}, date_fr((*e)[1].comme<year_month_day>()), (*e)[2].comme<Montant>()};
    for (const auto& l : c().lignes("SELECT c.numero, l.debit, l.credit FROM ecriture_lignes l JOIN comptes c ON "
                                    "c.id = l.compte_id WHERE l.ecriture_id = ?",
                                    {(*e)[0].comme<int64_t>()})) {
      Montant d = l[1].comme<Montant>(), cr = l[2].comme<Montant>();
      std::string t = l[0].comme<std::string>() + (d != Montant{} ? " D " + fmt_m(d) : " C " + fmt_m(cr));
      // fmt_m groups thousands with a no-break space, two bytes in UTF-8. Each pass replaces one
      // by a plain space, so the search ends once none is left.
      for (auto p = t.find("\xC2\xA0"); p != std::string::npos; p = t.find("\xC2\xA0")) t.replace(p, 2, " ");
      an.lignes.push_back(t);
    }
    // Sorting frees the expected lists from the order in which the lines were written; for one
    // account, C comes before D.
    std::sort(an.lignes.begin(), an.lignes.end());
    return an;
  }

  std::map<std::string, int64_t> id_;
  int64_t bnk = 0, od = 0, n2023 = 0, n2024 = 0, n2025 = 0;
};

TEST_P(Cloture, AuCentimeAvecLExerciceAnterieurPuisReouverture) {
  scenario();
  auto r = cloturer(n2024, true, {n2023});
  ASSERT_TRUE(r.ok) << r.message;
  // The eight entries validated are the three of 2023, the four of 2024 and 2023's opening entry,
  // which lies in 2024 and is closed with it.
  EXPECT_EQ(r.message,
            "Exercice 2024-2024 clôturé. 2025-2025 est maintenant l'exercice actif (N). Exercice(s) antérieur(s) "
            "clôturé(s) : 2023-2023. 2 écriture(s) d'À-Nouveaux générée(s) (2023-2023, 2024-2024). 8 écriture(s) en "
            "brouillard validée(s).");
  EXPECT_EQ(r.nouvel_actif, n2025);
  // Closing also prepares the year after N+1, and leaves it inactive.
  EXPECT_EQ(nombre("exercices", "code = '2026' AND date_debut = ? AND date_fin = ? AND est_actif = ?",
                   {2026y / 1 / 1, 2026y / 12 / 31, false}),
            1);
  EXPECT_TRUE(annee(n2023).est_cloture.value() && annee(n2024).est_cloture.value());
  EXPECT_TRUE(annee(n2025).est_actif.value());
  EXPECT_FALSE(annee(n2024).est_actif.value());
  EXPECT_EQ(ecarts_mouvements(c(), 1), std::vector<std::string>{});

  auto an23 = an_de(n2023);
  ASSERT_TRUE(an23);
  EXPECT_EQ(an23->date, "01/01/2024");
  // Debits: 300 000,25 + 1 000 000,00. Credits: 1 000 000,00 + 180 000,15 + 120 000,10. Accounts
  // of classes 6 and 7 are not carried over; their difference arrives as the result on 131.
  EXPECT_EQ(an23->montant, m(130000025));
  EXPECT_EQ(an23->lignes, (std::vector<std::string>{"10100000 C 1 000 000,00", "13100000 C 180 000,15",
                                                     "40100000 C 120 000,10", "41100000 D 300 000,25",
                                                     "52100000 D 1 000 000,00"}));
  auto an24 = an_de(n2024);
  ASSERT_TRUE(an24);
  EXPECT_EQ(an24->date, "01/01/2025");
  // Nothing was lettered: the third parties' movements come one by one, each account still
  // opening on its balance.
  EXPECT_EQ(an24->montant, m(210000050));
  // Account 411 opens on 300 000,25 + 500 000,00 - 300 000,25 = 500 000,00 and 401 on a credit of
  // 320 000,60 - 120 000,10 = 200 000,50. The bank is carried as one net line, and the results of
  // the two years stay on separate lines of 131.
  EXPECT_EQ(an24->lignes, (std::vector<std::string>{"10100000 C 1 000 000,00", "13100000 C 180 000,15",
                                                     "13100000 C 299 999,50", "40100000 C 120 000,10",
                                                     "40100000 C 200 000,50", "40100000 D 120 000,10",
                                                     "41100000 C 300 000,25", "41100000 D 300 000,25",
                                                     "41100000 D 500 000,00", "52100000 D 1 180 000,15"}));

  auto f = build_finances_dashboard(c(), societe(), annee(n2025));
  ASSERT_TRUE(f);
  // 2025 has no entry but the opening one, so these figures prove that the balances were carried
  // over: 1 000 000,00 + 180 000,15 in the bank.
  EXPECT_EQ(f->total_tresorerie, m(118000015));
  ASSERT_EQ(f->comptes_tresorerie.size(), 1u);
  EXPECT_EQ(f->comptes_tresorerie[0].numero, "52100000");
  EXPECT_DOUBLE_EQ(f->comptes_tresorerie[0].pourcentage, 100.0);
  EXPECT_EQ(f->solde_clients, m(50000000));
  EXPECT_EQ(f->solde_fournisseurs, m(-20000050));

  // 2023's opening entry lies in 2024, closed: 2024 must be reopened first.
  auto refus = declore(n2023);
  EXPECT_FALSE(refus.ok);
  EXPECT_EQ(refus.message,
            "Impossible de déclôturer l'exercice 2023-2023 : son écriture d'À-Nouveaux se trouve dans l'exercice "
            "2024-2024, qui est clôturé. Déclôturez d'abord cet exercice.");
  EXPECT_TRUE(an_de(n2023));

  auto d = declore(n2024);
  ASSERT_TRUE(d.ok) << d.message;
  EXPECT_EQ(d.message, "Exercice 2024-2024 déclôturé. L'écriture d'À-Nouveaux générée à la clôture a été supprimée.");
  EXPECT_FALSE(an_de(n2024));
  // Reopening 2024 removes the entry generated from 2024, not the one that lies in it: 2023's
  // opening entry stays.
  EXPECT_TRUE(an_de(n2023));
  // Reopening does not bring the active mark back to 2024.
  EXPECT_TRUE(annee(n2025).est_actif.value());
  EXPECT_EQ(ecarts_mouvements(c(), 1), std::vector<std::string>{});

  // A late purchase of 10 000,00 that the second closing must pick up.
  passer(n2024, 2024y / 12 / 31, "60100000", "40100000", 1000000);
  auto r2 = cloturer(n2024, true);
  ASSERT_TRUE(r2.ok) << r2.message;
  EXPECT_EQ(r2.message,
            "Exercice 2024-2024 clôturé. Écriture d'À-Nouveaux générée sur l'exercice suivant. 1 écriture(s) en brouillard "
            "validée(s).");
  an24 = an_de(n2024);
  ASSERT_TRUE(an24);
  // The total does not move: the result falls by 10 000,00 to 289 999,50 while 401 gains a credit
  // line of the same amount.
  EXPECT_EQ(an24->montant, m(210000050));
  EXPECT_EQ(an24->lignes, (std::vector<std::string>{"10100000 C 1 000 000,00", "13100000 C 180 000,15",
                                                     "13100000 C 289 999,50", "40100000 C 10 000,00",
                                                     "40100000 C 120 000,10", "40100000 C 200 000,50",
                                                     "40100000 D 120 000,10", "41100000 C 300 000,25",
                                                     "41100000 D 300 000,25", "41100000 D 500 000,00",
                                                     "52100000 D 1 180 000,15"}));
  EXPECT_EQ(ecarts_mouvements(c(), 1), std::vector<std::string>{});
}

TEST_P(Cloture, UnANouveauDesequilibreRefuseToutLaCloture) {
  scenario();
  // A line written without its counterpart (as a damaged import would leave it).
  auto e = saisir(od, n2024, 2024y / 6 / 1, {ligne(id_["60100000"], 100, 0, 0), ligne(id_["40100000"], 0, 100, 1)});
  // The entry keeps a debit of 1,00 and no credit, so 2024 no longer balances.
  c().executer("UPDATE ecriture_lignes SET credit = 0 WHERE ecriture_id = ? AND credit > 0", {e.id});
  auto r = cloturer(n2024, true, {n2023});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.categorie, "danger");
  EXPECT_NE(r.message.find("ne sont pas équilibrés"), std::string::npos) << r.message;
  // 2023 balances by itself, yet it stays open as well: the closing is undone as a whole. The
  // count of three years below shows that no 2026 remains either.
  EXPECT_FALSE(annee(n2023).est_cloture.value());
  EXPECT_FALSE(annee(n2024).est_cloture.value());
  EXPECT_TRUE(annee(n2024).est_actif.value());
  EXPECT_FALSE(annee(n2025).est_actif.value());
  EXPECT_EQ(nombre("exercices", "societe_id = 1"), 3);
  EXPECT_EQ(nombre("ecritures", "numero_piece LIKE 'AN-%'"), 0);
}

TEST_P(Cloture, RefusEtCasParticuliers) {
  // No year after N that is open.
  c().executer("UPDATE exercices SET est_cloture = ? WHERE id = ?", {true, n2025});
  auto r = cloturer(n2024, false);
  EXPECT_EQ(r.message, "Aucun exercice N+1 trouvé. Impossible de clôturer.");
  EXPECT_FALSE(annee(n2023).est_cloture.value());
  c().executer("UPDATE exercices SET est_cloture = ? WHERE id = ?", {false, n2025});

  // 2025 is not the active year here, and it closes although no year follows it. The active year
  // was refused above for want of an N+1.
  EXPECT_EQ(cloturer(n2025, false).message, "Exercice 2025-2025 clôturé.");
  EXPECT_EQ(cloturer(n2025, false).message, "Cet exercice est déjà clôturé.");
  EXPECT_EQ(declore(n2024).message, "Cet exercice est déjà ouvert.");
  // The year belongs to société 2 while the closing is asked for société 1.
  Exercice autre = *db::charger<Exercice>(c(), p2, exercice(2));
  EXPECT_EQ(cloturer_exercice(c(), societe(), autre, false, {}).message, "Exercice invalide.");
  // Reopened so that the closing of 2024 below finds an open N+1.
  EXPECT_TRUE(declore(n2025).ok);

  // N+1 shortened to end on 30/12/2025: the year created after it is the single day 31/12/2025.
  c().executer("UPDATE exercices SET date_fin = ? WHERE id = ?", {2025y / 12 / 30, n2025});
  auto fin = cloturer(n2024, false);
  ASSERT_TRUE(fin.ok) << fin.message;
  // 2023 is closed along with N although the set passed is empty. With no opening entry asked for,
  // the message mentions none.
  EXPECT_EQ(fin.message,
            "Exercice 2024-2024 clôturé. 2025-2025 est maintenant l'exercice actif (N). Exercice(s) antérieur(s) "
            "clôturé(s) : 2023-2023.");
  EXPECT_EQ(nombre("exercices", "code = '2025' AND date_debut = ? AND date_fin = ?", {2025y / 12 / 31, 2025y / 12 / 31}),
            1);

  // A year already after N+1: none is created over it.
  int64_t apres = exercice_de("2027-2027", 2027y / 1 / 1, 2027y / 12 / 31);
  (void)apres;
  auto nb = nombre("exercices", "societe_id = 1");
  // 2025 is now N and the one-day year its N+1. With 2027 already standing after them, the société
  // keeps its five years.
  auto r3 = cloturer(n2025, false);
  ASSERT_TRUE(r3.ok) << r3.message;
  EXPECT_EQ(nombre("exercices", "societe_id = 1"), nb);
}

TEST_P(Cloture, ReouvertureLaisseUnANouveauImporte) {
  scenario();
  ASSERT_TRUE(cloturer(n2023, true).ok);
  ImportBatch b;
  b.type_import = "ecritures";
  db::inserer(c(), p, b);
  // The batch id marks the generated entry as an imported one; its piece number still matches the
  // closed year.
  c().executer("UPDATE ecritures SET import_batch_id = ? WHERE numero_piece = ?", {b.id, "AN-" + std::to_string(n2023)});
  auto d = declore(n2023);
  ASSERT_TRUE(d.ok);
  // The sentence about the deleted opening entry is absent, in line with the entry still being
  // there.
  EXPECT_EQ(d.message, "Exercice 2023-2023 déclôturé.");
  EXPECT_EQ(nombre("ecritures", "numero_piece = ?", {"AN-" + std::to_string(n2023)}), 1);
}

SORVANE_SUR_LES_DEUX_BASES(Cloture);

}  // namespace
