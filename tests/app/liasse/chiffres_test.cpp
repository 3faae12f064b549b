// The tax-return figures by line code: the row lookup in the workbook's description and the
// account work as tables of cases on sums built in memory, then a worked example of two calendar
// years (the second opened by an opening entry) on SQLite and PostgreSQL.
#include "app/liasse/chiffres.hpp"
#include "app/liasse/comptes.hpp"
#include "app/liasse/notes_immo.hpp"
#include "app/liasse/notes_soldes.hpp"
#include "app/liasse/remplissage.hpp"
#include "app/liasse/schema.hpp"
#include "app/liasse/tft.hpp"
#include "app/models_societe/immobilisations.hpp"
#include "app/etats/bilan.hpp"
#include "app/etats/sig.hpp"
#include "app/socle/constants.hpp"
#include "app/web/http.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/app/comptabilite/outils_comptabilite.hpp"

namespace sorvane::test_societe {
namespace {

using liasse::Cote;

// ------------------------------------------------------------------ row lookup

TEST(LigneCodeDgi, PremiereCelluleFixeDeLaColonne) {
  const auto schema = liasse::lire_schema_liasse(R"([
    {"nom": "BILAN", "cells": {
      "A9": {"type": "saisie", "valeur": "AE"},
      "AB12": {"type": "texte_fixe", "valeur": "AE"},
      "A": {"type": "texte_fixe", "valeur": "AE"},
      "A012": {"type": "texte_fixe", "valeur": "AE"},
      "A13": {"type": "texte_fixe", "valeur": "AE"},
      "J7": {"type": "texte_fixe", "valeur": "CA"},
      "A8": {"type": "texte_fixe", "valeur": "ae"},
      "A20": {"type": "texte_fixe"}}},
    {"nom": "RESULTAT", "cells": {"A5": {"type": "texte_fixe", "valeur": "TA"}}},
    {"nom": "RESULTAT", "cells": {"A6": {"type": "texte_fixe", "valeur": "TA"}}}])");
  struct Cas {
    std::string feuille, code, colonne;
    std::optional<int> ligne;
  };
  for (const auto& [feuille, code, colonne, ligne] : std::vector<Cas>{
           {"BILAN", "AE", "A", 12},           // a typed cell, AB12 and a bare "A" do not count; A012 is row 12
           {"BILAN", "CA", "A", std::nullopt},  // printed in the liability column only
           {"BILAN", "CA", "J", 7},
           {"BILAN", "AF", "A", std::nullopt},
           {"RESULTAT", "TA", "A", 6},  // a later sheet of the same name replaces the first
           {"TFT", "ZA", "A", std::nullopt},
       })
    EXPECT_EQ(liasse::ligne_pour_code_dgi(schema, feuille, code, colonne), ligne) << feuille << " " << code;
  EXPECT_THROW(liasse::lire_schema_liasse(R"({"nom": "BILAN"})"), std::exception);
  EXPECT_THROW(liasse::lire_schema_liasse(R"([{"cells": {}}])"), std::exception);
  EXPECT_THROW(liasse::lire_schema_liasse("[{"), std::exception);
}

// The schema of the process is read once: run in a child process so that no other test sees the
// folder it points to.
TEST(LigneCodeDgi, SchemaLuUneFoisParProcessus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const auto dossier = std::filesystem::temp_directory_path() / ("liasse-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dossier / "static/data");
        ::setenv("SORVANE_BASEDIR", dossier.c_str(), 1);
        const auto fichier = dossier / "static/data/liasse_schema.json";
        auto ecrire = [&](const std::string& texte) { std::ofstream(fichier) << texte; };
        bool ok = true;
        try {
          liasse::ligne_pour_code_dgi("BILAN", "AE", "A");
          ok = false;  // no file yet
        } catch (const std::exception&) {
        }
        ecrire("[]");
        ok = ok && !liasse::ligne_pour_code_dgi("BILAN", "AE", "A");
        ecrire(R"([{"nom": "BILAN", "cells": {"A10": {"type": "texte_fixe", "valeur": "AE"}}}])");
        ok = ok && liasse::ligne_pour_code_dgi("BILAN", "AE", "A") == 10;  // an empty schema is read again
        ecrire(R"([{"nom": "BILAN", "cells": {"A11": {"type": "texte_fixe", "valeur": "AE"}}}])");
        ok = ok && liasse::ligne_pour_code_dgi("BILAN", "AE", "A") == 10;  // kept until a restart
        std::filesystem::remove_all(dossier);
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// ------------------------------------------------------------------ account work, in memory

Montant fr(int64_t francs) { return m(francs * 100); }

// Sums of accounts: number, opening debit and credit, period debit and credit, in francs.
struct Compte_ {
  std::string numero;
  int64_t an_d = 0, an_c = 0, d = 0, c = 0;
};
etats::Sommes sommes(const std::vector<Compte_>& comptes) {
  etats::Sommes s;
  int64_t id = 0;
  for (const auto& x : comptes)
    s.comptes.push_back({++id, x.numero, "Compte", true, fr(x.an_d + x.d), fr(x.an_c + x.c), fr(x.d), fr(x.c)});
  return s;
}

TEST(ComptesLiasse, SoldesDeTiersCompteParCompte) {
  auto s = sommes({{"40100000", 0, 0, 200, 0}, {"40110000", 0, 0, 0, 500}, {"40120000", 0, 0, 100, 100}});
  EXPECT_EQ(liasse::solde_tiers(s, {"40"}, Cote::actif), fr(200));
  EXPECT_EQ(liasse::solde_tiers(s, {"40"}, Cote::passif), fr(500));
  EXPECT_EQ(liasse::solde_tiers(s, {}, Cote::actif), Montant{});
}

// The net result is the income statement's, whatever stands on 13 (line CI).
TEST(ComptesLiasse, ResultatNetSansLeCompte13) {
  auto s = sommes({{"70100000", 0, 0, 0, 5000}, {"60100000", 0, 0, 3000, 0}, {"13100000", 0, 0, 0, 1000}});
  EXPECT_EQ(liasse::resultat_net(s), fr(2000));
  auto perte = sommes({{"70100000", 0, 0, 0, 1000}, {"60100000", 0, 0, 3000, 0}, {"13900000", 0, 0, 1000, 0}});
  EXPECT_EQ(liasse::resultat_net(perte), fr(-2000));
}

TEST(ComptesLiasse, RepartitionDuSoldePartage) {
  const etats::TableCodes table{{"284", {"AM", "AN"}}, {"283", {"AK", "AL"}}};
  const auto amort = sommes({{"28400000", 0, 0, 0, 900}});
  struct Cas {
    liasse::Poids poids;
    double am, an;
  };
  for (const auto& [poids, am, an] : std::vector<Cas>{
           {{{"AM", Montant{}}, {"AN", fr(5000)}}, 0, 90000},
           {{{"AM", fr(3000)}, {"AN", fr(6000)}}, 30000, 60000},
           {{{"AM", fr(-3000)}, {"AN", fr(6000)}}, 30000, 60000},
           {{}, 45000, 45000},
       }) {
    auto r = liasse::repartir_solde_partage(table, poids, amort);
    ASSERT_EQ(r.size(), 2u);  // the zero balance of 283 gives AK and AL nothing
    EXPECT_EQ(r[0].first, "AM");
    EXPECT_DOUBLE_EQ(r[0].second, am);
    EXPECT_DOUBLE_EQ(r[1].second, an);
  }
  EXPECT_TRUE(liasse::repartir_solde_partage(table, {}, etats::Sommes{}).empty());
  // A generic account and a subdivided one are split alike; a debit balance gives negative shares.
  auto r = liasse::repartir_solde_partage(table, {{"AM", fr(1)}}, sommes({{"28410000", 0, 0, 0, 100},
                                                                             {"28300000", 0, 0, 40, 0}}));
  ASSERT_EQ(r.size(), 4u);
  EXPECT_DOUBLE_EQ(r[0].second, 10000);
  EXPECT_DOUBLE_EQ(r[1].second, 0);
  EXPECT_DOUBLE_EQ(r[2].second, -2000);
  EXPECT_EQ(liasse::arrondi_centime(10000.0 / 3), m(3333));
  EXPECT_EQ(liasse::arrondi_centime(2.5), m(2));
  EXPECT_EQ(liasse::arrondi_centime(3.5), m(4));
}

TEST(ComptesLiasse, PoidsEtMouvementsDesImmobilisations) {
  auto s = sommes({{"24100000", 1000, 200, 300, 500}, {"24200000", 0, 500, 0, 0}, {"24500000", 0, 0, 700, 0}});
  EXPECT_EQ(liasse::repartir_poids_amortissable(s, {"241", "242"}, {}), fr(1100 + 500));
  EXPECT_EQ(liasse::repartir_poids_amortissable(s, {"241", "242"}, {1}), fr(500));
  EXPECT_EQ(liasse::repartir_poids_amortissable(s, {}, {}), Montant{});
  const auto mv = liasse::mouvements_comptes(s, {"24", "241"});
  EXPECT_EQ(mv, (MouvementsAnExercice{fr(1000), fr(700), fr(1000), fr(500)}));
  EXPECT_EQ(liasse::mouvements_comptes(s, {}), MouvementsAnExercice{});
}

TEST(ComptesLiasse, CategoriesEtPrefixesAmortissement) {
  const auto& t = etats::NOTE_3A_LIGNES();
  struct Cas {
    std::string numero;
    std::optional<std::string> cle;
  };
  for (const auto& [numero, cle] : std::vector<Cas>{{"21100000", "incorp_frais_dev"},
                                                     {"20100000", "incorp_autres"},
                                                     {"24500000", "materiel_transport"},
                                                     {"25100000", "avances"},
                                                     {"24600000", std::nullopt},
                                                     {"28400000", std::nullopt},
                                                     {"", std::nullopt}})
    EXPECT_EQ(liasse::cle_ligne_immo(t, numero), cle) << numero;
  const etats::TableCategories chevauche{{"large", {"24"}, 1}, {"transport", {"245"}, 2}};
  EXPECT_EQ(liasse::cle_ligne_immo(chevauche, "24500000"), "large");

  struct CasPrefixe {
    std::string immo;
    std::optional<std::string> amort;
  };
  for (const auto& [immo, amort] : std::vector<CasPrefixe>{
           {"241", "2841"}, {"211", "2811"}, {"22", "282"}, {"20", "280"}, {"2", "28"}, {"411", std::nullopt}, {"", std::nullopt}})
    EXPECT_EQ(liasse::prefixe_amort(immo), amort) << immo;
}


// The line of a code (figures) or of a key (notes).
template <typename L>
const L& ligne_par(const std::vector<L>& lignes, std::string L::*champ, const std::string& valeur) {
  for (const auto& l : lignes)
    if (l.*champ == valeur) return l;
  throw std::out_of_range(valeur);
}
template <typename L>
const L& cle(const std::vector<L>& lignes, const std::string& k) {
  return ligne_par(lignes, &L::cle, k);
}

TEST(NotesImmo, MouvementsBrutsEtAmortissements) {
  const auto vide = liasse::notes_immo({}, {});
  EXPECT_EQ(vide.note3a.size(), 12u);
  EXPECT_EQ(vide.note3c.size(), 9u);
  EXPECT_EQ(vide.note3a.back().cle, "autres_immo_fin");

  // An exact depreciation account is never spread, even beside a generic one of its class; the
  // generic account follows the gross weights (opening + acquisitions), an opening credit counts
  // as it stands in note 3A.
  auto r = liasse::notes_immo(sommes({{"24100000", 5000, 0, 2000, 1000},
                                      {"24500000", 1000, 0, 0, 0},
                                      {"24200000", 0, 300, 0, 0},
                                      {"28410000", 0, 1200, 300, 400},
                                      {"28400000", 0, 0, 0, 800},
                                      {"28500000", 0, 0, 0, 999}}),
                              {});
  const auto& mm = cle(r.note3a, "materiel_mobilier");
  EXPECT_EQ(mm.ouverture, fr(4700));
  EXPECT_EQ(mm.acquisitions, fr(2000));
  EXPECT_EQ(mm.cessions, fr(1000));
  // Weights: mobilier 5000 + 2000 + 300 (the credit opening in absolute value), transport 1000.
  const auto& am = cle(r.note3c, "materiel_mobilier");
  EXPECT_EQ(am.ouverture, fr(1200));
  EXPECT_EQ(am.sorties, fr(300));
  EXPECT_EQ(am.dotations, fr(400) + liasse::arrondi_centime(80000.0 * 7300 / 8300));
  EXPECT_EQ(cle(r.note3c, "materiel_transport").dotations, liasse::arrondi_centime(80000.0 * 1000 / 8300));

  // Equal weights without any: equal shares; a non-depreciable account weighs nothing; the
  // shares are rounded each on its own (33.33 three times).
  r = liasse::notes_immo(sommes({{"28400000", 0, 0, 0, 800}}), {});
  EXPECT_EQ(cle(r.note3c, "materiel_mobilier").dotations, fr(400));
  EXPECT_EQ(cle(r.note3c, "materiel_transport").dotations, fr(400));
  auto s = sommes({{"21100000", 0, 0, 1000, 0},
                   {"21200000", 0, 0, 1000, 0},
                   {"21500000", 0, 0, 9000, 0},
                   {"21400000", 0, 0, 1000, 0},
                   {"28100000", 0, 0, 0, 100}});
  r = liasse::notes_immo(s, {3});
  for (std::string k : {"incorp_frais_dev", "incorp_brevets", "incorp_autres"})
    EXPECT_EQ(cle(r.note3c, k).dotations, m(3333)) << k;
  EXPECT_EQ(cle(r.note3c, "incorp_fonds_commercial").dotations, Montant{});
  EXPECT_EQ(cle(r.note3a, "incorp_fonds_commercial").acquisitions, fr(9000));
}

// ------------------------------------------------------------------ worked example, both dialects

// The cash-flow lines from sums built in memory: each case names the lines it checks.
std::optional<Montant> tft(const liasse::LignesTft& lignes, const std::string& code) {
  for (const auto& [c, v] : lignes)
    if (c == code) return v;
  ADD_FAILURE() << "ligne absente : " << code;
  return std::nullopt;
}

TEST(TftLiasse, LignesDuTableau) {
  using L = std::vector<std::pair<std::string, std::optional<int64_t>>>;
  struct Cas {
    const char* quoi;
    std::vector<Compte_> n, n1;
    bool avec_n1;
    L attendu;
  };
  const std::vector<Cas> cas{
      {"sans exercice précédent : les variations portent les positions de clôture, ZA et les cases libres vides",
       {{"31000000", 0, 0, 400, 0}, {"41100000", 0, 0, 900, 0}, {"40100000", 0, 0, 0, 300}, {"10100000", 0, 0, 0, 5000},
        {"16100000", 0, 0, 0, 2000}},
       {},
       false,
       {{"ZA", std::nullopt}, {"FB", std::nullopt}, {"FC", -400}, {"FD", -900}, {"FE", 300}, {"FJ", std::nullopt},
        {"FK", 5000}, {"FM", 0}, {"FO", 2000}, {"FP", std::nullopt}, {"FQ", 0}}},
      {"un compte de 42 à 48 compte une fois par an, du côté du signe de son solde",
       {{"44500000", 0, 0, 0, 700}, {"47100000", 0, 0, 250, 0}},
       {{"44500000", 0, 0, 100, 0}, {"47100000", 0, 0, 0, 50}},
       true,
       {{"FD", 100 - 250}, {"FE", 700 - 50}}},
      {"415 et 418 hors des créances ; 40 et 46 dettes seulement, en solde signé",
       {{"41500000", 0, 0, 800, 0}, {"41800000", 0, 0, 600, 0}, {"46200000", 0, 0, 100, 0}, {"40100000", 0, 0, 0, 300}},
       {},
       true,
       {{"FD", 0}, {"FE", 200}, {"ZA", 0}}},
      {"investissements : débits de l'année hors à-nouveaux ; subventions : crédits ; dividendes : débits",
       {{"21100000", 900, 0, 100, 0}, {"24400000", 5000, 0, 300, 50}, {"27100000", 0, 0, 70, 0}, {"28400000", 0, 0, 0, 40},
        {"14100000", 0, 200, 30, 500}, {"46500000", 0, 300, 300, 0}, {"45700000", 0, 0, 20, 0}},
       {},
       true,
       {{"FF", -100}, {"FG", -300}, {"FH", -70}, {"FL", 500}, {"FN", -320}}},
      {"CAFG : résultat hors 13, dotations, reprises, cessions ; FI du 82",
       {{"70100000", 0, 0, 0, 10000}, {"60100000", 0, 0, 4000, 0}, {"13100000", 0, 0, 0, 999}, {"68100000", 0, 0, 500, 0},
        {"69100000", 0, 0, 50, 0}, {"78100000", 0, 0, 0, 120}, {"79800000", 0, 0, 0, 30}, {"82100000", 0, 0, 0, 700},
        {"81200000", 0, 0, 400, 0}},
       {},
       true,
       // result 10000 - 4000 - 500 - 50 + 120 + 30 + 700 - 400 = 5900; + 550 - 150 - 700 + 400
       {{"FA", 5900 + 550 - 150 - 700 + 400}, {"FI", 700}}},
      {"capital et emprunts : une hausse en FK/FO, une baisse en FM/FQ",
       {{"10100000", 0, 0, 0, 3000}, {"16100000", 0, 0, 0, 1000}},
       {{"10100000", 0, 0, 0, 5000}, {"16100000", 0, 0, 0, 400}},
       true,
       {{"FK", 0}, {"FM", -2000}, {"FO", 600}, {"FQ", 0}}},
      {"trésorerie d'ouverture : 51, 52, 53, 54 et 57 de N-1 seulement",
       {},
       {{"52100000", 0, 0, 1000, 0}, {"57100000", 0, 0, 200, 0}, {"56100000", 0, 0, 0, 300}, {"58100000", 0, 0, 50, 0}},
       true,
       {{"ZA", 1200}}},
  };
  for (const auto& k : cas) {
    const auto n = sommes(k.n), n1 = sommes(k.n1);
    const auto lignes = liasse::flux_tft_dgi(n, k.avec_n1 ? &n1 : nullptr);
    ASSERT_EQ(lignes.size(), 18u) << k.quoi;
    EXPECT_EQ(lignes.front().first, "ZA");
    EXPECT_EQ(lignes.back().first, "FQ");
    for (const auto& [code, francs] : k.attendu)
      EXPECT_EQ(tft(lignes, code), francs ? std::optional(fr(*francs)) : std::nullopt) << k.quoi << " : " << code;
  }
}

TEST(NotesLiasse, LignesDeSoldesEtDeTiers) {
  const auto n = sommes({{"31100000", 0, 0, 0, 50},   // a stock row in credit comes out negative
                         {"40100000", 0, 0, 300, 0},  // a debt row in debit, likewise
                         {"65400000", 0, 0, 70, 0},
                         {"65800000", 0, 0, 30, 0},
                         {"41110000", 0, 0, 1000, 0},
                         {"41120000", 0, 0, 0, 300},
                         {"41130000", 0, 0, 40, 40}});
  const auto n1 = sommes({{"65400000", 0, 0, 11, 0}, {"41110000", 0, 0, 0, 5}});
  const etats::TableLignesNote soldes{
      {10, {"31"}, "true"}, {11, {"40"}, "false"}, {12, {}, "true"}, {13, {"654"}, "true"}, {14, {"65"}, "true"},
      {15, {"99"}, "true"}};
  using M = liasse::MontantsNote;
  EXPECT_EQ(liasse::note_soldes(n, &n1, soldes),
            (liasse::LignesNote{{10, M{fr(-50), {}}},
                                {11, M{fr(-300), {}}},
                                {12, M{}},
                                {13, M{fr(70), fr(11)}},
                                {14, M{fr(100), fr(11)}},
                                {15, M{}}}));
  const etats::TableLignesNote tiers{
      {20, {"41"}, "actif"}, {21, {"41"}, "passif"}, {22, {"41", "411"}, "actif"}, {23, {"41"}, "autre"}};
  EXPECT_EQ(liasse::note_tiers(n, &n1, tiers), (liasse::LignesNote{{20, M{fr(1000), {}}},
                                                                   {21, M{fr(300), fr(5)}},
                                                                   {22, M{fr(1000), {}}},
                                                                   {23, M{}}}));
  // Without a previous year every N-1 amount is zero.
  for (const auto& [ligne, m] : liasse::note_soldes(n, nullptr, soldes)) EXPECT_EQ(m.n1, Montant{}) << ligne;
}

class ChiffresLiasse : public LivresSociete {
protected:
  void SetUp() override {
    LivresSociete::SetUp();
    if (IsSkipped()) return;
    ex24 = exercice();
    ex25 = exercice_de("2025-2025", 2025y / 1 / 1, 2025y / 12 / 31);
    for (std::string n : {"10100000", "13100000", "24410000", "24500000", "28400000", "40100000", "40110000",
                          "41100000", "52100000", "60100000", "68130000", "70100000"})
      cpt[n] = compte(n);
    for (std::string code : {"AN", "OD", "BQ"}) jnl[code] = journal(code);
  }

  void deux(const std::string& j, int64_t ex, year_month_day d, const std::string& debit, const std::string& credit,
            int64_t francs) {
    saisir(jnl.at(j), ex, d, {ligne(cpt.at(debit), francs * 100, 0), ligne(cpt.at(credit), 0, francs * 100)});
  }

  void exemple() {
    deux("OD", ex24, 2024y / 3 / 1, "41100000", "70100000", 1'000'000);
    deux("OD", ex24, 2024y / 4 / 1, "60100000", "40100000", 400'000);
    deux("BQ", ex24, 2024y / 1 / 2, "52100000", "10100000", 1'000'000);
    deux("BQ", ex24, 2024y / 2 / 1, "24410000", "52100000", 300'000);

    auto l = [this](const std::string& n, int64_t d, int64_t c) { return ligne(cpt.at(n), d * 100, c * 100); };
    saisir(jnl.at("AN"), ex25, 2025y / 1 / 1,
           {l("41100000", 1'000'000, 0), l("52100000", 700'000, 0), l("24410000", 300'000, 0),
            l("10100000", 0, 1'000'000), l("40100000", 0, 400'000), l("13100000", 0, 600'000)});
    deux("OD", ex25, 2025y / 3 / 1, "41100000", "70100000", 1'250'000);
    deux("OD", ex25, 2025y / 4 / 1, "60100000", "40100000", 500'000);
    deux("BQ", ex25, 2025y / 5 / 1, "52100000", "41100000", 900'000);
    deux("BQ", ex25, 2025y / 6 / 1, "40100000", "52100000", 600'000);
    deux("BQ", ex25, 2025y / 7 / 1, "24500000", "52100000", 200'000);
    deux("BQ", ex25, 2025y / 8 / 1, "40110000", "52100000", 50'000);
    deux("OD", ex25, 2025y / 12 / 31, "68130000", "28400000", 60'000);
  }

  int64_t ex24 = 0, ex25 = 0;
  std::map<std::string, int64_t> cpt, jnl;
};

template <typename L>
const L& de(const std::vector<L>& lignes, const std::string& code) {
  return ligne_par(lignes, &L::code, code);
}

TEST_P(ChiffresLiasse, ExempleDeDeuxAnnees) {
  exemple();
  const auto bilan = liasse::calculer_bilan_dgi(c(), 1, ex25, ex24);
  ASSERT_EQ(bilan.size(), 43u);
  EXPECT_EQ(bilan.front().code, "AE");
  EXPECT_EQ(bilan.back().code, "CJ");
  struct Actif {
    std::string code;
    int64_t brut, amort, net_n1;
  };
  for (const auto& [code, brut, amort, net_n1] : std::vector<Actif>{{"AM", 300'000, 36'000, 300'000},
                                                                     {"AN", 200'000, 24'000, 0},
                                                                     {"BS", 750'000, 0, 700'000},
                                                                     {"BH", 50'000, 0, 0},
                                                                     {"BI", 1'350'000, 0, 1'000'000},
                                                                     {"AE", 0, 0, 0}}) {
    const auto& l = de(bilan, code);
    EXPECT_EQ(l.cote, "actif") << code;
    EXPECT_EQ(l.brut, fr(brut)) << code;
    EXPECT_EQ(l.amort, fr(amort)) << code;
    EXPECT_EQ(l.net_n1, fr(net_n1)) << code;
    EXPECT_FALSE(l.net_n) << code;
  }
  struct Passif {
    std::string code;
    int64_t net_n, net_n1;
  };
  for (const auto& [code, net_n, net_n1] : std::vector<Passif>{
           {"CA", 1'000'000, 1'000'000}, {"DJ", 300'000, 400'000}, {"DI", 0, 0},
           // 2025's result is CJ; 2024's, carried on 13100000 and never allocated, stands apart.
           {"CJ", 690'000, 600'000}, {"CI", 600'000, 0}}) {
    const auto& l = de(bilan, code);
    EXPECT_EQ(l.cote, "passif") << code;
    EXPECT_EQ(l.net_n, fr(net_n)) << code;
    EXPECT_EQ(l.net_n1, fr(net_n1)) << code;
    EXPECT_FALSE(l.brut || l.amort) << code;
  }
  // Assets net of depreciation equal the liabilities.
  Montant actif, passif;
  for (const auto& l : bilan) {
    if (l.cote == "actif") actif += *l.brut - *l.amort;
    else passif += *l.net_n;
  }
  EXPECT_EQ(actif, fr(2'590'000));
  EXPECT_EQ(passif, fr(2'590'000));

  const auto resultat = liasse::calculer_resultat_dgi(c(), 1, ex25, ex24);
  ASSERT_EQ(resultat.size(), 33u);
  EXPECT_EQ(de(resultat, "TA").net_n, fr(1'250'000));
  EXPECT_EQ(de(resultat, "TA").net_n1, fr(1'000'000));
  EXPECT_EQ(de(resultat, "RA").net_n, fr(-500'000));
  EXPECT_EQ(de(resultat, "RA").net_n1, fr(-400'000));
  EXPECT_EQ(de(resultat, "RL").net_n, fr(-60'000));
  EXPECT_EQ(liasse::calculer_resultat_net(c(), 1, ex25), fr(690'000));

  const auto notes = liasse::calculer_notes_immo_dgi(c(), 1, ex25);
  EXPECT_EQ(cle(notes.note3a, "materiel_mobilier").ouverture, fr(300'000));
  EXPECT_EQ(cle(notes.note3a, "materiel_transport").acquisitions, fr(200'000));
  EXPECT_EQ(cle(notes.note3c, "materiel_mobilier").dotations, fr(36'000));
  EXPECT_EQ(cle(notes.note3c, "materiel_transport").dotations, fr(24'000));

  // The cash-flow table: the opening cash and the flows give the closing cash (750 000).
  const auto flux = liasse::calculer_tft_dgi(c(), 1, ex25, ex24);
  for (const auto& [code, francs] : std::vector<std::pair<std::string, int64_t>>{
           {"ZA", 700'000}, {"FA", 750'000}, {"FD", -350'000}, {"FE", -150'000}, {"FG", -200'000}, {"FF", 0}})
    EXPECT_EQ(tft(flux, code), fr(francs)) << code;
  Montant tresorerie;
  for (const auto& [code, v] : flux) tresorerie += v.value_or(Montant{});
  EXPECT_EQ(tresorerie, fr(750'000));
  EXPECT_TRUE(liasse::calculer_tft_dgi(c(), 1, std::nullopt, ex24).empty());

  // The first year has no previous one: every N-1 figure is zero, CJ's included.
  for (const auto& l : liasse::calculer_bilan_dgi(c(), 1, ex24, std::nullopt)) EXPECT_EQ(l.net_n1, Montant{}) << l.code;
  EXPECT_EQ(de(liasse::calculer_resultat_dgi(c(), 1, ex24, std::nullopt), "TA").net_n1, Montant{});
  EXPECT_EQ(liasse::calculer_resultat_net(c(), 1, std::nullopt), Montant{});
}

TEST_P(ChiffresLiasse, ComptesInactifsEtCartesNonAmortissables) {
  exemple();
  // The goodwill under 215 carries only non-depreciable cards: it takes no share of 281, which
  // goes wholly to the development costs; an account without card keeps its weight.
  for (std::string n : {"21100000", "21500000", "28100000", "24420000"}) cpt[n] = compte(n);
  deux("BQ", ex25, 2025y / 2 / 1, "21100000", "52100000", 1'000);
  deux("BQ", ex25, 2025y / 2 / 2, "21500000", "52100000", 50'000);
  deux("OD", ex25, 2025y / 12 / 31, "68130000", "28100000", 900);
  for (std::string ref : {"FC-1", "FC-2"}) {
    Immobilisation f;
    f.reference = ref;
    f.designation = "Fonds commercial";
    f.compte_immo_id = cpt.at("21500000");
    f.date_acquisition = 2025y / 2 / 2;
    f.valeur_origine = fr(50'000);
    f.methode = "non_amortissable";
    db::inserer(c(), p, f);
  }
  EXPECT_EQ(liasse::comptes_non_amortissables(c(), 1), std::set<int64_t>{cpt.at("21500000")});
  Immobilisation mixte;
  mixte.designation = "Matériel";
  mixte.compte_immo_id = cpt.at("24410000");
  mixte.date_acquisition = 2024y / 2 / 1;
  mixte.valeur_origine = fr(300'000);
  for (std::string methode : {"non_amortissable", "lineaire"}) {
    mixte.id = 0;
    mixte.reference = "MAT-" + methode;
    mixte.methode = methode;
    db::inserer(c(), p, mixte);
  }
  EXPECT_EQ(liasse::comptes_non_amortissables(c(), 1), std::set<int64_t>{cpt.at("21500000")});

  auto bilan = liasse::calculer_bilan_dgi(c(), 1, ex25, ex24);
  EXPECT_EQ(de(bilan, "AE").amort, fr(900));
  EXPECT_EQ(de(bilan, "AG").amort, Montant{});
  EXPECT_EQ(de(bilan, "AG").brut, fr(50'000));

  // An inactive account counts nowhere, whatever its balance; the check names it.
  EXPECT_TRUE(liasse::controler_liasse(c(), 1, ex25, ex24).vide());
  c().executer("UPDATE comptes SET est_actif = ? WHERE id = ?", {false, cpt.at("40110000")});
  c().executer("UPDATE comptes SET est_actif = ? WHERE id = ?", {false, cpt.at("70100000")});
  bilan = liasse::calculer_bilan_dgi(c(), 1, ex25, ex24);
  EXPECT_EQ(de(bilan, "BH").brut, Montant{});
  EXPECT_EQ(de(bilan, "CJ").net_n, fr(-500'000 - 60'000 - 900));
  EXPECT_EQ(de(liasse::calculer_resultat_dgi(c(), 1, ex25, ex24), "TA").net_n, Montant{});
  const auto k = liasse::controler_liasse(c(), 1, ex25, ex24);
  EXPECT_EQ(k.bilan, (std::vector<etats::CompteNonRepris>{{"40110000", "Compte 40110000", fr(50'000), {}, 0, true}}));
  EXPECT_EQ(k.resultat,
            (std::vector<etats::CompteNonRepris>{{"70100000", "Compte 70100000", fr(-1'250'000), fr(-1'000'000), 0, true}}));
  EXPECT_EQ(etats::texte_non_repris(k.bilan, 0),
            "Comptes non repris dans cet état : 40110000 Compte 40110000 (solde 50\u00a0000, compte inactif)");
}

// BZ and DZ as the delivered workbook adds them: the figures of the lines it has a row for.
std::pair<Montant, Montant> totaux_bz_dz(const std::vector<liasse::LigneBilanDgi>& bilan) {
  Montant bz, dz;
  for (const auto& l : bilan) {
    const bool actif = l.cote == "actif";
    if (!liasse::ligne_pour_code_dgi("BILAN", l.code, actif ? "A" : "J")) {
      ADD_FAILURE() << l.code << " n'a pas de ligne dans le classeur";
      continue;
    }
    if (actif) bz += *l.brut - *l.amort;
    else dz += *l.net_n;
  }
  return {bz, dz};
}

// Cash moved to mobile money (55) stays among the cash of both balance sheets.
TEST_P(ChiffresLiasse, MonnaieElectroniqueAuBilan) {
  exemple();
  for (std::string n : {"57110000", "55200000"}) cpt[n] = compte(n);
  deux("BQ", ex25, 2025y / 9 / 1, "57110000", "52100000", 300'000);
  deux("BQ", ex25, 2025y / 9 / 2, "55200000", "57110000", 100'000);
  const auto bilan = liasse::calculer_bilan_dgi(c(), 1, ex25, ex24);
  EXPECT_EQ(de(bilan, "BS").brut, fr(750'000));
  const auto [bz, dz] = totaux_bz_dz(bilan);
  EXPECT_EQ(bz, fr(2'590'000));
  EXPECT_EQ(dz, fr(2'590'000));

  const auto etats = etats::compute_bilan_cr(c(), 1, {{ex25}, std::nullopt, std::nullopt}, std::nullopt);
  const auto equilibre = etats::debug_equilibre(etats.actif, etats.passif);
  EXPECT_EQ(equilibre.actif_n, fr(2'590'000));
  EXPECT_EQ(equilibre.ecart_n, Montant{});
  for (const auto& r : etats.actif)
    if (r.code == "dispos") {
      EXPECT_EQ(r.net_n, fr(750'000));
      EXPECT_EQ(r.comptes.size(), 3u);  // 52, 55 and 57
    }
}

// A book that moves every account of the default chart: both balance sheets balance, and every
// income statement gives the products minus the charges.
TEST_P(ChiffresLiasse, LivreSurTousLesComptesDuPlan) {
  std::vector<std::string> numeros;
  for (const auto& b : PLAN_COMPTABLE_BASE)
    if (b.numero[0] >= '1' && b.numero[0] <= '8') {
      const std::string n(b.numero);
      if (!cpt.count(n)) cpt[n] = compte(n);
      if (n != "52100000") numeros.push_back(n);
    }
  int64_t i = 0;
  for (const auto& n : numeros) {
    // Both sides and uneven amounts, so that receivables and payables fall on both sides.
    const int64_t francs = 1'000 + 37 * ++i;
    if (i % 2) deux("OD", ex25, 2025y / 6 / 1, n, "52100000", francs);
    else deux("OD", ex25, 2025y / 6 / 1, "52100000", n, francs);
  }
  const Montant resultat = liasse::calculer_resultat_net(c(), 1, ex25);
  ASSERT_NE(resultat, Montant{});

  const auto bilan = liasse::calculer_bilan_dgi(c(), 1, ex25, std::nullopt);
  const auto [bz, dz] = totaux_bz_dz(bilan);
  EXPECT_NE(bz, Montant{});
  EXPECT_EQ(bz, dz);
  EXPECT_EQ(de(bilan, "CJ").net_n, liasse::calculer_resultat_net(c(), 1, ex25));
  Montant total_resultat;
  for (const auto& l : liasse::calculer_resultat_dgi(c(), 1, ex25, std::nullopt)) total_resultat += l.net_n;
  EXPECT_EQ(total_resultat, resultat);

  const auto etats = etats::compute_bilan_cr(c(), 1, {{ex25}, std::nullopt, std::nullopt}, std::nullopt);
  const auto equilibre = etats::debug_equilibre(etats.actif, etats.passif);
  EXPECT_NE(equilibre.actif_n, Montant{});
  EXPECT_EQ(equilibre.ecart_n, Montant{});
  EXPECT_EQ(etats.cr.back().montant_n, resultat);
  const auto sig = etats::construire_sig(c(), 1, etats::options_periode(c(), 1, web::analyser_urlencode("exercices=" + std::to_string(ex25)), db::charger<Exercice>(c(), p, ex25)));
  EXPECT_TRUE(sig.sig_comptes_non_couverts.empty());
  EXPECT_EQ(sig.sig_data.back().montant_n, resultat);
}

// The fill's writes for 2025 of the worked example, where the delivered workbook places them; a
// description that places no code still writes every note and the identity block.
TEST_P(ChiffresLiasse, EcrituresDuRemplissage) {
  exemple();
  const auto societe = *db::charger<Societe>(c(), p, 1);
  const auto n = *db::charger<Exercice>(c(), p, ex25), n1 = *db::charger<Exercice>(c(), p, ex24);
  EXPECT_EQ(liasse::exercice_precedent(c(), p, n)->id, ex24);
  EXPECT_FALSE(liasse::exercice_precedent(c(), p, n1));
  const auto schema = liasse::charger_schema_liasse();
  const auto ecritures = liasse::ecritures_remplissage(c(), societe, n, n1, *schema);
  EXPECT_EQ(ecritures.size(), 560u);
  EXPECT_EQ(liasse::ecritures_remplissage(c(), societe, n, n1, liasse::SchemaLiasse{}).size(), 369u);
  std::map<std::pair<std::string, std::string>, std::optional<std::string>> texte;
  for (const auto& e : ecritures) texte[{e.feuille, e.cellule}] = texte_valeur_auto(e.valeur);
  auto rang = [](const std::string& f, const std::string& code, const std::string& col = "A") {
    return std::to_string(*liasse::ligne_pour_code_dgi(f, code, col));
  };
  struct Cas {
    std::string feuille, code, colonne_code, colonne, attendu;
  };
  for (const auto& k : std::vector<Cas>{
           {"BILAN", "AM", "A", "F", "300000.0"}, {"BILAN", "AM", "A", "G", "36000.0"}, {"BILAN", "AM", "A", "I", "300000.0"},
           {"BILAN", "AN", "A", "F", "200000.0"}, {"BILAN", "AN", "A", "G", "24000.0"},  {"BILAN", "BS", "A", "F", "750000.0"},
           {"BILAN", "BS", "A", "I", "700000.0"}, {"BILAN", "BH", "A", "F", "50000.0"},  {"BILAN", "BI", "A", "F", "1350000.0"},
           {"BILAN", "DJ", "J", "M", "300000.0"}, {"BILAN", "DJ", "J", "N", "400000.0"}, {"BILAN", "CJ", "J", "M", "690000.0"},
           {"BILAN", "CJ", "J", "N", "600000.0"}, {"BILAN", "CI", "J", "M", "600000.0"}, {"RESULTAT", "TA", "A", "I", "1250000.0"},
           {"RESULTAT", "TA", "A", "J", "1000000.0"}, {"RESULTAT", "RA", "A", "I", "-500000.0"},
           {"RESULTAT", "RA", "A", "J", "-400000.0"}, {"RESULTAT", "RL", "A", "I", "-60000.0"},
           {"TFT", "ZA", "A", "I", "700000.0"}, {"TFT", "FA", "A", "I", "750000.0"}, {"TFT", "FD", "A", "I", "-350000.0"},
           {"TFT", "FE", "A", "I", "-150000.0"}, {"TFT", "FG", "A", "I", "-200000.0"}})
    EXPECT_EQ((texte[{k.feuille, k.colonne + rang(k.feuille, k.code, k.colonne_code)}]), k.attendu) << k.feuille << " " << k.code;
  for (const auto& [feuille, ref, attendu] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"NOTE 3A", "D22", "300000.0"}, {"NOTE 3A", "E23", "200000.0"}, {"NOTE 3C", "F21", "36000.0"},
           {"NOTE 3C", "F22", "24000.0"}, {"NOTE 17", "F9", "300000.0"}, {"NOTE 17", "F21", "50000.0"},
           {"GARDE", "E17", "31/12/2025"}})
    EXPECT_EQ((texte[{feuille, ref}]), attendu) << feuille << " " << ref;
  // The cash-flow lines the books cannot give carry no value: a typed one survives.
  EXPECT_EQ((texte[{"TFT", "I" + rang("TFT", "FB")}]), std::nullopt);

  // 2024 has no previous year: its N-1 cells carry no value at all.
  for (const auto& e : liasse::ecritures_remplissage(c(), societe, n1, std::nullopt, *schema))
    if ((e.feuille == "BILAN" && (e.cellule[0] == 'I' || e.cellule[0] == 'N')) || (e.feuille == "RESULTAT" && e.cellule[0] == 'J'))
      EXPECT_EQ(texte_valeur_auto(e.valeur), std::nullopt) << e.feuille << " " << e.cellule;
}

// Note 3D: the cards disposed of within the year, then the ledger for the categories without one.
TEST_P(ChiffresLiasse, Note3DDesSorties) {
  for (std::string n : {"24420000", "25100000"}) cpt[n] = compte(n);
  struct Fiche {
    std::string ref, compte;
    year_month_day acquisition, sortie;
    int64_t valeur;
    std::string methode, type_sortie;
    std::optional<int64_t> prix;
  };
  for (const auto& x : std::vector<Fiche>{
           // sold on the year's last day, its one-year plan run to its end
           {"V", "24410000", 2024y / 1 / 1, 2024y / 12 / 31, 120'000, "lineaire", "cession", 100'000},
           // scrapped on the first day: value counts, no price
           {"R", "24420000", 2023y / 6 / 1, 2024y / 1 / 1, 10'000, "non_amortissable", "rebut", std::nullopt},
           // sold without a price
           {"S", "24410000", 2024y / 1 / 1, 2024y / 6 / 30, 5'000, "non_amortissable", "cession", 0},
           // the day after the year: not this year's
           {"T", "24500000", 2024y / 1 / 1, 2025y / 1 / 1, 8'000, "non_amortissable", "cession", 9'000},
           // an account outside every category
           {"H", "25100000", 2024y / 1 / 1, 2024y / 3 / 1, 7'000, "non_amortissable", "cession", 7'000},
       }) {
    Immobilisation f;
    f.reference = x.ref;
    f.designation = "Bien " + x.ref;
    f.compte_immo_id = cpt.at(x.compte);
    f.date_acquisition = x.acquisition;
    f.valeur_origine = fr(x.valeur);
    f.methode = x.methode;
    f.duree = 1;
    f.date_sortie = x.sortie;
    f.type_sortie = x.type_sortie;
    if (x.prix) f.prix_cession_ht = fr(*x.prix);
    db::inserer(c(), p, f);
  }
  const auto exercice24 = *db::charger<Exercice>(c(), p, ex24);
  auto note = liasse::calculer_note_3d_dgi(c(), 1, exercice24);
  ASSERT_EQ(note.size(), etats::NOTE_3D_LIGNES().size());
  const auto& mobilier = cle(note, "materiel_mobilier");
  EXPECT_EQ(mobilier.brut, fr(135'000));
  EXPECT_EQ(mobilier.amort, fr(120'000));
  EXPECT_EQ(mobilier.prix_cession, fr(100'000));
  EXPECT_EQ(cle(note, "materiel_transport").brut, Montant{});
  EXPECT_EQ(cle(note, "materiel_transport").prix_cession, Montant{});

  // With the notes of the ledger: a category without a card takes its disposals and exits and
  // leaves the price to the user; a category with a card keeps the cards' figures.
  liasse::NotesImmo notes;
  notes.note3a = {{"materiel_mobilier", {}, {}, fr(999'999)}, {"materiel_transport", {}, {}, fr(5'000)},
                  {"batiments", {}, {}, fr(0)}};
  notes.note3c = {{"materiel_transport", {}, {}, fr(2'000)}};
  note = liasse::calculer_note_3d_dgi(c(), 1, exercice24, &notes);
  EXPECT_EQ(cle(note, "materiel_mobilier").brut, fr(135'000));
  EXPECT_EQ(cle(note, "materiel_transport").brut, fr(5'000));
  EXPECT_EQ(cle(note, "materiel_transport").amort, fr(2'000));
  EXPECT_FALSE(cle(note, "materiel_transport").prix_cession);
  EXPECT_EQ(cle(note, "batiments").brut, Montant{});
  EXPECT_EQ(cle(note, "batiments").prix_cession, Montant{});
  // One of the two notes empty: the cards alone.
  notes.note3c.clear();
  EXPECT_EQ(cle(liasse::calculer_note_3d_dgi(c(), 1, exercice24, &notes), "materiel_transport").brut, Montant{});
}

INSTANTIATE_TEST_SUITE_P(Dialectes, ChiffresLiasse, ::testing::Values(db::Dialecte::SQLite, db::Dialecte::PostgreSQL),
                         db::test::nom_dialecte);

}  // namespace
}  // namespace sorvane::test_societe
