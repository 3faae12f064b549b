// The request's cache of fiscal-year balances: served from memory, dropped by any write of the
// request whatever the connection, kept apart per connection.
#include <gtest/gtest.h>

#include "app/socle/config.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/db/mapper.hpp"
#include "app/comptabilite/soldes.hpp"
#include "tests/fixtures/fixtures.hpp"

namespace sorvane {
namespace {

using namespace std::chrono;

Montant m(int64_t centimes) { return Montant::depuis_centimes(centimes); }

class CacheSoldesTest : public ::testing::Test {
protected:
  void SetUp() override {
    societe_id = t.creer_societe(t.creer_cabinet());
    uri = "sqlite:///" + Config::chemin_db_societe(t.app->config, societe_id);
    autre.emplace(db::Base::pour_uri(uri)->emprunter());  // another request's connection
    exercice_id = (*autre)->scalaire<int64_t>("SELECT id FROM exercices");
    auto& c = **autre;
    c.executer("INSERT INTO journaux (societe_id, code, libelle) VALUES (?, 'OD', 'Divers'), (?, 'AN', 'Ouverture')",
               {societe_id, societe_id});
    od = c.scalaire<int64_t>("SELECT id FROM journaux WHERE code = 'OD'");
    an = c.scalaire<int64_t>("SELECT id FROM journaux WHERE code = 'AN'");
    c.executer("INSERT INTO comptes (societe_id, numero, libelle) VALUES (?, '52100000', 'Banque'), (?, '70100000', 'Ventes')",
               {societe_id, societe_id});
    banque = c.scalaire<int64_t>("SELECT id FROM comptes WHERE numero = '52100000'");
    ventes = c.scalaire<int64_t>("SELECT id FROM comptes WHERE numero = '70100000'");
    ctx = std::make_unique<web::Contexte>(*t.app, req);
    etat_requete(*ctx).societe_bindee = societe_id;
  }
  void TearDown() override {
    ctx.reset();
    autre.reset();
  }

  // A simple entry banque/ventes written through `c`.
  void vendre(db::Connexion& c, int64_t centimes, int64_t journal) {
    Ecriture e;
    e.exercice_id = exercice_id;
    e.journal_id = journal;
    e.date_ecriture = 2024y / 5 / 1;
    e.libelle = "Vente";
    e.compte_debit_id = banque;
    e.compte_credit_id = ventes;
    e.montant = m(centimes);
    db::inserer(c, db::Portee::societe(societe_id), e);
  }

  test::AppTest t;
  web::Requete req;
  std::unique_ptr<web::Contexte> ctx;
  std::optional<db::Emprunt> autre;
  std::string uri;
  int64_t societe_id = 0, exercice_id = 0, od = 0, an = 0, banque = 0, ventes = 0;
};

TEST_F(CacheSoldesTest, LesEcrituresDeLaRequeteVidentLeCache) {
  vendre(**autre, 1000, od);
  EXPECT_EQ(get_solde_compte(*ctx, banque, exercice_id), m(1000));
  // Another request's commit is not watched: the cached figure is served.
  vendre(**autre, 1, od);
  EXPECT_EQ(get_solde_compte(*ctx, banque, exercice_id), m(1000));
  EXPECT_EQ(get_mouvements_an_vs_exercice(*ctx, ventes, exercice_id).mouvement_credit, m(1001));

  // A write of this request through its company connection: reread.
  vendre(ctx->societe(), 20, an);
  EXPECT_EQ(get_solde_compte(*ctx, banque, exercice_id), m(1021));
  EXPECT_EQ(get_mouvements_an_vs_exercice(*ctx, banque, exercice_id),
            (MouvementsAnExercice{m(20), m(0), m(1001), m(0)}));
  EXPECT_EQ(get_solde_compte_an_et_mouvements(*ctx, ventes, exercice_id), std::make_pair(m(-20), m(-1001)));

  // A write through the central connection empties it too.
  vendre(**autre, 300, od);
  EXPECT_EQ(get_solde_compte(*ctx, banque, exercice_id), m(1021));
  ctx->central().executer("UPDATE cabinets SET nom_cabinet = nom_cabinet");
  EXPECT_EQ(get_solde_compte(*ctx, banque, exercice_id), m(1321));
}

TEST_F(CacheSoldesTest, UnRetourEnArriereNeLaissePasDeChiffreFantome) {
  auto& c = ctx->societe();
  c.commencer();
  vendre(c, 5000, od);
  EXPECT_EQ(get_solde_compte(*ctx, banque, exercice_id), m(5000));
  c.annuler();
  EXPECT_EQ(get_solde_compte(*ctx, banque, exercice_id), m(0));
  c.commencer();
  EXPECT_EQ(get_solde_compte(*ctx, banque, exercice_id), m(0));
  c.valider();
}

TEST_F(CacheSoldesTest, UneEntreeParConnexionEtPrechargement) {
  vendre(**autre, 700, od);
  EXPECT_EQ(get_solde_compte(*ctx, banque, exercice_id), m(700));
  vendre(**autre, 5, od);
  // Read through another connection (a consultation of another file): its own entry.
  EXPECT_EQ(get_solde_compte(*ctx, banque, exercice_id, **autre), m(705));
  EXPECT_EQ(get_solde_compte(*ctx, banque, exercice_id), m(700));
  // A preload always reloads.
  EXPECT_TRUE(precharger_soldes_exercice(*ctx, exercice_id));
  EXPECT_EQ(get_solde_compte(*ctx, banque, exercice_id), m(705));
  // Unknown fiscal year or account: zero.
  EXPECT_EQ(get_solde_compte(*ctx, banque, 424242), m(0));
  EXPECT_EQ(get_solde_compte(*ctx, 424242, exercice_id), m(0));
  // The cached answer equals the direct computation.
  EXPECT_EQ(get_solde_compte(*ctx, ventes, exercice_id, **autre), get_solde_compte(**autre, ventes, exercice_id));
  invalider_cache_soldes(*ctx);
  vendre(**autre, 1, od);
  EXPECT_EQ(get_solde_compte(*ctx, banque, exercice_id), m(706));
}

}  // namespace
}  // namespace sorvane
