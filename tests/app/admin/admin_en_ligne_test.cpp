// The administration on the on-line service: two cabinets share one database, and an
// administrator never sees, changes or exports the other cabinet's users or journal; the
// journal's purge works across cabinets; deleting a société erases its shared rows and files.
#include "app/securite/journal_audit.hpp"
#include "tests/app/admin/outils_admin.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

using Messages = std::vector<std::pair<std::string, std::string>>;

struct DeuxCabinets : AdminEnLigne {
  int64_t cabinet_b = 0, admin_b = 0, collab_b = 0;
  void SetUp() override {
    AdminEnLigne::SetUp();
    if (IsSkipped()) return;
    cabinet_b = t.creer_cabinet("Cabinet Baobab");
    admin_b = t.creer_utilisateur(cabinet_b, "admin@baobab.bj", true);
    collab_b = t.creer_utilisateur(cabinet_b, "collab@baobab.bj");
  }
  void journal(int64_t cabinet, const std::string& email, const std::string& cible, db::Horodatage quand = maintenant_utc()) {
    t.central().executer("INSERT INTO journal_audit (cabinet_id, email, action, cible, cree_le) VALUES (?, ?, ?, ?, ?)",
                         {cabinet, email, std::string("connexion.reussie"), cible, quand});
  }
};

TEST_F(DeuxCabinets, UnAdministrateurNeVoitNiNeChangeNiNExporteLAutreCabinet) {
  journal(t.cabinet, "admin@lumiere.bj", "entrée de Lumière");
  journal(cabinet_b, "admin@baobab.bj", "entrée de Baobab");
  Client a(*t.app);
  t.connecter(a, t.admin);
  auto page = a.get("/admin/utilisateurs").corps;
  EXPECT_NE(page.find("collab@lumiere.bj"), std::string::npos);
  EXPECT_EQ(page.find("baobab"), std::string::npos);
  EXPECT_EQ(a.get("/admin/").corps.find("baobab"), std::string::npos);

  // The other cabinet's user reads as missing; nothing of his changes.
  a.post("/admin/utilisateurs/" + std::to_string(collab_b) + "/toggle-admin");
  EXPECT_EQ(t.flashes(a), (Messages{{"danger", "Utilisateur introuvable."}}));
  a.post("/desactiver-utilisateur/" + std::to_string(collab_b));
  a.post("/utilisateurs/" + std::to_string(collab_b) + "/reinitialiser-mdp", {{"nouveau_password", "Autre-mdp-456"}});
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM utilisateurs WHERE id = ? AND is_admin = ? AND actif = ? AND password_hash = ?",
                      {collab_b, false, true, std::string("scrypt:32768:8:1$abc$00")}),
            1);

  // A grant on-line seals nothing and says only that the right changed.
  t.flashes(a);
  a.post("/admin/utilisateurs/" + std::to_string(t.collab) + "/toggle-admin");
  EXPECT_EQ(t.flashes(a), (Messages{{"success", "Statut admin d'Awa Collab modifié."}}));

  auto journal_page = a.get("/admin/journal").corps;
  EXPECT_NE(journal_page.find("entrée de Lumière"), std::string::npos);
  EXPECT_EQ(journal_page.find("Baobab"), std::string::npos);
  EXPECT_EQ(journal_page.find("admin@baobab.bj"), std::string::npos);
  auto csv = a.get("/admin/journal?format=csv&utilisateur=admin@baobab.bj").corps;
  EXPECT_EQ(csv.find("Baobab"), std::string::npos);
  csv = a.get("/admin/journal?format=csv").corps;
  EXPECT_NE(csv.find("entrée de Lumière"), std::string::npos);
  EXPECT_EQ(csv.find("Baobab"), std::string::npos);
  // The other cabinet's own entries were written for it alone.
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM journal_audit WHERE cabinet_id = ?", {cabinet_b}), 1);
}

// On-line too, a right given before the promotion outlives a save of the access page while he is
// administrator, and the withdrawal.
TEST_F(DeuxCabinets, UnDroitDonneAvantLaPromotionSurvitAuRetrait) {
  int64_t donnee = t.creer_societe(t.cabinet, "Donnée");
  Client a(*t.app);
  t.connecter(a, t.admin, donnee);
  auto acces = [&](int64_t uid) {
    a.post("/societes/" + std::to_string(donnee) + "/acces", {{"acces_utilisateurs[]", std::to_string(uid)}});
  };
  const std::string bascule = "/admin/utilisateurs/" + std::to_string(t.collab) + "/toggle-admin";
  acces(t.collab);
  a.post(bascule);
  int64_t collab2 = t.creer_utilisateur(t.cabinet, "collab2@lumiere.bj");
  acces(collab2);
  a.post(bascule);
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM utilisateurs WHERE id = ? AND is_admin = ?", {t.collab, false}), 1);
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM societe_utilisateurs WHERE societe_id = ? AND utilisateur_id IN (?, ?)",
                      {donnee, t.collab, collab2}),
            2);
}

TEST_F(DeuxCabinets, UnePurgeEffaceLesVieillesEntreesDesDeuxCabinets) {
  const auto maintenant = instant("2026-06-15 08:00:00");
  journal(t.cabinet, "admin@lumiere.bj", "vieille A", maintenant - std::chrono::days(400));
  journal(cabinet_b, "admin@baobab.bj", "vieille B", maintenant - std::chrono::days(366));
  journal(cabinet_b, "admin@baobab.bj", "récente B", maintenant - std::chrono::days(2));
  horloge::HorlogeFixee horloge(maintenant);
  EXPECT_EQ(journal_audit::purger(*t.app), 2);
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM journal_audit"), 1);
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM journal_audit WHERE cible = 'récente B'"), 1);
}

TEST_F(DeuxCabinets, LaSuppressionEffaceLesLignesEtLesFichiersDeLaSocieteSeulement) {
  int64_t id = t.creer_societe(t.cabinet, "Sika SARL");
  int64_t voisine = t.creer_societe(t.cabinet, "Voisine");
  int64_t chez_b = t.creer_societe(cabinet_b, "Chez Baobab");
  const std::string s = std::to_string(id), v = std::to_string(voisine);
  auto fichier = [&](int64_t cabinet, const std::string& chemin) {
    t.central().executer("INSERT INTO fichiers (cabinet_id, chemin, contenu, taille) VALUES (?, ?, ?, 1)",
                         {cabinet, chemin, db::Octets{'x'}});
  };
  fichier(t.cabinet, "saisie/societe_" + s + "/piece.pdf");
  fichier(t.cabinet, "revision/societe_" + s + "/justif.png");
  fichier(t.cabinet, "logos/societe_" + s + ".png");
  fichier(t.cabinet, "saisie/societe_" + v + "/piece.pdf");
  fichier(t.cabinet, "saisie/societe_" + s + "0/piece.pdf");
  fichier(cabinet_b, "saisie/societe_" + s + "/piece.pdf");

  Client a(*t.app);
  t.connecter(a, t.admin);
  a.post("/admin/societes/" + s + "/supprimer");
  EXPECT_EQ(t.flashes(a), (Messages{{"success", "« Sika SARL » a été supprimée définitivement."}}));
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM societes_registry WHERE id = ?", {id}), 0);
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM societes WHERE id = ?", {id}), 0);
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM exercices WHERE societe_id = ?", {id}), 0);
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM exercices WHERE societe_id IN (?, ?)", {voisine, chez_b}), 2);
  std::vector<std::string> restants;
  for (const auto& l : t.central().lignes("SELECT cabinet_id, chemin FROM fichiers ORDER BY cabinet_id, chemin"))
    restants.push_back(std::to_string(l.get<int64_t>(0) == t.cabinet ? 1 : 2) + ":" + l.get<std::string>(1));
  EXPECT_EQ(restants, (std::vector<std::string>{"1:saisie/societe_" + s + "0/piece.pdf", "1:saisie/societe_" + v + "/piece.pdf",
                                                "2:saisie/societe_" + s + "/piece.pdf"}));
  // The other cabinet's société is out of reach.
  a.post("/admin/societes/" + std::to_string(chez_b) + "/supprimer");
  EXPECT_EQ(t.flashes(a), (Messages{{"danger", "Société introuvable."}}));
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM societes_registry WHERE id = ?", {chez_b}), 1);
}

}  // namespace
