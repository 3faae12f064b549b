// The ledger of one account read page by page, on the desktop files and on the on-line database:
// many rows on shared dates (a page boundary falls inside a day), both entry forms, an older entry
// at both sides of the account, one also written as lines, a hidden opening entry. Every page's
// opening balance must equal the sum of all earlier rows, the pages together must give every row
// once, and the totals must equal the rows, whatever the lettering filter; the download walks the
// same rows.
#include <functional>
#include <set>

#include "app/models_societe/mouvements.hpp"

#include "app/revision/consultation.hpp"
#include "tests/app/revision/outils_consultation.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

// Parameter: on-line (true) or desktop (false).
struct PagesDuGrandLivre : ::testing::WithParamInterface<bool>, AvecPostgres, ConsultationTest {
  PagesDuGrandLivre() : ConsultationTest(GetParam() ? pg.surcharges() : json::object()) {}
  void SetUp() override {
    if (GetParam()) SORVANE_EXIGER_PG(pg);
  }

  // What the ledger must show, kept while the rows are written.
  struct Attendu {
    int64_t nb = 0;
    Montant debit, credit;
  };
  std::map<std::string, Attendu> attendu;  // per lettering filter

  void compter(Montant debit, Montant credit, bool lettree) {
    for (const std::string f : {"toutes", lettree ? "lettrees" : "non_lettrees"}) {
      auto& a = attendu[f];
      ++a.nb;
      a.debit += debit;
      a.credit += credit;
    }
  }
  int64_t entree(int64_t exercice, const std::string& journal, const std::string& date, const std::string& piece,
                 std::optional<std::string> debit = std::nullopt, std::optional<std::string> credit = std::nullopt,
                 int64_t montant = 0) {
    return base().inserer("INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, numero_piece, libelle, "
                          "compte_debit_id, compte_credit_id, montant) VALUES (?, ?, ?, ?, ?, 'Écriture', ?, ?, ?)",
                          {sid, exercice, journaux.at(journal), date, piece,
                           debit ? db::Valeur(comptes.at(*debit)) : db::Valeur(nullptr),
                           credit ? db::Valeur(comptes.at(*credit)) : db::Valeur(nullptr), montant});
  }
  void ligne_sur(int64_t e, int64_t ordre, const std::string& compte, int64_t debit, int64_t credit,
                 std::optional<std::string> lettrage = std::nullopt) {
    base().executer("INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, debit, credit, lettrage) "
                    "VALUES (?, ?, ?, ?, 'Ligne', ?, ?, ?)",
                    {sid, e, ordre, comptes.at(compte), debit, credit, lettrage});
  }
};

TEST_P(PagesDuGrandLivre, ChaquePageOuvreSurLaSommeDesLignesPrecedentes) {
  base().commencer();
  for (int i = 0; i < 470; ++i) {
    const int64_t montant = 100 + i * 37 % 9000;
    const bool au_debit = i % 3 != 0;
    const bool lettree = i / 2 % 2 == 0;
    const bool en_2025 = i >= 440;
    const int64_t ex = en_2025 ? ex2025 : ex2024;
    char date[11];
    std::snprintf(date, sizeof date, "%s-03-%02d", en_2025 ? "2025" : "2024", 1 + i % 23);
    if (i % 7 == 0) {
      entree(ex, "OD", date, "S" + std::to_string(i), au_debit ? "411" : "701", au_debit ? "701" : "411", montant);
      if (lettree) base().executer("UPDATE ecritures SET lettrage = 'B' WHERE numero_piece = ?", {"S" + std::to_string(i)});
    } else {
      auto e = entree(ex, "OD", date, "F" + std::to_string(i), std::nullopt, std::nullopt, montant);
      // The account's line first or second in its entry, so that one date mixes both orders.
      ligne_sur(e, i % 2, "411", au_debit ? montant : 0, au_debit ? 0 : montant,
                lettree ? std::optional<std::string>("A") : std::nullopt);
      ligne_sur(e, 1 - i % 2, "701", au_debit ? 0 : montant, au_debit ? montant : 0);
    }
    compter(Montant::depuis_centimes(au_debit ? montant : 0), Montant::depuis_centimes(au_debit ? 0 : montant), lettree);
  }
  // An older entry at both sides of the account is one debit row.
  entree(ex2024, "OD", "2024-03-05", "DEUX", "411", "411", 5000);
  compter(Montant::depuis_centimes(5000), {}, false);
  // An older entry also written as lines shows only its line.
  auto double_forme = entree(ex2024, "OD", "2024-03-06", "DF", "411", "701", 7000);
  ligne_sur(double_forme, 0, "411", 7000, 0);
  ligne_sur(double_forme, 1, "701", 0, 7000);
  compter(Montant::depuis_centimes(7000), {}, false);
  // The opening entry of 2025 carrying 2024 forward is hidden while 2024 is shown; and a line of
  // 2024 dated outside 2024 is not in the ledger.
  auto an = entree(ex2025, "AN", "2025-01-01", "AN-" + std::to_string(ex2024));
  ligne_sur(an, 0, "411", 999999, 0);
  ligne_sur(an, 1, "401", 0, 999999);
  auto hors = entree(ex2024, "OD", "2025-02-01", "HORS");
  ligne_sur(hors, 0, "411", 4242, 0);
  ligne_sur(hors, 1, "701", 0, 4242);
  base().valider();

  const int64_t n = revision::LIGNES_PAR_PAGE_CONSULTATION;
  for (const std::string filtre : {"toutes", "lettrees", "non_lettrees"}) {
    SCOPED_TRACE(filtre);
    const auto& a = attendu[filtre];
    ASSERT_GT(a.nb, n);  // more than one page
    std::vector<revision::LigneConsultation> toutes;
    int64_t nb_pages = 0;
    for (int64_t page = 1; nb_pages == 0 || page <= nb_pages; ++page) {
      auto d = revision::donnees_consultation_compte(base(), sid, comptes.at("411"), {{ex2024, ex2025}, ex2024, filtre, page});
      ASSERT_TRUE(d);
      nb_pages = d->nb_pages;
      EXPECT_EQ(d->page, page);
      EXPECT_EQ(d->nb_lignes, a.nb);
      EXPECT_EQ(d->total_debit, a.debit);
      EXPECT_EQ(d->total_credit, a.credit);
      EXPECT_EQ(d->solde_final, a.debit - a.credit);
      EXPECT_EQ(d->total_lettree + d->total_non_lettree, a.debit - a.credit);
      if (filtre == "toutes")
        EXPECT_EQ(d->total_lettree, attendu["lettrees"].debit - attendu["lettrees"].credit);
      EXPECT_EQ(static_cast<int64_t>(d->lignes.size()), page < nb_pages ? n : a.nb - (nb_pages - 1) * n);
      toutes.insert(toutes.end(), d->lignes.begin(), d->lignes.end());
    }
    EXPECT_EQ(nb_pages, (a.nb + n - 1) / n);
    // Every row once, in date order, each balance the sum of all rows up to it.
    std::set<std::pair<int64_t, int64_t>> vues;
    Montant solde;
    for (std::size_t k = 0; k < toutes.size(); ++k) {
      const auto& l = toutes[k];
      EXPECT_TRUE(vues.emplace(l.ecriture_id, l.ligne_id.value_or(0)).second) << k;
      if (k > 0) EXPECT_LE(toutes[k - 1].date, l.date) << k;
      solde += l.debit - l.credit;
      ASSERT_EQ(l.solde, solde) << "ligne " << k << " du " << db::date_vers_texte(l.date);
      EXPECT_NE(l.numero_piece.value_or(""), "HORS");
      EXPECT_FALSE(l.est_an);
    }
    EXPECT_EQ(static_cast<int64_t>(toutes.size()), a.nb);

    // The download walks the same rows with the same balances.
    std::size_t k = 0;
    auto d = revision::parcourir_consultation_compte(base(), sid, comptes.at("411"), {{ex2024, ex2025}, ex2024, filtre},
                                                     [&](const revision::LigneConsultation& l) {
      ASSERT_LT(k, toutes.size());
      EXPECT_EQ(std::make_tuple(l.ecriture_id, l.ligne_id, l.solde),
                std::make_tuple(toutes[k].ecriture_id, toutes[k].ligne_id, toutes[k].solde)) << k;
      ++k;
    });
    ASSERT_TRUE(d);
    EXPECT_EQ(k, toutes.size());
    EXPECT_TRUE(d->lignes.empty());
  }
  // A page beyond the last shows the last; one before the first, the first.
  auto fin = revision::donnees_consultation_compte(base(), sid, comptes.at("411"), {{ex2024, ex2025}, ex2024, "toutes", 99});
  EXPECT_EQ(fin->page, fin->nb_pages);
  EXPECT_EQ(fin->lignes.back().solde, fin->solde_final);
  EXPECT_EQ(revision::donnees_consultation_compte(base(), sid, comptes.at("411"), {{ex2024}, ex2024, "toutes", -3})->page, 1);

  // The page carries the links to its neighbours, which keep the principal year, and the totals
  // of the whole ledger.
  const std::string url = "/societes/" + std::to_string(sid) + "/revision/consultation/" +
                          std::to_string(comptes.at("411")) + "?exercices=" + std::to_string(ex2024) + "," +
                          std::to_string(ex2025) + "&page=2&exercice_id=" + std::to_string(ex2025);
  auto r = client.get(url);
  ASSERT_EQ(r.statut, 200);
  EXPECT_NE(r.corps.find("Page 2 / " + std::to_string((attendu["toutes"].nb + n - 1) / n)), std::string::npos);
  EXPECT_NE(r.corps.find("lettrage=toutes&amp;page=1"), std::string::npos);
  EXPECT_NE(r.corps.find("lettrage=toutes&amp;page=3&amp;exercice_id=" + std::to_string(ex2025)), std::string::npos);
  EXPECT_NE(r.corps.find("Totaux (" + std::to_string(attendu["toutes"].nb) + " mouvement(s))"), std::string::npos);
}

// The totals and the rows of the account are those its entries and lines give, read plainly,
// after each change of the older single-account entries that the page reads through their own
// indexes: at both sides of the account, also written as lines, lettered or not, re-dated,
// moved to another year, deleted.
TEST_P(PagesDuGrandLivre, LesTotauxSuiventLesAnciennesEcrituresModifiees) {
  const int64_t a = comptes.at("411");
  auto attendu_de = [&](const std::vector<int64_t>& annees, const std::string& filtre) {
    std::string f_l, f_e;
    if (filtre == "lettrees") f_l = " AND l.lettrage IS NOT NULL AND l.lettrage <> ''";
    if (filtre == "non_lettrees") f_l = " AND (l.lettrage IS NULL OR l.lettrage = '')";
    f_e = f_l;
    for (auto pos = f_e.find("l."); pos != std::string::npos; pos = f_e.find("l.", pos + 2)) f_e.replace(pos, 2, "e.");
    Attendu r;
    for (int64_t ex : annees) {
      const db::Params p = {a, sid, ex, ex, ex};
      const std::string dans_l_annee =
          " AND e.exercice_id = ? AND e.date_ecriture BETWEEN (SELECT date_debut FROM exercices WHERE id = ?) AND "
          "(SELECT date_fin FROM exercices WHERE id = ?)";
      auto l = base().premiere("SELECT COUNT(*), COALESCE(SUM(l.debit), 0), COALESCE(SUM(l.credit), 0) FROM ecriture_lignes l "
                               "JOIN ecritures e ON e.id = l.ecriture_id WHERE l.compte_id = ? AND e.societe_id = ?" +
                                   dans_l_annee + f_l, p);
      auto s = base().premiere(
          "SELECT COUNT(*), COALESCE(SUM(CASE WHEN e.compte_debit_id = ? THEN e.montant ELSE 0 END), 0), "
          "COALESCE(SUM(CASE WHEN e.compte_debit_id = ? THEN 0 ELSE e.montant END), 0) FROM ecritures e "
          "WHERE (e.compte_debit_id = ? OR e.compte_credit_id = ?) AND e.societe_id = ?" + dans_l_annee + f_e +
              " AND NOT EXISTS (SELECT 1 FROM ecriture_lignes l WHERE l.ecriture_id = e.id AND l.compte_id = ?" + f_l + ")",
          {a, a, a, a, sid, ex, ex, ex, a});
      for (const auto& x : {*l, *s}) {
        r.nb += x.get<int64_t>(0);
        r.debit += x.get<Montant>(1);
        r.credit += x.get<Montant>(2);
      }
    }
    return r;
  };

  base().commencer();
  const int64_t un_cote = entree(ex2024, "OD", "2024-04-02", "S1", "411", "701", 1000);
  const int64_t deux_cotes = entree(ex2024, "OD", "2024-04-02", "S2", "411", "411", 2000);
  const int64_t lettree = entree(ex2024, "OD", "2024-04-03", "S3", "701", "411", 3000);
  base().executer("UPDATE ecritures SET lettrage = 'L1' WHERE id = ?", {lettree});
  const int64_t double_forme = entree(ex2024, "OD", "2024-04-03", "S4", "411", "701", 4000);
  ligne_sur(double_forme, 0, "411", 4000, 0);
  ligne_sur(double_forme, 1, "701", 0, 4000);
  const int64_t multi = entree(ex2024, "OD", "2024-04-04", "M1", std::nullopt, std::nullopt, 1000);
  ligne_sur(multi, 0, "701", 1000, 0);
  ligne_sur(multi, 1, "411", 0, 1000);
  entree(ex2025, "OD", "2025-04-04", "S5", "411", "401", 500);
  base().valider();

  struct Etape {
    const char* nom;
    std::function<void()> faire;
  };
  int64_t ajoutee = 0;
  const std::vector<Etape> etapes = {
      {"départ", [] {}},
      {"lettrage d'une ancienne écriture avec une ligne",
       [&] {
         auto j = lettrer("411", {{{"ecriture_id", un_cote}, {"is_multi", false}}, item_ligne(multi, ligne_de(multi, "411"))});
         ASSERT_EQ(erreur(j), "<succès>");
       }},
      {"délettrée", [&] { base().executer("UPDATE ecritures SET lettrage = NULL WHERE id = ?", {lettree}); }},
      {"mise aux deux côtés du compte", [&] { base().executer("UPDATE ecritures SET compte_credit_id = ? WHERE id = ?", {a, un_cote}); }},
      {"une ligne ajoutée sur le compte", [&] {
         ajoutee = base().inserer("INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, debit, credit) "
                                  "VALUES (?, ?, 0, ?, 'Ligne', 2000, 0)", {sid, deux_cotes, a});
       }},
      {"cette ligne lettrée", [&] { base().executer("UPDATE ecriture_lignes SET lettrage = 'L9' WHERE id = ?", {ajoutee}); }},
      {"l'ancienne écriture lettrée aussi", [&] { base().executer("UPDATE ecritures SET lettrage = 'L8' WHERE id = ?", {deux_cotes}); }},
      {"la ligne supprimée", [&] { base().executer("DELETE FROM ecriture_lignes WHERE id = ?", {ajoutee}); }},
      {"re-datée hors de son exercice", [&] { base().executer("UPDATE ecritures SET date_ecriture = '2025-02-01' WHERE id = ?", {un_cote}); }},
      {"passée à l'exercice suivant",
       [&] { base().executer("UPDATE ecritures SET exercice_id = ?, date_ecriture = '2025-03-01' WHERE id = ?", {ex2025, deux_cotes}); }},
      {"les lignes d'une double forme supprimées", [&] { base().executer("DELETE FROM ecriture_lignes WHERE ecriture_id = ?", {double_forme}); }},
      {"écriture supprimée", [&] { base().executer("DELETE FROM ecritures WHERE id = ?", {double_forme}); }},
  };
  for (const auto& etape : etapes) {
    SCOPED_TRACE(etape.nom);
    etape.faire();
    for (const std::vector<int64_t>& annees : {std::vector<int64_t>{ex2024}, std::vector<int64_t>{ex2024, ex2025}}) {
      SCOPED_TRACE(annees.size());
      for (const std::string filtre : {"toutes", "lettrees", "non_lettrees"}) {
        SCOPED_TRACE(filtre);
        const auto att = attendu_de(annees, filtre);
        auto d = revision::donnees_consultation_compte(base(), sid, a, {annees, ex2024, filtre, 1});
        ASSERT_TRUE(d);
        EXPECT_EQ(d->nb_lignes, att.nb);
        EXPECT_EQ(d->total_debit, att.debit);
        EXPECT_EQ(d->total_credit, att.credit);
        Montant lettre = att.debit - att.credit;
        if (filtre == "toutes") {
          const auto l = attendu_de(annees, "lettrees");
          lettre = l.debit - l.credit;
        }
        if (filtre != "non_lettrees") EXPECT_EQ(d->total_lettree, lettre);
        // The rows shown are the same ones.
        Attendu vues;
        revision::parcourir_consultation_compte(base(), sid, a, {annees, ex2024, filtre}, [&](const revision::LigneConsultation& l) {
          ++vues.nb;
          vues.debit += l.debit;
          vues.credit += l.credit;
        });
        EXPECT_EQ(std::make_tuple(vues.nb, vues.debit, vues.credit), std::make_tuple(att.nb, att.debit, att.credit));
      }
    }
    EXPECT_TRUE(ecarts_mouvements(base(), sid).empty());
  }
}

std::string nom_mode(const ::testing::TestParamInfo<bool>& i) { return i.param ? "EnLigne" : "Bureau"; }
INSTANTIATE_TEST_SUITE_P(Dialectes, PagesDuGrandLivre, ::testing::Values(false, true), nom_mode);

}  // namespace
