// On-line, what a user read of the maker's notices is the same on every process of the service:
// two real programs on one database, each with its own data folder and store of notices, and
// the notices read on the first are read on the second; another user's are untouched.
#include "app/plateforme/notifications_plateforme.hpp"
#include "tests/app/bascule/aller_retour.hpp"
#include "tests/app/service_en_ligne.hpp"

namespace fs = std::filesystem;
using namespace sorvane;
using namespace sorvane::test;
namespace np = sorvane::notifications_plateforme;
using sorvane::test::programme::Navigateur;
using sorvane::test::programme::Serveur;
using nlohmann::json;

namespace {

struct NotificationsDeuxProcessus : AvecBaseEnLigne, ::testing::Test {};

// Both notices in the store of the program on `dossier`, as its fetch writes them.
void publier(const fs::path& dossier) {
  auto maintenant = np::horodatage_utc(std::chrono::system_clock::now() - std::chrono::hours(1));
  for (int id : {1, 2})
    np::connexion(dossier.string())
        ->executer("INSERT INTO notification (id, titre, corps, publiee_le, recu_le) VALUES (?, 'Titre', 'Texte', ?, ?)",
                   {id, maintenant, maintenant});
}

json etat(Navigateur& nav) {
  auto r = nav.get("/notifications-plateforme/etat");
  EXPECT_EQ(r.statut, 200);
  return json::parse(r.corps, nullptr, false);
}

TEST_F(NotificationsDeuxProcessus, LuSurUnProcessusLuSurLAutre) {
  SORVANE_EXIGER_PG(base);
  voyage::Bureau bureau;
  DossierTemporaire travail(fs::temp_directory_path().string(), "test_notifications_processus_");
  const fs::path a = fs::path(travail.chemin()) / "a", b = fs::path(travail.chemin()) / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  const std::string cle = fernet::nouvelle_cle_fernet();
  Serveur premier(a, programme::reglages_service(base, a, cle));
  Serveur second(b, programme::reglages_service(base, b, cle));
  auto r = programme::recevoir_cabinet(premier, voyage::lire(bureau.paquet(travail.chemin())), "admin@aller.bj", "secret");
  ASSERT_EQ(r.statut, 200) << r.corps << premier.journal();
  auto pg = base.admin()->emprunter();
  pg->executer("UPDATE utilisateurs SET email_a_verifier = false");
  publier(a);
  publier(b);

  Navigateur sur_a(premier.url()), sur_b(second.url()), admin_sur_b(second.url());
  ASSERT_TRUE(sur_a.connexion("collab@aller.bj", "collab")) << premier.journal();
  ASSERT_TRUE(sur_b.connexion("collab@aller.bj", "collab")) << second.journal();
  ASSERT_TRUE(admin_sur_b.connexion("admin@aller.bj", "secret")) << second.journal();
  EXPECT_EQ(etat(sur_b)["non_lues"], 2);

  sur_a.get("/dashboard");
  r = sur_a.post_json("/notifications-plateforme/marquer-lues", json::object());
  ASSERT_EQ(r.statut, 200) << r.corps;
  EXPECT_EQ(etat(sur_a), (json{{"non_lues", 0}, {"flash", json::array()}}));
  EXPECT_EQ(etat(sur_b), (json{{"non_lues", 0}, {"flash", json::array()}}));
  auto page = sur_b.get("/dashboard");
  EXPECT_NE(page.corps.find("data-n=\"0\""), std::string::npos);
  // The other user of the cabinet has read nothing.
  EXPECT_EQ(etat(admin_sur_b)["non_lues"], 2);
  // Kept in the shared database, under the cabinet, and never in the stores.
  EXPECT_EQ(pg->scalaire<int64_t>("SELECT COUNT(*) FROM notifications_etat n JOIN utilisateurs u ON u.id = n.utilisateur_id"
                                  " WHERE u.email = 'collab@aller.bj' AND n.cabinet_id = u.cabinet_id AND n.lue"),
            2);
  for (const auto& d : {a, b})
    EXPECT_EQ(np::connexion(d.string())->scalaire<int64_t>("SELECT COUNT(*) FROM notification_etat"), 0);
}

}  // namespace
