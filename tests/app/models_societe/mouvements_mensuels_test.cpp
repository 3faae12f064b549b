// The monthly movements follow the entry lines through every kind of write of the entry pages
// (entry, modification in place, a date that changes month or fiscal year, deletion), on both
// databases; and a figure read over whole and partial months equals the one read over the days.
#include "app/models_societe/mouvements.hpp"
#include "app/saisie/ecritures_saisie.hpp"
#include "tests/app/comptabilite/outils_comptabilite.hpp"

namespace sorvane::test_societe {
namespace {

using nlohmann::json;
using V = std::vector<std::string>;

class MouvementsMensuels : public LivresSociete {
 protected:
  std::int64_t c601 = 0, c401 = 0, od = 0, n2025 = 0;
  void SetUp() override {
    LivresSociete::SetUp();
    // A skip in the parent's SetUp returns from that function alone, so this one must stop by
    // itself before it uses the database.
    if (IsSkipped()) return;
    c601 = compte("60100000");
    c401 = compte("40100000");
    od = journal("OD");
    // The second fiscal year gives the tests a place to move an entry to beyond 2024.
    n2025 = exercice_de("2025-2025", 2025y / 1 / 1, 2025y / 12 / 31);
  }
  // Builds the request for a two-line entry, 601 debited and 401 credited. Amounts come in
  // hundredths and go out in units: 1000 becomes 10.0. With null ids the lines carry no "id" key,
  // as for a creation; a modification passes the ids of the existing lines.
  json corps(std::int64_t debit, std::int64_t credit, const std::string& date, json ids = {nullptr, nullptr}) {
    json a = {{"compte_id", c601}, {"libelle", "L"}, {"debit", debit / 100.0}};
    json b = {{"compte_id", c401}, {"libelle", "L"}, {"credit", credit / 100.0}};
    if (!ids[0].is_null()) a["id"] = ids[0];
    if (!ids[1].is_null()) b["id"] = ids[1];
    return {{"journal_id", od}, {"date_ecriture", date}, {"lignes", {a, b}}};
  }
  // Runs one write in its own transaction. ASSERT_TRUE returns from this function on a refusal, so
  // a refused write never reaches the commit.
  template <class F>
  void ecrire(F f) {
    c().commencer();
    auto r = f();
    ASSERT_TRUE(r.ok) << r.message;
    c().valider();
  }
  // (month, exercice, debit, count) of account 601, in order.
  std::vector<std::string> mois_601() {
    // A month is keyed by its first day: "2024-03-01 2024 1250 2" means March 2024, 12.50 debited
    // over two lines. A fiscal year other than n2025 is printed as 2024.
    std::vector<std::string> r;
    for (const auto& l : c().lignes("SELECT mois, exercice_id, debit, nb_lignes FROM mouvements_mensuels "
                                    "WHERE societe_id = 1 AND compte_id = ? ORDER BY mois",
                                    {c601}))
      r.push_back(l.get<std::string>(0) + " " + std::to_string(l.get<int64_t>(1) == n2025 ? 2025 : 2024) + " " +
                  std::to_string(l.get<int64_t>(2)) + " " + std::to_string(l.get<int64_t>(3)));
    return r;
  }
};

TEST_P(MouvementsMensuels, SuiventChaqueEcriture) {
  saisie::ResultatSaisie r;
  // The lambda also stores the result in r, whose entry id is needed by the modifications and the
  // deletion below.
  ecrire([&] { return r = saisie::enregistrer_ecriture(c(), p, 1, corps(1000, 1000, "2024-03-15"), 7); });
  ecrire([&] { return saisie::enregistrer_ecriture(c(), p, 1, corps(250, 250, "2024-03-31"), 7); });
  EXPECT_EQ(ecarts_mouvements(c(), 1), V{});
  EXPECT_EQ(mois_601(), (V{"2024-03-01 2024 1250 2"}));

  // Read once and sent with each modification, so these ids must stay valid from one case to the
  // next.
  auto lignes = lignes_de_ecriture(c(), p, r.ecriture_id);
  auto modifier = [&](std::int64_t montant, const std::string& date) {
    // Loaded afresh each time, since the previous case changed the entry.
    auto e = *db::charger<Ecriture>(c(), p, r.ecriture_id);
    return saisie::modifier_ecriture(c(), p, e, corps(montant, montant, date, {lignes[0].id, lignes[1].id}));
  };
  struct Cas {
    const char* quoi;
    std::int64_t montant;
    const char* date;
    V attendu;
  };
  // Each case starts from the state the previous one left. The other entry stays in March with
  // 250, hence 1500 + 250 = 1750, then 250 alone once the first has moved, and 700 + 250 = 950 on
  // its return. A month left without lines must lose its row, as April does in the fourth case.
  for (const auto& cas : std::vector<Cas>{
           {"montant modifié", 1500, "2024-03-15", {"2024-03-01 2024 1750 2"}},
           {"autre jour du mois", 1500, "2024-03-01", {"2024-03-01 2024 1750 2"}},
           {"autre mois", 1500, "2024-04-30", {"2024-03-01 2024 250 1", "2024-04-01 2024 1500 1"}},
           {"exercice suivant", 1500, "2025-01-02", {"2024-03-01 2024 250 1", "2025-01-01 2025 1500 1"}},
           {"retour", 700, "2024-03-02", {"2024-03-01 2024 950 2"}},
       }) {
    ecrire([&] { return modifier(cas.montant, cas.date); });
    EXPECT_EQ(ecarts_mouvements(c(), 1), V{}) << cas.quoi;
    EXPECT_EQ(mois_601(), cas.attendu) << cas.quoi;
  }

  // Deleted: its month keeps the other entry only; the last one gone, no row is left.
  c().commencer();
  saisie::supprimer_ecriture_saisie(c(), p, *db::charger<Ecriture>(c(), p, r.ecriture_id));
  c().valider();
  EXPECT_EQ(mois_601(), (V{"2024-03-01 2024 250 1"}));
  // Deleted by plain SQL, outside the entry functions: the summaries must follow all the same, and
  // the emptied month must vanish rather than stay at zero.
  c().executer("DELETE FROM ecriture_lignes WHERE societe_id = 1");
  c().executer("DELETE FROM ecritures WHERE societe_id = 1");
  EXPECT_EQ(ecarts_mouvements(c(), 1), V{});
  EXPECT_EQ(nombre("mouvements_mensuels", "societe_id = 1"), 0);
}

// Spans over whole months, partial first and last months, a single day, one month split in two,
// a span across two fiscal years and an empty span: read through the months, each sum equals the
// one over the days.
TEST_P(MouvementsMensuels, SommeSurMoisEtJoursEgaleLesJours) {
  // The days sit on the edges where a span changes from whole months to single days: first and
  // last of a month, 29 February, and both sides of the year end.
  const year_month_day jours[] = {2024y / 1 / 1,  2024y / 1 / 31, 2024y / 2 / 14, 2024y / 2 / 29,
                                  2024y / 3 / 1,  2024y / 6 / 15, 2024y / 12 / 31, 2025y / 1 / 1};
  // Amounts are powers of ten, so the digits of a sum tell which days were counted.
  std::int64_t k = 1;
  for (auto j : jours) {
    saisir(od, j.year() == 2025y ? n2025 : exercice(), j, {ligne(c601, k, 0), ligne(c401, 0, k)});
    k *= 10;
  }
  // A second entry on 14 February makes a day with two lines, 100 + 5.
  saisir(od, exercice(), 2024y / 2 / 14, {ligne(c601, 5, 0), ligne(c401, 0, 5)});
  auto somme = [&](const std::vector<PlageMouvements>& plages, bool par_jours) {
    SqlMouvements s;
    if (par_jours) {
      // The false condition 1 = 0 keeps the SQL valid when there is no span, and then selects
      // nothing.
      s.sql = "(SELECT exercice_id, journal_id, compte_id, debit, credit, nb_lignes FROM mouvements_journaliers "
              "WHERE societe_id = 1 AND (1 = 0";
      for (const auto& pl : plages) {
        // A span without a fiscal year is filtered by its dates alone.
        s.sql += pl.exercice_id ? " OR (exercice_id = " + std::to_string(*pl.exercice_id) + " AND "
                                : std::string(" OR (");
        s.sql += "date_mouvement BETWEEN ? AND ?)";
        s.params.insert(s.params.end(), {db::Valeur(pl.debut), db::Valeur(pl.fin)});
      }
      s.sql += "))";
    } else {
      s = source_mouvements(1, plages, "compte_id = ?", {c601});
    }
    // Debit and line count are packed into one number. The debits total 11111116 at most, well
    // under 1000000000, so the two cannot mix. COALESCE turns an empty selection into 0.
    return c().scalaire<std::int64_t>("SELECT COALESCE(SUM(m.debit), 0) + 1000000000 * COALESCE(SUM(m.nb_lignes), 0) "
                                      "FROM " + s.sql + " m WHERE m.compte_id = ?",
                                      [&] { auto p = s.params; p.push_back(c601); return p; }());
  };
  const auto n = exercice();
  struct Cas {
    const char* quoi;
    std::vector<PlageMouvements> plages;
  };
  for (const auto& cas : std::vector<Cas>{
           {"année entière", {{n, 2024y / 1 / 1, 2024y / 12 / 31}}},
           {"premier et dernier mois partiels", {{n, 2024y / 1 / 15, 2024y / 12 / 30}}},
           {"début le 31 janvier", {{n, 2024y / 1 / 31, 2024y / 3 / 31}}},
           {"fin le 29 février", {{n, 2024y / 2 / 1, 2024y / 2 / 29}}},
           {"un seul jour", {{n, 2024y / 2 / 14, 2024y / 2 / 14}}},
           {"un mois coupé", {{n, 2024y / 2 / 10, 2024y / 2 / 20}}},
           {"deux mois partiels voisins", {{n, 2024y / 2 / 14, 2024y / 3 / 1}}},
           {"tous exercices", {{std::nullopt, 2024y / 6 / 1, 2025y / 1 / 1}}},
           {"N et N+1", {{n, 2024y / 1 / 1, 2024y / 12 / 31}, {n2025, 2025y / 1 / 1, 2025y / 12 / 31}}},
           {"vide", {{n, 2024y / 3 / 2, 2024y / 3 / 1}}},
           {"aucune", {}},
       }) {
    const auto attendu = somme(cas.plages, true);
    EXPECT_EQ(somme(cas.plages, false), attendu) << cas.quoi;
  }
  // A fixed figure, in case both readings were wrong alike. From 15 January to 30 December six
  // lines count: 10, 100, 5, 1000, 10000 and 100000. 1 January and 31 December fall outside.
  EXPECT_EQ(somme({{n, 2024y / 1 / 15, 2024y / 12 / 30}}, false), 6000000000LL + 10 + 100 + 1000 + 5 + 10000 + 100000);
}

// Parameterised tests run only once instantiated; here each runs on SQLite and on PostgreSQL.
INSTANTIATE_TEST_SUITE_P(Dialectes, MouvementsMensuels, ::testing::Values(db::Dialecte::SQLite, db::Dialecte::PostgreSQL),
                         db::test::nom_dialecte);

}  // namespace
}  // namespace sorvane::test_societe
