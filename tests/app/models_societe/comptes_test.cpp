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

}  // namespace
}  // namespace sorvane::test_societe
