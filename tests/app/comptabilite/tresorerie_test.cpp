// Treasury bindings, the entry check, and the bank reconciliation state.
#include "app/comptabilite/tresorerie.hpp"
#include "tests/app/comptabilite/outils_comptabilite.hpp"

namespace sorvane::test_societe {
namespace {

class Tresorerie : public LivresSociete {
protected:
  std::int64_t compte_nomme(const std::string& numero, const std::string& libelle) {
    auto id = compte(numero);
    c().executer("UPDATE comptes SET libelle = ? WHERE id = ?", {libelle, id});
    return id;
  }
  ResultatModele verifier(std::int64_t journal_id, std::vector<std::optional<std::int64_t>> ids) {
    return verifier_coherence_tresorerie(c(), 1, journal_id, ids);
  }
};

TEST_P(Tresorerie, ComptesEligiblesEtJournalDUnCompte) {
  const auto b1 = compte("52100000"), b2 = compte("53100000"), b3 = compte("52200000");
  compte("57100000");
  compte("41100000");
  const auto inactif = compte("52900000");
  c().executer("UPDATE comptes SET est_actif = ? WHERE id = ?", {false, inactif});
  const auto bnk = journal("BNK", "banque", b3);
  journal("BQ2", "banque");

  auto ids = [](const std::vector<Compte>& v) {
    std::vector<std::int64_t> r;
    for (const auto& x : v) r.push_back(x.id);
    return r;
  };
  EXPECT_EQ(ids(comptes_eligibles_pour_journal(c(), 1, "banque")), (std::vector<std::int64_t>{b1, b2}));
  // The edited journal keeps its own account.
  EXPECT_EQ(ids(comptes_eligibles_pour_journal(c(), 1, "banque", bnk)), (std::vector<std::int64_t>{b1, b3, b2}));
  EXPECT_EQ(comptes_eligibles_pour_journal(c(), 1, "caisse").size(), 1u);
  EXPECT_TRUE(comptes_eligibles_pour_journal(c(), 1, "ventes").empty());
  EXPECT_TRUE(comptes_eligibles_pour_journal(c(), 2, "banque").empty());

  EXPECT_EQ(journal_pour_compte(c(), 1, b3)->id, bnk);
  EXPECT_FALSE(journal_pour_compte(c(), 1, b1));
  EXPECT_FALSE(journal_pour_compte(c(), 1, 0));
  EXPECT_FALSE(journal_pour_compte(c(), 1, std::nullopt));
  // The same bindings for several accounts in one read; another société's rows stay out.
  const auto lies = journaux_des_comptes(c(), 1, {b1, b3, 0});
  ASSERT_EQ(lies.size(), 1u);
  EXPECT_EQ(lies.at(b3).id, bnk);
  EXPECT_TRUE(journaux_des_comptes(c(), 2, {b1, b3}).empty());
  EXPECT_TRUE(journaux_des_comptes(c(), 1, {0}).empty());
  // The accounts of an entry's lines in one read, in the order of their ids, as the scope sees them.
  const auto p = db::Portee::societe(1);
  const auto lus = comptes_par_id(c(), p, {b3, b1, 0});
  ASSERT_EQ(lus.size(), 2u);
  EXPECT_EQ(lus.at(b1).numero, "52100000");
  EXPECT_EQ(lus.at(b3).numero, "52200000");
  EXPECT_TRUE(comptes_par_id(c(), db::Portee::societe(2), {b1, b3}).empty());
  EXPECT_TRUE(comptes_par_id(c(), p, {0}).empty());
}

TEST(ComptesEligibles, ChoixEnMemoireSelonLeTypeEtLeJournalCourant) {
  auto cpt = [](std::int64_t id, std::string numero) {
    Compte c;
    c.id = id;
    c.numero = std::move(numero);
    return c;
  };
  // Active accounts in the caller's order; 2 is bound to journal 10, 4 to journal 11.
  const std::vector<Compte> actifs{cpt(1, "52100000"), cpt(2, "521"), cpt(3, "53100000"), cpt(4, "57100000"),
                                   cpt(5, "58100000"), cpt(6, "5211234567")};
  const std::map<std::int64_t, std::int64_t> lies{{2, 10}, {4, 11}};
  auto ids = [&](std::string_view type, std::optional<std::int64_t> courant) {
    std::vector<std::int64_t> r;
    for (const auto& c : filtrer_comptes_eligibles(actifs, lies, type, courant)) r.push_back(c.id);
    return r;
  };
  struct Cas {
    std::string type;
    std::optional<std::int64_t> courant;
    std::vector<std::int64_t> attendus;
  };
  for (const auto& cas : std::vector<Cas>{{"banque", std::nullopt, {1, 3, 6}},
                                          {"banque", 10, {1, 2, 3, 6}},
                                          {"banque", 11, {1, 3, 6}},
                                          {"caisse", std::nullopt, {}},
                                          {"caisse", 11, {4}},
                                          {"achats", 10, {}}})
    EXPECT_EQ(ids(cas.type, cas.courant), cas.attendus) << cas.type;
}

TEST_P(Tresorerie, CoherenceDesEcritures) {
  const auto banque_a = compte_nomme("52100000", "Banque A"), banque_b = compte_nomme("52200000", "Banque B");
  const auto caisse = compte_nomme("57100000", "Caisse"), virement = compte_nomme("58100000", "Virements");
  const auto client = compte_nomme("41100000", "Clients");
  const auto bq = journal("BQ", "banque", banque_b);
  c().executer("UPDATE journaux SET libelle = ? WHERE id = ?", {"Banque B", bq});
  const auto od = journal("OD"), an = journal("AN");
  const std::string message_lie =
      "Le compte 52200000 (Banque B) est rattaché au journal \"BQ — Banque B\". Vous devez saisir cette opération "
      "dans ce journal.";
  const std::string debut_direct =
      "Impossible de saisir directement un mouvement entre deux comptes de trésorerie distincts (";
  const std::string fin_direct =
      "). Passez obligatoirement par un compte de virement interne (classe 58) : une écriture de sortie sur le compte "
      "source, puis une écriture d'entrée sur le compte de destination.";

  struct Cas {
    std::int64_t journal;
    std::vector<std::optional<std::int64_t>> comptes;
    std::string message;  // empty: accepted
  };
  const Cas cas[] = {
      {an, {banque_a, banque_b}, ""},              // opening journal exempt
      {od, {std::nullopt, 0}, ""},                 // no account id
      {od, {987654}, ""},                          // ids naming no account
      {od, {banque_b, client}, message_lie},       // bound to another journal
      {bq, {banque_b, client}, ""},                // in its own journal
      {od, {banque_a, banque_a, client}, ""},      // one distinct treasury number
      {od, {banque_a, caisse}, debut_direct + "52100000 (Banque A), 57100000 (Caisse)" + fin_direct},
      {od, {banque_a, caisse, virement}, ""},      // a 58 line lifts the rule
      {od, {banque_a, banque_b}, message_lie},     // the binding is checked first
      {od, {banque_a, banque_a, caisse},
       debut_direct + "52100000 (Banque A), 52100000 (Banque A), 57100000 (Caisse)" + fin_direct},
      {424242, {banque_b}, message_lie},           // unknown journal: no exemption
  };
  for (const auto& k : cas) {
    auto r = verifier(k.journal, k.comptes);
    EXPECT_EQ(r.ok, k.message.empty()) << r.message;
    EXPECT_EQ(r.message, k.message);
  }
  // Another société's bank account designates nothing here.
  const auto banque_autre = compte("52100000", p2);
  EXPECT_TRUE(verifier(od, {banque_a, banque_autre}).ok);
  // The form with lines.
  EXPECT_FALSE(verifier_coherence_tresorerie(c(), 1, od, std::vector<EcritureLigne>{ligne(banque_b, 1, 0)}).ok);
}

class Rapprochement : public Tresorerie {
protected:
  void SetUp() override {
    Tresorerie::SetUp();
    if (IsSkipped()) return;
    banque = compte("52100000");
    client = compte("41100000");
    bq = journal("BQ", "banque", banque);
    od = journal("OD");
    an = journal("AN");
  }
  PointageLigne pointer(std::optional<std::int64_t> ligne_id, std::optional<std::int64_t> ecriture_id,
                        std::optional<std::int64_t> rapprochement_id = std::nullopt) {
    PointageLigne pt;
    pt.compte_id = banque;
    pt.ligne_id = ligne_id;
    pt.ecriture_id = ecriture_id;
    pt.date_pointage = 2024y / 7 / 1;
    pt.rapprochement_id = rapprochement_id;
    db::inserer(c(), p, pt);
    return pt;
  }
  std::int64_t arrete(year_month_day d) {
    RapprochementBancaire r;
    r.journal_id = bq;
    r.compte_id = banque;
    r.date_arrete = d;
    db::inserer(c(), p, r);
    return r.id;
  }
  std::int64_t banque = 0, client = 0, bq = 0, od = 0, an = 0;
};

TEST_P(Rapprochement, CompteSansMouvement) {
  auto e = construire_etat_rapprochement(c(), 1, banque, 2024y / 6 / 30, bq);
  EXPECT_TRUE(e.non_pointees.empty() && e.pointees_session.empty() && e.validees.empty());
  EXPECT_EQ(e.solde_comptable, m(0));
  EXPECT_EQ(e.solde_non_pointe, m(0));
  EXPECT_EQ(e.solde_pointe, m(0));
  EXPECT_FALSE(e.dernier_arrete);
  EXPECT_FALSE(e.arrete_existant);
  EXPECT_TRUE(e.arretes.empty());
}

TEST_P(Rapprochement, MouvementsPointagesEtArretes) {
  // Opening entry on the bank: never a movement, but in the book balance.
  saisir(an, exercice(), 2024y / 1 / 1, {ligne(banque, 100000, 0), ligne(client, 0, 100000)});
  auto e1 = saisir(bq, exercice(), 2024y / 3 / 10, {ligne(banque, 5000, 0), ligne(client, 0, 5000)});
  auto simple = saisir_simple(bq, exercice(), 2024y / 3 / 10, client, banque, 1234);
  auto e3 = saisir(bq, exercice(), 2024y / 3 / 5,
                   {ligne(banque, 300, 0, 0), ligne(banque, 0, 100, 1), ligne(client, 0, 200, 2)});
  auto fin = saisir(bq, exercice(), 2024y / 6 / 30, {ligne(client, 700, 0), ligne(banque, 0, 700)});
  saisir(bq, exercice(), 2024y / 7 / 1, {ligne(banque, 999, 0), ligne(client, 0, 999)});  // after the end date
  saisir(od, exercice(), 2024y / 3 / 1, {ligne(banque, 888, 0), ligne(client, 0, 888)});  // another journal

  auto l1 = lignes_de_ecriture(c(), p, e1.id);
  auto l3 = lignes_de_ecriture(c(), p, e3.id);
  auto lf = lignes_de_ecriture(c(), p, fin.id);
  ASSERT_FALSE(l1.empty());
  ASSERT_GE(l3.size(), 2u);
  ASSERT_GE(lf.size(), 2u);
  const auto arrete_avant = arrete(2024y / 3 / 31);
  const auto arrete_le_jour = arrete(2024y / 6 / 30);
  const auto arrete_apres = arrete(2024y / 9 / 30);
  pointer(l1[0].id, e1.id, arrete_apres);  // both ids: found by its line; in a later closing
  pointer(std::nullopt, simple.id);         // pointed this session
  pointer(std::nullopt, std::nullopt);      // names nothing

  auto mvts = get_mouvements_compte_tresorerie(c(), 1, banque, 2024y / 6 / 30, bq);
  ASSERT_GE(mvts.size(), 4u);
  std::vector<std::string> refs;
  for (const auto& mv : mvts) refs.push_back(mv.ref);
  const std::string L = "L-", E = "E-";
  EXPECT_EQ(refs, (std::vector<std::string>{L + std::to_string(l3[0].id), L + std::to_string(l3[1].id),
                                            L + std::to_string(l1[0].id), E + std::to_string(simple.id),
                                            L + std::to_string(lf[1].id)}));
  EXPECT_EQ(mvts[1].montant, m(-100));
  EXPECT_EQ(mvts[3].montant, m(-1234));
  EXPECT_EQ(mvts[3].type, "ecriture");
  EXPECT_EQ(mvts[0].ecriture_id, mvts[1].ecriture_id);

  auto etat = construire_etat_rapprochement(c(), 1, banque, 2024y / 6 / 30, bq);
  ASSERT_EQ(etat.validees.size(), 1u);
  EXPECT_EQ(etat.validees[0].rapprochement_id, arrete_apres);
  EXPECT_EQ(etat.validees[0].date_pointage, 2024y / 7 / 1);
  ASSERT_EQ(etat.pointees_session.size(), 1u);
  EXPECT_EQ(etat.pointees_session[0].ref, E + std::to_string(simple.id));
  EXPECT_FALSE(etat.pointees_session[0].rapprochement_id);
  EXPECT_EQ(etat.non_pointees.size(), 3u);
  // 100000 + 300 − 100 + 5000 − 1234 − 700: the later and the other journal's entries are out.
  EXPECT_EQ(etat.solde_comptable, m(103266));
  EXPECT_EQ(etat.solde_non_pointe, m(300 - 100 - 700));
  EXPECT_EQ(etat.solde_pointe, m(5000 - 1234));
  EXPECT_EQ(etat.arrete_existant->id, arrete_le_jour);
  EXPECT_EQ(etat.dernier_arrete->id, arrete_avant);
  ASSERT_EQ(etat.arretes.size(), 3u);
  EXPECT_EQ(etat.arretes[0].id, arrete_apres);

  // Before any closing: no last closing, all of them still listed.
  auto tot = construire_etat_rapprochement(c(), 1, banque, 2024y / 3 / 6, bq);
  EXPECT_FALSE(tot.dernier_arrete);
  EXPECT_EQ(tot.arretes.size(), 3u);
  EXPECT_EQ(tot.solde_comptable, m(100200));
  // The opening journal given as the journal yields no movement, only the opening balance.
  auto ouverture = construire_etat_rapprochement(c(), 1, banque, 2024y / 6 / 30, an);
  EXPECT_TRUE(ouverture.non_pointees.empty());
  EXPECT_EQ(ouverture.solde_comptable, m(100000));
}

TEST_P(Rapprochement, SoldeALaDate) {
  saisir(an, exercice(), 2024y / 1 / 1, {ligne(banque, 100000, 0), ligne(client, 0, 100000)});
  saisir(bq, exercice(), 2024y / 2 / 1, {ligne(banque, 5000, 0), ligne(client, 0, 5000)});
  saisir(od, exercice(), 2024y / 2 / 2, {ligne(client, 300, 0), ligne(banque, 0, 300)});
  saisir(bq, exercice(), 2024y / 2 / 3, {ligne(banque, 10, 0), ligne(client, 0, 10)});
  EXPECT_EQ(solde_compte_a_date(c(), banque, 2024y / 2 / 2), m(104700));               // every journal
  EXPECT_EQ(solde_compte_a_date(c(), banque, 2024y / 2 / 3, 2024y / 2 / 1), m(4710));  // from the start date
  EXPECT_EQ(solde_compte_a_date(c(), banque, 2024y / 12 / 31, std::nullopt, bq), m(5010));
  EXPECT_EQ(solde_compte_a_date(c(), banque, 2024y / 12 / 31, std::nullopt, an), m(0));
  EXPECT_EQ(solde_compte_a_date(c(), client, 2024y / 12 / 31), m(-104710));
}

SORVANE_SUR_LES_DEUX_BASES(Tresorerie);
SORVANE_SUR_LES_DEUX_BASES(Rapprochement);

}  // namespace
}  // namespace sorvane::test_societe
