// Invoicing on the shared database of the on-line service, through the login account that
// requests use: each société of each cabinet numbers from 1 and sees only its own tax rows, the
// payment methods shared by all are seeded once, and two drawings in one société follow one
// another.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/en_ligne/base_centrale.hpp"
#include "app/en_ligne/pools.hpp"
#include "app/facturation/depot.hpp"
#include "app/models_societe/societe.hpp"
#include "tests/fixtures/en_ligne.hpp"

namespace sorvane::facturation {
namespace {

using test::BaseEnLigne;
using test::COMPTE_APP_TEST;

TEST(FacturationEnLigne, NumerotationEtDonneesParSociete) {
  BaseEnLigne base;
  SORVANE_EXIGER_PG(base);
  base_centrale::preparer_base(base.url(), base.url(COMPTE_APP_TEST, "mdp-de-test"));
  auto admin = base.admin()->emprunter();
  admin->executer("INSERT INTO cabinets (id, nom_cabinet) VALUES (1, 'A'), (2, 'B')");
  admin->executer("INSERT INTO societes_registry (id, cabinet_id, nom_affichage, dossier_slug) "
                  "VALUES (11, 1, 'A1', 'a1'), (21, 2, 'B1', 'b1')");
  for (auto [cabinet, societe] : {std::pair<int64_t, int64_t>{1, 11}, {2, 21}}) {
    Societe fiche;
    fiche.id = societe;
    fiche.cabinet_id = cabinet;
    fiche.raison_sociale = "Société " + std::to_string(societe);
    creer_societe_fiche(*admin, fiche);
  }
  auto requetes = base_centrale::base_des_requetes(base.url(COMPTE_APP_TEST, "mdp-de-test"));

  for (auto [cabinet, societe] : {std::pair<int64_t, int64_t>{1, 11}, {2, 21}}) {
    auto c = requetes->emprunter();
    c->definir_contexte(db::ContexteLocataire{cabinet, societe});
    const auto p = db::Portee::societe(societe);
    seed_moyens_paiement(*c);
    assurer_donnees_fiscales_par_defaut(*c, p, societe);
    assurer_taxes_par_defaut(*c, p);
    auto pf = parametres_facturation(*c, p, societe);
    c->commencer();
    EXPECT_EQ(generer_prochain_numero(*c, p, pf, "facture", 2025), "FA-2025-00001") << societe;
    c->valider();
    // Only its own rows, even with the mapper's filter left aside.
    EXPECT_EQ(c->scalaire<int64_t>("SELECT COUNT(*) FROM groupes_fiscaux"), 6) << societe;
    EXPECT_EQ(c->scalaire<int64_t>("SELECT COUNT(*) FROM groupes_taxes"), 1) << societe;
    EXPECT_EQ(c->scalaire<int64_t>("SELECT COUNT(*) FROM parametres_facturation"), 1) << societe;
  }
  EXPECT_EQ(admin->scalaire<int64_t>("SELECT COUNT(*) FROM emecef_payment_type"), 7);
  EXPECT_EQ(admin->scalaire<int64_t>("SELECT COUNT(*) FROM groupes_fiscaux"), 12);

  // Two drawings at once in A1: the second waits for the first, then takes the next number.
  const auto p = db::Portee::societe(11);
  auto c1 = requetes->emprunter();
  c1->definir_contexte(db::ContexteLocataire{1, 11});
  auto pf = parametres_facturation(*c1, p, 11);
  c1->commencer();
  EXPECT_EQ(generer_prochain_numero(*c1, p, pf, "facture", 2025), "FA-2025-00002");
  std::string second;
  std::thread autre([&] {
    auto c2 = requetes->emprunter();
    c2->definir_contexte(db::ContexteLocataire{1, 11});
    auto copie = pf;
    c2->commencer();
    second = generer_prochain_numero(*c2, p, copie, "facture", 2025);
    c2->valider();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(second.empty());
  c1->valider();
  autre.join();
  EXPECT_EQ(second, "FA-2025-00003");
  // B1's counter never moved.
  EXPECT_EQ(admin->scalaire<int64_t>("SELECT prochain_numero_facture FROM parametres_facturation WHERE societe_id = 21"), 2);
}

}  // namespace
}  // namespace sorvane::facturation
