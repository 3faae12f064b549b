// Two requests of one browser at once, each leaving a message for the next page, on the real
// program over HTTP: neither undoes the other's write to the session, so the next page shows
// both, on the desktop's files and on the shared database. The program pauses once it has read
// the session, so that the two requests surely both read it before either writes it back.
#include <regex>
#include <thread>

#include "tests/app/bascule/aller_retour.hpp"
#include "tests/app/service_en_ligne.hpp"

namespace fs = std::filesystem;
using namespace sorvane;
using namespace sorvane::test;
using sorvane::test::programme::Navigateur;
using sorvane::test::programme::Serveur;

namespace {

struct SessionsConcurrentes : AvecBaseEnLigne, ::testing::Test {};

// The messages of the two requests as a page writes them.
const char* const PAS_D_ACCES = "Vous n&apos;avez pas accès à cette société.";
const char* const RESERVE = "Accès réservé à l&apos;administrateur du cabinet.";

// Twenty times: two requests at once with the collaborator's one cookie, then the next page.
// The number of times that page showed both messages.
int deux_messages_a_la_fois(Serveur& s, int64_t societe_sans_acces) {
  Navigateur nav(s.url());
  EXPECT_TRUE(nav.connexion("collab@aller.bj", "collab")) << s.journal();
  nav.get("/dashboard");
  int les_deux = 0;
  for (int essai = 0; essai < 20; ++essai) {
    Navigateur a = nav, b = nav;
    programme::Reponse ra, rb;
    std::thread ta([&] { ra = a.get("/societes/" + std::to_string(societe_sans_acces) + "/entrer"); });
    std::thread tb([&] { rb = b.get("/admin/mode-travail"); });
    ta.join();
    tb.join();
    EXPECT_EQ(ra.statut, 302);
    EXPECT_EQ(rb.statut, 302);
    auto page = nav.get("/dashboard");
    EXPECT_EQ(page.statut, 200);
    bool pas_d_acces = page.corps.find(PAS_D_ACCES) != std::string::npos;
    bool reserve = page.corps.find(RESERVE) != std::string::npos;
    if (pas_d_acces && reserve) ++les_deux;
    // Shown once: the page after gives neither again.
    auto suivante = nav.get("/dashboard");
    EXPECT_EQ(suivante.corps.find(PAS_D_ACCES), std::string::npos);
    EXPECT_EQ(suivante.corps.find(RESERVE), std::string::npos);
  }
  return les_deux;
}

// The program pauses once it has read the session.
const std::map<std::string, std::string> PAUSE{{"SORVANE_TEST_PAUSE_SESSION_MS", "150"}};

TEST_F(SessionsConcurrentes, DeuxMessagesEnvoyesALaFoisSontMontresTousLesDeux_Bureau) {
  voyage::Bureau bureau;
  Serveur poste(bureau.t.dossier, programme::reglages_bureau(bureau.t.dossier, PAUSE));
  EXPECT_EQ(deux_messages_a_la_fois(poste, bureau.beta), 20) << poste.journal();
}

TEST_F(SessionsConcurrentes, DeuxMessagesEnvoyesALaFoisSontMontresTousLesDeux_EnLigne) {
  SORVANE_EXIGER_PG(base);
  voyage::Bureau bureau;
  DossierTemporaire travail(fs::temp_directory_path().string(), "test_sessions_concurrentes_");
  const fs::path dossier = fs::path(travail.chemin()) / "service";
  fs::create_directories(dossier);
  Serveur service(dossier, programme::reglages_service(base, dossier, fernet::nouvelle_cle_fernet(), PAUSE));
  // The cabinet arrives on-line as a desktop sends it.
  auto r = programme::recevoir_cabinet(service, voyage::lire(bureau.paquet(travail.chemin())), "admin@aller.bj", "secret");
  ASSERT_EQ(r.statut, 200) << r.corps << service.journal();
  auto emprunt = base.admin()->emprunter();
  // The mailed code of the first login is not what this test is about.
  emprunt->executer("UPDATE utilisateurs SET email_a_verifier = false");
  const int64_t beta = emprunt->scalaire<int64_t>("SELECT id FROM societes_registry WHERE nom_affichage = 'Beta'");
  EXPECT_EQ(deux_messages_a_la_fois(service, beta), 20) << service.journal();
}

}  // namespace
