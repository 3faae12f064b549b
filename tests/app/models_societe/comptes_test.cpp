// The chart of accounts and the journals: stored numbers, uniqueness per société, auxiliary
// accounts and the binding of treasury journals.
#include "tests/app/models_societe/outils_societe.hpp"

namespace sorvane::test_societe {
namespace {

TEST(NumeroCompte, HuitCaracteres) {
  struct Cas {
    std::string saisi, stocke;
  };
  for (const auto& cas : std::vector<Cas>{{"401", "40100000"},
                                          {"4011000012", "40110000"},
                                          {"  521  ", "52100000"},
                                          {"40100000", "40100000"},
                                          {"", ""},
                                          {"   ", ""}})
    EXPECT_EQ(normaliser_numero_compte(cas.saisi), cas.stocke) << cas.saisi;
}

// An auxiliary's number is its collective's root followed by its code, on eight characters at most.
TEST(NumeroCompte, AuxiliaireSousSonCollectif) {
  struct Cas {
    std::string collectif, code;
    std::optional<std::string> numero;
  };
  for (const auto& cas : std::vector<Cas>{{"41100000", "CLI1", "411CLI1"},
                                          {" 411 ", " CLI1 ", "411CLI1"},
                                          {"40110000", "F1", "4011F1"},
                                          {"41100000", "ALPHA", "411ALPHA"},
                                          {"41100000", "411CLI01", "411CLI01"},
                                          {"41100000", "411CLI001", "411CLI001"},  // kept, cut like any number
                                          {"41100000", "41CLI", "41141CLI"},
                                          {"41100000", "ALPHA1", std::nullopt},
                                          {"40110000", "VANTR", std::nullopt},
                                          {"", "CLI1", "CLI1"},
                                          {"41100000", "", ""}})
    EXPECT_EQ(numero_auxiliaire(cas.collectif, cas.code), cas.numero) << cas.collectif << " + " << cas.code;
  EXPECT_EQ(normaliser_numero_compte(*numero_auxiliaire("41100000", "CLI1")), "411CLI10");
}

class Comptes : public FichierSociete {};
SORVANE_SUR_LES_DEUX_BASES(Comptes);

TEST_P(Comptes, UnNumeroUneFoisParSociete) {
  Compte a;
  a.numero = "401";
  a.libelle = "Fournisseurs";
  ASSERT_TRUE(creer_compte(c(), p, a).ok);
  EXPECT_EQ(db::charger<Compte>(c(), p, a.id)->numero, "40100000");
  EXPECT_EQ(a.est_actif, true);

  Compte b;
  b.numero = "40100000";
  b.libelle = "Doublon";
  auto r = creer_compte(c(), p, b);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "Le compte 40100000 existe déjà.");
  EXPECT_EQ(b.id, 0);
  // The database refuses it too, whatever the writer.
  Compte brut;
  brut.numero = "40100000";
  brut.libelle = "Brut";
  EXPECT_THROW(db::inserer(c(), p, brut), db::ErreurBase);
  // Another société may hold the same number.
  Compte autre;
  autre.numero = "401";
  autre.libelle = "Fournisseurs";
  EXPECT_TRUE(creer_compte(c(), p2, autre).ok);

  Compte vide;
  vide.numero = "  ";
  vide.libelle = "X";
  EXPECT_EQ(creer_compte(c(), p, vide).message, "Le numéro de compte est obligatoire.");
}

TEST_P(Comptes, AuxiliairesRattachesEtConservesALaSuppressionDuCollectif) {
  auto collectif = compte("401", p, true);
  auto simple = compte("601");
  Compte aux;
  aux.numero = "40110001";
  aux.libelle = "Fournisseur A";
  ASSERT_TRUE(creer_compte(c(), p, aux).ok);
  EXPECT_FALSE(rattacher_auxiliaire(c(), p, aux, simple).ok);
  auto collectif_ailleurs = compte("401", p2, true);
  EXPECT_FALSE(rattacher_auxiliaire(c(), p, aux, collectif_ailleurs).ok);
  ASSERT_TRUE(rattacher_auxiliaire(c(), p, aux, collectif).ok);
  auto lu = db::charger<Compte>(c(), p, aux.id);
  EXPECT_EQ(lu->parent_id, collectif);
  EXPECT_EQ(lu->is_auxiliary, true);

  EXPECT_TRUE(supprimer_compte(c(), p, collectif));
  lu = db::charger<Compte>(c(), p, aux.id);
  ASSERT_TRUE(lu);
  EXPECT_FALSE(lu->parent_id);
}

TEST_P(Comptes, LiaisonDesJournauxDeTresorerie) {
  auto banque = compte("521");
  auto caisse = compte("571");
  auto fournisseur = compte("401");
  auto banque_ailleurs = compte("521", p2);
  struct Cas {
    std::string type;
    std::optional<std::int64_t> compte_id;
    bool ok;
  };
  for (const auto& cas : std::vector<Cas>{{"banque", banque, true},
                                          {"caisse", caisse, true},
                                          {"banque", caisse, false},
                                          {"caisse", fournisseur, false},
                                          {"banque", banque_ailleurs, false},
                                          {"achats", banque, false},
                                          {"achats", std::nullopt, true},
                                          {"banque", std::nullopt, true}}) {
    Journal j;
    j.code = "X";
    j.libelle = "X";
    j.type_journal = cas.type;
    j.compte_id = cas.compte_id;
    EXPECT_EQ(verifier_liaison_tresorerie(c(), p, j).ok, cas.ok) << cas.type;
  }

  // Two journals without account coexist; two bound to one account do not.
  journal("BQ1", "banque");
  journal("BQ2", "banque");
  journal("BNK", "banque", banque);
  Journal second;
  second.code = "BNK2";
  second.libelle = "Banque 2";
  second.type_journal = "banque";
  second.compte_id = banque;
  auto r = enregistrer_journal(c(), p, second);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "Le compte 52100000 est déjà rattaché au journal \"BNK — Journal BNK\".");
  EXPECT_THROW(db::inserer(c(), p, second), db::ErreurBase);
  // A code exists once per société.
  Journal meme_code;
  meme_code.code = "BNK";
  meme_code.libelle = "Autre";
  EXPECT_FALSE(enregistrer_journal(c(), p, meme_code).ok);
}

TEST(RegleComptes, AuxiliaireEtIfuSelonLeNumeroSaisi) {
  struct Cas {
    std::string numero;
    bool auxiliaire, ifu;
  };
  for (const auto& cas : std::vector<Cas>{{"4", false, false},
                                          {"40", true, true},
                                          {"4711", true, false},
                                          {"41100000", true, true},
                                          {"42100000", true, false},
                                          {"48100000", false, false},
                                          {"", false, false},
                                          {"4O", false, false},
                                          {"60100000", false, false}}) {
    EXPECT_EQ(peut_etre_auxiliaire(cas.numero), cas.auxiliaire) << cas.numero;
    EXPECT_EQ(porte_ifu(cas.numero), cas.ifu) << cas.numero;
  }
  EXPECT_EQ(normaliser_numero_compte("4AB"), "4AB00000");
}

TEST_P(Comptes, ParentsPossiblesActifsCollectifsDuMemePrefixeEnOrdreDOctets) {
  auto cle = [&](const std::string& numero, bool collectif, bool auxiliaire = false, bool actif = true) {
    auto id = compte(numero, p, collectif);
    c().executer("UPDATE comptes SET is_auxiliary = ?, est_actif = ? WHERE id = ?", {auxiliaire, actif, id});
    return id;
  };
  auto b = cle("40120000", true), a = cle("401", true);
  cle("40130000", true, true);         // itself auxiliary
  cle("40140000", true, false, false);  // inactive
  cle("40150000", false);               // does not accept auxiliaries
  cle("4_100000", true);                // "_" is not a wildcard
  compte("401", p2, true);              // another société
  auto ids = [](const std::vector<Compte>& v) {
    std::vector<std::int64_t> r;
    for (const auto& x : v) r.push_back(x.id);
    return r;
  };
  EXPECT_EQ(ids(trouver_parents_possibles(c(), p, "401")), (std::vector<std::int64_t>{a, b}));
  EXPECT_EQ(ids(trouver_parents_possibles(c(), p, "40199")), (std::vector<std::int64_t>{a, b}));
  EXPECT_TRUE(trouver_parents_possibles(c(), p, "40").empty());
  EXPECT_TRUE(trouver_parents_possibles(c(), p, "411").empty());
  EXPECT_TRUE(parent_auxiliarisable(c(), p, b));
  EXPECT_FALSE(parent_auxiliarisable(c(), p, compte("60100000")));
}

TEST_P(Comptes, NumerosEtCodesEnOrdreDOctetsSurLesDeuxBases) {
  // Stored as typed, so that the order of texts shows: "411" < "41100000" < "5" < "A" < "a" < "É".
  for (std::string numero : {"a", "É", "5", "41100000", "A", "411"}) {
    c().executer("INSERT INTO comptes (societe_id, numero, libelle) VALUES (1, ?, ?)", {numero, "X"});
  }
  std::vector<std::string> numeros;
  for (const auto& x : comptes_par_numero(c(), p)) numeros.push_back(x.numero);
  EXPECT_EQ(numeros, (std::vector<std::string>{"411", "41100000", "5", "A", "a", "É"}));
  for (std::string code : {"bq", "AN", "Ba", "BQ"}) journal(code);
  std::vector<std::string> codes;
  for (const auto& j : journaux_par_code(c(), p)) codes.push_back(j.code);
  EXPECT_EQ(codes, (std::vector<std::string>{"AN", "BQ", "Ba", "bq"}));
}

TEST_P(Comptes, RattachementDUnJournalDeTresorerieMessages) {
  auto banque = compte("521"), caisse = compte("571"), client = compte("411"), ailleurs = compte("521", p2),
       mobile = compte("552");
  auto cai = journal("CAI", "caisse", caisse);
  c().executer("UPDATE journaux SET libelle = ? WHERE id = ?", {"Caisse", cai});
  const std::string sans =
      "Un journal de type \"banque\" doit obligatoirement être rattaché à un compte de la classe 52x/53x/54x/55x.";
  struct Cas {
    std::string type;
    std::optional<std::int64_t> compte_id, courant;
    std::string message;
  };
  for (const auto& cas : std::vector<Cas>{
           {"banque", std::nullopt, std::nullopt, sans},
           {"banque", 0, std::nullopt, sans},
           {"caisse", std::nullopt, std::nullopt,
            "Un journal de type \"caisse\" doit obligatoirement être rattaché à un compte de la classe 57x."},
           {"banque", ailleurs, std::nullopt, "Compte sélectionné introuvable."},
           {"banque", client, std::nullopt,
            "Le compte 41100000 ne correspond pas à la classe attendue pour un journal de type \"banque\" (52x/53x/54x/55x)."},
           {"banque", caisse, std::nullopt,
            "Le compte 57100000 ne correspond pas à la classe attendue pour un journal de type \"banque\" (52x/53x/54x/55x)."},
           {"caisse", mobile, std::nullopt,
            "Le compte 55200000 ne correspond pas à la classe attendue pour un journal de type \"caisse\" (57x)."},
           {"banque", mobile, std::nullopt, ""},
           {"caisse", caisse, std::nullopt, "Le compte 57100000 est déjà rattaché au journal \"CAI — Caisse\"."},
           {"caisse", caisse, 0, "Le compte 57100000 est déjà rattaché au journal \"CAI — Caisse\"."},
           {"caisse", caisse, cai, ""},
           {"banque", banque, std::nullopt, ""},
           {"achats", std::nullopt, std::nullopt, ""}}) {
    auto r = valider_compte_tresorerie(c(), p, cas.type, cas.compte_id, cas.courant);
    EXPECT_EQ(r.message, cas.message) << cas.type;
    EXPECT_EQ(r.ok, cas.message.empty());
  }
}

TEST_P(Comptes, CeQuiEmpecheDeSupprimerUnCompteOuUnJournal) {
  auto collectif = compte("401", p, true);
  std::vector<std::int64_t> auxiliaires;
  for (std::string n : {"40110001", "40110002", "40110003", "40110004", "40110005"}) {
    Compte a;
    a.numero = n;
    a.libelle = n;
    ASSERT_TRUE(creer_compte(c(), p, a).ok);
    ASSERT_TRUE(rattacher_auxiliaire(c(), p, a, collectif).ok);
    auxiliaires.push_back(a.id);
  }
  auto lire = [&](std::int64_t id) { return *db::charger<Compte>(c(), p, id); };
  auto refus = refus_suppression_compte(c(), p, lire(collectif));
  ASSERT_TRUE(refus);
  EXPECT_TRUE(refus->starts_with("Impossible de supprimer : comptes auxiliaires lies (4011000"));
  EXPECT_TRUE(refus->ends_with("...)"));
  EXPECT_EQ(std::count(refus->begin(), refus->end(), ','), 2);

  auto od = journal("OD");
  auto charge = compte("601"), ligne_seule = compte("602"), simple_seule = compte("603");
  ecriture(od, {ligne(ligne_seule, 100, 0), ligne(charge, 0, 100)});
  ecriture_simple(od, simple_seule, charge, 100);
  EXPECT_EQ(refus_suppression_compte(c(), p, lire(ligne_seule)), "Impossible de supprimer : des ecritures utilisent ce compte");
  EXPECT_EQ(refus_suppression_compte(c(), p, lire(simple_seule)), "Impossible de supprimer : des ecritures utilisent ce compte");
  // An account with auxiliaries and entries gets the message about the auxiliaries.
  ecriture(od, {ligne(collectif, 100, 0), ligne(charge, 0, 100)});
  EXPECT_TRUE(refus_suppression_compte(c(), p, lire(collectif))->starts_with("Impossible de supprimer : comptes auxiliaires"));

  auto banque = compte("521");
  auto bnk = journal("BNK", "banque", banque);
  c().executer("UPDATE journaux SET libelle = ? WHERE id = ?", {"Banque", bnk});
  EXPECT_EQ(refus_suppression_compte(c(), p, lire(banque)),
            "Impossible de supprimer : le compte est rattaché au journal \"BNK — Banque\"");
  auto immo = compte("245");
  c().executer("INSERT INTO immobilisations (societe_id, reference, designation, compte_immo_id, date_acquisition, "
               "valeur_origine, methode) VALUES (1, 'I1', 'Camion', ?, ?, ?, 'lineaire')",
               {immo, 2024y / 1 / 1, m(100)});
  EXPECT_EQ(refus_suppression_compte(c(), p, lire(immo)), "Impossible de supprimer : le compte est utilisé par des immobilisations");
  EXPECT_FALSE(refus_suppression_compte(c(), p, lire(auxiliaires[0])));

  auto j_od = *db::charger<Journal>(c(), p, od);
  EXPECT_EQ(refus_suppression_journal(c(), p, j_od), "Impossible de supprimer : des écritures utilisent ce journal");
  auto j_bnk = *db::charger<Journal>(c(), p, bnk);
  EXPECT_FALSE(refus_suppression_journal(c(), p, j_bnk));
  c().executer("INSERT INTO rapprochements_bancaires (societe_id, journal_id, compte_id, date_arrete, solde_releve, "
               "solde_comptable, ecart) VALUES (1, ?, ?, ?, ?, ?, ?)",
               {bnk, banque, 2024y / 1 / 31, m(0), m(0), m(0)});
  EXPECT_EQ(refus_suppression_journal(c(), p, j_bnk),
            "Impossible de supprimer : le journal est utilisé par des rapprochements bancaires");
}

}  // namespace
}  // namespace sorvane::test_societe
