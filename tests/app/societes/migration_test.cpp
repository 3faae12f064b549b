// Opening a société whose file is large and older: the migration runs on its own thread while
// a page shows its progress, polled as JSON; the société opens once it is over; a failure is
// shown and leaves the file as it was. Small files still migrate within the request, and the
// on-line service, which has no file, never shows the page.
#include <chrono>
#include <thread>

#include "app/db/migrations.hpp"
#include "app/models_societe/appartenance.hpp"
#include "app/models_societe/ecritures.hpp"
#include "app/models_societe/mouvements.hpp"
#include "app/societes/migrations_societe.hpp"
#include "app/socle/config.hpp"
#include "tests/app/societes/outils_societes.hpp"

using namespace sorvane;
using namespace sorvane::test;
using nlohmann::json;

namespace {

std::string entrer(int64_t id) { return "/societes/" + std::to_string(id) + "/entrer"; }
std::string etat(int64_t id) { return "/societes/" + std::to_string(id) + "/migration"; }

using Ouverture = SocietesTest;

// Every file migrates on its own thread, however small.
struct MigrationVisible : SocietesTest {
  MigrationVisible() : SocietesTest({{"MIGRATION_EN_FOND_LIGNES", 0}}) {}

  std::string chemin(int64_t id) { return Config::chemin_db_societe(t.app->config, id); }

  // The file as version 5 left it, with two entries whose movements its triggers kept; this
  // process forgets it had opened it.
  void ramener_a_la_version_5(int64_t id, bool date_illisible = false) {
    auto base = db::Base::ouvrir("sqlite:///" + chemin(id));
    auto c = base->emprunter();
    c->executer("INSERT INTO comptes (societe_id, numero, libelle) VALUES (?, '52100000', 'Banque'), "
                "(?, '70100000', 'Ventes')", {id, id});
    c->executer("INSERT INTO journaux (societe_id, code, libelle, type_journal) VALUES (?, 'OD', 'OD', "
                "'operations_diverses')", {id});
    for (int i = 1; i <= 2; ++i) {
      int64_t e = c->inserer("INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, montant) "
                             "VALUES (?, (SELECT id FROM exercices), (SELECT id FROM journaux), ?, 'E', 0)",
                             {id, "2024-03-0" + std::to_string(i)});
      c->executer("INSERT INTO ecriture_lignes (societe_id, ecriture_id, compte_id, libelle, debit, credit) "
                  "SELECT ?, ?, id, 'L', CASE numero WHEN '52100000' THEN 100 ELSE 0 END, "
                  "CASE numero WHEN '52100000' THEN 0 ELSE 100 END FROM comptes",
                  {id, e});
    }
    for (const auto& l : c->lignes("SELECT name FROM sqlite_master WHERE type = 'trigger'")) {
      const auto nom = l.get<std::string>(0);
      if (nom.starts_with("trg_som_") || nom.starts_with("trg_mois_") || nom.starts_with("trg_ecriture_numero") ||
          nom.starts_with("trg_ecriture_validee") || nom.starts_with("trg_ligne_validee"))
        c->executer("DROP TRIGGER " + nom);
    }
    for (const char* t : {"mouvements_mensuels", "ecritures_journalieres", "mouvements_simples"})
      c->executer(std::string("DROP TABLE ") + t);
    c->executer("DROP INDEX ix_ecritures_saisies");
    c->executer("DROP INDEX uq_ecritures_numero");
    c->executer("ALTER TABLE ecritures DROP COLUMN numero");
    c->executer("DROP INDEX uq_ecritures_validation");
    c->executer("DROP INDEX ix_ecritures_brouillards");
    for (const char* col : {"numero_validation", "date_validation", "empreinte"})
      c->executer(std::string("ALTER TABLE ecritures DROP COLUMN ") + col);
    if (date_illisible) c->executer("UPDATE ecritures SET date_ecriture = 'n/a' WHERE id = (SELECT MAX(id) FROM ecritures)");
    db::fixer_version_schema(*c, 5);
    std::lock_guard l(t.app->verrou_fichiers_migres);
    t.app->fichiers_migres.clear();
  }

  // The states the page reads until the migration is over.
  std::vector<json> suivre(Client& c, int64_t id) {
    std::vector<json> vus;
    for (int i = 0; i < 3000; ++i) {
      auto r = c.get(etat(id), {{"X-Requested-With", "XMLHttpRequest"}});
      EXPECT_EQ(r.statut, 200);
      vus.push_back(json::parse(r.corps));
      if (vus.back()["statut"] != "en_cours") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return vus;
  }

  int version(int64_t id) {
    auto base = db::Base::ouvrir("sqlite:///" + chemin(id));
    return db::version_schema(*base->emprunter());
  }
};

TEST_F(MigrationVisible, LaPageSuitLaMigrationPuisLaSocieteSOuvre) {
  int64_t id = t.creer_societe(cabinet, "Ancienne");
  ramener_a_la_version_5(id);
  Client c(*t.app);
  t.connecter(c, admin);
  // Another writer holds the file: the migration waits for it, long enough to be watched.
  auto base = db::Base::ouvrir("sqlite:///" + chemin(id));
  auto tenant = base->emprunter();
  tenant->commencer();
  auto r = c.get(entrer(id));
  ASSERT_EQ(r.statut, 200);
  EXPECT_TRUE(montre(r, "Mise à jour de la société"));
  EXPECT_TRUE(montre(r, etat(id)));
  // A second opening of the same société meanwhile sees the same migration.
  Client d(*t.app);
  t.connecter(d, admin);
  r = d.get(entrer(id));
  ASSERT_EQ(r.statut, 200);
  EXPECT_TRUE(montre(r, "Mise à jour de la société"));
  EXPECT_EQ(json::parse(c.get(etat(id)).corps)["statut"], "en_cours");
  tenant->valider();

  auto vus = suivre(c, id);
  ASSERT_FALSE(vus.empty());
  EXPECT_EQ(vus.back()["statut"], "terminee");
  bool phase_vue = false;
  for (const auto& e : vus)
    if (e["statut"] == "en_cours" || e["statut"] == "terminee") {
      EXPECT_TRUE(e.contains("pourcentage") && e.contains("vitesse_texte") && e.contains("total_texte"));
      phase_vue = phase_vue || (e["phase"].get<int>() > 0 && !e["libelle"].get<std::string>().empty());
    }
  EXPECT_TRUE(phase_vue);

  r = c.get(entrer(id));
  ASSERT_EQ(r.statut, 302);
  EXPECT_TRUE(location(r).ends_with("/societes/" + std::to_string(id)));
  // The outcome was taken: the other page goes on as well.
  EXPECT_EQ(json::parse(d.get(etat(id)).corps)["statut"], "aucune");
  EXPECT_EQ(version(id), APP_DB_VERSION_SOCIETE);
  {
    auto b = db::Base::ouvrir("sqlite:///" + chemin(id));
    auto cx = b->emprunter();
    EXPECT_EQ(ecarts_mouvements(*cx, id), std::vector<std::string>{});
    EXPECT_EQ(cx->scalaire<int64_t>("SELECT COUNT(*) FROM mouvements_mensuels"), 2);
  }
  // As a migration made within the request does, it raises the cabinet's minimum version.
  EXPECT_EQ(t.central().scalaire<std::string>("SELECT version_min_requise FROM cabinets WHERE id = ?", {cabinet}),
            APP_VERSION);
}

TEST_F(MigrationVisible, UnEchecLaisseLeFichierTelQuIlEtaitEtSeDitEnFrancais) {
  int64_t id = t.creer_societe(cabinet, "Abîmée");
  ramener_a_la_version_5(id, true);
  Client c(*t.app);
  t.connecter(c, admin);
  auto r = c.get(entrer(id));
  ASSERT_EQ(r.statut, 200);
  auto vus = suivre(c, id);
  ASSERT_EQ(vus.back()["statut"], "echec");
  const auto message = vus.back()["message"].get<std::string>();
  EXPECT_NE(message.find("n'a pas pu aboutir"), std::string::npos) << message;
  EXPECT_NE(message.find("le fichier est resté tel qu'il était"), std::string::npos) << message;
  EXPECT_EQ(version(id), 5);
  auto b = db::Base::ouvrir("sqlite:///" + chemin(id));
  auto cx = b->emprunter();
  EXPECT_FALSE(cx->table_existe("mouvements_mensuels"));
  EXPECT_EQ(cx->colonnes("ecritures").size(), Ecriture::table().definitions().size() - 4);
  // The user is not in the société: its lock is free again.
  EXPECT_FALSE(verrou(id).has_value());
}

// Below the threshold (here the default), the file is migrated by the request that opens it.
// A file of before the marks says whose it is once entered: its société by its migration, its
// cabinet's identifier at the entry.
TEST_F(Ouverture, LeFichierDitAQuelCabinetIlAppartient) {
  const int64_t id = t.creer_societe(cabinet, "Marquée");
  const std::string uri = "sqlite:///" + Config::chemin_db_societe(t.app->config, id);
  {
    auto base = db::Base::ouvrir(uri);
    auto c = base->emprunter();
    c->executer("DROP TABLE IF EXISTS appartenance_fichier");
    db::fixer_version_schema(*c, APP_DB_VERSION_SOCIETE - 1);
  }
  {
    std::lock_guard l(t.app->verrou_fichiers_migres);
    t.app->fichiers_migres.clear();
  }
  Client c(*t.app);
  t.connecter(c, admin);
  ASSERT_EQ(c.get(entrer(id)).statut, 302);
  auto base = db::Base::ouvrir(uri);
  const auto marque = appartenance::lire(*base->emprunter());
  ASSERT_TRUE(marque);
  EXPECT_EQ(marque->societe_id, id);
  EXPECT_EQ(marque->cabinet_uuid,
            t.central().scalaire<std::string>("SELECT uuid FROM identites_cabinets WHERE cabinet_id = ?", {cabinet}));
}

TEST_F(Ouverture, UnPetitFichierAncienSeMigreSansPageDAttente) {
  int64_t id = t.creer_societe(cabinet, "Petite");
  {
    auto base = db::Base::ouvrir("sqlite:///" + Config::chemin_db_societe(t.app->config, id));
    db::fixer_version_schema(*base->emprunter(), 10);
  }
  {
    std::lock_guard l(t.app->verrou_fichiers_migres);
    t.app->fichiers_migres.clear();
  }
  Client c(*t.app);
  t.connecter(c, admin);
  auto r = c.get(entrer(id));
  ASSERT_EQ(r.statut, 302);
  EXPECT_TRUE(location(r).ends_with("/societes/" + std::to_string(id)));
  auto base = db::Base::ouvrir("sqlite:///" + Config::chemin_db_societe(t.app->config, id));
  EXPECT_EQ(db::version_schema(*base->emprunter()), APP_DB_VERSION_SOCIETE);
}

// On-line the company tables are prepared with the shared database: no file, no page.
struct MigrationEnLigne : AvecBaseEnLigne, SocietesTest {
  MigrationEnLigne() : SocietesTest([this] {
    auto s = base.surcharges();
    s["MIGRATION_EN_FOND_LIGNES"] = 0;
    return s;
  }()) {}
  void SetUp() override { SORVANE_EXIGER_PG(base); }
};

TEST_F(MigrationEnLigne, LaPageNApparaitJamais) {
  int64_t id = t.creer_societe(cabinet, "En ligne");
  Client c(*t.app);
  t.connecter(c, admin);
  auto r = c.get(entrer(id));
  ASSERT_EQ(r.statut, 302);
  EXPECT_TRUE(location(r).ends_with("/societes/" + std::to_string(id)));
  EXPECT_EQ(json::parse(c.get(etat(id)).corps)["statut"], "aucune");
}

}  // namespace
