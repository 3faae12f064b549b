// Declaration settings and the hand-entered values of the VAT, AIB and CNSS annexes.
#include "tests/app/models_societe/outils_societe.hpp"
#include "tests/commun/elements.hpp"

using sorvane::test::premier_de;

namespace sorvane::test_societe {
namespace {

class Declarations : public FichierSociete {};
SORVANE_SUR_LES_DEUX_BASES(Declarations);

TEST_P(Declarations, ParametresEnregistresEtReecrits) {
  SaisieParametresDeclaration s;
  s.compte_ids = {"12", "x", "3", "-4", "1.5", ""};
  s.journal_ids = {};
  s.note = "  Note  ";
  s.ref_piece = "piece_3";
  s.taux = "";
  ASSERT_TRUE(enregistrer_parametres_declaration(c(), p, TVA_DEDUCTIBLE, s).ok);
  auto lu = parametres_declaration(c(), p, TVA_DEDUCTIBLE);
  ASSERT_TRUE(lu);
  EXPECT_EQ(lu->compte_ids, "[12, 3]");
  EXPECT_EQ(lu->journal_ids, "[]");
  EXPECT_EQ(lu->note, "Note");
  EXPECT_EQ(lu->ref_piece, "piece_1");
  EXPECT_EQ(lu->taux, "18.000");
  EXPECT_EQ(ids_depuis_json(lu->compte_ids), (std::vector<std::int64_t>{12, 3}));

  struct Cas {
    std::optional<std::string> saisi;
    std::string stocke;
  };
  for (const auto& cas : std::vector<Cas>{{"0", "0.000"}, {"19.25", "19.250"}, {"abc", "18.000"}, {std::nullopt, "18.000"},
                                          {"18,5", "18.000"}}) {
    s.taux = cas.saisi;
    s.ref_piece = "piece_2";
    ASSERT_TRUE(enregistrer_parametres_declaration(c(), p, TVA_DEDUCTIBLE, s).ok);
    EXPECT_EQ(parametres_declaration(c(), p, TVA_DEDUCTIBLE)->taux, cas.stocke) << cas.saisi.value_or("-");
  }
  EXPECT_EQ(db::compter<ParametresDeclaration>(c(), p), 1);
  EXPECT_EQ(parametres_declaration(c(), p, TVA_DEDUCTIBLE)->ref_piece, "piece_2");

  s.taux = "18";
  ASSERT_TRUE(enregistrer_parametres_declaration(c(), p, AIB_DEDUCTIBLE, s).ok);
  EXPECT_FALSE(parametres_declaration(c(), p, AIB_DEDUCTIBLE)->taux);
  EXPECT_FALSE(enregistrer_parametres_declaration(c(), p, "tva_collectee", s).ok);
  EXPECT_FALSE(parametres_declaration(c(), p2, TVA_DEDUCTIBLE));
}

TEST_P(Declarations, CorrectionsDeLignesFiscales) {
  auto od = journal("OD");
  auto c445 = compte("4452"), c401 = compte("401");
  auto e = ecriture(od, {ligne(c445, 1800, 0), ligne(c401, 0, 1800)});
  auto l = premier_de(lignes_de_ecriture(c(), p, e.id));
  auto simple = ecriture_simple(od, c445, c401, 1800);

  // A simple entry's key has no line: saving twice updates its one row.
  ASSERT_TRUE(enregistrer_valeur_declaration(c(), p, AIB_DEDUCTIBLE, simple.id, std::nullopt, "nature", "Achat").ok);
  ASSERT_TRUE(enregistrer_valeur_declaration(c(), p, AIB_DEDUCTIBLE, simple.id, std::nullopt, "nature", " Service ").ok);
  auto v = valeurs_declaration(c(), p, AIB_DEDUCTIBLE, {simple.id, e.id});
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ((v[{simple.id, std::nullopt, "nature"}]), " Service ");

  ASSERT_TRUE(enregistrer_valeur_declaration(c(), p, TVA_DEDUCTIBLE, e.id, l.id, "base", "10000.50").ok);
  ASSERT_TRUE(enregistrer_valeur_declaration(c(), p, TVA_DEDUCTIBLE, e.id, l.id, "base", "   ").ok);
  EXPECT_EQ(nombre("declaration_ligne_valeurs", "ecriture_id = ?", {e.id}), 0);
  ASSERT_TRUE(enregistrer_valeur_declaration(c(), p, TVA_DEDUCTIBLE, e.id, l.id, "prorata", "0.8").ok);
  EXPECT_EQ(nombre("declaration_ligne_valeurs", "ecriture_id = ?", {e.id}), 1);

  struct Refus {
    std::string type, champ;
    std::optional<std::int64_t> ecriture, ligne;
    std::string valeur;
  };
  auto ecriture_ailleurs = [&] {
    auto j = Journal{};
    j.code = "OD";
    j.libelle = "OD";
    enregistrer_journal(c(), p2, j);
    Ecriture x;
    x.exercice_id = exercice(2);
    x.journal_id = j.id;
    x.date_ecriture = 2024y / 1 / 2;
    x.libelle = "Ailleurs";
    std::vector<EcritureLigne> ls{ligne(compte("601", p2), 1, 0), ligne(compte("401", p2), 0, 1)};
    creer_ecriture(c(), p2, x, ls);
    return x.id;
  }();
  for (const auto& cas : std::vector<Refus>{
           {TVA_DEDUCTIBLE, "base", e.id, l.id, "1 000,50"},  // unreadable: refused, never 0 later
           {TVA_DEDUCTIBLE, "prorata", e.id, l.id, "abc"},
           {TVA_DEDUCTIBLE, "couleur", e.id, l.id, "1"},
           {AIB_DEDUCTIBLE, "taux", e.id, l.id, "5"},
           {TVA_DEDUCTIBLE, "base", ecriture_ailleurs, std::nullopt, "1"},
           {TVA_DEDUCTIBLE, "base", simple.id, l.id, "1"},
       }) {
    auto avant = nombre("declaration_ligne_valeurs");
    auto r = enregistrer_valeur_declaration(c(), p, cas.type, *cas.ecriture, cas.ligne, cas.champ, cas.valeur);
    EXPECT_FALSE(r.ok) << cas.champ << " " << cas.valeur;
    EXPECT_FALSE(r.message.empty());
    EXPECT_EQ(nombre("declaration_ligne_valeurs"), avant);
  }
  EXPECT_EQ(enregistrer_valeur_declaration(c(), p, TVA_DEDUCTIBLE, e.id, l.id, "base", "1 000,50").message,
            "La valeur « 1 000,50 » du champ « base » n'est pas un nombre (utilisez le point comme séparateur "
            "décimal).");
  // Text fields take any text.
  EXPECT_TRUE(enregistrer_valeur_declaration(c(), p, AIB_DEDUCTIBLE, e.id, l.id, "periode_regularisation", "03/2024").ok);
}

TEST_P(Declarations, ValeursDeLAnnexeCnss) {
  Salarie s;
  s.nom = "Adjovi";
  s.date_entree = 2024y / 1 / 1;
  db::inserer(c(), p, s);
  BulletinPaie b;
  b.salarie_id = s.id;
  b.periode_debut = 2024y / 1 / 1;
  b.periode_fin = 2024y / 1 / 31;
  db::inserer(c(), p, b);

  ASSERT_TRUE(enregistrer_valeur_cnss(c(), p, b.id, "autres_primes", " 0 ").ok);
  ASSERT_TRUE(enregistrer_valeur_cnss(c(), p, b.id, "idr", "12 500,75").ok);
  ASSERT_TRUE(enregistrer_valeur_cnss(c(), p, b.id, "periode_rappel", "janvier à mars").ok);
  auto v = valeurs_cnss(c(), p, {b.id});
  EXPECT_EQ(v[b.id]["autres_primes"], "0");
  EXPECT_EQ(v[b.id]["idr"], "12 500,75");
  EXPECT_EQ(v[b.id].count("jours_assimiles"), 0u);

  auto r = enregistrer_valeur_cnss(c(), p, b.id, "idr", "douze");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "La valeur « douze » du champ « idr » n'est pas un nombre.");
  EXPECT_EQ(valeurs_cnss(c(), p, {b.id})[b.id]["idr"], "12 500,75");
  EXPECT_FALSE(enregistrer_valeur_cnss(c(), p, b.id, "inconnu", "1").ok);
  EXPECT_FALSE(enregistrer_valeur_cnss(c(), p2, b.id, "idr", "1").ok);

  ASSERT_TRUE(enregistrer_valeur_cnss(c(), p, b.id, "idr", "").ok);
  EXPECT_EQ(valeurs_cnss(c(), p, {b.id})[b.id].count("idr"), 0u);
  EXPECT_TRUE(valeurs_cnss(c(), p, {}).empty());
}

}  // namespace
}  // namespace sorvane::test_societe
