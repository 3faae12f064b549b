// The data of the ledger editions (trial balance, general ledger, journals) and the daily
// movements they read, on SQLite and PostgreSQL: a worked example in XOF over two fiscal years
// with both entry forms and an account made inactive, checked to the centime.
#include "app/etats/balance.hpp"
#include "app/etats/grand_livre.hpp"
#include "app/etats/journaux.hpp"
#include "app/models_societe/mouvements.hpp"
#include "tests/app/comptabilite/outils_comptabilite.hpp"

namespace sorvane::test_societe {
namespace {

// XOF amounts in whole francs, stored in centimes.
Montant f(int64_t francs) { return m(francs * 100); }
web::MultiDict query(const std::string& q) { return web::analyser_urlencode(q); }

class Editions : public LivresSociete {
protected:
  void SetUp() override {
    LivresSociete::SetUp();
    if (IsSkipped()) return;
    ex23 = exercice_de("2023-2023", 2023y / 1 / 1, 2023y / 12 / 31);
    for (std::string n : {"40100000", "40110000", "41100000", "52100000", "60100000", "62200000", "62400000",
                          "70100000"})
      cpt[n] = compte(n);
    for (std::string code : {"ACH", "VEN", "BNK", "OD"}) jnl[code] = journal(code);
  }

  EcritureLigne l(const std::string& numero, int64_t debit, int64_t credit) {
    return ligne(cpt.at(numero), debit * 100, credit * 100);
  }

  // The worked example: five entries of 2024 (one in the older two-account form) and one of 2023.
  void exemple() {
    saisir(jnl["ACH"], exercice(), 2024y / 3 / 2, {l("60100000", 1000, 0), l("40100000", 0, 1000)});
    saisir(jnl["VEN"], exercice(), 2024y / 4 / 10, {l("41100000", 1500, 0), l("70100000", 0, 1500)});
    saisir(jnl["BNK"], exercice(), 2024y / 5 / 5, {l("52100000", 1500, 0), l("41100000", 0, 1500)});
    auto od = saisir_simple(jnl["OD"], exercice(), 2024y / 6 / 30, cpt["62200000"], cpt["52100000"], 25000);
    c().executer("UPDATE ecritures SET numero_piece = 'OD-1' WHERE id = ?", {od.id});
    saisir(jnl["ACH"], exercice(), 2024y / 7 / 15, {l("62400000", 80, 0), l("40110000", 0, 80)});
    c().executer("UPDATE comptes SET est_actif = ? WHERE id = ?", {false, cpt["40110000"]});
    saisir(jnl["ACH"], ex23, 2023y / 6 / 1, {l("60100000", 800, 0), l("40100000", 0, 800)});
    // Société 2 keeps its own books in the same database: nothing of them may show.
    const auto a = compte("60100000", p2), b = compte("40100000", p2);
    Journal j2;
    j2.code = "ACH";
    j2.libelle = "Achats";
    ASSERT_TRUE(enregistrer_journal(c(), p2, j2).ok);
    Ecriture e;
    e.exercice_id = exercice(2);
    e.journal_id = j2.id;
    e.date_ecriture = 2024y / 3 / 2;
    e.libelle = "Autre société";
    std::vector<EcritureLigne> ls{ligne(a, 777700, 0), ligne(b, 0, 777700)};
    ASSERT_TRUE(creer_ecriture(c(), p2, e, ls).ok);
  }

  std::optional<Exercice> actif() { return db::charger<Exercice>(c(), p, exercice()); }

  int64_t ex23 = 0;
  std::map<std::string, int64_t> cpt, jnl;
};

TEST_P(Editions, BalanceDeLExemple) {
  exemple();
  auto b = etats::construire_balance(c(), 1, etats::options_balance(c(), 1, query(""), actif()));
  struct Attendu {
    std::string numero;
    Montant d, cr, sd, sc;
  };
  const std::vector<Attendu> attendu{
      {"40100000", f(0), f(1000), f(0), f(1000)},   {"40110000", f(0), f(80), f(0), f(80)},
      {"41100000", f(1500), f(1500), f(0), f(0)},   {"52100000", f(1500), f(250), f(1250), f(0)},
      {"60100000", f(1000), f(0), f(1000), f(0)},   {"62200000", f(250), f(0), f(250), f(0)},
      {"62400000", f(80), f(0), f(80), f(0)},       {"70100000", f(0), f(1500), f(0), f(1500)},
  };
  ASSERT_EQ(b.lignes.size(), attendu.size());
  for (size_t i = 0; i < attendu.size(); ++i) {
    EXPECT_EQ(b.lignes[i].numero, attendu[i].numero);
    EXPECT_EQ(b.lignes[i].debit, attendu[i].d) << attendu[i].numero;
    EXPECT_EQ(b.lignes[i].credit, attendu[i].cr) << attendu[i].numero;
    EXPECT_EQ(b.lignes[i].solde_debiteur, attendu[i].sd) << attendu[i].numero;
    EXPECT_EQ(b.lignes[i].solde_crediteur, attendu[i].sc) << attendu[i].numero;
  }
  EXPECT_EQ(b.totaux.total_debit, f(4330));
  EXPECT_EQ(b.totaux.total_credit, f(4330));
  EXPECT_EQ(b.totaux.total_solde_debiteur, f(2580));
  EXPECT_EQ(b.totaux.total_solde_crediteur, f(2580));
  EXPECT_TRUE(b.totaux.equilibree);
  EXPECT_EQ(b.bal_format, "complet");

  // Options that change the result.
  struct Cas {
    std::string q;
    std::vector<std::string> numeros;
  };
  auto numeros = [](const etats::Balance& x) {
    std::vector<std::string> r;
    for (const auto& l : x.lignes) r.push_back(l.numero);
    return r;
  };
  const std::vector<Cas> cas{
      {"non_soldes=0", {"40100000", "40110000", "52100000", "60100000", "62200000", "62400000", "70100000"}},
      {"non_soldes=", {"40100000", "40110000", "41100000", "52100000", "60100000", "62200000", "62400000", "70100000"}},
      {"bal_type=clients", {"41100000"}},
      {"bal_type=fournisseurs", {"40100000", "40110000"}},
      {"bal_type=Clients", {"40100000", "40110000", "41100000", "52100000", "60100000", "62200000", "62400000", "70100000"}},
      {"sel_mode=cycles&cycles=6&cycles=5", {"52100000", "60100000", "62200000", "62400000"}},
      {"bal_type=clients&sel_mode=cycles&cycles=6", {}},
      {"sel_mode=comptes&comptes_sel=401-411", {"40100000", "40110000"}},
      {"sel_mode=comptes&comptes_sel=", {"40100000", "40110000", "41100000", "52100000", "60100000", "62200000", "62400000", "70100000"}},
      {"cycles=6", {"40100000", "40110000", "41100000", "52100000", "60100000", "62200000", "62400000", "70100000"}},
      {"date_debut=2024-05-01&date_fin=2024-06-30", {"41100000", "52100000", "62200000"}},
      {"exercices=" + std::to_string(ex23), {"40100000", "60100000"}},
      {"exercices=" + std::to_string(exercice(2)), {}},
      {"fmode_x=e", {}},
  };
  for (const auto& k : cas) EXPECT_EQ(numeros(etats::construire_balance(c(), 1, etats::options_balance(c(), 1, query(k.q), actif()))), k.numeros) << k.q;
  EXPECT_EQ(etats::construire_balance(c(), 1, etats::options_balance(c(), 1, query("bal_format=xyz"), actif())).bal_format, "xyz");
  // An empty balance is balanced, with zero totals.
  auto vide = etats::construire_balance(c(), 1, etats::options_balance(c(), 1, query("fmode_x=e"), actif()));
  EXPECT_TRUE(vide.totaux.equilibree);
  EXPECT_EQ(vide.totaux.total_debit, Montant{});
}

// A collective with auxiliaries in the balance gets its subtotal after the last of them (even when
// an account of another root sorts among them, or the collective has no line of its own); the
// totals count each account once.
TEST_P(Editions, SousTotauxDesCollectifs) {
  exemple();
  for (const auto& [aux, collectif] : std::vector<std::pair<std::string, std::string>>{
           {"411CLI10", "41100000"}, {"411CLI20", "41100000"}, {"401FOU10", "40100000"}}) {
    cpt[aux] = compte(aux);
    c().executer("UPDATE comptes SET allow_auxiliary = ? WHERE id = ?", {true, cpt[collectif]});
    c().executer("UPDATE comptes SET parent_id = ?, is_auxiliary = ? WHERE id = ?", {cpt[collectif], true, cpt[aux]});
  }
  saisir(jnl["VEN"], exercice(), 2024y / 8 / 1, {l("411CLI10", 700, 0), l("70100000", 0, 700)});
  saisir(jnl["BNK"], exercice(), 2024y / 8 / 2, {l("52100000", 200, 0), l("411CLI20", 0, 200)});
  saisir(jnl["ACH"], exercice(), 2024y / 8 / 3, {l("60100000", 300, 0), l("401FOU10", 0, 300)});
  struct Attendu {
    std::string numero;
    bool sous_total;
    Montant d, cr, sd, sc;
  };
  auto verifier = [](const etats::Balance& b, const std::vector<Attendu>& attendu, const std::string& q) {
    ASSERT_EQ(b.lignes.size(), attendu.size()) << q;
    for (size_t i = 0; i < attendu.size(); ++i) {
      const auto& [numero, st, d, cr, sd, sc] = attendu[i];
      const auto& x = b.lignes[i];
      EXPECT_EQ(std::tie(x.numero, x.sous_total, x.debit, x.credit, x.solde_debiteur, x.solde_crediteur),
                std::tie(numero, st, d, cr, sd, sc))
          << q << " ligne " << i << " " << x.numero;
    }
  };
  auto b = etats::construire_balance(c(), 1, etats::options_balance(c(), 1, query(""), actif()));
  verifier(b,
           {{"40100000", false, f(0), f(1000), f(0), f(1000)},
            {"40110000", false, f(0), f(80), f(0), f(80)},
            {"401FOU10", false, f(0), f(300), f(0), f(300)},
            {"40100000", true, f(0), f(1300), f(0), f(1300)},
            {"41100000", false, f(1500), f(1500), f(0), f(0)},
            {"411CLI10", false, f(700), f(0), f(700), f(0)},
            {"411CLI20", false, f(0), f(200), f(0), f(200)},
            {"41100000", true, f(2200), f(1700), f(700), f(200)},
            {"52100000", false, f(1700), f(250), f(1450), f(0)},
            {"60100000", false, f(1300), f(0), f(1300), f(0)},
            {"62200000", false, f(250), f(0), f(250), f(0)},
            {"62400000", false, f(80), f(0), f(80), f(0)},
            {"70100000", false, f(0), f(2200), f(0), f(2200)}},
           "");
  EXPECT_EQ(b.lignes[3].libelle, "Total Compte 40100000");
  EXPECT_EQ(b.totaux.total_debit, f(5530));
  EXPECT_EQ(b.totaux.total_credit, f(5530));
  EXPECT_EQ(b.totaux.total_solde_debiteur, f(3780));
  EXPECT_EQ(b.totaux.total_solde_crediteur, f(3780));
  EXPECT_TRUE(b.totaux.equilibree);
  // The collective left out (balanced, or outside the selection) still heads its auxiliaries' subtotal.
  verifier(etats::construire_balance(c(), 1, etats::options_balance(c(), 1, query("bal_type=clients&non_soldes=0"), actif())),
           {{"411CLI10", false, f(700), f(0), f(700), f(0)},
            {"411CLI20", false, f(0), f(200), f(0), f(200)},
            {"41100000", true, f(700), f(200), f(700), f(200)}},
           "clients non soldés");
  // No auxiliary in the period: no subtotal.
  verifier(etats::construire_balance(c(), 1, etats::options_balance(c(), 1, query("date_debut=2024-05-01&date_fin=2024-06-30"), actif())),
           {{"41100000", false, f(0), f(1500), f(0), f(1500)},
            {"52100000", false, f(1500), f(250), f(1250), f(0)},
            {"62200000", false, f(250), f(0), f(250), f(0)}},
           "mai-juin");
}

TEST_P(Editions, GrandLivreEtSynthese) {
  exemple();
  auto gl = etats::construire_grand_livre(c(), 1, etats::options_grand_livre(c(), 1, query(""), actif()));
  ASSERT_EQ(gl.comptes.size(), 8u);
  EXPECT_EQ(gl.nb_lignes, 10);
  std::map<std::string, const etats::ClasseSynthese*> cl;
  for (const auto& r : gl.synthese) cl[r.numero] = &r;
  ASSERT_EQ(cl.size(), 4u);
  EXPECT_EQ(cl["6"]->intitule, "Charges");
  EXPECT_EQ(cl["6"]->solde_n, f(1330));
  EXPECT_EQ(cl["6"]->solde_n1, f(800));
  EXPECT_EQ(cl["6"]->var_eur, f(530));
  EXPECT_EQ(cl["6"]->var_pct, 66.0);
  EXPECT_EQ(cl["4"]->solde_n, f(-1080));
  EXPECT_EQ(cl["4"]->solde_n1, f(-800));
  EXPECT_EQ(cl["4"]->var_pct, -35.0);
  EXPECT_EQ(cl["5"]->var_pct, std::nullopt);
  EXPECT_EQ(cl["5"]->var_eur, f(1250));
  // The result row is the net result of the classes shown (products minus charges), not the
  // sum of every class, which a balanced ledger brings to zero.
  EXPECT_EQ(gl.resultat_n, f(170));
  EXPECT_EQ(gl.resultat_n1, f(-800));
  for (const auto& [q, attendu] : std::vector<std::pair<std::string, Montant>>{
           {"date_debut=2024-05-01&date_fin=2024-06-30", f(-250)},
           {"sel_mode=cycles&cycles=7", f(1500)},
           {"sel_mode=cycles&cycles=4&cycles=5", f(0)},
       })
    EXPECT_EQ(etats::construire_grand_livre(c(), 1, etats::options_grand_livre(c(), 1, query(q), actif())).resultat_n, attendu) << q;

  // The bank account's ledger ends at 1 250; the older entry is one of its lines.
  std::map<std::string, std::vector<etats::LigneGrandLivre>> lignes;
  etats::parcourir_grand_livre(c(), 1, gl, [&](const etats::CompteSomme& cs, const etats::LigneGrandLivre& lg) {
    lignes[cs.numero].push_back(lg);
  }, 1);
  ASSERT_EQ(lignes["52100000"].size(), 2u);
  EXPECT_EQ(lignes["52100000"][1].solde, f(1250));
  EXPECT_EQ(lignes["52100000"][1].journal, "OD");
  EXPECT_EQ(lignes["52100000"][1].piece_1, "OD-1");
  EXPECT_EQ(lignes["52100000"][1].credit, f(250));
  EXPECT_EQ(lignes["40110000"].size(), 1u);  // inactive, with lines: listed

  // Pages of 3 lines cut through accounts and keep each account's running balance.
  std::vector<std::string> vus;
  for (int64_t page = 1; page <= 4; ++page)
    for (const auto& b : etats::page_grand_livre(c(), 1, gl, page, 3))
      for (const auto& lg : b.lignes) vus.push_back(b.compte->numero + ":" + std::to_string(lg.solde.centimes() / 100));
  EXPECT_EQ(vus, (std::vector<std::string>{"40100000:-1000", "40110000:-80", "41100000:1500", "41100000:0",
                                           "52100000:1500", "52100000:1250", "60100000:1000", "62200000:250",
                                           "62400000:80", "70100000:-1500"}));
  EXPECT_TRUE(etats::page_grand_livre(c(), 1, gl, 5, 3).empty());

  // Dates alone compare with the period just before; fiscal years with the year before.
  auto mars = etats::construire_grand_livre(c(), 1, etats::options_grand_livre(c(), 1, query("date_debut=2024-03-01&date_fin=2024-03-31"), actif()));
  ASSERT_EQ(mars.synthese.size(), 2u);
  EXPECT_EQ(mars.synthese[0].solde_n1, Montant{});
  auto premier = etats::construire_grand_livre(c(), 1, etats::options_grand_livre(c(), 1, query("exercices=" + std::to_string(ex23)), actif()));
  for (const auto& r : premier.synthese) EXPECT_EQ(r.var_pct, std::nullopt);
  // non_soldes leaves out the settled customer account and its comparison movement.
  auto ns = etats::construire_grand_livre(c(), 1, etats::options_grand_livre(c(), 1, query("non_soldes=1"), actif()));
  EXPECT_EQ(ns.comptes.size(), 7u);
}

TEST_P(Editions, JournauxDeLExemple) {
  exemple();
  auto journaux = db::lister<Journal>(c(), p, "", {}, "code");
  auto ed = etats::construire_journaux(c(), 1, etats::options_journaux(c(), 1, query(""), actif(), journaux), journaux);
  std::vector<std::string> codes;
  for (const auto& j : ed.journaux) codes.push_back(j.code);
  ASSERT_EQ(codes, (std::vector<std::string>{"ACH", "BNK", "OD", "VEN"}));
  EXPECT_EQ(ed.journaux[0].total_debit, f(1080));
  EXPECT_EQ(ed.journaux[0].total_credit, f(1080));
  EXPECT_EQ(ed.filtres["journaux"].size(), 4u);
  auto od = etats::lignes_journal(c(), 1, ed, jnl["OD"], std::nullopt, 100);
  ASSERT_EQ(od.size(), 2u);
  EXPECT_EQ(od[0].compte, "62200000");
  EXPECT_EQ(od[0].debit, f(250));
  EXPECT_EQ(od[1].compte, "52100000");
  EXPECT_EQ(od[1].credit, f(250));
  EXPECT_EQ(od[0].piece_1, "OD-1");

  // A chosen journal alone; a non-digit value is ignored; an unknown id selects nothing.
  auto seul = etats::construire_journaux(c(), 1, etats::options_journaux(c(), 1, query("journaux=" + std::to_string(jnl["OD"]) + "&journaux=x"), actif(), journaux), journaux);
  ASSERT_EQ(seul.journaux.size(), 1u);
  EXPECT_EQ(seul.filtres["journaux"], nlohmann::json::array({std::to_string(jnl["OD"])}));
  EXPECT_TRUE(etats::construire_journaux(c(), 1, etats::options_journaux(c(), 1, query("journaux=987654"), actif(), journaux), journaux).journaux.empty());
  // Pages across journals, each line once.
  int64_t n = 0;
  for (int64_t page = 1; page <= 5; ++page)
    for (const auto& b : etats::page_journaux(c(), 1, ed, page, 3)) n += static_cast<int64_t>(b.lignes.size());
  EXPECT_EQ(n, ed.nb_lignes);
  EXPECT_EQ(n, 10);
}

// The lines of a journal read a page at a time (every page size, from any offset) or walked on
// from the last line read give the journal's lines once each, in the order date, entry,
// position, line: several entries a day, both forms on one day, an entry of another fiscal year
// dated within the period, société 2's entries on the same days.
TEST_P(Editions, PagesDUnJournalDansLOrdre) {
  exemple();
  const auto od = jnl["OD"];
  for (int jour : {30, 2, 30, 15}) {
    saisir(od, exercice(), 2024y / 6 / jour, {l("62200000", jour, 0), l("62400000", 1, 0), l("52100000", 0, jour + 1)});
    saisir_simple(od, exercice(), 2024y / 6 / jour, cpt["60100000"], cpt["40100000"], 100 * jour);
  }
  saisir(od, ex23, 2024y / 6 / 15, {l("60100000", 3, 0), l("40100000", 0, 3)});
  auto journaux = db::lister<Journal>(c(), p, "", {}, "code");
  for (const std::string q : {"journaux=" + std::to_string(od),
                              "journaux=" + std::to_string(od) + "&exercices=" + std::to_string(exercice()) +
                                  "&exercices=" + std::to_string(ex23) + "&date_debut=2024-06-01&date_fin=2024-06-30"}) {
    auto ed = etats::construire_journaux(c(), 1, etats::options_journaux(c(), 1, query(q), actif(), journaux), journaux);
    ASSERT_EQ(ed.journaux.size(), 1u) << q;
    auto tout = etats::lignes_journal(c(), 1, ed, od, std::nullopt, 1000);
    ASSERT_EQ(static_cast<int64_t>(tout.size()), ed.nb_lignes) << q;
    std::vector<std::string> vus;
    auto cle = [](const etats::LigneJournal& x) {
      return etats::date_texte(x.date) + " " + std::to_string(x.ecriture_id) + " " + std::to_string(x.ordre) + " " +
             std::to_string(x.ligne_id) + " " + x.compte + " " + x.debit.texte() + " " + x.credit.texte();
    };
    for (std::size_t i = 1; i < tout.size(); ++i)
      EXPECT_TRUE(std::tie(tout[i - 1].date, tout[i - 1].ecriture_id, tout[i - 1].ordre, tout[i - 1].ligne_id) <
                  std::tie(tout[i].date, tout[i].ecriture_id, tout[i].ordre, tout[i].ligne_id))
          << q << " : " << cle(tout[i - 1]) << " puis " << cle(tout[i]);
    std::vector<std::string> attendu;
    for (const auto& x : tout) attendu.push_back(cle(x));
    for (int64_t taille = 1; taille <= 7; ++taille) {
      std::vector<std::string> pages;
      for (int64_t decalage = 0; decalage < ed.nb_lignes; decalage += taille)
        for (const auto& x : etats::lignes_journal(c(), 1, ed, od, std::nullopt, taille, decalage)) pages.push_back(cle(x));
      EXPECT_EQ(pages, attendu) << q << ", pages de " << taille;
      std::vector<std::string> suite;
      etats::parcourir_journaux(c(), 1, ed, [&](const etats::JournalEdition&, const etats::LigneJournal& x) {
        suite.push_back(cle(x));
      }, taille);
      EXPECT_EQ(suite, attendu) << q << ", tranches de " << taille;
    }
    EXPECT_TRUE(etats::lignes_journal(c(), 1, ed, od, std::nullopt, 5, ed.nb_lignes).empty());
  }
}

// A fiscal year named twice in the query counts once, in every edition (the period runs over
// the first year named, so 2023 between two 2024s adds nothing either).
TEST_P(Editions, ExerciceNommeDeuxFois) {
  exemple();
  auto journaux = db::lister<Journal>(c(), p, "", {}, "code");
  const auto x = std::to_string(exercice()), y = std::to_string(ex23);
  for (const auto& q : {"exercices=" + x + "&exercices=" + x, "exercices=" + x + "&exercices=" + y + "&exercices=" + x}) {
    auto b = etats::construire_balance(c(), 1, etats::options_balance(c(), 1, query(q), actif()));
    ASSERT_FALSE(b.lignes.empty()) << q;
    EXPECT_EQ(b.lignes[0].numero, "40100000");
    EXPECT_EQ(b.lignes[0].credit, f(1000)) << q;
    EXPECT_EQ(b.totaux.total_debit, f(4330)) << q;
    auto gl = etats::construire_grand_livre(c(), 1, etats::options_grand_livre(c(), 1, query(q), actif()));
    EXPECT_EQ(gl.nb_lignes, 10) << q;
    EXPECT_EQ(gl.resultat_n, f(170)) << q;
    auto ed = etats::construire_journaux(c(), 1, etats::options_journaux(c(), 1, query(q), actif(), journaux), journaux);
    EXPECT_EQ(ed.nb_lignes, 10) << q;
    ASSERT_FALSE(ed.journaux.empty());
    EXPECT_EQ(ed.journaux[0].total_debit, f(1080)) << q;
  }
}

TEST_P(Editions, OrdreDesLignesEtPieces) {
  const auto a = cpt["52100000"], b = cpt["70100000"], od = jnl["OD"];
  // Two entries of one day: their lines interleave by position, then by entry.
  auto e1 = saisir(od, exercice(), 2024y / 2 / 1, {ligne(b, 0, 300, 1), ligne(a, 100, 0, 2), ligne(a, 200, 0, 3)});
  auto e2 = saisir(od, exercice(), 2024y / 2 / 1, {ligne(a, 1000, 0, 1), ligne(b, 0, 1000, 2)});
  c().executer("UPDATE ecritures SET numero_piece = 'P-9' WHERE id = ?", {e2.id});
  c().executer("UPDATE ecriture_lignes SET piece_1 = 'L-1', piece_2 = 'L-2' WHERE ecriture_id = ? AND ordre = 2",
               {e1.id});
  auto gl = etats::construire_grand_livre(c(), 1, etats::options_grand_livre(c(), 1, query("sel_mode=comptes&comptes_sel=521"), actif()));
  ASSERT_EQ(gl.comptes.size(), 1u);
  auto lignes = etats::lignes_compte(c(), 1, a, gl.conditions, 10, 0, Montant{});
  ASSERT_EQ(lignes.size(), 3u);
  EXPECT_EQ(lignes[0].debit, m(1000));  // position 1 of the second entry
  EXPECT_EQ(lignes[0].piece_1, "P-9");  // the entry's number when the line has none
  EXPECT_EQ(lignes[1].debit, m(100));
  EXPECT_EQ(lignes[1].piece_1, "L-1");
  EXPECT_EQ(lignes[1].piece_2, "L-2");
  EXPECT_EQ(lignes[2].solde, m(1300));
  // Read in slices, the running balance carries on.
  auto suite = etats::lignes_compte_apres(c(), 1, a, gl.conditions, lignes[0], 5, lignes[0].solde);
  ASSERT_EQ(suite.size(), 2u);
  EXPECT_EQ(suite[1].solde, m(1300));
  EXPECT_EQ(etats::solde_des_premieres_lignes(c(), 1, a, gl.conditions, 2), m(1100));
}

// The ledger of a period reads the lines of its days alone, through the date each line carries,
// kept equal to its entry's by the database: when the entry's date changes, when a line is
// written without one or moves to another entry. Pages after the first start from the balance of
// the period's lines before them, never from lines of earlier days.
TEST_P(Editions, GrandLivreDUnePeriodeSelonLaDateDesLignes) {
  const auto a = cpt["52100000"], b = cpt["70100000"], od = jnl["OD"];
  saisir(od, exercice(), 2024y / 3 / 1, {ligne(a, 100, 0), ligne(b, 0, 100)});
  auto e2 = saisir(od, exercice(), 2024y / 3 / 10, {ligne(a, 200, 0, 1), ligne(b, 0, 200, 2)});
  saisir_simple(od, exercice(), 2024y / 3 / 10, a, b, 50);
  auto e4 = saisir(od, exercice(), 2024y / 3 / 20, {ligne(b, 30, 0), ligne(a, 0, 30)});
  auto e5 = saisir(od, exercice(), 2024y / 3 / 12, {ligne(a, 400, 0), ligne(b, 0, 400)});
  c().executer("UPDATE ecritures SET date_ecriture = ? WHERE id = ?", {db::Valeur(year_month_day{2024y / 3 / 11}), e4.id});
  c().executer("UPDATE ecritures SET date_ecriture = ? WHERE id = ?", {db::Valeur(year_month_day{2024y / 4 / 2}), e5.id});
  // A line written without its date, as a bulk statement writes them.
  c().executer("INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, debit, credit) "
               "VALUES (1, ?, 3, ?, 'Ajout', 7, 0), (1, ?, 4, ?, 'Ajout', 0, 7)",
               {e2.id, a, e2.id, b});
  auto decalees = [&] {
    return c().scalaire<int64_t>("SELECT COUNT(*) FROM ecriture_lignes l JOIN ecritures e ON e.id = l.ecriture_id "
                                 "WHERE l.date_ecriture IS NULL OR l.date_ecriture <> e.date_ecriture");
  };
  EXPECT_EQ(decalees(), 0);

  struct Cas {
    std::string periode;
    size_t nb;
    Montant solde;
  } cas[] = {
      {"date_debut=2024-03-10&date_fin=2024-03-12", 4, m(227)},  // 200 + 7 + 50 - 30, not the 1st nor the moved 12th
      {"date_debut=2024-03-11&date_fin=2024-03-11", 1, m(-30)},  // the entry moved in from the 20th
      {"date_debut=2024-03-13&date_fin=2024-03-31", 0, m(0)},    // nor moved out of it
      {"date_debut=2024-03-01&date_fin=2024-04-30", 6, m(727)},
  };
  for (const auto& k : cas) {
    auto gl = etats::construire_grand_livre(c(), 1, etats::options_grand_livre(c(), 1, query(k.periode + "&sel_mode=comptes&comptes_sel=521"), actif()));
    std::vector<etats::LigneGrandLivre> lues;
    etats::parcourir_grand_livre(c(), 1, gl, [&](const etats::CompteSomme&, const etats::LigneGrandLivre& l) {
      lues.push_back(l);
    }, 2);
    ASSERT_EQ(lues.size(), k.nb) << k.periode;
    EXPECT_EQ(gl.nb_lignes, static_cast<int64_t>(k.nb)) << k.periode;
    if (lues.empty()) continue;
    EXPECT_EQ(lues.back().solde, k.solde) << k.periode;
    // Page by page, two lines a page, the same lines with the same running balances.
    for (int64_t page = 1; page <= static_cast<int64_t>((k.nb + 1) / 2); ++page) {
      auto blocs = etats::page_grand_livre(c(), 1, gl, page, 2);
      ASSERT_EQ(blocs.size(), 1u) << k.periode;
      for (size_t i = 0; i < blocs[0].lignes.size(); ++i) {
        const auto& l = lues.at(static_cast<size_t>(page - 1) * 2 + i);
        EXPECT_EQ(blocs[0].lignes[i].ligne_id, l.ligne_id) << k.periode << " page " << page;
        EXPECT_EQ(blocs[0].lignes[i].ecriture_id, l.ecriture_id) << k.periode << " page " << page;
        EXPECT_EQ(blocs[0].lignes[i].solde, l.solde) << k.periode << " page " << page;
      }
    }
  }

  // A line moved to another entry takes that entry's date.
  c().executer("UPDATE ecriture_lignes SET ecriture_id = ? WHERE ecriture_id = ? AND libelle = 'Ajout'", {e5.id, e2.id});
  EXPECT_EQ(decalees(), 0);
  EXPECT_EQ(c().scalaire<int64_t>("SELECT COUNT(*) FROM ecriture_lignes WHERE libelle = 'Ajout' AND date_ecriture = ?",
                                  {db::Valeur(year_month_day{2024y / 4 / 2})}),
            2);
}

// A ledger whose lines outnumber the period's entries reads the entries' journals and document
// numbers once, in memory, and each account's lines alone: the same lines as the join of the
// page reader, an entry of another fiscal year dated inside the period left out, read in slices
// of one line whatever falls at a slice's end.
TEST_P(Editions, GrandLivreLuAvecLesEcrituresEnMemoire) {
  const auto a = cpt["52100000"], b = cpt["70100000"], d = cpt["41100000"];
  auto e1 = saisir(jnl["VEN"], exercice(), 2024y / 3 / 1, {ligne(d, 300, 0), ligne(b, 0, 200), ligne(a, 0, 100)});
  c().executer("UPDATE ecritures SET numero_piece = 'F-1' WHERE id = ?", {e1.id});
  auto e2 = saisir(jnl["BNK"], exercice(), 2024y / 3 / 1, {ligne(a, 300, 0, 1), ligne(d, 0, 300, 2)});
  c().executer("UPDATE ecriture_lignes SET piece_1 = 'R-7', piece_2 = 'X' WHERE ecriture_id = ? AND ordre = 2", {e2.id});
  auto hors = saisir(jnl["OD"], exercice(), 2024y / 3 / 2, {ligne(a, 5, 0), ligne(b, 0, 5)});
  saisir_simple(jnl["OD"], exercice(), 2024y / 3 / 2, a, d, 40);
  saisir(jnl["ACH"], exercice(), 2024y / 3 / 3, {ligne(d, 0, 10), ligne(a, 10, 0)});
  // Dated inside the period but of the fiscal year before: not a line of this ledger.
  c().executer("UPDATE ecritures SET exercice_id = ? WHERE id = ?", {ex23, hors.id});

  auto gl = etats::construire_grand_livre(c(), 1, etats::options_grand_livre(c(), 1, query("date_debut=2024-03-01&date_fin=2024-03-31"), actif()));
  ASSERT_EQ(gl.comptes.size(), 3u);
  ASSERT_TRUE(etats::EcrituresPeriode(c(), 1, gl.conditions, gl.nb_lignes).lues());
  std::vector<etats::LigneGrandLivre> lues, jointes;
  std::vector<std::string> comptes;
  etats::parcourir_grand_livre(c(), 1, gl, [&](const etats::CompteSomme& cs, const etats::LigneGrandLivre& l) {
    comptes.push_back(cs.numero);
    lues.push_back(l);
  }, 1);
  for (const auto& bloc : etats::page_grand_livre(c(), 1, gl, 1, 100))
    for (const auto& l : bloc.lignes) jointes.push_back(l);
  // Read with the default slice, the accounts' lines come together, a run of accounts at once.
  std::vector<etats::LigneGrandLivre> ensemble;
  etats::parcourir_grand_livre(c(), 1, gl, [&](const etats::CompteSomme&, const etats::LigneGrandLivre& l) {
    ensemble.push_back(l);
  });
  ASSERT_EQ(lues.size(), 9u);
  for (const auto* autres : {&jointes, &ensemble}) {
    ASSERT_EQ(autres->size(), lues.size());
    for (size_t i = 0; i < lues.size(); ++i) {
      const auto &x = lues[i], &y = (*autres)[i];
      EXPECT_EQ(std::tie(x.ligne_id, x.ecriture_id, x.journal, x.piece_1, x.piece_2, x.libelle),
                std::tie(y.ligne_id, y.ecriture_id, y.journal, y.piece_1, y.piece_2, y.libelle)) << i;
      EXPECT_EQ(std::tie(x.date, x.debit, x.credit, x.solde), std::tie(y.date, y.debit, y.credit, y.solde)) << i;
      EXPECT_NE(y.ecriture_id, hors.id) << i;
    }
  }
  // The bank's lines: the sale (its entry's number), the receipt, the simple entry, the purchase.
  std::vector<std::string> banque;
  for (size_t i = 0; i < lues.size(); ++i)
    if (comptes[i] == "52100000")
      banque.push_back(lues[i].journal + "|" + lues[i].piece_1 + "|" + std::to_string(lues[i].solde.centimes()));
  EXPECT_EQ(banque, (std::vector<std::string>{"VEN|F-1|-100", "BNK||200", "OD||240", "ACH||250"}));
  const auto r7 = std::find_if(lues.begin(), lues.end(), [](const auto& l) { return l.piece_1 == "R-7"; });
  ASSERT_NE(r7, lues.end());
  EXPECT_EQ(r7->piece_2, "X");
}

// Read through whole months and the days of partial ones, the trial balance equals the sums of
// the lines over the same days, for periods cut inside months and for a year whose period no
// longer starts on the first of a month.
TEST_P(Editions, BalanceSurMoisPartielsEgaleLesLignes) {
  exemple();
  saisir(jnl["OD"], exercice(), 2024y / 1 / 1, {l("52100000", 7, 0), l("70100000", 0, 7)});
  saisir(jnl["OD"], exercice(), 2024y / 12 / 31, {l("52100000", 3, 0), l("70100000", 0, 3)});
  // Debit − credit per account number, from the lines of the year and the days asked.
  auto attendu = [&](const std::string& du, const std::string& au) {
    std::map<std::string, Montant> r;
    for (const auto& x : c().lignes(
             "SELECT c.numero, SUM(x.d - x.c) FROM (SELECT l.compte_id AS compte, l.debit AS d, l.credit AS c, "
             "e.date_ecriture AS jour, e.exercice_id AS ex FROM ecriture_lignes l JOIN ecritures e ON e.id = "
             "l.ecriture_id UNION ALL SELECT compte_debit_id, montant, 0, date_ecriture, exercice_id FROM ecritures "
             "WHERE compte_debit_id IS NOT NULL UNION ALL SELECT compte_credit_id, 0, montant, date_ecriture, "
             "exercice_id FROM ecritures WHERE compte_credit_id IS NOT NULL) x JOIN comptes c ON c.id = x.compte "
             "JOIN exercices y ON y.id = x.ex WHERE c.societe_id = 1 AND x.ex = ? AND x.jour >= ? AND x.jour <= ? "
             "AND x.jour >= y.date_debut AND x.jour <= y.date_fin GROUP BY c.numero",
             {exercice(), du, au}))
      r[x.get<std::string>(0)] = x.get<Montant>(1);
    return r;
  };
  auto lue = [&](const std::string& q) {
    std::map<std::string, Montant> r;
    for (const auto& x : etats::construire_balance(c(), 1, etats::options_balance(c(), 1, query(q), actif())).lignes) r[x.numero] = x.debit - x.credit;
    return r;
  };
  for (const auto& [du, au] : std::vector<std::pair<std::string, std::string>>{
           {"2024-01-01", "2024-12-31"}, {"2024-03-02", "2024-07-15"}, {"2024-03-03", "2024-07-14"},
           {"2024-04-10", "2024-04-10"}, {"2024-06-30", "2024-07-01"}, {"2024-01-02", "2024-12-30"}})
    EXPECT_EQ(lue("date_debut=" + du + "&date_fin=" + au), attendu(du, au)) << du << " " << au;
  // The year now runs from 2 January: its first day's entry counts in no year.
  c().executer("UPDATE exercices SET date_debut = ? WHERE id = ?", {2024y / 1 / 2, exercice()});
  EXPECT_EQ(lue("exercices=" + std::to_string(exercice())), attendu("2024-01-02", "2024-12-31"));
  EXPECT_EQ(lue("exercices=" + std::to_string(exercice()))["52100000"], m(150000 - 25000 + 300));
}

TEST_P(Editions, MouvementsToujoursEgauxAuxLignes) {
  exemple();
  EXPECT_TRUE(etats::construire_balance(c(), 1, etats::options_balance(c(), 1, query(""), actif())).totaux.equilibree);
  auto verifier = [&](const std::string& etape) {
    for (int64_t s : {1, 2}) {
      auto e = ecarts_mouvements(c(), s);
      EXPECT_TRUE(e.empty()) << etape << " : " << (e.empty() ? "" : e.front());
    }
  };
  verifier("saisie");
  EXPECT_GT(nombre("mouvements_journaliers", "societe_id = 1"), 0);

  // A line edited, moved to another account, to another entry.
  auto vente = db::premier<Ecriture>(c(), p, "journal_id = ?", {jnl["VEN"]});
  c().executer("UPDATE ecriture_lignes SET debit = debit + 5 WHERE ecriture_id = ? AND debit > 0", {vente->id});
  c().executer("UPDATE ecriture_lignes SET credit = credit + 5, compte_id = ? WHERE ecriture_id = ? AND credit > 0",
               {cpt["62200000"], vente->id});
  verifier("ligne modifiée");
  // Entries re-dated, moved to another year and journal, their simple form changed.
  c().executer("UPDATE ecritures SET date_ecriture = ? WHERE id = ?", {2024y / 4 / 11, vente->id});
  c().executer("UPDATE ecritures SET exercice_id = ?, journal_id = ? WHERE id = ?", {ex23, jnl["OD"], vente->id});
  c().executer("UPDATE ecritures SET montant = montant + 1, compte_debit_id = ? WHERE compte_debit_id IS NOT NULL",
               {cpt["60100000"]});
  verifier("écriture modifiée");
  // Entries deleted: a multi-line one through the model, a simple one directly.
  ASSERT_TRUE(supprimer_ecriture(c(), p, vente->id));
  c().executer("DELETE FROM ecritures WHERE societe_id = 1 AND compte_debit_id IS NOT NULL");
  verifier("écritures supprimées");
  // A line added and removed: no row left without a line.
  auto achat = db::premier<Ecriture>(c(), p, "journal_id = ?", {jnl["ACH"]});
  auto lg = ligne(cpt["70100000"], 0, 0);
  lg.ecriture_id = achat->id;
  db::inserer(c(), p, lg);
  verifier("ligne ajoutée");
  c().executer("DELETE FROM ecriture_lignes WHERE id = ?", {lg.id});
  verifier("ligne retirée");
  EXPECT_EQ(nombre("mouvements_journaliers", "nb_lignes <= 0"), 0);
  // Many lines in one statement, several on one key (as an import writes them), then taken out
  // in one statement: counted once each, and no row left without a line.
  const auto dernier = c().scalaire<int64_t>("SELECT MAX(id) FROM ecriture_lignes");
  c().executer("INSERT INTO ecriture_lignes (societe_id, ecriture_id, compte_id, libelle, debit, credit) "
               "SELECT societe_id, ecriture_id, compte_id, 'copie', debit, credit FROM ecriture_lignes "
               "UNION ALL SELECT societe_id, ecriture_id, compte_id, 'copie 2', debit, credit FROM ecriture_lignes");
  verifier("lignes ajoutées en un lot");
  c().executer("DELETE FROM ecriture_lignes WHERE id > ?", {dernier});
  verifier("lignes retirées en un lot");
  EXPECT_EQ(nombre("mouvements_journaliers", "nb_lignes <= 0"), 0);

  // A rebuild gives the same table.
  auto avant = c().lignes("SELECT exercice_id, journal_id, compte_id, date_mouvement, debit, credit, nb_lignes "
                          "FROM mouvements_journaliers WHERE societe_id = 1 ORDER BY 1, 2, 3, 4");
  reconstruire_mouvements(c(), 1);
  auto apres = c().lignes("SELECT exercice_id, journal_id, compte_id, date_mouvement, debit, credit, nb_lignes "
                          "FROM mouvements_journaliers WHERE societe_id = 1 ORDER BY 1, 2, 3, 4");
  ASSERT_EQ(avant.size(), apres.size());
  for (size_t i = 0; i < avant.size(); ++i)
    for (size_t k = 0; k < 7; ++k) EXPECT_EQ(avant[i][k].texte(), apres[i][k].texte());

  // Deleting the société takes its movements too.
  supprimer_societe(c(), 1);
  EXPECT_EQ(nombre("mouvements_journaliers", "societe_id = 1"), 0);
  verifier("société supprimée");
}

INSTANTIATE_TEST_SUITE_P(Dialectes, Editions, ::testing::Values(db::Dialecte::SQLite, db::Dialecte::PostgreSQL),
                         db::test::nom_dialecte);

}  // namespace
}  // namespace sorvane::test_societe
