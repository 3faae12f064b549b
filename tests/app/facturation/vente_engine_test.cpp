// The validation of a sale: fiscal year of the date, totals, normalisation and its failures,
// posting (test label), refusals made before anything is sent.
#include "app/facturation/emecef_erreurs.hpp"
#include "app/facturation/vente_engine.hpp"
#include "app/stock/calculs.hpp"
#include "tests/app/facturation/outils_facturation.hpp"
#include "tests/commun/elements.hpp"

using sorvane::test::premier_de;

namespace sorvane::test_societe {
namespace {

// Three words or more give the initials of the first three; two give the first initial and two
// letters of the second, so "Alpha Beta" is A + BE; a single word gives up to three letters.
// Repeated spaces do not count as words, and É shows that whole letters are taken and upper-cased,
// not bytes.
TEST(Sigle, InitialesDeLEmetteur) {
  struct Cas {
    std::optional<std::string> nom;
    const char* sigle;
  };
  for (const auto& c : std::vector<Cas>{{"alpha beta gamma delta", "ABG"},
                                        {"Alpha Beta", "ABE"},
                                        {"alpha", "ALP"},
                                        {"Al", "AL"},
                                        {"  \t ", ""},
                                        {std::nullopt, ""},
                                        {"émile  zola", "ÉZO"}})
    EXPECT_EQ(_generer_sigle(c.nom), c.sigle) << c.nom.value_or("(rien)");
}

// The tests save a sale with vente(), then pass it to emettre() with a function that plays the
// part of the normalisation service. That function decides whether the service succeeds, fails or
// is never reached, so no network is needed.
class Emission : public Facturation {
 protected:
  // A one-line sale of 118 TTC in group B (e-MECeF) or 100 HT with VAT 18 % (simple).
  Facture vente(const std::string& mode, const std::string& type = "facture", year_month_day date = 2024y / 3 / 15) {
    auto f = facture(type + std::to_string(++n_), type, mode);
    f.date_facture = date;
    // facture() has already saved the row, so the date is written by an update. It matters because
    // it decides which fiscal year the sale falls in.
    db::mettre_a_jour(c(), p, f);
    auto l = ligne(f, 0, "Article", vente_);
    // The two modes start from opposite ends and meet at the same figures: e-MECeF holds 11800
    // with tax and a fiscal group, simple mode holds 10000 before tax plus a tax row of 18 %, that
    // is 1800.
    if (mode == "emecef") {
      l.montant_ttc_ligne = m(11800);
      l.groupe_fiscal_id = groupe_b_;
      l.taux_tva_applique = "18.000";
    } else {
      l.prix_unitaire_ht = m(10000);
      taxe(f, "TVA", "18.000", false, tva_);
    }
    db::inserer(c(), p, l);
    return f;
  }
  void SetUp() override {
    Facturation::SetUp();
    // A skip raised in the parent's SetUp only returns from that function. Without this test the
    // lines below would go on without what the parent was to prepare.
    if (IsSkipped()) return;
    assurer_donnees_fiscales_par_defaut(c(), p, 1);
    vente_ = compte("70100000");
    tva_ = compte("44310000");
    // Group B comes from the default fiscal data created just above, so the order matters: without
    // that row, an empty result would be dereferenced. The VAT account is set so that the tax of
    // an e-MECeF sale has somewhere to be posted.
    auto g = *db::premier<GroupeFiscal>(c(), p, "code = 'B'");
    g.compte_tva_id = tva_;
    db::mettre_a_jour(c(), p, g);
    groupe_b_ = g.id;
    pf_ = parametres_avec_journal();
    societe_ = *db::charger<Societe>(c(), p, 1);
  }
  // The invoice is passed by reference and completed in place, which is why the tests read
  // ecriture_id and the totals from their own variable afterwards. Without stock settings, the
  // issue is run with no stock parameters at all.
  ResultatEmission emettre(Facture& f, const Normalisation& n,
                           const std::optional<stock::ParametresStock>& ps = std::nullopt) {
    return emettre_facture(c(), p, f, societe_, pf_, ps, Emetteur{3, "Afi Dossou"}, n);
  }
  int n_ = 0;
  int64_t vente_ = 0, tva_ = 0, groupe_b_ = 0;
  ParametresFacturation pf_;
  Societe societe_;
};
SORVANE_SUR_LES_DEUX_BASES(Emission);

TEST_P(Emission, ProformaHorsExerciceEtVenteSansExerciceOuvert) {
  int appels = 0;
  // Counts its calls and posts nothing, so a count of 0 proves that the issue ended before
  // reaching the service.
  Normalisation compter = [&](Facture&, const Comptabilisation&) { ++appels; };
  // No fiscal year covers 2030, yet the pro forma goes through: its totals are worked out, but it
  // gets no issuer and is not sent.
  auto pf = vente("emecef", "proforma", 2030y / 1 / 1);
  auto r = emettre(pf, compter);
  EXPECT_TRUE(r.comptes_manquants.empty());
  EXPECT_EQ(pf.total_ttc, m(11800));
  EXPECT_FALSE(pf.emise_par);
  EXPECT_EQ(appels, 0);

  auto f = vente("simple", "facture", 2030y / 3 / 15);
  try {
    emettre(f, compter);
    FAIL();
  } catch (const EmissionFactureError& e) {
    EXPECT_STREQ(e.what(),
                 "Facture non émise : la date 15/03/2030 ne correspond à la période d'aucun exercice existant pour "
                 "cette société. Vérifiez la date de la facture (15/03/2030) ou les exercices ouverts pour cette "
                 "société.");
  }
}

TEST_P(Emission, VenteSimplePostee) {
  auto f = vente("simple");
  c().commencer();
  // In simple mode the entry is posted without this function, so the callback it receives is not
  // what triggers the posting here.
  auto r = emettre(f, [](Facture&, const Comptabilisation&) { FAIL() << "le mode simple n'appelle pas le service"; });
  c().valider();
  EXPECT_TRUE(r.comptes_manquants.empty());
  ASSERT_TRUE(f.ecriture_id);
  // Read again from the database to show that the initials were saved and not just set in memory.
  // They follow the two-word rule: one letter of the first name, two of the second.
  EXPECT_EQ(db::charger<Facture>(c(), p, f.id)->emise_par, "ADO");
  EXPECT_EQ(lignes_ecriture(*f.ecriture_id),
            (std::vector<std::tuple<int64_t, int64_t, int64_t>>{{client_, 11800, 0}, {vente_, 0, 10000}, {tva_, 0, 1800}}));
}

TEST_P(Emission, NormaliseeEnTestEtLivreeSansNormalisation) {
  auto f = vente("emecef");
  c().commencer();
  // The fields are set before the callback is called because the entry is built from them: the
  // test mode puts [TEST] at the head of the label, and the code goes into piece_2 of the lines.
  emettre(f, [](Facture& d, const Comptabilisation& comptabiliser) {
    d.emecef_statut = "confirmee";
    d.emecef_mode_utilise = "test";
    d.emecef_code_dgi = "ABCDEFGHIJKLMNOPQRSTUVWX";
    comptabiliser(d);
  });
  c().valider();
  ASSERT_TRUE(f.ecriture_id);
  auto e = *db::charger<Ecriture>(c(), p, *f.ecriture_id);
  EXPECT_EQ(e.libelle.rfind("[TEST] Facture ", 0), 0u) << e.libelle;
  EXPECT_EQ(premier_de(lignes_de_ecriture(c(), p, e.id)).piece_2, "ABCDEFGHIJKLMNOPQRSTUVWX");

  auto livree = vente("emecef");
  // Returns without calling the callback and without throwing. The issue then ends normally with
  // no entry, so a caller cannot take a normal return as proof that the sale was posted.
  auto r = emettre(livree, [](Facture& d, const Comptabilisation&) { d.emecef_statut = "echec_reseau"; });
  EXPECT_FALSE(livree.ecriture_id);
  EXPECT_TRUE(r.comptes_manquants.empty());
}

TEST_P(Emission, EchecsDuServiceEnFrancais) {
  struct Cas {
    std::function<void(Facture&)> lancer;
    std::string debut;
  };
  // Whatever the service throws has to come out as an EmissionFactureError with a French message.
  // A DGI total that is absent is printed as None.
  for (const auto& cas : std::vector<Cas>{
           {[](Facture&) { throw EmcefValidationError("IFU manquant"); }, "Facture non émise à la DGI : IFU manquant"},
           {[](Facture&) { throw EmcefTotalMismatchError("41865", std::nullopt); },
            "Erreur interne : le montant calculé par Sorvane ne correspond pas à celui de la DGI. La facture n'a PAS "
            "été normalisée. Contactez le support Sorvane. (local=41865, DGI=None)"},
           {[](Facture&) { throw EMCeFError("3", "Jeton invalide"); }, "e-MECeF a refusé la facture : Jeton invalide"},
           // The connection's own words go to the log, not to the user.
           {[](Facture&) { throw EMCeFNetworkError("délai dépassé"); },
            "Le serveur de la DGI n'a pas répondu. La facture n'a PAS été émise ni comptabilisée."},
           // The confirmation went out: the invoice may be normalised at the DGI, and is not said unissued.
           {[](Facture& f) {
              // The previous case throws the same type of exception; this date, set before the
              // throw, is what changes the message from not issued to possibly normalised.
              f.emecef_confirmation_envoyee_le = maintenant_utc();
              throw EMCeFNetworkError("connexion impossible (SSL Exception: error:0A000126)");
            },
            "La confirmation de la facture a été envoyée à la DGI, mais sa réponse n'est pas arrivée : la facture a "
            "peut-être été normalisée à la DGI. Elle n'est pas encore comptabilisée. Utilisez « Vérifier auprès de la "
            "DGI » sur la fiche de la facture — ne recréez pas la facture."},
       }) {
    auto f = vente("emecef");
    try {
      emettre(f, [&](Facture& g, const Comptabilisation&) { cas.lancer(g); });
      ADD_FAILURE() << cas.debut;
    } catch (const EmissionFactureError& e) {
      // Only the beginning is compared, so the message may go on after it. The two checks that
      // follow search the whole text for technical details.
      EXPECT_EQ(std::string(e.what()).rfind(cas.debut, 0), 0u) << e.what();
      EXPECT_EQ(std::string(e.what()).find("SSL"), std::string::npos);
      EXPECT_EQ(std::string(e.what()).find("délai dépassé"), std::string::npos);
    }
  }
}

TEST_P(Emission, RefusAvantToutEnvoi) {
  // A line without fiscal group: its VAT would have no row and the entry could not balance.
  auto f = vente("emecef");
  // Changed directly in the table: the lines are not held in f, so the issue has to read them from
  // the database to notice.
  c().executer("UPDATE lignes_facture SET groupe_fiscal_id = NULL WHERE facture_id = ?", {f.id});
  int appels = 0;
  EXPECT_THROW(emettre(f, [&](Facture&, const Comptabilisation&) { ++appels; }), EmissionFactureError);
  EXPECT_EQ(appels, 0);
}

// A sale of a stock item draws its exit; a shortage stops the issue with the stock's message.
TEST_P(Emission, SortieDeStockALaVente) {
  stock::Produit pr;
  pr.societe_id = 1;
  pr.libelle = "Ciment";
  db::inserer(c(), p, pr);
  stock::Lot lot;
  lot.societe_id = 1;
  lot.produit_id = pr.id;
  lot.date_entree = 2024y / 1 / 1;
  lot.quantite_entree = lot.quantite_restante = "10.000";
  lot.cout_unitaire = m(1000);
  db::inserer(c(), p, lot);
  ProduitCatalogue a;
  a.type_produit = "stock";
  a.produit_stock_id = pr.id;
  a.libelle = "Ciment";
  db::inserer(c(), p, a);
  stock::ParametresStock ps;
  ps.societe_id = 1;
  ps.generer_sortie_stock_a_la_facture = true;
  db::inserer(c(), p, ps);
  // Takes an ordinary simple sale and links its saved line to the stock item, with the quantity
  // given as text at three decimals.
  auto avec_article = [&](const std::string& quantite) {
    auto f = vente("simple");
    c().executer("UPDATE lignes_facture SET produit_catalogue_id = ?, quantite = ? WHERE facture_id = ?",
                 {a.id, quantite, f.id});
    return f;
  };

  auto f = avec_article("4.000");
  c().commencer();
  emettre(f, [](Facture&, const Comptabilisation&) {}, ps);
  c().valider();
  // 10 − 4 = 6, the quantity the second sale is then measured against.
  EXPECT_EQ(stock::stock_disponible(c(), p, pr.id), Decimal(6));
  EXPECT_EQ(db::compter<stock::MouvementStock>(c(), p, "facture_id = ? AND sens = 'sortie'", {f.id}), 1);

  // 7 is less than the 10 first received but more than the 6 left, so the refusal depends on the
  // first exit having been recorded.
  auto g = avec_article("7.000");
  c().commencer();
  try {
    emettre(g, [](Facture&, const Comptabilisation&) {}, ps);
    ADD_FAILURE();
  } catch (const EmissionFactureError& e) {
    EXPECT_STREQ(e.what(), "Stock insuffisant pour « Ciment » (disponible : 6.000 unité, demandé : 7.000).");
  }
  // The failed issue leaves the transaction open. It has to be rolled back here, and the stock
  // read afterwards is still 6.
  c().annuler();
  EXPECT_EQ(stock::stock_disponible(c(), p, pr.id), Decimal(6));
}

}  // namespace
}  // namespace sorvane::test_societe
