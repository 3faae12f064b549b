// Archiving, unarchiving and deleting the cabinet's sociétés from the administration.
#include <filesystem>

#include "app/socle/config.hpp"
#include "app/securite/crypto_societe.hpp"
#include "tests/app/admin/outils_admin.hpp"
#include "tests/commun/elements.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

using Archivage = AdminDialectes;
using Suppression = AdminDialectes;
using Messages = std::vector<std::pair<std::string, std::string>>;

std::string url(int64_t id, const char* action) { return "/admin/societes/" + std::to_string(id) + "/" + action; }

// Archived on 15 January at 23:30 UTC, a société may come back from 14 February at 23:30: on
// the 14th at 10:00 one day is still left; archiving again does not restart the delay.
TEST_P(Archivage, LeDelaiDeTrenteJoursSeCompteDepuisLHeureDArchivage) {
  int64_t id = t.creer_societe(t.cabinet, "Sika SARL");
  Client a(*t.app);
  t.connecter(a, t.admin);
  horloge::HorlogeFixee horloge(instant("2027-01-15 23:30:00"));
  EXPECT_EQ(location(a.post(url(id, "archiver"))), "/admin/societes");
  EXPECT_EQ(t.flashes(a), (Messages{{"success",
                                     "« Sika SARL » a été archivée. Elle reste consultable (dashboard, export FEC, export "
                                     "immobilisations), mais ne pourra être désarchivée qu'à partir du 14/02/2027."}}));
  EXPECT_EQ(t.compter("SELECT archivee_par_id FROM societes_registry WHERE id = ?", {id}), t.admin);

  horloge::fixer(instant("2027-01-20 08:00:00"));
  a.post(url(id, "archiver"));
  EXPECT_EQ(t.flashes(a), (Messages{{"info", "« Sika SARL » est déjà archivée."}}));

  struct Cas {
    const char* quand;
    Messages attendu;
  };
  const Cas cas[] = {
      {"2027-02-14 10:00:00",
       {{"warning", "Impossible de désarchiver « Sika SARL » avant le 14/02/2027 (1 jour(s) restant(s))."}}},
      {"2027-01-16 23:29:58",
       {{"warning", "Impossible de désarchiver « Sika SARL » avant le 14/02/2027 (30 jour(s) restant(s))."}}},
      {"2027-02-14 23:30:00", {{"success", "« Sika SARL » a été désarchivée."}}},
      {"2027-02-15 00:00:00", {{"info", "« Sika SARL » n'est pas archivée."}}},
  };
  for (const auto& k : cas) {
    SCOPED_TRACE(k.quand);
    horloge::fixer(instant(k.quand));
    a.post(url(id, "desarchiver"));
    EXPECT_EQ(t.flashes(a), k.attendu);
  }
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM societes_registry WHERE id = ? AND archivee = ? AND archivee_le IS NULL "
                      "AND archivee_par_id IS NULL",
                      {id, false}),
            1);
  // An archived card without a time (older data) comes back at once.
  t.central().executer("UPDATE societes_registry SET archivee = ? WHERE id = ?", {true, id});
  a.post(url(id, "desarchiver"));
  EXPECT_EQ(t.flashes(a), (Messages{{"success", "« Sika SARL » a été désarchivée."}}));
}

TEST_P(Archivage, LaListeMontreLesSocietesEnActiviteAvantLesArchiveesEtLesCartesEtrangeresSontRefusees) {
  int64_t z = t.creer_societe(t.cabinet, "Zéphyr");
  int64_t b = t.creer_societe(t.cabinet, "Baobab");
  int64_t a_ = t.creer_societe(t.cabinet, "Acacia");
  int64_t inactive = t.creer_societe(t.cabinet, "Inactive");
  t.central().executer("UPDATE societes_registry SET actif = ? WHERE id = ?", {false, inactive});
  t.central().executer("UPDATE societes_registry SET archivee = ? WHERE id = ?", {true, a_});
  int64_t etrangere = t.creer_societe(t.creer_cabinet("Autre"), "Étrangère");
  Client a(*t.app);
  t.connecter(a, t.admin);
  auto page = a.get("/admin/societes").corps;
  auto pb = page.find("Baobab"), pz = page.find("Zéphyr"), pa = page.find("Acacia");
  ASSERT_NE(pa, std::string::npos);
  EXPECT_LT(pb, pz);
  EXPECT_LT(pz, pa);
  EXPECT_EQ(page.find("Inactive"), std::string::npos);
  EXPECT_EQ(page.find("Étrangère"), std::string::npos);
  for (const char* action : {"archiver", "desarchiver", "supprimer"}) {
    SCOPED_TRACE(action);
    a.post(url(etrangere, action));
    EXPECT_EQ(t.flashes(a), (Messages{{"danger", "Accès non autorisé."}}));
    a.post(url(999999, action));
    EXPECT_EQ(t.flashes(a), (Messages{{"danger", "Société introuvable."}}));
  }
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM societes_registry WHERE id = ? AND archivee = ?", {etrangere, false}), 1);
  (void)b, (void)z;
}

// The edit lock keeps a société in use from deletion, the administrator's own included; an
// expired lock or none lets it go with its rights, its sealed keys and its file.
TEST_P(Suppression, RefuseeSousLeVerrouDeLAdministrateurPuisComplete) {
  int64_t id = t.creer_societe(t.cabinet, "Sika SARL");
  t.donner_acces(id, t.collab, t.cabinet);
  auto carte = *db::charger<SocieteRegistry>(t.central(), db::Portee::cabinet(t.cabinet), id);
  auto collab = *db::charger<Utilisateur>(t.central(), db::Portee::cabinet(t.cabinet), t.collab);
  collab.cle_publique = crypto_societe::generer_paire_cles().first;
  crypto_societe::sceller_pour_utilisateur(t.central(), carte, crypto_societe::generer_dek(), collab, std::nullopt);
  const std::string fichier = Config::chemin_db_societe(t.app->config, id);
  ASSERT_TRUE(std::filesystem::exists(fichier));

  Client a(*t.app);
  t.connecter(a, t.admin);
  ASSERT_EQ(a.get("/societes/" + std::to_string(id) + "/entrer").statut, 302);
  a.post(url(id, "supprimer"));
  auto messages = t.flashes(a);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(),
            (std::pair<std::string, std::string>{
                "danger", "Impossible de supprimer « Sika SARL » : elle est actuellement occupée par Koffi Admin."}));
  EXPECT_TRUE(std::filesystem::exists(fichier));

  // A lock taken 31 minutes ago has expired.
  t.central().executer("UPDATE societes_registry SET locked_by_id = ?, locked_at = ? WHERE id = ?",
                       {t.admin, maintenant_utc() - std::chrono::minutes(31), id});
  a.post(url(id, "supprimer"));
  EXPECT_EQ(dernier_de(t.flashes(a)), (std::pair<std::string, std::string>{"success", "« Sika SARL » a été supprimée définitivement."}));
  EXPECT_FALSE(std::filesystem::exists(fichier));
  EXPECT_FALSE(std::filesystem::exists(fichier + ".suppression"));
  for (const char* table : {"societes_registry WHERE id = ?", "societe_utilisateurs WHERE societe_id = ?",
                            "acces_societe_chiffrement WHERE societe_id = ?"})
    EXPECT_EQ(t.compter(std::string("SELECT COUNT(*) FROM ") + table, {id}), 0) << table;
  a.post(url(id, "supprimer"));
  EXPECT_EQ(dernier_de(t.flashes(a)).second, "Société introuvable.");
  // A société whose file is already gone goes without a warning.
  int64_t sans_fichier = t.creer_societe(t.cabinet, "Sans fichier");
  std::filesystem::remove(Config::chemin_db_societe(t.app->config, sans_fichier));
  a.post(url(sans_fichier, "supprimer"));
  EXPECT_EQ(t.flashes(a), (Messages{{"success", "« Sans fichier » a été supprimée définitivement."}}));
}

// A file that cannot be moved aside (its place is taken by a folder) stays on disk with a
// warning; the card still goes.
TEST_P(Suppression, UnFichierIndeplacableLaisseUnAvertissementEtLaFicheEstEffacee) {
  int64_t id = t.creer_societe(t.cabinet, "Sika SARL");
  const std::filesystem::path fichier = Config::chemin_db_societe(t.app->config, id);
  std::filesystem::create_directories(fichier.string() + ".suppression/occupe");
  Client a(*t.app);
  t.connecter(a, t.admin);
  a.post(url(id, "supprimer"));
  auto messages = t.flashes(a);
  ASSERT_FALSE(messages.empty());
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].first, "warning");
  EXPECT_TRUE(messages[0].second.starts_with("Fichier local non supprimé (")) << messages[0].second;
  EXPECT_TRUE(messages[0].second.ends_with(") — la fiche a tout de même été effacée."));
  EXPECT_EQ(messages[1], (std::pair<std::string, std::string>{"success", "« Sika SARL » a été supprimée définitivement."}));
  EXPECT_TRUE(std::filesystem::exists(fichier));
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM societes_registry WHERE id = ?", {id}), 0);
  EXPECT_EQ(t.entrees("societe.supprimee").size(), 1u);
}

SORVANE_SUR_LES_DEUX_CENTRALES(Archivage);
SORVANE_SUR_LES_DEUX_CENTRALES(Suppression);

}  // namespace
