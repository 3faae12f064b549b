// Invoicing tables on both databases: default data, numbering under its lock, stored totals and
// the sale entry.
#include <thread>

#include "app/facturation/elements_dgi.hpp"
#include "app/facturation/numerotation.hpp"
#include "tests/app/facturation/outils_facturation.hpp"

namespace sorvane::test_societe {
namespace {

SORVANE_SUR_LES_DEUX_BASES(Facturation);

TEST_P(Facturation, DonneesParDefautCreeesUneFoisEtJamaisModifiees) {
  // A société that already has groups A to C keeps them; D to F come after them.
  for (const char* code : {"A", "B", "C"}) {
    GroupeFiscal g;
    g.code = code;
    g.code_dgi = "X";
    g.libelle = std::string("Mien ") + code;
    db::inserer(c(), p, g);
  }
  for (int fois = 0; fois < 2; ++fois) {
    assurer_donnees_fiscales_par_defaut(c(), p, 1);
    assurer_donnees_fiscales_par_defaut(c(), p2, 2);
    assurer_taxes_par_defaut(c(), p);
    seed_moyens_paiement(c());
    seed_moyens_paiement(c());
  }
  EXPECT_FALSE(c().en_transaction());
  auto groupes = db::lister<GroupeFiscal>(c(), p, {}, {}, "code");
  ASSERT_EQ(groupes.size(), 6u);
  EXPECT_EQ(groupes[0].libelle, "Mien A");
  EXPECT_EQ(groupes[3].code_dgi, "MP");
  EXPECT_EQ(groupes[3].ordre_affichage, 3);
  EXPECT_EQ(groupes[4].actif, false);
  EXPECT_EQ(groupes[5].ordre_affichage, 5);
  EXPECT_EQ(db::lister<GroupeFiscal>(c(), p2).size(), 6u);
  auto aib = db::lister<AIBTaux>(c(), p, {}, {}, "code");
  ASSERT_EQ(aib.size(), 2u);
  EXPECT_EQ(aib[0].libelle, "AIB A (1%)");
  EXPECT_EQ(aib[1].libelle, "AIB B (5%)");
  EXPECT_EQ(aib[1].taux, "5.000");
  EXPECT_EQ(nombre("taxe_specifique_param", "societe_id = ?", {1}), 1);
  auto tva = db::lister<GroupeTaxe>(c(), p);
  ASSERT_EQ(tva.size(), 1u);
  EXPECT_EQ(tva[0].taux, "18.000");
  EXPECT_TRUE(tva[0].cochee_par_defaut);
  EXPECT_EQ(db::compter<GroupeTaxe>(c(), p2), 0);
  // The payment methods are one list, seeded once, whatever the société.
  EXPECT_EQ(nombre("emecef_payment_type"), 7);
  EXPECT_EQ(c().scalaire<std::string>("SELECT label_affiche FROM emecef_payment_type WHERE ordre_affichage = 2"),
            "Mobile Money (MTN/Moov/Celtiis)");
  c().executer("UPDATE emecef_payment_type SET label_affiche = 'Cash' WHERE code_api = 'ESPECES'");
  c().executer("DELETE FROM emecef_payment_type WHERE code_api = 'CREDIT'");
  seed_moyens_paiement(c());
  EXPECT_EQ(c().scalaire<std::string>("SELECT label_affiche FROM emecef_payment_type WHERE code_api = 'ESPECES'"), "Cash");
  EXPECT_EQ(c().scalaire<int64_t>("SELECT ordre_affichage FROM emecef_payment_type WHERE code_api = 'CREDIT'"), 6);
  // Deleting société 1 leaves the shared list and société 2's rows.
  c().commencer();
  supprimer_societe(c(), 1);
  c().valider();
  EXPECT_EQ(nombre("emecef_payment_type"), 7);
  EXPECT_EQ(db::lister<GroupeFiscal>(c(), p2).size(), 6u);
}

TEST_P(Facturation, NumerotationParTypeSousLeVerrou) {
  auto pf = parametres_facturation(c(), p, 1);
  EXPECT_EQ(parametres_facturation(c(), p, 1).id, pf.id);
  struct Cas {
    const char* type;
    int annee;
    const char* attendu;
  };
  c().commencer();
  for (const auto& cas : std::vector<Cas>{{"facture", 2025, "FA-2025-00001"},
                                          {"proforma", 2025, "PF-2025-00001"},
                                          {"avoir", 2025, "AV-2025-00001"},
                                          {"autre", 2026, "FA-2026-00002"},
                                          {"facture", 2026, "FA-2026-00003"}})
    EXPECT_EQ(generer_prochain_numero(c(), p, pf, cas.type, cas.annee), cas.attendu) << cas.type;
  c().valider();
  EXPECT_EQ(pf.prochain_numero_facture, 4);
  EXPECT_EQ(pf.prochain_numero_proforma, 2);

  // A copy loaded earlier is never the source, and saving the other settings from it does not
  // put the counter back.
  auto perime = pf;
  perime.prochain_numero_facture = 1;
  perime.prefixe_facture = "FV";
  c().commencer();
  enregistrer_parametres(c(), p, perime);
  EXPECT_EQ(generer_prochain_numero(c(), p, perime, "facture", 2026), "FV-2026-00004");
  c().valider();

  // A rollback gives the number back.
  c().commencer();
  EXPECT_EQ(generer_prochain_numero(c(), p, pf, "facture", 2026), "FV-2026-00005");
  c().annuler();
  c().commencer();
  EXPECT_EQ(generer_prochain_numero(c(), p, pf, "facture", 2026), "FV-2026-00005");
  c().valider();

  // Width is a minimum; a bad format fails before the counter moves.
  c().executer("UPDATE parametres_facturation SET prochain_numero_facture = 100000");
  c().commencer();
  EXPECT_EQ(generer_prochain_numero(c(), p, pf, "facture", 2025), "FV-2025-100000");
  c().valider();
  for (const char* mauvais : {"{prefixe}-{mois}", "{numero:05x}", "{numero", "}{numero}", "{prefixe:3}"}) {
    c().executer("UPDATE parametres_facturation SET format_numerotation = ?", {std::string(mauvais)});
    c().commencer();
    EXPECT_THROW(generer_prochain_numero(c(), p, pf, "facture", 2025), ErreurFormatNumero) << mauvais;
    c().annuler();
  }
  EXPECT_EQ(c().scalaire<int64_t>("SELECT prochain_numero_facture FROM parametres_facturation"), 100001);
  EXPECT_EQ(formater_numero("{{{prefixe}}}/{numero:3d}", "X", 2025, 7), "{X}/  7");
}

// The cases that belong to PostgreSQL alone, registered there only.
struct FacturationPostgreSQL : Facturation {};
SORVANE_SUR_POSTGRESQL(FacturationPostgreSQL);

// On the shared database, two drawings in one société follow one another: the second waits
// for the first transaction, then reads its committed counter.
TEST_P(FacturationPostgreSQL, DeuxTiragesParallelesSontConsecutifs) {
  auto pf = parametres_facturation(c(), p, 1);
  c().commencer();
  EXPECT_EQ(generer_prochain_numero(c(), p, pf, "facture", 2025), "FA-2025-00001");
  std::string second;
  std::thread autre([&] {
    auto e = base().emprunter();
    auto copie = pf;
    e->commencer();
    second = generer_prochain_numero(*e, p, copie, "facture", 2025);
    e->valider();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(second.empty());
  c().valider();
  autre.join();
  EXPECT_EQ(second, "FA-2025-00002");
}

TEST_P(Facturation, TotauxEnregistresEtEcritureDeVenteSimple) {
  auto pf = parametres_avec_journal();
  auto vente = compte("70100000"), tva = compte("44310000"), retenue = compte("44900000");
  for (const char* type : {"facture", "avoir"}) {
    auto f = facture(std::string(type) == "avoir" ? "AV-1" : "FA-1", type);
    auto l = ligne(f, 0, "Article", vente);
    l.quantite = "3.000";
    l.prix_unitaire_ht = m(3333);
    l.remise_pourcentage = "10.000";
    db::inserer(c(), p, l);
    taxe(f, "TVA", "18.000", false, tva);
    taxe(f, "RET", "1.000", true, retenue);
    c().commencer();
    calculer_totaux(c(), p, f);
    auto r = generer_ecriture_vente(c(), p, f, pf, exercice(), 3);
    c().valider();
    auto relue = *db::charger<Facture>(c(), p, f.id);
    EXPECT_EQ(relue.net_a_payer, m(10529));
    EXPECT_EQ(relue.total_ttc, m(10619));
    ASSERT_TRUE(r.ecriture_id) << (r.comptes_manquants.empty() ? "" : r.comptes_manquants[0]);
    using L = std::tuple<int64_t, int64_t, int64_t>;
    std::vector<L> attendu{{client_, 10529, 0}, {vente, 0, 8999}, {tva, 0, 1620}, {retenue, 90, 0}};
    if (std::string(type) == "avoir")
      for (auto& [cpt, d, cr] : attendu) std::swap(d, cr);
    EXPECT_EQ(lignes_ecriture(*r.ecriture_id), attendu) << type;
    auto e = *db::charger<Ecriture>(c(), p, *r.ecriture_id);
    EXPECT_EQ(e.libelle, relue.libelle_type() + " " + relue.numero_interne + " — Client <&>");
    EXPECT_EQ(e.montant, m(10619));
  }
}

TEST_P(Facturation, EcritureDeVenteEmecefEtManques) {
  assurer_donnees_fiscales_par_defaut(c(), p, 1);
  auto tva_b = compte("44310001"), tva_d = compte("44310002"), ts = compte("44700000"), aib = compte("44920000");
  c().executer("UPDATE groupes_fiscaux SET compte_tva_id = ? WHERE code = 'B'", {tva_b});
  c().executer("UPDATE groupes_fiscaux SET compte_tva_id = ? WHERE code = 'D'", {tva_d});
  c().executer("UPDATE taxe_specifique_param SET compte_id = ? WHERE societe_id = 1", {ts});
  c().executer("UPDATE aib_taux SET compte_id = ? WHERE code = 'AIB_B'", {aib});
  auto f = facture_ciment("FA-2");
  f.emecef_code_dgi = "TESTCODE1234567890ABCDEF";
  db::mettre_a_jour(c(), p, f);
  auto ciment = db::premier<Compte>(c(), p, "numero = '70100000'")->id;
  auto prestation = db::premier<Compte>(c(), p, "numero = '70600000'")->id;
  auto gb = db::premier<GroupeFiscal>(c(), p, "code = 'B'")->id;
  c().commencer();
  calculer_totaux(c(), p, f);
  calculer_totaux(c(), p, f);  // the rows are replaced, not added
  EXPECT_EQ(f.net_a_payer, m(4186500));
  EXPECT_EQ(taxes_de_facture(c(), p, f.id).size(), 4u);
  // Without a sales journal, that alone is reported.
  auto sans = generer_ecriture_vente(c(), p, f, std::nullopt, exercice(), std::nullopt);
  EXPECT_EQ(sans.comptes_manquants,
            std::vector<std::string>{"Journal de comptabilisation (à choisir dans Paramètres de facturation)"});
  auto pf = parametres_avec_journal();
  EXPECT_EQ(generer_ecriture_vente(c(), p, f, pf, std::nullopt, std::nullopt).comptes_manquants,
            std::vector<std::string>{"Exercice comptable actif"});
  auto r = generer_ecriture_vente(c(), p, f, pf, exercice(), std::nullopt);
  c().valider();
  ASSERT_TRUE(r.ecriture_id);
  using L = std::tuple<int64_t, int64_t, int64_t>;
  EXPECT_EQ(lignes_ecriture(*r.ecriture_id),
            (std::vector<L>{{client_, 4186500, 0}, {ciment, 0, 3000000}, {prestation, 0, 169700},
                            {tva_b, 0, 582100}, {tva_d, 0, 30500}, {ts, 0, 234000}, {aib, 0, 170200}}));
  for (const auto& l : lignes_de_ecriture(c(), p, *r.ecriture_id)) EXPECT_EQ(l.piece_2, f.emecef_code_dgi);

  // Missing accounts are all listed, nothing is written: accounts of another société count as
  // empty, like a tax without account.
  auto n = nombre("ecritures");
  c().executer("UPDATE aib_taux SET compte_id = NULL");
  auto f2 = facture("FA-3", "facture", "emecef");
  f2.compte_client_id = compte("41120000", p2);
  f2.emecef_aib_code = "B";
  db::mettre_a_jour(c(), p, f2);
  auto l2 = ligne(f2, 0, "Vis", compte("70200000", p2));
  l2.montant_ttc_ligne = m(11800);
  l2.groupe_fiscal_id = gb;
  l2.taux_tva_applique = "18.000";
  db::inserer(c(), p, l2);
  calculer_totaux(c(), p, f2);
  auto manque = generer_ecriture_vente(c(), p, f2, pf, exercice(), std::nullopt);
  EXPECT_FALSE(manque.ecriture_id);
  EXPECT_EQ(manque.comptes_manquants, (std::vector<std::string>{"Compte client (411) pour Client <&>",
                                                                "Compte produit pour « Vis »", "AIB B (5%)"}));
  EXPECT_EQ(nombre("ecritures"), n);

  // A line without fiscal group: its VAT has no row, the entry would not balance; refused.
  auto f3 = facture("FA-4", "facture", "emecef");
  auto l3 = ligne(f3, 0, "Sans groupe", ciment);
  l3.montant_ttc_ligne = m(11800);
  l3.taux_tva_applique = "18.000";
  db::inserer(c(), p, l3);
  calculer_totaux(c(), p, f3);
  auto refus = generer_ecriture_vente(c(), p, f3, pf, exercice(), std::nullopt);
  ASSERT_EQ(refus.comptes_manquants.size(), 1u);
  EXPECT_NE(refus.comptes_manquants[0].find("pas équilibrée"), std::string::npos);
  EXPECT_EQ(nombre("ecritures"), n);
}

TEST_P(Facturation, SupprimerUneFactureEmporteSesLignesEtTaxes) {
  auto vente = compte("70100000");
  auto f = facture("FA-9");
  auto l = ligne(f, 0, "A", vente);
  db::inserer(c(), p, l);
  taxe(f, "TVA", "18.000", false, std::nullopt);
  auto av = facture("AV-9", "avoir");
  av.facture_origine_id = f.id;
  db::mettre_a_jour(c(), p, av);
  auto la = ligne(av, 0, "A", vente);
  la.ligne_origine_id = l.id;
  db::inserer(c(), p, la);
  EXPECT_TRUE(supprimer_facture(c(), p, f.id));
  EXPECT_FALSE(supprimer_facture(c(), p2, av.id));
  EXPECT_EQ(nombre("lignes_facture", "facture_id = ?", {f.id}), 0);
  EXPECT_EQ(nombre("facture_taxes_appliquees"), 0);
  EXPECT_FALSE(db::charger<Facture>(c(), p, av.id)->facture_origine_id);
  EXPECT_FALSE(db::charger<LigneFacture>(c(), p, la.id)->ligne_origine_id);
  // A number is unique within a société only.
  facture("FA-9", "facture", "simple", &p2);
  EXPECT_THROW(facture("AV-9"), db::ErreurBase);
}

// A code MECeF/DGI belongs to one invoice of a société: older books that hold one code twice are
// named and left as they are, without the unique index; once mended the index is made, and a
// second invoice with the code (hyphens or blanks aside) is refused by the database. Another
// société may hold the same text.
TEST_P(Facturation, CodesDgiEnDoubleNommesJamaisReecrits) {
  auto a = facture("FV-1", "facture", "emecef"), b = facture("FV-2", "facture", "emecef");
  auto autre = facture("FV-1", "facture", "emecef", &p2);
  for (auto* f : {&a, &b, &autre}) {
    f->emecef_code_dgi = f == &b ? "abcd efgh ijkl mnop qrst uvwx" : "ABCD-EFGH-IJKL-MNOP-QRST-UVWX";
    db::mettre_a_jour(c(), f == &autre ? p2 : p, *f);
  }
  EXPECT_EQ(creer_index_codes_dgi(c()),
            (std::vector<std::string>{"société 1 : FV-1 (ABCD-EFGH-IJKL-MNOP-QRST-UVWX)",
                                      "société 1 : FV-2 (abcd efgh ijkl mnop qrst uvwx)"}));
  EXPECT_EQ(db::charger<Facture>(c(), p, b.id)->emecef_code_dgi, "abcd efgh ijkl mnop qrst uvwx");
  b.emecef_code_dgi = "ZZZZ-EFGH-IJKL-MNOP-QRST-UVWX";
  db::mettre_a_jour(c(), p, b);
  EXPECT_TRUE(creer_index_codes_dgi(c()).empty());
  EXPECT_TRUE(creer_index_codes_dgi(c()).empty());
  b.emecef_code_dgi = "ABCDEFGHIJKLMNOPQRSTUVWX";
  try {
    db::mettre_a_jour(c(), p, b);
    ADD_FAILURE() << "un même code accepté sur deux factures";
  } catch (const db::ErreurBase& e) {
    EXPECT_TRUE(e.violation_unicite()) << e.what();
  }
}

}  // namespace
}  // namespace sorvane::test_societe
