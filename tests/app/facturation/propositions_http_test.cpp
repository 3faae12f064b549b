// What a société's invoicing is proposed when its settings are first made, on entering it: the
// sales journal and the chart's account of VAT invoiced, so that the first invoice needs no visit
// to the settings; settings made before keep what they hold, their page showing the journal
// proposed.
#include "app/facturation/depot.hpp"
#include "app/facturation/models.hpp"
#include "tests/app/saisie/outils_saisie.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

// Parameter: on-line (true) or desktop (false).
struct Propositions : ::testing::WithParamInterface<bool>, AvecPostgres, SaisieTest {
  int64_t c706 = 0, c4431 = 0;
  Propositions() : SaisieTest(GetParam() ? pg.surcharges() : json::object()) {
    c706 = base().inserer("INSERT INTO comptes (societe_id, numero, libelle, est_actif) VALUES (?, '70600000', 'Services', ?)", {sid, true});
    // A 443 account before the 4431 one by number, and an inactive 4431 one: neither is proposed.
    base().inserer("INSERT INTO comptes (societe_id, numero, libelle, est_actif) VALUES (?, '44300000', 'État TVA facturée', ?)", {sid, true});
    base().inserer("INSERT INTO comptes (societe_id, numero, libelle, est_actif) VALUES (?, '44310001', 'Ancienne', ?)", {sid, false});
    c4431 = base().inserer("INSERT INTO comptes (societe_id, numero, libelle, est_actif) VALUES (?, '44310000', 'TVA facturée sur ventes', ?)", {sid, true});
  }
  std::string base_url() { return "/societes/" + std::to_string(sid) + "/facturation"; }
  int64_t fiche() {
    facturation::ProduitCatalogue f;
    f.societe_id = sid;
    f.type_produit = "prestation";
    f.libelle = "Conseil";
    f.prix_ttc_sans_remise = Montant::depuis_centimes(118000);
    f.compte_produit_id = c706;
    db::inserer(base(), portee(), f);
    return f.id;
  }
};

TEST_P(Propositions, PremiereFactureSansPasserParLesParametres) {
  const auto conseil = fiche();
  // Entering the société makes its invoicing settings and taxes, with their proposals.
  Client entrant(*t.app);
  t.connecter(entrant, admin);
  ASSERT_EQ(entrant.get("/societes/" + std::to_string(sid) + "/entrer").statut, 302);
  ASSERT_EQ(client.get(base_url() + "/etablir").statut, 200);
  auto pf = facturation::parametres_facturation(base(), portee(), sid);
  EXPECT_EQ(pf.journal_vente_id, journaux.at("VT"));
  const auto tva = *db::premier<facturation::GroupeTaxe>(base(), portee(), "code = 'TVA'");
  EXPECT_EQ(tva.compte_id, c4431);

  auto r = formulaire(client, base_url() + "/etablir",
                      {{"type_facture", "facture"}, {"compte_client_id", std::to_string(comptes.at("411"))},
                       {"date_facture", "2024-03-15"}, {"ligne_fiche_id", std::to_string(conseil)}, {"ligne_quantite", "1"},
                       {"taxe_id", std::to_string(tva.id)}},
                      {});
  ASSERT_EQ(r.statut, 302) << r.corps;
  EXPECT_EQ(r.corps.find("il manque"), std::string::npos);
  auto f = *db::premier<facturation::Facture>(base(), portee(), "type_facture = 'facture'");
  ASSERT_TRUE(f.ecriture_id);
  EXPECT_EQ(base().scalaire<int64_t>("SELECT journal_id FROM ecritures WHERE id = ?", {*f.ecriture_id}), journaux.at("VT"));
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COALESCE(SUM(credit), 0) FROM ecriture_lignes WHERE ecriture_id = ? AND compte_id = ?",
                                     {*f.ecriture_id, c4431}),
            18000);

  // The fiscal groups of e-MECeF mode: the taxed ones on the same account, the others on none.
  ASSERT_EQ(client.get(base_url() + "/bibliotheque").statut, 200);
  for (const auto& g : db::lister<facturation::GroupeFiscal>(base(), portee(), "", {}, "code"))
    EXPECT_EQ(g.compte_tva_id, g.taux == "18.000" ? std::optional<int64_t>(c4431) : std::nullopt) << g.code;
}

TEST_P(Propositions, ParametresExistantsGardentLeurChoix) {
  // Settings made with no journal, then a sales journal that comes later: the row keeps its empty
  // journal until the page is saved; the page shows the proposal chosen.
  base().executer("UPDATE journaux SET type_journal = 'general' WHERE code = 'VT'");
  auto pf = facturation::parametres_facturation(base(), portee(), sid);
  EXPECT_FALSE(pf.journal_vente_id);
  const auto vente = journal("VEN", "Ventes", "ventes");
  journal("VAA", "Ventes inactives", "ventes");
  base().executer("UPDATE journaux SET est_actif = ? WHERE code = 'VAA'", {false});
  auto page = client.get(base_url() + "/parametres").corps;
  EXPECT_NE(page.find("value=\"" + std::to_string(vente) + "\" selected"), std::string::npos);
  EXPECT_FALSE(facturation::parametres_facturation(base(), portee(), sid).journal_vente_id);
  // Without an active sales journal nor an active VAT account, nothing is proposed.
  base().executer("UPDATE journaux SET est_actif = ? WHERE type_journal = 'ventes'", {false});
  base().executer("UPDATE comptes SET est_actif = ? WHERE numero LIKE '443%'", {false});
  EXPECT_FALSE(facturation::journal_vente_propose(base(), portee(), sid));
  EXPECT_FALSE(facturation::compte_tva_collectee_propose(base(), portee(), sid));
}

std::string nom_mode(const ::testing::TestParamInfo<bool>& i) { return i.param ? "PostgreSQL" : "SQLite"; }
INSTANTIATE_TEST_SUITE_P(Dialectes, Propositions, ::testing::Values(false, true), nom_mode);

}  // namespace
