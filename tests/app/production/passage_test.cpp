// The production board after the books were replaced whole: a desktop backup restored (taken
// while an entry was being saved, its société file newer than its central file) and a cabinet
// moved to the on-line service and back. Each time the board shows what the books it stands on
// give, and keeps what the books do not hold: the last VAT month exported, the société's own day.
#include <filesystem>
#include <regex>

#include "app/bascule/export_saas.hpp"
#include "app/bascule/import_en_ligne.hpp"
#include "app/bascule/paquet_cabinet.hpp"
#include "app/cadre/application.hpp"
#include "app/production/obligations.hpp"
#include "app/routes/migration.hpp"
#include "app/sauvegardes/sauvegarde.hpp"
#include "app/securite/mots_de_passe.hpp"
#include "app/socle/dossier_travail.hpp"
#include "app/valeurs/mois.hpp"
#include "tests/app/production/outils_production.hpp"

namespace fs = std::filesystem;
using namespace sorvane;
using namespace sorvane::test;

namespace {

struct ResumeApresRemplacement : TableauProductionTest {
  std::string central_fichier() const { return t.app->config["SQLALCHEMY_DATABASE_URI"].get<std::string>().substr(10); }

  // What a board page shows of a société's row, tags and ids left out.
  static std::string texte_rangee(const std::string& page, int64_t id) {
    return std::regex_replace(std::regex_replace(rangee(page, id), std::regex("<[^>]*>"), " "), std::regex("\\s+"), " ");
  }

  // Drafts, a validated month, the bank journal never reconciled, the VAT filed up to two months
  // ago and the société's VAT on the 15th.
  void preparer() {
    valider_ok(ecriture("OD", "2024-03-15", {ligne("601", 100000, nullptr), ligne("401", nullptr, 100000)}));
    valider_ok(ecriture("BNK", "2024-04-02", {ligne("521", 50000, nullptr), ligne("701", nullptr, 50000)}));
    ASSERT_EQ(client.post(url("/validation/valider"), {{"jusqu_au", "2024-03-31"}, {"journal_id", ""}}).statut, 302);
    // The board, read once, writes the row that holds the société's VAT day.
    ASSERT_EQ(client.get("/production").statut, 200);
    ASSERT_EQ(client.post("/production/societes/" + std::to_string(sid) + "/jour-tva", {{"jour_tva", "15"}}).statut, 302);
    deposer_tva_jusqu_a(sid, mois_avant(aujourdhui_local(), 2));
    t.central().executer("UPDATE utilisateurs SET password_hash = ? WHERE id = ?", {generer_hash_mot_de_passe("secret"), admin});
  }

  // The stored summary of société `id` of cabinet `cabinet_id` on `central` beside the one its books `livres` give.
  static void egal_aux_livres(db::Connexion& central, db::Connexion& livres, int64_t cabinet_id, int64_t id,
                              const std::string& apres) {
    auto stocke = db::premier<TableauProduction>(central, db::Portee::cabinet(cabinet_id), "societe_id = ?", {id});
    ASSERT_TRUE(stocke && stocke->calcule_le) << apres;
    auto frais = production::calculer_resume(livres, id, aujourdhui_local());
    auto b = frais.ligne;
    b.id = stocke->id;
    b.cabinet_id = stocke->cabinet_id;
    b.calcule_le = stocke->calcule_le;
    b.tva_exportee = stocke->tva_exportee;
    b.jour_tva = stocke->jour_tva;
    b.tva_modifiee = stocke->tva_modifiee;  // read from the central filings, beside the books
    EXPECT_EQ(TableauProduction::table().valeurs(*stocke), TableauProduction::table().valeurs(b)) << apres;
    EXPECT_EQ(central.scalaire<int64_t>("SELECT COUNT(*) FROM tableau_production_journaux WHERE societe_id = ?", {id}),
              static_cast<int64_t>(frais.journaux.size()))
        << apres;
  }
};

// A backup whose société file was copied after an entry saved once its central file was: the
// restored board shows the restored books, not the central file's older summary.
TEST_P(ResumeApresRemplacement, RestaurationDUneSauvegardePriseEnPleineSaisie) {
  preparer();
  const auto donnees = t.app->config["LOCAL_DATA_DIR"].get<std::string>();
  DossierTemporaire dossier(fs::temp_directory_path().string(), "test_production_");
  bool saisie_faite = false;
  paquet_cabinet::Sources sources{central_fichier(), t.app->config["UPLOAD_FOLDER"].get<std::string>(), donnees,
                                  [&](int64_t id) {
                                    if (id == sid && !saisie_faite) {
                                      saisie_faite = true;
                                      valider_ok(ecriture("OD", "2024-05-10", {ligne("601", 700, nullptr), ligne("401", nullptr, 700)}));
                                    }
                                    return Config::chemin_db_societe(t.app->config, id);
                                  }};
  const auto archive = sauvegarde::ecrire_sauvegarde(sources, t.app->travail->chemin(), dossier.chemin());
  ASSERT_TRUE(saisie_faite);
  const auto avant = texte_rangee(client.get("/production").corps, sid);
  EXPECT_TRUE(contient(avant, "2 brouillards")) << avant;
  // Written after the backup: gone once it is restored.
  valider_ok(ecriture("OD", "2024-06-10", {ligne("601", 900, nullptr), ligne("401", nullptr, 900)}));

  sauvegarde::modifier_reglages(donnees, [&](sauvegarde::Reglages& r) { r.dossier = dossier.chemin(); });
  auto r = client.post("/admin/sauvegardes/restaurer", {{"nom", fs::path(archive).filename().string()}});
  ASSERT_EQ(r.statut, 200) << r.corps.substr(0, 400);
  const auto debut = r.corps.find("name=\"jeton\" value=\"");
  ASSERT_NE(debut, std::string::npos);
  r = client.post("/admin/sauvegardes/restaurer/confirmer",
                  {{"jeton", r.corps.substr(debut + 20, 32)}, {"confirmer", "oui"}, {"password", "secret"}});
  ASSERT_EQ(r.statut, 302);

  t.connecter(client, admin);
  const auto apres = texte_rangee(client.get("/production").corps, sid);
  EXPECT_TRUE(contient(apres, "2 brouillards depuis le 02/04/2024")) << apres;
  EXPECT_TRUE(contient(apres, "Déposée : " + production::mois_court(mois_avant(aujourdhui_local(), 2))))
      << apres;
  // The fixture's connections still read the files the restoration set aside.
  auto central = db::Base::ouvrir("sqlite:///" + central_fichier());
  auto livres = db::Base::ouvrir("sqlite:///" + Config::chemin_db_societe(t.app->config, sid));
  {
    auto c = central->emprunter();
    auto l = livres->emprunter();
    EXPECT_EQ(l->scalaire<int64_t>("SELECT COUNT(*) FROM ecritures WHERE numero_validation IS NULL"), 2);
    egal_aux_livres(*c, *l, cabinet, sid, "après la restauration");
    EXPECT_EQ(c->scalaire<int64_t>("SELECT jour_tva FROM tableau_production WHERE societe_id = ?", {sid}), 15);
  }
  central->fermer();
  livres->fermer();
}

// The cabinet goes on-line and comes back: each side's board shows the row the desktop showed.
TEST_P(ResumeApresRemplacement, PassageEnLigneEtRetourAuPoste) {
  SORVANE_EXIGER_PG(pg);
  preparer();
  const auto avant = texte_rangee(client.get("/production").corps, sid);
  ASSERT_TRUE(contient(avant, "1 brouillard depuis le 02/04/2024")) << avant;
  ASSERT_TRUE(contient(avant, "BNK : jamais rapproché")) << avant;
  ASSERT_TRUE(contient(avant, "Déposée : ")) << avant;
  const auto email = t.central().scalaire<std::string>("SELECT email FROM utilisateurs WHERE id = ?", {admin});

  DossierTemporaire travail(fs::temp_directory_path().string(), "test_production_");
  const fs::path d(travail.chemin());
  fs::create_directories(d / "paquet");
  fs::create_directories(d / "recu");
  const auto& cfg = t.app->config;
  const auto paquet = paquet_cabinet::construire_paquet(
      {central_fichier(), cfg["UPLOAD_FOLDER"].get<std::string>(), cfg["LOCAL_DATA_DIR"].get<std::string>(),
       [&](int64_t id) { return Config::chemin_db_societe(cfg, id); }},
      (d / "paquet").string());
  paquet_cabinet::extraire(paquet, (d / "recu").string());

  AppTest service(pg.surcharges());
  const int64_t cab = import_en_ligne::importer(
      *service.app, "sqlite:///" + (d / "recu" / "compta_cabinet.db").string(),
      [&](int64_t id) { return (d / "recu" / "societes" / ("societe_" + std::to_string(id) + ".db")).string(); },
      (d / "recu" / "uploads").string(), {email, "secret"});
  auto& pg_c = service.central();
  const int64_t en_ligne = pg_c.scalaire<int64_t>(
      "SELECT id FROM societes_registry WHERE cabinet_id = ? AND nom_affichage = 'Alpha SARL'", {cab});
  const int64_t admin_en_ligne = pg_c.scalaire<int64_t>("SELECT id FROM utilisateurs WHERE cabinet_id = ? AND email = ?", {cab, email});
  // What the books do not hold came along; the rest waits to be read from the books.
  auto arrive = db::premier<TableauProduction>(pg_c, db::Portee::cabinet(cab), "societe_id = ?", {en_ligne});
  ASSERT_TRUE(arrive);
  EXPECT_FALSE(arrive->calcule_le);
  EXPECT_EQ(arrive->jour_tva, 15);
  EXPECT_EQ(arrive->derniere_saisie_par, admin_en_ligne);
  Client sur_le_service(*service.app);
  service.connecter(sur_le_service, admin_en_ligne);
  EXPECT_EQ(texte_rangee(sur_le_service.get("/production").corps, en_ligne), avant);
  egal_aux_livres(pg_c, pg_c, cab, en_ligne, "en ligne");

  // Back to a new desktop installation.
  const auto retour = export_saas::exporter_cabinet(*service.app, cab, (d / "exports").string());
  fs::create_directories(d / "retour");
  paquet_cabinet::extraire(retour, (d / "retour").string());
  AppTest poste;
  {
    web::Requete req;
    web::Contexte ctx(*poste.app, req);
    ASSERT_TRUE(routes::remplacer_donnees(ctx, d / "retour", "avant_retour_local_"));
  }
  migrer_base_cabinet(*poste.app);
  Client sur_le_poste(*poste.app);
  poste.connecter(sur_le_poste, admin_en_ligne);
  EXPECT_EQ(texte_rangee(sur_le_poste.get("/production").corps, en_ligne), avant);
  auto central = db::Base::ouvrir(poste.app->config["SQLALCHEMY_DATABASE_URI"].get<std::string>());
  auto livres = db::Base::ouvrir("sqlite:///" + Config::chemin_db_societe(poste.app->config, en_ligne));
  {
    auto c = central->emprunter();
    auto l = livres->emprunter();
    egal_aux_livres(*c, *l, cab, en_ligne, "revenu au poste");
  }
  central->fermer();
  livres->fermer();
}

INSTANTIATE_TEST_SUITE_P(Poste, ResumeApresRemplacement, ::testing::Values(false), mode_production);

}  // namespace
