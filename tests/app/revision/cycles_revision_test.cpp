// The review by cycles as data, on SQLite and PostgreSQL: the prefix map and the cycle of a
// number, the years around a reference year and their labels, the review records of an account,
// the cycle data with its edge cases, and the attachment counts of an entry.
#include "app/socle/constants.hpp"
#include "app/etats/sig.hpp"
#include "app/revision/cycles_revision.hpp"
#include "app/revision/exports_revision.hpp"
#include "app/revision/pieces_ecriture.hpp"
#include "tests/app/comptabilite/outils_comptabilite.hpp"

namespace sorvane::test_societe {
namespace {

namespace rv = revision;

TEST(CartePrefixes, OrdreEtCyclesDesNumeros) {
  const auto& carte = rv::carte_prefixes();
  // The size counts pairs, not distinct prefixes: 603 and 73 each appear under two cycles.
  ASSERT_EQ(carte.size(), 105u);
  // The 17 prefixes of three digits fill positions 0 to 16, and 10 opens the shorter ones at 17. A
  // lookup that stops at the first match thus tries the more precise prefix before the general
  // one.
  EXPECT_EQ(std::count_if(carte.begin(), carte.end(), [](const auto& p) { return p.first.size() == 3; }), 17);
  EXPECT_EQ(carte[0], (std::pair<std::string, std::string>{"401", "achats_fournisseurs"}));
  EXPECT_EQ(carte[1].first, "402");
  EXPECT_EQ(carte[2].first, "404");
  EXPECT_EQ(carte[17], (std::pair<std::string, std::string>{"10", "capitaux_provisions"}));
  auto position = [&](const std::string& prefixe, const std::string& cycle) {
    return std::find(carte.begin(), carte.end(), std::pair{prefixe, cycle}) - carte.begin();
  };
  // Where a prefix belongs to two cycles, the order decides: the earlier pair wins. That is why
  // 60310000 goes to purchases and 73400000 to stocks in the cases below; swapping the pairs would
  // move those accounts.
  EXPECT_EQ(position("603", "achats_fournisseurs") + 1, position("603", "stocks"));
  EXPECT_EQ(position("73", "stocks") + 1, position("73", "autres_comptes"));

  // A number as short as its prefix, such as 60, still matches, while 6 is too short. The root 40
  // has no entry of its own: 401 is found, but 400, 403 and 407 have no cycle. A leading space is
  // not trimmed, so it prevents the match.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cas{
      {"60310000", "achats_fournisseurs"}, {"73400000", "stocks"},         {"47100000", "regularite"},
      {"47600000", "charges_externes"},    {"40110000", "achats_fournisseurs"}, {"28100000", "immobilisations"},
      {"41800000", "ventes_clients"},      {"52100000", "tresorerie"},     {"60", "achats_fournisseurs"},
      {"30100000", std::nullopt},          {"40000000", std::nullopt},     {"40300000", std::nullopt},
      {"40700000", std::nullopt},          {"47000000", std::nullopt},     {"01000000", std::nullopt},
      {"A1000000", std::nullopt},          {"", std::nullopt},             {"6", std::nullopt},
      {" 60100000", std::nullopt},
  };
  for (const auto& [numero, attendu] : cas) EXPECT_EQ(rv::cycle_pour_compte(numero), attendu) << "« " << numero << " »";
  // The map and the chart's own prefix rule never disagree.
  for (const auto& [prefixe, cle] : carte)
    for (const char* suite : {"", "0", "00000", "99999"}) {
      // The suffixes turn the prefix into numbers of several lengths, the bare prefix included,
      // and both rules must give the same cycle or both give none.
      auto attendu = cycle_par_prefixe(prefixe + suite);
      EXPECT_EQ(rv::cycle_pour_compte(prefixe + suite), attendu ? std::optional<std::string>(*attendu) : std::nullopt);
    }
  EXPECT_EQ(rv::libelle_statut("valide"), "Validé");
  EXPECT_EQ(rv::libelle_statut("en_attente"), "En attente");
  // An unknown status comes back as it is, so it stays visible.
  EXPECT_EQ(rv::libelle_statut("autre"), "autre");
}

TEST(ExportsRevision, NomsMontantsEtColonnes) {
  const std::vector<std::pair<std::string, std::string>> slugs{
      {"  Trésorerie / Banque:  ok? ", "Trésorerie - Banque- ok-"},
      {"a\tb\nc", "a b c"},
      {"???", "---"},
      {"", "sans_nom"},
      {" \t ", "sans_nom"},
      {"Capitaux + Provisions", "Capitaux + Provisions"},
      {std::string(59, 'x') + " yyyyyyyyy", std::string(59, 'x') + " "},
      {std::string(58, 'x') + "éèà", std::string(58, 'x') + "éè"},
  };
  for (const auto& [texte, attendu] : slugs) EXPECT_EQ(rv::slug_dossier(texte), attendu) << "« " << texte << " »";

  // Only the thousands separator varies; the decimal point stays. The case of -1 centime checks
  // that the sign survives when the whole part is zero, and 99999 against 100000 brackets the
  // first separator.
  for (const auto& [centimes, espace, virgule] : std::vector<std::tuple<int64_t, std::string, std::string>>{
           {123456789, "1 234 567.89", "1,234,567.89"}, {-123450, "-1 234.50", "-1,234.50"}, {0, "0.00", "0.00"},
           {-1, "-0.01", "-0.01"}, {99999, "999.99", "999.99"}, {100000, "1 000.00", "1,000.00"}}) {
    EXPECT_EQ(rv::montant_groupe(m(centimes), ' '), espace);
    EXPECT_EQ(rv::montant_groupe(m(centimes), ','), virgule);
  }

  // Only the id is filled in, which is enough for the columns to know that a year is present and
  // to find its label.
  auto ex = [](int64_t id) {
    Exercice e;
    e.id = id;
    return std::optional<Exercice>(e);
  };
  // Ids 8 and 9 are left out on purpose, for the case without labels further down.
  const std::map<int64_t, std::string> labels{{1, "N-2"}, {2, "N-1"}, {3, "N"}, {5, "N+2"}};
  auto entetes = [](const rv::ColonnesSoldes& cols) {
    std::vector<std::string> r;
    for (const auto& c : cols) r.push_back(c.first + ":" + c.second);
    return r;
  };
  // The years are given in the order later year, N, N-1, N-2. With none of them, the column of N
  // is still there, so the table is never without a balance.
  EXPECT_EQ(entetes(rv::colonnes_soldes({}, labels)), (std::vector<std::string>{"N:solde_n"}));
  EXPECT_EQ(entetes(rv::colonnes_soldes({std::nullopt, ex(3), ex(2), std::nullopt}, labels)),
            (std::vector<std::string>{"N:solde_n", "N-1:solde_n1", "Var N/N-1:var_n_n1"}));
  // The later year's heading comes from the labels, N+2 here, while its key stays solde_n1_future.
  // A variation needs both of its years, and none is made against the later year.
  EXPECT_EQ(entetes(rv::colonnes_soldes({ex(5), ex(3), ex(2), ex(1)}, labels)),
            (std::vector<std::string>{"N+2:solde_n1_future", "N:solde_n", "N-1:solde_n1", "N-2:solde_n2",
                                      "Var N/N-1:var_n_n1", "Var N-1/N-2:var_n1_n2"}));
  // Without labels for these ids, the headings fall back on N+1 and N.
  EXPECT_EQ(entetes(rv::colonnes_soldes({ex(9), ex(8), std::nullopt, std::nullopt}, labels)),
            (std::vector<std::string>{"N+1:solde_n1_future", "N:solde_n"}));
}

class Revision : public LivresSociete {
protected:
  void SetUp() override {
    // The base set-up may skip the test. Going on would then ask for a journal from a fixture that
    // is not ready, hence the early return.
    LivresSociete::SetUp();
    if (IsSkipped()) return;
    jnl = journal("OD");
  }

  // An account written as given (number not normalised).
  int64_t cpt(const std::string& numero, std::optional<std::string> type, bool actif = true,
              std::optional<int64_t> parent = std::nullopt, const Portee& portee = Portee::societe(1)) {
    // The auxiliary flag follows the parent, so an account created without one is not flagged,
    // whatever its number looks like.
    Compte k;
    k.numero = numero;
    k.libelle = "Compte " + numero;
    k.type_compte = type;
    k.est_actif = actif;
    k.is_auxiliary = parent.has_value();
    k.parent_id = parent;
    return db::inserer(c(), portee, k);
  }
  // The same amount goes on both sides, so the entry always balances. Balances are read as debit
  // minus credit: the first account rises by the amount and the second falls by it.
  void mouvement(int64_t ex, year_month_day date, int64_t debit, int64_t credit, int64_t centimes) {
    saisir(jnl, ex, date, {ligne(debit, centimes, 0), ligne(credit, 0, centimes)});
  }
  // Years 2021, 2022, 2023 (closed as asked) and 2024 (the fixture's), returned by year.
  std::map<int, int64_t> quatre_ans(bool ferme_2023 = false) {
    std::map<int, int64_t> a;
    // 2021 and 2022 are always closed, and only 2023 varies. 2024 is the fixture's own year and is
    // not created again.
    a[2021] = exercice_de("2021-2021", 2021y / 1 / 1, 2021y / 12 / 31, true);
    a[2022] = exercice_de("2022-2022", 2022y / 1 / 1, 2022y / 12 / 31, true);
    a[2023] = exercice_de("2023-2023", 2023y / 1 / 1, 2023y / 12 / 31, ferme_2023);
    a[2024] = exercice();
    return a;
  }
  static std::vector<std::string> numeros(const std::vector<rv::ItemCompte>& items) {
    std::vector<std::string> r;
    for (const auto& i : items) r.push_back(i.compte.numero);
    return r;
  }
  static std::vector<std::string> cles(const rv::DonneesCycles& d) {
    std::vector<std::string> r;
    for (const auto& cy : d.cycles) r.push_back(cy.cle);
    return r;
  }

  int64_t jnl = 0;
};

TEST_P(Revision, AnneesEtLabels) {
  // Years are written as calendar years, not ids, because the rows are deleted and created again
  // for each case.
  struct Cas {
    bool ferme_2023;
    int ref;
    std::optional<int> n1_future, n1, n2;
    std::vector<std::string> labels;  // 2021..2024
  };
  // The later year is the first open one after the reference: from 2022 it is 2023, or 2024 once
  // 2023 is closed. The earlier years are taken closed or not, and are missing before 2021. Labels
  // count ranks from the reference and ignore closure, so from 2021 the year 2023 is N+2 even
  // though it serves as the later year.
  const std::vector<Cas> cas{
      {false, 2022, 2023, 2021, std::nullopt, {"N-1", "N", "N+1", "N+2"}},
      {true, 2022, 2024, 2021, std::nullopt, {"N-1", "N", "N+1", "N+2"}},
      {false, 2024, std::nullopt, 2023, 2022, {"N-3", "N-2", "N-1", "N"}},
      {false, 2021, 2023 /* 2022 is closed */, std::nullopt, std::nullopt, {"N", "N+1", "N+2", "N+3"}},
  };
  for (const auto& k : cas) {
    // The years of the previous case must go before they are created again with another closure.
    // The fixture's 2024 stays, and so do the years of société 2.
    c().executer("DELETE FROM exercices WHERE societe_id = 1 AND code <> '2024-2024'");
    auto a = quatre_ans(k.ferme_2023);
    auto ex = rv::exercices_revision(c(), 1, a[k.ref]);
    auto annee = [&](const std::optional<Exercice>& e) { return e ? std::optional<int>(int(e->date_debut.year())) : std::nullopt; };
    ASSERT_TRUE(ex.n) << k.ref;
    EXPECT_EQ(annee(ex.n), k.ref);
    EXPECT_EQ(annee(ex.n1_future), k.n1_future) << k.ref;
    EXPECT_EQ(annee(ex.n1), k.n1) << k.ref;
    EXPECT_EQ(annee(ex.n2), k.n2) << k.ref;
    auto l = rv::labels_dynamiques_reference(c(), 1, a[k.ref]);
    ASSERT_EQ(l.tous_exercices.size(), 4u);
    EXPECT_EQ((std::vector<std::string>{l.labels[a[2021]], l.labels[a[2022]], l.labels[a[2023]], l.labels[a[2024]]}),
              k.labels)
        << k.ref;
  }
  // An unknown reference, or another société's year: four nones, labels counted from the
  // société's current year (2024, the active one).
  for (int64_t inconnu : {int64_t{999999}, exercice(2)}) {
    auto ex = rv::exercices_revision(c(), 1, inconnu);
    EXPECT_FALSE(ex.n || ex.n1 || ex.n2 || ex.n1_future);
    auto l = rv::labels_dynamiques_reference(c(), 1, inconnu);
    // The four years of the last case are still there, so 2024 can be told apart as the N of the
    // fallback.
    EXPECT_EQ(l.labels[exercice()], "N");
    EXPECT_EQ(l.tous_exercices.size(), 4u);
  }
  // A single year as reference.
  auto seule = rv::labels_dynamiques_reference(c(), 2, exercice(2));
  EXPECT_EQ(seule.labels, (std::map<int64_t, std::string>{{exercice(2), "N"}}));
}

TEST_P(Revision, EnregistrementsDUnCompte) {
  const auto k = cpt("52100000", "Actif"), autre = cpt("57100000", "Actif");
  const auto ex = exercice(), ex23 = exercice_de("2023-2023", 2023y / 1 / 1, 2023y / 12 / 31);
  // No record exists yet: the absence of a status reads as waiting.
  EXPECT_EQ(rv::statut_compte(c(), 1, ex, k), "en_attente");
  ASSERT_TRUE(enregistrer_statut_revision(c(), p, ex, k, "valide").ok);
  EXPECT_EQ(rv::statut_compte(c(), 1, ex, k), "valide");
  EXPECT_EQ(rv::total_justifs_compte(c(), 1, ex, k), Montant{});
  // Two of the four rows match both the year and the account: 10010 + 20020 = 30030. The 500
  // belongs to another year and the 700 to another account, so a filter missing either condition
  // would change the total.
  for (auto [e, compte, centimes] : {std::tuple{ex, k, 10010}, {ex, k, 20020}, {ex23, k, 500}, {ex, autre, 700}}) {
    RevisionJustif j;
    j.exercice_id = e;
    j.compte_id = compte;
    j.libelle = "Ligne";
    j.montant = m(centimes);
    db::inserer(c(), p, j);
  }
  EXPECT_EQ(rv::total_justifs_compte(c(), 1, ex, k), m(30030));
  EXPECT_EQ(rv::justifs_compte(c(), 1, ex, k).size(), 2u);
  RevisionComment note;
  note.exercice_id = ex;
  note.compte_id = k;
  note.commentaire = "Note";
  db::inserer(c(), p, note);
  EXPECT_EQ(rv::nb_commentaires_compte(c(), 1, ex, k), 0) << "the single note is not a thread message";
  RevisionCommentaireMultiple msg;
  msg.exercice_id = ex;
  msg.compte_id = k;
  msg.commentaire = "Vu";
  ASSERT_TRUE(ajouter_message_revision(c(), p, msg).ok);
  EXPECT_EQ(rv::nb_commentaires_compte(c(), 1, ex, k), 1);
  // The thread belongs to one year: the message of 2024 does not show in 2023.
  EXPECT_EQ(rv::nb_commentaires_compte(c(), 1, ex23, k), 0);
  // Société 2 reads nothing of société 1.
  EXPECT_EQ(rv::total_justifs_compte(c(), 2, ex, k), Montant{});
  EXPECT_EQ(rv::nb_commentaires_compte(c(), 2, ex, k), 0);
}

TEST_P(Revision, DonneesDesCycles) {
  auto a = quatre_ans();
  const auto n = a[2024];
  const auto fournisseur = cpt("40110000", "Passif"), banque = cpt("52100000", "Actif");
  // An account without a type is a case of its own: it will land on the result side, under
  // external charges.
  const auto achat = cpt("60100000", "Charge"), sans_type = cpt("62200000", std::nullopt);
  const auto minuscule = cpt("57100000", "actif");
  // Three ways to have a zero balance in N: no movement at all, movements that cancel out, and
  // movements in earlier years only. The first is left out of the review, the other two are kept.
  const auto nul = cpt("53100000", "Actif"), annule = cpt("58100000", "Actif"), ancien = cpt("53200000", "Actif");
  // These three move in N and would fall under treasury by their prefix. They are left out all the
  // same, one for being inactive, the others for numbers of 4 and 9 digits instead of 8.
  const auto inactif = cpt("52200000", "Actif", false), court = cpt("5210", "Actif"), long_ = cpt("521000001", "Actif");
  const auto hors_cycle = cpt("30100000", "Actif");
  const auto collectif = cpt("40100000", "Passif");
  const auto aux = cpt("40000001", "Actif", true, collectif), aux_orphelin = cpt("40000002", "Actif", true);
  // Its two entries cancel out in 2023, not in N, and that is not enough to keep it: only
  // movements in N hold an account whose balances are zero.
  const auto annule_n1 = cpt("52300000", "Actif");

  mouvement(n, 2024y / 3 / 1, banque, fournisseur, 100000);  // supplier credit 1 000
  mouvement(n, 2024y / 3 / 2, achat, sans_type, 5000);
  mouvement(n, 2024y / 3 / 3, minuscule, hors_cycle, 700);
  mouvement(n, 2024y / 3 / 4, annule, banque, 300);
  mouvement(n, 2024y / 3 / 5, banque, annule, 300);  // 58100000 moves in N and nets to zero
  mouvement(a[2023], 2023y / 5 / 1, ancien, banque, 50000);
  mouvement(a[2022], 2022y / 5 / 1, banque, ancien, 50000);  // 53200000: -500 in 2022, +500 in 2023
  mouvement(a[2023], 2023y / 6 / 1, annule_n1, banque, 200);
  mouvement(a[2023], 2023y / 6 / 2, banque, annule_n1, 200);
  // The bank is the other side of each of these entries, so its balance falls even for accounts
  // that the review does not show.
  for (auto k : {inactif, court, long_}) mouvement(n, 2024y / 4 / 1, k, banque, 100);
  mouvement(n, 2024y / 4 / 2, aux, banque, 900);
  mouvement(n, 2024y / 4 / 3, aux_orphelin, banque, 900);
  (void)nul;

  auto tout = rv::construire_donnees_cycles(c(), 1, n, "");
  // Treasury comes before purchases, as the cycles are ordered, although 401 sorts before 521.
  EXPECT_EQ(cles(tout), (std::vector<std::string>{"tresorerie", "achats_fournisseurs", "charges_externes"}));
  const auto* tre = tout.cycle("tresorerie");
  ASSERT_TRUE(tre);
  EXPECT_EQ(numeros(tre->bilan), (std::vector<std::string>{"52100000", "53200000", "58100000"}));
  EXPECT_EQ(numeros(tre->resultat), (std::vector<std::string>{"57100000"}));  // "actif" in lower case
  EXPECT_EQ(tre->libelle, "Trésorerie");
  EXPECT_EQ(tre->icon, "bi-bank");
  EXPECT_EQ(tre->couleur, "#805ad5");
  ASSERT_FALSE(tre->bilan.empty());
  const auto& b = tre->bilan[0];
  // Only the entries of 2024 count: 100000 - 300 + 300 - 300 - 900 - 900 = 97900. The bank's
  // movements of 2022 and 2023 are not carried forward.
  EXPECT_EQ(b.solde_n, m(100000 - 300 + 300 - 3 * 100 - 900 - 900));
  const auto& vieux = tre->bilan[1];
  EXPECT_EQ(vieux.solde_n, Montant{});
  EXPECT_EQ(vieux.solde_n1, m(50000));
  EXPECT_EQ(vieux.solde_n2, m(-50000));
  // A variation is the later balance minus the earlier one: 0 - 50000 = -50000, then 50000 -
  // (-50000) = 100000.
  EXPECT_EQ(vieux.var_n_n1, m(-50000));
  EXPECT_EQ(vieux.var_n1_n2, m(100000));
  EXPECT_EQ(tre->bilan[2].solde_n, Montant{});  // cancelling entries in N keep the account

  const auto* ach = tout.cycle("achats_fournisseurs");
  ASSERT_TRUE(ach);
  // The auxiliary account with a parent goes by its parent's number, and by its own type to the
  // balance sheet; the one without a parent (number 400…) has no cycle.
  EXPECT_EQ(numeros(ach->bilan), (std::vector<std::string>{"40000001", "40110000"}));
  EXPECT_EQ(numeros(ach->resultat), (std::vector<std::string>{"60100000"}));
  // Index 1, because 40000001 sorts before 40110000.
  const auto& f = ach->bilan[1];
  EXPECT_EQ(f.solde_n, m(-100000));
  EXPECT_EQ(f.validation, "en_attente");
  EXPECT_EQ(f.justif_total, Montant{});
  // What remains to be justified is the balance minus the supporting amounts, and keeps the sign
  // of the balance: -100000 - 0 here.
  EXPECT_EQ(f.justif_restant, m(-100000));
  EXPECT_EQ(numeros(tout.cycle("charges_externes")->resultat), (std::vector<std::string>{"62200000"}));

  // Review state of the reference year.
  ASSERT_TRUE(enregistrer_statut_revision(c(), p, n, fournisseur, "en_cours").ok);
  RevisionJustif j;
  j.exercice_id = n;
  j.compte_id = fournisseur;
  j.libelle = "Facture";
  // The supporting amount is negative like the supplier balance it explains, which leaves -100000
  // - (-40000) = -60000. A positive one would widen the gap.
  j.montant = m(-40000);
  db::inserer(c(), p, j);
  RevisionPieceJointe pj;
  pj.exercice_id = n;
  pj.compte_id = fournisseur;
  pj.filename = "releve.pdf";
  pj.filepath = "revision/societe_1/x.pdf";
  db::inserer(c(), p, pj);
  auto filtre = rv::construire_donnees_cycles(c(), 1, n, "achats_fournisseurs");
  EXPECT_EQ(cles(filtre), (std::vector<std::string>{"achats_fournisseurs"}));
  const auto& f2 = filtre.cycle("achats_fournisseurs")->bilan[1];
  EXPECT_EQ(f2.validation, "en_cours");
  EXPECT_EQ(f2.justif_total, m(-40000));
  EXPECT_EQ(f2.justif_restant, m(-60000));
  EXPECT_EQ(f2.nb_pj, 1);
  // Building the review gives only the number of attachments. The list stays empty until
  // enrichir_items_avec_details fills it in place, so a caller that needs the files must make that
  // second call.
  EXPECT_TRUE(f2.pj_liste.empty());
  rv::enrichir_items_avec_details(c(), 1, n, filtre);
  EXPECT_EQ(filtre.cycle("achats_fournisseurs")->bilan[1].pj_liste.size(), 1u);

  // An unknown cycle key gives an empty review, not an error and not the whole set.
  EXPECT_TRUE(rv::construire_donnees_cycles(c(), 1, n, "inconnu").cycles.empty());
  auto absent = rv::construire_donnees_cycles(c(), 1, 999999, "");
  EXPECT_TRUE(absent.cycles.empty());
  EXPECT_FALSE(absent.exercices.n || absent.exercices.n1);
  // Société 2 sees none of it, even with société 1's year as reference.
  EXPECT_TRUE(rv::construire_donnees_cycles(c(), 2, n, "").cycles.empty());

  // The company page reads the year's monthly movements and the chart once for its summaries: the
  // review built from them is the one built from its own reads, an entry of the older two-account
  // form included. A year that does not end on a month's end is left to the review's own reads.
  saisir_simple(jnl, n, 2024y / 5 / 2, achat, banque, 1234);
  // The review is flattened to one line per account, with its cycle, its balances over the four
  // years and its status, so that two reviews compare as plain strings, order included.
  auto resume = [](const rv::DonneesCycles& d) {
    std::string r;
    for (const auto& cy : d.cycles)
      for (const auto* items : {&cy.bilan, &cy.resultat})
        for (const auto& i : *items)
          r += cy.cle + " " + i.compte.numero + " " + i.solde_n.texte() + " " + i.solde_n1.texte() + " " +
               i.solde_n2.texte() + " " + i.solde_n1_future.texte() + " " + i.validation + "\n";
    return r;
  };
  const auto lues = lire_annee(c(), 1, n);
  rv::LecturesCycles partagees;
  // This is a pointer into lues, which must therefore outlive partagees.
  partagees.plan = &lues.plan;
  const auto annee_n = *db::charger<Exercice>(c(), Portee::societe(1), n);
  auto annee = rv::annee_des_mois(annee_n, lues.mois);
  ASSERT_TRUE(annee);
  // The shared years are keyed by id and hold N alone, yet the balances of N-1 and N-2 in the
  // summary must come out the same.
  partagees.annees.emplace(n, std::move(*annee));
  const auto propre = resume(rv::construire_donnees_cycles(c(), 1, n, ""));
  // Guards the comparison that follows: two empty summaries would be equal and prove nothing.
  EXPECT_NE(propre.find(" 60100000 "), std::string::npos) << propre;
  EXPECT_EQ(resume(rv::construire_donnees_cycles(c(), 1, n, "", &partagees)), propre);
  auto decalee = annee_n;
  decalee.date_fin = 2024y / 12 / 30;
  // With the year ending on 30 December, the total of that month could include the 31st and cannot
  // be split by day, so no year is built from it.
  EXPECT_FALSE(rv::annee_des_mois(decalee, lues.mois));
}

TEST_P(Revision, VariationsSelonLesAnnees) {
  const auto k = cpt("40110000", "Passif"), b = cpt("52100000", "Actif");
  mouvement(exercice(), 2024y / 2 / 1, b, k, 100000);
  auto seul = rv::construire_donnees_cycles(c(), 1, exercice(), "achats_fournisseurs");
  const auto& it = seul.cycle("achats_fournisseurs")->bilan.at(0);
  EXPECT_EQ(it.solde_n, m(-100000));
  EXPECT_EQ(it.solde_n1, Montant{});
  // With no earlier year the balance of N-1 reads as zero, but the variation is absent: a
  // difference would suggest a comparison that was never made.
  EXPECT_FALSE(it.var_n_n1);
  EXPECT_FALSE(it.var_n1_n2);
  exercice_de("2023-2023", 2023y / 1 / 1, 2023y / 12 / 31, true);
  auto avec_n1 = rv::construire_donnees_cycles(c(), 1, exercice(), "achats_fournisseurs");
  const auto& it2 = avec_n1.cycle("achats_fournisseurs")->bilan.at(0);
  // The year 2023 now exists, without a movement, and that is enough for a variation: -100000 - 0.
  // What counts is that the year exists, not that it has entries.
  EXPECT_EQ(it2.var_n_n1, m(-100000));
  EXPECT_FALSE(it2.var_n1_n2);
  EXPECT_EQ(it2.solde_n2, Montant{});
}

TEST_P(Revision, PiecesDUneEcriture) {
  const auto a = compte("60100000"), b = compte("40100000");
  auto e = saisir(jnl, exercice(), 2024y / 3 / 1, {ligne(a, 100, 0), ligne(b, 0, 100)});
  auto lignes = db::lister<EcritureLigne>(c(), p, "ecriture_id = ?", {e.id}, "id");
  ASSERT_EQ(lignes.size(), 2u);
  // The minute sets the creation times apart, so the order of the result is settled by them and
  // not by chance.
  auto pj = [&](std::optional<int64_t> ligne_id, std::optional<int64_t> ecriture_id, int minute) {
    LignePieceJointe x;
    x.ligne_id = ligne_id;
    x.ecriture_id = ecriture_id;
    x.filename = "f.pdf";
    x.filepath = "p.pdf";
    x.created_at = Horodatage{std::chrono::sys_days{2024y / 1 / 1} + std::chrono::minutes(minute)};
    return db::inserer(c(), p, x);
  };
  // Three ways to be attached: to the entry alone, to a line and its entry, and to a line alone.
  // The last has no entry id and is found only through its line; the second matches both ways and
  // must be returned once.
  const auto entiere = pj(std::nullopt, e.id, 1), l1 = pj(lignes[0].id, e.id, 2), l2 = pj(lignes[1].id, std::nullopt, 3);
  auto r = rv::pj_lignepj_ecriture(c(), 1, e);
  ASSERT_EQ(r.size(), 3u);
  // The newest comes first: minutes 3, 2, 1.
  EXPECT_EQ((std::vector<int64_t>{r[0].id, r[1].id, r[2].id}), (std::vector<int64_t>{l2, l1, entiere}));
  EXPECT_EQ(rv::nb_pj_saisie_ecriture(c(), 1, e), 0);
  // Changed in memory only and never saved: the count reads the entry it is given. The total then
  // becomes 3 + 1 = 4.
  e.piece_jointe = "ancien.pdf";
  EXPECT_EQ(rv::nb_pj_saisie_ecriture(c(), 1, e), 1);
  EXPECT_EQ(rv::nb_pj_ecriture(c(), 1, e), 4);
  EXPECT_TRUE(rv::pj_lignepj_ecriture(c(), 2, e).empty());
}

TEST_P(Revision, ComptesNonCouvertsParLesSig) {
  // 606 and 74 stand on no line of the revised system, nor does 709.
  const auto banque = cpt("52100000", "Actif"), achat = cpt("60100000", "Charge"), frais = cpt("60600000", "Charge");
  // Entries that cancel out leave 709 at zero, yet it must be listed because it moved in the
  // period.
  const auto hao = cpt("74100000", "Produit"), solde_nul = cpt("70900000", "Produit");
  mouvement(exercice(), 2024y / 2 / 1, achat, banque, 1000);
  mouvement(exercice(), 2024y / 2 / 2, frais, banque, 2550);
  mouvement(exercice(), 2024y / 2 / 3, banque, frais, 50);
  mouvement(exercice(), 2024y / 2 / 4, solde_nul, banque, 70);
  mouvement(exercice(), 2024y / 2 / 5, banque, solde_nul, 70);
  saisir_simple(jnl, exercice(), 2024y / 2 / 6, hao, banque, 900);  // the older two-account form counts too
  auto ex = db::charger<Exercice>(c(), p, exercice());
  // 601 moves as well but is missing from the result, since it stands on a line, and so is the
  // bank. The balance of 606 is 2550 - 50 = 2500, and 741 shows +900 because it was debited.
  auto r = etats::comptes_non_couverts_sig(c(), 1, {ex->id}, ex->date_debut, ex->date_fin);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].numero, "60600000");
  EXPECT_EQ(r[0].solde, m(2500));
  EXPECT_EQ(r[1].numero, "70900000");
  EXPECT_EQ(r[1].solde, Montant{});
  EXPECT_EQ(r[2].numero, "74100000");
  EXPECT_EQ(r[2].solde, m(900));
  EXPECT_TRUE(etats::comptes_non_couverts_sig(c(), 2, {ex->id}, ex->date_debut, ex->date_fin).empty());
}

// Each TEST_P above runs once per database, while the plain TESTs, which use none, run once.
INSTANTIATE_TEST_SUITE_P(Dialectes, Revision, ::testing::Values(db::Dialecte::SQLite, db::Dialecte::PostgreSQL),
                         db::test::nom_dialecte);

}  // namespace
}  // namespace sorvane::test_societe
